// Palette output of a MediaInput: when new palettes are made and from which frames (the palette
// child or a palette file), the histogram of the analysed frames, and the row mapper that turns
// the current frame into indices of the delivered palette.
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/palette.h"

namespace {

// Gives frames palette indices while the palette itself is remade as the input runs.
// MediaInputPaletteStep counts down the frames the current palette still serves; when none are
// left, it has a second input, the palette child, read ahead through MediaInputAnalyzeColors. That
// call gathers a histogram, reduces it into the palette and returns the frame count that becomes
// the new countdown. The step then hands back a row mapper with its context. True-colour frames
// use colorCache and palette frames use remapTable; setting one up frees the other.
const uint32_t kCacheBytes = MEDIA_HISTOGRAM_CELLS * 2;

// Adds the copied rectangle of the input's current frame to the histogram.
void AddFrame(uint64_t *hist, const MediaInput *in)
{
  const uint8_t *row = in->cropStart;
  uint32_t w = in->copyWidth, h = in->copyHeight;
  // Without a picture nothing is counted, not even the uncovered area added at the end.
  if (!row)
    return;
  for (uint32_t y = 0; y < h; ++y, row += in->framePitch) {
    const uint8_t *s = row;
    switch (in->frameBits) {
    case 16:
      for (uint32_t x = 0; x < w; ++x, s += 2) {
        uint32_t v = uint32_t(s[0]) | uint32_t(s[1]) << 8;
        // Doubles the 5-bit channels exactly as MediaRowNearest16 does, so the cells counted here
        // are the ones looked up later; 31 becomes 62.
        hist[((v >> 10) & 31) << 13 | ((v >> 5) & 31) << 7 | (v & 31) << 1]++;
      }
      break;
    case 24:
      for (uint32_t x = 0; x < w; ++x, s += 3)
        hist[MediaColorCell(s[2], s[1], s[0])]++;
      break;
    case 32:
      for (uint32_t x = 0; x < w; ++x, s += 4)
        hist[MediaColorCell(s[2], s[1], s[0])]++;
      break;
    case 64:
      for (uint32_t x = 0; x < w; ++x, s += 8)
        hist[MediaColorCell(s[0], s[2], s[4])]++;
      break;
    default:
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t *p = in->srcPalette + 3 * s[x];
        hist[MediaColorCell(p[0], p[1], p[2])]++;
      }
      break;
    }
  }
  // The part of the output the picture leaves uncovered is black.
  uint64_t covered = uint64_t(w) * h, all = uint64_t(in->outWidth) * in->outHeight;
  // A 320 x 200 picture in a 320 x 240 output adds 12800 to cell 0. The test keeps the unsigned
  // subtraction from wrapping when the picture is larger than the output.
  if (all > covered)
    hist[0] += all - covered;
}

// The child is a separate input with its own position, so it can run ahead of the frame being
// delivered. With firstFrame 4 and frameCount 10 it is given the range 5 to 14. A null result is
// left to the caller to report.
MediaInput *OpenPaletteChild(MediaInput *in)
{
  static const char kText[] = "Analyzing colors in";
  if (in->paletteFile[0])
    return MediaInputOpen(in->paletteFile, (in->inputFlags & ~uint32_t(MIF_PALETTE_MASK)) | 1,
                          in->forcedRateNum, in->forcedRateDen, in->outRateNum, in->outRateDen, 0,
                          0, 0, 0, 0, 0, 0, 0, in->paletteInterval, in->palBaseStart,
                          in->paletteColors, 0, in->systemColors, 2, nullptr, kText, in->progress);
  return MediaInputOpen(in->path, in->inputFlags, in->forcedRateNum, in->forcedRateDen,
                        in->adjustRateNum, in->adjustRateDen, in->reqWidth, in->reqHeight,
                        in->reqCropX, in->reqCropY, int32_t(in->outWidth), int32_t(in->outHeight),
                        int32_t(in->firstFrame + 1), int32_t(in->firstFrame + in->frameCount),
                        in->paletteInterval, in->palBaseStart, in->paletteColors, in->rotation,
                        in->systemColors, in->halftone, nullptr, kText, in->progress);
}

}  // namespace

