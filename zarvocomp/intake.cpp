// Frame intake: a caller's picture into a queue slot's 4:2:0 planes, rows claimed in pairs by all
// pool threads; studio- and full-range BT.601 from 32-bit or float pixels, and PQ-coded HDR.
#include "zarvocomp/intake.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "zarvo/features.h"

namespace {

// Shared by all pool threads and kept on RunConversion's stack, so no thread may touch it after
// that call returns. During the run the threads change only the counter.
struct ConvertJob {
  volatile int32_t counter;  // next picture row to claim
  uint8_t *planes[ZPLANE_COUNT];
  const uint8_t *pixels;
  ptrdiff_t pitch;
  uint32_t width, height;
  ZarvoCompPlaneSize size;
  int bottomUp, swap;
  int sse2;  // the SSE2 twin of the full-range 32-bit conversion may run
  // In the order of ZarvoCompHdrConstants: intensity scale, Cr scale, Cr offset, Cb scale, Cb
  // offset.
  float hdr[5];
};

// One 2x2 block: the four source pixels (row r: 0, 1; row r + 1: 2, 3) give four luma, alpha
// and HDR samples and one Cr and one Cb sample.
struct BlockOut {
  uint8_t y[4], a[4], h[4];
  uint8_t cr, cb;
};

inline uint8_t Q(float x)  // integer part of x * 255 + 0.5, clamped to 0..255
{
  float v = x * 255.0f + 0.5f;
  // The negated test also sends NaN to 0, and both clamps come before the cast, which is undefined
  // for values out of range.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(int32_t(v));
}

inline uint8_t C(float s)  // integer part of s * 255 + 128.5, clamped to 0..255
{
  // Centers a signed value: 0 gives 128, -0.5 gives 1, and 0.5 reaches 256 and is clamped to 255.
  float v = s * 255.0f + 128.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(int32_t(v));
}

// Luma weights are in units of 2^-18 and map black to 16 and white to 235: 225181 * 255 plus the
// rounding term, shifted, is 219.
struct StudioRange {  // ZarvoCompConvertFrame
  static void Block(const ConvertJob *, const uint8_t *const px[4], BlockOut *o)
  {
    int32_t sr = 0, sg = 0, sb = 0;
    for (int i = 0; i < 4; ++i) {
      int32_t b = px[i][0], g = px[i][1], r = px[i][2];
      o->y[i] = uint8_t(((67371 * r + 132120 * g + 25690 * b + 0x1FFFF) >> 18) + 16);
      o->a[i] = px[i][3];
      sr += r;
      sg += g;
      sb += b;
    }
    // The shift by 20 instead of 18 also divides the sum of four pixels by 4. The weights add up
    // to 0, so gray gives exactly 128, and the extremes are 16 and 240, which need no clamp.
    o->cr = uint8_t((115080 * sr - 96468 * sg - 18612 * sb + 0x807FFFF) >> 20);
    o->cb = uint8_t((115080 * sb - 76283 * sg - 38797 * sr + 0x807FFFF) >> 20);
  }
};

inline uint8_t FullRangeChroma(int32_t v)
{
  // Makes halves round away from 128 on both sides: -524288 gives 127 and 524288 gives 129. The
  // largest sum, 131072 * 1020, gives 256 and needs the clamp; the smallest gives 0.
  if (v < 0) v -= 1;
  int32_t c = (v + 0x8080000) >> 20;
  return uint8_t(c > 255 ? 255 : c);
}

// The luma weights add up to 2^18, so a gray pixel keeps its value. Any change here must be made
// in FullRangeEightSse2 too, or the result would depend on the CPU and on the column.
struct FullRange {  // ZarvoCompConvertFrameExt
  static void Block(const ConvertJob *, const uint8_t *const px[4], BlockOut *o)
  {
    int32_t sr = 0, sg = 0, sb = 0;
    for (int i = 0; i < 4; ++i) {
      int32_t b = px[i][0], g = px[i][1], r = px[i][2];
      o->y[i] = uint8_t((78381 * r + 153879 * g + 29884 * b + 0x20000) >> 18);
      o->a[i] = px[i][3];
      sr += r;
      sg += g;
      sb += b;
    }
    o->cr = FullRangeChroma(131072 * sr - 109757 * sg - 21315 * sb);
    o->cb = FullRangeChroma(131072 * sb - 86839 * sg - 44233 * sr);
  }
};


// SSE2 twin of FullRange over 8 pixels of a row pair (4 chroma samples), equal to it for every
// input. The weights above 32767 are split in 65536 or 131072 times a small one plus a 16-bit
// one, so that every product is a 16-bit multiply-add and every sum exact in 32 bits.
inline __m128i PairSums(__m128i a, __m128i b)  // dword k: a's 2k + 2k+1, then b's
{
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  // SSE2 has no dword shuffle over two registers, so the float one is used; the casts leave the
  // bits alone.
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Words b, g, r, a of two pixels or blocks: low * wLow + (high * wHigh << shift) per dword pair.
inline __m128i Weigh(__m128i words, __m128i low, __m128i high, int shift)
{
  return _mm_add_epi32(_mm_madd_epi16(words, low), _mm_sll_epi32(_mm_madd_epi16(words, high), _mm_cvtsi32_si128(shift)));
}

inline __m128i FullRangeLuma(__m128i px)  // 4 pixels -> 4 dwords
{
  const __m128i zero = _mm_setzero_si128();
  // 29884 b + (22807 + 2 * 65536) g + (12845 + 65536) r
  const __m128i low = _mm_set_epi16(0, 12845, 22807, 29884, 0, 12845, 22807, 29884);
  // _mm_set_epi16 lists the highest word first, so the weights read a, r, g, b from left to right.
  const __m128i high = _mm_set_epi16(0, 1, 2, 0, 0, 1, 2, 0);
  const __m128i sum = PairSums(Weigh(_mm_unpacklo_epi8(px, zero), low, high, 16),
                               Weigh(_mm_unpackhi_epi8(px, zero), low, high, 16));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(0x20000)), 18);
}

