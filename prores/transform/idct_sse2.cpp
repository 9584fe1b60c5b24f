// Vector inverse transforms: the fixed-point 8x8 and the single-precision 8x8 and 8x4, all in
// 128-bit operations (the single-precision ones give the AVX build's results without 256-bit
// registers, so nothing wide is ever spilled to a misaligned Windows stack).
#include <emmintrin.h>

#include "prores/transform/idct_common.h"
#include "prores/transform/idct_vector.h"
#include "prores/transform/transform.h"

// Sends one row at a time through multiply-adds on pairs of 16-bit inputs, then runs the column
// pass on whole registers, where a lane is a column. The fixed-point 8x8 and 4x4 paths stay in
// saturating 16-bit lanes; the float paths split a row into a low and a high half of four columns
// and join them when storing. The weight tables are built from kProResRowSets at program start and
// only read afterwards. Operations follow the scalar members step by step, because saturation and
// float rounding make the result depend on their order.
static ProResRowWeights MakeWeights(const int32_t *s)
{
  ProResRowWeights w;
  prores_idct::RowMaddWeights(s, w.w04, w.w26, w.w15, w.w37);
  return w;
}

// Filled at run time before main. kProResRowSets holds plain constants and is ready before any
// such initialiser runs, so the order between source files does not matter. Entry 0 is left empty
// to keep the set numbers as indexes.
const ProResRowWeights kProResRowWeights[5] = {
    {}, MakeWeights(kProResRowSets[1]), MakeWeights(kProResRowSets[2]),
    MakeWeights(kProResRowSets[3]), MakeWeights(kProResRowSets[4])};

namespace {

using prores_idct_vector::Dequant;
using prores_idct_vector::Row8;
const ProResRowWeights *const kWeights = kProResRowWeights;
// The set and rounder tables repeat those of the plain transforms and must change together with
// them, or the two stop agreeing.
const int kSets8[8] = {4, 1, 2, 3, 4, 3, 2, 1};
const int kSets4[4] = {4, 2, 4, 2};
const int32_t kRound8[8] = {8192, 23212, 18081, 13635, 8192, 3637, 4096, 2988};

// Signed high half of the product, the lane-wise form of the scalar MulHi; it rounds toward minus
// infinity, so a lane of 1 times a negative constant gives -1.
inline __m128i MulHi(__m128i y, int16_t c) { return _mm_mulhi_epi16(y, _mm_set1_epi16(c)); }

// Float-to-sample: truncate, saturate to 16 bits, remove the level offset with wrap-around.
inline __m128i ToSamples(__m128 lo, __m128 hi, __m128i offset)
{
  // Out-of-range floats convert to -2^31 and the pack turns that into -32768, the same outcome as
  // the explicit range test in FloatToSample.
  __m128i v = _mm_packs_epi32(_mm_cvttps_epi32(lo), _mm_cvttps_epi32(hi));
  return _mm_sub_epi16(v, offset);
}

// Row transforms of the single-precision members: unshifted sums scaled by 2^(P-28).
inline void FloatRows(const int16_t *coeffs, const int16_t *dequant, int precision, const int *sets, int rows,
                      __m128 *Yl, __m128 *Yh)
{
  // The divisor is a power of two, so S is exact and equals the plain member's ldexp value.
  const __m128 S = _mm_set1_ps(float(1.0 / double(1u << (28 - precision))));
  for (int r = 0; r < rows; r++) {
    __m128i lo, hi;
    Row8(Dequant(coeffs + r * 8, dequant + r * 8), kWeights[sets[r]], _mm_setzero_si128(), lo, hi);
    Yl[r] = _mm_mul_ps(_mm_cvtepi32_ps(lo), S);
    Yh[r] = _mm_mul_ps(_mm_cvtepi32_ps(hi), S);
  }
}

// Broadcast copies of the scalar kTan1, kTan2, kTan3 and kCos4. They are rounded to float from the
// same literals, which the match with the plain column pass relies on.
struct FloatCols {
  __m128 tan1 = _mm_set1_ps(float(0.19891236737965800691));
  __m128 tan2 = _mm_set1_ps(float(0.41421356237309504880));
  __m128 tan3 = _mm_set1_ps(float(0.66817863791929891999));
  __m128 cos4 = _mm_set1_ps(float(0.70710678118654752440));
};

}  // namespace

