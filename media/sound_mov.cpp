// The PCM sound of a MOV or MP4 file as a SoundInput source.
#include <cstdio>
#include <cstring>

#include "media/media.h"
#include "media/mov.h"
#include "media/sound_internal.h"

// Opens a movie's PCM track through the MediaMov reader, copies its format into the record and
// turns the wanted range into a start time and a length. Reads pass straight to that reader, and a
// rewind seeks back to the stored start time. The reader stays in input->reader until the close.
int SoundOpenMov(SoundInput *in, const char *given, int32_t start, int32_t end)
{
  char name[MEDIA_PATH_CHARS];
  const int hadExtension = UtilFindExtension(given) != nullptr;
  // A result as long as the buffer means that the name was cut off.
  if (std::snprintf(name, sizeof name, "%s%s", given, hadExtension ? "" : ".mov") >=
      int(sizeof name))
    return 0;
  MediaMovSoundReader *r = nullptr;
  // A fault while parsing counts as a file without sound.
  if (MediaGuarded([&] { r = MediaMovOpenSound(name); }) || !r)
    return 0;
  in->reader = r;
  in->soundKind = SIK_MOV;
  std::strcpy(in->description, "ProRes");
  in->srcChannels = r->channels;
  in->srcRate = r->sampleRate;
  in->srcBits = r->bits;
  in->floatSamples = r->isFloat;
  in->srcFrameBytes = r->frameBytes;
  in->chunkBytes = 65536;
  uint32_t num, den;
  UtilReduceRatio64(&num, &den, r->rateNum, r->rateDen);
  uint64_t total = r->totalBytes;
  // Has to come before the range is applied: it turns negative frame numbers into milliseconds by
  // the track's frame rate.
  MediaSoundResolveRange(&start, &end, num, den);
  // The start is sought to rather than read past.
  uint64_t skip =
      SoundApplyRange(&total, uint32_t(start), uint32_t(end), in->srcRate, in->srcFrameBytes);
  // No skip also covers a start past the end, where the length is 0 already.
  in->startMs = skip ? uint32_t(start) : 0;
  in->totalBytes = total;
  MediaMovSeekSound(r, in->startMs);
  return 1;
}

uint32_t SoundReadMov(SoundInput *in, uint8_t *buffer, uint32_t bytes)
{
  uint32_t got = 0;
  if (MediaGuarded([&] {
        got = MediaMovReadSound(static_cast<MediaMovSoundReader *>(in->reader), buffer, bytes);
      }))
    got = 0;
  if (!got)
    in->remainingBytes = 0;  // the track ended before the video, or the reader faulted
  return got;
}

void SoundRewindMov(SoundInput *in)
{
  MediaMovSeekSound(static_cast<MediaMovSoundReader *>(in->reader), in->startMs);
}

void SoundCloseMov(SoundInput *in)
{
  // MediaSoundClose calls this for sources of other kinds too, whose reader must not be touched
  // here.
  if (in->soundKind != SIK_MOV)
    return;
  MediaMovCloseSound(static_cast<MediaMovSoundReader *>(in->reader));
  in->reader = nullptr;
}
