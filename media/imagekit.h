// The imaging kit: bottom-up image descriptors with a palette, information and loaders for BMP,
// PNG, TGA, GIF, TIFF and JPEG still images, and the JPEG, LZW TIFF and GIF-append writers.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
  KIT_MAX_SIDE = 16384,  // larger pictures are refused by every reader
  KIT_OK = 0,
  KIT_ERR_OPEN = -1,     // file missing or unreadable
  KIT_ERR_FORMAT = -2,   // not this format, or a format variant the kit does not read
  KIT_ERR_DAMAGED = -3,  // the file is of the format but its data is broken or cut short
  KIT_ERR_MEMORY = -4,
  KIT_ERR_WRITE = -5,
  KIT_ERR_ARGUMENT = -6,
};

enum KitFormat : int32_t { KIT_BMP, KIT_GIF, KIT_JPEG, KIT_PNG, KIT_TGA, KIT_TIFF };

// An image: rows bottom-up (the first row in memory is the bottom one), each padded to 4 bytes.
// Depths up to 8 are palette indices, one byte a pixel; 24 is blue, green, red.
struct KitImage {
  int32_t width, height;
  int32_t bits;      // 8 or 24 (1 and 4 are accepted by allocate and kept as 8-bit indices)
  int32_t rowBytes;
  uint8_t *data;
  uint8_t palette[256][4];  // blue, green, red, reserved
  int32_t colorsUsed;
  uint32_t flags;    // KIF_* kind flags
};

enum : uint32_t { KIF_GREY = 1 };  // the palette is a grey ramp

int KitImageAlloc(KitImage *image, int32_t width, int32_t height, int32_t bits);
void KitImageFree(KitImage *image);
int KitImageCopy(KitImage *dst, const KitImage *src);  // dst allocated alike first
void KitImageFill(KitImage *image, uint32_t value);    // an index, or 0xRRGGBB
inline uint8_t *KitRow(const KitImage *image, int32_t topDownRow)
{
  return image->data + size_t(image->height - 1 - topDownRow) * size_t(image->rowBytes);
}

// What the information calls report.
struct KitInfo {
  int32_t width, height;
  int32_t bits;             // bits per pixel of the file (1..64)
  int32_t bitsPerSample, samplesPerPixel, photometric;  // TIFF
  int32_t alphaBits;        // TGA (and the alpha of the other formats when present)
  int32_t colorType;        // PNG
  int32_t frameCount;       // GIF (1 for the others)
  int32_t background;       // GIF background colour index
  uint32_t backgroundColor; // GIF background colour as 0xRRGGBB (0 without a global table)
  int32_t loopCount;        // GIF, -1 without the looping extension
};

struct KitGifFrame {
  int32_t x, y, width, height;
  int32_t delay;        // hundredths of a second
  int32_t disposal;     // 0..3
  int32_t transparent;  // index, or -1
};

// Information per format; KIT_ERR_FORMAT when the file is not of the format.
int KitInfoRead(KitFormat format, const char *path, KitInfo *info);
// Frame facts of one GIF frame.
int KitGifFrameInfo(const char *path, int32_t index, KitGifFrame *frame);

// Loads the picture into an allocated image at least as large as the picture; the picture lands
// in the image's top-left corner. Paletted and grey sources fill an 8-bit image and its palette,
// others a 24-bit image (either kind converts when the image has the other depth).
int KitLoad(KitFormat format, const char *path, KitImage *image);
// The same, also filling an 8-bit image with the alpha (255 where the file has none).
int KitLoadWithAlpha(KitFormat format, const char *path, KitImage *image, KitImage *alpha);
// Draws GIF frame index onto the image at its position (transparent pixels left as they were);
// the image palette becomes the frame's colour table.
int KitLoadGifFrame(const char *path, int32_t index, KitImage *image);

// Writers.
int KitSaveJpeg(const char *path, const KitImage *image, int32_t quality);
int KitSaveTiffLzw(const char *path, const KitImage *image);
struct KitGifAppend {
  int32_t screenWidth, screenHeight;
  int32_t background;
  int32_t loopCount;
  int32_t x, y;
  int32_t delay;  // hundredths of a second
};
// Creates the file with its header on the first call, then adds one frame (own colour table).
int KitGifAppendFrame(const char *path, const KitImage *image, const KitGifAppend *frame);
// PNG (8-bit RGB or RGBA), run-length TGA (24 or 32 bits) or BMP (24 bits) from rows of
// red, green, blue (and alpha when channels is 4), strideBytes apart.
int KitSaveRgb(KitFormat format, const char *path, int32_t width, int32_t height,
               int32_t channels, const uint8_t *rows, int32_t strideBytes);
