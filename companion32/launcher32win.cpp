// VelkVideo32's reduced launcher: the 64-bit launcher's dialog with a smaller panel whose actions
// start the separate players, the 64-bit program or the separate batch editor and packer.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "companion32/companion32.h"
#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/playconv_dlg.h"
#include "launcher/velk2exe.h"
#include "resources/resource_ids.h"

namespace {

// Supplies the parts in which this launcher differs from the shared dialog code.
// Launcher32RunLauncher reads the settings, installs the routes and runs the dialog with the
// flavour table, then writes the settings back. While the dialog runs, Launcher32DialogHook sees
// the messages first and answers commands and play requests itself, passing on the rest. Which
// player starts depends on whether Windows is 64-bit, an answer asked once and kept in g_is64.
const char kSection[] = "Velkstudio";
constexpr int kAboutMenu = 100;

int g_is64 = -1;  // unknown until asked

std::string Quoted(const std::string &text) { return '"' + text + '"'; }

void AboutRoute(HINSTANCE__ *, HWND__ *, const char *) { Launcher32ShowAbout(); }

}  // namespace

const LauncherFlavour kLauncher32Flavour = {"VELKVID", Launcher32DialogHook, LAUNCHER_ADVANCED_PLAY,
                                            "VelkBatch.exe", ""};

// The function is looked up by name because early Windows versions do not export it, and a direct
// import would keep the program from loading there. A missing function or a failed call gives 0,
// the same as plain 32-bit Windows.
int Launcher32RunsUnderWow64()
{
  typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleA("kernel32");
  IsWow64Fn isWow64 =
      kernel ? reinterpret_cast<IsWow64Fn>(
                   reinterpret_cast<void *>(GetProcAddress(kernel, "IsWow64Process")))
             : nullptr;
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64 ? 1 : 0;
}

int Launcher32Is64BitWindows()
{
  // The answer cannot change while the process runs, so only the first call asks; later calls
  // return the stored 0 or 1.
  if (g_is64 < 0) {
#ifdef _WIN64
    // A 64-bit process runs on 64-bit Windows by itself; WOW64 only tells 32-bit processes.
    g_is64 = 1;
#else
    g_is64 = Launcher32RunsUnderWow64();
#endif
  }
  return g_is64;
}

// On 64-bit Windows the player is a word given to the 64-bit program; otherwise it is a program of
// its own and the word is empty. Callers must handle both forms.
void Launcher32ZarvoPlayer(std::string *program, std::string *word)
{
  const int is64 = Launcher32Is64BitWindows();
  *program = is64 ? "VelkVideo64.exe" : "ZarvoPlay.exe";
  *word = is64 ? "ZarvoPlay" : "";
}

void Launcher32PlayFiles(const char *names)
{
  std::string program, word;
  Launcher32ZarvoPlayer(&program, &word);
  // The word gets its separating space only when there is one: " ZarvoPlay" on 64-bit Windows, ""
  // otherwise. The temporary string lives until the call returns, so its c_str() stays valid for
  // the call.
  LauncherPlayByKind(LauncherQuotedSelection(names), g_launcherProgramFolder + program,
                     word.empty() ? "" : (" " + word).c_str());
}

HWND__ *Launcher32StartBatchEditor()
{
  int reported;
  return LauncherFindOrStartBatchEditor(&kLauncher32Flavour, &reported);
}

void Launcher32ShowAbout()
{
  HWND__ *owner = g_launcher.frame;
  ToolMessageBox(owner,
                 "Velkstudio for 32-bit Windows - Version 2023.08\n"
                 "Zarvo Video Technology - Version 2023.08\n"
                 "Drosset Video Technology - Version 2023.08\n\n"
                 "Copyright (C) Velkware. All rights reserved.",
                 "About Velkstudio...", MB_OK | MB_ICONINFORMATION);
  ToolMessageBox(owner,
                 "You may use these programs to make and play videos, and give away the videos "
                 "and self-playing programs you make with them. The programs come as they are, "
                 "without any warranty.\n\n"
                 "Privacy: the programs send nothing about you anywhere. Only the version check "
                 "opens a page of the maker's web site, when you ask for it.",
                 "About Velkstudio...", MB_OK | MB_ICONINFORMATION);
}

