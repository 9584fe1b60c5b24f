// The packed fonts: the bit packing against words assembled by hand and against the generator's
// packer, the generated tables (glyph boxes inside the region and apart), and text measuring.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/fontpack.h"
#include "analyzer/qlxp/qlxp.h"
#include "analyzer/velkana_text.h"

namespace {

// One row of 40 texels unpacked into a 42 x 2 image; returns the row.
std::vector<uint8_t> UnpackRow(const std::vector<uint32_t>& words, int texels, int* ok) {
  std::vector<uint8_t> image((size_t)(texels + 2) * 2, 0xEE);
  *ok = VelkAnaUnpackBits(words.data(), words.size(), texels, 1, image.data(), texels + 2, 2);
  return std::vector<uint8_t>(image.begin() + (texels + 2) + 1, image.begin() + 2 * (texels + 2) - 1);
}

TEST(FontPacking, HandAssembledWords) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int texels;
    std::vector<std::pair<int, int>> lit;  // (texel, value); every other texel 0
  } cases[] = {
      // texel 0: 1 then code 2 (bits 1-3); texel 1: 0; texel 2: 1 then code 7
      {"codes in one word", {0x1u | (2u << 1) | (1u << 5) | (7u << 6)}, 3, {{0, 95}, {2, 255}}},
      // a 1 at bit 28 leaves exactly three bits: the code stands at bits 29-31
      {"code at bits 29-31", {(1u << 28) | (6u << 29), 0}, 30, {{28, 223}}},
      // a 1 at bit 29 leaves two bits (set, to show they are skipped): the code is the next word's low bits
      {"code skips to the next word", {(1u << 29) | (3u << 30), 5u | (1u << 3) | (0u << 4)}, 31, {{29, 191}, {30, 31}}},
      // a 1 at bit 31 leaves none
      {"1 at bit 31", {1u << 31, 4u}, 32, {{31, 159}}},
  };
  for (const Case& c : cases) {
    int ok = 0;
    std::vector<uint8_t> row = UnpackRow(c.words, c.texels, &ok);
    EXPECT_EQ(ok, 1) << c.what;
    std::vector<uint8_t> expected((size_t)c.texels, 0);
    for (auto& l : c.lit) expected[(size_t)l.first] = (uint8_t)l.second;
    EXPECT_EQ(row, expected) << c.what;
  }
}

TEST(FontPacking, BorderAndDamagedInput) {
  // The whole image is cleared: a one-texel border stays empty.
  std::vector<uint32_t> ones(64, 0xFFFFFFFFu);
  std::vector<uint8_t> image(6 * 5, 0xEE);
  ASSERT_EQ(VelkAnaUnpackBits(ones.data(), ones.size(), 4, 3, image.data(), 6, 5), 1);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 6; x++) {
      bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 3;
      EXPECT_EQ(image[(size_t)y * 6 + x], inside ? 255 : 0) << x << "," << y;
    }
  // Words that end before the region is filled, a region larger than the image, no words.
  EXPECT_EQ(VelkAnaUnpackBits(ones.data(), 1, 4, 3, image.data(), 6, 5), 0);
  EXPECT_EQ(VelkAnaUnpackBits(ones.data(), ones.size(), 6, 3, image.data(), 6, 5), 0);
  EXPECT_EQ(VelkAnaUnpackBits(ones.data(), 0, 4, 3, image.data(), 6, 5), 0);
}

TEST(FontPacking, PackerAndReaderAgree) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; round++) {
    int w = 1 + (int)(rng() % 60), h = 1 + (int)(rng() % 20);
    std::vector<uint8_t> region((size_t)w * h);
    for (uint8_t& v : region) v = (rng() % 3) ? 0 : (uint8_t)(31 + 32 * (rng() % 8));
    std::vector<uint32_t> words(region.size() + 1);
    size_t n = VelkAnaPackBits(region.data(), w, h, words.data(), words.size());
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> image((size_t)(w + 2) * (h + 1));
    ASSERT_EQ(VelkAnaUnpackBits(words.data(), n, w, h, image.data(), w + 2, h + 1), 1);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        ASSERT_EQ(image[(size_t)(y + 1) * (w + 2) + x + 1], region[(size_t)y * w + x]) << round;
  }
}

