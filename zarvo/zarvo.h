// Zarvo decoding library: the container format, the memory arena, frame buffers, the decoding
// handle (open, frame stepping, timing, IO, statistics) and the seams the codecs plug into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/platform/platform.h"
#include "zarvo/features.h"

// =============================================================================================
// File format

// `ZarvoVideoFlags`: the video flags word of the header.
enum : uint32_t {
  ZVF_SLICES = 0x3,              // generation 2 from "QZ2h": slice code 0..3 = 2, 3, 4, 8 slices
  ZVF_HDR = 0x4,                 // HDR plane; the extension holds a ZarvoHdrMatrix
  ZVF_EXT = 0x10,                // written above version 100; selects the full-range matrix
  ZVF_COLOR_MATRIX = 0x10000,    // the extension holds a ZarvoColorMatrix (unless ZVF_HDR)
  ZVF_GRAYSCALE = 0x20000,       // generation 1: no chroma planes
  ZVF_AUDIO2 = 0x40000,          // second audio kind
  ZVF_ALPHA = 0x100000,          // alpha plane
  ZVF_TEXT_WORDS_SHIFT = 24,     // bits 24-31: extension text length in 32-bit words
};

enum : uint32_t {
  ZARVO_HEADER_BYTES = 44,
  ZARVO_MAX_FRAMES = 1000000,
  ZARVO_MAX_TRACKS = 256,
  ZARVO_MAX_DIMENSION = 32767,
  ZARVO_MAX_FRAME_BYTES = 0x10000000,  // 256 MB, inclusive
  ZARVO_TRACK_COUNT_IGNORED = 1u << 30,
  ZARVO_HDR_MATRIX_BYTES = 12,
  ZARVO_COLOR_MATRIX_BYTES = 24,
};

// `ZarvoFileHeader`: the 44 little-endian bytes at the start of the Zarvo data.
struct ZarvoFileHeader {
  uint32_t magic;
  uint32_t sizeLess8;      // file size - 8, low 32 bits
  uint32_t framesWritten;
  uint32_t largestFrame;   // bytes, sound packets included
  uint32_t frameCount;     // index length; one entry more is stored
  int32_t width;
  int32_t height;
  uint32_t rateNumerator;
  uint32_t rateDivisor;
  uint32_t videoFlags;
  uint32_t trackCount;
};
static_assert(sizeof(ZarvoFileHeader) == ZARVO_HEADER_BYTES, "the header is 44 bytes");

// Reads 44 header bytes and checks them in the reader's order; width, height and the track count
// come back as the reader uses them (width made positive, the height's top-byte rule applied,
// bit 30 of the track count cleared). 0 with the error text set when the file is refused.
int ZarvoParseFileHeader(const void *bytes, ZarvoFileHeader *header);

// Bytes of the header extension (0 for revisions without one).
uint32_t ZarvoExtensionBytes(uint32_t magic, uint32_t videoFlags);

// Frames of about one second: (numerator + divisor / 2) / divisor, at least 1.
uint32_t ZarvoFramesPerSecond(uint32_t numerator, uint32_t divisor);

struct ZarvoIndexInfo {
  uint64_t largestWindow;  // bytes of the busiest window of one second of frames
  uint32_t windowStart;    // its first frame, 0-based
  uint32_t allKey;         // every frame written is a key frame
};

// `ZarvoBuildFrameIndex`: widens stored[0..framesWritten] into index[] (stored may be the same
// memory as index) restoring positions past 4 GB, checks every frame's extent (a first position
// before dataStart, a frame larger than largestFrame or 256 MB, an end beyond the file) and
// finds the largest one-second window. *fileSizeLess8 gets the same 4 GB correction.
// 0 with "This file has bad frame size data." when the index is damaged.
int ZarvoBuildFrameIndex(const uint32_t *stored, uint64_t *index, uint32_t framesWritten,
                         uint32_t framesPerSecond, uint64_t dataStart, uint32_t largestFrame,
                         uint64_t *fileSizeLess8, ZarvoIndexInfo *info);

// The handle's 16-float colour matrix (rows Cr, Cb, offsets, Y of R, G, B, fourth): from the
// extension when the file carries one, else the built-in matrix chosen by ZVF_EXT in
// handleFlags (rows swapped for "ZRVf"/"ZRVg"). extension may be null when extensionBytes is 0.
void ZarvoGetColorMatrix(uint32_t magic, uint32_t videoFlags, uint32_t handleFlags,
                         const uint8_t *extension, uint32_t extensionBytes, float matrix[16]);

// =============================================================================================
// Memory arena: buffers listed first, then one allocation places them all.

struct ZarvoArena {
  uint64_t *slots;   // pointer-variable address, or block offset when bit 0 of the size is set
  uint64_t *sizes;
  uint64_t total;
  uint32_t count;
  uint32_t capacity;
};

