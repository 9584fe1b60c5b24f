// The default IO provider: header reads straight from the file, a read-ahead ring of 128 KB
// slots (streaming, or mapping the whole file), the library's hooks, and fetching the current
// frame's bytes into the frame assembly buffer.
#include "zarvo/handle.h"

#include <cstring>

namespace {

int64_t Add(ZarvoIOProvider *p, volatile int64_t *word, int64_t addend)
{
  return p->atomicAdd(word, addend);
}

int64_t Load(const volatile int64_t *word)
{
  return PlatAtomicLoad64(word);
}

void Store(volatile int64_t *word, int64_t value)
{
  PlatAtomicExchange64(word, value);
}

void Lock(ZarvoIOProvider *p)
{
  if (p->lock)
    p->lock(p);
}

void Unlock(ZarvoIOProvider *p)
{
  if (p->unlock)
    p->unlock(p);
}

bool WholeFile(const ZarvoIOProvider *p)
{
  return p->ringSize >= p->fileLength;
}

uint64_t ReadHeader(ZarvoIOProvider *p, uint64_t position, void *destination, uint64_t count)
{
  Lock(p);
  if (position != ZARVO_POS_CONTINUE && position != p->filePosition) {
    ZarvoFileSeek(&p->file, p->startOffset + position);
    p->filePosition = position;
  }
  uint64_t got = ZarvoFileRead(&p->file, destination, count);
  if (got < count)
    p->readError = 1;
  p->filePosition += got;
  p->ringPosition = p->filePosition;
  if (p->afterRead)
    p->afterRead(p);
  if (position == 0 && got >= 8) {
    uint32_t sizeLess8;
    std::memcpy(&sizeLess8, static_cast<const uint8_t *>(destination) + 4, 4);
    p->fileLength = uint64_t(sizeLess8) + 8;
    uint64_t left = p->fileLength > p->ringPosition ? p->fileLength - p->ringPosition : 0;
    Store(&p->targetFill, int64_t(left < p->ringSize ? left : p->ringSize));
  }
  Unlock(p);
  return got;
}

uint64_t BufferSize(ZarvoIOProvider *, uint64_t wanted)
{
  uint64_t size = ((wanted + ZARVO_IO_SLOT - 1) & ~uint64_t(ZARVO_IO_SLOT - 1)) + 4096;
  return size < 0x41000 ? 0x41000 : size;
}

void SetInfo(ZarvoIOProvider *p, uint8_t *block, uint64_t size, uint64_t length, uint32_t)
{
  Lock(p);
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t base = (start + 4095) & ~uintptr_t(4095);
  int64_t usable = int64_t(start + size) - int64_t(base);
  usable &= ~int64_t(ZARVO_IO_SLOT - 1);
  if (usable <= 0) {
    base = start;
    usable = int64_t(size);
  }
  p->ringBase = reinterpret_cast<uint8_t *>(base);
  p->ringEnd = p->ringBase + usable;
  // Commit the ring's pages now: a first touch costs up to 10 us a page on some virtual machines,
  // and paid by a disk read during playback it stalls every decoding thread waiting on that frame.
  if (block)
    std::memset(p->ringBase, 0, size_t(usable));
  p->ringSize = uint64_t(usable);
  Store(&p->freeBytes, usable);
  Store(&p->targetFill, usable);
  Store(&p->readOffset, 0);
  Store(&p->buffered, 0);
  p->writePointer = p->ringBase;
  p->fileLength = length;
  Unlock(p);
}

int64_t Idle(ZarvoIOProvider *p)
{
  return ZarvoIOReadChunk(p, 0);
}

void Close(ZarvoIOProvider *p)
{
  Lock(p);
  if (!p->callerOwnedFile)
    ZarvoFileClose(&p->file);
  p->file.handle = reinterpret_cast<void *>(~uintptr_t(0));
  Unlock(p);
}

uint32_t BackgroundControl(ZarvoIOProvider *p, uint32_t command)
{
  if (command & (1u << 30)) {
    if (!p->tryLock || !p->tryLock(p))
      return 0;
    Unlock(p);
    return 1;
  }
  if (command & 1) {
    p->suspended = 1;
    if (command & (1u << 31)) {
      Lock(p);
      Unlock(p);
    }
  } else if (command & 2) {
    p->suspended = 0;
    if (command & (1u << 31))
      ZarvoIOReadChunk(p, 1);
  }
  return p->suspended;
}

// Puts the ring back to empty with its read point at the 128 KB boundary before position.
void Reposition(ZarvoIOProvider *p, uint64_t position, uint64_t skip)
{
  ZarvoFileSeek(&p->file, p->startOffset + (position - skip));
  p->filePosition = p->ringPosition = position - skip;
  Store(&p->freeBytes, int64_t(p->ringSize));
  Store(&p->buffered, 0);
  p->writePointer = p->ringBase;
  Store(&p->readOffset, 0);
}

uint64_t ReadFrame(ZarvoIOProvider *p, uint32_t, uint64_t position, void *destination,
                   uint64_t count)
{
  if (p->readError)
    return 0;
  uint64_t skip = 0;
  const bool whole = WholeFile(p);
  // Every move of the ring's read point happens under the IO-service lock, so the IO thread and
  // the caller never see half a repositioning. Data that starts at the read point is copied
  // without it: only this side moves the read point (under the handle's IO lock), and the IO
  // thread's next disk read then goes on beside the copy instead of stalling it.
  const bool atReadPoint =
      position == ZARVO_POS_CONTINUE ||
      position == (whole ? p->ringPosition + uint64_t(Load(&p->readOffset)) : p->ringPosition);
  if (!atReadPoint)
    Lock(p);
  if (!atReadPoint) {
    if (!whole) {
      if (position != p->ringPosition) {
        if (p->ringPosition < position && position <= p->filePosition) {
          uint64_t d = position - p->ringPosition;
          p->ringPosition += d;
          int64_t off = Load(&p->readOffset) + int64_t(d);
          while (off >= int64_t(p->ringSize))
            off -= int64_t(p->ringSize);
          Store(&p->readOffset, off);
          Add(p, &p->freeBytes, int64_t(d));
          Add(p, &p->buffered, -int64_t(d));
        } else {
          skip = position % ZARVO_IO_SLOT;
          Reposition(p, position, skip);
        }
      }
    } else if (position != p->ringPosition + uint64_t(Load(&p->readOffset))) {
      if (p->ringPosition <= position && position <= p->filePosition) {
        Store(&p->readOffset, int64_t(position - p->ringPosition));
        Store(&p->targetFill, int64_t(p->fileLength - position));
        Store(&p->buffered, int64_t(p->filePosition - position));
      } else {
        skip = position % ZARVO_IO_SLOT;
        if (p->ringPosition + uint64_t(Load(&p->readOffset)) != position - skip)
          Reposition(p, position, skip);
      }
    }
  }

  uint8_t *out = static_cast<uint8_t *>(destination);
  uint64_t copied = 0;
  while ((count || skip) && !p->readError) {
    int64_t buffered = Load(&p->buffered);
    if (skip && buffered) {
      uint64_t d = skip < uint64_t(buffered) ? skip : uint64_t(buffered);
      int64_t off = Load(&p->readOffset) + int64_t(d);
      if (!whole) {
        while (off >= int64_t(p->ringSize))
          off -= int64_t(p->ringSize);
        p->ringPosition += d;
        Add(p, &p->freeBytes, int64_t(d));
      }
      Store(&p->readOffset, off);
      Add(p, &p->buffered, -int64_t(d));
      skip -= d;
      continue;
    }
    uint64_t n = uint64_t(buffered) < count ? uint64_t(buffered) : count;
    if (n && !skip) {
      uint64_t off = uint64_t(Load(&p->readOffset));
      if (whole) {
        p->copy(out, p->ringBase + off, n);
        Store(&p->readOffset, int64_t(off + n));
        Add(p, &p->buffered, -int64_t(n));
        uint64_t at = p->ringPosition + off + n;
        Store(&p->targetFill, int64_t(p->fileLength > at ? p->fileLength - at : 0));
      } else {
        p->ringPosition += n;
        uint64_t first = p->ringSize - off < n ? p->ringSize - off : n;
        p->copy(out, p->ringBase + off, first);
        if (first < n)
          p->copy(out + first, p->ringBase, n - first);
        off += n;
        if (off >= p->ringSize)
          off -= p->ringSize;
        Store(&p->readOffset, int64_t(off));
        int64_t left = Add(p, &p->buffered, -int64_t(n)) - int64_t(n);
        Add(p, &p->freeBytes, int64_t(n));
        int64_t fill = p->fileLength > p->ringPosition ? int64_t(p->fileLength - p->ringPosition) : 0;
        if (fill > int64_t(p->ringSize))
          fill = int64_t(p->ringSize);
        if (fill < left)
          fill = left;
        Store(&p->targetFill, fill);
      }
      out += n;
      count -= n;
      copied += n;
      continue;
    }
    if (!count && !skip)
      break;
    // Nothing buffered and data still wanted: read on this thread. A step that delivers nothing
    // means the file ends before the data does (or the header lies): a read error, never a spin.
    int64_t got = ZarvoIOReadChunk(p, 1);
    if (got == 0)
      p->readError = 1;
  }
  if (!atReadPoint)
    Unlock(p);
  if (p->afterRead)
    p->afterRead(p);
  return copied;
}

void CopyInPieces(void *destination, const void *source, uint64_t count)
{
  uint8_t *d = static_cast<uint8_t *>(destination);
  const uint8_t *s = static_cast<const uint8_t *>(source);
  while (count) {
    uint64_t piece = count < 0x80000000ull ? count : 0x80000000ull;
    std::memcpy(d, s, size_t(piece));
    d += piece;
    s += piece;
    count -= piece;
  }
}

int64_t AtomicAdd(volatile int64_t *word, int64_t addend)
{
  return PlatAtomicAdd64(word, addend);
}

// Library hooks over the handle's IO-service lock; a handle without background reading has only
// one reader and takes no lock.
bool Background(const ZarvoIOProvider *p)
{
  return !(p->handle->flags & ZOF_NO_BACKGROUND_IO) && p->handle->ioServiceLockMade;
}

void HookLock(ZarvoIOProvider *p)
{
  if (Background(p))
    PlatMutexLock(&p->handle->ioServiceLock);
}

void HookUnlock(ZarvoIOProvider *p)
{
  if (Background(p))
    PlatMutexUnlock(&p->handle->ioServiceLock);
}

int HookTryLock(ZarvoIOProvider *p)
{
  if (!Background(p))
    return 1;
  return PlatMutexLockTimeout(&p->handle->ioServiceLock, 0);
}

void HookBackOff(ZarvoIOProvider *p)
{
  if (Background(p) && PlatMutexLockTimeout(&p->handle->ioServiceLock, 1))
    PlatMutexUnlock(&p->handle->ioServiceLock);
}

void HookThrottle(ZarvoIOProvider *p, uint64_t bytes, uint32_t t0)
{
  ZarvoHandle *h = p->handle;
  uint32_t limit = h->readRateLimit;
  if (!limit)
    return;
  uint64_t cost = bytes * 1000 / limit;
  if (cost > 0xFFFFFFFFull)
    cost = 0xFFFFFFFFull;
  int64_t balance = int64_t(h->readBalance) + int64_t(cost) + int64_t(int32_t(t0 - TimerMsRead()));
  while (balance > 0) {
    uint32_t t = TimerMsRead();
    PlatSleep(1);
    balance -= int64_t(TimerMsRead() - t);
  }
  h->readBalance = int32_t(balance < INT32_MIN ? INT32_MIN : balance);
}

}  // namespace

