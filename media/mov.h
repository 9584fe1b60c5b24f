// A small reader of QuickTime movie and MP4 files: the box tree, the sample tables of every track,
// ProRes video decoded to 16-bit ARGB ('b64a') and PCM sound delivered little-endian.
#pragma once

#include <cstdint>

#include "foundation/foundation.h"
#include "prores/prores.h"

enum : uint32_t {
  MOV_MAX_TRACKS = 32,
};

struct MediaMovSample {
  uint64_t offset;
  uint64_t size;
};

struct MediaMovTrack {
  uint32_t kind;  // 1 video, 2 sound, 3 subtitle, 0 other
  uint32_t width, height;               // display size from 'tkhd'
  uint32_t codedWidth, codedHeight;     // from the video sample description
  uint32_t timeScale;
  uint32_t *timeToSample;  // (count, delta) pairs
  uint32_t timeToSampleCount;
  uint32_t *sampleToChunk;  // (first chunk, samples per chunk, description) triples
  uint32_t sampleToChunkCount;
  uint32_t fixedSampleSize, sampleCount;
  uint32_t *sampleSizes;
  uint32_t sampleSizeCount;
  uint64_t *chunkOffsets;
  uint32_t chunkCount;
  uint32_t descriptionCount;
  uint32_t soundFormat;  // format of the first sound description
  // Sound format.
  uint32_t channels, bits, sampleRate, frameBytes;
  int32_t isPcm, isFloat, byteSwap;
  int32_t littleEndian;  // an 'enda' box held 1
  MediaMovSample *table;
  uint32_t tableCount;
};

struct MediaMovFile {
  uint32_t timeScale;
  MediaMovTrack tracks[MOV_MAX_TRACKS];
  uint32_t trackCount;
  int32_t videoTrack, soundTrack, subtitleTrack;  // -1 none
  uint32_t videoCodec;
  int32_t hasAlpha;
  FileStream *file;
  uint64_t fileSize;
  int32_t depth;  // container nesting of the walk
};

struct MediaMovProResReader {
  uint32_t width, height, rowBytes;
  uint32_t frameCount;
  uint64_t rateNum, rateDen;
  uint32_t sampleSize;
  int32_t hasAlpha;
  uint32_t videoCodec;
  int32_t hasSound;
  uint8_t *frame;
  uint32_t nextSample;
  uint8_t *compressed;
  uint64_t compressedCapacity;
  ProResHandle decoder;
  MediaMovFile *mov;
};

typedef void (*MediaMovCopyFn)(uint8_t *dst, const uint8_t *src, uint32_t bytes);

struct MediaMovSoundReader {
  uint32_t sampleRate, channels, bits;
  int32_t isFloat;
  uint32_t frameCount;
  uint64_t rateNum, rateDen;
  uint64_t totalBytes;
  int32_t byteSwap;
  uint32_t format;
  uint64_t remaining;
  uint64_t runLeft;
  uint32_t nextChunk;
  uint64_t runOffset;
  uint8_t buffer[65536];
  uint32_t bufferRead, bufferFrames;
  uint32_t framesPerBuffer;
  uint64_t skip;
  uint32_t frameBytes;
  MediaMovCopyFn copy;
  MediaMovFile *mov;
};

MediaMovFile *MediaMovOpen(const char *path);
// Parses the box at the stream position; returns the offset where the next box starts.
uint64_t MediaMovParseBoxes(MediaMovFile *mov, FileStream *stream);
uint32_t MediaMovReadAt(MediaMovFile *mov, uint64_t offset, void *buffer, uint32_t length);
void MediaMovFree(MediaMovFile *mov);
// Frame count, rate (reduced) and whether the time-to-sample counts differ, of a track.
void MediaMovTrackRate(const MediaMovFile *mov, const MediaMovTrack *track, uint64_t *frames,
                       uint64_t *rateNum, uint64_t *rateDen, int32_t *differ);

MediaMovProResReader *MediaMovOpenProRes(const char *path, int32_t *hasVideo, int32_t *differ,
                                         int32_t threads);
void MediaMovSetProResFrame(MediaMovProResReader *reader, uint32_t sample);
int MediaMovReadProResFrame(MediaMovProResReader *reader);
void MediaMovCloseProRes(MediaMovProResReader *reader);

MediaMovSoundReader *MediaMovOpenSound(const char *path);
uint32_t MediaMovReadSound(MediaMovSoundReader *reader, void *buffer, uint32_t bytes);
void MediaMovSeekSound(MediaMovSoundReader *reader, uint32_t ms);
void MediaMovCloseSound(MediaMovSoundReader *reader);