// An arena with room for N entries directly behind it.
template <uint32_t N>
struct ZarvoArenaRoom {
  ZarvoArena arena;
  uint64_t room[2 * N];
};

void ZarvoArenaInit(ZarvoArena *arena, uint32_t capacity);
void ZarvoArenaRequest(ZarvoArena *arena, void *pointerVariable, uint64_t size);
void ZarvoArenaRequestOffset(ZarvoArena *arena, uint64_t offset, uint64_t size);
uint64_t ZarvoArenaPendingSize(const ZarvoArena *arena);
void *ZarvoArenaCommit(ZarvoArena *arena, uint64_t headSize);
void *ZarvoAlloc(uint64_t size);

template <uint32_t N>
inline ZarvoArena *ZarvoArenaInit(ZarvoArenaRoom<N> *room)
{
  ZarvoArenaInit(&room->arena, N);
  return &room->arena;
}

// Frees a block of the library; null is ignored.
void ZarvoFree(void *block);

// Seams: every block of the library is allocated and freed through these (tests make
// allocations fail on demand and count what is given back).
extern void *(*g_zarvoAlloc)(uint64_t size);
extern void (*g_zarvoFree)(void *block);

// =============================================================================================
// Frame buffers

enum { ZPLANE_Y, ZPLANE_CR, ZPLANE_CB, ZPLANE_ALPHA, ZPLANE_HDR, ZPLANE_COUNT };
enum { ZARVO_MAX_SETS = 3 };

struct ZarvoPlane {
  uint8_t *data;
  uint32_t present;  // the plane exists (or is to be allocated)
  uint32_t pitch;    // bytes
};

// `ZarvoFrameBuffers`: up to three sets of planes; the decoder writes set (current + 1) % count.
struct ZarvoFrameBuffers {
  uint32_t setCount;
  uint32_t lumaWidth, lumaHeight;      // padded plane size
  uint32_t chromaWidth, chromaHeight;
  uint32_t currentSet;                 // the set holding the last decoded frame
  ZarvoPlane sets[ZARVO_MAX_SETS][ZPLANE_COUNT];
};

// =============================================================================================
// Open flags (`ZarvoOpenFlags`); the handle keeps them with copies of some video flags.

enum : uint32_t {
  ZOF_THREE_BUFFER_SETS = 0x8,
  ZOF_FULL_RANGE = 0x10,
  ZOF_FILE_OFFSET = 0x20,
  ZOF_KEEP_THREADS = 0x40,
  ZOF_LOOP_READ_AHEAD = 0x80,
  ZOF_CALLER_FRAME_BUFFERS = 0x100,
  ZOF_SKIP_LUMA = 0x200,  // decoder flag of generation 1 only
  ZOF_NO_FRAME_BUFFERS = 0x400,
  ZOF_COPY_ALPHA = 0x800,
  ZOF_RATE_OVERRIDE = 0x1000,
  ZOF_PRELOAD = 0x2000,
  ZOF_TRACK_LIST = 0x4000,
  ZOF_EARLY_GEN1 = 0x8000,  // set by the open for "ZRVf", "ZRVg", "ZRVh"
  ZOF_GRAYSCALE = 0x20000,
  ZOF_NO_SKIP = 0x80000,
  ZOF_ALPHA = 0x100000,
  ZOF_NO_PRELOAD = 0x200000,
  ZOF_READ_RATE_LIMIT = 0x400000,
  ZOF_OS_HANDLE = 0x800000,
  ZOF_IO_BUFFER_SIZE = 0x1000000,
  ZOF_MEMORY_IMAGE = 0x4000000,
  ZOF_NO_BACKGROUND_IO = 0x8000000,
};

// =============================================================================================
// Error text, pending open options and handle switches.
//
// The error text and the pending options are process-wide and deliberately unlocked: options are
// set and files opened on one thread at a time, and the text belongs to the last call that failed.

const char *ZarvoGetError();
void ZarvoSetError(const char *text);  // null stores "Zarvo Error"; keeps at most 254 characters
void ZarvoClearError();

enum : uint32_t { ZARVO_MAX_PENDING_TRACKS = 32 };

void ZarvoSetFileOffset(uint64_t offset);
void ZarvoSetFrameRate(int32_t numerator, uint32_t divisor);  // numerator -1 = not set
void ZarvoSetIOBufferSize(uint64_t size);
void ZarvoSetReadRateLimit(int32_t bytesPerSecond);
void ZarvoSetSoundTracks(uint32_t count, const int32_t *ids);

