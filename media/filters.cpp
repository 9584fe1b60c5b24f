// Per-frame filters: gamma, black clamp, contrast, brightness, premultiplication, the row
// mappers that apply them, the 3x3 median, the deinterlacer and the division by alpha.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "media/pixel_internal.h"
#include "media/pixels.h"

namespace {

inline uint32_t Channel(uint32_t px, int shift) { return (px >> shift) & 0xFF; }

// Applies f to the three colour bytes of a 0xAARRGGBB pixel; alpha stays.
template <class F> inline uint32_t MapColour(uint32_t px, F f)
{
  return (px & 0xFF000000u) | f(Channel(px, 16)) << 16 | f(Channel(px, 8)) << 8 | f(px & 0xFF);
}

inline float ClampFloat(float v, int hdr)
{
  const float top = hdr ? 125.0f : 1.0f;
  return MediaFlushTiny(std::min(v, top));
}

}  // namespace

void MediaGammaTableUpdate(MediaGammaTable *table, float g)
{
  if (table->built && std::fabs(table->exponent - g) <= 0.01f) return;
  for (int i = 0; i < 256; ++i) {
    double v = std::pow(i / 255.0, double(g)) * 255.0;
    table->table[i] = uint8_t(v >= 255.0 ? 255 : v > 0.0 ? int(v) : 0);
  }
  table->exponent = g;
  table->built = 1;
}

uint32_t MediaFilterPixel8(uint32_t px, const MediaFilterParams *params)
{
  if (!params) return px;
  switch (params->kind) {
  case MEDIA_FILTER_PREMULTIPLY: {
    uint32_t a = px >> 24;
    return MapColour(px, [a](uint32_t c) { return (c * a + 127) / 255; });
  }
  case MEDIA_FILTER_GAMMA: {
    const uint8_t *t = params->table->table;
    return MapColour(px, [t](uint32_t c) { return uint32_t(t[c]); });
  }
  case MEDIA_FILTER_BLACK_CLAMP: {
    uint32_t level = uint32_t(std::max(params->value, 0));
    uint32_t colour = px & 0x00FFFFFFu;
    if (Channel(px, 16) <= level && Channel(px, 8) <= level && Channel(px, 0) <= level)
      colour = 0;
    return ((px >> 24) > level ? px & 0xFF000000u : 0) | colour;
  }
  case MEDIA_FILTER_CONTRAST: {
    int k = std::min(std::max(params->value, 0), 128);
    return MapColour(px, [k](uint32_t c) -> uint32_t {
      int v = int(c);
      if (v >= 255 - k) return 255;
      if (v > k) return uint32_t((v - k) * 255 / (255 - 2 * k));
      return 0;
    });
  }
  case MEDIA_FILTER_BRIGHTNESS: {
    int p = params->value;
    return MapColour(px, [p](uint32_t c) -> uint32_t {
      int v = int(c) * p / 100;
      return uint32_t(std::min(std::max(v, 0), 255));
    });
  }
  default: return px;
  }
}

void MediaFilterPixelFloat(float *bgra, const MediaFilterParams *params)
{
  if (!params) return;
  const int hdr = params->hdr;
  switch (params->kind) {
  case MEDIA_FILTER_PREMULTIPLY:
    for (int c = 0; c < 3; ++c) bgra[c] = MediaFlushTiny(bgra[c] * bgra[3]);
    break;
  case MEDIA_FILTER_GAMMA:
    for (int c = 0; c < 3; ++c) bgra[c] = ClampFloat(std::pow(bgra[c], params->gamma), hdr);
    break;
  case MEDIA_FILTER_BLACK_CLAMP: {
    float x = float(params->value) / 255.0f;
    if (bgra[0] <= x && bgra[1] <= x && bgra[2] <= x) bgra[0] = bgra[1] = bgra[2] = 0.0f;
    if (bgra[3] <= x) bgra[3] = 0.0f;
    break;
  }
  case MEDIA_FILTER_CONTRAST: {
    // Contrast 128 would divide by -1 and turn the picture into its negative; the steepest
    // slope (that of 127) keeps it a near-threshold like the 8-bit filter.
    int k = std::min(std::max(params->value, 0), 127);
    float slope = 255.0f / float(255 - 2 * k);
    for (int c = 0; c < 3; ++c) bgra[c] = ClampFloat((bgra[c] - 0.5f) * slope + 0.5f, hdr);
    break;
  }
  case MEDIA_FILTER_BRIGHTNESS: {
    float p = float(params->value);
    for (int c = 0; c < 3; ++c) bgra[c] = ClampFloat(bgra[c] * p / 100.0f, hdr);
    break;
  }
  default: break;
  }
}

