// Buffered file stream: one Win32 file behind one aligned buffer that serves either direction,
// with little-endian values, lines, and a least-significant-bit-first bit writer.
#include "foundation/foundation.h"

#include <windows.h>

#include <cstring>

// Moves bytes between callers and a Win32 handle through one buffer whose fields change meaning
// with the mode. In writing, filePos is the file offset of the buffer's first byte, cursor counts
// the bytes waiting and fill is the total room. In reading, filePos lies just past the last bytes
// fetched, fill counts the valid bytes and cursor those consumed. A call for the other direction
// converts this state through SwitchToReading or SwitchToWriting, keeping the logical position.
// Bits short of a whole byte wait in bitBuffer, which StreamTell does not count.
static const uint32_t kBufferAlign = 4096;

static int SysWriteFile(void *handle, const void *data, uint32_t count, uint32_t *written)
{
  DWORD done = 0;
  BOOL ok = WriteFile(handle, data, count, &done, nullptr);
  *written = done;
  return ok ? 1 : 0;
}

// Replaceable hook for file output. A replacement must store the byte count it wrote and return
// nonzero on success.
StreamSysWriteFn StreamSysWrite = SysWriteFile;

static inline bool IsOpen(const FileStream *s) { return s && s->handle != INVALID_HANDLE_VALUE; }

// Direct paths into the buffer; a buffer of a non-default size exists only after the first
// transfer, so its presence is part of the test.
static inline bool WriteRoom(const FileStream *s, uint32_t n)
{
  // The unsigned subtraction relies on cursor never exceeding fill. There is no open check here,
  // so callers make it first.
  return s->mode == STREAM_MODE_WRITE && s->buffer && s->fill - s->cursor >= n;
}

static inline bool ReadAvailable(const FileStream *s, uint32_t n)
{
  return IsOpen(s) && s->mode == STREAM_MODE_READ && s->buffer && s->fill - s->cursor >= n;
}

// Writes through the seam; a short or failed write sets the sticky error flag.
static uint32_t WriteToFile(FileStream *s, const void *data, uint32_t count)
{
  uint32_t written = 0;
  if (!StreamSysWrite(s->handle, data, count, &written) || written != count) {
    s->writeError = 1;
    // A count above the request is clamped, so filePos cannot run ahead of the data handed over.
    if (written > count)
      written = count;
  }
  return written;
}

// A failed read and the end of the file both give 0, and neither touches writeError.
static uint32_t ReadFromFile(FileStream *s, void *dest, uint32_t count)
{
  DWORD done = 0;
  if (!ReadFile(s->handle, dest, count, &done, nullptr))
    return 0;
  return done;
}

// Allocates on first need. The block has 4095 spare bytes so its start can be rounded up: a raw
// address of 0x1010 becomes 0x2000. bufferAlloc keeps the raw address, because that is the one to
// free.
static void EnsureBuffer(FileStream *s)
{
  if (s->buffer || s->capacity == 0)
    return;
  void *raw = PlatAlloc(static_cast<uint64_t>(s->capacity) + kBufferAlign - 1);
  if (!raw) {
    // Without a buffer every transfer goes straight to the file.
    s->capacity = s->fill = s->cursor = 0;
    return;
  }
  s->bufferAlloc = raw;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kBufferAlign - 1) & ~uintptr_t(kBufferAlign - 1);
  s->buffer = reinterpret_cast<uint8_t *>(aligned);
}

static FileStream *NewStream(int32_t bufferSize, const char *name)
{
  // The length test bounds the strcpy below, terminator included.
  if (!name || strlen(name) >= STREAM_NAME_BYTES)
    return nullptr;
  FileStream *s = static_cast<FileStream *>(PlatAlloc(sizeof(FileStream)));
  if (!s)
    return nullptr;
  memset(s, 0, sizeof *s);
  // The zero left by memset would count as an open handle in IsOpen.
  s->handle = INVALID_HANDLE_VALUE;
  strcpy(s->name, name);
  // A negative size counts by its magnitude. Negating as unsigned also covers the lowest int32_t,
  // which has no positive counterpart.
  uint32_t magnitude = bufferSize < 0 ? 0u - static_cast<uint32_t>(bufferSize)
                                      : static_cast<uint32_t>(bufferSize);
  s->capacity = magnitude < STREAM_MIN_BUFFER ? STREAM_MIN_BUFFER : magnitude;
  s->cachedSize = -1;
  return s;
}

