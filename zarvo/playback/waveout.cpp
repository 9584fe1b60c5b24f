// waveOut output: one waveOut device per track, fed by a ring of eight fixed-size buffers whose
// completion is seen through the headers' done marks when the sound thread polls.
#include "zarvo/playback/soundout.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>

namespace {

// Plays a track by cycling eight buffers through a waveOut device. Ready picks a buffer the device
// has finished with, GetSpace hands out its memory and Commit queues it, so the three must run in
// that order. Commits only collect until the threshold is reached; then the collected buffers are
// written together and later ones go out one by one. If all eight finish while playing, Ready
// reports an underrun and priming starts again from buffer 0.
enum : uint32_t { kBuffers = 8, kHeaderBytes = 48 };
static_assert(sizeof(WAVEHDR) <= kHeaderBytes, "a wave header fits its slot");

// Lives in the track record's private area, which OpenTrack zeroes. current is the buffer offered
// by Ready and not yet committed, last the one committed most recently; -1 means there is none.
struct WoTrack {
  void *device;
  uint8_t *memory;
  WAVEHDR *headers[kBuffers];
  uint32_t total, volume, pan;
  uint32_t paused, playing;
  int32_t current, last;
  uint32_t queued, threshold, fragment, playStart;
  SoundOutMeasure measure;
};

SoundOutWaveOutApi g_system;
int g_bound = -1;  // -1 not looked up, 0 missing, 1 bound
const SoundOutWaveOutApi *g_api;

// Only ever clears ok, so a single missing entry point makes the whole binding fail.
template <typename F> void Bind(HMODULE m, const char *name, F *slot, int *ok)
{
  FARPROC p = GetProcAddress(m, name);
  *slot = reinterpret_cast<F>(reinterpret_cast<void *>(p));
  if (!p)
    *ok = 0;
}

// The result is kept in g_bound, so a failed lookup is not tried again.
bool BindSystem()
{
  if (g_bound < 0) {
    HMODULE m = LoadLibraryA("winmm.dll");
    int ok = m != nullptr;
    if (m) {
      Bind(m, "waveOutOpen", &g_system.open, &ok);
      Bind(m, "waveOutPause", &g_system.pause, &ok);
      Bind(m, "waveOutPrepareHeader", &g_system.prepareHeader, &ok);
      Bind(m, "waveOutWrite", &g_system.write, &ok);
      Bind(m, "waveOutUnprepareHeader", &g_system.unprepareHeader, &ok);
      Bind(m, "waveOutReset", &g_system.reset, &ok);
      Bind(m, "waveOutRestart", &g_system.restart, &ok);
      Bind(m, "waveOutSetVolume", &g_system.setVolume, &ok);
      Bind(m, "waveOutClose", &g_system.close, &ok);
    }
    g_bound = ok;
  }
  return g_bound == 1;
}

const SoundOutWaveOutApi *Api()
{
  return g_api ? g_api : &g_system;
}

WoTrack *Wo(ZarvoSoundTrack *t)
{
  return SoundOutPrivate<WoTrack>(t);
}

bool Done(const WAVEHDR *h)
{
  return (h->dwFlags & WHDR_DONE) != 0;
}

// With last at -1 the next buffer is 0, which the priming loop in Commit relies on because it
// writes buffers 0 to last.
void Restart(WoTrack *w)
{
  w->playing = 0;
  w->queued = 0;
  w->current = w->last = -1;
}

void WriteHeader(ZarvoSoundTrack *t, WoTrack *w, int32_t i, uint32_t n)
{
  WAVEHDR *h = w->headers[i];
  h->dwBufferLength = n;
  // The mark must be cleared before the write, or Ready could offer the buffer again while the
  // device still plays it.
  h->dwFlags &= ~WHDR_DONE;
  Api()->write(w->device, h, sizeof(WAVEHDR));
  SoundOutMeasureFeed(t, &w->measure, n, ZarvoNow(), w->playing != 0, w->playStart, 1600, 500);
}

int OpenDevice(ZarvoSoundTrack *t, WoTrack *w)
{
  const uint32_t s = t->outputRate * t->channels;
  // A fragment lasts about 50 ms, rounded up to 32 bytes: 44100 Hz stereo gives s = 88200, then
  // 8820, then 8832 bytes. The threshold is about 200 ms, here 35296 bytes or four full fragments,
  // and less for a shorter file so that it can still start.
  w->fragment = uint32_t((uint64_t(s & 0x7FFFFFF) * 800 / 8000 + 31) & ~31ull);
  const uint32_t fifth = uint32_t((uint64_t(s) * 4 / 10 + 31) & ~31ull);
  w->threshold = w->total < fifth ? w->total : fifth;
  Restart(w);
  // The headers follow the sound data; the 64 spare bytes leave room to align them.
  const uint32_t bytes = (w->fragment + kHeaderBytes) * kBuffers + 64;
  w->memory = static_cast<uint8_t *>(PlatAlloc(bytes));
  if (!w->memory)
    return 0;
  std::memset(w->memory, 0, bytes);
  WAVEFORMATEX f;
  SoundOutPcm16(&f, t->outputRate, t->channels);
  if (Api()->open(&w->device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    PlatFree(w->memory);
    w->memory = nullptr;
    w->device = nullptr;
    return 0;
  }
  uint8_t *headers = w->memory + w->fragment * kBuffers;
  headers += (64 - reinterpret_cast<uintptr_t>(headers) % 64) % 64;
  for (uint32_t i = 0; i < kBuffers; ++i) {
    WAVEHDR *h = reinterpret_cast<WAVEHDR *>(headers + i * kHeaderBytes);
    h->lpData = reinterpret_cast<LPSTR>(w->memory + i * w->fragment);
    h->dwBufferLength = w->fragment;
    Api()->prepareHeader(w->device, h, sizeof(WAVEHDR));
    // A buffer that was never written counts as finished, so Ready can offer it for priming.
    h->dwFlags |= WHDR_DONE;
    w->headers[i] = h;
  }
  return 1;
}

void CloseDevice(WoTrack *w)
{
  if (!w->device)
    return;
  // Reset returns the queued buffers first, because a header still in the queue cannot be
  // unprepared. Each length goes back to the prepared size since WriteHeader may have shortened
  // it.
  Api()->reset(w->device);
  for (uint32_t i = 0; i < kBuffers; ++i) {
    w->headers[i]->dwBufferLength = w->fragment;
    Api()->unprepareHeader(w->device, w->headers[i], sizeof(WAVEHDR));
    w->headers[i]->dwFlags |= WHDR_DONE;
  }
  Api()->close(w->device);
  w->device = nullptr;
  PlatFree(w->memory);
  w->memory = nullptr;
}

void ApplyVolume(WoTrack *w)
{
  uint32_t left, right;
  // Only the side away from the pan is lowered. At pan 49152 and volume 32767, right stays 32767
  // and left becomes 16383; pan 0 silences the right and 65536 the left.
  if (w->pan > 0x7fff) {
    right = w->volume;
    left = uint32_t(uint64_t(65536 - w->pan) * w->volume / 32769);
  } else {
    left = w->volume;
    right = uint32_t(uint64_t(w->pan) * w->volume / 0x7fff);
  }
  if (w->device)
    Api()->setVolume(w->device, (left & 0xFFFF) | (right << 16));
}

int Ready(ZarvoSoundTrack *t)
{
  WoTrack *w = Wo(t);
  if (w->paused || !t->soundOn || !w->device)
    return 0;
  if (w->playing) {
    bool dry = true;
    for (uint32_t i = 0; i < kBuffers; ++i)
      dry = dry && Done(w->headers[i]);
    if (dry) {
      t->underrun = 1;
      Restart(w);
    }
  }
  const int32_t next = (w->last + 1) % int32_t(kBuffers);
  if (Done(w->headers[next])) {
    w->current = next;
    return 1;
  }
  // When the next buffer in ring order is still busy, any finished one will do.
  for (uint32_t i = 0; i < kBuffers; ++i) {
    if (Done(w->headers[i])) {
      w->current = int32_t(i);
      return 1;
    }
  }
  return 0;
}

int GetSpace(ZarvoSoundTrack *t, uint8_t **area, uint32_t *bytes)
{
  WoTrack *w = Wo(t);
  if (w->current < 0)
    return 0;
  *area = reinterpret_cast<uint8_t *>(w->headers[w->current]->lpData);
  *bytes = w->fragment;
  return 1;
}

int Commit(ZarvoSoundTrack *t, uint32_t n)
{
  if (!t)
    return 1;
  WoTrack *w = Wo(t);
  if (w->current < 0)
    return 1;
  // Counts towards the threshold only; the device sees nothing until priming is complete.
  w->queued += n;
  w->last = w->current;
  w->current = -1;
  if (w->playing) {
    WriteHeader(t, w, w->last, n);
  } else if (w->queued >= w->threshold) {
    // Primed: every buffer so far goes out whole (the ones not yet rewritten hold silence).
    for (int32_t i = 0; i <= w->last; ++i)
      WriteHeader(t, w, i, w->fragment);
    w->playing = 1;
    w->playStart = ZarvoNow();
  }
  return 1;
}

void Volume(ZarvoSoundTrack *t, uint32_t v)
{
  WoTrack *w = Wo(t);
  // Maps 0..65535 to 0..0x7fff; 32767 becomes 16383.
  w->volume = uint32_t((uint64_t(v + 1 < 65536 ? v + 1 : 65536) * 0x7fff) >> 16);
  ApplyVolume(w);
}

void Pan(ZarvoSoundTrack *t, uint32_t p)
{
  WoTrack *w = Wo(t);
  // The cap keeps 65536 - pan in ApplyVolume from wrapping below zero.
  w->pan = p < 65536 ? p : 65536;
  ApplyVolume(w);
}

int Pause(ZarvoSoundTrack *t, int pause)
{
  WoTrack *w = Wo(t);
  if (pause) {
    if (w->device)
      Api()->pause(w->device);
    w->paused = 1;
  } else {
    if (w->device)
      Api()->restart(w->device);
    t->speed = 0x10000;
    // The measurement starts afresh, otherwise the paused time would look like a slow device.
    w->measure = SoundOutMeasure{};
    w->paused = 0;
  }
  return int(w->paused);
}

int OnOff(ZarvoSoundTrack *t, int on)
{
  WoTrack *w = Wo(t);
  if (on && !t->soundOn) {
    // A reopened device starts unprimed. If opening fails, soundOn stays 0 and the caller sees
    // that in the result.
    if (OpenDevice(t, w)) {
      t->soundOn = 1;
      w->measure = SoundOutMeasure{};
      t->speed = 0x10000;
    }
  } else if (!on && t->soundOn) {
    CloseDevice(w);
    t->soundOn = 0;
  }
  return int(t->soundOn);
}

void Close(ZarvoSoundTrack *t)
{
  CloseDevice(Wo(t));
}

int OpenTrack(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels, uint32_t, HZARVO h)
{
  std::memset(t, 0, sizeof(*t));
  WoTrack *w = Wo(t);
  t->outputRate = rate;
  t->channels = channels == 2 ? 2 : 1;
  const uint32_t perSecond = rate * t->channels * 2;
  const uint32_t total = SoundOutTotalBytes(h, perSecond);
  // Without a usable frame rate one second stands in for the length, which leaves the 200 ms
  // threshold in force.
  w->total = h && h->rateNumerator && h->rateDivisor ? total : perSecond;
  w->volume = w->pan = 0x7fff;
  t->callbacks = {Ready, GetSpace, Commit, Volume, Pan, Pause, OnOff, Close, nullptr};
  t->soundOn = 1;
  if (!OpenDevice(t, w))
    return 0;
  t->serviceThreshold = w->fragment;
  t->latency = 0;
  t->speed = 0x10000;
  return 1;
}

}  // namespace

void SoundOutWaveOutUseApi(const SoundOutWaveOutApi *api)
{
  g_api = api;
}

ZarvoTrackOpenFn SoundOutOpenWaveOut(void *)
{
  // A table set by SoundOutWaveOutUseApi takes the place of winmm.dll, which is then not loaded
  // here.
  if (g_api)
    return OpenTrack;
  return BindSystem() ? OpenTrack : nullptr;
}
