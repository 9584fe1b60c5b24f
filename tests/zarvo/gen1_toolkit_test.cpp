// The 8x8 toolkit against the numbers of the format: quantiser tables rebuilt from their rule,
// the worked transform and quantiser values, the coefficient and residue codings bit by bit, and
// writer-to-reader round trips with exact bit counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen1/gen1_kernels.h"
#include "zarvo/gen1/gen1_toolkit.h"

namespace {

// Weights are in row order, position i being row i / 8 and column i % 8, as CheckTable reads them.
// The first one is 16 here and in the inter list, which is why both sets of tables share their DC
// steps.
const int kIntraWeights[64] = {16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27,
                               27, 27, 26, 26, 26, 29, 29, 29, 27, 27, 27, 26, 34, 34, 34, 29,
                               29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38, 37, 35, 35, 34,
                               35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83};
const int kInterWeights[64] = {16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21,
                               21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23,
                               23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25, 26, 26, 26, 26,
                               25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33};
// One multiplier per quantiser level, relative to level 0: level 3 has 2, so it halves the
// quantised values of level 0.
const double kScale[16] = {1, 4.0 / 3, 5.0 / 3, 2,  8.0 / 3, 7.0 / 2, 4,  5,
                           6, 8,       12,      17, 22,      28,      34, 44};

// A level and position where the stored table holds exactly one more than the rounded rule gives.
// CheckTable adds that one, so an entry listed twice would add two.
struct Exception {
  int q, i;
};
const Exception kDIntraPlus[] = {
    {5, 33},  {6, 48},  {6, 53},  {7, 10},  {7, 21},  {7, 42},  {9, 8},   {9, 24},
    {9, 35},  {10, 25}, {10, 48}, {11, 2},  {11, 6},  {11, 20}, {11, 24}, {11, 28},
    {11, 33}, {11, 35}, {12, 37}, {12, 40}, {12, 51}, {12, 59}, {13, 2},  {13, 11},
    {13, 12}, {13, 20}, {13, 29}, {13, 31}, {13, 48}, {13, 60}, {14, 1},  {14, 10},
    {14, 11}, {14, 17}, {14, 18}, {14, 19}, {14, 21}, {14, 25}, {14, 26}, {14, 29},
    {14, 42}, {15, 21}, {15, 42}, {15, 44}, {15, 46}, {15, 48}};
const Exception kDInterPlus[] = {
    {0, 18},  {1, 27},  {3, 33},  {4, 34},  {7, 18},  {8, 33},  {9, 34},  {9, 61},
    {10, 3},  {10, 37}, {10, 40}, {11, 13}, {11, 16}, {11, 18}, {11, 20}, {11, 25},
    {11, 43}, {12, 14}, {12, 19}, {12, 26}, {12, 30}, {12, 33}, {13, 43}, {13, 48},
    {13, 49}, {14, 10}, {14, 19}, {14, 22}, {14, 26}, {14, 33}, {14, 54}, {15, 12},
    {15, 17}, {15, 22}, {15, 25}, {15, 27}, {15, 41}, {15, 55}};
const Exception kRIntraPlus[] = {{0, 39}, {1, 2}, {1, 15}, {4, 31}, {5, 8}, {9, 31}};
const Exception kRInterPlus[] = {{0, 5}, {1, 59}, {3, 54}};

// Taking the arrays by reference keeps their sizes in the types, so a table of another shape does
// not compile and N follows the list length.
template <size_t N>
void CheckTable(const int32_t (&table)[16][64], const int *weights, bool reciprocal,
                const Exception (&plus)[N])
{
  const double pi = std::acos(-1.0);
  for (int q = 0; q < 16; q++) {
    for (int i = 0; i < 64; i++) {
      const int r = i / 8, c = i % 8;
      // Row and column factors fold the transform's own scaling into the table: 1 for index 0,
      // otherwise sqrt(2) * cos(k * pi / 16). At level 0, position 1 this gives 16 * 1.38704 *
      // 4096, about 90901.
      const double ar = r ? std::sqrt(2.0) * std::cos(r * pi / 16) : 1.0;
      const double ac = c ? std::sqrt(2.0) * std::cos(c * pi / 16) : 1.0;
      const double x = weights[i] * kScale[q] * ar * ac * 4096;
      // The reciprocal tables hold 2^35 divided by the unrounded step, not by the stored integer.
      // Position 0 at level 0 gives 2^35 / 65536 = 524288.
      int64_t want = int64_t(std::floor((reciprocal ? 34359738368.0 / x : x) + 0.5));
      for (const Exception &e : plus) want += e.q == q && e.i == i;
      ASSERT_EQ(table[q][i], want) << "level " << q << " position " << i;
    }
  }
}

TEST(Gen1Toolkit, QuantiserTablesFollowTheirRule)
{
  CheckTable(ZarvoDIntra, kIntraWeights, false, kDIntraPlus);
  CheckTable(ZarvoDInter, kInterWeights, false, kDInterPlus);
  CheckTable(ZarvoRIntra, kIntraWeights, true, kRIntraPlus);
  CheckTable(ZarvoRInter, kInterWeights, true, kRInterPlus);
  // Literal first rows pin the tables independently of CheckTable, so a mistake in the rule or in
  // the weights cannot hide behind itself.
  const int32_t d0[8] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
  const int32_t r0[8] = {524288, 377991, 401273, 375470, 524288, 561930, 704551, 1382027};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(ZarvoDIntra[0][i], d0[i]);
    EXPECT_EQ(ZarvoRIntra[0][i], r0[i]);
  }
  for (int q = 0; q < 16; q++) {
    // At position 0 both cosine factors are 1 and the weight is 16, which leaves 16 * 4096 = 65536
    // times the level's scale. No exception is listed for that position.
    EXPECT_EQ(ZarvoDIntra[q][0], int32_t(std::floor(65536 * kScale[q] + 0.5)));
    EXPECT_EQ(ZarvoDInter[q][0], ZarvoDIntra[q][0]);
  }
  EXPECT_EQ(ZarvoRIntra[0][0], 1 << 19);
  EXPECT_EQ(ZarvoRInter[0][0], 1 << 19);
}

