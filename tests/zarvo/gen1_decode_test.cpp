// Generation-1 decoder on planes laid out by the test-side writer, with every expected pixel
// worked out in the test from the block rules: every block type and region sub-type, all
// revisions, split jobs against one whole-frame call, the changed-block result, and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/zarvo/gen1_plane_writer.h"
#include "zarvo/gen1/gen1_decode.h"
#include "zarvo/gen1/gen1_toolkit.h"

namespace {

using g1test::PlaneWriter;

const uint32_t kZRVf = 0x6656525A, kZRVi = 0x6956525A, kZRVk = 0x6B56525A;

uint32_t RoundUp8(uint32_t v)
{
  return (v + 7) & ~7u;
}

// Frame buffers of two or three sets whose planes sit between guard bytes.
struct Buffers {
  static constexpr size_t kGuard = 96;
  static constexpr uint8_t kGuardByte = 0xA5, kUnwritten = 0xEE;
  ZarvoFrameBuffers fb{};
  std::vector<uint8_t> mem[ZARVO_MAX_SETS][ZPLANE_COUNT];

  Buffers(uint32_t w, uint32_t h, bool alpha, bool chroma = true, uint32_t sets = 2)
  {
    fb.setCount = sets;
    fb.lumaWidth = RoundUp8(w);
    fb.lumaHeight = RoundUp8(h);
    fb.chromaWidth = RoundUp8((w + 1) / 2);
    fb.chromaHeight = RoundUp8((h + 1) / 2);
    for (uint32_t s = 0; s < sets; s++) {
      for (int p = 0; p < 4; p++) {
        if ((p == ZPLANE_ALPHA && !alpha) || ((p == ZPLANE_CR || p == ZPLANE_CB) && !chroma))
          continue;
        const uint32_t pw = Width(p), ph = Height(p), pitch = pw + 16;
        mem[s][p].assign(2 * kGuard + size_t(pitch) * ph, kGuardByte);
        ZarvoPlane &pl = fb.sets[s][p];
        pl.data = mem[s][p].data() + kGuard;
        pl.pitch = pitch;
        pl.present = 1;
        for (uint32_t y = 0; y < ph; y++) memset(pl.data + y * pitch, kUnwritten, pw);
      }
    }
  }
  uint32_t Width(int p) const
  {
    return p == ZPLANE_CR || p == ZPLANE_CB ? fb.chromaWidth : fb.lumaWidth;
  }
  uint32_t Height(int p) const
  {
    return p == ZPLANE_CR || p == ZPLANE_CB ? fb.chromaHeight : fb.lumaHeight;
  }
  // The reference set's planes hold a fixed picture.
  void FillReference()
  {
    for (int p = 0; p < 4; p++) {
      ZarvoPlane &pl = fb.sets[fb.currentSet][p];
      if (!pl.data) continue;
      for (uint32_t y = 0; y < Height(p); y++)
        for (uint32_t x = 0; x < Width(p); x++)
          pl.data[y * pl.pitch + x] = uint8_t(x * 5 + y * 11 + 3 + 40 * p);
    }
  }
  std::vector<uint8_t> Plane(uint32_t set, int p) const
  {
    std::vector<uint8_t> out;
    const ZarvoPlane &pl = fb.sets[set][p];
    for (uint32_t y = 0; y < Height(p); y++)
      out.insert(out.end(), pl.data + y * pl.pitch, pl.data + y * pl.pitch + Width(p));
    return out;
  }
  bool GuardsIntact() const
  {
    for (uint32_t s = 0; s < fb.setCount; s++)
      for (int p = 0; p < 4; p++) {
        const std::vector<uint8_t> &m = mem[s][p];
        if (m.empty()) continue;
        const uint32_t pitch = fb.sets[s][p].pitch, pw = Width(p);
        for (size_t i = 0; i < kGuard; i++)
          if (m[i] != kGuardByte || m[m.size() - 1 - i] != kGuardByte) return false;
        for (uint32_t y = 0; y < Height(p); y++)
          for (uint32_t x = pw; x < pitch; x++)
            if (m[kGuard + y * pitch + x] != kGuardByte) return false;
      }
    return true;
  }
};

struct Work {
  std::vector<uint8_t> area;
  ZarvoGen1Work work;
  explicit Work(uint32_t width)
  {
    const uint32_t w16 = (width + 15) & ~15u;
    area.assign(size_t(ZarvoGen1WorkBytes(w16)), 0x77);
    ZarvoGen1WorkInit(&work, area.data(), w16);
  }
};

// The expected picture of one plane, built block by block from the rules.
struct Expect {
  uint32_t w, h;
  std::vector<uint8_t> px;
  const uint8_t *ref;
  uint32_t refPitch;
  int skips = 0;

