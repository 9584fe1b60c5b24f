// Drosset files as the mixer reads them: the header is checked, and every frame the tables name
// is split into chunks that stay inside it, or refused.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "tools/drostmix_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  DrostFileHeader header;
  DrostLayout layout;
  if (DrostParseHeader(data, size, size, &header, &layout) != DROST_HEADER_OK)
    return 0;
  uint64_t at = layout.firstFrameOffset;
  for (uint32_t i = 0; i < layout.tableFrames; ++i) {
    uint32_t entry;
    std::memcpy(&entry, data + layout.sizeTableOffset + 4 * uint64_t(i), 4);
    uint32_t type = data[layout.typeTableOffset + i];
    uint32_t stored = entry & ~DFS_FLAG_MASK;
    if (stored > size - at)
      return 0;
    DrostFramePlan plan;
    if (DrostMixPlanFrame(data + at, stored, type, &plan)) {
      uint64_t end = plan.paletteBytes;
      for (uint32_t t = 0; t < DROST_TRACKS; ++t)
        if (plan.soundBytes[t]) {
          FUZZ_CHECK(plan.soundOffset[t] == end && plan.soundBytes[t] % 4 == 0);
          end += plan.soundBytes[t];
        }
      FUZZ_CHECK(end == plan.videoOffset && plan.videoOffset <= stored);
    }
    at += stored;
  }
  return 0;
}
