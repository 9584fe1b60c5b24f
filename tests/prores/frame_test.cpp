// Whole frames from the stream generator: quality, every output format against the plain
// pipeline, worker counts, field and header forms, and damaged frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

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
