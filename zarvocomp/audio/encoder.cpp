// The audio encoder: per block and coded channel the perceptual model, the transform, the band
// scale search, quantisation against the threshold in quiet, and the run-coded bit writing.
#include "zarvocomp/audio/audioenc.h"
#include "zarvocomp/bits.h"
#include "zarvocomp/context.h"

#include <cmath>
#include <cstring>

namespace {

// Codes PCM one block at a time into a packet of bits held in the encoder's own output buffer.
// Opening picks the transform layout and fills the threshold tables; after that the caller
// alternates between asking for input space, filling it and encoding. For a block, the masking
// model turns a windowed spectrum into a required ratio per band, the scale search turns that
// ratio into a step index, and the coefficients are quantised with that step and packed. The last
// sixteenth of a block is moved to the front of the input for the next one, so input space must be
// asked for again after an encode.
uint32_t BitLength(uint32_t v)
{
  // Counts the bits up to the highest set one: 0 gives 0, 5 gives 3 and 32767 gives 15, so the
  // width of a clamped coefficient fits a 4-bit field.
  uint32_t n = 0;
  while (v >> n) ++n;
  return n;
}

// Packs a float into 29 bits: exponent e in bits 0 to 4, a 23-bit mantissa above it and the sign
// in bit 28. The value is mantissa x 2^(e - 23), so 5.0 has e = 3 and mantissa 5 x 2^20. As the
// magnitude is below 2^e, the mantissa stays below 2^23 and can't spill into the sign.
uint32_t FloatCode(float x)
{
  const float a = std::fabs(x);
  const uint32_t e = a < 1.0f ? 0 : BitLength(uint32_t(a));
  const uint32_t mantissa = uint32_t(double(a) * std::ldexp(1.0, 23 - int(e)));
  return (e | mantissa << 5 | (x < 0 ? 1u << 28 : 0u)) & 0x1FFFFFFFu;
}

// The band scale index whose quantisation noise stays within the allowed energy.
uint32_t BandLevel(const float *x, uint32_t count, float snr)
{
  float peak = 0.0f, energy = 0.0f;
  for (uint32_t j = 0; j < count; ++j) {
    const float a = std::fabs(x[j]);
    peak = a > peak ? a : peak;
    energy += x[j] * x[j];
  }
  // Walks down two indices at a time to the largest step that is not above the peak, which bounds
  // the search below. Both searches rely on the steps growing with the index.
  int h = 94;
  while (h > 0 && ZarvoAudioStep[h] > peak) {
    if (ZarvoAudioStep[h - 1] <= peak) {
      --h;
      break;
    }
    h = h >= 2 ? h - 2 : 0;
  }
  // The ratio is in dB of energy: 20 dB allows a hundredth of the band's energy as noise. The tiny
  // margin added next lets an error through that exceeds the limit by rounding alone.
  float allowed = energy / float(std::pow(10.0, double(snr) / 10.0));
  allowed = allowed + allowed * 1e-7f;

  // The upper bound is exclusive, so the largest index probed is h + 1, at most 95. A band of
  // zeros ends with h = 0, probes index 1, finds no error and returns 1.
  uint32_t low = 0, high = uint32_t(h) + 2, probe = (uint32_t(h) + 2) / 2, v = 0;
  float best = 0.0f;
  for (;;) {
    const float g = ZarvoAudioStep[probe];
    const float m = float(1.0 / double(g));
    float error = 0.0f;
    for (uint32_t j = 0; j < count; ++j) {
      const float a = std::fabs(x[j]);
      float q = std::floor(a * m + 0.5f);
      // The clamp matches the one used when writing, so the error of a clipped value counts here
      // and a step too fine for the peak fails the test.
      q = q > 32767.0f ? 32767.0f : q;
      const float d = q * g - a;
      error += d * d;
    }
    if (error <= allowed) {
      low = probe;
      // The error needn't grow evenly with the step, so the passing probe with the largest error
      // wins, and a tie goes to the later, coarser one. If none passes, v stays 0.
      if (error >= best) {
        best = error;
        v = probe;
      }
    } else {
      high = probe;
    }
    const uint32_t next = (low + high) / 2;
    if (next == probe) break;
    probe = next;
  }
  return v;
}

// Quantised values of coefficients 2..T-1 (q[k] for coefficient k), then run-coded.
void WriteCoefficients(const ZarvoCompAudioEncoder *e, ZarvoBitWriter *w, const float *x,
                       const uint32_t *index, uint32_t level)
{
  const uint32_t t = e->transformSize;
  // Entries 0 and 1 are not used, as those coefficients go out as floats. The bands must cover the
  // rest up to t - 1, because the array starts uninitialised.
  int32_t q[ZAUDIO_MAX_T];
  for (uint32_t i = 0; i < e->bandCount; ++i) {
    const float r = 1.0f / ZarvoAudioStep[index[i]];
    // From band 8 up, each level raises the cut-off by 10 dB; the lower bands keep the plain
    // threshold in quiet.
    const float extra = i >= 8 ? 10.0f * float(level) : 0.0f;
    for (uint32_t j = 2 * e->bandEdges[i]; j < 2 * e->bandEdges[i + 1]; ++j) {
      const float threshold = e->quiet[j] + extra;
      // Compares energies: a threshold of 20 dB is 100, so a coefficient of magnitude below 10
      // becomes zero.
      if (std::pow(10.0, double(threshold) / 10.0) > double(x[j] * x[j])) {
        q[j] = 0;
        continue;
      }
      // Rounds the magnitude to the nearest step and puts the sign back: -7 with a step of 2 gives
      // 3.5, then 4, then -4.
      float v = std::floor(float(double(std::fabs(x[j])) * double(r) + 0.5));
      v = v > 32767.0f ? 32767.0f : v;
      q[j] = x[j] < 0 ? -int32_t(v) : int32_t(v);
    }
  }

  // Rounds up, so the last group may be short: t = 2048 leaves 2046 coefficients in 256 groups,
  // the last with 6.
  const uint32_t groups = (t - 2 + 7) / 8;
  uint8_t width[ZAUDIO_MAX_T / 8];
  for (uint32_t g = 0; g < groups; ++g) {
    // The OR of the magnitudes has the same bit length as the largest of them, which is all the
    // width needs.
    uint32_t m = 0;
    for (uint32_t k = 2 + 8 * g; k < 2 + 8 * g + 8 && k < t; ++k)
      m |= uint32_t(q[k] < 0 ? -q[k] : q[k]);
    width[g] = uint8_t(BitLength(m));
  }

  const bool split = (e->mode & ZAUDIO_MODE_SPLIT) != 0;
  for (uint32_t g = 0; g < groups;) {
    const uint32_t wd = width[g], remaining = groups - g;
    uint32_t same = 1;
    while (same < remaining && width[g + same] == wd) ++same;
    // The longest code whose groups (cut at the end) all share this width.
    int code = -1;
    // Stops at the first length that doesn't fit, so the table has to be in rising order. Lengths
    // are cut to the groups left, which lets a long code finish the block.
    for (int c = 0; c < 16; ++c) {
      const uint32_t need = ZarvoAudioRunLengths[c] < remaining ? ZarvoAudioRunLengths[c] : remaining;
      if (need > same) break;
      code = c;
    }
    uint32_t runGroups = 1;
    // A lone final group takes the plain form with a 0 flag, even if a run code would match.
    if (remaining > 1 && code >= 0) {
      ZarvoBitWriterPut(w, 1, 1);
      ZarvoBitWriterPut(w, uint32_t(code), 4);
      runGroups = ZarvoAudioRunLengths[code] < remaining ? ZarvoAudioRunLengths[code] : remaining;
    } else {
      ZarvoBitWriterPut(w, 0, 1);
    }
    ZarvoBitWriterPut(w, wd, 4);
    // A width of 0 stands for the whole run, with no values after it.
    if (wd) {
      const uint32_t first = 2 + 8 * g;
      const uint32_t end = first + 8 * runGroups < t ? first + 8 * runGroups : t;
      // Split mode puts the run's magnitudes first and its signs after them. For 3, 0, -1 that is
      // 3, 0, 1, then signs 0, 1; the other layout puts each sign right behind its value. Zeros
      // have no sign bit in either.
      if (split) {
        for (uint32_t k = first; k < end; ++k)
          ZarvoBitWriterPut(w, uint32_t(q[k] < 0 ? -q[k] : q[k]), int(wd));
        for (uint32_t k = first; k < end; ++k)
          if (q[k]) ZarvoBitWriterPut(w, q[k] < 0 ? 1 : 0, 1);
      } else {
        for (uint32_t k = first; k < end; ++k) {
          ZarvoBitWriterPut(w, uint32_t(q[k] < 0 ? -q[k] : q[k]), int(wd));
          if (q[k]) ZarvoBitWriterPut(w, q[k] < 0 ? 1 : 0, 1);
        }
      }
    }
    g += runGroups;
  }
}

uint32_t EncodeBlock(ZarvoCompAudioEncoder *e, uint32_t level, uint32_t validBytes)
{
  const uint32_t t = e->transformSize, coded = e->codedChannels;
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, reinterpret_cast<uint32_t *>(e->output), e->blockBytes * 3 / 2 / 4);
  if (e->mode & ZAUDIO_MODE_DCT) ZarvoBitWriterPut(&w, 0, 2);

