// Alpha planes: encoder literal vectors, encode-then-decode through all eight decoders, row
// strides and truncated data; and the 4:4:4 RGB kernels against their plain twins.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <cstring>
#include <random>
#include <vector>

#include "prores/alpha/alpha.h"
#include "prores/kernels/rgb444.h"

namespace {

// Spreads the samples over 4-byte pixels with alpha in byte 0 and returns just the bytes the
// encoder reports. The values must number width * rows; extra adds samples in the code, not in the
// source.
std::vector<uint8_t> Encode8(const std::vector<uint8_t> &values, int width, int extra, int rows, int32_t *opaque,
                             int64_t bufferSize = 4096)
{
  std::vector<uint8_t> px(values.size() * 4, 0);
  for (size_t i = 0; i < values.size(); i++) px[4 * i] = values[i];
  std::vector<uint8_t> out(size_t(bufferSize) + 8, 0xEE);
  int64_t n = ProResAlphaEncode8(px.data(), width * 4, out.data(), bufferSize, width, extra, rows, opaque, 0);
  // Eight guard bytes follow the space the encoder was told about. A change in them means it wrote
  // past bufferSize.
  for (size_t i = size_t(bufferSize); i < out.size(); i++) EXPECT_EQ(out[i], 0xEE);
  out.resize(size_t(n));
  return out;
}

// Pixels are 8 bytes with alpha first and its high byte leading, so 0x1234 is stored as 0x12,
// 0x34. The output gets 4 bytes per sample plus 64.
std::vector<uint8_t> Encode16(const std::vector<uint16_t> &values, int width, int rows, int32_t *opaque)
{
  std::vector<uint8_t> px(values.size() * 8, 0);
  for (size_t i = 0; i < values.size(); i++) {
    px[8 * i] = uint8_t(values[i] >> 8);
    px[8 * i + 1] = uint8_t(values[i]);
  }
  std::vector<uint8_t> out(values.size() * 4 + 64);
  int64_t n = ProResAlphaEncode16BE(px.data(), width * 8, out.data(), int64_t(out.size()), width, 0, rows, opaque, 0);
  out.resize(size_t(n));
  return out;
}

// Elem is the decoder's output sample type, and strideElems counts such samples, not bytes. The
// plane is filled with 0x5C and has 8 spare samples at its end, so callers can see what the
// decoder left alone.
template <typename Elem>
std::vector<Elem> DecodePlane(ProResAlphaDecodeFn fn, const std::vector<uint8_t> &code, int width, int rows,
                              int strideElems, bool *opaque)
{
  std::vector<Elem> plane(size_t(strideElems) * rows + 8);
  std::memset(plane.data(), 0x5C, plane.size() * sizeof(Elem));
  ProResBitReader r;
  ProResBitReaderInit(&r, code.data(), int32_t(code.size()));
  *opaque = fn(&r, reinterpret_cast<uint8_t *>(plane.data()), strideElems * int32_t(sizeof(Elem)), width, rows);
  return plane;
}

}  // namespace

