// Colour intake: the conversions' values, the fill beyond the picture, bottom-up rows, the HDR
// end points, and identical planes whatever the number of pool threads.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zarvo/features.h"

#include "zarvocomp/intake.h"

namespace {

// Checks the picture-to-plane conversions against literal values, against the repetition expected
// inside one result, or against a second run of the same conversion. Slot owns the output of one
// conversion: store holds the bytes and planes holds the raw pointers handed to the converter, so
// a copied Slot would still point into the original's buffers. A test builds packed pixels,
// converts them into a Slot, then reads single samples through At or compares whole stores. The
// thread count and the CPU feature set outlive a test, so the tests that change them put them back
// at the end.
struct Slot {
  ZarvoCompPlaneSize size;
  std::vector<uint8_t> store[ZPLANE_COUNT];
  uint8_t *planes[ZPLANE_COUNT];

  // Sizes count samples, and a plane's width is also its pitch. An 8 x 8 plane takes 9 * 8 = 72
  // bytes, the last 8 of them guard. A plane switched off keeps its store and only its pointer
  // becomes null, so At and GuardIntact still work on it and find 0xEE.
  Slot(uint32_t lw, uint32_t lh, uint32_t cw, uint32_t ch, bool alpha = true, bool hdr = true)
  {
    size = {lw, lh, cw, ch};
    for (int p = 0; p < ZPLANE_COUNT; ++p) {
      bool luma = p == ZPLANE_Y || p == ZPLANE_ALPHA || p == ZPLANE_HDR;
      // One guard row of 0xEE after each plane catches a write past its end.
      store[p].assign(luma ? (lh + 1) * lw : (ch + 1) * cw, 0xEE);
      planes[p] = store[p].data();
    }
    if (!alpha)
      planes[ZPLANE_ALPHA] = nullptr;
    if (!hdr)
      planes[ZPLANE_HDR] = nullptr;
  }
  // Coordinates count in the plane's own samples, so chroma (1, 1) covers luma columns and rows 2
  // and 3. There is no range check: y equal to the plane's height reads the guard row.
  uint8_t At(int p, uint32_t x, uint32_t y) const
  {
    uint32_t pitch = (p == ZPLANE_CR || p == ZPLANE_CB) ? size.chromaWidth : size.lumaWidth;
    return store[p][size_t(y) * pitch + x];
  }
  // Looks at the one row that starts at rows * pitch. A write that runs over the end of an earlier
  // row lands in the next row of the plane, which only the value checks can notice.
  bool GuardIntact(int p) const
  {
    bool luma = p == ZPLANE_Y || p == ZPLANE_ALPHA || p == ZPLANE_HDR;
    uint32_t pitch = luma ? size.lumaWidth : size.chromaWidth;
    uint32_t rows = luma ? size.lumaHeight : size.chromaHeight;
    for (uint32_t x = 0; x < pitch; ++x)
      if (store[p][size_t(rows) * pitch + x] != 0xEE)
        return false;
    return true;
  }
};

// A picture of one colour as B, G, R, A samples of type T.
template <typename T>
std::vector<T> Pixels(uint32_t w, uint32_t h, T b, T g, T r, T a)
{
  std::vector<T> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = a;
  }
  return px;
}

std::vector<uint8_t> Bgra(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
  return Pixels<uint8_t>(w, h, b, g, r, a);
}

// Rows are packed without padding, so a picture 2 pixels wide has a pitch of 2 * 4 samples * 4
// bytes = 32, the value the float tests pass.
std::vector<float> Floats(uint32_t w, uint32_t h, float b, float g, float r, float a)
{
  return Pixels<float>(w, h, b, g, r, a);
}

// One input colour with its expected samples in both ranges. Full-range green, for example, has Y
// = 0.587 * 255 = 149.7, stored as 150, and full-range red would reach Cr = 128 + 127.5, which is
// held at 255.
struct ColourCase {
  uint8_t b, g, r;
  uint8_t studioY, studioCr, studioCb;
  uint8_t fullY, fullCr, fullCb;
};

