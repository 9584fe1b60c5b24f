// The player: its switch tables and arithmetic worked out by hand, then real windows under Xvfb
// playing files made by our compressor, driven by keys and clicks posted to "ZarvoWin".
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_kit.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "tools/zarvoplay.h"
#include "zarvo/zarvo.h"

using namespace mediatest;

namespace {

PlayerSettings Parse(const char *line)
{
  PlayerSettings s;
  std::memset(&s, 0, sizeof s);
  ZarvoPlayInitText(&s, line);
  ZarvoPlayParseSwitches(&s);
  return s;
}

}  // namespace

TEST(ZarvoPlaySwitches, Table)
{
  struct Case {
    const char *line;
    int32_t loops, rateN, rateD;
    uint32_t interval, tracks;
    const char *left;
  } cases[] = {
      {"a.zv2 /L3", 3, -1, -1, 1, 0, "a.zv2"},
      {"a.zv2 /L", 0, -1, -1, 1, 0, "a.zv2"},
      {"a.zv2 /F", 1, 0, 0, 0, 0, "a.zv2"},
      {"a.zv2 /F120", 1, 120, 1, 0, 0, "a.zv2"},
      {"a.zv2 /F30", 1, 30, 1, 1, 0, "a.zv2"},
      {"a.zv2 /F30000;1001", 1, 30000, 1001, 1, 0, "a.zv2"},
      {"a /T0;2", 1, -1, -1, 1, 2, "a"},
      {"a /T1;2;3;4;5;6;7;8;9;10", 1, -1, -1, 1, 8, "a"},
      {"a /S /Q /N /X10 /Y-4 /+extra", 1, -1, -1, 1, 0, "a"},
  };
  for (const Case &c : cases) {
    PlayerSettings s = Parse(c.line);
    UtilTrim(s.text);
    EXPECT_EQ(s.loops, c.loops) << c.line;
    EXPECT_EQ(s.rateNumerator, c.rateN) << c.line;
    EXPECT_EQ(s.rateDivisor, c.rateD) << c.line;
    EXPECT_EQ(s.presentInterval, c.interval) << c.line;
    EXPECT_EQ(s.trackCount, c.tracks) << c.line;
    EXPECT_STREQ(s.text, c.left) << c.line;
    ZarvoPlayFreeSettings(&s);
  }
  PlayerSettings s = Parse("a /T0;2 /A1100 /I101 /R /U9 /M5000 /E100000 /G /P /K");
  EXPECT_EQ(s.tracks[0], 0);
  EXPECT_EQ(s.tracks[1], 2);
  EXPECT_EQ(s.openFlags, uint32_t(ZOF_TRACK_LIST | ZOF_COPY_ALPHA | ZOF_GRAYSCALE | ZOF_ALPHA |
                                  ZOF_READ_RATE_LIMIT | ZOF_IO_BUFFER_SIZE | ZOF_NO_PRELOAD |
                                  ZOF_PRELOAD | ZOF_NO_BACKGROUND_IO));
  EXPECT_EQ(s.checkerboard, 0);
  EXPECT_EQ(s.windowStyle, 2);  // /R forces the bare window
  EXPECT_EQ(s.onTop, 1);
  EXPECT_EQ(s.disabled, 9);
  ZarvoPlayFreeSettings(&s);
  s = Parse("a /A10000");
  EXPECT_EQ(s.openFlags & ZOF_ALPHA, 0u);
  ZarvoPlayFreeSettings(&s);
}

