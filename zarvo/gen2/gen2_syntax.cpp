// Readers of the generation-2 frame syntax, from the frame word down to the AC levels.
#include "zarvo/gen2/gen2_syntax.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_codes.h"
#include "zarvo/gen2/gen2_dsp.h"

namespace {

constexpr ZarvoGen2Vlc kAdaptiveRunA = ZarvoGen2BuildVlc(kZarvoAdaptiveRunA);
constexpr ZarvoGen2Vlc kAdaptiveRunB = ZarvoGen2BuildVlc(kZarvoAdaptiveRunB);
constexpr ZarvoGen2Vlc kLegacyRunA = ZarvoGen2BuildVlc(kZarvoLegacyRunA);
constexpr ZarvoGen2Vlc kLegacyRunB = ZarvoGen2BuildVlc(kZarvoLegacyRunB);
constexpr ZarvoGen2Vlc kLegacyLevelA = ZarvoGen2BuildVlc(kZarvoLegacyLevelA);
constexpr ZarvoGen2Vlc kLegacyLevelB = ZarvoGen2BuildVlc(kZarvoLegacyLevelB);
constexpr ZarvoGen2Vlc kAdaptiveQuant = ZarvoGen2BuildVlc(kZarvoAdaptiveQuant);
constexpr ZarvoGen2Vlc kLegacyQuant = ZarvoGen2BuildVlc(kZarvoLegacyQuant);
constexpr ZarvoGen2Vlc kAdaptiveMode = ZarvoGen2BuildVlc(kZarvoAdaptiveMode);

// One step of the adaptive AC syntax taken from the next 10 bits at once: a plain run code with
// a level of 1..9 and its sign, or the end-of-block code. Every other entry (escape, seven levels,
// longer levels, or a step that does not fit in the 10 bits) has run 64 or more, so that the
// reader's one range check sends it aside; the end of the block has level 0 and its length. A
// plain run code of at most 10 bits whose level does not fit has level kLongLevel, the code's
// length and run 64 + its run: the reader then takes the level from the 10 bits after the code.
// The seven-levels code has level kSevenLevels and its length.
constexpr int kRunLevelBits = 10;
constexpr int kNoStep = 64;
// Neither is a level of a plain step (those are 1..9 and their negatives).
constexpr int kLongLevel = 100, kSevenLevels = 101;
// Four bytes, so that an entry is one aligned load that stays in a register.
struct alignas(4) RunLevel {
  uint8_t len;   // bits of the whole step
  uint8_t run;
  int8_t level;  // signed; 0 (with len) is the end of the block
  uint8_t unused;
};
static_assert(sizeof(RunLevel) == 4, "one 32-bit load per entry");
struct RunLevelTable {
  RunLevel e[1 << kRunLevelBits];
};

// One adaptive level code with its sign at the low end of `bits`: n ones, a zero, n - 2 bits x
// for n >= 3 (level 2^(n-2) + x + 2, else n + 1), the sign bit. len 0 when it needs more than
// `room` bits.
struct LevelStep {
  uint8_t len;
  int8_t unused;
  int16_t level;
};

constexpr LevelStep LevelFromBits(int bits, int room)
{
  int n = 0;
  while (n < room && (bits >> n & 1)) n++;
  const int extra = n >= 3 ? n - 2 : 0;
  if (n + 1 + extra + 1 > room) return LevelStep{0, 0, 0};
  const int x = bits >> (n + 1) & ((1 << extra) - 1);
  const int magnitude = n < 3 ? n + 1 : (1 << (n - 2)) + x + 2;
  return LevelStep{uint8_t(n + 1 + extra + 1), 0,
                   int16_t((bits >> (n + 1 + extra) & 1) ? -magnitude : magnitude)};
}

constexpr RunLevelTable BuildRunLevel(const ZarvoGen2Vlc &runs)
{
  RunLevelTable t{};
  for (int i = 0; i < (1 << kRunLevelBits); i++) {
    t.e[i] = RunLevel{0, kNoStep, 1, 0};
    const int at = i & ((1 << runs.maxLen) - 1), lr = runs.len[at], v = runs.value[at];
    if (lr == 0 || lr > kRunLevelBits || runs.extra[at]) continue;
    if (v == ZG2_RUN_EOB) {
      t.e[i] = RunLevel{uint8_t(lr), kNoStep, 0, 0};
      continue;
    }
    if (v == ZG2_RUN_SEVEN) t.e[i] = RunLevel{uint8_t(lr), kNoStep, kSevenLevels, 0};
    if (v < 0) continue;
    const LevelStep l = LevelFromBits(i >> lr, kRunLevelBits - lr);
    t.e[i] = l.len ? RunLevel{uint8_t(lr + l.len), uint8_t(v), int8_t(l.level), 0}
                   : RunLevel{uint8_t(lr), uint8_t(kNoStep + v), kLongLevel, 0};
  }
  return t;
}

constexpr RunLevelTable kRunLevelA = BuildRunLevel(kAdaptiveRunA);
constexpr RunLevelTable kRunLevelB = BuildRunLevel(kAdaptiveRunB);

// The levels after a seven-levels code, one per lookup of the next 10 bits.
struct LevelTable {
  LevelStep e[1 << kRunLevelBits];
};

constexpr LevelTable BuildLevels()
{
  LevelTable t{};
  for (int i = 0; i < (1 << kRunLevelBits); i++) t.e[i] = LevelFromBits(i, kRunLevelBits);
  return t;
}

constexpr LevelTable kLevels = BuildLevels();

// One adaptive DC magnitude code of 0..3 (that many ones, a zero, then a sign bit when not 0) taken
// from the next 5 bits at once; len 0 leaves longer codes to the general reader.
constexpr int kDcStepBits = 5;
struct DcStep {
  uint8_t len;
  int8_t code;
};
struct DcStepTable {
  DcStep e[1 << kDcStepBits];
};

constexpr DcStepTable BuildDcSteps()
{
  DcStepTable t{};
  for (int i = 0; i < (1 << kDcStepBits); i++) {
    int n = 0;
    while (n < 4 && (i >> n & 1)) n++;
    if (n > 3) continue;
    const bool negative = n > 0 && (i >> (n + 1) & 1);
    t.e[i] = DcStep{uint8_t(n + 1 + (n > 0 ? 1 : 0)), int8_t(negative ? -n : n)};
  }
  return t;
}

constexpr DcStepTable kDcSteps = BuildDcSteps();

// The reader's cache held in registers for the length of a loop: Sync writes it back before
// anything else uses the reader.
struct LocalBits {
  ZarvoGen2Bits *b;
  uint64_t cache;
  int count;

