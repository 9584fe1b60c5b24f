// The sound codec on a 48 kHz stereo clip made from a real recording: encode and decode speed
// in multiples of real time on one core for each version and transform table, and bit rate and
// SNR per level.
//   bench_zarvo_audio.exe [clip.wav]        writes the clip as a WAV file when a path is given
//   bench_zarvo_audio.exe --snr a.wav b.wav  SNR of b against a (best lag within 256 sample frames)
#include "audio_kit.h"
#include "benchutil.h"

#include "zarvocomp/zarvocomp.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint32_t kRate = 48000;

// CPU seconds of the calling thread: speeds per core that other work on the machine does not
// distort as much as the wall clock would.
double ThreadSeconds()
{
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return Seconds();
  const auto value = [](const FILETIME &f) {
    return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
  };
  return value(kernel) + value(user);
}

// The recording resampled to 48 kHz (linear), the second channel a delayed, quieter copy, four
// times over (about 31 s, so that the CPU clock's ticks do not dominate the peers' times).
std::vector<int16_t> Clip()
{
  std::vector<int16_t> mono;
  uint32_t rate = 0;
  if (!audiokit::ReadWav(std::string(VELK_TESTMEDIA) + "/audio/BlueSquare.wav", 1, &mono, &rate))
    return {};
  const size_t frames = size_t(double(mono.size()) * kRate / rate);
  std::vector<int16_t> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double x = double(i) * rate / kRate;
    const size_t a = size_t(x);
    const double f = x - double(a);
    const double v = mono[a] * (1 - f) + (a + 1 < mono.size() ? mono[a + 1] : 0) * f;
    out[2 * i] = int16_t(std::lrint(v));
    out[2 * i + 1] = i >= 480 ? int16_t(out[2 * (i - 480)] * 3 / 4) : 0;
  }
  std::vector<int16_t> four;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), out.begin(), out.end());
  return four;
}

void WriteWav(const char *path, const std::vector<int16_t> &pcm)
{
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  const uint32_t data = uint32_t(pcm.size() * 2), riff = data + 36, fmt = 16, rate = kRate,
                 bytesPerSecond = kRate * 4;
  const uint16_t pcmTag = 1, channels = 2, align = 4, bits = 16;
  std::fwrite("RIFF", 1, 4, f);
  std::fwrite(&riff, 4, 1, f);
  std::fwrite("WAVEfmt ", 1, 8, f);
  std::fwrite(&fmt, 4, 1, f);
  std::fwrite(&pcmTag, 2, 1, f);
  std::fwrite(&channels, 2, 1, f);
  std::fwrite(&rate, 4, 1, f);
  std::fwrite(&bytesPerSecond, 4, 1, f);
  std::fwrite(&align, 2, 1, f);
  std::fwrite(&bits, 2, 1, f);
  std::fwrite("data", 1, 4, f);
  std::fwrite(&data, 4, 1, f);
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
}

// Encodes the whole clip into blocks; returns the blocks and the seconds taken.
double Encode(const std::vector<int16_t> &pcm, uint32_t mode, uint32_t level,
              std::vector<std::vector<uint8_t>> *blocks, std::vector<uint32_t> *decoded)
{
  const double t0 = ThreadSeconds();
  ZarvoCompAudioEncoder *e = ZarvoCompAudioOpen(kRate, 2, mode);
  const uint8_t *src = reinterpret_cast<const uint8_t *>(pcm.data());
  const uint64_t total = pcm.size() * 2;
  uint64_t given = 0, done = 0;
  while (done < total) {
    uint8_t *in;
    uint32_t space;
    ZarvoCompAudioGetInput(e, &in, &space);
    const uint32_t n = uint32_t(total - given < space ? total - given : space);
    std::memcpy(in, src + given, n);
    given += n;
    const uint8_t *coded;
    uint32_t size, d;
    ZarvoCompAudioEncode(e, level, n, &coded, &size, &d);
    blocks->emplace_back(coded, coded + size);
    decoded->push_back(d);
    done += d;
  }
  ZarvoCompAudioClose(e);
  return ThreadSeconds() - t0;
}

double Decode(const std::vector<std::vector<uint8_t>> &blocks,
              const std::vector<uint32_t> &decoded, uint32_t mode, std::vector<int16_t> *out)
{
  std::vector<uint8_t> memory(ZarvoAudioDecoderSize(kRate, 2));
  std::vector<int16_t> pcm(8192);
  out->clear();
  out->reserve(4 * 1024 * 1024);
  const double t0 = ThreadSeconds();
  ZarvoAudioDecoder *d = ZarvoAudioDecoderCreate(memory.data(), kRate, 2, mode);
  for (size_t i = 0; i < blocks.size(); ++i) {
    ZarvoAudioOutRange range = {reinterpret_cast<uint8_t *>(pcm.data()),
                                reinterpret_cast<uint8_t *>(pcm.data()),
                                reinterpret_cast<uint8_t *>(pcm.data() + pcm.size()), 16384, 0};
    ZarvoAudioInCursor in = {blocks[i].data(), blocks[i].data() + blocks[i].size()};
    ZarvoAudioDecode(d, &range, &in);
    out->insert(out->end(), pcm.begin(), pcm.begin() + decoded[i] / 2);
  }
  return ThreadSeconds() - t0;
}

