// The imaging kit's still-image readers (BMP, GIF, JPEG, PNG, TGA, TIFF): the first byte picks the
// format, the rest is the file. Information, a load into 8- and 24-bit images with alpha and a
// GIF frame must never fault, stay inside the images, and give the same pixels twice.
#include <cstring>

#include "fuzz/fuzz_kit.h"
#include "media/imagekit.h"

static std::vector<uint8_t> Load(KitFormat format, const std::string &path, int32_t bits,
                                 int32_t gifFrame)
{
  std::vector<uint8_t> out;
  KitInfo info;
  const int r = KitInfoRead(format, path.c_str(), &info);
  out.push_back(uint8_t(-r));
  if (r != KIT_OK)
    return out;
  FUZZ_CHECK(info.width >= 1 && info.height >= 1 && info.width <= KIT_MAX_SIDE &&
             info.height <= KIT_MAX_SIDE);
  // Large pictures only cost time: the bounds of a read do not depend on the size.
  if (int64_t(info.width) * info.height > (1 << 22))
    return out;
  KitImage image, alpha;
  FUZZ_CHECK(KitImageAlloc(&image, info.width, info.height, bits) == KIT_OK);
  FUZZ_CHECK(KitImageAlloc(&alpha, info.width, info.height, 8) == KIT_OK);
  const int loaded = format == KIT_GIF ? KitLoadGifFrame(path.c_str(), gifFrame, &image)
                                       : KitLoadWithAlpha(format, path.c_str(), &image, &alpha);
  out.push_back(uint8_t(-loaded));
  if (loaded == KIT_OK) {
    const size_t bytes = size_t(image.rowBytes) * size_t(image.height);
    out.insert(out.end(), image.data, image.data + bytes);
    out.insert(out.end(), &image.palette[0][0], &image.palette[0][0] + sizeof image.palette);
    if (format != KIT_GIF)
      out.insert(out.end(), alpha.data, alpha.data + size_t(alpha.rowBytes) * size_t(alpha.height));
  }
  KitImageFree(&image);
  KitImageFree(&alpha);
  if (format == KIT_GIF) {
    KitGifFrame frame;
    out.push_back(uint8_t(-KitGifFrameInfo(path.c_str(), gifFrame, &frame)));
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzInput in{data, size};
  const uint8_t pick = in.Byte();
  const KitFormat format = KitFormat(pick % 6);
  const int32_t bits = (pick / 6) & 1 ? 24 : 8;
  const int32_t gifFrame = (pick / 12) % 3;
  const std::string path = FuzzScratchFile(in.data, in.size);
  FUZZ_CHECK(Load(format, path, bits, gifFrame) == Load(format, path, bits, gifFrame));
  return 0;
}
