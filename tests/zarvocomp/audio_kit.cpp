// Sound for the audio tests and benchmarks.
#include "audio_kit.h"

#include "zarvocomp/zarvocomp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace audiokit {

// Makes or loads interleaved 16-bit samples, passes them through the encoder and decoder, and
// measures the difference. RoundTrip returns samples in the layout it was given, so Snr can
// compare the two sample by sample. The synthetic signals come from fixed formulas and a fixed
// noise seed, so a test sees the same input on every run.
std::vector<int16_t> Make(Signal s, uint32_t rate, uint32_t channels, uint32_t frames)
{
  std::vector<int16_t> pcm(size_t(frames) * channels, 0);
  uint32_t seed = 12345;
  double phase = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // A sweep from 50 Hz up to 10 kHz or 0.45 of the rate (the threshold in quiet takes what
    // lies above hearing).
    const double top = 0.45 * rate < 10000.0 ? 0.45 * rate : 10000.0;
    const double f = 50.0 + (top - 50.0) * i / frames;
    // Adding up the phase lets the frequency rise without jumps in the wave. At a rate of 8000 the
    // sweep ends near 3600 Hz.
    phase += 2 * 3.14159265358979 * f / rate;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0;
      if (s == kSweep) {
        v = 12000.0 * std::sin(phase + c);
      } else if (s == kNoise) {
        seed = seed * 1664525u + 1013904223u;
        // Brings the upper 16 bits to about -8192 to 8192, well inside the sample range.
        v = (double(seed >> 16) - 32768.0) / 4.0;
      }
      pcm[size_t(i) * channels + c] = int16_t(std::lrint(v));
    }
  }
  return pcm;
}

// Walks the chunks after the 12-byte file header and fails unless a format chunk comes before the
// data. Samples are taken to be 16-bit.
bool ReadWav(const std::string &path, uint32_t channels, std::vector<int16_t> *pcm, uint32_t *rate)
{
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  uint32_t fileChannels = 0;
  for (size_t p = 12; p + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[p + 4], 4);
    // A chunk that claims more than the file holds is cut to what is there.
    if (p + 8 + size > bytes.size()) size = uint32_t(bytes.size() - p - 8);
    if (!std::memcmp(&bytes[p], "fmt ", 4)) {
      fileChannels = bytes[p + 10];
      std::memcpy(rate, &bytes[p + 12], 4);
    } else if (!std::memcmp(&bytes[p], "data", 4) && fileChannels) {
      const uint32_t frames = size / 2 / fileChannels;
      pcm->assign(size_t(frames) * channels, 0);
      for (uint32_t i = 0; i < frames; ++i) {
        int16_t v;
        std::memcpy(&v, &bytes[p + 8 + 2 * size_t(i) * fileChannels], 2);
        (*pcm)[size_t(i) * channels] = v;
        if (channels == 2) {
          // The second channel is the file's first channel 40 frames late, so it starts with 40
          // silent frames and differs from the first.
          int16_t d = 0;
          if (i >= 40) std::memcpy(&d, &bytes[p + 8 + 2 * size_t(i - 40) * fileChannels], 2);
          (*pcm)[size_t(i) * 2 + 1] = int16_t(d * 3 / 4);
        }
      }
      return true;
    }
    // Chunks are padded to an even length, so one of 5 bytes takes up 6.
    p += 8 + size + (size & 1);
  }
  return false;
}

std::vector<int16_t> RoundTrip(const std::vector<int16_t> &pcm, uint32_t rate, uint32_t channels,
                               uint32_t mode, uint32_t level, uint64_t *codedBytes,
                               std::vector<uint32_t> *blockSizes)
{
  ZarvoCompAudioEncoder *e = ZarvoCompAudioOpen(rate, channels, mode);
  // The decoder lives inside this memory, which must outlast it; only the encoder is closed at the
  // end.
  std::vector<uint8_t> memory(ZarvoAudioDecoderSize(rate, channels));
  ZarvoAudioDecoder *d = ZarvoAudioDecoderCreate(memory.data(), rate, channels, mode);
  std::vector<int16_t> out;
  *codedBytes = 0;
  if (!e || !d) return out;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(pcm.data());
  const uint64_t total = pcm.size() * 2;
  uint64_t given = 0, decodedTotal = 0;
  std::vector<int16_t> block(8192);
  std::vector<uint32_t> packet;
  // Runs until everything is decoded, not just supplied, so later rounds may hand in 0 bytes to
  // drain the encoder. Empty input still codes one block.
  do {
    uint8_t *in = nullptr;
    uint32_t space = 0;
    ZarvoCompAudioGetInput(e, &in, &space);
    const uint32_t n = uint32_t(total - given < space ? total - given : space);
    std::memcpy(in, src + given, n);
    given += n;
    const uint8_t *coded = nullptr;
    uint32_t size = 0, decoded = 0;
    ZarvoCompAudioEncode(e, level, n, &coded, &size, &decoded);
    *codedBytes += size;
    if (blockSizes) blockSizes->push_back(size);
    decodedTotal += decoded;
    // Copies the packet into word-aligned memory. The size must be a multiple of 4, or the copy
    // would pass the end of the vector.
    packet.assign(size / 4, 0);
    std::memcpy(packet.data(), coded, size);
    ZarvoAudioOutRange range = {reinterpret_cast<uint8_t *>(block.data()),
                                reinterpret_cast<uint8_t *>(block.data()),
                                reinterpret_cast<uint8_t *>(block.data() + block.size()), 16384, 0};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(packet.data());
    ZarvoAudioInCursor cursor = {p, p + size};
    ZarvoAudioDecode(d, &range, &cursor);
    // Counts bytes, hence the halving below; the block's 8192 samples are the 16384 bytes of
    // capacity.
    const uint32_t keep = decoded < range.capacity ? decoded : range.capacity;
    out.insert(out.end(), block.begin(), block.begin() + keep / 2);
  } while (decodedTotal < total);
  ZarvoCompAudioClose(e);
  return out;
}

// Compares only the common length, so callers must check the sizes themselves. Identical input
// gives 200 instead of a division by zero; an error a hundredth of the signal's size gives 40 dB.
double Snr(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
  double s = 0, n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    s += double(a[i]) * a[i];
    n += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  if (n == 0) return 200.0;
  return 10.0 * std::log10(s / n);
}

}  // namespace audiokit
