// Decoding speed of generated 4:2:2 frames: frames per second into b64a and v210 for 1, 2, 4
// and 8 workers, with the plain kernels and the vector ones, fixed-point and float transforms.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "prores/kernels/kernels.h"
#include "prores/prores.h"
#include "streamgen.h"

namespace {

uint32_t g_cpu = 0;
uint32_t ForcedCpu() { return g_cpu; }

double Seconds()
{
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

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
  int frames = 0;
  const double start = Seconds();
  double now = start;
  while (now - start < 1.0 || frames < 3) {
    ProResDecodeFrame(h, frame.data(), int32_t(frame.size()), &b, 0, 0);
    frames++;
    now = Seconds();
  }
  ProResDecoderDestroy(h);
  return frames / (now - start);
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
    const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::Synthetic(s.w, s.h, 1, false), o);
    std::printf("\n%dx%d 4:2:2, %zu bytes per frame\n", s.w, s.h, frame.size());
    for (uint32_t format : {uint32_t(PRF_B64A), uint32_t(PRF_V210)}) {
      for (const Level &l : levels) {
        std::printf("  %s %-13s", format == PRF_B64A ? "b64a" : "v210", l.name);
        for (int workers : {1, 2, 4, 8})
          std::printf("  %d: %7.1f fps", workers, FramesPerSecond(frame, s.w, s.h, format, workers, l.cpu));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
