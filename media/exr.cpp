// EXR input: channel choice, interleaving of the decoded planes into float frames, exact
// half-float conversion and the header probe, over tinyexr; the file layer is in exr_file.cpp.
#include "media/exr.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tinyexr.h>

#include "foundation/foundation.h"

namespace {

// Turns EXR data in memory into packed rows of four floats, blue first. MediaExrDecode checks the
// leading bytes itself, has tinyexr parse and decompress the rest, picks a plane for each position
// with ChooseChannels and ends in InterleaveRows. That one runs a four-pixel SSE2 kernel over each
// row or, for mixed or integer planes, converts sample by sample. MediaExrProbe needs the header
// alone and sets its outputs only on success. No state is kept between calls.
constexpr uint32_t kMaxSide = 16384;

void SetError(char *error, const char *text)
{
  // Longer text is cut to 255 characters and still terminated, so callers must pass a full
  // MEDIA_EXR_ERROR_CHARS buffer or null.
  if (error)
    std::snprintf(error, MEDIA_EXR_ERROR_CHARS, "%s", text);
}

// tinyexr's own messages are handed on, then freed.
void TakeError(char *error, const char *err)
{
  // With no message from tinyexr the caller's buffer keeps what it held; a message is freed even
  // when error is null.
  if (err) {
    SetError(error, err);
    FreeEXRErrorMessage(err);
  }
}

uint32_t FloatBits(float f)
{
  // Copied with memcpy because reading a float through an integer pointer breaks the aliasing
  // rules.
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float BitsFloat(uint32_t u)
{
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Four halves to four floats: the exponent and mantissa moved into place and scaled by 2^112
// (subnormals come out exact), infinities and NaNs given the all-ones exponent, payload kept.
inline __m128 HalfToFloat4(__m128i h)
{
  // Each lane must hold a zero-extended half. Example: 0x3C00 shifted by 13 reads as 2^-112, and
  // times 2^112 gives 1.0; the subnormal 0x0001 becomes 2^-136 and then 2^-24. Subnormal halves
  // are subnormal floats before the multiply, so the denormals-are-zero mode must be off or they
  // turn into 0.
  const __m128i expMant = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
  const __m128i sign = _mm_slli_epi32(_mm_xor_si128(h, expMant), 16);
  const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(expMant, 13)),
                                   _mm_castsi128_ps(_mm_set1_epi32((254 - 15) << 23)));
  // Above 0x7BFF, the largest finite half, the exponent is forced to 255 after the multiply. The
  // multiply saw an ordinary finite number, so a NaN's payload passes through it unchanged.
  const __m128i infNan = _mm_and_si128(_mm_cmpgt_epi32(expMant, _mm_set1_epi32(0x7BFF)),
                                       _mm_set1_epi32(255 << 23));
  return _mm_or_ps(scaled, _mm_castsi128_ps(_mm_or_si128(sign, infNan)));
}

inline __m128 LoadHalf4(const void *p)
{
  // Loads exactly 8 bytes, four halves, at any alignment, so a full group of four never reads past
  // the row's end.
  __m128i v = _mm_loadl_epi64(static_cast<const __m128i *>(p));
  return HalfToFloat4(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
}

inline void Store4(float *dst, __m128 b, __m128 g, __m128 r, __m128 a)
{
  // The macro transposes in place: afterwards b holds all four channels of the first pixel, g
  // those of the second, and so on.
  _MM_TRANSPOSE4_PS(b, g, r, a);
  _mm_storeu_ps(dst, b);
  _mm_storeu_ps(dst + 4, g);
  _mm_storeu_ps(dst + 8, r);
  _mm_storeu_ps(dst + 12, a);
}

template <bool Half, bool Alpha>
void InterleaveRow(float *dst, uint32_t width, const void *const planes[4])
{
  uint32_t x = 0;
  const size_t es = Half ? 2 : 4;
  // Byte address of sample i in plane k. It must not be used on a null plane: the offset would
  // make the pointer look present.
  auto at = [&](int k, uint32_t i) { return static_cast<const uint8_t *>(planes[k]) + i * es; };
  for (; x + 4 <= width; x += 4) {
    __m128 v[4];
    for (int k = 0; k < 3; ++k)
      v[k] = Half ? LoadHalf4(at(k, x)) : _mm_loadu_ps(reinterpret_cast<const float *>(at(k, x)));
    if (Alpha)
      v[3] = Half ? LoadHalf4(at(3, x)) : _mm_loadu_ps(reinterpret_cast<const float *>(at(3, x)));
    else
      v[3] = _mm_set1_ps(1.0f);
    Store4(dst + size_t(x) * 4, v[0], v[1], v[2], v[3]);
  }
  // The last one to three pixels go through the plain conversion, as a full load would run past
  // the planes. Width 10 gives two groups of four, then x = 8 and two pixels left. An absent alpha
  // is handed on as null, which yields 1.0 there too.
  if (x < width) {
    const void *rest[4] = {at(0, x), at(1, x), at(2, x), Alpha ? at(3, x) : nullptr};
    MediaExrInterleavePlain(dst + size_t(x) * 4, width - x, rest, Half);
  }
}

// One sample of a plane by its own stored type.
float Sample(const void *plane, int type, size_t i)
{
  const uint8_t *p = static_cast<const uint8_t *>(plane);
  if (type == TINYEXR_PIXELTYPE_HALF) {
    uint16_t h;
    std::memcpy(&h, p + i * 2, 2);
    return MediaHalfToFloat(h);
  }
  // Unsigned samples become floats of the same value, without scaling: 255 gives 255.0. Above 2^24
  // they round to the nearest float.
  uint32_t u;
  std::memcpy(&u, p + i * 4, 4);
  return type == TINYEXR_PIXELTYPE_FLOAT ? BitsFloat(u) : float(u);
}

// Rows of planes stride samples apart into packed destination rows; planes of different
// types (or 32-bit unsigned ones) go through the per-plane conversion.
void InterleaveRows(float *dst, uint32_t dstWidth, const void *const planes[4],
                    const int types[4], uint32_t width, uint32_t height, size_t stride)
{
  // Absent planes don't count here, but an unsigned plane always rules the kernels out, since
  // these know only half and float. Half colour with float alpha also takes the slow path.
  bool same = true;
  for (int k = 0; k < 4; ++k)
    if (planes[k] && (types[k] != types[0] || types[k] == TINYEXR_PIXELTYPE_UINT))
      same = false;
  for (uint32_t y = 0; y < height; ++y) {
    // dstWidth counts pixels and stride counts samples; either may exceed width, and the surplus
    // is left alone.
    float *row = dst + size_t(y) * dstWidth * 4;
    if (same) {
      const bool half = types[0] == TINYEXR_PIXELTYPE_HALF;
      const size_t es = half ? 2 : 4;
      const void *rows[4];
      for (int k = 0; k < 4; ++k)
        rows[k] = planes[k] ? static_cast<const uint8_t *>(planes[k]) + size_t(y) * stride * es
                            : nullptr;
      MediaExrRowFn fn = half ? (planes[3] ? MediaExrInterleaveHalf4 : MediaExrInterleaveHalf3)
                              : (planes[3] ? MediaExrInterleaveFloat4 : MediaExrInterleaveFloat3);
      fn(row, width, rows);
      continue;
    }
    // Planes 0 to 2 are read without a null test, so the caller must have all three; only alpha
    // may be absent.
    for (uint32_t x = 0; x < width; ++x) {
      size_t i = size_t(y) * stride + x;
      for (int k = 0; k < 3; ++k)
        row[x * 4 + k] = Sample(planes[k], types[k], i);
      row[x * 4 + 3] = planes[3] ? Sample(planes[3], types[3], i) : 1.0f;
    }
  }
}

// Fills the four positions from the order text, by name ("B;G;R;A") or by index ("1;2;3;0").
void ChooseChannels(const EXRHeader *header, const char *order, int chosen[4])
{
  for (int k = 0; k < 4; ++k)
    chosen[k] = -1;
  // The first character alone decides between indices and names.
  if (order[0] >= '0' && order[0] <= '9') {
    for (int k = 0; k < 4; ++k) {
      // Indices are single digits at even offsets, so "1;2;3;0" is read at 0, 2, 4 and 6. The
      // length test stops a shorter text before its end is passed.
      size_t at = size_t(k) * 2;
      if (std::strlen(order) <= at)
        break;
      char c = order[at];
      // A digit past the channel list leaves its position empty.
      if (c >= '0' && c <= '9' && c - '0' < header->num_channels)
        chosen[k] = c - '0';
    }
    return;
  }
  const char *p = order;
  for (int k = 0; k < 4 && p; ++k) {
    // Length and bytes must both match, so "B" does not pick a layered name such as "left.B". Of
    // equal names the first wins, and a name not found leaves -1.
    const char *end = std::strchr(p, ';');
    size_t len = end ? size_t(end - p) : std::strlen(p);
    for (int c = 0; c < header->num_channels; ++c)
      if (std::strlen(header->channels[c].name) == len &&
          std::memcmp(header->channels[c].name, p, len) == 0) {
        chosen[k] = c;
        break;
      }
    p = end ? end + 1 : nullptr;
  }
}

}  // namespace

float MediaHalfToFloat(uint16_t h)
{
  // Bit 15 moves to bit 31 and is merged in as a bit at the end, so that 0x8000 comes out as -0.0.
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FF;
  if (e == 0x1F)
    return BitsFloat(sign | 0x7F800000u | (m << 13));
  if (e == 0) {
    // Subnormal: m x 2^-24, exact in binary32.
    float v = float(m) * (1.0f / 16777216.0f);
    return BitsFloat(FloatBits(v) | sign);
  }
  // 112 is the difference of the exponent biases, 127 - 15: for 0x3C00, e = 15 becomes 127, which
  // is 1.0.
  return BitsFloat(sign | ((e + 112) << 23) | (m << 13));
}

// Also finishes the rows of the SIMD kernels, so any change here shows in their last pixels.
void MediaExrInterleavePlain(float *dst, uint32_t width, const void *const planes[4], int half)
{
  const int type = half ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT;
  for (uint32_t x = 0; x < width; ++x) {
    for (int k = 0; k < 3; ++k)
      dst[x * 4 + k] = Sample(planes[k], type, x);
    dst[x * 4 + 3] = planes[3] ? Sample(planes[3], type, x) : 1.0f;
  }
}

// These four wrappers give the template instances the MediaExrRowFn signature, so that
// InterleaveRows can choose one by pointer.
void MediaExrInterleaveFloat3(float *dst, uint32_t width, const void *const planes[4])
{
  InterleaveRow<false, false>(dst, width, planes);
}
void MediaExrInterleaveHalf3(float *dst, uint32_t width, const void *const planes[4])
{
  InterleaveRow<true, false>(dst, width, planes);
}
void MediaExrInterleaveFloat4(float *dst, uint32_t width, const void *const planes[4])
{
  InterleaveRow<false, true>(dst, width, planes);
}
void MediaExrInterleaveHalf4(float *dst, uint32_t width, const void *const planes[4])
{
  InterleaveRow<true, true>(dst, width, planes);
}

// The source planes must be packed, width samples a row, while destination rows may be wider. With
// hasAlpha 0 a given plane 3 is ignored and alpha is 1.0.
void MediaExrInterleave(float *dst, uint32_t dstWidth, const void *const planes[4],
                        uint32_t width, uint32_t height, int half, int hasAlpha)
{
  const void *p[4] = {planes[0], planes[1], planes[2], hasAlpha ? planes[3] : nullptr};
  int t = half ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT;
  const int types[4] = {t, t, t, t};
  InterleaveRows(dst, dstWidth, p, types, width, height, width);
}

// dst is written only by the final InterleaveRows, after every check has passed, so a refused file
// leaves it untouched. The returns for short data, wrong magic and wrong version set no error
// text; the caller should start with an empty string.
int MediaExrDecode(float *dst, uint32_t width, uint32_t height, const uint8_t *bytes,
                   size_t count, const char *order, char *error)
{
  if (!dst || !bytes) {
    SetError(error, "Invalid argument.\n");
    return -3;
  }
  if (count < 8)
    return -4;
  // The magic number is stored little-endian, as the bytes 76 2F 31 01.
  uint32_t magic = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  if (magic != 20000630)
    return -1;
  if (bytes[4] != 2)
    return -2;
  // Filled by hand from the flag bits in byte 5; tinyexr needs it to choose how the header is
  // parsed.
  EXRVersion version = {};
  version.version = 2;
  version.tiled = (bytes[5] & 0x2) != 0;
  version.long_name = (bytes[5] & 0x4) != 0;
  version.non_image = (bytes[5] & 0x8) != 0;
  version.multipart = (bytes[5] & 0x10) != 0;
  EXRHeader header;
  InitEXRHeader(&header);
  const char *err = nullptr;
  int rc = ParseEXRHeaderFromMemory(&header, &version, bytes, count, &err);
  if (rc != 0) {
    TakeError(error, err);
    FreeEXRHeader(&header);
    return rc;
  }
  if (header.header_len == 0) {
    SetError(error, "EXRHeader is not initialized.");
    FreeEXRHeader(&header);
    return -3;
  }
  EXRImage image;
  InitEXRImage(&image);
  // tinyexr frees a half-decoded image itself, but only the planes of the channels the image
  // counts, which it sets on success: counted beforehand, a damaged chunk leaks nothing.
  image.num_channels = header.num_channels;
  rc = LoadEXRImageFromMemory(&image, &header, bytes, count, &err);
  // Only the header is freed here; the later exits free the image as well.
  if (rc != 0) {
    TakeError(error, err);
    FreeEXRHeader(&header);
    return rc;
  }
  unsigned char **planes = nullptr;
  int64_t w = 0, h = 0;
  size_t stride = 0;
  // A tile's rows lie tile_size_x apart even where the picture is narrower: a 100-wide image in a
  // 128-wide tile has w = 100 and stride = 128. More than one tile leaves planes null and is
  // refused below.
  if (!header.tiled) {
    planes = image.images;
    w = image.width;
    h = image.height;
    stride = size_t(image.width);
  } else if (image.num_tiles == 1 && image.tiles) {
    planes = image.tiles[0].images;
    w = image.tiles[0].width;
    h = image.tiles[0].height;
    stride = size_t(header.tile_size_x);
  }
  // The tile must cover the whole data window.
  int64_t dw = int64_t(header.data_window.max_x) - header.data_window.min_x + 1;
  int64_t dh = int64_t(header.data_window.max_y) - header.data_window.min_y + 1;
  if (!planes || w != dw || h != dh) {
    SetError(error, "Image is an unsupported tile format\n");
    FreeEXRImage(&image);
    FreeEXRHeader(&header);
    return -4;
  }
  int chosen[4];
  ChooseChannels(&header, order, chosen);
  if (chosen[0] < 0 || chosen[1] < 0 || chosen[2] < 0) {
    SetError(error, "Three initial channels not found\n");
    FreeEXRImage(&image);
    FreeEXRHeader(&header);
    return -4;
  }
  // A file changed since the caller sized the destination is refused, never written past it.
  if (w != int64_t(width) || h != int64_t(height)) {
    SetError(error, "Image size differs from the destination\n");
    FreeEXRImage(&image);
    FreeEXRHeader(&header);
    return -4;
  }
  const void *sel[4];
  int types[4];
  for (int k = 0; k < 4; ++k) {
    sel[k] = chosen[k] >= 0 ? planes[chosen[k]] : nullptr;
    // The planes hold the stored types because requested_pixel_types is left as parsed; asking
    // tinyexr for another type would make this wrong. FLOAT for an absent alpha is a filler that
    // InterleaveRows does not consult.
    types[k] = chosen[k] >= 0 ? header.pixel_types[chosen[k]] : TINYEXR_PIXELTYPE_FLOAT;
  }
  InterleaveRows(dst, width, sel, types, width, height, stride);
  // sel points into the image's planes, so this must follow the interleaving.
  FreeEXRImage(&image);
  FreeEXRHeader(&header);
  return 0;
}

int MediaExrProbe(const char *path, uint32_t *width, uint32_t *height, int *hasAlpha)
{
  EXRVersion version;
  if (ParseEXRVersionFromFile(&version, path) != 0)
    return 0;
  EXRHeader header;
  InitEXRHeader(&header);
  const char *err = nullptr;
  int rc = ParseEXRHeaderFromFile(&header, &version, path, &err);
  // A message may be set whatever the result, so it is freed before rc is looked at.
  if (err)
    FreeEXRErrorMessage(err);
  int ok = 0;
  if (rc == 0) {
    // As stored, the window may be inverted or span the whole int range.
    int64_t w = int64_t(header.data_window.max_x) - header.data_window.min_x + 1;
    int64_t h = int64_t(header.data_window.max_y) - header.data_window.min_y + 1;
    // The window's ends are inclusive: 0 to 1919 is 1920 wide, while an inverted 10 to 0 gives -9
    // and is refused.
    if (w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide) {
      ok = 1;
      *width = uint32_t(w);
      *height = uint32_t(h);
      *hasAlpha = 0;
      for (int c = 0; c < header.num_channels; ++c)
        if (std::strcmp(header.channels[c].name, "A") == 0)
          *hasAlpha = 1;
    }
  }
  FreeEXRHeader(&header);
  return ok;
}