inline __m128i FullRangeChroma4(__m128i v)  // FullRangeChroma of 4 dwords, before the clamp
{
  // The arithmetic shift gives -1 for negative values, the same step as v -= 1 in the scalar code.
  v = _mm_add_epi32(v, _mm_srai_epi32(v, 31));
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(0x8080000)), 20);
}

// Reads 32 bytes from each source row and writes 8 luma bytes per row and 4 of each chroma. A null
// a0 skips both alpha rows.
void FullRangeEightSse2(const uint8_t *src0, const uint8_t *src1, uint8_t *y0, uint8_t *y1, uint8_t *a0,
                        uint8_t *a1, uint8_t *cr, uint8_t *cb)
{
  const __m128i zero = _mm_setzero_si128();
  const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src0));
  const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src0 + 16));
  const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src1));
  const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src1 + 16));
  auto store8 = [](uint8_t *to, __m128i lo, __m128i hi) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
  };
  store8(y0, FullRangeLuma(p0), FullRangeLuma(p1));
  store8(y1, FullRangeLuma(q0), FullRangeLuma(q1));
  if (a0) {
    store8(a0, _mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
    store8(a1, _mm_srli_epi32(q0, 24), _mm_srli_epi32(q1, 24));
  }
  // Each block's four pixels summed in words b, g, r, a; two blocks a register.
  auto blocks = [&](__m128i p, __m128i q) {
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
    // Four bytes add up to at most 1020, so 16-bit words hold the block sums and stay positive for
    // the signed multiply-add.
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
    return _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
  };
  const __m128i b01 = blocks(p0, q0), b23 = blocks(p1, q1);
  // Cr: 131072 r - 109757 g - 21315 b = (r - g) * 131072 + 21315 (g - b).
  const __m128i crLow = _mm_set_epi16(0, 0, 21315, -21315, 0, 0, 21315, -21315);
  const __m128i crHigh = _mm_set_epi16(0, 1, -1, 0, 0, 1, -1, 0);
  // Cb: 131072 b - 86839 g - 44233 r = (2 b - g - r) * 65536 + 21303 (r - g).
  const __m128i cbLow = _mm_set_epi16(0, 21303, -21303, 0, 0, 21303, -21303, 0);
  const __m128i cbHigh = _mm_set_epi16(0, -1, -1, 2, 0, -1, -1, 2);
  const __m128i crv = FullRangeChroma4(PairSums(Weigh(b01, crLow, crHigh, 17), Weigh(b23, crLow, crHigh, 17)));
  const __m128i cbv = FullRangeChroma4(PairSums(Weigh(b01, cbLow, cbHigh, 16), Weigh(b23, cbLow, cbHigh, 16)));
  // The unsigned pack does the clamp that FullRangeChroma4 leaves out, turning 256 into 255. Cr
  // lands in bytes 0 to 3, Cb in 4 to 7.
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(crv, cbv), zero);
  const uint32_t crBytes = uint32_t(_mm_cvtsi128_si32(packed));
  const uint32_t cbBytes = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
  std::memcpy(cr, &crBytes, 4);
  std::memcpy(cb, &cbBytes, 4);
}

