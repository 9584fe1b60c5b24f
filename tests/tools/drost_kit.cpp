// Test-side Drosset stream writer and the plain renderer of block runs.
#include "drost_kit.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>

namespace drostkit {

// Turns block runs, palettes and PCM sound into the bytes of a Drosset file, and paints the same
// runs directly into pixels without any coding. Values are counted first, Huffman trees are built
// from the counts, and the values are then written with the trees' codes, so a value that was not
// counted has no code and its lookup throws. WriteFile builds one set of trees for all frames
// before it writes the first. All codes go through BitSink, which fills each byte from its lowest
// bit up and takes the lowest bit of a value first.
void BitSink::Put(uint32_t value, unsigned n)
{
  for (unsigned i = 0; i < n; ++i, ++bits) {
    if (bits % 8 == 0)
      bytes.push_back(0);
    if ((value >> i) & 1)
      bytes.back() |= uint8_t(1u << (bits % 8));
  }
}

// The first branch goes out first, so "01" lands in the stream as a 0 bit followed by a 1 bit.
void BitSink::Code(const std::string &branches)
{
  for (char c : branches)
    Put(c == '1' ? 1 : 0, 1);
}

// Adds zero bytes to a copy and leaves the sink as it was. Empty output stays empty, and multiple
// must not be 0.
std::vector<uint8_t> BitSink::Padded(size_t multiple) const
{
  std::vector<uint8_t> out = bytes;
  while (out.size() % multiple)
    out.push_back(0);
  return out;
}

uint32_t Tree::InnerCount() const
{
  uint32_t n = 0;
  for (const Node &node : nodes)
    n += node.left >= 0 ? 1 : 0;
  return n;
}

// Walks from node 0 and adds "0" for each step left and "1" for each step right. A tree of a
// single leaf gives its value the empty code, so coding that value takes no bits.
void Tree::FindCodes()
{
  codes.clear();
  if (nodes.empty())
    return;
  std::vector<std::pair<int, std::string>> todo{{0, ""}};
  while (!todo.empty()) {
    auto [i, path] = todo.back();
    todo.pop_back();
    if (nodes[i].left < 0) {
      codes[nodes[i].value] = path;
    } else {
      todo.push_back({nodes[i].left, path + "0"});
      todo.push_back({nodes[i].right, path + "1"});
    }
  }
}

// Joins the two lightest nodes until one is left. Weights 5:1, 6:1 and 7:3 join 5 with 6 first,
// giving the codes "00", "01" and "1". Equal weights are taken in order of their pool index, so
// the same counts always give the same tree.
Tree HuffmanTree(const std::map<uint32_t, uint64_t> &weights)
{
  Tree t;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  std::vector<Tree::Node> pool;
  // A value of weight 0 gets no leaf and so no code.
  for (auto [v, w] : weights)
    if (w) {
      pool.push_back({-1, -1, v});
      q.push({w, int(pool.size()) - 1});
    }
  if (pool.empty())
    return t;
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    pool.push_back({a.second, b.second, 0});
    q.push({a.first + b.first, int(pool.size()) - 1});
  }
  // Renumber with the root first.
  std::vector<int> order;
  std::vector<int> todo{q.top().second};
  std::map<int, int> index;
  // Parents were added after their children, so the root is last in the pool. This walk numbers it
  // 0; the right child is pushed first so that the left one comes next.
  while (!todo.empty()) {
    int i = todo.back();
    todo.pop_back();
    index[i] = int(order.size());
    order.push_back(i);
    if (pool[i].left >= 0) {
      todo.push_back(pool[i].right);
      todo.push_back(pool[i].left);
    }
  }
  // A child's new number is known only once the whole walk is done, hence a second pass.
  for (int i : order) {
    Tree::Node n = pool[i];
    if (n.left >= 0) {
      n.left = index[n.left];
      n.right = index[n.right];
    }
    t.nodes.push_back(n);
  }
  t.FindCodes();
  return t;
}