TEST(Gen1Toolkit, FlatBlocksThroughTransformsAndQuantisers)
{
  for (int v = 0; v < 256; v++) {
    uint8_t px[64];
    memset(px, v, 64);
    int32_t t[64];
    ZarvoFdct8x8U8(t, px);
    // The forward transform leaves a gain of 256 on the sum of the 64 samples: 64 * 256 = 16384
    // per unit of a flat block.
    ASSERT_EQ(t[0], 16384 * v);
    for (int i = 1; i < 64; i++) ASSERT_EQ(t[i], 0);
    int8_t sx[64];
    memset(sx, int8_t(v - 128), 64);
    ZarvoFdct8x8S8(t, sx);
    ASSERT_EQ(t[0], 16384 * (v - 128));

    int16_t c[64] = {};
    // At level 0 the DC coefficient is eight times the flat pixel value, the same scale
    // ZarvoQuantIntra produces below (100 becomes 800).
    c[0] = int16_t(8 * v);
    uint8_t out[16 * 16];
    ZarvoIdctPutIntra(out, 8, c, 0);
    for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], v);
    // The 8x8 call has already left v in the first 64 bytes; without clearing them the doubled
    // output could pass there without being written.
    memset(out, 0, sizeof(out));
    ZarvoIdctPutIntra2x(out, 16, c, 0);
    for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], v);
  }
  uint8_t px[64];
  memset(px, 100, 64);
  int32_t t[64];
  ZarvoFdct8x8U8(t, px);
  int16_t q[64];
  ZarvoQuantIntra(q, t, 0);
  EXPECT_EQ(q[0], 800);
  ZarvoQuantIntra(q, t, 3);
  // Level 3 has scale 2, so the 800 of level 0 becomes 400.
  EXPECT_EQ(q[0], 400);
  for (int i = 1; i < 64; i++) EXPECT_EQ(q[i], 0);

  // No clamping: a DC of 8 x 300 wraps to 44.
  int16_t c[64] = {};
  c[0] = 8 * 300;
  uint8_t out[64];
  ZarvoIdctPutIntra(out, 8, c, 0);
  for (uint8_t p : out) EXPECT_EQ(p, 44);

  // An empty inter block leaves the reference as it is.
  uint8_t ref[64], dst[64];
  // 37 is odd, so the 64 reference pixels all differ modulo 256 and a misplaced pixel would show
  // in the comparison.
  for (int i = 0; i < 64; i++) ref[i] = uint8_t(i * 37);
  int16_t zero[64] = {};
  ZarvoIdctAddInter(dst, 8, zero, 5, ref, 8);
  EXPECT_EQ(memcmp(dst, ref, 64), 0);
}

