// Output writers of the converter: numbered still images (JPEG, TIFF, PNG, TGA, BMP, OpenEXR),
// one animated GIF growing by a frame per write, or an AVI or MP4 video. Every file is written
// under "<name>.tmp" in its folder and put in place only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/imagekit.h"
#include "media/media.h"

struct MediaMfWriter;

enum MediaOutputKind : uint32_t {
  MOK_NONE = 0,
  MOK_JPEG = 2,
  MOK_TIFF = 4,
  MOK_GIF = 6,
  MOK_PNG = 32,
  MOK_TGA = 33,
  MOK_BMP = 34,
  MOK_EXR = 40,
  MOK_VIDEO = 256,
};

enum MediaOutputFlags : uint32_t {
  MOF_QUIET = 1,
  MOF_NO_OVERWRITE_QUESTION = 2,
  MOF_FLOAT_FRAMES = 16,  // four 32-bit floats a pixel
  MOF_KEEP_ALPHA = 32,
  MOF_PALETTE_FRAMES = 64,  // one index a pixel, with a 768-byte palette per frame
};

struct MediaOutput {
  // Still images: the name before the number, the digit count (0: no number) and the extension
  // as typed; the number is put between them, so no character of the name is ever a format.
  char namePattern[MEDIA_PATH_CHARS];
  char nameExtension[MEDIA_PATH_CHARS];
  int32_t nameDigits;
  char path[MEDIA_PATH_CHARS];      // video and GIF: the final name
  char tempPath[MEDIA_PATH_CHARS];  // GIF: the file frames are appended to
  int32_t to24Bits;
  int32_t keepAlpha;
  int32_t width, height;
  uint32_t frameCount;
  uint32_t rateNum, rateDen;
  int32_t pitch;
  uint32_t nextNumber;
  uint32_t kind;
  int32_t bits;
  uint64_t bytesWritten;
  int32_t error;
  int32_t takesSound;
  MediaProgressFn progress;
  KitImage kitImage;
  int32_t kitRowStep;
  uint8_t *kitTopRow;
  MediaMfWriter *videoWriter;
  int32_t jpegQuality;
  int32_t supportsAlpha;
  int32_t takesFloat;
  int32_t preferredSoundRate;
  uint8_t *conversion;  // float pixels for EXR, 32-bit pixels for the 8-bit writers
  int32_t floatFrames;
  int32_t paletteFrames;
  int32_t framesWritten;
};

// The kind an extension (with its point, any case) selects, MOK_NONE when refused.
uint32_t MediaOutputKindOf(const char *extension, int paletteFrames);
// Digits of the frame number for a frame count (0: no number).
int32_t MediaOutputDigits(uint32_t frameCount);
// The file name of still number n of a path written with frameCount frames; 0 when the path's
// kind is refused (or is no still image).
int MediaOutputStillName(char *dest, size_t size, const char *path, uint32_t frameCount,
                         uint32_t number, int paletteFrames);
// GIF frame delay in hundredths of a second.
int32_t MediaOutputGifDelay(uint32_t rateNum, uint32_t rateDen);

MediaOutput *MediaOutputOpen(void *owner, const char *path, uint32_t frameCount, uint32_t rateNum,
                             uint32_t rateDen, int32_t width, int32_t height, int32_t pitch,
                             MediaProgressFn progress, uint32_t flags);
void MediaOutputWriteFrame(MediaOutput *output, const void *frame, const uint8_t *palette);
uint32_t MediaOutputAddSoundTrack(MediaOutput *output, uint32_t rate, uint32_t bits,
                                  uint32_t channels);
void MediaOutputWriteSound(MediaOutput *output, const void *bytes, uint32_t count);
// The bytes written. discard drops the file being built (GIF, video); *failed (may be null)
// becomes 1 when the output could not be finished or put in place, and the total is then 0.
uint64_t MediaOutputClose(MediaOutput *output, int discard = 0, int *failed = nullptr);

// Conversions of the write path.
void MediaOutputStorePal8(uint8_t *kitTopRow, uint8_t kitPalette[256][4], int32_t kitRowStep,
                          const uint8_t *frame, const uint8_t *palette, int32_t framePitch,
                          int32_t width, int32_t height);
// Each channel x 255 truncated and clamped to 0..255; NaN becomes 0. Rows of width pixels out.
void MediaFloatToRgba8(uint8_t *dst, const float *frame, int32_t width, int32_t height,
                       size_t srcRowBytes);
// Colour through (i / 255)^2.2, alpha i / 255. Rows of width pixels out.
void MediaRgba8ToLinearFloat(float *dst, const uint8_t *frame, int32_t width, int32_t height,
                             size_t srcRowBytes);
uint8_t MediaFloatToByte(float v);
