// Zarvo compression context: options, the look-ahead queue with its byte budget, sound packets,
// header writing and close, and the seams the frame and audio encoders plug into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/foundation.h"
#include "zarvo/zarvo.h"
#include "zarvocomp/intake.h"

// =============================================================================================
// Options, tracks and the context record

// `ZarvoCompFlags`
enum : uint32_t {
  ZCF_SLICES = 0x3,
  ZCF_HDR = 0x4,
  ZCF_EXT = 0x10,
  ZCF_DEBLOCK = 0xC000,
  ZCF_COLOR_MATRIX = 0x10000,
  ZCF_GRAYSCALE = 0x20000,
  ZCF_AUDIO2 = 0x40000,
  ZCF_ALPHA_OPTION = 0x80000,
  ZCF_ALPHA = 0x100000,
  ZCF_VAQ = 0x3000000,
  ZCF_CALLER_BITS = 0x031EC007,
  ZCF_GEN1_KEEP = 0xFCFF3FF8,
  ZCF_FILE_BITS = 0x00170014,  // the bits that reach the header's video flags
};

enum : uint32_t {
  ZCOMP_MAX_TEXT = 1020,
  ZCOMP_PATH_CHARS = 256,
  ZCOMP_MAX_QUEUE = 64,
  ZCOMP_ENCODER_VERSION = 0x87E70800,
  ZCOMP_ESTIMATE_UNKNOWN = 0xFFFFFFFF,
};

// Level 1 reports progress (non-zero cancels), level 2 a message ('@' = a warning).
typedef int32_t (*ZarvoCompMessageFn)(int32_t level, void *context, const char *text);
// Delivers up to bytes of PCM into buffer; fewer means the source ran dry.
typedef uint32_t (*ZarvoCompSourceFn)(void *context, void *user, uint32_t trackId, void *buffer,
                                      uint32_t bytes);

struct ZarvoCompTrackDesc {
  uint32_t id;
  uint32_t rate;      // Hz, 1..65535
  uint32_t bits;      // 8 or 16
  uint32_t channels;  // 1 or 2
  uint32_t level;     // below 100 the first audio kind at that level, else the other kind
  void *user;
  ZarvoCompSourceFn source;
};

struct ZarvoCompTrack {
  uint32_t id, rate, bits, channels;
  uint32_t pcmBytes, codedBytes;  // running ratio of the sound estimate
  uint32_t rateFlags;
  uint32_t largestDecoded;
  uint32_t leadBytes;
  uint32_t bytesPerSecond;
  uint32_t bytesLeft;
  uint32_t bytesDelivered;
  uint32_t level;
  void *encoder;
  uint32_t startDelay;
  void *user;
  ZarvoCompSourceFn source;
  void *savedUser;
  ZarvoCompSourceFn savedSource;
};

// `ZarvoCompOptions`: the arguments of ZarvoCompOpen in their order.
struct ZarvoCompOptions {
  const char *outputPath;
  uint32_t flags;
  int32_t version;
  uint32_t width, height;
  uint32_t frameCount;
  uint32_t textLength;
  const void *text;
  int32_t keyInterval;
  uint32_t rateNumerator, rateDivisor;
  uint32_t trackCount;
  const ZarvoCompTrackDesc *tracks;
  int32_t previewFrames;
  int32_t maxNits;
  const ZarvoColorMatrix *colorMatrix;
  uint32_t keyDataRate;
  float quality;
  ZarvoCompMessageFn message;
};

struct ZarvoCompGen1State;
struct ZarvoCompGen2State;

// `ZarvoCompContext`: the head of the context's arena block. Callers read the first group.
struct ZarvoCompContext {
  uint64_t fileSize;
  int32_t failed;
  uint32_t frameCount;
  uint32_t framesWritten;
  int32_t progressFrame;
  char targetPath[ZCOMP_PATH_CHARS];
  char tempPath[ZCOMP_PATH_CHARS];
  uint32_t width, height;
  uint32_t rateNumerator, rateDivisor;
  uint32_t flags;
  int32_t version;
  uint32_t *frameIndex;  // frameCount + 1 entries
  uint32_t *frameStats;
  uint32_t queueLength;
  uint32_t lumaWidth, lumaHeight;
  uint32_t chromaWidth, chromaHeight;
  ZarvoCompTrack *tracks;
  uint32_t trackCount;
  int32_t keyInterval, keyCountdown;
  FileStream *stream;
  uint32_t alphaTracker;
  uint32_t sliceCode;
  uint32_t vaq;
  uint32_t deblock;
  uint32_t keyBonus;
  uint32_t slotRequested[ZCOMP_MAX_QUEUE];
  uint32_t slotPeak[ZCOMP_MAX_QUEUE];
  uint32_t slotKey[ZCOMP_MAX_QUEUE];
  uint32_t slotEstimate[ZCOMP_MAX_QUEUE];
  uint32_t *curRequested, *curPeak, *curKey;
  int32_t rateBalance;
  uint32_t queuedFrames;
  uint8_t *planes[ZPLANE_COUNT][ZCOMP_MAX_QUEUE];
  uint8_t *reference[2][ZPLANE_COUNT];
  uint8_t *output[4];  // generation 1: coded Y, Cr, Cb, alpha; generation 2: output[0]
  uint32_t largestFrame;
  int32_t cancelled;
  ZarvoCompMessageFn message;
  uint32_t textLength;
  const void *text;
  int32_t maxNits;
  float hdrConstants[5];  // 1 / PQ(max nits), t0, t2, t1, t3
  uint32_t highestHdr;
  ZarvoColorMatrix colorMatrix;
  ZarvoHdrMatrix hdrMatrix;
  uint32_t trackTablePosition;
  uint64_t nextCheckpointSize;
  uint32_t nextCheckpointTime;
  float quality;
  ZarvoCompGen1State *gen1;
  ZarvoCompGen2State *gen2;
  volatile int32_t writerCount, rewriteCount;
  // Inside the block: the histograms of the size estimate and the output buffer sizes.
  ZarvoCompHistogramWork *histogramWork;
  uint32_t outputBytes[4];
};

