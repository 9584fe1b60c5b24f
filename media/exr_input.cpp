// EXR stills as a media input kind, with the frame buffer cache shared by inputs in turn.
#include <windows.h>

#include <cstring>

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/media.h"
#include "media/media_internal.h"

namespace {

// One buffer kept after a close, so that the next member of a sequence of the same size
// reuses it; inputs on several threads open and close at once.
SRWLOCK g_cacheLock = SRWLOCK_INIT;
uint8_t *g_cacheBuffer;
uint32_t g_cacheWidth, g_cacheHeight;

uint8_t *TakeCached(uint32_t width, uint32_t height)
{
  uint8_t *buffer = nullptr;
  AcquireSRWLockExclusive(&g_cacheLock);
  if (g_cacheBuffer && g_cacheWidth == width && g_cacheHeight == height) {
    buffer = g_cacheBuffer;
    g_cacheBuffer = nullptr;
  }
  ReleaseSRWLockExclusive(&g_cacheLock);
  return buffer;
}

void Cache(uint8_t *buffer, uint32_t width, uint32_t height)
{
  AcquireSRWLockExclusive(&g_cacheLock);
  uint8_t *old = g_cacheBuffer;
  g_cacheBuffer = buffer;
  g_cacheWidth = width;
  g_cacheHeight = height;
  ReleaseSRWLockExclusive(&g_cacheLock);
  PlatFree(old);
}

}  // namespace

int MediaDetectExr(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".exr"))
    return 0;
  uint32_t width, height;
  int alpha;
  if (!MediaExrProbe(input->path, &width, &height, &alpha))
    return 0;
  input->kind = MIK_EXR;
  std::strcpy(input->description, "OpenEXR still image");
  input->srcWidth = width;
  input->srcHeight = height;
  input->hasAlpha = alpha;
  input->frameCount = 1;
  input->srcRateNum = 15;
  input->srcRateDen = 1;
  input->srcBits = 128;
  input->isHdr = 1;
  input->floatPixels = 1;
  input->nits = 10000;
  input->framePitch = int32_t(width * 16);
  return 1;
}

int MediaReadExrFrame(MediaInput *input)
{
  const uint32_t w = input->srcWidth, h = input->srcHeight;
  const size_t bytes = size_t(w) * h * 16 + 64;
  if (!input->readerBuffer) {
    input->readerBuffer = TakeCached(w, h);
    if (!input->readerBuffer) {
      input->readerBuffer = static_cast<uint8_t *>(PlatAlloc(bytes));
      if (!input->readerBuffer)
        return 0;
      std::memset(input->readerBuffer, 0, bytes);
    }
  }
  float *dst = reinterpret_cast<float *>(input->readerBuffer);
  int rc = 0;
  char error[MEDIA_EXR_ERROR_CHARS] = "";
  if (MediaGuarded([&] { rc = MediaExrLoad(dst, w, h, input->path, error); }))
    MediaReportCrash(input, MGR_EXR, nullptr);
  else if (rc != 0)
    // Without a word the frame would go on black, as though the file had been read.
    MediaReport(input, 4, "Couldn't read this EXR file: %s", error[0] ? error : "invalid data");
  // A failed load leaves the buffer as it stands.
  input->frameBase = input->readerBuffer;
  input->framePitch = int32_t(w * 16);
  input->frameBits = 128;
  input->frameBytes = uint32_t(input->fileSize);
  return 0;
}

void MediaCloseExr(MediaInput *input)
{
  if (input->readerBuffer)
    Cache(input->readerBuffer, input->srcWidth, input->srcHeight);
  input->readerBuffer = nullptr;
}