void ProResIdct8x8Sse2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  // Rows 1-7 tested as a tree of ORs; the loops below are unrolled so every row's weights,
  // rounder and bias are constants.
  const __m128i *c = (const __m128i *)coeffs;
  const __m128i any = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(_mm_loadu_si128(c + 1), _mm_loadu_si128(c + 2)),
                   _mm_or_si128(_mm_loadu_si128(c + 3), _mm_loadu_si128(c + 4))),
      _mm_or_si128(_mm_or_si128(_mm_loadu_si128(c + 5), _mm_loadu_si128(c + 6)), _mm_loadu_si128(c + 7)));
  // A full mask of 16 set bits means that rows 1 to 7 hold no nonzero byte. The plain member takes
  // its shortcut under the same condition, and both must do so, since the long path can round the
  // same block differently.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
    __m128i lo, hi;
    Row8(Dequant(coeffs, dequant), kWeights[4], _mm_set1_epi32(1 << (27 - precision)), lo, hi);
    __m128i shift = _mm_cvtsi32_si128(28 - precision);
    // The pack saturates to 16 bits as Sat does. One row result serves all eight output rows,
    // because a block with only row 0 does not vary vertically.
    __m128i v = _mm_packs_epi32(_mm_sra_epi32(lo, shift), _mm_sra_epi32(hi, shift));
    for (int r = 0; r < 8; r++) _mm_storeu_si128((__m128i *)(out + r * 8), v);
    return;
  }
  __m128i Y[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++) {
    __m128i lo, hi;
    Row8(Dequant(coeffs + r * 8, dequant + r * 8), kWeights[kSets8[r]], _mm_set1_epi32(kRound8[r]), lo, hi);
    // Narrowing with saturation here sets the input range of the column pass, which works on
    // 16-bit lanes from this point.
    Y[r] = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
  }
  // tan(3pi/16) is 43790 / 65536, beyond a signed 16-bit factor. Multiplying by 43790 - 65536 =
  // -21746 and adding the input back gives the same product, with a saturating add.
  __m128i t = _mm_adds_epi16(Y[5], MulHi(Y[5], -21746));
  __m128i tp35 = _mm_adds_epi16(t, Y[3]);
  __m128i u = _mm_adds_epi16(Y[3], MulHi(Y[3], -21746));
  __m128i m35 = _mm_subs_epi16(Y[5], u);
  __m128i tp17 = _mm_adds_epi16(MulHi(Y[7], 13036), Y[1]);
  __m128i tm17 = _mm_subs_epi16(MulHi(Y[1], 13036), Y[7]);
  __m128i b0 = _mm_adds_epi16(tp17, tp35), d1 = _mm_subs_epi16(tp17, tp35);
  __m128i b3 = _mm_adds_epi16(tm17, m35), d2 = _mm_subs_epi16(tm17, m35);
  __m128i e = _mm_adds_epi16(d1, d2), f = _mm_subs_epi16(d1, d2);
  // The same add-back for cos(pi/4): 46341 - 65536 = -19195.
  __m128i b1 = _mm_adds_epi16(e, MulHi(e, -19195)), b2 = _mm_adds_epi16(f, MulHi(f, -19195));
  __m128i tp26 = _mm_adds_epi16(MulHi(Y[6], 27146), Y[2]);
  __m128i tm26 = _mm_subs_epi16(MulHi(Y[2], 27146), Y[6]);
  __m128i tp04 = _mm_adds_epi16(Y[0], Y[4]), tm04 = _mm_subs_epi16(Y[0], Y[4]);
  __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
  __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
  const int s = 14 - precision;
  // Half of the final divisor, so s must be at least 1. Lanes where row plus column is odd get one
  // less: at precision 10 the biases are 8 and 7, and a value of 8 becomes 1 in one lane and 0 in
  // the next.
  const int16_t h = int16_t(1 << (s - 1));
  const __m128i biasEven = _mm_setr_epi16(h, int16_t(h - 1), h, int16_t(h - 1), h, int16_t(h - 1), h, int16_t(h - 1));
  const __m128i biasOdd = _mm_setr_epi16(int16_t(h - 1), h, int16_t(h - 1), h, int16_t(h - 1), h, int16_t(h - 1), h);
  const __m128i shift = _mm_cvtsi32_si128(s);
  __m128i v[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                  _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                  _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++) {
    // The butterfly sum has already saturated once and the bias add saturates again, in the same
    // two steps as Column8One; a wider sum would differ near the limits.
    __m128i w = _mm_adds_epi16(v[r], (r & 1) ? biasOdd : biasEven);
    _mm_storeu_si128((__m128i *)(out + r * 8), _mm_sra_epi16(w, shift));
  }
}

