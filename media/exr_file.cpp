// EXR files: loading a whole file for the decoder, and saving float frames as half-float PIZ
// files over tinyexr without leaving a partial file behind.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tinyexr.h>

#include "foundation/foundation.h"
#include "media/exr.h"

namespace {

// Moves EXR files between disk and memory. MediaExrLoad reads the file whole and leaves parsing
// and size checks to MediaExrDecode, while MediaExrSave splits a frame into planes, compresses
// them in memory and only then opens the target. Both release their buffers on every path and
// report through the result codes in exr.h.
constexpr uint32_t kMaxSide = 16384;

void SetError(char *error, const char *text)
{
  if (error)
    std::snprintf(error, MEDIA_EXR_ERROR_CHARS, "%s", text);
}

}  // namespace

int MediaExrLoad(float *dst, uint32_t width, uint32_t height, const char *path, char *error)
{
  FileStream *s = StreamOpenRead(4096, path, 0);
  if (!s) {
    SetError(error, "Cannot open file.");
    return -6;
  }
  uint64_t size = StreamSize(s);
  // The upper limit keeps the size within 32 bits, so the cast for StreamRead loses nothing.
  if (size == 0 || size > 0x7FFFFFFF) {
    SetError(error, size == 0 ? "File size is zero." : "Cannot read file.");
    StreamClose(s);
    return -5;
  }
  uint8_t *bytes = static_cast<uint8_t *>(PlatAlloc(size));
  if (!bytes) {
    StreamClose(s);
    SetError(error, "Cannot read file.");
    return -5;
  }
  uint32_t got = StreamRead(s, bytes, uint32_t(size));
  StreamClose(s);
  if (got != size) {
    PlatFree(bytes);
    SetError(error, "Cannot read file.");
    return -5;
  }
  // Read at every load, so a tool can switch between files of either convention.
  char fixed[8];
  // Only the returned length counts. Unset or empty gives 0; a value too long for the buffer
  // returns the size it needs, so any non-empty value, even "0", selects the index order.
  DWORD n = GetEnvironmentVariableA("VELK_USE_FIXED_EXR_ORDER", fixed, sizeof fixed);
  // The indices suit a channel list stored as A, B, G, R: 1, 2, 3 are blue, green, red and 0 is
  // alpha. The other order searches by name.
  const char *order = n > 0 ? "1;2;3;0" : "B;G;R;A";
  int rc = MediaExrDecode(dst, width, height, bytes, size_t(size), order, error);
  PlatFree(bytes);
  return rc;
}

int MediaExrSave(const float *frame, uint32_t width, uint32_t height, int keepAlpha,
                 const char *path)
{
  if (!frame || !path || width < 16 || height < 16 || width > kMaxSide || height > kMaxSide)
    return -3;
  const size_t n = size_t(width) * height;
  // Room for four planes even without alpha, since the loop below fills a in either case.
  float *planes = static_cast<float *>(PlatAlloc(n * 4 * sizeof(float)));
  if (!planes)
    return -3;
  // Channels are stored in name order: A, B, G, R (or B, G, R).
  float *b = planes, *g = planes + n, *r = planes + 2 * n, *a = planes + 3 * n;
  for (size_t i = 0; i < n; ++i) {
    b[i] = frame[i * 4];
    g[i] = frame[i * 4 + 1];
    r[i] = frame[i * 4 + 2];
    a[i] = frame[i * 4 + 3];
  }
  const int channels = keepAlpha ? 4 : 3;
  unsigned char *images[4];
  EXRChannelInfo info[4];
  int inTypes[4], outTypes[4];
  const char *names = keepAlpha ? "ABGR" : "BGR";
  float *order[4] = {a, b, g, r};
  std::memset(info, 0, sizeof info);
  for (int c = 0; c < channels; ++c) {
    // Without alpha the index shifts by one, skipping a, so that the planes stay in step with the
    // letters of "BGR".
    images[c] = reinterpret_cast<unsigned char *>(keepAlpha ? order[c] : order[c + 1]);
    // The memset above supplies the terminating zero of each name.
    info[c].name[0] = names[c];
    inTypes[c] = TINYEXR_PIXELTYPE_FLOAT;
    outTypes[c] = TINYEXR_PIXELTYPE_HALF;
  }
  // Header and image point at local arrays and at planes, so tinyexr's free functions must not be
  // called on them.
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = channels;
  header.channels = info;
  header.pixel_types = inTypes;
  header.requested_pixel_types = outTypes;
  header.compression_type = TINYEXR_COMPRESSIONTYPE_PIZ;
  EXRImage image;
  InitEXRImage(&image);
  image.num_channels = channels;
  image.images = images;
  image.width = int(width);
  image.height = int(height);
  unsigned char *memory = nullptr;
  const char *err = nullptr;
  size_t bytes = SaveEXRImageToMemory(&image, &header, &memory, &err);
  if (err)
    FreeEXRErrorMessage(err);
  // The images point into this buffer, so it can go only after the encoding.
  PlatFree(planes);
  if (bytes == 0 || !memory) {
    std::free(memory);
    return -4;
  }
  // A failed write or close must not leave a truncated file behind reported as saved.
  int rc = 0;
  // CREATE_ALWAYS empties an existing file, so opening it this late spares that file when encoding
  // fails.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    rc = -6;
  } else {
    DWORD written = 0;
    // WriteFile takes a 32-bit count; a larger result is refused before the cast could shorten it.
    BOOL ok = bytes <= 0xFFFFFFFFu &&
              WriteFile(file, memory, DWORD(bytes), &written, nullptr) && written == bytes;
    // Closed before the delete below: the file was opened without sharing, so an open handle would
    // block its removal.
    if (!CloseHandle(file))
      ok = FALSE;
    if (!ok) {
      DeleteFileA(path);
      rc = -6;
    }
  }
  std::free(memory);
  return rc;
}
