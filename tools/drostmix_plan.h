// The mixer's check of one frame of a Drosset file: its chunks found and held against the frame
// before anything of it is copied. Platform-free.
#pragma once

#include <cstdint>

#include "companion32/drosset/drost.h"

struct DrostFramePlan {
  uint32_t paletteBytes;
  uint32_t soundOffset[DROST_TRACKS];
  uint32_t soundBytes[DROST_TRACKS];
  uint32_t videoOffset;
};
// False when a chunk overruns the frame or its length is not a whole number of words.
bool DrostMixPlanFrame(const uint8_t *frame, uint32_t size, uint32_t type, DrostFramePlan *plan);
