// The compressor options dialog: switch strings through the control record and back, strings
// built from generated control states read by the compressor itself with nothing left over, and
// the real dialog under Xvfb driven by control ids with its start lines recorded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/zarvocomp_dlg.h"
#include "dialog_kit.h"
#include "testsupport.h"
#include "tools/tools.h"

namespace {

std::string RoundTrip(const std::string &switches)
{
  ZarvoCompState s{};
  LauncherZarvoCompFillState(&s, switches.c_str(), "out.zv2", 0);
  return LauncherZarvoCompBuildState(s);
}

}  // namespace

TEST(ZarvoCompSwitches, EmptyStringGivesTheDefaults)
{
  // Generation 2, automatic rate, a peak of three times, audio level 4, eight preview frames.
  EXPECT_EQ(RoundTrip(""), " /v200 /d0 /m3.0 /l4 /p8");
}

TEST(ZarvoCompSwitches, RoundTripsKeepTheirValues)
{
  struct Case {
    const char *switches;
    int control;          // a control whose state shows the value
    const char *shown;    // its text, or null for a check mark
  };
  const Case cases[] = {
      {"/v8392", ZCD_ZARVO2, nullptr},       // 200 + 4 x 2048: eight slices
      {"/v16654", ZCD_HDR, nullptr},         // 270 + 16384: HDR with no up and down deblock
      {"/z3100", ZCD_ALPHA, nullptr},        // alpha choice 3, bi-linear
      {"/z30200", ZCD_ALPHA, nullptr},       // both alpha toggles, drop or duplicate
      {"/m12", ZCD_PEAK_BYTES_EDIT, "12"},   // a ratio above ten shows as bytes
      {"/m2.5", ZCD_PEAK_MULTIPLE_EDIT, "2.5"},
      {"/l-1", ZCD_LEVEL, ""},
      {"/d5000", ZCD_RATE_BYTES_EDIT, "5000"},
      {"/d150", ZCD_RATE_PERCENT_EDIT, "150"},
      {"/;10", ZCD_ODD, nullptr},            // odd lines and blended
      {"/b16 /c1", ZCD_SOUND_16M, nullptr},
      {"/I1 /v100", ZCD_GRAY, nullptr},
  };
  for (const Case &c : cases) {
    ZarvoCompState s{};
    LauncherZarvoCompFillState(&s, c.switches, "out.zv2", 0);
    if (c.shown) {
      EXPECT_EQ(s.text[c.control], c.shown) << c.switches;
    } else if (c.control != ZCD_ALPHA) {
      EXPECT_TRUE(s.checked[c.control]) << c.switches;
    }
    const std::string built = LauncherZarvoCompBuildState(s);
    EXPECT_TRUE(built.find(std::string(" ") + c.switches) != std::string::npos)
        << c.switches << " -> " << built;
    EXPECT_EQ(RoundTrip(built), built) << c.switches;
  }
  ZarvoCompState s{};
  LauncherZarvoCompFillState(&s, "/v8392", "", 0);
  EXPECT_STREQ(LauncherSlicesCaption(s.slices), "8 slices (4K stereo video)");
  LauncherZarvoCompFillState(&s, "/z3100", "", 0);
  EXPECT_EQ(s.alpha, 3);
  EXPECT_EQ(s.scaling, 1);
  EXPECT_STREQ(LauncherAlphaCaption(s.alpha),
               "Use alpha plane, filter as pre-multiplied, but compress as standard alpha.");
  LauncherZarvoCompFillState(&s, "/z30200", "", 0);
  EXPECT_EQ(s.alpha, 0);
  EXPECT_EQ(s.noAlphaWarning, 1);
  EXPECT_EQ(s.noZeroAlphaWeight, 1);
  EXPECT_EQ(s.scaling, 2);
}

