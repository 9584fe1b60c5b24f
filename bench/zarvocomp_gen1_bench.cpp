// Generation-1 encoder benchmark beside generation 2: the same 1080p pan and zoom over a real
// photograph coded through a compression context (version 101 and version 200) at two byte
// budgets; reports encode frames per second, bytes per frame, PSNR-Y of the encoder's reference
// planes against the intake's luma, and the decode speed of the finished file with ZarvoOpen.
#include "benchutil.h"
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include "stb_image.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen1/gen1enc.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

// Encodes the same ten frames at each mix of budget, version and thread count, then decodes each
// result. Run puts CaptureEncode in place of the generation's real frame encoder, so the squared
// luma error of each encoded frame can be added up in g_capture. Order matters in Run: g_capture
// is filled before the context opens, the real encoder is put back after ZarvoCompClose, and
// decoding reads the file that close finished. The runs share one output path, which main deletes
// at the end.
constexpr uint32_t kW = 1920, kH = 1080, kFrames = 10;

// Holds what the encoder callback's signature has no room for: the encoder to forward to, which
// generation's state to read, and the error summed over a run. It is a single global, so runs must
// follow one another.
struct Capture {
  const ZarvoCompFrameEncoder *real = nullptr;
  int generation = 1;
  double squared = 0;
} g_capture;

// Forwards first and measures afterwards, because referenceSet and the reference planes are read
// as the encode of this frame leaves them. A zero result is passed on with nothing added to the
// error.
uint32_t CaptureEncode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                       uint32_t stats[5])
{
  const uint32_t r = g_capture.real->encode(c, slot, budget, sizes, stats);
  if (!r) return r;
  const uint32_t set = g_capture.generation == 1 ? c->gen1->referenceSet : c->gen2->referenceSet;
  const uint8_t *a = c->planes[ZPLANE_Y][slot], *b = c->reference[set][ZPLANE_Y];
  double se = 0;
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      // Both planes are stepped by lumaWidth, but only the 1920 by 1080 picture is summed, so
      // padding does not affect the PSNR.
      const double d = double(a[size_t(y) * c->lumaWidth + x]) - b[size_t(y) * c->lumaWidth + x];
      se += d * d;
    }
  g_capture.squared += se;
  return r;
}

// Relies on g_capture.real still being the encoder that built the state, so it must not change
// while a context is open.
void CaptureFree(ZarvoCompContext *c)
{
  g_capture.real->freeState(c);
}

// Frame k: the photograph covering 1080p, panned 6 pixels and zoomed in 0.5 % per frame.
std::vector<uint8_t> Frame(const uint8_t *photo, int pw, int ph, int k)
{
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  // The larger ratio makes the photograph cover both directions. The spare 128 columns and 64 rows
  // leave room for the pan, which reaches 54 across and 18 down at k = 9.
  const double scale = std::max(double(kW + 128) / pw, double(kH + 64) / ph) * (1 + 0.005 * k);
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      // Maps an output pixel back into the photograph: at a scale of 2, x = 100 in frame 1 reads
      // from 106 / 2 = 53.
      const double fx = (x + 6.0 * k) / scale, fy = (y + 2.0 * k) / scale;
      // Stops one short of the last column and row, because the blend below also reads x0 + 1 and
      // y0 + 1.
      const int x0 = std::min(pw - 2, int(fx)), y0 = std::min(ph - 2, int(fy));
      const double ax = fx - x0, ay = fy - y0;
      uint8_t *d = &px[(size_t(y) * kW + x) * 4];
      for (int ch = 0; ch < 3; ch++) {
        auto at = [&](int xx, int yy) { return double(photo[(size_t(yy) * pw + xx) * 3 + ch]); };
        const double v = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                         (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
        // The photograph is stored red first and the output blue first, so channel 0 goes to byte
        // 2. Adding 0.5 rounds to nearest, as the cast truncates.
        d[2 - ch] = uint8_t(std::min(255.0, v + 0.5));
      }
      d[3] = 255;
    }
  return px;
}

