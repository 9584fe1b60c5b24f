// Test-side QuickTime movie writer: boxes assembled byte by byte (sizes, full boxes, sample
// descriptions, track boxes with their sample tables) for the movie reader's tests and seeds.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace movtest {

using Bytes = std::vector<uint8_t>;

void P16(Bytes &b, uint32_t v);
void P32(Bytes &b, uint32_t v);
void P64(Bytes &b, uint64_t v);
void Tag(Bytes &b, const char *t);
void Add(Bytes &b, const Bytes &more);
void Zeros(Bytes &b, size_t n);
Bytes Box(const char *type, const Bytes &payload);
Bytes Box64(const char *type, const Bytes &payload);
Bytes Cat(std::initializer_list<Bytes> parts);
// Version and flags 0, then the words.
Bytes Full(std::initializer_list<uint32_t> words);
Bytes VideoDescription(const char *format, uint32_t w, uint32_t h, const Bytes &children = {});

struct SoundFormat {
  const char *format;
  int version;  // 0, 1 or 2
  uint32_t channels, bits, rate;
  uint32_t flags;  // version 2 format flags
  Bytes children;
};
Bytes SoundDescription(const SoundFormat &s);

struct Track {
  const char *handler = "vide";
  uint32_t timeScale = 30000, width = 64, height = 32;
  std::vector<uint32_t> stts = {1, 1001};      // (count, delta) pairs
  std::vector<uint32_t> stsc = {1, 1, 1};      // (first chunk, samples, description) triples
  uint32_t fixedSize = 0;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunks;  // offsets into the media data
  bool co64 = false;
  Bytes description;
  Bytes extraStbl;  // raw boxes placed in 'stbl' instead of the size table when not empty
};
Bytes TrackBox(const Track &t, uint64_t base);
Bytes Ftyp();
// ftyp, mdat with the data, then moov (wrapped by the caller's choice); chunk offsets of the
// tracks count from the first data byte.
Bytes MovBytes(const std::vector<Track> &tracks, const Bytes &data,
               const std::function<Bytes(const Bytes &)> &wrapMoov = nullptr);

}  // namespace movtest
