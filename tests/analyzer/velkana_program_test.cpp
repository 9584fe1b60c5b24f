// The analyzer with real files and a real window: frame sizes of files our compressor wrote (both
// generations, also inside a self-playing executable) against an independent reading of header
// and index, damaged files refused, and VelkVideo64 velkana under Wine checked on the screen.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/velkana_main.h"
#include "foundation/foundation.h"
#include "media/media.h"
#include "media_kit.h"
#include "testsupport.h"
#include "velkana_kit.h"
#include "zarvocomp/zarvocomp.h"

namespace {

// A clip of moving bars: every tenth frame asked to be a key frame.
std::string WriteClip(const std::string &path, int32_t version, uint32_t frames, uint32_t num,
                      uint32_t den, int flat = 0)
{
  const uint32_t w = 96, h = 64;
  ZarvoCompOptions o{};
  o.outputPath = path.c_str();
  o.version = version;
  o.width = w;
  o.height = h;
  o.frameCount = frames;
  o.rateNumerator = num;
  o.rateDivisor = den;
  o.previewFrames = 2;
  o.maxNits = 1000;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  EXPECT_NE(c, nullptr);
  if (!c)
    return path;
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t k = 0; k < frames; ++k) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t v = flat ? 120 : ((x + 3 * k) / 8 % 2 ? 200 : 40) + (y * 7 + k * 13) % 50;
        px[y * w + x] = 0xFF000000u | (v << 16) | ((255 - v) << 8) | (v / 2);
      }
    ZarvoCompSubmitFrame(c, 3000 + 400 * (k % 7), 20000, k % 10 == 0, px.data(),
                         ptrdiff_t(w * 4), 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  ZarvoCompClose(c, 0);
  return path;
}

std::vector<uint8_t> ReadAll(const std::string &path, uint64_t from = 0)
{
  std::vector<uint8_t> b;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, long(from), SEEK_SET);
    int ch;
    while ((ch = std::fgetc(f)) != EOF)
      b.push_back(uint8_t(ch));
    std::fclose(f);
  }
  return b;
}

uint32_t U32(const std::vector<uint8_t> &b, size_t at)
{
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                  uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                            : 0;
}

// The frame-size list read straight from the bytes: the header's words, and the index found as
// the table of frame count + 1 words whose first entry points just past itself.
std::vector<uint32_t> IndependentSizes(const std::vector<uint8_t> &b)
{
  const uint32_t written = U32(b, 8), count = U32(b, 16);
  std::vector<uint32_t> l(8, 0);
  l[0] = U32(b, 20);
  l[1] = U32(b, 24);
  l[2] = written;
  l[3] = U32(b, 28);
  l[4] = U32(b, 32);
  for (size_t at = 44; at < 44 + 4096 && at + 4 <= b.size(); at += 4) {
    if ((U32(b, at) & ~3u) != at + 4 * (size_t(count) + 1))
      continue;
    for (uint32_t i = 0; i < written; ++i) {
      const uint32_t e = U32(b, at + 4 * i), next = U32(b, at + 4 * (i + 1));
      l.push_back((next & ~3u) - (e & ~3u) + (e & 1u));
    }
    return l;
  }
  ADD_FAILURE() << "no frame index found";
  return l;
}

std::vector<uint32_t> Probe(const std::string &path)
{
  uint32_t *list = MediaProbeZarvoFrameSizes(path.c_str());
  if (!list)
    return {};
  std::vector<uint32_t> l(list, list + 8 + list[2]);
  PlatFree(list);
  return l;
}

std::string ProgramPath() { return velktest::BinDir() + "\\..\\..\\bin\\VelkVideo64.exe"; }

}  // namespace

TEST(VelkAnaFrameSizes, CompressorFilesMatchTheirHeaderAndIndex)
{
  const std::string dir = velktest::ScratchDir();
  struct Case {
    const char *name;
    int32_t version;
    uint32_t frames, num, den;
  } cases[] = {{"g1.zrv", 150, 23, 25, 1}, {"g2.zv2", 200, 31, 30000, 1001}};
  for (const Case &c : cases) {
    const std::string path = WriteClip(dir + "\\" + c.name, c.version, c.frames, c.num, c.den);
    const std::vector<uint32_t> probed = Probe(path);
    ASSERT_EQ(probed.size(), 8u + c.frames) << c.name;
    const std::vector<uint32_t> expected = IndependentSizes(ReadAll(path));
    EXPECT_EQ(probed, expected) << c.name;
    EXPECT_EQ(probed[0], 96u);
    EXPECT_EQ(probed[1], 64u);
    EXPECT_EQ(probed[3], c.num);
    EXPECT_EQ(probed[4], c.den);
    EXPECT_EQ(probed[8] & 1, 1u) << "the first frame is a key frame";
    // Without its extension the name finds the file too.
    std::string bare = path.substr(0, path.size() - 4);
    EXPECT_EQ(Probe(bare), probed);
    // The analyzer takes the list as it is.
    anatest::Analysis s;
    s.Add(path.c_str(), probed[3], probed[4], std::vector<uint32_t>(probed.begin() + 8, probed.end()));
    s.Start(1280);
    EXPECT_EQ(s.a.files[0].frameCount, int32_t(c.frames));
    EXPECT_EQ(s.a.series[0][c.frames - 1].size, float(probed.back() & ~1u));
  }
  // Inside a self-playing executable, at its offset.
  const std::string inner = WriteClip(dir + "\\inner.zv2", 200, 12, 24, 1);
  const std::string exe = dir + "\\packed.exe";
  const uint64_t offset = 512 * 1024;
  mediatest::PackIntoExe(exe, inner, offset);
  std::vector<uint32_t> packed = Probe(exe);
  EXPECT_EQ(packed, IndependentSizes(ReadAll(inner)));
  EXPECT_EQ(Probe(exe + "|" + std::to_string(offset)), packed);
}