inline void FloatPixel(const ConvertJob *j, const uint8_t *p, float *r, float *g, float *b,
                       float *a)
{
  float v[4];
  // Copied because a byte pointer need not be aligned for float. Without swap the order in memory
  // is b, g, r, a; with it r, g, b, a.
  std::memcpy(v, p, sizeof v);
  *b = j->swap ? v[2] : v[0];
  *g = v[1];
  *r = j->swap ? v[0] : v[2];
  *a = v[3];
}

struct FloatFullRange {  // ZarvoCompConvertFrameFloat
  static void Block(const ConvertJob *j, const uint8_t *const px[4], BlockOut *o)
  {
    float scr = 0.0f, scb = 0.0f;
    for (int i = 0; i < 4; ++i) {
      float r, g, b, a;
      FloatPixel(j, px[i], &r, &g, &b, &a);
      o->y[i] = Q(0.2989998f * r + 0.5870018f * g + 0.1139984f * b);
      o->a[i] = Q(a);
      // The weights are already divided by 4, so the running sum over the block is its mean.
      scr += 0.125f * r - 0.1046724f * g - 0.0203276f * b;
      scb += 0.125f * b - 0.0828161f * g - 0.0421839f * r;
    }
    o->cr = C(scr);
    o->cb = C(scb);
  }
};

inline float Lms(float k0, float k1, float k2, float r, float g, float b)
{
  const float lowest = 5.820766091346741e-11f;  // 2^-34, the table's first exponent
  float v = (k0 * r + k1 * g + k2 * b) / 512000.0f;
  if (!(v > lowest)) return lowest;
  return v > 1.0f ? 1.0f : v;
}

struct Hdr {  // ZarvoCompConvertFrameHdr
  static void Block(const ConvertJob *j, const uint8_t *const px[4], BlockOut *o)
  {
    const float invP = j->hdr[0], t0 = j->hdr[1], t2 = j->hdr[2], t1 = j->hdr[3], t3 = j->hdr[4];
    float sl = 0.0f, sm = 0.0f, ss = 0.0f;
    for (int i = 0; i < 4; ++i) {
      float r, g, b, a;
      FloatPixel(j, px[i], &r, &g, &b, &a);
      r = r > 0.0f ? r : 0.0f;
      g = g > 0.0f ? g : 0.0f;
      b = b > 0.0f ? b : 0.0f;
      float l = ZarvoCompPqLookup(Lms(1688.0f, 2146.0f, 262.0f, r, g, b));
      float m = ZarvoCompPqLookup(Lms(683.0f, 2951.0f, 462.0f, r, g, b));
      float s = ZarvoCompPqLookup(Lms(99.0f, 309.0f, 3688.0f, r, g, b));
      // A gray at the peak has l = m = p, so the intensity runs to 2 there. The luma plane takes
      // the part up to 1 and the HDR plane the rest: 1.5 gives y 255 and h 128.
      float intensity = (l + m) * invP;
      o->y[i] = Q(intensity);
      o->h[i] = Q(intensity - 1.0f);
      o->a[i] = Q(a);
      sl += l;
      sm += m;
      ss += s;
    }
    // The Ct and Cp rows of ICtCp, with the division by 4 for the block mean. Each row adds up to
    // 0, so a neutral color lands on the offset t2 or t3.
    o->cr = Q((1.6137695f * sl - 3.3234863f * sm + 1.7097168f * ss) * t0 / 4.0f + t2);
    o->cb = Q((4.3781738f * sl - 4.2456055f * sm - 0.1325684f * ss) * t1 / 4.0f + t3);
  }
};

