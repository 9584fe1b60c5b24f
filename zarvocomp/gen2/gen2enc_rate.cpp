// Rate model of the generation-2 encoder: a slope guess from earlier frames, then a bracketed root
// search (regula falsi, inverse quadratic interpolation or secant, bisection) of the quality at
// which the frame meets its byte target.
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/platform/platform.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

// Limits of the search in log2 of the quality, so probes run from 2^-12 to 2^15. Clamp returns
// these very constants, which lets Step compare against them with ==.
constexpr double kLowest = -12.0, kHighest = 15.0;
// No case of Step has this number, so the default branch answers 0 from then on.
enum { kStateStop = 10 };

// NaN (from a degenerate slope) keeps the previous exponent instead of poisoning the search.
double Clamp(double e, double fallback)
{
  if (std::isnan(e)) return fallback;
  return e < kLowest ? kLowest : e > kHighest ? kHighest : e;
}

// Log2 of the smallest size expected for the frame kind chosen by Reset.
double Floor(const ZarvoCompRateModel *m)
{
  return m->kind ? m->keyFloor : m->interFloor;
}

// Log2 of the newest measured size; needs at least one point.
double LastBytes(const ZarvoCompRateModel *m)
{
  return m->points[m->count - 1][1];
}

// A probe that is not a finite point strictly inside the bracket falls back to bisection (the
// regula falsi and secant steps divide by zero on equal values).
double InsideOrHalf(const ZarvoCompRateModel *m, double x)
{
  if (std::isfinite(x) && x >= m->lo && x <= m->hi) return x;
  return (m->lo + m->hi) * 0.5;
}

// Runs the state machine until it has set the next exponent to probe (1) or has stopped (0).
// States that return 1 resume after AddPoint has stored the result; those that continue only move
// on. No state tests whether a size is close enough, so the caller decides when to end.
int Step(ZarvoCompRateModel *m)
{
  for (;;) {
    if (m->count > 0 && m->state != kStateStop) {
      const double b = LastBytes(m);
      // The search sits at a limit and the target lies beyond it, so no further probe can help.
      if ((m->exponent == kLowest && b > m->target) || (m->exponent == kHighest && m->target > b))
        m->state = kStateStop;
    }
    switch (m->state) {
      case 0:
        if (m->target >= Floor(m)) {
          m->exponent = m->last;
          m->state = 1;
        } else {
          // The target is below the floor: the lowest quality is still probed once, then the next
          // call stops.
          m->exponent = kLowest;
          m->state = kStateStop;
        }
        return 1;
      case 1: {
        const double b0 = m->points[0][1];
        double e;
        // Follows the slope from the first point: at exponent -3, two doublings short of the
        // target with slope 0.6, the next probe is -3 + 2 / 0.6 = 0.33. A size within twice the
        // floor says little about the slope, so a fixed step of 2 is taken instead.
        if (b0 > m->target || b0 > Floor(m) + 1)
          e = m->last + (m->target - b0) / m->slope;
        else
          e = m->last + 2;
        m->exponent = Clamp(e, m->last);
        m->state = 2;
        return 1;
      }
      case 2: {
        const double *p0 = m->points[0], *p1 = m->points[1];
        const double b0 = p0[1], b1 = p1[1];
        if (m->target > b0 && m->target > b1) {
          m->state = 3;
          continue;
        }
        const double *low = p0[0] < p1[0] ? p0 : p1;  // the second on equal exponents
        const double *high = low == p0 ? p1 : p0;
        if (b0 > m->target && b1 > m->target) {
          // Both sizes are too large, so the lower end is the limit itself, with the floor
          // standing in for a size never measured there.
          m->lo = kLowest;
          m->fLo = Floor(m) - m->target;
          m->hi = low[0];
          m->fHi = low[1] - m->target;
        } else {
          m->lo = low[0];
          m->fLo = low[1] - m->target;
          m->hi = high[0];
          m->fHi = high[1] - m->target;
        }
        m->state = 4;
        continue;
      }
      case 3:
        if (LastBytes(m) > m->target) {
          const double *a = m->points[m->count - 2], *b = m->points[m->count - 1];
          m->lo = a[0];
          m->fLo = a[1] - m->target;
          m->hi = b[0];
          m->fHi = b[1] - m->target;
          m->state = 4;
          continue;
        }
        // Still too small after two points: one step of 2 up, then straight to the upper limit.
        m->exponent = m->count == 2 ? Clamp(m->last + 2, m->last) : kHighest;
        return 1;
      case 4:
        // Regula falsi: lo -3, fLo -1, hi 1, fHi 3 gives 1 - 4 * 3 / 4 = -2.
        m->c = InsideOrHalf(m, m->hi - (m->hi - m->lo) * m->fHi / (m->fHi - m->fLo));
        m->exponent = m->c;
        m->state = 5;
        return 1;
      case 5:
      case 7:
        m->fC = LastBytes(m) - m->target;
        m->state = 8;
        continue;
      case 6:
        // Later rounds measure the midpoint first, so each at least halves the bracket whatever
        // the interpolated probe brings.
        m->c = (m->lo + m->hi) * 0.5;
        m->exponent = m->c;
        m->state = 7;
        return 1;
      case 8: {
        const double lo = m->lo, hi = m->hi, c = m->c, fLo = m->fLo, fHi = m->fHi, fC = m->fC;
        double x = NAN;
        // Inverse quadratic interpolation needs three distinct values; otherwise, or when it
        // leaves the bracket, the secant of the side with the sign change is used.
        if (fLo != fC && fHi != fC && fLo != fHi) {
          x = lo * fHi * fC / ((fLo - fHi) * (fLo - fC)) + hi * fLo * fC / ((fHi - fLo) * (fHi - fC)) +
              c * fLo * fHi / ((fC - fLo) * (fC - fHi));
          if (!(lo < x && x < hi)) x = NAN;
        }
        if (std::isnan(x)) {
          if (fLo * fC < 0)
            x = c - (c - lo) * fC / (fC - fLo);
          else
            x = hi - (hi - c) * fHi / (fHi - fC);
        }
        m->x = InsideOrHalf(m, x);
        m->exponent = m->x;
        m->state = 9;
        return 1;
      }
      case 9:
        m->fX = LastBytes(m) - m->target;
        // With c and x in order, the bracket splits into three parts, and the one whose ends
        // differ in sign is kept.
        if (m->c > m->x) {
          std::swap(m->c, m->x);
          std::swap(m->fC, m->fX);
        }
        if (m->fC * m->fX <= 0) {
          m->lo = m->c;
          m->fLo = m->fC;
          m->hi = m->x;
          m->fHi = m->fX;
        } else if (m->fLo * m->fC < 0) {
          m->hi = m->c;
          m->fHi = m->fC;
        } else {
          m->lo = m->x;
          m->fLo = m->fX;
        }
        m->state = 6;
        continue;
      default:
        return 0;
    }
  }
}

}  // namespace

