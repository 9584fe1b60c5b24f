// Writers of the generation-2 frame syntax; each mirrors its reader in zarvo/gen2/gen2_syntax.cpp.
#include "zarvocomp/gen2/gen2_write.h"

#include <algorithm>

#include "zarvo/gen2/gen2_codes.h"
#include "zarvo/gen2/gen2_dsp.h"

namespace {

void Put(ZarvoBitWriter *w, uint32_t v, int n)
{
  ZarvoBitWriterPut(w, v, n);
}

void PutSign(ZarvoBitWriter *w, int32_t v)
{
  // Zero takes no sign bit; otherwise 1 means negative.
  if (v != 0) Put(w, v < 0, 1);
}

int Magnitude(int32_t v)
{
  return v < 0 ? -v : v;
}

int BitLength(uint32_t v)
{
  // The zero test is needed because __builtin_clz(0) is undefined. 5 gives 3.
  return v ? 32 - __builtin_clz(v) : 0;
}

// The code word for magnitude m in a table of (base, extra bits) entries, with its extra bits.
template <size_t N>
void PutRanged(ZarvoBitWriter *w, const ZarvoGen2Code (&codes)[N], int m)
{
  for (const ZarvoGen2Code &c : codes) {
    // An entry covers c.value up to c.value + 2^extra - 1, and negative values are symbols without
    // a magnitude. The caller must keep m within the table's range, since nothing is written when
    // no entry matches.
    if (c.value < 0 || m < c.value || m >= c.value + (1 << c.extra)) continue;
    const ZarvoGen2CodeWord word = ZarvoGen2FindCode(codes, c.value);
    Put(w, word.bits, word.len);
    Put(w, uint32_t(m - c.value), c.extra);
    return;
  }
}

template <size_t N>
int CodeLength(const ZarvoGen2Code (&codes)[N], int value)
{
  return ZarvoGen2FindCode(codes, value).len;
}

template <size_t N>
void PutSymbol(ZarvoBitWriter *w, const ZarvoGen2Code (&codes)[N], int value)
{
  const ZarvoGen2CodeWord word = ZarvoGen2FindCode(codes, value);
  Put(w, word.bits, word.len);
}

// n one-bits closed by a zero; after eleven ones the reader consumes one more bit anyway.
void PutOnes(ZarvoBitWriter *w, int n)
{
  Put(w, ZarvoBitMask[n], n);
  Put(w, 0, 1);
}

// Magnitude of the unary-prefixed codes: n ones give first + n up to n = direct; beyond, the
// value is 2^(n - direct) + x + 2 with x in the next n - direct bits. DC residuals: first 0,
// direct 3; AC levels: first 1, direct 2.
void PutUnaryMagnitude(ZarvoBitWriter *w, int m, int first, int direct)
{
  // With first 0 and direct 3, m = 3 is three ones and a zero, m = 4 and 5 take four ones and one
  // extra bit, and m = 6 to 9 take five ones and two. Eleven ones reach 513 for DC and, with first
  // 1 and direct 2, 1025 for AC.
  if (m - first <= direct) {
    PutOnes(w, m - first);
    return;
  }
  int n = direct + 1;
  while (m > (1 << (n - direct + 1)) + 1) n++;
  PutOnes(w, n);
  Put(w, uint32_t(m - (1 << (n - direct)) - 2), n - direct);
}

// Run-length form of the edge-line flags, into any sink with Put(value, bits).
template <typename Sink>
void PutEdgeRuns(Sink put, int n, const uint8_t *flags)
{
  // toggle means that the last run is known to have ended, so the next flag must be its opposite
  // and its value bit is left out.
  int i = 0, v = 0;
  bool toggle = false;
  while (i < n) {
    const int c = n - i;
    int run = 1;
    while (i + run < n && flags[i + run] == flags[i]) run++;
    const int h = c < 4 ? 2 : c < 16 ? 4 : 5;
    const int minLen = toggle ? h + 1 : h + 2;
    // Near the end a run shorter than minLen still qualifies if it fills all c remaining flags; it
    // then needs no length field.
    if (run >= std::min(minLen, c)) {
      put(1, 1);
      if (!toggle) put(flags[i], 1);
      v = flags[i];
      int len = std::min(minLen, c);
      if (c - len > 0) {
        // The field holds the length beyond the minimum. With 16 flags left, h is 5 and minLen 7,
        // so a run of 10 sends 3 and costs 7 bits. A field at its maximum does not show that the
        // run ended, so toggle stays off and the next value is sent.
        const int e = std::min(run - len, (1 << h) - 1);
        put(uint32_t(e), h);
        len += e;
        toggle = e < (1 << h) - 1;
      }
      i += len;
    } else {
      put(0, 1);
      if (!toggle) put(flags[i], 1);
      v = flags[i];
      // The literal group covers up to five flags and says nothing about the one after it, so the
      // next value must be explicit.
      toggle = false;
      const int k = std::min(c - 1, 4);
      for (int j = 1; j <= k; j++) put(flags[i + j], 1);
      i += 1 + k;
    }
  }
  (void)v;
}

}  // namespace

