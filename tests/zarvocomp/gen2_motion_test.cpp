// Generation-2 motion search: vectors written by the encoder read back through the decoder's
// reader at every block position, half-pel planes equal on any thread count, and true motion
// found on a pan of a photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
#include "support/testsupport.h"
#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc_motion.h"
#include "zarvocomp/intake.h"

namespace {

uint32_t RunOnPool(void (*fn)(void *, uint32_t), void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}

int VectorCodeBits(int32_t d)
{
  int k = 0;
  for (uint32_t m = uint32_t(d < 0 ? -d : d); m; m >>= 1) k++;
  return k == 0 ? 1 : k < 16 ? 2 * k + 1 : 2 * k;  // the 16-bit code drops its one bit
}

// Three block rows of three columns cover all four positions; every round writes each block's
// vectors in coding order and reads them back with the decoder's contexts.
TEST(Gen2Motion, VectorsRoundTripThroughTheDecoderAtEveryPosition)
{
  constexpr int kCols = 3, kRows = 3;
  std::mt19937 rng{7};
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    ZarvoCompGen2Block blocks[kRows * kCols] = {};
    int32_t written[kRows * kCols][4][2];
    for (int i = 0; i < kRows * kCols; i++) {
      blocks[i].column = i % kCols;
      blocks[i].noAbove = i < kCols;
      blocks[i].above = i < kCols ? nullptr : &blocks[i - kCols];
      // Magnitudes by bit length up to 15, both signs; every third block a one-vector block.
      const bool one = (i + round) % 3 == 0;
      for (int j = 0; j < 4; j++)
        for (int c = 0; c < 2; c++) {
          const int bitsLong = int(rng() % 16);
          int32_t m = bitsLong ? int32_t((1u << (bitsLong - 1)) + rng() % (1u << (bitsLong - 1))) : 0;
          if (round == 0) m = 32767;  // largest differences: opposite extremes side by side
          const int32_t v = (rng() & 1) || round == 0 ? ((i + j + c) & 1 ? m : -m) : m;
          written[i][j][c] = one && j ? written[i][0][c] : v;
        }
    }
    std::vector<uint32_t> words(4096);
    ZarvoBitWriter w;
    ZarvoBitWriterInit(&w, words.data(), uint32_t(words.size()));
    uint64_t expectBits = 0;
    for (int i = 0; i < kRows * kCols; i++) {
      int32_t diff[2][4];
      const uint64_t before = ZarvoBitWriterBits(&w);
      ASSERT_TRUE(ZarvoCompGen2WriteVectors(&w, written[i], &blocks[i], diff));
      const bool one = memcmp(written[i][0], written[i][1], 8) == 0 &&
                       memcmp(written[i][0], written[i][2], 8) == 0 &&
                       memcmp(written[i][0], written[i][3], 8) == 0;
      int bits = 1;
      for (int c = 0; c < 2; c++)
        for (int j = 0; j < (one ? 1 : 4); j++) bits += VectorCodeBits(diff[c][j]);
      EXPECT_EQ(ZarvoBitWriterBits(&w) - before, uint64_t(bits)) << "block " << i;
      expectBits += uint64_t(bits);
      memcpy(blocks[i].vectors, written[i], sizeof written[i]);
    }
    ZarvoBitWriterFlush(&w);

    uint8_t quant[2 * kCols][2];
    int32_t vectors[2 * kCols][8];
    const ZarvoGen2SyntaxRows rows{quant, vectors};
    ZarvoGen2SyntaxState st;
    ZarvoGen2SyntaxInit(&st, rows, kCols, ZG2F_ADAPTIVE, false, false, false);
    ZarvoGen2Bits b;
    ZarvoGen2BitsInit(&b, reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4, 0);
    for (int r = 0; r < kRows; r++) {
      ZarvoGen2SyntaxRowStart(&st, r == 0);
      for (int c = 0; c < kCols; c++) {
        const int i = r * kCols + c;
        ZarvoGen2VectorNeighbours nx, ny;
        ZarvoGen2SyntaxVectorNeighbours(&st, c, &nx, &ny);
        int32_t x[4], y[4];
        ZarvoGen2ReadVectors(&b, false, ZarvoCompGen2BlockPosition(&blocks[i]), nx, ny, x, y);
        for (int j = 0; j < 4; j++) {
          EXPECT_EQ(x[j], written[i][j][0]) << "block " << i << " quarter " << j;
          EXPECT_EQ(y[j], written[i][j][1]) << "block " << i << " quarter " << j;
          st.vecCur[c][j] = x[j];
          st.vecCur[c][4 + j] = y[j];
        }
        ZarvoGen2SyntaxBlockDone(&st, c, r == 0);
      }
      ZarvoGen2SyntaxRowEnd(&st);
    }
    EXPECT_EQ(ZarvoGen2BitsConsumed(&b), expectBits);
  }
}

