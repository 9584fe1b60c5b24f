// Drosset playback: opening a file (by name, by handle, from memory, into a caller's record),
// frame parsing with its palette and chunk tables, stepping, decoding into the caller's target,
// each track's sound as PCM, the library's memory blocks and its trace.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "companion32/drosset/drost_internal.h"
#include "zarvo/audio/audio.h"

// Turns a Drosset source into a movie record and steps through it frame by frame. DrostOpen reads
// header, frame tables and trees in file order, sets up reading, parses frame 0 and opens the
// requested sound tracks. From then on ParseFrame splits the current frame into palette, sound
// chunks and video, DrostDoFrame feeds the sound and decodes the picture into the target of
// DrostSetOutputBuffer, and DrostNextFrame or DrostGoto moves on and parses again. Blocks come
// from DrostMemAlloc and must go back through DrostMemFree, which depends on bytes stored just
// before each block.
void *(*DrostHostAllocate)(uint64_t size) = nullptr;
// Copied into each host-allocated block when it is made, so a later change affects new blocks
// only.
void (*DrostHostFree)(void *raw) = nullptr;
uint32_t DrostHostReadRate = 0;
// Read once by DrostOpen under DOF_RATE_OVERRIDE; changing it later does not touch open movies.
int32_t DrostHostFrameRate = 0;