ZarvoCompContext *ZarvoCompOpen(const ZarvoCompOptions *options);
// 1, or 0 when the audio encoder could not be opened.
int ZarvoCompInitTrack(ZarvoCompTrack *track, const ZarvoCompTrackDesc *desc, uint32_t frames,
                       uint32_t rateNumerator, uint32_t rateDivisor, uint32_t flags);

// The message for a track whose audio encoder could not be made.
void ZarvoCompTrackEncoderMessage(const ZarvoCompTrackDesc *desc, char *text, size_t size);

// Frame submission: one ZarvoCompSubmitFrame and one ZarvoCompEndFrame per frame.
void ZarvoCompSubmitFrame(ZarvoCompContext *c, uint32_t requestedBytes, uint32_t peakBytes,
                          int32_t keyRequest, const void *pixels, ptrdiff_t pitch, int bottomUp,
                          int floatPixels, int swapRedBlue);
void ZarvoCompEndFrame(ZarvoCompContext *c);
void ZarvoCompQueueFrame(ZarvoCompContext *c);
void ZarvoCompFlushQueue(ZarvoCompContext *c, int all);
uint32_t ZarvoCompWriteAudioPacket(FileStream *stream, ZarvoCompTrack *track, uint32_t frame,
                                   uint32_t rateNumerator, uint32_t rateDivisor, void *context);
int32_t ZarvoCompReportProgress(ZarvoCompContext *c, const char *step, int32_t frame);

// Header, checkpoints and close.
void ZarvoCompWriteHeader(ZarvoCompContext *c);
int ZarvoCompRewriteHeader(ZarvoCompContext *c);
int ZarvoCompCheckpoint(ZarvoCompContext *c);
uint64_t ZarvoCompClose(ZarvoCompContext *c, int cancel);
uint32_t ZarvoCompVideoFlagsWord(const ZarvoCompContext *c);
uint32_t ZarvoCompMagic(const ZarvoCompContext *c);

// Inside the library: the installed seams, and the tracks' audio encoders closed.
const struct ZarvoCompFrameEncoder *ZarvoCompGetFrameEncoder(int generation);
const struct ZarvoCompAudioCodec *ZarvoCompGetAudioCodec();
void ZarvoCompCloseTrackEncoders(ZarvoCompContext *c);

// The writer side of the two-counter lock (frame writing, disk flushes, the close).
void ZarvoCompWriterEnter(ZarvoCompContext *c);
void ZarvoCompWriterLeave(ZarvoCompContext *c);

// =============================================================================================
// Seams the codecs plug into.

enum : uint32_t { ZCOMP_ENCODE_FAILED = 0, ZCOMP_ENCODE_OK = 1, ZCOMP_ENCODE_BECAME_KEY = 5 };

// A frame encoder codes queue slot `slot` within `budget` bytes into c->output: generation 2
// one frame in output[0] (sizes[0]); generation 1 the Y, Cr, Cb and alpha planes in
// output[0..3] (sizes[0..3]). stats gets its five statistics words.
struct ZarvoCompFrameEncoder {
  uint32_t (*encode)(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                     uint32_t stats[5]);
  // Frees the generation's state kept in the context (may be null).
  void (*freeState)(ZarvoCompContext *c);
};

// generation 1 or 2; null removes the encoder (frames then fail).
void ZarvoCompSetFrameEncoder(int generation, const ZarvoCompFrameEncoder *encoder);
// The generation-2 and generation-1 encoders, which a context uses unless another is set.
extern const ZarvoCompFrameEncoder g_zarvoCompGen2Encoder;
extern const ZarvoCompFrameEncoder g_zarvoCompGen1Encoder;

// The audio encoder of one track: input space, then one coded block per encode.
struct ZarvoCompAudioCodec {
  void *(*open)(uint32_t rate, uint32_t channels, uint32_t mode);
  void (*getInput)(void *encoder, uint8_t **buffer, uint32_t *capacity);
  void (*encode)(void *encoder, uint32_t level, uint32_t bytesSupplied, const uint8_t **data,
                 uint32_t *size, uint32_t *decodedBytes);
  void (*close)(void *encoder);
};

void ZarvoCompSetAudioCodec(const ZarvoCompAudioCodec *codec);
// The transform audio encoder, which a context uses unless another is set.
extern const ZarvoCompAudioCodec g_zarvoCompAudioCodec;

// Seam: the one-step replacement of the output by the temporary file (MoveFileEx by default).
// Returns non-zero on success.
typedef int (*ZarvoCompReplaceFileFn)(const char *temporary, const char *target);
extern ZarvoCompReplaceFileFn g_zarvoCompReplaceFile;
