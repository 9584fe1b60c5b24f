// 4:4:4 RGB kernels, plain: deep-colour (b64a, R10k, r210, n302) and 8-bit (32, BGRA) pixels
// from one macroblock of 13-bit samples, with or without the alpha plane.
#include "prores/kernels/rgb444.h"

using namespace prores_writer;

namespace {

template <int Kind>
void Rows(uint8_t *out, const int16_t *s, int32_t stride, int32_t rows, const uint8_t *alpha, int32_t alphaStride,
          int32_t matrix)
{
  if (rows <= 0) return;
  const int M = int(kFormats[Kind].maxValue);
  const ProResRgbGains g = ProResMakeGains(matrix, M, 8);
  for (int r = 0; r < rows; r++) {
    const uint8_t *a = kFormats[Kind].alpha ? alpha + intptr_t(r) * alphaStride : nullptr;
    uint8_t *row = out + intptr_t(r) * stride;
    for (int x = 0; x < 16; x++) {
      int v[3];
      Rgb444Pixel(s, r, x, g, M, v);
      StorePixel<Kind>(row, x, v[0], v[1], v[2], a);
    }
  }
}

}  // namespace

const ProResRowKernel kProResRgb444Plain[PRW_COUNT] = {
    Rows<PRW_32>, Rows<PRW_32_ALPHA>, Rows<PRW_BGRA>, Rows<PRW_BGRA_ALPHA>, Rows<PRW_R10K>,
    Rows<PRW_B64A>, Rows<PRW_B64A_ALPHA>, Rows<PRW_N302>, Rows<PRW_R210>};
