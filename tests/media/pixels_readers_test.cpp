// Pixel readers and row converters: bytes laid out by hand, expected pixels from the layouts.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/pixels.h"

namespace {

// A palette whose entry i is red i, green 255 - i, blue i ^ 0x5A.
std::vector<uint8_t> TestPalette()
{
  // Entries take three bytes each, red first, so 256 of them fill 768.
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[i * 3] = uint8_t(i);
    p[i * 3 + 1] = uint8_t(255 - i);
    p[i * 3 + 2] = uint8_t(i ^ 0x5A);
  }
  return p;
}

// 65535 x 65537 = 4294967295, which over 2^32 falls just short of 1 and becomes exactly 1.0f in
// the cast. Working in double leaves that cast as the only rounding.
float Unit16(uint32_t v) { return float(double(v) * 65537.0 / 4294967296.0); }

TEST(MediaPixelReaders, EightBitReadersFollowTheLayouts)
{
  const std::vector<uint8_t> pal = TestPalette();
  // 5-5-5: red 31, green 2, blue 1 -> 0x7C41.
  const uint8_t p555[] = {0x00, 0x00, 0x41, 0x7C};
  // Each 5-bit channel is shifted up by 3, so 31 gives 0xF8 and not 0xFF. Index 1 lies behind a
  // zero pixel, so a wrong offset would show.
  EXPECT_EQ(MediaFetch555(nullptr, p555, 1), 0x00F81008u);
  const uint8_t bgr[] = {1, 2, 3, 0x10, 0x20, 0x30};
  EXPECT_EQ(MediaFetchBgr(nullptr, bgr, 1), 0x00302010u);
  const uint8_t bgra[] = {0x00, 0x40, 0xFF, 0x80};
  EXPECT_EQ(MediaFetchBgra(nullptr, bgra, 0), 0x80FF4000u);
  // (c x a + 127) / 255: 255 x 128 -> 128, 64 x 128 -> 32.
  EXPECT_EQ(MediaFetchBgraPremul(nullptr, bgra, 0), 0x80802000u);
  // Big-endian A, R, G, B.
  const uint8_t rgba64[] = {0x80, 0x11, 0xFF, 0x22, 0x40, 0x33, 0x02, 0x44};
  // The high byte of each 16-bit channel is kept and the low one dropped.
  EXPECT_EQ(MediaFetchRgba64High(nullptr, rgba64, 0), 0x80FF4002u);
  // Blue 2 becomes (2 x 128 + 127) / 255 = 1.
  EXPECT_EQ(MediaFetchRgba64HighPremul(nullptr, rgba64, 0), 0x80802001u);
  const uint8_t idx[] = {0, 7, 200};
  // The palette arrives through the user pointer. Entry 200 has green 255 - 200 = 55, and alpha is
  // 0.
  EXPECT_EQ(MediaFetchPalette(pal.data(), idx, 2), 200u << 16 | 55u << 8 | (200u ^ 0x5A));
}

TEST(MediaPixelReaders, FloatReaders)
{
  const uint8_t rgba64[] = {0x80, 0x00, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x01};
  float scratch[4];
  // The result must be read through the returned pointer, which need not be scratch. The bytes run
  // alpha to blue, so the floats come out in reverse order.
  const float *f = MediaFetchRgba64Float(nullptr, scratch, rgba64, 0);
  EXPECT_EQ(f[0], Unit16(1));
  EXPECT_EQ(f[1], Unit16(0x4000));
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_EQ(f[3], Unit16(0x8000));
  f = MediaFetchRgba64FloatPremul(nullptr, scratch, rgba64, 0);
  EXPECT_EQ(f[0], 0.0f);  // below 0.00001 after the multiplication
  EXPECT_EQ(f[1], Unit16(0x4000) * Unit16(0x8000));
  EXPECT_EQ(f[2], Unit16(0x8000));
  EXPECT_EQ(f[3], Unit16(0x8000));

  const float pixels[8] = {0.1f, 0.2f, 0.3f, 0.4f, 2.0f, 0.5f, 0.25f, 0.5f};
  const uint8_t *row = reinterpret_cast<const uint8_t *>(pixels);
  // Packed floats need no conversion, so the address inside the row itself is returned and scratch
  // is not used.
  EXPECT_EQ(MediaFetchFloat(nullptr, scratch, row, 1), pixels + 4);
  f = MediaFetchFloatPremul(nullptr, scratch, row, 1);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.25f);
  EXPECT_EQ(f[2], 0.125f);
  EXPECT_EQ(f[3], 0.5f);
}

