// Generation-1 plane syntax read from bits assembled in the test: table descriptions of all three
// forms, chunk forms with their worked bit strings, count widths and maxima, bounded reading.
#include <gtest/gtest.h>

#include <vector>

#include "zarvo/gen1/gen1_syntax.h"

namespace {

// Bits in stream order, packed first bit lowest into little-endian words.
struct Stream {
  std::vector<uint32_t> words;
  size_t n = 0;
  Stream &Bits(std::initializer_list<int> bits)
  {
    for (int b : bits) Bit(b);
    return *this;
  }
  Stream &Field(uint32_t v, int len)
  {
    for (int i = 0; i < len; i++) Bit(int(v >> i) & 1);
    return *this;
  }
  void Bit(int b)
  {
    if (n % 32 == 0) words.push_back(0);
    words.back() |= uint32_t(b & 1) << (n % 32);
    n++;
  }
  ZarvoGen1Bits Reader() const
  {
    ZarvoGen1Bits r;
    ZarvoGen1BitsInit(&r, reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4);
    return r;
  }
};

uint64_t Consumed(const ZarvoGen1Bits &b)
{
  return uint64_t(b.pos) * 8 - b.count;
}

std::vector<int> Map(const ZarvoGen1Code &c)
{
  return std::vector<int>(c.map, c.map + 16);
}

TEST(Gen1Syntax, TableDescriptions)
{
  ZarvoGen1Code c;
  {
    Stream s;
    s.Field(0, 4);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadCodeTable(&c, &r);
    EXPECT_EQ(Consumed(r), 4u);
    EXPECT_EQ(Map(c), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  }
  {
    // List form, k = 0, symbol 9: rank 0 is 9, the rest ascending without it.
    Stream s;
    s.Field(3, 4).Bits({1}).Field(0, 3).Field(9, 4);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadCodeTable(&c, &r);
    EXPECT_EQ(Consumed(r), 12u);
    EXPECT_EQ(c.table, 3u);
    EXPECT_EQ(Map(c), (std::vector<int>{9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}));
  }
  {
    // Merge form, m = 0: eight pair bits, the first and last pairs swapped.
    Stream s;
    s.Field(5, 4).Bits({0}).Field(0, 2).Bits({1, 0, 0, 0, 0, 0, 0, 1});
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadCodeTable(&c, &r);
    EXPECT_EQ(Consumed(r), 15u);
    EXPECT_EQ(Map(c), (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14}));
  }
  {
    // Merge form, m = 1: pairs kept, then (0,1)+(2,3) merged by 1,0,1 into 2,0,3,1 and the
    // other three merges taking the first run whole (2 bits each).
    Stream s;
    s.Field(7, 4).Bits({0}).Field(1, 2).Field(0, 8).Bits({1, 0, 1, 0, 0, 0, 0, 0, 0});
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadCodeTable(&c, &r);
    EXPECT_EQ(Consumed(r), 4u + 1 + 2 + 8 + 9);
    EXPECT_EQ(Map(c), (std::vector<int>{2, 0, 3, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  }
  {
    // Merge form, m = 3 with every choice taking the second run: the sequence reverses in
    // stage-sized blocks; bit counts per stage 8, 4 x 2, 2 x 4, 1 x 8.
    Stream s;
    s.Field(9, 4).Bits({0}).Field(3, 2);
    for (int i = 0; i < 8 + 8 + 8 + 8; i++) s.Bits({1});
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadCodeTable(&c, &r);
    EXPECT_EQ(Consumed(r), 4u + 1 + 2 + 32);
    EXPECT_EQ(Map(c), (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  }
}

TEST(Gen1Syntax, SymbolsOfEveryTable)
{
  // Table 1, rank 2: length 5, value 3 (bits 1, 1, 0, 0, 0 in stream order).
  ZarvoGen1Code c{1, 5, {}};
  for (int j = 0; j < 16; j++) c.map[j] = uint8_t(15 - j);
  Stream s;
  s.Bits({1, 1, 0, 0, 0, 0});
  ZarvoGen1Bits r = s.Reader();
  EXPECT_EQ(ZarvoGen1ReadSymbol(&r, &c), 13u);
  EXPECT_EQ(ZarvoGen1ReadSymbol(&r, &c), 15u);  // rank 0: the single bit 0
  EXPECT_EQ(Consumed(r), 6u);
  // Every code word of every table reads back as its rank.
  for (uint32_t t = 0; t < 16; t++) {
    Stream all;
    for (int j = 0; j < 16; j++) all.Field(ZarvoGen1CodeValues[t][j], ZarvoGen1CodeLengths[t][j]);
    ZarvoGen1Code id{t, ZarvoGen1CodeLengths[t][15], {}};
    for (int j = 0; j < 16; j++) id.map[j] = uint8_t(j);
    ZarvoGen1Bits rr = all.Reader();
    for (uint32_t j = 0; j < 16; j++) ASSERT_EQ(ZarvoGen1ReadSymbol(&rr, &id), j) << t;
    ASSERT_EQ(Consumed(rr), all.n);
  }
}

TEST(Gen1Syntax, SymbolsFetchOnlyTheWordsTheyNeed)
{
  // A 1-bit code word at the end of a word's bits leaves the next word untouched even though the
  // table's longest code is longer.
  ZarvoGen1Code c{7, 6, {}};
  for (int j = 0; j < 16; j++) c.map[j] = uint8_t(j);
  Stream s;
  s.Field(0, 31).Bits({0});
  s.Field(0xFFFFFFFFu, 32);
  ZarvoGen1Bits r = s.Reader();
  ZarvoGen1Take(&r, 31);
  EXPECT_EQ(ZarvoGen1ReadSymbol(&r, &c), 0u);
  EXPECT_EQ(ZarvoGen1NextWord(&r), 4u);
}

TEST(Gen1Syntax, CountWidthsAndMaxima)
{
  struct Case {
    uint32_t id, bits, max;
  };
  const Case k640[] = {{0, 10, 592}, {1, 10, 560}, {2, 13, 5632}, {3, 11, 1152}, {4, 10, 592},
                       {5, 10, 592}, {6, 10, 592}, {7, 10, 592},  {8, 13, 4352}};
  for (const Case &k : k640) {
    uint32_t bits, max;
    ZarvoGen1BundleLimits(k.id, 640, &bits, &max);
    EXPECT_EQ(bits, k.bits) << k.id;
    EXPECT_EQ(max, k.max) << k.id;
  }
  uint32_t bits, max;
  ZarvoGen1BundleLimits(ZB1_TYPES, 4096, &bits, &max);
  EXPECT_EQ(bits, 10u);
  ZarvoGen1BundleLimits(ZB1_TYPES, 4104, &bits, &max);
  EXPECT_EQ(bits, 11u);
  uint32_t sizes[9];
  ZarvoGen1BundleSizes(sizes, 640);
  const uint32_t want[9] = {592, 560, 5632 + 64, 1152 + 8, 592, 592, 1184, 1184, 4352 + 64};
  for (int i = 0; i < 9; i++) EXPECT_EQ(sizes[i], want[i]) << i;
}

struct Buffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192, 0xCD);
  ZarvoGen1Bundle Bundle(uint32_t id, uint32_t width)
  {
    ZarvoGen1Bundle b{};
    b.data = bytes.data();
    b.restart = 4;
    ZarvoGen1BundleLimits(id, width, &b.countBits, &b.maxCount);
    b.code = ZarvoGen1Code{0, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    return b;
  }
};

TEST(Gen1Syntax, TypeChunks)
{
  for (int revK = 0; revK < 2; revK++) {
    // Sixteen sixes: count, fill bit 1, then 0, 1, 1, 0.
    Stream s;
    s.Field(16u ^ (revK ? uint32_t(ZARVO_GEN1_COUNT_MASK) : 0u), 10).Bits({1, 0, 1, 1, 0});
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_TYPES, 640);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadTypeBundle(&b, &r, revK);
    EXPECT_EQ(Consumed(r), 15u);
    EXPECT_EQ(b.end, 16u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(buf.bytes[size_t(i)], 6);
    EXPECT_EQ(buf.bytes[16], 0xCD);
    // A bundle with values left reads nothing more.
    b.pos = 3;
    ZarvoGen1ReadTypeBundle(&b, &r, revK);
    EXPECT_EQ(Consumed(r), 15u);
  }
  {
    // 6, 6, 6, 6, 6 as literal 6 and repeat 12; then 0, 0, 0, 0, 2 starting with repeat 12.
    Stream s;
    s.Field(5, 10).Bits({0}).Field(6, 4).Field(12, 4);
    s.Field(5, 10).Bits({0}).Field(12, 4).Field(2, 4);
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_TYPES, 640);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadTypeBundle(&b, &r, 0);
    EXPECT_EQ(std::vector<int>(buf.bytes.begin(), buf.bytes.begin() + 5),
              (std::vector<int>{6, 6, 6, 6, 6}));
    b.pos = b.end;
    ZarvoGen1ReadTypeBundle(&b, &r, 0);
    EXPECT_EQ(std::vector<int>(buf.bytes.begin(), buf.bytes.begin() + 5),
              (std::vector<int>{0, 0, 0, 0, 2}));
    EXPECT_EQ(Consumed(r), s.n);
  }
  {
    // A repeat longer than the values still missing stops the chunk there.
    Stream s;
    s.Field(6, 10).Bits({0}).Field(3, 4).Field(13, 4).Field(7, 4);
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_TYPES, 640);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadTypeBundle(&b, &r, 0);
    EXPECT_EQ(Consumed(r), 10u + 1 + 4 + 4);
    EXPECT_EQ(b.end, 6u);
    EXPECT_EQ(buf.bytes[0], 3);
    EXPECT_EQ(buf.bytes[1], 0xCD);
  }
  {
    // Counts of 0 and above the maximum end the bundle for the plane.
    for (uint32_t count : {0u, 593u}) {
      Stream s;
      s.Field(count, 10).Field(0, 32);
      Buffer buf;
      ZarvoGen1Bundle b = buf.Bundle(ZB1_TYPES, 640);
      ZarvoGen1Bits r = s.Reader();
      ZarvoGen1ReadTypeBundle(&b, &r, 0);
      EXPECT_NE(b.pos, b.end);
      ZarvoGen1ReadTypeBundle(&b, &r, 0);
      EXPECT_EQ(Consumed(r), 10u);
    }
  }
}

TEST(Gen1Syntax, ValueChunks)
{
  {
    // Offsets: fill form -3, then per-value symbols 0, 5, -15.
    Stream s;
    s.Field(4, 10).Bits({1}).Field(3, 4).Bits({1});
    s.Field(3, 10).Bits({0}).Field(0, 4).Field(5, 4).Bits({0}).Field(15, 4).Bits({1});
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_XOFFSETS, 640);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadOffsetBundle(&b, &r);
    for (int i = 0; i < 4; i++) EXPECT_EQ(int8_t(buf.bytes[size_t(i)]), -3);
    b.pos = b.end;
    ZarvoGen1ReadOffsetBundle(&b, &r);
    EXPECT_EQ(int8_t(buf.bytes[0]), 0);
    EXPECT_EQ(int8_t(buf.bytes[1]), 5);
    EXPECT_EQ(int8_t(buf.bytes[2]), -15);
    EXPECT_EQ(Consumed(r), s.n);
  }
  {
    // Intra DCs: 1000, then a group of L = 3: +5, -2, 0; inter DCs start signed.
    Stream s;
    s.Field(4, 10).Field(1000, 11).Field(3, 4).Field(5, 3).Bits({0}).Field(2, 3).Bits({1});
    s.Field(0, 3);
    s.Field(2, 10).Field(7, 10).Bits({1}).Field(0, 4);
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_INTRA_DC, 640);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadDcBundle(&b, &r, 0);
    const int16_t *v = reinterpret_cast<const int16_t *>(buf.bytes.data());
    EXPECT_EQ(v[0], 1000);
    EXPECT_EQ(v[1], 1005);
    EXPECT_EQ(v[2], 1003);
    EXPECT_EQ(v[3], 1003);
    b.pos = b.end;
    ZarvoGen1ReadDcBundle(&b, &r, 1);
    EXPECT_EQ(v[0], -7);
    EXPECT_EQ(v[1], -7);
    EXPECT_EQ(Consumed(r), s.n);
  }
  {
    // Colours: context maps follow the high nibble; the early syntax reads sign-magnitude.
    ZarvoGen1Code contexts[16];
    for (int i = 0; i < 16; i++)
      contexts[i] = ZarvoGen1Code{0, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    contexts[10].table = 1;  // rank 0 (symbol 0) is the single bit 0 after a high nibble of 10
    Stream s;
    s.Field(3, 13).Bits({0}).Field(10, 4).Field(5, 4).Bits({0}).Field(3, 4).Field(0x8, 4);
    s.Field(1, 4);
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_COLOURS, 640);
    ZarvoGen1Bits r = s.Reader();
    uint32_t context = 0;
    ZarvoGen1ReadColourBundle(&b, &r, contexts, &context);
    EXPECT_EQ(buf.bytes[0], 0xA5);
    EXPECT_EQ(buf.bytes[1], 0x03);
    EXPECT_EQ(buf.bytes[2], 0x81);
    EXPECT_EQ(context, 8u);
    EXPECT_EQ(Consumed(r), s.n);

    Stream e;
    e.Field(2, 13).Bits({0}).Field(0x8, 4).Field(1, 4).Field(0x0, 4).Field(5, 4);
    r = e.Reader();
    context = 0;
    b.pos = b.end;
    ZarvoGen1ReadColourBundleEarly(&b, &r, contexts, &context);
    EXPECT_EQ(buf.bytes[0], 127);  // 0x81: 128 - 1
    EXPECT_EQ(buf.bytes[1], 133);  // 0x05: 128 + 5
  }
  {
    // Patterns: low nibble first.
    Stream s;
    s.Field(1, 11).Field(0x3, 4).Field(0xC, 4);
    Buffer buf;
    ZarvoGen1Bundle b = buf.Bundle(ZB1_PATTERNS, 640);
    ZarvoGen1Bits r = s.Reader();
    ZarvoGen1ReadPatternBundle(&b, &r);
    EXPECT_EQ(buf.bytes[0], 0xC3);
  }
}

TEST(Gen1Syntax, ChunksEndAtTheStreamEnd)
{
  // A chunk that wants more values than the stream holds ends its bundle; the reader supplies
  // zero words and never reads the bytes beyond the given size.
  std::vector<uint32_t> words = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x12345678u};
  words[0] = 4000u;  // count 4000, fill bit 0, then zero symbols
  ZarvoGen1Bits r;
  ZarvoGen1BitsInit(&r, reinterpret_cast<const uint8_t *>(words.data()), 4);
  std::vector<uint8_t> bytes(8192, 0xCD);
  ZarvoGen1Bundle b{};
  b.data = bytes.data();
  b.restart = 4;
  ZarvoGen1BundleLimits(ZB1_RUNS, 640, &b.countBits, &b.maxCount);
  b.code = ZarvoGen1Code{0, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  ZarvoGen1ReadRunBundle(&b, &r);
  EXPECT_EQ(b.end, 0u);
  EXPECT_EQ(b.pos, 4u);
  EXPECT_LE(r.pos, 12u);
  for (size_t i = 0; i < 4000; i++) {
    if (bytes[i] != 0xCD) {
      ASSERT_EQ(bytes[i], 0) << i;
    }
  }
}

}  // namespace
