// Generation-2 encoder state: one allocation holding the reconstruction sets, half-pel planes,
// work queue and block records; the per-frame block list; and the wavefront that codes the
// blocks of every slice in parallel, each after its left and upper neighbours.
#include <emmintrin.h>

#include <cstring>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

// Requests of the one allocation, each 32-byte aligned.
struct Layout {
  size_t total = 0;
  size_t Take(size_t bytes)
  {
    const size_t at = total;
    total += (bytes + 31) & ~size_t(31);
    return at;
  }
};

}  // namespace

void ZarvoCompGen2SetFloatMode(int denormalsAreZero)
{
  unsigned csr = (_mm_getcsr() & ~0x6000u) | 0x8000u;
  if (denormalsAreZero) csr |= 0x40u;
  _mm_setcsr(csr);
  // The runtime's pow, exp2 and log2 compute on the x87 unit, whose precision a new thread
  // inherits from the system (53 bits) while the main thread has the runtime's (64 bits). Every
  // encoding thread gets the same word, or the choices would depend on which thread coded a block.
  const unsigned short x87 = 0x37F;
  __asm__ volatile("fldcw %0" : : "m"(x87));
}

ZarvoCompGen2State *ZarvoCompGen2CreateState(const ZarvoCompGen2Setup *setup)
{
  const uint32_t features = ZarvoDetectCpuFeatures(0, 0);
  ZarvoGen2SelectMcKernels();
  const uint32_t w = setup->width, h = setup->height;
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return nullptr;
  const uint32_t pitch = (w + 31) & ~31u, lumaHeight = (h + 31) & ~31u;
  const uint32_t chromaPitch = pitch / 2, chromaHeight = lumaHeight / 2;
  const bool alpha = (setup->flags & 0x100000) != 0, hdr = (setup->flags & 0x4) != 0;
  const int32_t columns = int32_t(pitch / 32), rows = int32_t(lumaHeight / 32);
  const int32_t blocks = columns * rows;
  // Every slice needs at least one block row (the compression context lowers the slice count
  // of short pictures); a layout with an empty slice cannot be coded.
  int32_t sliceTable[3 + ZARVO_GEN2_MAX_SLICES];
  ZarvoGen2GetSliceLayout(ZarvoMagic("QZ2j"), setup->flags & 3, w, h, sliceTable);
  for (int k = 0, start = 0; k < sliceTable[1]; start = sliceTable[3 + k], k++)
    if (sliceTable[3 + k] <= start) return nullptr;

  Layout l;
  const size_t head = l.Take(sizeof(ZarvoCompGen2State));
  const size_t lumaBytes = size_t(pitch) * lumaHeight, chromaBytes = size_t(chromaPitch) * chromaHeight;
  size_t halfPel[3][3] = {}, own[2][ZPLANE_COUNT] = {};
  for (int k = 0; k < 3; k++) halfPel[0][k] = l.Take(lumaBytes);
  const size_t areaSums = l.Take(lumaBytes * sizeof(uint16_t));
  for (int p = 0; p < 3; p++)
    for (int set = 0; set < 2; set++) own[set][p] = l.Take(p == 0 ? lumaBytes : chromaBytes);
  if (alpha) {
    for (int set = 0; set < 2; set++) own[set][ZPLANE_ALPHA] = l.Take(lumaBytes);
    for (int k = 0; k < 3; k++) halfPel[1][k] = l.Take(lumaBytes);
  }
  if (hdr) {
    for (int set = 0; set < 2; set++) own[set][ZPLANE_HDR] = l.Take(lumaBytes);
    for (int k = 0; k < 3; k++) halfPel[2][k] = l.Take(lumaBytes);
  }
  const size_t queue = l.Take(size_t(blocks) * 2 * 4);  // the ready list, the priorities
  const size_t list = l.Take(size_t(blocks) * sizeof(ZarvoCompGen2Block));
  // Per block the source's transforms: Y, Cr, Cb, then alpha and HDR when present.
  const int sourceGroups = 6 + (alpha ? 4 : 0) + (hdr ? 4 : 0);
  const size_t transforms = l.Take(size_t(blocks) * size_t(sourceGroups) * sizeof(ZarvoCompGen2Group));
  const size_t records = l.Take(size_t(ZARVO_GEN2_MAX_SLICES) * (4 + 4 * size_t(columns)) + 64);
  // Last: the blocks' spill slots, touched only by the blocks whose bits outgrow their own words.
  const size_t spill = l.Take(size_t(blocks) * (ZG2E_BLOCK_BITS / 8));
  uint8_t *base = static_cast<uint8_t *>(PlatAlloc(l.total));
  if (!base) return nullptr;
  memset(base, 0, head + sizeof(ZarvoCompGen2State));
  auto *s = reinterpret_cast<ZarvoCompGen2State *>(base + head);
  s->allocation = base;
  s->width = w;
  s->height = h;
  s->pitch = pitch;
  s->lumaHeight = lumaHeight;
  s->chromaWidth = (w + 1) / 2;
  s->chromaPitch = chromaPitch;
  s->chromaHeight = chromaHeight;
  s->height16 = (h + 15) & ~15u;
  s->halfHeight16 = s->height16 / 2;
  s->columns = columns;
  s->rows = rows;
  s->blocks = blocks;
  s->alphaPresent = alpha;
  s->hdrCoded = hdr;
  s->transparentWeighting = alpha && (setup->flags & 0x80000);
  s->activityMode = int((setup->flags >> 24) & 3);
  s->deblockPreset = setup->flags & 0xC000;
  for (int k = 0; k < 3; k++)
    for (int c = 0; c < 3; c++)
      s->halfPel[k][c] = (k == 0 || (k == 1 && alpha) || (k == 2 && hdr)) ? base + halfPel[k][c] : nullptr;
  s->areaSums = reinterpret_cast<uint16_t *>(base + areaSums);
  ZarvoFrameBuffers &fb = s->own;
  fb.setCount = 2;
  fb.lumaWidth = pitch;
  // The decoder's view: the height a player's frame buffers have (padded to 16).
  fb.lumaHeight = s->height16;
  fb.chromaWidth = chromaPitch;
  fb.chromaHeight = s->halfHeight16;
  for (int set = 0; set < 2; set++)
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      ZarvoPlane &pl = fb.sets[set][p];
      const bool present = p < 3 || (p == ZPLANE_ALPHA && alpha) || (p == ZPLANE_HDR && hdr);
      pl.present = present;
      pl.pitch = (p == ZPLANE_CR || p == ZPLANE_CB) ? chromaPitch : pitch;
      pl.data = present ? base + own[set][p] : nullptr;
      if (present) memset(pl.data, p == ZPLANE_CR || p == ZPLANE_CB ? 128 : 0, p == 0 || p > 2 ? lumaBytes : chromaBytes);
    }
  s->work.queue = reinterpret_cast<volatile int32_t *>(base + queue);
  s->blockList = reinterpret_cast<ZarvoCompGen2Block *>(base + list);
  for (int32_t i = 0; i < blocks; i++) {
    auto *at = reinterpret_cast<ZarvoCompGen2Group *>(base + transforms) + size_t(i) * size_t(sourceGroups);
    ZarvoCompGen2Block &b = s->blockList[i];
    b.sourceTransform[ZPLANE_Y] = at;
    b.sourceTransform[ZPLANE_CR] = at + 4;
    b.sourceTransform[ZPLANE_CB] = at + 5;
    b.sourceTransform[ZPLANE_ALPHA] = alpha ? at + 6 : nullptr;
    b.sourceTransform[ZPLANE_HDR] = hdr ? at + 6 + (alpha ? 4 : 0) : nullptr;
    b.bits = b.inlineBits;
    b.spill = reinterpret_cast<uint32_t *>(base + spill) + size_t(i) * (ZG2E_BLOCK_BITS / 32);
  }
  s->work.code = ZarvoCompGen2EncodeBlock;
  s->work.context = s;
  s->sliceRecords = base + records;
  ZarvoCompGen2SelectKernels(&s->kernels, features);
  ZarvoCompGen2InitRunCosts(&s->runCosts);
  memcpy(s->sliceTable, sliceTable, sizeof(s->sliceTable));
  s->slices = s->sliceTable[1];
  s->sliceFirstRow[0] = 0;
  for (int k = 1; k < s->slices; k++) s->sliceFirstRow[k] = s->sliceTable[3 + k - 1] / 32;
  uint32_t interFloor, keyFloor;
  ZarvoCompGen2RateFloors(s->slices, columns, rows, alpha, hdr, &interFloor, &keyFloor);
  s->rate = ZarvoCompRateModelCreate(interFloor, keyFloor);
  if (!s->rate) {
    PlatFree(base);
    return nullptr;
  }
  s->bestDistortion = double(float(blocks * 1e36));
  s->bestBytes = 2147483647;
  return s;
}

