// The decoding handle record and the library's internal calls between its stages (open, IO,
// frame stepping, statistics). Only the library's own sources include this.
#pragma once

#include "zarvo/zarvo.h"

enum : uint32_t {
  ZARVO_STAT_RINGS = 7,
  ZSTAT_FINISH = 0,
  ZSTAT_AUDIO,
  ZSTAT_VIDEO,
  ZSTAT_BLIT,
  ZSTAT_RESERVED,
  ZSTAT_BACKGROUND,
  ZSTAT_FOREGROUND,
};

enum : uint32_t {
  ZARVO_HANDLE_ALIGN = 256,
  ZARVO_ASSEMBLY_EXTRA = 1280,   // the assembly buffer holds the largest frame plus this
  ZARVO_DATA_SLACK = 128,        // zero bytes kept after every frame's data
  ZARVO_READ_POSITION_AFTER_OPEN = 0xF0000000u,
};

struct ZarvoHandle {
  // Picture and file
  uint32_t width, height;
  uint32_t framesWritten;
  uint32_t currentFrame;  // from 1; all ones before the first positioning
  uint32_t previousFrame;
  uint32_t rateNumerator, rateDivisor;  // in effect
  volatile uint32_t readError;
  volatile uint32_t flags;
  uint32_t videoFlags;
  uint32_t largestFrame;
  uint32_t lastResult;
  int32_t trackCount;

  // State words
  uint32_t soundOn;
  uint32_t videoOn;
  volatile uint32_t readPending;
  volatile uint32_t closing;

  float matrix[16];

  uint64_t startOffset;
  uint64_t largestWindow;
  ZarvoFrameBuffers *frameBuffers;
  ZarvoHandle *next;
  uint8_t *frameData;
  int32_t *selectedTracks;
  uint64_t fileSizeLess8;
  uint64_t readAheadSize;
  uint64_t bytesAllocated;
  uint64_t framePosition;
  volatile uint32_t asyncMarks[8];
  volatile uint64_t readPosition;
  uint32_t magic;
  uint32_t paused;
  int32_t late;
  uint32_t frameSize;
  uint32_t keyFrame;
  uint32_t openedTracks;
  ZarvoSliceJobs sliceJobs;

  // Pointers
  ZarvoSoundTrack *tracks;
  uint64_t *index;
  const uint32_t *trackMaxBytes;
  const uint32_t *trackRateFlags;
  const uint32_t *trackIds;
  uint8_t *fileImage;  // frame data in memory (preload or the caller's image), or null

  // Numbers
  int32_t serial;
  volatile uint32_t inList;
  uint32_t allKey;
  uint32_t readRateLimit;
  int32_t readBalance;
  uint32_t windowStart;
  uint32_t providerFrame;

  ZarvoIOProvider io;

  PlatMutex ioLock;         // fetching the current frame's data
  PlatMutex ioServiceLock;  // background reading
  PlatMutex soundLock;      // the sound tracks' buffers

  // Buffers
  uint8_t *readAheadBlock;
  uint32_t *rings[ZARVO_STAT_RINGS];
  uint32_t ringSize;
  uint32_t ringIndex;
  uint32_t frameCount;
  uint8_t *assembly;
  void *frameBufferBlock;
  uint8_t *sliceTable;
  void *soundBlock;
  uint8_t *extension;
  uint32_t extensionLeft;
  void *subtitles;              // the subtitle file's bytes (reused for a later file that fits)
  uint64_t subtitleCapacity;
  ZarvoSubtitleTable *subtitleTable;

  // Frame clock (Part of frame stepping)
  uint32_t clockBase;
  uint32_t baseFrame;
  uint32_t pauseOffset;
  uint32_t twoFrameTime;
  uint32_t lateCounter;
  uint32_t timingState;  // 0 not judged, 1 on time, 2 late: skip the copy
  uint32_t skipCount;
  uint32_t resyncRequest;
  uint32_t resyncCount;
  uint32_t loopStamp;
  uint32_t loopFlag;
  uint32_t lastFinished;
  uint32_t framesDecoded;
  uint32_t blitStart;
  uint32_t frameResult;
  uint32_t copyOptions;  // options of the last copy to a caller's buffer

  // Statistics
  uint32_t videoTime, audioTime, blitTime;
  uint32_t firstFrameTime;
  uint32_t openDuration;
  uint32_t lastFinishTime;
  uint32_t longestInterval, secondInterval;
  uint32_t longestFrame, secondFrame;

