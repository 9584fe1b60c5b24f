// Encoder front end: colour intake of 1080p pictures in Mpixel/s on 1 and 8 threads, the size
// estimate in MB/s, and what the worker pool costs per job it dispatches.
#include "benchutil.h"
#include <windows.h>

#include <cstdio>
#include <vector>

#include "zarvocomp/intake.h"

namespace {

// Measures colour conversion, entropy estimates and pool overhead in turn. BenchIntake converts
// generated pixels into planes and then runs the estimates over what the conversions left in those
// planes. BenchDispatch gives the pool the empty job Nothing, so the time left is the cost of
// dispatching. The pool's thread count is shared state, so both set it before they start timing.
void Nothing(void *, uint32_t) {}

const uint32_t W = 1920, H = 1080;

void BenchIntake(int threads)
{
  ZarvoCompSetThreadCount(threads);
  // 1088 is 1080 rounded up to a multiple of 16, and the chroma planes are half as large each way,
  // 960 by 544.
  ZarvoCompPlaneSize size{1920, 1088, 960, 544};
  std::vector<uint8_t> store[ZPLANE_COUNT];
  uint8_t *planes[ZPLANE_COUNT];
  for (int p = 0; p < ZPLANE_COUNT; ++p) {
    bool luma = p == ZPLANE_Y || p == ZPLANE_ALPHA || p == ZPLANE_HDR;
    store[p].assign(luma ? 1920 * 1088 : 960 * 544, 0);
    planes[p] = store[p].data();
  }
  std::vector<uint8_t> px(size_t(W) * H * 4);
  std::vector<float> fp(size_t(W) * H * 4);
  uint32_t seed = 1;
  for (size_t i = 0; i < px.size(); ++i) {
    // A fixed seed gives the same pixels on every run. The top byte is used because the low bits
    // of such a generator repeat in short cycles.
    seed = seed * 1664525u + 1013904223u;
    px[i] = uint8_t(seed >> 24);
    // Keeps 24 bits, which a float holds exactly, and spreads them from 0 to just under 3.0, so
    // the float cases also see values above 1.0.
    fp[i] = float(seed >> 8) / float(1 << 24) * 3.0f;
  }
  float hdr[5];
  ZarvoHdrMatrix m;
  ZarvoCompHdrConstants(1000, hdr, &m);
  const char *names[4] = {"studio range, 32-bit", "full range, 32-bit", "full range, float",
                          "HDR (PQ), float"};
  for (int v = 0; v < 4; ++v) {
    const int frames = v < 2 ? 40 : 12;
    double t0 = Seconds();
    for (int f = 0; f < frames; ++f) {
      switch (v) {
      case 0: ZarvoCompConvertFrame(planes, px.data(), W * 4, W, H, &size); break;
      case 1: ZarvoCompConvertFrameExt(planes, px.data(), W * 4, W, H, &size, 1); break;
      // The row step is W * 16 because a pixel is four floats of 4 bytes.
      case 2: ZarvoCompConvertFrameFloat(planes, fp.data(), W * 16, W, H, &size, 1, 0); break;
      default: ZarvoCompConvertFrameHdr(planes, fp.data(), W * 16, W, H, &size, 1, 0, hdr);
      }
    }
    double dt = Seconds() - t0;
    std::printf("intake %-22s %d thread%s  %8.1f Mpixel/s  %7.1f frames/s\n", names[v], threads,
                threads == 1 ? " " : "s", double(W) * H * frames / dt / 1e6, frames / dt);
  }
  static ZarvoCompHistogramWork work;
  const int frames = 20;
  double t0 = Seconds();
  for (int f = 0; f < frames; ++f)
    ZarvoCompPlaneEntropy(&work, planes[ZPLANE_Y], 1920 * 1088);
  double dt = Seconds() - t0;
  std::printf("estimate, key plane           %d thread%s  %8.1f MB/s\n", threads,
              threads == 1 ? " " : "s", 1920.0 * 1088 * frames / dt / 1e6);
  t0 = Seconds();
  // Both planes were allocated at 1920 * 1088 bytes, so the count fits either one.
  for (int f = 0; f < frames; ++f)
    ZarvoCompDiffEntropy(&work, planes[ZPLANE_Y], planes[ZPLANE_ALPHA], 1920 * 1088, 2);
  dt = Seconds() - t0;
  std::printf("estimate, changed pixels      %d thread%s  %8.1f MB/s\n", threads,
              threads == 1 ? " " : "s", 1920.0 * 1088 * frames / dt / 1e6);
}

void BenchDispatch()
{
  for (int threads : {1, 2, 4, 8}) {
    ZarvoCompSetThreadCount(threads);
    ZarvoCompRunOnAllThreads(Nothing, nullptr);  // start the workers outside the timing
    const int calls = 2000;
    double t0 = Seconds();
    for (int i = 0; i < calls; ++i)
      ZarvoCompRunOnAllThreads(Nothing, nullptr);
    double dt = Seconds() - t0;
    // One call counts as one job per thread, so 16 us a call on 8 threads prints as 2 us a job.
    std::printf("pool: empty all-thread call, %d thread%s  %8.2f us/call  %8.2f us/job\n",
                threads, threads == 1 ? " " : "s", dt * 1e6 / calls, dt * 1e6 / calls / threads);
  }
  ZarvoCompSetThreadCount(4);
  const int jobs = 2000;
  double t0 = Seconds();
  for (int i = 0; i < jobs; ++i) {
    // Each job gets its own zeroed wait object and is waited for before the next starts, so the
    // figure is a full round trip with no overlap between jobs.
    ZarvoCompJobWait wait{};
    ZarvoCompRunJob(Nothing, nullptr, &wait);
    ZarvoCompWaitJob(&wait);
  }
  double dt = Seconds() - t0;
  std::printf("pool: single job start + wait           %8.2f us/job\n", dt * 1e6 / jobs);
}

}  // namespace

int main()
{
  std::printf("processors: %u\n", PlatGetProcessorCount());
  BenchIntake(1);
  BenchIntake(8);
  BenchDispatch();
  return 0;
}
