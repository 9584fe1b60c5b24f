// The command dispatch of VelkVideo64: the first word of the command line chooses a tool, whose
// entry gets the rest of the line; without a word the launcher starts.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "analyzer/velkana_main.h"
#include "launcher/launcher.h"
#include "launcher/velk2exe.h"
#include "launcher/velkbatch.h"
#include "tools/tools.h"

// Turns the launcher's command line into one call. LauncherDispatch cuts the first word off the
// line in place, compares it without regard to case, and hands the changed line to the matching
// entry, whose result it returns. With an empty line it opens the launcher dialog instead, between
// a read and a write of its settings in the registry. The program folder kept here goes straight
// in front of the player's file name, so it has to be filled, trailing separator included, before
// a dispatch can start that player.
HINSTANCE__ *g_launcherInstance;
char g_launcherProgramFolder[256];

// The box has no owner window, since it can appear before the launcher has one.
static int DefaultMessageBox(const char *text, const char *caption, uint32_t type)
{
  return MessageBoxA(nullptr, text, caption, type);
}
// LauncherDispatch shows its messages through this pointer, so a function of the same signature
// can take them over. It is called without a null check and must stay set.
int (*LauncherMessageBox)(const char *text, const char *caption, uint32_t type) =
    DefaultMessageBox;

namespace {

const char kSection[] = "Velkstudio";

const char kToolList[] =
    "Commmandline tools:\n"
    "\n"
    "  VelkVideo64.exe Zarvoc  - run Zarvo 1 compressor.\n"
    "  VelkVideo64.exe Zarvo2c - run Zarvo 2 compressor.\n"
    "  VelkVideo64.exe ZarvoPlay - run Zarvo video player.\n"
    "  VelkVideo64.exe ZarvoMix - run Zarvo sound mixer.\n"
    "  VelkVideo64.exe ZarvoConv - run Zarvo video converter.\n"
    "  VelkVideo64.exe VelkAna - run Velk Data Rate Analyzer.\n"
    "  VelkVideo64.exe VelkInfo - show info on media files.\n"
    "  VelkVideo64.exe VelkSI - show system information.\n"
    "  VelkVideo64.exe VelkBatch - run Velk batch editor.\n"
    "  VelkVideo64.exe Velk2EXE - run Zarvo or Drosset to EXE tool.\n"
    "  VelkVideo64.exe Drost - run Drosset video compressor.\n"
    "  VelkVideo64.exe DrostPlay - run Drosset video player.\n"
    "  VelkVideo64.exe DrostMix - run Drosset sound mixer.\n"
    "\n"
    "Use /? with any command for the switches for that tool.";

typedef int32_t (*ToolEntryFn)(HINSTANCE__ *, char *, int);

// Lets a version switch already on the line win; without one the default goes at the end. For
// zarvo2c the line "a.avi b.zv2" becomes "a.avi b.zv2 /v200".
int32_t Compressor(HINSTANCE__ *instance, char *line, int show, const char *version)
{
  if (UtilPeekIntSwitch(line, 'V', -1) != -1)
    return ZarvocMain(instance, line, show);
  // The line may be longer than the tool keeps; the version switch goes on a copy of it.
  std::vector<char> full(line, line + std::strlen(line));
  // The + 1 brings the terminating null of the version text along; the copied line came without
  // its own.
  full.insert(full.end(), version, version + std::strlen(version) + 1);
  return ZarvocMain(instance, full.data(), show);
}

// Starts the player as a separate process and does not wait for it. The program path is quoted
// because the folder may hold spaces.
int32_t StartDrostPlw(char *line, int show)
{
  // The whole line goes on: a fixed buffer would cut a long one inside a name or a switch.
  const std::string command =
      std::string("\"") + g_launcherProgramFolder + "DrostPlw.exe\" " + line;
  // WinExec reports success with a value above 31; this is turned into an exit code, 0 for started
  // and 1 for failed.
  return WinExec(command.c_str(), UINT(show)) <= 31 ? 1 : 0;
}

bool Is(const char *word, const char *name) { return _stricmp(word, name) == 0; }

// The dialog works on the same settings object that is read before it and written after it, so
// what it changes there is stored whatever way it was closed.
int32_t RunLauncher(HINSTANCE__ *instance)
{
  LauncherSettings s;
  LauncherReadSettings(&s);
  LauncherInstallRoutes();
  LauncherRunDialog(instance, &s);
  LauncherWriteSettings(&s);
  return 0;
}

}  // namespace

// Keeps the path up to and including its last backslash or colon: "C:\Velk\a.exe" gives a cut of 8
// and "C:\Velk\". A path without a separator gives an empty folder. The terminator is written in
// any case, so size must be at least 1.
void LauncherProgramFolder(const char *modulePath, char *folder, uint32_t size)
{
  size_t cut = 0;
  for (size_t i = 0; modulePath[i]; ++i)
    if (modulePath[i] == '\\' || modulePath[i] == ':')
      cut = i + 1;
  // A folder that leaves no room for the terminator becomes empty instead of being cut, as a
  // shortened path would name some other place.
  if (cut >= size)
    cut = 0;
  std::memcpy(folder, modulePath, cut);
  folder[cut] = 0;
}

