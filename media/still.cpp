// Still-image inputs through the imaging kit: the detectors of PNG, JPEG, TIFF, TGA, BMP and GIF,
// the guarded load of each frame with palette-change detection and the alpha merge, and the
// frame composition of animated GIFs.
#include <windows.h>

#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/media_internal.h"

namespace {

// Recognises still images and animated GIFs and delivers their pixels frame by frame. A detector
// that accepts a file stores a loader in the MediaInput; MediaReadStillFrame later runs that
// loader under a guard and publishes the result through frameBase, framePitch and frameBits.
// kitImage[0] holds the picture, kitImage[1] the alpha plane and kitImage[2] a saved GIF canvas.
// GIF frames are drawn over what earlier calls left in kitImage[0], so they must be read in order
// until MediaCloseStill frees the images and resets the position.
enum : uint32_t {
  JPEG_MAX_FILE_BYTES = 12500000,
  GIF_DEFAULT_DELAY = 10,  // hundredths of a second, for a first frame that gives none
};

// The loaders share one signature so that Accept can store them as a MediaStillLoaderFn;
// parameters a format does not need stay unnamed.
int LoadPng(MediaInput *in, KitImage *image, KitImage *, uint32_t) { return KitLoad(KIT_PNG, in->path, image); }
int LoadPngAlpha(MediaInput *in, KitImage *image, KitImage *alpha, uint32_t)
{
  return KitLoadWithAlpha(KIT_PNG, in->path, image, alpha);
}
int LoadJpeg(MediaInput *in, KitImage *image, KitImage *, uint32_t) { return KitLoad(KIT_JPEG, in->path, image); }
int LoadTiff(MediaInput *in, KitImage *image, KitImage *, uint32_t) { return KitLoad(KIT_TIFF, in->path, image); }
int LoadTiffAlpha(MediaInput *in, KitImage *image, KitImage *alpha, uint32_t)
{
  return KitLoadWithAlpha(KIT_TIFF, in->path, image, alpha);
}
int LoadTga(MediaInput *in, KitImage *image, KitImage *, uint32_t) { return KitLoad(KIT_TGA, in->path, image); }
int LoadTgaAlpha(MediaInput *in, KitImage *image, KitImage *alpha, uint32_t)
{
  return KitLoadWithAlpha(KIT_TGA, in->path, image, alpha);
}
int LoadBmp(MediaInput *in, KitImage *image, KitImage *, uint32_t) { return KitLoad(KIT_BMP, in->path, image); }
int LoadGifFrame(MediaInput *in, KitImage *image, KitImage *, uint32_t) { return MediaReadGifFrame(in, image); }

// Common tail of every still detector.
void Accept(MediaInput *input, uint32_t kind, const char *description, const KitInfo &info,
            MediaStillLoaderFn loader)
{
  input->kind = kind;
  std::strcpy(input->description, description);
  input->srcWidth = uint32_t(info.width);
  input->srcHeight = uint32_t(info.height);
  input->srcBits = uint32_t(info.bits);
  input->stillLoader = loader;
  // Called before the GIF detector sets its own rate and frame count, so these defaults cannot
  // replace them.
  MediaSetStillImageDefaults(input);
}

bool SideOk(const KitInfo &info)
{
  return info.width >= 1 && info.height >= 1 && info.width <= KIT_MAX_SIDE && info.height <= KIT_MAX_SIDE;
}

int HasEnding(const char *name, const char *ending)
{
  // The length test comes first: a name shorter than the ending would put the pointer before the
  // string.
  size_t n = std::strlen(name), e = std::strlen(ending);
  return n >= e && _stricmp(name + n - e, ending) == 0;
}

struct LoadCall {
  MediaInput *input;
  int result;
};

void FillBackground(MediaInput *input, KitImage *image, const int32_t *rect)
{
  KitInfo info;
  if (KitInfoRead(KIT_GIF, input->path, &info) != KIT_OK)
    info.background = 0, info.backgroundColor = 0;
  // An 8-bit canvas takes the palette index, a 24-bit one the colour, written low byte first.
  uint32_t value = image->bits == 8 ? uint32_t(info.background) : info.backgroundColor;
  if (!rect) {
    KitImageFill(image, value);
    return;
  }
  // The rectangle may reach outside the canvas: rows and columns below 0 are skipped, and the
  // loops stop at the image's edge.
  for (int32_t y = rect[1]; y < rect[1] + rect[3] && y < image->height; ++y) {
    if (y < 0)
      continue;
    uint8_t *row = KitRow(image, y);
    for (int32_t x = rect[0]; x < rect[0] + rect[2] && x < image->width; ++x) {
      if (x < 0)
        continue;
      if (image->bits == 8) {
        row[x] = uint8_t(value);
      } else {
        row[3 * x] = uint8_t(value);
        row[3 * x + 1] = uint8_t(value >> 8);
        row[3 * x + 2] = uint8_t(value >> 16);
      }
    }
  }
}

}  // namespace