TEST(ZarvoCompIntake, ThirtyTwoBitConversionValues)
{
  const ColourCase cases[] = {
      {255, 255, 255, 235, 128, 128, 255, 128, 128},
      {0, 0, 0, 16, 128, 128, 0, 128, 128},
      {0, 0, 255, 82, 240, 90, 76, 255, 85},
      {0, 255, 0, 145, 34, 54, 150, 21, 44},
      {255, 0, 0, 41, 110, 240, 29, 107, 255},
  };
  for (const ColourCase &c : cases) {
    // The alpha of 77 differs from every expected colour sample except none by accident of order:
    // it must arrive unscaled in both ranges, since alpha takes no part in the matrix.
    auto px = Bgra(2, 2, c.b, c.g, c.r, 77);
    Slot studio(8, 8, 8, 8, true, false), full(8, 8, 8, 8, true, false);
    ZarvoCompConvertFrame(studio.planes, px.data(), 8, 2, 2, &studio.size);
    ZarvoCompConvertFrameExt(full.planes, px.data(), 8, 2, 2, &full.size, 0);
    SCOPED_TRACE(testing::Message() << "BGR " << int(c.b) << "," << int(c.g) << "," << int(c.r));
    EXPECT_EQ(studio.At(ZPLANE_Y, 1, 1), c.studioY);
    EXPECT_EQ(studio.At(ZPLANE_CR, 0, 0), c.studioCr);
    EXPECT_EQ(studio.At(ZPLANE_CB, 0, 0), c.studioCb);
    EXPECT_EQ(studio.At(ZPLANE_ALPHA, 0, 1), 77);
    EXPECT_EQ(full.At(ZPLANE_Y, 1, 1), c.fullY);
    EXPECT_EQ(full.At(ZPLANE_CR, 0, 0), c.fullCr);
    EXPECT_EQ(full.At(ZPLANE_CB, 0, 0), c.fullCb);
  }
}

TEST(ZarvoCompIntake, FloatConversionMatchesThirtyTwoBitEndPoints)
{
  auto white = Floats(2, 2, 1.0f, 1.0f, 1.0f, 1.0f);
  Slot s(8, 8, 8, 8, true, false);
  ZarvoCompConvertFrameFloat(s.planes, white.data(), 32, 2, 2, &s.size, 0, 0);
  EXPECT_EQ(s.At(ZPLANE_Y, 0, 0), 255);
  EXPECT_EQ(s.At(ZPLANE_CR, 0, 0), 128);
  EXPECT_EQ(s.At(ZPLANE_CB, 0, 0), 128);
  EXPECT_EQ(s.At(ZPLANE_ALPHA, 0, 0), 255);

  // Negative values enter the matrix unclamped: R = -1 lowers Y below that of R = 0.
  auto negative = Floats(2, 2, 1.0f, 1.0f, -1.0f, 0.5f);
  auto zero = Floats(2, 2, 1.0f, 1.0f, 0.0f, 0.5f);
  Slot n(8, 8, 8, 8, true, false), z(8, 8, 8, 8, true, false);
  ZarvoCompConvertFrameFloat(n.planes, negative.data(), 32, 2, 2, &n.size, 0, 0);
  ZarvoCompConvertFrameFloat(z.planes, zero.data(), 32, 2, 2, &z.size, 0, 0);
  // The matrix sum is scaled by 255 and rounded: 0.402 * 255 = 102.5 gives 103, and 0.701 * 255 =
  // 178.8 gives 179. Clamping R to 0 first would make both pictures 179.
  EXPECT_EQ(n.At(ZPLANE_Y, 0, 0), 103);  // q(0.4020004)
  EXPECT_EQ(z.At(ZPLANE_Y, 0, 0), 179);  // q(0.7010002)
  // Half alpha shows the rounding too: 0.5 * 255 = 127.5 goes up to 128.
  EXPECT_EQ(n.At(ZPLANE_ALPHA, 0, 0), 128);

  // The swap switch reads R, G, B, A.
  auto rgb = Floats(2, 2, 0.0f, 0.0f, 1.0f, 1.0f);  // B=0 G=0 R=1 as B,G,R; blue when swapped
  Slot red(8, 8, 8, 8, false, false), blue(8, 8, 8, 8, false, false);
  ZarvoCompConvertFrameFloat(red.planes, rgb.data(), 32, 2, 2, &red.size, 0, 0);
  ZarvoCompConvertFrameFloat(blue.planes, rgb.data(), 32, 2, 2, &blue.size, 0, 1);
  EXPECT_EQ(red.At(ZPLANE_Y, 0, 0), 76);   // q(0.2989998)
  EXPECT_EQ(blue.At(ZPLANE_Y, 0, 0), 29);  // q(0.1139984)
}

