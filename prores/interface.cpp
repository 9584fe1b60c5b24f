// The decoder's plain-function interface: the handle cell, argument checks and the mapping of
// the scale; no exception crosses it.
#include <new>

#include "prores/decoder.h"

// Create, decode and destroy share this cell: a handle leaves create only with its decoder
// initialised, each decode borrows it, and destroy ends both. Failures come back as a null handle
// or a PRR_ code.
struct ProResHandleCell {
  ProResDecoder *decoder;
};

ProResHandle ProResDecoderCreate(int32_t threads, ProResThreadStartHook startHook)
{
  ProResHandleCell *cell = new (std::nothrow) ProResHandleCell{nullptr};
  if (!cell) return nullptr;
  ProResDecoder *d = new (std::nothrow) ProResDecoder();
  if (!d) {
    delete cell;
    return nullptr;
  }
  try {
    ProResDecoderInit(d, threads, startHook);
  } catch (...) {
    delete d;
    delete cell;
    return nullptr;
  }
  cell->decoder = d;
  return cell;
}

int32_t ProResDecodeFrame(ProResHandle handle, const void *data, int32_t size, const ProResPixelBuffer *buffer,
                          int32_t scale, int32_t noAlpha)
{
  if (!handle || !handle->decoder || !data || !buffer || !buffer->base) return PRR_BAD_ARGUMENT;
  // Checked before the cast to uint64_t, where a negative size would become a huge length.
  if (size <= 0) return PRR_BAD_FRAME;
  // Any scale other than the two half modes, unknown values included, decodes as mode 1.
  const int32_t mode = scale == PRS_HALF_HEIGHT ? 2 : scale == PRS_HALF ? 6 : 1;
  ProResBufferChain chain{static_cast<const uint8_t *>(data), uint64_t(int64_t(size)), nullptr};
  try {
    return ProResDecoderDecode(handle->decoder, &chain, buffer, mode, noAlpha & 0xFF, nullptr);
  } catch (...) {
    return PRR_OUT_OF_MEMORY;
  }
}

void ProResDecoderDestroy(ProResHandle handle)
{
  if (!handle) return;
  if (handle->decoder) {
    // Shutdown needs the decoder object still alive, so it precedes the delete.
    ProResDecoderShutdown(handle->decoder);
    delete handle->decoder;
  }
  delete handle;
}

int32_t ProResBufferRowBytes(int32_t width, uint32_t pixelFormat, int32_t scale)
{
  const int64_t w = width < 0 ? 0 : width;
  int64_t bytes;
  if (pixelFormat == PRF_V210) {
    // v210 ignores the scale: each started group of 48 pixels takes 128 bytes, so width 1280 gives
    // 27 groups and 3456 bytes.
    bytes = (w + 47) / 48 * 128;
  } else {
    const int64_t hdiv = scale == PRS_HALF ? 2 : 1;
    // The width is padded to whole macroblocks before halving: 1000 becomes 1008, then 504 at half
    // scale.
    bytes = ((((w + 15) & ~int64_t(15)) / hdiv * ProResKernelBytesPerPixel(pixelFormat)) + 15) & ~int64_t(15);
  }
  // Widths whose pitch does not fit the result get the largest multiple of 16 that does.
  return bytes > 0x7FFFFFF0 ? 0x7FFFFFF0 : int32_t(bytes);
}
