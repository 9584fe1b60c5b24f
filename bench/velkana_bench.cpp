// The analyzer: milliseconds per frame zoomed fully out (every frame drawn) for 1, 4 and 8 files
// of 10,000, 100,000 and 500,000 frames, through the window layer's OpenGL and through calls that
// go nowhere (the view arithmetic and vertex work alone); and the load time of a 100,000-frame file.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analyzer/qlxp/qlxp.h"
#include "analyzer/velkana.h"
#include "analyzer/velkana_main.h"
#include "analyzer/velkana_text.h"
#include "benchutil.h"
#include "foundation/foundation.h"
#include "media/media.h"
#include "tests/analyzer/velkana_kit.h"
#include "zarvo_writer.h"

namespace {

void Fatal(const char *text) { std::printf("fatal: %s\n", text); }

// The list holds eight header words and then one word per frame. Only word 2 (the frame count) and
// words 3 and 4 (the rate, 25/1) are set, the other header words stay 0.
std::vector<uint32_t> List(uint32_t frames, uint32_t seed)
{
  std::vector<uint32_t> l(8, 0);
  l[2] = frames;
  l[3] = 25;
  l[4] = 1;
  // Each file index gives its own sequence, the same on every run, so timings of two builds
  // compare equal data.
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < frames; ++i) {
    x = x * 1664525u + 1013904223u;
    // The shift leaves 12 bits, so sizes lie between 2000 and 6094 and are even. The freed lowest
    // bit is a flag, set on every 50th frame: a draw of 101 gives 2100, or 2101 at frame 50.
    l.push_back(((2000 + (x >> 20)) & ~1u) | (i % 50 == 0));
  }
  return l;
}

// Returns the median time of a drawn frame, so one disturbed frame does not count; frames must be
// at least 1. A null app leaves out all window work and assumes 1280 x 720.
double FrameMs(VelkAna *a, const VelkAnaGfx &g, qlxp_app *app, int frames)
{
  std::vector<double> times;
  for (int i = 0; i < frames; ++i) {
    VelkAnaInput in;
    std::memset(&in, 0, sizeof in);
    in.frameTime = 1.0f / 60.0f;
    in.width = app ? app->width : 1280;
    in.height = app ? app->height : 720;
    in.mouseX = in.width / 2;
    in.mouseY = in.height / 2;
    const double t0 = Seconds();
    if (app) {
      glClearColor(39.0f / 255.0f, 40.0f / 255.0f, 34.0f / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      // Y runs downwards, and the quarter-pixel offset puts whole coordinates inside a pixel
      // instead of on its edge, where rounding could choose either neighbour.
      glOrtho(-0.25, in.width - 0.25, in.height - 0.25, -0.25, -1.0, 1.0);
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glEnable(GL_BLEND);
    }
    VelkAnaDrawFrame(a, &in, g);
    if (app) {
      // Without this wait the time would cover little more than queueing the OpenGL commands.
      glFinish();
      qlxp_swap_buffers();
      qlxp_begin_frame(&qlxp_g, app);
    }
    times.push_back((Seconds() - t0) * 1000.0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main()
{
  VelkAnaFatal = Fatal;
  // Load time: a 100,000-frame file's frame sizes, statistics included.
  {
    ztest::Description d;
    d.frames = ztest::MakeFrames(std::vector<uint32_t>(100000, 64), 50, 3);
    // 37 and 400 share no factor, so the sizes run through all values from 16 to 415 before
    // repeating; frame 11 gets 16 + 407 % 400 = 23 bytes.
    for (size_t i = 0; i < d.frames.size(); ++i)
      d.frames[i].video.resize(16 + (i * 37) % 400);
    const std::vector<uint8_t> bytes = ztest::Build(d);
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string path = std::string(dir) + "velkana_bench.zv2";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      VelkAna a;
      VelkAnaInit(&a);
      const double t0 = Seconds();
      uint32_t *list = MediaProbeZarvoFrameSizes(path.c_str());
      if (!list || !VelkAnaAddFrameSizes(&a, path.c_str(), list))
        return 1;
      // The probe's list belongs to the caller. Its release is timed as part of the load, while
      // VelkAnaFree comes after the time is taken.
      PlatFree(list);
      VelkAnaComputeStats(&a);
      times.push_back((Seconds() - t0) * 1000.0);
      VelkAnaFree(&a);
    }
    std::sort(times.begin(), times.end());
    std::printf("load of a 100,000-frame file (%zu bytes): %.2f ms (median of 5)\n", bytes.size(),
                times[2]);
    DeleteFileA(path.c_str());
  }
  static qlxp_app app;
  app.width = 1280;
  app.height = 720;
  app.gl_version[0] = 1;
  app.gl_version[1] = 1;
  app.title = "Velk Video Analyzer bench";
  app.sound_off = 1;
  qlxp_load_system_functions();
  qlxp_open(&app);
  VelkAnaLoadFonts();
  const VelkAnaGfx gl = VelkAnaLayerGfx();
  const VelkAnaGfx none = anatest::SilentGfx();
  std::printf("files  frames each   ms/frame OpenGL   ms/frame no drawing\n");
  for (uint32_t frames : {10000u, 100000u, 500000u})
    for (int files : {1, 4, 8}) {
      VelkAna a;
      VelkAnaInit(&a);
      for (int f = 0; f < files; ++f) {
        std::vector<uint32_t> l = List(frames, uint32_t(f));
        VelkAnaAddFrameSizes(&a, "bench.zv2", l.data());
      }
      VelkAnaComputeStats(&a);
      VelkAnaMeasureLegend(&a, VelkAnaTextWidth);
      VelkAnaStartView(&a, app.width);
      // Above a million frames in total three runs must do: 4 x 500,000 takes 3, 8 x 100,000 still
      // takes 7. Both counts are odd, so the median is a real middle value.
      const int runs = frames * files > 1000000 ? 3 : 7;
      const double withGl = FrameMs(&a, gl, &app, runs);
      // The same analyzer state is drawn again at the size the window was asked for, so the two
      // columns differ by the drawing and window calls.
      const double without = FrameMs(&a, none, nullptr, runs);
      std::printf("%5d  %11u   %15.1f   %19.2f\n", files, frames, withGl, without);
      std::fflush(stdout);
      VelkAnaFree(&a);
    }
  return 0;
}