// Gives, for a stub named S and owner 1234: "folder\Velk2EXE.exe" "folder\S.exe" "output"
// "switches" /o /#1234 inputs. The folder must already end in a backslash, because the names are
// appended directly. The inputs are added as they are, so names with spaces must arrive quoted.
// The owner window travels as a decimal number.
std::string Launcher32Velk2ExeCommand(const char *stub, const char *output, const char *switches,
                                      int overwrite, HWND__ *owner, const char *inputs)
{
  const std::string folder = g_launcherProgramFolder;
  return Quoted(folder + "Velk2EXE.exe") + ' ' + Quoted(folder + stub + ".exe") + ' ' +
         Quoted(output) + ' ' + Quoted(switches) + ' ' + (overwrite ? "/o" : "") + " /#" +
         std::to_string(intptr_t(owner)) + ' ' + inputs;
}

void Launcher32RunVelk2Exe(HINSTANCE__ *instance, HWND__ *owner, const char *selection,
                           const char *switches, int zarvoPlayer)
{
  LauncherVelk2ExeRun(instance, owner, selection, switches, zarvoPlayer, Launcher32Velk2ExeCommand);
}

intptr_t Launcher32DialogHook(HWND__ *child, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
  if (message == WM_COMMAND) {
    // Only advanced play and About act on this panel.
    int id = LOWORD(wParam);
    // Menu commands carry 0 here, which equals BN_CLICKED, so they pass this test along with
    // button clicks. Other control notifications and accelerator keys, which carry 1, are dropped.
    if (HIWORD(wParam) != BN_CLICKED)
      return 0;
    if (id == kAboutMenu || id == LAUNCHER_ABOUT)
      Launcher32ShowAbout();
    else if (id == LAUNCHER_ADVANCED_PLAY)
      LauncherPlayWithOptions(nullptr);
    // Commands stop here even when the id is unknown, so the shared hook below never receives
    // WM_COMMAND.
    return 0;
  }
  if (message == LAUNCHER_MSG_PLAY) {
    Launcher32PlayFiles(nullptr);
    return 0;
  }
  return LauncherHookProc(child, message, wParam, lParam);
}

void Launcher32ReadSettings(LauncherSettings *s)
{
  *s = LauncherSettings();
  // The structure was reset just before, so fields not read here keep their defaults. The keys
  // must match those in Launcher32WriteSettings, or a saved value would not come back.
  LauncherRegReadString(kSection, "ZarvoPlay", "", s->zarvoPlay, sizeof s->zarvoPlay);
  LauncherRegReadString(kSection, "DrostPlay", "", s->drostPlay, sizeof s->drostPlay);
  LauncherRegReadString(kSection, "Path", "", s->path, sizeof s->path);
  s->x = LauncherRegReadInt(kSection, "X", 100);
  s->y = LauncherRegReadInt(kSection, "Y", 100);
  s->w = LauncherRegReadInt(kSection, "W", 0);
  s->h = LauncherRegReadInt(kSection, "H", 0);
}

void Launcher32WriteSettings(const LauncherSettings *s)
{
  LauncherRegWriteString(kSection, "Path", s->path, 0);
  LauncherRegWriteString(kSection, "ZarvoPlay", s->zarvoPlay, 0);
  LauncherRegWriteString(kSection, "DrostPlay", s->drostPlay, 0);
  LauncherRegWriteInt(kSection, "X", s->x, 0);
  LauncherRegWriteInt(kSection, "Y", s->y, 0);
  LauncherRegWriteInt(kSection, "W", s->w, 0);
  LauncherRegWriteInt(kSection, "H", s->h, 0);
}

void Launcher32InstallRoutes()
{
  // The whole route table is reset first, so nothing from an earlier setup remains. The player
  // front end is not reset: only the two entries set below change.
  g_launcherRoutes = LauncherRoutes();
  g_launcherRoutes.about = AboutRoute;
  g_launcherRoutes.zarvoPlayerOptions = LauncherZarvoPlayShow;
  g_launcherRoutes.drostPlayerOptions = LauncherDrostPlayShow;
  g_launcherPlayerFrontEnd.zarvoPlayer = Launcher32ZarvoPlayer;
  g_launcherPlayerFrontEnd.makeExe = Launcher32RunVelk2Exe;
}

int Launcher32RunLauncher(HINSTANCE__ *instance)
{
  LauncherSettings s;
  Launcher32ReadSettings(&s);
  Launcher32InstallRoutes();
  LauncherRunDialog(instance, &s, &kLauncher32Flavour);
  // Written only after the dialog has returned, from the same structure the dialog was given. The
  // exit code is 0 whatever the dialog returned.
  Launcher32WriteSettings(&s);
  return 0;
}
