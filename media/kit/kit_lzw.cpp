// LZW code streams of GIF (codes least significant bit first, widths growing when the table
// reaches the next power of two) and TIFF (most significant bit first, widths growing one code
// early), both ways.
#include <algorithm>
#include <cstring>

#include "media/kit/kit_internal.h"

namespace {

// The dialect of a code stream.
struct LzwStyle {
  int minCodeSize;
  bool msbFirst;
  uint32_t early;     // 1 when the width grows one code before the table needs it
  uint32_t tableEnd;  // the encoder starts afresh when the table reaches this size
};

LzwStyle GifStyle(int minCodeSize) { return {minCodeSize, false, 0, 4096}; }
const LzwStyle kTiffStyle = {8, true, 1, 4093};

size_t Decode(const LzwStyle &st, const uint8_t *data, size_t size, uint8_t *out, size_t outSize)
{
  if (st.minCodeSize < 1 || st.minCodeSize > 11)
    return 0;
  static thread_local uint16_t prefix[4096];
  static thread_local uint8_t suffix[4096], firstOf[4096], stack[4097];
  const uint32_t clear = 1u << st.minCodeSize, end = clear + 1;
  uint32_t width = uint32_t(st.minCodeSize) + 1, next = clear + 2;
  for (uint32_t i = 0; i < clear; ++i)
    suffix[i] = firstOf[i] = uint8_t(i);
  uint32_t bits = 0, bitCount = 0;
  size_t pos = 0, written = 0;
  int32_t prev = -1;
  while (written < outSize) {
    while (bitCount < width && pos < size) {
      if (st.msbFirst)
        bits = (bits << 8) | data[pos++];
      else
        bits |= uint32_t(data[pos++]) << bitCount;
      bitCount += 8;
    }
    if (bitCount < width)
      break;  // the stream ended without its end code
    uint32_t code;
    if (st.msbFirst) {
      code = (bits >> (bitCount - width)) & ((1u << width) - 1);
    } else {
      code = bits & ((1u << width) - 1);
      bits >>= width;
    }
    bitCount -= width;
    if (code == clear) {
      width = uint32_t(st.minCodeSize) + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end)
      break;
    if (prev < 0) {
      if (code >= clear)
        break;
      out[written++] = uint8_t(code);
      prev = int32_t(code);
      continue;
    }
    uint32_t walk, depth = 0;
    uint8_t first;
    if (code < next && (code < clear || code > end)) {
      walk = code;
      first = firstOf[code];
    } else if (code == next && next < 4096) {
      stack[depth++] = firstOf[prev];
      walk = uint32_t(prev);
      first = firstOf[prev];
    } else {
      break;  // a code the table does not hold: the stream is broken
    }
    while (walk > end) {
      stack[depth++] = suffix[walk];
      walk = prefix[walk];
    }
    stack[depth++] = uint8_t(walk);
    // The string comes out reversed; whatever does not fit the picture is cut.
    while (depth && written < outSize)
      out[written++] = stack[--depth];
    if (next < 4096) {
      prefix[next] = uint16_t(prev);
      suffix[next] = first;
      firstOf[next] = firstOf[prev];
      ++next;
      if (next + st.early >= (1u << width) && width < 12)
        ++width;
    }
    prev = int32_t(code);
  }
  return written;
}

// Strings of the encoder: (prefix code, byte) to code, open addressing, cheap to clear.
struct Dictionary {
  static constexpr uint32_t SLOTS = 8192;
  uint32_t key[SLOTS];
  uint16_t code[SLOTS];
  void Clear() { std::fill(key, key + SLOTS, 0xFFFFFFFFu); }
  uint32_t Slot(uint32_t k) const
  {
    uint32_t s = (k * 2654435761u) >> 19;
    while (key[s] != 0xFFFFFFFFu && key[s] != k)
      s = (s + 1) & (SLOTS - 1);
    return s;
  }
};

void Encode(const LzwStyle &st, const uint8_t *pixels, size_t count, std::vector<uint8_t> *out)
{
  const uint32_t clear = 1u << st.minCodeSize, end = clear + 1, mask = clear - 1;
  uint32_t width = uint32_t(st.minCodeSize) + 1, next = clear + 2;
  std::vector<Dictionary> holder(1);
  Dictionary &dict = holder[0];
  dict.Clear();
  uint64_t bits = 0;
  uint32_t bitCount = 0;
  auto put = [&](uint32_t c) {
    if (st.msbFirst) {
      bits = (bits << width) | c;
      bitCount += width;
      while (bitCount >= 8) {
        out->push_back(uint8_t(bits >> (bitCount - 8)));
        bitCount -= 8;
      }
    } else {
      bits |= uint64_t(c) << bitCount;
      bitCount += width;
      while (bitCount >= 8) {
        out->push_back(uint8_t(bits));
        bits >>= 8;
        bitCount -= 8;
      }
    }
  };
  put(clear);
  if (count) {
    uint32_t current = pixels[0] & mask;
    for (size_t i = 1; i < count; ++i) {
      uint32_t c = pixels[i] & mask;
      uint32_t k = current << 8 | c;
      uint32_t s = dict.Slot(k);
      if (dict.key[s] == k) {
        current = dict.code[s];
        continue;
      }
      put(current);
      if (next < st.tableEnd) {
        dict.key[s] = k;
        dict.code[s] = uint16_t(next++);
        // The decoder adds its entry one code later: widths follow its table.
        if (next + st.early > (1u << width) && width < 12)
          ++width;
      } else {
        put(clear);
        dict.Clear();
        width = uint32_t(st.minCodeSize) + 1;
        next = clear + 2;
      }
      current = c;
    }
    put(current);
  }
  put(end);
  if (bitCount)
    out->push_back(st.msbFirst ? uint8_t(bits << (8 - bitCount)) : uint8_t(bits));
}

}  // namespace

size_t KitGifLzwDecode(const uint8_t *data, size_t size, int minCodeSize, uint8_t *out,
                       size_t outSize)
{
  return Decode(GifStyle(minCodeSize), data, size, out, outSize);
}

void KitGifLzwEncode(const uint8_t *pixels, size_t count, int minCodeSize, std::vector<uint8_t> *out)
{
  Encode(GifStyle(minCodeSize), pixels, count, out);
}

size_t KitTiffLzwDecode(const uint8_t *data, size_t size, uint8_t *out, size_t outSize)
{
  return Decode(kTiffStyle, data, size, out, outSize);
}

void KitTiffLzwEncode(const uint8_t *pixels, size_t count, std::vector<uint8_t> *out)
{
  Encode(kTiffStyle, pixels, count, out);
}
