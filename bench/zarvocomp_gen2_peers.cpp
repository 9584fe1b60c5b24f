// Generation-2 encoder against peer codecs (driven by bench/peers.sh): a 1080p pan and zoom over a
// real HDR photograph, written as a 4:2:0 y4m for the peers and coded by a compression context at
// the given data rates; PSNR-Y of any decoded y4m against the source, so every codec is measured
// by the same code.
//
//   bench_zarvocomp_gen2_peers zarvo PHOTO.exr WORKDIR FRAMES FPS KBITS...   source.y4m, Zarvo rows
//   bench_zarvocomp_gen2_peers psnr SOURCE.y4m DECODED.y4m...               one PSNR-Y line each
//   bench_zarvocomp_gen2_peers steps PHOTO.exr WORKDIR FRAMES KBITS THREADS [ROUNDS]
//                                        where a frame's time goes, 1 against THREADS threads
//
// Colour: the photograph's linear light is exposed so that its log-average luminance lands on
// 0.18, tone-mapped per channel by x / (1 + x), sRGB-encoded and rounded to 8-bit B,G,R,A. The
// y4m holds exactly the planes the compression context's intake makes of those pixels (full-range
// BT.601 Y, 2x2-averaged Cb and Cr), so the peers and our encoder start from the same Y.
#include "benchutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define TINYEXR_IMPLEMENTATION
#include <zlib.h>

#include "tinyexr.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/zarvo.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/zarvocomp.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr uint32_t kPreviewFrames = 16;  // the compression context's look-ahead
constexpr uint32_t kPeakFactor = 16;     // a frame may take up to this many times its share
constexpr int kDecodeRounds = 5;

// Full-range BT.601 planes of one picture, padded the way a generation-2 context pads them.
struct PlaneSet {
  ZarvoCompPlaneSize size{(kW + 31) & ~31u, (kH + 31) & ~31u, ((kW + 31) & ~31u) / 2, ((kH + 31) & ~31u) / 2};
  std::vector<uint8_t> y, cr, cb;
  PlaneSet()
      : y(size_t(size.lumaWidth) * size.lumaHeight),
        cr(size_t(size.chromaWidth) * size.chromaHeight),
        cb(size_t(size.chromaWidth) * size.chromaHeight)
  {
  }
};

// The tone-mapped photograph: sRGB-encoded R, G, B in 0..1.
struct Photo {
  std::vector<float> rgb;
  int w = 0, h = 0;
  float At(float x, float y, int ch) const
  {
    x = std::min(std::max(x, 0.0f), float(w - 1));
    y = std::min(std::max(y, 0.0f), float(h - 1));
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = x - x0, fy = y - y0;
    auto v = [&](int xx, int yy) { return rgb[(size_t(yy) * w + xx) * 3 + ch]; };
    return (v(x0, y0) * (1 - fx) + v(x1, y0) * fx) * (1 - fy) + (v(x0, y1) * (1 - fx) + v(x1, y1) * fx) * fy;
  }
};

float SrgbEncode(float t)
{
  return t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
}

bool LoadPhoto(const char *path, Photo *photo)
{
  float *rgba = nullptr;
  const char *err = nullptr;
  if (LoadEXR(&rgba, &photo->w, &photo->h, path, &err) != TINYEXR_SUCCESS) {
    fprintf(stderr, "cannot read %s: %s\n", path, err ? err : "unknown error");
    if (err) FreeEXRErrorMessage(err);
    return false;
  }
  const size_t n = size_t(photo->w) * photo->h;
  double logSum = 0;
  for (size_t i = 0; i < n; i++) {
    const float *p = rgba + 4 * i;
    const double lum = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    logSum += std::log(1e-4 + std::max(lum, 0.0));
  }
  const float exposure = float(0.18 / std::exp(logSum / double(n)));
  photo->rgb.resize(n * 3);
  for (size_t i = 0; i < n; i++)
    for (int ch = 0; ch < 3; ch++) {
      const float x = std::max(rgba[4 * i + ch], 0.0f) * exposure;  // NaN becomes 0 here
      photo->rgb[3 * i + ch] = SrgbEncode(x / (1 + x));
    }
  free(rgba);
  return true;
}

