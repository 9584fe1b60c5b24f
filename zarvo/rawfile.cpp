// The raw file layer under the IO provider: Win32 files opened for sequential reading.
#include "zarvo/zarvo.h"

#include <windows.h>

namespace {

// Opens existing files for shared reading and moves through them with the Win32 handle kept in
// ZarvoFile. Open and seek return 0 on failure, while a read returns the bytes it got, which may
// be fewer than asked for. Close marks the handle invalid, so closing twice does nothing.
const uint32_t kReadPiece = 0x20000000;  // ReadFile takes at most 512 MB per call here

}  // namespace

int ZarvoFileOpen(ZarvoFile *file, const char *path, uint64_t *size)
{
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  file->handle = h;
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  if (size) {
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    // 0xFFFFFFFF is also the low half of some real sizes, such as 4294967295 bytes, so the last
    // error decides.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
      ZarvoFileClose(file);
      return 0;
    }
    *size = uint64_t(high) << 32 | low;
  }
  return 1;
}

uint64_t ZarvoFileRead(ZarvoFile *file, void *buffer, uint64_t count)
{
  uint8_t *out = static_cast<uint8_t *>(buffer);
  uint64_t done = 0;
  while (done < count) {
    DWORD piece = DWORD(count - done < kReadPiece ? count - done : kReadPiece);
    DWORD got = 0;
    // Success with zero bytes is the end of the file.
    if (!ReadFile(file->handle, out + done, piece, &got, nullptr) || got == 0)
      break;
    done += got;
  }
  return done;
}

int ZarvoFileSeek(ZarvoFile *file, uint64_t position)
{
  LONG high = LONG(position >> 32);
  DWORD low = SetFilePointer(file->handle, LONG(uint32_t(position)), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

void ZarvoFileClose(ZarvoFile *file)
{
  if (file->handle != INVALID_HANDLE_VALUE)
    CloseHandle(file->handle);
  file->handle = INVALID_HANDLE_VALUE;
}
