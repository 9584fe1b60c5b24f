// Generation-2 frame decoder. A job parses its slices block by block and reconstructs every block
// row it owns whole straight into the output set; a row it owns in part goes through a row buffer
// (so that halves it does not own still serve as DC neighbours) whose owned rows are copied out.
// Rows are filtered one block row behind, 8x8 row by 8x8 row.
#include "zarvo/gen2/gen2_decode.h"

#include <emmintrin.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_kernels.h"
#include "zarvo/gen2/gen2_loopfilter.h"
#include "zarvo/gen2/gen2_recon.h"

ZarvoGen2DecodeHooks *g_zarvoGen2Hooks = nullptr;

namespace {

constexpr int kPlanes = 5;

inline bool IsChroma(int p)
{
  return p == ZG2_PLANE_CR || p == ZG2_PLANE_CB;
}

inline int Category(int levels)
{
  return levels >= 8 ? 0 : levels >= 4 ? 1 : levels >= 1 ? 2 : 3;
}

// Grid position (row * side + column) of block i of an element: 16 blocks as quarters of four,
// where the position swaps bits 1 and 2 of the index, or 4 blocks in row order.
inline int GridIndex(int count, int i)
{
  return count == 4 ? i : (i & 9) | (i & 2) << 1 | (i & 4) >> 1;
}

inline int32_t SignExtend12(uint16_t w)
{
  return int32_t(uint32_t(w & 0xFFF) << 20) >> 20;
}

inline int32_t SignExtend13(uint16_t w)
{
  return int32_t(uint32_t(w & 0x1FFF) << 19) >> 19;
}

// Working storage of one job, carved from the calling thread's storage below (the asynchronous
// decoding threads have small stacks).
struct Work {
  uint8_t *quant;
  int32_t *vectors;
  uint8_t *hFlags, *vFlags;
  uint16_t *words[kPlanes];  // ring of 8x8 rows: 8 luma kind, 4 chroma
  uint8_t *rowBuffer[kPlanes];
  uint64_t zeroedBytes;  // the storage's leading part that starts every frame zeroed
  uint8_t *paddedRef[kPlanes];  // pictures of one 16-row block row only
  uint8_t *chromaBytes;         // strength bytes of a record's chroma lines, 2 per column
  ZarvoGen2BlockSyntax *block;
};

// One block of storage per thread, taken through the library's allocator at the thread's first
// frame and kept for its later ones; it grows only when a larger picture comes.
// A thread's working block, reused by every frame the thread decodes. The thread finds it through
// a plain thread_local pointer and a key destructor, handed the record itself, returns it when the
// thread ends. A thread_local with a destructor would not do: MinGW's runtime may free a thread's
// TLS block before it runs the C++ destructors registered with addresses inside that block.
struct ThreadStorage {
  uint8_t *base;
  uint64_t bytes;
  void (*release)(void *);      // frees base
  void (*releaseSelf)(void *);  // frees the record
};
thread_local ThreadStorage *t_storage;

void DropStorage(void *p)
{
  ThreadStorage *s = static_cast<ThreadStorage *>(p);
  if (s->base) s->release(s->base);
  s->releaseSelf(s);
}

struct StorageKey {
  pthread_key_t key;
  bool made;
  StorageKey() : made(pthread_key_create(&key, DropStorage) == 0) {}
};

uint8_t *TakeStorage(uint64_t bytes)
{
  ThreadStorage *s = t_storage;
  if (s && s->base && s->bytes >= bytes) return s->base;
  if (!s) {
    static StorageKey storageKey;
    // Without a key the block could not be returned at the thread's end: decode without one.
    if (!storageKey.made) return nullptr;
    s = static_cast<ThreadStorage *>(g_zarvoAlloc(sizeof(ThreadStorage)));
    if (!s) return nullptr;
    *s = {nullptr, 0, g_zarvoFree, g_zarvoFree};
    if (pthread_setspecific(storageKey.key, s) != 0) {
      g_zarvoFree(s);
      return nullptr;
    }
    t_storage = s;
  }
  if (s->base) s->release(s->base);
  s->base = static_cast<uint8_t *>(g_zarvoAlloc(bytes));
  s->release = g_zarvoFree;
  s->bytes = s->base ? bytes : 0;
  return s->base;
}

// Hands out 32-byte aligned pieces of one block; with a null base it only counts.
struct Carver {
  uint8_t *base;
  uint64_t used;
  template <typename T>
  T *Take(uint64_t count)
  {
    T *p = base ? reinterpret_cast<T *>(base + used) : nullptr;
    used += (count * sizeof(T) + 31) & ~uint64_t(31);
    return p;
  }
};


struct Job {
  Work *work;
  int W, H, cols, blockRows;
  uint32_t frameWord;
  bool key, legacy, wideDc, phaseClamp;
  bool constAlpha;
  uint8_t alphaValue;
  uint8_t *out[kPlanes];
  const uint8_t *ref[kPlanes];
  int32_t pitch[kPlanes];
  // Where the current block row is reconstructed: the output rows themselves, or the row buffer.
  uint8_t *rowAt[kPlanes];
  int32_t rowPitch[kPlanes], bufferPitch[kPlanes];
  bool direct[kPlanes];    // the current block row is reconstructed in the output
  bool directOk[kPlanes];  // output rows may be written while the row decodes
  uint32_t refRows[kPlanes];
  bool decode[kPlanes];
  int ownedTop, ownedBottom;  // luma rows this job writes
  ZarvoGen2SyntaxState syn;
  int32_t dc[kPlanes][16];  // DC store: the last intra element of the current row
  ZarvoGen2LoopFilterFrame lf;
  int nextBand[kPlanes];
  int row;  // current block row
  uint16_t *rowWords[kPlanes][4];  // the current block row's 8x8 rows of words (2 for chroma)
  // 16x16 quarters (luma kind) of the current block row whose pixels no one needs: those of a
  // half the job does not own (the first row of a later slice, the extra upper-half row, rows
  // below the picture). Intra quarters there are never read; of the other blocks the right
  // quarters stay, as the left DC estimate of an intra block beside them reads them.
  uint32_t unneeded, unneededLeft;

