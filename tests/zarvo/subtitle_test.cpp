// Subtitles: SRT texts in their encodings and line ends parsed into timed entries, lookups at cue
// boundaries and for overlapping cues, the loader's size limits and messages, and random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/handle.h"

namespace {

// A subtitle in plain form, with start and duration in milliseconds and its own copy of the text.
struct Cue {
  uint32_t start, duration;
  std::string text;
};

// Runs the parser on a private copy of a text and owns both the buffer and the table. The table
// may be null, which Cues treats as no entries.
struct Parsed {
  std::vector<char> buffer;
  ZarvoSubtitleTable *table = nullptr;
  int utf16 = 0;
  explicit Parsed(const std::string &file)
  {
    // Exactly the file and one byte, then a guard that must stay untouched.
    buffer.assign(file.begin(), file.end());
    // The one byte past the text that the parser may use, for instance to end a cue that runs to
    // the last byte. It starts as something other than NUL, so a missing terminator would show up
    // in the text.
    buffer.push_back('#');
    buffer.insert(buffer.end(), 16, '@');
    table = ZarvoParseSubtitles(buffer.data(), uint32_t(file.size()), &utf16);
  }
  ~Parsed() { ZarvoFree(table); }
  bool GuardIntact() const
  {
    for (size_t i = buffer.size() - 16; i < buffer.size(); ++i)
      if (buffer[i] != '@')
        return false;
    return true;
  }
  std::vector<Cue> Cues() const
  {
    std::vector<Cue> out;
    for (uint32_t i = 0; table && i < table->count; ++i) {
      // An entry packs the start in the bits from 36 up, the duration in bits 20 to 35 and the
      // text offset in the low 20 bits. A cue at 1500 ms for 2500 ms is 1500 << 36 | 2500 << 20 |
      // offset. A duration therefore ends at 65535 ms and an offset at 0xFFFFF.
      const uint64_t e = table->entries[i];
      out.push_back({uint32_t(e >> 36), uint32_t((e >> 20) & 0xFFFF), table->text + (e & 0xFFFFF)});
    }
    return out;
  }
};

bool operator==(const Cue &a, const Cue &b)
{
  return a.start == b.start && a.duration == b.duration && a.text == b.text;
}

// The test library finds this by argument type and uses it to show both cue lists when a
// comparison fails.
void PrintTo(const Cue &c, std::ostream *os)
{
  *os << "{" << c.start << ", " << c.duration << ", \"" << c.text << "\"}";
}

TEST(ZarvoSubtitles, ParsesEncodingsLineEndsAndOddLayouts)
{
  struct Case {
    const char *what;
    std::string file;
    uint32_t encoding;
    std::vector<Cue> cues;
  };
  // The expected values fix several rules. Entries are sorted by start, and the line end after the
  // last text line is dropped while inner ones stay. An end before the start gives duration 0, and
  // 70 s is cut to 65535 ms. Digits after the separator count as whole milliseconds, so 0:0:1.5 is
  // 1005 and not 1500.
  const std::vector<Case> cases = {
      {"UTF-8 with byte-order mark, CRLF",
       "\xEF\xBB\xBF" "1\r\n00:00:01,500 --> 00:00:04,000\r\nH\xC3\xA4llo\r\nzwei\r\n\r\n"
       "2\r\n00:00:05,000 --> 00:00:03,000\r\nBack\r\n",
       ZSUB_ENCODING_UTF8, {{1500, 2500, "H\xC3\xA4llo\r\nzwei"}, {5000, 0, "Back"}}},
      {"UTF-8 without mark, LF, text to the very end",
       "1\n00:00:01,500 --> 00:00:04,000\n\xE2\x82\xAC 5\n\n2\n01:02:03,004 --> 01:02:04,000\nend",
       ZSUB_ENCODING_UTF8, {{1500, 2500, "\xE2\x82\xAC 5"}, {3723004, 996, "end"}}},
      {"8-bit code page",
       "1\r\n00:00:00,000 --> 00:00:02,000\r\nCaf\xE9 cr\xE8me\r\n",
       ZSUB_ENCODING_CODE_PAGE, {{0, 2000, "Caf\xE9 cr\xE8me"}}},
      {"missing numbers, extra blank lines, long and unsorted cues",
       "\n\n00:00:10,000 --> 00:01:20,000\nlong\n\n\n\n"
       "7\n00:00:02,000 --> 00:00:03,000\nearly\n\n\n"
       "00:00:04,000 --> 00:00:05,000\nno number\n\n\n",
       ZSUB_ENCODING_ASCII,
       {{2000, 1000, "early"}, {4000, 1000, "no number"}, {10000, 65535, "long"}}},
      {"blank line right after the times, other separators",
       "1\n0:0:1.5 -> 0:0:2.5\n\n2\n00:00:03,000-->00:00:04,000\nx\n",
       ZSUB_ENCODING_ASCII, {{1005, 1000, ""}, {3000, 1000, "x"}}},
  };
  for (const Case &c : cases) {
    Parsed p(c.file);
    ASSERT_NE(p.table, nullptr) << c.what;
    EXPECT_EQ(p.table->encoding, c.encoding) << c.what;
    EXPECT_EQ(p.Cues(), c.cues) << c.what;
    EXPECT_TRUE(p.GuardIntact()) << c.what;
  }

  // Either UTF-16 byte-order mark raises the flag, which lets a caller tell an unsupported
  // encoding from a text that merely has no usable cue.
  Parsed utf16("\xFF\xFE" "1\0\n\0" "0\0" "0\0:\0" "0\0" "0\0:\0" "0\0" "1\0,\0" "5\0");
  EXPECT_EQ(utf16.table, nullptr);
  EXPECT_EQ(utf16.utf16, 1);
  Parsed big("\xFE\xFF" + std::string(100, 'a'));
  EXPECT_EQ(big.utf16, 1);
  Parsed tiny("1\n0:0:1,0 --> 0:0:2,0\nx");  // 23 bytes
  // Ties the case to its length: the cue is well formed, so it must be the size of 23 bytes that
  // makes the parser refuse it.
  ASSERT_EQ(std::string("1\n0:0:1,0 --> 0:0:2,0\nx").size(), 23u);
  EXPECT_EQ(tiny.table, nullptr);
  EXPECT_EQ(tiny.utf16, 0);
  Parsed junk(std::string(200, 'z'));
  EXPECT_EQ(junk.table, nullptr);
}

TEST(ZarvoSubtitles, LookupsAtBoundariesAndOverlaps)
{
  // 300 cues of 1 s every 2 s from 10 s, an overlapping pair, and a cue of duration 0.
  std::string file;
  char line[96];
  for (int i = 0; i < 300; ++i) {
    // The last cue starts at 10 + 2 x 299 = 608 s, or 10:08, so minutes and seconds are enough for
    // the format below.
    const int s = 10 + 2 * i;
    std::snprintf(line, sizeof(line), "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,000\ncue %d\n\n", i + 1,
                  s / 60, s % 60, (s + 1) / 60, (s + 1) % 60, i);
    file += line;
  }
  file += "900\n01:00:00,000 --> 01:00:10,000\nfirst\n\n"
          "901\n01:00:05,000 --> 01:00:20,000\nsecond\n\n"
          "902\n02:00:00,000 --> 01:00:00,000\nzero\n";
  Parsed p(file);
  ASSERT_NE(p.table, nullptr);
  ASSERT_EQ(p.table->count, 303u);
  struct Look {
    uint32_t t;
    const char *text;  // null: none
  };
  // Both ends of a cue belong to it: cue 0 shows from 10000 to 11000 and is gone at 11001. The
  // last cue ends before it starts, so it shows at 7200000 alone.
  const Look looks[] = {{9999, nullptr},  {10000, "cue 0"},  {11000, "cue 0"},
                        {11001, nullptr}, {409999, nullptr}, {410000, "cue 200"},
                        {608000, "cue 299"}, {609001, nullptr}, {3600000, "first"},
                        {3620000, "second"}, {3620001, nullptr}, {7200000, "zero"},
                        {7200001, nullptr}};
  for (const Look &l : looks) {
    uint32_t index = 0, start = 0, end = 0;
    const char *got = ZarvoFindSubtitle(p.table, l.t, &index, &start, &end);
    if (!l.text) {
      EXPECT_EQ(got, nullptr) << l.t;
      continue;
    }
    ASSERT_NE(got, nullptr) << l.t;
    EXPECT_STREQ(got, l.text) << l.t;
    // The index counts the matches found for this time and is no position in the table. It is 1
    // even for cue 299, and for the second overlapping cue once the first has ended.
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(start <= l.t && l.t <= end) << l.t;
  }
  // Overlap: the earlier one first, then the other, then none.
  uint32_t index = 0, start = 0, end = 0;
  // Passing the same index back continues the search: 0 gives the first match, 1 the second, and 2
  // finds nothing more.
  EXPECT_STREQ(ZarvoFindSubtitle(p.table, 3607000, &index, &start, &end), "first");
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(start, 3600000u);
  EXPECT_EQ(end, 3610000u);
  EXPECT_STREQ(ZarvoFindSubtitle(p.table, 3607000, &index, &start, &end), "second");
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(ZarvoFindSubtitle(p.table, 3607000, &index, &start, &end), nullptr);
}

TEST(ZarvoSubtitles, RandomBytesNeverFault)
{
  // The fixed seed makes each run produce the same texts, so the trial number in a failure is
  // enough to repeat it.
  std::mt19937 rng(99);
  const char alphabet[] = "0123456789:,.-> \r\n\n\nab\xEF\xBB\xBF\xC3\xA4";
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t size = 20 + rng() % 400;
    std::string file(size, ' ');
    // Two trials in three draw from characters that subtitles are made of, to get past the first
    // checks and into the time parsing. The third uses arbitrary bytes. The - 1 leaves out the
    // literal's closing NUL.
    for (char &ch : file)
      ch = trial % 3 ? alphabet[rng() % (sizeof(alphabet) - 1)] : char(rng());
    Parsed p(file);
    ASSERT_TRUE(p.GuardIntact()) << trial;
    if (p.table) {
      ASSERT_GE(p.table->count, 1u);
      for (uint32_t i = 0; i < p.table->count; ++i)
        ASSERT_LE(p.table->entries[i] & 0xFFFFF, size);
      for (int k = 0; k < 20; ++k) {
        uint32_t index = 0;
        // The time changes on each call while the index carries on, so the search is also resumed
        // with an index that came from another time. It must still stay within the number of
        // entries.
        while (ZarvoFindSubtitle(p.table, rng() % 200000, &index, nullptr, nullptr))
          ASSERT_LE(index, p.table->count);
      }
    }
  }
}