  const int16_t *pcm = reinterpret_cast<const int16_t *>(e->input);
  // Counts samples per coded channel. With one coded channel, interleaved stereo is read straight
  // through as a single signal of twice the length.
  const uint32_t count = validBytes / 2 / coded;
  alignas(64) float x[ZAUDIO_MAX_T], work[ZAUDIO_MAX_T], coef[ZAUDIO_MAX_T];
  for (uint32_t c = 0; c < coded; ++c) {
    uint32_t i = 0;
    for (; i < count && i < t; ++i) x[i] = float(pcm[i * coded + c]);
    const float last = i ? x[i - 1] : 0.0f;  // an empty supply pads with silence
    for (; i < t; ++i) x[i] = last;

    // Perceptual analysis on a copy with smoothed ends.
    const uint32_t m = t / 32;
    // Only the model sees the faded copy; the coefficients that are coded come from x itself.
    std::memcpy(work, x, t * sizeof(float));
    for (uint32_t j = 0; j < m; ++j) {
      const float a = float(j) / float(m), b = float(m - j) / float(m);
      float &head = work[j], &tail = work[t - m + j];
      // The weight 3a² - 2a³ rises smoothly from 0: a quarter of the way in it is 0.15625.
      head *= 3.0f * a * a - 2.0f * a * a * a;
      tail *= 3.0f * b * b - 2.0f * b * b * b;
      if (std::fabs(head) < 0.001f) head = 0.0f;
      if (std::fabs(tail) < 0.001f) tail = 0.0f;
    }
    ZarvoAudioRealFft(coef, work, t);
    for (uint32_t k = 0; k < t; ++k) coef[k] *= e->transformScale;
    float snr[ZAUDIO_MAX_BANDS];
    // Must run before the next transform, which reuses coef, and once per channel and block,
    // because it moves the history on.
    ZarvoCompAudioMaskingModel(snr, level, e->maskingOffset, coef, t, e->history, e->bandEdges,
                               e->bandCount);

    if (e->mode & ZAUDIO_MODE_DCT) {
      ZarvoAudioDctForward(coef, x, t);
      coef[0] *= 0.5f;
    } else {
      ZarvoAudioRealFft(coef, x, t);
    }
    for (uint32_t k = 0; k < t; ++k) coef[k] *= e->transformScale;

    uint32_t index[ZAUDIO_MAX_BANDS];
    for (uint32_t b = 0; b < e->bandCount; ++b) {
      const uint32_t first = 2 * e->bandEdges[b], end = 2 * e->bandEdges[b + 1];
      uint32_t v = BandLevel(coef + first, end - first, snr[b]);
      // Bands below hearing get coarser steps.
      const float a = float(level) + e->quietBand[b];
      // Raises the index to the level plus the band's quietest threshold, at 0.664 per index.
      // Adding about half of that before truncating rounds to nearest: a = 20 gives 30.6, so 30. A
      // negative a can't pass the test, so the conversion to unsigned gets no negative value.
      if (float(v) * 0.664f < a) {
        const float raised = (a + 0.3319f) / 0.664f;
        v = raised >= 255.0f ? 255u : uint32_t(raised);
      }
      index[b] = v > 95 ? 95 : v;
    }

    // These two lie outside the bands, so they are sent unquantised ahead of the step indices.
    ZarvoBitWriterPut(&w, FloatCode(coef[0]), 29);
    ZarvoBitWriterPut(&w, FloatCode(coef[1]), 29);
    for (uint32_t b = 0; b < e->bandCount; ++b)
      ZarvoBitWriterPut(&w, index[b], (e->mode & ZAUDIO_MODE_SPLIT) ? 7 : 8);
    WriteCoefficients(e, &w, coef, index, level);
  }
  ZarvoBitWriterFlush(&w);
  return uint32_t(ZarvoBitWriterBits(&w) / 8);
}

