// VelkVideo32's reduced launcher, built 64-bit: the play and batch-editor starts recorded through
// the foundation's start seam, the 64-bit answer under wine64, the packer's command line, and the
// panel with its About boxes under Xvfb.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion32/companion32.h"
#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/playconv_dlg.h"
#include "resources/resource_ids.h"
#include "testsupport.h"

namespace {

// RecordStart and RecordBox write here through g_record, since plain function pointers carry no
// context. The lock is needed because the panel runs on a thread of its own while the test thread
// reads.
struct Record {
  std::mutex lock;
  std::vector<std::string> starts, captions;
};
// Points into the living Scope, so the two recorders may be called only while one exists.
Record *g_record;

// Keeps a copy of the command line, since the buffer belongs to the caller. No process is started,
// so the named programs need not exist.
int32_t RecordStart(const char *, char *line)
{
  std::lock_guard<std::mutex> hold(g_record->lock);
  g_record->starts.push_back(line);
  return 33;
}
// Answers at once, so no modal box can hold up the dialog thread; the text and the flags are
// dropped.
int RecordBox(HWND__ *, const char *, const char *caption, uint32_t)
{
  std::lock_guard<std::mutex> hold(g_record->lock);
  g_record->captions.push_back(caption);
  return IDOK;
}

// Seams and program folder for the time of a test; the folder has a blank in it.
struct Scope {
  Record record;
  // The member initializers run before the constructor's body, so these two still hold the
  // previous functions when the recorders are put in.
  LauncherStartFn start = LauncherStart;
  ToolMessageBoxFn box = ToolMessageBox;
  char folder[256];
  std::string media;
  Scope()
  {
    // Must come before the two seams change, because the recorders go through this pointer.
    g_record = &record;
    LauncherStart = RecordStart;
    ToolMessageBox = RecordBox;
    std::memcpy(folder, g_launcherProgramFolder, sizeof folder);
    // The closing backslash lets file names be appended directly, here and in the expected command
    // lines.
    media = velktest::ScratchDir() + "\\prog dir\\";
    CreateDirectoryA(media.c_str(), nullptr);
    std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "%s", media.c_str());
    g_launcherInstance = GetModuleHandleA(nullptr);
  }
  ~Scope()
  {
    LauncherStart = start;
    ToolMessageBox = box;
    std::memcpy(g_launcherProgramFolder, folder, sizeof folder);
  }
  // Writes the bytes up to the first zero, without the terminator. The path is returned even when
  // the file could not be opened; that case is marked as a failure but does not stop the test.
  std::string Touch(const char *name, const char *bytes)
  {
    std::string path = media + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
      std::fwrite(bytes, 1, std::strlen(bytes), f);
      std::fclose(f);
    }
    return path;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<std::string> Starts()
  {
    std::lock_guard<std::mutex> hold(record.lock);
    return record.starts;
  }
  std::vector<std::string> Captions()
  {
    std::lock_guard<std::mutex> hold(record.lock);
    return record.captions;
  }
};

// Tests the condition about every 10 ms and once more after the last sleep. Only the sleeps count
// towards the limit, so a slow condition makes the wait longer; with ms at 0 it is tested once.
template <class Pred> bool WaitFor(Pred pred, uint32_t ms = 5000)
{
  for (uint32_t waited = 0; waited < ms; waited += 10) {
    if (pred())
      return true;
    Sleep(10);
  }
  return pred();
}

}  // namespace

TEST(Launcher32, SixtyFourBitWindowsUnderWine64)
{
  EXPECT_EQ(Launcher32Is64BitWindows(), 1);
  EXPECT_EQ(Launcher32Is64BitWindows(), 1);  // the stored answer
  // A 64-bit process is no WOW64 process: the lookup alone would have said no.
  EXPECT_EQ(Launcher32RunsUnderWow64(), 0);
}

