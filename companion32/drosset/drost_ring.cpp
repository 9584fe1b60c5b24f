// Reading a Drosset file's frames: all of them in memory, or through a read-ahead ring that
// keeps every file read after the open on a 4096-byte boundary; optional pacing to a data rate.
#include <algorithm>
#include <cstring>

#include "companion32/drosset/drost_internal.h"

namespace {

// Serves frames either from one block holding all frame data or from a ring filled in 4096-byte
// blocks. DrostSetUpReading chooses and must run first, because the other functions recognise ring
// mode by a non-null ringBase. In ring mode each frame is copied into frameBuffer, while
// DrostReadAheadBlock adds blocks ahead of need and DrostSeekToFrame moves the position. A frame
// that cannot be read whole sets endOfData.
enum : uint32_t { kBlock = 4096, kLongRead = 16384, kLeastRing = 8192, kAutoRing = 12288 };

// Waits until bytes at the read rate have taken their time since start.
void Pace(DrostMovie *m, uint64_t bytes, uint64_t start)
{
  if (!(m->storedFlags & DOF_PACED) || !m->readRate || !bytes)
    return;
  // At 300000 bytes a second, 150000 bytes are due 500 ms after start. Time already spent reading
  // counts towards the wait.
  const uint64_t due = bytes * 1000 / m->readRate;
  while (DrostMilliseconds() - start < due)
    DrostPauseBriefly();
}

// Consumes k bytes. k may exceed neither ringHeld nor the distance to ringWrap, since only exact
// equality triggers the wrap. ringFilePos is the file offset of the byte at ringRead, so
// ringFilePos + ringHeld is where the file itself stands.
void ReadPointerOn(DrostMovie *m, uint32_t k)
{
  m->ringRead += k;
  m->ringFilePos += k;
  m->ringHeld -= k;
  if (m->ringRead == m->ringWrap) {
    m->ringRead = m->ringBase;
    m->ringWrap = m->ringBase + m->ringSize;
    if (!m->ringHeld)
      m->ringWrite = m->ringBase;
  }
}

void EmptyRing(DrostMovie *m)
{
  m->ringRead = m->ringWrite = m->ringBase;
  m->ringWrap = m->ringBase + m->ringSize;
  m->ringHeld = 0;
}

// The busiest second: the largest sum of F consecutive entries among windows starting at 1 to
// N - 1 - F (the first and the last possible window are not compared).
uint64_t BusiestSecond(const DrostMovie *m, uint64_t total)
{
  const uint64_t n = m->tableFrames, f = m->framesPerSecond;
  if (n - 1 < f)
    return total;
  // No window is left to compare here; the caller raises the 0 to its minimum.
  if (n - 1 == f)
    return 0;
  uint64_t sum = 0, best = 0;
  for (uint64_t i = 1; i <= f; ++i)
    sum += DrostSizeEntry(m, uint32_t(i));
  best = sum;
  // The window slides by adding the entry that enters and subtracting the one that leaves. With N
  // = 6 and F = 2 the windows are entries 1-2, 2-3 and 3-4.
  for (uint64_t s = 2; s <= n - 1 - f; ++s) {
    sum += DrostSizeEntry(m, uint32_t(s + f - 1));
    sum -= DrostSizeEntry(m, uint32_t(s - 1));
    best = std::max(best, sum);
  }
  return best;
}

}  // namespace

