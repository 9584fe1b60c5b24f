// Sound for the audio tests: synthetic signals, speech from the test media, and a codec round
// trip that reports the coded size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiokit {

enum Signal { kSweep, kNoise, kSilence };

// Interleaved 16-bit samples: frames x channels.
std::vector<int16_t> Make(Signal s, uint32_t rate, uint32_t channels, uint32_t frames);
// A WAV file's 16-bit samples spread over `channels` (the second channel at 3/4 volume, delayed).
bool ReadWav(const std::string &path, uint32_t channels, std::vector<int16_t> *pcm,
             uint32_t *rate);
// Encodes pcm with the audio encoder one block per packet and decodes it again; coded bytes out.
std::vector<int16_t> RoundTrip(const std::vector<int16_t> &pcm, uint32_t rate, uint32_t channels,
                               uint32_t mode, uint32_t level, uint64_t *codedBytes,
                               std::vector<uint32_t> *blockSizes = nullptr);
double Snr(const std::vector<int16_t> &a, const std::vector<int16_t> &b);

}  // namespace audiokit
