// The thin layer over Windows Media Foundation: a video reader delivering 32-bit or float RGBA
// frames, a sound reader delivering PCM or float samples, and a writer of one video stream and
// one optional sound stream into AVI or MP4. Media Foundation is bound by name at run time, and
// VELKNOWMF switches the whole layer off.
#pragma once

#include <cstdint>

#include "media/media.h"

struct IMFSourceReader;
struct IMFSample;
struct IMFMediaBuffer;
struct IMF2DBuffer;
struct IMFSinkWriter;
struct IMFAttributes;
struct IMFByteStream;

struct MediaMfVideoReader {
  uint32_t width, height;
  int32_t pitch;          // bytes from one row of the frame to the next; negative for bottom-up
  uint32_t bitsPerPixel;  // 32, or 128 for float output
  uint32_t frameCount;
  uint32_t rateNum, rateDen;
  int32_t hasSound;
  int32_t hasAlpha;  // ARGB32 or half-float output; RGB32's fourth byte is padding
  uint8_t *frame;    // top row of the frame read last, or null
  IMFSourceReader *reader;
  uint32_t streamFlags;
  IMFSample *sample;
  IMFMediaBuffer *buffer;  // locked while frame points into it
  IMF2DBuffer *buffer2d;   // the same buffer when it was locked as a 2-D buffer
  uint8_t *floatFrame;     // width x 16 x height (float output only)
  MediaProgressFn progress;
  int32_t halfFloat;  // output subtype is A16B16G16R16F
  int32_t typeStride; // MF_MT_DEFAULT_STRIDE of the output type, 0 when it does not say
};

struct MediaMfSoundReader {
  uint32_t rate, bits, channels;
  uint64_t totalBytes;
  uint32_t videoRateNum, videoRateDen;
  int32_t isFloat;
  uint8_t *data;
  uint32_t bytesInBuffer, position;
  IMFSourceReader *reader;
  uint32_t streamFlags;
  IMFSample *sample;
  IMFMediaBuffer *buffer;
};

struct MediaMfWriter {
  uint32_t width, height;
  int32_t sourcePitch;
  uint32_t frameTotal;
  uint32_t rateNum, rateDen;
  int32_t alpha;
  int32_t container;  // 0 AVI, 1 MP4
  uint32_t videoBytesPerSecond;
  uint32_t videoStream;
  IMFSinkWriter *sink;
  uint64_t videoTime;
  MediaProgressFn progress;
  char path[MEDIA_PATH_CHARS];
  char tempPath[MEDIA_PATH_CHARS];  // "<path>.tmp", renamed to path by a successful close
  int32_t notStarted;
  uint64_t soundBytesWritten;
  uint32_t soundBlock;
  uint32_t soundBytesPerSecond;
  uint32_t soundChunk;
  uint32_t soundStream;
  uint32_t soundInputBits;
  uint64_t soundTotal;
  uint64_t soundTime;
  uint32_t videoFramesWritten;
  int32_t failed;  // any step failed: the close deletes the file and the caller reports it
};

// 1 when Media Foundation is bound and started (once per process), else 0.
int MediaMfStartup();
// 1 when the VELKNOWMF environment variable switches the layer off.
int MediaMfDisabled();

MediaMfVideoReader *MediaMfReaderOpen(const char *path, int floatWanted, MediaProgressFn progress);
void MediaMfReaderSeek(MediaMfVideoReader *reader, uint32_t frames);
// Moves back to the start of the file.
int MediaMfReaderRewind(MediaMfVideoReader *reader);
int MediaMfReaderReadFrame(MediaMfVideoReader *reader);
void MediaMfReaderClose(MediaMfVideoReader *reader);

// Rows of width pixels of four halves R, G, B, A to four floats B, G, R, A; pitches in bytes.
void MediaMfConvertHalfFloat(float *dst, const uint16_t *src, uint32_t width, uint32_t height);
void MediaMfConvertHalfFloatRows(float *dst, ptrdiff_t dstPitch, const uint8_t *src,
                                 ptrdiff_t srcPitch, uint32_t width, uint32_t height);
float MediaMfHalfToFloat(uint16_t half);

MediaMfSoundReader *MediaMfSoundOpen(const char *path);
uint32_t MediaMfSoundRead(MediaMfSoundReader *reader, void *destination, uint32_t bytes);
// Skips t milliseconds from the start of the file.
void MediaMfSoundSeek(MediaMfSoundReader *reader, uint32_t ms);
void MediaMfSoundClose(MediaMfSoundReader *reader);

MediaMfWriter *MediaMfWriterOpen(const char *path, int container, uint32_t frameTotal,
                                 uint32_t rateNum, uint32_t rateDen, uint32_t width,
                                 uint32_t height, int32_t sourcePitch, int alpha,
                                 MediaProgressFn progress);
uint32_t MediaMfWriterCreateAudioStream(MediaMfWriter *writer, uint32_t rate, uint32_t bits,
                                        uint32_t channels);
void MediaMfWriterWriteAudio(MediaMfWriter *writer, const void *bytes, uint32_t count);
void MediaMfWriterWriteVideo(MediaMfWriter *writer, const void *frame);
// 1 when the file was written and is in place under its name.
int MediaMfWriterClose(MediaMfWriter *writer);

// The main AVI header of a finished file: when "avih" of 56 bytes sits at byte 24 and its total
// frames hold ten times the frame total, set the maximum bytes per second and the frame total.
// 1 when the header was patched.
int MediaMfRepairAviHeader(const char *path, uint32_t frameTotal, uint32_t maxBytesPerSecond);

// The sink writer's maker, a seam for tests (null restores MFCreateSinkWriterFromURL).
typedef long(__stdcall *MediaMfSinkWriterMaker)(const wchar_t *url, IMFByteStream *stream,
                                                 IMFAttributes *attributes, IMFSinkWriter **out);
void MediaMfSetSinkWriterMaker(MediaMfSinkWriterMaker maker);