// Finishes an open: the buffer is allocated at once only for the default size.
static FileStream *FinishOpen(FileStream *s, HANDLE h, int32_t bufferSize, int mode)
{
  // Takes ownership of the stream: a failed open frees it here, so the callers just return the
  // result.
  if (h == INVALID_HANDLE_VALUE) {
    PlatFree(s);
    return nullptr;
  }
  s->handle = h;
  s->mode = mode;
  if (bufferSize == 0)
    EnsureBuffer(s);
  // Read after EnsureBuffer, which zeroes capacity when the allocation fails. A reading stream
  // starts with cursor equal to fill, meaning nothing is buffered, and StreamTell gives 0 - fill +
  // cursor = 0.
  s->fill = s->capacity;
  s->cursor = mode == STREAM_MODE_READ ? s->capacity : 0;
  return s;
}

FileStream *StreamOpenRead(int32_t bufferSize, const char *name, uint32_t access)
{
  (void)access;  // every caller asks for reading only
  FileStream *s = NewStream(bufferSize, name);
  if (!s)
    return nullptr;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return FinishOpen(s, h, bufferSize, STREAM_MODE_READ);
}

FileStream *StreamCreate(int32_t bufferSize, const char *name, int shareRead)
{
  FileStream *s = NewStream(bufferSize, name);
  if (!s)
    return nullptr;
  // Read access is requested too, so that a created stream can later switch to reading.
  // CREATE_ALWAYS empties an existing file.
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, shareRead ? FILE_SHARE_READ : 0,
                         nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return FinishOpen(s, h, bufferSize, STREAM_MODE_WRITE);
}

FileStream *StreamCreateExclusive(int32_t bufferSize, const char *name)
{
  return StreamCreate(bufferSize, name, 0);
}

FileStream *StreamCreateShared(int32_t bufferSize, const char *name)
{
  return StreamCreate(bufferSize, name, 1);
}

// ---------------------------------------------------------------------------------------------
// Positions

uint64_t StreamTell(FileStream *s)
{
  if (!IsOpen(s))
    return 0;
  if (s->mode == STREAM_MODE_WRITE)
    return s->filePos + s->cursor;
  // With 4096 bytes fetched from the start of a file and 100 consumed, this is 4096 - 4096 + 100 =
  // 100.
  return s->filePos - s->fill + s->cursor;
}

// Writes out the buffered bytes of a writing stream.
static void WriteOutBuffer(FileStream *s)
{
  if (s->cursor == 0)
    return;
  // filePos advances only by what reached the file, but the buffer is emptied either way. A short
  // write shows up in writeError, which StreamClose returns.
  s->filePos += WriteToFile(s, s->buffer, s->cursor);
  s->cursor = 0;
}

static void PutByteRaw(FileStream *s, uint8_t b);

static void PadPendingBits(FileStream *s)
{
  if (s->mode != STREAM_MODE_WRITE || s->bitCount == 0) {
    s->bitCount = 0;
    return;
  }
  // Bits above bitCount are already zero in bitBuffer, so the byte is padded with zeros at its
  // high end: three pending bits 101 are written as 0x05.
  uint8_t b = static_cast<uint8_t>(s->bitBuffer);
  s->bitCount = 0;
  s->bitBuffer = 0;
  PutByteRaw(s, b);
}

void StreamFlush(FileStream *s, int hard)
{
  if (!IsOpen(s))
    return;
  if (s->mode == STREAM_MODE_WRITE) {
    PadPendingBits(s);
    WriteOutBuffer(s);
  }
  // FlushFileBuffers needs write access, so its failure counts as an error only in writing mode.
  if (hard && !FlushFileBuffers(s->handle) && s->mode == STREAM_MODE_WRITE)
    s->writeError = 1;
}

// Callers empty the buffer first, since filePos is replaced outright. On failure it becomes all
// ones, which StreamTell then reports.
static void MoveSystemPointer(FileStream *s, uint64_t position)
{
  LARGE_INTEGER to, now;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (SetFilePointerEx(s->handle, to, &now, FILE_BEGIN))
    s->filePos = static_cast<uint64_t>(now.QuadPart);
  else
    s->filePos = ~uint64_t(0);
  s->bitCount = 0;
}

