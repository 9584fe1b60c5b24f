// The mixer and Drosset compressor dialogs: remembered strings filled into control records and
// built back, the controls a string shows, hint files one per job, long strings stored whole
// switch, and the real DRSCOMP template run live with its start line recorded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "foundation/platform/platform.h"
#include "launcher/launcher.h"
#include "launcher/mixdrost_dlg.h"
#include "testsupport.h"

namespace {

std::string MixRoundTrip(int drost, const std::string &switches, LauncherDlgRecord *shown)
{
  LauncherMixState s{drost, 0, "clip.zrv", "tune.wav", "clip.zrv", switches};
  LauncherMixFillRecord(shown, s);
  EXPECT_EQ(LauncherMixBuildRecord(*shown, &s), 1);
  return s.switches;
}

TEST(MixerDialog, RoundTrips)
{
  struct Case {
    int drost;
    const char *in, *out;
  } cases[] = {
      {1, "/l104", "/l104"},
      {1, "", "/l4"},        // the level edit shows 4 without the Zarvo Audio box
      {0, "", "/l4"},        // the Zarvo level edit shows its default 4
      {1, "/l212", "/l112"},  // a level above 200 shows as its two low digits
      {0, "/o /p /l2 /t3 /f29.97 /n-500 /r22050 /b16 /c2 /d44100 /s10 /e900 /i2 /k44 /y3",
       "/o /p /l2 /t3 /f29.97 /n-500 /r22050 /b16 /c2 /d44100 /s10 /e900 /i2 /k44 /y3"},
      {1, "/y5 /b8 /c1 /l7", "/l7 /b8 /c1 /y5"},
  };
  for (const Case &c : cases) {
    LauncherDlgRecord r;
    EXPECT_EQ(MixRoundTrip(c.drost, c.in, &r), c.out) << c.in;
  }
  LauncherDlgRecord r;
  MixRoundTrip(1, "/l104", &r);
  EXPECT_TRUE(r.Checked(576));
  EXPECT_EQ(r.text[505], "4");
  EXPECT_EQ(r.title, "Drosset Audio Mixer - clip.zrv ...");
  MixRoundTrip(0, "/b16 /c2 /y1", &r);
  EXPECT_TRUE(r.Checked(519));
  EXPECT_TRUE(r.Checked(522));
  // A format box pressed off leaves no /b and /c.
  r.check[519] = 0;
  LauncherMixState s{0, 0, "clip.zrv", "", "", ""};
  r.text[500] = "-";
  r.text[502] = "out";
  EXPECT_EQ(LauncherMixBuildRecord(r, &s), 1);
  EXPECT_EQ(s.switches, "/l4 /y1");
  EXPECT_EQ(s.output, "out.zrv");
  EXPECT_EQ(s.sound, "-");
  s.drost = 1;
  EXPECT_EQ(LauncherMixBuildRecord(r, &s), 1);
  EXPECT_EQ(s.output, "out.drs");
  r.text[500] = "  ";
  EXPECT_EQ(LauncherMixBuildRecord(r, &s), 0);
}

LauncherDrostCompState CompState(const std::string &switches)
{
  LauncherDrostCompState s;
  s.input = "clip.avi";
  s.switches = switches;
  s.scaling = 0;
  s.batch = 0;
  return s;
}

std::string CompRoundTrip(const std::string &switches, LauncherDlgRecord *r,
                          LauncherDrostCompState *s)
{
  *s = CompState(switches);
  LauncherDrostCompFillRecord(r, s);
  EXPECT_EQ(LauncherDrostCompBuildRecord(*r, s), 1);
  return s->switches;
}

TEST(DrostCompDialog, DefaultsShowAndRebuild)
{
  LauncherDlgRecord r;
  LauncherDrostCompState s;
  EXPECT_EQ(CompRoundTrip("/l104", &r, &s), "/n250000 /m3.0 /l104 /v8");
  EXPECT_EQ(r.title, "Drosset Compressor - clip.avi ...");
  EXPECT_EQ(r.text[500], "clip.drs");
  EXPECT_TRUE(r.Checked(587) && r.Checked(576) && r.Checked(503) && r.Checked(523));
  EXPECT_FALSE(r.Checked(504) || r.Checked(505) || r.Checked(524));
  EXPECT_EQ(r.text[511], "4");
  EXPECT_EQ(r.text[506], "250000");
  EXPECT_EQ(r.text[525], "3.0");
  EXPECT_EQ(r.text[508], "8");
  EXPECT_TRUE(r.enabled[506] && r.enabled[511] && r.enabled[525]);
  EXPECT_FALSE(r.enabled[507] || r.enabled[526]);
  EXPECT_TRUE(r.Checked(536) && r.Checked(540) && r.Checked(544) && r.Checked(583));
}

TEST(DrostCompDialog, RoundTrips)
{
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/z102", "/n250000 /m3.0 /l0 /v8 /z102"},
      {"/n150 /l104", "/n150 /m3.0 /l104 /v8"},
      {"/n0 /m5000 /o /l-1 /v12 /f25 /a30 /j10 /k60 /p2 /x1 /y2 /w300 /h200 /(320 /)240 /{5 /}6 "
       "/[90 /]1.2 /:50 /~1 /;10 /s5 /e99 /r22050 /b8 /c2 /q200 /i10 /$5 /u30 /&pal.bmp /d1 /t2 "
       "/z203 /g",
       "/n0 /m5000 /o /l-1 /v12 /f25 /a30 /j10 /k60 /p2 /x1 /y2 /w300 /h200 /(320 /)240 /{5 /}6 "
       "/[90 /]1.2 /:50 /~1 /;10 /s5 /e99 /r22050 /b8 /c2 /q200 /i10 /$5 /u30 /&pal.bmp /d1 /t2 "
       "/z203 /g"},
      {"/m2.5 /l212 /;9 /b16 /z1", "/n250000 /m2.5 /l112 /v8 /;9 /b16 /c1"},
  };
  for (const Case &c : cases) {
    LauncherDlgRecord r;
    LauncherDrostCompState s;
    EXPECT_EQ(CompRoundTrip(c.in, &r, &s), c.out) << c.in;
  }
  LauncherDlgRecord r;
  LauncherDrostCompState s;
  CompRoundTrip("/z102", &r, &s);
  EXPECT_TRUE(r.Checked(545));
  EXPECT_EQ(s.scaling, 1);
  CompRoundTrip("/n150", &r, &s);
  EXPECT_TRUE(r.Checked(504));
  EXPECT_EQ(r.text[507], "150");
  EXPECT_TRUE(r.enabled[507]);
  EXPECT_FALSE(r.enabled[506]);
  CompRoundTrip("/l-1", &r, &s);
  EXPECT_FALSE(r.Checked(587));
  EXPECT_FALSE(r.enabled[511] || r.enabled[559] || r.enabled[561] || r.enabled[592]);
  // The checked rate button writes a bare /n once its edit is emptied.
  CompRoundTrip("/l104", &r, &s);
  r.text[506] = " ";
  ASSERT_EQ(LauncherDrostCompBuildRecord(r, &s), 1);
  EXPECT_EQ(s.switches, "/n /m3.0 /l104 /v8");
  // No output name: nothing goes on.
  r.text[500] = "";
  EXPECT_EQ(LauncherDrostCompBuildRecord(r, &s), 0);
  r.text[500] = "out";
  LauncherDrostCompBuildRecord(r, &s);
  EXPECT_EQ(s.output, "out.drs");
}