  explicit LocalBits(ZarvoGen2Bits *bits) : b(bits), cache(bits->cache), count(bits->count) {}
  void Sync()
  {
    b->cache = cache;
    b->count = count;
  }
  void Load()
  {
    cache = b->cache;
    count = b->count;
  }
  // At least n (<= 32) bits in the cache: one whole word inside the packet, else the refill.
  inline __attribute__((always_inline)) void Need(int n)
  {
    if (count >= n) return;
    if (b->pos + 4 <= b->size) {
      const uint8_t *w = b->data + b->pos;
      const uint32_t word =
          uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
      cache |= uint64_t(word) << count;
      count += 32;
      b->pos += 4;
      return;
    }
    Sync();
    ZarvoGen2BitsRefill(b);
    Load();
  }
  void Skip(int n)
  {
    cache >>= n;
    count -= n;
  }
};

struct Symbol {
  int value;
  int extra;  // the extra bits' value (not yet added)
};

// A bit pattern that starts no code word (none of the tables has one) reads as `fallback`.
inline __attribute__((always_inline)) Symbol Decode(ZarvoGen2Bits *b, const ZarvoGen2Vlc &t,
                                                    int fallback)
{
  const uint32_t peek = ZarvoGen2PeekBits(b, t.maxLen);
  const int len = t.len[peek];
  if (len == 0) {
    ZarvoGen2SkipBits(b, t.maxLen);
    return {fallback, 0};
  }
  ZarvoGen2SkipBits(b, len);
  const int extra = t.extra[peek] ? int(ZarvoGen2ReadBits(b, t.extra[peek])) : 0;
  return {t.value[peek], extra};
}

int Signed(ZarvoGen2Bits *b, int magnitude)
{
  return magnitude != 0 && ZarvoGen2ReadBit(b) ? -magnitude : magnitude;
}

// n one-bits then a zero; after eleven ones the twelfth bit is consumed whatever it is.
int ReadOnes(ZarvoGen2Bits *b)
{
  // The run of ones is the count of trailing ones of the next twelve bits.
  const uint32_t peek = ZarvoGen2PeekBits(b, 12);
  const int n = peek == 0xFFF ? 11 : __builtin_ctz(~peek);
  ZarvoGen2SkipBits(b, n + 1);
  return n;
}

int ClampQ(int q, int hi)
{
  return q < 0 ? 0 : q > hi ? hi : q;
}

int32_t Med(int32_t a, int32_t b, int32_t c)
{
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

void ZarvoGen2GetSliceLayout(uint32_t magic, uint32_t videoFlags, uint32_t width, uint32_t height,
                             int32_t *table)
{
  if (!ZarvoIsGen2Magic(magic)) {
    table[1] = 2;
    table[2] = 0;
    return;
  }
  table[2] = int32_t(4 + 4 * ((width + 31) / 32));
  const int32_t h = int32_t(height);
  const int32_t r = (h + 31) & ~31;
  if (magic == ZarvoMagic("QZ2f")) {
    const int32_t s = ((h + 32) >> 1) & ~31;
    table[1] = 2;
    table[3] = s;
    if (s != h) table[4] = h;
    return;
  }
  if (r < 128) {
    table[1] = 1;
    table[3] = r;
    return;
  }
  if (magic == ZarvoMagic("QZ2g")) {
    table[1] = 2;
    table[3] = (r >> 1) & ~31;
    table[4] = r;
    return;
  }
  static const int kCounts[4] = {2, 3, 4, 8};
  const int n = kCounts[videoFlags & 3];
  table[1] = n;
  int32_t e = ((32 * n + r - 1) / n) & ~31;
  table[3] = e;
  for (int k = 2; k <= n - 1; k++) {
    const int m = n - k + 1;
    e += ((32 * m + r - e - 1) / m) & ~31;
    table[3 + k - 1] = e;
  }
  table[3 + n - 1] = r;
}

bool ZarvoGen2ParseFrame(const uint8_t *frame, uint32_t size, int sliceCount,
                         ZarvoGen2FrameLayout *out)
{
  sliceCount = std::max(1, std::min(sliceCount, int(ZARVO_GEN2_MAX_SLICES)));
  const uint32_t header = ZarvoGen2FrameHeaderBytes(sliceCount);
  if (size < header) return false;
  auto le32 = [&](uint32_t at) {
    return uint32_t(frame[at]) | uint32_t(frame[at + 1]) << 8 | uint32_t(frame[at + 2]) << 16 |
           uint32_t(frame[at + 3]) << 24;
  };
  out->frameWord = le32(0);
  out->sliceCount = sliceCount;
  out->sliceStart[0] = header;
  uint32_t lastGood = header;
  for (int k = 1; k < sliceCount; k++) {
    const uint32_t offset = le32(4 * k);
    const bool good = offset >= lastGood && offset <= size;
    out->sliceStart[k] = good ? offset : size;
    if (good) lastGood = offset;
  }
  return true;
}

void ZarvoGen2ReadEdgeFlags(ZarvoGen2Bits *b, int n, uint8_t *flags)
{
  if (n <= 0) return;
  if (!ZarvoGen2ReadBit(b)) {
    for (int i = 0; i < n; i++) flags[i] = uint8_t(ZarvoGen2ReadBit(b));
    return;
  }
  int out = 0, c = n, v = 0;
  bool toggle = false;
  auto emit = [&](int value, int times) {
    for (; times > 0 && out < n; times--) flags[out++] = uint8_t(value);
  };
  while (c > 0) {
    if (ZarvoGen2ReadBit(b)) {
      const int h = c < 4 ? 2 : c < 16 ? 4 : 5;
      int len;
      if (toggle) {
        v = 1 - v;
        len = h + 1;
      } else {
        v = int(ZarvoGen2ReadBit(b));
        len = h + 2;
      }
      len = std::min(len, c);
      c -= len;
      if (c > 0) {
        const int e = int(ZarvoGen2ReadBits(b, h));
        len += e;
        c -= e;
        toggle = e < (1 << h) - 1;
      }
      emit(v, len);
    } else {
      v = toggle ? 1 - v : int(ZarvoGen2ReadBit(b));
      toggle = false;
      emit(v, 1);
      c -= 1;
      const int k = std::min(c, 4);
      for (int i = 0; i < k; i++) emit(int(ZarvoGen2ReadBit(b)), 1);
      c -= k;
    }
  }
}

void ZarvoGen2ResetModeList(ZarvoGen2ModeList *list)
{
  list->mode[0] = ZG2_MODE_MOTION;
  list->mode[1] = ZG2_MODE_RESIDUAL;
  list->mode[2] = ZG2_MODE_COPY;
  list->mode[3] = ZG2_MODE_INTRA;
}

void ZarvoGen2UpdateModeList(ZarvoGen2ModeList *list, int index)
{
  if (index > 0) std::swap(list->mode[index - 1], list->mode[index]);
}

int ZarvoGen2ReadModeAdaptive(ZarvoGen2Bits *b, ZarvoGen2ModeList *list)
{
  // Every code is at most three bits and every three bits start one: the index and the length
  // from one look at them, the reader's cache kept in registers.
  static_assert(kAdaptiveMode.maxLen == 3 && kAdaptiveMode.len[0] && kAdaptiveMode.len[4] &&
                    kAdaptiveMode.len[2] && kAdaptiveMode.len[1],
                "a complete code of at most three bits");
  LocalBits r(b);
  r.Need(kAdaptiveMode.maxLen);
  const uint32_t peek = uint32_t(r.cache) & ((1u << kAdaptiveMode.maxLen) - 1);
  r.Skip(kAdaptiveMode.len[peek]);
  r.Sync();
  const int index = kAdaptiveMode.value[peek];
  const int mode = list->mode[index];
  ZarvoGen2UpdateModeList(list, index);
  return mode;
}

int ZarvoGen2ReadModeLegacy(ZarvoGen2Bits *b)
{
  return int(ZarvoGen2ReadBits(b, 2));
}

int ZarvoGen2ReadQuantAdaptive(ZarvoGen2Bits *b)
{
  // A whole difference takes at most ten bits ([0000], five bits, the sign), all in the cache
  // after one top-up; every five bits start a code.
  static_assert(kAdaptiveQuant.maxLen == 5, "codes of at most five bits");
  LocalBits r(b);
  r.Need(10);
  const uint32_t peek = uint32_t(r.cache) & 31;
  r.Skip(kAdaptiveQuant.len[peek]);
  const int extra = kAdaptiveQuant.extra[peek];
  int d = kAdaptiveQuant.value[peek];
  if (extra) {
    d += int(uint32_t(r.cache) & ((1u << extra) - 1));
    r.Skip(extra);
  }
  if (d != 0) {
    if (r.cache & 1) d = -d;
    r.Skip(1);
  }
  r.Sync();
  return d;
}

int ZarvoGen2ReadQuantLegacy(ZarvoGen2Bits *b)
{
  const Symbol s = Decode(b, kLegacyQuant, 0);
  return Signed(b, s.value + s.extra);
}

void ZarvoGen2QuantRowStart(ZarvoGen2QuantContext *c, bool noAbove)
{
  c->cur[0][0] = noAbove ? 16 : c->prev[0][0];
  c->cur[0][1] = noAbove ? 16 : c->prev[0][1];
}

uint8_t ZarvoGen2QuantApply(ZarvoGen2QuantContext *c, int col, int slot, int d)
{
  c->cur[col][slot] = uint8_t(unsigned(c->cur[col][slot]) + unsigned(d));
  return c->cur[col][slot];
}

void ZarvoGen2QuantBlockDone(ZarvoGen2QuantContext *c, int col, bool noAbove)
{
  if (col + 1 >= c->cols) return;
  // Both slots at once as bytes: the median max(min(a, b), min(max(a, b), c)) of unsigned values.
  auto load = [](const uint8_t *pair) {
    uint16_t v;
    memcpy(&v, pair, 2);
    return _mm_cvtsi32_si128(v);
  };
  __m128i v = load(c->cur[col]);
  if (!noAbove) {
    const __m128i left = v, above = load(c->prev[col]), aboveRight = load(c->prev[col + 1]);
    v = _mm_max_epu8(_mm_min_epu8(left, above),
                     _mm_min_epu8(_mm_max_epu8(left, above), aboveRight));
  }
  const uint16_t pair = uint16_t(_mm_cvtsi128_si32(v));
  memcpy(c->cur[col + 1], &pair, 2);
}

void ZarvoGen2QuantRowEnd(ZarvoGen2QuantContext *c)
{
  std::swap(c->prev, c->cur);
}

const uint8_t *ZarvoGen2VectorOrder(bool legacy, int position)
{
  static const uint8_t kPlain[4] = {0, 1, 2, 3}, kNoAbove[4] = {0, 2, 1, 3};
  (void)legacy;  // both syntaxes predict no-above blocks in the same order
  return position == ZG2_POS_NO_ABOVE ? kNoAbove : kPlain;
}

namespace {

// Inline so that a caller with a known position and vector index keeps only its own median.
inline __attribute__((always_inline)) int32_t VectorPrediction(bool legacy, int position, int j,
                                                               const int32_t *s,
                                                               const ZarvoGen2VectorNeighbours &n)
{
  const int32_t *L = n.left, *A = n.above;
  if (j == 3) return Med(s[0], s[1], s[2]);
  switch (position) {
    case ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN: return j == 0 ? 0 : s[0];
    case ZG2_POS_NO_ABOVE:
      return j == 0   ? Med(L[0], L[1], L[3])
             : j == 2 ? Med(s[0], L[1], L[3])
                      : Med(s[0], s[2], L[1]);
    case ZG2_POS_FIRST_COLUMN:
      return j == 0   ? Med(A[0], A[2], A[3])
             : j == 1 ? Med(s[0], A[2], A[3])
                      : Med(s[0], s[1], A[2]);
    default:
      if (j == 0) return Med(L[1], A[2], n.aboveLeft3);
      if (j == 1) return Med(s[0], A[2], A[3]);
      return legacy ? Med(s[0], s[1], A[2]) : Med(s[0], L[1], L[3]);
  }
}

}  // namespace

int32_t ZarvoGen2VectorPrediction(bool legacy, int position, int j, const int32_t *s,
                                  const ZarvoGen2VectorNeighbours &n)
{
  return VectorPrediction(legacy, position, j, s, n);
}

namespace {

// Inline in the vector reader, whose one-vector blocks are common at low rates.
inline __attribute__((always_inline)) int32_t OneVectorPrediction(
    int position, const ZarvoGen2VectorNeighbours &n)
{
  switch (position) {
    case ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN: return 0;
    case ZG2_POS_NO_ABOVE: return Med(n.left[0], n.left[1], n.left[3]);
    case ZG2_POS_FIRST_COLUMN: return Med(n.above[0], n.above[2], n.above[3]);
    default: return Med(n.left[1], n.above[2], n.aboveLeft3);
  }
}

}  // namespace

int32_t ZarvoGen2OneVectorPrediction(int position, const ZarvoGen2VectorNeighbours &n)
{
  return OneVectorPrediction(position, n);
}

namespace {

// Vector values of up to kVectorStepBits bits from one look at them: the one-bit zero, or k zeros,
// a one, the direction and k - 1 bits of the magnitude 2^(k-1) + x. len 0 leaves longer codes
// to the general reader.
constexpr int kVectorStepBits = 10;
struct VectorStep {
  uint8_t len;
  int8_t unused;
  int16_t value;
};
struct VectorStepTable {
  VectorStep e[1 << kVectorStepBits];
};

constexpr VectorStepTable BuildVectorSteps()
{
  VectorStepTable t{};
  for (int i = 0; i < (1 << kVectorStepBits); i++) {
    if (i & 1) {
      t.e[i] = VectorStep{1, 0, 0};
      continue;
    }
    int k = 0;
    while (k < kVectorStepBits && !(i >> k & 1)) k++;
    if (2 * k + 1 > kVectorStepBits) continue;
    const int magnitude = (1 << (k - 1)) + (i >> (k + 2) & ((1 << (k - 1)) - 1));
    t.e[i] = VectorStep{uint8_t(2 * k + 1), 0, int16_t(i >> (k + 1) & 1 ? magnitude : -magnitude)};
  }
  return t;
}

constexpr VectorStepTable kVectorSteps = BuildVectorSteps();

// Inline in the vector loop. A value takes at most 32 bits (sixteen zeros, the direction and 15
// bits), all of them in the cache after one top-up.
inline __attribute__((always_inline)) int32_t ReadVectorValue(LocalBits &r)
{
  r.Need(32);
  const VectorStep step = kVectorSteps.e[r.cache & ((1u << kVectorStepBits) - 1)];
  if (step.len) {
    r.Skip(step.len);
    return step.value;
  }
  const uint32_t peek = uint32_t(r.cache & 0xFFFF);
  const int k = peek ? __builtin_ctz(peek) : 16;
  r.Skip(k < 16 ? k + 1 : 16);
  const bool positive = r.cache & 1;
  const int32_t magnitude =
      (int32_t(1) << (k - 1)) + int32_t((r.cache >> 1) & ((uint64_t(1) << (k - 1)) - 1));
  r.Skip(k);
  return positive ? magnitude : -magnitude;
}

}  // namespace

int32_t ZarvoGen2ReadVectorValue(ZarvoGen2Bits *b)
{
  LocalBits r(b);
  const int32_t v = ReadVectorValue(r);
  r.Sync();
  return v;
}

namespace {

inline __attribute__((always_inline)) void PredictFour(bool legacy, int position, const int32_t *r,
                                                      const ZarvoGen2VectorNeighbours &n,
                                                      int32_t *s)
{
  // Blocks with neighbours above and to the left, nearly all of them, in plain order.
  if (position == 0) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) s[j] = r[j] + VectorPrediction(legacy, 0, j, s, n);
    return;
  }
  const uint8_t *order = ZarvoGen2VectorOrder(legacy, position);
  for (int i = 0; i < 4; i++) {
    const int j = order[i];
    s[j] = r[j] + VectorPrediction(legacy, position, j, s, n);
  }
}

void ReadLegacyComponent(ZarvoGen2Bits *b, int position, const ZarvoGen2VectorNeighbours &n,
                         int32_t *s)
{
  int w = int(ZarvoGen2ReadBits(b, 3));
  if (w == 7) w += int(ZarvoGen2ReadBits(b, 2));
  int32_t r[4];
  for (int32_t &v : r) v = w ? int32_t(ZarvoGen2ReadBits(b, w)) : 0;
  for (int32_t &v : r) v = Signed(b, v);
  if (position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN)) {
    const int32_t base = Signed(b, int(ZarvoGen2ReadBits(b, 5)));
    for (int j = 0; j < 4; j++) s[j] = r[j] + 16 * base;
    return;
  }
  PredictFour(true, position, r, n, s);
}

}  // namespace

