// Alpha fill: hand-built frames with the colours the tile fill and the flood must give, the
// phases the hook sees, and identical bytes on 1, 2 and 8 threads.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/pixel_internal.h"
#include "media/pixels.h"
#include "pixels_testhook.h"

namespace {

typedef std::vector<std::string> Names;

uint32_t Bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t a)
{
  return a << 24 | r << 16 | g << 8 | b;
}

struct Frame8 {
  int width, height;
  std::vector<uint32_t> px;
  Frame8(int w, int h, uint32_t fill = 0) : width(w), height(h), px(size_t(w) * h, fill) {}
  uint32_t &at(int x, int y) { return px[size_t(y) * width + x]; }
  void FillTile(int tx, int ty, uint32_t (*colour)(int x, int y))
  {
    for (int y = ty * 16; y < std::min(height, ty * 16 + 16); ++y)
      for (int x = tx * 16; x < std::min(width, tx * 16 + 16); ++x) at(x, y) = colour(x, y);
  }
  // Runs the fill through the thread hook and returns the phase names it saw.
  Names Fill(int threads = 2)
  {
    pixeltest::SetHookThreads(threads);
    pixeltest::TakeHookJobNames();
    MediaAlphaFill8(px.data(), width, height, pixeltest::ThreadHook);
    return pixeltest::TakeHookJobNames();
  }
  // Every pixel of tile (tx, ty) holds this colour with alpha 0.
  void ExpectTile(int tx, int ty, uint32_t colour)
  {
    for (int y = ty * 16; y < std::min(height, ty * 16 + 16); ++y)
      for (int x = tx * 16; x < std::min(width, tx * 16 + 16); ++x)
        ASSERT_EQ(at(x, y), colour) << "tile " << tx << "," << ty << " pixel " << x << "," << y;
  }
};

const Names kAllPhases = {"Fill in alpha", "Flood alpha", "Fill flooded alpha"};

TEST(MediaAlphaFill, FramesWithoutEmptyTilesOrWithoutVisiblePixelsSkipTheFlood)
{
  Frame8 none(40, 20, 0x00123456u);
  const std::vector<uint32_t> before = none.px;
  EXPECT_EQ(none.Fill(), Names{"Fill in alpha"});
  EXPECT_EQ(none.px, before);

  Frame8 every(40, 20, 0x00123456u);
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 3; ++tx) every.at(tx * 16 + 3, ty * 16 + 2) = Bgra(9, 8, 7, 1);
  EXPECT_EQ(every.Fill(), Names{"Fill in alpha"});
  for (uint32_t p : every.px) EXPECT_EQ(p & 0xFFFFFF, 0x070809u);
}

TEST(MediaAlphaFill, OneVisibleCornerPixelColoursItsTile)
{
  const int corners[4][2] = {{0, 0}, {15, 0}, {0, 15}, {15, 15}};
  for (const auto &c : corners) {
    Frame8 f(16, 16, 0x00000000u);
    f.at(c[0], c[1]) = 0x80FF0000u;
    f.Fill();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        EXPECT_EQ(f.at(x, y), (x == c[0] && y == c[1]) ? 0x80FF0000u : 0x00FF0000u)
            << "corner " << c[0] << "," << c[1] << " pixel " << x << "," << y;
  }
}

// Inside a tile, thresholds 4 down to 1, and a filled pixel counts at once for the next one.
TEST(MediaAlphaFill, TileFillThresholdsAndOrder)
{
  const uint32_t a = Bgra(10, 20, 31, 255), b = Bgra(20, 41, 0, 9);
  Frame8 three(3, 1);
  three.px = {a, 0, b};
  three.Fill();
  EXPECT_EQ(three.px[1], Bgra(15, 30, 15, 0));

  // At threshold 1 the first waiting pixel sees only a; the second sees it and b.
  Frame8 four(4, 1);
  four.px = {a, 0x00777777u, 0, b};
  four.Fill();
  EXPECT_EQ(four.px[1], Bgra(10, 20, 31, 0));
  EXPECT_EQ(four.px[2], Bgra(15, 30, 15, 0));
  EXPECT_EQ(four.px[3], b);

  // A pixel with four usable neighbours fills at threshold 4 before its neighbours do.
  Frame8 cross(3, 3);
  cross.px = {0, Bgra(4, 0, 0, 1),  0, Bgra(8, 0, 0, 1), 0, Bgra(12, 0, 0, 1),
              0, Bgra(20, 0, 0, 1), 0};
  cross.Fill();
  EXPECT_EQ(cross.at(1, 1), Bgra(11, 0, 0, 0));
}

