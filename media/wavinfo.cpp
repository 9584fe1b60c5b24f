// Reading a WAV file's header facts through the Win32 file calls.
#include <windows.h>

#include <cstring>

#include "media/media.h"

// Opens a WAV file and lets MediaParseWavInfo pull header bytes through ReadAt, which seeks to an
// absolute offset and treats a short read as failure; the handle serves as context and is closed
// after parsing.
static int ReadAt(void *context, uint64_t at, void *dst, uint32_t n)
{
  LARGE_INTEGER p;
  p.QuadPart = LONGLONG(at);
  DWORD got = 0;
  return SetFilePointerEx(HANDLE(context), p, nullptr, FILE_BEGIN) &&
         ReadFile(HANDLE(context), dst, n, &got, nullptr) && got == n;
}

int MediaReadWavInfo(const char *path, MediaWavInfo *info)
{
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The parser clears info itself, but it does not run here.
    std::memset(info, 0, sizeof *info);
    return 0;
  }
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  const int ok = MediaParseWavInfo(ReadAt, h, uint64_t(size.QuadPart), info);
  CloseHandle(h);
  return ok;
}
