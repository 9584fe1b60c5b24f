// The sound outputs: DirectSound, waveOut and XAudio2 (2.9, 2.8, 2.7 and the chooser). Each one
// reaches its device through a small table of calls, so that tests can script the device's
// cursors, buffer headers and queue states.
#pragma once

#include "zarvo/handle.h"

// Openers (the parameters are null in this system: the output owns its device).
ZarvoTrackOpenFn SoundOutOpenDirectSound(void *device);
ZarvoTrackOpenFn SoundOutOpenWaveOut(void *parameter);
ZarvoTrackOpenFn SoundOutOpenXAudio(void *engine, void *masteringVoice);
ZarvoTrackOpenFn SoundOutOpenXAudio29(void *engine, void *masteringVoice);
ZarvoTrackOpenFn SoundOutOpenXAudio28(void *engine, void *masteringVoice);
ZarvoTrackOpenFn SoundOutOpenXAudio27(void *engine, void *masteringVoice);
// The version the chooser settled on: 0 none, 29, 28 or 27.
uint32_t SoundOutXAudioVersion();

// ---------------------------------------------------------------------------------------------
// Shared helpers

// Rate measurement of a playing device (speed correction of the frame clock).
struct SoundOutMeasure {
  uint32_t running;
  uint32_t start;
  uint32_t bytes;
  uint32_t rate;
};
// Feeds a bytes at time now; startAfter/estimateAfter are the output's thresholds in ms.
void SoundOutMeasureFeed(ZarvoSoundTrack *t, SoundOutMeasure *m, uint32_t a, uint32_t now,
                         bool playing, uint32_t playStart, uint32_t startAfter,
                         uint32_t estimateAfter);
// Sound bytes of the whole file at bytesPerSecond; 0 when the frame rate has a zero field.
uint32_t SoundOutTotalBytes(HZARVO h, uint32_t bytesPerSecond);
// Fills a WAVEFORMATEX for 16-bit PCM.
void SoundOutPcm16(void *waveFormat, uint32_t rate, uint32_t channels);
// The output's private state inside the track record.
template <typename T> T *SoundOutPrivate(ZarvoSoundTrack *t)
{
  static_assert(sizeof(T) <= sizeof(t->privateArea), "the output's state fits the record");
  return reinterpret_cast<T *>(t->privateArea);
}

// ---------------------------------------------------------------------------------------------
// DirectSound device calls. lock and play return 1 on success, -1 when the buffer was lost,
// 0 on other failures.

struct SoundOutDsOps {
  // Creates the device object; 2 when the priority level was obtained (primary buffer allowed).
  int (*createDevice)(void **device);
  void (*releaseDevice)(void *device);
  // primary: bytes is 0 and the format is set on the primary buffer, which starts playing.
  void *(*createBuffer)(void *device, uint32_t bytes, uint32_t rate, uint32_t channels,
                        int primary);
  void (*release)(void *buffer);
  int (*getPosition)(void *buffer, uint32_t *play, uint32_t *write);
  int (*lock)(void *buffer, uint32_t offset, uint32_t bytes, void **p1, uint32_t *n1, void **p2,
              uint32_t *n2);
  void (*unlock)(void *buffer, void *p1, uint32_t n1, void *p2, uint32_t n2);
  int (*play)(void *buffer);
  void (*stop)(void *buffer);
  void (*setPosition)(void *buffer, uint32_t position);
  void (*restore)(void *buffer);
  void (*setFrequency)(void *buffer, uint32_t rate);
  void (*setPan)(void *buffer, int32_t pan);
  void (*setVolume)(void *buffer, int32_t volume);
};
// Null goes back to the system's DirectSound.
void SoundOutDirectSoundUseOps(const SoundOutDsOps *ops);
int32_t SoundOutDsAttenuation(uint32_t volume);
int32_t SoundOutDsPan(uint32_t pan);

// ---------------------------------------------------------------------------------------------
// waveOut entry points (the nine bound from winmm.dll).

struct SoundOutWaveOutApi {
  uint32_t (__stdcall *open)(void **device, uint32_t id, const void *format, uintptr_t callback,
                             uintptr_t instance, uint32_t flags);
  uint32_t (__stdcall *pause)(void *device);
  uint32_t (__stdcall *prepareHeader)(void *device, void *header, uint32_t size);
  uint32_t (__stdcall *write)(void *device, void *header, uint32_t size);
  uint32_t (__stdcall *unprepareHeader)(void *device, void *header, uint32_t size);
  uint32_t (__stdcall *reset)(void *device);
  uint32_t (__stdcall *restart)(void *device);
  uint32_t (__stdcall *setVolume)(void *device, uint32_t volume);
  uint32_t (__stdcall *close)(void *device);
};
// Null goes back to winmm.dll.
void SoundOutWaveOutUseApi(const SoundOutWaveOutApi *api);

// ---------------------------------------------------------------------------------------------
// XAudio2 voice calls of one version.

struct SoundOutXaOps {
  // Speaker count of the mastering voice or device.
  uint32_t (*speakers)();
  int (*createVoice)(void **voice, uint32_t rate, uint32_t channels);
  void (*destroy)(void *voice);
  void (*start)(void *voice);
  void (*stop)(void *voice);
  int (*submit)(void *voice, const uint8_t *data, uint32_t bytes);
  // Buffers queued, or -1 when the voice does not answer.
  int32_t (*queued)(void *voice);
  void (*channelVolumes)(void *voice, uint32_t channels, const float *volumes);
  void (*outputMatrix)(void *voice, uint32_t sourceChannels, uint32_t speakers,
                       const float *matrix);
};
// The XAudio2 track-open over the given voice calls (tests script the queue through them).
ZarvoTrackOpenFn SoundOutXAudioTrackOpenWith(const SoundOutXaOps *ops);
