// Test-side reader of whole Drosset files (see drostfile_kit.h).
#include "drostfile_kit.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace drostfile {

// A path that can't be opened yields an empty vector rather than an error, so callers have to
// judge the result by its contents.
std::vector<uint8_t> ReadAll(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

// Little-endian read: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned
// before its shift so that a value of 0x80 or more doesn't land in the sign bit of an int.
uint32_t U32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Applies a palette chunk by the rules; false when it is malformed.
bool ApplyPalette(const uint8_t *c, size_t len, std::vector<uint8_t> &pal6)
{
  // Copy runs read from the palette as it stood before this chunk, so entries already rewritten by
  // earlier codes must not leak into later copies.
  std::vector<uint8_t> prev = pal6;
  // Byte 0 holds the chunk length in units of four bytes, which Decode has already used to work
  // out len.
  size_t pos = 1;
  uint32_t i = 0;
  while (i < 256) {
    if (pos >= len)
      return false;
    uint8_t b = c[pos++];
    if (b & 0x80) {
      // Keeps a run of old entries: 0x83 leaves the next 4 as they are. A run that would pass
      // entry 255 makes the chunk malformed.
      for (uint32_t n = (b & 0x7F) + 1u; n; --n, ++i)
        if (i >= 256)
          return false;
    } else if (b & 0x40) {
      if (pos >= len)
        return false;
      uint32_t src = c[pos++];
      // At entry 0, the bytes 0x41 0x05 copy old entries 5 and 6 to entries 0 and 1.
      for (uint32_t n = (b & 0x3F) + 1u; n; --n, ++i, ++src) {
        if (i >= 256 || src >= 256)
          return false;
        std::memcpy(&pal6[i * 3], &prev[src * 3], 3);
      }
    } else {
      // With both top bits clear, the code byte is itself the first component, so just two more
      // bytes are needed.
      if (pos + 2 > len)
        return false;
      pal6[i * 3] = b;
      pal6[i * 3 + 1] = c[pos++];
      pal6[i * 3 + 2] = c[pos++];
      ++i;
    }
  }
  for (; pos < len; ++pos)
    if (c[pos])
      return false;  // the rest is zero bytes
  return true;
}

}  // namespace

// Each early return leaves ok false, with problem naming the first failure and frames holding
// those decoded before it.
File Decode(const std::vector<uint8_t> &bytes)
{
  File f;
  DrostLayout layout;
  if (DrostParseHeader(bytes.data(), bytes.size(), bytes.size(), &f.header, &layout) != DROST_HEADER_OK) {
    f.problem = "header";
    return f;
  }
  const DrostFileHeader &h = f.header;
  f.firstFrameOffset = uint32_t(layout.firstFrameOffset);
  if (layout.firstFrameOffset % 512) {
    f.problem = "first frame not at a multiple of 512";
    return f;
  }
  auto table = std::make_unique<DrostTreeTable>();
  if (!DrostBuildTrees(bytes.data() + layout.treeOffset, h.treeBytes, table.get(), h.treeSize)) {
    f.problem = "trees";
    return f;
  }
  const uint32_t w = h.width, rows = h.height;
  // Picture and palette carry over from frame to frame, since a frame may change just part of
  // either.
  std::vector<uint8_t> pic(size_t(w) * rows, 0), pal6(768, 0);
  uint64_t at = layout.firstFrameOffset;
  DrostOutputTarget target, probe;
  for (uint32_t i = 0; i < layout.tableFrames; ++i) {
    Frame fr;
    fr.sizeEntry = U32(&bytes[layout.sizeTableOffset + 4 * i]);
    fr.type = bytes[layout.typeTableOffset + i];
    // The low two bits of an entry are not part of the size: 1027 means 1024 bytes.
    uint32_t size = fr.sizeEntry & ~3u;
    if (at % 4 || at + size > bytes.size()) {
      f.problem = "frame " + std::to_string(i) + " runs past the end";
      return f;
    }
    const uint8_t *p = &bytes[at];
    fr.raw.assign(p, p + size);
    uint32_t pos = 0;
    if (fr.type & DFT_PALETTE) {
      uint32_t len = p[0] * 4u;
      if (len == 0 || len > size || !ApplyPalette(p, len, pal6)) {
        f.problem = "palette chunk of frame " + std::to_string(i);
        return f;
      }
      fr.paletteChunk.assign(p, p + len);
      pos += len;
    }
    // Sound chunks follow the palette in track order, and each one present moves pos on, so the
    // video data is whatever remains.
    for (uint32_t t = 0; t < 7; ++t)
      if (fr.type & DrostFrameTypeSound(t)) {
        if (pos + 4 > size) {
          f.problem = "sound chunk";
          return f;
        }
        uint32_t len = U32(p + pos);
        // The length counts its own four bytes, so 4 is the smallest valid value and means no
        // samples.
        if (len < 4 || len % 4 || pos + len > size) {
          f.problem = "sound chunk length of frame " + std::to_string(i);
          return f;
        }
        fr.sound[t].assign(p + pos, p + pos + len);
        pos += len;
      }
    const uint8_t *video = p + pos;
    size_t videoSize = size - pos;
    // Skipped blocks show through: decode once more over a picture no block can hold.
    std::vector<uint8_t> marked(pic.size(), 0xA5);
    // Must be built before the target decode changes pic. Flipping bits makes every pixel differ
    // from the old picture, so a pixel the frame leaves alone still differs afterwards, while a
    // written one matches.
    for (size_t k = 0; k < pic.size(); ++k)
      marked[k] = uint8_t(pic[k] ^ 0x5A);
    DrostInitTarget(&target, w, rows, pic.data(), ptrdiff_t(w), false, DROST_MODE_DRS4, true);
    DrostInitTarget(&probe, w, rows, marked.data(), ptrdiff_t(w), false, DROST_MODE_DRS4, false);
    DrostDecodeFrame(video, videoSize, table.get(), &probe);
    DrostDecodeFrame(video, videoSize, table.get(), &target);
    // The count goes up by one for each differing pixel, not once per block.
    for (size_t k = 0; k < pic.size(); ++k)
      if (marked[k] != pic[k])
        ++fr.skipBlocks;
    fr.picture = pic;
    fr.palette.resize(768);
    // Repeating the top bits at the bottom spreads 6 bits over the full 8-bit range: 63 becomes
    // 255 and 32 becomes 130.
    for (int k = 0; k < 768; ++k)
      fr.palette[k] = uint8_t(pal6[k] << 2 | pal6[k] >> 4);
    f.frames.push_back(std::move(fr));
    at += size;
  }
  if (at != bytes.size()) {
    f.problem = "bytes after the last frame";
    return f;
  }
  f.ok = true;
  return f;
}

