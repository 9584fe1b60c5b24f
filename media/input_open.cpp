// Opening, rewinding and closing a MediaInput: name handling, list scan, detection, frame range,
// output geometry and rates.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/mov.h"
#include "media/rla.h"
#include "zarvo/zarvo.h"

// Turns a name and the open settings into a ready MediaInput, and later rewinds or frees it.
// Opening first decides between a list and a single source: a list is scanned by opening its
// entries as child inputs and summing them up, a single source goes through detection. Both paths
// then meet to fix the frame range, the scaled and cropped geometry and the rates, in that order,
// since the output frame count needs the trimmed range. The record owns its reader, streams,
// buffers and child inputs until it is closed.
static MediaParallelForFn g_parallelFor;
static volatile int32_t g_imagingStarted;

void MediaSetParallelFor(MediaParallelForFn hook) { g_parallelFor = hook; }
MediaParallelForFn MediaGetParallelFor() { return g_parallelFor; }

// The imaging kit keeps no state of its own here: starting it is a process-wide flag.
void MediaImagingStartup() { PlatAtomicCas32(&g_imagingStarted, 1, 0); }
// The flag is not a counter: the swap takes the new value, then the expected one, so repeated
// starts change nothing and a single shutdown undoes them all.
void MediaImagingShutdown() { PlatAtomicCas32(&g_imagingStarted, 0, 1); }

// The format must take exactly one string, which is why fixed messages are passed as the argument
// of "%s". Text longer than the buffer is cut, and without a progress callback nothing is
// formatted.
void MediaReport(MediaInput *input, int code, const char *format, const char *arg)
{
  if (!input->progress)
    return;
  char text[MEDIA_PATH_CHARS + 256];
  std::snprintf(text, sizeof text, format, arg);
  input->progress(text, code);
}

// The length test comes first so that the suffix pointer can't land before the start of a short
// name.
static int HasExtensionNoCase(const char *name, const char *extension)
{
  size_t n = std::strlen(name), e = std::strlen(extension);
  return n >= e && _stricmp(name + n - e, extension) == 0;
}

// Crop rules of one axis: origin x (may be negative), delivered size w, scaled size s.
void MediaCropAxis(int32_t x, uint32_t w, uint32_t s, int32_t *crop, uint32_t *copy,
                   uint32_t *pad, int32_t *place)
{
  // Summed in 64 bits, since x + w can exceed 32 bits. With s = 100, x = -10 and w = 50 the end is
  // 40: 40 pixels are copied and place is -10.
  int64_t end = int64_t(x) + w;
  *crop = 0;
  *pad = 0;
  *place = 0;
  if (x < 0 && end < 0) {
    *copy = 0;
    *place = -int32_t(s);
  } else if (x < 0) {
    *place = x;
    // The window overhangs both sides: x = -10, w = 200, s = 100 ends at 190, so all 100 pixels
    // are copied and 90 are padded after them.
    if (end > int64_t(s)) {
      *pad = uint32_t(end - s);
      *copy = s;
    } else {
      *copy = uint32_t(end);
    }
  } else if (end > int64_t(s)) {
    *crop = x;
    // Up to x = s the window still touches the picture: x = 80, w = 50, s = 100 copies 20 pixels
    // from 80 on and pads 30.
    if (uint32_t(x) > s) {
      *pad = s;
      *copy = 0;
    } else {
      *pad = uint32_t(end - s);
      *copy = s - uint32_t(x);
    }
  } else {
    *crop = x;
    *copy = w;
  }
}

// Reads outWidth and outHeight as well as the requested origin, so it must run after these are
// set, and again if the scaled size changes.
void MediaApplyCrop(MediaInput *input, uint32_t scaledWidth, uint32_t scaledHeight)
{
  MediaCropAxis(input->reqCropX, input->outWidth, scaledWidth, &input->cropX, &input->copyWidth,
                &input->padRight, &input->placeX);
  MediaCropAxis(input->reqCropY, input->outHeight, scaledHeight, &input->cropY,
                &input->copyHeight, &input->padBottom, &input->placeY);
}

