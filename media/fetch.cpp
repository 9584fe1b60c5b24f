// The frame pipeline of a MediaInput: reading one source frame with the reader of its kind under
// the crash guard, the chain of filters in the ping-pong work buffers, frame-rate conversion, and
// the final copy into the output frame.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/rla.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"

namespace {

// Depths below 8 bits count as one byte, so a pointer step across a row is at least one byte; 24
// bits give 3 and 128 give 16.
uint32_t BytesPerPixel(uint32_t bits) { return bits >= 8 ? bits / 8 : 1; }

// Size of a pixel the filters write: four floats or four bytes. The work buffers are sized by it,
// while the frame a reader hands over may have another depth.
int PixelBytesOfPipeline(const MediaInput *input) { return input->floatPixels ? 16 : 4; }

// The current frame as a reader left it, in one of the pipeline's layouts.
void SetFrame(MediaInput *input, uint8_t *base, int32_t pitch, uint32_t bits)
{
  input->frameBase = base;
  input->framePitch = pitch;
  input->frameBits = bits;
}

// The frame a reader falls back to when it has nothing to show: black, at the source size.
void UseBlankFrame(MediaInput *input)
{
  uint32_t px = input->floatPixels ? 16 : 4;
  // The product is widened to 64 bits before the multiplication, so large float frames do not
  // overflow.
  uint64_t bytes = uint64_t(input->srcWidth) * input->srcHeight * px + 64;
  // The black frame is made once and kept. Filters write into the work buffers, so it can be
  // handed out again without clearing. If the allocation fails, frameBase stays null and the
  // caller has to check for it.
  if (!input->blankFrame) {
    input->blankFrame = static_cast<uint8_t *>(PlatAlloc(bytes));
    if (input->blankFrame)
      std::memset(input->blankFrame, 0, bytes);
  }
  if (input->blankFrame)
    SetFrame(input, input->blankFrame, int32_t(input->srcWidth * px), px * 8);
}

// Picks the work buffer that the current frame is not in, so a pass does not overwrite the pixels
// it is still reading. A frame outside both buffers goes to buffer 0. Null means no memory, and
// the callers then skip their pass.
uint8_t *WorkTarget(MediaInput *input)
{
  int which = input->frameBase == input->workBuffer[0] ? 1 : 0;
  return MediaInputEnsureWorkBuffer(input, which);
}

// Makes a finished pass the current frame. The pitch comes from scaledWidth, so the pass must have
// written packed rows of that width: 720 pixels are 2880 bytes in the 8-bit pipeline and 11520 in
// the float one.
void FrameFromWork(MediaInput *input, uint8_t *buffer)
{
  uint32_t px = uint32_t(PixelBytesOfPipeline(input));
  SetFrame(input, buffer, int32_t(input->scaledWidth * px), px * 8);
}

// ---- readers ----

struct ZarvoStep {
  HZARVO z;
};

void DecodeZarvo(void *arg) { ZarvoDoFrame(static_cast<ZarvoStep *>(arg)->z); }

// Decodes the stream's current frame into readerBuffer and then steps the stream on. It returns 0
// because no source palette is involved; the first read is marked as changed by
// MediaInputReadFrame.
int ReadZarvo(MediaInput *input)
{
  HZARVO z = input->zarvo;
  uint32_t px = input->floatPixels ? 16 : 4;
  uint32_t pitch = input->srcWidth * px;
  // If this allocation fails, frameBase is still null and MediaInputReadFrame puts the blank frame
  // in its place.
  if (!input->readerBuffer) {
    uint64_t bytes = uint64_t(pitch) * input->srcHeight + 64;
    input->readerBuffer = static_cast<uint8_t *>(PlatAlloc(bytes));
    if (!input->readerBuffer)
      return 0;
    std::memset(input->readerBuffer, 0, bytes);
  }
  ZarvoStep step{z};
  if (!input->positioned) {
    input->positioned = 1;
    // Frames ahead of the range are decoded one after another, not jumped over, and this happens
    // once, on the first read.
    for (uint32_t i = 0; i < input->firstFrame; ++i) {
      char text[96];
      // Source index turned into a one-based output frame number. With a 24/1 source and 30/1
      // output, index 48 gives 48 * 30 / 24 + 1 = 61.
      uint64_t shown = uint64_t(i) * input->outRateNum * input->rateDen /
                           (uint64_t(input->outRateDen) * input->rateNum) + 1;
      std::snprintf(text, sizeof text, "Skipping frame %u...", uint32_t(shown));
      if (input->progress)
        input->progress(text, i == 0 ? 1 : 0);
      // A crash in a skipped frame is reported and the stream still steps on, so the count of
      // skipped frames stays right.
      if (MediaGuarded([&] { DecodeZarvo(&step); }))
        MediaReportCrash(input, MGR_ZARVO_SKIP, nullptr);
      ZarvoNextFrame(z);
    }
  }
  // After a crash nothing is written to readerBuffer, so the previous picture is shown again, or
  // black if there was none.
  if (MediaGuarded([&] { DecodeZarvo(&step); })) {
    MediaReportCrash(input, MGR_ZARVO_READ, nullptr);
  } else if (input->floatPixels) {
    // HDR frames bypass the library's own copy: their planes are converted straight to linear
    // floats, four to a pixel.
    MediaConvertHdrToLinear(input, input->readerBuffer, ptrdiff_t(pitch));
  } else {
    ZarvoCopyToBuffer(z, input->readerBuffer, int32_t(pitch), int32_t(input->srcHeight), 0, 0, 5);
  }
  input->frameBytes = z->frameSize;
  SetFrame(input, input->readerBuffer, int32_t(pitch), px * 8);
  // The stream is left on the following frame, because the next call decodes before it steps.
  ZarvoNextFrame(z);
  return 0;
}

int ReadRaw(MediaInput *input)
{
  uint32_t w = input->srcWidth, h = input->srcHeight;
  // Rows are padded to a multiple of four bytes: a width of 5 gives a pitch of 8.
  uint32_t pitch = (w + 3) & ~3u;
  if (!input->readerBuffer) {
    uint64_t bytes = uint64_t(pitch) * h + 64;
    input->readerBuffer = static_cast<uint8_t *>(PlatAlloc(bytes));
    if (!input->readerBuffer)
      return 0;
    std::memset(input->readerBuffer, 0, bytes);
  }
  // Frames before the range are read past on the first read, their palettes kept.
  uint32_t skip = input->positioned ? 0 : input->firstFrame;
  input->positioned = 1;
  int changed = MediaReadRawRecords(input->rawStream, w, h, pitch, skip, input->readerBuffer,
                                    input->srcPalette);
  // The byte count leaves out the row padding, so it can be smaller than pitch times height.
  input->frameBytes = w * h;
  SetFrame(input, input->readerBuffer, int32_t(pitch), 8);
  return changed;
}

// Gives the pipeline something to show when there is no picture: four zeroed rows of four 8-bit
// pixels, allocated once and counted as zero frame bytes.
int ReadSoundOnly(MediaInput *input)
{
  if (!input->readerBuffer) {
    input->readerBuffer = static_cast<uint8_t *>(PlatAlloc(16));
    if (!input->readerBuffer)
      return 0;
    std::memset(input->readerBuffer, 0, 16);
  }
  SetFrame(input, input->readerBuffer, 4, 8);
  input->frameBytes = 0;
  return 0;
}

// Returns 1 when a child was opened, 0 when there is no entry or the open failed, and -1 when the
// file is missing. ReadList depends on the difference: just the -1 case lets the previous picture
// stand in.
int OpenNextListChild(MediaInput *input, uint32_t skip)
{
  char name[MEDIA_PATH_CHARS];
  uint32_t start, end;
  MediaNextListEntry(name, input, &start, &end);
  // An empty name means the entries have run out. One more try follows, so a list or sequence
  // shorter than the output can go round again, and a second empty name ends the attempt instead
  // of looping.
  if (!name[0]) {
    if (!input->listStream)
      input->seqPattern[0] = 0;  // a sequence given as the name starts again
    MediaNextListEntry(name, input, &start, &end);
  }
  if (!name[0])
    return 0;
  // The existence test applies just to names with an extension; others go to MediaOpenListChild
  // unchecked.
  if (UtilFindExtension(name) && !UtilPathExists(name)) {
    // A member that vanished since the open: say so, and let the last frame stand for it.
    MediaReport(input, 4, "Missing file in the list or sequence: %s", name);
    return -1;
  }
  if (skip) {
    // Frames of this entry to skip: move its start on.
    uint32_t first = start ? start : 1;
    start = first + skip;
    if (end && end < start)
      end = start;
  }
  input->listChild = MediaOpenListChild(input, name, start, end);
  return input->listChild != nullptr;
}

// Takes a frame from the current child, which has already scaled and filtered it, and opens the
// next child when that one has ended. The parent borrows the child's pixels without copying them,
// so the child has to stay open until the output copy is done.
int ReadList(MediaInput *input, int denoise, uint32_t smoothness, int contrast, int brightness,
             float gamma, int blackClamp)
{
  // The finished entry stays open until the next one is: a missing next member repeats it.
  MediaInput *previous = nullptr;
  if (input->listChild && input->listChild->atEnd) {
    previous = input->listChild;
    input->listChild = nullptr;
  }
  if (!input->positioned) {
    input->positioned = 1;
    // The start of the range counts frames across the whole list, so entries that lie wholly
    // before it are opened for their length and closed again.
    uint32_t skip = input->firstFrame;
    int opened;
    while (!input->listChild && (opened = OpenNextListChild(input, 0)) < 0 && skip)
      --skip;  // a missing member counts as its one frame
    if (!input->listChild)
      return 0;
    // With a first frame of 25 and entries of 10 frames, two entries are closed, 5 remains, and
    // the third is reopened below at its one-based frame 6, ending at 10.
    while (skip && skip >= input->listChild->frameCount) {
      skip -= input->listChild->frameCount;
      MediaInputClose(input->listChild);
      input->listChild = nullptr;
      while ((opened = OpenNextListChild(input, 0)) < 0 && skip)
        --skip;
      if (!input->listChild)
        return 0;
    }
    if (skip) {
      // Reopen the same entry further on: the entry reader is one step past it.
      MediaInput *c = input->listChild;
      char name[MEDIA_PATH_CHARS];
      // The name is copied first because c->path belongs to the child that is about to be closed.
      std::strcpy(name, c->path);
      uint32_t start = c->firstFrame + 1 + skip, end = c->firstFrame + c->frameCount;
      MediaInputClose(c);
      input->listChild = MediaOpenListChild(input, name, start, end);
      if (!input->listChild)
        return 0;
    }
  }
  if (!input->listChild) {
    // Result -1 brings the finished child back. Its atEnd flag stops its fetch loop before another
    // read, so its last frame is repeated, and the next call tries the following entry.
    int opened = OpenNextListChild(input, 0);
    if (opened < 0 && previous) {
      input->listChild = previous;
      previous = nullptr;
    }
  }
  MediaInputClose(previous);
  if (!input->listChild)
    return 0;
  MediaInput *c = input->listChild;
  // The child computes its cropStart during the fetch, so it needs the crop position beforehand.
  c->cropX = input->cropX;
  c->cropY = input->cropY;
  int changed = MediaInputFetchFrame(c, denoise, smoothness, contrast, brightness, gamma,
                                     blackClamp);
  // These are the child's own buffers, valid until its next fetch or its close.
  input->frameBits = c->frameBits;
  input->cropStart = c->cropStart;
  input->frameBase = c->frameBase;
  input->framePitch = c->framePitch;
  input->frameBytes = c->frameBytes;
  // Children of other sizes fit into the parent's frame by the same crop rules.
  MediaCropAxis(input->reqCropX, input->outWidth, c->scaledWidth, &input->cropX,
                &input->copyWidth, &input->padRight, &input->placeX);
  MediaCropAxis(input->reqCropY, input->outHeight, c->scaledHeight, &input->cropY,
                &input->copyHeight, &input->padBottom, &input->placeY);
  // The start is worked out again for the crop just computed. With cropY 2, a pitch of 2880, cropX
  // 10 and 32 bits it lies 5760 + 40 = 5800 bytes into the frame.
  input->cropStart = c->frameBase + ptrdiff_t(input->cropY) * c->framePitch +
                     ptrdiff_t(input->cropX) * BytesPerPixel(c->frameBits);
  if (changed)
    std::memcpy(input->srcPalette, c->srcPalette, sizeof input->srcPalette);
  return changed;
}

// ---- filters ----

void PrepareScaler(MediaInput *input, uint32_t smoothness, int deinterlaceMode)
{
  uint32_t sw = input->srcWidth, sh = input->srcHeight;
  uint32_t tw = input->scaledWidth, th = input->scaledHeight;
  // Size change as a fraction of the source, where 25600 is the full size: 480 lines scaled to 720
  // give 240 * 25600 / 480 = 12800, or one half. The signs are dropped below, so shrinking and
  // enlarging count alike.
  int64_t dv = sh ? (int64_t(th) - sh) * 25600 / int64_t(sh) : 0;
  int64_t dh = sw ? (int64_t(tw) - sw) * 25600 / int64_t(sw) : 0;
  if (dv < 0)
    dv = -dv;
  if (dh < 0)
    dh = -dh;
  // One value carries both amounts: vertical in the upper 16 bits, horizontal in the lower 16.
  int64_t vertical = smoothness >> 16, horizontal = smoothness & 0xFFFF;
  // Softening is dropped on an axis whose size already changes by at least that amount.
  if (dh >= horizontal)
    horizontal = 0;
  // Mode 8 without a field number is handled here instead of by the field deinterlacer: the
  // picture passes through at most half its target height, which mixes neighbouring lines.
  if (deinterlaceMode == 8 && vertical < 12800)
    vertical = 12800;
  if (dv >= vertical)
    vertical = 0;
  uint32_t sizes[2][4] = {};
  int count = 0;
  if (horizontal || vertical) {
    // Softening scales to a smaller size and then back up. A target width of 640 with horizontal
    // 6400 gives 640 * 19200 / 25600 = 480, and the second pass returns to 640.
    uint32_t iw = uint32_t(int64_t(tw) * (25600 - horizontal) / 25600);
    uint32_t ih = uint32_t(int64_t(th) * (25600 - vertical) / 25600);
    if (iw < 1)
      iw = 1;
    if (ih < 1)
      ih = 1;
    // A pass that would keep the size is left out, so softening may need one scaler instead of
    // two.
    if (iw != sw || ih != sh) {
      uint32_t s[4] = {iw, ih, sw, sh};
      std::memcpy(sizes[count++], s, sizeof s);
    }
    if (iw != tw || ih != th) {
      uint32_t s[4] = {tw, th, iw, ih};
      std::memcpy(sizes[count++], s, sizeof s);
    }
  } else if (tw != sw || th != sh) {
    uint32_t s[4] = {tw, th, sw, sh};
    std::memcpy(sizes[count++], s, sizeof s);
  }
  for (int i = 0; i < 2; ++i) {
    MediaScaler *&sc = input->scaler[i];
    if (i >= count) {
      MediaScalerFree(sc);
      sc = nullptr;
      continue;
    }
    const uint32_t *s = sizes[i];
    // Scalers are kept from frame to frame and rebuilt when one of the four sizes differs. The
    // entries are in the order target width, target height, source width, source height.
    if (sc && uint32_t(sc->targetWidth) == s[0] && uint32_t(sc->targetHeight) == s[1] &&
        uint32_t(sc->sourceWidth) == s[2] && uint32_t(sc->sourceHeight) == s[3])
      continue;
    MediaScalerFree(sc);
    sc = MediaScalerCreate(int(input->scalerKind), int32_t(s[0]), int32_t(s[1]), int32_t(s[2]),
                           int32_t(s[3]));
  }
}

void RunScaler(MediaInput *input, MediaScaler *sc)
{
  // Each scaler writes its own target size; the buffer is sized for the larger of the two.
  uint64_t need = uint64_t(sc->targetWidth) * sc->targetHeight;
  if (need > uint64_t(input->scaledWidth) * input->scaledHeight) {
    // MediaInputEnsureWorkBuffer takes its size from scaledWidth and scaledHeight, so they briefly
    // hold the scaler's size. They must be put back, because later passes take the picture size
    // from them.
    uint32_t keepW = input->scaledWidth, keepH = input->scaledHeight;
    input->scaledWidth = uint32_t(sc->targetWidth);
    input->scaledHeight = uint32_t(sc->targetHeight);
    WorkTarget(input);
    input->scaledWidth = keepW;
    input->scaledHeight = keepH;
  }
  uint8_t *dst = WorkTarget(input);
  if (!dst)
    return;
  int premul = input->premultiplied != 0;
  MediaParallelForFn hook = MediaGetParallelFor();
  if (input->floatPixels) {
    MediaFetchFloatFn fetch = MediaChooseFetchFloat(input->frameBits, premul);
    if (!fetch)
      return;
    MediaScalerRunFloat(sc, dst, sc->targetWidth * 16, input->frameBase, input->framePitch, fetch,
                        input->srcPalette, hook);
    // SetFrame is used with the scaler's own width, because a first softening pass ends at a size
    // other than scaledWidth.
    SetFrame(input, dst, sc->targetWidth * 16, 128);
  } else {
    MediaFetch8Fn fetch = MediaChooseFetch8(input->frameBits, premul);
    if (!fetch)
      return;
    MediaScalerRun8(sc, dst, sc->targetWidth * 4, input->frameBase, input->framePitch, fetch,
                    input->srcPalette, hook);
    SetFrame(input, dst, sc->targetWidth * 4, 32);
  }
}

// One whole-picture filter pass into the other work buffer.
void MapFilter(MediaInput *input, const MediaFilterParams *params)
{
  // The source may have any depth that has a fetch function, but the result is in the pipeline's
  // layout. Without a buffer or a fetch function the pass is skipped and the current frame stays.
  uint8_t *dst = WorkTarget(input);
  if (!dst)
    return;
  int w = int(input->scaledWidth), h = int(input->scaledHeight);
  if (input->floatPixels) {
    MediaFetchFloatFn fetch = MediaChooseFetchFloat(input->frameBits, 0);
    if (!fetch)
      return;
    MediaMapRowsFloat(dst, w * 16, input->frameBase, input->framePitch, w, h, fetch,
                      input->srcPalette, params);
  } else {
    MediaFetch8Fn fetch = MediaChooseFetch8(input->frameBits, 0);
    if (!fetch)
      return;
    MediaMapRows8(dst, w * 4, input->frameBase, input->framePitch, w, h, fetch, input->srcPalette,
                  params);
  }
  FrameFromWork(input, dst);
}

void Filter(MediaInput *input, int kind, int value, float gamma)
{
  MediaFilterParams p = {};
  p.kind = kind;
  p.value = value;
  p.gamma = gamma;
  p.hdr = input->isHdr;
  if (kind == MEDIA_FILTER_GAMMA) {
    // The table lives in the input and is rebuilt when the exponent moves by more than 0.01, so a
    // steady gamma does not rebuild it per frame. The float filter uses the exponent itself.
    MediaGammaTableUpdate(&input->gamma, gamma);
    p.table = &input->gamma;
  }
  MapFilter(input, &p);
}

// Scaling comes first, so the later passes work on the scaled size. The order matters: black clamp
// compares values after gamma, and contrast and brightness act on what the clamp left.
void RunFilters(MediaInput *input, int denoise, uint32_t smoothness, int contrast, int brightness,
                float gamma, int blackClamp)
{
  PrepareScaler(input, smoothness, input->deinterlace);
  int scaled = 0;
  for (MediaScaler *sc : input->scaler) {
    if (sc) {
      RunScaler(input, sc);
      scaled = 1;
    }
  }
  // The scalers' fetch functions are chosen with the premultiplied flag, so a separate pass is
  // needed just for unscaled frames.
  if (input->premultiplied && !scaled) {
    MediaFilterParams p = {};
    p.kind = MEDIA_FILTER_PREMULTIPLY;
    p.hdr = input->isHdr;
    MapFilter(input, &p);
  }
  // The low three bits name the field to keep, and bit 8 adds blending with the neighbouring line.
  // Mode 9 therefore keeps field 1 with blending, while mode 8 has field 0 and was dealt with in
  // PrepareScaler.
  int field = input->deinterlace & 7;
  if ((field == 1 || field == 2) && input->scaledHeight >= 2 && !input->floatPixels) {
    uint8_t *dst = WorkTarget(input);
    MediaFetch8Fn fetch = MediaChooseFetch8(input->frameBits, 0);
    if (dst && fetch) {
      MediaDeinterlace8(dst, input->scaledWidth * 4, input->frameBase, input->framePitch,
                        int(input->scaledWidth), int(input->scaledHeight), input->deinterlace,
                        fetch, input->srcPalette);
      FrameFromWork(input, dst);
    }
  }
  // Neutral settings cost no pass: gamma 1, black clamp 0, contrast 0 and brightness 100.
  if (std::fabs(gamma - 1.0f) > 0.0001f)
    Filter(input, MEDIA_FILTER_GAMMA, 0, gamma);
  if (blackClamp)
    Filter(input, MEDIA_FILTER_BLACK_CLAMP, blackClamp, 1.0f);
  if (contrast)
    Filter(input, MEDIA_FILTER_CONTRAST, contrast, 1.0f);
  if (brightness != 100)
    Filter(input, MEDIA_FILTER_BRIGHTNESS, brightness, 1.0f);
  // The value is a plain switch: anything but zero runs one median pass.
  if (denoise) {
    uint8_t *dst = WorkTarget(input);
    int w = int(input->scaledWidth), h = int(input->scaledHeight);
    if (dst && input->floatPixels) {
      MediaFetchFloatFn fetch = MediaChooseFetchFloat(input->frameBits, 0);
      if (fetch) {
        MediaMedianFloat(dst, w * 16, input->frameBase, input->framePitch, w, h, fetch,
                         input->srcPalette);
        FrameFromWork(input, dst);
      }
    } else if (dst) {
      MediaFetch8Fn fetch = MediaChooseFetch8(input->frameBits, 0);
      if (fetch) {
        MediaMedian8(dst, w * 4, input->frameBase, input->framePitch, w, h, fetch,
                     input->srcPalette);
        FrameFromWork(input, dst);
      }
    }
  }
  if (input->unpremultiplyAtEnd) {
    // Division works in place on a work buffer of the pipeline's own layout.
    if (input->frameBase != input->workBuffer[0] && input->frameBase != input->workBuffer[1])
      Filter(input, MEDIA_FILTER_NONE, 0, 1.0f);
    int w = int(input->scaledWidth), h = int(input->scaledHeight);
    MediaParallelForFn hook = MediaGetParallelFor();
    if (input->floatPixels) {
      // The division has to come before the alpha fill. The fill gets no pitch, so it relies on
      // the packed rows that FrameFromWork describes.
      MediaUnpremultiplyFloat(input->frameBase, input->framePitch, w, h);
      MediaAlphaFillFloat(reinterpret_cast<float *>(input->frameBase), w, h, hook);
    } else {
      MediaUnpremultiply8(input->frameBase, input->framePitch, w, h);
      MediaAlphaFill8(reinterpret_cast<uint32_t *>(input->frameBase), w, h, hook);
    }
  }
}

// ---- palette output ----

void NarrowRow(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t bits)
{
  if (bits == 64) {
    MediaRowRgba64HighNoAlpha(dst, src, int(width), nullptr);
    return;
  }
  // Float pixels clamped to 0..1 and rounded; NaN counts as 0.
  const float *f = reinterpret_cast<const float *>(src);
  for (uint32_t i = 0; i < width * 4; ++i) {
    // For example 0.5 becomes 127.5 + 0.5 = 128, and values above 1 stop at 255.
    float v = f[i] * 255.0f + 0.5f;
    dst[i] = v >= 255.0f ? 255 : v > 0.0f ? uint8_t(v) : 0;
  }
}

// Before palette reduction: float frames (and 64-bit ones about to be halftoned) become 32-bit,
// and the halftone turns the copied rectangle into 24-bit rows.
void PrepareForPalette(MediaInput *input)
{
  if (input->trueColor || !input->cropStart || !input->copyWidth || !input->copyHeight)
    return;
  const uint32_t w = input->copyWidth, h = input->copyHeight;
  // A setting of 1 forces the halftone and 0 decides by content: a 24-bit clip gets it from 10
  // frames on, a 9-frame clip does not. Other values turn it off.
  const bool halftone = input->halftone == 1 ||
                        (input->halftone == 0 && input->frameBits > 8 && input->frameCount >= 10);
  if (input->frameBits == 128 || (input->frameBits == 64 && halftone)) {
    uint8_t *dst = WorkTarget(input);
    if (!dst)
      return;
    for (uint32_t y = 0; y < h; ++y)
      NarrowRow(dst + size_t(y) * w * 4, input->cropStart + ptrdiff_t(y) * input->framePitch, w,
                input->frameBits);
    // Just the cropped rectangle was written, so it is now the whole frame: the pitch follows
    // copyWidth, and cropStart must move to its first pixel.
    SetFrame(input, dst, int32_t(w * 4), 32);
    input->cropStart = dst;
  }
  if (!halftone)
    return;
  // If the frame was narrowed above, SetFrame has moved it, so this picks the other work buffer
  // and the source stays intact.
  uint8_t *dst = WorkTarget(input);
  if (!dst)
    return;
  const uint8_t *src = input->cropStart;
  switch (input->frameBits) {
  case 8: MediaDitherPrefilterPal8(dst, src, int(w), int(h), input->framePitch, input->srcPalette); break;
  case 16: MediaDitherPrefilter16(dst, src, int(w), int(h), input->framePitch); break;
  case 24: MediaDitherPrefilter24(dst, src, int(w), int(h), input->framePitch); break;
  case 32: MediaDitherPrefilter32(dst, src, int(w), int(h), input->framePitch); break;
  default: return;
  }
  // The rows are packed without padding: 5 pixels take 15 bytes.
  SetFrame(input, dst, int32_t(w * 3), 24);
  input->cropStart = dst;
}

// ---- final copy ----

struct CopyJob {
  const char *name;
  uint8_t *dst;
  const uint8_t *src;
  ptrdiff_t dstPitch, srcPitch;
  int width;
  uint32_t rows;
  MediaRowConvertFn convert;
  const void *context;
  // Number of the next row to convert, shared by the workers and therefore changed just by an
  // atomic add.
  volatile int32_t next;
};

void CopyRows(void *arg, int worker)
{
  CopyJob *j = static_cast<CopyJob *>(arg);
  if (worker >= 4)
    return;  // at most four workers share the copy
  for (;;) {
    // A worker claims one row at a time, so two workers do not convert the same row and a slow one
    // does not hold back the others. The counter runs past rows as they finish, which ends their
    // loops.
    uint32_t y = uint32_t(PlatAtomicAdd32(&j->next, 1));
    if (y >= j->rows)
      return;
    j->convert(j->dst + ptrdiff_t(y) * j->dstPitch, j->src + ptrdiff_t(y) * j->srcPitch, j->width,
               j->context);
  }
}

// The output is floats for 128-bit frames and for 64-bit ones in the float pipeline, and 32-bit
// otherwise. MediaInputEnsureOutputBuffer uses the same condition for its pitch, so the two have
// to change together.
MediaRowConvertFn ChooseConverter(const MediaInput *input)
{
  int keep = input->keepAlpha != 0;
  switch (input->frameBits) {
  case 16: return MediaRow555ToBgra;
  case 24: return MediaRowBgrToBgra;
  case 32: return keep ? MediaRowCopyBgra : MediaRowCopyBgraNoAlpha;
  case 64:
    if (input->floatPixels)
      return keep ? MediaRowRgba64ToFloat : MediaRowRgba64ToFloatNoAlpha;
    return keep ? MediaRowRgba64High : MediaRowRgba64HighNoAlpha;
  case 128: return keep ? MediaRowCopyFloat : MediaRowCopyFloatNoAlpha;
  default: return MediaRowPaletteToBgra;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

uint8_t *MediaInputEnsureWorkBuffer(MediaInput *input, int which)
{
  uint64_t pixels = uint64_t(input->scaledWidth) * input->scaledHeight + 1;
  uint32_t px = uint32_t(PixelBytesOfPipeline(input));
  // Buffers grow but do not shrink. The new block is allocated before the old one is freed, so a
  // failed allocation leaves the old buffer usable.
  if (!input->workBuffer[which] || input->workBufferPixels[which] < pixels) {
    uint8_t *b = static_cast<uint8_t *>(PlatAlloc(pixels * px + 16));
    if (!b)
      return nullptr;
    std::memset(b, 0, pixels * px + 16);
    // The frame may still live in the buffer being replaced.
    if (input->frameBase == input->workBuffer[which])
      input->frameBase = nullptr;
    PlatFree(input->workBuffer[which]);
    input->workBuffer[which] = b;
    input->workBufferPixels[which] = pixels;
  }
  return input->workBuffer[which];
}

// Rows are rounded up to a multiple of four, so 1081 lines count as 1084. The result is in bytes
// once MediaInputEnsureOutputBuffer has turned outPitch from pixels into bytes.
uint64_t MediaOutputBufferBytes(const MediaInput *input)
{
  uint64_t rows = (uint64_t(input->outHeight) + 3) & ~3ull;
  return uint64_t(input->outPitch) * rows;
}

// Must run after the first frame has been read, since frameBits decides the pixel size. An
// outPitch of 640 becomes 2560 for 32-bit output and 10240 for floats, and stays 640 for palette
// output. The early return keeps it from being multiplied twice.
uint8_t *MediaInputEnsureOutputBuffer(MediaInput *input)
{
  if (input->outFrame)
    return input->outFrame;
  uint32_t pitch = input->outPitch;
  if (input->trueColor) {
    pitch *= 4;
    if (input->frameBits == 128 || (input->frameBits == 64 && input->floatPixels))
      pitch *= 4;
  }
  uint64_t rows = (uint64_t(input->outHeight) + 3) & ~3ull;
  uint8_t *b = static_cast<uint8_t *>(PlatAlloc(uint64_t(pitch) * rows));
  // outPitch is still unchanged here, so a later call can try again.
  if (!b)
    return nullptr;
  std::memset(b, 0, uint64_t(pitch) * rows);
  input->outFrame = b;
  input->outPitch = pitch;
  return b;
}

void MediaConvertHdrToLinear(MediaInput *input, uint8_t *dst, ptrdiff_t dstPitch)
{
  HZARVO z = input->zarvo;
  ZarvoFrameBuffers *fb = z ? z->frameBuffers : nullptr;
  if (!fb)
    return;
  const ZarvoPlane *set = fb->sets[fb->currentSet];
  MediaHdrPlanes p = {};
  p.y = set[ZPLANE_Y].data;
  p.hdr = set[ZPLANE_HDR].data;
  p.cr = set[ZPLANE_CR].data;
  p.cb = set[ZPLANE_CB].data;
  // The alpha plane is passed on just when the stream's flags announce one; null tells the
  // converter there is none.
  p.alpha = (z->flags & ZOF_ALPHA) ? set[ZPLANE_ALPHA].data : nullptr;
  p.yPitch = set[ZPLANE_Y].pitch;
  p.hdrPitch = set[ZPLANE_HDR].pitch;
  p.chromaPitch = set[ZPLANE_CR].pitch;
  p.alphaPitch = set[ZPLANE_ALPHA].pitch;
  // The file's HDR matrix: half the peak's PQ code, the chroma gains and their offsets.
  p.intensityScale = z->matrix[0];
  p.ctScale = z->matrix[1];
  p.cpScale = z->matrix[2];
  p.ctOffset = z->matrix[3];
  p.cpOffset = z->matrix[4];
  // Without one of the four colour planes dst keeps its earlier contents.
  if (!p.y || !p.hdr || !p.cr || !p.cb)
    return;
  MediaHdrPlanesToLinear(&p, dst, dstPitch, int(z->width), int(z->height));
}

// Reads and filters one source frame and leaves it described by frameBase, framePitch, frameBits
// and cropStart. A nonzero result tells the palette step that the source palette may have changed.
int MediaInputReadFrame(MediaInput *input, int denoise, uint32_t smoothness, int contrast,
                        int brightness, float gamma, int blackClamp)
{
  if (!input)
    return 0;
  int changed = 0;
  // Taken before the reader runs, because several readers set positioned themselves.
  const int fresh = !input->positioned;
  // Null marks that no frame has been delivered; readers that fail simply leave it so, and the
  // blank frame follows.
  input->frameBase = nullptr;
  switch (input->kind) {
  case MIK_LIST:
    changed = ReadList(input, denoise, smoothness, contrast, brightness, gamma, blackClamp);
    break;
  case MIK_ZARVO:
    changed = ReadZarvo(input);
    break;
  case MIK_RAW:
    changed = ReadRaw(input);
    break;
  case MIK_SOUND_ONLY:
    changed = ReadSoundOnly(input);
    break;
  case MIK_PRORES_MOV:
    changed = MediaReadProResFrame(input);
    break;
  case MIK_SERVER_QUICKTIME:
  case MIK_SERVER_DROSSET:
    changed = MediaReadServerFrame(input);
    break;
  case MIK_WINDOWS_MEDIA:
    changed = MediaReadMfFrame(input);
    break;
  case MIK_EXR:
    changed = MediaReadExrFrame(input);
    break;
  case MIK_RLA:
    changed = MediaReadRlaFrame(input);
    break;
  case MIK_BMP:
  case MIK_GIF:
  case MIK_TIFF:
  case MIK_JPEG:
  case MIK_TGA:
  case MIK_PNG:
    changed = MediaReadStillFrame(input);
    break;
  default:
    break;
  }
  if (fresh) {
    input->positioned = 1;
    changed = 1;  // the reader started anew
  }
  input->framesRead++;
  // Here the flag means that the source range is used up, which stops the loop in
  // MediaInputFetchFrame. That function then sets it again by the count of output frames.
  input->atEnd = input->framesRead == input->frameCount;
  if (input->kind == MIK_LIST) {
    if (!input->frameBase)
      UseBlankFrame(input);
    if (input->kind == MIK_LIST && !input->cropStart)
      input->cropStart = input->frameBase;
    PrepareForPalette(input);
    return changed;  // the children filtered their own frames
  }
  if (!input->frameBase)
    UseBlankFrame(input);
  if (!input->frameBase)
    return changed;
  RunFilters(input, denoise, smoothness, contrast, brightness, gamma, blackClamp);
  // Computed after the filters, since they may have moved the frame to another buffer and changed
  // its pitch and depth.
  input->cropStart = input->frameBase + ptrdiff_t(input->cropY) * input->framePitch +
                     ptrdiff_t(input->cropX) * BytesPerPixel(input->frameBits);
  PrepareForPalette(input);
  return changed;
}

int MediaInputFetchFrame(MediaInput *input, int denoise, uint32_t smoothness, int contrast,
                         int brightness, float gamma, int blackClamp)
{
  if (!input)
    return 0;
  int changed = 0;
  if (input->framesRead == 0) {
    changed = MediaInputReadFrame(input, denoise, smoothness, contrast, brightness, gamma,
                                  blackClamp);
  } else {
    for (;;) {
      // Number of source frames that should have been read for this output frame. From 24 to 30
      // per second, successive outputs need 1, 1, 2, 3, 4 and 5, so one is repeated. From 30 to 15
      // the second output needs 3, so frames 2 and 3 are read and 3 is shown.
      uint64_t due = uint64_t(input->outFramesDone) * input->rateNum * input->outRateDen /
                         (uint64_t(input->rateDen) * input->outRateNum) + 1;
      if (input->atEnd || input->framesRead >= input->frameCount || input->framesRead >= due)
        break;
      int c = MediaInputReadFrame(input, denoise, smoothness, contrast, brightness, gamma,
                                  blackClamp);
      // The largest result is kept, so a palette change in a frame that was passed over still
      // reaches the caller.
      if (c > changed)
        changed = c;
    }
  }
  input->outFramesDone++;
  // From here the flag means that the output is complete; ReadList checks it on a child to know
  // when to open the next entry.
  input->atEnd = input->outFramesDone >= input->outFrameCount;
  return changed;
}

int MediaReportFrameProgress(MediaInput *input, int code)
{
  if (!input->progress)
    return 0;
  uint64_t rn = uint64_t(input->outRateNum) * input->rateDen;
  uint64_t rd = uint64_t(input->outRateDen) * input->rateNum;
  // Source position converted to output numbering. From 24 to 30 per second with 24 frames read
  // from the start, 24 * 30 / 24 + 1 = 31; a range of 48 frames ends at 60.
  uint64_t current = input->serverStart +
                     (uint64_t(input->firstFrame) + input->framesRead) * rn / rd + 1;
  uint64_t last = input->serverStart + (uint64_t(input->firstFrame) + input->frameCount) * rn / rd;
  char text[160];
  std::snprintf(text, sizeof text, "%s frame %i of %i...", input->operation, int(current),
                int(last));
  return input->progress(text, code);
}

// Returns 1 when the output frame is finished, and 0 when progress cancelled it, the palette step
// failed, or there was no buffer or picture.
int MediaInputGetFrame(MediaInput *input, int denoise, uint32_t smoothness, int contrast,
                       int brightness, float gamma, int blackClamp)
{
  if (!input)
    return 0;
  // Asked before anything is read, so a cancelled call leaves the stream position as it was.
  if (MediaReportFrameProgress(input, 0))
    return 0;
  if (contrast > 128)
    contrast = 128;
  int changed = MediaInputFetchFrame(input, denoise, smoothness, contrast, brightness, gamma,
                                     blackClamp);

  MediaRowConvertFn convert;
  const void *context = input->srcPalette;
  if (input->trueColor) {
    convert = ChooseConverter(input);
  } else if (!MediaInputPaletteStep(input, changed, denoise, smoothness, contrast, brightness,
                                    gamma, blackClamp, &convert, &context)) {
    return 0;
  }
  uint8_t *out = MediaInputEnsureOutputBuffer(input);
  if (!out || !input->cropStart)
    return 0;
  // Bytes per pixel recovered from the pitch: a width of 640 with a pitch of 2560 gives 4, with
  // 10240 it gives 16.
  uint32_t outPx = input->trueColor ? (input->outPitch / ((input->outWidth + 3) & ~3u)) : 1;
  uint8_t *dst = out;
  // A negative place means the picture starts inside the output frame: -8 at 4 bytes per pixel
  // moves the start 32 bytes to the right. The border is not written here.
  if (input->placeX < 0)
    dst += ptrdiff_t(-input->placeX) * outPx;
  if (input->placeY < 0)
    dst += ptrdiff_t(-input->placeY) * input->outPitch;
  CopyJob job = {"Copy frame", dst, input->cropStart, ptrdiff_t(input->outPitch),
                 ptrdiff_t(input->framePitch), int(input->copyWidth), input->copyHeight, convert,
                 context, 0};
  // Small copies stay on the calling thread: the workers are used from 512 pixels wide and 32 rows
  // high.
  MediaParallelForFn hook = MediaGetParallelFor();
  if (input->copyWidth == 0 || input->copyHeight == 0)
    return 1;
  // Nearest-colour mapping fills the input's one cache as it goes: it stays on this thread.
  if (hook && input->copyWidth >= 512 && input->copyHeight >= 32 && context != input)
    hook(CopyRows, &job);
  else
    CopyRows(&job, 0);
  return 1;
}