// `ZarvoOpenParams`: the pending options as one open takes them.
struct ZarvoOpenParams {
  uint64_t startOffset;
  uint64_t ioBufferSize;   // all ones = not set
  int32_t rateNumerator;   // -1 = not set
  int32_t rateDivisor;
  int32_t readRateLimit;   // -1 = not set
  int32_t trackCount;
  const int32_t *trackIds;
};

// Copies the pending options into params and resets the ones every open consumes.
void ZarvoTakePendingOptions(ZarvoOpenParams *params);
// The track list goes back to one track with ID 0 once an open reaches its track selection.
void ZarvoResetPendingTracks();

struct ZarvoHandle;
typedef ZarvoHandle *HZARVO;

uint32_t ZarvoSetVideoOn(HZARVO handle, uint32_t on);
void ZarvoSetLoopReadAhead(HZARVO handle, int32_t on);

// =============================================================================================
// Sound-track record filled by a sound output (448 bytes).

struct ZarvoSoundTrack;
struct ZarvoSoundTrackCallbacks {
  int (*ready)(ZarvoSoundTrack *t);
  int (*getSpace)(ZarvoSoundTrack *t, uint8_t **area, uint32_t *bytes);
  int (*commit)(ZarvoSoundTrack *t, uint32_t bytes);
  void (*volume)(ZarvoSoundTrack *t, uint32_t volume);
  void (*pan)(ZarvoSoundTrack *t, uint32_t pan);
  int (*pause)(ZarvoSoundTrack *t, int pause);
  int (*onOff)(ZarvoSoundTrack *t, int on);
  void (*close)(ZarvoSoundTrack *t);
  void (*speakerVolumes)(ZarvoSoundTrack *t, const float *matrix, uint32_t rows);
};

enum : uint32_t {
  ZARVO_SOUND_TRACK_BYTES = 448,
  ZARVO_SOUND_TRACK_FIXED_BYTES = 6 * sizeof(void *) + 12 * 4,  // the fields before the private area
};

struct ZarvoSoundTrack {
  uint8_t *writePosition;
  uint32_t ringSize;
  uint8_t *ringStart;
  uint8_t *ringEnd;
  void *decoder;
  uint8_t *readPosition;
  uint32_t sourceRate;
  uint32_t outputRate;
  uint32_t channels;
  uint32_t serviceThreshold;
  uint32_t alignmentMask;
  uint32_t soundOn;
  uint32_t latency;
  uint32_t speed;  // 16.16
  uint32_t endFrame;
  uint32_t leadBytes;
  int32_t serviceMode;
  uint32_t underrun;
  uint8_t privateArea[ZARVO_SOUND_TRACK_BYTES - ZARVO_SOUND_TRACK_FIXED_BYTES -
                      sizeof(ZarvoSoundTrackCallbacks)];
  ZarvoSoundTrackCallbacks callbacks;
};
static_assert(sizeof(ZarvoSoundTrack) == ZARVO_SOUND_TRACK_BYTES, "a sound track is 448 bytes");

// =============================================================================================
// Slice jobs: a frame is decoded as jobs claimed from the handle's counter. The record's layout
// is the slice table of the generation-2 slice layout (entry 0 counter, 1 count, 2 stride, rows),
// filled at open by ZarvoGen2GetSliceLayout.

struct ZarvoSliceJobs {
  volatile int32_t counter;
  int32_t count;    // slices S: generation 2 1..8, generation 1 always 2 (luma, chroma + alpha)
  int32_t stride;   // bytes between the slice-boundary records of the slice table
  int32_t rows[8];  // end row of each slice
};

enum : uint32_t { ZJOB_BEGIN = 0x100, ZJOB_FINISH = 0x200 };

uint32_t ZarvoClaimSliceJobs(ZarvoSliceJobs *jobs, uint32_t a, uint32_t b);
void ZarvoResetSliceJobs(ZarvoSliceJobs *jobs, uint8_t *sliceTable);

// =============================================================================================
// Decoder seams. The video decoders of both generations and the sound-track service plug into
// the handle through these tables; a missing decoder leaves the frame buffers as they were, a
// missing sound service opens no track.

struct ZarvoVideoJob {
  ZarvoFrameBuffers *frameBuffers;
  const uint8_t *data;   // video data of the frame (after the sound packets)
  const uint8_t *end;    // one past the frame's last byte; at least 128 zero bytes follow
  uint32_t frame;        // frame number, from 1
  uint32_t keyFrame;
  uint32_t alpha;        // the file's ZVF_ALPHA bit (0 or 1)
  uint32_t hdr;          // the file's ZVF_HDR bit (0 or 1)
  ZarvoSliceJobs *sliceJobs;
  uint32_t jobByte;      // first slice in the low nibble, slice count in the high nibble
  uint8_t *sliceTable;   // generation 2: the slice-boundary records
  void *workArea;        // generation 1: the decoder's work area
  uint32_t decodeFlags;  // generation 1: the handle flags as adjusted for this part
  uint32_t videoFlags;
  uint32_t magic;
};

