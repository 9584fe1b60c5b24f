// The player and converter option dialogs: switch strings read into control states and built
// back unchanged, readings that fold to one canonical string, the player's own parser taking
// every built switch, converter output names, run and batch lines, and the Zarvo player dialog
// driven live from its real template.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/playconv_dlg.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "tools/zarvoplay.h"

namespace {

std::string ZarvoRound(const char *s)
{
  LauncherControlStates c;
  LauncherZarvoPlayInitControls(&c, s);
  return LauncherZarvoPlayBuildSwitches(c);
}

std::string DrostRound(const char *s)
{
  LauncherControlStates c;
  LauncherDrostPlayInitControls(&c, s);
  return LauncherDrostPlayBuildSwitches(c);
}

const char kZarvoFull[] =
    " /l5 /f29.97 /s /q /n /j /p /k /g /r /c /z2 /i102 /x10 /$1000 /y20 /w640 /a1100 /!2 /h480"
    " /e100000 /m300000 /t1,2 /o\"C:\\subs\\my film.srt\" /u7 /d640 /b480";

TEST(PlayerOptions, ZarvoSwitchesComeBackUnchanged)
{
  for (const char *s : {"", " /l", " /f", " /l /f", " /a100", " /a1000", " /a1100", " /a10000",
                        " /i1", " /i100", " /u2", kZarvoFull})
    EXPECT_EQ(ZarvoRound(s), s) << s;
}

TEST(PlayerOptions, ZarvoReadBackRules)
{
  struct Case {
    const char *in, *out;
    int planes;
  } cases[] = {
      {"/a1100", " /a1100", 3},  // "show alpha plane only"
      {"/A1150", " /a1100", 3},  {"/a1099", " /a1000", 2}, {"/a10100", " /a10000", 4},
      {"/a99", "", 0},           {"/a250", " /a100", 1},
      {"/i105", " /i100", 0},  // a style beyond 2 is the plain window
      {"/L/F12", " /l /f12", 0}, {"/z7 /!9", "", 0},  // entries beyond the lists
  };
  for (const Case &c : cases) {
    LauncherControlStates st;
    LauncherZarvoPlayInitControls(&st, c.in);
    EXPECT_EQ(st.Value(524), c.planes) << c.in;
    EXPECT_EQ(LauncherZarvoPlayBuildSwitches(st), c.out) << c.in;
  }
  // An emptied loop edit with the box checked loops for ever.
  LauncherControlStates st;
  LauncherZarvoPlayInitControls(&st, "/l3");
  st.texts[501] = "  ";
  EXPECT_EQ(LauncherZarvoPlayBuildSwitches(st), " /l");
}

TEST(PlayerOptions, ZarvoBuiltSwitchesLeaveNothingForThePlayer)
{
  PlayerSettings p{};
  ZarvoPlayInitText(&p, ZarvoRound(kZarvoFull).c_str());
  EXPECT_TRUE(ZarvoPlayParseSwitches(&p));
  std::string left = p.text;
  EXPECT_EQ(LauncherTrimmed(left), "") << left;
  EXPECT_EQ(p.loops, 5);
  EXPECT_EQ(std::string(p.subtitles), "C:\\subs\\my film.srt");
  EXPECT_EQ(p.disabled, 7);
  EXPECT_EQ(p.windowStyle, 2);
  EXPECT_EQ(p.onTop, 1);
  ZarvoPlayFreeSettings(&p);
}

TEST(PlayerOptions, DrostSwitchesAndViewPacking)
{
  for (const char *s : {"", " /l", " /l /f15 /s /q /n /j /z /o /p /g /i1103 /x1 /y2 /w3 /h4 /e5"
                        " /m6 /t7 /u5 /d2 /r1 /a3 /v259",
                        " /v388", " /v131", " /v4", " /i2", " /i4", " /i1000"})
    EXPECT_EQ(DrostRound(s), s) << s;
  struct Case {
    const char *in;
    int blit, zoom, noAccel;
    const char *out;
  } cases[] = {
      {"/v259", 3, 2, 0, " /v259"},  // standard DIBs, smoothed
      {"/v388", 4, 0, 1, " /v388"},  // no blit acceleration keeps no zoom
      {"/v900", 4, 0, 1, " /v388"},  {"/v130", 2, 1, 0, " /v130"},
      {"/v9", 0, 0, 0, ""},          // a blitting entry beyond the list
  };
  for (const Case &c : cases) {
    LauncherControlStates st;
    LauncherDrostPlayInitControls(&st, c.in);
    EXPECT_EQ(st.Value(511), c.blit) << c.in;
    EXPECT_EQ(st.Value(533), c.zoom) << c.in;
    EXPECT_EQ(st.Value(510), c.noAccel) << c.in;
    EXPECT_EQ(LauncherDrostPlayBuildSwitches(st), c.out) << c.in;
  }
  LauncherControlStates st;
  LauncherDrostPlayInitControls(&st, "/i1102");
  EXPECT_EQ(st.Value(534), 1);
  EXPECT_EQ(st.Value(576), 1);
  EXPECT_EQ(st.Value(523), 1);
}

TEST(PlayerOptions, RunLinesQuoteTheProgramAndKeepQuotedSelections)
{
  char saved[256];
  std::memcpy(saved, g_launcherProgramFolder, sizeof saved);
  std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Program Files\\Velk\\");
  EXPECT_EQ(LauncherPlayCommand(1, "\"a b.zrv\" \"c.zrv\"", " /l", nullptr),
            "\"C:\\Program Files\\Velk\\VelkVideo64.exe\" ZarvoPlay  \"a b.zrv\" \"c.zrv\"   /l /#0 ");
  EXPECT_EQ(LauncherPlayCommand(0, "my film.drs", "", nullptr),
            "\"C:\\Program Files\\Velk\\DrostPlw.exe\" \"my film.drs\"  /#0 ");
  EXPECT_EQ(LauncherZarvoConvCommand("in.avi", "out.mp4", " /o", nullptr),
            "\"C:\\Program Files\\Velk\\VelkVideo64.exe\" ZarvoConv \"in.avi\" \"out.mp4\"  /o /#0");
  std::memcpy(g_launcherProgramFolder, saved, sizeof saved);
  EXPECT_EQ(LauncherPlayTitle(1, "\"game.exe|40960\" \"b.zrv\""),
            "Zarvo Player - \"game.exe\" \"b.zrv\" ...");
}

LauncherConvState Conv(const char *input, const char *switches)
{
  LauncherConvState s{};
  s.input = input;
  s.c.texts[500] = LauncherMakeOutputName(input, LAUNCHER_OUT_AVI);
  LauncherZarvoConvInitControls(&s, switches);
  return s;
}

std::string ConvRound(const char *switches)
{
  LauncherConvState s = Conv("clip.avi", switches);
  std::string built, output;
  LauncherZarvoConvBuildSwitches(s, &built, &output);
  return built;
}

TEST(ConverterOptions, SwitchesComeBackUnchanged)
{
  for (const char *s :
       {"", " /v /n-1", " /n3", " /z100", " /z13200",
        " /o /f25 /a30 /s10 /e20 /x1 /y2 /w3 /h4 /(640 /)480 /{5 /}6 /[90 /]1.2 /:10 /~1 /;10 /j100"
        " /k200 /m300 /r22050 /b16 /c2 /g44100 /l3 /n2 /z13100",
        " /b8 /c1", " /b8 /c2", " /b16 /c1", " /;1", " /;8"})
    EXPECT_EQ(ConvRound(s), s) << s;
  // The launcher's first default, an empty track and "Convert Audio" on: no /n at all.
  EXPECT_EQ(ConvRound("/z"), "");
  EXPECT_EQ(ConvRound("/n0"), "");
  EXPECT_EQ(ConvRound("/;3"), "");  // neither even nor odd alone
}

TEST(ConverterOptions, ConverterReadsEveryBuiltStringWhole)
{
  // Generated control states: video and audio boxes, both format groups, de-interlacing, alpha
  // and scaling, each text switch filled with a value the converter accepts.
  velktest::CaseGenerator next{99u};
  const struct {
    int id;
    const char *value;
  } texts[] = {{507, "25"},  {509, "30"},  {512, "2"},    {514, "90"},  {517, "8"},
               {519, "8"},   {521, "320"}, {523, "240"},  {577, "160"}, {579, "120"},
               {583, "20"},  {587, "16"},  {593, "110"},  {595, "1.2"}, {585, "30"},
               {556, "100"}, {558, "900"}, {560, "4096"}, {563, "22050"}, {570, "44100"},
               {554, "2"}};
  for (int round = 0; round < 40; ++round) {
    LauncherConvState s = Conv("clip.avi", "");
    s.c.values[503] = int(next(2));
    s.c.values[504] = int(next(2));
    s.c.values[551] = int(next(2));
    s.c.values[599] = int(next(2));
    s.c.values[589 + int(next(2))] = int(next(2));
    s.c.values[591] = int(next(2));
    s.c.values[564 + int(next(4))] = int(next(2));
    s.c.values[571 + int(next(4))] = int(next(2));
    s.alpha = int32_t(next(4));
    s.noAlphaWarning = int(next(2));
    s.scaling = int32_t(next(3));
    for (const auto &t : texts)
      if (next(3))
        s.c.texts[t.id] = t.value;
    s.c.texts[500] = "out.mp4";
    std::string built, output;
    ASSERT_TRUE(LauncherZarvoConvBuildSwitches(s, &built, &output));
    const std::string line = "\"my clip.avi\" \"" + output + "\" " + built;
    EXPECT_EQ(ZarvoConvReadSwitches(line.c_str()), 1) << line;
  }
}

TEST(ConverterOptions, OutputNamesFollowTypeAndBoxes)
{
  struct Case {
    const char *input;
    int32_t type;
    int video, audio;
    const char *expected;
  } cases[] = {
      {"song.wav", CONV_TYPE_DEFAULT, 0, 1, "New_song.wav"},
      {"clip.avi", CONV_TYPE_DEFAULT, 0, 1, "clip.wav"},
      {"clip.avi", CONV_TYPE_DEFAULT, 1, 1, "clip.mp4"},
      {"clip.avi", CONV_TYPE_DEFAULT, 0, 0, "clip.mp4"},
      {"clip.mp4", CONV_TYPE_DEFAULT, 1, 0, "New_clip.mp4"},
      {"clip.avi", CONV_TYPE_AVI, 1, 1, "New_clip.avi"},
      {"dir\\clip.avi", CONV_TYPE_TIFF, 1, 0, "dir\\clip.tif"},
      {"shot.png", CONV_TYPE_PNG, 1, 0, "New_shot.png"},
  };
  for (const Case &c : cases) {
    LauncherConvState s = Conv(c.input, "");
    s.c.values[504] = c.video;
    s.c.values[551] = c.audio;
    s.outputType = c.type;
    LauncherZarvoConvUpdateOutputKind(&s);
    EXPECT_EQ(s.c.texts[500], c.expected) << c.input << " " << c.type;
  }
  // "PNG files" checks video, clears audio and turns the name into a picture name.
  LauncherConvState s = Conv("clip.avi", "/v");
  LauncherZarvoConvChooseType(&s, CONV_TYPE_PNG);
  EXPECT_EQ(s.c.Value(504), 1);
  EXPECT_EQ(s.c.Value(551), 0);
  EXPECT_EQ(s.c.texts[500], "clip.png");
  // Audio on by hand turns a picture type back into Default: video and audio make an MP4.
  s.c.values[551] = 1;
  LauncherZarvoConvToggled(&s, 551);
  EXPECT_EQ(s.outputType, CONV_TYPE_DEFAULT);
  EXPECT_EQ(s.c.texts[500], "clip.mp4");
  // For Default the picker proposes "avi" while the name takes "mp4".
  EXPECT_EQ(LauncherZarvoConvOutputKind(s, 1), LAUNCHER_OUT_AVI);
  EXPECT_EQ(LauncherZarvoConvOutputKind(s, 0), LAUNCHER_OUT_MP4);
  // WAV clears video and checks audio; video on by hand then leaves WAV alone.
  LauncherZarvoConvChooseType(&s, CONV_TYPE_WAV);
  EXPECT_EQ(s.c.Value(504), 0);
  EXPECT_EQ(s.c.texts[500], "clip.wav");
  // A name without an extension gets ".avi" for Default; none at all is refused.
  std::string built, output;
  s.outputType = CONV_TYPE_DEFAULT;
  s.c.texts[500] = " out ";
  EXPECT_TRUE(LauncherZarvoConvBuildSwitches(s, &built, &output));
  EXPECT_EQ(output, "out.avi");
  s.c.texts[500] = "";
  EXPECT_FALSE(LauncherZarvoConvBuildSwitches(s, &built, &output));
}

TEST(ConverterOptions, BatchLines)
{
  std::vector<std::string> one =
      LauncherZarvoConvBatchLines("C:\\work", "my clip.avi", "out.mp4", " /o", 0, LAUNCHER_OUT_MP4);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0], "cd C:\\work");
  EXPECT_EQ(one[1], "ZarvoConv \"my clip.avi\" out.mp4  /o");
  std::vector<std::string> many = LauncherZarvoConvBatchLines(
      "C:\\work", "\"a b.avi\" \"c.wav\"", "C:\\work\\out", " /v", 1, LAUNCHER_OUT_WAV);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[1], "ZarvoConv \"a b.avi\" \"C:\\work\\out\\a b.wav\"  /v");
  EXPECT_EQ(many[2], "ZarvoConv c.wav C:\\work\\out\\New_c.wav  /v");
  // Into the launcher folder itself the names lose their folder.
  many = LauncherZarvoConvBatchLines("C:\\work", "\"c.wav\"", "C:\\work", "", 1, LAUNCHER_OUT_WAV);
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[1], "ZarvoConv c.wav New_c.wav");
}

