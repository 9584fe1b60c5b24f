// Test MOV files assembled box by box: big-endian fields, boxes, video and sound sample
// descriptions, tracks with their sample tables, and whole files around a media data box.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace movkit {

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
// A video track of these ProRes frames, one sample to a chunk, each frame `delta` units of the
// track's time scale long; their bytes are appended to data. alpha adds an 'ALFA' box.
Track ProResTrack(const char *codec, uint32_t w, uint32_t h, const std::vector<Bytes> &frames,
                  uint32_t delta, bool alpha, Bytes &data);
Bytes Ftyp();

// ftyp, mdat with the data, then moov (wrapped by the caller's choice); chunk offsets of the
// tracks count from the first data byte.
Bytes MovBytes(const std::vector<Track> &tracks, const Bytes &data,
               const std::function<Bytes(const Bytes &)> &wrapMoov = nullptr);
void SaveBytes(const std::string &path, const Bytes &bytes);

}  // namespace movkit