// Builds the most lopsided tree: three values get the codes "0", "10" and "11", and each further
// value makes the longest code one bit longer. No values give an empty tree.
Tree ChainTree(const std::vector<uint32_t> &values)
{
  Tree t;
  if (values.size() == 1)
    t.nodes.push_back({-1, -1, values[0]});
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    int self = int(t.nodes.size());
    // The right child, self + 2, is the inner node that the next round adds, or the last leaf.
    t.nodes.push_back({self + 1, self + 2, 0});
    t.nodes.push_back({-1, -1, values[i]});
    if (i + 2 == values.size())
      t.nodes.push_back({-1, -1, values[i + 1]});
  }
  t.FindCodes();
  return t;
}

// Writes a node before its children: 1 for an inner node, followed by its left and right parts, or
// 0 for a leaf, followed by whatever the callback writes for the value.
static void WriteNodes(BitSink &sink, const Tree &t, int i, const std::function<void(uint32_t)> &leaf)
{
  if (t.nodes[i].left >= 0) {
    sink.Put(1, 1);
    WriteNodes(sink, t, t.nodes[i].left, leaf);
    WriteNodes(sink, t, t.nodes[i].right, leaf);
  } else {
    sink.Put(0, 1);
    leaf(t.nodes[i].value);
  }
}

// An empty tree is a single 0 bit; any other stands between a 1 bit and a closing 0 bit.
void WriteByteTree(BitSink &sink, const Tree &tree)
{
  if (tree.nodes.empty()) {
    sink.Put(0, 1);
    return;
  }
  sink.Put(1, 1);
  WriteNodes(sink, tree, 0, [&](uint32_t v) { sink.Put(v, 8); });
  sink.Put(0, 1);
}

// WriteFile puts this number in the header for each tree. An absent tree gives 12, a single leaf
// 20, and three inner nodes 16 + 8 * 3 = 40.
uint32_t VideoTree::DecoderSize() const
{
  if (!present)
    return 12;
  return shape.nodes.size() == 1 ? 20 : 16 + 8 * shape.InnerCount();
}

// The two byte trees go first because the leaves of the main tree are written with their codes:
// 0x1234 is the low tree's code for 0x34, then the high tree's code for 0x12.
void VideoTree::Write(BitSink &sink) const
{
  if (!present) {
    sink.Put(0, 1);
    return;
  }
  sink.Put(1, 1);
  WriteByteTree(sink, low);
  WriteByteTree(sink, high);
  for (uint32_t e : escape)
    sink.Put(e, 16);
  WriteNodes(sink, shape, 0, [&](uint32_t v) {
    sink.Code(low.codes.at(v & 0xFF));
    sink.Code(high.codes.at(v >> 8));
  });
  sink.Put(0, 1);
}

// Sends an escape's code when x equals the recent value in the same place and that escape has a
// leaf; otherwise sends x's own code. Calls must come in stream order, since each one may change
// the recent values.
void VideoTree::Encode(BitSink &sink, uint32_t x)
{
  std::string code;
  for (int i = 0; i < 3 && code.empty(); ++i)
    if (recent[i] == x && shape.codes.count(escape[i]))
      code = shape.codes.at(escape[i]);
  if (code.empty())
    code = shape.codes.at(x);
  sink.Code(code);
  // Shifts the list without removing duplicates: 5, 7, 9 followed by 7 becomes 7, 5, 7. A value
  // equal to the newest one changes nothing.
  if (x != recent[0]) {
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = x;
  }
}

// Takes as escapes the three smallest values that do not occur, so an escape is never mistaken for
// a real value: with 0 and 2 in use they are 1, 3 and 4. Without useEscapes they are still stored
// but have no leaf, so Encode does not use them.
VideoTree MakeVideoTree(const std::map<uint32_t, uint64_t> &weights, bool useEscapes)
{
  VideoTree t;
  std::map<uint32_t, uint64_t> w = weights;
  uint32_t e = 0;
  for (int i = 0; i < 3; ++i) {
    while (weights.count(e))
      ++e;
    t.escape[i] = e++;
    // The added 1 keeps the weight above zero, since HuffmanTree drops values of weight 0.
    if (useEscapes && !weights.empty())
      w[t.escape[i]] = 1 + (weights.begin()->second / 2);
  }
  t.present = !weights.empty();
  if (!t.present)
    return t;
  t.shape = HuffmanTree(w);
  // Counted from w and not from weights, because the escapes are leaves too and their bytes need
  // codes.
  std::map<uint32_t, uint64_t> lo, hi;
  for (auto [v, n] : w) {
    lo[v & 0xFF] += n;
    hi[v >> 8] += n;
  }
  t.low = HuffmanTree(lo);
  t.high = HuffmanTree(hi);
  return t;
}

