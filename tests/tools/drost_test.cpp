// Drosset header checks, tree building and lookups, and the frame decoder: hand-assembled bits
// with values worked out from the rules, random runs against the plain renderer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "drost_kit.h"
#include "companion32/drosset/drost_lookup.h"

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

namespace {

// ---- Frames -----------------------------------------------------------------------------------

enum Layout { kTopDown, kDoubled, kInterlaced, kBottomUp };

struct Form {
  int bytes;  // 1 or 2 per pixel
  Layout layout;
  bool wide64;
};

uint16_t Colour16(uint32_t i) { return uint16_t(i * 0x0101u ^ 0x5A3Cu); }

// A destination of the form with a margin of sentinel bytes, and what the rules put there.
struct Destination {
  Form form;
  uint32_t width, rows;
  size_t pitch;
  std::vector<uint8_t> buf;
  DrostOutputTarget target;

  Destination(Form f, uint32_t w, uint32_t r, bool drs4) : form(f), width(w), rows(r)
  {
    pitch = size_t(w) * f.bytes + 12;
    buf.assign(pitch * OutRows(), 0xEE);
    ptrdiff_t step = ptrdiff_t(pitch) * (f.layout == kInterlaced ? 2 : 1);
    uint8_t *first = buf.data();
    if (f.layout == kBottomUp) {
      first += pitch * (rows - 1);
      step = -step;
    }
    uint8_t mode = uint8_t((f.bytes == 2 ? DROST_MODE_565 : 0) | (drs4 ? DROST_MODE_DRS4 : 0));
    DrostInitTarget(&target, w, r, first, step, f.layout == kDoubled, mode, f.wide64);
    for (uint32_t i = 0; i < 256; ++i)
      target.palette16[i] = Colour16(i);
    std::vector<uint8_t> before = Expected(std::vector<uint8_t>(size_t(w) * r, 0xEE));
    std::copy(before.begin(), before.end(), buf.begin());  // the picture before the first frame
  }
  uint32_t OutRows() const { return form.layout == kDoubled || form.layout == kInterlaced ? 2 * rows : rows; }

  std::vector<uint8_t> Expected(const std::vector<uint8_t> &pic) const
  {
    std::vector<uint8_t> out(buf.size(), 0xEE);
    for (uint32_t y = 0; y < rows; ++y) {
      std::vector<uint32_t> dst;
      switch (form.layout) {
      case kTopDown: dst = {y}; break;
      case kDoubled: dst = {2 * y, 2 * y + 1}; break;
      case kInterlaced: dst = {2 * y}; break;
      case kBottomUp: dst = {rows - 1 - y}; break;
      }
      for (uint32_t d : dst)
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t i = pic[y * width + x];
          if (form.bytes == 1) {
            out[d * pitch + x] = i;
          } else {
            uint16_t c = Colour16(i);
            std::memcpy(&out[d * pitch + 2 * x], &c, 2);
          }
        }
    }
    return out;
  }
};

const Form kForms[] = {
    {1, kTopDown, false}, {1, kTopDown, true}, {2, kTopDown, false}, {2, kTopDown, true},
    {1, kDoubled, false}, {2, kDoubled, true}, {1, kInterlaced, true}, {2, kInterlaced, false},
    {1, kBottomUp, false}, {2, kBottomUp, true},
};

std::string FormName(const Form &f)
{
  const char *layout[] = {"top-down", "doubled", "interlaced", "bottom-up"};
  return std::to_string(8 * f.bytes) + "-bit " + layout[f.layout] + (f.wide64 ? " 64" : " 32");
}

// Decodes the frames in order into every form and compares each picture with the renderer's.
void CheckFrames(const std::vector<std::vector<Run>> &frames, uint32_t width, uint32_t rows, bool drs4,
                 bool escapes)
{
  FrameTrees trees = MakeFrameTrees(frames, drs4, escapes);
  auto table = Build(trees.block, trees.size);
  ASSERT_TRUE(table);
  std::vector<std::vector<uint8_t>> videos;
  for (const auto &runs : frames)
    videos.push_back(WriteVideo(trees, runs, drs4));
  for (const Form &form : kForms) {
    SCOPED_TRACE(FormName(form));
    Destination d(form, width, rows, drs4);
    std::vector<uint8_t> pic(size_t(width) * rows, 0xEE);
    // Blocks the first frame skips keep what the destination held.
    for (size_t k = 0; k < frames.size(); ++k) {
      pic = Render(frames[k], width, rows, drs4, pic);
      DrostDecodeFrame(videos[k].data(), videos[k].size(), table.get(), &d.target);
      std::vector<uint8_t> want = d.Expected(pic);
      size_t at = std::mismatch(d.buf.begin(), d.buf.end(), want.begin()).first - d.buf.begin();
      ASSERT_EQ(at, d.buf.size()) << "frame " << k << ": first difference at row " << at / d.pitch
                                  << ", byte " << at % d.pitch;
    }
  }
}

Run TwoColour(std::vector<uint32_t> values) { return Run{0, uint32_t(values.size() / 2 - 1), 0, 0, values}; }
Run Full(uint32_t mode, uint32_t blocks, std::vector<uint32_t> values) { return Run{1, blocks - 1, 0, mode, values}; }
Run Skip(uint32_t index) { return Run{2, index, 0, 0, {}}; }
Run Solid(uint32_t index, uint32_t colour) { return Run{3, index, colour, 0, {}}; }

