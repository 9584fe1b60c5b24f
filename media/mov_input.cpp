// A MOV with ProRes video as a MediaInput: its detector and its step of the frame fetch.
#include <cstring>

#include "media/media.h"
#include "media/media_internal.h"
#include "media/mov.h"

// Lets a MOV with ProRes video serve as a MediaInput. Detection opens a reader, keeps it in
// input->reader and copies its size, rate and flags into the input. Each fetch then decodes the
// next sample into the reader's own buffer and points frameBase at it. Closing frees the reader
// and that buffer with it, so frameBase must not be used afterwards.
int MediaDetectProResMov(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".mov"))
    return 0;
  int32_t hasVideo = 0, differ = 0;
  MediaMovProResReader *r = nullptr;
  // A nonzero guard result and a null reader both count as no match, before any field below is
  // set.
  if (MediaGuarded([&] { r = MediaMovOpenProRes(input->path, &hasVideo, &differ, 0); }) || !r)
    return 0;
  input->reader = r;
  input->kind = MIK_PRORES_MOV;
  std::strcpy(input->description, "ProRes");
  input->srcWidth = r->width;
  input->srcHeight = r->height;
  input->frameCount = r->frameCount;
  input->hasSound = r->hasSound;
  input->hasAlpha = r->hasAlpha;
  UtilReduceRatio64(&input->srcRateNum, &input->srcRateDen, r->rateNum, r->rateDen);
  input->srcBits = 64;
  input->framePitch = int32_t(r->rowBytes);
  input->soundSource = SOUND_SOURCE_MOV;
  return 1;
}

int MediaReadProResFrame(MediaInput *input)
{
  MediaMovProResReader *r = static_cast<MediaMovProResReader *>(input->reader);
  // Until the input is positioned, the reader is moved to firstFrame; afterwards its own
  // nextSample does the stepping.
  const int first = !input->positioned;
  int ok = 0;
  if (MediaGuarded([&] {
        if (first)
          MediaMovSetProResFrame(r, input->firstFrame);
        ok = MediaMovReadProResFrame(r);
      }))
    MediaReportCrash(input, MGR_PRORES, nullptr);
  else if (!ok)
    MediaReport(input, 4, "%s",
                "Couldn't read a frame of the Prores file (possibly corrupted)!!\n\nThe Velkstudio "
                "will attempt to work around the problem.");
  // A frame that failed leaves the last good picture in the buffer.
  input->frameBytes = r->sampleSize;
  input->frameBase = r->frame;
  input->framePitch = int32_t(r->rowBytes);
  input->frameBits = 64;
  return 0;
}

void MediaCloseProResMov(MediaInput *input)
{
  MediaMovCloseProRes(static_cast<MediaMovProResReader *>(input->reader));
  input->reader = nullptr;
}