struct ZarvoVideoDecoder {
  // Kernel selection; called by every open.
  void (*prepare)();
  // Generation 1: bytes of the per-handle work area for a width rounded up to 16 (may be null).
  uint64_t (*workAreaBytes)(uint32_t width16);
  // Decodes one job; the result is kept as the frame's maximum (generation 1: changed blocks %).
  uint32_t (*decode)(const ZarvoVideoJob *job);
  // Generation 2: the slice-boundary pass after all jobs of a frame (may be null).
  void (*finish)(const ZarvoVideoJob *job);
};

// generation 1 or 2; null removes the decoder.
void ZarvoSetVideoDecoder(int generation, const ZarvoVideoDecoder *decoder);
// The decoders of both generations, which every handle uses unless others are set.
extern const ZarvoVideoDecoder g_zarvoGen1Decoder;
extern const ZarvoVideoDecoder g_zarvoGen2Decoder;
const ZarvoVideoDecoder *ZarvoGetVideoDecoder(int generation);

// The sound-track side of a handle: opened at the open's track step, fed while frames decode.
struct ZarvoSoundService {
  // Decoder memory of one track, added to the track's ring in the handle's sound block.
  uint64_t (*decoderBytes)(uint32_t rate, uint32_t channels, uint32_t rateFlags);
  // Opens the selected tracks over the sound block; sets the opened count and sound on.
  void (*openTracks)(HZARVO handle);
  // Pauses (1) or resumes (0) every opened track.
  void (*pauseTracks)(HZARVO handle, uint32_t pause);
  // Switches sound on or off; 1 when at least one track is on.
  int (*setSoundOn)(HZARVO handle, int on);
  // Decodes one packet of opened track i into its ring.
  void (*feedTrack)(HZARVO handle, uint32_t track, uint32_t packetBytes, const uint8_t *packet,
                    const uint8_t *frameStart, const uint8_t *frameEnd);
  // Moves decoded sound into the output (service mode 1 runs it from the frame calls).
  void (*serviceTracks)(HZARVO handle);
  // Wakes the sound thread after the open made frame 1 current.
  void (*wake)(HZARVO handle);
  // Closes every opened track (under the sound-system lock) and leaves the sound thread.
  void (*closeTracks)(HZARVO handle);
};

void ZarvoSetSoundService(const ZarvoSoundService *service);
// The library's own sound-track service, installed unless a test sets another.
extern const ZarvoSoundService g_zarvoSoundService;

// =============================================================================================
// Sound outputs: an opener returns the output's track-open function (null when the output cannot
// work here); track-open zeroes the record and fills its output fields and callbacks.

typedef int (*ZarvoTrackOpenFn)(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels,
                                uint32_t openFlags, HZARVO handle);
typedef ZarvoTrackOpenFn (*ZarvoSoundOpener)(void *parameter);
typedef ZarvoTrackOpenFn (*ZarvoSoundOpenerEx)(void *parameter, void *second);

int ZarvoSetSoundSystem(ZarvoSoundOpener opener, void *parameter);
int ZarvoSetSoundSystemEx(ZarvoSoundOpenerEx opener, void *parameter, void *second);
int ZarvoSetSoundOn(HZARVO handle, int on);
void ZarvoSetPan(HZARVO handle, int32_t trackId, uint32_t pan);
void ZarvoSetSpeakerVolumes(HZARVO handle, int32_t trackId, const uint32_t *speakers,
                            const uint32_t *volumes, uint32_t count);
// Sound tracks open in the process.
uint32_t ZarvoOpenSoundTrackCount();
// Test hook: whether the sound thread runs, and its wait time.
int ZarvoSoundThreadRunning(uint32_t *waitMs);
// Processor time of the running sound thread in ms (0 when it does not run).
uint64_t ZarvoSoundThreadCpuMs();

// Installed by the asynchronous decoding threads: returns once no part of the handle is out.
extern void (*g_zarvoAsyncCloseHook)(HZARVO handle);

// =============================================================================================
// Raw file layer and IO provider

struct ZarvoFile {
  void *handle;  // Win32 file handle; all ones when closed
};

int ZarvoFileOpen(ZarvoFile *file, const char *path, uint64_t *size);
uint64_t ZarvoFileRead(ZarvoFile *file, void *buffer, uint64_t count);
int ZarvoFileSeek(ZarvoFile *file, uint64_t position);
void ZarvoFileClose(ZarvoFile *file);

constexpr uint64_t ZARVO_POS_CONTINUE = ~0ull;  // read on where the last read ended
constexpr uint64_t ZARVO_NO_END_LIMIT = ~0ull;
constexpr uint64_t ZARVO_IO_SLOT = 0x20000;  // the ring reads whole 128 KB pieces