namespace {

// The switch is read by the first open that has a source and then kept for the life of the
// process.
bool traceRead = false, traceOn = false;
// Shared by all movies. It holds the pointer and not a copy, so a reason given to Fail must
// outlive the call; the next DrostOpen clears it.
const char *openError = "";

enum : uint8_t { kPrivateHeap = 0, kHostAllocator = 3 };

uint32_t U32At(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Frame period in 10 us units from a frame-rate word; 64-bit so that large words cannot wrap.
uint32_t PeriodOf(int32_t rate)
{
  // Positive rates are milliseconds per frame, negative ones are already in 10 us units: 67 gives
  // 6700, -3333 gives 3333, and 0 stays 0, meaning no pacing.
  uint64_t p = rate > 0 ? uint64_t(rate) * 100 : uint64_t(0) - uint64_t(int64_t(rate));
  return uint32_t(std::min<uint64_t>(p, 0xFFFFFFFFu));
}

template <typename T>
T *NewInBlock()
{
  void *p = DrostMemAlloc(sizeof(T));
  return p ? new (p) T() : nullptr;
}

// Counterpart of NewInBlock: the destructor is run by hand because the object was built in a
// DrostMemAlloc block, which plain delete could not return.
template <typename T>
void DeleteInBlock(T *p)
{
  if (p) {
    p->~T();
    DrostMemFree(p);
  }
}

// Also cleans up after a failed open: the record was zeroed before it was filled, so parts not
// reached yet are null and skipped. callerRecord is passed in because the final memset wipes the
// storedFlags it came from.
void FreeMovie(DrostMovie *m, bool callerRecord)
{
  DrostCloseTracks(m);
  for (ZarvoAudioDecoder *&d : m->decoder) {
    DrostMemFree(d);  // the decoder lies at the start of its block
    d = nullptr;
  }
  if (DrostOpenPlaybackTracks == 0)
    DrostReleaseSoundWork();
  // A handle the caller passed in stays open; only a file opened by name is closed.
  if (m->file != DROST_NO_HANDLE && m->ownsFile)
    DrostFiles.close(m->file);
  DeleteInBlock(m->target);
  DeleteInBlock(m->trees);
  DrostMemFree(m->frameTables);
  // With a memory image the frames may lie in the caller's own data, which must not be freed.
  if (m->frameBuffer != m->imageFrames)
    DrostMemFree(m->frameBuffer);
  DrostMemFree(m->ringBlock);
  std::memset(static_cast<void *>(m), 0, sizeof *m);
  if (!callerRecord)
    DrostMemFree(m);
}

DrostMovie *Fail(DrostMovie *m, bool callerRecord, DrostHandle ownedFile, const char *why, bool traced)
{
  openError = why;
  if (traced)
    DrostTrace(why);
  // Once a record exists, FreeMovie closes the owned file through ownsFile; closing ownedFile here
  // as well would close it twice.
  if (m) {
    FreeMovie(m, callerRecord);
  } else if (ownedFile != DROST_NO_HANDLE) {
    DrostFiles.close(ownedFile);
  }
  return nullptr;
}

// Palette commands from a copy of the previous palette; entries and sources stay within 256.
void ApplyPalette(DrostMovie *m, const uint8_t *chunk, size_t length)
{
  uint8_t prev[768];
  // Copy commands name entries of the palette as it was before this chunk, and the loop overwrites
  // m->palette as it goes, so they must read from a copy.
  std::memcpy(prev, m->palette, 768);
  uint32_t i = 0;
  // Byte 0 is the chunk's length in units of four bytes, already used by ParseFrame.
  size_t p = 1;
  auto next = [&]() -> uint32_t { return p < length ? chunk[p++] : 0; };
  while (i < 256 && p < length) {
    uint32_t c = chunk[p++];
    // Three commands: 0x83 skips 4 entries; 0x41 followed by 10 copies old entries 10 and 11 to
    // the current two; a byte below 0x40 is the red of a new colour, followed by green and blue.
    if (c & 0x80) {
      i += (c & 0x7F) + 1;
    } else if (c & 0x40) {
      uint32_t n = (c & 0x3F) + 1, s = next();
      // A source past entry 255 leaves its target entry as it was, but the position still
      // advances.
      for (uint32_t k = 0; k < n && i < 256; ++k, ++i)
        if (s + k < 256)
          std::memcpy(m->palette + 3 * i, prev + 3 * (s + k), 3);
    } else {
      uint32_t g = next(), b = next();
      m->palette[3 * i] = DrostExpandComponent(c);
      m->palette[3 * i + 1] = DrostExpandComponent(g);
      m->palette[3 * i + 2] = DrostExpandComponent(b);
      ++i;
    }
  }
}

void ClearFramePointers(DrostMovie *m)
{
  m->video = nullptr;
  m->frameEnd = nullptr;
  for (uint32_t t = 0; t < DROST_TRACKS; ++t) {
    m->chunk[t] = nullptr;
    m->chunkEnd[t] = nullptr;
  }
}

// Parses the current frame; read says whether the frame still has to be read (stepping onto
// the ring frame) or is already in place.
void ParseFrame(DrostMovie *m, bool read)
{
  uint32_t f = m->currentFrame;
  const uint32_t count = m->header.frameCount;
  if (f >= count) {
    // With frameCount 10 and the ring flag, index 10 is the ring frame and index 11 goes on to
    // frame 1, or to 0 if the table has just one entry. Without the flag, index 10 goes straight
    // to 0.
    const bool ring = (m->header.flags & DFH_RING_FRAME) != 0;
    if (ring && f == count) {
      // DrostNextFrame reads only frames below frameCount, so the ring frame is read here; after
      // DrostGoto the seek has already been done.
      if (read)
        DrostReadCurrentFrame(m);
    } else {
      f = ring && 1 < m->tableFrames ? 1 : 0;
      m->currentFrame = f;
      DrostSeekToFrame(m);
    }
  }
  // Cleared before any check, so that each early return below leaves a frame with no picture and
  // no sound instead of pointers into the previous one.
  ClearFramePointers(m);
  m->paletteChanged = 0;
  if (m->endOfData)
    return;
  m->currentFrameSize = DrostSizeEntry(m, f) & ~DFS_FLAG_MASK;
  const uint8_t *start = m->currentData;
  const size_t size = m->currentFrameSize;
  // A frame past the bytes that were read (whole-file mode) ends the data.
  if (!m->ringBase) {
    uint64_t at = uint64_t(start - m->frameBuffer);
    // Compared by subtraction, after at is known to be within the held bytes, so the sum of offset
    // and size cannot overflow.
    if (at > m->frameBytesHeld || size > m->frameBytesHeld - at) {
      m->endOfData = 1;
      return;
    }
  }
  m->frameStart = start;
  const uint8_t *end = start + size, *cursor = start;
  const uint32_t type = m->frameTables[f];
  const uint8_t *paletteChunk = nullptr;
  size_t paletteBytes = 0;
  // Every chunk must lie inside the frame, else the frame shows nothing and has no sound.
  if (type & DFT_PALETTE) {
    // The first byte counts units of four and includes itself: 5 means 20 bytes. Zero could not
    // advance the cursor and is refused.
    paletteBytes = cursor < end ? 4 * size_t(*cursor) : 0;
    if (paletteBytes == 0 || paletteBytes > size_t(end - cursor))
      return;
    paletteChunk = cursor;
    cursor += paletteBytes;
  }
  // Gathered locally first: a bad length in a later track must not leave the earlier tracks with
  // chunks.
  const uint8_t *chunks[DROST_TRACKS] = {};
  for (uint32_t t = 0; t < DROST_TRACKS; ++t) {
    if (!(type & DrostFrameTypeSound(t)))
      continue;
    if (size_t(end - cursor) < 4)
      return;
    uint32_t length = U32At(cursor);
    // The length word counts its own 4 bytes; compressed chunks carry a second word, the decoded
    // size, hence 8. DrostChunkDecodedBytes relies on this when it subtracts 4.
    uint32_t least = (m->header.trackWord[t] & DTF_COMPRESSED) ? 8 : 4;
    if (length < least || length > size_t(end - cursor))
      return;
    chunks[t] = cursor;
    cursor += length;
  }
  for (uint32_t t = 0; t < DROST_TRACKS; ++t) {
    m->chunk[t] = chunks[t];
    m->chunkEnd[t] = chunks[t] ? chunks[t] + U32At(chunks[t]) : nullptr;
  }
  // What is left after palette and sound is video. It may be empty, but the pointer is not null.
  m->video = cursor;
  m->frameEnd = end;
  if (paletteChunk) {
    // Applied only after all chunks have passed, so a damaged frame leaves the palette alone.
    ApplyPalette(m, paletteChunk, paletteBytes);
    // Parsing a frame again after DrostDoFrame has shown its palette does not report a change
    // twice.
    if (m->paletteShownAt != f) {
      m->paletteChanged = 1;
      m->palette16Dirty = 1;
    }
  }
}

}  // namespace

void DrostParseFrame(DrostMovie *m) { ParseFrame(m, true); }

void DrostTrace(const char *text)
{
  if (!traceOn)
    return;
  char line[512];
  std::snprintf(line, sizeof line, "%s\r\n", text);
  DrostTraceOutput(line);
}

void DrostTraceNumber(const char *text, uint64_t number)
{
  if (!traceOn)
    return;
  char line[128];
  std::snprintf(line, sizeof line, "%s%llu\r\n", text, static_cast<unsigned long long>(number));
  DrostTraceOutput(line);
}

// Returns a block on a 32-byte boundary, or null for size 0, size 0xFFFFFFFF, a size that would
// overflow with the padding, or when no memory is found.
void *DrostMemAlloc(uint64_t size)
{
  if (size == 0 || size == 0xFFFFFFFFu || size > UINT64_MAX - 64)
    return nullptr;
  const uint64_t padded = size + 64;
  uint8_t *raw = nullptr;
  uint8_t kind = kPrivateHeap;
  if (DrostHostAllocate) {
    void *p = DrostHostAllocate(padded);
    // The host allocator has two ways to decline: all bits set fails the request, while null falls
    // back to the private heap.
    if (p == reinterpret_cast<void *>(~uintptr_t(0)))
      return nullptr;
    if (p) {
      raw = static_cast<uint8_t *>(p);
      kind = kHostAllocator;
    }
  }
  if (!raw)
    raw = static_cast<uint8_t *>(DrostHeapAlloc(padded));
  if (!raw)
    return nullptr;
  // Between 33 and 64, so it fits in a byte, stays within the 64 bytes of padding and leaves room
  // for the bookkeeping. A raw address 16 past a 32-byte boundary gives 48.
  const uint32_t distance = 64 - uint32_t(reinterpret_cast<uintptr_t>(raw) % 32);
  uint8_t *block = raw + distance;
  block[-1] = uint8_t(distance);
  block[-2] = kind;
  if (kind == kHostAllocator)  // a pointer-sized slot 16 bytes before the block
    std::memcpy(block - 16, &DrostHostFree, sizeof DrostHostFree);
  return block;
}

// Accepts null; any other pointer must be the exact one DrostMemAlloc returned, because the
// distance and the owner are read from the bytes before it.
void DrostMemFree(void *block)
{
  if (!block)
    return;
  uint8_t *b = static_cast<uint8_t *>(block);
  uint8_t *raw = b - b[-1];
  if (b[-2] == kHostAllocator) {
    void (*hostFree)(void *);
    // The function saved with the block is used, not the present DrostHostFree. If it was null,
    // the block is left to the host.
    std::memcpy(&hostFree, b - 16, sizeof hostFree);
    if (hostFree)
      hostFree(raw);
    return;
  }
  DrostHeapFree(raw);
}

const char *DrostOpenError() { return openError; }

// The flags decide what source is: a DrostImage, a file handle, a name, or a caller's record whose
// first bytes hold the handle or the name pointer. Returns null on failure, with the reason in
// DrostOpenError and everything acquired so far released.
DrostMovie *DrostOpen(const void *source, uint32_t flags, uint32_t readAhead)
{
  openError = "";
  if (!source)
    return Fail(nullptr, false, DROST_NO_HANDLE, "No Drosset source", false);
  if (!traceRead) {
    traceOn = (DrostReadDebugSwitch() & 0xFF) == 1;
    traceRead = true;
  }
  const bool callerRecord = (flags & DOF_CALLER_RECORD) != 0;
  if (callerRecord && (flags & DOF_MEMORY))
    return Fail(nullptr, false, DROST_NO_HANDLE, "A caller's record cannot hold a memory image", false);

  // The source.
  const uint8_t *image = nullptr;
  uint64_t sourceBytes = 0, base = 0;
  DrostHandle file = DROST_NO_HANDLE, ownedFile = DROST_NO_HANDLE;
  if (flags & DOF_MEMORY) {
    const DrostImage *img = static_cast<const DrostImage *>(source);
    image = static_cast<const uint8_t *>(img->data);
    sourceBytes = image ? img->size : 0;
    // An image is already whole in memory, and DOF_MEMORY wins when DOF_HANDLE is given too.
    flags |= DOF_WHOLE_FILE;
    flags &= ~DOF_HANDLE;
  } else if (flags & DOF_HANDLE) {
    if (callerRecord)
      std::memcpy(&file, source, sizeof file);
    else
      file = reinterpret_cast<DrostHandle>(source);
    DrostTraceNumber("DrostOpen - file handle: ", uint64_t(file));
    uint64_t total = 0;
    // The movie starts at the handle's present position, so it may lie inside a larger file; sizes
    // and offsets count from there.
    if (file == DROST_NO_HANDLE || !DrostFiles.tell(file, &base) || !DrostFiles.size(file, &total))
      return Fail(nullptr, false, DROST_NO_HANDLE, "Couldn't open the Drosset file", true);
    sourceBytes = total > base ? total - base : 0;
  } else {
    const char *name = nullptr;
    if (callerRecord)
      std::memcpy(&name, source, sizeof name);
    else
      name = static_cast<const char *>(source);
    if (!name)
      return Fail(nullptr, false, DROST_NO_HANDLE, "No Drosset source", false);
    if (traceOn) {
      std::string line = std::string("DrostOpen - file: ") + name;
      DrostTrace(line.c_str());
    }
    file = ownedFile = DrostFiles.open(name);
    if (file == DROST_NO_HANDLE || !DrostFiles.size(file, &sourceBytes))
      return Fail(nullptr, false, ownedFile, "Couldn't open the Drosset file", true);
  }

  // The record.
  DrostMovie *m = callerRecord ? static_cast<DrostMovie *>(const_cast<void *>(source))
                               : static_cast<DrostMovie *>(DrostMemAlloc(sizeof(DrostMovie)));
  if (!m)
    return Fail(nullptr, false, ownedFile, "Couldn't allocate Drost structure", true);
  // In a caller's record this also wipes the name or handle, which is why both were copied out
  // above. Fail may be given m only after this line.
  std::memset(static_cast<void *>(m), 0, sizeof *m);
  m->file = file;
  m->ownsFile = ownedFile != DROST_NO_HANDLE;
  m->framesOffset = base;
  m->storedFlags = flags;
  if (flags & DOF_PACED)
    m->readRate = DrostHostReadRate;

  // The header, checked before any size in it is used.
  uint8_t head[DROST_HEADER_BYTES] = {};
  size_t got = 0;
  if (image)
    got = size_t(std::min<uint64_t>(sourceBytes, DROST_HEADER_BYTES)), std::memcpy(head, image, got);
  else
    got = DrostFiles.read(file, head, DROST_HEADER_BYTES);
  DrostLayout layout;
  // Looked at first, so that a short file of another kind is reported as not Drosset and not as
  // damaged.
  if (got >= 4 && std::memcmp(head, "DRS4", 4) != 0 && std::memcmp(head, "DRS2", 4) != 0)
    return Fail(m, callerRecord, ownedFile, "Wasn't a Drosset file", true);
  switch (DrostParseHeader(head, got, sourceBytes, &m->header, &layout)) {
  case DROST_HEADER_OK: break;
  case DROST_HEADER_MAGIC: return Fail(m, callerRecord, ownedFile, "Wasn't a Drosset file", true);
  default: return Fail(m, callerRecord, ownedFile, "Damaged Drosset file: its header does not fit the file", true);
  }
  // Taken before the override: DrostOpenTrack needs the file's own period beside the one in use to
  // scale the sound rate.
  const uint32_t p0 = PeriodOf(m->header.frameRate);
  if (flags & DOF_RATE_OVERRIDE)
    m->header.frameRate = DrostHostFrameRate;
  m->framePeriod = PeriodOf(m->header.frameRate);
  m->framesPerSecond = m->framePeriod ? std::max<uint32_t>(1, 100000 / m->framePeriod) : 100000;

  // Frame tables: the type bytes first, the size entries after them.
  const uint32_t n = layout.tableFrames;
  m->tableFrames = n;
  // One type byte and one 4-byte size per frame. The sizes start at offset n, which may be
  // unaligned, so DrostSizeEntry copies them out.
  m->frameTables = static_cast<uint8_t *>(DrostMemAlloc(5 * uint64_t(n) + 4));
  if (!m->frameTables)
    return Fail(m, callerRecord, ownedFile, "Couldn't allocate track table", true);
  const uint64_t tableBytes = 5 * uint64_t(n);
  uint8_t *work = nullptr;
  const uint32_t treeBytes = m->header.treeBytes;
  if (image) {
    std::memcpy(m->frameTables + n, image + layout.sizeTableOffset, 4 * size_t(n));
    // The file holds the sizes before the types, the reverse of their order in memory. The file
    // branch below does not seek, so its reads must stay in file order.
    std::memcpy(m->frameTables, image + layout.typeTableOffset, n);
  } else if (tableBytes > 0xFFFFFFFFu || DrostFiles.read(file, m->frameTables + n, 4 * n) != 4 * uint64_t(n) ||
             DrostFiles.read(file, m->frameTables, n) != n) {
    return Fail(m, callerRecord, ownedFile, "Damaged Drosset file: its frame tables are cut short", true);
  }

  // Trees.
  m->trees = NewInBlock<DrostTreeTable>();
  if (!m->trees)
    return Fail(m, callerRecord, ownedFile, "Couldn't allocate Drosset trees", false);
  const uint8_t *treeBlock = image ? image + layout.treeOffset : nullptr;
  if (!image) {
    work = static_cast<uint8_t *>(DrostMemAlloc(std::max<uint64_t>(8192, (uint64_t(treeBytes) + 4099) & ~3ull)));
    if (!work)
      return Fail(m, callerRecord, ownedFile, "Couldn't allocate input buffer", true);
    if (DrostFiles.read(file, work, treeBytes) != treeBytes) {
      DrostMemFree(work);
      return Fail(m, callerRecord, ownedFile, "Damaged Drosset file: its trees are cut short", true);
    }
    treeBlock = work;
  }
  const bool built = DrostBuildTrees(treeBlock, treeBytes, m->trees, m->header.treeSize);
  // The block was needed only while building; for an image work is null and this does nothing.
  DrostMemFree(work);
  if (!built)
    return Fail(m, callerRecord, ownedFile, "Damaged Drosset file: its trees cannot be built", true);
  m->framesOffset = base + layout.firstFrameOffset;

  // Reading: all frames in memory or a read-ahead ring; frame 0 read.
  const uint64_t frameBytes = sourceBytes - layout.firstFrameOffset;
  const char *why = DrostSetUpReading(m, &flags, readAhead, frameBytes,
                                      image ? image + layout.firstFrameOffset : nullptr);
  if (why)
    return Fail(m, callerRecord, ownedFile, why, true);

  // Matches no frame, so a palette in frame 0 counts as changed.
  m->paletteShownAt = 0xFFFFFFFFu;
  ParseFrame(m, false);
  // Zero would mean track 0, so this must come before the tracks are opened; the first that opens
  // then takes the role. A track that cannot open does not fail the movie.
  m->masterTrack = -1;
  m->storedFlags = flags & ~(0x1FFu << 13);
  for (uint32_t t = 0; t < DROST_TRACKS; ++t)
    if ((flags & DOF_TRACK(t)) && DrostOpenTrack(m, t, p0, m->framePeriod))
      m->storedFlags |= DOF_TRACK(t);
  if (flags & DOF_PRELOAD)
    while (DrostReadAheadBlock(m)) {
    }

  // Row mode: the open's flags override the header's.
  uint32_t &hf = m->header.flags;
  // One flag selects its mode, both together select plain rows, and neither keeps the header's
  // mode.
  const uint32_t rows = flags & (DOF_INTERLACE | DOF_DOUBLE);
  if (rows == DOF_INTERLACE)
    hf = (hf | DFH_INTERLACED) & ~DFH_DOUBLED;
  else if (rows == DOF_DOUBLE)
    hf = (hf | DFH_DOUBLED) & ~DFH_INTERLACED;
  else if (rows)
    hf &= ~(DFH_INTERLACED | DFH_DOUBLED);
  const uint32_t mode = hf & (DFH_INTERLACED | DFH_DOUBLED);
  if (mode == DFH_INTERLACED)
    m->storedFlags |= DOF_INTERLACE;
  else if (mode == DFH_DOUBLED)
    m->storedFlags |= DOF_DOUBLE;
  // From here on height is the height shown, 240 coded rows becoming 480; DrostSetOutputBuffer
  // halves it again for the decoder.
  if (m->storedFlags & (DOF_INTERLACE | DOF_DOUBLE))
    m->header.height *= 2;
  if (!m->ringBase)
    m->storedFlags |= DOF_WHOLE_FILE;
  DrostTraceNumber("DrostOpen returned: ", uint64_t(reinterpret_cast<uintptr_t>(m)));
  return m;
}

void DrostClose(DrostMovie *m)
{
  if (!m)
    return;
  DrostTraceNumber("DrostClose: ", uint64_t(reinterpret_cast<uintptr_t>(m)));
  FreeMovie(m, (m->storedFlags & DOF_CALLER_RECORD) != 0);
}

// Describes where pictures go and returns 1 when a target is ready. A null buffer or a picture
// that does not fit drops the old target and returns 0, after which DrostDoFrame keeps the sound
// going without decoding.
int DrostSetOutputBuffer(DrostMovie *m, int32_t x, int32_t y, int32_t pitch, uint32_t height, void *buffer,
                         uint32_t mode)
{
  if (!m)
    return 0;
  // Noted before the pointer is cleared, since palette16 points into the target that may be
  // deleted below.
  const bool was16 = m->palette16 != nullptr;
  m->palette16 = nullptr;
  if (!buffer) {
    DeleteInBlock(m->target);
    m->target = nullptr;
    m->targetBytes = 0;
    return 0;
  }
  const bool interlaced = (m->storedFlags & DOF_INTERLACE) != 0, doubled = (m->storedFlags & DOF_DOUBLE) != 0;
  const uint32_t rows = (interlaced || doubled) ? m->header.height / 2 : m->header.height;
  const uint32_t width = m->header.width;
  const uint32_t rowsPerBlock = doubled ? 8 : 4;
  const uint32_t b = (mode & DOM_565) ? 2 : 1;
  const bool bottomUp = (mode & DOM_BOTTOM_UP) != 0;
  const uint64_t size = ((((uint64_t(width) * rows) >> 8) + 32 + 35) & ~3ull) + (b == 2 ? 512 : 0);

  // The picture must fit the described buffer: its sides come from the file.
  const uint64_t shownRows = uint64_t(rows / 4) * rowsPerBlock * (interlaced ? 2 : 1) - (interlaced ? 1 : 0);
  const uint64_t absPitch = uint64_t(pitch < 0 ? -int64_t(pitch) : pitch);
  if (x < 0 || y < 0 || pitch <= 0 || uint64_t(x + uint64_t(width)) * b > absPitch ||
      uint64_t(y) + shownRows > height) {
    DeleteInBlock(m->target);
    m->target = nullptr;
    m->targetBytes = 0;
    return 0;
  }
  uint16_t keep[256];
  const bool reuse = m->target && m->targetBytes >= size;
  if (!reuse) {
    // The 16-bit palette lives inside the target, so it is carried over by hand when both the old
    // and the new output are 16-bit.
    if (m->target && was16 && b == 2)
      std::memcpy(keep, m->target->palette16, sizeof keep);
    DeleteInBlock(m->target);
    m->target = NewInBlock<DrostOutputTarget>();
    m->targetBytes = m->target ? uint32_t(size) : 0;
    if (!m->target)
      return 0;
    std::memset(m->target->palette16, 0, sizeof m->target->palette16);
    if (was16 && b == 2)
      std::memcpy(m->target->palette16, keep, sizeof keep);
  }
  const ptrdiff_t rowStep = ptrdiff_t(pitch) * (interlaced ? 2 : 1);
  // For bottom-up output row y counts from the far end: height 480 and y 0 start at row 479, and
  // the negative step walks back through the buffer.
  uint8_t *first = static_cast<uint8_t *>(buffer) + ptrdiff_t(pitch) * (bottomUp ? ptrdiff_t(height) - y - 1 : y) +
                   ptrdiff_t(b) * x;
  uint8_t modeByte = uint8_t((b == 2 ? (mode >> 24) & 0xC0 : 0) + (std::memcmp(m->header.magic, "DRS4", 4) == 0 ? 2 : 0));
  DrostInitTarget(m->target, width, rows, first, bottomUp ? -rowStep : rowStep, doubled, modeByte,
                  DrostDetectMmx() == 2);
  if (b == 2)
    m->palette16 = m->target->palette16;
  return 1;
}

// Plays the current frame without moving on. Sound is fed first because the late test depends on
// the clock that feeding advances. The result is 1 for a late frame, even when DOF_NO_SKIP had it
// decoded anyway.
int DrostDoFrame(DrostMovie *m)
{
  if (!m || m->endOfData)
    return 0;
  if (m->paletteChanged)
    m->paletteShownAt = m->currentFrame;
  DrostFeedSoundTracks(m);
  int late = m->framePeriod ? DrostCheckSoundSync(m) : 0;
  if (m->target && m->video && (!late || (m->storedFlags & DOF_NO_SKIP))) {
    if (m->palette16 && m->palette16Dirty) {
      if ((m->target->mode & 0xF0) == 0xC0)
        DrostPaletteTo565(m->palette16, m->palette);
      else
        DrostPaletteTo555(m->palette16, m->palette);
    }
    m->target->wide64 = DrostDetectMmx() == 2;
    DrostDecodeFrame(m->video, size_t(m->frameEnd - m->video), m->trees, m->target);
  }
  DrostPumpSound(m);
  return late;
}

int DrostNextFrame(DrostMovie *m)
{
  if (!m)
    return 0;
  if (m->endOfData) {
    ++m->currentFrame;
    return 1;
  }
  DrostPumpSound(m);
  // Uses the size of the frame being left, so it must come before ParseFrame replaces
  // currentFrameSize.
  m->currentData += m->currentFrameSize;
  ++m->currentFrame;
  if (m->currentFrame < m->header.frameCount)
    DrostReadCurrentFrame(m);
  ParseFrame(m, true);
  DrostPumpSound(m);
  return 1;
}

// Frames count from 1 here, and 0 is taken as 1. Returns 0 without moving if that frame is already
// current, lies past the table or the data has ended.
int DrostGoto(DrostMovie *m, uint32_t frame)
{
  if (!m || m->endOfData)
    return 0;
  uint32_t f = frame ? frame - 1 : 0;
  if (f == m->currentFrame || f >= m->tableFrames)
    return 0;
  m->currentFrame = f;
  DrostSeekToFrame(m);
  ParseFrame(m, false);
  return 1;
}

uint32_t DrostChunkDecodedBytes(uint32_t word, const uint8_t *chunk, const uint8_t *end)
{
  if (!chunk || end - chunk < 4)
    return 0;
  uint32_t length = U32At(chunk);
  if (!(word & DTF_COMPRESSED))
    return length - 4;
  // This number comes straight from the file and may be 0xFFFFFFFF; callers must test it and limit
  // it to their room.
  return end - chunk >= 8 ? U32At(chunk + 4) : 0;
}

uint32_t DrostDecodeTransform(ZarvoAudioDecoder *d, const uint8_t *in, const uint8_t *inEnd, uint32_t wanted,
                              uint8_t *start, uint8_t *end, uint8_t **write)
{
  ZarvoAudioInCursor cursor = {in, inEnd};
  uint32_t left = wanted;
  while (left) {
    ZarvoAudioOutRange out = {*write, start, end, left, 0};
    // capacity goes in as the bytes still wanted and comes back as the bytes produced, while the
    // cursor remembers how much input is used.
    ZarvoAudioDecode(d, &out, &cursor);
    *write = out.write;
    if (out.capacity == 0)  // a damaged chunk that produces nothing ends the loop
      break;
    left -= std::min(out.capacity, left);
  }
  return wanted - left;
}

// Gives the current frame's chunk of one track as PCM, choosing the lowest track whose bit is set.
// A buffer too small for the whole chunk gets nothing and the result is 0.
uint32_t DrostGetTrackSound(DrostMovie *m, void *buffer, uint32_t capacity, uint32_t trackBit)
{
  if (!m || m->endOfData || !buffer || !(trackBit & DOF_TRACK_MASK))
    return 0;
  uint32_t t = 0;
  while (!(trackBit & DOF_TRACK(t)))
    ++t;
  const uint8_t *chunk = m->chunk[t];
  if (!chunk)
    return 0;
  const uint32_t word = m->header.trackWord[t];
  const uint8_t *end = m->chunkEnd[t];
  uint8_t *out = static_cast<uint8_t *>(buffer);
  if (!(word & DTF_COMPRESSED)) {
    uint32_t n = uint32_t(end - chunk) - 4;
    if (n > capacity)
      return 0;
    if (n)
      std::memcpy(out, chunk + 4, n);
    return n;
  }
  const uint32_t d = U32At(chunk + 4);
  // 0xFFFFFFFF is handed back as it is with nothing written, so the caller must not take it for a
  // byte count.
  if (d == 0 || d == 0xFFFFFFFFu)
    return d;
  if (d > capacity)
    return 0;
  if (word & DTF_TRANSFORM) {
    const uint32_t rate = word & DTF_RATE_MASK, channels = (word & DTF_STEREO) ? 2 : 1;
    // Made on first use and kept until the movie is freed, apart from the playback track's
    // decoder, so fetching PCM does not disturb host playback.
    if (!m->decoder[t]) {
      void *memory = rate ? DrostMemAlloc(ZarvoAudioDecoderSize(rate, channels)) : nullptr;
      m->decoder[t] = memory ? ZarvoAudioDecoderCreate(memory, rate, channels, (word & DTF_TRANSFORM_MODE_ON) ? 1 : 0)
                             : nullptr;
      if (!m->decoder[t]) {
        DrostMemFree(memory);
        return 0;
      }
    }
    uint8_t *write = out;
    // The range is exactly d bytes long, so the circular output fills the buffer once from its
    // start.
    return DrostDecodeTransform(m->decoder[t], chunk + 8, end, d, out, out + d, &write);
  }
  void *work = DrostSoundWork();
  if (!work)
    return 0;
  DrostDecodeSound(chunk + 8, size_t(end - chunk - 8), d, work, out, out + capacity, out);
  return d;
}