// The four adapters below only cast the untyped handle, so that the codec table needn't know the
// encoder's type.
void *CodecOpen(uint32_t rate, uint32_t channels, uint32_t mode)
{
  return ZarvoCompAudioOpen(rate, channels, mode);
}

void CodecGetInput(void *e, uint8_t **buffer, uint32_t *capacity)
{
  ZarvoCompAudioGetInput(static_cast<ZarvoCompAudioEncoder *>(e), buffer, capacity);
}

void CodecEncode(void *e, uint32_t level, uint32_t bytesSupplied, const uint8_t **data,
                 uint32_t *size, uint32_t *decodedBytes)
{
  ZarvoCompAudioEncode(static_cast<ZarvoCompAudioEncoder *>(e), level, bytesSupplied, data, size,
                       decodedBytes);
}

void CodecClose(void *e)
{
  ZarvoCompAudioClose(static_cast<ZarvoCompAudioEncoder *>(e));
}

}  // namespace

// Filled by position: the order must match the fields of the codec struct.
const ZarvoCompAudioCodec g_zarvoCompAudioCodec = {CodecOpen, CodecGetInput, CodecEncode,
                                                   CodecClose};

ZarvoCompAudioEncoder *ZarvoCompAudioOpen(uint32_t rate, uint32_t channels, uint32_t mode)
{
  if (rate == 0 || rate > 65535 || (channels != 1 && channels != 2)) return nullptr;
  const uint32_t n = ZarvoAudioWindowSize(rate);
  if (mode & ZAUDIO_MODE_SPLIT) mode |= ZAUDIO_MODE_DCT;
  uint32_t t = n, r = rate, coded = channels;
  float offset = 12.0f, c = 1.0f;
  // Without the DCT, stereo becomes one interleaved signal: 1024 samples per channel make one
  // transform of 2048 at twice the rate. The factor c halves the frequencies again when the
  // thresholds are computed.
  if (!(mode & ZAUDIO_MODE_DCT)) {
    t *= channels;
    r *= channels;
    coded = 1;
    offset = 12.0f * float(channels);
    c = 1.0f / float(channels);
  }
  const uint32_t blockBytes = 2 * n * channels;

  ZarvoArenaRoom<8> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  ZarvoCompAudioEncoder rec;
  std::memset(&rec, 0, sizeof rec);
  ZarvoArenaRequest(arena, &rec.input, blockBytes);
  ZarvoArenaRequest(arena, &rec.output, blockBytes * 3 / 2);
  for (float *&h : rec.history) ZarvoArenaRequest(arena, &h, t / 2 * sizeof(float));
  ZarvoArenaRequest(arena, &rec.quiet, t * sizeof(float));
  ZarvoCompAudioEncoder *e =
      static_cast<ZarvoCompAudioEncoder *>(ZarvoArenaCommit(arena, sizeof(ZarvoCompAudioEncoder)));
  // The buffer pointers were set in the stack record, so it is copied to the head of the block
  // only after the commit.
  if (!e) return nullptr;
  *e = rec;
  std::memset(e->input, 0, blockBytes);
  for (float *h : e->history) std::memset(h, 0, t / 2 * sizeof(float));

  e->transformSize = t;
  e->blockBytes = blockBytes;
  e->overlapBytes = blockBytes / 16;
  e->codedChannels = coded;
  e->mode = mode & (ZAUDIO_MODE_DCT | ZAUDIO_MODE_SPLIT);
  e->transformScale = float(1.0 / std::sqrt(double(t)));
  e->maskingOffset = offset;
  e->firstBlock = 1;
  e->bandCount = ZarvoAudioBandLayout(t, r, 0, e->bandEdges);
  ZarvoCompAudioQuietThresholds(e->quiet, t, (r + 1) / 2, c);
  for (uint32_t b = 0; b < e->bandCount; ++b) {
    float m = 1000.0f;
    for (uint32_t j = 2 * e->bandEdges[b]; j < 2 * e->bandEdges[b + 1]; ++j)
      m = e->quiet[j] < m ? e->quiet[j] : m;
    // Keeps the lowest threshold of the band, so the step index is raised no further than its most
    // audible coefficient permits.
    e->quietBand[b] = m;
  }
  ZarvoAudioSelectFftOps();
  return e;
}

