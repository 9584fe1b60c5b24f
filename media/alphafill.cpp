// Alpha fill: fully transparent pixels take the colours of their nearest visible neighbours,
// first inside each 16x16 tile, then from tile to tile by a flood over tile edge colours.
#include <cstring>

#include "foundation/foundation.h"
#include "media/pixel_internal.h"
#include "media/pixels.h"

int g_mediaAlphaFillPlainPasses = 0;

namespace {

constexpr int kTile = 16;

enum : uint8_t {
  kTileEmpty = 0,
  kTileVisible = 128,
  kTileFlooded = 192,
  kTileSource = 16,  // states from here on carry colour into their neighbours
};

enum { kEdgeTop, kEdgeBottom, kEdgeLeft, kEdgeRight };

// 32-bit pixels: colour in the low three bytes, alpha in the top byte.
struct Fill8 {
  typedef uint32_t Pixel;
  typedef uint8_t Chan;
  typedef int32_t Acc;
  static bool Visible(const Pixel &p) { return (p >> 24) != 0; }
  static bool Opaque(const Pixel &p) { return (p >> 24) == 255; }
  static void Add(Acc *acc, const Pixel &p)
  {
    acc[0] += int32_t(p & 0xFF);
    acc[1] += int32_t((p >> 8) & 0xFF);
    acc[2] += int32_t((p >> 16) & 0xFF);
  }
  static void Mean(const Acc *acc, int n, Chan *out)
  {
    for (int c = 0; c < 3; ++c) out[c] = Chan(acc[c] / n);
  }
  static void SetColour(Pixel &p, const Chan *c)
  {
    p = (p & 0xFF000000u) | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
  }
  // Flooded tiles were wholly transparent: their alpha is written as 0.
  static void SetFlooded(Pixel &p, const Chan *c)
  {
    p = uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
  }
  // Mean of n carried colours as (sum x r) >> 14.
  static void FloodMean(const Acc *sum, int n, Chan *out)
  {
    static const int32_t kReciprocal[5] = {0, 16384, 8192, 5462, 4096};
    for (int c = 0; c < 3; ++c) out[c] = Chan((sum[c] * kReciprocal[n]) >> 14);
  }
};

struct FloatPixel {
  float c[4];
};

struct FillFloat {
  typedef FloatPixel Pixel;
  typedef float Chan;
  typedef float Acc;
  static bool Visible(const Pixel &p) { return p.c[3] > 0.0f; }
  static bool Opaque(const Pixel &p) { return p.c[3] >= 1.0f; }
  static void Add(Acc *acc, const Pixel &p)
  {
    for (int c = 0; c < 3; ++c) acc[c] += p.c[c];
  }
  static void Mean(const Acc *acc, int n, Chan *out)
  {
    for (int c = 0; c < 3; ++c) out[c] = acc[c] / float(n);
  }
  static void SetColour(Pixel &p, const Chan *c)
  {
    for (int i = 0; i < 3; ++i) p.c[i] = c[i];
  }
  static void SetFlooded(Pixel &p, const Chan *c) { SetColour(p, c); }
  static void FloodMean(const Acc *sum, int n, Chan *out)
  {
    static const float kReciprocal[5] = {0.0f, 1.0f, 0.5f, 1.0f / 3.0f, 0.25f};
    for (int c = 0; c < 3; ++c) out[c] = sum[c] * kReciprocal[n];
  }
};

template <class T> struct FillJob {
  const char *name;  // the phase: "Fill in alpha", "Flood alpha", "Fill flooded alpha"
  volatile int32_t counter;
  volatile int32_t emptyTiles;
  typename T::Pixel *pixels;
  int width, height;
  int tilesAcross, tilesDown, tileCount;
  uint8_t *states;
  typename T::Chan (*edges)[4][3];  // per tile: top, bottom, left, right
  typename T::Chan (*flood)[3];     // four planes of tileCount colours, one per direction
};

inline uint8_t LoadState(const uint8_t *s) { return __atomic_load_n(s, __ATOMIC_RELAXED); }

// The usable pixels of a tile (visible, or filled during this call): one bit per pixel, one
// word per row.
struct TileMask {
  uint32_t rows[kTile];
  int width, height;
  bool Usable(int x, int y) const
  {
    return x >= 0 && x < width && y >= 0 && y < height && ((rows[y] >> x) & 1);
  }
};

// Fills pixel (x, y) with the mean of its usable neighbours (left, up, right, down) when there
// are at least threshold of them.
template <class T>
bool TryFill(typename T::Pixel *base, size_t pitch, TileMask &mask, int x, int y, int threshold)
{
  typename T::Acc acc[3] = {};
  int n = 0;
  const int nx[4] = {x - 1, x, x + 1, x};
  const int ny[4] = {y, y - 1, y, y + 1};
  for (int k = 0; k < 4; ++k) {
    if (!mask.Usable(nx[k], ny[k])) continue;
    T::Add(acc, base[ny[k] * pitch + nx[k]]);
    ++n;
  }
  if (n < threshold) return false;
  typename T::Chan colour[3];
  T::Mean(acc, n, colour);
  T::SetColour(base[y * pitch + x], colour);
  mask.rows[y] |= 1u << x;
  return true;
}

// One pass in row order visiting every waiting pixel; returns the pixels it filled.
template <class T>
int SpreadPassPlain(typename T::Pixel *base, size_t pitch, TileMask &mask, int threshold)
{
  int filled = 0;
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      if (!mask.Usable(x, y)) filled += TryFill<T>(base, pitch, mask, x, y, threshold) ? 1 : 0;
  return filled;
}

// The same pass visiting only waiting pixels with a usable neighbour: the ones above and to
// the left as the pass has left them, the others as they were before it.
template <class T>
int SpreadPassFast(typename T::Pixel *base, size_t pitch, TileMask &mask, int threshold)
{
  const uint32_t inside = (1u << mask.width) - 1;
  int filled = 0;
  for (int y = 0; y < mask.height; ++y) {
    const uint32_t row = mask.rows[y];
    const uint32_t up = y > 0 ? mask.rows[y - 1] : 0;
    const uint32_t down = y + 1 < mask.height ? mask.rows[y + 1] : 0;
    uint32_t candidates = ~row & inside & (up | down | row << 1 | row >> 1);
    while (candidates) {
      const int x = __builtin_ctz(candidates);
      candidates &= candidates - 1;
      if (!TryFill<T>(base, pitch, mask, x, y, threshold)) continue;
      ++filled;
      // The pixel to the right now has a usable left neighbour.
      candidates |= ~mask.rows[y] & inside & (1u << x) << 1;
    }
  }
  return filled;
}

// Spreads colour over the transparent pixels of one tile and stores its edge colours.
template <class T> void FillTile(FillJob<T> *job, int tx, int ty)
{
  typedef typename T::Pixel Pixel;
  typedef typename T::Acc Acc;
  const int x0 = tx * kTile, y0 = ty * kTile;
  const int tw = job->width - x0 < kTile ? job->width - x0 : kTile;
  const int th = job->height - y0 < kTile ? job->height - y0 : kTile;
  Pixel *base = job->pixels + size_t(y0) * size_t(job->width) + x0;
  const size_t pitch = size_t(job->width);
  const int tile = ty * job->tilesAcross + tx;

  TileMask mask{{}, tw, th};
  int visible = 0, opaque = 0;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const Pixel &p = base[y * pitch + x];
      if (T::Visible(p)) {
        mask.rows[y] |= 1u << x;
        ++visible;
      }
      opaque += T::Opaque(p) ? 1 : 0;
    }
  if (visible == 0) {
    job->states[tile] = kTileEmpty;
    PlatAtomicAdd32(&job->emptyTiles, 1);
    return;
  }

