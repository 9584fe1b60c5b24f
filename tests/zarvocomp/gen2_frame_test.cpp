// Whole generation-2 frames: the encoder's reference planes equal an independent decode of the
// frame it wrote, over slice counts, odd sizes, alpha, HDR and deblocking presets; the output does
// not depend on the thread count; promotion of cuts to key frames and its demotion; the wavefront
// codes every block after its neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "gen2_kit.h"
#include "testsupport.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/intake.h"

namespace {

using gen2kit::Picture;

// A photograph-like test picture: gradients, texture, hard edges and a flat area.
void Paint(Picture &pic, uint32_t w, uint32_t h, int seed, int alphaKind)
{
  std::mt19937 rng{uint32_t(seed)};
  for (uint32_t y = 0; y < pic.height; y++)
    for (uint32_t x = 0; x < pic.pitch; x++) {
      const uint32_t cx = std::min(x, w - 1), cy = std::min(y, h - 1);
      int v = int(40 + cx * 150 / w + 30 * std::sin(cx * 0.11 + seed) * std::cos(cy * 0.07));
      if ((cx / 40 + cy / 40) % 5 == 0) v = (cx + cy) % 16 < 8 ? 30 : 220;
      v += int(rng() % 9) - 4;
      pic.plane[ZPLANE_Y][y * pic.pitch + x] = uint8_t(std::min(255, std::max(0, v)));
      if (!pic.plane[ZPLANE_HDR].empty())
        pic.plane[ZPLANE_HDR][y * pic.pitch + x] = uint8_t((cx * 3 + cy) & 255);
      if (!pic.plane[ZPLANE_ALPHA].empty())
        pic.plane[ZPLANE_ALPHA][y * pic.pitch + x] =
            alphaKind == 0 ? 255 : uint8_t(cx < w / 3 ? 0 : std::min<uint32_t>(255, cx + cy));
    }
  for (uint32_t y = 0; y < pic.chromaHeight; y++)
    for (uint32_t x = 0; x < pic.chromaPitch; x++) {
      pic.plane[ZPLANE_CR][y * pic.chromaPitch + x] = uint8_t(128 + 40 * std::sin(x * 0.05));
      pic.plane[ZPLANE_CB][y * pic.chromaPitch + x] = uint8_t(100 + (y * 90) / pic.chromaHeight);
    }
}

uint32_t RunOnPool(void (*fn)(void *, uint32_t), void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}

// An independent decode of the frame into fresh planes.
void DecodeAlone(const ZarvoCompGen2State *s, const std::vector<uint8_t> &frame, Picture &out,
                 const Picture &prediction, int key = 1)
{
  ZarvoFrameBuffers fb = s->own;
  fb.currentSet = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    fb.sets[0][p].data = const_cast<uint8_t *>(prediction.plane[p].empty() ? nullptr : prediction.plane[p].data());
    fb.sets[1][p].data = out.plane[p].empty() ? nullptr : out.plane[p].data();
    fb.sets[0][p].present = fb.sets[1][p].present = !out.plane[p].empty();
  }
  std::vector<uint8_t> records(size_t(ZARVO_GEN2_MAX_SLICES) * size_t(s->sliceTable[2]) + 64, 0);
  const uint32_t job = uint32_t(s->sliceTable[1]) << 4;
  ASSERT_EQ(ZarvoGen2DecodeFrame(&fb, frame.data(), s->alphaPresent, s->hdrCoded, key,
                                 frame.data() + frame.size(), s->sliceTable, job, records.data(),
                                 nullptr),
            1);
  ZarvoGen2DeblockRow(&fb, s->sliceTable, s->alphaPresent, s->hdrCoded, key, records.data());
}

double PsnrY(const Picture &a, const Picture &b, uint32_t w, uint32_t h)
{
  double se = 0;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const double d = double(a.plane[0][y * a.pitch + x]) - b.plane[0][y * b.pitch + x];
      se += d * d;
    }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / se);
}

struct Case {
  uint32_t w, h, flags;
  bool alpha, hdr;
  int alphaKind;
  float quality;
  bool noise = false;  // white noise: blocks beyond the syntax's bit limits at fine quantisers
};

