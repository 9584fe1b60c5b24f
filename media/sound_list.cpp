// List files and numbered sequences as one sound source: their length at open, reading the
// entries one after another, rewind and close.
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/sound_internal.h"

namespace {

enum : uint32_t {
  MAX_LIST_DEPTH = 16,  // a list naming itself, directly or not, fails instead of recursing
  SKIP_SCRATCH = 4096,
};

thread_local uint32_t t_listDepth;

uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

// Entries open with /S and /E negated, so that movie sources take them as frame numbers.
SoundInput *OpenEntry(const char *name, uint32_t start, uint32_t end, uint32_t rate,
                      uint32_t bits, uint32_t channels)
{
  return MediaSoundOpen(name, rate, bits, channels, -int32_t(start), -int32_t(end), 0, 0, 0,
                        nullptr);
}

// Opens the next entry that opens, with what is left of the range's start skipped; 0 at the end
// of the pass.
int OpenNextChild(SoundInput *in)
{
  for (;;) {
    char name[MEDIA_PATH_CHARS];
    uint32_t start = 0, end = 0;
    MediaSoundNextListEntry(name, in, &start, &end);
    if (!name[0])
      return 0;
    SoundInput *child = OpenEntry(name, start, end, in->outRate, in->outBits, in->outChannels);
    if (!child)
      continue;
    if (in->skipBytes) {
      uint64_t length = SoundOutputBytes(child, in->outRate, in->outBits, in->outChannels);
      if (in->skipBytes >= length) {
        in->skipBytes -= length;
        MediaSoundClose(child);
        continue;
      }
      // The rest of the skip falls inside this entry: read past it, to the output frame.
      uint8_t scratch[SKIP_SCRATCH];
      while (in->skipBytes) {
        uint32_t want = in->skipBytes < sizeof scratch ? uint32_t(in->skipBytes) : SKIP_SCRATCH;
        uint32_t got = MediaSoundRead(child, scratch, want);
        if (!got)
          break;
        in->skipBytes -= got;
      }
      if (in->skipBytes) {
        MediaSoundClose(child);
        continue;
      }
    }
    in->listChild = child;
    return 1;
  }
}

}  // namespace

SoundInput *SoundOpenList(SoundInput *in, const char *firstEntry, uint32_t entryStart,
                          uint32_t entryEnd, uint32_t rate, uint32_t bits, uint32_t channels,
                          int32_t start, int32_t end)
{
  if (t_listDepth >= MAX_LIST_DEPTH) {
    MediaSoundClose(in);
    return nullptr;
  }
  ++t_listDepth;
  uint64_t total = 0;
  char name[MEDIA_PATH_CHARS];
  std::strcpy(name, firstEntry);
  uint32_t s = entryStart, e = entryEnd;
  while (name[0]) {
    SoundInput *child = OpenEntry(name, s, e, rate, bits, channels);
    if (!child) {
      --t_listDepth;
      SoundReport(in, 2, "Error opening the audio input file.");
      MediaSoundClose(in);
      return nullptr;
    }
    // The first entry fixes what the caller left to the source.
    if (!rate)
      rate = child->outRate;
    if (!bits)
      bits = child->outBits;
    if (!channels)
      channels = child->outChannels;
    total += SoundOutputBytes(child, rate, bits, channels);
    MediaSoundClose(child);
    MediaSoundNextListEntry(name, in, &s, &e);
  }
  --t_listDepth;
  if (!total) {
    SoundReport(in, 2, "No files in the list file.");
    MediaSoundClose(in);
    return nullptr;
  }
  in->soundKind = SIK_LIST;
  std::strcpy(in->description, "List");
  in->srcRate = rate;
  in->srcBits = bits;
  in->srcChannels = channels;
  in->srcFrameBytes = channels * bits / 8;
  in->skipBytes = in->skipTotal =
      SoundApplyRange(&total, Magnitude(start), Magnitude(end), rate, in->srcFrameBytes);
  in->totalBytes = total;
  SoundRewindList(in);
  SoundFinishOpen(in, rate, bits, channels, 0, 0);
  return in;
}

uint32_t SoundReadList(SoundInput *in, uint8_t *buffer, uint32_t bytes)
{
  if (bytes > in->remainingBytes)
    bytes = uint32_t(in->remainingBytes - in->remainingBytes % in->outFrameBytes);
  uint32_t got = 0;
  int ended = 0;
  while (got < bytes) {
    if (!in->listChild && !OpenNextChild(in)) {
      ended = 1;  // the entries gave less than their length at open
      break;
    }
    uint32_t r = MediaSoundRead(in->listChild, buffer + got, bytes - got);
    if (!r) {
      MediaSoundClose(in->listChild);
      in->listChild = nullptr;
      continue;
    }
    got += r;
  }
  in->remainingBytes = ended ? 0 : in->remainingBytes - got;
  if (!in->remainingBytes)
    in->soundAtEnd = 1;
  return got;
}

void SoundRewindList(SoundInput *in)
{
  MediaSoundClose(in->listChild);
  in->listChild = nullptr;
  if (in->listStream)
    StreamSeek(in->listStream, 0);
  in->seqPattern[0] = 0;
  in->seqNext = in->seqEnd = in->seqBase = 0;
  in->repeatCount = 0;
}

void SoundCloseList(SoundInput *in)
{
  MediaSoundClose(in->listChild);
  in->listChild = nullptr;
  if (in->listStream)
    StreamClose(in->listStream);
  in->listStream = nullptr;
}