TEST(ZarvoPlaySwitches, QuickPlayMergeAndLongLines)
{
  // Explicit switches win; the others of the quick-play value are added.
  ASSERT_TRUE(LauncherRegWriteString("Velkstudio", "ZarvoQuickPlay", "/L0 /Q /F12", 0));
  PlayerSettings s = Parse("a.zv2 /L2 /!");
  EXPECT_EQ(s.loops, 2);
  EXPECT_EQ(s.stats, 1);
  EXPECT_EQ(s.rateNumerator, 12);
  ZarvoPlayFreeSettings(&s);
  LauncherRegWriteString("Velkstudio", "ZarvoQuickPlay", "", 0);
  char merged[] = "/L0 /Q /S";
  ZarvoPlayMergeQuickSwitches(merged, "x /l2 /s");
  EXPECT_STREQ(merged, " /Q ");
  // A line far beyond 512 characters keeps every name and switch.
  std::string line;
  for (int i = 0; i < 60; ++i)
    line += "name" + std::to_string(i) + ".zv2 ";
  line += "/L4";
  s = Parse(line.c_str());
  EXPECT_EQ(s.loops, 4);
  EXPECT_NE(std::strstr(s.text, "name59.zv2"), nullptr);
  ZarvoPlayFreeSettings(&s);
}

TEST(ZarvoPlaySwitches, SaverArguments)
{
  const struct {
    const char *line;
    intptr_t mode;
  } cases[] = {{"", 1}, {"/c", 3}, {"-C:1234", 3}, {"/s", 2}, {"/p 12345", 12345},
               {"/p", 0}, {"-x", 1}, {"abc", 1}};
  for (const auto &c : cases)
    EXPECT_EQ(ZarvoPlayParseSaverArgs(c.line), c.mode) << c.line;
  EXPECT_TRUE(ZarvoPlayIsScreenSaverName("C:\\x\\SHOW.scr"));
  EXPECT_TRUE(ZarvoPlayIsScreenSaverName("\"C:\\x\\show.SCR\""));
  EXPECT_FALSE(ZarvoPlayIsScreenSaverName("C:\\x\\show.exe"));
}

TEST(ZarvoPlaySwitches, DrawnSize)
{
  const struct {
    const char *line;
    int32_t w, h, ok, dw, dh;
  } cases[] = {
      {"a /W-1 /H-1", 640, 480, 1, 1440, 1080},
      {"a /W-1 /H-1", 1920, 400, 1, 1920, 400},
      {"a /W-2", 640, 480, 1, 1280, 480},
      {"a /W-1", 640, 480, 1, 1920, 480},
      {"a /W800 /H-1", 640, 480, 1, 800, 1080},
      {"a /W1;4", 640, 480, 0, 0, 0},      // a quarter pixel
      {"a /W-1;4", 2, 480, 0, 0, 0},       // half a pixel
      {"a", 640, 480, 1, 640, 480},
  };
  for (const auto &c : cases) {
    PlayerSettings s = Parse(c.line);
    int32_t dw = 0, dh = 0;
    EXPECT_EQ(ZarvoPlayDrawnSize(&s, c.w, c.h, 1920, 1080, &dw, &dh), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(dw, c.dw) << c.line;
      EXPECT_EQ(dh, c.dh) << c.line;
    }
    ZarvoPlayFreeSettings(&s);
  }
}

TEST(ZarvoPlaySwitches, VersionDates)
{
  const struct {
    int y, m, d;
    const char *a, *b;
  } cases[] = {{2025, 1, 15, "2024-11-15", "2025-01-08"},
               {2025, 2, 3, "2024-12-03", "2025-01-26"},
               {2025, 1, 7, "2024-11-07", "2024-12-30"},
               {2025, 6, 1, "2025-04-01", "2025-05-24"},
               {2025, 6, 8, "2025-04-08", "2025-06-01"}};
  for (const auto &c : cases) {
    char a[16], b[16];
    ZarvoPlayVersionDates(c.y, c.m, c.d, a, b);
    EXPECT_STREQ(a, c.a);
    EXPECT_STREQ(b, c.b);
  }
  EXPECT_TRUE(ZarvoPlayVersionCheckDueOn(2025, 6, 8, "", "2023-08-23"));
  EXPECT_FALSE(ZarvoPlayVersionCheckDueOn(2025, 6, 8, "1", "2023-08-23"));
  EXPECT_TRUE(ZarvoPlayVersionCheckDueOn(2025, 6, 8, "0", "2023-08-23"));
  EXPECT_FALSE(ZarvoPlayVersionCheckDueOn(2025, 6, 8, "", "2025-06-01"));
  EXPECT_TRUE(ZarvoPlayVersionCheckDueOn(2025, 6, 8, "", "2025-05-31"));
  EXPECT_FALSE(ZarvoPlayVersionCheckDueOn(2023, 10, 23, "", "2023-08-23"));  // build date = A
}

