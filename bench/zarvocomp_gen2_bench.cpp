// Generation-2 encoder benchmark: a 1080p pan over a real photograph, coded all-key and as a key
// frame followed by inter frames, with 1 and 8 threads at a byte budget; reports frames per
// second, passes per frame, bytes against the budget, PSNR-Y and the decode speed of the result,
// with the fastest kernels the processor has and with the plain ones; then the cost kernels.
#include "benchutil.h"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include "stb_image.h"
#include "zarvo/features.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/intake.h"

namespace {

// Drives the generation-2 encoder core directly, with no compression context or output file. For
// each mix of kernels, frame types and thread count, main creates a state, builds frames in that
// state's plane layout, encodes them and then decodes the kept bytes. ref and recon swap after
// each frame, so an inter frame is predicted from the reconstruction before it. The processor
// feature word is shared state and has to be set before the kernels are selected and the state is
// created. Kernels runs last and times the cost functions on their own.
constexpr uint32_t kW = 1920, kH = 1080, kFrames = 8;
constexpr int32_t kBudget = 120000;  // bytes per frame, about 24 Mbit/s at 25 frames/s
constexpr int32_t kInterBudget = 40000;  // inter frames after the first key frame: 8 Mbit/s

// Handed to the encoder core as its way of running a function on the pool, whose size comes from
// ZarvoCompSetThreadCount.
uint32_t RunOnPool(void (*fn)(void *, uint32_t), void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}

// Holds luma, Cr and Cb in that order. The vectors own the pixels and the encoder's structures
// only point into them, so they must outlive the call.
struct Planes {
  std::vector<uint8_t> p[3];
};

// Frame k: the photograph scaled to cover 1080p, panned by k pixels; BT.601 studio range.
Planes MakeFrame(const uint8_t *photo, int pw, int ph, const ZarvoCompGen2State *s, int k)
{
  Planes f;
  // Sizes come from the state, and the fill is studio-range black (16, with 128 for chroma), so
  // whatever lies outside 1920 by 1080 has defined content.
  f.p[0].assign(size_t(s->pitch) * s->lumaHeight, 16);
  f.p[1].assign(size_t(s->chromaPitch) * s->chromaHeight, 128);
  f.p[2].assign(size_t(s->chromaPitch) * s->chromaHeight, 128);
  const double scale = std::max(double(kW + 64) / pw, double(kH) / ph);
  std::vector<float> cr(size_t(kW) * kH), cb(size_t(kW) * kH);
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      // Each frame moves 4 output pixels, so frame 7 is shifted by 28, within the 64 spare columns
      // that scale allows for. The clamps keep the last column and row inside the photograph.
      const int sx = std::min(pw - 1, int((x + 4 * k) / scale)), sy = std::min(ph - 1, int(y / scale));
      const uint8_t *c = photo + (size_t(sy) * pw + sx) * 3;
      const double r = c[0], g = c[1], b = c[2];
      // The extra 0.5 in 16.5 rounds the truncating cast: black gives 16, and white gives 16.5 +
      // 0.859 * 255 = 235.5, stored as 235.
      f.p[0][y * s->pitch + x] = uint8_t(16.5 + 0.257 * r + 0.504 * g + 0.098 * b);
      cr[y * kW + x] = float(128.5 + 0.439 * r - 0.368 * g - 0.071 * b);
      cb[y * kW + x] = float(128.5 - 0.148 * r - 0.291 * g + 0.439 * b);
    }
  for (uint32_t y = 0; y < kH / 2; y++)
    for (uint32_t x = 0; x < kW / 2; x++) {
      auto avg = [&](const std::vector<float> &v) {
        const size_t i = size_t(2 * y) * kW + 2 * x;
        // Averages a 2 by 2 block. The samples already carry the extra 0.5, so plain truncation
        // rounds correctly: four greys of 128.5 give 128.
        return uint8_t((v[i] + v[i + 1] + v[i + kW] + v[i + kW + 1]) / 4);
      };
      f.p[1][y * s->chromaPitch + x] = avg(cr);
      f.p[2][y * s->chromaPitch + x] = avg(cb);
    }
  return f;
}

double PsnrY(const uint8_t *a, const uint8_t *b, uint32_t pitch)
{
  double se = 0;
  for (uint32_t y = 0; y < kH; y++)
    for (uint32_t x = 0; x < kW; x++) {
      const double d = double(a[y * pitch + x]) - b[y * pitch + x];
      se += d * d;
    }
  // The floor of 1e-9 caps identical pictures at about 201 dB instead of dividing by zero. main
  // averages these per-frame values, so frames of 40 and 44 dB report 42.
  return 10 * std::log10(255.0 * 255.0 * kW * kH / std::max(se, 1e-9));
}

