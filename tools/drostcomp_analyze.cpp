// Drosset compressor, first pass: the look-ahead window and frame budgets, the block candidates
// of every kind, the cost model and the allocation of each frame's bits over the priority tree,
// auto-key and refresh frames, the reconstruction, and the runs counted into the trees and kept
// in the temporary file.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/drostcomp_internal.h"

namespace {

// Decides frame by frame how 4 x 4 blocks are coded within a byte budget. A look-ahead window sets
// the budget, block candidates are measured against the palette, and a priority tree spends the
// bits where they lower the error most. The chosen kinds update the reconstruction, from which the
// next frame's skip errors are taken, so frames must run in order. The state is shared through
// DrostCompState, and its colour tables must be built before a distance is read.
constexpr uint32_t kNotAvailable = DROST_ERR_NOT_AVAILABLE;
constexpr uint32_t kSkipImpossible = DROST_ERR_SKIP_IMPOSSIBLE;
constexpr uint32_t kRaised = DROST_ERR_RAISED;

// ---- Colour tables -----------------------------------------------------------------------------

void BuildColourTables(DrostCompState *s, const uint8_t *palette)
{
  // L is the sum of the three components, used as brightness. D is the Euclidean distance rounded
  // to a whole number and then scaled by 100: a difference of (3, 4, 0) gives 500, and (1, 1, 0)
  // gives 100.
  for (uint32_t a = 0; a < 256; ++a) {
    const uint8_t *pa = palette + a * 3;
    s->L[a] = uint32_t(pa[0]) + pa[1] + pa[2];
    for (uint32_t b = 0; b < 256; ++b) {
      const uint8_t *pb = palette + b * 3;
      int dr = pa[0] - pb[0], dg = pa[1] - pb[1], db = pa[2] - pb[2];
      float x = float(dr * dr + dg * dg + db * db);
      s->D[a * 256 + b] = uint32_t(int(sqrtf(x) + 0.5f)) * 100u;
    }
  }
}

}  // namespace

// `DrostCompFindBestColour`: the colour of the range with the smallest weighted distance sum;
// the first smallest wins and the search stops at 0.
uint32_t DrostCompFindBestColour(const DrostCompState *s, const uint8_t *colours,
                                 const uint32_t *weights, uint32_t count, uint8_t *best)
{
  uint32_t bestError = kNotAvailable;
  *best = 0;
  // An empty palette range leaves colour 0 and kNotAvailable. With no colours to match, the first
  // palette entry is returned with error 0, which lets callers pass an empty group.
  for (uint32_t x = s->palFirst; x < s->palEnd; ++x) {
    const uint32_t *row = s->D.data() + x * 256;
    uint32_t sum = 0;
    // The sum stops as soon as it reaches the best so far, since the weighted distances cannot
    // lower it again.
    for (uint32_t i = 0; i < count && sum < bestError; ++i)
      sum += weights[i] * row[colours[i]];
    if (sum < bestError) {
      bestError = sum;
      *best = uint8_t(x);
      if (sum == 0)
        break;
    }
  }
  return bestError;
}

namespace {

uint32_t Dist(const DrostCompState *s, uint32_t a, uint32_t b) { return s->D[a * 256 + b]; }

}  // namespace

// `DrostCompMakeMonoRow`: one row of a two-colour block.
void DrostCompMakeMonoRow(uint8_t *row, uint32_t patternRow, uint8_t colour0, uint8_t colour1)
{
  for (int c = 0; c < 4; ++c)
    row[c] = (patternRow >> c) & 1 ? colour1 : colour0;
}

// What a candidate shows, 16 pixels.
void DrostCompDrawCandidate(const DrostCompState *s, uint32_t k, uint32_t kind, uint8_t *out)
{
  // Kinds without a candidate picture, skip and full, leave the output untouched.
  switch (kind) {
  case DK_SOLID:
    std::memset(out, s->solidColour[k], 16);
    break;
  case DK_TWO: {
    // The low 16 bits hold the pattern, row by row from bit 0; bits 16 to 23 are the colour for
    // clear bits and bits 24 to 31 the colour for set bits.
    uint32_t w = s->twoWord[k];
    for (int r = 0; r < 4; ++r)
      DrostCompMakeMonoRow(out + r * 4, (w >> (r * 4)) & 15, uint8_t(w >> 16), uint8_t(w >> 24));
    break;
  }
  case DK_QUAD: {
    const uint8_t *q = &s->quad[size_t(k) * 4];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        out[r * 4 + c] = q[(r / 2) * 2 + c / 2];
    break;
  }
  case DK_PAIR: {
    // Eight colours, each covering two pixels one above the other: the first four serve rows 0 and
    // 1, the last four rows 2 and 3.
    const uint8_t *p = &s->pair[size_t(k) * 8];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        out[r * 4 + c] = p[(r / 2) * 4 + c];
    break;
  }
  default:
    break;
  }
}