TEST(ZarvoPlayDrawing, BarAndSeekIn64Bits)
{
  // References written out in 64 bits for sizes where 32-bit products overflow.
  const struct {
    int32_t width;
    uint32_t frame, frames;
  } cases[] = {{1920, 1, 100}, {1920, 100, 100}, {7680, 2000000, 3000000}, {100, 5, 9}};
  for (const auto &c : cases) {
    int64_t marker = 7 + int64_t(c.width - 16) * (c.frame - 1) / (int64_t(c.frames) - 1);
    EXPECT_EQ(ZarvoPlayMarkerX(c.width, c.frame, c.frames), marker);
    for (int32_t column : {9, c.width / 2, c.width - 9}) {
      int64_t f = (int64_t(c.frames) * (column - 8) + (c.width - 8) / 2 - 1) / (c.width - 8) + 1;
      EXPECT_EQ(ZarvoPlaySeekFromColumn(c.frames, column, c.width),
                uint32_t(f > c.frames ? c.frames : f));
    }
  }
}

TEST(ZarvoPlayDrawing, CheckerboardAndBar)
{
  // 16 x 16 pixels of red at alpha 128: squares alternate every 8 pixels.
  std::vector<uint8_t> px(16 * 16 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 0;
    px[i + 1] = 0;
    px[i + 2] = 200;
    px[i + 3] = 128;
  }
  std::vector<uint8_t> dark = px;
  ZarvoPlayDrawCheckerboard(px.data(), 64, 16, 16, 0);
  ZarvoPlayDrawCheckerboard(dark.data(), 64, 16, 16, 1);
  auto at = [](const std::vector<uint8_t> &p, int x, int y, int c) { return p[(y * 16 + x) * 4 + c]; };
  EXPECT_EQ(at(px, 0, 0, 0), (0 * 128 + 224 * 127) / 255);
  EXPECT_EQ(at(px, 8, 0, 0), (0 * 128 + 255 * 127) / 255);
  EXPECT_EQ(at(px, 8, 8, 2), (200 * 128 + 224 * 127) / 255);
  EXPECT_EQ(at(dark, 0, 8, 1), (0 * 128 + 48 * 127) / 255);
  EXPECT_EQ(at(dark, 15, 15, 1), (0 * 128 + 32 * 127) / 255);
  // The bar on a 40 x 20 frame at frame 1 of 3: white line on rows 12 and 13, marker at x 7.
  std::vector<uint32_t> bar(40 * 20, 0x12345678u);
  ZarvoPlayDrawProgressBar(reinterpret_cast<uint8_t *>(bar.data()), 40, 20, 160, 1, 3, 0);
  EXPECT_EQ(bar[12 * 40 + 20], 0xffffffffu);
  EXPECT_EQ(bar[13 * 40 + 20], 0xffffffffu);
  EXPECT_EQ(bar[11 * 40 + 20], 0xff000000u);
  EXPECT_EQ(bar[14 * 40 + 20], 0xff000000u);
  EXPECT_EQ(bar[12 * 40 + 7], 0xff000000u);   // marker side
  EXPECT_EQ(bar[12 * 40 + 8], 0xffffffffu);   // marker centre
  EXPECT_EQ(bar[7 * 40 + 8], 0xff000000u);    // marker top
  EXPECT_EQ(bar[6 * 40 + 8], 0x12345678u);
  EXPECT_EQ(bar[12 * 40 + 31], 0xffffffffu);  // the line's last white column, width - 9
  EXPECT_EQ(bar[12 * 40 + 32], 0xff000000u);
}

