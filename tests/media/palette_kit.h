// Shared pieces of the palette tests: colours that 6-bit cells keep exactly, and one picture in
// the four source forms of the dither prefilter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/palette.h"

namespace palettetest {

// Colours that survive 6-bit histogram cells exactly: channels are multiples of 4.
inline uint32_t Quad(uint32_t seed)
{
  // distinct for seeds below 320: red fixes the seed modulo 64, green then the rest
  uint32_t r = (seed * 37 + 11) & 63, g = ((seed >> 6) * 13 + seed * 5) & 63,
           b = (seed * 29 + 7) & 63;
  return (r * 4) << 16 | (g * 4) << 8 | (b * 4);
}

// One picture in all four source forms (colours limited to what every form can hold: channels
// multiples of 8, at most 256 colours).
struct Forms {
  int w, h;
  std::vector<uint8_t> b24, b32, b16, pal8, palette;
  std::vector<uint32_t> bgr;  // 0xRRGGBB
};
template <class F>
Forms MakeForms(int w, int h, F colour)
{
  Forms f{w, h, {}, {}, {}, {}, std::vector<uint8_t>(768), {}};
  std::vector<uint32_t> seen;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      f.bgr.push_back(c);
      uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
      f.b24.insert(f.b24.end(), {b, g, r});
      f.b32.insert(f.b32.end(), {b, g, r, 0x5A});
      uint32_t v = uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | (b >> 3);
      f.b16.insert(f.b16.end(), {uint8_t(v), uint8_t(v >> 8)});
      size_t i = 0;
      while (i < seen.size() && seen[i] != c)
        ++i;
      if (i == seen.size())
        seen.push_back(c);
      f.pal8.push_back(uint8_t(i));
      f.palette[3 * i] = r, f.palette[3 * i + 1] = g, f.palette[3 * i + 2] = b;
    }
  return f;
}

inline std::vector<uint8_t> Prefiltered(const Forms &f, int form)
{
  std::vector<uint8_t> out(size_t(f.w) * f.h * 3 + 3, 0xEE);
  switch (form) {
  case 0: MediaDitherPrefilter24(out.data(), f.b24.data(), f.w, f.h, f.w * 3); break;
  case 1: MediaDitherPrefilter32(out.data(), f.b32.data(), f.w, f.h, f.w * 4); break;
  case 2: MediaDitherPrefilter16(out.data(), f.b16.data(), f.w, f.h, f.w * 2); break;
  default:
    MediaDitherPrefilterPal8(out.data(), f.pal8.data(), f.w, f.h, f.w, f.palette.data());
    break;
  }
  EXPECT_EQ(out.back(), 0xEE);  // nothing written past the picture
  out.resize(out.size() - 3);
  return out;
}

// Where two outputs first differ (pixel x, y and channel), or "equal".
inline std::string FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w)
{
  if (a.size() != b.size())
    return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "pixel " + std::to_string(i / 3 % w) + "," + std::to_string(i / 3 / w) + " channel " +
             std::to_string(i % 3) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
  return "equal";
}

}  // namespace palettetest
