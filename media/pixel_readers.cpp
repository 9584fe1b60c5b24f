// Pixel readers of the six frame layouts and the row converters of the final copy.
#include <cstring>

#include "media/pixel_internal.h"
#include "media/pixels.h"

namespace {

// (c x a + 127) / 255 is c x a / 255 rounded: the quotient never ends in exactly one half.
inline uint32_t PremulChannel(uint32_t c, uint32_t a) { return (c * a + 127) / 255; }

inline uint32_t PremulPixel(uint32_t px)
{
  uint32_t a = px >> 24;
  return (px & 0xFF000000u) | PremulChannel((px >> 16) & 0xFF, a) << 16 |
         PremulChannel((px >> 8) & 0xFF, a) << 8 | PremulChannel(px & 0xFF, a);
}

inline uint32_t Expand555(const uint8_t *p)
{
  uint32_t v = p[0] | uint32_t(p[1]) << 8;
  return ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
}

inline uint32_t Bgr(const uint8_t *p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

inline uint32_t Rgba64High(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[4]) << 8 | p[6];
}

inline uint32_t PaletteColour(const void *context, uint8_t index)
{
  const uint8_t *rgb = static_cast<const uint8_t *>(context) + index * 3;
  return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// value / 65535 equals value x 65537 / 2^32 for every 16-bit value; one rounding to float.
inline float Unit16(const uint8_t *p)
{
  uint32_t v = uint32_t(p[0]) << 8 | p[1];
  return float(double(v * 65537u) * (1.0 / 4294967296.0));
}

// Four big-endian 16-bit values A, R, G, B into floats B, G, R, A.
inline void Rgba64ToFloat(float *out, const uint8_t *p)
{
  out[0] = Unit16(p + 6);
  out[1] = Unit16(p + 4);
  out[2] = Unit16(p + 2);
  out[3] = Unit16(p);
}

inline void PremulFloat(float *bgra)
{
  for (int c = 0; c < 3; ++c) bgra[c] = MediaFlushTiny(bgra[c] * bgra[3]);
}

}  // namespace

uint32_t MediaFetch555(const void *, const uint8_t *row, int x) { return Expand555(row + x * 2); }

uint32_t MediaFetchBgr(const void *, const uint8_t *row, int x) { return Bgr(row + x * 3); }

uint32_t MediaFetchBgra(const void *, const uint8_t *row, int x) { return MediaLoad32(row + x * 4); }

uint32_t MediaFetchBgraPremul(const void *, const uint8_t *row, int x)
{
  return PremulPixel(MediaLoad32(row + x * 4));
}

uint32_t MediaFetchRgba64High(const void *, const uint8_t *row, int x)
{
  return Rgba64High(row + x * 8);
}

uint32_t MediaFetchRgba64HighPremul(const void *, const uint8_t *row, int x)
{
  return PremulPixel(Rgba64High(row + x * 8));
}

uint32_t MediaFetchPalette(const void *context, const uint8_t *row, int x)
{
  return PaletteColour(context, row[x]);
}

const float *MediaFetchRgba64Float(const void *, float *scratch, const uint8_t *row, int x)
{
  Rgba64ToFloat(scratch, row + x * 8);
  return scratch;
}

const float *MediaFetchRgba64FloatPremul(const void *, float *scratch, const uint8_t *row, int x)
{
  Rgba64ToFloat(scratch, row + x * 8);
  PremulFloat(scratch);
  return scratch;
}

const float *MediaFetchFloat(const void *, float *, const uint8_t *row, int x)
{
  return reinterpret_cast<const float *>(row + x * 16);
}

const float *MediaFetchFloatPremul(const void *, float *scratch, const uint8_t *row, int x)
{
  std::memcpy(scratch, row + x * 16, 16);
  PremulFloat(scratch);
  return scratch;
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
  for (int i = 0; i < count; ++i) convert(d + size_t(i) * OutBytes, s + size_t(i) * InBytes);
}

}  // namespace

void MediaRow555ToBgra(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 2>(dst, src, count, [](uint8_t *d, const uint8_t *s) { MediaStore32(d, Expand555(s)); });
}

void MediaRowBgrToBgra(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 3>(dst, src, count, [](uint8_t *d, const uint8_t *s) { MediaStore32(d, Bgr(s)); });
}

void MediaRowCopyBgra(void *dst, const void *src, int count, const void *)
{
  if (count > 0) std::memmove(dst, src, size_t(count) * 4);
}

void MediaRowCopyBgraNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 4>(dst, src, count,
                   [](uint8_t *d, const uint8_t *s) { MediaStore32(d, MediaLoad32(s) & 0x00FFFFFFu); });
}

void MediaRowRgba64High(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 8>(dst, src, count, [](uint8_t *d, const uint8_t *s) { MediaStore32(d, Rgba64High(s)); });
}

void MediaRowRgba64HighNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<4, 8>(dst, src, count,
                   [](uint8_t *d, const uint8_t *s) { MediaStore32(d, Rgba64High(s) & 0x00FFFFFFu); });
}

void MediaRowRgba64ToFloat(void *dst, const void *src, int count, const void *)
{
  ConvertRow<16, 8>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    float px[4];
    Rgba64ToFloat(px, s);
    std::memcpy(d, px, 16);
  });
}

void MediaRowRgba64ToFloatNoAlpha(void *dst, const void *src, int count, const void *)
{
  ConvertRow<16, 8>(dst, src, count, [](uint8_t *d, const uint8_t *s) {
    float px[4];
    Rgba64ToFloat(px, s);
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

void MediaRowPaletteToBgra(void *dst, const void *src, int count, const void *context)
{
  ConvertRow<4, 1>(dst, src, count,
                   [context](uint8_t *d, const uint8_t *s) { MediaStore32(d, PaletteColour(context, *s)); });
}

void MediaRowNibblesToBytes(void *dst, const void *src, int count, const void *)
{
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  for (int i = 0; i < count; ++i) d[i] = (i & 1) ? s[i >> 1] >> 4 : s[i >> 1] & 15;
}

void MediaRowCopy8(void *dst, const void *src, int count, const void *)
{
  if (count > 0) std::memmove(dst, src, size_t(count));
}