TEST(MediaAlphaFill, TransparentTileTakesTheRightColumnOfItsNeighbour)
{
  Frame8 f(32, 16);
  f.FillTile(0, 0, [](int, int y) { return Bgra(200, uint32_t(y) * 10, 0, 255); });
  const std::vector<uint32_t> before = f.px;
  EXPECT_EQ(f.Fill(), kAllPhases);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(f.at(x, y), before[y * 32 + x]);
  // Green of the right column: (0 + 10 + ... + 150) / 16 = 75.
  f.ExpectTile(1, 0, Bgra(200, 75, 0, 0));
}

TEST(MediaAlphaFill, TileReachedFromTwoSidesTakesTheMean)
{
  Frame8 f(32, 32);
  f.FillTile(1, 0, [](int, int) { return Bgra(10, 200, 33, 255); });
  f.FillTile(0, 1, [](int, int) { return Bgra(21, 100, 250, 40); });
  EXPECT_EQ(f.Fill(), kAllPhases);
  // (sum x 8192) >> 14 per channel.
  const uint32_t mean = Bgra((31 * 8192) >> 14, (300 * 8192) >> 14, (283 * 8192) >> 14, 0);
  f.ExpectTile(1, 1, mean);
  f.ExpectTile(0, 0, mean);
}

TEST(MediaAlphaFill, ThreeSourcesOfFullChannelsGiveFull)
{
  Frame8 f(48, 32);
  f.FillTile(0, 0, [](int, int) { return Bgra(255, 0, 30, 255); });
  f.FillTile(2, 0, [](int, int) { return Bgra(255, 90, 0, 255); });
  f.FillTile(1, 1, [](int, int) { return Bgra(255, 0, 0, 255); });
  f.Fill(8);
  // 765 x 5462 >> 14 = 255; 90 -> 30; 30 -> 10.
  f.ExpectTile(1, 0, Bgra(255, (90 * 5462) >> 14, (30 * 5462) >> 14, 0));
}

TEST(MediaAlphaFill, SecondFloodReachesTilesOffEveryVisibleRowAndColumn)
{
  Frame8 f(32, 32);
  f.FillTile(0, 0, [](int x, int y) { return Bgra(uint32_t(x) * 16, uint32_t(y) * 16, 7, 255); });
  EXPECT_EQ(f.Fill(), (Names{"Fill in alpha", "Flood alpha", "Flood alpha", "Fill flooded alpha"}));
  // The right column (blue 240, green mean 120) floods rightwards, the bottom row downwards;
  // the far corner takes the mean of the two flooded tiles.
  f.ExpectTile(1, 0, Bgra(240, 120, 7, 0));
  f.ExpectTile(0, 1, Bgra(120, 240, 7, 0));
  f.ExpectTile(1, 1, Bgra((360 * 8192) >> 14, (360 * 8192) >> 14, (14 * 8192) >> 14, 0));
}

TEST(MediaAlphaFill, NarrowBorderTileAveragesItsOwnWidth)
{
  Frame8 f(20, 32);
  f.FillTile(1, 0, [](int x, int) { return Bgra(uint32_t(x - 16) * 50 + 10, 3, 0, 255); });
  f.Fill();
  f.ExpectTile(1, 1, Bgra((10 + 60 + 110 + 160) / 4, 3, 0, 0));  // bottom row of 4 pixels
  f.ExpectTile(0, 0, Bgra(10, 3, 0, 0));                         // left column
}

// ---------------------------------------------------------------------------------------------

TEST(MediaAlphaFill, FloatFramesKeepAlphaAndUseFloatMeans)
{
  const int w = 48, h = 32;
  std::vector<float> f(size_t(w) * h * 4, 0.0f);
  auto px = [&](int x, int y) { return &f[(size_t(y) * w + x) * 4]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float *p = px(x, y);
      const int tx = x / 16, ty = y / 16;
      p[3] = (x + y) % 3 == 0 ? -0.25f : 0.0f;  // transparent either way
      if (ty == 0 && tx == 0) {
        p[0] = 0.5f, p[1] = float(y) * 0.0625f, p[2] = 0.0f, p[3] = 1.0f;
      } else if (ty == 0 && tx == 2) {
        p[0] = 0.25f, p[1] = 0.75f, p[2] = 2.0f, p[3] = 0.5f;
      } else if (ty == 1 && tx == 1) {
        p[0] = 1.0f, p[1] = 0.0f, p[2] = 0.5f, p[3] = 0.125f;
      }
    }
  const std::vector<float> before = f;
  pixeltest::SetHookThreads(2);
  MediaAlphaFillFloat(f.data(), w, h, pixeltest::ThreadHook);
  // Tile (1, 0) is reached from the left (right column of tile 0: green mean 7.5 / 16), the
  // right (left column of tile 2) and below (top row of tile (1, 1)).
  const float third = 1.0f / 3.0f;
  const float want[3] = {(0.5f + 0.25f + 1.0f) * third, (0.46875f + 0.75f + 0.0f) * third,
                         (0.0f + 2.0f + 0.5f) * third};
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(px(x, y)[c], want[c]) << x << "," << y;
      ASSERT_EQ(px(x, y)[3], before[(size_t(y) * w + x) * 4 + 3]);
    }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(px(x, y)[c], before[(size_t(y) * w + x) * 4 + c]);
}