void ZarvoGen2PutFrameHeader(uint8_t *out, uint32_t frameWord, int sliceCount,
                             const uint32_t *sliceOffsets)
{
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, frameWord);
  // The second word stays zero for a single slice; with more slices the loop overwrites it with
  // the offset of slice 1. out therefore needs at least 8 bytes.
  put32(4, 0);
  for (int k = 1; k < sliceCount; k++) put32(4 * k, sliceOffsets[k - 1]);
}

void ZarvoGen2WriteEdgeFlags(ZarvoBitWriter *w, int n, const uint8_t *flags)
{
  if (n <= 0) return;
  int runBits = 0;
  // The first pass only adds up bit counts and the second writes, so both must see the same flags.
  // A tie goes to the plain form.
  PutEdgeRuns([&](uint32_t, int bits) { runBits += bits; }, n, flags);
  if (runBits >= n) {
    Put(w, 0, 1);
    for (int i = 0; i < n; i++) Put(w, flags[i], 1);
    return;
  }
  Put(w, 1, 1);
  PutEdgeRuns([&](uint32_t v, int bits) { Put(w, v, bits); }, n, flags);
}

void ZarvoGen2WriteModeAdaptive(ZarvoBitWriter *w, ZarvoGen2ModeList *list, int mode)
{
  // A mode missing from the first three places is coded as index 3 without a check. The list is
  // updated after coding so that the next call searches the new order.
  int index = 0;
  while (index < 3 && list->mode[index] != mode) index++;
  PutSymbol(w, kZarvoAdaptiveMode, index);
  ZarvoGen2UpdateModeList(list, index);
}

void ZarvoGen2WriteModeLegacy(ZarvoBitWriter *w, int mode)
{
  Put(w, uint32_t(mode & 3), 2);
}

void ZarvoGen2WriteQuantAdaptive(ZarvoBitWriter *w, int d)
{
  PutRanged(w, kZarvoAdaptiveQuant, Magnitude(d));
  PutSign(w, d);
}

void ZarvoGen2WriteQuantLegacy(ZarvoBitWriter *w, int d)
{
  PutRanged(w, kZarvoLegacyQuant, Magnitude(d));
  PutSign(w, d);
}

void ZarvoGen2WriteVectorValue(ZarvoBitWriter *w, int32_t v)
{
  if (v == 0) {
    Put(w, 1, 1);
    return;
  }
  // For v = -5, m is 5 and k is 3: three zeros and a one, the sign bit 0, then 5 - 4 = 1 in two
  // bits. The top bit of m is implied by k.
  const int m = Magnitude(v), k = BitLength(uint32_t(m));
  if (k < 16) {
    Put(w, 1u << k, k + 1);  // k zeros, then a one
  } else {
    // Sixteen zeros are the longest prefix and need no closing one, which limits the magnitude to
    // 65535.
    Put(w, 0, 16);
  }
  // The sign here is 1 for positive, the reverse of PutSign.
  Put(w, v > 0, 1);
  Put(w, uint32_t(m - (1 << (k - 1))), k - 1);
}

