// Test-side reader of whole Drosset files: the layout checked piece by piece, palettes applied by
// the chunk rules, Huffman-delta sound decoded through the playback library's tree reader, and
// every frame's picture through its frame decoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "companion32/drosset/drost.h"
#include "companion32/drosset/drost_lookup.h"

namespace drostfile {

struct Frame {
  uint32_t sizeEntry = 0;
  uint8_t type = 0;
  std::vector<uint8_t> paletteChunk;
  std::array<std::vector<uint8_t>, 7> sound;  // whole chunks
  std::vector<uint8_t> picture;               // stored rows x width indices
  std::vector<uint8_t> palette;               // 768 bytes of 8-bit components after the chunk
  uint32_t skipBlocks = 0;
  std::vector<uint8_t> raw;                   // the frame's bytes                    // runs of kind 2 counted
};

struct File {
  bool ok = false;
  std::string problem;
  DrostFileHeader header{};
  uint32_t firstFrameOffset = 0;
  std::vector<Frame> frames;
};

std::vector<uint8_t> ReadAll(const std::string &path);
File Decode(const std::vector<uint8_t> &bytes);

// The PCM of one Huffman-delta or raw chunk (whole chunk as stored) for a track word.
bool DecodeSoundChunk(const std::vector<uint8_t> &chunk, uint32_t trackWord,
                      std::vector<uint8_t> *pcm);

// Counts runs of each kind in one frame's video data (walks the stream with the file's trees).
uint32_t CountSkipRuns(const std::vector<uint8_t> &video);

}  // namespace drostfile
