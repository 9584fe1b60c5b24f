// A generation-1 file end to end: random frames put into a Zarvo container, opened and stepped
// through the decoding handle with the generation-1 decoder in its seam, as whole frames and as
// the luma and chroma jobs; every frame equals the frame decoded directly.
#include <gtest/gtest.h>

#include <random>

#include "tests/zarvo/gen1_plane_writer.h"
#include "tests/zarvo/zarvo_writer.h"
#include "testsupport.h"
#include "zarvo/gen1/gen1_decode.h"
#include "zarvo/handle.h"

namespace {

std::vector<uint32_t> PlaneWriterFill(uint8_t v)
{
  return g1test::PlaneWriter::AlphaFill(v);
}

TEST(Gen1Stream, OpenedFileDecodesFrameByFrameThroughTheHandle)
{
  const uint32_t w = 72, h = 40;  // chroma planes 40 x 24: rounded in both directions
  for (const char *magic : {"ZRVf", "ZRVi", "ZRVk", "ZRVk+alpha"}) {
    SCOPED_TRACE(magic);
    const bool alpha = magic[4] != 0;
    const bool early = magic[3] == 'f';
    const uint32_t code = uint32_t(uint8_t(magic[0])) | uint32_t(uint8_t(magic[1])) << 8 |
                          uint32_t(uint8_t(magic[2])) << 16 | uint32_t(uint8_t(magic[3])) << 24;
    std::mt19937 rng(7);
    ztest::Description d;
    d.magic = std::string(magic, 4);
    d.videoFlags = alpha ? uint32_t(ZVF_ALPHA) : 0u;
    d.width = int32_t(w);
    d.height = int32_t(h);
    for (int i = 0; i < 5; i++) {
      ztest::Frame f;
      f.key = i == 0;
      f.video = g1test::RandomFrame(rng, w, h, f.key, !early, magic[3] == 'k');
      if (alpha) {
        // The alpha section: a fill plane on even frames, coded blocks on odd ones.
        const std::vector<uint32_t> a =
            i % 2 ? g1test::RandomPlane(rng, w, h, f.key, true) : PlaneWriterFill(uint8_t(40 * i));
        const uint32_t size = uint32_t(4 + 4 * a.size());
        std::vector<uint8_t> section(reinterpret_cast<const uint8_t *>(&size),
                                     reinterpret_cast<const uint8_t *>(&size) + 4);
        section.insert(section.end(), reinterpret_cast<const uint8_t *>(a.data()),
                       reinterpret_cast<const uint8_t *>(a.data() + a.size()));
        f.video.insert(f.video.begin(), section.begin(), section.end());
      }
      d.frames.push_back(f);
    }
    const std::string path =
        ztest::WriteFile(velktest::ScratchDir(),
                         std::string("gen1") + (alpha ? "alpha" : magic) + ".zrv", ztest::Build(d));

    ZarvoFrameBuffers fb{};
    fb.setCount = 2;
    fb.lumaWidth = w;
    fb.lumaHeight = h;
    fb.chromaWidth = 40;
    fb.chromaHeight = 24;
    const int planes = alpha ? 4 : 3;
    std::vector<uint8_t> mem[2][4];
    for (int s = 0; s < 2; s++)
      for (int q = 0; q < planes; q++) {
        const bool chroma = q == ZPLANE_CR || q == ZPLANE_CB;
        const uint32_t pw = chroma ? 40 : w, ph = chroma ? 24 : h;
        mem[s][q].assign(size_t(pw) * ph, 0);
        fb.sets[s][q] = ZarvoPlane{mem[s][q].data(), 1, pw};
      }
    std::vector<uint8_t> area(size_t(ZarvoGen1WorkBytes(80)));
    ZarvoGen1Work work;
    ZarvoGen1WorkInit(&work, area.data(), 80);

    ZarvoGen1InstallDecoder();
    HZARVO whole = ZarvoOpen(path.c_str(), alpha ? uint32_t(ZOF_ALPHA) : 0u);
    HZARVO split = ZarvoOpen(path.c_str(), alpha ? uint32_t(ZOF_ALPHA) : 0u);
    ASSERT_NE(whole, nullptr) << ZarvoGetError();
    ASSERT_NE(split, nullptr) << ZarvoGetError();
    for (int i = 0; i < 5; i++) {
      const std::vector<uint8_t> &v = d.frames[size_t(i)].video;
      ZarvoGen1DecodeFrame(
          &fb, v.data(), 0, v.data() + v.size(), &work,
          (early ? uint32_t(ZOF_EARLY_GEN1) : 0u) | (alpha ? uint32_t(ZOF_ALPHA) : 0u),
          d.videoFlags, code);
      fb.currentSet ^= 1;

      ZarvoDoFrame(whole);
      ZarvoDecodeFrameParts(split, 0x10 | ZJOB_BEGIN);
      ZarvoDecodeFrameParts(split, 0x11 | ZJOB_FINISH);
      for (HZARVO hz : {whole, split}) {
        ASSERT_NE(hz->frameBuffers, nullptr);
        const ZarvoFrameBuffers &hb = *hz->frameBuffers;
        for (int q = 0; q < planes; q++) {
          const ZarvoPlane &want = fb.sets[fb.currentSet][q], &got = hb.sets[hb.currentSet][q];
          ASSERT_NE(got.data, nullptr) << q;
          const bool chroma = q == ZPLANE_CR || q == ZPLANE_CB;
          const uint32_t pw = chroma ? 40 : w, rows = chroma ? 24 : h;
          for (uint32_t y = 0; y < rows; y++)
            ASSERT_EQ(memcmp(got.data + y * got.pitch, want.data + y * want.pitch, pw), 0)
                << "frame " << i + 1 << " plane " << q << " row " << y
                << (hz == split ? " split" : "");
        }
      }
      ZarvoNextFrame(whole);
      ZarvoNextFrame(split);
    }
    ZarvoClose(whole);
    ZarvoClose(split);
  }
}


// Allocations that come back filled with a chosen byte, as a reused heap block would.
uint8_t g_dirtyByte = 0;
void *DirtyAlloc(uint64_t size)
{
  void *block = PlatAlloc(size);
  if (block)
    memset(block, g_dirtyByte, size_t(size));
  return block;
}

// A file cut before its first key frame predicts frame 1 from planes no frame has written: the
// picture must not depend on what the allocator's memory held before (it did, so the same file
// decoded differently after other files).
TEST(Gen1Stream, FirstFrameWithoutKeyDoesNotShowEarlierMemory)
{
  const uint32_t w = 48, h = 32;
  std::mt19937 rng(11);
  ztest::Description d;
  d.magic = "ZRVi";
  d.width = int32_t(w);
  d.height = int32_t(h);
  for (int i = 0; i < 2; i++) {
    ztest::Frame f;
    f.video = g1test::RandomFrame(rng, w, h, false, true);
    d.frames.push_back(f);
  }
  const std::string path = ztest::WriteFile(velktest::ScratchDir(), "nokey.zrv", ztest::Build(d));
  ZarvoGen1InstallDecoder();
  std::vector<uint8_t> pictures[2];
  for (int k = 0; k < 2; k++) {
    g_dirtyByte = k ? 0xA5 : 0x00;
    g_zarvoAlloc = DirtyAlloc;
    HZARVO hz = ZarvoOpen(path.c_str(), ZOF_NO_BACKGROUND_IO | ZOF_NO_SKIP);
    g_zarvoAlloc = PlatAlloc;
    ASSERT_NE(hz, nullptr) << ZarvoGetError();
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    for (int frame = 0; frame < 2; frame++) {
      ZarvoDoFrame(hz);
      ZarvoCopyToBuffer(hz, picture.data(), int32_t(w * 4), int32_t(h), 0, 0, 5 | ZOF_NO_SKIP);
      pictures[k].insert(pictures[k].end(), picture.begin(), picture.end());
      ZarvoNextFrame(hz);
    }
    ZarvoClose(hz);
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

}  // namespace