// Indexes 0 to 58 stand for 1 to 59 blocks; from 59 on the length doubles: 128, 256, 512 and so
// on.
uint32_t RunLength(uint32_t index)
{
  return index < 59 ? index + 1 : 128u << (index - 59);
}

// Values each tree codes for a run, in stream order.
static void RunSymbols(const Run &r, bool drs4, std::map<uint32_t, uint64_t> w[4])
{
  // The choice of tree here must match WriteVideo: tree 3 codes the run symbols, trees 1 and 0 the
  // two values of a kind 0 block, tree 2 the values of kind 1. A value counted for another tree
  // would have no code when it is written.
  w[3][r.Symbol()]++;
  (void)drs4;
  if (r.kind == 0)
    for (size_t i = 0; i + 1 < r.values.size(); i += 2) {
      w[1][r.values[i]]++;
      w[0][r.values[i + 1]]++;
    }
  if (r.kind == 1)
    for (uint32_t v : r.values)
      w[2][v]++;
}

// The four trees follow each other bit by bit in one sink, and only the end of the whole block is
// padded.
FrameTrees MakeFrameTrees(const std::vector<std::vector<Run>> &frames, bool drs4, bool useEscapes)
{
  std::map<uint32_t, uint64_t> w[4];
  for (const auto &runs : frames)
    for (const Run &r : runs)
      RunSymbols(r, drs4, w);
  FrameTrees f;
  BitSink sink;
  for (int t = 0; t < 4; ++t) {
    f.tree[t] = MakeVideoTree(w[t], useEscapes);
    f.tree[t].Write(sink);
    f.size[t] = f.tree[t].DecoderSize();
  }
  f.block = sink.Padded(4);
  return f;
}

// The recent values are reset first, so a frame's codes do not depend on the frame before it. The
// runs must be among those the trees were made from.
std::vector<uint8_t> WriteVideo(FrameTrees &trees, const std::vector<Run> &runs, bool drs4)
{
  BitSink sink;
  for (VideoTree &t : trees.tree)
    t.ResetRecent();
  for (const Run &r : runs) {
    trees.tree[3].Encode(sink, r.Symbol());
    // The mode goes out as plain bits between the run's symbol and its values: "1" for mode 2,
    // "01" for mode 1, "00" for mode 0.
    if (r.kind == 1 && drs4) {
      if (r.fullMode == 2)
        sink.Code("1");
      else
        sink.Code(r.fullMode == 1 ? "01" : "00");
    }
    if (r.kind == 0)
      for (size_t i = 0; i + 1 < r.values.size(); i += 2) {
        trees.tree[1].Encode(sink, r.values[i]);
        trees.tree[0].Encode(sink, r.values[i + 1]);
      }
    if (r.kind == 1)
      for (uint32_t v : r.values)
        trees.tree[2].Encode(sink, v);
  }
  return sink.Padded(4);
}

