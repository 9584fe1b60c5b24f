// The imaging kit: readers against stb_image on generated and real files, TIFF and GIF against
// reference renderings, hand-built run-length and LZW cases, writers read back, damaged files.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/imagekit.h"
#include "media/kit/kit_internal.h"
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
  // Four bytes a pixel without padding between rows: pixel (x, y) starts at (y x w + x) x 4.
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
  // A failed ASSERT returns from this helper only; the calling test goes on and then fails on
  // reading the file.
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Loads through the kit the way the media input does: 8-bit images for paletted and grey
// files, 24-bit for the others, an alpha image when asked.
int LoadKit(KitFormat format, const std::string &path, Rgba *out, bool withAlpha = true)
{
  // The header is read first because the caller has to supply images of the right size. If that
  // fails, nothing has been allocated yet and the error can be returned at once.
  KitInfo info;
  int r = KitInfoRead(format, path.c_str(), &info);
  if (r != KIT_OK)
    return r;
  KitImage image, alpha;
  // Anything up to 8 bits a pixel is loaded as indices with a palette, and deeper files as 24-bit
  // colour.
  int bits = info.bits <= 8 ? 8 : 24;
  EXPECT_EQ(KitImageAlloc(&image, info.width, info.height, bits), KIT_OK);
  EXPECT_EQ(KitImageAlloc(&alpha, info.width, info.height, 8), KIT_OK);
  r = withAlpha ? KitLoadWithAlpha(format, path.c_str(), &image, &alpha)
                : KitLoad(format, path.c_str(), &image);
  // The result is filled only on success, so after an error the caller's picture is still as it
  // was.
  if (r == KIT_OK) {
    out->w = info.width;
    out->h = info.height;
    out->px.resize(size_t(out->w) * out->h * 4);
    for (int y = 0; y < out->h; ++y) {
      const uint8_t *s = KitRow(&image, y), *a = KitRow(&alpha, y);
      for (int x = 0; x < out->w; ++x) {
        // Palette entries and 24-bit pixels both store blue first, so one pointer serves both
        // kinds and the next line swaps red and blue. Without a request for alpha every pixel
        // counts as opaque.
        const uint8_t *bgr = bits == 8 ? image.palette[s[x]] : s + 3 * x;
        uint8_t *d = &out->px[(size_t(y) * out->w + x) * 4];
        d[0] = bgr[2], d[1] = bgr[1], d[2] = bgr[0];
        d[3] = withAlpha ? a[x] : 255;
      }
    }
  }
  // Both images are released on success and on error alike, also the alpha image that was not
  // used.
  KitImageFree(&image);
  KitImageFree(&alpha);
  return r;
}

bool LoadStb(const std::string &path, Rgba *out)
{
  int c;
  // The last argument asks for four channels whatever the file holds, so grey and 24-bit files
  // compare directly with the kit's result; a file without alpha gets 255. The channel count of
  // the file itself is not used.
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
  // A negative result can never pass for a match: the callers compare with 0, so a wrong size
  // fails them just as a wrong pixel does.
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

// Advances the caller's state and returns its upper 24 bits; the low bits of such a generator
// repeat after short periods. The same seed gives the same picture on every run, so a failure can
// be repeated.
uint32_t Lcg(uint32_t &s) { return s = s * 1664525u + 1013904223u, s >> 8; }

// ---- a PNG writer of every colour type, depth, filter and interlacing, for the matrix ----

void PutBe32(std::vector<uint8_t> &b, uint32_t v)
{
  for (int i = 3; i >= 0; --i)
    b.push_back(uint8_t(v >> (8 * i)));
}

void Chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &body)
{
  // The length counts the body alone, while the checksum covers the four letters of the type and
  // the body but not the length. That is why the position is noted after the length has been
  // written.
  PutBe32(png, uint32_t(body.size()));
  size_t at = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  PutBe32(png, uint32_t(crc32(0, png.data() + at, uInt(body.size() + 4))));
}