  int Cols8(int p) const
  {
    return IsChroma(p) ? W / 16 : W / 8;
  }
  int Size(int p) const
  {
    return IsChroma(p) ? 16 : 32;
  }
  uint16_t *Words(int p, int r8)
  {
    const int ring = IsChroma(p) ? 4 : 8;
    return work->words[p] + size_t((r8 & (ring - 1)) * Cols8(p));
  }
  uint8_t *Row(int p)
  {
    return rowAt[p];
  }
  bool Owned(int p, int band) const
  {
    const int d = IsChroma(p) ? 2 : 1;
    return 8 * band >= ownedTop / d && 8 * band + 8 <= ownedBottom / d;
  }
};

uint32_t Estimate(const uint8_t *src, int32_t pitch)
{
  uint32_t v;
  ZarvoGen2DcSum8(&v, src, pitch);
  return v;
}

// Left, above and above-left DC values of plane p for the intra block at column col.
void Neighbours(Job &j, int p, int col, bool noAbove, int32_t *left, int32_t *above,
                int32_t *aboveLeft)
{
  const int n = IsChroma(p) ? 2 : 4, size = j.Size(p);
  const int x = col * size, y = j.row * size;
  *aboveLeft = 0;
  if (!noAbove) {
    const uint16_t *luma = j.Words(ZG2_PLANE_Y, 4 * j.row - 1);
    const uint16_t *words = j.Words(p, n * j.row - 1);
    for (int i = 0; i < n; i++) above[i] = SignExtend12(words[n * col + i]);
    if (col > 0) *aboveLeft = SignExtend12(words[n * col - 1]);
    // Rows above a block that was not intra count by their pixels.
    const uint8_t *rowAbove = j.out[p] + (y - 8) * j.pitch[p];
    if (col > 0 && !(luma[4 * col - 1] & 0x8000))
      *aboveLeft = int32_t(Estimate(rowAbove + x - 8, j.pitch[p]));
    if (!(luma[4 * col] & 0x8000)) {
      // The n areas side by side in one call of the estimate kernel.
      uint32_t sums[4];
      if (n == 4)
        ZarvoGen2DcSums32(sums, rowAbove + x, j.pitch[p]);
      else
        ZarvoGen2DcSums16(sums, rowAbove + x, j.pitch[p]);
      for (int i = 0; i < n; i++) above[i] = int32_t(sums[i]);
    }
  }
  if (col > 0) {
    static const int kRight16[4] = {5, 7, 13, 15}, kRight4[2] = {1, 3};
    const int *right = IsChroma(p) ? kRight4 : kRight16;
    if (!(j.Words(ZG2_PLANE_Y, 4 * j.row)[4 * col - 4] & 0x8000)) {
      for (int i = 0; i < n; i++)
        j.dc[p][right[i]] =
            int32_t(Estimate(j.Row(p) + 8 * i * j.rowPitch[p] + x - 8, j.rowPitch[p]));
    }
    for (int i = 0; i < n; i++) left[i] = j.dc[p][right[i]];
  }
}

void StoreWords(Job &j, int p, int col, const uint16_t *w)
{
  // Element index of each grid position, row by row.
  static const uint8_t kIndex16[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
  static const uint8_t kIndex4[2][2] = {{0, 1}, {2, 3}};
  if (IsChroma(p)) {
    for (int r = 0; r < 2; r++) {
      uint16_t *row = j.rowWords[p][r] + 2 * col;
      row[0] = w[kIndex4[r][0]];
      row[1] = w[kIndex4[r][1]];
    }
    return;
  }
  for (int r = 0; r < 4; r++) {
    uint16_t *row = j.rowWords[p][r] + 4 * col;
    for (int c = 0; c < 4; c++) row[c] = w[kIndex16[r][c]];
  }
}

void ZeroWords(Job &j, int col)
{
  const uint32_t zero32 = 0;
  const uint64_t zero64 = 0;
  // Unrolled, so that each plane's kind and row count are constants.
#pragma GCC unroll 5
  for (int p = 0; p < kPlanes; p++) {
    if (!j.decode[p]) continue;
    if (IsChroma(p)) {
      for (int r = 0; r < 2; r++) memcpy(j.rowWords[p][r] + 2 * col, &zero32, 4);
    } else {
      for (int r = 0; r < 4; r++) memcpy(j.rowWords[p][r] + 4 * col, &zero64, 8);
    }
  }
}

const float *LegacyMatrix(int p, bool intra)
{
  if (IsChroma(p)) return ZarvoGen2LegacyChroma;
  return intra ? ZarvoGen2LegacyLumaIntra : ZarvoGen2LegacyLumaInter;
}

void IntraElement(Job &j, int p, int col, bool noAbove, bool topLeft, ZarvoGen2Element &e)
{
  const int n = IsChroma(p) ? 2 : 4, count = n * n;
  int32_t left[4] = {}, above[4] = {}, aboveLeft = 0;
  Neighbours(j, p, col, noAbove, left, above, &aboveLeft);
  uint16_t words[16];
  uint8_t *dst = j.Row(p) + col * j.Size(p);
  if (!j.legacy) {
    ZarvoGen2DcNeighbours nb{col > 0, !noAbove, {}, {}, aboveLeft};
    std::copy(left, left + n, nb.left);
    std::copy(above, above + n, nb.above);
    ZarvoGen2PredictDc(count, e.dcResidual, nb, 1024, 0, 2047, j.dc[p]);
    for (int i = 0; i < count; i++) {
      words[i] = uint16_t(0x8000 | Category(e.count[i]) << 13 | (j.dc[p][i] & 0x1FFF));
      e.coef[i][0] = int16_t(uint16_t(uint32_t(j.dc[p][i] + 4) << 3));
    }
    // A quarter of four blocks without levels is flat: the flat-block smoothing writes every
    // one of its pixels before anything reads them (unless a test asked for unfiltered rows).
    const bool smoothed = !(g_zarvoGen2Hooks && g_zarvoGen2Hooks->skipFilter);
    for (int q = 0; q < count / 4; q++) {
      const uint32_t last = uint32_t(e.last[4 * q]) | uint32_t(e.last[4 * q + 1]) << 8 |
                            uint32_t(e.last[4 * q + 2]) << 16 | uint32_t(e.last[4 * q + 3]) << 24;
      if ((!last && smoothed) || (count == 16 && (j.unneeded >> q & 1))) continue;
      alignas(16) int16_t area[16 * 16];
      ZarvoGen2TransformQuarter(area, e.coef[4 * q], last);
      ZarvoPut16.load(std::memory_order_relaxed)(dst + (q >> 1) * 16 * j.rowPitch[p] + (q & 1) * 16,
                                                 j.rowPitch[p], area, 16, 16);
    }
  } else {
    const int q = e.q;
    ZarvoGen2DcNeighboursF nb{col > 0, !noAbove, {}, {}, float(aboveLeft)};
    for (int i = 0; i < n; i++) {
      nb.left[i] = float(left[i]);
      nb.above[i] = float(above[i]);
    }
    float residual[16], value[16];
    for (int i = 0; i < count; i++)
      residual[i] = float(e.legacyDc.level[i]) * ZarvoGen2LegacyDcScale[q];
    ZarvoGen2PredictDcLegacy(count, residual, nb, ZarvoGen2LegacyDcBase(e.legacyDc, q, topLeft),
                             0.0f, 2047.0f, value);
    for (int i = 0; i < count; i++) {
      const int32_t rounded = int32_t(value[i] + 0.4999999f);
      j.dc[p][i] = rounded;
      words[i] = uint16_t(0x8000 | Category(e.count[i]) << 13 | (rounded & 0xFFF));
    }
    // Quarters without levels are flat: the smoothing writes them.
    for (int g = 0; g < count / 4; g++) {
      if (!(e.count[4 * g] | e.count[4 * g + 1] | e.count[4 * g + 2] | e.count[4 * g + 3]))
        continue;
      int16_t out[4 * 64];
      ZarvoLegacyIdct.load(std::memory_order_relaxed)(
          e.level[4 * g], value + 4 * g, LegacyMatrix(p, true), ZarvoGen2LegacyAcScale[q], out);
      ZarvoGen2LegacyPut(dst + (g >> 1) * 16 * j.rowPitch[p] + (g & 1) * 16, j.rowPitch[p], out,
                         ZG2_HALVES_BOTH);
    }
  }
  StoreWords(j, p, col, words);
}

// Whether the residual smoothing changes anything across the edge between two 8x8 blocks of an
// adaptive inter element with these local words.
inline bool SmoothsAcross(uint16_t a, uint16_t b)
{
  const int ca = (a >> 13) & 3, cb = (b >> 13) & 3;
  if (ca == 0 && cb == 0) return false;
  return !(ca == 3 && cb == 3 && std::abs(SignExtend13(a) - SignExtend13(b)) <= 32);
}

// Residual smoothing across the inner 8x8 edges of an adaptive inter element.
void SmoothResidual(int16_t *res, int stride, int n, const uint16_t *local, bool vertical,
                    bool horizontal)
{
  auto edge = [&](int16_t *q0, int across, int along, uint16_t a, uint16_t b) {
    if (!SmoothsAcross(a, b)) return;
    const int ca = (a >> 13) & 3, cb = (b >> 13) & 3;
    for (int i = 0; i < 8; i++) {
      int16_t *q = q0 + i * along;
      const int e = ZarvoWrap16(q[0] - q[-across]);
      if (ca >= 2) q[-2 * across] = ZarvoWrap16(q[-2 * across] + ((e + 4) >> 3));
      if (ca >= 1) q[-across] = ZarvoWrap16(q[-across] + ((e + 2) >> 2));
      if (cb >= 1) q[0] = ZarvoWrap16(q[0] - ((e + 2) >> 2));
      if (cb >= 2) q[across] = ZarvoWrap16(q[across] - ((e + 4) >> 3));
    }
  };
  if (vertical)
    for (int r = 0; r < n; r++)
      for (int c = 1; c < n; c++)
        edge(res + 8 * r * stride + 8 * c, 1, stride, local[r * n + c - 1], local[r * n + c]);
  if (horizontal)
    for (int r = 1; r < n; r++)
      for (int c = 0; c < n; c++)
        edge(res + 8 * r * stride + 8 * c, stride, 1, local[(r - 1) * n + c], local[r * n + c]);
}

// Residual blocks of an adaptive inter element without smoothing: each 8x8 block (block b of
// quarter q is index 4q + b) adds its transform to the prediction in place; a DC-only block whose
// value rounds to 0 adds nothing, and so do the quarters of a half the job does not need.
template <int COUNT>
void AddResidualBlocks(Job &j, ZarvoGen2Element &e, const int32_t *dc, uint8_t *dst, int32_t pitch)
{
  // Blocks with levels, and blocks whose DC coefficient (DC + 4) << 3 >> 6 is not 0: the DC
  // values lie within +-2047, where that coefficient fits 16 bits and is (DC + 4) >> 3, so not
  // 0 exactly when DC is outside -4..3. Compared as 16-bit values, eight at a time.
  const __m128i zero = _mm_setzero_si128();
  auto outside = [](const int32_t *v) {
    const __m128i w = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 4)));
    return _mm_or_si128(_mm_cmpgt_epi16(w, _mm_set1_epi16(3)),
                        _mm_cmplt_epi16(w, _mm_set1_epi16(-4)));
  };
  const __m128i low = outside(dc);
  const __m128i dcBytes = _mm_packs_epi16(low, COUNT == 16 ? outside(dc + 8) : zero);
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(e.last));  // all 16 bytes
  uint32_t work = uint32_t(_mm_movemask_epi8(_mm_or_si128(
                      dcBytes, _mm_xor_si128(_mm_cmpeq_epi8(l, zero), _mm_set1_epi8(-1))))) &
                  ((1u << COUNT) - 1);
  // Quarters of a half the job does not need: a mask of their blocks by the four quarter bits.
  static constexpr uint16_t kQuarterBlocks[16] = {
      0x0000, 0x000F, 0x00F0, 0x00FF, 0x0F00, 0x0F0F, 0x0FF0, 0x0FFF,
      0xF000, 0xF00F, 0xF0F0, 0xF0FF, 0xFF00, 0xFF0F, 0xFFF0, 0xFFFF};
  if (COUNT == 16) work &= ~uint32_t(kQuarterBlocks[j.unneededLeft & 15]);
  if (!work) return;
  // Block i's 8x8 area: 8-row band kBand[i] of the element, column kColumn[i].
  static constexpr uint8_t kBand[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  static constexpr uint8_t kColumn[16] = {0, 8, 0, 8, 16, 24, 16, 24, 0, 8, 0, 8, 16, 24, 16, 24};
  uint8_t *const band[4] = {dst, dst + 8 * pitch, COUNT == 16 ? dst + 16 * pitch : dst,
                            COUNT == 16 ? dst + 24 * pitch : dst};
  for (; work; work &= work - 1) {
    const int i = __builtin_ctz(work);
    e.coef[i][0] = int16_t(uint16_t(uint32_t(dc[i] + 4) << 3));
    ZarvoIdctAddTable[ZarvoGen2IdctForm(e.last[i])].load(std::memory_order_relaxed)(
        e.coef[i], band[kBand[i]] + kColumn[i], pitch);
  }
}

