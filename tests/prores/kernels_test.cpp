// Row kernels, second-pass writers and the v210 packer: literal vectors, and every vector
// member against its plain twin over the whole output area including a guarded margin.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "prores/kernels/kernels.h"

namespace {

// Checks the routines that turn decoded block samples into packed 4:2:2 rows, the writers that
// turn those rows into pixels, and the v210 packer and unpacker. Literal vectors pin down the
// expected values, and seeded random input then compares the vector versions with the plain ones.
// Output buffers are filled with a guard byte first, so a write past a row or past the last row
// shows up in the comparison. Kernels needing AVX2 run only where the processor reports it.
const uint8_t kGuard = 0xA5;

// One draw in eight is an arbitrary 16-bit value and one in eight is exactly plus or minus the
// range; the rest fall in the nominal interval. With precision 13 the range is 8192, so nominal
// samples are -4096..4095 and the others exercise clamping.
void RandomSamples(std::mt19937 &rng, int16_t *s, int n, int precision)
{
  const int range = 1 << precision;
  for (int i = 0; i < n; i++) {
    switch (rng() % 8) {
      case 0: s[i] = int16_t(rng() % 65536); break;  // far outside the precision
      case 1: s[i] = int16_t(rng() % 2 ? range : -range); break;
      default: s[i] = int16_t(int(rng() % range) - range / 2);
    }
  }
}

// Reads byte by byte, so p needs no alignment; bytes 0x00 0x80 give 32768.
uint16_t Rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The offset is applied to the plain and the vector output alike, which keeps the two buffers
// comparable byte for byte.
struct KernelCase {
  const char *name;
  ProResRowKernel plain, vec;
  bool is444;
  int offset;  // misalignment of the output
};

}  // namespace

TEST(ProResKernels, IntermediateKernelsEqualPlainIncludingMargin)
{
  const KernelCase cases[] = {
      {"v216 direct", ProResRowsV216422Plain, ProResRowsV216Direct, false, 0},
      {"v216 direct unaligned", ProResRowsV216422Plain, ProResRowsV216DirectUnaligned, false, 4},
      {"v216 temp", ProResRowsV216422Plain, ProResRowsV216Temp, false, 2},
      {"w216 422", ProResRowsW216422Plain, ProResRowsW216422, false, 6},
      {"v216 444", ProResRowsV216444Plain, ProResRowsV216444, true, 0},
      {"v216 444 unaligned", ProResRowsV216444Plain, ProResRowsV216444Unaligned, true, 12},
      {"w216 444", ProResRowsW216444Plain, ProResRowsW216444, true, 1},
      {"v216 temp 256-bit", ProResRowsV216422Plain, ProResRowsV216TempAvx2, false, 2},
      {"w216 422 256-bit", ProResRowsW216422Plain, ProResRowsW216422Avx2, false, 6},
  };
  // The two 256-bit kernels are recognised by function pointer below and skipped without AVX2,
  // since calling them would raise an illegal instruction.
  const bool avx2 = (ProResDetectCpuDefault() & PRCPU_AVX2) != 0;
  std::mt19937 rng(5);
  for (const KernelCase &k : cases) {
    if (!avx2 && (k.vec == ProResRowsV216TempAvx2 || k.vec == ProResRowsW216422Avx2)) continue;
    // Zero rows is included: nothing may be written then, and the guard check covers the whole
    // buffer.
    for (int rows = 0; rows <= 16; rows++) {
      alignas(16) int16_t samples[12 * 64];
      RandomSamples(rng, samples, 12 * 64, 13);
      // A kernel row fills 64 bytes, so a stride of 96 leaves 32 guarded bytes between rows.
      const int stride = 96;
      // Even the largest offset, 12, ends the last row at 12 + 15 * 96 + 64 = 1516, inside the
      // 1600 bytes.
      alignas(16) uint8_t a[16 * 96 + 64], b[16 * 96 + 64];
      std::memset(a, kGuard, sizeof(a));
      std::memset(b, kGuard, sizeof(b));
      k.plain(a + k.offset, samples, stride, rows, nullptr, 0, 1);
      k.vec(b + k.offset, samples, stride, rows, nullptr, 0, 1);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << k.name << " rows " << rows;
      for (size_t i = 0; i < sizeof(a); i++) {
        // For bytes before the offset this subtraction wraps to a huge value, so the test below
        // must check i against the offset first.
        const size_t rel = i - size_t(k.offset);
        const bool inside = i >= size_t(k.offset) && rel / stride < size_t(rows) && rel % stride < 64;
        // Checking only the plain buffer is enough, as the comparison above has already shown both
        // to be equal.
        if (!inside) {
          ASSERT_EQ(a[i], kGuard) << k.name << " rows " << rows << " byte " << i;
        }
      }
    }
  }
}