// `DrostCompAnalyzeBlock`: the candidates of block k from its 16 pixels.
void DrostCompAnalyzeBlock(DrostCompState *s, uint32_t k)
{
  const uint8_t *px = &s->cur[size_t(k) * 16];
  uint8_t colour[16];
  uint32_t count[16];
  uint32_t m = 0;
  // Collects the distinct colours in order of first appearance with their pixel counts, so the
  // searches below weigh a colour once instead of visiting 16 pixels.
  for (int i = 0; i < 16; ++i) {
    uint32_t j = 0;
    while (j < m && colour[j] != px[i])
      ++j;
    if (j == m) {
      colour[m] = px[i];
      count[m++] = 0;
    }
    ++count[j];
  }
  // One colour makes solid exact. The words and colours of the other kinds are not written here,
  // so they may be read only after their errors have been checked.
  if (m == 1) {
    s->errSolid[k] = 0;
    s->solidColour[k] = colour[0];
    s->errTwo[k] = s->errQuad[k] = s->errPair[k] = kNotAvailable;
    return;
  }
  s->errSolid[k] = DrostCompFindBestColour(s, colour, count, m, &s->solidColour[k]);

  uint32_t a, b;
  if (m == 2) {
    a = colour[0];
    b = colour[1];
  } else {
    // The two colours farthest apart become the poles of a split. The any flag makes the first
    // pair count even when its distance is 0, as happens with equal palette entries.
    uint32_t far = 0, bi = 0, bj = 1;
    bool any = false;
    for (uint32_t j = 1; j < m; ++j)
      for (uint32_t i = 0; i < j; ++i) {
        uint32_t d = Dist(s, colour[i], colour[j]);
        if (!any || d > far) {
          far = d;
          bi = i;
          bj = j;
          any = true;
        }
      }
    uint32_t bright = s->L[colour[bi]] > s->L[colour[bj]] ? bi : bj;
    uint32_t dark = bright == bi ? bj : bi;
    uint8_t gBright[16], gDark[16], gAbove[16], gBelow[16];
    uint32_t wBright[16], wDark[16], wAbove[16], wBelow[16];
    uint32_t nBright = 0, nDark = 0, nAbove = 0, nBelow = 0;
    uint32_t lumSum = 0;
    for (uint32_t i = 0; i < m; ++i)
      lumSum += count[i] * s->L[colour[i]];
    // Two splits are made in one pass: by the nearer pole, with ties going to dark, and by
    // brightness. The counts add up to 16, so 16 * L > lumSum tests against the mean without a
    // division.
    for (uint32_t i = 0; i < m; ++i) {
      if (count[i] * Dist(s, colour[i], colour[bright]) <
          count[i] * Dist(s, colour[i], colour[dark])) {
        gBright[nBright] = colour[i];
        wBright[nBright++] = count[i];
      } else {
        gDark[nDark] = colour[i];
        wDark[nDark++] = count[i];
      }
      if (16 * s->L[colour[i]] > lumSum) {
        gAbove[nAbove] = colour[i];
        wAbove[nAbove++] = count[i];
      } else {
        gBelow[nBelow] = colour[i];
        wBelow[nBelow++] = count[i];
      }
    }
    uint8_t cDark, cBright;
    uint32_t e1 = DrostCompFindBestColour(s, gBright, wBright, nBright, &cBright) +
                  DrostCompFindBestColour(s, gDark, wDark, nDark, &cDark);
    a = cDark;
    b = cBright;
    // Both splits visit the colours in the same order, so equal dark and below groups mean that
    // the other two groups are equal as well, and a second search would find nothing new.
    bool differ = nDark != nBelow || std::memcmp(gDark, gBelow, nDark) != 0;
    if (differ) {
      uint8_t cBelow, cAbove;
      uint32_t eBelow = DrostCompFindBestColour(s, gBelow, wBelow, nBelow, &cBelow);
      // The below group alone may already cost more than the first split, which saves the search
      // for the above group. The sum is taken in 64 bits so that it cannot wrap.
      if (eBelow <= e1) {
        uint32_t eAbove = DrostCompFindBestColour(s, gAbove, wAbove, nAbove, &cAbove);
        if (uint64_t(eBelow) + eAbove < e1) {
          a = cBelow;
          b = cAbove;
        }
      }
    }
  }
  // The pixels are assigned anew to the nearer of the two final colours, with ties to b, because
  // the palette colours found can lie elsewhere than the poles that formed the groups.
  uint32_t pattern = 0, error = 0;
  for (int p = 0; p < 16; ++p) {
    uint32_t da = Dist(s, a, px[p]), db = Dist(s, b, px[p]);
    if (db <= da) {
      pattern |= 1u << p;
      error += db;
    } else {
      error += da;
    }
  }
  // Keeps bit 15 of the pattern clear by inverting it and swapping the colours, which shows the
  // same picture: 0x8001 becomes 0x7FFE. Two equal colours give 0xFFFF, which turns into 0 and is
  // rejected below.
  if (pattern & 0x8000) {
    pattern ^= 0xFFFF;
    uint32_t t = a;
    a = b;
    b = t;
  }
  s->twoWord[k] = b << 24 | a << 16 | pattern;
  // A pattern of 0 would read as a full block in pixel mode; its picture is solid colour A.
  s->errTwo[k] = pattern ? error : kNotAvailable;

  uint32_t ones[4] = {1, 1, 1, 1};
  uint32_t quadError = 0;
  // One colour for each 2 x 2 quarter, in the order top left, top right, bottom left, bottom
  // right.
  for (int q = 0; q < 4; ++q) {
    int r0 = (q / 2) * 2, c0 = (q % 2) * 2;
    uint8_t p4[4] = {px[r0 * 4 + c0], px[r0 * 4 + c0 + 1], px[(r0 + 1) * 4 + c0],
                     px[(r0 + 1) * 4 + c0 + 1]};
    quadError += DrostCompFindBestColour(s, p4, ones, 4, &s->quad[size_t(k) * 4 + q]);
  }
  s->errQuad[k] = quadError;
  // An exact cheaper kind makes the pair candidate pointless. Its colours are left unwritten,
  // which is why MeasureCosts skips them under the same condition.
  if (quadError == 0 || s->errTwo[k] == 0) {
    s->errPair[k] = kNotAvailable;
    return;
  }
  uint32_t pairError = 0;
  for (int half = 0; half < 2; ++half)
    for (int c = 0; c < 4; ++c) {
      uint8_t p2[2] = {px[half * 8 + c], px[half * 8 + 4 + c]};
      pairError += DrostCompFindBestColour(s, p2, ones, 2, &s->pair[size_t(k) * 8 + half * 4 + c]);
    }
  s->errPair[k] = pairError;
}

