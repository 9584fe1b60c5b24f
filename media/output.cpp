// The converter's output writers: kind by extension, numbered still names, the kit image and the
// pixel conversions each writer needs, GIF append, the video writer, and the temporary names
// that keep a user's file intact until its replacement is complete.
#include "media/output.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/mf.h"

namespace {

// Turns a run of frames into numbered stills, one growing GIF or a video, chosen by the path's
// extension. MediaOutputOpen settles the formats and allocates the conversion buffer;
// MediaOutputWriteFrame brings a frame into the layout its writer takes and saves it. A still is
// renamed from its temporary name at once, while a GIF or video is finished only in
// MediaOutputClose. Failures on the way are kept in the error field, and closing frees the object,
// so it must be the last call.
struct KindEntry {
  const char *extension;
  uint32_t kind;
  int32_t supportsAlpha, takesFloat;
};

// In the order the extensions are tried.
constexpr KindEntry kKinds[] = {
    {".AVI", MOK_VIDEO, 1, 0}, {".MP4", MOK_VIDEO, 1, 0}, {".JPG", MOK_JPEG, 0, 0},
    {".EXR", MOK_EXR, 1, 1},   {".PNG", MOK_PNG, 1, 0},   {".TGA", MOK_TGA, 1, 0},
    {".BMP", MOK_BMP, 0, 0},   {".TIF", MOK_TIFF, 0, 0},  {".GIF", MOK_GIF, 0, 0},
};

const KindEntry *FindKind(const char *extension, int paletteFrames)
{
  if (!extension)
    return nullptr;
  for (const KindEntry &k : kKinds) {
    if (_stricmp(extension, k.extension) != 0)
      continue;
    // GIF is accepted for palette frames only, because no step here reduces colour frames to 256
    // entries. No other entry has this extension, so the search can end.
    if (k.kind == MOK_GIF && !paletteFrames)
      return nullptr;
    return &k;
  }
  return nullptr;
}

// Covers JPEG (2), TIFF (4) and GIF (6), the kinds that are saved through kitImage; PNG, TGA, BMP
// and EXR start at 32 and bypass it.
bool IsKitKind(uint32_t kind) { return kind >= 1 && kind <= 15; }
// Adds PNG to EXR (32 to 40) to the kit kinds; MOK_NONE (0) and MOK_VIDEO (256) stay outside.
bool IsStillKind(uint32_t kind) { return kind >= 1 && kind <= 63; }

// Splits a still path into the name before the number, the digits and the extension as typed.
int SplitStillPath(const char *path, uint32_t kind, uint32_t frameCount, char *prefix,
                   char *extension, int32_t *digits)
{
  const char *dot = UtilFindExtension(path);
  size_t n = std::strlen(path);
  // The length check also bounds the prefix, which is shorter than the path, so both parts fit
  // buffers of MEDIA_PATH_CHARS with their terminator.
  if (!dot || n >= MEDIA_PATH_CHARS)
    return 0;
  // For "out/shot.PNG" cut is 8: the prefix becomes "out/shot" and the extension keeps its point
  // and its case.
  size_t cut = size_t(dot - path);
  std::memcpy(prefix, path, cut);
  prefix[cut] = 0;
  std::snprintf(extension, MEDIA_PATH_CHARS, "%s", dot);
  *digits = kind == MOK_GIF ? 0 : MediaOutputDigits(frameCount);
  return 1;
}

void FormatStillName(char *dest, size_t size, const char *prefix, int32_t digits,
                     const char *extension, uint32_t number)
{
  // The digit count is a minimum width: prefix "shot", 3 digits and number 7 give "shot007.png",
  // while a number too long for the width is written in full.
  if (digits == 0)
    std::snprintf(dest, size, "%s%s", prefix, extension);
  else
    std::snprintf(dest, size, "%s%0*u%s", prefix, int(digits), number, extension);
}

void TempName(char *dest, size_t size, const char *name)
{
  // The temporary name stays in the folder of the final one, so PutInPlace needs only a rename
  // within one volume.
  std::snprintf(dest, size, "%s.tmp", name);
}

// Puts a finished temporary file in place of the final name; 1 on success.
int PutInPlace(const char *temp, const char *name)
{
  if (MoveFileExA(temp, name, MOVEFILE_REPLACE_EXISTING))
    return 1;
  // When the move fails, only the temporary file is removed; a file already under the final name
  // is left as it was.
  StreamDeleteFile(temp);
  return 0;
}

float g_linear[256];
volatile int32_t g_linearReady;

// Palette entries are red, green, blue triples, and the output is blue, green, red, alpha with
// alpha fixed at 255. Index 2 reads palette bytes 6 to 8. The pitch applies to the source only;
// output rows are packed at width x 4 bytes.
void ExpandPalette(uint8_t *dst, const uint8_t *frame, const uint8_t *palette, int32_t pitch,
                   int32_t width, int32_t height)
{
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = frame + size_t(y) * size_t(pitch);
    uint8_t *d = dst + size_t(y) * size_t(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t *rgb = palette + 3 * s[x];
      d[4 * x] = rgb[2];
      d[4 * x + 1] = rgb[1];
      d[4 * x + 2] = rgb[0];
      d[4 * x + 3] = 255;
    }
  }
}