// Forward transform, quantiser and inverse transform are scaled for one another: a level-0 intra
// round trip of a picture block stays within a few steps of the original.
TEST(Gen1Toolkit, IntraRoundTripStaysClose)
{
  std::mt19937 rng(11);
  for (int n = 0; n < 2000; n++) {
    uint8_t px[64];
    // Pixels stay between 8 and 187 + 55 = 242. The inverse transform wraps instead of clamping,
    // so this margin keeps a small rounding error from turning into a difference near 255.
    const int base = 8 + int(rng() % 180), spread = 1 + int(rng() % 56);
    for (int i = 0; i < 64; i++) px[i] = uint8_t(base + int(rng() % uint32_t(spread)));
    int32_t t[64];
    ZarvoFdct8x8U8(t, px);
    int16_t c[64];
    ZarvoQuantIntra(c, t, 0);
    uint8_t out[64];
    ZarvoIdctPutIntra(out, 8, c, 0);
    for (int i = 0; i < 64; i++) ASSERT_LE(std::abs(int(out[i]) - int(px[i])), 3) << n;
  }
}

// Forward transform of a high-contrast block: products pass 32 bits without wrapping.
TEST(Gen1Toolkit, ForwardTransformOfExtremeBlocksDoesNotWrap)
{
  uint8_t px[64];
  // A checkerboard of 0 and 255 puts the strongest contrast between neighbours. It has no margin,
  // so an overshoot past either end would wrap and fail the bound of 8 as well.
  for (int i = 0; i < 64; i++) px[i] = ((i / 8 + i % 8) & 1) ? 255 : 0;
  int32_t t[64];
  ZarvoFdct8x8U8(t, px);
  int16_t c[64];
  ZarvoQuantIntra(c, t, 0);
  uint8_t out[64];
  ZarvoIdctPutIntra(out, 8, c, 0);
  for (int i = 0; i < 64; i++) EXPECT_LE(std::abs(int(out[i]) - int(px[i])), 8) << i;
}

// Every inverse-transform kernel the processor offers gives the plain kernel's 64 values, for
// sparse blocks, columns, rows and blocks of arbitrary 16-bit coefficients, with every table.
TEST(Gen1Toolkit, InverseTransformKernelsEqualThePlainOne)
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  struct Level {
    const char *name;
    uint32_t features;
    ZarvoGen1IdctFn fn;
  };
  const Level levels[] = {{"SSE2", ZCPU_SSE2, ZarvoGen1IdctSse2}};
  std::mt19937 rng(145);
  for (const Level &l : levels) {
    // A kernel runs only if every feature bit it names is present, since executing unsupported
    // instructions would end the test program.
    if ((have & l.features) != l.features) continue;
    SCOPED_TRACE(l.name);
    for (int n = 0; n < 200000; n++) {
      int16_t c[64] = {};
      // Mode 0 fills the first column, mode 1 the first row, mode 2 scattered positions, and mode
      // 3 all 64. The parity of n also sets range and table: even modes get values from -32 to 31
      // with inter tables, odd modes full 16-bit values with intra tables.
      const int mode = n % 4;
      // Makes one to ten writes; positions may repeat, so fewer coefficients can end up set.
      for (int k = int(rng() % 10); k >= 0; k--) {
        const int pos = mode == 0   ? int(rng() % 8) * 8
                        : mode == 1 ? int(rng() % 8)
                                    : int(rng() % 64);
        c[pos] = int16_t(n % 2 ? int(rng() % 65536) - 32768 : int(rng() % 64) - 32);
      }
      if (mode == 3)
        for (int16_t &v : c) v = int16_t(rng());
      const int32_t *table = n % 2 ? ZarvoDIntra[rng() % 16] : ZarvoDInter[rng() % 16];
      uint32_t want[64], got[64];
      ZarvoGen1IdctC(want, c, table);
      l.fn(got, c, table);
      ASSERT_EQ(memcmp(want, got, sizeof(got)), 0) << n;
    }
  }
  // The choice follows the feature word, and forcing it down selects the plain kernel.
  ZarvoGen1SelectKernels(0);
  EXPECT_EQ(ZarvoGen1Idct(), &ZarvoGen1IdctC);
  // The selection outlives the call, so this also puts the detected kernels back after the plain
  // one was forced.
  ZarvoGen1SelectKernels(have);
  EXPECT_EQ(ZarvoGen1Idct(), (have & ZCPU_SSE2) ? &ZarvoGen1IdctSse2 : &ZarvoGen1IdctC);
}

