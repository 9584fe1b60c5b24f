// Generation-2 inter frames: the encoder's own reconstruction equals the decoder's output frame
// after frame over pans, zooms, static frames and scene cuts of photographs with alpha, HDR and 1
// to 8 slices; the mode decision codes copies of static content, true motion on a pan and intra
// after a cut; the output does not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gen2_kit.h"
#include "support/testsupport.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_syntax.h"
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/intake.h"

namespace {

uint32_t RunOnPool(void (*fn)(void *, uint32_t), void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}

bool IsChroma(int p)
{
  return p == ZPLANE_CR || p == ZPLANE_CB;
}

using gen2kit::Photo;

// Planes at the state's geometry with alpha and HDR as the state codes them.
struct Picture : gen2kit::Picture {
  explicit Picture(const ZarvoCompGen2State *s) : gen2kit::Picture(s, s->alphaPresent, s->hdrCoded) {}
};

enum AlphaKind { kNoAlpha, kConstant, kVarying, kConstThenVarying };

// One frame of a scene: the photograph seen through a window at (ox, oy) photo pixels with
// `scale` photo pixels per picture pixel; alpha from the matte, HDR a brightened luma.
struct View {
  const Photo *photo;
  float ox, oy, scale;
  int alpha;  // 0: constant 200, 1: the matte's green, 2: the matte cut to 0 where dark
};

void Render(Picture &pic, const ZarvoCompGen2State *s, const View &v, const Photo &matte)
{
  const uint32_t pitch = s->pitch;
  std::vector<float> rgb(size_t(pitch) * s->lumaHeight * 3);
  for (uint32_t y = 0; y < s->lumaHeight; y++)
    for (uint32_t x = 0; x < pitch; x++) {
      const float cx = float(std::min(x, s->width - 1)), cy = float(std::min(y, s->height - 1));
      float *d = &rgb[(size_t(y) * pitch + x) * 3];
      for (int ch = 0; ch < 3; ch++) d[ch] = v.photo->At(v.ox + cx * v.scale, v.oy + cy * v.scale, ch);
      const size_t at = size_t(y) * pitch + x;
      pic.plane[ZPLANE_Y][at] = uint8_t((66 * d[0] + 129 * d[1] + 25 * d[2]) / 256 + 16.5f);
      if (!pic.plane[ZPLANE_HDR].empty())
        pic.plane[ZPLANE_HDR][at] = uint8_t(std::min(255.0f, d[0] * (0.5f + cx / float(s->width))));
      if (!pic.plane[ZPLANE_ALPHA].empty()) {
        const float m = matte.At(cx * matte.w / float(s->width), cy * matte.h / float(s->height), 1);
        pic.plane[ZPLANE_ALPHA][at] = v.alpha == 0 ? 200 : v.alpha == 1 ? uint8_t(m) : uint8_t(m < 110 ? 0 : m);
      }
    }
  for (uint32_t y = 0; y < s->chromaHeight; y++)
    for (uint32_t x = 0; x < s->chromaPitch; x++) {
      float c[3] = {};
      for (int k = 0; k < 4; k++) {
        const float *d = &rgb[(size_t(2 * y + (k >> 1)) * pitch + 2 * x + (k & 1)) * 3];
        for (int ch = 0; ch < 3; ch++) c[ch] += d[ch] / 4;
      }
      const size_t at = size_t(y) * s->chromaPitch + x;
      pic.plane[ZPLANE_CR][at] = uint8_t((112 * c[0] - 94 * c[1] - 18 * c[2]) / 256 + 128.5f);
      pic.plane[ZPLANE_CB][at] = uint8_t((-38 * c[0] - 74 * c[1] + 112 * c[2]) / 256 + 128.5f);
    }
}

// What the decoder saw per block: intra or not (the info words' intra bit), the intra DC values per
// plane in the decoder's index order, the stored vectors.
struct SeenBlock {
  bool intra;
  int32_t dc[ZPLANE_COUNT][16];
  int32_t vectors[8];
};
struct Seen {
  int cols = 0;
  std::vector<SeenBlock> blocks;
};

void RowDone(void *context, int blockRow, const uint16_t *const *words, const int32_t (*vectors)[8],
             int cols)
{
  Seen &seen = *static_cast<Seen *>(context);
  seen.cols = cols;
  if (seen.blocks.size() < size_t((blockRow + 1) * cols)) seen.blocks.resize(size_t((blockRow + 1) * cols));
  for (int c = 0; c < cols; c++) {
    SeenBlock &b = seen.blocks[size_t(blockRow * cols + c)];
    b.intra = (words[0][4 * c] & 0x8000) != 0;
    memcpy(b.vectors, vectors[c], sizeof(b.vectors));
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      const int n = IsChroma(p) ? 2 : 4;
      for (int i = 0; i < n * n; i++) {
        const int r = n == 2 ? i >> 1 : 2 * (i >> 3) + ((i & 3) >> 1);
        const int x = n == 2 ? i & 1 : 2 * ((i >> 2) & 1) + (i & 1);
        b.dc[p][i] = words[4 * p + r] ? words[4 * p + r][n * c + x] & 0x1FFF : 0;
      }
    }
  }
}