void Run(const std::vector<std::vector<uint8_t>> &frames, int version, uint32_t budget,
         int threads, const std::string &path)
{
  const int generation = version >= 200 ? 2 : 1;
  g_capture.generation = generation;
  g_capture.squared = 0;
  g_capture.real = generation == 1 ? &g_zarvoCompGen1Encoder : &g_zarvoCompGen2Encoder;
  const ZarvoCompFrameEncoder capture = {CaptureEncode, CaptureFree};
  ZarvoCompSetFrameEncoder(generation, &capture);
  ZarvoCompSetThreadCount(threads);
  ZarvoCompOptions o{};
  o.outputPath = path.c_str();
  o.version = version;
  o.flags = generation == 2 ? 2u : 0u;
  o.width = kW;
  o.height = kH;
  o.frameCount = kFrames;
  o.keyInterval = 0;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  // The encode clock runs from before the open until after the close, so both count towards the
  // encode rate.
  const double t0 = Seconds();
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  if (!c) {
    printf("cannot open %s\n", path.c_str());
    return;
  }
  for (const auto &px : frames) {
    ZarvoCompSubmitFrame(c, budget, budget * 2, 0, px.data(), ptrdiff_t(kW * 4), 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  const uint64_t size = ZarvoCompClose(c, 0);
  const double encodeSeconds = Seconds() - t0;
  ZarvoCompSetFrameEncoder(generation, g_capture.real);
  // This is 10 * log10(255² / mean squared error) over all frames together; a mean of 6.5025 gives
  // 40 dB. The floor of 1e-9 avoids dividing by zero when the planes are identical.
  const double psnr =
      10 * std::log10(255.0 * 255.0 * kW * kH * kFrames / std::max(g_capture.squared, 1e-9));
  // Decoding the finished file, three times over, on the caller's thread.
  double decodeSeconds = 0;
  for (int round = 0; round < 3; round++) {
    HZARVO h = ZarvoOpen(path.c_str(), 0);
    if (!h) {
      printf("cannot decode: %s\n", ZarvoGetError());
      return;
    }
    // Started after ZarvoOpen, so the decode rate leaves out the cost of opening.
    const double t1 = Seconds();
    for (uint32_t k = 0; k < kFrames; k++) {
      ZarvoDoFrame(h);
      ZarvoNextFrame(h);
    }
    decodeSeconds += Seconds() - t1;
    ZarvoClose(h);
  }
  printf("%-6d %-8u %-8d %10.2f %12.0f %10.2f %10.2f\n", version, budget, threads,
         kFrames / encodeSeconds, double(size) / kFrames, psnr, 3 * kFrames / decodeSeconds);
}

}  // namespace

int main(int argc, char **argv)
{
  const char *path = argc > 1 ? argv[1] : VELK_TESTMEDIA "/jpeg/flower2.jpg";
  int pw, ph, comp;
  uint8_t *photo = stbi_load(path, &pw, &ph, &comp, 3);
  if (!photo) {
    printf("cannot read %s\n", path);
    return 1;
  }
  ZarvoCompGen2Install();
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t k = 0; k < kFrames; k++) frames.push_back(Frame(photo, pw, ph, int(k)));
  stbi_image_free(photo);
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string out = std::string(dir) + "velk_gen1_bench.zrv";
  printf("1080p pan and zoom over %s, %u frames, first frame key, the rest predicted\n", path,
         kFrames);
  printf("%-6s %-8s %-8s %10s %12s %10s %10s\n", "ver", "budget", "threads", "enc fps",
         "bytes/frame", "PSNR-Y", "dec fps");
  for (uint32_t budget : {120000u, 40000u})
    for (int version : {101, 200})
      for (int threads : {1, 8}) Run(frames, version, budget, threads, out);
  DeleteFileA(out.c_str());
  return 0;
}