namespace {

// Fills r by quarter index but computes it in the order given for the position, with the real
// vectors in s passed to each prediction. On false, r is only partly filled.
bool FourResiduals(bool legacy, int position, const ZarvoGen2VectorNeighbours &n, const int32_t *s,
                   int32_t *r)
{
  const uint8_t *order = ZarvoGen2VectorOrder(legacy, position);
  const int limit = legacy ? 1023 : 65535;
  for (int i = 0; i < 4; i++) {
    const int j = order[i];
    r[j] = s[j] - ZarvoGen2VectorPrediction(legacy, position, j, s, n);
    if (Magnitude(r[j]) > limit) return false;
  }
  return true;
}

void PutLegacyResiduals(ZarvoBitWriter *w, const int32_t *r)
{
  // One width serves all four magnitudes, and the signs of the non-zero ones follow together.
  // Widths 7 to 10 use the escape 7 plus two bits, hence the limit of 1023. Residuals 3, -9, 0, 1
  // have width 4 and cost 3 + 16 + 3 = 22 bits.
  int width = 0;
  for (int j = 0; j < 4; j++) width = std::max(width, BitLength(uint32_t(Magnitude(r[j]))));
  if (width < 7) {
    Put(w, uint32_t(width), 3);
  } else {
    Put(w, 7, 3);
    Put(w, uint32_t(width - 7), 2);
  }
  for (int j = 0; j < 4; j++) Put(w, uint32_t(Magnitude(r[j])), width);
  for (int j = 0; j < 4; j++) PutSign(w, r[j]);
}

bool WriteLegacyComponent(ZarvoBitWriter *w, int position, const ZarvoGen2VectorNeighbours &n,
                          const int32_t *s)
{
  int32_t r[4];
  if (position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN)) {
    // A base of 16 B shared by the four quarters, centred on their spread.
    const int32_t lo = *std::min_element(s, s + 4), hi = *std::max_element(s, s + 4);
    const int32_t mid = lo + (hi - lo) / 2;
    // Rounds to the nearest multiple of 16 and clamps to what five magnitude bits hold. Quarters
    // from 20 to 60 have mid 40, so base is 48 / 16 = 3 and the residuals run from -28 to 12.
    const int32_t base = std::max(-31, std::min(31, (mid >= 0 ? mid + 8 : mid - 7) / 16));
    for (int j = 0; j < 4; j++) {
      r[j] = s[j] - 16 * base;
      if (Magnitude(r[j]) > 1023) return false;
    }
    PutLegacyResiduals(w, r);
    Put(w, uint32_t(Magnitude(base)), 5);
    PutSign(w, base);
    return true;
  }
  if (!FourResiduals(true, position, n, s, r)) return false;
  PutLegacyResiduals(w, r);
  return true;
}

}  // namespace

bool ZarvoGen2WriteVectors(ZarvoBitWriter *w, bool legacy, int position,
                           const ZarvoGen2VectorNeighbours &nx, const ZarvoGen2VectorNeighbours &ny,
                           const int32_t *x, const int32_t *y)
{
  if (legacy) {
    ZarvoBitWriter probe = *w;  // nothing is written unless both components fit
    if (!WriteLegacyComponent(&probe, position, nx, x) ||
        !WriteLegacyComponent(&probe, position, ny, y))
      return false;
    *w = probe;
    return true;
  }
  // Comparing each value with the one before it shows whether all four are equal.
  const bool one = std::equal(x + 1, x + 4, x) && std::equal(y + 1, y + 4, y);
  int32_t rx[4], ry[4];
  if (one) {
    rx[0] = x[0] - ZarvoGen2OneVectorPrediction(position, nx);
    ry[0] = y[0] - ZarvoGen2OneVectorPrediction(position, ny);
    // Both components are checked before the first bit is written, so a false return leaves the
    // writer as it was. The four-vector form below keeps the same rule.
    if (Magnitude(rx[0]) > 65535 || Magnitude(ry[0]) > 65535) return false;
    Put(w, 1, 1);
    ZarvoGen2WriteVectorValue(w, rx[0]);
    ZarvoGen2WriteVectorValue(w, ry[0]);
    return true;
  }
  if (!FourResiduals(false, position, nx, x, rx) || !FourResiduals(false, position, ny, y, ry))
    return false;
  Put(w, 0, 1);
  for (int32_t v : rx) ZarvoGen2WriteVectorValue(w, v);
  for (int32_t v : ry) ZarvoGen2WriteVectorValue(w, v);
  return true;
}

namespace {

// Per-block table flags of a legacy pattern: nibble n of quarter (or chroma), wanted flags, and
// the running flag word f carried from quarter to quarter.
void PutLegacyFlags(ZarvoBitWriter *w, uint32_t n, uint32_t want, uint32_t kept)
{
  if (n == 0) return;
  // The keep bit is sent only for two or more coded blocks; for one block it would cost as much as
  // the flag itself. With n = 0110, kept = 0011 and want = 0010, the masked old flags match and
  // one bit is enough. want must lie within n.
  if (__builtin_popcount(n) >= 2) {
    const bool keep = (kept & n) == want;
    Put(w, keep, 1);
    if (keep) return;
  }
  for (int i = 0; i < 4; i++)
    if (n >> i & 1) Put(w, want >> i & 1, 1);
}

}  // namespace

