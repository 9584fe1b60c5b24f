// Drosset compressor speed and quality on a pan over a photograph (or a synthetic picture when
// none is given), palettised by the media input as `drost /Z2` does it (one palette for the run):
// frames per second of both passes at 320 x 240 and 640 x 480, PSNR against the true-colour
// frames and the data rate reached for a few asked rates; the palettised frames go out as 8-bit
// BMP files for the GIF peers. With a WAV file, the lossless and lossy sound packing as well.
//   drostcomp_bench [PHOTO WORKDIR [SOUND.wav]]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchpicture.h"
#include "benchutil.h"
#include "drostfile_kit.h"
#include "media/media.h"
#include "tests/support/stb_write_impl.h"
#include "tools/drostcomp.h"

namespace {

// Compresses a short pan at two picture sizes and several data rates, and prints speed, PSNR and
// the rate reached. LoadPicture supplies the picture, and MakeClip cuts it into PNG frames, reads
// them back palettised and fills a Clip. Run feeds that Clip to the compressor through Fetch and
// Reset, decodes the written file and scores it with Psnr. One Clip serves all the rates of its
// size, so its read position must be rewound before each run. SoundRows is separate and runs only
// when a WAV file is named.
constexpr uint32_t kFrames = 30, kFps = 15;

// The vectors run in step: entry i of each belongs to frame i, and Psnr relies on this when it
// pairs rgb[i] with palettes[i].
struct Clip {
  uint32_t w, h;
  std::vector<std::vector<uint8_t>> rgb;     // true-colour frames, 3 bytes a pixel
  std::vector<std::vector<uint8_t>> frames;  // palette indices
  std::vector<std::vector<uint8_t>> palettes;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint32_t next = 0;
};

// Lends pointers into the Clip instead of copying, so its vectors must not change while a job
// runs. Returns 0 once the frames are used up, until Reset rewinds the clip.
int Fetch(void *user, const uint8_t **pixels, uint32_t *pitch, uint32_t *rows,
          const uint8_t **palette, uint32_t *palStart, uint32_t *palCount)
{
  Clip *c = static_cast<Clip *>(user);
  if (c->next >= c->frames.size())
    return 0;
  uint32_t i = c->next++;
  *pixels = c->frames[i].data();
  *pitch = c->w;
  *rows = c->h;
  *palette = c->palettes[i].data();
  *palStart = c->ranges[i].first;
  *palCount = c->ranges[i].second;
  return 1;
}
void Reset(void *user) { static_cast<Clip *>(user)->next = 0; }

// The source picture: the photograph through the media input, else the synthetic picture.
bool LoadPicture(const char *photo, std::vector<uint8_t> *rgb, int *w, int *h)
{
  if (!photo) {
    *w = 1400;
    *h = 900;
    *rgb = BenchSourcePicture(*w, *h);
    return true;
  }
  MediaInputOptions o;
  char none[4] = "";
  MediaParseInputOptions(none, &o);
  MediaInput *in = MediaInputOpenWithOptions(photo, &o, nullptr, nullptr);
  if (!in || !MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0)) {
    MediaInputClose(in);
    return false;
  }
  *w = int(in->outWidth);
  *h = int(in->outHeight);
  rgb->resize(size_t(*w) * *h * 3);
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      // Rows are outPitch bytes apart, not necessarily four times the width. Red sits in bits 16
      // to 23, so 0x112233 is stored as 0x11, 0x22, 0x33.
      uint32_t c = reinterpret_cast<const uint32_t *>(in->outFrame + size_t(y) * in->outPitch)[x];
      for (int k = 0; k < 3; ++k)
        (*rgb)[(size_t(y) * *w + x) * 3 + k] = uint8_t(c >> (16 - 8 * k));
    }
  MediaInputClose(in);
  return true;
}