void Report(MediaOutput *o, const char *text, int code)
{
  if (o->progress)
    o->progress(text, code);
}

}  // namespace

uint32_t MediaOutputKindOf(const char *extension, int paletteFrames)
{
  const KindEntry *k = FindKind(extension, paletteFrames);
  return k ? k->kind : MOK_NONE;
}

int32_t MediaOutputDigits(uint32_t n)
{
  // Counts the digits of n itself, not of the last number n - 1: 10 frames get two digits, 00 to
  // 09. Counts of 0 and 1 get no number, and from 10000 up the width stays 5.
  return n >= 10000 ? 5 : n >= 1000 ? 4 : n >= 100 ? 3 : n >= 10 ? 2 : n >= 2 ? 1 : 0;
}

// Uses the same split and formatting as the writer, so the name matches the file written for that
// frame; numbers start at 0. For GIF the number is ignored and the path itself comes back.
int MediaOutputStillName(char *dest, size_t size, const char *path, uint32_t frameCount,
                         uint32_t number, int paletteFrames)
{
  const KindEntry *k = FindKind(UtilFindExtension(path), paletteFrames);
  if (!k || !IsStillKind(k->kind))
    return 0;
  char prefix[MEDIA_PATH_CHARS], extension[MEDIA_PATH_CHARS];
  int32_t digits;
  if (!SplitStillPath(path, k->kind, frameCount, prefix, extension, &digits))
    return 0;
  FormatStillName(dest, size, prefix, digits, extension, number);
  return 1;
}

int32_t MediaOutputGifDelay(uint32_t rateNum, uint32_t rateDen)
{
  // The product is taken in 64 bits and the division rounds down: 25/1 gives 4, and 30000/1001
  // gives 100100 / 30000 = 3. A zero rate gives 0 instead of a division by zero.
  return rateNum ? int32_t(uint64_t(rateDen) * 100 / rateNum) : 0;
}

uint8_t MediaFloatToByte(float v)
{
  if (!(v > 0.0f))  // NaN too
    return 0;
  float s = v * 255.0f;
  // The upper bound is tested before the cast, since converting a float outside the range of
  // uint8_t is undefined. 0.5 becomes 127.5 and then 127.
  return s >= 255.0f ? 255 : uint8_t(s);
}

void MediaFloatToRgba8(uint8_t *dst, const float *frame, int32_t width, int32_t height,
                       size_t srcRowBytes)
{
  for (int32_t y = 0; y < height; ++y) {
    // srcRowBytes counts bytes and may include padding, so the row is found through a byte pointer
    // and only then read as floats.
    const float *s = reinterpret_cast<const float *>(reinterpret_cast<const uint8_t *>(frame) +
                                                     size_t(y) * srcRowBytes);
    uint8_t *d = dst + size_t(y) * size_t(width) * 4;
    for (int32_t i = 0; i < width * 4; ++i)
      d[i] = MediaFloatToByte(s[i]);
  }
}

