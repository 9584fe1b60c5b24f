// Cost metrics of the generation-2 encoder: plain kernels (the reference the vector ones must
// equal), the motion-search kernel table by size class, activities and the perceptual distortion.
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_kernels.h"
#include "zarvo/gen2/gen2_recon.h"
#include "zarvocomp/gen2/gen2enc.h"

// Scores how far one pixel block lies from another, for motion search and for judging a coded
// result. A kernel table is filled with plain C++ routines first and then partly overwritten by
// vector ones, as the processor's feature bits permit. The block-level luma and chroma costs reach
// their pixel kernels through that table, so it must be filled before they run. A second table
// picks those costs by size class, its last class costing nothing. The perceptual distortion joins
// a masked SAD, its largest difference and the change in texture; the two masks here act on a
// row's left and right eight columns.
const uint8_t ZarvoCompGen2Masks[4][16] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

uint32_t Sad16C(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  uint32_t sum = 0;
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++) sum += uint32_t(abs(int(a[r * pa + c]) - int(b[r * pb + c])));
  return sum;
}

uint32_t Sad8C(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  uint32_t sum = 0;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) sum += uint32_t(abs(int(a[r * pa + c]) - int(b[r * pb + c])));
  return sum;
}

// The sums are left unnormalised: a uniform difference of 1 gives one coefficient of 64 and a cost
// of 64, and a single pixel off by 1 gives 64 coefficients of magnitude 1, also 64.
uint32_t HadamardC(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  int d[8][8];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) d[r][c] = int(a[r * pa + c]) - int(b[r * pb + c]);
  // The first pass transforms the rows in place, the second the columns of that result.
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < 8; i++) {
      int v[8];
      for (int k = 0; k < 8; k++) v[k] = pass ? d[k][i] : d[i][k];
      // Spans 1, 2 and 4 make the three butterfly stages. Skipping k with the span bit set visits
      // a pair once, from its lower member; otherwise it would be combined twice.
      for (int span = 1; span < 8; span *= 2)
        for (int k = 0; k < 8; k++)
          if (!(k & span)) {
            const int x = v[k], y = v[k + span];
            v[k] = x + y;
            v[k + span] = x - y;
          }
      for (int k = 0; k < 8; k++) (pass ? d[k][i] : d[i][k]) = v[k];
    }
  }
  uint32_t sum = 0;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) sum += uint32_t(abs(d[r][c]));
  return sum;
}

uint32_t Hadamard16C(const uint8_t *a, int32_t pa, const uint8_t *b, int32_t pb)
{
  uint32_t sum = 0;
  for (int k = 0; k < 4; k++) {
    const int dx = (k & 1) * 8, dy = (k >> 1) * 8;
    sum += HadamardC(a + dy * pa + dx, pa, b + dy * pb + dx, pb);
  }
  return sum;
}

// The decoder's plain quarter-pel prediction, then the plain SAD.
template <int FX, int FY>
struct ChromaSadC {
  static uint32_t Run(const uint8_t *src, int32_t sp, const uint8_t *ref, int32_t rp)
  {
    // Looked up once, on the first call. The index, FX * 4 + FY, must match the order in which
    // ChromaCost indexes chromaSad, horizontal fraction first.
    static const ZarvoMcFn kPredict = [] {
      ZarvoGen2Dsp d{};
      ZarvoGen2McInitC(&d);
      return d.mcQuarter[FX * 4 + FY];
    }();
    alignas(16) uint8_t pred[8 * 8];
    kPredict(ref, pred, rp, 8);
    return Sad8C(src, sp, pred, 8);
  }
};

// Subtracting this block leaves the source itself, so the difference kernels can also measure a
// single picture.
const uint8_t kZero8x8[64] = {};

void Activity16C(int32_t out[4], const uint8_t *src, int32_t pitch)
{
  for (int k = 0; k < 4; k++) {
    const uint8_t *at = src + (k >> 1) * 8 * pitch + (k & 1) * 8;
    int32_t sum = 0;
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) sum += at[r * pitch + c];
    // Samples are non-negative, so the DC coefficient equals their sum, and removing it leaves
    // texture alone. A flat area of 100s costs 6400, sums to 6400 and has activity 0.
    out[k] = int32_t(HadamardC(at, pitch, kZero8x8, 8)) - sum;
  }
}