// Decodes a frame alone into out: as a player shows it, or unfiltered (the blocks as the decoder
// reconstructed them) while recording what it saw of every block.
void Decode(const ZarvoCompGen2State *s, const uint8_t *frame, uint32_t size, int key,
            const Picture &prediction, Picture &out, Seen *seen)
{
  ZarvoFrameBuffers fb = s->own;
  fb.currentSet = 0;
  for (int p = 0; p < ZPLANE_COUNT; p++) {
    fb.sets[0][p].data = const_cast<uint8_t *>(prediction.plane[p].empty() ? nullptr : prediction.plane[p].data());
    fb.sets[1][p].data = out.plane[p].empty() ? nullptr : out.plane[p].data();
    fb.sets[0][p].present = fb.sets[1][p].present = !out.plane[p].empty();
  }
  std::vector<uint8_t> records(size_t(ZARVO_GEN2_MAX_SLICES) * size_t(s->sliceTable[2]) + 64, 0);
  ZarvoGen2DecodeHooks hooks{true, seen, RowDone};
  if (seen) g_zarvoGen2Hooks = &hooks;
  const int done = ZarvoGen2DecodeFrame(&fb, frame, s->alphaPresent, s->hdrCoded, key, frame + size,
                                        s->sliceTable, uint32_t(s->sliceTable[1]) << 4,
                                        records.data(), nullptr);
  g_zarvoGen2Hooks = nullptr;
  ASSERT_EQ(done, 1);
  if (!seen) ZarvoGen2DeblockRow(&fb, s->sliceTable, s->alphaPresent, s->hdrCoded, key, records.data());
}