// SNR of b against a over both channels at the best lag of b.
int Snr(const char *a, const char *b)
{
  std::vector<int16_t> x, y;
  for (const char *path : {a, b}) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 1;
    std::fclose(f);
  }
  // Both files are 48 kHz stereo 16-bit; read them raw past their data chunk.
  auto raw = [](const char *path, std::vector<int16_t> *pcm) {
    FILE *f = std::fopen(path, "rb");
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    for (size_t p = 12; p + 8 <= bytes.size();) {
      uint32_t size;
      std::memcpy(&size, &bytes[p + 4], 4);
      if (!std::memcmp(&bytes[p], "data", 4)) {
        if (size > bytes.size() - p - 8) size = uint32_t(bytes.size() - p - 8);
        pcm->resize(size / 2);
        std::memcpy(pcm->data(), &bytes[p + 8], size & ~1u);
        return;
      }
      p += 8 + size + (size & 1);
    }
  };
  raw(a, &x);
  raw(b, &y);
  double best = -1e9;
  int bestLag = 0;
  for (int lag = -256; lag <= 256; lag += 1) {
    double s = 0, e = 0;
    for (size_t i = 0; i < x.size(); i += 7) {
      const long j = long(i) + 2 * lag;
      const double v = (j >= 0 && size_t(j) < y.size()) ? y[size_t(j)] : 0.0;
      s += double(x[i]) * x[i];
      e += (x[i] - v) * (x[i] - v);
    }
    const double snr = e > 0 ? 10 * std::log10(s / e) : 200;
    if (snr > best) {
      best = snr;
      bestLag = lag;
    }
  }
  std::printf("snr %.2f dB (lag %d)\n", best, bestLag);
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc == 4 && !std::strcmp(argv[1], "--snr")) return Snr(argv[2], argv[3]);
  const std::vector<int16_t> clip = Clip();
  if (clip.empty()) {
    std::printf("no test media (BlueSquare.wav)\n");
    return 1;
  }
  if (argc == 2) WriteWav(argv[1], clip);
  const double seconds = double(clip.size() / 2) / kRate;
  std::printf("clip: BlueSquare.wav at 48000 Hz stereo, %.2f s (one thread's CPU time; wine64)\n\n",
              seconds);

  struct Table {
    const char *name;
    const ZarvoFftOps *ops;
  } tables[] = {{"sse", &g_zarvoFftOpsSse}, {"sse3", &g_zarvoFftOpsSse3}};
  struct Version {
    const char *name;
    uint32_t mode;
  } versions[] = {{"1.0", 0}, {"1.1", 1}, {"2.0", 4}};

  std::printf("speed at level 4, multiples of real time (CPU time summed over repeats of at least 2 s)\n");
  std::printf("%-8s %-6s %10s %10s\n", "version", "table", "encode", "decode");
  for (const Version &v : versions)
    for (const Table &t : tables) {
      ZarvoAudioForceFftOps(t.ops);
      double enc = 0, dec = 0;
      int encRuns = 0, decRuns = 0;
      std::vector<std::vector<uint8_t>> blocks;
      std::vector<uint32_t> decoded;
      std::vector<int16_t> out;
      while (enc < 2.0) {
        blocks.clear();
        decoded.clear();
        enc += Encode(clip, v.mode, 4, &blocks, &decoded);
        ++encRuns;
      }
      while (dec < 2.0) {
        dec += Decode(blocks, decoded, v.mode, &out);
        ++decRuns;
      }
      std::printf("%-8s %-6s %9.1fx %9.1fx\n", v.name, t.name, seconds * encRuns / enc,
                  seconds * decRuns / dec);
    }
  ZarvoAudioForceFftOps(nullptr);

  std::printf("\nbit rate and SNR by level\n");
  std::printf("%-8s %6s %10s %9s\n", "version", "level", "kbit/s", "SNR dB");
  for (const Version &v : versions)
    for (uint32_t level : {0u, 2u, 4u, 8u, 15u, 30u, 50u, 99u}) {
      std::vector<std::vector<uint8_t>> blocks;
      std::vector<uint32_t> decoded;
      std::vector<int16_t> out;
      Encode(clip, v.mode, level, &blocks, &decoded);
      Decode(blocks, decoded, v.mode, &out);
      uint64_t bytes = 0;
      for (const auto &b : blocks) bytes += b.size();
      std::printf("%-8s %6u %10.1f %9.2f\n", v.name, level, bytes * 8.0 / seconds / 1000.0,
                  audiokit::Snr(clip, out));
    }
  return 0;
}
