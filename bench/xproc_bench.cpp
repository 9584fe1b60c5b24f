// Exchanges and frames per second through a reading server: bare exchanges, 640 x 480 Drosset
// frames and 1080p frames of the fake QuickTime, each beside the same frames read directly.
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "companion32/drosset/drost_play.h"
#include "companion32/qt_api.h"
#include "drost_kit.h"
#include "media/xproc.h"

namespace {

// Both test files have this length, and the direct loops use multiples of it to match the passes
// given to ServerFps.
const uint32_t kFrames = 60;

std::string TempPath(const char *name)
{
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + name;
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The fixed seed makes the file's content the same on every run.
std::string MakeDrosset()
{
  std::mt19937 rng(7);
  drostkit::FilePlan p;
  p.width = 640;
  p.height = 480;
  p.frameRate = -4000;
  p.escapes = true;
  std::array<uint8_t, 768> prev{}, pal{};
  // Clearing the two low bits keeps each colour component a multiple of 4, at most 252.
  for (uint8_t &c : pal)
    c = uint8_t(rng() & 0xFC);
  for (uint32_t k = 0; k < kFrames; ++k) {
    drostkit::FileFrame f;
    // One run plan covers the picture in 4 x 4 blocks: 160 x 120 = 19,200 of them.
    f.runs = drostkit::RandomRuns(rng, (640 / 4) * (480 / 4), true, true);
    // The chunk is made from the previous palette and the new one. Frame 0 starts from all zeros;
    // from frame 1 on both are equal, as pal is not changed again.
    f.paletteChunk = drostkit::PaletteChunk(prev, pal);
    prev = pal;
    f.sizeFlags = k == 0 ? uint32_t(DFS_KEY_FRAME) : 0u;
    p.frames.push_back(f);
  }
  std::string path = TempPath("xproc_bench.drs");
  WriteBytes(path, drostkit::WriteFile(p));
  return path;
}

std::string MakeMovie()
{
  // The duration must agree with the samples written below: 60 frames of 20 units are 1200, and at
  // 600 units per second that is 30 frames per second. A change of kFrames needs a new duration
  // here.
  std::string text = "FAKEQT\nscale 600\nduration 1200\ndisplay 0 0 1920 1080\nvisual vide\nsamples";
  for (uint32_t k = 0; k < kFrames; ++k)
    text += " " + std::to_string(k * 20) + " 20";
  std::string path = TempPath("xproc_bench.mov");
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fputs((text + "\n").c_str(), f);
  std::fclose(f);
  return path;
}

// Opening and closing the server stay outside the timing, the rewind after each pass is inside it.
// A failed open gives 0, which the caller prints as the rate.
double ServerFps(const std::string &path, uint32_t kind, int passes)
{
  XprocVideoClient *c = XprocClientOpenVideo(path.c_str(), 0, 0, kind);
  if (!c)
    return 0;
  double t0 = Seconds();
  uint32_t n = 0;
  for (int pass = 0; pass < passes; ++pass) {
    // The return values are summed, so a call that returns 0 costs time without counting as a
    // frame.
    for (uint32_t k = 0; k < c->openReply.frameCount; ++k)
      n += XprocClientNextFrame(c);
    XprocClientRewindVideo(c);
  }
  double fps = n / (Seconds() - t0);
  XprocClientCloseVideo(c);
  return fps;
}

}  // namespace

int main()
{
  // This has to come before the first open, because a started process by default inherits the
  // environment as it is at that moment.
  SetEnvironmentVariableA("VELK_FAKE_QUICKTIME", "1");
  const std::string drs = MakeDrosset(), mov = MakeMovie();

  // Bare exchanges: a code the server does not know is answered untouched.
  XprocVideoClient *c = XprocClientOpenVideo(mov.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
  if (c) {
    const int n = 20000;
    double t0 = Seconds();
    for (int i = 0; i < n; ++i) {
      // The code is stored again for each exchange, so every request is the same whatever the last
      // answer left in the view.
      c->conn.control.view[0] = 0x55;
      XprocClientTransact(&c->conn);
    }
    std::printf("exchanges: %.0f per second\n", n / (Seconds() - t0));
    XprocClientCloseVideo(c);
  }
  const int opens = 20;
  double t0 = Seconds();
  for (int i = 0; i < opens; ++i)
    XprocClientCloseVideo(XprocClientOpenVideo(mov.c_str(), 0, 0, XPROC_KIND_QUICKTIME));
  std::printf("open + close of a server: %.1f ms\n", (Seconds() - t0) * 1000 / opens);

  // Drosset 640 x 480: the library in this process, 8-bit pictures expanded through the palette.
  DrostMovie *m = DrostOpen(drs.c_str(), 0, 0);
  if (!m) {
    std::printf("Drosset file not opened: %s\n", DrostOpenError());
    return 1;
  }
  std::vector<uint8_t> indices(640 * 480);
  std::vector<uint32_t> pixels(640 * 480);
  // Pictures are decoded straight into indices, which therefore has to stay in place until the
  // movie is closed.
  DrostSetOutputBuffer(m, 0, 0, 640, 480, indices.data(), 0);
  t0 = Seconds();
  for (uint32_t i = 0; i < 5 * kFrames; ++i) {
    DrostDoFrame(m);
    // The expansion comes before DrostNextFrame, while indices and the palette still belong to the
    // same frame. The height goes first here, unlike in DrostSetOutputBuffer.
    XprocServerPaletteToXrgb(480, 640, indices.data(), pixels.data(), m->palette);
    DrostNextFrame(m);
  }
  std::printf("Drosset 640x480 direct: %.1f frames per second\n", 5 * kFrames / (Seconds() - t0));
  DrostClose(m);
  std::printf("Drosset 640x480 through the server: %.1f frames per second\n",
              ServerFps(drs, XPROC_KIND_DROSSET, 5));

  // The fake QuickTime at 1080p: drawn in this process, then through the server.
  QtVideoReader *q = QtReaderOpenVideo(mov.c_str());
  if (q) {
    t0 = Seconds();
    for (uint32_t i = 0; i < 2 * kFrames; ++i) {
      // Goes back to the start at i = 0 and i = 60, which makes two passes like those of the
      // server run below.
      if (i % kFrames == 0)
        QtReaderSetStartFrame(q, 0);
      QtReaderNextFrame(q);
    }
    std::printf("fake QuickTime 1920x1080 direct: %.1f frames per second\n",
                2 * kFrames / (Seconds() - t0));
    QtReaderCloseVideo(q);
  }
  std::printf("fake QuickTime 1920x1080 through the server: %.1f frames per second\n",
              ServerFps(mov, XPROC_KIND_QUICKTIME, 2));
  DeleteFileA(drs.c_str());
  DeleteFileA(mov.c_str());
  return 0;
}
