// Drosset files: the on-disk header shared by the writers and the playback library, the video
// trees and code lookups, and the frame decoder. Platform-free: no Windows headers here.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// ---- File format ------------------------------------------------------------------------------

enum : uint32_t {
  DROST_HEADER_BYTES = 104,
  DROST_TRACKS = 7,
  DROST_TREES = 4,
  DROST_FIRST_FRAME_ALIGN = 512,
  DROST_MAX_SIDE = 16384,                  // bound on width and stored height
  DROST_MAX_TREE_SIZE = 16 + 8 * 65535,    // largest decoder size a writer can produce
};

// Header flag bits.
enum : uint32_t {
  DFH_RING_FRAME = 1u << 0,
  DFH_INTERLACED = 1u << 1,
  DFH_DOUBLED = 1u << 2,
};

// Per-track word.
enum : uint32_t {
  DTF_RATE_MASK = 0x00FFFFFFu,
  DTF_TRANSFORM = (1u << 26) | (1u << 27),
  DTF_TRANSFORM_MODE_ON = 1u << 26,
  DTF_TRANSFORM_MODE_OFF = 1u << 27,
  DTF_STEREO = 1u << 28,
  DTF_16BIT = 1u << 29,
  DTF_PRESENT = 1u << 30,
  DTF_COMPRESSED = 1u << 31,
};

// Frame-size entry flags (low two bits) and frame-type byte bits.
enum : uint32_t {
  DFS_KEY_FRAME = 1u << 0,
  DFS_FLAG_MASK = 3u,
  DFT_PALETTE = 1u << 0,
};
inline constexpr uint32_t DrostFrameTypeSound(uint32_t track) { return 2u << track; }

// Block kinds of a run symbol.
enum : uint32_t { DROST_TWO_COLOUR = 0, DROST_FULL = 1, DROST_SKIP = 2, DROST_SOLID = 3 };

struct DrostFileHeader {
  char magic[4];                 // "DRS4", or "DRS2" for the earlier revision
  uint32_t width;
  uint32_t height;               // stored rows
  uint32_t frameCount;           // ring frame not counted
  int32_t frameRate;             // >0 ms per frame, <0 minus duration in 10 us units, 0 none
  uint32_t flags;
  uint32_t soundChunkMax[DROST_TRACKS];  // informative only: writers disagree on its meaning
  uint32_t treeBytes;
  uint32_t treeSize[DROST_TREES];
  uint32_t trackWord[DROST_TRACKS];
  uint32_t reserved;
};
static_assert(sizeof(DrostFileHeader) == DROST_HEADER_BYTES, "the header is 104 bytes on every target");
static_assert(offsetof(DrostFileHeader, treeBytes) == 52 && offsetof(DrostFileHeader, trackWord) == 72,
              "header field offsets");

// Where the parts of a file lie, worked out from a checked header.
struct DrostLayout {
  uint32_t tableFrames;     // entries in both frame tables (ring frame included)
  uint64_t sizeTableOffset;
  uint64_t typeTableOffset;
  uint64_t treeOffset;
  uint64_t firstFrameOffset;
  bool drs4;
};

enum DrostHeaderResult { DROST_HEADER_OK, DROST_HEADER_MAGIC, DROST_HEADER_DAMAGED };

// Reads and checks the first 104 bytes of a file of fileSize bytes: picture sides multiples of 4
// within bounds, tables and trees inside the file, tree sizes a writer can produce.
DrostHeaderResult DrostParseHeader(const uint8_t *bytes, size_t available, uint64_t fileSize,
                                   DrostFileHeader *header, DrostLayout *layout);

// Decoded length of a run index.
uint32_t DrostRunLength(uint32_t index);

// ---- Bit reader --------------------------------------------------------------------------------

// Least significant bit first over a bounded byte range; zeros past the end (and overrun set).
// One template serves both buffer widths; they give identical results.
template <typename Buffer>
struct DrostBitReader {
  static constexpr unsigned kBits = sizeof(Buffer) * 8;
  const uint8_t *pos = nullptr;
  const uint8_t *end = nullptr;
  Buffer buf = 0;
  unsigned count = 0;  // bits held in buf
  size_t padBytes = 0; // zero bytes shifted in past the end

  void Start(const uint8_t *data, size_t size)
  {
    pos = data;
    end = data + size;
    buf = 0;
    count = 0;
    padBytes = 0;
  }
  void Fill()
  {
    // Whole bytes up to the buffer's width in one load while 8 bytes remain.
    if (size_t(end - pos) >= 8 && count <= kBits - 8) {
      unsigned take = (kBits - count) / 8;
      uint64_t w;
      std::memcpy(&w, pos, 8);
      if (take < 8)
        w &= (uint64_t(1) << (take * 8)) - 1;
      buf |= Buffer(w) << count;
      pos += take;
      count += take * 8;
      return;
    }
    while (count <= kBits - 8) {
      uint8_t byte = 0;
      if (pos < end)
        byte = *pos++;
      else
        ++padBytes;
      buf |= Buffer(byte) << count;
      count += 8;
    }
  }
  uint32_t Bit()
  {
    if (count == 0)
      Fill();
    uint32_t bit = uint32_t(buf & 1u);
    buf >>= 1;
    --count;
    return bit;
  }
  // The next n bits (n <= 24) without taking them.
  uint32_t Peek(unsigned n)
  {
    if (count < n)
      Fill();
    return uint32_t(buf) & ((1u << n) - 1u);
  }
  void Drop(unsigned n)
  {
    buf >>= n;
    count -= n;
  }
  uint32_t Raw8()
  {
    uint32_t v = Peek(8);
    Drop(8);
    return v;
  }
  uint32_t Raw16()
  {
    uint32_t lo = Raw8();
    return lo | (Raw8() << 8);
  }
  // True once more bits were taken than the range holds.
  bool PastEnd() const { return uint64_t(padBytes) * 8 > count; }
};
using DrostBitReader32 = DrostBitReader<uint32_t>;
using DrostBitReader64 = DrostBitReader<uint64_t>;

