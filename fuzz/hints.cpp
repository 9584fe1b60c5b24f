// Hint files of the Zarvo compressor: the input's first bytes choose the frame range and the
// settings, the rest is the file. Every frame's budget is read back, and loading twice gives the
// same tables.
#include <cstring>

#include "fuzz/fuzz_kit.h"
#include "tools/zarvoc.h"

// A gamma is compared by its bits: any float the hints hold, infinities and NaN too, is a value
// the comparison must accept, while converting it to an integer could overflow.
static int64_t GammaBits(float g)
{
  uint32_t bits;
  std::memcpy(&bits, &g, sizeof bits);
  return int64_t(bits);
}

static std::vector<int64_t> Load(const std::string &path, uint32_t first, uint32_t count,
                                 int32_t d, int32_t peak)
{
  ZarvocHints h;
  std::vector<int64_t> out;
  const int r = ZarvocLoadHintFile(&h, path.c_str(), first, count, first + count + 10, 1u << 24,
                                   d, peak, 0, 0, 0, 0, 0, 1.0f, 0, 30, 1, 320, 240, 1);
  out.push_back(r);
  if (r < 0)
    return out;
  for (uint32_t pos = 0; pos < count; pos++) {
    uint32_t target = 0, peakBytes = 0;
    int32_t key = 0;
    ZarvocFrameBudget(&h, pos, &target, &peakBytes, &key);
    out.insert(out.end(), {int64_t(target), int64_t(peakBytes), int64_t(key), h.contrast[pos],
                           h.smoothness[pos], h.blackClamp[pos], h.brightness[pos],
                           GammaBits(h.gamma[pos]), h.denoise[pos]});
  }
  ZarvocFreeHints(&h);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzInput in{data, size};
  const uint32_t first = in.Byte(), count = in.Byte();
  const int32_t d = int32_t(in.Byte()), peak = int32_t(in.Byte()) * 10;
  const std::string path = FuzzScratchFile(in.data, in.size);
  FUZZ_CHECK(Load(path, first, count, d, peak) == Load(path, first, count, d, peak));
  return 0;
}
