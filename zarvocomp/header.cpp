// The fixed part of the file a context writes: header, extension, track tables and index, their
// rewrite at checkpoints under the two-counter writer lock, and the close that settles the file.
#include "zarvocomp/context.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// At close, 40 tries of about 250 ms each wait roughly ten seconds for the lock before the header
// counts as unwritten.
enum : uint32_t { REWRITE_PATIENCE_MS = 250, CLOSE_REWRITE_TRIES = 40 };

int DefaultReplaceFile(const char *temporary, const char *target)
{
  return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
}

void Report(ZarvoCompContext *c, const char *text)
{
  if (c->message) c->message(2, c, text);
}

// Writes at the current stream position: 12 bytes per track, then 4 * (frameCount + 1). A rewrite
// covers the same bytes only while trackCount and frameCount stay as they were at the first write.
void WriteTrackTablesAndIndex(ZarvoCompContext *c)
{
  FileStream *s = c->stream;
  for (uint32_t i = 0; i < c->trackCount; ++i) StreamWriteU32(s, c->tracks[i].largestDecoded);
  for (uint32_t i = 0; i < c->trackCount; ++i) StreamWriteU32(s, c->tracks[i].rateFlags);
  for (uint32_t i = 0; i < c->trackCount; ++i) StreamWriteU32(s, c->tracks[i].id);
  StreamWrite(s, c->frameIndex, (c->frameCount + 1) * 4);
}

// The messages of the close about what the input turned out to hold.
void ReportInputFindings(ZarvoCompContext *c)
{
  char text[400];
  // Bit 19 marks an alpha that stayed constant and the top byte holds its value; ZarvoCompClose
  // tests the same bit to clear ZCF_ALPHA.
  if (c->alphaTracker & 0x80000u) {
    std::snprintf(text, sizeof text,
                  "@The input file had a constant alpha value (value %d) for the entire video, so "
                  "Zarvo turned off alpha in the output Zarvo file (it makes no sense to waste all "
                  "the CPU and memory for a video-wide constant alpha value).",
                  int(c->alphaTracker >> 24));
    Report(c, text);
  }
  if (!(c->flags & ZCF_HDR)) return;
  const char neverFound[] =
      "@Zarvo never found any HDR data in the input frames.\n\nThis probably isn't an HDR input "
      "file.";
  const uint32_t m = c->highestHdr;
  if (m == 0) {
    Report(c, neverFound);
    return;
  }
  if (m > 240) return;
  // The PQ curve back to linear light, scaled by the context's peak.
  double x = std::pow((m + 255) / 511.0, 1.0 / 78.84375);
  // Cut to 0 because pow of a negative base with a fractional exponent is NaN. With maxNits 1000,
  // m = 240 gives about 0.743 of the peak: v is 743 and d 740.
  double lin = x - 0.8359375 > 0.0 ? x - 0.8359375 : 0.0;
  int32_t v =
      int32_t(std::pow(lin / (18.8515625 - 18.6875 * x), 1.0 / 0.1593017578125) * c->maxNits + 0.5);
  int32_t d = v < 1000 ? (v + 5) / 10 * 10 : (v + 50) / 100 * 100;
  if (d <= 90) {
    Report(c, neverFound);
  } else if (d < c->maxNits || d > c->maxNits + 160) {
    std::snprintf(text, sizeof text,
                  "@The input file had a max nits of %d and you passed in %d.\n\nYou should reset "
                  "the max nits to the lower value and recompress!",
                  int(d), int(c->maxNits));
    Report(c, text);
  }
}

}  // namespace

ZarvoCompReplaceFileFn g_zarvoCompReplaceFile = DefaultReplaceFile;

// The writer announces itself before it looks for a rewrite, and ZarvoCompRewriteHeader does the
// reverse, so at least one side sees the other. If both wait, the rewrite gives up after its
// patience and the writer goes on. Writers do not exclude one another.
void ZarvoCompWriterEnter(ZarvoCompContext *c)
{
  PlatAtomicAdd32(&c->writerCount, 1);
  while (PlatAtomicLoad32(&c->rewriteCount) != 0) PlatSleep(1);
}

