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
#include "zarvo/gen1/gen1_toolkit.h"

namespace {

using g1test::PlaneWriter;

const uint32_t kMagic = 0x6956525A;  // "ZRVi"

int Rand(std::mt19937 &g, int lo, int hi)
{
  return lo + int(g() % uint32_t(hi - lo + 1));
}

// Copies what a toolkit writer produced into the plane's inline bits.
template <class F>
void InlineFromWriter(PlaneWriter &w, F &&write)
{
  uint32_t words[64] = {};
  ZarvoBitWriter bw;
  ZarvoBitWriterInit(&bw, words, 64);
  write(&bw);
  const uint64_t bits = ZarvoBitWriterBits(&bw);
  ZarvoBitWriterFlush(&bw);
  for (uint64_t at = 0; at < bits; at += 32) {
    const int n = bits - at < 32 ? int(bits - at) : 32;
    w.Bits(n == 32 ? words[at / 32] : words[at / 32] & ((1u << n) - 1), n);
  }
}

void Coefficients(std::mt19937 &g, PlaneWriter &w, int count)
{
  int16_t c[64] = {};
  for (int k = 0; k < count; k++) c[Rand(g, 1, 20)] = int16_t(Rand(g, -12, 12));
  InlineFromWriter(w, [&](ZarvoBitWriter *bw) { ZarvoWriteDctCoeffs(bw, c); });
  w.Bits(uint32_t(Rand(g, 2, 8)), 4);
}

std::vector<uint32_t> Plane(std::mt19937 &g, uint32_t width, uint32_t height, bool key)
{
  PlaneWriter w(width, height, false);
  for (uint32_t row = 0; row < height / 8; row++) {
    w.Row();
    for (uint32_t x = 0; x < width / 8; x++) {
      const int roll = Rand(g, 0, 99);
      if (key || roll < 10) {
        if (roll < 70) {
          w.Type(5), w.IntraDc(Rand(g, 300, 1700));
          Coefficients(g, w, Rand(g, 0, 6));
        } else if (roll < 85) {
          w.Type(6), w.Colour(Rand(g, 0, 255));
        } else {
          w.Type(8), w.Colour(Rand(g, 0, 255)), w.Colour(Rand(g, 0, 255));
          for (int r = 0; r < 8; r++) w.Pattern(Rand(g, 0, 255));
        }
      } else if (roll < 55) {
        w.Type(0);
      } else if (roll < 75) {
        w.Type(2), w.Offset(row ? Rand(g, -4, 4) : Rand(g, 0, 4), x ? Rand(g, -4, 4) : Rand(g, 0, 4));
      } else if (roll < 85) {
        w.Type(4), w.Offset(0, 0);
        int8_t r[64] = {};
        for (int k = 0; k < 6; k++) r[Rand(g, 0, 63)] = int8_t(Rand(g, -6, 6));
        r[0] = 1;
        w.Bits(127, 7);
        InlineFromWriter(w, [&](ZarvoBitWriter *bw) { ZarvoWriteResidue(bw, r); });
      } else {
        w.Type(7), w.Offset(0, 0), w.InterDc(Rand(g, -20, 20));
        Coefficients(g, w, Rand(g, 0, 4));
      }
    }
  }
  return w.Finish();
}

std::vector<uint8_t> MakeFrame(std::mt19937 &g, uint32_t w, uint32_t h, bool key)
{
  std::vector<uint8_t> out;
  const std::vector<uint32_t> planes[3] = {Plane(g, w, h, key), Plane(g, w / 2, (h / 2 + 7) & ~7u, key),
                                           Plane(g, w / 2, (h / 2 + 7) & ~7u, key)};
  for (int p = 0; p < 3; p++) {
    if (p == 0) {
      const uint32_t size = uint32_t(4 + 4 * planes[0].size());
      out.insert(out.end(), reinterpret_cast<const uint8_t *>(&size),
                 reinterpret_cast<const uint8_t *>(&size) + 4);
    }
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(planes[p].data()),
               reinterpret_cast<const uint8_t *>(planes[p].data() + planes[p].size()));
  }
  return out;
}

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
  for (int i = 0; i < 8; i++) frames.push_back(MakeFrame(g, w, h, i == 0));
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