TEST(ZarvoSubtitles, LoadingThroughTheHandle)
{
  const std::string dir = velktest::ScratchDir();
  ztest::Description d;
  d.rateNumerator = 25;
  d.frames = ztest::MakeFrames(std::vector<uint32_t>(120, 64), 1, 5);
  // No picture is needed here, so the decoder is removed. The setting is not tied to the handle,
  // and the last line of the test puts it back for later tests.
  ZarvoSetVideoDecoder(2, nullptr);
  ZarvoSetFrameRate(0, 1);  // an override of 0 frames per second is ignored
  HZARVO h = ZarvoOpen(ztest::WriteFile(dir, "sub.zv2", ztest::Build(d)).c_str(), ZOF_RATE_OVERRIDE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 25u);
  auto file = [&](const std::string &name, const std::string &bytes) {
    return ztest::WriteFile(dir, name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  const std::string srt = "1\r\n00:00:01,500 --> 00:00:04,000\r\nHello\r\n";
  ASSERT_EQ(ZarvoLoadSubtitles(h, file("a.srt", srt).c_str()), 1);
  // Frame n is at n x 40 ms.
  const struct {
    uint32_t frame;
    bool shown;
  } frames[] = {{37, false}, {38, true}, {100, true}, {101, false}};
  // Frame 37 is at 1480 ms, just before the cue, and 38 at 1520 is inside it. Frame 100 falls on
  // the end at 4000 and still shows the text, while 101 at 4040 does not.
  for (const auto &f : frames) {
    ZarvoSetFramePosition(h, f.frame);
    uint32_t index = 0, start = 0, end = 0;
    const char *text = ZarvoGetSubtitle(h, &index, &start, &end);
    EXPECT_EQ(text != nullptr, f.shown) << f.frame;
    if (text) {
      EXPECT_STREQ(text, "Hello");
      EXPECT_EQ(start, 1500u);
      EXPECT_EQ(end, 4000u);
    }
  }
  // Frame 50 is at 2000 ms, inside the cue. The position stays there for the rest of the test, so
  // a null result below means that there are no subtitles, not that the time lies in a gap.
  ZarvoSetFramePosition(h, 50);
  EXPECT_STREQ(ZarvoGetSubtitle(h, nullptr, nullptr, nullptr), "Hello");
  h->rateNumerator = 0;  // no clock: nothing, and no division by zero
  EXPECT_EQ(ZarvoGetSubtitle(h, nullptr, nullptr, nullptr), nullptr);
  h->rateNumerator = 25;

  // Sizes at the limits, and the messages.
  std::string fits = srt + std::string(0xFFFFE - srt.size(), 'x');
  EXPECT_EQ(ZarvoLoadSubtitles(h, file("fits.srt", fits).c_str()), 1);
  const char *longText = ZarvoGetSubtitle(h, nullptr, nullptr, nullptr);
  ASSERT_NE(longText, nullptr);
  EXPECT_TRUE(std::strcmp(longText, fits.c_str() + fits.find("Hello")) == 0);
  const struct {
    std::string bytes;
    const char *message;
  } refused[] = {
      {fits + "x", "Error: couldn't parse subtitles file."},
      {fits + "xx", "Out of memory."},
      {srt.substr(0, 23), "Error: couldn't parse subtitles file."},
      {"\xFF\xFE" + srt, "Error: UTF16 subtitles not supported."},
  };
  // The first two cases are one and two bytes over the limit and end in different messages:
  // 0xFFFFF bytes still reach the parser, 0x100000 do not. A refused load also drops the subtitles
  // loaded before, so nothing is shown afterwards.
  for (const auto &r : refused) {
    EXPECT_EQ(ZarvoLoadSubtitles(h, file("r.srt", r.bytes).c_str()), 0) << r.message;
    EXPECT_STREQ(ZarvoGetError(), r.message);
    EXPECT_EQ(ZarvoGetSubtitle(h, nullptr, nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(ZarvoLoadSubtitles(h, (dir + "\\missing.srt").c_str()), 0);
  EXPECT_STREQ(ZarvoGetError(), "Error opening file.");
  // The buffer is reused for a smaller file, and a null path removes the subtitles.
  ASSERT_EQ(ZarvoLoadSubtitles(h, file("b.srt", srt).c_str()), 1);
  EXPECT_EQ(h->subtitleCapacity, uint64_t(0x100000));  // the 0xFFFFF-byte file and its NUL
  // The result 0 means that no subtitles are loaded, which is the expected outcome here and not an
  // error.
  EXPECT_EQ(ZarvoLoadSubtitles(h, nullptr), 0);
  EXPECT_EQ(h->subtitles, nullptr);
  EXPECT_EQ(ZarvoGetSubtitle(h, nullptr, nullptr, nullptr), nullptr);
  ZarvoClose(h);
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

}  // namespace
