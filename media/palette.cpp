// Palette reduction: box splitting of the colour histogram, the matching of new colours to the
// previous palette, nearest-colour search with its cache, source-palette remaps and the row
// mappers of palette output. Platform-free.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/media.h"
#include "media/palette.h"

const uint8_t kMediaSystemColors[20][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0}, {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

void MediaPutSystemColors(uint8_t *palette)
{
  std::memcpy(palette, kMediaSystemColors[0], 30);
  std::memcpy(palette + 3 * MEDIA_SYSTEM_HIGH_START, kMediaSystemColors[10], 30);
}

namespace {

// Channel weights of the error measure, red, green, blue.
const uint64_t kWeight[3] = {30, 58, 12};

// (a - b)^2 of two 6-bit values at a x 64 + b.
struct SquareTable {
  uint16_t v[4096];
  SquareTable()
  {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b)
        v[a * 64 + b] = uint16_t((a - b) * (a - b));
  }
};
const SquareTable g_square;

inline uint32_t Channel(uint32_t cell, int ch) { return (cell >> (12 - 6 * ch)) & 63; }

// Sums of one set of colours: count, and per channel the sums of count x c and count x c^2.
struct Sums {
  uint64_t n;
  uint64_t s1[3], s2[3];
  void Add(const Sums &o)
  {
    n += o.n;
    for (int c = 0; c < 3; ++c)
      s1[c] += o.s1[c], s2[c] += o.s2[c];
  }
  void AddColor(uint32_t cell, uint64_t count)
  {
    n += count;
    for (int c = 0; c < 3; ++c) {
      uint64_t v = Channel(cell, c);
      s1[c] += count * v;
      s2[c] += count * v * v;
    }
  }
};

// Error about the mean from the sums; the mean is truncated (the 8-bit mean is 4 x sum / n
// rounded down, and the error measures against that mean / 4 in 6-bit units).
uint64_t ErrorOf(const Sums &s, uint8_t *mean)
{
  uint64_t e = 0;
  for (int c = 0; c < 3; ++c) {
    uint64_t m8 = s.n ? 4 * s.s1[c] / s.n : 0;
    uint64_t m = m8 >> 2;
    if (mean)
      mean[c] = uint8_t(m8);
    // sum of count x (c - m)^2, never negative, so the order of terms keeps it unsigned
    e += kWeight[c] * (s.s2[c] + m * m * s.n - 2 * m * s.s1[c]);
  }
  return e;
}

struct Box {
  uint32_t begin, end;
  uint64_t error;
  uint8_t mean[3];
  MediaBoxSplit split;
  uint64_t gain;  // error lowered by the best split (0 when none lowers it)
};

void FindSplit(const MediaBoxColor *colors, Box *box)
{
  MediaBestBoxSplit(colors + box->begin, box->end - box->begin, &box->split);
  uint64_t after = box->split.error[0] + box->split.error[1];
  box->gain = box->split.candidate != -2 && after < box->error ? box->error - after : 0;
}

inline uint64_t Isqrt(uint64_t v)
{
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > v)
    bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

inline uint32_t Dist2(const uint8_t *a, const uint8_t *b)
{
  int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return uint32_t(dr * dr + dg * dg + db * db);
}

inline uint32_t AbsDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint64_t MediaBoxError(const MediaBoxColor *colors, uint32_t n, uint8_t *mean)
{
  Sums s = {};
  for (uint32_t i = 0; i < n; ++i)
    s.AddColor(colors[i].cell, colors[i].count);
  return ErrorOf(s, mean);
}

void MediaBestBoxSplit(const MediaBoxColor *colors, uint32_t n, MediaBoxSplit *split)
{
  split->candidate = -2;
  split->error[0] = split->error[1] = 0;
  std::memset(split->mean, 0, sizeof split->mean);
  if (n < 2)
    return;
  if (n == 2) {
    split->candidate = -1;
    for (int h = 0; h < 2; ++h)
      for (int c = 0; c < 3; ++c)
        split->mean[h][c] = uint8_t(Channel(colors[h].cell, c) * 4);
    return;
  }
  // A corner holds a colour when every tested channel is at most the threshold, so per colour
  // the largest tested channel decides: sums bucketed by (tested channels, that largest value)
  // and summed up over the thresholds give every candidate's inside half in one pass.
  Sums bucket[8][64];
  std::memset(bucket, 0, sizeof bucket);
  Sums total = {};
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t cell = colors[i].cell;
    Sums one = {};
    one.AddColor(cell, colors[i].count);
    total.Add(one);
    uint32_t v[3] = {Channel(cell, 0), Channel(cell, 1), Channel(cell, 2)};
    for (uint32_t tested = 1; tested < 8; ++tested) {
      uint32_t key = 0;
      for (int c = 0; c < 3; ++c)
        if ((tested >> c) & 1 && v[c] > key)
          key = v[c];
      bucket[tested][key].Add(one);
    }
  }
  for (uint32_t tested = 1; tested < 8; ++tested)
    for (int t = 1; t < 64; ++t)
      bucket[tested][t].Add(bucket[tested][t - 1]);
  uint64_t best = ~uint64_t(0);
  for (int32_t i = 0; i < 512; ++i) {
    uint32_t tested = ~uint32_t(i >> 6) & 7;  // bits 6, 7, 8 leave red, green, blue untested
    if (!tested)
      continue;  // everything inside
    const Sums &in = bucket[tested][i & 63];
    if (in.n == 0 || in.n == total.n)
      continue;
    Sums rest = total;
    rest.n -= in.n;
    for (int c = 0; c < 3; ++c)
      rest.s1[c] -= in.s1[c], rest.s2[c] -= in.s2[c];
    uint8_t m[2][3];
    uint64_t e0 = ErrorOf(in, m[0]), e1 = ErrorOf(rest, m[1]);
    if (e0 + e1 < best) {
      best = e0 + e1;
      split->candidate = i;
      split->error[0] = e0;
      split->error[1] = e1;
      std::memcpy(split->mean, m, sizeof m);
    }
  }
}

