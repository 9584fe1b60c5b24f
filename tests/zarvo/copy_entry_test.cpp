// Copy entry points on open handles: whole frames equal the converter's output, the destination
// bounds the copy, bottom-up destinations, alpha files, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/zarvo/zarvo_testkit.h"
#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/zarvo.h"

namespace {

struct OpenImage {
  std::vector<uint8_t> image;
  HZARVO h = nullptr;
  ZarvoHandleInfo info{};
  OpenImage(uint32_t videoFlags, uint32_t openFlags, int32_t width = 37, int32_t height = 21)
  {
    ZarvoSetVideoDecoder(2, nullptr);  // planes are painted by the test
    image = ztest::Build(ztest::Picture(width, height, videoFlags, 2));
    h = ZarvoOpen(image.data(), ZOF_MEMORY_IMAGE | openFlags);
    if (h)
      ZarvoGetHandleInfo(h, &info);
  }
  ~OpenImage()
  {
    ZarvoClose(h);
    ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
  }
  const ZarvoPlane *Set() { return info.frameBuffers->sets[info.frameBuffers->currentSet]; }
  void Paint(uint32_t seed)
  {
    std::mt19937 rng(seed);
    ZarvoFrameBuffers *fb = info.frameBuffers;
    for (uint32_t p = 0; p < ZPLANE_HDR; ++p) {
      ZarvoPlane &plane = fb->sets[fb->currentSet][p];
      if (!plane.present || !plane.data)
        continue;
      const uint32_t rows = p == ZPLANE_CR || p == ZPLANE_CB ? fb->chromaHeight : fb->lumaHeight;
      for (size_t i = 0; i < size_t(plane.pitch) * rows; ++i)
        plane.data[i] = uint8_t(rng());
    }
  }
  // What the converter makes of the whole frame, top-down, tightly packed.
  std::vector<uint8_t> Expected(uint32_t format, uint32_t options)
  {
    ZarvoBlitSetup s;
    ZarvoBlitPrepare(&s, info.colorMatrix, format, options);
    std::vector<uint8_t> out(size_t(info.width) * info.height * s.bytesPerPixel, 0);
    ZarvoBlitRect(&s, out.data(), 0, 0, int32_t(info.width * s.bytesPerPixel), Set(), info.width,
                  info.height, 0, 0, info.width, info.height);
    return out;
  }
};

TEST(ZarvoCopyEntry, WholeFrameClippedDestinationAndBottomUp)
{
  OpenImage o(0, 0);
  ASSERT_NE(o.h, nullptr);
  o.Paint(5);
  const uint32_t w = o.info.width, h = o.info.height;
  const std::vector<uint8_t> expected = o.Expected(5, 0);

  std::vector<uint8_t> out(w * h * 4, 0);
  EXPECT_EQ(ZarvoCopyToBuffer(o.h, out.data(), int32_t(w * 4), int32_t(h), 0, 0, 5), 0);
  EXPECT_EQ(out, expected);

  // Bottom-up: the picture's first row is the buffer's last.
  std::vector<uint8_t> up(w * h * 4, 0);
  ZarvoCopyToBuffer(o.h, up.data(), -int32_t(w * 4), int32_t(h), 0, 0, 5);
  for (uint32_t r = 0; r < h; ++r)
    ASSERT_EQ(0, std::memcmp(up.data() + (h - 1 - r) * w * 4, expected.data() + r * w * 4, w * 4));

  // A destination 10 pixels wide and 5 rows high at (3, 2) takes only what fits, top-down and
  // bottom-up; guard bytes around it stay untouched.
  const uint32_t guard = 256, pitch = 10 * 4, rows = 5;
  for (int32_t sign : {1, -1}) {
    std::vector<uint8_t> small(guard * 2 + pitch * rows, 0xEE);
    uint8_t *base = small.data() + guard;
    ZarvoCopyToBuffer(o.h, base, sign * int32_t(pitch), int32_t(rows), 3, 2, 5);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t memRow = sign > 0 ? r : rows - 1 - r;
      for (uint32_t x = 0; x < 10; ++x) {
        const uint8_t *got = base + memRow * pitch + x * 4;
        if (r >= 2 && x >= 3) {
          ASSERT_EQ(0, std::memcmp(got, expected.data() + ((r - 2) * w + (x - 3)) * 4, 4))
              << sign << " " << r << "," << x;
        } else {
          ASSERT_EQ(got[0] & got[1] & got[2] & got[3], 0xEE) << sign << " " << r << "," << x;
        }
      }
    }
    for (uint32_t i = 0; i < guard; ++i)
      ASSERT_TRUE(small[i] == 0xEE && small[guard + pitch * rows + i] == 0xEE);
  }

  // Refusals: negative positions, a source corner past the frame, a null destination, format 7.
  std::vector<uint8_t> untouched(w * h * 4, 0x11);
  EXPECT_EQ(ZarvoCopyToBuffer(o.h, untouched.data(), int32_t(w * 4), int32_t(h), -1, 0, 5), 0);
  EXPECT_EQ(ZarvoCopyToBuffer(o.h, untouched.data(), int32_t(w * 4), int32_t(h), 0, -3, 5), 0);
  EXPECT_EQ(ZarvoCopyToBufferRect(o.h, untouched.data(), int32_t(w * 4), int32_t(h), 0, 0, w, 0,
                                  4, 4, 5), 0);
  EXPECT_EQ(ZarvoCopyToBuffer(o.h, untouched.data(), int32_t(w * 4), int32_t(h), 0, 0, 7), 0);
  EXPECT_EQ(ZarvoCopyToBuffer(o.h, nullptr, int32_t(w * 4), int32_t(h), 0, 0, 5), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(w * h * 4, 0x11));