// The first difference between the blocks the encoder coded in its last pass and what the decoder
// made of them, empty when there is none: modes (intra or not), stored vectors, intra DC values,
// and the pixels of every block that is not intra (intra blocks keep the smoothed variant the
// in-loop filter would give them).
std::string CompareBlocks(const ZarvoCompGen2State *s, const Picture &decoded, const Seen &seen)
{
  const uint32_t set = s->own.currentSet ^ 1;  // the frame encoder flips the set when it is done
  if (seen.blocks.size() != size_t(s->blocks)) return "block count";
  for (int32_t i = 0; i < s->blocks; i++) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    const SeenBlock &d = seen.blocks[size_t(i)];
    const std::string at = "block " + testing::PrintToString(i) + " mode " + testing::PrintToString(int(b.mode));
    if (d.intra != (b.mode == ZG2_MODE_INTRA)) return at + ": intra differs";
    for (int j = 0; j < 4; j++)
      if (d.vectors[j] != b.vectors[j][0] || d.vectors[4 + j] != b.vectors[j][1]) return at + ": vectors";
    for (int p = 0; p < ZPLANE_COUNT; p++) {
      if (decoded.plane[p].empty() || (p == ZPLANE_ALPHA && !s->alphaCoded)) continue;
      const int n = IsChroma(p) ? 16 : 32;
      if (d.intra) {
        for (int k = 0; k < n * n / 64; k++)
          if (d.dc[p][k] != b.dc[p][k]) return at + ": DC of plane " + testing::PrintToString(p);
        continue;
      }
      const uint32_t pitch = IsChroma(p) ? s->chromaPitch : s->pitch;
      const uint32_t rows = IsChroma(p) ? s->halfHeight16 : s->height16;
      const uint32_t x0 = IsChroma(p) ? b.x / 2 : b.x, y0 = IsChroma(p) ? b.y / 2 : b.y;
      const uint8_t *own = s->own.sets[set][p].data;
      for (uint32_t y = y0; y < std::min(rows, y0 + n); y++)
        for (uint32_t x = x0; x < x0 + n; x++)
          if (own[y * pitch + x] != decoded.plane[p][y * pitch + x])
            return at + ": plane " + testing::PrintToString(p) + " at " + testing::PrintToString(x) +
                   "," + testing::PrintToString(y);
    }
  }
  return "";
}

struct Coder {
  ZarvoCompGen2State *s;
  Picture ref, recon, check;
  std::vector<uint8_t> out;
  explicit Coder(ZarvoCompGen2State *state)
      : s(state), ref(state), recon(state), check(state), out(ZarvoCompGen2MaxFrameBytes(state))
  {
  }
  // Codes one frame and checks it against the decoder; returns the encoder's result (5 or 1).
  uint32_t Code(const Picture &src, int key, float quality, int32_t target = 100000)
  {
    const ZarvoCompGen2Planes source = src.View(), prediction = ref.View();
    ZarvoCompGen2Target t = recon.Target();
    uint32_t size = 0;
    const uint32_t r = ZarvoCompGen2EncodeFrameCore(s, &source, &prediction, &t, key, target, quality,
                                                    out.data(), uint32_t(out.size()), &size,
                                                    RunOnPool, nullptr);
    EXPECT_NE(r, 0u);
    frame.assign(out.begin(), out.begin() + size);
    Seen seen;
    Decode(s, frame.data(), size, r == 5, ref, check, &seen);
    EXPECT_EQ(CompareBlocks(s, check, seen), "");
    Decode(s, frame.data(), size, r == 5, ref, check, nullptr);
    for (int p = 0; p < ZPLANE_COUNT; p++)
      EXPECT_TRUE(check.plane[p] == recon.plane[p]) << "reference plane " << p;
    ref = recon;
    return r;
  }
  std::vector<uint8_t> frame;
  // Blocks by mode (0 intra .. 3 residual).
  std::array<int, 4> Modes() const
  {
    std::array<int, 4> n{};
    for (int32_t i = 0; i < s->blocks; i++) n[s->blockList[i].mode & 3]++;
    return n;
  }
};

struct LoopCase {
  uint32_t w, h, flags;
  AlphaKind alpha;
  bool hdr;
  float quality;  // 0: a byte budget through the rate loop
};

