// Drosset header checks, tree building and lookups, and the frame decoder: hand-assembled bits
// with values worked out from the rules, random runs against the plain renderer.
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "drost_kit.h"
#include "tools/drost/drost_lookup.h"

using namespace drostkit;

namespace {

std::vector<uint8_t> HeaderBytes(const char *magic, uint32_t width, uint32_t height, uint32_t frames,
                                 uint32_t flags, uint32_t treeBytes, std::array<uint32_t, 4> sizes)
{
  std::vector<uint8_t> b(104, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = uint8_t(v >> (8 * i));
  };
  std::memcpy(b.data(), magic, 4);
  put(4, width);
  put(8, height);
  put(12, frames);
  put(16, uint32_t(-4000));
  put(20, flags);
  put(24, 9999);  // soundChunkMax of track 0: informative only
  put(52, treeBytes);
  for (int t = 0; t < 4; ++t)
    put(56 + 4 * t, sizes[t]);
  put(72, 22050u | DTF_PRESENT | DTF_COMPRESSED | DTF_16BIT);
  return b;
}

TEST(DrostHeader, ChecksEverySizeBeforeUse)
{
  struct Case {
    const char *magic;
    uint32_t width, height, frames, flags, treeBytes, size0;
    uint64_t fileSize;
    DrostHeaderResult want;
  } cases[] = {
      {"DRS4", 320, 240, 10, 0, 408, 12, 104 + 50 + 408, DROST_HEADER_OK},
      {"DRS2", 320, 240, 10, 1, 403, 524296, 104 + 55 + 403, DROST_HEADER_OK},  // ring frame counted
      {"DRS3", 320, 240, 10, 0, 408, 12, 1 << 20, DROST_HEADER_MAGIC},
      {"DRS4", 322, 240, 10, 0, 408, 12, 1 << 20, DROST_HEADER_DAMAGED},        // width not 4k
      {"DRS4", 320, 0, 10, 0, 408, 12, 1 << 20, DROST_HEADER_DAMAGED},
      {"DRS4", 20000, 240, 10, 0, 408, 12, 1 << 20, DROST_HEADER_DAMAGED},
      {"DRS4", 320, 240, 10, 0, 408, 524300, 1 << 20, DROST_HEADER_DAMAGED},    // tree too large
      {"DRS4", 320, 240, 10, 0, 408, 8, 1 << 20, DROST_HEADER_DAMAGED},
      {"DRS4", 320, 240, 10, 0, 408, 12, 104 + 50 + 407, DROST_HEADER_DAMAGED}, // trees past the end
      {"DRS4", 320, 240, 0xFFFFFFFF, 0, 0, 12, 1 << 20, DROST_HEADER_DAMAGED},  // tables past the end
      {"DRS4", 320, 240, 0xFFFFFFFF, 1, 0, 12, ~0ull, DROST_HEADER_DAMAGED},    // 2^32 table entries
  };
  for (const Case &c : cases) {
    auto bytes = HeaderBytes(c.magic, c.width, c.height, c.frames, c.flags, c.treeBytes, {c.size0, 12, 12, 12});
    DrostFileHeader h;
    DrostLayout l;
    SCOPED_TRACE(testing::Message() << c.magic << " " << c.width << "x" << c.height << " size0 " << c.size0);
    ASSERT_EQ(DrostParseHeader(bytes.data(), bytes.size(), c.fileSize, &h, &l), c.want);
    if (c.want == DROST_HEADER_OK) {
      EXPECT_EQ(h.frameRate, -4000);
      EXPECT_EQ(h.trackWord[0] & DTF_RATE_MASK, 22050u);
      EXPECT_EQ(l.typeTableOffset, 104u + 4 * l.tableFrames);
      EXPECT_EQ(l.firstFrameOffset, c.fileSize);
      EXPECT_EQ(l.drs4, c.magic[3] == '4');
    }
  }
  DrostFileHeader h;
  DrostLayout l;
  EXPECT_EQ(DrostParseHeader(HeaderBytes("DRS4", 8, 8, 1, 0, 0, {12, 12, 12, 12}).data(), 103, 1000, &h, &l),
            DROST_HEADER_DAMAGED);
}

TEST(DrostHeader, RunTable)
{
  const uint32_t want[][2] = {{0, 1}, {58, 59}, {59, 128}, {60, 256}, {61, 512}, {62, 1024}, {63, 2048}};
  for (auto &w : want)
    EXPECT_EQ(DrostRunLength(w[0]), w[1]);
}

std::unique_ptr<DrostTreeTable> Build(const std::vector<uint8_t> &block, const uint32_t sizes[4])
{
  auto table = std::make_unique<DrostTreeTable>();
  if (!DrostBuildTrees(block.data(), block.size(), table.get(), sizes))
    return nullptr;
  return table;
}

// A table whose tree t is the given one and whose other trees are empty.
std::unique_ptr<DrostTreeTable> BuildAlone(const VideoTree &tree, uint32_t t)
{
  BitSink s;
  VideoTree none;
  for (uint32_t k = 0; k < 4; ++k)
    (k == t ? tree : none).Write(s);
  uint32_t sizes[4] = {12, 12, 12, 12};
  sizes[t] = tree.DecoderSize();
  return Build(s.Padded(), sizes);
}

template <typename Buffer>
std::vector<uint32_t> DecodeValues(DrostTreeTable *table, uint32_t t, const std::vector<uint8_t> &bits, size_t n)
{
  DrostResetEscapes(table);
  DrostBitReader<Buffer> r;
  r.Start(bits.data(), bits.size());
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(DrostLookupValue(r, table, t));
  return out;
}

// A type tree of two symbols written bit by bit: values 0x0005 (code 0) and 0x0007 (code 1),
// escapes 0x0100, 0x0200, 0x0300 that no leaf carries, the other three trees empty.
TEST(DrostTrees, HandAssembledTree)
{
  BitSink s;
  s.Put(0, 1);
  s.Put(0, 1);
  s.Put(0, 1);
  s.Put(1, 1);                                                  // type tree present
  s.Put(1, 1); s.Put(1, 1); s.Put(0, 1); s.Put(5, 8); s.Put(0, 1); s.Put(7, 8); s.Put(0, 1);  // low bytes
  s.Put(1, 1); s.Put(0, 1); s.Put(0, 8); s.Put(0, 1);           // high byte: one leaf, empty code
  s.Put(0x100, 16); s.Put(0x200, 16); s.Put(0x300, 16);
  s.Put(1, 1); s.Put(0, 1); s.Code("0"); s.Put(0, 1); s.Code("1"); s.Put(0, 1);  // root, leaves, terminator
  const uint32_t sizes[4] = {12, 12, 12, 24};
  auto table = Build(s.Padded(), sizes);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->notLeaf, 0u);  // no escape leaf and no leaf of value 0
  // Every 10-bit index resolves in one bit: even indices the left leaf.
  EXPECT_EQ(table->lookup[3][0] & 0xFF, 1u);
  EXPECT_EQ(table->lookup[3][1023] & 0xFF, 1u);
  BitSink stream;
  stream.Code("0110");
  EXPECT_EQ(DecodeValues<uint32_t>(table.get(), 3, stream.Padded(), 4), (std::vector<uint32_t>{5, 7, 7, 5}));
  EXPECT_EQ(DecodeValues<uint64_t>(table.get(), 3, stream.Padded(), 4), (std::vector<uint32_t>{5, 7, 7, 5}));
  // Cut short anywhere, or with a second root, the block is refused.
  std::vector<uint8_t> block = s.Padded();
  for (size_t cut = 0; cut + 1 < s.bytes.size(); ++cut)
    EXPECT_FALSE(Build(std::vector<uint8_t>(block.begin(), block.begin() + cut), sizes)) << cut;
  const uint32_t small[4] = {12, 12, 12, 12};
  EXPECT_FALSE(Build(block, small));  // nodes need more than the tree's size
}