// ---------------------------------------------------------------------------------------------
// The Zarvo player dialog from its real template, driven from a timer inside its modal loop.

std::vector<std::string> g_started;
int g_quickAnswer = IDNO;
std::vector<std::string> g_boxes;

int32_t RecordStart(const char *, char *line)
{
  g_started.push_back(line);
  return 33;
}
int NoKeys() { return 0; }
int AnswerBox(HWND__ *, const char *text, const char *, uint32_t)
{
  g_boxes.push_back(text);
  return g_quickAnswer;
}

void (*g_drive)(HWND dialog);

// Runs g_drive on the dialog titled `prefix`... once it is on screen, while `run` shows it.
template <class Run> void Drive(const char *prefix, Run run)
{
  velktest::DialogDriver driver(prefix, [](void *dialog) { g_drive(static_cast<HWND>(dialog)); });
  run();
}

std::string Quick()
{
  char text[512] = {};
  LauncherRegReadString("Velkstudio", "ZarvoQuickPlay", "", text, sizeof text);
  return text;
}

TEST(PlayerOptionsLive, PlayKeepsTheDialogOpenAndQuickAsks)
{
  static LauncherSettings settings = {};
  std::snprintf(settings.zarvoPlay, sizeof settings.zarvoPlay, "/a1100 /u1");
  LauncherSettings *savedSettings = g_launcher.settings;
  g_launcher.settings = &settings;
  LauncherStartFn start = LauncherStart;
  LauncherKeysHeldFn keys = LauncherKeysHeld;
  ToolMessageBoxFn box = ToolMessageBox;
  LauncherStart = RecordStart;
  LauncherKeysHeld = NoKeys;
  ToolMessageBox = AnswerBox;
  LauncherRegWriteString("Velkstudio", "ZarvoQuickPlay", "/q", 1);
  g_started.clear();
  g_drive = [](HWND d) {
    char title[512];
    GetWindowTextA(d, title, sizeof title);
    EXPECT_STREQ(title, "Zarvo Player - \"a.zrv\" \"b.zrv\" ...");
    EXPECT_EQ(SendDlgItemMessageA(d, 524, CB_GETCURSEL, 0, 0), 3);
    velktest::SaveDialogShot(d, "zarvoplay.png");
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(d, 501)), FALSE);
    CheckDlgButton(d, 500, BST_CHECKED);
    SendMessageA(d, WM_COMMAND, 500, 0);
    EXPECT_NE(IsWindowEnabled(GetDlgItem(d, 501)), FALSE);
    SendMessageA(d, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(IsWindow(d));  // "&Play" keeps the dialog
    g_quickAnswer = IDNO;
    SendMessageA(d, WM_COMMAND, 604, 0);
    EXPECT_EQ(Quick(), "/q");
    g_quickAnswer = IDYES;
    SendMessageA(d, WM_COMMAND, 604, 0);
    EXPECT_EQ(Quick(), " /l /a1100 /u1");
    SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
  };
  Drive("Zarvo Player - ", [] {
    LauncherZarvoPlayShow(GetModuleHandleA(nullptr), nullptr, "\"a.zrv\" \"b.zrv\"");
  });
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_NE(g_started[0].find("ZarvoPlay  \"a.zrv\" \"b.zrv\"   /l /a1100 /u1 /#"), std::string::npos)
      << g_started[0];
  EXPECT_EQ(g_boxes.size(), 2u);
  EXPECT_STREQ(settings.zarvoPlay, " /l /a1100 /u1");  // remembered
  LauncherRegWriteString("Velkstudio", "ZarvoQuickPlay", "", 1);
  LauncherStart = start;
  LauncherKeysHeld = keys;
  ToolMessageBox = box;
  g_launcher.settings = savedSettings;
}