void ZarvoGen2WriteLumaPattern(ZarvoBitWriter *w, bool legacy, uint32_t history, bool wideDc,
                               uint32_t value)
{
  const uint32_t pattern = value & 0xFFFF;
  if (!legacy) {
    const int c = __builtin_popcount(history & 0xFFFF);
    // The prediction is all ones or all zeros by majority of the history, and x marks the blocks
    // that differ. m counts the history's minority: up to 3, few differences are expected and
    // quarters are coded one by one. With 14 bits set and pattern 0xFFFD, x is 2 and costs 1 + 5 +
    // 3 = 9 bits.
    const uint32_t x = pattern ^ (c >= 8 ? 0xFFFFu : 0u);
    const int m = c >= 8 ? 16 - c : c;
    Put(w, x == 0, 1);
    if (x != 0) {
      if (m > 3) {
        Put(w, x, 16);
      } else {
        for (int q = 0; q < 4; q++) {
          const uint32_t nibble = (x >> (4 * q)) & 15;
          Put(w, nibble == 0, 1);
          if (nibble) Put(w, nibble, 4);
        }
      }
    }
    if (!(wideDc && pattern == 0)) Put(w, (value >> 16) != 0, 1);
    return;
  }
  if (value == history) {
    Put(w, 3, 2);  // [1][1]
    return;
  }
  if (pattern == (history & 0xFFFF)) {
    Put(w, 1, 2);  // [1][0]
  } else {
    Put(w, 0, 1);
    // Each quarter is predicted from the one just written; the first starts from quarter 1 of the
    // history, and its flags likewise from bits 20 to 23.
    uint32_t prev = (history >> 4) & 15;
    for (int q = 0; q < 4; q++) {
      const uint32_t nibble = (pattern >> (4 * q)) & 15;
      Put(w, nibble == prev, 1);
      if (nibble != prev) Put(w, nibble, 4);
      prev = nibble;
    }
  }
  uint32_t f = (history >> 20) & 15;
  for (int q = 0; q < 4; q++) {
    const uint32_t n = (pattern >> (4 * q)) & 15, want = (value >> (16 + 4 * q)) & n;
    PutLegacyFlags(w, n, want, f);
    // want is masked by the pattern, so a quarter without coded blocks passes on zero flags.
    f = want;
  }
}

void ZarvoGen2WriteChromaPattern(ZarvoBitWriter *w, bool legacy, uint32_t history, uint32_t value)
{
  if (!legacy) {
    // Two or more coded blocks in the history predict all four, and the flags are expected to
    // stay. A hit costs one bit, a miss six. The flags go out as a single bit, so only none or set
    // can be told apart.
    const uint32_t prediction =
        (__builtin_popcount(history & 15) >= 2 ? 15u : 0u) | (history & 0xF0000);
    Put(w, value == prediction, 1);
    if (value != prediction) {
      Put(w, value & 15, 4);
      Put(w, (value >> 16) != 0, 1);
    }
    return;
  }
  if (value == history) {
    Put(w, 3, 2);
    return;
  }
  const uint32_t n = value & 15;
  if (n == (history & 15)) {
    Put(w, 1, 2);
  } else {
    Put(w, 0, 1);
    Put(w, n, 4);
  }
  PutLegacyFlags(w, n, (value >> 16) & n, (history >> 16) & 15);
}

void ZarvoGen2WriteDcAdaptive(ZarvoBitWriter *w, int count, const int32_t *codes)
{
  const bool coded = std::any_of(codes, codes + count, [](int32_t k) { return k != 0; });
  Put(w, coded, 1);
  if (!coded) return;
  for (int i = 0; i < count; i++) {
    PutUnaryMagnitude(w, Magnitude(codes[i]), 0, 3);
    PutSign(w, codes[i]);
  }
}

bool ZarvoGen2WriteDcLegacy(ZarvoBitWriter *w, int count, int q, bool topLeftIntra,
                            const int32_t *levels, int32_t baseCode)
{
  // Keeps q inside the 16 entries used to index the bit table.
  q = std::max(0, std::min(q, 15));
  int width = 0;
  for (int i = 0; i < count; i++)
    width = std::max(width, BitLength(uint32_t(Magnitude(levels[i]))));
  if (width > 10) return false;
  const int t = width - 1 + ZarvoGen2LegacyDcBits[q];
  // Level width and base code share a budget of 10 bits. If the table entry is 3 and the width 4,
  // t is 6 and the base code has 4 bits, so at most 15. This test comes before any output, so a
  // failure writes nothing.
  if (topLeftIntra && (t < 10 ? BitLength(uint32_t(Magnitude(baseCode))) > 10 - t : baseCode != 0))
    return false;
  if (width < 7) {
    Put(w, uint32_t(width), 3);
  } else {
    Put(w, 7, 3);
    Put(w, uint32_t(width - 7), 2);
  }
  if (width > 0) {
    // Levels go in fours, magnitudes before signs. count must be a multiple of 4, because the
    // inner loops read four levels each time.
    for (int g = 0; g < count; g += 4) {
      for (int i = g; i < g + 4; i++) Put(w, uint32_t(Magnitude(levels[i])), width);
      for (int i = g; i < g + 4; i++) PutSign(w, levels[i]);
    }
  }
  if (topLeftIntra && t < 10) {
    Put(w, uint32_t(Magnitude(baseCode)), 10 - t);
    PutSign(w, baseCode);
  }
  return true;
}