void ZarvoCompGen2FreeState(ZarvoCompGen2State *s)
{
  if (!s) return;
  ZarvoCompRateModelFree(s->rate);
  PlatFree(s->allocation);
}

int ZarvoCompGen2CheckConstantAlpha(const ZarvoCompGen2State *s, const uint8_t *alpha,
                                    uint8_t *value)
{
  const uint8_t first = alpha[0];
  for (uint32_t y = 0; y < s->height; y++)
    for (uint32_t x = 0; x < s->width; x++)
      if (alpha[y * s->pitch + x] != first) return 0;
  *value = first;
  return 1;
}

void ZarvoCompGen2PrepareFrame(ZarvoCompGen2State *s, const uint8_t *const *source,
                               const uint8_t *const *reference, int key)
{
  s->quality = 0.1;
  s->key = key;
  s->coding = s->own;
  s->coding.currentSet = 0;
  const uint32_t cur = s->own.currentSet;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    s->source[p] = source[p];
    s->reference[p] = reference ? reference[p] : s->own.sets[cur ^ 1][p].data;
    s->coding.sets[0][p].data = const_cast<uint8_t *>(source[p]);
    s->coding.sets[1][p].data = const_cast<uint8_t *>(s->reference[p]);
  }
  s->constAlpha = 0;
  s->alphaCoded = 0;
  if (s->alphaPresent) {
    uint8_t v = 0;
    s->constAlpha = ZarvoCompGen2CheckConstantAlpha(s, source[ZPLANE_ALPHA], &v);
    s->constAlphaValue = v;
    s->alphaCoded = !s->constAlpha;
  }
}

