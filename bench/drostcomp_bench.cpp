// Drosset compressor speed and quality: a pan over a synthetic photo mapped to a 252-colour cube,
// compressed through both passes from memory into a file; frames per second, then PSNR and the
// data rate reached for three asked rates.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchpicture.h"
#include "benchutil.h"
#include "drostfile_kit.h"
#include "tools/drostcomp.h"

namespace {

struct Clip {
  uint32_t w, h;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> palette;
  uint32_t next = 0;
};

int Fetch(void *user, const uint8_t **pixels, uint32_t *pitch, uint32_t *rows,
          const uint8_t **palette, uint32_t *palStart, uint32_t *palCount)
{
  Clip *c = static_cast<Clip *>(user);
  if (c->next >= c->frames.size())
    return 0;
  *pixels = c->frames[c->next++].data();
  *pitch = c->w;
  *rows = c->h;
  *palette = c->palette.data();
  *palStart = 0;
  *palCount = 256;
  return 1;
}
void Reset(void *user) { static_cast<Clip *>(user)->next = 0; }

Clip MakeClip(uint32_t w, uint32_t h, uint32_t frames)
{
  Clip c;
  c.w = w;
  c.h = h;
  c.palette.assign(768, 0);
  for (int i = 0; i < 252; ++i) {
    c.palette[i * 3] = uint8_t((i % 6) * 51);
    c.palette[i * 3 + 1] = uint8_t(((i / 6) % 7) * 42);
    c.palette[i * 3 + 2] = uint8_t((i / 42) * 51);
  }
  const int sw = int(w) + 200, sh = int(h) + 60;
  std::vector<uint8_t> src = BenchSourcePicture(sw, sh);
  for (uint32_t f = 0; f < frames; ++f) {
    int ox = int(f * 4) % 200, oy = int(f) % 60;
    std::vector<uint8_t> pic(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t *p = &src[(size_t(y + oy) * sw + x + ox) * 3];
        int r = (p[0] + 25) / 51, g = (p[1] + 21) / 42, b = (p[2] + 25) / 51;
        pic[size_t(y) * w + x] = uint8_t(r + g * 6 + b * 42);
      }
    c.frames.push_back(pic);
  }
  return c;
}

struct Outcome {
  double seconds, psnr, bytesPerSecond;
};

Outcome Run(Clip &clip, int64_t rate, const std::string &dir)
{
  std::string out = dir + "\\bench.drs", tmp = dir + "\\bench.tmp";
  uint32_t n = uint32_t(clip.frames.size());
  std::vector<uint8_t> keys(n, 0);
  keys[0] = 1;
  std::vector<int32_t> rates(n, -1), peaks(n, -1);
  DrostCompJob job;
  std::memset(&job, 0, sizeof job);
  DrostCompSettings &s = job.settings;
  s.width = clip.w;
  s.height = clip.h;
  s.frames = n;
  s.rateWord = -6666;  // 15 frames per second
  s.rateNum = 15;
  s.rateDen = 1;
  s.lookAhead = 8;
  s.autoKey = 95;
  s.defaultRate = rate;
  s.defaultPeak = 300;
  s.key = keys.data();
  s.rate = rates.data();
  s.peak = peaks.data();
  job.source = {&clip, Fetch, Reset};
  volatile int32_t cancel = 0;
  job.cancel = &cancel;
  job.output = StreamCreate(512000, out.c_str(), 0);
  job.temp = StreamCreate(512000, tmp.c_str(), 0);
  clip.next = 0;
  double t0 = Seconds();
  int ok = DrostCompAnalyzeFrames(&job) && DrostCompWriteFile(&job);
  StreamClose(job.output);
  StreamClose(job.temp);
  double t1 = Seconds();
  DrostCompFreeState(&job);
  Outcome o{t1 - t0, 0, 0};
  drostfile::File f = drostfile::Decode(drostfile::ReadAll(out));
  if (!ok || !f.ok)
    return o;
  double se = 0;
  uint64_t video = 0, samples = 0;
  for (uint32_t i = 0; i < n; ++i) {
    video += f.frames[i].sizeEntry & ~3u;
    for (size_t k = 0; k < clip.frames[i].size(); ++k)
      for (int ch = 0; ch < 3; ++ch) {
        double d = double(clip.palette[clip.frames[i][k] * 3 + ch]) -
                   double(clip.palette[f.frames[i].picture[k] * 3 + ch]);
        se += d * d;
        ++samples;
      }
  }
  o.psnr = se ? 10 * std::log10(255.0 * 255.0 * double(samples) / se) : 99;
  o.bytesPerSecond = double(video) * 15 / n;
  StreamDeleteFile(out.c_str());
  StreamDeleteFile(tmp.c_str());
  return o;
}

}  // namespace

int main()
{
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  std::string dir = folder;
  for (auto size : {std::pair<uint32_t, uint32_t>{320, 240}, {640, 480}}) {
    Clip clip = MakeClip(size.first, size.second, 30);
    std::printf("%u x %u, 30 frames at 15 per second\n", size.first, size.second);
    const int64_t base = int64_t(size.first) * size.second / 2;
    for (int64_t rate : {base / 2, base, base * 3}) {
      Outcome o = Run(clip, rate, dir);
      std::printf("  /N%-8lld %6.1f frames/s  PSNR %5.2f dB  reached %9.0f bytes/s (%.2f of /N)\n",
                  (long long)rate, 30 / o.seconds, o.psnr, o.bytesPerSecond,
                  o.bytesPerSecond / double(rate));
    }
  }
  return 0;
}
