// The library's error text, the pending open options and the two switches of an open handle.
#include "zarvo/handle.h"

namespace {

// Process-wide and unlocked by design (see zarvo.h).
char g_errorText[256];

// The initial values are what an open receives when no setter ran before it.
struct PendingOptions {
  uint64_t startOffset = 0;
  uint64_t ioBufferSize = ~0ull;
  int32_t rateNumerator = -1;
  uint32_t rateDivisor = 0;
  int32_t readRateLimit = -1;
  int32_t trackCount = 1;
  int32_t trackIds[ZARVO_MAX_PENDING_TRACKS] = {};
};
PendingOptions g_pending;

}  // namespace

const char *ZarvoGetError()
{
  return g_errorText;
}

void ZarvoSetError(const char *text)
{
  if (!text)
    text = "Zarvo Error";
  // At most 254 characters; position 254 takes the NUL when the text is longer.
  uint32_t i = 0;
  for (; i < 254 && text[i]; ++i)
    g_errorText[i] = text[i];
  g_errorText[i] = 0;
}

void ZarvoClearError()
{
  g_errorText[0] = 0;
}

void ZarvoSetFileOffset(uint64_t offset)
{
  g_pending.startOffset = offset;
}

void ZarvoSetFrameRate(int32_t numerator, uint32_t divisor)
{
  g_pending.rateNumerator = numerator;
  g_pending.rateDivisor = divisor;
}

void ZarvoSetIOBufferSize(uint64_t size)
{
  g_pending.ioBufferSize = size;
}

void ZarvoSetReadRateLimit(int32_t bytesPerSecond)
{
  g_pending.readRateLimit = bytesPerSecond;
}

void ZarvoSetSoundTracks(uint32_t count, const int32_t *ids)
{
  if (count > ZARVO_MAX_PENDING_TRACKS)
    count = ZARVO_MAX_PENDING_TRACKS;
  // Without an id array the count drops to zero whatever the caller passed, unlike the default of
  // one track with id 0.
  if (!ids)
    count = 0;
  g_pending.trackCount = int32_t(count);
  for (uint32_t i = 0; i < count; ++i)
    g_pending.trackIds[i] = ids[i];
}

void ZarvoTakePendingOptions(ZarvoOpenParams *params)
{
  params->startOffset = g_pending.startOffset;
  params->ioBufferSize = g_pending.ioBufferSize;
  params->rateNumerator = g_pending.rateNumerator;
  params->rateDivisor = int32_t(g_pending.rateDivisor);
  params->readRateLimit = g_pending.readRateLimit;
  params->trackCount = g_pending.trackCount;
  // Lends the address of the process-wide array, so a later ZarvoSetSoundTracks or
  // ZarvoResetPendingTracks changes the ids seen through params.
  params->trackIds = g_pending.trackIds;
  // These four go back to their defaults so that they apply to one open; the tracks stay until
  // ZarvoResetPendingTracks, and the divisor keeps its value until ZarvoSetFrameRate overwrites
  // it.
  g_pending.startOffset = 0;
  g_pending.ioBufferSize = ~0ull;
  g_pending.rateNumerator = -1;
  g_pending.readRateLimit = -1;
}

void ZarvoResetPendingTracks()
{
  g_pending.trackCount = 1;
  g_pending.trackIds[0] = 0;
}

uint32_t ZarvoSetVideoOn(HZARVO handle, uint32_t on)
{
  if (handle)
    handle->videoOn = on;
  return on;
}

void ZarvoSetLoopReadAhead(HZARVO handle, int32_t on)
{
  if (!handle)
    return;
  // ZarvoUseIOThread sets bits in this same word, so the change is one atomic step; a plain read
  // and write back could lose a bit set in between.
  if (on)
    __atomic_or_fetch(&handle->flags, ZOF_LOOP_READ_AHEAD, __ATOMIC_SEQ_CST);
  else
    __atomic_and_fetch(&handle->flags, ~ZOF_LOOP_READ_AHEAD, __ATOMIC_SEQ_CST);
}
