// Copy entry points: the current frame into a caller's pixel buffer, clipped to the frame and to
// the destination, with a late frame's copy skipped when the frame clock says so.
#include "zarvo/handle.h"

#include <algorithm>

// The null test comes first because the frame's size is read from the handle to cover the whole
// picture.
int ZarvoCopyToBuffer(HZARVO h, void *destination, int32_t pitch, int32_t destinationHeight,
                      int32_t x, int32_t y, uint32_t flags)
{
  if (!h)
    return 0;
  return ZarvoCopyToBufferRect(h, destination, pitch, destinationHeight, x, y, 0, 0, h->width,
                               h->height, flags);
}

// A nonzero result reports a late or skipped frame. Zero covers both a finished copy and a refused
// request, so it does not prove that pixels were written.
int ZarvoCopyToBufferRect(HZARVO h, void *destination, int32_t pitch, int32_t destinationHeight,
                          int32_t x, int32_t y, uint32_t sourceX, uint32_t sourceY,
                          uint32_t width, uint32_t height, uint32_t flags)
{
  // HDR pictures are shown only through the Direct3D 11 output.
  if (!h || !destination || !h->frameBuffers || (h->videoFlags & ZVF_HDR))
    return 0;
  if (sourceX >= h->width || sourceY >= h->height)
    return 0;
  width = std::min(width, h->width - sourceX);
  height = std::min(height, h->height - sourceY);

  uint32_t options = (h->flags & (ZOF_FULL_RANGE | ZOF_COPY_ALPHA | ZOF_GRAYSCALE)) | flags;
  ZarvoFrameBuffers *fb = h->frameBuffers;
  // An out-of-range set number falls back to set 0 and never indexes past the array.
  const ZarvoPlane *set = fb->sets[fb->currentSet < ZARVO_MAX_SETS ? fb->currentSet : 0];
  const bool alphaPlane = fb->sets[0][ZPLANE_ALPHA].present && fb->sets[0][ZPLANE_ALPHA].data;
  if (!alphaPlane)
    options &= ~ZOF_COPY_ALPHA;
  uint32_t converter = (alphaPlane ? uint32_t(ZBLIT_ALPHA_PLANE) : 0u) |
                       ((options & ZOF_COPY_ALPHA) ? uint32_t(ZBLIT_ALPHA_AS_LUMA) : 0u) |
                       ((options & ZOF_GRAYSCALE) ? uint32_t(ZBLIT_GREY) : 0u);
  ZarvoBlitSetup setup;
  ZarvoBlitPrepare(&setup, h->matrix, options & ZCOPY_FORMAT_MASK, converter);

  // The destination bounds the copy too: its height, and its pitch's width in pixels.
  if (x < 0 || y < 0 || destinationHeight <= 0 || !setup.kernel) {
    // This branch also keeps a setup without a kernel away from the division below, where its
    // bytesPerPixel is 0.
    width = 0;
  } else {
    // Negated in 64 bits so that the lowest 32-bit pitch works too. A pitch of -2560 at 4 bytes is
    // 640 pixels, so x = 600 leaves at most 40.
    const uint64_t pitchPixels = (pitch < 0 ? 0 - uint64_t(int64_t(pitch)) : uint64_t(pitch)) /
                                 setup.bytesPerPixel;
    width = uint32_t(std::min<uint64_t>(width, pitchPixels > uint64_t(x) ? pitchPixels - x : 0));
    height = uint32_t(std::min<int64_t>(height, int64_t(destinationHeight) - y));
  }
  if (!width || !height)
    return h->timingState == 2 ? 1 : 0;
  if (h->timingState == 2)
    return 1;

  if (h->blitStart == ~0u)
    h->blitStart = ZarvoNow();
  uint8_t *dst = static_cast<uint8_t *>(destination);
  if (pitch < 0) {
    // A negative pitch stores the picture bottom up: with 480 rows and y = 0 the first row starts
    // 479 * 2560 bytes in. The row offset is then used up, so y becomes 0.
    dst -= int64_t(destinationHeight - 1 - y) * pitch;
    y = 0;
  }

  int late = 0;
  if (h->openedTracks && h->rateNumerator && !h->paused && h->soundOn && h->timingState == 0) {
    // In these cases the frame is copied whatever the clock says, and its answer is only returned.
    // Otherwise a nonzero answer drops the copy.
    if ((options & ZOF_NO_SKIP) || (h->flags & ZOF_NO_SKIP) ||
        h->currentFrame == h->framesWritten) {
      late = ZarvoCheckFrameTiming(h, 1);
    } else if (ZarvoCheckFrameTiming(h, 0)) {
      return 1;
    }
    h->late = 0;
  }

  // Raised only around the copy and then put back; every early return lies above, so none can
  // leave it raised.
  const uint32_t foreground = h->io.foreground;
  h->io.foreground = 1;
  h->copyOptions = options;
  ZarvoBlitRect(&setup, dst, x, y, pitch, set, h->width, h->height, sourceX, sourceY, width,
                height);
  h->io.foreground = foreground;
  return late;
}
