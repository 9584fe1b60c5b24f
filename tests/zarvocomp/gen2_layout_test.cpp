// Frame layout of the generation-2 encoder through the decoder's readers: flag lists of every
// length, the frame word's choices, and slices assembled behind the edge flags at unaligned bit
// positions.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "zarvo/gen2/gen2_bits.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

std::vector<uint32_t> Pack(const std::vector<uint8_t> &flags)
{
  std::vector<uint32_t> words((flags.size() + 31) / 32 + 1, 0);
  for (size_t i = 0; i < flags.size(); i++)
    if (flags[i]) words[i / 32] |= 1u << (i % 32);
  return words;
}

TEST(Gen2EncLayout, FlagListsOfEveryLengthReadBack)
{
  std::mt19937 rng(77);
  for (int n = 1; n <= 300; n++)
    for (int kind = 0; kind < 6; kind++) {
      std::vector<uint8_t> flags(static_cast<size_t>(n));
      for (int i = 0; i < n; i++) {
        switch (kind) {
          case 0: flags[size_t(i)] = rng() & 1; break;
          case 1: flags[size_t(i)] = (rng() % 16) == 0; break;  // long runs of 0
          case 2: flags[size_t(i)] = 1; break;
          case 3: flags[size_t(i)] = uint8_t((i / 31) & 1); break;  // runs at the count limit
          case 4: flags[size_t(i)] = uint8_t((i / (3 + i % 5)) & 1); break;
          default: flags[size_t(i)] = uint8_t((i % 37) < 33); break;
        }
      }
      const std::vector<uint32_t> packed = Pack(flags);
      std::vector<uint32_t> words(64, 0);
      ZarvoBitWriter w;
      ZarvoBitWriterInit(&w, words.data(), uint32_t(words.size()));
      ZarvoCompGen2WriteFlagList(&w, packed.data(), n);
      const uint64_t bits = ZarvoBitWriterBits(&w);
      ASSERT_LE(bits, uint64_t(n) + 1) << "n " << n;
      ZarvoBitWriterFlush(&w);
      ZarvoGen2Bits b;
      ZarvoGen2BitsInit(&b, reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4, 0);
      std::vector<uint8_t> got(size_t(n) + 1, 9);
      ZarvoGen2ReadEdgeFlags(&b, n, got.data());
      for (int i = 0; i < n; i++) ASSERT_EQ(got[size_t(i)], flags[size_t(i)]) << "n " << n << " kind " << kind << " i " << i;
      ASSERT_EQ(ZarvoGen2BitsConsumed(&b), bits) << "n " << n << " kind " << kind;
    }
}

struct FakeFrame {
  ZarvoCompGen2State *s;
  std::vector<std::vector<uint32_t>> blockBits;
};

// A state whose blocks hold random bits of random lengths.
ZarvoCompGen2State *MakeState(uint32_t w, uint32_t h, uint32_t sliceCode, std::mt19937 &rng)
{
  ZarvoCompGen2Setup setup{w, h, sliceCode};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  std::vector<uint8_t> plane(size_t(s->pitch) * s->lumaHeight, 0);
  const uint8_t *planes[ZPLANE_COUNT] = {plane.data(), plane.data(), plane.data(), nullptr, nullptr};
  ZarvoCompGen2PrepareFrame(s, planes, nullptr, 1);
  ZarvoCompGen2BuildBlockList(s);
  for (int32_t i = 0; i < s->blocks; i++) {
    ZarvoCompGen2Block &b = s->blockList[i];
    b.bestBits = int32_t(1 + rng() % 700);
    for (auto &word : b.inlineBits) word = rng();
    b.bestDistortion = 5000;
  }
  return s;
}

uint32_t Bit(const uint32_t *words, uint64_t i)
{
  return (words[i / 32] >> (i % 32)) & 1;
}

