// Copy to caller pixel buffers: format descriptors, the fixed-point constants of a colour
// matrix, and the row loop that feeds the row kernels whole 16-pixel groups.
#include "zarvo/zarvo.h"

#include <algorithm>
#include <cstring>

namespace {

// Positions and widths are in R, G, B, A order and only set shifts for the 16-bit kernels. The
// 32-bit kernels write a fixed byte order, so blue-first output comes from the last field, which
// makes ZarvoBlitBuildConstants exchange the red and blue roles.
const ZarvoBlitFormat kRgba32 = {{0, 8, 16, 24}, {8, 8, 8, 8}, 4, ZBLIT_KERNEL_32, 0};
const ZarvoBlitFormat kBgra32 = {{16, 8, 0, 24}, {8, 8, 8, 8}, 4, ZBLIT_KERNEL_32, 1};
const ZarvoBlitFormat kArgb32 = {{16, 8, 0, 24}, {8, 8, 8, 8}, 4, ZBLIT_KERNEL_ARGB32, 0};
// With zero alpha bits the alpha shift is 11 - 0 - 3 = 8, which empties an 8-bit alpha and leaves
// blue's bits untouched.
const ZarvoBlitFormat kRgb565 = {{11, 5, 0, 0}, {5, 6, 5, 0}, 2, ZBLIT_KERNEL_16, 0};
const ZarvoBlitFormat kRgb555A = {{10, 5, 0, 15}, {5, 5, 5, 1}, 2, ZBLIT_KERNEL_16, 0};

// Rounded half away from zero, held to the signed 16-bit range.
int16_t Fixed(float value, float scale)
{
  float v = value * scale;
  // The cast below truncates toward zero, so the half follows the sign: 4767.7 becomes 4768.2 and
  // then 4768, and -1.5 becomes -2.
  v += v >= 0.0f ? 0.5f : -0.5f;
  // Both range tests must precede the cast, because converting NaN or an out-of-range float to an
  // integer is undefined.
  if (!(v > -32768.0f))  // also catches NaN
    return v != v ? 0 : -32768;
  if (v > 32767.0f)
    return 32767;
  return int16_t(int32_t(v));
}

int16_t Clamp16(int32_t v)
{
  return int16_t(std::min(32767, std::max(-32768, v)));
}

// Order is preference: ZarvoBlitPrepare takes the first set whose features are all present. The
// plain set needs none, so it must stay last, where it guarantees a match.
const ZarvoBlitKernelSet *const kKernelSets[] = {&g_zarvoBlitSse2, &g_zarvoBlitPlain};

}  // namespace

const ZarvoBlitFormat *ZarvoBlitFormatLookup(uint32_t code)
{
  switch (code & ZCOPY_FORMAT_MASK) {
  case 4:
  case 6:
    return &kRgba32;
  case 3:
  case 5:
    return &kBgra32;
  case 12:
    return &kArgb32;
  case 10:
    return &kRgb565;
  case 8:
  case 9:
    return &kRgb555A;
  default:
    return nullptr;
  }
}