// Planes of a test picture at the state's pitches, padded by repeating the last row and column.
struct Planes {
  std::vector<uint8_t> p[ZPLANE_COUNT];
  const uint8_t *ptr[ZPLANE_COUNT] = {};
};

// Luma and chroma of a photograph sampled at (x + dx, y + dy), half pixels averaged.
Planes Sample(const ZarvoCompGen2State *s, const uint8_t *rgb, int pw, int ph, int dx2, int dy2)
{
  const int w = int(s->width), h = int(s->height);
  std::vector<int> full[3];
  for (auto &f : full) f.assign(size_t(w) * h, 0);
  auto at = [&](int x, int y, int ch) {
    x = std::max(0, std::min(x, pw - 1));
    y = std::max(0, std::min(y, ph - 1));
    return int(rgb[(size_t(y) * pw + x) * 3 + ch]);
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int rgbv[3];
      for (int ch = 0; ch < 3; ch++) {
        // Twice the position in whole pixels plus the half: average the two (or four) pixels.
        const int x0 = (2 * x + dx2) >> 1, y0 = (2 * y + dy2) >> 1;
        const int x1 = x0 + ((2 * x + dx2) & 1), y1 = y0 + ((2 * y + dy2) & 1);
        rgbv[ch] = (at(x0, y0, ch) + at(x1, y0, ch) + at(x0, y1, ch) + at(x1, y1, ch) + 2) >> 2;
      }
      full[0][size_t(y) * w + x] = (66 * rgbv[0] + 129 * rgbv[1] + 25 * rgbv[2] + 128) / 256 + 16;
      full[1][size_t(y) * w + x] = (112 * rgbv[0] - 94 * rgbv[1] - 18 * rgbv[2] + 128) / 256 + 128;
      full[2][size_t(y) * w + x] = (-38 * rgbv[0] - 74 * rgbv[1] + 112 * rgbv[2] + 128) / 256 + 128;
    }
  Planes out;
  out.p[ZPLANE_Y].resize(size_t(s->pitch) * s->lumaHeight);
  for (uint32_t y = 0; y < s->lumaHeight; y++)
    for (uint32_t x = 0; x < s->pitch; x++)
      out.p[ZPLANE_Y][y * s->pitch + x] =
          uint8_t(full[0][size_t(std::min(int(y), h - 1)) * w + std::min(int(x), w - 1)]);
  for (int c = 1; c < 3; c++) {
    out.p[c].resize(size_t(s->chromaPitch) * s->chromaHeight);
    for (uint32_t y = 0; y < s->chromaHeight; y++)
      for (uint32_t x = 0; x < s->chromaPitch; x++) {
        int sum = 0;
        for (int k = 0; k < 4; k++) {
          const int fx = std::min(int(2 * x) + (k & 1), w - 1), fy = std::min(int(2 * y) + (k >> 1), h - 1);
          sum += full[c][size_t(fy) * w + fx];
        }
        out.p[c][y * s->chromaPitch + x] = uint8_t((sum + 2) / 4);
      }
  }
  for (int p = 0; p < ZPLANE_COUNT; p++) out.ptr[p] = out.p[p].empty() ? nullptr : out.p[p].data();
  return out;
}