namespace {

void CopyCandidates(DrostCompState *s, uint32_t to, uint32_t from)
{
  // errSkip is not copied: it depends on what is shown at the block's own place, while the other
  // errors depend on the pixels alone.
  s->errSolid[to] = s->errSolid[from];
  s->errTwo[to] = s->errTwo[from];
  s->errQuad[to] = s->errQuad[from];
  s->errPair[to] = s->errPair[from];
  s->solidColour[to] = s->solidColour[from];
  s->twoWord[to] = s->twoWord[from];
  std::memcpy(&s->quad[size_t(to) * 4], &s->quad[size_t(from) * 4], 4);
  std::memcpy(&s->pair[size_t(to) * 8], &s->pair[size_t(from) * 8], 8);
}

// ---- Window and budget -------------------------------------------------------------------------

void DrostCompGetHintRates(DrostCompJob *job, uint32_t frame, DrostCompSlot *slot)
{
  DrostCompState *s = job->state;
  const DrostCompSettings &c = job->settings;
  // A table entry of -1 falls back to the default. A rate of 0 becomes four bytes per stored pixel
  // per second.
  int64_t rate = c.rate[frame] != -1 ? c.rate[frame] : c.defaultRate;
  if (rate == 0)
    rate = int64_t(s->w) * s->hs * 4;
  int64_t setting = c.peak[frame] != -1 ? c.peak[frame] : c.defaultPeak;
  int64_t peak;
  // A peak setting of 0 means three times the rate, up to 100 the rate itself, up to 1000 a
  // percentage, and above that bytes per second.
  if (setting == 0)
    peak = 3 * rate;
  else if (setting <= 100)
    peak = rate;
  else if (setting <= 1000)
    peak = setting * rate / 100;
  else
    peak = setting;
  // Converts bytes per second to bytes per frame, so rateNum must not be 0. At 15/1, 90000 becomes
  // 6000, and a peak setting of 150 becomes 9000.
  slot->rate = rate * int64_t(c.rateDen) / int64_t(c.rateNum);
  slot->peak = peak * int64_t(c.rateDen) / int64_t(c.rateNum);
  slot->key = c.key[frame] != 0;
}

// `DrostCompMeasureFrameBits`: bytes of a pixel histogram (changed pixels unless key).
double DrostCompMeasureFrameBits(const DrostCompState *s, const uint8_t *frame,
                                 const uint8_t *other, bool key)
{
  uint32_t hist[256] = {0};
  uint32_t counted = 0;
  size_t n = size_t(s->w) * s->h4;
  // Estimates the entropy of the pixels that count: 64 changed pixels spread evenly over 4 values
  // need 2 bits each, or 16 bytes. With no changed pixel the sum stays 0 and nothing is divided.
  for (size_t i = 0; i < n; ++i)
    if (key || frame[i] != other[i]) {
      ++hist[frame[i]];
      ++counted;
    }
  float sum = 0;
  for (uint32_t v = 0; v < 256; ++v)
    if (hist[v]) {
      float info = -log2f(float(hist[v]) / float(counted));
      sum += (info < 32.0f ? info : 32.0f) * float(hist[v]);
    }
  return double(sum) / 8.0;
}

// `DrostCompAdvanceWindow`: slots move down by one; the next frame enters slot V - 1.
bool DrostCompAdvanceWindow(DrostCompJob *job)
{
  DrostCompState *s = job->state;
  const uint32_t v = s->lookAhead;
  // Slot V - 1 takes the buffer of the old slot V; the old slot 0 becomes the frame before.
  DrostCompSlot old0 = s->slot[0];
  for (uint32_t i = 0; i < v; ++i)
    s->slot[i] = s->slot[i + 1];
  s->slot[v] = old0;
  // Marked empty first, so that once the input has run out the window shrinks from its far end.
  s->slot[v - 1].valid = 0;
  if (s->nextRead < s->frameTotal) {
    DrostCompSlot &slot = s->slot[v - 1];
    DrostCompGetHintRates(job, s->nextRead, &slot);
    if (s->nextRead == job->settings.frames && job->source.reset)
      job->source.reset(job->source.user);  // the ring frame shows the first frame again
    if (!DrostCompFetchFrame(job, &slot, s->nextRead == 0))
      return false;
    slot.valid = 1;
    slot.index = s->nextRead++;
  }
  // Counts the filled slots from slot 0 up to the first empty one; near the end of the input this
  // falls below the look-ahead.
  s->validCount = 0;
  while (s->validCount < v && s->slot[s->validCount].valid)
    ++s->validCount;
  return true;
}

// `DrostCompGetFrameBudget`: advances the window and gives slot 0 its share of the rates.
bool DrostCompGetFrameBudget(DrostCompJob *job, int64_t *budget)
{
  DrostCompState *s = job->state;
  // The first call advances once per look-ahead slot to bring the first frame down to slot 0;
  // later calls advance by a single frame. The estimate array below holds 64 entries, which bounds
  // the look-ahead.
  if (!s->windowFilled) {
    s->windowFilled = 1;
    for (uint32_t i = 0; i < s->lookAhead; ++i)
      if (!DrostCompAdvanceWindow(job))
        return false;
  } else if (!DrostCompAdvanceWindow(job)) {
    return false;
  }
  if (s->validCount == 0)
    return true;
  const uint32_t v = s->lookAhead;
  double estimate[64];
  int64_t rates = 0;
  double sumE = 0;
  for (uint32_t i = 0; i < s->validCount; ++i) {
    // Slot 0 is compared with slot V, which holds the frame that has just left the window; the
    // others are compared with the slot before them.
    const uint8_t *other = i == 0 ? s->slot[v].frame : s->slot[i - 1].frame;
    estimate[i] = DrostCompMeasureFrameBits(s, s->slot[i].frame, other, s->slot[i].key);
    sumE += estimate[i];
    rates += s->slot[i].rate;
  }
  // The window's rates, less what was overspent earlier, are shared out by estimate. Two frames of
  // 6000 bytes with estimates 9000 and 3000 give the first one 9000, if its peak allows.
  int64_t r = rates - s->balance;
  int64_t b;
  if (sumE != 0)
    b = int64_t(double(r > 0 ? r : 0) * estimate[0] / sumE);
  else
    b = s->slot[0].rate - s->balance;
  // The floor of a tenth of the rate is applied before the peak, so the peak has the last word.
  if (b < s->slot[0].rate / 10)
    b = s->slot[0].rate / 10;
  if (b > s->slot[0].peak)
    b = s->slot[0].peak;
  // The balance follows planned budgets, not bytes written. A budget of 9000 at a rate of 6000
  // adds 3000, which lowers the following shares.
  s->balance += b - s->slot[0].rate;
  *budget = b;
  return true;
}

// ---- Cost model --------------------------------------------------------------------------------

// `DrostCompMeasureHistogramBits`: mean information per symbol (0 / 0 for an empty histogram).
float DrostCompMeasureHistogramBits(const uint32_t *hist)
{
  uint32_t total = 0;
  for (int v = 0; v < 256; ++v)
    total += hist[v];
  float sum = 0;
  for (int v = 0; v < 256; ++v)
    if (hist[v]) {
      float info = -log2f(float(hist[v]) / float(total));
      sum += (info < 32.0f ? info : 32.0f) * float(hist[v]);
    }
  return sum / float(total);
}

void MeasureCosts(DrostCompState *s)
{
  // The tables are static and cleared on entry, so two calls must not run at the same time.
  static uint32_t hs[256], ht[256], hph[256], hpl[256], hq[256], hr[256], hp[256];
  for (uint32_t *h : {hs, ht, hph, hpl, hq, hr, hp})
    std::memset(h, 0, 256 * 4);
  // A block feeds the histograms of the finer kinds only while no coarser kind is exact, so the
  // estimates come from blocks that may really need those kinds. These tests also keep unwritten
  // candidate data out of the counts.
  for (uint32_t k = 0; k < s->n; ++k) {
    if (s->errSkip[k] == 0)
      continue;
    ++hs[s->solidColour[k]];
    if (s->errSolid[k] == 0)
      continue;
    uint32_t w = s->twoWord[k];
    ++ht[(w >> 16) & 0xFF];
    ++ht[w >> 24];
    ++hph[(w >> 8) & 0xFF];
    ++hpl[w & 0xFF];
    for (int i = 0; i < 4; ++i)
      ++hq[s->quad[size_t(k) * 4 + i]];
    if (s->errTwo[k] == 0 || s->errQuad[k] == 0)
      continue;
    for (int i = 0; i < 8; ++i)
      ++hr[s->pair[size_t(k) * 8 + i]];
    if (s->errPair[k] == 0)
      continue;
    for (int i = 0; i < 16; ++i)
      ++hp[s->cur[size_t(k) * 16 + i]];
  }
  float p = DrostCompMeasureHistogramBits(hs);
  float t = 2 * DrostCompMeasureHistogramBits(ht) + DrostCompMeasureHistogramBits(hph) +
            DrostCompMeasureHistogramBits(hpl);
  float q = 4 * DrostCompMeasureHistogramBits(hq);
  float r = 8 * DrostCompMeasureHistogramBits(hr);
  float f = 16 * DrostCompMeasureHistogramBits(hp);
  // Makes a finer kind dearer than the coarser ones it can follow, so a step costs bits: p = 5 and
  // t = 4 turn t into 10. Two-colour and quadrant are not ordered against each other. A NaN from
  // an empty histogram fails the comparisons and stays.
  if (p >= t)
    t = 2 * p;
  if (p >= q)
    q = 2 * p;
  if (q >= r)
    r = 2 * q;
  if (t >= r)
    r = 2 * t;
  if (r >= f)
    f = 2 * r;
  f = f + 2;
  r = r + 2;
  q = q + 1;
  s->cost[DK_SKIP] = 0;
  s->cost[DK_SOLID] = p;
  s->cost[DK_TWO] = t;
  s->cost[DK_QUAD] = q;
  s->cost[DK_PAIR] = r;
  s->cost[DK_FULL] = f;
}

// ---- Allocation --------------------------------------------------------------------------------

uint32_t KindError(const DrostCompState *s, uint32_t k, uint32_t kind)
{
  switch (kind) {
  case DK_SKIP:
    return s->errSkip[k];
  case DK_SOLID:
    return s->errSolid[k];
  case DK_TWO:
    return s->errTwo[k];
  case DK_QUAD:
    return s->errQuad[k];
  case DK_PAIR:
    return s->errPair[k];
  default:
    // Full blocks store the pixels themselves and so have no error.
    return 0;
  }
}

// A worth of 0 / 0 (NaN) ranks below every number.
bool Greater(double a, double b) { return a > b || (std::isnan(b) && !std::isnan(a)); }
bool GreaterOrEqual(double a, double b) { return a >= b || (std::isnan(b) && !std::isnan(a)); }

double Worth(const DrostCompState *s, uint32_t k, uint32_t from, uint32_t to)
{
  float step = s->cost[to] - s->cost[from];
  // The unsigned difference is read as signed, so going from error 100 to 400 counts as -300. A
  // gain of 1200 for 8 more bits is worth 150.
  int32_t gain = int32_t(KindError(s, k, from) - KindError(s, k, to));
  return double(gain) / double(step);
}

// The best next step of block k from its current kind; false when none is worth queueing.
bool BestStep(const DrostCompState *s, uint32_t k, uint32_t *next, double *worth)
{
  const uint32_t kind = s->kind[k];
  double best = 0;
  uint32_t to = 0;
  auto first = [&](uint32_t b, double wb) {
    to = b;
    best = wb;
  };
  auto strict = [&](uint32_t b) {
    double wb = Worth(s, k, kind, b);
    if (Greater(wb, best)) {
      best = wb;
      to = b;
    }
  };
  auto loose = [&](uint32_t b) {
    double wb = Worth(s, k, kind, b);
    if (GreaterOrEqual(wb, best)) {
      best = wb;
      to = b;
    }
  };
  // Steps lead to finer kinds, and skip may jump straight to any of them. The first target sets
  // the mark that the others have to beat.
  switch (kind) {
  case DK_SKIP:
    first(DK_SOLID, Worth(s, k, kind, DK_SOLID));
    strict(DK_TWO);
    strict(DK_QUAD);
    strict(DK_PAIR);
    strict(DK_FULL);
    break;
  case DK_SOLID:
    first(DK_TWO, Worth(s, k, kind, DK_TWO));
    // On a tie, a block that began the frame as solid stays with the earlier target, while one
    // that came from skip moves on to the later one.
    if (s->startedSolid[k]) {
      strict(DK_QUAD);
      strict(DK_PAIR);
    } else {
      loose(DK_QUAD);
      loose(DK_PAIR);
    }
    strict(DK_FULL);
    break;
  case DK_TWO:
    // Two-colour and quadrant may follow one another only towards the dearer one; -1 stands for a
    // closed way and loses to any worth above it.
    first(DK_QUAD, s->cost[DK_QUAD] > s->cost[DK_TWO] ? Worth(s, k, kind, DK_QUAD) : -1.0);
    strict(DK_PAIR);
    strict(DK_FULL);
    break;
  case DK_QUAD:
    first(DK_TWO, s->cost[DK_TWO] > s->cost[DK_QUAD] ? Worth(s, k, kind, DK_TWO) : -1.0);
    strict(DK_PAIR);
    strict(DK_FULL);
    break;
  case DK_PAIR:
    first(DK_FULL, Worth(s, k, kind, DK_FULL));
    break;
  default:
    return false;
  }
  // A step that does not lower the error is never taken: two-colour and quadrant with a worth of
  // -1 would otherwise trade places for ever while the budget stands still.
  if (std::isnan(best) || best < 0)
    return false;
  *next = to;
  *worth = best;
  return true;
}

void Queue(DrostCompState *s, uint32_t k)
{
  uint32_t next;
  double worth;
  // An exact block leaves the race. The tree holds just the block number and its worth, so the
  // target is kept in nextKind; requeueing after a pop leaves at most one entry per block.
  if (KindError(s, k, s->kind[k]) == 0 || !BestStep(s, k, &next, &worth))
    return;
  s->nextKind[k] = uint8_t(next);
  UtilPrioTreeInsert(&s->prio, int32_t(k), worth);
}

void Allocate(DrostCompJob *job, int64_t frameBudget, bool key, bool refresh)
{
  DrostCompState *s = job->state;
  MeasureCosts(s);
  double expected = 0;
  DrostSoundPacker *p = job->sound;
  // Sets aside the sound's expected share: decoded bytes per frame times the stored ratio so far.
  // At 44100 bytes per second and a duration of 10000, 4410 bytes at a ratio of one half reserve
  // 2205. Before any sound is packed nothing is reserved.
  if (p && p->totalDecoded)
    expected = double(p->blockSize) * p->rate * double(s->duration) / 100000.0 *
               double(p->totalStored) / double(p->totalDecoded);
  double budget = 8.0 * (double(frameBudget) - expected);
  if (budget < 0)
    budget = 0;
  // Key and refresh frames begin with solid blocks and pay for them up front. If that uses up the
  // budget, the loop below does not run and the blocks stay solid.
  const bool solidStart = key || refresh;
  if (solidStart)
    budget -= double(s->n) * s->cost[DK_SOLID];
  UtilPrioTreeInit(&s->prio, 0);
  for (uint32_t k = 0; k < s->n; ++k) {
    s->kind[k] = uint8_t(solidStart ? DK_SOLID : DK_SKIP);
    s->startedSolid[k] = solidStart;
    Queue(s, k);
  }
  // Takes the step with the highest worth first. The budget is tested before the pop, so the last
  // step may overrun it; its block is then queued again with the step that follows from its new
  // kind.
  while (budget > 0) {
    PrioTreeNode *node = UtilPrioTreePopMax(&s->prio);
    if (!node)
      break;
    uint32_t k = uint32_t(node->value);
    uint32_t from = s->kind[k], to = s->nextKind[k];
    budget -= double(s->cost[to] - s->cost[from]);
    s->kind[k] = uint8_t(to);
    s->startedSolid[k] = 0;
    Queue(s, k);
  }
  // Entries can remain when the budget ran out before the steps did.
  UtilPrioTreeReset(&s->prio);
}

// ---- Skip errors -------------------------------------------------------------------------------

uint32_t SkipError(const DrostCompState *s, uint32_t k)
{
  const uint8_t *r = &s->recon[size_t(k) * 16], *px = &s->cur[size_t(k) * 16];
  // A shown pixel outside the frame's usable palette range rules out skipping, even if the index
  // matches the input.
  for (int i = 0; i < 16; ++i)
    if (r[i] < s->palFirst || r[i] >= s->palEnd)
      return kSkipImpossible;
  if (std::memcmp(r, px, 16) == 0)
    return 0;
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i)
    sum += Dist(s, r[i], px[i]);
  return sum;
}

