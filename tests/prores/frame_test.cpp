// Whole frames from the stream generator: quality, every output format against the plain
// pipeline, worker counts, field and header forms, and damaged frames.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <random>

#include "prores/decoder.h"
#include "prores/kernels/kernels.h"
#include "prores_helpers.h"
#include "streamgen.h"
#include "testsupport.h"

using namespace prtest;

namespace {

struct HandleGuard {
  ProResHandle h;
  explicit HandleGuard(ProResHandle handle) : h(handle) {}
  ~HandleGuard() { ProResDecoderDestroy(h); }
};

}  // namespace

TEST(ProResFrame, PhotoDecodesAbove50dBAtFinestQuantiser)
{
  VELK_REQUIRE_MEDIA(path, "jpeg/testorig.jpg");
  prgen::Image im = prgen::LoadPhoto(path, 1, false);
  ASSERT_GT(im.width, 0);
  for (int cpu : {0, -1}) {
    HandleGuard d(CreateDecoder(4, uint32_t(cpu)));
    ASSERT_NE(d.h, nullptr);
    for (int interlace : {0, 1, 2}) {
      prgen::Options o;
      o.interlace = interlace;
      std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
      Output out = Decode(d.h, frame, PRF_V216, im.width, im.height);
      ASSERT_EQ(out.result, int32_t(frame.size())) << "interlace " << interlace;
      EXPECT_GT(PsnrY10(out, im.y, im.width, im.height), 50.0) << "interlace " << interlace << " cpu " << cpu;
      EXPECT_TRUE(MarginIntact(out));
    }
  }
}

namespace {

const uint32_t kFormats422[] = {PRF_V216, PRF_W216, PRF_32, PRF_BGRA, PRF_R10K, PRF_R210, PRF_N302, PRF_B64A, PRF_V210};

}  // namespace

TEST(ProResFrame, HardEdgesComeBackWithinTwoCodesAtTheFinestQuantiser)
{
  // Black and white stripes put energy into every coefficient, the last of the scan included.
  std::vector<uint8_t> rgb(64 * 32 * 3);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 64; x++)
      for (int c = 0; c < 3; c++) rgb[size_t(y * 64 + x) * 3 + c] = ((y / 3 + x / 5) & 1) ? 255 : 0;
  HandleGuard d(CreateDecoder(2, ~0u));
  for (bool is444 : {false, true}) {
    prgen::Image im = prgen::FromRgb8(rgb.data(), 64, 32, 3, 1, is444);
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, prgen::Options{});
    Output o = Decode(d.h, frame, PRF_V216, 64, 32);
    ASSERT_EQ(o.result, int32_t(frame.size()));
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 64; x++) {
        const uint8_t *p = o.Row(y) + (x / 2) * 8 + (x & 1 ? 6 : 2);
        ASSERT_NEAR((p[0] | p[1] << 8) / 64.0, im.y[size_t(y) * 64 + x], 2.0) << x << "," << y;
      }
  }
}

TEST(ProResFrame, EveryOutputFormatEqualsThePlainPipeline)
{
  prgen::Image im = prgen::Synthetic(100, 50, 3, false);  // width and height not multiples of 16
  HandleGuard plainFixed(CreateDecoder(3, 0)), vecFixed(CreateDecoder(3, PRCPU_SSE2));
  HandleGuard plainFloat(CreateDecoder(3, PRCPU_AVX)), vecFloat(CreateDecoder(3, PRCPU_SSE2 | PRCPU_AVX));
  for (int slice = 0; slice <= 3; slice++) {
    for (int q : {1, 8, 60, 200}) {
      prgen::Options o;
      o.quantIndex = q;
      o.log2SliceWidth = slice;
      o.matrixCode = q == 8 ? 9 : q == 60 ? 6 : 1;
      const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
      for (uint32_t f : kFormats422) {
        for (int offset : {0, 4}) {
          // The second pass runs off an aligned and an unaligned pitch.
          const int32_t pitch = ProResBufferRowBytes(100, f, 0) + offset;
          Output a = Decode(plainFixed.h, frame, f, 100, 50, 0, pitch);
          Output b = Decode(vecFixed.h, frame, f, 100, 50, 0, pitch);
          ASSERT_EQ(a.result, int32_t(frame.size()));
          ASSERT_EQ(a.bytes, b.bytes) << "format " << std::hex << f;
          Output c = Decode(plainFloat.h, frame, f, 100, 50, 0, pitch);
          Output d = Decode(vecFloat.h, frame, f, 100, 50, 0, pitch);
          ASSERT_EQ(c.bytes, d.bytes) << "format " << std::hex << f;
          EXPECT_TRUE(MarginIntact(a) && MarginIntact(b) && MarginIntact(c) && MarginIntact(d));
        }
      }
    }
  }
}

TEST(ProResFrame, SameBytesOnOneAndEightWorkersAndV210MatchesW216)
{
  prgen::Image im = prgen::Synthetic(200, 120, 5, false);
  HandleGuard one(CreateDecoder(1, ~0u)), eight(CreateDecoder(8, ~0u));
  for (int interlace : {0, 1, 2}) {
    for (bool compact : {false, true}) {
      prgen::Options o;
      o.interlace = interlace;
      o.compact = compact;
      o.quantIndex = 4;
      const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
      for (uint32_t f : kFormats422) {
        Output a = Decode(one.h, frame, f, 200, 120), b = Decode(eight.h, frame, f, 200, 120);
        ASSERT_EQ(a.result, int32_t(frame.size()));
        ASSERT_EQ(a.bytes, b.bytes);
      }
      // v210 unpacks to exactly the w216 decode.
      Output w = Decode(one.h, frame, PRF_W216, 200, 120), v = Decode(one.h, frame, PRF_V210, 200, 120);
      std::vector<uint8_t> unpacked(size_t(w.desc.rowBytes) * 120);
      ProResUnpackV210(v.bytes.data(), v.desc.rowBytes, unpacked.data(), w.desc.rowBytes, 200, 120);
      for (int r = 0; r < 120; r++) ASSERT_EQ(0, std::memcmp(unpacked.data() + size_t(r) * w.desc.rowBytes, w.Row(r), 800));
    }
  }
}

