// Generation-2 motion search benchmark: a 1080p pan of a real photograph by (+3.5, -2) pixels;
// half-pel plane speed on 1 and 8 threads, then every block searched in coding order on one
// thread with each kernel level, reporting frames and blocks per second and true vectors found.
#include "benchutil.h"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include "stb_image.h"
#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2enc_motion.h"
#include "zarvocomp/intake.h"

namespace {

// Both sizes must stay even, since the chroma loop averages whole 2x2 groups. 1080 is not a
// multiple of 32: a 32-pixel block at y = 1056 would end at 1088, past the picture.
constexpr uint32_t kW = 1920, kH = 1080;

uint32_t RunOnPool(void (*fn)(void *, uint32_t), void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}

struct Planes {
  std::vector<uint8_t> p[3];
  // Points into the buffers of p, so it holds only while those vectors are neither resized nor
  // copied into another Planes.
  const uint8_t *ptr[ZPLANE_COUNT] = {};
};

// The photograph scaled bilinearly to cover 1080p, seen from (dx2, dy2) half-pels; BT.601.
Planes MakeFrame(const uint8_t *photo, int pw, int ph, const ZarvoCompGen2State *s, int dx2, int dy2)
{
  Planes f;
  f.p[0].assign(size_t(s->pitch) * s->lumaHeight, 16);
  f.p[1].assign(size_t(s->chromaPitch) * s->chromaHeight, 128);
  f.p[2].assign(size_t(s->chromaPitch) * s->chromaHeight, 128);
  // Covers the frame with 64 pixels to spare. Sampling starts 16 pixels in, so a view shifted by
  // +3.5 or -2 still lies inside the photograph: x ends at 1919 + 16 + 3.5 = 1938.5 of 1984.
  const double scale = std::max(double(kW + 64) / pw, double(kH + 64) / ph);
  std::vector<float> plane[3];
  for (auto &v : plane) v.assign(size_t(kW) * kH, 0);
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      const double fx = (x + 16 + dx2 * 0.5) / scale, fy = (y + 16 + dy2 * 0.5) / scale;
      // Stops one short of the last column and row, so that x0 + 1 and y0 + 1 can be read; the
      // photograph must be at least 2x2.
      const int x0 = std::min(pw - 2, int(fx)), y0 = std::min(ph - 2, int(fy));
      const double ax = fx - x0, ay = fy - y0;
      double rgb[3];
      for (int c = 0; c < 3; c++) {
        auto at = [&](int xx, int yy) { return double(photo[(size_t(yy) * pw + xx) * 3 + c]); };
        rgb[c] = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                 (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
      }
      const size_t i = size_t(y) * kW + x;
      // The extra 0.5 turns the later truncation to uint8_t into rounding: white gives 16.5 +
      // 219.045 = 235.545, stored as 235.
      plane[0][i] = float(16.5 + 0.257 * rgb[0] + 0.504 * rgb[1] + 0.098 * rgb[2]);
      plane[1][i] = float(128.5 + 0.439 * rgb[0] - 0.368 * rgb[1] - 0.071 * rgb[2]);
      plane[2][i] = float(128.5 - 0.148 * rgb[0] - 0.291 * rgb[1] + 0.439 * rgb[2]);
    }
  // Beyond the picture, luma repeats its last column and row; chroma padding keeps the 128 set
  // above.
  for (uint32_t y = 0; y < s->lumaHeight; y++)
    for (uint32_t x = 0; x < s->pitch; x++)
      f.p[0][y * s->pitch + x] = uint8_t(plane[0][size_t(std::min(y, kH - 1)) * kW + std::min(x, kW - 1)]);
  for (int c = 1; c < 3; c++)
    for (uint32_t y = 0; y < kH / 2; y++)
      for (uint32_t x = 0; x < kW / 2; x++) {
        const size_t i = size_t(2 * y) * kW + 2 * x;
        const std::vector<float> &v = plane[c];
        f.p[c][y * s->chromaPitch + x] = uint8_t((v[i] + v[i + 1] + v[i + kW] + v[i + kW + 1]) / 4);
      }
  for (int p = 0; p < 3; p++) f.ptr[p] = f.p[p].data();
  return f;
}

}  // namespace