void AnalyzeSkipAndCandidates(DrostCompState *s, bool key, bool paletteChanged)
{
  const uint32_t lookBack = s->w / 4;
  for (uint32_t k = 0; k < s->n; ++k) {
    const uint8_t *px = &s->cur[size_t(k) * 16];
    uint32_t skip = key ? kNotAvailable : SkipError(s, k);
    s->errSkip[k] = skip;
    // A block already shown exactly gets no candidates. Its solidColour, twoWord and the rest keep
    // old contents, so later code has to look at errSkip before using them.
    if (skip == 0) {
      s->errSolid[k] = s->errTwo[k] = s->errQuad[k] = s->errPair[k] = kNotAvailable;
      continue;
    }
    bool plain = skip != kSkipImpossible && skip != kNotAvailable;
    // The palette must be unchanged too, because the stored errors were computed from its distance
    // table.
    if (plain && !paletteChanged && s->havePrevBlocks &&
        std::memcmp(px, &s->prevBlocks[size_t(k) * 16], 16) == 0) {
      // Unchanged since the previous input frame: the candidates still hold.
    } else {
      // Looks back over w / 4 blocks, or to the frame's start, for identical pixels and takes over
      // their candidates. Blocks with errSkip 0 are passed over because they may hold none.
      bool found = false;
      for (uint32_t j = k > lookBack ? k - lookBack : 0; j < k; ++j)
        if (s->errSkip[j] != 0 && std::memcmp(&s->cur[size_t(j) * 16], px, 16) == 0) {
          CopyCandidates(s, k, j);
          found = true;
          break;
        }
      if (!found)
        DrostCompAnalyzeBlock(s, k);
    }
    if (plain) {
      uint8_t shown[16];
      // A candidate that draws what is already on screen lends its error to skip, so the step to
      // it shows no gain and does not draw bits for an unchanged picture.
      for (uint32_t kind : {DK_SOLID, DK_TWO, DK_QUAD, DK_PAIR}) {
        if (KindError(s, k, kind) == kNotAvailable)
          continue;
        DrostCompDrawCandidate(s, k, kind, shown);
        if (std::memcmp(shown, &s->recon[size_t(k) * 16], 16) == 0)
          s->errSkip[k] = KindError(s, k, kind);
      }
    }
  }
}

