// The 1080p input of the tool benchmarks: a detailed synthetic picture (edges, texture, smooth
// areas) panned across as a numbered PNG sequence f001.png, f002.png, ... in a folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

inline std::vector<uint8_t> BenchSourcePicture(int w, int h)
{
  std::vector<uint8_t> p(size_t(w) * h * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int noise = int(seed >> 28) - 8;
      int block = ((x / 97) ^ (y / 61)) & 1 ? 40 : 0;
      for (int c = 0; c < 3; ++c) {
        double v = 110 + 70 * std::sin(x * 0.011 * (c + 1) + y * 0.004) *
                             std::cos(y * 0.013 - x * 0.002 * c) +
                   block + noise;
        p[(size_t(y) * w + x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

// 1920 x 1080 frames cut from a 2600 x 1200 picture, moving 20 and 3 pixels a frame (and back
// to the start once past the picture's edge).
inline void BenchWritePanSequence(const std::string &dir, int frames)
{
  const int w = 1920, h = 1080, sw = 2600, sh = 1200;
  std::vector<uint8_t> src = BenchSourcePicture(sw, sh);
  std::vector<uint8_t> frame(size_t(w) * h * 3);
  for (int f = 0; f < frames; ++f) {
    int ox = (f * 20) % (sw - w + 1), oy = (f * 3) % (sh - h + 1);
    for (int y = 0; y < h; ++y)
      std::copy_n(&src[(size_t(y + oy) * sw + ox) * 3], size_t(w) * 3, &frame[size_t(y) * w * 3]);
    char name[512];
    std::snprintf(name, sizeof name, "%s\\f%03d.png", dir.c_str(), f + 1);
    stbi_write_png_compression_level = 1;
    stbi_write_png(name, w, h, 3, frame.data(), w * 3);
  }
}
