// Opening and closing a decoding handle: the header and index are read and checked, the handle
// and all its buffers are placed in one arena block, the read-ahead ring is set up and frame 1
// is made current.
#include "zarvo/handle.h"

#include "zarvo/gen2/gen2_syntax.h"

#include <cstring>

// An open builds the handle in a local record, fills it from the parsed header, requests its
// buffers from the arena and copies the record into the committed block, where the rest of the
// setup works on the final address. Frame data then comes from the caller's image, a preloaded
// copy or a ring filled by the IO provider. Until the block exists, a failure has only the
// provider to close; after that, FailAfterCommit undoes the work. Closing first stops other
// threads from using the handle, then frees the separate blocks and last the handle's own block.
void (*g_zarvoAsyncCloseHook)(HZARVO handle);

namespace {

volatile int32_t g_openCounter;

const char kOutOfMemory[] = "Out of memory.";

uint32_t RoundUp(uint32_t v, uint32_t a)
{
  // Works for any nonzero step, not only powers of two: 1921 with step 16 gives 1936 / 16 * 16 =
  // 1936.
  return (v + a - 1) / a * a;
}

uint64_t SoundRingBytes(uint32_t maxDecoded)
{
  // A quarter more than the largest decoded piece, rounded up to 256 bytes: 1000 becomes 1250,
  // then 1280. The sum is 64-bit so that the multiplication by 5 cannot wrap.
  return (uint64_t(maxDecoded) * 5 / 4 + 255) & ~255ull;
}

void CloseProvider(ZarvoIOProvider *io)
{
  // A null close pointer means nothing is open: a memory image never sets it, and the first close
  // clears it. A second call, as after a preload, therefore does nothing.
  if (!io->close)
    return;
  PlatMutexGuard guard(ZarvoIOProviderLock());
  io->close(io);
  io->close = nullptr;
}

void FreeHandleBlock(ZarvoHandle *h)
{
  uint32_t distance;
  // The 4 bytes just before the handle hold its distance from the start of the arena block. The
  // arena's address is needed for the free, because the handle itself was moved up to a 256-byte
  // boundary.
  std::memcpy(&distance, reinterpret_cast<uint8_t *>(h) - 4, 4);
  uint8_t *block = reinterpret_cast<uint8_t *>(h) - distance;
  std::memset(static_cast<void *>(h), 0, sizeof(ZarvoHandle));
  ZarvoFree(block);
}

// Undoes a failed open after the handle's block exists.
HZARVO FailAfterCommit(ZarvoHandle *h, bool memoryImage)
{
  // The assembly buffer has no free of its own: it is either the read-ahead block itself or a part
  // of it.
  ZarvoFree(h->frameBufferBlock);
  ZarvoFree(h->readAheadBlock);
  if (!h->callerImage)
    ZarvoFree(h->fileImage == h->readAheadBlock ? nullptr : h->fileImage);
  if (!memoryImage)
    CloseProvider(&h->io);
  FreeHandleBlock(h);
  return nullptr;
}

// The slice layout of the file into the slice-job record; generation 1 always decodes in two
// parts (luma, then chroma and alpha).
void SliceLayout(ZarvoHandle *h)
{
  ZarvoSliceJobs &jobs = h->sliceJobs;
  jobs.counter = 0;
  jobs.count = 2;
  jobs.stride = 0;
  if (!ZarvoIsGen2Magic(h->magic))
    return;
  int32_t table[3 + ZARVO_GEN2_MAX_SLICES] = {};
  ZarvoGen2GetSliceLayout(h->magic, h->videoFlags, h->width, h->height, table);
  // A count outside 1 to ZARVO_GEN2_MAX_SLICES becomes 1, which keeps the row loop inside the
  // table.
  jobs.count = table[1] >= 1 && table[1] <= ZARVO_GEN2_MAX_SLICES ? table[1] : 1;
  jobs.stride = table[2];
  for (int32_t k = 0; k < jobs.count; ++k)
    jobs.rows[k] = table[3 + k];
}

}  // namespace

HZARVO ZarvoOpen(const void *source, uint32_t flags)
{
  ZarvoOpenParams params;
  ZarvoTakePendingOptions(&params);
  return ZarvoOpenWithParams(source, &params, flags);
}