std::vector<uint8_t> MakePng(int w, int h, int colorType, int depth, bool interlace, uint32_t seed)
{
  // Samples per pixel by PNG colour type: grey, colour, palette, grey with alpha, colour with
  // alpha. Types 1 and 5 do not exist and must not be passed.
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  int ch = kChannels[colorType];
  uint32_t maxValue = (1u << depth) - 1;
  // Palettes get 2, 4, 16 or, at depth 8, only 200 colours. Samples are drawn below that number,
  // so no pixel points past the end of the palette.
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
      // The values in a braced list are evaluated from left to right, so the random bytes fall to
      // the same entries with every compiler.
      plte.insert(plte.end(), {uint8_t(Lcg(seed)), uint8_t(Lcg(seed)), uint8_t(Lcg(seed))});
      // Spreads the transparency over the whole range; the cast wraps, so entry 6 has 222 and
      // entry 7 has 3.
      trns.push_back(uint8_t(i * 37));
    }
    Chunk(png, "PLTE", plte);
    Chunk(png, "tRNS", trns);
  } else if (colorType == 0 || colorType == 2) {
    // The colour of the first sample is the transparent one.
    std::vector<uint8_t> trns;
    // The transparent colour is written with two bytes a channel, high byte first, even when the
    // samples have fewer bits.
    for (int c = 0; c < ch; ++c)
      trns.insert(trns.end(), {uint8_t(samples[size_t(c)] >> 8), uint8_t(samples[size_t(c)])});
    Chunk(png, "tRNS", trns);
  }
  // The seven interlacing passes as first column, first row, column step and row step. Together
  // they visit every pixel once.
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<uint8_t> raw;
  // Filters look back by whole bytes: with less than 8 bits a pixel the distance is still 1, with
  // 16-bit colour and alpha it is 8.
  size_t bpp = size_t(depth * ch + 7) / 8;
  for (int p = 0; p < (interlace ? 7 : 1); ++p) {
    int ox = interlace ? kPass[p][0] : 0, oy = interlace ? kPass[p][1] : 0;
    int sx = interlace ? kPass[p][2] : 1, sy = interlace ? kPass[p][3] : 1;
    // Counts the pixels a pass picks, rounded up. A width of 5 gives the second pass, which starts
    // at column 4 with step 8, (5 - 4 + 7) / 8 = 1 column; a pass that starts beyond the picture
    // gets 0.
    int pw = w > ox ? (w - ox + sx - 1) / sx : 0, ph = h > oy ? (h - oy + sy - 1) / sy : 0;
    // An empty pass leaves no trace in the data, not even filter bytes; writing some would shift
    // all passes after it.
    if (!pw || !ph)
      continue;
    size_t rowBytes = (size_t(pw) * ch * depth + 7) / 8;
    // Every pass is filtered like a picture of its own, so the row above its first row is all
    // zero.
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
            // Small samples are packed from the high bits down. At depth 2 the second sample
            // starts at bit 2 and is shifted left by 8 - 2 - 2 = 4.
            row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
          }
        }
      // The five filter types take turns by row, and each pass starts with a different one than
      // the pass before, so short passes do not all use type 0.
      int type = (y + p) % 5;
      raw.push_back(uint8_t(type));
      for (size_t i = 0; i < rowBytes; ++i) {
        // The neighbours to the left, above and above left, taken from the unfiltered bytes. Those
        // outside the row or the picture count as 0.
        int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int pr = 0;
        if (type == 1) pr = a;
        if (type == 2) pr = b;
        if (type == 3) pr = (a + b) / 2;
        if (type == 4) {
          // Type 4 predicts with the neighbour closest to a + b - c. The order of the comparisons
          // matters: on a tie the left one wins over the upper and that over the diagonal, and a
          // reader has to decide in the same way.
          int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
          pr = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        // The difference wraps at 256, and the reader's addition wraps back, so no value is lost.
        raw.push_back(uint8_t(row[i] - pr));
      }
      prev = row;
    }
  }
  // The variable goes in as the size of the buffer and comes back as the number of bytes written,
  // which the resize below needs.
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
        // The counter moves on here, so the seed in the next line is already one higher and each
        // file has other samples. The pictures are 5 by 1 and 17 by 13; the small one leaves
        // several interlacing passes empty.
        std::string path = dir + "\\m" + std::to_string(n++) + ".png";
        WriteFile(path, MakePng(size + 4, size, c[0], c[1], interlace != 0, uint32_t(n)));
        Rgba ours, ref;
        SCOPED_TRACE(testing::Message() << "colour type " << c[0] << " depth " << c[1]
                                        << " interlace " << interlace << " size " << size);
        ASSERT_EQ(LoadKit(KIT_PNG, path, &ours), KIT_OK);
        ASSERT_TRUE(LoadStb(path, &ref));
        // Alpha is compared too, which covers the transparent colour and the palette's alpha.
        // 16-bit samples have to be reduced to the same 8 bits in both readers.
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
    // A picture that is not in the media folder is passed over, so the test checks what is there.
    if (path.empty())
      continue;
    SCOPED_TRACE(c.file);
    Rgba ours, ref;
    // Without the alpha comparison the kit is not asked for alpha either, so this also covers the
    // plain load.
    ASSERT_EQ(LoadKit(c.format, path, &ours, c.alpha), KIT_OK);
    ASSERT_TRUE(LoadStb(path, &ref));
    EXPECT_EQ(MaxDiff(ours, ref, c.alpha), 0);
  }
}

