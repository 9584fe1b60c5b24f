// Drosset frame decoder: runs of two-colour, full, skip and solid blocks into 8-bit or 16-bit
// targets, plain or doubled rows, and the map of changed areas.
#include <algorithm>
#include <cstring>
#include <utility>

#include "companion32/drosset/drost_lookup.h"

namespace {

// Expander n: the pattern byte's low nibble picks c1 for the first row, its high nibble for the
// second; built per byte at compile time so no pattern bit is tested while decoding.
template <unsigned N>
void ExpandPattern(uint32_t pair, uint32_t *row0, uint32_t *row1)
{
  const uint32_t c0 = (pair & 0xFF) * 0x01010101u;
  const uint32_t c1 = ((pair >> 8) & 0xFF) * 0x01010101u;
  constexpr uint32_t m0 = ((N & 1) ? 0xFFu : 0) | ((N & 2) ? 0xFF00u : 0) | ((N & 4) ? 0xFF0000u : 0) |
                          ((N & 8) ? 0xFF000000u : 0);
  constexpr uint32_t m1 = ((N & 16) ? 0xFFu : 0) | ((N & 32) ? 0xFF00u : 0) |
                          ((N & 64) ? 0xFF0000u : 0) | ((N & 128) ? 0xFF000000u : 0);
  *row0 = (c1 & m0) | (c0 & ~m0);
  *row1 = (c1 & m1) | (c0 & ~m1);
}

template <size_t... I>
constexpr std::array<DrostPatternRowsFn, 256> MakePatternRows(std::index_sequence<I...>)
{
  return {{&ExpandPattern<I>...}};
}

}  // namespace

const std::array<DrostPatternRowsFn, 256> DrostPatternRows = MakePatternRows(std::make_index_sequence<256>());

namespace {

// Where a frame's blocks go and what it has marked as changed.
struct FrameState {
  DrostOutputTarget *target;
  DrostTreeTable *table;
  uint32_t bx, by;       // block position
  uint32_t done, total;  // blocks decoded, blocks in the picture
  uint32_t mapPos;       // multiple of 16 blocks
};

// Pixel writing for one output form: B bytes a pixel, D doubled rows.
template <int B, bool D>
struct Out {
  static constexpr int kRows = D ? 8 : 4;

