// The player at 1080p without waiting for the frame clock or the vertical blank (bare /F, /N):
// decode plus draw through the DIB and through Direct3D 11, on 1 and 8 decoding threads, for
// files of both generations made here by the compressor. Prints the wall-clock frames per second
// and the split of the player's own summary.
//   bench_zarvoplay [frames]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchpicture.h"
#include "benchutil.h"
#include "tools/tools.h"
#include "tools/zarvoplay.h"

#include "tests/support/stb_write_impl.h"

namespace {

std::string g_summary;

int Answer(HWND__ *, const char *text, const char *caption, uint32_t)
{
  if (std::strcmp(caption, "Zarvo Playback Summary") == 0)
    g_summary = text;
  else
    std::fprintf(stderr, "box: %s: %s\n", caption, text);
  return IDNO;
}

// The value after a summary label, up to the line's end.
std::string Field(const char *label)
{
  size_t at = g_summary.find(label);
  if (at == std::string::npos)
    return "-";
  at += std::strlen(label);
  return g_summary.substr(at, g_summary.find('\n', at) - at);
}

}  // namespace

int main(int argc, char **argv)
{
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir = std::string(temp) + "velk_bench_zarvoplay";
  CreateDirectoryA(dir.c_str(), nullptr);
  BenchWritePanSequence(dir, frames);
  ToolMessageBox = Answer;
  for (int version : {200, 100}) {
    char line[512];
    std::snprintf(line, sizeof line, "\"%s\\f???.png*1-%d\" \"%s\\clip%d\" /v%d /D4000000 /O /#",
                  dir.c_str(), frames, dir.c_str(), version, version);
    if (ZarvocMain(GetModuleHandleA(nullptr), line, SW_HIDE) != 0) {
      std::printf("compressing generation %d failed\n", version < 200 ? 1 : 2);
      return 1;
    }
  }
  g_zarvoPlayEndPictureMs = 1;
  std::printf("player, %d frames of 1920x1080, bare /F /N (no frame clock, no vertical blank)\n",
              frames);
  std::printf("%-4s %-12s %7s %8s %9s %8s %8s %8s\n", "gen", "drawing", "threads", "wall fps",
              "summ fps", "video %", "blit %", "read %");
  for (int version : {200, 100})
    for (const char *draw : {"/!1", "/!2"})
      for (int threads : {1, 8}) {
        g_zarvoPlayMaxThreads = threads;
        g_summary.clear();
        char line[512];
        std::snprintf(line, sizeof line, "\"%s\\clip%d.%s\" /F /N /S %s", dir.c_str(), version,
                      version < 200 ? "zrv" : "zv2", draw);
        g_zarvoPlayFramesDrawn = 0;
        double t0 = Seconds();
        int32_t code = ZarvoPlayMain(GetModuleHandleA(nullptr), nullptr, line, SW_SHOW);
        double t = Seconds() - t0 - 0.001 * g_zarvoPlayEndPictureMs;
        std::string fps = Field("Frame rate obtained: ");
        std::printf("%-4s %-12s %7d %8.1f %9s %8s %8s %8s%s\n", version < 200 ? "1" : "2",
                    draw[2] == '1' ? "DIB" : "Direct3D 11", threads,
                    g_zarvoPlayFramesDrawn / t,
                    fps.substr(0, fps.find(' ')).c_str(),
                    Field("Percentage spent decompressing video: ").c_str(),
                    Field("Percentage spent blitting: ").c_str(),
                    Field("Percentage spent reading: ").c_str(), code ? "  (failed)" : "");
        std::fflush(stdout);
      }
  g_zarvoPlayMaxThreads = 8;
  return 0;
}
