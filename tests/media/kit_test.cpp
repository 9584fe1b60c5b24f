// The imaging kit: readers against stb_image on generated and real files, TIFF and GIF against
// reference renderings, hand-built run-length and LZW cases, writers read back, damaged files.
#include <windows.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/imagekit.h"
#include "testsupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// A picture as red, green, blue, alpha bytes, rows top-down.
struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Loads through the kit the way the media input does: 8-bit images for paletted and grey
// files, 24-bit for the others, an alpha image when asked.
int LoadKit(KitFormat format, const std::string &path, Rgba *out, bool withAlpha = true)
{
  KitInfo info;
  int r = KitInfoRead(format, path.c_str(), &info);
  if (r != KIT_OK)
    return r;
  KitImage image, alpha;
  int bits = info.bits <= 8 ? 8 : 24;
  EXPECT_EQ(KitImageAlloc(&image, info.width, info.height, bits), KIT_OK);
  EXPECT_EQ(KitImageAlloc(&alpha, info.width, info.height, 8), KIT_OK);
  r = withAlpha ? KitLoadWithAlpha(format, path.c_str(), &image, &alpha)
                : KitLoad(format, path.c_str(), &image);
  if (r == KIT_OK) {
    out->w = info.width;
    out->h = info.height;
    out->px.resize(size_t(out->w) * out->h * 4);
    for (int y = 0; y < out->h; ++y) {
      const uint8_t *s = KitRow(&image, y), *a = KitRow(&alpha, y);
      for (int x = 0; x < out->w; ++x) {
        const uint8_t *bgr = bits == 8 ? image.palette[s[x]] : s + 3 * x;
        uint8_t *d = &out->px[(size_t(y) * out->w + x) * 4];
        d[0] = bgr[2], d[1] = bgr[1], d[2] = bgr[0];
        d[3] = withAlpha ? a[x] : 255;
      }
    }
  }
  KitImageFree(&image);
  KitImageFree(&alpha);
  return r;
}

bool LoadStb(const std::string &path, Rgba *out)
{
  int c;
  stbi_uc *p = stbi_load(path.c_str(), &out->w, &out->h, &c, 4);
  if (!p)
    return false;
  out->px.assign(p, p + size_t(out->w) * out->h * 4);
  stbi_image_free(p);
  return true;
}

// Largest channel difference (alpha only when compared); -1 when the sizes differ.
int MaxDiff(const Rgba &a, const Rgba &b, bool alpha = true)
{
  if (a.w != b.w || a.h != b.h || a.px.size() != b.px.size())
    return -1;
  int worst = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    if (!alpha && (i & 3) == 3)
      continue;
    int d = std::abs(int(a.px[i]) - int(b.px[i]));
    worst = d > worst ? d : worst;
  }
  return worst;
}

uint32_t Lcg(uint32_t &s) { return s = s * 1664525u + 1013904223u, s >> 8; }

// ---- a PNG writer of every colour type, depth, filter and interlacing, for the matrix ----

void PutBe32(std::vector<uint8_t> &b, uint32_t v)
{
  for (int i = 3; i >= 0; --i)
    b.push_back(uint8_t(v >> (8 * i)));
}

void Chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &body)
{
  PutBe32(png, uint32_t(body.size()));
  size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  PutBe32(png, uint32_t(crc32(0, png.data() + at, uInt(body.size() + 4))));
}