// Returns the position before the move, not the new one. Seeking to the current position changes
// nothing, so pending bits survive it.
uint64_t StreamSeek(FileStream *s, uint64_t position)
{
  if (!IsOpen(s))
    return 0;
  uint64_t c = StreamTell(s);
  if (position == c)
    return c;
  if (s->mode == STREAM_MODE_WRITE) {
    // Flushing first lets the size count the byte that padding the pending bits adds.
    StreamFlush(s, 0);
    uint64_t end = StreamTell(s);
    // Once the position moves back, StreamTell no longer shows how far the data reached, so a
    // known size is raised here first.
    if (s->cachedSize >= 0 && end > static_cast<uint64_t>(s->cachedSize))
      s->cachedSize = static_cast<int64_t>(end);
  } else {
    if (s->cachedSize >= 0 && c > static_cast<uint64_t>(s->cachedSize))
      s->cachedSize = static_cast<int64_t>(c);
    uint64_t fillStart = s->filePos - s->fill;
    // A target inside the fetched bytes only moves cursor. The test for unread bytes is essential:
    // after a direct read into the caller's memory, filePos has moved on and filePos - fill no
    // longer describes what the buffer holds, but cursor then equals fill.
    if (position >= fillStart && position < s->filePos && s->cursor < s->fill) {
      s->cursor = static_cast<uint32_t>(position - fillStart);
      return c;
    }
    s->cursor = s->fill;
  }
  MoveSystemPointer(s, position);
  return c;
}

uint64_t StreamSize(FileStream *s)
{
  if (!IsOpen(s))
    return 0;
  // The size is measured once, and the system pointer is put back so that filePos stays true. The
  // larger of this value and StreamTell is returned, which covers bytes still in the buffer.
  if (s->cachedSize < 0) {
    LARGE_INTEGER zero, here, end;
    zero.QuadPart = 0;
    if (SetFilePointerEx(s->handle, zero, &here, FILE_CURRENT) &&
        SetFilePointerEx(s->handle, zero, &end, FILE_END)) {
      s->cachedSize = end.QuadPart;
      SetFilePointerEx(s->handle, here, nullptr, FILE_BEGIN);
    }
  }
  uint64_t tell = StreamTell(s);
  uint64_t cached = s->cachedSize < 0 ? 0 : static_cast<uint64_t>(s->cachedSize);
  return cached > tell ? cached : tell;
}