uint32_t MaskedSadC(uint32_t *maxOut, const uint8_t *cand, int32_t cp, const uint8_t *src,
                    int32_t sp, const uint8_t *maskTop, const uint8_t *maskBottom)
{
  uint8_t c[16][16], s[16][16];
  for (int r = 0; r < 16; r++) {
    const uint8_t *m = r < 8 ? maskTop : maskBottom;
    for (int x = 0; x < 16; x++) {
      // Masked-out pixels become zero on both sides, so they add no difference but do count as
      // matching neighbours below.
      c[r][x] = cand[r * cp + x] & m[x];
      s[r][x] = src[r * sp + x] & m[x];
    }
  }
  // Positions outside the 16x16 area count as not matching and are never read, so a corner pixel
  // has just two neighbours that can match.
  auto same = [&](int r, int x) {
    return r >= 0 && r < 16 && x >= 0 && x < 16 && c[r][x] == s[r][x];
  };
  uint32_t sum = 0, mx = 0;
  for (int r = 0; r < 16; r++)
    for (int x = 0; x < 16; x++) {
      const uint32_t d = uint32_t(abs(int(c[r][x]) - int(s[r][x])));
      // An isolated difference of 1 is forgiven when two or more direct neighbours match exactly;
      // it then enters neither the sum nor the maximum.
      if (d == 1 && same(r - 1, x) + same(r + 1, x) + same(r, x - 1) + same(r, x + 1) >= 2)
        continue;
      sum += d;
      if (d > mx) mx = d;
    }
  *maxOut = mx;
  return sum;
}

float Sad16Area(const ZarvoCompGen2CostDsp *dsp, const uint8_t *a, int32_t pa, const uint8_t *b,
               int32_t pb)
{
  return float(dsp->sad16(a, pa, b, pb));
}

// Luma cost of (Wide x High) 16x16 quarters; Area is the cost of one quarter. Sums are exact in
// single precision (multiples of 0.125 far below 2^21).
template <int Wide, int High,
          float (*Area)(const ZarvoCompGen2CostDsp *, const uint8_t *, int32_t, const uint8_t *,
                        int32_t)>
float LumaCost(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src,
               const uint8_t *const halfPel[3], const uint8_t *ref, int32_t x, int32_t y,
               int32_t pitch, const ZarvoCompGen2Bound *bound)
{
  const uint8_t *p = ZarvoCompGen2SelectHalfPelPlane(halfPel, ref, x, y, pitch);
  float sum = 0;
  for (int q = 0; q < Wide * High; q++) {
    const int qx = q % Wide, qy = q / Wide;
    sum += Area(dsp, src + qy * 16 * pitch + qx * 16, pitch, p + qy * 16 * pitch + qx * 16, pitch);
    // Terms are non-negative, so a sum that already passes the bound can only grow. What is
    // returned after the break is a partial cost, fit for rejecting the candidate but not for use
    // as its true cost.
    if (q + 1 < Wide * High && ZarvoCompGen2Beyond(bound, sum)) break;
  }
  return sum;
}

// SAD of (Wide x High) compensated 8x8 chroma pieces.
template <int Wide, int High>
float ChromaCost(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src, const uint8_t *ref, int32_t x,
                 int32_t y, int32_t pitch, const ZarvoCompGen2Bound *bound)
{
  uint32_t sum = 0;
  for (int q = 0; q < Wide * High; q++) {
    const int px = q % Wide, py = q / Wide;
    // Vectors are in quarter samples, so 32 is one 8-pixel piece and leaves the fraction
    // unchanged. The mask and shift split negative values correctly too: -3 gives fraction 1 and
    // whole part -1, which is -0.75.
    const int32_t cx = x + 32 * px, cy = y + 32 * py;
    sum += dsp->chromaSad[(cx & 3) * 4 + (cy & 3)](src + py * 8 * pitch + px * 8, pitch,
                                                    ref + (cx >> 2) + (cy >> 2) * pitch, pitch);
    if (q + 1 < Wide * High && ZarvoCompGen2Beyond(bound, float(sum))) break;
  }
  return float(sum);
}