TEST(Gen2EncFrame, ReferencePlanesEqualAnIndependentDecode)
{
  ZarvoGen2SelectMcKernels();
  int withEdgeFlags = 0;
  const Case cases[] = {
      {641, 361, 0x0000, false, false, 0, 4.0f},     // 2 slices (code 0), preset 0
      {641, 361, 0x4001, false, false, 0, 0.5f},     // 3 slices
      {641, 361, 0x8002, true, false, 1, 2.0f},      // 4 slices, varying alpha
      {641, 361, 0xC003, true, true, 0, 8.0f},       // 8 slices, constant alpha, HDR
      {100, 90, 0x4000, false, true, 0, 1.0f},       // 1 slice
      {33, 17, 0x0000, true, false, 1, 0.25f},       // one block row, two columns
      {641, 361, 0x0001, false, false, 0, 70000.0f}, // quality above 32768
      {96, 64, 0x0000, false, true, 0, 1e7f, true},   // noise at the finest quality
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << std::hex << c.flags);
    ZarvoCompGen2Setup setup{c.w, c.h, c.flags | (c.alpha ? 0x180000u : 0) | (c.hdr ? 4u : 0)};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    ASSERT_NE(s, nullptr);
    Picture src(s, c.alpha, c.hdr), ref(s, c.alpha, c.hdr), recon(s, c.alpha, c.hdr),
        check(s, c.alpha, c.hdr);
    std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s));
    for (int frame = 0; frame < 2; frame++) {
      Paint(src, c.w, c.h, frame + 1, c.alphaKind);
      if (c.noise) {
        std::mt19937 rng{uint32_t(frame)};
        for (int p = 0; p < ZPLANE_COUNT; p++)
          for (uint8_t &v : src.plane[p]) v = uint8_t(rng());
      }
      const ZarvoCompGen2Planes source = src.View(), prediction = ref.View();
      ZarvoCompGen2Target target = recon.Target();
      uint32_t size = 0;
      int passes = 0;
      ASSERT_EQ(ZarvoCompGen2EncodeFrameCore(s, &source, &prediction, &target, 1, 100000,
                                             c.quality, out.data(), uint32_t(out.size()), &size,
                                             RunOnPool, &passes),
                5u);
      EXPECT_EQ(passes, 1);
      std::vector<uint8_t> frameBytes(out.begin(), out.begin() + size);
      withEdgeFlags += (frameBytes[2] & 1) != 0;  // ZG2F_EDGE_FLAGS, bit 16 of the frame word
      DecodeAlone(s, frameBytes, check, ref);
      for (int p = 0; p < ZPLANE_COUNT; p++)
        ASSERT_TRUE(recon.plane[p] == check.plane[p]) << "plane " << p << " frame " << frame;
      if (c.w > 600 && c.quality >= 2.0f && c.alphaKind == 0) {
        EXPECT_GT(PsnrY(src, recon, c.w, c.h), 30.0);
      }
      ref = recon;
    }
    ZarvoCompGen2FreeState(s);
  }
  EXPECT_GT(withEdgeFlags, 0);
}

// Moves every plane of a picture by (dx, dy) luma pixels (chroma by half), repeating the edges.
Picture Shifted(const Picture &in, int dx, int dy)
{
  Picture out = in;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    if (in.plane[p].empty()) continue;
    const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
    const int pitch = int(chroma ? in.chromaPitch : in.pitch), h = int(chroma ? in.chromaHeight : in.height);
    const int sx = chroma ? dx / 2 : dx, sy = chroma ? dy / 2 : dy;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < pitch; x++)
        out.plane[p][size_t(y * pitch + x)] =
            in.plane[p][size_t(std::min(h - 1, std::max(0, y - sy)) * pitch +
                               std::min(pitch - 1, std::max(0, x - sx)))];
  }
  return out;
}

// A scene cut: a smooth picture in other colours; predicting it from the previous, textured
// picture would have to cancel all that texture.
Picture Cut(const Picture &in)
{
  Picture out = in;
  for (uint32_t y = 0; y < in.height; y++)
    for (uint32_t x = 0; x < in.pitch; x++)
      out.plane[0][y * in.pitch + x] = uint8_t(128 + 90 * std::sin(0.013 * x + 0.021 * y));
  for (uint32_t y = 0; y < in.chromaHeight; y++)
    for (uint32_t x = 0; x < in.chromaPitch; x++) {
      out.plane[ZPLANE_CR][y * in.chromaPitch + x] = uint8_t(255 - in.plane[ZPLANE_CR][y * in.chromaPitch + x]);
      out.plane[ZPLANE_CB][y * in.chromaPitch + x] = uint8_t(60 + (x * 7) % 50);
    }
  return out;
}