int MediaDetectPng(MediaInput *input, const char *path)
{
  KitInfo info;
  // The order matters: SideOk may look at info only after KitInfoRead has filled it.
  if (!MediaProbePath(input, path, ".png") || KitInfoRead(KIT_PNG, input->path, &info) != KIT_OK ||
      !SideOk(info))
    return 0;
  Accept(input, MIK_PNG, "PNG still image", info, LoadPng);
  // Colour type 6 is RGB with alpha in PNG. The plain loader stays set as well, for reads that do
  // not keep alpha.
  if (info.bits == 24 && info.colorType == 6) {
    input->alphaLoader = LoadPngAlpha;
    input->hasAlpha = 1;
  }
  return 1;
}

int MediaDetectJpeg(MediaInput *input, const char *path)
{
  // Movie names are turned away before the JPEG probes are tried.
  if (HasEnding(path, ".mov") || HasEnding(path, ".qt"))
    return 0;
  if (!MediaProbePath(input, path, ".jpg") && !MediaProbePath(input, path, ".jpeg"))
    return 0;
  KitInfo info;
  // The size limit is tested first, so the header of a larger file is not read at all.
  if (UtilGetFileSize(input->path) >= JPEG_MAX_FILE_BYTES ||
      KitInfoRead(KIT_JPEG, input->path, &info) != KIT_OK || !SideOk(info))
    return 0;
  Accept(input, MIK_JPEG, "JPEG still image", info, LoadJpeg);
  return 1;
}

int MediaDetectTiff(MediaInput *input, const char *path)
{
  KitInfo info;
  // Samples of 2 to 15 bits pass, so 1-bit and 16-bit TIFFs are refused here.
  if (!MediaProbePath(input, path, ".tif") || KitInfoRead(KIT_TIFF, input->path, &info) != KIT_OK ||
      info.bitsPerSample < 2 || info.bitsPerSample > 15 || !SideOk(info))
    return 0;
  Accept(input, MIK_TIFF, "TIF still image", info, LoadTiff);
  // Alpha is taken from RGB with a fourth sample, or from greyscale (photometric 0 or 1) with a
  // second one.
  if (info.bits == 24 && ((info.samplesPerPixel == 4 && info.photometric == 2) ||
                          (info.samplesPerPixel == 2 && info.photometric <= 1))) {
    input->alphaLoader = LoadTiffAlpha;
    input->hasAlpha = 1;
  }
  return 1;
}

int MediaDetectTga(MediaInput *input, const char *path)
{
  KitInfo info;
  if (!MediaProbePath(input, path, ".tga") || KitInfoRead(KIT_TGA, input->path, &info) != KIT_OK ||
      !SideOk(info) || info.bits > 32)
    return 0;
  Accept(input, MIK_TGA, "TGA still image", info, LoadTga);
  if (info.bits == 24 && info.alphaBits == 8) {
    input->alphaLoader = LoadTgaAlpha;
    input->hasAlpha = 1;
  }
  return 1;
}

