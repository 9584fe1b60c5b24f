// Alpha plane encoding: pixels carrying alpha into the run-length and difference code that the
// alpha decoders read.
#include <cmath>
#include <cstring>

#include "prores/alpha/alpha.h"

namespace {

// MSB-first bit writer over a caller's buffer; `closed` once a code did not fit.
struct BitWriter {
  uint8_t *out;
  // Both count bits; used includes those still waiting in acc.
  int64_t capacityBits, used = 0;
  uint64_t acc = 0;
  int accBits = 0;
  bool closed = false;
  BitWriter(uint8_t *buffer, int64_t size) : out(buffer), capacityBits(size > 0 ? size * 8 : 0) {}
  // Does no bounds check: the caller must first make sure that n bits fit.
  void Put(uint32_t value, int n)
  {
    for (int i = n - 1; i >= 0; i--) {
      acc = acc << 1 | ((value >> i) & 1);
      if (++accBits == 8) {
        out[used / 8] = uint8_t(acc);
        acc = 0;
        accBits = 0;
      }
      used++;
    }
  }
  // Pads the last byte with zero bits and returns the size in bytes: after 13 bits, the 5 pending
  // ones move up by 3 and the result is 2. The capacity is a whole number of bytes, so the padding
  // always fits.
  int64_t Finish()
  {
    if (accBits) out[used / 8] = uint8_t(acc << (8 - accBits));
    return (used + 7) / 8;
  }
};

// Length of a difference code: 5 or 9 bits at depth 8, 8 or 17 at depth 16. The choice of form
// must match the one in flush, or the capacity check there would be wrong.
int DifferenceBits(int D, int64_t a)
{
  const int64_t limit = D == 8 ? 8 : 64;
  return (a != 0 && a >= -limit && a <= limit) ? 1 + (D == 8 ? 4 : 7) : 1 + D;
}

// The three lengths are a lone 1 bit, a 0 with 4 bits, and five 0 bits with 11 more.
int RunBits(uint32_t run) { return run == 1 ? 1 : run <= 16 ? 5 : 16; }

// Codes a sequence of values of depth D; runs longer than 2048 become several runs.
template <int D, typename Source>
int64_t Encode(Source source, uint8_t *buffer, int64_t bufferSize, int32_t width, int32_t extra, int32_t rows,
               int32_t *opaque)
{
  const uint32_t maxValue = (1u << D) - 1;
  BitWriter w(buffer, bufferSize);
  bool allMax = true;
  // -1 equals the decoder's starting maximum modulo 2^D: a first value of 0 gives difference 1,
  // and a first 255 at depth 8 gives 256, which is masked to 0.
  int64_t prev = -1;
  uint32_t runValue = 0, run = 0;
  auto flush = [&]() {
    // Once closed, nothing more is written, even if a later, shorter code would fit; the output
    // ends after the last whole code.
    if (!run || w.closed) return;
    const int64_t a = int64_t(runValue) - prev;
    // Difference and run are measured together before either is written, so a code is never cut in
    // two.
    if (w.used + DifferenceBits(D, a) + RunBits(run) > w.capacityBits) {
      w.closed = true;
      return;
    }
    const int64_t limit = D == 8 ? 8 : 64;
    if (a != 0 && a >= -limit && a <= limit) {
      w.Put(0, 1);
      const int64_t m = a < 0 ? -a : a;
      // Inverse of the decoder's mapping: +3 is sent as 4 and -3 as 5.
      w.Put(uint32_t(2 * (m - 1) + (a < 0 ? 1 : 0)), D == 8 ? 4 : 7);
    } else {
      w.Put(1, 1);
      // Masking keeps the difference modulo 2^D: from 200 to 10 at depth 8, -190 is sent as 66.
      w.Put(uint32_t(a) & maxValue, D);
    }
    if (run == 1) {
      w.Put(1, 1);
    } else if (run <= 16) {
      w.Put(0, 1);
      // A run of 2 to 16 is sent as 1 to 15, which leaves 0 free to mark the long form.
      w.Put(run - 1, 4);
    } else {
      // One flag bit and the four-bit 0 marker in a single call; 2048 is then sent as 2047, the
      // most that 11 bits hold.
      w.Put(0, 5);
      w.Put(run - 1, 11);
    }
    prev = runValue;
    run = 0;
  };
  for (int32_t y = 0; y < rows; y++) {
    // No flush at a row's end: runs cross rows, and the appended samples extend them like real
    // ones.
    for (int32_t x = 0; x < width + extra; x++) {
      // With extra above 0, width must be at least 1, as the last column is the one repeated.
      const uint32_t v = source(y, x < width ? x : width - 1);
      allMax &= v == maxValue;
      // A run is cut at 2048 samples. The next piece has the same value, so its difference is 0
      // and takes the long form.
      if (run && (v != runValue || run == 2048)) flush();
      if (!run) runValue = v;
      run++;
    }
  }
  // The last run is still pending when the loops end.
  flush();
  *opaque = allMax ? 1 : 0;
  // The size covers what fit in the buffer, while opaque was judged on all samples.
  return w.Finish();
}

}  // namespace