const char *DrostSetUpReading(DrostMovie *m, uint32_t *flags, uint32_t readAhead, uint64_t frameBytes,
                              const uint8_t *imageFrames)
{
  uint64_t largest = 0, total = 0;
  // Entries are summed with their flag bits still set, so both figures can exceed the real data
  // sizes but never fall below them.
  for (uint32_t i = 0; i < m->tableFrames; ++i) {
    uint32_t e = DrostSizeEntry(m, i);
    largest = std::max<uint64_t>(largest, e);
    total += e;
  }
  if (!(*flags & DOF_WHOLE_FILE)) {
    uint64_t want = readAhead;
    if (readAhead == 0xFFFFFFFFu) {
      want = m->framePeriod == 0 ? uint64_t(kAutoRing) : BusiestSecond(m, total);
      want = std::min(want, total / 4);
      want = std::max<uint64_t>(want, kAutoRing);
    }
    // Rounded up to whole blocks: 20000 becomes 20480, and a request of 0 becomes 8192.
    uint64_t ring = std::max<uint64_t>((want + kBlock - 1) / kBlock * kBlock, kLeastRing);
    // A ring of at least four fifths of the data gives way to loading everything: a 20480-byte
    // ring does so for totals up to about 25600.
    if (total * 4 / 5 <= ring)
      *flags |= DOF_WHOLE_FILE;
    else
      m->ringSize = uint32_t(std::min<uint64_t>(ring, 0xFFFFF000u));
  }
  m->storedFlags = *flags;
  if (*flags & DOF_WHOLE_FILE) {
    // Only the bytes the source holds are taken; frames past them end the data when reached.
    const uint64_t held = std::min(total, frameBytes);
    m->frameBufferSize = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    if (imageFrames) {
      m->imageFrames = m->frameBuffer = const_cast<uint8_t *>(imageFrames);
      m->frameBytesHeld = held;
    } else {
      // The eight extra bytes are zeroed, so reading slightly past the last frame finds zeros.
      m->frameBuffer = static_cast<uint8_t *>(DrostMemAlloc(held + 8));
      if (!m->frameBuffer || held > 0xFFFFFFFFu)
        return "Couldn't allocate I/O buffer";
      std::memset(m->frameBuffer + held, 0, 8);
      // There is no seek here, so the file must already stand at frame 0's data. The count
      // actually read becomes the limit for later seeks.
      m->frameBytesHeld = DrostFiles.read(m->file, m->frameBuffer, uint32_t(held));
      if (!(*flags & DOF_HANDLE) && m->ownsFile)
        DrostFiles.close(m->file);
      m->file = DROST_NO_HANDLE;
    }
    m->currentData = m->frameBuffer;
    return nullptr;
  }
  // The extra block takes a read that starts just below ringSize and runs past it.
  m->ringBlock = static_cast<uint8_t *>(DrostMemAlloc(uint64_t(m->ringSize) + kBlock));
  if (!m->ringBlock)
    return "Couldn't allocate the read-ahead ring";
  m->ringBase = m->ringBlock;
  EmptyRing(m);
  m->ringFilePos = m->framesOffset;
  // A frame larger than the rest of the file cannot be read whole: it ends the data when reached.
  m->frameBufferSize = uint32_t(std::min<uint64_t>(std::min(largest, frameBytes), 0xFFFFFFF0u));
  m->frameBuffer = static_cast<uint8_t *>(DrostMemAlloc(uint64_t(m->frameBufferSize) + 8));
  if (!m->frameBuffer)
    return "Couldn't allocate I/O buffer";
  if (!DrostFiles.seek(m->file, m->framesOffset))
    return "Couldn't open the Drosset file";
  // A first, shorter read brings the file to a block boundary: from offset 1000 it takes 3096
  // bytes, ending at 4096.
  if (m->framesOffset % kBlock) {
    uint32_t got = DrostFiles.read(m->file, m->ringBase, kBlock - uint32_t(m->framesOffset % kBlock));
    m->ringWrite = m->ringBase + got;
    m->ringHeld = got;
  }
  DrostReadCurrentFrame(m);
  return nullptr;
}

uint32_t DrostReadBytes(DrostMovie *m, uint32_t n, uint8_t *dst)
{
  if (!m->ringBase)
    return DrostFiles.read(m->file, dst, n);
  const uint64_t start = DrostMilliseconds();
  uint64_t fromFile = 0;
  uint32_t copied = 0;
  for (;;) {
    while (m->ringHeld && n) {
      // One copy stops at the request, the bytes held or the wrap point, whichever comes first.
      uint32_t k = std::min({n, m->ringHeld, uint32_t(m->ringWrap - m->ringRead)});
      std::memcpy(dst, m->ringRead, k);
      dst += k;
      n -= k;
      copied += k;
      ReadPointerOn(m, k);
    }
    DrostPumpSound(m);
    // The ring is empty here, so whole blocks go straight to the destination. For n = 10000, 8192
    // bytes are read directly; the remaining 1808 come from a block read into the ring, which
    // keeps its other 2288.
    while (n > kBlock) {
      uint32_t k = std::min<uint32_t>(kLongRead, n & ~(kBlock - 1));
      uint32_t got = DrostFiles.read(m->file, dst, k);
      fromFile += got;
      dst += got;
      n -= got;
      copied += got;
      m->ringFilePos += got;
      DrostPumpSound(m);
      if (got < k) {
        m->endOfData = 1;
        Pace(m, fromFile, start);
        return copied;
      }
    }
    if (n == 0)
      break;
    EmptyRing(m);
    uint32_t got = DrostFiles.read(m->file, m->ringBase, kBlock);
    fromFile += got;
    m->ringWrite = m->ringBase + got;
    m->ringHeld = got;
    // The bytes that did arrive stay in the ring uncopied, and the caller sees a short count.
    if (got < n) {
      m->endOfData = 1;
      break;
    }
  }
  Pace(m, fromFile, start);
  return copied;
}

