// Drosset trees: the 8-bit trees of sound chunks and byte sub-trees, the four 16-bit video trees
// with their escape slots, the not-a-leaf value and the direct lookup tables.
#include <cstring>

#include "companion32/drosset/drost_lookup.h"

namespace {

const uint32_t kEndMarker = 0xFFFFFFFFu;
const uint32_t kNoNode = 0xFFFFFFFEu;

// Pre-order node reading shared by both tree kinds. leaf(slot) stores a leaf, inner(slot, words)
// stores the distance to the right child once the left subtree is complete. Returns the node
// count, or -1 for a damaged tree (too many nodes, a second root, bits past the data).
template <typename Buffer, typename Leaf, typename Inner>
int64_t ReadPreorder(DrostBitReader<Buffer> &reader, uint32_t capacity, std::vector<uint32_t> &stack,
                     Leaf leaf, Inner inner)
{
  stack.clear();
  stack.push_back(kEndMarker);
  stack.push_back(kNoNode);
  uint32_t next = 0;
  for (;;) {
    uint32_t bit = reader.Bit();
    if (reader.PastEnd())
      return -1;
    if (stack.back() == kEndMarker)
      return bit ? -1 : int64_t(next);  // the terminator, or a second root
    if (next >= capacity)
      return -1;
    if (bit) {
      stack.push_back(next++);
      continue;
    }
    if (!leaf(next++))
      return -1;
    uint32_t top = stack.back();
    stack.pop_back();
    if (top != kNoNode && !inner(top, next - top))
      return -1;
  }
}

template <typename Buffer>
bool ReadSoundTree(DrostBitReader<Buffer> &reader, DrostSoundTree *tree, std::vector<uint32_t> &stack)
{
  std::memset(tree->node, 0, sizeof tree->node);
  int64_t count = ReadPreorder(
      reader, DROST_SOUND_TREE_WORDS - 1, stack,
      [&](uint32_t slot) {
        tree->node[slot] = DROST_LEAF_FLAG | reader.Raw8();
        return true;
      },
      [&](uint32_t slot, uint32_t distance) {
        tree->node[slot] = distance;
        return true;
      });
  return count > 0 && !reader.PastEnd();
}

struct BuildScratch {
  DrostSoundTree low, high;
  std::vector<uint32_t> stack;
};

// One 16-bit tree into nodes[base, base + words). Leaves are marked by bit 0 until U is known.
bool BuildOneTree(DrostBitReader64 &reader, DrostTreeTable *table, uint32_t t, BuildScratch &s,
                  bool *empty)
{
  uint32_t base = table->nodeStart[t];
  uint32_t words = table->treeSize[t] / 4;
  uint32_t *nodes = table->nodes.data() + base;
  DrostEscapeBlock &esc = table->escape[t];
  esc = DrostEscapeBlock{0, {base, base, base}};
  *empty = reader.Bit() == 0;
  if (*empty)
    return !reader.PastEnd();
  // Both byte sub-trees are always written; a missing one belongs to a damaged file.
  if (!reader.Bit() || !ReadSoundTree(reader, &s.low, s.stack))
    return false;
  if (!reader.Bit() || !ReadSoundTree(reader, &s.high, s.stack))
    return false;
  uint32_t escValue[3];
  for (uint32_t &e : escValue)
    e = reader.Raw16();
  bool carried[3] = {false, false, false};
  int64_t count = ReadPreorder(
      reader, words, s.stack,
      [&](uint32_t slot) {
        uint32_t v = DrostWalkSoundTree(reader, s.low);
        v |= DrostWalkSoundTree(reader, s.high) << 8;
        for (int i = 0; i < 3; ++i)
          if (v == escValue[i]) {
            esc.slot[i] = base + slot;
            carried[i] = true;
            nodes[slot] = 1;  // a leaf of value 0 until a frame sets its recent value
            return true;
          }
        nodes[slot] = v << 16 | 1;
        return true;
      },
      [&](uint32_t slot, uint32_t distance) {
        // The distance is twice the leaves of the left subtree, which must fit 16 bits.
        if (distance / 2 > 0xFFFF)
          return false;
        nodes[slot] = (distance / 2) << 16;
        return true;
      });
  if (count <= 0)
    return false;
  uint32_t spare = uint32_t(count);
  for (int i = 0; i < 3; ++i)
    if (!carried[i]) {
      if (spare >= words)
        return false;
      esc.slot[i] = base + spare++;
    }
  return true;
}

void FillLookup(DrostTreeTable *table, uint32_t t, bool empty)
{
  const uint32_t bits = t == 3 ? DROST_TYPE_LOOKUP_BITS : DROST_LOOKUP_BITS;
  const uint32_t root = table->nodeStart[t];
  const uint32_t *nodes = table->nodes.data();
  for (uint32_t i = 0; i < (1u << bits); ++i) {
    uint32_t node = root, used = 0;
    while (!empty && used < bits && (nodes[node] & 0xFFFF) == table->notLeaf) {
      node += ((i >> used) & 1) ? (nodes[node] >> 16) * 2 : 1;
      ++used;
    }
    table->lookup[t][i] = node << 8 | used;
  }
  for (uint32_t i = 1u << bits; i < (1u << DROST_LOOKUP_BITS); ++i)
    table->lookup[t][i] = table->lookup[t][i & ((1u << bits) - 1)];
}

}  // namespace

