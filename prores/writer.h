// Building blocks of a frame writer: the picture header and the slice plan of a picture
// (their layout mirrors what the decoder reads).
#pragma once

#include <cstdint>

struct ProResSliceRecord {
  int32_t log2Width;        // macroblocks, as a power of two
  int32_t log2ChromaWidth;  // one more than log2Width unless the chroma format is 4:2:2
  int32_t mbColumn;         // first macroblock column
  int32_t mbRow;
  int16_t *coeffs;          // blocks per macroblock x 64 x 2^log2Width values
};

struct ProResWriterContext {
  uint8_t *out;         // where the next header bytes go
  int16_t *coeffBuffer;  // aligned, every slice's coefficients one after another
  uint8_t *scratch;     // aligned, for the caller's entropy coding
  ProResSliceRecord *slices;
  int32_t sliceCount, slicesPerRow;
};

void ProResWriterInit(ProResWriterContext *w, uint8_t *out);
void ProResWriterFree(ProResWriterContext *w);
// Writes the 8-byte picture header at w->out and returns the header size.
int32_t ProResEmitPictureHeader(ProResWriterContext *w, uint32_t pictureSize, int32_t sliceCount,
                                int32_t log2SliceWidth);
// Lays out the slices of a picture of mbWidth x mbRows macroblocks; false when memory runs out.
bool ProResPlanSlices(ProResWriterContext *w, int32_t mbWidth, int32_t mbRows, int32_t log2SliceWidth,
                      int32_t chromaFormat, int32_t scratchBytes);
