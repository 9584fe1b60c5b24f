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
#include "sound_kit.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "tools/zarvoplay.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"
#include "media/exr.h"
#include "media/media.h"
#include "tests/support/stb_write_impl.h"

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

TEST(ZarvoPlaySound, RoutingTable)
{
  // XAudio: positions in order; a mono track ending the list at index 0, 4 or 6 takes two.
  const struct {
    std::vector<uint32_t> channels;
    std::vector<std::vector<uint32_t>> speakers;
  } cases[] = {
      {{1}, {{0, 1}}},
      {{2}, {{0, 1}}},
      {{1, 1}, {{0}, {1}}},
      {{2, 1, 1, 2}, {{0, 1}, {2}, {3}, {4, 5}}},
      {{1, 1, 1, 1, 1}, {{0}, {1}, {2}, {3}, {4, 5}}},
      {{1, 1, 1, 1, 1, 1, 1}, {{0}, {1}, {2}, {3}, {4}, {5}, {6, 7}}},
      // Eight stereo tracks would need sixteen positions: only the first four fit.
      {{2, 2, 2, 2, 2, 2, 2, 2}, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {}, {}, {}, {}}},
      {{1, 2, 2, 2, 2}, {{0}, {1, 2}, {3, 4}, {5, 6}, {}}},
  };
  for (const auto &c : cases) {
    ZarvoPlayRoute r[8];
    ZarvoPlayPlanRouting(c.channels.data(), uint32_t(c.channels.size()), 1, r);
    for (size_t i = 0; i < c.channels.size(); ++i) {
      std::vector<uint32_t> got(r[i].speakers, r[i].speakers + r[i].speakerCount);
      EXPECT_EQ(got, c.speakers[i]) << "track " << i << " of " << c.channels.size();
      EXPECT_EQ(r[i].panned, 0);
    }
  }
  // The other outputs pan 6 or 8 tracks: 0, 4, 6 left, 1, 5, 7 right, 2 and 3 centred.
  for (uint32_t count : {4u, 6u, 8u}) {
    std::vector<uint32_t> ch(count, 1);
    ZarvoPlayRoute r[8];
    ZarvoPlayPlanRouting(ch.data(), count, 0, r);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(r[i].speakerCount, 0u);
      const int left = i == 0 || i == 4 || i == 6, right = i == 1 || i == 5 || i == 7;
      EXPECT_EQ(r[i].panned, count != 4 && (left || right)) << count << " " << i;
      if (r[i].panned) {
        EXPECT_EQ(r[i].pan, left ? 0u : 65536u);
      }
    }
  }
}

