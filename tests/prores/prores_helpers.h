// Helpers shared by the ProRes tests: decoders at a forced processor level, output buffers with
// a guarded margin, and decoding a frame into a fresh buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "prores/prores.h"

struct ProResDecoder;

namespace prtest {

// Creates a decoder whose kernel table is chosen for `cpu` (0 = plain, ~0u = the machine's).
ProResHandle CreateDecoder(int threads, uint32_t cpu);

constexpr uint8_t kGuard = 0xA5;

// A buffer of `height` rows of `rowBytes`, filled with kGuard, plus a guarded margin after it.
struct Output {
  std::vector<uint8_t> bytes;
  ProResPixelBuffer desc{};
  int32_t result = 0;
  uint8_t *Row(int y) { return bytes.data() + size_t(y) * desc.rowBytes; }
};

Output Decode(ProResHandle h, const std::vector<uint8_t> &frame, uint32_t format, int width, int height,
              int scale = 0, int32_t rowBytes = 0);
// A driver-level decoder, which takes every internal decode mode, at a forced processor level.
struct DriverDecoder {
  ProResDecoder *d;
  DriverDecoder(int threads, uint32_t cpu);
  ~DriverDecoder();
  DriverDecoder(const DriverDecoder &) = delete;
  DriverDecoder &operator=(const DriverDecoder &) = delete;
};
// Decodes in internal mode `mode` into a fresh guarded buffer of `height` rows.
Output DecodeMode(DriverDecoder &dec, const std::vector<uint8_t> &frame, uint32_t format, int width, int height,
                  int mode, int32_t rowBytes = 0);

// True when every byte of the margin past the last row still holds kGuard.
bool MarginIntact(const Output &o);

double PsnrY10(const Output &v216, const std::vector<uint16_t> &y, int width, int height);

}  // namespace prtest
