// The launcher window under Xvfb: the dialog runs on a thread of its own and is driven by control
// ids and messages; every start goes through the foundation's seam and every shell call through
// ours, so the exact command lines are checked without running the programs (one real start of
// the DrostPlw.exe stand-in from a folder with a blank). Batch hand-off against receiver windows.
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "resources/resource_ids.h"
#include "testsupport.h"

namespace {

// Binary mode keeps the size on disk equal to size; in text mode the "\r\n" of the list files
// would gain a byte. The ASSERT returns from this helper only, so a caller goes on after a failed
// open.
void Touch(const std::string &name, const char *bytes, size_t size)
{
  FILE *f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}

// What the launcher did, recorded from the dialog's thread.
struct Record {
  // Guards the lists: the recorders append on whichever thread calls them, while the test thread
  // polls through Count and Copy.
  std::mutex lock;
  std::vector<std::string> starts, programs, shell, boxes, captions, routes;
  // 33 passes for a started program. Tests set 2 for a start that fails and then expect a notice.
  int32_t startResult = 33;
  // 42 passes for an opened file. With 2 the launcher tries again without a verb and then shows
  // its notice.
  intptr_t shellResult = 42;
  int boxAnswer = IDYES;
  // The list is named by member pointer, as in Count(&Record::starts), so one function serves all
  // the lists and the lock is held just for the read.
  size_t Count(std::vector<std::string> Record::*list)
  {
    std::lock_guard<std::mutex> hold(lock);
    return (this->*list).size();
  }
  std::vector<std::string> Copy(std::vector<std::string> Record::*list)
  {
    std::lock_guard<std::mutex> hold(lock);
    return this->*list;
  }
};
// The seams are plain function pointers and carry no context, so the recorders find their record
// here. Scope sets it, which means one Scope at a time.
Record *g_record;

// Copies both strings, so the caller's line buffer may be reused afterwards. programs and starts
// grow together: equal indexes belong to one start until a test clears just one of the lists.
int32_t RecordStart(const char *program, char *line)
{
  std::lock_guard<std::mutex> hold(g_record->lock);
  g_record->programs.push_back(program ? program : "");
  g_record->starts.push_back(line);
  return g_record->startResult;
}
// The three parts are joined with bars, for example "play|d.avi|" and the folder. A null verb is
// written as "(default)" so that the second try of a failed open can be told from the first.
intptr_t RecordShell(HWND__ *, const char *verb, const char *file, const char *folder)
{
  std::lock_guard<std::mutex> hold(g_record->lock);
  g_record->shell.push_back(std::string(verb ? verb : "(default)") + "|" + file + "|" + folder);
  return g_record->shellResult;
}
// Returns at once with the prepared answer; a real modal box would block its thread until somebody
// pressed a button.
int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t)
{
  std::lock_guard<std::mutex> hold(g_record->lock);
  g_record->boxes.push_back(text);
  g_record->captions.push_back(caption);
  return g_record->boxAnswer;
}
void RecordRoute(const char *name, const char *text)
{
  std::lock_guard<std::mutex> hold(g_record->lock);
  g_record->routes.push_back(std::string(name) + "|" + text);
}
// Leaves two entries, the file list first. The second reads the switches through
// g_launcher.settings, so the settings must be attached by the time this route is called.
void ZarvoPlayerRoute(HINSTANCE__ *, HWND__ *, const char *text)
{
  RecordRoute("zarvo player", text);
  RecordRoute("zarvo switches", g_launcher.settings->zarvoPlay);
}
void DrostPlayerRoute(HINSTANCE__ *, HWND__ *, const char *text) { RecordRoute("drost player", text); }
void ListRoute(HINSTANCE__ *, HWND__ *, const char *text) { RecordRoute("list editor", text); }

// Polls every 10 ms, so the default allows 500 tries and one more after the last sleep. Only the
// sleeps are counted: a slow predicate makes the real wait longer than ms.
template <class Pred> bool WaitFor(Pred pred, uint32_t ms = 5000)
{
  for (uint32_t waited = 0; waited < ms; waited += 10) {
    if (pred())
      return true;
    Sleep(10);
  }
  return pred();
}

// Seams, program folder and routes for the time of a test.
struct Scope {
  Record record;
  // These initializers run before the constructor body, so they hold the functions that were in
  // place before the recorders took over. Saving them after line-by-line assignment in the body
  // would save the recorders instead.
  LauncherStartFn start = LauncherStart;
  LauncherShellOpenFn shell = LauncherShellOpen;
  ToolMessageBoxFn box = ToolMessageBox;
  int (*sizable)(int) = LauncherSizableRule;
  char folder[256];
  // programFolder has to end in a backslash, because the program names are put straight behind it:
  // "...\prog dir\" and "DrostPlw.exe". The routes are emptied here, so a test sets its own after
  // building the Scope.
  Scope(const std::string &programFolder)
  {
    g_record = &record;
    LauncherStart = RecordStart;
    LauncherShellOpen = RecordShell;
    ToolMessageBox = RecordBox;
    std::memcpy(folder, g_launcherProgramFolder, sizeof folder);
    std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "%s",
                  programFolder.c_str());
    g_launcherInstance = GetModuleHandleA(nullptr);
    g_launcherRoutes = LauncherRoutes();
  }
  ~Scope()
  {
    LauncherStart = start;
    LauncherShellOpen = shell;
    ToolMessageBox = box;
    // The constructor leaves this rule alone; it is put back because a test may replace it while
    // the Scope lives.
    LauncherSizableRule = sizable;
    std::memcpy(g_launcherProgramFolder, folder, sizeof folder);
    g_launcherRoutes = LauncherRoutes();
  }
};