  static uint8_t *BlockBase(const FrameState &s)
  {
    const DrostOutputTarget &t = *s.target;
    return t.firstPixel + ptrdiff_t(s.by) * kRows * t.rowStep + ptrdiff_t(s.bx) * 4 * B;
  }
  static void Put(uint8_t *dst, uint32_t four, const uint16_t *pal)
  {
    if (B == 1) {
      std::memcpy(dst, &four, 4);
    } else {
      uint16_t w[4] = {pal[four & 0xFF], pal[(four >> 8) & 0xFF], pal[(four >> 16) & 0xFF], pal[four >> 24]};
      std::memcpy(dst, w, 8);
    }
  }
  // Stored row y (0 to 3) of the block at base.
  static void Row(uint8_t *base, ptrdiff_t step, uint32_t y, uint32_t four, const uint16_t *pal)
  {
    if (D) {
      Put(base + ptrdiff_t(2 * y) * step, four, pal);
      Put(base + ptrdiff_t(2 * y + 1) * step, four, pal);
    } else {
      Put(base + ptrdiff_t(y) * step, four, pal);
    }
  }
  static void Fill(uint8_t *dst, uint32_t pixels, uint32_t colour, const uint16_t *pal)
  {
    if (B == 1) {
      std::memset(dst, int(colour), pixels);
    } else {
      uint16_t w = pal[colour];
      for (uint32_t i = 0; i < pixels; ++i)
        std::memcpy(dst + 2 * i, &w, 2);
    }
  }
};

void NextBlock(FrameState &s)
{
  ++s.done;
  if (++s.bx == s.target->blocksAcross) {
    s.bx = 0;
    ++s.by;
  }
}

// A coded run ending at block e marks its groups of 16 blocks; a skip run clears whole groups.
void MarkCoded(FrameState &s, uint32_t e)
{
  if (s.mapPos > e)
    return;
  uint32_t stop = (e + 15) / 16;
  for (uint32_t j = s.mapPos / 16; j < stop; ++j)
    s.target->changedMap[j] = 1;
  s.mapPos = stop * 16;
}

void MarkSkipped(FrameState &s, uint32_t e)
{
  if (s.mapPos > e)
    return;
  uint32_t stop = e / 16;
  for (uint32_t j = s.mapPos / 16; j < stop; ++j)
    s.target->changedMap[j] = 0;
  s.mapPos = stop * 16;
}

template <typename Buffer, int B, bool D>
void TwoColourRun(DrostBitReader<Buffer> &r, FrameState &s, uint32_t run)
{
  const ptrdiff_t step = s.target->rowStep;
  const uint16_t *pal = s.target->palette16;
  for (uint32_t i = 0; i < run; ++i) {
    uint32_t code = DrostLookupMonoCode(r, s.table);
    uint32_t pair = code >> 16, rows[4];
    DrostPatternRows[code & 0xFF](pair, &rows[0], &rows[1]);
    DrostPatternRows[(code >> 8) & 0xFF](pair, &rows[2], &rows[3]);
    uint8_t *base = Out<B, D>::BlockBase(s);
    for (uint32_t y = 0; y < 4; ++y)
      Out<B, D>::Row(base, step, y, rows[y], pal);
    NextBlock(s);
  }
}

enum FullMode { kPixel, kPair, kQuadrant };

template <typename Buffer, int B, bool D>
void FullRun(DrostBitReader<Buffer> &r, FrameState &s, uint32_t run, bool drs4)
{
  FullMode mode = kPixel;
  if (drs4)
    mode = r.Bit() ? kQuadrant : (r.Bit() ? kPair : kPixel);
  const ptrdiff_t step = s.target->rowStep;
  const uint16_t *pal = s.target->palette16;
  for (uint32_t i = 0; i < run; ++i) {
    uint8_t *base = Out<B, D>::BlockBase(s);
    // A row of first << 16 | second shows second's low, second's high, first's low, first's high.
    if (mode == kPixel) {
      for (uint32_t y = 0; y < 4; ++y)
        Out<B, D>::Row(base, step, y, DrostLookupFullCode(r, s.table), pal);
    } else if (mode == kPair) {
      for (uint32_t y = 0; y < 4; y += 2) {
        uint32_t row = DrostLookupFullCode(r, s.table);
        Out<B, D>::Row(base, step, y, row, pal);
        Out<B, D>::Row(base, step, y + 1, row, pal);
      }
    } else {
      uint32_t code = DrostLookupFullCode(r, s.table);
      uint32_t first = code >> 16, second = code & 0xFFFF;
      uint32_t top = (first & 0xFF) * 0x0101u | ((first >> 8) & 0xFF) * 0x01010000u;
      uint32_t bottom = (second & 0xFF) * 0x0101u | ((second >> 8) & 0xFF) * 0x01010000u;
      Out<B, D>::Row(base, step, 0, top, pal);
      Out<B, D>::Row(base, step, 1, top, pal);
      Out<B, D>::Row(base, step, 2, bottom, pal);
      Out<B, D>::Row(base, step, 3, bottom, pal);
    }
    NextBlock(s);
  }
}

void SkipRun(FrameState &s, uint32_t run)
{
  const uint32_t across = s.target->blocksAcross;
  uint32_t at = s.by * across + s.bx + run;
  s.done += run;
  s.by = at / across;
  s.bx = at % across;
}

// Solid runs fill a block row's share of the run one destination row at a time.
template <int B, bool D>
void SolidRun(FrameState &s, uint32_t run, uint32_t colour)
{
  const ptrdiff_t step = s.target->rowStep;
  while (run) {
    uint32_t n = std::min(run, s.target->blocksAcross - s.bx);
    uint8_t *base = Out<B, D>::BlockBase(s);
    for (int y = 0; y < Out<B, D>::kRows; ++y)
      Out<B, D>::Fill(base + ptrdiff_t(y) * step, 4 * n, colour, s.target->palette16);
    s.done += n;
    s.bx += n;
    if (s.bx == s.target->blocksAcross) {
      s.bx = 0;
      ++s.by;
    }
    run -= n;
  }
}

template <typename Buffer, int B, bool D>
void DecodeRuns(const uint8_t *video, size_t size, FrameState &s)
{
  DrostBitReader<Buffer> r;
  r.Start(video, size);
  const bool drs4 = (s.target->mode & DROST_MODE_DRS4) != 0;
  while (s.done < s.total) {
    uint32_t v = DrostLookupValue(r, s.table, 3);
    // A run past the last block ends the frame; the rest of it is ignored.
    uint32_t run = std::min(DrostRunLength(v >> 2), s.total - s.done);
    uint32_t e = s.done + run;
    switch (v & 3) {
    case DROST_TWO_COLOUR: TwoColourRun<Buffer, B, D>(r, s, run); break;
    case DROST_FULL: FullRun<Buffer, B, D>(r, s, run, drs4); break;
    case DROST_SKIP: SkipRun(s, run); break;
    default: SolidRun<B, D>(s, run, v >> 8); break;
    }
    if ((v & 3) == DROST_SKIP)
      MarkSkipped(s, e);
    else
      MarkCoded(s, e);
  }
}

using DecodeFn = void (*)(const uint8_t *, size_t, FrameState &);

// Indexed by 64-bit buffer, 16-bit output, doubled rows.
const DecodeFn kDecoders[8] = {
    DecodeRuns<uint32_t, 1, false>, DecodeRuns<uint32_t, 1, true>,
    DecodeRuns<uint32_t, 2, false>, DecodeRuns<uint32_t, 2, true>,
    DecodeRuns<uint64_t, 1, false>, DecodeRuns<uint64_t, 1, true>,
    DecodeRuns<uint64_t, 2, false>, DecodeRuns<uint64_t, 2, true>,
};

}  // namespace