void ProResIdct8x8Avx(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  __m128 Yl[8], Yh[8];
  FloatRows(coeffs, dequant, precision, kSets8, 8, Yl, Yh);
  const FloatCols k;
  // Level offset plus one half, so that the truncating conversion in ToSamples rounds to nearest
  // for in-range values; ToSamples then subtracts the offset.
  const __m128 K = _mm_set1_ps(float(1 << (precision - 1)) + 0.5f);
  const __m128i offset = _mm_set1_epi16(int16_t(1 << (precision - 1)));
  __m128 res[2][8];
  // Pass 0 handles columns 0 to 3 and pass 1 columns 4 to 7. They share no data, and the results
  // meet again when a row is stored.
  for (int half = 0; half < 2; half++) {
    const __m128 *Y = half ? Yh : Yl;
    __m128 tp35 = _mm_add_ps(_mm_mul_ps(Y[5], k.tan3), Y[3]);
    __m128 m35 = _mm_sub_ps(Y[5], _mm_mul_ps(Y[3], k.tan3));
    __m128 tp17 = _mm_add_ps(_mm_mul_ps(Y[7], k.tan1), Y[1]);
    __m128 tm17 = _mm_sub_ps(_mm_mul_ps(Y[1], k.tan1), Y[7]);
    __m128 d1 = _mm_sub_ps(tp17, tp35), b0 = _mm_add_ps(tp17, tp35);
    __m128 d2 = _mm_sub_ps(tm17, m35), b3 = _mm_add_ps(tm17, m35);
    // The sum or difference is taken first and then scaled once; multiplying d1 and d2 separately
    // would round differently.
    __m128 b1 = _mm_mul_ps(_mm_add_ps(d1, d2), k.cos4), b2 = _mm_mul_ps(_mm_sub_ps(d1, d2), k.cos4);
    __m128 tp26 = _mm_add_ps(_mm_mul_ps(Y[6], k.tan2), Y[2]);
    __m128 tm26 = _mm_sub_ps(_mm_mul_ps(Y[2], k.tan2), Y[6]);
    __m128 z = _mm_add_ps(Y[0], K);
    // The bias travels in z, so it must be added to Y[0] before Y[4] joins, as in ColumnFloat8.
    __m128 tp04 = _mm_add_ps(Y[4], z), tm04 = _mm_sub_ps(z, Y[4]);
    __m128 a0 = _mm_add_ps(tp04, tp26), a3 = _mm_sub_ps(tp04, tp26);
    __m128 a1 = _mm_add_ps(tm04, tm26), a2 = _mm_sub_ps(tm04, tm26);
    __m128 *o = res[half];
    o[0] = _mm_add_ps(a0, b0); o[1] = _mm_add_ps(a1, b1); o[2] = _mm_add_ps(a2, b2); o[3] = _mm_add_ps(a3, b3);
    o[4] = _mm_sub_ps(a3, b3); o[5] = _mm_sub_ps(a2, b2); o[6] = _mm_sub_ps(a1, b1); o[7] = _mm_sub_ps(a0, b0);
  }
  for (int r = 0; r < 8; r++) _mm_storeu_si128((__m128i *)(out + r * 8), ToSamples(res[0][r], res[1][r], offset));
}

void ProResIdct8x4Avx(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  __m128 Yl[4], Yh[4];
  FloatRows(coeffs, dequant, precision, kSets4, 4, Yl, Yh);
  const FloatCols k;
  const __m128 K = _mm_set1_ps(float(1 << (precision - 1)) + 0.5f);
  const __m128i offset = _mm_set1_epi16(int16_t(1 << (precision - 1)));
  __m128 res[2][4];
  for (int half = 0; half < 2; half++) {
    const __m128 *Y = half ? Yh : Yl;
    // Four rows need only the tan(pi/8) rotation of rows 1 and 3. The operand order mirrors
    // ProResIdct8x4FloatPlain.
    __m128 z = _mm_add_ps(Y[0], K);
    __m128 b0 = _mm_add_ps(_mm_mul_ps(Y[3], k.tan2), Y[1]);
    __m128 b1 = _mm_sub_ps(_mm_mul_ps(Y[1], k.tan2), Y[3]);
    __m128 tp = _mm_add_ps(Y[2], z), tm = _mm_sub_ps(z, Y[2]);
    res[half][0] = _mm_add_ps(b0, tp);
    res[half][1] = _mm_add_ps(b1, tm);
    res[half][2] = _mm_sub_ps(tm, b1);
    res[half][3] = _mm_sub_ps(tp, b0);
  }
  for (int r = 0; r < 4; r++) _mm_storeu_si128((__m128i *)(out + r * 8), ToSamples(res[0][r], res[1][r], offset));
}