TEST(ZarvoCompIntake, OddPictureFillsTailsAndRowsBelow)
{
  // 3 x 3 picture, every pixel different, into generation-1 sized 8 x 8 planes.
  std::vector<uint8_t> px(3 * 3 * 4);
  for (uint32_t i = 0; i < 9; ++i) {
    px[i * 4] = uint8_t(20 * i);
    px[i * 4 + 1] = uint8_t(250 - 20 * i);
    px[i * 4 + 2] = uint8_t(10 + 25 * i);
    // Alpha carries the pixel's index, so each filled sample names the pixel it was copied from:
    // plane position (5, 1) must hold 1 * 3 + 2 = 5.
    px[i * 4 + 3] = uint8_t(i);
  }
  Slot s(8, 8, 8, 8, true, false);
  ZarvoCompConvertFrame(s.planes, px.data(), 12, 3, 3, &s.size);
  for (uint32_t y = 0; y < 8; ++y) {
    uint32_t sy = y < 3 ? y : 2;
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t sx = x < 3 ? x : 2;
      EXPECT_EQ(s.At(ZPLANE_Y, x, y), s.At(ZPLANE_Y, sx, sy)) << x << "," << y;
      EXPECT_EQ(s.At(ZPLANE_ALPHA, x, y), sy * 3 + sx) << x << "," << y;
    }
  }
  // Chroma (1, 1) comes from the block of column 2 and row 2 paired with themselves.
  const uint8_t *p = &px[(2 * 3 + 2) * 4];
  // The factor 4 stands for the four equal pixels of the block. Pixel 8 is B 160, G 90, R 210, so
  // the sums are 640, 360 and 840, and the formula gives 184769055 >> 20 = 176. The constant
  // 0x807FFFF is the offset 128 << 20 plus just under half a unit for rounding.
  int32_t sr = 4 * p[2], sg = 4 * p[1], sb = 4 * p[0];
  EXPECT_EQ(s.At(ZPLANE_CR, 1, 1), (115080 * sr - 96468 * sg - 18612 * sb + 0x807FFFF) >> 20);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(s.At(ZPLANE_CB, x, y), s.At(ZPLANE_CB, x < 2 ? x : 1, y < 2 ? y : 1));
  for (int p2 = 0; p2 < ZPLANE_HDR; ++p2)
    EXPECT_TRUE(s.GuardIntact(p2)) << "plane " << p2;
}

TEST(ZarvoCompIntake, BottomUpEqualsTopDown)
{
  const uint32_t w = 7, h = 5;
  std::mt19937 rng(5);
  std::vector<uint8_t> top(w * h * 4), bottom(w * h * 4);
  for (auto &v : top)
    v = uint8_t(rng());
  for (uint32_t i = 0; i < w * 4; ++i)
    top[i] = (i % 4 == 2) ? 255 : 0;  // the top row is red
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&bottom[(h - 1 - y) * w * 4], &top[y * w * 4], w * 4);
  Slot a(8, 8, 8, 8, true, false), b(8, 8, 8, 8, true, false);
  ZarvoCompConvertFrameExt(a.planes, top.data(), w * 4, w, h, &a.size, 0);
  ZarvoCompConvertFrameExt(b.planes, bottom.data(), w * 4, w, h, &b.size, 1);
  for (int p = 0; p < ZPLANE_HDR; ++p)
    EXPECT_EQ(a.store[p], b.store[p]) << "plane " << p;
  // Equal planes alone would also result if both calls had the picture upside down; red's 76 at
  // the top pins the orientation.
  EXPECT_EQ(a.At(ZPLANE_Y, 0, 0), 76);
}

