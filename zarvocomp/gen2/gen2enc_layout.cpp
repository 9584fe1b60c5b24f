// Generation-2 frame finish: the frame word, the slice header and block bits, the edge-line tests
// against a trial reconstruction, and the assembly that puts the edge flags in front of slice 0.
#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/platform/platform.h"
#include "zarvo/features.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

// Stores the low byte first, one byte at a time, so the address needs no alignment.
void Put32(uint8_t *at, uint32_t v)
{
  for (int i = 0; i < 4; i++) at[i] = uint8_t(v >> (8 * i));
}

uint32_t Get32(const uint8_t *at)
{
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Flag i is bit i % 32 of word i / 32, lowest bit first, the layout Decide fills.
inline bool Flag(const uint32_t *flags, int i)
{
  return (flags[i >> 5] >> (i & 31)) & 1;
}

// The run form of a flag list into a sink Put(value, bits); the decoder's toggle: after a counted
// run that stopped below its maximum the next flag is known to differ.
template <typename Sink>
void RunForm(Sink put, const uint32_t *flags, int n)
{
  int i = 0, r = n;
  bool known = false;
  while (r > 0) {
    // The field width follows the flags still to code: 2 bits below 4, 4 bits below 16, otherwise
    // 5. It is taken before the group is removed, and the count further down uses the same width.
    const int w = r < 4 ? 2 : r < 16 ? 4 : 5;
    // A group is w + 2 flags, or w + 1 when the first is already implied. With 40 flags left and
    // nothing known, w is 5 and k is 7.
    const int k = std::min(r, known ? w + 1 : w + 2);
    bool same = true;
    for (int j = 1; j < k; j++) same &= Flag(flags, i + j) == Flag(flags, i);
    const bool v = Flag(flags, i);
    if (!same) {
      // A mixed group costs a 0 bit and then up to five plain flags, the first left out when it is
      // implied. Five flags are consumed, not k, and the flag after them is not implied.
      put(0, 1);
      if (!known) put(v, 1);
      known = false;
      if (r - 1 <= 4) {
        for (int j = 1; j < r; j++) put(Flag(flags, i + j), 1);
        return;
      }
      for (int j = 1; j <= 4; j++) put(Flag(flags, i + j), 1);
      i += 5;
      r -= 5;
      continue;
    }
    put(1, 1);
    if (!known) put(v, 1);
    i += k;
    r -= k;
    if (r == 0) return;
    // The count covers flags beyond the group. Forty equal flags take 7 + 31 in the first round (7
    // bits) and the last 2 in a second (2 bits).
    const int limit = std::min(r, (1 << w) - 1);
    int count = 0;
    while (count < limit && Flag(flags, i + count) == v) count++;
    put(uint32_t(count), w);
    i += count;
    r -= count;
    // Ten zeros followed by a one give a group of 7 and a count of 3, so the one is implied and
    // its value is not written. A count at the field's maximum says nothing about the next flag.
    known = count < (1 << w) - 1;
  }
}

}  // namespace

// Takes the bits in 16-bit pieces from the low end. The last piece is masked so that stray bits
// above count cannot reach the stream.
void ZarvoCompGen2PutBits(ZarvoBitWriter *w, const uint16_t *words, uint32_t count)
{
  uint32_t i = 0;
  for (; count >= 16; count -= 16) ZarvoBitWriterPut(w, words[i++], 16);
  if (count) ZarvoBitWriterPut(w, words[i] & ZarvoBitMask[count], int(count));
}

// Runs RunForm twice, first with a sink that only adds up bits, then to write. The leading bit
// tells the forms apart: 1 for runs, 0 for plain flags. Forty equal flags need 10 bits as runs,
// mode bit included. The plain form caps the cost at n + 1 bits, which the assembly's space
// estimate relies on; an empty list writes nothing, not even the mode bit.
void ZarvoCompGen2WriteFlagList(ZarvoBitWriter *w, const uint32_t *flags, int n)
{
  if (n <= 0) return;
  int runBits = 1;
  RunForm([&](uint32_t, int bits) { runBits += bits; }, flags, n);
  if (runBits >= n) {
    ZarvoBitWriterPut(w, 0, 1);
    for (int i = 0; i < n; i++) ZarvoBitWriterPut(w, Flag(flags, i), 1);
    return;
  }
  ZarvoBitWriterPut(w, 1, 1);
  RunForm([&](uint32_t v, int bits) { ZarvoBitWriterPut(w, v, bits); }, flags, n);
}

