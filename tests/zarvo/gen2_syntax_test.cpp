// Generation-2 frame syntax: the encoder's writers against the decoder's readers (random element
// sequences, every code word), the code tables against the format's examples, the bounded reader,
// slice layouts and frame offset tables, and the encoders' bit packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "zarvo/features.h"
#include "zarvo/gen2/gen2_codes.h"
#include "zarvo/gen2/gen2_dsp.h"
#include "zarvo/gen2/gen2_syntax.h"
#include "zarvocomp/gen2/gen2_write.h"
#include "zarvocomp/zarvocomp.h"

namespace {

// Buffer, writer and reader for one write-then-read test. The writer stores straight into words
// and the reader is started on the same memory, so the vector must keep its size while the Stream
// is in use. The filler value in words makes a word that was not stored recognisable; the packing
// test checks for it.
struct Stream {
  std::vector<uint32_t> words;
  ZarvoBitWriter w;
  ZarvoGen2Bits b;
  // The capacity counts 32-bit words, not bytes, so the default holds 32768 bits. Tests that write
  // long sequences pass a larger one and assert that the writer's overflow flag stayed clear
  // before reading anything back.
  explicit Stream(size_t capacity = 1024) : words(capacity, 0xDEADBEEF)
  {
    ZarvoBitWriterInit(&w, words.data(), uint32_t(words.size()));
  }
  // Finishes writing and starts reading what was written (exactly its bytes).
  ZarvoGen2Bits *Read()
  {
    // The flush has to come first: it stores the last, partly filled word and moves w.next past
    // it, and the size given to the reader is computed from w.next.
    ZarvoBitWriterFlush(&w);
    // The size covers whole words only, so 4 written bits become a 4-byte packet with 28 padding
    // bits. Words beyond it still hold the filler but lie outside the packet. Viewing the words as
    // bytes keeps the bit order on a little-endian machine.
    ZarvoGen2BitsInit(&b, reinterpret_cast<const uint8_t *>(words.data()),
                      uint64_t(w.next - w.begin) * 4, 0);
    return &b;
  }
};

// Bits given as a string in reading order, as the format writes code words.
void PutString(ZarvoBitWriter *w, const char *bits)
{
  // One character is one bit and the leftmost is read first. As fields are filled from their
  // lowest bit, a string read back as a number looks reversed: "1011" read as four bits is 0xD.
  for (; *bits; bits++) ZarvoBitWriterPut(w, *bits == '1', 1);
}

// Both bounds are inclusive. The seeds fix the generator's sequence, but the mapping done by
// uniform_int_distribution is up to the standard library, so a failing round number can differ
// between toolchains.
int Rand(std::mt19937 &rng, int lo, int hi)
{
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// ---- Bit packing ----

TEST(Gen2Bits, WriterPacksFirstBitLowestAndReadersAgree)
{
  std::mt19937 rng(1);
  // 8192 words are enough for the worst draw: 5000 items of 32 bits each take 5000 words.
  Stream s(1 << 13);
  std::vector<std::pair<uint32_t, int>> items;
  for (int i = 0; i < 5000; i++) {
    const int n = Rand(rng, 1, 32);
    // Cut to the item's width, since the readers return exactly n bits and the comparison below is
    // with this value. The mask table is indexed up to 32 here, so a full-width item goes through
    // the same path.
    const uint32_t v = uint32_t(rng()) & ZarvoBitMask[n];
    items.push_back({v, n});
    ZarvoBitWriterPut(&s.w, v, n);
  }
  uint64_t bits = 0;
  for (auto &it : items) bits += uint64_t(it.second);
  EXPECT_EQ(ZarvoBitWriterBits(&s.w), bits);
  ZarvoGen2Bits *b = s.Read();
  // The word-based reader walks the same storage in step with the packet reader, so the two have
  // to agree with the written item and with each other at every width and bit offset.
  ZarvoBitReader r;
  ZarvoBitReaderInit(&r, s.words.data(), uint32_t(s.w.next - s.w.begin));
  for (auto &it : items) {
    ASSERT_EQ(ZarvoGen2ReadBits(b, it.second), it.first);
    ASSERT_EQ(ZarvoBitReaderTake(&r, it.second), it.first);
  }
  Stream t;
  // 1 goes into bit 0 and 0x5 into bits 1 to 3, which gives 1 + (5 << 1) = 0xB. The filler left in
  // the second word shows that a flush of four bits stores one word and no more.
  ZarvoBitWriterPut(&t.w, 1, 1);
  ZarvoBitWriterPut(&t.w, 0x5, 3);
  ZarvoBitWriterFlush(&t.w);
  EXPECT_EQ(t.words[0], 0xBu);
  EXPECT_EQ(t.words[1], 0xDEADBEEFu);
}

TEST(Gen2Bits, WriterNeverStoresPastItsEnd)
{
  // The writer is told of three words and the fourth is a guard. Ten full words are then put, so
  // seven of them and the flush find no room; the overflow flag must be set and the guard must
  // keep its value.
  uint32_t words[4] = {0, 0, 0, 0xCAFEF00D};
  ZarvoBitWriter w;
  ZarvoBitWriterInit(&w, words, 3);
  for (int i = 0; i < 10; i++) ZarvoBitWriterPut(&w, 0xFFFFFFFF, 32);
  ZarvoBitWriterFlush(&w);
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(words[3], 0xCAFEF00Du);
}

TEST(Gen2Bits, ReaderReturnsZerosPastTheEndAndSaysSo)
{
  // The last two bytes are non-zero on purpose: a reader that looked beyond its three bytes would
  // return some of their bits in place of zeros.
  const uint8_t packet[5] = {0xFF, 0xFF, 0xFF, 0xA5, 0x77};
  ZarvoGen2Bits b;
  ZarvoGen2BitsInit(&b, packet, 3, 0);  // only three bytes belong to the packet
  EXPECT_EQ(ZarvoGen2ReadBits(&b, 20), 0xFFFFFu);
  EXPECT_EQ(ZarvoGen2ReadBits(&b, 4), 0xFu);
  // 20 + 4 bits use up the 24 available. Standing exactly at the end does not count as an overrun;
  // the next bit taken does.
  EXPECT_FALSE(ZarvoGen2BitsOverrun(&b));
  EXPECT_EQ(ZarvoGen2ReadBits(&b, 32), 0u);
  EXPECT_TRUE(ZarvoGen2BitsOverrun(&b));
  for (int i = 0; i < 1000; i++) ASSERT_EQ(ZarvoGen2ReadBits(&b, 32), 0u);
  // Dropping the rest of the word moves to the next word boundary.
  ZarvoGen2BitsInit(&b, packet, 5, 0);
  ZarvoGen2ReadBits(&b, 3);
  // Three bits are consumed, so aligning skips the remaining 29 and continues at bit 32, the first
  // bit of byte 4. The size is 5 this time, which makes that byte part of the packet.
  ZarvoGen2BitsAlignWord(&b);
  EXPECT_EQ(ZarvoGen2ReadBits(&b, 8), 0x77u);
}

// The element readers keep the cache in registers and top it up a word at a time inside the
// packet, through the plain refill near its end. A packet cut at any byte, starting at any byte,
// reads as the same bytes followed by zeros, through those readers and the plain ones taking turns
// on the same reader; it says it ran out exactly when a bit past the cut was consumed; and every
// value that lies before the cut is the one written.
TEST(Gen2Bits, CutPacketsReadAsZeroPaddedOnesInEveryReader)
{
  std::mt19937 rng(20261218);
  Stream s(1 << 12);
  std::vector<int32_t> values;
  std::vector<uint32_t> between;
  for (int i = 0; i < 120; i++) {
    // A quarter of the values come from the full range and the rest from -20 to 20, so long codes
    // and short ones are mixed and the cuts fall inside both.
    values.push_back(Rand(rng, 0, 3) == 0 ? Rand(rng, -65535, 65535) : Rand(rng, -20, 20));
    between.push_back(uint32_t(Rand(rng, 0, 7)));
    ZarvoGen2WriteVectorValue(&s.w, values.back());
    ZarvoBitWriterPut(&s.w, between.back(), 3);
  }
  // Called for its flush alone; the readers compared below are set up over separate copies of the
  // bytes.
  s.Read();
  const size_t bytes = size_t(s.w.next - s.w.begin) * 4;
  const uint8_t *written = reinterpret_cast<const uint8_t *>(s.words.data());
  // Random bytes for the AC reader, which takes several steps of ten bits after one top-up.
  std::vector<uint8_t> noise(bytes);
  for (uint8_t &v : noise) v = uint8_t(Rand(rng, 0, 255));
  for (const uint8_t *source : {written, static_cast<const uint8_t *>(noise.data())}) {
    for (size_t start : {0, 1, 3, 6}) {
      // Each byte position is tried within 40 bytes of either end and every 13th in between. A
      // step of 13 is taken only with at least 40 bytes left, so the loop cannot jump over cut ==
      // bytes, the uncut packet.
      for (size_t cut = 0; cut <= bytes; cut += cut < 40 || bytes - cut < 40 ? 1 : 13) {
        SCOPED_TRACE(testing::Message() << "start " << start << " cut " << cut);
        std::vector<uint8_t> buffer(start + bytes + 64, 0);
        // The bytes from the cut onwards stay zero in the buffer. Reader a is told that the packet
        // ends at the cut, while b gets the entire buffer and reads those zeros as data, so b
        // serves as the reference for a.
        memcpy(buffer.data() + start, source, cut);
        ZarvoGen2Bits a, b;
        // The size argument is the end position counted from the start of the buffer, not a length
        // from the starting byte, which is why start is added to cut.
        ZarvoGen2BitsInit(&a, buffer.data(), start + cut, start);
        ZarvoGen2BitsInit(&b, buffer.data(), buffer.size(), start);
        for (size_t i = 0; i < values.size(); i++) {
          if (source == written) {
            const int32_t va = ZarvoGen2ReadVectorValue(&a), vb = ZarvoGen2ReadVectorValue(&b);
            ASSERT_EQ(va, vb) << "value " << i;
            // Once a has consumed a bit past the cut, its value was completed with zeros and need
            // not be the written one, so from there on it is compared with b alone.
            if (!ZarvoGen2BitsOverrun(&a)) {
              ASSERT_EQ(va, values[i]) << "value " << i;
            }
          } else {
            int32_t la[64] = {}, lb[64] = {};
            int lastA = -1, lastB = -1;
            // Alternating the table by block index runs both AC code tables over the same noise.
            const bool tableB = i & 1;
            const int na = ZarvoGen2ReadAcAdaptive(&a, tableB, ZarvoGen2DequantInter[0], 12, la,
                                                   nullptr, &lastA);
            const int nb = ZarvoGen2ReadAcAdaptive(&b, tableB, ZarvoGen2DequantInter[0], 12, lb,
                                                   nullptr, &lastB);
            ASSERT_EQ(na, nb) << "block " << i;
            ASSERT_EQ(lastA, lastB) << "block " << i;
            ASSERT_EQ(0, memcmp(la, lb, sizeof(la))) << "block " << i;
          }
          const uint32_t ba = ZarvoGen2ReadBits(&a, 3), bb = ZarvoGen2ReadBits(&b, 3);
          ASSERT_EQ(ba, bb) << "after " << i;
          if (source == written && !ZarvoGen2BitsOverrun(&a)) {
            ASSERT_EQ(ba, between[i]);
          }
          ASSERT_EQ(ZarvoGen2BitsConsumed(&a), ZarvoGen2BitsConsumed(&b)) << "after " << i;
          // The consumed count includes the bytes before start, as the comparison with (start +
          // cut) * 8 shows. With start 3 and cut 5 the packet ends at bit 64, and the overrun has
          // to be reported from a count of 65 on, neither earlier nor later.
          ASSERT_EQ(ZarvoGen2BitsOverrun(&a),
                    ZarvoGen2BitsConsumed(&a) > uint64_t(start + cut) * 8)
              << "after " << i;
        }
      }
    }
  }
}

TEST(Gen2Bits, CopyBitsMovesBytesThenTheRest)
{
  std::mt19937 rng(3);
  std::vector<uint32_t> src(64);
  for (uint32_t &v : src) v = uint32_t(rng());
  // The lengths sit around the byte and word boundaries: nothing, less than a byte, one byte, one
  // bit either side of a word, and a long copy with a remainder (700 = 87 * 8 + 4).
  for (uint32_t n : {0u, 13u, 1u, 8u, 31u, 32u, 33u, 700u}) {
    for (int skip : {0, 5, 29}) {
      ZarvoBitReader r;
      ZarvoBitReaderInit(&r, src.data(), uint32_t(src.size()));
      ZarvoBitReaderTake(&r, skip);
      Stream out;
      // Two bits in front leave the destination off a byte boundary, and the skips of 5 and 29 do
      // the same for the source, so the copy has to work with both sides out of step.
      ZarvoBitWriterPut(&out.w, 0x3, 2);
      ZarvoCompCopyBits(&out.w, &r, n);
      ASSERT_EQ(ZarvoBitWriterBits(&out.w), 2 + n);
      // The copy equals the source bits, and the reader moved by n.
      ZarvoGen2Bits *b = out.Read();
      ZarvoBitReader check;
      ZarvoBitReaderInit(&check, src.data(), uint32_t(src.size()));
      ZarvoBitReaderTake(&check, skip);
      EXPECT_EQ(ZarvoGen2ReadBits(b, 2), 3u);
      for (uint32_t i = 0; i < n; i++)
        ASSERT_EQ(ZarvoGen2ReadBit(b), ZarvoBitReaderTake(&check, 1));
      // Equal bits after the copied range show that the source reader moved by exactly n. At most
      // 29 + 700 + 7 = 736 of the 2048 source bits are used.
      EXPECT_EQ(ZarvoBitReaderTake(&r, 7), ZarvoBitReaderTake(&check, 7));
    }
  }
}

TEST(Gen2Bits, HistogramEstimate)
{
  uint32_t h[257] = {};
  // The estimate changes the histogram it is given: even an empty one comes back with a count in
  // bins 0 and 255. A caller that still needs its counts has to keep a copy.
  EXPECT_EQ(ZarvoCompHistogramBytes(h), 0);
  EXPECT_EQ(h[0], 1u);
  EXPECT_EQ(h[255], 1u);
  // Clears the two counts that the first call left behind, which would otherwise be part of the
  // next expectation.
  memset(h, 0, sizeof(h));
  h[100] = 1000;
  h[256] = 1000;
  ZarvoCompHistogramBytes(h);
  // The counts are moved in place as well: what was in bin 100 is in bin 97 afterwards, and the
  // total kept in h[256] rises from 1000 to 1002.
  EXPECT_EQ(h[97], 1000u);
  EXPECT_EQ(h[100], 0u);
  EXPECT_EQ(h[256], 1002u);
  // Uniform bytes cost about one byte each.
  for (int i = 0; i < 256; i++) h[i] = 64;
  // The total is an input and must match the bins: 256 bins of 64 make 16384. Equally likely bytes
  // need 8 bits each, so the estimate has to be near 16384, with a tolerance of about 164.
  h[256] = 64 * 256;
  EXPECT_NEAR(double(ZarvoCompHistogramBytes(h)), 64 * 256, 64 * 256 * 0.01);
}

// ---- Code tables ----

template <size_t N>
void CheckCompletePrefixCode(const char *name, const ZarvoGen2Code (&codes)[N])
{
  // Sums 2^-length over the code words. Lengths 1, 2 and 2 give 1/2 + 1/4 + 1/4 = 1; a smaller sum
  // would mean bit patterns that no code word starts with, which a reader could meet in a cut
  // packet. Powers of two add without rounding here, so comparing with 1.0 works.
  double kraft = 0;
  for (size_t i = 0; i < N; i++) {
    const size_t li = strlen(codes[i].bits);
    kraft += 1.0 / double(1u << li);
    for (size_t j = 0; j < N; j++) {
      if (i == j) continue;
      const size_t lj = strlen(codes[j].bits);
      // Each ordered pair is visited, so testing one direction is enough. Two identical code words
      // are caught too, since a word counts as a prefix of its equal.
      EXPECT_FALSE(li <= lj && strncmp(codes[i].bits, codes[j].bits, li) == 0)
          << name << ": " << codes[i].bits << " is a prefix of " << codes[j].bits;
    }
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0) << name;
}

TEST(Gen2Codes, EveryTableIsACompletePrefixCode)
{
  CheckCompletePrefixCode("adaptive run A", kZarvoAdaptiveRunA);
  CheckCompletePrefixCode("adaptive run B", kZarvoAdaptiveRunB);
  CheckCompletePrefixCode("legacy run A", kZarvoLegacyRunA);
  CheckCompletePrefixCode("legacy run B", kZarvoLegacyRunB);
  CheckCompletePrefixCode("legacy level A", kZarvoLegacyLevelA);
  CheckCompletePrefixCode("legacy level B", kZarvoLegacyLevelB);
  CheckCompletePrefixCode("adaptive quantiser", kZarvoAdaptiveQuant);
  CheckCompletePrefixCode("legacy quantiser", kZarvoLegacyQuant);
  CheckCompletePrefixCode("adaptive mode", kZarvoAdaptiveMode);
}

TEST(Gen2Codes, VectorCodeExamples)
{
  // With n leading zeros the magnitude is 2^(n-1) plus n-1 low bits, and the sign bit, 1 for
  // positive, stands before those low bits. "00111" is two zeros, the closing 1, sign 1 and low
  // bit 1, so 2 + 1 = 3. After 16 zeros the closing 1 is dropped, as no longer run exists: sign
  // and 15 low bits follow, which makes 32 bits and a largest magnitude of 65535.
  struct Case {
    const char *bits;
    int32_t value;
  } cases[] = {{"1", 0},
               {"011", 1},
               {"010", -1},
               {"00110", 2},
               {"00111", 3},
               {"00100", -2},
               {"0000000000000000"
                "1"
                "000000000000000",
                32768},
               {"0000000000000000"
                "0"
                "111111111111111",
                -65535}};
  for (const Case &c : cases) {
    Stream s;
    PutString(&s.w, c.bits);
    // A known byte behind the code shows that the reader took neither fewer nor more bits than the
    // code has; the value alone would not reveal a wrong length.
    ZarvoBitWriterPut(&s.w, 0x5A, 8);
    ZarvoGen2Bits *b = s.Read();
    EXPECT_EQ(ZarvoGen2ReadVectorValue(b), c.value) << c.bits;
    EXPECT_EQ(ZarvoGen2ReadBits(b, 8), 0x5Au) << c.bits;
    Stream back;
    ZarvoGen2WriteVectorValue(&back.w, c.value);
    EXPECT_EQ(ZarvoBitWriterBits(&back.w), strlen(c.bits)) << c.bits;
  }
}

TEST(Gen2Codes, VectorValuesRoundTripWhateverBitsFollow)
{
  // Short values are read from one look at the next bits, longer ones bit by bit: every value
  // of the short codes and beyond, the largest ones, each followed by every kind of bits.
  std::vector<int32_t> values;
  for (int32_t v = -1100; v <= 1100; v++) values.push_back(v);
  // These sit at the edge of the code: 32767 is the largest magnitude with 15 leading zeros, 32768
  // the first with 16 and 65535 the last that can be written.
  for (int32_t v : {32767, 32768, 65535}) {
    values.push_back(v);
    values.push_back(-v);
  }
  // A short code is decoded from a look that also contains the bits behind it. All zeros, all
  // ones, both alternations and a single one would each show up in the value if those bits were
  // let in.
  for (uint32_t after : {0x000u, 0x3FFu, 0x155u, 0x2AAu, 0x001u}) {
    Stream s(1 << 16);
    for (int32_t v : values) {
      ZarvoGen2WriteVectorValue(&s.w, v);
      ZarvoBitWriterPut(&s.w, after, 10);
    }
    ASSERT_FALSE(s.w.overflow);
    ZarvoGen2Bits *b = s.Read();
    for (int32_t v : values) {
      ASSERT_EQ(ZarvoGen2ReadVectorValue(b), v) << "followed by " << after;
      ASSERT_EQ(ZarvoGen2ReadBits(b, 10), after) << "after " << v;
    }
  }
}

TEST(Gen2Codes, AdaptiveModeListExamples)
{
  Stream s;
  PutString(&s.w,
            "1111"
            "0101"
            "000"
            "001");
  ZarvoGen2Bits *b = s.Read();
  ZarvoGen2ModeList list;
  ZarvoGen2ResetModeList(&list);
  // Each read swaps the mode with the one in front of it. From motion, residual, copy, intra, the
  // code "1" takes the first and changes nothing. "01" brings residual to the front and a second
  // "01" brings motion back. "000" takes copy from third to second place, and "001" then takes
  // intra from fourth to third, which leaves residual last.
  for (int i = 0; i < 4; i++) EXPECT_EQ(ZarvoGen2ReadModeAdaptive(b, &list), ZG2_MODE_MOTION);
  EXPECT_EQ(ZarvoGen2ReadModeAdaptive(b, &list), ZG2_MODE_RESIDUAL);
  EXPECT_EQ(ZarvoGen2ReadModeAdaptive(b, &list), ZG2_MODE_MOTION);
  EXPECT_EQ(list.mode[0], ZG2_MODE_MOTION);  // [01] twice restores the order
  EXPECT_EQ(list.mode[1], ZG2_MODE_RESIDUAL);
  EXPECT_EQ(ZarvoGen2ReadModeAdaptive(b, &list), ZG2_MODE_COPY);
  EXPECT_EQ(ZarvoGen2ReadModeAdaptive(b, &list), ZG2_MODE_INTRA);
  const uint8_t expect[4] = {ZG2_MODE_MOTION, ZG2_MODE_COPY, ZG2_MODE_INTRA, ZG2_MODE_RESIDUAL};
  EXPECT_EQ(memcmp(list.mode, expect, 4), 0);
}

TEST(Gen2Codes, QuantiserDifferencesWrapInTheirSlot)
{
  Stream s;
  PutString(&s.w,
            "001"
            "1");  // adaptive -2
  PutString(&s.w,
            "0000"
            "10000"
            "0");  // 5 + 1 = +6
  PutString(&s.w,
            "00000"
            "111"
            "1");  // legacy -15
  ZarvoGen2Bits *b = s.Read();
  uint8_t prev[4][2], cur[4][2];
  ZarvoGen2QuantContext c{4, prev, cur};
  ZarvoGen2QuantRowStart(&c, true);
  // The slot starts at 2 and receives -2 - 1 = -3. The result, -1, is kept in a byte, so 255 is
  // expected: quantiser values wrap and are not clamped to a range.
  c.cur[0][0] = 2;
  EXPECT_EQ(ZarvoGen2QuantApply(&c, 0, 0, ZarvoGen2ReadQuantAdaptive(b) - 1), 255);
  EXPECT_EQ(ZarvoGen2ReadQuantAdaptive(b), 6);
  EXPECT_EQ(ZarvoGen2ReadQuantLegacy(b), -15);
}

TEST(Gen2Codes, QuantiserContextsPredictFromTheRowAbove)
{
  uint8_t prev[3][2], cur[3][2];
  ZarvoGen2QuantContext c{3, prev, cur};
  ZarvoGen2QuantRowStart(&c, true);
  // The first row has nothing above it, so both slots of its first column start from 16.
  EXPECT_EQ(c.cur[0][0], 16);
  ZarvoGen2QuantApply(&c, 0, 0, 4);  // 20
  ZarvoGen2QuantBlockDone(&c, 0, true);
  // In the first row a finished block passes its values to the right unchanged: slot 0 carries the
  // new 20 and slot 1 the 16 that was never altered.
  EXPECT_EQ(c.cur[1][0], 20);
  EXPECT_EQ(c.cur[1][1], 16);
  ZarvoGen2QuantApply(&c, 1, 1, -6);  // 10
  ZarvoGen2QuantBlockDone(&c, 1, true);
  ZarvoGen2QuantApply(&c, 2, 0, 10);  // 30
  ZarvoGen2QuantBlockDone(&c, 2, true);
  // Makes the finished row the one above. It has to run before the next QuantRowStart, because
  // that start and the medians of the second row take their values from it.
  ZarvoGen2QuantRowEnd(&c);
  // Previous row: (20,16) (20,10) (30,10).
  ZarvoGen2QuantRowStart(&c, false);
  // A later row starts from column 0 of the row above, here (20, 16), and not from the fixed 16.
  EXPECT_EQ(c.cur[0][0], 20);
  EXPECT_EQ(c.cur[0][1], 16);
  ZarvoGen2QuantApply(&c, 0, 0, 20);  // 40
  ZarvoGen2QuantBlockDone(&c, 0, false);
  // The three inputs are the block just finished, the one above it and the one above the block
  // being predicted. The jump to 40 is outvoted by the two 20s, so a single outlier does not
  // spread along the row.
  EXPECT_EQ(c.cur[1][0], 20);  // med(40, 20, 20)
  EXPECT_EQ(c.cur[1][1], 16);  // med(16, 16, 10)
  ZarvoGen2QuantBlockDone(&c, 1, false);
  EXPECT_EQ(c.cur[2][0], 20);  // med(20, 20, 30)
  EXPECT_EQ(c.cur[2][1], 10);  // med(16, 10, 10)
}

TEST(Gen2Codes, QuantiserPredictionIsTheMedianOfEachSlot)
{
  // Every order of three values per slot, the slots' values unlike each other, byte extremes.
  const uint8_t values[] = {0, 1, 16, 127, 128, 200, 254, 255};
  for (uint8_t a : values)
    for (uint8_t b : values)
      for (uint8_t m : values) {
        // Slot 1 gets the complements with b and m exchanged, so an implementation that mixed up
        // slots or columns would give a different median. The third column (7, 9) takes no part in
        // the prediction of column 1.
        uint8_t prev[3][2] = {{b, uint8_t(255 - m)}, {m, uint8_t(255 - b)}, {7, 9}};
        uint8_t cur[3][2] = {{a, uint8_t(255 - a)}, {5, 5}, {6, 6}};
        ZarvoGen2QuantContext c{3, prev, cur};
        ZarvoGen2QuantBlockDone(&c, 0, false);
        const auto med = [](int x, int y, int z) {
          // Median of three: for 40, 20, 30 it is max(20, min(40, 30)) = 30.
          return std::max(std::min(x, y), std::min(std::max(x, y), z));
        };
        ASSERT_EQ(c.cur[1][0], med(a, b, m)) << int(a) << " " << int(b) << " " << int(m);
        ASSERT_EQ(c.cur[1][1], med(255 - a, 255 - m, 255 - b));
        ASSERT_EQ(c.cur[2][0], 6);  // the next column is left alone
        // Runs again on the same context with the first-row switch on; the median in column 1 has
        // to be replaced by the left block's plain values.
        ZarvoGen2QuantBlockDone(&c, 0, true);
        ASSERT_EQ(c.cur[1][0], a);
        ASSERT_EQ(c.cur[1][1], 255 - a);
        // Column 2 is the last of three, so there is no column 3 to store a prediction in. Both
        // arrays end here, and the checks after it confirm that the existing entries were kept.
        ZarvoGen2QuantBlockDone(&c, 2, false);  // the last column predicts nothing
        ASSERT_EQ(prev[0][0], b);
        ASSERT_EQ(cur[2][1], 6);
      }
}

// ---- Random element sequences through writer and reader ----

struct Element {
  int kind;
  // All elements are written before the first one is checked. The two functions therefore hold
  // their own copies of the drawn values and must not refer to locals of MakeElement.
  std::function<void(ZarvoBitWriter *)> write;
  std::function<void(ZarvoGen2Bits *)> check;
};

ZarvoGen2VectorNeighbours RandomNeighbours(std::mt19937 &rng, int spread)
{
  ZarvoGen2VectorNeighbours n;
  for (int j = 0; j < 4; j++) {
    n.left[j] = Rand(rng, -spread, spread);
    n.above[j] = Rand(rng, -spread, spread);
  }
  n.aboveLeft3 = Rand(rng, -spread, spread);
  return n;
}

// Uniform random bits would almost never give an empty pattern or one with a single bit set or
// missing, though those are the cases where the pattern codes differ most. Each of them gets a
// quarter of the draws.
uint32_t RandomPattern16(std::mt19937 &rng)
{
  switch (Rand(rng, 0, 3)) {
    case 0: return 0;
    case 1: return 0xFFFFu & ~(1u << Rand(rng, 0, 15));
    case 2: return 1u << Rand(rng, 0, 15);
    default: return uint32_t(rng()) & 0xFFFF;
  }
}

// All random choices are made here and none inside the returned functions, so writing and checking
// use the same data however far apart they run. Kinds 0 to 5 have a case of their own; any other
// number gives edge-line flags.
Element MakeElement(std::mt19937 &rng, int kind)
{
  Element e;
  e.kind = kind;
  const bool legacy = Rand(rng, 0, 1);
  switch (kind) {
    case 0: {  // mode, either syntax, list state carried on both sides
      // Writer and reader adapt their lists separately, mode by mode. With one shared list the
      // reader would start from the order the writer ended with. The shared pointers let the
      // captured copies change state although the captures themselves are const.
      auto wl = std::make_shared<ZarvoGen2ModeList>(), rl = std::make_shared<ZarvoGen2ModeList>();
      ZarvoGen2ResetModeList(wl.get());
      ZarvoGen2ResetModeList(rl.get());
      std::vector<int> modes(Rand(rng, 1, 12));
      for (int &m : modes) m = Rand(rng, 0, 3);
      e.write = [=](ZarvoBitWriter *w) {
        for (int m : modes)
          legacy ? ZarvoGen2WriteModeLegacy(w, m) : ZarvoGen2WriteModeAdaptive(w, wl.get(), m);
      };
      e.check = [=](ZarvoGen2Bits *b) {
        for (int m : modes)
          ASSERT_EQ(legacy ? ZarvoGen2ReadModeLegacy(b) : ZarvoGen2ReadModeAdaptive(b, rl.get()),
                    m);
      };
      break;
    }
    case 1: {  // quantiser differences over their whole range
      const int d = legacy ? Rand(rng, -15, 15) : Rand(rng, -36, 36);
      e.write = [=](ZarvoBitWriter *w) {
        legacy ? ZarvoGen2WriteQuantLegacy(w, d) : ZarvoGen2WriteQuantAdaptive(w, d);
      };
      e.check = [=](ZarvoGen2Bits *b) {
        ASSERT_EQ(legacy ? ZarvoGen2ReadQuantLegacy(b) : ZarvoGen2ReadQuantAdaptive(b), d);
      };
      break;
    }
    case 2: {  // vectors in every position, one- and four-vector blocks
      const int position = Rand(rng, 0, 3);
      // Adaptive vectors are sometimes close to their neighbours and sometimes far off. With a
      // spread of 30000 a value and a prediction from the same range differ by at most 60000,
      // still within the 65535 that the vector code can carry.
      const int spread = legacy ? 400 : Rand(rng, 0, 1) ? 40 : 30000;
      const auto nx = RandomNeighbours(rng, spread), ny = RandomNeighbours(rng, spread);
      std::array<int32_t, 4> x, y;
      // About a third of the adaptive blocks have four equal vectors, so that the one-vector form
      // is written as well.
      const bool one = !legacy && Rand(rng, 0, 2) == 0;
      for (int j = 0; j < 4; j++) {
        x[j] = one && j ? x[0] : Rand(rng, -spread, spread);
        y[j] = one && j ? y[0] : Rand(rng, -spread, spread);
      }
      if (legacy && position == 3) {  // the base must cover the spread
        for (int j = 0; j < 4; j++) {
          // The first pass replaces x[0], and the later ones halve the new value. Starting from
          // 400 at most, x[0] ends within 200 + 500 = 700 and the others within 350 + 500 = 850,
          // so the four stay close enough for a common base.
          x[j] = x[0] / 2 + Rand(rng, -500, 500);
          y[j] = y[0] / 2 + Rand(rng, -500, 500);
        }
      }
      e.write = [=](ZarvoBitWriter *w) {
        ASSERT_TRUE(ZarvoGen2WriteVectors(w, legacy, position, nx, ny, x.data(), y.data()));
      };
      e.check = [=](ZarvoGen2Bits *b) {
        int32_t rx[4], ry[4];
        ZarvoGen2ReadVectors(b, legacy, position, nx, ny, rx, ry);
        for (int j = 0; j < 4; j++) {
          ASSERT_EQ(rx[j], x[j]) << "legacy " << legacy << " position " << position;
          ASSERT_EQ(ry[j], y[j]) << "legacy " << legacy << " position " << position;
        }
      };
      break;
    }
    case 3: {  // luma-kind and chroma patterns against random histories
      const bool chroma = Rand(rng, 0, 1), wideDc = Rand(rng, 0, 1);
      uint32_t history, value;
      if (chroma) {
        const uint32_t hp = uint32_t(Rand(rng, 0, 15)), vp = uint32_t(Rand(rng, 0, 15));
        // The low half says which blocks are coded and the high half which of them use the second
        // table, so the flags are masked with the pattern: a block that is not coded has no table
        // flag in the history.
        history = hp | (uint32_t(Rand(rng, 0, 15)) & hp) << 16;
        value = legacy ? vp | (uint32_t(Rand(rng, 0, 15)) & vp) << 16
                       : (Rand(rng, 0, 1) ? vp | vp << 16 : vp);
        // A quarter of the draws use the value that follows from the history. In the adaptive
        // form, two or more coded blocks predict all four and fewer predict none, with the table
        // flags kept: history 0x10003 gives 0x1000F, and 0x10001 gives 0x10000.
        if (Rand(rng, 0, 3) == 0)
          value = legacy ? history
                         : ((__builtin_popcount(history & 15) >= 2 ? 15 : 0) | (history & 0xF0000));
      } else {
        const uint32_t hp = RandomPattern16(rng),
                       vp = Rand(rng, 0, 3) == 0 ? hp : RandomPattern16(rng);
        history = hp | (uint32_t(rng()) & hp) << 16;
        const bool flag = Rand(rng, 0, 1) && !(wideDc && vp == 0);
        // Legacy patterns have a table flag per coded block, whereas an adaptive luma pattern has
        // one flag for the element, copied to each coded block: pattern 0x42 with the flag set is
        // 0x420042.
        value = legacy ? vp | (uint32_t(rng()) & vp) << 16 : (flag ? vp | vp << 16 : vp);
        if (legacy && Rand(rng, 0, 3) == 0) value = history;
      }
      e.write = [=](ZarvoBitWriter *w) {
        chroma ? ZarvoGen2WriteChromaPattern(w, legacy, history, value)
               : ZarvoGen2WriteLumaPattern(w, legacy, history, wideDc, value);
      };
      e.check = [=](ZarvoGen2Bits *b) {
        ASSERT_EQ(chroma ? ZarvoGen2ReadChromaPattern(b, legacy, history)
                         : ZarvoGen2ReadLumaPattern(b, legacy, history, wideDc),
                  value)
            << "chroma " << chroma << " legacy " << legacy << std::hex << " history " << history;
      };
      break;
    }
    case 4: {  // DC residuals
      const int count = Rand(rng, 0, 1) ? 16 : 4;
      const int q = legacy ? Rand(rng, 0, 15) : Rand(rng, 0, 36);
      std::array<int32_t, 16> codes{};
      // A third of the elements are all zero. Legacy ranges are 2^k - 1 with k from 0 to 10, so
      // each coded width turns up about equally often; adaptive codes reach 513.
      const int range = Rand(rng, 0, 2) == 0 ? 0
                        : legacy             ? (1 << Rand(rng, 0, 10)) - 1
                                             : Rand(rng, 1, 513);
      for (int i = 0; i < count; i++) codes[i] = Rand(rng, -range, range);
      const bool topLeft = legacy && Rand(rng, 0, 1);
      int width = 0;
      // Finds the number of bits of the largest magnitude, which a legacy element shares among its
      // codes: 5 needs 3 bits and an element of zeros needs 0.
      for (int i = 0; i < count; i++)
        while ((1 << width) <= std::abs(codes[i])) width++;
      // A top-left legacy element has room for a base only while t is below 10, and the base then
      // has 10 - t bits. With width 3 and a table value of 2, t is 4 and the base lies within -63
      // to 63. Without room it is 0, which is also what the reader has to report.
      const int t = width - 1 + ZarvoGen2LegacyDcBits[q];
      const int32_t base =
          topLeft && t < 10 ? Rand(rng, -(1 << (10 - t)) + 1, (1 << (10 - t)) - 1) : 0;
      e.write = [=](ZarvoBitWriter *w) {
        if (legacy)
          ASSERT_TRUE(ZarvoGen2WriteDcLegacy(w, count, q, topLeft, codes.data(), base));
        else
          ZarvoGen2WriteDcAdaptive(w, count, codes.data());
      };
      e.check = [=](ZarvoGen2Bits *b) {
        if (legacy) {
          ZarvoGen2LegacyDc dc;
          ZarvoGen2ReadDcLegacy(b, count, q, topLeft, &dc);
          for (int i = 0; i < count; i++) ASSERT_EQ(dc.level[i], codes[i]);
          ASSERT_EQ(dc.hasBase, topLeft && t < 10);
          ASSERT_EQ(dc.baseCode, base);
        } else {
          // k receives the codes as transmitted and r the same codes scaled by the quantiser; both
          // are checked because the reader returns them together.
          int32_t k[16], r[16];
          ZarvoGen2ReadDcAdaptive(b, count, q, k, r);
          for (int i = 0; i < count; i++) {
            ASSERT_EQ(k[i], codes[i]);
            ASSERT_EQ(r[i], ZarvoGen2DcResidual(codes[i], q));
          }
        }
      };
      break;
    }
    case 5: {  // AC levels: sparse, dense (seven-level groups), tails ending at 63, escapes
      const bool tableB = Rand(rng, 0, 1);
      std::array<int32_t, 64> levels{};  // adaptive: by position; legacy: by index
      const int style = Rand(rng, 0, 3);
      const uint8_t *scan = Rand(rng, 0, 1) ? ZarvoGen2LegacyLumaScan : ZarvoGen2LegacyChromaScan;
      for (int p = 1; p < 64; p++) {
        // Style 0 sets about one position in ten and style 1 nine in ten. Style 2 sets 57 to 63,
        // seven levels that end the block, and style 3 sets the first and last positions with few
        // between, which gives long runs.
        const bool set = style == 0   ? Rand(rng, 0, 9) == 0
                         : style == 1 ? Rand(rng, 0, 9) != 0
                         : style == 2 ? p >= 57
                                      : p == 1 || p == 63 || Rand(rng, 0, 30) == 0;
        if (!set) continue;
        const int32_t mag = Rand(rng, 0, 3) ? Rand(rng, 1, 4) : Rand(rng, 1, 1025);
        const int32_t v = Rand(rng, 0, 1) ? -mag : mag;
        // A legacy block is stored by coefficient index, so the scan position goes through the
        // scan table, while an adaptive block is stored by scan position directly. The comparison
        // with got at the end relies on the same difference.
        if (legacy)
          levels[scan[p]] = v;
        else
          levels[p] = v;
      }
      // An adaptive block is given at least one level, since a block without levels is left out by
      // its pattern bit. Legacy blocks may stay empty here.
      if (!legacy &&
          std::all_of(levels.begin() + 1, levels.end(), [](int32_t v) { return v == 0; }))
        levels[Rand(rng, 1, 63)] = 1;
      const int q = Rand(rng, 0, 36);
      e.write = [=](ZarvoBitWriter *w) {
        legacy ? ZarvoGen2WriteAcLegacy(w, tableB, scan, levels.data())
               : ZarvoGen2WriteAcAdaptive(w, tableB, levels.data());
      };
      e.check = [=](ZarvoGen2Bits *b) {
        int32_t got[64] = {};
        if (legacy) {
          const int nonZero = ZarvoGen2ReadAcLegacy(b, tableB, scan, got);
          ASSERT_EQ(nonZero, 64 - std::count(levels.begin() + 1, levels.end(), 0) - 1);
        } else {
          int16_t coef[64] = {};
          int last;
          const int count =
              ZarvoGen2ReadAcAdaptive(b, tableB, ZarvoGen2DequantInter[q & 3], q, got, coef, &last);
          // The reader reports the last non-zero scan position, not a count or an index, so the
          // expectation keeps the highest p with a level.
          int expectLast = 0;
          for (int p = 1; p < 64; p++)
            if (levels[p]) expectLast = p;
          ASSERT_EQ(last, expectLast);
          ASSERT_EQ(count, 63 - std::count(levels.begin() + 1, levels.end(), 0));
          for (int p = 1; p < 64; p++) {
            // The levels are stored by scan position but the coefficients by index, and the
            // dequantisation row is also looked up by index. The row depends on q & 3 only, while
            // the full q goes into the formula.
            const int i = ZarvoGen2AdaptiveScan[p];
            ASSERT_EQ(coef[i], levels[p] ? ZarvoGen2DequantAdaptive(
                                               levels[p], ZarvoGen2DequantInter[q & 3][i], q)
                                         : 0);
          }
        }
        for (int i = 1; i < 64; i++)
          ASSERT_EQ(got[i], levels[i]) << "legacy " << legacy << " at " << i;
      };
      break;
    }
    default: {  // edge-line flags: runs of every length, alternations, plain
      const int n = Rand(rng, 1, 300);
      std::vector<uint8_t> flags(n);
      const int style = Rand(rng, 0, 2);
      int v = Rand(rng, 0, 1);
      for (int i = 0; i < n; i++) {
        if (style == 0)
          flags[i] = uint8_t(Rand(rng, 0, 1));
        else {
          // The value flips with a chance of 1 in 41 for style 1, which gives long runs, and 1 in
          // 5 for style 2, which gives short ones.
          if (Rand(rng, 0, style == 1 ? 40 : 4) == 0) v ^= 1;
          flags[i] = uint8_t(v);
        }
      }
      e.write = [=](ZarvoBitWriter *w) { ZarvoGen2WriteEdgeFlags(w, n, flags.data()); };
      e.check = [=](ZarvoGen2Bits *b) {
        // Larger than the set and filled with 9, which is no flag value, so a store just past the
        // last flag can be seen.
        std::vector<uint8_t> got(n + 8, 9);
        ZarvoGen2ReadEdgeFlags(b, n, got.data());
        for (int i = 0; i < n; i++) ASSERT_EQ(got[i], flags[i]) << "flag " << i << " of " << n;
        ASSERT_EQ(got[n], 9) << "wrote past the set";
      };
      break;
    }
  }
  return e;
}

TEST(Gen2Syntax, RandomElementSequencesRoundTrip)
{
  std::mt19937 rng(20261216);
  for (int round = 0; round < 60; round++) {
    std::vector<Element> elements;
    for (int i = 0; i < 200; i++) elements.push_back(MakeElement(rng, Rand(rng, 0, 6)));
    Stream s(1 << 16);
    for (auto &e : elements) {
      e.write(&s.w);
      // A fatal assertion inside the stored function leaves only that function, so it has to be
      // looked for here; otherwise the test would go on with a stream that lacks an element.
      if (HasFatalFailure()) return;
    }
    ASSERT_FALSE(s.w.overflow);
    const uint64_t written = ZarvoBitWriterBits(&s.w);
    ZarvoGen2Bits *b = s.Read();
    for (size_t i = 0; i < elements.size(); i++) {
      SCOPED_TRACE(testing::Message() << "element " << i << " kind " << elements[i].kind);
      // The elements follow each other without separators. One that takes a wrong number of bits
      // shifts all later ones, so the round stops at the first failure, which the trace names.
      elements[i].check(b);
      if (HasFatalFailure()) return;
    }
    // The written count was taken before Read() padded the last word, so equality means the
    // readers consumed exactly the elements' bits. The 32 zeros after that come from the padding
    // and from beyond the end.
    EXPECT_EQ(ZarvoGen2BitsConsumed(b), written);
    EXPECT_FALSE(ZarvoGen2BitsOverrun(b));
    EXPECT_EQ(ZarvoGen2ReadBits(b, 32), 0u);
  }
}

TEST(Gen2Syntax, EveryLevelAndRunCodeRoundTrips)
{
  for (int legacy = 0; legacy < 2; legacy++) {
    for (int tableB = 0; tableB < 2; tableB++) {
      // Every magnitude, one per block, and every run including escapes.
      for (int run = 0; run <= 62; run++) {
        // With run 0 every magnitude up to 1025 is tried, and for the other runs every 97th, which
        // keeps the count small: eleven of them for an adaptive block, from 1 to 971.
        for (int mag = legacy ? 0 : 1; mag <= 1025; mag += run == 0 ? 1 : 97) {
          int32_t levels[64] = {};
          // An adaptive level at position p follows a run of p - 1. The legacy block has a first
          // level at position 1, so its run is counted from there and the tested level lies one
          // further: run 5 puts it at 6 or at 7. Run 62 fits the adaptive block only, at position
          // 63.
          const int p = 1 + (legacy ? 1 : 0) + run;
          if (p > 63) continue;
          const int32_t v = (mag & 1) ? -mag : mag;
          if (legacy)
            levels[ZarvoGen2LegacyLumaScan[p]] = v,
            levels[ZarvoGen2LegacyLumaScan[1]] = mag ? 1 : 0;
          else
            levels[p] = v ? v : 1;
          Stream s;
          legacy ? ZarvoGen2WriteAcLegacy(&s.w, tableB, ZarvoGen2LegacyLumaScan, levels)
                 : ZarvoGen2WriteAcAdaptive(&s.w, tableB, levels);
          ZarvoBitWriterPut(&s.w, 0x2B, 6);
          ZarvoGen2Bits *b = s.Read();
          int32_t got[64] = {};
          int last;
          legacy ? ZarvoGen2ReadAcLegacy(b, tableB, ZarvoGen2LegacyLumaScan, got)
                 : ZarvoGen2ReadAcAdaptive(b, tableB, ZarvoGen2DequantInter[0], 0, got, nullptr,
                                           &last);
          if (legacy) {
            // Brings the legacy result back to scan order so that it can be checked at the
            // position the run leads to.
            int32_t byPos[64] = {};
            for (int i = 1; i < 64; i++) byPos[i] = got[ZarvoGen2LegacyLumaScan[i]];
            ASSERT_EQ(byPos[p], levels[ZarvoGen2LegacyLumaScan[p]]) << run << " " << mag;
          } else {
            ASSERT_EQ(got[p], levels[p]) << run << " " << mag;
          }
          ASSERT_EQ(ZarvoGen2ReadBits(b, 6), 0x2Bu) << "legacy " << legacy << " run " << run;
        }
      }
    }
  }
}

// Levels of every length class (short enough for one look with their run code, up to 17 from a
// second look, longer from the general reader) after every run, and in the writer's groups of
// seven consecutive levels anywhere up to the block's end, each group mixing the classes.
TEST(Gen2Syntax, LevelsOfEveryLengthAfterRunsAndInSevenGroupsRoundTrip)
{
  static const int32_t kMags[] = {1, 2, 3, 4, 5, 6, 9, 10, 17, 18, 33, 1025};
  for (int tableB = 0; tableB < 2; tableB++)
    for (int start = 1; start < 64; start++)
      for (int32_t mag : kMags)
        for (int shape = 0; shape < 2; shape++) {
          int32_t levels[64] = {};
          if (shape == 0) {
            levels[start] = (start & 1) ? -mag : mag;  // one level after a run of start - 1
            // A second level after a run of two shows that the reader goes on at the right
            // position after the one under test.
            if (start + 3 < 64) levels[start + 3] = 7;
          } else {
            // A level after the run, then seven more (to the block's end when it comes first).
            for (int p = start; p < std::min(64, start + 8); p++) {
              // Within a group odd positions take the magnitude, even ones a third of it but at
              // least 1, and the fourth is 20. With 10 at start 1 the group reads 10, 3, 10, 20,
              // 10 and so on, so short and long codes alternate.
              const int32_t m = p == start + 3 ? 20 : p & 1 ? mag : std::max(1, mag / 3);
              levels[p] = (p + mag) & 1 ? -m : m;
            }
          }
          Stream s;
          ZarvoGen2WriteAcAdaptive(&s.w, tableB, levels);
          ZarvoBitWriterPut(&s.w, 0x2B, 6);
          ZarvoGen2Bits *b = s.Read();
          int32_t got[64] = {};
          int16_t coef[64] = {};
          int last;
          // Walks through the quantisers 0 to 36 as start and magnitude change, so that each row
          // and shift is used without another loop.
          const int q = (start + mag) % 37;
          const int count = ZarvoGen2ReadAcAdaptive(b, tableB, ZarvoGen2DequantInter[q & 3], q,
                                                    got, coef, &last);
          int expectLast = 0, expectCount = 0;
          for (int p = 1; p < 64; p++) {
            ASSERT_EQ(got[p], levels[p]) << "table " << tableB << " start " << start << " mag "
                                         << mag << " shape " << shape << " at " << p;
            const int i = ZarvoGen2AdaptiveScan[p];
            ASSERT_EQ(coef[i], levels[p] ? ZarvoGen2DequantAdaptive(
                                               levels[p], ZarvoGen2DequantInter[q & 3][i], q)
                                         : 0);
            if (levels[p]) expectLast = p, expectCount++;
          }
          ASSERT_EQ(last, expectLast);
          ASSERT_EQ(count, expectCount);
          ASSERT_EQ(ZarvoGen2ReadBits(b, 6), 0x2Bu) << "start " << start << " mag " << mag;
        }
}

TEST(Gen2Syntax, SevenLevelCodeAtPosition60EndsTheBlock)
{
  Stream s;
  // Adaptive table A: escape run 58 and a level of 1 at 59, then seven levels of 1 from 60.
  PutString(&s.w, "001101011");
  // The escaped run is a plain 6-bit number. Positions 1 to 58 are skipped, which puts the next
  // level at 59.
  ZarvoBitWriterPut(&s.w, 58, 6);
  PutString(&s.w, "00");
  PutString(&s.w, "00111");
  // The group announces seven levels, but from 60 only positions 60 to 63 exist, so four are
  // stored. The reader has to stop there without an end code: the count is 1 + 4 = 5 and the bits
  // after it belong to the next element.
  for (int i = 0; i < 4; i++) PutString(&s.w, "00");  // level 1, positive
  PutString(&s.w, "1011");
  ZarvoGen2Bits *b = s.Read();
  int32_t got[64] = {};
  int last;
  EXPECT_EQ(ZarvoGen2ReadAcAdaptive(b, false, ZarvoGen2DequantInter[0], 0, got, nullptr, &last), 5);
  EXPECT_EQ(last, 63);
  for (int p = 59; p < 64; p++) EXPECT_EQ(got[p], 1);
  EXPECT_EQ(ZarvoGen2ReadBits(b, 4), 0xDu);  // 1011 in reading order
}

TEST(Gen2Syntax, ElementLevelsOfCodedBlocksOnly)
{
  // Luma-kind element, pattern 0x0042 (blocks 1 and 6, table A), quantiser 13, inter table.
  Stream s;
  // The codes are listed block after block in ascending order of the pattern bits, and each block
  // closes with its own end code. Block 6 therefore starts right after the end code of block 1.
  PutString(&s.w, "00111");  // block 1: seven levels from position 1
  for (const char *level : {"00", "01", "100", "111011", "1111101010", "111111000001", "00"})
    PutString(&s.w, level);  // +1, -1, +2, -5, +15 (x = 5), -18 (x = 0), +1
  PutString(&s.w, "01");                  // end of block
  PutString(&s.w, "1" "11110" "11" "0");  // block 6: run 0, +9 (x = 3) at position 1
  PutString(&s.w, "000" "00");            // run 1, +1 at position 3
  PutString(&s.w, "01");
  PutString(&s.w, "1011");
  ZarvoGen2Bits *b = s.Read();
  const int q = 13;
  const uint16_t *d = ZarvoGen2DequantInter[q & 3];
  int16_t coef[16][64];
  // The filler separates two duties of the reader: a block outside the pattern keeps its contents,
  // while a coded block has zeros at the positions without a level. Callers must not expect blocks
  // that are not coded to be cleared.
  for (auto &block : coef)
    for (int16_t &v : block) v = 0x5555;
  uint8_t last[16] = {}, counts[16] = {};
  ZarvoGen2ReadAcElement(b, 0x0042, 16, d, q, coef, nullptr, last, counts);
  EXPECT_EQ(ZarvoGen2ReadBits(b, 4), 0xDu);
  const int32_t expect1[8] = {0, 1, -1, 2, -5, 15, -18, 1};
  for (int blk = 0; blk < 16; blk++) {
    SCOPED_TRACE(blk);
    for (int p = 1; p < 64; p++) {
      const int i = ZarvoGen2AdaptiveScan[p];
      const int32_t level = blk == 1 ? (p < 8 ? expect1[p] : 0)
                            : blk == 6 ? (p == 1 ? 9 : p == 3 ? 1 : 0)
                                       : 0x5555;
      const int16_t want = blk != 1 && blk != 6 ? int16_t(0x5555)
                           : level ? ZarvoGen2DequantAdaptive(level, d[i], q)
                                   : int16_t(0);
      ASSERT_EQ(coef[blk][i], want) << "position " << p;
    }
  }
  EXPECT_EQ(counts[1], 7);
  EXPECT_EQ(last[1], 7);
  EXPECT_EQ(counts[6], 2);
  EXPECT_EQ(last[6], 3);
  // The entries of blocks that are not coded still hold their initial zeros.
  EXPECT_EQ(counts[0] | counts[2] | last[0] | last[2], 0);
}

// The readers multiply each level by one factor per scan position: for every set and quantiser
// the products equal the dequantisation formula, wrap-around of the large levels included.
TEST(Gen2Syntax, LevelFactorsGiveTheDequantisedValues)
{
  const int32_t kLevels[] = {1, -1, 2, -7, 100, -300, 1025, -1025};
  for (int set = 0; set < 3; set++)
    for (int q = 0; q <= 36; q++) {
      const uint32_t *factor = ZarvoGen2AcFactors(set, q);
      const uint16_t *d = ZarvoGen2DequantSet(set)[q & 3];
      for (int p = 1; p < 64; p++)
        for (int32_t level : kLevels) {
          // Unsigned arithmetic lets large products wrap in 32 bits without undefined behaviour.
          // Adding 64 before the shift by 7 rounds to the nearest: level 1 with a factor of 1024
          // gives (1024 + 64) >> 7 = 8. The low 16 bits are then kept, without saturation.
          const uint32_t scaled = uint32_t(level) * factor[p];
          const int16_t got = int16_t(uint16_t(uint32_t(int32_t(scaled + 64u) >> 7)));
          // The factors are stored by scan position and the dequantisation row by coefficient
          // index, so only the row goes through the scan table.
          ASSERT_EQ(got, ZarvoGen2DequantAdaptive(level, d[ZarvoGen2AdaptiveScan[p]], q))
              << "set " << set << " q " << q << " position " << p << " level " << level;
        }
    }
  // A table row that is none of the format's (the readers make its factors themselves).
  uint16_t row[64];
  for (int i = 0; i < 64; i++) row[i] = uint16_t(500 + 977 * i);
  for (int q : {0, 13, 36}) {
    std::vector<int32_t> levels(64, 0);
    // Levels at 1, 4, 7 and so on up to 61, positive at odd positions and negative at even ones,
    // with a run of two zeros between them.
    for (int p = 1; p < 64; p += 3) levels[p] = p % 2 ? p : -5 * p;
    Stream s;
    ZarvoGen2WriteAcAdaptive(&s.w, false, levels.data());
    int16_t coef[64] = {};
    int last;
    // Null for the level output: this reader is asked for coefficients alone.
    ZarvoGen2ReadAcAdaptive(s.Read(), false, row, q, nullptr, coef, &last);
    EXPECT_EQ(last, 61);
    for (int p = 1; p < 64; p++) {
      const int i = ZarvoGen2AdaptiveScan[p];
      ASSERT_EQ(coef[i], levels[p] ? ZarvoGen2DequantAdaptive(levels[p], row[i], q) : 0)
          << "q " << q << " position " << p;
    }
  }
}

TEST(Gen2Syntax, PatternAndVectorBitCounts)
{
  // A zero adaptive luma pattern carries its table-flag bit only without ZG2F_WIDE_DC.
  for (bool wideDc : {false, true}) {
    Stream s;
    ZarvoGen2WriteLumaPattern(&s.w, false, 0, wideDc, 0);
    EXPECT_EQ(ZarvoBitWriterBits(&s.w), wideDc ? 1u : 2u);
  }
  // A legacy vector component of width 0 is its three width bits (plus base and sign top-left).
  ZarvoGen2VectorNeighbours n = {};
  const int32_t zero[4] = {0, 0, 0, 0}, base[4] = {-48, -48, -48, -48};
  Stream s;
  ASSERT_TRUE(ZarvoGen2WriteVectors(&s.w, true, 0, n, n, zero, zero));
  EXPECT_EQ(ZarvoBitWriterBits(&s.w), 6u);
  Stream t;
  // All four vectors are equal, so the width is 0 and the base carries the value. The horizontal
  // component takes 3 width bits, 5 base bits and a sign; the vertical base is zero and needs no
  // sign, so it takes 3 + 5, which makes 17 bits in all.
  ASSERT_TRUE(ZarvoGen2WriteVectors(&t.w, true, 3, n, n, base, zero));
  EXPECT_EQ(ZarvoBitWriterBits(&t.w), 3u + 5 + 1 + 3 + 5);
  // Intra blocks store the prediction with zero residuals; top-left ones store zeros.
  ZarvoGen2VectorNeighbours m;
  // Gives left 0, 10, 20, 30 and above 7, 6, 5, 4. These values differ enough for each median
  // below to tell which neighbours were used.
  for (int j = 0; j < 4; j++) m.left[j] = 10 * j, m.above[j] = 7 - j;
  m.aboveLeft3 = 4;
  int32_t v[4];
  ZarvoGen2IntraVectors(false, 3, m, v);
  EXPECT_EQ(std::count(v, v + 4, 0), 4);
  ZarvoGen2IntraVectors(false, 0, m, v);
  EXPECT_EQ(v[0], 5);   // med(L1 = 10, A2 = 5, AL3 = 4)
  EXPECT_EQ(v[2], 10);  // med(s0 = 5, L1 = 10, L3 = 30)
  ZarvoGen2IntraVectors(true, 0, m, v);
  EXPECT_EQ(v[2], 5);  // legacy general: med(s0, s1, A2)
}

TEST(Gen2Syntax, DcPrediction)
{
  // Adaptive intra, top-left block, zero residuals: everything predicts the base.
  int32_t zero[16] = {}, out[16];
  ZarvoGen2DcNeighbours none = {};
  ZarvoGen2PredictDc(16, zero, none, 1024, 0, 2047, out);
  for (int32_t v : out) EXPECT_EQ(v, 1024);
  // Residual chain along the grid of quarters: block 1 (right of 0) predicts from its left.
  int32_t r[16] = {};
  // Only blocks 0 and 1 have residuals. Block 0 becomes 1024 + 100 and block 1 adds 50 to that;
  // the others have to inherit one of these two values, which shows the direction each one
  // predicts from.
  r[0] = 100;
  r[1] = 50;
  ZarvoGen2PredictDc(16, r, none, 1024, 0, 2047, out);
  EXPECT_EQ(out[0], 1124);
  EXPECT_EQ(out[1], 1174);
  EXPECT_EQ(out[2], 1124);  // below block 0
  EXPECT_EQ(out[3], 1174);  // clamp(1124 + 1174 - 1124) within [1124, 1174]
  EXPECT_EQ(out[4], 1174);  // quarter 1, block 0: left is block 1
  // Neighbours outside the block and the clamp range.
  ZarvoGen2DcNeighbours n = {true, true, {2000, 2000, 2000, 2000}, {2040, 2040, 2040, 2040}, 0};
  int32_t big[4] = {2000, 0, 0, 0};
  ZarvoGen2PredictDc(4, big, n, 0, 0, 2047, out);
  // There are two separate clamps. The prediction 2000 + 2040 - 0 = 4040 is first limited to the
  // range of the two neighbours, and the sum with the residual, 2040 + 2000, is then limited to
  // 2047.
  EXPECT_EQ(out[0], 2047);  // clamp(2000 + 2040 - 0) to 2040, plus 2000 clamps to HI
  // A legacy top-left intra element whose width leaves no room reads no base and predicts 0.
  Stream s;
  // A first field of 7 is extended by two more bits, so the width is 7 + 2 = 9. The four
  // magnitudes of 9 bits follow, then signs for the non-zero ones only.
  ZarvoBitWriterPut(&s.w, 7, 3);
  ZarvoBitWriterPut(&s.w, 2, 2);  // width 9
  for (int i = 0; i < 4; i++) ZarvoBitWriterPut(&s.w, i == 0 ? 256 : 0, 9);
  ZarvoBitWriterPut(&s.w, 0, 1);  // sign of the one non-zero magnitude
  // Six ones placed where a base would stand. They must still be unread at the end, which proves
  // that the base was skipped and not read and dropped.
  ZarvoBitWriterPut(&s.w, 0x3F, 6);
  ZarvoGen2Bits *b = s.Read();
  ZarvoGen2LegacyDc dc;
  ZarvoGen2ReadDcLegacy(b, 4, 2, true, &dc);
  EXPECT_FALSE(dc.hasBase);
  EXPECT_EQ(ZarvoGen2LegacyDcBase(dc, 2, true), 0.0f);
  EXPECT_EQ(ZarvoGen2ReadBits(b, 6), 0x3Fu);
}

TEST(Gen2Syntax, DequantisationOfAdaptiveLevels)
{
  EXPECT_EQ(ZarvoGen2DequantAdaptive(1, 1024, 0), 8);
  EXPECT_EQ(ZarvoGen2DequantAdaptive(-3, 1432, 4), -67);  // (-4296 << 1) + 64 >> 7
  EXPECT_EQ(ZarvoGen2DequantAdaptive(2, 1313, 1), 21);
  // Large products wrap in 32 bits and the result is kept as 16 bits.
  const int64_t wide = ((int64_t(1025) * 23155) << 9) + 64;
  const int32_t wrapped = int32_t(uint32_t(uint64_t(wide)));
  EXPECT_EQ(ZarvoGen2DequantAdaptive(1025, 23155, 36), int16_t(uint16_t(uint32_t(wrapped >> 7))));
}

// ---- Frame layout ----

TEST(Gen2Frame, SliceLayouts)
{
  auto layout = [](const char *magic, uint32_t flags, uint32_t h) {
    int32_t t[12] = {};
    ZarvoGen2GetSliceLayout(ZarvoMagic(*reinterpret_cast<const char(*)[5]>(magic)), flags, 1920, h,
                            t);
    // Returns the slice count, the per-slice size entry and the lower edge of each slice. Twelve
    // entries suffice for the largest case, 3 + 8. Entry 0 is left out because the layout function
    // does not set it.
    return std::vector<int32_t>(t + 1, t + 3 + t[1]);
  };
  EXPECT_EQ(layout("QZ2k", 2, 1088), (std::vector<int32_t>{4, 4 + 4 * 60, 288, 576, 832, 1088}));
  // For this magic the height is rounded up to whole block rows of 32: 1080 becomes 1088, or 34
  // rows. They are split 9, 9, 8, 8, with the extra rows in the first slices. The size entry is 4
  // + 4 * 60 for 60 block columns.
  EXPECT_EQ(layout("QZ2k", 2, 1080), (std::vector<int32_t>{4, 244, 288, 576, 832, 1088}));
  EXPECT_EQ(layout("QZ2k", 3, 2160),
            (std::vector<int32_t>{8, 244, 288, 576, 864, 1152, 1408, 1664, 1920, 2176}));
  EXPECT_EQ(layout("QZ2h", 0, 96), (std::vector<int32_t>{1, 244, 96}));
  // 720 is rounded to 736, which is 23 block rows. With two slices the extra row goes to the
  // second here: 11 rows end at 352 and 12 more end at 736.
  EXPECT_EQ(layout("QZ2g", 0, 720), (std::vector<int32_t>{2, 244, 352, 736}));
  // The last edge is the plain height 1080 and not a multiple of 32, so code that walks the rows
  // has to stop by this value; the first edge is half of the rounded height.
  EXPECT_EQ(layout("QZ2f", 0, 1080), (std::vector<int32_t>{2, 244, 544, 1080}));
  int32_t t[6] = {7, 0, 0, 0, 0, 0};
  ZarvoGen2GetSliceLayout(ZarvoMagic("ZRVk"), 0, 640, 480, t);
  // The 7 placed there beforehand shows that the entry in front of the slice count belongs to the
  // caller.
  EXPECT_EQ(t[0], 7);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(t[2], 0);
}

TEST(Gen2Frame, OffsetTablesAreCheckedBeforeUse)
{
  uint8_t frame[64] = {};
  // Eight slices need seven offsets, since the first slice starts right after the header of 4 + 7
  // * 4 = 32 bytes. 12 points into that header and 999 lies outside the 64 bytes; both slices are
  // moved to the frame's end, where they are empty, and the entries after them are still accepted.
  const uint32_t offsets[7] = {40, 44, 12, 48, 999, 52, 56};
  ZarvoGen2PutFrameHeader(frame, 0x00062005u, 8, offsets);
  ZarvoGen2FrameLayout f;
  ASSERT_TRUE(ZarvoGen2ParseFrame(frame, 64, 8, &f));
  EXPECT_EQ(f.frameWord, 0x00062005u);
  const uint32_t expect[8] = {32, 40, 44, 64,
                              48, 64, 52, 56};  // out of order or beyond: at the end
  for (int k = 0; k < 8; k++) EXPECT_EQ(f.sliceStart[k], expect[k]) << k;
  // One byte less than the header for eight slices, so the table itself would not fit and the
  // parse fails.
  EXPECT_FALSE(ZarvoGen2ParseFrame(frame, 31, 8, &f));
  // The same bytes parsed as one slice. The data then starts at 8, so 8 bytes are the shortest
  // frame that is accepted and 7 are refused below.
  ASSERT_TRUE(ZarvoGen2ParseFrame(frame, 8, 1, &f));
  EXPECT_EQ(f.sliceStart[0], 8u);
  ASSERT_TRUE(ZarvoGen2ParseFrame(frame, 12, 2, &f));
  EXPECT_EQ(f.sliceStart[0], 8u);
  EXPECT_EQ(f.sliceStart[1], 12u);  // 40 is beyond a 12-byte frame
  EXPECT_FALSE(ZarvoGen2ParseFrame(frame, 7, 1, &f));
}

TEST(Gen2Frame, EdgeFlagRunsAndLimits)
{
  // 100 zero flags take far fewer bits than plain coding, and decoding stops at N even when a
  // damaged run claims more.
  std::vector<uint8_t> zeros(100, 0), got(108, 7);
  Stream s;
  ZarvoGen2WriteEdgeFlags(&s.w, 100, zeros.data());
  EXPECT_LT(ZarvoBitWriterBits(&s.w), 30u);
  ZarvoGen2ReadEdgeFlags(s.Read(), 100, got.data());
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 100, [](uint8_t v) { return v == 0; }));
  Stream damaged;
  PutString(&damaged.w,
            "1"
            "1"
            "1"
            "11111");  // run of ones, 5-bit extension 31, c = 10 < 7 + 31
  // Refilled so that the zeros from the first half cannot be mistaken for output of the second
  // decode.
  std::fill(got.begin(), got.end(), 7);
  ZarvoGen2ReadEdgeFlags(damaged.Read(), 10, got.data());
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 10, [](uint8_t v) { return v == 1; }));
  // The run claims 7 + 31 = 38 flags while ten are asked for, so the reader has to cut it off at
  // the count it was given; entry 10 is beyond the set and keeps its 7.
  EXPECT_EQ(got[10], 7);
}

}  // namespace
