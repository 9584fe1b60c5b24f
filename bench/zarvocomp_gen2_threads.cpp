// Where the generation-2 encoder's wall-clock time goes on several threads: codes the first frames
// of an 8-bit 4:2:0 y4m through the frame encoder's core on the encoder pool (as the compression
// context does), recording when every block starts and ends on which thread and when every pool
// call starts and returns. Each round codes the frames once on one thread and once on THREADS,
// so that both see the same minute of the machine; the output is bit-identical, so every block
// does the same work in both runs.
//   bench_zarvocomp_gen2_threads SOURCE.y4m FRAMES KBITS THREADS [ROUNDS [TIMELINE.tsv]]
// Per run, summed over the inter frames (milliseconds): the frame's wall time; inside the passes,
// the threads' time in blocks, and their idle time split into the start of a pass (the call's
// start to a thread's first block), the middle (between a thread's blocks: no block ready, or the
// ready list's lock) and the end (a thread's last block to the call's return); the other pool calls
// (half-pel planes, reconstruction, edge tests); and the serial rest of the frame. TIMELINE.tsv
// receives every event of the last round's THREADS run (kind, frame, pass, thread, block, start,
// end in microseconds from the frame's start).
#include "benchutil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/intake.h"
#include "y4m_planes.h"

namespace {

constexpr uint32_t kFps = 30;

int64_t Ticks()
{
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double g_tickMs = 1.0;

struct Event {
  int kind;  // 0 block, 1 pass call, 2 other pool call
  int pass;
  uint32_t thread;
  int32_t block;
  int64_t start, end;
};

// Block events per thread (each thread appends only to its own list), calls on the caller's.
std::vector<Event> g_blocks[ZCOMP_MAX_THREADS];
std::vector<Event> g_calls;
int g_pass = 0;
int g_threads = 1;

void TimedBlock(void *state, ZarvoCompGen2Block *b, uint32_t thread)
{
  const int64_t t0 = Ticks();
  ZarvoCompGen2EncodeBlock(state, b, thread);
  g_blocks[thread].push_back(Event{0, g_pass, thread, b->index, t0, Ticks()});
}

uint32_t TimedRunner(void (*fn)(void *, uint32_t), void *argument)
{
  const bool pass = fn == ZarvoCompGen2BlockJob;
  const int64_t t0 = Ticks();
  const uint32_t n = g_threads > 1 ? ZarvoCompPoolRunAll(fn, argument) : (fn(argument, 0), 1u);
  g_calls.push_back(Event{pass ? 1 : 2, g_pass, n, -1, t0, Ticks()});
  if (pass) g_pass++;
  return n;
}

struct Totals {
  double frame = 0, work = 0, wake = 0, middle = 0, tail = 0, passes = 0, other = 0, serial = 0;
  int passCount = 0;
  std::vector<double> block;  // per block index, summed over the inter frames' passes
};

// One frame's events into the totals (inter frames only).
void Account(const std::vector<Event> &calls, const std::vector<Event> &blocks, int64_t frameStart,
             int64_t frameEnd, int threads, Totals *t, FILE *timeline, int frame)
{
  t->frame += double(frameEnd - frameStart) * g_tickMs;
  double inCalls = 0;
  for (const Event &c : calls) {
    const double wall = double(c.end - c.start) * g_tickMs;
    inCalls += wall;
    if (timeline)
      fprintf(timeline, "%s\t%d\t%d\t-\t-\t%.1f\t%.1f\n", c.kind == 1 ? "pass" : "other", frame, c.pass,
              double(c.start - frameStart) * g_tickMs * 1000, double(c.end - frameStart) * g_tickMs * 1000);
    if (c.kind == 2) {
      t->other += wall;
      continue;
    }
    t->passes += wall;
    t->passCount++;
    // Per thread: its blocks of this pass in time order.
    std::vector<std::vector<const Event *>> by(static_cast<size_t>(threads));
    for (const Event &b : blocks)
      if (b.pass == c.pass && b.thread < uint32_t(threads)) by[b.thread].push_back(&b);
    for (int k = 0; k < threads; k++) {
      std::vector<const Event *> &v = by[size_t(k)];
      std::sort(v.begin(), v.end(), [](const Event *a, const Event *b) { return a->start < b->start; });
      if (v.empty()) {
        t->wake += wall;
        continue;
      }
      t->wake += double(v.front()->start - c.start) * g_tickMs;
      t->tail += double(c.end - v.back()->end) * g_tickMs;
      for (size_t i = 0; i < v.size(); i++) {
        const double d = double(v[i]->end - v[i]->start) * g_tickMs;
        t->work += d;
        if (size_t(v[i]->block) >= t->block.size()) t->block.resize(size_t(v[i]->block) + 1, 0);
        t->block[size_t(v[i]->block)] += d;
        if (i > 0) t->middle += double(v[i]->start - v[i - 1]->end) * g_tickMs;
        if (timeline)
          fprintf(timeline, "block\t%d\t%d\t%d\t%d\t%.1f\t%.1f\n", frame, c.pass, k, v[i]->block,
                  double(v[i]->start - frameStart) * g_tickMs * 1000,
                  double(v[i]->end - frameStart) * g_tickMs * 1000);
      }
    }
  }
  t->serial += double(frameEnd - frameStart) * g_tickMs - inCalls;
}

}  // namespace

int main(int argc, char **argv)
{
  const char *usage = "usage: %s SOURCE.y4m FRAMES KBITS THREADS [ROUNDS [TIMELINE.tsv]]\n";
  if (argc < 5) return fprintf(stderr, usage, argv[0]), 2;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_tickMs = 1000.0 / double(frequency.QuadPart);
  const int frames = std::max(2, atoi(argv[2]));
  const uint32_t kbits = uint32_t(atoi(argv[3]));
  const int threads = std::max(1, std::min(int(ZCOMP_MAX_THREADS), atoi(argv[4])));
  const int rounds = argc > 5 ? std::max(1, atoi(argv[5])) : 1;
  FILE *timeline = nullptr;

  Y4mReader in;
  if (!in.Open(argv[1])) {
    fprintf(stderr, "%s is not an 8-bit 4:2:0 y4m file\n", argv[1]);
    return 1;
  }
  std::vector<std::vector<uint8_t>> input(static_cast<size_t>(frames));
  for (std::vector<uint8_t> &f : input)
    if (!in.Read(f)) {
      fprintf(stderr, "%s has fewer than %d frames\n", argv[1], frames);
      return 1;
    }
  const ZarvoCompGen2Setup setup{in.w, in.h, 3};  // eight slices, as the peers benchmark codes
  const int32_t share = int32_t(uint64_t(kbits) * 1000 / 8 / kFps);
  printf("%d frames of %ux%u at %u kbit/s, 1 against %d threads, %d rounds\n", frames, in.w, in.h, kbits,
         threads, rounds);
  printf("%-8s %7s %6s | %8s %8s %7s %7s %7s | %7s %7s | %8s %6s\n", "run", "frame", "fps", "passes",
         "work", "start", "middle", "end", "other", "serial", "blocks", "x1");
  for (std::vector<Event> &b : g_blocks) b.reserve(size_t(1) << 15);
  std::vector<double> oneThread;
  for (int round = 0; round < rounds; round++)
    for (int n : {1, threads}) {
      ZarvoCompSetThreadCount(n);
      g_threads = n;
      if (n > 1) ZarvoCompStartWorkers();
      ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
      if (!s) return 1;
      s->work.code = TimedBlock;
      FramePlanes planes(s);
      std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s));
      const bool last = round == rounds - 1 && n == threads && argc > 6;
      if (last) {
        timeline = fopen(argv[6], "w");
        if (timeline) fprintf(timeline, "kind\tframe\tpass\tthread\tblock\tstart_us\tend_us\n");
      }
      Totals t;
      for (int k = 0; k < frames; k++) {
        planes.Place(s, in, input[size_t(k)], in.w, in.h, k);
        for (std::vector<Event> &b : g_blocks) b.clear();
        g_calls.clear();
        g_pass = 0;
        uint32_t size = 0;
        const int64_t t0 = Ticks();
        const uint32_t r =
            ZarvoCompGen2EncodeFrameCore(s, &planes.src, &planes.pred, &planes.target, k == 0, share, 0.0f,
                                         out.data(), uint32_t(out.size()), &size, TimedRunner, nullptr);
        const int64_t t1 = Ticks();
        if (!r) {
          fprintf(stderr, "frame %d failed\n", k);
          return 1;
        }
        if (k == 0) continue;
        std::vector<Event> blocks;
        for (const std::vector<Event> &b : g_blocks) blocks.insert(blocks.end(), b.begin(), b.end());
        Account(g_calls, blocks, t0, t1, n, &t, last ? timeline : nullptr, k);
      }
      ZarvoCompGen2FreeState(s);
      if (n == 1) oneThread = t.block;
      // The blocks' own time against the same blocks on one thread in this round.
      double same = 0, ref = 0;
      for (size_t i = 0; i < t.block.size() && i < oneThread.size(); i++) {
        same += t.block[i];
        ref += oneThread[i];
      }
      char label[32];
      snprintf(label, sizeof label, "%d/%dt", round + 1, n);
      const int inter = frames - 1;
      printf("%-8s %7.1f %6.2f | %8.1f %8.1f %7.1f %7.1f %7.1f | %7.1f %7.1f | %8.1f %6.3f\n", label,
             t.frame / inter, 1000.0 * inter / t.frame, t.passes / inter, t.work / inter / n,
             t.wake / inter / n, t.middle / inter / n, t.tail / inter / n, t.other / inter, t.serial / inter,
             t.work / inter, ref > 0 ? same / ref : 0.0);
      fflush(stdout);
    }
  if (timeline) fclose(timeline);
  printf("(ms per inter frame; work, start, middle, end per thread; blocks: all threads' block time, x1:\n"
         " against the same blocks on one thread in that round)\n");
  return 0;
}
