// The entry of VelkVideo32: the reading server, the two player words, the list of tools and, for
// a bare start, the reduced launcher.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "companion32/companion32.h"
#include "foundation/foundation.h"
#include "launcher/launcher.h"

namespace {

// Chooses what the process does from the first word of its command line. Launcher32WinMain sets
// the instance and program folder that the later steps read, then splits off the word: an empty
// line opens the launcher, the server word passes on the remaining switches, a player word starts
// a program from the same folder, and anything else ends in a message box with exit code 1.
// Message boxes and program starts go through two replaceable function pointers.
int DefaultMessageBox(const char *text, const char *caption, uint32_t type)
{
  return MessageBoxA(nullptr, text, caption, type);
}

uint32_t DefaultExec(const char *commandLine, int showCommand)
{
  return WinExec(commandLine, UINT(showCommand));
}

const char kToolList[] =
    "Commmandline tools:\n"
    "\n"
    "  VelkVideo32.exe ZarvoPlay - run Zarvo video player.\n"
    "  VelkVideo32.exe DrostPlay - run Drosset video player.\n"
    "\n"
    "Use /? with any command for the switches for that tool.";

int32_t StartPlayer(const char *folder, const char *program, const char *rest, int show)
{
  // The 8 extra bytes cover two quotes, a space and the terminator, so snprintf never cuts the
  // command.
  std::vector<char> command(std::strlen(folder) + std::strlen(program) + std::strlen(rest) + 8);
  std::snprintf(command.data(), command.size(), "\"%s%s\" %s", folder, program, rest);
  // A result of 32 or less counts as a failed start and gives exit code 1. Nothing waits for the
  // player to finish.
  return Launcher32Exec(command.data(), show) <= 32 ? 1 : 0;
}

}  // namespace

int (*Launcher32MessageBox)(const char *text, const char *caption, uint32_t type) = DefaultMessageBox;
uint32_t (*Launcher32Exec)(const char *commandLine, int showCommand) = DefaultExec;

// Folds only a to z, whatever the locale, and compares bytes as unsigned. Equality is 0, so
// callers must test the result against 0.
int Launcher32StrEqualNoCase(const char *a, const char *b)
{
  for (;; ++a, ++b) {
    int ca = uint8_t(*a), cb = uint8_t(*b);
    if (ca >= 'a' && ca <= 'z')
      ca -= 32;
    if (cb >= 'a' && cb <= 'z')
      cb -= 32;
    if (ca != cb)
      return ca < cb ? -1 : 1;
    if (!ca)
      return 0;
  }
}

int Launcher32WinMain(HINSTANCE__ *instance, HINSTANCE__ *, const char *commandLine, int showCommand)
{
  g_launcherInstance = instance;
  UtilSetDpiAware();
  LoadCursor(nullptr, IDC_WAIT);
  char module[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  module[n <= MAX_PATH ? n : MAX_PATH] = 0;
  LauncherProgramFolder(module, g_launcherProgramFolder, sizeof g_launcherProgramFolder);
  const char *folder = g_launcherProgramFolder;
  // The line is held whole: however long, nothing of it is cut or overruns a buffer.
  const char *given = commandLine ? commandLine : "";
  std::vector<char> line(given, given + std::strlen(given) + 1);
  // As large as the whole line, so even a line that is one long word fits.
  std::vector<char> word(line.size());
  UtilTrim(line.data());
  if (!line[0])
    return Launcher32RunLauncher(instance);
  UtilTakeToken(word.data(), word.size(), line.data());
  const char *w = word.data();
  if (Launcher32StrEqualNoCase(w, "velk32bitserver") == 0)
    return XprocServerMain(line.data());
  if (Launcher32StrEqualNoCase(w, "zarvoplay") == 0)
    return StartPlayer(folder, "ZarvoPlay.exe", line.data(), showCommand);
  if (Launcher32StrEqualNoCase(w, "drostplw") == 0 || Launcher32StrEqualNoCase(w, "drostply") == 0 ||
      Launcher32StrEqualNoCase(w, "drostplay") == 0)
    return StartPlayer(folder, "DrostPlw.exe", line.data(), showCommand);
  const char *text = Launcher32StrEqualNoCase(w, "/?") == 0 ? kToolList : "Unknown command line command.";
  Launcher32MessageBox(text, "Velkstudio", MB_OK | MB_ICONERROR);
  return 1;
}