TEST(ZarvoPlayDrawing, SummaryAndStatistics)
{
  ZarvoSummary s;
  std::memset(&s, 0, sizeof s);
  char text[4096];
  EXPECT_EQ(ZarvoPlayWriteSummary(text, sizeof text, &s, 1, 1920, 1080), 0);
  // A playback time of 0 counts as 1 ms; frames x 10000 does not wrap.
  s.width = 64;
  s.height = 48;
  s.fileRateNumerator = 30000;
  s.fileRateDivisor = 1001;
  s.framesWritten = s.framesDecoded = 1000000;
  s.videoDecode = 5000000;
  EXPECT_EQ(ZarvoPlayWriteSummary(text, sizeof text, &s, 1, 1920, 1080), 1);
  EXPECT_NE(std::strstr(text, "Video: 64 x 48 at 29.9 frames/sec\n"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "Frame rate played: As fast as possible\n"), nullptr);
  EXPECT_NE(std::strstr(text, "Frame rate obtained: 1000000000.0 frames/sec"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "Blitting style: Windows 2D Blit\nVideo mode: 1920 x 1080\n"),
            nullptr);
  EXPECT_NE(std::strstr(text, "Second slowest frame: 0 (1000.0 frames/sec)"), nullptr);
  ZarvoRealtimeStats st;
  std::memset(&st, 0, sizeof st);
  st.previousFrame = 7;
  st.frames = 30;
  st.elapsed = 1000;
  st.targetFill = 999;
  st.buffered = 499;
  st.videoDecode = 250;
  st.dataRate = 12345;
  ZarvoPlayFormatStats(text, sizeof text, &st, 1, -5);
  EXPECT_STREQ(text,
               "Fr: 7, FPS: 30.0, Buf: 50%, Vid: 25%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, "
               "Rate: 12345, Expo: 2**-1.2");
}

// ---------------------------------------------------------------------------------------------
// Real windows

namespace {

struct Box {
  std::string text, caption;
};
std::vector<Box> g_boxes;

int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t)
{
  g_boxes.push_back({text, caption});
  return IDOK;
}

uint8_t Solid(uint32_t, uint32_t, uint32_t) { return 200; }
uint8_t Moving(uint32_t f, uint32_t x, uint32_t y) { return uint8_t((x + 2 * y + 9 * f) & 255); }

int32_t Play(const std::string &line, std::function<void(HWND)> driver = nullptr)
{
  g_boxes.clear();
  ToolMessageBox = RecordBox;
  g_zarvoPlayFramesDrawn = 0;
  g_zarvoPlayFilesOpened = 0;
  std::atomic<bool> done{false};
  velktest::Thread helper([&] {
    if (!driver)
      return;
    HWND w = nullptr;
    for (int i = 0; i < 2000 && !w && !done; ++i) {
      w = FindWindowA("ZarvoWin", nullptr);
      Sleep(5);
    }
    if (w)
      driver(w);
  });
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  int32_t code = ZarvoPlayMain(GetModuleHandleA(nullptr), nullptr, buffer.data(), SW_SHOW);
  done = true;
  return code;
}

// Waits (at most 20 s) until the condition holds.
bool WaitFor(const std::function<bool()> &cond)
{
  for (int i = 0; i < 4000; ++i) {
    if (cond())
      return true;
    Sleep(5);
  }
  return false;
}

std::string Compress(const std::string &dir, const std::string &name, uint32_t frames,
                     const char *version, uint8_t (*pixel)(uint32_t, uint32_t, uint32_t))
{
  std::string raw = WriteRaw(dir + "\\" + name + ".raw", frames, 64, 48, 3000, pixel);
  ToolMessageBox = RecordBox;
  char line[512];
  std::snprintf(line, sizeof line, "\"%s\" \"%s\\%s\" %s /O /#", raw.c_str(), dir.c_str(),
                name.c_str(), version);
  EXPECT_EQ(ZarvocMain(GetModuleHandleA(nullptr), line, SW_HIDE), TOOL_OK);
  return dir + "\\" + name;
}

bool Showed(const std::string &part, const char *caption = nullptr)
{
  for (const Box &b : g_boxes)
    if (b.text.find(part) != std::string::npos && (!caption || b.caption == caption))
      return true;
  return false;
}