int64_t ZarvoIOReadChunk(ZarvoIOProvider *p, int foreground)
{
  if (p->endLimit != ZARVO_NO_END_LIMIT)
    return 0;
  if (p->suspended && !foreground)
    return 0;
  if (!p->tryLock || !p->tryLock(p)) {
    if (p->backOff)
      p->backOff(p);
    return -1;
  }
  ZarvoHandle *h = p->handle;
  uint64_t remaining = p->fileLength > p->filePosition ? p->fileLength - p->filePosition : 0;
  if (remaining == 0 && !p->loopFlag && h && (h->flags & ZOF_LOOP_READ_AHEAD)) {
    // Touch the start of the frame data once so that a loop back to frame 1 finds it cached.
    p->loopFlag = 1;
    __atomic_and_fetch(&h->flags, ~ZOF_LOOP_READ_AHEAD, __ATOMIC_SEQ_CST);
    uint8_t scratch[32];
    uint64_t first = h->firstFramePosition >= 32 ? h->firstFramePosition - 32 : 0;
    ZarvoFileSeek(&p->file, p->startOffset + first);
    if (ZarvoFileRead(&p->file, scratch, 32) < 32)
      p->readError = 1;
  }
  int64_t freeBytes = Load(&p->freeBytes);
  if ((freeBytes < int64_t(ZARVO_IO_SLOT) && freeBytes < int64_t(remaining)) || remaining == 0) {
    Store(&p->targetFill, Load(&p->buffered));
    Unlock(p);
    return 0;
  }
  uint64_t piece = remaining < ZARVO_IO_SLOT ? remaining : ZARVO_IO_SLOT;
  uint32_t t0 = p->timeSource();
  uint64_t skip = p->filePosition % ZARVO_IO_SLOT;
  if (!(skip <= piece && piece != remaining))
    skip = 0;
  if (skip) {
    if (WholeFile(p))
      p->ringPosition -= skip;
    Add(p, &p->readOffset, int64_t(skip));
  }
  if (p->loopFlag) {
    if (h)
      __atomic_and_fetch(&h->flags, ~ZOF_LOOP_READ_AHEAD, __ATOMIC_SEQ_CST);
    p->loopFlag = 0;
    // The touch moved the file pointer; continue where the ring's data ends.
    ZarvoFileSeek(&p->file, p->startOffset + p->filePosition);
  }
  uint32_t wasForeground = p->foreground;
  p->reading = 1;
  uint64_t want = piece - skip;
  uint64_t got = ZarvoFileRead(&p->file, p->writePointer + skip, want);
  p->reading = 0;
  if (p->throttle)
    p->throttle(p, got, t0);
  if (got < want) {
    uint64_t end = p->filePosition + got;
    if (end < p->endLimit)
      p->endLimit = end;
  }
  if (got > 0) {
    p->totalRead += got;
    p->filePosition += got;
    p->writePointer += ZARVO_IO_SLOT;
    if (p->writePointer >= p->ringEnd)
      p->writePointer = p->ringBase;
    Add(p, &p->freeBytes, -int64_t(got));
    int64_t nowBuffered = Add(p, &p->buffered, int64_t(got)) + int64_t(got);
    if (uint64_t(nowBuffered) > p->largestBuffered)
      p->largestBuffered = uint64_t(nowBuffered);
    int32_t elapsed = int32_t(p->timeSource() - t0);
    p->readTime += elapsed;
    if (!wasForeground && !p->foreground)
      p->backgroundTime += elapsed;
    else
      p->foregroundTime += elapsed;
  }
  Unlock(p);
  return int64_t(got);
}

