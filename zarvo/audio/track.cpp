// Separate sound-track decoding: a track of an open handle with its own decoder, decoding the
// current frame's packet of that track into the caller's buffer.
#include "zarvo/audio/audio.h"
#include "zarvo/handle.h"

#include <cstring>

namespace {

uint32_t U32At(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

ZarvoAudioTrack *ZarvoOpenTrack(HZARVO h, uint32_t index)
{
  if (!h || index >= uint32_t(h->trackCount)) return nullptr;
  const uint32_t rateFlags = h->trackRateFlags[index];
  if (!(rateFlags & 0x90000000u)) return nullptr;
  const uint32_t rate = rateFlags & 0xFFFF, channels = (rateFlags & 0x20000000u) ? 2 : 1;

  ZarvoArenaRoom<8> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  void *decoderMemory = nullptr;
  const uint32_t decoderBytes = ZarvoAudioDecoderSize(rate, channels);
  ZarvoArenaRequest(arena, &decoderMemory, decoderBytes);
  const uint64_t pending = ZarvoArenaPendingSize(arena);
  ZarvoAudioTrack *t = static_cast<ZarvoAudioTrack *>(ZarvoArenaCommit(arena, sizeof(ZarvoAudioTrack)));
  if (!t) return nullptr;
  ZarvoAudioDecoder *d = ZarvoAudioDecoderCreate(decoderMemory, rate, channels,
                                                 ZarvoAudioTrackMode(h->videoFlags, rateFlags));
  if (!d) {
    ZarvoFree(t);
    return nullptr;
  }
  h->bytesAllocated += pending + sizeof(ZarvoAudioTrack);
  t->rate = rate;
  t->channels = channels;
  t->suggestedBytes = ((h->trackMaxBytes[index] + 3) & ~3u) + 8192 + ZarvoAudioDecoderBlockBytes(d) / 16;
  t->handle = h;
  t->decoder = d;
  t->index = index;
  return t;
}

uint32_t ZarvoGetTrackData(ZarvoAudioTrack *t, void *buffer, uint32_t size)
{
  if (!t || !buffer || !t->decoder) return 0;
  HZARVO h = t->handle;
  ZarvoReadFrameData(h);
  if (h->readError || !h->frameData) return 0;

  const uint8_t *p = h->frameData, *end = h->frameData + h->frameSize;
  for (uint32_t i = 0;; ++i) {
    if (end - p < 4) return 0;
    const uint32_t bytes = U32At(p);
    if (uint64_t(end - p - 4) < bytes) return 0;
    if (i == t->index) {
      if (bytes < 4) return 0;
      break;
    }
    p += 4 + bytes;
  }
  const uint8_t *packetEnd = p + 4 + U32At(p);
  uint32_t left = U32At(p + 4);
  ZarvoAudioInCursor in = {p + 8, packetEnd};
  uint8_t *position = static_cast<uint8_t *>(buffer), *bufferEnd = position + size;
  uint32_t total = 0;
  // Ends when the packet's count is reached, a block stores nothing (the buffer is full) or the
  // blocks run out, so a full buffer or a short packet cannot keep it turning.
  while (left > 0 && position < bufferEnd && in.position < in.end) {
    ZarvoAudioOutRange out = {position, position, bufferEnd, uint32_t(bufferEnd - position), 0};
    ZarvoAudioDecode(t->decoder, &out, &in);
    const uint32_t n = out.capacity < left ? out.capacity : left;
    if (n == 0) break;
    position += n;
    total += n;
    left -= n;
  }
  return total;
}

void ZarvoCloseTrack(ZarvoAudioTrack *t)
{
  if (!t) return;
  t->decoder = nullptr;
  ZarvoFree(t);
}

uint32_t ZarvoGetTrackID(HZARVO h, uint32_t index)
{
  return (h && index < uint32_t(h->trackCount)) ? h->trackIds[index] : 0;
}

uint32_t ZarvoGetTrackFlags(HZARVO h, uint32_t index)
{
  return (h && index < uint32_t(h->trackCount)) ? h->trackRateFlags[index] : 0;
}
