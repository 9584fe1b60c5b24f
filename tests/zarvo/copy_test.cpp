// Copy to caller pixel buffers: the vector kernels against the plain ones over random planes,
// rectangles and options; hand-worked pixels; a double-precision reference; the entry points'
// clipping, bottom-up destinations and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/zarvo.h"

namespace {

// The limited-range matrix of the handle (rows: Cr, Cb, offsets, Y).
const float kLimited[16] = {
    1.595794677734375f, -0.8134765625f, 0.0f, 0.0f,
    0.0f, -0.391448974609375f, 2.017822265625f, 0.0f,
    -0.8740693926811218f, 0.531782329082489f, -1.085910677909851f, 1.0f,
    1.16412353515625f, 1.16412353515625f, 1.16412353515625f, 0.0f,
};

std::vector<float> SwappedRows(const float *m)
{
  std::vector<float> s(m, m + 16);
  for (int c = 0; c < 4; ++c)
    std::swap(s[c], s[4 + c]);
  return s;
}

// A frame's planes laid out as the decoder's frame buffers (pitch a multiple of 32).
struct Frame {
  uint32_t width, height;
  std::vector<uint8_t> y, cr, cb, a;
  ZarvoPlane set[ZPLANE_COUNT] = {};
  Frame(uint32_t w, uint32_t h, bool alpha = true) : width(w), height(h)
  {
    const uint32_t lp = (w + 31) & ~31u, cp = lp / 2, lh = (h + 15) & ~15u, ch = lh / 2;
    y.assign(size_t(lp) * lh, 0);
    cr.assign(size_t(cp) * ch, 128);
    cb.assign(size_t(cp) * ch, 128);
    set[ZPLANE_Y] = {y.data(), 1, lp};
    set[ZPLANE_CR] = {cr.data(), 1, cp};
    set[ZPLANE_CB] = {cb.data(), 1, cp};
    if (alpha) {
      a.assign(size_t(lp) * lh, 255);
      set[ZPLANE_ALPHA] = {a.data(), 1, lp};
    }
  }
  void Randomise(std::mt19937 &rng)
  {
    for (auto *v : {&y, &cr, &cb, &a})
      for (auto &b : *v)
        b = uint8_t(rng());
  }
  void Fill(uint8_t yv, uint8_t crv, uint8_t cbv)
  {
    std::memset(y.data(), yv, y.size());
    std::memset(cr.data(), crv, cr.size());
    std::memset(cb.data(), cbv, cb.size());
  }
};

const ZarvoBlitKernelSet *const kSets[] = {&g_zarvoBlitPlain, &g_zarvoBlitSse2};

// Destination with a guard margin on every side; rows of pitch bytes.
struct Canvas {
  static constexpr uint32_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  int32_t pitch;
  uint32_t rows;
  std::vector<uint8_t> bytes;
  Canvas(int32_t pitchBytes, uint32_t rowCount)
      : pitch(pitchBytes), rows(rowCount), bytes(size_t(pitchBytes) * rowCount + 2 * kGuard, kFill)
  {
  }
  uint8_t *Data() { return bytes.data() + kGuard; }
};

void Blit(const ZarvoBlitKernelSet *set, const float *matrix, uint32_t format, uint32_t options,
          Frame &f, Canvas &c, int32_t x, int32_t y, uint32_t sx, uint32_t sy, uint32_t w,
          uint32_t h)
{
  ZarvoBlitSetup s;
  ZarvoBlitPrepareWith(&s, set, matrix, format, options);
  ZarvoBlitRect(&s, c.Data(), x, y, c.pitch, f.set, f.width, f.height, sx, sy, w, h);
}

TEST(ZarvoCopy, VectorKernelsEqualPlainOverRandomRectangles)
{
  std::mt19937 rng(2026);
  Frame frames[] = {Frame(77, 37), Frame(64, 20), Frame(3, 5), Frame(130, 9, false)};
  for (Frame &f : frames)
    f.Randomise(rng);
  const std::vector<float> swapped = SwappedRows(kLimited);
  const float *matrices[] = {kLimited, swapped.data()};
  int cases = 0;
  for (uint32_t format = 0; format < 16; ++format) {
    const ZarvoBlitFormat *desc = ZarvoBlitFormatLookup(format);
    for (uint32_t options = 0; options < 32; ++options) {
      if (options & ZBLIT_CHROMA_SWAPPED)
        continue;
      for (const float *matrix : matrices) {
        for (int trial = 0; trial < 3; ++trial) {
          Frame &f = frames[rng() % 4];
          const uint32_t sx = rng() % f.width, sy = rng() % f.height;
          // Widths 1 to 40, sometimes up to and past the right edge.
          const uint32_t w = trial == 2 ? f.width : 1 + rng() % 40;
          const uint32_t h = 1 + rng() % (f.height + 2);
          const uint32_t bpp = desc ? desc->bytesPerPixel : 4;
          const int32_t x = int32_t(rng() % 5), y = int32_t(rng() % 3);
          const int32_t pitch = int32_t((x + 132) * bpp);
          Canvas plain(pitch, f.height + 4), fast(pitch, f.height + 4);
          Blit(kSets[0], matrix, format, options, f, plain, x, y, sx, sy, w, h);
          Blit(kSets[1], matrix, format, options, f, fast, x, y, sx, sy, w, h);
          ASSERT_EQ(plain.bytes, fast.bytes) << "format " << format << " options " << options
                                             << " rect " << sx << "," << sy << " " << w << "x" << h;
          // Nothing outside the clipped rectangle was written.
          const uint32_t cw = std::min(w, f.width - sx), ch = std::min(h, f.height - sy);
          for (size_t i = 0; i < plain.bytes.size(); ++i) {
            const int64_t off = int64_t(i) - Canvas::kGuard;
            const int64_t row = off >= 0 ? off / pitch : -1, col = off >= 0 ? off % pitch : -1;
            const bool inside = desc && row >= y && row < y + int64_t(ch) &&
                                col >= int64_t(x * bpp) && col < int64_t((x + cw) * bpp);
            if (!inside) {
              ASSERT_EQ(plain.bytes[i], Canvas::kFill) << "format " << format << " byte " << i;
            }
          }
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 1000);
}

// Bytes of one channel (R, G, B, A) of pixel i of a row, in the format's steps.
uint32_t Channel(const uint8_t *row, uint32_t format, uint32_t i, int ch)
{
  const ZarvoBlitFormat *d = ZarvoBlitFormatLookup(format);
  if (d->bytesPerPixel == 2) {
    const uint32_t px = row[2 * i] | row[2 * i + 1] << 8;
    return (px >> d->position[ch]) & ((1u << d->bits[ch]) - 1);
  }
  static const int rgba[4] = {0, 1, 2, 3}, bgra[4] = {2, 1, 0, 3}, argb[4] = {1, 2, 3, 0};
  const int *order = d->kernel == ZBLIT_KERNEL_ARGB32 ? argb : d->swap ? bgra : rgba;
  return row[4 * i + order[ch]];
}

TEST(ZarvoCopy, HandWorkedPixels)
{
  // Flat Y 100, Cr 200, Cb 50 under the limited matrix. Constants: Y 4768, Cr->R 6536,
  // Cr->G -3332, Cb->G -1603, Cb->B 8265; offsets R -1790, G 1089, B -2224 (x2048).
  // Terms: Y (12800*4768)>>16 = 931; Cr 16*200<<3 = 25600: R 2553, G -1302; Cb 6400: G -157,
  // B 807. Sums before dither: R 1694, G 561, B -486.
  Frame f(2, 2, false);
  f.Fill(100, 200, 50);
  struct Case {
    uint32_t format;
    uint32_t px[4][4];  // pixels (0,0), (1,0), (0,1), (1,1): R, G, B, A in the format's steps
  };
  const Case cases[] = {
      // 8 bits, dither 0, 4 / 6, 2 eighths: R 1694>>3 = 211, 1698 -> 212, 1700 -> 212, 1696 -> 212.
      {4, {{211, 70, 0, 255}, {212, 70, 0, 255}, {212, 70, 0, 255}, {212, 70, 0, 255}}},
      {3, {{211, 70, 0, 255}, {212, 70, 0, 255}, {212, 70, 0, 255}, {212, 70, 0, 255}}},
      {12, {{211, 70, 0, 255}, {212, 70, 0, 255}, {212, 70, 0, 255}, {212, 70, 0, 255}}},
      // 5-6-5, dither 0, 32 / 48, 16 (R, B) and 0, 16 / 24, 8 (G) in 1/2048:
      // R 1694>>6 = 26, 1726 -> 26, 1742 -> 27, 1710 -> 26; G 561>>5 = 17, 577 -> 18, 585 -> 18,
      // 569 -> 17; B clamps to 0.
      {10, {{26, 17, 0, 0}, {26, 18, 0, 0}, {27, 18, 0, 0}, {26, 17, 0, 0}}},
      // 5-5-5 + alpha bit: G in 5 bits, dither 0, 32 / 48, 16: 561>>6 = 8, 593 -> 9, 609 -> 9,
      // 577 -> 9; alpha 255 >> 7 = 1.
      {8, {{26, 8, 0, 1}, {26, 9, 0, 1}, {27, 9, 0, 1}, {26, 9, 0, 1}}},
  };
  for (const ZarvoBlitKernelSet *set : kSets) {
    for (const Case &c : cases) {
      Canvas out(16, 2);
      Blit(set, kLimited, c.format, 0, f, out, 0, 0, 0, 0, 2, 2);
      for (int p = 0; p < 4; ++p)
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_EQ(Channel(out.Data() + (p / 2) * 16, c.format, p % 2, ch), c.px[p][ch])
              << set->name << " format " << c.format << " pixel " << p << " channel " << ch;
    }
  }

  // Bilinear chroma along a row: Cr columns 100, 200 (one chroma row) give 16 x chroma of
  // 1600, 2000, 2800 and 3200 (the right edge repeats its last sample); Y 0 and neutral Cb.
  Frame g(4, 2, false);
  g.Fill(0, 128, 128);
  g.cr[0] = 100;
  g.cr[1] = 200;
  const int32_t c16[4] = {1600, 2000, 2800, 3200};
  for (const ZarvoBlitKernelSet *set : kSets) {
    Canvas out(16, 2);
    Blit(set, kLimited, 4, 0, g, out, 0, 0, 0, 0, 4, 1);
    for (int x = 0; x < 4; ++x) {
      const int32_t dither = -1790 + (x & 1 ? 4 : 0);
      const int32_t r = (((c16[x] << 3) * 6536) >> 16) + dither;
      EXPECT_EQ(out.Data()[4 * x], uint32_t(std::max(0, std::min(255, r >> 3)))) << set->name << x;
    }
  }
}

TEST(ZarvoCopy, DoubleReferenceWithoutDither)
{
  std::mt19937 rng(7);
  Frame f(61, 23);
  f.Randomise(rng);
  const std::vector<float> swapped = SwappedRows(kLimited);
  for (const float *matrix : {kLimited, swapped.data()}) {
    const bool normal = matrix == kLimited;
    for (uint32_t format : {4u, 3u, 12u, 10u, 8u}) {
      const ZarvoBlitFormat *d = ZarvoBlitFormatLookup(format);
      Canvas out(int32_t(61 * d->bytesPerPixel), 23);
      Blit(&g_zarvoBlitSse2, matrix, format, 0, f, out, 0, 0, 0, 0, 61, 23);
      int worst = 0;
      for (uint32_t y = 0; y < 23; ++y) {
        for (uint32_t x = 0; x < 61; ++x) {
          // Chroma at the pixel: weights 9, 3, 3, 1 over the nearest samples, edges repeated.
          auto sample = [&](const std::vector<uint8_t> &p, int cx, int cy) {
            cx = std::max(0, std::min(cx, 30));
            cy = std::max(0, std::min(cy, 11));
            return double(p[size_t(cy) * f.set[ZPLANE_CR].pitch + cx]);
          };
          const int cx = int(x) / 2, cy = int(y) / 2;
          const int nx = (x & 1) ? cx + 1 : cx - 1, ny = (y & 1) ? cy + 1 : cy - 1;
          auto chroma = [&](const std::vector<uint8_t> &p) {
            return (9 * sample(p, cx, cy) + 3 * sample(p, nx, cy) + 3 * sample(p, cx, ny) +
                    sample(p, nx, ny)) / 16.0;
          };
          const double cr = chroma(f.cr), cb = chroma(f.cb);
          const double first = normal ? cr : cb, second = normal ? cb : cr;
          const int p = normal ? 0 : 1, q = 1 - p;
          const double yv = f.y[size_t(y) * f.set[ZPLANE_Y].pitch + x];
          double rgb[3];
          for (int ch = 0; ch < 3; ++ch)
            rgb[ch] = yv * matrix[12 + ch] + first * matrix[p * 4 + ch] +
                      second * matrix[q * 4 + ch] + 256.0 * matrix[8 + ch];
          for (int ch = 0; ch < 3; ++ch) {
            const double steps = std::ldexp(1.0, d->bits[ch]) / 256.0;
            const double top = std::ldexp(1.0, d->bits[ch]) - 1;
            const double ref = std::max(0.0, std::min(top, std::floor(rgb[ch] * steps + 0.5)));
            const int got = int(Channel(out.Data() + y * out.pitch, format, x, ch));
            worst = std::max(worst, int(std::fabs(got - ref)));
          }
        }
      }
      EXPECT_LE(worst, 1) << "format " << format << (normal ? " normal" : " swapped");
    }
  }
}

TEST(ZarvoCopy, EdgeCases)
{
  std::mt19937 rng(11);
  Frame f(48, 6);
  f.Randomise(rng);
  ZarvoBlitSetup s;
  ZarvoBlitPrepare(&s, kLimited, 7, 0);
  EXPECT_EQ(s.kernel, nullptr);  // format 7 has no descriptor
  // The feature word chooses the set; forced down, the plain kernels serve.
  ZarvoBlitPrepare(&s, kLimited, 10, 0);
  EXPECT_EQ(s.kernel, g_zarvoBlitSse2.rows[ZBLIT_KERNEL_16]);
  ZarvoDetectCpuFeatures(0, ZCPU_SSE2);
  ZarvoBlitPrepare(&s, kLimited, 10, 0);
  EXPECT_EQ(s.kernel, g_zarvoBlitPlain.rows[ZBLIT_KERNEL_16]);
  ZarvoDetectCpuFeatures(ZCPU_SSE2, 0);

  for (const ZarvoBlitKernelSet *set : kSets) {
    Canvas full(48 * 4, 6);
    Blit(set, kLimited, 4, ZBLIT_ALPHA_PLANE, f, full, 0, 0, 0, 0, 48, 6);
    // One pixel at an odd column equals the same pixel of the full-width copy.
    for (uint32_t sx : {1u, 17u, 47u}) {
      Canvas one(4, 1);
      Blit(set, kLimited, 4, ZBLIT_ALPHA_PLANE, f, one, 0, 0, sx, 3, 1, 1);
      EXPECT_EQ(0, std::memcmp(one.Data(), full.Data() + 3 * 48 * 4 + sx * 4, 4)) << sx;
    }
    // The last 16 pixels at the right edge of a 48-wide frame, alone and with the rest.
    Canvas tail(16 * 4, 6);
    Blit(set, kLimited, 4, ZBLIT_ALPHA_PLANE, f, tail, 0, 0, 32, 0, 16, 6);
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(0, std::memcmp(tail.Data() + r * 64, full.Data() + r * 192 + 128, 64)) << r;
  }

  // Grey: chroma never matters.
  Frame g = f;
  g.set[ZPLANE_Y].data = g.y.data();
  g.set[ZPLANE_CR].data = g.cr.data();
  g.set[ZPLANE_CB].data = g.cb.data();
  g.set[ZPLANE_ALPHA].data = g.a.data();
  for (auto &b : g.cr)
    b = uint8_t(b * 7 + 1);
  Canvas ga(48 * 4, 6), gb(48 * 4, 6);
  Blit(&g_zarvoBlitSse2, kLimited, 4, ZBLIT_GREY, f, ga, 0, 0, 0, 0, 48, 6);
  Blit(&g_zarvoBlitSse2, kLimited, 4, ZBLIT_GREY, g, gb, 0, 0, 0, 0, 48, 6);
  EXPECT_EQ(ga.bytes, gb.bytes);

  // A luma row that is not uniform, or the HDR matrix: solid red in format 4, blue in format 3.
  float skewed[16];
  std::memcpy(skewed, kLimited, sizeof(skewed));
  skewed[13] = 1.0f;
  float hdr[16] = {0.2f, 0.3f, 0.1f, 0.05f, 0.9f, 1000.0f};
  for (const float *m : {static_cast<const float *>(skewed), static_cast<const float *>(hdr)}) {
    Canvas rgba(48 * 4, 6), bgra(48 * 4, 6);
    Blit(&g_zarvoBlitSse2, m, 4, 0, f, rgba, 0, 0, 0, 0, 48, 6);
    Blit(&g_zarvoBlitSse2, m, 3, 0, f, bgra, 0, 0, 0, 0, 48, 6);
    for (uint32_t i = 0; i < 48 * 6; ++i) {
      ASSERT_EQ(Channel(rgba.Data(), 4, i, 0), 255u);
      ASSERT_EQ(Channel(rgba.Data(), 4, i, 1) + Channel(rgba.Data(), 4, i, 2), 0u);
      ASSERT_EQ(Channel(bgra.Data(), 3, i, 2), 255u);
      ASSERT_EQ(Channel(bgra.Data(), 3, i, 0) + Channel(bgra.Data(), 3, i, 1), 0u);
    }
  }

  // Alpha: 255 without the plane option; with option 0 the alpha plane is shown as luma.
  Canvas noAlpha(48 * 4, 6), asLuma(48 * 4, 6), lumaFromAlpha(48 * 4, 6);
  Blit(&g_zarvoBlitSse2, kLimited, 4, 0, f, noAlpha, 0, 0, 0, 0, 48, 6);
  for (uint32_t i = 0; i < 48 * 6; ++i)
    ASSERT_EQ(noAlpha.Data()[4 * i + 3], 255);
  Frame swappedPlanes = f;
  std::swap(swappedPlanes.set[ZPLANE_Y], swappedPlanes.set[ZPLANE_ALPHA]);
  Blit(&g_zarvoBlitSse2, kLimited, 4, ZBLIT_ALPHA_AS_LUMA | ZBLIT_ALPHA_PLANE, f, asLuma, 0, 0, 0,
       0, 48, 6);
  Blit(&g_zarvoBlitSse2, kLimited, 4, ZBLIT_ALPHA_PLANE, swappedPlanes, lumaFromAlpha, 0, 0, 0, 0,
       48, 6);
  EXPECT_EQ(asLuma.bytes, lumaFromAlpha.bytes);

  // Flat grey in 5-bit channels: neighbours differ by at most one step.
  Frame flat(32, 2, false);
  flat.Fill(120, 128, 128);
  Canvas c555(64, 2);
  Blit(&g_zarvoBlitSse2, kLimited, 8, 0, flat, c555, 0, 0, 0, 0, 32, 2);
  for (uint32_t i = 0; i < 63; ++i)
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_LE(std::abs(int(Channel(c555.Data(), 8, i, ch)) -
                         int(Channel(c555.Data(), 8, i + 1, ch))), 1);
}

}  // namespace