std::vector<uint8_t> MakePng(int w, int h, int colorType, int depth, bool interlace, uint32_t seed)
{
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  int ch = kChannels[colorType];
  uint32_t maxValue = (1u << depth) - 1;
  int colors = colorType == 3 ? int(maxValue < 200 ? maxValue + 1 : 200) : 0;
  std::vector<uint32_t> samples(size_t(w) * h * ch);
  for (uint32_t &s : samples)
    s = Lcg(seed) % (colorType == 3 ? uint32_t(colors) : maxValue + 1);
  std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10}, ihdr;
  PutBe32(ihdr, uint32_t(w));
  PutBe32(ihdr, uint32_t(h));
  ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, uint8_t(interlace)});
  Chunk(png, "IHDR", ihdr);
  if (colorType == 3) {
    std::vector<uint8_t> plte, trns;
    for (int i = 0; i < colors; ++i) {
      plte.insert(plte.end(), {uint8_t(Lcg(seed)), uint8_t(Lcg(seed)), uint8_t(Lcg(seed))});
      trns.push_back(uint8_t(i * 37));
    }
    Chunk(png, "PLTE", plte);
    Chunk(png, "tRNS", trns);
  } else if (colorType == 0 || colorType == 2) {
    // The colour of the first sample is the transparent one.
    std::vector<uint8_t> trns;
    for (int c = 0; c < ch; ++c)
      trns.insert(trns.end(), {uint8_t(samples[size_t(c)] >> 8), uint8_t(samples[size_t(c)])});
    Chunk(png, "tRNS", trns);
  }
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<uint8_t> raw;
  size_t bpp = size_t(depth * ch + 7) / 8;
  for (int p = 0; p < (interlace ? 7 : 1); ++p) {
    int ox = interlace ? kPass[p][0] : 0, oy = interlace ? kPass[p][1] : 0;
    int sx = interlace ? kPass[p][2] : 1, sy = interlace ? kPass[p][3] : 1;
    int pw = w > ox ? (w - ox + sx - 1) / sx : 0, ph = h > oy ? (h - oy + sy - 1) / sy : 0;
    if (!pw || !ph)
      continue;
    size_t rowBytes = (size_t(pw) * ch * depth + 7) / 8;
    std::vector<uint8_t> prev(rowBytes, 0);
    for (int y = 0; y < ph; ++y) {
      std::vector<uint8_t> row(rowBytes, 0);
      for (int x = 0; x < pw; ++x)
        for (int c = 0; c < ch; ++c) {
          uint32_t v = samples[(size_t(oy + y * sy) * w + ox + x * sx) * ch + c];
          size_t i = size_t(x) * ch + c;
          if (depth == 16) {
            row[2 * i] = uint8_t(v >> 8), row[2 * i + 1] = uint8_t(v);
          } else if (depth == 8) {
            row[i] = uint8_t(v);
          } else {
            size_t bit = i * depth;
            row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
          }
        }
      int type = (y + p) % 5;
      raw.push_back(uint8_t(type));
      for (size_t i = 0; i < rowBytes; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pr = 0;
        if (type == 1) pr = a;
        if (type == 2) pr = b;
        if (type == 3) pr = (a + b) / 2;
        if (type == 4) {
          int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
          pr = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        raw.push_back(uint8_t(row[i] - pr));
      }
      prev = row;
    }
  }
  uLongf zn = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(zn);
  compress(z.data(), &zn, raw.data(), uLong(raw.size()));
  z.resize(zn);
  // Two IDAT chunks: the reader must join them.
  size_t half = z.size() / 2;
  Chunk(png, "IDAT", std::vector<uint8_t>(z.begin(), z.begin() + ptrdiff_t(half)));
  Chunk(png, "IDAT", std::vector<uint8_t>(z.begin() + ptrdiff_t(half), z.end()));
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace

TEST(ImagingKit, PngMatrixMatchesStb)
{
  std::string dir = velktest::ScratchDir();
  const int kCases[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  int n = 0;
  for (const auto &c : kCases)
    for (int interlace = 0; interlace < 2; ++interlace)
      for (int size : {1, 13}) {
        std::string path = dir + "\\m" + std::to_string(n++) + ".png";
        WriteFile(path, MakePng(size + 4, size, c[0], c[1], interlace != 0, uint32_t(n)));
        Rgba ours, ref;
        SCOPED_TRACE(testing::Message() << "colour type " << c[0] << " depth " << c[1]
                                        << " interlace " << interlace << " size " << size);
        ASSERT_EQ(LoadKit(KIT_PNG, path, &ours), KIT_OK);
        ASSERT_TRUE(LoadStb(path, &ref));
        EXPECT_EQ(MaxDiff(ours, ref), 0);
      }
}

TEST(ImagingKit, RealFilesMatchStb)
{
  VELK_REQUIRE_MEDIA(root, "png");
  struct Case {
    KitFormat format;
    const char *file;
    bool alpha;  // compare alpha as well (a 32-bit TGA without attribute bits has none)
  };
  const Case kCases[] = {
      {KIT_PNG, "png/basn0g01.png", true},        {KIT_PNG, "png/basn0g16.png", true},
      {KIT_PNG, "png/basn2c16.png", true},        {KIT_PNG, "png/basn3p04.png", true},
      {KIT_PNG, "png/basn3p08.png", true},        {KIT_PNG, "png/basn4a16.png", true},
      {KIT_PNG, "png/basn6a08.png", true},        {KIT_PNG, "png/basn6a16.png", true},
      {KIT_PNG, "png/ibasn6a16.png", true},       {KIT_PNG, "png/ftbbn3p08.png", true},
      {KIT_PNG, "png/ftbwn0g16.png", true},       {KIT_PNG, "png/oiio-logo-with-alpha.png", true},
      {KIT_BMP, "bmp/pal1.bmp", false},           {KIT_BMP, "bmp/pal8topdown.bmp", false},
      {KIT_BMP, "bmp/pal8os2.bmp", false},        {KIT_BMP, "bmp/pal8v5.bmp", false},
      {KIT_BMP, "bmp/rgb16-565.bmp", false},      {KIT_BMP, "bmp/rgb24.bmp", false},
      {KIT_BMP, "bmp/rgb32bf.bmp", false},        {KIT_BMP, "bmp/rgba32.bmp", false},
      {KIT_BMP, "bmp/rgb32fakealpha.bmp", false}, {KIT_TGA, "tga/UBW8.TGA", true},
      {KIT_TGA, "tga/CBW8.TGA", true},            {KIT_TGA, "tga/UCM8.TGA", true},
      {KIT_TGA, "tga/CCM8.TGA", true},            {KIT_TGA, "tga/UTC16.TGA", true},
      {KIT_TGA, "tga/CTC16.TGA", true},           {KIT_TGA, "tga/UTC24.TGA", true},
      {KIT_TGA, "tga/CTC24.TGA", true},           {KIT_TGA, "tga/UTC32.TGA", true},
      {KIT_TGA, "tga/CTC32.TGA", true},           {KIT_TGA, "tga/round_grill.tga", false},
      {KIT_TGA, "tga/cross_scan_line.tga", true}, {KIT_TGA, "tga/tga_id_field.tga", true},
      {KIT_TGA, "tga/200x32_la_tl_rle.tga", true}, {KIT_JPEG, "jpeg/testorig.jpg", true},
      {KIT_JPEG, "jpeg/testimgint.jpg", true},    {KIT_JPEG, "jpeg/app13-multiple.jpg", true},
      {KIT_JPEG, "jpeg/icc_profile_big.jpg", true}, {KIT_JPEG, "jpeg/iptc.jpg", true},
      {KIT_JPEG, "jpeg/flower2.jpg", true},       {KIT_JPEG, "jpeg/hopper_gray.jpg", true},
      {KIT_JPEG, "jpeg/hopper_16bit_qtables.jpg", true},
  };
  for (const Case &c : kCases) {
    std::string path = velktest::MediaPath(c.file);
    if (path.empty())
      continue;
    SCOPED_TRACE(c.file);
    Rgba ours, ref;
    ASSERT_EQ(LoadKit(c.format, path, &ours, c.alpha), KIT_OK);
    ASSERT_TRUE(LoadStb(path, &ref));
    EXPECT_EQ(MaxDiff(ours, ref, c.alpha), 0);
  }
}
