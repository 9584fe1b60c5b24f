// Damaged files the fuzz targets found, as hand-built cases: each must be refused or decoded the
// same every time, never reach past its buffers, and leak nothing. Built for Windows and for the
// native sanitizer run, where a write past a buffer or a leak fails the test by itself.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/media.h"
#include "media/kit/kit_internal.h"

// A JPEG whose frame has no scan: the decoder produces the picture from samples nothing wrote,
// which must be zero (black) rather than the heap's earlier contents.
TEST(DamagedInput, JpegWithoutScanIsBlackNotEarlierMemory)
{
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00,
                                     0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
  for (int round = 0; round < 4; round++) {
    // Freed blocks of the decoder's sizes, filled, so that reused memory would show.
    for (size_t n : {64u, 79u, 128u, 256u}) {
      void *p = std::malloc(n);
      std::memset(p, 0xA5, n);
      std::free(p);
    }
    KitInfo info{};
    KitPicture pic;
    ASSERT_EQ(KitDecodeJpeg(jpeg.data(), jpeg.size(), &info, &pic, 0), KIT_OK);
    ASSERT_EQ(info.width, 8);
    ASSERT_EQ(info.height, 8);
    for (uint8_t v : pic.pixels)
      ASSERT_EQ(v, 0);
  }
}

// A DHT table whose 16 code counts add up to more than 256 codes is refused before the JPEG
// decoder builds it (it would write past the table's room), also when only the size is asked.
TEST(DamagedInput, JpegHuffmanTableOfTooManyCodesIsRefused)
{
  for (uint32_t codes : {256u, 300u}) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC4};
    const uint32_t length = 2 + 17 + codes;
    jpeg.push_back(uint8_t(length >> 8));
    jpeg.push_back(uint8_t(length));
    jpeg.push_back(0x00);  // DC table 0
    for (int k = 0; k < 14; k++)
      jpeg.push_back(0);
    jpeg.push_back(uint8_t(codes - 255));  // codes of 15 bits
    jpeg.push_back(255);                   // codes of 16 bits
    jpeg.insert(jpeg.end(), codes, 0x01);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    for (int infoOnly : {1, 0}) {
      KitInfo info{};
      KitPicture pic;
      const int r = KitDecodeJpeg(jpeg.data(), jpeg.size(), &info, &pic, infoOnly);
      // 256 codes fit: that file fails later for want of a frame header, as any such file.
      EXPECT_EQ(r, codes > 256 ? KIT_ERR_DAMAGED : KIT_ERR_FORMAT) << codes << " " << infoOnly;
    }
  }
}

namespace {

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
  for (int k = 0; k < 4; k++)
    b.push_back(uint8_t(v >> (8 * k)));
}

