// The audio decoder: one transform block per call, read through a bit reader that stops at the
// packet end, reconstructed, cross-faded with the previous block's tail and stored into a
// circular output range.
#include "zarvo/audio/audio.h"
#include "zarvo/features.h"

#include <cmath>
#include <cstring>

namespace {

// Bits are read least significant first; nothing at or past the end of the packet is read, so
// a block that runs past it sees zero bits there whatever follows the packet in memory.
struct BlockReader {
  const uint8_t *base;
  uint64_t bytes;   // readable bytes from base
  uint64_t bit;     // position from base
  uint64_t limit;   // in bits: the packet end plus the read margin
};

inline uint32_t Take(BlockReader *r, uint32_t n)
{
  // Loads up to eight bytes at the current byte, so after the shift of up to 7 bits the widest
  // read here (29 bits) still fits. Near the end the bytes are gathered singly and the absent ones
  // stay zero.
  const uint64_t byte = r->bit >> 3;
  uint64_t word = 0;
  if (byte + 8 <= r->bytes) {
    std::memcpy(&word, r->base + byte, 8);
  } else {
    for (uint64_t i = 0; i < 8 && byte + i < r->bytes; ++i)
      word |= uint64_t(r->base[byte + i]) << (8 * i);
  }
  const uint32_t v = uint32_t((word >> (r->bit & 7)) & ((1ull << n) - 1));
  r->bit += n;
  return v;
}

float FloatCode(uint32_t code)
{
  // Bits 0-4 are the exponent, 5-27 the mantissa and 28 the sign: 0x8000001 has mantissa 2^22 and
  // exponent 1, so it gives 2^22 * 2^(1-23) = 1.0.
  const float v = std::ldexp(float((code >> 5) & 0x7FFFFF), int(code & 31) - 23);
  return (code >> 28) & 1 ? -v : v;
}

// One channel's T coefficients (head floats, band scales, runs).
void ReadChannel(const ZarvoAudioDecoder *d, BlockReader *r, float *coef)
{
  const uint32_t t = d->transformSize, b = d->bandCount;
  const bool split = (d->mode & ZAUDIO_MODE_SPLIT) != 0;
  // Cleared first because both early returns and zero-width runs rely on untouched coefficients
  // being zero.
  std::memset(coef, 0, t * sizeof(float));
  if (split && r->bit + 58 + 8ull * b > r->limit) return;
  coef[0] = FloatCode(Take(r, 29));
  coef[1] = FloatCode(Take(r, 29));
  float steps[ZAUDIO_MAX_BANDS + 1];
  for (uint32_t j = 1; j <= b; ++j) {
    uint32_t index = Take(r, split ? 7 : 8);
    // The index can exceed the 96-entry table, so larger codes use the last step.
    steps[j] = ZarvoAudioStep[index > 95 ? 95 : index];
  }
  uint32_t k = 2, band = 1;
  int32_t q[512];
  while (k < t) {
    uint32_t length = Take(r, 1) ? 8u * ZarvoAudioRunLengths[Take(r, 4)] : 8u;
    const uint32_t width = Take(r, 4);
    // Coefficients 0 and 1 came from the head, so runs start at 2 and the last is cut: with t =
    // 2048 and k = 2042, a run of 8 becomes 6.
    if (length > t - k) length = t - k;
    if (width == 0) {
      k += length;
      continue;
    }
    // Budgets a sign bit for every value, though zeros carry none: 16 values of width 3 need 64
    // bits left before the limit.
    if (r->bit + uint64_t(length) * (width + 1) > r->limit) return;  // the rest stays zero
    if (split) {
      for (uint32_t i = 0; i < length; ++i) q[i] = int32_t(Take(r, width));
      for (uint32_t i = 0; i < length; ++i)
        if (q[i] && Take(r, 1)) q[i] = -q[i];
    } else {
      for (uint32_t i = 0; i < length; ++i) {
        q[i] = int32_t(Take(r, width));
        if (q[i] && Take(r, 1)) q[i] = -q[i];
      }
    }
    // Edges count pairs of coefficients, hence the doubling. The band carries over between runs,
    // and the loop steps past bands that zero runs skipped.
    for (uint32_t i = 0; i < length; ++i, ++k) {
      while (k >= 2 * d->bandEdges[band]) ++band;
      coef[k] = float(q[i]) * steps[band];
    }
  }
}

inline int16_t Saturate16(int32_t v)
{
  return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

uint32_t ZarvoAudioDecoderSize(uint32_t rate, uint32_t channels)
{
  return ZAUDIO_DECODER_HEAD + 2 * ZarvoAudioWindowSize(rate) * channels / 16;
}

ZarvoAudioDecoder *ZarvoAudioDecoderCreate(void *memory, uint32_t rate, uint32_t channels,
                                           uint32_t mode)
{
  if (!memory || rate == 0 || (channels != 1 && channels != 2)) return nullptr;
  ZarvoDetectCpuFeatures(0, 0);
  const uint32_t n = ZarvoAudioWindowSize(rate);
  if (mode & ZAUDIO_MODE_SPLIT) mode |= ZAUDIO_MODE_DCT;
  uint32_t t = n, r = rate, coded = channels;
  if (!(mode & ZAUDIO_MODE_DCT)) {
    // Without DCT mode, both channels share one transform of twice the length at twice the rate.
    t *= channels;
    r *= channels;
    coded = 1;
  }
  if (t > ZAUDIO_MAX_T) return nullptr;
  ZarvoAudioDecoder *d = static_cast<ZarvoAudioDecoder *>(memory);
  std::memset(d, 0, ZAUDIO_DECODER_HEAD);
  d->tail = reinterpret_cast<int16_t *>(static_cast<uint8_t *>(memory) + ZAUDIO_DECODER_HEAD);
  ZarvoAudioSelectFftOps();
  d->transformSize = t;
  d->outputScale = float(2.0 / std::sqrt(double(t)));
  d->blockBytes = 2 * n * channels;
  d->overlapBytes = d->blockBytes / 16;
  // Smallest shift whose power of two covers the overlap in samples: a window of 2048 in stereo
  // has 512 overlap bytes, 256 samples, so 8.
  uint32_t shift = 0;
  while ((1u << shift) < d->overlapBytes / 2) ++shift;
  d->crossfadeShift = shift;
  d->codedChannels = coded;
  d->firstBlock = 1;
  d->mode = mode & (ZAUDIO_MODE_DCT | ZAUDIO_MODE_SPLIT);
  d->recordSize = ZAUDIO_DECODER_HEAD + d->overlapBytes;
  d->bandCount = ZarvoAudioBandLayout(t, r, 1, d->bandEdges);
  std::memset(d->tail, 0, d->overlapBytes);
  return d;
}

uint32_t ZarvoAudioDecoderBlockBytes(const ZarvoAudioDecoder *d)
{
  return d->blockBytes;
}

void ZarvoAudioDecode(ZarvoAudioDecoder *d, ZarvoAudioOutRange *out, ZarvoAudioInCursor *in)
{
  if (out->write == out->end) out->write = out->start;
  out->produced = 0;
  // The first block has no predecessor; a zero shift skips the fade, which would otherwise blend
  // it with the cleared tail.
  const uint32_t shift = d->firstBlock ? 0 : d->crossfadeShift;
  d->firstBlock = 0;

  BlockReader r;
  r.base = in->position;
  r.bytes = in->end > in->position ? uint64_t(in->end - in->position) : 0;
  r.bit = 0;
  r.limit = (r.bytes + ZAUDIO_READ_MARGIN) * 8;
  if (d->mode & ZAUDIO_MODE_DCT) Take(&r, 2);

  const uint32_t t = d->transformSize;
  alignas(64) float coef[ZAUDIO_MAX_T];
  alignas(64) float scratch[ZAUDIO_MAX_T];
  alignas(64) int16_t pcm[ZAUDIO_MAX_T];
  if (d->codedChannels == 1) {
    ReadChannel(d, &r, coef);
    if (d->mode & ZAUDIO_MODE_DCT) {
      ZarvoAudioDctInverse(pcm, d->outputScale, scratch, coef, t);
    } else {
      ZarvoAudioRealIfft(scratch, coef, t);
      ZarvoAudioToPcm(pcm, scratch, d->outputScale, t);
    }
  } else {
    ReadChannel(d, &r, coef);
    // The first channel waits in the upper half while the second, read from where the first
    // stopped, is interleaved with it from the bottom up.
    ZarvoAudioDctInverse(pcm + t, d->outputScale, scratch, coef, t);
    ReadChannel(d, &r, coef);
    ZarvoAudioDctInverseInterleave(pcm, pcm + t, d->outputScale, scratch, coef, t);
  }

  const uint32_t samples = d->blockBytes / 2, overlap = d->overlapBytes / 2;
  if (shift) {
    // The weights sum to the overlap: at k = 64 of 256, new 1000 and old 2000 give (64000 +
    // 384000) >> 8 = 1750.
    for (uint32_t k = 0; k < overlap; ++k)
      pcm[k] = Saturate16((int32_t(pcm[k]) * int32_t(k) +
                           int32_t(d->tail[k]) * int32_t(overlap - k)) >> shift);
  }
  // The last overlap samples are held back from the output and blended into the start of the next
  // block.
  std::memcpy(d->tail, pcm + samples - overlap, d->overlapBytes);

  // Hand the new samples to the circular range: at most capacity bytes, wrapping at its end.
  const uint32_t bytes = 2 * (samples - overlap);
  // Samples beyond the capacity are dropped, not kept for the next call; produced still reports
  // the full count.
  uint32_t store = bytes < out->capacity ? bytes : out->capacity;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(pcm);
  uint32_t stored = 0;
  while (stored < store) {
    if (out->write >= out->end) out->write = out->start;
    uint32_t room = uint32_t(out->end - out->write);
    uint32_t chunk = store - stored < room ? store - stored : room;
    // An empty range gives no room even after wrapping, and the loop would never end.
    if (chunk == 0) break;
    std::memcpy(out->write, src + stored, chunk);
    out->write += chunk;
    stored += chunk;
  }
  out->capacity = stored;
  out->produced = bytes;

  // Consumption is rounded up to whole 32-bit words from the block's start, so 33 bits advance 8
  // bytes, but the position stops at the packet end.
  const uint64_t used = (r.bit + 31) / 32 * 4;
  in->position = used < r.bytes ? in->position + used : (in->end > in->position ? in->end : in->position);
}
