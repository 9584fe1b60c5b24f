// Drosset Huffman trees on the writing side: symbol counts with the recent-value escapes, the
// code build with its sorted list, the stored form and the codes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/drostcomp.h"

// Builds and writes Huffman trees for byte or 16-bit symbols. A tree goes through a fixed cycle:
// clear, count the symbols, build, then emit the same symbols in the same order. The codes array
// holds counts until the build replaces them with codes. A 16-bit tree also tracks its three
// latest values, which can be written as short escape symbols, and it owns two byte trees that
// code the halves of its leaves. The presence of the low tree is what marks a tree as 16-bit.
DrostTree *DrostCompCreateTree(int eightBit)
{
  DrostTree *t = static_cast<DrostTree *>(std::calloc(1, sizeof(DrostTree)));
  if (!t)
    return nullptr;
  t->symbolCount = eightBit ? 256 : 65536;
  t->codes = static_cast<uint32_t *>(std::calloc(t->symbolCount, 4));
  t->lengths = static_cast<uint8_t *>(std::calloc(t->symbolCount, 1));
  if (!t->codes || !t->lengths) {
    DrostCompFreeTree(t);
    return nullptr;
  }
  if (!eightBit) {
    t->low = DrostCompCreateTree(1);
    t->high = DrostCompCreateTree(1);
    if (!t->low || !t->high) {
      DrostCompFreeTree(t);
      return nullptr;
    }
  }
  return t;
}

void DrostCompFreeTree(DrostTree *t)
{
  if (!t)
    return;
  DrostCompFreeTree(t->low);
  DrostCompFreeTree(t->high);
  std::free(t->codes);
  std::free(t->lengths);
  std::free(t);
}

void DrostCompBindTreeStream(DrostTree *t, FileStream *stream)
{
  t->stream = stream;
  if (t->low) {
    t->low->stream = stream;
    t->high->stream = stream;
  }
}

// Must come before each new count, since a build leaves codes in place of counts and symbol
// numbers in place of escape hits. Lengths are cleared too, or an old no-escape mark would survive
// the next build.
void DrostCompClearTreeCounts(DrostTree *t)
{
  std::memset(t->codes, 0, size_t(t->symbolCount) * 4);
  std::memset(t->lengths, 0, t->symbolCount);
  t->used = 0;
  t->depthError = 0;
  std::memset(t->recent, 0, sizeof t->recent);
  std::memset(t->escape, 0, sizeof t->escape);
}

// Forgets only the history; the codes stay usable.
void DrostCompResetTreeStats(DrostTree *t)
{
  std::memset(t->recent, 0, sizeof t->recent);
}

// A value found at index 1 ends up twice: a, b, c becomes b, a, b.
static void ShiftRecent(DrostTree *t, uint32_t value)
{
  t->recent[2] = t->recent[1];
  t->recent[1] = t->recent[0];
  t->recent[0] = value;
}

void DrostCompCountSymbol(DrostTree *t, uint32_t value)
{
  t->used = 1;
  if (t->low) {
    for (int i = 0; i < 3; ++i) {
      if (value == t->recent[i]) {
        // A repeat is credited to its escape, but the value still needs a leaf in case the escape
        // gets no code. This happens for a leading 0, as the history starts out as zeros.
        if (t->codes[value] == 0)
          t->codes[value] = 1;
        ++t->escape[i];
        if (i != 0)
          ShiftRecent(t, value);
        return;
      }
    }
    ShiftRecent(t, value);
  }
  ++t->codes[value];
}

static void WriteCode(DrostTree *t, uint32_t symbol)
{
  uint32_t n = t->lengths[symbol];
  ++t->symbolsWritten;
  t->bits += n;
  // The only symbol of a tree has length 0 and costs no bits.
  if (n)
    StreamWriteBits(t->stream, t->codes[symbol], n);
}

void DrostCompEmitSymbol(DrostTree *t, uint32_t value)
{
  uint32_t symbol = value;
  if (t->low) {
    for (int i = 0; i < 3; ++i) {
      if (value == t->recent[i]) {
        // On equal lengths the plain value is written.
        if (t->lengths[t->escape[i]] < t->lengths[value])
          symbol = t->escape[i];
        break;
      }
    }
    // The history follows the value, not the symbol written, and moves exactly as in
    // DrostCompCountSymbol.
    if (value != t->recent[0])
      ShiftRecent(t, value);
    ++t->symbolsWritten;  // 16-bit trees count two per symbol
  }
  WriteCode(t, symbol);
}

