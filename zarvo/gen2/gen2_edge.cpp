// Plain in-loop edge filters of generation 2: two samples on each side of an 8-pixel grid line,
// changed as far as the mask of the two sides' categories allows.
#include "zarvo/gen2/gen2_kernels.h"

namespace {

constexpr uint8_t EdgeMask(int index)
{
  const int a = index & 3, b = index >> 2;
  if (index == 0 || index == 15) return 0;  // both sides rich in levels, or both flat
  return uint8_t((a >= 1 ? ZG2_EDGE_P0 : 0) | (a >= 2 ? ZG2_EDGE_P1 : 0) |
                 (b >= 1 ? ZG2_EDGE_Q0 : 0) | (b >= 2 ? ZG2_EDGE_Q1 : 0));
}

// One line of samples across the edge: s[0] = p1, s[step] = p0, s[2 step] = q0, s[3 step] = q1.
inline void FilterLine(uint8_t *s, int32_t step, uint8_t mask)
{
  const int p1 = s[0], p0 = s[step], q0 = s[2 * step], q1 = s[3 * step];
  const int e = ZarvoWrap16(q0 - p0);
  if (mask & ZG2_EDGE_P1) s[0] = ZarvoClampByte(p1 + ((e + 4) >> 3));
  if (mask & ZG2_EDGE_P0) s[step] = ZarvoClampByte(p0 + ((e + 2) >> 2));
  if (mask & ZG2_EDGE_Q0) s[2 * step] = ZarvoClampByte(q0 - ((e + 2) >> 2));
  if (mask & ZG2_EDGE_Q1) s[3 * step] = ZarvoClampByte(q1 - ((e + 4) >> 3));
}

void VEdge(int mask, uint8_t *pos, int32_t pitch)
{
  const uint8_t m = ZarvoGen2EdgeMasks[mask & 15];
  if (!m) return;
  for (int y = 0; y < 8; y++) FilterLine(pos + y * pitch - 2, 1, m);
}

void HEdge(uint8_t *pos, int32_t pitch, int leftMask, int rightMask)
{
  const uint8_t l = ZarvoGen2EdgeMasks[leftMask & 15], r = ZarvoGen2EdgeMasks[rightMask & 15];
  for (int x = 0; x < 16; x++) FilterLine(pos + x, pitch, x < 8 ? l : r);
}

}  // namespace

const uint8_t ZarvoGen2EdgeMasks[16] = {
    EdgeMask(0),  EdgeMask(1),  EdgeMask(2),  EdgeMask(3),  EdgeMask(4),  EdgeMask(5),
    EdgeMask(6),  EdgeMask(7),  EdgeMask(8),  EdgeMask(9),  EdgeMask(10), EdgeMask(11),
    EdgeMask(12), EdgeMask(13), EdgeMask(14), EdgeMask(15),
};

void ZarvoGen2EdgeInitC(ZarvoGen2Dsp *dsp)
{
  dsp->vEdge = VEdge;
  dsp->hEdge = HEdge;
}
