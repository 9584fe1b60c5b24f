// Small helpers shared by the pixel, filter, scaler and alpha-fill sources of the media library.
#pragma once

#include <cstring>

#include "media/pixels.h"

// Unaligned little-endian 32-bit pixels.
inline uint32_t MediaLoad32(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void MediaStore32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Float results below this are stored as 0 (a not-a-number counts as below).
constexpr float kMediaTinyFloat = 0.00001f;

inline float MediaFlushTiny(float v) { return v >= kMediaTinyFloat ? v : 0.0f; }

// 1 makes the alpha fill visit every pixel of a tile on each pass (the plain version that tests
// hold the fast one to); 0, the default, visits only pixels with a usable neighbour.
extern int g_mediaAlphaFillPlainPasses;

// Runs worker(job, index) on every thread of the hook, or once on the calling thread.
inline void MediaRunParallel(MediaParallelForFn hook, MediaWorkerFn worker, void *job)
{
  if (hook)
    hook(worker, job);
  else
    worker(job, 0);
}

// ---------------------------------------------------------------------------------------------
// Pixel layouts and the bodies of the pixel readers, inline so that the scaler can build its
// passes around a known reader.

// (c x a + 127) / 255 is c x a / 255 rounded: the quotient never ends in exactly one half.
inline uint32_t MediaPremulChannel(uint32_t c, uint32_t a) { return (c * a + 127) / 255; }

inline uint32_t MediaPremulPixel(uint32_t px)
{
  uint32_t a = px >> 24;
  return (px & 0xFF000000u) | MediaPremulChannel((px >> 16) & 0xFF, a) << 16 |
         MediaPremulChannel((px >> 8) & 0xFF, a) << 8 | MediaPremulChannel(px & 0xFF, a);
}

inline uint32_t MediaExpand555(const uint8_t *p)
{
  uint32_t v = p[0] | uint32_t(p[1]) << 8;
  return ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
}

inline uint32_t MediaBgr(const uint8_t *p)
{
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline uint32_t MediaRgba64High(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[4]) << 8 | p[6];
}

inline uint32_t MediaPaletteColour(const void *context, uint8_t index)
{
  const uint8_t *rgb = static_cast<const uint8_t *>(context) + index * 3;
  return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// value / 65535 equals value x 65537 / 2^32 for every 16-bit value; one rounding to float.
inline float MediaUnit16(const uint8_t *p)
{
  uint32_t v = uint32_t(p[0]) << 8 | p[1];
  return float(double(v * 65537u) * (1.0 / 4294967296.0));
}

// Four big-endian 16-bit values A, R, G, B into floats B, G, R, A.
inline void MediaRgba64ToFloat(float *out, const uint8_t *p)
{
  out[0] = MediaUnit16(p + 6);
  out[1] = MediaUnit16(p + 4);
  out[2] = MediaUnit16(p + 2);
  out[3] = MediaUnit16(p);
}

inline void MediaPremulFloat(float *bgra)
{
  for (int c = 0; c < 3; ++c) bgra[c] = MediaFlushTiny(bgra[c] * bgra[3]);
}

inline uint32_t MediaFetch555Inline(const void *, const uint8_t *row, int x)
{
  return MediaExpand555(row + x * 2);
}

inline uint32_t MediaFetchBgrInline(const void *, const uint8_t *row, int x)
{
  return MediaBgr(row + x * 3);
}

inline uint32_t MediaFetchBgraInline(const void *, const uint8_t *row, int x)
{
  return MediaLoad32(row + x * 4);
}

inline uint32_t MediaFetchBgraPremulInline(const void *, const uint8_t *row, int x)
{
  return MediaPremulPixel(MediaLoad32(row + x * 4));
}

inline uint32_t MediaFetchRgba64HighInline(const void *, const uint8_t *row, int x)
{
  return MediaRgba64High(row + x * 8);
}

inline uint32_t MediaFetchRgba64HighPremulInline(const void *, const uint8_t *row, int x)
{
  return MediaPremulPixel(MediaRgba64High(row + x * 8));
}

inline uint32_t MediaFetchPaletteInline(const void *context, const uint8_t *row, int x)
{
  return MediaPaletteColour(context, row[x]);
}

inline const float *MediaFetchRgba64FloatInline(const void *, float *scratch, const uint8_t *row,
                                                int x)
{
  MediaRgba64ToFloat(scratch, row + x * 8);
  return scratch;
}

inline const float *MediaFetchRgba64FloatPremulInline(const void *, float *scratch,
                                                      const uint8_t *row, int x)
{
  MediaRgba64ToFloat(scratch, row + x * 8);
  MediaPremulFloat(scratch);
  return scratch;
}

inline const float *MediaFetchFloatInline(const void *, float *, const uint8_t *row, int x)
{
  return reinterpret_cast<const float *>(row + x * 16);
}

inline const float *MediaFetchFloatPremulInline(const void *, float *scratch, const uint8_t *row,
                                                int x)
{
  std::memcpy(scratch, row + x * 16, 16);
  MediaPremulFloat(scratch);
  return scratch;
}

// ---------------------------------------------------------------------------------------------
// Routines built around a reader: each reader of the library is inlined into its own copy of
// the routine; any other reader is called through its pointer.

template <MediaFetch8Fn F> struct MediaReader8Inline {
  const void *context;
  uint32_t operator()(const uint8_t *row, int x) const { return F(context, row, x); }
};

struct MediaReader8Call {
  MediaFetch8Fn fetch;
  const void *context;
  uint32_t operator()(const uint8_t *row, int x) const { return fetch(context, row, x); }
};

template <MediaFetchFloatFn F> struct MediaReaderFloatInline {
  const void *context;
  const float *operator()(float *scratch, const uint8_t *row, int x) const
  {
    return F(context, scratch, row, x);
  }
};

struct MediaReaderFloatCall {
  MediaFetchFloatFn fetch;
  const void *context;
  const float *operator()(float *scratch, const uint8_t *row, int x) const
  {
    return fetch(context, scratch, row, x);
  }
};

// Calls body(reader) with the reader object that stands for fetch.
template <class Body> void MediaWithReader8(MediaFetch8Fn fetch, const void *context, Body body)
{
  if (fetch == MediaFetchBgra)
    body(MediaReader8Inline<MediaFetchBgraInline>{context});
  else if (fetch == MediaFetchBgraPremul)
    body(MediaReader8Inline<MediaFetchBgraPremulInline>{context});
  else if (fetch == MediaFetchBgr)
    body(MediaReader8Inline<MediaFetchBgrInline>{context});
  else if (fetch == MediaFetch555)
    body(MediaReader8Inline<MediaFetch555Inline>{context});
  else if (fetch == MediaFetchPalette)
    body(MediaReader8Inline<MediaFetchPaletteInline>{context});
  else if (fetch == MediaFetchRgba64High)
    body(MediaReader8Inline<MediaFetchRgba64HighInline>{context});
  else if (fetch == MediaFetchRgba64HighPremul)
    body(MediaReader8Inline<MediaFetchRgba64HighPremulInline>{context});
  else
    body(MediaReader8Call{fetch, context});
}

template <class Body>
void MediaWithReaderFloat(MediaFetchFloatFn fetch, const void *context, Body body)
{
  if (fetch == MediaFetchFloat)
    body(MediaReaderFloatInline<MediaFetchFloatInline>{context});
  else if (fetch == MediaFetchFloatPremul)
    body(MediaReaderFloatInline<MediaFetchFloatPremulInline>{context});
  else if (fetch == MediaFetchRgba64Float)
    body(MediaReaderFloatInline<MediaFetchRgba64FloatInline>{context});
  else if (fetch == MediaFetchRgba64FloatPremul)
    body(MediaReaderFloatInline<MediaFetchRgba64FloatPremulInline>{context});
  else
    body(MediaReaderFloatCall{fetch, context});
}