void DrostReadCurrentFrame(DrostMovie *m)
{
  if (!m->ringBase || m->endOfData)
    return;
  m->currentData = m->frameBuffer;
  m->currentFrameSize = DrostSizeEntry(m, m->currentFrame) & ~DFS_FLAG_MASK;
  // Checked before any copying, because the buffer may have been capped below the largest entry.
  if (m->currentFrameSize > m->frameBufferSize) {
    m->endOfData = 1;
    return;
  }
  if (DrostReadBytes(m, m->currentFrameSize, m->frameBuffer) < m->currentFrameSize)
    m->endOfData = 1;
}

void DrostSeekToFrame(DrostMovie *m)
{
  if (m->currentFrame == 0) {
    std::memset(m->palette, 0, sizeof m->palette);
    DrostRestartTracks(m);
  }
  uint64_t offset = 0;
  // The table stores sizes, not positions, so the offset is the sum of all earlier frames.
  for (uint32_t i = 0; i < m->currentFrame && i < m->tableFrames; ++i)
    offset += DrostSizeEntry(m, i) & ~DFS_FLAG_MASK;
  if (!m->ringBase) {
    // Past the bytes held: frame parsing ends the data.
    m->currentData = m->frameBuffer + std::min<uint64_t>(offset, m->frameBytesHeld);
    if (offset > m->frameBytesHeld)
      m->endOfData = 1;
    return;
  }
  const uint64_t pos = m->framesOffset + offset;
  // The upper bound is inclusive: a target right after the held bytes empties the ring, and the
  // file already stands there.
  if (m->ringFilePos <= pos && pos <= m->ringFilePos + m->ringHeld) {
    uint64_t skip = pos - m->ringFilePos;
    while (skip) {
      uint32_t k = uint32_t(std::min<uint64_t>(skip, uint64_t(m->ringWrap - m->ringRead)));
      ReadPointerOn(m, k);
      skip -= k;
    }
  } else {
    EmptyRing(m);
    if (!DrostFiles.seek(m->file, pos)) {
      m->endOfData = 1;
      return;
    }
    if (pos % kBlock) {
      uint32_t got = DrostFiles.read(m->file, m->ringBase, kBlock - uint32_t(pos % kBlock));
      m->ringWrite = m->ringBase + got;
      m->ringHeld = got;
    }
  }
  m->ringFilePos = pos;
  DrostReadCurrentFrame(m);
}

uint32_t DrostReadAheadBlock(DrostMovie *m)
{
  if (!m || !m->ringBase || m->endOfData || m->currentFrame >= m->header.frameCount ||
      m->ringSize - m->ringHeld < kBlock)
    return 0;
  const uint64_t start = DrostMilliseconds();
  // A short read does not set endOfData here; the frame read that runs out of bytes does.
  uint32_t got = DrostFiles.read(m->file, m->ringWrite, kBlock);
  m->ringWrite += got;
  m->ringHeld += got;
  if (m->ringWrite >= m->ringWrap) {
    // The wrap point moves out to the end of an overhanging block. In a 12288-byte ring, a write
    // at 11288 ends at 15384, and reading continues to there before returning to the base.
    m->ringWrap = m->ringWrite;
    m->ringWrite = m->ringBase;
  }
  Pace(m, got, start);
  return got;
}