uint32_t MediaReduceColors(uint8_t *palette, uint64_t *histogram, uint32_t start, uint32_t count,
                           uint32_t reservedLow, uint32_t reservedHigh, const uint64_t *usage,
                           MediaProgressFn progress)
{
  if (start >= 256 || count == 0)
    return 0;
  if (count > 256 - start)
    count = 256 - start;
  // The reserved entries stay inside the range; whatever is left is made.
  if (reservedLow > count)
    reservedLow = count;
  if (reservedHigh > count - reservedLow)
    reservedHigh = count - reservedLow;
  for (uint32_t j = start; j < start + reservedLow; ++j)
    histogram[MediaColorCell(palette[3 * j], palette[3 * j + 1], palette[3 * j + 2])] = 0;
  for (uint32_t j = start + count - reservedHigh; j < start + count; ++j)
    histogram[MediaColorCell(palette[3 * j], palette[3 * j + 1], palette[3 * j + 2])] = 0;
  uint32_t d = count - reservedLow - reservedHigh;
  if (d == 0)
    return 0;

  std::vector<MediaBoxColor> colors;
  std::vector<Box> boxes;
  try {
    for (uint32_t c = 0; c < MEDIA_HISTOGRAM_CELLS; ++c)
      if (histogram[c])
        colors.push_back({c, histogram[c]});
    boxes.reserve(d);
  } catch (...) {
    if (progress)
      progress("Out of memory", 2);
    return 0;
  }
  if (colors.empty())
    return 0;
  Box first = {};
  first.begin = 0;
  first.end = uint32_t(colors.size());
  first.error = MediaBoxError(colors.data(), first.end, first.mean);
  FindSplit(colors.data(), &first);
  boxes.push_back(first);
  std::vector<MediaBoxColor> scratch;
  for (uint32_t s = 0; boxes.size() < d; ++s) {
    if (progress) {
      char text[64];
      std::snprintf(text, sizeof text, "Reducing the number of colors (%u%%)...",
                    unsigned(100 * uint64_t(s) / d + 1));
      if (progress(text, s == 0 ? 1 : 0))
        break;
    }
    size_t pick = boxes.size();
    for (size_t b = 0; b < boxes.size(); ++b)
      if (boxes[b].gain && (pick == boxes.size() || boxes[b].gain > boxes[pick].gain))
        pick = b;
    if (pick == boxes.size())
      break;
    Box &box = boxes[pick];
    const MediaBoxSplit split = box.split;
    // Inside half first, each half in its previous order.
    uint32_t n = box.end - box.begin, inside = 1;
    MediaBoxColor *c = colors.data() + box.begin;
    if (split.candidate >= 0) {
      scratch.clear();
      inside = 0;
      for (uint32_t i = 0; i < n; ++i)
        if (MediaSplitInside(c[i].cell, split.candidate))
          c[inside++] = c[i];
        else
          scratch.push_back(c[i]);
      std::memcpy(c + inside, scratch.data(), scratch.size() * sizeof(MediaBoxColor));
    }
    Box rest = {};
    rest.begin = box.begin + inside;
    rest.end = box.end;
    rest.error = split.error[1];
    std::memcpy(rest.mean, split.mean[1], 3);
    box.end = rest.begin;
    box.error = split.error[0];
    std::memcpy(box.mean, split.mean[0], 3);
    FindSplit(colors.data(), &box);
    FindSplit(colors.data(), &rest);
    boxes.push_back(rest);
  }
  uint32_t made = uint32_t(boxes.size());
  uint8_t made3[256 * 3];
  for (uint32_t b = 0; b < made; ++b)
    std::memcpy(made3 + 3 * b, boxes[b].mean, 3);
  uint32_t at = start + reservedLow;
  if (progress)
    progress("Minimizing palette changes...", 1);
  MediaMinimizePaletteChanges(palette, at, made3, d, made, usage);
  return made;
}