TEST(Gen2Inter, OwnReconstructionEqualsTheDecoderFrameAfterFrame)
{
  VELK_REQUIRE_MEDIA(aPath, "jpeg/flower2.jpg");
  VELK_REQUIRE_MEDIA(bPath, "jpeg/testorig.jpg");
  const Photo a(aPath), b(bPath);
  ASSERT_NE(a.px, nullptr);
  ASSERT_NE(b.px, nullptr);
  ZarvoGen2SelectMcKernels();
  // Slice codes 0-2 give 2, 3 and 4 slices at 641x361; 95 rows make one slice, 481 rows eight.
  const LoopCase cases[] = {
      {641, 95, 0x0000, kNoAlpha, false, 2.0f},
      {641, 361, 0x4000, kVarying, true, 0.0f},                     // 2 slices
      {641, 361, 0x0001 | 0x80000, kConstThenVarying, false, 1.0f}, // 3, transparent weighting
      {641, 361, 0x8002, kConstant, true, 4.0f},                    // 4 slices
      {641, 481, 0xC003 | 0x3000000, kNoAlpha, false, 0.5f},        // 8 slices, activity mode 3
      {40, 16, 0x0000, kVarying, false, 2.0f},                      // one 16-row block row
      {33, 17, 0x4000 | 0x1000000, kNoAlpha, false, 1.0f},          // two columns, activity 1
  };
  for (const LoopCase &c : cases) {
    const uint32_t flags = c.flags | (c.alpha != kNoAlpha ? 0x100000u : 0) | (c.hdr ? 4u : 0);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << std::hex << flags);
    ZarvoCompGen2Setup setup{c.w, c.h, flags};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    ASSERT_NE(s, nullptr);
    Coder coder(s);
    Picture src(s);
    const float fit = float(a.w - 8) / float(c.w);
    const int alpha = c.alpha == kVarying ? 1 : c.alpha == kConstThenVarying ? 2 : 0;
    // Key, pan, pan with zoom, static, cut to another photograph, its pan.
    const View views[] = {{&a, 2, 2, fit * 0.9f, c.alpha == kConstThenVarying ? 0 : alpha},
                          {&a, 5.25f, 3.5f, fit * 0.9f, alpha},
                          {&a, 8, 5, fit * 0.87f, alpha},
                          {&a, 8, 5, fit * 0.87f, alpha},
                          {&b, 1, 1, float(b.w - 4) / float(c.w), alpha},
                          {&b, 2.5f, 0.5f, float(b.w - 4) / float(c.w), alpha}};
    int inter = 0, motion = 0;
    for (int k = 0; k < 6; k++) {
      SCOPED_TRACE(testing::Message() << "frame " << k);
      Render(src, s, views[k], b);
      const int32_t budget = int32_t(c.w * c.h / (k ? 40 : 8));
      const uint32_t r = coder.Code(src, k == 0, c.quality, budget);
      if (HasFailure()) break;
      if (k == 0) {
        EXPECT_EQ(r, 5u);
      }
      if (r == 1) {
        inter++;
        const auto modes = coder.Modes();
        motion += modes[2] + modes[3];
      }
    }
    EXPECT_GE(inter, 3);
    if (c.w > 600) {
      EXPECT_GT(motion, 0);
    }
    ZarvoCompGen2FreeState(s);
  }
}

// A flat picture of one level per plane.
void Fill(Picture &pic, uint8_t y, uint8_t cr, uint8_t cb)
{
  const uint8_t level[ZPLANE_COUNT] = {y, cr, cb, 255, 0};
  for (int p = 0; p < ZPLANE_COUNT; p++) std::fill(pic.plane[p].begin(), pic.plane[p].end(), level[p]);
}

// The photograph moved by (dx2, dy2) half-pels: each pixel averages the two (or four) photo pixels
// around its half-pel position; chroma at half size.
void Shift(Picture &pic, const ZarvoCompGen2State *s, const Photo &photo, int dx2, int dy2)
{
  View v{&photo, dx2 / 2.0f, dy2 / 2.0f, 1.0f, 0};
  Render(pic, s, v, photo);
}

int CountModes(const ZarvoCompGen2State *s, int mode)
{
  int n = 0;
  for (int32_t i = 0; i < s->blocks; i++) n += s->blockList[i].mode == mode;
  return n;
}

// The real block coder, counting the intra blocks of inter passes.
struct InterIntra {
  ZarvoCompGen2State *s;
  int intra = 0, blocks = 0;
};