TEST(Launcher32, PlayStartsBothPlayersWithQuotedPrograms)
{
  Scope scope;
  std::string zarvo = scope.Touch("a.zrv", "ZRVk"), drost = scope.Touch("c.drs", "DRS4");
  std::string folder = scope.media;
  // One string with two quoted paths must give two starts, in the order of the paths.
  Launcher32PlayFiles(("\"" + zarvo + "\" \"" + drost + "\"").c_str());
  std::vector<std::string> starts = scope.Starts();
  ASSERT_EQ(starts.size(), 2u);
  // The blanks are part of the comparison: both lines have two before the file, but only the
  // second ends in one.
  EXPECT_EQ(starts[0], "\"" + folder + "VelkVideo64.exe\" ZarvoPlay  \"" + zarvo + "\" /! /#0");
  EXPECT_EQ(starts[1], "\"" + folder + "DrostPlw.exe\"  \"" + drost + "\" /! /#0 ");
  // A bare name is taken whole, blanks and all.
  std::string blank = scope.Touch("b b.zrv", "ZRVk");
  Launcher32PlayFiles(blank.c_str());
  starts = scope.Starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2], "\"" + folder + "VelkVideo64.exe\" ZarvoPlay  \"" + blank + "\" /! /#0");
}

// The recorder only notes the command, so no editor window comes from it and the null result is
// the expected one.
TEST(Launcher32, BatchEditorStartedFromItsOwnProgram)
{
  Scope scope;
  // Nothing answers: the separate editor is started once, then the search gives up.
  EXPECT_EQ(Launcher32StartBatchEditor(), nullptr);
  std::vector<std::string> starts = scope.Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], "\"" + scope.media + "VelkBatch.exe\" \"" + scope.media +
                           "Default.olst\" /#0 /D");
}

TEST(Launcher32, PackerCommandQuotesItsPrograms)
{
  Scope scope;
  // The command is returned as text and nothing is started. Flag 1 gives /o, the made-up window
  // handle appears as decimal 77, and the file argument is passed on with the quotes it came with.
  EXPECT_EQ(Launcher32Velk2ExeCommand("ZarvoPlay", "out put.exe", "/L1", 1,
                                      reinterpret_cast<HWND__ *>(intptr_t(77)), "\"a.zrv\""),
            "\"" + scope.media + "Velk2EXE.exe\" \"" + scope.media + "ZarvoPlay.exe\" \"out put.exe\" "
            "\"/L1\" /o /#77 \"a.zrv\"");
  // An empty option still takes its place as a quoted pair, flag 0 leaves two blanks where /o
  // stood, and a null window becomes /#0.
  EXPECT_EQ(Launcher32Velk2ExeCommand("DrostPlw", "o.exe", "", 0, nullptr, "b.drs"),
            "\"" + scope.media + "Velk2EXE.exe\" \"" + scope.media + "DrostPlw.exe\" \"o.exe\" \"\"  "
            "/#0 b.drs");
}