void MediaRgba8ToLinearFloat(float *dst, const uint8_t *frame, int32_t width, int32_t height,
                             size_t srcRowBytes)
{
  // The table is built on first use, and the flag is raised after the loop so that nonzero stands
  // for a filled table.
  if (!PlatAtomicLoad32(&g_linearReady)) {
    for (int i = 0; i < 256; ++i)
      g_linear[i] = float(std::pow(i / 255.0, 2.2));
    PlatAtomicAdd32(&g_linearReady, 1);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = frame + size_t(y) * srcRowBytes;
    float *d = dst + size_t(y) * size_t(width) * 4;
    for (int32_t x = 0; x < width; ++x) {
      d[4 * x] = g_linear[s[4 * x]];
      d[4 * x + 1] = g_linear[s[4 * x + 1]];
      d[4 * x + 2] = g_linear[s[4 * x + 2]];
      // Alpha is coverage, not colour, so it is scaled linearly and bypasses the table.
      d[4 * x + 3] = float(s[4 * x + 3]) / 255.0f;
    }
  }
}

void MediaOutputStorePal8(uint8_t *kitTopRow, uint8_t kitPalette[256][4], int32_t kitRowStep,
                          const uint8_t *frame, const uint8_t *palette, int32_t framePitch,
                          int32_t width, int32_t height)
{
  // kitRowStep may be negative, as MediaOutputOpen sets it, so the row offset is computed in
  // signed ptrdiff_t; an unsigned product would not step backwards properly.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(kitTopRow + ptrdiff_t(y) * kitRowStep, frame + size_t(y) * size_t(framePitch),
                size_t(width));
  // The frame's red, green, blue triples are turned into the kit's blue, green, red, zero entries.
  for (int i = 0; i < 256; ++i) {
    kitPalette[i][0] = palette[3 * i + 2];
    kitPalette[i][1] = palette[3 * i + 1];
    kitPalette[i][2] = palette[3 * i];
    kitPalette[i][3] = 0;
  }
}

