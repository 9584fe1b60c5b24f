// Frames assembled bit by bit from the bitstream rules (not by the stream generator), with the
// decoded samples worked out from the dequantisation and inverse-transform formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "prores/kernels/kernels.h"
#include "prores_helpers.h"

using namespace prtest;

namespace {

// Bytes from a string of '0' and '1' (spaces ignored), zero-padded to a whole byte.
std::vector<uint8_t> Bits(const std::string &text)
{
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    n++;
  }
  return out;
}

void Append(std::vector<uint8_t> &v, const std::vector<uint8_t> &more) { v.insert(v.end(), more.begin(), more.end()); }
void Be16(std::vector<uint8_t> &v, int x)
{
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void Be32(std::vector<uint8_t> &v, uint32_t x)
{
  Be16(v, int(x >> 16));
  Be16(v, int(x & 0xFFFF));
}

// A progressive 16 x 16 4:2:2 frame of one macroblock in one slice, default matrices (all 4),
// quantisation index 8, no alpha: container, 20-byte frame header, 8-byte picture header,
// slice-size table, 6-byte slice header, then the luma, Cb and Cr bytes.
std::vector<uint8_t> OneMacroblockFrame(const std::vector<uint8_t> &luma, const std::vector<uint8_t> &cb,
                                        const std::vector<uint8_t> &cr)
{
  std::vector<uint8_t> slice = {0x30, 8};  // header size 6 << 3, q 8
  Be16(slice, int(luma.size()));
  Be16(slice, int(cb.size()));
  Append(slice, luma);
  Append(slice, cb);
  Append(slice, cr);
  std::vector<uint8_t> picture = {0x40};  // header size 8 << 3
  Be32(picture, uint32_t(8 + 2 + slice.size()));
  Be16(picture, 1);       // slices
  picture.push_back(0);   // log2 slice width 0: one macroblock
  Be16(picture, int(slice.size()));
  Append(picture, slice);
  std::vector<uint8_t> frame;
  Be32(frame, uint32_t(8 + 20 + picture.size()));
  Append(frame, {'i', 'c', 'p', 'f'});
  Be16(frame, 20);  // header size
  Append(frame, {0, 0, 't', 'e', 's', 't'});  // reserved, version 0, encoder
  Be16(frame, 16);
  Be16(frame, 16);
  Append(frame, {0x80, 0, 0, 0, 1, 0, 0, 0});  // 4:2:2 progressive, BT.709, no alpha, no matrices
  Append(frame, picture);
  return frame;
}

// The 8-bit code of a zero-centred 8-bit sample, as y408 stores it.
int Y408(int s) { return std::min(std::max(s, -128), 127) + 128; }

}  // namespace

// DC-only blocks: with q 8 and weight 4 the factor is 32, a DC coefficient c dequantises to
// (32c) >> 1 = 16c, and every sample of the block is 16c x 2^(P - 14): c / 4 at 8 bits, 8c at
// 13 bits, at every output size.
TEST(ProResHandmade, DcOnlyBlocksDecodeToTheirLevelAtEverySize)
{
  // Luma, 4 blocks. First DC with descriptor 0xB8 (exp-Golomb order 6, Rice order 5):
  // v = 320 is exp-Golomb N = v + 32 = 352 = 101100000b with 3 leading zeros -> DC 160.
  // Block 1, descriptor 0x70 (the previous difference counts as 3): '1' + '000' is v = 0, diff 0.
  // Block 2, descriptor 0x04 (previous difference 0): '1' is v = 0.
  // Block 3, 0x04: v = 15 is N = v + 1 = 16 = 10000b with 4 leading zeros -> diff -8, DC 152.
  const std::vector<uint8_t> luma = Bits("000 101100000  1000  1  0000 10000");
  // Cb, 2 blocks: v = 159 (N = 191 = 10111111b, 2 zeros) -> DC -80; then 0x70: v = 80 is
  // N = v + 8 = 88 = 1011000b with 3 zeros -> diff +40, DC -40.
  const std::vector<uint8_t> cb = Bits("00 10111111  000 1011000");
  // Cr: 0xB8 Rice part '1' + '00111' is v = 7 -> DC -4; then 0x70 '1000' -> diff 0.
  const std::vector<uint8_t> cr = Bits("1 00111  1 000");
  ASSERT_EQ(luma, (std::vector<uint8_t>{0x16, 0x08, 0x84, 0x00}));
  const std::vector<uint8_t> frame = OneMacroblockFrame(luma, cb, cr);
  ASSERT_EQ(frame.size(), 53u);

  const int dcLuma[4] = {160, 160, 160, 152}, dcCb[2] = {-80, -40}, dcCr[2] = {-4, -4};
  DriverDecoder dec(2, ~0u);
  const int modeShift[12][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
                                {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}};
  for (int mode : {1, 2, 6, 7, 8, 9, 10, 11}) {
    Output o = DecodeMode(dec, frame, PRF_Y408, 16, 16, mode);
    ASSERT_EQ(o.result, 53) << "mode " << mode;
    const int hs = modeShift[mode][0], vs = modeShift[mode][1];
    for (int y = 0; y < (16 >> vs); y++)
      for (int x = 0; x < (16 >> hs); x++) {
        const int h = y >= (8 >> vs), right = x >= (8 >> hs);
        const uint8_t *p = o.Row(y) + 4 * x;
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], Y408(dcLuma[2 * h + right] / 4)) << "mode " << mode << " x " << x << " y " << y;
        EXPECT_EQ(p[2], Y408(dcCb[h] / 4)) << "mode " << mode;
        EXPECT_EQ(p[3], Y408(dcCr[h] / 4)) << "mode " << mode;
      }
  }
  // 13 bits through y416: (8c + 4096) x 8.
  Output o = DecodeMode(dec, frame, PRF_Y416, 16, 16, 1);
  ASSERT_EQ(o.result, 53);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const uint8_t *p = o.Row(y) + 8 * x;
      const int h = y >= 8;
      EXPECT_EQ(p[2] | p[3] << 8, (8 * dcLuma[2 * h + (x >= 8)] + 4096) * 8);
      EXPECT_EQ(p[4] | p[5] << 8, (8 * dcCb[h] + 4096) * 8);
      EXPECT_EQ(p[6] | p[7] << 8, (8 * dcCr[h] + 4096) * 8);
    }
}

