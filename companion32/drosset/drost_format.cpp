// Drosset file header: reading and checking it before any size in it becomes a table or a buffer.
#include "companion32/drosset/drost.h"

#include <cstring>

uint32_t DrostRunLength(uint32_t index)
{
  // The frame decoder passes v >> 2, where a solid run's colour still sits above the six index
  // bits.
  index &= 63;
  // Index 58 gives 59 blocks, 59 jumps to 128, and 63 gives 2048.
  return index < 59 ? index + 1 : 128u << (index - 59);
}

// The header is filled before its fields are checked, so it may hold refused values; the layout is
// written only on success.
DrostHeaderResult DrostParseHeader(const uint8_t *bytes, size_t available, uint64_t fileSize,
                                   DrostFileHeader *header, DrostLayout *layout)
{
  if (available < DROST_HEADER_BYTES || fileSize < DROST_HEADER_BYTES)
    return DROST_HEADER_DAMAGED;
  std::memcpy(header, bytes, DROST_HEADER_BYTES);
  bool drs4 = std::memcmp(header->magic, "DRS4", 4) == 0;
  if (!drs4 && std::memcmp(header->magic, "DRS2", 4) != 0)
    return DROST_HEADER_MAGIC;
  const DrostFileHeader &h = *header;
  if (h.width == 0 || h.height == 0 || h.width % 4 || h.height % 4 || h.width > DROST_MAX_SIDE ||
      h.height > DROST_MAX_SIDE)
    return DROST_HEADER_DAMAGED;
  for (uint32_t size : h.treeSize)
    if (size < 12 || size > DROST_MAX_TREE_SIZE || size % 4)
      return DROST_HEADER_DAMAGED;
  // 64 bits keep a count of 0xFFFFFFFF plus the ring frame from wrapping to 0.
  uint64_t frames = uint64_t(h.frameCount) + ((h.flags & DFH_RING_FRAME) ? 1 : 0);
  if (frames == 0 || frames > 0xFFFFFFFFull)
    return DROST_HEADER_DAMAGED;
  DrostLayout l;
  l.tableFrames = uint32_t(frames);
  l.sizeTableOffset = DROST_HEADER_BYTES;
  // Four bytes per size entry, one per type: ten frames put the types at 104 + 40 = 144 and the
  // trees at 154.
  l.typeTableOffset = l.sizeTableOffset + 4 * frames;
  l.treeOffset = l.typeTableOffset + frames;
  l.firstFrameOffset = l.treeOffset + h.treeBytes;
  l.drs4 = drs4;
  if (l.firstFrameOffset > fileSize)
    return DROST_HEADER_DAMAGED;
  *layout = l;
  return DROST_HEADER_OK;
}