// Scale-to rule of one axis (value as given at open, source size s, other axis for -1).
static uint32_t ScaleAxis(int32_t value, uint32_t s, int32_t otherValue, uint32_t otherSource,
                          uint32_t otherScaled)
{
  uint64_t r;
  // Values below -1000 are thousandths after taking off 1000: -1500 on 1920 gives 500 / 1000, so
  // 960. From -2 to -1000 they are whole multiples, -2 doubling the size. -1 follows the other
  // axis, 0 keeps the source size and positive values are pixels.
  if (value < -1000)
    r = uint64_t(int64_t(-int64_t(value) - 1000)) * s / 1000;
  else if (value <= -2)
    r = uint64_t(-int64_t(value)) * s;
  else if (value == -1)
    r = otherValue == -1 || otherSource == 0 ? s : uint64_t(s) * otherScaled / otherSource;
  else if (value == 0)
    r = s;
  else
    r = uint32_t(value);
  // A strong reduction can round down to 0, as -1001 does on 500 pixels; one pixel is kept.
  if (r == 0)
    r = 1;
  return r > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(r);
}

// Gives the size an axis has without looking at the other one. For -1 it falls back to the source
// size, so two -1 axes don't depend on each other.
static uint32_t ScaledOther(int32_t value, uint32_t s)
{
  return value == -1 ? s : ScaleAxis(value, s, 0, 0, 0);
}

void MediaComputeScaledSize(int32_t reqWidth, int32_t reqHeight, uint32_t srcWidth,
                            uint32_t srcHeight, uint32_t *width, uint32_t *height)
{
  // -1 keeps the aspect ratio against the other axis' result.
  uint32_t h = ScaledOther(reqHeight, srcHeight);
  // Both independent sizes are needed before either final one. For 1920x1080 with width 1280 and
  // height -1, w is 1280 and the height becomes 1080 * 1280 / 1920 = 720.
  uint32_t w = ScaledOther(reqWidth, srcWidth);
  *width = ScaleAxis(reqWidth, srcWidth, reqHeight, srcHeight, h);
  *height = ScaleAxis(reqHeight, srcHeight, reqWidth, srcWidth, w);
}

// A child takes over the parent's flags, forced rate and scale-to size, but no crop and no output
// rate, as the parent applies those to the joined list. The caller must close the child.
static MediaInput *OpenChild(MediaInput *parent, const char *name, uint32_t start, uint32_t end)
{
  return MediaInputOpen(name, parent->inputFlags, parent->forcedRateNum, parent->forcedRateDen, 0,
                        0, parent->reqWidth, parent->reqHeight, 0, 0, 0, 0, int32_t(start),
                        int32_t(end), 65536, 0, 256, 0, 0, 2, nullptr, "", parent->progress);
}

// Reading a list opens its entries with the same settings as the scan did, so that sizes and frame
// counts agree with the totals.
MediaInput *MediaOpenListChild(MediaInput *parent, const char *name, uint32_t start, uint32_t end)
{
  return OpenChild(parent, name, start, end);
}

static const char *const kStillExtensions[] = {".bmp", ".tga", ".gif", ".tif",
                                               ".tiff", ".jpg", ".jpeg", ".png"};

// Judges by the extension alone, except that a GIF is also asked for its frame count. A GIF whose
// information can't be read still counts as a still.
static int IsStillImageName(const char *name)
{
  const char *ext = UtilFindExtension(name);
  if (!ext)
    return 0;
  for (const char *e : kStillExtensions) {
    if (_stricmp(ext, e) != 0)
      continue;
    // An animated GIF has frames of its own to count: it is opened like a video.
    KitInfo info;
    if (_stricmp(ext, ".gif") == 0 && KitInfoRead(KIT_GIF, name, &info) == KIT_OK &&
        info.frameCount > 1)
      return 0;
    return 1;
  }
  return 0;
}

