// Damaged files the fuzz targets found, as hand-built cases: each must be refused or decoded the
// same every time, never reach past its buffers, and leak nothing. Built for Windows and for the
// native sanitizer run, where a write past a buffer or a leak fails the test by itself.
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
