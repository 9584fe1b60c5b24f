// Code tables of the generation-2 syntax as written in the format: each code word is given in
// reading order (first character = first bit). Reader and writer are both built from these lists.
#pragma once

#include <cstdint>

struct ZarvoGen2Code {
  const char *bits;
  int16_t value;  // meaning of the code word (see the symbol values below)
  uint8_t extra;  // number of bits that follow the code word and are added to value
};

// Symbols of the run tables.
enum : int16_t { ZG2_RUN_EOB = -1, ZG2_RUN_SEVEN = -2, ZG2_RUN_ESCAPE = -3 };

constexpr ZarvoGen2Code kZarvoAdaptiveRunA[] = {
  {"1", 0, 0},          {"01", ZG2_RUN_EOB, 0},    {"000", 1, 0},        {"0010", 2, 0},
  {"00111", ZG2_RUN_SEVEN, 0}, {"0011000", 5, 0},  {"0011001", 6, 0},    {"00110111", 8, 0},
  {"001101000", 3, 0},  {"001101001", 9, 0},       {"001101010", 7, 0},
  {"001101011", ZG2_RUN_ESCAPE, 6},                {"001101100", 4, 0},  {"001101101", 10, 0},
};

constexpr ZarvoGen2Code kZarvoAdaptiveRunB[] = {
  {"1", 0, 0},        {"001", 1, 0},     {"011", ZG2_RUN_EOB, 0}, {"0000", 2, 0},
  {"0001", 3, 0},     {"01000", 4, 0},   {"01010", 6, 0},         {"010010", 7, 0},
  {"010110", ZG2_RUN_SEVEN, 0},          {"0100110", 5, 0},       {"0100111", ZG2_RUN_ESCAPE, 6},
  {"0101110", 8, 0},  {"01011110", 9, 0}, {"01011111", 10, 0},
};

constexpr ZarvoGen2Code kZarvoLegacyRunA[] = {
  {"0", 0, 0},         {"11", ZG2_RUN_EOB, 0}, {"100", 1, 0},       {"1011", 2, 0},
  {"10101", 3, 0},     {"1010001", 4, 0},      {"10100001", 5, 0},  {"10100101", 6, 0},
  {"101001101", 7, 0}, {"101001100", 8, 0},    {"101001111", 9, 0}, {"101001110", 10, 0},
  {"10100100", ZG2_RUN_ESCAPE, 6},             {"10100000", ZG2_RUN_SEVEN, 0},
};

constexpr ZarvoGen2Code kZarvoLegacyRunB[] = {
  {"0", 0, 0},        {"100", 1, 0},       {"101", ZG2_RUN_EOB, 0}, {"1100", 2, 0},
  {"1110", 3, 0},     {"11111", 4, 0},     {"1101100", 5, 0},       {"111100", 6, 0},
  {"111101", 7, 0},   {"11011010", 8, 0},  {"110110110", 9, 0},     {"110110111", 10, 0},
  {"110111", ZG2_RUN_ESCAPE, 6},           {"11010", ZG2_RUN_SEVEN, 0},
};

constexpr ZarvoGen2Code kZarvoLegacyLevelA[] = {
  {"1", 1, 0},          {"01", 2, 0},         {"001", 0, 0},        {"0000", 3, 0},
  {"00010", 4, 1},      {"000110", 6, 2},     {"00011111", 10, 3},  {"000111101", 18, 4},
  {"000111001", 34, 5}, {"000111000", 66, 6}, {"000111011", 130, 7}, {"000111100", 258, 8},
  {"000111010", 514, 9},
};

constexpr ZarvoGen2Code kZarvoLegacyLevelB[] = {
  {"1", 1, 0},          {"001", 2, 0},         {"0001", 3, 0},        {"011", 4, 1},
  {"0000", 6, 2},       {"0100", 10, 3},       {"01011", 18, 4},      {"0101010", 34, 5},
  {"010101101", 66, 6}, {"010101111", 130, 7}, {"010101100", 258, 8}, {"010101110", 514, 9},
  {"010100", 0, 0},
};

// Quantiser differences (magnitudes; a sign bit follows a non-zero one).
constexpr ZarvoGen2Code kZarvoAdaptiveQuant[] = {
  {"1", 0, 0}, {"01", 1, 0}, {"001", 2, 0}, {"00010", 3, 0}, {"00011", 4, 0}, {"0000", 5, 5},
};

constexpr ZarvoGen2Code kZarvoLegacyQuant[] = {
  {"1", 0, 0}, {"01", 1, 0}, {"001", 2, 0}, {"0001", 3, 0}, {"00001", 4, 2}, {"00000", 8, 3},
};

// Adaptive mode code: the index into the block row's mode list.
constexpr ZarvoGen2Code kZarvoAdaptiveMode[] = {
  {"1", 0, 0}, {"01", 1, 0}, {"000", 2, 0}, {"001", 3, 0},
};

// Lookup of a code table by its next (up to) nine bits, first bit lowest.
struct ZarvoGen2Vlc {
  int maxLen;
  uint8_t len[512];   // 0: no code word starts with these bits
  int16_t value[512];
  uint8_t extra[512];
};

template <size_t N>
constexpr ZarvoGen2Vlc ZarvoGen2BuildVlc(const ZarvoGen2Code (&codes)[N])
{
  ZarvoGen2Vlc t{};
  for (const ZarvoGen2Code &c : codes) {
    int len = 0;
    while (c.bits[len]) len++;
    if (len > t.maxLen) t.maxLen = len;
  }
  for (const ZarvoGen2Code &c : codes) {
    int len = 0, word = 0;
    for (; c.bits[len]; len++) word |= (c.bits[len] == '1') << len;
    for (int fill = 0; fill < (1 << (t.maxLen - len)); fill++) {
      const int at = word | fill << len;
      t.len[at] = uint8_t(len);
      t.value[at] = c.value;
      t.extra[at] = c.extra;
    }
  }
  return t;
}

// Writer's form of a code word: its bits as a value written least significant bit first.
struct ZarvoGen2CodeWord {
  uint32_t bits;
  int len;
};

template <size_t N>
constexpr ZarvoGen2CodeWord ZarvoGen2FindCode(const ZarvoGen2Code (&codes)[N], int value)
{
  for (const ZarvoGen2Code &c : codes) {
    if (c.value != value) continue;
    ZarvoGen2CodeWord w{0, 0};
    for (; c.bits[w.len]; w.len++) w.bits |= uint32_t(c.bits[w.len] == '1') << w.len;
    return w;
  }
  return ZarvoGen2CodeWord{0, 0};
}
