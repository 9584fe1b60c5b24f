// Host playback: tracks opened for a host's sound service, fed one frame's chunk at a time into
// their rings, and the late test that lets the host skip pictures. Clocks are 64-bit.
#include <algorithm>
#include <cstring>

#include "companion32/drosset/drost_internal.h"
#include "zarvo/audio/audio.h"

// Plays tracks through callbacks a host supplies; each callback is tested before use, and without
// open no track opens. A frame's chunk is decoded into its track's ring at writePos, while readPos
// marks where the unread bytes begin. The first track opened becomes the movie's master, and its
// clocks, in 1024ths of a byte, are compared with the host's played position to call a picture
// late. DrostFeedSoundTracks must run before DrostCheckSoundSync, because feeding advances those
// clocks and sets videoWaiting.
DrostSoundService DrostHostSound = {nullptr, nullptr, nullptr, nullptr, nullptr};
uint32_t DrostOpenPlaybackTracks = 0;

namespace {

void *soundWork = nullptr;

enum : uint64_t { kClockLimit = 0xFA00000, kAheadLimit = 0x2000000, kClockDrop = 256000 };

// The size is added before the remainder because writePos may have wrapped below readPos: size
// 8192, write at 100, read at 8000 gives 292. Equal pointers count as empty.
uint32_t RingHeld(const DrostTrackState *s)
{
  return uint32_t((s->writePos - s->readPos + ptrdiff_t(s->ringSize)) % ptrdiff_t(s->ringSize));
}

void RingFill(DrostTrackState *s, uint8_t value, uint32_t n)
{
  for (; n; --n) {
    *s->writePos++ = value;
    if (s->writePos == s->ringEnd)
      s->writePos = s->ringStart;
  }
}

void RingCopy(DrostTrackState *s, const uint8_t *src, uint32_t n)
{
  while (n) {
    uint32_t k = std::min(n, uint32_t(s->ringEnd - s->writePos));
    std::memcpy(s->writePos, src, k);
    s->writePos += k;
    src += k;
    n -= k;
    if (s->writePos == s->ringEnd)
      s->writePos = s->ringStart;
  }
}

void FreeTrack(DrostTrackState *s)
{
  DrostMemFree(s->decoder);
  DrostMemFree(s->ringStart);
  DrostMemFree(s);
}

}  // namespace

void *DrostSoundWork()
{
  if (!soundWork)
    soundWork = DrostMemAlloc(DROST_SOUND_WORK_BYTES);
  return soundWork;
}

void DrostReleaseSoundWork()
{
  DrostMemFree(soundWork);
  soundWork = nullptr;
}

void DrostPumpSound(DrostMovie *)
{
  if (DrostOpenPlaybackTracks && DrostHostSound.pump)
    DrostHostSound.pump();
}

bool DrostOpenTrack(DrostMovie *m, uint32_t t, uint32_t p0, uint32_t p)
{
  const uint32_t word = m->header.trackWord[t];
  const uint32_t rate = word & DTF_RATE_MASK;
  if (!DrostHostSound.open || !(word & (DTF_PRESENT | DTF_TRANSFORM)) || rate == 0)
    return false;
  DrostTrackState *s = static_cast<DrostTrackState *>(DrostMemAlloc(sizeof(DrostTrackState)));
  if (!s)
    return false;
  std::memset(s, 0, sizeof *s);
  s->track = t;
  s->trackWord = word;
  const uint32_t channels = (word & DTF_STEREO) ? 2 : 1;
  s->isStereo = channels == 2;
  s->is16Bit = (word & DTF_16BIT) != 0;
  if (word & DTF_TRANSFORM) {
    void *memory = DrostMemAlloc(ZarvoAudioDecoderSize(rate, channels));
    s->decoder = memory ? ZarvoAudioDecoderCreate(memory, rate, channels, (word & DTF_TRANSFORM_MODE_ON) ? 1 : 0)
                        : nullptr;
    if (!s->decoder) {
      DrostMemFree(memory);
      DrostMemFree(s);
      return false;
    }
  } else if ((word & DTF_COMPRESSED) && !DrostSoundWork()) {
    DrostMemFree(s);
    return false;
  }
  const uint64_t b = uint64_t(rate) * channels * (s->is16Bit ? 2 : 1);
  s->bytesPerSecond = uint32_t(b);
  // Kept in 1024ths so that fractions of a byte add up over the frames: p 10000 (100 ms) at 44100
  // bytes a second gives 4515840, which is 4410 bytes.
  s->bytesPerFrame1024 = uint64_t(p) * b * 1024 / 100000;
  s->clock = 0;
  // Starts half a second ahead of clock: b * 512 in 1024ths is b / 2 bytes.
  s->aheadClock = b * 512;
  const uint64_t frameBytes = s->bytesPerFrame1024 / 1024;
  // Two frames plus one second, in whole 4096-byte steps: 8820 + 44100 becomes 53248.
  const uint64_t ring = std::max<uint64_t>((2 * frameBytes + b + 4095) / 4096 * 4096, 8192);
  s->ringStart = ring <= 0x40000000u ? static_cast<uint8_t *>(DrostMemAlloc(ring)) : nullptr;
  if (!s->ringStart) {
    FreeTrack(s);
    return false;
  }
  s->ringSize = uint32_t(ring);
  s->ringEnd = s->ringStart + ring;
  s->readPos = s->writePos = s->ringStart;
  // A changed frame period changes the sound's speed with it: p0 10000 played at p 5000 turns
  // 22050 Hz into 44100.
  s->serviceRate = (p0 > 0 && p > 0) ? uint32_t(uint64_t(rate) * p0 / p) : rate;
  if (!DrostHostSound.open(s, m->storedFlags)) {
    FreeTrack(s);
    return false;
  }
  // One frame plus one second, rounded up to four bytes, then capped by the ring and by all the
  // sound the movie's frames can hold.
  uint64_t preroll = (uint64_t(p) * b / 100000 + b + 3) & ~3ull;
  preroll = std::min<uint64_t>(preroll, ring);
  preroll = std::min<uint64_t>(preroll, uint64_t(m->header.frameCount) * p * b / 100000);
  s->preroll = uint32_t(preroll);
  m->playback[t] = s;
  if (m->masterTrack < 0)
    m->masterTrack = int32_t(t);
  ++DrostOpenPlaybackTracks;
  return true;
}

