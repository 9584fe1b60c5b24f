// Settings kept in the user profile and under "Software\Velkware\<section>" (numbers in the
// native registry view, texts in the 32-bit view), and the launcher's command runner.
#include "foundation/foundation.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HWND g_mainWindow;
char g_noticeText[512];  // lives until the launcher has shown the failure notice

bool KeyPath(const char *section, char *path, size_t size)
{
  int n = snprintf(path, size, "Software\\Velkware\\%s", section);
  return n > 0 && static_cast<size_t>(n) < size;
}

int SystemKeysHeld()
{
  return (GetAsyncKeyState(VK_SHIFT) & 0x8000) || (GetAsyncKeyState(VK_CONTROL) & 0x8000) ? 1 : 0;
}

// The results of WinExec, from CreateProcess.
int32_t SystemStart(const char *appName, char *commandLine)
{
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(appName, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_FORMAT)
      return static_cast<int32_t>(e);
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 33;
}

// Length of the program path at the front of an unquoted command line: its first word when that
// names an ".exe" file; 0 otherwise (the line then starts as given, like WinExec would).
size_t ProgramPathLength(const char *line)
{
  size_t n = strcspn(line, " \t");
  if (n >= 4 && _strnicmp(line + n - 4, ".exe", 4) == 0)
    return n;
  return 0;
}

}  // namespace

LauncherKeysHeldFn LauncherKeysHeld = SystemKeysHeld;
LauncherStartFn LauncherStart = SystemStart;

int32_t LauncherRegReadInt(const char *section, const char *name, int32_t defaultValue)
{
  int32_t value = static_cast<int32_t>(GetProfileIntA(section, name, defaultValue));
  char path[300];
  HKEY key;
  if (!KeyPath(section, path, sizeof path) ||
      RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return value;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size == 4) {
    DWORD stored = 0;
    size = 4;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&stored), &size) ==
            ERROR_SUCCESS &&
        size == 4)
      value = static_cast<int32_t>(stored);
  }
  RegCloseKey(key);
  return value;
}

int LauncherRegReadString(const char *section, const char *name, const char *defaultText,
                          char *dest, uint32_t destSize)
{
  if (!dest || destSize == 0)
    return 0;
  GetProfileStringA(section, name, defaultText ? defaultText : "", dest, destSize);
  char path[300];
  if (!KeyPath(section, path, sizeof path))
    return 0;
  // Reading needs read access only: the local machine's key opens without administrator rights.
  HKEY key;
  REGSAM access = KEY_READ | KEY_WOW64_32KEY;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &key) != ERROR_SUCCESS &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &key) != ERROR_SUCCESS)
    return 0;
  int found = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
      size <= destSize) {
    // Read aside so that a failed read leaves the profile value or default in place.
    char *text = static_cast<char *>(PlatAlloc(destSize + 1u));
    DWORD got = destSize;
    if (text && RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(text),
                                 &got) == ERROR_SUCCESS) {
      // A stored text without its NUL still has to end inside the destination.
      if (got < destSize || (got == destSize && got > 0 && text[got - 1] == 0)) {
        text[got] = 0;
        memcpy(dest, text, got + 1 <= destSize ? got + 1 : destSize);
        found = 1;
      }
    }
    PlatFree(text);
  }
  RegCloseKey(key);
  return found;
}

static int WriteValue(const char *section, const char *name, DWORD type, const void *data,
                      DWORD size, REGSAM view)
{
  char path[300];
  HKEY key;
  if (!KeyPath(section, path, sizeof path) ||
      RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 0;
  LONG r = RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? 1 : 0;
}

int LauncherRegWriteInt(const char *section, const char *name, int32_t value, int profile)
{
  if (profile) {
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    WriteProfileStringA(section, name, text);
  }
  DWORD stored = static_cast<DWORD>(value);
  return WriteValue(section, name, REG_DWORD, &stored, 4, 0);
}

int LauncherRegWriteString(const char *section, const char *name, const char *text, int profile)
{
  if (!text)
    text = "";
  if (profile)
    WriteProfileStringA(section, name, text);
  return WriteValue(section, name, REG_SZ, text, static_cast<DWORD>(strlen(text) + 1),
                    KEY_WOW64_32KEY);
}

void LauncherSetMainWindow(HWND__ *window) { g_mainWindow = window; }
HWND__ *LauncherMainWindow() { return g_mainWindow; }

void LauncherStoreVersionCheckDate()
{
  SYSTEMTIME t;
  GetLocalTime(&t);
  char today[16];
  snprintf(today, sizeof today, "%04d-%02d-%02d", t.wYear % 10000, t.wMonth, t.wDay);
  LauncherRegWriteString("Velkstudio", "LastVersionCheckDate", today, 1);
}

int LauncherCopyToClipboard(const char *text)
{
  if (!OpenClipboard(g_mainWindow))
    return 0;
  size_t n = strlen(text) + 1;
  int ok = 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
  if (block) {
    void *p = GlobalLock(block);
    if (p) {
      EmptyClipboard();
      memcpy(p, text, n);
      GlobalUnlock(block);
      ok = SetClipboardData(CF_TEXT, block) != nullptr;
    }
    if (!ok)
      GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

int32_t LauncherRunCommand(const char *label, char *commandLine)
{
  if (LauncherKeysHeld()) {
    char owner[64];
    UtilTakeTextSwitch(commandLine, '#', owner, sizeof owner, "");
    char caption[300];
    snprintf(caption, sizeof caption, "%s command:", label);
    ToolMessageBox(g_mainWindow, commandLine, caption, MB_OK | MB_ICONINFORMATION);
    LauncherCopyToClipboard(commandLine);
    return 0;
  }
  // Name the program separately when the first word is one, so that the line's arguments are
  // never mistaken for the program.
  int32_t result;
  size_t n = commandLine[0] == '"' ? 0 : ProgramPathLength(commandLine);
  if (n > 0 && n < MAX_PATH) {
    char program[MAX_PATH];
    memcpy(program, commandLine, n);
    program[n] = 0;
    size_t restLength = strlen(commandLine + n);
    char *line = static_cast<char *>(PlatAlloc(n + restLength + 3));
    if (!line)
      return 0;
    snprintf(line, n + restLength + 3, "\"%s\"%s", program, commandLine + n);
    result = LauncherStart(program, line);
    PlatFree(line);
  } else {
    result = LauncherStart(nullptr, commandLine);
  }
  if (result <= 32) {
    snprintf(g_noticeText, sizeof g_noticeText, "Error loading the %s.", label);
    PostMessageA(g_mainWindow, LAUNCHER_MSG_NOTICE, 0, reinterpret_cast<LPARAM>(g_noticeText));
  }
  return result;
}
