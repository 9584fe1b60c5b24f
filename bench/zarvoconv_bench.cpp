// Converter speed: a 1920x1080 PNG sequence converted in this process to each still kind and to
// one GIF, frames per second on one thread. Arguments: frame count (default 10) and the folder
// (default %TEMP%\velk_bench_conv), which keeps the sequence for the peer script.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchutil.h"
#include "media/imagekit.h"
#include "media/media.h"
#include "tools/tools.h"

namespace {

int AnswerNo(HWND__ *, const char *, const char *, uint32_t) { return IDNO; }

}  // namespace

int main(int argc, char **argv)
{
  const int frames = argc > 1 ? std::atoi(argv[1]) : 10;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    dir = std::string(temp) + "velk_bench_conv";
  }
  CreateDirectoryA(dir.c_str(), nullptr);
  const int w = 1920, h = 1080;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int f = 0; f < frames; ++f) {
    uint32_t seed = 12345u + uint32_t(f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
        p[0] = uint8_t((x + f * 8) / 8 + (seed >> 29));
        p[1] = uint8_t(y / 5 + ((x / 64 + y / 64) & 1) * 40);
        p[2] = uint8_t((x ^ y) / 9 + f * 3);
      }
    char name[MAX_PATH + 32];
    std::snprintf(name, sizeof name, "%s\\src%03d.png", dir.c_str(), f + 1);
    KitSaveRgb(KIT_PNG, name, w, h, 3, rgb.data(), w * 3);
  }
  ToolMessageBox = AnswerNo;
  std::printf("converter, %d frames of 1920x1080 PNG, one thread\n", frames);
  std::printf("%-6s %8s %14s\n", "output", "fps", "result");
  for (const char *ext : {"png", "jpg", "tif", "exr", "gif"}) {
    char line[2 * MAX_PATH + 64];
    std::snprintf(line, sizeof line, "\"%s\\src???.png\" \"%s\\out.%s\" /O /#", dir.c_str(),
                  dir.c_str(), ext);
    double start = Seconds();
    int32_t code = ZarvoConvMain(GetModuleHandleA(nullptr), line, SW_HIDE);
    double seconds = Seconds() - start;
    std::printf("%-6s %8.2f %14s\n", ext, code == 0 ? frames / seconds : 0.0,
                code == 0 ? "" : "failed");
  }
  return 0;
}