  if (opaque != kTile * kTile) {
    const uint32_t inside = (1u << tw) - 1;
    int threshold = 4;
    for (;;) {
      const int filled = g_mediaAlphaFillPlainPasses
                             ? SpreadPassPlain<T>(base, pitch, mask, threshold)
                             : SpreadPassFast<T>(base, pitch, mask, threshold);
      int waiting = 0;
      for (int y = 0; y < th; ++y) waiting += __builtin_popcount(~mask.rows[y] & inside);
      // A pass that filled something is repeated at the same threshold while pixels wait.
      if (waiting == 0) break;
      if (filled == 0) {
        if (threshold == 1) break;
        --threshold;
      }
    }
  }

  Acc top[3] = {}, bottom[3] = {}, left[3] = {}, right[3] = {};
  for (int x = 0; x < tw; ++x) {
    T::Add(top, base[x]);
    T::Add(bottom, base[(th - 1) * pitch + x]);
  }
  for (int y = 0; y < th; ++y) {
    T::Add(left, base[y * pitch]);
    T::Add(right, base[y * pitch + tw - 1]);
  }
  T::Mean(top, tw, job->edges[tile][kEdgeTop]);
  T::Mean(bottom, tw, job->edges[tile][kEdgeBottom]);
  T::Mean(left, th, job->edges[tile][kEdgeLeft]);
  T::Mean(right, th, job->edges[tile][kEdgeRight]);
  job->states[tile] = kTileVisible;
}