void ZarvoGen2ReadVectors(ZarvoGen2Bits *b, bool legacy, int position,
                          const ZarvoGen2VectorNeighbours &nx, const ZarvoGen2VectorNeighbours &ny,
                          int32_t *x, int32_t *y)
{
  if (legacy) {
    ReadLegacyComponent(b, position, nx, x);
    ReadLegacyComponent(b, position, ny, y);
    return;
  }
  LocalBits bits(b);
  bits.Need(1);
  const bool one = bits.cache & 1;
  bits.Skip(1);
  for (int c = 0; c < 2; c++) {
    const ZarvoGen2VectorNeighbours &n = c ? ny : nx;
    int32_t *s = c ? y : x;
    if (one) {
      const int32_t v = ReadVectorValue(bits) + OneVectorPrediction(position, n);
      for (int j = 0; j < 4; j++) s[j] = v;
    } else {
      int32_t r[4];
      for (int32_t &v : r) v = ReadVectorValue(bits);
      PredictFour(false, position, r, n, s);
    }
  }
  bits.Sync();
}

void ZarvoGen2IntraVectors(bool legacy, int position, const ZarvoGen2VectorNeighbours &n,
                           int32_t *s)
{
  const int32_t zero[4] = {0, 0, 0, 0};
  if (legacy && position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN)) {
    for (int j = 0; j < 4; j++) s[j] = 0;
    return;
  }
  PredictFour(legacy, position, zero, n, s);
}

