// Frame and picture syntax: the chained input, the frame header in both forms, the picture
// header and the layout of a picture's slices as jobs and entries.
#include <algorithm>
#include <cstring>

#include "prores/decoder.h"

// Turns a chain of input buffers into parsed headers and a list of slice work. A cursor marks a
// position in the chain and hides the buffer borders, so the parsers address bytes by offset
// alone. ProResReadPictureHeader must fill the layout before ProResBuildSliceJobs, which takes
// from it the place of the size table and the number of jobs and entries to write. Reads beyond
// the chain give zeros.
static const uint8_t kEmptySentinel[1] = {0};

void ProResCursorInit(ProResCursor *c, const ProResBufferChain *chain)
{
  c->data = chain->data ? chain->data : kEmptySentinel;
  c->left = chain->data ? chain->size : 0;
  c->next = chain->next;
}

// Uses >= so that a move ending exactly on a buffer's end goes on to the next one and skips empty
// buffers. With 4 bytes left and n = 6, the cursor lands 2 bytes into the next buffer. Running off
// the chain parks it on the sentinel with nothing left.
void ProResCursorAdvance(ProResCursor *c, uint64_t n)
{
  while (n >= c->left) {
    n -= c->left;
    if (!c->next) {
      c->data = kEmptySentinel;
      c->left = 0;
      return;
    }
    c->data = c->next->data;
    c->left = c->next->size;
    c->next = c->next->next;
  }
  c->data += n;
  c->left -= n;
}

// A zero from past the end looks like a real zero byte, so callers that must tell them apart
// compare against ProResCursorSize first.
uint8_t ProResCursorByte(const ProResCursor *c, uint64_t k)
{
  if (k < c->left) return c->data[k];
  k -= c->left;
  for (const ProResBufferChain *n = c->next; n; n = n->next) {
    if (k < n->size) return n->data[k];
    k -= n->size;
  }
  return 0;
}

uint64_t ProResCursorSize(const ProResCursor *c)
{
  uint64_t s = c->left;
  for (const ProResBufferChain *n = c->next; n; n = n->next) s += n->size;
  return s;
}

void ProResCursorCopy(const ProResCursor *c, uint8_t *dst, uint64_t n)
{
  // Working on a copy leaves the caller's position unchanged.
  ProResCursor cur = *c;
  while (n) {
    if (cur.left == 0) {
      if (!cur.next) {
        std::memset(dst, 0, size_t(n));
        return;
      }
      // Advancing by 0 steps over an empty buffer, which a cursor fresh from ProResCursorInit can
      // still stand on.
      ProResCursorAdvance(&cur, 0);
      continue;
    }
    uint64_t take = std::min(n, cur.left);
    std::memcpy(dst, cur.data, size_t(take));
    dst += take;
    n -= take;
    ProResCursorAdvance(&cur, take);
  }
}

int ProResDumpBufferChain(FILE *stream, const ProResBufferChain *chain)
{
  int written = 0;
  // A chain headed by the sentinel prints inside NULL (...), and that head is left out of the
  // returned count.
  bool sentinel = chain && chain->data == kEmptySentinel;
  if (sentinel) std::fputs("NULL (", stream);
  for (const ProResBufferChain *n = chain; n; n = n->next) {
    if (n != chain) std::fputs(" -> ", stream);
    std::fprintf(stream, "{%p, %zu, %p}", (const void *)n->data, size_t(n->size), (const void *)n->next);
    if (!(n == chain && sentinel)) written++;
  }
  if (sentinel) std::fputs(")", stream);
  std::fputs("\n", stream);
  return written;
}

static uint32_t Be16(const ProResCursor *c, uint64_t o)
{
  return uint32_t(ProResCursorByte(c, o)) << 8 | ProResCursorByte(c, o + 1);
}

static const uint32_t kSourceFormats[16] = {
    0,        PRF_2VUY, PRF_V210, PRF_V216, PRF_R408, PRF_V408, PRF_R4FL, PRF_32,
    PRF_BGRA, PRF_N302, PRF_B64A, PRF_R10K, PRF_B64V, PRF_Y408, PRF_Y416, PRF_R210};

int32_t ProResParseFrameHeader(const ProResCursor *at, ProResFrameHeader *h)
{
  std::memset(h, 0, sizeof(*h));
  if (ProResCursorByte(at, 4) == 0x01 && ProResCursorByte(at, 5) == 0x12) {
    h->headerLength = 24;
    h->width = int32_t(Be16(at, 6));
    h->height = int32_t(Be16(at, 8));
    uint8_t il = ProResCursorByte(at, 16);
    // Examples: 0x20 gives 0, 0x41 gives 1 and 0x4E gives 2.
    h->interlaceMode = il < 0x40 ? 0 : (il & 0x0F) == 0x0E ? 2 : 1;
    h->chromaFormat = ProResCursorByte(at, 17) >> 6;
    h->colourPrimaries = ProResCursorByte(at, 18);
    h->transfer = ProResCursorByte(at, 19);
    h->matrixCoefficients = ProResCursorByte(at, 20);
    return 24;
  }
  int32_t size = int32_t(Be16(at, 0));
  // The fixed fields run through byte 19, hence the minimum of 20. A return of 0 means rejected,
  // with the header left zeroed.
  if (size < 20 || ProResCursorByte(at, 3) > 1) return 0;
  h->headerLength = size;
  h->width = int32_t(Be16(at, 8));
  h->height = int32_t(Be16(at, 10));
  uint8_t b12 = ProResCursorByte(at, 12);
  h->chromaFormat = b12 >> 6;
  h->interlaceMode = (b12 >> 2) & 3;
  h->colourPrimaries = ProResCursorByte(at, 14);
  h->transfer = ProResCursorByte(at, 15);
  h->matrixCoefficients = ProResCursorByte(at, 16);
  uint8_t b17 = ProResCursorByte(at, 17);
  h->sourcePixelFormat = kSourceFormats[b17 >> 4];
  h->alphaType = b17 & 0x0F;
  uint8_t flags = ProResCursorByte(at, 19);
  h->lumaMatrixPresent = (flags >> 1) & 1;
  h->chromaMatrixPresent = flags & 1;
  uint64_t o = 20;
  if (h->lumaMatrixPresent) {
    for (int i = 0; i < 64; i++) h->lumaMatrix[i] = ProResCursorByte(at, o + i);
    // The chroma matrix starts at byte 84 after a luma matrix, otherwise at byte 20.
    o += 64;
  }
  if (h->chromaMatrixPresent)
    for (int i = 0; i < 64; i++) h->chromaMatrix[i] = ProResCursorByte(at, o + i);
  return size;
}

