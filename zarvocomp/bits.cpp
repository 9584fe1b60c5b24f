// Encoders' bit writer and reader, bit copy and the byte-histogram size estimate.
#include "zarvocomp/bits.h"

#include <cmath>
#include <initializer_list>

void ZarvoCompCopyBits(ZarvoBitWriter *w, ZarvoBitReader *r, uint32_t n)
{
  for (uint32_t i = 0; i < n / 8; i++) ZarvoBitWriterPut(w, ZarvoBitReaderTake(r, 8), 8);
  const int rest = int(n % 8);
  ZarvoBitWriterPut(w, ZarvoBitReaderTake(r, rest), rest);
}

int64_t ZarvoCompHistogramBytes(uint32_t *h)
{
  uint64_t total = h[256];
  // Four neighbouring byte values that hold at least half of all samples count as one symbol.
  uint64_t s = uint64_t(h[0]) + h[1] + h[2];
  for (int i = 0; i <= 252; i++) {
    s += h[i + 3];
    if (2 * s >= total) {
      h[i] = uint32_t(s);
      h[i + 1] = h[i + 2] = h[i + 3] = 0;
      s = 0;
    } else {
      s -= h[i];
    }
  }
  for (int i : {0, 255}) {
    if (h[i] == 0) {
      h[i] = 1;
      total++;
    }
  }
  h[256] = uint32_t(total);
  double sum = 0;
  for (int i = 0; i < 256; i++) {
    if (h[i] == 0) continue;
    const float p = float(double(h[i]) / double(total));
    const float bits = -std::log(p) / 0.6931471824645996f;
    sum += double(h[i]) * double(bits < 32.0f ? bits : 32.0f);
  }
  return int64_t(sum * 0.125);
}