TEST(ZarvoPlayEndPicture, IsAOneFrameGenerationOneFile)
{
  size_t size = 0;
  const void *image = ZarvoPlayGetEndPicture(&size);
  ASSERT_NE(image, nullptr);
  ASSERT_GT(size, 44u);
  EXPECT_EQ(std::memcmp(image, "ZRVi", 4), 0);
  HZARVO z = ZarvoOpen(image, ZOF_MEMORY_IMAGE);
  ASSERT_NE(z, nullptr) << ZarvoGetError();
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(z, &info);
  EXPECT_EQ(info.width, 224u);
  EXPECT_EQ(info.height, 252u);
  EXPECT_EQ(info.framesWritten, 1u);
  EXPECT_EQ(info.rateNumerator, 10u);
  EXPECT_EQ(info.rateDivisor, 1u);
  EXPECT_EQ(info.openedTracks, 0u);
  // The gold ring around the middle of the upper part (6 pixels wide, radius 70 to 76).
  ZarvoDoFrame(z);
  std::vector<uint8_t> bgra(224 * 252 * 4);
  ZarvoCopyToBuffer(z, bgra.data(), 224 * 4, 252, 0, 0, 5);
  const uint8_t *ring = &bgra[(size_t(90 - 73) * 224 + 112) * 4];
  EXPECT_NEAR(ring[2], 240, 30);
  EXPECT_NEAR(ring[1], 200, 30);
  EXPECT_NEAR(ring[0], 60, 40);
  ZarvoClose(z);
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

// Plays in this process; the end picture shows for endMs (the player's own 2250 ms slows tests).
// The player window of this process. Other test programs running beside this one may show
// players of their own on the same desktop; driving one of those would leave ours looping.
BOOL CALLBACK PickOwnPlayer(HWND w, LPARAM found)
{
  char name[16] = {};
  DWORD process = 0;
  GetWindowThreadProcessId(w, &process);
  if (process != GetCurrentProcessId() || !GetClassNameA(w, name, sizeof name) ||
      strcmp(name, "ZarvoWin") != 0)
    return TRUE;
  *reinterpret_cast<HWND *>(found) = w;
  return FALSE;
}

HWND OwnPlayerWindow()
{
  HWND found = nullptr;
  EnumWindows(PickOwnPlayer, reinterpret_cast<LPARAM>(&found));
  return found;
}

int32_t Play(const std::string &line, std::function<void(HWND)> driver = nullptr,
             uint32_t endMs = 100)
{
  g_boxes.clear();
  ToolMessageBox = RecordBox;
  g_zarvoPlayFramesDrawn = 0;
  g_zarvoPlayFilesOpened = 0;
  g_zarvoPlayEndPictureFrames = 0;
  g_zarvoPlayEndPictureMs = endMs;
  std::atomic<bool> done{false};
  velktest::Thread helper([&] {
    if (!driver)
      return;
    HWND w = nullptr;
    for (int i = 0; i < 2000 && !w && !done; ++i) {
      w = OwnPlayerWindow();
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
  EXPECT_TRUE(Showed("Frame rate played: As fast as possible\n"));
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

TEST(ZarvoPlayWindow, ListLoopsPlayEachFileInTurnThenTheEndPicture)
{
  std::string dir = velktest::ScratchDir();
  std::string a = Compress(dir, "a", 3, "/v200", Moving);
  std::string b = Compress(dir, "b", 5, "/v200", Moving);
  // a, b, a, b, then the end picture.
  EXPECT_EQ(Play("\"" + a + ".zv2\" \"" + b + ".zv2\" /L2 /F /N"), 0);
  EXPECT_EQ(g_zarvoPlayFilesOpened, 4u);
  EXPECT_EQ(g_zarvoPlayFramesDrawn, 16u);
  EXPECT_GE(g_zarvoPlayEndPictureFrames, 1u);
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
                // The player draws the resized picture on its own time, which a loaded machine
                // stretches: look again until it has settled. Reading the window's pixels while
                // the player presents can stall Wine's drawing, so look seldom.
                for (int look = 0; look < 20; look++) {
                  Sleep(500);
                  RECT r;
                  GetClientRect(w, &r);
                  inside = Pixel(w, r.right / 2, r.bottom / 3);
                  border = Pixel(w, 2, r.bottom / 2);
                  if (inside != RGB(0, 0, 0) && border == RGB(0, 0, 0)) break;
                }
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

TEST(ZarvoPlayWindow, EscapeTwice)
{
  std::string dir = velktest::ScratchDir();
  std::string a = Compress(dir, "a", 3, "/v200", Moving);
  // Esc shows the end picture (here for 20 s); Esc during it closes at once.
  uint32_t second = 0, shown = 0;
  EXPECT_EQ(Play("\"" + a + ".zv2\" /L /F10", [&](HWND w) {
              WaitFor([] { return g_zarvoPlayFramesDrawn > 3; });
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
              WaitFor([] { return g_zarvoPlayEndPictureFrames > 0; });
              shown = g_zarvoPlayEndPictureFrames;
              second = GetTickCount();
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }, 20000),
            0);
  EXPECT_GE(shown, 1u);
  EXPECT_LT(GetTickCount() - second, 5000u);
}

TEST(ZarvoPlayWindow, HdrNeedsDirect3D11)
{
  std::string dir = velktest::ScratchDir();
  const uint32_t w = 64, h = 48;
  std::vector<float> frame(size_t(w) * h * 4, 0.5f);
  std::string exr = dir + "\\hdr.exr", out = dir + "\\hdr";
  ASSERT_EQ(MediaExrSave(frame.data(), w, h, 0, exr.c_str()), 0);
  char line[512];
  std::snprintf(line, sizeof line, "\"%s\" \"%s\" /v270 /O /#", exr.c_str(), out.c_str());
  ToolMessageBox = RecordBox;
  ASSERT_EQ(ZarvocMain(GetModuleHandleA(nullptr), line, SW_HIDE), TOOL_OK);
  EXPECT_EQ(Play("\"" + out + ".zv2\" /!1"), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "You need to use Direct3D 11 for viewing Zarvo HDR videos.");
  EXPECT_EQ(g_boxes[0].caption, "Zarvo Error");
  EXPECT_EQ(Play("\"" + out + ".zv2\" /F /N /S"), 0);
  EXPECT_TRUE(Showed("Blitting style: Direct3D 11"));
}

TEST(ZarvoPlayWindow, BarAppearsAfterAMouseMove)
{
  std::string dir = velktest::ScratchDir();
  std::string m = Compress(dir, "solid", 4, "/v200", Solid) + ".zv2";
  // 64 x 48 drawn at 256 x 192: the DIB's white line (frame rows 40, 41) covers window rows
  // 160 to 167; Direct3D 11 draws it in window pixels on rows 184 and 185.
  const struct {
    const char *draw;
    int row;
  } paths[] = {{"/!1", 164}, {"/!2", 185}};
  for (const auto &path : paths) {
    COLORREF before = 0, after = 0;
    EXPECT_EQ(Play("\"" + m + "\" /L /F10 /W-4 /H-4 " + path.draw, [&](HWND w) {
                WaitFor([] { return g_zarvoPlayFramesDrawn > 2; });
                Sleep(300);
                Sleep(1000);  // past a move the window system may send when it shows
                before = Pixel(w, 128, path.row);
                PostMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(20, 30));
                Sleep(400);
                after = Pixel(w, 128, path.row);
                PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
              }),
              0);
    EXPECT_NEAR(GetRValue(before), 200, 12) << path.draw;
    EXPECT_NEAR(GetGValue(before), 55, 12) << path.draw;
    EXPECT_EQ(after, RGB(255, 255, 255)) << path.draw;
  }
}

TEST(ZarvoPlayWindow, HalfTransparentFrameOverTheCheckerboard)
{
  std::string dir = velktest::ScratchDir();
  const int w = 64, h = 48;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 40;
    rgba[i + 2] = 90;
    rgba[i + 3] = 128;
  }
  // A constant alpha would be dropped by the compressor: the right half is opaque.
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x)
      rgba[(size_t(y) * w + x) * 4 + 3] = 255;
  ASSERT_TRUE(stbi_write_png((dir + "\\half.png").c_str(), w, h, 4, rgba.data(), w * 4));
  char line[512];
  std::snprintf(line, sizeof line, "\"%s\\half.png\" \"%s\\half\" /v200 /Z1000 /O /#",
                dir.c_str(), dir.c_str());
  ToolMessageBox = RecordBox;
  ASSERT_EQ(ZarvocMain(GetModuleHandleA(nullptr), line, SW_HIDE), TOOL_OK);
  const std::string m = dir + "\\half.zv2";
  // The frame as the player converts it; then each pixel over its square's shade.
  HZARVO z = ZarvoOpen(m.c_str(), ZOF_ALPHA);
  ASSERT_NE(z, nullptr);
  ZarvoDoFrame(z);
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  ZarvoCopyToBuffer(z, bgra.data(), w * 4, h, 0, 0, 5 | ZOF_COPY_ALPHA);
  ZarvoClose(z);
  auto expect = [&](int x, int y, uint32_t shade) {
    const uint8_t *p = &bgra[(size_t(y) * w + x) * 4];
    auto c = [&](int k) { return int((p[k] * p[3] + shade * (255 - p[3])) / 255); };
    return RGB(c(2), c(1), c(0));
  };
  // Half-transparent where sampled (the codec keeps alpha only roughly).
  for (int x : {2, 10}) {
    EXPECT_GT(bgra[(2 * w + x) * 4 + 3], 40) << x;
    EXPECT_LT(bgra[(2 * w + x) * 4 + 3], 220) << x;
  }
  // Frame pixels (2, 2) and (10, 2) lie on squares of 224 and 255 (light) or 32 and 48 (dark);
  // drawn four times as large, at window pixels (10, 10) and (42, 10).
  for (const char *draw : {"/!1", "/!2"}) {
    COLORREF light[2] = {}, dark[2] = {};
    EXPECT_EQ(Play("\"" + m + "\" /L /F10 /W-4 /H-4 " + std::string(draw), [&](HWND win) {
                WaitFor([] { return g_zarvoPlayFramesDrawn > 1; });
                PostMessageA(win, WM_KEYDOWN, VK_SPACE, 0);
                WaitFor([] { return ZarvoPlayIsPaused() != 0; });
                Sleep(300);
                light[0] = Pixel(win, 10, 10);
                light[1] = Pixel(win, 42, 10);
                PostMessageA(win, WM_KEYDOWN, 'B', 0);
                Sleep(300);
                dark[0] = Pixel(win, 10, 10);
                dark[1] = Pixel(win, 42, 10);
                PostMessageA(win, WM_KEYDOWN, VK_ESCAPE, 0);
              }),
              0);
    if (std::string(draw) == "/!1") {
      // GDI copies the blended DIB as it is.
      const COLORREF want[4] = {expect(2, 2, 224), expect(10, 2, 255), expect(2, 2, 32),
                                expect(10, 2, 48)};
      const COLORREF got[4] = {light[0], light[1], dark[0], dark[1]};
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(GetRValue(got[i]), GetRValue(want[i]), 1) << i;
        EXPECT_NEAR(GetGValue(got[i]), GetGValue(want[i]), 1) << i;
        EXPECT_NEAR(GetBValue(got[i]), GetBValue(want[i]), 1) << i;
      }
    }
    // Both paths: the dark set is far darker than the light one, and B changed the picture.
    for (int i = 0; i < 2; ++i)
      EXPECT_GT(int(GetGValue(light[i])) - int(GetGValue(dark[i])), 60) << draw << " " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Sound: recording outputs in place of the system's, chosen by /Z.

namespace {

struct FakeTrack {
  int output;  // 0 DirectSound, 1 waveOut, 2 XAudio
  uint32_t channels;
  int panned = 0;
  uint32_t pan = 0;
  std::vector<uint32_t> speakers;
  std::vector<int> switched;  // sound off (0) and on (1), in order
};
std::vector<FakeTrack> g_fake;
std::vector<uint8_t> g_fakeArea(1 << 20);
int g_fakeOutput;

FakeTrack &FakeOf(ZarvoSoundTrack *t)
{
  uint32_t i;
  std::memcpy(&i, t->privateArea, 4);
  return g_fake[i];
}
int FakeReady(ZarvoSoundTrack *) { return 1; }
int FakeSpace(ZarvoSoundTrack *, uint8_t **area, uint32_t *bytes)
{
  *area = g_fakeArea.data();
  *bytes = uint32_t(g_fakeArea.size());
  return 1;
}
int FakeCommit(ZarvoSoundTrack *, uint32_t) { return 1; }
void FakePan(ZarvoSoundTrack *t, uint32_t pan)
{
  FakeOf(t).panned = 1;
  FakeOf(t).pan = pan;
}
int FakeOnOff(ZarvoSoundTrack *t, int on)
{
  FakeOf(t).switched.push_back(on ? 1 : 0);
  t->soundOn = on ? 1 : 0;
  return on;
}
void FakeClose(ZarvoSoundTrack *) {}
// The matrix holds a row of channels per speaker: read back which speakers were given.
void FakeSpeakers(ZarvoSoundTrack *t, const float *m, uint32_t)
{
  FakeTrack &f = FakeOf(t);
  f.speakers.clear();
  const uint32_t shift = f.channels == 2 ? 1 : 0;
  for (uint32_t k = 0; k < 16; ++k)
    if (m[k] != 0 && (f.speakers.empty() || f.speakers.back() != k >> shift))
      f.speakers.push_back(k >> shift);
}
int FakeOpen(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels, uint32_t, HZARVO)
{
  std::memset(t, 0, sizeof(*t));
  const uint32_t i = uint32_t(g_fake.size());
  FakeTrack f;
  f.output = g_fakeOutput;
  f.channels = channels;
  g_fake.push_back(f);
  std::memcpy(t->privateArea, &i, 4);
  t->outputRate = rate;
  t->channels = channels;
  t->serviceMode = 1;
  t->soundOn = 1;
  t->callbacks = {FakeReady, FakeSpace,  FakeCommit, nullptr,     FakePan,
                  nullptr,   FakeOnOff, FakeClose, FakeSpeakers};
  return 1;
}
ZarvoTrackOpenFn FakeDirectSound(void *)
{
  g_fakeOutput = 0;
  return FakeOpen;
}
ZarvoTrackOpenFn FakeWaveOut(void *)
{
  g_fakeOutput = 1;
  return FakeOpen;
}
ZarvoTrackOpenFn FakeXAudio(void *, void *)
{
  g_fakeOutput = 2;
  return FakeOpen;
}

}  // namespace

TEST(ZarvoPlaySound, OutputChoiceRoutingPanAndTrackList)
{
  std::string dir = velktest::ScratchDir();
  const std::string six = soundkit::WriteFile(
      dir, "six.zv2",
      {{0, 22050, 2}, {1, 22050, 1}, {2, 22050, 1}, {3, 22050, 1}, {4, 22050, 2}, {5, 22050, 1}},
      10);
  const ZarvoPlaySoundOutputs system = g_zarvoPlaySoundOutputs;
  g_zarvoPlaySoundOutputs = {FakeDirectSound, FakeWaveOut, FakeXAudio};
  // /Z2: speaker positions in track order.
  g_fake.clear();
  EXPECT_EQ(Play("\"" + six + "\" /Z2 /T0;1;2;3;4;5 /F /N"), 0);
  ASSERT_EQ(g_fake.size(), 6u);
  const std::vector<std::vector<uint32_t>> want = {{0, 1}, {2}, {3}, {4}, {5, 6}, {7}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(g_fake[i].output, 2);
    EXPECT_EQ(g_fake[i].speakers, want[i]) << i;
    EXPECT_EQ(g_fake[i].panned, 0);
  }
  // Default (DirectSound): tracks 0 and 4 left, 1 and 5 right, 2 and 3 centred.
  g_fake.clear();
  EXPECT_EQ(Play("\"" + six + "\" /T0;1;2;3;4;5 /F /N"), 0);
  ASSERT_EQ(g_fake.size(), 6u);
  const int panned[6] = {1, 1, 0, 0, 1, 1};
  const uint32_t pans[6] = {0, 65536, 0, 0, 0, 65536};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(g_fake[i].output, 0);
    EXPECT_EQ(g_fake[i].panned, panned[i]) << i;
    EXPECT_EQ(g_fake[i].pan, pans[i]) << i;
    EXPECT_TRUE(g_fake[i].speakers.empty());
  }
  // /Z1 /T1;4: waveOut opens those two tracks only (mono, then stereo), and pans neither.
  g_fake.clear();
  EXPECT_EQ(Play("\"" + six + "\" /Z1 /T1;4 /F /N"), 0);
  ASSERT_EQ(g_fake.size(), 2u);
  EXPECT_EQ(g_fake[0].output, 1);
  EXPECT_EQ(g_fake[0].channels, 1u);
  EXPECT_EQ(g_fake[1].channels, 2u);
  EXPECT_EQ(g_fake[0].panned + g_fake[1].panned, 0);
  // Without /T the library opens the track with ID 0 alone, unrouted.
  g_fake.clear();
  EXPECT_EQ(Play("\"" + six + "\" /Z2 /F /N"), 0);
  ASSERT_EQ(g_fake.size(), 1u);
  EXPECT_EQ(g_fake[0].channels, 2u);
  EXPECT_EQ(g_fake[0].speakers, (std::vector<uint32_t>{0, 1}));
  // A seek switches the sound off; the next resume switches it on again.
  g_fake.clear();
  std::vector<int> atSeek, atResume;
  EXPECT_EQ(Play("\"" + six + "\" /L /F10", [&](HWND w) {
              WaitFor([] { return g_zarvoPlayFramesDrawn > 2; });
              PostMessageA(w, WM_KEYDOWN, VK_RIGHT, 0);
              WaitFor([] { return ZarvoPlayIsPaused() != 0; });
              Sleep(200);
              atSeek = g_fake.at(0).switched;
              PostMessageA(w, WM_KEYDOWN, VK_SPACE, 0);
              WaitFor([] { return ZarvoPlayIsPaused() == 0; });
              Sleep(200);
              atResume = g_fake.at(0).switched;
              PostMessageA(w, WM_CLOSE, 0, 0);
            }),
            0);
  ASSERT_FALSE(atSeek.empty());
  EXPECT_EQ(atSeek.back(), 0);
  ASSERT_GT(atResume.size(), atSeek.size());
  EXPECT_EQ(atResume[atSeek.size()], 1);
  g_zarvoPlaySoundOutputs = system;
}