// Returns how many frames the palette covers, 0x10000 once the child has ended, 0 without a child
// or when progress cancels, and MEDIA_ANALYZE_FAILED when the histogram can't be allocated. The
// palette is input as well as output: its old colours steer where the new ones are placed.
uint32_t MediaInputAnalyzeColors(MediaInput *child, uint8_t *palette, const uint8_t *lastFrame,
                                 uint32_t width, uint32_t height, uint32_t pitch, int denoise,
                                 uint32_t smoothness, int contrast, int brightness, float gamma,
                                 int blackClamp)
{
  if (!child)
    return 0;
  // A frame must be loaded before frameBits is tested below. The flag keeps the loop from fetching
  // it again, and may already be set by the previous call.
  if (!child->pendingFrame) {
    MediaInputFetchFrame(child, denoise, smoothness, contrast, brightness, gamma, blackClamp);
    child->pendingFrame = 1;
  }
  uint32_t start = child->palStart, count = child->palCount;
  if (start > 255)
    start = 255;
  if (count > 256 - start)
    count = 256 - start;
  const bool newColors = child->paletteInterval < 32000 || child->paletteMode != 0 ||
                         child->frameBits > 8;
  // Here the source palette is used as it stands; the pending frame counts as consumed, so the
  // result is one frame.
  if (!newColors) {
    child->pendingFrame = 0;
    std::memcpy(palette + 3 * start, child->srcPalette + 3 * start, 3 * size_t(count));
    if (child->systemColors == 1)
      MediaPutSystemColors(palette);
    return child->atEnd ? 0x10000 : 1;
  }
  uint64_t *hist = static_cast<uint64_t *>(PlatAlloc(MEDIA_HISTOGRAM_CELLS * sizeof(uint64_t)));
  if (!hist) {
    MediaReport(child, 2, "%s", "Out of memory");
    return MEDIA_ANALYZE_FAILED;
  }
  std::memset(hist, 0, MEDIA_HISTOGRAM_CELLS * sizeof(uint64_t));
  uint32_t frames = 0;
  int ended = 0;
  for (uint32_t i = 0;; ++i) {
    // Cancelling comes before any write to the palette, which therefore keeps its colours.
    if (MediaReportFrameProgress(child, i == 0 ? 1 : 0)) {
      PlatFree(hist);
      return 0;
    }
    int changed = 0;
    if (!child->pendingFrame)
      changed = MediaInputFetchFrame(child, denoise, smoothness, contrast, brightness, gamma,
                                     blackClamp);
    // For frames A, A, B with a change at B, the two A frames are counted, B stays pending and 2
    // is returned. Requiring i > 0 means a palette covers at least one frame.
    if (child->paletteMode == 2 && i > 0 && changed) {
      child->pendingFrame = 1;  // the next palette starts with this frame
      break;
    }
    child->pendingFrame = 0;
    AddFrame(hist, child);
    ++frames;
    if (child->atEnd) {
      ended = 1;
      break;
    }
    if (frames >= child->paletteInterval)
      break;
  }
  uint32_t low = 0, high = 0;
  // The system colours must be in place before the reduction, which reads the reserved entries to
  // zero their histogram cells. For start 4 and count 250 (entries 4 to 253), low is 6 and high is
  // 8.
  if (child->systemColors != 2) {
    MediaPutSystemColors(palette);
    low = start < MEDIA_SYSTEM_LOW ? MEDIA_SYSTEM_LOW - start : 0;
    high = start + count > MEDIA_SYSTEM_HIGH_START ? start + count - MEDIA_SYSTEM_HIGH_START : 0;
  }
  uint64_t usage[256] = {};
  // Without a last frame all usage stays 0, so placement costs are equal and colour distance
  // decides.
  if (lastFrame) {
    // The uncovered area of the frame was never written: it counts for index 0 as it stands.
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        usage[lastFrame[size_t(y) * pitch + x]]++;
  }
  MediaReduceColors(palette, hist, start, count, low, high, usage, child->progress);
  PlatFree(hist);
  return ended ? 0x10000 : frames;
}