TEST(ProResKernels, IntermediateValueMappingAndLayout)
{
  alignas(16) int16_t s[8 * 64] = {};
  // This format clamps to -4096..4095, adds 4096 and multiplies by 8: 0 becomes 32768 and 4095
  // becomes 8191 * 8 = 65528.
  const int16_t v216In[5] = {-5000, -4096, 0, 4095, 5000};
  const uint16_t v216Out[5] = {0, 0, 32768, 65528, 65528};
  // Here the clamp is -508..507, then 512 is added and the sum multiplied by 64: -508 becomes 4 *
  // 64 = 256 and 507 becomes 1019 * 64 = 65216.
  const int16_t w216In[5] = {-600, -508, 0, 507, 600};
  const uint16_t w216Out[5] = {256, 256, 32768, 65216, 65216};
  for (int i = 0; i < 5; i++) s[i] = v216In[i];  // luma row 0, pixels 0..4
  alignas(16) uint8_t out[16 * 64];
  ProResRowsV216422Plain(out, s, 64, 1, nullptr, 0, 1);
  // Two pixels share 8 bytes, with their luma at bytes 2 and 6. Pixel 3 is therefore read at 1 * 8
  // + 6 = 14.
  for (int i = 0; i < 5; i++) EXPECT_EQ(Rd16(out + (i / 2) * 8 + (i & 1 ? 6 : 2)), v216Out[i]);
  for (int i = 0; i < 5; i++) s[i] = w216In[i];
  ProResRowsW216422Plain(out, s, 64, 1, nullptr, 0, 1);
  for (int i = 0; i < 5; i++) EXPECT_EQ(Rd16(out + (i / 2) * 8 + (i & 1 ? 6 : 2)), w216Out[i]);
  // 4:4:4 chroma keeps the even columns: alternating 100, -100 gives 100 everywhere.
  alignas(16) int16_t s444[12 * 64] = {};
  for (int b : {4, 8})
    for (int i = 0; i < 8; i++) s444[b * 64 + i] = int16_t(i & 1 ? -100 : 100);
  ProResRowsV216444Plain(out, s444, 64, 1, nullptr, 0, 1);
  for (int j = 0; j < 8; j++) EXPECT_EQ(Rd16(out + j * 8), 33568);
  // 12 rows: rows 8..11 come from the bottom blocks, rows 12..15 untouched.
  for (int b = 0; b < 8; b++)
    for (int i = 0; i < 64; i++) s[b * 64 + i] = int16_t(b * 10 + i / 8);
  // Earlier calls have written to this buffer, so the guard is laid down again before the
  // partial-height run.
  std::memset(out, kGuard, sizeof(out));
  ProResRowsV216422Plain(out, s, 64, 12, nullptr, 0, 1);
  EXPECT_EQ(Rd16(out + 9 * 64 + 2), uint16_t((20 + 1 + 4096) * 8));  // row 9: block 2, row 1
  EXPECT_EQ(Rd16(out + 9 * 64 + 0), uint16_t((60 + 1 + 4096) * 8));  // Cb bottom block 6
  for (int i = 12 * 64; i < 16 * 64; i++) ASSERT_EQ(out[i], kGuard);
}

namespace {

// Values are stored little-endian in the order Cb, Y0, Cr, Y1. The 64 zero bytes behind them leave
// room for loads wider than the last pair.
std::vector<uint8_t> Pairs(std::initializer_list<uint16_t> values)
{
  std::vector<uint8_t> v;
  for (uint16_t x : values) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  }
  v.resize(v.size() + 64, 0);
  return v;
}

