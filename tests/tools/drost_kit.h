// Test-side Drosset stream writer: bits least significant first, trees in their stored form
// (with escape values), and the video data of block runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace drostkit {

struct BitSink {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  void Put(uint32_t value, unsigned n);           // n raw bits, low bit first
  void Code(const std::string &branches);         // '0' / '1' in walk order
  std::vector<uint8_t> Padded(size_t multiple = 4) const;
};

// A tree shape over leaf values; codes are root-to-leaf branch strings.
struct Tree {
  struct Node {
    int left = -1, right = -1;
    uint32_t value = 0;
  };
  std::vector<Node> nodes;  // nodes[0] is the root when not empty
  std::map<uint32_t, std::string> codes;
  uint32_t InnerCount() const;
  void FindCodes();
};

// Huffman shape from weights (values with weight 0 are left out), or a chain where value i
// (in order) has code 1...10 of i ones.
Tree HuffmanTree(const std::map<uint32_t, uint64_t> &weights);
Tree ChainTree(const std::vector<uint32_t> &values);

// 8-bit tree as stored: presence bit, nodes, terminator.
void WriteByteTree(BitSink &sink, const Tree &tree);

// A 16-bit video tree with its escapes and the writer-side recent values.
struct VideoTree {
  Tree shape;               // leaves: symbol values and the escape values that are used
  Tree low, high;           // byte sub-trees
  uint32_t escape[3] = {0, 0, 0};
  uint32_t recent[3] = {0, 0, 0};
  bool present = false;
  uint32_t DecoderSize() const;
  void Write(BitSink &sink) const;
  // Codes x (an escape when a recent value holds it and its escape is a leaf), with the update.
  void Encode(BitSink &sink, uint32_t x);
  void ResetRecent() { recent[0] = recent[1] = recent[2] = 0; }
};

// Builds a video tree over the symbols (weights); escapes are the three lowest values that are not
// symbols; useEscapes adds them as leaves.
VideoTree MakeVideoTree(const std::map<uint32_t, uint64_t> &weights, bool useEscapes);

// Block runs of one frame.
struct Run {
  uint32_t kind = 0;      // 0 two-colour, 1 full, 2 skip, 3 solid
  uint32_t index = 0;     // run index (length by the run table)
  uint32_t colour = 0;    // solid
  uint32_t fullMode = 0;  // 0 pixel, 1 pair, 2 quadrant (DRS4)
  std::vector<uint32_t> values;  // two-colour: pair, pattern per block; full: first, second, ...
  uint32_t Symbol() const { return kind | index << 2 | colour << 8; }
};

struct FrameTrees {
  VideoTree tree[4];
  std::vector<uint8_t> block;  // the stored tree block
  uint32_t size[4];
};
// Trees fitted to the runs' symbols (every tree present when it has a symbol).
FrameTrees MakeFrameTrees(const std::vector<std::vector<Run>> &frames, bool drs4, bool useEscapes);
std::vector<uint8_t> WriteVideo(FrameTrees &trees, const std::vector<Run> &runs, bool drs4);

// What the rules draw: stored rows of width pixels (8-bit indices), starting from prev.
std::vector<uint8_t> Render(const std::vector<Run> &runs, uint32_t width, uint32_t rows, bool drs4,
                            std::vector<uint8_t> prev);

uint32_t RunLength(uint32_t index);

}  // namespace drostkit

#include <array>
#include <random>

namespace drostkit {

// Random block runs covering total blocks; escapes draws colours from a few so that recent
// values repeat.
std::vector<Run> RandomRuns(std::mt19937 &rng, uint32_t total, bool drs4, bool escapes);

// ---- Whole files -------------------------------------------------------------------------------

// Huffman-delta coded data of a sound chunk (the part after the length and decoded-size words).
std::vector<uint8_t> EncodeDeltaSound(const std::vector<uint8_t> &pcm, bool stereo, bool sixteen);
// A sound chunk: length word, decoded-size word (compressed), data, zero padding to 4.
std::vector<uint8_t> SoundChunk(const std::vector<uint8_t> &data, bool compressed, uint32_t decoded);
// A palette chunk that turns prev into next (full 8-bit components; next's components are taken as
// 6-bit values c >> 2): keeps, copies from prev, literals; empty when nothing changed.
std::vector<uint8_t> PaletteChunk(const std::array<uint8_t, 768> &prev, const std::array<uint8_t, 768> &next);

struct FileFrame {
  std::vector<Run> runs;
  std::vector<uint8_t> paletteChunk;               // empty: none
  std::vector<uint8_t> sound[7];                   // whole chunks; empty: none
  uint32_t sizeFlags = 0;                          // low bits of the frame-size entry
};

struct FilePlan {
  bool drs4 = true;
  uint32_t width = 16, height = 8;                 // stored rows
  int32_t frameRate = -4000;
  uint32_t flags = 0;                              // bit 0 ring frame (the last of frames)
  uint32_t trackWord[7] = {};
  bool escapes = false;
  std::vector<FileFrame> frames;
};

// The file as the format lays it out: header, size and type tables, tree block padded so that
// frame 0 starts at a multiple of 512, frames each a multiple of 4 bytes.
std::vector<uint8_t> WriteFile(const FilePlan &plan);

}  // namespace drostkit
