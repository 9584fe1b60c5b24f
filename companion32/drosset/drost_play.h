// The Drosset playback library: one DrostMovie per open file, frames stepped and decoded into a
// caller's 8-bit or 16-bit picture, each frame's sound of a track as PCM, and the host interface
// (allocator, sound service, pacing, frame-rate override). Platform-free apart from the few calls
// in drost_platform.cpp. One call at a time in the whole process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "companion32/drosset/drost.h"

struct ZarvoAudioDecoder;
struct DrostTrackState;

// ---- Open flags and output modes -----------------------------------------------------------------

enum : uint32_t {
  DOF_MEMORY = 0x10,
  DOF_RATE_OVERRIDE = 0x80,
  DOF_PRELOAD = 0x100,
  DOF_WHOLE_FILE = 0x200,
  DOF_NO_SKIP = 0x400,
  DOF_PACED = 0x800,
  DOF_HANDLE = 0x1000,
  DOF_TRACK_SHIFT = 13,
  DOF_TRACK_MASK = 0x7Fu << 13,
  DOF_INTERLACE = 0x100000,
  DOF_DOUBLE = 0x200000,
  DOF_CALLER_RECORD = 0x2000000,
};
inline constexpr uint32_t DOF_TRACK(uint32_t t) { return 1u << (DOF_TRACK_SHIFT + t); }

enum : uint32_t {
  DOM_BOTTOM_UP = 1,
  DOM_555 = 0x80000000u,
  DOM_565 = 0xC0000000u,
};

// A file handle of the platform (a Win32 HANDLE, a descriptor natively); -1 is none.
using DrostHandle = intptr_t;
constexpr DrostHandle DROST_NO_HANDLE = -1;

// The source of a DOF_MEMORY open: the whole file and its size, so nothing past it is read.
struct DrostImage {
  const void *data;
  uint64_t size;
};

// Size of a DOF_CALLER_RECORD record: 1592 bytes on 32-bit targets, more where addresses are wider.
enum : uint32_t { DROST_MOVIE_BYTES = sizeof(void *) == 4 ? 1592 : 2048 };

// ---- The open file ---------------------------------------------------------------------------------

struct DrostMovie {
  DrostFileHeader header;          // height doubled and flags bits 1-2 set for the row mode in effect
  uint32_t paletteChanged;         // 1 when the current frame's palette has to be shown
  uint8_t palette[768];            // red, green, blue bytes
  uint32_t currentFrame;
  uint32_t currentFrameSize;       // entry with its flag bits cleared
  uint32_t storedFlags;
  uint32_t endOfData;
  DrostHandle file;                // DROST_NO_HANDLE once all frames are in memory
  uint32_t frameBufferSize;
  DrostTreeTable *trees;
  DrostOutputTarget *target;
  uint32_t targetBytes;
  uint32_t palette16Dirty;
  uint16_t *palette16;             // the 16-bit target's palette, null for 8-bit
  uint64_t framesOffset;           // file offset of frame 0's data
  uint8_t *frameBuffer;
  const uint8_t *currentData;
  uint32_t paletteShownAt;
  uint8_t *frameTables;            // N type bytes, then N u32 size entries
  const uint8_t *frameStart;
  const uint8_t *chunk[DROST_TRACKS];
  const uint8_t *video;
  uint32_t framePeriod;            // 10 us units
  DrostTrackState *playback[DROST_TRACKS];
  ZarvoAudioDecoder *decoder[DROST_TRACKS];
  int32_t masterTrack;
  uint32_t videoWaiting, paused;
  // Read-ahead ring.
  uint8_t *ringBase, *ringWrap, *ringRead, *ringWrite;
  uint32_t ringHeld, ringSize;
  uint64_t ringFilePos;
  uint32_t readRate;
  // Bounds kept so that nothing outside the file's bytes is used.
  uint32_t tableFrames;            // N
  uint32_t framesPerSecond;
  uint64_t frameBytesHeld;         // bytes of frame data in memory (whole-file mode)
  const uint8_t *chunkEnd[DROST_TRACKS];
  const uint8_t *frameEnd;
  uint8_t *ringBlock;              // allocation of the ring
  uint8_t *imageFrames;            // DOF_MEMORY: frame data inside the image (not owned)
  uint32_t ownsFile;
};
static_assert(sizeof(DrostMovie) <= DROST_MOVIE_BYTES, "a caller's record holds a movie");

// ---- Entry points ----------------------------------------------------------------------------------

