// ZarvoPlay.exe: the player on its own, also the program inside self-playing files and screen
// savers, which find their videos and switches in its string 16.
#include <windows.h>

#include <cstdio>

#include "launcher/launcher.h"
#include "tools/tools.h"
#include "tools/zarvoplay.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  module[n < sizeof module ? n : sizeof module - 1] = 0;
  LauncherProgramFolder(module, g_toolProgramFolder, sizeof g_toolProgramFolder);
  return ZarvoPlayMain(instance, previous, commandLine, showCommand);
}