namespace {

// Set bits of a value below 2^16, without the library call the baseline instruction set needs.
inline int Ones16(uint32_t v)
{
  v = v - ((v >> 1) & 0x5555);
  v = (v & 0x3333) + ((v >> 2) & 0x3333);
  v = (v + (v >> 4)) & 0x0F0F;
  return int((v + (v >> 8)) & 0x1F);
}

// The adaptive luma pattern: at most 22 bits (four nibble codes and the flags), all in the cache
// after one top-up.
inline __attribute__((always_inline)) uint32_t LumaPatternAdaptive(LocalBits &r, uint32_t history,
                                                                   bool wideDc)
{
  const int c = Ones16(history & 0xFFFF);
  const uint32_t prediction = c >= 8 ? 0xFFFF : 0;
  const int m = c >= 8 ? 16 - c : c;
  r.Need(32);
  auto take = [&r](int n) {
    const uint32_t v = uint32_t(r.cache & ((1u << n) - 1));
    r.Skip(n);
    return v;
  };
  uint32_t x = 0;
  if (!take(1)) {
    if (m > 3) {
      x = take(16);
    } else {
      for (int q = 0; q < 4; q++)
        if (!take(1)) x |= take(4) << (4 * q);
    }
  }
  uint32_t pattern = x ^ prediction;
  if (!(wideDc && pattern == 0) && take(1)) pattern |= pattern << 16;
  return pattern;
}

// The adaptive chroma pattern: the whole code (the bit, then four bits and the table bit) from
// one look at six bits.
inline __attribute__((always_inline)) uint32_t ChromaPatternAdaptive(LocalBits &r,
                                                                     uint32_t history)
{
  // The low bit of 0xFEE8 >> n: n (0..15) has two or more set bits.
  const uint32_t prediction = ((0xFEE8u >> (history & 15)) & 1 ? 15u : 0u) | (history & 0xF0000);
  r.Need(6);
  const uint32_t peek = uint32_t(r.cache) & 63;
  if (peek & 1) {
    r.Skip(1);
    return prediction;
  }
  r.Skip(6);
  const uint32_t d = (peek >> 1) & 15;
  return peek & 32 ? d | d << 16 : d;
}

}  // namespace

