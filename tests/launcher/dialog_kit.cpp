#include "dialog_kit.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "testsupport.h"

namespace dlgkit {

namespace {

FakeBatchEditor *g_editor;

LRESULT CALLBACK FakeBatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == LAUNCHER_BATCH_QUERY)
    return LAUNCHER_BATCH_ANSWER;
  // The sender's buffer is valid only while the message is handled, so the line is copied into a
  // string.
  if (message == WM_COPYDATA && g_editor) {
    auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    g_editor->lines.push_back(static_cast<const char *>(data->lpData));
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

FakeBatchEditor::FakeBatchEditor()
{
  WNDCLASSA wc = {};
  wc.lpfnWndProc = FakeBatchProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "FakeVelkBatch";
  RegisterClassA(&wc);
  window = CreateWindowA("FakeVelkBatch", kLauncherBatchTitle, WS_OVERLAPPED, 0, 0, 10, 10,
                         nullptr, nullptr, wc.hInstance, nullptr);
  g_editor = this;
}

FakeBatchEditor::~FakeBatchEditor()
{
  DestroyWindow(window);
  g_editor = nullptr;
}

InFolder::InFolder(const std::string &dir)
{
  char here[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof here, here);
  old_ = here;
  EXPECT_TRUE(SetCurrentDirectoryA(dir.c_str())) << dir;
}

InFolder::~InFolder() { SetCurrentDirectoryA(old_.c_str()); }

namespace {

AnsweredBoxes *g_boxes;

int AnswerBox(HWND__ *, const char *text, const char *caption, uint32_t)
{
  g_boxes->asked.push_back(std::string(caption) + "|" + text);
  return g_boxes->answer;
}

}  // namespace

AnsweredBoxes::AnsweredBoxes(int reply) : answer(reply), old_(ToolMessageBox)
{
  g_boxes = this;
  ToolMessageBox = AnswerBox;
}

AnsweredBoxes::~AnsweredBoxes()
{
  ToolMessageBox = old_;
  g_boxes = nullptr;
}

std::string HintFileOf(const std::string &line)
{
  const size_t at = line.find("/@\"*");
  if (at == std::string::npos)
    return std::string();
  // at + 4 steps over the four characters of the switch, so /@"*a.txt" gives a.txt; without a
  // closing quote the rest of the line is taken.
  const size_t end = line.find('"', at + 4);
  return line.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

std::string ReadWhole(const std::string &name)
{
  std::string text;
  if (FILE *f = std::fopen(name.c_str(), "rb")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

std::string MakeSelfPlaying(const std::string &name, const std::u16string &table, uint32_t offset,
                            const char *magic)
{
  std::string source = velktest::BinDir() + "\\..\\tools\\drostplw_standin.exe";
  EXPECT_TRUE(CopyFileA(source.c_str(), name.c_str(), FALSE)) << source;
  HANDLE update = BeginUpdateResourceA(name.c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  std::vector<char16_t> units(table.begin(), table.end());
  EXPECT_TRUE(UpdateResourceA(update, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(2),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), units.data(),
                              DWORD(units.size() * 2)));
  // Ending the update rewrites the file, so it has to come before the magic is written; a write
  // past the end then makes the file grow.
  EXPECT_TRUE(EndUpdateResourceA(update, FALSE));
  if (magic) {
    HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    DWORD written;
    WriteFile(f, magic, 4, &written, nullptr);
    CloseHandle(f);
  }
  return name;
}

}  // namespace dlgkit