void MediaMapRows8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                   int width, int height, MediaFetch8Fn fetch, const void *context,
                   const MediaFilterParams *params)
{
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = src + y * srcPitch;
    uint8_t *d = dst + y * dstPitch;
    for (int x = 0; x < width; ++x) MediaStore32(d + x * 4, MediaFilterPixel8(fetch(context, s, x), params));
  }
}

void MediaMapRowsFloat(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                       int width, int height, MediaFetchFloatFn fetch, const void *context,
                       const MediaFilterParams *params)
{
  float scratch[4];
  float px[4];
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = src + y * srcPitch;
    uint8_t *d = dst + y * dstPitch;
    for (int x = 0; x < width; ++x) {
      std::memcpy(px, fetch(context, scratch, s, x), 16);
      MediaFilterPixelFloat(px, params);
      std::memcpy(d + x * 16, px, 16);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 3x3 median.

namespace {

template <class T> inline void Sort2(T &a, T &b)
{
  if (b < a) std::swap(a, b);
}

// Median of nine by the 19-exchange network; v is reordered.
template <class T> inline T Median9(T *v)
{
  Sort2(v[1], v[2]); Sort2(v[4], v[5]); Sort2(v[7], v[8]);
  Sort2(v[0], v[1]); Sort2(v[3], v[4]); Sort2(v[6], v[7]);
  Sort2(v[1], v[2]); Sort2(v[4], v[5]); Sort2(v[7], v[8]);
  Sort2(v[0], v[3]); Sort2(v[5], v[8]); Sort2(v[4], v[7]);
  Sort2(v[3], v[6]); Sort2(v[1], v[4]); Sort2(v[2], v[5]);
  Sort2(v[4], v[7]); Sort2(v[4], v[2]); Sort2(v[6], v[4]);
  Sort2(v[4], v[2]);
  return v[4];
}

// The pixel types of the two medians: how to fetch one and take the median per channel.
struct Median8Traits {
  typedef uint32_t Pixel;
  MediaFetch8Fn fetch;
  const void *context;
  Pixel Fetch(const uint8_t *row, int x) const { return fetch(context, row, x); }
  static void Store(uint8_t *d, int x, const Pixel &p) { MediaStore32(d + x * 4, p); }
  static Pixel Median(const Pixel (*w)[3])
  {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      uint8_t v[9];
      for (int i = 0; i < 9; ++i) v[i] = uint8_t(w[i / 3][i % 3] >> shift);
      out |= uint32_t(Median9(v)) << shift;
    }
    return out;
  }
};

struct MedianFloatTraits {
  struct Pixel {
    float c[4];
  };
  MediaFetchFloatFn fetch;
  const void *context;
  Pixel Fetch(const uint8_t *row, int x) const
  {
    float scratch[4];
    Pixel p;
    std::memcpy(p.c, fetch(context, scratch, row, x), 16);
    return p;
  }
  static void Store(uint8_t *d, int x, const Pixel &p) { std::memcpy(d + x * 16, p.c, 16); }
  static Pixel Median(const Pixel (*w)[3])
  {
    Pixel out;
    for (int c = 0; c < 4; ++c) {
      float v[9];
      for (int i = 0; i < 9; ++i) v[i] = w[i / 3][i % 3].c[c];
      out.c[c] = Median9(v);
    }
    return out;
  }
};

template <class Traits>
void MedianRows(const Traits &t, uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src,
                ptrdiff_t srcPitch, int width, int height)
{
  typedef typename Traits::Pixel Pixel;
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = src + y * srcPitch;
    uint8_t *d = dst + y * dstPitch;
    if (y == 0 || y == height - 1 || width < 3) {
      for (int x = 0; x < width; ++x) Traits::Store(d, x, t.Fetch(s, x));
      continue;
    }
    // A window of three columns of three pixels slides along the row.
    Pixel w[3][3];
    for (int col = 0; col < 2; ++col)
      for (int r = 0; r < 3; ++r) w[col][r] = t.Fetch(s + (r - 1) * srcPitch, col);
    Traits::Store(d, 0, w[0][1]);
    for (int x = 1; x < width - 1; ++x) {
      for (int r = 0; r < 3; ++r) w[2][r] = t.Fetch(s + (r - 1) * srcPitch, x + 1);
      Traits::Store(d, x, Traits::Median(w));
      for (int r = 0; r < 3; ++r) {
        w[0][r] = w[1][r];
        w[1][r] = w[2][r];
      }
    }
    Traits::Store(d, width - 1, w[1][1]);
  }
}

}  // namespace

