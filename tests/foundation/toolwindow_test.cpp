// Progress window (through a probe tool run under Wine), message-box styles through the seam,
// settings round trips, the command runner's paths, and the two output questions.
#include "foundation/foundation.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Probe(const char *args) { return "\"" + velktest::BinDir() + "\\toolwindow_probe.exe\" " + args; }

TEST(ToolWindow, ProbeExitCodesAndClosing)
{
  EXPECT_EQ(velktest::RunProcess(Probe("ok"), 20000), 0u);      // "&Done", then closed by hand
  EXPECT_EQ(velktest::RunProcess(Probe("ok /#"), 20000), 0u);   // closes by itself on success
  EXPECT_EQ(velktest::RunProcess(Probe("fail"), 20000), 8001u); // failure closes the window
  EXPECT_EQ(velktest::RunProcess(Probe("cancel"), 20000), 0u);  // close box reaches the handler
}

TEST(ToolWindow, ProbePlacedBesideItsOwner)
{
  // An owner in the open, and one against the right and bottom edges of the screen.
  const RECT owners[] = {{100, 100, 600, 500}, {900, 700, 1400, 1100}};
  for (const RECT &r : owners) {
    HWND owner = CreateWindowA("STATIC", "owner", WS_POPUP | WS_VISIBLE, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    std::string args = "place /#" + std::to_string(reinterpret_cast<intptr_t>(owner));
    EXPECT_EQ(velktest::RunProcess(Probe(args.c_str()), 20000), 0u) << r.left << "," << r.top;
    DestroyWindow(owner);
  }
}

TEST(ToolWindow, PlacementBesideOwner)
{
  const ToolRect screen = {0, 0, 1920, 1040};
  struct {
    ToolRect dialog, owner;
    int32_t x, y;
  } cases[] = {
      // Owner not 1.5 times as wide: the dialog overlaps the owner's right edge by 20 pixels.
      {{0, 0, 400, 200}, {100, 100, 600, 500}, 580, 200},
      // Moved left and up to stay on the screen.
      {{0, 0, 400, 200}, {1500, 900, 2000, 1400}, 1520, 840},
      // A wide owner centres the dialog over itself.
      {{0, 0, 400, 200}, {0, 0, 1000, 600}, 300, 200},
      // Never off the top or left edge.
      {{0, 0, 400, 200}, {-900, -500, -300, -300}, 0, 0},
  };
  for (auto &c : cases) {
    int32_t x, y;
    ToolWindowPlace(c.dialog, c.owner, screen, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

struct BoxCall {
  HWND owner;
  std::string text, caption;
  UINT type;
};
std::vector<BoxCall> g_boxes;
int g_answer;
int RecordBox(HWND__ *owner, const char *text, const char *caption, uint32_t type)
{
  g_boxes.push_back({owner, text, caption, type});
  return g_answer;
}

struct Seams {
  ToolMessageBoxFn box = ToolMessageBox;
  LauncherKeysHeldFn keys = LauncherKeysHeld;
  LauncherStartFn start = LauncherStart;
  Seams()
  {
    g_boxes.clear();
    ToolMessageBox = RecordBox;
  }
  ~Seams()
  {
    ToolMessageBox = box;
    LauncherKeysHeld = keys;
    LauncherStart = start;
  }
};

TEST(ToolWindow, MessageBoxStyles)
{
  Seams seams;
  struct {
    int style;
    bool notice;
    UINT type;
    int answer, result;
  } cases[] = {
      {0, false, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDYES, 1},
      {33, false, MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1, IDNO, 0},
      {34, false, MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3, IDCANCEL, 2},
      {64, false, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO, 0},
      {0, true, MB_OK | MB_ICONINFORMATION, IDOK, 0},
      {32, true, MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL, 2},
      {34, true, MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2, IDOK, 0},
  };
  for (auto &c : cases) {
    g_boxes.clear();
    g_answer = c.answer;
    int r = c.notice ? ToolWindowShowNotice("question", c.style)
                     : ToolWindowAskYesNoCancel("question", c.style);
    EXPECT_EQ(r, c.result) << c.style;
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].type, c.type) << c.style;
  }
  HWND fallback = reinterpret_cast<HWND>(0x1234);
  ToolWindowSetFallbackOwner(nullptr, fallback, 0);
  g_boxes.clear();
  ToolWindowShowMessage("broken", 1);
  ToolWindowShowMessageCaption("fine", "Title", 0);
  g_answer = IDNO;
  EXPECT_EQ(ToolWindowAskYesNo("sure?", 1), 0);
  ASSERT_EQ(g_boxes.size(), 3u);
  EXPECT_EQ(g_boxes[0].type, UINT(MB_OK | MB_ICONERROR));
  EXPECT_EQ(g_boxes[0].owner, fallback);
  EXPECT_EQ(g_boxes[0].caption, "");
  EXPECT_EQ(g_boxes[1].type, UINT(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(g_boxes[1].caption, "Title");
  EXPECT_EQ(g_boxes[2].type, UINT(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  ToolWindowSetFallbackOwner(nullptr, nullptr, 0);
}

TEST(Settings, RegistryAndProfileRoundTrip)
{
  const char *section = "VelkTest";
  EXPECT_EQ(LauncherRegWriteInt(section, "Number", -42, 1), 1);
  EXPECT_EQ(LauncherRegReadInt(section, "Number", 7), -42);
  EXPECT_EQ(LauncherRegReadInt(section, "Absent", 7), 7);
  EXPECT_EQ(LauncherRegWriteString(section, "Folder", "C:\\Clips", 1), 1);
  char text[64];
  EXPECT_EQ(LauncherRegReadString(section, "Folder", "none", text, sizeof text), 1);
  EXPECT_STREQ(text, "C:\\Clips");

  // Only the profile holds it: the profile value comes back, and the result says so.
  WriteProfileStringA(section, "OnlyProfile", "17");
  EXPECT_EQ(LauncherRegReadInt(section, "OnlyProfile", 7), 17);
  EXPECT_EQ(LauncherRegReadString(section, "OnlyProfile", "none", text, sizeof text), 0);
  EXPECT_STREQ(text, "17");

  // An 8-byte number is ignored in favour of the profile; so is a text too long to fit.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velkware\\VelkTest", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  uint64_t wide = 5;
  RegSetValueExA(key, "OnlyProfile", 0, REG_QWORD, reinterpret_cast<BYTE *>(&wide), 8);
  RegCloseKey(key);
  EXPECT_EQ(LauncherRegReadInt(section, "OnlyProfile", 7), 17);
  std::string longText(100, 'x');
  EXPECT_EQ(LauncherRegWriteString(section, "Long", longText.c_str(), 0), 1);
  WriteProfileStringA(section, "Long", "short");
  EXPECT_EQ(LauncherRegReadString(section, "Long", "none", text, sizeof text), 0);
  EXPECT_STREQ(text, "short");
  char exact[101];
  EXPECT_EQ(LauncherRegReadString(section, "Long", "none", exact, sizeof exact), 1);
  EXPECT_EQ(std::string(exact), longText);

  // Without the current user's key, a text comes from the local machine's key (opened for
  // reading only, so no administrator rights are needed).
  HKEY machine;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velkware\\VelkTestMachine", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &machine, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(machine, "Site", 0, REG_SZ, reinterpret_cast<const BYTE *>("shared"), 7);
  RegCloseKey(machine);
  EXPECT_EQ(LauncherRegReadString("VelkTestMachine", "Site", "none", text, sizeof text), 1);
  EXPECT_STREQ(text, "shared");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Velkware\\VelkTestMachine");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velkware\\VelkTestMachine");

  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Velkware\\VelkTest");
  WriteProfileStringA(section, nullptr, nullptr);
}

std::vector<std::pair<std::string, std::string>> g_starts;
int32_t g_startResult;
int32_t RecordStart(const char *app, char *line)
{
  g_starts.push_back({app ? app : "(null)", line});
  return g_startResult;
}
int Held() { return 1; }
int NotHeld() { return 0; }

TEST(Settings, RunCommandPaths)
{
  Seams seams;
  HWND main = CreateWindowA("STATIC", "launcher", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  LauncherSetMainWindow(main);
  LauncherStart = RecordStart;
  g_starts.clear();

  // Shift or Ctrl: shown and copied without the /# switch, nothing started.
  LauncherKeysHeld = Held;
  char line[256] = "C:\\Program Files\\Velk\\VelkVideo64.exe zarvoc \"a b.avi\" /#12345";
  LauncherRunCommand("Zarvo compressor", line);
  EXPECT_TRUE(g_starts.empty());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "Zarvo compressor command:");
  EXPECT_EQ(g_boxes[0].text, "C:\\Program Files\\Velk\\VelkVideo64.exe zarvoc \"a b.avi\" ");
  ASSERT_TRUE(OpenClipboard(main));
  HANDLE data = GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(static_cast<const char *>(GlobalLock(data)), g_boxes[0].text.c_str());
  GlobalUnlock(data);
  CloseClipboard();

  // Started: a first word naming an .exe is the program, named apart and quoted; only the first
  // word counts, so neither an argument ending in ".exe" nor a folder holding ".exe " is taken
  // for the program.
  LauncherKeysHeld = NotHeld;
  g_startResult = 33;
  struct RunCase {
    const char *line;
    const char *program;
    const char *started;
  } runs[] = {
      {"C:\\Velk\\VelkVideo64.exe zarvoc in.avi /#5", "C:\\Velk\\VelkVideo64.exe",
       "\"C:\\Velk\\VelkVideo64.exe\" zarvoc in.avi /#5"},
      {"batch.cmd make.exe other", "(null)", "batch.cmd make.exe other"},
      {"C:\\Program Files\\Velk\\VelkVideo64.exe zarvoc", "(null)",
       "C:\\Program Files\\Velk\\VelkVideo64.exe zarvoc"},
      {"\"C:\\a.exe b\\tool.exe\" x", "(null)", "\"C:\\a.exe b\\tool.exe\" x"},
  };
  for (const RunCase &r : runs) {
    g_starts.clear();
    strcpy(line, r.line);
    EXPECT_EQ(LauncherRunCommand("Zarvo compressor", line), 33) << r.line;
    ASSERT_EQ(g_starts.size(), 1u);
    EXPECT_EQ(g_starts[0].first, r.program) << r.line;
    EXPECT_EQ(g_starts[0].second, r.started) << r.line;
  }
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, main, LAUNCHER_MSG_NOTICE, LAUNCHER_MSG_NOTICE, PM_REMOVE));

  // A failed start posts the notice to the launcher.
  g_startResult = 2;
  strcpy(line, "\"C:\\Velk\\VelkAna.exe\" a.zv");
  EXPECT_EQ(LauncherRunCommand("analyzer", line), 2);
  EXPECT_EQ(g_starts.back().first, "(null)");
  ASSERT_TRUE(PeekMessageA(&msg, main, LAUNCHER_MSG_NOTICE, LAUNCHER_MSG_NOTICE, PM_REMOVE));
  EXPECT_STREQ(reinterpret_cast<const char *>(msg.lParam), "Error loading the analyzer.");

  LauncherSetMainWindow(nullptr);
  DestroyWindow(main);
}

TEST(Questions, OutputDiffersAndOverwrite)
{
  Seams seams;
  std::string dir = velktest::ScratchDir();
  std::string input = dir + "\\clip.avi";
  FILE *f = fopen(input.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("data", f);
  fclose(f);

  EXPECT_EQ(UtilCheckOutputDiffers(input.c_str(), (dir + "\\clip.zv").c_str()), 1);
  EXPECT_TRUE(g_boxes.empty());
  // The same file in other spellings: case and dots, and a second name (hard link).
  EXPECT_EQ(UtilCheckOutputDiffers(input.c_str(), (dir + "\\.\\sub\\..\\CLIP.AVI").c_str()), 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Output filename must be different than the input filename.");
  EXPECT_EQ(g_boxes[0].type & MB_ICONMASK, UINT(MB_ICONERROR));
  std::string link = dir + "\\other.avi";
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), input.c_str(), nullptr));
  EXPECT_EQ(UtilCheckOutputDiffers(input.c_str(), link.c_str()), 0);

  g_boxes.clear();
  EXPECT_EQ(UtilConfirmOverwrite((dir + "\\absent.zv").c_str(), 0), 1);
  EXPECT_TRUE(g_boxes.empty());
  g_answer = IDYES;
  EXPECT_EQ(UtilConfirmOverwrite(input.c_str(), 0), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "File " + input + " exists, overwrite?");
  EXPECT_EQ(g_boxes[0].type, UINT(MB_YESNO | MB_ICONQUESTION));
  g_answer = IDCANCEL;
  EXPECT_EQ(UtilConfirmOverwrite(input.c_str(), 33), 0);
  EXPECT_EQ(g_boxes.back().type, UINT(MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2));

  // A file locked against reading still exists: the question is asked.
  HANDLE locked = CreateFileA(input.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  g_boxes.clear();
  g_answer = IDNO;
  EXPECT_EQ(UtilConfirmOverwrite(input.c_str(), 0), 0);
  EXPECT_EQ(g_boxes.size(), 1u);
  CloseHandle(locked);

  UtilSetDpiAware();  // must be harmless where Shcore is missing or refuses
}

}  // namespace
