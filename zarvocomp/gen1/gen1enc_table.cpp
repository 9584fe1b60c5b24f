// Code-table choice: the cheapest of the 16 fixed prefix codes for a 16-symbol histogram, with a
// merge-form or list-form description of which symbol takes which rank.
#include <cstring>

#include "zarvo/gen1/gen1_syntax.h"
#include "zarvocomp/bits.h"
#include "zarvocomp/gen1/gen1enc.h"

// Ranks the symbols by falling count, so order[0] is the most frequent one. Counts of 5, 9, 9
// followed by zeros give 1, 2, 0, 3, 4 and so on.
void ZarvoCompSortSymbols16(uint8_t order[16], const uint32_t histogram[16])
{
  for (int i = 0; i < 16; i++) order[i] = uint8_t(i);
  // Insertion sort keeps equal counts in ascending symbol order.
  for (int i = 1; i < 16; i++) {
    const uint8_t s = order[i];
    int j = i;
    while (j > 0 && histogram[order[j - 1]] < histogram[s]) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = s;
  }
}

void ZarvoCompMergeBits(ZarvoBitWriter *w, ZarvoCompMergeEntry *out,
                        const ZarvoCompMergeEntry *first, const ZarvoCompMergeEntry *second,
                        uint32_t n)
{
  uint32_t a = 0, b = 0, k = 0;
  while (a < n && b < n) {
    bool takeSecond;
    // On equal lengths the run with fewer entries left goes first, because once either run is
    // empty the rest is copied without bits. Two runs of two equal lengths thus take 2 bits
    // instead of 3.
    if (first[a].length != second[b].length)
      takeSecond = first[a].length > second[b].length;
    else
      takeSecond = n - b < n - a;
    ZarvoBitWriterPut(w, takeSecond ? 1u : 0u, 1);
    out[k++] = takeSecond ? second[b++] : first[a++];
  }
  while (a < n) out[k++] = first[a++];
  while (b < n) out[k++] = second[b++];
}

