// Every generation-2 kernel family as one checkable, timeable case: how to make a random or edge
// input for one call and how to call entry i of a kernel table on it. The kernel checker test and
// the kernel benchmark share these.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <random>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"

namespace gen2cases {

// Output area: kernels write inside, the rest is a margin that must keep its fill.
constexpr int kPitch = 64;
constexpr int kRows = 56;  // the 16x32 kernels read rows -2..34 of the origin
constexpr int kOrigin = 16 * kPitch + 16;

struct Io {
  alignas(16) uint8_t src[kRows * kPitch];
  alignas(16) int16_t words[3][4];
  alignas(16) int16_t threshold[8];
  alignas(16) int16_t coef[4 * 64];
  int32_t levels[4 * 64];
  float dc[4];
  const float *matrix;
  float scale;
  int rows;
  int count;
  alignas(16) uint8_t out[kRows * kPitch * 2];
};

struct Family {
  const char *name;
  int entries;
  void (*prepare)(Io &io, std::mt19937 &rng, int edge);
  void (*call)(const ZarvoGen2Dsp &dsp, int index, Io &io);
};

inline int Rand(std::mt19937 &rng, int lo, int hi)
{
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Pixels: random, or one of the edge patterns (all 0, all 255, random 0/255).
inline void FillPixels(Io &io, std::mt19937 &rng, int edge)
{
  const int kind = edge ? Rand(rng, 0, 2) : 3;
  for (uint8_t &p : io.src) {
    p = kind == 0   ? 0
        : kind == 1 ? 255
        : kind == 2 ? uint8_t(Rand(rng, 0, 1) * 255)
                    : uint8_t(rng());
  }
}

inline void PrepareMc(Io &io, std::mt19937 &rng, int edge)
{
  FillPixels(io, rng, edge);
}

inline void CallMcHalf(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.mcHalf[i](io.src + kOrigin, io.out + kOrigin, kPitch, kPitch);
}

inline void CallMcQuarter(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.mcQuarter[i](io.src + kOrigin, io.out + kOrigin, kPitch, kPitch);
}

inline void CallMcHalfTall(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.mcHalfTall[i](io.src + kOrigin, io.out + kOrigin, kPitch, kPitch);
}

inline void CallMcQuarter16(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.mcQuarter16[i](io.src + kOrigin, io.out + kOrigin, kPitch, kPitch);
}

// The pair kernels: the second plane's source 32 columns right of the first's, its destination in
// the second half of the output.
constexpr ptrdiff_t kSecondSrc = 32, kSecondOut = kRows * kPitch;

inline void CallMcQuarterPair(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.mcQuarterPair[i](io.src + kOrigin, io.out + kOrigin, kPitch, kPitch, kSecondSrc, kSecondOut);
}

inline void CallMcQuarter16Pair(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.mcQuarter16Pair[i](io.src + kOrigin, io.out + kOrigin, kPitch, kPitch, kSecondSrc,
                       kSecondOut);
}

inline int16_t RandWord(std::mt19937 &rng, int base, int edge)
{
  switch (Rand(rng, 0, edge ? 5 : 3)) {
    case 0: return int16_t(base);
    case 1:
    case 2: return int16_t(base + Rand(rng, -700, 700));
    case 3: return int16_t((base & 0x1FFF) | (Rand(rng, 1, 7) << 13));  // caller flags set
    case 4: return int16_t(Rand(rng, 0, 1) ? 32767 : -32768);
    default: return int16_t(rng());
  }
}

inline void PrepareSmooth(Io &io, std::mt19937 &rng, int edge)
{
  const int base = Rand(rng, 0, 2047);
  for (auto &row : io.words)
    for (int16_t &w : row) w = RandWord(rng, base, edge);
  io.words[1][1] = int16_t(edge && Rand(rng, 0, 3) == 0 ? RandWord(rng, base, edge) : base);
  // Rows above and below equal to the current one, or every word equal: the flat cases.
  const int same = edge ? Rand(rng, 0, 5) : 0;
  if (same == 1) {
    memcpy(io.words[0], io.words[1], sizeof(io.words[1]));
    memcpy(io.words[2], io.words[1], sizeof(io.words[1]));
  }
  if (same == 2)
    for (auto &row : io.words)
      for (int16_t &w : row) w = int16_t(base);
  static const int16_t kThresholds[] = {0, 1, 256, 1000, 2040, 8192, 32767, -32768, -5};
  int16_t t =
      Rand(rng, 0, 1) ? int16_t(Rand(rng, 0, 2040)) : kThresholds[Rand(rng, 0, edge ? 8 : 5)];
  for (int16_t &v : io.threshold) v = t;
}

inline void CallSmooth(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.smooth[i](io.words[0], io.words[1], io.words[2], io.threshold, io.out + kOrigin, kPitch);
}

inline void CallSmoothLegacy(const ZarvoGen2Dsp &d, int i, Io &io)
{
  d.smoothLegacy[i](io.words[0], io.words[1], io.words[2], io.threshold, io.out + kOrigin, kPitch);
}

// Coefficients of one adaptive block; each form gets the scan positions up to the last one the
// decoder chooses it for (DC only K[0], one the first 2, two 3, three 6, reduced 10, six 21,
// seven 28, full all), the rest zero: its contract. Edge inputs use the 16-bit extremes that wrap.
inline int IdctKeep(int form)
{
  int keep = 0;
  for (int last = 0; last < 64; last++)
    if (ZarvoGen2IdctForm(last) == form) keep = last + 1;
  return keep;
}

inline void PrepareIdct(Io &io, std::mt19937 &rng, int edge)
{
  memset(io.coef, 0, sizeof(io.coef));
  const int n = Rand(rng, 1, 64);
  for (int p = 0; p < n; p++) {
    int v = edge ? (Rand(rng, 0, 2) == 0 ? -32768
                    : Rand(rng, 0, 1)    ? 32767
                                         : Rand(rng, -4, 4))
                 : Rand(rng, -2048, 2047) >> Rand(rng, 0, 6);
    io.coef[ZarvoGen2AdaptiveScan[p]] = int16_t(v);
  }
  io.count = n;
}

inline void CallIdct(const ZarvoGen2Dsp &d, int i, Io &io)
{
  // Keep each form within its contract: the reduced form sees only scan positions 0..9.
  alignas(16) int16_t k[64];
  memcpy(k, io.coef, sizeof(k));
  const int keep = IdctKeep(i);
  for (int p = keep; p < 64; p++) k[ZarvoGen2AdaptiveScan[p]] = 0;
  d.idct[i](k, (int16_t *)(io.out + kOrigin), kPitch / 2);
}

// The transform-and-add works in place: random or edge pixels in the output area first.
inline void PrepareIdctAdd(Io &io, std::mt19937 &rng, int edge)
{
  PrepareIdct(io, rng, edge);
  FillPixels(io, rng, edge);
}

inline void CallIdctAdd(const ZarvoGen2Dsp &d, int i, Io &io)
{
  alignas(16) int16_t k[64];
  memcpy(k, io.coef, sizeof(k));
  const int keep = IdctKeep(i);
  for (int p = keep; p < 64; p++) k[ZarvoGen2AdaptiveScan[p]] = 0;
  for (int y = 0; y < 8; y++) memcpy(io.out + kOrigin + y * kPitch, io.src + kOrigin + y * kPitch, 8);
  d.idctAdd[i](k, io.out + kOrigin, kPitch);
}

inline void PrepareLegacy(Io &io, std::mt19937 &rng, int edge)
{
  static const float *const kMatrix[3] = {ZarvoGen2LegacyLumaIntra, ZarvoGen2LegacyLumaInter,
                                          ZarvoGen2LegacyChroma};
  io.matrix = kMatrix[Rand(rng, 0, 2)];
  io.scale = ZarvoGen2LegacyAcScale[Rand(rng, 0, 15)];
  for (int b = 0; b < 4; b++) {
    io.dc[b] = edge ? float(Rand(rng, 0, 1) ? -4100 : 2047) : float(Rand(rng, -1023, 2047));
    for (int i = 0; i < 64; i++) {
      const int r = Rand(rng, 0, 7);
      io.levels[64 * b + i] = r < 5  ? 0
                              : edge ? (Rand(rng, 0, 1) ? 1025 : -1025)
                                     : int(unsigned(Rand(rng, -40, 40)) << Rand(rng, 0, 4));
    }
  }
}

inline void CallLegacy(const ZarvoGen2Dsp &d, int, Io &io)
{
  d.legacyIdct(io.levels, io.dc, io.matrix, io.scale, (int16_t *)(io.out + kOrigin));
}

inline void PrepareStore(Io &io, std::mt19937 &rng, int edge)
{
  FillPixels(io, rng, edge);
  for (int16_t &c : io.coef) c = edge ? int16_t(rng()) : int16_t(Rand(rng, -300, 555));
  io.rows = Rand(rng, 0, 1) ? 16 : 8;
}

inline void CallPut(const ZarvoGen2Dsp &d, int, Io &io)
{
  d.put16(io.out + kOrigin, kPitch, io.coef, 16, io.rows);
}

inline void CallAdd(const ZarvoGen2Dsp &d, int, Io &io)
{
  d.add16(io.out + kOrigin, kPitch, io.src + kOrigin, kPitch, io.coef, 16, io.rows);
}

// Four DC values: small ones as residual blocks carry, or any 16-bit value at the edges.
inline void PrepareAddDc(Io &io, std::mt19937 &rng, int edge)
{
  FillPixels(io, rng, edge);
  for (int i = 0; i < 4; i++) io.coef[i] = edge ? int16_t(rng()) : int16_t(Rand(rng, -300, 300));
}

inline void CallAddDc(const ZarvoGen2Dsp &d, int, Io &io)
{
  d.addDc16(io.out + kOrigin, kPitch, io.src + kOrigin, kPitch, io.coef);
}

inline void PrepareDcSum(Io &io, std::mt19937 &rng, int edge)
{
  FillPixels(io, rng, edge);
  static const int kCounts[] = {1, 2, 4};
  io.count = kCounts[Rand(rng, 0, 2)];
}

inline void CallDcSum(const ZarvoGen2Dsp &d, int, Io &io)
{
  d.dcSum((uint32_t *)(io.out + kOrigin), io.src + kOrigin, kPitch, io.count);
}

// Edge filters work in place: a window of random pixels around the edge is copied into the output
// area first. Edge inputs are steps and single spikes, where the clamps act.
inline void PrepareEdge(Io &io, std::mt19937 &rng, int edge)
{
  FillPixels(io, rng, edge);
  io.count = Rand(rng, 0, 15);  // the right-hand mask of a horizontal edge
  if (!edge) {                  // smooth-ish areas, as around a real block edge
    const int base = Rand(rng, 0, 255), step = Rand(rng, -80, 80);
    for (int i = 0; i < kRows * kPitch; i++)
      io.src[i] = uint8_t(
          std::max(0, std::min(255, base + ((i % kPitch) >= 16 + (i / kPitch) % 3 ? step : 0) +
                                        Rand(rng, -6, 6))));
  }
}

inline void EdgeWindow(Io &io)
{
  for (int y = -4; y < 20; y++)
    memcpy(io.out + kOrigin + y * kPitch - 4, io.src + kOrigin + y * kPitch - 4, 24);
}

inline void CallVEdge(const ZarvoGen2Dsp &d, int i, Io &io)
{
  EdgeWindow(io);
  d.vEdge(i, io.out + kOrigin + 8, kPitch);
}

inline void CallHEdge(const ZarvoGen2Dsp &d, int i, Io &io)
{
  EdgeWindow(io);
  d.hEdge(io.out + kOrigin + 6 * kPitch, kPitch, i, io.count);
}

inline const Family *Families(int *count)
{
  static const Family kFamilies[] = {
      {"mc_half", 4, PrepareMc, CallMcHalf},
      {"mc_quarter", 16, PrepareMc, CallMcQuarter},
      {"mc_half_tall", 4, PrepareMc, CallMcHalfTall},
      {"mc_quarter16", 16, PrepareMc, CallMcQuarter16},
      {"mc_quarter_pair", 16, PrepareMc, CallMcQuarterPair},
      {"mc_quarter16_pair", 16, PrepareMc, CallMcQuarter16Pair},
      {"smooth_int", 4, PrepareSmooth, CallSmooth},
      {"smooth_float", 4, PrepareSmooth, CallSmoothLegacy},
      {"idct_adaptive", ZARVO_IDCT_FORMS, PrepareIdct, CallIdct},
      {"idct_add", ZARVO_IDCT_FORMS, PrepareIdctAdd, CallIdctAdd},
      {"idct_legacy", 1, PrepareLegacy, CallLegacy},
      {"store_put16", 1, PrepareStore, CallPut},
      {"store_add16", 1, PrepareStore, CallAdd},
      {"store_add_dc16", 1, PrepareAddDc, CallAddDc},
      {"dc_sum", 1, PrepareDcSum, CallDcSum},
      {"edge_vertical", 16, PrepareEdge, CallVEdge},
      {"edge_horizontal", 16, PrepareEdge, CallHEdge},
  };
  *count = int(sizeof(kFamilies) / sizeof(kFamilies[0]));
  return kFamilies;
}

// The processor levels a kernel table can be filled for, slowest first.
struct Level {
  const char *name;
  uint32_t features;
};

inline const Level *Levels(int *count)
{
  static const Level kLevels[] = {
      {"plain", 0},
      {"sse2", ZCPU_SSE | ZCPU_SSE2},
      {"ssse3", ZCPU_SSE | ZCPU_SSE2 | ZCPU_SSE3 | ZCPU_SSSE3},
  };
  *count = 3;
  return kLevels;
}

}  // namespace gen2cases
