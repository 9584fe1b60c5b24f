// Media input pixel work: 1080p -> 720p scaling (bicubic, 8-bit and float) and the alpha fill
// of a 1080p frame, in frames per second on 1, 2, 4 and 8 threads of a parallel-for hook; the
// per-frame filters, median and deinterlace on the calling thread.
#include "benchutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/foundation.h"
#include "media/pixels.h"

namespace {

// A pool of sleeping platform threads behind the parallel-for hook: the caller runs worker
// index 0 and the pool the others.
struct Pool {
  // Counts the caller too: with 4 threads the pool creates three, at indices 1 to 3. Entry 0 of
  // thread and start stays unused, and the arrays limit the count to 8.
  int threads = 1;
  PlatThread thread[8];
  // Each worker has its own start semaphore, so one release wakes exactly that worker. All of them
  // report to the single done semaphore, which the caller counts.
  PlatSemaphore start[8], done;
  MediaWorkerFn worker = nullptr;
  void *job = nullptr;
  volatile int32_t quit = 0;
};
Pool g_pool;

struct PoolSlot {
  int index;
};
// Global, so the pointer given to a thread stays valid after PoolStart returns.
PoolSlot g_slots[8];

int32_t PoolThread(void *arg)
{
  const int index = static_cast<PoolSlot *>(arg)->index;
  for (;;) {
    PlatSemaphoreWait(&g_pool.start[index], PLAT_WAIT_FOREVER);
    // Checked after waking and before the job pointers are used, as PoolStop wakes the workers
    // without a job.
    if (PlatAtomicLoad32(&g_pool.quit)) return 0;
    g_pool.worker(g_pool.job, index);
    PlatSemaphoreRelease(&g_pool.done, 1);
  }
}

// Runs one job on all threads and returns when every worker is through, so job may live on the
// caller's stack. Not to be called from two threads at once, since worker and job are shared
// fields.
void PoolHook(MediaWorkerFn worker, void *job)
{
  // Both fields must be set before the releases below, because a woken worker reads them at once.
  g_pool.worker = worker;
  g_pool.job = job;
  for (int i = 1; i < g_pool.threads; ++i) PlatSemaphoreRelease(&g_pool.start[i], 1);
  worker(job, 0);
  // Takes one release per pool thread. The order in which they finish does not matter, and none is
  // left over for the next job.
  for (int i = 1; i < g_pool.threads; ++i) PlatSemaphoreWait(&g_pool.done, PLAT_WAIT_FOREVER);
}

void PoolStart(int threads)
{
  g_pool.threads = threads;
  // Left at 1 by the previous PoolStop; without the reset new workers would exit on their first
  // wake.
  g_pool.quit = 0;
  PlatSemaphoreInit(&g_pool.done, 0, 64);
  for (int i = 1; i < threads; ++i) {
    g_slots[i].index = i;
    // The semaphore has to exist before the thread is created, since waiting on it is the first
    // thing the thread does.
    PlatSemaphoreInit(&g_pool.start[i], 0, 64);
    PlatThreadCreate(&g_pool.thread[i], PoolThread, &g_slots[i], 0, PLAT_PRIO_NORMAL, i + 1,
                     "bench worker");
  }
}

void PoolStop()
{
  // Must come before the releases, or a worker could wake, see 0 and run the last job again.
  PlatAtomicStore32(&g_pool.quit, 1);
  for (int i = 1; i < g_pool.threads; ++i) PlatSemaphoreRelease(&g_pool.start[i], 1);
  for (int i = 1; i < g_pool.threads; ++i) {
    // The join comes first, so that no thread is still waiting on a semaphore when it is
    // destroyed.
    PlatThreadJoin(&g_pool.thread[i]);
    PlatSemaphoreDestroy(&g_pool.start[i]);
  }
  PlatSemaphoreDestroy(&g_pool.done);
}

// Frames per second of fn, best of three rounds of at least 0.4 s (the machine is shared).
template <class F> double Rate(F fn)
{
  // Warm-up call, left out of the count.
  fn();
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    int frames = 0;
    const double start = Seconds();
    double now = start;
    // Asks for two frames as well as 0.4 s, so a fn that takes a second is still averaged over two
    // calls.
    while (now - start < 0.4 || frames < 2) {
      fn();
      ++frames;
      now = Seconds();
    }
    best = std::max(best, frames / (now - start));
  }
  return best;
}

