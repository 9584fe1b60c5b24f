// Per-frame filters: gamma, black clamp, contrast, brightness, premultiplication, the row
// mappers that apply them, the 3x3 median, the deinterlacer and the division by alpha.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "foundation/foundation.h"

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

namespace {

// Gamma, contrast and brightness map each colour channel on its own: the value of channel c.
// Anything else is no channel filter (-1).
int FilterChannel8(const MediaFilterParams *params, uint32_t c)
{
  const int v = int(c);
  switch (params->kind) {
  case MEDIA_FILTER_GAMMA: return params->table ? params->table->table[c] : v;
  case MEDIA_FILTER_CONTRAST: {
    const int k = std::min(std::max(params->value, 0), 128);
    if (v >= 255 - k) return 255;
    if (v > k) return (v - k) * 255 / (255 - 2 * k);
    return 0;
  }
  case MEDIA_FILTER_BRIGHTNESS:
    return int(std::min<int64_t>(std::max<int64_t>(int64_t(v) * params->value / 100, 0), 255));
  default: return -1;
  }
}

}  // namespace

uint32_t MediaFilterPixel8(uint32_t px, const MediaFilterParams *params)
{
  if (!params) return px;
  switch (params->kind) {
  case MEDIA_FILTER_PREMULTIPLY: return MediaPremulPixel(px);
  case MEDIA_FILTER_BLACK_CLAMP: {
    uint32_t level = uint32_t(std::max(params->value, 0));
    uint32_t colour = px & 0x00FFFFFFu;
    if (Channel(px, 16) <= level && Channel(px, 8) <= level && Channel(px, 0) <= level) colour = 0;
    return ((px >> 24) > level ? px & 0xFF000000u : 0) | colour;
  }
  case MEDIA_FILTER_GAMMA:
  case MEDIA_FILTER_CONTRAST:
  case MEDIA_FILTER_BRIGHTNESS:
    return MapColour(px, [params](uint32_t c) { return uint32_t(FilterChannel8(params, c)); });
  default: return px;
  }
}