TEST(ProResAlpha, EncoderLiteralVectors)
{
  using Bytes = std::vector<uint8_t>;
  int32_t opaque = -1;
  // The stream starts with a 1 bit and the 8-bit difference from 255, here 0. A 0 bit, four zero
  // bits and an 11-bit count of 255 then cover the other samples. That makes 25 bits, padded to 4
  // bytes.
  EXPECT_EQ(Encode8(Bytes(256, 255), 16, 0, 16, &opaque), (Bytes{0x80, 0x00, 0x7F, 0x80}));
  EXPECT_EQ(opaque, 1);
  // The difference is 254 - 255 = -1, stored as 0xFF after its 1 bit. One more 1 bit says that the
  // value does not repeat, giving 10 bits.
  EXPECT_EQ(Encode8(Bytes{254}, 1, 0, 1, &opaque), (Bytes{0xFF, 0xC0}));
  EXPECT_EQ(opaque, 0);
  // Differences wrap at 256: 0 - 255 becomes 1, so the second sample is coded as a 1 bit, 00000001
  // and the closing 1 bit.
  EXPECT_EQ(Encode8(Bytes{255, 0}, 2, 0, 1, &opaque), (Bytes{0x80, 0x60, 0x30}));
  // extra = 3: each row is coded as width + 3 samples, the last four equal.
  Bytes withExtra = Encode8(Bytes{10, 20, 30, 40, 50, 60}, 3, 3, 2, &opaque);
  bool o;
  std::vector<uint8_t> plane = DecodePlane<uint8_t>(ProResAlphaDecode8, withExtra, 6, 2, 6, &o);
  EXPECT_EQ(std::vector<uint8_t>(plane.begin(), plane.begin() + 12),
            (Bytes{10, 20, 30, 30, 30, 30, 40, 50, 60, 60, 60, 60}));
  // Float sources: 1.5 -> 65535, -0.2 -> 0, 0.5 -> 32768.
  const float fl[3][4] = {{1.5f, 0, 0, 0}, {-0.2f, 0, 0, 0}, {0.5f, 0, 0, 0}};
  uint8_t out[16];
  for (int i = 0; i < 3; i++) {
    // One pixel of four floats, 16 bytes, with alpha first. Reading the code back through the
    // 16-bit decoder shows the rounding: 0.5 * 65535 = 32767.5 goes up to 32768.
    ProResAlphaEncodeFloat(reinterpret_cast<const uint8_t *>(fl[i]), 16, out, 16, 1, 0, 1, &opaque, 0);
    bool op;
    std::vector<uint16_t> p = DecodePlane<uint16_t>(ProResAlphaDecode16To16, Bytes(out, out + 16), 1, 1, 1, &op);
    const uint16_t expected[3] = {65535, 0, 32768};
    EXPECT_EQ(p[0], expected[i]);
  }
  // A buffer of 8 bytes for a longer stream: 8 bytes, cut after the last whole run.
  Bytes many(100);
  for (int i = 0; i < 100; i++) many[size_t(i)] = uint8_t(250 + (i & 1));  // 10 bits, then 6 per run
  // The limit is met exactly: 10 bits for the first sample and 9 * 6 for the next nine fill 64
  // bits. The whole stream would need 10 + 99 * 6 = 604 bits.
  Bytes cut = Encode8(many, 100, 0, 1, &opaque, 8);
  EXPECT_EQ(cut.size(), 8u);
  // The shortest code for this sample takes 10 bits, so a one-byte buffer holds no whole run and
  // the length is 0.
  EXPECT_EQ(Encode8(Bytes{254}, 1, 0, 1, &opaque, 1).size(), 0u);
}

TEST(ProResAlpha, EncodeThenDecodeThroughEveryDecoder)
{
  // The fixed seed makes a failing iteration repeatable.
  std::mt19937 rng(21);
  for (int iter = 0; iter < 60; iter++) {
    const int width = 16 * (1 + iter % 8), rows = 1 + iter % 16;
    std::vector<uint16_t> v16(size_t(width) * rows);
    uint16_t cur = uint16_t(rng());
    for (auto &v : v16) {
      // Kinds 3 to 5 leave cur as it is, so about half the samples repeat the one before. Kind 1
      // moves it by -64 to 64, wrapping at 16 bits.
      const int kind = int(rng() % 6);
      if (kind == 0) cur = uint16_t(rng());
      else if (kind == 1) cur = uint16_t(cur + int(rng() % 129) - 64);
      else if (kind == 2) cur = 65535;
      v = cur;  // long runs of equal values, small and large steps
    }
    // Random planes are rarely all opaque, so every tenth one is made so to exercise a set opaque
    // flag.
    if (iter % 10 == 0) std::fill(v16.begin(), v16.end(), 65535);
    std::vector<uint8_t> v8(v16.size());
    for (size_t i = 0; i < v16.size(); i++) v8[i] = uint8_t(v16[i] >> 8);
    int32_t op8, op16;
    // At most 128 * 16 = 2048 samples are coded. At 10 bits each that is 2560 bytes, within
    // Encode8's default buffer of 4096.
    const std::vector<uint8_t> c8 = Encode8(v8, width, 0, rows, &op8), c16 = Encode16(v16, width, rows, &op16);
    const int stride = width + 3;  // rows not touching: runs cross the gaps, the gaps stay untouched
    bool o;
    // Decodes one stream with gaps between the rows and once without. The elem argument is a dummy
    // that only carries the sample type. An ASSERT in here ends this check, not the test.
    auto check = [&](auto fn, auto expect, auto elem, const std::vector<uint8_t> &code, int32_t opaque) {
      using Elem = decltype(elem);
      std::vector<Elem> p = DecodePlane<Elem>(fn, code, width, rows, stride, &o);
      EXPECT_EQ(o, opaque != 0);
      for (int y = 0; y < rows; y++) {
        for (int x = 0; x < width; x++) ASSERT_EQ(p[size_t(y) * stride + x], expect(size_t(y) * width + x)) << iter;
        Elem guard;
        std::memset(&guard, 0x5C, sizeof(guard));
        // Gap samples are compared as bytes, so the float decoders are held to the untouched fill
        // pattern as well.
        for (int x = width; x < stride; x++) ASSERT_EQ(std::memcmp(&p[size_t(y) * stride + x], &guard, sizeof(Elem)), 0);
      }
      // Contiguous rows walk as one plane and give the same samples.
      std::vector<Elem> q = DecodePlane<Elem>(fn, code, width, rows, width, &o);
      for (int y = 0; y < rows; y++)
        for (int x = 0; x < width; x++) ASSERT_EQ(q[size_t(y) * width + x], p[size_t(y) * stride + x]);
    };
    check(ProResAlphaDecode8, [&](size_t i) { return v8[i]; }, uint8_t(), c8, op8);
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535.
    check(ProResAlphaDecode16Out, [&](size_t i) { return uint16_t(v8[i] * 257); }, uint16_t(), c8, op8);
    // Scales 0 to 255 onto 16 to 235: 438 / 510 equals 219 / 255, and adding 255, half the
    // divisor, rounds to nearest. For 255 this is 111945 / 510 = 219, plus 16 = 235.
    check(ProResAlphaDecode8V408, [&](size_t i) { return uint8_t(16 + (v8[i] * 438 + 255) / 510); }, uint8_t(), c8, op8);
    check(ProResAlphaDecode8Float, [&](size_t i) { return float(double(v8[i]) / 255.0); }, float(), c8, op8);
    check(ProResAlphaDecode16To16, [&](size_t i) { return v16[i]; }, uint16_t(), c16, op16);
    // The arithmetic must be unsigned: 65535 * 65281 + 2^23 is 4286578943, which fits 32 bits but
    // not a signed int.
    check(ProResAlphaDecode16To8, [&](size_t i) { return uint8_t((v16[i] * 65281u + (1u << 23)) >> 24); }, uint8_t(), c16, op16);
    check(ProResAlphaDecode16V408, [&](size_t i) { return uint8_t(16 + ((v16[i] * 56065u + (1u << 23)) >> 24)); }, uint8_t(), c16, op16);
    check(ProResAlphaDecode16Float, [&](size_t i) { return float(double(v16[i]) / 65535.0); }, float(), c16, op16);
  }
  // Conversions of the extremes: 65535 -> 255, 235, 65535, 1.0; 32768 -> 128; 8-bit 128 -> 32896.
  EXPECT_EQ((65535u * 65281u + (1u << 23)) >> 24, 255u);
  EXPECT_EQ((32768u * 65281u + (1u << 23)) >> 24, 128u);
  EXPECT_EQ(16 + ((65535u * 56065u + (1u << 23)) >> 24), 235u);
}

