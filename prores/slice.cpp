// Slice decoding: the bit reader, the slice header, entropy decoding of the coefficients in
// scan order, dequantisation weights, and per macroblock the transforms and the row kernel.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "prores/decoder.h"

// ---- Scan tables ----------------------------------------------------------------------------

static const uint8_t kScanProgressive[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27, 4,  5,  12, 20, 13, 6,
    7,  14, 21, 28, 29, 22, 15, 23, 30, 31, 32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50,
    43, 36, 37, 44, 51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
static const uint8_t kScanInterlaced[64] = {
    0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27, 32, 40, 33, 34, 41, 48,
    56, 49, 42, 35, 43, 50, 57, 58, 51, 59, 4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22,
    29, 36, 44, 37, 30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
static const uint8_t kScanP1[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
static const uint8_t kScanP2[4] = {0, 1, 2, 3};
static const uint8_t kScanP3[1] = {0};
static const uint8_t kScanI1[32] = {0,  4,  1,  5,  8,  12, 9,  13, 2,  6,  3,  7,  10, 14, 11, 15,
                                    16, 20, 17, 18, 21, 24, 28, 25, 22, 19, 23, 26, 29, 30, 27, 31};
static const uint8_t kScanI2[8] = {0, 2, 1, 3, 4, 6, 5, 7};
static const uint8_t kScanI3[2] = {0, 1};

const uint8_t *ProResScanTable(int32_t interlaceMode, int32_t hshift)
{
  static const uint8_t *const kProgressive[4] = {kScanProgressive, kScanP1, kScanP2, kScanP3};
  static const uint8_t *const kInterlaced[4] = {kScanInterlaced, kScanI1, kScanI2, kScanI3};
  hshift &= 3;
  return interlaceMode == 0 ? kProgressive[hshift] : kInterlaced[hshift];
}

// ---- Bit reader -----------------------------------------------------------------------------

static uint32_t LoadPartial(const uint8_t *p, int32_t n)
{
  uint32_t w = 0;
  for (int i = 0; i < n; i++) w |= uint32_t(p[i]) << (24 - 8 * i);
  return w;
}

static void AddZeroBits(ProResBitReader *r, int32_t n)
{
  r->zeroBits += n;
  if (r->zeroBits > 63) r->zeroBits = 63;
}

void ProResBitReaderInit(ProResBitReader *r, const uint8_t *data, int32_t count)
{
  if (count < 0) count = 0;
  r->ptr = data;
  r->end = data + count;
  r->wordEnd = data + (count & ~3);
  r->zeroBits = 0;
  r->valid = 0;
  uint32_t w;
  if (count >= 4) {
    w = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    r->ptr += 4;
  } else {
    w = LoadPartial(data, count);
    r->ptr = r->end;
    AddZeroBits(r, 32 - 8 * count);
  }
  r->wordEnd = r->ptr + ((r->end - r->ptr) & ~intptr_t(3));
  r->cache = uint64_t(w) << 32;
}

void ProResBitReaderRefill(ProResBitReader *r)
{
  uint32_t w;
  if (r->ptr < r->wordEnd) {
    w = uint32_t(r->ptr[0]) << 24 | uint32_t(r->ptr[1]) << 16 | uint32_t(r->ptr[2]) << 8 | r->ptr[3];
    r->ptr += 4;
  } else {
    int32_t have = int32_t(r->end - r->ptr);
    w = LoadPartial(r->ptr, have);
    r->ptr = r->end;
    AddZeroBits(r, 32 - 8 * have);
  }
  r->cache |= uint64_t(w) << (-r->valid);
  r->valid += 32;
}

// ---- Entropy decoding -----------------------------------------------------------------------

// Length and value of the codeword with descriptor d at the top of window W; length 0 when it is
// longer than the window (damaged data).
static inline int CodeAt(uint32_t W, uint32_t d, uint32_t *value)
{
  const int sw = d & 3, eg = (d >> 2) & 7, rice = d >> 5;
  const int q = W ? __builtin_clz(W) : 32;
  if (q > sw) {
    const int len = 2 * q + eg - sw;
    if (len > 32) return 0;
    *value = (W >> (32 - len)) - (1u << eg) + (uint32_t(sw + 1) << rice);
    return len;
  }
  if (rice > 0) {
    const int len = q + 1 + rice;
    *value = (uint32_t(q) << rice) + ((W >> (32 - len)) & ((1u << rice) - 1));
    return len;
  }
  *value = uint32_t(q);
  return q + 1;
}

// Reads one codeword with descriptor d; false when it is longer than the window.
static inline bool ReadCode(ProResBitReader *r, uint32_t d, uint32_t *value)
{
  const int len = CodeAt(ProResBitReaderWindow(r), d, value);
  if (len == 0) return false;
  ProResBitReaderSkip(r, len);
  return true;
}

// Run and level descriptors by the previous run (0..15 and more) and magnitude (1..9 and more),
// as indices into the six descriptors each of them uses.
static const uint8_t kRunDescriptors[6] = {0x06, 0x05, 0x04, 0x29, 0x28, 0x4C};
static const uint8_t kLevelDescriptors[6] = {0x0A, 0x05, 0x06, 0x04, 0x28, 0x4C};
static const uint8_t kRunIndex[16] = {0, 0, 1, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5};
static const uint8_t kLevelIndex[10] = {0, 0, 1, 2, 3, 4, 4, 4, 4, 5};

static inline int RunIndex(uint32_t run) { return kRunIndex[run < 15 ? run : 15]; }
static inline int LevelIndex(uint32_t mag) { return kLevelIndex[mag < 9 ? mag : 9]; }

namespace {

// Length, value and validity of one codeword at the top of a 10-bit window (length 0 when it
// does not end within the window).
struct ShortCode {
  int len;
  uint32_t value;
};

ShortCode CodeIn10Bits(uint32_t bits10, uint32_t d)
{
  uint32_t value = 0;
  const int len = CodeAt(bits10 << 22, d, &value);
  return len == 0 || len > 10 ? ShortCode{0, 0} : ShortCode{len, value};
}

// For every pair of run and level descriptor, what the top 10 bits of the window hold when one
// or two run-level pairs (codewords and sign bits) end within them. One 8-byte entry per case,
// each field its own load. With one pair only, the second has step 0 and the first pair's level:
// it stores the same value at the same place again, so the loop needs no branch. Levels beyond
// a signed byte are rare: such a pair ends the entry before it (or is read one by one).
struct PairEntry {
  uint8_t length;  // bits taken
  uint8_t step2;   // run + 1 of the second pair
  uint16_t row;    // the descriptor pair after the last pair taken, times 1024
  uint16_t step1;  // run + 1 of the first pair; kOneByOne: read the two codewords one by one
  int8_t level1, level2;
};
static_assert(sizeof(PairEntry) == 8, "one entry per 8 bytes");

// A step past the end of any component (2048 coefficients at most), so the loop's end test also
// catches the entries that hold no whole pair; they keep the row they are in and take no bits.
constexpr uint16_t kOneByOne = 0x8000;

struct TablePair {
  int len;  // 0 when the pair does not end within the bits
  uint32_t run, level;
  bool negative;
};

// The run-level pair with descriptors (ri, li) at the top of `have` valid bits (of 10).
TablePair PairIn(uint32_t bits10, int have, int ri, int li)
{
  const ShortCode run = CodeIn10Bits(bits10, kRunDescriptors[ri]);
  if (!run.len || bits10 == 0) return TablePair{};
  const uint32_t rest = (bits10 << run.len) & 1023;
  if (rest == 0) return TablePair{};  // the reader stops on an empty window after the run
  const ShortCode level = CodeIn10Bits(rest, kLevelDescriptors[li]);
  const int len = run.len + level.len + 1;
  if (!level.len || len > have || run.value > 62 || level.value > 126) return TablePair{};
  return TablePair{len, run.value, level.value + 1, ((bits10 >> (10 - len)) & 1) != 0};
}

int8_t SignedLevel(const TablePair &p) { return int8_t(p.negative ? -int32_t(p.level) : int32_t(p.level)); }

struct RunLevelTable {
  PairEntry entry[36 << 10];  // [pair << 10 | top 10 bits]
  RunLevelTable()
  {
    for (int ri = 0; ri < 6; ri++)
      for (int li = 0; li < 6; li++)
        for (uint32_t bits = 0; bits < 1024; bits++) {
          PairEntry &e = entry[uint32_t(ri * 6 + li) << 10 | bits];
          e = PairEntry{};
          const TablePair first = PairIn(bits, 10, ri, li);
          if (!first.len) {
            e.row = uint16_t((ri * 6 + li) << 10);
            e.step1 = kOneByOne;
            continue;
          }
          int nextRun = RunIndex(first.run), nextLevel = LevelIndex(first.level);
          e.step1 = uint8_t(first.run + 1);
          e.level1 = e.level2 = SignedLevel(first);
          int len = first.len;
          const TablePair second = PairIn((bits << first.len) & 1023, 10 - first.len, nextRun, nextLevel);
          if (second.len) {
            e.step2 = uint8_t(second.run + 1);
            e.level2 = SignedLevel(second);
            len += second.len;
            nextRun = RunIndex(second.run);
            nextLevel = LevelIndex(second.level);
          }
          e.length = uint8_t(len);
          e.row = uint16_t((nextRun * 6 + nextLevel) << 10);
        }
  }
};

const RunLevelTable &RunLevels()
{
  static const RunLevelTable table;
  return table;
}

// The DC differences after the first block, by the class of the previous difference (magnitude
// 0, 1, 2, 3 and more): the codeword at the top 10 bits of the window as its length (0 = longer,
// or an empty window: read it through CodeAt), the difference before the previous one's sign is
// applied, and the class it gives the next block.
struct DcEntry {
  uint8_t length;
  uint8_t nextClass;
  int16_t diff;
};

const uint8_t kDcDescriptors[4] = {0x04, 0x28, 0x4D, 0x70};

inline int32_t DcDiff(uint32_t v) { return (v & 1) ? -int32_t((v + 1) >> 1) : int32_t(v >> 1); }
inline uint32_t DcClass(int32_t diff) { return diff == 0 ? 0 : diff == 1 || diff == -1 ? 1 : diff == 2 || diff == -2 ? 2 : 3; }

struct DcTable {
  DcEntry entry[4 << 10];  // [class << 10 | top 10 bits]
  DcTable()
  {
    for (uint32_t c = 0; c < 4; c++)
      for (uint32_t bits = 0; bits < 1024; bits++) {
        DcEntry &e = entry[c << 10 | bits];
        e = DcEntry{};
        const ShortCode code = CodeIn10Bits(bits, kDcDescriptors[c]);
        if (!code.len || bits == 0) continue;
        const int32_t diff = DcDiff(code.value);
        e = DcEntry{uint8_t(code.len), uint8_t(DcClass(diff)), int16_t(diff)};
      }
  }
};

const DcTable &DcCodes()
{
  static const DcTable table;
  return table;
}

// Where coding position p of a full-size slice component goes in its area, for the common
// layouts (luma 32 blocks at stride 64, chroma 16 or 32 at stride 128) and both full scans:
// one load instead of a scan look-up, a mask and two shifts per coefficient.
struct PlaceTables {
  uint16_t place[2][3][64 << 5];
  PlaceTables()
  {
    static const int kLayout[3][2] = {{5, 6}, {4, 7}, {5, 7}};
    for (int scan = 0; scan < 2; scan++)
      for (int k = 0; k < 3; k++) {
        const int n = kLayout[k][0], s = kLayout[k][1];
        const uint8_t *order = scan ? kScanInterlaced : kScanProgressive;
        for (uint32_t p = 0; p < (64u << n); p++)
          place[scan][k][p] = uint16_t(order[p >> n] + ((p & ((1u << n) - 1)) << s));
      }
  }
};

const uint16_t *PlaceTable(int32_t n, int32_t s, const uint8_t *scan)
{
  static const PlaceTables tables;
  const int k = n == 5 && s == 6 ? 0 : n == 4 && s == 7 ? 1 : n == 5 && s == 7 ? 2 : -1;
  if (k < 0) return nullptr;
  if (scan == kScanProgressive) return tables.place[0][k];
  if (scan == kScanInterlaced) return tables.place[1][k];
  return nullptr;
}

// The coefficient loop's own view of the reader: the 64-bit cache holds `bits` valid bits from
// the top, refilled 8 bytes at a time while 8 remain; the rest of the component (and every rare
// case) goes through the shared reader, which supplies the zeros past the end.
struct FastBits {
  uint64_t cache;
  int32_t bits;
  const uint8_t *p;
};

inline FastBits FromReader(const ProResBitReader &r) { return FastBits{r.cache, r.valid + 32, r.ptr}; }

// Back into the shared reader, bits below the valid ones cleared as its refill expects.
inline void ToReader(const FastBits &f, ProResBitReader *r)
{
  r->cache = f.bits > 0 ? f.cache & (~uint64_t(0) << (64 - f.bits)) : 0;
  r->valid = f.bits - 32;
  r->ptr = f.p;
  r->wordEnd = f.p + ((r->end - f.p) & ~intptr_t(3));
}

inline uint64_t LoadBe64(const uint8_t *p)
{
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The end of the component: the shared reader tops the cache up (zeros past the end). Kept out
// of line so the loop's state stays in registers.
__attribute__((noinline)) FastBits RefillAtEnd(FastBits f, ProResBitReader *r)
{
  ToReader(f, r);
  ProResBitReaderRefill(r);
  return FromReader(*r);
}

// The last address an 8-byte load may start at (0 when the component is shorter: every refill
// goes through the shared reader), so the refill tests p against one register.
inline uintptr_t LastLoad(const ProResBitReader &r)
{
  return r.end - r.ptr >= 8 ? uintptr_t(r.end) - 8 : 0;
}

// Keeps at least 32 valid bits at the top of the cache: 8 bytes at a time while 8 remain, the
// rest of the component through the shared reader. `bits` is pointer-wide so the pointer step
// needs no widening.
inline void Refill(uint64_t &cache, intptr_t &bits, const uint8_t *&p, uintptr_t lastLoad, ProResBitReader *r)
{
  if (bits >= 32) return;
  if (uintptr_t(p) <= lastLoad) {
    // Bits already in the cache below `bits` are the stream's own: loading them again is harmless.
    cache |= LoadBe64(p) >> bits;
    p += (63 - bits) >> 3;
    bits |= 56;
  } else {
    const FastBits f = RefillAtEnd(FastBits{cache, int32_t(bits), p}, r);
    cache = f.cache;
    bits = f.bits;
    p = f.p;
  }
}

// One component on the coefficient loop's own cache. `Stream` is what every look-up changes (kept
// in registers, apart from the record); `Component` holds it and what stays fixed. The coefficient
// goes to coding position q + last; q starts at the first AC position - 1 and the component ends
// when q reaches 0, so the end test is the sign of an addition. With `place` (offset by last) the
// positions come from a table, otherwise from the scan, the block count 2^n and the stride 2^s.
struct Stream {
  uint64_t cache;
  intptr_t bits;
  uint32_t pairRow;
  intptr_t q;
};

struct Component {
  Stream at;
  const uint8_t *p;  // used by refills only: left in memory beside two components
  uintptr_t lastLoad;
  ProResBitReader *r;
  int16_t *area;
  const uint16_t *place;
  uintptr_t last;
  int32_t n, s;
  uint32_t mask;
  const uint8_t *scan;
};

__attribute__((always_inline)) inline Component StartComponent(ProResBitReader *r, int16_t *area, int32_t n,
                                                               int32_t a, int32_t s, const uint8_t *scan,
                                                               const uint16_t *place)
{
  const FastBits f = FromReader(*r);
  const uintptr_t last = uintptr_t(uint32_t(a)) << n;
  const Stream at{f.cache, f.bits, uint32_t(RunIndex(4) * 6 + LevelIndex(2)) << 10,
                  intptr_t(uintptr_t(1) << n) - intptr_t(last) - 1};
  return Component{at, f.p, LastLoad(*r), r, area, place ? place + last : nullptr, last, n, s, (1u << n) - 1, scan};
}

__attribute__((always_inline)) inline void Refill(Stream &h, Component &c)
{
  Refill(h.cache, h.bits, c.p, c.lastLoad, c.r);
}

__attribute__((always_inline)) inline void ToReader(const Stream &h, const Component &c)
{
  ToReader(FastBits{h.cache, int32_t(h.bits), c.p}, c.r);
}

// Stores a level at coding position q + last.
template <bool kPlace>
__attribute__((always_inline)) inline void Put(const Component &c, intptr_t q, int16_t value)
{
  if (kPlace) {
    c.area[c.place[q]] = value;
  } else {
    const uintptr_t k = uintptr_t(q) + c.last;
    c.area[c.scan[k >> c.n] + ((k & c.mask) << c.s)] = value;
  }
}

// The DC differences after the first block's value `dc`; false (the reader written back) when the
// component ends among them. A difference takes the previous one's sign when that was negative
// (negate: all ones).
__attribute__((always_inline)) inline bool DecodeDc(Stream &h, Component &c, int16_t dc)
{
  const DcEntry *dcTable = DcCodes().entry;
  uint32_t cls = 3, negate = 0;
  const int32_t blocks = 1 << c.n;
  for (int32_t b = 1; b < blocks; b++) {
    Refill(h, c);
    const DcEntry &e = dcTable[cls << 10 | uint32_t(h.cache >> 54)];
    uint32_t diff;
    if (e.length) {
      h.cache <<= e.length;
      h.bits -= e.length;
      diff = uint32_t(int32_t(e.diff));
      cls = e.nextClass;
    } else {
      uint32_t v;
      const int len = (h.cache >> 32) ? CodeAt(uint32_t(h.cache >> 32), kDcDescriptors[cls], &v) : 0;
      if (len == 0) {
        ToReader(h, c);
        return false;
      }
      h.cache <<= len;
      h.bits -= len;
      diff = uint32_t(DcDiff(v));
      cls = DcClass(int32_t(diff));
    }
    diff = (diff ^ negate) - negate;
    negate = uint32_t(int32_t(diff) >> 31);
    dc = int16_t(uint16_t(dc) + uint16_t(diff));
    c.area[b << c.s] = dc;
  }
  return true;
}

// The two codewords one by one, the window kept full as the shared reader keeps it. An empty
// window ends the component before the run and before the level, a codeword longer than the
// window or an invalid run or level ends it too. True at the end of the component; leaves at
// least 32 valid bits.
template <bool kPlace>
__attribute__((always_inline)) inline bool OneByOne(Stream &h, Component &c)
{
  uint32_t run, level;
  Refill(h, c);  // a codeword may take the whole window
  if ((h.cache >> 32) == 0) return true;
  int len = CodeAt(uint32_t(h.cache >> 32), kRunDescriptors[(h.pairRow >> 10) / 6], &run);
  if (len == 0) return true;
  h.cache <<= len;
  h.bits -= len;
  Refill(h, c);
  if ((h.cache >> 32) == 0) return true;
  len = CodeAt(uint32_t(h.cache >> 32), kLevelDescriptors[(h.pairRow >> 10) % 6], &level);
  if (len == 0) return true;
  h.cache <<= len;
  h.bits -= len;
  Refill(h, c);
  level += 1;
  if (run > 2015 || level > 16383) return true;
  const int16_t value = int16_t((h.cache >> 63) ? -int32_t(level) : int32_t(level));
  h.cache <<= 1;
  h.bits -= 1;
  Refill(h, c);
  h.pairRow = uint32_t(RunIndex(run) * 6 + LevelIndex(level)) << 10;
  h.q += intptr_t(run) + 1;
  if (h.q >= 0) return true;
  Put<kPlace>(c, h.q, value);
  return false;
}

// One look-up of up to two pairs; true at the end of the component. Needs 10 valid bits.
template <bool kPlace>
__attribute__((always_inline)) inline bool LookUp(Stream &h, Component &c, const PairEntry *table)
{
  const PairEntry &e = table[h.pairRow | uint32_t(h.cache >> 54)];
  const uint32_t length = e.length;
  h.cache <<= length;
  h.bits -= intptr_t(length);
  h.pairRow = e.row;
  const intptr_t first = h.q + e.step1;
  h.q = first + e.step2;
  if (__builtin_expect(h.q >= 0, 0)) {
    // One test for both pairs and the one-by-one entries; only the rare end of the component
    // and those entries look further.
    if (length == 0) {
      h.q -= kOneByOne;
      return OneByOne<kPlace>(h, c);
    }
    if (first < 0) Put<kPlace>(c, first, e.level1);
    return true;
  }
  Put<kPlace>(c, first, e.level1);
  Put<kPlace>(c, h.q, e.level2);
  return false;
}

inline const PairEntry *PairTable()
{
  const PairEntry *table = RunLevels().entry;
  asm("" : "+r"(table));  // kept in a register: recomputing its address cost an instruction per look-up
  return table;
}

// The run-level part of one component to its end. A refill leaves at least 32 valid bits, and
// so does the one-by-one path: three look-ups of at most 10 bits each per refill test.
template <bool kPlace>
__attribute__((always_inline)) inline void DecodeAc(Stream &h, Component &c, const PairEntry *table)
{
  for (;;) {
    Refill(h, c);
    if (LookUp<kPlace>(h, c, table) || LookUp<kPlace>(h, c, table) || LookUp<kPlace>(h, c, table)) break;
  }
  ToReader(h, c);
}

// A component after its first DC value `dc`. Out of line: inlined into its caller, the loop
// reloaded the place table and the end from the stack on every look-up.
template <bool kPlace>
__attribute__((noinline)) void DecodeBlocks(ProResBitReader *r, int16_t *area, int32_t n, int32_t a, int32_t s,
                                            const uint8_t *scan, const uint16_t *place, int16_t dc)
{
  Component c = StartComponent(r, area, n, a, s, scan, place);
  Stream h = c.at;
  if (DecodeDc(h, c, dc)) DecodeAc<kPlace>(h, c, PairTable());
}

// The DC part of a component the run-level part of which follows later; false when it ends there.
__attribute__((noinline)) bool DecodeDcOnly(Component &c, int16_t dc)
{
  Stream h = c.at;
  const bool more = DecodeDc(h, c, dc);
  c.at = h;
  return more;
}

__attribute__((noinline)) void DecodeAcAlone(Component &c)
{
  Stream h = c.at;
  DecodeAc<true>(h, c, PairTable());
  c.at = h;
}

// The run-level parts of two components side by side: each look-up waits for the one before it
// in its own component, so two components keep the processor busy where one leaves it waiting on
// the table. Returns which one ended (0 or 1); the other stands where it was left.
__attribute__((noinline)) int DecodeAcTogether(Component &firstIn, Component &secondIn)
{
  Component first = firstIn, second = secondIn;
  const PairEntry *table = PairTable();
  Stream a = first.at, b = second.at;
  // One look-up of each: which one ended, or -1.
  auto both = [&]() __attribute__((always_inline)) -> int {
    if (LookUp<true>(a, first, table)) return 0;
    if (LookUp<true>(b, second, table)) return 1;
    return -1;
  };
  int ended;
  for (;;) {
    Refill(a, first);
    Refill(b, second);
    // Three look-ups of each per refill test, as in DecodeAc.
    if ((ended = both()) >= 0 || (ended = both()) >= 0 || (ended = both()) >= 0) break;
  }
  first.at = a;
  second.at = b;
  firstIn = first;
  secondIn = second;
  if (ended == 0) ToReader(a, first);
  else ToReader(b, second);
  return ended;
}

}  // namespace

namespace {

// The first block's DC value, read through the shared reader; false when the component ends there.
bool FirstDc(ProResBitReader *r, int16_t *area, int16_t *dc)
{
  uint32_t v;
  if (ProResBitReaderWindow(r) == 0 || !ReadCode(r, 0xB8, &v)) return false;
  *dc = int16_t(DcDiff(v));
  area[0] = *dc;
  return true;
}

}  // namespace

void ProResDecodeCoeffs(ProResBitReader *reader, int16_t *area, int32_t n, int32_t a, int32_t s, const uint8_t *scan)
{
  // The reader lives in registers for the component and goes back at the end.
  ProResBitReader local = *reader;
  ProResBitReader *r = &local;
  struct WriteBack {
    ProResBitReader *to, *from;
    ~WriteBack() { *to = *from; }
  } writeBack{reader, r};
  int16_t dc;
  if (!FirstDc(r, area, &dc)) return;
  if (const uint16_t *place = PlaceTable(n, s, scan)) DecodeBlocks<true>(r, area, n, a, s, scan, place, dc);
  else DecodeBlocks<false>(r, area, n, a, s, scan, nullptr, dc);
}

// ---- Slices ---------------------------------------------------------------------------------

void ProResSliceCacheClear(ProResDequantCache *cache) { cache->qscale = 0; }

int32_t ProResParseSliceHeader(const ProResSliceEntry *e, int32_t *qscale, int32_t *lumaSize, int32_t *cbSize,
                               int32_t *crSize, int32_t *alphaSize)
{
  const ProResCursor *c = &e->data;
  const uint8_t b0 = ProResCursorByte(c, 0);
  const int32_t hdr = b0 == 0x7F ? 8 : b0 >> 3;
  if (hdr >= e->size) return 0;
  int32_t q = ProResCursorByte(c, 1);
  q = q < 1 ? 1 : q > 224 ? 224 : q;
  *qscale = q <= 128 ? q : 4 * q - 384;
  *lumaSize = int32_t(ProResCursorByte(c, 2)) << 8 | ProResCursorByte(c, 3);
  *cbSize = int32_t(ProResCursorByte(c, 4)) << 8 | ProResCursorByte(c, 5);
  if (e->picture->alpha->alphaType != 0) {
    *crSize = int32_t(ProResCursorByte(c, 6)) << 8 | ProResCursorByte(c, 7);
    *alphaSize = e->size - hdr - *lumaSize - *cbSize - *crSize;
    if (*alphaSize < 0) return 0;
  } else {
    *crSize = e->size - hdr - *lumaSize - *cbSize;
    *alphaSize = 0;
    if (*crSize < 0) return 0;
  }
  return hdr;
}

namespace {

// Holds one component's bytes contiguously: in place when they lie in one chain node.
struct ComponentBytes {
  const uint8_t *data = nullptr;
  uint8_t *copy = nullptr;
  int32_t size = 0;
  ComponentBytes(const ProResCursor &at, int32_t n)
  {
    size = n;
    if (uint64_t(n) <= at.left) {
      data = at.data;
    } else {
      copy = static_cast<uint8_t *>(std::malloc(size_t(n) + 1));
      if (copy) ProResCursorCopy(&at, copy, uint64_t(n));
      data = copy;
      if (!copy) size = 0;
    }
  }
  ~ComponentBytes() { std::free(copy); }
  ComponentBytes(const ComponentBytes &) = delete;
  ComponentBytes &operator=(const ComponentBytes &) = delete;
};

const uint8_t kNoBytes[4] = {0, 0, 0, 0};

void DecodeComponent(const ProResCursor &at, int32_t size, int16_t *area, int32_t log2Blocks, int32_t a,
                     int32_t log2Stride, const uint8_t *scan)
{
  ComponentBytes bytes(at, size);
  ProResBitReader r;
  ProResBitReaderInit(&r, bytes.data ? bytes.data : kNoBytes, bytes.data ? bytes.size : 0);
  ProResDecodeCoeffs(&r, area, log2Blocks, a, log2Stride, scan);
}

// The three components of a slice whose luma and chroma layouts have place tables: the DC parts
// one after the other, then the run-level parts two at a time (luma beside Cb, the one left beside
// Cr, the last alone). Each component reads only its own bytes and writes only its own blocks, so
// the order changes nothing in the result.
__attribute__((noinline)) void DecodeComponentsTogether(const ProResCursor &at, const int32_t size[3],
                                                   int16_t *const area[3], const int32_t log2Blocks[3],
                                                   int32_t a, const int32_t log2Stride[3],
                                                   const uint16_t *const place[3], const uint8_t *scan)
{
  ProResCursor cursor = at;
  ComponentBytes luma(cursor, size[0]);
  ProResCursorAdvance(&cursor, uint64_t(size[0]));
  ComponentBytes cb(cursor, size[1]);
  ProResCursorAdvance(&cursor, uint64_t(size[1]));
  ComponentBytes cr(cursor, size[2]);
  const ComponentBytes *bytes[3] = {&luma, &cb, &cr};
  // The three components are read side by side: ask for all their cache lines at once.
  for (const ComponentBytes *b : bytes)
    for (int32_t o = 0; o < b->size; o += 64) __builtin_prefetch(b->data + o);
  ProResBitReader readers[3];
  Component parts[3];
  int live = 0;
  for (int k = 0; k < 3; k++) {
    ProResBitReader *r = &readers[k];
    const ComponentBytes &b = *bytes[k];
    ProResBitReaderInit(r, b.data ? b.data : kNoBytes, b.data ? b.size : 0);
    int16_t dc;
    if (!FirstDc(r, area[k], &dc)) continue;
    parts[live] = StartComponent(r, area[k], log2Blocks[k], a, log2Stride[k], scan, place[k]);
    if (DecodeDcOnly(parts[live], dc)) live++;
  }
  if (live == 0) return;
  int keep = 0;
  for (int next = 1; next < live; next++) keep = DecodeAcTogether(parts[keep], parts[next]) == 0 ? next : keep;
  DecodeAcAlone(parts[keep]);
}

// Clears the first `count` coefficients (rounded up to whole 16-byte stores, inside the area):
// aligned vector stores, where a library memset of 8 KB per slice goes byte-string first.
void ZeroCoefficients(int16_t *coeffs, int32_t count)
{
  const __m128i zero = _mm_setzero_si128();
  __m128i *p = reinterpret_cast<__m128i *>(coeffs);
  __m128i *const end = p + (count + 7) / 8;
  for (; end - p >= 4; p += 4) {
    _mm_store_si128(p, zero);
    _mm_store_si128(p + 1, zero);
    _mm_store_si128(p + 2, zero);
    _mm_store_si128(p + 3, zero);
  }
  for (; p < end; p++) _mm_store_si128(p, zero);
}

int32_t Log2(int32_t v)
{
  int32_t l = 0;
  while ((1 << (l + 1)) <= v) l++;
  return l;
}

}  // namespace

ProResSliceResult ProResDecodeSlice(ProResSliceState *state, const ProResSliceEntry *e)
{
  const ProResPictureContext *pic = e->picture;
  const int32_t L = 6 - pic->hshift - pic->vshift;
  const int32_t lumaBlocks = 4 * e->width;
  const int32_t chromaPerMb = pic->blocksPerMacroblock - 4;
  const int32_t chromaBlocks = e->width * chromaPerMb / 2;
  int32_t qscale, lumaSize, cbSize, crSize, alphaSize;
  const int32_t hdr = ProResParseSliceHeader(e, &qscale, &lumaSize, &cbSize, &crSize, &alphaSize);
  if (hdr == 0) return ProResSliceResult{0, 1};

  ProResDequantCache *cache = state->dequant;
  if (cache->qscale != qscale) {
    for (int i = 0; i < 64; i++) {
      cache->weights[i] = int16_t(uint16_t(qscale * pic->lumaMatrix[i]));
      cache->weights[64 + i] = int16_t(uint16_t(qscale * pic->chromaMatrix[i]));
    }
    cache->qscale = qscale;
  }

  alignas(16) int16_t coeffs[8 * 12 * 64];
  alignas(16) int16_t samples[8 * 12 * 64];
  const int32_t lumaArea = lumaBlocks << L;
  const int32_t used = (lumaBlocks + 2 * chromaBlocks) << L;
  ZeroCoefficients(coeffs, used);
  int16_t *chroma = coeffs + lumaArea;

  ProResCursor at = e->data;
  ProResCursorAdvance(&at, uint64_t(hdr));
  // Two components at once need the registers of a 64-bit processor.
  constexpr bool kTogether = sizeof(void *) == 8;
  const uint16_t *lumaPlace = PlaceTable(Log2(lumaBlocks), L, pic->scan);
  const uint16_t *chromaPlace = chromaBlocks > 0 ? PlaceTable(Log2(chromaBlocks), L + 1, pic->scan) : nullptr;
  if (kTogether && lumaPlace && chromaPlace) {
    const int32_t sizes[3] = {lumaSize, cbSize, crSize};
    int16_t *const areas[3] = {coeffs, chroma, chroma + (1 << L)};
    const int32_t log2Blocks[3] = {Log2(lumaBlocks), Log2(chromaBlocks), Log2(chromaBlocks)};
    const int32_t log2Stride[3] = {L, L + 1, L + 1};
    const uint16_t *const places[3] = {lumaPlace, chromaPlace, chromaPlace};
    DecodeComponentsTogether(at, sizes, areas, log2Blocks, pic->coeffsPerBlock, log2Stride, places, pic->scan);
    ProResCursorAdvance(&at, uint64_t(lumaSize) + uint64_t(cbSize));
  } else if (chromaBlocks > 0) {
    DecodeComponent(at, lumaSize, coeffs, Log2(lumaBlocks), pic->coeffsPerBlock, L, pic->scan);
    ProResCursorAdvance(&at, uint64_t(lumaSize));
    DecodeComponent(at, cbSize, chroma, Log2(chromaBlocks), pic->coeffsPerBlock, L + 1, pic->scan);
    ProResCursorAdvance(&at, uint64_t(cbSize));
    DecodeComponent(at, crSize, chroma + (1 << L), Log2(chromaBlocks), pic->coeffsPerBlock, L + 1, pic->scan);
  } else {
    DecodeComponent(at, lumaSize, coeffs, Log2(lumaBlocks), pic->coeffsPerBlock, L, pic->scan);
    ProResCursorAdvance(&at, uint64_t(lumaSize) + uint64_t(cbSize));
  }
  ProResCursorAdvance(&at, uint64_t(crSize));

  uint8_t result = pic->alpha->alphaType == 0 ? 1 : 0;
  if (e->alphaBuffer && pic->alpha->decode) {
    ComponentBytes bytes(at, alphaSize);
    ProResBitReader r;
    ProResBitReaderInit(&r, bytes.data ? bytes.data : kNoBytes, bytes.data ? bytes.size : 0);
    result = pic->alpha->decode(&r, e->alphaBuffer, e->alphaStride, 16 * e->width, e->rows << pic->vshift) ? 1 : 0;
  }

  const ProResRowKernelSet *ks = pic->kernels;
  const int32_t bpm = pic->blocksPerMacroblock;
  uint8_t *out = e->output;
  const uint8_t *alpha = e->alphaBuffer;
  const int32_t alphaStep = 16 * pic->alpha->bytesPerSample;
  for (int32_t mb = 0; mb < e->width; mb++) {
    int16_t *s = samples + ((mb * bpm) << L);
    for (int i = 0; i < 4; i++)
      pic->idct(coeffs + ((mb * 4 + i) << L), s + (i << L), pic->precision, cache->weights);
    for (int i = 0; i < chromaPerMb; i++)
      pic->idct(chroma + ((mb * chromaPerMb + i) << L), s + ((4 + i) << L), pic->precision, cache->weights + 64);
    e->kernel(out, s, e->outputStride, e->rows, alpha, e->alphaStride, pic->colourMatrix);
    out += ks->bytesPerMacroblock;
    if (alpha) alpha += alphaStep;
  }
  return ProResSliceResult{result, 0};
}
