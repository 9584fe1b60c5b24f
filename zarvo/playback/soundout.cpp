// Helpers shared by the sound outputs.
#include "zarvo/playback/soundout.h"

#include <windows.h>
#include <mmsystem.h>

// Compares the bytes written to a device with elapsed time to correct the frame clock's speed, and
// prepares what an output needs at opening: the file's total sound bytes, which cap how much is
// primed, and the PCM format.
void SoundOutMeasureFeed(ZarvoSoundTrack *t, SoundOutMeasure *m, uint32_t a, uint32_t now,
                         bool playing, uint32_t playStart, uint32_t startAfter,
                         uint32_t estimateAfter)
{
  if (m->running) {
    m->bytes = (m->bytes + a) | 1;
    // Moving the start halfway to now while halving the bytes keeps the average rate and stops the
    // count from overflowing.
    if (m->bytes > 0x2000000) {
      m->start += (now - m->start) / 2;
      m->bytes /= 2;
    }
  }
  if (playing && !m->running && now - playStart > startAfter) {
    m->running = 1;
    m->start = now;
    m->bytes = 1;
    m->rate = t->outputRate;
  }
  if (m->running && now - m->start > estimateAfter && m->rate) {
    const uint32_t r =
        uint32_t(uint64_t(m->bytes) * 1000 / (now - m->start) / (t->channels == 2 ? 4 : 2));
    // Each step covers 1/64 of the gap, rounded up: from 48000 towards 48640 the rate moves by 10
    // to 48010, and speed becomes 65522.
    if (r > m->rate + 1)
      m->rate += (r - m->rate + 63) / 64;
    else if (r + 1 < m->rate)
      m->rate -= (m->rate - r + 63) / 64;
    t->speed = uint32_t(uint64_t(t->outputRate) * 65536 / m->rate);
  }
}

uint32_t SoundOutTotalBytes(HZARVO h, uint32_t bytesPerSecond)
{
  if (!h || !h->rateNumerator || !h->rateDivisor)
    return 0;
  const uint64_t total = uint64_t(h->framesWritten) * h->rateDivisor * bytesPerSecond / h->rateNumerator;
  return total > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(total);
}

void SoundOutPcm16(void *waveFormat, uint32_t rate, uint32_t channels)
{
  WAVEFORMATEX *f = static_cast<WAVEFORMATEX *>(waveFormat);
  *f = WAVEFORMATEX{};
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->nChannels = WORD(channels);
  f->nSamplesPerSec = rate;
  f->wBitsPerSample = 16;
  f->nBlockAlign = WORD(2 * channels);
  f->nAvgBytesPerSec = rate * f->nBlockAlign;
}
