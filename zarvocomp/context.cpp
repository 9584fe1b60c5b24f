// Opening a compression context: the options checked and adjusted, the flags derived, every
// plane and queue placed in one arena block, the sound tracks prepared and the temporary file
// created with its first header.
#include "zarvocomp/context.h"

#include "foundation/foundation.h"
#include "zarvocomp/gen2/gen2enc.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds a compression context from the caller's options and holds the replaceable encoders it
// uses. Opening checks the arguments before it creates the temporary file, works out sizes and
// flags in a record on the stack, and requests the buffers from an arena against that record. The
// committed block then receives the record, the tracks get their encoders, and the header is
// written last. A failure before the file exists just reports and returns null; a later one also
// closes and deletes the file. The installed encoders are shared by the whole process, so they
// should be set before a context is opened.
const ZarvoCompFrameEncoder *g_frameEncoders[2] = {&g_zarvoCompGen1Encoder,
                                                   &g_zarvoCompGen2Encoder};
const ZarvoCompAudioCodec *g_audioCodec = &g_zarvoCompAudioCodec;

const char kTempFileMessage[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) compressing to a read-only drive (like a CD-ROM),\n"
    "  2) compressing to a drive that is full (out of disk space), or\n"
    "  3) compressing multiple files to the same Zarvo output filename.";

uint32_t RoundUp(uint32_t v, uint32_t m)
{
  // Works for any non-zero m, not just powers of two: 33 rounded to 32 gives 64.
  return (v + m - 1) / m * m;
}

void Report(ZarvoCompMessageFn message, void *context, const char *text)
{
  // The callback is optional; without one the text is dropped and the caller sees just the null
  // result.
  if (message) message(2, context, text);
}

// The arguments a Zarvo file or its reader cannot take; "" when all are fine.
void CheckArguments(const ZarvoCompOptions *o, char *why, size_t whySize)
{
  // The first problem found is the one reported, and the empty string stands for success. The
  // track loop comes last because it needs the track pointer and count to have passed already.
  why[0] = 0;
  if (o->width < 1 || o->width > ZARVO_MAX_DIMENSION || o->height < 1 ||
      o->height > ZARVO_MAX_DIMENSION) {
    std::snprintf(why, whySize,
                  "Zarvo can't compress a picture of %u x %u pixels (1 to 32767 each way).",
                  o->width, o->height);
  } else if (o->frameCount > ZARVO_MAX_FRAMES) {
    std::snprintf(why, whySize, "Zarvo files hold at most 1000000 frames (%u were asked for).",
                  o->frameCount);
  } else if (o->rateNumerator == 0 || o->rateDivisor == 0) {
    std::snprintf(why, whySize, "The frame rate %u/%u is not valid.", o->rateNumerator,
                  o->rateDivisor);
  } else if (o->trackCount > ZARVO_MAX_TRACKS || (o->trackCount && !o->tracks)) {
    std::snprintf(why, whySize, "Zarvo files hold at most 256 sound tracks (%u were asked for).",
                  o->trackCount);
  } else if (o->textLength > ZCOMP_MAX_TEXT || (o->textLength && !o->text)) {
    std::snprintf(why, whySize, "The header text of %u bytes is too long (at most 1020 bytes).",
                  o->textLength);
  } else {
    for (uint32_t i = 0; i < o->trackCount; ++i) {
      const ZarvoCompTrackDesc *t = &o->tracks[i];
      if (t->rate < 1 || t->rate > 65535 || (t->channels != 1 && t->channels != 2) ||
          (t->bits != 8 && t->bits != 16)) {
        std::snprintf(why, whySize,
                      "Sound track %u can't be compressed: %u Hz, %u bits, %u channels (1 to "
                      "65535 Hz, 8 or 16 bits, 1 or 2 channels).",
                      t->id, t->rate, t->bits, t->channels);
        return;
      }
    }
  }
}

void CloseTrackEncoders(ZarvoCompContext *c)
{
  // Clearing the pointer makes a second call skip the track. Tracks not yet opened are null too,
  // so this also serves when opening stops halfway.
  for (uint32_t i = 0; i < c->trackCount; ++i) {
    if (c->tracks[i].encoder && g_audioCodec) g_audioCodec->close(c->tracks[i].encoder);
    c->tracks[i].encoder = nullptr;
  }
}

}  // namespace

void ZarvoCompSetFrameEncoder(int generation, const ZarvoCompFrameEncoder *encoder)
{
  // A null encoder is stored like any other, while a generation other than 1 or 2 is ignored.
  if (generation == 1 || generation == 2) g_frameEncoders[generation - 1] = encoder;
}

const ZarvoCompFrameEncoder *ZarvoCompGetFrameEncoder(int generation)
{
  return (generation == 1 || generation == 2) ? g_frameEncoders[generation - 1] : nullptr;
}

