// ZarvoPlay.exe run as a process: packed with a video and its switches written over the '~'
// placeholder of string 16, as a self-playing program and as a screen saver (/c and /p).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_kit.h"
#include "testsupport.h"
#include "tools/tools.h"

using namespace mediatest;

namespace {

std::vector<uint8_t> ReadAll(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Pad512(std::vector<uint8_t> &b) { b.resize((b.size() + 511) & ~size_t(511), 0); }

// Packs the stub with one video: the stub padded to 512, the video after it, and " :offset
// switches" (trimmed) written as UTF-16 over the long placeholder: 128 bytes of '~' and the same
// 128 bytes again 768 bytes after them. Returns the video's offset, 0 when no placeholder.
uint32_t Pack(const std::string &stub, const std::string &video, const std::string &out,
              const std::string &switches)
{
  std::vector<uint8_t> b = ReadAll(stub);
  std::vector<uint8_t> pattern;
  for (int i = 0; i < 64; ++i)
    pattern.push_back('~'), pattern.push_back(0);
  size_t at = 0;
  for (; at + 128 + 768 + 128 <= b.size(); ++at)
    if (std::equal(pattern.begin(), pattern.end(), b.begin() + long(at)) &&
        std::equal(pattern.begin(), pattern.end(), b.begin() + long(at + 128 + 768)))
      break;
  if (at + 128 + 768 + 128 > b.size())
    return 0;
  Pad512(b);
  const uint32_t offset = uint32_t(b.size());
  std::vector<uint8_t> v = ReadAll(video);
  b.insert(b.end(), v.begin(), v.end());
  Pad512(b);
  std::string text = ":" + std::to_string(offset) + (switches.empty() ? "" : " " + switches);
  for (size_t i = 0; i < text.size(); ++i) {
    b[at + 2 * i] = uint8_t(text[i]);
    b[at + 2 * i + 1] = 0;
  }
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                            std::streamsize(b.size()));
  return offset;
}

std::string StubPath() { return velktest::BinDir() + "\\..\\..\\bin\\ZarvoPlay.exe"; }

BOOL CALLBACK CollectText(HWND child, LPARAM p)
{
  char text[4096];
  if (GetWindowTextA(child, text, sizeof text) > 0)
    *reinterpret_cast<std::string *>(p) += std::string(text) + "\n";
  return TRUE;
}

// Waits up to 30 s for another process's message box with this caption, returns its texts and
// presses OK.
std::string AnswerBox(const char *caption)
{
  for (int i = 0; i < 1500; ++i) {
    if (HWND box = FindWindowA("#32770", caption)) {
      std::string text;
      EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(20);
  }
  return "(no box)";
}

uint8_t Moving(uint32_t f, uint32_t x, uint32_t y) { return uint8_t((x + 2 * y + 9 * f) & 255); }

std::string MakeVideo(const std::string &dir, uint32_t frames)
{
  std::string raw = WriteRaw(dir + "\\v.raw", frames, 64, 48, 3000, Moving);
  ToolMessageBox = [](HWND__ *, const char *, const char *, uint32_t) { return IDOK; };
  std::string line = "\"" + raw + "\" \"" + dir + "\\v\" /v200 /O /#";
  EXPECT_EQ(ZarvocMain(GetModuleHandleA(nullptr), &line[0], SW_HIDE), TOOL_OK);
  return dir + "\\v.zv2";
}

}  // namespace

TEST(ZarvoPlayProgram, PlaysTheVideoAppendedToItself)
{
  std::string dir = velktest::ScratchDir();
  std::string video = MakeVideo(dir, 5);
  std::string show = dir + "\\show.exe";
  ASSERT_NE(Pack(StubPath(), video, show, "/S /F /N"), 0u) << "no placeholder in the stub";
  std::atomic<uint32_t> code{0};
  velktest::Thread run([&] { code = velktest::RunProcess("\"" + show + "\"", 60000); });
  std::string summary = AnswerBox("Zarvo Playback Summary");
  run.Join();
  EXPECT_EQ(code.load(), 0u);
  EXPECT_NE(summary.find("Total frames played: 5\n"), std::string::npos) << summary;
}

TEST(ZarvoPlayProgram, ScreenSaverSettingsAndPreview)
{
  std::string dir = velktest::ScratchDir();
  std::string video = MakeVideo(dir, 5);
  std::string saver = dir + "\\show.scr";
  ASSERT_NE(Pack(StubPath(), video, saver, "/L"), 0u);
  // /c: the settings message, exit 0.
  std::atomic<uint32_t> code{1};
  {
    velktest::Thread run([&] { code = velktest::RunProcess("\"" + saver + "\" /c", 60000); });
    const std::string text = AnswerBox("Zarvo Video Player");
    EXPECT_NE(text.find("There are no settings for this screensaver.\n"), std::string::npos)
        << text;
  }
  EXPECT_EQ(code.load(), 0u);
  // /p <window>: plays as a child of the given window until that window goes.
  HWND host = CreateWindowExA(0, "STATIC", "preview host", WS_POPUP | WS_VISIBLE, 40, 40, 160,
                              120, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  code = 1;
  char line[600];
  std::snprintf(line, sizeof line, "\"%s\" /p %llu", saver.c_str(),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
  velktest::Thread run([&] { code = velktest::RunProcess(line, 60000); });
  HWND child = nullptr;
  for (int i = 0; i < 1500 && !child; ++i) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&m);
    child = FindWindowExA(host, nullptr, "ZarvoWin", nullptr);
    Sleep(20);
  }
  ASSERT_NE(child, nullptr);
  // It fills the host's client area once sized.
  RECT r = {};
  for (int i = 0; i < 200; ++i) {
    GetClientRect(child, &r);
    if (r.right == 160 && r.bottom == 120)
      break;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&m);
    Sleep(20);
  }
  EXPECT_EQ(r.right, 160);
  EXPECT_EQ(r.bottom, 120);
  Sleep(700);  // past the preview's quiet 500 ms
  DestroyWindow(host);
  while (!run.Done(20)) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&m);
  }
  EXPECT_EQ(code.load(), 0u);
}

TEST(ZarvoPlayProgram, VelkVideo64PassesALongLineWhole)
{
  // Eight long names (over 600 characters): each plays, the last one whole too.
  std::string dir = velktest::ScratchDir();
  std::string video = MakeVideo(dir, 3);
  std::string line = "\"" + velktest::BinDir() + "\\..\\..\\bin\\VelkVideo64.exe\" zarvoplay";
  for (int i = 0; i < 8; ++i)
    line += " \"" + video + "\"";
  ASSERT_GT(line.size(), 600u);
  line += " /S /F /N";
  std::atomic<uint32_t> code{1};
  velktest::Thread run([&] { code = velktest::RunProcess(line, 60000); });
  std::string summary = AnswerBox("Zarvo Playback Summary");
  run.Join();
  EXPECT_EQ(code.load(), 0u);
  EXPECT_NE(summary.find("Total frames played: 3\n"), std::string::npos) << summary;
}