void WriteBmp8(const std::string &path, const std::vector<uint8_t> &pixels, const std::vector<uint8_t> &pal,
               uint32_t w, uint32_t h)
{
  std::vector<uint8_t> b;
  // Appends the low n bytes of v, lowest first as BMP requires: put(320, 2) adds 0x40, 0x01.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  // 14 bytes of file header, 40 of picture header and 256 palette entries of 4 bytes make 1078.
  // The size counts no row padding, which holds only for widths that are multiples of 4, such as
  // 320 and 640.
  const uint32_t offset = 14 + 40 + 1024, size = offset + w * h;
  b.push_back('B');
  b.push_back('M');
  put(size, 4);
  put(0, 4);
  put(offset, 4);
  put(40, 4);
  put(w, 4);
  put(h, 4);
  put(1, 2);
  put(8, 2);
  put(0, 4);
  put(w * h, 4);
  put(2835, 4);
  put(2835, 4);
  put(256, 4);
  put(0, 4);
  for (int i = 0; i < 256; ++i) {
    // The palette holds red, green, blue, while BMP entries run blue, green, red and a zero byte.
    b.push_back(pal[i * 3 + 2]);
    b.push_back(pal[i * 3 + 1]);
    b.push_back(pal[i * 3]);
    b.push_back(0);
  }
  // A positive height means that BMP rows are stored bottom first. The decrement inside the test
  // lets the unsigned counter stop after row 0.
  for (uint32_t y = h; y-- > 0;)
    b.insert(b.end(), pixels.begin() + size_t(y) * w, pixels.begin() + size_t(y + 1) * w);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
}

// Cuts the pan (4 and 2 pixels a frame, reflected at the picture's edges), writes it as a PNG
// sequence and palettises it through the media input with /Z2.
bool MakeClip(const std::vector<uint8_t> &pic, int pw, int ph, uint32_t w, uint32_t h,
              const std::string &dir, Clip *c)
{
  c->w = w;
  c->h = h;
  // Mirrors a coordinate at the edges, repeating the edge pixel: with n = 5, 4 stays 4, 5 gives 4,
  // 6 gives 3 and 10 starts again at 0. v must not be negative.
  auto reflect = [](int v, int n) {
    v %= 2 * n;
    return v < n ? v : 2 * n - 1 - v;
  };
  // Centres the whole pan in the picture: 1400 wide for a 320 clip leaves 1400 - 320 - 120 = 960,
  // so it starts at 480. A picture too small for the pan starts at 0 and depends on reflect.
  const int x0 = pw > int(w) + 4 * int(kFrames) ? (pw - int(w) - 4 * int(kFrames)) / 2 : 0;
  const int y0 = ph > int(h) + 2 * int(kFrames) ? (ph - int(h) - 2 * int(kFrames)) / 2 : 0;
  CreateDirectoryA(dir.c_str(), nullptr);
  for (uint32_t f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        int sx = reflect(x0 + int(x + 4 * f), pw), sy = reflect(y0 + int(y + 2 * f), ph);
        std::memcpy(&rgb[(size_t(y) * w + x) * 3], &pic[(size_t(sy) * pw + sx) * 3], 3);
      }
    char name[32];
    std::snprintf(name, sizeof name, "\\src%03u.png", f + 1);
    if (!stbi_write_png((dir + name).c_str(), int(w), int(h), 3, rgb.data(), int(w) * 3))
      return false;
    c->rgb.push_back(rgb);
  }
  MediaInputOptions o;
  char switches[16] = "/Z2";
  MediaParseInputOptions(switches, &o);
  // The range 1-30 is written out and has to follow kFrames, as do the numbered names made above.
  MediaInput *in = MediaInputOpenWithOptions((dir + "\\src???.png*1-30").c_str(), &o, nullptr, nullptr);
  // A pitch equal to the width means one byte a pixel without padding, which the single copy of w
  // * h bytes below depends on.
  if (!in || in->outPitch != w)
    return false;
  for (uint32_t f = 0; f < kFrames && MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0); ++f) {
    c->frames.emplace_back(in->outFrame, in->outFrame + size_t(w) * h);
    c->palettes.emplace_back(in->palette, in->palette + 768);
    c->ranges.push_back({in->palStart, in->palCount});
    char name[32];
    std::snprintf(name, sizeof name, "\\pal%03u.bmp", f + 1);
    WriteBmp8(dir + name, c->frames.back(), c->palettes.back(), w, h);
  }
  MediaInputClose(in);
  // The loop above stops at the first frame that cannot be read, so a short count is how such a
  // failure shows.
  return c->frames.size() == kFrames;
}

// PSNR of pictures given as palette indices against the true-colour frames.
double Psnr(const Clip &c, const std::vector<std::vector<uint8_t>> &pictures)
{
  double se = 0;
  uint64_t n = 0;
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t k = 0; k < pictures[i].size(); ++k)
      for (int ch = 0; ch < 3; ++ch) {
        double d = double(c.rgb[i][k * 3 + ch]) - double(c.palettes[i][pictures[i][k] * 3 + ch]);
        se += d * d;
        ++n;
      }
  // Identical pictures would divide by zero, so 99 is returned instead. Otherwise a mean squared
  // error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
  return se ? 10 * std::log10(255.0 * 255.0 * double(n) / se) : 99;
}