// Searches every block in coding order (each block stores what it found, as a motion block does)
// and counts the interior quarters whose vector is (vx, vy).
int CountTrueQuarters(ZarvoCompGen2State *s, int32_t vx, int32_t vy, int *interior)
{
  int hits = 0;
  *interior = 0;
  for (int32_t i = 0; i < s->blocks; i++) {
    ZarvoCompGen2Block *b = &s->blockList[i];
    int32_t v[4][2];
    EXPECT_EQ(ZarvoCompGen2MotionSearch(v, b, s, 0.5), 1) << "block " << i;
    memcpy(b->vectors, v, sizeof v);
    const bool inside = b->column > 0 && b->x + 64 <= s->width && b->y >= 32 && b->y + 64 <= s->height;
    if (!inside) continue;
    for (int j = 0; j < 4; j++) {
      (*interior)++;
      hits += v[j][0] == vx && v[j][1] == vy;
    }
  }
  return hits;
}

TEST(Gen2Motion, PanOfAPhotographFindsTheTrueVector)
{
  VELK_REQUIRE_MEDIA(path, "jpeg/flower2.jpg");
  int pw = 0, ph = 0, comp = 0;
  uint8_t *photo = stbi_load(path.c_str(), &pw, &ph, &comp, 3);
  ASSERT_NE(photo, nullptr);
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{uint32_t(pw), uint32_t(ph), 0};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  const Planes ref = Sample(s, photo, pw, ph, 0, 0);
  // The picture moves by (-3.5, +2): each source pixel shows the reference at (+3.5, -2).
  const struct {
    int dx2, dy2;
  } pans[] = {{7, -4}, {-3, 5}, {0, 0}};
  for (const auto &pan : pans) {
    SCOPED_TRACE(testing::Message() << "pan " << pan.dx2 << "," << pan.dy2 << " half-pels");
    const Planes src = Sample(s, photo, pw, ph, pan.dx2, pan.dy2);
    ZarvoCompGen2PrepareFrame(s, src.ptr, ref.ptr, 0);
    ZarvoCompGen2BuildBlockList(s);
    ZarvoCompGen2BuildHalfPel(s, RunOnPool);
    int interior = 0;
    const int hits = CountTrueQuarters(s, pan.dx2, pan.dy2, &interior);
    ASSERT_GT(interior, 100);
    EXPECT_GE(hits * 100, interior * 95) << hits << " of " << interior;
  }
  // A quarter below the picture costs only its bits: the search ends on the exact prediction,
  // odd components included, charged 2 bits. Vectors of such an area point at least 16 rows up.
  ZarvoCompGen2Search sr{};
  sr.state = s;
  sr.w = 2.0;
  sr.weight = 1.0;
  const int32_t pred[2] = {5, -41};
  int32_t v[2] = {};
  double cost = 0;
  ASSERT_GE(s->lumaHeight, s->height16 + 16);
  EXPECT_EQ(ZarvoCompGen2SearchVector(&sr, ZG2S_BELOW, v, 64, int32_t(s->height16), pred, nullptr,
                                      0, nullptr, 0, &cost),
            2);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], -41);
  EXPECT_EQ(cost, 4.0);
  ZarvoCompGen2FreeState(s);
  stbi_image_free(photo);
}

