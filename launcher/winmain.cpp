// WinMain of VelkVideo64: program folder, command line, and the dispatch to a tool or the
// launcher.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "tools/tools.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand)
{
  g_launcherInstance = instance;
  UtilSetDpiAware();
  LoadCursor(nullptr, IDC_WAIT);
  char module[256];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  module[n < sizeof module ? n : sizeof module - 1] = 0;
  LauncherProgramFolder(module, g_launcherProgramFolder, sizeof g_launcherProgramFolder);
  std::snprintf(g_toolProgramFolder, sizeof g_toolProgramFolder, "%s", g_launcherProgramFolder);
  // The whole line: the player keeps every name and switch of it.
  const char *given = commandLine ? commandLine : "";
  std::vector<char> line(given, given + std::strlen(given) + 1);
  return LauncherDispatch(instance, line.data(), showCommand);
}
