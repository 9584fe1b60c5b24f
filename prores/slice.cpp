// Slice decoding: the bit reader, the slice header, entropy decoding of the coefficients in
// scan order, dequantisation weights, and per macroblock the transforms and the row kernel.
#include <cstdlib>
#include <cstring>

#include "prores/decoder.h"

// ---- Scan tables ----------------------------------------------------------------------------

static const uint8_t kScanProgressive[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27, 4,  5,  12, 20, 13, 6,
    7,  14, 21, 28, 29, 22, 15, 23, 30, 31, 32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50,
    43, 36, 37, 44, 51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
static const uint8_t kScanInterlaced[64] = {
    0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27, 32, 40, 33, 34, 41, 48,
    56, 49, 42, 35, 43, 50, 57, 58, 51, 59, 4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22,
    29, 36, 44, 37, 30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
static const uint8_t kScanP1[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
static const uint8_t kScanP2[4] = {0, 1, 2, 3};
static const uint8_t kScanP3[1] = {0};
static const uint8_t kScanI1[32] = {0,  4,  1,  5,  8,  12, 9,  13, 2,  6,  3,  7,  10, 14, 11, 15,
                                    16, 20, 17, 18, 21, 24, 28, 25, 22, 19, 23, 26, 29, 30, 27, 31};
static const uint8_t kScanI2[8] = {0, 2, 1, 3, 4, 6, 5, 7};
static const uint8_t kScanI3[2] = {0, 1};

const uint8_t *ProResScanTable(int32_t interlaceMode, int32_t hshift)
{
  static const uint8_t *const kProgressive[4] = {kScanProgressive, kScanP1, kScanP2, kScanP3};
  static const uint8_t *const kInterlaced[4] = {kScanInterlaced, kScanI1, kScanI2, kScanI3};
  hshift &= 3;
  return interlaceMode == 0 ? kProgressive[hshift] : kInterlaced[hshift];
}

// ---- Bit reader -----------------------------------------------------------------------------

static uint32_t LoadPartial(const uint8_t *p, int32_t n)
{
  uint32_t w = 0;
  for (int i = 0; i < n; i++) w |= uint32_t(p[i]) << (24 - 8 * i);
  return w;
}

static void AddZeroBits(ProResBitReader *r, int32_t n)
{
  r->zeroBits += n;
  if (r->zeroBits > 63) r->zeroBits = 63;
}

void ProResBitReaderInit(ProResBitReader *r, const uint8_t *data, int32_t count)
{
  if (count < 0) count = 0;
  r->ptr = data;
  r->end = data + count;
  r->wordEnd = data + (count & ~3);
  r->zeroBits = 0;
  r->valid = 0;
  uint32_t w;
  if (count >= 4) {
    w = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    r->ptr += 4;
  } else {
    w = LoadPartial(data, count);
    r->ptr = r->end;
    AddZeroBits(r, 32 - 8 * count);
  }
  r->wordEnd = r->ptr + ((r->end - r->ptr) & ~intptr_t(3));
  r->cache = uint64_t(w) << 32;
}

void ProResBitReaderRefill(ProResBitReader *r)
{
  uint32_t w;
  if (r->ptr < r->wordEnd) {
    w = uint32_t(r->ptr[0]) << 24 | uint32_t(r->ptr[1]) << 16 | uint32_t(r->ptr[2]) << 8 | r->ptr[3];
    r->ptr += 4;
  } else {
    int32_t have = int32_t(r->end - r->ptr);
    w = LoadPartial(r->ptr, have);
    r->ptr = r->end;
    AddZeroBits(r, 32 - 8 * have);
  }
  r->cache |= uint64_t(w) << (-r->valid);
  r->valid += 32;
}

// ---- Entropy decoding -----------------------------------------------------------------------

// Reads one codeword with descriptor d; false when it is longer than the window (damaged data).
static inline bool ReadCode(ProResBitReader *r, uint32_t d, uint32_t *value)
{
  const uint32_t W = ProResBitReaderWindow(r);
  const int sw = d & 3, eg = (d >> 2) & 7, rice = d >> 5;
  const int q = W ? __builtin_clz(W) : 32;
  if (q > sw) {
    const int len = 2 * q + eg - sw;
    if (len > 32) return false;
    *value = (W >> (32 - len)) - (1u << eg) + (uint32_t(sw + 1) << rice);
    ProResBitReaderSkip(r, len);
  } else if (rice > 0) {
    const int len = q + 1 + rice;
    *value = (uint32_t(q) << rice) + ((W >> (32 - len)) & ((1u << rice) - 1));
    ProResBitReaderSkip(r, len);
  } else {
    *value = uint32_t(q);
    ProResBitReaderSkip(r, q + 1);
  }
  return true;
}

static inline uint32_t DcDescriptor(int32_t prevDiff)
{
  int32_t m = prevDiff < 0 ? -prevDiff : prevDiff;
  return m == 0 ? 0x04 : m == 1 ? 0x28 : m == 2 ? 0x4D : 0x70;
}

// Run and level descriptors by the previous run (0..15 and more) and magnitude (1..9 and more),
// as indices into the six descriptors each of them uses.
static const uint8_t kRunDescriptors[6] = {0x06, 0x05, 0x04, 0x29, 0x28, 0x4C};
static const uint8_t kLevelDescriptors[6] = {0x0A, 0x05, 0x06, 0x04, 0x28, 0x4C};
static const uint8_t kRunIndex[16] = {0, 0, 1, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5};
static const uint8_t kLevelIndex[10] = {0, 0, 1, 2, 3, 4, 4, 4, 4, 5};

static inline int RunIndex(uint32_t run) { return kRunIndex[run < 15 ? run : 15]; }
static inline int LevelIndex(uint32_t mag) { return kLevelIndex[mag < 9 ? mag : 9]; }

namespace {

// Length, value and validity of one codeword at the top of a 10-bit window (length 0 when it
// does not end within the window).
struct ShortCode {
  int len;
  uint32_t value;
};

ShortCode CodeIn10Bits(uint32_t bits10, uint32_t d)
{
  const uint32_t W = bits10 << 22;
  const int sw = d & 3, eg = (d >> 2) & 7, rice = d >> 5;
  const int q = W ? __builtin_clz(W) : 32;
  int len;
  uint32_t value;
  if (q > sw) {
    len = 2 * q + eg - sw;
    if (len > 10) return ShortCode{0, 0};
    value = (W >> (32 - len)) - (1u << eg) + (uint32_t(sw + 1) << rice);
  } else if (rice > 0) {
    len = q + 1 + rice;
    if (len > 10) return ShortCode{0, 0};
    value = (uint32_t(q) << rice) + ((W >> (32 - len)) & ((1u << rice) - 1));
  } else {
    len = q + 1;
    value = uint32_t(q);
  }
  return ShortCode{len, value};
}

// For every pair of run and level descriptor, what the top 10 bits of the window hold when both
// codewords and the sign bit end within them: the bits taken, the descriptor pair that follows
// (so the loop needs no other lookup), the run and the signed level.
struct RunLevelTable {
  uint32_t entry[36][1024];  // length << 28 | next pair << 22 | run << 16 | level (16 bits); 0 = one by one
  RunLevelTable()
  {
    for (int ri = 0; ri < 6; ri++)
      for (int li = 0; li < 6; li++)
        for (uint32_t bits = 0; bits < 1024; bits++) {
          uint32_t &e = entry[ri * 6 + li][bits];
          e = 0;
          const ShortCode run = CodeIn10Bits(bits, kRunDescriptors[ri]);
          if (!run.len || bits == 0) continue;
          const uint32_t rest = (bits << run.len) & 1023;
          if (rest == 0) continue;  // the reader stops on an empty window after the run
          const ShortCode level = CodeIn10Bits(rest, kLevelDescriptors[li]);
          const int len = run.len + level.len + 1;
          if (!level.len || len > 10 || run.value > 63 || level.value > 255) continue;
          const bool negative = (bits >> (10 - len)) & 1;
          const uint32_t next = uint32_t(RunIndex(run.value) * 6 + LevelIndex(level.value + 1));
          const uint16_t signedLevel = uint16_t(negative ? -int32_t(level.value + 1) : int32_t(level.value + 1));
          e = uint32_t(len) << 28 | next << 22 | run.value << 16 | signedLevel;
        }
  }
};

const RunLevelTable &RunLevels()
{
  static const RunLevelTable table;
  return table;
}

}  // namespace

void ProResDecodeCoeffs(ProResBitReader *reader, int16_t *area, int32_t n, int32_t a, int32_t s, const uint8_t *scan)
{
  // The reader lives in registers for the component and goes back at the end.
  ProResBitReader local = *reader;
  ProResBitReader *r = &local;
  struct WriteBack {
    ProResBitReader *to, *from;
    ~WriteBack() { *to = *from; }
  } writeBack{reader, r};
  if (ProResBitReaderWindow(r) == 0) return;
  uint32_t v;
  if (!ReadCode(r, 0xB8, &v)) return;
  int16_t dc = int16_t((v & 1) ? -int32_t((v + 1) >> 1) : int32_t(v >> 1));
  area[0] = dc;
  int32_t prevDiff = 3;
  const int32_t blocks = 1 << n;
  for (int32_t b = 1; b < blocks; b++) {
    if (ProResBitReaderWindow(r) == 0) return;
    if (!ReadCode(r, DcDescriptor(prevDiff), &v)) return;
    int32_t diff = (v & 1) ? -int32_t((v + 1) >> 1) : int32_t(v >> 1);
    if (prevDiff < 0) diff = -diff;
    dc = int16_t(uint16_t(dc) + uint16_t(diff));
    area[b << s] = dc;
    prevDiff = diff;
  }
  const RunLevelTable &table = RunLevels();
  uint32_t pair = uint32_t(RunIndex(4) * 6 + LevelIndex(2));
  const uint32_t mask = uint32_t(blocks - 1);
  const uint32_t last = uint32_t(a) << n;
  uint32_t pos = uint32_t(blocks);
  for (;;) {
    const uint32_t W = ProResBitReaderWindow(r);
    if (W == 0) return;
    uint32_t run, level;
    int16_t value;
    const uint32_t e = table.entry[pair][W >> 22];
    if (e) {
      run = (e >> 16) & 63;
      value = int16_t(uint16_t(e));
      pair = (e >> 22) & 63;
      ProResBitReaderSkip(r, int32_t(e >> 28));
    } else {
      if (!ReadCode(r, kRunDescriptors[pair / 6], &run)) return;
      if (ProResBitReaderWindow(r) == 0) return;
      if (!ReadCode(r, kLevelDescriptors[pair % 6], &level)) return;
      level += 1;
      if (run > 2015 || level > 16383) return;
      value = int16_t(ProResBitReaderRead(r, 1) ? -int32_t(level) : int32_t(level));
      pair = uint32_t(RunIndex(run) * 6 + LevelIndex(level));
    }
    pos += run;
    if (pos >= last) return;
    area[scan[pos >> n] + ((pos & mask) << s)] = value;
    pos += 1;
  }
}

// ---- Slices ---------------------------------------------------------------------------------

void ProResSliceCacheClear(ProResDequantCache *cache) { cache->qscale = 0; }

int32_t ProResParseSliceHeader(const ProResSliceEntry *e, int32_t *qscale, int32_t *lumaSize, int32_t *cbSize,
                               int32_t *crSize, int32_t *alphaSize)
{
  const ProResCursor *c = &e->data;
  const uint8_t b0 = ProResCursorByte(c, 0);
  const int32_t hdr = b0 == 0x7F ? 8 : b0 >> 3;
  if (hdr >= e->size) return 0;
  int32_t q = ProResCursorByte(c, 1);
  q = q < 1 ? 1 : q > 224 ? 224 : q;
  *qscale = q <= 128 ? q : 4 * q - 384;
  *lumaSize = int32_t(ProResCursorByte(c, 2)) << 8 | ProResCursorByte(c, 3);
  *cbSize = int32_t(ProResCursorByte(c, 4)) << 8 | ProResCursorByte(c, 5);
  if (e->picture->alpha->alphaType != 0) {
    *crSize = int32_t(ProResCursorByte(c, 6)) << 8 | ProResCursorByte(c, 7);
    *alphaSize = e->size - hdr - *lumaSize - *cbSize - *crSize;
    if (*alphaSize < 0) return 0;
  } else {
    *crSize = e->size - hdr - *lumaSize - *cbSize;
    *alphaSize = 0;
    if (*crSize < 0) return 0;
  }
  return hdr;
}

namespace {

// Holds one component's bytes contiguously: in place when they lie in one chain node.
struct ComponentBytes {
  const uint8_t *data = nullptr;
  uint8_t *copy = nullptr;
  int32_t size = 0;
  ComponentBytes(const ProResCursor &at, int32_t n)
  {
    size = n;
    if (uint64_t(n) <= at.left) {
      data = at.data;
    } else {
      copy = static_cast<uint8_t *>(std::malloc(size_t(n) + 1));
      if (copy) ProResCursorCopy(&at, copy, uint64_t(n));
      data = copy;
      if (!copy) size = 0;
    }
  }
  ~ComponentBytes() { std::free(copy); }
  ComponentBytes(const ComponentBytes &) = delete;
  ComponentBytes &operator=(const ComponentBytes &) = delete;
};

const uint8_t kNoBytes[4] = {0, 0, 0, 0};

void DecodeComponent(const ProResCursor &at, int32_t size, int16_t *area, int32_t log2Blocks, int32_t a,
                     int32_t log2Stride, const uint8_t *scan)
{
  ComponentBytes bytes(at, size);
  ProResBitReader r;
  ProResBitReaderInit(&r, bytes.data ? bytes.data : kNoBytes, bytes.data ? bytes.size : 0);
  ProResDecodeCoeffs(&r, area, log2Blocks, a, log2Stride, scan);
}

int32_t Log2(int32_t v)
{
  int32_t l = 0;
  while ((1 << (l + 1)) <= v) l++;
  return l;
}

}  // namespace

ProResSliceResult ProResDecodeSlice(ProResSliceState *state, const ProResSliceEntry *e)
{
  const ProResPictureContext *pic = e->picture;
  const int32_t L = 6 - pic->hshift - pic->vshift;
  const int32_t lumaBlocks = 4 * e->width;
  const int32_t chromaPerMb = pic->blocksPerMacroblock - 4;
  const int32_t chromaBlocks = e->width * chromaPerMb / 2;
  int32_t qscale, lumaSize, cbSize, crSize, alphaSize;
  const int32_t hdr = ProResParseSliceHeader(e, &qscale, &lumaSize, &cbSize, &crSize, &alphaSize);
  if (hdr == 0) return ProResSliceResult{0, 1};

  ProResDequantCache *cache = state->dequant;
  if (cache->qscale != qscale) {
    for (int i = 0; i < 64; i++) {
      cache->weights[i] = int16_t(uint16_t(qscale * pic->lumaMatrix[i]));
      cache->weights[64 + i] = int16_t(uint16_t(qscale * pic->chromaMatrix[i]));
    }
    cache->qscale = qscale;
  }

  alignas(16) int16_t coeffs[8 * 12 * 64];
  alignas(16) int16_t samples[8 * 12 * 64];
  const int32_t lumaArea = lumaBlocks << L;
  const int32_t used = (lumaBlocks + 2 * chromaBlocks) << L;
  std::memset(coeffs, 0, size_t(used) * sizeof(int16_t));
  int16_t *chroma = coeffs + lumaArea;

  ProResCursor at = e->data;
  ProResCursorAdvance(&at, uint64_t(hdr));
  DecodeComponent(at, lumaSize, coeffs, Log2(lumaBlocks), pic->coeffsPerBlock, L, pic->scan);
  ProResCursorAdvance(&at, uint64_t(lumaSize));
  if (chromaBlocks > 0) {
    DecodeComponent(at, cbSize, chroma, Log2(chromaBlocks), pic->coeffsPerBlock, L + 1, pic->scan);
    ProResCursorAdvance(&at, uint64_t(cbSize));
    DecodeComponent(at, crSize, chroma + (1 << L), Log2(chromaBlocks), pic->coeffsPerBlock, L + 1, pic->scan);
  } else {
    ProResCursorAdvance(&at, uint64_t(cbSize));
  }
  ProResCursorAdvance(&at, uint64_t(crSize));

  uint8_t result = pic->alpha->alphaType == 0 ? 1 : 0;
  if (e->alphaBuffer && pic->alpha->decode) {
    ComponentBytes bytes(at, alphaSize);
    ProResBitReader r;
    ProResBitReaderInit(&r, bytes.data ? bytes.data : kNoBytes, bytes.data ? bytes.size : 0);
    result = pic->alpha->decode(&r, e->alphaBuffer, e->alphaStride, 16 * e->width, e->rows << pic->vshift) ? 1 : 0;
  }

  const ProResRowKernelSet *ks = pic->kernels;
  const int32_t bpm = pic->blocksPerMacroblock;
  uint8_t *out = e->output;
  const uint8_t *alpha = e->alphaBuffer;
  const int32_t alphaStep = 16 * pic->alpha->bytesPerSample;
  for (int32_t mb = 0; mb < e->width; mb++) {
    int16_t *s = samples + ((mb * bpm) << L);
    for (int i = 0; i < 4; i++)
      pic->idct(coeffs + ((mb * 4 + i) << L), s + (i << L), pic->precision, cache->weights);
    for (int i = 0; i < chromaPerMb; i++)
      pic->idct(chroma + ((mb * chromaPerMb + i) << L), s + ((4 + i) << L), pic->precision, cache->weights + 64);
    e->kernel(out, s, e->outputStride, e->rows, alpha, e->alphaStride, pic->colourMatrix);
    out += ks->bytesPerMacroblock;
    if (alpha) alpha += alphaStep;
  }
  return ProResSliceResult{result, 0};
}