namespace {

std::string RefPath(const std::string &name) { return std::string(VELK_KIT_REFS) + "/" + name; }

// Colour within the tolerance wherever the reference is opaque; alpha too when the kit has it.
void ExpectLike(const Rgba &ours, const Rgba &ref, int tolerance, bool alpha)
{
  // The sizes must agree before the loop, which uses positions of the reference to index both
  // pictures.
  ASSERT_EQ(ours.w, ref.w);
  ASSERT_EQ(ours.h, ref.h);
  int worst = 0, worstAlpha = 0;
  for (size_t i = 0; i < ref.px.size(); i += 4) {
    // Alpha is compared before transparent pixels are skipped, so they still count for it; only
    // their colour is left out, since two readers may fill it differently.
    if (alpha)
      worstAlpha = std::max(worstAlpha, std::abs(int(ours.px[i + 3]) - int(ref.px[i + 3])));
    if (ref.px[i + 3] != 255)
      continue;
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int(ours.px[i + c]) - int(ref.px[i + c])));
  }
  EXPECT_LE(worst, tolerance);
  EXPECT_LE(worstAlpha, tolerance);
}

Rgba Noise(int w, int h, uint32_t seed, int levels)
{
  Rgba p;
  p.w = w, p.h = h;
  // Of every 21 pixels the first 7 share one value and the other 14 are random: pixels 21 to 27
  // are all 3, and 28 to 41 are noise.
  for (int i = 0; i < w * h; ++i) {
    // Runs of repeats among the noise exercise long codes as well as table resets.
    uint32_t v = (i / 7) % 3 ? Lcg(seed) : uint32_t(i / 7);
    p.px.insert(p.px.end(), {uint8_t(v % levels), uint8_t((v >> 8) % levels), uint8_t((v >> 16) % levels), 255});
  }
  return p;
}

void ToKit(const Rgba &p, KitImage *image, int bits)
{
  // Allocates the image; the caller has to free it.
  ASSERT_EQ(KitImageAlloc(image, p.w, p.h, bits), KIT_OK);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const uint8_t *s = &p.px[(size_t(y) * p.w + x) * 4];
      uint8_t *row = KitRow(image, y);
      if (bits == 24) {
        row[3 * x] = s[2], row[3 * x + 1] = s[1], row[3 * x + 2] = s[0];
      } else {
        // Index from the red channel; the palette maps it to a colour of its own.
        row[x] = s[0];
      }
    }
  for (int i = 0; i < 256; ++i) {
    // The green value 255 - i alone makes all 256 colours different, so a wrong index always shows
    // in the colour. Index 10 becomes blue 30, green 245, red 10; blue wraps above index 85.
    image->palette[i][0] = uint8_t(i * 3), image->palette[i][1] = uint8_t(255 - i);
    image->palette[i][2] = uint8_t(i);
  }
}

Rgba FromKit(const KitImage &image)
{
  // Looks indices up in the palette, so paletted images are compared by colour. A writer or reader
  // may then number its colours differently without failing a test.
  Rgba p;
  p.w = image.width, p.h = image.height;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const uint8_t *row = KitRow(&image, y);
      const uint8_t *bgr = image.bits == 8 ? image.palette[row[x]] : row + 3 * x;
      p.px.insert(p.px.end(), {bgr[2], bgr[1], bgr[0], 255});
    }
  return p;
}

}  // namespace