// Live seams of the run lines and message boxes, put back when the test ends.
struct LiveSeams {
  LauncherSettings *settings = g_launcher.settings;
  LauncherStartFn start = LauncherStart;
  LauncherKeysHeldFn keys = LauncherKeysHeld;
  ToolMessageBoxFn box = ToolMessageBox;
  explicit LiveSeams(LauncherSettings *s)
  {
    g_launcher.settings = s;
    LauncherStart = RecordStart;
    LauncherKeysHeld = NoKeys;
    ToolMessageBox = AnswerBox;
    g_started.clear();
    g_boxes.clear();
  }
  ~LiveSeams()
  {
    g_launcher.settings = settings;
    LauncherStart = start;
    LauncherKeysHeld = keys;
    ToolMessageBox = box;
  }
};

// The quick-play switches as the registry holds them and as the profile holds them.
std::string QuickInRegistry()
{
  HKEY key;
  std::string text;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velkware\\Velkstudio", 0,
                    KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return text;
  std::vector<char> value(LAUNCHER_SWITCHES_SIZE + 1, 0);
  DWORD size = LAUNCHER_SWITCHES_SIZE;
  if (RegQueryValueExA(key, "ZarvoQuickPlay", nullptr, nullptr,
                       reinterpret_cast<BYTE *>(value.data()), &size) == ERROR_SUCCESS)
    text = value.data();
  RegCloseKey(key);
  return text;
}