TEST(Gen2EncLayout, FrameWordChoices)
{
  std::mt19937 rng(5);
  ZarvoCompGen2State *s = MakeState(200, 100, 0xC000, rng);
  s->quality = 1;
  EXPECT_EQ(ZarvoCompGen2FrameWord(s), 0xC000u | 24u | 0x62000u);  // mean below 8000
  for (int32_t i = 0; i < s->blocks; i++) s->blockList[i].bestDistortion = 9000;
  s->deblockPreset = 0x4000;
  EXPECT_EQ(ZarvoCompGen2FrameWord(s), 0x4000u | 255u | 0x62000u);
  s->quality = 40000;  // both no-flags bits; level 24 only while the mean is below 8000
  EXPECT_EQ(ZarvoCompGen2FrameWord(s), 0xC000u | 0x62000u);
  for (int32_t i = 0; i < s->blocks; i++) s->blockList[i].bestDistortion = 7000;
  EXPECT_EQ(ZarvoCompGen2FrameWord(s), 0xC000u | 24u | 0x62000u);
  for (int32_t i = 0; i < s->blocks; i++) s->blockList[i].bestDistortion = 3000;
  s->quality = 1;
  s->constAlpha = 1;
  s->constAlphaValue = 0x80;
  EXPECT_EQ(ZarvoCompGen2FrameWord(s), 0xC000u | 0x62000u | 0x80080000u);
  ZarvoCompGen2FreeState(s);
}

// Slices written by FinishFrame and moved behind edge flags by AssembleFrame: the header offsets,
// the flags and every slice's bits read back from where the decoder looks.
TEST(Gen2EncLayout, SlicesBehindEdgeFlags)
{
  std::mt19937 rng(11);
  const uint32_t sizes[][3] = {{100, 90, 0}, {641, 361, 0}, {641, 361, 1}, {641, 361, 2}, {641, 600, 3}};
  for (const auto &sz : sizes)
    for (int variant = 0; variant < 4; variant++) {
      ZarvoCompGen2State *s = MakeState(sz[0], sz[1], sz[2], rng);
      std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s), 0xEE);
      uint32_t firstBits = 0;
      const uint32_t size = ZarvoCompGen2FinishFrame(s, out.data(), uint32_t(out.size()), &firstBits);
      ZarvoGen2FrameLayout before;
      ASSERT_TRUE(ZarvoGen2ParseFrame(out.data(), size, s->slices, &before));
      // Bits of every slice as laid out, to compare after the assembly.
      std::vector<std::vector<uint8_t>> slices;
      for (int k = 0; k < s->slices; k++) {
        const uint32_t end = k + 1 < s->slices ? before.sliceStart[k + 1] : size;
        slices.emplace_back(out.begin() + before.sliceStart[k], out.begin() + end);
      }
      const int nh = int(s->height16 / 8) - 1, nv = int(s->pitch / 8) - 1;
      std::vector<uint8_t> hf(static_cast<size_t>(nh)), vf(static_cast<size_t>(nv));
      for (auto &f : hf) f = rng() % 3 == 0;
      for (auto &f : vf) f = rng() % 4 == 0;
      static const uint32_t kResults[4][2] = {{1, 1}, {1, 0x4000}, {0x8000, 1}, {1, 0}};
      const uint32_t h = kResults[variant][0], v = kResults[variant][1];
      if (v == 0)
        for (auto &f : vf) f = 0;  // a result of 0: no line flagged, the flags still written
      const std::vector<uint32_t> hp = Pack(hf), vp = Pack(vf);
      const uint32_t newSize = ZarvoCompGen2AssembleFrame(out.data(), uint32_t(out.size()), size,
                                                          firstBits, s, hp.data(), vp.data(), h, v);
      ZarvoGen2FrameLayout after;
      ASSERT_TRUE(ZarvoGen2ParseFrame(out.data(), newSize, s->slices, &after));
      const uint32_t word = after.frameWord;
      const bool rows = !(word & ZG2F_NO_HORZ_FLAGS), cols = !(word & ZG2F_NO_VERT_FLAGS);
      ASSERT_TRUE(word & ZG2F_EDGE_FLAGS);
      ASSERT_EQ(rows, h != 0x8000);
      ASSERT_EQ(cols, v != 0x4000);
      ZarvoGen2Bits b;
      ZarvoGen2BitsInit(&b, out.data(), newSize, after.sliceStart[0]);
      std::vector<uint8_t> got(size_t(std::max(nh, nv)) + 1);
      if (rows) {
        ZarvoGen2ReadEdgeFlags(&b, nh, got.data());
        for (int i = 0; i < nh; i++) ASSERT_EQ(got[size_t(i)], hf[size_t(i)]);
      }
      if (cols) {
        ZarvoGen2ReadEdgeFlags(&b, nv, got.data());
        for (int i = 0; i < nv; i++) ASSERT_EQ(got[size_t(i)], vf[size_t(i)]);
      }
      const uint32_t *first = reinterpret_cast<const uint32_t *>(slices[0].data());
      for (uint32_t i = 0; i < firstBits; i++) ASSERT_EQ(ZarvoGen2ReadBits(&b, 1), Bit(first, i)) << "bit " << i;
      for (int k = 1; k < s->slices; k++) {
        ASSERT_EQ(after.sliceStart[k] % 4, 0u);
        ASSERT_EQ(0, memcmp(out.data() + after.sliceStart[k], slices[size_t(k)].data(), slices[size_t(k)].size()))
            << "slice " << k;
      }
      ZarvoCompGen2FreeState(s);
    }
}

