// Test-side writer of generation-1 planes: blocks are described value by value, and the writer
// lays out table descriptions, chunks (one per bundle whenever the decoder will ask for one) and
// inline bits exactly as the plane syntax orders them. It shares no code with the decoder's
// readers; only the fixed code-word tables are common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace g1test {

// A table description: table 0 (identity), or list form naming the symbols of the first ranks.
struct Code {
  int table = 0;
  std::vector<uint8_t> listed;  // list form: symbols of ranks 0..k (1 to 8 of them)
  uint8_t Rank(uint8_t symbol) const;
};

enum Bundle { kTypes, kSubtypes, kColours, kPatterns, kXOff, kYOff, kIntraDc, kInterDc, kRuns };

class PlaneWriter {
public:
  PlaneWriter(uint32_t width, uint32_t height, bool revK, bool early = false);

  Code types, subtypes, contexts[16], colours, patterns, xoff, yoff, runs;

  // Values for the block being described, in the block row started last.
  void Type(int t) { Value(kTypes, t); }
  void Sub(int t) { Value(kSubtypes, t); }
  void Colour(int c) { Value(kColours, c); }
  void Pattern(int p) { Value(kPatterns, p); }
  void Offset(int dy, int dx)
  {
    Value(kYOff, dy);
    Value(kXOff, dx);
  }
  void IntraDc(int v) { Value(kIntraDc, v); }
  void InterDc(int v) { Value(kInterDc, v); }
  void Run(int r) { Value(kRuns, r); }
  void Bits(uint32_t v, int n);  // inline field of the current block row
  void Row();                    // starts the next block row (call once before the first)

  // The plane's words, padded to a whole word; an alpha fill plane for revision "ZRVk".
  std::vector<uint32_t> Finish();
  static std::vector<uint32_t> AlphaFill(uint8_t v);

private:
  struct Field {
    uint32_t v;
    int n;
  };
  void Value(Bundle b, int v);
  void Put(uint32_t v, int n);
  void PutCode(const Code &c);
  void PutSymbol(const Code &c, uint32_t symbol);
  void Chunk(int b, size_t from, size_t n);

  uint32_t width_, height_;
  bool revK_, early_;
  std::vector<int> values_[9];
  std::vector<int> rowOf_[9];
  std::vector<std::vector<Field>> inline_;
  std::vector<uint32_t> words_;
  uint64_t pending_ = 0;
  int count_ = 0;
  uint32_t context_ = 0;
};

// One plane of random blocks of the kinds an encoder writes (see RandomFrame).
std::vector<uint32_t> RandomPlane(std::mt19937 &g, uint32_t width, uint32_t height, bool key,
                                  bool revK);

// The video data of a frame of random blocks of the kinds an encoder writes (intra blocks only
// for a key frame), motion sources inside the planes; with or without the luma size word, in the
// plane syntax of revision "ZRVk" or of the earlier ones.
std::vector<uint8_t> RandomFrame(std::mt19937 &g, uint32_t width, uint32_t height, bool key,
                                 bool sizeWord, bool revK = false);

}  // namespace g1test