// Returns 0 on failure, and 1 with both convert and context set. The context points at the input
// or its remap table, so it must not outlive either.
int MediaInputPaletteStep(MediaInput *in, int changed, int denoise, uint32_t smoothness,
                          int contrast, int brightness, float gamma, int blackClamp,
                          MediaRowConvertFn *convert, const void **context)
{
  const bool fresh = in->paletteFile[0] || in->paletteMode != 0 || in->frameBits > 8 ||
                     in->paletteInterval < 32000;
  if (fresh) {
    if (in->paletteCountdown > 0) {
      in->paletteCountdown--;
    } else {
      const uint32_t base = in->palBaseStart, colors = in->paletteColors;
      // Later palettes refresh just the entries outside the made range; those inside must keep
      // their previous colours for the matching. With base 10 and 236 colours, entries 0-9 and
      // 246-255 are copied.
      if (in->outFramesDone <= 1) {
        std::memcpy(in->palette, in->srcPalette, sizeof in->palette);
      } else {
        for (uint32_t j = 0; j < 256; ++j)
          if (j < base || j >= base + colors)
            std::memcpy(in->palette + 3 * j, in->srcPalette + 3 * j, 3);
      }
      if (in->systemColors == 1)
        MediaPutSystemColors(in->palette);
      if (!in->paletteChild) {
        in->paletteChild = OpenPaletteChild(in);
        if (!in->paletteChild) {
          MediaReport(in, 2, "%s", "Error opening palette graphics file.");
          return 0;
        }
      }
      uint8_t kept[768];
      std::memcpy(kept, in->palette, sizeof kept);
      // Successive palettes alternate between two ranges: base 10 and rotation 118 switch the
      // start between 10 and 128.
      if (in->rotation) {
        in->paletteAlternate ^= 1;
        in->palStart = base + (in->paletteAlternate ? in->rotation : 0);
      }
      MediaInput *child = in->paletteChild;
      child->palStart = in->palStart;
      child->palCount = in->palCount;
      uint32_t got;
      // A palette file is analysed with fixed settings. The input's own frames get the caller's
      // adjustments, so that the histogram counts the colours as adjusted.
      if (in->paletteFile[0])
        got = MediaInputAnalyzeColors(child, in->palette, in->outFrame, in->outWidth,
                                      in->outHeight, in->outPitch, 0, 0, 0, 100, 1.0f, 0);
      else
        got = MediaInputAnalyzeColors(child, in->palette, in->outFrame, in->outWidth,
                                      in->outHeight, in->outPitch, denoise, smoothness, contrast,
                                      brightness, gamma, blackClamp);
      if (got == MEDIA_ANALYZE_FAILED)
        return 0;
      // The current frame is already one of those covered: 12 leaves 11 further steps without
      // analysis. A result of 0 gives -1, so the next step analyses again.
      in->paletteCountdown = int32_t(got) - 1;
      // The end marker 0x10000 lands here; a later analysis opens a new child.
      if (got > 0x7FFF) {
        MediaInputClose(in->paletteChild);
        in->paletteChild = nullptr;
      }
      // An identical palette leaves changed alone, so cached matches survive.
      if (std::memcmp(kept, in->palette, sizeof kept) != 0)
        changed = 1;
    }
    if (in->frameBits > 8) {
      PlatFree(in->remapTable);
      in->remapTable = nullptr;
      if (!in->colorCache) {
        in->colorCache = static_cast<uint8_t *>(PlatAlloc(kCacheBytes));
        if (!in->colorCache) {
          MediaReport(in, 2, "%s", "Out of memory");
          return 0;
        }
        // Zero marks a cell not yet looked up, because indices are stored plus 256; clearing
        // forgets matches to the old palette.
        std::memset(in->colorCache, 0, kCacheBytes);
      } else if (changed) {
        std::memset(in->colorCache, 0, kCacheBytes);
      }
      switch (in->frameBits) {
      case 16: *convert = MediaRowNearest16; break;
      case 24: *convert = MediaRowNearest24; break;
      case 64: *convert = MediaRowNearest64; break;
      default: *convert = MediaRowNearest32; break;
      }
      *context = in;
      return 1;
    }
  } else {
    std::memcpy(in->palette, in->srcPalette, sizeof in->palette);
    // The remap table made with the system colours in place keeps pointing at them.
    if (in->systemColors == 1)
      MediaPutSystemColors(in->palette);
    // Source indices are already right for the full, unaltered palette, so no table is needed.
    if (in->systemColors != 1 && in->palStart == 0 && in->palCount == 256) {
      *convert = in->frameBits == 4 ? MediaRowNibblesToBytes : MediaRowCopy8;
      *context = nullptr;
      return 1;
    }
  }
  if (changed || !in->remapTable) {
    if (in->systemColors == 1)
      MediaPutSystemColors(in->palette);
    // Freeing the cache makes a later true-colour frame start with a zeroed one.
    PlatFree(in->colorCache);
    in->colorCache = nullptr;
    if (!in->remapTable) {
      in->remapTable = static_cast<uint8_t *>(PlatAlloc(256));
      if (!in->remapTable) {
        MediaReport(in, 2, "%s", "Out of memory");
        return 0;
      }
    }
    MediaBuildPaletteRemap(in->remapTable, in->palette, in->srcPalette, in->palStart,
                           in->palCount);
  }
  *convert = in->frameBits == 4 ? MediaRowRemap4 : MediaRowRemap8;
  *context = in->remapTable;
  return 1;
}