void ZarvoCompGen2BuildBlockList(ZarvoCompGen2State *s)
{
  const uint32_t cur = s->own.currentSet;
  auto sliceStarts = [&](int32_t row) {
    for (int k = 1; k < s->slices; k++)
      if (s->sliceFirstRow[k] == row) return true;
    return false;
  };
  for (int32_t r = 0; r < s->rows; r++)
    for (int32_t c = 0; c < s->columns; c++) {
      const int32_t i = r * s->columns + c;
      ZarvoCompGen2Block *b = &s->blockList[i];
      b->x = uint32_t(32 * c);
      b->y = uint32_t(32 * r);
      b->column = c;
      b->index = i;
      b->noAbove = r == 0 || sliceStarts(r);
      b->above = b->noAbove ? nullptr : &s->blockList[i - s->columns];
      b->below = (r + 1 < s->rows && !sliceStarts(r + 1)) ? &s->blockList[i + s->columns] : nullptr;
      b->depend = 0;
      b->mode = ZG2E_MODE_LISTED;
      b->evaluated = 0;
      uint8_t flags = (s->constAlpha && s->constAlphaValue == 0 && s->transparentWeighting) ? 15 : 0;
      if (b->x + 16 >= s->width) flags |= 10;
      if (b->y + 16 >= s->height) flags |= 12;
      b->subFlags = flags;
      for (int p = 0; p < ZPLANE_COUNT; p++) {
        const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
        const uint32_t pitch = chroma ? s->chromaPitch : s->pitch;
        const size_t at = chroma ? (b->y / 2) * pitch + b->x / 2 : b->y * pitch + b->x;
        b->src[p] = s->source[p] ? s->source[p] + at : nullptr;
        b->recon[p] = s->own.sets[cur][p].data ? s->own.sets[cur][p].data + at : nullptr;
        b->reconOther[p] = s->own.sets[cur ^ 1][p].data ? s->own.sets[cur ^ 1][p].data + at : nullptr;
      }
    }
  if (s->constAlpha && s->alphaPresent)
    memset(s->own.sets[cur][ZPLANE_ALPHA].data, s->constAlphaValue, size_t(s->pitch) * s->lumaHeight);
}

int ZarvoCompGen2PrepareWork(ZarvoCompGen2State *s)
{
  ZarvoCompGen2WorkList &w = s->work;
  w.blocks = s->blocks;
  w.columns = s->columns;
  w.list = s->blockList;
  // A block's priority: the blocks of the longest chain after it to its slice's last block (the
  // columns to its right, the rows below it).
  volatile int32_t *priority = w.queue + s->blocks;
  for (int32_t i = s->blocks - 1; i >= 0; i--) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    priority[i] = b.below ? priority[i + s->columns] + 1 : s->columns - 1 - b.column;
    s->blockList[i].depend = 0;
  }
  for (int k = 0; k < s->slices; k++) w.queue[k] = s->sliceFirstRow[k] * s->columns;
  w.readyCount = s->slices;
  PlatAtomicStore32(&w.readyLock, 0);
  w.claim = 0;
  if (!PlatSemaphoreInit(&w.ready, 0, s->blocks + 64)) return 0;
  PlatSemaphoreRelease(&w.ready, s->slices);
  return 1;
}