// Every font's glyphs lie inside its packed region, apart from one another, and every lit texel of
// the unpacked image belongs to a glyph.
TEST(FontTables, GlyphBoxesInsideTheRegionAndApart) {
  for (int f = 0; f < 5; f++) {
    const VelkAnaFontTables& t = g_velkAnaFontTables[f];
    std::vector<uint8_t> image((size_t)t.textureWidth * t.textureHeight);
    ASSERT_EQ(VelkAnaUnpackBits(t.packed, t.packedWords, t.regionWidth, t.regionHeight, image.data(), t.textureWidth,
                                t.textureHeight),
              1)
        << f;
    std::vector<int> owner(image.size(), -1);
    for (int i = 0; i < 95; i++) {
      if (t.width[i] == 0) continue;
      EXPECT_GE(t.texX[i], 1);
      EXPECT_GE(t.texY[i], 1);
      EXPECT_LE(t.texX[i] + t.width[i], 1 + t.regionWidth) << f << " glyph " << i;
      EXPECT_LE(t.texY[i] + t.height[i], 1 + t.regionHeight) << f << " glyph " << i;
      EXPECT_LE(t.yOffset[i] + t.height[i], t.lineHeight + 3) << f << " glyph " << i;
      for (int y = t.texY[i]; y < t.texY[i] + t.height[i]; y++)
        for (int x = t.texX[i]; x < t.texX[i] + t.width[i]; x++) {
          size_t at = (size_t)y * t.textureWidth + x;
          ASSERT_EQ(owner[at], -1) << "font " << f << " glyphs " << owner[at] << " and " << i << " overlap";
          owner[at] = i;
        }
    }
    for (size_t at = 0; at < image.size(); at++) {
      if (image[at]) {
        ASSERT_NE(owner[at], -1) << "font " << f << " lit texel outside every glyph at " << at;
      }
    }
    EXPECT_EQ(t.width[0], 0);  // the space has an empty quad
    EXPECT_GT(t.advance[0], 0);
  }
}

TEST(FontTables, GlyphRecordsAndWidths) {
  VelkAnaGlyph glyphs[95];
  ASSERT_EQ(VelkAnaUnpackFont1(glyphs, nullptr, 128), 1);
  const VelkAnaFontTables& t = g_velkAnaFontTables[1];
  int e = 'E' - 32;
  EXPECT_FLOAT_EQ(glyphs[e].s0, t.texX[e] / 128.0f);
  EXPECT_FLOAT_EQ(glyphs[e].t1, (t.texY[e] + t.height[e]) / 128.0f);
  EXPECT_EQ(glyphs[e].x1, t.xOffset[e] + t.width[e]);
  EXPECT_EQ(glyphs[e].advance, (t.advance[e] + 8) / 16);
  // The width of a text is the sum of its advances; bytes outside 32..126 add nothing.
  VelkAnaUnpackFont0(g_velkAnaFonts[0].glyphs, nullptr, 64);
  VelkAnaUnpackFont1(g_velkAnaFonts[1].glyphs, nullptr, 128);
  int sum = 0;
  for (char c : {'E', 'S', 'C'}) sum += (t.advance[c - 32] + 8) / 16;
  EXPECT_EQ(VelkAnaTextWidth(1, "ESC"), sum);
  EXPECT_EQ(VelkAnaTextWidth(1, ""), 0);
  EXPECT_EQ(VelkAnaTextWidth(1, "E\x7f\xff\x01" "SC"), sum);
  EXPECT_EQ(VelkAnaTextWidth(7, "ESC"), 0);
}

TEST(FontTables, LayerFontRecords) {
  static uint8_t image[128 * 128];
  static qlxp_font_glyph glyphs[128];
  ASSERT_EQ(qlxp_unpack_font(image, glyphs), 1);
  const VelkAnaFontTables& t = g_velkAnaFontTables[4];
  EXPECT_EQ(t.regionWidth, 126);
  EXPECT_EQ(t.regionHeight, 75);
  int a = 'A' - 32;
  EXPECT_FLOAT_EQ(glyphs['A'].s0, (t.texX[a] - 0.5f) / 128.0f);
  EXPECT_FLOAT_EQ(glyphs['A'].x1, t.xOffset[a] + t.width[a] + 0.5f);
  EXPECT_FLOAT_EQ(glyphs['A'].advance, t.advance[a] / 16.0f);
  EXPECT_EQ(glyphs[31].advance, 0.0f);
}

}  // namespace
