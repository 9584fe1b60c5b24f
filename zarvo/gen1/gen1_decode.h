// Generation-1 decoder: planes of 8x8 blocks predicted from the previous frame's planes, decoded
// into the next frame-buffer set as one whole-frame call or as a luma job and a chroma-and-alpha
// job.
#pragma once

#include <cstdint>

#include "zarvo/gen1/gen1_syntax.h"
#include "zarvo/zarvo.h"

// Bundle buffers of one decoding job; sized once per handle and kept off the thread stacks.
struct ZarvoGen1Work {
  uint8_t *buffers[ZARVO_GEN1_BUNDLES];
  uint32_t sizes[ZARVO_GEN1_BUNDLES];
  uint32_t width16;  // widest plane the buffers serve
};

// Bytes of one job's work area for a width rounded up to 16, and the job's view of such an area.
uint64_t ZarvoGen1WorkBytes(uint32_t width16);
void ZarvoGen1WorkInit(ZarvoGen1Work *work, void *area, uint32_t width16);

// Decodes one plane from stream (up to end; later bytes read as 0) into out, predicting from ref
// (same pitch). out may be null to read through the plane without writing it. Returns the first
// word the plane's stream left untouched. flags: ZOF_ALPHA (an alpha plane: honour the fill bit),
// ZOF_EARLY_GEN1 (sign-magnitude colours).
const uint8_t *ZarvoGen1DecodePlane(uint8_t *out, const uint8_t *ref, uint32_t width,
                                    uint32_t height, intptr_t pitch, const uint8_t *stream,
                                    const uint8_t *end, const ZarvoGen1Work *work, uint32_t flags,
                                    uint32_t *skipCount, uint32_t magic);

// Decodes the planes the decode flags ask for (ZOF_ALPHA, ZOF_EARLY_GEN1, ZOF_SKIP_LUMA,
// ZOF_GRAYSCALE) from the video data [data, end) into set current + 1; returns the percentage of
// changed blocks. The key-frame flag is accepted and not needed.
uint32_t ZarvoGen1DecodeFrame(ZarvoFrameBuffers *fb, const uint8_t *data, uint32_t keyFrame,
                              const uint8_t *end, const ZarvoGen1Work *work, uint32_t decodeFlags,
                              uint32_t videoFlags, uint32_t magic);

// The decoder as the decoding handle calls it, and its installation into the generation-1 seam.
extern const ZarvoVideoDecoder g_zarvoGen1Decoder;
void ZarvoGen1InstallDecoder();