// Blocks that stay the same into a frame with a new palette are not worth refining now.
void RaiseForNextPalette(DrostCompState *s, const uint8_t *next)
{
  for (uint32_t k = 0; k < s->n; ++k) {
    uint32_t bx = k % s->bw, by = k / s->bw;
    const uint8_t *src = next + size_t(by) * 4 * s->srcPitch + bx * 4;
    bool same = true;
    for (int r = 0; r < 4 && same; ++r)
      same = std::memcmp(src + size_t(r) * s->srcPitch, &s->cur[size_t(k) * 16 + r * 4], 4) == 0;
    if (!same)
      continue;
    // Kinds lifted to the same value differ by 0, so moving between them gains nothing. Exact
    // kinds keep their 0, and errors already at or above kRaised are left alone.
    for (uint32_t *e : {&s->errSkip[k], &s->errSolid[k], &s->errTwo[k], &s->errQuad[k],
                        &s->errPair[k]})
      if (*e != 0 && *e < kRaised)
        *e = kRaised;
  }
}

// Decisions become block records; the reconstruction follows them.
void ApplyDecisions(DrostCompState *s)
{
  // SkipError reads recon in the next frame, so it must hold exactly what the record shows; a
  // skipped block therefore leaves it as it was.
  for (uint32_t k = 0; k < s->n; ++k) {
    uint8_t *r = &s->recon[size_t(k) * 16];
    switch (s->kind[k]) {
    case DK_SKIP:
      s->record[k] = DROST_REC_SKIP;
      break;
    case DK_SOLID:
      s->record[k] = DROST_REC_SOLID + s->solidColour[k];
      DrostCompDrawCandidate(s, k, DK_SOLID, r);
      break;
    case DK_TWO: {
      uint32_t w = s->twoWord[k];
      s->record[k] = (w & 0xFFFF) | ((w >> 16) << 16);
      DrostCompDrawCandidate(s, k, DK_TWO, r);
      break;
    }
    case DK_QUAD:
      // The record carries just the kind; the colours stay in the quad array, as pair colours do
      // in theirs.
      s->record[k] = DROST_REC_QUAD;
      DrostCompDrawCandidate(s, k, DK_QUAD, r);
      break;
    case DK_PAIR:
      s->record[k] = DROST_REC_PAIR;
      DrostCompDrawCandidate(s, k, DK_PAIR, r);
      break;
    default:
      s->record[k] = DROST_REC_PIXELS;
      std::memcpy(r, &s->cur[size_t(k) * 16], 16);
      break;
    }
  }
}

