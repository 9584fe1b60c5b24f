// The generation-2 closed loop through the finished file: for every frame, the reference planes a
// compression context keeps equal an independent ZarvoOpen decode of the file it wrote, byte for
// byte, over every slice count, constant and varying alpha, HDR and every deblocking preset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gen2_kit.h"
#include "testsupport.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"

// This executable's one copy of the image reader.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include "stb_image.h"

namespace {

// The planes a context's generation-2 encoder kept as its reference, one entry per frame.
struct LoopCapture {
  const ZarvoCompFrameEncoder *real = nullptr;
  std::vector<std::vector<uint8_t>> planes[ZPLANE_COUNT];
  std::vector<uint32_t> results;  // 5 key, 1 inter
};
LoopCapture g_loop;

uint32_t LoopEncode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                    uint32_t stats[5])
{
  const uint32_t r = g_loop.real->encode(c, slot, budget, sizes, stats);
  if (!r) return r;
  g_loop.results.push_back(r);
  const uint32_t set = c->gen2->referenceSet;  // the set the frame was reconstructed into
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
    const size_t bytes = chroma ? size_t(c->chromaWidth) * c->chromaHeight
                                : size_t(c->lumaWidth) * c->lumaHeight;
    const uint8_t *plane = c->reference[set][p];
    g_loop.planes[p].emplace_back(plane ? std::vector<uint8_t>(plane, plane + bytes)
                                        : std::vector<uint8_t>());
  }
  return r;
}

void LoopFree(ZarvoCompContext *c)
{
  g_loop.real->freeState(c);
}

using gen2kit::Photo;

enum AlphaKind { kNoAlpha, kConstThenVarying, kVarying, kConstAlways, kAlphaKinds };

// Frame k of a run: the photograph scaled to the picture and panned a few pixels per frame; alpha
// from a second photograph's green channel, panned the other way, or a constant 200.
struct FrameMaker {
  const Photo &colour, &matte;
  uint32_t w, h;
  float At(const Photo &p, uint32_t x, uint32_t y, int k, int dir, int ch) const
  {
    const float sx = (x + 2.5f * k * dir) * (p.w - 4) / float(w) + 1.5f;
    const float sy = (y + 1.5f * k * dir) * (p.h - 4) / float(h) + 1.5f;
    return p.At(sx, sy, ch);
  }
  bool ConstAlpha(AlphaKind a, int k, int frames) const
  {
    return a == kConstAlways || (a == kConstThenVarying && k < frames - 1);
  }
  std::vector<uint8_t> Bgra(int k, AlphaKind a, int frames) const
  {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) {
        uint8_t *d = &px[(size_t(y) * w + x) * 4];
        for (int ch = 0; ch < 3; ch++) d[2 - ch] = uint8_t(At(colour, x, y, k, 1, ch) + 0.5f);
        d[3] = ConstAlpha(a, k, frames) ? 200 : uint8_t(At(matte, x, y, k, -1, 1) + 0.5f);
      }
    return px;
  }
  // Linear float B, G, R, A (1.0 = 80 nits): the photograph's sRGB made linear and brightened
  // towards the right, so that highlights reach several hundred nits and fill the HDR plane.
  std::vector<float> Float(int k, AlphaKind a, int frames) const
  {
    std::vector<float> px(size_t(w) * h * 4);
    auto linear = [](float v) {
      v /= 255.0f;
      return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) {
        float *d = &px[(size_t(y) * w + x) * 4];
        const float gain = 1.0f + 9.0f * float(x) / float(w);
        for (int ch = 0; ch < 3; ch++) d[2 - ch] = linear(At(colour, x, y, k, 1, ch)) * gain;
        d[3] = ConstAlpha(a, k, frames) ? 200 / 255.0f : At(matte, x, y, k, -1, 1) / 255.0f;
      }
    return px;
  }
};

struct Geometry {
  uint32_t w, h, sliceCode, slices;
};

