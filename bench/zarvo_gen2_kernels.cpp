// Speed of every generation-2 kernel entry at each processor level the machine has, against the
// plain entry, on one thread: nanoseconds per call, and per family the mean over its entries.
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/zarvo/gen2_kernel_cases.h"

namespace {

using namespace gen2cases;

// Nanoseconds per call of entry e on a fixed input, best of several rounds.
double TimeEntry(const Family &fam, const ZarvoGen2Dsp &dsp, int e, Io &io)
{
  const int calls = 2000;
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) fam.call(dsp, e, io);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / calls);
  }
  return best;
}

}  // namespace

int main(int argc, char **)
{
  const bool perEntry = argc > 1;  // any argument: list every entry, not only family means
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  int familyCount, levelCount;
  const Family *families = Families(&familyCount);
  const Level *levels = Levels(&levelCount);
  std::vector<ZarvoGen2Dsp> dsps(levelCount);
  std::vector<bool> usable(levelCount);
  for (int l = 0; l < levelCount; l++) {
    ZarvoGen2DspInit(&dsps[l], levels[l].features);
    usable[l] = (have & levels[l].features) == levels[l].features;
  }
  static Io io;
  std::mt19937 rng(1);
  printf("%-16s %5s", "kernel", "entry");
  for (int l = 0; l < levelCount; l++) printf(" %10s", levels[l].name);
  printf("   (ns per call; speed-up of the fastest level over plain)\n");
  for (int f = 0; f < familyCount; f++) {
    const Family &fam = families[f];
    std::vector<double> sum(levelCount, 0.0);
    for (int e = 0; e < fam.entries; e++) {
      fam.prepare(io, rng, 0);
      std::vector<double> ns(levelCount, 0.0);
      for (int l = 0; l < levelCount; l++) {
        if (!usable[l]) continue;
        ns[l] = TimeEntry(fam, dsps[l], e, io);
        sum[l] += ns[l];
      }
      if (perEntry) {
        printf("%-16s %5d", fam.name, e);
        for (int l = 0; l < levelCount; l++) printf(" %10.1f", ns[l]);
        printf("\n");
      }
    }
    int fastest = 0;
    for (int l = 0; l < levelCount; l++)
      if (usable[l] && sum[l] > 0 && sum[l] < sum[fastest]) fastest = l;
    printf("%-16s %5s", fam.name, "mean");
    for (int l = 0; l < levelCount; l++) printf(" %10.1f", sum[l] / fam.entries);
    printf("   x%.1f\n", sum[0] / sum[fastest]);
  }
  return 0;
}