TEST(ZarvoCompSwitches, LongValuesAreNeverCut)
{
  // Every edit at its longest: the string grows past any fixed buffer and still reads back whole.
  ZarvoCompState s{};
  LauncherZarvoCompFillState(&s, "", "out.zv2", 0);
  const int edits[] = {ZCD_CONTRAST, ZCD_BLACK, ZCD_BRIGHTNESS, ZCD_GAMMA, ZCD_SMOOTH,
                       ZCD_CROP_X, ZCD_CROP_Y, ZCD_CROP_W, ZCD_CROP_H, ZCD_START, ZCD_END};
  for (int id : edits)
    s.text[id] = std::string(200, '7');
  const std::string built = LauncherZarvoCompBuildState(s);
  EXPECT_GT(built.size(), 2000u);
  EXPECT_EQ(RoundTrip(built), built);
}

TEST(ZarvoCompSwitches, CompressorReadsEveryBuiltStringWhole)
{
  // Generated control states: every format, rate mode, sound format and option-button choice,
  // each text switch filled with a value the compressor accepts.
  velktest::CaseGenerator next{12345u};
  const int formats[] = {ZCD_ZARVO2, ZCD_HDR, ZCD_ZARVO1};
  const int rates[] = {ZCD_AUTO_RATE, ZCD_RATE_BYTES, ZCD_RATE_PERCENT};
  for (int round = 0; round < 40; ++round) {
    ZarvoCompState s{};
    LauncherZarvoCompFillState(&s, "", "out.zv2", 0);
    s.checked[ZCD_ZARVO2] = 0;
    s.checked[formats[round % 3]] = 1;
    s.checked[ZCD_GRAY] = next(2);
    s.checked[ZCD_AUTO_RATE] = 0;
    s.checked[rates[next(3)]] = 1;
    s.text[ZCD_RATE_BYTES_EDIT] = "250000";
    s.text[ZCD_RATE_PERCENT_EDIT] = "50";
    s.checked[ZCD_PEAK_MULTIPLE] = next(2);
    s.checked[ZCD_PEAK_BYTES] = !s.checked[ZCD_PEAK_MULTIPLE];
    s.text[ZCD_PEAK_BYTES_EDIT] = "900000";
    s.checked[ZCD_AUDIO] = next(2);
    s.checked[ZCD_OVERWRITE] = next(2);
    s.checked[ZCD_DENOISE] = next(2);
    s.checked[ZCD_EVEN] = next(2);
    s.checked[ZCD_ODD] = next(2);
    s.checked[ZCD_BLENDED] = next(2);
    s.checked[ZCD_SOUND_8M + next(4)] = next(2);
    s.slices = int(next(5));
    s.deblock = int(next(4));
    s.vaq = int(next(4));
    s.alpha = int(next(4));
    s.noAlphaWarning = int(next(2));
    s.noZeroAlphaWeight = int(next(2));
    s.scaling = int(next(3));
    const struct {
      int id;
      const char *value;
    } texts[] = {{ZCD_NITS, "1000"}, {ZCD_CONTRAST, "20"}, {ZCD_BLACK, "16"},
                 {ZCD_BRIGHTNESS, "110"}, {ZCD_GAMMA, "1.2"}, {ZCD_SMOOTH, "30"},
                 {ZCD_FORCE, "25"}, {ZCD_ADJUST, "30"}, {ZCD_CHANGED, "40"}, {ZCD_KEY, "50"},
                 {ZCD_CROP_X, "8"}, {ZCD_CROP_Y, "8"}, {ZCD_CROP_W, "320"}, {ZCD_CROP_H, "240"},
                 {ZCD_SCALE_W, "160"}, {ZCD_SCALE_H, "120"}, {ZCD_START, "2"}, {ZCD_END, "90"},
                 {ZCD_SOUND_RATE, "22050"}};
    for (const auto &t : texts)
      if (next(3))
        s.text[t.id] = t.value;
    const std::string built = LauncherZarvoCompBuildState(s);
    const std::string line = "in.avi out.zv2 " + built + " /@\"*C:\\temp dir\\zch1.tmp\"";
    char output[512];
    EXPECT_EQ(ZarvocReadSwitches(line.c_str(), output, sizeof output), 1) << line;
    EXPECT_STREQ(output, "out.zv2") << line;
    EXPECT_EQ(RoundTrip(built), built);
  }
}

