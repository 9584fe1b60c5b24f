// Generation-1 decoding speed at 1920x1080: a key frame of intra blocks, then inter frames of
// skips, motion copies, residues and residual transforms, decoded as whole frames on one thread
// and as the luma job and the chroma job on two threads at once.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "tests/zarvo/gen1_plane_writer.h"
#include "zarvo/gen1/gen1_decode.h"

namespace {

const uint32_t kMagic = 0x6956525A;  // "ZRVi"

// A second thread that decodes the chroma job of each frame while the caller decodes luma; it
// sleeps on a condition variable between frames.
struct ChromaWorker {
  std::mutex m;
  std::condition_variable cv;
  const uint8_t *data = nullptr, *end = nullptr;
  bool pending = false, quit = false;
  ZarvoFrameBuffers *fb;
  ZarvoGen1Work *work;
  std::thread thread;

  ChromaWorker(ZarvoFrameBuffers *f, ZarvoGen1Work *w) : fb(f), work(w), thread([this] { Run(); }) {}
  ~ChromaWorker()
  {
    {
      std::lock_guard<std::mutex> g(m);
      quit = true;
    }
    cv.notify_all();
    thread.join();
  }
  void Run()
  {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      cv.wait(g, [this] { return pending || quit; });
      if (quit) return;
      g.unlock();
      ZarvoGen1DecodeFrame(fb, data, 0, end, work, ZOF_SKIP_LUMA, 0, kMagic);
      g.lock();
      pending = false;
      cv.notify_all();
    }
  }
  void Start(const uint8_t *d, const uint8_t *e)
  {
    std::lock_guard<std::mutex> g(m);
    data = d, end = e, pending = true;
    cv.notify_all();
  }
  void Wait()
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [this] { return !pending; });
  }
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
  for (uint32_t flags : {uint32_t(ZOF_GRAYSCALE), uint32_t(ZOF_SKIP_LUMA)}) {
    const double t0 = Seconds();
    for (int r = 0; r < 10; r++)
      for (const auto &f : frames) {
        ZarvoGen1DecodeFrame(&fb, f.data(), 0, f.data() + f.size(), &work[0], flags, 0, kMagic);
        fb.currentSet ^= 1;
      }
    std::printf("  %s job alone: %7.2f ms per frame\n", flags == ZOF_GRAYSCALE ? "luma" : "chroma",
                (Seconds() - t0) * 1000 / (10 * frames.size()));
  }
  ChromaWorker worker(&fb, &work[1]);
  for (int jobs = 1; jobs <= 2; jobs++) {
    const int rounds = 30;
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
    const double s = Seconds() - t0;
    std::printf("  %d job%s: %7.1f frames per second\n", jobs, jobs > 1 ? "s" : " ",
                rounds * frames.size() / s);
  }
  return 0;
}