void MediaMinimizePaletteChanges(uint8_t *palette, uint32_t start, const uint8_t *colors,
                                 uint32_t slots, uint32_t made, const uint64_t *usage)
{
  if (start >= 256)
    return;
  if (slots > 256 - start)
    slots = 256 - start;
  if (made > slots)
    made = slots;
  if (made == 0)
    return;
  const uint8_t *prev = palette + 3 * start;
  struct Tables {
    uint32_t dist2[256][256];
    uint64_t cost[256][256];
  };
  std::unique_ptr<Tables> tables(new (std::nothrow) Tables);
  if (!tables)
    return;  // the slots keep their colours
  auto &dist2 = tables->dist2;
  auto &cost = tables->cost;
  uint64_t use[256];
  for (uint32_t j = 0; j < slots; ++j)
    use[j] = usage ? usage[start + j] : 0;
  for (uint32_t i = 0; i < made; ++i)
    for (uint32_t j = 0; j < slots; ++j) {
      dist2[i][j] = Dist2(colors + 3 * i, prev + 3 * j);
      // usage x (100 x distance, truncated)
      cost[i][j] = use[j] * Isqrt(uint64_t(dist2[i][j]) * 10000);
    }
  // Order of (colour i, slot j) pairs: smaller cost, then larger usage, then smaller distance,
  // then smaller |i - j|; true when (i, j) comes before (k, l).
  auto better = [&](uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
    if (cost[i][j] != cost[k][l])
      return cost[i][j] < cost[k][l];
    if (use[j] != use[l])
      return use[j] > use[l];
    if (dist2[i][j] != dist2[k][l])
      return dist2[i][j] < dist2[k][l];
    return AbsDiff(i, j) < AbsDiff(k, l);
  };
  // Among the placements a pass could make next: the largest cost, the first found on a tie
  // unless a later one is nearer, or as near with a smaller |i - j|.
  auto wanted = [&](uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
    if (cost[i][j] != cost[k][l])
      return cost[i][j] > cost[k][l];
    if (dist2[i][j] != dist2[k][l])
      return dist2[i][j] < dist2[k][l];
    return AbsDiff(i, j) < AbsDiff(k, l);
  };

  uint8_t candidate[2][256 * 3];
  uint64_t total[2];
  for (int pass = 0; pass < 2; ++pass) {
    // pass 0 colour-driven, pass 1 slot-driven
    uint8_t *out = candidate[pass];
    std::memcpy(out, prev, 3 * size_t(slots));
    bool colorPlaced[256] = {}, slotTaken[256] = {};
    uint32_t best[256];  // each colour's best free slot (pass 0) or each slot's best colour
    const uint32_t owners = pass == 0 ? made : slots, others = pass == 0 ? slots : made;
    auto pair = [&](uint32_t owner, uint32_t other, uint32_t *i, uint32_t *j) {
      *i = pass == 0 ? owner : other;
      *j = pass == 0 ? other : owner;
    };
    auto ownerDone = [&](uint32_t o) { return pass == 0 ? colorPlaced[o] : slotTaken[o]; };
    auto otherDone = [&](uint32_t o) { return pass == 0 ? slotTaken[o] : colorPlaced[o]; };
    auto findBest = [&](uint32_t o) {
      uint32_t b = others;
      for (uint32_t x = 0; x < others; ++x) {
        if (otherDone(x))
          continue;
        uint32_t i, j, k, l;
        pair(o, x, &i, &j);
        if (b != others)
          pair(o, b, &k, &l);
        if (b == others || better(i, j, k, l))
          b = x;
      }
      best[o] = b;
    };
    for (uint32_t o = 0; o < owners; ++o)
      findBest(o);
    for (uint32_t placed = 0; placed < made; ++placed) {
      uint32_t pick = owners;
      for (uint32_t o = 0; o < owners; ++o) {
        if (ownerDone(o))
          continue;
        uint32_t i, j, k, l;
        pair(o, best[o], &i, &j);
        if (pick != owners)
          pair(pick, best[pick], &k, &l);
        if (pick == owners || wanted(i, j, k, l))
          pick = o;
      }
      uint32_t i, j;
      pair(pick, best[pick], &i, &j);
      std::memcpy(out + 3 * j, colors + 3 * i, 3);
      colorPlaced[i] = slotTaken[j] = true;
      uint32_t gone = best[pick];
      for (uint32_t o = 0; o < owners; ++o)
        if (!ownerDone(o) && best[o] == gone)
          findBest(o);
    }
    total[pass] = 0;
    for (uint32_t j = 0; j < slots; ++j)
      total[pass] += use[j] * Isqrt(uint64_t(Dist2(out + 3 * j, prev + 3 * j)) * 10000);
  }
  const uint8_t *chosen = total[0] < total[1] ? candidate[0] : candidate[1];
  std::memcpy(palette + 3 * start, chosen, 3 * size_t(slots));
}

