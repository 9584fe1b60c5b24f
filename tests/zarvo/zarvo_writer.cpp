// Test-side Zarvo container writer.
#include "zarvo_writer.h"

#include <cstdio>
#include <cstring>


namespace ztest {

// Assembles a container image in one growing vector, then goes back to patch what is known only at
// the end. Build appends the extension, track tables and frames behind a zeroed header and index,
// and fills those two in through PutU32. MakeFrames and the preset functions supply the
// Description that Build consumes. PutU32 stores the low byte first and grows the vector when the
// target lies past its end, which is how Append32 appends.
void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
  if (b.size() < at + 4)
    b.resize(at + 4);
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}

// The caller must make sure that at + 4 does not pass the end of b.
uint32_t GetU32(const std::vector<uint8_t> &b, size_t at)
{
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

namespace {

void Append32(std::vector<uint8_t> &b, uint32_t v)
{
  PutU32(b, b.size(), v);
}

// Pads the whole image to a multiple of 4, not the data alone; 5 bytes added at an aligned
// position get 3 zeros.
void AppendPadded(std::vector<uint8_t> &b, const std::vector<uint8_t> &data)
{
  b.insert(b.end(), data.begin(), data.end());
  while (b.size() & 3)
    b.push_back(0);
}

}  // namespace

std::vector<uint8_t> Build(const Description &d, Layout *layout)
{
  Layout l;
  uint32_t flags = d.videoFlags;
  uint32_t textWords = uint32_t((d.text.size() + 3) / 4);
  // The top byte always comes from the text, whatever videoFlags holds there: 5 characters round
  // up to 2 words.
  flags = (flags & 0x00FFFFFFu) | (textWords << 24);
  bool gen2Ext = d.magic == "ZRVk" || d.magic == "QZ2i" || d.magic == "QZ2j" ||
                 d.magic == "QZ2k" || d.magic == "QZ2m" || d.magic == "QZ2n";

  std::vector<uint8_t> f(44, 0);
  std::memcpy(f.data(), d.magic.data(), 4);
  if (gen2Ext) {
    for (int16_t v : d.matrix) {
      f.push_back(uint8_t(v));
      f.push_back(uint8_t(uint16_t(v) >> 8));
    }
    Append32(f, d.encoderVersion);
    std::vector<uint8_t> text(d.text.begin(), d.text.end());
    AppendPadded(f, text);
    l.extensionBytes = uint32_t(f.size() - 44);
  }
  // The format keeps one table per field, so these three loops can't be merged into one.
  for (const Track &t : d.tracks)
    Append32(f, t.maxDecoded);
  for (const Track &t : d.tracks)
    Append32(f, t.rateFlags);
  for (const Track &t : d.tracks)
    Append32(f, t.id);
  uint32_t n = uint32_t(d.frames.size());
  uint32_t frameCount = n + d.extraIndexEntries;
  l.indexStart = uint32_t(f.size());
  // One entry more than the frame count. With 2 frames and 3 extra entries there are 6: two
  // starts, the end position, and three that stay zero.
  f.resize(f.size() + 4 * (size_t(frameCount) + 1), 0);
  l.firstFrame = uint32_t(f.size());
  for (uint32_t i = 0; i < n; ++i) {
    const Frame &fr = d.frames[i];
    uint32_t start = uint32_t(f.size());
    for (size_t t = 0; t < d.tracks.size(); ++t) {
      const std::vector<uint8_t> empty;
      const std::vector<uint8_t> &p = t < fr.packets.size() ? fr.packets[t] : empty;
      // The stored length includes the padding, so a 5-byte packet says 8. A track with no packet
      // in this frame still gets a length word of 0.
      Append32(f, uint32_t((p.size() + 3) & ~size_t(3)));
      AppendPadded(f, p);
    }
    AppendPadded(f, fr.video);
    uint32_t end = uint32_t(f.size());
    // Frame starts are multiples of 4, which leaves bit 0 free for the key flag: a key frame at 64
    // is stored as 65.
    PutU32(f, l.indexStart + 4 * i, start | (fr.key ? 1 : 0));
    l.frameStart.push_back(start);
    l.frameEnd.push_back(end);
    if (end - start > l.largestFrame)
      l.largestFrame = end - start;
  }
  // The end of the last frame, so that its size too is the difference of two neighbouring entries.
  PutU32(f, l.indexStart + 4 * n, uint32_t(f.size()));

  // Must follow the last append, since it counts everything after the first 8 bytes.
  PutU32(f, 4, uint32_t(f.size() - 8));
  PutU32(f, 8, d.framesWrittenOverride >= 0 ? uint32_t(d.framesWrittenOverride) : n);
  PutU32(f, 12, d.largestFrameOverride >= 0 ? uint32_t(d.largestFrameOverride) : l.largestFrame);
  PutU32(f, 16, frameCount);
  PutU32(f, 20, uint32_t(d.width));
  PutU32(f, 24, uint32_t(d.height));
  PutU32(f, 28, d.rateNumerator);
  PutU32(f, 32, d.rateDivisor);
  PutU32(f, 36, flags);
  PutU32(f, 40, uint32_t(d.tracks.size()) | d.trackCountBits);
  if (layout)
    *layout = l;
  return f;
}

std::vector<Frame> MakeFrames(const std::vector<uint32_t> &videoSizes, uint32_t keyEvery,
                              uint32_t seed, uint32_t trackCount, uint32_t packetBytes)
{
  std::vector<Frame> frames;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < videoSizes.size(); ++i) {
    Frame fr;
    fr.key = i == 0 || (keyEvery && i % keyEvery == 0);
    fr.video.resize(videoSizes[i]);
    for (uint8_t &b : fr.video) {
      // The generator runs on from frame to frame, and the top byte is taken because the low bits
      // of such a generator repeat quickly.
      x = x * 1664525u + 1013904223u;
      b = uint8_t(x >> 24);
    }
    // The first word names the frame, so a misplaced frame is caught at once.
    if (fr.video.size() >= 4)
      std::memcpy(fr.video.data(), &i, 4);
    for (uint32_t t = 0; t < trackCount; ++t) {
      std::vector<uint8_t> p(packetBytes, uint8_t(t + 1));
      if (packetBytes >= 4) {
        // A 16-byte packet claims 64 decoded bytes; packets under 4 bytes carry no count.
        uint32_t decoded = packetBytes * 4;
        std::memcpy(p.data(), &decoded, 4);
      }
      fr.packets.push_back(p);
    }
    frames.push_back(std::move(fr));
  }
  return frames;
}

// Build gives this magic no extension, and there are no tracks, so the image is 44 header bytes, 8
// index bytes and 400 video bytes, 452 in all.
Description OneFrameGen1()
{
  Description d;
  d.magic = "ZRVi";
  d.width = 224;
  d.height = 252;
  d.rateNumerator = 10;
  d.frames = MakeFrames({400}, 1, 3);
  return d;
}

std::string WriteFile(const std::string &dir, const std::string &name,
                      const std::vector<uint8_t> &bytes)
{
  std::string path = dir + "\\" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return "";
  if (!bytes.empty())
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

}  // namespace ztest

namespace ztest {

Description Picture(int32_t width, int32_t height, uint32_t videoFlags, uint32_t frames)
{
  Description d;
  d.width = width;
  d.height = height;
  d.videoFlags = videoFlags;
  if (videoFlags & 0x4)  // HDR
    d.matrix = {100, 200, 300, 400, 500, 600};
  d.frames = MakeFrames(std::vector<uint32_t>(frames, 64), 1, 3);
  return d;
}

}  // namespace ztest
