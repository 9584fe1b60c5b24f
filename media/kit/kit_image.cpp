// Imaging kit images (allocate, copy, fill, free) and the format dispatch that turns a decoded
// picture into the caller's image.
#include <cstring>
#include <new>

#include "foundation/foundation.h"
#include "media/kit/kit_internal.h"

namespace {

// Loading runs in stages: the file is read whole, decoded into a temporary KitPicture, and written
// into an image the caller has already allocated, so a failed decode leaves that image untouched.
// Still loads go through Decode and Store, which clip to the smaller of the two sizes. Single GIF
// frames skip both and are composed at their own position over what the image holds. The table is
// indexed by the KitFormat value, so its order must follow the enum; GIF is called directly
// because its decoder also takes a frame index.
const KitDecodeFn kDecoders[] = {KitDecodeBmp, nullptr, KitDecodeJpeg,
                                 KitDecodePng, KitDecodeTga, KitDecodeTiff};

// The weights add up to 256, so the shift by 8 maps white (255, 255, 255) to exactly 255 and the
// sum cannot overflow the byte.
uint8_t Luma(const uint8_t *bgr) { return uint8_t((bgr[0] * 29 + bgr[1] * 150 + bgr[2] * 77) >> 8); }

// Copies the picture into the image's top-left corner, converting depth where they differ.
void Store(const KitPicture &pic, KitImage *image, KitImage *alpha)
{
  // Whatever part of the image lies outside the picture keeps its old pixels.
  int32_t w = pic.width < image->width ? pic.width : image->width;
  int32_t h = pic.height < image->height ? pic.height : image->height;
  if (image->bits == 8) {
    if (pic.indexed) {
      std::memcpy(image->palette, pic.palette, sizeof image->palette);
      image->colorsUsed = pic.colors;
    } else {
      // True colour going into 8 bits is stored as brightness, so entry i has to be grey level i.
      for (int i = 0; i < 256; ++i)
        image->palette[i][0] = image->palette[i][1] = image->palette[i][2] = uint8_t(i);
      image->colorsUsed = 256;
    }
    image->flags = pic.grey || !pic.indexed ? uint32_t(KIF_GREY) : 0u;
  }
  for (int32_t y = 0; y < h; ++y) {
    // Picture rows are packed without padding, so the step uses the picture's full width even when
    // fewer pixels are copied.
    const uint8_t *s = pic.pixels.data() + size_t(y) * size_t(pic.width) * (pic.indexed ? 1 : 3);
    uint8_t *d = KitRow(image, y);
    if (image->bits == 8 && pic.indexed) {
      std::memcpy(d, s, size_t(w));
    } else if (image->bits == 8) {
      for (int32_t x = 0; x < w; ++x)
        d[x] = Luma(s + 3 * x);
    } else if (pic.indexed) {
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(d + 3 * x, pic.palette[s[x]], 3);
    } else {
      std::memcpy(d, s, size_t(w) * 3);
    }
  }
  if (!alpha)
    return;
  int32_t aw = pic.width < alpha->width ? pic.width : alpha->width;
  int32_t ah = pic.height < alpha->height ? pic.height : alpha->height;
  for (int32_t y = 0; y < ah; ++y) {
    uint8_t *d = KitRow(alpha, y);
    // A picture without alpha counts as fully opaque.
    if (pic.alpha.empty())
      std::memset(d, 255, size_t(aw));
    else
      std::memcpy(d, pic.alpha.data() + size_t(y) * size_t(pic.width), size_t(aw));
  }
}

// With infoOnly set, pic may be null.
int Decode(KitFormat format, const char *path, KitInfo *info, KitPicture *pic, int infoOnly)
{
  if (format < KIT_BMP || format > KIT_TIFF)
    return KIT_ERR_ARGUMENT;
  std::vector<uint8_t> bytes;
  int r = KitReadFile(path, &bytes);
  if (r != KIT_OK)
    return r;
  KitInfo local;
  if (!info)
    info = &local;
  std::memset(info, 0, sizeof *info);
  // Defaults for decoders that do not set them. A GIF decoded for frame 0 returns before counting
  // its frames, so it keeps 1 here.
  info->frameCount = 1;
  info->loopCount = -1;
  try {
    if (format == KIT_GIF) {
      KitGifFrame frame;
      r = KitDecodeGif(bytes.data(), bytes.size(), info, infoOnly ? -1 : 0, &frame, pic);
    } else {
      r = kDecoders[format](bytes.data(), bytes.size(), info, pic, infoOnly);
    }
  } catch (const std::bad_alloc &) {
    return KIT_ERR_MEMORY;
  }
  // The info-only paths of GIF and JPEG return before KitPicture::Make checks the sides, and a GIF
  // screen can claim up to 65535, so the limit is applied here too.
  if (r == KIT_OK && (info->width < 1 || info->height < 1 || info->width > KIT_MAX_SIDE ||
                      info->height > KIT_MAX_SIDE))
    r = KIT_ERR_FORMAT;
  return r;
}

}  // namespace