COLORREF Pixel(HWND w, int x, int y)
{
  HDC dc = GetDC(w);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(w, dc);
  return c;
}

}  // namespace

TEST(ZarvoPlayWindow, OpensByNameCountsFramesAndNamesTheBlitStyle)
{
  std::string dir = velktest::ScratchDir();
  std::string movie = Compress(dir, "movie", 6, "/v200", Moving);
  ASSERT_TRUE(MoveFileA((movie + ".zv2").c_str(), (movie + ".zrv").c_str()));
  EXPECT_EQ(Play("\"" + movie + "\" /F /N /S /!1"), 0);
  EXPECT_TRUE(Showed("Total frames played: 6\n", "Zarvo Playback Summary"));
  EXPECT_TRUE(Showed("Blitting style: Windows 2D Blit"));
  EXPECT_EQ(g_zarvoPlayFramesDrawn, 6u);
  EXPECT_EQ(Play("\"" + movie + "\" /F /N /S /!2"), 0);
  EXPECT_TRUE(Showed("Blitting style: Direct3D 11")) << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_EQ(g_zarvoPlayFramesDrawn, 6u);
  // With both present, the .zv2 wins.
  Compress(dir, "movie", 4, "/v200", Moving);
  EXPECT_EQ(Play("\"" + movie + "\" /F /N /S /!1"), 0);
  EXPECT_TRUE(Showed("Total frames played: 4\n"));
  // Missing file: the library's reason under "Zarvo Error".
  EXPECT_EQ(Play("\"" + dir + "\\absent.zv2\""), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "Zarvo Error");
  // Usage errors: an unknown switch, no file, a zero divisor, a drawn size below a pixel.
  for (const char *line : {"/V3 a.zv2", "/L2", "a.zv2 /H1;4"}) {
    std::string full = line;
    if (full.find("a.zv2") != std::string::npos)
      full.replace(full.find("a.zv2"), 5, "\"" + movie + ".zv2\"");
    EXPECT_EQ(Play(full), 1) << line;
    EXPECT_TRUE(Showed("SYNTAX: ZarvoPlay", "Zarvo Video Player Help")) << line;
  }
}

TEST(ZarvoPlayWindow, ListLoopsPlayEachFileInTurn)
{
  std::string dir = velktest::ScratchDir();
  std::string a = Compress(dir, "a", 3, "/v200", Moving);
  std::string b = Compress(dir, "b", 5, "/v200", Moving);
  EXPECT_EQ(Play("\"" + a + ".zv2\" \"" + b + ".zv2\" /L2 /F /N"), 0);
  EXPECT_EQ(g_zarvoPlayFilesOpened, 4u);
  EXPECT_EQ(g_zarvoPlayFramesDrawn, 16u);
  // /L2 on one file: 3 frames twice.
  EXPECT_EQ(Play("\"" + a + ".zv2\" /L2 /F /N"), 0);
  EXPECT_EQ(g_zarvoPlayFramesDrawn, 6u);
}