// Reads the distortions the last pass left in the blocks, so it must run after one; without blocks
// both results are 0.
void ZarvoCompGen2MeanMaxDistortion(const ZarvoCompGen2State *s, double *mean, double *max)
{
  double sum = 0, mx = 0;
  for (int32_t i = 0; i < s->blocks; i++) {
    const double d = s->blockList[i].bestDistortion;
    sum += d;
    mx = std::max(mx, d);
  }
  *mean = s->blocks ? sum / s->blocks : 0;
  *max = mx;
}

// The order of the tests matters, as later ones override earlier ones: a high quality value sets
// both 0xC000 bits, a mean below 8000 then replaces the low byte with 24, and a maximum below 3600
// resets the word to 0xC000. A mean of 5000 and a maximum of 9000, with no preset bits, a low
// quality value and no constant alpha, give 0x62018.
uint32_t ZarvoCompGen2FrameWord(const ZarvoCompGen2State *s)
{
  uint32_t word = (s->deblockPreset & 0xC000) | 255;
  if (s->quality >= 32768.0) word = 0xC000;
  double mean, max;
  ZarvoCompGen2MeanMaxDistortion(s, &mean, &max);
  if (mean < 8000) word = (word & ~0xFFu) | 24;
  if (max < 3600) word = 0xC000;
  word |= 0x62000;
  if (s->constAlpha) word |= uint32_t(s->constAlphaValue) << 24 | ZG2F_CONST_ALPHA;
  return word;
}

namespace {

// Upper bound made of the slice words, the largest block size times the block count, and the space
// for edge flags. The 32 and the two flag terms match the largest m in ZarvoCompGen2AssembleFrame,
// so a change there must be repeated here.
uint64_t MaxFrameBytes(uint64_t blocks, uint32_t height16, uint32_t pitch)
{
  return 4 * uint64_t(ZARVO_GEN2_MAX_SLICES) + blocks * (ZG2E_BLOCK_BITS / 8 + 4) + 32 +
         (height16 / 8 + 7) / 8 + (pitch / 8 + 7) / 8 + 64;
}

}  // namespace

uint32_t ZarvoCompGen2MaxFrameBytes(const ZarvoCompGen2State *s)
{
  return uint32_t(MaxFrameBytes(uint64_t(s->blocks), s->height16, s->pitch));
}

// Gives the bound from the picture size alone, before a state exists. Blocks count on dimensions
// padded to 32, row flags on a height padded to 16: 1280x720 has 40 x 23 = 920 blocks but a
// height16 of 720.
uint64_t ZarvoCompGen2MaxFrameBytesFor(uint32_t width, uint32_t height)
{
  const uint64_t pitch = (uint64_t(width) + 31) & ~uint64_t(31);
  const uint64_t lumaHeight = (uint64_t(height) + 31) & ~uint64_t(31);
  const uint64_t height16 = (uint64_t(height) + 15) & ~uint64_t(15);
  return MaxFrameBytes(pitch / 32 * (lumaHeight / 32), uint32_t(height16), uint32_t(pitch));
}

// Returns 1 and leaves why untouched, or returns 0 with a message in it. The side limits are
// checked first, so the frame bound is computed only for sides from 1 to 16384.
int ZarvoCompGen2CheckSize(uint32_t width, uint32_t height, char *why, size_t whySize)
{
  if (width >= 1 && height >= 1 && width <= 16384 && height <= 16384 &&
      ZarvoCompGen2MaxFrameBytesFor(width, height) <= ZARVO_MAX_FRAME_BYTES)
    return 1;
  // The largest frame grows by one block's worth of bits per 32x32 block.
  std::snprintf(why, whySize,
                "Zarvo 2 can't compress a picture of %u x %u pixels: at most 16384 pixels each way "
                "and at most %u blocks of 32 x 32 pixels (8192 x 4672, for example).",
                width, height, uint32_t(ZARVO_MAX_FRAME_BYTES / (ZG2E_BLOCK_BITS / 8 + 4)));
  return 0;
}