template <typename Buffer>
bool DrostReadSoundTree(DrostBitReader<Buffer> &reader, DrostSoundTree *tree)
{
  std::vector<uint32_t> stack;
  stack.reserve(DROST_SOUND_TREE_WORDS + 2);
  return ReadSoundTree(reader, tree, stack);
}
template bool DrostReadSoundTree(DrostBitReader32 &, DrostSoundTree *);
template bool DrostReadSoundTree(DrostBitReader64 &, DrostSoundTree *);

bool DrostBuildTrees(const uint8_t *treeBlock, size_t treeBytes, DrostTreeTable *table,
                     const uint32_t treeSize[DROST_TREES])
{
  uint32_t total = 0;
  for (uint32_t t = 0; t < DROST_TREES; ++t) {
    if (treeSize[t] < 12 || treeSize[t] > DROST_MAX_TREE_SIZE || treeSize[t] % 4)
      return false;
    table->treeSize[t] = treeSize[t];
    table->nodeStart[t] = total;
    total += treeSize[t] / 4;
  }
  table->nodes.assign(total, 0);
  table->notLeaf = 0;
  DrostBitReader64 reader;
  reader.Start(treeBlock, treeBytes);
  BuildScratch scratch;
  scratch.stack.reserve(1024);
  bool empty[DROST_TREES];
  for (uint32_t t = 0; t < DROST_TREES; ++t)
    if (!BuildOneTree(reader, table, t, scratch, &empty[t]))
      return false;
  // U: the lowest value that no leaf carries (escape slots count as value 0).
  std::vector<uint8_t> used(65536, 0);
  for (uint32_t w : table->nodes)
    if (w & 1)
      used[w >> 16] = 1;
  uint32_t u = 0;
  while (u < 65536 && used[u])
    ++u;
  if (u == 65536)
    return false;
  table->notLeaf = u;
  for (uint32_t &w : table->nodes)
    w = (w & 1) ? ((w >> 16) << 16 | (w >> 16)) : ((w & 0xFFFF0000u) | u);
  for (uint32_t t = 0; t < DROST_TREES; ++t)
    FillLookup(table, t, empty[t]);
  DrostResetEscapes(table);
  return true;
}

void DrostResetEscapes(DrostTreeTable *table)
{
  for (const DrostEscapeBlock &e : table->escape)
    for (uint32_t slot : e.slot)
      table->nodes[slot] = e.initial;
}