std::string QuickInProfile()
{
  std::vector<char> value(LAUNCHER_SWITCHES_SIZE, 0);
  GetProfileStringA("Velkstudio", "ZarvoQuickPlay", "", value.data(), DWORD(value.size()));
  return value.data();
}

const std::string kLongSubtitle = "C:\\subs\\" + std::string(230, 's') + ".srt";

TEST(PlayerOptionsLive, LongQuickPlayReachesThePlayerWhole)
{
  // Stored by the dialog ("Set as Q&uick" answered Yes), read back by the player's own setup:
  // a string well past 257 characters arrives whole, its last switches included.
  static LauncherSettings settings = {};
  LiveSeams seams(&settings);
  LauncherRegWriteString("Velkstudio", "ZarvoQuickPlay", "", 1);
  g_drive = [](HWND d) {
    const struct {
      int id;
      const char *text;
    } edits[] = {{519, "10"},      {520, "20"},      {521, "640"},      {522, "480"},
                 {516, "100000"},  {518, "300000"},  {512, "1,2"},      {509, "1920"},
                 {510, "1080"},    {598, kLongSubtitle.c_str()}};
    for (const auto &e : edits)
      SetDlgItemTextA(d, e.id, e.text);
    CheckDlgButton(d, 504, BST_CHECKED);
    g_quickAnswer = IDYES;
    SendMessageA(d, WM_COMMAND, 604, 0);
    SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
  };
  Drive("Zarvo Player - ",
        [] { LauncherZarvoPlayShow(GetModuleHandleA(nullptr), nullptr, "clip.zrv"); });
  const std::string expected = " /s /x10 /y20 /w640 /h480 /e100000 /m300000 /t1,2 /o\"" +
                               kLongSubtitle + "\" /d1920 /b1080";
  ASSERT_GT(expected.size(), 300u);
  EXPECT_EQ(QuickInRegistry(), expected);
  EXPECT_EQ(QuickInProfile(), expected.substr(1));  // the profile keeps no leading blank
  EXPECT_EQ(std::string(settings.zarvoPlay), expected);

  PlayerSettings p{};
  ZarvoPlayInitText(&p, "/! clip.zrv");
  EXPECT_TRUE(ZarvoPlayParseSwitches(&p));
  EXPECT_EQ(std::string(p.subtitles), kLongSubtitle.substr(0, sizeof p.subtitles - 1));
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.readAhead, 100000);
  EXPECT_EQ(p.readSpeed, 300000);
  EXPECT_EQ(p.trackCount, 2u);
  EXPECT_EQ(p.summary, 1);
  EXPECT_EQ(p.displayWidth, 1920);   // the two last switches of the stored string
  EXPECT_EQ(p.displayHeight, 1080);
  std::string left = p.text;
  EXPECT_EQ(LauncherTrimmed(left), "clip.zrv");
  ZarvoPlayFreeSettings(&p);
  LauncherRegWriteString("Velkstudio", "ZarvoQuickPlay", "", 1);
}