MediaOutput *MediaOutputOpen(void *, const char *path, uint32_t frameCount, uint32_t rateNum,
                             uint32_t rateDen, int32_t width, int32_t height, int32_t pitch,
                             MediaProgressFn progress, uint32_t flags)
{
  if (!path || width < 1 || height < 1 || std::strlen(path) + 8 >= MEDIA_PATH_CHARS)
    return nullptr;
  MediaOutput *o = static_cast<MediaOutput *>(PlatAlloc(sizeof(MediaOutput)));
  if (!o)
    return nullptr;
  std::memset(o, 0, sizeof *o);
  o->width = width;
  o->height = height;
  o->frameCount = frameCount;
  o->rateNum = rateNum;
  o->rateDen = rateDen;
  // The pitch is in pixels, not bytes. Anything below the width, such as 0, means packed rows.
  o->pitch = pitch < width ? width : pitch;
  o->progress = progress;
  o->keepAlpha = (flags & MOF_KEEP_ALPHA) ? 1 : 0;
  o->floatFrames = (flags & MOF_FLOAT_FRAMES) ? 1 : 0;
  o->paletteFrames = (flags & MOF_PALETTE_FRAMES) ? 1 : 0;
  o->bits = o->paletteFrames ? 8 : 24;
  o->to24Bits = o->paletteFrames ? 0 : 1;
  std::snprintf(o->path, sizeof o->path, "%s", path);

  const char *extension = UtilFindExtension(path);
  const KindEntry *k = FindKind(extension, o->paletteFrames);
  // Common exit for failures after the allocation. It relies on the zeroed structure to see
  // whether a kit image exists, and reports code 3, a declined overwrite, even without a text. It
  // does not close the video writer, so a caller that has opened one must do that first.
  auto fail = [&](const char *text, int code) -> MediaOutput * {
    if (text || code == 3)
      Report(o, text, code);
    if (o->kitImage.data)
      KitImageFree(&o->kitImage);
    PlatFree(o->conversion);
    PlatFree(o);
    return nullptr;
  };
  if (!k)
    return fail((flags & MOF_QUIET) ? nullptr : "Unsupported output file type or color depth.", 2);
  o->kind = k->kind;
  o->supportsAlpha = k->supportsAlpha;
  o->takesFloat = k->takesFloat;
  // Only JPEG, TIFF and GIF can keep 8 bits for palette frames; the other kinds go to 24, which is
  // what turns on the palette expansion below.
  if (o->kind != MOK_JPEG && o->kind != MOK_TIFF && o->kind != MOK_GIF)
    o->bits = 24;
  // 8-bit frames reach the 24-bit writers expanded through their palette.
  const bool expand = o->paletteFrames && o->bits == 24;
  // Float frames stay float for EXR alone; the other writers get them cut down to 8 bits a
  // channel.
  const bool narrowFloat = o->floatFrames && !o->takesFloat;

  if (o->kind == MOK_VIDEO) {
    if (!(flags & MOF_NO_OVERWRITE_QUESTION) && !UtilConfirmOverwrite(path, flags & MOF_QUIET))
      return fail(nullptr, 3);
    int converted = expand || narrowFloat;
    // Converted frames arrive packed, others keep their pitch. With width 1910 and pitch 1920 the
    // row is 7640 bytes after a conversion and 7680 without one.
    o->videoWriter = MediaMfWriterOpen(path, _stricmp(extension, ".AVI") == 0 ? 0 : 1,
                                       frameCount, rateNum, rateDen, uint32_t(width),
                                       uint32_t(height), (converted ? width : o->pitch) * 4,
                                       o->keepAlpha, progress);
    if (!o->videoWriter)
      return fail("Windows couldn't create the output video file.", 2);
    o->takesSound = 1;
    o->preferredSoundRate = _stricmp(extension, ".AVI") == 0 ? 22050 : 44100;
  } else {
    if (o->kind == MOK_JPEG)
      o->jpegQuality = LauncherRegReadInt("Velkstudio", "JPEGLevel", 100);
    if (IsKitKind(o->kind)) {
      if (KitImageAlloc(&o->kitImage, width, height, o->bits) != KIT_OK)
        return fail("Out of memory.", 2);
      // The step is negative because rows are filled from the top one, with each next row lower in
      // memory.
      o->kitRowStep = -o->kitImage.rowBytes;
      o->kitTopRow = KitRow(&o->kitImage, 0);
    }
    if (!SplitStillPath(path, o->kind, frameCount, o->namePattern, o->nameExtension,
                        &o->nameDigits))
      return fail((flags & MOF_QUIET) ? nullptr : "Unsupported output file type or color depth.",
                  2);
    if (!(flags & MOF_NO_OVERWRITE_QUESTION)) {
      char first[MEDIA_PATH_CHARS];
      // Only the name of number 0 is asked about; later numbers replace existing files without a
      // question.
      FormatStillName(first, sizeof first, o->namePattern, o->nameDigits, o->nameExtension, 0);
      if (!UtilConfirmOverwrite(first, flags & MOF_QUIET))
        return fail(nullptr, 3);
    }
  }
  if (!o->supportsAlpha)
    o->keepAlpha = 0;
  size_t pixels = size_t(width) * size_t(height);
  // Sixteen bytes hold one pixel of four floats. EXR needs them to turn 8-bit frames into floats,
  // or to pack float rows that carry padding; the 8-bit conversions need four bytes a pixel.
  if (o->kind == MOK_EXR && !o->floatFrames)
    o->conversion = static_cast<uint8_t *>(PlatAlloc(pixels * 16));
  else if (o->kind == MOK_EXR && o->pitch > width)
    o->conversion = static_cast<uint8_t *>(PlatAlloc(pixels * 16));
  else if (expand || narrowFloat)
    o->conversion = static_cast<uint8_t *>(PlatAlloc(pixels * 4));
  if ((o->kind == MOK_EXR && !o->floatFrames) || expand || narrowFloat ||
      (o->kind == MOK_EXR && o->pitch > width)) {
    if (!o->conversion) {
      if (o->videoWriter) {
        // Marking the writer failed before closing it drops the video, just as a discard in
        // MediaOutputClose does.
        o->videoWriter->failed = 1;
        MediaMfWriterClose(o->videoWriter);
      }
      return fail("Out of memory.", 2);
    }
  }
  if (o->kind == MOK_GIF) {
    // Frames grow a temporary file; the one of the name stays until the GIF is complete.
    TempName(o->tempPath, sizeof o->tempPath, o->path);
    // Frames are appended, so a temporary file left from an earlier run would otherwise put its
    // frames in front of the new ones.
    StreamDeleteFile(o->tempPath);
  }
  return o;
}