// Block bits written through the block writer, in the block's own words or in its spill slot
// (lengths at and around the boundary, one bit and the most a block may have), come out of
// FinishFrame whole and in block order in every slice.
TEST(Gen2EncLayout, BlockBitsOfEveryLengthReachTheFrame)
{
  std::mt19937 rng(3);
  const int32_t lengths[] = {1, 31, 32, int32_t(ZG2E_INLINE_BITS) - 1, int32_t(ZG2E_INLINE_BITS),
                             int32_t(ZG2E_INLINE_BITS) + 1, 5000, int32_t(ZG2E_BLOCK_BITS)};
  const uint32_t sizes[][3] = {{100, 90, 0}, {641, 361, 2}};
  for (const auto &sz : sizes) {
    ZarvoCompGen2Setup setup{sz[0], sz[1], sz[2]};
    ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> plane(size_t(s->pitch) * s->lumaHeight, 0);
    const uint8_t *planes[ZPLANE_COUNT] = {plane.data(), plane.data(), plane.data(), nullptr, nullptr};
    ZarvoCompGen2PrepareFrame(s, planes, nullptr, 1);
    ZarvoCompGen2BuildBlockList(s);
    std::vector<std::vector<uint8_t>> expected(size_t(s->blocks));
    for (int round = 0; round < 2; round++)  // a block that spilled may fit again, and back
      for (int32_t i = 0; i < s->blocks; i++) {
        ZarvoCompGen2Block &b = s->blockList[i];
        const int32_t n = lengths[size_t(i + round * 3) % (sizeof lengths / sizeof lengths[0])];
        ZarvoBitWriter w;
        ZarvoCompGen2StartBlockBits(&w, &b, n);
        expected[size_t(i)].clear();
        for (int32_t k = 0; k < n; k++) {
          const uint32_t bit = rng() & 1;
          expected[size_t(i)].push_back(uint8_t(bit));
          ZarvoBitWriterPut(&w, bit, 1);
        }
        ASSERT_FALSE(w.overflow) << "length " << n;
        ASSERT_EQ(b.bits == b.inlineBits, n <= int32_t(ZG2E_INLINE_BITS)) << "length " << n;
        b.bestBits = int32_t(ZarvoBitWriterBits(&w));
        ZarvoBitWriterFlush(&w);
      }
    std::vector<uint8_t> out(ZarvoCompGen2MaxFrameBytes(s), 0xEE);
    uint32_t firstBits = 0;
    const uint32_t size = ZarvoCompGen2FinishFrame(s, out.data(), uint32_t(out.size()), &firstBits);
    ZarvoGen2FrameLayout layout;
    ASSERT_TRUE(ZarvoGen2ParseFrame(out.data(), size, s->slices, &layout));
    int slice = 0;
    ZarvoGen2Bits r;
    for (int32_t i = 0; i < s->blocks; i++) {
      const ZarvoCompGen2Block &b = s->blockList[i];
      if (i == 0 || (slice + 1 < s->slices && b.column == 0 && int32_t(b.y / 32) == s->sliceFirstRow[slice + 1])) {
        if (i > 0) slice++;
        ZarvoGen2BitsInit(&r, out.data(), size, layout.sliceStart[slice]);
      }
      for (size_t k = 0; k < expected[size_t(i)].size(); k++)
        ASSERT_EQ(ZarvoGen2ReadBits(&r, 1), expected[size_t(i)][k]) << "block " << i << " bit " << k;
    }
    ASSERT_EQ(slice + 1, s->slices);
    ZarvoCompGen2FreeState(s);
  }
}