int MediaDetectBmp(MediaInput *input, const char *path)
{
  KitInfo info;
  if (!MediaProbePath(input, path, ".bmp") || KitInfoRead(KIT_BMP, input->path, &info) != KIT_OK ||
      !SideOk(info))
    return 0;
  Accept(input, MIK_BMP, "BMP still image", info, LoadBmp);
  return 1;
}

int MediaDetectGif(MediaInput *input, const char *path)
{
  KitInfo info;
  if (!MediaProbePath(input, path, ".gif") || KitInfoRead(KIT_GIF, input->path, &info) != KIT_OK ||
      !SideOk(info))
    return 0;
  if (info.frameCount <= 1) {
    // Composed like a frame of an animation: the one frame may sit inside a larger screen.
    Accept(input, MIK_GIF, "GIF still image", info, LoadGifFrame);
    return 1;
  }
  KitGifFrame first;
  // Read before Accept, so a file whose first frame fails is refused before its kind and loader
  // are set.
  if (KitGifFrameInfo(input->path, 0, &first) != KIT_OK)
    return 0;
  Accept(input, MIK_GIF, "GIF animated image", info, LoadGifFrame);
  // A first frame without a delay would give no rate at all.
  input->srcRateNum = 100;
  // The first frame's delay sets the rate of the whole animation: 4 gives 100 / 4 = 25 frames per
  // second, and a missing delay gives 10.
  input->srcRateDen = first.delay > 0 ? uint32_t(first.delay) : uint32_t(GIF_DEFAULT_DELAY);
  input->frameCount = uint32_t(info.frameCount);
  return 1;
}

int MediaReadGifFrame(MediaInput *input, KitImage *image)
{
  // Frames before the selected range are drawn too: each frame builds on the ones before.
  uint32_t skip = input->positioned ? 0 : input->firstFrame;
  int r = KIT_OK;
  // With firstFrame 3 and no position yet, frames 0 to 3 are drawn and the last one is the result;
  // once positioned, a call draws one frame.
  for (uint32_t k = 0; k <= skip; ++k) {
    // Past the last frame the animation starts over, and state 0 at frame 0 clears the whole
    // canvas.
    if (input->gifFrame >= input->totalFrames) {
      input->gifFrame = 0;
      input->gifState = 0;
    }
    KitGifFrame f;
    r = KitGifFrameInfo(input->path, int32_t(input->gifFrame), &f);
    if (r != KIT_OK)
      return r;
    // gifState says what to do with the previous frame before this one is drawn: 0 clears its
    // area, 1 brings back the saved canvas, 2 leaves it.
    if (input->gifState == 0) {
      // The whole canvas at the start, afterwards only the area of the frame disposed of.
      FillBackground(input, image, input->gifFrame == 0 ? nullptr : input->gifRect);
    } else if (input->gifState == 1 && input->kitImage[2].data) {
      KitImageCopy(image, &input->kitImage[2]);
    }
    // Disposal 3 means restore to previous, so the canvas is saved after the last frame's disposal
    // and before this frame is drawn over it.
    if (f.disposal == 3) {
      KitImage *saved = &input->kitImage[2];
      if (!saved->data && KitImageAlloc(saved, image->width, image->height, image->bits) != KIT_OK)
        return KIT_ERR_MEMORY;
      KitImageCopy(saved, image);
    }
    r = KitLoadGifFrame(input->path, int32_t(input->gifFrame), image);
    // The disposal and area of this frame are kept for the next call, which applies them.
    input->gifState = f.disposal == 2 ? 0 : f.disposal == 3 ? 1 : 2;
    input->gifRect[0] = f.x, input->gifRect[1] = f.y;
    input->gifRect[2] = f.width, input->gifRect[3] = f.height;
    input->gifFrame++;
  }
  return r;
}

