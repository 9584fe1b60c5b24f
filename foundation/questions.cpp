// The two questions every writing program asks before it writes (is the output another file
// than the input, may an existing file be overwritten), and the process's DPI awareness.
#include "foundation/foundation.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Volume serial and file index of an existing file; false when it cannot be opened.
bool FileIdentity(const char *name, BY_HANDLE_FILE_INFORMATION *info)
{
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

bool SameFile(const char *a, const char *b)
{
  char fa[UTIL_MAX_PATH + 1], fb[UTIL_MAX_PATH + 1];
  snprintf(fa, sizeof fa, "%s", a);
  snprintf(fb, sizeof fb, "%s", b);
  UtilMakeFullPath(fa, sizeof fa);
  UtilMakeFullPath(fb, sizeof fb);
  if (_stricmp(fa, fb) == 0)
    return true;
  // Another spelling (a short name, a link, another mapping) of the same file.
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

typedef HRESULT(WINAPI *SetDpiAwarenessFn)(int);

}  // namespace

int UtilCheckOutputDiffers(const char *inputName, const char *outputName)
{
  if (!SameFile(inputName, outputName))
    return 1;
  ToolWindowShowMessage("Output filename must be different than the input filename.", 1);
  return 0;
}

int UtilConfirmOverwrite(const char *name, int style)
{
  // Existence by attributes: a file locked against reading still exists and must be asked for.
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return 1;
  char text[768];
  snprintf(text, sizeof text, "File %s exists, overwrite?", name);
  if (style == 0)
    return ToolWindowAskYesNo(text, 0);
  return ToolWindowAskYesNoCancel(text, style & ~31) == 1 ? 1 : 0;
}

void UtilSetDpiAware()
{
  // Looked up once: not yet, missing, or the function's address.
  static enum { NOT_LOOKED_UP, MISSING, FOUND } state = NOT_LOOKED_UP;
  static SetDpiAwarenessFn setAwareness;
  if (state == NOT_LOOKED_UP) {
    HMODULE shcore = LoadLibraryA("Shcore.dll");
    setAwareness = shcore ? reinterpret_cast<SetDpiAwarenessFn>(reinterpret_cast<void *>(
                                GetProcAddress(shcore, "SetProcessDpiAwareness")))
                          : nullptr;
    state = setAwareness ? FOUND : MISSING;
  }
  if (state == FOUND)
    setAwareness(1);  // system DPI aware
}
