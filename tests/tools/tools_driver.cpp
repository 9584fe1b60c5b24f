// The message-box driver of the tool tests.
#include "tools_driver.h"

#include <windows.h>

#include "testsupport.h"

namespace velktest {

namespace {

// Starts VelkVideo64.exe and polls for a dialog by class and title until one appears, the program
// ends or the time runs out. The longest Static text among the box's children is taken as its
// message, so an icon or a short label loses to it. OK is then posted, and EndProgram collects the
// exit code. EndProgram also closes both handles StartProgram obtained, so each successful start
// has to reach it.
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

bool StartProgram(const std::string &arguments, PROCESS_INFORMATION *pi)
{
  std::string line = "\"" + BinDir() + "\\..\\..\\bin\\VelkVideo64.exe\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  // The command line goes in as a writable buffer, which is what CreateProcess asks for.
  return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != 0;
}

uint32_t EndProgram(PROCESS_INFORMATION *pi)
{
  // A program still running after 30 seconds is killed, so a hung box cannot stall the test run.
  if (WaitForSingleObject(pi->hProcess, 30000) != WAIT_OBJECT_0)
    TerminateProcess(pi->hProcess, 0xFFFFFFFF);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(pi->hProcess, &code);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return code;
}

}  // namespace

BoxReading RunAndAnswerBox(const std::string &arguments, const char *title)
{
  BoxReading r;
  PROCESS_INFORMATION pi;
  if (!StartProgram(arguments, &pi))
    return r;
  // 600 waits of 100 ms give the box about a minute.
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
  r.exitCode = EndProgram(&pi);
  return r;
}

BoxesReading RunAnsweringBoxes(const std::string &arguments, const char *title, uint32_t timeoutMs)
{
  BoxesReading r;
  PROCESS_INFORMATION pi;
  if (!StartProgram(arguments, &pi))
    return r;
  HWND answered = nullptr;
  for (uint32_t waited = 0; waited < timeoutMs; waited += 50) {
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0)
      break;
    HWND box = FindWindowA("#32770", title);
    // IsWindow tells a box that is still closing from a handle value used again later.
    if (!box || (box == answered && IsWindow(box)))
      continue;  // none, or the one just answered is still closing
    std::string text;
    EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&text));
    r.texts.push_back(text);
    answered = box;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  r.exitCode = EndProgram(&pi);
  return r;
}

}  // namespace velktest
