// The generation-1 closed loop through finished files: for every frame the reference planes a
// compression context keeps equal an independent ZarvoOpen decode of the file it wrote, for both
// revisions, colour and grayscale, without alpha, with varying and with constant alpha, key and
// inter frames and planes 24 pixels wide; and the file does not depend on the thread count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gen2_kit.h"
#include "testsupport.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen1/gen1enc.h"

// This executable's one copy of the image reader.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include "stb_image.h"

namespace {

struct LoopCapture {
  const ZarvoCompFrameEncoder *real = nullptr;
  std::vector<std::vector<uint8_t>> planes[4];
  std::vector<uint32_t> sizes;  // coded bytes of all planes per frame
};
LoopCapture g_loop;

uint32_t LoopEncode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                    uint32_t stats[5])
{
  const uint32_t r = g_loop.real->encode(c, slot, budget, sizes, stats);
  if (!r) return r;
  const uint32_t set = c->gen1->referenceSet;  // the set the frame was reconstructed into
  for (int p = 0; p < 4; p++) {
    const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
    const size_t bytes = chroma ? size_t(c->chromaWidth) * c->chromaHeight
                                : size_t(c->lumaWidth) * c->lumaHeight;
    const uint8_t *plane = c->reference[set][p];
    g_loop.planes[p].emplace_back(plane ? std::vector<uint8_t>(plane, plane + bytes)
                                        : std::vector<uint8_t>());
  }
  g_loop.sizes.push_back(sizes[0] + sizes[1] + sizes[2] + sizes[3]);
  return r;
}

void LoopFree(ZarvoCompContext *c)
{
  g_loop.real->freeState(c);
}

using gen2kit::Photo;

enum AlphaKind { kNoAlpha, kVarying, kConstThenVarying, kConstAlways, kAlphaKinds };

// Frame k: the photograph scaled to the picture, panned and slowly zoomed; alpha from the
// other photograph panned the other way, or a constant 200.
std::vector<uint8_t> Bgra(const Photo &colour, const Photo &matte, uint32_t w, uint32_t h, int k,
                          bool constAlpha)
{
  std::vector<uint8_t> px(size_t(w) * h * 4);
  const float zoom = 1.0f - 0.02f * float(k);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t *d = &px[(size_t(y) * w + x) * 4];
      const float sx = (x * zoom + 2.0f * k) * (colour.w - 8) / float(w) + 2.0f;
      const float sy = (y * zoom + 1.0f * k) * (colour.h - 8) / float(h) + 2.0f;
      for (int ch = 0; ch < 3; ch++) d[2 - ch] = uint8_t(colour.At(sx, sy, ch) + 0.5f);
      const float mx = (x - 1.5f * k + 8) * (matte.w - 24) / float(w) + 2.0f;
      const float my = y * (matte.h - 8) / float(h) + 2.0f;
      d[3] = constAlpha ? 200 : uint8_t(matte.At(mx, my, 1) + 0.5f);
    }
  return px;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  int ch;
  while ((ch = fgetc(f)) != EOF) bytes.push_back(uint8_t(ch));
  fclose(f);
  return bytes;
}