TEST(ImagingKit, TiffAndGifMatchReferenceRenderings)
{
  VELK_REQUIRE_MEDIA(root, "tiff");
  struct Case {
    KitFormat format;
    const char *file, *ref;
    int tolerance;
    bool alpha;
  };
  // References: ImageMagick's reading of each file, saved once as 8-bit RGBA PNG.
  const Case kCases[] = {
      {KIT_TIFF, "tiff/flower-minisblack-16.tif", "flower-minisblack-16.png", 1, false},
      {KIT_TIFF, "tiff/flower-palette-08.tif", "flower-palette-08.png", 1, false},
      {KIT_TIFF, "tiff/flower-rgb-contig-10.tif", "flower-rgb-contig-10.png", 1, false},
      {KIT_TIFF, "tiff/flower-rgb-contig-16.tif", "flower-rgb-contig-16.png", 1, false},
      {KIT_TIFF, "tiff/flower-rgb-planar-08.tif", "flower-rgb-planar-08.png", 0, false},
      {KIT_TIFF, "tiff/flower-separated-contig-08.tif", "flower-separated-contig-08.png", 1, false},
      {KIT_TIFF, "tiff/strike.tif", "strike.png", 1, true},
      {KIT_TIFF, "tiff/quad-tile.tif", "quad-tile.png", 0, false},
      {KIT_TIFF, "tiff/tiff_16bit_RGBa.tiff", "tiff_16bit_RGBa.png", 1, true},
      {KIT_GIF, "gif/hopper.gif", "hopper.png", 0, false},
      {KIT_GIF, "gif/transparent.gif", "transparent.png", 0, false},
      {KIT_GIF, "gif/gif_triangle_interlaced.gif", "gif_triangle_interlaced.png", 0, false},
  };
  for (const Case &c : kCases) {
    std::string path = velktest::MediaPath(c.file);
    if (path.empty())
      continue;
    SCOPED_TRACE(c.file);
    Rgba ours, ref;
    ASSERT_EQ(LoadKit(c.format, path, &ours, c.alpha), KIT_OK);
    // The reference is decoded by the other library and not by the kit, so an error in the kit's
    // own PNG reader cannot spoil the comparison.
    ASSERT_TRUE(LoadStb(RefPath(c.ref), &ref));
    ExpectLike(ours, ref, c.tolerance, c.alpha);
  }
  // The same flowers saved by ImageMagick with the other compressions: Deflate and LZW with the
  // horizontal predictor (8 and 16 bits, strips and tiles) and PackBits.
  const Case kRecompressed[] = {
      {KIT_TIFF, "flower-deflate-pred.tif", "flower-rgb-planar-08.png", 0, false},
      {KIT_TIFF, "flower-packbits.tif", "flower-rgb-planar-08.png", 0, false},
      {KIT_TIFF, "flower-lzw-pred-tiles.tif", "flower-rgb-planar-08.png", 0, false},
      {KIT_TIFF, "flower-lzw-pred-16.tif", "flower-rgb-contig-16.png", 1, false},
  };
  // These files lie beside the references and not in the media folder, so none of them is skipped.
  // They hold the same pictures, so a difference points to the decompression or the predictor.
  for (const Case &c : kRecompressed) {
    SCOPED_TRACE(c.file);
    Rgba ours, ref;
    ASSERT_EQ(LoadKit(c.format, RefPath(c.file), &ours, false), KIT_OK);
    ASSERT_TRUE(LoadStb(RefPath(c.ref), &ref));
    ExpectLike(ours, ref, c.tolerance, false);
  }
}