// Random symbol streams decode to what was written with both buffer widths.
TEST(DrostTrees, RandomStreamsBothWidths)
{
  std::mt19937 rng(36);
  struct Case {
    const char *name;
    uint32_t symbols;
    bool skewed, escapes;
  } cases[] = {{"flat", 300, false, false}, {"skewed", 2000, true, false}, {"escapes", 40, true, true},
               {"one symbol", 1, false, false}, {"one symbol, escapes", 1, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint32_t, uint64_t> w;
    std::vector<uint32_t> symbols;
    while (symbols.size() < c.symbols) {
      uint32_t v = rng() & 0xFFFF;
      if (!w.count(v)) {
        w[v] = c.skewed ? (1ull << (rng() % 20)) : 1;
        symbols.push_back(v);
      }
    }
    VideoTree tree = MakeVideoTree(w, c.escapes);
    for (uint32_t t : {0u, 3u}) {
      auto table = BuildAlone(tree, t);
      ASSERT_TRUE(table);
      std::vector<uint32_t> values;
      std::discrete_distribution<size_t> pick(symbols.size(), 0, 1, [&](double x) {
        return double(w[symbols[std::min(size_t(x * symbols.size()), symbols.size() - 1)]]);
      });
      BitSink stream;
      tree.ResetRecent();
      for (int i = 0; i < 3000; ++i) {
        // Repeats make the escapes worth using.
        uint32_t v = (i % 3 == 2) ? values[i - 2] : symbols[pick(rng)];
        values.push_back(v);
        tree.Encode(stream, v);
      }
      EXPECT_EQ(DecodeValues<uint32_t>(table.get(), t, stream.Padded(), values.size()), values);
      EXPECT_EQ(DecodeValues<uint64_t>(table.get(), t, stream.Padded(), values.size()), values);
      if (c.escapes) {
        EXPECT_NE(table->notLeaf, 0u);  // escape slots count as value 0
      }
    }
  }
}

// Codes of 1 to 14 bits: 12 bits (10 for run symbols) resolve in the table, longer ones walk.
TEST(DrostTrees, CodesLongerThanTheTable)
{
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 15; ++i)
    values.push_back(0x1000 + 3 * i);
  VideoTree tree;
  tree.present = true;
  tree.escape[0] = 1, tree.escape[1] = 2, tree.escape[2] = 4;
  tree.shape = ChainTree(values);
  std::map<uint32_t, uint64_t> lo, hi;
  for (uint32_t v : values)
    lo[v & 0xFF]++, hi[v >> 8]++;
  tree.low = HuffmanTree(lo);
  tree.high = HuffmanTree(hi);
  EXPECT_EQ(tree.shape.codes.at(values[12]).size(), 13u);
  for (uint32_t t : {0u, 3u}) {
    auto table = BuildAlone(tree, t);
    ASSERT_TRUE(table);
    // The 12-one index reaches the inner node after 12 steps; code 1^11 0 is resolved fully.
    uint32_t bits = t == 3 ? 10 : 12;
    EXPECT_EQ(table->lookup[t][(1u << bits) - 1] & 0xFF, bits);
    EXPECT_EQ(table->lookup[t][(1u << (bits - 1)) - 1] & 0xFF, bits);
    BitSink stream;
    std::vector<uint32_t> want;
    for (uint32_t i : {12u, 11u, 13u, 14u, 0u, 10u, 9u, 14u})
      stream.Code(tree.shape.codes.at(values[i])), want.push_back(values[i]);
    EXPECT_EQ(DecodeValues<uint32_t>(table.get(), t, stream.Padded(), want.size()), want);
    EXPECT_EQ(DecodeValues<uint64_t>(table.get(), t, stream.Padded(), want.size()), want);
  }
}