// Single-block pictures worked out by hand.
TEST(DrostFrame, BlockCasesByHand)
{
  struct Case {
    const char *name;
    bool drs4;
    drostkit::Run run;
    uint8_t want[16];
  } cases[] = {
      {"pattern 0x0001", true, TwoColour({0x0907, 0x0001}),
       {9, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"pattern 0", true, TwoColour({0x0907, 0x0000}), {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"pattern 0xFFFF", true, TwoColour({0x0907, 0xFFFF}), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
      {"pattern 0x8421", true, TwoColour({0x0300, 0x8421}), {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3}},
      {"quadrant", true, Full(2, 1, {0x0201, 0x0403}), {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
      {"pair", true, Full(1, 1, {0x1413, 0x1211, 0x2423, 0x2221}),
       {0x11, 0x12, 0x13, 0x14, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x21, 0x22, 0x23, 0x24}},
      {"pixel", true, Full(0, 1, {0x0403, 0x0201, 0x0807, 0x0605, 0x0C0B, 0x0A09, 0x100F, 0x0E0D}),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"pixel, earlier revision", false, Full(2, 1, {0x0403, 0x0201, 0x0807, 0x0605, 0x0C0B, 0x0A09, 0x100F, 0x0E0D}),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"solid", true, Solid(0, 0xAB), {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                       0xAB, 0xAB, 0xAB, 0xAB}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FrameTrees trees = MakeFrameTrees({{c.run}}, c.drs4, false);
    auto table = Build(trees.block, trees.size);
    ASSERT_TRUE(table);
    auto video = WriteVideo(trees, {c.run}, c.drs4);
    Destination d({1, kTopDown, false}, 4, 4, c.drs4);
    DrostDecodeFrame(video.data(), video.size(), table.get(), &d.target);
    for (uint32_t y = 0; y < 4; ++y)
      EXPECT_EQ(std::vector<uint8_t>(d.buf.begin() + y * d.pitch, d.buf.begin() + y * d.pitch + 4),
                std::vector<uint8_t>(c.want + 4 * y, c.want + 4 * y + 4)) << "row " << y;
    EXPECT_EQ(Render({c.run}, 4, 4, c.drs4, std::vector<uint8_t>(16, 0)), std::vector<uint8_t>(c.want, c.want + 16));
  }
}

// Runs across block rows, past the end of the picture, skips over the previous frame; all forms.
TEST(DrostFrame, RunsAcrossRowsAndPastTheEnd)
{
  // 12 x 8: three blocks across, two block rows.
  std::vector<std::vector<drostkit::Run>> frames = {
      {Solid(1, 5), TwoColour({0x0102, 0x1234, 0x0304, 0x4321}), Full(2, 1, {0x0201, 0x0403}), Solid(62, 9)},
      {Skip(3), Solid(0, 7), Skip(63)},
      {Full(1, 2, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888}), Skip(1), Solid(59, 1)},
  };
  CheckFrames(frames, 12, 8, true, false);
}

TEST(DrostFrame, RandomRunsMatchThePlainRenderer)
{
  std::mt19937 rng(3636);
  for (bool drs4 : {true, false})
    for (bool escapes : {false, true}) {
      SCOPED_TRACE(testing::Message() << "drs4 " << drs4 << " escapes " << escapes);
      const uint32_t width = 72, rows = 40;
      std::vector<std::vector<drostkit::Run>> frames;
      for (int k = 0; k < 4; ++k)
        frames.push_back(RandomRuns(rng, (width / 4) * (rows / 4), drs4, escapes));
      CheckFrames(frames, width, rows, drs4, escapes);
    }
}

// Changed areas: one group of 16 blocks that spills over a block row comes back in two pieces.
TEST(DrostFrame, ChangedRectangles)
{
  // 80 x 12: twenty blocks across, three block rows.
  std::vector<std::vector<drostkit::Run>> frames = {{Skip(19), Solid(0, 3), Skip(38)}, {Skip(59)},
                                          {Solid(15, 1), Skip(43)}};
  FrameTrees trees = MakeFrameTrees(frames, true, false);
  auto table = Build(trees.block, trees.size);
  ASSERT_TRUE(table);
  Destination d({1, kTopDown, false}, 80, 12, true);
  auto rects = [&](size_t k) {
    auto video = WriteVideo(trees, frames[k], true);
    DrostDecodeFrame(video.data(), video.size(), table.get(), &d.target);
    std::vector<std::array<int32_t, 4>> out;
    DrostRect r;
    while (DrostNextChangedRect(&d.target, &r))
      out.push_back({r.x, r.y, r.width, r.height});
    EXPECT_EQ(DrostNextChangedRect(&d.target, &r), 0);
    return out;
  };
  using R = std::vector<std::array<int32_t, 4>>;
  EXPECT_EQ(rects(0), (R{{64, 0, 16, 4}, {0, 4, 48, 4}}));
  EXPECT_EQ(rects(1), R{});
  EXPECT_EQ(rects(2), (R{{0, 0, 64, 4}}));
}

}  // namespace