// Bits in stream order, lowest bit of each word first: bit 33 is bit 1 of words[1].
struct Written {
  std::vector<uint32_t> words;
  uint64_t bits;
  int bit(size_t i) const { return int(words[i / 32] >> (i % 32)) & 1; }
};

// Runs body on a fresh writer over 256 zeroed words, so bits past the written ones read as 0. The
// writer works inside out.words, which must not be resized meanwhile.
template <class F>
Written Write(F &&body)
{
  Written out;
  out.words.assign(256, 0);
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, out.words.data(), 256);
  body(&w);
  // Counted before the flush, so the figure covers just what body wrote, whatever the flush does
  // with the last partial word.
  out.bits = ZarvoBitWriterBits(&w);
  ZarvoBitWriterFlush(&w);
  return out;
}

// The reader is given all 256 words, not just the written bits, so running too far shows up in
// Consumed rather than as an end of stream. Keep w alive while the reader is in use.
ZarvoGen1Bits Reader(const Written &w)
{
  ZarvoGen1Bits b;
  ZarvoGen1BitsInit(&b, reinterpret_cast<const uint8_t *>(w.words.data()), w.words.size() * 4);
  return b;
}

// Bytes fetched so far, in bits, less those still buffered: one word fetched with 21 bits left
// means 32 - 21 = 11 consumed.
uint64_t Consumed(const ZarvoGen1Bits &b)
{
  return uint64_t(b.pos) * 8 - b.count;
}

// Compares only the leading bits; the stream may be longer, so callers check the total length
// separately where it matters. The size check guards the indexing in bit().
void ExpectBits(const Written &w, const std::vector<int> &want)
{
  ASSERT_GE(w.bits, want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(w.bit(i), want[i]) << "bit " << i;
}

TEST(Gen1Toolkit, CoefficientBitStrings)
{
  int16_t c[64] = {};
  // A block without AC coefficients costs just the four-bit pass count of 0.
  EXPECT_EQ(ZarvoCoeffBitCount(c), 4u);
  Written w = Write([&](ZarvoBitWriter *bw) { ZarvoWriteDctCoeffs(bw, c); });
  EXPECT_EQ(w.bits, 4u);

  c[1] = 1;
  EXPECT_EQ(ZarvoCoeffBitCount(c), 11u);
  w = Write([&](ZarvoBitWriter *bw) { ZarvoWriteDctCoeffs(bw, c); });
  EXPECT_EQ(w.bits, 11u);
  ExpectBits(w, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});

  // -5 made significant in pass 3: magnitude bits 1, 0 then the sign 1.
  c[1] = -5;
  w = Write([&](ZarvoBitWriter *bw) { ZarvoWriteDctCoeffs(bw, c); });
  ExpectBits(w, {1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0});

  // Read back from hand-assembled bits: pass count 1, three empty groups, single 1 positive.
  const uint32_t word = 0x1 | (1u << 7);
  ZarvoGen1Bits b;
  ZarvoGen1BitsInit(&b, reinterpret_cast<const uint8_t *>(&word), 4);
  int16_t r[64];
  // The DC is not part of this coding: the marker 77 must survive. The other entries start
  // uninitialised, so the reader itself has to clear them.
  r[0] = 77;
  ZarvoReadDctCoeffs(r, &b);
  EXPECT_EQ(r[0], 77);
  EXPECT_EQ(r[1], 1);
  for (int i = 2; i < 64; i++) EXPECT_EQ(r[i], 0);
  EXPECT_EQ(Consumed(b), 11u);
}