inline void FillTail(uint8_t *row, uint32_t from, uint32_t to)
{
  // Reads row[from - 1], so from must be at least 1; RunConversion ensures this by refusing empty
  // pictures.
  if (from < to) std::memset(row + from, row[from - 1], to - from);
}

inline void FillBelow(uint8_t *plane, uint32_t pitch, uint32_t from, uint32_t to)
{
  // Each row copies the one just above, with its padding, so the last picture row must have its
  // tail filled first.
  for (uint32_t y = from; y < to; ++y)
    std::memcpy(plane + size_t(y) * pitch, plane + size_t(y - 1) * pitch, pitch);
}

template <class Variant, uint32_t PixelBytes>
void ConvertRows(void *argument, uint32_t)
{
  ConvertJob *j = static_cast<ConvertJob *>(argument);
  const uint32_t w = j->width, h = j->height;
  const uint32_t lw = j->size.lumaWidth, cw = j->size.chromaWidth;
  const uint32_t chromaUsed = (w + 1) / 2;
  uint8_t *const yPlane = j->planes[ZPLANE_Y];
  uint8_t *const aPlane = j->planes[ZPLANE_ALPHA];
  uint8_t *const hPlane = j->planes[ZPLANE_HDR];
  for (;;) {
    // The steps of 2 keep r0 even, so each chroma row belongs to a single thread and the planes
    // need no lock.
    uint32_t r0 = uint32_t(PlatAtomicAdd32(&j->counter, 2));
    if (r0 >= h) return;
    // With an odd height the last row is paired with itself: for h = 5 the last pair is rows 4 and
    // 4.
    uint32_t r1 = r0 + 1 < h ? r0 + 1 : r0;
    const uint8_t *src0 =
        j->pixels + (j->bottomUp ? ptrdiff_t(h - 1 - r0) : ptrdiff_t(r0)) * j->pitch;
    const uint8_t *src1 =
        j->pixels + (j->bottomUp ? ptrdiff_t(h - 1 - r1) : ptrdiff_t(r1)) * j->pitch;
    const size_t o0 = size_t(r0) * lw, o1 = size_t(r1) * lw;
    uint8_t *cr = j->planes[ZPLANE_CR] + size_t(r0 / 2) * cw;
    uint8_t *cb = j->planes[ZPLANE_CB] + size_t(r0 / 2) * cw;
    uint32_t c0 = 0;
    // Takes whole groups of 8 columns and leaves the rest to the scalar loop: a width of 21 leaves
    // columns 16 to 20, the last paired with itself. No HDR samples are written here, as this
    // variant runs without that plane.
    if (std::is_same<Variant, FullRange>::value && PixelBytes == 4 && j->sse2)
      for (; c0 + 8 <= w; c0 += 8)
        FullRangeEightSse2(src0 + c0 * 4, src1 + c0 * 4, yPlane + o0 + c0, yPlane + o1 + c0,
                           aPlane ? aPlane + o0 + c0 : nullptr, aPlane ? aPlane + o1 + c0 : nullptr, cr + c0 / 2,
                           cb + c0 / 2);
    for (; c0 < w; c0 += 2) {
      uint32_t c1 = c0 + 1 < w ? c0 + 1 : c0;
      const uint8_t *px[4] = {src0 + c0 * PixelBytes, src0 + c1 * PixelBytes,
                              src1 + c0 * PixelBytes, src1 + c1 * PixelBytes};
      BlockOut o;
      Variant::Block(j, px, &o);
      // A repeated row or column writes the same sample twice.
      yPlane[o0 + c0] = o.y[0];
      yPlane[o0 + c1] = o.y[1];
      yPlane[o1 + c0] = o.y[2];
      yPlane[o1 + c1] = o.y[3];
      if (aPlane) {
        aPlane[o0 + c0] = o.a[0];
        aPlane[o0 + c1] = o.a[1];
        aPlane[o1 + c0] = o.a[2];
        aPlane[o1 + c1] = o.a[3];
      }
      if (hPlane) {
        hPlane[o0 + c0] = o.h[0];
        hPlane[o0 + c1] = o.h[1];
        hPlane[o1 + c0] = o.h[2];
        hPlane[o1 + c1] = o.h[3];
      }
      cr[c0 / 2] = o.cr;
      cb[c0 / 2] = o.cb;
    }
    for (uint8_t *plane : {yPlane, aPlane, hPlane}) {
      if (plane) {
        FillTail(plane + o0, w, lw);
        FillTail(plane + o1, w, lw);
      }
    }
    FillTail(cr, chromaUsed, cw);
    FillTail(cb, chromaUsed, cw);
    // Only the thread with the last pair gets here. The rows it copies down, luma h - 1 and chroma
    // (h + 1) / 2 - 1, belong to its own pair and have their tails filled, so it need not wait for
    // the other threads.
    if (r0 + 2 >= h) {
      // This pair ends the picture: the rows below repeat its last rows.
      for (uint8_t *plane : {yPlane, aPlane, hPlane})
        if (plane) FillBelow(plane, lw, h, j->size.lumaHeight);
      FillBelow(j->planes[ZPLANE_CR], cw, (h + 1) / 2, j->size.chromaHeight);
      FillBelow(j->planes[ZPLANE_CB], cw, (h + 1) / 2, j->size.chromaHeight);
    }
  }
}