// Goes through every entry once, summing frames and sizes; 0 when the open must fail.
static int ScanList(MediaInput *input, const char *firstName, uint32_t firstStart,
                    uint32_t firstEnd)
{
  std::strcpy(input->description, "List");
  // These three start at 1 and are ANDed with each opened child, so one child without the property
  // clears it for the whole list.
  input->hasAlpha = 1;
  input->isHdr = 1;
  input->floatPixels = 1;
  char name[MEDIA_PATH_CHARS];
  std::strcpy(name, firstName);
  uint32_t start = firstStart, end = firstEnd;
  while (name[0]) {
    MediaReport(input, 0, "Opening %s...", name);
    // Once an opened entry has given a size and frames, a still adds one frame and its file size
    // without being opened. This keeps long picture lists quick to scan.
    if (input->srcWidth && input->frameCount && IsStillImageName(name)) {
      input->frameCount += 1;
      input->fileSize += UtilGetFileSize(name);
    } else {
      // One entry that fails to open fails the whole list; the caller then closes the parent.
      MediaInput *child = OpenChild(input, name, start, end);
      if (!child)
        return 0;
      if (child->workBits > input->workBits)
        input->workBits = child->workBits;
      if (child->nits > input->nits)
        input->nits = child->nits;
      // Width and height grow separately: children of 640x480 and 320x720 give a list of 640x720.
      if (child->scaledWidth > input->srcWidth)
        input->srcWidth = child->scaledWidth;
      if (child->scaledHeight > input->srcHeight)
        input->srcHeight = child->scaledHeight;
      // The first opened child sets the rate of the list; later ones don't change it.
      if (input->srcRateNum == 0) {
        input->srcRateNum = child->outRateNum;
        input->srcRateDen = child->outRateDen;
      }
      if (child->hasSound)
        input->hasSound = 1;
      input->hasAlpha &= child->hasAlpha;
      input->isHdr &= child->isHdr;
      input->floatPixels &= child->floatPixels;
      // Adds the child's delivered frames, so an entry's own start and end are already taken into
      // account.
      input->frameCount += child->outFrameCount;
      input->fileSize += child->fileSize;
      if (child->srcBits > input->srcBits)
        input->srcBits = child->srcBits;
      MediaInputClose(child);
    }
    // Overwrites name, start and end with the next entry; the loop stops when name comes back
    // empty.
    MediaNextListEntry(name, input, &start, &end);
  }
  if (input->frameCount == 0) {
    MediaReport(input, 2, "%s", "No files in the list file.");
    return 0;
  }
  return 1;
}

// Zeroing makes every pointer, handle and counter start out as null or 0, which the tests in the
// close path rely on when an open fails halfway.
static void ClearRecord(MediaInput *input) { std::memset(input, 0, sizeof *input); }