  Expect(uint32_t w_, uint32_t h_, const ZarvoPlane &r) : w(w_), h(h_), px(size_t(w_) * h_, 0xEE)
  {
    ref = r.data;
    refPitch = r.pitch;
  }
  uint8_t Ref(int x, int y) const { return ref[y * int(refPitch) + x]; }
  void Block(int x, int y, const uint8_t *img)
  {
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) px[size_t((y + r) * int(w) + x + c)] = img[8 * r + c];
  }
  void Region(int x, int y, const uint8_t *img)
  {
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++) px[size_t((y + r) * int(w) + x + c)] = img[8 * (r / 2) + c / 2];
  }
  void Flat(uint8_t *img, uint8_t v) { memset(img, v, 64); }
  void Source(uint8_t *img, int x, int y) const
  {
    for (int i = 0; i < 64; i++) img[i] = Ref(x + i % 8, y + i / 8);
  }
};

// Pixel of a block whose only coefficient is the DC: the column shortcut, then the row pass
// with nothing but x0, then the rounding shift, all in wrapping 32-bit arithmetic.
int DcPixel(int dc, int32_t table0)
{
  const int32_t v = int32_t(uint32_t(dc) * uint32_t(table0)) >> 11;
  return int32_t(uint32_t(v) + 127) >> 8;
}

// Run-pattern orders that have a short description: 5 (left half by rows, then right half) and
// 7 (rows alternating direction).
std::vector<int> Pattern5()
{
  std::vector<int> o;
  for (int half = 0; half < 2; half++)
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 4; c++) o.push_back(8 * r + 4 * half + c);
  return o;
}
std::vector<int> Pattern7()
{
  std::vector<int> o;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) o.push_back(8 * r + (r & 1 ? 7 - c : c));
  return o;
}

void TwoColour(uint8_t *img, uint8_t c0, uint8_t c1, const uint8_t *patterns)
{
  for (int r = 0; r < 8; r++)
    for (int j = 0; j < 8; j++) img[8 * r + j] = (patterns[r] >> j) & 1 ? c1 : c0;
}

