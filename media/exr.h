// OpenEXR stills to and from float frames (blue, green, red, alpha floats, rows packed).
#pragma once

#include <cstddef>
#include <cstdint>

enum { MEDIA_EXR_ERROR_CHARS = 256 };

// Result codes: 0 success, -1 not an OpenEXR file, -2 unsupported version, -3 invalid argument,
// -4 invalid or unsupported data, -5 empty or short file, -6 file cannot be opened; tinyexr's
// other (negative) codes are handed on as they come.
// The file's image must be exactly width x height; error (MEDIA_EXR_ERROR_CHARS) may be null.
int MediaExrLoad(float *dst, uint32_t width, uint32_t height, const char *path, char *error);
int MediaExrDecode(float *dst, uint32_t width, uint32_t height, const uint8_t *bytes,
                   size_t count, const char *order, char *error);
void MediaExrInterleave(float *dst, uint32_t dstWidth, const void *const planes[4],
                        uint32_t width, uint32_t height, int half, int hasAlpha);
int MediaExrSave(const float *frame, uint32_t width, uint32_t height, int keepAlpha,
                 const char *path);

// Exact binary16 to binary32.
float MediaHalfToFloat(uint16_t h);

// One row, four pixels at a time; plane 3 null gives alpha 1.0.
typedef void (*MediaExrRowFn)(float *dst, uint32_t width, const void *const planes[4]);
void MediaExrInterleaveFloat3(float *dst, uint32_t width, const void *const planes[4]);
void MediaExrInterleaveHalf3(float *dst, uint32_t width, const void *const planes[4]);
void MediaExrInterleaveFloat4(float *dst, uint32_t width, const void *const planes[4]);
void MediaExrInterleaveHalf4(float *dst, uint32_t width, const void *const planes[4]);
// The plain conversion the kernels are held to.
void MediaExrInterleavePlain(float *dst, uint32_t width, const void *const planes[4], int half);

// Width and height of an EXR file's data window and whether it has a channel "A"; 0 when the
// header cannot be read or the size is outside 1..16384.
int MediaExrProbe(const char *path, uint32_t *width, uint32_t *height, int *hasAlpha);

// The media input's EXR kind: detector, frame read (under the crash guard) and close, which
// hands the frame buffer to a one-slot cache for the next input of the same size.
struct MediaInput;
int MediaDetectExr(MediaInput *input, const char *path);
int MediaReadExrFrame(MediaInput *input);
void MediaCloseExr(MediaInput *input);
