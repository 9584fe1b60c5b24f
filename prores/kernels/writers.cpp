// Second-pass writers, plain: v216 rows of one job into RGB formats; the shared YCbCr-to-RGB
// gains; the v210 packer and unpacker.
#include <cstring>

#include "prores/kernels/writer_common.h"

using namespace prores_writer;

// Computes YCbCr-to-RGB gains, converts v216 rows to RGB with them one pixel pair at a time, and
// moves rows between the 16-bit w216 layout and packed v210. The gains feed ConvertPair through
// ConvertTail, and the writer table exposes one Write per output kind. The v210 routines are
// independent of the gains and simply shift samples between 16 and 10 bits.
ProResRgbGains ProResMakeGains(int32_t colourMatrix, double M, double s)
{
  double kr = 0.299, kb = 0.114;
  if (colourMatrix == 1) {
    kr = 0.2126; kb = 0.0722;
  } else if (colourMatrix == 9) {
    kr = 0.2627; kb = 0.0593;
  }
  const double kg = 1.0 - kr - kb;
  const double kRV = 2.0 * (1.0 - kr), kBU = 2.0 * (1.0 - kb);
  const double kGV = -2.0 * kr * (1.0 - kr) / kg, kGU = -2.0 * kb * (1.0 - kb) / kg;
  ProResRgbGains g;
  // Luma spans 876 ten-bit steps (64 to 940) and chroma 896. With s = 64 the span is 56064, so a
  // 16-bit luma of 60160, less the 4096 offset, maps exactly to M.
  g.y = float(M / (876.0 * s));
  g.rv = float(kRV * M / (896.0 * s));
  g.gv = float(kGV * M / (896.0 * s));
  g.gu = float(kGU * M / (896.0 * s));
  g.bu = float(kBU * M / (896.0 * s));
  // Odd pixels multiply the sum of two chroma samples, so halved gains yield their average without
  // a separate division.
  g.rv2 = g.rv * 0.5f; g.gv2 = g.gv * 0.5f; g.gu2 = g.gu * 0.5f; g.bu2 = g.bu * 0.5f;
  return g;
}

namespace {

template <int Kind>
void Write(const uint8_t *in, int32_t inStride, const uint8_t *alpha, int32_t alphaStride, uint8_t *out,
           int32_t outStride, int32_t width, int32_t rows, int32_t matrix)
{
  if (width < 1 || rows < 1) return;
  const int M = int(kFormats[Kind].maxValue);
  const ProResRgbGains g = ProResMakeGains(matrix, M, 64);
  for (int r = 0; r < rows; r++) {
    ConvertTail<Kind>(in, out, alpha, width, 0, g, M);
    in += inStride;
    out += outStride;
    if (alpha) alpha += alphaStride;
  }
}

}  // namespace

// ProResDspInit indexes this table by PRW_ value, so the order must follow those constants.
const ProResWriterFn kProResWritersPlain[PRW_COUNT] = {
    Write<PRW_32>, Write<PRW_32_ALPHA>, Write<PRW_BGRA>, Write<PRW_BGRA_ALPHA>, Write<PRW_R10K>,
    Write<PRW_B64A>, Write<PRW_B64A_ALPHA>, Write<PRW_N302>, Write<PRW_R210>};

// v210 groups: 6 pixels in four little-endian words of three 10-bit fields.
namespace {

// One group from its 12 samples of 16 bits, unrolled so the words are stored whole.
inline void PackV210Group(const uint8_t *g, uint8_t *p)
{
  for (int w = 0; w < 4; w++) {
    // The low 6 bits are cut off, not rounded: 0x8000 becomes 512 and 0x1000 becomes 64.
    const uint32_t word = uint32_t(Rd16(g + 6 * w) >> 6) | uint32_t(Rd16(g + 6 * w + 2) >> 6) << 10 |
                          uint32_t(Rd16(g + 6 * w + 4) >> 6) << 20;
    p[4 * w] = uint8_t(word);
    p[4 * w + 1] = uint8_t(word >> 8);
    p[4 * w + 2] = uint8_t(word >> 16);
    p[4 * w + 3] = uint8_t(word >> 24);
  }
}

}  // namespace

void ProResPackV210(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width, int32_t rows)
{
  if (width < 1 || outStride < (width + 5) / 6 * 16) return;
  // Pixels beyond the width pack as 10-bit black: chroma 512 and luma 64 on the w216 scale.
  static const uint8_t kBlackPair[8] = {0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10};
  const int whole = width / 6 * 6;
  for (int r = 0; r < rows; r++) {
    const uint8_t *src = in + intptr_t(r) * inStride;
    uint8_t *dst = out + intptr_t(r) * outStride;
    int x = 0;
    for (; x < whole; x += 6) PackV210Group(src + 4 * x, dst + (x / 6) * 16);
    if (x < width) {
      // Whole pairs come from the intermediate, so an odd width keeps its last pixel's Cr.
      uint8_t scratch[24];
      // With width 9, x is 6 and 3 pixels remain: 2 pairs are copied, the third is black, and the
      // luma at byte 14 is blackened. The source row must therefore hold whole pairs even for an
      // odd width.
      const int pairs = (width - x + 1) / 2;
      std::memcpy(scratch, src + 4 * x, size_t(pairs) * 8);
      for (int p = pairs; p < 3; p++) std::memcpy(scratch + 8 * p, kBlackPair, 8);
      if ((width - x) & 1) std::memcpy(scratch + 8 * (pairs - 1) + 6, kBlackPair + 6, 2);
      PackV210Group(scratch, dst + (x / 6) * 16);
    }
  }
}

void ProResUnpackV210(const uint8_t *in, int32_t inStride, uint8_t *out, int32_t outStride, int32_t width, int32_t rows)
{
  if (width < 1 || inStride < (width + 5) / 6 * 16) return;
  for (int r = 0; r < rows; r++) {
    const uint8_t *src = in + intptr_t(r) * inStride;
    uint8_t *dst = out + intptr_t(r) * outStride;
    for (int x = 0; x < width; x += 6) {
      uint8_t group[24];
      const uint8_t *p = src + (x / 6) * 16;
      for (int w = 0; w < 4; w++) {
        uint32_t word = uint32_t(p[4 * w]) | uint32_t(p[4 * w + 1]) << 8 | uint32_t(p[4 * w + 2]) << 16 |
                        uint32_t(p[4 * w + 3]) << 24;
        for (int f = 0; f < 3; f++) {
          uint16_t v = uint16_t(((word >> (10 * f)) & 0x3FF) << 6);
          group[6 * w + 2 * f] = uint8_t(v);
          group[6 * w + 2 * f + 1] = uint8_t(v >> 8);
        }
      }
      // Copies 4 bytes per remaining pixel, so nothing lands beyond 4 * width; an odd width ends
      // after a luma sample, without the pair's Cr.
      int n = width - x < 6 ? width - x : 6;
      std::memcpy(dst + 4 * x, group, size_t(n) * 4);
    }
  }
}
