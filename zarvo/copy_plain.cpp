// Plain copy row kernels: the same 16-bit lane arithmetic as the vector kernels, one pixel at a
// time. They are the reference the vector kernels are checked against.
#include "zarvo/zarvo.h"

namespace {

// 16-bit lane operations, wrapping or saturating as the vector instructions do.
inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// The arithmetic shift rounds down, not toward zero: -1 * 1 gives -1, as the vector high multiply
// does.
inline int16_t MulHi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
inline int16_t AddSat(int16_t a, int16_t b)
{
  const int32_t v = int32_t(a) + b;
  return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline uint16_t SubSatU(uint16_t a, uint16_t b) { return a > b ? uint16_t(a - b) : 0; }
inline uint8_t PackU8(int16_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// 16 times the bilinear chroma of the group's 16 pixels; carry is v(-1) in, v(7) out.
void Upsample(const uint8_t *c, const uint8_t *n, int16_t *carry, int16_t out[16])
{
  // The ninth entry is the right neighbour of pixel 15, so both chroma rows need nine readable
  // bytes per group.
  int16_t v[9];
  for (int j = 0; j < 9; ++j)
    v[j] = Wrap(3 * c[j] + n[j]);
  for (int j = 0; j < 8; ++j) {
    // Weights are 3 to 1 down and again across, 16 in total: a flat chroma of 100 gives v = 400
    // and an output of 3 * 400 + 400 = 1600.
    const int16_t three = Wrap(3 * v[j]);
    out[2 * j] = Wrap(three + (j ? v[j - 1] : *carry));
    out[2 * j + 1] = Wrap(three + v[j + 1]);
  }
  *carry = v[7];
}

enum { kRgba, kArgb, k16 };

// Groups must run left to right, because each leaves its last chroma column in the carries for the
// next. A full 16 pixels are written per group, so callers route partial groups through scratch
// memory.
template <int Kind>
void Row(uint8_t *dst, const uint8_t *y, const uint8_t *c1, const uint8_t *c1n, int16_t *carry1,
         const uint8_t *c2, const uint8_t *c2n, int16_t *carry2, const uint8_t *alpha,
         const ZarvoBlitSetup *s, uint32_t groups, uint32_t parity)
{
  const int16_t *dR = s->dither[0][parity], *dG = s->dither[1][parity], *dB = s->dither[2][parity];
  for (uint32_t g = 0; g < groups; ++g) {
    int16_t u1[16], u2[16];
    Upsample(c1, c1n, carry1, u1);
    Upsample(c2, c2n, carry2, u2);
    for (int i = 0; i < 16; ++i) {
      // The shift by 7 is the largest that keeps 255 positive in 16 bits (32640). Chroma already
      // has a factor of 16, so 3 more bits bring it to the same scale.
      const int16_t yt = MulHi(Wrap(y[i] << 7), s->coef[ZBLIT_COEF_Y]);
      const int16_t c1R = MulHi(Wrap(u1[i] << 3), s->coef[ZBLIT_COEF_C1_R]);
      const int16_t c1G = MulHi(Wrap(u1[i] << 3), s->coef[ZBLIT_COEF_C1_G]);
      const int16_t c2G = MulHi(Wrap(u2[i] << 3), s->coef[ZBLIT_COEF_C2_G]);
      const int16_t c2B = MulHi(Wrap(u2[i] << 3), s->coef[ZBLIT_COEF_C2_B]);
      const uint8_t a = alpha ? alpha[i] : 255;
      const int lane = i & 7;
      if (Kind == k16) {
        // A sum of 3000 saturates at 32767 and comes back as 2047; a sum of -50 lands below the
        // bias and comes back as 0.
        const uint16_t bias = 0x7800;  // clamps the channels to 11 bits on the way back
        const int16_t r = AddSat(Wrap(yt + c1R), AddSat(dR[lane], bias));
        const int16_t gg = AddSat(Wrap(yt + c1G + c2G), AddSat(dG[lane], bias));
        const int16_t b = AddSat(Wrap(yt + c2B), AddSat(dB[lane], bias));
        const uint16_t ch[3] = {SubSatU(uint16_t(r), bias), SubSatU(uint16_t(gg), bias),
                                SubSatU(uint16_t(b), bias)};
        uint32_t px = 0;
        for (int k = 0; k < 3; ++k)
          px += uint16_t(uint16_t(ch[k] >> s->shifts[k][0]) << s->shifts[k][1]);
        // Alpha has 8 bits where the channels have 11, so it shifts 3 less: one alpha bit gives
        // 255 >> 7 = 1.
        px += uint16_t(uint16_t(a >> (s->shifts[3][0] - 3)) << s->shifts[3][1]);
        // The low byte is stored first, matching the vector kernel's 16-bit store on x86.
        dst[2 * i] = uint8_t(px);
        dst[2 * i + 1] = uint8_t(px >> 8);
      } else {
        // Drops the three fraction bits after the dither is added, so the dither can still carry
        // into the result.
        const uint8_t r = PackU8(int16_t(Wrap(yt + c1R + dR[lane]) >> 3));
        const uint8_t gg = PackU8(int16_t(Wrap(yt + c1G + c2G + dG[lane]) >> 3));
        const uint8_t b = PackU8(int16_t(Wrap(yt + c2B + dB[lane]) >> 3));
        uint8_t *p = dst + 4 * i;
        if (Kind == kRgba) {
          p[0] = r, p[1] = gg, p[2] = b, p[3] = a;
        } else {
          p[0] = a, p[1] = r, p[2] = gg, p[3] = b;
        }
      }
    }
    dst += Kind == k16 ? 32 : 64;
    y += 16;
    c1 += 8, c1n += 8, c2 += 8, c2n += 8;
    // A null alpha must stay null, since that is what selects 255 in later groups.
    if (alpha)
      alpha += 16;
  }
}

}  // namespace

void ZarvoBlitRowRgba32Plain(ZARVO_BLIT_ROW_ARGS) { Row<kRgba>(ZARVO_BLIT_ROW_CALL); }
void ZarvoBlitRowArgb32Plain(ZARVO_BLIT_ROW_ARGS) { Row<kArgb>(ZARVO_BLIT_ROW_CALL); }
void ZarvoBlitRow16Plain(ZARVO_BLIT_ROW_ARGS) { Row<k16>(ZARVO_BLIT_ROW_CALL); }

// Needing no features, this set suits every processor. Its functions stand in the order the
// formats' kernel numbers expect.
const ZarvoBlitKernelSet g_zarvoBlitPlain = {
    "plain", 0, {ZarvoBlitRowRgba32Plain, ZarvoBlitRowArgb32Plain, ZarvoBlitRow16Plain}};