struct ZarvoIOProvider;

struct ZarvoIOProvider {
  uint64_t (*readHeader)(ZarvoIOProvider *p, uint64_t position, void *destination, uint64_t count);
  uint64_t (*readFrame)(ZarvoIOProvider *p, uint32_t frame, uint64_t position, void *destination,
                        uint64_t count);
  uint64_t (*bufferSize)(ZarvoIOProvider *p, uint64_t wanted);
  void (*setInfo)(ZarvoIOProvider *p, uint8_t *block, uint64_t size, uint64_t length,
                  uint32_t readRateLimit);
  int64_t (*idle)(ZarvoIOProvider *p);  // bytes read, 0 nothing, -1 busy
  void (*close)(ZarvoIOProvider *p);
  uint32_t (*backgroundControl)(ZarvoIOProvider *p, uint32_t command);

  HZARVO handle;

  void (*lock)(ZarvoIOProvider *p);
  int (*tryLock)(ZarvoIOProvider *p);
  void (*unlock)(ZarvoIOProvider *p);
  void (*backOff)(ZarvoIOProvider *p);
  void (*throttle)(ZarvoIOProvider *p, uint64_t bytes, uint32_t t0);
  uint32_t (*timeSource)();
  void (*afterRead)(ZarvoIOProvider *p);
  int64_t (*atomicAdd)(volatile int64_t *word, int64_t addend);
  void (*copy)(void *destination, const void *source, uint64_t count);

  uint64_t totalRead;
  uint64_t ringSize;
  uint64_t largestBuffered;
  volatile int64_t targetFill;
  volatile int64_t buffered;
  volatile uint32_t readError;
  volatile uint32_t reading;
  volatile uint32_t foreground;
  int32_t readTime, backgroundTime, foregroundTime;
  volatile uint32_t suspended;
  uint64_t startOffset;
  uint64_t fileLength;
  uint64_t ringPosition;
  uint64_t endLimit;
  ZarvoFile file;
  volatile int64_t readOffset;
  uint64_t filePosition;
  volatile int64_t freeBytes;
  uint8_t *writePointer;
  uint8_t *ringBase;
  uint8_t *ringEnd;
  uint32_t loopFlag;
  uint32_t callerOwnedFile;
};

// Fills the provider's callbacks over a path, an OS handle (ZOF_OS_HANDLE) and the start offset
// (ZOF_FILE_OFFSET, taken from p->startOffset). 1 or 0.
int ZarvoDefaultIOOpen(ZarvoIOProvider *p, const void *source, uint32_t openFlags);
// One read of the next 128 KB piece into the ring (foreground 1 on a caller's thread).
int64_t ZarvoIOReadChunk(ZarvoIOProvider *p, int foreground);

// =============================================================================================
// The decoding handle

HZARVO ZarvoOpen(const void *source, uint32_t flags);
HZARVO ZarvoOpenWithParams(const void *source, const ZarvoOpenParams *params, uint32_t flags);
void ZarvoClose(HZARVO handle);

int ZarvoGetFrameBuffersInfo(HZARVO handle, ZarvoFrameBuffers *buffers);
int ZarvoAllocateFrameBuffers(HZARVO handle, ZarvoFrameBuffers *buffers, uint32_t alignment);
int ZarvoRegisterFrameBuffers(HZARVO handle, ZarvoFrameBuffers *buffers);

// Frame stepping and the frame clock.
uint32_t ZarvoDoFrame(HZARVO handle);
uint32_t ZarvoDecodeFrameParts(HZARVO handle, uint32_t job);
HZARVO ZarvoBeginFrame(HZARVO handle, uint32_t now);
uint32_t ZarvoFinishFrame(HZARVO handle, uint32_t now);
void ZarvoNextFrame(HZARVO handle);
enum : uint32_t { ZGOTO_EXACT = 1, ZGOTO_NO_SOUND_LEAD = 2 };
void ZarvoGoto(HZARVO handle, uint32_t frame, uint32_t flags);
enum : uint32_t { ZKEY_PREVIOUS = 0, ZKEY_NEXT = 1, ZKEY_NEAREST = 2, ZKEY_NOT_SELF = 0x80 };
uint32_t ZarvoGetKeyFrame(HZARVO handle, uint32_t frame, uint32_t mode);
int ZarvoWait(HZARVO handle);
uint32_t ZarvoPause(HZARVO handle, uint32_t pause);
void ZarvoSetFramePosition(HZARVO handle, uint32_t frame);
int ZarvoCheckFrameTiming(HZARVO handle, int noSkip);

