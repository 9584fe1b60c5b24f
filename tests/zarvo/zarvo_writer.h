// Test-side Zarvo container writer: builds a file image (header, extension, track tables, frame
// index and frames) from a description, so that the decoding library can be tested before the
// encoder exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ztest {

struct Track {
  uint32_t maxDecoded = 0;
  uint32_t rateFlags = 0;
  uint32_t id = 0;
};

struct Frame {
  std::vector<std::vector<uint8_t>> packets;  // one per track; empty = P of 0
  std::vector<uint8_t> video;                 // padded to 4 by the writer
  bool key = false;
};

struct Description {
  std::string magic = "QZ2j";
  int32_t width = 64, height = 48;
  uint32_t rateNumerator = 30, rateDivisor = 1;
  uint32_t videoFlags = 0;
  std::vector<int16_t> matrix;           // 6 (HDR) or 12 (colour) values when the flags ask
  std::string text;                      // extension text; its word count goes into the flags
  uint32_t encoderVersion = 0x87E70800u;
  std::vector<Track> tracks;
  std::vector<Frame> frames;
  uint32_t extraIndexEntries = 0;        // frame count beyond the frames (a partial file)
  int64_t framesWrittenOverride = -1;
  int64_t largestFrameOverride = -1;
  uint32_t trackCountBits = 0;           // ORed into the track count word (bit 30)
};

struct Layout {
  uint32_t extensionBytes = 0;
  uint32_t indexStart = 0;       // position of the stored index
  uint32_t firstFrame = 0;       // position of frame 1
  std::vector<uint32_t> frameStart, frameEnd;  // per frame, positions
  uint32_t largestFrame = 0;
};

std::vector<uint8_t> Build(const Description &d, Layout *layout = nullptr);

// Frames of pseudo-random video bytes with the given sizes; key frames every keyEvery frames
// (frame 1 always), and per track a packet of packetBytes (first word = its decoded count).
std::vector<Frame> MakeFrames(const std::vector<uint32_t> &videoSizes, uint32_t keyEvery,
                              uint32_t seed, uint32_t trackCount = 0, uint32_t packetBytes = 0);

// A generation-2 picture of the given size with `frames` small frames of random video bytes (an
// HDR file gets a matrix in its extension).
Description Picture(int32_t width, int32_t height, uint32_t videoFlags, uint32_t frames = 1);

// The format's own example: one 224 x 252 "ZRVi" frame of 400 bytes at 10 frames per second.
Description OneFrameGen1();

// Writes bytes to dir\name (dir from velktest::ScratchDir(), taken once per test) and
// returns the path.
std::string WriteFile(const std::string &dir, const std::string &name,
                      const std::vector<uint8_t> &bytes);

void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v);
uint32_t GetU32(const std::vector<uint8_t> &b, size_t at);

}  // namespace ztest