void DrostFeedSoundTracks(DrostMovie *m)
{
  if (m->masterTrack < 0 || m->paused)
    return;
  if (m->framePeriod)
    m->videoWaiting = 1;
  DrostTrackState *master = m->playback[m->masterTrack];
  master->clock += master->bytesPerFrame1024;
  master->aheadClock += master->bytesPerFrame1024;
  // Both clocks drop 256000 * 1024 while clockBase gains 256000 bytes, so clock / 1024 + clockBase
  // keeps its value.
  if (master->clock > kClockLimit && master->aheadClock > kAheadLimit) {
    master->clock -= kClockLimit;
    master->aheadClock -= kClockLimit;
    master->clockBase += kClockDrop;
  }
  for (uint32_t t = 0; t < DROST_TRACKS; ++t) {
    DrostTrackState *s = m->playback[t];
    if (!s)
      continue;
    const uint8_t *chunk = m->chunk[t];
    uint32_t n = DrostChunkDecodedBytes(s->trackWord, chunk, m->chunkEnd[t]);
    // Without a master chunk the later tracks are not fed this frame either, and noChunk makes
    // DrostCheckSoundSync answer "not late".
    if (!chunk && int32_t(t) == m->masterTrack) {
      s->noChunk = 1;
      return;
    }
    s->noChunk = chunk ? 0 : 1;
    if (!chunk)
      continue;
    // A ring one byte short of full stays distinguishable from an empty one.
    uint32_t room = s->ringSize - 1 - RingHeld(s);
    // Silence goes in ahead of a short chunk to reach the preroll: preroll 48512 and a chunk of
    // 4410 give 44102 bytes, if there is room.
    if (s->runningShort) {
      if (n < s->preroll) {
        uint32_t silence = std::min(s->preroll - n, room);
        RingFill(s, s->is16Bit ? 0 : 0x80, silence);
        room -= silence;
      }
      s->runningShort = 0;
    }
    if (n == 0xFFFFFFFFu)
      n = 0;
    n = std::min(n, room);  // a chunk larger than the free room is cut to it
    if (n == 0)
      continue;
    if (!(s->trackWord & DTF_COMPRESSED)) {
      RingCopy(s, chunk + 4, n);
    } else if (s->trackWord & DTF_TRANSFORM) {
      // n becomes the bytes really produced, so fed does not count sound that a damaged chunk
      // failed to give.
      n = DrostDecodeTransform(s->decoder, chunk + 8, m->chunkEnd[t], n, s->ringStart, s->ringEnd, &s->writePos);
      if (s->writePos == s->ringEnd)
        s->writePos = s->ringStart;
    } else {
      DrostDecodeSound(chunk + 8, size_t(m->chunkEnd[t] - chunk - 8), n, DrostSoundWork(), s->ringStart, s->ringEnd,
                       s->writePos);
      // DrostDecodeTransform moves writePos through its pointer; on this path it is advanced here,
      // wrapping at the ring size.
      s->writePos = s->ringStart + (uint32_t(s->writePos - s->ringStart) + n) % s->ringSize;
    }
    s->fed += n;
  }
  // The master's clock never runs ahead of the bytes actually fed.
  if (master->clock / 1024 + master->clockBase > master->fed && master->fed >= master->clockBase)
    master->clock = (master->fed - master->clockBase) * 1024;
}

int DrostCheckSoundSync(DrostMovie *m)
{
  if (m->masterTrack < 0 || m->paused)
    return 0;
  DrostTrackState *master = m->playback[m->masterTrack];
  if (master->noChunk)
    return 0;
  if (!m->videoWaiting)
    return 1;
  const uint64_t played = DrostHostSound.position ? DrostHostSound.position(master) : 0;
  // At 44100 bytes a second and 4410 bytes a frame, the first frame is late once 22050 + 4410 =
  // 26460 bytes have played. Clearing videoWaiting keeps the answer late until the next feed.
  if (played >= master->aheadClock / 1024 + master->clockBase) {
    m->videoWaiting = 0;
    return 1;
  }
  return 0;
}

void DrostRestartTracks(DrostMovie *m)
{
  if (m->masterTrack < 0 || !m->playback[m->masterTrack]->fed)
    return;
  for (DrostTrackState *s : m->playback) {
    if (!s)
      continue;
    if (DrostHostSound.reset)
      DrostHostSound.reset(s);
    s->readPos = s->writePos;
    s->fed = 0;
    // Taking off clock leaves just the lead; the minimum stops the unsigned value from wrapping
    // below zero.
    s->aheadClock -= std::min(s->aheadClock, s->clock);
    s->clock = 0;
    s->clockBase = 0;
  }
}

void DrostCloseTracks(DrostMovie *m)
{
  for (DrostTrackState *&s : m->playback) {
    if (!s)
      continue;
    // The host closes its side while the ring and the track state still exist.
    if (DrostHostSound.close)
      DrostHostSound.close(s);
    FreeTrack(s);
    s = nullptr;
    --DrostOpenPlaybackTracks;
  }
  m->masterTrack = -1;
  if (DrostOpenPlaybackTracks == 0)
    DrostReleaseSoundWork();
}