// Workers of the pixel phases take whole rows of tiles until the counter passes the last tile.
template <class T, class F> void ForEachTileRow(FillJob<T> *job, F perRow)
{
  for (;;) {
    int32_t start = PlatAtomicAdd32(&job->counter, job->tilesAcross);
    if (start >= job->tileCount) break;
    perRow(start / job->tilesAcross);
  }
}

template <class T> void FillWorker(void *arg, int)
{
  FillJob<T> *job = static_cast<FillJob<T> *>(arg);
  ForEachTileRow(job, [job](int ty) {
    for (int tx = 0; tx < job->tilesAcross; ++tx) FillTile(job, tx, ty);
  });
}

// One sweep along every line of tiles: 0 rightwards, 1 leftwards, 2 down, 3 up.
template <class T> void Sweep(FillJob<T> *job, int direction)
{
  static const int kCarriedEdge[4] = {kEdgeRight, kEdgeLeft, kEdgeBottom, kEdgeTop};
  const bool alongRows = direction < 2;
  const bool backwards = direction == 1 || direction == 3;
  const uint8_t bit = uint8_t(1u << direction);
  const int lines = alongRows ? job->tilesDown : job->tilesAcross;
  const int length = alongRows ? job->tilesAcross : job->tilesDown;
  typename T::Chan(*plane)[3] = job->flood + size_t(direction) * size_t(job->tileCount);
  for (int line = 0; line < lines; ++line) {
    const typename T::Chan *carried = nullptr;
    for (int step = 0; step < length; ++step) {
      const int pos = backwards ? length - 1 - step : step;
      const int tile = alongRows ? line * job->tilesAcross + pos : pos * job->tilesAcross + line;
      if (LoadState(job->states + tile) >= kTileSource) {
        carried = job->edges[tile][kCarriedEdge[direction]];
      } else if (carried) {
        __atomic_fetch_or(job->states + tile, bit, __ATOMIC_RELAXED);
        std::memcpy(plane[tile], carried, sizeof(plane[tile]));
      }
    }
  }
}

template <class T> void FloodWorker(void *arg, int)
{
  FillJob<T> *job = static_cast<FillJob<T> *>(arg);
  for (;;) {
    int32_t direction = PlatAtomicAdd32(&job->counter, 1);
    if (direction >= 4) break;
    Sweep(job, direction);
  }
}

