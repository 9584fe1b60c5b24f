// The message-box driver of the tool tests.
#include "tools_driver.h"

#include <windows.h>

#include "testsupport.h"

namespace velktest {

namespace {

BOOL CALLBACK LongestStatic(HWND child, LPARAM param)
{
  char kind[32];
  GetClassNameA(child, kind, sizeof kind);
  if (lstrcmpiA(kind, "Static") == 0) {
    char text[8192];
    GetWindowTextA(child, text, sizeof text);
    std::string *best = reinterpret_cast<std::string *>(param);
    if (std::string(text).size() > best->size())
      *best = text;
  }
  return TRUE;
}

}  // namespace

BoxReading RunAndAnswerBox(const std::string &arguments, const char *title)
{
  BoxReading r;
  std::string line = "\"" + BinDir() + "\\..\\..\\bin\\VelkVideo64.exe\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return r;
  for (int i = 0; i < 600 && !r.found; ++i) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0)
      break;
    HWND box = FindWindowA("#32770", title);
    if (!box)
      continue;
    EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&r.text));
    r.found = true;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
    TerminateProcess(pi.hProcess, 0xFFFFFFFF);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exitCode = code;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

}  // namespace velktest