// Has the full luma signature so that class 3 can be called like the others, without a null test.
float ZeroLuma(const ZarvoCompGen2CostDsp *, const uint8_t *, const uint8_t *const[3],
               const uint8_t *, int32_t, int32_t, int32_t, const ZarvoCompGen2Bound *)
{
  return 0;
}

float ZeroChroma(const ZarvoCompGen2CostDsp *, const uint8_t *, const uint8_t *, int32_t, int32_t,
                 int32_t, const ZarvoCompGen2Bound *)
{
  return 0;
}

}  // namespace

void ZarvoCompGen2CostInitPlain(ZarvoCompGen2CostDsp *dsp)
{
  dsp->sad16 = Sad16C;
  dsp->sad8 = Sad8C;
  ZarvoCompGen2FillChromaSad<ChromaSadC>(dsp->chromaSad, std::make_integer_sequence<int, 16>());
  dsp->hadamard = HadamardC;
  dsp->hadamard16 = Hadamard16C;
  dsp->activity16 = Activity16C;
  dsp->maskedSad = MaskedSadC;
  dsp->quantise = ZarvoCompGen2QuantiseGroup;
  dsp->levels = ZarvoCompGen2QuantiseScaled;
  dsp->trellis = ZarvoCompGen2TrellisPair;
}

void ZarvoCompGen2CostDspInit(ZarvoCompGen2CostDsp *dsp, uint32_t features)
{
  // The plain kernels go in first so that entries a vector set leaves alone still work; SSSE3
  // comes after SSE2 so that its choices win.
  ZarvoCompGen2CostInitPlain(dsp);
  if (features & ZCPU_SSE2) ZarvoCompGen2CostInitSse2(dsp);
  if (features & ZCPU_SSSE3) ZarvoCompGen2CostInitSsse3(dsp);
}

void ZarvoCompGen2SelectKernels(ZarvoCompGen2Kernels *k, uint32_t features)
{
  ZarvoCompGen2CostDspInit(&k->dsp, features);
  // Cleared first because the struct may hold pointers from an earlier selection with more
  // features.
  k->chromaPair = nullptr;
  k->sourceTransform = nullptr;
  // Class 0 covers 16x16 luma pixels, class 1 32x32 and class 2 32x16, with chroma at half those
  // dimensions.
  k->halfPel[0] = LumaCost<1, 1, ZarvoCompGen2Hadamard16>;
  k->wholePel[0] = LumaCost<1, 1, Sad16Area>;
  k->chroma[0] = ChromaCost<1, 1>;
  k->halfPel[1] = LumaCost<2, 2, ZarvoCompGen2Hadamard16>;
  k->wholePel[1] = LumaCost<2, 2, Sad16Area>;
  k->chroma[1] = ChromaCost<2, 2>;
  k->halfPel[2] = LumaCost<2, 1, ZarvoCompGen2Hadamard16>;
  k->wholePel[2] = LumaCost<2, 1, Sad16Area>;
  k->chroma[2] = ChromaCost<2, 1>;
  for (int c = 0; c < 3; c++) {
    if (features & ZCPU_SSE2) {
      k->wholePel[c] = ZarvoCompGen2WholePelSse2[c];
      k->halfPel[c] = ZarvoCompGen2HalfPelSse2[c];
      // A null entry keeps the composed ChromaCost, which still uses the chroma kernels chosen in
      // the dsp table.
      if (ZarvoCompGen2ChromaSse2[c]) k->chroma[c] = ZarvoCompGen2ChromaSse2[c];
      if (c == 0) k->chromaPair = ZarvoCompGen2ChromaPairSse2;
    }
    k->halfPelTransformed[c] = nullptr;
    k->wholePelPacked[c] = features & ZCPU_SSE2 ? ZarvoCompGen2WholePelPackedSse2[c] : nullptr;
    // Must follow the SSE2 block, since it replaces the half-pel entry set there.
    if (features & ZCPU_SSSE3) {
      k->halfPel[c] = ZarvoCompGen2HalfPelSsse3[c];
      k->halfPelTransformed[c] = ZarvoCompGen2HalfPelTransformedSsse3[c];
      k->sourceTransform = ZarvoCompGen2SourceTransformSsse3;
    }
  }
  k->halfPelTransformed[3] = nullptr;
  k->wholePelPacked[3] = nullptr;
  k->halfPel[3] = ZeroLuma;
  k->wholePel[3] = ZeroLuma;
  k->chroma[3] = ZeroChroma;
}

