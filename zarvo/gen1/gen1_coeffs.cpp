// Coefficient and residue codings of the 8x8 toolkit: bit-plane passes over a work list of groups,
// splits, quads and singles. One list walker serves the readers, the writers and the bit count, so
// the three cannot drift apart.
#include <cstring>

#include "zarvo/gen1/gen1_toolkit.h"

const uint8_t ZarvoGen1Scan[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15, 20, 21, 28, 29, 22, 23,
    30, 31, 16, 17, 24, 25, 32, 33, 40, 41, 34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59,
    18, 19, 26, 27, 36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63,
};

namespace {

enum : uint8_t { kCleared, kSingle, kQuad, kSplit, kGroup };

struct Entry {
  uint8_t index, mode;
};

// Entries put in front grow downwards from kFront; at most 64 coefficients are ever deferred and
// at most 9 quads appended, so the array never overflows.
enum { kFront = 72, kListSize = kFront + 6 + 9 + 8 };

struct WorkList {
  Entry e[kListSize];
  int head, tail;
};

void InitList(WorkList *l, bool residue)
{
  static const Entry kCoeffStart[6] = {{4, kGroup},  {24, kGroup}, {44, kGroup},
                                       {1, kSingle}, {2, kSingle}, {3, kSingle}};
  static const Entry kResidueStart[4] = {{4, kGroup}, {24, kGroup}, {44, kGroup}, {0, kQuad}};
  const Entry *start = residue ? kResidueStart : kCoeffStart;
  const int n = residue ? 4 : 6;
  l->head = kFront;
  l->tail = kFront + n;
  std::memcpy(l->e + kFront, start, sizeof(Entry) * size_t(n));
}

// One pass of the list walk in pass p. The agent answers the entry and quad bits (reading or
// writing them) and makes coefficients significant; it returns false from either to stop at once.
template <class Agent>
bool WalkPass(WorkList *l, Agent &a, int p)
{
  for (int i = l->head; i < l->tail; i++) {
    Entry &en = l->e[i];
    while (en.mode != kCleared) {
      if (!a.EntryBit(en, p)) break;
      if (en.mode == kSingle) {
        en.mode = kCleared;
        if (!a.Significant(en.index, p)) return false;
        break;
      }
      if (en.mode == kSplit) {
        en.mode = kQuad;
        for (int k = 1; k <= 3; k++) l->e[l->tail++] = Entry{uint8_t(en.index + 4 * k), kQuad};
        continue;
      }
      // A group handles its own four as a quad and becomes the split behind them; a quad is done.
      const uint8_t quad = en.index;
      if (en.mode == kGroup) {
        en.index = uint8_t(quad + 4);
        en.mode = kSplit;
      } else {
        en.mode = kCleared;
      }
      for (int j = 0; j < 4; j++) {
        const uint8_t k = uint8_t(quad + j);
        if (a.QuadBit(k, p)) {
          l->e[--l->head] = Entry{k, kSingle};
        } else if (!a.Significant(k, p)) {
          return false;
        }
      }
      if (en.mode == kCleared) break;
    }
  }
  return true;
}

inline int BitLength(uint32_t v)
{
  return v ? 32 - __builtin_clz(v) : 0;
}

// Bit lengths of the 64 scan positions and the largest length over what each entry covers.
struct Lengths {
  uint8_t single[64];
  uint8_t quad[16];

