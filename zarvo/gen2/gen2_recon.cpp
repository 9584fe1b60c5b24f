// Generation-2 prediction and reconstruction entry points: thin layers over the kernel tables.
#include "zarvo/gen2/gen2_recon.h"

#include <emmintrin.h>

#include <cstring>

#include "zarvo/gen2/gen2_dsp.h"

void ZarvoGen2DcSum8(uint32_t *out, const uint8_t *src, int32_t pitch)
{
  ZarvoDcSum.load(std::memory_order_acquire)(out, src, pitch, 1);
}

void ZarvoGen2DcSums16(uint32_t *out, const uint8_t *src, int32_t pitch)
{
  ZarvoDcSum.load(std::memory_order_acquire)(out, src, pitch, 2);
}

void ZarvoGen2DcSums32(uint32_t *out, const uint8_t *src, int32_t pitch)
{
  ZarvoDcSum.load(std::memory_order_acquire)(out, src, pitch, 4);
}

void ZarvoGen2TransformQuarter(int16_t *out, const int16_t *coef, uint32_t last)
{
  for (int b = 0; b < 4; b++) {
    const uint32_t p = (last >> (8 * b)) & 0xFF;
    ZarvoIdctTable[ZarvoGen2IdctForm(int(p))].load(std::memory_order_acquire)(coef + 64 * b,
                                                         out + (b >> 1) * 8 * 16 + (b & 1) * 8, 16);
  }
}

namespace {

// DC word of a block for the smoothing kernels: its DC when it has no levels, else a marker
// that no DC value is ever close to.
constexpr int16_t kLevelsMarker = 0x2000;

void SmoothQuarter(uint8_t *dst, int32_t pitch, const int16_t *top, const int16_t *bottom,
                   int topIndex, int bottomIndex, int16_t threshold)
{
  alignas(16) int16_t t[8];
  for (int16_t &v : t) v = threshold;
  auto smooth = [](int index) { return ZarvoSmoothTable[index].load(std::memory_order_acquire); };
  smooth(topIndex)(top, top, bottom, t, dst, pitch);
  smooth(bottomIndex)(top, bottom, bottom, t, dst + 8 * pitch, pitch);
}

// The same strips smoothed with the threshold 0, where no neighbour is ever close: each block
// without levels (bit b of `flat`) becomes flat at its own DC, (DC + 4) >> 3 limited to 255, and
// the blocks with levels keep the transform's samples from the first destination.
void FlatOrCopyQuarter(uint8_t *dst2, int32_t pitch2, const uint8_t *dst, int32_t pitch,
                       const int32_t *dc, int flat)
{
  for (int b = 0; b < 4; b++) {
    uint8_t *to = dst2 + (b >> 1) * 8 * pitch2 + (b & 1) * 8;
    if (flat >> b & 1) {
      const int v = ((dc[b] & 0x1FFF) + 4) >> 3;
      const __m128i fill = _mm_set1_epi8(char(v < 255 ? v : 255));
      for (int y = 0; y < 8; y++) _mm_storel_epi64((__m128i *)(to + y * pitch2), fill);
    } else {
      const uint8_t *from = dst + (b >> 1) * 8 * pitch + (b & 1) * 8;
      for (int y = 0; y < 8; y++)
        _mm_storel_epi64((__m128i *)(to + y * pitch2),
                         _mm_loadl_epi64((const __m128i *)(from + y * pitch)));
    }
  }
}

}  // namespace

void ZarvoGen2InverseTransformPut(uint8_t *dst, int16_t *coef, const int32_t *dc, int32_t pitch,
                                  uint32_t last, uint8_t *dst2, int32_t pitch2)
{
  for (int b = 0; b < 4; b++) coef[64 * b] = int16_t(uint16_t(uint32_t(dc[b] + 4) << 3));
  if (last != 0) {
    alignas(16) int16_t area[16 * 16];
    ZarvoGen2TransformQuarter(area, coef, last);
    ZarvoPut16.load(std::memory_order_acquire)(dst, pitch, area, 16, 16);
  }
  int16_t word[4];
  int flat = 0, levels = 0;
  for (int b = 0; b < 4; b++) {
    const bool none = ((last >> (8 * b)) & 0xFF) == 0;
    word[b] = none ? int16_t(dc[b]) : kLevelsMarker;
    flat |= none ? 1 << b : 0;
    levels += none ? 0 : 1;
  }
  const int16_t top[4] = {word[0], word[0], word[1], word[1]};
  const int16_t bottom[4] = {word[2], word[2], word[3], word[3]};
  if (levels <= 2) FlatOrCopyQuarter(dst2, pitch2, dst, pitch, dc, flat);
  SmoothQuarter(dst, pitch, top, bottom, flat & 3, flat >> 2, 256);
}

