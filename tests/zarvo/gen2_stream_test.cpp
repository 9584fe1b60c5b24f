// A generation-2 file end to end: frames written with the element writers, put into a Zarvo
// container, opened and stepped through the decoding handle with the generation-2 decoder in its
// seam; every frame equals the frame decoded directly.
#include <gtest/gtest.h>

#include "tests/zarvo/gen2_decode_kit.h"
#include "tests/zarvo/zarvo_writer.h"
#include "testsupport.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/handle.h"

namespace {

using namespace gen2frames;

TEST(Gen2Stream, OpenedFileDecodesFrameByFrameThroughTheHandle)
{
  const uint32_t frameWord = ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 60;
  Picture pic{};
  pic.magic = ZarvoMagic("QZ2k");
  pic.videoFlags = 1;  // three slices
  pic.width = 200;
  pic.height = 200;
  pic.frameWord = frameWord;
  pic.cols = 7;
  pic.rows = 7;
  ZarvoGen2GetSliceLayout(pic.magic, pic.videoFlags, pic.width, pic.height, pic.slices);
  std::mt19937 rng(12);
  ztest::Description d;
  d.magic = "QZ2k";
  d.width = 200;
  d.height = 200;
  d.videoFlags = pic.videoFlags;
  std::vector<std::unique_ptr<Frame>> frames;
  for (int i = 0; i < 4; i++) {
    pic.key = i == 0;
    frames.push_back(MakeFrame(rng, pic));
    ASSERT_TRUE(frames.back()->ok);
    ztest::Frame f;
    f.video = frames.back()->packet;
    f.key = pic.key;
    d.frames.push_back(f);
  }
  const std::string path = ztest::WriteFile(velktest::ScratchDir(), "gen2.zv2", ztest::Build(d));

  // Direct decoding, frame after frame, into two buffer sets.
  ZarvoFrameBuffers fb{};
  fb.setCount = 2;
  fb.lumaWidth = 224;
  fb.lumaHeight = 208;
  fb.chromaWidth = 112;
  fb.chromaHeight = 104;
  std::vector<uint8_t> memory(2 * (224 * 208 + 2 * 112 * 104) + 64, 0);
  uint8_t *at = memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16) % 16;
  for (int s = 0; s < 2; s++)
    for (int q = 0; q < 3; q++) {
      const bool chroma = q > 0;
      fb.sets[s][q] = ZarvoPlane{at, 1, chroma ? 112u : 224u};
      at += chroma ? 112 * 104 : 224 * 208;
    }
  ZarvoGen2InstallDecoder();
  HZARVO h = ZarvoOpen(path.c_str(), 0);
  ASSERT_NE(h, nullptr) << ZarvoGetError();
  std::vector<uint8_t> records(size_t(pic.slices[1] * pic.slices[2]), 0);
  for (int i = 0; i < 4; i++) {
    const std::vector<uint8_t> &packet = frames[size_t(i)]->packet;
    ASSERT_EQ(
        ZarvoGen2DecodeFrame(&fb, packet.data(), 0, 0, i == 0, packet.data() + packet.size(),
                             pic.slices, uint32_t(pic.slices[1]) << 4, records.data(), nullptr),
        1);
    ZarvoGen2DeblockRow(&fb, pic.slices, 0, 0, i == 0, records.data());
    fb.currentSet ^= 1;

    ZarvoDoFrame(h);
    ASSERT_NE(h->frameBuffers, nullptr);
    const ZarvoFrameBuffers &hb = *h->frameBuffers;
    for (int q = 0; q < 3; q++) {
      const ZarvoPlane &want = fb.sets[fb.currentSet][q], &got = hb.sets[hb.currentSet][q];
      const int w = q ? 112 : 224, rows = q ? 100 : 200;
      for (int y = 0; y < rows; y++)
        ASSERT_EQ(memcmp(got.data + y * got.pitch, want.data + y * want.pitch, size_t(w)), 0)
            << "frame " << i + 1 << " plane " << q << " row " << y;
    }
    ZarvoNextFrame(h);
  }
  ZarvoClose(h);
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

}  // namespace

// A file whose first frame copies from the reference shows black planes, on every open: the
// handle's planes start cleared rather than as the allocator leaves them.
TEST(Gen2Stream, AFirstFrameOfCopyBlocksShowsBlackPlanesOnEveryOpen)
{
  Picture pic = FixedPicture("QZ2k", 0, 64, 64, ZG2F_ADAPTIVE | ZG2F_PHASE_CLAMP, false);
  auto copies = [](std::mt19937 &, const ZarvoGen2SyntaxState &, int, int, ZarvoGen2BlockSyntax *b,
                   int) {
    b->header = ZarvoGen2BlockHeader{ZG2_MODE_COPY, 0, {}, {}};
    b->chromaCoded = false;
  };
  std::mt19937 rng(3);
  auto copyFrame = MakeFrame(rng, pic, copies);
  pic.key = true;
  auto keyFrame = MakeFrame(rng, pic);
  ztest::Description d;
  d.magic = "QZ2k";
  d.width = d.height = 64;
  const std::string dir = velktest::ScratchDir();
  std::string paths[2];
  for (int i = 0; i < 2; i++) {
    ztest::Frame f;
    f.video = (i ? copyFrame : keyFrame)->packet;
    f.key = i == 0;
    d.frames = {f};
    paths[i] = ztest::WriteFile(dir, i ? "copy.zv2" : "key.zv2", ztest::Build(d));
  }
  ZarvoGen2InstallDecoder();
  for (int pass = 0; pass < 3; pass++) {
    // A decoded picture first, so that freed memory holds more than zeros.
    HZARVO other = ZarvoOpen(paths[0].c_str(), 0);
    ASSERT_NE(other, nullptr) << ZarvoGetError();
    ZarvoDoFrame(other);
    ZarvoClose(other);
    HZARVO h = ZarvoOpen(paths[1].c_str(), 0);
    ASSERT_NE(h, nullptr) << ZarvoGetError();
    ZarvoDoFrame(h);
    const ZarvoFrameBuffers &fb = *h->frameBuffers;
    for (int q = 0; q < 3; q++) {
      const ZarvoPlane &p = fb.sets[fb.currentSet][q];
      const int w = q ? 32 : 64;
      for (int y = 0; y < w; y++)
        for (int x = 0; x < w; x++)
          ASSERT_EQ(p.data[y * int(p.pitch) + x], 0) << "pass " << pass << " plane " << q;
    }
    ZarvoClose(h);
  }
}