uint32_t ZarvoGen2ReadLumaPattern(ZarvoGen2Bits *b, bool legacy, uint32_t history, bool wideDc)
{
  if (!legacy) {
    LocalBits r(b);
    const uint32_t pattern = LumaPatternAdaptive(r, history, wideDc);
    r.Sync();
    return pattern;
  }
  uint32_t pattern;
  if (ZarvoGen2ReadBit(b)) {
    if (ZarvoGen2ReadBit(b)) return history;
    pattern = history & 0xFFFF;
  } else {
    uint32_t prev = (history >> 4) & 15;
    pattern = 0;
    for (int q = 0; q < 4; q++) {
      const uint32_t nibble = ZarvoGen2ReadBit(b) ? prev : ZarvoGen2ReadBits(b, 4);
      pattern |= nibble << (4 * q);
      prev = nibble;
    }
  }
  uint32_t f = (history >> 20) & 15, flags = 0;
  for (int q = 0; q < 4; q++) {
    const uint32_t n = (pattern >> (4 * q)) & 15;
    if (n == 0) {
      f = 0;
    } else if (!(Ones16(n) >= 2 && ZarvoGen2ReadBit(b))) {
      f = 0;
      for (int i = 0; i < 4; i++)
        if ((n >> i & 1) && ZarvoGen2ReadBit(b)) f |= 1u << i;
    }
    f &= n;
    flags |= f << (4 * q);
  }
  return pattern | flags << 16;
}

uint32_t ZarvoGen2ReadChromaPattern(ZarvoGen2Bits *b, bool legacy, uint32_t history)
{
  if (!legacy) {
    LocalBits r(b);
    const uint32_t pattern = ChromaPatternAdaptive(r, history);
    r.Sync();
    return pattern;
  }
  uint32_t n;
  if (ZarvoGen2ReadBit(b)) {
    if (ZarvoGen2ReadBit(b)) return history;
    n = history & 15;
  } else {
    n = ZarvoGen2ReadBits(b, 4);
  }
  if (n == 0) return 0;
  if (Ones16(n) >= 2 && ZarvoGen2ReadBit(b)) return n | (((history >> 16) & n) << 16);
  uint32_t f = 0;
  for (int i = 0; i < 4; i++)
    if ((n >> i & 1) && ZarvoGen2ReadBit(b)) f |= 1u << i;
  return n | f << 16;
}

int32_t ZarvoGen2DcResidual(int32_t k, int q)
{
  const int32_t step = int32_t(ZarvoGen2T1024[std::max(ClampQ(q, 36), 8)]);
  const int32_t m = ((k < 0 ? -k : k) * step + 512) >> 10;
  return k < 0 ? -m : m;
}

namespace {

// Zeros of an element's 4 or 16 values, as vector stores (a loop of them becomes a library call).
inline void ZeroValues(int32_t *v, int count)
{
  const __m128i z = _mm_setzero_si128();
  __m128i *w = reinterpret_cast<__m128i *>(v);
  _mm_storeu_si128(w, z);
  if (count == 4) return;
  _mm_storeu_si128(w + 1, z);
  _mm_storeu_si128(w + 2, z);
  _mm_storeu_si128(w + 3, z);
}

// The DC residuals of an element (codes optional: null leaves them out), the reader's cache in r.
// The values and codes arrays are zeroed first.
inline __attribute__((always_inline)) void DcAdaptive(LocalBits &r, int count, int q,
                                                      int32_t *codes, int32_t *residuals)
{
  if (count == 4 || count == 16) {
    if (codes) ZeroValues(codes, count);
    ZeroValues(residuals, count);
  } else {
    for (int i = 0; i < count; i++) {
      if (codes) codes[i] = 0;
      residuals[i] = 0;
    }
  }
  r.Need(1);
  const bool coded = r.cache & 1;
  r.Skip(1);
  if (!coded) return;
  const int32_t step = int32_t(ZarvoGen2T1024[std::max(ClampQ(q, 36), 8)]);
  // The residuals of the short codes -3..3, as ZarvoGen2DcResidual gives them.
  const int32_t m1 = (step + 512) >> 10, m2 = (2 * step + 512) >> 10, m3 = (3 * step + 512) >> 10;
  const int32_t shortResidual[7] = {-m3, -m2, -m1, 0, m1, m2, m3};
  for (int i = 0;;) {
    // A run of zero codes is a run of zero bits: skipped at once.
    r.Need(32);
    const int zeros = std::min(__builtin_ctzll(r.cache | uint64_t(1) << 63), count - i);
    r.Skip(zeros);
    i += zeros;
    if (i == count) break;
    int32_t k, residual;
    const DcStep d = kDcSteps.e[r.cache & ((1u << kDcStepBits) - 1)];
    if (d.len) {
      r.Skip(d.len);
      k = d.code;
      residual = shortResidual[k + 3];
    } else {
      r.Sync();
      const int n = ReadOnes(r.b);
      k = n <= 3 ? n : (1 << (n - 3)) + int32_t(ZarvoGen2ReadBits(r.b, n - 3)) + 2;
      k = Signed(r.b, k);
      r.Load();
      const int32_t m = ((k < 0 ? -k : k) * step + 512) >> 10;  // ZarvoGen2DcResidual
      residual = k < 0 ? -m : m;
    }
    if (codes) codes[i] = k;
    residuals[i] = residual;
    if (++i == count) break;
  }
}

}  // namespace

void ZarvoGen2ReadDcAdaptive(ZarvoGen2Bits *b, int count, int q, int32_t *codes, int32_t *residuals)
{
  LocalBits r(b);
  DcAdaptive(r, count, q, codes, residuals);
  r.Sync();
}

