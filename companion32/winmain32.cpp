// WinMain of VelkVideo32.
#include <windows.h>

#include "companion32/companion32.h"

// Passes its arguments on unchanged and returns Launcher32WinMain's result as exit code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
  return Launcher32WinMain(instance, previous, commandLine, showCommand);
}