// Takes the previous picture by value and paints over it. Blocks of kind 2, and blocks after the
// last run, keep their old pixels.
std::vector<uint8_t> Render(const std::vector<Run> &runs, uint32_t width, uint32_t rows, bool drs4,
                            std::vector<uint8_t> pic)
{
  const uint32_t across = width / 4, total = across * (rows / 4);
  uint32_t block = 0;
  auto px = [&](uint32_t b, uint32_t x, uint32_t y) -> uint8_t & {
    // Blocks are numbered row by row: with a width of 16, block 5 starts at x 4, y 4.
    return pic[((b / across) * 4 + y) * width + (b % across) * 4 + x];
  };
  // Row from a full value pair: second's low, second's high, first's low, first's high.
  auto fullRow = [&](uint32_t b, uint32_t y, uint32_t first, uint32_t second) {
    // A first value of 0x0403 and a second of 0x0201 give the pixels 1, 2, 3, 4.
    px(b, 0, y) = uint8_t(second);
    px(b, 1, y) = uint8_t(second >> 8);
    px(b, 2, y) = uint8_t(first);
    px(b, 3, y) = uint8_t(first >> 8);
  };
  for (const Run &r : runs) {
    uint32_t n = RunLength(r.index);
    size_t v = 0;
    // A run that reaches past the last block is cut there, so its values need to cover only the
    // blocks that fit.
    for (uint32_t k = 0; k < n && block < total; ++k, ++block) {
      if (r.kind == 0) {
        uint32_t pair = r.values[v++], pattern = r.values[v++];
        // Bit 4 * y + x chooses the pixel's colour, the high byte when set. A pair of 0x2010 with
        // pattern 1 makes the top left pixel 0x20 and the rest 0x10.
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x)
            px(block, x, y) = uint8_t((pattern >> (4 * y + x)) & 1 ? pair >> 8 : pair);
      } else if (r.kind == 1) {
        uint32_t mode = drs4 ? r.fullMode : 0;
        if (mode == 0) {
          for (uint32_t y = 0; y < 4; ++y, v += 2)
            fullRow(block, y, r.values[v], r.values[v + 1]);
        } else if (mode == 1) {
          // Four values per block: each pair paints two equal rows.
          for (uint32_t y = 0; y < 4; y += 2, v += 2) {
            fullRow(block, y, r.values[v], r.values[v + 1]);
            fullRow(block, y + 1, r.values[v], r.values[v + 1]);
          }
        } else {
          // Two values per block, one for each half. The low byte fills the left 2x2 square and
          // the high byte the right one.
          uint32_t first = r.values[v++], second = r.values[v++];
          for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
              uint32_t q = y < 2 ? first : second;
              px(block, x, y) = uint8_t(x < 2 ? q : q >> 8);
            }
        }
      } else if (r.kind == 3) {
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x)
            px(block, x, y) = uint8_t(r.colour);
      }
    }
  }
  return pic;
}

}  // namespace drostkit

namespace drostkit {

std::vector<Run> RandomRuns(std::mt19937 &rng, uint32_t total, bool drs4, bool escapes)
{
  std::vector<Run> runs;
  uint32_t colours[6];
  for (uint32_t &c : colours)
    c = rng() & 0xFF;
  // With escapes only six colours are drawn from, so values repeat soon enough for Encode to find
  // them among the recent ones.
  auto colour = [&] { return escapes ? colours[rng() % 6] : rng() & 0xFF; };
  for (uint32_t done = 0; done < total;) {
    Run r;
    r.kind = rng() % 4;
    // About one run in eight gets a long index, 59 to 63, for 128 to 2048 blocks; the others cover
    // 1 to 24.
    r.index = rng() % 8 == 0 ? 59 + rng() % 5 : rng() % 24;
    // Values are made only for blocks that still fit, just as Render stops at the last block.
    uint32_t blocks = std::min(RunLength(r.index), total - done);
    if (r.kind == 3)
      r.colour = colour();
    r.fullMode = drs4 ? rng() % 3 : 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (r.kind == 0) {
        r.values.push_back(colour() | colour() << 8);
        // The pattern is never 0 and its top bit is always clear, so both bytes of the pair appear
        // in the block.
        r.values.push_back(1 + rng() % 32767);
      }
      if (r.kind == 1)
        for (int k = 0; k < (r.fullMode == 0 ? 8 : r.fullMode == 1 ? 4 : 2); ++k)
          r.values.push_back(colour() | colour() << 8);
    }
    done += blocks;
    runs.push_back(r);
  }
  return runs;
}