void Attribute(std::vector<uint8_t> &b, const char *name, const char *type,
               const std::vector<uint8_t> &value)
{
  b.insert(b.end(), name, name + std::strlen(name) + 1);
  b.insert(b.end(), type, type + std::strlen(type) + 1);
  Put32(b, uint32_t(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

}  // namespace

// A 4 x 2 half-float B, G, R image in single-line zlib blocks whose data does not inflate: the
// decoder has its planes allocated when the first block fails, and must refuse the file without
// touching the destination and without keeping those planes.
TEST(DamagedInput, ExrBlockThatDoesNotInflateIsRefusedAndFreed)
{
  std::vector<uint8_t> exr = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  std::vector<uint8_t> channels;
  for (const char *name : {"B", "G", "R"}) {
    channels.insert(channels.end(), {uint8_t(name[0]), 0});
    Put32(channels, 1);  // half
    Put32(channels, 0);  // linear flag and reserved bytes
    Put32(channels, 1);
    Put32(channels, 1);
  }
  channels.push_back(0);
  std::vector<uint8_t> box;
  for (uint32_t v : {0u, 0u, 3u, 1u})
    Put32(box, v);
  std::vector<uint8_t> one, zero8(8, 0), center(8, 0);
  Put32(one, 0x3F800000);  // 1.0f
  Attribute(exr, "channels", "chlist", channels);
  Attribute(exr, "compression", "compression", {2});  // zlib, one line a block
  Attribute(exr, "dataWindow", "box2i", box);
  Attribute(exr, "displayWindow", "box2i", box);
  Attribute(exr, "lineOrder", "lineOrder", {0});
  Attribute(exr, "pixelAspectRatio", "float", one);
  Attribute(exr, "screenWindowCenter", "v2f", center);
  Attribute(exr, "screenWindowWidth", "float", one);
  exr.push_back(0);
  const uint32_t table = uint32_t(exr.size()), first = table + 16, block = 8 + 8;
  for (uint32_t y = 0; y < 2; y++) {
    Put32(exr, first + y * block);
    Put32(exr, 0);
  }
  for (uint32_t y = 0; y < 2; y++) {
    Put32(exr, y);
    Put32(exr, 8);  // 8 bytes standing for a 24-byte line: they must inflate, and do not
    exr.insert(exr.end(), {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  std::vector<float> frame(4 * 2 * 4, -7.0f);
  for (int round = 0; round < 3; round++) {
    char error[MEDIA_EXR_ERROR_CHARS] = "";
    EXPECT_LT(MediaExrDecode(frame.data(), 4, 2, exr.data(), exr.size(), "B;G;R;A", error), 0);
    for (float v : frame)
      ASSERT_EQ(v, -7.0f);
  }
}

// Raw paletted video whose last record is a palette cut short by the end of the file: the
// palette in use stays as it was (the missing bytes were taken from the stack before), and a
// frame record before it is read in full.
TEST(DamagedInput, RawVideoPaletteCutShortIsNotTaken)
{
  std::vector<uint8_t> bytes;
  Put32(bytes, 1);  // a 3 x 2 frame
  for (uint8_t v = 1; v <= 6; v++)
    bytes.push_back(v);
  Put32(bytes, 0);  // a palette of 100 bytes instead of 768
  bytes.insert(bytes.end(), 100, 0x33);
  const std::string path = velktest::ScratchDir() + "/cut.raw";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  for (uint32_t skip : {0u, 1u}) {
    FileStream *s = StreamOpenRead(4096, path.c_str(), 0);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> frame(4 * 2, 0xEE), palette(768, 0x11);
    EXPECT_EQ(MediaReadRawRecords(s, 3, 2, 4, skip, frame.data(), palette.data()), 0);
    EXPECT_EQ(palette, std::vector<uint8_t>(768, 0x11));
    if (skip == 0)
      EXPECT_EQ(frame, (std::vector<uint8_t>{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));
    else  // the skipped frame leaves the picture as it was
      EXPECT_EQ(frame, std::vector<uint8_t>(8, 0xEE));
    // Past the end nothing more is read and nothing changes.
    EXPECT_EQ(MediaReadRawRecords(s, 3, 2, 4, 0, frame.data(), palette.data()), 0);
    EXPECT_EQ(palette, std::vector<uint8_t>(768, 0x11));
    StreamClose(s);
  }
}

// A list line whose sequence pattern has more marks than a number has digits: the marks before
// the number become zeros, however many there are, and the name never runs past its buffer.
TEST(DamagedInput, LongRunOfSequenceMarksExpandsInPlace)
{
  const std::string pattern = "m" + std::string(40, '?') + ".png";
  char out[MEDIA_PATH_CHARS];
  MediaExpandSequenceName(out, sizeof out, pattern.c_str(), 1234);
  EXPECT_EQ(std::string(out), "m" + std::string(36, '0') + "1234.png");
  char small[16];
  std::memset(small, 0x5A, sizeof small);
  MediaExpandSequenceName(small, 12, pattern.c_str(), 7);
  EXPECT_EQ(std::string(small), "m0000000000");
  EXPECT_EQ(small[12], 0x5A);
}

// GIF frames that claim far more than the 6 x 4 logical screen (up to 16000 x 16000 from a few
// hundred bytes): the picture is the frame cut to the screen's width and height, never the
// claimed size, and holds the stream's lines as before, interlaced or not, 0 where the stream
// ends; drawn at its position it fills the screen's part that it covers.
TEST(DamagedInput, GifFrameFarLargerThanTheScreenIsCutToIt)
{
  struct Case {
    int32_t width, height, lines;  // the frame's claim, and the lines its stream holds
    bool interlaced;
  };
  const Case cases[] = {{16000, 16000, 4, false}, {5, 3, 3, false}, {6, 20, 20, true},
                        {16000, 16000, 3, true},  {7, 2, 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.interlaced ? " i" : ""));
    // The stream's line of each row.
    std::vector<int32_t> lineOf(size_t(c.height));
    const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    int32_t line = 0;
    for (int pass = 0; pass < 4; ++pass)
      for (int32_t y = start[pass]; c.interlaced && y < c.height; y += step[pass])
        lineOf[size_t(y)] = line++;
    for (int32_t y = 0; !c.interlaced && y < c.height; ++y)
      lineOf[size_t(y)] = y;
    auto value = [](int32_t l, int32_t x) { return uint8_t((l * 3 + x) & 3); };
    std::vector<uint8_t> pixels;
    for (int32_t l = 0; l < c.lines; ++l)
      for (int32_t x = 0; x < c.width; ++x)
        pixels.push_back(value(l, x));
    std::vector<uint8_t> codes;
    KitGifLzwEncode(pixels.data(), pixels.size(), 2, &codes);
    auto u16 = [](std::vector<uint8_t> &v, int32_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    u16(gif, 6), u16(gif, 4);
    gif.insert(gif.end(), {0x81, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 0x2C});
    u16(gif, 2), u16(gif, 1), u16(gif, c.width), u16(gif, c.height);
    gif.insert(gif.end(), {uint8_t(c.interlaced ? 0x40 : 0), 2});
    for (size_t at = 0; at < codes.size(); at += 255) {
      const size_t n = std::min<size_t>(255, codes.size() - at);
      gif.push_back(uint8_t(n));
      gif.insert(gif.end(), codes.begin() + ptrdiff_t(at), codes.begin() + ptrdiff_t(at + n));
    }
    gif.insert(gif.end(), {0, 0x3B});

    KitInfo info;
    std::memset(&info, 0, sizeof info);
    KitGifFrame frame;
    KitPicture pic;
    ASSERT_EQ(KitDecodeGif(gif.data(), gif.size(), &info, 0, &frame, &pic), KIT_OK);
    EXPECT_EQ(frame.width, c.width);
    EXPECT_EQ(frame.height, c.height);
    const int32_t vw = std::min(c.width, 6), vh = std::min(c.height, 4);
    ASSERT_EQ(pic.width, vw);
    ASSERT_EQ(pic.height, vh);
    ASSERT_EQ(pic.pixels.size(), size_t(vw) * size_t(vh));
    for (int32_t y = 0; y < vh; ++y)
      for (int32_t x = 0; x < vw; ++x) {
        const int32_t l = lineOf[size_t(y)];
        ASSERT_EQ(pic.Row(y)[x], l < c.lines ? value(l, x) : 0) << x << "," << y;
      }
    // Drawn at (2, 1) on a screen-sized 8-bit image (rows bottom-up, 2 bytes of padding each): the
    // covered part, the rest untouched.
    std::vector<uint8_t> canvas(8 * 4, 9);
    KitImage image;
    std::memset(&image, 0, sizeof image);
    image.width = 6, image.height = 4, image.bits = 8, image.rowBytes = 8, image.data = canvas.data();
    KitComposeGifFrame(pic, frame, info, &image);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const bool covered = x >= 2 && x < 6 && x - 2 < c.width && y >= 1 && y - 1 < c.height;
        const int32_t l = covered ? lineOf[size_t(y - 1)] : 0;
        const uint8_t want = !covered ? 9 : l < c.lines ? value(l, x - 2) : 0;
        EXPECT_EQ(KitRow(&image, y)[x], want) << x << "," << y;
      }
  }
}
