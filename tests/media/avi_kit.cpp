/*
 * Builds an uncompressed AVI in memory from an AviContent and writes it to disk in one go. The
 * chunks nest: Open leaves a zero size and returns its position, and Close fills it in, so inner
 * chunks must be closed before outer ones. The headers come first, then each picture followed by
 * its share of the sound, then an index gathered while those chunks were written.
 */
#include "avi_kit.h"

#include <cstdio>

namespace avikit {
namespace {

// Appends the low bytes of the value, least significant first; higher bits are dropped.
void Put(std::vector<uint8_t> &b, uint64_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

void Tag(std::vector<uint8_t> &b, const char *t) { b.insert(b.end(), t, t + 4); }

void SetAt(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}

// Opens a chunk; returns where its size goes.
size_t Open(std::vector<uint8_t> &b, const char *tag, const char *listType = nullptr)
{
  Tag(b, tag);
  size_t at = b.size();
  Put(b, 0, 4);
  if (listType)
    Tag(b, listType);
  return at;
}

// The size counts what follows the size field, without the pad byte. With the field at 4 and three
// data bytes the buffer ends at 11, so 3 is stored and one zero makes the length even. An
// enclosing chunk, closed later, does count that pad.
void Close(std::vector<uint8_t> &b, size_t at)
{
  SetAt(b, at, uint32_t(b.size() - at - 4));
  if (b.size() & 1)
    b.push_back(0);
}

}  // namespace

// Rounding down from the total each time keeps errors from adding up: 1000 sound frames over 3
// pictures give 0, 333, 666 and 1000. The frame count must not be zero.
uint64_t SoundFramesBefore(const AviContent &s, uint32_t f)
{
  uint64_t total = s.channels ? s.samples.size() / s.channels : 0;
  return total * f / s.frames;
}

bool WriteAvi(const std::string &path, const AviContent &s)
{
  const bool sound = s.channels != 0;
  const uint32_t frameBytes = s.width * s.height * 4;
  const uint32_t block = s.channels * 2;
  std::vector<uint8_t> b;
  size_t riff = Open(b, "RIFF", "AVI ");
  size_t hdrl = Open(b, "LIST", "hdrl");
  size_t avih = Open(b, "avih");
  // Microseconds per picture: 25/1 gives 40000. The rate's numerator must not be zero.
  Put(b, uint64_t(s.rateDen) * 1000000 / s.rateNum, 4);
  Put(b, uint64_t(frameBytes) * s.rateNum / s.rateDen, 4);
  Put(b, 0, 4);
  Put(b, 0x10, 4);  // has an index
  Put(b, s.frames, 4);
  Put(b, 0, 4);
  Put(b, sound ? 2 : 1, 4);
  Put(b, frameBytes, 4);
  Put(b, s.width, 4);
  Put(b, s.height, 4);
  for (int i = 0; i < 4; ++i)
    Put(b, 0, 4);
  Close(b, avih);

  size_t strl = Open(b, "LIST", "strl");
  size_t strh = Open(b, "strh");
  Tag(b, "vids");
  Put(b, 0, 4);  // no handler: uncompressed
  Put(b, 0, 4);
  Put(b, 0, 4);
  Put(b, 0, 4);
  Put(b, s.rateDen, 4);
  Put(b, s.rateNum, 4);
  Put(b, 0, 4);
  Put(b, s.frames, 4);
  Put(b, frameBytes, 4);
  Put(b, 0xFFFFFFFFu, 4);
  Put(b, 0, 4);
  Put(b, 0, 2);
  Put(b, 0, 2);
  Put(b, s.width, 2);
  Put(b, s.height, 2);
  Close(b, strh);
  size_t strf = Open(b, "strf");
  Put(b, 40, 4);
  Put(b, s.width, 4);
  Put(b, s.height, 4);  // positive: bottom-up
  Put(b, 1, 2);
  Put(b, 32, 2);
  Put(b, 0, 4);  // BI_RGB
  Put(b, frameBytes, 4);
  for (int i = 0; i < 4; ++i)
    Put(b, 0, 4);
  Close(b, strf);
  Close(b, strl);

  if (sound) {
    strl = Open(b, "LIST", "strl");
    strh = Open(b, "strh");
    Tag(b, "auds");
    Put(b, 0, 4);
    Put(b, 0, 4);
    Put(b, 0, 4);
    Put(b, 0, 4);
    Put(b, block, 4);
    // Rate divided by scale gives sound frames per second: 44100 Hz stereo has blocks of 4 bytes,
    // and 176400 / 4 = 44100.
    Put(b, uint64_t(s.soundRate) * block, 4);
    Put(b, 0, 4);
    Put(b, s.samples.size() / s.channels, 4);
    Put(b, 65536, 4);
    Put(b, 0xFFFFFFFFu, 4);
    Put(b, block, 4);
    Put(b, 0, 8);
    Close(b, strh);
    strf = Open(b, "strf");
    Put(b, 1, 2);
    Put(b, s.channels, 2);
    Put(b, s.soundRate, 4);
    Put(b, uint64_t(s.soundRate) * block, 4);
    Put(b, block, 2);
    Put(b, 16, 2);
    Put(b, 0, 2);
    Close(b, strf);
    Close(b, strl);
  }
  Close(b, hdrl);

  struct Entry {
    const char *id;
    uint32_t offset, size;
  };
  std::vector<Entry> index;
  size_t movi = Open(b, "LIST", "movi");
  // Index offsets count from the "movi" word itself, so the first chunk is at 4.
  const size_t moviBase = movi + 4;
  for (uint32_t f = 0; f < s.frames; ++f) {
    size_t at = Open(b, "00db");
    index.push_back({"00db", uint32_t(at - 4 - moviBase), frameBytes});
    // Rows go bottom-up to match the positive height; the test before the decrement lets the
    // unsigned counter stop after row 0.
    for (uint32_t y = s.height; y-- > 0;)
      for (uint32_t x = 0; x < s.width; ++x)
        Put(b, s.pixel(f, x, y), 4);
    Close(b, at);
    if (sound) {
      uint64_t from = SoundFramesBefore(s, f), to = SoundFramesBefore(s, f + 1);
      // With fewer sound frames than pictures some shares are empty, and those get no chunk or
      // index entry.
      if (to > from) {
        at = Open(b, "01wb");
        index.push_back({"01wb", uint32_t(at - 4 - moviBase), uint32_t((to - from) * block)});
        for (uint64_t i = from * s.channels; i < to * s.channels; ++i)
          Put(b, uint16_t(s.samples[i]), 2);
        Close(b, at);
      }
    }
  }
  Close(b, movi);
  size_t idx1 = Open(b, "idx1");
  for (const Entry &e : index) {
    Tag(b, e.id);
    Put(b, 0x10, 4);
    Put(b, e.offset, 4);
    Put(b, e.size, 4);
  }
  Close(b, idx1);
  Close(b, riff);

  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // Closing comes first in the condition so the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace avikit