TEST(ZarvoCompSwitches, ExtraSwitchesReplaceTheDialogsOwn)
{
  struct Case {
    const char *switches, *extra, *left, *extraLeft;
  };
  const Case cases[] = {
      {" /v200 /d0 /m3.0 /l4 /p8", "/d5000", " /v200 /m3.0 /l4 /p8", "/d5000"},
      {" /v200 /d0 /m3.0 /l4 /p8", "/D5000 /k30", " /v200 /m3.0 /l4 /p8", "/D5000 /k30"},
      {" /v200 /d0 /m3.0 /l4 /p8", "/312 /L2", " /v200 /d0 /m3.0 /p8", "/L2"},
      {" /v200 /x8 /(160", "/( 320", " /v200 /x8", "/( 320"},
  };
  for (const Case &c : cases) {
    std::string switches = c.switches, extra = c.extra;
    LauncherZarvoCompApplyExtra(&switches, &extra);
    EXPECT_EQ(switches, c.left) << c.extra;
    EXPECT_EQ(extra, c.extraLeft) << c.extra;
  }
}

TEST(ZarvoCompSwitches, EachHintFileHoldsTheWholeText)
{
  const std::string text = "0,10,5000,0,1\r\n11,20,9000,0,0";
  const std::string a = LauncherZarvoCompWriteHintFile(text), b = LauncherZarvoCompWriteHintFile(text);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);  // one file per job: the compressor deletes the one it was given
  for (const std::string &name : {a, b}) {
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, n), text);
    std::remove(name.c_str());
  }
  EXPECT_EQ(LauncherZarvoCompHintSwitch("C:\\t\\zch1.tmp"), "/@\"*C:\\t\\zch1.tmp\"");
  EXPECT_EQ(LauncherZarvoCompRunLine("C:\\my prog\\", 1, "a.avi a.zv2", " /v200 /d0", "",
                                     "/@\"*h.tmp\"", 77),
            "\"C:\\my prog\\VelkVideo64.exe\" Zarvo2c a.avi a.zv2 /v200 /d0 /@\"*h.tmp\" /#77");
}

// ---- the live dialog ----