TEST(ImagingKit, HandBuiltRunLengthAndLzwCases)
{
  std::string dir = velktest::ScratchDir();
  // An RLE8 BMP of 4x3: a run, a literal, end of line, a delta that skips to row 2, end.
  // Rows are bottom-up: file row 0 is the bottom row.
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 12, 0, 0, 0, 40, 0, 0, 0,
                              4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0};
  // Fills up the header with zeros, the colour count among them. Only the data offset, 54 + 12 =
  // 66, then shows that the palette has three entries and where it ends.
  bmp.resize(54, 0);
  for (int i = 0; i < 3; ++i)
    bmp.insert(bmp.end(), {uint8_t(i * 100), uint8_t(i * 50), uint8_t(i * 10), 0});
  bmp.insert(bmp.end(), {2, 1, 0, 3, 2, 0, 1, 0,   // row 0: 1 1 then literal 2 0 (1 pad)
                         0, 0,                     // end of line
                         0, 2, 1, 1,               // delta: x + 1, y + 1 -> row 2 at x 1
                         3, 2,                     // row 2: x 1..3 = 2
                         9, 1,                     // a run past the row's end is cut
                         0, 1});
  WriteFile(dir + "\\rle8.bmp", bmp);
  KitImage image;
  ASSERT_EQ(KitImageAlloc(&image, 4, 3, 8), KIT_OK);
  ASSERT_EQ(KitLoad(KIT_BMP, (dir + "\\rle8.bmp").c_str(), &image), KIT_OK);
  // The end of line moves to x 0 of row 1, and the delta from there to x 1 of row 2. Pixels that
  // no code reaches, all of row 1 and the first of row 2, keep index 0.
  const uint8_t kExpect[3][4] = {{0, 2, 2, 2}, {0, 0, 0, 0}, {1, 1, 2, 0}};  // top-down
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(KitRow(&image, y)[x], kExpect[y][x]) << x << "," << y;
  // The first palette byte is blue, 2 x 100 for entry 2.
  EXPECT_EQ(image.palette[2][0], 200);
  KitImageFree(&image);

  // RLE4 of 4x2: the bottom row a run of alternating nibbles 1 2, the top row an absolute run
  // of three nibbles 3 0 1 (two bytes, already even) leaving its last pixel untouched.
  std::vector<uint8_t> rle4 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 64, 0, 0, 0, 40, 0, 0, 0,
                               4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0};
  // Sixteen palette entries of four bytes, all black; the test looks at the indices and not at the
  // colours.
  rle4.resize(54 + 64, 0);
  // The byte 0x12 repeated over four pixels gives 1 2 1 2. In the absolute run 0x30 0x10 the
  // fourth half byte is only filling and must not be written to the picture.
  rle4.insert(rle4.end(), {4, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 1});
  WriteFile(dir + "\\rle4.bmp", rle4);
  ASSERT_EQ(KitImageAlloc(&image, 4, 2, 8), KIT_OK);
  ASSERT_EQ(KitLoad(KIT_BMP, (dir + "\\rle4.bmp").c_str(), &image), KIT_OK);
  const uint8_t kExpect4[2][4] = {{3, 0, 1, 0}, {1, 2, 1, 2}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(KitRow(&image, y)[x], kExpect4[y][x]) << x << "," << y;
  KitImageFree(&image);

  // GIF LZW, 2-bit codes: clear 4, then 1, 6 (the string "1 1" before the table holds it),
  // 1 and the end code 5 at the grown width of 4 bits: 4 | 1 << 3 | 6 << 6 | 1 << 9 | 5 << 12.
  const uint8_t kCodes[] = {0x8C, 0x53};
  uint8_t out[8];
  // The filler makes every byte the decoder writes visible, including one behind the last pixel.
  std::memset(out, 0xEE, sizeof out);
  // The codes give 1, then 1 1, then 1: four pixels, fewer than the six there is room for. The
  // return value is the number of pixels decoded, not the size of the buffer.
  EXPECT_EQ(KitGifLzwDecode(kCodes, 2, 2, out, 6), 4u);
  const uint8_t kPixels[8] = {1, 1, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(out, kPixels, 8), 0);
  // A stream longer than its picture is cut at the picture's end.
  std::memset(out, 0xEE, sizeof out);
  // Code 6 yields two pixels at once and the last code a fourth, so the limit of 3 has to be
  // checked for each pixel written.
  EXPECT_EQ(KitGifLzwDecode(kCodes, 2, 2, out, 3), 3u);
  EXPECT_EQ(out[3], 0xEE);
}