// Counts bits and truncates to bytes: 2 slices, 4 columns and 3 rows give (64 + 3 * 7) / 8 = 10
// for inter and (200 + 84) / 8 = 35 for key frames.
void ZarvoCompGen2RateFloors(int slices, int columns, int rows, bool alpha, bool hdr,
                             uint32_t *interBytes, uint32_t *keyBytes)
{
  const uint32_t h = slices <= 2 ? 64u : 32u * uint32_t(slices);
  const uint32_t r = uint32_t(rows), c = uint32_t(columns), blocks = r * c;
  *interBytes = columns == 1 ? (h + r * 3) / 8 : (h + r * (c + 3)) / 8;
  *keyBytes = (uint32_t(slices) * 100 + blocks * 7 + (alpha ? 2 * blocks : 0) +
               (hdr ? 3 * blocks : 0)) /
              8;
}

ZarvoCompRateModel *ZarvoCompRateModelCreate(uint32_t interFloorBytes, uint32_t keyFloorBytes)
{
  auto *m = static_cast<ZarvoCompRateModel *>(PlatAlloc(sizeof(ZarvoCompRateModel)));
  if (!m) return nullptr;
  memset(m, 0, sizeof(*m));
  m->interFloor = std::log2(double(interFloorBytes ? interFloorBytes : 1));
  m->keyFloor = std::log2(double(keyFloorBytes ? keyFloorBytes : 1));
  // The first frame starts at quality 2^-3 = 0.125.
  m->last = -3.0;
  m->slope = 0.6;
  return m;
}

void ZarvoCompRateModelFree(ZarvoCompRateModel *m)
{
  PlatFree(m);
}

// Must precede the first Quality and AddPoint of a frame. Keeps last and slope, so the search
// starts from what earlier frames taught.
void ZarvoCompRateModelReset(ZarvoCompRateModel *m, int key, int32_t targetBytes)
{
  m->kind = key ? 1 : 0;
  m->target = std::log2(double(targetBytes > 0 ? targetBytes : 1));
  m->count = 0;
  m->state = 0;
  Step(m);
}

double ZarvoCompRateModelQuality(const ZarvoCompRateModel *m)
{
  return std::exp2(m->exponent);
}

// Takes the measured size of one probe and returns 1 when Quality holds a new one to try, 0 when
// the search has stopped or 64 points are stored. The quality must be positive for its log2.
int ZarvoCompRateModelAddPoint(ZarvoCompRateModel *m, double quality, int32_t bytes,
                               double distortion)
{
  if (m->count >= 64) return 0;
  const double e = std::log2(quality), b = std::log2(double(bytes > 0 ? bytes : 1));
  const int n = m->count;
  m->points[n][0] = e;
  m->points[n][1] = b;
  m->points[n][2] = distortion;
  m->last = e;
  m->count = n + 1;

  // One more in log2 is twice the floor in bytes.
  const double floor2 = Floor(m) + 1;
  int p = -1, q = -1;
  for (int i = 0; i < n; i++) {
    const double ei = m->points[i][0];
    if (ei < e && m->points[i][1] >= floor2 && (p < 0 || ei > m->points[p][0])) p = i;
    if (ei > e && (q < 0 || ei < m->points[q][0])) q = i;
  }
  // Without a neighbour on one side the new point takes that place; a first point has neither and
  // leaves the slope alone.
  if (p < 0) p = n;
  if (q < 0) q = n;
  if (p != q && m->points[p][1] > floor2)
    m->slope = (m->points[q][1] - m->points[p][1]) / (m->points[q][0] - m->points[p][0]);
  return Step(m);
}