  void Set(const uint32_t *magnitudes)
  {
    for (int k = 0; k < 64; k++) single[k] = uint8_t(BitLength(magnitudes[k]));
    for (int q = 0; q < 16; q++) {
      uint8_t m = 0;
      for (int j = 0; j < 4; j++) m = single[4 * q + j] > m ? single[4 * q + j] : m;
      quad[q] = m;
    }
  }
  int Of(const Entry &en) const
  {
    const int q = en.index / 4;
    switch (en.mode) {
      case kSingle:
        return single[en.index];
      case kQuad:
        return quad[q];
      case kSplit:  // its own quad and the three it appends
        return Max3(quad[q], quad[q + 1], Max3(quad[q + 2], quad[q + 3], 0));
      default:
        return Max3(quad[q], Max3(quad[q + 1], quad[q + 2], quad[q + 3]), quad[q + 4]);
    }
  }
  static int Max3(int a, int b, int c)
  {
    const int m = a > b ? a : b;
    return m > c ? m : c;
  }
};

// Writes (or only counts, without a writer) the bits the list walk implies for known values.
struct EmitAgent {
  ZarvoBitWriter *w;
  uint32_t bits;
  const Lengths *len;
  const uint32_t *magnitude;
  const int32_t *value;
  bool residue;
  uint8_t order[64];  // residue: scan positions in the order they became significant
  int significant;

  void Put(uint32_t v, int n)
  {
    bits += uint32_t(n);
    if (w) ZarvoBitWriterPut(w, v, n);
  }
  bool EntryBit(const Entry &en, int p)
  {
    const uint32_t b = len->Of(en) == p;
    Put(b, 1);
    return b;
  }
  bool QuadBit(uint8_t k, int p)
  {
    const uint32_t b = len->single[k] < p;
    Put(b, 1);
    return b;
  }
  bool Significant(uint8_t k, int p)
  {
    if (!residue && p > 1) Put(magnitude[k] - (1u << (p - 1)), p - 1);
    Put(value[k] < 0, 1);
    order[significant++] = k;
    return true;
  }
};

// Coefficient magnitudes and values in scan order; returns the largest bit length of 1..63.
int ScanCoeffs(const int16_t *coeffs, uint32_t *magnitude, int32_t *value, Lengths *len)
{
  magnitude[0] = 0;
  value[0] = 0;
  for (int k = 1; k < 64; k++) {
    value[k] = coeffs[ZarvoGen1Scan[k]];
    magnitude[k] = uint32_t(value[k] < 0 ? -value[k] : value[k]);
  }
  len->Set(magnitude);
  int n = 0;
  for (int k = 1; k < 64; k++) n = len->single[k] > n ? len->single[k] : n;
  return n;
}

uint32_t EmitCoeffs(ZarvoBitWriter *w, const int16_t *coeffs)
{
  uint32_t magnitude[64];
  int32_t value[64];
  Lengths len;
  const int n = ScanCoeffs(coeffs, magnitude, value, &len);
  EmitAgent a{w, 0, &len, magnitude, value, false, {}, 0};
  a.Put(uint32_t(n), 4);
  WorkList l;
  InitList(&l, false);
  for (int p = n; p >= 1; p--) WalkPass(&l, a, p);
  return a.bits;
}

struct CoeffReader {
  ZarvoGen1Bits *bits;
  int16_t *coeffs;

  bool EntryBit(const Entry &, int) { return ZarvoGen1Bit(bits) != 0; }
  bool QuadBit(uint8_t, int) { return ZarvoGen1Bit(bits) != 0; }
  bool Significant(uint8_t k, int p)
  {
    const uint32_t m = (1u << (p - 1)) + ZarvoGen1Take(bits, uint32_t(p - 1));
    const uint32_t v = ZarvoGen1Bit(bits) ? 0u - m : m;
    coeffs[ZarvoGen1Scan[k]] = int16_t(uint16_t(v));
    return true;
  }
};

// Residue decoding stops right after the (count + 1)-th application of a mask.
struct ResidueReader {
  ZarvoGen1Bits *bits;
  int8_t *out;  // scan order
  uint32_t left;
  uint8_t order[64];
  int significant;

