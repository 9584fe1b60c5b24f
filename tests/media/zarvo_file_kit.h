// A small generation-2 Zarvo file written through the compressor, for tests that need a real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarvocomp/zarvocomp.h"

namespace zarvokit {

// A generation-2 file of flat frames: frame k has B, G, R = (20 k + 10, 40, 200 - 10 k).
inline std::string WriteZarvo(const std::string &path, uint32_t frames, uint32_t flags, int alpha,
                       int hdr)
{
  const uint32_t w = 64, h = 48;
  ZarvoCompOptions o{};
  o.outputPath = path.c_str();
  o.version = 200;
  o.flags = flags;
  o.width = w;
  o.height = h;
  o.frameCount = frames;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  o.maxNits = 1000;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  EXPECT_NE(c, nullptr);
  if (!c)
    return path;
  for (uint32_t k = 0; k < frames; ++k) {
    if (hdr) {
      std::vector<float> px(size_t(w) * h * 4);
      for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 0.5f + 0.25f * float(k);
        px[i + 1] = 2.0f;
        px[i + 2] = 1.0f;
        px[i + 3] = 1.0f;
      }
      ZarvoCompSubmitFrame(c, 20000, 40000, k == 0, px.data(), ptrdiff_t(w * 16), 0, 1, 0);
    } else {
      std::vector<uint32_t> px(size_t(w) * h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          uint32_t a = alpha ? (x < w / 2 ? 255u : 0u) : 255u;
          px[y * w + x] = (a << 24) | ((200 - 10 * k) << 16) | (40 << 8) | (20 * k + 10);
        }
      ZarvoCompSubmitFrame(c, 20000, 40000, k == 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
    }
    ZarvoCompEndFrame(c);
  }
  ZarvoCompClose(c, 0);
  return path;
}

}  // namespace zarvokit
