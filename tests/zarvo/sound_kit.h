// Files with sound for the playback tests, written by the real encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvo/handle.h"

namespace soundkit {

struct TrackPlan {
  uint32_t id, rate, channels;
};

// A generation-2 file of `frames` frames at 25 per second with a sweep on every track.
std::string WriteFile(const std::string &dir, const std::string &name,
                      const std::vector<TrackPlan> &tracks, uint32_t frames);
// Track `index` of the file decoded frame by frame on its own; each frame's sound is cut to a
// multiple of unit bytes.
std::vector<uint8_t> DecodeTrack(const std::string &path, uint32_t index, uint32_t unit = 1);

}  // namespace soundkit