// On a false return pcm may already hold samples, so callers should use it only after true.
bool DecodeSoundChunk(const std::vector<uint8_t> &chunk, uint32_t word, std::vector<uint8_t> *pcm)
{
  pcm->clear();
  if (chunk.size() < 4)
    return false;
  if (!(word & DTF_COMPRESSED)) {
    pcm->assign(chunk.begin() + 4, chunk.end());
    return true;
  }
  if (chunk.size() < 8 || (word & DTF_TRANSFORM))
    return false;
  uint32_t decoded = U32(&chunk[4]);
  const bool stereo = word & DTF_STEREO, wide = word & DTF_16BIT;
  // Also the number of trees, one per byte of a sample frame: 16-bit stereo has 4.
  const uint32_t frameBytes = (wide ? 2 : 1) * (stereo ? 2 : 1);
  DrostBitReader32 r;
  r.Start(chunk.data() + 8, chunk.size() - 8);
  uint32_t layoutBits = r.Peek(3);
  r.Drop(3);
  // The three bits must agree with the track word: 1 for 8-bit mono, 7 for 16-bit stereo.
  if (layoutBits != (1u | (stereo ? 2u : 0u) | (wide ? 4u : 0u)))
    return false;
  const uint32_t trees = frameBytes;
  DrostSoundTree tree[4];
  for (uint32_t t = 0; t < trees; ++t) {
    if (r.Bit()) {
      if (!DrostReadSoundTree(r, &tree[t]))
        return false;
    } else {
      tree[t].node[0] = DROST_LEAF_FLAG;  // empty: never walked
    }
  }
  uint32_t frames = decoded / frameBytes;
  if (frames == 0)
    return false;
  uint8_t first[4];
  // The starting sample is stored last byte first, so 16-bit stereo gives right high, right low,
  // left high, left low.
  for (uint32_t i = frameBytes; i-- > 0;)
    first[i] = uint8_t(r.Raw8());
  pcm->assign(first, first + frameBytes);
  std::vector<uint32_t> prev(2);
  if (!wide) {
    prev[0] = first[0];
    prev[1] = stereo ? first[1] : 0;
  } else {
    prev[0] = uint32_t(first[0] | first[1] << 8);
    prev[1] = stereo ? uint32_t(first[2] | first[3] << 8) : 0;
  }
  for (uint32_t fr = 1; fr < frames; ++fr) {
    for (uint32_t ch = 0; ch < (stereo ? 2u : 1u); ++ch) {
      if (!wide) {
        // Deltas wrap within the sample width: 250 plus 10 gives 4.
        prev[ch] = (prev[ch] + DrostWalkSoundTree(r, tree[ch])) & 0xFF;
        pcm->push_back(uint8_t(prev[ch]));
      } else {
        // The low byte's code comes first in the stream. Both halves form one delta, so carries
        // cross bytes: 0x00FF plus 1 gives 0x0100.
        uint32_t lo = DrostWalkSoundTree(r, tree[ch * 2]);
        uint32_t hi = DrostWalkSoundTree(r, tree[ch * 2 + 1]);
        prev[ch] = (prev[ch] + (lo | hi << 8)) & 0xFFFF;
        pcm->push_back(uint8_t(prev[ch]));
        pcm->push_back(uint8_t(prev[ch] >> 8));
      }
    }
  }
  // Running out of bits is checked just once, after all samples have been produced.
  return !r.PastEnd();
}

}  // namespace drostfile
