// A raw AVI writer for the Media Foundation tests and bench: uncompressed 32-bit frames stored as
// a bottom-up DIB (rows bottom row first, the fourth byte padding), optional 16-bit PCM sound
// interleaved per frame, and an index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avikit {

struct AviContent {
  uint32_t width, height, frames;
  uint32_t rateNum, rateDen;
  // Pixel of frame f at (x, y), y counted from the top: blue, green, red and the padding byte.
  uint32_t (*pixel)(uint32_t f, uint32_t x, uint32_t y);
  uint32_t soundRate, channels;     // 0 channels: no sound
  std::vector<int16_t> samples;     // interleaved
};

// The sample frames that belong to video frame f (a share of the whole sound per frame).
uint64_t SoundFramesBefore(const AviContent &content, uint32_t f);

bool WriteAvi(const std::string &path, const AviContent &content);

}  // namespace avikit