int main(int argc, char **argv)
{
  const char *path = argc > 1 ? argv[1] : VELK_TESTMEDIA "/jpeg/flower2.jpg";
  int pw = 0, ph = 0, comp = 0;
  // The final 3 forces three channels whatever the file holds, as MakeFrame's indexing requires.
  uint8_t *photo = stbi_load(path, &pw, &ph, &comp, 3);
  if (!photo) {
    printf("cannot read %s\n", path);
    return 1;
  }
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{kW, kH, 0};
  // MakeFrame takes its plane sizes from this state, so it comes before both frames.
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  const Planes ref = MakeFrame(photo, pw, ph, s, 0, 0);
  // Pixel x here shows what the reference has at x + 3.5, y - 2, which makes (7, -4) half-pels the
  // true vector.
  const Planes src = MakeFrame(photo, pw, ph, s, 7, -4);
  ZarvoCompGen2PrepareFrame(s, src.ptr, ref.ptr, 0);
  ZarvoCompGen2BuildBlockList(s);
  printf("1080p pan of %s by (+3.5, -2) pixels, %d blocks\n", path, s->blocks);

  for (int threads : {1, 8}) {
    ZarvoCompSetThreadCount(threads);
    const int rounds = 20;
    const double t0 = Seconds();
    for (int r = 0; r < rounds; r++) ZarvoCompGen2BuildHalfPel(s, RunOnPool);
    printf("half-pel planes, %d thread%s: %8.1f frames/s\n", threads, threads > 1 ? "s" : "",
           rounds / (Seconds() - t0));
  }

  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  const struct {
    const char *name;
    uint32_t features;
  } levels[] = {{"plain", 0}, {"SSE2", ZCPU_SSE2}, {"SSSE3", ZCPU_SSE2 | ZCPU_SSSE3}};
  // The upscaled photograph is smooth: neighbours of the true vector cost nearly the same.
  printf("%-8s %12s %12s %14s %14s\n", "kernels", "frames/s", "blocks/s", "true vectors",
         "within 1/2 px");
  for (const auto &level : levels) {
    // Skips a level unless the processor has all of its feature bits.
    if ((level.features & have) != level.features) continue;
    ZarvoCompGen2SelectKernels(&s->kernels, level.features);
    int rounds = 0, hits = 0, nearby = 0, quarters = 0;
    const double t0 = Seconds();
    double elapsed = 0;
    // Time is checked only after a whole pass, so at least one completes and rounds * blocks is
    // exact.
    do {
      for (int32_t i = 0; i < s->blocks; i++) {
        ZarvoCompGen2Block *b = &s->blockList[i];
        int32_t v[4][2];
        // A failed search counts as four zero vectors, which are misses in both tallies.
        if (!ZarvoCompGen2MotionSearch(v, b, s, 0.5)) memset(v, 0, sizeof v);
        // Stored before the next block is searched; the list is not reset between passes or
        // levels.
        memcpy(b->vectors, v, sizeof v);
        // Scores the first pass only, and only blocks wholly inside the picture, because padding
        // does not follow the pan.
        if (rounds == 0 && b->x + 32 <= kW && b->y + 32 <= kH)
          for (int j = 0; j < 4; j++, quarters++) {
            hits += v[j][0] == 7 && v[j][1] == -4;
            // Allows one half-pel on each axis and includes exact hits: (6, -5) counts, (5, -4)
            // does not.
            nearby += std::abs(v[j][0] - 7) <= 1 && std::abs(v[j][1] + 4) <= 1;
          }
      }
      rounds++;
      elapsed = Seconds() - t0;
    } while (elapsed < 2.0);
    printf("%-8s %12.2f %12.0f %13.1f%% %13.1f%%\n", level.name, rounds / elapsed,
           rounds * double(s->blocks) / elapsed, 100.0 * hits / std::max(1, quarters),
           100.0 * nearby / std::max(1, quarters));
  }
  ZarvoCompGen2FreeState(s);
  stbi_image_free(photo);
  return 0;
}
