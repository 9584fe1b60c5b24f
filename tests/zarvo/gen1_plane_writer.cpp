// Test-side generation-1 plane writer (see the header).
#include "tests/zarvo/gen1_plane_writer.h"

#include <cassert>
#include <algorithm>
#include <cstdlib>

#include "zarvo/gen1/gen1_syntax.h"
#include "zarvo/gen1/gen1_toolkit.h"

namespace g1test {

// Table 0 keeps symbols as they are. Otherwise the listed symbols take the first ranks in list
// order and the rest follow in ascending order: with {1, 4, 7} listed, 4 has rank 1, and 5 has
// rank 6 because 0, 2 and 3 come between.
uint8_t Code::Rank(uint8_t symbol) const
{
  if (table == 0 || listed.empty()) return symbol;
  for (size_t i = 0; i < listed.size(); i++)
    if (listed[i] == symbol) return uint8_t(i);
  uint8_t rank = uint8_t(listed.size());
  for (uint8_t s = 0; s < symbol; s++) {
    bool named = false;
    for (uint8_t l : listed) named = named || l == s;
    if (!named) rank++;
  }
  return rank;
}

PlaneWriter::PlaneWriter(uint32_t width, uint32_t height, bool revK, bool early)
    : width_(width), height_(height), revK_(revK), early_(early)
{
}

// Tags the value with the current row. Finish uses the tags to cut chunks at row ends, so Row must
// be called first.
void PlaneWriter::Value(Bundle b, int v)
{
  assert(!inline_.empty());
  values_[b].push_back(v);
  rowOf_[b].push_back(int(inline_.size()) - 1);
}

// Queues a raw field for the current row, which Row must have opened. It reaches the stream after
// the bundle chunks written at that row.
void PlaneWriter::Bits(uint32_t v, int n)
{
  inline_.back().push_back(Field{v, n});
}

void PlaneWriter::Row()
{
  inline_.emplace_back();
}

// Emits the low n bits of v, lowest first, so Put(6, 3) gives 0, 1, 1.
void PlaneWriter::Put(uint32_t v, int n)
{
  for (int i = 0; i < n; i++) {
    pending_ |= uint64_t((v >> i) & 1) << count_;
    if (++count_ == 32) {
      words_.push_back(uint32_t(pending_));
      pending_ = 0;
      count_ = 0;
    }
  }
}

// The count goes out less one in 3 bits, hence the limit of one to eight symbols. Table 3 with two
// listed symbols takes 4 + 1 + 3 + 8 = 16 bits.
void PlaneWriter::PutCode(const Code &c)
{
  Put(uint32_t(c.table), 4);
  if (c.table == 0) return;
  assert(!c.listed.empty() && c.listed.size() <= 8);
  Put(1, 1);
  Put(uint32_t(c.listed.size() - 1), 3);
  for (uint8_t s : c.listed) Put(s, 4);
}

void PlaneWriter::PutSymbol(const Code &c, uint32_t symbol)
{
  const uint8_t r = c.Rank(uint8_t(symbol));
  Put(ZarvoGen1CodeValues[c.table][r], ZarvoGen1CodeLengths[c.table][r]);
}

namespace {

int BitLength(uint32_t v)
{
  int n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

}  // namespace

void PlaneWriter::Chunk(int b, size_t from, size_t n)
{
  uint32_t bits, maxCount;
  ZarvoGen1BundleLimits(uint32_t(b), width_, &bits, &maxCount);
  // The mask also applies to a count of zero, so the end marker of these two bundles is flipped as
  // well.
  const uint32_t mask =
      revK_ && (b == kTypes || b == kSubtypes) ? uint32_t(ZARVO_GEN1_COUNT_MASK) : 0u;
  Put(uint32_t(n) ^ mask, int(bits));
  if (n == 0) return;
  const int *v = values_[b].data() + from;
  bool same = true;
  for (size_t i = 1; i < n; i++) same = same && v[i] == v[0];
  const Code *code[9] = {&types, &subtypes, &colours, &patterns, &xoff,
                         &yoff,  nullptr,   nullptr,  &runs};
  switch (b) {
    case kTypes:
    case kSubtypes:
      if (same && v[0] < 16) {
        Put(1, 1);
        Put(uint32_t(v[0]), 4);
        return;
      }
      Put(0, 1);
      {
        // Starting from 0 lets leading zeros be coded as a run. Repeats are taken greedily: 21
        // leading zeros before another value become symbol 14 (12 of them), symbol 13 (8) and a
        // literal 0.
        int previous = 0;
        for (size_t i = 0; i < n;) {
          size_t repeat = 0;
          while (i + repeat < n && v[i + repeat] == previous) repeat++;
          const int kRuns[4] = {32, 12, 8, 4};
          const int kSymbols[4] = {15, 14, 13, 12};
          bool done = false;
          for (int k = 0; k < 4 && !done; k++) {
            if (int(repeat) >= kRuns[k]) {
              PutSymbol(*code[b], uint32_t(kSymbols[k]));
              i += size_t(kRuns[k]);
              done = true;
            }
          }
          if (done) continue;
          // Symbols 12 to 15 stand for runs, so a mixed chunk can't carry those values as
          // literals.
          assert(v[i] < 12);
          PutSymbol(*code[b], uint32_t(v[i]));
          previous = v[i++];
        }
      }
      return;
    case kColours: {
      auto colour = [&](int c) {
        uint32_t byte = uint32_t(c);
        // Early colours are a sign bit and a 7-bit distance from 128: 200 becomes 72 and 100
        // becomes 0x80 | 28. Colour 0 would need a distance of 128, which doesn't fit.
        if (early_) {
          assert(c >= 1 && c <= 255);
          byte = c >= 128 ? uint32_t(c - 128) : uint32_t(0x80 | (128 - c));
        }
        // The previous colour's high nibble picks the code for this one's, so colours must be
        // written in stream order. The context carries over from chunk to chunk.
        PutSymbol(contexts[context_], byte >> 4);
        PutSymbol(colours, byte & 15);
        context_ = byte >> 4;
      };
      Put(same, 1);
      for (size_t i = 0; i < (same ? 1 : n); i++) colour(v[i]);
      return;
    }
    case kPatterns:
      for (size_t i = 0; i < n; i++) {
        PutSymbol(patterns, uint32_t(v[i]) & 15);
        PutSymbol(patterns, uint32_t(v[i]) >> 4);
      }
      return;
    case kXOff:
    case kYOff:
      Put(same, 1);
      for (size_t i = 0; i < (same ? 1 : n); i++) {
        const uint32_t m = uint32_t(std::abs(v[i]));
        if (same)
          Put(m, 4);
        else
          PutSymbol(*code[b], m);
        if (m) Put(v[i] < 0, 1);
      }
      return;
    case kIntraDc:
    case kInterDc: {
      // The first DC is stored whole and later ones as differences in groups of up to eight, sized
      // by the largest. After 400, the values 403 and 398 give +3 and -5: width 3, then 3 bits and
      // a sign for each.
      if (b == kIntraDc) {
        Put(uint32_t(v[0]), 11);
      } else {
        Put(uint32_t(std::abs(v[0])), 10);
        if (v[0]) Put(v[0] < 0, 1);
      }
      for (size_t i = 1; i < n; i += 8) {
        const size_t group = n - i < 8 ? n - i : 8;
        int l = 0;
        for (size_t k = 0; k < group; k++) {
          const int l1 = BitLength(uint32_t(std::abs(v[i + k] - v[i + k - 1])));
          l = l1 > l ? l1 : l;
        }
        Put(uint32_t(l), 4);
        // A width of 0 says that the whole group repeats the previous value, so no differences
        // follow.
        if (l == 0) continue;
        for (size_t k = 0; k < group; k++) {
          const int d = v[i + k] - v[i + k - 1];
          Put(uint32_t(std::abs(d)), l);
          if (d) Put(d < 0, 1);
        }
      }
      return;
    }
    default:
      Put(same, 1);
      if (same) {
        Put(uint32_t(v[0]), 4);
        return;
      }
      for (size_t i = 0; i < n; i++) PutSymbol(runs, uint32_t(v[i]));
      return;
  }
}

// Writes the code descriptions in the fixed order, then for each row the chunks that are due and
// the row's inline fields. The output words are never cleared, so a writer is good for one call.
std::vector<uint32_t> PlaneWriter::Finish()
{
  if (revK_) Put(0, 1);
  PutCode(types);
  PutCode(subtypes);
  for (const Code &c : contexts) PutCode(c);
  PutCode(colours);
  PutCode(patterns);
  PutCode(xoff);
  PutCode(yoff);
  PutCode(runs);
  // For each bundle, used counts the values belonging to finished rows and end the values already
  // written in chunks.
  size_t used[9] = {}, end[9] = {};
  bool ended[9] = {};
  const size_t rows = height_ / 8;
  assert(inline_.size() == rows);
  for (size_t row = 0; row < rows; row++) {
    for (int b = 0; b < 9; b++) {
      // A new chunk is due only once the rows have consumed the last one. A bundle without values
      // still writes its zero count at the first row.
      if (ended[b] || used[b] != end[b]) continue;
      uint32_t bits, maxCount;
      ZarvoGen1BundleLimits(uint32_t(b), width_, &bits, &maxCount);
      // The values of as many whole rows as the chunk can hold; none left ends the bundle.
      size_t n = 0;
      for (size_t i = used[b]; i < values_[b].size(); i++) {
        const size_t rowEnd = (i + 1 == values_[b].size() || rowOf_[b][i + 1] != rowOf_[b][i]);
        if (i + 1 - used[b] > maxCount) break;
        if (rowEnd) n = i + 1 - used[b];
      }
      // A single row with more values than a chunk holds would leave n at 0 and end the bundle
      // early.
      assert(n > 0 || used[b] == values_[b].size());
      Chunk(b, used[b], n);
      end[b] = used[b] + n;
      ended[b] = n == 0;
    }
    for (int b = 0; b < 9; b++)
      while (used[b] < values_[b].size() && size_t(rowOf_[b][used[b]]) == row) used[b]++;
    for (const Field &f : inline_[row]) Put(f.v, f.n);
  }
  // Pads to a whole word, so whatever is appended next starts on a 4-byte boundary relative to
  // this plane.
  if (count_) Put(0, 32 - count_);
  return words_;
}

std::vector<uint32_t> PlaneWriter::AlphaFill(uint8_t v)
{
  // Bit 0 is the fill flag and the value sits in bits 1 to 8: 0x80 gives 0x101.
  return {1u | uint32_t(v) << 1};
}

namespace {

int Rand(std::mt19937 &g, int lo, int hi)
{
  // Both ends are included: -12 to 12 picks among 25 values.
  return lo + int(g() % uint32_t(hi - lo + 1));
}

// Copies what a toolkit writer produced into the plane's inline bits.
template <class F>
void InlineFromWriter(PlaneWriter &w, F &&write)
{
  uint32_t words[64] = {};
  ZarvoBitWriter bw;
  ZarvoBitWriterInit(&bw, words, 64);
  write(&bw);
  // Only the bits counted here are copied: 40 bits become one 32-bit field and one of 8. A full
  // word skips the mask because shifting a 32-bit 1 by 32 is undefined.
  const uint64_t bits = ZarvoBitWriterBits(&bw);
  ZarvoBitWriterFlush(&bw);
  for (uint64_t at = 0; at < bits; at += 32) {
    const int n = bits - at < 32 ? int(bits - at) : 32;
    w.Bits(n == 32 ? words[at / 32] : words[at / 32] & ((1u << n) - 1), n);
  }
}

void Coefficients(std::mt19937 &g, PlaneWriter &w, int count)
{
  int16_t c[64] = {};
  // Position 0 stays zero because the DC travels in its own bundle. Positions may repeat and
  // values may be 0, so count is an upper limit.
  for (int k = 0; k < count; k++) c[Rand(g, 1, 20)] = int16_t(Rand(g, -12, 12));
  InlineFromWriter(w, [&](ZarvoBitWriter *bw) { ZarvoWriteDctCoeffs(bw, c); });
  w.Bits(uint32_t(Rand(g, 2, 8)), 4);
}

}  // namespace

std::vector<uint32_t> RandomPlane(std::mt19937 &g, uint32_t width, uint32_t height, bool key,
                                  bool revK)
{
  PlaneWriter w(width, height, revK);
  for (uint32_t row = 0; row < height / 8; row++) {
    w.Row();
    for (uint32_t x = 0; x < width / 8; x++) {
      const int roll = Rand(g, 0, 99);
      // Key planes use only types 5, 6 and 8, which need no reference. In other planes a roll
      // below 10 gets here and is always below 70, so it gives type 5.
      if (key || roll < 10) {
        if (roll < 70) {
          w.Type(5), w.IntraDc(Rand(g, 300, 1700));
          Coefficients(g, w, Rand(g, 0, 6));
        } else if (roll < 85) {
          w.Type(6), w.Colour(Rand(g, 0, 255));
        } else {
          w.Type(8), w.Colour(Rand(g, 0, 255)), w.Colour(Rand(g, 0, 255));
          for (int r = 0; r < 8; r++) w.Pattern(Rand(g, 0, 255));
        }
      } else if (roll < 55) {
        w.Type(0);
      } else if (roll < 75) {
        // Sources stay inside the plane, as an encoder keeps them.
        const int y = int(row) * 8, px = int(x) * 8;
        // The vertical offset comes first. In the top row y is 0, so its lower bound is 0 and the
        // source can't start above the plane.
        w.Type(2), w.Offset(Rand(g, -std::min(4, y), std::min(4, int(height) - 8 - y)),
                            Rand(g, -std::min(4, px), std::min(4, int(width) - 8 - px)));
      } else if (roll < 85) {
        w.Type(4), w.Offset(0, 0);
        int8_t r[64] = {};
        for (int k = 0; k < 6; k++) r[Rand(g, 0, 63)] = int8_t(Rand(g, -6, 6));
        // Set after the random entries, so the residue has at least one nonzero value even if they
        // are all 0.
        r[0] = 1;
        w.Bits(127, 7);
        InlineFromWriter(w, [&](ZarvoBitWriter *bw) { ZarvoWriteResidue(bw, r); });
      } else {
        w.Type(7), w.Offset(0, 0), w.InterDc(Rand(g, -20, 20));
        Coefficients(g, w, Rand(g, 0, 4));
      }
    }
  }
  return w.Finish();
}

std::vector<uint8_t> RandomFrame(std::mt19937 &g, uint32_t w, uint32_t h, bool key, bool sizeWord,
                                 bool revK)
{
  std::vector<uint8_t> out;
  const uint32_t cw = ((w + 1) / 2 + 7) & ~7u, ch = ((h + 1) / 2 + 7) & ~7u;
  w = (w + 7) & ~7u;
  h = (h + 7) & ~7u;
  // A braced list is evaluated left to right, so the generator is consumed in plane order.
  const std::vector<uint32_t> planes[3] = {RandomPlane(g, w, h, key, revK),
                                           RandomPlane(g, cw, ch, key, revK),
                                           RandomPlane(g, cw, ch, key, revK)};
  for (int p = 0; p < 3; p++) {
    if (p == 0 && sizeWord) {
      // The size includes its own 4 bytes, which makes it the offset from the size word to the
      // first chroma plane: 10 luma words give 44.
      const uint32_t size = uint32_t(4 + 4 * planes[0].size());
      out.insert(out.end(), reinterpret_cast<const uint8_t *>(&size),
                 reinterpret_cast<const uint8_t *>(&size) + 4);
    }
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(planes[p].data()),
               reinterpret_cast<const uint8_t *>(planes[p].data() + planes[p].size()));
  }
  return out;
}

}  // namespace g1test