// The 64 x 48 plane that uses every block type and region sub-type.
void LumaFixture(PlaneWriter &w, Expect &e)
{
  uint8_t img[64];
  // Row 0: four regions (run, intra DCT, flat, two-colour).
  w.Row();
  {
    w.Type(1), w.Sub(3), w.Bits(5, 4);
    const std::vector<int> order = Pattern5();
    int at = 0;
    auto run = [&](int r, bool same, std::vector<int> colours) {
      w.Run(r);
      w.Bits(same, 1);
      for (int c : colours) w.Colour(c);
      for (int i = 0; i <= r; i++)
        img[order[size_t(at++)]] = uint8_t(same ? colours[0] : colours[size_t(i)]);
    };
    run(15, true, {10});
    run(0, false, {20});
    run(15, true, {30});
    std::vector<int> many;
    for (int i = 0; i < 16; i++) many.push_back(40 + i);
    run(15, false, many);
    run(13, true, {60});
    w.Colour(70);
    img[order[63]] = 70;
    e.Region(0, 0, img);
  }
  w.Type(1), w.Sub(5), w.IntraDc(400), w.Bits(0, 4), w.Bits(3, 4);
  e.Flat(img, uint8_t(DcPixel(400, ZarvoDIntra[3][0])));
  e.Region(16, 0, img);
  w.Type(1), w.Sub(6), w.Colour(77);
  e.Flat(img, 77);
  e.Region(32, 0, img);
  const uint8_t pats[8] = {0x0F, 0xF0, 0xAA, 0x55, 0x01, 0x80, 0xFF, 0x00};
  w.Type(1), w.Sub(8), w.Colour(5), w.Colour(250);
  for (uint8_t p : pats) w.Pattern(p);
  TwoColour(img, 5, 250, pats);
  e.Region(48, 0, img);

  // Row 1: the lower halves of the regions.
  w.Row();
  for (int i = 0; i < 4; i++) w.Type(1);

  // Row 2: a raw region, then skip, motion copy, run, motion plus residue, intra DCT, flat.
  w.Row();
  w.Type(1), w.Sub(9);
  for (int i = 0; i < 64; i++) w.Colour(1 + 4 * i), img[i] = uint8_t(1 + 4 * i);
  e.Region(0, 16, img);
  w.Type(0);
  e.Source(img, 16, 16), e.Block(16, 16, img), e.skips++;
  w.Type(2), w.Offset(-3, 2);
  e.Source(img, 26, 13), e.Block(24, 16, img);
  {
    w.Type(3), w.Bits(7, 4);
    const std::vector<int> order = Pattern7();
    int at = 0;
    w.Run(15), w.Bits(0, 1);
    for (int i = 0; i < 16; i++) w.Colour(100 + i), img[order[size_t(at++)]] = uint8_t(100 + i);
    for (int c : {120, 130}) {
      w.Run(15), w.Bits(1, 1), w.Colour(c);
      for (int i = 0; i < 16; i++) img[order[size_t(at++)]] = uint8_t(c);
    }
    w.Run(14), w.Bits(1, 1), w.Colour(140);
    for (int i = 0; i < 15; i++) img[order[size_t(at++)]] = 140;
    w.Colour(150);
    img[order[63]] = 150;
    e.Block(32, 16, img);
  }
  // Residue of count 0: -1 at scan position 0, then the decoder stops after its sign bit.
  w.Type(4), w.Offset(1, -1), w.Bits(0, 7), w.Bits(0, 3);
  for (int b : {0, 0, 0, 1, 0, 1}) w.Bits(uint32_t(b), 1);
  e.Source(img, 39, 17), img[0] = uint8_t(img[0] - 1), e.Block(40, 16, img);
  w.Type(5), w.IntraDc(1000), w.Bits(0, 4), w.Bits(0, 4);
  e.Flat(img, uint8_t(DcPixel(1000, ZarvoDIntra[0][0]))), e.Block(48, 16, img);
  w.Type(6), w.Colour(200);
  e.Flat(img, 200), e.Block(56, 16, img);

  // Row 3: region lower half, residual DCT, two-colour, raw, an unknown type, skips.
  w.Row();
  w.Type(1);
  w.Type(7), w.Offset(0, 0), w.InterDc(-40), w.Bits(0, 4), w.Bits(0, 4);
  e.Source(img, 16, 24);
  for (uint8_t &p : img) p = uint8_t(p + DcPixel(-40, ZarvoDInter[0][0]));
  e.Block(16, 24, img);
  const uint8_t pats2[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  w.Type(8), w.Colour(9), w.Colour(99);
  for (uint8_t p : pats2) w.Pattern(p);
  TwoColour(img, 9, 99, pats2), e.Block(24, 24, img);
  w.Type(9);
  for (int i = 0; i < 64; i++) w.Colour(255 - i), img[i] = uint8_t(255 - i);
  e.Block(32, 24, img);
  w.Type(10);
  w.Type(0), e.Source(img, 48, 24), e.Block(48, 24, img), e.skips++;
  w.Type(0), e.Source(img, 56, 24), e.Block(56, 24, img), e.skips++;

  // Row 4: residual DCT with one AC coefficient, type 11, a far motion copy, a wrapping DC, and
  // a region too close to the right edge.
  w.Row();
  {
    w.Type(7), w.Offset(2, 3), w.InterDc(0);
    for (int b : {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}) w.Bits(uint32_t(b), 1);
    w.Bits(2, 4);
    int16_t c[64] = {};
    c[1] = 1;
    uint8_t src[64];
    e.Source(src, 3, 34);
    ZarvoIdctAddInter(img, 8, c, 2, src, 8);
    e.Block(0, 32, img);
  }
  w.Type(11);
  w.Type(6), w.Colour(33), e.Flat(img, 33), e.Block(16, 32, img);
  w.Type(0), e.Source(img, 24, 32), e.Block(24, 32, img), e.skips++;
  w.Type(0), e.Source(img, 32, 32), e.Block(32, 32, img), e.skips++;
  w.Type(2), w.Offset(-15, 15), e.Source(img, 55, 17), e.Block(40, 32, img);
  w.Type(5), w.IntraDc(2047), w.Bits(0, 4), w.Bits(15, 4);
  e.Flat(img, uint8_t(DcPixel(2047, ZarvoDIntra[15][0]))), e.Block(48, 32, img);
  w.Type(1);

  // Row 5: an odd-row region value, then skips.
  w.Row();
  w.Type(1);
  for (int x = 16; x < 64; x += 8) {
    w.Type(0), e.Source(img, x, 40), e.Block(x, 40, img), e.skips++;
  }
}

// A 32 x 24 chroma plane: a region that does not fit the rows left, and a motion source above the
// plane that leaves the block and its fields unread.
void ChromaFixture(PlaneWriter &w, Expect &e, int seed)
{
  uint8_t img[64];
  w.Row();
  w.Type(6), w.Colour(60 + seed), e.Flat(img, uint8_t(60 + seed)), e.Block(0, 0, img);
  w.Type(9);
  for (int i = 0; i < 64; i++) w.Colour(7 + i * 3 + seed), img[i] = uint8_t(7 + i * 3 + seed);
  e.Block(8, 0, img);
  w.Type(0), e.Source(img, 16, 0), e.Block(16, 0, img), e.skips++;
  w.Type(5), w.IntraDc(8 * (90 + seed)), w.Bits(0, 4), w.Bits(0, 4);
  e.Flat(img, uint8_t(90 + seed)), e.Block(24, 0, img);
  w.Row();
  w.Type(2), w.Offset(1, 1), e.Source(img, 1, 9), e.Block(0, 8, img);
  w.Type(0), e.Source(img, 8, 8), e.Block(8, 8, img), e.skips++;
  w.Type(6), w.Colour(3), e.Flat(img, 3), e.Block(16, 8, img);
  w.Type(0), e.Source(img, 24, 8), e.Block(24, 8, img), e.skips++;
  w.Row();
  w.Type(1), w.Sub(6);  // 8 rows left: nothing, on by 8, the sub-type used up, no colour read
  w.Type(6), w.Colour(45), e.Flat(img, 45), e.Block(8, 16, img);
  w.Type(6), w.Colour(46), e.Flat(img, 46), e.Block(16, 16, img);
  w.Type(0), e.Source(img, 24, 16), e.Block(24, 16, img), e.skips++;
}

struct Frame {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> luma, cr, cb;  // expected planes
  int lumaSkips = 0, crSkips = 0, cbSkips = 0;
};

void Append(std::vector<uint8_t> &out, const std::vector<uint32_t> &words, bool sizeWord)
{
  if (sizeWord) {
    const uint32_t size = uint32_t(4 + 4 * words.size());
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(&size),
               reinterpret_cast<const uint8_t *>(&size) + 4);
  }
  out.insert(out.end(), reinterpret_cast<const uint8_t *>(words.data()),
             reinterpret_cast<const uint8_t *>(words.data() + words.size()));
}