struct Sequence {
  ZarvoCompGen2State *s;
  Picture ref, recon, check;
  std::vector<uint8_t> out;
  explicit Sequence(ZarvoCompGen2State *state)
      : s(state), ref(state, false, false), recon(state, false, false), check(state, false, false),
        out(ZarvoCompGen2MaxFrameBytes(state))
  {
  }
  // Codes one frame; checks the reference it leaves against an independent decode.
  uint32_t Code(const Picture &src, int key, int32_t target, float quality, int *passes,
                std::vector<uint8_t> *bytes = nullptr)
  {
    const ZarvoCompGen2Planes source = src.View(), prediction = ref.View();
    ZarvoCompGen2Target target_ = recon.Target();
    uint32_t size = 0;
    const uint32_t r = ZarvoCompGen2EncodeFrameCore(s, &source, &prediction, &target_, key, target,
                                                    quality, out.data(), uint32_t(out.size()),
                                                    &size, RunOnPool, passes);
    std::vector<uint8_t> frame(out.begin(), out.begin() + size);
    DecodeAlone(s, frame, check, ref, r == 5);
    for (int p = 0; p < 3; p++) EXPECT_TRUE(recon.plane[p] == check.plane[p]) << "plane " << p;
    if (bytes) *bytes = frame;
    ref = recon;
    return r;
  }
  int Count(int mode) const
  {
    int n = 0;
    for (int32_t i = 0; i < s->blocks; i++) n += s->blockList[i].mode == mode;
    return n;
  }
};

// Key frame, a pan, a still frame and a cut, on 1, 2 and 8 worker threads: the same bytes.
TEST(Gen2EncFrame, OutputDoesNotDependOnTheThreadCount)
{
  ZarvoGen2SelectMcKernels();
  std::vector<std::vector<uint8_t>> first;
  for (int threads : {1, 2, 8}) {
    ZarvoCompSetThreadCount(threads);
    ZarvoCompGen2Setup setup{641, 361, 0x0002};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    ASSERT_NE(s, nullptr);
    Sequence seq(s);
    Picture a(s, false, false);
    Paint(a, 641, 361, 7, 0);
    const Picture frames[4] = {a, Shifted(a, 3, -2), Shifted(a, 3, -2), Cut(a)};
    std::vector<std::vector<uint8_t>> bytes(4);
    for (int k = 0; k < 4; k++) seq.Code(frames[k], k == 0, 20000, 0.0f, nullptr, &bytes[k]);
    if (first.empty())
      first = bytes;
    else
      for (int k = 0; k < 4; k++) EXPECT_TRUE(first[k] == bytes[k]) << threads << " threads, frame " << k;
    ZarvoCompGen2FreeState(s);
  }
  ZarvoCompSetThreadCount(0);
}

// The runtime's powers behave alike on the calling thread and on a fresh worker once both are in
// the encoder's floating-point mode: otherwise a block's quantisation weight, and with it the
// file, would depend on which thread coded the block.
TEST(Gen2EncFrame, PowersAgreeOnEveryEncodingThread)
{
  std::vector<double> weights(4000), here(weights.size()), there(weights.size());
  std::mt19937_64 rng{7};
  for (double &w : weights) w = std::ldexp(double(rng() >> 11), -53) * std::ldexp(1.0, int(rng() % 40) - 20);
  auto powers = [&](std::vector<double> &out) {
    ZarvoCompGen2SetFloatMode(1);
    for (size_t i = 0; i < weights.size(); i++)
      out[i] = 0.134 * std::pow(weights[i], 1.573) + std::exp2(weights[i]) + std::log2(weights[i] + 1);
  };
  powers(here);
  {
    velktest::Thread worker([&] { powers(there); });
  }
  EXPECT_EQ(memcmp(here.data(), there.data(), here.size() * sizeof(double)), 0);
}