// The launcher dialog on a thread of its own.
struct RunningLauncher {
  LauncherSettings *settings;
  velktest::Thread thread;
  // The dialog runs its own message loop, so the thread starts in the initializer list and the
  // body waits until the frame shows. The settings must outlive the dialog, which works on the
  // caller's object and writes the placement and folder into it.
  explicit RunningLauncher(LauncherSettings *s)
      : settings(s), thread([s] { LauncherRunDialog(g_launcherInstance, s); })
  {
    EXPECT_TRUE(WaitFor([] { return g_launcher.frame && IsWindowVisible(g_launcher.frame); }));
    Sleep(200);  // the list of the folder fills after the show
  }
  HWND Frame() const { return g_launcher.frame; }
  HWND Child() const { return g_launcher.child; }
  // cmb13 is the file-name box of the common dialog. The message carries a pointer, which works
  // because the dialog is in the same process, and SendMessage returns after the dialog's thread
  // has handled it, so the next Press finds the new text.
  void Highlight(const char *text)
  {
    SendMessageA(Frame(), CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(text));
  }
  // Sent to the child, which holds the launcher's own buttons. The handler has finished when this
  // returns, so what it recorded directly can be read without a wait.
  void Press(int id) { SendMessageA(Child(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
  // Posted, so the dialog's own loop takes it and the thread can end. Tests compare the saved
  // placement only after this, when the dialog has written it to the settings.
  void Close()
  {
    PostMessageA(Frame(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(thread.Done(5000));
  }
};

// Reads up to 63 characters. The buffer starts zeroed, so a control that does not exist gives an
// empty string.
std::string Text(HWND window, int id)
{
  char text[64] = {};
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

// The analyzer's word splitting: blanks separate words, a double quote starts a run up to the
// next one, and a word wrapped whole in quotes loses them.
std::vector<std::string> AnalyzerWords(const std::string &line)
{
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size() && words.size() < 256) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i == line.size())
      break;
    std::string word;
    bool quoted = false;
    // A blank ends the word only outside quotes, so "b b.zv2" in quotes stays one word. A quote
    // that is not closed runs to the end of the line.
    for (; i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i]))); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      word += line[i];
    }
    // The size test keeps a lone quote, which is its own front and back, as a word. A word such as
    // x"b b" keeps its quotes because they do not wrap it whole.
    if (word.size() > 1 && word.front() == '"' && word.back() == '"')
      word = word.substr(1, word.size() - 2);
    words.push_back(word);
  }
  return words;
}

// Returns the scratch folder above "media", so a test can put programs, logs and pictures beside
// the listed files without them showing up in the list. One name has a blank, to exercise the
// quoting.
std::string MediaFolder()
{
  std::string dir = velktest::ScratchDir();
  std::string media = dir + "\\media";
  CreateDirectoryA(media.c_str(), nullptr);
  CreateDirectoryA((media + "\\sub").c_str(), nullptr);
  Touch(media + "\\a.zrv", "ZRVk", 4);
  Touch(media + "\\b b.zv2", "QZ2n", 4);
  Touch(media + "\\c.drs", "DRS4", 4);
  Touch(media + "\\d.avi", "RIFF", 4);
  Touch(media + "\\e.lst", "a.zrv\r\n", 7);
  Touch(media + "\\jobs.olst", "# jobs\r\n", 8);
  return dir;
}

}  // namespace

