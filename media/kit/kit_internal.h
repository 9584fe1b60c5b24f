// Inside the imaging kit: the decoded picture every reader produces, a bounded byte reader and
// the per-format decoders.
#pragma once

#include <cstdint>
#include <vector>

#include "media/imagekit.h"

// A decoded picture, rows top-down: one palette index a pixel, or blue, green, red.
struct KitPicture {
  int32_t width = 0, height = 0;
  int32_t indexed = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> alpha;  // width x height, empty when the file has no alpha
  uint8_t palette[256][4] = {};
  int32_t colors = 0;
  int32_t grey = 0;

  // Sizes the buffers; false when the sides are out of range.
  bool Make(int64_t w, int64_t h, int isIndexed, int withAlpha);
  uint8_t *Row(int32_t y) { return pixels.data() + size_t(y) * size_t(width) * (indexed ? 1 : 3); }
  const uint8_t *Row(int32_t y) const
  {
    return pixels.data() + size_t(y) * size_t(width) * (indexed ? 1 : 3);
  }
  void GreyPalette(int32_t levels);
};

// Little- or big-endian reads that never leave the buffer: past the end they give 0 and set
// the failed flag.
struct KitReader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  bool bigEndian = false;
  bool failed = false;

  KitReader(const uint8_t *d, size_t n) : data(d), size(n) {}
  bool Has(size_t n) const { return pos <= size && size - pos >= n; }
  uint8_t U8()
  {
    if (!Has(1)) {
      failed = true;
      return 0;
    }
    return data[pos++];
  }
  uint32_t U16()
  {
    uint32_t a = U8(), b = U8();
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  }
  uint32_t U32()
  {
    uint32_t a = U16(), b = U16();
    return bigEndian ? (a << 16 | b) : (b << 16 | a);
  }
  void Skip(size_t n)
  {
    if (!Has(n)) {
      failed = true;
      pos = size;
    } else {
      pos += n;
    }
  }
  void Seek(size_t p)
  {
    if (p > size) {
      failed = true;
      p = size;
    }
    pos = p;
  }
};

// A decoder fills info (always) and, unless infoOnly, the picture. Results are KIT_* codes.
typedef int (*KitDecodeFn)(const uint8_t *data, size_t size, KitInfo *info, KitPicture *picture,
                           int infoOnly);
int KitDecodeBmp(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly);
int KitDecodePng(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly);
int KitDecodeTga(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly);
int KitDecodeTiff(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly);
int KitDecodeJpeg(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly);
// GIF: frame index -1 composes nothing and only reads the information; otherwise the one frame
// is decoded into a picture of its own rectangle (indexed, with its colour table).
int KitDecodeGif(const uint8_t *data, size_t size, KitInfo *info, int32_t index,
                 KitGifFrame *frame, KitPicture *pic);

// Draws a decoded frame onto the image at the frame's position: only pixels that are not the
// frame's transparent index, clipped to the logical screen and the image; an 8-bit image takes
// the frame's colour table.
void KitComposeGifFrame(const KitPicture &pic, const KitGifFrame &frame, const KitInfo &info,
                        KitImage *image);

// The whole file in memory (at most 1 GB); KIT_OK or KIT_ERR_OPEN / KIT_ERR_MEMORY.
int KitReadFile(const char *path, std::vector<uint8_t> *bytes);
int KitWriteFile(const char *path, const void *data, size_t size, int append);

// LZW code streams of GIF and TIFF. Decoders write at most outSize bytes (the rest is left
// untouched) and return the bytes written; a broken stream ends the output where it breaks.
size_t KitGifLzwDecode(const uint8_t *data, size_t size, int minCodeSize, uint8_t *out,
                       size_t outSize);
void KitGifLzwEncode(const uint8_t *pixels, size_t count, int minCodeSize,
                     std::vector<uint8_t> *out);
size_t KitTiffLzwDecode(const uint8_t *data, size_t size, uint8_t *out, size_t outSize);
void KitTiffLzwEncode(const uint8_t *pixels, size_t count, std::vector<uint8_t> *out);