void InterElement(Job &j, int p, int col, ZarvoGen2Element &e)
{
  const int n = IsChroma(p) ? 2 : 4, count = n * n, size = j.Size(p);
  uint8_t *dst = j.Row(p) + col * size;
  const int32_t pitch = j.rowPitch[p];
  if (!j.legacy) {
    // Whether any block has levels, whether any DC residual is coded: the element's last
    // positions (all 16 bytes are kept) and its residuals, a vector at a time.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lastBytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(e.last));
    const uint32_t anyLast =
        ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lastBytes, zero))) & ((1u << count) - 1);
    __m128i residuals = zero;
    for (int i = 0; i < count; i += 4)
      residuals = _mm_or_si128(
          residuals, _mm_loadu_si128(reinterpret_cast<const __m128i *>(e.dcResidual + i)));
    const uint32_t anyDc = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi32(residuals, zero))) & 0xFFFF;
    // Without DC residuals every DC value is 0, and blocks without levels add nothing: their
    // words are equal and far from a levels word's reach, so the smoothing leaves them too.
    if (!anyDc && !anyLast) return;
    const int32_t range = j.wideDc ? 2047 : 1023;
    int32_t dc[16] = {};
    if (anyDc) {
      const ZarvoGen2DcNeighbours none{};
      ZarvoGen2PredictDc(count, e.dcResidual, none, 0, -range, range, dc);
    }
    const bool off = j.wideDc;
    const bool vertical = !off && !(j.frameWord & ZG2F_NO_VERT_FLAGS),
               horizontal = !off && !(j.frameWord & ZG2F_NO_HORZ_FLAGS);
    const ZarvoAdd16Fn add = ZarvoAdd16.load(std::memory_order_relaxed);
    if (!vertical && !horizontal) {
      if (count == 16)
        AddResidualBlocks<16>(j, e, dc, dst, pitch);
      else
        AddResidualBlocks<4>(j, e, dc, dst, pitch);
      return;
    }
    alignas(16) int16_t area[32 * 32];
    uint16_t local[16];
    int16_t flat[16];  // per grid position: the DC-only block's value, or 0
    // complex: grid positions with levels or reached by the residual smoothing
    uint32_t complex = 0;
    for (int i = 0; i < count; i++)
      if (e.last[i]) complex |= 1u << GridIndex(count, i);
    for (int i = 0; i < count; i++) {
      const int g = GridIndex(count, i);
      local[g] = uint16_t(Category(e.count[i]) << 13 | (dc[i] & 0x1FFF));
      e.coef[i][0] = int16_t(uint16_t(uint32_t(dc[i] + 4) << 3));
      flat[g] = int16_t(e.coef[i][0] >> 6);
    }
    for (int r = 0; r < n; r++)
      for (int c = 0; c < n; c++) {
        const int g = r * n + c;
        if (vertical && c > 0 && SmoothsAcross(local[g - 1], local[g])) complex |= 3u << (g - 1);
        if (horizontal && r > 0 && SmoothsAcross(local[g - n], local[g]))
          complex |= 1u << (g - n) | 1u << g;
      }
    // A 16x16 quarter of DC-only blocks that the smoothing leaves alone adds its four values
    // straight to the prediction; the others go through the transforms and the smoothing.
    static const uint32_t kQuarterBits[4] = {0x33, 0xCC, 0x3300, 0xCC00};
    const int quarters = n / 2;
    uint32_t simple = 0;
    for (int v = 0; v < quarters; v++)
      for (int h = 0; h < quarters; h++) {
        const uint32_t bits = n == 2 ? 0xF : kQuarterBits[2 * v + h];
        if (!(complex & bits)) simple |= 1u << (2 * v + h);
      }
    if (simple != (1u << (quarters * quarters)) - 1) {
      for (int i = 0; i < count; i++) {
        const int g = GridIndex(count, i), r = g / n, c = g % n;
        if (simple >> ((r >> 1) * 2 + (c >> 1)) & 1) continue;
        ZarvoIdctTable[ZarvoGen2IdctForm(e.last[i])].load(std::memory_order_relaxed)(
            e.coef[i], area + 8 * r * size + 8 * c, size);
      }
      SmoothResidual(area, size, n, local, vertical, horizontal);
    }
    for (int h = 0; h < quarters; h++)
      for (int v = 0; v < quarters; v++) {
        uint8_t *d = dst + 16 * v * pitch + 16 * h;
        if (n == 4 && (j.unneededLeft >> (2 * v + h) & 1)) continue;
        if (!(simple >> (2 * v + h) & 1)) {
          add(d, pitch, d, pitch, area + 16 * v * size + 16 * h, size, 16);
          continue;
        }
        const int16_t *f = flat + 2 * v * n + 2 * h;
        const int16_t four[4] = {f[0], f[1], f[n], f[n + 1]};
        if (four[0] | four[1] | four[2] | four[3])
          ZarvoAddDc16.load(std::memory_order_relaxed)(d, pitch, d, pitch, four);
      }
    return;
  }
  const int q = e.q;
  float residual[16], value[16];
  for (int i = 0; i < count; i++)
    residual[i] = float(e.legacyDc.level[i]) * ZarvoGen2LegacyDcScale[q];
  const ZarvoGen2DcNeighboursF noneF{};
  ZarvoGen2PredictDcLegacy(count, residual, noneF, 0.0f, -1023.0f, 1023.0f, value);
  for (int g = 0; g < count / 4; g++) {
    uint8_t *d = dst + (g >> 1) * 16 * pitch + (g & 1) * 16;
    if (!(e.count[4 * g] | e.count[4 * g + 1] | e.count[4 * g + 2] | e.count[4 * g + 3])) {
      for (int b = 0; b < 4; b++) {
        const int add = int(value[4 * g + b] * 0.125f + 0.4999999f);
        uint8_t *block = d + (b >> 1) * 8 * pitch + (b & 1) * 8;
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++)
            block[y * pitch + x] = ZarvoClampByte(block[y * pitch + x] + add);
      }
      continue;
    }
    int16_t out[4 * 64];
    ZarvoLegacyIdct.load(std::memory_order_relaxed)(
        e.level[4 * g], value + 4 * g, LegacyMatrix(p, false), ZarvoGen2LegacyAcScale[q], out);
    ZarvoGen2LegacyAdd(d, pitch, d, pitch, out, ZG2_HALVES_BOTH);
  }
}