void ZarvoCompGen2FinishWork(ZarvoCompGen2State *s)
{
  PlatSemaphoreDestroy(&s->work.ready);
}

namespace {

// The ready list changes under a spinning lock: it holds at most one block per row and is only
// ever held for a short scan.
void LockReady(ZarvoCompGen2WorkList *w)
{
  for (int spins = 0; PlatAtomicCas32(&w->readyLock, 1, 0) != 0; spins++) {
    if (spins < 256)
      _mm_pause();
    else
      PlatSleep(0);
  }
}

void UnlockReady(ZarvoCompGen2WorkList *w)
{
  PlatAtomicStore32(&w->readyLock, 0);
}

}  // namespace

int32_t ZarvoCompGen2NextBlock(ZarvoCompGen2WorkList *w, uint32_t, int published)
{
  if (PlatAtomicLoad32(&w->claim) >= w->blocks) return -1;
  if (!published) PlatSemaphoreWait(&w->ready, kForever);
  const int32_t entry = PlatAtomicAdd32(&w->claim, 1);
  if (entry >= w->blocks) return -1;
  // Every claim is covered by a semaphore unit or by the caller's own last publication, each of
  // which stands for a block in the list; the one with the longest chain after it goes first
  // (a pass then ends with its slices' last blocks rather than waiting for a lagging one).
  // Plain accesses while the lock is held.
  int32_t *const list = const_cast<int32_t *>(w->queue);
  const int32_t *const priority = list + w->blocks;
  for (;;) {
    LockReady(w);
    const int32_t n = w->readyCount;
    if (n > 0) {
      int best = 0;
      int32_t index = list[0], top = priority[index];
      for (int i = 1; i < n; i++) {
        const int32_t a = list[i], pa = priority[a];
        if (pa > top || (pa == top && a < index)) {
          best = i;
          index = a;
          top = pa;
        }
      }
      list[best] = list[n - 1];
      w->readyCount = n - 1;
      UnlockReady(w);
      return index;
    }
    UnlockReady(w);
    _mm_pause();
  }
}

int ZarvoCompGen2PublishBlock(ZarvoCompGen2WorkList *w, ZarvoCompGen2Block *block, uint32_t,
                              int32_t index)
{
  int32_t ready[2];
  int n = 0;
  if (block->column + 1 < w->columns) {
    ZarvoCompGen2Block *right = &w->list[index + 1];
    if (!block->above) {
      ready[n++] = index + 1;
    } else if (PlatAtomicAdd32(&right->depend, 1) == 4) {
      PlatAtomicStore32(&right->depend, 0);
      ready[n++] = index + 1;
    }
  }
  if (block->below) {
    if (block->column == 0) {
      ready[n++] = index + w->columns;
    } else if (PlatAtomicAdd32(&block->below->depend, 4) == 1) {
      PlatAtomicStore32(&block->below->depend, 0);
      ready[n++] = index + w->columns;
    }
  }
  if (n == 0) return 0;
  LockReady(w);
  int32_t *const list = const_cast<int32_t *>(w->queue);
  for (int i = 0; i < n; i++) list[w->readyCount++] = ready[i];
  UnlockReady(w);
  if (n == 2) PlatSemaphoreRelease(&w->ready, 1);
  return 1;
}

void ZarvoCompGen2BlockJob(void *argument, uint32_t thread)
{
  ZarvoCompGen2SetFloatMode(1);
  ZarvoCompGen2WorkList *w = static_cast<ZarvoCompGen2WorkList *>(argument);
  int published = 0;
  for (;;) {
    const int32_t index = ZarvoCompGen2NextBlock(w, thread, published);
    if (index < 0) break;
    ZarvoCompGen2Block *b = &w->list[index];
    w->code(w->context, b, thread);
    published = ZarvoCompGen2PublishBlock(w, b, thread, index);
  }
  PlatSemaphoreRelease(&w->ready, 64);
}

int ZarvoCompGen2RunPass(ZarvoCompGen2State *s, ZarvoCompGen2Runner runner)
{
  if (!ZarvoCompGen2PrepareWork(s)) return 0;
  if (runner)
    runner(ZarvoCompGen2BlockJob, &s->work);
  else
    ZarvoCompGen2BlockJob(&s->work, 0);
  ZarvoCompGen2FinishWork(s);
  return 1;
}