// Rows p and q of the matrix are the chroma rows, row 2 the offsets and row 3 luma; columns are R,
// G and B. Kernel results carry three fraction bits: a luma factor of 1.0 is stored as 4096, and
// 255 * 128 * 4096 >> 16 = 2040 = 255 * 8.
void ZarvoBlitBuildConstants(ZarvoBlitSetup *s, const float matrix[16],
                             const ZarvoBlitFormat *format, uint32_t options)
{
  auto m = [matrix](int r, int c) { return matrix[r * 4 + c]; };
  // Y must add equally to R, G and B, and each chroma row must miss one of R and B.
  const bool uniformY = m(3, 0) == m(3, 1) && m(3, 1) == m(3, 2);
  const bool normal = m(0, 2) == 0.0f && m(1, 0) == 0.0f;
  const bool swapped = !normal && m(0, 0) == 0.0f && m(1, 2) == 0.0f;
  const bool shapeOk = uniformY && (normal || swapped);
  const int p = normal ? 0 : 1, q = normal ? 1 : 0;
  bool chromaSwap = !normal;

  float c1R = m(p, 0), c1G = m(p, 1), c2G = m(q, 1), c2B = m(q, 2);
  float oR = m(2, 0), oG = m(2, 1), oB = m(2, 2);
  float cY = m(3, 0);
  // The format's swap and the caller's option cancel each other. The first chroma reaches only R
  // and G and the second only G and B, so exchanging red and blue must also exchange the chroma
  // planes, hence the flip of chromaSwap.
  if ((format->swap != 0) != ((options & ZBLIT_SWAP_RED_BLUE) != 0)) {
    std::swap(c1R, c2B);
    std::swap(c1G, c2G);
    std::swap(oR, oB);
    chromaSwap = !chromaSwap;
  }
  // Neutral chroma is folded into the offsets before the factors are cleared. From then on chroma
  // samples have no effect, which lets ZarvoBlitRect accept a set without chroma planes.
  if (options & ZBLIT_GREY) {
    const float neutral = 0.5019608f;  // 128 / 255
    oR += neutral * c1R;
    oG += neutral * c1G;
    oG += neutral * c2G;
    oB += neutral * c2B;
    c1R = c1G = c2G = c2B = 0.0f;
  }
  // Done after the swap and grey steps so that neither alters it. The offset 1.0 is stored as
  // 2048, and 2048 >> 3 = 256 clamps to 255.
  if (!shapeOk) {
    // One solid colour in the red role: the picture cannot be converted.
    oR = 1.0f;
    oG = oB = cY = c1R = c1G = c2G = c2B = 0.0f;
  }
  for (int ch = 0; ch < 4; ++ch) {
    // Kernels hold a channel in 11 bits before packing, so a 5-bit field drops 6: 2047 >> 6 = 31.
    s->shifts[ch][0] = uint16_t(11 - format->bits[ch]);
    s->shifts[ch][1] = format->position[ch];
  }
  s->coef[ZBLIT_COEF_Y] = Fixed(cY, 4096.0f);
  s->coef[ZBLIT_COEF_C1_R] = Fixed(c1R, 4096.0f);
  s->coef[ZBLIT_COEF_C1_G] = Fixed(c1G, 4096.0f);
  s->coef[ZBLIT_COEF_C2_G] = Fixed(c2G, 4096.0f);
  s->coef[ZBLIT_COEF_C2_B] = Fixed(c2B, 4096.0f);
  const float offsets[3] = {oR, oG, oB};
  for (int ch = 0; ch < 3; ++ch) {
    // 2x2 ordered dither [[0, 2], [3, 1]] in quarters of an output step.
    const int32_t o = Fixed(offsets[ch], 2048.0f), d = 1 << (9 - format->bits[ch]);
    // The pair repeats to fill eight lanes. Groups start on even source columns and the row index
    // is the source row's parity, so the pattern stays fixed to the picture whatever rectangle is
    // copied.
    for (int i = 0; i < 8; i += 2) {
      s->dither[ch][0][i] = Clamp16(o);
      s->dither[ch][0][i + 1] = Clamp16(o + 2 * d);
      s->dither[ch][1][i] = Clamp16(o + 3 * d);
      s->dither[ch][1][i + 1] = Clamp16(o + d);
    }
  }
  s->bytesPerPixel = format->bytesPerPixel;
  // The swap bit is decided here alone, so a caller's value for it is discarded.
  s->flags = (options & ~ZBLIT_CHROMA_SWAPPED) | (chromaSwap ? uint32_t(ZBLIT_CHROMA_SWAPPED) : 0u);
}

// An unknown format or a null set leaves the setup all zero. The null kernel is the failure signal
// that ZarvoBlitRect and ZarvoCopyToBufferRect test.
void ZarvoBlitPrepareWith(ZarvoBlitSetup *s, const ZarvoBlitKernelSet *set, const float matrix[16],
                          uint32_t formatCode, uint32_t options)
{
  std::memset(s, 0, sizeof(*s));
  const ZarvoBlitFormat *format = ZarvoBlitFormatLookup(formatCode);
  if (!format || !set)
    return;
  ZarvoBlitBuildConstants(s, matrix, format, options);
  // The format's kernel number indexes this table, so each set must list its functions in the same
  // order.
  s->kernel = set->rows[format->kernel];
}

