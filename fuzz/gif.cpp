// GIF files: the information pass and every frame's decode stay inside their buffers, frames
// drawn onto a canvas of the logical screen (8-bit and 24-bit) never leave it, and the same
// input gives the same canvases twice.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "media/kit/kit_internal.h"

static std::vector<uint8_t> Compose(const uint8_t *data, size_t size)
{
  std::vector<uint8_t> out;
  KitInfo info;
  std::memset(&info, 0, sizeof info);
  if (KitDecodeGif(data, size, &info, -1, nullptr, nullptr) != KIT_OK)
    return out;
  FUZZ_CHECK(info.frameCount >= 1);
  if (info.width > 1024 || info.height > 1024)
    return out;  // large screens cost time, not coverage
  for (int bits : {8, 24}) {
    KitImage image;
    std::memset(&image, 0, sizeof image);
    image.width = info.width + 1;  // one column wider, as the media input allocates
    image.height = info.height;
    image.bits = bits;
    image.rowBytes = (image.width * bits / 8 + 3) & ~3;
    std::vector<uint8_t> canvas(size_t(image.rowBytes) * size_t(image.height) + 64, 0xA5);
    image.data = canvas.data();
    for (int32_t k = 0; k < info.frameCount && k < 16; ++k) {
      KitPicture pic;
      KitGifFrame frame;
      KitInfo again;
      std::memset(&again, 0, sizeof again);
      if (KitDecodeGif(data, size, &again, k, &frame, &pic) != KIT_OK)
        break;
      // The picture is the frame, cut to the logical screen's width and height.
      FUZZ_CHECK(pic.width == std::min(frame.width, again.width) &&
                 pic.height == std::min(frame.height, again.height));
      KitComposeGifFrame(pic, frame, again, &image);
    }
    // The column past the logical screen is never drawn.
    for (int32_t y = 0; y < image.height; ++y) {
      const uint8_t *row = KitRow(&image, y) + size_t(info.width) * size_t(bits / 8);
      for (int b = 0; b < bits / 8; ++b)
        FUZZ_CHECK(row[b] == 0xA5);
    }
    for (size_t i = canvas.size() - 64; i < canvas.size(); ++i)
      FUZZ_CHECK(canvas[i] == 0xA5);
    out.insert(out.end(), canvas.begin(), canvas.end());
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FUZZ_CHECK(Compose(data, size) == Compose(data, size));
  return 0;
}