// CopyBlock, CompensateLuma and CompensateChroma stay out of line (one call per block) so that a
// profile of the decoder shows each stage by its own name.
__attribute__((noinline)) void CopyBlock(Job &j, int col)
{
  for (int p = 0; p < kPlanes; p++) {
    if (!j.decode[p]) continue;
    const int size = j.Size(p), y0 = j.row * size;
    const int rows = int(std::max<int64_t>(0, std::min<int64_t>(size, int64_t(j.refRows[p]) - y0)));
    ZarvoGen2CopyBlock(j.Row(p) + col * size, j.rowPitch[p],
                       j.ref[p] + (rows ? y0 * j.pitch[p] : 0) + col * size, j.pitch[p], size,
                       rows, IsChroma(p));
  }
}

// The kernel index (fraction of x, then of y) and the source offset of each of the four quarter
// positions, all at once; SHIFT is 1 for half-pel, 2 for quarter-pel positions. Positions are
// clamped, so never negative.
template <int SHIFT>
inline void KernelsOfQuarters(const int32_t *px, const int32_t *py, int32_t refPitch,
                              int32_t *index, int32_t *offset)
{
  const __m128i x = _mm_load_si128((const __m128i *)px), y = _mm_load_si128((const __m128i *)py);
  const __m128i mask = _mm_set1_epi32((1 << SHIFT) - 1);
  _mm_store_si128((__m128i *)index, _mm_or_si128(_mm_slli_epi32(_mm_and_si128(x, mask), SHIFT),
                                                 _mm_and_si128(y, mask)));
  // (y >> SHIFT) * refPitch per lane from two 32-bit multiplies of the even and the odd lanes.
  const __m128i rows = _mm_srli_epi32(y, SHIFT), rp = _mm_set1_epi32(refPitch);
  const __m128i even = _mm_mul_epu32(rows, rp), odd = _mm_mul_epu32(_mm_srli_epi64(rows, 32), rp);
  const __m128i products =
      _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  _mm_store_si128((__m128i *)offset, _mm_add_epi32(products, _mm_srli_epi32(x, SHIFT)));
}