// Runs a job on four threads at once, as the pool does.
uint32_t FourThreads(void (*fn)(void *, uint32_t), void *argument)
{
  std::vector<std::thread> threads;
  for (uint32_t k = 0; k < 4; k++) threads.emplace_back(fn, argument, k);
  for (auto &t : threads) t.join();
  return 4;
}

// The edge tests against the rule written out here: per edge line the largest sum over 8-sample
// runs of the four lines next to it of |s - trial| - |s - own| (its magnitude for columns), a
// line flagged below 16 or above 64, and the direction bit once j * 35 / 32 >= n lines are.
TEST(Gen2EncLayout, EdgeTestsFollowTheRuleOnAnyThreadCount)
{
  ZarvoCompGen2Setup setup{200, 72, 0};
  ZarvoCompGen2State *s = ZarvoCompGen2CreateState(&setup);
  ASSERT_NE(s, nullptr);
  const int pitch = int(s->pitch), rows = int(s->height16);
  const int nh = rows / 8 - 1, nv = pitch / 8 - 1;
  std::mt19937 rng(5);
  std::vector<uint8_t> src(size_t(pitch * rows)), trial(src.size()), own(src.size());
  std::vector<uint32_t> seen[2];
  for (int variant = 0; variant < 5; variant++) {
    for (size_t i = 0; i < src.size(); i++) {
      const int x = int(i) % pitch, y = int(i) / pitch;
      src[i] = uint8_t(100 + rng() % 50);
      own[i] = variant == 4 ? uint8_t(rng()) : src[i];
      // 0: every line at 32; 1: one row and one column edge above 64; 2: trial = own (all 0);
      // 3, 4: noise.
      const bool hot = variant == 1 && ((x < 8 && y >= 24 && y < 34) || (y < 8 && x >= 48 && x < 58));
      trial[i] = variant == 2 ? own[i] : variant >= 3 ? uint8_t(src[i] + rng() % 13 - 6) : uint8_t(src[i] + (hot ? 10 : 4));
    }
    auto rule = [&](bool columns, int n) {
      std::vector<uint32_t> flags(size_t(n / 32 + 2), 0);
      int j = 0;
      for (int i = 0; i < n; i++) {
        int best = -1000000;
        for (int line = 8 * (i + 1) - 2; line <= 8 * (i + 1) + 1; line++)
          for (int start = 0; start + 8 <= (columns ? rows : pitch); start += 8) {
            int sum = 0;
            for (int k = start; k < start + 8; k++) {
              const size_t at = columns ? size_t(k * pitch + line) : size_t(line * pitch + k);
              const int d = std::abs(src[at] - trial[at]) - std::abs(src[at] - own[at]);
              sum += columns ? std::abs(d) : d;
            }
            best = std::max(best, sum);
          }
        if (best < 16 || best > 64) {
          flags[size_t(i >> 5)] |= 1u << (i & 31);
          j++;
        }
      }
      flags.back() = j * 35 / 32 >= n ? (columns ? 0x4000u : 0x8000u) : j > 0 ? 1u : 0u;
      return flags;
    };
    const std::vector<uint32_t> wantRows = rule(false, nh), wantColumns = rule(true, nv);
    seen[0].push_back(wantRows.back());
    seen[1].push_back(wantColumns.back());
    for (int ask = 1; ask <= 3; ask++)
      for (ZarvoCompGen2Runner runner : {ZarvoCompGen2Runner(nullptr), FourThreads}) {
        std::vector<uint32_t> rowFlags(wantRows.size(), 0xDEAD), columnFlags(wantColumns.size(), 0xDEAD);
        ZarvoCompGen2EdgeTest e{trial.data(), own.data(), src.data(), pitch, pitch, pitch,
                                (ask & 1) != 0, (ask & 2) != 0, rowFlags.data(), columnFlags.data(), 7, 9};
        ZarvoCompGen2EdgeTests(&e, s, runner);
        // A test not asked for leaves its result and flags alone.
        auto check = [&](bool asked, uint32_t got, uint32_t preset, const std::vector<uint32_t> &flags,
                         const std::vector<uint32_t> &want) {
          EXPECT_EQ(got, asked ? want.back() : preset) << "variant " << variant;
          for (size_t k = 0; k + 1 < want.size(); k++)
            EXPECT_EQ(flags[k], asked ? want[k] : 0xDEADu) << "variant " << variant << " word " << k;
        };
        check((ask & 1) != 0, e.h, 7, rowFlags, wantRows);
        check((ask & 2) != 0, e.v, 9, columnFlags, wantColumns);
      }
  }
  // The cases reach every outcome: none, some lines, the direction bit.
  EXPECT_EQ(seen[0][0], 0u);
  EXPECT_EQ(seen[0][1], 1u);
  EXPECT_EQ(seen[0][2], 0x8000u);
  EXPECT_EQ(seen[1][0], 0u);
  EXPECT_EQ(seen[1][1], 1u);
  EXPECT_EQ(seen[1][2], 0x4000u);
  ZarvoCompGen2FreeState(s);
}