TEST(Gen2ClosedLoop, ReferencePlanesEqualTheFinishedFileDecodedByZarvoOpen)
{
  VELK_REQUIRE_MEDIA(colourPath, "jpeg/flower2.jpg");
  VELK_REQUIRE_MEDIA(mattePath, "jpeg/testorig.jpg");
  const Photo colour(colourPath), matte(mattePath);
  ASSERT_NE(colour.px, nullptr);
  ASSERT_NE(matte.px, nullptr);

  ZarvoCompGen2Install();
  g_loop.real = ZarvoCompGetFrameEncoder(2);
  const ZarvoCompFrameEncoder capture = {LoopEncode, LoopFree};
  ZarvoCompSetFrameEncoder(2, &capture);
  ZarvoGen2InstallDecoder();

  // 641x361 pads to 384 rows, where the context allows 2, 3 and 4 slices; one slice needs a
  // padded height below 128 and eight slices at least 512, so those two use 95 and 481 rows.
  const Geometry geometries[] = {
      {641, 95, 0, 1}, {641, 361, 0, 2}, {641, 361, 1, 3}, {641, 361, 2, 4}, {641, 481, 3, 8}};
  const int kFrames = 3;
  std::set<std::pair<int, int>> alphaHdrSeen;
  int runs = 0, interFrames = 0;
  for (int g = 0; g < 5; g++)
    for (uint32_t deblock = 0; deblock < 4; deblock++) {
      const Geometry &geo = geometries[g];
      const AlphaKind alpha = AlphaKind((deblock + g) % kAlphaKinds);
      const bool hdr = deblock & 1;
      // Half the runs spend a byte budget through the rate loop, half a fixed quality.
      const bool fixed = ((deblock >> 1) ^ g) & 1;
      alphaHdrSeen.insert({alpha, hdr});
      SCOPED_TRACE(testing::Message() << geo.w << "x" << geo.h << ", " << geo.slices << " slices, deblock "
                                      << deblock << ", alpha kind " << alpha << (hdr ? ", HDR" : "")
                                      << (fixed ? ", fixed quality" : ", budget"));
      for (auto &p : g_loop.planes) p.clear();
      g_loop.results.clear();
      const std::string out = velktest::ScratchDir() + "\\closed_loop.zv2";
      ZarvoCompOptions o{};
      o.outputPath = out.c_str();
      o.version = 200;
      o.flags = geo.sliceCode | (deblock << 14) | (alpha != kNoAlpha ? uint32_t(ZCF_ALPHA_OPTION | ZCF_ALPHA) : 0u) |
                (hdr ? uint32_t(ZCF_HDR) : 0u);
      o.width = geo.w;
      o.height = geo.h;
      o.frameCount = kFrames;
      o.rateNumerator = 25;
      o.rateDivisor = 1;
      o.previewFrames = 2;
      o.maxNits = 1000;
      o.quality = fixed ? 1.5f : 0.0f;
      ZarvoCompContext *c = ZarvoCompOpen(&o);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(c->sliceCode, geo.sliceCode);
      const FrameMaker maker{colour, matte, geo.w, geo.h};
      const uint32_t budget = geo.w * geo.h / 8;
      for (int k = 0; k < kFrames; k++) {
        if (hdr) {
          std::vector<float> px = maker.Float(k, alpha, kFrames);
          ZarvoCompSubmitFrame(c, budget, budget * 2, 0, px.data(), ptrdiff_t(geo.w * 16), 0, 1, 0);
        } else {
          std::vector<uint8_t> px = maker.Bgra(k, alpha, kFrames);
          ZarvoCompSubmitFrame(c, budget, budget * 2, 0, px.data(), ptrdiff_t(geo.w * 4), 0, 0, 0);
        }
        ZarvoCompEndFrame(c);
      }
      const uint32_t lumaPitch = c->lumaWidth, chromaPitch = c->chromaWidth;
      ASSERT_NE(ZarvoCompClose(c, 0), 0u);
      ASSERT_EQ(g_loop.planes[ZPLANE_Y].size(), size_t(kFrames));
      // Nothing asked for key frames: the first frame is one all the same, the pan is predicted.
      EXPECT_EQ(g_loop.results[0], 5u);
      interFrames += int(std::count(g_loop.results.begin(), g_loop.results.end(), 1u));

      HZARVO h = ZarvoOpen(out.c_str(), ZOF_ALPHA);
      ASSERT_NE(h, nullptr) << ZarvoGetError();
      ZarvoHandleInfo info{};
      ASSERT_TRUE(ZarvoGetHandleInfo(h, &info));
      EXPECT_EQ(info.framesWritten, uint32_t(kFrames));
      EXPECT_EQ((info.videoFlags & ZVF_SLICES), geo.sliceCode);
      EXPECT_EQ((info.videoFlags & ZVF_HDR) != 0, hdr);
      // A video-wide constant alpha is dropped from the file; any other alpha is kept.
      const bool fileAlpha = alpha == kConstThenVarying || alpha == kVarying;
      EXPECT_EQ((info.videoFlags & ZVF_ALPHA) != 0, fileAlpha);
      for (int k = 0; k < kFrames; k++) {
        ZarvoDoFrame(h);
        ASSERT_TRUE(ZarvoGetHandleInfo(h, &info));
        ASSERT_NE(info.frameBuffers, nullptr);
        const ZarvoFrameBuffers &fb = *info.frameBuffers;
        ASSERT_EQ(fb.lumaWidth, lumaPitch);
        ASSERT_EQ(fb.chromaWidth, chromaPitch);
        for (int p = 0; p < ZPLANE_COUNT; p++) {
          const ZarvoPlane &got = fb.sets[fb.currentSet][p];
          const std::vector<uint8_t> &kept = g_loop.planes[p][size_t(k)];
          const bool expected = p < ZPLANE_ALPHA || (p == ZPLANE_ALPHA && fileAlpha) || (p == ZPLANE_HDR && hdr);
          ASSERT_EQ(got.data != nullptr, expected) << "plane " << p;
          if (!expected) continue;
          ASSERT_FALSE(kept.empty()) << "plane " << p;
          const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
          const uint32_t pitch = chroma ? chromaPitch : lumaPitch;
          const uint32_t rows = chroma ? fb.chromaHeight : fb.lumaHeight;
          const uint32_t width = chroma ? fb.chromaWidth : fb.lumaWidth;
          for (uint32_t y = 0; y < rows; y++)
            ASSERT_EQ(std::memcmp(got.data + size_t(y) * got.pitch, kept.data() + size_t(y) * pitch, width), 0)
                << "frame " << k + 1 << " plane " << p << " row " << y;
        }
        // Frames of constant alpha hold the constant over the picture (the decoder fills whole
        // 16-row halves; halves wholly below the picture are left alone).
        if (maker.ConstAlpha(alpha, k, kFrames)) {
          const std::vector<uint8_t> &a = g_loop.planes[ZPLANE_ALPHA][size_t(k)];
          ASSERT_FALSE(a.empty());
          for (uint32_t y = 0; y < geo.h; y++)
            ASSERT_TRUE(std::all_of(&a[size_t(y) * lumaPitch], &a[size_t(y) * lumaPitch] + geo.w,
                                    [](uint8_t v) { return v == 200; }))
                << "frame " << k + 1 << " row " << y;
        }
        if (hdr) {
          const std::vector<uint8_t> &kept = g_loop.planes[ZPLANE_HDR][size_t(k)];
          EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](uint8_t v) { return v > 0; }))
              << "the HDR plane carries highlights";
        }
        ZarvoNextFrame(h);
      }
      ZarvoClose(h);
      runs++;
    }
  EXPECT_EQ(runs, 20);
  EXPECT_GE(interFrames, 30) << "most frames after the first are inter frames";
  EXPECT_EQ(alphaHdrSeen.size(), size_t(2 * kAlphaKinds)) << "every alpha kind with and without HDR";
  ZarvoCompGen2Install();
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

