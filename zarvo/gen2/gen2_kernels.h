// Inside of the generation-2 kernel families: per-file table fillers and the arithmetic that the
// plain and vector versions share operation for operation.
#pragma once

#include <utility>

#include "zarvo/gen2/gen2_dsp.h"

void ZarvoGen2McInitC(ZarvoGen2Dsp *dsp);
void ZarvoGen2SmoothInitC(ZarvoGen2Dsp *dsp);
void ZarvoGen2IdctInitC(ZarvoGen2Dsp *dsp);
void ZarvoGen2McInitSse2(ZarvoGen2Dsp *dsp);
void ZarvoGen2SmoothInitSse2(ZarvoGen2Dsp *dsp);
void ZarvoGen2IdctInitSse2(ZarvoGen2Dsp *dsp);
void ZarvoGen2McInitSsse3(ZarvoGen2Dsp *dsp);
void ZarvoGen2EdgeInitC(ZarvoGen2Dsp *dsp);
void ZarvoGen2EdgeInitSse2(ZarvoGen2Dsp *dsp);

inline uint8_t ZarvoClampByte(int v)
{
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// 16-bit wrap of an int, the arithmetic of the adaptive transform and the smoothing kernels.
inline int16_t ZarvoWrap16(int v)
{
  return int16_t(uint16_t(uint32_t(v)));
}

// The float inverse DCT of the legacy syntax, one column or row of eight values; V is float for
// the plain version and a four-lane vector (one block per lane) for the vector one. The order of
// operations is part of the format.
template <typename V>
inline void ZarvoGen2LegacyIdct8(V z0, V z1, V z2, V z3, V z4, V z5, V z6, V z7, V *y, V c1, V c2,
                                 V c3, V c4)
{
  V t10 = z0 + z4, t11 = z0 - z4, t13 = z2 + z6;
  V t12 = ((z2 - z6) * c1) - t13;
  V e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  V p13 = z5 + z3, p10 = z5 - z3, p11 = z1 + z7, p12 = z1 - z7;
  V t7 = p11 + p13;
  V k = (p10 + p12) * c2;
  V t6 = (k - (p10 * c4)) - t7;
  V t5 = ((p11 - p13) * c1) - t6;
  V t4 = ((p12 * c3) - k) + t5;
  y[0] = e0 + t7;
  y[7] = e0 - t7;
  y[1] = e1 + t6;
  y[6] = e1 - t6;
  y[2] = e2 + t5;
  y[5] = e2 - t5;
  y[4] = e3 + t4;
  y[3] = e3 - t4;
}

constexpr float kZarvoLegacyC1 = 1.414213562f;
constexpr float kZarvoLegacyC2 = 1.847759065f;
constexpr float kZarvoLegacyC3 = 1.082392200f;
constexpr float kZarvoLegacyC4 = 2.613125930f;
// Rounding constant of the float smoothing kernels.
constexpr float kZarvoSmoothRound = 0.499999911f;

// Order in which the float smoothing kernels add their nine products, by row group
// (rows 0-4, rows 5-7); indices into UL U UR L S R DL D DR. Zero weights add exact zeros.
constexpr int kZarvoSmoothOrder[2][9] = {{3, 0, 1, 4, 2, 5, 6, 7, 8}, {6, 3, 4, 7, 5, 8, 0, 1, 2}};

// Multipliers of the integer smoothing weights by distance: (d * M) >> 16 equals the Part's
// d*52/128 .. d*14/128 floors and the shifts d >> 4, d >> 5, d >> 7, and 0 at distance 7.
constexpr int16_t kZarvoSmoothMul[8] = {26624, 18432, 12288, 7168, 4096, 2048, 512, 0};

// The table fillers and ZarvoMcTwice have internal linkage: instantiated for kernels of an
// unnamed namespace, GCC would otherwise give them one name in every file, and the linker would
// keep one file's copy for all (the SSE2 table filled with SSSE3 kernels, or the reverse).
// Fills the 16 quarter-pel entries (index 4 fx + fy) from a kernel template Q<fx, fy>::Run.
template <template <int, int> class Q, size_t... I>
static void ZarvoFillQuarterEntries(ZarvoMcFn *table, std::index_sequence<I...>)
{
  ((table[I] = Q<int(I >> 2), int(I & 3)>::Run), ...);
}

template <template <int, int> class Q>
static void ZarvoFillQuarterTable(ZarvoMcFn *table)
{
  ZarvoFillQuarterEntries<Q>(table, std::make_index_sequence<16>());
}

namespace {

// Both planes of a pair through one kernel Q<fx, fy>::Run, one after the other.
template <template <int, int> class Q>
struct ZarvoMcTwice {
  template <int FX, int FY>
  struct K {
    static void Pair(const uint8_t *src, uint8_t *dst, int32_t sp, int32_t dp, ptrdiff_t ss,
                     ptrdiff_t ds)
    {
      Q<FX, FY>::Run(src, dst, sp, dp);
      Q<FX, FY>::Run(ZarvoAtDistance(src, ss), ZarvoAtDistance(dst, ds), sp, dp);
    }
  };
};

}  // namespace

// Fills the 16 two-plane quarter-pel entries from a kernel template Q<fx, fy>::Pair.
template <template <int, int> class Q, size_t... I>
static void ZarvoFillQuarterPairEntries(ZarvoMcPairFn *table, std::index_sequence<I...>)
{
  ((table[I] = Q<int(I >> 2), int(I & 3)>::Pair), ...);
}

template <template <int, int> class Q>
static void ZarvoFillQuarterPairTable(ZarvoMcPairFn *table)
{
  ZarvoFillQuarterPairEntries<Q>(table, std::make_index_sequence<16>());
}

inline void ZarvoSmoothNone(const int16_t *, const int16_t *, const int16_t *, const int16_t *,
                            uint8_t *, int32_t)
{
}

// Fills both smoothing tables from a kernel template S<float kind, block mask>::Run.
template <template <bool, int> class S>
static void ZarvoFillSmoothTables(ZarvoGen2Dsp *dsp)
{
  dsp->smooth[0] = ZarvoSmoothNone;
  dsp->smooth[1] = S<false, 1>::Run;
  dsp->smooth[2] = S<false, 2>::Run;
  dsp->smooth[3] = S<false, 3>::Run;
  dsp->smoothLegacy[0] = ZarvoSmoothNone;
  dsp->smoothLegacy[1] = S<true, 1>::Run;
  dsp->smoothLegacy[2] = S<true, 2>::Run;
  dsp->smoothLegacy[3] = S<true, 3>::Run;
}