TEST(ZarvoCompIntake, HdrEndPoints)
{
  for (int32_t nits : {80, 1000, 4000, 10000}) {
    float hdr[5];
    ZarvoHdrMatrix m;
    ZarvoCompHdrConstants(nits, hdr, &m);
    // A float sample of 1.0 means 80 nits, so a peak of 1000 nits is the grey 12.5.
    float grey = float(nits) / 80.0f;
    auto black = Floats(2, 2, 0.0f, 0.0f, 0.0f, 1.0f);
    auto peak = Floats(2, 2, grey, grey, grey, 1.0f);
    auto negative = Floats(2, 2, -3.0f, -1.0f, -2.0f, 1.0f);
    Slot sb(8, 8, 8, 8), sp(8, 8, 8, 8), sn(8, 8, 8, 8);
    ZarvoCompConvertFrameHdr(sb.planes, black.data(), 32, 2, 2, &sb.size, 0, 0, hdr);
    ZarvoCompConvertFrameHdr(sp.planes, peak.data(), 32, 2, 2, &sp.size, 0, 0, hdr);
    ZarvoCompConvertFrameHdr(sn.planes, negative.data(), 32, 2, 2, &sn.size, 0, 0, hdr);
    SCOPED_TRACE(nits);
    EXPECT_EQ(sb.At(ZPLANE_Y, 0, 0), 0);
    EXPECT_EQ(sb.At(ZPLANE_HDR, 0, 0), 0);
    EXPECT_EQ(sp.At(ZPLANE_Y, 1, 1), 255);
    EXPECT_EQ(sp.At(ZPLANE_HDR, 1, 1), 255);
    EXPECT_EQ(sp.At(ZPLANE_ALPHA, 1, 1), 255);
    EXPECT_EQ(sn.store[ZPLANE_Y], sb.store[ZPLANE_Y]) << "negative colour counts as 0";
    EXPECT_EQ(sn.store[ZPLANE_CR], sb.store[ZPLANE_CR]);
    // Grey has no Ct or Cp: the chroma samples are the offsets t2 and t3.
    EXPECT_NEAR(sp.At(ZPLANE_CR, 0, 0), hdr[2] * 255.0f, 1.0f);
    EXPECT_NEAR(sp.At(ZPLANE_CB, 0, 0), hdr[4] * 255.0f, 1.0f);
  }
}

TEST(ZarvoCompIntake, PqTableFollowsItsRule)
{
  const float *t = ZarvoCompPqTable();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[1089], 1.0f);
  EXPECT_FLOAT_EQ(t[1088], 1.0f);  // PQ(1)
  // Entries 1056 and 1088 hold the inputs 0.5 and 1, which is 32 steps for one halving.
  EXPECT_FLOAT_EQ(t[1056], float(ZarvoCompPq(0.5)));
  for (uint32_t i = 2; i < ZCOMP_PQ_TABLE_SIZE; ++i)
    ASSERT_GE(t[i], t[i - 1]) << i;
  // Between two samples the lookup interpolates; on a sample it returns it.
  EXPECT_FLOAT_EQ(ZarvoCompPqLookup(0.5f), t[1056]);
  EXPECT_NEAR(ZarvoCompPqLookup(0.01f), ZarvoCompPq(0.01), 2e-5);
  EXPECT_EQ(ZarvoCompPqLookup(5.820766091346741e-11f), 0.0f);
}