int ZarvoDefaultIOOpen(ZarvoIOProvider *p, const void *source, uint32_t openFlags)
{
  if (openFlags & ZOF_OS_HANDLE) {
    p->file.handle = const_cast<void *>(source);
    p->callerOwnedFile = 1;
  } else {
    if (!ZarvoFileOpen(&p->file, static_cast<const char *>(source), nullptr))
      return 0;
    p->callerOwnedFile = 0;
  }
  if (!(openFlags & ZOF_FILE_OFFSET))
    p->startOffset = 0;
  // Always from the start: a caller's own handle may have been read from already.
  ZarvoFileSeek(&p->file, p->startOffset);
  p->endLimit = ZARVO_NO_END_LIMIT;
  p->readHeader = ReadHeader;
  p->readFrame = ReadFrame;
  p->bufferSize = BufferSize;
  p->setInfo = SetInfo;
  p->idle = Idle;
  p->close = Close;
  p->backgroundControl = BackgroundControl;
  return 1;
}

void ZarvoSetLibraryHooks(ZarvoIOProvider *p)
{
  p->timeSource = TimerMsRead;
  p->atomicAdd = AtomicAdd;
  p->copy = CopyInPieces;
}

void ZarvoSetBackgroundHooks(ZarvoIOProvider *p)
{
  p->lock = HookLock;
  p->unlock = HookUnlock;
  p->backOff = HookBackOff;
}

