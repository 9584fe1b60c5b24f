// Pixel readers of the six frame layouts (their bodies are inline in pixel_internal.h, for the
// scaler's own copies) and the row converters of the final copy.
#include <cstring>

#include "media/pixel_internal.h"
#include "media/pixels.h"

// Turns one source pixel, or one row of pixels, of a frame layout into 32-bit or float pixels. The
// readers are real functions around the inline bodies so that each has an address: the two
// choosers hand these addresses out by frame depth, and MediaWithReader8 and MediaWithReaderFloat
// compare against them to pick a routine with the body built in. The row converters share one
// signature and mostly go through ConvertRow, which walks both rows from the first pixel up.
// Nothing is kept between calls.
uint32_t MediaFetch555(const void *c, const uint8_t *row, int x)
{
  return MediaFetch555Inline(c, row, x);
}
uint32_t MediaFetchBgr(const void *c, const uint8_t *row, int x)
{
  return MediaFetchBgrInline(c, row, x);
}
uint32_t MediaFetchBgra(const void *c, const uint8_t *row, int x)
{
  return MediaFetchBgraInline(c, row, x);
}
// The products are rounded and alpha is kept: colour 200 at alpha 128 gives (25600 + 127) / 255 =
// 100.
uint32_t MediaFetchBgraPremul(const void *c, const uint8_t *row, int x)
{
  return MediaFetchBgraPremulInline(c, row, x);
}
// Keeps the high byte of each big-endian value without rounding, so 0x12FF becomes 0x12.
uint32_t MediaFetchRgba64High(const void *c, const uint8_t *row, int x)
{
  return MediaFetchRgba64HighInline(c, row, x);
}
// Cuts to 8 bits first and premultiplies after, so both factors have already lost their low bytes.
uint32_t MediaFetchRgba64HighPremul(const void *c, const uint8_t *row, int x)
{
  return MediaFetchRgba64HighPremulInline(c, row, x);
}
uint32_t MediaFetchPalette(const void *c, const uint8_t *row, int x)
{
  return MediaFetchPaletteInline(c, row, x);
}
const float *MediaFetchRgba64Float(const void *c, float *scratch, const uint8_t *row, int x)
{
  return MediaFetchRgba64FloatInline(c, scratch, row, x);
}
// Colour products below kMediaTinyFloat come out as 0; alpha itself is not flushed.
const float *MediaFetchRgba64FloatPremul(const void *c, float *scratch, const uint8_t *row, int x)
{
  return MediaFetchRgba64FloatPremulInline(c, scratch, row, x);
}
// Returns an address inside the row and leaves scratch alone, so the result lasts only as long as
// the row does, and the row must be aligned for float.
const float *MediaFetchFloat(const void *c, float *scratch, const uint8_t *row, int x)
{
  return MediaFetchFloatInline(c, scratch, row, x);
}
// Works on a copy in scratch, so the source row is not changed.
const float *MediaFetchFloatPremul(const void *c, float *scratch, const uint8_t *row, int x)
{
  return MediaFetchFloatPremulInline(c, scratch, row, x);
}

// Layouts without alpha have nothing to premultiply: they share the plain reader.
MediaFetch8Fn MediaChooseFetch8(uint32_t bits, int premultiply)
{
  switch (bits) {
  case 8: return MediaFetchPalette;
  case 16: return MediaFetch555;
  case 24: return MediaFetchBgr;
  case 32: return premultiply ? MediaFetchBgraPremul : MediaFetchBgra;
  case 64: return premultiply ? MediaFetchRgba64HighPremul : MediaFetchRgba64High;
  default: return nullptr;
  }
}

MediaFetchFloatFn MediaChooseFetchFloat(uint32_t bits, int premultiply)
{
  switch (bits) {
  case 64: return premultiply ? MediaFetchRgba64FloatPremul : MediaFetchRgba64Float;
  case 128: return premultiply ? MediaFetchFloatPremul : MediaFetchFloat;
  default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Row converters.

namespace {

// Applies convert(destination pixel, source pixel) to count pixels of the given sizes.
template <size_t OutBytes, size_t InBytes, class F>
inline void ConvertRow(void *dst, const void *src, int count, F convert)
{
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  // Going upwards, a converter that widens pixels must not run in place: with 2 bytes in and 4
  // out, storing pixel 0 would overwrite source pixel 1 before it is read. A count of 0 or less
  // does nothing.
  for (int i = 0; i < count; ++i) convert(d + size_t(i) * OutBytes, s + size_t(i) * InBytes);
}

}  // namespace

// Each 5-bit value moves to the top of its byte, so 31 becomes 248; the alpha byte is 0.
void MediaRow555ToBgra(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 2>(dst, src, count,
                   [](uint8_t *d, const uint8_t *s) { MediaStore32(d, MediaExpand555(s)); });
}

void MediaRowBgrToBgra(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 3>(dst, src, count,
                   [](uint8_t *d, const uint8_t *s) { MediaStore32(d, MediaBgr(s)); });
}

void MediaRowCopyBgra(void *dst, const void *src, int count, const void *)
{
  // The test keeps a negative count from becoming a huge size_t; memmove lets the two rows
  // overlap.
  if (count > 0) std::memmove(dst, src, size_t(count) * 4);
}

void MediaRowCopyBgraNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 4>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    MediaStore32(d, MediaLoad32(s) & 0x00FFFFFFu);
  });
}

void MediaRowRgba64High(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 8>(dst, src, count,
                   [](uint8_t *d, const uint8_t *s) { MediaStore32(d, MediaRgba64High(s)); });
}

void MediaRowRgba64HighNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 8>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    MediaStore32(d, MediaRgba64High(s) & 0x00FFFFFFu);
  });
}

// The full value 0xFFFF gives 65535 x 65537 / 2^32, which rounds to exactly 1.0f.
void MediaRowRgba64ToFloat(void *dst, const void *src, int count, const void *)
{
  ConvertRow<16, 8>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    float px[4];
    MediaRgba64ToFloat(px, s);
    // A byte copy asks no float alignment of the destination.
    std::memcpy(d, px, 16);
  });
}

void MediaRowRgba64ToFloatNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<16, 8>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    float px[4];
    MediaRgba64ToFloat(px, s);
    px[3] = 0.0f;
    std::memcpy(d, px, 16);
  });
}

void MediaRowCopyFloat(void *dst, const void *src, int count, const void *)
{
  if (count > 0) std::memmove(dst, src, size_t(count) * 16);
}

void MediaRowCopyFloatNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<16, 16>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    float px[4];
    std::memcpy(px, s, 12);
    px[3] = 0.0f;
    std::memcpy(d, px, 16);
  });
}

// The context must hold all 768 bytes, as index 255 reads bytes 765 to 767.
void MediaRowPaletteToBgra(void *dst, const void *src, int count, const void *context)
{
  ConvertRow<4, 1>(dst, src, count, [context](uint8_t *d, const uint8_t *s) {
    MediaStore32(d, MediaPaletteColour(context, *s));
  });
}

void MediaRowNibblesToBytes(void *dst, const void *src, int count, const void *)
{
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  // The low nibble comes first: byte 0xA3 gives 3, then 10. An odd count of 5 reads three source
  // bytes. The rows must not overlap, since d[0] would replace s[0] before its high nibble is
  // read.
  for (int i = 0; i < count; ++i) d[i] = (i & 1) ? s[i >> 1] >> 4 : s[i >> 1] & 15;
}

void MediaRowCopy8(void *dst, const void *src, int count, const void *)
{
  if (count > 0) std::memmove(dst, src, size_t(count));
}
