// The whole-plane generation-2 in-loop filter on hand-built planes: smoothing of flat intra blocks,
// grid lines between intra blocks by category, between motion-compensated blocks by vectors, the
// frame word's switches and pictures that end inside a block row.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_loopfilter.h"
#include "zarvo/gen2/gen2_syntax.h"

namespace {

struct TestPlane {
  int w, h, pitch;
  std::vector<uint8_t> store;
  uint8_t *px;
  std::vector<uint16_t> info;  // per 8x8 block over whole block rows
  std::vector<int32_t> vectors;
  std::vector<uint8_t> hFlags, vFlags;
  TestPlane(int width, int height)
      : w(width),
        h(height),
        pitch(width + 32),
        store(size_t(pitch * (height + 48)) + 16),
        info(size_t(width / 8 * ((height + 31) / 32) * 4)),
        vectors(size_t(width / 32 * ((height + 31) / 32) * 8)),
        hFlags(size_t(height / 8)),
        vFlags(size_t(width / 8))
  {
    px = store.data() + (16 - reinterpret_cast<uintptr_t>(store.data()) % 16) % 16;
  }
  uint8_t &at(int x, int y)
  {
    return px[y * pitch + x];
  }
  uint16_t &word(int r, int c)
  {
    return info[size_t(r * (w / 8) + c)];
  }
  int32_t *vec(int br, int bc)
  {
    return &vectors[size_t((br * (w / 32) + bc) * 8)];
  }
  void Filter(uint32_t frameWord)
  {
    ZarvoGen2LoopFilterFrame f{frameWord,
                               w,
                               h,
                               hFlags.data(),
                               vFlags.data(),
                               reinterpret_cast<const int32_t(*)[8]>(vectors.data())};
    ZarvoGen2LoopFilterPlane(f, ZG2_FILTER_LUMA, px, pitch, info.data());
  }
  // Fills the 32x32 block (br, bc) with words of one kind.
  void Block(int br, int bc, uint16_t w16)
  {
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) word(4 * br + r, 4 * bc + c) = w16;
  }
  void Fill(int x0, int y0, int x1, int y1, uint8_t v)
  {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) at(x, y) = v;
  }
};

uint16_t IntraWord(int category, int dc)
{
  return uint16_t(0x8000 | category << 13 | (dc & 0x1FFF));
}

class Gen2LoopFilter : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ZarvoGen2SelectMcKernels();
  }
};

TEST_F(Gen2LoopFilter, LevelZeroLeavesFlatBlocksAtTheirOwnDc)
{
  TestPlane p(64, 64);
  std::vector<int> dcs;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) p.word(r, c) = IntraWord(3, 37 * (r * 8 + c) % 2048);
  p.Fill(0, 0, 64, 64, 9);
  p.Filter(ZG2F_ADAPTIVE | 0);
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          ASSERT_EQ(p.at(8 * c + x, 8 * r + y), ((37 * (r * 8 + c) % 2048) + 4) >> 3)
              << r << "," << c;
}

TEST_F(Gen2LoopFilter, MotionCompensatedNeighboursByTheirVectors)
{
  for (int far : {0, 1}) {
    TestPlane p(64, 32);
    p.Fill(0, 0, 32, 32, 100);
    p.Fill(32, 0, 64, 32, 140);
    for (int q = 0; q < 4; q++) {
      p.vec(0, 0)[q] = 4;
      p.vec(0, 1)[q] = far ? 6 : 5;
      p.vec(0, 1)[4 + q] = far ? 0 : 1;
    }
    // Steps inside the left block at x = 8 and x = 16 with equal quarter vectors: never filtered.
    p.Fill(8, 0, 16, 32, 110);
    p.Filter(ZG2F_ADAPTIVE);
    EXPECT_EQ(p.at(7, 3), 100);
    EXPECT_EQ(p.at(8, 3), 110);
    EXPECT_EQ(p.at(15, 3), 110);
    EXPECT_EQ(p.at(16, 3), 100);
    EXPECT_EQ(p.at(30, 5), far ? 105 : 100);  // p1 + (40 + 4) >> 3
    EXPECT_EQ(p.at(31, 5), far ? 110 : 100);
    EXPECT_EQ(p.at(32, 5), far ? 130 : 140);
    EXPECT_EQ(p.at(33, 5), far ? 135 : 140);
  }
}

TEST_F(Gen2LoopFilter, IntraLinesByCategoryAndTheFrameWordSwitches)
{
  for (uint32_t extra : {0u, uint32_t(ZG2F_NO_VERT_FLAGS), uint32_t(ZG2F_NO_HORZ_FLAGS)}) {
    // Column 0 of 8x8 blocks: category 1 at 100 (rows 8.. at 120); the rest flat blocks of 140,
    // whose words are never close to a category-1 word and so smooth flat.
    TestPlane p(32, 32);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) p.word(r, c) = c == 0 ? IntraWord(1, 800) : IntraWord(3, 1120);
    p.Fill(0, 0, 8, 8, 100);
    p.Fill(0, 8, 8, 32, 120);
    p.Filter(ZG2F_ADAPTIVE | 100 | extra);
    const bool vert = !(extra & ZG2F_NO_VERT_FLAGS), horz = !(extra & ZG2F_NO_HORZ_FLAGS);
    // Line x = 8, categories 1 | 3: p0, q0 and q1 change, p1 does not (rows 0..7: 100 | 140).
    EXPECT_EQ(p.at(6, 3), 100);
    EXPECT_EQ(p.at(7, 3), vert ? 110 : 100);
    EXPECT_EQ(p.at(8, 3), vert ? 130 : 140);
    EXPECT_EQ(p.at(9, 3), vert ? 135 : 140);
    EXPECT_EQ(p.at(10, 3), 140);
    // Line x = 16 between two flat blocks: not filtered; the flat blocks are smoothed regardless.
    EXPECT_EQ(p.at(15, 20), 140);
    EXPECT_EQ(p.at(16, 20), 140);
    // Line y = 8 in column 0, categories 1 over 1 with 100 over 120: p0 and q0 only.
    EXPECT_EQ(p.at(3, 6), 100);
    EXPECT_EQ(p.at(3, 7), horz ? 105 : 100);
    EXPECT_EQ(p.at(3, 8), horz ? 115 : 120);
    EXPECT_EQ(p.at(3, 9), 120);
  }
}

TEST_F(Gen2LoopFilter, PictureEndingInsideABlockRow)
{
  // H = 48: the last block row has two visible 8x8 rows. Row 5 is smoothed with the coded words
  // of row 6 below it, and no line at y = 48 exists.
  TestPlane p(32, 48);
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 4; c++) p.word(r, c) = IntraWord(3, r == 6 ? 1312 : 800);
  p.Fill(0, 0, 32, 48, 0);
  p.Filter(ZG2F_ADAPTIVE | 255);
  alignas(16) uint8_t expect[8 * 16];
  const int16_t w800 = int16_t(IntraWord(3, 800)), w1312 = int16_t(IntraWord(3, 1312));
  const int16_t above[4] = {0, w800, w800, w800};
  const int16_t below[4] = {0, w1312, w1312, w1312};
  alignas(16) int16_t t[8];
  for (int16_t &v : t) v = 2040;
  ZarvoSmoothTable[3].load()(above, above, below, t, expect, 16);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(p.at(x, 40 + y), expect[y * 16 + x]) << x << "," << y;
  EXPECT_GT(p.at(3, 47), 100);  // pulled towards the invisible row below
  EXPECT_EQ(p.at(3, 48), 0);    // below the picture: untouched
}

}  // namespace