// Frame k of n: the zoom grows by 30 % from just covering the picture, while the view's centre
// travels from 35 %, 55 % to 62 %, 45 % of the photograph, held inside it.
std::vector<uint8_t> MakeFrame(const Photo &p, int k, int n)
{
  const double t = n > 1 ? double(k) / (n - 1) : 0.0;
  const double zoom0 = 1.02 * std::max(double(kW) / p.w, double(kH) / p.h);
  const double scale = zoom0 * std::pow(1.3, t);
  const double halfW = kW / (2 * scale), halfH = kH / (2 * scale);
  const double cx = std::min(std::max(p.w * (0.35 + 0.27 * t), halfW), p.w - halfW);
  const double cy = std::min(std::max(p.h * (0.55 - 0.10 * t), halfH), p.h - halfH);
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      const float sx = float(cx + (x + 0.5 - kW / 2.0) / scale - 0.5);
      const float sy = float(cy + (y + 0.5 - kH / 2.0) / scale - 0.5);
      uint8_t *d = &px[(size_t(y) * kW + x) * 4];
      for (int ch = 0; ch < 3; ch++)
        d[2 - ch] = uint8_t(std::min(std::max(p.At(sx, sy, ch) * 255.0f + 0.5f, 0.0f), 255.0f));
      d[3] = 255;
    }
  return px;
}

// Mean squared error of Y made into dB; identical pictures count as 100 dB.
double PsnrY(const uint8_t *a, size_t pitchA, const uint8_t *b, size_t pitchB)
{
  uint64_t se = 0;
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      const int d = int(a[y * pitchA + x]) - int(b[y * pitchB + x]);
      se += uint64_t(d * d);
    }
  if (se == 0) return 100.0;
  return std::min(100.0, 10 * std::log10(255.0 * 255.0 * kW * kH / double(se)));
}

// ---------------------------------------------------------------------------------------------
// y4m files

