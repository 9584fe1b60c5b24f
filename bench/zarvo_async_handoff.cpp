// Where the time of a many-thread generation-2 decode goes, on existing files (the peers files):
//   caller   one whole-frame call per frame on the calling thread
//   async N  the slices of each frame through the asynchronous decoding threads 0..N-1
//   spin 8   (with -spin) eight threads that spin on a frame counter and claim slice jobs (no
//            queues, no sleep): the decoder alone, without hand-offs; only on a quiet machine
//   empty 8  the asynchronous threads with video decoding off: the hand-offs alone, per frame
//   jobs     each frame's eight one-slice jobs timed one after another on the calling thread, and
//            the finish (the slice-boundary pass): the longest job bounds an 8-thread frame; also
//            with video off (what a job costs besides decoding) and without the IO thread
//   data     frame stepping with video off: completing each frame's read, with and without the
//            background IO thread
// Every mode runs once per round and the rounds alternate the modes, so that a change of load hits
// all of them; the best round counts. Sleeps per frame: how often a lock or semaphore wait of
// the process went to sleep, the mean over the rounds. The planes of "caller", "async 8" and "spin 8" are hashed.
//   zarvo_async_handoff_bench [-rounds N] [-spin] [-only COLUMN] FILE.zv2...
// (-only "empty 8" runs one column, for counting its context switches with perf stat.)
// -trace: the asynchronous frames step by step (time stamps of the decode call, each job's start
// and end, the wait's last result and its return), means per frame in microseconds, and how many
// jobs the waiter or other threads took over from a thread that had not taken them.
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"