void DrostInitTarget(DrostOutputTarget *target, uint32_t width, uint32_t rows, uint8_t *firstPixel,
                     ptrdiff_t rowStep, bool rowsDoubled, uint8_t mode, bool wide64)
{
  target->kind = 1;
  target->rowsDoubled = rowsDoubled ? 1 : 0;
  target->mode = mode;
  target->wide64 = wide64 ? 1 : 0;
  target->firstPixel = firstPixel;
  target->width = width;
  target->rows = rows;
  target->blocksAcross = width / 4;
  target->blockRows = rows / 4;
  target->rowStep = rowStep;
  target->rectFinished = 0;
  target->rectPosition = 0;
  uint32_t total = target->blocksAcross * target->blockRows;
  target->changedMap.assign((total + 15) / 16 + 1, 0);
}

void DrostDecodeFrame(const uint8_t *video, size_t size, DrostTreeTable *table, DrostOutputTarget *target)
{
  DrostResetEscapes(table);
  FrameState s{target, table, 0, 0, 0, target->blocksAcross * target->blockRows, 0};
  target->rectFinished = 0;
  target->rectPosition = 0;
  if (s.total == 0)
    return;
  unsigned form = (target->wide64 ? 4u : 0u) | ((target->mode & DROST_MODE_16BIT) ? 2u : 0u) |
                  (target->rowsDoubled ? 1u : 0u);
  kDecoders[form](video, size, s);
  target->changedMap[s.mapPos / 16] = 0;
}

int DrostNextChangedRect(DrostOutputTarget *target, DrostRect *rect)
{
  const uint32_t across = target->blocksAcross;
  const uint32_t total = across * target->blockRows;
  uint32_t pos = target->rectPosition;
  while (!target->rectFinished && pos < total) {
    uint32_t j = pos / 16;
    if (!target->changedMap[j]) {
      pos = (j + 1) * 16;
      continue;
    }
    uint32_t k = j;
    while (k + 1 < target->changedMap.size() && target->changedMap[k])
      ++k;
    // A stretch is cut at the end of its block row; the rest comes with the next call.
    uint32_t end = std::min({k * 16, total, (pos / across + 1) * across});
    rect->x = int32_t(pos % across) * 4;
    rect->y = int32_t(pos / across) * 4;
    rect->width = int32_t(end - pos) * 4;
    rect->height = 4;
    target->rectPosition = end;
    return 1;
  }
  target->rectFinished = 1;
  target->rectPosition = total;
  return 0;
}