void ZarvoGen2ReadDcLegacy(ZarvoGen2Bits *b, int count, int q, bool topLeftIntra,
                           ZarvoGen2LegacyDc *dc)
{
  q = ClampQ(q, 15);
  int w = int(ZarvoGen2ReadBits(b, 3));
  if (w == 7) w += int(ZarvoGen2ReadBits(b, 2));
  dc->width = w;
  for (int i = 0; i < count; i++) dc->level[i] = 0;
  if (w > 0) {
    for (int g = 0; g < count; g += 4) {
      for (int i = g; i < g + 4; i++) dc->level[i] = int32_t(ZarvoGen2ReadBits(b, w));
      for (int i = g; i < g + 4; i++) dc->level[i] = Signed(b, dc->level[i]);
    }
  }
  dc->hasBase = false;
  dc->baseCode = 0;
  if (topLeftIntra) {
    const int t = w - 1 + ZarvoGen2LegacyDcBits[q];
    if (t < 10) {
      dc->hasBase = true;
      dc->baseCode = Signed(b, int(ZarvoGen2ReadBits(b, 10 - t)));
    }
  }
}

float ZarvoGen2LegacyDcBase(const ZarvoGen2LegacyDc &dc, int q, bool topLeftIntra)
{
  if (!topLeftIntra || !dc.hasBase) return 0.0f;
  return 1024.0f + float(dc.baseCode * (1 << dc.width)) * ZarvoGen2LegacyDcScale[ClampQ(q, 15)];
}

namespace {

// The prediction walks the element's grid row by row (every block's left, above and above-left
// neighbours come before it); block i of a 16-block element sits at row 2 (i >> 3) + (i >> 1 & 1),
// column 2 (i >> 2 & 1) + (i & 1), as quarters of four, and a 4-block element is in row order.
template <int N, typename T, typename Nb, typename Combine>
void PredictDcGrid(const T *residuals, const Nb &n, T base, Combine combine, T *out)
{
  T grid[N][N];
  // Unrolled, so that the tests of r and c fold away per position.
#pragma GCC unroll 4
  for (int r = 0; r < N; r++)
#pragma GCC unroll 4
    for (int c = 0; c < N; c++) {
      const int i = N == 2 ? 2 * r + c : (r & 2) << 2 | (c & 2) << 1 | (r & 1) << 1 | (c & 1);
      const bool hasLeft = c > 0 || n.hasLeft, hasAbove = r > 0 || n.hasAbove;
      const T left = c > 0 ? grid[r][c - 1] : hasLeft ? n.left[r] : T(0);
      const T above = r > 0 ? grid[r - 1][c] : hasAbove ? n.above[c] : T(0);
      T prediction = base;
      if (hasLeft && hasAbove) {
        const T aboveLeft = r > 0 && c > 0 ? grid[r - 1][c - 1]
                            : r > 0        ? n.left[r - 1]
                            : c > 0        ? n.above[c - 1]
                                           : n.aboveLeft;
        const T lo = std::min(left, std::min(above, aboveLeft));
        const T hi = std::max(left, std::max(above, aboveLeft));
        const T p = (left + above) - aboveLeft;
        prediction = p < lo ? lo : p > hi ? hi : p;
      } else if (hasLeft) {
        prediction = left;
      } else if (hasAbove) {
        prediction = above;
      }
      grid[r][c] = combine(residuals[i], prediction);
      out[i] = grid[r][c];
    }
}

template <typename T, typename Nb, typename Combine>
void PredictDcGrid(int count, const T *residuals, const Nb &n, T base, Combine combine, T *out)
{
  if (count == 4)
    PredictDcGrid<2>(residuals, n, base, combine, out);
  else
    PredictDcGrid<4>(residuals, n, base, combine, out);
}

}  // namespace

namespace {

// An element without outside neighbours (every inter element) as a grid whose edges fold away.
struct NoDcNeighbours {
  static constexpr bool hasLeft = false, hasAbove = false;
  static constexpr int32_t left[4] = {}, above[4] = {}, aboveLeft = 0;
};

}  // namespace

void ZarvoGen2PredictDc(int count, const int32_t *residuals, const ZarvoGen2DcNeighbours &n,
                        int32_t base, int32_t lo, int32_t hi, int32_t *out)
{
  const auto combine = [lo, hi](int32_t r, int32_t p) {
    const int32_t v = int16_t(uint16_t(uint32_t(r) + uint32_t(p)));
    return v < lo ? lo : v > hi ? hi : v;
  };
  if (!n.hasLeft && !n.hasAbove)
    PredictDcGrid<int32_t>(count, residuals, NoDcNeighbours{}, base, combine, out);
  else
    PredictDcGrid<int32_t>(count, residuals, n, base, combine, out);
}

void ZarvoGen2PredictDcLegacy(int count, const float *residuals, const ZarvoGen2DcNeighboursF &n,
                              float base, float lo, float hi, float *out)
{
  PredictDcGrid<float>(
      count, residuals, n, base,
      [&](float r, float p) {
        const float v = r + p;
        return v < lo ? lo : v > hi ? hi : v;
      },
      out);
}

int16_t ZarvoGen2DequantAdaptive(int32_t level, uint16_t d, int q)
{
  q = ClampQ(q, 36);
  const uint32_t scaled = (uint32_t(level) * d) << (q >> 2);
  return int16_t(uint16_t(uint32_t(int32_t(scaled + 64u) >> 7)));
}

