// The imaging kit's file layer: whole-file reading and writing and the GIF appender, kept apart
// from the decoders so that those build without the Windows headers.
#include <windows.h>

#include <cstring>
#include <new>

#include "media/kit/kit_internal.h"

namespace {

// Moves whole files between disk and memory through Win32 handles, and adds single frames to a GIF
// on disk. Each function opens and closes a handle of its own and returns a KIT_ code, so no state
// passes from one call to the next. Plain reads and writes go in pieces of at most 16 MiB, while
// the GIF appender builds its bytes in memory and writes them at once. This 1 GiB limit applies to
// KitReadFile alone.
constexpr size_t MAX_FILE_BYTES = size_t(1) << 30;

}  // namespace

int KitReadFile(const char *path, std::vector<uint8_t> *bytes)
{
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return KIT_ERR_OPEN;
  LARGE_INTEGER size;
  int r = KIT_OK;
  // The unsigned cast makes a negative size fail the limit as well.
  if (!GetFileSizeEx(h, &size) || uint64_t(size.QuadPart) > MAX_FILE_BYTES) {
    r = KIT_ERR_OPEN;
  } else {
    try {
      bytes->resize(size_t(size.QuadPart));
    } catch (const std::bad_alloc &) {
      r = KIT_ERR_MEMORY;
    }
    size_t done = 0;
    // A 40 MiB file takes reads of 16, 16 and 8 MiB. An empty file skips the loop and succeeds
    // with an empty vector.
    while (r == KIT_OK && done < bytes->size()) {
      DWORD got = 0, want = DWORD(bytes->size() - done > (1u << 24) ? 1u << 24 : bytes->size() - done);
      // Reading nothing before the expected size is reached counts as an error, for instance when
      // the file shrank meanwhile; without that test the loop would not end.
      if (!ReadFile(h, bytes->data() + done, want, &got, nullptr) || got == 0)
        r = KIT_ERR_OPEN;
      done += got;
    }
  }
  CloseHandle(h);
  return r;
}

int KitWriteFile(const char *path, const void *data, size_t size, int append)
{
  // Appending creates a missing file and keeps the contents of an existing one; otherwise an
  // existing file is emptied first, even when size is 0.
  HANDLE h = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return KIT_ERR_WRITE;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  int r = KIT_OK;
  while (size) {
    DWORD n = DWORD(size > (1u << 24) ? 1u << 24 : size), put = 0;
    if (!WriteFile(h, p, n, &put, nullptr) || put != n) {
      r = KIT_ERR_WRITE;
      break;
    }
    p += n;
    size -= n;
  }
  // A failed close also turns the result into a write error.
  if (!CloseHandle(h))
    r = KIT_ERR_WRITE;
  return r;
}

int KitGifAppendFrame(const char *path, const KitImage *image, const KitGifAppend *frame)
{
  if (!image || !image->data || image->bits != 8 || !frame)
    return KIT_ERR_ARGUMENT;
  std::vector<uint8_t> out;
  auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  // The palette is held blue, green, red, while GIF tables want red first.
  auto table = [&]() {
    for (int i = 0; i < 256; ++i) {
      out.push_back(image->palette[i][2]);
      out.push_back(image->palette[i][1]);
      out.push_back(image->palette[i][0]);
    }
  };
  // OPEN_ALWAYS keeps an existing file and creates a missing one with size 0, and that size
  // decides below whether the GIF header is written.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return KIT_ERR_WRITE;
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  if (size.QuadPart > 0) {
    // Frames go where the trailer stood.
    LARGE_INTEGER back;
    back.QuadPart = -1;
    uint8_t last = 0;
    DWORD got = 0;
    SetFilePointerEx(h, back, nullptr, FILE_END);
    if (!ReadFile(h, &last, 1, &got, nullptr) || got != 1 || last != 0x3B) {
      CloseHandle(h);
      return KIT_ERR_WRITE;
    }
    // Reading the trailer moved the file pointer past it, so it is set back for the new frame to
    // overwrite that byte.
    SetFilePointerEx(h, back, nullptr, FILE_END);
  } else {
    out.insert(out.end(), {'G', 'I', 'F', '8', '9', 'a'});
    u16(uint32_t(frame->screenWidth));
    u16(uint32_t(frame->screenHeight));
    out.push_back(0xF7);  // global table of 256 entries, 8 bits of colour resolution
    out.push_back(uint8_t(frame->background));
    out.push_back(0);
    // The first frame's palette serves as the global table. Screen size, background and loop count
    // are also taken from that first call only.
    table();
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
    u16(uint32_t(frame->loopCount));
    out.push_back(0);
  }
  out.insert(out.end(), {0x21, 0xF9, 4, 0});  // no disposal, no transparent colour
  u16(uint32_t(frame->delay));
  out.insert(out.end(), {0, 0, 0x2C});
  u16(uint32_t(frame->x));
  u16(uint32_t(frame->y));
  u16(uint32_t(image->width));
  u16(uint32_t(image->height));
  out.push_back(0x87);  // local table of 256 entries
  table();
  out.push_back(8);
  // The rows are packed without gaps, because the encoder takes one run of width times height
  // indices.
  std::vector<uint8_t> pixels(size_t(image->width) * size_t(image->height));
  for (int32_t y = 0; y < image->height; ++y)
    std::memcpy(pixels.data() + size_t(y) * size_t(image->width), KitRow(image, y), size_t(image->width));
  std::vector<uint8_t> codes;
  KitGifLzwEncode(pixels.data(), pixels.size(), 8, &codes);
  // A sub-block holds at most 255 bytes, so 600 bytes of codes are split into 255, 255 and 90.
  for (size_t i = 0; i < codes.size(); i += 255) {
    size_t n = codes.size() - i < 255 ? codes.size() - i : 255;
    out.push_back(uint8_t(n));
    out.insert(out.end(), codes.begin() + ptrdiff_t(i), codes.begin() + ptrdiff_t(i + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  DWORD put = 0;
  BOOL ok = WriteFile(h, out.data(), DWORD(out.size()), &put, nullptr) && put == out.size();
  // CloseHandle stands first in the test so that the handle is closed even after a failed write.
  ok = CloseHandle(h) && ok;
  return ok ? KIT_OK : KIT_ERR_WRITE;
}