Frame BuildFrame(const Buffers &b, uint32_t magic, bool alphaFill)
{
  const bool revK = magic == kZRVk, early = magic == kZRVf;
  const ZarvoPlane *ref = b.fb.sets[b.fb.currentSet];
  Frame f;
  PlaneWriter lw(64, 48, revK, early);
  lw.types.table = 3;
  lw.types.listed = {0, 1};
  lw.colours.table = 13;
  lw.colours.listed = {1, 4, 7};
  lw.contexts[0].table = 2;
  lw.contexts[0].listed = {0};
  lw.runs.table = 7;
  lw.runs.listed = {15, 0};
  lw.yoff.table = 1;
  lw.yoff.listed = {0};
  Expect le(64, 48, ref[ZPLANE_Y]);
  LumaFixture(lw, le);
  if (alphaFill) Append(f.bytes, PlaneWriter::AlphaFill(0x80), true);
  Append(f.bytes, lw.Finish(), !early);
  f.luma = le.px;
  f.lumaSkips = le.skips;
  for (int c = 0; c < 2; c++) {
    PlaneWriter cw(32, 24, revK, early);
    Expect ce(32, 24, ref[ZPLANE_CR + c]);
    ChromaFixture(cw, ce, 10 * c);
    Append(f.bytes, cw.Finish(), false);
    (c ? f.cb : f.cr) = ce.px;
    (c ? f.cbSkips : f.crSkips) = ce.skips;
  }
  return f;
}

