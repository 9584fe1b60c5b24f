// Whole files of the generation-2 encoder held byte for byte: a pan over a photograph at three
// rates and a fixed quality, over slice counts, deblocking and activity settings and an alpha
// plane, coded on 1 and 8 threads with the plain kernels and with the fastest the processor has.
// Speed work on the encoder must leave every byte of these files as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gen2_kit.h"
#include "testsupport.h"
#include "zarvo/features.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

using gen2kit::Photo;

uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  for (int ch; (ch = fgetc(f)) != EOF;) bytes.push_back(uint8_t(ch));
  fclose(f);
  return bytes;
}

// Frame k: the photograph panned 3 pixels right and 2 down per frame and slowly zoomed; alpha
// from its green channel panned the other way.
std::vector<uint8_t> Picture(const Photo &p, uint32_t w, uint32_t h, int k)
{
  std::vector<uint8_t> px(size_t(w) * h * 4);
  const float zoom = 1.0f + 0.02f * float(k);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const float sx = (float(x) / zoom + 3.0f * float(k)) * float(p.w - 60) / float(w) + 20.0f;
      const float sy = (float(y) / zoom + 2.0f * float(k)) * float(p.h - 60) / float(h) + 20.0f;
      uint8_t *d = &px[(size_t(y) * w + x) * 4];
      for (int ch = 0; ch < 3; ch++) d[2 - ch] = uint8_t(p.At(sx, sy, ch) + 0.5f);
      d[3] = uint8_t(p.At(float(p.w - 1) - sx, sy, 1) + 0.5f);
    }
  return px;
}

struct Setting {
  const char *name;
  uint32_t flags;   // slices, deblocking, alpha, activity
  uint32_t share;   // requested bytes a frame (0 with a fixed quality)
  float quality;
  uint64_t hash;    // of the whole file
};

}  // namespace

TEST(Gen2Golden, FileHashesHoldOnEveryThreadCountAndKernelLevel)
{
  VELK_REQUIRE_MEDIA(path, "jpeg/flower2.jpg");
  const Photo photo(path);
  ASSERT_NE(photo.px, nullptr);
  ZarvoCompGen2Install();
  // 400 x 250: a partial last block column and row, 13 x 8 blocks.
  const uint32_t w = 400, h = 250;
  const int kFrames = 5;
  std::vector<std::vector<uint8_t>> pictures;
  for (int k = 0; k < kFrames; k++) pictures.push_back(Picture(photo, w, h, k));
  const Setting settings[] = {
      {"low rate, 2 slices", 0x0001, 1500, 0.0f, 0x26af330b61700acaull},
      {"middle rate, 4 slices, deblocking preset 1, activity 1", 0x01004002, 6000, 0.0f, 0xc426ca2715e27f29ull},
      {"high rate, 8 slices asked, activity 3", 0x03000003, 20000, 0.0f, 0x004df65b21439fa2ull},
      {"fixed quality, alpha, deblocking off", 0x0010C001, 0, 2.0f, 0x1affe28659d0272full},
  };
  const uint32_t simd = ZCPU_SSE2 | ZCPU_SSE3 | ZCPU_SSSE3;
  const uint32_t probed = ZarvoDetectCpuFeatures(0, 0) & simd;
  const std::string out = velktest::ScratchDir() + "\\golden.zv2";
  for (const Setting &set : settings)
    for (int plain = 0; plain < 2; plain++)
      for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << set.name << (plain ? ", plain kernels" : ", fastest kernels")
                                        << ", " << threads << " threads");
        ZarvoDetectCpuFeatures(plain ? 0 : probed, plain ? simd : 0);
        ZarvoGen2SelectMcKernels();
        ZarvoCompSetThreadCount(threads);
        ZarvoCompOptions o{};
        o.outputPath = out.c_str();
        o.version = 200;
        o.flags = set.flags;
        o.width = w;
        o.height = h;
        o.frameCount = kFrames;
        o.rateNumerator = 25;
        o.rateDivisor = 1;
        o.previewFrames = 3;
        o.quality = set.quality;
        ZarvoCompContext *c = ZarvoCompOpen(&o);
        ASSERT_NE(c, nullptr);
        for (const std::vector<uint8_t> &px : pictures) {
          ZarvoCompSubmitFrame(c, set.share, set.share * 4, 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
          ZarvoCompEndFrame(c);
        }
        ASSERT_NE(ZarvoCompClose(c, 0), 0u);
        const std::vector<uint8_t> file = ReadFile(out);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(Fnv1a(file), set.hash) << std::hex << "0x" << Fnv1a(file) << "ull, " << std::dec
                                         << file.size() << " bytes";
      }
  ZarvoDetectCpuFeatures(probed, 0);
  ZarvoGen2SelectMcKernels();
  ZarvoCompSetThreadCount(0);
}