// Track encoders are opened and closed through whichever codec is installed at that moment, so it
// mustn't be exchanged while a context still has tracks open.
void ZarvoCompSetAudioCodec(const ZarvoCompAudioCodec *codec)
{
  g_audioCodec = codec;
}

const ZarvoCompAudioCodec *ZarvoCompGetAudioCodec()
{
  return g_audioCodec;
}

int ZarvoCompInitTrack(ZarvoCompTrack *track, const ZarvoCompTrackDesc *desc, uint32_t frames,
                       uint32_t rateNumerator, uint32_t rateDivisor, uint32_t flags)
{
  track->id = desc->id;
  track->user = desc->user;
  track->source = desc->source;
  // The rate fits in the low 16 bits, so adding the flags can't disturb it. For 44100 Hz, 16 bits,
  // stereo and level 3 the result is 0x7000AC44.
  track->rateFlags = desc->rate + (desc->bits == 16 ? 0x40000000u : 0) +
                     (desc->channels == 2 ? 0x20000000u : 0) +
                     (desc->level < 100 ? 0x10000000u : 0x80000000u);
  // Counts two bytes per sample even for an 8-bit source, because the encoder works on 16-bit PCM.
  // Stereo at 44100 Hz gives 176400 bytes per second and a lead of 132300, three quarters of a
  // second.
  track->bytesPerSecond = desc->rate * desc->channels * 2;
  track->leadBytes = track->bytesPerSecond * 3 / 4;
  track->bytesDelivered = 0;
  track->level = desc->level % 100;
  // Multiplies before dividing, in 64 bits, to keep the fraction: 300 frames at 30/1 with 176400
  // bytes per second need 1764000 bytes. The numerator must not be zero.
  uint64_t left = uint64_t(frames) * track->bytesPerSecond * rateDivisor / rateNumerator;
  // Rounds up to a multiple of 4, one stereo sample pair at 16 bits.
  left = (left + 3) & ~3ull;
  // A long file at a low frame rate could pass 4 GB of sound; the count is 32-bit.
  track->bytesLeft = left > 0xFFFFFFFCull ? 0xFFFFFFFCu : uint32_t(left);
  // The size estimate starts from a ratio of 4.5 PCM bytes to one coded byte.
  track->pcmBytes = 45;
  track->codedBytes = 10;
  // The flag takes precedence over the level; without it, a level below 100 selects mode 1 and the
  // rest mode 0.
  uint32_t mode = (flags & ZCF_AUDIO2) ? 4 : desc->level < 100 ? 1 : 0;
  track->encoder = g_audioCodec ? g_audioCodec->open(desc->rate, desc->channels, mode) : nullptr;
  track->rate = desc->rate;
  track->channels = desc->channels;
  track->bits = desc->bits;
  return track->encoder ? 1 : 0;
}

