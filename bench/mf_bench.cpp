// Media Foundation layer: MediaMfConvertHalfFloat on 1080p frames (MB/s of half-float source),
// and a 1080p raw RGB32 AVI read frame by frame through MediaInput (frames per second).
#include "benchutil.h"

#include <cstdio>
#include <string>
#include <vector>

#include "avi_kit.h"
#include "media/media.h"
#include "media/mf.h"

namespace {

// Packs the frame number from bit 16 up and XORs the row, shifted by 8, with the column, so
// successive frames differ. Columns above 255 reach into the row bits: x = 300, y = 1 gives 0x100
// ^ 0x12C = 0x02C.
uint32_t Gradient(uint32_t f, uint32_t x, uint32_t y) { return (f << 16) ^ (y << 8) ^ x; }

void BenchHalfFloat()
{
  const uint32_t w = 1920, h = 1080;
  std::vector<uint16_t> src(size_t(w) * h * 4);
  // The values stay within 0x3000 to 0x3FFF, which as half floats are 0.125 to just under 2, so no
  // denormals, infinities or NaNs enter the timing.
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = uint16_t(0x3000 + (i * 7919) % 0x1000);
  std::vector<float> dst(size_t(w) * h * 4);
  const int reps = 20;
  MediaMfConvertHalfFloat(dst.data(), src.data(), w, h);
  double t0 = Seconds();
  for (int r = 0; r < reps; ++r)
    MediaMfConvertHalfFloat(dst.data(), src.data(), w, h);
  double t = Seconds() - t0;
  // Two bytes per half float: 16.6 MB a frame, 331.8 MB over the 20 repetitions.
  double mb = double(src.size()) * 2 * reps / 1e6;
  std::printf("MediaMfConvertHalfFloat 1920x1080: %.0f MB/s of source (%.1f frames/s)\n", mb / t,
              reps / t);
}

void BenchAvi()
{
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string path = std::string(temp) + "velk_mf_bench_1080p.avi";
  const uint32_t frames = 24;
  avikit::AviContent content = {1920, 1080, frames, 24, 1, Gradient, 0, 0, {}};
  if (!avikit::WriteAvi(path, content)) {
    std::printf("could not write %s\n", path.c_str());
    return;
  }
  MediaInputOptions o;
  char text[4] = "";
  MediaParseInputOptions(text, &o);
  for (int pass = 0; pass < 3; ++pass) {
    MediaInput *in = MediaInputOpenWithOptions(path.c_str(), &o, nullptr, nullptr);
    if (!in) {
      std::printf("Media Foundation did not open the AVI\n");
      break;
    }
    double t0 = Seconds();
    uint32_t n = 0;
    // Stops at the first frame that fails, so n counts only delivered frames and the rate is taken
    // from those.
    while (n < in->frameCount && MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0))
      ++n;
    double t = Seconds() - t0;
    std::printf("1080p raw RGB32 AVI through MediaInput, pass %d: %u frames, %.1f frames/s\n",
                pass + 1, n, n / t);
    MediaInputClose(in);
  }
  DeleteFileA(path.c_str());
}

}  // namespace

int main()
{
  BenchHalfFloat();
  BenchAvi();
  return 0;
}
