// SSE2 copy row kernels: 16 pixels per step in 16-bit lanes, chroma upsampled from two chroma
// rows on the fly. Equal to the plain kernels bit for bit.
#include <emmintrin.h>

#include "zarvo/zarvo.h"

namespace {

// 16 times the bilinear chroma of pixels 0-7 (lo) and 8-15 (hi); carry is v(-1) in, v(7) out.
inline void Upsample(const uint8_t *c, const uint8_t *n, int16_t *carry, __m128i *lo, __m128i *hi)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i c0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c)), zero);
  // The right neighbours come from a load one byte further on, so exactly nine bytes of each
  // chroma row are touched, the amount ZarvoBlitRows pads its scratch rows to.
  const __m128i c1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c + 1)), zero);
  const __m128i n0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(n)), zero);
  const __m128i n1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(n + 1)), zero);
  const __m128i v = _mm_add_epi16(_mm_add_epi16(c0, _mm_add_epi16(c0, c0)), n0);
  const __m128i vNext = _mm_add_epi16(_mm_add_epi16(c1, _mm_add_epi16(c1, c1)), n1);
  // Shifting by two bytes moves every lane up by one, giving each sample its left neighbour; the
  // emptied lane 0 takes the last sample of the previous group.
  const __m128i vPrev = _mm_insert_epi16(_mm_slli_si128(v, 2), *carry, 0);
  const __m128i three = _mm_add_epi16(v, _mm_add_epi16(v, v));
  // Even pixels lean on the left neighbour and odd pixels on the right. Interleaving the two
  // restores pixel order.
  const __m128i left = _mm_add_epi16(three, vPrev), right = _mm_add_epi16(three, vNext);
  *carry = int16_t(_mm_extract_epi16(v, 7));
  *lo = _mm_unpacklo_epi16(left, right);
  *hi = _mm_unpackhi_epi16(left, right);
}

// Upsampled chroma is at most 16 * 255 = 4080, and 4080 << 3 = 32640 still fits a signed lane. A
// factor of 1.0, stored as 4096, therefore yields 2040, the scale luma uses.
inline __m128i Term(__m128i chroma16, __m128i coef)
{
  return _mm_mulhi_epi16(_mm_slli_epi16(chroma16, 3), coef);
}

// Index 0 holds pixels 0-7 and index 1 pixels 8-15, with three fraction bits. Dither is left out
// because Row32 adds it with wrapping and Row16 with saturation, together with the bias.
struct Sums {
  __m128i r[2], g[2], b[2];  // without dither
};

// Advances both carries, so it must run exactly once per group, from left to right. Green is the
// only channel that takes both chroma planes.
inline void GroupSums(const uint8_t *y, const uint8_t *c1, const uint8_t *c1n, int16_t *carry1,
                      const uint8_t *c2, const uint8_t *c2n, int16_t *carry2,
                      const __m128i *coef, Sums *out)
{
  __m128i u1[2], u2[2];
  Upsample(c1, c1n, carry1, &u1[0], &u1[1]);
  Upsample(c2, c2n, carry2, &u2[0], &u2[1]);
  const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
  const __m128i zero = _mm_setzero_si128();
  // Interleaving with zero widens the bytes without sign, so 255 stays 255 and not -1.
  const __m128i y16[2] = {_mm_unpacklo_epi8(yy, zero), _mm_unpackhi_epi8(yy, zero)};
  for (int h = 0; h < 2; ++h) {
    const __m128i yt = _mm_mulhi_epi16(_mm_slli_epi16(y16[h], 7), coef[ZBLIT_COEF_Y]);
    out->r[h] = _mm_add_epi16(yt, Term(u1[h], coef[ZBLIT_COEF_C1_R]));
    out->g[h] = _mm_add_epi16(_mm_add_epi16(yt, Term(u1[h], coef[ZBLIT_COEF_C1_G])),
                              Term(u2[h], coef[ZBLIT_COEF_C2_G]));
    out->b[h] = _mm_add_epi16(yt, Term(u2[h], coef[ZBLIT_COEF_C2_B]));
  }
}

// A missing alpha plane reads as 255 in every pixel.
inline __m128i LoadAlpha(const uint8_t *alpha)
{
  return alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(alpha)) : _mm_set1_epi8(-1);
}

// The shift keeps the sign so that the unsigned pack can clamp both ends: 2050 >> 3 = 256 becomes
// 255, and -20 >> 3 = -3 becomes 0.
inline __m128i Pack8(__m128i lo, __m128i d, __m128i hi)
{
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, d), 3),
                          _mm_srai_epi16(_mm_add_epi16(hi, d), 3));
}

// Keeps the setup's order, so the ZBLIT_COEF constants index these vectors too.
void LoadCoefs(const ZarvoBlitSetup *s, __m128i coef[5])
{
  for (int k = 0; k < 5; ++k)
    coef[k] = _mm_set1_epi16(s->coef[k]);
}