// Reads params only under the track list, file offset, rate override, IO buffer size and read rate
// flags, so it may be null when none of them is set. A memory image must stay valid until
// ZarvoClose, since the handle keeps pointers into it. Returns null on failure.
HZARVO ZarvoOpenWithParams(const void *source, const ZarvoOpenParams *params, uint32_t flags)
{
  ZarvoDetectCpuFeatures(0, 0);
  for (int g = 1; g <= 2; ++g) {
    const ZarvoVideoDecoder *d = ZarvoGetVideoDecoder(g);
    if (d && d->prepare)
      d->prepare();
  }
  const bool memoryImage = (flags & ZOF_MEMORY_IMAGE) != 0;
  // Without a track list the track whose ID is 0 is asked for, which need not be the first track
  // in the file.
  static const int32_t kDefaultTrack[1] = {0};
  int32_t requestedCount = 1;
  const int32_t *requested = kDefaultTrack;
  if (flags & ZOF_TRACK_LIST) {
    requestedCount = params->trackCount < 0 ? 0 : params->trackCount;
    if (requestedCount > int32_t(ZARVO_MAX_PENDING_TRACKS))
      requestedCount = ZARVO_MAX_PENDING_TRACKS;
    requested = params->trackIds;
  }

  ZarvoHandle l{};
  const uint32_t openStart = ZarvoNow();
  ZarvoClearError();

  // Header
  uint8_t headerBytes[ZARVO_HEADER_BYTES];
  const uint8_t *image = static_cast<const uint8_t *>(source);
  if (memoryImage) {
    if (!image) {
      ZarvoSetError("Not a Zarvo file.");
      return nullptr;
    }
    std::memcpy(headerBytes, image, ZARVO_HEADER_BYTES);
  } else {
    l.io.handle = &l;
    ZarvoSetLibraryHooks(&l.io);
    ZarvoInitGlobalLocks();
    // Set before the provider opens, because the open seeks to this offset; without the flag the
    // default provider resets it to 0.
    if (flags & ZOF_FILE_OFFSET)
      l.io.startOffset = params->startOffset;
    int opened;
    {
      // The inner block releases the provider lock before CloseProvider can run, which takes the
      // same lock.
      PlatMutexGuard guard(ZarvoIOProviderLock());
      opened = ZarvoDefaultIOOpen(&l.io, source, flags);
    }
    if (!opened) {
      if (!ZarvoGetError()[0])
        ZarvoSetError("Error opening file.");
      return nullptr;
    }
    // Leaves the file position just behind the header, where the ZARVO_POS_CONTINUE reads of the
    // extension and tables carry on.
    l.io.readHeader(&l.io, 0, headerBytes, ZARVO_HEADER_BYTES);
    if (l.io.readError) {
      ZarvoSetError("Not a Zarvo file.");
      CloseProvider(&l.io);
      return nullptr;
    }
  }
  ZarvoFileHeader hdr;
  if (!ZarvoParseFileHeader(headerBytes, &hdr)) {
    if (!memoryImage)
      CloseProvider(&l.io);
    return nullptr;
  }
  l.width = uint32_t(hdr.width);
  l.height = uint32_t(hdr.height);
  l.framesWritten = hdr.framesWritten;
  l.magic = hdr.magic;
  l.videoFlags = hdr.videoFlags;
  l.largestFrame = hdr.largestFrame;
  l.frameCount = hdr.frameCount;
  l.fileSizeLess8 = hdr.sizeLess8;
  l.trackCount = int32_t(hdr.trackCount);
  l.fileRateNumerator = hdr.rateNumerator;
  l.fileRateDivisor = hdr.rateDivisor;
  l.rateNumerator = hdr.rateNumerator;
  l.rateDivisor = hdr.rateDivisor;
  // An override that would divide by zero later is ignored; 0/0 is the player's "as fast as
  // possible": every frame is due at once (the clock and the sound rate skip a rate of 0).
  if ((flags & ZOF_RATE_OVERRIDE) && ((params->rateNumerator > 0 && params->rateDivisor > 0) ||
                                      (params->rateNumerator == 0 && params->rateDivisor == 0))) {
    l.rateNumerator = uint32_t(params->rateNumerator);
    l.rateDivisor = uint32_t(params->rateDivisor);
  }
  // Taken from the file's own rate, so a rate override changes neither the ring size nor the value
  // given to the index build.
  const uint32_t perSecond = ZarvoFramesPerSecond(hdr.rateNumerator, hdr.rateDivisor);
  // The statistics rings look back at most one second and never past the file's frames, so a
  // damaged frame rate cannot size them beyond the frame count.
  l.ringSize = uint64_t(perSecond) > uint64_t(hdr.frameCount) + 2 ? hdr.frameCount + 2 : perSecond;
  l.startOffset = l.io.startOffset;

  // Flags word
  uint32_t f = flags;
  if (f & ZOF_CALLER_FRAME_BUFFERS)
    f = (f & ~ZOF_CALLER_FRAME_BUFFERS) | ZOF_NO_FRAME_BUFFERS;
  f |= hdr.videoFlags & (ZVF_SLICES | ZVF_EXT | ZVF_GRAYSCALE | ZVF_AUDIO2);
  if (!(hdr.videoFlags & ZVF_ALPHA))
    f &= ~ZOF_ALPHA;
  // The HDR and early generation 1 bits are decided by the file alone; whatever the caller passed
  // in them is dropped.
  f = (f & ~(ZVF_HDR | ZOF_EARLY_GEN1)) | (hdr.videoFlags & ZVF_HDR);
  if (ZarvoIsEarlyGen1Magic(hdr.magic))
    f |= ZOF_EARLY_GEN1;
  if (memoryImage)
    f |= ZOF_NO_BACKGROUND_IO;
  l.flags = f;
  const uint32_t extBytes = ZarvoExtensionBytes(hdr.magic, hdr.videoFlags);
  // Three tables of 4-byte entries per track, followed by frameCount + 1 index entries: 2 tracks
  // and 100 frames take 24 + 404 bytes.
  const uint64_t tableBytes = 12ull * hdr.trackCount;
  const uint64_t storedIndexBytes = 4ull * (uint64_t(hdr.frameCount) + 1);
  const uint64_t tablesEnd = ZARVO_HEADER_BYTES + extBytes + tableBytes + storedIndexBytes;
  if (memoryImage && tablesEnd > hdr.sizeLess8 + 8ull) {
    ZarvoSetError("Error reading Zarvo header.");
    return nullptr;
  }

  // Everything of the handle in one block
  const bool gen2 = ZarvoIsGen2Magic(hdr.magic) != 0;
  uint64_t sliceTableBytes = 0;
  ZarvoArenaRoom<32> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  for (uint32_t r = 0; r < ZARVO_STAT_RINGS; ++r)
    ZarvoArenaRequest(arena, &l.rings[r], 4ull * l.ringSize);
  SliceLayout(&l);
  if (gen2) {
    static const uint32_t kSlices[4] = {2, 3, 4, 8};
    uint32_t s = kSlices[hdr.videoFlags & ZVF_SLICES];
    // 4 bytes plus 4 for each started group of 32 pixels: a width of 1920 gives 4 + 4 * 60 = 244.
    uint32_t stride = 4 + 4 * ((l.width + 31) / 32);
    // The table below has room for s - 1 strides of this size. A zero, negative or larger stride
    // from the layout is replaced, and the count is capped at s, so both stay within that room.
    if (l.sliceJobs.stride == 0 || uint32_t(l.sliceJobs.stride) > stride)
      l.sliceJobs.stride = int32_t(stride);
    if (uint32_t(l.sliceJobs.count) > s)
      l.sliceJobs.count = int32_t(s);
    sliceTableBytes = uint64_t(s - 1) * stride;
    ZarvoArenaRequest(arena, &l.sliceTable, sliceTableBytes);
  }
  // At least one record even for an empty track list, because tracks[0].speed is set further down.
  ZarvoArenaRequest(arena, &l.tracks,
                    uint64_t(requestedCount > 1 ? requestedCount : 1) * sizeof(ZarvoSoundTrack));
  ZarvoArenaRequest(arena, &l.selectedTracks, 4ull * uint64_t(requestedCount));
  if (!gen2) {
    const ZarvoVideoDecoder *d1 = ZarvoGetVideoDecoder(1);
    uint64_t work = d1 && d1->workAreaBytes ? d1->workAreaBytes(RoundUp(l.width, 16)) : 0;
    if (work)
      ZarvoArenaRequest(arena, &l.workArea, work);
  }
  uint8_t *tableBuffer = nullptr;
  if (memoryImage) {
    ZarvoArenaRequest(arena, &l.index, 8ull * hdr.frameCount + 16);
  } else {
    ZarvoArenaRequest(arena, &l.extension, extBytes);
    // Holds the track tables, up to 4 bytes of padding and frameCount + 1 index entries after they
    // are widened to 8 bytes.
    ZarvoArenaRequest(arena, &tableBuffer, 8ull * hdr.frameCount + tableBytes + 264);
  }
  const uint64_t headBytes = sizeof(ZarvoHandle) + ZARVO_HANDLE_ALIGN;
  const uint64_t pending = ZarvoArenaPendingSize(arena);
  uint8_t *block = static_cast<uint8_t *>(ZarvoArenaCommit(arena, headBytes));
  if (!block) {
    ZarvoSetError(kOutOfMemory);
    if (!memoryImage)
      CloseProvider(&l.io);
    return nullptr;
  }
  // Moves up to the next 256-byte boundary even from an aligned block: 0x1000 and 0x1010 both give
  // 0x1100, at distances 256 and 240. That leaves room in front of the handle for the stored
  // distance, and headBytes includes the extra 256.
  ZarvoHandle *h = reinterpret_cast<ZarvoHandle *>(
      (reinterpret_cast<uintptr_t>(block) + ZARVO_HANDLE_ALIGN) & ~uintptr_t(ZARVO_HANDLE_ALIGN - 1));
  uint32_t distance = uint32_t(reinterpret_cast<uint8_t *>(h) - block);
  std::memcpy(reinterpret_cast<uint8_t *>(h) - 4, &distance, 4);
  std::memcpy(static_cast<void *>(h), &l, sizeof(ZarvoHandle));
  // The copied record still points at the local one, which is gone after this function returns;
  // the provider's hooks reach flags and locks through this pointer.
  h->io.handle = h;
  h->bytesAllocated = ((headBytes + 31) & ~31ull) + pending;
  for (uint32_t r = 0; r < ZARVO_STAT_RINGS; ++r)
    if (r != ZSTAT_FINISH)
      h->rings[r][0] = 0;
  std::memset(h->tracks, 0, size_t(requestedCount > 1 ? requestedCount : 1) * sizeof(ZarvoSoundTrack));
  if (h->sliceTable)
    std::memset(h->sliceTable, 0, size_t(sliceTableBytes));

  // Extension, track tables and the stored index
  const uint8_t *storedIndex;
  if (memoryImage) {
    // The extension and track tables are used where they lie in the caller's image. Only the index
    // gets its own buffer, as widening it in place would write into that image.
    h->extension = const_cast<uint8_t *>(image) + ZARVO_HEADER_BYTES;
    const uint8_t *tables = image + ZARVO_HEADER_BYTES + extBytes;
    h->trackMaxBytes = reinterpret_cast<const uint32_t *>(tables);
    h->trackRateFlags = h->trackMaxBytes + hdr.trackCount;
    h->trackIds = h->trackRateFlags + hdr.trackCount;
    storedIndex = tables + tableBytes;
  } else {
    if (extBytes)
      h->io.readHeader(&h->io, ZARVO_POS_CONTINUE, h->extension, extBytes);
    // The tables sit so that the index after them starts 8-aligned and widens in place.
    uint8_t *tables = tableBuffer + (tableBytes & 7 ? 8 - (tableBytes & 7) : 0);
    h->io.readHeader(&h->io, ZARVO_POS_CONTINUE, tables, tableBytes + storedIndexBytes);
    // One check covers both reads, since the default provider's header read sets readError on a
    // short read and does not clear it.
    if (h->io.readError) {
      ZarvoSetError("Error reading Zarvo header.");
      return FailAfterCommit(h, memoryImage);
    }
    h->trackMaxBytes = reinterpret_cast<const uint32_t *>(tables);
    h->trackRateFlags = h->trackMaxBytes + hdr.trackCount;
    h->trackIds = h->trackRateFlags + hdr.trackCount;
    storedIndex = tables + tableBytes;
    // The 8-byte index starts at the same address as the stored 4-byte entries, so the stored form
    // is lost once the index is built.
    h->index = reinterpret_cast<uint64_t *>(const_cast<uint8_t *>(storedIndex));
  }
  h->extensionLeft = extBytes;

  ZarvoGetColorMatrix(h->magic, h->videoFlags, h->flags, h->extension, extBytes, h->matrix);
  ZarvoIndexInfo info;
  if (!ZarvoBuildFrameIndex(reinterpret_cast<const uint32_t *>(storedIndex), h->index,
                            h->framesWritten, perSecond, tablesEnd, h->largestFrame,
                            &h->fileSizeLess8, &info))
    return FailAfterCommit(h, memoryImage);
  h->largestWindow = info.largestWindow;
  h->windowStart = info.windowStart;
  h->allKey = info.allKey;
  h->firstFramePosition = h->index[0] & ~3ull;
  // Computed after the index build, which receives fileSizeLess8 by address and can change it.
  const uint64_t fileLength = h->fileSizeLess8 + 8;

  // Frame buffers
  if (!(h->flags & ZOF_NO_FRAME_BUFFERS)) {
    ZarvoFrameBuffers fb;
    ZarvoGetFrameBuffersInfo(h, &fb);
    if (!ZarvoAllocateFrameBuffers(h, &fb, 0)) {
      ZarvoSetError(kOutOfMemory);
      return FailAfterCommit(h, memoryImage);
    }
  }

  // Read-ahead size and rate limit
  uint64_t readAhead = h->largestWindow;
  // Zero and all ones both count as no choice and leave the size at the largest window.
  if ((flags & ZOF_IO_BUFFER_SIZE) && params->ioBufferSize != 0 && params->ioBufferSize != ~0ull)
    readAhead = params->ioBufferSize;
  h->readRateLimit = 0;
  if ((flags & ZOF_READ_RATE_LIMIT) && params->readRateLimit != 0 && params->readRateLimit != -1)
    h->readRateLimit = uint32_t(params->readRateLimit);

  // Data source
  // No frame is larger than the index allows (256 MB at most) nor than the file itself, whatever
  // the header claims: a damaged header must not ask for gigabytes.
  uint64_t largest = h->largestFrame < ZARVO_MAX_FRAME_BYTES ? h->largestFrame : ZARVO_MAX_FRAME_BYTES;
  if (largest > fileLength)
    largest = fileLength;
  // ZarvoPrepareFrameData starts a frame at most 255 bytes into this buffer and puts 128 zero
  // bytes behind it, so that placement needs up to 383 of the extra bytes.
  const uint64_t assemblyBytes = largest + ZARVO_ASSEMBLY_EXTRA;
  if (memoryImage) {
    // Starts at the first frame, so a frame's offset in it is its file position minus
    // firstFramePosition.
    h->fileImage = const_cast<uint8_t *>(image) + h->firstFramePosition;
    h->callerImage = 1;
    h->imageBytes = fileLength - h->firstFramePosition;
    // Room to copy the last frames, which have no slack behind them in the caller's image.
    h->readAheadBlock = static_cast<uint8_t *>(ZarvoArenaCommit(arena, assemblyBytes));
    if (!h->readAheadBlock) {
      ZarvoSetError(kOutOfMemory);
      return FailAfterCommit(h, memoryImage);
    }
    h->assembly = h->readAheadBlock;
    h->bytesAllocated += (assemblyBytes + 31) & ~31ull;
  } else {
    uint64_t ring = h->io.bufferSize(&h->io, readAhead);
    // A ring within 256 KB of the file size is made to hold the whole file. For 1,000,000 bytes
    // that is 8 slots plus 4096, or 1,052,672, and the default provider then never has to wrap it.
    if (ring + 0x40000 >= h->fileSizeLess8) {
      // Whole file: a block that the ring's 4 KB and 128 KB rounding still leaves whole.
      ring = ((fileLength + ZARVO_IO_SLOT - 1) & ~uint64_t(ZARVO_IO_SLOT - 1)) + 4096;
    }
    if (flags & ZOF_PRELOAD) {
      uint64_t d = h->fileSizeLess8 - h->firstFramePosition;
      // Frame data is d + 8 bytes long, because d is based on the size less 8; the other 1024
      // bytes stay zero as slack behind the last frame.
      uint8_t *img = static_cast<uint8_t *>(ZarvoArenaCommit(arena, d + 1032));
      if (!img) {
        ZarvoSetError(kOutOfMemory);
        return FailAfterCommit(h, memoryImage);
      }
      h->fileImage = img;
      h->bytesAllocated += (d + 1032 + 31) & ~31ull;
      // The file is closed a few lines below, so nothing may read ahead from it later.
      __atomic_or_fetch(&h->flags, ZOF_NO_BACKGROUND_IO, __ATOMIC_SEQ_CST);
      h->io.setInfo(&h->io, nullptr, 0, fileLength, h->readRateLimit);
      uint64_t got = h->io.readHeader(&h->io, h->firstFramePosition, img, d + 8);
      // Frames beyond a short read give a read error when they become current; the ones before
      // it play.
      h->imageBytes = got;
      h->io.readError = 0;
      std::memset(img + got, 0, size_t(d + 1032 - got));
      CloseProvider(&h->io);
      ring = 0;
    } else {
      // Requested before the commit so that ring and assembly share one allocation, released
      // through readAheadBlock.
      ZarvoArenaRequest(arena, &h->assembly, assemblyBytes);
      uint64_t arenaBytes = ZarvoArenaPendingSize(arena);
      h->readAheadBlock = static_cast<uint8_t *>(ZarvoArenaCommit(arena, ring));
      if (!h->readAheadBlock) {
        h->assembly = nullptr;
        ZarvoSetError(kOutOfMemory);
        return FailAfterCommit(h, memoryImage);
      }
      h->bytesAllocated += ((ring + 31) & ~31ull) + arenaBytes;
      // Touched now, like the ring in setInfo: the first frames would pay the page faults.
      std::memset(h->assembly, 0, size_t(assemblyBytes));
      h->io.setInfo(&h->io, h->readAheadBlock, ring, fileLength, h->readRateLimit);
    }
    h->readAheadSize = ring;
  }

  h->currentFrame = ~0u;
  // Milliseconds for two frames, rounded down: 30000/1001 gives 2002000 / 30000 = 66. A rate of 0
  // uses 2000 instead of dividing.
  h->twoFrameTime = h->rateNumerator ? uint32_t(2000ull * h->rateDivisor / h->rateNumerator) : 2000;
  h->videoOn = 1;
  h->openDuration = ZarvoNow() - openStart;
  h->tracks[0].speed = 0x10000;
  h->openedTracks = 0;

  // Tracks by ID, in the order asked, duplicates dropped
  h->selectedCount = 0;
  const ZarvoSoundService *sound = ZarvoSound();
  uint64_t soundBytes = 0;
  for (int32_t i = 0; i < requestedCount; ++i) {
    bool seen = false;
    for (int32_t j = 0; j < i; ++j)
      seen = seen || requested[j] == requested[i];
    if (seen)
      continue;
    for (int32_t t = 0; t < h->trackCount; ++t) {
      if (int32_t(h->trackIds[t]) != requested[i])
        continue;
      // Stores the track's place in the file, not its ID: with file IDs 5 and 7, a request for 7,
      // 5, 7 selects 1, 0. An ID that is not in the file is passed over without an error.
      h->selectedTracks[h->selectedCount++] = t;
      uint32_t rateFlags = h->trackRateFlags[t];
      uint64_t decoder = sound && sound->decoderBytes
                             ? sound->decoderBytes(rateFlags & 0xFFFF, (rateFlags >> 29 & 1) + 1,
                                                   rateFlags)
                             : 0;
      soundBytes += decoder + SoundRingBytes(h->trackMaxBytes[t]);
      break;
    }
  }
  if (!sound || !sound->openTracks)
    soundBytes = 0;
  if (soundBytes) {
    h->soundBlock = ZarvoArenaCommit(arena, soundBytes);
    if (h->soundBlock)
      h->bytesAllocated += (soundBytes + 31) & ~31ull;
    else
      h->selectedCount = 0;
  } else {
    h->selectedCount = 0;
  }
  ZarvoResetPendingTracks();
  if (h->selectedCount && sound && sound->openTracks)
    sound->openTracks(h);

  ZarvoUseIOThread(h);
  // Must come before the fill loop: without a try-lock hook ZarvoIOReadChunk returns -1, and the
  // loop ends only on 0.
  ZarvoSetReadHooks(&h->io);
  if (!h->fileImage) {
    // With no background reading, the ring is filled here until a step returns 0, when it has no
    // room for the next piece or nothing is left to read.
    if (!(h->flags & ZOF_NO_PRELOAD) && (h->flags & ZOF_NO_BACKGROUND_IO)) {
      while (h->io.idle(&h->io) != 0) {
      }
    }
    if (h->usesIOThread)
      ZarvoWakeIOThread();
  }
  // Set before the first positioning: a frame at a lower file position then counts as not
  // buffered, so ZarvoPrepareFrameData leaves it pending.
  h->readPosition = ZARVO_READ_POSITION_AFTER_OPEN;
  ZarvoSetFramePosition(h, 1);
  if (h->openedTracks && sound && sound->wake)
    sound->wake(h);
  h->serial = PlatAtomicAdd32(&g_openCounter, 1);
  return h;
}