void ZarvoGen2InverseTransformAdd(uint8_t *dst, int16_t *coef, const uint8_t *pred,
                                  const int32_t *dc, int32_t pitch, int32_t predPitch,
                                  uint32_t last)
{
  for (int b = 0; b < 4; b++) coef[64 * b] = int16_t(uint16_t(uint32_t(dc[b] + 4) << 3));
  alignas(16) int16_t area[16 * 16];
  ZarvoGen2TransformQuarter(area, coef, last);
  ZarvoAdd16.load(std::memory_order_acquire)(dst, pitch, pred, predPitch, area, 16, 16);
}

namespace {

// The four blocks side by side as one 16x16 area of 16-bit values.
void GroupToArea(const int16_t *group, int16_t *area)
{
  for (int b = 0; b < 4; b++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        area[((b >> 1) * 8 + y) * 16 + (b & 1) * 8 + x] = group[64 * b + 8 * y + x];
}

}  // namespace

void ZarvoGen2LegacyPut(uint8_t *dst, int32_t pitch, const int16_t *group, int halves)
{
  alignas(16) int16_t area[16 * 16];
  GroupToArea(group, area);
  const ZarvoPut16Fn put = ZarvoPut16.load(std::memory_order_acquire);
  if (halves != ZG2_HALVES_LOWER) put(dst, pitch, area, 16, 8);
  if (halves != ZG2_HALVES_UPPER) put(dst + 8 * pitch, pitch, area + 8 * 16, 16, 8);
}

void ZarvoGen2LegacyAdd(uint8_t *dst, int32_t pitch, const uint8_t *pred, int32_t predPitch,
                        const int16_t *group, int halves)
{
  alignas(16) int16_t area[16 * 16];
  GroupToArea(group, area);
  const ZarvoAdd16Fn add = ZarvoAdd16.load(std::memory_order_acquire);
  if (halves != ZG2_HALVES_LOWER) add(dst, pitch, pred, predPitch, area, 16, 8);
  if (halves != ZG2_HALVES_UPPER)
    add(dst + 8 * pitch, pitch, pred + 8 * predPitch, predPitch, area + 8 * 16, 16, 8);
}

void ZarvoGen2Copy16x16(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch)
{
  for (int y = 0; y < 16; y++)
    _mm_store_si128((__m128i *)(dst + y * dstPitch),
                    _mm_loadu_si128((const __m128i *)(src + y * srcPitch)));
}

void ZarvoGen2Copy16x8(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch)
{
  for (int y = 0; y < 8; y++)
    _mm_store_si128((__m128i *)(dst + y * dstPitch),
                    _mm_loadu_si128((const __m128i *)(src + y * srcPitch)));
}

void ZarvoGen2Prefetch8Rows(const uint8_t *src, int32_t pitch)
{
  for (int y = 0; y < 8; y++) _mm_prefetch((const char *)(src + y * pitch), _MM_HINT_T0);
}

namespace {

// N x N samples, 16 a move, at any alignment (the encoder's blocks too).
template <int N>
void CopySquare(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch)
{
#pragma GCC unroll 32
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x += 16)
      _mm_storeu_si128((__m128i *)(dst + y * dstPitch + x),
                       _mm_loadu_si128((const __m128i *)(src + y * srcPitch + x)));
}

// The picture's last block row: the rows below the reference are filled as the next block's DC
// estimate expects (out of line: the whole-block copies need none of its registers).
__attribute__((noinline)) void CopyPartial(uint8_t *dst, int32_t dstPitch, const uint8_t *src,
                                           int32_t srcPitch, int size, int rows, bool chroma)
{
  const int half = size / 2, from = chroma ? 0 : half;
  for (int y = 0; y < size; y++) {
    uint8_t *d = dst + y * dstPitch;
    if (y < rows) {
      // 16 or 32 bytes a row, without a library call per row
      const uint8_t *r = src + y * srcPitch;
      for (int x = 0; x < size; x += 16)
        _mm_storeu_si128((__m128i *)(d + x), _mm_loadu_si128((const __m128i *)(r + x)));
    } else {
      memset(d, 0, size_t(size));
      memcpy(d + from, d - half * dstPitch + from, size_t(size - from));
    }
  }
}

}  // namespace

void ZarvoGen2CopyBlock(uint8_t *dst, int32_t dstPitch, const uint8_t *src, int32_t srcPitch,
                        int size, int rows, bool chroma)
{
  // Whole blocks (all but the picture's last row): fixed sizes the compiler unrolls.
  if (rows >= size && size == 32)
    CopySquare<32>(dst, dstPitch, src, srcPitch);
  else if (rows >= size && size == 16)
    CopySquare<16>(dst, dstPitch, src, srcPitch);
  else
    CopyPartial(dst, dstPitch, src, srcPitch, size, rows, chroma);
}
