// OpenEXR stills: the header probe and the decode into float frames under both channel orders.
// Nothing may fault, a refused file leaves the frame untouched, and decoding twice agrees.
#include <cstring>

#include "fuzz/fuzz_kit.h"
#include "media/exr.h"

static std::vector<uint8_t> Decode(const uint8_t *data, size_t size, uint32_t w, uint32_t h,
                                   const char *order)
{
  std::vector<float> frame(size_t(w) * h * 4 + 4, -7.0f);
  char error[MEDIA_EXR_ERROR_CHARS] = {};
  const int rc = MediaExrDecode(frame.data(), w, h, data, size, order, error);
  FUZZ_CHECK(rc <= 0);
  FUZZ_CHECK(std::memchr(error, 0, sizeof error));
  for (size_t i = frame.size() - 4; i < frame.size(); i++)
    FUZZ_CHECK(frame[i] == -7.0f);
  if (rc != 0)
    for (float v : frame)
      FUZZ_CHECK(v == -7.0f);
  std::vector<uint8_t> out(1, uint8_t(-rc));
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(frame.data());
  out.insert(out.end(), bytes, bytes + frame.size() * sizeof(float));
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string path = FuzzScratchFile(data, size);
  uint32_t w = 0, h = 0;
  int alpha = 0;
  if (!MediaExrProbe(path.c_str(), &w, &h, &alpha)) {
    // Offered to the decoder all the same, at a small size.
    w = h = 4;
  }
  FUZZ_CHECK(w >= 1 && h >= 1 && w <= 16384 && h <= 16384);
  // Large pictures only cost time (a decode takes seconds under the sanitizers).
  if (uint64_t(w) * h > (1u << 18))
    return 0;
  const std::vector<uint8_t> first = Decode(data, size, w, h, "B;G;R;A");
  FUZZ_CHECK(Decode(data, size, w, h, "B;G;R;A") == first);
  Decode(data, size, w, h, "1;2;3;0");
  return 0;
}