void ZarvoClose(HZARVO h)
{
  if (!h)
    return;
  // Raised first, so that ZarvoReadAheadStep starts no further fetch for this handle.
  h->closing = 1;
  ZarvoPause(h, 1);
  if (g_zarvoAsyncCloseHook)
    g_zarvoAsyncCloseHook(h);

  // Wait for the IO thread to leave this handle.
  ZarvoUnlinkHandle(h);
  if (ZarvoGlobalLocksMade()) {
    // Taking and releasing each lock waits for a thread that is still inside it. The handle is
    // unlinked beforehand, so a later walk of the list does not find it again.
    PlatMutexLock(ZarvoHandleListLock());
    if (h->ioServiceLockMade)
      PlatMutexLock(&h->ioServiceLock);
    if (h->ioServiceLockMade)
      PlatMutexUnlock(&h->ioServiceLock);
    PlatMutexUnlock(ZarvoHandleListLock());
    ZarvoClearPreferredHandle(h);
    ZarvoLockSound(h);
    ZarvoUnlockSound(h);
  }
  if (h->ioLockMade) {
    PlatMutexLock(&h->ioLock);
    // Cleared under the IO lock, so a fetch in ZarvoReadFrameData finishes first, and a thread
    // that gets the lock afterwards finds nothing pending.
    h->readPending = 0;
    PlatMutexUnlock(&h->ioLock);
  }
  const ZarvoSoundService *sound = ZarvoSound();
  // The tracks are closed while soundBlock, the memory reserved for them, still exists.
  if (h->openedTracks && sound && sound->closeTracks)
    sound->closeTracks(h);

  ZarvoFree(h->soundBlock);
  h->soundBlock = nullptr;
  if (h->fileImage && !h->callerImage)
    ZarvoFree(h->fileImage);
  // The provider is closed before the ring it reads into is freed.
  CloseProvider(&h->io);
  ZarvoFree(h->readAheadBlock);
  ZarvoReleaseIOThread(h);
  ZarvoFree(h->frameBufferBlock);
  ZarvoFree(h->subtitles);
  ZarvoFree(h->subtitleTable);
  // Comes last, because the index, track records and statistics rings lie in the same block as the
  // handle.
  FreeHandleBlock(h);
}

int ZarvoGetHandleInfo(HZARVO h, ZarvoHandleInfo *info)
{
  if (!h || !info)
    return 0;
  info->width = h->width;
  info->height = h->height;
  info->framesWritten = h->framesWritten;
  info->currentFrame = h->currentFrame;
  info->rateNumerator = h->rateNumerator;
  info->rateDivisor = h->rateDivisor;
  info->flags = h->flags;
  info->videoFlags = h->videoFlags;
  info->magic = h->magic;
  info->readError = h->readError;
  info->keyFrame = h->keyFrame;
  info->frameSize = h->frameSize;
  // Null while the fetch is pending, since the address is already set but the frame's bytes may
  // not be there yet.
  info->frameData = h->readPending ? nullptr : h->frameData;
  info->serial = h->serial;
  info->openedTracks = h->openedTracks;
  info->readAheadSize = h->readAheadSize;
  info->bytesAllocated = h->bytesAllocated;
  // Points into the handle, so it must not be used after ZarvoClose.
  info->colorMatrix = h->matrix;
  info->frameBuffers = h->frameBuffers;
  return 1;
}
