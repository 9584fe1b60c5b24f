// ProRes frames: the input's first bytes choose the caller's buffer (size, pixel format, scale,
// alpha); the rest is one frame. The decoder writes only inside the buffer, answers with a known
// result, and decoding twice gives the same pixels.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_kit.h"
#include "prores/prores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const uint32_t kFormats[] = {PRF_32,   PRF_BGRA, PRF_R10K, PRF_L302, PRF_N302, PRF_R210,
                                      PRF_R408, PRF_V216, PRF_V408, PRF_W216, PRF_Y408, PRF_2VUY,
                                      PRF_YUVS, PRF_B64A, PRF_B64V, PRF_Y416, PRF_V210, PRF_R4FL};
  static const ProResHandle decoder = ProResDecoderCreate(2, nullptr);
  FUZZ_CHECK(decoder);
  FuzzInput in{data, size};
  const int32_t width = 1 + in.Byte() % 192, height = 1 + in.Byte() % 128;
  const uint8_t kind = in.Byte();
  const uint32_t format = kFormats[in.Byte() % 18];
  const int32_t scale = kind % 3, noAlpha = kind >> 2 & 1;
  const int32_t rowBytes = ProResBufferRowBytes(width, format, scale);
  if (rowBytes <= 0 || rowBytes > (1 << 16))
    return 0;
  const size_t bytes = size_t(rowBytes) * size_t(height);
  // Exact-size copies, so that the sanitizer sees a read or write past either.
  std::unique_ptr<uint8_t[]> frame(new uint8_t[in.size ? in.size : 1]);
  std::memcpy(frame.get(), in.data, in.size);
  std::unique_ptr<uint8_t[]> first(new uint8_t[bytes]), second(new uint8_t[bytes]);
  int32_t results[2];
  for (int pass = 0; pass < 2; pass++) {
    uint8_t *pixels = pass ? second.get() : first.get();
    std::memset(pixels, 0x5A, bytes);
    const ProResPixelBuffer buffer = {pixels, rowBytes, format, width, height};
    results[pass] = ProResDecodeFrame(decoder, frame.get(), int32_t(in.size), &buffer, scale, noAlpha);
    FUZZ_CHECK(results[pass] > 0 || results[pass] == PRR_NO_KERNEL ||
               results[pass] == PRR_BAD_FRAME || results[pass] == PRR_BAD_MODE ||
               results[pass] == PRR_BUFFER_TOO_SMALL || results[pass] == PRR_BAD_ARGUMENT);
  }
  FUZZ_CHECK(results[0] == results[1]);
  FUZZ_CHECK(std::memcmp(first.get(), second.get(), bytes) == 0);
  return 0;
}
