// Generation-1 plane syntax: code tables and their lookups, the three forms of table
// description, bundle sizes and the chunk readers of every element form.
#include "zarvo/gen1/gen1_syntax.h"

#include <cstring>

// Turns a plane's bits into the value queues the block decoder draws from. ZarvoGen1ReadCodeTable
// reads a code as one of 16 fixed prefix codes plus a map from rank to symbol, and
// ZarvoGen1ReadSymbol decodes with it through a lookup built once from the length and value
// tables. The chunk readers follow one course: return while the bundle has unread values, let
// StartChunk take and check the count, then store values and end the bundle if the stream runs
// out. ZarvoGen1BundleLimits gives the count's bit width and ceiling, and ZarvoGen1BundleSizes
// sizes the buffers from the same limits.
const uint8_t ZarvoGen1CodeLengths[16][16] = {
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {1, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {2, 2, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5},
    {2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5},
    {1, 3, 3, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 2, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {2, 2, 3, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
    {1, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
    {2, 2, 2, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 3, 3, 3, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {1, 3, 3, 3, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {2, 2, 3, 3, 3, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7},
};

// Code words as they lie in the low bits of the cache, first bit lowest, with the lengths at the
// same place in ZarvoGen1CodeLengths. The two tables must change together, or CodeLookup would
// fill wrong or overlapping entries.
const uint8_t ZarvoGen1CodeValues[16][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 3, 5, 7, 9, 11, 13, 15, 19, 21, 23, 25, 27, 29, 31},
    {0, 2, 1, 9, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31},
    {0, 2, 6, 1, 9, 5, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31},
    {0, 4, 2, 6, 1, 9, 5, 13, 3, 19, 11, 27, 7, 23, 15, 31},
    {0, 4, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 23, 15, 31},
    {0, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 27, 7, 23, 15, 31},
    {0, 1, 5, 3, 19, 11, 27, 59, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 1, 3, 19, 11, 43, 27, 59, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 1, 5, 13, 3, 19, 11, 27, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 2, 1, 5, 13, 3, 19, 11, 27, 7, 23, 55, 15, 47, 31, 63},
    {0, 1, 9, 5, 13, 3, 19, 11, 27, 7, 23, 55, 15, 47, 31, 63},
    {0, 2, 1, 3, 19, 11, 27, 59, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 1, 5, 3, 7, 39, 23, 55, 15, 79, 47, 111, 31, 95, 63, 127},
    {0, 1, 5, 3, 7, 23, 55, 119, 15, 79, 47, 111, 31, 95, 63, 127},
    {0, 2, 1, 5, 3, 7, 39, 23, 55, 15, 47, 111, 31, 95, 63, 127},
};

// Each row is an order in which RunImage fills an 8x8 image, given as 8 * row + column, so 57 is
// row 7, column 1. A row has to name 64 different positions below 64, or pixels would be missed or
// written outside the image.
const uint8_t ZarvoGen1RunPatterns[16][64] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9, 1,
     2, 10, 18, 26, 34, 42, 50, 58, 59, 51, 43, 35, 27, 19, 11, 3,
     4, 12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37, 29, 21, 13, 5,
     6, 14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35,
     27, 26, 25, 24, 16, 17, 18, 19, 11, 10, 9, 8, 0, 1, 2, 3,
     4, 5, 6, 7, 15, 14, 13, 12, 20, 21, 22, 23, 31, 30, 29, 28,
     36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3, 2, 10, 9, 1, 0, 8, 16, 24,
     32, 40, 48, 56, 57, 49, 41, 42, 50, 58, 59, 51, 43, 35, 34, 33,
     29, 21, 22, 30, 31, 23, 15, 7, 6, 14, 13, 5, 4, 12, 20, 28,
     36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3, 11, 2, 10, 1, 9, 0, 8, 16, 24, 17, 25, 18, 26, 19, 27,
     35, 43, 34, 42, 33, 41, 32, 40, 48, 56, 49, 57, 50, 58, 51, 59,
     60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38, 45, 37, 44, 36,
     28, 20, 29, 21, 30, 22, 31, 23, 15, 7, 14, 6, 13, 5, 12, 4},
    {24, 25, 16, 17, 8, 9, 0, 1, 2, 3, 10, 11, 18, 19, 26, 27,
     28, 29, 20, 21, 12, 13, 4, 5, 6, 7, 14, 15, 22, 23, 30, 31,
     39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52, 45, 44, 37, 36,
     35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27,
     32, 33, 34, 35, 40, 41, 42, 43, 48, 49, 50, 51, 56, 57, 58, 59,
     4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31,
     36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6, 7, 15, 14, 13, 5, 12, 4, 3, 11, 2, 10, 9, 1, 0, 8,
     16, 24, 17, 25, 18, 26, 19, 27, 20, 28, 21, 29, 22, 30, 23, 31,
     39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42, 33, 41, 32, 40,
     49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0, 1, 2, 3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9, 8,
     16, 17, 18, 19, 20, 21, 22, 23, 31, 30, 29, 28, 27, 26, 25, 24,
     32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44, 43, 42, 41, 40,
     48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0, 8, 9, 1, 2, 3, 11, 10, 18, 19, 27, 26, 25, 17, 16, 24,
     32, 40, 41, 33, 34, 35, 43, 42, 50, 49, 48, 56, 57, 58, 59, 51,
     52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37, 38, 46, 47, 39,
     31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4, 5, 6, 14, 15, 7},
    {24, 25, 16, 17, 8, 9, 0, 1, 2, 3, 10, 11, 18, 19, 26, 27,
     28, 29, 20, 21, 12, 13, 4, 5, 6, 7, 14, 15, 22, 23, 30, 31,
     38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53, 44, 45, 36, 37,
     34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0, 8, 1, 9, 2, 10, 3, 11, 19, 27, 18, 26, 17, 25, 16, 24,
     32, 40, 33, 41, 34, 42, 35, 43, 51, 59, 50, 58, 49, 57, 48, 56,
     60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38, 45, 37, 44, 36,
     31, 23, 30, 22, 29, 21, 28, 20, 12, 4, 13, 5, 14, 6, 15, 7},
    {0, 8, 16, 24, 25, 26, 27, 19, 11, 3, 2, 1, 9, 17, 18, 10,
     4, 12, 20, 28, 29, 30, 31, 23, 15, 7, 6, 5, 13, 21, 22, 14,
     36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37, 45, 53, 54, 46,
     32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0, 8, 9, 1, 2, 3, 11, 10, 19, 27, 26, 18, 17, 16, 24, 25,
     33, 32, 40, 41, 42, 34, 35, 43, 51, 59, 58, 50, 49, 57, 56, 48,
     52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46, 45, 44, 36, 37,
     29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7, 6, 5, 13, 12, 4},
    {24, 16, 8, 0, 1, 2, 3, 11, 19, 27, 26, 25, 17, 10, 9, 18,
     28, 20, 12, 4, 5, 6, 7, 15, 23, 31, 30, 29, 21, 14, 13, 22,
     60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61, 53, 46, 45, 54,
     56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0, 8, 9, 1, 2, 10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,
     7, 6, 14, 15, 23, 22, 21, 13, 5, 4, 12, 20, 28, 29, 30, 31,
     63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44, 36, 37, 38, 39,
     56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0, 1, 8, 9, 16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57,
     58, 59, 50, 51, 42, 43, 34, 35, 26, 27, 18, 19, 10, 11, 2, 3,
     4, 5, 12, 13, 20, 21, 28, 29, 36, 37, 44, 45, 52, 53, 60, 61,
     62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6, 7},
};

namespace {

// Per table, 2^longest entries indexed by the next bits: code length and rank.
struct CodeLookup {
  // Taken from the last length of a row, which works because the lengths never decrease along it.
  uint8_t longest[16];
  // 128 entries serve the longest code word, 7 bits; a table with a shorter maximum uses only the
  // first 2^longest.
  uint8_t len[16][128];
  uint8_t rank[16][128];

  CodeLookup()
  {
    for (int t = 0; t < 16; t++) {
      longest[t] = ZarvoGen1CodeLengths[t][15];
      const int size = 1 << longest[t];
      for (int j = 0; j < 16; j++) {
        const int l = ZarvoGen1CodeLengths[t][j];
        // Bits above the code word can be anything, so its entry repeats every 2^l. In table 1,
        // rank 1 has length 4 and value 1; with a longest of 5, entries 1 and 17 both get it.
        for (int e = ZarvoGen1CodeValues[t][j]; e < size; e += 1 << l) {
          len[t][e] = uint8_t(l);
          rank[t][e] = uint8_t(j);
        }
      }
    }
  }
};

const CodeLookup &Lookup()
{
  // Built on the first call; the language ensures that concurrent first calls build it only once.
  static const CodeLookup lookup;
  return lookup;
}

inline void Put16(ZarvoGen1Bundle *b, uint32_t i, uint32_t v)
{
  // Only the low 16 bits are kept, so a negative value wraps here and comes back negative when Dc
  // reads it as int16_t.
  const uint16_t x = uint16_t(v);
  std::memcpy(b->data + 2 * i, &x, 2);
}

// The count of a new chunk; false (and the bundle ended) for a count the plane cannot hold.
bool StartChunk(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits, uint32_t mask, uint32_t *n)
{
  *n = ZarvoGen1Take(bits, b->countBits) ^ mask;
  // The ceiling keeps the readers' later writes inside the buffer, since they store up to n values
  // without another bound. A count of 0 also ends the bundle.
  if (*n == 0 || *n > b->maxCount || ZarvoGen1ChunkOverrun(bits)) {
    ZarvoGen1EndBundle(b);
    return false;
  }
  b->pos = 0;
  b->end = *n;
  return true;
}

// Ends the bundle when the stream ran out while the chunk was read.
inline bool Overran(ZarvoGen1Bundle *b, const ZarvoGen1Bits *bits)
{
  if (!ZarvoGen1ChunkOverrun(bits)) return false;
  ZarvoGen1EndBundle(b);
  return true;
}

inline uint32_t ReadColour(ZarvoGen1Bits *bits, const ZarvoGen1Code *contexts,
                           const ZarvoGen1Code *low, uint32_t *context)
{
  // The table for the high half is chosen by the previous colour's high half, while the low half
  // uses the bundle's single code. After 0x3A the next colour reads its high half with
  // contexts[3]. The context outlives the chunk, so colours must be read strictly in order.
  const uint32_t hi = ZarvoGen1ReadSymbol(bits, &contexts[*context]);
  const uint32_t lo = ZarvoGen1ReadSymbol(bits, low);
  *context = hi;
  return hi << 4 | lo;
}

inline uint32_t EarlyColour(uint32_t b)
{
  // The top bit is a sign and the rest a distance from 128: 0x05 becomes 133, 0x85 becomes 123,
  // and both 0x00 and 0x80 become 128.
  return (b & 0x80 ? 128 - (b & 0x7F) : 128 + (b & 0x7F)) & 0xFF;
}

template <bool Early>
void ReadColours(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits, const ZarvoGen1Code *contexts,
                 uint32_t *context)
{
  uint32_t n;
  // Unequal positions mean unread values from an earlier chunk; the stream then holds no new chunk
  // for this bundle, and not a bit may be taken.
  if (b->pos != b->end || !StartChunk(b, bits, 0, &n)) return;
  // A set bit means one colour for all n values. It passes through ReadColour like any other, so
  // it also sets the context for the next chunk.
  if (ZarvoGen1Bit(bits)) {
    const uint32_t v = ReadColour(bits, contexts, &b->code, context);
    std::memset(b->data, int(Early ? EarlyColour(v) : v), n);
    Overran(b, bits);
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t v = ReadColour(bits, contexts, &b->code, context);
    b->data[i] = uint8_t(Early ? EarlyColour(v) : v);
    if (Overran(b, bits)) return;
  }
}

}  // namespace

void ZarvoGen1BundleLimits(uint32_t id, uint32_t width, uint32_t *countBits, uint32_t *maxCount)
{
  // Values a block can take from each bundle. The 0 belongs to the subtypes, which are counted per
  // 16 columns instead.
  static const uint32_t kPerBlock[ZARVO_GEN1_BUNDLES] = {1, 0, 64, 8, 1, 1, 1, 1, 48};
  // 64-bit sums: a plane width near 2^32 must not wrap into small limits.
  const uint64_t blocks = width / 8;
  const uint64_t n = id == ZB1_SUBTYPES ? width / 16 : blocks * kPerBlock[id];
  // The field is as wide as the number n + 511. A 640-wide plane has 80 types, and 591 needs 10
  // bits; its 5120 colours give 5631, which needs 13. This is stream syntax: another width here
  // would misread every later bit.
  const uint64_t bits = uint64_t(63 - __builtin_clzll(n + 511)) + 1;
  // Both forms allow 512 values beyond n, rounded up to 16, or to 8 for the DC values. With n = 80
  // each gives 592.
  const uint64_t count = id == ZB1_INTRA_DC || id == ZB1_INTER_DC
                             ? ((2 * n + 1039) & ~uint64_t(15)) / 2
                             : (n + 527) & ~uint64_t(15);
  *countBits = bits > 32 ? 33 : uint32_t(bits);
  *maxCount = count > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(count);
}

void ZarvoGen1BundleSizes(uint32_t *sizes, uint32_t width16)
{
  // The maximum count of the widest plane, plus the values one block may take after one check;
  // all ones for a width whose buffers could not be addressed (no plane of it is decoded).
  static const uint32_t kSlack[ZARVO_GEN1_BUNDLES] = {0, 0, 64, 8, 0, 0, 0, 0, 64};
  for (uint32_t id = 0; id < ZARVO_GEN1_BUNDLES; id++) {
    uint32_t bits, count;
    ZarvoGen1BundleLimits(id, width16, &bits, &count);
    const bool dc = id == ZB1_INTRA_DC || id == ZB1_INTER_DC;
    // DC values take two bytes each. For width 640 the colours need 5632 + 64 = 5696 bytes and a
    // DC bundle 2 * 592 = 1184.
    const uint64_t size = (dc ? 2 * uint64_t(count) : count) + kSlack[id];
    sizes[id] = bits > 32 || size >= 0x10000000u ? 0xFFFFFFFFu : uint32_t(size);
  }
}

uint32_t ZarvoGen1ReadSymbol(ZarvoGen1Bits *bits, const ZarvoGen1Code *code)
{
  const CodeLookup &lk = Lookup();
  const uint32_t t = code->table, longest = code->longest;
  const uint32_t mask = (1u << longest) - 1;
  uint32_t e = uint32_t(bits->cache) & mask;
  // Fetch a word only when the code word does not lie within the bits held.
  if (bits->count < longest && lk.len[t][e] > bits->count) {
    ZarvoGen1Fetch(bits);
    e = uint32_t(bits->cache) & mask;
  }
  // In table 1 the low bits 10001 give entry 17, with length 4 and rank 1: four bits are dropped
  // and map[1] is returned.
  const uint32_t l = lk.len[t][e];
  bits->cache >>= l;
  bits->count -= l;
  return code->map[lk.rank[t][e]];
}

int ZarvoGen1MergeStep(uint8_t *out, const uint8_t *first, const uint8_t *second, int len,
                       ZarvoGen1Bits *bits)
{
  // A set bit takes the next item of the second run, a clear bit that of the first, until one run
  // is used up; the rest follows without bits. For len 2, bits 1 and 1 give second[0], second[1],
  // first[0], first[1] and return 2. Since out is written while both runs are read, it must not
  // overlap them.
  int i = 0, j = 0, used = 0;
  while (i < len && j < len) {
    used++;
    *out++ = ZarvoGen1Bit(bits) ? second[j++] : first[i++];
  }
  while (i < len) *out++ = first[i++];
  while (j < len) *out++ = second[j++];
  return used;
}

void ZarvoGen1ReadCodeTable(ZarvoGen1Code *code, ZarvoGen1Bits *bits)
{
  code->table = ZarvoGen1Take(bits, 4);
  code->longest = ZarvoGen1CodeLengths[code->table][15];
  for (int j = 0; j < 16; j++) code->map[j] = uint8_t(j);
  // Table 0 keeps the identity map and has no description in the stream, so no further bit may be
  // read.
  if (code->table == 0) return;
  if (ZarvoGen1Bit(bits)) {
    // List form: the first k + 1 ranks named, the rest in ascending order of the unnamed.
    const uint32_t k = ZarvoGen1Take(bits, 3);
    // With k = 1 and the names 7 and 3, the map becomes 7, 3, 0, 1, 2, 4, 5, 6, 8 and so on.
    bool listed[16] = {};
    for (uint32_t j = 0; j <= k; j++) {
      code->map[j] = uint8_t(ZarvoGen1Take(bits, 4));
      listed[code->map[j]] = true;
    }
    uint32_t rank = k + 1;
    // A name listed twice leaves more unnamed symbols than free ranks; the test on rank stops the
    // fill at 16.
    for (uint32_t s = 0; s < 16 && rank < 16; s++)
      if (!listed[s]) code->map[rank++] = uint8_t(s);
    return;
  }
  // Merge form: pair swaps, then merges of runs of 2, 4 and 8.
  const uint32_t stages = ZarvoGen1Take(bits, 2) + 1;
  uint8_t seq[16], next[16];
  for (int i = 0; i < 16; i += 2) {
    const bool swap = ZarvoGen1Bit(bits) != 0;
    seq[i] = uint8_t(swap ? i + 1 : i);
    seq[i + 1] = uint8_t(swap ? i : i + 1);
  }
  // Stage s merges neighbouring runs of 2^(s-1), so one stage means pair swaps only and four
  // stages end with two runs of 8. The result goes through next because a merge cannot work in
  // place.
  for (uint32_t s = 2; s <= stages; s++) {
    const int len = 1 << (s - 1);
    for (int i = 0; i < 16; i += 2 * len)
      ZarvoGen1MergeStep(next + i, seq + i, seq + i + len, len, bits);
    std::memcpy(seq, next, 16);
  }
  std::memcpy(code->map, seq, 16);
}

void ZarvoGen1ReadTypeBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits, int revK)
{
  uint32_t n;
  // For the revision that revK marks, the count is stored XORed with a mask, which StartChunk
  // takes off.
  if (b->pos != b->end || !StartChunk(b, bits, revK ? uint32_t(ZARVO_GEN1_COUNT_MASK) : 0u, &n))
    return;
  if (ZarvoGen1Bit(bits)) {
    std::memset(b->data, int(ZarvoGen1Take(bits, 4)), n);
    Overran(b, bits);
    return;
  }
  // Symbols 12 to 15 repeat the previous type this many times. The symbols 3 and 13 give 3
  // followed by eight more, nine values in all; a repeat that opens a chunk writes zeros.
  static const uint32_t kRepeat[4] = {4, 8, 12, 32};
  uint32_t i = 0, previous = 0;
  while (i < n) {
    const uint32_t s = ZarvoGen1ReadSymbol(bits, &b->code);
    // Checked before the symbol is used, so one read past the stream's end is not stored.
    if (Overran(b, bits)) return;
    if (s < 12) {
      b->data[i++] = uint8_t(previous = s);
      continue;
    }
    const uint32_t r = kRepeat[s - 12];
    if (r > n - i) return;  // damaged: the chunk's later values stay as the buffer held them
    std::memset(b->data + i, int(previous), r);
    i += r;
  }
}

void ZarvoGen1ReadColourBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits,
                               const ZarvoGen1Code *contexts, uint32_t *context)
{
  ReadColours<false>(b, bits, contexts, context);
}

void ZarvoGen1ReadColourBundleEarly(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits,
                                    const ZarvoGen1Code *contexts, uint32_t *context)
{
  ReadColours<true>(b, bits, contexts, context);
}

void ZarvoGen1ReadPatternBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits)
{
  uint32_t n;
  if (b->pos != b->end || !StartChunk(b, bits, 0, &n)) return;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t lo = ZarvoGen1ReadSymbol(bits, &b->code);
    const uint32_t hi = ZarvoGen1ReadSymbol(bits, &b->code);
    // The low half comes first here, unlike in ReadColour: symbols 5 and 10 make 0xA5.
    b->data[i] = uint8_t(hi << 4 | lo);
    if (Overran(b, bits)) return;
  }
}