// Smooth gradients with a little noise, alpha opaque but for a soft ramp.
std::vector<uint32_t> Picture(int w, int h)
{
  std::vector<uint32_t> p(size_t(w) * h);
  uint32_t s = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      // The top three bits of the generator, a noise of 0 to 7.
      const uint32_t n = s >> 29;
      const uint32_t b = (x * 255 / w + n) & 0xFF, g = (y * 255 / h + n) & 0xFF;
      // The left half is opaque. From the middle on alpha falls from 255 to 0: at width 1920, x =
      // 960 gives 255, x = 1440 gives 127 and x = 1919 gives 0.
      const uint32_t r = ((x + y) / 8 + n) & 0xFF, a = x < w / 2 ? 255 : (w - x) * 255 / (w / 2);
      p[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return p;
}

// Transparent picture with visible discs and scattered dots: every fill phase has work.
std::vector<uint32_t> Sparse(int w, int h)
{
  std::vector<uint32_t> p = Picture(w, h);
  uint32_t s = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      // Offsets from the centre of a 480 x 360 cell. A 1080p picture holds 4 by 3 such cells, each
      // with a disc of radius 60.
      const int dx = x % 480 - 240, dy = y % 360 - 180;
      // The shift leaves 12 bits, 0 to 4095, of which nine values are multiples of 500, so about
      // one pixel in 455 becomes a dot.
      const bool visible = dx * dx + dy * dy < 60 * 60 || (s >> 20) % 500 == 0;
      // Clears only alpha; the colour stays in the hidden pixels.
      if (!visible) p[size_t(y) * w + x] &= 0x00FFFFFFu;
    }
  return p;
}

}  // namespace