namespace {

// Factors of one element's levels by scan position p: (1 << the quantiser's shift) * D[scan[p]],
// so that a level's product is one multiply (the products wrap the same way in 32 bits as
// ZarvoGen2DequantAdaptive's shift).
struct AcFactors {
  uint32_t f[64];
};

void BuildAcFactors(const uint16_t *dequant, int q, AcFactors *out)
{
  const uint32_t scale = uint32_t(1) << (ClampQ(q, 36) >> 2);
  for (int p = 0; p < 64; p++) out->f[p] = scale * dequant[ZarvoGen2AdaptiveScan[p]];
}

// Every set's factors for every quantiser, made once: [set][q].
struct AcFactorSets {
  AcFactors set[3][37];
};

const AcFactorSets &MadeAcFactors()
{
  static const AcFactorSets *const sets = [] {
    static AcFactorSets s;
    for (int k = 0; k < 3; k++)
      for (int q = 0; q <= 36; q++) BuildAcFactors(ZarvoGen2DequantSet(k)[q & 3], q, &s.set[k][q]);
    return &s;
  }();
  return *sets;
}

// Made when the program starts, so that an element's reader finds them with one load and no call
// (a reader running before that, from another file's start-up, makes them itself).
const AcFactorSets *const g_acFactors = &MadeAcFactors();

inline const AcFactorSets &AllAcFactors()
{
  return g_acFactors ? *g_acFactors : MadeAcFactors();
}

// The factors of a table row of the format at quantiser q, or null for any other row.
const AcFactors *KnownAcFactors(const uint16_t *dequant, int q)
{
  q = ClampQ(q, 36);
  for (int k = 0; k < 3; k++)
    if (dequant == ZarvoGen2DequantSet(k)[q & 3]) return &AllAcFactors().set[k][q];
  return nullptr;
}

// An adaptive level's coefficient at scan position at.
inline __attribute__((always_inline)) void StoreLevel(int16_t *coef, const uint32_t *factor,
                                                      uint32_t at, int32_t level)
{
  const uint32_t scaled = uint32_t(level) * factor[at];
  coef[ZarvoGen2AdaptiveScan[at]] = int16_t(uint16_t(uint32_t(int32_t(scaled + 64u) >> 7)));
}

struct AcSlow {
  int p, count;
  bool end;
};

// m levels at positions p, p + 1, ... (fewer at the end of the block).
template <bool LEVELS>
__attribute__((noinline)) AcSlow ReadAcLevels(ZarvoGen2Bits *b, int m, const uint32_t *factor,
                                              int32_t *levels, int16_t *coef, int p, int count)
{
  auto store = [&](int at, int32_t level) {
    if (LEVELS) levels[at] = level;
    StoreLevel(coef, factor, uint32_t(at), level);
    count++;
  };
  LocalBits r(b);
  for (int i = 0; i < m && p <= 63; i++, p++) {
    r.Need(kRunLevelBits);
    const LevelStep l = kLevels.e[r.cache & ((1u << kRunLevelBits) - 1)];
    if (l.len) {
      r.Skip(l.len);
      store(p, l.level);
      continue;
    }
    r.Sync();
    const int n = ReadOnes(b);
    const int32_t level =
        n < 3 ? n + 1 : (1 << (n - 2)) + int32_t(ZarvoGen2ReadBits(b, n - 2)) + 2;
    store(p, Signed(b, level));
    r.Load();
  }
  r.Sync();
  return {p, count, p == 64};
}

// The codes the step table leaves out: escapes, seven levels, long runs or levels. Out of line, so
// that the loop of table steps keeps its values in registers.
template <bool LEVELS>
__attribute__((noinline)) AcSlow ReadAcSlow(ZarvoGen2Bits *b, bool tableB, const uint32_t *factor,
                                            int32_t *levels, int16_t *coef, int p, int count)
{
  const Symbol s = Decode(b, tableB ? kAdaptiveRunB : kAdaptiveRunA, ZG2_RUN_EOB);
  if (s.value == ZG2_RUN_EOB) return {p, count, true};
  const int m = s.value == ZG2_RUN_SEVEN ? 7 : 1;
  const int run = s.value == ZG2_RUN_ESCAPE ? s.extra : s.value == ZG2_RUN_SEVEN ? 0 : s.value;
  if (p + run > 63) return {p, count, true};
  return ReadAcLevels<LEVELS>(b, m, factor, levels, coef, p + run, count);
}

// The adaptive AC reader of one block, levels optional at compile time; coef and levels zeroed
// by the caller. p is always the position after the last level stored (1 before the first), so
// that the last position is p - 1 at every exit and the loop keeps nothing else per level.
// factor: the element's factors by scan position.
template <bool LEVELS>
inline __attribute__((always_inline)) int ReadAcBlock(LocalBits &r, const RunLevel *steps,
                                                      const uint32_t *factor, int32_t *levels,
                                                      int16_t *coef, int *last)
{
  uint32_t p = 1;
  int count = 0;
  RunLevel f;
  // One table step: false when the entry is no plain step at this position (f holds it then).
  auto step = [&]() __attribute__((always_inline)) {
    f = steps[r.cache & ((1u << kRunLevelBits) - 1)];
    const uint32_t at = p + f.run;
    if (at > 63) return false;
    r.Skip(f.len);
    if (LEVELS) levels[at] = f.level;
    StoreLevel(coef, factor, at, f.level);
    count++;
    p = at + 1;
    return true;
  };
  for (;;) {
    // Three steps of at most kRunLevelBits bits each after one check of the cache.
    r.Need(3 * kRunLevelBits);
    if (step() && step() && step()) continue;
    // A level at position 63 ends the block without a further code.
    if (p == 64) break;
    if (f.level == 0) {
      r.Skip(f.len);
      break;
    }
    if (f.level == kLongLevel) {
      // A plain run code, then a level of up to 10 bits (magnitudes up to 17) from the next look.
      const uint32_t at = p + f.run - kNoStep;
      r.Need(f.len + kRunLevelBits);
      const LevelStep l = kLevels.e[(r.cache >> f.len) & ((1u << kRunLevelBits) - 1)];
      if (at <= 63 && l.len) {
        r.Skip(f.len + l.len);
        if (LEVELS) levels[at] = l.level;
        StoreLevel(coef, factor, at, l.level);
        count++;
        p = at + 1;
        continue;
      }
    }
    if (f.level == kSevenLevels) {
      // Seven levels at p, p + 1, ... (fewer at the block's end), each from one look at the next
      // 10 bits; a longer one and those after it from the general reader.
      r.Skip(f.len);
      int left = 7;
      for (; left > 0 && p <= 63; left--, p++) {
        r.Need(kRunLevelBits);
        const LevelStep l = kLevels.e[r.cache & ((1u << kRunLevelBits) - 1)];
        if (!l.len) break;
        r.Skip(l.len);
        if (LEVELS) levels[p] = l.level;
        StoreLevel(coef, factor, p, l.level);
        count++;
      }
      if (left == 0 || p > 63) continue;
      r.Sync();
      const AcSlow slow = ReadAcLevels<LEVELS>(r.b, left, factor, levels, coef, int(p), count);
      r.Load();
      p = uint32_t(slow.p);
      count = slow.count;
      if (slow.end) break;
      continue;
    }
    r.Sync();
    const AcSlow slow = ReadAcSlow<LEVELS>(r.b, steps == kRunLevelB.e, factor, levels, coef,
                                           int(p), count);
    r.Load();
    p = uint32_t(slow.p);
    count = slow.count;
    if (slow.end) break;
  }
  *last = int(p) - 1;
  return count;
}

// 128 bytes of zeros as eight separate vector stores (a loop of them becomes a string store).
inline __attribute__((always_inline)) void ZeroBlock(int16_t *c)
{
  const __m128i z = _mm_setzero_si128();
  __m128i *v = reinterpret_cast<__m128i *>(c);
  _mm_storeu_si128(v + 0, z);
  _mm_storeu_si128(v + 1, z);
  _mm_storeu_si128(v + 2, z);
  _mm_storeu_si128(v + 3, z);
  _mm_storeu_si128(v + 4, z);
  _mm_storeu_si128(v + 5, z);
  _mm_storeu_si128(v + 6, z);
  _mm_storeu_si128(v + 7, z);
}

template <bool LEVELS>
inline __attribute__((always_inline)) void ReadAcCoded(LocalBits &r, uint32_t pattern, int count,
                                                       const uint32_t *factor, int16_t (*coef)[64],
                                                       int32_t (*levels)[64], uint8_t *last,
                                                       uint8_t *counts)
{
  // The coded blocks one by one, lowest first.
  for (uint32_t coded = pattern & ((1u << count) - 1); coded; coded &= coded - 1) {
    const int i = __builtin_ctz(coded);
    ZeroBlock(coef[i]);
    if (LEVELS) memset(levels[i], 0, sizeof(levels[i]));
    // The table of the block's quarter (block i of a chroma element is in its one quarter).
    const RunLevel *steps = (pattern >> (i & 12)) > 0xFFFF ? kRunLevelB.e : kRunLevelA.e;
    int lastP;
    counts[i] = uint8_t(ReadAcBlock<LEVELS>(r, steps, factor, LEVELS ? levels[i] : nullptr,
                                            coef[i], &lastP));
    last[i] = uint8_t(lastP);
  }
}

// The element's factors: the table made once for the format's rows, else made here.
template <typename Use>
void WithAcFactors(const uint16_t *dequant, int q, Use use)
{
  if (const AcFactors *known = KnownAcFactors(dequant, q)) {
    use(known->f);
    return;
  }
  AcFactors made;
  BuildAcFactors(dequant, q, &made);
  use(made.f);
}

}  // namespace

