// The QuickTime reader of the 32-bit companion and the table of QuickTime operations it calls.
// QuickTime for Windows is loaded at run time; the reader only ever goes through a `QtApi`,
// so that a program without QuickTime (or a test with a fake movie model) serves the same way.
#pragma once

#include <cstdint>

typedef void *QtHandle;

struct QtRect {
  int32_t left, top, right, bottom;
};

// Sample description 1 of a sound media, as the reader needs it.
struct QtSoundDescription {
  uint32_t version;
  uint32_t channels16, sampleSize16;  // the 16-bit fields of versions 0 and 1
  uint32_t rate1616;                  // 16.16 fixed point
  uint32_t channels32, bits32;        // version 2
  double rate64;                      // version 2
};

// Sound headers inside an exported handle (offsets from the header's start, little-endian):
// every kind: sample pointer at 0 (0: the data follows the header), encoding byte at 20;
// standard (encoding 0, 22 bytes): byte count at 4; extended (0xFF) and compressed (others,
// 64 bytes): frame count at 22, compression id (16-bit signed) at 56, format at 40, channels
// at 4 and sample size (16-bit) at 62.
enum : uint32_t {
  QT_SOUND_STANDARD = 0,
  QT_SOUND_EXTENDED = 0xFF,
  QT_SOUND_COMPRESSED = 0xFE,
  QT_STANDARD_HEADER_BYTES = 22,
  QT_EXTENDED_HEADER_BYTES = 64,
};

constexpr uint32_t QtFourCC(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// One entry per role of QuickTime's operations. Errors are 0 for success.
struct QtApi {
  int (*start)();  // QuickTime and the movie toolbox; a failed toolbox start shuts it down again
  int (*fileLocationFromPath)(const uint8_t *lengthPrefixedPath, QtHandle *location);
  int (*openMovieFile)(QtHandle location, QtHandle *fileRef, int readPermission);
  void (*closeMovieFile)(QtHandle fileRef);
  int (*newMovieFromFile)(QtHandle *movie, QtHandle fileRef);
  QtHandle (*trackByCharacteristic)(QtHandle movie, uint32_t index, uint32_t characteristic);
  QtHandle (*trackByMediaType)(QtHandle movie, uint32_t index, uint32_t mediaType);
  QtHandle (*trackMedia)(QtHandle track);
  uint32_t (*mediaSampleCount)(QtHandle media);
  uint32_t (*mediaDuration)(QtHandle media);
  uint32_t (*mediaTimeScale)(QtHandle media);
  QtHandle (*newHandle)(uint32_t bytes);
  void (*disposeHandle)(QtHandle handle);
  uint32_t (*handleSize)(QtHandle handle);
  uint8_t *(*handleData)(QtHandle handle);
  void (*mediaSampleDescription)(QtHandle media, uint32_t index, QtHandle description);
  int32_t (*imageDepth)(QtHandle description);
  int (*soundDescription)(QtHandle description, QtSoundDescription *out);
  uint32_t (*movieTimeScale)(QtHandle movie);
  uint32_t (*movieDuration)(QtHandle movie);
  void (*setMovieTimeScale)(QtHandle movie, uint32_t scale);
  // Out time -1 when there is none.
  void (*nextSampleTime)(QtHandle track, uint32_t flags, int32_t time, int32_t rate,
                         int32_t *outTime, int32_t *outDuration);
  void (*movieBox)(QtHandle movie, QtRect *box);
  int (*displayBounds)(QtHandle movie, uint32_t from, uint32_t duration, QtRect *bounds);
  int (*newOffscreen)(QtHandle *world, const QtRect *rect, uint32_t pixelFormat, void *base,
                      int32_t pitch);
  void (*getPortDevice)(QtHandle *port, QtHandle *device);
  void (*setPortDevice)(QtHandle port, QtHandle device);
  void (*prepareMovie)(QtHandle movie, QtHandle world, uint32_t playHints);
  QtHandle (*offscreenPixMap)(QtHandle world);
  int (*lockPixels)(QtHandle pixMap);  // 1 when locked
  uint8_t *(*pixBaseAddress)(QtHandle pixMap);
  uint32_t (*pixRowBytes)(QtHandle pixMap);
  uint32_t (*pixRowBytesExtended)(QtHandle pixMap);
  void (*setMovieTime)(QtHandle movie, uint32_t time);
  void (*drawMovie)(QtHandle movie);
  uint32_t (*movieDataSize)(QtHandle movie, uint32_t start, uint32_t length);
  QtHandle (*openExportComponent)(uint32_t type, uint32_t subtype);
  int (*setExportDescription)(QtHandle component, const uint8_t *description, uint32_t mediaType);
  int (*exportTrack)(QtHandle movie, QtHandle track, uint32_t handleType, QtHandle handle,
                     uint32_t start, uint32_t length, uint32_t flags, QtHandle component);
  int (*soundHeaderOffset)(QtHandle handle, uint32_t *offset);
  int (*compressionInfo)(int32_t compressionId, uint32_t format, uint32_t channels,
                         uint32_t sampleSize, uint32_t *bytesPerFrame);
  void (*disposeMovie)(QtHandle movie);
  void (*disposeOffscreen)(QtHandle world);
  void (*closeComponent)(QtHandle component);
};

// The table of the installed QuickTime, or null (the debugger output says why).
const QtApi *QtLoadInstalled();
// Where the reader takes its table from; a test build of the server puts a fake here.
extern const QtApi *(*QtApiLoader)();

struct QtVideoReader {
  int32_t width, height;
  int32_t pitch;
  int32_t depth;
  uint32_t frameCount;
  uint64_t rateNum, rateDen;
  uint32_t frameDataSize;
  uint32_t hasSound, hasAlpha;
  uint8_t *pixelBase;
  QtHandle movie, visualTrack;
  QtHandle offscreen;
  QtHandle savedPort, savedDevice;
  uint32_t duration;
  uint32_t currentTime;
  uint32_t frameCounter;
  uint8_t *frameBuffer;
};

struct QtSoundReader {
  uint32_t rate, bits, channels;
  uint32_t totalBytes;
  uint32_t rateNum, rateDen;  // the video frame rate
  uint32_t frameBytes;
  QtHandle movie;
  uint32_t position;
  QtHandle soundTrack;
  QtHandle exporter;
  QtHandle soundHandle;
  const uint8_t *pending;
  uint32_t pendingBytes;
  uint32_t timeScale;
  uint32_t totalUnits, remainingUnits;
};

QtVideoReader *QtReaderOpenVideo(const char *path);
void QtReaderSetStartFrame(QtVideoReader *reader, uint32_t index);
int QtReaderNextFrame(QtVideoReader *reader);
void QtReaderCloseVideo(QtVideoReader *reader);
QtSoundReader *QtReaderOpenSound(const char *path, uint32_t track);
uint32_t QtReaderReadSound(QtSoundReader *reader, uint8_t *dst, uint32_t wanted);
void QtReaderSeekSound(QtSoundReader *reader, uint32_t ms);
void QtReaderCloseSound(QtSoundReader *reader);
// Forgets the QuickTime state of the process (tests).
void QtReaderResetState();