int main()
{
  const int sw = 1920, sh = 1080, tw = 1280, th = 720;
  const std::vector<uint32_t> src = Picture(sw, sh);
  std::vector<float> fsrc(src.size() * 4);
  // Takes the lowest byte first, so the floats keep the order B, G, R, A, scaled from 0..255 to
  // 0..1.
  for (size_t i = 0; i < src.size(); ++i)
    for (int c = 0; c < 4; ++c) fsrc[i * 4 + c] = float((src[i] >> (8 * c)) & 0xFF) / 255.0f;
  std::vector<uint32_t> out(size_t(tw) * th);
  std::vector<float> fout(out.size() * 4);
  // The target size comes before the source size. One scaler serves the 8-bit and float runs at
  // every thread count.
  MediaScaler *scaler = MediaScalerCreate(MEDIA_SCALE_CUBIC, tw, th, sw, sh);
  if (!scaler) return 1;

  const std::vector<uint32_t> sparse = Sparse(sw, sh);
  std::vector<float> fsparse(sparse.size() * 4);
  for (size_t i = 0; i < sparse.size(); ++i)
    for (int c = 0; c < 4; ++c) fsparse[i * 4 + c] = float((sparse[i] >> (8 * c)) & 0xFF) / 255.0f;
  std::vector<uint32_t> fill(sparse.size());
  std::vector<float> ffill(fsparse.size());

  std::printf("%-44s %10s %10s %10s %10s\n", "frames/s by threads", "1", "2", "4", "8");
  const char *names[5] = {"scale 1920x1080 -> 1280x720 bicubic 8-bit",
                          "scale 1920x1080 -> 1280x720 bicubic float",
                          "scale 8-bit, premultiplying reader", "alpha fill 1920x1080 8-bit",
                          "alpha fill 1920x1080 float"};
  double rates[5][4];
  const int threadCounts[4] = {1, 2, 4, 8};
  for (int t = 0; t < 4; ++t) {
    PoolStart(threadCounts[t]);
    // One thread passes no hook at all, so the first column is free of semaphore costs.
    MediaParallelForFn hook = threadCounts[t] > 1 ? PoolHook : nullptr;
    rates[0][t] = Rate([&] {
      MediaScalerRun8(scaler, reinterpret_cast<uint8_t *>(out.data()), tw * 4,
                      reinterpret_cast<const uint8_t *>(src.data()), sw * 4, MediaFetchBgra,
                      nullptr, hook);
    });
    rates[1][t] = Rate([&] {
      // Strides are in bytes: 16 per pixel for four floats, against 4 in the 8-bit runs.
      MediaScalerRunFloat(scaler, reinterpret_cast<uint8_t *>(fout.data()), tw * 16,
                          reinterpret_cast<const uint8_t *>(fsrc.data()), sw * 16, MediaFetchFloat,
                          nullptr, hook);
    });
    rates[2][t] = Rate([&] {
      MediaScalerRun8(scaler, reinterpret_cast<uint8_t *>(out.data()), tw * 4,
                      reinterpret_cast<const uint8_t *>(src.data()), sw * 4, MediaFetchBgraPremul,
                      nullptr, hook);
    });
    rates[3][t] = Rate([&] {
      // The fill works in place, so each call needs the sparse picture back; otherwise it would
      // start from its own result. The rate includes this copy.
      std::copy(sparse.begin(), sparse.end(), fill.begin());
      MediaAlphaFill8(fill.data(), sw, sh, hook);
    });
    rates[4][t] = Rate([&] {
      std::copy(fsparse.begin(), fsparse.end(), ffill.begin());
      MediaAlphaFillFloat(ffill.data(), sw, sh, hook);
    });
    // Must run before the next PoolStart, which overwrites the thread count that PoolStop relies
    // on to end and join the workers.
    PoolStop();
  }
  for (int k = 0; k < 5; ++k)
    std::printf("%-44s %10.1f %10.1f %10.1f %10.1f\n", names[k], rates[k][0], rates[k][1],
                rates[k][2], rates[k][3]);

  // The per-frame filters run on the calling thread.
  std::vector<uint32_t> work(src.size());
  MediaGammaTable gamma{};
  // Prepared once for the same 0.8 that the gamma filter below carries, so building the table is
  // not part of the filter's rate.
  MediaGammaTableUpdate(&gamma, 0.8f);
  // Only the gamma entry points to a table, and gamma must outlive the array.
  const MediaFilterParams filters[3] = {
      {MEDIA_FILTER_BRIGHTNESS, 120, 1.0f, nullptr, 0},
      {MEDIA_FILTER_GAMMA, 0, 0.8f, &gamma, 0},
      {MEDIA_FILTER_CONTRAST, 10, 1.0f, nullptr, 0},
  };
  const char *filterNames[3] = {"brightness", "gamma", "contrast"};
  const uint8_t *srcBytes = reinterpret_cast<const uint8_t *>(src.data());
  uint8_t *workBytes = reinterpret_cast<uint8_t *>(work.data());
  std::printf("\n%-44s %10s\n", "frames/s, 1920x1080, calling thread", "");
  for (int k = 0; k < 3; ++k)
    std::printf("%-44s %10.1f\n", filterNames[k], Rate([&] {
                  // Reads src and writes work, so every call filters the same untouched picture.
                  // The median and deinterlace runs do the same.
                  MediaMapRows8(workBytes, sw * 4, srcBytes, sw * 4, sw, sh, MediaFetchBgra,
                                nullptr, &filters[k]);
                }));
  std::printf("%-44s %10.1f\n", "3x3 median 8-bit", Rate([&] {
                MediaMedian8(workBytes, sw * 4, srcBytes, sw * 4, sw, sh, MediaFetchBgra, nullptr);
              }));
  std::printf("%-44s %10.1f\n", "deinterlace, even lines, blended", Rate([&] {
                MediaDeinterlace8(workBytes, sw * 4, srcBytes, sw * 4, sw, sh, 9, MediaFetchBgra,
                                  nullptr);
              }));
  MediaScalerFree(scaler);
  return 0;
}
