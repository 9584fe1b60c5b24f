// The compressor end to end: a 1080p numbered PNG sequence (a pan over a detailed synthetic
// picture) read, converted and encoded by the real driver behind its progress window, in frames
// per second for each generation on 1 and 8 pool threads.
//   bench_zarvoc [frames]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchutil.h"
#include "tools/tools.h"

#include "tests/support/stb_write_impl.h"

namespace {

int AnswerNo(HWND__ *, const char *text, const char *, uint32_t)
{
  std::fprintf(stderr, "box: %s\n", text);
  return IDNO;
}

// A picture with edges, texture and smooth areas, 2600 x 1200, panned across.
std::vector<uint8_t> Source(int w, int h)
{
  std::vector<uint8_t> p(size_t(w) * h * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int noise = int(seed >> 28) - 8;
      int block = ((x / 97) ^ (y / 61)) & 1 ? 40 : 0;
      for (int c = 0; c < 3; ++c) {
        double v = 110 + 70 * std::sin(x * 0.011 * (c + 1) + y * 0.004) *
                             std::cos(y * 0.013 - x * 0.002 * c) +
                   block + noise;
        p[(size_t(y) * w + x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

}  // namespace

int main(int argc, char **argv)
{
  const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  const int w = 1920, h = 1080, sw = 2600, sh = 1200;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir = std::string(temp) + "velk_bench_zarvoc";
  CreateDirectoryA(dir.c_str(), nullptr);
  std::vector<uint8_t> src = Source(sw, sh);
  std::vector<uint8_t> frame(size_t(w) * h * 3);
  for (int f = 0; f < frames; ++f) {
    int ox = f * 20, oy = f * 3;
    for (int y = 0; y < h; ++y)
      std::copy_n(&src[(size_t(y + oy) * sw + ox) * 3], size_t(w) * 3, &frame[size_t(y) * w * 3]);
    char name[MAX_PATH + 32];
    std::snprintf(name, sizeof name, "%s\\f%03d.png", dir.c_str(), f + 1);
    stbi_write_png_compression_level = 1;
    stbi_write_png(name, w, h, 3, frame.data(), w * 3);
  }
  ToolMessageBox = AnswerNo;
  std::printf("compressor, %d frames of 1920x1080 PNG at 15 frames/s, 4,000,000 bytes/s\n", frames);
  std::printf("%-14s %8s %8s %12s\n", "generation", "threads", "fps", "bytes");
  for (int version : {200, 100})
    for (int threads : {1, 8}) {
      char line[512];
      std::snprintf(line, sizeof line,
                    "\"%s\\f???.png*1-%d\" \"%s\\out%d\" /v%d /D4000000 /O /# /U%d", dir.c_str(),
                    frames, dir.c_str(), version, version, threads);
      double t0 = Seconds();
      int32_t code = ZarvocMain(GetModuleHandleA(nullptr), line, SW_HIDE);
      double t = Seconds() - t0;
      char out[MAX_PATH + 32];
      std::snprintf(out, sizeof out, "%s\\out%d.%s", dir.c_str(), version,
                    version < 200 ? "zrv" : "zv2");
      WIN32_FILE_ATTRIBUTE_DATA a{};
      GetFileAttributesExA(out, GetFileExInfoStandard, &a);
      if (code == 0)
        std::printf("%-14s %8d %8.2f %12lu\n", version < 200 ? "1" : "2", threads, frames / t,
                    a.nFileSizeLow);
      else
        std::printf("%-14s %8d %8s  (exit %d)\n", version < 200 ? "1" : "2", threads, "-", code);
      std::fflush(stdout);
    }
  return 0;
}