namespace {

std::vector<std::string> g_starts;
int32_t RecordStart(const char *, char *line)
{
  g_starts.push_back(line);
  return 33;
}
int NoKeys() { return 0; }

void (*g_step)(HWND dialog);
std::string g_seen;

void Post(HWND dialog, int id)
{
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

std::string ItemText(HWND dialog, int id)
{
  char text[512];
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

}  // namespace

TEST(ZarvoCompDialog, DrivenByControlIds)
{
  const std::string dir = velktest::ScratchDir();
  LauncherSettings settings{};
  std::snprintf(settings.path, sizeof settings.path, "%s", dir.c_str());
  g_launcher = LauncherBlock();
  g_launcher.settings = &settings;
  std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Velk Video\\");
  LauncherStartFn start = LauncherStart;
  LauncherKeysHeldFn keys = LauncherKeysHeld;
  LauncherStart = RecordStart;
  LauncherKeysHeld = NoKeys;
  g_zarvoComp = ZarvoCompMemory{};
  LauncherZarvoCompShowHook = [](HWND__ *dialog) { g_step(dialog); };
  HINSTANCE instance = GetModuleHandleA(nullptr);

  // "Zarvo 1" with grayscale: the gen-1 switches and a ".zrv" name.
  g_step = [](HWND dialog) {
    g_seen = ItemText(dialog, ZCD_OUTPUT);
    CheckDlgButton(dialog, ZCD_GRAY, BST_CHECKED);
    Post(dialog, ZCD_ZARVO1);
    Post(dialog, IDOK);
  };
  LauncherZarvoCompRun(instance, nullptr, "my clip.avi");
  EXPECT_EQ(g_seen, "my clip.zv2");
  ASSERT_EQ(g_starts.size(), 1u);
  EXPECT_EQ(g_starts[0], "\"C:\\Velk Video\\VelkVideo64.exe\" Zarvoc \"my clip.avi\" \"my clip.zrv\" "
                         "/I1 /v100 /d0 /m3.0 /l4 /p8 /#0");

  // Cancel keeps what was changed: the extra switch and generation 1 come back next time.
  g_step = [](HWND dialog) {
    SetDlgItemTextA(dialog, ZCD_EXTRA, "/d5000");
    SetDlgItemTextA(dialog, ZCD_PEAK_MULTIPLE_EDIT, "12");
    Post(dialog, IDCANCEL);
  };
  LauncherZarvoCompRun(instance, nullptr, "my clip.avi");
  EXPECT_EQ(g_starts.size(), 1u);
  g_step = [](HWND dialog) {
    g_seen = ItemText(dialog, ZCD_EXTRA) + "|" + ItemText(dialog, ZCD_PEAK_BYTES_EDIT) + "|" +
             (IsDlgButtonChecked(dialog, ZCD_ZARVO1) ? "gen1" : "gen2") + "|" +
             (IsWindowVisible(GetDlgItem(dialog, ZCD_SLICES)) ? "slices" : "no slices");
    Post(dialog, IDOK);
  };
  LauncherZarvoCompRun(instance, nullptr, "my clip.avi");
  EXPECT_EQ(g_seen, "/d5000|12|gen1|no slices");
  ASSERT_EQ(g_starts.size(), 2u);
  // The extra /d replaces the dialog's own.
  EXPECT_EQ(g_starts[1], "\"C:\\Velk Video\\VelkVideo64.exe\" Zarvoc \"my clip.avi\" \"my clip.zrv\" "
                         "/I1 /v100 /m12 /l4 /p8 /d5000 /#0");

  // "&Defaults" then "Zarvo 2": the plain generation-2 string, and a hint box that reaches the
  // compressor as a temporary file it deletes.
  g_step = [](HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(ZCD_DEFAULTS, BN_CLICKED), 0);
    SetDlgItemTextA(dialog, ZCD_HINT, "0,10,5000");
    Post(dialog, IDOK);
  };
  LauncherZarvoCompRun(instance, nullptr, "my clip.avi");
  ASSERT_EQ(g_starts.size(), 3u);
  const std::string &line = g_starts[2];
  EXPECT_EQ(line.rfind("\"C:\\Velk Video\\VelkVideo64.exe\" Zarvo2c \"my clip.avi\" \"my clip.zv2\" "
                       "/v200 /d0 /m3.0 /l4 /p8 /@\"*", 0), 0u) << line;
  const size_t at = line.find("/@\"*");
  ASSERT_NE(at, std::string::npos);
  const std::string hintFile = line.substr(at + 4, line.find('"', at + 4) - at - 4);
  FILE *f = std::fopen(hintFile.c_str(), "rb");
  ASSERT_NE(f, nullptr) << hintFile;
  char buffer[64];
  const size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buffer, n), "0,10,5000");
  std::remove(hintFile.c_str());
  EXPECT_EQ(g_zarvoComp.switches, " /v200 /d0 /m3.0 /l4 /p8");

  LauncherZarvoCompShowHook = nullptr;
  LauncherStart = start;
  LauncherKeysHeld = keys;
  g_launcher = LauncherBlock();
}

// ---- the live dialog: batch jobs, popup menus by keys, Shift ----