// The worker-pool size (the compressor's /U switch) never changes a byte of the file: a pan, a
// still frame and a cut to another photograph, coded on 1 and on 8 threads within the budget.
TEST(Gen2ClosedLoop, FileBytesDoNotDependOnTheThreadCount)
{
  VELK_REQUIRE_MEDIA(colourPath, "jpeg/flower2.jpg");
  VELK_REQUIRE_MEDIA(otherPath, "jpeg/testorig.jpg");
  const Photo colour(colourPath), other(otherPath);
  ASSERT_NE(colour.px, nullptr);
  ASSERT_NE(other.px, nullptr);
  ZarvoCompGen2Install();
  const uint32_t w = 641, h = 361;
  const FrameMaker first{colour, colour, w, h}, second{other, other, w, h};
  const int kFrames = 6;
  std::vector<std::vector<uint8_t>> pictures;
  for (int k = 0; k < kFrames; k++) {
    const FrameMaker &m = k < 4 ? first : second;
    pictures.push_back(m.Bgra(k == 3 ? 2 : k, kConstAlways, kFrames));
  }
  std::vector<uint8_t> files[2];
  const std::string dir = velktest::ScratchDir();
  for (int run = 0; run < 2; run++) {
    ZarvoCompSetThreadCount(run ? 8 : 1);
    const std::string out = dir + (run ? "\\threads8.zv2" : "\\threads1.zv2");
    ZarvoCompOptions o{};
    o.outputPath = out.c_str();
    o.version = 200;
    o.flags = 1;
    o.width = w;
    o.height = h;
    o.frameCount = kFrames;
    o.rateNumerator = 25;
    o.rateDivisor = 1;
    o.previewFrames = 2;
    ZarvoCompContext *c = ZarvoCompOpen(&o);
    ASSERT_NE(c, nullptr);
    for (const std::vector<uint8_t> &px : pictures) {
      ZarvoCompSubmitFrame(c, w * h / 10, w * h / 5, 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
      ZarvoCompEndFrame(c);
    }
    ASSERT_NE(ZarvoCompClose(c, 0), 0u);
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int ch;
    while ((ch = fgetc(f)) != EOF) files[run].push_back(uint8_t(ch));
    fclose(f);
  }
  ZarvoCompSetThreadCount(0);
  // Nothing asked for key frames: the first frame is one, the pan and the still frames are
  // predicted. (Whether the cut to the other photograph is promoted depends on how many of its
  // blocks still find a match; it is not asked here.)
  ZarvoGen2InstallDecoder();
  HZARVO file = ZarvoOpen((dir + "\\threads1.zv2").c_str(), 0);
  ASSERT_NE(file, nullptr) << ZarvoGetError();
  for (uint32_t k = 1; k <= uint32_t(kFrames); k++)
    if (k != 5) {
      EXPECT_EQ(ZarvoGetKeyFrame(file, k, ZKEY_PREVIOUS) == k, k == 1) << "frame " << k;
    }
  ZarvoClose(file);
  // The frames spend what was asked for, give or take the rate loop's tolerance.
  const double asked = double(kFrames) * (w * h / 10);
  EXPECT_NEAR(double(files[0].size()), asked, asked * 0.15);
  EXPECT_TRUE(files[0] == files[1]) << "1 thread: " << files[0].size() << " bytes, 8 threads: " << files[1].size();
}

}  // namespace