// The planes built by all pool threads equal a single thread's and the decoder's compensation at
// every position an odd vector may read.
TEST(Gen2Motion, HalfPelPlanesMatchTheDecodersCompensation)
{
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{200, 90, 0x100004u};  // alpha and HDR
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  std::mt19937 rng{3};
  Planes ref;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
    ref.p[p].resize(chroma ? size_t(s->chromaPitch) * s->chromaHeight : size_t(s->pitch) * s->lumaHeight);
    for (auto &v : ref.p[p]) v = uint8_t(rng());
    ref.ptr[p] = ref.p[p].data();
  }
  ZarvoCompGen2PrepareFrame(s, ref.ptr, ref.ptr, 0);
  const int32_t pitch = int32_t(s->pitch), height = int32_t(s->lumaHeight);
  std::vector<uint8_t> single[3][3];
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    ZarvoCompSetThreadCount(threads);
    for (int k = 0; k < 3; k++)
      if (s->halfPel[k][0]) memset(s->halfPel[k][0], 0, size_t(pitch) * height);
    ZarvoCompGen2BuildHalfPel(s, RunOnPool);
    for (int k = 0; k < 3; k++) {
      if (!s->halfPel[k][0]) continue;
      const uint8_t *plane = s->reference[k == 0 ? ZPLANE_Y : k == 1 ? ZPLANE_ALPHA : ZPLANE_HDR];
      for (int h = 0; h < 3; h++) {
        std::vector<uint8_t> copy(s->halfPel[k][h], s->halfPel[k][h] + size_t(pitch) * height);
        if (threads == 1) single[k][h] = copy;
        else EXPECT_EQ(copy, single[k][h]) << "set " << k << " plane " << h;
      }
      // Odd components keep 2 pixels from the left and top, 3 from the right and bottom.
      for (int32_t y = 2; y + 16 <= height - 3; y += 7)
        for (int32_t x = 2; x + 16 <= pitch - 3; x += 5) {
          alignas(16) uint8_t expect[16 * 16];
          for (int h = 0; h < 3; h++) {
            const int ox = h != 1, oy = h != 0;
            ZarvoGen2MotionHpel(expect, plane, 2 * x + ox, 2 * y + oy, 16, pitch);
            for (int r = 0; r < 16; r++)
              ASSERT_EQ(memcmp(expect + 16 * r, s->halfPel[k][h] + (y + r) * pitch + x, 16), 0)
                  << "set " << k << " plane " << h << " at " << x << "," << y + r;
          }
        }
    }
  }
  ZarvoCompGen2FreeState(s);
}

// The reference's 8x8 sums, built with the half-pel planes on 1 and 8 threads and by arbitrary
// row ranges, equal the sums of the samples at every position an 8x8 area of a candidate covers.
TEST(Gen2Motion, AreaSumsEqualTheSamplesSumsAtEveryPosition)
{
  ZarvoGen2SelectMcKernels();
  const struct {
    uint32_t w, h;
    int fill;  // -1 random, -2 a ramp, else that value everywhere
  } cases[] = {{200, 90, -1}, {32, 32, 255}, {96, 70, -2}, {64, 40, 0}, {33, 64, 255}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " fill " << c.fill);
    ZarvoCompGen2Setup setup{c.w, c.h, 0};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    ASSERT_NE(s, nullptr);
    const int32_t pitch = int32_t(s->pitch), height = int32_t(s->lumaHeight);
    std::mt19937 rng{uint32_t(c.w * 7 + c.h)};
    Planes ref;
    for (int p = 0; p < 3; p++) {
      ref.p[p].resize(p ? size_t(s->chromaPitch) * s->chromaHeight : size_t(pitch) * height);
      for (size_t i = 0; i < ref.p[p].size(); i++)
        ref.p[p][i] = uint8_t(c.fill == -1 ? rng() : c.fill == -2 ? (i % pitch) * 3 + i / pitch : c.fill);
      ref.ptr[p] = ref.p[p].data();
    }
    ZarvoCompGen2PrepareFrame(s, ref.ptr, ref.ptr, 0);
    const uint8_t *y = ref.ptr[ZPLANE_Y];
    const size_t row = size_t(pitch) / 8, plane = row * size_t(height);
    auto check = [&](const uint16_t *sums, int32_t y0, int32_t y1) {
      for (int32_t py = y0; py < y1; py++)
        for (int32_t px = 0; px + 8 <= pitch; px++) {
          int sum = 0;
          for (int r = 0; r < 8; r++)
            for (int k = 0; k < 8; k++) sum += y[size_t(py + r) * pitch + px + k];
          ASSERT_EQ(sums[size_t(px & 7) * plane + size_t(py) * row + size_t(px >> 3)], sum) << px << "," << py;
        }
    };
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      ZarvoCompSetThreadCount(threads);
      memset(s->areaSums, 0xA5, plane * 8 * sizeof(uint16_t));
      ZarvoCompGen2BuildHalfPel(s, RunOnPool);
      check(s->areaSums, 0, height - 7);
    }
    // Row ranges that start and end anywhere.
    std::vector<uint16_t> own(plane * 8, 0xA5A5);
    const int32_t ranges[][2] = {{0, 1}, {3, 4}, {5, 17}, {height - 9, height - 7}, {1, height - 7}};
    for (const auto &r : ranges) {
      ZarvoCompGen2AreaSums(own.data(), plane, y, pitch, r[0], r[1]);
      check(own.data(), r[0], r[1]);
    }
    ZarvoCompGen2FreeState(s);
  }
}