// Runs one row without alpha and returns just the pixel bytes, after checking the 16 guard bytes
// behind them.
std::vector<uint8_t> RunWriter(ProResWriterFn w, const std::vector<uint8_t> &in, int width, int matrix,
                               int bytesPerPixel)
{
  std::vector<uint8_t> out(size_t(width) * bytesPerPixel + 16, kGuard);
  // The strides are whole buffer sizes, which works because a single row never steps to a second
  // one.
  w(in.data(), int32_t(in.size()), nullptr, 0, out.data(), int32_t(out.size()), width, 1, matrix);
  // EXPECT is required here: the ASSERT macros return without a value and would not compile in a
  // function that returns a vector.
  for (size_t i = size_t(width) * bytesPerPixel; i < out.size(); i++) EXPECT_EQ(out[i], kGuard);
  out.resize(size_t(width) * bytesPerPixel);
  return out;
}

}  // namespace

TEST(ProResKernels, WriterVectors)
{
  const bool avx2 = (ProResDetectCpuDefault() & PRCPU_AVX2) != 0;
  for (const ProResWriterFn *table : {kProResWritersPlain, kProResWritersSse2, kProResWritersAvx2}) {
    if (table == kProResWritersAvx2 && !avx2) continue;
    using Bytes = std::vector<uint8_t>;
    // 60160 is 940 * 64, nominal white, and 4096 is 64 * 64, nominal black. With no alpha plane
    // the leading 16-bit alpha is written as 0xffff.
    EXPECT_EQ(RunWriter(table[PRW_B64A], Pairs({32768, 60160, 32768, 4096}), 2, 1, 8),
              (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0}));
    // Both pixels use the pair's raised Cr: the second has no following pair to blend with, so it
    // repeats the first one's colour.
    EXPECT_EQ(RunWriter(table[PRW_B64A], Pairs({32768, 32128, 49152, 32128}), 2, 1, 8),
              (Bytes{0xff, 0xff, 0xf3, 0x2f, 0x5d, 0xc2, 0x80, 0x00, 0xff, 0xff, 0xf3, 0x2f, 0x5d, 0xc2, 0x80, 0x00}));
    // With a second pair present, pixel 1 takes the mean of both chroma values: Cr (49152 + 32768)
    // / 2 = 40960, so its red 0xb997 lies midway between 0xf32f and 0x8000.
    Bytes three = RunWriter(table[PRW_B64A], Pairs({32768, 32128, 49152, 32128, 32768, 32128, 32768, 32128}), 3, 1, 8);
    EXPECT_EQ(Bytes(three.begin() + 8, three.begin() + 16), (Bytes{0xff, 0xff, 0xb9, 0x97, 0x6e, 0xe1, 0x80, 0x00}));
    EXPECT_EQ(Bytes(three.begin() + 16, three.end()), (Bytes{0xff, 0xff, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}));
    // Neutral chroma contributes nothing whatever the matrix, so codes 6 and 2 must give the same
    // bytes.
    EXPECT_EQ(RunWriter(table[PRW_32], Pairs({32768, 60160, 32768, 4096}), 2, 6, 4),
              (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0}));
    EXPECT_EQ(RunWriter(table[PRW_32], Pairs({32768, 60160, 32768, 4096}), 2, 2, 4),
              (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0}));
    // White tells the three 10-bit layouts apart: here the two spare bits are the lowest of a
    // big-endian word, in R210 they are the highest, and N302 is this word with its bytes
    // reversed.
    EXPECT_EQ(RunWriter(table[PRW_R10K], Pairs({32768, 60160, 32768, 4096}), 2, 9, 4),
              (Bytes{0xff, 0xff, 0xff, 0xfc, 0, 0, 0, 0}));
    EXPECT_EQ(RunWriter(table[PRW_R210], Pairs({32768, 60160, 32768, 4096}), 2, 9, 4),
              (Bytes{0x3f, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
    EXPECT_EQ(RunWriter(table[PRW_N302], Pairs({32768, 60160, 32768, 4096}), 2, 9, 4),
              (Bytes{0xfc, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
    // Luma above nominal white and below nominal black must saturate, not wrap.
    EXPECT_EQ(RunWriter(table[PRW_B64A], Pairs({32768, 65535, 32768, 0}), 2, 1, 8),
              (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0}));
    // Width 1 keeps the pair's own chroma; width 0 writes nothing.
    EXPECT_EQ(RunWriter(table[PRW_B64A], Pairs({32768, 32128, 49152, 32128}), 1, 1, 8),
              (Bytes{0xff, 0xff, 0xf3, 0x2f, 0x5d, 0xc2, 0x80, 0x00}));
    EXPECT_TRUE(RunWriter(table[PRW_B64A], Pairs({1, 2, 3, 4}), 0, 1, 8).empty());
  }
}

TEST(ProResKernels, VectorWritersEqualPlainWithAlphaAndEveryWidth)
{
  std::mt19937 rng(9);
  // Indexed by writer kind, so the order must follow the PRW_ values; an entry left out would be 0
  // and leave no room for that kind's pixels.
  const int bpp[PRW_COUNT] = {4, 4, 4, 4, 4, 8, 8, 4, 4};
  const bool avx2 = (ProResDetectCpuDefault() & PRCPU_AVX2) != 0;
  if (!avx2) std::fprintf(stderr, "no AVX2 here: kProResWritersAvx2 not checked\n");
  for (int kind = 0; kind < PRW_COUNT; kind++) {
    // Running through every width up to 72 reaches both the vector loops and their leftover
    // pixels.
    for (int width = 1; width <= 72; width++) {
      for (int matrix : {1, 6, 9, 2}) {
        // Chroma pairs round up: width 3 needs two pairs, 16 bytes, plus 8 spare. Alpha takes two
        // bytes a pixel plus 6 spare.
        const int rows = 3, inStride = (width + 1) / 2 * 8 + 8, alphaStride = width * 2 + 6;
        std::vector<uint8_t> in(size_t(inStride) * rows), alpha(size_t(alphaStride) * rows);
        for (auto &b : in) b = uint8_t(rng());
        for (auto &b : alpha) b = uint8_t(rng());
        const int outStride = width * bpp[kind] + 12;
        // The copy is taken before any writer runs, so both buffers start as pure guard.
        std::vector<uint8_t> a(size_t(outStride) * rows + 32, kGuard), b = a;
        kProResWritersPlain[kind](in.data(), inStride, alpha.data(), alphaStride, a.data(), outStride, width, rows, matrix);
        kProResWritersSse2[kind](in.data(), inStride, alpha.data(), alphaStride, b.data(), outStride, width, rows, matrix);
        ASSERT_EQ(a, b) << "kind " << kind << " width " << width << " matrix " << matrix;
        if (avx2) {
          std::vector<uint8_t> c(a.size(), kGuard);
          kProResWritersAvx2[kind](in.data(), inStride, alpha.data(), alphaStride, c.data(), outStride, width, rows,
                                   matrix);
          ASSERT_EQ(a, c) << "256-bit kind " << kind << " width " << width << " matrix " << matrix;
        }
        // The buffers are equal by now, so checking the plain one's row padding covers the vector
        // ones too.
        for (int r = 0; r < rows; r++)
          for (int i = width * bpp[kind]; i < outStride; i++) ASSERT_EQ(a[size_t(r) * outStride + i], kGuard);
      }
    }
  }
}

// The vector packer equals the plain one for every width, any sample bits below the top ten,
// unaligned rows, and writes nothing past the packed groups.
TEST(ProResKernels, V210VectorPackEqualsPlain)
{
  std::mt19937 rng(9);
  const bool avx2 = (ProResDetectCpuDefault() & PRCPU_AVX2) != 0;
  for (int width = 1; width <= 64; width++) {
    for (int offset : {0, 3}) {
      // With offset 3 the strides are also odd, so successive rows start at different alignments.
      // Width 7 packs into two 16-byte groups, 32 bytes.
      const int inStride = width * 4 + 8 + offset, packed = (width + 5) / 6 * 16, outStride = packed + 16 + offset;
      std::vector<uint8_t> in(size_t(inStride) * 3 + offset);
      for (uint8_t &b : in) b = uint8_t(rng());
      std::vector<uint8_t> plain(size_t(outStride) * 3 + offset, kGuard), vec = plain;
      ProResPackV210(in.data() + offset, inStride, plain.data() + offset, outStride, width, 3);
      ProResPackV210Sse2(in.data() + offset, inStride, vec.data() + offset, outStride, width, 3);
      ASSERT_EQ(plain, vec) << "width " << width << " offset " << offset;
      if (avx2) {
        std::vector<uint8_t> wide(plain.size(), kGuard);
        ProResPackV210Avx2(in.data() + offset, inStride, wide.data() + offset, outStride, width, 3);
        ASSERT_EQ(plain, wide) << "256-bit, width " << width << " offset " << offset;
      }
      for (int r = 0; r < 3; r++)
        for (int i = packed; i < outStride; i++) ASSERT_EQ(vec[size_t(offset) + size_t(r) * outStride + i], kGuard);
    }
  }
}

// Packs and unpacks random rows and expects the same samples back, then probes the size check on
// the output stride.
TEST(ProResKernels, V210PackAndUnpack)
{
  std::mt19937 rng(2);
  for (int width = 1; width <= 50; width++) {
    const int inStride = (width + 15) / 16 * 64;
    std::vector<uint8_t> w216(size_t(inStride) * 2);
    for (size_t i = 0; i < w216.size(); i += 2) {
      // Ten random bits sit at the top of each word with the low six clear, so packing to 10 bits
      // loses nothing and the round trip can be exact.
      uint16_t v = uint16_t((rng() % 1024) << 6);
      w216[i] = uint8_t(v);
      w216[i + 1] = uint8_t(v >> 8);
    }
    const int packed = (width + 5) / 6 * 16;
    std::vector<uint8_t> v210(size_t(packed + 16) * 2, kGuard);
    ProResPackV210(w216.data(), inStride, v210.data(), packed + 16, width, 2);
    for (int r = 0; r < 2; r++)
      for (int i = packed; i < packed + 16; i++) ASSERT_EQ(v210[size_t(r) * (packed + 16) + i], kGuard);
    std::vector<uint8_t> back(size_t(inStride) * 2, kGuard);
    ProResUnpackV210(v210.data(), packed + 16, back.data(), inStride, width, 2);
    for (int r = 0; r < 2; r++) {
      // Every pixel inside the width returns, the odd width's last Cr included.
      ASSERT_EQ(0, std::memcmp(back.data() + size_t(r) * inStride, w216.data() + size_t(r) * inStride, size_t(width) * 4))
          << "width " << width;
      if (width & 1) {
        // The Cr of the last pair is packed from the intermediate: unpack the whole group to see it.
        std::vector<uint8_t> group(24);
        // For width 7 this unpacks the second group, at byte 16; its Cr at byte 4 must match the
        // source Cr at 3 * 8 + 4 = 28, which the width * 4 comparison above stops short of.
        ProResUnpackV210(v210.data() + size_t(r) * (packed + 16) + (width / 6) * 16, 16, group.data(), 24, 6, 1);
        const int inGroup = width % 6 ? width % 6 : 6;
        const uint8_t *cr = group.data() + (inGroup - 1) / 2 * 8 + 4;
        const uint8_t *src = w216.data() + size_t(r) * inStride + (width - 1) / 2 * 8 + 4;
        EXPECT_EQ(Rd16(cr), Rd16(src)) << "width " << width;
      }
    }
  }
  std::vector<uint8_t> in(64 * 4, 0), out(64, kGuard);
  // A stride one byte too small must make the packer write nothing at all, not a truncated row.
  ProResPackV210(in.data(), 64, out.data(), 47, 13, 1);  // 13 pixels need 48 bytes
  for (uint8_t b : out) ASSERT_EQ(b, kGuard);
  ProResPackV210(in.data(), 64, out.data(), 48, 13, 1);
  // Byte 47 ends the third group and must be written; byte 48 lies beyond it and must not be.
  EXPECT_NE(out[47], kGuard);
  EXPECT_EQ(out[48], kGuard);
}