  // A rectangle of the source lands at the destination position.
  std::vector<uint8_t> rect(w * h * 4, 0);
  ZarvoCopyToBufferRect(o.h, rect.data(), int32_t(w * 4), int32_t(h), 1, 1, 7, 4, 9, 6, 5);
  for (uint32_t r = 0; r < 6; ++r)
    ASSERT_EQ(0, std::memcmp(rect.data() + ((1 + r) * w + 1) * 4,
                             expected.data() + ((4 + r) * w + 7) * 4, 9 * 4));
}

TEST(ZarvoCopyEntry, AlphaAndHdrFiles)
{
  OpenImage a(ZVF_ALPHA, ZOF_ALPHA);
  ASSERT_NE(a.h, nullptr);
  a.Paint(9);
  const uint32_t w = a.info.width, h = a.info.height;
  std::vector<uint8_t> out(w * h * 4);
  ZarvoCopyToBuffer(a.h, out.data(), int32_t(w * 4), int32_t(h), 0, 0, 5);
  EXPECT_EQ(out, a.Expected(5, ZBLIT_ALPHA_PLANE));
  const ZarvoPlane &alpha = a.Set()[ZPLANE_ALPHA];
  EXPECT_EQ(out[(2 * w + 3) * 4 + 3], alpha.data[2 * alpha.pitch + 3]);
  // Copy-alpha shows the alpha plane as the picture.
  ZarvoCopyToBuffer(a.h, out.data(), int32_t(w * 4), int32_t(h), 0, 0, 5 | ZOF_COPY_ALPHA);
  EXPECT_EQ(out, a.Expected(5, ZBLIT_ALPHA_PLANE | ZBLIT_ALPHA_AS_LUMA));

  // Copy-alpha on a file without alpha is dropped; alpha bytes are 255.
  OpenImage plain(0, 0);
  plain.Paint(3);
  std::vector<uint8_t> p(plain.info.width * plain.info.height * 4);
  ZarvoCopyToBuffer(plain.h, p.data(), int32_t(plain.info.width * 4), int32_t(plain.info.height),
                    0, 0, 4 | ZOF_COPY_ALPHA);
  EXPECT_EQ(p, plain.Expected(4, 0));

  OpenImage hdr(ZVF_HDR, 0);
  ASSERT_NE(hdr.h, nullptr);
  std::vector<uint8_t> untouched(hdr.info.width * hdr.info.height * 4, 0x22);
  EXPECT_EQ(ZarvoCopyToBuffer(hdr.h, untouched.data(), int32_t(hdr.info.width * 4),
                              int32_t(hdr.info.height), 0, 0, 5), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 0x22));
}

TEST(ZarvoCopyEntry, LateFramesSkipUnlessNoSkip)
{
  ztest::FakeClock clock(5000);
  ztest::Decoder().Install();
  ztest::Sound().Install();
  ztest::Description d = ztest::Picture(32, 16, 0, 0);
  d.rateNumerator = 25;  // 40 ms a frame; more than 80 ms late is skipped
  d.frames = ztest::MakeFrames(std::vector<uint32_t>(10, 64), 1, 7, 1, 40);
  d.tracks.push_back({400, 44100u | (1u << 31), 0});
  const std::vector<uint8_t> image = ztest::Build(d);
  HZARVO h = ZarvoOpen(image.data(), ZOF_MEMORY_IMAGE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 1u);
  std::vector<uint8_t> out(32 * 16 * 4);
  auto copy = [&](uint32_t flags) {
    std::fill(out.begin(), out.end(), 0x5A);
    return ZarvoCopyToBuffer(h, out.data(), 32 * 4, 16, 0, 0, 5 | flags);
  };
  auto copied = [&] { return out[0] != 0x5A || out[1] != 0x5A; };

  ZarvoDoFrame(h);
  EXPECT_EQ(copy(0), 0);  // on time
  EXPECT_TRUE(copied());
  ZarvoNextFrame(h);
  ZarvoDoFrame(h);
  clock.Advance(80 + 81);  // frame 2 was due at 80 ms
  EXPECT_EQ(copy(0), 1);
  EXPECT_FALSE(copied());
  EXPECT_EQ(copy(0), 1);  // judged already: still skipped
  EXPECT_FALSE(copied());
  ZarvoNextFrame(h);
  ZarvoDoFrame(h);
  clock.Advance(100);  // frame 3 due at 120 ms, now 261
  EXPECT_EQ(copy(ZOF_NO_SKIP), 1);  // late, but copied
  EXPECT_TRUE(copied());
  EXPECT_EQ(h->copyOptions & ZOF_NO_SKIP, ZOF_NO_SKIP);
  ZarvoClose(h);
  ztest::Decoder().Uninstall();
  ztest::Sound().Uninstall();
  ZarvoResetPendingTracks();
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

}  // namespace