// Picks the block's small inline buffer when the announced bits fit it, otherwise the spill
// buffer; a negative count also means spill. The caller must not write more than it announced.
// b->bits then tells ZarvoCompGen2FinishFrame where to read.
void ZarvoCompGen2StartBlockBits(ZarvoBitWriter *w, ZarvoCompGen2Block *b, int32_t bits)
{
  const bool own = bits >= 0 && bits <= int32_t(ZG2E_INLINE_BITS);
  b->bits = own ? b->inlineBits : b->spill;
  ZarvoBitWriterInit(w, b->bits, own ? ZG2E_INLINE_BITS / 32 : ZG2E_BLOCK_BITS / 32);
}

// Writes the frame word, then the blocks' bits in list order, and returns the frame's size in
// bytes. Word k of the header holds the byte offset of slice k from the start of the frame; slice
// 0 needs none, as it follows the header.
uint32_t ZarvoCompGen2FinishFrame(ZarvoCompGen2State *s, uint8_t *out, uint32_t capacity,
                                  uint32_t *firstSliceBits)
{
  const uint32_t header = ZarvoGen2FrameHeaderBytes(s->slices);
  memset(out, 0, header);
  Put32(out, ZarvoCompGen2FrameWord(s));
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, reinterpret_cast<uint32_t *>(out + header), (capacity - header) / 4);
  bool reported = false;
  int slice = 1;
  for (int32_t i = 0; i < s->blocks; i++) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    if (slice < s->slices && b.column == 0 && int32_t(b.y / 32) == s->sliceFirstRow[slice]) {
      // Taken before the flush, so it leaves out the padding; the assembly needs the exact count
      // to append slice 0 behind the edge flags.
      if (!reported) {
        *firstSliceBits = uint32_t(ZarvoBitWriterBits(&w));
        reported = true;
      }
      // A later slice has to begin on a byte boundary, because its offset is stored in bytes.
      ZarvoBitWriterFlush(&w);
      Put32(out + 4 * slice, header + uint32_t(ZarvoBitWriterBits(&w) / 8));
      slice++;
    }
    ZarvoCompGen2PutBits(&w, reinterpret_cast<const uint16_t *>(b.bits), uint32_t(b.bestBits));
  }
  // With no second slice, the first one is the whole frame.
  if (!reported) *firstSliceBits = uint32_t(ZarvoBitWriterBits(&w));
  ZarvoBitWriterFlush(&w);
  return header + uint32_t(ZarvoBitWriterBits(&w) / 8);
}

// Largest sum over 8-sample runs of the four lines next to a row edge (line 8 (i + 1)).
int32_t ZarvoCompGen2RowEdgeValue(const ZarvoCompGen2EdgeTest &e, int i, int length)
{
  // Stays at INT32_MIN when length is below 8; Decide then flags the edge, as the value is under
  // 16.
  int32_t best = INT32_MIN;
  // Two lines on either side of the edge: 6 to 9 for i = 0.
  for (int y = 8 * (i + 1) - 2; y <= 8 * (i + 1) + 1; y++) {
    const uint8_t *s = e.source + y * e.sourcePitch, *t = e.trial + y * e.trialPitch,
                  *o = e.own + y * e.ownPitch;
    for (int start = 0; start + 8 <= length; start += 8) {
      int32_t sum = 0;
      // Positive where the trial is further from the source than the encoder's own picture. The
      // terms are signed, so gains and losses within a run cancel.
      for (int x = start; x < start + 8; x++) sum += std::abs(s[x] - t[x]) - std::abs(s[x] - o[x]);
      best = std::max(best, sum);
    }
  }
  return best;
}

// The same with absolute differences for the column edges first..end-1, a strip of 8 rows at a
// time so that the rows stay in cache while every edge of the strip reads them.
void ZarvoCompGen2ColumnEdgeValues(const ZarvoCompGen2EdgeTest &e, int first, int end, int length, int32_t *out)
{
  // out is indexed by the edge number itself, so chunks with different ranges can fill one array
  // at the same time.
  for (int i = first; i < end; i++) out[i] = INT32_MIN;
  for (int start = 0; start + 8 <= length; start += 8)
    for (int i = first; i < end; i++)
      for (int x = 8 * (i + 1) - 2; x <= 8 * (i + 1) + 1; x++) {
        int32_t sum = 0;
        for (int y = start; y < start + 8; y++) {
          const int sv = e.source[y * e.sourcePitch + x];
          // The outer absolute value keeps opposite changes from cancelling, unlike in the row
          // test.
          sum += std::abs(std::abs(sv - e.trial[y * e.trialPitch + x]) -
                          std::abs(sv - e.own[y * e.ownPitch + x]));
        }
        out[i] = std::max(out[i], sum);
      }
}