ZarvoCompContext *ZarvoCompOpen(const ZarvoCompOptions *o)
{
  ZarvoArenaRoom<384> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  ZarvoCompPoolSetThreads(0);

  static_assert(sizeof(ZarvoCompContext) < 16384, "the record is built on the stack");
  ZarvoCompContext rec;
  std::memset(&rec, 0, sizeof rec);
  rec.message = o->message;
  // The suffix and the terminating zero must fit as well: 251 characters plus 4 leave exactly one
  // of the 256 for the zero.
  if (!o->outputPath || std::strlen(o->outputPath) + 4 >= ZCOMP_PATH_CHARS) {
    // "%s.tmp" would not fit the path fields.
    Report(o->message, &rec, kTempFileMessage);
    return nullptr;
  }
  std::snprintf(rec.targetPath, sizeof rec.targetPath, "%s", o->outputPath);
  std::snprintf(rec.tempPath, sizeof rec.tempPath, "%s.tmp", o->outputPath);

  char why[300];
  // The later checks run only while the text is still empty, so they can't overwrite an earlier
  // reason.
  CheckArguments(o, why, sizeof why);
  if (!why[0] && o->version < 200 && o->quality > 0.0f)
    std::snprintf(why, sizeof why, "The quality setting can only be used by Zarvo 2.");
  // A size the generation-2 encoder cannot code would otherwise open and fail its first frame.
  if (!why[0] && o->version >= 200) ZarvoCompGen2CheckSize(o->width, o->height, why, sizeof why);
  if (why[0]) {
    Report(o->message, &rec, why);
    return nullptr;
  }

  // Created only once the arguments have passed, so a refused call leaves no file behind.
  rec.stream = StreamCreateShared(131072, rec.tempPath);
  if (!rec.stream) {
    Report(o->message, &rec, kTempFileMessage);
    return nullptr;
  }

  uint32_t num = o->rateNumerator, div = o->rateDivisor;
  // Reduces the rate to lowest terms, 30000/1000 to 30/1. Both parts were checked to be non-zero,
  // and the loop ends when their common divisor is 1.
  for (uint32_t g = UtilGcd(num, div); g != 1; g = UtilGcd(num, div)) {
    num /= g;
    div /= g;
  }

  uint32_t flags = o->flags & ZCF_CALLER_BITS;
  // The generations pad differently. A 100 x 50 picture gets 104 x 56 luma and 56 x 32 chroma in
  // the first, where chroma is halved and then padded, but 128 x 64 and 64 x 32 in the second,
  // where the padded luma is halved.
  if (o->version < 200) {
    rec.sliceCode = 0;
    rec.lumaWidth = RoundUp(o->width, 8);
    rec.lumaHeight = RoundUp(o->height, 8);
    rec.chromaWidth = RoundUp((o->width + 1) / 2, 8);
    rec.chromaHeight = RoundUp((o->height + 1) / 2, 8);
    // The mask drops the slice, HDR, deblocking and VAQ bits, so no HDR planes are requested
    // further down.
    flags &= ZCF_GEN1_KEEP;
  } else {
    rec.lumaWidth = RoundUp(o->width, 32);
    rec.lumaHeight = RoundUp(o->height, 32);
    rec.chromaWidth = rec.lumaWidth / 2;
    rec.chromaHeight = rec.lumaHeight / 2;
    rec.vaq = (flags >> 24) & 3;
    rec.deblock = flags & ZCF_DEBLOCK;
    uint32_t code = flags & ZCF_SLICES;
    // The tests run from the largest code down, so one request can fall several steps: code 3 at a
    // height of 224 becomes 2, then 1, and stays there because 224 is not below 192.
    if (code == 3 && rec.lumaHeight < 512) code = 2;
    if (code == 2 && rec.lumaHeight < 256) code = 1;
    if (code == 1 && rec.lumaHeight < 192) code = 0;
    rec.sliceCode = code;
    flags &= ~ZCF_GRAYSCALE;
  }

  rec.frameCount = o->frameCount;
  rec.width = o->width;
  rec.height = o->height;
  rec.rateNumerator = num;
  rec.rateDivisor = div;
  rec.version = o->version;
  rec.trackCount = o->trackCount;
  rec.keyInterval = o->keyInterval;
  rec.textLength = o->textLength;
  rec.text = o->text;
  rec.quality = o->quality;
  rec.maxNits = o->maxNits < 80 ? 80 : o->maxNits > 10000 ? 10000 : o->maxNits;
  rec.queueLength = o->previewFrames <= 2   ? 2
                    : o->previewFrames > 64 ? 64
                                            : uint32_t(o->previewFrames);
  rec.alphaTracker = 1;
  ZarvoCompHdrConstants(rec.maxNits, rec.hdrConstants, &rec.hdrMatrix);

  // Has to happen before the tracks are set up, as their encoder mode is chosen from these flags.
  if (o->version < 200) flags &= ~ZCF_AUDIO2;
  if (o->version > 100) {
    flags |= ZCF_EXT;
    if (o->colorMatrix) {
      rec.colorMatrix = *o->colorMatrix;
      // The two flags exclude each other: a supplied matrix replaces the plain extension bit.
      flags = (flags & ~ZCF_EXT) | ZCF_COLOR_MATRIX;
    }
  }
  rec.flags = flags;
  // Converts bytes per second into bytes per frame, plus one: 60000 at 30/1 gives 2001.
  if (o->keyDataRate) rec.keyBonus = uint32_t(uint64_t(o->keyDataRate) * div / num + 1);

  const uint64_t lumaBytes = uint64_t(rec.lumaWidth) * rec.lumaHeight;
  const uint64_t chromaBytes = uint64_t(rec.chromaWidth) * rec.chromaHeight;
  // One 4-byte entry per frame and one more at the end.
  const uint64_t indexBytes = uint64_t(o->frameCount) * 4 + 4;
  ZarvoArenaRequest(arena, &rec.frameIndex, indexBytes);
  ZarvoArenaRequest(arena, &rec.frameStats, indexBytes);
  // The requests refer to pointer fields of the stack record. Alpha and HDR planes are requested
  // only if flagged and stay null otherwise, so the flags must be final by this point.
  auto requestSet = [&](uint8_t **y, uint8_t **cr, uint8_t **cb, uint8_t **alpha, uint8_t **hdr) {
    ZarvoArenaRequest(arena, y, lumaBytes);
    ZarvoArenaRequest(arena, cr, chromaBytes);
    ZarvoArenaRequest(arena, cb, chromaBytes);
    if (flags & ZCF_ALPHA) ZarvoArenaRequest(arena, alpha, lumaBytes);
    if (flags & ZCF_HDR) ZarvoArenaRequest(arena, hdr, lumaBytes);
  };
  // Slots from the queue length up keep null planes.
  for (uint32_t s = 0; s < rec.queueLength; ++s)
    requestSet(&rec.planes[ZPLANE_Y][s], &rec.planes[ZPLANE_CR][s], &rec.planes[ZPLANE_CB][s],
               &rec.planes[ZPLANE_ALPHA][s], &rec.planes[ZPLANE_HDR][s]);
  for (auto &ref : rec.reference)
    requestSet(&ref[ZPLANE_Y], &ref[ZPLANE_CR], &ref[ZPLANE_CB], &ref[ZPLANE_ALPHA],
               &ref[ZPLANE_HDR]);
  if (o->version < 200) {
    // Room for the fixed overhead of a plane (descriptions, chunk counts) even when it is tiny;
    // the plane coder checks the capacity and fails the frame rather than overrun it.
    rec.outputBytes[0] = uint32_t((lumaBytes * 11 / 10 + 4096) & ~uint64_t(3));
    rec.outputBytes[1] = rec.outputBytes[2] = uint32_t((chromaBytes * 11 / 10 + 4096) & ~uint64_t(3));
    rec.outputBytes[3] = rec.outputBytes[0];
    for (int i = 0; i < 4; ++i) ZarvoArenaRequest(arena, &rec.output[i], rec.outputBytes[i]);
  } else {
    uint64_t bytes = lumaBytes * 10;
    // The frame index holds 32-bit positions; one frame never needs more than 256 MB.
    rec.outputBytes[0] =
        uint32_t(bytes < uint64_t(ZARVO_MAX_FRAME_BYTES) ? bytes : uint64_t(ZARVO_MAX_FRAME_BYTES));
    ZarvoArenaRequest(arena, &rec.output[0], rec.outputBytes[0]);
  }
  ZarvoArenaRequest(arena, &rec.tracks, uint64_t(o->trackCount) * sizeof(ZarvoCompTrack));
  ZarvoArenaRequest(arena, &rec.histogramWork, sizeof(ZarvoCompHistogramWork));

  ZarvoCompContext *c = static_cast<ZarvoCompContext *>(ZarvoArenaCommit(arena, sizeof rec));
  // There is no context yet, so the stream and path for the clean-up come from the stack record.
  if (!c) {
    Report(o->message, nullptr, "Out of memory!");
    StreamClose(rec.stream);
    StreamDeleteFile(rec.tempPath);
    return nullptr;
  }
  // Copied after the commit, when the record holds the final buffer pointers.
  std::memcpy(c, &rec, sizeof rec);
  std::memset(c->tracks, 0, size_t(o->trackCount) * sizeof(ZarvoCompTrack));
  std::memset(c->frameIndex, 0, size_t(indexBytes));
  std::memset(c->frameStats, 0, size_t(indexBytes));
  // These point into the context itself, so they are set after the copy; set earlier, they would
  // refer to the stack record.
  c->curRequested = &c->slotRequested[0];
  c->curPeak = &c->slotPeak[0];
  c->curKey = &c->slotKey[0];
  c->keyCountdown = c->keyInterval;

  for (uint32_t i = 0; i < o->trackCount; ++i) {
    // Uses the reduced rate and the adjusted flags, not the caller's originals.
    if (!ZarvoCompInitTrack(&c->tracks[i], &o->tracks[i], o->frameCount, num, div, flags)) {
      char text[160];
      ZarvoCompTrackEncoderMessage(&o->tracks[i], text, sizeof text);
      Report(o->message, nullptr, text);
      // Closes the encoders opened so far. The context is freed last, since the stream, the path
      // and the track list are all read from it.
      CloseTrackEncoders(c);
      StreamClose(c->stream);
      StreamDeleteFile(c->tempPath);
      PlatFree(c);
      return nullptr;
    }
  }
  ZarvoCompWriteHeader(c);
  return c;
}

void ZarvoCompTrackEncoderMessage(const ZarvoCompTrackDesc *desc, char *text, size_t size)
{
  // Adds the reason when no codec is installed at all, which otherwise looks the same as an
  // encoder that failed to open.
  std::snprintf(text, size,
                "Zarvo couldn't start the sound encoder of track %u (%u Hz, %u channels%s).",
                desc->id, desc->rate, desc->channels,
                ZarvoCompGetAudioCodec() ? "" : ", no sound encoder is installed");
}

void ZarvoCompCloseTrackEncoders(ZarvoCompContext *c)
{
  // Gives the rest of the library access to the file-local routine.
  CloseTrackEncoders(c);
}