TEST(ImagingKit, WritersReadBack)
{
  std::string dir = velktest::ScratchDir();
  // LZW TIFF, true colour and paletted, long enough to fill and reset the code table.
  for (int bits : {24, 8}) {
    SCOPED_TRACE(bits);
    Rgba noise = Noise(333, 211, uint32_t(bits), bits == 8 ? 256 : 256);
    KitImage image;
    ToKit(noise, &image, bits);
    std::string path = dir + "\\lzw" + std::to_string(bits) + ".tif";
    ASSERT_EQ(KitSaveTiffLzw(path.c_str(), &image), KIT_OK);
    KitInfo info;
    ASSERT_EQ(KitInfoRead(KIT_TIFF, path.c_str(), &info), KIT_OK);
    EXPECT_EQ(info.bits, bits);
    Rgba back;
    ASSERT_EQ(LoadKit(KIT_TIFF, path, &back, false), KIT_OK);
    // Compared after the palette lookup, which for the 8-bit file also tests that the palette was
    // stored and read back.
    EXPECT_EQ(MaxDiff(back, FromKit(image), false), 0);
    KitImageFree(&image);
  }

  // Three GIF frames appended to one file: loop count, delays, positions and pixels.
  std::string gif = dir + "\\three.gif";
  std::vector<Rgba> frames;
  for (int k = 0; k < 3; ++k) {
    frames.push_back(Noise(61, 37, uint32_t(10 + k), 256));
    KitImage image;
    ToKit(frames.back(), &image, 8);
    // Entry 7 had blue 21 and now gets 0, 1 or 2, so the three tables differ in one byte. That is
    // enough to make a single palette for the whole file impossible.
    image.palette[7][0] = uint8_t(k);  // every frame has a table of its own
    KitGifAppend a = {61, 37, 0, 60000, 0, 0, 4 + k};
    ASSERT_EQ(KitGifAppendFrame(gif.c_str(), &image, &a), KIT_OK);
    // Replaces the noise by the colours the palette gives it, since that is what a reader returns.
    // This has to follow the change to the palette.
    frames.back() = FromKit(image);
    KitImageFree(&image);
  }
  KitInfo info;
  ASSERT_EQ(KitInfoRead(KIT_GIF, gif.c_str(), &info), KIT_OK);
  EXPECT_EQ(info.frameCount, 3);
  EXPECT_EQ(info.loopCount, 60000);
  EXPECT_EQ(info.bits, 24);  // the tables differ
  KitImage canvas;
  // One canvas serves all frames and is not cleared between them, so they are loaded in their
  // order; each covers it completely and leaves nothing of the one before.
  ASSERT_EQ(KitImageAlloc(&canvas, 61, 37, 24), KIT_OK);
  for (int k = 0; k < 3; ++k) {
    KitGifFrame f;
    ASSERT_EQ(KitGifFrameInfo(gif.c_str(), k, &f), KIT_OK);
    EXPECT_EQ(f.delay, 4 + k);
    EXPECT_EQ(f.disposal, 0);
    // -1 means that the frame has no transparent index.
    EXPECT_EQ(f.transparent, -1);
    ASSERT_EQ(KitLoadGifFrame(gif.c_str(), k, &canvas), KIT_OK);
    EXPECT_EQ(MaxDiff(FromKit(canvas), frames[size_t(k)], false), 0);
  }
  KitImageFree(&canvas);

  // JPEG at quality 90 of a real photograph stays above 30 dB.
  VELK_REQUIRE_MEDIA(photo, "jpeg/testorig.png");
  Rgba src;
  ASSERT_TRUE(LoadStb(photo, &src));
  KitImage image;
  ToKit(src, &image, 24);
  std::string jpg = dir + "\\q90.jpg";
  ASSERT_EQ(KitSaveJpeg(jpg.c_str(), &image, 90), KIT_OK);
  KitImageFree(&image);
  Rgba back;
  ASSERT_EQ(LoadKit(KIT_JPEG, jpg, &back, false), KIT_OK);
  ASSERT_EQ(back.w, src.w);
  double se = 0;
  for (size_t i = 0; i < src.px.size(); ++i)
    if ((i & 3) != 3)
      se += double(int(src.px[i]) - int(back.px[i])) * double(int(src.px[i]) - int(back.px[i]));
  // The mean square error is taken over the three colour channels. 30 dB corresponds to a mean
  // square error of 255 x 255 / 1000, about 65, or some 8 levels a channel.
  double psnr = 10 * std::log10(255.0 * 255.0 / (se / (double(src.w) * src.h * 3)));
  std::printf("JPEG quality 90: PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 30.0);
}

TEST(ImagingKit, DamagedFilesAreRefused)
{
  VELK_REQUIRE_MEDIA(root, "png");
  struct Case {
    KitFormat format;
    const char *file;
  };
  const Case kRefused[] = {
      {KIT_PNG, "png/badcrc.png"},       {KIT_PNG, "png/badadler.png"},
      {KIT_BMP, "bmp/shortfile.bmp"},    {KIT_GIF, "gif/zero_width.gif"},
      {KIT_JPEG, "jpeg/testimgari.jpg"}, {KIT_JPEG, "jpeg/monkey12.jpg"},
      {KIT_TIFF, "tiff/hopper_bigtiff.tif"}, {KIT_TIFF, "tiff/caspian.tif"},
  };
  for (const Case &c : kRefused) {
    SCOPED_TRACE(c.file);
    Rgba p;
    // Any error will do, from reading the header or from the pixels, as long as the file is not
    // accepted.
    EXPECT_NE(LoadKit(c.format, velktest::MediaPath(c.file), &p), KIT_OK);
  }
  // Cut short or broken inside: refused, or decoded as far as the data goes, never a fault.
  std::string dir = velktest::ScratchDir();
  const Case kCut[] = {{KIT_BMP, "bmp/badrle.bmp"},        {KIT_BMP, "bmp/pal8rle.bmp"},
                       {KIT_JPEG, "jpeg/truncated_jpeg.jpg"}, {KIT_TIFF, "tiff/strike.tif"},
                       {KIT_TIFF, "tiff/quad-tile.tif"},     {KIT_GIF, "gif/chi.gif"},
                       {KIT_PNG, "png/ibasn6a16.png"},       {KIT_TGA, "tga/CTC32.TGA"}};
  for (const Case &c : kCut) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(velktest::MediaPath(c.file).c_str(), "rb");
    ASSERT_TRUE(f != nullptr);
    bytes.resize(4 << 20);
    // The buffer starts at 4 MiB and is then cut to the number of bytes read, which is known
    // before the resize takes place.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // The cuts fall late in the data, early in the data and, at 300 bytes, in or just behind the
    // headers and tables, so different parts of each reader run out of input.
    for (size_t keep : {bytes.size() * 3 / 4, bytes.size() / 3, size_t(300)}) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(keep));
      std::string path = dir + "\\cut.bin";
      WriteFile(path, cut);
      Rgba p;
      int r = LoadKit(c.format, path, &p);
      // A partly decoded picture is as good as a refusal, but another code, such as one for a
      // missing file, would mean that the reader misjudged the damage. The file's name says
      // nothing about its format; the argument alone decides.
      EXPECT_TRUE(r == KIT_OK || r == KIT_ERR_DAMAGED || r == KIT_ERR_FORMAT) << keep << " " << r;
    }
  }
  // A TIFF whose strip lies past the end of the file.
  std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
  // Writes one directory entry with a count of 1, all numbers low byte first. A 16-bit value then
  // lies in the first two bytes of the value field, so types 3 and 4 can share this code.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    tif.insert(tif.end(), {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0,
                           uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
  };
  // Width 8, height 8, then the strip's offset and length. The file is just 62 bytes long, so a
  // strip at 100000 lies far behind its end.
  entry(256, 3, 8);
  entry(257, 3, 8);
  entry(273, 4, 100000);
  entry(279, 4, 64);
  tif.insert(tif.end(), {0, 0, 0, 0});
  WriteFile(dir + "\\past.tif", tif);
  Rgba p;
  // The directory itself is well formed, so the answer has to be the code for damage and not the
  // one for an unsupported format.
  EXPECT_EQ(LoadKit(KIT_TIFF, dir + "\\past.tif", &p), KIT_ERR_DAMAGED);
}