// Prices table t and builds its description: bit words in desc[0..63], the symbol of each rank in
// desc[64..79]. desc must be 4-byte aligned, as the words are written through a uint32_t pointer.
// The returned cost leaves out the table index, which the caller writes.
uint32_t ZarvoCompTableCost16(uint32_t t, uint8_t desc[80], const uint32_t histogram[16],
                              const uint8_t order[16], uint32_t *descBits)
{
  uint32_t *words = reinterpret_cast<uint32_t *>(desc);
  std::memset(desc, 0, 80);
  if (t == 0) {
    uint32_t sum = 0;
    for (int s = 0; s < 16; s++) sum += histogram[s];
    for (int j = 0; j < 16; j++) desc[64 + j] = uint8_t(j);
    *descBits = 0;
    return 4 * sum;
  }
  const uint8_t *len = ZarvoGen1CodeLengths[t];
  uint32_t symbolLength[16];
  for (int j = 0; j < 16; j++) symbolLength[order[j]] = len[j];

  // Merge stages on 0..15 keyed by code length; the arrangement after every stage is kept.
  uint32_t scratch[4] = {};
  ZarvoBitWriter sw;
  ZarvoBitWriterInit(&sw, scratch, 4);
  ZarvoCompMergeEntry stage[5][16];
  uint32_t stageBits[5] = {};
  // The pair stage spends one bit per pair even when the lengths are equal, hence the fixed 8
  // bits.
  for (uint32_t i = 0; i < 8; i++) {
    const uint32_t a = 2 * i, b = 2 * i + 1;
    const bool swap = symbolLength[a] > symbolLength[b];
    ZarvoBitWriterPut(&sw, swap ? 1u : 0u, 1);
    stage[1][a] = {symbolLength[swap ? b : a], swap ? b : a};
    stage[1][b] = {symbolLength[swap ? a : b], swap ? a : b};
  }
  stageBits[1] = 8;
  for (uint32_t s = 2; s <= 4; s++) {
    const uint32_t run = 1u << (s - 1);
    for (uint32_t at = 0; at < 16; at += 2 * run)
      ZarvoCompMergeBits(&sw, &stage[s][at], &stage[s - 1][at], &stage[s - 1][at + run], run);
    // The counts are cumulative, so the first stageBits[s] bits of scratch describe stages 1 to s
    // on their own. At most 8 + 12 + 14 + 15 = 49 bits are used.
    stageBits[s] = uint32_t(ZarvoBitWriterBits(&sw));
  }
  ZarvoBitWriterFlush(&sw);

  uint32_t best = 0x0FFFFFFF, bestM = 0;
  for (uint32_t m = 0; m < 4; m++) {
    // Stopping early saves description bits but can leave frequent symbols on longer codes, so
    // each stage is priced by its own arrangement. The 2 pays for the stage number; the form bit
    // is left out here and in the list cost, so the two compare evenly.
    uint32_t cost = stageBits[m + 1] + 2;
    for (int j = 0; j < 16; j++) cost += histogram[stage[m + 1][j].symbol] * len[j];
    if (cost < best) {
      best = cost;
      bestM = m;
    }
  }
  uint32_t bestList = 0x0FFFFFFF, bestK = 0;
  uint8_t arrangement[16];
  for (uint32_t k = 0; k < 8; k++) {
    bool listed[16] = {};
    // With k = 1 and an order starting 5, 2 the ranks read 5, 2, 0, 1, 3, 4, 6 and so on.
    for (uint32_t j = 0; j <= k; j++) arrangement[j] = order[j], listed[order[j]] = true;
    uint32_t p = k + 1;
    for (uint32_t s = 0; s < 16; s++)
      if (!listed[s]) arrangement[p++] = uint8_t(s);
    // 3 bits for k and 4 for each of the k + 1 listed symbols make 7 + 4k.
    uint32_t cost = 7 + 4 * k;
    for (int j = 0; j < 16; j++) cost += histogram[arrangement[j]] * len[j];
    if (cost < bestList) {
      bestList = cost;
      bestK = k;
    }
  }

  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, words, 16);
  if (best <= bestList) {
    ZarvoBitWriterPut(&w, 0, 1);
    ZarvoBitWriterPut(&w, bestM, 2);
    ZarvoBitReader r;
    ZarvoBitReaderInit(&r, scratch, 4);
    ZarvoCompCopyBits(&w, &r, stageBits[bestM + 1]);
    for (int j = 0; j < 16; j++) desc[64 + j] = uint8_t(stage[bestM + 1][j].symbol);
  } else {
    best = bestList;
    ZarvoBitWriterPut(&w, 1, 1);
    ZarvoBitWriterPut(&w, bestK, 3);
    bool listed[16] = {};
    for (uint32_t j = 0; j <= bestK; j++) {
      ZarvoBitWriterPut(&w, order[j], 4);
      desc[64 + j] = order[j];
      listed[order[j]] = true;
    }
    uint32_t p = bestK + 1;
    for (uint32_t s = 0; s < 16; s++)
      if (!listed[s]) desc[64 + p++] = uint8_t(s);
  }
  *descBits = uint32_t(ZarvoBitWriterBits(&w));
  ZarvoBitWriterFlush(&w);
  return best;
}

uint32_t ZarvoCompWriteBestTable16(ZarvoBitWriter *w, const uint32_t histogram[16],
                                   uint8_t codes[16], uint8_t lengths[16])
{
  uint8_t order[16];
  ZarvoCompSortSymbols16(order, histogram);
  alignas(4) uint8_t desc[2][80];
  uint32_t best = 0xFFFFFFFF, bestT = 0, bestBits = 0, kept = 0;
  for (uint32_t t = 0; t < 16; t++) {
    uint32_t bits;
    // Each candidate is built in the buffer that does not hold the best so far, and a win flips
    // kept. An empty histogram ends with table 0, which costs 0 while the others still pay for a
    // description.
    const uint32_t cost = ZarvoCompTableCost16(t, desc[kept ^ 1], histogram, order, &bits);
    if (cost < best) {
      best = cost;
      bestT = t;
      bestBits = bits;
      kept ^= 1;
    }
  }
  ZarvoBitWriterPut(w, bestT, 4);
  if (bestT == 0) {
    for (int s = 0; s < 16; s++) codes[s] = uint8_t(s), lengths[s] = 4;
    return best;
  }
  ZarvoBitReader r;
  ZarvoBitReaderInit(&r, reinterpret_cast<const uint32_t *>(desc[kept]), 16);
  ZarvoCompCopyBits(w, &r, bestBits);
  for (int j = 0; j < 16; j++) {
    const uint8_t s = desc[kept][64 + j];
    codes[s] = ZarvoGen1CodeValues[bestT][j];
    lengths[s] = ZarvoGen1CodeLengths[bestT][j];
  }
  return best;
}