// SSE2 twins of the two above, equal to them for every input.

// Each run's sum is the difference of two sums of absolute differences (at most 8 x 255 each,
// so 16-bit words hold the difference); words 1-3 and 5-7 of the differences are forced to the
// smallest value so that only words 0 and 4, the two runs of 16 bytes, reach the maximum.
int32_t ZarvoCompGen2RowEdgeValueSse2(const ZarvoCompGen2EdgeTest &e, int i, int length)
{
  const __m128i runWords = _mm_set_epi16(-32768, -32768, -32768, 0, -32768, -32768, -32768, 0);
  // For a final run of 8 samples: only word 0 carries a sum, and word 4 must not enter the maximum
  // as a false 0.
  const __m128i lowRun = _mm_set_epi16(-32768, -32768, -32768, -32768, -32768, -32768, -32768, 0);
  __m128i best = _mm_set1_epi16(-32768);
  for (int y = 8 * (i + 1) - 2; y <= 8 * (i + 1) + 1; y++) {
    const uint8_t *s = e.source + y * e.sourcePitch, *t = e.trial + y * e.trialPitch,
                  *o = e.own + y * e.ownPitch;
    int x = 0;
    for (; x + 16 <= length; x += 16) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
      const __m128i d = _mm_sub_epi16(_mm_sad_epu8(sv, _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + x))),
                                      _mm_sad_epu8(sv, _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + x))));
      best = _mm_max_epi16(best, _mm_or_si128(d, runWords));
    }
    if (x + 8 <= length) {
      const __m128i sv = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + x));
      const __m128i d = _mm_sub_epi16(_mm_sad_epu8(sv, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(t + x))),
                                      _mm_sad_epu8(sv, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(o + x))));
      best = _mm_max_epi16(best, _mm_or_si128(d, lowRun));
    }
  }
  // Without a full run the vector still holds -32768, while the scalar version returns INT32_MIN.
  if (length < 8) return INT32_MIN;
  return std::max(int32_t(int16_t(_mm_extract_epi16(best, 0))), int32_t(int16_t(_mm_extract_epi16(best, 4))));
}

inline __m128i AbsDiff(__m128i a, __m128i b)
{
  // Saturating subtraction leaves 0 in one of the two directions, so the OR yields the absolute
  // difference.
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// The columns of edges first..end-1 (from 8 (first + 1) - 2, 8 end + 1 at most) as one band:
// per row every column's | |s - t| - |s - o| | (bytes, 16 at a time; the last load moved back
// inside the band), summed over a strip in 16-bit words, then each edge's four columns.
void ZarvoCompGen2ColumnEdgeValuesSse2(const ZarvoCompGen2EdgeTest &e, int first, int end, int length,
                                       int32_t *out)
{
  constexpr int kBand = 8 * 8 + 4;
  const int x0 = 8 * (first + 1) - 2, width = 8 * (end - first) + 4;
  // A single edge gives a width of 12, too narrow for a 16-byte load, and more than eight edges
  // would not fit the row buffer; the scalar version takes both cases.
  if (width < 16 || width > kBand) {
    ZarvoCompGen2ColumnEdgeValues(e, first, end, length, out);
    return;
  }
  for (int i = first; i < end; i++) out[i] = INT32_MIN;
  // Zeroed because the summing below reads whole 16-byte groups, which can reach past width.
  alignas(16) uint8_t row[kBand + 16] = {};
  alignas(16) uint16_t sums[kBand + 16];
  for (int start = 0; start + 8 <= length; start += 8) {
    __m128i acc[(kBand + 15) / 8 + 1];
    const int words = (width + 7) / 8;
    for (__m128i &a : acc) a = _mm_setzero_si128();
    for (int y = start; y < start + 8; y++) {
      const uint8_t *s = e.source + y * e.sourcePitch + x0, *t = e.trial + y * e.trialPitch + x0,
                    *o = e.own + y * e.ownPitch + x0;
      for (int x = 0; x < width; x += 16) {
        const int at = std::min(x, width - 16);
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        const __m128i d = AbsDiff(AbsDiff(sv, _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + at))),
                                  AbsDiff(sv, _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + at))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + at), d);
      }
      const __m128i zero = _mm_setzero_si128();
      for (int k = 0; k < words; k += 2) {
        const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i *>(row + 8 * k));
        // Eight rows of at most 255 sum to 2040, so 16-bit words cannot overflow.
        acc[k] = _mm_add_epi16(acc[k], _mm_unpacklo_epi8(d, zero));
        acc[k + 1] = _mm_add_epi16(acc[k + 1], _mm_unpackhi_epi8(d, zero));
      }
    }
    for (int k = 0; k < words; k++) _mm_store_si128(reinterpret_cast<__m128i *>(sums + 8 * k), acc[k]);
    for (int i = first; i < end; i++) {
      // The band starts at the first edge's first column, so each further edge lies 8 words on.
      const uint16_t *c = sums + 8 * (i - first);
      const int32_t m = std::max(std::max(c[0], c[1]), std::max(c[2], c[3]));
      out[i] = std::max(out[i], m);
    }
  }
}