TEST(ProResFrame, InterlacedOddHeightFillsBothFieldsAndHalfHeightTakesOne)
{
  prgen::Image im = prgen::Synthetic(32, 1081, 2, false);
  HandleGuard d(CreateDecoder(4, ~0u));
  for (int interlace : {1, 2}) {
    prgen::Options o;
    o.interlace = interlace;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
    Output full = Decode(d.h, frame, PRF_V216, 32, 1081);
    ASSERT_EQ(full.result, int32_t(frame.size()));
    EXPECT_TRUE(MarginIntact(full));
    EXPECT_GT(PsnrY10(full, im.y, 32, 1081), 45.0);
    // Half height decodes the first field in the stream at its own resolution.
    Output half = Decode(d.h, frame, PRF_V216, 32, 1081 / 2, PRS_HALF_HEIGHT);
    ASSERT_EQ(half.result, int32_t(frame.size()));
    const int firstRow = interlace == 1 ? 0 : 1;
    const int rows = 540;  // the buffer holds half of 1081 rows
    for (int r = 0; r < rows; r++) ASSERT_EQ(0, std::memcmp(half.Row(r), full.Row(2 * r + firstRow), 128)) << r;
  }
  // A progressive frame at half height has no full-size-only kernel: refused.
  const std::vector<uint8_t> progressive = prgen::EncodeFrame(im, prgen::Options{});
  EXPECT_EQ(Decode(d.h, progressive, PRF_V216, 32, 541, PRS_HALF_HEIGHT).result, PRR_NO_KERNEL);
}

TEST(ProResFrame, MatrixChoiceAndLoadedQuantisationMatrices)
{
  HandleGuard d(CreateDecoder(2, ~0u));
  for (int height : {576, 720}) {
    prgen::Image im = prgen::Synthetic(32, height, 6, false);
    prgen::Options o;
    o.matrixCode = 2;
    Output unspecified = Decode(d.h, prgen::EncodeFrame(im, o), PRF_B64A, 32, height);
    o.matrixCode = height < 720 ? 6 : 1;
    Output named = Decode(d.h, prgen::EncodeFrame(im, o), PRF_B64A, 32, height);
    ASSERT_GT(unspecified.result, 0);
    EXPECT_EQ(unspecified.bytes, named.bytes) << height;
  }
  prgen::Image im = prgen::Synthetic(64, 48, 7, false);
  prgen::Options o;
  o.quantIndex = 2;
  for (int i = 0; i < 64; i++) {
    o.lumaMatrix[i] = uint8_t(4 + i / 4);
    o.chromaMatrix[i] = uint8_t(8 + i / 2);
  }
  for (int which = 1; which <= 3; which++) {
    o.loadLuma = which & 1;
    o.loadChroma = (which & 2) != 0;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
    Output out = Decode(d.h, frame, PRF_V216, 64, 48);
    ASSERT_EQ(out.result, int32_t(frame.size()));
    EXPECT_GT(PsnrY10(out, im.y, 64, 48), 40.0) << which;
  }
}

TEST(ProResFrame, DamagedFramesNeverFaultAndDecodeAlikeOnAnyWorkerCount)
{
  prgen::Image im = prgen::Synthetic(96, 64, 9, false);
  HandleGuard one(CreateDecoder(1, ~0u)), eight(CreateDecoder(8, ~0u));
  std::mt19937 rng(12);
  for (int interlace : {0, 1}) {
    prgen::Options o;
    o.interlace = interlace;
    o.log2SliceWidth = 1;
    const std::vector<uint8_t> good = prgen::EncodeFrame(im, o);
    for (int iter = 0; iter < 150; iter++) {
      std::vector<uint8_t> bad = good;
      switch (iter % 4) {
        case 0:  // truncated, with the size field telling the truth
          bad.resize(24 + rng() % (good.size() - 24));
          break;
        case 1:  // flipped bits past the frame header
          for (int k = 0; k < 1 + iter % 9; k++) bad[28 + rng() % (bad.size() - 28)] ^= uint8_t(1 << (rng() % 8));
          break;
        case 2:  // patched slice sizes in the first picture's table
          for (int k = 0; k < 3; k++) {
            size_t at = 36 + 2 * (rng() % 12);
            bad[at] = uint8_t(rng());
            bad[at + 1] = uint8_t(rng());
          }
          break;
        case 3:  // patched slice headers
          for (size_t k = 36 + 2 * 12; k + 8 < bad.size(); k += 97) bad[k] = uint8_t(rng());
          break;
      }
      const uint32_t size = uint32_t(bad.size());
      bad[0] = uint8_t(size >> 24);
      bad[1] = uint8_t(size >> 16);
      bad[2] = uint8_t(size >> 8);
      bad[3] = uint8_t(size);
      for (uint32_t f : {PRF_V216, PRF_B64A, PRF_V210}) {
        Output a = Decode(one.h, bad, f, 96, 64), b = Decode(eight.h, bad, f, 96, 64);
        ASSERT_EQ(a.result, b.result);
        ASSERT_TRUE(a.result == int32_t(size) || a.result == PRR_BAD_FRAME) << a.result;
        ASSERT_EQ(a.bytes, b.bytes) << "iter " << iter;
        ASSERT_TRUE(MarginIntact(a));
      }
    }
  }
}