TEST(MediaAlphaFill, ThreadsGiveTheSameBytesAsTheCallingThread)
{
  std::mt19937 rng(31);
  const int w = 213, h = 150;
  std::vector<uint32_t> src(size_t(w) * h);
  std::vector<float> fsrc(src.size() * 4);
  for (size_t i = 0; i < src.size(); ++i) {
    // Sparse visible blobs around a few centres; everything else transparent with noise colour.
    const int x = int(i % w), y = int(i / w);
    const bool visible = ((x - 40) * (x - 40) + (y - 30) * (y - 30) < 90) ||
                         ((x - 150) * (x - 150) + (y - 120) * (y - 120) < 40) || rng() % 997 == 0;
    src[i] = (rng() & 0x00FFFFFFu) | (visible ? (rng() % 255 + 1) << 24 : 0);
    for (int c = 0; c < 3; ++c) fsrc[i * 4 + c] = float(rng() % 1000) / 500.0f;
    fsrc[i * 4 + 3] = visible ? float(rng() % 100 + 1) / 100.0f : 0.0f;
  }
  std::vector<uint32_t> plain = src;
  std::vector<float> fplain = fsrc;
  MediaAlphaFill8(plain.data(), w, h, nullptr);
  MediaAlphaFillFloat(fplain.data(), w, h, nullptr);
  EXPECT_NE(plain, src);
  for (int threads : {1, 2, 8}) {
    pixeltest::SetHookThreads(threads);
    std::vector<uint32_t> p = src;
    std::vector<float> fp = fsrc;
    MediaAlphaFill8(p.data(), w, h, pixeltest::ThreadHook);
    MediaAlphaFillFloat(fp.data(), w, h, pixeltest::ThreadHook);
    EXPECT_EQ(p, plain) << threads << " threads";
    EXPECT_EQ(fp, fplain) << threads << " threads";
  }
  pixeltest::TakeHookJobNames();
}

// The fast tile passes visit only pixels next to usable ones; they must give the bytes of the
// plain passes that visit every pixel, for every density of visible pixels and cut tiles.
TEST(MediaAlphaFill, FastTilePassesMatchThePlainOnes)
{
  std::mt19937 rng(2024);
  const int sizes[][2] = {{16, 16}, {53, 37}, {100, 17}, {5, 70}};
  for (const auto &size : sizes)
    for (int density : {2, 20, 60, 200, 2000}) {
      const int w = size[0], h = size[1];
      std::vector<uint32_t> src(size_t(w) * h);
      std::vector<float> fsrc(src.size() * 4);
      for (size_t i = 0; i < src.size(); ++i) {
        const bool visible = int(rng() % 1000) < density / 2;
        src[i] = (rng() & 0x00FFFFFFu) | (visible ? (rng() % 2 ? 255u : rng() % 255 + 1) << 24 : 0);
        for (int c = 0; c < 3; ++c) fsrc[i * 4 + c] = float(rng() % 1000) / 300.0f;
        fsrc[i * 4 + 3] =
            visible ? float(rng() % 2 ? 1.0f : float(rng() % 100 + 1) / 100.0f) : 0.0f;
      }
      std::vector<uint32_t> fast = src, plain = src;
      std::vector<float> ffast = fsrc, fplain = fsrc;
      MediaAlphaFill8(fast.data(), w, h, nullptr);
      MediaAlphaFillFloat(ffast.data(), w, h, nullptr);
      g_mediaAlphaFillPlainPasses = 1;
      MediaAlphaFill8(plain.data(), w, h, nullptr);
      MediaAlphaFillFloat(fplain.data(), w, h, nullptr);
      g_mediaAlphaFillPlainPasses = 0;
      EXPECT_EQ(fast, plain) << w << "x" << h << " density " << density;
      EXPECT_EQ(ffast, fplain) << w << "x" << h << " density " << density;
    }
}

}  // namespace