TEST(DrostCompDialog, HintFilePerJobAndBatchOutputFolder)
{
  int failed = 1;
  EXPECT_EQ(LauncherWriteHintFile("", &failed), "");
  EXPECT_EQ(failed, 0);
  std::vector<std::string> names;
  for (int job = 0; job < 3; ++job) {
    std::string sw = LauncherWriteHintFile("0 99 50000 0 1\r\n", &failed);
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(sw.compare(0, 4, "/@\"*"), 0) << sw;
    ASSERT_EQ(sw.back(), '"');
    names.push_back(sw.substr(4, sw.size() - 5));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(names[i], names[j]);
    FILE *f = std::fopen(names[i].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[64] = {};
    size_t got = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, got), "0 99 50000 0 1\r\n");
    DeleteFileA(names[i].c_str());
  }
  LauncherDlgRecord r;
  LauncherDrostCompState s = CompState("/l104");
  s.batch = 1;
  LauncherDrostCompFillRecord(&r, &s);
  EXPECT_EQ(r.text[LAUNCHER_DROSTCOMP_OUTPUT_GROUP], " &Output directory info: ");
  EXPECT_FALSE(r.enabled[IDOK]);
}

TEST(RememberedSwitches, StoredWholeSwitch)
{
  char field[16];
  LauncherStoreSwitches(field, sizeof field, "/l104 /v8");
  EXPECT_STREQ(field, "/l104 /v8");
  LauncherStoreSwitches(field, sizeof field, "/l104 /v8 /x12345");  // 17 characters
  EXPECT_STREQ(field, "/l104 /v8");
  LauncherStoreSwitches(field, sizeof field, "/&averyveryverylongname");
  EXPECT_STREQ(field, "");
}