void ZarvoCompWriterLeave(ZarvoCompContext *c)
{
  PlatAtomicAdd32(&c->writerCount, -1);
}

uint32_t ZarvoCompMagic(const ZarvoCompContext *c)
{
  // The order of the tests matters when several flags are set: ZCF_AUDIO2 beats ZCF_HDR, which
  // beats ZCF_COLOR_MATRIX.
  if (c->version < 200) return c->version <= 100 ? ZarvoMagic("ZRVi") : ZarvoMagic("ZRVk");
  if (c->flags & ZCF_AUDIO2) return ZarvoMagic("QZ2n");
  if (c->flags & ZCF_HDR) return ZarvoMagic("QZ2m");
  if (c->flags & ZCF_COLOR_MATRIX) return ZarvoMagic("QZ2k");
  return ZarvoMagic("QZ2j");
}

uint32_t ZarvoCompVideoFlagsWord(const ZarvoCompContext *c)
{
  uint32_t word = c->flags & ZCF_FILE_BITS;
  // The top byte gets the text length in dwords, rounded up: 5 bytes give 8 << 22, which masks to
  // 2 << 24. Above 1020 bytes the count no longer fits.
  if (c->version > 100) word |= c->sliceCode | (((c->textLength + 3) << 22) & 0xFF000000u);
  return word;
}

void ZarvoCompWriteHeader(ZarvoCompContext *c)
{
  ZarvoCompWriterEnter(c);
  FileStream *s = c->stream;
  // The zeros at bytes 4 and 12 hold the places of the file size and largest frame.
  // ZarvoCompRewriteHeader seeks to fixed offsets, so a field moved here must be moved there too.
  const uint32_t header[11] = {ZarvoCompMagic(c), 0,
                               c->framesWritten,  0,
                               c->frameCount,     c->width,
                               c->height,         c->rateNumerator,
                               c->rateDivisor,    ZarvoCompVideoFlagsWord(c),
                               c->trackCount};
  for (uint32_t v : header) StreamWriteU32(s, v);
  if (c->version > 100) {
    if (c->flags & ZCF_HDR)
      StreamWrite(s, &c->hdrMatrix, sizeof c->hdrMatrix);
    else if (c->flags & ZCF_COLOR_MATRIX)
      StreamWrite(s, &c->colorMatrix, sizeof c->colorMatrix);
    StreamWriteU32(s, ZCOMP_ENCODER_VERSION);
    StreamWrite(s, c->text, c->textLength);
    const uint8_t zeros[4] = {0, 0, 0, 0};
    if (c->textLength & 3) StreamWrite(s, zeros, 4 - (c->textLength & 3));
  }
  c->trackTablePosition = uint32_t(StreamTell(s));
  WriteTrackTablesAndIndex(c);
  ZarvoCompWriterLeave(c);
}

int ZarvoCompRewriteHeader(ZarvoCompContext *c)
{
  const uint32_t t0 = TimerMsRead();
  PlatAtomicAdd32(&c->rewriteCount, 1);
  // This call's own increment accounts for the 1; a higher count means another rewrite is waiting
  // or running.
  while (PlatAtomicLoad32(&c->writerCount) != 0 || PlatAtomicLoad32(&c->rewriteCount) != 1) {
    if (TimerMsRead() - t0 > REWRITE_PATIENCE_MS) {
      PlatAtomicAdd32(&c->rewriteCount, -1);
      return 0;
    }
    PlatSleep(1);
  }
  FileStream *s = c->stream;
  const uint64_t size = StreamSize(s);
  // Taken before the seeks and restored at the end, so that the next write continues where the
  // last one stopped.
  const uint64_t position = StreamTell(s);
  StreamSeek(s, 4);
  // The stored size leaves out the first two dwords: a 1000-byte file stores 992.
  StreamWriteU32(s, uint32_t(size - 8));
  StreamWriteU32(s, c->framesWritten);
  StreamWriteU32(s, c->largestFrame);
  StreamSeek(s, 36);
  StreamWriteU32(s, ZarvoCompVideoFlagsWord(c));
  StreamSeek(s, c->trackTablePosition);
  WriteTrackTablesAndIndex(c);
  StreamSeek(s, position);
  PlatAtomicAdd32(&c->rewriteCount, -1);
  return 1;
}