  // Kept from the open
  uint32_t fileRateNumerator, fileRateDivisor;
  uint64_t firstFramePosition;
  void *workArea;
  uint32_t speakerCount;
  uint32_t soundLockMade;
  uint32_t ioServiceLockMade;
  uint32_t ioLockMade;
  uint32_t callerImage;  // the file image is the caller's memory image
  uint64_t imageBytes;   // bytes of the file image from the first frame on
  uint32_t usesIOThread;
  uint32_t selectedCount;  // tracks chosen at open, before the sound output opens them

  // Asynchronous decoding (async.cpp): jobs sent and not yet decoded; n + 1 while the waiter
  // sleeps (or is about to) until only n of them are out, else 0; the semaphore it sleeps on,
  // made by the first asynchronous decode and destroyed by the close hook.
  volatile int32_t asyncOut;
  volatile int32_t asyncSleeper;
  uint32_t asyncDoneMade;
  PlatSemaphore asyncDone;
  // Time-stamp ticks that the job of each first slice took the last time it was decoded: the
  // jobs that no thread has taken yet are taken over in that order, the longest first.
  volatile uint32_t asyncJobTicks[8];
};

// Open and close (handle.cpp)
inline int ZarvoIsGen2(const ZarvoHandle *h) { return ZarvoIsGen2Magic(h->magic); }
inline uint32_t ZarvoNow() { return g_zarvoTimerMs(); }

// IO (io.cpp, iothread.cpp)
void ZarvoInitGlobalLocks();
int ZarvoGlobalLocksMade();
PlatMutex *ZarvoHandleListLock();
PlatMutex *ZarvoSoundSystemLock();
PlatMutex *ZarvoIOProviderLock();
ZarvoHandle *ZarvoListFirst();  // under the handle-list lock
void ZarvoLinkHandle(ZarvoHandle *h);
void ZarvoUnlinkHandle(ZarvoHandle *h);
void ZarvoSetLibraryHooks(ZarvoIOProvider *p);     // time source, atomic add, copy
void ZarvoSetBackgroundHooks(ZarvoIOProvider *p);  // lock, unlock, back-off
void ZarvoSetReadHooks(ZarvoIOProvider *p);        // try-lock, throttle
int ZarvoUseIOThread(ZarvoHandle *h);
void ZarvoReleaseIOThread(ZarvoHandle *h);
int ZarvoStartIOThread();
void ZarvoStopIOThread();
void ZarvoWakeIOThread();
int ZarvoIOThreadRunning();
void ZarvoClearPreferredHandle(ZarvoHandle *h);
void ZarvoSetPreferredHandle(ZarvoHandle *h);
uint64_t ZarvoReadAheadStep(ZarvoHandle *h);
uint32_t ZarvoFillLevel(ZarvoHandle *h);
// Points the handle at frame n's data and fetches it when it is already in the ring.
void ZarvoPrepareFrameData(ZarvoHandle *h);

// Sound seam helpers (frame.cpp)
const ZarvoSoundService *ZarvoSound();
void ZarvoServiceTracksMode1(ZarvoHandle *h);
int ZarvoSoundSwitch(ZarvoHandle *h, int on);
void ZarvoLockSound(ZarvoHandle *h);
void ZarvoUnlockSound(ZarvoHandle *h);

// Statistics (stats.cpp)
void ZarvoBlitAccounting(ZarvoHandle *h, uint32_t now);
void ZarvoStatsFinishFrame(ZarvoHandle *h, uint32_t now);

// Test hook: a trace of the IO thread's served handles (null = off).
extern void (*g_zarvoIOTrace)(ZarvoHandle *h, int background);

// Bench hook: the steps of an asynchronous frame as they happen (null = off); `thread` is the
// decoding thread's number, or ~0u on the caller's thread.
enum : uint32_t {
  ZASYNC_TRACE_SUBMIT,     // the decode call starts
  ZASYNC_TRACE_SUBMITTED,  // every job is out
  ZASYNC_TRACE_JOB_START,  // a decoding thread took a command
  ZASYNC_TRACE_JOB_END,    // its job is decoded, the result not yet pushed
  ZASYNC_TRACE_WAIT,       // the wait call starts
  ZASYNC_TRACE_TAKEN,      // the wait has every result; the frame is finished next
  ZASYNC_TRACE_FINISHED,   // the wait returns
  ZASYNC_TRACE_PUSHED,     // a command is in the thread's queue (on the caller's thread)
  ZASYNC_TRACE_TAKEN_OVER, // the waiter or another decoding thread decodes a job that the
                           // thread it was sent to had not taken (then its start and end)
  ZASYNC_TRACE_WOKEN,      // a decoding thread took the wake-up that such a job left behind
};
extern void (*g_zarvoAsyncTrace)(uint32_t event, uint32_t thread);