void MediaOutputWriteFrame(MediaOutput *o, const void *frame, const uint8_t *palette)
{
  if (!o || !frame)
    return;
  const uint8_t *px = static_cast<const uint8_t *>(frame);
  // A pitch of 1920 pixels gives 1920 bytes for palette indices, 30720 for floats and 7680 for
  // 32-bit pixels.
  size_t rowBytes = size_t(o->pitch) * (o->paletteFrames ? 1 : o->floatFrames ? 16 : 4);
  int isFloat = o->floatFrames, isPalette = o->paletteFrames;
  // Each conversion updates px, rowBytes and its format flag together, so the code below sees a
  // packed 32-bit frame. The tests match those in MediaOutputOpen that allocated the buffer.
  if (isPalette && o->bits == 24) {
    ExpandPalette(o->conversion, px, palette, o->pitch, o->width, o->height);
    px = o->conversion;
    rowBytes = size_t(o->width) * 4;
    isPalette = 0;
  } else if (isFloat && !o->takesFloat) {
    MediaFloatToRgba8(o->conversion, reinterpret_cast<const float *>(px), o->width, o->height,
                      rowBytes);
    px = o->conversion;
    rowBytes = size_t(o->width) * 4;
    isFloat = 0;
  }

  if (o->kind == MOK_VIDEO) {
    MediaMfWriterWriteVideo(o->videoWriter, px);
    if (o->videoWriter->failed)
      o->error = 1;
    // The size of the growing file replaces the total instead of adding to it; a reading of 0
    // keeps the previous value.
    uint64_t size = UtilGetFileSize(o->videoWriter->tempPath);
    if (size)
      o->bytesWritten = size;
    return;
  }

  char name[MEDIA_PATH_CHARS], temp[MEDIA_PATH_CHARS];
  // The number advances even if the save fails later, so the following stills keep the numbers of
  // their frames.
  FormatStillName(name, sizeof name, o->namePattern, o->nameDigits, o->nameExtension,
                  o->nextNumber++);
  TempName(temp, sizeof temp, name);

  if (IsKitKind(o->kind)) {
    if (isPalette) {
      MediaOutputStorePal8(o->kitTopRow, o->kitImage.palette, o->kitRowStep, px, palette,
                           int32_t(rowBytes), o->width, o->height);
      o->kitImage.colorsUsed = 256;
    } else {
      for (int32_t y = 0; y < o->height; ++y) {
        const uint8_t *s = px + size_t(y) * rowBytes;
        uint8_t *d = o->kitTopRow + ptrdiff_t(y) * o->kitRowStep;
        // Copies the first three channels in their order and drops the fourth, as the kit image
        // has 24 bits here.
        for (int32_t x = 0; x < o->width; ++x) {
          d[3 * x] = s[4 * x];
          d[3 * x + 1] = s[4 * x + 1];
          d[3 * x + 2] = s[4 * x + 2];
        }
      }
    }
    o->kitImage.flags = 0;
    MediaImagingStartup();
  }

  int ok = 0;
  switch (o->kind) {
  case MOK_JPEG:
    ok = KitSaveJpeg(temp, &o->kitImage, o->jpegQuality) == KIT_OK;
    break;
  case MOK_TIFF:
    ok = KitSaveTiffLzw(temp, &o->kitImage) == KIT_OK;
    break;
  case MOK_GIF: {
    KitGifAppend a;
    std::memset(&a, 0, sizeof a);
    a.screenWidth = o->width;
    a.screenHeight = o->height;
    a.loopCount = 60000;
    a.delay = MediaOutputGifDelay(o->rateNum, o->rateDen);
    // The frame goes into the shared tempPath, not the per-frame temp, and the early return skips
    // the rename, which waits for MediaOutputClose. One failed append sets error, and closing then
    // deletes the whole GIF.
    ok = KitGifAppendFrame(o->tempPath, &o->kitImage, &a) == KIT_OK;
    --o->nextNumber;  // one file
    o->bytesWritten = UtilGetFileSize(o->tempPath);
    if (!ok)
      o->error = 1;
    ++o->framesWritten;
    return;
  }
  case MOK_PNG:
  case MOK_TGA:
  case MOK_BMP: {
    const int channels = o->keepAlpha ? 4 : 3;
    // The writers take red, green, blue (alpha) rows.
    uint8_t *rgb = static_cast<uint8_t *>(PlatAlloc(size_t(o->width) * size_t(o->height) * 4));
    if (rgb) {
      for (int32_t y = 0; y < o->height; ++y) {
        const uint8_t *s = px + size_t(y) * rowBytes;
        uint8_t *d = rgb + size_t(y) * size_t(o->width) * size_t(channels);
        for (int32_t x = 0; x < o->width; ++x, d += channels) {
          d[0] = s[4 * x + 2];
          d[1] = s[4 * x + 1];
          d[2] = s[4 * x];
          if (channels == 4)
            d[3] = s[4 * x + 3];
        }
      }
      KitFormat f = o->kind == MOK_PNG ? KIT_PNG : o->kind == MOK_TGA ? KIT_TGA : KIT_BMP;
      ok = KitSaveRgb(f, temp, o->width, o->height, channels, rgb, o->width * channels) ==
           KIT_OK;
      PlatFree(rgb);
    }
    break;
  }
  case MOK_EXR: {
    const float *f = reinterpret_cast<const float *>(px);
    if (!isFloat) {
      MediaRgba8ToLinearFloat(reinterpret_cast<float *>(o->conversion), px, o->width,
                              o->height, rowBytes);
      f = reinterpret_cast<const float *>(o->conversion);
    } else if (rowBytes > size_t(o->width) * 16) {
      // MediaExrSave receives a width but no row length, so padding is removed first: each row is
      // cut to width x 16 bytes.
      for (int32_t y = 0; y < o->height; ++y)
        std::memcpy(o->conversion + size_t(y) * size_t(o->width) * 16, px + size_t(y) * rowBytes,
                    size_t(o->width) * 16);
      f = reinterpret_cast<const float *>(o->conversion);
    }
    ok = MediaExrSave(f, uint32_t(o->width), uint32_t(o->height), o->keepAlpha, temp) == 0;
    break;
  }
  default:
    break;
  }
  if (ok)
    ok = PutInPlace(temp, name);
  else
    StreamDeleteFile(temp);
  // The error stays set for the life of the output, but later frames are still attempted.
  if (!ok) {
    o->error = 1;
    return;
  }
  ++o->framesWritten;
  o->bytesWritten += UtilGetFileSize(name);
}