// The four 16x16 quarters of plane p (luma kind) from their half-pel positions; a left or right
// pair whose lower quarter sits 16 rows below the upper one (one vector) in one 16x32 call. The
// four kernel indices and source offsets are worked out at once.
__attribute__((noinline)) void CompensateLuma(Job &j, int p, int col, const int32_t *px,
                                              const int32_t *py)
{
  const int32_t pitch = j.rowPitch[p], refPitch = j.pitch[p];
  uint8_t *const base = j.Row(p) + col * 32;
  const uint8_t *const ref = j.ref[p];
  const uint32_t unneeded = j.unneededLeft;
  alignas(16) int32_t index[4], offset[4];
  KernelsOfQuarters<1>(px, py, refPitch, index, offset);
  auto kernel = [&](const std::atomic<ZarvoMcFn> *table, int q, uint8_t *d) {
    table[index[q]].load(std::memory_order_acquire)(ref + offset[q], d, refPitch, pitch);
  };
  for (int h = 0; h < 2; h++) {
    uint8_t *d = base + 16 * h;
    const int up = h, down = 2 + h;
    if (!((unneeded >> up | unneeded >> down) & 1) && px[down] == px[up] &&
        py[down] == py[up] + 32) {
      kernel(ZarvoMcHalfTallTable, up, d);
      continue;
    }
    if (!(unneeded >> up & 1)) kernel(ZarvoMcHalfTable, up, d);
    if (!(unneeded >> down & 1)) kernel(ZarvoMcHalfTable, down, d + 16 * pitch);
  }
}

// The four 8x8 quarters of both chroma planes from the same positions read as quarter-pel ones;
// four quarters of one vector in one 16x16 call. When both planes are decoded with the same
// pitches (the usual case), one call serves both planes at each quarter.
__attribute__((noinline)) void CompensateChroma(Job &j, int col, const int32_t *px,
                                                const int32_t *py)
{
  const bool one = !j.unneededLeft && px[1] == px[0] + 32 && px[2] == px[0] &&
                   px[3] == px[1] && py[1] == py[0] && py[2] == py[0] + 32 && py[3] == py[2];
  const int cr = ZG2_PLANE_CR, cb = ZG2_PLANE_CB;
  if (j.decode[cr] && j.decode[cb] && j.pitch[cr] == j.pitch[cb] &&
      j.rowPitch[cr] == j.rowPitch[cb]) {
    const int32_t pitch = j.rowPitch[cr], refPitch = j.pitch[cr];
    uint8_t *const dCr = j.Row(cr) + col * 16;
    const uint8_t *const rCr = j.ref[cr];
    const ptrdiff_t toCbRef = ZarvoPlaneDistance(rCr, j.ref[cb]);
    const ptrdiff_t toCbRow = ZarvoPlaneDistance(j.Row(cr), j.Row(cb));
    if (one) {
      const int32_t x = px[0], y = py[0];
      ZarvoMcQuarter16PairTable[(x & 3) << 2 | (y & 3)].load(std::memory_order_acquire)(
          rCr + (x >> 2) + (y >> 2) * refPitch, dCr, refPitch, pitch, toCbRef, toCbRow);
      return;
    }
    alignas(16) int32_t index[4], offset[4];
    KernelsOfQuarters<2>(px, py, refPitch, index, offset);
    auto both = [&](const std::atomic<ZarvoMcPairFn> *table, int q, int32_t at) {
      table[index[q]].load(std::memory_order_acquire)(rCr + offset[q], dCr + at, refPitch, pitch,
                                                      toCbRef, toCbRow);
    };
    const uint32_t unneeded = j.unneededLeft;
    if (!(unneeded & 1)) both(ZarvoMcQuarterPairTable, 0, 0);
    if (!(unneeded & 2)) both(ZarvoMcQuarterPairTable, 1, 8);
    if (!(unneeded & 4)) both(ZarvoMcQuarterPairTable, 2, 8 * pitch);
    if (!(unneeded & 8)) both(ZarvoMcQuarterPairTable, 3, 8 * pitch + 8);
    return;
  }
  for (int p = cr; p <= cb; p++) {
    if (!j.decode[p]) continue;
    const int32_t pitch = j.rowPitch[p];
    uint8_t *base = j.Row(p) + col * 16;
    if (one) {
      ZarvoGen2MotionThrough(ZarvoMcQuarter16Table, 2, base, j.ref[p], px[0], py[0], pitch,
                             j.pitch[p]);
      continue;
    }
    uint8_t *const d[4] = {base, base + 8, base + 8 * pitch, base + 8 * pitch + 8};
    for (int q = 0; q < 4; q++)
      if (!(j.unneededLeft >> q & 1))
        ZarvoGen2MotionQpel(d[q], j.ref[p], px[q], py[q], pitch, j.pitch[p]);
  }
}

void PredictBlock(Job &j, int col, const ZarvoGen2BlockHeader &h)
{
  const int X = 32 * col, Y = 32 * j.row;
  alignas(16) int32_t px[4], py[4];
  const __m128i x = _mm_add_epi32(_mm_loadu_si128((const __m128i *)h.vx),
                                  _mm_setr_epi32(2 * X, 2 * X + 32, 2 * X, 2 * X + 32));
  const __m128i y = _mm_add_epi32(_mm_loadu_si128((const __m128i *)h.vy),
                                  _mm_setr_epi32(2 * Y, 2 * Y, 2 * Y + 32, 2 * Y + 32));
  _mm_store_si128((__m128i *)px, x);
  _mm_store_si128((__m128i *)py, y);
  // The phase-keeping clamp leaves positions 5 .. limit - 42 alone (most of them): all eight are
  // tested at once, the clamp runs only when one lies outside.
  const __m128i inside = _mm_and_si128(
      _mm_and_si128(_mm_cmpgt_epi32(x, _mm_set1_epi32(4)),
                    _mm_cmplt_epi32(x, _mm_set1_epi32(2 * j.W - 41))),
      _mm_and_si128(_mm_cmpgt_epi32(y, _mm_set1_epi32(4)),
                    _mm_cmplt_epi32(y, _mm_set1_epi32(2 * j.H - 41))));
  if (!j.phaseClamp || _mm_movemask_epi8(inside) != 0xFFFF) {
    for (int q = 0; q < 4; q++) {
      px[q] = j.phaseClamp ? ZarvoGen2ClampByParity(px[q], 2 * j.W)
                           : ZarvoGen2ClampOld(px[q], 2 * j.W);
      py[q] = j.phaseClamp ? ZarvoGen2ClampByParity(py[q], 2 * j.H)
                           : ZarvoGen2ClampOld(py[q], 2 * j.H);
    }
  }
  if (j.decode[ZG2_PLANE_Y]) CompensateLuma(j, ZG2_PLANE_Y, col, px, py);
  for (int p = ZG2_PLANE_ALPHA; p < kPlanes; p++)
    if (j.decode[p]) CompensateLuma(j, p, col, px, py);
  CompensateChroma(j, col, px, py);
}

void DecodeBlock(Job &j, ZarvoGen2Bits *bits, int col, bool noAbove)
{
  ZarvoGen2BlockSyntax &b = *j.work->block;
  const int position = (noAbove ? ZG2_POS_NO_ABOVE : 0) | (col == 0 ? ZG2_POS_FIRST_COLUMN : 0);
  ZarvoGen2ReadBlock(&j.syn, bits, col, position, &b);
  switch (b.header.mode) {
    case ZG2_MODE_COPY:
      CopyBlock(j, col);
      ZeroWords(j, col);
      break;
    case ZG2_MODE_MOTION:
    case ZG2_MODE_RESIDUAL:
      PredictBlock(j, col, b.header);
      if (b.header.mode == ZG2_MODE_RESIDUAL)
        for (int p = 0; p < kPlanes; p++)
          if (b.present[p] && j.decode[p]) InterElement(j, p, col, b.element[p]);
      ZeroWords(j, col);
      break;
    default:
      for (int p = 0; p < kPlanes; p++)
        if (b.present[p] && j.decode[p])
          IntraElement(j, p, col, noAbove, position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN),
                       b.element[p]);
      break;
  }
  ZarvoGen2SyntaxBlockDone(&j.syn, col, noAbove);
}

