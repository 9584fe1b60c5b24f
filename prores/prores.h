// ProRes frame decoder: create a decoder, decode frames into a caller's buffer, destroy it.
// Plain functions with an opaque handle; nothing thrown ever leaves them.
#pragma once

#include <cstdint>

// A FourCC as a big-endian character code ("b64a" is 0x62363461).
constexpr uint32_t ProResFourcc(const char (&text)[5])
{
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

// Output pixel formats the decoder knows (the code `32` is the plain value 32).
enum : uint32_t {
  PRF_32 = 32,
  PRF_BGRA = ProResFourcc("BGRA"),
  PRF_R10K = ProResFourcc("R10k"),
  PRF_L302 = ProResFourcc("l302"),
  PRF_N302 = ProResFourcc("n302"),
  PRF_R210 = ProResFourcc("r210"),
  PRF_R408 = ProResFourcc("r408"),
  PRF_V216 = ProResFourcc("v216"),
  PRF_V408 = ProResFourcc("v408"),
  PRF_W216 = ProResFourcc("w216"),
  PRF_Y408 = ProResFourcc("y408"),
  PRF_2VUY = ProResFourcc("2vuy"),
  PRF_YUVS = ProResFourcc("yuvs"),
  PRF_B64A = ProResFourcc("b64a"),
  PRF_B64V = ProResFourcc("b64v"),
  PRF_Y416 = ProResFourcc("y416"),
  PRF_V210 = ProResFourcc("v210"),
  PRF_R4FL = ProResFourcc("r4fl"),
};

// The caller's output buffer of one frame; only read by the decoder.
struct ProResPixelBuffer {
  void *base;            // first byte of the top output row
  int32_t rowBytes;      // bytes from one row to the next
  uint32_t pixelFormat;  // FourCC of the output format
  int32_t width;         // usable pixels per row
  int32_t height;        // usable rows
};

enum ProResScale : int32_t {
  PRS_FULL = 0,         // and any value other than 1 and 2
  PRS_HALF_HEIGHT = 1,  // full width, half height
  PRS_HALF = 2,         // half width, half height
};

// Results of ProResDecodeFrame; a positive value is the frame's size in bytes.
enum ProResResult : int32_t {
  PRR_BAD_ARGUMENT = -50,     // null handle, data, descriptor or buffer base
  PRR_NO_KERNEL = -1,         // the pixel format is not written for this frame and scale
  PRR_BAD_FRAME = -2,         // size field, frame header or picture header invalid
  PRR_BAD_MODE = -3,          // the scale cannot be applied to this frame
  PRR_BUFFER_TOO_SMALL = -4,  // buffer width, height or row pitch too small
  PRR_OUT_OF_MEMORY = -5,     // memory for the frame could not be had; the decoder stays usable
};

typedef struct ProResHandleCell *ProResHandle;
// Called once by every worker thread of a decoder when it starts, before it takes any work.
typedef void (*ProResThreadStartHook)(void);

// threads <= 0 means the active processor count; at most 64 workers. Null when memory or
// threads cannot be had.
ProResHandle ProResDecoderCreate(int32_t threads, ProResThreadStartHook startHook);
// Decodes one frame of `size` bytes into *buffer. Decodes on one handle must not overlap.
int32_t ProResDecodeFrame(ProResHandle handle, const void *data, int32_t size,
                          const ProResPixelBuffer *buffer, int32_t scale, int32_t noAlpha);
void ProResDecoderDestroy(ProResHandle handle);
// Smallest row pitch (a multiple of 16) a buffer of this format needs for this width and scale.
int32_t ProResBufferRowBytes(int32_t width, uint32_t pixelFormat, int32_t scale);