MediaInput *MediaInputOpen(const char *name, uint32_t flags, uint32_t forcedRateNum,
                           uint32_t forcedRateDen, uint32_t outRateNum, uint32_t outRateDen,
                           int32_t scaleWidth, int32_t scaleHeight, int32_t cropX, int32_t cropY,
                           int32_t cropWidth, int32_t cropHeight, int32_t start, int32_t end,
                           uint32_t paletteInterval, uint32_t paletteStart, uint32_t colors,
                           uint32_t rotation, uint32_t systemColors, uint32_t halftone,
                           const char *paletteFile, const char *operation,
                           MediaProgressFn progress)
{
  if (!name)
    return nullptr;
  if (!g_imagingStarted)
    MediaImagingStartup();
  MediaInput *input = static_cast<MediaInput *>(PlatAlloc(sizeof(MediaInput)));
  if (!input)
    return nullptr;
  ClearRecord(input);

  // The palette field holds the mode plus one, so that 0 can mean true colour.
  uint32_t palette = flags & MIF_PALETTE_MASK;
  input->trueColor = palette == 0;
  input->paletteMode = palette ? int32_t(palette) - 1 : 0;
  input->keepAlpha = flags & MIF_ALPHA;
  input->premultiplied = flags & MIF_PREMULTIPLIED;
  input->unpremultiplyAtEnd = flags & MIF_UNPREMULTIPLY_AT_END;
  // When both scaler bits are set, bilinear wins. Likewise the even field wins over the odd one
  // below, and blending adds 8: even with blend gives 9, blend alone 8.
  input->scalerKind = (flags & MIF_BILINEAR) ? 1 : (flags & MIF_BOX) ? 2 : 0;
  input->deinterlace = (flags & MIF_DEINTERLACE_EVEN) ? 1 : (flags & MIF_DEINTERLACE_ODD) ? 2 : 0;
  if (flags & MIF_DEINTERLACE_BLEND)
    input->deinterlace += 8;
  // These are the flags the children get. The scaler bit is rebuilt from scalerKind, so at most
  // one is passed on, and bits not named here stay with the parent.
  input->inputFlags = (input->scalerKind == 1 ? uint32_t(MIF_BILINEAR) : 0u) |
                      (input->scalerKind == 2 ? uint32_t(MIF_BOX) : 0u) |
                      (flags & (MIF_ALPHA | MIF_HALF_FLOAT | MIF_DEINTERLACE_EVEN |
                                MIF_DEINTERLACE_ODD | MIF_DEINTERLACE_BLEND | MIF_PREMULTIPLIED |
                                MIF_UNPREMULTIPLY_AT_END | MIF_PALETTE_MASK));
  input->forcedRateNum = forcedRateNum;
  input->forcedRateDen = forcedRateDen;
  input->adjustRateNum = outRateNum;
  input->adjustRateDen = outRateDen;
  input->reqWidth = scaleWidth;
  input->reqHeight = scaleHeight;
  input->paletteInterval = paletteInterval ? paletteInterval : 65536;
  input->systemColors = systemColors;
  input->halftone = halftone;
  input->palStart = paletteStart;
  // palStart may move during reading; this copy lets a reset put it back.
  input->palBaseStart = paletteStart;
  input->paletteColors = colors;
  // Rotation may take up to half of the colours, rounded up: with 256 colours a request of 200 is
  // held to 128, leaving palCount at 128. With one colour the limit drops to 0.
  uint32_t rot = (colors + 1) / 2;
  // At least one entry stays in the range.
  if (rot + 1 > colors)
    rot = colors ? colors - 1 : 0;
  input->rotation = rotation < rot ? rotation : rot;
  input->palCount = colors - input->rotation;
  input->progress = progress;
  if (paletteFile && paletteFile[0])
    std::snprintf(input->paletteFile, sizeof input->paletteFile, "%s", paletteFile);

  // A trailing "|digits" names a video inside a self-playing executable; the number is unused.
  char given[MEDIA_PATH_CHARS];
  std::snprintf(given, sizeof given, "%s", name);
  char *bar = std::strrchr(given, '|');
  if (bar && bar[1]) {
    // Only a tail made up wholly of digits is cut off: "demo.exe|3" becomes "demo.exe", while
    // "a|b" stays as it is.
    const char *p = bar + 1;
    while (*p >= '0' && *p <= '9')
      ++p;
    if (*p == 0)
      *bar = 0;
  }
  std::strcpy(input->path, given);

  int parentScales = 1;
  char entry[MEDIA_PATH_CHARS];
  std::strcpy(entry, given);
  uint32_t entryStart = 0, entryEnd = 0;
  int list = 0;
  // The first call runs without a list stream, so a name that yields an entry and sets seqPattern
  // is a list by itself. A .lst file needs its stream opened first and the entry fetched again.
  if (MediaNextListEntry(entry, input, &entryStart, &entryEnd) && input->seqPattern[0]) {
    list = 1;
  } else if (HasExtensionNoCase(given, ".lst")) {
    input->listStream = StreamOpenRead(4096, given, 0);
    if (!input->listStream) {
      // This call also frees the record, so nothing may touch input after it.
      MediaDetectionFailed(input, given);
      return nullptr;
    }
    list = 1;
    MediaNextListEntry(entry, input, &entryStart, &entryEnd);
  }

  if (list) {
    input->reqCropX = 0;
    if (!ScanList(input, entry, entryStart, entryEnd)) {
      MediaInputClose(input);
      return nullptr;
    }
    input->kind = MIK_LIST;
    // The children receive these settings through inputFlags; leaving them on in the parent would
    // apply them a second time.
    input->deinterlace = 0;
    input->premultiplied = 0;
    input->unpremultiplyAtEnd = 0;
    // The children apply the forced rate and the scale-to size (the record keeps both for
    // them); the parent itself neither scales nor forces a rate.
    parentScales = 0;
    if (!input->path[0])
      std::strcpy(input->path, given);
    // The scan has read the list to its end, so delivery must start over from the first entry.
    if (input->listStream)
      StreamSeek(input->listStream, 0);
    input->seqNext = input->seqEnd = input->seqBase = 0;
    input->repeatCount = 0;
    input->totalFrames = input->frameCount;
  } else {
    if (UtilFindExtension(given) && !UtilPathExists(given)) {
      MediaReport(input, 2, "File not found: %s", given);
      PlatFree(input);
      return nullptr;
    }
    input->srcRateNum = forcedRateNum;
    input->srcRateDen = forcedRateDen;
    // The range goes through the record and is read back after detection, so a range changed there
    // takes effect.
    input->startArg = start;
    input->endArg = end;
    if (!MediaDetect(input, given)) {
      MediaDetectionFailed(input, given);
      return nullptr;
    }
    if (!input->hasAlpha) {
      input->premultiplied = 0;
      input->unpremultiplyAtEnd = 0;
    }
    input->fileSize = UtilGetFileSize(input->path);
    // For a video inside an executable only the bytes from its offset on count. The comparison
    // keeps the unsigned difference from wrapping.
    if (input->exeFile)
      input->fileSize = input->fileSize > input->exeOffset ? input->fileSize - input->exeOffset : 0;
  }
  // A source without frames has nothing to deliver (and would divide by zero below).
  if (input->frameCount == 0) {
    MediaReport(input, 2, "Error opening: %s", given);
    MediaInputClose(input);
    return nullptr;
  }
  if (input->kind != MIK_LIST) {
    start = input->startArg;
    end = input->endArg;
  }

  // Frame range.
  uint32_t F = input->frameCount;
  // Frames count from 1, both ends included, and negative values count from the end: with 100
  // frames, -10 to -1 becomes 91 to 100. 0 stands for the first frame as start and, as end, for a
  // large value that is cut to F below.
  int64_t s = start == 0 ? 1 : start < 0 ? int64_t(start) + F + 1 : start;
  int64_t e = end == 0 ? 16777215 : end < 0 ? int64_t(end) + F + 1 : end;
  // A value still negative counts as very large; one just before the first frame as the first.
  uint32_t us = s == 0 ? 1 : s < 0 ? 0xFFFFFFFFu : uint32_t(s > 0xFFFFFFFFll ? 0xFFFFFFFFll : s);
  // An end that lands before frame 1 is taken as the last frame, not as an empty range.
  uint32_t ue = e < 1 ? 0xFFFFFFFFu : uint32_t(e > 0xFFFFFFFFll ? 0xFFFFFFFFll : e);
  if (us > F)
    us = F;
  if (ue > F)
    ue = F;
  // An end before the start leaves one frame: 50 to 20 delivers frame 50 alone.
  if (ue < us)
    ue = us;
  input->totalFrames = F;
  // firstFrame counts from 0, so 91 to 100 is stored as 90 with a count of 10.
  input->firstFrame = us - 1;
  input->frameCount = ue - us + 1;

  // Output geometry.
  MediaComputeScaledSize(parentScales ? input->reqWidth : 0, parentScales ? input->reqHeight : 0,
                         input->srcWidth, input->srcHeight, &input->scaledWidth,
                         &input->scaledHeight);
  uint32_t w = cropWidth > 0 ? uint32_t(cropWidth) : input->scaledWidth;
  uint32_t h = cropHeight > 0 ? uint32_t(cropHeight) : input->scaledHeight;
  // Rounds down to a multiple of 32 but never below 32: 100 becomes 96 and 20 becomes 32.
  if (flags & MIF_ROUND32) {
    w = w < 32 ? 32 : w & ~31u;
    h = h < 32 ? 32 : h & ~31u;
  }
  input->outWidth = w;
  input->outHeight = h;
  input->outPitch = (w + 3) & ~3u;
  // The crop origin is stored only now, after outWidth and outHeight are final, as MediaApplyCrop
  // combines them.
  input->reqCropX = cropX;
  input->reqCropY = cropY;
  MediaApplyCrop(input, input->scaledWidth, input->scaledHeight);
  // An unknown source depth must become 32 before the next test, which lifts the working depth to
  // at least the source depth.
  if (input->srcBits == 0)
    input->srcBits = 32;
  if (input->workBits < input->srcBits)
    input->workBits = input->srcBits;
  // Any change of size on either axis needs a working depth of at least 32 bits.
  if ((input->scaledWidth != input->srcWidth || input->scaledHeight != input->srcHeight) &&
      input->workBits < 32)
    input->workBits = 32;

  // Rates.
  if (input->srcRateNum == 0 || input->srcRateDen == 0) {
    // A source without a usable rate is taken as 15 frames a second, which also keeps zero out of
    // the divisions below.
    input->srcRateNum = 15;
    input->srcRateDen = 1;
  }
  UtilReduceFraction(&input->srcRateNum, &input->srcRateDen);
  if (parentScales && input->forcedRateNum && input->forcedRateDen) {
    input->rateNum = input->forcedRateNum;
    input->rateDen = input->forcedRateDen;
  } else {
    input->rateNum = input->srcRateNum;
    input->rateDen = input->srcRateDen;
  }
  UtilReduceFraction(&input->rateNum, &input->rateDen);
  input->outRateNum = input->rateNum;
  input->outRateDen = input->rateDen;
  if (outRateNum && outRateDen) {
    // Output frames are the duration times the new rate: 100 frames at 25 going to 10 a second
    // give 40. A single frame would give 0, and then the requested rate is dropped.
    uint64_t count = uint64_t(input->frameCount) * input->rateDen * outRateNum /
                     (uint64_t(input->rateNum) * outRateDen);
    if (count) {
      input->outRateNum = outRateNum;
      input->outRateDen = outRateDen;
    }
  }
  UtilReduceFraction(&input->outRateNum, &input->outRateDen);
  // The frame duration in hundred-thousandths of a second, stored negative: 25 frames a second
  // give -4000.
  input->frameTime = -int32_t(uint64_t(input->outRateDen) * 100000 / input->outRateNum);
  uint64_t outCount = uint64_t(input->frameCount) * input->rateDen * input->outRateNum /
                      (uint64_t(input->rateNum) * input->outRateDen);
  // At least one frame is delivered, and a count beyond 32 bits is held at the maximum.
  input->outFrameCount = outCount == 0 ? 1 : outCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(outCount);
  std::snprintf(input->operation, sizeof input->operation, "%s",
                operation && operation[0] ? operation : "Processing");
  input->gamma.built = 0;
  return input;
}