// An RGB picture of waves of several sizes and directions with fine grain.
std::vector<uint8_t> Waves(int pw, int ph)
{
  std::vector<uint8_t> picture(size_t(pw) * ph * 3);
  std::mt19937 grain{5};
  for (int y = 0; y < ph; y++)
    for (int x = 0; x < pw; x++)
      for (int ch = 0; ch < 3; ch++) {
        const double v = 128 + 50 * std::sin(x / (7.0 + ch) + y / 13.0) + 35 * std::sin(x * y / 900.0) +
                         25 * std::cos(y / 5.0 - x / 17.0) + int(grain() % 9) - 4;
        picture[(size_t(y) * pw + x) * 3 + ch] = uint8_t(std::max(0.0, std::min(255.0, v)));
      }
  return picture;
}

// The whole-pel stage's floor from the 8x8 sums only skips candidates that lose anyway: the
// searches find the same vectors with it and without it, on a pan, a pan with a change of
// brightness (far candidates differ in their sums) and noise against a textured picture (waves of
// several sizes and directions with fine grain), at three rates.
TEST(Gen2Motion, SadFloorLeavesEverySearchAsItWas)
{
  const int pw = 360, ph = 240;
  const std::vector<uint8_t> picture = Waves(pw, ph);
  const uint8_t *photo = picture.data();
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{320, 200, 0};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  const Planes ref = Sample(s, photo, pw, ph, 0, 0);
  std::mt19937 rng{11};
  for (int kind = 0; kind < 3; kind++) {
    Planes src = Sample(s, photo, pw, ph, 9, -6);
    for (uint8_t &v : src.p[ZPLANE_Y])
      v = kind == 1 ? uint8_t(std::min(255, v + 24)) : kind == 2 ? uint8_t(rng()) : v;
    ZarvoCompGen2PrepareFrame(s, src.ptr, ref.ptr, 0);
    ZarvoCompGen2BuildBlockList(s);
    ZarvoCompGen2BuildHalfPel(s, RunOnPool);
    uint16_t *const sums = s->areaSums;
    for (double lambda : {0.05, 0.5, 8.0}) {
      SCOPED_TRACE(testing::Message() << "source " << kind << " lambda " << lambda);
      for (int32_t i = 0; i < s->blocks; i++) {
        ZarvoCompGen2Block *b = &s->blockList[i];
        int32_t with[4][2], without[4][2];
        s->areaSums = sums;
        ASSERT_EQ(ZarvoCompGen2MotionSearch(with, b, s, lambda), 1);
        s->areaSums = nullptr;
        ASSERT_EQ(ZarvoCompGen2MotionSearch(without, b, s, lambda), 1);
        ASSERT_EQ(memcmp(with, without, sizeof with), 0) << "block " << i;
        memcpy(b->vectors, with, sizeof with);
      }
    }
    s->areaSums = sums;
  }
  ZarvoCompGen2FreeState(s);
}

