// Copy to caller pixel buffers: Mpixel/s of a whole 1920x1080 frame per copy format on one
// thread, SSE2 and plain kernels. With a path argument the frame's planes are also written there
// (Y, then Cb, then Cr, tightly packed: I420) so that a peer converter can run on the same frame.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchutil.h"
#include "zarvo/zarvo.h"

namespace {

const float kLimited[16] = {
    1.595794677734375f, -0.8134765625f, 0.0f, 0.0f,
    0.0f, -0.391448974609375f, 2.017822265625f, 0.0f,
    -0.8740693926811218f, 0.531782329082489f, -1.085910677909851f, 1.0f,
    1.16412353515625f, 1.16412353515625f, 1.16412353515625f, 0.0f,
};

}  // namespace

int main(int argc, char **argv)
{
  const uint32_t W = 1920, H = 1080, lumaPitch = 1920, chromaPitch = 960;
  std::vector<uint8_t> y(size_t(lumaPitch) * 1088), cr(size_t(chromaPitch) * 544),
      cb(size_t(chromaPitch) * 544);
  // A smooth picture with some texture: gradients and a little noise.
  uint32_t noise = 1;
  for (uint32_t r = 0; r < 1088; ++r)
    for (uint32_t x = 0; x < W; ++x) {
      noise = noise * 1664525u + 1013904223u;
      y[size_t(r) * lumaPitch + x] = uint8_t(16 + (x * 219 / W + r / 8 + (noise >> 28)) % 220);
    }
  for (uint32_t r = 0; r < 544; ++r)
    for (uint32_t x = 0; x < chromaPitch; ++x) {
      cr[size_t(r) * chromaPitch + x] = uint8_t(64 + (x / 4 + r / 3) % 128);
      cb[size_t(r) * chromaPitch + x] = uint8_t(200 - (x / 5 + r / 2) % 128);
    }
  if (argc > 1) {
    FILE *f = std::fopen(argv[1], "wb");
    if (!f)
      return 1;
    std::fwrite(y.data(), 1, size_t(W) * H, f);
    for (uint32_t r = 0; r < H / 2; ++r)
      std::fwrite(cb.data() + size_t(r) * chromaPitch, 1, W / 2, f);
    for (uint32_t r = 0; r < H / 2; ++r)
      std::fwrite(cr.data() + size_t(r) * chromaPitch, 1, W / 2, f);
    std::fclose(f);
  }
  ZarvoPlane set[ZPLANE_COUNT] = {};
  set[ZPLANE_Y] = {y.data(), 1, lumaPitch};
  set[ZPLANE_CR] = {cr.data(), 1, chromaPitch};
  set[ZPLANE_CB] = {cb.data(), 1, chromaPitch};
  std::vector<uint8_t> out(size_t(W) * H * 4);

  struct Format {
    uint32_t code;
    const char *name;
  } formats[] = {{5, "B,G,R,A (5)"}, {4, "R,G,B,A (4)"}, {12, "A,R,G,B (12)"},
                 {10, "5-6-5 (10)"}, {8, "5-5-5-1 (8)"}};
  const ZarvoBlitKernelSet *sets[] = {&g_zarvoBlitSse2, &g_zarvoBlitPlain};
  std::printf("Copy of a 1920x1080 frame on one thread, Mpixel/s (best of 5 runs of 20 frames)\n");
  std::printf("%-14s %10s %10s\n", "format", "sse2", "plain");
  for (const Format &f : formats) {
    double rate[2];
    for (int k = 0; k < 2; ++k) {
      ZarvoBlitSetup s;
      ZarvoBlitPrepareWith(&s, sets[k], kLimited, f.code, 0);
      double best = 1e30;
      for (int run = 0; run < 5; ++run) {
        const double t0 = Seconds();
        for (int n = 0; n < 20; ++n)
          ZarvoBlitRect(&s, out.data(), 0, 0, int32_t(W * s.bytesPerPixel), set, W, H, 0, 0, W, H);
        best = std::min(best, (Seconds() - t0) / 20);
      }
      rate[k] = W * H / best / 1e6;
    }
    std::printf("%-14s %10.1f %10.1f\n", f.name, rate[0], rate[1]);
  }
  return 0;
}