namespace {

void CALLBACK StepTimer(HWND dialog, UINT, UINT_PTR id, DWORD)
{
  KillTimer(dialog, id);
  g_step(dialog);
}

// Reads the four option buttons' captions and check marks, then presses "&Zarvo".
void CALLBACK ReadCaptionsTimer(HWND d, UINT, UINT_PTR id, DWORD)
{
  KillTimer(d, id);
  g_seen.clear();
  for (int button : {ZCD_SLICES, ZCD_DEBLOCK, ZCD_VAQ, ZCD_ALPHA})
    g_seen += ItemText(d, button) + (IsDlgButtonChecked(d, button) ? "[x]|" : "|");
  g_seen += IsDlgButtonChecked(d, ZCD_SCALING) ? "scaling[x]" : "scaling";
  Post(d, IDOK);
}

// Seams and a fresh remembered state for one live test; the dialog's steps run from a timer once
// it is on screen.
struct LiveSeams {
  LauncherSettings settings{};
  LauncherStartFn start = LauncherStart;
  LauncherKeysHeldFn keys = LauncherKeysHeld;
  ToolMessageBoxFn box = ToolMessageBox;
  explicit LiveSeams(const std::string &path)
  {
    std::snprintf(settings.path, sizeof settings.path, "%s", path.c_str());
    g_launcher = LauncherBlock();
    g_launcher.settings = &settings;
    std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Velk Video\\");
    LauncherStart = RecordStart;
    LauncherKeysHeld = NoKeys;
    g_zarvoComp = ZarvoCompMemory{};
    g_starts.clear();
    LauncherZarvoCompShowHook = [](HWND__ *dialog) { SetTimer(dialog, 1, 200, StepTimer); };
  }
  ~LiveSeams()
  {
    LauncherZarvoCompShowHook = nullptr;
    LauncherStart = start;
    LauncherKeysHeld = keys;
    ToolMessageBox = box;
    g_launcher = LauncherBlock();
  }
};

std::vector<std::string> g_boxes;
int AnswerYesAndKeep(HWND__ *, const char *text, const char *caption, uint32_t)
{
  g_boxes.push_back(std::string(caption) + "|" + text);
  return IDYES;
}

// Popup menus picked by keys: each button is pressed, and once its menu is open (a timer runs
// inside the menu's loop) `downs` presses of the down arrow and Enter go to it; none at all
// closes the menu with Escape. The next button is pressed only after the menu has closed.
struct MenuPick {
  int button, downs;
};
const MenuPick *g_picks;
size_t g_pickCount, g_picked;

void CALLBACK MenuKeysTimer(HWND dialog, UINT, UINT_PTR id, DWORD);

// Presses the next button once the last menu has closed (a timer waits for the queue to empty).
void CALLBACK NextMenuTimer(HWND dialog, UINT, UINT_PTR id, DWORD)
{
  KillTimer(dialog, id);
  if (g_picked < g_pickCount) {
    Post(dialog, g_picks[g_picked].button);
    SetTimer(dialog, 3, 100, MenuKeysTimer);
  } else {
    SetTimer(dialog, 2, 100, ReadCaptionsTimer);
  }
}

void CALLBACK MenuKeysTimer(HWND dialog, UINT, UINT_PTR id, DWORD)
{
  KillTimer(dialog, id);
  const MenuPick &p = g_picks[g_picked++];
  for (int i = 0; i < p.downs; ++i)
    PostMessageA(dialog, WM_KEYDOWN, VK_DOWN, 0);
  // The menu takes Enter as its character.
  if (p.downs)
    PostMessageA(dialog, WM_CHAR, '\r', 0);
  else
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  SetTimer(dialog, 4, 100, NextMenuTimer);
}

}  // namespace

TEST(ZarvoCompDialog, BatchOfThreeSendsFourLinesEachJobItsOwnHintFile)
{
  const std::string dir = velktest::ScratchDir();
  LiveSeams seams(dir);
  ToolMessageBox = AnswerYesAndKeep;  // "Batch process?" answered Yes
  g_boxes.clear();
  dlgkit::FakeBatchEditor editor;
  ASSERT_NE(editor.window, nullptr);
  g_step = [](HWND dialog) {
    g_seen = ItemText(dialog, ZCD_OUTPUT_GROUP) + "|" + ItemText(dialog, ZCD_OUTPUT) + "|" +
             (IsWindowEnabled(GetDlgItem(dialog, IDOK)) ? "run" : "no run");
    SetDlgItemTextA(dialog, ZCD_OUTPUT, "out dir");
    SetDlgItemTextA(dialog, ZCD_HINT, "0,10,5000");
    Post(dialog, ZCD_BATCH);
  };
  LauncherZarvoCompRun(GetModuleHandleA(nullptr), nullptr, "\"a.avi\" \"b b.avi\" \"c.avi\"");
  EXPECT_EQ(g_seen, " &Output directory info: |" + dir + "|no run");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].rfind("Batch process?|", 0), 0u);
  EXPECT_TRUE(g_starts.empty());
  ASSERT_EQ(editor.lines.size(), 4u);
  EXPECT_EQ(editor.lines[0], "cd " + dir);
  const char *names[] = {"a.avi \"out dir\\a.zv2\"", "\"b b.avi\" \"out dir\\b b.zv2\"",
                         "c.avi \"out dir\\c.zv2\""};
  std::vector<std::string> hints;
  for (size_t i = 1; i < 4; ++i) {
    const std::string &line = editor.lines[i];
    EXPECT_EQ(line.rfind(std::string("Zarvo2c ") + names[i - 1] + " /v200 /d0 /m3.0 /l4 /p8 /@\"*", 0),
              0u)
        << line;
    const std::string hint = dlgkit::HintFileOf(line);
    ASSERT_FALSE(hint.empty()) << line;
    for (const std::string &earlier : hints)
      EXPECT_NE(hint, earlier);
    hints.push_back(hint);
    EXPECT_EQ(dlgkit::ReadWhole(hint), "0,10,5000") << hint;
    std::remove(hint.c_str());
  }
}

