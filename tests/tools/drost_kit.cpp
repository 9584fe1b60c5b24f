// Test-side Drosset stream writer and the plain renderer of block runs.
#include "drost_kit.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace drostkit {

void BitSink::Put(uint32_t value, unsigned n)
{
  for (unsigned i = 0; i < n; ++i, ++bits) {
    if (bits % 8 == 0)
      bytes.push_back(0);
    if ((value >> i) & 1)
      bytes.back() |= uint8_t(1u << (bits % 8));
  }
}

void BitSink::Code(const std::string &branches)
{
  for (char c : branches)
    Put(c == '1' ? 1 : 0, 1);
}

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

Tree HuffmanTree(const std::map<uint32_t, uint64_t> &weights)
{
  Tree t;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  std::vector<Tree::Node> pool;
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

Tree ChainTree(const std::vector<uint32_t> &values)
{
  Tree t;
  if (values.size() == 1)
    t.nodes.push_back({-1, -1, values[0]});
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    int self = int(t.nodes.size());
    t.nodes.push_back({self + 1, self + 2, 0});
    t.nodes.push_back({-1, -1, values[i]});
    if (i + 2 == values.size())
      t.nodes.push_back({-1, -1, values[i + 1]});
  }
  t.FindCodes();
  return t;
}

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

uint32_t VideoTree::DecoderSize() const
{
  if (!present)
    return 12;
  return shape.nodes.size() == 1 ? 20 : 16 + 8 * shape.InnerCount();
}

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

void VideoTree::Encode(BitSink &sink, uint32_t x)
{
  std::string code;
  for (int i = 0; i < 3 && code.empty(); ++i)
    if (recent[i] == x && shape.codes.count(escape[i]))
      code = shape.codes.at(escape[i]);
  if (code.empty())
    code = shape.codes.at(x);
  sink.Code(code);
  if (x != recent[0]) {
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = x;
  }
}

VideoTree MakeVideoTree(const std::map<uint32_t, uint64_t> &weights, bool useEscapes)
{
  VideoTree t;
  std::map<uint32_t, uint64_t> w = weights;
  uint32_t e = 0;
  for (int i = 0; i < 3; ++i) {
    while (weights.count(e))
      ++e;
    t.escape[i] = e++;
    if (useEscapes && !weights.empty())
      w[t.escape[i]] = 1 + (weights.begin()->second / 2);
  }
  t.present = !weights.empty();
  if (!t.present)
    return t;
  t.shape = HuffmanTree(w);
  std::map<uint32_t, uint64_t> lo, hi;
  for (auto [v, n] : w) {
    lo[v & 0xFF] += n;
    hi[v >> 8] += n;
  }
  t.low = HuffmanTree(lo);
  t.high = HuffmanTree(hi);
  return t;
}

uint32_t RunLength(uint32_t index)
{
  return index < 59 ? index + 1 : 128u << (index - 59);
}

// Values each tree codes for a run, in stream order.
static void RunSymbols(const Run &r, bool drs4, std::map<uint32_t, uint64_t> w[4])
{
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

std::vector<uint8_t> WriteVideo(FrameTrees &trees, const std::vector<Run> &runs, bool drs4)
{
  BitSink sink;
  for (VideoTree &t : trees.tree)
    t.ResetRecent();
  for (const Run &r : runs) {
    trees.tree[3].Encode(sink, r.Symbol());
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

std::vector<uint8_t> Render(const std::vector<Run> &runs, uint32_t width, uint32_t rows, bool drs4,
                            std::vector<uint8_t> pic)
{
  const uint32_t across = width / 4, total = across * (rows / 4);
  uint32_t block = 0;
  auto px = [&](uint32_t b, uint32_t x, uint32_t y) -> uint8_t & {
    return pic[((b / across) * 4 + y) * width + (b % across) * 4 + x];
  };
  // Row from a full value pair: second's low, second's high, first's low, first's high.
  auto fullRow = [&](uint32_t b, uint32_t y, uint32_t first, uint32_t second) {
    px(b, 0, y) = uint8_t(second);
    px(b, 1, y) = uint8_t(second >> 8);
    px(b, 2, y) = uint8_t(first);
    px(b, 3, y) = uint8_t(first >> 8);
  };
  for (const Run &r : runs) {
    uint32_t n = RunLength(r.index);
    size_t v = 0;
    for (uint32_t k = 0; k < n && block < total; ++k, ++block) {
      if (r.kind == 0) {
        uint32_t pair = r.values[v++], pattern = r.values[v++];
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x)
            px(block, x, y) = uint8_t((pattern >> (4 * y + x)) & 1 ? pair >> 8 : pair);
      } else if (r.kind == 1) {
        uint32_t mode = drs4 ? r.fullMode : 0;
        if (mode == 0) {
          for (uint32_t y = 0; y < 4; ++y, v += 2)
            fullRow(block, y, r.values[v], r.values[v + 1]);
        } else if (mode == 1) {
          for (uint32_t y = 0; y < 4; y += 2, v += 2) {
            fullRow(block, y, r.values[v], r.values[v + 1]);
            fullRow(block, y + 1, r.values[v], r.values[v + 1]);
          }
        } else {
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