TEST(ZarvoPlayWindow, KeysAndClicks)
{
  std::string dir = velktest::ScratchDir();
  std::string m = Compress(dir, "m", 30, "/v200", Moving) + ".zv2";
  // Endless play ends with Esc.
  EXPECT_EQ(Play("\"" + m + "\" /L /F10", [](HWND w) {
              WaitFor([] { return g_zarvoPlayFramesDrawn > 3; });
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            0);
  // Paused, Right steps one frame; End seeks to the last frame.
  uint32_t paused = 0, right = 0, end = 0;
  EXPECT_EQ(Play("\"" + m + "\" /L /F10", [&](HWND w) {
              WaitFor([] { return g_zarvoPlayFramesDrawn > 3; });
              PostMessageA(w, WM_KEYDOWN, VK_SPACE, 0);
              WaitFor([] { return ZarvoPlayIsPaused() != 0; });
              Sleep(300);
              paused = ZarvoPlayShownFrame();
              PostMessageA(w, WM_KEYDOWN, VK_RIGHT, 0);
              WaitFor([&] { return ZarvoPlayShownFrame() == paused + 1; });
              right = ZarvoPlayShownFrame();
              PostMessageA(w, WM_KEYDOWN, VK_END, 0);
              WaitFor([] { return ZarvoPlayShownFrame() == 30; });
              end = ZarvoPlayShownFrame();
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            0);
  EXPECT_EQ(right, paused + 1);
  EXPECT_EQ(end, 30u);
  // /U1 ignores Space; /U4 ignores Esc (the window is closed instead).
  int pausedWith = -1;
  EXPECT_EQ(Play("\"" + m + "\" /L /F10 /U5", [&](HWND w) {
              WaitFor([] { return g_zarvoPlayFramesDrawn > 2; });
              PostMessageA(w, WM_KEYDOWN, VK_SPACE, 0);
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
              uint32_t before = g_zarvoPlayFramesDrawn;
              WaitFor([&] { return g_zarvoPlayFramesDrawn > before + 3; });
              pausedWith = ZarvoPlayIsPaused();
              PostMessageA(w, WM_CLOSE, 0, 0);
            }),
            0);
  EXPECT_EQ(pausedWith, 0);
  // A click above the bar pauses; a click on the bar seeks there.
  uint32_t seeked = 0;
  int clickPaused = 0;
  EXPECT_EQ(Play("\"" + m + "\" /L /F10 /W-4 /H-4 /!1", [&](HWND w) {
              WaitFor([] { return g_zarvoPlayFramesDrawn > 2; });
              PostMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
              PostMessageA(w, WM_LBUTTONDOWN, 0, MAKELPARAM(128, 40));
              WaitFor([] { return ZarvoPlayIsPaused() != 0; });
              clickPaused = ZarvoPlayIsPaused();
              // Frame column 40 of 64 on row 44 of 48 (4x drawn): frame 30 x 32 / 56 -> 18.
              PostMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(12, 12));
              PostMessageA(w, WM_LBUTTONDOWN, 0, MAKELPARAM(160, 178));
              WaitFor([] { return ZarvoPlayShownFrame() == 18; });
              seeked = ZarvoPlayShownFrame();
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            0);
  EXPECT_EQ(clickPaused, 1);
  EXPECT_EQ(seeked, (30u * 32 + 28 - 1) / 56 + 1);
}

TEST(ZarvoPlayWindow, PausedSolidClipFillsTheDrawnRectangleWithBlackBorders)
{
  std::string dir = velktest::ScratchDir();
  std::string m = Compress(dir, "solid", 4, "/v200", Solid) + ".zv2";
  for (const char *draw : {"/!1", "/!2"}) {
    COLORREF inside = 0, border = 1, bar = 0, barLater = 0;
    EXPECT_EQ(Play("\"" + m + "\" /L /F10 " + draw, [&](HWND w) {
                WaitFor([] { return g_zarvoPlayFramesDrawn > 1; });
                PostMessageA(w, WM_KEYDOWN, VK_SPACE, 0);
                WaitFor([] { return ZarvoPlayIsPaused() != 0; });
                // Wider than the picture: it stays 4:3 and centred with black sides.
                SetWindowPos(w, nullptr, 0, 0, 400, 200, SWP_NOMOVE | SWP_NOZORDER);
                Sleep(500);
                RECT r;
                GetClientRect(w, &r);
                inside = Pixel(w, r.right / 2, r.bottom / 3);
                border = Pixel(w, 2, r.bottom / 2);
                (void)bar;
                (void)barLater;
                PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
              }),
              0);
    // Palette index 200: red 200, green 55, blue 7, within the codec's error.
    EXPECT_NEAR(GetRValue(inside), 200, 12) << draw;
    EXPECT_NEAR(GetGValue(inside), 55, 12) << draw;
    EXPECT_NEAR(GetBValue(inside), 7, 12) << draw;
    EXPECT_EQ(border, RGB(0, 0, 0)) << draw;
  }
}
