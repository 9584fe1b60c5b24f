// AVX2 Hadamard kernels of the generation-2 encoder: a 16-pixel row fills one register, so the
// left and right 8x8 areas of a 16x16 area share every instruction (each 128-bit lane holds one).
#include <immintrin.h>

#include "zarvocomp/gen2/gen2enc.h"

namespace {

inline void Butterfly(__m256i &x, __m256i &y)
{
  const __m256i s = _mm256_add_epi16(x, y);
  y = _mm256_sub_epi16(x, y);
  x = s;
}

// Transposes the 8x8 of 16-bit values in each lane (the unpacks stay inside their lane).
inline void Transpose8x8Lanes(__m256i *r)
{
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Two 8x8 Hadamard costs of eight rows (in place), as 32-bit partial sums: the low lane's four
// sum to the left area's cost, the high lane's to the right one's. The last butterfly is folded
// into a maximum (|a + b| + |a - b| = 2 max(|a|, |b|)) as in the 128-bit kernels.
inline __m256i HadamardRows2(__m256i *r)
{
  for (int span = 1; span < 8; span *= 2)
    for (int i = 0; i < 8; i++)
      if (!(i & span)) Butterfly(r[i], r[i + span]);
  Transpose8x8Lanes(r);
  for (int span = 1; span < 4; span *= 2)
    for (int i = 0; i < 8; i++)
      if (!(i & span)) Butterfly(r[i], r[i + span]);
  const __m256i two = _mm256_set1_epi16(2);
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < 4; i++) {
    const __m256i m = _mm256_max_epi16(_mm256_abs_epi16(r[i]), _mm256_abs_epi16(r[i + 4]));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(m, two));
  }
  return acc;
}

inline uint32_t SumLanes128(__m128i acc)
{
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(acc));
}

inline __m256i Widen(const uint8_t *row)
{
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)));
}

uint32_t Hadamard16Avx2(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  __m256i acc = _mm256_setzero_si256();
  for (int half = 0; half < 2; half++) {
    __m256i r[8];
    for (int i = 0; i < 8; i++) {
      const int row = 8 * half + i;
      r[i] = _mm256_sub_epi16(Widen(a + row * pa), Widen(b + row * pb));
    }
    acc = _mm256_add_epi32(acc, HadamardRows2(r));
  }
  return SumLanes128(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

void Activity16Avx2(int32_t out[4], const uint8_t *src, int32_t pitch)
{
  const __m128i z = _mm_setzero_si128();
  for (int half = 0; half < 2; half++) {
    __m256i r[8];
    __m128i sums = z;  // left and right areas' sample sums in the two 64-bit halves
    for (int i = 0; i < 8; i++) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + (8 * half + i) * pitch));
      r[i] = _mm256_cvtepu8_epi16(x);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(x, z));
    }
    const __m256i acc = HadamardRows2(r);
    out[2 * half] = int32_t(SumLanes128(_mm256_castsi256_si128(acc))) - _mm_cvtsi128_si32(sums);
    out[2 * half + 1] = int32_t(SumLanes128(_mm256_extracti128_si256(acc, 1))) -
                        _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  }
}

}  // namespace

void ZarvoCompGen2CostInitAvx2(ZarvoCompGen2CostDsp *dsp)
{
  dsp->hadamard16 = Hadamard16Avx2;
  dsp->activity16 = Activity16Avx2;
}