TEST(Gen1Toolkit, ResidueBitStrings)
{
  int8_t z[64] = {};
  Written w = Write([&](ZarvoBitWriter *bw) { EXPECT_EQ(ZarvoWriteResidue(bw, z), 0); });
  EXPECT_EQ(w.bits, 0u);

  z[0] = -1;
  w = Write([&](ZarvoBitWriter *bw) { EXPECT_EQ(ZarvoWriteResidue(bw, z), 1); });
  // The ninth bit is the sign of -1; the three ones after it are the deferred bits.
  ExpectBits(w, {0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1});
  EXPECT_EQ(w.bits, 12u);

  // With count 0 the decoder stops right after the first sign bit: the deferred bits stay unread.
  ZarvoGen1Bits b = Reader(w);
  int8_t natural[64];
  ZarvoReadResidueBlock(natural, &b, 0);
  EXPECT_EQ(Consumed(b), 9u);
  EXPECT_EQ(natural[0], -1);
  for (int i = 1; i < 64; i++) EXPECT_EQ(natural[i], 0);

  uint8_t ref[64], dst[64];
  for (int i = 0; i < 64; i++) ref[i] = uint8_t(i);
  b = Reader(w);
  ZarvoAddResidue(dst, 8, &b, 0, ref, 8);
  // 0 + (-1) wraps to 255, as the addition does not clamp.
  EXPECT_EQ(dst[0], 255);
  for (int i = 1; i < 64; i++) EXPECT_EQ(dst[i], i);
}

// Gives a magnitude below 2^bits with a random sign, zero included. Up to 15 bits fit int16_t and
// up to 7 fit int8_t; the most negative value of either type is not produced.
int16_t RandomCoeff(std::mt19937 &rng, int bits)
{
  const int m = int(rng() % (1u << bits));
  return int16_t(rng() & 1 ? -m : m);
}

TEST(Gen1Toolkit, CoefficientRoundTripsWithExactBitCounts)
{
  std::mt19937 rng(20);
  for (int n = 0; n < 100000; n++) {
    int16_t c[64] = {};
    // Density 0 leaves the block empty and 64 tries every AC position, so both extremes are
    // covered.
    const int density = int(rng() % 65), bits = 1 + int(rng() % 15);
    for (int i = 1; i < 64; i++)
      if (int(rng() % 64) < density) c[i] = RandomCoeff(rng, bits);
    const uint32_t count = ZarvoCoeffBitCount(c);
    const Written w = Write([&](ZarvoBitWriter *bw) { ZarvoWriteDctCoeffs(bw, c); });
    ASSERT_EQ(count, w.bits) << n;
    ZarvoGen1Bits b = Reader(w);
    int16_t r[64];
    // The reader leaves the DC alone, so it is copied for the whole-block comparison.
    r[0] = c[0];
    ZarvoReadDctCoeffs(r, &b);
    ASSERT_EQ(Consumed(b), w.bits) << n;
    ASSERT_EQ(memcmp(r, c, sizeof(c)), 0) << n;
  }
}

TEST(Gen1Toolkit, ResidueRoundTripsWithCountedApplications)
{
  std::mt19937 rng(21);
  for (int n = 0; n < 100000; n++) {
    int8_t v[64] = {};
    const int density = 1 + int(rng() % 24), bits = 1 + int(rng() % 7);
    for (int i = 0; i < 64; i++)
      if (int(rng() % 64) < density) v[i] = int8_t(RandomCoeff(rng, bits));
    // RandomCoeff stops at 127 here, so -128, whose magnitude needs an eighth bit, is put in by
    // hand now and then.
    if (rng() % 50 == 0) v[rng() % 64] = -128;
    uint32_t applications = 0;
    // Each set bit of a magnitude is one application: -5 (binary 101) counts two, -128 counts one.
    for (int i = 0; i < 64; i++) applications += __builtin_popcount(uint32_t(std::abs(int(v[i]))));
    const Written w = Write([&](ZarvoBitWriter *bw) { ZarvoWriteResidue(bw, v); });
    if (applications == 0) {
      ASSERT_EQ(w.bits, 0u);
      continue;
    }
    if (applications > 128) continue;
    ZarvoGen1Bits b = Reader(w);
    int8_t r[64];
    // The count argument is the number of applications after the first, hence the minus one.
    ZarvoReadResidueBlock(r, &b, applications - 1);
    // Not an equality: the reader stops at its last application and may leave deferred bits
    // unread.
    ASSERT_LE(Consumed(b), w.bits) << n;
    ASSERT_EQ(memcmp(r, v, 64), 0) << n;
    // One application fewer leaves exactly one bit of one value out.
    if (applications > 1) {
      b = Reader(w);
      // Needs at least two applications, or the unsigned subtraction would wrap to a huge count.
      ZarvoReadResidueBlock(r, &b, applications - 2);
      int diff = 0;
      for (int i = 0; i < 64; i++) diff += r[i] != v[i];
      ASSERT_EQ(diff, 1) << n;
    }
  }
}

}  // namespace