namespace {

// Adds a deterministic alpha plane (soft edges, opaque areas, a transparent hole).
void AddAlpha(prgen::Image &im, int bits)
{
  im.alphaBits = bits;
  im.alpha.resize(size_t(im.width) * im.height);
  const int maxValue = bits == 16 ? 65535 : 255;
  for (int y = 0; y < im.height; y++)
    for (int x = 0; x < im.width; x++) {
      int v = x < im.width / 3 ? maxValue : (x * 7 + y * 3) * maxValue / (10 * (im.width + im.height));
      if (std::abs(x - im.width / 2) < 5 && std::abs(y - im.height / 2) < 5) v = 0;
      im.alpha[size_t(y) * im.width + x] = uint16_t(std::min(v, maxValue));
    }
}

std::vector<uint8_t> SourceRgb(const std::string &path, int *w, int *h);

}  // namespace

TEST(ProResFrame444, AlphaFramesDecodeWithExactAlphaAndCloseColourInBothChromaFormats)
{
  VELK_REQUIRE_MEDIA(path, "png/oiio-logo-with-alpha.png");
  for (int config = 0; config < 4; config++) {
    // 4:4:4 goes through the direct kernels, 4:2:2 through the second pass with alpha rows.
    const int bits = config & 1 ? 16 : 8;
    const bool is444 = config < 2;
    prgen::Image im = prgen::LoadPhoto(path, 1, is444, bits);
    ASSERT_GT(im.width, 0);
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, prgen::Options{});
    HandleGuard d(CreateDecoder(4, ~0u));
    Output b64a = Decode(d.h, frame, PRF_B64A, im.width, im.height);
    Output argb = Decode(d.h, frame, PRF_32, im.width, im.height);
    Output bgra = Decode(d.h, frame, PRF_BGRA, im.width, im.height);
    ASSERT_EQ(b64a.result, int32_t(frame.size()));
    ASSERT_EQ(argb.result, int32_t(frame.size()));
    ASSERT_EQ(bgra.result, int32_t(frame.size()));
    int maxErr = 0;
    for (int y = 0; y < im.height; y++)
      for (int x = 0; x < im.width; x++) {
        const uint16_t a = im.alpha[size_t(y) * im.width + x];
        const uint8_t *p = b64a.Row(y) + 8 * x;
        const uint16_t a16 = bits == 16 ? a : uint16_t(a * 257);
        const uint8_t a8 = bits == 8 ? uint8_t(a) : uint8_t((a * 65281u + (1u << 23)) >> 24);
        ASSERT_EQ(p[0] << 8 | p[1], a16) << x << "," << y;
        ASSERT_EQ(argb.Row(y)[4 * x], a8);
        ASSERT_EQ(bgra.Row(y)[4 * x + 3], a8);
        // Colour within the quantiser's error of the source, compared in 8 bits.
        for (int c = 0; c < 3; c++) {
          const int v16 = p[2 + 2 * c] << 8 | p[3 + 2 * c];
          maxErr = std::max(maxErr, std::abs(argb.Row(y)[4 * x + 1 + c] - (v16 * 255 + 32767) / 65535));
          ASSERT_EQ(bgra.Row(y)[4 * x + 2 - c], argb.Row(y)[4 * x + 1 + c]);
        }
      }
    EXPECT_LE(maxErr, 1);
    if (!is444) continue;  // half-width chroma cannot hold the logo's hard colour edges
    // Against the photo itself: the 4:4:4 path at the finest quantiser stays within a few codes.
    int w, h;
    const std::vector<uint8_t> rgb = SourceRgb(path, &w, &h);
    int worst = 0;
    for (int i = 0; i < w * h; i++)
      for (int c = 0; c < 3; c++)
        worst = std::max(worst, std::abs(argb.Row(i / w)[4 * (i % w) + 1 + c] - rgb[size_t(i) * 3 + c]));
    EXPECT_LE(worst, 4);
  }
}

TEST(ProResFrame444, RgbFormatsEqualThePlainPipelineOnAnyWorkerCount)
{
  prgen::Image im = prgen::Synthetic(100, 40, 4, true);
  AddAlpha(im, 16);
  HandleGuard plain(CreateDecoder(2, 0)), vec1(CreateDecoder(1, PRCPU_SSE2)), vec8(CreateDecoder(8, PRCPU_SSE2));
  for (int interlace : {0, 1}) {
    prgen::Options o;
    o.interlace = interlace;
    o.quantIndex = 3;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
    for (uint32_t f : {PRF_B64A, PRF_32, PRF_BGRA, PRF_R10K, PRF_R210, PRF_N302, PRF_V216, PRF_W216, PRF_V210}) {
      for (int offset : {0, 4}) {
        const int32_t pitch = ProResBufferRowBytes(100, f, 0) + offset;
        Output a = Decode(plain.h, frame, f, 100, 40, 0, pitch), b = Decode(vec1.h, frame, f, 100, 40, 0, pitch);
        Output c = Decode(vec8.h, frame, f, 100, 40, 0, pitch);
        ASSERT_EQ(a.result, int32_t(frame.size())) << std::hex << f;
        ASSERT_EQ(a.bytes, b.bytes) << std::hex << f;
        ASSERT_EQ(a.bytes, c.bytes) << std::hex << f;
        ASSERT_TRUE(MarginIntact(a));
      }
    }
  }
}

