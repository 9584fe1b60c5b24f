// Alpha plane decoding: one run-length and difference code, eight element conversions, and the
// choice of decoder per frame from the output format.
#include <cstring>

#include "prores/alpha/alpha.h"

namespace {

// Each code is a value followed by a run: the value is a difference from the previous one modulo
// 2^D, and Convert maps it once per run to the output element. prev starts at the maximum, so a
// first difference of 0 gives full opacity. The result is true when every coded value is the
// maximum, judged before conversion.
template <int D, typename Elem, Elem (*Convert)(uint32_t)>
bool Decode(ProResBitReader *r, uint8_t *plane, int32_t rowStride, int32_t width, int32_t rows)
{
  const uint32_t maxValue = (1u << D) - 1;
  uint32_t prev = maxValue, all = maxValue;
  // An empty plane takes no bits from the reader and counts as opaque.
  if (width <= 0 || rows <= 0) return true;
  // A plane whose rows touch is walked as one long row.
  const bool contiguous = rowStride == int32_t(width * sizeof(Elem));
  const int64_t rowLength = contiguous ? int64_t(width) * rows : width;
  const int32_t rowCount = contiguous ? 1 : rows;
  int32_t y = 0;
  int64_t x = 0;
  Elem *row = reinterpret_cast<Elem *>(plane);
  while (y < rowCount) {
    uint32_t v;
    if (ProResBitReaderRead(r, 1)) {
      // The long form carries the whole difference in D bits and wraps: with D 8, prev 200 and 66
      // read, 266 & 255 gives 10.
      v = (prev + ProResBitReaderRead(r, D)) & maxValue;
    } else {
      const uint32_t i = ProResBitReaderRead(r, D == 8 ? 4 : 7);
      // The low bit is the sign and the rest the magnitude less one: 0 is +1, 1 is -1, 14 is +8,
      // 15 is -8. Zero has no short form.
      const int32_t diff = (i & 1) ? -int32_t((i + 2) >> 1) : int32_t((i + 2) >> 1);
      v = (prev + uint32_t(diff)) & maxValue;
    }
    prev = v;
    // One value below the maximum clears a bit here for good.
    all &= v;
    uint32_t run;
    if (ProResBitReaderRead(r, 1)) {
      run = 1;
    } else {
      const uint32_t n = ProResBitReaderRead(r, 4);
      // Four bits of 1 to 15 mean runs of 2 to 16; 0 announces 11 more bits for a run of 1 to
      // 2048.
      run = n ? n + 1 : ProResBitReaderRead(r, 11) + 1;
    }
    const Elem e = Convert(v);
    // Runs carry on from one row into the next, and what is left of a run at the plane's end is
    // dropped. A run is at least 1, so the outer loop ends even on exhausted input, where zero
    // bits read as difference +1 and run 1.
    while (run && y < rowCount) {
      const int64_t n = rowLength - x < int64_t(run) ? rowLength - x : int64_t(run);
      for (int64_t k = 0; k < n; k++) row[x + k] = e;
      x += n;
      run -= uint32_t(n);
      if (x == rowLength) {
        x = 0;
        // The row pointer moves only while a row remains, so it is never set beyond the plane.
        if (++y < rowCount) row = reinterpret_cast<Elem *>(plane + intptr_t(y) * rowStride);
      }
    }
  }
  return all == maxValue;
}

uint8_t Same8(uint32_t v) { return uint8_t(v); }
// Rounded division by 257 without a divide: 128 gives 0, 129 gives 1, 65535 gives 255. The largest
// sum, 4286578943, still fits 32 bits.
uint8_t From16To8(uint32_t v) { return uint8_t((v * 65281u + (1u << 23)) >> 24); }
// Maps 0..255 to 16..235, rounded: 128 gives 16 + 110 = 126.
uint8_t V408From8(uint32_t v) { return uint8_t(16 + (v * 219 * 2 + 255) / 510); }
uint8_t V408From16(uint32_t v) { return uint8_t(16 + ((v * 56065u + (1u << 23)) >> 24)); }
// Repeats the byte in both halves, so 255 becomes exactly 65535.
uint16_t Widen8(uint32_t v) { return uint16_t(v * 257); }
uint16_t Same16(uint32_t v) { return uint16_t(v); }
float Float8(uint32_t v) { return float(double(v) * (1.0 / 255)); }
float Float16(uint32_t v) { return float(double(v) * (1.0 / 65535)); }

}  // namespace

bool ProResAlphaDecode8(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<8, uint8_t, Same8>(r, p, s, w, h);
}
bool ProResAlphaDecode16To8(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<16, uint8_t, From16To8>(r, p, s, w, h);
}
bool ProResAlphaDecode8V408(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<8, uint8_t, V408From8>(r, p, s, w, h);
}
bool ProResAlphaDecode16V408(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<16, uint8_t, V408From16>(r, p, s, w, h);
}
// The coded depth is 8 here; 16 is the width of the samples written.
bool ProResAlphaDecode16Out(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<8, uint16_t, Widen8>(r, p, s, w, h);
}
bool ProResAlphaDecode16To16(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<16, uint16_t, Same16>(r, p, s, w, h);
}
bool ProResAlphaDecode8Float(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<8, float, Float8>(r, p, s, w, h);
}
bool ProResAlphaDecode16Float(ProResBitReader *r, uint8_t *p, int32_t s, int32_t w, int32_t h)
{
  return Decode<16, float, Float16>(r, p, s, w, h);
}

void ProResSelectAlphaDecoder(ProResAlphaInfo *info, int32_t alphaType, uint32_t fourcc, int32_t noAlpha)
{
  info->alphaType = alphaType;
  info->bytesPerSample = 0;
  info->decode = nullptr;
  // Only the low byte of noAlpha counts.
  if (noAlpha & 0xFF) return;
  ProResAlphaDecodeFn with8 = nullptr, with16 = nullptr;
  switch (fourcc) {
    case PRF_32: case PRF_BGRA: case PRF_R408: case PRF_Y408:
      info->bytesPerSample = 1;
      with8 = ProResAlphaDecode8;
      with16 = ProResAlphaDecode16To8;
      break;
    case PRF_V408:
      info->bytesPerSample = 1;
      with8 = ProResAlphaDecode8V408;
      with16 = ProResAlphaDecode16V408;
      break;
    case PRF_B64A: case PRF_B64V: case PRF_Y416:
      info->bytesPerSample = 2;
      with8 = ProResAlphaDecode16Out;
      with16 = ProResAlphaDecode16To16;
      break;
    case PRF_R4FL:
      info->bytesPerSample = 4;
      with8 = ProResAlphaDecode8Float;
      with16 = ProResAlphaDecode16Float;
      break;
    default:
      return;
  }
  // For other alpha types decode stays null while bytesPerSample keeps the format's size, so
  // callers must test decode to learn whether alpha is produced.
  info->decode = alphaType == 1 ? with8 : alphaType == 2 ? with16 : nullptr;
}