void DrostCompWriteLeaf(DrostTree *low, DrostTree *high, FileStream *stream, uint32_t value)
{
  StreamWriteBits(stream, 0, 1);
  if (!low) {
    StreamWriteBits(stream, value & 0xFF, 8);
    return;
  }
  // The byte trees must already be built, as their codes spell the leaf.
  uint32_t n = low->lengths[value & 0xFF];
  if (n)
    StreamWriteBits(stream, low->codes[value & 0xFF], n);
  n = high->lengths[value >> 8];
  if (n)
    StreamWriteBits(stream, high->codes[value >> 8], n);
}

namespace {

// The build's work: inner-node counts and children, the sorted list of (symbol or node).
struct BuildWork {
  std::vector<uint32_t> nodeCount, left, right;
  uint32_t nodes = 0;
};

struct ListEntry {
  uint32_t count;
  // Below DROST_TREE_NODE a symbol, from there on an inner node's index plus that base.
  uint32_t item;
};

// `DrostCompInsertSorted`: descending counts; a new entry goes after every entry whose count is
// greater or equal; an equal-count tail lends its first entry to the end instead of shifting.
void DrostCompInsertSorted(std::vector<ListEntry> &list, ListEntry e)
{
  size_t lo = 0, hi = list.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (list[mid].count >= e.count)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == list.size()) {
    list.push_back(e);
  } else if (list[lo].count == list.back().count) {
    // Inserting 7 into A9, B5, C5, D5 gives A9, 7, C5, D5, B5. The order of ties decides which
    // items are paired, so a plain insert would change the codes.
    list.push_back(list[lo]);
    list[lo] = e;
  } else {
    list.insert(list.begin() + ptrdiff_t(lo), e);
  }
}

// `DrostCompAssignCodes`: depth-first from the root.
void DrostCompAssignCodes(DrostTree *t, const BuildWork &w, uint32_t item, uint32_t code,
                          uint32_t depth)
{
  if (item < DROST_TREE_NODE) {
    if (depth > DROST_MAX_CODE_BITS) {
      t->depthError = 1;
      return;
    }
    t->codes[item] = code;
    t->lengths[item] = uint8_t(depth);
    return;
  }
  // A node at the limit would put its children beyond it.
  if (depth >= DROST_MAX_CODE_BITS) {
    t->depthError = 1;
    return;
  }
  uint32_t n = item - DROST_TREE_NODE;
  DrostCompAssignCodes(t, w, w.left[n], code, depth + 1);
  // The first step from the root is the lowest bit: right, left, right gives code 5 with length 3.
  DrostCompAssignCodes(t, w, w.right[n], code | (1u << depth), depth + 1);
}

// `DrostCompMeasureSubtree`: 8 bytes per inner node.
uint64_t DrostCompMeasureSubtree(const BuildWork &w, uint32_t item)
{
  if (item < DROST_TREE_NODE)
    return 0;
  uint32_t n = item - DROST_TREE_NODE;
  return 8 + DrostCompMeasureSubtree(w, w.left[n]) + DrostCompMeasureSubtree(w, w.right[n]);
}

// `DrostCompCheckTreeSize`: the root's left subtree and that of every node on its right spine.
bool DrostCompCheckTreeSize(const BuildWork &w, uint32_t root)
{
  // Right children need no measure of their own, since the walk goes on to them and checks their
  // left side.
  for (uint32_t item = root; item >= DROST_TREE_NODE;) {
    uint32_t n = item - DROST_TREE_NODE;
    if (DrostCompMeasureSubtree(w, w.left[n]) > DROST_SUBTREE_LIMIT)
      return false;
    item = w.right[n];
  }
  return true;
}

// `DrostCompWriteTreeNodes`: the children of an inner node in pre-order.
void DrostCompWriteTreeNodes(DrostTree *t, const BuildWork &w, uint32_t item)
{
  uint32_t n = item - DROST_TREE_NODE;
  for (uint32_t child : {w.left[n], w.right[n]}) {
    if (child >= DROST_TREE_NODE) {
      StreamWriteBits(t->stream, 1, 1);
      t->bits += 8;
      DrostCompWriteTreeNodes(t, w, child);
    } else {
      DrostCompWriteLeaf(t->low, t->high, t->stream, child);
    }
  }
}