// Reports the failure and then closes the input, so callers must return at once without using or
// freeing it.
void MediaDetectionFailed(MediaInput *input, const char *name)
{
  if (input->progress) {
    if (HasExtensionNoCase(name, ".mov") || HasExtensionNoCase(name, ".qt"))
      MediaReport(input, 2, "%s",
                  "You specified a QuickTime video file and we couldn't open it.\n\n You can try "
                  "installing Quicktime from Apple's website to convert these files.");
    else
      MediaReport(input, 2, "Error opening: %s", name);
  }
  MediaInputClose(input);
}

// Releases what the detected kind holds; kind selects the union of reader resources to close, so
// it must still be the value set at open. The shared reader buffer goes last, after the reader
// that may use it.
static void CloseReader(MediaInput *input)
{
  switch (input->kind) {
  case MIK_ZARVO:
    ZarvoClose(input->zarvo);
    input->zarvo = nullptr;
    break;
  case MIK_RAW:
    if (input->rawStream)
      StreamClose(input->rawStream);
    input->rawStream = nullptr;
    break;
  case MIK_PRORES_MOV:
    MediaCloseProResMov(input);
    break;
  case MIK_SERVER_QUICKTIME:
  case MIK_SERVER_DROSSET:
    MediaCloseServer(input);
    break;
  case MIK_WINDOWS_MEDIA:
    MediaCloseMf(input);
    break;
  case MIK_EXR:
    MediaCloseExr(input);
    break;
  case MIK_RLA:
    MediaCloseRla(input);
    break;
  default:
    break;
  }
  if (input->kind < 32)
    MediaCloseStill(input);
  PlatFree(input->readerBuffer);
  input->readerBuffer = nullptr;
}