void MediaMedian8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                  int width, int height, MediaFetch8Fn fetch, const void *context)
{
  Median8Traits t{fetch, context};
  MedianRows(t, dst, dstPitch, src, srcPitch, width, height);
}

void MediaMedianFloat(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                      int width, int height, MediaFetchFloatFn fetch, const void *context)
{
  MedianFloatTraits t{fetch, context};
  MedianRows(t, dst, dstPitch, src, srcPitch, width, height);
}

// ---------------------------------------------------------------------------------------------
// Deinterlace.

namespace {

// Per byte: (3a + b) / 4 and (a + b) / 2, rounded down.
inline uint32_t BlendQuarter(uint32_t a, uint32_t b)
{
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= ((3 * Channel(a, shift) + Channel(b, shift)) >> 2) << shift;
  return out;
}

inline uint32_t Average(uint32_t a, uint32_t b)
{
  return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

}  // namespace

void MediaDeinterlace8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                       int width, int height, int mode, MediaFetch8Fn fetch, const void *context)
{
  const int field = mode & 7;
  if ((field != 1 && field != 2) || height < 2) {
    MediaMapRows8(dst, dstPitch, src, srcPitch, width, height, fetch, context, nullptr);
    return;
  }
  const int first = field == 1 ? 0 : 1;
  const int kept = (height - first + 1) / 2;
  const bool blend = (mode & 8) != 0;
  // Output row 2i holds kept line i, row 2i - 1 the average of rows 2i - 2 and 2i.
  for (int i = 0; i < kept; ++i) {
    const int line = first + 2 * i;
    const uint8_t *s = src + line * srcPitch;
    // The last line of the picture has no line below; it blends with the one above.
    const int other = line + 1 < height ? line + 1 : line - 1;
    const uint8_t *o = src + other * srcPitch;
    uint8_t *d = dst + 2 * i * dstPitch;
    for (int x = 0; x < width; ++x) {
      uint32_t px = fetch(context, s, x);
      if (blend) px = BlendQuarter(px, fetch(context, o, x));
      MediaStore32(d + x * 4, px);
    }
    if (i > 0) {
      const uint8_t *above = d - 2 * dstPitch;
      uint8_t *mid = d - dstPitch;
      for (int x = 0; x < width; ++x)
        MediaStore32(mid + x * 4, Average(MediaLoad32(above + x * 4), MediaLoad32(d + x * 4)));
    }
  }
  const uint8_t *last = dst + 2 * (kept - 1) * dstPitch;
  for (int y = 2 * kept - 1; y < height; ++y)
    std::memcpy(dst + y * dstPitch, last, size_t(width) * 4);
}

// ---------------------------------------------------------------------------------------------
// Division by alpha.

void MediaUnpremultiply8(uint8_t *pixels, ptrdiff_t pitch, int width, int height)
{
  for (int y = 0; y < height; ++y) {
    uint8_t *row = pixels + y * pitch;
    for (int x = 0; x < width; ++x) {
      uint32_t px = MediaLoad32(row + x * 4);
      uint32_t a = px >> 24;
      if (a == 0) continue;
      // Colour above alpha was never premultiplied; it saturates instead of spilling over.
      MediaStore32(row + x * 4, MapColour(px, [a](uint32_t c) {
                return std::min<uint32_t>((a / 2 + c * 255) / a, 255);
              }));
    }
  }
}

void MediaUnpremultiplyFloat(uint8_t *pixels, ptrdiff_t pitch, int width, int height)
{
  for (int y = 0; y < height; ++y) {
    float *row = reinterpret_cast<float *>(pixels + y * pitch);
    for (int x = 0; x < width; ++x) {
      float *px = row + x * 4;
      if (px[3] == 0.0f) continue;
      float inv = 1.0f / px[3];
      for (int c = 0; c < 3; ++c) px[c] = MediaFlushTiny(px[c] * inv);
    }
  }
}
