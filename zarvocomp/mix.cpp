// Mixing sound into a finished Zarvo file. The input's header, index and packets are checked
// before they are trusted, and the output replaces the target only when all of it was written.
#include "zarvocomp/mix.h"

#include "foundation/foundation.h"
#include "zarvo/features.h"

#include <cstdio>
#include <cstring>

namespace {

// Copies a Zarvo file frame by frame into a temporary file, leaving out the sound packets of
// dropped tracks and inserting newly encoded ones between the kept sound and the video. The
// header, tables and index are read and checked first, then written as zeroed placeholders that
// are filled in once the frames are done. Mix holds the streams and the one memory block, so that
// an error exit can go through Fail. The new tracks pull their sound through ZarvoCompPadSilence,
// which puts the start delay in front of the caller's own source.
const char kMixTempMessage[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) mixing to a read-only drive (like a CD-ROM),\n"
    "  2) mixing to a drive that is full (out of disk space), or\n"
    "  3) mixing multiple files to the same Zarvo output filename.";
const char kDamaged[] = "The input Zarvo file is damaged: its frame data doesn't match its index.";
const char kWriteError[] = "Error writing to disk - probably out of disk space.";
const uint32_t kStreamBuffer = 262144;

void Report(ZarvoCompMessageFn message, ZarvoCompMixStatus *status, const char *text)
{
  // Kind 2 is a text report whose result is ignored; the progress call of kind 1 uses its result
  // to cancel.
  if (message) message(2, status, text);
}

// Copied bytewise because packet lengths can leave p at an address that isn't a multiple of 4.
uint32_t U32At(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Such a description adds no track, but its ID still drops the old one. The counting loop and the
// set-up loop must both use this test, since the first sizes the records that the second fills.
bool Removes(const ZarvoCompTrackDesc *d)
{
  return !d->source || d->rate == 0;
}

// Everything the mix allocates and opens, released on every way out.
struct Mix {
  FileStream *in = nullptr;
  FileStream *out = nullptr;
  void *block = nullptr;
  ZarvoCompTrack *tracks = nullptr;
  // Records set up so far, not the planned number, which is the local of the same name in
  // ZarvoCompMixAudio.
  uint32_t newCount = 0;
  char tempPath[ZCOMP_PATH_CHARS + 8] = {};

  // The records live in the block, so this must run before the block is freed. Clearing each
  // encoder keeps a second call from closing it again.
  void CloseEncoders()
  {
    const ZarvoCompAudioCodec *codec = ZarvoCompGetAudioCodec();
    for (uint32_t i = 0; i < newCount && tracks; ++i) {
      if (tracks[i].encoder && codec) codec->close(tracks[i].encoder);
      tracks[i].encoder = nullptr;
    }
  }
  // Gives up: nothing of the temporary file stays behind.
  uint64_t Fail()
  {
    // Returns 0 so that callers can pass it straight on. Without an output stream no temporary
    // file was made, and none is deleted.
    CloseEncoders();
    if (in) StreamClose(in);
    in = nullptr;
    if (out) {
      StreamClose(out);
      StreamDeleteFile(tempPath);
    }
    out = nullptr;
    ZarvoFree(block);
    block = nullptr;
    return 0;
  }
};

}  // namespace

uint32_t ZarvoCompPadSilence(void *context, void *trackRecord, uint32_t trackId, void *buffer,
                             uint32_t bytes)
{
  ZarvoCompTrack *t = static_cast<ZarvoCompTrack *>(trackRecord);
  // The delay is used up over as many calls as it takes. With 5884 bytes of delay and requests of
  // 4096, the first call is all zeros; the second gives 1788 zeros and asks the source for 2308
  // bytes.
  const uint32_t zeros = t->startDelay < bytes ? t->startDelay : bytes;
  std::memset(buffer, 0, zeros);
  t->startDelay -= zeros;
  uint32_t got = 0;
  if (bytes > zeros && t->savedSource) {
    got = t->savedSource(context, t->savedUser, trackId, static_cast<uint8_t *>(buffer) + zeros,
                         bytes - zeros);
    // Keeps the returned count within the buffer even if the source claims more than it was asked
    // for.
    if (got > bytes - zeros) got = bytes - zeros;
  }
  return zeros + got;
}

uint64_t ZarvoCompMixAudio(const char *inputPath, const char *outputPath, uint64_t inputOffset,
                           uint32_t rateNumerator, uint32_t rateDivisor, int32_t startOffset,
                           uint32_t trackCount, const ZarvoCompTrackDesc *tracks,
                           ZarvoCompMessageFn message)
{
  if (trackCount == 0 || !tracks || !inputPath || !outputPath) return 0;
  // 0 lies outside 1..64, so this sets the pool up without changing its thread count.
  ZarvoCompPoolSetThreads(0);
  ZarvoCompMixStatus status;
  std::memset(&status, 0, sizeof status);
  std::snprintf(status.inputPath, sizeof status.inputPath, "%s", inputPath);
  std::snprintf(status.outputPath, sizeof status.outputPath, "%s", outputPath);
  Mix m;
  std::snprintf(m.tempPath, sizeof m.tempPath, "%s.tmp", outputPath);

  m.in = StreamOpenRead(int32_t(kStreamBuffer), inputPath, STREAM_ACCESS_READ);
  if (!m.in) {
    Report(message, &status, "Couldn't open input Zarvo file.");
    return 0;
  }
  const uint64_t inputSize = StreamSize(m.in);
  uint8_t headerBytes[ZARVO_HEADER_BYTES];
  StreamSeek(m.in, inputOffset);
  ZarvoFileHeader header;
  if (StreamRead(m.in, headerBytes, ZARVO_HEADER_BYTES) != ZARVO_HEADER_BYTES ||
      !ZarvoIsMagic(U32At(headerBytes))) {
    Report(message, &status, "Input file isn't a Zarvo file.");
    return m.Fail();
  }
  // largestFrame is bounded here because it sizes the frame buffer below.
  if (!ZarvoParseFileHeader(headerBytes, &header) || header.largestFrame > ZARVO_MAX_FRAME_BYTES) {
    Report(message, &status, kDamaged);
    return m.Fail();
  }

  m.out = StreamCreate(int32_t(kStreamBuffer), m.tempPath, 0);
  if (!m.out) {
    Report(message, &status, kMixTempMessage);
    return m.Fail();
  }
  // The rate is replaced only when both parts are given; it then also governs the start delay and
  // the packets of the new tracks.
  if (rateNumerator && rateDivisor) {
    header.rateNumerator = rateNumerator;
    header.rateDivisor = rateDivisor;
  }
  status.inputSize = inputSize;
  status.width = uint32_t(header.width);
  status.height = uint32_t(header.height);
  status.frames = header.framesWritten;
  status.rateNumerator = header.rateNumerator;
  status.rateDivisor = header.rateDivisor;

  const uint32_t extensionBytes = ZarvoExtensionBytes(header.magic, header.videoFlags);
  // One entry more than there are frames, so that entry k + 1 gives the end of frame k, the last
  // one included.
  const uint32_t oldCount = header.trackCount, indexEntries = header.frameCount + 1;
  uint32_t newCount = 0;
  for (uint32_t i = 0; i < trackCount; ++i) newCount += Removes(&tracks[i]) ? 0 : 1;
  const uint32_t allTracks = oldCount + newCount;

  ZarvoArenaRoom<16> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  uint8_t *extension = nullptr, *frame = nullptr;
  uint32_t *inIndex = nullptr, *outIndex = nullptr, *largest = nullptr, *rateFlags = nullptr,
           *ids = nullptr;
  ZarvoArenaRequest(arena, &extension, extensionBytes + 4);
  ZarvoArenaRequest(arena, &frame, uint64_t(header.largestFrame) + 4);
  ZarvoArenaRequest(arena, &m.tracks, uint64_t(newCount + 1) * sizeof(ZarvoCompTrack));
  ZarvoArenaRequest(arena, &inIndex, uint64_t(indexEntries) * 4);
  ZarvoArenaRequest(arena, &outIndex, uint64_t(indexEntries) * 4);
  ZarvoArenaRequest(arena, &largest, uint64_t(allTracks + 1) * 4);
  ZarvoArenaRequest(arena, &rateFlags, uint64_t(allTracks + 1) * 4);
  ZarvoArenaRequest(arena, &ids, uint64_t(allTracks + 1) * 4);
  const uint64_t blockBytes = ZarvoArenaPendingSize(arena);
  m.block = ZarvoArenaCommit(arena, 0);
  if (!m.block) {
    Report(message, &status, "Out of memory!");
    return m.Fail();
  }
  // Index entries past the frames written are never filled in and reach the output as these zeros.
  std::memset(m.block, 0, size_t(blockBytes));

  // The fixed part of the input: extension, three track tables, index.
  const uint32_t tableBytes = oldCount * 4;
  bool whole = StreamRead(m.in, extension, extensionBytes) == extensionBytes &&
               StreamRead(m.in, largest, tableBytes) == tableBytes &&
               StreamRead(m.in, rateFlags, tableBytes) == tableBytes &&
               StreamRead(m.in, ids, tableBytes) == tableBytes &&
               StreamRead(m.in, inIndex, indexEntries * 4) == indexEntries * 4;
  const uint64_t dataStart =
      uint64_t(ZARVO_HEADER_BYTES) + extensionBytes + 3ull * tableBytes + 4ull * indexEntries;
  // Frames follow the index one after another and end within the file.
  for (uint32_t k = 0; whole && k < header.framesWritten; ++k) {
    // Bit 0 of an entry is a flag and the rest is the offset, counted from the start of the Zarvo
    // data, hence inputOffset in the size check.
    const uint32_t a = inIndex[k] & ~1u, b = inIndex[k + 1] & ~1u;
    // b >= a comes first so that b - a can't wrap. Only the first start needs comparing with
    // dataStart, as each later frame starts where the one before ended.
    whole = b >= a && b - a <= header.largestFrame && inputOffset + b <= inputSize &&
            (k > 0 || a == dataStart);
  }
  if (!whole) {
    Report(message, &status, kDamaged);
    return m.Fail();
  }

  uint32_t kept = 0;
  for (uint32_t i = 0; i < oldCount; ++i) {
    bool drop = false;
    for (uint32_t j = 0; j < trackCount; ++j) drop |= tracks[j].id == ids[i];
    // A zero in rateFlags marks the track as dropped, both for the packet copy and for the packing
    // of the tables.
    if (drop)
      rateFlags[i] = 0;
    else
      ++kept;
  }

  for (uint32_t i = 0; i < trackCount; ++i) {
    if (Removes(&tracks[i])) continue;
    ZarvoCompTrack *t = &m.tracks[m.newCount];
    if (!ZarvoCompInitTrack(t, &tracks[i], header.framesWritten, header.rateNumerator,
                            header.rateDivisor, header.videoFlags)) {
      char text[160];
      ZarvoCompTrackEncoderMessage(&tracks[i], text, sizeof text);
      Report(message, &status, text);
      m.newCount += 1;  // its record is cleaned up with the others
      return m.Fail();
    }
    m.newCount += 1;
    // The caller's source and user value are saved before the wrapper takes their place; the
    // record itself becomes the user value, which is how ZarvoCompPadSilence finds them.
    t->savedUser = t->user;
    t->savedSource = t->source;
    t->user = t;
    t->source = ZarvoCompPadSilence;
    // At 176400 bytes per second and 30000/1001 frames, a start with frame 2 gives 5885 bytes, cut
    // to 5884 by the rounding to 4; a start offset of -500 gives 88200.
    uint64_t delay = 0;
    if (startOffset > 0)
      delay = uint64_t(t->bytesPerSecond) * uint32_t(startOffset - 1) * header.rateDivisor /
              header.rateNumerator;
    else if (startOffset < 0)
      delay = uint64_t(t->bytesPerSecond) * (0u - uint32_t(startOffset)) / 1000;
    delay &= ~3ull;
    // The cap is the largest multiple of 4 that fits in 32 bits.
    t->startDelay = delay > 0xFFFFFFFCull ? 0xFFFFFFFCu : uint32_t(delay);
  }

  // Provisional header: magic 0 until the end, so a half-mixed file is never taken for a
  // Zarvo file.
  uint8_t outHeader[ZARVO_HEADER_BYTES];
  std::memcpy(outHeader, headerBytes, ZARVO_HEADER_BYTES);
  std::memset(outHeader, 0, 4);
  std::memset(outHeader + 12, 0, 4);
  std::memcpy(outHeader + 28, &header.rateNumerator, 4);
  std::memcpy(outHeader + 32, &header.rateDivisor, 4);
  StreamWrite(m.out, outHeader, ZARVO_HEADER_BYTES);
  StreamWrite(m.out, extension, extensionBytes);
  const uint32_t outTables = (kept + m.newCount) * 4;
  // Reserves exactly the room that the tables and index take at the end, so the frames already
  // land at their final offsets. One kept and one new track with 100 frames need 3 * 8 + 404 = 428
  // bytes.
  for (uint64_t i = 0; i < 3ull * outTables + 4ull * indexEntries; i += 4) StreamWriteU32(m.out, 0);

  status.pcmBytes = 45;
  status.codedBytes = 1;
  if (m.newCount) {
    status.sampleRate = m.tracks[0].rate;
    status.bits = m.tracks[0].bits;
    // Channels are summed over the new tracks, while rate and bits are those of the first.
    for (uint32_t i = 0; i < m.newCount; ++i) status.channels += m.tracks[i].channels;
  }

  bool cancel = false, damaged = false;
  uint32_t largestFrame = 0;
  StreamSeek(m.in, inputOffset + dataStart);
  for (uint32_t k = 0; k < header.framesWritten && !cancel; ++k) {
    const uint64_t p = StreamTell(m.out);
    status.outputPosition = p;
    status.currentFrame = k;
    // A cancelled mix still finishes this frame; the loop condition then ends it.
    if (message && message(1, &status, "")) cancel = true;
    const uint32_t length = (inIndex[k + 1] & ~1u) - (inIndex[k] & ~1u);
    if (StreamRead(m.in, frame, length) != length) {
      damaged = true;
      break;
    }
    outIndex[k] = uint32_t(p) | (inIndex[k] & 1u);
    uint32_t at = 0;
    for (uint32_t i = 0; i < oldCount && !damaged; ++i) {
      // Each old track has a 4-byte length and its payload at the front of the frame. The check
      // subtracts from what is left, so a huge length can't overflow: at 60 of 100 bytes, at most
      // 36 may follow the length.
      const uint32_t bytes = length - at >= 4 ? U32At(frame + at) : 0;
      if (length - at < 4 || bytes > length - at - 4) {
        damaged = true;
        break;
      }
      if (rateFlags[i]) StreamWrite(m.out, frame + at, bytes + 4);
      at += bytes + 4;
    }
    if (damaged) break;
    // New packets follow the kept ones, in the same order as their entries in the track tables.
    for (uint32_t i = 0; i < m.newCount; ++i) {
      ZarvoCompTrack *t = &m.tracks[i];
      ZarvoCompWriteAudioPacket(m.out, t, k, header.rateNumerator, header.rateDivisor, &status);
      status.pcmBytes += t->pcmBytes;
      status.codedBytes += t->codedBytes;
      t->pcmBytes = t->codedBytes = 0;
    }
    // What remains after the old sound packets is the video, copied unchanged.
    StreamWrite(m.out, frame + at, length - at);
    const uint64_t e = StreamTell(m.out);
    outIndex[k + 1] = uint32_t(e) | (inIndex[k + 1] & 1u);
    if (e - p > largestFrame) largestFrame = uint32_t(e - p);
    // Leaves the loop without a report; the result of StreamClose below decides the outcome.
    if (m.out->writeError) break;
  }
  if (damaged) {
    Report(message, &status, kDamaged);
    return m.Fail();
  }
  StreamClose(m.in);
  m.in = nullptr;

  // Track tables: the kept tracks in their order, then the new ones.
  uint32_t n = 0;
  for (uint32_t i = 0; i < oldCount; ++i)
    if (rateFlags[i]) {
      // Packing in place works because n never passes i: with track 1 of three dropped, entry 2
      // moves to place 1.
      largest[n] = largest[i];
      rateFlags[n] = rateFlags[i];
      ids[n] = ids[i];
      ++n;
    }
  for (uint32_t i = 0; i < m.newCount; ++i, ++n) {
    // Read after the last frame, since the packets written along the way can still raise it.
    largest[n] = m.tracks[i].largestDecoded;
    rateFlags[n] = m.tracks[i].rateFlags;
    ids[n] = m.tracks[i].id;
  }
  m.CloseEncoders();

  // Taken before the seek back; the header stores it less 8, so a file of 1000 bytes holds 992.
  const uint64_t size = StreamSize(m.out);
  std::memcpy(outHeader, headerBytes, 4);
  const uint32_t sizeLess8 = uint32_t(size - 8), count = kept + m.newCount;
  std::memcpy(outHeader + 4, &sizeLess8, 4);
  std::memcpy(outHeader + 12, &largestFrame, 4);
  std::memcpy(outHeader + 40, &count, 4);
  StreamSeek(m.out, 0);
  StreamWrite(m.out, outHeader, ZARVO_HEADER_BYTES);
  StreamWrite(m.out, extension, extensionBytes);
  StreamWrite(m.out, largest, count * 4);
  StreamWrite(m.out, rateFlags, count * 4);
  StreamWrite(m.out, ids, count * 4);
  StreamWrite(m.out, outIndex, indexEntries * 4);
  const bool writeFailed = StreamClose(m.out) != 0;  // any short write of the stream's life
  m.out = nullptr;
  ZarvoFree(m.block);
  m.block = nullptr;

  if (cancel || writeFailed) {
    StreamDeleteFile(m.tempPath);
    // A cancel takes precedence, so a write error is not reported after one.
    if (writeFailed && !cancel) {
      Report(message, &status, kWriteError);
      return 0;
    }
    return size;
  }
  // If the target can't be replaced, the finished file stays under its temporary name, the user is
  // told that name, and the size is still returned.
  if (!g_zarvoCompReplaceFile(m.tempPath, outputPath)) {
    char text[2 * ZCOMP_PATH_CHARS + 100];
    std::snprintf(text, sizeof text,
                  "Zarvo couldn't overwrite, '%s', so the new Zarvo file is called: '%s'.",
                  outputPath, m.tempPath);
    Report(message, &status, text);
  }
  return size;
}