// The template flag is fixed for the whole row, so the byte order costs no test per pixel.
template <bool AlphaFirst>
void Row32(uint8_t *dst, const uint8_t *y, const uint8_t *c1, const uint8_t *c1n, int16_t *carry1,
           const uint8_t *c2, const uint8_t *c2n, int16_t *carry2, const uint8_t *alpha,
           const ZarvoBlitSetup *s, uint32_t groups, uint32_t parity)
{
  __m128i coef[5];
  LoadCoefs(s, coef);
  // One vector serves both halves of a group, because the dither repeats every two columns; parity
  // picks the even or odd source row.
  const __m128i dR = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->dither[0][parity]));
  const __m128i dG = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->dither[1][parity]));
  const __m128i dB = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->dither[2][parity]));
  for (uint32_t g = 0; g < groups; ++g) {
    Sums sums;
    GroupSums(y, c1, c1n, carry1, c2, c2n, carry2, coef, &sums);
    const __m128i r = Pack8(sums.r[0], dR, sums.r[1]);
    const __m128i gg = Pack8(sums.g[0], dG, sums.g[1]);
    const __m128i b = Pack8(sums.b[0], dB, sums.b[1]);
    const __m128i a = LoadAlpha(alpha);
    // Byte pairs, then pixels: R,G,B,A or A,R,G,B.
    const __m128i p0 = AlphaFirst ? _mm_unpacklo_epi8(a, r) : _mm_unpacklo_epi8(r, gg);
    const __m128i p1 = AlphaFirst ? _mm_unpacklo_epi8(gg, b) : _mm_unpacklo_epi8(b, a);
    const __m128i q0 = AlphaFirst ? _mm_unpackhi_epi8(a, r) : _mm_unpackhi_epi8(r, gg);
    const __m128i q1 = AlphaFirst ? _mm_unpackhi_epi8(gg, b) : _mm_unpackhi_epi8(b, a);
    __m128i *out = reinterpret_cast<__m128i *>(dst);
    // Interleaving 16-bit units joins two byte pairs into one pixel. The stores are unaligned
    // because the caller chooses the address, and a row with an odd start enters here 15 pixels
    // in.
    _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(p0, p1));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(p0, p1));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(q0, q1));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(q0, q1));
    dst += 64;
    y += 16;
    c1 += 8, c1n += 8, c2 += 8, c2n += 8;
    if (alpha)
      alpha += 16;
  }
}

// Works as Row32 does up to the sums, then shifts each channel into its field of a 16-bit pixel.
void Row16(uint8_t *dst, const uint8_t *y, const uint8_t *c1, const uint8_t *c1n, int16_t *carry1,
           const uint8_t *c2, const uint8_t *c2n, int16_t *carry2, const uint8_t *alpha,
           const ZarvoBlitSetup *s, uint32_t groups, uint32_t parity)
{
  __m128i coef[5];
  LoadCoefs(s, coef);
  // Raised by 0x7800 so that the unsigned subtraction below clamps each channel to 11 bits.
  const __m128i bias = _mm_set1_epi16(0x7800);
  __m128i d[3], right[4], left[4];
  // The bias joins the dither once per row, so the loop needs a single saturating addition per
  // channel.
  for (int ch = 0; ch < 3; ++ch)
    d[ch] = _mm_adds_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->dither[ch][parity])), bias);
  for (int ch = 0; ch < 4; ++ch) {
    // Shift counts vary with the format, so they sit in registers. Alpha starts from 8 bits, not
    // 11, and shifts 3 less.
    right[ch] = _mm_cvtsi32_si128(ch == 3 ? s->shifts[3][0] - 3 : s->shifts[ch][0]);
    left[ch] = _mm_cvtsi32_si128(s->shifts[ch][1]);
  }
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t g = 0; g < groups; ++g) {
    Sums sums;
    GroupSums(y, c1, c1n, carry1, c2, c2n, carry2, coef, &sums);
    const __m128i a = LoadAlpha(alpha);
    const __m128i a16[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
    for (int h = 0; h < 2; ++h) {
      const __m128i ch[3] = {sums.r[h], sums.g[h], sums.b[h]};
      // With one alpha bit at position 15, 255 >> 7 = 1 becomes 0x8000; with no alpha bits the
      // right shift of 8 leaves 0.
      __m128i px = _mm_sll_epi16(_mm_srl_epi16(a16[h], right[3]), left[3]);
      for (int k = 0; k < 3; ++k) {
        // A sum of 2100 would reach 32820, saturates at 32767 and leaves 2047. Without that
        // ceiling a bright channel would spill into the neighbouring field.
        const __m128i v = _mm_subs_epu16(_mm_adds_epi16(ch[k], d[k]), bias);
        // Fields do not overlap, so adding them is the same as combining their bits: a white 5-6-5
        // pixel is 63488 + 2016 + 31 = 65535.
        px = _mm_add_epi16(px, _mm_sll_epi16(_mm_srl_epi16(v, right[k]), left[k]));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst) + h, px);
    }
    dst += 32;
    y += 16;
    c1 += 8, c1n += 8, c2 += 8, c2n += 8;
    if (alpha)
      alpha += 16;
  }
}

}  // namespace

void ZarvoBlitRowRgba32(ZARVO_BLIT_ROW_ARGS) { Row32<false>(ZARVO_BLIT_ROW_CALL); }
void ZarvoBlitRowArgb32(ZARVO_BLIT_ROW_ARGS) { Row32<true>(ZARVO_BLIT_ROW_CALL); }
void ZarvoBlitRow16(ZARVO_BLIT_ROW_ARGS) { Row16(ZARVO_BLIT_ROW_CALL); }

// Chosen ahead of the plain set when the processor reports SSE2. The functions must keep the plain
// set's order, since one kernel number indexes either table.
const ZarvoBlitKernelSet g_zarvoBlitSse2 = {
    "sse2", ZCPU_SSE2, {ZarvoBlitRowRgba32, ZarvoBlitRowArgb32, ZarvoBlitRow16}};