void ZarvoSetReadHooks(ZarvoIOProvider *p)
{
  p->tryLock = HookTryLock;
  p->throttle = HookThrottle;
}

// ---------------------------------------------------------------------------------------------
// The current frame's data

void ZarvoPrepareFrameData(ZarvoHandle *h)
{
  uint64_t pos = h->framePosition;
  uint64_t size = h->frameSize;
  if (h->fileImage) {
    uint64_t off = pos - h->firstFramePosition;
    if (pos < h->firstFramePosition || off + size > h->imageBytes) {
      h->readError = 1;
      h->readPending = 0;
      return;
    }
    if (h->callerImage && off + size + ZARVO_DATA_SLACK > h->imageBytes) {
      // The caller's image has no slack after its last frames: decode those from a copy.
      uint8_t *spot = reinterpret_cast<uint8_t *>(
          ((reinterpret_cast<uintptr_t>(h->assembly) + 256) & ~uintptr_t(127)) - (128 - pos % 128));
      std::memcpy(spot, h->fileImage + off, size_t(size));
      std::memset(spot + size, 0, ZARVO_DATA_SLACK);
      h->frameData = spot;
    } else {
      h->frameData = h->fileImage + off;
    }
    h->readPending = 0;
    return;
  }
  h->frameData = reinterpret_cast<uint8_t *>(
      ((reinterpret_cast<uintptr_t>(h->assembly) + 256) & ~uintptr_t(127)) - (128 - pos % 128));
  h->readPending = 1;
  uint64_t readPos = h->readPosition;
  if (pos >= readPos && pos + size <= readPos + uint64_t(Load(&h->io.buffered)))
    ZarvoReadFrameData(h);
  else if (h->usesIOThread)
    ZarvoWakeIOThread();
}