// Returns the input to its first frame without detecting again: geometry, rates and frame range
// stay as opened, while counters, palettes and the output buffer are cleared.
void MediaInputReset(MediaInput *input)
{
  if (!input)
    return;
  input->framesRead = 0;
  input->outFramesDone = 0;
  input->atEnd = 0;
  input->positioned = 0;
  input->pendingFrame = 0;
  input->paletteCountdown = 0;
  std::memset(input->palette, 0, sizeof input->palette);
  std::memset(input->srcPalette, 0, sizeof input->srcPalette);
  if (input->outFrame)
    std::memset(input->outFrame, 0, MediaOutputBufferBytes(input));
  switch (input->kind) {
  case MIK_RAW:
    // Raw reading starts over at byte 20 of the stream, not at its beginning.
    if (input->rawStream)
      StreamSeek(input->rawStream, 20);
    break;
  case MIK_ZARVO:
    ZarvoGoto(input->zarvo, 1, 1);
    break;
  case MIK_PRORES_MOV:
    MediaMovSetProResFrame(static_cast<MediaMovProResReader *>(input->reader), 0);
    break;
  case MIK_WINDOWS_MEDIA:
    MediaRewindMf(input);
    break;
  case MIK_SERVER_QUICKTIME:
  case MIK_SERVER_DROSSET:
    MediaRewindServer(input);
    break;
  default:
    break;
  }
  input->gifFrame = 0;
  input->gifState = 0;
  // The pointer is nulled after closing, since a later reset or close would otherwise close the
  // same child twice.
  if (input->paletteChild) {
    MediaInputClose(input->paletteChild);
    input->paletteChild = nullptr;
  }
  if (input->listStream)
    StreamSeek(input->listStream, 0);
  input->seqNext = input->seqEnd = 0;
  input->repeatCount = 0;
  // Dropping the open entry together with the list rewind makes the next read begin with the first
  // entry again.
  if (input->listChild) {
    MediaInputClose(input->listChild);
    input->listChild = nullptr;
  }
  input->palStart = input->palBaseStart;
  input->paletteAlternate = 0;
}

// Accepts null, which lets it call itself on child inputs that may not exist. The reader is closed
// before the executable's handle and the buffers, while the record is still intact.
void MediaInputClose(MediaInput *input)
{
  if (!input)
    return;
  CloseReader(input);
  if (input->exeFile)
    CloseHandle(input->exeFile);
  PlatFree(input->outFrame);
  PlatFree(input->remapTable);
  PlatFree(input->colorCache);
  MediaInputClose(input->paletteChild);
  if (input->listStream)
    StreamClose(input->listStream);
  MediaInputClose(input->listChild);
  PlatFree(input->workBuffer[0]);
  PlatFree(input->workBuffer[1]);
  MediaScalerFree(input->scaler[0]);
  MediaScalerFree(input->scaler[1]);
  ClearRecord(input);
  PlatFree(input);
}