// The steps share one open launcher and one record, so each clears the lists it is about to
// compare. Some rely on the highlight left by the step before.
TEST(LauncherWindow, ButtonsBuildTheirCommandLines)
{
  std::string dir = MediaFolder();
  std::string prog = dir + "\\prog dir\\";
  Scope scope(prog);
  // Set after the Scope, which empties the routes, and before the dialog opens, where buttons
  // without a route are disabled. The Zarvo and About buttons get none here and are expected to be
  // disabled.
  g_launcherRoutes.zarvoPlayerOptions = ZarvoPlayerRoute;
  g_launcherRoutes.drostPlayerOptions = DrostPlayerRoute;
  g_launcherRoutes.listEditor = ListRoute;
  LauncherSettings settings = {};
  std::snprintf(settings.path, sizeof settings.path, "%s\\media", dir.c_str());
  // Stored switches for the player options. The line expected from "&Play" below does not contain
  // them.
  std::snprintf(settings.zarvoPlay, sizeof settings.zarvoPlay, "/L3");
  settings.x = 60;
  settings.y = 50;
  RunningLauncher launcher(&settings);
  HWND frame = launcher.Frame();
  ASSERT_NE(frame, nullptr);
  const std::string player = "\"" + prog + "VelkVideo64.exe\"";
  // The command lines carry the frame as a signed decimal number after "/#": a handle of 0x50A2C
  // would be written as 330284. Window handles have 32 significant bits, so the cast to int loses
  // nothing.
  const std::string owner = std::to_string(int(reinterpret_cast<intptr_t>(frame)));

  // The set-up: button texts, icons, and the buttons whose dialogs are not there stay disabled.
  EXPECT_EQ(Text(frame, IDOK), "&Play");
  EXPECT_EQ(Text(frame, IDCANCEL), "Close");
  EXPECT_NE(SendDlgItemMessageA(launcher.Child(), LAUNCHER_ZARVO, BM_GETIMAGE, IMAGE_ICON, 0), 0);
  EXPECT_NE(SendDlgItemMessageA(launcher.Child(), LAUNCHER_DROST, BM_GETIMAGE, IMAGE_ICON, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(launcher.Child(), LAUNCHER_ZARVO)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(launcher.Child(), LAUNCHER_ABOUT)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(launcher.Child(), LAUNCHER_ADVANCED_PLAY)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(launcher.Child(), LAUNCHER_ANALYZE)));
  HMENU menu = GetSystemMenu(frame, FALSE);
  // GetMenuState gives -1 for a command the menu does not have, so this proves the three items are
  // there, whatever their state.
  for (UINT command : {SC_RESTORE, SC_MINIMIZE, SC_MAXIMIZE})
    EXPECT_NE(GetMenuState(menu, command, MF_BYCOMMAND), UINT(-1)) << command;
  velktest::SaveWindowShot(frame, dir + "\\launcher.bmp");

  // "&Play": the Zarvo files in one player, the Drosset file in DrostPlw.exe, the rest through
  // the shell; the dialog stays.
  launcher.Highlight("\"a.zrv\" \"b b.zv2\" \"c.drs\" \"d.avi\"");
  // Posted, so the launcher handles it later on its own thread; the lists may be compared only
  // after the wait has seen both starts.
  PostMessageA(frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitFor([&] { return scope.record.Count(&Record::starts) == 2; }));
  std::vector<std::string> starts = scope.record.Copy(&Record::starts);
  // The two Zarvo names share one start, in the order they were highlighted. The comparison is
  // exact to the blank, including the doubled one after ZarvoPlay and the one that ends the
  // DrostPlw.exe line.
  EXPECT_EQ(starts[0], player + " ZarvoPlay  \"a.zrv\" \"b b.zv2\" /! /#" + owner);
  EXPECT_EQ(starts[1], "\"" + prog + "DrostPlw.exe\"  \"c.drs\" /! /#" + owner + " ");
  std::vector<std::string> programs = scope.record.Copy(&Record::programs);
  EXPECT_EQ(programs[0], prog + "VelkVideo64.exe");
  EXPECT_EQ(programs[1], prog + "DrostPlw.exe");
  ASSERT_EQ(scope.record.Count(&Record::shell), 1u);
  EXPECT_EQ(scope.record.Copy(&Record::shell)[0], "play|d.avi|" + std::string(settings.path));
  EXPECT_TRUE(IsWindow(frame));

  // A typed switch is one more name, never a switch of the player's line.
  scope.record.starts.clear();
  scope.record.shell.clear();
  // With 2 from the shell, "/Z" is tried with the verb "play", then with the default verb, and
  // after that the notice appears. The player's line must hold a.zrv alone.
  scope.record.shellResult = 2;
  launcher.Highlight("\"a.zrv\" /Z");
  SendMessageA(launcher.Child(), LAUNCHER_MSG_PLAY, 0, 0);
  ASSERT_EQ(scope.record.Count(&Record::starts), 1u);
  EXPECT_EQ(scope.record.Copy(&Record::starts)[0], player + " ZarvoPlay  \"a.zrv\" /! /#" + owner);
  EXPECT_EQ(scope.record.Copy(&Record::shell),
            (std::vector<std::string>{"play|/Z|" + std::string(settings.path),
                                      "(default)|/Z|" + std::string(settings.path)}));
  ASSERT_TRUE(WaitFor([&] { return scope.record.Count(&Record::boxes) == 1; }));
  EXPECT_EQ(scope.record.Copy(&Record::boxes)[0], "Error opening the file.");
  EXPECT_EQ(scope.record.Copy(&Record::captions)[0], "Notice...");

  // A list file goes to the list-file editor.
  launcher.Highlight("e.lst");
  SendMessageA(launcher.Child(), LAUNCHER_MSG_PLAY, 0, 0);
  // The name was highlighted bare but reaches the route in quotes. The whole list is compared, so
  // this also shows that no route was called in the earlier steps.
  EXPECT_EQ(scope.record.Copy(&Record::routes), (std::vector<std::string>{"list editor|\"e.lst\""}));

  // Analyze: one line whose words are the two names.
  scope.record.starts.clear();
  launcher.Highlight("\"a.zrv\" \"b b.zv2\"");
  launcher.Press(LAUNCHER_ANALYZE);
  ASSERT_EQ(scope.record.Count(&Record::starts), 1u);
  std::string line = scope.record.Copy(&Record::starts)[0];
  ASSERT_EQ(line.compare(0, player.size(), player), 0) << line;
  // A writable copy with its own terminator: UtilTakeToken takes the first word out of the buffer,
  // and what stays in it is then split as the analyzer would do it.
  std::vector<char> rest(line.begin() + ptrdiff_t(player.size()), line.end());
  rest.push_back(0);
  char word[64];
  UtilTakeToken(word, sizeof word, rest.data());
  EXPECT_STREQ(word, "VelkAna");
  EXPECT_EQ(AnalyzerWords(rest.data()), (std::vector<std::string>{"a.zrv", "b b.zv2"}));

  // File info: one process per name. System info: one.
  scope.record.starts.clear();
  // Nothing is highlighted anew: the two names come from the analyze step above, hence two
  // VelkInfo lines. The system info line does not depend on the highlight.
  launcher.Press(LAUNCHER_FILE_INFO);
  launcher.Press(LAUNCHER_SYSTEM_INFO);
  EXPECT_EQ(scope.record.Copy(&Record::starts),
            (std::vector<std::string>{player + " VelkInfo /#" + owner + " \"a.zrv\"",
                                      player + " VelkInfo /#" + owner + " \"b b.zv2\"",
                                      player + " VelkSI /#" + owner}));

  // A batch list opens in a batch editor of its own.
  scope.record.starts.clear();
  launcher.Highlight("jobs.olst");
  launcher.Press(LAUNCHER_BATCH);
  EXPECT_EQ(scope.record.Copy(&Record::starts),
            (std::vector<std::string>{player + " VelkBatch \"jobs.olst\" /#" + owner}));

  // Advanced play: one kind at a time; the player options get the list.
  scope.record.boxes.clear();
  // A null box or route means that none is expected. The cases show that .zrv and .zv2 count as
  // one kind, while .zrv with .drs is refused.
  struct Case {
    const char *selection, *box, *route;
  } cases[] = {
      {"\"a.zrv\" \"c.drs\"", "To play multiple files at once, highlight all the same kind of file.", nullptr},
      {"\"a.zrv\" \"d.avi\"", "Advanced playback options are only available for Zarvo and Drosset files.", nullptr},
      {"\"a.zrv\" \"b b.zv2\"", nullptr, "zarvo player|\"a.zrv\" \"b b.zv2\""},
      {"c.drs", nullptr, "drost player|\"c.drs\""},
  };
  for (const Case &c : cases) {
    scope.record.boxes.clear();
    scope.record.routes.clear();
    launcher.Highlight(c.selection);
    launcher.Press(LAUNCHER_ADVANCED_PLAY);
    std::vector<std::string> boxes = scope.record.Copy(&Record::boxes);
    std::vector<std::string> routes = scope.record.Copy(&Record::routes);
    EXPECT_EQ(boxes.empty() ? "" : boxes[0], c.box ? c.box : "") << c.selection;
    // Only the first route is compared, since the Zarvo route adds a second entry with the
    // switches.
    EXPECT_EQ(routes.empty() ? "" : routes[0], c.route ? c.route : "") << c.selection;
  }

  // A start that fails is told through the launcher's notice.
  scope.record.boxes.clear();
  // Left at 2 for the rest of the test, because opening the folder below starts no program.
  scope.record.startResult = 2;
  launcher.Press(LAUNCHER_SYSTEM_INFO);
  ASSERT_TRUE(WaitFor([&] { return scope.record.Count(&Record::boxes) == 1; }));
  EXPECT_EQ(scope.record.Copy(&Record::boxes)[0], "Error loading Velk system info.");

  // Opening a folder of the list makes it the launcher's folder.
  launcher.Highlight("sub");
  PostMessageA(frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitFor([&] { return std::string(settings.path) == dir + "\\media\\sub"; }))
      << settings.path;
  launcher.Close();
}