// ---- Trees -------------------------------------------------------------------------------------

enum : uint32_t {
  DROST_SOUND_TREE_WORDS = 512,  // a 2048-byte area: at most 511 nodes
  DROST_MAX_CODE_BITS = 30,
  DROST_LEAF_FLAG = 0x80000000u,
};

// An 8-bit tree in pre-order: inner node = word distance to its right child, leaf = flag | value.
struct DrostSoundTree {
  uint32_t node[DROST_SOUND_TREE_WORDS];
};

// Reads node bits, leaves and terminator (no presence bit). False for a damaged tree: more than
// 511 nodes, codes longer than 30 bits, a second root, or bits past the end of the data.
template <typename Buffer>
bool DrostReadSoundTree(DrostBitReader<Buffer> &reader, DrostSoundTree *tree);
// Walks a tree read above to its leaf value.
template <typename Buffer>
uint32_t DrostWalkSoundTree(DrostBitReader<Buffer> &reader, const DrostSoundTree &tree);

struct DrostEscapeBlock {
  uint32_t initial;      // initial recent value, a node word
  uint32_t slot[3];      // node indices of the slots of E0, E1, E2 (R0, R1, R2)
};

enum : uint32_t {
  DROST_LOOKUP_BITS = 12,
  DROST_TYPE_LOOKUP_BITS = 10,
};

// The four video trees of a file: 0 patterns, 1 colour pairs, 2 full-block values, 3 run symbols.
// Nodes: inner = (leaves of the left subtree) << 16 | U; leaf = value << 16 | value.
// A lookup entry is node index << 8 | bits used.
struct DrostTreeTable {
  uint32_t treeSize[DROST_TREES];
  uint32_t lookup[DROST_TREES][1u << DROST_LOOKUP_BITS];
  uint32_t notLeaf;                        // U
  DrostEscapeBlock escape[DROST_TREES];
  uint32_t nodeStart[DROST_TREES];         // first node index of each tree
  std::vector<uint32_t> nodes;
};

// Builds the four trees from the tree block. False (damaged file) when a tree needs more words
// than its size, a sub-tree is missing or damaged, the block is too short, or no U exists.
bool DrostBuildTrees(const uint8_t *treeBlock, size_t treeBytes, DrostTreeTable *table,
                     const uint32_t treeSize[DROST_TREES]);

// Sets each tree's recent values to its initial value (start of every frame's video data).
void DrostResetEscapes(DrostTreeTable *table);

// One value of tree t, with the recent-value update.
template <typename Buffer>
uint32_t DrostLookupValue(DrostBitReader<Buffer> &reader, DrostTreeTable *table, uint32_t t);
// Two full-block values: first << 16 | second.
template <typename Buffer>
uint32_t DrostLookupFullCode(DrostBitReader<Buffer> &reader, DrostTreeTable *table);
// Colour pair << 16 | pattern.
template <typename Buffer>
uint32_t DrostLookupMonoCode(DrostBitReader<Buffer> &reader, DrostTreeTable *table);

// ---- Frame decoder -----------------------------------------------------------------------------

enum : uint8_t {
  DROST_MODE_16BIT = 0x80,
  DROST_MODE_555 = 0x80,
  DROST_MODE_565 = 0xC0,
  DROST_MODE_DRS4 = 0x02,
};

struct DrostOutputTarget {
  uint8_t kind;            // 1 once described
  uint8_t rowsDoubled;
  uint8_t mode;            // DROST_MODE_*
  uint8_t wide64;          // 1: decode with the 64-bit reader buffer
  uint8_t *firstPixel;
  uint32_t blocksAcross;
  uint32_t blockRows;
  ptrdiff_t rowStep;       // bytes between written rows; negative bottom-up
  uint32_t width;
  uint32_t rows;           // stored rows
  // Changed-area reader state.
  uint8_t rectFinished;
  uint32_t rectPosition;
  std::vector<uint8_t> changedMap;  // one byte per 16 blocks, then a 0 byte
  uint16_t palette16[256];
};

// Describes a destination: stored picture width x rows, top-left at firstPixel, rowStep apart
// (twice the pitch for interlaced, negative for bottom-up); mode as above.
void DrostInitTarget(DrostOutputTarget *target, uint32_t width, uint32_t rows, uint8_t *firstPixel,
                     ptrdiff_t rowStep, bool rowsDoubled, uint8_t mode, bool wide64);

// Decodes one frame's video data (size bytes) into the target. Reads stay inside the data.
void DrostDecodeFrame(const uint8_t *video, size_t size, DrostTreeTable *table, DrostOutputTarget *target);

struct DrostRect {
  int32_t x, y, width, height;
};
// After a decode, the changed areas one at a time: 1 with a rectangle, 0 when there are no more.
int DrostNextChangedRect(DrostOutputTarget *target, DrostRect *rect);

// Expander n of the pattern rows: two 4-pixel rows (lowest byte leftmost) for colour pair c0|c1<<8.
using DrostPatternRowsFn = void (*)(uint32_t pair, uint32_t *row0, uint32_t *row1);
extern const std::array<DrostPatternRowsFn, 256> DrostPatternRows;
