// Native driver of the generation-2 encoder core for bench/zarvocomp_gen2_stages.sh: codes the
// frames of an 8-bit 4:2:0 y4m (optionally a crop of its top left corner) at a data rate, a key
// frame and then inter frames, each predicted from the previous frame's own reconstruction, and
// prints every frame's size, pass count and byte hash, so that a speed step can be checked for
// identical output natively with the plain and the fastest kernels on 1 and several threads.
//   zarvocomp_gen2_stages SOURCE.y4m FRAMES KBITS THREADS plain|fast [WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

constexpr uint32_t kFps = 30;
int g_threads = 1;

uint64_t Fnv1a(const uint8_t *p, size_t n, uint64_t h = 14695981039346656037ull)
{
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// The caller is thread 0; the others run on native threads for the call.
uint32_t RunOnThreads(void (*fn)(void *, uint32_t), void *argument)
{
  std::vector<std::thread> workers;
  for (int t = 1; t < g_threads; t++) workers.emplace_back(fn, argument, uint32_t(t));
  fn(argument, 0);
  for (std::thread &w : workers) w.join();
  return uint32_t(g_threads);
}

struct Y4m {
  FILE *f = nullptr;
  uint32_t w = 0, h = 0;
  bool Open(const char *path)
  {
    f = fopen(path, "rb");
    if (!f) return false;
    char line[512];
    if (!fgets(line, sizeof line, f) || strncmp(line, "YUV4MPEG2 ", 10) != 0) return false;
    for (char *t = strtok(line + 10, " \n"); t; t = strtok(nullptr, " \n")) {
      if (t[0] == 'W') w = uint32_t(atoi(t + 1));
      if (t[0] == 'H') h = uint32_t(atoi(t + 1));
      if (t[0] == 'C' && strncmp(t, "C420", 4) != 0) return false;
    }
    return w > 0 && h > 0;
  }
  // Y, U, V of the next frame.
  bool Read(std::vector<uint8_t> &frame)
  {
    char line[64];
    if (!fgets(line, sizeof line, f) || strncmp(line, "FRAME", 5) != 0) return false;
    frame.resize(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
    return fread(frame.data(), 1, frame.size(), f) == frame.size();
  }
};

// A w x h crop of a plane into a padded plane, its last column and row repeated outwards.
void Place(uint8_t *dst, uint32_t pitch, uint32_t rows, const uint8_t *src, uint32_t srcPitch,
           uint32_t w, uint32_t h)
{
  for (uint32_t y = 0; y < rows; y++) {
    const uint8_t *s = src + size_t(y < h ? y : h - 1) * srcPitch;
    uint8_t *d = dst + size_t(y) * pitch;
    memcpy(d, s, w);
    memset(d + w, s[w - 1], pitch - w);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 6) {
    fprintf(stderr, "usage: %s SOURCE.y4m FRAMES KBITS THREADS plain|fast [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  Y4m in;
  if (!in.Open(argv[1])) {
    fprintf(stderr, "%s is not an 8-bit 4:2:0 y4m file\n", argv[1]);
    return 1;
  }
  const int frames = atoi(argv[2]);
  const uint32_t kbits = uint32_t(atoi(argv[3]));
  g_threads = atoi(argv[4]) < 1 ? 1 : atoi(argv[4]);
  const bool plain = strcmp(argv[5], "plain") == 0;
  uint32_t w = in.w, h = in.h;
  if (argc >= 8) {
    w = std::min(in.w, uint32_t(atoi(argv[6])));
    h = std::min(in.h, uint32_t(atoi(argv[7])));
  }
  const uint32_t simd = ZCPU_SSE2 | ZCPU_SSE3 | ZCPU_SSSE3;
  const uint32_t probed = ZarvoDetectCpuFeatures(0, 0) & simd;
  ZarvoDetectCpuFeatures(plain ? 0 : probed, plain ? simd : 0);
  ZarvoGen2SelectMcKernels();
  // Eight slices, as the peers benchmark codes.
  const ZarvoCompGen2Setup setup{w, h, 3};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  if (!s) {
    fprintf(stderr, "no encoder state for %u x %u\n", w, h);
    return 1;
  }
  const size_t lumaBytes = size_t(s->pitch) * s->lumaHeight;
  const size_t chromaBytes = size_t(s->chromaPitch) * s->chromaHeight;
  std::vector<uint8_t> source[3], recon[2][3];
  for (int p = 0; p < 3; p++) {
    const size_t n = p == 0 ? lumaBytes : chromaBytes;
    source[p].assign(n, 0);
    recon[0][p].assign(n, 0);
    recon[1][p].assign(n, 0);
  }
  std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s)), frame;
  const int32_t share = int32_t(uint64_t(kbits) * 1000 / 8 / kFps);
  uint64_t all = Fnv1a(nullptr, 0);
  int coded = 0;
  for (int k = 0; k < frames && in.Read(frame); k++) {
    const uint32_t cw = (in.w + 1) / 2, ch = (in.h + 1) / 2;
    const uint8_t *u = frame.data() + size_t(in.w) * in.h, *v = u + size_t(cw) * ch;
    Place(source[0].data(), s->pitch, s->lumaHeight, frame.data(), in.w, w, h);
    Place(source[1].data(), s->chromaPitch, s->chromaHeight, v, cw, (w + 1) / 2, (h + 1) / 2);
    Place(source[2].data(), s->chromaPitch, s->chromaHeight, u, cw, (w + 1) / 2, (h + 1) / 2);
    ZarvoCompGen2Planes src{}, pred{};
    ZarvoCompGen2Target target{};
    for (int p = 0; p < 3; p++) {
      src.plane[p] = source[p].data();
      pred.plane[p] = recon[k & 1][p].data();
      target.plane[p] = recon[(k & 1) ^ 1][p].data();
    }
    uint32_t size = 0;
    int passes = 0;
    const uint32_t r = ZarvoCompGen2EncodeFrameCore(s, &src, &pred, &target, k == 0, share, 0.0f,
                                                    out.data(), uint32_t(out.size()), &size,
                                                    g_threads > 1 ? RunOnThreads : nullptr, &passes);
    if (!r) {
      fprintf(stderr, "frame %d failed\n", k);
      return 1;
    }
    const uint64_t hash = Fnv1a(out.data(), size);
    all = Fnv1a(out.data(), size, all);
    printf("frame %d %s %u bytes %d passes %016llx\n", k, r == 5 ? "key" : "inter", size, passes,
           static_cast<unsigned long long>(hash));
    coded++;
  }
  printf("frames %d\nhash %016llx\n", coded, static_cast<unsigned long long>(all));
  ZarvoCompGen2FreeState(s);
  return 0;
}