// Returns 1 when the 8-bit palette differs from the last one seen, otherwise 0, also on failure.
int MediaReadStillFrame(MediaInput *input)
{
  uint32_t bits = input->srcBits <= 8 ? 8 : 24;
  uint32_t w = input->srcWidth, h = input->srcHeight;
  KitImage *image = &input->kitImage[0], *alpha = &input->kitImage[1];
  bool wantAlpha = input->keepAlpha && input->alphaLoader;
  // Allocated once and kept, which lets a GIF frame build on the canvas of the call before.
  if (!image->data) {
    // One pixel wider than the picture, as the readers of the kit expect.
    int r1 = KitImageAlloc(image, int32_t(w + 1), int32_t(h), int32_t(bits));
    int r2 = wantAlpha ? KitImageAlloc(alpha, int32_t(w + 1), int32_t(h), 8) : KIT_OK;
    if (r1 != KIT_OK || r2 != KIT_OK) {
      KitImageFree(image);
      KitImageFree(alpha);
      MediaReport(input, 2, "%s", "Out of memory");
      return 0;
    }
  }
  LoadCall call{input, KIT_OK};
  MediaStillLoaderFn loader = wantAlpha ? input->alphaLoader : input->stillLoader;
  // A fault inside the kit is caught here and reported instead of ending the program.
  if (MediaGuarded([&] { call.result = loader(input, image, wantAlpha ? alpha : nullptr, bits); })) {
    MediaReportCrash(input, MGR_IMAGING_KIT, nullptr);
    // An even share of the file: 1000000 bytes over 20 frames count as 50000 each. Zero frames
    // count as one.
    input->frameBytes = uint32_t(input->fileSize / (input->totalFrames ? input->totalFrames : 1));
    return 0;  // the caller shows a blank frame
  }
  int changed = 0;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      uint8_t *p = input->srcPalette + 3 * i;
      const uint8_t *k = image->palette[i];
      // The kit's palette runs blue, green, red and srcPalette red, green, blue, so the outer
      // bytes swap.
      if (p[0] != k[2] || p[1] != k[1] || p[2] != k[0]) {
        p[0] = k[2], p[1] = k[1], p[2] = k[0];
        changed = 1;
      }
    }
  }
  input->frameBytes = uint32_t(input->fileSize / (input->totalFrames ? input->totalFrames : 1));
  input->frameBase = KitRow(image, 0);
  // The negative pitch steps down in memory from row 0, as the kit's rows lie bottom-up.
  input->framePitch = -image->rowBytes;
  input->frameBits = bits;
  if (wantAlpha) {
    if (!input->readerBuffer) {
      input->readerBuffer = static_cast<uint8_t *>(PlatAlloc(uint64_t(w) * h * 4 + 16));
      if (!input->readerBuffer) {
        // The frame without alpha is already published above, so it remains usable when this
        // allocation fails.
        MediaReport(input, 2, "%s", "Out of memory");
        return changed;
      }
    }
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t *c = KitRow(image, int32_t(y)), *a = KitRow(alpha, int32_t(y));
      uint8_t *d = input->readerBuffer + size_t(y) * w * 4;
      for (uint32_t x = 0; x < w; ++x) {
        // 8-bit pixels go through the palette, so both depths give blue, green, red, alpha: pixel
        // 2 fills bytes 8 to 11 of its row.
        const uint8_t *bgr = bits == 8 ? image->palette[c[x]] : c + 3 * x;
        d[4 * x] = bgr[0], d[4 * x + 1] = bgr[1], d[4 * x + 2] = bgr[2], d[4 * x + 3] = a[x];
      }
    }
    input->frameBase = input->readerBuffer;
    // The merged copy runs top-down without padding, so the pitch is positive: 640 pixels give
    // 2560 bytes.
    input->framePitch = int32_t(w * 4);
    input->frameBits = 32;
  }
  return changed;
}

void MediaCloseStill(MediaInput *input)
{
  for (KitImage &k : input->kitImage)
    KitImageFree(&k);
  // The next read then starts at frame 0 with a full clear.
  input->gifFrame = 0;
  input->gifState = 0;
}