// The SSE2 edge values equal the plain ones: noise, extremes (0 against 255, so that sums reach
// 8 x 255 of either sign) and smooth pictures; row lengths that end on 8 and on 16 samples;
// column bands of one to eight edges, the last one at the right end of the rows; different pitches.
TEST(Gen2EncLayout, EdgeValueTwinsAgree)
{
  std::mt19937 rng(11);
  const int pitches[3] = {232, 240, 248}, rows = 48;
  std::vector<uint8_t> plane[3];
  for (int p = 0; p < 3; p++) plane[p].resize(size_t(pitches[p]) * rows);
  for (int variant = 0; variant < 4; variant++) {
    for (int p = 0; p < 3; p++)
      for (size_t i = 0; i < plane[p].size(); i++) {
        const uint32_t r = rng();
        plane[p][i] = variant == 0   ? uint8_t(r)
                      : variant == 1 ? uint8_t((r & 1) ? 255 : 0)
                      : variant == 2 ? uint8_t(p == 0 ? 255 * ((i / 3) & 1) : p == 1 ? 0 : 255)
                                     : uint8_t(100 + (i % 7) + p * (r % 3));
      }
    const ZarvoCompGen2EdgeTest e{plane[0].data(), plane[1].data(), plane[2].data(), pitches[0], pitches[1],
                                  pitches[2], true, true, nullptr, nullptr, 0, 0};
    const int width = 224, edges = width / 8 - 1;
    for (int length : {224, 216, 200, 24, 16, 8, 7})
      for (int i = 0; i < rows / 8 - 1; i++)
        EXPECT_EQ(ZarvoCompGen2RowEdgeValueSse2(e, i, length), ZarvoCompGen2RowEdgeValue(e, i, length))
            << "variant " << variant << " length " << length << " row edge " << i;
    for (int length : {48, 40, 12, 8})
      for (int n = 1; n <= 8; n++)
        for (int first : {0, 3, edges - n}) {
          std::vector<int32_t> want(size_t(edges), 12345), got(size_t(edges), 12345);
          ZarvoCompGen2ColumnEdgeValues(e, first, first + n, length, want.data());
          ZarvoCompGen2ColumnEdgeValuesSse2(e, first, first + n, length, got.data());
          EXPECT_EQ(got, want) << "variant " << variant << " length " << length << " edges " << first << "+" << n;
        }
  }
}

}  // namespace