// Every conversion on a random odd-sized picture gives the same planes on 1 and on 8 threads.
// The SSE2 twin of the full-range conversion gives the plain one's planes: random pixels (every
// byte value), the extremes that reach the chroma clamp and the rounding of negative sums, odd
// and even sizes with columns left for the plain loop, with and without an alpha plane, top-down
// and bottom-up.
TEST(ZarvoCompIntake, FullRangeTwinsAgree)
{
  std::mt19937 rng(21);
  const uint32_t probed = ZarvoDetectCpuFeatures(0, 0);
  if (!(probed & ZCPU_SSE2)) GTEST_SKIP() << "no SSE2";
  struct Size {
    uint32_t w, h;
  };
  for (const Size size : {Size{64, 32}, Size{37, 9}, Size{17, 2}, Size{8, 1}, Size{130, 31}})
    for (int variant = 0; variant < 3; variant++)
      for (int bottomUp = 0; bottomUp < 2; bottomUp++) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " variant " << variant << " bottomUp " << bottomUp);
        std::vector<uint8_t> px(size_t(size.w) * size.h * 4);
        // Each row shifts the choice by one more entry: at width 64, row 0 starts with entry 0 and
        // row 1 with entry (64 + 1) % 6 = 5.
        const uint8_t extremes[6][4] = {{0, 0, 255, 9}, {0, 255, 0, 0}, {255, 0, 0, 255},
                                        {255, 255, 0, 1}, {0, 255, 255, 200}, {255, 255, 255, 255}};
        for (size_t i = 0; i < px.size(); i++)
          px[i] = variant == 0 ? uint8_t(rng()) : variant == 1 ? extremes[(i / 4 + i / 4 / size.w) % 6][i % 4]
                                                               : uint8_t((i * 37) >> 3);
        ZarvoCompPlaneSize planeSize{(size.w + 31) & ~31u, (size.h + 31) & ~31u, ((size.w + 31) & ~31u) / 2,
                                     ((size.h + 31) & ~31u) / 2};
        // Both runs start from the same fill, so a byte written by only one of them shows up
        // unless it happens to be 0x5A.
        std::vector<uint8_t> planes[2][ZPLANE_COUNT];
        for (int run = 0; run < 2; run++) {
          for (int p = 0; p < ZPLANE_COUNT; p++)
            planes[run][p].assign(p == ZPLANE_CR || p == ZPLANE_CB ? size_t(planeSize.chromaWidth) * planeSize.chromaHeight
                                                                   : size_t(planeSize.lumaWidth) * planeSize.lumaHeight,
                                  0x5A);
          uint8_t *out[ZPLANE_COUNT];
          for (int p = 0; p < ZPLANE_COUNT; p++) out[p] = planes[run][p].data();
          out[ZPLANE_HDR] = nullptr;
          if (bottomUp) out[ZPLANE_ALPHA] = nullptr;
          // The first run plain, the second with SSE2.
          ZarvoDetectCpuFeatures(run ? probed : 0u, run ? 0u : uint32_t(ZCPU_SSE2));
          ZarvoCompConvertFrameExt(out, px.data(), ptrdiff_t(size.w) * 4, size.w, size.h, &planeSize, bottomUp);
        }
        // Puts the probed feature set back before anything else converts.
        ZarvoDetectCpuFeatures(probed, 0);
        for (int p = 0; p < ZPLANE_COUNT; p++) EXPECT_TRUE(planes[0][p] == planes[1][p]) << "plane " << p;
      }
}

TEST(ZarvoCompIntake, SameOnOneAndEightThreads)
{
  const uint32_t w = 333, h = 201;
  ZarvoCompPlaneSize size{352, 224, 176, 112};
  std::mt19937 rng(11);
  // Variant 0 reads rows 1336 bytes apart, 4 more than a packed row. Its 200 rows need 267200
  // bytes and fit in the 267744 here; 201 such rows would not, hence h - 1.
  std::vector<uint8_t> px(w * h * 4 + 12);
  for (auto &v : px)
    v = uint8_t(rng());
  std::vector<float> fp(w * h * 4);
  // The range goes below 0 and, at 40 * 80 = 3200 nits, past the 1000 nit peak, so both ends of
  // the clamping are exercised.
  std::uniform_real_distribution<float> dist(-0.2f, 40.0f);
  for (auto &v : fp)
    v = dist(rng);
  float hdr[5];
  ZarvoHdrMatrix m;
  ZarvoCompHdrConstants(1000, hdr, &m);
  std::vector<uint8_t> results[2][4];
  int32_t before = ZarvoCompSetThreadCount(1);
  for (int pass = 0; pass < 2; ++pass) {
    ZarvoCompSetThreadCount(pass ? 8 : 1);
    for (int variant = 0; variant < 4; ++variant) {
      Slot s(size.lumaWidth, size.lumaHeight, size.chromaWidth, size.chromaHeight);
      switch (variant) {
      case 0: ZarvoCompConvertFrame(s.planes, px.data(), w * 4 + 4, w, h - 1, &size); break;
      case 1: ZarvoCompConvertFrameExt(s.planes, px.data(), w * 4, w, h, &size, 1); break;
      case 2: ZarvoCompConvertFrameFloat(s.planes, fp.data(), w * 16, w, h, &size, 1, 1); break;
      default: ZarvoCompConvertFrameHdr(s.planes, fp.data(), w * 16, w, h, &size, 0, 1, hdr);
      }
      for (int p = 0; p < ZPLANE_COUNT; ++p) {
        EXPECT_TRUE(s.GuardIntact(p)) << variant << " " << p;
        results[pass][variant].insert(results[pass][variant].end(), s.store[p].begin(),
                                      s.store[p].end());
      }
    }
  }
  ZarvoCompSetThreadCount(before);
  for (int variant = 0; variant < 4; ++variant)
    EXPECT_EQ(results[0][variant], results[1][variant]) << "variant " << variant;
}

}  // namespace