// Single searches of every size class at both weights, with the floor (whose whole-pel candidates
// go in batches, bounds first) and without it (one candidate at a time, no floor): the same
// vector, bits and cost at predictions near the area, odd, far enough that the vector code ends
// inside the admissible range (in x, in y, in both), beyond the code everywhere (no candidate) and
// too large for the batches' arithmetic (so they step aside).
TEST(Gen2Motion, WholePelBatchesLeaveEverySearchAsItWas)
{
  const int pw = 360, ph = 240;
  const std::vector<uint8_t> picture = Waves(pw, ph);
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{320, 200, 0};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  const Planes ref = Sample(s, picture.data(), pw, ph, 0, 0);
  const int32_t preds[][2] = {{0, 0},         {18, -12},     {-7, 3},        {32700, 0},
                              {0, -32600},    {-32650, 32640}, {70000, 0},   {(1 << 28) + 6, -4}};
  const int32_t candidates[4][2] = {{4, -2}, {-6, 8}, {0, 0}, {19, 11}};
  const int32_t neighbours[2][2] = {{-3, 5}, {8, 8}};
  std::mt19937 rng{17};
  int found = 0, none = 0;
  for (int kind = 0; kind < 2; kind++) {
    Planes src = Sample(s, picture.data(), pw, ph, 9, -6);
    if (kind == 1)
      for (uint8_t &v : src.p[ZPLANE_Y]) v = uint8_t(rng());
    ZarvoCompGen2PrepareFrame(s, src.ptr, ref.ptr, 0);
    ZarvoCompGen2BuildHalfPel(s, RunOnPool);
    uint16_t *const sums = s->areaSums;
    for (double lambda : {0.05, 8.0})
      for (double weight : {1.0, kZarvoCompGen2Transparent})
        for (const auto &pred : preds)
          for (int32_t y = 0; y < int32_t(s->height16); y += 16)
            for (int32_t x = 0; x + 16 <= int32_t(s->pitch); x += 16) {
              const bool block = (x | y) % 32 == 0 && x + 32 <= int32_t(s->pitch);
              const int wide = block ? (y + 16 >= int32_t(s->height16) ? int(ZG2S_BLOCK_TOP) : int(ZG2S_BLOCK)) : -1;
              for (int cls : {int(ZG2S_QUARTER), wide}) {
                if (cls < 0) continue;
                SCOPED_TRACE(testing::Message() << "source " << kind << " lambda " << lambda << " weight " << weight
                                                << " pred " << pred[0] << "," << pred[1] << " class " << cls
                                                << " at " << x << "," << y);
                int32_t v[2][2] = {{-1, -1}, {-1, -1}};
                double cost[2] = {0, 0};
                int bits[2];
                for (int with = 0; with < 2; with++) {
                  ZarvoCompGen2Search sr{};
                  sr.state = s;
                  sr.w = 1.0 / lambda;
                  sr.weight = weight;
                  s->areaSums = with ? sums : nullptr;
                  const bool four = cls != ZG2S_QUARTER;
                  bits[with] = ZarvoCompGen2SearchVector(&sr, cls, v[with], x, y, pred, four ? candidates : nullptr,
                                                         four ? 4 : 0, neighbours, 2, &cost[with]);
                }
                s->areaSums = sums;
                ASSERT_EQ(bits[1], bits[0]);
                ASSERT_EQ(v[1][0], v[0][0]);
                ASSERT_EQ(v[1][1], v[0][1]);
                ASSERT_EQ(cost[1], cost[0]);
                (bits[0] < 0 ? none : found)++;
              }
            }
  }
  // Both outcomes occur: searches that find a vector and searches beyond the code everywhere.
  EXPECT_GT(found, 1000);
  EXPECT_GT(none, 100);
  ZarvoCompGen2FreeState(s);
}

}  // namespace
