// Sound of Zarvo files: the single-precision real FFT and DCT the audio codec runs on, the packet
// format's shared tables and band layout, the audio decoder and separate track decoding.
#pragma once

#include <cstdint>

#include "zarvo/zarvo.h"

// =============================================================================================
// Real FFT and DCT (power-of-two sizes 2..4096, unnormalised)

// `ZarvoFftOps`: the kernels that differ by processor class, and the shared ones.
struct ZarvoFftOps {
  // Post-processing of the forward real FFT: the complex spectrum of n/2 pairs becomes the
  // packed real spectrum, in place.
  void (*realSplit)(float *data, uint32_t n);
  // Pre-processing of the inverse real FFT, in place.
  void (*realUnsplit)(float *data, uint32_t n);
  // Combining passes of the complex FFT of m points (after the first stage), in place.
  void (*passesInverse)(float *data, uint32_t m);
  void (*passesForward)(float *data, uint32_t m);
  // First stage: bit-reversed copy with the two-point butterflies.
  void (*firstStage)(float *out, const float *in, uint32_t m);
  // DCT input permutation: even samples forward, odd samples backward.
  void (*dctPermute)(float *out, const float *in, uint32_t n);
  // Inverse-DCT output: permute, scale, round to nearest even, saturate to 16 bits.
  void (*idctOutput)(int16_t *out, const float *v, float scale, uint32_t n);
  // As idctOutput, written interleaved after an existing channel (out[2j] = other[j]).
  void (*idctOutputInterleave)(int16_t *out, const int16_t *other, const float *v, float scale,
                               uint32_t n);
  // DCT output twiddle (packed spectrum in, DCT coefficients out).
  void (*dctTwiddle)(float *out, const float *spectrum, uint32_t n);
  // Inverse-DCT input twiddle (coefficients in, packed spectrum out).
  void (*idctTwiddle)(float *out, const float *coef, uint32_t n);
};

extern const ZarvoFftOps g_zarvoFftOpsSse;
extern const ZarvoFftOps g_zarvoFftOpsSse3;

// Chooses the active table once (SSE3 when leaf 1 reports it, else SSE); later calls keep it.
void ZarvoAudioSelectFftOps();
// The active table (selected on first use).
const ZarvoFftOps *ZarvoAudioFftOps();
// Test and benchmark hook: forces a table (null goes back to the processor's choice).
void ZarvoAudioForceFftOps(const ZarvoFftOps *ops);

// out = packed spectrum of in (in kept): out[0] = X[0], out[1] = X[n/2], out[2k], out[2k+1] =
// Re, Im X[k], X[k] = sum in[j] e^(+2 pi i j k / n). out and in must not overlap.
void ZarvoAudioRealFft(float *out, const float *in, uint32_t n);
// Inverse of the above: out = n/2 times the signal; in is destroyed.
void ZarvoAudioRealIfft(float *out, float *in, uint32_t n);
// out[k] = sum in[j] cos(pi (2j+1) k / (2n)); in is destroyed.
void ZarvoAudioDctForward(float *out, float *in, uint32_t n);
// out16[j] = sat16(round_even(scale (coef[0] + sum_k>0 coef[k] cos(pi (2j+1) k / (2n)))));
// scratch holds n floats; coef is destroyed.
void ZarvoAudioDctInverse(int16_t *out16, float scale, float *scratch, float *coef, uint32_t n);
// As above, written as 2n interleaved samples after other16 (which may be out16 + n).
void ZarvoAudioDctInverseInterleave(int16_t *out16, const int16_t *other16, float scale,
                                    float *scratch, float *coef, uint32_t n);
// Scales n floats, rounds to nearest even and saturates to 16 bits (no permutation).
void ZarvoAudioToPcm(int16_t *out, const float *in, float scale, uint32_t n);

// =============================================================================================
// Packet format

extern const uint16_t ZarvoAudioBandEdgesHz[25];
extern const float ZarvoAudioStep[96];
extern const uint8_t ZarvoAudioRunLengths[16];

enum : uint32_t {
  ZAUDIO_MODE_DCT = 1,      // channels coded in turn, DCT, 2-bit block prefix
  ZAUDIO_MODE_SPLIT = 4,    // version 2.0: 7-bit scales, signs after each run
  ZAUDIO_MAX_BANDS = 25,
  ZAUDIO_MAX_T = 4096,
  ZAUDIO_READ_MARGIN = 72,  // bytes a run may reach past the packet before the channel ends
  ZAUDIO_DECODER_HEAD = 160,
};

// Window size N by sample rate.
uint32_t ZarvoAudioWindowSize(uint32_t rate);
// Bands below the half rate of coding rate r and their edges e[0..B] for transform size t;
// lowerLimit 1 gives the decoder's edges (e >= 1), 0 the encoder's. Returns B.
uint32_t ZarvoAudioBandLayout(uint32_t t, uint32_t r, uint32_t lowerLimit, uint32_t *edges);
// The decoding mode of a track: 4 with ZVF_AUDIO2, 1 for rate/flags bit 28 without bit 31, 0.
uint32_t ZarvoAudioTrackMode(uint32_t videoFlags, uint32_t rateFlags);

// =============================================================================================
// Audio decoder

struct ZarvoAudioDecoder {
  int16_t *tail;
  uint32_t transformSize;
  float outputScale;
  uint32_t blockBytes;
  uint32_t overlapBytes;
  uint32_t crossfadeShift;
  uint32_t codedChannels;
  uint32_t firstBlock;
  uint32_t bandCount;
  uint32_t mode;
  uint32_t recordSize;
  uint32_t bandEdges[ZAUDIO_MAX_BANDS + 1];
};
static_assert(sizeof(ZarvoAudioDecoder) <= ZAUDIO_DECODER_HEAD, "the decoder head is 160 bytes");

// `ZarvoAudioOutRange`: the circular output area of one decode call.
struct ZarvoAudioOutRange {
  uint8_t *write;
  uint8_t *start;
  uint8_t *end;
  uint32_t capacity;  // in: bytes that may be stored; out: bytes stored
  uint32_t produced;  // out: bytes the block produced
};

// `ZarvoAudioInCursor`: the next block and the end of the packet data. Nothing at or past end
// is read: bits there count as zero.
struct ZarvoAudioInCursor {
  const uint8_t *position;
  const uint8_t *end;
};

uint32_t ZarvoAudioDecoderSize(uint32_t rate, uint32_t channels);
// Null when the track cannot be decoded (transform past 4096, no rate, not 1 or 2 channels).
ZarvoAudioDecoder *ZarvoAudioDecoderCreate(void *memory, uint32_t rate, uint32_t channels,
                                           uint32_t mode);
void ZarvoAudioDecode(ZarvoAudioDecoder *d, ZarvoAudioOutRange *out, ZarvoAudioInCursor *in);
uint32_t ZarvoAudioDecoderBlockBytes(const ZarvoAudioDecoder *d);

// =============================================================================================
// Separate sound-track decoding

struct ZarvoAudioTrack {
  uint32_t rate;
  uint32_t channels;
  uint32_t suggestedBytes;
  HZARVO handle;
  ZarvoAudioDecoder *decoder;
  uint32_t index;
};

ZarvoAudioTrack *ZarvoOpenTrack(HZARVO handle, uint32_t index);
uint32_t ZarvoGetTrackData(ZarvoAudioTrack *track, void *buffer, uint32_t size);
void ZarvoCloseTrack(ZarvoAudioTrack *track);
uint32_t ZarvoGetTrackID(HZARVO handle, uint32_t index);
uint32_t ZarvoGetTrackFlags(HZARVO handle, uint32_t index);