namespace {

// Multiply-add weights of the 4-point rows for the constant sets of even rows (4) and odd rows (2):
// (x0, x2) pairs with `even`, (x1, x3) with `odd`, giving y0..y3.
struct alignas(16) Row4Weights {
  // Entries 2i and 2i + 1 of each array belong to output yi. The 16-byte alignment of the struct
  // is what permits the aligned loads in the transform.
  int16_t even[8], odd[8];
};

Row4Weights MakeRow4Weights(const int32_t *s)
{
  // The constants fit in 16 bits, the largest used here being 29692, so the narrowing loses
  // nothing. Read by pairs, y1 is K*x0 - K*x2 + C6*x1 - C2*x3, as in the scalar Row4.
  const int16_t K = int16_t(s[0]), C2 = int16_t(s[2]), C6 = int16_t(s[5]);
  return {{K, K, K, int16_t(-K), K, int16_t(-K), K, K},
          {C2, C6, C6, int16_t(-C2), int16_t(-C6), C2, int16_t(-C2), int16_t(-C6)}};
}

// Two entries serve four rows, indexed by r & 1, because kSets4 repeats with period 2.
const Row4Weights kRow4Weights[2] = {MakeRow4Weights(kProResRowSets[kSets4[0]]),
                                     MakeRow4Weights(kProResRowSets[kSets4[1]])};

}  // namespace

// The 4x4 transform of half-size decoding: each row as two multiply-adds over the pairs (x0, x2)
// and (x1, x3), then the four columns side by side in saturating 16-bit steps.
void ProResIdct4x4Sse2(const int16_t *coeffs, int16_t *out, int precision, const int16_t *dequant)
{
  // The matrix has eight factors per row but only the first four are wanted, so the low halves of
  // two matrix rows are joined to line up with two packed coefficient rows.
  const __m128i m01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)dequant),
                                         _mm_loadl_epi64((const __m128i *)(dequant + 8)));
  const __m128i m23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(dequant + 16)),
                                         _mm_loadl_epi64((const __m128i *)(dequant + 24)));
  // Keeps the low 16 bits of the product and then shifts with sign, which is DequantValue in each
  // lane.
  __m128i x01 = _mm_srai_epi16(_mm_mullo_epi16(_mm_loadu_si128((const __m128i *)coeffs), m01), 1);
  __m128i x23 = _mm_srai_epi16(_mm_mullo_epi16(_mm_loadu_si128((const __m128i *)(coeffs + 8)), m23), 1);
  // Each row's lanes as (x0, x2, x1, x3).
  x01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x01, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  x23 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x23, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  // Same values as kRound4 of the plain transforms, one per row, added before the shift by 14.
  const int32_t rounders[4] = {0, 18081, 8192, 4096};
  __m128i Y[4];
  for (int r = 0; r < 4; r++) {
    const Row4Weights &w = kRow4Weights[r & 1];
    // The row's two dwords: (x0, x2) then (x1, x3).
    const __m128i x = r < 2 ? x01 : x23;
    // The register holds two rows, the odd one in its upper half: dwords 0 and 1 belong to the
    // even row, 2 and 3 to the odd one. The chosen pair is copied to all four lanes so that one
    // multiply-add yields its share of y0 to y3.
    const __m128i xa = (r & 1) ? _mm_shuffle_epi32(x, 0xAA) : _mm_shuffle_epi32(x, 0x00);
    const __m128i xb = (r & 1) ? _mm_shuffle_epi32(x, 0xFF) : _mm_shuffle_epi32(x, 0x55);
    __m128i y = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(xa, _mm_load_si128((const __m128i *)w.even)),
                                            _mm_madd_epi16(xb, _mm_load_si128((const __m128i *)w.odd))),
                              _mm_set1_epi32(rounders[r]));
    y = _mm_srai_epi32(y, 14);
    // The row is packed with itself, so only the low four lanes matter from here on; the upper
    // four repeat them.
    Y[r] = _mm_packs_epi32(y, y);
  }
  const int sh = 14 - precision;
  const __m128i count = _mm_cvtsi32_si128(sh);
  // The rounding half goes in before the butterflies, as in Column4, and there is no checkerboard.
  // Adding it after them could saturate at a different point.
  const __m128i t = _mm_adds_epi16(Y[0], _mm_set1_epi16(int16_t(1 << (sh - 1))));
  const __m128i tp = _mm_adds_epi16(t, Y[2]), tm = _mm_subs_epi16(t, Y[2]);
  const __m128i b0 = _mm_adds_epi16(MulHi(Y[3], prores_idct::kT2), Y[1]);
  const __m128i b1 = _mm_subs_epi16(MulHi(Y[1], prores_idct::kT2), Y[3]);
  const __m128i o0 = _mm_sra_epi16(_mm_adds_epi16(tp, b0), count);
  const __m128i o1 = _mm_sra_epi16(_mm_adds_epi16(tm, b1), count);
  const __m128i o2 = _mm_sra_epi16(_mm_subs_epi16(tm, b1), count);
  const __m128i o3 = _mm_sra_epi16(_mm_subs_epi16(tp, b0), count);
  // Joining the low halves drops the repeated lanes and leaves 16 samples in a row with a stride
  // of 4.
  _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi64(o0, o1));
  _mm_storeu_si128((__m128i *)(out + 8), _mm_unpacklo_epi64(o2, o3));
}
