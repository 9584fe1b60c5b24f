// YCbCr row kernels with 128-bit operations: the 8-bit formats convert a whole output row per
// step, y416 eight 16-bit values and r4fl four floats at a time; each member equals its plain
// twin byte for byte, down to the smallest scales (one or two samples per block row).
#include <emmintrin.h>

#include "prores/kernels/ycc.h"

namespace {

enum Store { kPlain, kStream16, kStream4 };

template <Store S>
inline void Put(uint8_t *p, __m128i v)
{
  if (S == kStream16) {
    _mm_stream_si128((__m128i *)p, v);
  } else if (S == kStream4) {
    int *q = (int *)p;
    _mm_stream_si32(q, _mm_cvtsi128_si32(v));
    _mm_stream_si32(q + 1, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    _mm_stream_si32(q + 2, _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    _mm_stream_si32(q + 3, _mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
  } else {
    _mm_storeu_si128((__m128i *)p, v);
  }
}

// n (8, 4, 2 or 1) samples of one block row, in the low lanes; nothing past them is read.
template <int N>
inline __m128i LoadRow(const int16_t *p)
{
  if (N == 8) return _mm_loadu_si128((const __m128i *)p);
  if (N == 4) return _mm_loadl_epi64((const __m128i *)p);
  if (N == 1) return _mm_cvtsi32_si128(uint16_t(*p));
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Two block rows of N samples side by side: 2N 16-bit lanes.
template <int N>
inline __m128i Join(__m128i a, __m128i b)
{
  if (N == 8) return a;  // unused: full rows go through packs of the two halves
  if (N == 4) return _mm_unpacklo_epi64(a, b);
  if (N == 1) return _mm_unpacklo_epi16(a, b);
  return _mm_unpacklo_epi32(a, b);
}

// 16-bit samples to 8-bit codes: saturate to -128..127 and offset by 128.
inline __m128i Codes(__m128i lo, __m128i hi) { return _mm_xor_si128(_mm_packs_epi16(lo, hi), _mm_set1_epi8(-128)); }

// The W (= 2w) luma, Cb, Cr and alpha bytes of output row y, one per pixel, in the low lanes.
template <bool Is444, bool Alpha, int HS, int VS>
inline void Gather8(const int16_t *s, const uint8_t *alpha, int32_t alphaStride, int y, __m128i &Y, __m128i &Cb,
                    __m128i &Cr, __m128i &A)
{
  constexpr int w = 8 >> HS, K = 8 >> VS, n = w * K;
  const int h = y / K, r = y % K;
  auto block = [&](int b) { return s + b * n + r * w; };
  if (w == 8) {
    Y = Codes(LoadRow<8>(block(2 * h)), LoadRow<8>(block(2 * h + 1)));
  } else {
    const __m128i l = Join<w>(LoadRow<w>(block(2 * h)), LoadRow<w>(block(2 * h + 1)));
    Y = Codes(l, l);
  }
  for (int c = 0; c < 2; c++) {
    __m128i v;
    if (Is444) {
      const __m128i left = LoadRow<w>(block(4 + 2 * h + c)), right = LoadRow<w>(block(4 + 2 * (h + 2) + c));
      v = w == 8 ? Codes(left, right) : Codes(Join<w>(left, right), Join<w>(left, right));
    } else {
      const __m128i row = LoadRow<w>(block(4 + 2 * h + c));
      v = Codes(row, row);
      v = _mm_unpacklo_epi8(v, v);  // one chroma sample per pixel pair
    }
    (c ? Cr : Cb) = v;
  }
  if (!Alpha) {
    A = _mm_set1_epi8(-1);
    return;
  }
  // Point sampling of the full-size alpha row: every (1 << HS)-th byte.
  __m128i a = _mm_loadu_si128((const __m128i *)(alpha + intptr_t(y << VS) * alphaStride));
  if (HS == 1) {
    a = _mm_and_si128(a, _mm_set1_epi16(0xFF));
    a = _mm_packus_epi16(a, a);
  } else if (HS == 2) {
    a = _mm_and_si128(a, _mm_set1_epi32(0xFF));
    a = _mm_packs_epi32(a, a);
    a = _mm_packus_epi16(a, a);
  } else if (HS == 3) {
    a = _mm_and_si128(a, _mm_setr_epi32(0xFF, 0, 0xFF, 0));
    a = _mm_shuffle_epi32(a, 0x08);  // bytes 0 and 8 into lanes 0 and 1
    a = _mm_packs_epi32(a, a);
    a = _mm_packus_epi16(a, a);
  }
  A = a;
}

// Writes bytes [0, n) of v (n = 16, 8 or 4 bytes), so a row of W pixels writes nothing past it.
inline void PutBytes(uint8_t *p, __m128i v, int n)
{
  if (n == 16) {
    _mm_storeu_si128((__m128i *)p, v);
  } else if (n == 8) {
    _mm_storel_epi64((__m128i *)p, v);
  } else {
    const int32_t x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, 4);
  }
}

template <int F, bool Is444, bool Alpha, int HS, int VS>
void Rows8(uint8_t *out, const int16_t *s, int32_t outStride, int32_t rows, const uint8_t *alpha,
           int32_t alphaStride, int32_t)
{
  constexpr int W = 16 >> HS;
  for (int y = 0; y < rows; y++) {
    __m128i Y, Cb, Cr, A;
    Gather8<Is444, Alpha, HS, VS>(s, alpha, alphaStride, y, Y, Cb, Cr, A);
    uint8_t *o = out + intptr_t(y) * outStride;
    if (F == PRY_2VUY || F == PRY_V408) {
      const __m128i one = _mm_set1_epi8(1), top = _mm_set1_epi8(-2);
      Y = _mm_min_epu8(_mm_max_epu8(Y, one), top);
      Cb = _mm_min_epu8(_mm_max_epu8(Cb, one), top);
      Cr = _mm_min_epu8(_mm_max_epu8(Cr, one), top);
    }
    if (F == PRY_2VUY) {
      // The even pixels' chroma, as (Cb, Cr) byte pairs, then interleaved with the luma bytes.
      const __m128i even = _mm_set1_epi16(0xFF);
      const __m128i cb = _mm_and_si128(Cb, even), cr = _mm_and_si128(Cr, even);
      const __m128i cbcr = _mm_unpacklo_epi8(_mm_packus_epi16(cb, cb), _mm_packus_epi16(cr, cr));
      PutBytes(o, _mm_unpacklo_epi8(cbcr, Y), W >= 8 ? 16 : W == 4 ? 8 : 4);
      if (W == 16) _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi8(cbcr, Y));
      continue;
    }
    __m128i first, second;  // the two 16-bit halves of each pixel
    if (F == PRY_V408) {
      first = _mm_unpacklo_epi8(Cb, Y);
      second = _mm_unpacklo_epi8(Cr, Alpha ? A : _mm_set1_epi8(-21));  // 235 when opaque
      if (W == 16) {
        const __m128i f2 = _mm_unpackhi_epi8(Cb, Y), s2 = _mm_unpackhi_epi8(Cr, Alpha ? A : _mm_set1_epi8(-21));
        _mm_storeu_si128((__m128i *)(o + 32), _mm_unpacklo_epi16(f2, s2));
        _mm_storeu_si128((__m128i *)(o + 48), _mm_unpackhi_epi16(f2, s2));
      }
    } else {
      if (F == PRY_R408) Y = _mm_subs_epu8(Y, _mm_set1_epi8(16));
      first = _mm_unpacklo_epi8(A, Y);
      second = _mm_unpacklo_epi8(Cb, Cr);
      if (W == 16) {
        const __m128i f2 = _mm_unpackhi_epi8(A, Y), s2 = _mm_unpackhi_epi8(Cb, Cr);
        _mm_storeu_si128((__m128i *)(o + 32), _mm_unpacklo_epi16(f2, s2));
        _mm_storeu_si128((__m128i *)(o + 48), _mm_unpackhi_epi16(f2, s2));
      }
    }
    PutBytes(o, _mm_unpacklo_epi16(first, second), W >= 4 ? 16 : 8);
    if (W >= 8) _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(first, second));
  }
}

// Full-size 13-bit rows: 8 samples of a block row of the pixel's half.
inline const int16_t *BlockRow(const int16_t *s, int b, int y) { return s + b * 64 + (y & 7) * 8; }

// y416: (clamp(s, -4096, 4095) + 4096) * 8 as unsigned 16-bit lanes.
inline __m128i Code16(__m128i v)
{
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-4096)), _mm_set1_epi16(4095));
  return _mm_xor_si128(_mm_slli_epi16(v, 3), _mm_set1_epi16(-32768));
}