TEST(Launcher32, ReducedPanelAndItsAboutBoxes)
{
  Scope scope;
  LauncherSettings settings = {};
  settings.x = settings.y = 100;
  // Default routes keep the result independent of what an earlier test in the process installed.
  g_launcherRoutes = LauncherRoutes();
  // The lambda refers to settings, which must outlive the dialog; being declared later, the thread
  // object is destroyed first.
  velktest::Thread thread([&settings] {
    LauncherRunDialog(g_launcherInstance, &settings, &kLauncher32Flavour);
  });
  // The other thread creates the window, so its handle may be null or the window hidden at first;
  // the child is read only afterwards.
  ASSERT_TRUE(WaitFor([] { return g_launcher.frame && IsWindowVisible(g_launcher.frame); }));
  HWND child = g_launcher.child;
  char group[64] = {};
  GetDlgItemTextA(child, LAUNCHER_GROUP, group, sizeof group);
  EXPECT_STREQ(group, " Velkstudio (32-bit): ");
  EXPECT_EQ(GetDlgItem(child, LAUNCHER_ZARVO), nullptr);
  EXPECT_EQ(GetDlgItem(child, LAUNCHER_BATCH), nullptr);
  EXPECT_NE(GetDlgItem(child, LAUNCHER_ADVANCED_PLAY), nullptr);
  // SendMessageA returns once the dialog's thread has handled the click, so the captions are
  // complete without another wait.
  for (int id : {LAUNCHER_ABOUT, 100}) {
    SendMessageA(child, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
  // Buttons without an action here start nothing.
  for (int id : {LAUNCHER_HELP, LAUNCHER_FAQ, LAUNCHER_NEW_VERSION})
    SendMessageA(child, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  // Posted, not sent, so this thread goes straight on to the wait with its limit of 5 seconds.
  PostMessageA(g_launcher.frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(thread.Done(5000));
  EXPECT_EQ(scope.Captions(), std::vector<std::string>(4, "About Velkstudio..."));
  EXPECT_TRUE(scope.Starts().empty());
}

namespace {

std::string g_playerTitle;
// Reads the title first, because the window may be gone after the cancel.
void PlayThenClose(void *window)
{
  HWND dialog = static_cast<HWND>(window);
  g_playerTitle = velktest::WindowTitle(dialog);
  SendMessageA(dialog, WM_COMMAND, IDOK, 0);  // "&Play": the dialog stays
  SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

TEST(Launcher32, AdvancedPlayOpensThePlayerDialogs)
{
  // The dialogs come from VelkVideo32's own resources; play goes to the 64-bit program under
  // 64-bit Windows, and the packer front end is VelkVideo32's.
  Scope scope;
  const std::string zarvo = scope.Touch("clip.zrv", "QZ2n....");
  const std::string drost = scope.Touch("film.drs", "DRS4....");
  // Installing the routes changes state of the whole process that Scope does not cover, so both
  // values are saved here and put back at the end.
  LauncherRoutes saved = g_launcherRoutes;
  LauncherPlayerFrontEnd front = g_launcherPlayerFrontEnd;
  Launcher32InstallRoutes();
  EXPECT_TRUE(g_launcherPlayerFrontEnd.makeExe == &Launcher32RunVelk2Exe);
  struct Case {
    std::string name, title, start;
  } cases[] = {
      {zarvo, "Zarvo Player - \"" + zarvo + "\" ...",
       "\"" + scope.media + "VelkVideo64.exe\" ZarvoPlay  \"" + zarvo + "\"   /#0 "},
      {drost, "Drosset Player - \"" + drost + "\" ...",
       "\"" + scope.media + "DrostPlw.exe\"  \"" + drost + "\"   /#0 "},
  };
  for (const Case &c : cases) {
    g_playerTitle.clear();
    // The record grows over the cases, so each one is measured against the count before it: play
    // adds one start and cancel none.
    const size_t before = scope.Starts().size();
    {
      // Waits for the title's fixed part, such as "Zarvo Player - ", the first 15 characters. It
      // must exist before the call below, which needs its callback to close the dialog.
      velktest::DialogDriver driver(c.title.substr(0, c.title.find(" - ") + 3), PlayThenClose);
      EXPECT_EQ(LauncherPlayWithOptions(("\"" + c.name + "\"").c_str()), 1);
    }
    EXPECT_EQ(g_playerTitle, c.title);
    const std::vector<std::string> starts = scope.Starts();
    ASSERT_EQ(starts.size(), before + 1) << c.name;
    EXPECT_EQ(starts.back(), c.start);
  }
  // Under wine64 the 64-bit answer holds: the 64-bit program with its player word.
  std::string program, word;
  Launcher32ZarvoPlayer(&program, &word);
  EXPECT_EQ(program + "|" + word, "VelkVideo64.exe|ZarvoPlay");
  g_launcherRoutes = saved;
  g_launcherPlayerFrontEnd = front;
}