bool WriteY4m(const char *path, const std::vector<PlaneSet> &frames, uint32_t fps)
{
  FILE *f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "cannot create %s\n", path);
    return false;
  }
  fprintf(f, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n", kW, kH, fps);
  for (const PlaneSet &s : frames) {
    fputs("FRAME\n", f);
    for (uint32_t y = 0; y < kH; y++) fwrite(&s.y[size_t(y) * s.size.lumaWidth], 1, kW, f);
    for (const std::vector<uint8_t> *c : {&s.cb, &s.cr})
      for (uint32_t y = 0; y < kH / 2; y++) fwrite(&(*c)[size_t(y) * s.size.chromaWidth], 1, kW / 2, f);
  }
  const bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

// Reads the Y plane of each frame of an 8-bit 4:2:0 y4m.
struct Y4mReader {
  FILE *f = nullptr;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> y, chroma;
  ~Y4mReader()
  {
    if (f) fclose(f);
  }
  bool ReadLine(std::string *line)
  {
    line->clear();
    for (int c; (c = fgetc(f)) != EOF;) {
      if (c == '\n') return true;
      if (line->size() > 4096) return false;
      line->push_back(char(c));
    }
    return false;
  }
  bool Open(const char *path)
  {
    f = fopen(path, "rb");
    std::string header;
    if (!f || !ReadLine(&header) || header.compare(0, 10, "YUV4MPEG2 ") != 0) {
      fprintf(stderr, "%s is not a y4m file\n", path);
      return false;
    }
    std::string colour = "420";
    for (size_t at = 10; at < header.size();) {
      size_t end = header.find(' ', at);
      if (end == std::string::npos) end = header.size();
      const std::string tag = header.substr(at, end - at);
      if (!tag.empty() && tag[0] == 'W') w = uint32_t(strtoul(tag.c_str() + 1, nullptr, 10));
      if (!tag.empty() && tag[0] == 'H') h = uint32_t(strtoul(tag.c_str() + 1, nullptr, 10));
      if (!tag.empty() && tag[0] == 'C') colour = tag.substr(1);
      at = end + 1;
    }
    // C420, C420jpeg, C420mpeg2, C420paldv: 8-bit 4:2:0 of some chroma siting.
    const bool eightBit420 = colour == "420" || colour == "420jpeg" || colour == "420mpeg2" || colour == "420paldv";
    if (w != kW || h != kH || !eightBit420) {
      fprintf(stderr, "%s: %ux%u C%s, expected %ux%u 8-bit 4:2:0\n", path, w, h, colour.c_str(), kW, kH);
      return false;
    }
    y.resize(size_t(w) * h);
    chroma.resize(2 * size_t((w + 1) / 2) * ((h + 1) / 2));
    return true;
  }
  bool Next()
  {
    std::string line;
    return ReadLine(&line) && line.compare(0, 5, "FRAME") == 0 && fread(y.data(), 1, y.size(), f) == y.size() &&
           fread(chroma.data(), 1, chroma.size(), f) == chroma.size();
  }
};

int PsnrMode(int argc, char **argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: psnr SOURCE.y4m DECODED.y4m...\n");
    return 2;
  }
  int status = 0;
  for (int i = 3; i < argc; i++) {
    Y4mReader source, decoded;
    if (!source.Open(argv[2]) || !decoded.Open(argv[i])) {
      status = 1;
      continue;
    }
    double sum = 0;
    uint32_t frames = 0;
    while (source.Next()) {
      if (!decoded.Next()) break;
      sum += PsnrY(source.y.data(), kW, decoded.y.data(), kW);
      frames++;
    }
    // The decode must hold every source frame; a short one is reported, not averaged.
    const bool whole = frames > 0 && !source.Next();
    printf("PSNR\t%s\t%u\t%.3f%s\n", argv[i], frames, frames ? sum / frames : 0.0, whole ? "" : "\tSHORT");
    if (!whole) status = 1;
  }
  return status;
}

// ---------------------------------------------------------------------------------------------
// Our encoder and decoder

int32_t PrintMessage(int32_t level, void *, const char *text)
{
  if (level == 2) fprintf(stderr, "zarvo: %s\n", text);
  return 0;
}

// Encodes every frame through a compression context on `threads` pool threads; seconds spent,
// or a negative value when the file could not be written.
// The compression context every Zarvo run of this benchmark opens.
ZarvoCompOptions PeersOptions(const std::string &path, uint32_t frames, uint32_t fps)
{
  ZarvoCompOptions o{};
  o.outputPath = path.c_str();
  o.flags = 3;  // eight slices, so that eight threads can decode a frame
  o.version = 200;
  o.width = kW;
  o.height = kH;
  o.frameCount = frames;
  o.rateNumerator = fps;
  o.rateDivisor = 1;
  o.previewFrames = int32_t(kPreviewFrames);
  o.message = PrintMessage;
  return o;
}

