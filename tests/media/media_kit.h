// Fixtures of the media input tests: raw paletted files, WAV files, Zarvo files and a recording
// progress callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"

namespace mediatest {

// A raw paletted file: one palette record, then one frame record per frame. pixel(f, x, y) gives
// the index of frame f; the palette maps index i to red i, green 255 - i, blue 7.
std::string WriteRaw(const std::string &path, uint32_t frames, uint32_t width, uint32_t height,
                     int32_t rateWord, uint8_t (*pixel)(uint32_t f, uint32_t x, uint32_t y));
// The same from raw bytes (for damaged headers).
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> RawHeader(uint32_t frames, uint32_t width, uint32_t height, int32_t rate);

// A 16-bit PCM WAV file of the given length.
void WriteWav(const std::string &path, uint32_t rate, uint32_t channels, uint32_t samples);

// A self-playing executable: a copy of the test runner as the stub, a string-table text naming
// the offset, and the video placed at that offset, zero-filled to a multiple of 512.
void PackIntoExe(const std::string &exePath, const std::string &videoPath, uint64_t offset);

// The palette colour of index i as the 32-bit output pixel (alpha 0).
inline uint32_t RawColour(uint32_t i) { return (i << 16) | ((255 - i) << 8) | 7; }

// Every message the callback received.
struct Message {
  std::string text;
  int code;
};
extern std::vector<Message> g_messages;
uint8_t Record(const char *text, int code);
bool Said(const std::string &text, int code);

// Opens with every option at its default except those the switch text sets.
MediaInput *OpenWith(const std::string &name, const char *switches, MediaProgressFn cb = Record);

inline uint32_t Pixel(const MediaInput *in, uint32_t x, uint32_t y)
{
  return reinterpret_cast<const uint32_t *>(in->outFrame + size_t(y) * in->outPitch)[x];
}

}  // namespace mediatest
