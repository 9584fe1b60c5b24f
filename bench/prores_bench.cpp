// Decoding speed of generated frames: 4:2:2 into b64a and v210 for 1 and 8 workers, and 4:4:4
// with 16-bit alpha into b64a, with the plain kernels and the vector ones, fixed-point and float
// transforms; then every YCbCr format at full, half and quarter size on the machine's kernels.
#include "benchutil.h"
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "prores/decoder.h"
#include "prores/kernels/kernels.h"
#include "prores/prores.h"
#include "streamgen.h"

namespace {

uint32_t g_cpu = 0;
uint32_t ForcedCpu() { return g_cpu; }

double FramesPerSecond(const std::vector<uint8_t> &frame, int width, int height, uint32_t format, int workers,
                       uint32_t cpu)
{
  g_cpu = cpu;
  g_proResDetectCpu = ForcedCpu;
  ProResHandle h = ProResDecoderCreate(workers, nullptr);
  g_proResDetectCpu = ProResDetectCpuDefault;
  const int32_t pitch = ProResBufferRowBytes(width, format, 0);
  std::vector<uint8_t> out(size_t(pitch) * height + 64);
  uint8_t *base = out.data() + (16 - uintptr_t(out.data()) % 16) % 16;
  ProResPixelBuffer b{base, pitch, format, width, height};
  ProResDecodeFrame(h, frame.data(), int32_t(frame.size()), &b, 0, 0);  // warm-up
  // Best of three rounds: the machine may be busy with other work.
  double best = 0;
  for (int round = 0; round < 3; round++) {
    int frames = 0;
    const double start = Seconds();
    double now = start;
    while (now - start < 0.4 || frames < 2) {
      ProResDecodeFrame(h, frame.data(), int32_t(frame.size()), &b, 0, 0);
      frames++;
      now = Seconds();
    }
    best = std::max(best, frames / (now - start));
  }
  ProResDecoderDestroy(h);
  return best;
}

// The same through the driver at an internal mode (1 full, 6 half, 9 quarter size); 0 when the
// format has no kernel at that size.
double FramesPerSecondAtMode(const std::vector<uint8_t> &frame, int width, int height, uint32_t format, int workers,
                             int mode)
{
  ProResDecoder *d = new ProResDecoder();
  ProResDecoderInit(d, workers, nullptr);
  const int32_t pitch = ProResBufferRowBytes(width, format, 0);
  std::vector<uint8_t> out(size_t(pitch) * height + 64);
  uint8_t *base = out.data() + (16 - uintptr_t(out.data()) % 16) % 16;
  ProResPixelBuffer b{base, pitch, format, width, height};
  ProResBufferChain chain{frame.data(), frame.size(), nullptr};
  double best = 0;
  if (ProResDecoderDecode(d, &chain, &b, mode, 0, nullptr) > 0) {
    for (int round = 0; round < 3; round++) {
      int frames = 0;
      const double start = Seconds();
      double now = start;
      while (now - start < 0.4 || frames < 2) {
        ProResDecoderDecode(d, &chain, &b, mode, 0, nullptr);
        frames++;
        now = Seconds();
      }
      best = std::max(best, frames / (now - start));
    }
  }
  ProResDecoderShutdown(d);
  delete d;
  return best;
}

}  // namespace

int main()
{
  const uint32_t machine = ProResDetectCpuDefault();
  std::printf("processor: SSE2 %d, AVX %d\n", (machine & PRCPU_SSE2) != 0, (machine & PRCPU_AVX) != 0);
  struct Size {
    int w, h;
  } sizes[] = {{1920, 1080}, {3840, 2160}};
  struct Level {
    const char *name;
    uint32_t cpu;
  } levels[] = {{"plain, fixed", 0}, {"sse2, fixed", PRCPU_SSE2}, {"sse2, float", PRCPU_SSE2 | PRCPU_AVX}};
  for (const Size &s : sizes) {
    prgen::Options o;
    o.quantIndex = 4;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::CameraLike(s.w, s.h, false), o);
    std::printf("\n%dx%d 4:2:2, %zu bytes per frame\n", s.w, s.h, frame.size());
    for (uint32_t format : {uint32_t(PRF_B64A), uint32_t(PRF_V210)}) {
      for (const Level &l : levels) {
        std::printf("  %s %-13s", format == PRF_B64A ? "b64a" : "v210", l.name);
        for (int workers : {1, 8})
          std::printf("  %d: %7.1f fps", workers, FramesPerSecond(frame, s.w, s.h, format, workers, l.cpu));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    const std::vector<uint8_t> frame444 = prgen::EncodeFrame(prgen::CameraLike(s.w, s.h, true), o);
    std::printf("%dx%d 4:4:4 with 16-bit alpha, %zu bytes per frame\n", s.w, s.h, frame444.size());
    for (const Level &l : levels) {
      std::printf("  b64a %-13s", l.name);
      for (int workers : {1, 8})
        std::printf("  %d: %7.1f fps", workers, FramesPerSecond(frame444, s.w, s.h, PRF_B64A, workers, l.cpu));
      std::printf("\n");
      std::fflush(stdout);
    }
    std::printf("%dx%d 4:2:2, machine kernels, frames per second at full / half / quarter size\n", s.w, s.h);
    const struct {
      const char *name;
      uint32_t format;
    } formats[] = {{"b64a", PRF_B64A}, {"v210", PRF_V210}, {"y408", PRF_Y408},
                   {"2vuy", PRF_2VUY}, {"r4fl", PRF_R4FL}, {"y416", PRF_Y416}};
    for (const auto &f : formats) {
      std::printf("  %s", f.name);
      for (int workers : {1, 8}) {
        std::printf("  %d worker%s:", workers, workers > 1 ? "s" : " ");
        for (int mode : {1, 6, 9}) {
          const double fps = FramesPerSecondAtMode(frame, s.w, s.h, f.format, workers, mode);
          if (fps > 0) std::printf(" %7.1f", fps);
          else std::printf("       -");
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
