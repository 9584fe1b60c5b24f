// 16-bit 4:2:2 intermediate kernels (v216, w216) with 256-bit operations and plain stores: two
// rows of a block per register (rows t and t + 1 lie next to each other in a block), the halves
// put back in row order before the stores. Built with AVX2, chosen where it runs.
#include <immintrin.h>

#include "prores/kernels/kernels.h"

namespace {

template <int Shift>
inline __m256i Map(__m256i s)
{
  const __m256i lo = _mm256_set1_epi16(Shift == 3 ? -4096 : -508), hi = _mm256_set1_epi16(Shift == 3 ? 4095 : 507);
  s = _mm256_min_epi16(_mm256_max_epi16(s, lo), hi);
  return _mm256_add_epi16(_mm256_slli_epi16(s, Shift), _mm256_set1_epi16(-32768));
}

inline void Store(uint8_t *p, __m256i v) { _mm256_storeu_si256((__m256i *)p, v); }

template <int Shift>
void Rows(uint8_t *out, const int16_t *samples, int32_t stride, int32_t rows)
{
  int r = 0;
  // Row pairs (r, r + 1) with r even never straddle the top and bottom halves.
  for (; r + 1 < rows; r += 2) {
    const int t = r & 7, bottom = r >= 8;
    const int16_t *base = samples + t * 8;
    auto load = [base](int block) { return Map<Shift>(_mm256_loadu_si256((const __m256i *)(base + block * 64))); };
    const __m256i yl = load(bottom ? 2 : 0), yr = load(bottom ? 3 : 1);
    const __m256i cb = load(bottom ? 6 : 4), cr = load(bottom ? 7 : 5);
    const __m256i cl = _mm256_unpacklo_epi16(cb, cr), ch = _mm256_unpackhi_epi16(cb, cr);
    const __m256i p0 = _mm256_unpacklo_epi16(cl, yl), p1 = _mm256_unpackhi_epi16(cl, yl);  // bytes 0-15, 16-31
    const __m256i p2 = _mm256_unpacklo_epi16(ch, yr), p3 = _mm256_unpackhi_epi16(ch, yr);  // bytes 32-47, 48-63
    uint8_t *o = out + intptr_t(r) * stride;
    Store(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    Store(o + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
    Store(o + stride, _mm256_permute2x128_si256(p0, p1, 0x31));
    Store(o + stride + 32, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  // An odd last row: the 128-bit member, pointed at the row's blocks as if it were row 0.
  if (r < rows) {
    const ProResRowKernel one = Shift == 3 ? ProResRowsV216Temp : ProResRowsW216422;
    one(out + intptr_t(r) * stride, samples + (r >= 8 ? 128 : 0) + (r & 7) * 8, stride, 1, nullptr, 0, 0);
  }
}

}  // namespace

void ProResRowsV216TempAvx2(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<3>(o, s, st, rows);
}
void ProResRowsW216422Avx2(uint8_t *o, const int16_t *s, int32_t st, int32_t rows, const uint8_t *, int32_t, int32_t)
{
  Rows<6>(o, s, st, rows);
}
