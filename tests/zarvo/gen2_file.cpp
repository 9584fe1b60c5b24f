// Real generation-2 files: pictures coded by the generation-2 encoder.
#include "gen2_file.h"

#include <cmath>

#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace ztest {

// The noise is seeded from k and drawn in row order, so a frame number and size give the same
// pixels on every call while successive frames differ.
std::vector<uint8_t> MovingPicture(uint32_t width, uint32_t height, uint32_t k)
{
  std::vector<uint8_t> px(size_t(width) * height * 4);
  const double cx = width * (0.3 + 0.01 * k), cy = height * (0.5 + 0.005 * k);
  const double radius = 0.25 * std::min(width, height);
  uint32_t noise = 12345u + k;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double d = std::hypot(x - cx, y - cy);
      const int disc = d < radius ? 90 : 0;
      // Noise of -8..7 plus a wave of up to 20 levels either way. The wave repeats about every 21
      // columns and moves left by 2 columns per frame.
      const int texture = int((noise >> 24) & 15) - 8 + int(20 * std::sin((x + 2.0 * k) * 0.3));
      uint8_t *p = &px[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(std::min(255, std::max(0, int(255 * x / width) + texture - disc / 2)));
      p[1] = uint8_t(std::min(255, std::max(0, int(255 * y / height) + texture + disc / 3)));
      p[2] = uint8_t(std::min(255, std::max(0, 128 + disc + texture)));
      p[3] = 255;
    }
  return px;
}

// Returns 0 if the context cannot be opened, otherwise whether closing it succeeded. Frame 0 is
// always a key frame. keyEvery must not be 0, since it is a divisor; a negative value turns into a
// huge unsigned one and leaves frame 0 as the only key frame in practice.
int WriteGen2File(const std::string &path, uint32_t width, uint32_t height, uint32_t frames,
                  uint32_t sliceCode, uint32_t bytesPerFrame, int32_t keyEvery)
{
  ZarvoCompGen2Install();
  ZarvoCompOptions o{};
  o.outputPath = path.c_str();
  o.version = 200;
  o.flags = (sliceCode & ZCF_SLICES) | ZCF_DEBLOCK;
  o.width = width;
  o.height = height;
  o.frameCount = frames;
  o.keyInterval = keyEvery;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  o.maxNits = 1000;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  if (!c)
    return 0;
  for (uint32_t k = 0; k < frames; ++k) {
    const std::vector<uint8_t> px = MovingPicture(width, height, k);
    ZarvoCompSubmitFrame(c, bytesPerFrame, bytesPerFrame * 2, k % uint32_t(keyEvery) == 0,
                         px.data(), ptrdiff_t(width) * 4, 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  return ZarvoCompClose(c, 0) != 0;
}

}  // namespace ztest