TEST(VelkAnaFrameSizes, DamagedFilesAreRefusedClearly)
{
  const std::string dir = velktest::ScratchDir();
  const std::string good = WriteClip(dir + "\\good.zv2", 200, 20, 25, 1);
  std::vector<uint8_t> bytes = ReadAll(good);
  const std::vector<uint32_t> sizes = IndependentSizes(bytes);
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> damage;
  } cases[] = {
      {"empty.zv2", [](std::vector<uint8_t> &b) { b.clear(); }},
      {"magic.zv2", [](std::vector<uint8_t> &b) { b[0] = 'X'; }},
      {"cut.zv2", [](std::vector<uint8_t> &b) { b.resize(b.size() / 2); }},
      {"header.zv2", [](std::vector<uint8_t> &b) { b.resize(30); }},
  };
  VelkAnaFatal = anatest::ThrowFatal;
  for (const Case &c : cases) {
    std::vector<uint8_t> b = bytes;
    c.damage(b);
    const std::string path = dir + "\\" + c.name;
    mediatest::WriteBytes(path, b);
    EXPECT_TRUE(Probe(path).empty()) << c.name << " " << b.size() << " of " << bytes.size();
    VelkAna a;
    VelkAnaInit(&a);
    try {
      VelkAnaLoadFile(&a, path.c_str());
      ADD_FAILURE() << c.name << " loaded";
    } catch (const anatest::Fatal &f) {
      EXPECT_EQ(std::string(f.what()), "Couldn't read frame sizes for file: " + path);
    }
    EXPECT_EQ(a.fileCount, 0);
    // The damaged file is left as it was.
    EXPECT_EQ(ReadAll(path), b) << c.name;
  }
  EXPECT_TRUE(Probe(dir + "\\missing.zv2").empty());
  // A rate of zero frames a second is refused with the same message.
  bytes[28] = bytes[29] = bytes[30] = bytes[31] = 0;
  mediatest::WriteBytes(dir + "\\norate.zv2", bytes);
  std::vector<uint32_t> l = Probe(dir + "\\norate.zv2");
  if (!l.empty()) {
    VelkAna a;
    VelkAnaInit(&a);
    EXPECT_THROW(VelkAnaLoadFile(&a, (dir + "\\norate.zv2").c_str()), anatest::Fatal);
  }
}

// ---- VelkVideo64 velkana as a process, on the screen ----

namespace {

struct Found {
  DWORD pid;
  const char *cls;
  HWND window;
};

BOOL CALLBACK FindOwned(HWND w, LPARAM p)
{
  Found *f = reinterpret_cast<Found *>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64];
  if (pid == f->pid && IsWindowVisible(w) && GetClassNameA(w, cls, sizeof cls) &&
      std::strcmp(cls, f->cls) == 0) {
    f->window = w;
    return FALSE;
  }
  return TRUE;
}

HWND WindowOf(DWORD pid, const char *cls)
{
  Found f{pid, cls, nullptr};
  EnumWindows(FindOwned, LPARAM(&f));
  return f.window;
}