int ZarvoCompCheckpoint(ZarvoCompContext *c)
{
  if (!c || !ZarvoCompRewriteHeader(c)) return 0;
  // The rewrite has already released its lock, so the flush enters as a writer to keep further
  // rewrites off the stream.
  ZarvoCompWriterEnter(c);
  StreamFlush(c->stream, 1);
  ZarvoCompWriterLeave(c);
  return 1;
}

// Returns the file size, or 0 for a null context or a failed write. An abandoned context also
// returns the size, though its temporary file is deleted. The context is freed here and must not
// be used afterwards.
uint64_t ZarvoCompClose(ZarvoCompContext *c, int cancel)
{
  if (!c) return 0;
  bool abandoned = c->failed || cancel;
  bool writeFailed = false;
  if (!abandoned) {
    if (!c->cancelled && c->queuedFrames) ZarvoCompFlushQueue(c, 1);
    // A failure that comes with a write error takes the other branch, so that it ends in the disk
    // message below.
    if (c->failed && !c->stream->writeError) {
      abandoned = true;  // a frame encoder gave up: as for any failed context
    } else {
      // Must precede the checkpoint, which builds the flags word in the file from c->flags.
      if (c->alphaTracker & 0x80000u) c->flags &= ~ZCF_ALPHA;
      // The final header must land even when a preview's rewrite holds the lock for a moment.
      int written = 0;
      for (uint32_t i = 0; i < CLOSE_REWRITE_TRIES && !written; ++i)
        written = ZarvoCompCheckpoint(c);
      writeFailed = !written || c->stream->writeError;
    }
  }
  ZarvoCompCloseTrackEncoders(c);

  // The writer count keeps rewrites out while the stream is closed and its pointer cleared.
  ZarvoCompWriterEnter(c);
  const uint64_t size = StreamSize(c->stream);
  if (StreamClose(c->stream) && !abandoned) writeFailed = true;
  c->stream = nullptr;
  uint64_t result = size;
  if (abandoned) {
    StreamDeleteFile(c->tempPath);
  } else if (writeFailed) {
    // A file whose last frames or header did not reach the disk must not replace the output.
    StreamDeleteFile(c->tempPath);
    Report(c, "Error writing to disk - probably out of disk space.");
    result = 0;
  } else if (!g_zarvoCompReplaceFile(c->tempPath, c->targetPath)) {
    if (GetFileAttributesA(c->targetPath) != INVALID_FILE_ATTRIBUTES) {
      char text[2 * ZCOMP_PATH_CHARS + 100];
      std::snprintf(text, sizeof text,
                    "Zarvo couldn't overwrite, '%s', so the new Zarvo file is called: '%s'.",
                    c->targetPath, c->tempPath);
      Report(c, text);
    } else {
      Report(c, "Zarvo couldn't rename the temporary file.");
    }
  }
  ZarvoCompWriterLeave(c);

  // The findings and the encoder's freeState both need the context's fields, so they run before
  // the memset.
  ReportInputFindings(c);
  const ZarvoCompFrameEncoder *encoder = ZarvoCompGetFrameEncoder(c->version >= 200 ? 2 : 1);
  if (encoder && encoder->freeState) encoder->freeState(c);
  std::memset(c, 0, sizeof *c);
  PlatFree(c);
  return result;
}
