// Coefficient coding: the literal vectors, generator round trips for every block count and
// coefficient cap, the slice header fields and the bit reader's end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "prores/decoder.h"
#include "streamgen.h"

namespace {

// Checks the coefficient decoder in three ways: against hand-worked codewords, against
// coefficients the stream generator encoded, and against a slow bit-by-bit model of the same rules
// that shares no tables with it. The helper below decodes one component into a zeroed area and
// watches the space behind it, so even tests that drop the result catch a store past the end. The
// model further down must agree with the real decoder on broken input too. Random cases come from
// fixed seeds.
std::vector<int16_t> Decode(const std::vector<uint8_t> &bytes, int blocks, int a, const uint8_t *scan)
{
  // The decoder takes the block count as a power of two: 4 blocks give n = 2.
  int n = 0;
  while ((1 << n) < blocks) n++;
  // The last 64 entries are a guard. The rest must start at zero because the decoder stores coded
  // values only and leaves skipped coefficients alone.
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
  // 0x80 is a 1 bit and five zero bits, which codes DC 0; nothing but zeros follows, and that ends
  // the component. Six zero bytes end it before the first DC.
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
  // The last difference was +1, so magnitude 1 selects 0x28 again, and value 0 repeats DC 5.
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
          // Density 1 fills every position below the cap; density 6 leaves about five in six
          // empty, giving longer runs.
          const int density = 1 + iter % 6;
          for (int b = 0; b < blocks; b++) {
            in[size_t(b) * 64] = int16_t(int(rng() % 8001) - 4000);
            for (int p = 1; p < a; p++)
              if (rng() % density == 0) {
                // Every third iteration reaches up to 16383, the largest level the decoding rules
                // accept.
                int mag = 1 + int(rng() % (iter % 3 == 0 ? 16383 : 40));
                in[size_t(b) * 64 + scan[p]] = int16_t(rng() % 2 ? -mag : mag);
              }
          }
          std::vector<uint8_t> bytes = prgen::EncodeComponent(in, blocks, a, scan);
          ASSERT_EQ(Decode(bytes, blocks, a, scan), in) << blocks << " blocks, cap " << a;
          // Cut short anywhere: no store outside the area, and a prefix of the blocks' DCs kept.
          for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 7) {
            // The first cut is 0, so empty input is covered, and the step gives at most seven cuts
            // per component.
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
    // The extra zero bytes bring on long codewords and early ends more often than even noise
    // would.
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
    // Big-endian sizes follow the first two bytes: luma 10, Cb 20. With a 6-byte header a slice of
    // 36 bytes leaves Cr exactly 0, which is still accepted.
    uint8_t bytes[16] = {c.b0, c.q, 0, 10, 0, 20, 0, 30};
    ProResBufferChain chain{bytes, 16, nullptr};
    ProResSliceEntry e{};
    ProResCursorInit(&e.data, &chain);
    e.size = c.size;
    pic.alpha = c.alpha;
    e.picture = &pic;
    int32_t q = 0, l, cb, cr, al;
    EXPECT_EQ(ProResParseSliceHeader(&e, &q, &l, &cb, &cr, &al), c.header) << int(c.b0);
    // The scale is compared only for accepted slices. Index 129 gives (129 - 96) * 4 = 132, but
    // 255 must stop at 512, not reach 636.
    if (c.header) {
      EXPECT_EQ(q, c.qscale);
    }
  }
  // A Cr size below 0 refuses the slice.
  uint8_t bytes[8] = {0x30, 1, 0, 50, 0, 50};
  ProResBufferChain chain{bytes, 8, nullptr};
  ProResSliceEntry e{};
  ProResCursorInit(&e.data, &chain);
  // 60 - 6 - 50 - 50 leaves -46 bytes for Cr.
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
      // Surrounding the data with 0xFF turns any byte taken from outside it into ones where zeros
      // are expected.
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

namespace {

// The coefficient rules read codeword by codeword over a bit position, zeros past the end: the
// reference the table-driven decoder must match on any bytes. A codeword longer than 32 bits
// ends the component, as in the decoder.
struct RuleReader {
  // Held by reference, so the vector must outlive the reader.
  const std::vector<uint8_t> &bytes;
  uint64_t pos = 0;
  uint32_t Bit(uint64_t i) const { return i / 8 < bytes.size() ? (bytes[i / 8] >> (7 - i % 8)) & 1 : 0; }
  // Peeks at the next 32 bits without moving pos; callers treat an all-zero window as the end of
  // the component.
  uint32_t Window() const
  {
    uint32_t w = 0;
    for (int i = 0; i < 32; i++) w = w << 1 | Bit(pos + uint64_t(i));
    return w;
  }
  // The descriptor packs three fields: the longest zero prefix that still means a Rice code, the
  // exponential-Golomb order and the Rice order. On failure neither pos nor *v changes.
  bool Code(uint32_t d, uint32_t *v)
  {
    const uint32_t W = Window();
    const int sw = d & 3, eg = (d >> 2) & 7, rice = d >> 5;
    int q = 0;
    while (q < 32 && !(W >> (31 - q) & 1)) q++;
    if (q > sw) {
      // With 0x28 the fields are 0, 2 and 1. Bits 0100 have one leading zero, so the length is 2 +
      // 2 - 0 = 4 and the value 4 - 4 + 2 = 2, following on from the Rice codes for 0 and 1.
      const int len = 2 * q + eg - sw;
      if (len > 32) return false;
      *v = uint32_t(uint64_t(W) >> (32 - len)) - (1u << eg) + (uint32_t(sw + 1) << rice);
      pos += uint64_t(len);
    } else if (rice > 0) {
      *v = (uint32_t(q) << rice) + ((W >> (31 - q - rice)) & ((1u << rice) - 1));
      pos += uint64_t(q + 1 + rice);
    } else {
      *v = uint32_t(q);
      pos += uint64_t(q + 1);
    }
    return true;
  }
};

// Reads all DCs first, then run, level and sign triples. The caller must zero the area; an early
// return keeps whatever was stored so far.
void DecodeByRules(const std::vector<uint8_t> &bytes, int16_t *area, int n, int a, int s, const uint8_t *scan)
{
  RuleReader r{bytes};
  uint32_t v;
  if (r.Window() == 0 || !r.Code(0xB8, &v)) return;
  // Odd values are negative: 1 is -1, 2 is +1, 10 is +5.
  int16_t dc = int16_t((v & 1) ? -int32_t((v + 1) >> 1) : int32_t(v >> 1));
  area[0] = dc;
  // Starting at 3 makes the first difference use descriptor 0x70.
  int32_t prev = 3;
  for (int b = 1; b < (1 << n); b++) {
    const int32_t m = prev < 0 ? -prev : prev;
    if (r.Window() == 0 || !r.Code(m == 0 ? 0x04 : m == 1 ? 0x28 : m == 2 ? 0x4D : 0x70, &v)) return;
    int32_t diff = (v & 1) ? -int32_t((v + 1) >> 1) : int32_t(v >> 1);
    if (prev < 0) diff = -diff;
    // Unsigned 16-bit addition lets a damaged DC wrap instead of overflowing.
    dc = int16_t(uint16_t(dc) + uint16_t(diff));
    area[b << s] = dc;
    prev = diff;
  }
  // Positions run across all blocks before moving along the scan, so the first 1 << n are the DCs
  // already read.
  uint32_t prevRun = 4, prevMag = 2, pos = 1u << n;
  while (r.Window() != 0) {
    const uint32_t runD = prevRun <= 1 ? 0x06 : prevRun <= 3 ? 0x05 : prevRun == 4 ? 0x04 : prevRun <= 8 ? 0x29
                          : prevRun <= 14 ? 0x28 : 0x4C;
    const uint32_t levelD = prevMag == 1 ? 0x0A : prevMag == 2 ? 0x05 : prevMag == 3 ? 0x06 : prevMag == 4 ? 0x04
                            : prevMag <= 8 ? 0x28 : 0x4C;
    uint32_t run, level;
    if (!r.Code(runD, &run) || r.Window() == 0 || !r.Code(levelD, &level)) return;
    // Levels are coded less one, since a zero coefficient belongs to a run.
    level += 1;
    // 2015 is 63 * 32 - 1, the longest run that still lands inside 32 blocks.
    if (run > 2015 || level > 16383) return;
    const bool negative = r.Bit(r.pos) != 0;
    r.pos++;
    pos += run;
    if (pos >= uint32_t(a) << n) return;
    // With n = 2 and s = 6, position 9 is scan entry 2 of block 1, stored 64 entries in.
    area[scan[pos >> n] + ((pos & ((1u << n) - 1)) << s)] = int16_t(negative ? -int32_t(level) : int32_t(level));
    pos++;
    prevRun = run;
    prevMag = level;
  }
}

}  // namespace

// The table-driven decoder (8-byte refills, then the shared reader for the last bytes) against the
// rules read codeword by codeword, on generator components cut and damaged anywhere and on random
// bytes, for the full-size slice layouts and a few others, both scans, full and reduced caps.
TEST(ProResEntropy, TableDecoderEqualsTheRulesOnAnyBytes)
{
  std::mt19937 rng(29);
  // Each pair is log2 of the block count and of the spacing between blocks. Spacing 7 leaves 64
  // unused entries after each block, which must stay zero.
  const struct {
    int n, s;
  } layouts[] = {{5, 6}, {4, 7}, {5, 7}, {3, 6}, {0, 6}, {2, 7}};
  for (const auto &l : layouts)
    for (int interlaced = 0; interlaced < 2; interlaced++)
      for (int a : {64, 16}) {
        const uint8_t *scan = ProResScanTable(interlaced, 0);
        const int blocks = 1 << l.n;
        for (int iter = 0; iter < 60; iter++) {
          std::vector<uint8_t> bytes;
          // Iterations rotate through intact components, damaged and cut ones, and random bytes,
          // which may be none at all.
          if (iter % 3 == 2) {
            bytes.resize(rng() % 200);
            for (auto &b : bytes) b = uint8_t(rng() % 3 == 0 ? rng() % 4 : rng());
          } else {
            std::vector<int16_t> in(size_t(blocks) * 64, 0);
            for (int b = 0; b < blocks; b++) {
              in[size_t(b) * 64] = int16_t(int(rng() % 2001) - 1000);
              for (int p = 1; p < a; p++)
                if (rng() % (1 + iter % 4) == 0) {
                  const int mag = 1 + int(rng() % (iter % 5 == 0 ? 3000 : 12));
                  in[size_t(b) * 64 + scan[p]] = int16_t(rng() % 2 ? -mag : mag);
                }
            }
            bytes = prgen::EncodeComponent(in, blocks, a, scan);
            if (iter % 3 == 1 && !bytes.empty()) {
              for (int k = 0; k < 3; k++) bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
              bytes.resize(rng() % (bytes.size() + 1));
            }
          }
          // The 64 spare entries are compared as well, so a nonzero store past the last block
          // fails the test.
          const size_t size = (size_t(blocks) << l.s) + 64;
          std::vector<int16_t> want(size, 0), got(size, 0);
          DecodeByRules(bytes, want.data(), l.n, a, l.s, scan);
          ProResBitReader r;
          ProResBitReaderInit(&r, bytes.data(), int32_t(bytes.size()));
          ProResDecodeCoeffs(&r, got.data(), l.n, a, l.s, scan);
          ASSERT_EQ(got, want) << "blocks " << blocks << " stride " << (1 << l.s) << " interlaced " << interlaced
                               << " cap " << a << " iteration " << iter << " bytes " << bytes.size();
        }
      }
}
