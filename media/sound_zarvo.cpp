// The sound tracks of Zarvo files, also of a Zarvo video packed into a self-playing executable:
// open with the track and the range, the decoded sound frame by frame, rewind and close.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/sound_internal.h"
#include "zarvo/audio/audio.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"

namespace {

enum : uint32_t {
  ZARVO_SOUND_OPEN_FLAGS = 0x8004000,      // no background IO, the (empty) track list
  ZARVO_EXE_SOUND_OPEN_FLAGS = 0x8A04000,  // the same on an open file handle, no preload
  MIN_ZARVO_CHUNK = 16384,
};

int HasExtensionNoCase(const char *name, const char *extension)
{
  size_t n = std::strlen(name), e = std::strlen(extension);
  return n >= e && _stricmp(name + n - e, extension) == 0;
}

HZARVO OpenZarvoFile(SoundInput *in, const char *given, int exeOnly)
{
  if (HasExtensionNoCase(in->name, ".exe") || HasExtensionNoCase(in->name, ".scr")) {
    int64_t offset = MediaFindPackedVideoOffset(in->name);
    if (offset >= 0) {
      HANDLE file = CreateFileA(in->name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        HZARVO z = MediaOpenPackedZarvo(file, uint64_t(offset), ZARVO_EXE_SOUND_OPEN_FLAGS);
        if (z) {
          in->exeFile = file;
          return z;
        }
        CloseHandle(file);
      }
    }
  }
  if (exeOnly)
    return nullptr;
  char path[MEDIA_PATH_CHARS];
  if (std::snprintf(path, sizeof path, "%s%s", given, UtilFindExtension(given) ? "" : ".zrv") >=
      int(sizeof path))
    return nullptr;
  ZarvoSetSoundTracks(0, nullptr);
  return ZarvoOpen(path, ZARVO_SOUND_OPEN_FLAGS);
}

}  // namespace

int SoundOpenZarvo(SoundInput *in, const char *given, int32_t start, int32_t end, uint32_t track,
                   int exeOnly)
{
  HZARVO z = OpenZarvoFile(in, given, exeOnly);
  if (!z)
    return 0;
  in->zarvo = z;
  ZarvoSetVideoOn(z, 0);
  for (int32_t i = 0; i < z->trackCount && !in->track; ++i)
    if (ZarvoGetTrackID(z, uint32_t(i)) == track) {
      in->track = ZarvoOpenTrack(z, uint32_t(i));
      in->trackIndex = uint32_t(i);
    }
  if (!in->track || !z->rateNumerator) {
    SoundReport(in, 2, "No sound found in the Zarvo file.");
    return -1;
  }
  in->soundKind = SIK_ZARVO;
  in->srcBits = 16;
  in->srcRate = in->track->rate;
  in->srcChannels = in->track->channels;
  in->srcFrameBytes = in->srcChannels * 2;
  in->chunkBytes = in->track->suggestedBytes > MIN_ZARVO_CHUNK ? in->track->suggestedBytes
                                                               : MIN_ZARVO_CHUNK;
  // The frames' duration in 1/100000 s times the bytes per second.
  const uint64_t frameTime = uint64_t(z->rateDivisor) * 100000 / z->rateNumerator;
  uint64_t total = frameTime * (uint64_t(in->srcRate) * in->srcFrameBytes) * z->framesWritten /
                   100000;
  total &= ~uint64_t(3);
  MediaSoundResolveRange(&start, &end, z->rateNumerator, z->rateDivisor);
  in->skipBytes = in->skipTotal =
      SoundApplyRange(&total, uint32_t(start), uint32_t(end), in->srcRate, in->srcFrameBytes);
  in->totalBytes = total;
  return 1;
}

uint32_t SoundReadZarvo(SoundInput *in, uint8_t *dst, uint32_t space)
{
  HZARVO z = in->zarvo;
  for (;;) {
    if (in->zarvoFrames >= z->framesWritten) {
      in->remainingBytes = 0;  // the last frame ends the sound
      return 0;
    }
    uint32_t got = 0;
    if (MediaGuarded([&] { got = ZarvoGetTrackData(in->track, dst, space); })) {
      in->remainingBytes = 0;  // a fault of the decoder on damaged data ends the sound
      return 0;
    }
    if (++in->zarvoFrames < z->framesWritten)
      ZarvoNextFrame(z);
    if (in->skipBytes) {
      uint32_t drop = in->skipBytes < got ? uint32_t(in->skipBytes) : got;
      std::memmove(dst, dst + drop, got - drop);
      got -= drop;
      in->skipBytes -= drop;
      if (!got)
        continue;  // frames before the range are no empty reads
    }
    return got;
  }
}

void SoundRewindZarvo(SoundInput *in)
{
  ZarvoGoto(in->zarvo, 1, 1);
  in->zarvoFrames = 0;
  // A fresh decoder, so that the range sounds the same every time it is read.
  ZarvoCloseTrack(in->track);
  in->track = ZarvoOpenTrack(in->zarvo, in->trackIndex);
  if (!in->track)
    in->totalBytes = 0;
}

void SoundCloseZarvo(SoundInput *in)
{
  ZarvoCloseTrack(in->track);
  in->track = nullptr;
  ZarvoClose(in->zarvo);
  in->zarvo = nullptr;
}