void MediaFilterPixelFloat(float *bgra, const MediaFilterParams *params)
{
  if (!params) return;
  const int hdr = params->hdr;
  switch (params->kind) {
  case MEDIA_FILTER_PREMULTIPLY: MediaPremulFloat(bgra); break;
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
  // A channel filter becomes one table of 256 values for the whole picture.
  uint8_t table[256];
  const bool byTable = params && FilterChannel8(params, 0) >= 0;
  for (int i = 0; byTable && i < 256; ++i) table[i] = uint8_t(FilterChannel8(params, uint32_t(i)));
  MediaWithReader8(fetch, context, [&](auto read) {
    for (int y = 0; y < height; ++y) {
      const uint8_t *s = src + y * srcPitch;
      uint8_t *d = dst + y * dstPitch;
      if (byTable) {
        for (int x = 0; x < width; ++x)
          MediaStore32(d + x * 4,
                       MapColour(read(s, x), [&table](uint32_t c) { return uint32_t(table[c]); }));
      } else {
        for (int x = 0; x < width; ++x)
          MediaStore32(d + x * 4, MediaFilterPixel8(read(s, x), params));
      }
    }
  });
}

void MediaMapRowsFloat(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                       int width, int height, MediaFetchFloatFn fetch, const void *context,
                       const MediaFilterParams *params)
{
  MediaWithReaderFloat(fetch, context, [&](auto read) {
    float scratch[4];
    float px[4];
    for (int y = 0; y < height; ++y) {
      const uint8_t *s = src + y * srcPitch;
      uint8_t *d = dst + y * dstPitch;
      for (int x = 0; x < width; ++x) {
        std::memcpy(px, read(scratch, s, x), 16);
        MediaFilterPixelFloat(px, params);
        std::memcpy(d + x * 16, px, 16);
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// 3x3 median.

namespace {

// One pixel in a vector register: four byte channels, or four float channels. An exchange
// orders every channel on its own, exactly as "if (b < a) swap" would channel by channel.
struct Bytes4 {
  __m128i v;
};

struct Floats4 {
  __m128 v;
};

inline void Sort2(Bytes4 &a, Bytes4 &b)
{
  const __m128i low = _mm_min_epu8(a.v, b.v);
  b.v = _mm_max_epu8(a.v, b.v);
  a.v = low;
}

inline void Sort2(Floats4 &a, Floats4 &b)
{
  const __m128 swap = _mm_cmplt_ps(b.v, a.v);
  const __m128 low = _mm_or_ps(_mm_and_ps(swap, b.v), _mm_andnot_ps(swap, a.v));
  b.v = _mm_or_ps(_mm_and_ps(swap, a.v), _mm_andnot_ps(swap, b.v));
  a.v = low;
}

// Median of nine by the 19-exchange network; v is reordered.
template <class T> inline T Median9(T *v)
{
  Sort2(v[1], v[2]);
  Sort2(v[4], v[5]);
  Sort2(v[7], v[8]);
  Sort2(v[0], v[1]);
  Sort2(v[3], v[4]);
  Sort2(v[6], v[7]);
  Sort2(v[1], v[2]);
  Sort2(v[4], v[5]);
  Sort2(v[7], v[8]);
  Sort2(v[0], v[3]);
  Sort2(v[5], v[8]);
  Sort2(v[4], v[7]);
  Sort2(v[3], v[6]);
  Sort2(v[1], v[4]);
  Sort2(v[2], v[5]);
  Sort2(v[4], v[7]);
  Sort2(v[4], v[2]);
  Sort2(v[6], v[4]);
  Sort2(v[4], v[2]);
  return v[4];
}

template <class Pixel> inline Pixel MedianOfWindow(const Pixel (*w)[3])
{
  Pixel v[9];
  for (int i = 0; i < 9; ++i) v[i] = w[i / 3][i % 3];
  return Median9(v);
}

// The pixel types of the two medians: how to fetch and store one.
template <class Reader> struct Median8Traits {
  typedef Bytes4 Pixel;
  Reader read;
  Pixel Fetch(const uint8_t *row, int x) const
  {
    return Pixel{_mm_cvtsi32_si128(int(read(row, x)))};
  }
  static void Store(uint8_t *d, int x, const Pixel &p)
  {
    MediaStore32(d + x * 4, uint32_t(_mm_cvtsi128_si32(p.v)));
  }
};

template <class Reader> struct MedianFloatTraits {
  typedef Floats4 Pixel;
  Reader read;
  Pixel Fetch(const uint8_t *row, int x) const
  {
    float scratch[4];
    return Pixel{_mm_loadu_ps(read(scratch, row, x))};
  }
  static void Store(uint8_t *d, int x, const Pixel &p)
  {
    _mm_storeu_ps(reinterpret_cast<float *>(d + x * 16), p.v);
  }
};

template <class Traits> void MedianRows(const Traits &t, uint8_t *dst, ptrdiff_t dstPitch,
                                        const uint8_t *src, ptrdiff_t srcPitch, int width,
                                        int height)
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
      Traits::Store(d, x, MedianOfWindow(w));
      for (int r = 0; r < 3; ++r) {
        w[0][r] = w[1][r];
        w[1][r] = w[2][r];
      }
    }
    Traits::Store(d, width - 1, w[1][1]);
  }
}

}  // namespace

namespace {

// The 8-bit median over three packed rows read once each: four pixels at a time (sixteen byte
// channels in one register), the last few one at a time. Returns false without its rows.
template <class Reader>
bool MedianByRows(const Reader &read, uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src,
                  ptrdiff_t srcPitch, int width, int height)
{
  uint32_t *block = static_cast<uint32_t *>(PlatAlloc(uint64_t(width) * 12));
  if (!block) return false;
  uint32_t *rows[3] = {block, block + width, block + 2 * width};
  auto readRow = [&](uint32_t *to, int y) {
    const uint8_t *s = src + y * srcPitch;
    for (int x = 0; x < width; ++x) to[x] = read(s, x);
  };
  auto copyRow = [&](const uint32_t *from, int y) {
    std::memcpy(dst + y * dstPitch, from, size_t(width) * 4);
  };
  readRow(rows[0], 0);
  readRow(rows[1], 1);
  copyRow(rows[0], 0);
  for (int y = 1; y < height - 1; ++y) {
    readRow(rows[2], y + 1);
    uint8_t *d = dst + y * dstPitch;
    MediaStore32(d, rows[1][0]);
    int x = 1;
    for (; x + 4 < width; x += 4) {
      Bytes4 v[9];
      for (int r = 0; r < 3; ++r)
        for (int dx = -1; dx <= 1; ++dx)
          v[r * 3 + dx + 1].v =
              _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + x + dx));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x * 4), Median9(v).v);
    }
    for (; x < width - 1; ++x) {
      Bytes4 v[9];
      for (int r = 0; r < 3; ++r)
        for (int dx = -1; dx <= 1; ++dx)
          v[r * 3 + dx + 1].v = _mm_cvtsi32_si128(int(rows[r][x + dx]));
      MediaStore32(d + x * 4, uint32_t(_mm_cvtsi128_si32(Median9(v).v)));
    }
    MediaStore32(d + (width - 1) * 4, rows[1][width - 1]);
    uint32_t *done = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = done;
  }
  copyRow(rows[1], height - 1);
  PlatFree(block);
  return true;
}

}  // namespace

void MediaMedian8(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                  int width, int height, MediaFetch8Fn fetch, const void *context)
{
  MediaWithReader8(fetch, context, [&](auto read) {
    // Pictures too small for an inside, or no memory for the rows: the sliding window.
    if (width < 3 || height < 3 ||
        !MedianByRows(read, dst, dstPitch, src, srcPitch, width, height))
      MedianRows(Median8Traits<decltype(read)>{read}, dst, dstPitch, src, srcPitch, width,
                 height);
  });
}

void MediaMedianFloat(uint8_t *dst, ptrdiff_t dstPitch, const uint8_t *src, ptrdiff_t srcPitch,
                      int width, int height, MediaFetchFloatFn fetch, const void *context)
{
  MediaWithReaderFloat(fetch, context, [&](auto read) {
    MedianRows(MedianFloatTraits<decltype(read)>{read}, dst, dstPitch, src, srcPitch, width,
               height);
  });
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

inline uint32_t Average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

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
    MediaWithReader8(fetch, context, [&](auto read) {
      for (int x = 0; x < width; ++x) {
        uint32_t px = read(s, x);
        if (blend) px = BlendQuarter(px, read(o, x));
        MediaStore32(d + x * 4, px);
      }
    });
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