TEST(ProResAlpha, LongRunsAndTruncatedData)
{
  // 4096 equal values become runs of at most 2048 and decode back whole.
  int32_t opaque;
  std::vector<uint8_t> vals(4096, 7);
  std::vector<uint8_t> code = Encode8(vals, 256, 0, 16, &opaque);
  bool o;
  std::vector<uint8_t> p = DecodePlane<uint8_t>(ProResAlphaDecode8, code, 256, 16, 256, &o);
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[size_t(i)], 7);
  // No data at all: every sample one above the previous, from the maximum.
  p = DecodePlane<uint8_t>(ProResAlphaDecode8, {}, 16, 2, 16, &o);
  // Prediction starts at 255, so adding one wraps the first sample to 0 and the rest count up from
  // there.
  for (int i = 0; i < 32; i++) ASSERT_EQ(p[size_t(i)], uint8_t(i));
  EXPECT_FALSE(o);
  // The first byte after the 32 samples still holds the fill, so running out of data does not make
  // the decoder write too far.
  EXPECT_EQ(p[32], 0x5C);
}

TEST(ProResAlpha, RgbKernelsEqualPlainAndTheLiteralValues)
{
  std::mt19937 rng(31);
  for (int kind = 0; kind < PRW_COUNT; kind++) {
    const int bpp = kind == PRW_B64A || kind == PRW_B64A_ALPHA ? 8 : 4;
    for (int rows = 0; rows <= 16; rows++) {
      for (int matrix : {1, 6, 9, 0}) {
        alignas(16) int16_t s[12 * 64];
        // One coefficient in eight takes the full 16-bit range to reach clamping and overflow; the
        // others stay within -4096 to 4095.
        for (auto &v : s) v = int16_t(rng() % 8 == 0 ? rng() : int(rng() % 8192) - 4096);
        alignas(16) uint8_t alpha[16 * 40];
        for (auto &a : alpha) a = uint8_t(rng());
        // Leaves 32 bytes between rows. With 8-byte pixels the stride is 160, the largest the
        // buffers are sized for.
        const int stride = 16 * bpp + 32;
        alignas(16) uint8_t a[16 * 160 + 64], b[16 * 160 + 64], c[16 * 160 + 64];
        std::memset(a, 0xA5, sizeof(a));
        std::memset(b, 0xA5, sizeof(b));
        std::memset(c, 0xA5, sizeof(c));
        // The plain and unaligned kernels write 4 bytes past a 16-byte boundary, while the third
        // table gets an aligned target. Its result is therefore compared from a + 4.
        kProResRgb444Plain[kind](a + 4, s, stride, rows, alpha, 40, matrix);
        kProResRgb444Sse2Unaligned[kind](b + 4, s, stride, rows, alpha, 40, matrix);
        kProResRgb444Sse2[kind](c, s, stride, rows, alpha, 40, matrix);
        _mm_sfence();
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << kind << " rows " << rows;
        ASSERT_EQ(0, std::memcmp(a + 4, c, sizeof(a) - 4)) << kind << " rows " << rows;
        for (size_t i = 0; i < sizeof(a) - 4; i++) {
          // i / stride is the row and i % stride the byte within it. Bytes in the gaps or beyond
          // the last row must keep 0xA5, and with rows = 0 that is all of them. Checking a is
          // enough, since b and c were found equal to it.
          const bool inside = i / stride < size_t(rows) && i % stride < size_t(16 * bpp);
          if (!inside) {
            ASSERT_EQ(a[i + 4], 0xA5);
          }
        }
      }
    }
  }
  // Literal values: black, white, the ties that round to even and the BT.709 red extreme.
  struct Case {
    // Black is y = -3584 and white 3424, a span of 7008. For -2416 the result is 1168 / 7008 =
    // 1/6, so 65535 / 6 = 10922.5 rounds to the even 10922, 0x2AAA. In 8 bits 42.5 gives 42, and
    // -80 gives 127.5, hence 128. The pair 29183 and 29184 straddles the 16-bit limit once 3584 is
    // added: 32767 stays white, 32768 wraps to black.
    int16_t y, cb, cr;
    int matrix, kind;
    // Expected bytes in memory order; the length also serves as the pixel size when the result is
    // picked out.
    std::vector<uint8_t> pixel;
  } cases[] = {
      {-3584, 0, 0, 1, PRW_B64A, {0xff, 0xff, 0, 0, 0, 0, 0, 0}},
      {3424, 0, 0, 1, PRW_B64A, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {0, 0, 0, 9, PRW_B64A, {0xff, 0xff, 0x82, 0xec, 0x82, 0xec, 0x82, 0xec}},
      {-2416, 0, 0, 6, PRW_B64A, {0xff, 0xff, 0x2a, 0xaa, 0x2a, 0xaa, 0x2a, 0xaa}},
      {-2416, 0, 0, 6, PRW_R210, {0x0a, 0xa2, 0xa8, 0xaa}},
      {0, 0, 3584, 1, PRW_B64A, {0xff, 0xff, 0xff, 0xff, 0x47, 0x00, 0x82, 0xec}},
      {-2096, -824, 3584, 1, PRW_32, {0xff, 255, 0, 0}},
      {-2096, -824, 3584, 6, PRW_BGRA, {2, 0, 233, 0xff}},
      {-2096, -824, 3584, 9, PRW_32, {0xff, 242, 0, 0}},
      {4088, 860, 635, 6, PRW_32, {0xff, 255, 252, 255}},
      {-853, -2992, -2893, 6, PRW_32, {0xff, 0, 209, 0}},
      {2324, -406, 2551, 9, PRW_32, {0xff, 255, 165, 188}},
      {29183, 0, 0, 1, PRW_32, {0xff, 255, 255, 255}},
      {29184, 0, 0, 1, PRW_32, {0xff, 0, 0, 0}},
      {-2416, 0, 0, 2, PRW_32, {0xff, 42, 42, 42}},
      {-80, 0, 0, 1, PRW_32, {0xff, 128, 128, 128}},
  };
  for (const Case &k : cases) {
    alignas(16) int16_t s[12 * 64];
    for (int i = 0; i < 4 * 64; i++) s[i] = k.y;
    // Blocks 0 to 3 hold luma, and after them Cb and Cr blocks alternate: 4, 6, 8 and 10 are Cb,
    // 5, 7, 9 and 11 are Cr.
    for (int b = 4; b < 12; b += 2)
      for (int i = 0; i < 64; i++) {
        s[b * 64 + i] = k.cb;
        s[(b + 1) * 64 + i] = k.cr;
      }
    for (const ProResRowKernel *table : {kProResRgb444Plain, kProResRgb444Sse2Unaligned}) {
      alignas(16) uint8_t out[16 * 128];
      // No alpha plane is passed, which suits these layouts: their expected alpha bytes are 0xff.
      table[k.kind](out, s, 128, 1, nullptr, 0, k.matrix);
      // Takes the last of the row's 16 pixels, bytes 60 to 63 for a 4-byte layout, so the kernel
      // must have filled the row to its end.
      EXPECT_EQ(std::vector<uint8_t>(out + 15 * k.pixel.size(), out + 16 * k.pixel.size()), k.pixel)
          << k.y << " " << k.cb << " " << k.cr << " matrix " << k.matrix;
    }
  }
}