double EncodeZarvo(const std::vector<std::vector<uint8_t>> &frames, const std::string &path, int threads,
                   uint32_t kbits, uint32_t fps)
{
  ZarvoCompSetThreadCount(threads);
  const ZarvoCompOptions o = PeersOptions(path, uint32_t(frames.size()), fps);
  const uint32_t share = uint32_t(uint64_t(kbits) * 1000 / 8 / fps);
  const double t0 = Seconds();
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  if (!c) return -1;
  for (const std::vector<uint8_t> &px : frames) {
    ZarvoCompSubmitFrame(c, share, share * kPeakFactor, 0, px.data(), ptrdiff_t(kW) * 4, 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  const bool failed = c->failed != 0;
  const uint64_t size = ZarvoCompClose(c, 0);
  const double seconds = Seconds() - t0;
  return failed || size == 0 ? -1 : seconds;
}

struct DecodeResult {
  double seconds = -1;
  uint32_t frames = 0, keyFrames = 0;
  double psnrSum = 0;
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a of every decoded plane (with `source` only)
};

// The asynchronous decoding threads that the 8-thread decodes use, started once for the process.
const uint32_t kAsyncThreads[8] = {0, 1, 2, 3, 4, 5, 6, 7};

void StartAsyncThreads()
{
  for (uint32_t t : kAsyncThreads)
    if (!ZarvoAsyncThreadName(t)) ZarvoAsyncStartThread(t);
}

// Decodes a whole file through a decoding handle: one thread decodes each frame with one
// whole-frame call; eight give the slices of each frame to the asynchronous decoding threads and
// sleep until they are done. With `source` also the PSNR-Y of every frame against it and the
// hash of the decoded planes.
DecodeResult DecodeZarvo(const std::string &path, int threads, const std::vector<PlaneSet> *source)
{
  DecodeResult r;
  HZARVO h = ZarvoOpen(path.c_str(), 0);
  if (!h) {
    fprintf(stderr, "cannot open %s: %s\n", path.c_str(), ZarvoGetError());
    return r;
  }
  ZarvoHandleInfo info{};
  ZarvoGetHandleInfo(h, &info);
  const double t0 = Seconds();
  for (uint32_t f = 0; f < info.framesWritten; f++) {
    if (threads > 1) {
      if (!ZarvoAsyncDecode(h, kAsyncThreads, threads)) break;  // no slice job could go out
      ZarvoAsyncWait(h, -1);
    } else {
      ZarvoDoFrame(h);  // its result is the timing verdict, not success
    }
    r.frames++;
    if (source) {
      ZarvoGetHandleInfo(h, &info);
      const ZarvoFrameBuffers &fb = *info.frameBuffers;
      const ZarvoPlane &y = fb.sets[fb.currentSet][ZPLANE_Y];
      const PlaneSet &s = (*source)[f];
      r.psnrSum += PsnrY(s.y.data(), s.size.lumaWidth, y.data, y.pitch);
      r.keyFrames += info.keyFrame != 0;
      for (int q = 0; q < 3; q++) {
        const ZarvoPlane &pl = fb.sets[fb.currentSet][q];
        const size_t bytes = size_t(pl.pitch) * (q ? fb.chromaHeight : fb.lumaHeight);
        for (size_t i = 0; i < bytes; i++) r.hash = (r.hash ^ pl.data[i]) * 0x100000001B3ull;
      }
    }
    ZarvoNextFrame(h);
  }
  r.seconds = Seconds() - t0;
  ZarvoClose(h);
  return r;
}

// The first frame whose coded bytes differ between two files (from 1), or 0 when every frame agrees.
uint32_t FirstDifferentFrame(const std::string &a, const std::string &b)
{
  HZARVO ha = ZarvoOpen(a.c_str(), 0), hb = ZarvoOpen(b.c_str(), 0);
  ZarvoHandleInfo ia{}, ib{};
  uint32_t differ = 1;
  if (ha && hb && ZarvoGetHandleInfo(ha, &ia) && ZarvoGetHandleInfo(hb, &ib)) {
    const uint32_t frames = std::min(ia.framesWritten, ib.framesWritten);
    differ = ia.framesWritten == ib.framesWritten ? 0 : frames + 1;
    for (uint32_t f = 1; f <= frames; f++) {
      ZarvoDoFrame(ha);
      ZarvoDoFrame(hb);
      ZarvoGetHandleInfo(ha, &ia);
      ZarvoGetHandleInfo(hb, &ib);
      if (ia.frameSize != ib.frameSize || !ia.frameData || !ib.frameData ||
          memcmp(ia.frameData, ib.frameData, ia.frameSize) != 0) {
        differ = f;
        break;
      }
      ZarvoNextFrame(ha);
      ZarvoNextFrame(hb);
    }
  }
  if (ha) ZarvoClose(ha);
  if (hb) ZarvoClose(hb);
  return differ;
}

// FNV-1a of a whole file: speed work on the encoder must leave it as it was.
uint64_t FileHash(const std::string &path)
{
  uint64_t h = 14695981039346656037ull;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  for (int ch; (ch = fgetc(f)) != EOF;) {
    h ^= uint8_t(ch);
    h *= 1099511628211ull;
  }
  fclose(f);
  return h;
}

uint64_t FileBytes(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  const long long n = ftello64(f);
  fclose(f);
  return n > 0 ? uint64_t(n) : 0;
}

int ZarvoMode(int argc, char **argv)
{
  if (argc < 7) {
    fprintf(stderr, "usage: zarvo PHOTO.exr WORKDIR FRAMES FPS KBITS...\n");
    return 2;
  }
  const char *photoPath = argv[2];
  const std::string dir = argv[3];
  const int frameCount = atoi(argv[4]);
  const uint32_t fps = uint32_t(atoi(argv[5]));
  if (frameCount < 2 || fps < 1) {
    fprintf(stderr, "need at least 2 frames and 1 frame per second\n");
    return 2;
  }
  Photo photo;
  if (!LoadPhoto(photoPath, &photo)) return 1;

  ZarvoCompSetThreadCount(8);
  StartAsyncThreads();
  const double t0 = Seconds();
  std::vector<std::vector<uint8_t>> frames;
  std::vector<PlaneSet> planes(static_cast<size_t>(frameCount));
  for (int k = 0; k < frameCount; k++) {
    frames.push_back(MakeFrame(photo, k, frameCount));
    PlaneSet &s = planes[size_t(k)];
    const ZarvoCompPlanes out = {s.y.data(), s.cr.data(), s.cb.data(), nullptr, nullptr};
    ZarvoCompConvertFrameExt(out, frames.back().data(), ptrdiff_t(kW) * 4, kW, kH, &s.size, 0);
  }
  const std::string y4m = dir + "/source.y4m";
  if (!WriteY4m(y4m.c_str(), planes, fps)) return 1;
  printf("SOURCE\t%s %dx%d, %d frames at %u fps, pan and zoom; made in %.1f s\n", photoPath, photo.w, photo.h,
         frameCount, fps, Seconds() - t0);
  printf("MACHINE\t%u processors seen by the benchmark\n", PlatGetProcessorCount());
  fflush(stdout);

  int status = 0;
  for (int i = 6; i < argc; i++) {
    const uint32_t kbits = uint32_t(atoi(argv[i]));
    const std::string one = dir + "/zarvo_" + argv[i] + "_t1.zv2", eight = dir + "/zarvo_" + argv[i] + ".zv2";
    const double enc1 = EncodeZarvo(frames, one, 1, kbits, fps);
    const double enc8 = EncodeZarvo(frames, eight, 8, kbits, fps);
    if (enc1 < 0 || enc8 < 0) {
      fprintf(stderr, "encoding at %u kbit/s failed\n", kbits);
      status = 1;
      continue;
    }
    const DecodeResult check = DecodeZarvo(eight, 8, &planes), checkOne = DecodeZarvo(eight, 1, &planes);
    // Decode speed: the fastest of a few whole-file passes.
    double dec1 = 1e30, dec8 = 1e30;
    bool whole = check.frames == uint32_t(frameCount) && checkOne.frames == check.frames;
    for (int round = 0; round < kDecodeRounds && whole; round++) {
      const DecodeResult one = DecodeZarvo(eight, 1, nullptr), all = DecodeZarvo(eight, 8, nullptr);
      whole = one.frames == check.frames && all.frames == check.frames;
      dec1 = std::min(dec1, one.seconds);
      dec8 = std::min(dec8, all.seconds);
    }
    if (!whole) {
      fprintf(stderr, "decoding the %u kbit/s file stopped early (%u of %d frames)\n", kbits, check.frames,
              frameCount);
      status = 1;
      continue;
    }
    const double realKbits = double(FileBytes(eight)) * 8 * fps / frameCount / 1000;
    // codec, target, real kbit/s, PSNR-Y, encode fps 1 and 8 threads, decode fps 1 and 8 threads,
    // then key frames and whether 1 and 8 threads coded the same frames.
    const uint32_t differ = FirstDifferentFrame(one, eight);
    char same[96];
    if (differ)
      snprintf(same, sizeof same, "U1!=U8 from frame %u", differ);
    else
      snprintf(same, sizeof same, "U1=U8, file %016llx", static_cast<unsigned long long>(FileHash(eight)));
    printf("ROW\tZarvo 2\t%u\t%.0f\t%.2f\t%.2f\t%.2f\t%.1f\t%.1f\t%u/%u keys, %s, %s\n", kbits,
           realKbits, check.psnrSum / check.frames, frameCount / enc1, frameCount / enc8,
           frameCount / dec1, frameCount / dec8, check.keyFrames, check.frames, same,
           check.hash == checkOne.hash ? "D1=D8" : "D1!=D8");
    fflush(stdout);
  }
  return status;
}

// Decode speed of existing files alone (for A/B runs of decoder changes): frames per second on one
// thread and on eight, the fastest of ROUNDS whole-file passes each, alternating.
int DecodeMode(int argc, char **argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: decode ROUNDS FILE.zv2...\n");
    return 2;
  }
  const int rounds = std::max(1, atoi(argv[2]));
  StartAsyncThreads();
  for (int i = 3; i < argc; i++) {
    double dec1 = 1e30, dec8 = 1e30;
    uint32_t frames = 0;
    for (int round = 0; round < rounds; round++) {
      const DecodeResult one = DecodeZarvo(argv[i], 1, nullptr), all = DecodeZarvo(argv[i], 8, nullptr);
      frames = one.frames;
      dec1 = std::min(dec1, one.seconds);
      dec8 = std::min(dec8, all.seconds);
    }
    printf("DECODE\t%s\t%u frames\t%.1f fps 1 thread\t%.1f fps 8 threads\n", argv[i], frames,
           frames / dec1, frames / dec8);
    fflush(stdout);
  }
  return 0;
}


// ---------------------------------------------------------------------------------------------
// Where a frame's time goes on the compression context's own path: every submission and end of
// frame timed from outside, the frame encoder wrapped, and each of its pool calls timed through
// the context's runner. Milliseconds summed over the run.

int64_t Ticks()
{
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double g_tickMs = 1.0;

struct StepTotals {
  double run = 0, open = 0, close = 0, convert = 0, analyse = 0, write = 0;
  double prepare = 0, halfPel = 0, passes = 0, between = 0, finish = 0, recon = 0, edges = 0,
         betweenPost = 0, tail = 0;
  int passCount = 0;
};

struct PoolCallTime {
  bool pass;
  int64_t start, end;
};

StepTotals g_steps;
std::vector<PoolCallTime> g_poolCalls;
int64_t g_firstEncodeStart = 0, g_encodeTicks = 0;
const ZarvoCompFrameEncoder *g_realEncoder = nullptr;

uint32_t TimedPoolCall(void (*fn)(void *, uint32_t), void *argument)
{
  const int64_t t0 = Ticks();
  const uint32_t n = ZarvoCompPoolRunAll(fn, argument);
  g_poolCalls.push_back(PoolCallTime{fn == ZarvoCompGen2BlockJob, t0, Ticks()});
  return n;
}

double Ms(int64_t ticks)
{
  return double(ticks) * g_tickMs;
}

// The encoder's serial stretches lie between its pool calls: before the first (frame preparation),
// between passes (tally and rate model), after the last pass (bits laid out), among the later
// calls (edge decisions, assembly) and after the last (the deblocking row).
uint32_t TimedEncode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4], uint32_t stats[5])
{
  g_poolCalls.clear();
  const int64_t t0 = Ticks();
  if (!g_firstEncodeStart) g_firstEncodeStart = t0;
  const uint32_t r = g_realEncoder->encode(c, slot, budget, sizes, stats);
  const int64_t t1 = Ticks();
  g_encodeTicks += t1 - t0;
  StepTotals &t = g_steps;
  int64_t last = t0;
  bool passSeen = false;
  std::vector<const PoolCallTime *> post;
  for (const PoolCallTime &call : g_poolCalls) {
    const double gap = Ms(call.start - last), wall = Ms(call.end - call.start);
    if (call.pass) {
      (passSeen ? t.between : t.prepare) += gap;
      t.passes += wall;
      t.passCount++;
      passSeen = true;
    } else if (!passSeen) {
      t.prepare += gap;
      t.halfPel += wall;
    } else {
      (post.empty() ? t.finish : t.betweenPost) += gap;
      post.push_back(&call);
    }
    last = call.end;
  }
  t.tail += Ms(t1 - last);
  // After the passes: the final reconstruction, or a trial one, the edge tests and the final one.
  for (size_t i = 0; i < post.size(); i++)
    (post.size() == 3 && i == 1 ? t.edges : t.recon) += Ms(post[i]->end - post[i]->start);
  return r;
}