// Each of these four jobs binds a variant to its pixel size, 4 bytes or four floats. The index
// goes unused because rows are claimed through the counter.
void ZarvoCompConvertRowsJob(void *job, uint32_t index)
{
  ConvertRows<StudioRange, 4>(job, index);
}
void ZarvoCompConvertRowsExtJob(void *job, uint32_t index)
{
  ConvertRows<FullRange, 4>(job, index);
}
void ZarvoCompConvertRowsFloatJob(void *job, uint32_t index)
{
  ConvertRows<FloatFullRange, 16>(job, index);
}
void ZarvoCompConvertRowsHdrJob(void *job, uint32_t index)
{
  ConvertRows<Hdr, 16>(job, index);
}

void RunConversion(ZarvoCompJobFn fn, const ZarvoCompPlanes planes, const void *pixels,
                   ptrdiff_t pitch, uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                   int bottomUp, int swap, const float *hdr, int withHdrPlane)
{
  if (!width || !height) return;
  ConvertJob job;
  std::memset(&job, 0, sizeof job);
  for (int p = 0; p < ZPLANE_COUNT; ++p) job.planes[p] = planes[p];
  // A null plane makes ConvertRows skip it, so the slot's HDR plane stays untouched by the other
  // conversions.
  if (!withHdrPlane) job.planes[ZPLANE_HDR] = nullptr;
  job.pixels = static_cast<const uint8_t *>(pixels);
  job.pitch = pitch;
  job.width = width;
  job.height = height;
  job.size = *size;
  job.bottomUp = bottomUp;
  job.swap = swap;
  job.sse2 = (ZarvoDetectCpuFeatures(0, 0) & ZCPU_SSE2) != 0;
  if (hdr) std::memcpy(job.hdr, hdr, sizeof job.hdr);
  ZarvoCompRunOnAllThreads(fn, &job);
}

// PQ of x_i for the exponents 2^-34 .. 2^0, 32 steps each; entry 0 is 0, entry 1089 is 1.
struct PqTable {
  float t[ZCOMP_PQ_TABLE_SIZE];
  PqTable()
  {
    t[0] = 0.0f;
    for (uint32_t i = 1; i <= 1088; ++i) {
      // The inverse of the index step in ZarvoCompPqLookup, so both must change together: i = 1088
      // gives 4064 << 18, the bits of 1.0f.
      uint32_t bits = (i + 2976) << 18;
      float x;
      std::memcpy(&x, &bits, sizeof x);
      t[i] = float(ZarvoCompPq(double(x)));
    }
    // An input of exactly 1.0 has k = 1088, and the interpolation then reads this entry as its
    // upper neighbor.
    t[1089] = 1.0f;
  }
};