// ---- Rows, filtering and records ----

const uint16_t *BandWords(void *source, int r)
{
  Job &j = *static_cast<Job *>(static_cast<void **>(source)[0]);
  const int p = int(reinterpret_cast<intptr_t>(static_cast<void **>(source)[1]));
  return j.Words(p, r);
}

const int32_t *BandVectors(void *source, int br, int bc)
{
  Job &j = *static_cast<Job *>(static_cast<void **>(source)[0]);
  return br == j.row ? j.syn.vecCur[bc] : j.syn.vecPrev[bc];
}

int FilterKind(int p)
{
  return p == ZG2_PLANE_Y ? ZG2_FILTER_LUMA
         : IsChroma(p)    ? ZG2_FILTER_CHROMA
                          : ZG2_FILTER_SMOOTH_ONLY;
}

// Filters the owned 8x8 rows of plane p up to `last`.
void ZarvoGen2InLoopFilter(Job &j, int p, int last)
{
  void *source[2] = {&j, reinterpret_cast<void *>(intptr_t(p))};
  const ZarvoGen2FilterBands b{&j.lf,  FilterKind(p), j.out[p],   j.pitch[p],
                               source, BandWords,     BandVectors};
  for (int r = j.nextBand[p]; r <= last; r++) {
    if (!j.Owned(p, r)) continue;
    ZarvoGen2SmoothBand(b, r);
    ZarvoGen2VerticalBand(b, r);
    if (r > 0 && j.Owned(p, r - 1)) ZarvoGen2HorizontalLine(b, r, nullptr);
  }
  j.nextBand[p] = std::max(j.nextBand[p], last + 1);
}

// Strength bytes of the line in the middle of a slice's first block row, for the job above.
void WriteRecord(Job &j, uint8_t *record, int sliceStart)
{
  uint32_t count = 0;
  uint8_t *bytes = record + 4;
  void *sourceY[2] = {&j, reinterpret_cast<void *>(intptr_t(ZG2_PLANE_Y))};
  const ZarvoGen2FilterBands y{&j.lf,   ZG2_FILTER_LUMA, j.out[0],   j.pitch[0],
                               sourceY, BandWords,       BandVectors};
  if (ZarvoGen2HorizontalLine(y, (sliceStart + 16) / 8, bytes)) {
    count = uint32_t(2 * j.cols);
    uint8_t *chroma[2] = {j.work->chromaBytes, j.work->chromaBytes + j.cols};
    for (int c = 0; c < 2; c++) {
      memset(chroma[c], 0, size_t(j.cols));
      void *source[2] = {&j, reinterpret_cast<void *>(intptr_t(ZG2_PLANE_CR + c))};
      const ZarvoGen2FilterBands b{&j.lf,  ZG2_FILTER_CHROMA, j.out[1 + c], j.pitch[1 + c],
                                   source, BandWords,         BandVectors};
      ZarvoGen2HorizontalLine(b, sliceStart / 16 + 1, chroma[c]);
    }
    for (int i = 0; i < j.cols; i++) {
      bytes[count++] = chroma[0][i];
      bytes[count++] = chroma[1][i];
    }
  }
  memcpy(record, &count, 4);
}

void FinishRow(Job &j, bool lastRowOfJob, uint8_t *record, int sliceStart)
{
  if (record) WriteRecord(j, record, sliceStart);
  if (g_zarvoGen2Hooks && g_zarvoGen2Hooks->rowDone) {
    const uint16_t *rows[kPlanes * 4];
    for (int p = 0; p < kPlanes; p++)
      for (int r = 0; r < 4; r++)
        rows[p * 4 + r] = j.decode[p] && (r < 2 || !IsChroma(p))
                              ? j.Words(p, (IsChroma(p) ? 2 : 4) * j.row + r)
                              : nullptr;
    g_zarvoGen2Hooks->rowDone(g_zarvoGen2Hooks->context, j.row, rows, j.syn.vecCur, j.cols);
  }
  // The owned rows of the row buffer become output.
  for (int p = 0; p < kPlanes; p++) {
    const bool fill = p == ZG2_PLANE_ALPHA && j.constAlpha && j.out[p];
    if ((!j.decode[p] && !fill) || j.direct[p]) continue;
    const int d = IsChroma(p) ? 2 : 1, size = j.Size(p), width = j.W / d;
    for (int y = 0; y < size; y++) {
      const int row = j.row * size + y;
      if (row < j.ownedTop / d || row >= j.ownedBottom / d) continue;
      uint8_t *o = j.out[p] + row * j.pitch[p];
      if (fill)
        memset(o, j.alphaValue, size_t(width));
      else
        memcpy(o, j.Row(p) + y * j.rowPitch[p], size_t(width));
    }
  }
  const bool skip = g_zarvoGen2Hooks && g_zarvoGen2Hooks->skipFilter;
  const bool lastOfPicture = j.row == j.blockRows - 1;
  for (int p = 0; p < kPlanes; p++) {
    if (skip || !j.decode[p] || (p == ZG2_PLANE_ALPHA && j.constAlpha)) continue;
    const int per = IsChroma(p) ? 2 : 4;
    const int rows8 = IsChroma(p) ? j.H / 16 : j.H / 8;
    const int ready = lastOfPicture || lastRowOfJob ? rows8 - 1 : per * j.row + per - 2;
    ZarvoGen2InLoopFilter(j, p, std::min(ready, rows8 - 1));
  }
}

void DecodeRow(Job &j, ZarvoGen2Bits *bits, bool noAbove, bool lastRowOfJob,
               uint8_t *record = nullptr, int sliceStart = 0)
{
  ZarvoGen2SyntaxRowStart(&j.syn, noAbove);
  for (int p = 0; p < kPlanes; p++) {
    const int per = IsChroma(p) ? 2 : 4;
    for (int r = 0; r < per; r++) j.rowWords[p][r] = j.Words(p, per * j.row + r);
  }
  j.unneeded = j.unneededLeft = 0;
  if (!j.legacy) {
    const int y = 32 * j.row;
    for (int half = 0; half < 2; half++) {
      const int top = y + 16 * half;
      if (top >= j.ownedTop && top + 16 <= j.ownedBottom) continue;
      j.unneeded |= 3u << (2 * half);
      j.unneededLeft |= 1u << (2 * half);
    }
  }
  // A block row the job owns whole is reconstructed in the output rows; the others go through
  // the row buffer and only their owned rows are copied out.
  const bool whole = 32 * j.row >= j.ownedTop && 32 * j.row + 32 <= j.ownedBottom;
  for (int p = 0; p < kPlanes; p++) {
    j.direct[p] = whole && j.directOk[p] && j.decode[p];
    j.rowAt[p] = j.direct[p] ? j.out[p] + size_t(j.row) * size_t(j.Size(p)) * size_t(j.pitch[p])
                             : j.work->rowBuffer[p];
    j.rowPitch[p] = j.direct[p] ? j.pitch[p] : j.bufferPitch[p];
  }
  for (int col = 0; col < j.cols; col++) DecodeBlock(j, bits, col, noAbove);
  FinishRow(j, lastRowOfJob, record, sliceStart);
  ZarvoGen2SyntaxRowEnd(&j.syn);
}