const ZarvoCompFrameEncoder g_timedEncoder = {TimedEncode, nullptr};

void TimedFreeState(ZarvoCompContext *c)
{
  g_realEncoder->freeState(c);
}

// One encode of every frame through a context, timed step by step; false when it failed.
bool EncodeSteps(const std::vector<std::vector<uint8_t>> &frames, const std::string &path, int threads,
                 uint32_t kbits, uint32_t fps, StepTotals *totals)
{
  g_steps = StepTotals{};
  ZarvoCompSetThreadCount(threads);
  if (threads > 1) ZarvoCompStartWorkers();
  const ZarvoCompOptions o = PeersOptions(path, uint32_t(frames.size()), fps);
  const uint32_t share = uint32_t(uint64_t(kbits) * 1000 / 8 / fps);
  StepTotals &t = g_steps;
  const int64_t start = Ticks();
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  if (!c) return false;
  t.open = Ms(Ticks() - start);
  for (const std::vector<uint8_t> &px : frames) {
    const int64_t t0 = Ticks();
    ZarvoCompSubmitFrame(c, share, share * kPeakFactor, 0, px.data(), ptrdiff_t(kW) * 4, 0, 0, 0);
    const int64_t t1 = Ticks();
    g_firstEncodeStart = 0;
    g_encodeTicks = 0;
    ZarvoCompEndFrame(c);
    const int64_t t2 = Ticks();
    t.convert += Ms(t1 - t0);
    // Before the first encode: the size estimate; after it, and between encodes: file writing.
    const int64_t analysed = g_firstEncodeStart ? g_firstEncodeStart : t2;
    t.analyse += Ms(analysed - t1);
    t.write += Ms(t2 - analysed - g_encodeTicks);
  }
  const bool failed = c->failed != 0;
  const int64_t t3 = Ticks();
  const uint64_t size = ZarvoCompClose(c, 0);
  const int64_t end = Ticks();
  t.close = Ms(end - t3);
  t.run = Ms(end - start);
  *totals = t;
  return !failed && size != 0;
}