TEST(ProResFrame444, OpacityIsReportedAndDamagedAlphaStaysInItsSlice)
{
  prgen::Image im = prgen::Synthetic(64, 32, 8, true);
  AddAlpha(im, 8);
  std::fill(im.alpha.begin(), im.alpha.end(), uint16_t(255));
  prgen::Options o;
  o.log2SliceWidth = 1;
  std::vector<uint8_t> opaqueFrame = prgen::EncodeFrame(im, o);
  AddAlpha(im, 8);
  std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
  ProResDecoder *dec = new ProResDecoder();
  ProResDecoderInit(dec, 2, nullptr);
  std::vector<uint8_t> pixels(64 * 8 * 32);
  ProResPixelBuffer buf{pixels.data(), 64 * 8, PRF_B64A, 64, 32};
  uint8_t status = 9;
  ProResBufferChain chain{opaqueFrame.data(), opaqueFrame.size(), nullptr};
  EXPECT_GT(ProResDecoderDecode(dec, &chain, &buf, 1, 0, &status), 0);
  EXPECT_EQ(status, 1);
  chain = ProResBufferChain{frame.data(), frame.size(), nullptr};
  EXPECT_GT(ProResDecoderDecode(dec, &chain, &buf, 1, 0, &status), 0);
  EXPECT_EQ(status, 0);
  ProResDecoderShutdown(dec);
  delete dec;

  // Damage the alpha data of slice 3 (second slice of the second row): only its area may change.
  const size_t table = 8 + 20 + 8, slices = 4, data = table + 2 * slices;
  size_t start = data, size = 0;
  for (size_t k = 0; k <= 3; k++) {
    start += size;
    size = size_t(frame[table + 2 * k]) << 8 | frame[table + 2 * k + 1];
  }
  const uint8_t *h = &frame[start];
  const size_t alphaAt = start + 8 + size_t(h[2] << 8 | h[3]) + size_t(h[4] << 8 | h[5]) + size_t(h[6] << 8 | h[7]);
  ASSERT_LT(alphaAt, start + size);
  std::vector<uint8_t> bad = frame;
  bad[alphaAt] ^= 0x5A;
  HandleGuard d(CreateDecoder(3, ~0u));
  Output good = Decode(d.h, frame, PRF_B64A, 64, 32), damaged = Decode(d.h, bad, PRF_B64A, 64, 32);
  ASSERT_EQ(damaged.result, int32_t(bad.size()));
  bool changed = false;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 64; x++) {
      const bool same = std::memcmp(good.Row(y) + 8 * x, damaged.Row(y) + 8 * x, 8) == 0;
      const bool inSlice3 = y >= 16 && x >= 32;
      if (!inSlice3) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed |= !same;
    }
  EXPECT_TRUE(changed);
}

namespace {
std::vector<uint8_t> SourceRgb(const std::string &path, int *w, int *h)
{
  prgen::Image probe = prgen::LoadPhoto(path, 1, true, 0);
  *w = probe.width;
  *h = probe.height;
  return prgen::LoadRgb8(path);
}
}  // namespace

namespace {

int g_failFrom = -1, g_allocCount = 0;
void *FailingAlloc(size_t size, size_t alignment)
{
  if (g_failFrom >= 0 && g_allocCount++ >= g_failFrom) return nullptr;
  return _aligned_malloc(size ? size : 1, alignment);
}

struct AllocSeam {
  void *(*saved)(size_t, size_t) = g_proResAlignedAllocSeam;
  AllocSeam(int failFrom)
  {
    g_failFrom = failFrom;
    g_allocCount = 0;
    g_proResAlignedAllocSeam = FailingAlloc;
  }
  ~AllocSeam() { g_proResAlignedAllocSeam = saved; }
};

}  // namespace

TEST(ProResFrame, OutOfMemoryIsReportedAndTheDecoderStaysUsable)
{
  {
    AllocSeam seam(0);  // nothing can be had: no pool, no handle
    EXPECT_EQ(ProResDecoderCreate(4, nullptr), nullptr);
  }
  {
    AllocSeam seam(3);  // the pool is made, a later worker's scratch is not
    EXPECT_EQ(ProResDecoderCreate(4, nullptr), nullptr);
  }
  HandleGuard d(CreateDecoder(3, ~0u));
  prgen::Image im = prgen::Synthetic(64, 48, 2, false);
  const std::vector<uint8_t> frame = prgen::EncodeFrame(im, prgen::Options{});
  Output good = Decode(d.h, frame, PRF_B64A, 64, 48);
  ASSERT_EQ(good.result, int32_t(frame.size()));
  {
    AllocSeam seam(0);  // the workers' intermediate rows cannot be had
    HandleGuard fresh(CreateDecoder(2, ~0u));
  }
  HandleGuard other(CreateDecoder(2, ~0u));
  {
    AllocSeam seam(0);
    Output failed = Decode(other.h, frame, PRF_B64A, 64, 48);
    EXPECT_EQ(failed.result, PRR_OUT_OF_MEMORY);
  }
  Output again = Decode(other.h, frame, PRF_B64A, 64, 48);
  EXPECT_EQ(again.result, int32_t(frame.size()));
  EXPECT_EQ(again.bytes, good.bytes);
}