TEST(PlayerOptionsLive, DrossetDialogFillsFromRememberedSwitches)
{
  static LauncherSettings settings = {};
  std::snprintf(settings.drostPlay, sizeof settings.drostPlay, "/v900 /i1102 /l");
  LiveSeams seams(&settings);
  g_drive = [](HWND d) {
    EXPECT_EQ(SendDlgItemMessageA(d, 511, CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(IsDlgButtonChecked(d, 510), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, 534), BST_CHECKED);
    velktest::SaveDialogShot(d, "drsplay.png");
    SendMessageA(d, WM_COMMAND, 600, 0);  // "&Defaults"
    EXPECT_EQ(IsDlgButtonChecked(d, 510), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, 526), BST_CHECKED);
    SendMessageA(d, WM_COMMAND, IDOK, 0);
    SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
  };
  Drive("Drosset Player - ", [] {
    LauncherDrostPlayShow(GetModuleHandleA(nullptr), nullptr, "my film.drs|512");
  });
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_NE(g_started[0].find("DrostPlw.exe\" \"my film.drs|512\"  /#"), std::string::npos)
      << g_started[0];
  EXPECT_STREQ(settings.drostPlay, "");
}

TEST(ConverterOptionsLive, VideoOffMakesAWaveAndConverts)
{
  static LauncherSettings settings = {};
  std::snprintf(settings.zarvoConv, sizeof settings.zarvoConv, "/z1100");
  LiveSeams seams(&settings);
  g_drive = [](HWND d) {
    char text[300];
    GetDlgItemTextA(d, 500, text, sizeof text);
    EXPECT_STREQ(text, "clip.mp4");
    GetDlgItemTextA(d, 581, text, sizeof text);
    EXPECT_STREQ(text, "Use alpha plane unchanged from input file.");
    velktest::SaveDialogShot(d, "zarvovdlg.png");
    CheckDlgButton(d, 504, BST_UNCHECKED);
    SendMessageA(d, WM_COMMAND, 504, 0);
    GetDlgItemTextA(d, 500, text, sizeof text);
    EXPECT_STREQ(text, "clip.wav");
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(d, 507)), FALSE);
    EXPECT_NE(IsWindowEnabled(GetDlgItem(d, 556)), FALSE);
    // The sound formats form a group that can be emptied.
    CheckDlgButton(d, 564, BST_CHECKED);
    SendMessageA(d, WM_COMMAND, 564, 0);
    CheckDlgButton(d, 566, BST_CHECKED);
    SendMessageA(d, WM_COMMAND, 566, 0);
    EXPECT_EQ(IsDlgButtonChecked(d, 564), BST_UNCHECKED);
    SendMessageA(d, WM_COMMAND, IDOK, 0);
  };
  Drive("Zarvo Converter - ",
        [] { LauncherZarvoConvRun(GetModuleHandleA(nullptr), nullptr, "clip.avi"); });
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_NE(g_started[0].find("VelkVideo64.exe\" ZarvoConv \"clip.avi\" \"clip.wav\"  /v /b16 /c1 /z1100 /#"),
            std::string::npos)
      << g_started[0];
  EXPECT_STREQ(settings.zarvoConv, " /v /b16 /c1 /z1100");
}