// Writes in this order: a used bit, the low and high trees, the three escapes, the nodes and a
// closing 0 bit. Byte trees have no inner trees or escapes.
int32_t BuildTree(DrostTree *t, BuildWork &w)
{
  std::memset(t->recent, 0, sizeof t->recent);
  FileStream *s = t->stream;
  if (!t->used) {
    StreamWriteBits(s, 0, 1);
    return 12;
  }
  StreamWriteBits(s, 1, 1);
  if (t->low) {
    DrostCompClearTreeCounts(t->low);
    DrostCompClearTreeCounts(t->high);
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
      // Each escape takes the next symbol with no count: with 0, 1 and 3 in use they become 2, 4
      // and 5.
      while (v < 0xFFFF && t->codes[v] != 0)
        ++v;
      // An escape needs at least 32 hits to get a leaf; otherwise it is only marked. The field
      // then changes from hit count to symbol number.
      if (t->escape[i] > 31)
        t->codes[v] = t->escape[i];
      else
        t->lengths[v] = DROST_NO_ESCAPE_LENGTH;
      t->escape[i] = v;
      if (v < 0xFFFF)
        ++v;
    }
  }
  std::vector<ListEntry> list;
  for (uint32_t v = 0; v < t->symbolCount; ++v) {
    if (t->codes[v] == 0)
      continue;
    if (t->low) {
      // Each leaf is stored once, so its bytes count once, however frequent the symbol is.
      DrostCompCountSymbol(t->low, v & 0xFF);
      DrostCompCountSymbol(t->high, v >> 8);
    }
    DrostCompInsertSorted(list, {t->codes[v], v});
  }
  if (t->low) {
    if (BuildTree(t->low, w) < 0 || BuildTree(t->high, w) < 0)
      return -1;
  }
  auto writeEscapes = [&] {
    if (t->low)
      for (uint32_t e : t->escape)
        StreamWriteBits(s, e, 16);
  };
  // A used tree has at least one counted symbol, so the list is never empty here.
  if (list.size() == 1) {
    t->lengths[list[0].item] = 0;
    writeEscapes();
    DrostCompWriteLeaf(t->low, t->high, s, list[0].item);
    StreamWriteBits(s, 0, 1);
    return 20;
  }
  while (list.size() >= 2) {
    // The rarest item goes right. Counts 5, 3, 2 first join 3 and 2 into a node of 5, which sorts
    // after the symbol of 5; the codes become 0 (1 bit), 1 and 3 (2 bits each).
    ListEntry right = list.back();
    list.pop_back();
    ListEntry left = list.back();
    list.pop_back();
    uint32_t n = w.nodes++;
    w.nodeCount[n] = left.count + right.count;
    w.left[n] = left.item;
    w.right[n] = right.item;
    DrostCompInsertSorted(list, {w.nodeCount[n], DROST_TREE_NODE + n});
  }
  uint32_t root = list[0].item;
  // Escapes that are never written keep their mark; the codes replace the counts.
  for (uint32_t v = 0; v < t->symbolCount; ++v)
    if (t->lengths[v] != DROST_NO_ESCAPE_LENGTH)
      t->codes[v] = 0;
  DrostCompAssignCodes(t, w, root, 0, 0);
  if (t->depthError)
    return -1;
  writeEscapes();
  StreamWriteBits(s, 1, 1);
  if (!DrostCompCheckTreeSize(w, root))
    return -1;
  // During the build this field counts bytes, 8 per inner node. Two inner nodes give a size of 16
  // + 16 = 32.
  t->bits = 8;  // the root
  DrostCompWriteTreeNodes(t, w, root);
  StreamWriteBits(s, 0, 1);
  int32_t size = int32_t(16 + t->bits);
  t->bits = 0;
  return size;
}

}  // namespace

// Returns the tree's size in bytes, or -1 if a code is too long or a subtree too large; by then
// part of the tree is already on the stream.
int32_t DrostCompBuildTree(DrostTree *t)
{
  BuildWork w;
  w.nodeCount.assign(65536, 0);
  w.left.assign(65536, 0);
  w.right.assign(65536, 0);
  return BuildTree(t, w);
}