namespace {

const uint32_t kThreads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
const uint32_t kNoIO = ZOF_NO_BACKGROUND_IO;

uint64_t HashPlanes(HZARVO h, uint64_t hash)
{
  ZarvoHandleInfo info{};
  ZarvoGetHandleInfo(h, &info);
  const ZarvoFrameBuffers &fb = *info.frameBuffers;
  for (int q = 0; q < 3; q++) {
    const ZarvoPlane &pl = fb.sets[fb.currentSet == 0 ? fb.setCount - 1 : fb.currentSet - 1][q];
    const size_t bytes = size_t(pl.pitch) * (q ? fb.chromaHeight : fb.lumaHeight);
    for (size_t i = 0; i < bytes; i++)
      hash = (hash ^ pl.data[i]) * 0x100000001B3ull;
  }
  return hash;
}

// The spinning pool: frame number f goes up when the caller has begun frame f; worker i decodes
// slice i of it and counts it done.
struct SpinPool {
  HZARVO handle = nullptr;
  volatile int32_t frame = 0, done = 0, stop = 0, active = 0;
  PlatThread threads[8];
};

struct SpinWorkerArg {
  SpinPool *pool;
  uint32_t index;
};

int32_t SpinWorker(void *arg)
{
  SpinPool *p = static_cast<SpinWorkerArg *>(arg)->pool;
  const uint32_t index = static_cast<SpinWorkerArg *>(arg)->index;
  int32_t seen = 0;
  for (;;) {
    int32_t f;
    while ((f = __atomic_load_n(&p->frame, __ATOMIC_ACQUIRE)) == seen) {
      if (__atomic_load_n(&p->stop, __ATOMIC_ACQUIRE))
        return 0;
      // Outside its own passes the pool sleeps, so that it takes nothing from the other modes.
      if (__atomic_load_n(&p->active, __ATOMIC_ACQUIRE))
        PlatPause();
      else
        PlatSleep(1);
    }
    seen = f;
    // Worker i decodes slice i: claiming from the job counter could take a slice of the next
    // frame once the caller has moved on.
    if (index < uint32_t(p->handle->sliceJobs.count))
      ZarvoDecodeFrameParts(p->handle, 0x10u | index);
    __atomic_add_fetch(&p->done, 1, __ATOMIC_ACQ_REL);
  }
}

// Time stamps of the asynchronous frames: per frame the caller's steps and each thread's job.
struct FrameTrace {
  uint64_t submit, submitted, wait, taken, finished;
  int64_t sleeps;  // the process's sleeps so far, at the submit
  uint32_t takenOver[2];  // jobs decoded by the waiter, by another decoding thread
  uint32_t woken;  // wake-ups that jobs taken over left and their threads took
  uint64_t pushed[8], start[8], end[8];
};
const uint32_t kTraceFrames = 4096;
FrameTrace g_trace[kTraceFrames];
volatile uint32_t g_traceFrame;
uint32_t g_robbed[8];  // jobs taken over, by the thread they were sent to  // the frame being traced, from 1 (0 = none yet)
DWORD g_callerThread;

void TraceStep(uint32_t event, uint32_t thread)
{
  const uint64_t now = __rdtsc();
  uint32_t f = g_traceFrame;
  if (event == ZASYNC_TRACE_SUBMIT)
    g_traceFrame = ++f;
  if (f == 0 || f > kTraceFrames)
    return;
  FrameTrace &t = g_trace[f - 1];
  switch (event) {
  case ZASYNC_TRACE_SUBMIT:
    t = FrameTrace{};
    t.submit = now;
    t.sleeps = PlatSyncSleeps();
    break;
  case ZASYNC_TRACE_SUBMITTED: t.submitted = now; break;
  case ZASYNC_TRACE_PUSHED: if (thread < 8) t.pushed[thread] = now; break;
  case ZASYNC_TRACE_JOB_START: if (thread < 8) t.start[thread] = now; break;
  case ZASYNC_TRACE_JOB_END: if (thread < 8) t.end[thread] = now; break;
  case ZASYNC_TRACE_WAIT: t.wait = now; break;
  case ZASYNC_TRACE_TAKEN: t.taken = now; break;
  case ZASYNC_TRACE_FINISHED: t.finished = now; break;
  case ZASYNC_TRACE_WOKEN: t.woken++; break;
  case ZASYNC_TRACE_TAKEN_OVER:
    t.takenOver[GetCurrentThreadId() == g_callerThread ? 0 : 1]++;
    if (thread < 8)
      g_robbed[thread]++;
    break;
  }
}

// Processor time of the whole process so far, in seconds.
double ProcessCpuSeconds()
{
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return 0;
  auto value = [](const FILETIME &t) {
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return value(kernel) + value(user);
}

struct Result {
  double seconds = 1e30;
  double cpu = 0;  // processor seconds per frame, summed over the rounds
  double open = 0;  // open time in seconds, summed over the rounds
  double sleeps[2] = {0, 0};  // sleeps per frame and lock sleeps per frame, summed over the rounds
  uint64_t hash = 0;
};

enum Mode { kCaller, kAsync, kSpin, kEmpty };

// One pass over the whole file; hashes the planes when asked.
double Pass(const char *path, Mode mode, int32_t threads, uint32_t flags, SpinPool *pool,
            uint64_t *hash, double *sleeps = nullptr, Result *counts = nullptr)
{
  const double opened = Seconds();
  HZARVO h = ZarvoOpen(path, flags);
  if (!h)
    return -1;
  ZarvoHandleInfo info{};
  ZarvoGetHandleInfo(h, &info);
  if (mode == kEmpty)
    ZarvoSetVideoOn(h, 0);
  if (mode == kSpin) {
    pool->handle = h;
    pool->done = 0;
    __atomic_store_n(&pool->active, 1, __ATOMIC_RELEASE);
  }
  uint64_t hv = 0xCBF29CE484222325ull;
  int64_t locks0 = 0, locks1 = 0;
  const int64_t sleeps0 = PlatSyncSleeps(&locks0);
  const double t0 = Seconds(), cpu0 = ProcessCpuSeconds();
  if (counts)
    counts->open += t0 - opened;
  for (uint32_t f = 0; f < info.framesWritten; f++) {
    if (mode == kCaller) {
      ZarvoDoFrame(h);
    } else if (mode == kSpin) {
      ZarvoBeginFrame(h, ZarvoNow());
      pool->done = 0;
      __atomic_add_fetch(&pool->frame, 1, __ATOMIC_ACQ_REL);
      while (__atomic_load_n(&pool->done, __ATOMIC_ACQUIRE) < 8)
        PlatPause();
      ZarvoFinishFrame(h, ZarvoNow());
    } else {
      if (!ZarvoAsyncDecode(h, kThreads, threads))
        break;
      ZarvoAsyncWait(h, -1);
    }
    if (hash)
      hv = HashPlanes(h, hv);
    ZarvoNextFrame(h);
  }
  const double seconds = Seconds() - t0;
  const int64_t sleeps1 = PlatSyncSleeps(&locks1);
  if (counts)
    counts->cpu += (ProcessCpuSeconds() - cpu0) / info.framesWritten;
  if (sleeps) {
    sleeps[0] += double(sleeps1 - sleeps0) / info.framesWritten;
    sleeps[1] += double(locks1 - locks0) / info.framesWritten;
  }
  __atomic_store_n(&pool->active, 0, __ATOMIC_RELEASE);
  ZarvoClose(h);
  if (hash)
    *hash = hv;
  return seconds / info.framesWritten;
}

// Eight one-slice jobs per frame, each timed on the calling thread; prints per-slice means, the
// mean of the longest job per frame and the finish.
void Jobs(const char *path, const char *label, bool video, uint32_t flags)
{
  HZARVO h = ZarvoOpen(path, flags);
  if (!h)
    return;
  ZarvoSetVideoOn(h, video);
  ZarvoHandleInfo info{};
  ZarvoGetHandleInfo(h, &info);
  const uint32_t slices = uint32_t(h->sliceJobs.count);
  std::vector<double> perSlice(slices, 0.0);
  double longest = 0, sum = 0, finish = 0;
  for (uint32_t f = 0; f < info.framesWritten; f++) {
    ZarvoBeginFrame(h, ZarvoNow());
    double most = 0;
    for (uint32_t job; (job = ZarvoClaimSliceJobs(&h->sliceJobs, 1, slices)) != 0;) {
      const double t0 = Seconds();
      ZarvoDecodeFrameParts(h, job);
      const double t = Seconds() - t0;
      perSlice[job & 15] += t;
      most = std::max(most, t);
      sum += t;
    }
    longest += most;
    const double t0 = Seconds();
    ZarvoFinishFrame(h, ZarvoNow());
    finish += Seconds() - t0;
    ZarvoNextFrame(h);
  }
  const double n = info.framesWritten;
  std::printf("  jobs%s, us per frame: sum %.0f, longest %.0f, finish %.0f; per slice", label,
              sum / n * 1e6, longest / n * 1e6, finish / n * 1e6);
  for (double t : perSlice)
    std::printf(" %.0f", t / n * 1e6);
  std::printf("\n");
  ZarvoClose(h);
}

// Calls of the IO thread's trace hook: [0] pending reads served, [1] read-ahead steps.
volatile uint32_t g_ioServes[2];

void CountIOServe(ZarvoHandle *, int background)
{
  __atomic_add_fetch(&g_ioServes[background ? 1 : 0], 1, __ATOMIC_RELAXED);
}

// Frame stepping with video off, the frame's data completed first (`ZarvoReadFrameData`):
// what fetching the data costs on the decoding side, with and without the IO thread.
void Reads(const char *path, uint32_t flags)
{
  HZARVO h = ZarvoOpen(path, flags);
  ZarvoHandleInfo info{};
  ZarvoGetHandleInfo(h, &info);
  ZarvoSetVideoOn(h, 0);
  double next = 0, read = 0, rest = 0, pendingRead = 0;
  uint32_t pending = 0;
  g_ioServes[0] = g_ioServes[1] = 0;
  g_zarvoIOTrace = CountIOServe;
  int64_t locks0 = 0, locks1 = 0;
  const int64_t sleeps0 = PlatSyncSleeps(&locks0);
  for (uint32_t f = 0; f < info.framesWritten; f++) {
    const bool wasPending = h->readPending != 0;
    const double t0 = Seconds();
    ZarvoReadFrameData(h);
    const double t1 = Seconds();
    if (wasPending) {
      pending++;
      pendingRead += t1 - t0;
    }
    ZarvoDoFrame(h);
    const double t2 = Seconds();
    ZarvoNextFrame(h);
    const double t3 = Seconds();
    read += t1 - t0;
    rest += t2 - t1;
    next += t3 - t2;
  }
  const int64_t sleeps1 = PlatSyncSleeps(&locks1);
  g_zarvoIOTrace = nullptr;
  const double n = info.framesWritten;
  ZarvoSummary summary{};
  ZarvoGetSummary(h, &summary);
  std::printf("  data %s: read %.0f, empty frame %.0f, next frame %.0f us/frame, %.1f sleeps/frame "
              "(%.1f locks); %u frames still pending at the read (%.0f us each); IO thread "
              "served %u pending reads, %u read-ahead steps; ring %llu KB\n",
              flags ? "without IO thread" : "with IO thread", read / n * 1e6, rest / n * 1e6,
              next / n * 1e6, double(sleeps1 - sleeps0) / n, double(locks1 - locks0) / n, pending,
              pending ? pendingRead / pending * 1e6 : 0.0, g_ioServes[0], g_ioServes[1],
              static_cast<unsigned long long>(summary.ringSize >> 10));
  ZarvoClose(h);
}

// The whole file read in 128 KB pieces through the library's file layer: the read alone.
void RawRead(const char *path)
{
  ZarvoFile file;
  if (!ZarvoFileOpen(&file, path, nullptr))
    return;
  std::vector<uint8_t> buffer(ZARVO_IO_SLOT);
  const double t0 = Seconds();
  uint64_t bytes = 0;
  for (uint64_t n; (n = ZarvoFileRead(&file, buffer.data(), buffer.size())) > 0;)
    bytes += n;
  const double seconds = Seconds() - t0;
  ZarvoFileClose(&file);
  std::printf("  file read alone: %llu bytes in %.0f us (%.0f MB/s)\n",
              static_cast<unsigned long long>(bytes), seconds * 1e6, bytes / seconds / 1e6);
  // A ring's first reads: 128 KB pieces into freshly committed pages that the program has
  // already written (as setInfo does), then the same pieces into the same pages again.
  const size_t slots = 8;
  std::vector<uint8_t> ring(slots * ZARVO_IO_SLOT, 1);
  double pass[2] = {0, 0};
  for (int p = 0; p < 2; p++) {
    if (!ZarvoFileOpen(&file, path, nullptr))
      return;
    for (size_t i = 0; i < slots; i++) {
      const double t0 = Seconds();
      ZarvoFileRead(&file, ring.data() + i * ZARVO_IO_SLOT, ZARVO_IO_SLOT);
      pass[p] += Seconds() - t0;
    }
    ZarvoFileClose(&file);
  }
  std::printf("  128 KB reads into fresh written pages %.0f us each, into the same pages again %.0f\n",
              pass[0] / slots * 1e6, pass[1] / slots * 1e6);
}

// Passes of "async 8" with the trace on; prints where the frame's wall time goes, the means over
// every traced frame (the first frame of each pass left out).
void TraceFrames(const char *path, int rounds)
{
  SpinPool none;
  g_callerThread = GetCurrentThreadId();
  const uint64_t c0 = __rdtsc();
  const double s0 = Seconds();
  double sums[16] = {}, pushedAt[8] = {}, startAt[8] = {}, endAt[8] = {};
  uint32_t counted = 0, slowest[8] = {};
  for (int r = 0; r < rounds; r++) {
    g_traceFrame = 0;
    g_zarvoAsyncTrace = TraceStep;
    Pass(path, kAsync, 8, 0, &none, nullptr);
    g_zarvoAsyncTrace = nullptr;
    const uint32_t frames = std::min(uint32_t(g_traceFrame), kTraceFrames);
    for (uint32_t f = 1; f + 1 < frames; f++) {
      const FrameTrace &t = g_trace[f], &next = g_trace[f + 1];
      uint64_t firstStart = ~0ull, lastStart = 0, lastEnd = 0, longest = 0, sum = 0;
      uint32_t slow = 0;
      for (uint32_t k = 0; k < 8; k++) {
        firstStart = std::min(firstStart, t.start[k]);
        lastStart = std::max(lastStart, t.start[k]);
        if (t.end[k] > lastEnd) {
          lastEnd = t.end[k];
          slow = k;
        }
        longest = std::max(longest, t.end[k] - t.start[k]);
        sum += t.end[k] - t.start[k];
      }
      slowest[slow]++;
      for (uint32_t k = 0; k < 8; k++) {
        pushedAt[k] += double(t.pushed[k] - t.submit);
        startAt[k] += double(t.start[k] - t.submit);
        endAt[k] += double(t.end[k] - t.submit);
      }
      const double v[16] = {double(t.submitted - t.submit), double(firstStart - t.submit),
                            double(lastStart - t.submit), double(sum) / 8, double(longest),
                            double(lastEnd - t.submit), double(t.taken - lastEnd),
                            double(t.finished - t.taken), double(next.submit - t.finished),
                            double(next.submit - t.submit), double(t.wait - t.submitted),
                            double(sum), double(next.sleeps - t.sleeps), double(t.takenOver[0]),
                            double(t.takenOver[1]), double(t.woken)};
      for (int i = 0; i < 16; i++)
        sums[i] += v[i];
      counted++;
    }
  }
  const double us = (Seconds() - s0) * 1e6 / double(__rdtsc() - c0) / std::max(1u, counted);
  std::printf("  trace, us per frame over %u frames: submit %.1f, first job starts %.1f, last "
              "starts %.1f; job mean %.1f, longest %.1f (sum %.1f); last job ends %.1f; wait "
              "takes it %.1f later; finish %.1f; to the next submit %.1f; frame %.1f (caller "
              "between decode and wait %.1f)\n",
              counted, sums[0] * us, sums[1] * us, sums[2] * us, sums[3] * us, sums[4] * us,
              sums[11] * us, sums[5] * us, sums[6] * us, sums[7] * us, sums[8] * us, sums[9] * us,
              sums[10] * us);
  std::printf("  trace, sleeps per frame %.2f; jobs taken over from a thread that had not taken "
              "them: by the waiter %.2f, by other threads %.2f; wake-ups they left taken %.2f\n",
              sums[12] / std::max(1u, counted), sums[13] / std::max(1u, counted),
              sums[14] / std::max(1u, counted), sums[15] / std::max(1u, counted));
  std::printf("  trace, per thread after the submit: pushed / started / ended");
  for (uint32_t k = 0; k < 8; k++)
    std::printf("  %.0f/%.0f/%.0f", pushedAt[k] * us, startAt[k] * us, endAt[k] * us);
  std::printf("\n");
  std::printf("  trace, jobs taken over from each thread:");
  for (uint32_t k = 0; k < 8; k++)
    std::printf(" %u", g_robbed[k]);
  std::printf("\n");
  std::printf("  trace, the last job to end was on thread:");
  for (uint32_t k = 0; k < 8; k++)
    std::printf(" %u", slowest[k]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
  ZarvoGen2SelectMcKernels();
  int rounds = 5, first = 1;
  bool spin = false, trace = false;
  const char *only = nullptr;
  for (; first < argc && argv[first][0] == '-'; first++) {
    if (!std::strcmp(argv[first], "-spin"))
      spin = true;
    else if (!std::strcmp(argv[first], "-trace"))
      trace = true;
    else if (!std::strcmp(argv[first], "-only") && first + 1 < argc)
      only = argv[++first];
    else if (!std::strcmp(argv[first], "-rounds") && first + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++first]));
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [-rounds N] [-spin] [-trace] [-only COLUMN] FILE.zv2...\n",
                 argv[0]);
    return 2;
  }
  for (uint32_t t : kThreads)
    if (!ZarvoAsyncThreadName(t))
      ZarvoAsyncStartThread(t);
  SpinPool pool;
  SpinWorkerArg args[8];
  for (uint32_t i = 0; spin && i < 8; i++) {
    args[i] = {&pool, i};
    PlatThreadCreate(&pool.threads[i], SpinWorker, &args[i], 0x18000, PLAT_PRIO_NORMAL, 0, nullptr);
  }