const PqTable &Pq()
{
  // Built on first use; C++ makes the initialization of a local static happen once even if several
  // pool threads arrive together.
  static const PqTable table;
  return table;
}

}  // namespace

// Maps 1.0 to 1.0, since c1 + c2 equals 1 + c3. Negative input counts as 0, which gives a tiny
// positive result, not 0; the table sets its entry 0 by hand.
double ZarvoCompPq(double linear)
{
  const double m1 = 0.1593017578125, m2 = 78.84375;
  const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  double xm = std::pow(linear > 0.0 ? linear : 0.0, m1);
  return std::pow((c1 + c2 * xm) / (1.0 + c3 * xm), m2);
}

const float *ZarvoCompPqTable()
{
  return Pq().t;
}

// Needs x from 2^-34 to 1, as Lms delivers; a smaller x would wrap k far past the table. The
// exponent and top five mantissa bits pick the entry and the low 18 bits interpolate: 0.75 gives k
// = 1072 and f = 0.
float ZarvoCompPqLookup(float x)
{
  const float *t = Pq().t;
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  uint32_t k = (b >> 18) - 2976;
  float f = float(b & 0x3FFFF) / 262144.0f;
  return t[k] + f * (t[k + 1] - t[k]);
}

void ZarvoCompConvertFrame(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                           uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size)
{
  RunConversion(ZarvoCompConvertRowsJob, planes, pixels, pitch, width, height, size, 0, 0, nullptr,
                0);
}

void ZarvoCompConvertFrameExt(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                              uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                              int bottomUp)
{
  RunConversion(ZarvoCompConvertRowsExtJob, planes, pixels, pitch, width, height, size, bottomUp, 0,
                nullptr, 0);
}

void ZarvoCompConvertFrameFloat(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                                uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                                int bottomUp, int swap)
{
  RunConversion(ZarvoCompConvertRowsFloatJob, planes, pixels, pitch, width, height, size, bottomUp,
                swap, nullptr, 0);
}

void ZarvoCompConvertFrameHdr(const ZarvoCompPlanes planes, const void *pixels, ptrdiff_t pitch,
                              uint32_t width, uint32_t height, const ZarvoCompPlaneSize *size,
                              int bottomUp, int swap, const float hdr[5])
{
  RunConversion(ZarvoCompConvertRowsHdrJob, planes, pixels, pitch, width, height, size, bottomUp,
                swap, hdr, 1);
}

void ZarvoCompHdrConstants(int32_t maxNits, float constants[5], ZarvoHdrMatrix *matrix)
{
  // The clamp keeps the table index between 9 and 1001. The index drops the last digit, so 1005
  // nits uses the row of 1000, while p is computed from the exact value.
  int32_t nits = maxNits < 80 ? 80 : maxNits > 10000 ? 10000 : maxNits;
  double p = ZarvoCompPq(double(nits) * 0.0001);
  const float *t = g_zarvoCompNitsTable[nits / 10 + 1];
  constants[0] = float(1.0 / p);
  constants[1] = t[0];
  constants[2] = t[2];
  constants[3] = t[1];
  constants[4] = t[3];
  auto fix = [](double v) {
    int32_t i = int32_t(v + 0.5);
    return int16_t(i > 32767 ? 32767 : i);
  };
  // The matrix undoes the scaling in Hdr::Block, in units of 1/32767: p / 2 turns intensity back
  // into the mean of l and m, and 1 / t[0] with -t[2] / t[0] reverses the Cr scale and offset,
  // likewise t[1] and t[3] for Cb.
  matrix->v[0] = fix(p * 0.5 * 32767.0);
  matrix->v[1] = fix(32767.0 / t[0]);
  matrix->v[2] = fix(32767.0 / t[1]);
  matrix->v[3] = fix(-(double(t[2]) / t[0] * 32767.0));
  matrix->v[4] = fix(-(double(t[3]) / t[1] * 32767.0));
  matrix->v[5] = int16_t(nits);
}