// source: a file name (const char *), a DrostHandle cast to a pointer (DOF_HANDLE), a DrostImage
// (DOF_MEMORY) or a DROST_MOVIE_BYTES record (DOF_CALLER_RECORD: its first word holds the handle
// or the name). readAhead: ring bytes wanted, 0xFFFFFFFF for an automatic size. Null on failure.
DrostMovie *DrostOpen(const void *source, uint32_t flags, uint32_t readAhead);
void DrostClose(DrostMovie *movie);
// Why the last DrostOpen of the process returned null ("" after a successful one).
const char *DrostOpenError();

int DrostSetOutputBuffer(DrostMovie *movie, int32_t x, int32_t y, int32_t pitch, uint32_t height,
                         void *buffer, uint32_t mode);
int DrostDoFrame(DrostMovie *movie);
int DrostNextFrame(DrostMovie *movie);
int DrostGoto(DrostMovie *movie, uint32_t frame);
// The current frame's chunk of track bit (1 << (13 + t), the lowest of several counts) as PCM;
// 0 when the chunk does not fit the capacity.
uint32_t DrostGetTrackSound(DrostMovie *movie, void *buffer, uint32_t capacity, uint32_t trackBit);

void *DrostMemAlloc(uint64_t size);
void DrostMemFree(void *block);

// ---- Host interface (process-wide; nothing in the suite installs it) --------------------------------

extern void *(*DrostHostAllocate)(uint64_t size);
extern void (*DrostHostFree)(void *raw);
extern uint32_t DrostHostReadRate;
extern int32_t DrostHostFrameRate;

struct DrostSoundService {
  bool (*open)(DrostTrackState *track, uint32_t storedFlags);
  void (*pump)();
  void (*reset)(DrostTrackState *track);
  void (*close)(DrostTrackState *track);
  uint32_t (*position)(DrostTrackState *track);  // bytes played so far
};
extern DrostSoundService DrostHostSound;

// One playback track: a ring the service plays from and the library writes into.
struct DrostTrackState {
  uint8_t *ringStart, *ringEnd;
  uint8_t *readPos;                // advanced by the service
  uint8_t *writePos;               // advanced by the library
  uint32_t ringSize;
  uint64_t fed;                    // bytes written so far
  uint64_t bytesPerFrame1024;      // one frame of bytes, in 1/1024 byte
  uint64_t clock, aheadClock;      // 1/1024 byte
  uint64_t clockBase;              // bytes
  uint32_t preroll;
  ZarvoAudioDecoder *decoder;
  uint32_t serviceRate;            // rate told to the service
  uint32_t bytesPerSecond;
  uint32_t is16Bit, isStereo;
  uint32_t noChunk;                // the frame had no chunk of this track
  uint32_t runningShort;           // set by the service
  uint32_t track;                  // 0 to 6
  uint32_t trackWord;
};

// ---- Sound, palette and processor variants -----------------------------------------------------------

enum : uint32_t { DROST_SOUND_WORK_BYTES = 8192 };

// One Huffman-delta chunk (dataSize coded bytes) of count PCM bytes into the ring [ringStart,
// ringEnd) from write. Reads stay inside the data; count bytes are written at most.
void DrostDecodeSound(const uint8_t *data, size_t dataSize, uint32_t count, void *work, uint8_t *ringStart,
                      uint8_t *ringEnd, uint8_t *write);
inline uint8_t DrostExpandComponent(uint32_t v) { return uint8_t(((v & 63) << 2) | ((v & 63) >> 4)); }
void DrostPaletteTo555(uint16_t *words, const uint8_t *palette);
void DrostPaletteTo565(uint16_t *words, const uint8_t *palette);
int DrostDetectMmx();
int DrostUseMmx(int enable);

// ---- Reading (read-ahead ring or all frames in memory) -------------------------------------------------

// The file calls of the library; tests replace them to log reads.
struct DrostFileCalls {
  DrostHandle (*open)(const char *name);  // DROST_NO_HANDLE on failure
  uint32_t (*read)(DrostHandle file, void *dst, uint32_t n);
  bool (*seek)(DrostHandle file, uint64_t position);
  bool (*tell)(DrostHandle file, uint64_t *position);
  bool (*size)(DrostHandle file, uint64_t *bytes);
  void (*close)(DrostHandle file);
};
extern DrostFileCalls DrostFiles;
DrostFileCalls DrostPlatformFiles();

uint32_t DrostReadBytes(DrostMovie *movie, uint32_t n, uint8_t *destination);
void DrostReadCurrentFrame(DrostMovie *movie);
void DrostSeekToFrame(DrostMovie *movie);
uint32_t DrostReadAheadBlock(DrostMovie *movie);

// ---- Host playback ---------------------------------------------------------------------------------------

bool DrostOpenTrack(DrostMovie *movie, uint32_t t, uint32_t p0, uint32_t p);
void DrostFeedSoundTracks(DrostMovie *movie);
int DrostCheckSoundSync(DrostMovie *movie);
