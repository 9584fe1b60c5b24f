// Native driver of the generation-2 encoder core for bench/zarvocomp_gen2_stages.sh: codes the
// frames of an 8-bit 4:2:0 y4m (optionally a crop of its top left corner) at a data rate, a key
// frame and then inter frames, each predicted from the previous frame's own reconstruction, and
// prints every frame's size, pass count and byte hash, so that a speed step can be checked for
// identical output natively with the plain and the fastest kernels on 1 and several threads.
//   zarvocomp_gen2_stages SOURCE.y4m FRAMES KBITS THREADS plain|fast [WIDTH HEIGHT]
// With WAVEFRONT_THREADS=N in the environment it codes on one thread, times every block by the
// thread's processor time (so the machine's load hardly matters) and replays each pass's wavefront
// on N threads: how long the pass would take with the ready blocks taken in publication order and
// with the encoder's order (longest chain after the block first), against its work spread evenly
// over N threads and against its critical path.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <queue>
#include <thread>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "y4m_planes.h"

namespace {

constexpr uint32_t kFps = 30;
int g_threads = 1;

uint64_t Fnv1a(const uint8_t *p, size_t n, uint64_t h = 14695981039346656037ull)
{
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// The caller is thread 0; the others run on native threads for the call.
uint32_t RunOnThreads(void (*fn)(void *, uint32_t), void *argument)
{
  std::vector<std::thread> workers;
  for (int t = 1; t < g_threads; t++) workers.emplace_back(fn, argument, uint32_t(t));
  fn(argument, 0);
  for (std::thread &w : workers) w.join();
  return uint32_t(g_threads);
}

double ThreadSeconds()
{
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The wavefront replay: per pass the processor time of every block.
struct Wavefront {
  int threads = 0;
  ZarvoCompGen2State *s = nullptr;
  std::vector<double> block;  // of the pass running
  double inPasses = 0, inOther = 0;
  double sumWork = 0, sumIdeal = 0, sumFifo = 0, sumReplay = 0, sumPath = 0, sumSerial = 0, sumOther = 0;
  int passes = 0;
};
Wavefront g_wave;

void TimedBlock(void *state, ZarvoCompGen2Block *b, uint32_t thread)
{
  const double t0 = ThreadSeconds();
  ZarvoCompGen2EncodeBlock(state, b, thread);
  g_wave.block[size_t(b->index)] = ThreadSeconds() - t0;
}

// Greedy replay of one pass: a free thread takes the ready block with the longest chain of blocks
// after it in its slice (as ZarvoCompGen2NextBlock does; the lower index on equal chains)
// or, byPath false, the oldest published block; a block is ready once its left neighbour and the
// block above are done (the first blocks of the slices at the start).
void Replay(const ZarvoCompGen2State *s, const std::vector<double> &cost, int threads, bool byPath,
            double *makespan, double *path)
{
  const int n = s->blocks, cols = s->columns;
  std::vector<int> need(size_t(n), 0);
  std::vector<int> left(size_t(n), 0), rowsBelow(size_t(n), 0);
  for (int i = n - 1; i >= 0; i--) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    rowsBelow[size_t(i)] = b.below ? rowsBelow[size_t(b.below->index)] + 1 : 0;
    left[size_t(i)] = (cols - 1 - b.column) + rowsBelow[size_t(i)];
  }
  struct Ready {
    std::deque<int> fifo;
    std::vector<std::pair<int, int>> heap;  // (chain, -index)
    bool path;
    const std::vector<int> *left;
    bool empty() const { return path ? heap.empty() : fifo.empty(); }
    void push_back(int i)
    {
      if (!path) return fifo.push_back(i);
      heap.push_back({(*left)[size_t(i)], -i});
      std::push_heap(heap.begin(), heap.end());
    }
    int front() const { return path ? -heap.front().second : fifo.front(); }
    void pop_front()
    {
      if (!path) return fifo.pop_front();
      std::pop_heap(heap.begin(), heap.end());
      heap.pop_back();
    }
  } ready;
  ready.path = byPath;
  ready.left = &left;
  for (int i = 0; i < n; i++)
    need[size_t(i)] = (s->blockList[i].column > 0) + (s->blockList[i].above != nullptr);
  for (int k = 0; k < s->slices; k++) ready.push_back(s->sliceFirstRow[k] * cols);
  // (finish time, block) of the blocks running.
  std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>> running;
  double now = 0, longest = 0;
  int idle = threads, done = 0;
  while (done < n) {
    while (idle > 0 && !ready.empty()) {
      const int i = ready.front();
      ready.pop_front();
      running.push({now + cost[size_t(i)], i});
      idle--;
    }
    const auto [t, i] = running.top();
    running.pop();
    now = t;
    idle++;
    done++;
    const ZarvoCompGen2Block &b = s->blockList[i];
    longest = std::max(longest, t);
    if (b.column + 1 < cols && --need[size_t(i + 1)] == 0) ready.push_back(i + 1);
    if (b.below && --need[size_t(i + cols)] == 0) ready.push_back(i + cols);
  }
  *makespan = longest;
  // Critical path: the longest chain through left and upper neighbours.
  std::vector<double> chain(size_t(n), 0);
  double best = 0;
  for (int i = 0; i < n; i++) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    double c = 0;
    if (b.column > 0) c = chain[size_t(i - 1)];
    if (b.above) c = std::max(c, chain[size_t(b.above->index)]);
    chain[size_t(i)] = c + cost[size_t(i)];
    best = std::max(best, chain[size_t(i)]);
  }
  *path = best;
}

uint32_t RunTimed(void (*fn)(void *, uint32_t), void *argument)
{
  Wavefront &w = g_wave;
  const double t0 = ThreadSeconds();
  if (fn == ZarvoCompGen2BlockJob) {
    w.block.assign(size_t(w.s->blocks), 0);
    fn(argument, 0);
    double work = 0;
    for (double c : w.block) work += c;
    double fifo, replay, path;
    Replay(w.s, w.block, w.threads, false, &fifo, &path);
    Replay(w.s, w.block, w.threads, true, &replay, &path);
    w.sumFifo += fifo;
    w.sumWork += work;
    w.sumIdeal += work / w.threads;
    w.sumReplay += replay;
    w.sumPath += path;
    w.passes++;
    w.inPasses += ThreadSeconds() - t0;
  } else {
    fn(argument, 0);
    w.inOther += ThreadSeconds() - t0;
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 6) {
    fprintf(stderr, "usage: %s SOURCE.y4m FRAMES KBITS THREADS plain|fast [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  Y4mReader in;
  if (!in.Open(argv[1])) {
    fprintf(stderr, "%s is not an 8-bit 4:2:0 y4m file\n", argv[1]);
    return 1;
  }
  const int frames = atoi(argv[2]);
  const uint32_t kbits = uint32_t(atoi(argv[3]));
  g_threads = atoi(argv[4]) < 1 ? 1 : atoi(argv[4]);
  const bool plain = strcmp(argv[5], "plain") == 0;
  uint32_t w = in.w, h = in.h;
  if (argc >= 8) {
    w = std::min(in.w, uint32_t(atoi(argv[6])));
    h = std::min(in.h, uint32_t(atoi(argv[7])));
  }
  const uint32_t simd = ZCPU_SSE2 | ZCPU_SSE3 | ZCPU_SSSE3;
  const uint32_t probed = ZarvoDetectCpuFeatures(0, 0) & simd;
  ZarvoDetectCpuFeatures(plain ? 0 : probed, plain ? simd : 0);
  ZarvoGen2SelectMcKernels();
  // Eight slices, as the peers benchmark codes.
  const ZarvoCompGen2Setup setup{w, h, 3};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  if (!s) {
    fprintf(stderr, "no encoder state for %u x %u\n", w, h);
    return 1;
  }
  ZarvoCompGen2Runner runner = g_threads > 1 ? RunOnThreads : nullptr;
  if (const char *wave = getenv("WAVEFRONT_THREADS")) {
    g_wave.threads = std::max(1, atoi(wave));
    g_wave.s = s;
    s->work.code = TimedBlock;
    runner = RunTimed;
  }
  FramePlanes planes(s);
  std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s)), frame;
  const int32_t share = int32_t(uint64_t(kbits) * 1000 / 8 / kFps);
  uint64_t all = Fnv1a(nullptr, 0);
  int coded = 0;
  for (int k = 0; k < frames && in.Read(frame); k++) {
    planes.Place(s, in, frame, w, h, k);
    uint32_t size = 0;
    int passes = 0;
    const double frameStart = ThreadSeconds(), passesBefore = g_wave.inPasses, otherBefore = g_wave.inOther;
    const uint32_t r = ZarvoCompGen2EncodeFrameCore(s, &planes.src, &planes.pred, &planes.target, k == 0,
                                                    share, 0.0f, out.data(), uint32_t(out.size()), &size,
                                                    runner, &passes);
    if (g_wave.threads) {
      const double other = g_wave.inOther - otherBefore;
      g_wave.sumOther += other;
      const double serial = ThreadSeconds() - frameStart - (g_wave.inPasses - passesBefore) - other;
      g_wave.sumSerial += serial;
      printf("frame %d: passes %.4f s, other pool jobs %.4f s, serial %.4f s\n", k,
             g_wave.inPasses - passesBefore, other, serial);
    }
    if (!r) {
      fprintf(stderr, "frame %d failed\n", k);
      return 1;
    }
    const uint64_t hash = Fnv1a(out.data(), size);
    all = Fnv1a(out.data(), size, all);
    printf("frame %d %s %u bytes %d passes %016llx\n", k, r == 5 ? "key" : "inter", size, passes,
           static_cast<unsigned long long>(hash));
    coded++;
  }
  printf("frames %d\nhash %016llx\n", coded, static_cast<unsigned long long>(all));
  if (g_wave.threads) {
    const Wavefront &v = g_wave;
    const int t = v.threads;
    const double whole = v.sumWork + v.sumOther + v.sumSerial;
    const double parallel = v.sumReplay + v.sumOther / t + v.sumSerial;
    printf("wavefront on %d threads, %d passes, seconds of processor time in all frames:\n", t, v.passes);
    printf("  block passes: work %.3f, spread evenly %.3f, critical path %.3f\n", v.sumWork, v.sumIdeal,
           v.sumPath);
    printf("  replayed: in publication order %.3f (x%.2f), longest chain first %.3f (x%.2f)\n", v.sumFifo,
           v.sumWork / v.sumFifo, v.sumReplay, v.sumWork / v.sumReplay);
    printf("  other pool jobs %.3f (%.3f on %d threads), serial parts %.3f\n", v.sumOther,
           v.sumOther / t, t, v.sumSerial);
    printf("  whole: %.3f on one thread, %.3f replayed on %d (x%.2f)\n", whole, parallel, t,
           whole / parallel);
  }
  ZarvoCompGen2FreeState(s);
  return 0;
}
