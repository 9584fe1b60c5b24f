// 16-bit 4:2:2 intermediate kernels (v216, w216), plain: the reference the vector members equal.
#include "prores/kernels/kernels.h"

namespace {

// Clamp, scale and offset of one sample into the v216 (shift 3) or w216 (shift 6) scale.
template <int Shift>
inline uint16_t Map(int16_t s)
{
  // The limits set the output range: shift 3 maps -4096..4095 to 0..65528, and shift 6 maps
  // -508..507 to 256..65216.
  constexpr int lo = Shift == 3 ? -4096 : -508, hi = Shift == 3 ? 4095 : 507;
  int v = s < lo ? lo : s > hi ? hi : s;
  // Multiplies because left-shifting a negative value is undefined before C++20.
  return uint16_t(v * (1 << Shift) + 32768);
}

inline void Put16(uint8_t *p, uint16_t v)
{
  // Writes the low byte first whatever the host order, and needs no alignment of p.
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

template <int Shift, bool Is444>
void Rows(uint8_t *out, const int16_t *samples, int32_t outStride, int32_t rows)
{
  for (int r = 0; r < rows; r++) {
    const int t = r & 7, bottom = r >= 8;
    const int16_t *yl = samples + (bottom ? 2 : 0) * 64 + t * 8;
    const int16_t *yr = samples + (bottom ? 3 : 1) * 64 + t * 8;
    uint8_t *o = out + intptr_t(r) * outStride;
    for (int j = 0; j < 8; j++) {
      int16_t cb, cr;
      // In 4:2:2 one 8-sample chroma row spans all 16 pixels, so j indexes it directly.
      if (!Is444) {
        cb = samples[(bottom ? 6 : 4) * 64 + t * 8 + j];
        cr = samples[(bottom ? 7 : 5) * 64 + t * 8 + j];
      } else {
        // In 4:4:4 each chroma block covers 8 pixels, so every second column is taken and the odd
        // ones are dropped, not averaged. For j = 5 in the top half this reads block 8, column 2,
        // which is pixel 10.
        int base = j < 4 ? (bottom ? 6 : 4) : (bottom ? 10 : 8);
        int col = 2 * (j & 3);
        cb = samples[base * 64 + t * 8 + col];
        cr = samples[(base + 1) * 64 + t * 8 + col];
      }
      const int16_t *y = j < 4 ? yl : yr;
      // Each pass writes two pixels in 8 bytes as Cb, Y, Cr, Y; j = 5 takes luma columns 2 and 3
      // of the right block.
      Put16(o + j * 8, Map<Shift>(cb));
      Put16(o + j * 8 + 2, Map<Shift>(y[(2 * j) & 7]));
      Put16(o + j * 8 + 4, Map<Shift>(cr));
      Put16(o + j * 8 + 6, Map<Shift>(y[(2 * j + 1) & 7]));
    }
  }
}

}  // namespace

void ProResRowsV216422Plain(uint8_t *out, const int16_t *s, int32_t stride, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, false>(out, s, stride, rows);
}
void ProResRowsW216422Plain(uint8_t *out, const int16_t *s, int32_t stride, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<6, false>(out, s, stride, rows);
}
void ProResRowsV216444Plain(uint8_t *out, const int16_t *s, int32_t stride, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3, true>(out, s, stride, rows);
}
void ProResRowsW216444Plain(uint8_t *out, const int16_t *s, int32_t stride, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<6, true>(out, s, stride, rows);
}
