// The mixer's check of one frame of a Drosset file (see drostmix_plan.h).
#include "tools/drostmix_plan.h"

#include <cstring>

// Walks one frame's chunks in stored order, the optional palette and then the flagged sound
// tracks, recording where each lies; whatever remains from videoOffset on is left as video.
bool DrostMixPlanFrame(const uint8_t *frame, uint32_t size, uint32_t type, DrostFramePlan *plan)
{
  std::memset(plan, 0, sizeof *plan);
  uint32_t pos = 0;
  if (type & DFT_PALETTE) {
    if (size < 1)
      return false;
    uint32_t len = frame[0] * 4u;
    if (len == 0 || len > size)
      return false;
    plan->paletteBytes = len;
    pos = len;
  }
  for (uint32_t t = 0; t < DROST_TRACKS; ++t) {
    if (!(type & DrostFrameTypeSound(t)))
      continue;
    if (size - pos < 4)
      return false;
    uint32_t len = uint32_t(frame[pos] | frame[pos + 1] << 8 | frame[pos + 2] << 16 |
                            uint32_t(frame[pos + 3]) << 24);
    // The length counts its own four-byte prefix. pos never exceeds size, so size - pos cannot
    // wrap, as pos + len could.
    if (len < 4 || len % 4 || len > size - pos)
      return false;
    plan->soundOffset[t] = pos;
    plan->soundBytes[t] = len;
    pos += len;
  }
  plan->videoOffset = pos;
  return true;
}