TEST(ProResFrame, RefusedSliceBecomesBlackInTheSecondPass)
{
  prgen::Image im = prgen::Synthetic(64, 32, 3, false);
  prgen::Options o;
  o.log2SliceWidth = 1;
  std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
  const std::vector<uint8_t> intact = frame;
  // Slice 1 (second of the first row) gets a luma size that leaves Cr negative.
  const size_t table = 8 + 20 + 8, data = table + 2 * 4;
  const size_t slice1 = data + (size_t(frame[table]) << 8 | frame[table + 1]);
  frame[slice1 + 2] = 0xFF;
  frame[slice1 + 3] = 0xFF;
  HandleGuard d(CreateDecoder(2, ~0u));
  Output out = Decode(d.h, frame, PRF_B64A, 64, 32);
  ASSERT_EQ(out.result, int32_t(frame.size()));
  const uint8_t black[8] = {0xff, 0xff, 0, 0, 0, 0, 0, 0};
  for (int y = 0; y < 16; y++)
    for (int x = 32; x < 64; x++) ASSERT_EQ(0, std::memcmp(out.Row(y) + 8 * x, black, 8)) << x << "," << y;
  // The other slices decode as before.
  Output before = Decode(d.h, intact, PRF_B64A, 64, 32);
  for (int y = 0; y < 32; y++)
    ASSERT_EQ(0, std::memcmp(out.Row(y), before.Row(y), y < 16 ? 8 * 31 : 8 * 64)) << y;
  Output direct = Decode(d.h, frame, PRF_V216, 64, 32);
  // With direct kernels the refused slice's area keeps what the buffer held.
  for (int y = 0; y < 16; y++)
    for (int x = 128; x < 256; x++) ASSERT_EQ(direct.Row(y)[x], prtest::kGuard);
}

TEST(ProResFrame444, NoAlphaFlagWritesOpaquePixels)
{
  prgen::Image im = prgen::Synthetic(32, 16, 5, true);
  AddAlpha(im, 16);
  const std::vector<uint8_t> frame = prgen::EncodeFrame(im, prgen::Options{});
  HandleGuard d(CreateDecoder(1, ~0u));
  std::vector<uint8_t> pixels(32 * 8 * 16);
  ProResPixelBuffer b{pixels.data(), 32 * 8, PRF_B64A, 32, 16};
  ASSERT_EQ(ProResDecodeFrame(d.h, frame.data(), int32_t(frame.size()), &b, 0, 0x100), int32_t(frame.size()));
  EXPECT_NE(pixels[8 * 20] << 8 | pixels[8 * 20 + 1], 0xFFFF);  // 0x100 has no low byte: alpha decoded
  ASSERT_EQ(ProResDecodeFrame(d.h, frame.data(), int32_t(frame.size()), &b, 0, 1), int32_t(frame.size()));
  for (int i = 0; i < 32 * 16; i++) ASSERT_EQ(pixels[8 * size_t(i)] << 8 | pixels[8 * size_t(i) + 1], 0xFFFF);
}

TEST(ProResFrame, SingleFieldModesOfTheDriver)
{
  prgen::Image im = prgen::Synthetic(32, 1081, 4, false);
  prgen::Options o;
  o.interlace = 2;  // bottom field first in the stream
  const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
  const std::vector<uint8_t> progressive = prgen::EncodeFrame(im, prgen::Options{});
  HandleGuard d(CreateDecoder(3, ~0u));
  Output full = Decode(d.h, frame, PRF_V216, 32, 1081);
  ASSERT_EQ(full.result, int32_t(frame.size()));
  ProResDecoder *dec = new ProResDecoder();
  ProResDecoderInit(dec, 3, nullptr);
  struct Case {
    int mode, firstRow, rows;
  } cases[] = {{3, 0, 541}, {4, 1, 540}, {5, 1, 540}, {2, 1, 540}};
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels(size_t(128) * 1081 + 64, 0xA5);
    ProResPixelBuffer buf{pixels.data(), 128, PRF_V216, 32, 1081};
    ProResBufferChain chain{frame.data(), frame.size(), nullptr};
    ASSERT_EQ(ProResDecoderDecode(dec, &chain, &buf, c.mode, 0, nullptr), int32_t(frame.size())) << c.mode;
    for (int r = 0; r < c.rows; r++)
      ASSERT_EQ(0, std::memcmp(pixels.data() + size_t(r) * 128, full.Row(2 * r + c.firstRow), 128)) << c.mode;
    for (size_t i = size_t(c.rows) * 128; i < pixels.size(); i++) ASSERT_EQ(pixels[i], 0xA5) << c.mode;
    // A progressive frame has no fields to pick; at its half height the full-size v216 kernels
    // are refused first, since the kernel check comes before the frame kind's.
    if (c.mode != 2) {
      ProResBufferChain p{progressive.data(), progressive.size(), nullptr};
      EXPECT_EQ(ProResDecoderDecode(dec, &p, &buf, c.mode, 0, nullptr), PRR_NO_KERNEL);
    }
  }
  ProResPixelBuffer buf{full.bytes.data(), 128, PRF_V216, 32, 1081};
  ProResBufferChain chain{frame.data(), frame.size(), nullptr};
  EXPECT_EQ(ProResDecoderDecode(dec, &chain, &buf, 12, 0, nullptr), PRR_BAD_MODE);
  EXPECT_EQ(ProResDecoderDecode(dec, &chain, &buf, 0, 0, nullptr), PRR_BAD_MODE);
  ProResDecoderShutdown(dec);
  delete dec;
}

namespace {

const uint32_t kYccFormats[] = {PRF_R408, PRF_Y408, PRF_2VUY, PRF_V408, PRF_R4FL, PRF_Y416};
// Picture shifts of the driver's modes 1..11 (index = mode).
const int kModeShift[12][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}};