struct Outcome {
  double seconds, psnr, bytesPerSecond;
};

// When compressing or decoding fails, PSNR and bytes per second stay 0 while the time is still
// reported.
Outcome Run(Clip &clip, int64_t rate, const std::string &dir)
{
  std::string out = dir + "\\bench.drs", tmp = dir + "\\bench.tmp";
  std::vector<uint8_t> keys(kFrames, 0);
  keys[0] = 1;
  std::vector<int32_t> rates(kFrames, -1), peaks(kFrames, -1);
  DrostCompJob job;
  std::memset(&job, 0, sizeof job);
  DrostCompSettings &s = job.settings;
  s.width = clip.w;
  s.height = clip.h;
  s.frames = kFrames;
  // 100000 / 15 is truncated to 6666 before the sign is applied, giving -6666.
  s.rateWord = -int32_t(100000 / kFps);
  s.rateNum = kFps;
  s.rateDen = 1;
  s.lookAhead = 8;
  s.autoKey = 95;
  s.defaultRate = rate;
  s.defaultPeak = 300;
  s.key = keys.data();
  s.rate = rates.data();
  s.peak = peaks.data();
  // The job keeps pointers to the clip and to the local arrays and cancel flag, so these have to
  // live until DrostCompFreeState.
  job.source = {&clip, Fetch, Reset};
  volatile int32_t cancel = 0;
  job.cancel = &cancel;
  job.output = StreamCreate(512000, out.c_str(), 0);
  job.temp = StreamCreate(512000, tmp.c_str(), 0);
  // The previous rate may have left the clip at its end, where Fetch would deliver nothing.
  clip.next = 0;
  double t0 = Seconds();
  int ok = DrostCompAnalyzeFrames(&job) && DrostCompWriteFile(&job);
  // Closing is inside the timed span, so the cost of finishing the files counts. It also has to
  // precede reading the output back.
  StreamClose(job.output);
  StreamClose(job.temp);
  double t1 = Seconds();
  DrostCompFreeState(&job);
  Outcome o{t1 - t0, 0, 0};
  drostfile::File f = drostfile::Decode(drostfile::ReadAll(out));
  StreamDeleteFile(out.c_str());
  StreamDeleteFile(tmp.c_str());
  if (!ok || !f.ok)
    return o;
  uint64_t bytes = 0;
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t i = 0; i < kFrames; ++i) {
    // The two lowest bits of the entry are not counted as size: 4103 counts as 4100 bytes.
    bytes += f.frames[i].sizeEntry & ~3u;
    pictures.push_back(f.frames[i].picture);
  }
  o.psnr = Psnr(clip, pictures);
  // 30 frames at 15 a second last two seconds, so this is half the total bytes.
  o.bytesPerSecond = double(bytes) * kFps / kFrames;
  return o;
}