float ZarvoCompGen2Hadamard16(const ZarvoCompGen2CostDsp *dsp, const uint8_t *a, int32_t pitchA,
                              const uint8_t *b, int32_t pitchB)
{
  return float(dsp->hadamard16(a, pitchA, b, pitchB)) * 0.125f;
}

int32_t ZarvoCompGen2Activity8(const ZarvoCompGen2CostDsp *dsp, const uint8_t *src, int32_t pitch)
{
  // The sum of the 64 samples (the transform's DC term), two rows to a byte-sum instruction.
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i rows =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + r * pitch)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + (r + 1) * pitch)));
    // Summing against zero yields one total per 64-bit half, the even row in the low half and the
    // odd row in the high; they are joined after the loop.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(rows, _mm_setzero_si128()));
  }
  const int32_t sum = _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
  return int32_t(dsp->hadamard(src, pitch, kZero8x8, 8)) - sum;
}

void ZarvoCompGen2Activity(const ZarvoCompGen2CostDsp *dsp, int32_t *out, const uint8_t *src,
                           int32_t pitch, int cols, int rows)
{
  // By 16x16 areas; single 8x8 areas past an odd last row or column.
  for (int r = 0; r < rows; r += 2)
    for (int c = 0; c < cols; c += 2) {
      int32_t four[4];
      // The 16x16 kernel reads all four areas, so it runs only when they all lie inside the grid.
      // With three columns, the pair starting at column 2 is measured singly and its right-hand
      // areas are skipped.
      const bool whole = r + 1 < rows && c + 1 < cols;
      if (whole) dsp->activity16(four, src + r * 8 * pitch + c * 8, pitch);
      for (int k = 0; k < 4; k++) {
        const int y = r + (k >> 1), x = c + (k & 1);
        if (y >= rows || x >= cols) continue;
        out[y * cols + x] = whole ? four[k] : ZarvoCompGen2Activity8(dsp, src + y * 8 * pitch + x * 8, pitch);
      }
    }
}

float ZarvoCompGen2DistortionArea(const ZarvoCompGen2CostDsp *dsp, const uint8_t *cand,
                                  int32_t candPitch, const uint8_t *src, int32_t srcPitch,
                                  const int32_t srcActivity[4], int maskTop, int maskBottom)
{
  if (maskTop == ZG2M_CLEARED && maskBottom == ZG2M_CLEARED) return 0;
  uint32_t mx = 0;
  const uint32_t d = dsp->maskedSad(&mx, cand, candPitch, src, srcPitch,
                                    ZarvoCompGen2Masks[maskTop], ZarvoCompGen2Masks[maskBottom]);
  // Below 200 the texture term has no weight, so the candidate's activity is not computed. This
  // threshold must agree with the one in ZarvoCompGen2DistortionOf.
  if (d < 200) return float(d + mx);
  int32_t a[4];
  // Activities are taken over unmasked pixels, so srcActivity must be unmasked too and in the same
  // raster order.
  dsp->activity16(a, cand, candPitch);
  return ZarvoCompGen2DistortionOf(d, mx, a, srcActivity);
}

float ZarvoCompGen2DistortionOf(uint32_t sad, uint32_t mx, const int32_t candActivity[4],
                                const int32_t srcActivity[4])
{
  if (sad < 200) return float(sad + mx);
  int64_t f = 0;
  for (int k = 0; k < 4; k++) f += llabs(int64_t(candActivity[k]) - srcActivity[k]);
  // The texture weight ramps from 0 at a SAD of 200 to 1 at 1000, so the score does not jump at
  // either end. With a SAD of 600, a maximum of 20 and activity changes totalling 320, the weight
  // is 0.5 and the result 620 + 10 = 630.
  const float g = sad <= 1000 ? float(sad - 200) * 0.00125f : 1.0f;
  return float(sad + mx) + g * 0.0625f * float(f);
}