void Kernels()
{
  const uint32_t have = ZarvoDetectCpuFeatures(0, 0);
  struct Level {
    const char *name;
    uint32_t features;
  } levels[] = {{"plain", 0}, {"SSE2", ZCPU_SSE2}, {"SSSE3", ZCPU_SSE2 | ZCPU_SSSE3}};
  alignas(16) uint8_t a[64 * 64], b[64 * 64];
  for (int i = 0; i < 64 * 64; i++) {
    a[i] = uint8_t(i * 7 + (i >> 5));
    b[i] = uint8_t(i * 5 + 3);
  }
  ZarvoCompGen2Group group;
  // The first factor runs from -50 to 50, and 64 - i shrinks later coefficients: with k = 0, i = 0
  // gives -320 and i = 63 gives -4.2.
  for (int i = 0; i < 64; i++)
    for (int k = 0; k < 4; k++) group.c[i][k] = float((i * 37 + k * 11) % 101 - 50) * (64 - i) * 0.1f;
  float scale[64];
  for (int r = 0; r < 64; r++) scale[r] = ZarvoCompGen2AcScale(1, 0, r);
  printf("\ncost kernels (ns per call)\n%-8s %10s %10s %10s %10s %10s %10s %10s %10s\n", "level", "sad16",
         "sad8", "hadamard", "hadamard16", "activity16", "maskedSad", "quantise", "levels");
  for (const Level &l : levels) {
    // A level runs only if every one of its bits is present, so the SSSE3 row needs SSE2 as well.
    if ((have & l.features) != l.features) continue;
    ZarvoCompGen2CostDsp dsp;
    ZarvoCompGen2CostDspInit(&dsp, l.features);
    const int n = 200000;
    volatile uint32_t sink = 0;
    auto Time = [&](auto &&call) {
      const double t0 = Seconds();
      // Adding each result to a volatile keeps the compiler from dropping calls whose values
      // nothing else uses.
      for (int i = 0; i < n; i++) sink = sink + call(i);
      return (Seconds() - t0) * 1e9 / n;
    };
    // i & 7 shifts a by 0 to 7 pixels, so most calls read it unaligned while b stays on its
    // 16-byte boundary. The widest read ends at column 23, well inside the 64-byte row.
    const double sad = Time([&](int i) { return dsp.sad16(a + (i & 7), 64, b, 64); });
    const double sad8 = Time([&](int i) { return dsp.sad8(a + (i & 7), 64, b, 64); });
    const double had = Time([&](int i) { return dsp.hadamard(a + (i & 7), 64, b, 64); });
    const double had16 = Time([&](int i) { return dsp.hadamard16(a + (i & 7), 64, b, 64); });
    const double act = Time([&](int i) {
      int32_t out[4];
      dsp.activity16(out, a + (i & 7), 64);
      // The results come back through out, so one of the four is returned to feed the sink.
      return uint32_t(out[i & 3]);
    });
    uint32_t mx;
    const double msad = Time([&](int i) {
      return dsp.maskedSad(&mx, a + (i & 7), 64, b, 64, ZarvoCompGen2Masks[0], ZarvoCompGen2Masks[0]);
    });
    static int32_t levelsOut[4][64];
    static double scaled[4][64];
    uint64_t nonZero[4];
    const double quant = Time([&](int i) {
      dsp.quantise(levelsOut, scaled, nonZero, &group, scale, 1.0 / (1 + (i & 7)));
      return uint32_t(nonZero[i & 3]);
    });
    // Rounding again from the scaled values, one block a call.
    const double round = Time([&](int i) {
      // Reads the scaled values left by the quantise timing above, so it has to run after it. i &
      // 3 cycles through the four blocks, and the last factor steps from 1 down to 1/8.
      dsp.levels(levelsOut[i & 3], &nonZero[i & 3], scaled[i & 3], 1.0 / (1 + (i & 7)));
      return uint32_t(nonZero[i & 3]);
    });
    printf("%-8s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", l.name, sad, sad8, had,
           had16, act, msad, quant, round);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  const char *path = argc > 1 ? argv[1] : VELK_TESTMEDIA "/jpeg/flower2.jpg";
  int pw, ph, comp;
  uint8_t *photo = stbi_load(path, &pw, &ph, &comp, 3);
  if (!photo) {
    printf("cannot read %s\n", path);
    return 1;
  }
  ZarvoGen2SelectMcKernels();
  printf("1080p pan over %s (%dx%d), %u frames; budget %d bytes a key frame, %d an inter frame\n",
         path, pw, ph, kFrames, kBudget, kInterBudget);
  printf("%-8s %-8s %-8s %10s %8s %12s %10s %10s\n", "kernels", "frames", "threads", "enc fps",
         "passes", "bytes/frame", "PSNR-Y", "dec fps");
  // The plain kernels by forcing the feature word down before the state picks its table.
  const uint32_t vector = ZCPU_SSE2 | ZCPU_SSE3 | ZCPU_SSSE3;
  for (int plain : {0, 1})
  for (int inter : {0, 1})
  for (int threads : {1, 8}) {
    if (plain)
      ZarvoDetectCpuFeatures(0, vector);
    else
      ZarvoDetectCpuFeatures(vector, 0);
    // Selected again in each pass because the feature word has just changed; the state below is
    // created after this for the same reason.
    ZarvoGen2SelectMcKernels();
    ZarvoCompSetThreadCount(threads);
    ZarvoCompGen2Setup setup{kW, kH, 0x0002};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    std::vector<Planes> frames;
    for (uint32_t k = 0; k < kFrames; k++) frames.push_back(MakeFrame(photo, pw, ph, s, int(k)));
    // Copying frame 0 gives both buffers the right plane sizes. Its pixels are not needed as a
    // prediction, since frame 0 is coded as a key frame.
    Planes ref = frames[0], recon = frames[0];
    std::vector<std::vector<uint8_t>> coded;
    std::vector<uint32_t> keys;
    std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s));
    double psnr = 0, bytes = 0;
    int passes = 0;
    const double t0 = Seconds();
    for (uint32_t k = 0; k < kFrames; k++) {
      // The structure only borrows pointers, and its last two entries are null because just three
      // planes are coded.
      const ZarvoCompGen2Planes source{{frames[k].p[0].data(), frames[k].p[1].data(), frames[k].p[2].data(), nullptr, nullptr}};
      const ZarvoCompGen2Planes prediction{{ref.p[0].data(), ref.p[1].data(), ref.p[2].data(), nullptr, nullptr}};
      ZarvoCompGen2Target target{{recon.p[0].data(), recon.p[1].data(), recon.p[2].data(), nullptr, nullptr}};
      uint32_t size = 0;
      int n = 0;
      const int key = !inter || k == 0;
      // Stores 1 when the call returns 5 and 0 otherwise. The decoder later gets this flag, so it
      // follows what the encoder reported, not what was asked for.
      keys.push_back(ZarvoCompGen2EncodeFrameCore(s, &source, &prediction, &target, key,
                                                  key ? kBudget : kInterBudget, 0.0f, out.data(),
                                                  uint32_t(out.size()), &size, RunOnPool, &n) == 5);
      passes += n;
      bytes += size;
      // out is reused for the next frame, so the coded bytes are copied while they are still
      // there.
      coded.emplace_back(out.begin(), out.begin() + size);
      psnr += PsnrY(frames[k].p[0].data(), recon.p[0].data(), s->pitch);
      // The new reconstruction becomes the next prediction, and the old one is free to be
      // overwritten. Swapping moves the vectors without copying pixels, and has to come after
      // PsnrY has read recon.
      std::swap(ref, recon);
    }
    const double encodeSeconds = Seconds() - t0;
    // Decoding the result on one thread, all slices in one job.
    ZarvoFrameBuffers fb = s->own;
    // Decoding reuses the ref and recon buffers as its two picture sets, overwriting the encoder's
    // reconstructions, which have already been measured.
    fb.currentSet = 0;
    for (int p = 0; p < 3; p++) {
      fb.sets[0][p].data = ref.p[p].data();
      fb.sets[1][p].data = recon.p[p].data();
    }
    std::vector<uint8_t> records(size_t(ZARVO_GEN2_MAX_SLICES) * size_t(s->sliceTable[2]) + 64);
    const double t1 = Seconds();
    for (int round = 0; round < 3; round++)
      for (size_t k = 0; k < coded.size(); k++) {
        const std::vector<uint8_t> &f = coded[k];
        ZarvoGen2DecodeFrame(&fb, f.data(), 0, 0, keys[k], f.data() + f.size(), s->sliceTable,
                             uint32_t(s->sliceTable[1]) << 4, records.data(), nullptr);
        // Takes the same key flag and records as the decode, so it must follow it, and it must
        // come before currentSet changes so that it works on the same picture.
        ZarvoGen2DeblockRow(&fb, s->sliceTable, 0, 0, keys[k], records.data());
        // Alternates between sets 0 and 1, leaving the finished picture in the other set for the
        // next inter frame. Eight frames are an even count, so each round begins at set 0 again,
        // with a key frame.
        fb.currentSet ^= 1;
      }
    const double decodeSeconds = Seconds() - t1;
    printf("%-8s %-8s %-8d %10.2f %8.2f %12.0f %10.2f %10.2f\n", plain ? "plain" : "fastest",
           inter ? "inter" : "all-key", threads,
           kFrames / encodeSeconds,
           double(passes) / kFrames, bytes / kFrames, psnr / kFrames, 3 * kFrames / decodeSeconds);
    // Freed only after decoding, because fb was copied from the state and sliceTable is read from
    // it in the loop.
    ZarvoCompGen2FreeState(s);
  }
  // The last passes ran with the vector features turned off; without restoring them, Kernels would
  // skip the SSE2 and SSSE3 rows.
  ZarvoDetectCpuFeatures(vector, 0);
  stbi_image_free(photo);
  Kernels();
  return 0;
}