int KitImageAlloc(KitImage *image, int32_t width, int32_t height, int32_t bits)
{
  if (!image)
    return KIT_ERR_ARGUMENT;
  // Clearing first means every later failure leaves data null. It also drops an existing pointer,
  // so an image in use must be freed beforehand.
  std::memset(image, 0, sizeof *image);
  if (width < 1 || height < 1 || width > KIT_MAX_SIDE + 1 || height > KIT_MAX_SIDE + 1 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24))
    return KIT_ERR_ARGUMENT;
  int32_t stored = bits == 24 ? 24 : 8;  // small depths are kept one index a byte
  image->width = width;
  image->height = height;
  image->bits = stored;
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
  image->rowBytes = (stored * width / 8 + 3) & ~3;
  size_t bytes = size_t(image->rowBytes) * size_t(height);
  image->data = static_cast<uint8_t *>(PlatAlloc(bytes));
  if (!image->data)
    return KIT_ERR_MEMORY;
  std::memset(image->data, 0, bytes);
  image->colorsUsed = stored == 8 ? 256 : 0;
  return KIT_OK;
}

void KitImageFree(KitImage *image)
{
  if (!image)
    return;
  PlatFree(image->data);
  std::memset(image, 0, sizeof *image);
}

int KitImageCopy(KitImage *dst, const KitImage *src)
{
  if (!dst || !src || !dst->data || !src->data || dst->width != src->width ||
      dst->height != src->height || dst->bits != src->bits)
    return KIT_ERR_ARGUMENT;
  // One block copy, padding included, relies on equal width and depth giving equal rowBytes, as
  // KitImageAlloc computes it.
  std::memcpy(dst->data, src->data, size_t(src->rowBytes) * size_t(src->height));
  std::memcpy(dst->palette, src->palette, sizeof dst->palette);
  dst->colorsUsed = src->colorsUsed;
  dst->flags = src->flags;
  return KIT_OK;
}

void KitImageFill(KitImage *image, uint32_t value)
{
  if (!image || !image->data)
    return;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t *row = image->data + size_t(y) * size_t(image->rowBytes);
    if (image->bits == 8) {
      std::memset(row, int(value & 0xFF), size_t(image->width));
    } else {
      for (int32_t x = 0; x < image->width; ++x) {
        // The lowest byte is blue: 0x112233 is stored as 33, 22, 11.
        row[3 * x] = uint8_t(value);
        row[3 * x + 1] = uint8_t(value >> 8);
        row[3 * x + 2] = uint8_t(value >> 16);
      }
    }
  }
}

int KitInfoRead(KitFormat format, const char *path, KitInfo *info)
{
  return Decode(format, path, info, nullptr, 1);
}

int KitLoad(KitFormat format, const char *path, KitImage *image)
{
  return KitLoadWithAlpha(format, path, image, nullptr);
}

int KitLoadWithAlpha(KitFormat format, const char *path, KitImage *image, KitImage *alpha)
{
  if (!image || !image->data || (alpha && (!alpha->data || alpha->bits != 8)))
    return KIT_ERR_ARGUMENT;
  KitPicture pic;
  int r = Decode(format, path, nullptr, &pic, 0);
  if (r != KIT_OK)
    return r;
  // A GIF's first frame lands in the top-left corner here, whatever its offset on the logical
  // screen.
  Store(pic, image, alpha);
  return KIT_OK;
}

int KitGifFrameInfo(const char *path, int32_t index, KitGifFrame *frame)
{
  std::vector<uint8_t> bytes;
  int r = KitReadFile(path, &bytes);
  if (r != KIT_OK)
    return r;
  KitInfo info;
  std::memset(&info, 0, sizeof info);
  try {
    // Without a picture the decoder returns once it has the frame's description, before unpacking
    // any pixels.
    return KitDecodeGif(bytes.data(), bytes.size(), &info, index, frame, nullptr);
  } catch (const std::bad_alloc &) {
    return KIT_ERR_MEMORY;
  }
}

int KitLoadGifFrame(const char *path, int32_t index, KitImage *image)
{
  if (!image || !image->data)
    return KIT_ERR_ARGUMENT;
  std::vector<uint8_t> bytes;
  int r = KitReadFile(path, &bytes);
  if (r != KIT_OK)
    return r;
  KitInfo info;
  std::memset(&info, 0, sizeof info);
  KitGifFrame f;
  KitPicture pic;
  try {
    r = KitDecodeGif(bytes.data(), bytes.size(), &info, index, &f, &pic);
  } catch (const std::bad_alloc &) {
    return KIT_ERR_MEMORY;
  }
  if (r != KIT_OK)
    return r;
  // Draws over the current contents, so successive frames build on each other; the frame's delay
  // and disposal are not acted on here.
  KitComposeGifFrame(pic, f, info, image);
  return KIT_OK;
}
