// YCbCr row kernels (r408, y408, 2vuy, v408, r4fl, y416): code conversion edges, where every
// pixel takes its samples and alpha at every scale, the r4fl factor, the 4:2:2 seam repair, and
// every vector member against its plain twin with a guarded margin.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "prores/kernels/ycc.h"

namespace {

// Exercises the row kernels that turn blocks of YCbCr samples into packed pixel rows, and
// ProResRepairSeams, which mends chroma between groups of 16 pixels. Kernels come from the tables
// that Dsp() builds once; Kernels() and RunKernel() put the plain and vector members through the
// same hand-worked checks. One test uses plain y408 output as the yardstick for the other 8-bit
// formats, so it leans on the tests that pin y408. The last test compares vector with plain output
// byte by byte, margins included.
const uint8_t kGuard = 0xA5;
// Bytes per pixel, indexed by the PRY_ constants, so the order must match theirs. 2vuy has 2
// because two pixels share one 4-byte group.
const int kBpp[PRY_COUNT] = {4, 4, 2, 4, 16, 8};

// Three dispatch tables that differ in the processor flags they are built with. vec is given SSE2
// alone, so those members are checked even where machine holds others in the same slots.
struct Tables {
  ProResDsp plain, vec, machine;  // machine: every member this processor runs (AVX2 ones too)
  Tables()
  {
    ProResDspInit(&plain, 0);
    ProResDspInit(&vec, PRCPU_SSE2);
    ProResDspInit(&machine, ProResDetectCpuDefault());
  }
};
// Built at the first call and then shared; the const reference keeps one test from altering the
// kernels another one uses.
const Tables &Dsp()
{
  static Tables t;
  return t;
}

// Every kernel the tables hold for a member: plain, vector aligned and vector unaligned.
std::vector<ProResRowKernel> Kernels(int f, bool is444, bool alpha, int scale)
{
  const ProResKernelPair &v = Dsp().vec.ycc[f][is444][alpha][scale];
  return {Dsp().plain.ycc[f][is444][alpha][scale].aligned, v.aligned, v.unaligned};
}

// Halvings of the width at a scale, with Vs the same for height: a group is 16 >> Hs pixels wide
// and a block 8 >> Hs.
int Hs(int scale) { return kProResYccScaleShift[scale][0]; }
int Vs(int scale) { return kProResYccScaleShift[scale][1]; }

// Output of one call into a guarded buffer of 16 rows with the given stride.
std::vector<uint8_t> RunKernel(ProResRowKernel k, const int16_t *s, int rows, const uint8_t *alpha, int alphaStride,
                         int stride, int offset = 0)
{
  // Has room for 16 rows whatever rows says, plus 64 bytes, all preset to the guard so that
  // callers can tell written bytes from untouched ones. Strides passed here are multiples of 16,
  // which the aligned members in the list need.
  std::vector<uint8_t> out(size_t(stride) * 16 + 64, kGuard);
  k(out.data() + offset, s, stride, rows, alpha, alphaStride, 1);
  return out;
}

float F32(const uint8_t *p)
{
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Each call gets samples of one value, which separates conversion, clipping and the opaque fill
// from the question of which sample a pixel takes.
TEST(ProResYccKernels, CodeConversionEdgesInEveryMember)
{
  // y408 is s + 128 clipped to 0..255, r408 luma is 16 less but not below 0, and narrow is the
  // y408 value held to 1..254. So s = -111 gives 17, 1 and 17, and s = 127 gives 255, 239 and 254.
  struct Case8 {
    int s, r408, y408, narrow;  // r408 luma, y408 luma and all chroma, 2vuy and v408
  } cases8[] = {{-300, 0, 0, 1},   {-129, 0, 0, 1},     {-128, 0, 0, 1},     {-127, 0, 1, 1},
                {-126, 0, 2, 2},   {-112, 0, 16, 16},   {-111, 1, 17, 17},   {0, 112, 128, 128},
                {111, 223, 239, 239}, {125, 237, 253, 253}, {126, 238, 254, 254}, {127, 239, 255, 254},
                {128, 239, 255, 254}, {300, 239, 255, 254}};
  // Twelve blocks serve 4:4:4: four luma, four Cb and four Cr. 4:2:2 needs the first eight.
  alignas(16) int16_t s[12 * 64];
  for (const Case8 &c : cases8) {
    for (int i = 0; i < 12 * 64; i++) s[i] = int16_t(c.s);
    for (int f : {PRY_R408, PRY_Y408, PRY_2VUY, PRY_V408})
      for (int is444 = 0; is444 < 2; is444++)
        for (int scale = 0; scale < kProResYccScales; scale++) {
          // A null plain entry marks a combination the tables do not offer, so there is nothing to
          // call.
          if (!Dsp().plain.ycc[f][is444][0][scale].aligned) continue;
          for (ProResRowKernel k : Kernels(f, is444, false, scale)) {
            const int rows = 16 >> Vs(scale), W = 16 >> Hs(scale);
            std::vector<uint8_t> o = RunKernel(k, s, rows, nullptr, 0, 64);
            for (int y = 0; y < rows; y++)
              for (int x = 0; x < W; x++) {
                const uint8_t *p = o.data() + y * 64 + x * kBpp[f];
                int luma, cb, cr, a;
                // 2vuy stores Cb, Y', Cr, Y' for a pair, so a pixel's luma is at byte 1 or 3 of
                // its pair's group. It has no alpha; a = 255 just satisfies the shared check
                // below.
                if (f == PRY_2VUY) {
                  const uint8_t *q = o.data() + y * 64 + 4 * (x / 2);  // the pixel's pair
                  cb = q[0], luma = q[1 + 2 * (x & 1)], cr = q[2], a = 255;
                } else if (f == PRY_V408) {
                  cb = p[0], luma = p[1], cr = p[2], a = p[3];
                } else {
                  a = p[0], luma = p[1], cb = p[2], cr = p[3];
                }
                const int wantLuma = f == PRY_R408 ? c.r408 : f == PRY_Y408 ? c.y408 : c.narrow;
                // Relies on r408 and y408 being the first two PRY_ values; r408 shifts luma but
                // shares y408's chroma.
                const int wantChroma = f <= PRY_Y408 ? c.y408 : c.narrow;
                ASSERT_EQ(luma, wantLuma) << f << " s " << c.s << " scale " << scale;
                ASSERT_EQ(cb, wantChroma) << f << " s " << c.s;
                ASSERT_EQ(cr, wantChroma) << f << " s " << c.s;
                ASSERT_EQ(a, f == PRY_V408 ? 235 : 255);  // opaque members
              }
          }
        }
  }
  // 13-bit formats: y416 values and r4fl floats (A, Y', Cb, Cr), opaque.
  const float K = kProResR4flScale;
  // The factor is 1/8160 in single precision. Its bits are pinned because the expected floats
  // below are multiples of K and would move along with a wrong one.
  uint32_t bits;
  std::memcpy(&bits, &K, 4);
  EXPECT_EQ(bits, 0x39008081u);
  EXPECT_EQ(8160 * K, 1.0f);
  // y416 is (s + 4096) x 8 clipped to 0..65528, so s = 3424 gives 60160. For r4fl, s + 4096 is
  // clipped to 0..8160, luma loses another 512 and both are scaled by K: 3424 gives 7520 K for
  // chroma and 7008 K for luma.
  struct Case13 {
    int s;
    uint16_t y416;
    float luma, chroma;
  } cases13[] = {{-5000, 0, -512 * K, 0.0f},          {-4096, 0, -512 * K, 0.0f},
                 {-3584, 4096, 0.0f, 512 * K},        {0, 32768, 3584 * K, 4096 * K},
                 {3424, 60160, 7008 * K, 7520 * K},   {4064, 65280, 7648 * K, 1.0f},
                 {4095, 65528, 7648 * K, 1.0f},       {5000, 65528, 7648 * K, 1.0f}};
  EXPECT_NEAR(-512 * K, -0.0627451f, 1e-7f);
  EXPECT_NEAR(3584 * K, 0.43921572f, 1e-7f);
  EXPECT_NEAR(7008 * K, 0.8588236f, 1e-7f);
  EXPECT_NEAR(7648 * K, 0.93725497f, 1e-7f);
  EXPECT_NEAR(4096 * K, 0.50196081f, 1e-7f);
  for (const Case13 &c : cases13) {
    for (int i = 0; i < 12 * 64; i++) s[i] = int16_t(c.s);
    for (int is444 = 0; is444 < 2; is444++) {
      for (ProResRowKernel k : Kernels(PRY_Y416, is444, false, 0)) {
        // A stride of 128 is exactly 16 pixels of 8 bytes, so i can run over all 256 pixels
        // without a gap. Flat chroma also hides the 4:2:2 averaging, so both samplings share one
        // expected value.
        std::vector<uint8_t> o = RunKernel(k, s, 16, nullptr, 0, 128);
        for (int i = 0; i < 16 * 16; i++) {
          const uint8_t *p = o.data() + i * 8;
          ASSERT_EQ(U16(p), 65535);
          ASSERT_EQ(U16(p + 2), c.y416) << c.s;
          ASSERT_EQ(U16(p + 4), c.y416) << c.s;
          ASSERT_EQ(U16(p + 6), c.y416) << c.s;
        }
      }
      for (ProResRowKernel k : Kernels(PRY_R4FL, is444, false, 0)) {
        std::vector<uint8_t> o = RunKernel(k, s, 16, nullptr, 0, 256);
        for (int i = 0; i < 16 * 16; i++) {
          const uint8_t *p = o.data() + i * 16;
          ASSERT_EQ(F32(p), 1.0f);
          ASSERT_EQ(F32(p + 4), c.luma) << c.s;
          ASSERT_EQ(F32(p + 8), c.chroma) << c.s;
          ASSERT_EQ(F32(p + 12), c.chroma) << c.s;
        }
      }
    }
  }
}

// Luma, Cb and Cr samples numbered so that a y408 byte names the sample it came from: the
// luma blocks hold 0..n-1 in storage order, and each chroma component likewise.
TEST(ProResYccKernels, EveryPixelTakesItsSamplesAndItsAlphaCellAtEveryScale)
{
  // Rows are 20 bytes apart but pixels use 16 of them, so a kernel that took the width for the
  // alpha stride would pick up wrong names.
  alignas(16) uint8_t alpha[16 * 20];
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 20; c++) alpha[r * 20 + c] = uint8_t(r * 16 + c);  // names its position
  for (int is444 = 0; is444 < 2; is444++)
    for (int scale = 0; scale < kProResYccScales; scale++) {
      const int hs = Hs(scale), vs = Vs(scale), w = 8 >> hs, K = 8 >> vs, n = w * K;
      alignas(16) int16_t s[12 * 64];
      // y408 adds 128, so the output byte is i itself. Reduced blocks lie n samples apart, and 4n
      // is at most 256, so no two luma samples share a byte.
      for (int i = 0; i < 4 * n; i++) s[i] = int16_t(i - 128);
      const int chromaBlocks = is444 ? 4 : 2;
      // Chroma follows the four luma blocks with Cb and Cr alternating: block 4 is the first Cb,
      // block 5 the first Cr.
      for (int b = 0; b < chromaBlocks; b++)
        for (int i = 0; i < n; i++)
          for (int c = 0; c < 2; c++) s[(4 + 2 * b + c) * n + i] = int16_t(b * n + i - 128);
      // Includes counts short of a full group: rows past the count must keep the guard, as must
      // the spare columns at the right.
      for (int rows = 1; rows <= 2 * K; rows++) {
        for (int withAlpha = 0; withAlpha < 2; withAlpha++) {
          for (ProResRowKernel k : Kernels(PRY_Y408, is444, withAlpha, scale)) {
            std::vector<uint8_t> o = RunKernel(k, s, rows, withAlpha ? alpha : nullptr, 20, 80);
            for (int y = 0; y < 16; y++)
              for (int x = 0; x < 20; x++) {
                const uint8_t *p = o.data() + y * 80 + 4 * x;
                if (y >= rows || x >= (16 >> hs)) {
                  ASSERT_EQ(p[0] | p[1] | p[2] | p[3], kGuard) << "scale " << scale << " rows " << rows;
                  continue;
                }
                const int h = y / K, r = y % K;
                // Luma blocks run left to right, then down. At full scale x = 9, y = 2 falls in
                // block 1, row 2, column 1: 64 + 16 + 1 = 81. 4:4:4 chroma blocks run down first,
                // so the same pixel takes block 2 and gives 145; in 4:2:2 it takes 16 + 4 = 20.
                const int luma = (2 * h + x / w) * n + r * w + x % w;
                // 4:2:2: the half's chroma row, one sample per pixel pair; 4:4:4: the pixel's quarter.
                const int chroma = is444 ? (h + 2 * (x / w)) * n + r * w + x % w : h * n + r * w + x / 2;
                ASSERT_EQ(p[1], luma) << "scale " << scale << " x " << x << " y " << y;
                ASSERT_EQ(p[2], chroma) << "scale " << scale << " x " << x << " y " << y;
                ASSERT_EQ(p[3], chroma);
                // Alpha is the top-left sample of the pixel's cell of the full-size plane.
                ASSERT_EQ(p[0], withAlpha ? (y << vs) * 16 + (x << hs) : 255) << "scale " << scale;
              }
          }
        }
      }
    }
}

TEST(ProResYccKernels, OtherEightBitFormatsFollowY408)
{
  std::mt19937 rng(4);
  alignas(16) uint8_t alpha[16 * 16];
  for (auto &a : alpha) a = uint8_t(rng());
  // Both extremes are forced into the plane because the v408 check must see 0 and 255 pass
  // through, where a 1..254 limit would change them.
  alpha[0] = 0;
  alpha[1] = 255;
  auto narrow = [](int v) { return v < 1 ? 1 : v > 254 ? 254 : v; };
  for (int is444 = 0; is444 < 2; is444++)
    for (int scale = 0; scale < kProResYccScales; scale++) {
      alignas(16) int16_t s[12 * 64];
      // -200..199 goes past both ends of -128..127, so clipping is exercised too.
      for (auto &v : s) v = int16_t(int(rng() % 400) - 200);
      const int rows = 16 >> Vs(scale), W = 16 >> Hs(scale);
      std::vector<uint8_t> y = RunKernel(Dsp().plain.ycc[PRY_Y408][is444][1][scale].aligned, s, rows, alpha, 16, 64);
      for (int withAlpha = 0; withAlpha < 2; withAlpha++) {
        for (ProResRowKernel k : Kernels(PRY_R408, is444, withAlpha, scale)) {
          // The plane is passed to the opaque members as well; they must ignore it and write 255.
          std::vector<uint8_t> r = RunKernel(k, s, rows, alpha, 16, 64);
          for (int row = 0; row < rows; row++)
            for (int x = 0; x < W; x++) {
              const uint8_t *a = y.data() + row * 64 + 4 * x, *b = r.data() + row * 64 + 4 * x;
              ASSERT_EQ(b[0], withAlpha ? a[0] : 255);
              ASSERT_EQ(b[1], a[1] < 16 ? 0 : a[1] - 16);
              ASSERT_EQ(b[2], a[2]);
              ASSERT_EQ(b[3], a[3]);
            }
        }
        // 2vuy: the pair's left pixel carries Cb, Cr (4:4:4 drops the right pixel's), limited 1..254.
        for (ProResRowKernel k : Kernels(PRY_2VUY, is444, withAlpha, scale)) {
          std::vector<uint8_t> v = RunKernel(k, s, rows, alpha, 16, 64);
          for (int row = 0; row < rows; row++)
            for (int x = 0; x < W; x += 2) {
              const uint8_t *a = y.data() + row * 64 + 4 * x, *b = v.data() + row * 64 + 2 * x;
              ASSERT_EQ(b[0], narrow(a[2]));
              ASSERT_EQ(b[1], narrow(a[1]));
              ASSERT_EQ(b[2], narrow(a[3]));
              ASSERT_EQ(b[3], narrow(a[5])) << "scale " << scale;
            }
          // The first byte after row 0's pixels, which a store wider than the row would overwrite.
          ASSERT_EQ(v[size_t(2 * W)], kGuard);
        }
        // v408 is compared at full scale alone; the loop below counts on 16 x 16 pixels with no
        // gap between rows.
        if (scale != 0) continue;
        for (ProResRowKernel k : Kernels(PRY_V408, is444, withAlpha, scale)) {
          std::vector<uint8_t> v = RunKernel(k, s, rows, alpha, 16, 64);
          for (int i = 0; i < 256; i++) {
            const uint8_t *a = y.data() + 4 * i, *b = v.data() + 4 * i;
            ASSERT_EQ(b[0], narrow(a[2]));
            ASSERT_EQ(b[1], narrow(a[1]));
            ASSERT_EQ(b[2], narrow(a[3]));
            ASSERT_EQ(b[3], withAlpha ? alpha[i] : 235);  // plane bytes unchanged, 0 and 255 too
          }
        }
      }
    }
}

TEST(ProResYccKernels, FourTwoTwoChromaMeansAndSeamRepair)
{
  // y416: converted neighbours 0 and 8 give 4, 65520 and 65528 give 65524, 0 and 65528 give 32764.
  const int16_t pairs[][2] = {{-4096, -4095}, {4094, 4095}, {-4096, 4095}};
  const uint16_t means[] = {4, 65524, 32764};
  alignas(16) int16_t s[8 * 64] = {};
  alignas(16) uint8_t alpha[16 * 64];
  for (int i = 0; i < 16 * 64; i++) alpha[i] = uint8_t(i * 7);
  for (int c = 0; c < 3; c++) {
    // Row 0 of the first Cb and Cr blocks alternates between the two values, so an odd pixel sits
    // between one of each.
    for (int j = 0; j < 8; j++) s[4 * 64 + j] = s[5 * 64 + j] = pairs[c][j & 1];
    for (int withAlpha = 0; withAlpha < 2; withAlpha++)
      for (ProResRowKernel k : Kernels(PRY_Y416, false, withAlpha, 0)) {
        std::vector<uint8_t> o = RunKernel(k, s, 1, alpha, 64, 128);
        // Pixel 15 is left out: its right neighbour belongs to the next group, which is the seam
        // repair's job.
        for (int x = 1; x < 15; x += 2) {
          ASSERT_EQ(U16(o.data() + 8 * x + 4), means[c]);
          ASSERT_EQ(U16(o.data() + 8 * x + 6), means[c]);
        }
        // y416 alpha takes two bytes a pixel and is copied unchanged, so pixel 3 reads from byte 6
        // of the plane.
        ASSERT_EQ(U16(o.data()), withAlpha ? U16(alpha) : 65535);
        ASSERT_EQ(U16(o.data() + 8 * 3), withAlpha ? U16(alpha + 6) : 65535);
      }
  }
  // r4fl: equal chroma stays, alternating gives the mean at pixels 1..13 and the last sample at 15.
  for (int j = 0; j < 8; j++) {
    s[4 * 64 + j] = int16_t(j & 1 ? 1000 : -1000);
    s[5 * 64 + j] = 77;
  }
  const float K = kProResR4flScale, lo = 3096 * K, hi = 5096 * K, mean = (lo + hi) * 0.5f;
  for (int withAlpha = 0; withAlpha < 2; withAlpha++)
    for (ProResRowKernel k : Kernels(PRY_R4FL, false, withAlpha, 0)) {
      std::vector<uint8_t> o = RunKernel(k, s, 1, alpha, 64, 256);
      for (int x = 0; x < 16; x++) {
        // Even pixels take sample x / 2: pixel 6 takes sample 3, an odd one, hence hi. Pixel 15
        // repeats sample 7, also hi.
        const float want = x == 15 ? hi : x & 1 ? mean : x / 2 % 2 ? hi : lo;
        ASSERT_EQ(F32(o.data() + 16 * x + 8), want) << x;
        ASSERT_EQ(F32(o.data() + 16 * x + 12), 4173 * K);
        ASSERT_EQ(0, std::memcmp(o.data() + 16 * x, withAlpha ? alpha + 4 * x : (const uint8_t *)&"\0\0\x80\x3f"[0], 4));
      }
    }

  // The repair: pixel 16g + 15 of every group with a right neighbour takes the mean of pixels
  // 16g + 14 and 16g + 16; y416 copies pixel 14 into the last group's 15 when width is a multiple of 16.
  for (int width = 1; width <= 40; width++) {
    for (uint32_t f : {PRF_Y416, PRF_R4FL}) {
      const int bpp = f == PRF_Y416 ? 8 : 16, stride = 48 * bpp;
      std::vector<uint8_t> row(size_t(stride) * 2 + 32);
      std::mt19937 rng(width);
      for (size_t i = 0; i < row.size(); i++) row[i] = uint8_t(rng());
      // Random bytes could form NaNs, which are no basis for comparing bits after arithmetic, so
      // r4fl gets real values in 0..1.
      if (f == PRF_R4FL)
        for (size_t i = 0; i + 4 <= row.size(); i += 4) {
          const float v = float(rng() % 8161) * K;
          std::memcpy(&row[i], &v, 4);
        }
      // Starting from a copy means the final comparison also fails if the repair touches another
      // pixel, the gap after a row or the tail.
      std::vector<uint8_t> want = row;
      const int padded = (width + 15) / 16 * 16;
      for (int r = 0; r < 2; r++)
        for (int x = 15; x < padded; x += 16) {
          uint8_t *p = want.data() + size_t(r) * stride + size_t(x) * bpp;
          for (int c = 0; c < 2; c++) {
            if (f == PRF_Y416) {
              const int off = 4 + 2 * c;
              uint16_t v;
              // Halves round up: 1 and 2 give 2. Width 32 averages at pixel 15 and copies at 31;
              // width 40 averages at both and leaves 47, in the padding, alone.
              if (x + 1 < width) v = uint16_t((U16(p - 8 + off) + U16(p + 8 + off) + 1) >> 1);
              else if (x + 1 == width) v = U16(p - 8 + off);
              else continue;
              p[off] = uint8_t(v);
              p[off + 1] = uint8_t(v >> 8);
            } else if (x + 1 < width) {
              // r4fl has no copy at the row's end: at width 16 its pixel 15 stays as it was.
              const int off = 8 + 4 * c;
              const float sum = F32(p - 16 + off) + F32(p + 16 + off), v = sum * 0.5f;
              std::memcpy(p + off, &v, 4);
            }
          }
        }
      ProResRepairSeams(f, row.data(), stride, width, 2);
      ASSERT_EQ(row, want) << "width " << width;
    }
  }
  // Literal: y416 width 32, pixel 15 between 0 and 8 is 4; pixel 31 copies pixel 30.
  std::vector<uint8_t> row(32 * 8, 0);
  row[16 * 8 + 4] = 8;
  row[30 * 8 + 4] = 0x34;
  row[30 * 8 + 5] = 0x12;
  ProResRepairSeams(PRF_Y416, row.data(), 256, 32, 1);
  EXPECT_EQ(U16(&row[15 * 8 + 4]), 4);
  EXPECT_EQ(U16(&row[31 * 8 + 4]), 0x1234);
}

TEST(ProResYccKernels, VectorMembersEqualPlainAtEveryScaleRowCountAndMargin)
{
  std::mt19937 rng(11);
  // Counts comparisons so that tables full of null entries cannot let the test pass without a
  // kernel being called.
  int checked = 0;
  for (int f = 0; f < PRY_COUNT; f++)
    for (int is444 = 0; is444 < 2; is444++)
      for (int withAlpha = 0; withAlpha < 2; withAlpha++)
        for (int scale = 0; scale < kProResYccScales; scale++) {
          const ProResRowKernel plain = Dsp().plain.ycc[f][is444][withAlpha][scale].aligned;
          if (!plain) continue;
          for (const ProResDsp *dsp : {&Dsp().vec, &Dsp().machine}) {
            const ProResKernelPair v = dsp->ycc[f][is444][withAlpha][scale];
            // When the machine table holds the same aligned member, the SSE2 pass has already
            // covered this slot.
            if (dsp == &Dsp().machine && v.aligned == Dsp().vec.ycc[f][is444][withAlpha][scale].aligned) continue;
            const int K = 8 >> Vs(scale), rowBytes = (16 >> Hs(scale)) * kBpp[f];
            const int precision = f == PRY_R4FL || f == PRY_Y416 ? 13 : 8;
            // Starts at 0, where the whole buffer must still be guard bytes afterwards.
            for (int rows = 0; rows <= 2 * K; rows++) {
              alignas(16) int16_t s[12 * 64];
              const int range = 1 << precision;
              // About one sample in eight is any 16-bit value, to force saturation; the others
              // span -4096..4095 at precision 13 or -128..127 at 8.
              for (auto &x : s) x = int16_t(rng() % 8 == 0 ? int(rng() % 65536) : int(rng() % range) - range / 2);
              // 80 bytes a row hold the widest case, r4fl, whose alpha takes 4 bytes for each of
              // 16 pixels.
              alignas(16) uint8_t alpha[16 * 80];
              for (auto &a : alpha) a = uint8_t(rng());
              for (int offset : {0, 4, 3}) {
                // Aligned members only ever see a 16-byte aligned base and stride.
                const int stride = rowBytes + 48 + (offset == 3 ? 5 : 0);
                for (int slot = 0; slot < 2; slot++) {
                  const ProResRowKernel k = slot ? v.unaligned : v.aligned;
                  // Offsets 4 and 3 misalign the output, so the aligned member skips them.
                  if (slot == 0 && offset != 0) continue;
                  const size_t size = size_t(stride) * 16 + 64;
                  std::vector<uint8_t> a(size + 16, kGuard), b(size + 16, kGuard);
                  uint8_t *pa = a.data() + (16 - uintptr_t(a.data()) % 16) % 16 + offset;
                  uint8_t *pb = b.data() + (16 - uintptr_t(b.data()) % 16) % 16 + offset;
                  plain(pa, s, stride, rows, alpha, 80, 1);
                  k(pb, s, stride, rows, alpha, 80, 1);
                  for (size_t i = 0; i < size; i++) {
                    ASSERT_EQ(pa[i], pb[i]) << "format " << f << " 444 " << is444 << " alpha " << withAlpha << " scale "
                                            << scale << " rows " << rows << " slot " << slot << " byte " << i;
                    // A byte counts as output when its row is below rows and its column lies
                    // within rowBytes; the rest, the gap between rows included, must still hold
                    // the guard.
                    const bool inside = i / stride < size_t(rows) && i % stride < size_t(rowBytes);
                    if (!inside) {
                      ASSERT_EQ(pa[i], kGuard) << "format " << f << " byte " << i;
                    }
                  }
                  checked++;
                }
              }
            }
          }
        }
  EXPECT_GT(checked, 0);
}