int StepsMode(int argc, char **argv)
{
  if (argc < 7) {
    fprintf(stderr, "usage: steps PHOTO.exr WORKDIR FRAMES KBITS THREADS [ROUNDS]\n");
    return 2;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_tickMs = 1000.0 / double(frequency.QuadPart);
  const std::string dir = argv[3];
  const int frameCount = std::max(2, atoi(argv[4]));
  const uint32_t kbits = uint32_t(atoi(argv[5])), fps = 30;
  const int threads = std::max(1, std::min(int(ZCOMP_MAX_THREADS), atoi(argv[6])));
  const int rounds = argc > 7 ? std::max(1, atoi(argv[7])) : 1;
  Photo photo;
  if (!LoadPhoto(argv[2], &photo)) return 1;
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < frameCount; k++) frames.push_back(MakeFrame(photo, k, frameCount));
  g_realEncoder = ZarvoCompGetFrameEncoder(2);
  ZarvoCompFrameEncoder timed = g_timedEncoder;
  timed.freeState = TimedFreeState;
  ZarvoCompSetFrameEncoder(2, &timed);
  ZarvoCompGen2SetContextRunner(TimedPoolCall);
  printf("%d frames at %u kbit/s, 1 against %d threads, %d rounds; ms per frame\n", frameCount, kbits, threads,
         rounds);
  printf("%-6s %6s %6s | %5s %5s %5s %5s | %5s %5s %6s %4s %5s %5s %5s %5s %5s %5s | %s\n", "run", "frame", "fps",
         "open", "conv", "est", "write", "prep", "half", "passes", "n", "betw", "finish", "recon", "edges",
         "post", "tail", "file");
  int status = 0;
  for (int round = 0; round < rounds; round++)
    for (int n : {1, threads}) {
      const std::string path = dir + "/steps_" + std::to_string(n) + ".zv2";
      StepTotals t;
      if (!EncodeSteps(frames, path, n, kbits, fps, &t)) {
        fprintf(stderr, "encoding on %d threads failed\n", n);
        status = 1;
        continue;
      }
      const double f = frameCount;
      char label[32];
      snprintf(label, sizeof label, "%d/%dt", round + 1, n);
      printf("%-6s %6.1f %6.2f | %5.2f %5.2f %5.2f %5.2f | %5.2f %5.2f %6.1f %4.2f %5.2f %5.2f %5.2f %5.2f %5.2f "
             "%5.2f | %016llx\n",
             label, t.run / f, 1000.0 * f / t.run, (t.open + t.close) / f, t.convert / f, t.analyse / f, t.write / f,
             t.prepare / f, t.halfPel / f, t.passes / f, t.passCount / f, t.between / f, t.finish / f, t.recon / f,
             t.edges / f, t.betweenPost / f, t.tail / f, static_cast<unsigned long long>(FileHash(path)));
      fflush(stdout);
    }
  ZarvoCompGen2SetContextRunner(nullptr);
  ZarvoCompSetFrameEncoder(2, g_realEncoder);
  printf("(open: open + close; conv: submission (colour conversion); est: end of frame up to its encode (size\n"
         " estimate); write: the rest of the end of frame; prep .. tail: the frame encoder, pool calls (half,\n"
         " passes, recon, edges) and the serial stretches between them)\n");
  return status;
}

}  // namespace

int main(int argc, char **argv)
{
  ZarvoGen2SelectMcKernels();
  if (argc >= 2 && !strcmp(argv[1], "zarvo")) return ZarvoMode(argc, argv);
  if (argc >= 2 && !strcmp(argv[1], "psnr")) return PsnrMode(argc, argv);
  if (argc >= 2 && !strcmp(argv[1], "decode")) return DecodeMode(argc, argv);
  if (argc >= 2 && !strcmp(argv[1], "steps")) return StepsMode(argc, argv);
  fprintf(stderr,
          "usage: %s zarvo PHOTO.exr WORKDIR FRAMES FPS KBITS...\n"
          "       %s psnr SOURCE.y4m DECODED.y4m...\n"
          "       %s decode ROUNDS FILE.zv2...\n"
          "       %s steps PHOTO.exr WORKDIR FRAMES KBITS THREADS [ROUNDS]\n",
          argv[0], argv[0], argv[0], argv[0]);
  return 2;
}