uint8_t MediaNearestColorCached(MediaInput *input, uint32_t cell)
{
  uint16_t *cache = reinterpret_cast<uint16_t *>(input->colorCache);
  if (cache[cell])
    return uint8_t(cache[cell] - 256);
  uint32_t r = (cell >> 12) * 64, g = ((cell >> 6) & 63) * 64, b = (cell & 63) * 64;
  uint32_t end = input->palStart + input->palCount;
  if (end > 256)
    end = 256;
  uint32_t bestIndex = input->palStart, bestDist = ~0u;
  for (uint32_t j = input->palStart; j < end; ++j) {
    const uint8_t *p = input->palette + 3 * j;
    uint32_t d = g_square.v[r + (p[0] >> 2)] + g_square.v[g + (p[1] >> 2)] +
                 g_square.v[b + (p[2] >> 2)];
    if (d < bestDist) {
      bestDist = d;
      bestIndex = j;
      if (d == 0)
        break;
    }
  }
  cache[cell] = uint16_t(bestIndex + 256);
  return uint8_t(bestIndex);
}

void MediaBuildPaletteRemap(uint8_t *remap, const uint8_t *outPalette, const uint8_t *srcPalette,
                            uint32_t start, uint32_t count)
{
  if (start > 255)
    start = 255;
  if (count == 0)
    count = 1;
  if (count > 256 - start)
    count = 256 - start;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t first = i >= start && i < start + count ? i - start : 0;
    uint64_t bestCost = ~uint64_t(0);
    uint32_t best = start + first;
    for (uint32_t step = 0; step < count; ++step) {
      uint32_t j = start + (first + step) % count;
      uint32_t d = Dist2(srcPalette + 3 * i, outPalette + 3 * j);
      uint64_t c = 256 * uint64_t(d) + AbsDiff(i, j);
      if (c < bestCost) {
        bestCost = c;
        best = j;
      }
      if (d == 0)
        break;
    }
    remap[i] = uint8_t(best);
  }
}

void MediaRowNearest16(void *dst, const void *src, int count, const void *context)
{
  MediaInput *in = const_cast<MediaInput *>(static_cast<const MediaInput *>(context));
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  for (int x = 0; x < count; ++x) {
    uint32_t v = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
    // 5-bit channels doubled to 6 bits
    uint32_t cell = ((v >> 10) & 31) << 13 | ((v >> 5) & 31) << 7 | (v & 31) << 1;
    d[x] = MediaNearestColorCached(in, cell);
  }
}

namespace {

// Bytes a pixel and the offsets of its red, green and blue high bytes.
template <int Step, int R, int G, int B>
void RowNearest(void *dst, const void *src, int count, const void *context)
{
  MediaInput *in = const_cast<MediaInput *>(static_cast<const MediaInput *>(context));
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  for (int x = 0; x < count; ++x, s += Step)
    d[x] = MediaNearestColorCached(in, MediaColorCell(s[R], s[G], s[B]));
}

}  // namespace

void MediaRowNearest24(void *dst, const void *src, int count, const void *context)
{
  RowNearest<3, 2, 1, 0>(dst, src, count, context);
}

void MediaRowNearest32(void *dst, const void *src, int count, const void *context)
{
  RowNearest<4, 2, 1, 0>(dst, src, count, context);
}

void MediaRowNearest64(void *dst, const void *src, int count, const void *context)
{
  // 16-bit big-endian R, G, B, A: the high bytes come first
  RowNearest<8, 0, 2, 4>(dst, src, count, context);
}

void MediaRowRemap8(void *dst, const void *src, int count, const void *context)
{
  const uint8_t *remap = static_cast<const uint8_t *>(context);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  for (int x = 0; x < count; ++x)
    d[x] = remap[s[x]];
}

void MediaRowRemap4(void *dst, const void *src, int count, const void *context)
{
  const uint8_t *remap = static_cast<const uint8_t *>(context);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  for (int x = 0; x < count; ++x)
    d[x] = remap[(x & 1) ? s[x >> 1] >> 4 : s[x >> 1] & 15];
}