  struct Column {
    const char *name;
    Mode mode;
    int32_t threads;
    uint32_t flags;
  };
  // "-io": the same without the background IO thread (the file read on the decoding threads).
  std::vector<Column> columns = {{"caller", kCaller, 1, 0},  {"async 8", kAsync, 8, 0},
                                 {"empty 8", kEmpty, 8, 0},  {"empty 1", kEmpty, 1, 0},
                                 {"async 4", kAsync, 4, 0},  {"async 8-io", kAsync, 8, kNoIO},
                                 {"empty 8-io", kEmpty, 8, kNoIO}, {"empty 1-io", kEmpty, 1, kNoIO}};
  if (spin)
    columns.push_back({"spin 8", kSpin, 8, 0});
  if (only)
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [&](const Column &c) { return std::strcmp(c.name, only) != 0; }),
                  columns.end());
  const size_t count = columns.size();
  for (int a = first; a < argc; a++) {
    std::printf("%s\n", argv[a]);
    if (trace) {
      TraceFrames(argv[a], rounds);
      continue;
    }
    std::vector<Result> results(count);
    for (size_t c = 0; c < count; c++)
      if (columns[c].mode != kEmpty &&
          Pass(argv[a], columns[c].mode, columns[c].threads, columns[c].flags, &pool,
               &results[c].hash) < 0) {
        std::printf("  cannot open: %s\n", ZarvoGetError());
        return 1;
      }
    for (int r = 0; r < rounds; r++)
      for (size_t c = 0; c < count; c++)
        results[c].seconds = std::min(
            results[c].seconds, Pass(argv[a], columns[c].mode, columns[c].threads,
                                   columns[c].flags, &pool, nullptr, results[c].sleeps, &results[c]));
    for (size_t c = 0; c < count; c++) {
      std::printf("  %-10s %8.1f fps %8.1f us/frame %6.1f sleeps/frame (%.1f locks) cpu %5.0f us/frame open %5.0f us",
                  columns[c].name, 1.0 / results[c].seconds, results[c].seconds * 1e6,
                  results[c].sleeps[0] / rounds, results[c].sleeps[1] / rounds,
                  results[c].cpu / rounds * 1e6, results[c].open / rounds * 1e6);
      if (columns[c].mode != kEmpty && results[0].hash)
        std::printf("  planes %016llx%s", static_cast<unsigned long long>(results[c].hash),
                    results[c].hash == results[0].hash ? "" : "  DIFFERENT");
      std::printf("\n");
    }
    if (!only) {
      Jobs(argv[a], "", true, 0);
      Jobs(argv[a], " (video off)", false, 0);
      Jobs(argv[a], " (no IO thread)", true, kNoIO);
    }
    Reads(argv[a], 0);
    Reads(argv[a], kNoIO);
    RawRead(argv[a]);
  }
  __atomic_store_n(&pool.stop, 1, __ATOMIC_RELEASE);
  for (uint32_t i = 0; spin && i < 8; i++)
    PlatThreadJoin(&pool.threads[i]);
  return 0;
}