void ZarvoBlitPrepare(ZarvoBlitSetup *s, const float matrix[16], uint32_t formatCode,
                      uint32_t options)
{
  const uint32_t features = ZarvoDetectCpuFeatures(0, 0);
  const ZarvoBlitKernelSet *chosen = nullptr;
  for (const ZarvoBlitKernelSet *set : kKernelSets)
    if ((set->features & features) == set->features) {
      chosen = set;
      break;
    }
  ZarvoBlitPrepareWith(s, chosen, matrix, formatCode, options);
}

// Clips to the frame only; the caller must already have bounded the rectangle to the destination.
void ZarvoBlitRect(const ZarvoBlitSetup *s, uint8_t *destination, int32_t x, int32_t y,
                   int32_t pitch, const ZarvoPlane *set, uint32_t frameWidth, uint32_t frameHeight,
                   uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height)
{
  // The start must lie inside the frame before the subtractions below, which would otherwise wrap
  // to huge sizes.
  if (!s->kernel || !destination || sourceX >= frameWidth || sourceY >= frameHeight)
    return;
  width = std::min(frameWidth - sourceX, width);
  height = std::min(frameHeight - sourceY, height);
  if (!width || !height)
    return;
  // A local copy, so the role swaps below leave the caller's set unchanged.
  ZarvoPlane planes[4] = {set[ZPLANE_Y], set[ZPLANE_CR], set[ZPLANE_CB], set[ZPLANE_ALPHA]};
  if (!planes[3].present)
    planes[3].data = nullptr;
  // Alpha shown as luma only when there is an alpha plane: a missing one must not become luma.
  if ((s->flags & ZBLIT_ALPHA_AS_LUMA) && planes[3].data)
    std::swap(planes[0], planes[3]);
  // Tested after the swap, so alpha can serve as luma even when no alpha is to be written; kernels
  // then store 255.
  if (!(s->flags & ZBLIT_ALPHA_PLANE))
    planes[3].data = nullptr;
  if (s->flags & ZBLIT_CHROMA_SWAPPED)
    std::swap(planes[1], planes[2]);
  if (!planes[0].data || (!(s->flags & ZBLIT_GREY) && (!planes[1].data || !planes[2].data)))
    return;  // a set without its planes
  uint8_t *first = destination + int64_t(x) * s->bytesPerPixel + int64_t(y) * pitch;
  ZarvoBlitRows(first, pitch, planes, s, sourceX, sourceY, width, height, frameWidth, frameHeight);
}