// A slice count that leaves a slice without block rows is refused instead of coding past the
// block list; the counts the compression context would choose for such heights work.
TEST(Gen2EncFrame, SliceLayoutsWithAnEmptySliceAreRefused)
{
  const struct {
    uint32_t w, h, code;
    bool made;
  } cases[] = {{352, 216, 3, false}, {352, 216, 2, true}, {352, 480, 3, true}, {352, 512, 3, true},
               {64, 128, 2, true}};
  for (const auto &c : cases) {
    ZarvoCompGen2Setup setup{c.w, c.h, c.code};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    EXPECT_EQ(s != nullptr, c.made) << c.w << "x" << c.h << " code " << c.code;
    if (!s) continue;
    Sequence seq(s);
    Picture a(s, false, false);
    Paint(a, c.w, c.h, 1, 0);
    EXPECT_EQ(seq.Code(a, 1, 20000, 0.0f, nullptr), 5u);
    EXPECT_EQ(seq.Code(Shifted(a, 2, 1), 0, 20000, 0.0f, nullptr), 1u);
    ZarvoCompGen2FreeState(s);
  }
}

// The real block coder with the distortion of key-frame passes inflated, so that a promoted
// frame looks worse than its best inter pass.
struct Inflate {
  ZarvoCompGen2State *s;
  float add;
};

void InflatedKeyCoder(void *context, ZarvoCompGen2Block *b, uint32_t thread)
{
  Inflate *f = static_cast<Inflate *>(context);
  ZarvoCompGen2EncodeBlock(f->s, b, thread);
  if (f->s->key) b->bestDistortion += f->add;
}

// Promotion of a cut, its one-time demotion, and the frames that are never promoted or demoted.
TEST(Gen2EncFrame, CutIsPromotedToKeyAndTakenBackOnlyByThePassRule)
{
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{641, 361, 0x0000};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  Sequence seq(s);
  Picture a(s, false, false);
  Paint(a, 641, 361, 3, 0);
  const Picture cut = Cut(a);
  int passes = 0;
  ASSERT_EQ(seq.Code(a, 1, 60000, 0.0f, &passes), 5u);

  // A still frame stays an inter frame.
  EXPECT_EQ(seq.Code(a, 0, 60000, 0.0f, &passes), 1u);

  // The cut at a fixed quality: the inter pass, then one pass as a key frame.
  EXPECT_EQ(seq.Code(cut, 0, 60000, 1.0f, &passes), 5u);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(seq.Count(ZG2_MODE_INTRA), s->blocks);

  // The cut under a data rate: searched again as a key frame, returns 5.
  seq.Code(a, 1, 60000, 0.0f, &passes);
  EXPECT_EQ(seq.Code(cut, 0, 60000, 0.0f, &passes), 5u);
  EXPECT_GT(passes, 1);
  EXPECT_LE(passes, 48);

  // The promoted key frame looks worse than the best inter pass by more than 100000 while that
  // pass was within the ceiling: taken back once, coded as an inter frame in a third pass.
  Inflate inflate{s, 1e6f / float(s->blocks)};
  s->work.code = InflatedKeyCoder;
  s->work.context = &inflate;
  seq.Code(a, 1, 60000, 1.0f, &passes);
  EXPECT_EQ(seq.Code(cut, 0, 60000, 1.0f, &passes), 1u);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(s->promoted, 0) << "reset at the end of the frame";

  // A frame queued as key is never demoted.
  EXPECT_EQ(seq.Code(a, 1, 60000, 1.0f, &passes), 5u);
  EXPECT_EQ(passes, 1);
  ZarvoCompGen2FreeState(s);
}

// The wavefront with a recording block coder: every block once, after its left and upper
// neighbours, for 1 to 8 threads and odd picture sizes.
struct Recorder {
  std::mutex lock;
  std::vector<int> order;
  std::vector<int> done;
};

void Record(void *context, ZarvoCompGen2Block *b, uint32_t)
{
  Recorder *r = static_cast<Recorder *>(context);
  {
    std::lock_guard<std::mutex> guard(r->lock);
    r->order.push_back(b->index);
  }
  volatile int spin = 0;
  for (int i = 0; i < (b->index * 7919) % 3000; i++) spin = spin + 1;
  std::lock_guard<std::mutex> guard(r->lock);
  r->done[size_t(b->index)] = 1;
}

