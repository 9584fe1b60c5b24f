// The audio encoder: 16-bit PCM into the transform blocks of the sound packets, with the
// perceptual model that sets each band's allowed noise.
#pragma once

#include <cstdint>

#include "zarvo/audio/audio.h"

struct ZarvoCompAudioEncoder {
  uint32_t transformSize;
  uint32_t blockBytes;
  uint32_t overlapBytes;
  uint32_t codedChannels;
  uint32_t mode;
  float transformScale;
  float maskingOffset;
  uint8_t *input;   // block bytes of interleaved PCM
  uint8_t *output;  // 1.5 x block bytes
  uint32_t firstBlock;
  uint32_t bandCount;
  uint64_t bytesAccounted;
  uint64_t bytesSupplied;
  uint32_t bandEdges[ZAUDIO_MAX_BANDS + 1];
  float *history[4];      // T/2 floats each: amplitude, phase, amplitude and phase one further back
  float *quiet;           // T thresholds in dB
  float quietBand[ZAUDIO_MAX_BANDS];
};

// Null when memory runs out or the track has no rate or not 1 or 2 channels.
ZarvoCompAudioEncoder *ZarvoCompAudioOpen(uint32_t rate, uint32_t channels, uint32_t mode);
void ZarvoCompAudioGetInput(ZarvoCompAudioEncoder *e, uint8_t **buffer, uint32_t *capacity);
void ZarvoCompAudioEncode(ZarvoCompAudioEncoder *e, uint32_t level, uint32_t bytesSupplied,
                          const uint8_t **data, uint32_t *size, uint32_t *decodedBytes);
void ZarvoCompAudioClose(ZarvoCompAudioEncoder *e);

// The threshold in quiet (dB) of T coefficients up to half rate nyq; c = 1 / channels for a
// first-kind stereo encoder, else 1.
void ZarvoCompAudioQuietThresholds(float *quiet, uint32_t t, uint32_t nyq, float c);
// Required signal-to-noise ratio per band from the scaled real FFT of the windowed block
// (modified). history: four arrays of T/2 floats.
void ZarvoCompAudioMaskingModel(float *snr, uint32_t level, float offset, float *spectrum,
                                uint32_t t, float *const history[4], const uint32_t *edges,
                                uint32_t bands);