// Each row is up to three kernel runs: a scratch group for an odd start, whole groups straight to
// the destination, and a padded scratch group for the rest. Both carries pass through them in that
// order. Width and height must not be zero.
void ZarvoBlitRows(uint8_t *destination, int32_t pitch, const ZarvoPlane *planes,
                   const ZarvoBlitSetup *s, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                   uint32_t height, uint32_t frameWidth, uint32_t frameHeight)
{
  const uint32_t bpp = s->bytesPerPixel;
  // Work starts on an even column; an odd start converts one pixel more and drops it.
  const uint32_t skip = sourceX & 1, xs = sourceX - skip, n = width + skip;
  const bool rightEdge = sourceX + width >= frameWidth;
  // A kernel reads a ninth chroma sample per group, which may not exist at the right edge. There
  // the last group goes through scratch even when complete: n = 32 gives full = 1 and rem = 16.
  const uint32_t full = rightEdge ? (n - 1) / 16 : n / 16;
  const uint32_t rem = n - 16 * full;
  const uint32_t lastChromaRow = (frameHeight - 1) / 2;
  // The chroma column left of the start, or column 0 repeated at the frame's edge.
  const uint32_t carryColumn = xs ? xs / 2 - 1 : 0;
  const bool grey = (s->flags & ZBLIT_GREY) != 0;
  const uint8_t *alphaPlane = planes[3].data;

  alignas(16) uint8_t out[16 * 4];
  alignas(16) uint8_t ys[16], as[16], cs[4][16];
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t y = sourceY + r, cy = y / 2;
    // The second nearest chroma row, held inside the plane: row 4 blends chroma rows 2 and 1, row
    // 5 blends 2 and 3.
    const uint32_t ny = (y & 1) ? std::min(cy + 1, lastChromaRow) : (cy ? cy - 1 : 0);
    const uint8_t *yRow = planes[0].data + size_t(y) * planes[0].pitch;
    const uint8_t *c[4];  // first chroma, its neighbour, second chroma, its neighbour
    if (grey) {
      c[0] = c[1] = c[2] = c[3] = yRow;  // multiplied by 0
    } else {
      c[0] = planes[1].data + size_t(cy) * planes[1].pitch;
      c[1] = planes[1].data + size_t(ny) * planes[1].pitch;
      c[2] = planes[2].data + size_t(cy) * planes[2].pitch;
      c[3] = planes[2].data + size_t(ny) * planes[2].pitch;
    }
    const uint8_t *aRow = alphaPlane ? alphaPlane + size_t(y) * planes[3].pitch + xs : nullptr;
    int16_t carry1 = int16_t(3 * c[0][carryColumn] + c[1][carryColumn]);
    int16_t carry2 = int16_t(3 * c[2][carryColumn] + c[3][carryColumn]);
    const uint32_t parity = y & 1;
    uint8_t *d = destination + int64_t(r) * pitch;
    const uint32_t cx = xs / 2;

    uint32_t g = 0;
    // Written directly, this group would put its extra pixel before the destination's start, so
    // pixel 0 is dropped and 15 are copied.
    if (full && skip) {
      s->kernel(out, yRow + xs, c[0] + cx, c[1] + cx, &carry1, c[2] + cx, c[3] + cx, &carry2,
                aRow, s, 1, parity);
      std::memcpy(d, out + bpp, 15 * bpp);
      g = 1;
    }
    if (g < full) {
      const uint32_t x0 = xs + 16 * g;
      s->kernel(d + (16 * g - skip) * bpp, yRow + x0, c[0] + x0 / 2, c[1] + x0 / 2, &carry1,
                c[2] + x0 / 2, c[3] + x0 / 2, &carry2, aRow ? aRow + 16 * g : nullptr, s,
                full - g, parity);
    }
    if (!rem)
      continue;
    // The remainder from scratch rows: the real samples (one pixel of lookahead inside the
    // frame), the last one repeated to the end of the group.
    const uint32_t x0 = xs + 16 * full;
    const uint32_t realY = rightEdge ? rem : rem + 1;
    // Only samples that exist are read: rem = 5 takes 3 chroma samples either way, while rem = 6
    // takes 4 inside the frame and 3 at its edge.
    const uint32_t realC = rightEdge ? (rem + 1) / 2 : rem / 2 + 1;
    std::memcpy(ys, yRow + x0, realY);
    std::memset(ys + realY, ys[realY - 1], 16 - realY);
    if (aRow) {
      std::memcpy(as, aRow + 16 * full, realY);
      std::memset(as + realY, as[realY - 1], 16 - realY);
    }
    for (int k = 0; k < 4; ++k) {
      std::memcpy(cs[k], c[k] + x0 / 2, realC);
      std::memset(cs[k] + realC, cs[k][realC - 1], 9 - realC);
    }
    s->kernel(out, ys, cs[0], cs[1], &carry1, cs[2], cs[3], &carry2, aRow ? as : nullptr, s, 1,
              parity);
    // Without a full group this is also the first one and still holds the extra pixel: sourceX = 5
    // and width = 3 give rem = 4, of which pixels 1 to 3 are copied.
    const uint32_t from = full ? 0 : skip;
    std::memcpy(d + (16 * full + from - skip) * bpp, out + from * bpp, (rem - from) * bpp);
  }
}