// Codes each sample as its difference from the same channel's previous one, with a separate tree
// for each byte: 16-bit stereo uses four, in the order left low, left high, right low, right high.
// Bytes after the last whole frame are dropped.
std::vector<uint8_t> EncodeDeltaSound(const std::vector<uint8_t> &pcm, bool stereo, bool sixteen)
{
  const uint32_t frameBytes = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
  const size_t frames = pcm.size() / frameBytes;
  const uint32_t treeCount = 1u << ((stereo ? 1 : 0) + (sixteen ? 1 : 0));
  // Per frame the delta bytes in stream order (tree k codes byte k).
  auto sample = [&](size_t f, uint32_t ch) -> uint32_t {
    const uint8_t *p = &pcm[f * frameBytes + ch * (sixteen ? 2 : 1)];
    return sixteen ? uint32_t(p[0] | p[1] << 8) : p[0];
  };
  std::vector<std::vector<uint32_t>> deltas(treeCount);
  for (size_t f = 1; f < frames; ++f)
    for (uint32_t ch = 0; ch < (stereo ? 2u : 1u); ++ch) {
      // The difference wraps around: in 8 bits, going from 250 to 4 gives 10.
      uint32_t d = (sample(f, ch) - sample(f - 1, ch)) & (sixteen ? 0xFFFF : 0xFF);
      if (sixteen) {
        deltas[2 * ch].push_back(d & 0xFF);
        deltas[2 * ch + 1].push_back(d >> 8);
      } else {
        deltas[ch].push_back(d);
      }
    }
  std::vector<Tree> trees(treeCount);
  BitSink sink;
  sink.Put(1 | (stereo ? 2 : 0) | (sixteen ? 4 : 0), 3);
  for (uint32_t k = 0; k < treeCount; ++k) {
    std::map<uint32_t, uint64_t> w;
    for (uint32_t d : deltas[k])
      w[d]++;
    // A byte that changes by the same amount throughout gets a one-leaf tree and then takes no
    // bits per frame. A single frame has no differences, so its trees are written as empty.
    trees[k] = HuffmanTree(w);
    WriteByteTree(sink, trees[k]);
  }
  if (frames == 0)
    return sink.Padded(1);
  // First frame raw: right before left, high byte before low.
  for (int ch = stereo ? 1 : 0; ch >= 0; --ch) {
    uint32_t s = sample(0, uint32_t(ch));
    if (sixteen)
      sink.Put(s >> 8, 8);
    sink.Put(s & 0xFF, 8);
  }
  // The first frame has no difference, so entry i belongs to frame i + 1.
  for (size_t i = 0; i + 1 < frames; ++i)
    for (uint32_t k = 0; k < treeCount; ++k)
      sink.Code(trees[k].codes.at(deltas[k][i]));
  return sink.Padded(1);
}

// The leading length covers the header, the data and the padding: 5 compressed bytes make 8 + 5 =
// 13, padded to 16. The decoded size is stored only for compressed data.
std::vector<uint8_t> SoundChunk(const std::vector<uint8_t> &data, bool compressed, uint32_t decoded)
{
  std::vector<uint8_t> c(compressed ? 8 : 4, 0);
  c.insert(c.end(), data.begin(), data.end());
  while (c.size() % 4)
    c.push_back(0);
  uint32_t length = uint32_t(c.size());
  std::memcpy(c.data(), &length, 4);
  if (compressed)
    std::memcpy(c.data() + 4, &decoded, 4);
  return c;
}