// The value names here must match those in LauncherWriteSettings, or a setting is stored under one
// name and looked up under another. The sizes come from sizeof, which holds as long as the fields
// are arrays and not pointers.
void LauncherReadSettings(LauncherSettings *s)
{
  struct Text {
    const char *name, *fallback;
    char *dest;
    uint32_t size;
  } texts[] = {{"ZarvoPlay", "", s->zarvoPlay, sizeof s->zarvoPlay},
               {"DrostPlay", "", s->drostPlay, sizeof s->drostPlay},
               {"ZarvoComp", "", s->zarvoComp, sizeof s->zarvoComp},
               {"ZarvoCompExtra", "", s->zarvoCompExtra, sizeof s->zarvoCompExtra},
               {"ZarvoMix", "", s->zarvoMix, sizeof s->zarvoMix},
               {"DrostComp", "/l104", s->drostComp, sizeof s->drostComp},
               {"DrostMix", "/l104", s->drostMix, sizeof s->drostMix},
               {"ZarvoConv", "/z", s->zarvoConv, sizeof s->zarvoConv},
               {"Path", "", s->path, sizeof s->path}};
  for (const Text &t : texts)
    LauncherRegReadString(kSection, t.name, t.fallback, t.dest, t.size);
  s->x = LauncherRegReadInt(kSection, "X", 100);
  s->y = LauncherRegReadInt(kSection, "Y", 100);
  s->w = LauncherRegReadInt(kSection, "W", 0);
  s->h = LauncherRegReadInt(kSection, "H", 0);
}

void LauncherWriteSettings(const LauncherSettings *s)
{
  // The texts go to the registry only, in this order; a value whose key fails is skipped.
  HKEY key;
  char keyName[128];
  std::snprintf(keyName, sizeof keyName, "Software\\Velkware\\%s", kSection);
  // Opens the key or creates it if it is not there. The flag KEY_WOW64_32KEY picks the 32-bit
  // registry view even for a 64-bit process, so a reader has to use that view too.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const struct {
      const char *name;
      const char *text;
    } texts[] = {{"Path", s->path},           {"ZarvoPlay", s->zarvoPlay},
                 {"DrostPlay", s->drostPlay}, {"ZarvoComp", s->zarvoComp},
                 {"ZarvoCompExtra", s->zarvoCompExtra}, {"ZarvoMix", s->zarvoMix},
                 {"DrostComp", s->drostComp}, {"DrostMix", s->drostMix},
                 {"ZarvoConv", s->zarvoConv}};
    // The length of a REG_SZ value counts its terminating null, hence the + 1.
    for (const auto &t : texts)
      RegSetValueExA(key, t.name, 0, REG_SZ, reinterpret_cast<const BYTE *>(t.text),
                     DWORD(std::strlen(t.text) + 1));
    RegCloseKey(key);
  }
  // The numbers go through their own helper, outside the block above, so they are tried even when
  // the key could not be opened.
  LauncherRegWriteInt(kSection, "X", s->x, 0);
  LauncherRegWriteInt(kSection, "Y", s->y, 0);
  LauncherRegWriteInt(kSection, "W", s->w, 0);
  LauncherRegWriteInt(kSection, "H", s->h, 0);
}

// The line is changed in place and must be writable. Trimming comes first so that a line of blanks
// counts as empty and starts the launcher. The result is the tool's own, or 1 after the tool list
// or an unknown word.
int32_t LauncherDispatch(HINSTANCE__ *instance, char *line, int show)
{
  UtilTrim(line);
  if (!line[0])
    return RunLauncher(instance);
  char word[512];
  UtilTakeToken(word, sizeof word, line);
  // Whole words are compared, so "zarvo" does not catch "zarvoplay" and the order of these tests
  // does not matter. From "Zarvo2c a.avi" the word is "Zarvo2c" and the compressor gets what is
  // left.
  if (Is(word, "zarvo") || Is(word, "zarvoc"))
    return Compressor(instance, line, show, " /v100");
  if (Is(word, "drostplw") || Is(word, "drostply") || Is(word, "drostplay"))
    return StartDrostPlw(line, show);
  if (Is(word, "zarvo2c") || Is(word, "zarvo2c64"))
    return Compressor(instance, line, show, " /v200");
  if (Is(word, "zarvoplay") || Is(word, "zarvopl64"))
    return ZarvoPlayMain(instance, nullptr, line, show);
  if (Is(word, "drost"))
    return DrostMain(instance, line, show);
  if (Is(word, "drostmix"))
    return DrostMixMain(instance, line, show);
  if (Is(word, "zarvomix"))
    return ZarvoMixMain(instance, line, show);
  if (Is(word, "zarvoconv"))
    return ZarvoConvMain(instance, line, show);
  if (Is(word, "velkinfo"))
    return VelkInfoMain(instance, line, show);
  if (Is(word, "velkbatch"))
    return VelkBatchMain(instance, line, show);
  if (Is(word, "velk2exe"))
    return Velk2ExeMain(instance, line, show);
  if (Is(word, "versioncheck"))
    return LauncherVersionCheckMain(instance, line, show);
  if (Is(word, "velksi"))
    return VelkSIMain(instance, nullptr, line, show);
  if (Is(word, "velkana"))
    return VelkAnaMain(instance, line);
  // This answers "/?" as the first word; after a tool's name it stays in the line and goes to that
  // tool.
  if (Is(word, "/?")) {
    LauncherMessageBox(kToolList, "Velkstudio", MB_ICONERROR);
    return 1;
  }
  LauncherMessageBox("Unknown command line command.", "Velkstudio", MB_ICONERROR);
  return 1;
}