void ReportRecon(DrostCompJob *job, uint32_t frame)
{
  DrostCompState *s = job->state;
  if (!job->recon)
    return;
  // Turns the block order back into rows of w bytes, and only when a callback is set.
  std::vector<uint8_t> pic(size_t(s->w) * s->hs);
  for (uint32_t k = 0; k < s->n; ++k) {
    uint32_t bx = k % s->bw, by = k / s->bw;
    for (int r = 0; r < 4; ++r)
      std::memcpy(&pic[(size_t(by) * 4 + r) * s->w + bx * 4], &s->recon[size_t(k) * 16 + r * 4], 4);
  }
  job->recon(job->reconUser, frame, pic.data(), s->w, s->hs);
}

}  // namespace

// `DrostCompGatherBlocks`: 16 bytes per block, 4 rows at the source pitch.
void DrostCompGatherBlocks(const DrostCompState *s, const uint8_t *frame, uint8_t *blocks)
{
  // Puts the 16 pixels of a block side by side so that blocks can be compared with one memcmp.
  // With 80 blocks in a row, block 81 starts at row 4, column 4.
  for (uint32_t k = 0; k < s->n; ++k) {
    uint32_t bx = k % s->bw, by = k / s->bw;
    const uint8_t *src = frame + size_t(by) * 4 * s->srcPitch + bx * 4;
    for (int r = 0; r < 4; ++r)
      std::memcpy(blocks + size_t(k) * 16 + r * 4, src + size_t(r) * s->srcPitch, 4);
  }
}