TEST(MediaPixelReaders, ChoiceByDepth)
{
  // Premultiplying makes no difference at 16 and 24 bits, where the readers find no alpha. 64 bits
  // has readers of both kinds, 128 only float ones, and a depth without a reader, such as 12,
  // gives null from both choosers.
  const struct {
    uint32_t bits;
    int premultiply;
    MediaFetch8Fn fetch8;
    MediaFetchFloatFn fetchFloat;
  } cases[] = {
      {8, 0, MediaFetchPalette, nullptr},
      {16, 1, MediaFetch555, nullptr},
      {24, 1, MediaFetchBgr, nullptr},
      {32, 0, MediaFetchBgra, nullptr},
      {32, 1, MediaFetchBgraPremul, nullptr},
      {64, 0, MediaFetchRgba64High, MediaFetchRgba64Float},
      {64, 1, MediaFetchRgba64HighPremul, MediaFetchRgba64FloatPremul},
      {128, 0, nullptr, MediaFetchFloat},
      {128, 1, nullptr, MediaFetchFloatPremul},
      {12, 0, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(MediaChooseFetch8(c.bits, c.premultiply), c.fetch8) << c.bits;
    EXPECT_EQ(MediaChooseFetchFloat(c.bits, c.premultiply), c.fetchFloat) << c.bits;
  }
}

TEST(MediaPixelReaders, RowConverters)
{
  const std::vector<uint8_t> pal = TestPalette();
  uint32_t out[4];
  const uint8_t p555[] = {0x41, 0x7C, 0xFF, 0x7F};
  MediaRow555ToBgra(out, p555, 2, nullptr);
  EXPECT_EQ(out[0], 0x00F81008u);
  EXPECT_EQ(out[1], 0x00F8F8F8u);
  const uint8_t bgr[] = {1, 2, 3, 4, 5, 6};
  MediaRowBgrToBgra(out, bgr, 2, nullptr);
  EXPECT_EQ(out[0], 0x00030201u);
  EXPECT_EQ(out[1], 0x00060504u);
  const uint32_t bgra[2] = {0x80FF4000u, 0x01020304u};
  MediaRowCopyBgra(out, bgra, 2, nullptr);
  EXPECT_EQ(out[1], 0x01020304u);
  // The NoAlpha converters write alpha as 0, not as opaque, and leave the colour alone.
  MediaRowCopyBgraNoAlpha(out, bgra, 2, nullptr);
  EXPECT_EQ(out[0], 0x00FF4000u);
  EXPECT_EQ(out[1], 0x00020304u);
  const uint8_t rgba64[] = {0x80, 0x00, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x01};
  MediaRowRgba64High(out, rgba64, 1, nullptr);
  EXPECT_EQ(out[0], 0x80FF4000u);
  MediaRowRgba64HighNoAlpha(out, rgba64, 1, nullptr);
  EXPECT_EQ(out[0], 0x00FF4000u);
  float f[8];
  MediaRowRgba64ToFloat(f, rgba64, 1, nullptr);
  EXPECT_EQ(f[0], Unit16(1));
  EXPECT_EQ(f[1], Unit16(0x4000));
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_EQ(f[3], Unit16(0x8000));
  MediaRowRgba64ToFloatNoAlpha(f, rgba64, 1, nullptr);
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_EQ(f[3], 0.0f);
  const float fl[8] = {0.1f, 0.2f, 0.3f, 0.4f, 2.0f, 0.5f, 0.25f, 0.5f};
  MediaRowCopyFloat(f, fl, 2, nullptr);
  // Compared as bytes, since a plain copy must keep every bit.
  EXPECT_EQ(0, std::memcmp(f, fl, sizeof(fl)));
  MediaRowCopyFloatNoAlpha(f, fl, 2, nullptr);
  EXPECT_EQ(f[4], 2.0f);
  EXPECT_EQ(f[3], 0.0f);
  EXPECT_EQ(f[7], 0.0f);
  const uint8_t idx[] = {0, 200};
  MediaRowPaletteToBgra(out, idx, 2, pal.data());
  // Entry 0 is red 0, green 255, blue 0x5A.
  EXPECT_EQ(out[0], 0x0000FF5Au);
  EXPECT_EQ(out[1], 200u << 16 | 55u << 8 | (200u ^ 0x5A));
  // The low nibble comes first, so 0x21 gives 1, 2. Five values take three bytes, and only the low
  // half of the last is used; bytes has no room for a sixth.
  const uint8_t nibbles[] = {0x21, 0x43, 0x05};
  uint8_t bytes[5];
  MediaRowNibblesToBytes(bytes, nibbles, 5, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  uint8_t copy[3];
  MediaRowCopy8(copy, nibbles, 3, nullptr);
  EXPECT_EQ(0, std::memcmp(copy, nibbles, 3));
}

}  // namespace