template <bool Is444, bool Alpha, Store S>
void RowsY416(uint8_t *out, const int16_t *s, int32_t outStride, int32_t rows, const uint8_t *alpha,
              int32_t alphaStride, int32_t)
{
  for (int y = 0; y < rows; y++) {
    const int h = y >> 3;
    __m128i Y[2], C[2][2];  // [half of the row], [component][half]
    for (int i = 0; i < 2; i++) Y[i] = Code16(_mm_loadu_si128((const __m128i *)BlockRow(s, 2 * h + i, y)));
    for (int c = 0; c < 2; c++) {
      if (Is444) {
        for (int i = 0; i < 2; i++)
          C[c][i] = Code16(_mm_loadu_si128((const __m128i *)BlockRow(s, 4 + 2 * (h + 2 * i) + c, y)));
      } else {
        const __m128i v = Code16(_mm_loadu_si128((const __m128i *)BlockRow(s, 4 + 2 * h + c, y)));
        // Odd pixels: rounded mean with the next sample; the last one repeats its left neighbour.
        __m128i next = _mm_srli_si128(v, 2);
        next = _mm_insert_epi16(next, _mm_extract_epi16(v, 7), 7);
        const __m128i odd = _mm_avg_epu16(v, next);
        C[c][0] = _mm_unpacklo_epi16(v, odd);
        C[c][1] = _mm_unpackhi_epi16(v, odd);
      }
    }
    uint8_t *o = out + intptr_t(y) * outStride;
    const uint8_t *a = Alpha ? alpha + intptr_t(y) * alphaStride : nullptr;
    for (int i = 0; i < 2; i++) {
      const __m128i A = Alpha ? _mm_loadu_si128((const __m128i *)(a + 16 * i)) : _mm_set1_epi16(-1);
      const __m128i ayLo = _mm_unpacklo_epi16(A, Y[i]), ayHi = _mm_unpackhi_epi16(A, Y[i]);
      const __m128i cLo = _mm_unpacklo_epi16(C[0][i], C[1][i]), cHi = _mm_unpackhi_epi16(C[0][i], C[1][i]);
      uint8_t *p = o + 64 * i;
      Put<S>(p, _mm_unpacklo_epi32(ayLo, cLo));
      Put<S>(p + 16, _mm_unpackhi_epi32(ayLo, cLo));
      Put<S>(p + 32, _mm_unpacklo_epi32(ayHi, cHi));
      Put<S>(p + 48, _mm_unpackhi_epi32(ayHi, cHi));
    }
  }
}