// The IO lock is held by the caller of this.
static uint64_t FetchPendingFrame(ZarvoHandle *h)
{
  uint64_t got = h->io.readFrame(&h->io, h->providerFrame, h->framePosition, h->frameData,
                                 h->frameSize);
  h->readPosition = h->framePosition + h->frameSize;
  std::memset(h->frameData + h->frameSize, 0, ZARVO_DATA_SLACK);
  h->readPending = 0;
  if (h->io.readError)
    h->readError = 1;
  return got;
}

// Whether a background step would read now: a 128 KB slot free (or the rest of the file), data
// left to read, no read error and reading not suspended. Read without the IO-service lock, as a
// hint: a stale answer only moves the wake-up to the next frame.
static bool RingHasRoom(const ZarvoHandle *h)
{
  const ZarvoIOProvider *p = &h->io;
  if (h->readError || p->readError || p->suspended || p->endLimit != ZARVO_NO_END_LIMIT)
    return false;
  uint64_t length = p->fileLength, position = p->filePosition;
  if (position >= length)  // the end: only the one touch of the file's start is left
    return !p->loopFlag && (h->flags & ZOF_LOOP_READ_AHEAD);
  int64_t freeBytes = Load(&p->freeBytes);
  return freeBytes >= int64_t(ZARVO_IO_SLOT) || freeBytes >= int64_t(length - position);
}

void ZarvoReadFrameData(HZARVO h)
{
  if (!h)
    return;
  if (h->readPending) {
    PlatMutexLock(&h->ioLock);
    if (h->readPending && !h->readError)
      FetchPendingFrame(h);
    else if (h->readError)
      h->readPending = 0;
    PlatMutexUnlock(&h->ioLock);
  }
  // Every slice job of a frame comes here: a wake-up that finds nothing to read would only take
  // a processor from the decoding threads, so the thread is woken when the ring has room to fill.
  if (h->usesIOThread && RingHasRoom(h))
    ZarvoWakeIOThread();
}

uint64_t ZarvoReadAheadStep(ZarvoHandle *h)
{
  if (h->io.readError)
    h->readError = 1;
  if (h->readError || h->closing || !h->readPending)
    return 0;
  return FetchPendingFrame(h);
}

uint32_t ZarvoFillLevel(ZarvoHandle *h)
{
  int64_t target = Load(&h->io.targetFill);
  if (target <= 0 || h->readError || h->closing || h->io.suspended)
    return 129;
  int64_t buffered = Load(&h->io.buffered);
  if (buffered >= target)
    return 128;
  return uint32_t(buffered * 128 / target);
}