// The converter's type menu picked by posted keys, and an emptied track edit with audio on.
struct ConvLiveCase {
  const char *remembered;
  int typeDowns;         // down-arrow presses in "Output type..." (0: menu not used)
  const char *track;     // text put into "Input from track:" (null: left alone)
  const char *shown;     // "video|audio|output" after the steps
  const char *switches;  // as the start line carries them
};
const ConvLiveCase *g_conv;
std::string g_convShown;

TEST(ConverterOptionsLive, TypeMenuByKeysAndEmptyTrack)
{
  const ConvLiveCase cases[] = {
      // "PNG files", the eleventh entry: video on, audio off, a picture name (/n-1 for no audio).
      {"/n3", 11, nullptr, "1|0|clip.png", " /n-1"},
      // Audio on with its track edit emptied: no /n at all.
      {"/n3", 0, "", "1|1|clip.mp4", ""},
  };
  for (const ConvLiveCase &c : cases) {
    static LauncherSettings settings = {};
    std::snprintf(settings.zarvoConv, sizeof settings.zarvoConv, "%s", c.remembered);
    LiveSeams seams(&settings);
    g_conv = &c;
    g_drive = [](HWND d) {
      if (g_conv->typeDowns) {
        // Keys queued before the menu opens are read by its loop.
        for (int i = 0; i < g_conv->typeDowns; ++i)
          PostMessageA(d, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageA(d, WM_KEYDOWN, VK_RETURN, 0);
        SendMessageA(d, WM_COMMAND, 502, 0);
      }
      if (g_conv->track)
        SetDlgItemTextA(d, 554, g_conv->track);
      char name[300];
      GetDlgItemTextA(d, 500, name, sizeof name);
      g_convShown = std::to_string(IsDlgButtonChecked(d, 504)) + "|" +
                    std::to_string(IsDlgButtonChecked(d, 551)) + "|" + name;
      SendMessageA(d, WM_COMMAND, IDOK, 0);
    };
    Drive("Zarvo Converter - ",
        [] { LauncherZarvoConvRun(GetModuleHandleA(nullptr), nullptr, "clip.avi"); });
    EXPECT_EQ(g_convShown, c.shown) << c.remembered;
    ASSERT_EQ(g_started.size(), 1u);
    const std::string output = std::string(c.shown).substr(4);
    EXPECT_NE(g_started[0].find("ZarvoConv \"clip.avi\" \"" + output + "\" " + c.switches + " /#"),
              std::string::npos)
        << g_started[0];
    EXPECT_STREQ(settings.zarvoConv, c.switches);
  }
}

}  // namespace