// The sound packed at 15 frames a second as `drost` packs it: stored bytes against the PCM, the
// lossless level checked sample for sample.
void SoundRows(const char *wav, const std::string &dir)
{
  SoundInput *in = MediaSoundOpen(wav, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!in) {
    std::printf("\nsound %s: cannot open it\n", wav);
    return;
  }
  const uint32_t lengthMs = uint32_t(in->totalBytes * 1000 / (uint64_t(in->srcRate) * in->srcFrameBytes));
  std::printf("\nsound %s: %u Hz, %u-bit, %u channels, %u ms\n", wav, in->srcRate, in->srcBits,
              in->srcChannels, lengthMs);
  MediaSoundClose(in);
  for (uint32_t level : {0u, 4u, 35u, 104u}) {
    DrostSoundPacker *p =
        DrostCompCreateSoundPacker(wav, level, 0, 0, 0, lengthMs, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (!p) {
      std::printf("  cannot open the sound\n");
      return;
    }
    std::string chunks = dir + "\\sound.bin";
    FileStream *s = StreamCreate(0, chunks.c_str(), 0);
    DrostCompBindSoundStream(p, s);
    // The PCM bytes for one video frame: a block size of 4 at 44100 Hz gives 176400 / 15 = 11760.
    const uint32_t perFrame = p->blockSize * p->rate / kFps;
    const uint32_t word = DrostCompTrackWord(p, 0);
    std::vector<uint32_t> stored;
    double t0 = Seconds();
    uint64_t target = 0, delivered = 0;
    for (;;) {
      target += perFrame;
      // Asks for what is due minus what was delivered, rounded up to 4 bytes, so an excess is
      // taken off the next request. With 1470 bytes a frame the first request is 1472; if all of
      // it is delivered, the next is 2940 - 1472 = 1468.
      uint32_t n = DrostCompPackSound(p, uint32_t((target - delivered + 3) & ~uint64_t(3)));
      if (!n)
        break;
      delivered += p->chunkDecoded;
      stored.push_back(n);
    }
    double t1 = Seconds();
    // The totals are copied out because the packer is freed before they are printed.
    const uint64_t pcmBytes = p->totalDecoded, storedBytes = p->totalStored;
    const double seconds = double(pcmBytes) / (double(p->blockSize) * p->rate);
    DrostCompFreeSoundPacker(p);
    StreamClose(s);
    std::vector<uint8_t> all = drostfile::ReadAll(chunks);
    StreamDeleteFile(chunks.c_str());
    const char *check = "";
    if (level == 0) {
      // Compared with the samples a second packer pulls from the WAV.
      DrostSoundPacker *raw =
          DrostCompCreateSoundPacker(wav, 0, 0, 0, 0, lengthMs, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
      // Sized by what the first packer decoded, so the second must deliver exactly as many bytes
      // for the check to pass.
      std::vector<uint8_t> want(pcmBytes), got;
      uint32_t n = raw ? DrostCompPullSound(raw, want.data(), uint32_t(want.size())) : 0;
      DrostCompFreeSoundPacker(raw);
      size_t at = 0;
      bool ok = n == pcmBytes;
      for (uint32_t len : stored) {
        // The file holds the chunks back to back; the sizes noted while packing are what separates
        // them again.
        std::vector<uint8_t> chunk(all.begin() + at, all.begin() + at + len), part;
        ok = ok && drostfile::DecodeSoundChunk(chunk, word, &part);
        got.insert(got.end(), part.begin(), part.end());
        at += len;
      }
      check = ok && got == want ? ", lossless: exact" : ", lossless: MISMATCH";
    }
    std::printf("  /L%-3u %9llu bytes of %9llu (%.3f of PCM, %.1f kbit/s), %.0fx real time%s\n", level,
                (unsigned long long)storedBytes, (unsigned long long)pcmBytes,
                double(storedBytes) / double(pcmBytes), double(storedBytes) * 8 / seconds / 1000,
                seconds / (t1 - t0), check);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  // The photograph counts only together with a work folder; a single argument is ignored.
  const char *photo = argc > 2 ? argv[1] : nullptr;
  std::string work;
  if (argc > 2) {
    work = argv[2];
  } else {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    work = std::string(folder) + "drostcomp_bench";
  }
  // CreateDirectoryA makes only the last level of a path, so this folder must exist before
  // MakeClip creates the one for each size inside it.
  CreateDirectoryA(work.c_str(), nullptr);
  std::vector<uint8_t> pic;
  int pw = 0, ph = 0;
  if (!LoadPicture(photo, &pic, &pw, &ph)) {
    std::fprintf(stderr, "cannot read %s\n", photo);
    return 1;
  }
  std::printf("source: %s (%d x %d), %u frames at %u per second, palettised with /Z2\n",
              photo ? photo : "synthetic picture", pw, ph, kFrames, kFps);
  for (auto size : {std::pair<uint32_t, uint32_t>{320, 240}, {640, 480}}) {
    Clip clip;
    std::string dir = work + "\\" + std::to_string(size.first) + "x" + std::to_string(size.second);
    if (!MakeClip(pic, pw, ph, size.first, size.second, dir, &clip)) {
      std::fprintf(stderr, "cannot make the %ux%u clip\n", size.first, size.second);
      return 1;
    }
    // Scores the uncompressed indices, which shows the loss due to the palette alone as a
    // reference for the rows below.
    std::printf("%u x %u: palettised frames %.2f dB (%s\\pal*.bmp)\n", size.first, size.second,
                Psnr(clip, clip.frames), dir.c_str());
    // Half a byte per pixel each second: 320 x 240 gives 38400, so the asked rates run from 9600
    // to 153600 bytes per second.
    const int64_t base = int64_t(size.first) * size.second / 2;
    for (int64_t rate : {base / 4, base / 2, base, base * 2, base * 4}) {
      Outcome o = Run(clip, rate, dir);
      std::printf("ROW %ux%u /N%-8lld %6.1f frames/s  PSNR %5.2f dB  reached %9.0f bytes/s (%.2f of /N)\n",
                  size.first, size.second, (long long)rate, kFrames / o.seconds, o.psnr, o.bytesPerSecond,
                  o.bytesPerSecond / double(rate));
    }
  }
  if (argc > 3)
    SoundRows(argv[3], work);
  return 0;
}