// Completes the current frame's pending read on the caller's thread.
void ZarvoReadFrameData(HZARVO handle);

// A few facts of an open handle.
struct ZarvoHandleInfo {
  uint32_t width, height;
  uint32_t framesWritten;
  uint32_t currentFrame;
  uint32_t rateNumerator, rateDivisor;  // in effect
  uint32_t flags;
  uint32_t videoFlags;
  uint32_t magic;
  uint32_t readError;
  uint32_t keyFrame;
  uint32_t frameSize;
  const uint8_t *frameData;  // the current frame's bytes once fetched
  int32_t serial;
  uint32_t openedTracks;
  uint64_t readAheadSize;
  uint64_t bytesAllocated;
  const float *colorMatrix;
  ZarvoFrameBuffers *frameBuffers;
};
int ZarvoGetHandleInfo(HZARVO handle, ZarvoHandleInfo *info);

// =============================================================================================
// Playback statistics

struct ZarvoRealtimeStats {
  uint64_t targetFill;
  uint64_t buffered;
  uint64_t dataRate;  // bytes per second over the last k frames
  uint32_t previousFrame;
  uint32_t rateNumerator, rateDivisor;
  uint32_t frames;    // k
  uint32_t elapsed;   // ms over the k frames, at least 1
  uint32_t videoDecode, audioDecode, reserved, backgroundRead, foregroundRead, blit;
};

struct ZarvoSummary {
  uint64_t readSpeed;
  uint64_t bytesAllocated;
  uint64_t ringSize;
  uint64_t largestBuffered;
  uint64_t largestWindow;
  uint32_t width, height;
  uint32_t sinceFirstFrame;
  uint32_t fileRateNumerator, fileRateDivisor;
  uint32_t rateNumerator, rateDivisor;
  uint32_t openDuration;
  uint32_t framesWritten;
  uint32_t framesDecoded;
  uint32_t reserved1;
  uint32_t skipped;
  uint32_t resyncs;
  uint32_t blit;
  uint32_t reserved2;
  uint32_t videoDecode, audioDecode;
  uint32_t backgroundRead, foregroundRead;
  uint32_t longestInterval, secondInterval;
  uint32_t longestFrame, secondFrame;
  uint32_t averageDataRate;
  uint32_t averageFrameSize;
  uint32_t windowStartFrame;
};
static_assert(sizeof(ZarvoSummary) == 144, "the summary is 144 bytes");

void ZarvoGetRealtimeStats(HZARVO handle, ZarvoRealtimeStats *stats, uint32_t frames);
void ZarvoGetSummary(HZARVO handle, ZarvoSummary *summary);

// Seam: the millisecond clock of the frame calls and statistics (tests inject their own).
extern uint32_t (*g_zarvoTimerMs)();

// =============================================================================================
// Copy to caller pixel buffers: a rectangle of the current frame as packed pixels, chroma
// upsampled bilinearly, the colour matrix in 16-bit fixed point with a 2x2 ordered dither.

// Format codes of the low 4 bits of the copy flags.
enum : uint32_t {
  ZCOPY_BGRA32 = 3,      // also 5
  ZCOPY_RGBA32 = 4,      // also 6
  ZCOPY_BGRA32_B = 5,
  ZCOPY_RGBA32_B = 6,
  ZCOPY_RGB555A = 8,     // also 9
  ZCOPY_RGB565 = 10,
  ZCOPY_ARGB32 = 12,
  ZCOPY_FORMAT_MASK = 0xF,
};

// Option bits of ZarvoBlitPrepare.
enum : uint32_t {
  ZBLIT_ALPHA_AS_LUMA = 0x1,  // show the alpha plane as luma (and luma as alpha)
  ZBLIT_CHROMA_SWAPPED = 0x2, // set by the preparation: the two chroma planes change places
  ZBLIT_SWAP_RED_BLUE = 0x4,
  ZBLIT_GREY = 0x8,
  ZBLIT_ALPHA_PLANE = 0x10,   // alpha from the alpha plane (else 255)
};

enum { ZBLIT_KERNEL_32, ZBLIT_KERNEL_ARGB32, ZBLIT_KERNEL_16, ZBLIT_KERNEL_COUNT };

// `ZarvoBlitFormatLookup`'s descriptor; positions and bit counts per channel R, G, B, A.
struct ZarvoBlitFormat {
  uint8_t position[4];
  uint8_t bits[4];
  uint32_t bytesPerPixel;
  uint32_t kernel;  // ZBLIT_KERNEL_*
  uint32_t swap;    // red and blue change places
};
const ZarvoBlitFormat *ZarvoBlitFormatLookup(uint32_t code);

