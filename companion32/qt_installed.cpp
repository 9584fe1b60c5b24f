// Loading QuickTime for Windows: "QuickTime.qts" from the process, the program folder or the
// system folder, with its three dispatcher entries looked up by name.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "companion32/qt_api.h"

namespace {

HMODULE LoadQuickTime()
{
  HMODULE module = GetModuleHandleA("QuickTime.qts");
  if (module)
    return module;
  char path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  path[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
  char *slash = std::strrchr(path, '\\');
  if (slash) {
    std::strcpy(slash + 1, "QuickTime.qts");
    module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module)
      return module;
  }
  n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return nullptr;
  std::strcat(path, "\\QuickTime.qts");
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

const QtApi *QtLoadInstalled()
{
  HMODULE module = LoadQuickTime();
  if (!module || !GetProcAddress(module, "_CallComponentFunctionWithStorage") ||
      !GetProcAddress(module, "_CallComponent") ||
      !GetProcAddress(module, "theQuickTimeDispatcher")) {
    OutputDebugStringA("QuickTime is not installed.\n");
    return nullptr;
  }
  // Every operation goes through theQuickTimeDispatcher with a selector of its own. Those
  // selectors are QuickTime's private numbering, which nothing we may build from gives us:
  // a QuickTime that is present is reported and counts as absent.
  OutputDebugStringA("QuickTime was found, but its dispatcher selectors are unknown to this "
                     "build: QuickTime input is not available.\n");
  return nullptr;
}
