// The containers Media Foundation reads, as a MediaInput (detector, frame step, rewind, close)
// and as a SoundInput source.
#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/mf.h"
#include "media/sound_internal.h"

// Presents the Media Foundation video and sound readers to the pipeline as MediaInput and
// SoundInput. Detection opens a video reader and copies its size, rate and format into the input;
// each frame read then publishes the reader's current frame, and rewind and close act on that same
// reader. Sound runs through the same cycle, with a start offset that both the open and the rewind
// apply. Opens, reads and sound seeks run inside MediaGuarded, whose nonzero result is taken as a
// fault and ends in no input, no new frame or no more sound.
int MediaDetectWindowsMedia(MediaInput *input, const char *path)
{
  std::snprintf(input->path, sizeof input->path, "%s", path);
  MediaMfVideoReader *r = nullptr;
  const int halfFloat = (input->inputFlags & MIF_HALF_FLOAT) != 0;
  if (MediaGuarded([&] { r = MediaMfReaderOpen(input->path, halfFloat, input->progress); }) || !r)
    return 0;
  input->reader = r;
  input->kind = MIK_WINDOWS_MEDIA;
  std::strcpy(input->description, "Windows Media");
  input->srcWidth = r->width;
  input->srcHeight = r->height;
  input->srcRateNum = r->rateNum;
  input->srcRateDen = r->rateDen;
  input->frameCount = r->frameCount;
  input->srcBits = r->bitsPerPixel;
  input->hasSound = r->hasSound;
  input->hasAlpha = r->hasAlpha;
  input->framePitch = r->pitch;
  // 128 bits are four 32-bit floats per pixel, the layout of the reader's float output.
  if (r->bitsPerPixel == 128) {
    input->floatPixels = 1;
    input->isHdr = 1;
    input->nits = 10000;
  }
  input->soundSource = SOUND_SOURCE_MEDIA_FOUNDATION;
  return 1;
}

int MediaReadMfFrame(MediaInput *input)
{
  MediaMfVideoReader *r = static_cast<MediaMfVideoReader *>(input->reader);
  // The skip to firstFrame waits for the first read after an open or rewind. Nothing here sets
  // positioned, so the caller must, or the next read would skip again.
  const int first = !input->positioned;
  if (MediaGuarded([&] {
        if (first)
          MediaMfReaderSeek(r, input->firstFrame);
        MediaMfReaderReadFrame(r);
      })) {
    MediaReportCrash(input, MGR_MEDIA_FOUNDATION, nullptr);
    return 0;  // no frame: the pipeline shows black
  }
  // A failed read leaves the last frame the reader still holds.
  input->frameBytes = input->totalFrames ? uint32_t(input->fileSize / input->totalFrames) : 0;
  // The frame stays in memory the reader owns, so frameBase must not be used after the reader is
  // closed.
  input->frameBase = r->frame;
  input->framePitch = r->pitch;
  input->frameBits = r->bitsPerPixel;
  return 0;
}

void MediaRewindMf(MediaInput *input)
{
  // The skip to the first frame counts from where the reader stands: go back to the start.
  MediaMfReaderRewind(static_cast<MediaMfVideoReader *>(input->reader));
}

void MediaCloseMf(MediaInput *input)
{
  MediaMfReaderClose(static_cast<MediaMfVideoReader *>(input->reader));
  input->reader = nullptr;
}

// ---- sound ----

int SoundOpenMf(SoundInput *in, const char *given, int32_t start, int32_t end)
{
  char name[MEDIA_PATH_CHARS];
  // A name without an extension gets ".mp4", so "intro" opens "intro.mp4". A result that does not
  // fit is refused, since a cut name could match another file.
  const int hadExtension = UtilFindExtension(given) != nullptr;
  if (std::snprintf(name, sizeof name, "%s%s", given, hadExtension ? "" : ".mp4") >=
      int(sizeof name))
    return 0;
  MediaMfSoundReader *r = nullptr;
  if (MediaGuarded([&] { r = MediaMfSoundOpen(name); }) || !r)
    return 0;
  in->reader = r;
  in->soundKind = SIK_MEDIA_FOUNDATION;
  std::strcpy(in->description, "Windows Media");
  in->srcChannels = r->channels;
  in->srcRate = r->rate;
  in->srcBits = r->bits;
  // The reader says whether its samples are float (Wine decodes Vorbis to float).
  in->floatSamples = r->isFloat;
  in->srcFrameBytes = r->channels * r->bits / 8;
  in->chunkBytes = 65536;
  uint64_t total = r->totalBytes;
  // The range is resolved in place first, because SoundApplyRange takes the resolved start and end
  // and adjusts total to them.
  MediaSoundResolveRange(&start, &end, r->videoRateNum, r->videoRateDen);
  uint64_t skip =
      SoundApplyRange(&total, uint32_t(start), uint32_t(end), in->srcRate, in->srcFrameBytes);
  in->startMs = skip ? uint32_t(start) : 0;
  in->totalBytes = total;
  // A fault while skipping does not undo the open: the source stays valid but has no bytes to
  // play.
  if (in->startMs && MediaGuarded([&] { MediaMfSoundSeek(r, in->startMs); }))
    in->totalBytes = 0;
  return 1;
}

uint32_t SoundReadMf(SoundInput *in, uint8_t *buffer, uint32_t bytes)
{
  uint32_t got = 0;
  // got is assigned only when the reader returns, so a fault gives 0 bytes.
  if (MediaGuarded([&] {
        got = MediaMfSoundRead(static_cast<MediaMfSoundReader *>(in->reader), buffer, bytes);
      }))
    in->remainingBytes = 0;  // the reader faulted: the sound ends
  return got;
}

void SoundRewindMf(SoundInput *in)
{
  MediaMfSoundReader *r = static_cast<MediaMfSoundReader *>(in->reader);
  // Rewinding goes to startMs and not to zero, so a repeated sound begins at its chosen start
  // again.
  if (MediaGuarded([&] { MediaMfSoundSeek(r, in->startMs); }))
    in->totalBytes = 0;
}

void SoundCloseMf(SoundInput *in)
{
  // For another kind of source, reader is not a MediaMfSoundReader and the cast below would be
  // wrong.
  if (in->soundKind != SIK_MEDIA_FOUNDATION)
    return;
  MediaMfSoundClose(static_cast<MediaMfSoundReader *>(in->reader));
  in->reader = nullptr;
}