// The live dialog from the real template: "&Drost" pressed on the defaults starts the tool with
// the quoted program path, the names and the remembered switches.
std::vector<std::string> g_started;
int32_t RecordStart(const char *, char *commandLine)
{
  g_started.push_back(commandLine);
  return 33;
}
int NoKeys() { return 0; }
std::string g_seen;


VOID CALLBACK PressDrost(HWND, UINT, UINT_PTR id, DWORD)
{
  HWND dialog = FindWindowA(nullptr, "Drosset Compressor - clip.avi ...");
  // A few ticks on screen first, so that the screenshot shows the drawn dialog.
  static int ticks;
  if (!dialog || ++ticks < 10)
    return;
  KillTimer(nullptr, id);
  char text[64];
  GetDlgItemTextA(dialog, 506, text, sizeof text);
  g_seen = std::string(text) + (IsDlgButtonChecked(dialog, 576) ? " zarvo-audio" : "") +
           (IsWindowEnabled(GetDlgItem(dialog, 507)) ? " 507-enabled" : "");
  // Pressing "Doubled" twice leaves it unchecked; "Ring frame?" writes /g.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(514, BN_CLICKED), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(514, BN_CLICKED), 0);
  CheckDlgButton(dialog, 588, BST_CHECKED);
  velktest::SaveWindowShot(dialog, "drscomp.bmp");  // for a look
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(DrostCompDialog, LiveTemplateStartsTheTool)
{
  LauncherStartFn oldStart = LauncherStart;
  LauncherKeysHeldFn oldKeys = LauncherKeysHeld;
  LauncherStart = RecordStart;
  LauncherKeysHeld = NoKeys;
  g_started.clear();
  std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Velk Video\\");
  SetTimer(nullptr, 0, 50, PressDrost);
  LauncherDrostCompRun(GetModuleHandleA(nullptr), nullptr, "clip.avi");
  LauncherStart = oldStart;
  LauncherKeysHeld = oldKeys;
  EXPECT_EQ(g_seen, "250000 zarvo-audio");
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0], "\"C:\\Velk Video\\VelkVideo64.exe\" Drost \"clip.avi\" \"clip.drs\" "
                          "/n250000 /m3.0 /l104 /v8 /g  /#0");
}

// A sound first and a Zarvo file second open the Zarvo mixer with the two swapped; "&Mix" starts
// the mixer with every name quoted.
std::string g_mixTitle;
VOID CALLBACK PressMix(HWND, UINT, UINT_PTR id, DWORD)
{
  HWND dialog = GetActiveWindow();
  char title[512] = {};
  if (dialog)
    GetWindowTextA(dialog, title, sizeof title);
  static int ticks;
  if (std::string(title).find("Zarvo Audio Mixer - ") != 0 || ++ticks < 10)
    return;
  KillTimer(nullptr, id);
  g_mixTitle = title;
  char sound[256];
  GetDlgItemTextA(dialog, 500, sound, sizeof sound);
  g_mixTitle += std::string("|") + sound;
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(519, BN_CLICKED), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(518, BN_CLICKED), 0);
  SetDlgItemTextA(dialog, 502, "mixed");
  velktest::SaveWindowShot(dialog, "zarvomdlg.bmp");
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(MixerDialog, LiveSwappedSelection)
{
  std::string dir = velktest::ScratchDir();
  std::string zarvo = dir + "\\clip.zrv";
  ASSERT_TRUE(CopyFileA(VELK_ENDPICTURE, zarvo.c_str(), FALSE));
  LauncherStartFn oldStart = LauncherStart;
  LauncherKeysHeldFn oldKeys = LauncherKeysHeld;
  LauncherStart = RecordStart;
  LauncherKeysHeld = NoKeys;
  g_started.clear();
  std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Velk Video\\");
  SetTimer(nullptr, 0, 50, PressMix);
  std::string selection = "\"tune.wav\" \"" + zarvo + "\"";
  LauncherZarvoMixRun(GetModuleHandleA(nullptr), nullptr, selection.c_str());
  LauncherStart = oldStart;
  LauncherKeysHeld = oldKeys;
  EXPECT_EQ(g_mixTitle, "Zarvo Audio Mixer - " + zarvo + " ...|tune.wav");
  ASSERT_EQ(g_started.size(), 1u);
  // "16-bit/stereo" pressed then "16-bit/mono": the group keeps the last one only.
  EXPECT_EQ(g_started[0], "\"C:\\Velk Video\\VelkVideo64.exe\" ZarvoMix \"" + zarvo +
                              "\" \"tune.wav\" \"mixed.zrv\" /l4 /b16 /c1 /#0");
}