// r4fl: (clamp(s, -4096, 4064) + offset) as floats times the factor, four lanes at a time.
inline void Floats(__m128i v, int offset, __m128 &lo, __m128 &hi)
{
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-4096)), _mm_set1_epi16(4064));
  v = _mm_add_epi16(v, _mm_set1_epi16(int16_t(offset)));
  const __m128i sign = _mm_srai_epi16(v, 15);
  const __m128 k = _mm_set1_ps(kProResR4flScale);
  lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, sign)), k);
  hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, sign)), k);
}

template <bool Is444, bool Alpha, Store S>
void RowsR4fl(uint8_t *out, const int16_t *s, int32_t outStride, int32_t rows, const uint8_t *alpha,
              int32_t alphaStride, int32_t)
{
  for (int y = 0; y < rows; y++) {
    const int h = y >> 3;
    __m128 Y[4], C[2][4];  // four pixels per vector
    for (int i = 0; i < 2; i++) Floats(_mm_loadu_si128((const __m128i *)BlockRow(s, 2 * h + i, y)), 3584, Y[2 * i], Y[2 * i + 1]);
    for (int c = 0; c < 2; c++) {
      if (Is444) {
        for (int i = 0; i < 2; i++)
          Floats(_mm_loadu_si128((const __m128i *)BlockRow(s, 4 + 2 * (h + 2 * i) + c, y)), 4096, C[c][2 * i],
                 C[c][2 * i + 1]);
      } else {
        __m128 lo, hi;
        Floats(_mm_loadu_si128((const __m128i *)BlockRow(s, 4 + 2 * h + c, y)), 4096, lo, hi);
        // Next samples (c1..c7, c7): the sum is rounded, then halved; c7 + c7 halves back to c7.
        const __m128 t = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(0, 0, 3, 3));
        const __m128 nextLo = _mm_shuffle_ps(lo, t, _MM_SHUFFLE(2, 0, 2, 1));
        const __m128 nextHi = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 3, 2, 1));
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 oddLo = _mm_mul_ps(_mm_add_ps(lo, nextLo), half), oddHi = _mm_mul_ps(_mm_add_ps(hi, nextHi), half);
        C[c][0] = _mm_unpacklo_ps(lo, oddLo);
        C[c][1] = _mm_unpackhi_ps(lo, oddLo);
        C[c][2] = _mm_unpacklo_ps(hi, oddHi);
        C[c][3] = _mm_unpackhi_ps(hi, oddHi);
      }
    }
    uint8_t *o = out + intptr_t(y) * outStride;
    const uint8_t *a = Alpha ? alpha + intptr_t(y) * alphaStride : nullptr;
    for (int i = 0; i < 4; i++) {
      __m128 A = Alpha ? _mm_loadu_ps((const float *)(a + 16 * i)) : _mm_set1_ps(1.0f);
      __m128 y4 = Y[i], cb = C[0][i], cr = C[1][i];
      _MM_TRANSPOSE4_PS(A, y4, cb, cr);
      uint8_t *p = o + 64 * i;
      Put<S>(p, _mm_castps_si128(A));
      Put<S>(p + 16, _mm_castps_si128(y4));
      Put<S>(p + 32, _mm_castps_si128(cb));
      Put<S>(p + 48, _mm_castps_si128(cr));
    }
  }
}

}  // namespace

