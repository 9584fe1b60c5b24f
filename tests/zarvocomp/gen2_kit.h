// Pictures for the generation-2 encoder tests: a photograph to sample from, and planes laid out
// at an encoder state's geometry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stb_image.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace gen2kit {

// An RGB photograph; px is null when it could not be read.
struct Photo {
  uint8_t *px = nullptr;
  int w = 0, h = 0;
  explicit Photo(const std::string &path)
  {
    int comp = 0;
    px = stbi_load(path.c_str(), &w, &h, &comp, 3);
  }
  ~Photo() { stbi_image_free(px); }
  Photo(const Photo &) = delete;
  Photo &operator=(const Photo &) = delete;
  // Bilinear sample of channel ch at (x, y) in photo pixels, clamped at the edges.
  float At(float x, float y, int ch) const
  {
    x = std::min(std::max(x, 0.0f), float(w - 1));
    y = std::min(std::max(y, 0.0f), float(h - 1));
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = x - x0, fy = y - y0;
    auto v = [&](int xx, int yy) { return float(px[(size_t(yy) * w + xx) * 3 + ch]); };
    return (v(x0, y0) * (1 - fx) + v(x1, y0) * fx) * (1 - fy) +
           (v(x0, y1) * (1 - fx) + v(x1, y1) * fx) * fy;
  }
};

// Planes at a state's geometry (pitch x padded height; chroma half of both); alpha and HDR only
// when asked for.
struct Picture {
  uint32_t pitch, height, chromaPitch, chromaHeight;
  std::vector<uint8_t> plane[ZPLANE_COUNT];
  Picture(const ZarvoCompGen2State *s, bool alpha, bool hdr)
      : pitch(s->pitch), height(s->lumaHeight), chromaPitch(s->chromaPitch),
        chromaHeight(s->chromaHeight)
  {
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
      if ((p == ZPLANE_ALPHA && !alpha) || (p == ZPLANE_HDR && !hdr)) continue;
      plane[p].assign(chroma ? size_t(chromaPitch) * chromaHeight : size_t(pitch) * height, 0);
    }
  }
  ZarvoCompGen2Planes View() const
  {
    ZarvoCompGen2Planes v{};
    for (int p = 0; p < ZPLANE_COUNT; p++) v.plane[p] = plane[p].empty() ? nullptr : plane[p].data();
    return v;
  }
  ZarvoCompGen2Target Target()
  {
    ZarvoCompGen2Target v{};
    for (int p = 0; p < ZPLANE_COUNT; p++) v.plane[p] = plane[p].empty() ? nullptr : plane[p].data();
    return v;
  }
};

}  // namespace gen2kit