// A later block starts behind the samples carried over: with 4096 block bytes, 256 are kept and
// 3840 are offered.
void ZarvoCompAudioGetInput(ZarvoCompAudioEncoder *e, uint8_t **buffer, uint32_t *capacity)
{
  if (e->firstBlock) {
    *buffer = e->input;
    *capacity = e->blockBytes;
  } else {
    *buffer = e->input + e->overlapBytes;
    *capacity = e->blockBytes - e->overlapBytes;
  }
}

void ZarvoCompAudioEncode(ZarvoCompAudioEncoder *e, uint32_t level, uint32_t bytesSupplied,
                          const uint8_t **data, uint32_t *size, uint32_t *decodedBytes)
{
  const uint32_t room = e->firstBlock ? e->blockBytes : e->blockBytes - e->overlapBytes;
  if (bytesSupplied > room) bytesSupplied = room;
  e->bytesSupplied += bytesSupplied;
  // The carried samples count as valid input, although the caller didn't supply them this time.
  const uint32_t valid = bytesSupplied + (e->firstBlock ? 0 : e->overlapBytes);
  e->firstBlock = 0;
  *size = EncodeBlock(e, level % 100, valid);
  *data = e->output;
  // Has to follow the encoding, since it overwrites the start of the block just coded.
  std::memmove(e->input, e->input + e->blockBytes - e->overlapBytes, e->overlapBytes);
  // Reports PCM as decoded only up to what was supplied. With 4096-byte blocks, a full first block
  // reports 3840 and leaves 256; a last supply of 100 bytes then reports 356.
  const uint64_t left = e->bytesSupplied - e->bytesAccounted;
  const uint32_t fresh = e->blockBytes - e->overlapBytes;
  *decodedBytes = left < fresh ? uint32_t(left) : fresh;
  e->bytesAccounted += *decodedBytes;
}

void ZarvoCompAudioClose(ZarvoCompAudioEncoder *e)
{
  // One free is enough, as the buffers share the encoder's block.
  ZarvoFree(e);
}
