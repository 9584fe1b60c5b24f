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
#include "tests/zarvo/gen2_frame_gen.h"

namespace {

using namespace gen2frames;

// Frames are built from random blocks with the encoder's writers, parsed back and compared field
// by field. ParseAndCompare drives the reader over a run of slices and passes each plane the
// reader reports present to ExpectSameElement. ParseAnything walks arbitrary bytes in the same
// way, with nothing to compare against, and folds the results into a checksum. Both keep one call
// order on the shared syntax state: row start, then read and block-done for each column, then row
// end.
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
    // Only blocks whose pattern bit is set have their levels compared: pattern 0x5 checks blocks 0
    // and 2.
    if (!(want.pattern >> i & 1)) continue;
    // Starts at 1 because the DC was compared above.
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
  // The extra byte keeps data() pointing at real storage when a flag count is 0.
  std::vector<uint8_t> hf(size_t(nh) + 1), vf(size_t(nv) + 1);
  ZarvoGen2ReadEdgeFlags(&b, nh, hf.data());
  ZarvoGen2ReadEdgeFlags(&b, nv, vf.data());
  for (int i = 0; i < nh; i++) ASSERT_EQ(hf[size_t(i)], f.hFlags[size_t(i)]);
  for (int i = 0; i < nv; i++) ASSERT_EQ(vf[size_t(i)], f.vFlags[size_t(i)]);
  // For slice 0 the reader is already in place, just past the edge flags, so only a later start
  // needs repositioning.
  if (first > 0) ZarvoGen2BitsInit(&b, f.packet.data(), f.packet.size(), layout.sliceStart[first]);
  // One context serves the whole run, so crossing into the next slice relies on the row-start call
  // that gets true at that slice's top row.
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
        // Legacy frames are left out here; their quantiser is still checked per element in
        // ExpectSameElement.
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
    // A slice ends on a word boundary. After aligning, the bits consumed, counted from the packet
    // start, must equal the next slice's byte offset times 8 (offset 24 gives 192), which lets a
    // run continue without a new init.
    ZarvoGen2BitsAlignWord(&b);
    if (k + 1 < p.slices[1]) {
      ASSERT_EQ(ZarvoGen2BitsConsumed(&b), uint64_t(layout.sliceStart[k + 1]) * 8);
    }
  }
  EXPECT_FALSE(ZarvoGen2BitsOverrun(&b));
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
      ASSERT_TRUE(f->ok);
      for (int k = 0; k < pic.slices[1]; k++) {
        ParseAndCompare(*f, k, 1);
        // An ASSERT inside ParseAndCompare returns only from that helper, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
      }
      ParseAndCompare(*f, 0, pic.slices[1]);
      if (HasFatalFailure()) return;
      frames++;
    }
  }
  // At most 16 * 6 = 96 frames are tried; this bound keeps skipped layouts from emptying the test
  // unnoticed.
  EXPECT_GT(frames, 60);
}

// A parse of every block of a frame, folded into a checksum of what was read.
uint64_t ParseAnything(const Picture &p, const uint8_t *data, uint32_t size, bool *ok)
{
  ZarvoGen2FrameLayout layout;
  *ok = ZarvoGen2ParseFrame(data, size, p.slices[1], &layout);
  if (!*ok) return 0;
  Picture q = p;
  // The edge counts and the context must follow the frame word in the packet, which can differ
  // from the picture's.
  q.frameWord = layout.frameWord;
  uint64_t sum = 0;
  // Being static, this still holds the previous parse's values, so a field used without being set
  // can show up as a differing checksum.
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
      // Multiplying before adding makes the order count: from 0, flags 1, 0 give 3 while 0, 1 give
      // 1. Overflow simply wraps.
      for (uint8_t v : flags) sum = sum * 3 + v;
    }
    SyntaxContext ctx(q);
    const int top = SliceFirstRow(p, k);
    for (int row = top; row < SliceEndRow(p, k); row++) {
      ZarvoGen2SyntaxRowStart(&ctx.state, row == top);
      for (int col = 0; col < p.cols; col++) {
        ZarvoGen2ReadBlock(&ctx.state, &b, col, Position(row, col, top), &got);
        // The cast to 32 bits comes first, so a vector of -1 adds 4294967295 rather than a
        // sign-extended 64-bit value.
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
        // The slice layout depends on the size, so it is recomputed after the override.
        ZarvoGen2GetSliceLayout(pic.magic, pic.videoFlags, pic.width, pic.height, pic.slices);
      }
      if (!UsableLayout(pic)) continue;
      std::vector<uint8_t> packet(size_t(Rand(rng, 0, 3000)));
      const int style = Rand(rng, 0, 2);
      // Style 0 fills with random bytes, style 1 with all ones, and the remaining style with zeros
      // broken by a random byte whenever the draw is 0.
      for (uint8_t &v : packet)
        v = style == 0 ? uint8_t(rng()) : style == 1 ? 0xFF : uint8_t(Rand(rng, 0, 3) ? 0 : rng());
      // The guard also keeps the four-byte copy inside short or empty packets.
      if (packet.size() >= 4) {  // keep the frame word of the variant in most packets
        const uint32_t w = Rand(rng, 0, 3) ? pic.frameWord : uint32_t(rng());
        memcpy(packet.data(), &w, 4);
      }
      bool ok1, ok2;
      const uint64_t a = ParseAnything(pic, packet.data(), uint32_t(packet.size()), &ok1);
      const uint64_t b = ParseAnything(pic, packet.data(), uint32_t(packet.size()), &ok2);
      ASSERT_EQ(ok1, ok2);
      // Rejected packets compare equal too, since both checksums are then 0.
      ASSERT_EQ(a, b);
      // Size alone decides acceptance: a packet long enough for the header must be accepted
      // whatever its slice offsets hold, so the block reader has to cope with them.
      ASSERT_EQ(ok1, packet.size() >= ZarvoGen2FrameHeaderBytes(pic.slices[1]));
    }
  }
}

}  // namespace
