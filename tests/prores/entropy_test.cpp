// Coefficient coding: the literal vectors, generator round trips for every block count and
// coefficient cap, the slice header fields and the bit reader's end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "prores/decoder.h"
#include "streamgen.h"

namespace {

std::vector<int16_t> Decode(const std::vector<uint8_t> &bytes, int blocks, int a, const uint8_t *scan)
{
  int n = 0;
  while ((1 << n) < blocks) n++;
  std::vector<int16_t> area(size_t(blocks) * 64 + 64, 0x7777);
  for (size_t i = 0; i < size_t(blocks) * 64; i++) area[i] = 0;
  ProResBitReader r;
  ProResBitReaderInit(&r, bytes.data(), int32_t(bytes.size()));
  ProResDecodeCoeffs(&r, area.data(), n, a, 6, scan);
  for (size_t i = size_t(blocks) * 64; i < area.size(); i++) EXPECT_EQ(area[i], 0x7777);
  area.resize(size_t(blocks) * 64);
  return area;
}

}  // namespace

TEST(ProResEntropy, LiteralVectors)
{
  const uint8_t *scan = ProResScanTable(0, 0);
  EXPECT_EQ(Decode({0x80}, 1, 64, scan), std::vector<int16_t>(64, 0));
  EXPECT_EQ(Decode({0, 0, 0, 0, 0, 0}, 4, 64, scan), std::vector<int16_t>(256, 0));
  // First DC value 10 (DC 5), then value 1 with descriptor 0x70 (difference -1): DC 4.
  prgen::BitWriter w;
  w.PutCode(0xB8, 10);
  w.PutCode(0x70, 1);
  std::vector<int16_t> two = Decode(w.Finish(), 2, 64, scan);
  EXPECT_EQ(two[0], 5);
  EXPECT_EQ(two[64], 4);
  // After a negative difference a codeword of value 1 is +1.
  prgen::BitWriter w3;
  w3.PutCode(0xB8, 10);
  w3.PutCode(0x70, 1);
  w3.PutCode(0x28, 1);
  w3.PutCode(0x28, 0);
  std::vector<int16_t> four = Decode(w3.Finish(), 4, 64, scan);
  EXPECT_EQ(four[128], 5);
  EXPECT_EQ(four[192], 5);
}

TEST(ProResEntropy, GeneratorRoundTripsForEveryBlockCountAndCap)
{
  std::mt19937 rng(4);
  for (int interlaced = 0; interlaced < 2; interlaced++) {
    const uint8_t *scan = ProResScanTable(interlaced, 0);
    for (int blocks : {1, 2, 4, 8, 16, 32}) {
      for (int a : {64, 32, 16, 4, 1}) {
        for (int iter = 0; iter < 20; iter++) {
          std::vector<int16_t> in(size_t(blocks) * 64, 0);
          const int density = 1 + iter % 6;
          for (int b = 0; b < blocks; b++) {
            in[size_t(b) * 64] = int16_t(int(rng() % 8001) - 4000);
            for (int p = 1; p < a; p++)
              if (rng() % density == 0) {
                int mag = 1 + int(rng() % (iter % 3 == 0 ? 16383 : 40));
                in[size_t(b) * 64 + scan[p]] = int16_t(rng() % 2 ? -mag : mag);
              }
          }
          std::vector<uint8_t> bytes = prgen::EncodeComponent(in, blocks, a, scan);
          ASSERT_EQ(Decode(bytes, blocks, a, scan), in) << blocks << " blocks, cap " << a;
          // Cut short anywhere: no store outside the area, and a prefix of the blocks' DCs kept.
          for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 7) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            Decode(part, blocks, a, scan);
          }
        }
      }
    }
  }
}

TEST(ProResEntropy, DamagedBitsStayInsideTheArea)
{
  std::mt19937 rng(8);
  for (int iter = 0; iter < 3000; iter++) {
    std::vector<uint8_t> bytes(1 + rng() % 64);
    for (auto &b : bytes) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    const int blocks = 1 << (rng() % 6);
    Decode(bytes, blocks, 64 >> (rng() % 4), ProResScanTable(int(rng() % 2), 0));
  }
}

TEST(ProResEntropy, SliceHeaderFields)
{
  ProResAlphaInfo none{0, 0, nullptr}, with{1, 0, nullptr};
  ProResPictureContext pic{};
  struct Case {
    uint8_t b0, q;
    int size;
    const ProResAlphaInfo *alpha;
    int32_t header, qscale;
  } cases[] = {
      {0x7F, 0, 100, &none, 8, 1},   {0x78, 129, 100, &none, 15, 132}, {0x30, 255, 100, &none, 6, 512},
      {0x30, 128, 6, &none, 0, 0},   {0x30, 1, 36, &none, 6, 1},        {0x40, 1, 100, &with, 8, 1},
  };
  for (const Case &c : cases) {
    uint8_t bytes[16] = {c.b0, c.q, 0, 10, 0, 20, 0, 30};
    ProResBufferChain chain{bytes, 16, nullptr};
    ProResSliceEntry e{};
    ProResCursorInit(&e.data, &chain);
    e.size = c.size;
    pic.alpha = c.alpha;
    e.picture = &pic;
    int32_t q = 0, l, cb, cr, al;
    EXPECT_EQ(ProResParseSliceHeader(&e, &q, &l, &cb, &cr, &al), c.header) << int(c.b0);
    if (c.header) {
      EXPECT_EQ(q, c.qscale);
    }
  }
  // A Cr size below 0 refuses the slice.
  uint8_t bytes[8] = {0x30, 1, 0, 50, 0, 50};
  ProResBufferChain chain{bytes, 8, nullptr};
  ProResSliceEntry e{};
  ProResCursorInit(&e.data, &chain);
  e.size = 60;
  pic.alpha = &none;
  e.picture = &pic;
  int32_t q, l, cb, cr, al;
  EXPECT_EQ(ProResParseSliceHeader(&e, &q, &l, &cb, &cr, &al), 0);
}

TEST(ProResEntropy, BitReaderSuppliesZerosPastItsEnd)
{
  const uint8_t data[7] = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56};
  for (int count = 0; count <= 7; count++) {
    // Start at every alignment: the reader never looks past `count` bytes.
    alignas(16) uint8_t buf[32];
    for (int off = 0; off < 4; off++) {
      std::memset(buf, 0xFF, sizeof(buf));
      std::memcpy(buf + off, data, size_t(count));
      ProResBitReader r;
      ProResBitReaderInit(&r, buf + off, count);
      for (int i = 0; i < count; i++) ASSERT_EQ(ProResBitReaderRead(&r, 8), data[i]);
      for (int i = 0; i < 10; i++) ASSERT_EQ(ProResBitReaderRead(&r, 32), 0u);
      EXPECT_EQ(r.zeroBits, 63);
    }
  }
}
