// The tree walks and code lookups, inline for the frame decoder's inner loops.
#pragma once

#include "companion32/drosset/drost.h"

template <typename Buffer>
uint32_t DrostWalkSoundTree(DrostBitReader<Buffer> &reader, const DrostSoundTree &tree)
{
  uint32_t i = 0;
  uint32_t word = tree.node[0];
  // Codes are at most 30 bits: a longer walk belongs to a damaged stream and ends there.
  for (uint32_t steps = 0; !(word & DROST_LEAF_FLAG) && steps < DROST_MAX_CODE_BITS; ++steps) {
    i += reader.Bit() ? word : 1;
    if (i >= DROST_SOUND_TREE_WORDS)
      return 0;
    word = tree.node[i];
  }
  return word & 0xFF;
}

template <typename Buffer>
inline uint32_t DrostLookupValue(DrostBitReader<Buffer> &reader, DrostTreeTable *table, uint32_t t)
{
  const uint32_t bits = t == 3 ? DROST_TYPE_LOOKUP_BITS : DROST_LOOKUP_BITS;
  uint32_t entry = table->lookup[t][reader.Peek(bits)];
  reader.Drop(entry & 0xFF);
  uint32_t *nodes = table->nodes.data();
  const size_t n = table->nodes.size();
  const uint32_t u = table->notLeaf;
  size_t idx = entry >> 8;
  uint32_t word = nodes[idx];
  for (uint32_t steps = 0; (word & 0xFFFF) == u; ++steps) {
    if (steps == DROST_MAX_CODE_BITS) {
      word = 0;  // damaged: longer than any code
      break;
    }
    idx += reader.Bit() ? size_t(word >> 16) * 2 : 1;
    if (idx >= n) {
      word = 0;
      break;
    }
    word = nodes[idx];
  }
  // Recent values: a new value shifts R0 to R1 and R1 to R2; a repeat of R0 changes nothing.
  const DrostEscapeBlock &e = table->escape[t];
  if (word != nodes[e.slot[0]]) {
    nodes[e.slot[2]] = nodes[e.slot[1]];
    nodes[e.slot[1]] = nodes[e.slot[0]];
    nodes[e.slot[0]] = word;
  }
  return word >> 16;
}

template <typename Buffer>
inline uint32_t DrostLookupFullCode(DrostBitReader<Buffer> &reader, DrostTreeTable *table)
{
  uint32_t first = DrostLookupValue(reader, table, 2);
  return first << 16 | DrostLookupValue(reader, table, 2);
}

template <typename Buffer>
inline uint32_t DrostLookupMonoCode(DrostBitReader<Buffer> &reader, DrostTreeTable *table)
{
  uint32_t pair = DrostLookupValue(reader, table, 1);
  return pair << 16 | DrostLookupValue(reader, table, 0);
}
