// Generator of analyzer/fonts_data.cpp: renders a free TrueType font (DejaVu Sans from Debian's
// fonts-dejavu-core) with stb_truetype into the packing and metric tables of the built-in fonts.
// Run natively from the project folder:
//   g++ -O2 -I. analyzer/fontgen/velkana_fontgen.cpp analyzer/fontpack.cpp -o /tmp/velkana_fontgen
//   /tmp/velkana_fontgen /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf > analyzer/fonts_data.cpp
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "analyzer/fontpack.h"

namespace {

struct FontPlan {
  const char* name;
  int textureWidth, textureHeight, regionWidth, regionHeight, lineHeight;
};

// Fonts 0 to 3 of the analyzer, then the layer's overlay font.
const FontPlan kPlans[5] = {
    {"Font0", 128, 64, 126, 46, 9},   {"Font1", 128, 128, 126, 68, 14}, {"Font2", 128, 128, 126, 100, 18},
    {"Font3", 256, 128, 254, 84, 24}, {"Layer", 128, 128, 126, 75, 18},
};

struct Glyph {
  int xOffset, yOffset, width, height, texX, texY, advance;
  std::vector<unsigned char> pixels;
};

uint8_t Quantize(int v) {
  if (v < 16) return 0;
  int c = (v - 15) / 32;
  if (c > 7) c = 7;
  return (uint8_t)(31 + 32 * c);
}

// Renders the 95 glyphs at a pixel height and shelf-packs them into the region with one empty texel
// between glyphs; false when they do not fit.
bool Build(const stbtt_fontinfo& info, float pixels, const FontPlan& plan, std::vector<Glyph>& glyphs,
           std::vector<uint8_t>& region) {
  float scale = stbtt_ScaleForPixelHeight(&info, pixels);
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  int baseline = (int)lroundf(ascent * scale);
  glyphs.assign(95, Glyph());
  region.assign((size_t)plan.regionWidth * plan.regionHeight, 0);
  int penX = 0, penY = 0, shelf = 0;
  for (int c = 32; c < 127; c++) {
    Glyph& g = glyphs[c - 32];
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&info, c, &adv, &lsb);
    g.advance = (int)lroundf(adv * scale * 16.0f);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
    if (c == 32 || x1 <= x0 || y1 <= y0) {
      g.xOffset = g.yOffset = g.width = g.height = g.texX = g.texY = 0;
      continue;
    }
    g.width = x1 - x0;
    g.height = y1 - y0;
    g.xOffset = x0;
    g.yOffset = baseline + y0;
    if (penX + g.width > plan.regionWidth) {
      penX = 0;
      penY += shelf + 1;
      shelf = 0;
    }
    if (g.width > plan.regionWidth || penY + g.height > plan.regionHeight) return false;
    g.pixels.assign((size_t)g.width * g.height, 0);
    stbtt_MakeCodepointBitmap(&info, g.pixels.data(), g.width, g.height, g.width, scale, scale, c);
    for (int y = 0; y < g.height; y++)
      for (int x = 0; x < g.width; x++)
        region[(size_t)(penY + y) * plan.regionWidth + penX + x] = Quantize(g.pixels[(size_t)y * g.width + x]);
    // Texture positions count the one-texel border in front of the region.
    g.texX = penX + 1;
    g.texY = penY + 1;
    penX += g.width + 1;
    if (g.height > shelf) shelf = g.height;
  }
  return true;
}

void PrintTable(const char* type, const char* name, const std::vector<Glyph>& glyphs, int Glyph::*field) {
  printf("const %s %s[95] = {", type, name);
  for (int i = 0; i < 95; i++) printf("%s%d,", i % 16 ? " " : "\n  ", glyphs[i].*field);
  printf("\n};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: velkana_fontgen font.ttf\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> ttf;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) ttf.insert(ttf.end(), buf, buf + n);
  fclose(f);
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) {
    fprintf(stderr, "%s: not a font\n", argv[1]);
    return 1;
  }
  printf("// Made by analyzer/fontgen/velkana_fontgen.cpp from DejaVu Sans (fonts-dejavu-core); do not edit.\n");
  printf("#include \"analyzer/fontpack.h\"\n\nnamespace {\n\n");
  for (const FontPlan& plan : kPlans) {
    std::vector<Glyph> glyphs;
    std::vector<uint8_t> region;
    float pixels = (float)plan.lineHeight + 1.0f;
    while (pixels > 4.0f && !Build(info, pixels, plan, glyphs, region)) pixels -= 0.25f;
    if (pixels <= 4.0f) {
      fprintf(stderr, "%s does not fit\n", plan.name);
      return 1;
    }
    std::vector<uint32_t> words(region.size());
    size_t count = VelkAnaPackBits(region.data(), plan.regionWidth, plan.regionHeight, words.data(), words.size());
    fprintf(stderr, "%s: %.2f pixels, %zu words\n", plan.name, pixels, count);
    printf("// %s: rendered at %.2f pixels\n", plan.name, pixels);
    printf("const uint32_t k%sPacked[%zu] = {", plan.name, count);
    for (size_t i = 0; i < count; i++) printf("%s0x%08xu,", i % 8 ? " " : "\n  ", words[i]);
    printf("\n};\n");
    char name[64];
    snprintf(name, sizeof name, "k%sXOffset", plan.name);
    PrintTable("int16_t", name, glyphs, &Glyph::xOffset);
    snprintf(name, sizeof name, "k%sYOffset", plan.name);
    PrintTable("int16_t", name, glyphs, &Glyph::yOffset);
    snprintf(name, sizeof name, "k%sWidth", plan.name);
    PrintTable("uint16_t", name, glyphs, &Glyph::width);
    snprintf(name, sizeof name, "k%sHeight", plan.name);
    PrintTable("uint16_t", name, glyphs, &Glyph::height);
    snprintf(name, sizeof name, "k%sTexX", plan.name);
    PrintTable("uint16_t", name, glyphs, &Glyph::texX);
    snprintf(name, sizeof name, "k%sTexY", plan.name);
    PrintTable("uint16_t", name, glyphs, &Glyph::texY);
    snprintf(name, sizeof name, "k%sAdvance", plan.name);
    PrintTable("uint16_t", name, glyphs, &Glyph::advance);
    printf("\n");
  }
  printf("}  // namespace\n\nconst VelkAnaFontTables g_velkAnaFontTables[5] = {\n");
  for (const FontPlan& p : kPlans)
    printf("    {k%1$sXOffset, k%1$sYOffset, k%1$sWidth, k%1$sHeight, k%1$sTexX, k%1$sTexY, k%1$sAdvance, k%1$sPacked,\n"
           "     sizeof k%1$sPacked / sizeof k%1$sPacked[0], %2$d, %3$d, %4$d, %5$d, %6$d},\n",
           p.name, p.regionWidth, p.regionHeight, p.textureWidth, p.textureHeight, p.lineHeight);
  printf("};\n");
  return 0;
}