// Lays the job's storage out from `base` (null: only counts) and returns its size.
// Only the leading part starts each frame zeroed: the edge-line flags (all 0 when the frame codes
// none) and the zero rows around a padded reference. Nothing else is read before this frame's job
// writes it: the syntax rows are set by ZarvoGen2SyntaxInit, a record's chroma bytes are cleared
// where they are made, every block writes its words of each decoded plane and every field of the
// block syntax that its reconstruction reads, and the filters and DC estimates read only words of
// block rows the job has decoded. Of a row buffer, the copy-out and the DC estimates read only
// pixels the row wrote, except flat intra quarters, which the smoothing rewrites in the output
// (as it does on rows decoded straight into the output, where the last frame's pixels remain).
uint64_t LayOut(Job &j, uint8_t *base)
{
  Carver c{base, 0};
  Work &w = *j.work;
  w.hFlags = c.Take<uint8_t>(uint64_t(j.H / 8));
  w.vFlags = c.Take<uint8_t>(uint64_t(j.W / 8));
  for (int p = 0; p < kPlanes; p++)
    w.paddedRef[p] = j.H < 32 && j.decode[p]
                         ? c.Take<uint8_t>(uint64_t(j.pitch[p]) * (uint64_t(j.refRows[p]) + 48))
                         : nullptr;
  w.zeroedBytes = c.used;
  w.quant = c.Take<uint8_t>(uint64_t(4 * j.cols));
  w.vectors = c.Take<int32_t>(uint64_t(16 * j.cols));
  w.chromaBytes = c.Take<uint8_t>(uint64_t(2 * j.cols));
  for (int p = 0; p < kPlanes; p++)
    w.words[p] = c.Take<uint16_t>(uint64_t((IsChroma(p) ? 4 : 8) * j.Cols8(p)));
  w.block = c.Take<ZarvoGen2BlockSyntax>(1);
  // A plane that is not decoded has no row buffer (alpha and HDR are often absent).
  for (int p = 0; p < kPlanes; p++)
    w.rowBuffer[p] = j.decode[p] ? c.Take<uint8_t>(uint64_t(j.bufferPitch[p]) * uint64_t(j.Size(p)))
                                 : nullptr;
  return c.used;
}

int ZarvoGen2DecodeSlice(ZarvoFrameBuffers *fb, const uint8_t *data, uint64_t size,
                         bool alphaFlag, bool hdrFlag, bool key, const int32_t *table, int first,
                         int count, uint8_t *records, const ZarvoGen2FrameLayout &layout)
{
  Job j{};
  Work w{};
  j.work = &w;
  j.W = int(fb->lumaWidth) & ~31;
  j.H = int(fb->lumaHeight) & ~15;
  if (j.W <= 0 || j.H <= 0) return 0;
  j.cols = j.W / 32;
  j.blockRows = (j.H + 31) / 32;
  j.frameWord = layout.frameWord;
  j.key = key;
  j.legacy = !(j.frameWord & ZG2F_ADAPTIVE);
  j.wideDc = (j.frameWord & ZG2F_WIDE_DC) != 0;
  j.phaseClamp = (j.frameWord & ZG2F_PHASE_CLAMP) != 0;
  const uint32_t outSet = (fb->currentSet + 1) % std::max(1u, fb->setCount);
  const uint32_t refSet = fb->currentSet % std::max(1u, fb->setCount);
  for (int p = 0; p < kPlanes; p++) {
    const ZarvoPlane &o = fb->sets[outSet][p], &r = fb->sets[refSet][p];
    j.out[p] = o.present ? o.data : nullptr;
    j.ref[p] = r.present ? r.data : nullptr;
    j.pitch[p] = int32_t(o.pitch);
    j.refRows[p] = IsChroma(p) ? fb->chromaHeight : fb->lumaHeight;
    j.decode[p] = j.out[p] && j.ref[p];
  }
  j.constAlpha = (j.frameWord & ZG2F_CONST_ALPHA) && j.out[ZG2_PLANE_ALPHA];
  j.alphaValue = uint8_t(j.frameWord >> ZG2F_ALPHA_SHIFT);
  // A constant alpha replaces the alpha syntax only where there is an alpha plane to fill.
  uint32_t syntaxWord = j.frameWord;
  if ((j.frameWord & ZG2F_CONST_ALPHA) && !j.constAlpha) syntaxWord &= ~ZG2F_CONST_ALPHA;
  const bool alphaCoded = alphaFlag && !(syntaxWord & ZG2F_CONST_ALPHA);
  j.decode[ZG2_PLANE_ALPHA] = j.decode[ZG2_PLANE_ALPHA] && alphaCoded;
  j.decode[ZG2_PLANE_HDR] = j.decode[ZG2_PLANE_HDR] && hdrFlag && !j.legacy;

  // Storage: the thread's block, whose leading part is cleared (see LayOut).
  for (int p = 0; p < kPlanes; p++) j.bufferPitch[p] = ((IsChroma(p) ? j.W / 2 : j.W) + 15) & ~15;
  const uint64_t bytes = LayOut(j, nullptr);
  uint8_t *storage = TakeStorage(bytes);
  if (!storage) return 0;
  LayOut(j, storage);
  memset(storage, 0, size_t(w.zeroedBytes));
  // A picture of one 16-row block row leaves the filters' reach outside the plane: predict from
  // a copy with zero rows around it.
  if (j.H < 32) {
    for (int p = 0; p < kPlanes; p++) {
      if (!j.decode[p]) continue;
      const int rowsIn = int(j.refRows[p]);
      uint8_t *base = w.paddedRef[p] + 24 * j.pitch[p];
      for (int y = 0; y < rowsIn; y++)
        memcpy(base + y * j.pitch[p], j.ref[p] + y * j.pitch[p], size_t(j.pitch[p]));
      j.ref[p] = base;
    }
  }
  // Rows are reconstructed straight into the output only where the 16-byte stores stay aligned
  // and the output does not overlap the reference (a single buffer set predicts from itself).
  for (int p = 0; p < kPlanes; p++) {
    if (!j.decode[p]) continue;
    const uintptr_t o = reinterpret_cast<uintptr_t>(j.out[p]);
    const uintptr_t r = reinterpret_cast<uintptr_t>(j.ref[p]);
    const uintptr_t span = uintptr_t(j.pitch[p]) * j.refRows[p];
    j.directOk[p] = j.pitch[p] > 0 && j.pitch[p] % 16 == 0 && o % 16 == 0 &&
                    (o + span <= r || r + span <= o);
  }
  const ZarvoGen2SyntaxRows rows{reinterpret_cast<uint8_t(*)[2]>(w.quant),
                                 reinterpret_cast<int32_t(*)[8]>(w.vectors)};
  ZarvoGen2SyntaxInit(&j.syn, rows, j.cols, syntaxWord, key, alphaFlag, hdrFlag);
  j.syn.keepLevels = false;

  // Edge-line flags from the start of slice 0, whatever the job's first slice.
  ZarvoGen2Bits bits;
  ZarvoGen2BitsInit(&bits, data, size, layout.sliceStart[0]);
  const int nh = j.H / 8 - 1, nv = j.W / 8 - 1;
  if (j.frameWord & ZG2F_EDGE_FLAGS) {
    if (!(j.frameWord & ZG2F_NO_HORZ_FLAGS)) ZarvoGen2ReadEdgeFlags(&bits, nh, w.hFlags);
    if (!(j.frameWord & ZG2F_NO_VERT_FLAGS)) ZarvoGen2ReadEdgeFlags(&bits, nv, w.vFlags);
  }
  j.lf = ZarvoGen2LoopFilterFrame{j.frameWord, j.W, j.H, w.hFlags, w.vFlags, nullptr};
  if (first > 0) ZarvoGen2BitsInit(&bits, data, size, layout.sliceStart[first]);

  const int n = table[1];
  auto startOf = [&](int k) { return k == 0 ? 0 : int(table[3 + k - 1]); };
  const int last = first + count - 1;
  const int nextStart = int(table[3 + last]);
  const bool extra = last + 1 < n && nextStart < ((j.H + 16) & ~31);
  j.ownedTop = first == 0 ? 0 : startOf(first) + 16;
  j.ownedBottom = extra ? nextStart + 16 : last + 1 < n ? std::min(j.H, nextStart) : j.H;
  for (int p = 0; p < kPlanes; p++) {
    const int d = IsChroma(p) ? 2 : 1;
    j.nextBand[p] = (j.ownedTop / d + 7) / 8;
  }
  for (int k = first; k <= last; k++) {
    const int top = startOf(k) / 32, bottom = std::min(j.blockRows, (int(table[3 + k]) + 31) / 32);
    for (j.row = top; j.row < bottom; j.row++) {
      // The job of a slice records the line in the middle of its first row for the final pass.
      uint8_t *record = k == first && k > 0 && j.row == top && records
                            ? records + size_t(table[2]) * size_t(k - 1)
                            : nullptr;
      DecodeRow(j, &bits, j.row == top, !extra && k == last && j.row == bottom - 1, record,
                startOf(k));
    }
    ZarvoGen2BitsAlignWord(&bits);
  }
  if (extra) {
    j.row = nextStart / 32;
    DecodeRow(j, &bits, true, true);
  }
  return 1;
}

}  // namespace

