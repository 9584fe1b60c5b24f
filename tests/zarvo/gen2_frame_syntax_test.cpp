// Whole generation-2 frames at the syntax level: random frames of every frame-word variant written
// block by block with the encoder's writers into sliced frame packets, parsed back slice by slice
// and as one run; damaged packets parse without a fault and always the same way.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_block.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvocomp/gen2/gen2_write.h"

namespace {

int Rand(std::mt19937 &rng, int lo, int hi)
{
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

struct Picture {
  uint32_t magic, videoFlags, width, height, frameWord;
  bool key, alpha, hdr;
  int cols, rows;      // blocks
  int32_t slices[12];  // slice table
};

// Slice contexts with their own row storage.
struct SyntaxContext {
  std::vector<uint8_t> quant;
  std::vector<int32_t> vectors;
  ZarvoGen2SyntaxState state;
  SyntaxContext(const Picture &p) : quant(size_t(4 * p.cols)), vectors(size_t(16 * p.cols))
  {
    ZarvoGen2SyntaxRows rows{reinterpret_cast<uint8_t(*)[2]>(quant.data()),
                             reinterpret_cast<int32_t(*)[8]>(vectors.data())};
    ZarvoGen2SyntaxInit(&state, rows, p.cols, p.frameWord, p.key, p.alpha, p.hdr);
  }
};

uint32_t RandomPattern(std::mt19937 &rng, bool chroma, bool legacy, bool wideDc)
{
  const uint32_t bits = chroma ? 15 : 0xFFFF;
  uint32_t p = Rand(rng, 0, 3) == 0
                   ? 0
                   : uint32_t(rng()) & bits & (Rand(rng, 0, 1) ? 0x1111u * 15 : 0x8421u);
  if (legacy) return p | (uint32_t(rng()) & p) << 16;
  if (!(wideDc && p == 0) && Rand(rng, 0, 1)) p |= p << 16;
  return p;
}

void RandomElement(std::mt19937 &rng, const ZarvoGen2SyntaxState &s, int plane, int q,
                   ZarvoGen2Element *e, bool topLeftIntra)
{
  const bool chroma = plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB;
  const int count = chroma ? 4 : 16;
  e->pattern = RandomPattern(rng, chroma, s.legacy, s.wideDc);
  e->q = s.legacy ? Rand(rng, 0, 15) : q;
  memset(e->level, 0, sizeof(e->level));
  for (int i = 0; i < count; i++) {
    e->dcCode[i] = Rand(rng, 0, 2) ? 0 : Rand(rng, -513, 513);
    if (!(e->pattern >> i & 1)) continue;
    const int n = Rand(rng, 1, 12);
    for (int k = 0; k < n; k++) {
      const int p = Rand(rng, 1, 63);
      const int32_t v = Rand(rng, 0, 1) ? Rand(rng, 1, 3) : Rand(rng, -1025, 1025);
      const int at =
          s.legacy ? (chroma ? ZarvoGen2LegacyChromaScan : ZarvoGen2LegacyLumaScan)[p] : p;
      e->level[i][at] = v ? v : 1;
    }
  }
  if (s.legacy) {
    const int width = Rand(rng, 0, 10);
    for (int i = 0; i < count; i++)
      e->legacyDc.level[i] = width ? Rand(rng, -(1 << width) + 1, (1 << width) - 1) : 0;
    int used = 0;
    for (int i = 0; i < count; i++)
      while ((1 << used) <= std::abs(e->legacyDc.level[i])) used++;
    const int t = used - 1 + ZarvoGen2LegacyDcBits[e->q];
    e->legacyDc.baseCode =
        topLeftIntra && t < 10 ? Rand(rng, -(1 << (10 - t)) + 1, (1 << (10 - t)) - 1) : 0;
  }
}

void RandomBlock(std::mt19937 &rng, const ZarvoGen2SyntaxState &s, int col, ZarvoGen2BlockSyntax *b,
                 int position)
{
  ZarvoGen2BlockHeader &h = b->header;
  h.mode = s.key ? ZG2_MODE_INTRA : Rand(rng, 0, 3);
  const int spread = s.legacy ? 100 : 5000;
  const bool one = Rand(rng, 0, 1);
  for (int j = 0; j < 4; j++) {
    h.vx[j] = one && j ? h.vx[0] : Rand(rng, -spread, spread);
    h.vy[j] = one && j ? h.vy[0] : Rand(rng, -spread, spread);
  }
  // The adaptive quantiser moves by at most 36 from its context.
  const int slot = h.mode == ZG2_MODE_INTRA ? 0 : 1;
  h.q = s.legacy ? 0 : std::max(0, std::min(36, s.quant.cur[col][slot] + Rand(rng, -5, 5)));
  b->chromaCoded = Rand(rng, 0, 1);
  const bool topLeftIntra = h.mode == ZG2_MODE_INTRA && position == 3;
  for (int plane = 0; plane < 5; plane++)
    RandomElement(rng, s, plane, h.q, &b->element[plane], topLeftIntra);
}

std::vector<uint8_t> RandomEdgeFlags(std::mt19937 &rng, int n)
{
  std::vector<uint8_t> f(size_t(std::max(n, 0)));
  for (uint8_t &v : f) v = uint8_t(Rand(rng, 0, 5) == 0);
  return f;
}

int EdgeCounts(const Picture &p, int *horizontal, int *vertical)
{
  const int h = int(p.height + 15) & ~15, w = int(p.width + 31) & ~31;
  const bool coded = p.frameWord & ZG2F_EDGE_FLAGS;
  *horizontal = coded && !(p.frameWord & ZG2F_NO_HORZ_FLAGS) ? h / 8 - 1 : 0;
  *vertical = coded && !(p.frameWord & ZG2F_NO_VERT_FLAGS) ? w / 8 - 1 : 0;
  return *horizontal + *vertical;
}

struct Frame {
  Picture pic;
  std::vector<uint8_t> hFlags, vFlags;
  std::vector<ZarvoGen2BlockSyntax> blocks;  // row-major
  std::vector<uint8_t> packet;
};

int Position(int row, int col, int sliceFirstRow)
{
  return (row == sliceFirstRow ? ZG2_POS_NO_ABOVE : 0) | (col == 0 ? ZG2_POS_FIRST_COLUMN : 0);
}

int SliceFirstRow(const Picture &p, int k)
{
  return k == 0 ? 0 : p.slices[3 + k - 1] / 32;
}

int SliceEndRow(const Picture &p, int k)
{
  return std::min(p.rows, (p.slices[3 + k] + 31) / 32);
}

std::unique_ptr<Frame> MakeFrame(std::mt19937 &rng, const Picture &pic)
{
  auto f = std::make_unique<Frame>();
  f->pic = pic;
  int nh, nv;
  EdgeCounts(pic, &nh, &nv);
  f->hFlags = RandomEdgeFlags(rng, nh);
  f->vFlags = RandomEdgeFlags(rng, nv);
  f->blocks.resize(size_t(pic.cols * pic.rows));
  const int n = pic.slices[1];
  std::vector<std::vector<uint32_t>> sliceWords(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) {
    SyntaxContext ctx(pic);
    std::vector<uint32_t> &words = sliceWords[size_t(k)];
    words.assign(1 << 17, 0);
    ZarvoBitWriter w;
    ZarvoBitWriterInit(&w, words.data(), uint32_t(words.size()));
    if (k == 0) {
      ZarvoGen2WriteEdgeFlags(&w, nh, f->hFlags.data());
      ZarvoGen2WriteEdgeFlags(&w, nv, f->vFlags.data());
    }
    const int first = SliceFirstRow(pic, k);
    for (int row = first; row < SliceEndRow(pic, k); row++) {
      ZarvoGen2SyntaxRowStart(&ctx.state, row == first);
      for (int col = 0; col < pic.cols; col++) {
        ZarvoGen2BlockSyntax &b = f->blocks[size_t(row * pic.cols + col)];
        const int position = Position(row, col, first);
        RandomBlock(rng, ctx.state, col, &b, position);
        EXPECT_TRUE(ZarvoGen2WriteBlock(&ctx.state, &w, col, position, b));
        ZarvoGen2SyntaxBlockDone(&ctx.state, col, row == first);
      }
      ZarvoGen2SyntaxRowEnd(&ctx.state);
    }
    ZarvoBitWriterFlush(&w);
    EXPECT_FALSE(w.overflow);
    words.resize(size_t(w.next - w.begin));
  }
  const uint32_t header = ZarvoGen2FrameHeaderBytes(n);
  uint32_t offsets[8];
  uint32_t at = header;
  for (int k = 0; k < n; k++) {
    if (k > 0) offsets[k - 1] = at;
    at += uint32_t(sliceWords[size_t(k)].size() * 4);
  }
  f->packet.assign(at, 0);
  ZarvoGen2PutFrameHeader(f->packet.data(), pic.frameWord, n, offsets);
  at = header;
  for (auto &words : sliceWords) {
    memcpy(f->packet.data() + at, words.data(), words.size() * 4);
    at += uint32_t(words.size() * 4);
  }
  return f;
}

void ExpectSameElement(const ZarvoGen2SyntaxState &s, int plane, const ZarvoGen2Element &want,
                       const ZarvoGen2Element &got)
{
  const int count = ZarvoGen2ElementBlocks(plane);
  ASSERT_EQ(got.pattern, want.pattern) << "plane " << plane;
  ASSERT_EQ(got.q, want.q) << "plane " << plane;
  for (int i = 0; i < count; i++) {
    if (s.legacy) {
      ASSERT_EQ(got.legacyDc.level[i], want.legacyDc.level[i]);
    } else {
      ASSERT_EQ(got.dcCode[i], want.dcCode[i]);
    }
    if (!(want.pattern >> i & 1)) continue;
    for (int k = 1; k < 64; k++)
      ASSERT_EQ(got.level[i][k], want.level[i][k]) << "block " << i << " at " << k;
  }
  if (s.legacy) {
    ASSERT_EQ(got.legacyDc.baseCode, want.legacyDc.baseCode);
  }
}

// Parses slices [first, first + count) as one job: slice `first` from its offset, the following
// ones continuing where the previous one ended; the edge flags always from slice 0.
void ParseAndCompare(const Frame &f, int first, int count)
{
  const Picture &p = f.pic;
  ZarvoGen2FrameLayout layout;
  ASSERT_TRUE(
      ZarvoGen2ParseFrame(f.packet.data(), uint32_t(f.packet.size()), p.slices[1], &layout));
  ASSERT_EQ(layout.frameWord, p.frameWord);
  ZarvoGen2Bits b;
  ZarvoGen2BitsInit(&b, f.packet.data(), f.packet.size(), layout.sliceStart[0]);
  int nh, nv;
  EdgeCounts(p, &nh, &nv);
  std::vector<uint8_t> hf(size_t(nh) + 1), vf(size_t(nv) + 1);
  ZarvoGen2ReadEdgeFlags(&b, nh, hf.data());
  ZarvoGen2ReadEdgeFlags(&b, nv, vf.data());
  for (int i = 0; i < nh; i++) ASSERT_EQ(hf[size_t(i)], f.hFlags[size_t(i)]);
  for (int i = 0; i < nv; i++) ASSERT_EQ(vf[size_t(i)], f.vFlags[size_t(i)]);
  if (first > 0) ZarvoGen2BitsInit(&b, f.packet.data(), f.packet.size(), layout.sliceStart[first]);
  SyntaxContext ctx(p);
  static ZarvoGen2BlockSyntax got;
  for (int k = first; k < first + count; k++) {
    const int top = SliceFirstRow(p, k);
    for (int row = top; row < SliceEndRow(p, k); row++) {
      ZarvoGen2SyntaxRowStart(&ctx.state, row == top);
      for (int col = 0; col < p.cols; col++) {
        const ZarvoGen2BlockSyntax &want = f.blocks[size_t(row * p.cols + col)];
        ZarvoGen2ReadBlock(&ctx.state, &b, col, Position(row, col, top), &got);
        SCOPED_TRACE(testing::Message() << "slice " << k << " row " << row << " col " << col);
        ASSERT_EQ(got.header.mode, want.header.mode);
        if (want.header.mode >= ZG2_MODE_MOTION) {
          for (int j = 0; j < 4; j++) {
            ASSERT_EQ(got.header.vx[j], want.header.vx[j]);
            ASSERT_EQ(got.header.vy[j], want.header.vy[j]);
          }
        }
        if (!ctx.state.legacy &&
            (want.header.mode == ZG2_MODE_INTRA || want.header.mode == ZG2_MODE_RESIDUAL)) {
          ASSERT_EQ(got.header.q, want.header.q);
        }
        for (int plane = 0; plane < 5; plane++) {
          if (!got.present[plane]) continue;
          ExpectSameElement(ctx.state, plane, want.element[plane], got.element[plane]);
        }
        ZarvoGen2SyntaxBlockDone(&ctx.state, col, row == top);
      }
      ZarvoGen2SyntaxRowEnd(&ctx.state);
    }
    ZarvoGen2BitsAlignWord(&b);
    if (k + 1 < p.slices[1]) {
      ASSERT_EQ(ZarvoGen2BitsConsumed(&b), uint64_t(layout.sliceStart[k + 1]) * 8);
    }
  }
  EXPECT_FALSE(ZarvoGen2BitsOverrun(&b));
}

Picture RandomPicture(std::mt19937 &rng, uint32_t frameWord)
{
  static const char *kMagics[] = {"QZ2f", "QZ2g", "QZ2h", "QZ2k", "QZ2n"};
  static const uint32_t kHeights[] = {16, 64, 96, 200, 272, 520};
  Picture p;
  const char *m = kMagics[Rand(rng, 0, 4)];
  p.magic = ZarvoMagic(*reinterpret_cast<const char(*)[5]>(m));
  p.videoFlags = uint32_t(Rand(rng, 0, 3));
  p.width = uint32_t(Rand(rng, 1, 5) * 32 - Rand(rng, 0, 8));
  p.height = kHeights[Rand(rng, 0, 5)];
  // The encoder allows 8 slices from 512 rows, 4 from 256, 3 above 191.
  if (p.height < 512 && p.videoFlags == 3) p.videoFlags = 2;
  if (p.height < 256 && p.videoFlags == 2) p.videoFlags = 1;
  if (p.height < 192 && p.videoFlags == 1) p.videoFlags = 0;
  p.frameWord = frameWord;
  p.key = Rand(rng, 0, 2) == 0;
  p.alpha = Rand(rng, 0, 1);
  p.hdr = Rand(rng, 0, 1);
  p.cols = int(p.width + 31) / 32;
  p.rows = int(p.height + 31) / 32;
  ZarvoGen2GetSliceLayout(p.magic, p.videoFlags, p.width, p.height, p.slices);
  return p;
}

uint32_t RandomFrameWord(std::mt19937 &rng, int variant)
{
  uint32_t w = uint32_t(Rand(rng, 0, 255));
  if (variant & 1) w |= ZG2F_ADAPTIVE;
  if (variant & 2) w |= ZG2F_EDGE_FLAGS | uint32_t(Rand(rng, 0, 3)) << 14;
  if (variant & 4) w |= ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP;
  if (variant & 8) w |= ZG2F_CONST_ALPHA | uint32_t(Rand(rng, 0, 255)) << 24;
  return w;
}

bool UsableLayout(const Picture &p)
{
  // Layouts the encoder never writes (an empty slice) are not the subject here.
  for (int k = 0; k < p.slices[1]; k++)
    if (SliceEndRow(p, k) <= SliceFirstRow(p, k)) return false;
  return true;
}

TEST(Gen2FrameSyntax, RandomFramesRoundTripSliceBySliceAndAsOneRun)
{
  std::mt19937 rng(77);
  int frames = 0;
  for (int variant = 0; variant < 16; variant++) {
    for (int i = 0; i < 6; i++) {
      const Picture pic = RandomPicture(rng, RandomFrameWord(rng, variant));
      if (!UsableLayout(pic)) continue;
      SCOPED_TRACE(testing::Message() << "variant " << variant << " frame word " << std::hex
                                      << pic.frameWord << std::dec << " " << pic.width << "x"
                                      << pic.height << " slices " << pic.slices[1]);
      auto f = MakeFrame(rng, pic);
      if (HasFailure()) return;
      for (int k = 0; k < pic.slices[1]; k++) {
        ParseAndCompare(*f, k, 1);
        if (HasFatalFailure()) return;
      }
      ParseAndCompare(*f, 0, pic.slices[1]);
      if (HasFatalFailure()) return;
      frames++;
    }
  }
  EXPECT_GT(frames, 60);
}

// A parse of every block of a frame, folded into a checksum of what was read.
uint64_t ParseAnything(const Picture &p, const uint8_t *data, uint32_t size, bool *ok)
{
  ZarvoGen2FrameLayout layout;
  *ok = ZarvoGen2ParseFrame(data, size, p.slices[1], &layout);
  if (!*ok) return 0;
  Picture q = p;
  q.frameWord = layout.frameWord;
  uint64_t sum = 0;
  static ZarvoGen2BlockSyntax got;
  for (int k = 0; k < p.slices[1]; k++) {
    ZarvoGen2Bits b;
    ZarvoGen2BitsInit(&b, data, size, layout.sliceStart[k]);
    if (k == 0) {
      int nh, nv;
      EdgeCounts(q, &nh, &nv);
      std::vector<uint8_t> flags(size_t(nh + nv) + 1);
      ZarvoGen2ReadEdgeFlags(&b, nh, flags.data());
      ZarvoGen2ReadEdgeFlags(&b, nv, flags.data() + nh);
      for (uint8_t v : flags) sum = sum * 3 + v;
    }
    SyntaxContext ctx(q);
    const int top = SliceFirstRow(p, k);
    for (int row = top; row < SliceEndRow(p, k); row++) {
      ZarvoGen2SyntaxRowStart(&ctx.state, row == top);
      for (int col = 0; col < p.cols; col++) {
        ZarvoGen2ReadBlock(&ctx.state, &b, col, Position(row, col, top), &got);
        sum = sum * 31 + uint64_t(got.header.mode) + uint64_t(uint32_t(got.header.vx[1]));
        for (int plane = 0; plane < 5; plane++)
          if (got.present[plane])
            sum = sum * 7 + got.element[plane].pattern + got.element[plane].count[0];
        ZarvoGen2SyntaxBlockDone(&ctx.state, col, row == top);
      }
      ZarvoGen2SyntaxRowEnd(&ctx.state);
    }
  }
  return sum;
}

TEST(Gen2FrameSyntax, DamagedPacketsParseWithoutFaultAndDeterministically)
{
  std::mt19937 rng(99);
  for (int variant = 0; variant < 16; variant++) {
    for (int i = 0; i < 250; i++) {
      Picture pic = RandomPicture(rng, RandomFrameWord(rng, variant));
      if (i == 0) {  // the smallest picture: 64x16
        pic.width = 64;
        pic.height = 16;
        pic.cols = 2;
        pic.rows = 1;
        ZarvoGen2GetSliceLayout(pic.magic, pic.videoFlags, pic.width, pic.height, pic.slices);
      }
      if (!UsableLayout(pic)) continue;
      std::vector<uint8_t> packet(size_t(Rand(rng, 0, 3000)));
      const int style = Rand(rng, 0, 2);
      for (uint8_t &v : packet)
        v = style == 0 ? uint8_t(rng()) : style == 1 ? 0xFF : uint8_t(Rand(rng, 0, 3) ? 0 : rng());
      if (packet.size() >= 4) {  // keep the frame word of the variant in most packets
        const uint32_t w = Rand(rng, 0, 3) ? pic.frameWord : uint32_t(rng());
        memcpy(packet.data(), &w, 4);
      }
      bool ok1, ok2;
      const uint64_t a = ParseAnything(pic, packet.data(), uint32_t(packet.size()), &ok1);
      const uint64_t b = ParseAnything(pic, packet.data(), uint32_t(packet.size()), &ok2);
      ASSERT_EQ(ok1, ok2);
      ASSERT_EQ(a, b);
      ASSERT_EQ(ok1, packet.size() >= ZarvoGen2FrameHeaderBytes(pic.slices[1]));
    }
  }
}

}  // namespace