// Turns every tile reached by the flood into a flooded tile; returns the tiles still empty.
template <class T> int AverageFlood(FillJob<T> *job)
{
  int empty = 0;
  for (int tile = 0; tile < job->tileCount; ++tile) {
    const uint8_t state = job->states[tile];
    if (state >= kTileSource) continue;
    if (state == kTileEmpty) {
      ++empty;
      continue;
    }
    typename T::Acc sum[3] = {};
    int n = 0;
    for (int d = 0; d < 4; ++d) {
      if (!(state & (1u << d))) continue;
      const typename T::Chan *c = job->flood[size_t(d) * size_t(job->tileCount) + tile];
      for (int k = 0; k < 3; ++k) sum[k] += c[k];
      ++n;
    }
    typename T::Chan colour[3];
    T::FloodMean(sum, n, colour);
    for (int e = 0; e < 4; ++e) std::memcpy(job->edges[tile][e], colour, sizeof(colour));
    job->states[tile] = kTileFlooded;
  }
  return empty;
}

template <class T> void FillFloodedWorker(void *arg, int)
{
  FillJob<T> *job = static_cast<FillJob<T> *>(arg);
  ForEachTileRow(job, [job](int ty) {
    const int y0 = ty * kTile;
    const int th = job->height - y0 < kTile ? job->height - y0 : kTile;
    for (int tx = 0; tx < job->tilesAcross; ++tx) {
      const int tile = ty * job->tilesAcross + tx;
      if (job->states[tile] != kTileFlooded) continue;
      const int x0 = tx * kTile;
      const int tw = job->width - x0 < kTile ? job->width - x0 : kTile;
      const typename T::Chan *colour = job->edges[tile][kEdgeTop];
      for (int y = 0; y < th; ++y) {
        typename T::Pixel *row = job->pixels + size_t(y0 + y) * size_t(job->width) + x0;
        for (int x = 0; x < tw; ++x) T::SetFlooded(row[x], colour);
      }
    }
  });
}

template <class T>
void RunPhase(FillJob<T> *job, const char *name, MediaWorkerFn worker, MediaParallelForFn hook)
{
  job->name = name;
  job->counter = 0;
  MediaRunParallel(hook, worker, job);
}

template <class T>
void AlphaFill(typename T::Pixel *pixels, int width, int height, MediaParallelForFn hook)
{
  typedef typename T::Chan Chan;
  if (!pixels || width < 1 || height < 1) return;
  FillJob<T> job{};
  job.pixels = pixels;
  job.width = width;
  job.height = height;
  job.tilesAcross = (width + kTile - 1) / kTile;
  job.tilesDown = (height + kTile - 1) / kTile;
  const int64_t tiles = int64_t(job.tilesAcross) * job.tilesDown;
  if (tiles > 0x7FFFFFFF - job.tilesAcross) return;
  job.tileCount = int(tiles);

  // States, edge colours and flood planes in one block; without it the frame stays as it is.
  const size_t stateBytes = (size_t(tiles) + 31) & ~size_t(31);
  const size_t edgeBytes = size_t(tiles) * sizeof(Chan[4][3]);
  const size_t floodBytes = 4 * size_t(tiles) * sizeof(Chan[3]);
  uint8_t *block = static_cast<uint8_t *>(PlatAlloc(stateBytes + edgeBytes + floodBytes));
  if (!block) return;
  std::memset(block, 0, stateBytes + edgeBytes);
  job.states = block;
  job.edges = reinterpret_cast<Chan(*)[4][3]>(block + stateBytes);
  job.flood = reinterpret_cast<Chan(*)[3]>(block + stateBytes + edgeBytes);

  RunPhase(&job, "Fill in alpha", FillWorker<T>, hook);
  const int empty = job.emptyTiles;
  if (empty > 0 && empty < job.tileCount) {
    for (int round = 0; round < 2; ++round) {
      RunPhase(&job, "Flood alpha", FloodWorker<T>, hook);
      if (AverageFlood(&job) == 0) break;
    }
    RunPhase(&job, "Fill flooded alpha", FillFloodedWorker<T>, hook);
  }
  PlatFree(block);
}

}  // namespace

void MediaAlphaFill8(uint32_t *pixels, int width, int height, MediaParallelForFn hook)
{
  AlphaFill<Fill8>(pixels, width, height, hook);
}

void MediaAlphaFillFloat(float *pixels, int width, int height, MediaParallelForFn hook)
{
  AlphaFill<FillFloat>(reinterpret_cast<FloatPixel *>(pixels), width, height, hook);
}