int ZarvoGen2DecodeFrame(ZarvoFrameBuffers *fb, const uint8_t *data, uint32_t alphaFlag,
                         uint32_t hdrFlag, uint32_t keyFrame, const uint8_t *end,
                         const int32_t *sliceTable, uint32_t jobByte, uint8_t *records,
                         const void *skip)
{
  ZarvoDetectCpuFeatures(0, 0);
  if (skip || !data || end < data) return 0;
  const uint64_t size = uint64_t(end - data);
  ZarvoGen2FrameLayout layout;
  const int n = std::max(1, std::min(int(sliceTable[1]), int(ZARVO_GEN2_MAX_SLICES)));
  if (!ZarvoGen2ParseFrame(data, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)), n, &layout))
    return 0;
  const int first = int(jobByte & 15), count = int(jobByte >> 4 & 15);
  if (count == 0 || first + count > n) return 0;
  const bool legacy = !(layout.frameWord & ZG2F_ADAPTIVE);
  const unsigned saved = _mm_getcsr();
  if (legacy) {
    unsigned csr = (saved & ~0x6000u) | 0x8000u;       // round to nearest, flush to zero
    if (ZarvoCpuFeatures() & ZCPU_SSE3) csr |= 0x40u;  // denormals are zero
    _mm_setcsr(csr);
  }
  const int done = ZarvoGen2DecodeSlice(fb, data, size, alphaFlag != 0, hdrFlag != 0, keyFrame != 0,
                                sliceTable, first, count, records, layout);
  if (legacy) _mm_setcsr(saved);
  return done;
}

void ZarvoGen2DeblockRow(ZarvoFrameBuffers *fb, const int32_t *sliceTable, uint32_t, uint32_t,
                         uint32_t, uint8_t *records)
{
  if (!records) return;
  const int n = std::min(int(sliceTable[1]), int(ZARVO_GEN2_MAX_SLICES));
  const uint32_t outSet = (fb->currentSet + 1) % std::max(1u, fb->setCount);
  const int W = int(fb->lumaWidth) & ~31, cols = W / 32;
  for (int k = 1; k < n; k++) {
    uint8_t *record = records + size_t(sliceTable[2]) * size_t(k - 1);
    uint32_t count;
    memcpy(&count, record, 4);
    if (!count) continue;
    const uint32_t zero = 0;
    memcpy(record, &zero, 4);
    if (count != uint32_t(4 * cols) || uint32_t(sliceTable[2]) < 4 + count) continue;
    const int start = int(sliceTable[3 + k - 1]);
    const ZarvoPlane *planes = fb->sets[outSet];
    if (planes[ZPLANE_Y].present)
      ZarvoGen2ApplyLine(planes[ZPLANE_Y].data, int32_t(planes[ZPLANE_Y].pitch), start + 16, W,
                         record + 4);
    for (int c = 0; c < 2; c++) {
      const ZarvoPlane &pl = planes[ZPLANE_CR + c];
      if (!pl.present) continue;
      // The line's 16-column bytes interleave Cr and Cb: apply them a stretch at a time.
      uint8_t bytes[64];
      for (int i0 = 0; i0 < cols; i0 += 64) {
        const int n64 = std::min(64, cols - i0);
        for (int i = 0; i < n64; i++) bytes[i] = record[4 + 2 * cols + 2 * (i0 + i) + c];
        ZarvoGen2ApplyLine(pl.data + 16 * i0, int32_t(pl.pitch), start / 2 + 8, 16 * n64, bytes);
      }
    }
  }
}

namespace {

// The handle's slice-job record has the slice table's layout: [1] count, [2] record size, [3..].
const int32_t *SliceTableOf(const ZarvoVideoJob *job)
{
  return reinterpret_cast<const int32_t *>(job->sliceJobs);
}

uint32_t DecodeJob(const ZarvoVideoJob *job)
{
  return uint32_t(ZarvoGen2DecodeFrame(job->frameBuffers, job->data, job->alpha, job->hdr,
                                       job->keyFrame, job->end, SliceTableOf(job), job->jobByte,
                                       job->sliceTable, nullptr));
}

void FinishJob(const ZarvoVideoJob *job)
{
  ZarvoGen2DeblockRow(job->frameBuffers, SliceTableOf(job), job->alpha, job->hdr, job->keyFrame,
                      job->sliceTable);
}

}  // namespace

const ZarvoVideoDecoder g_zarvoGen2Decoder = {ZarvoGen2SelectMcKernels, nullptr, DecodeJob,
                                              FinishJob};

const ZarvoVideoDecoder *ZarvoGen2VideoDecoder()
{
  return &g_zarvoGen2Decoder;
}

void ZarvoGen2InstallDecoder()
{
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}