// A started VelkVideo64 with its process handle.
struct Child {
  PROCESS_INFORMATION pi{};
  explicit Child(const std::string &args)
  {
    std::string line = "\"" + ProgramPath() + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    EXPECT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &pi));
  }
  ~Child()
  {
    if (pi.hProcess && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  HWND Wait(const char *cls, int ms = 30000)
  {
    for (int t = 0; t < ms; t += 50) {
      if (HWND w = WindowOf(pi.dwProcessId, cls))
        return w;
      if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0)
        return nullptr;
    }
    return nullptr;
  }
  // Answers the message box that should come and returns its text.
  std::string AnswerBox()
  {
    HWND box = Wait("#32770");
    if (!box)
      return "(no box)";
    char text[2048] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return text;
  }
  uint32_t Exit(int ms = 20000)
  {
    DWORD code = 0xFFFFFFFFu;
    if (WaitForSingleObject(pi.hProcess, DWORD(ms)) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

void Key(WORD vk, WORD scan)
{
  INPUT in[2] = {};
  for (int i = 0; i < 2; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = vk;
    in[i].ki.wScan = scan;
    in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(2, in, sizeof(INPUT));
  Sleep(300);
}

COLORREF ScreenPixel(HWND w, int x, int y)
{
  POINT p{x, y};
  ClientToScreen(w, &p);
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, p.x, p.y);
  ReleaseDC(nullptr, dc);
  return c;
}

bool Near(COLORREF c, int r, int g, int b, int tolerance = 3)
{
  return std::abs(int(GetRValue(c)) - r) <= tolerance && std::abs(int(GetGValue(c)) - g) <= tolerance &&
         std::abs(int(GetBValue(c)) - b) <= tolerance;
}

std::string Rgb(COLORREF c)
{
  return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
         std::to_string(GetBValue(c));
}

// Polls a pixel until it shows the colour or the time is up; returns the last reading.
COLORREF WaitColour(HWND w, int x, int y, int r, int g, int b, int tolerance, int ms = 20000)
{
  COLORREF c = ScreenPixel(w, x, y);
  for (int t = 0; t < ms && !Near(c, r, g, b, tolerance); t += 100) {
    Sleep(100);
    c = ScreenPixel(w, x, y);
  }
  return c;
}

#define EXPECT_COLOUR(c, r, g, b, t) EXPECT_TRUE(Near(c, r, g, b, t)) << Rgb(c)

uint32_t Setting(const char *name)
{
  return VelkAnaRegGetDword("Velkstudio", name, 0xDEADBEEFu);
}

void ForgetPlacement()
{
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velkware\\Velkstudio", 0, KEY_ALL_ACCESS, &k) ==
      ERROR_SUCCESS) {
    for (const char *n : {"VelkAnaX", "VelkAnaY", "VelkAnaW", "VelkAnaH"})
      RegDeleteValueA(k, n);
    RegCloseKey(k);
  }
}

}  // namespace

TEST(VelkAnaProgram, UsageAndFirstFileErrorsEndWithOne)
{
  {
    Child c("velkana");
    const std::string text = c.AnswerBox();
    EXPECT_EQ(text, g_velkAnaUsage);
    EXPECT_EQ(WindowOf(c.pi.dwProcessId, "qlxpclass"), nullptr) << "the usage comes before any window";
    EXPECT_EQ(c.Exit(), 1u);
  }
  const std::string dir = velktest::ScratchDir();
  const std::string one = WriteClip(dir + "\\one.zv2", 200, 1, 25, 1);
  {
    Child c("velkana \"" + one + "\"");
    EXPECT_EQ(c.AnswerBox(), "Zarvo file had only one frame");
    EXPECT_EQ(c.Exit(), 1u);
  }
  {
    Child c("VELKANA \"" + dir + "\\none%s.zv2\"");
    EXPECT_EQ(c.AnswerBox(), "Couldn't read frame sizes for file: " + dir + "\\none%s.zv2");
    EXPECT_EQ(c.Exit(), 1u);
  }
}

TEST(VelkAnaProgram, DrawsTheGraphAndKeepsItsPlacement)
{
  ForgetPlacement();
  const std::string dir = velktest::ScratchDir();
  // Still frames: after the key frame every frame has the same small size, so the raw series runs
  // flat between known points.
  const std::string path = WriteClip(dir + "\\still.zv2", 200, 40, 25, 1, 1);
  const std::vector<uint32_t> list = Probe(path);
  ASSERT_EQ(list.size(), 48u);
  Child c("velkana \"" + path + "\"");
  HWND w = c.Wait("qlxpclass");
  ASSERT_NE(w, nullptr);
  char title[200];
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ(title, "Velk Video Analyzer: still.zv2");
  SetForegroundWindow(w);
  SetCursorPos(5, 5);  // the cursor line then sits at the plot's left
  Sleep(800);
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);

  // The same arithmetic as the program's, from the frame sizes.
  anatest::Analysis s;
  s.Add("still.zv2", 25, 1, std::vector<uint32_t>(list.begin() + 8, list.end()));
  s.Start(client.right);
  const VelkAnaLayout l = VelkAnaComputeLayout(&s.a, client.right, client.bottom);
  VelkAnaComputeMaxima(&s.a);
  s.a.vscale = float(l.plotHeight) / s.a.frameMax;
  VelkAnaTick ticks[VELKANA_MAX_TICKS];
  const int tickCount = VelkAnaVerticalTicks(&s.a, l, ticks);
  ASSERT_GT(tickCount, 2);
  auto yOf = [&](uint32_t entry) { return l.bottom + int(-(float(entry & ~1u) * s.a.vscale)); };
  auto xOf = [&](float frame) { return l.left + int(frame / 25.0f * s.a.scale); };

  // The first frames can take long on a loaded machine: wait for the background.
  EXPECT_COLOUR(WaitColour(w, client.right - 25, 25, 39, 40, 34, 2), 39, 40, 34, 2);
  // The white axis left of the plot, between two ticks.
  const int axisY = (ticks[1].pos + ticks[2].pos) / 2;
  EXPECT_COLOUR(ScreenPixel(w, l.left - 1, axisY), 255, 255, 255, 2)
      << Rgb(ScreenPixel(w, l.left - 1, axisY));
  // Red at the key frame, right of the plot's left edge.
  EXPECT_COLOUR(ScreenPixel(w, l.left + 3, yOf(list[8])), 255, 0, 0, 40)
      << Rgb(ScreenPixel(w, l.left + 3, yOf(list[8])));
  // Grid grey on the highest labelled tick, away from the series.
  int gridY = -1;
  for (int i = 0; i < tickCount; ++i)
    if (ticks[i].labelled && ticks[i].value > 0)
      gridY = ticks[i].pos;
  ASSERT_GT(gridY, 0);
  const int gridX = xOf(20.5f);
  EXPECT_COLOUR(ScreenPixel(w, gridX, gridY), 90, 90, 90, 2) << Rgb(ScreenPixel(w, gridX, gridY));
  // A: the average goes; the raw series between frames 22 and 23 shows its own colour.
  ASSERT_EQ(list[8 + 22], list[8 + 23]);
  Key('A', 0x1E);
  Sleep(1000);
  const int midX = xOf(22.5f), midY = yOf(list[8 + 22]);
  // The line's centre row: the brightest of the rows around its y (the others show its fringe).
  COLORREF core = 0;
  for (int dy = -1; dy <= 1; ++dy)
    if (GetGValue(ScreenPixel(w, midX, midY + dy)) > GetGValue(core))
      core = ScreenPixel(w, midX, midY + dy);
  EXPECT_COLOUR(core, 135, 225, 225, 6);
  // G: the grid goes, the background shows.
  Key('G', 0x22);
  EXPECT_COLOUR(WaitColour(w, gridX, gridY, 39, 40, 34, 2, 5000), 39, 40, 34, 2);
  // F1 opens the help panel at the right; Escape closes it.
  const int helpX = client.right - 45, helpY = l.top + 200;
  EXPECT_COLOUR(ScreenPixel(w, helpX, helpY), 39, 40, 34, 2);
  Key(VK_F1, 0x3B);
  EXPECT_COLOUR(WaitColour(w, helpX, helpY, 230, 235, 224, 3, 5000), 230, 235, 224, 3);
  Key(VK_ESCAPE, 0x01);
  EXPECT_COLOUR(WaitColour(w, helpX, helpY, 39, 40, 34, 2, 5000), 39, 40, 34, 2);
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the first Escape only closed the help";
  RECT outer;
  GetWindowRect(w, &outer);
  Key(VK_ESCAPE, 0x01);
  EXPECT_EQ(c.Exit(), 0u);
  EXPECT_EQ(int32_t(Setting("VelkAnaX")), outer.left);
  EXPECT_EQ(int32_t(Setting("VelkAnaY")), outer.top);
  EXPECT_EQ(int32_t(Setting("VelkAnaW")), outer.right - outer.left);
  EXPECT_EQ(int32_t(Setting("VelkAnaH")), outer.bottom - outer.top);

  // Stored, the placement comes back unchanged: moved elsewhere, opened, closed.
  VelkAnaRegSetDword("Velkstudio", "VelkAnaX", 40);
  VelkAnaRegSetDword("Velkstudio", "VelkAnaY", 30);
  {
    Child again("velkana \"" + path + "\" \"" + path + "\"");
    HWND w2 = again.Wait("qlxpclass");
    ASSERT_NE(w2, nullptr);
    GetWindowTextA(w2, title, sizeof title);
    EXPECT_STREQ(title, "Velk Video Analyzer");
    RECT r;
    GetWindowRect(w2, &r);
    for (int t = 0; t < 20000 && r.left != 40; t += 100) {  // placed once the window is open
      Sleep(100);
      GetWindowRect(w2, &r);
    }
    Sleep(500);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, outer.right - outer.left);
    PostMessageA(w2, WM_CLOSE, 0, 0);
    EXPECT_EQ(again.Exit(), 0u);
  }
  EXPECT_EQ(Setting("VelkAnaX"), 40u);
  EXPECT_EQ(Setting("VelkAnaY"), 30u);
  EXPECT_EQ(int32_t(Setting("VelkAnaW")), outer.right - outer.left);
}