// Position of the first differing pixel as "x,y (got, want)", or "" when the planes are equal.
std::string Diff(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, uint32_t w)
{
  if (got.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != want[i])
      return std::to_string(i % w) + "," + std::to_string(i / w) + " (" + std::to_string(got[i]) +
             ", " + std::to_string(want[i]) + ")";
  return "";
}

uint32_t Percent(uint32_t blocks, uint32_t skipped)
{
  return ((blocks - skipped) * 100u) / blocks;
}

TEST(Gen1Decode, EveryBlockTypeInEveryRevision)
{
  struct Case {
    uint32_t magic, flags;
    bool alpha;
  };
  const Case cases[] = {{kZRVf, ZOF_EARLY_GEN1, false},
                        {kZRVi, 0, false},
                        {kZRVk, 0, false},
                        {kZRVk, ZOF_ALPHA, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.magic);
    Buffers b(64, 48, k.alpha);
    b.FillReference();
    const Frame f = BuildFrame(b, k.magic, k.alpha);
    const uint32_t videoFlags = k.alpha ? uint32_t(ZVF_ALPHA) : 0u;
    Work work(64);
    const uint32_t r =
        ZarvoGen1DecodeFrame(&b.fb, f.bytes.data(), 1, f.bytes.data() + f.bytes.size(), &work.work,
                             k.flags, videoFlags, k.magic);
    EXPECT_EQ(Diff(b.Plane(1, ZPLANE_Y), f.luma, 64), "");
    EXPECT_EQ(Diff(b.Plane(1, ZPLANE_CR), f.cr, 32), "");
    EXPECT_EQ(Diff(b.Plane(1, ZPLANE_CB), f.cb, 32), "");
    uint32_t skipped = uint32_t(f.lumaSkips);
    skipped = std::min(skipped, uint32_t(4 * f.crSkips));
    skipped = std::min(skipped, uint32_t(4 * f.cbSkips));
    if (k.alpha) {
      skipped = 0;
      EXPECT_EQ(b.Plane(1, ZPLANE_ALPHA), std::vector<uint8_t>(64 * 48, 0x80));
    }
    EXPECT_EQ(r, Percent(48, skipped));
    EXPECT_TRUE(b.GuardsIntact());

    // The luma job and then the chroma-and-alpha job give the same planes as the whole call.
    Buffers s(64, 48, k.alpha);
    s.FillReference();
    Work w1(64), w2(64);
    const uint32_t r1 =
        ZarvoGen1DecodeFrame(&s.fb, f.bytes.data(), 1, f.bytes.data() + f.bytes.size(), &w1.work,
                             k.flags | ZOF_GRAYSCALE, videoFlags, k.magic);
    const uint32_t r2 =
        ZarvoGen1DecodeFrame(&s.fb, f.bytes.data(), 1, f.bytes.data() + f.bytes.size(), &w2.work,
                             k.flags | ZOF_SKIP_LUMA, videoFlags, k.magic);
    for (int p = 0; p < (k.alpha ? 4 : 3); p++) EXPECT_EQ(s.Plane(1, p), b.Plane(1, p)) << p;
    EXPECT_EQ(std::max(r1, r2), r);
  }
}