// Recent values: a, b, then E1 gives a (R1) and leaves R0 = R2 = a; E2 then gives a, E1 gives b
// (R0 b, R1 a, R2 b); repeats of b change nothing, so E1 still gives a.
TEST(DrostTrees, RecentValueEscapes)
{
  const uint32_t a = 0x0203, b = 0x0405;
  VideoTree tree = MakeVideoTree({{a, 4}, {b, 4}}, true);
  ASSERT_EQ(tree.escape[0], 0u);
  BitSink s;
  VideoTree none;
  none.Write(s), tree.Write(s), none.Write(s), none.Write(s);
  const uint32_t sizes[4] = {12, tree.DecoderSize(), 12, 12};
  auto table = Build(s.Padded(), sizes);
  ASSERT_TRUE(table);
  BitSink stream;
  for (uint32_t v : {a, b, tree.escape[1], tree.escape[2], tree.escape[1], b, b, tree.escape[0], tree.escape[1]})
    stream.Code(tree.shape.codes.at(v));
  EXPECT_EQ(DecodeValues<uint64_t>(table.get(), 1, stream.Padded(), 9),
            (std::vector<uint32_t>{a, b, a, a, b, b, b, b, a}));
  // Escapes decoded before any value give 0, the frame's starting recent value.
  BitSink early;
  early.Code(tree.shape.codes.at(tree.escape[2]));
  EXPECT_EQ(DecodeValues<uint32_t>(table.get(), 1, early.Padded(), 1), (std::vector<uint32_t>{0}));
}

TEST(DrostTrees, SoundTreeAndWalk)
{
  // Leaves 9 (code 0), 200 (code 10), 17 (code 11); then the bits 11 0 10.
  BitSink s;
  s.Code("1"), s.Put(0, 1), s.Put(9, 8), s.Code("1"), s.Put(0, 1), s.Put(200, 8), s.Put(0, 1), s.Put(17, 8);
  s.Put(0, 1);
  s.Code("11010");
  auto bytes = s.Padded();
  DrostBitReader32 r;
  r.Start(bytes.data(), bytes.size());
  DrostSoundTree tree;
  ASSERT_TRUE(DrostReadSoundTree(r, &tree));
  EXPECT_EQ(tree.node[0], 2u);  // root: right child two words on
  EXPECT_EQ(tree.node[1], DROST_LEAF_FLAG | 9);
  EXPECT_EQ(DrostWalkSoundTree(r, tree), 17u);
  EXPECT_EQ(DrostWalkSoundTree(r, tree), 9u);
  EXPECT_EQ(DrostWalkSoundTree(r, tree), 200u);
  // 256 leaves fit; a 257-leaf tree (513 nodes) does not.
  for (uint32_t leaves : {256u, 257u}) {
    BitSink big;
    for (uint32_t i = 0; i + 1 < leaves; ++i)
      big.Code("1");
    for (uint32_t i = 0; i < leaves; ++i)
      big.Put(0, 1), big.Put(i & 0xFF, 8);
    big.Put(0, 1);
    auto b = big.Padded();
    DrostBitReader64 r64;
    r64.Start(b.data(), b.size());
    EXPECT_EQ(DrostReadSoundTree(r64, &tree), leaves == 256u) << leaves;
  }
}

}  // namespace