int64_t ProResAlphaEncode8(const uint8_t *px, int32_t stride, uint8_t *buf, int64_t size, int32_t width, int32_t extra,
                           int32_t rows, int32_t *opaque, int32_t el)
{
  auto src = [&](int32_t y, int32_t x) { return uint32_t(px[intptr_t(y) * stride + 4 * x + el]); };
  return Encode<8>(src, buf, size, width, extra, rows, opaque);
}

int64_t ProResAlphaEncode8V408(const uint8_t *px, int32_t stride, uint8_t *buf, int64_t size, int32_t width,
                               int32_t extra, int32_t rows, int32_t *opaque, int32_t el)
{
  auto src = [&](int32_t y, int32_t x) {
    const int v = px[intptr_t(y) * stride + 4 * x + el];
    // Expands 16..235 to 0..255; values outside that range are clamped. 126 gives 128, which the
    // decoder's conversion turns back into 126.
    const long r = std::lround((v - 16) * 255.0 / 219.0);
    return uint32_t(r < 0 ? 0 : r > 255 ? 255 : r);
  };
  return Encode<8>(src, buf, size, width, extra, rows, opaque);
}

int64_t ProResAlphaEncode16(const uint8_t *px, int32_t stride, uint8_t *buf, int64_t size, int32_t width, int32_t extra,
                            int32_t rows, int32_t *opaque, int32_t el)
{
  auto src = [&](int32_t y, int32_t x) {
    const uint8_t *p = px + intptr_t(y) * stride + 8 * x + 2 * el;
    // The low byte comes first here; the BE variant differs only in this order.
    return uint32_t(p[0] | p[1] << 8);
  };
  return Encode<16>(src, buf, size, width, extra, rows, opaque);
}

int64_t ProResAlphaEncode16BE(const uint8_t *px, int32_t stride, uint8_t *buf, int64_t size, int32_t width,
                              int32_t extra, int32_t rows, int32_t *opaque, int32_t el)
{
  auto src = [&](int32_t y, int32_t x) {
    const uint8_t *p = px + intptr_t(y) * stride + 8 * x + 2 * el;
    return uint32_t(p[0] << 8 | p[1]);
  };
  return Encode<16>(src, buf, size, width, extra, rows, opaque);
}

int64_t ProResAlphaEncodeFloat(const uint8_t *px, int32_t stride, uint8_t *buf, int64_t size, int32_t width,
                               int32_t extra, int32_t rows, int32_t *opaque, int32_t el)
{
  auto src = [&](int32_t y, int32_t x) {
    float v;
    // Copied bytewise, so the pixels need no float alignment.
    std::memcpy(&v, px + intptr_t(y) * stride + 16 * x + 4 * el, 4);
    float s = v * 65535.0f;
    // Written as a negated test so that NaN also becomes 0 before the conversion to an integer.
    if (!(s > 0.0f)) s = 0.0f;
    if (s > 65535.0f) s = 65535.0f;
    // Rounds to nearest: 0.5 gives 32767.5 and then 32768; the clamped top stays at 65535.
    return uint32_t(s + 0.5f);
  };
  return Encode<16>(src, buf, size, width, extra, rows, opaque);
}

void ProResSelectAlphaEncoder(ProResAlphaEncoderInfo *info, int32_t enable, uint32_t fourcc)
{
  *info = ProResAlphaEncoderInfo{0, 0, nullptr, 0};
  // As on the decoding side, only the low byte of the switch counts.
  if (!(enable & 0xFF)) return;
  switch (fourcc) {
    case PRF_32: case PRF_R408: case PRF_Y408: *info = {1, 2, ProResAlphaEncode8, 0}; break;
    // Alpha is the fourth element in this format and the first in the others handled here.
    case PRF_V408: *info = {1, 2, ProResAlphaEncode8V408, 3}; break;
    case PRF_Y416: *info = {2, 3, ProResAlphaEncode16, 0}; break;
    case PRF_B64A: case PRF_B64V: *info = {2, 3, ProResAlphaEncode16BE, 0}; break;
    // Float alpha is coded at 16 bits.
    case PRF_R4FL: *info = {2, 3, ProResAlphaEncodeFloat, 0}; break;
    // A format not listed keeps the null encode set above, which callers must test for.
    default: break;
  }
}