uint32_t MediaOutputAddSoundTrack(MediaOutput *o, uint32_t rate, uint32_t bits, uint32_t channels)
{
  if (!o || o->kind != MOK_VIDEO)
    return 0;
  // A failure inside the video writer is copied to error here as well, so it shows without waiting
  // for the next frame.
  o->error |= o->videoWriter->failed ? 1 : 0;
  return MediaMfWriterCreateAudioStream(o->videoWriter, rate, bits, channels);
}

void MediaOutputWriteSound(MediaOutput *o, const void *bytes, uint32_t count)
{
  if (!o || o->kind != MOK_VIDEO)
    return;
  o->error |= o->videoWriter->failed ? 1 : 0;
  MediaMfWriterWriteAudio(o->videoWriter, bytes, count);
}

uint64_t MediaOutputClose(MediaOutput *o, int discard, int *failed)
{
  if (failed)
    *failed = 0;
  if (!o)
    return 0;
  uint64_t total = o->bytesWritten;
  int bad = 0;
  if (IsKitKind(o->kind))
    KitImageFree(&o->kitImage);
  if (o->kind == MOK_GIF) {
    // A GIF with any failed append, or with no frames at all, is deleted and counts as failed
    // unless the caller asked for the discard. The file under the final name is not touched.
    if (discard || o->error || o->framesWritten == 0) {
      StreamDeleteFile(o->tempPath);
      bad = !discard;
    } else if (!PutInPlace(o->tempPath, o->path)) {
      bad = 1;
    } else {
      total = UtilGetFileSize(o->path);
    }
  } else if (o->kind == MOK_VIDEO) {
    // Must precede the close, which is where the writer decides whether to keep the file.
    if (discard)
      o->videoWriter->failed = 1;
    bad = !MediaMfWriterClose(o->videoWriter) && !discard;
    // The size is read again after the close, since finishing the file can change it.
    total = bad || discard ? 0 : UtilGetFileSize(o->path);
  }
  if (bad)
    total = 0;
  if (failed)
    *failed = bad;
  PlatFree(o->conversion);
  PlatFree(o);
  return total;
}
