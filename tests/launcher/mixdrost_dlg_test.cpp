// The mixer and Drosset compressor dialogs: remembered strings filled into control records and
// built back, the controls a string shows, hint files one per job, long strings stored whole
// switch, and the real DRSCOMP template run live with its start line recorded.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "foundation/platform/platform.h"
#include "launcher/launcher.h"
#include "launcher/mixdrost_dlg.h"
#include "tools/drostcomp.h"
#include "tools/tools.h"
#include "dialog_kit.h"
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
      {0, "/o /p /l2 /t3 /f29.97 /n-500 /r22050 /b16 /c2 /d44100 /s10 /e900 /g2 /k44 /y3",
       "/o /p /l2 /t3 /f29.97 /n-500 /r22050 /b16 /c2 /d44100 /s10 /e900 /g2 /k44 /y3"},
      {0, "/i5", "/l4 /g5"},   // the Zarvo mixer's input track, remembered as /i before
      {1, "/i5", "/l4 /i5"},   // the Drosset mixer's stays /i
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

TEST(MixerDialog, MixersReadEveryBuiltStringWhole)
{
  // Generated control states of both twins, each text switch filled with a value the mixer
  // accepts: the line the dialog starts leaves nothing in the mixer's own reader.
  velktest::CaseGenerator next{2024u};
  const struct {
    int32_t id;
    const char *value;
  } texts[] = {{505, "20"}, {506, "3"},  {508, "29.97"}, {507, "-500"}, {514, "22050"},
               {520, "44100"}, {511, "10"}, {512, "900"},  {510, "2"},    {513, "44"}};
  for (int round = 0; round < 40; ++round) {
    const int drost = round % 2;
    LauncherMixState s{drost, 0, "clip.zrv", "tune.wav", "out", ""};
    LauncherDlgRecord r;
    LauncherMixFillRecord(&r, s);
    for (int32_t id : {504, 509, 576})
      r.check[id] = int(next(2));
    r.check[516 + int32_t(next(4))] = int(next(2));
    r.check[522 + int32_t(next(5))] = int(next(2));
    for (const auto &t : texts)
      r.text[t.id] = next(3) ? t.value : "";
    ASSERT_EQ(LauncherMixBuildRecord(r, &s), 1);
    const std::string line = "\"clip.zrv\" \"tune.wav\" \"" + s.output + "\" " + s.switches;
    EXPECT_EQ(drost ? DrostMixReadSwitches(line.c_str()) : ZarvoMixReadSwitches(line.c_str()), 1)
        << line;
  }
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
  // A palette name with a blank is written quoted and read back without the quotes.
  EXPECT_EQ(CompRoundTrip("/&\"C:\\my pals\\a.bmp\"", &r, &s),
            "/n250000 /m3.0 /l0 /v8 /&\"C:\\my pals\\a.bmp\"");
  EXPECT_EQ(r.text[585], "C:\\my pals\\a.bmp");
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

TEST(DrostCompDialog, CompressorReadsEveryBuiltStringWhole)
{
  // Generated control states: every rate and peak mode, audio on and off, option groups and
  // palette choices, each text switch filled with a value the Drosset compressor accepts.
  velktest::CaseGenerator next{4711u};
  auto pickOne = [&next](LauncherDlgRecord *r, std::initializer_list<int32_t> ids) {
    const uint32_t chosen = next(uint32_t(ids.size()));
    uint32_t i = 0;
    for (int32_t id : ids)
      r->check[id] = i++ == chosen;
  };
  const struct {
    int32_t id;
    const char *value;
  } texts[] = {{508, "12"}, {509, "25"}, {522, "30"}, {570, "40"}, {510, "50"}, {517, "8"},
               {518, "8"}, {519, "320"}, {520, "240"}, {578, "160"}, {580, "120"}, {589, "20"},
               {595, "16"}, {596, "110"}, {594, "1.2"}, {593, "30"}, {515, "2"}, {516, "90"},
               {559, "22050"}, {528, "200"}, {530, "10"}, {532, "5"}, {534, "30"}};
  for (int round = 0; round < 40; ++round) {
    LauncherDlgRecord r;
    LauncherDrostCompState s = CompState("/l104");
    LauncherDrostCompFillRecord(&r, &s);
    pickOne(&r, {503, 504, 505});
    r.text[506] = "250000";
    r.text[507] = "50";
    pickOne(&r, {523, 524});
    r.text[526] = "900000";
    const int audio = int(next(2)), zarvoAudio = int(next(2));
    r.check[587] = audio;
    r.check[576] = zarvoAudio;
    r.text[511] = next(2) ? "" : "20";
    for (int32_t id : {502, 699, 588, 599})
      r.check[id] = int(next(2));
    pickOne(&r, {513, 514, 0});
    pickOne(&r, {597, 598, 0});
    pickOne(&r, {561, 562, 563, 564, 0});
    pickOne(&r, {583, 584});
    r.text[585] = round % 2 ? "pal.bmp" : "C:\\pal dir\\pal.bmp";
    pickOne(&r, {536, 537, 538});
    pickOne(&r, {540, 541, 542});
    pickOne(&r, {544, 545, 546});
    s.scaling = int32_t(next(3));
    for (const auto &t : texts)
      if (next(3))
        r.text[t.id] = t.value;
    ASSERT_EQ(LauncherDrostCompBuildRecord(r, &s), 1);
    const std::string line = "in.avi out.drs " + s.switches + " /@\"*C:\\temp dir\\dch1.tmp\"";
    char output[512];
    int32_t level = 0;
    EXPECT_EQ(DrostReadSwitches(line.c_str(), output, sizeof output, &level), 1) << line;
    EXPECT_STREQ(output, "out.drs") << line;
    const int32_t shown = r.text[511].empty() ? 4 : 20;
    EXPECT_EQ(level, audio ? shown + (zarvoAudio ? 100 : 0) : -1) << line;
    // The sound switches alone, as the compressor's sound reader takes them.
    std::vector<char> sound(s.switches.begin(), s.switches.end());
    sound.push_back(0);
    DrostSoundSwitches parsed{};
    DrostCompParseSoundSwitches(sound.data(), &parsed, 0, 0);
    EXPECT_EQ(parsed.level, level) << s.switches;
    if (r.Checked(563) || r.Checked(564)) {
      EXPECT_EQ(parsed.bits, 16u) << s.switches;
    }
    if (r.Checked(562) || r.Checked(564)) {
      EXPECT_EQ(parsed.channels, 2u) << s.switches;
    }
  }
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

// Run once the dialog has been on screen for a few ticks, so that the screenshot shows it drawn.
void PressDrost(void *window)
{
  HWND dialog = static_cast<HWND>(window);
  char text[64];
  GetDlgItemTextA(dialog, 506, text, sizeof text);
  g_seen = std::string(text) + (IsDlgButtonChecked(dialog, 576) ? " zarvo-audio" : "") +
           (IsWindowEnabled(GetDlgItem(dialog, 507)) ? " 507-enabled" : "");
  // Pressing "Doubled" twice leaves it unchecked; "Ring frame?" writes /g.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(514, BN_CLICKED), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(514, BN_CLICKED), 0);
  CheckDlgButton(dialog, 588, BST_CHECKED);
  velktest::SaveDialogShot(dialog, "drscomp.png");  // for a look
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
  {
    velktest::DialogDriver driver("Drosset Compressor - clip.avi ...", PressDrost, 10);
    LauncherDrostCompRun(GetModuleHandleA(nullptr), nullptr, "clip.avi");
  }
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
void PressMix(void *window)
{
  HWND dialog = static_cast<HWND>(window);
  g_mixTitle = velktest::WindowTitle(dialog);
  char sound[256];
  GetDlgItemTextA(dialog, 500, sound, sizeof sound);
  g_mixTitle += std::string("|") + sound;
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(519, BN_CLICKED), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(518, BN_CLICKED), 0);
  SetDlgItemTextA(dialog, 502, "mixed");
  velktest::SaveDialogShot(dialog, "zarvomdlg.png");
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// The seams of a live mixer run: starts recorded, no keys held, the program folder fixed; the
// current folder is a fresh scratch folder holding the end picture under each of `names`.
struct MixScope {
  LauncherStartFn start = LauncherStart;
  LauncherKeysHeldFn keys = LauncherKeysHeld;
  std::string dir = velktest::ScratchDir();
  dlgkit::InFolder here{dir};
  explicit MixScope(std::initializer_list<const char *> names)
  {
    for (const char *name : names)
      EXPECT_TRUE(CopyFileA(VELK_ENDPICTURE, (dir + "\\" + name).c_str(), FALSE)) << name;
    LauncherStart = RecordStart;
    LauncherKeysHeld = NoKeys;
    g_started.clear();
    g_mixTitle.clear();
    std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Velk Video\\");
  }
  ~MixScope()
  {
    LauncherStart = start;
    LauncherKeysHeld = keys;
  }
};

const char kMixLine[] = "\"C:\\Velk Video\\VelkVideo64.exe\" ZarvoMix \"clip.zrv\" \"tune.wav\" "
                        "\"mixed.zrv\" /l4 /b16 /c1 /#0";

TEST(MixerDialog, LiveSwappedSelection)
{
  MixScope scope{"clip.zrv"};
  dlgkit::AnsweredBoxes boxes(IDNO);
  {
    velktest::DialogDriver driver("Zarvo Audio Mixer - ", PressMix, 10);
    LauncherZarvoMixRun(GetModuleHandleA(nullptr), nullptr, "\"tune.wav\" \"clip.zrv\"");
  }
  EXPECT_EQ(boxes.asked, std::vector<std::string>());
  EXPECT_EQ(g_mixTitle, "Zarvo Audio Mixer - clip.zrv ...|tune.wav");
  ASSERT_EQ(g_started.size(), 1u);
  // "16-bit/stereo" pressed then "16-bit/mono": the group keeps the last one only.
  EXPECT_EQ(g_started[0], kMixLine);
}

// Handles this thread's messages until the event is set, those sent before it included.
void PumpUntil(HANDLE event)
{
  DWORD woke;
  do {
    woke = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&m);
  } while (woke != WAIT_OBJECT_0);
}

// The driver finds its dialog among this thread's windows, not as the active window: here another
// thread's window takes the foreground once the mixer is up and keeps it until the run is over.
struct ForegroundTaker {
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::unique_ptr<velktest::Thread> thread;
  ~ForegroundTaker()
  {
    SetEvent(done);
    thread.reset();
    CloseHandle(taken);
    CloseHandle(done);
  }
  void Start()
  {
    thread.reset(new velktest::Thread([this] {
      HWND w = CreateWindowA("STATIC", "Another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                             200, 100, nullptr, nullptr, nullptr, nullptr);
      SetForegroundWindow(w);
      SetEvent(taken);
      PumpUntil(done);
      DestroyWindow(w);
    }));
    PumpUntil(taken);  // this thread answers what the taking sends it meanwhile
  }
};
ForegroundTaker *g_taker;
std::unique_ptr<velktest::DialogDriver> g_pressing;

void TakeForegroundThenDrive(void *dialog)
{
  g_taker->Start();
  EXPECT_NE(GetActiveWindow(), static_cast<HWND>(dialog));
  g_pressing.reset(new velktest::DialogDriver("Zarvo Audio Mixer - ", PressMix, 2));
}

TEST(DialogDriver, DrivesItsDialogWhileAnotherWindowHoldsTheForeground)
{
  MixScope scope{"clip.zrv"};
  dlgkit::AnsweredBoxes boxes(IDNO);
  ForegroundTaker taker;
  g_taker = &taker;
  {
    velktest::DialogDriver driver("Zarvo Audio Mixer - ", TakeForegroundThenDrive);
    LauncherZarvoMixRun(GetModuleHandleA(nullptr), nullptr, "\"tune.wav\" \"clip.zrv\"");
  }
  g_pressing.reset();
  EXPECT_EQ(boxes.asked, std::vector<std::string>());
  EXPECT_EQ(g_mixTitle, "Zarvo Audio Mixer - clip.zrv ...|tune.wav");
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0], kMixLine);
}

// A box that nobody answers -- here the launcher's real sequence question, as clip1.zrv has a
// neighbour clip2.zrv -- fails the test with the box named, and ends it and then the mixer dialog
// so that the run returns.
TEST(DialogDriver, ABoxNobodyAnswersFailsTheTestInsteadOfWaiting)
{
  MixScope scope{"clip1.zrv", "clip2.zrv"};
  EXPECT_NONFATAL_FAILURE(
      {
        velktest::DialogDriver driver("Zarvo Audio Mixer - ", PressMix, 1, 2000);
        LauncherZarvoMixRun(GetModuleHandleA(nullptr), nullptr, "\"tune.wav\" \"clip1.zrv\"");
      },
      "#32770 \"Treat as sequence?\"");
  EXPECT_EQ(g_mixTitle, "");
  EXPECT_TRUE(g_started.empty());
}

// The Drosset mixer run live: a sound first and a Drosset file second swap, a Drosset video
// inside a self-playing program reaches the mixer as "name|offset".
struct DrostMixCase {
  std::string selection, title, line;
};
const DrostMixCase *g_drostMix;
std::string g_drostMixSeen;
void PressDrostMix(void *window)
{
  HWND dialog = static_cast<HWND>(window);
  char level[16];
  GetDlgItemTextA(dialog, 505, level, sizeof level);
  g_drostMixSeen = velktest::WindowTitle(dialog) + "|" + level +
                   (IsDlgButtonChecked(dialog, 576) ? "|zarvo-audio" : "|");
  velktest::SaveDialogShot(dialog, "drsmdlg.png");
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(MixerDialog, LiveDrossetRunAndSelfPlayingVideo)
{
  MixScope scope{};
  {
    FILE *f = std::fopen((scope.dir + "\\clip.drs").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("DRS4....", 1, 8, f);
    std::fclose(f);
  }
  dlgkit::MakeSelfPlaying(scope.dir + "\\movie.exe", u" :4096 /S~", 4096, "DRS4");
  const std::string program = "\"C:\\Velk Video\\VelkVideo64.exe\" DrostMix ";
  const DrostMixCase cases[] = {
      {"\"tune.wav\" \"clip.drs\"", "Drosset Audio Mixer - clip.drs ...|4|zarvo-audio",
       program + "\"clip.drs\" \"tune.wav\" \"New_clip.drs\" /l104 /#0"},
      {"\"movie.exe\" \"tune.wav\"", "Drosset Audio Mixer - movie.exe ...|4|zarvo-audio",
       program + "\"movie.exe|4096\" \"tune.wav\" \"movie.drs\" /l104 /#0"},
  };
  dlgkit::AnsweredBoxes boxes(IDNO);
  for (const DrostMixCase &c : cases) {
    g_started.clear();
    g_drostMix = &c;
    {
      velktest::DialogDriver driver("Drosset Audio Mixer - ", PressDrostMix, 10);
      LauncherDrostMixRun(GetModuleHandleA(nullptr), nullptr, c.selection.c_str());
    }
    EXPECT_EQ(g_drostMixSeen, c.title);
    ASSERT_EQ(g_started.size(), 1u) << c.selection;
    EXPECT_EQ(g_started[0], c.line);
  }
  EXPECT_EQ(boxes.asked, std::vector<std::string>());
}

// Three files in batch mode: "cd" and one line per file, each job naming its own hint file
// that holds the hint text; Cancel on the next opening keeps what the dialog showed.
int AnswerYes(HWND__ *, const char *, const char *, uint32_t) { return IDYES; }

int g_step;
std::string g_reopened;
void BatchSteps(void *window)
{
  HWND dialog = static_cast<HWND>(window);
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
  dlgkit::FakeBatchEditor editor;
  ASSERT_NE(editor.window, nullptr);
  const std::vector<std::string> &g_batchLines = editor.lines;
  ToolMessageBoxFn oldBox = ToolMessageBox;
  ToolMessageBox = AnswerYes;
  for (g_step = 0; g_step < 2; ++g_step) {
    velktest::DialogDriver driver("Drosset Compressor - ", BatchSteps);
    LauncherDrostCompRun(GetModuleHandleA(nullptr), nullptr,
                         g_step ? "\"a.avi\" \"b b.avi\"" : "\"a.avi\" \"b b.avi\" \"c.avi\"");
  }
  ToolMessageBox = oldBox;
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
    const std::string name = dlgkit::HintFileOf(line);
    ASSERT_FALSE(name.empty()) << line;
    for (const std::string &earlier : hints)
      EXPECT_NE(name, earlier);
    hints.push_back(name);
    EXPECT_EQ(dlgkit::ReadWhole(name), "0 9 40000 0 1") << name;
    DeleteFileA(name.c_str());
  }
  EXPECT_EQ(g_batchLines[1].compare(0, 6, "Drost "), 0);
  EXPECT_NE(g_batchLines[2].find("\"b b.avi\""), std::string::npos);
}

}  // namespace