// An unchanged palette gives an empty chunk, which WriteFile takes as no chunk at all. Otherwise
// each entry is kept, copied from the old palette or written out, tried in that order.
std::vector<uint8_t> PaletteChunk(const std::array<uint8_t, 768> &prev, const std::array<uint8_t, 768> &next)
{
  if (prev == next)
    return {};
  auto same = [&](uint32_t i, uint32_t s) { return std::equal(&next[3 * i], &next[3 * i + 3], &prev[3 * s]); };
  std::vector<uint8_t> c{0};
  for (uint32_t i = 0; i < 256;) {
    // Seven bits hold the count less one, so a run keeps at most 128 entries; ten unchanged
    // entries become 0x89.
    uint32_t keep = 0;
    while (i + keep < 256 && keep < 128 && same(i + keep, i + keep))
      ++keep;
    if (keep) {
      c.push_back(uint8_t(0x80 | (keep - 1)));
      i += keep;
      continue;
    }
    // Finds the longest match anywhere in the old palette, up to the 64 that six bits can count.
    // Among equal lengths the lowest source wins.
    uint32_t bestLen = 0, bestSource = 0;
    for (uint32_t s = 0; s < 256; ++s) {
      uint32_t n = 0;
      while (i + n < 256 && s + n < 256 && n < 64 && same(i + n, s + n))
        ++n;
      if (n > bestLen)
        bestLen = n, bestSource = s;
    }
    // Three entries copied from old entry 20 become 0x42, 0x14. A lone match is written out in
    // full instead.
    if (bestLen >= 2) {
      c.push_back(uint8_t(0x40 | (bestLen - 1)));
      c.push_back(uint8_t(bestSource));
      i += bestLen;
      continue;
    }
    // Six-bit components keep the first byte below 0x40, so it cannot be read as a keep or copy
    // code.
    c.push_back(uint8_t(next[3 * i] >> 2));
    c.push_back(uint8_t(next[3 * i + 1] >> 2));
    c.push_back(uint8_t(next[3 * i + 2] >> 2));
    ++i;
  }
  while (c.size() % 4)
    c.push_back(0);
  // The first byte was reserved for the length in four-byte words. Even 256 full entries make 1 +
  // 768 bytes, padded to 772, which is 193 words and fits.
  c[0] = uint8_t(c.size() / 4);
  return c;
}

// Lays out a 104-byte header, the frame sizes, the frame types, the tree block and then the
// frames.
std::vector<uint8_t> WriteFile(const FilePlan &plan)
{
  std::vector<std::vector<Run>> all;
  for (const FileFrame &f : plan.frames)
    all.push_back(f.runs);
  FrameTrees trees = MakeFrameTrees(all, plan.drs4, plan.escapes);
  const uint32_t n = uint32_t(plan.frames.size());
  std::vector<uint8_t> types(n, 0), frames;
  std::vector<uint32_t> sizes(n, 0);
  for (uint32_t k = 0; k < n; ++k) {
    const FileFrame &f = plan.frames[k];
    // Within a frame the palette comes first, then the sound tracks in order, then the video. The
    // type byte tells which are there: bit 0 for the palette, bit t + 1 for track t.
    std::vector<uint8_t> bytes = f.paletteChunk;
    if (!f.paletteChunk.empty())
      types[k] |= 1;
    for (uint32_t t = 0; t < 7; ++t)
      if (!f.sound[t].empty()) {
        types[k] |= uint8_t(2u << t);
        bytes.insert(bytes.end(), f.sound[t].begin(), f.sound[t].end());
      }
    std::vector<uint8_t> video = WriteVideo(trees, f.runs, plan.drs4);
    bytes.insert(bytes.end(), video.begin(), video.end());
    while (bytes.size() % 4)
      bytes.push_back(0);
    // The length is a multiple of four, so its two low bits are clear before sizeFlags is added.
    sizes[k] = uint32_t(bytes.size()) | f.sizeFlags;
    frames.insert(frames.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> out(104, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  std::memcpy(out.data(), plan.drs4 ? "DRS4" : "DRS2", 4);
  put(4, plan.width);
  put(8, plan.height);
  // With bit 0 of the flags set the header counts one frame fewer, although the tables and the
  // data hold all of them.
  put(12, n - (plan.flags & 1));
  put(16, uint32_t(plan.frameRate));
  put(20, plan.flags);
  for (int t = 0; t < 4; ++t)
    put(56 + 4 * t, trees.size[t]);
  for (int t = 0; t < 7; ++t)
    put(72 + 4 * t, plan.trackWord[t]);
  for (uint32_t s : sizes) {
    out.resize(out.size() + 4);
    std::memcpy(&out[out.size() - 4], &s, 4);
  }
  out.insert(out.end(), types.begin(), types.end());
  // The padding goes into the tree block so that the frames start at a multiple of 512, and the
  // header gets the padded size. Ten frames end the tables at 104 + 40 + 10 = 154, so a block of
  // 100 bytes grows to 358.
  std::vector<uint8_t> block = trees.block;
  while ((out.size() + block.size()) % 512)
    block.push_back(0);
  put(52, uint32_t(block.size()));
  out.insert(out.end(), block.begin(), block.end());
  out.insert(out.end(), frames.begin(), frames.end());
  return out;
}

}  // namespace drostkit