  bool EntryBit(const Entry &, int) { return ZarvoGen1Bit(bits) != 0; }
  bool QuadBit(uint8_t, int) { return ZarvoGen1Bit(bits) != 0; }
  bool Apply() { return --left != 0; }
  bool Significant(uint8_t k, int p)
  {
    const uint32_t mask = 1u << (p - 1);
    out[k] = int8_t(uint8_t(ZarvoGen1Bit(bits) ? 0u - mask : mask));
    order[significant++] = k;
    return Apply();
  }
  bool Refine(int p)
  {
    const uint32_t mask = 1u << (p - 1);
    const int n = significant;  // coefficients made significant in this pass come later
    for (int i = 0; i < n; i++) {
      if (!ZarvoGen1Bit(bits)) continue;
      int8_t &v = out[order[i]];
      v = int8_t(uint8_t(v < 0 ? uint32_t(int32_t(v)) - mask : uint32_t(int32_t(v)) + mask));
      if (!Apply()) return false;
    }
    return true;
  }
};

}  // namespace

void ZarvoReadDctCoeffs(int16_t *coeffs, ZarvoGen1Bits *bits)
{
  for (int i = 1; i < 64; i++) coeffs[i] = 0;
  const int n = int(ZarvoGen1Take(bits, 4));
  if (n == 0) return;
  CoeffReader a{bits, coeffs};
  WorkList l;
  InitList(&l, false);
  for (int p = n; p >= 1; p--) WalkPass(&l, a, p);
}

void ZarvoWriteDctCoeffs(ZarvoBitWriter *w, const int16_t *coeffs)
{
  EmitCoeffs(w, coeffs);
}

uint32_t ZarvoCoeffBitCount(const int16_t *coeffs)
{
  return EmitCoeffs(nullptr, coeffs);
}

void ZarvoDecodeResidue(int8_t *scanOrder, ZarvoGen1Bits *bits, uint32_t count)
{
  const int top = int(ZarvoGen1Take(bits, 3)) + 1;
  ResidueReader a{bits, scanOrder, count + 1, {}, 0};
  WorkList l;
  InitList(&l, true);
  for (int p = top; p >= 1; p--) {
    if (!a.Refine(p) || !WalkPass(&l, a, p)) return;
  }
}

void ZarvoReadResidueBlock(int8_t *natural, ZarvoGen1Bits *bits, uint32_t count)
{
  int8_t scan[64] = {};
  ZarvoDecodeResidue(scan, bits, count);
  for (int k = 0; k < 64; k++) natural[ZarvoGen1Scan[k]] = scan[k];
}

void ZarvoAddResidue(uint8_t *dst, intptr_t pitch, ZarvoGen1Bits *bits, uint32_t count,
                     const uint8_t *ref, intptr_t refPitch)
{
  int8_t natural[64];
  ZarvoReadResidueBlock(natural, bits, count);
  // Whole rows, as the transform's add: source and destination rows may overlap.
  for (int r = 0; r < 8; r++) {
    uint8_t row[8];
    std::memcpy(row, ref + r * refPitch, 8);
    for (int c = 0; c < 8; c++) row[c] = uint8_t(row[c] + uint8_t(natural[8 * r + c]));
    std::memcpy(dst + r * pitch, row, 8);
  }
}

int ZarvoWriteResidue(ZarvoBitWriter *w, const int8_t *natural)
{
  uint32_t magnitude[64];
  int32_t value[64];
  for (int k = 0; k < 64; k++) {
    value[k] = natural[ZarvoGen1Scan[k]];
    magnitude[k] = uint32_t(value[k] < 0 ? -value[k] : value[k]);
  }
  Lengths len;
  len.Set(magnitude);
  int top = 0;
  for (int k = 0; k < 64; k++) top = len.single[k] > top ? len.single[k] : top;
  if (top == 0) return 0;
  EmitAgent a{w, 0, &len, magnitude, value, true, {}, 0};
  a.Put(uint32_t(top - 1), 3);
  WorkList l;
  InitList(&l, true);
  for (int p = top; p >= 1; p--) {
    const int earlier = a.significant;
    for (int i = 0; i < earlier; i++) a.Put((magnitude[a.order[i]] >> (p - 1)) & 1, 1);
    WalkPass(&l, a, p);
  }
  return 1;
}
