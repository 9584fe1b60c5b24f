// Helpers shared by the ProRes tests.
#include "prores_helpers.h"

#include <cmath>
#include <cstring>

#include "prores/decoder.h"
#include "prores/kernels/kernels.h"

namespace prtest {

namespace {
// Creates decoders at a processor level the test dictates and decodes frames into fresh
// guard-filled buffers. The library's detection hook takes no argument, so the requested level
// travels through this variable, and the hook is put back once creation is done. Both are shared
// state, so decoders must be created one at a time.
uint32_t g_forcedCpu = 0;
uint32_t ForcedCpu() { return g_forcedCpu == ~0u ? ProResDetectCpuDefault() : g_forcedCpu; }
const size_t kMargin = 256;
}  // namespace

ProResHandle CreateDecoder(int threads, uint32_t cpu)
{
  g_forcedCpu = cpu;
  uint32_t (*saved)(void) = g_proResDetectCpu;
  g_proResDetectCpu = ForcedCpu;
  ProResHandle h = ProResDecoderCreate(threads, nullptr);
  g_proResDetectCpu = saved;
  return h;
}

Output Decode(ProResHandle h, const std::vector<uint8_t> &frame, uint32_t format, int width, int height, int scale,
              int32_t rowBytes)
{
  Output o;
  o.desc.rowBytes = rowBytes ? rowBytes : ProResBufferRowBytes(width, format, scale);
  o.bytes.assign(size_t(o.desc.rowBytes) * size_t(height) + kMargin, kGuard);
  // This points into the vector's own storage. Moving an Output keeps it valid, but a copy would
  // still refer to the original's bytes.
  o.desc.base = o.bytes.data();
  o.desc.pixelFormat = format;
  o.desc.width = width;
  o.desc.height = height;
  o.result = ProResDecodeFrame(h, frame.data(), int32_t(frame.size()), &o.desc, scale, 0);
  return o;
}

DriverDecoder::DriverDecoder(int threads, uint32_t cpu) : d(new ProResDecoder())
{
  g_forcedCpu = cpu;
  uint32_t (*saved)(void) = g_proResDetectCpu;
  g_proResDetectCpu = ForcedCpu;
  ProResDecoderInit(d, threads, nullptr);
  g_proResDetectCpu = saved;
}

DriverDecoder::~DriverDecoder()
{
  ProResDecoderShutdown(d);
  delete d;
}

Output DecodeMode(DriverDecoder &dec, const std::vector<uint8_t> &frame, uint32_t format, int width, int height,
                  int mode, int32_t rowBytes)
{
  Output o;
  o.desc.rowBytes = rowBytes ? rowBytes : ProResBufferRowBytes(width, format, 0);
  o.bytes.assign(size_t(o.desc.rowBytes) * size_t(height) + kMargin, kGuard);
  // The new descriptor is built completely before it is assigned, so the row size is still the one
  // set above.
  o.desc = ProResPixelBuffer{o.bytes.data(), o.desc.rowBytes, format, width, height};
  ProResBufferChain chain{frame.data(), frame.size(), nullptr};
  o.result = ProResDecoderDecode(dec.d, &chain, &o.desc, mode, 0, nullptr);
  return o;
}

bool MarginIntact(const Output &o)
{
  for (size_t i = o.bytes.size() - kMargin; i < o.bytes.size(); i++)
    if (o.bytes[i] != kGuard) return false;
  return true;
}

// Compares luma only. Dividing a 16-bit sample by 64 brings it to the 10-bit scale of y, so 60160
// becomes 940.
double PsnrY10(const Output &v216, const std::vector<uint16_t> &y, int width, int height)
{
  double se = 0;
  for (int r = 0; r < height; r++) {
    const uint8_t *row = v216.bytes.data() + size_t(r) * v216.desc.rowBytes;
    for (int x = 0; x < width; x++) {
      const uint8_t *p = row + (x / 2) * 8 + (x & 1 ? 6 : 2);
      double decoded = (p[0] | p[1] << 8) / 64.0;
      double d = decoded - y[size_t(r) * width + x];
      se += d * d;
    }
  }
  double mse = se / (double(width) * height);
  // Identical pictures would divide by zero, so 200 stands for a perfect match; a mean square
  // error of 1 gives about 60.2 dB.
  return mse == 0 ? 200.0 : 10.0 * std::log10(1023.0 * 1023.0 / mse);
}

}  // namespace prtest
