// RLA stills as a media input kind.
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/rla.h"

// Detection opens the still and leaves its reader in input->reader, where the read and close
// functions find it. A still counts as one frame of 32-bit pixels, as wide as the panels side by
// side. Each read decodes the picture again into one buffer that is made at the first read and
// kept.
int MediaDetectRla(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".rla"))
    return 0;
  MediaRlaReader *r = MediaRlaOpen(input->path);
  if (!r)
    return 0;
  input->reader = r;
  input->kind = MIK_RLA;
  std::strcpy(input->description, "RLA still image");
  input->srcWidth = r->outputWidth;
  input->srcHeight = r->height;
  input->frameCount = 1;
  input->srcRateNum = 15;
  input->srcRateDen = 1;
  input->srcBits = 32;
  input->hasAlpha = 1;
  input->hasSound = 0;
  input->framePitch = int32_t(r->outputWidth * 4);
  return 1;
}

int MediaReadRlaFrame(MediaInput *input)
{
  MediaRlaReader *r = static_cast<MediaRlaReader *>(input->reader);
  const uint32_t pitch = r->outputWidth * 4;
  // Zeroed once, so that rows a broken-off decode never reached show as zero and not as stray
  // memory.
  if (!input->readerBuffer) {
    size_t bytes = size_t(pitch) * r->height + 64;
    input->readerBuffer = static_cast<uint8_t *>(PlatAlloc(bytes));
    if (!input->readerBuffer)
      return 0;
    std::memset(input->readerBuffer, 0, bytes);
  }
  if (MediaGuarded([&] { MediaRlaReadFrame(r, input->readerBuffer, ptrdiff_t(pitch)); }))
    MediaReportCrash(input, MGR_RLA, nullptr);
  // Set after a reported crash too: the frame then shows whatever was decoded.
  input->frameBase = input->readerBuffer;
  input->framePitch = int32_t(pitch);
  input->frameBits = 32;
  input->frameBytes = uint32_t(r->dataSize);
  return 0;
}

void MediaCloseRla(MediaInput *input)
{
  MediaRlaClose(static_cast<MediaRlaReader *>(input->reader));
  input->reader = nullptr;
}