// Runs the first pass: per frame it packs sound, measures and allocates blocks, then writes the
// runs to the temporary file. Returns 0 on cancel, a failed fetch or a write error.
int DrostCompAnalyzeFrames(DrostCompJob *job)
{
  if (!DrostCompSetUp(job))
    return 0;
  DrostCompState *s = job->state;
  const DrostCompSettings &c = job->settings;
  FileStream *temp = job->temp;
  DrostSoundPacker *p = job->sound;
  uint64_t delivered = 0;
  int64_t budget = 0;
  bool key = false, changed = false;
  uint32_t sinceKey = 0;
  for (uint32_t i = 0; i < s->frameTotal; ++i) {
    job->frame = i;
    // The last frame brings this to 92, leaving the rest of the scale free.
    job->percent = (i * 92 + 92) / s->frameTotal;
    uint64_t sizeAt = StreamTell(temp);
    // Reserves the sound size in front of the frame; it is patched once the chunk's size is known
    // and stays 0 without sound.
    StreamWriteU32(temp, 0);
    if (p) {
      uint64_t b = uint64_t(p->blockSize) * p->rate;
      // Keeps the sound one second ahead of the end of this frame. At 22050 bytes per second and a
      // duration of 10000, frame 0 asks for 24255 bytes, rounded up to 24256.
      uint64_t target = b + b * uint64_t(s->duration) * (i + 1) / 100000;
      if (delivered < target) {
        uint32_t chunk = DrostCompPackSound(p, uint32_t((target - delivered + 3) & ~uint64_t(3)));
        // Counts what was really decoded, so a short chunk is made up for in a later frame.
        delivered += p->chunkDecoded;
        if (chunk) {
          uint64_t end = StreamTell(temp);
          StreamSeek(temp, sizeAt);
          StreamWriteU32(temp, chunk);
          StreamSeek(temp, end);
        }
      }
    }
    if (i == 0 && !DrostCompGetFrameBudget(job, &budget))
      return 0;
    if (i == 0)
      changed = s->slot[0].changed;
    key = s->slot[0].key;
    if (*job->cancel)
      return 0;
    if (changed)
      BuildColourTables(s, s->slot[0].palette);
    // The pixels, palette range and key mark are taken from slot 0 now, because the budget call
    // below moves the window and puts the next frame there.
    DrostCompGatherBlocks(s, s->slot[0].frame, s->cur.data());
    s->palFirst = s->slot[0].palStart;
    s->palEnd = s->slot[0].palStart + s->slot[0].palCount;
    if (s->palEnd > 256)
      s->palEnd = 256;
    const bool frameChanged = changed;
    // Saved because the next call overwrites budget with that of the following frame, whose
    // palette change must be known before this frame is allocated.
    int64_t frameBudget = budget;
    bool nextChanged = false;
    if (i + 1 < s->frameTotal) {
      if (!DrostCompGetFrameBudget(job, &budget))
        return 0;
      nextChanged = s->slot[0].changed;
    }
    changed = nextChanged;

    AnalyzeSkipAndCandidates(s, key, frameChanged);
    if (nextChanged && s->validCount)
      RaiseForNextPalette(s, s->slot[0].frame);
    bool refresh = false;
    if (key) {
      // A key frame restarts the count: with refresh 10 and a key at frame 0, frame 10 is the
      // first refresh if no other key comes between.
      sinceKey = 0;
    } else if (c.refresh > 0 && ++sinceKey >= uint32_t(c.refresh)) {
      refresh = true;
      sinceKey = 0;
    }
    Allocate(job, frameBudget, key, refresh);
    if (!key) {
      uint32_t coded = 0;
      bool promote = false;
      // Counts coded blocks and stops as soon as the limit is passed, since the exact number is
      // not needed.
      for (uint32_t k = 0; k < s->n && !promote; ++k)
        if (s->kind[k] != DK_SKIP && ++coded > s->autoKeyBlocks)
          promote = true;
      if (promote) {
        char text[96];
        std::snprintf(text, sizeof text, "Auto-key-framing frame %i...",
                      int(c.firstInputFrame + i + 1));
        if (job->status)
          job->status(text, 0);
        if (*job->cancel)
          return 0;
        // Blocks that matched exactly have no candidates yet, but a key frame cannot skip them.
        // Raising errSkip from 0 also makes MeasureCosts count them.
        for (uint32_t k = 0; k < s->n; ++k) {
          if (s->errSkip[k] == 0)
            DrostCompAnalyzeBlock(s, k);
          s->errSkip[k] = kRaised;
        }
        // Written into the caller's table, so the mark outlives this pass. The frame is then
        // allocated again from solid blocks with the same budget.
        c.key[i] = 1;
        ++job->autoKeys;
        sinceKey = 0;
        Allocate(job, frameBudget, true, false);
      }
    }
    // Kept for the next frame's test for unchanged input blocks; it must be copied before cur is
    // filled again.
    std::memcpy(s->prevBlocks.data(), s->cur.data(), s->cur.size());
    s->havePrevBlocks = 1;
    // Must come before the report, which copies out the updated reconstruction.
    ApplyDecisions(s);
    ReportRecon(job, i);
    DrostCompRunWriters(job, false);
    job->outputBytes = StreamTell(temp);
    for (DrostTree *t : s->tree)
      DrostCompResetTreeStats(t);
    // Checked once per frame. Setting the cancel flag also stops other work that watches it.
    if (temp->writeError) {
      if (job->status)
        job->status("Error writing to disk - probably out of disk space.", 2);
      job->writeError = 1;
      *job->cancel = 1;
      return 0;
    }
  }
  return 1;
}