TEST(ZarvoCompDialog, PopupMenusPickedByKeys)
{
  LiveSeams seams(velktest::ScratchDir());
  g_step = [](HWND dialog) {
    velktest::SaveDialogShot(dialog, "zarvocomp.png");
    static const MenuPick picks[] = {
        {ZCD_SLICES, 5},   // "Use 8 slices ..."
        {ZCD_DEBLOCK, 3},  // "No left to right deblocking ..."
        {ZCD_VAQ, 4},      // "Heavy VAQ ..."
        {ZCD_VAQ, 0},      // closed with Escape: the choice stays
        {ZCD_ALPHA, 4},    // the fourth alpha choice
        {ZCD_ALPHA, 5},    // past the separator: the no-alpha-warning toggle
        {ZCD_SCALING, 2},  // "Medium quality (bi-linear)"
    };
    g_picks = picks;
    g_pickCount = sizeof picks / sizeof picks[0];
    g_picked = 0;
    SetTimer(dialog, 4, 10, NextMenuTimer);
  };
  LauncherZarvoCompRun(GetModuleHandleA(nullptr), nullptr, "my clip.avi");
  EXPECT_EQ(g_seen, "8 slices (4K stereo video)[x]|No left to right deblock[x]|Heavy VAQ[x]|"
                    "Use alpha plane, filter as pre-multiplied, but compress as standard alpha.[x]|"
                    "scaling[x]");
  // /v = 200 + 4 x 2048 + 2 x 16384 + 3 x 65536; /z = 100 + 3 x 1000 + 10000.
  ASSERT_EQ(g_starts.size(), 1u);
  EXPECT_EQ(g_starts[0], "\"C:\\Velk Video\\VelkVideo64.exe\" Zarvo2c \"my clip.avi\" \"my clip.zv2\" "
                         "/v237768 /d0 /m3.0 /l4 /p8 /z13100 /#0");
}

TEST(ZarvoCompDialog, ShiftHeldShowsTheCommandInsteadOfRunningIt)
{
  LiveSeams seams(velktest::ScratchDir());
  LauncherKeysHeld = [] { return 1; };
  ToolMessageBox = AnswerYesAndKeep;
  g_boxes.clear();
  g_step = [](HWND dialog) { Post(dialog, IDOK); };
  LauncherZarvoCompRun(GetModuleHandleA(nullptr), nullptr, "my clip.avi");
  EXPECT_TRUE(g_starts.empty());
  const std::string command = "\"C:\\Velk Video\\VelkVideo64.exe\" Zarvo2c \"my clip.avi\" "
                              "\"my clip.zv2\" /v200 /d0 /m3.0 /l4 /p8 ";
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Zarvo Compressor command:|" + command);
  // The command is also on the clipboard, to paste into a batch file.
  std::string clip;
  if (OpenClipboard(nullptr)) {
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
      clip = static_cast<const char *>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
  }
  EXPECT_EQ(clip, command);
}