int StreamAtEnd(FileStream *s)
{
  if (!IsOpen(s))
    return 1;
  uint64_t size = StreamSize(s);
  return StreamTell(s) >= size ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

static void SwitchToReading(FileStream *s)
{
  // Taken before the flush, which may add a padding byte. The seek then returns to that byte, so
  // it is the first one read.
  uint64_t position = StreamTell(s);
  StreamFlush(s, 0);
  // Marks the buffer as consumed, so the written bytes in it are not served as read data.
  s->cursor = s->fill;
  s->mode = STREAM_MODE_READ;
  StreamSeek(s, position);
}

uint32_t StreamReadBuffered(FileStream *s, void *dest, uint32_t count)
{
  if (count == 0 || !IsOpen(s))
    return 0;
  if (s->mode == STREAM_MODE_WRITE)
    SwitchToReading(s);
  EnsureBuffer(s);
  uint8_t *out = static_cast<uint8_t *>(dest);
  uint32_t total = 0;
  for (;;) {
    uint32_t n = s->fill - s->cursor;
    if (n > count)
      n = count;
    if (n) {
      memcpy(out, s->buffer + s->cursor, n);
      s->cursor += n;
      out += n;
      count -= n;
      total += n;
    }
    if (count == 0)
      break;
    // Small requests refill the buffer, larger ones go directly to the caller's memory. At the end
    // of the file the refill sets fill to 0, so the next pass takes the direct read, gets nothing
    // and ends the loop.
    if (count < s->fill) {
      uint32_t got = ReadFromFile(s, s->buffer, s->capacity);
      s->fill = got;
      s->filePos += got;
      s->cursor = 0;
      continue;
    }
    uint32_t got = ReadFromFile(s, out, count);
    s->filePos += got;
    total += got;
    break;
  }
  return total;
}

uint32_t StreamRead(FileStream *s, void *dest, uint32_t count)
{
  return StreamReadBuffered(s, dest, count);
}

// Gives 0 when no byte is left, the same as for a stored zero.
uint8_t StreamReadU8(FileStream *s)
{
  if (ReadAvailable(s, 1))
    return s->buffer[s->cursor++];
  uint8_t b = 0;
  StreamReadBuffered(s, &b, 1);
  return b;
}

uint32_t StreamReadU32(FileStream *s)
{
  // Bytes missing at the end of the file stay zero: a remaining 34 12 gives 0x1234.
  uint8_t b[4] = {0, 0, 0, 0};
  if (ReadAvailable(s, 4)) {
    memcpy(b, s->buffer + s->cursor, 4);
    s->cursor += 4;
  } else {
    StreamReadBuffered(s, b, 4);
  }
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Stops after a newline or size - 1 bytes, and a longer line continues in the next call. An empty
// line and the end of the file both give an empty string.
char *StreamReadLine(FileStream *s, char *dest, uint32_t size)
{
  if (size < 2) {
    if (size)
      dest[0] = 0;
    return dest;
  }
  uint32_t n = 0;
  while (n < size - 1) {
    uint8_t b;
    if (ReadAvailable(s, 1))
      b = s->buffer[s->cursor++];
    else if (StreamReadBuffered(s, &b, 1) != 1)
      break;
    dest[n++] = static_cast<char>(b);
    if (b == '\n')
      break;
  }
  while (n > 0 && (dest[n - 1] == '\n' || dest[n - 1] == '\r'))
    n--;
  dest[n] = 0;
  return dest;
}

// ---------------------------------------------------------------------------------------------
// Writing

static void SwitchToWriting(FileStream *s)
{
  // The system pointer stands past the prefetched bytes, so the closing seek brings it back. With
  // 4096 fetched and 100 consumed, writing starts at 100, not 4096.
  uint64_t position = StreamTell(s);
  s->cursor = 0;
  s->bitCount = 0;
  s->mode = STREAM_MODE_WRITE;
  // The whole buffer is room again, whatever the last refill delivered.
  s->fill = s->capacity;
  StreamSeek(s, position);
}

uint32_t StreamWriteBuffered(FileStream *s, const void *src, uint32_t count)
{
  if (count == 0 || !IsOpen(s))
    return 0;
  EnsureBuffer(s);
  if (s->mode == STREAM_MODE_READ)
    SwitchToWriting(s);
  const uint8_t *in = static_cast<const uint8_t *>(src);
  uint32_t total = 0;
  for (;;) {
    uint32_t room = s->fill - s->cursor;
    // A partly filled buffer is topped up first to keep the byte order; an empty one is bypassed
    // by data larger than itself. With 4096 bytes of room, 4000 waiting and 10000 to write, 96 are
    // copied, the buffer goes out and the remaining 9904 are written directly.
    if (room > 0 && (s->cursor > 0 || count <= s->fill)) {
      uint32_t n = room < count ? room : count;
      memcpy(s->buffer + s->cursor, in, n);
      s->cursor += n;
      in += n;
      count -= n;
      total += n;
      if (count == 0)
        break;
    }
    WriteOutBuffer(s);
    if (count < s->fill)
      continue;
    uint32_t written = WriteToFile(s, in, count);
    s->filePos += written;
    total += written;
    break;
  }
  return total;
}

static void PutByteRaw(FileStream *s, uint8_t b)
{
  if (WriteRoom(s, 1))
    s->buffer[s->cursor++] = b;
  else
    StreamWriteBuffered(s, &b, 1);
}

uint32_t StreamWrite(FileStream *s, const void *src, uint32_t count)
{
  if (!IsOpen(s))
    return 0;
  if (s->bitCount == 0 || s->mode != STREAM_MODE_WRITE)
    return StreamWriteBuffered(s, src, count);
  // Pending bits: every byte is shifted through the bit buffer, so the bit stream continues.
  const uint8_t *in = static_cast<const uint8_t *>(src);
  uint32_t k = s->bitCount;
  for (uint32_t i = 0; i < count; i++) {
    // With three pending bits 101 and the byte 0xFF, v is 0x7FD: 0xFD goes out and 0x07 stays
    // pending. bitCount does not change, as each byte brings in eight bits and sends out eight.
    uint32_t v = (uint32_t(in[i]) << k) | s->bitBuffer;
    PutByteRaw(s, static_cast<uint8_t>(v));
    s->bitBuffer = v >> 8;
  }
  return count;
}

// Little-endian value of 1..4 bytes through the fastest path that keeps the bit stream intact.
static void WriteLE(FileStream *s, uint32_t value, uint32_t bytes)
{
  if (!IsOpen(s))
    return;
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  if (s->bitCount == 0 && WriteRoom(s, bytes)) {
    memcpy(s->buffer + s->cursor, b, bytes);
    s->cursor += bytes;
    return;
  }
  StreamWrite(s, b, bytes);
}

// Returns the value passed in, not a byte count, and does not reduce it to the byte written.
uint32_t StreamWriteU8(FileStream *s, uint32_t value)
{
  WriteLE(s, value, 1);
  return value;
}

uint32_t StreamWriteU16(FileStream *s, uint32_t value)
{
  WriteLE(s, value, 2);
  return value;
}

uint32_t StreamWriteU32(FileStream *s, uint32_t value)
{
  WriteLE(s, value, 4);
  return value;
}

void StreamWriteBits(FileStream *s, uint32_t value, uint32_t n)
{
  if (!IsOpen(s))
    return;
  // Maps the count into 1..32: 0 becomes 32 and 33 becomes 1.
  n = ((n - 1) & 31) + 1;
  if (n == 32 || n == 24 || n == 16 || n == 8) {
    WriteLE(s, value, n / 8);
    return;
  }
  uint32_t d = n;
  // Whole low bytes go first, leaving 1 to 7 bits. For n = 13, one byte is written and the next 5
  // bits remain.
  if (n > 8) {
    uint32_t whole = n / 8;
    WriteLE(s, value, whole);
    value >>= whole * 8;
    d = n - whole * 8;
  }
  if (s->mode != STREAM_MODE_WRITE) {
    // Leaving reading starts a fresh bit stream at the logical position.
    EnsureBuffer(s);
    SwitchToWriting(s);
  }
  // bitBuffer may hold stale bits when bitCount is 0, since a seek clears only the count. With six
  // bits 0x2A pending and the five bits 0x13 added, e is 0x4EA: 0xEA is written and 0x04 stays as
  // three pending bits.
  uint32_t e = (s->bitCount ? s->bitBuffer : 0) | ((value & ((1u << d) - 1)) << s->bitCount);
  s->bitCount += d;
  if (s->bitCount >= 8) {
    // The completed byte is written as it is, not shifted through the bit buffer.
    s->bitCount &= 7;
    s->bitBuffer = (e >> 8) & 0xFF;
    PutByteRaw(s, static_cast<uint8_t>(e));
  } else {
    s->bitBuffer = e & 0xFF;
  }
}

void StreamAlignByte(FileStream *s)
{
  if (!IsOpen(s))
    return;
  PadPendingBits(s);
}

// ---------------------------------------------------------------------------------------------
// Closing and files

int StreamClose(FileStream *s)
{
  if (!s)
    return 0;
  if (IsOpen(s)) {
    StreamFlush(s, 0);
    if (!CloseHandle(s->handle) && s->mode == STREAM_MODE_WRITE)
      s->writeError = 1;
    s->handle = INVALID_HANDLE_VALUE;
  }
  // Read before the stream is freed. The result covers every write since opening, including the
  // final flush.
  int error = s->writeError ? 1 : 0;
  PlatFree(s->bufferAlloc);
  PlatFree(s);
  return error;
}

// The returned pointer refers to the stream's own full name and is valid until StreamClose, while
// the copy in dest may be cut to fit.
const char *StreamGetName(FileStream *s, char *dest, size_t destSize)
{
  if (!IsOpen(s))
    return nullptr;
  if (dest && destSize) {
    size_t n = strlen(s->name);
    if (n >= destSize)
      n = destSize - 1;
    memcpy(dest, s->name, n);
    dest[n] = 0;
  }
  return s->name;
}

// Returns 0 when deleted, 1 when there was nothing to delete and 2 for other failures.
int StreamDeleteFile(const char *name)
{
  if (DeleteFileA(name))
    return 0;
  DWORD e = GetLastError();
  return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? 1 : 2;
}

int StreamRenameFile(const char *newName, const char *existingName)
{
  if (MoveFileA(existingName, newName))
    return 0;
  // MoveFileA also fails when the new name is taken. The old file still exists then, so the result
  // is 2; 1 means its attributes could not be read.
  return GetFileAttributesA(existingName) == INVALID_FILE_ATTRIBUTES ? 1 : 2;
}
