// Generation-1 decoding speed at 1920x1080: a key frame of intra blocks, then inter frames of
// skips, motion copies, residues and residual transforms, decoded as whole frames on one thread
// and as the luma job and the chroma job on two threads at once.
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "tests/zarvo/gen1_plane_writer.h"
#include "zarvo/features.h"
#include "zarvo/gen1/gen1_decode.h"
#include "zarvo/gen1/gen1_kernels.h"

namespace {

const uint32_t kMagic = 0x6956525A;  // "ZRVi"

// A second thread that decodes the chroma job of each frame while the caller decodes luma; the
// two hand over through events and the worker sleeps between frames.
struct ChromaWorker {
  HANDLE go, done;
  const uint8_t *data = nullptr, *end = nullptr;
  volatile bool quit = false;
  ZarvoFrameBuffers *fb;
  ZarvoGen1Work *work;
  std::thread thread;

  ChromaWorker(ZarvoFrameBuffers *f, ZarvoGen1Work *w)
      : go(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        done(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        fb(f),
        work(w),
        thread([this] { Run(); })
  {
  }
  ~ChromaWorker()
  {
    quit = true;
    SetEvent(go);
    thread.join();
    CloseHandle(go);
    CloseHandle(done);
  }
  void Run()
  {
    for (;;) {
      WaitForSingleObject(go, INFINITE);
      if (quit) return;
      ZarvoGen1DecodeFrame(fb, data, 0, end, work, ZOF_SKIP_LUMA, 0, kMagic);
      SetEvent(done);
    }
  }
  void Start(const uint8_t *d, const uint8_t *e)
  {
    data = d, end = e;
    SetEvent(go);
  }
  void Wait() { WaitForSingleObject(done, INFINITE); }
};

}  // namespace

int main()
{
  const uint32_t w = 1920, h = 1080;
  std::mt19937 g(1);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 8; i++) frames.push_back(g1test::RandomFrame(g, w, h, i == 0, true));
  size_t bytes = 0;
  for (const auto &f : frames) bytes += f.size();

  ZarvoFrameBuffers fb{};
  fb.setCount = 2;
  fb.lumaWidth = w, fb.lumaHeight = h;
  fb.chromaWidth = w / 2, fb.chromaHeight = (h / 2 + 7) & ~7u;
  std::vector<uint8_t> mem[2][3];
  for (int s = 0; s < 2; s++)
    for (int p = 0; p < 3; p++) {
      const uint32_t pw = p ? fb.chromaWidth : w, ph = p ? fb.chromaHeight : h;
      mem[s][p].assign(size_t(pw) * ph, 128);
      fb.sets[s][p] = ZarvoPlane{mem[s][p].data(), 1, pw};
    }
  const uint64_t workBytes = ZarvoGen1WorkBytes(w);
  std::vector<uint8_t> area(size_t(2 * workBytes));
  ZarvoGen1Work work[2];
  ZarvoGen1WorkInit(&work[0], area.data(), w);
  ZarvoGen1WorkInit(&work[1], area.data() + workBytes, w);

  std::printf("generation-1 decode, %ux%u, %zu frames, %.0f KB per frame\n", w, h, frames.size(),
              double(bytes) / frames.size() / 1024);
  ChromaWorker worker(&fb, &work[1]);
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  for (uint32_t level : {0u, uint32_t(ZCPU_SSE2)}) {
    if ((have & level) != level) continue;
    ZarvoGen1SelectKernels(level);
    std::printf(" inverse transform %s:\n", level ? "SSE2" : "plain");
    for (uint32_t flags : {uint32_t(ZOF_GRAYSCALE), uint32_t(ZOF_SKIP_LUMA)}) {
      const double t0 = Seconds();
      for (int r = 0; r < 10; r++)
        for (const auto &f : frames) {
          ZarvoGen1DecodeFrame(&fb, f.data(), 0, f.data() + f.size(), &work[0], flags, 0, kMagic);
          fb.currentSet ^= 1;
        }
      std::printf("  %s job alone: %7.2f ms per frame\n",
                  flags == ZOF_GRAYSCALE ? "luma" : "chroma",
                  (Seconds() - t0) * 1000 / (10 * frames.size()));
    }
    // Each figure is the best of five windows of 48 frames: the machine is shared, and a late
    // wake-up of the second thread says nothing about the decoder.
    for (int jobs = 1; jobs <= 2; jobs++) {
      double best = 0;
      for (int trial = 0; trial < 5; trial++) {
        const int rounds = 6;
        const double t0 = Seconds();
        for (int r = 0; r < rounds; r++) {
          for (const auto &f : frames) {
            const uint8_t *d = f.data(), *e = f.data() + f.size();
            if (jobs == 1) {
              ZarvoGen1DecodeFrame(&fb, d, 0, e, &work[0], 0, 0, kMagic);
            } else {
              worker.Start(d, e);
              ZarvoGen1DecodeFrame(&fb, d, 0, e, &work[0], ZOF_GRAYSCALE, 0, kMagic);
              worker.Wait();
            }
            fb.currentSet ^= 1;
          }
        }
        const double fps = rounds * frames.size() / (Seconds() - t0);
        best = fps > best ? fps : best;
      }
      std::printf("  %d job%s: %7.1f frames per second\n", jobs, jobs > 1 ? "s" : " ", best);
    }
  }
  return 0;
}