// The "ZRVk" fill bit of a luma or chroma plane is read and ignored; only an alpha plane fills.
TEST(Gen1Decode, FillBitCountsOnlyForAlpha)
{
  Buffers b(64, 48, false);
  b.FillReference();
  Frame f = BuildFrame(b, kZRVk, false);
  f.bytes[4] |= 1;  // the luma plane's first bit, after its size word
  Work work(64);
  ZarvoGen1DecodeFrame(&b.fb, f.bytes.data(), 1, f.bytes.data() + f.bytes.size(), &work.work, 0, 0,
                       kZRVk);
  EXPECT_EQ(Diff(b.Plane(1, ZPLANE_Y), f.luma, 64), "");
  EXPECT_EQ(Diff(b.Plane(1, ZPLANE_CB), f.cb, 32), "");
}

TEST(Gen1Decode, OneSetDecodesInPlace)
{
  Buffers b(64, 48, false, true, 1);
  b.FillReference();
  const Frame f = BuildFrame(b, kZRVi, false);
  // Only the skips, copies from the own position, and the blocks that ignore the reference are
  // comparable in place; the whole-frame expectation holds for the rows without motion.
  Work work(64);
  ZarvoGen1DecodeFrame(&b.fb, f.bytes.data(), 0, f.bytes.data() + f.bytes.size(), &work.work, 0, 0,
                       kZRVi);
  const std::vector<uint8_t> luma = b.Plane(0, ZPLANE_Y);
  EXPECT_TRUE(std::equal(luma.begin(), luma.begin() + 64 * 16, f.luma.begin()));
  EXPECT_TRUE(b.GuardsIntact());
}

// A luma plane of 640 x 480 whose first `changed` blocks are flat and the rest skipped, with
// chroma planes of skips only.
std::vector<uint8_t> SkipFrame(int changed)
{
  std::vector<uint8_t> bytes;
  PlaneWriter lw(640, 480, false);
  int n = 0;
  for (int row = 0; row < 60; row++) {
    lw.Row();
    for (int x = 0; x < 80; x++, n++) {
      lw.Type(n < changed ? 6 : 0);
      if (n < changed) lw.Colour(1);
    }
  }
  Append(bytes, lw.Finish(), true);
  for (int c = 0; c < 2; c++) {
    PlaneWriter cw(320, 240, false);
    for (int row = 0; row < 30; row++) {
      cw.Row();
      for (int x = 0; x < 40; x++) cw.Type(0);
    }
    Append(bytes, cw.Finish(), false);
  }
  return bytes;
}