struct ZarvoBlitSetup;
// A row kernel: 16 pixels per group; the chroma carries are v(-1) in and v(7) out.
typedef void (*ZarvoBlitRowFn)(uint8_t *destination, const uint8_t *y, const uint8_t *c1,
                               const uint8_t *c1Neighbour, int16_t *carry1, const uint8_t *c2,
                               const uint8_t *c2Neighbour, int16_t *carry2, const uint8_t *alpha,
                               const ZarvoBlitSetup *setup, uint32_t groups, uint32_t parity);

struct ZarvoBlitKernelSet {
  const char *name;
  uint32_t features;  // ZCPU_* bits the set needs
  ZarvoBlitRowFn rows[ZBLIT_KERNEL_COUNT];
};
// Fastest first; the plain set needs nothing and is the reference of the others.
extern const ZarvoBlitKernelSet g_zarvoBlitSse2;
extern const ZarvoBlitKernelSet g_zarvoBlitPlain;

// The row kernels: SSE2, and their plain references of the same arithmetic.
#define ZARVO_BLIT_ROW_ARGS                                                                     \
  uint8_t *destination, const uint8_t *y, const uint8_t *c1, const uint8_t *c1Neighbour,       \
      int16_t *carry1, const uint8_t *c2, const uint8_t *c2Neighbour, int16_t *carry2,          \
      const uint8_t *alpha, const ZarvoBlitSetup *setup, uint32_t groups, uint32_t parity
#define ZARVO_BLIT_ROW_CALL                                                                     \
  destination, y, c1, c1Neighbour, carry1, c2, c2Neighbour, carry2, alpha, setup, groups, parity
void ZarvoBlitRowRgba32(ZARVO_BLIT_ROW_ARGS);
void ZarvoBlitRowArgb32(ZARVO_BLIT_ROW_ARGS);
void ZarvoBlitRow16(ZARVO_BLIT_ROW_ARGS);
void ZarvoBlitRowRgba32Plain(ZARVO_BLIT_ROW_ARGS);
void ZarvoBlitRowArgb32Plain(ZARVO_BLIT_ROW_ARGS);
void ZarvoBlitRow16Plain(ZARVO_BLIT_ROW_ARGS);

// `ZarvoBlitSetup`: the prepared conversion.
struct ZarvoBlitSetup {
  int16_t dither[3][2][8];  // R, G, B; row 0 for even picture rows, row 1 for odd
  int16_t coef[5];          // 1/4096: Y; first chroma to R, to G; second chroma to G, to B
  uint16_t shifts[4][2];    // R, G, B, A: right shift (11 - bits), left shift (position)
  ZarvoBlitRowFn kernel;    // null: nothing is copied
  uint32_t bytesPerPixel;
  uint32_t flags;           // option bits, ZBLIT_CHROMA_SWAPPED added
};
enum { ZBLIT_COEF_Y, ZBLIT_COEF_C1_R, ZBLIT_COEF_C1_G, ZBLIT_COEF_C2_G, ZBLIT_COEF_C2_B };

// Builds the constants of a matrix (rows: first chroma, second chroma, offsets, Y) for a format.
void ZarvoBlitBuildConstants(ZarvoBlitSetup *setup, const float matrix[16],
                             const ZarvoBlitFormat *format, uint32_t options);
// Chooses the format and the fastest kernel set the feature word allows.
void ZarvoBlitPrepare(ZarvoBlitSetup *setup, const float matrix[16], uint32_t formatCode,
                      uint32_t options);
// The same with a given kernel set (the checker compares sets with it).
void ZarvoBlitPrepareWith(ZarvoBlitSetup *setup, const ZarvoBlitKernelSet *set,
                          const float matrix[16], uint32_t formatCode, uint32_t options);
// Copies the source rectangle, clipped to the frame, to destination + x pixels + y rows.
void ZarvoBlitRect(const ZarvoBlitSetup *setup, uint8_t *destination, int32_t x, int32_t y,
                   int32_t pitch, const ZarvoPlane *planes, uint32_t frameWidth,
                   uint32_t frameHeight, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                   uint32_t height);
// The row loop; planes in the order Y, first chroma, second chroma, alpha (alpha data may be null).
void ZarvoBlitRows(uint8_t *destination, int32_t pitch, const ZarvoPlane *planes,
                   const ZarvoBlitSetup *setup, uint32_t sourceX, uint32_t sourceY,
                   uint32_t width, uint32_t height, uint32_t frameWidth, uint32_t frameHeight);

// Copy entry points. flags: bits 0-3 the format code, ZOF_COPY_ALPHA, ZOF_GRAYSCALE,
// ZOF_FULL_RANGE, ZOF_NO_SKIP. 1 when the frame was late (and skipped unless no-skip), else 0.
// A negative pitch is a bottom-up destination; the copy is clipped to the frame and to the
// destination (its height and its pitch's width), and negative positions copy nothing.
int ZarvoCopyToBuffer(HZARVO handle, void *destination, int32_t pitch, int32_t destinationHeight,
                      int32_t x, int32_t y, uint32_t flags);