int ZarvoGen2ReadAcAdaptive(ZarvoGen2Bits *b, bool tableB, const uint16_t *dequant, int q,
                            int32_t *levels, int16_t *coef, int *last)
{
  // Callers without coefficients get them in a scratch block.
  int16_t scratch[64] = {};
  int n = 0;
  WithAcFactors(dequant, q, [&](const uint32_t *factor) {
    LocalBits r(b);
    const RunLevel *steps = tableB ? kRunLevelB.e : kRunLevelA.e;
    int16_t *c = coef ? coef : scratch;
    n = levels ? ReadAcBlock<true>(r, steps, factor, levels, c, last)
               : ReadAcBlock<false>(r, steps, factor, nullptr, c, last);
    r.Sync();
  });
  return n;
}

void ZarvoGen2ReadAcElement(ZarvoGen2Bits *b, uint32_t pattern, int count, const uint16_t *dequant,
                            int q, int16_t (*coef)[64], int32_t (*levels)[64], uint8_t *last,
                            uint8_t *counts)
{
  WithAcFactors(dequant, q, [&](const uint32_t *factor) {
    ZarvoGen2ReadAcElementSet(b, pattern, count, factor, coef, levels, last, counts);
  });
}

const uint32_t *ZarvoGen2AcFactors(int set, int q)
{
  return AllAcFactors().set[set][ClampQ(q, 36)].f;
}

void ZarvoGen2ReadAcElementSet(ZarvoGen2Bits *b, uint32_t pattern, int count,
                               const uint32_t *factors, int16_t (*coef)[64], int32_t (*levels)[64],
                               uint8_t *last, uint8_t *counts)
{
  if (!(pattern & ((1u << count) - 1))) return;
  LocalBits r(b);
  if (levels)
    ReadAcCoded<true>(r, pattern, count, factors, coef, levels, last, counts);
  else
    ReadAcCoded<false>(r, pattern, count, factors, coef, levels, last, counts);
  r.Sync();
}

void ZarvoGen2ReadElementAdaptive(ZarvoGen2SyntaxState *s, ZarvoGen2Bits *b, int plane, int kind,
                                  int q, ZarvoGen2Element *e)
{
  const bool chroma = plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB, keepLevels = s->keepLevels;
  const int count = chroma ? 4 : 16;
  const int set = kind == ZG2_KIND_INTER ? ZG2_DEQUANT_INTER
                  : chroma               ? ZG2_DEQUANT_CHROMA_INTRA
                                         : ZG2_DEQUANT_LUMA_INTRA;
  uint32_t &history = s->patternHistory[plane][kind];
  LocalBits r(b);
  const uint32_t pattern =
      chroma ? ChromaPatternAdaptive(r, history) : LumaPatternAdaptive(r, history, s->wideDc);
  history = pattern;
  e->pattern = pattern;
  e->q = q;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(e->last), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i *>(e->count), _mm_setzero_si128());
  // The decoder keeps no levels and no DC codes.
  if (keepLevels) {
    DcAdaptive(r, count, q, e->dcCode, e->dcResidual);
  } else {
    DcAdaptive(r, count, q, nullptr, e->dcResidual);
  }
  // Only coded blocks get levels and AC coefficients: an uncoded block is transformed from its
  // DC coefficient alone, and its levels are not part of the element.
  if (pattern & ((1u << count) - 1)) {
    const uint32_t *factors = AllAcFactors().set[set][ClampQ(q, 36)].f;
    if (keepLevels)
      ReadAcCoded<true>(r, pattern, count, factors, e->coef, e->level, e->last, e->count);
    else
      ReadAcCoded<false>(r, pattern, count, factors, e->coef, nullptr, e->last, e->count);
  }
  r.Sync();
}

int ZarvoGen2ReadAcLegacy(ZarvoGen2Bits *b, bool tableB, const uint8_t *scan, int32_t *levels)
{
  const ZarvoGen2Vlc &levelCodes = tableB ? kLegacyLevelB : kLegacyLevelA;
  const ZarvoGen2Vlc &runs = tableB ? kLegacyRunB : kLegacyRunA;
  int p = 1, pending = 0, nonZero = 0;
  for (;;) {
    const Symbol l = Decode(b, levelCodes, 0);
    const int level = Signed(b, l.value + l.extra);
    levels[scan[p]] = level;
    nonZero += level != 0;
    if (p >= 63) break;
    p++;
    if (--pending > 0) continue;
    const Symbol r = Decode(b, runs, ZG2_RUN_EOB);
    if (r.value == ZG2_RUN_EOB) break;
    pending = r.value == ZG2_RUN_SEVEN ? 7 : 0;
    p += r.value == ZG2_RUN_ESCAPE ? r.extra : r.value == ZG2_RUN_SEVEN ? 0 : r.value;
    if (p >= 64) break;
  }
  return nonZero;
}
