// Native driver of the ProRes core for instruction counts (bench/prores_stages.sh builds it with
// the product's code-generation flags and runs it under callgrind): decodes the benchmark frame a
// given number of times on one worker, and prints the output hashes that must not change.
//   prores_stages FORMAT FRAMES [WIDTH HEIGHT [CPU [WORKERS]]]   FORMAT b64a, v210, y408, 2vuy, r4fl, y416
// (with WORKERS, also the wall-clock frames per second of the native build, for A/B runs)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prores/kernels/kernels.h"
#include "prores/prores.h"
#include "streamgen.h"

namespace {

uint32_t g_cpu = PRCPU_SSE2;
uint32_t ForcedCpu() { return g_cpu; }

uint64_t Fnv(const uint8_t *p, size_t n, uint64_t h = 1469598103934665603ull)
{
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: prores_stages FORMAT FRAMES [WIDTH HEIGHT [CPU [WORKERS]]]\n");
    return 2;
  }
  if (std::strlen(argv[1]) != 4) {
    std::fprintf(stderr, "a format is four characters\n");
    return 2;
  }
  const uint32_t format = uint32_t(uint8_t(argv[1][0])) << 24 | uint32_t(uint8_t(argv[1][1])) << 16 |
                          uint32_t(uint8_t(argv[1][2])) << 8 | uint8_t(argv[1][3]);
  const int frames = std::atoi(argv[2]);
  const int width = argc > 4 ? std::atoi(argv[3]) : 1920, height = argc > 4 ? std::atoi(argv[4]) : 1080;
  if (argc > 5) g_cpu = uint32_t(std::strtoul(argv[5], nullptr, 0));
  const int workers = argc > 6 ? std::atoi(argv[6]) : 1;
  // STAGES_SCALE: a scale request of the interface (2 = half size), full size when absent.
  const char *scaleText = std::getenv("STAGES_SCALE");
  const int32_t scale = scaleText ? std::atoi(scaleText) : 0;
  prgen::Options o;
  o.quantIndex = 4;
  const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::CameraLike(width, height, false), o);
  g_proResDetectCpu = ForcedCpu;
  ProResHandle h = ProResDecoderCreate(workers, nullptr);
  const int32_t pitch = ProResBufferRowBytes(width, format, 0);
  std::vector<uint8_t> out(size_t(pitch) * height + 64);
  uint8_t *base = out.data() + (16 - uintptr_t(out.data()) % 16) % 16;
  ProResPixelBuffer b{base, pitch, format, width, height};
  int32_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; i++) result = ProResDecodeFrame(h, frame.data(), int32_t(frame.size()), &b, scale, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (argc > 6) std::printf("%d workers: %.1f frames/s\n", workers, frames / seconds);
  ProResDecoderDestroy(h);
  std::printf("%s %dx%d, %zu bytes, result %d, output %016llx\n", argv[1], width, height, frame.size(), int(result),
              (unsigned long long)Fnv(base, size_t(pitch) * height));
  return 0;
}