int ZarvoCopyToBufferRect(HZARVO handle, void *destination, int32_t pitch,
                          int32_t destinationHeight, int32_t x, int32_t y, uint32_t sourceX,
                          uint32_t sourceY, uint32_t width, uint32_t height, uint32_t flags);

// =============================================================================================
// Asynchronous decoding threads: numbered workers ("ZarvoAsy" + '0' + N) that decode the slice
// jobs of a frame while the caller shows the previous one.

enum : uint32_t {
  ZARVO_ASYNC_THREADS = 64,
  ZARVO_ASYNC_RING = 256,
  ZARVO_ASYNC_COMMAND_BYTES = 8,
  ZARVO_ASYNC_RESULT_BYTES = 16,
  ZASYNC_MARK_OUT = 0x300,   // a job is out; 0x100 is cleared once its result is taken
  ZASYNC_MARK_PENDING = 0x100,
};

// `ZarvoAsyncQueue`: a ring of bytes with semaphores for blocking (items for the consumer, space
// for a producer that found the ring full).
struct ZarvoAsyncQueue {
  PlatSemaphore items;
  PlatSemaphore space;
  PlatMutex lock;
  volatile int32_t spaceWaiter;  // 1 = no producer waits
  volatile int32_t outstanding;  // items and wake-ups not yet taken
  uint32_t readCount, writeCount;
  uint32_t valid;
  uint8_t ring[ZARVO_ASYNC_RING];
};

int ZarvoAsyncQueueInit(ZarvoAsyncQueue *q);  // 0 with the error text set
void ZarvoAsyncQueueDestroy(ZarvoAsyncQueue *q);
int ZarvoAsyncPush(ZarvoAsyncQueue *q, const void *bytes, uint32_t count);
// Bytes taken (0 on time-out or a wake-up); limit in microseconds, negative = without limit.
uint32_t ZarvoAsyncPop(ZarvoAsyncQueue *q, int64_t limitUs, void *buffer, uint32_t count);
int ZarvoAsyncWake(uint32_t thread);
// Free bytes of thread N's command queue (0 when it is not started).
uint32_t ZarvoAsyncCommandSpace(uint32_t thread);

int ZarvoAsyncStartThread(uint32_t thread);
int ZarvoAsyncDecode(HZARVO handle, const uint32_t *threads, int32_t count);
// limitUs: -1 without limit, 0 just look. 1 when the frame is complete (or nothing was out).
int ZarvoAsyncWait(HZARVO handle, int64_t limitUs);
void ZarvoAsyncCloseHook(HZARVO handle);
int ZarvoAsyncDrainResults(uint32_t thread, int64_t limitUs, HZARVO handle);
// The last asynchronous error text, or null.
const char *ZarvoAsyncError();
// The name of started thread N, or null.
const char *ZarvoAsyncThreadName(uint32_t thread);

// =============================================================================================
// Subtitles: an SRT file next to a Zarvo file, parsed into a sorted table of timed entries.

enum : uint32_t {
  ZARVO_SUBTITLE_MAX_BYTES = 0xFFFFF,  // the parser takes texts shorter than this
  ZSUB_ENCODING_ASCII = 0,
  ZSUB_ENCODING_CODE_PAGE = 1,
  ZSUB_ENCODING_UTF8 = 2,
};

// An entry: bits 36-63 start in ms, bits 20-35 duration in ms, bits 0-19 text offset.
struct ZarvoSubtitleTable {
  uint32_t count;
  uint32_t encoding;  // ZSUB_ENCODING_*
  const char *text;   // the text origin: entries' texts are NUL-terminated from here
  uint32_t latestEnd; // ms
  uint64_t *entries;  // count entries, ascending
};

// Parses text[0..size) in place (text[size] must be writable: every text gets its NUL inside the
// buffer). Returns a table in one ZarvoAlloc block, or null with *utf16 set for a UTF-16 file.
ZarvoSubtitleTable *ZarvoParseSubtitles(char *text, uint32_t size, int *utf16);
// The index-th entry active at time t (ms), or null; increments *index.
const char *ZarvoFindSubtitle(const ZarvoSubtitleTable *table, uint32_t t, uint32_t *index,
                              uint32_t *start, uint32_t *end);

// 1 when loaded; a null path removes the subtitles and returns 0.
int ZarvoLoadSubtitles(HZARVO handle, const char *path);
// The index-th subtitle active at the current frame's time (index may be null), or null.
const char *ZarvoGetSubtitle(HZARVO handle, uint32_t *index, uint32_t *start, uint32_t *end);