// One AC coefficient: horizontal frequency 1 of block 0 (coding position 1, scan entry 1).
// Its dequantised value X = (24 x 32) >> 1 = 384 gives the orthonormal inverse DCT
// X / (4 sqrt 2) x cos((2x + 1) pi / 16) on every row, times 2^(P - 11).
TEST(ProResHandmade, OneAcCoefficientGivesItsCosineRow)
{
  // DCs: 0xB8 '1' + '00000' (v 0), 0x70 '1000', 0x04 '1', 0x04 '1': all four DCs 0.
  // AC: position 4 = block 0, coding position 1. Run with 0x04 (the previous run counts as 4):
  // '1' is run 0. Level with 0x05 (previous magnitude counts as 2; switch 1, exp-Golomb order 1):
  // magnitude 24 is v = 23 = 10111b, 5 leading zeros and 10 bits in all; then sign '0'.
  const std::vector<uint8_t> luma = Bits("1 00000  1000  1  1   1  00000 10111  0");
  ASSERT_EQ(luma.size(), 3u);
  // Cb and Cr have no bytes: both decode as all zero (Cr takes the slice's remaining 0 bytes).
  const std::vector<uint8_t> frame = OneMacroblockFrame(luma, {}, {});
  DriverDecoder dec(1, ~0u);
  const double pi = 3.14159265358979323846;
  for (int precision : {8, 13}) {
    Output o = DecodeMode(dec, frame, precision == 8 ? PRF_Y408 : PRF_Y416, 16, 16, 1);
    ASSERT_EQ(o.result, int32_t(frame.size()));
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        double exact = 0;
        if (x < 8 && y < 8) exact = 384 / (4 * std::sqrt(2.0)) * std::cos((2 * x + 1) * pi / 16) * std::ldexp(1.0, precision - 11);
        int decoded, chroma;
        if (precision == 8) {
          decoded = o.Row(y)[4 * x + 1] - 128;
          chroma = o.Row(y)[4 * x + 2] - 128;
        } else {
          const uint8_t *p = o.Row(y) + 8 * x;
          decoded = (p[2] | p[3] << 8) / 8 - 4096;
          chroma = (p[4] | p[5] << 8) / 8 - 4096;
        }
        // The fixed-point transform rounds its intermediate results: within one unit of the exact value.
        EXPECT_LE(std::abs(decoded - exact), 1.0) << "P " << precision << " x " << x << " y " << y << " exact " << exact;
        EXPECT_EQ(chroma, 0);
      }
    // At 8 bits the exact row is 8.32, 7.05, 4.71, 1.66 and its mirror: rounded 8, 7, 5, 2.
    if (precision == 8) {
      const int row[8] = {8, 7, 5, 2, -2, -5, -7, -8};
      int far = 0;
      for (int x = 0; x < 8; x++) far += std::abs(o.Row(3)[4 * x + 1] - 128 - row[x]);
      EXPECT_LE(far, 2);
    }
  }
}