bool HasKernel(uint32_t f, int hs, int vs)
{
  const bool everyScale = f == PRF_R408 || f == PRF_Y408 || f == PRF_2VUY;
  const bool listed = (hs == 0 && vs <= 1) || (hs == 1 && vs <= 2) || (hs == 2 && vs >= 1) || (hs == 3 && vs >= 2);
  return everyScale ? listed : hs == 0 && vs == 0;
}

int U16At(const uint8_t *p) { return p[0] | p[1] << 8; }
float F32At(const uint8_t *p)
{
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

TEST(ProResFrameYcc, EveryYccFormatAtEveryModeEqualsThePlainPipelineOnOneAndEightWorkers)
{
  DriverDecoder plain(3, 0), vec1(1, PRCPU_SSE2), vec8(8, PRCPU_SSE2);
  for (int config = 0; config < 6; config++) {
    const bool is444 = config & 1;
    const int alphaBits = config / 2 == 0 ? 0 : config / 2 == 1 ? 8 : 16;
    for (int interlace : {0, 1, 2}) {
      {
        const int width = config % 3 ? 100 : 64;  // a partial last macroblock, or whole ones
        prgen::Image im = prgen::Synthetic(width, 50, uint32_t(config + 7 * interlace), is444);
        if (alphaBits) AddAlpha(im, alphaBits);
        prgen::Options o;
        o.interlace = interlace;
        o.quantIndex = 2;
        const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
        for (uint32_t f : kYccFormats) {
          for (int mode = 1; mode <= 11; mode++) {
            if (!interlace && mode >= 3 && mode <= 5) continue;
            const int hs = kModeShift[mode][0], vs = kModeShift[mode][1] - (interlace && mode != 1 ? 1 : 0);
            Output a = DecodeMode(plain, frame, f, width, 50, mode);
            if (!HasKernel(f, hs, vs)) {
              ASSERT_EQ(a.result, PRR_NO_KERNEL) << std::hex << f << std::dec << " mode " << mode;
              continue;
            }
            ASSERT_EQ(a.result, int32_t(frame.size())) << std::hex << f << std::dec << " mode " << mode;
            Output b = DecodeMode(vec1, frame, f, width, 50, mode), c = DecodeMode(vec8, frame, f, width, 50, mode);
            ASSERT_EQ(a.bytes, b.bytes) << std::hex << f << std::dec << " mode " << mode << " config " << config;
            ASSERT_EQ(a.bytes, c.bytes) << std::hex << f << std::dec << " mode " << mode << " config " << config;
            ASSERT_TRUE(MarginIntact(a));
          }
        }
      }
    }
  }
}

// The formats against each other on one 4:2:2 frame with a 16-bit alpha plane:
// y416 luma and even chroma equal v216 exactly, odd chroma is the rounded mean of its neighbours
// (across macroblock seams too); r4fl is y416's value through the float rule; 2vuy is y408
// reordered and limited to 1..254; y408 is v216's top byte within one code (the 8-bit transform
// rounds on its own).
TEST(ProResFrameYcc, FormatsAgreeWithEachOtherAndV216)
{
  for (int width : {100, 64}) {
    prgen::Image im = prgen::Synthetic(width, 40, 21, false);
    AddAlpha(im, 16);
    prgen::Options o;
    o.quantIndex = 2;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
    HandleGuard d(CreateDecoder(4, ~0u));
    Output v216 = Decode(d.h, frame, PRF_V216, width, 40), y416 = Decode(d.h, frame, PRF_Y416, width, 40);
    Output r4fl = Decode(d.h, frame, PRF_R4FL, width, 40), y408 = Decode(d.h, frame, PRF_Y408, width, 40);
    Output vuy = Decode(d.h, frame, PRF_2VUY, width, 40), b64a = Decode(d.h, frame, PRF_B64A, width, 40);
    const float K = float(1.0 / 8160);
    auto chroma = [&](int r, int x, int c) { return U16At(v216.Row(r) + (x / 2) * 8 + 4 * c); };
    auto narrow = [](int v) { return v < 1 ? 1 : v > 254 ? 254 : v; };
    int worst = 0;
    for (int r = 0; r < 40; r++)
      for (int x = 0; x < width; x++) {
        const uint8_t *p = y416.Row(r) + 8 * x, *q = r4fl.Row(r) + 16 * x;
        const int luma = U16At(v216.Row(r) + (x / 2) * 8 + (x & 1 ? 6 : 2));
        // Alpha: the same 16-bit samples as b64a (big-endian there), and as floats of v / 65535.
        ASSERT_EQ(U16At(p), b64a.Row(r)[8 * x] << 8 | b64a.Row(r)[8 * x + 1]);
        ASSERT_EQ(F32At(q), float(double(U16At(p)) / 65535));
        ASSERT_EQ(U16At(p + 2), luma);
        ASSERT_EQ(F32At(q + 4), float(std::min(luma / 8 - 4096, 4064) + 3584) * K);
        for (int c = 0; c < 2; c++) {
          int want;
          float wantF;
          auto fl = [&](int v) { return float(std::min(v / 8 - 4096, 4064) + 4096) * K; };
          if (!(x & 1)) {
            want = chroma(r, x, c);
            wantF = fl(want);
          } else if (x % 16 != 15 || x + 1 < width) {
            want = (chroma(r, x - 1, c) + chroma(r, x + 1, c) + 1) >> 1;
            const float sum = fl(chroma(r, x - 1, c)) + fl(chroma(r, x + 1, c));
            wantF = sum * 0.5f;
          } else {
            want = chroma(r, x - 1, c);  // the last pixel of a whole last macroblock repeats its left one
            wantF = fl(want);
          }
          ASSERT_EQ(U16At(p + 4 + 2 * c), want) << "width " << width << " row " << r << " x " << x;
          ASSERT_EQ(F32At(q + 8 + 4 * c), wantF) << "width " << width << " row " << r << " x " << x;
        }
        const uint8_t *y8 = y408.Row(r) + 4 * x;
        worst = std::max(worst, std::abs(y8[1] - (luma + 128) / 256));
        if (!(x & 1)) {
          worst = std::max(worst, std::abs(y8[2] - (chroma(r, x, 0) + 128) / 256));
          worst = std::max(worst, std::abs(y8[3] - (chroma(r, x, 1) + 128) / 256));
        }
        // 2vuy is y408 reordered: Cb, Y, Cr, Y per pair, limited to 1..254.
        const uint8_t *pair = vuy.Row(r) + 4 * (x / 2);
        ASSERT_EQ(pair[1 + 2 * (x & 1)], narrow(y8[1]));
        if (!(x & 1)) {
          ASSERT_EQ(pair[0], narrow(y8[2]));
          ASSERT_EQ(pair[2], narrow(y8[3]));
        }
      }
    EXPECT_LE(worst, 1);
  }
}

// A reduced decode is a low-pass picture: against the box-filtered full-size y408 decode its
// luma stays within 2.5 codes on average on the generator's synthetic picture.
TEST(ProResFrameYcc, ReducedScalesFollowTheBoxFilteredFullSizePicture)
{
  DriverDecoder dec(4, ~0u);
  for (bool is444 : {false, true}) {
    prgen::Image im = prgen::Synthetic(128, 64, 5, is444);
    prgen::Options o;
    o.quantIndex = 1;
    const std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
    Output full = DecodeMode(dec, frame, PRF_Y408, 128, 64, 1);
    ASSERT_EQ(full.result, int32_t(frame.size()));
    for (int mode : {2, 6, 8, 9, 10, 11}) {
      Output small = DecodeMode(dec, frame, PRF_Y408, 128, 64, mode);
      ASSERT_EQ(small.result, int32_t(frame.size()));
      const int hs = kModeShift[mode][0], vs = kModeShift[mode][1];
      const int W = 128 >> hs, H = 64 >> vs, cw = 1 << hs, ch = 1 << vs;
      double sum = 0;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          int box = 0;
          for (int j = 0; j < ch; j++)
            for (int i = 0; i < cw; i++) box += full.Row(y * ch + j)[4 * (x * cw + i) + 1];
          sum += std::abs(double(small.Row(y)[4 * x + 1]) - double(box) / (cw * ch));
        }
      EXPECT_LT(sum / (W * H), 2.5) << "mode " << mode << " 444 " << is444;
    }
  }
}