namespace {

// Flags the edges whose value lies outside 16 to 64 and sums up the list: bit when nearly all are
// flagged, 1 for a mixture, 0 for none. With 135 edges, 124 flagged ones give 124 * 35 / 32 = 135
// and return bit, while 123 give 134 and return 1. An empty list returns bit.
uint32_t Decide(uint32_t *flags, int n, uint32_t bit, const int32_t *values)
{
  memset(flags, 0, size_t((n + 31) / 32) * 4);
  int j = 0;
  for (int i = 0; i < n; i++)
    if (values[i] < 16 || values[i] > 64) {
      flags[i >> 5] |= 1u << (i & 31);
      j++;
    }
  if (j * 35 / 32 >= n) return bit;
  return j > 0 ? 1 : 0;
}

// The edges go to the pool threads in chunks: row edges first, then column edges.
constexpr int kRowChunk = 4, kColumnChunk = 8;
// Shared by the threads of one test. The value arrays need no lock, because a chunk writes entries
// of its own; next is the one field that changes hands, and atomically.
struct EdgeWork {
  const ZarvoCompGen2EdgeTest *test;
  int rowEdges, columnEdges, rowChunks, chunks;
  int rowLength, columnLength;
  int32_t *rowValues, *columnValues;
  volatile int32_t next;
};

void EdgeJob(void *argument, uint32_t)
{
  EdgeWork &w = *static_cast<EdgeWork *>(argument);
  const bool sse2 = (ZarvoCpuFeatures() & ZCPU_SSE2) != 0;
  for (;;) {
    // Relies on the add returning the value before it, so that chunk 0 is handed out too.
    const int c = PlatAtomicAdd32(&w.next, 1);
    if (c >= w.chunks) break;
    if (c < w.rowChunks) {
      for (int i = c * kRowChunk; i < std::min(w.rowEdges, (c + 1) * kRowChunk); i++)
        w.rowValues[i] = sse2 ? ZarvoCompGen2RowEdgeValueSse2(*w.test, i, w.rowLength)
                              : ZarvoCompGen2RowEdgeValue(*w.test, i, w.rowLength);
    } else {
      const int first = (c - w.rowChunks) * kColumnChunk;
      const int end = std::min(w.columnEdges, first + kColumnChunk);
      if (sse2)
        ZarvoCompGen2ColumnEdgeValuesSse2(*w.test, first, end, w.columnLength, w.columnValues);
      else
        ZarvoCompGen2ColumnEdgeValues(*w.test, first, end, w.columnLength, w.columnValues);
    }
  }
}

}  // namespace