void ZarvoGen1ReadOffsetBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits)
{
  uint32_t n;
  if (b->pos != b->end || !StartChunk(b, bits, 0, &n)) return;
  if (ZarvoGen1Bit(bits)) {
    const uint32_t v = ZarvoGen1Take(bits, 4);
    // A sign bit follows only a non-zero size, so offsets run from -15 to 15. A negative one is
    // stored as a two's complement byte: -3 becomes 0xFD, which Source reads back through int8_t.
    const uint32_t s = v && ZarvoGen1Bit(bits) ? 0u - v : v;
    std::memset(b->data, int(uint8_t(s)), n);
    Overran(b, bits);
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t v = ZarvoGen1ReadSymbol(bits, &b->code);
    b->data[i] = uint8_t(v && ZarvoGen1Bit(bits) ? 0u - v : v);
    if (Overran(b, bits)) return;
  }
}

void ZarvoGen1ReadDcBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits, int signedFirst)
{
  uint32_t n;
  if (b->pos != b->end || !StartChunk(b, bits, 0, &n)) return;
  uint32_t v;
  // The first value is 10 bits and a sign for the inter bundle, -1023 to 1023, or 11 plain bits
  // for the intra bundle, 0 to 2047. Later values are differences from the one before.
  if (signedFirst) {
    v = ZarvoGen1Take(bits, 10);
    if (v && ZarvoGen1Bit(bits)) v = 0u - v;
  } else {
    v = ZarvoGen1Take(bits, 11);
  }
  Put16(b, 0, v);
  if (Overran(b, bits)) return;
  for (uint32_t i = 1; i < n; i += 8) {
    // The first value stands alone, so a chunk of 12 has groups of 8 and 3.
    const uint32_t group = n - i < 8 ? n - i : 8;
    const uint32_t l = ZarvoGen1Take(bits, 4);
    for (uint32_t k = 0; k < group; k++) {
      // A width of 0 repeats v through the group without further bits. From 100 with l = 3, a 5
      // with its sign set gives 95, then a 2 with it clear gives 97.
      if (l) {
        const uint32_t d = ZarvoGen1Take(bits, l);
        v = d && ZarvoGen1Bit(bits) ? v - d : v + d;
      }
      Put16(b, i + k, v);
    }
    if (Overran(b, bits)) return;
  }
}

void ZarvoGen1ReadRunBundle(ZarvoGen1Bundle *b, ZarvoGen1Bits *bits)
{
  uint32_t n;
  if (b->pos != b->end || !StartChunk(b, bits, 0, &n)) return;
  if (ZarvoGen1Bit(bits)) {
    std::memset(b->data, int(ZarvoGen1Take(bits, 4)), n);
    Overran(b, bits);
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    // Stored as length minus one, 0 to 15; RunImage adds the one back.
    b->data[i] = uint8_t(ZarvoGen1ReadSymbol(bits, &b->code));
    if (Overran(b, bits)) return;
  }
}