// The benchmark's 1080p 4:2:2 frame keeps its decoded bytes through speed work: FNV-1a of the
// whole output, the same for the plain and the vector pipeline, with the fixed-point transform and
// with the single-precision one (128-bit, and the 256-bit members where the processor has them).
TEST(ProResFrame, BenchmarkFrameKeepsItsBytes)
{
  prgen::Options o;
  o.quantIndex = 4;
  const std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::CameraLike(1920, 1080, false), o);
  ASSERT_EQ(frame.size(), 1173666u);
  const uint32_t ymm = ProResDetectCpuDefault() & PRCPU_YMM, wide = ProResDetectCpuDefault() & PRCPU_AVX2;
  const struct {
    uint32_t format;
    bool single;
    uint64_t hash;
  } cases[] = {{PRF_B64A, false, 0xbd38849aecf0aaf1ull}, {PRF_V210, false, 0x46a7660bb92ac5e4ull},
               {PRF_B64A, true, 0x80ce735ea239424bull}, {PRF_V210, true, 0xfe7572139d057bd7ull}};
  HandleGuard plain(CreateDecoder(1, 0)), vec(CreateDecoder(1, PRCPU_SSE2)), eight(CreateDecoder(8, PRCPU_SSE2));
  HandleGuard plainSingle(CreateDecoder(1, PRCPU_AVX)), vecSingle(CreateDecoder(1, PRCPU_SSE2 | PRCPU_AVX));
  HandleGuard ymmSingle(CreateDecoder(1, PRCPU_SSE2 | PRCPU_AVX | ymm));
  HandleGuard eightSingle(CreateDecoder(8, PRCPU_SSE2 | PRCPU_AVX | ymm | wide));
  for (const auto &c : cases) {
    const std::vector<ProResHandle> handles =
        c.single ? std::vector<ProResHandle>{plainSingle.h, vecSingle.h, ymmSingle.h, eightSingle.h}
                 : std::vector<ProResHandle>{plain.h, vec.h, eight.h};
    for (ProResHandle h : handles) {
      Output out = Decode(h, frame, c.format, 1920, 1080);
      ASSERT_EQ(out.result, int32_t(frame.size()));
      uint64_t hash = 1469598103934665603ull;
      for (size_t i = 0; i < size_t(out.desc.rowBytes) * 1080; i++) hash = (hash ^ out.bytes[i]) * 1099511628211ull;
      EXPECT_EQ(hash, c.hash) << "format " << std::hex << c.format << (c.single ? " single precision" : "");
    }
  }
}

