// AVX2 kernels of the generation-2 encoder. Hadamard: a 16-pixel row fills one register, so the
// left and right 8x8 areas of a 16x16 area share every instruction (each 128-bit lane holds one).
// Masked SAD: two rows to a register. Level rounding: four doubles to a register, each lane the
// plain quantiser's double-precision steps (the group quantiser stays SSE2: its stores scatter).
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

inline __m256i LoadRows(const uint8_t *row, int32_t pitch)
{
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + pitch)), 1);
}

// Register j holds rows 2j (low lane) and 2j + 1 (high lane); byte shifts stay inside a lane, so
// the left and right neighbours come out of one shift each, the rows above and below out of a
// lane exchange with the neighbouring register.
uint32_t MaskedSadAvx2(uint32_t *maxOut, const uint8_t *cand, int32_t cp, const uint8_t *src,
                       int32_t sp, const uint8_t *maskTop, const uint8_t *maskBottom)
{
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
  const __m256i mTop = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(maskTop)));
  const __m256i mBottom = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(maskBottom)));
  __m256i diff[8], same[10];  // same[0] and same[9]: the missing rows above and below
  same[0] = same[9] = zero;
  for (int j = 0; j < 8; j++) {
    const __m256i m = j < 4 ? mTop : mBottom;
    const __m256i c = _mm256_and_si256(LoadRows(cand + 2 * j * cp, cp), m);
    const __m256i s = _mm256_and_si256(LoadRows(src + 2 * j * sp, sp), m);
    diff[j] = _mm256_or_si256(_mm256_subs_epu8(c, s), _mm256_subs_epu8(s, c));
    same[j + 1] = _mm256_cmpeq_epi8(c, s);  // 0xFF where equal
  }
  __m256i acc = zero, mx = zero;
  for (int j = 0; j < 8; j++) {
    const __m256i here = same[j + 1];
    const __m256i above = _mm256_permute2x128_si256(same[j], here, 0x21);
    const __m256i below = _mm256_permute2x128_si256(here, same[j + 2], 0x21);
    // Count of matching neighbours as bytes: each 0xFF mask subtracted adds 1.
    __m256i count = _mm256_sub_epi8(zero, _mm256_slli_si256(here, 1));
    count = _mm256_sub_epi8(count, _mm256_srli_si256(here, 1));
    count = _mm256_sub_epi8(count, above);
    count = _mm256_sub_epi8(count, below);
    const __m256i forgiven =
        _mm256_and_si256(_mm256_cmpeq_epi8(diff[j], one), _mm256_cmpgt_epi8(count, one));
    const __m256i d = _mm256_andnot_si256(forgiven, diff[j]);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(d, zero));
    mx = _mm256_max_epu8(mx, d);
  }
  __m128i m = _mm_max_epu8(_mm256_castsi256_si128(mx), _mm256_extracti128_si256(mx, 1));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  *maxOut = uint32_t(_mm_cvtsi128_si32(m) & 0xFF);
  __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));
  return uint32_t(_mm_cvtsi128_si32(sum));
}

// Rounds scaled x inv of four lanes, clamped to +-1025, half away from zero, into four 32-bit
// lanes. The clamps take the operand order that keeps a NaN as the plain comparisons do.
struct RoundLanes4 {
  __m256d vInv, lo = _mm256_set1_pd(-1025.0), hi = _mm256_set1_pd(1025.0);
  __m256d half = _mm256_set1_pd(0.5), sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
  explicit RoundLanes4(double inv) : vInv(_mm256_set1_pd(inv)) {}
  __m128i operator()(__m256d s) const
  {
    __m256d v = _mm256_mul_pd(s, vInv);
    v = _mm256_min_pd(hi, _mm256_max_pd(lo, v));
    const __m128i t = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_andnot_pd(sign, v), half));
    const __m256d below = _mm256_cmp_pd(v, zero, _CMP_LT_OS);
    const __m128i negative = _mm_castps_si128(_mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(below)),
                                                             _mm256_extractf128_ps(_mm256_castpd_ps(below), 1),
                                                             _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_sub_epi32(_mm_xor_si128(t, negative), negative);
  }
};

// A block's scan positions are consecutive doubles: eight positions a step, their levels and
// their eight mask bits at once.
void QuantiseScaledAvx2(int32_t levels[64], uint64_t *nonZero, const double scaled[64], double inv)
{
  const RoundLanes4 Round(inv);
  uint64_t mask = 0;
  for (int p = 0; p < 64; p += 8) {
    const __m256i l = _mm256_set_m128i(Round(_mm256_loadu_pd(&scaled[p + 4])), Round(_mm256_loadu_pd(&scaled[p])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(levels + p), l);
    const int none = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(l, _mm256_setzero_si256())));
    mask |= uint64_t(~none & 255) << p;
  }
  levels[0] = 0;
  *nonZero = mask & ~uint64_t(1);
}

}  // namespace

void ZarvoCompGen2CostInitAvx2(ZarvoCompGen2CostDsp *dsp)
{
  dsp->hadamard16 = Hadamard16Avx2;
  dsp->activity16 = Activity16Avx2;
  dsp->maskedSad = MaskedSadAvx2;
  dsp->levels = QuantiseScaledAvx2;
}