// One pass over a key frame of the size with the recording coder; null when there is no state.
ZarvoCompGen2State *RecordPass(const ZarvoCompGen2Setup &setup, ZarvoCompGen2Runner runner, Recorder *r)
{
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  if (!s) return nullptr;
  std::vector<uint8_t> plane(size_t(s->pitch) * s->lumaHeight);
  const uint8_t *planes[ZPLANE_COUNT] = {plane.data(), plane.data(), plane.data(), nullptr, nullptr};
  ZarvoCompGen2PrepareFrame(s, planes, nullptr, 1);
  ZarvoCompGen2BuildBlockList(s);
  r->done.assign(size_t(s->blocks), 0);
  s->work.code = Record;
  s->work.context = r;
  if (ZarvoCompGen2RunPass(s, runner) != 1) {
    ZarvoCompGen2FreeState(s);
    return nullptr;
  }
  return s;
}

TEST(Gen2EncFrame, WavefrontCodesEveryBlockAfterItsNeighbours)
{
  const uint32_t sizes[][2] = {{31, 300}, {641, 361}, {1000, 65}, {97, 1025}, {32, 32}};
  for (int threads = 1; threads <= 8; threads++)
    for (const auto &sz : sizes)
      for (uint32_t code = 0; code < 4; code += 3) {
        ZarvoCompSetThreadCount(threads);
        Recorder r;
        ZarvoCompGen2State *s = RecordPass(ZarvoCompGen2Setup{sz[0], sz[1], code}, RunOnPool, &r);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(r.order.size(), size_t(s->blocks));
        std::vector<int> position(size_t(s->blocks), -1);
        for (size_t i = 0; i < r.order.size(); i++) {
          ASSERT_EQ(position[size_t(r.order[i])], -1) << "block coded twice";
          position[size_t(r.order[i])] = int(i);
        }
        for (int32_t i = 0; i < s->blocks; i++) {
          const ZarvoCompGen2Block &b = s->blockList[i];
          if (b.column > 0) {
            EXPECT_LT(position[size_t(i - 1)], position[size_t(i)]);
          }
          if (b.above) {
            EXPECT_LT(position[size_t(b.above->index)], position[size_t(i)]);
          }
        }
        ZarvoCompGen2FreeState(s);
      }
}

// On one thread the order is the schedule's own: of the blocks ready at each step, the one with the
// longest chain of blocks after it in its slice (columns to its right plus rows below it), the
// lower index on equal chains.
TEST(Gen2EncFrame, WavefrontTakesTheLongestChainFirst)
{
  const uint32_t sizes[][3] = {{1920, 1080, 3}, {641, 361, 3}, {97, 1025, 0}, {1000, 65, 3}};
  for (const auto &sz : sizes) {
    Recorder r;
    ZarvoCompGen2State *s = RecordPass(ZarvoCompGen2Setup{sz[0], sz[1], sz[2]}, nullptr, &r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(r.order.size(), size_t(s->blocks));
    std::vector<int> chain(size_t(s->blocks)), coded(size_t(s->blocks), 0);
    for (int32_t i = s->blocks - 1; i >= 0; i--) {
      const ZarvoCompGen2Block &b = s->blockList[i];
      chain[size_t(i)] = b.below ? chain[size_t(b.below->index)] + 1 : s->columns - 1 - b.column;
    }
    for (int taken : r.order) {
      for (int32_t i = 0; i < s->blocks; i++) {
        const ZarvoCompGen2Block &b = s->blockList[i];
        const bool ready = !coded[size_t(i)] && (b.column == 0 || coded[size_t(i - 1)]) &&
                           (!b.above || coded[size_t(b.above->index)]);
        if (!ready || i == taken) continue;
        ASSERT_TRUE(chain[size_t(i)] < chain[size_t(taken)] ||
                    (chain[size_t(i)] == chain[size_t(taken)] && i > taken))
            << sz[0] << "x" << sz[1] << ": block " << taken << " taken before " << i;
      }
      coded[size_t(taken)] = 1;
    }
    ZarvoCompGen2FreeState(s);
  }
}

}  // namespace