// Three stages share the values: a sizable dialog is moved and closed, the result goes through the
// stored settings, and a dialog that is not sizable opens from what was read back.
TEST(LauncherWindow, PlacementIsKept)
{
  std::string dir = MediaFolder();
  Scope scope(dir + "\\");
  LauncherSettings settings = {};
  // Fills the fields this test does not set from the stored settings; the path and the rectangle
  // are overwritten afterwards.
  LauncherReadSettings(&settings);
  std::snprintf(settings.path, sizeof settings.path, "%s\\media", dir.c_str());

  // Sizable: the stored rectangle whole.
  LauncherSizableRule = [](int) { return 1; };
  settings.x = 50;
  settings.y = 40;
  settings.w = 900;
  settings.h = 560;
  {
    RunningLauncher launcher(&settings);
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    GetWindowPlacement(launcher.Frame(), &wp);
    EXPECT_EQ(wp.rcNormalPosition.left, 50);
    EXPECT_EQ(wp.rcNormalPosition.top, 40);
    // The placement holds edges, not sizes: 50 + 900 = 950 here, and 40 + 560 = 600 for the
    // bottom.
    EXPECT_EQ(wp.rcNormalPosition.right, 950);
    EXPECT_EQ(wp.rcNormalPosition.bottom, 600);
    EXPECT_TRUE(GetWindowLongA(launcher.Frame(), GWL_STYLE) & WS_MAXIMIZEBOX);
    // The frame cannot be made narrower than the panel and its margin.
    MINMAXINFO info = {};
    SendMessageA(launcher.Frame(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_GT(g_launcher.templateWidth, 300);
    EXPECT_GT(g_launcher.buttonMargin, 0);
    // With a template width of 420 and a margin of 10, the least width would be 420 + 10 + 200 =
    // 630.
    EXPECT_EQ(info.ptMinTrackSize.x, g_launcher.templateWidth + g_launcher.buttonMargin + 200);
    // All four numbers differ from the stored ones, so the values checked after Close can come
    // only from the window itself.
    SetWindowPos(launcher.Frame(), nullptr, 80, 70, 880, 540, SWP_NOZORDER | SWP_NOACTIVATE);
    launcher.Close();
  }
  EXPECT_EQ(settings.x, 80);
  EXPECT_EQ(settings.y, 70);
  EXPECT_EQ(settings.w, 880);
  EXPECT_EQ(settings.h, 540);

  // Through the settings to the next start.
  LauncherWriteSettings(&settings);
  // Starts zeroed, so that matching values must have come through the store and not from the first
  // object.
  LauncherSettings next = {};
  LauncherReadSettings(&next);
  EXPECT_EQ(std::string(next.path), std::string(settings.path));
  EXPECT_EQ(next.x, 80);
  EXPECT_EQ(next.y, 70);
  EXPECT_EQ(next.w, 880);
  EXPECT_EQ(next.h, 540);

  // Not sizable: moved to X, Y; the dialog keeps its own size.
  LauncherSizableRule = [](int) { return 0; };
  // A size the dialog must ignore in this mode; the width check below would notice if it were
  // applied.
  next.w = 1100;
  next.h = 900;
  {
    RunningLauncher launcher(&next);
    RECT r;
    GetWindowRect(launcher.Frame(), &r);
    EXPECT_EQ(r.left, 80);
    EXPECT_EQ(r.top, 70);
    EXPECT_NE(r.right - r.left, 1100);
    EXPECT_FALSE(GetWindowLongA(launcher.Frame(), GWL_STYLE) & WS_MAXIMIZEBOX);
    EXPECT_FALSE(GetWindowLongA(launcher.Frame(), GWL_STYLE) & WS_THICKFRAME);
    launcher.Close();
  }
  EXPECT_EQ(next.x, 80);
  EXPECT_EQ(next.y, 70);
}

TEST(LauncherWindow, DrostPlayerStartsFromAFolderWithABlank)
{
  std::string dir = MediaFolder();
  std::string prog = dir + "\\prog dir\\";
  CreateDirectoryA(prog.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((velktest::BinDir() + "\\..\\tools\\drostplw_standin.exe").c_str(),
                        (prog + "DrostPlw.exe").c_str(), FALSE));
  // A program of the folder's first word, which an unquoted line would start instead.
  ASSERT_TRUE(CopyFileA((velktest::BinDir() + "\\..\\tools\\drostplw_standin.exe").c_str(),
                        (dir + "\\prog.exe").c_str(), FALSE));
  Scope scope(prog);
  // Puts the real start function back, so a process does run, while shell calls and message boxes
  // are still recorded.
  LauncherStart = scope.start;
  LauncherSettings settings = {};
  std::snprintf(settings.path, sizeof settings.path, "%s\\media", dir.c_str());
  // No dialog is opened here: LauncherPlaySelection gets just the settings it needs. The frame
  // stays null, which is why the expected line ends in "/#0 ".
  g_launcher = LauncherBlock();
  g_launcher.settings = &settings;
  const std::string log = dir + "\\line.txt";
  // A child process inherits the environment as it is when it starts, so this has to come before
  // the start. It is removed again after the wait, so later children do not see it.
  SetEnvironmentVariableA("VELK_STANDIN_LOG", log.c_str());
  LauncherPlaySelection("c.drs");
  std::string text;
  WaitFor([&] {
    FILE *f = std::fopen(log.c_str(), "rb");
    if (!f)
      return false;
    char buffer[1024];
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
    // The file can exist before it is fully written, so the wait goes on until the text ends in a
    // newline; each try reads it from the start.
    return !text.empty() && text.back() == '\n';
  });
  SetEnvironmentVariableA("VELK_STANDIN_LOG", nullptr);
  EXPECT_EQ(text, "\"" + prog + "DrostPlw.exe\"  \"c.drs\" /! /#0 \n");
  EXPECT_TRUE(scope.record.boxes.empty());
  // The block points to settings on this test's stack, so it is emptied before they go.
  g_launcher = LauncherBlock();
}

namespace {

// Editor answers the query and takes jobs. Silent returns 0 to the query. Hung has a window but
// handles no messages. Refuses answers the query and then returns 0 to the job itself.
enum class Answer { Editor, Silent, Hung, Refuses };

// A top-level window titled like the batch editor, on a thread of its own.
struct Receiver {
  Answer answer;
  // A manual-reset event: once set it stays set, so the pumping loop sees it at its next check
  // even if it was not waiting at that moment.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> window{nullptr};
  std::mutex lock;
  std::vector<std::string> jobs;
  std::vector<WPARAM> senders;
  // Has to stay the last member. Members are built in the order of their declaration and the
  // thread enters Run at once, so the event, the lock and the lists must exist by then.
  velktest::Thread thread;

  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
  {
    // Null for the messages that arrive during creation, before Run has stored the pointer; those
    // go to the default procedure.
    Receiver *self = reinterpret_cast<Receiver *>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (self && m == LAUNCHER_BATCH_QUERY)
      return self->answer == Answer::Silent ? 0 : LAUNCHER_BATCH_ANSWER;
    if (self && m == WM_COPYDATA) {
      if (self->answer == Answer::Refuses)
        return 0;
      const COPYDATASTRUCT *data = reinterpret_cast<const COPYDATASTRUCT *>(lp);
      std::lock_guard<std::mutex> hold(self->lock);
      EXPECT_EQ(data->dwData, 1u);
      // cbData counts the closing zero: "cd C:\My Videos" has 15 characters and arrives as 16
      // bytes. The data is valid only while the message is handled, so it is copied.
      self->jobs.emplace_back(static_cast<const char *>(data->lpData), data->cbData - 1);
      EXPECT_EQ(static_cast<const char *>(data->lpData)[data->cbData - 1], 0);
      self->senders.push_back(wp);
      return 1;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
  void Run()
  {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VelkBatchReceiverTest";
    // The receivers share this class. While it is registered, a later call fails and CreateWindowA
    // uses the class that is already there.
    RegisterClassA(&wc);
    HWND w = CreateWindowA("VelkBatchReceiverTest", kLauncherBatchTitle, WS_OVERLAPPED, 0, 0, 10,
                           10, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Published after the user data is set: the constructor waits for this value, so a query sent
    // afterwards finds its Receiver.
    window = w;
    if (answer == Answer::Hung) {
      // Blocks without looking at the message queue, so messages sent from other threads stay
      // unanswered until the release.
      WaitForSingleObject(release, INFINITE);
    } else {
      while (WaitForSingleObject(release, 0) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
          DispatchMessageA(&msg);
        // Wakes for the release event or for any message, and at the latest after 20 ms, so
        // queries are answered quickly without a busy loop.
        MsgWaitForMultipleObjects(1, &release, FALSE, 20, QS_ALLINPUT);
      }
    }
    // A window can be destroyed only by the thread that created it, so this is done here and not
    // in the destructor.
    DestroyWindow(w);
  }
  explicit Receiver(Answer a) : answer(a), thread([this] { Run(); })
  {
    EXPECT_TRUE(WaitFor([this] { return window.load() != nullptr; }));
  }
  // The order matters: the event lets Run leave its loop, Join waits until it has destroyed the
  // window, and only then may the handle be closed.
  ~Receiver()
  {
    SetEvent(release);
    thread.Join();
    CloseHandle(release);
  }
};

}  // namespace

TEST(LauncherBatch, HandOverByWindowProtocol)
{
  std::string dir = velktest::ScratchDir();
  Scope scope(dir + "\\prog dir\\");
  // A bare window stands in for the launcher's frame; what counts is its handle, which appears as
  // the sender of jobs and in the "/#" part of the started line.
  HWND frame = CreateWindowA("STATIC", "frame", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  g_launcher = LauncherBlock();
  g_launcher.frame = frame;
  const std::string job = "VelkVideo64.exe Zarvoc \"a b.avi\" \"a b.zrv\" /# /#";

  {
    // An editor gets the folder and the job, the launcher frame named as the sender.
    Receiver editor(Answer::Editor);
    EXPECT_EQ(LauncherFindBatchEditor(), editor.window.load());
    LauncherSendToBatch("cd C:\\My Videos");
    LauncherSendToBatch(job.c_str());
    // The lists are written by the receiver's thread, so they are read under its lock.
    std::lock_guard<std::mutex> hold(editor.lock);
    EXPECT_EQ(editor.jobs, (std::vector<std::string>{"cd C:\\My Videos", job}));
    EXPECT_EQ(editor.senders, (std::vector<WPARAM>{WPARAM(frame), WPARAM(frame)}));
  }
  {
    // A window that does not answer is passed over; a hung one costs a share of the second.
    Receiver editor(Answer::Editor);
    Receiver silent(Answer::Silent);
    Receiver hung(Answer::Hung);
    uint32_t start = TimerMsRead();
    EXPECT_EQ(LauncherFindBatchEditor(), editor.window.load());
    EXPECT_LT(TimerMsRead() - start, 1000u);
  }
  EXPECT_TRUE(scope.record.starts.empty());

  const std::string owner = std::to_string(int(reinterpret_cast<intptr_t>(frame)));
  // The default list is looked for in the program folder, and the line ends in "/D".
  const std::string started = "\"" + dir + "\\prog dir\\VelkVideo64.exe\" VelkBatch \"" + dir +
                              "\\prog dir\\Default.olst\" /#" + owner + " /D";
  {
    // Without an editor that answers, the default one is started once; the job is not lost
    // silently.
    Receiver silent(Answer::Silent);
    uint32_t start = TimerMsRead();
    EXPECT_EQ(LauncherFindBatchEditor(), nullptr);
    uint32_t spent = TimerMsRead() - start;
    // After starting the editor the search keeps looking for about a second before it gives up.
    // The list below still holds one start, so it is not started again at each look.
    EXPECT_GE(spent, 1000u);
    EXPECT_LT(spent, 1600u);
    EXPECT_EQ(scope.record.starts, std::vector<std::string>{started});
    LauncherSendToBatch(job.c_str());
    // Exactly one box: the search above that found nothing was silent, and only the lost job is
    // reported, with its whole text.
    EXPECT_EQ(scope.record.boxes,
              std::vector<std::string>{"The Velk batch editor did not take this job:\n" + job});
  }
  {
    // An editor that answers but does not take the job: told after the second.
    scope.record.boxes.clear();
    Receiver refuses(Answer::Refuses);
    uint32_t start = TimerMsRead();
    LauncherSendToBatch(job.c_str());
    uint32_t spent = TimerMsRead() - start;
    EXPECT_GE(spent, 1000u);
    EXPECT_LT(spent, 1600u);
    EXPECT_EQ(scope.record.boxes,
              std::vector<std::string>{"The Velk batch editor did not take this job:\n" + job});
  }
  {
    // An editor that cannot be started is told once.
    scope.record.boxes.clear();
    scope.record.starts.clear();
    scope.record.startResult = 2;
    EXPECT_EQ(LauncherFindBatchEditor(), nullptr);
    LauncherSendToBatch(job.c_str());
    // Two calls give two starts and two notices. LauncherSendToBatch adds no message of its own
    // about the job when the editor could not be started.
    EXPECT_EQ(scope.record.starts.size(), 2u);
    EXPECT_EQ(scope.record.boxes, (std::vector<std::string>{"Error loading the Velk scheduler.",
                                                            "Error loading the Velk scheduler."}));
  }
  DestroyWindow(frame);
  g_launcher = LauncherBlock();
}

TEST(LauncherBatch, MixerChoice)
{
  std::string dir = MediaFolder();
  Scope scope(dir + "\\");
  LauncherSettings settings = {};
  std::snprintf(settings.path, sizeof settings.path, "%s\\media", dir.c_str());
  g_launcher = LauncherBlock();
  g_launcher.settings = &settings;
  // A result of 1 is the Zarvo mixer and 0 the Drosset one. The question comes only when both
  // kinds are highlighted, and then Yes gives 1 and No gives 0. Drosset files without Zarvo ones
  // give 0 unasked; an empty selection gives 1.
  struct Case {
    const char *selection;
    int answer, mixer;
    bool asked;
  } cases[] = {
      {"", IDYES, 1, false},          {"a.zrv", IDYES, 1, false},
      {"d.avi", IDYES, 1, false},     {"\"c.drs\" \"d.avi\"", IDYES, 0, false},
      {"\"a.zrv\" \"c.drs\"", IDYES, 1, true}, {"\"c.drs\" \"b b.zv2\"", IDNO, 0, true},
  };
  for (const Case &c : cases) {
    scope.record.boxes.clear();
    scope.record.captions.clear();
    scope.record.boxAnswer = c.answer;
    EXPECT_EQ(LauncherChooseMixer(c.selection), c.mixer) << c.selection;
    EXPECT_EQ(!scope.record.boxes.empty(), c.asked) << c.selection;
    if (c.asked) {
      EXPECT_EQ(scope.record.boxes[0],
                "Do you want to use the Zarvo mixer (hit No for the Drosset Mixer)?");
      EXPECT_EQ(scope.record.captions[0], "Zarvo or Drosset Mixer");
    }
  }
  g_launcher = LauncherBlock();
}

TEST(LauncherWindow, LongSelectionsAreNeverCut)
{
  std::string dir = velktest::ScratchDir();
  Scope scope(dir + "\\");
  g_launcher = LauncherBlock();
  // Each name adds 18 characters: 15 for clip_000000.zrv, two quotes and a blank.
  auto selection = [](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "\"clip_%06d.zrv\" ", i);
      s += name;
    }
    return s;
  };
  // Past the fixed buffers of old, whole.
  LauncherRunAnalyzer(selection(1000).c_str());
  ASSERT_EQ(scope.record.starts.size(), 1u);
  EXPECT_EQ(scope.record.starts[0].size(),
            ("\"" + dir + "\\VelkVideo64.exe\" VelkAna").size() + 1000 * 18);
  EXPECT_NE(scope.record.starts[0].find("\"clip_000999.zrv\""), std::string::npos);
  // Past what the system takes: told, and nothing started.
  LauncherRunAnalyzer(selection(2000).c_str());
  EXPECT_EQ(scope.record.starts.size(), 1u);
  EXPECT_EQ(scope.record.boxes, std::vector<std::string>{"The command line is too long for the "
                                                          "system: highlight fewer files."});
  g_launcher = LauncherBlock();
}

namespace {

struct LauncherFrameSearch {
  DWORD process;
  HWND frame;
};
// Matches on process id, visibility and title together, so a launcher that belongs to another
// process is not mistaken for the one under test. Returning FALSE ends the enumeration at the
// first match.
BOOL CALLBACK VisitLauncherFrame(HWND w, LPARAM p)
{
  LauncherFrameSearch *f = reinterpret_cast<LauncherFrameSearch *>(p);
  DWORD process = 0;
  GetWindowThreadProcessId(w, &process);
  char title[64] = {};
  GetWindowTextA(w, title, sizeof title);
  if (process == f->process && IsWindowVisible(w) && std::strcmp(title, "Velkstudio") == 0) {
    f->frame = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

TEST(LauncherWindow, VelkVideo64WithoutAWordShowsTheLauncher)
{
  std::string dir = MediaFolder();
  // Written before the process starts, because it takes its folder and place from here. Width and
  // height are 0, so the later check for a width above 0 shows that the launcher stored its own.
  LauncherRegWriteString("Velkstudio", "Path", (dir + "\\media").c_str(), 0);
  LauncherRegWriteInt("Velkstudio", "X", 130, 0);
  LauncherRegWriteInt("Velkstudio", "Y", 120, 0);
  LauncherRegWriteInt("Velkstudio", "W", 0, 0);
  LauncherRegWriteInt("Velkstudio", "H", 0, 0);
  std::string line = "\"" + velktest::BinDir() + "\\..\\..\\bin\\VelkVideo64.exe\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  LauncherFrameSearch find = {pi.dwProcessId, nullptr};
  EXPECT_TRUE(WaitFor([&] {
    EnumWindows(VisitLauncherFrame, reinterpret_cast<LPARAM>(&find));
    return find.frame != nullptr;
  }, 20000));
  if (find.frame) {
    Sleep(300);
    RECT r;
    GetWindowRect(find.frame, &r);
    EXPECT_EQ(r.left, 130);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(Text(find.frame, IDOK), "&Play");
    // SWP_NOSIZE makes the two zeros for the size meaningless; only the position changes, from
    // 130, 120 to 150, 140.
    SetWindowPos(find.frame, nullptr, 150, 140, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PostMessageA(find.frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  // Starts at 1, so a failed query of the exit code fails the test too.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  // A launcher that has not ended within the wait is stopped here, so it does not stay behind; the
  // check for 0 below still fails.
  if (code == STILL_ACTIVE)
    TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  // Placement and folder written back.
  EXPECT_EQ(LauncherRegReadInt("Velkstudio", "X", 0), 150);
  EXPECT_EQ(LauncherRegReadInt("Velkstudio", "Y", 0), 140);
  EXPECT_GT(LauncherRegReadInt("Velkstudio", "W", 0), 0);
  char path[256];
  LauncherRegReadString("Velkstudio", "Path", "", path, sizeof path);
  EXPECT_EQ(std::string(path), dir + "\\media");
}

namespace {

// Waits for a common dialog of ours by its title, types into its file-name box and presses OK.
void AnswerFileDialog(const char *title, const char *typed, std::string *proposed)
{
  HWND dialog = nullptr;
  EXPECT_TRUE(WaitFor([&] {
    dialog = FindWindowA("#32770", title);
    return dialog && IsWindowVisible(dialog);
  }));
  if (!dialog)
    return;
  Sleep(200);
  char shown[512] = {};
  // Reads the file-name box before anything is typed, so it shows the launcher's proposal.
  SendMessageA(dialog, CDM_GETSPEC, sizeof shown, reinterpret_cast<LPARAM>(shown));
  *proposed = shown;
  if (typed)
    SendMessageA(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(typed));
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace

TEST(LauncherWindow, Pickers)
{
  std::string dir = MediaFolder();
  Scope scope(dir + "\\");
  LauncherSettings settings = {};
  std::snprintf(settings.path, sizeof settings.path, "%s\\media", dir.c_str());
  g_launcher = LauncherBlock();
  g_launcher.settings = &settings;
  // One folder above the media folder, so the check at the end can tell that the current directory
  // has moved there.
  SetCurrentDirectoryA(dir.c_str());

  // The output name gets the kind's extension, and "New_" when that changed nothing.
  char name[256] = "a.zrv";
  int chosen = 0;
  std::string proposed;
  {
    velktest::Thread picker([&] { chosen = LauncherChooseOutputFile(name, LAUNCHER_OUT_ZRV, "Save as", nullptr); });
    AnswerFileDialog("Save as", nullptr, &proposed);
    EXPECT_TRUE(picker.Done(5000));
  }
  EXPECT_EQ(proposed, "New_a.zrv");
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(std::string(name), dir + "\\media\\New_a.zrv");

  // Several inputs in the launcher folder come back bare and quoted; one alone, bare.
  std::string inputs;
  {
    velktest::Thread picker([&] {
      chosen = LauncherChooseInputFiles(&inputs, 1 | LAUNCHER_PICK_MULTI, "Inputs", nullptr);
    });
    AnswerFileDialog("Inputs", "\"a.zrv\" \"c.drs\"", &proposed);
    EXPECT_TRUE(picker.Done(5000));
  }
  EXPECT_EQ(chosen, 1);
  // With several names each one is followed by a blank, the last included. The single pick below
  // has neither quotes nor a blank.
  EXPECT_EQ(inputs, "\"a.zrv\" \"c.drs\" ");
  {
    velktest::Thread picker([&] { chosen = LauncherChooseInputFiles(&inputs, 1, "Input", nullptr); });
    AnswerFileDialog("Input", "d.avi", &proposed);
    EXPECT_TRUE(picker.Done(5000));
  }
  EXPECT_EQ(inputs, "d.avi");
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  EXPECT_EQ(std::string(cwd), std::string(settings.path));
  g_launcher = LauncherBlock();
}