// Three files in batch mode: "cd" and one line per file, each job naming its own hint file
// that holds the hint text; Cancel on the next opening keeps what the dialog showed.
std::vector<std::string> g_batchLines;
LRESULT CALLBACK FakeBatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == LAUNCHER_BATCH_QUERY)
    return LAUNCHER_BATCH_ANSWER;
  if (message == WM_COPYDATA) {
    auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    g_batchLines.push_back(static_cast<const char *>(data->lpData));
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int AnswerYes(HWND__ *, const char *, const char *, uint32_t) { return IDYES; }

int g_step;
std::string g_reopened;
VOID CALLBACK BatchSteps(HWND, UINT, UINT_PTR id, DWORD)
{
  HWND dialog = GetActiveWindow();
  char title[256] = {};
  if (dialog)
    GetWindowTextA(dialog, title, sizeof title);
  if (std::string(title).find("Drosset Compressor - ") != 0)
    return;
  KillTimer(nullptr, id);
  if (g_step == 0) {
    SetDlgItemTextA(dialog, 500, "out dir");
    SetDlgItemTextA(dialog, 521, "0 9 40000 0 1");
    SetDlgItemTextA(dialog, 509, "25");
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(620, BN_CLICKED), 0);
  } else {
    char text[64];
    GetDlgItemTextA(dialog, 509, text, sizeof text);
    g_reopened = text;
    SetDlgItemTextA(dialog, 509, "30");
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
}

TEST(DrostCompDialog, LiveBatchOfThreeGivesEachJobItsHintFile)
{
  WNDCLASSA wc = {};
  wc.lpfnWndProc = FakeBatchProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "FakeVelkBatch";
  RegisterClassA(&wc);
  HWND editor = CreateWindowA("FakeVelkBatch", kLauncherBatchTitle, WS_OVERLAPPED, 0, 0, 10, 10,
                              nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(editor, nullptr);
  ToolMessageBoxFn oldBox = ToolMessageBox;
  ToolMessageBox = AnswerYes;
  g_step = 0;
  SetTimer(nullptr, 0, 50, BatchSteps);
  LauncherDrostCompRun(GetModuleHandleA(nullptr), nullptr, "\"a.avi\" \"b b.avi\" \"c.avi\"");
  g_step = 1;
  SetTimer(nullptr, 0, 50, BatchSteps);
  LauncherDrostCompRun(GetModuleHandleA(nullptr), nullptr, "\"a.avi\" \"b b.avi\"");
  ToolMessageBox = oldBox;
  DestroyWindow(editor);
  EXPECT_EQ(g_reopened, "25");
  EXPECT_NE(LauncherRemembered("DrostComp", nullptr, 0, "").find("/f30"), std::string::npos);
  ASSERT_EQ(g_batchLines.size(), 4u);
  EXPECT_EQ(g_batchLines[0], "cd ");
  std::vector<std::string> hints;
  const char *outputs[] = {"\"out dir\\a.drs\"", "\"out dir\\b b.drs\"", "\"out dir\\c.drs\""};
  for (int i = 1; i <= 3; ++i) {
    const std::string &line = g_batchLines[size_t(i)];
    EXPECT_NE(line.find(outputs[i - 1]), std::string::npos) << line;
    EXPECT_NE(line.find("/f25"), std::string::npos) << line;
    size_t at = line.find("/@\"*");
    ASSERT_NE(at, std::string::npos) << line;
    std::string name = line.substr(at + 4, line.size() - at - 5);
    for (const std::string &earlier : hints)
      EXPECT_NE(name, earlier);
    hints.push_back(name);
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    char text[32] = {};
    size_t got = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, got), "0 9 40000 0 1");
    DeleteFileA(name.c_str());
  }
  EXPECT_EQ(g_batchLines[1].compare(0, 6, "Drost "), 0);
  EXPECT_NE(g_batchLines[2].find("\"b b.avi\""), std::string::npos);
}

}  // namespace