void ProResReadPictureHeader(ProResPictureContext *pic, ProResPictureLayout *l)
{
  std::memset(l, 0, sizeof(*l));
  l->picture = pic;
  const uint64_t avail = ProResCursorSize(&pic->start);
  if (avail == 0) return;
  const int32_t headerSize = ProResCursorByte(&pic->start, 0) >> 3;
  // Returning here leaves all counts zero, so ProResBuildSliceJobs writes nothing for this
  // picture.
  if (headerSize < 8 || avail < uint64_t(headerSize)) return;
  const int32_t k = (ProResCursorByte(&pic->start, 7) >> 4) & 3;
  const int32_t rowWidth = (pic->frameWidth + 15) / 16;
  const int32_t S = 1 << k;
  l->headerSize = headerSize;
  l->rowWidth = rowWidth;
  l->macroblockRows = (pic->pictureRows + 15) / 16;
  l->sliceWidth = S;
  // The remainder of a row is cut into power-of-two slices, one per set bit. A 720-pixel row has
  // 45 macroblocks; with S = 8, five full slices leave 5 (binary 101), so two more make 7.
  int rest = rowWidth % S, bits = 0;
  for (; rest; rest >>= 1) bits += rest & 1;
  l->slicesPerRow = (rowWidth >> k) + bits;
  l->totalSlices = l->slicesPerRow * l->macroblockRows;
}

uint32_t ProResPictureOffset(const ProResCursor *p)
{
  return uint32_t(ProResCursorByte(p, 1)) << 24 | uint32_t(ProResCursorByte(p, 2)) << 16 |
         uint32_t(ProResCursorByte(p, 3)) << 8 | ProResCursorByte(p, 4);
}

// The caller provides room for macroblockRows jobs and totalSlices entries. Two cursors move in
// step: one over the 2-byte big-endian sizes, one over the slice data behind that table.
void ProResBuildSliceJobs(const ProResPictureLayout *l, ProResSliceJob *jobs, ProResSliceEntry *entries)
{
  const ProResPictureContext *pic = l->picture;
  ProResCursor table = pic->start;
  ProResCursorAdvance(&table, uint64_t(l->headerSize));
  ProResCursor data = table;
  ProResCursorAdvance(&data, 2 * uint64_t(l->totalSlices));
  uint64_t remaining = ProResCursorSize(&data);
  int32_t rowsLeft = pic->pictureRows >> pic->vshift;
  const int32_t rowsPerMbRow = 16 >> pic->vshift;
  int32_t bufferRowsLeft = pic->bufferRows;
  uint8_t *outputRow = pic->outputBase;
  for (int32_t j = 0; j < l->macroblockRows; j++) {
    ProResSliceJob *job = jobs + j;
    job->firstEntry = entries;
    job->entryCount = l->slicesPerRow;
    job->rowWidth = l->rowWidth;
    job->outputRow = outputRow;
    job->result = 0;
    // The last row may be partial: 1080 rows with vshift 0 and enough buffer rows give 67 rows of
    // 16 and one of 8.
    int32_t rows = std::min(rowsLeft, std::min(rowsPerMbRow, bufferRowsLeft));
    if (rows < 0) rows = 0;
    // The width restarts for each row and halves whenever it no longer fits, so 45 macroblocks
    // become 8, 8, 8, 8, 8, 4, 1, matching slicesPerRow.
    int32_t w = l->sliceWidth, left = l->rowWidth;
    for (int32_t i = 0; i < l->slicesPerRow; i++) {
      while (left < w) w >>= 1;
      ProResSliceEntry *e = entries++;
      *e = ProResSliceEntry{};
      e->width = w;
      e->rows = rows;
      e->data = data;
      uint64_t size = uint64_t(ProResCursorByte(&table, 0)) << 8 | ProResCursorByte(&table, 1);
      // Truncated input shortens the slice that crosses the end and gives later ones size 0, so no
      // entry claims more than the chain holds.
      size = std::min(size, remaining);
      e->size = int32_t(size);
      e->picture = pic;
      ProResCursorAdvance(&data, size);
      ProResCursorAdvance(&table, 2);
      remaining -= size;
      left -= w;
    }
    outputRow += intptr_t(rows) * pic->rowPitch;
    rowsLeft -= rows;
    bufferRowsLeft -= rows;
  }
}
