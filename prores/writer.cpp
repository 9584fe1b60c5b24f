// Frame writer building blocks: picture header and slice plan.
#include "prores/writer.h"

#include <cstdlib>
#include <cstring>

#include "prores/decoder.h"

// Fills a writer context, plans a picture's slices into it and writes the picture header bytes.
// Init must run first, because planning begins by freeing the pointers in the context, which have
// to be null or owned by then. A successful plan leaves records in row order, each pointing into
// one shared coefficient buffer, so they stay usable only until the next plan or free.
void ProResWriterInit(ProResWriterContext *w, uint8_t *out)
{
  std::memset(w, 0, sizeof(*w));
  w->out = out;
}

void ProResWriterFree(ProResWriterContext *w)
{
  ProResAlignedFree(w->coeffBuffer);
  ProResAlignedFree(w->scratch);
  std::free(w->slices);
  w->coeffBuffer = nullptr;
  w->scratch = nullptr;
  w->slices = nullptr;
  w->sliceCount = 0;
}

int32_t ProResEmitPictureHeader(ProResWriterContext *w, uint32_t pictureSize, int32_t sliceCount,
                                int32_t log2SliceWidth)
{
  const int32_t headerSize = 8;
  uint8_t *p = w->out;
  p[0] = uint8_t(headerSize << 3);
  p[1] = uint8_t(pictureSize >> 24);
  p[2] = uint8_t(pictureSize >> 16);
  p[3] = uint8_t(pictureSize >> 8);
  p[4] = uint8_t(pictureSize);
  // The field has 16 bits, so a larger count is written as 0: 65535 gives FF FF and 65536 gives 00
  // 00.
  const uint32_t count = sliceCount > 65535 ? 0 : uint32_t(sliceCount);
  p[5] = uint8_t(count >> 8);
  p[6] = uint8_t(count);
  p[7] = uint8_t(log2SliceWidth << 4);
  return headerSize;
}

bool ProResPlanSlices(ProResWriterContext *w, int32_t mbWidth, int32_t mbRows, int32_t log2SliceWidth,
                      int32_t chromaFormat, int32_t scratchBytes)
{
  ProResWriterFree(w);
  const int32_t S = 1 << log2SliceWidth;
  int32_t bits = 0;
  // Each set bit of the remainder becomes one narrower slice. With 45 macroblocks and slices of 8,
  // the remainder 5 is binary 101, so a row has 5 + 2 = 7 slices, of widths 8, 8, 8, 8, 8, 4 and
  // 1.
  for (int32_t rest = mbWidth % S; rest; rest >>= 1) bits += rest & 1;
  w->slicesPerRow = (mbWidth >> log2SliceWidth) + bits;
  w->sliceCount = w->slicesPerRow * mbRows;
  w->slices = static_cast<ProResSliceRecord *>(std::calloc(size_t(w->sliceCount) + 1, sizeof(ProResSliceRecord)));
  const int32_t blocksPerMb = chromaFormat == 3 ? 12 : 8;
  w->coeffBuffer = static_cast<int16_t *>(
      ProResAlignedAlloc(size_t(mbWidth) * size_t(mbRows) * blocksPerMb * 64 * sizeof(int16_t), 16));
  w->scratch = static_cast<uint8_t *>(ProResAlignedAlloc(size_t(scratchBytes), 16));
  if (!w->slices || !w->coeffBuffer || !w->scratch) {
    ProResWriterFree(w);
    return false;
  }
  for (int32_t j = 0; j < mbRows; j++) {
    int32_t col = 0, log2w = log2SliceWidth;
    for (int32_t i = 0; i < w->slicesPerRow; i++) {
      while ((1 << log2w) > mbWidth - col) log2w--;
      ProResSliceRecord &r = w->slices[j * w->slicesPerRow + i];
      r.log2Width = log2w;
      r.log2ChromaWidth = chromaFormat == 2 ? log2w : log2w + 1;
      r.mbColumn = col;
      r.mbRow = j;
      col += 1 << log2w;
    }
  }
  int16_t *at = w->coeffBuffer;
  for (int32_t k = 0; k < w->sliceCount; k++) {
    w->slices[k].coeffs = at;
    // The product is formed before the shift: 8 blocks at log2Width 3 advance by 512 << 3 = 4096
    // values.
    at += size_t(blocksPerMb) * 64 << w->slices[k].log2Width;
  }
  return true;
}
