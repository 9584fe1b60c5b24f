// Mixing sound into a finished Zarvo file: tracks added, replaced or removed while the video and
// the kept tracks are copied byte for byte.
#pragma once

#include <cstdint>

#include "zarvocomp/context.h"

// `ZarvoCompMixStatus`: handed to the message callback and, as the context, to the sources.
struct ZarvoCompMixStatus {
  uint64_t outputPosition;
  uint64_t inputSize;
  uint32_t currentFrame;
  uint32_t width, height;
  uint32_t frames;
  uint32_t rateNumerator, rateDivisor;
  char inputPath[ZCOMP_PATH_CHARS];
  char outputPath[ZCOMP_PATH_CHARS];
  uint64_t pcmBytes;
  uint64_t codedBytes;
  uint32_t sampleRate, bits, channels;
};

// Start offset: 0 = with the first frame, n > 0 = with frame n (from 1), n < 0 = after -n ms.
// Returns the new file's size, or 0 when nothing was written. A description without a source
// callback or with rate 0 removes the track of its ID.
uint64_t ZarvoCompMixAudio(const char *inputPath, const char *outputPath, uint64_t inputOffset,
                           uint32_t rateNumerator, uint32_t rateDivisor, int32_t startOffset,
                           uint32_t trackCount, const ZarvoCompTrackDesc *tracks,
                           ZarvoCompMessageFn message);
// Source wrapper of mixed tracks: the start delay as zero bytes, then the saved source.
uint32_t ZarvoCompPadSilence(void *context, void *trackRecord, uint32_t trackId, void *buffer,
                             uint32_t bytes);
