// Decoding speed of generated frames: 4:2:2 into b64a and v210 for 1 and 8 workers, and 4:4:4
// with 16-bit alpha into b64a, with the plain kernels and the vector ones, fixed-point and float
// transforms; then every YCbCr format at full, half and quarter size on the machine's kernels.
//   prores_bench.exe                 the figures
//   prores_bench.exe fixed           only the fixed cost of a frame
//   prores_bench.exe goal            the fixed cost and 1080p b64a and v210 on 1 and 8 workers
//   prores_bench.exe picture FILE    the 1080p benchmark picture as decoded, 8-bit RGB (PPM), for peers
#include "benchutil.h"
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// Decodes the 1080p benchmark frame into 8-bit ARGB and writes its RGB as a binary PPM.
int WritePicture(const char *path)
{
  const int w = 1920, h = 1080;
  prgen::Options o;
  o.quantIndex = 4;
  const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::CameraLike(w, h, false), o);
  ProResHandle d = ProResDecoderCreate(1, nullptr);
  const int32_t pitch = ProResBufferRowBytes(w, PRF_32, 0);
  std::vector<uint8_t> argb(size_t(pitch) * h);
  ProResPixelBuffer b{argb.data(), pitch, PRF_32, w, h};
  const int32_t result = ProResDecodeFrame(d, frame.data(), int32_t(frame.size()), &b, 0, 0);
  ProResDecoderDestroy(d);
  FILE *f = result > 0 ? std::fopen(path, "wb") : nullptr;
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> rgb(size_t(w) * 3);
  bool ok = true;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) std::memcpy(&rgb[size_t(x) * 3], &argb[size_t(y) * pitch + size_t(x) * 4 + 1], 3);
    ok = ok && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  }
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc == 3 && std::strcmp(argv[1], "picture") == 0) return WritePicture(argv[2]);
  const uint32_t machine = ProResDetectCpuDefault();
  std::printf("processor: SSE2 %d, AVX %d, AVX2 %d\n", (machine & PRCPU_SSE2) != 0, (machine & PRCPU_AVX) != 0,
              (machine & PRCPU_AVX2) != 0);
  // The members a forced word may select must run here: the flag alone picks the 128-bit members.
  const uint32_t usable = machine | PRCPU_SSE2 | PRCPU_AVX;
  struct Size {
    int w, h;
  } sizes[] = {{1920, 1080}, {3840, 2160}};
  struct Level {
    const char *name;
    uint32_t cpu;
  } levels[] = {{"plain, fixed", 0},
                {"sse2, fixed", PRCPU_SSE2},
                {"sse2, float", PRCPU_SSE2 | PRCPU_AVX},
                {"avx, float", PRCPU_SSE2 | PRCPU_AVX | PRCPU_YMM},
                {"avx2, float", PRCPU_SSE2 | PRCPU_AVX | PRCPU_YMM | PRCPU_AVX2}};
  {
    // The fixed cost of a frame: waking the workers and waiting for the last one, on a frame of
    // one macroblock.
    prgen::Options o;
    const std::vector<uint8_t> tiny = prgen::EncodeFrame(prgen::CameraLike(16, 16, false), o);
    std::printf("fixed cost per frame (16x16 frame, v216):");
    for (int workers : {1, 8})
      std::printf("  %d: %6.1f us", workers, 1e6 / FramesPerSecond(tiny, 16, 16, PRF_V216, workers, PRCPU_SSE2));
    std::printf("\n");
    std::fflush(stdout);
    if (argc == 2 && std::strcmp(argv[1], "fixed") == 0) return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "goal") == 0) {
    // Only the figures the speed goal names: 1080p into b64a and v210, SSE2 with the fixed-point
    // transform and the machine's own kernels (what a caller gets).
    prgen::Options o;
    o.quantIndex = 4;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::CameraLike(1920, 1080, false), o);
    for (uint32_t format : {uint32_t(PRF_B64A), uint32_t(PRF_V210)}) {
      for (uint32_t cpu : {uint32_t(PRCPU_SSE2), machine}) {
        std::printf("1920x1080 %s %-8s", format == PRF_B64A ? "b64a" : "v210", cpu == machine ? "machine" : "sse2, fixed");
        for (int workers : {1, 8})
          std::printf("  %d: %7.1f fps", workers, FramesPerSecond(frame, 1920, 1080, format, workers, cpu));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    return 0;
  }
  for (const Size &s : sizes) {
    prgen::Options o;
    o.quantIndex = 4;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::CameraLike(s.w, s.h, false), o);
    std::printf("\n%dx%d 4:2:2, %zu bytes per frame\n", s.w, s.h, frame.size());
    for (uint32_t format : {uint32_t(PRF_B64A), uint32_t(PRF_V210)}) {
      for (const Level &l : levels) {
        std::printf("  %s %-13s", format == PRF_B64A ? "b64a" : "v210", l.name);
        for (int workers : {1, 8})
          std::printf("  %d: %7.1f fps", workers, FramesPerSecond(frame, s.w, s.h, format, workers, l.cpu & usable));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    const std::vector<uint8_t> frame444 = prgen::EncodeFrame(prgen::CameraLike(s.w, s.h, true), o);
    std::printf("%dx%d 4:4:4 with 16-bit alpha, %zu bytes per frame\n", s.w, s.h, frame444.size());
    for (const Level &l : levels) {
      std::printf("  b64a %-13s", l.name);
      for (int workers : {1, 8})
        std::printf("  %d: %7.1f fps", workers, FramesPerSecond(frame444, s.w, s.h, PRF_B64A, workers, l.cpu & usable));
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