TEST(Gen1ClosedLoop, ReferencePlanesEqualTheFinishedFileDecodedByZarvoOpen)
{
  VELK_REQUIRE_MEDIA(colourPath, "jpeg/flower2.jpg");
  VELK_REQUIRE_MEDIA(mattePath, "jpeg/testorig.jpg");
  const Photo colour(colourPath), matte(mattePath);
  ASSERT_NE(colour.px, nullptr);
  ASSERT_NE(matte.px, nullptr);
  ZarvoCompSetFrameEncoder(1, &g_zarvoCompGen1Encoder);
  g_loop.real = ZarvoCompGetFrameEncoder(1);
  const ZarvoCompFrameEncoder capture = {LoopEncode, LoopFree};
  ZarvoCompSetFrameEncoder(1, &capture);

  // 47 x 41 gives 24-pixel-wide chroma planes (three 8x8 columns, one 16x16 column).
  const uint32_t sizes[2][2] = {{47, 41}, {161, 97}};
  const int kFrames = 4;
  int runs = 0;
  for (int version : {100, 101})
    for (int gray = 0; gray < 2; gray++)
      for (int alpha = 0; alpha < kAlphaKinds; alpha++)
        for (const auto &size : sizes) {
          const uint32_t w = size[0], h = size[1];
          SCOPED_TRACE(testing::Message() << "v" << version << (gray ? " grayscale" : " colour")
                                          << " alpha kind " << alpha << " " << w << "x" << h);
          for (auto &p : g_loop.planes) p.clear();
          g_loop.sizes.clear();
          const std::string out = velktest::ScratchDir() + "\\gen1_loop.zrv";
          ZarvoCompOptions o{};
          o.outputPath = out.c_str();
          o.version = version;
          o.flags = (gray ? uint32_t(ZCF_GRAYSCALE) : 0u) |
                    (alpha != kNoAlpha ? uint32_t(ZCF_ALPHA_OPTION | ZCF_ALPHA) : 0u);
          o.width = w;
          o.height = h;
          o.frameCount = kFrames;
          o.rateNumerator = 25;
          o.rateDivisor = 1;
          o.previewFrames = 1;
          ZarvoCompContext *c = ZarvoCompOpen(&o);
          ASSERT_NE(c, nullptr);
          const uint32_t budget = w * h / 3;
          for (int k = 0; k < kFrames; k++) {
            const bool constAlpha =
                alpha == kConstAlways || (alpha == kConstThenVarying && k % 2 == 0);
            const std::vector<uint8_t> px = Bgra(colour, matte, w, h, k, constAlpha);
            // Frame 3 is asked to be a key frame; the others after the first are predicted.
            ZarvoCompSubmitFrame(c, budget, budget * 2, k == 2, px.data(), ptrdiff_t(w * 4), 0, 0,
                                 0);
            ZarvoCompEndFrame(c);
          }
          const uint32_t lumaPitch = c->lumaWidth, chromaPitch = c->chromaWidth;
          ASSERT_NE(ZarvoCompClose(c, 0), 0u);
          ASSERT_EQ(g_loop.planes[ZPLANE_Y].size(), size_t(kFrames));

          HZARVO hz = ZarvoOpen(out.c_str(), ZOF_ALPHA);
          ASSERT_NE(hz, nullptr) << ZarvoGetError();
          ZarvoHandleInfo info{};
          ASSERT_TRUE(ZarvoGetHandleInfo(hz, &info));
          EXPECT_EQ(info.framesWritten, uint32_t(kFrames));
          EXPECT_EQ(ZarvoGetKeyFrame(hz, 3, ZKEY_PREVIOUS), 3u);
          EXPECT_EQ(ZarvoGetKeyFrame(hz, 4, ZKEY_PREVIOUS), 3u);
          EXPECT_EQ(ZarvoGetKeyFrame(hz, 2, ZKEY_PREVIOUS), 1u);
          for (int k = 0; k < kFrames; k++) {
            ZarvoDoFrame(hz);
            ASSERT_TRUE(ZarvoGetHandleInfo(hz, &info));
            ASSERT_NE(info.frameBuffers, nullptr);
            const ZarvoFrameBuffers &fb = *info.frameBuffers;
            for (int p = 0; p < 4; p++) {
              const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
              if ((chroma && gray) || (p == ZPLANE_ALPHA && alpha == kNoAlpha)) continue;
              const ZarvoPlane &got = fb.sets[fb.currentSet][p];
              ASSERT_NE(got.data, nullptr) << "plane " << p;
              const std::vector<uint8_t> &kept = g_loop.planes[p][size_t(k)];
              const uint32_t pitch = chroma ? chromaPitch : lumaPitch;
              const uint32_t rows = chroma ? fb.chromaHeight : fb.lumaHeight;
              ASSERT_EQ(chroma ? fb.chromaWidth : fb.lumaWidth, pitch);
              for (uint32_t y = 0; y < rows; y++)
                ASSERT_EQ(std::memcmp(got.data + size_t(y) * got.pitch,
                                      kept.data() + size_t(y) * pitch, pitch),
                          0)
                    << "frame " << k + 1 << " plane " << p << " row " << y;
            }
            ZarvoNextFrame(hz);
          }
          ZarvoClose(hz);
          // The frames spend about what was asked for (the flush shares the queue's budget
          // among its frames by their estimates, so single frames may differ more).
          uint64_t total = 0;
          for (uint32_t s : g_loop.sizes) total += s;
          EXPECT_LE(total, uint64_t(budget) * kFrames * 13 / 10);
          EXPECT_GE(total, uint64_t(budget) * kFrames / 2);
          runs++;
        }
  EXPECT_EQ(runs, 32);
  ZarvoCompSetFrameEncoder(1, &g_zarvoCompGen1Encoder);
}

// The worker-pool size never changes a byte of the file.
TEST(Gen1ClosedLoop, FileBytesDoNotDependOnTheThreadCount)
{
  VELK_REQUIRE_MEDIA(colourPath, "jpeg/flower2.jpg");
  const Photo colour(colourPath);
  ASSERT_NE(colour.px, nullptr);
  ZarvoCompSetFrameEncoder(1, &g_zarvoCompGen1Encoder);
  const uint32_t w = 321, h = 181;
  const int kFrames = 5;
  std::vector<uint8_t> files[2];
  const std::string dir = velktest::ScratchDir();
  for (int run = 0; run < 2; run++) {
    ZarvoCompSetThreadCount(run ? 8 : 1);
    const std::string out = dir + (run ? "\\gen1_threads8.zrv" : "\\gen1_threads1.zrv");
    ZarvoCompOptions o{};
    o.outputPath = out.c_str();
    o.version = 101;
    o.flags = ZCF_ALPHA_OPTION | ZCF_ALPHA;
    o.width = w;
    o.height = h;
    o.frameCount = kFrames;
    o.rateNumerator = 25;
    o.rateDivisor = 1;
    o.previewFrames = 2;
    ZarvoCompContext *c = ZarvoCompOpen(&o);
    ASSERT_NE(c, nullptr);
    for (int k = 0; k < kFrames; k++) {
      const std::vector<uint8_t> px = Bgra(colour, colour, w, h, k, k == 1);
      ZarvoCompSubmitFrame(c, w * h / 6, w * h / 3, 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
      ZarvoCompEndFrame(c);
    }
    ASSERT_NE(ZarvoCompClose(c, 0), 0u);
    files[run] = ReadFile(out);
  }
  ZarvoCompSetThreadCount(0);
  ASSERT_FALSE(files[0].empty());
  EXPECT_TRUE(files[0] == files[1]) << "1 thread: " << files[0].size()
                                    << " bytes, 8 threads: " << files[1].size();
}

}  // namespace