// The full-size members by name: r4fl and y416 stream (16-byte stores aligned, 4-byte otherwise);
// the v408 twins are one function.
#define PRORES_YCC_MEMBER(name, body)                                                                \
  void name(uint8_t *o, const int16_t *s, int32_t os, int32_t r, const uint8_t *a, int32_t as, int32_t m) \
  {                                                                                                  \
    body(o, s, os, r, a, as, m);                                                                     \
  }
#define PRORES_STREAMING_PAIR(prefix, body, is444, alpha)                      \
  PRORES_YCC_MEMBER(prefix, (body<is444, alpha, kStream16>))                   \
  PRORES_YCC_MEMBER(prefix##Unaligned, (body<is444, alpha, kStream4>))
PRORES_STREAMING_PAIR(ProResRowsR4fl422, RowsR4fl, false, false)
PRORES_STREAMING_PAIR(ProResRowsR4fl422Alpha, RowsR4fl, false, true)
PRORES_STREAMING_PAIR(ProResRowsR4fl444, RowsR4fl, true, false)
PRORES_STREAMING_PAIR(ProResRowsR4fl444Alpha, RowsR4fl, true, true)
PRORES_STREAMING_PAIR(ProResRowsY416422, RowsY416, false, false)
PRORES_STREAMING_PAIR(ProResRowsY416422Alpha, RowsY416, false, true)
PRORES_STREAMING_PAIR(ProResRowsY416444, RowsY416, true, false)
PRORES_STREAMING_PAIR(ProResRowsY416444Alpha, RowsY416, true, true)
PRORES_YCC_MEMBER(ProResRowsV408422, (Rows8<PRY_V408, false, false, 0, 0>))
PRORES_YCC_MEMBER(ProResRowsV408422Alpha, (Rows8<PRY_V408, false, true, 0, 0>))
PRORES_YCC_MEMBER(ProResRowsV408444, (Rows8<PRY_V408, true, false, 0, 0>))
PRORES_YCC_MEMBER(ProResRowsV408444Alpha, (Rows8<PRY_V408, true, true, 0, 0>))

namespace {

// The named members by [4:4:4][alpha].
constexpr ProResKernelPair kR4fl[2][2] = {
    {{ProResRowsR4fl422, ProResRowsR4fl422Unaligned}, {ProResRowsR4fl422Alpha, ProResRowsR4fl422AlphaUnaligned}},
    {{ProResRowsR4fl444, ProResRowsR4fl444Unaligned}, {ProResRowsR4fl444Alpha, ProResRowsR4fl444AlphaUnaligned}}};
constexpr ProResKernelPair kY416[2][2] = {
    {{ProResRowsY416422, ProResRowsY416422Unaligned}, {ProResRowsY416422Alpha, ProResRowsY416422AlphaUnaligned}},
    {{ProResRowsY416444, ProResRowsY416444Unaligned}, {ProResRowsY416444Alpha, ProResRowsY416444AlphaUnaligned}}};
constexpr ProResKernelPair kV408[2][2] = {
    {{ProResRowsV408422, ProResRowsV408422}, {ProResRowsV408422Alpha, ProResRowsV408422Alpha}},
    {{ProResRowsV408444, ProResRowsV408444}, {ProResRowsV408444Alpha, ProResRowsV408444Alpha}}};

template <int F, bool Is444, bool Alpha, int I>
constexpr ProResKernelPair Entry()
{
  constexpr int HS = I == 0 || I == 1 ? 0 : I <= 4 ? 1 : I <= 7 ? 2 : 3;
  constexpr int VS = I == 0 || I == 2 ? 0 : I == 1 || I == 3 || I == 5 ? 1 : I == 4 || I == 6 || I == 8 ? 2 : 3;
  if (F == PRY_R4FL || F == PRY_Y416 || F == PRY_V408) {
    if (I != 0) return {nullptr, nullptr};
    return (F == PRY_R4FL ? kR4fl : F == PRY_Y416 ? kY416 : kV408)[Is444][Alpha];
  }
  constexpr bool A = F == PRY_2VUY ? false : Alpha;
  return {Rows8<F, Is444, A, HS, VS>, Rows8<F, Is444, A, HS, VS>};
}

struct ScaleRow {
  ProResKernelPair k[kProResYccScales];
};
template <int F, bool Is444, bool Alpha>
constexpr ScaleRow MakeRow()
{
  return {{Entry<F, Is444, Alpha, 0>(), Entry<F, Is444, Alpha, 1>(), Entry<F, Is444, Alpha, 2>(),
           Entry<F, Is444, Alpha, 3>(), Entry<F, Is444, Alpha, 4>(), Entry<F, Is444, Alpha, 5>(),
           Entry<F, Is444, Alpha, 6>(), Entry<F, Is444, Alpha, 7>(), Entry<F, Is444, Alpha, 8>(),
           Entry<F, Is444, Alpha, 9>()}};
}
struct FormatRows {
  ScaleRow r[2][2];
};
template <int F>
constexpr FormatRows MakeFormat()
{
  return {{{MakeRow<F, false, false>(), MakeRow<F, false, true>()},
           {MakeRow<F, true, false>(), MakeRow<F, true, true>()}}};
}
constexpr FormatRows kSse2[PRY_COUNT] = {MakeFormat<PRY_R408>(), MakeFormat<PRY_Y408>(), MakeFormat<PRY_2VUY>(),
                                         MakeFormat<PRY_V408>(), MakeFormat<PRY_R4FL>(), MakeFormat<PRY_Y416>()};

}  // namespace

ProResKernelPair ProResYccSse2(int format, bool is444, bool alpha, int scale)
{
  if (format < 0 || format >= PRY_COUNT || scale < 0 || scale >= kProResYccScales) return {nullptr, nullptr};
  return kSse2[format].r[is444][alpha].k[scale];
}