TEST(Gen1Decode, ChangedBlockPercentages)
{
  Buffers b(640, 480, false);
  Work work(640);
  std::vector<uint8_t> f = SkipFrame(0);
  EXPECT_EQ(ZarvoGen1DecodeFrame(&b.fb, f.data(), 1, f.data() + f.size(), &work.work, 0, 0, kZRVi),
            0u);
  f = SkipFrame(1200);
  EXPECT_EQ(ZarvoGen1DecodeFrame(&b.fb, f.data(), 1, f.data() + f.size(), &work.work, 0, 0, kZRVi),
            25u);
  // A luma section that starts past the frame's end decodes nothing.
  uint8_t alpha[8] = {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0};
  Buffers fresh(640, 480, true);
  EXPECT_EQ(
      ZarvoGen1DecodeFrame(&fresh.fb, alpha, 1, alpha + 8, &work.work, ZOF_ALPHA, ZVF_ALPHA, kZRVk),
      uint32_t(uint64_t(4800 + 1) * 100 / 4800));
  EXPECT_EQ(fresh.Plane(1, ZPLANE_Y)[0], Buffers::kUnwritten);
}

TEST(Gen1Decode, ChromaSectionSizeIsCheckedAsAnOffset)
{
  Buffers b(64, 48, false);
  b.FillReference();
  Frame f = BuildFrame(b, kZRVi, false);
  // A luma size word near 2^32 must not wrap the chroma start back into the frame.
  const uint32_t huge = 0xFFFFFFF0u;
  memcpy(f.bytes.data(), &huge, 4);
  Work work(64);
  ZarvoGen1DecodeFrame(&b.fb, f.bytes.data(), 1, f.bytes.data() + f.bytes.size(), &work.work, 0, 0,
                       kZRVi);
  EXPECT_EQ(b.Plane(1, ZPLANE_Y), f.luma);
  EXPECT_EQ(b.Plane(1, ZPLANE_CR), std::vector<uint8_t>(32 * 24, Buffers::kUnwritten));
}

TEST(Gen1Decode, RandomBytesDecodeBoundedAndRepeatably)
{
  std::mt19937 rng(2020);
  const uint32_t magics[3] = {kZRVf, kZRVi, kZRVk};
  for (int n = 0; n < 300; n++) {
    const uint32_t magic = magics[n % 3];
    const bool alpha = magic == kZRVk && (n & 4);
    const uint32_t flags =
        (magic == kZRVf ? uint32_t(ZOF_EARLY_GEN1) : 0u) | (alpha ? uint32_t(ZOF_ALPHA) : 0u);
    std::vector<uint8_t> bytes(rng() % 3000);
    for (uint8_t &v : bytes) v = uint8_t(rng());
    // Half the cases get plausible section sizes so the planes themselves see random data.
    if ((n & 1) && bytes.size() >= 16) {
      uint32_t at = 0;
      if (alpha) {
        const uint32_t s = 4 + 4 * (rng() % 8);
        memcpy(bytes.data(), &s, 4);
        at = s;
      }
      if (magic != kZRVf && at + 4 <= bytes.size()) {
        const uint32_t s = 4 + 4 * uint32_t(rng() % (bytes.size() / 4));
        memcpy(bytes.data() + at, &s, 4);
      }
    }
    std::vector<uint8_t> first[4];
    for (int pass = 0; pass < 2; pass++) {
      Buffers b(72, 40, alpha);
      b.FillReference();
      Work work(72);
      // Each pass sees the data in a fresh copy, so that nothing read past its end matches.
      std::vector<uint8_t> data(bytes);
      ZarvoGen1DecodeFrame(&b.fb, data.data(), 0, data.data() + data.size(), &work.work, flags,
                           alpha ? uint32_t(ZVF_ALPHA) : 0u, magic);
      ASSERT_TRUE(b.GuardsIntact()) << n;
      for (int p = 0; p < (alpha ? 4 : 3); p++) {
        if (pass == 0)
          first[p] = b.Plane(1, p);
        else
          ASSERT_EQ(b.Plane(1, p), first[p]) << n << " plane " << p;
      }
    }
  }
}

}  // namespace