// Measures the edges in parallel and decides afterwards on the calling thread. A direction not
// asked for has no edges and keeps its h or v. For 1920x1088 there are 135 row edges in 34 chunks
// and 239 column edges in 30.
void ZarvoCompGen2EdgeTests(ZarvoCompGen2EdgeTest *test, const ZarvoCompGen2State *s,
                            ZarvoCompGen2Runner runner)
{
  EdgeWork w{};
  w.test = test;
  w.rowEdges = test->rows ? std::max(int(s->height16 / 8) - 1, 0) : 0;
  w.columnEdges = test->columns ? std::max(int(s->pitch / 8) - 1, 0) : 0;
  w.rowLength = int(s->pitch);
  w.columnLength = int(s->height16);
  w.rowChunks = (w.rowEdges + kRowChunk - 1) / kRowChunk;
  w.chunks = w.rowChunks + (w.columnEdges + kColumnChunk - 1) / kColumnChunk;
  std::vector<int32_t> values(size_t(w.rowEdges + w.columnEdges));
  w.rowValues = values.data();
  w.columnValues = values.data() + w.rowEdges;
  if (runner && w.chunks > 1)
    runner(EdgeJob, &w);
  else
    EdgeJob(&w, 0);
  if (test->rows) test->h = Decide(test->rowFlags, w.rowEdges, 0x8000, w.rowValues);
  if (test->columns) test->v = Decide(test->columnFlags, w.columnEdges, 0x4000, w.columnValues);
}

uint32_t ZarvoCompGen2AssembleFrame(uint8_t *out, uint32_t capacity, uint32_t size,
                                    uint32_t firstSliceBits, const ZarvoCompGen2State *s,
                                    const uint32_t *rowFlags, const uint32_t *columnFlags,
                                    uint32_t h, uint32_t v)
{
  uint32_t word = Get32(out);
  // When both directions are settled as a whole, two bits in the word say everything and the size
  // stays the same.
  if ((h == 0x8000 || h == 0) && (v == 0x4000 || v == 0)) {
    Put32(out, word | h | v);
    return size;
  }
  word |= ZG2F_EDGE_FLAGS | (h == 0x8000 ? 0x8000u : 0) | (v == 0x4000 ? 0x4000u : 0);
  Put32(out, word);
  const bool writeRows = !(word & ZG2F_NO_HORZ_FLAGS), writeColumns = !(word & ZG2F_NO_VERT_FLAGS);
  const uint32_t header = ZarvoGen2FrameHeaderBytes(s->slices);
  // Room for the longest lists: n flags take at most n + 1 bits, which is height16 / 8 or pitch /
  // 8. For 1920x1088 that is 17 + 30 bytes, plus 32 spare.
  const uint32_t m = 32 + (writeRows ? (s->height16 / 8 + 7) / 8 : 0) +
                     (writeColumns ? (s->pitch / 8 + 7) / 8 : 0);
  if (size + m > capacity) return size;  // no room: keep the frame without flags
  // The coded data moves away first, because the writer below starts at the header and would
  // overwrite it.
  memmove(out + header + m, out + header, size - header);
  // Slice 0's data now starts at header + m; the flags go in front of it, the data behind them.
  std::vector<uint32_t> slice0((firstSliceBits + 31) / 32 + 1, 0);
  // Slice 0 is copied out because its bits are written back over the same area, at another bit
  // position.
  memcpy(slice0.data(), out + header + m, (firstSliceBits + 7) / 8);
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, reinterpret_cast<uint32_t *>(out + header), (capacity - header) / 4);
  if (writeRows) ZarvoCompGen2WriteFlagList(&w, rowFlags, int(s->height16 / 8) - 1);
  if (writeColumns) ZarvoCompGen2WriteFlagList(&w, columnFlags, int(s->pitch / 8) - 1);
  ZarvoBitReader r;
  ZarvoBitReaderInit(&r, slice0.data(), uint32_t(slice0.size()));
  // Follows the flags without alignment, so slice 0 must be shifted bit by bit; later slices start
  // on bytes and can be moved whole.
  ZarvoCompCopyBits(&w, &r, firstSliceBits);
  ZarvoBitWriterFlush(&w);
  uint32_t end = header + uint32_t(ZarvoBitWriterBits(&w) / 8);
  if (s->slices > 1) {
    const uint32_t oldStart = Get32(out + 4) + m;  // slice 1 after the move
    // Distance from slice 1's first offset to its new one. If it was at 1000 and slice 0 now ends
    // at 1012, the later slices' offsets grow by 12, and the gap left by m closes.
    const uint32_t shift = end - (oldStart - m);
    memmove(out + end, out + oldStart, size + m - oldStart);
    for (int k = 1; k < s->slices; k++) Put32(out + 4 * k, Get32(out + 4 * k) + shift);
    end += size + m - oldStart;
  }
  return end;
}
