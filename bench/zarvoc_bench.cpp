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

#include "benchpicture.h"
#include "benchutil.h"
#include "tools/tools.h"

#include "tests/support/stb_write_impl.h"

namespace {

int AnswerNo(HWND__ *, const char *text, const char *, uint32_t)
{
  std::fprintf(stderr, "box: %s\n", text);
  return IDNO;
}

}  // namespace

int main(int argc, char **argv)
{
  const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir = std::string(temp) + "velk_bench_zarvoc";
  CreateDirectoryA(dir.c_str(), nullptr);
  BenchWritePanSequence(dir, frames);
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