void CountingCoder(void *context, ZarvoCompGen2Block *b, uint32_t thread)
{
  InterIntra *c = static_cast<InterIntra *>(context);
  ZarvoCompGen2EncodeBlock(c->s, b, thread);
  if (!c->s->key) {
    PlatAtomicAdd32(&c->blocks, 1);
    if (b->mode == ZG2_MODE_INTRA) PlatAtomicAdd32(&c->intra, 1);
  }
}

TEST(Gen2Inter, ModeChoices)
{
  VELK_REQUIRE_MEDIA(path, "jpeg/flower2.jpg");
  const Photo photo(path);
  ASSERT_NE(photo.px, nullptr);
  ZarvoGen2SelectMcKernels();
  ZarvoCompGen2Setup setup{uint32_t(photo.w), uint32_t(photo.h), 0x0002};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  ASSERT_GT(s->slices, 1);
  Coder coder(s);
  Picture src(s);

  // Key frames write no mode codes: the header is the quantiser delta alone.
  Fill(src, 128, 128, 128);
  ASSERT_EQ(coder.Code(src, 1, 2.0f), 5u);
  for (int32_t i = 0; i < s->blocks; i++) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    ASSERT_EQ(b.modeCode, 0);
    ASSERT_EQ(b.headerBits, ZarvoCompGen2QuantiserDeltaBits(b.quant[0] - ZarvoCompGen2PredictQuantiser(&b, 0)));
  }
  // Copy distortion 0 tries copy alone: every block, the first of each slice included, is a copy
  // that costs its mode code.
  ASSERT_EQ(coder.Code(src, 0, 2.0f), 1u);
  for (int32_t i = 0; i < s->blocks; i++) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    ASSERT_EQ(b.copyDistortion, 0.0f) << i;
    ASSERT_EQ(b.mode, ZG2_MODE_COPY) << i;
    ASSERT_EQ(b.bestBits, b.modeCode) << i;
  }
  // A flat cut: blocks without texture try intra, which wins; the mostly intra frame is coded
  // again as a key frame.
  Fill(src, 60, 150, 90);
  InterIntra counter{s};
  s->work.code = CountingCoder;
  s->work.context = &counter;
  EXPECT_EQ(coder.Code(src, 0, 2.0f), 5u);
  EXPECT_EQ(counter.blocks, s->blocks);
  EXPECT_GE(counter.intra * 10, counter.blocks * 9);
  s->work.code = ZarvoCompGen2EncodeBlock;
  s->work.context = s;

  // A pan of (+3.5, -2) pixels: motion modes with the true vector on the interior quarters.
  Shift(src, s, photo, 0, 0);
  coder.Code(src, 1, 4.0f);
  Shift(src, s, photo, 7, -4);
  ASSERT_EQ(coder.Code(src, 0, 4.0f), 1u);
  int interior = 0, hits = 0;
  for (int32_t i = 0; i < s->blocks; i++) {
    const ZarvoCompGen2Block &b = s->blockList[i];
    if (b.column == 0 || b.x + 64 > s->width || b.y < 32 || b.y + 64 > s->height) continue;
    const bool motion = b.mode == ZG2_MODE_MOTION || b.mode == ZG2_MODE_RESIDUAL;
    for (int j = 0; j < 4; j++, interior++) hits += motion && b.vectors[j][0] == 7 && b.vectors[j][1] == -4;
  }
  ASSERT_GT(interior, 100);
  EXPECT_GE(hits * 100, interior * 95) << hits << " of " << interior;

  // The same picture again at a moderate quality: copies, but perhaps for the first block of each
  // slice; once more, mostly copies still (copied blocks are deblocked again in the reference).
  ASSERT_EQ(coder.Code(src, 0, 1.0f), 1u);
  EXPECT_GE(CountModes(s, ZG2_MODE_COPY), s->blocks - s->slices);
  ASSERT_EQ(coder.Code(src, 0, 1.0f), 1u);
  EXPECT_GE(CountModes(s, ZG2_MODE_COPY) * 100, s->blocks * 85);
  ZarvoCompGen2FreeState(s);
}

}  // namespace
