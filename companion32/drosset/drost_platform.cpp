// The playback library's few platform calls: file reading, its private heap, the debugger trace
// and its switch, and the clock of paced reads. Win32 in the suite; POSIX in the native build.
#include "companion32/drosset/drost_internal.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Gives the rest of the library its file, memory, trace and timing services, with one of two
// implementations compiled in. Both sets of file functions share the same signatures, so
// DrostPlatformFiles can gather them into one table. Library code makes its file calls through the
// replaceable DrostFiles copy of that table. The heap, trace, switch and clock functions are
// called directly.
HANDLE AsHandle(DrostHandle h) { return reinterpret_cast<HANDLE>(h); }

DrostHandle OpenFile(const char *name)
{
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return h == INVALID_HANDLE_VALUE ? DROST_NO_HANDLE : reinterpret_cast<DrostHandle>(h);
}
uint32_t ReadFile32(DrostHandle f, void *dst, uint32_t n)
{
  DWORD got = 0;
  // A failed read returns 0, just as a read at the end of the file does, so callers judge by the
  // byte count alone.
  if (!ReadFile(AsHandle(f), dst, n, &got, nullptr))
    return 0;
  return got;
}
bool Seek(DrostHandle f, uint64_t pos)
{
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(pos);
  return SetFilePointerEx(AsHandle(f), to, nullptr, FILE_BEGIN) != 0;
}
bool Tell(DrostHandle f, uint64_t *pos)
{
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  // Moving by zero from the current position changes nothing and reports where the file stands.
  if (!SetFilePointerEx(AsHandle(f), zero, &at, FILE_CURRENT))
    return false;
  *pos = uint64_t(at.QuadPart);
  return true;
}
bool Size(DrostHandle f, uint64_t *bytes)
{
  LARGE_INTEGER s;
  if (!GetFileSizeEx(AsHandle(f), &s))
    return false;
  *bytes = uint64_t(s.QuadPart);
  return true;
}
void Close(DrostHandle f) { CloseHandle(AsHandle(f)); }
#else
DrostHandle OpenFile(const char *name)
{
  int fd = ::open(name, O_RDONLY);
  // Descriptor 0 is valid, so only negative results count as failure.
  return fd < 0 ? DROST_NO_HANDLE : DrostHandle(fd);
}
uint32_t ReadFile32(DrostHandle f, void *dst, uint32_t n)
{
  uint32_t got = 0;
  // read may deliver less than asked before the end, so it is repeated until n bytes arrive.
  // Callers take a short count as the end of the data.
  while (got < n) {
    ssize_t r = ::read(int(f), static_cast<uint8_t *>(dst) + got, n - got);
    if (r <= 0)
      break;
    got += uint32_t(r);
  }
  return got;
}
bool Seek(DrostHandle f, uint64_t pos) { return ::lseek(int(f), off_t(pos), SEEK_SET) >= 0; }
bool Tell(DrostHandle f, uint64_t *pos)
{
  off_t at = ::lseek(int(f), 0, SEEK_CUR);
  if (at < 0)
    return false;
  *pos = uint64_t(at);
  return true;
}
bool Size(DrostHandle f, uint64_t *bytes)
{
  struct stat st;
  if (::fstat(int(f), &st) != 0)
    return false;
  *bytes = uint64_t(st.st_size);
  return true;
}
void Close(DrostHandle f) { ::close(int(f)); }
#endif

#ifdef _WIN32
HANDLE privateHeap = nullptr;
#endif

}  // namespace

DrostFileCalls DrostPlatformFiles() { return DrostFileCalls{OpenFile, ReadFile32, Seek, Tell, Size, Close}; }
DrostFileCalls DrostFiles = DrostPlatformFiles();

void *DrostHeapAlloc(uint64_t bytes)
{
  // A 4 GiB request would become 0 when cast to a 32-bit size, so it is refused before the cast.
  if (bytes >= 0x100000000ull || bytes > SIZE_MAX)
    return nullptr;
#ifdef _WIN32
  // The heap is made at the first allocation; a maximum size of 0 lets it grow.
  if (!privateHeap)
    privateHeap = HeapCreate(0, 256, 0);
  return privateHeap ? HeapAlloc(privateHeap, 0, SIZE_T(bytes)) : nullptr;
#else
  return std::malloc(size_t(bytes));
#endif
}

void DrostHeapFree(void *raw)
{
#ifdef _WIN32
  if (privateHeap && raw)
    HeapFree(privateHeap, 0, raw);
#else
  std::free(raw);
#endif
}

void DrostTraceOutput(const char *text)
{
#ifdef _WIN32
  OutputDebugStringA(text);
#else
  (void)text;
#endif
}

uint32_t DrostReadDebugSwitch()
{
#ifdef _WIN32
  return uint32_t(GetProfileIntA("Drosset", "Debug", 0));
#else
  return 0;
#endif
}

uint64_t DrostMilliseconds()
{
  using namespace std::chrono;
  // The steady clock has an arbitrary start, so only differences between two calls mean anything.
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void DrostPauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