TEST(ProResFrame, DamagedBenchmarkFramesKeepTheirBytes)
{
  // Damage in the coefficient data takes the entropy decoder's rare roads (long codes, early
  // ends, runs past the block) across the whole frame; the hash holds every output byte and
  // result, so a speed-up that changes any of them shows here.
  prgen::Options o;
  o.quantIndex = 4;
  std::vector<std::vector<uint8_t>> frames = {prgen::EncodeFrame(prgen::CameraLike(1920, 1080, false), o)};
  prgen::Options fields;  // 4:4:4 with 16-bit alpha, top field first
  fields.interlace = 1;
  frames.push_back(prgen::EncodeFrame(prgen::CameraLike(720, 480, true), fields));
  const int sizes[2][2] = {{1920, 1080}, {720, 480}};
  std::mt19937 rng(29);
  HandleGuard one(CreateDecoder(1, PRCPU_SSE2)), eight(CreateDecoder(8, PRCPU_SSE2));
  uint64_t hash = 1469598103934665603ull;
  auto add = [&hash](const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  for (int f = 0; f < 2; f++) {
    const std::vector<uint8_t> &good = frames[size_t(f)];
    for (int copy = 0; copy < 6; copy++) {
      std::vector<uint8_t> bad = good;
      const size_t n = bad.size();
      switch (copy % 3) {
        case 0:  // scattered flipped bits
          for (int k = 0; k < 40; k++) bad[200 + rng() % (n - 200)] ^= uint8_t(1 << (rng() % 8));
          break;
        case 1:  // runs of zero and of 0xFF bytes
          for (int k = 0; k < 12; k++) {
            const size_t at = 200 + rng() % (n - 400);
            std::memset(bad.data() + at, (k & 1) ? 0xFF : 0x00, 1 + rng() % 150);
          }
          break;
        case 2:  // random bytes
          for (int k = 0; k < 300; k++) bad[200 + rng() % (n - 200)] = uint8_t(rng());
          break;
      }
      const int w = sizes[f][0], h = sizes[f][1];
      for (uint32_t format : {PRF_B64A, PRF_V210, PRF_Y408, PRF_2VUY}) {
        for (int scale : {PRS_FULL, PRS_HALF}) {
          Output a = Decode(one.h, bad, format, w, h, scale);
          Output b = Decode(eight.h, bad, format, w, h, scale);
          ASSERT_EQ(a.result, b.result);
          ASSERT_EQ(a.bytes, b.bytes) << "frame " << f << " copy " << copy << " format " << std::hex << format;
          add(reinterpret_cast<const uint8_t *>(&a.result), sizeof(a.result));
          add(a.bytes.data(), a.bytes.size());
        }
      }
    }
  }
  EXPECT_EQ(hash, 0x830ea68dc43d1784ull);
}

TEST(ProResFrame, DamagedSliceSizesKeepTheirBytes)
{
  // Wrong component sizes in slice headers and cut slices move where each component's bytes
  // start and end: components that end early, run into their neighbour's bytes, are empty, or
  // leave the slice refused. The hash holds every output byte and result (taken on the decoder
  // that read the components one after the other).
  prgen::Options o;
  o.quantIndex = 4;
  const std::vector<uint8_t> good = prgen::EncodeFrame(prgen::CameraLike(1920, 1080, false), o);
  // 8-byte frame start + 20-byte frame header, then the picture header, the slice table, the slices.
  const size_t picture = 28, table = picture + (good[picture] >> 3);
  const size_t slices = 15 * 68, data = table + 2 * slices;
  std::vector<size_t> at(slices + 1, data);
  for (size_t i = 0; i < slices; i++) at[i + 1] = at[i] + (size_t(good[table + 2 * i]) << 8 | good[table + 2 * i + 1]);
  ASSERT_EQ(at[slices], good.size());
  auto be16 = [](uint8_t *p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  };
  std::vector<uint8_t> bad = good;
  std::mt19937 rng(2929);
  for (size_t i = 0; i < slices; i += 3) {
    uint8_t *s = bad.data() + at[i];
    const int size = int(at[i + 1] - at[i]);
    const int luma = s[2] << 8 | s[3], cb = s[4] << 8 | s[5], k = 1 + int(rng() % 60);
    switch (i / 3 % 7) {
      case 0: be16(s + 2, luma + k); break;             // luma runs into Cb, Cr shorter
      case 1: be16(s + 2, luma > k ? luma - k : 0); break;  // luma cut, Cb starts in its tail
      case 2: be16(s + 4, 0); break;                    // Cb empty, Cr starts with Cb's bytes
      case 3: be16(s + 2, 0); break;                    // luma empty
      case 4: be16(s + 4, cb + k); break;               // Cb runs into Cr
      case 5: be16(s + 2, size); break;                 // chroma sizes past the slice: refused
      case 6:                                           // the slice cut short in the table
        be16(bad.data() + table + 2 * i, size > k + 8 ? size - k : 8);
        break;
    }
  }
  HandleGuard one(CreateDecoder(1, PRCPU_SSE2)), eight(CreateDecoder(8, PRCPU_SSE2));
  uint64_t hash = 1469598103934665603ull;
  auto add = [&hash](const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  // The damaged frame whole, and cut inside its last slices.
  for (size_t length : {bad.size(), bad.size() - 700, at[slices - 20] + 3}) {
    const std::vector<uint8_t> frame(bad.begin(), bad.begin() + std::ptrdiff_t(length));
    for (uint32_t format : {PRF_B64A, PRF_V210}) {
      Output a = Decode(one.h, frame, format, 1920, 1080);
      Output b = Decode(eight.h, frame, format, 1920, 1080);
      ASSERT_EQ(a.result, b.result);
      ASSERT_EQ(a.bytes, b.bytes) << "length " << length << " format " << std::hex << format;
      add(reinterpret_cast<const uint8_t *>(&a.result), sizeof(a.result));
      add(a.bytes.data(), a.bytes.size());
    }
  }
  EXPECT_EQ(hash, 0xa17f14cbca8602d6ull) << std::hex << hash;
}