namespace {

void PutAdaptiveLevel(ZarvoBitWriter *w, int32_t level)
{
  // The codes start at magnitude 1, so level must not be zero; the run loop passes only non-zero
  // levels here.
  PutUnaryMagnitude(w, Magnitude(level), 1, 2);
  PutSign(w, level);
}

template <size_t N>
void PutRun(ZarvoBitWriter *w, const ZarvoGen2Code (&runs)[N], int run)
{
  // Longer runs send the escape and then the whole run, not the excess over 10. At most 62 zeros
  // can precede a level, which fits six bits.
  if (run <= 10) {
    PutSymbol(w, runs, run);
  } else {
    PutSymbol(w, runs, ZG2_RUN_ESCAPE);
    Put(w, uint32_t(run), 6);
  }
}

// Number of non-zero levels from position p on, up to seven and not past 63.
template <typename Level>
int NonZeroStretch(Level level, int p)
{
  int n = 0;
  while (n < 7 && p + n <= 63 && level(p + n) != 0) n++;
  return n;
}

template <size_t N>
bool SevenPays(const ZarvoGen2Code (&runs)[N], int stretch, int p)
{
  // The group shrinks at the end of the block: from position 60 it is 4 levels. The levels cost
  // the same either way, so only the group symbol is weighed against one zero-run symbol per
  // level.
  const int group = std::min(7, 64 - p);
  return stretch == group && CodeLength(runs, ZG2_RUN_SEVEN) < group * CodeLength(runs, 0);
}

// The run/level loop both syntaxes share from position p on: zero runs, the seven-level group
// where it is cheaper, and the end-of-block code.
template <size_t N, typename Level, typename PutLevel>
void WriteRunsAndLevels(ZarvoBitWriter *w, const ZarvoGen2Code (&runs)[N], int p, Level level,
                        PutLevel putLevel)
{
  while (p <= 63) {
    int next = p;
    while (next <= 63 && level(next) == 0) next++;
    // The end code is sent only when zeros remain. If position 63 holds a level, p becomes 64 and
    // the loop ends without it.
    if (next > 63) {
      PutSymbol(w, runs, ZG2_RUN_EOB);
      return;
    }
    if (next == p && SevenPays(runs, NonZeroStretch(level, p), p)) {
      PutSymbol(w, runs, ZG2_RUN_SEVEN);
      const int group = std::min(7, 64 - p);
      for (int i = 0; i < group; i++) putLevel(level(p + i));
      p += group;
      continue;
    }
    PutRun(w, runs, next - p);
    putLevel(level(next));
    p = next + 1;
  }
}

}  // namespace

void ZarvoGen2WriteAcAdaptive(ZarvoBitWriter *w, bool tableB, const int32_t *levels)
{
  const auto &runs = tableB ? kZarvoAdaptiveRunB : kZarvoAdaptiveRunA;
  WriteRunsAndLevels(
      w, runs, 1, [&](int p) { return levels[p]; },
      [&](int32_t v) { PutAdaptiveLevel(w, v); });
}

void ZarvoGen2WriteAcLegacy(ZarvoBitWriter *w, bool tableB, const uint8_t *scan,
                            const int32_t *levels)
{
  const auto &levelCodes = tableB ? kZarvoLegacyLevelB : kZarvoLegacyLevelA;
  const auto &runs = tableB ? kZarvoLegacyRunB : kZarvoLegacyRunA;
  auto level = [&](int p) { return levels[scan[p]]; };
  auto putLevel = [&](int32_t v) {
    PutRanged(w, levelCodes, Magnitude(v));
    PutSign(w, v);
  };
  // Position 1 is sent without a run code, even when its level is zero, so the shared loop starts
  // at 2.
  putLevel(level(1));
  WriteRunsAndLevels(w, runs, 2, level, putLevel);
}
