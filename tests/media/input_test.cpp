// MediaInput: per-file switches, opening and detection, frame range, geometry, rates and the
// frame pipeline over raw paletted files, WAV files, lists and Zarvo files.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media_kit.h"
#include "zarvo_file_kit.h"
#include "testsupport.h"
#include "zarvo/zarvo.h"
#include "zarvocomp/zarvocomp.h"

using namespace mediatest;

namespace {

// Draws the whole frame as one index, its own number, so a single pixel tells which source frame
// was delivered. The cast wraps at 256, so a longer clip would show the same number twice; the
// longest clip here has 100 frames.
uint8_t FrameNumber(uint32_t f, uint32_t, uint32_t) { return uint8_t(f); }
// Gives each pixel an index of its own, but only up to 16 columns by 16 rows: pixel (3, 2) is 35.
// On the wider picture of the smoothing test the indices repeat, which does no harm because that
// test compares no pixels.
uint8_t Position(uint32_t, uint32_t x, uint32_t y) { return uint8_t(y * 16 + x); }

// Closes the input on leaving the scope, also when a failed ASSERT returns from the middle of a
// test. It is declared after the null check, and an input held by it must not be closed by hand as
// well.
struct Closer {
  MediaInput *in;
  ~Closer() { MediaInputClose(in); }
};

// Frames delivered until the input says it is at its end, each as the index its pixel (0, 0)
// shows (raw fixtures draw index i as RawColour(i)).
std::vector<int> Delivered(MediaInput *in, int limit = 1000)
{
  // The shift by 16 takes the red channel, which holds the index. A failed read ends the list
  // early, so a lost frame shows as a wrong length, and the limit stops an input that never
  // reports its end after 1000 frames.
  std::vector<int> shown;
  while (!in->atEnd && limit-- > 0) {
    if (!MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0))
      break;
    shown.push_back(int(Pixel(in, 0, 0) >> 16));
  }
  return shown;
}

}  // namespace

// ---- switches ----

TEST(MediaOptions, EverySwitchOfTheTable)
{
  // This has to be a writable array: the parser overwrites every switch with blanks as it reads
  // it, and the loop at the end of the test checks that nothing but blanks is left.
  char text[] = "/S5 /E-10 /X-3 /Y4 /W100 /H50 /(-2 /)-0.5 /:10 /{8 /}16 /[150 /~1 /]2 /Z3100 "
                "/;9 /Q16 /I250 /U0 /F-40 /A29.97 /$3 /T1 /D2 /&\"pal file.act\"";
  MediaInputOptions o;
  MediaParseInputOptions(text, &o);
  EXPECT_EQ(o.start, 5);
  EXPECT_EQ(o.end, -10);
  EXPECT_EQ(o.cropX, -3);
  EXPECT_EQ(o.cropY, 4);
  EXPECT_EQ(o.cropWidth, 100);
  EXPECT_EQ(o.cropHeight, 50);
  // A negative size is a factor, stored as -(1000 + 1000 x factor), so -2 becomes -3000 and -0.5
  // becomes -1500. This keeps factors apart from sizes in pixels, which stay positive.
  EXPECT_EQ(o.scaleWidth, -3000);
  EXPECT_EQ(o.scaleHeight, -1500);
  EXPECT_EQ(o.smoothness, 10);
  EXPECT_EQ(o.contrast, 8);
  EXPECT_EQ(o.blackClamp, 16);
  EXPECT_EQ(o.brightness, 150);
  EXPECT_EQ(o.denoise, 1);
  // The switch value is inverted: /]2 is stored as 1 / 2.
  EXPECT_FLOAT_EQ(o.gamma, 0.5f);
  // /Z3100: alpha, premultiplied with division at the end, bilinear; /;9 even lines blended.
  EXPECT_EQ(o.flags, 0x40000u | 0x100u | 0x30000u | 0x4000u | 0x800u | 0x2000u);
  EXPECT_EQ(o.colors, 16);
  // /I250 does not leave room for 16 colours in a palette of 256, so the start is pulled back to
  // 256 - 16 = 240.
  EXPECT_EQ(o.paletteStart, 240);
  // An interval of 0 stands for the largest one, 65536, the same value that anything above it is
  // cut to.
  EXPECT_EQ(o.paletteInterval, 65536);
  // A negative rate is a frame duration: 40 ms gives 1000 / 40 = 25 frames a second, kept as the
  // ratio 25/1.
  EXPECT_EQ(o.forcedRateNum, 25);
  EXPECT_EQ(o.forcedRateDen, 1);
  EXPECT_EQ(o.outRateNum, 2997);
  EXPECT_EQ(o.outRateDen, 100);
  EXPECT_EQ(o.rotation, 3);
  EXPECT_EQ(o.halftone, 1);
  EXPECT_EQ(o.systemColors, 2);
  EXPECT_STREQ(o.paletteFile, "pal file.act");
  for (const char *p = text; *p; ++p)
    EXPECT_EQ(*p, ' ') << "switch left in the text: " << text;
}

TEST(MediaOptions, ValueRules)
{
  // Each row names the option it checks through a member pointer, so one loop serves fields of
  // different switches. A switch that sets two fields, such as a rate with its numerator and
  // denominator, takes two rows.
  struct Case {
    const char *text;
    int32_t MediaInputOptions::*field;
    int32_t expected;
  } cases[] = {
      {"/(-1", &MediaInputOptions::scaleWidth, -1},
      {"/(320", &MediaInputOptions::scaleWidth, 320},
      {"/(-0.5", &MediaInputOptions::scaleWidth, -1500},
      {"/)3;2", &MediaInputOptions::scaleHeight, 1},
      {"", &MediaInputOptions::brightness, 100},
      {"/Q0", &MediaInputOptions::colors, 256},
      {"/Q300", &MediaInputOptions::colors, 256},
      {"/Q16", &MediaInputOptions::paletteStart, 120},
      {"/U70000", &MediaInputOptions::paletteInterval, 65536},
      {"/U12", &MediaInputOptions::paletteInterval, 12},
      {"/F-100000", &MediaInputOptions::forcedRateNum, 1},
      {"/F-1501", &MediaInputOptions::forcedRateNum, 100000},
      {"/F-1501", &MediaInputOptions::forcedRateDen, 1501},
      {"/F-1500", &MediaInputOptions::forcedRateNum, 2},
      {"/F-1500", &MediaInputOptions::forcedRateDen, 3},
      {"/A12.5", &MediaInputOptions::outRateNum, 25},
      {"/A12.5", &MediaInputOptions::outRateDen, 2},
  };
  // Among the rows, -1 stays -1 and is not turned into a factor. Without /I, 16 colours are
  // centred: (256 - 16) / 2 = 120. Durations up to 1500 are milliseconds, so 1500 gives 1000/1500
  // = 2/3; from 1501 on they count in 1/100000 second, giving 100000/1501.
  for (const Case &c : cases) {
    char text[64];
    // Parsing changes its text, so each case works on a copy; the literals in the table must not
    // be written to. Texts have to stay shorter than 64 characters.
    std::strcpy(text, c.text);
    MediaInputOptions o;
    MediaParseInputOptions(text, &o);
    EXPECT_EQ(o.*c.field, c.expected) << c.text;
  }
  // The parts of a /Z value add up on top of the default 0x40000: /Z1002 gives 0x100 for the
  // thousand and 2 for the last digit, 0x40102 together. A ten-thousands digit of 2 drops the
  // default, so /Z21001 leaves just 0x101.
  struct ZCase {
    const char *text;
    uint32_t flags;
  } z[] = {{"", 0x40000},       {"/Z1002", 0x40102},  {"/Z20000", 0},
           {"/Z10000", 0x40080}, {"/Z250", 0x48002},  {"/Z2105", 0x54105},
           {"/Z21001", 0x101},  {"/;2", 0x41000}};
  for (const ZCase &c : z) {
    char text[64];
    std::strcpy(text, c.text);
    MediaInputOptions o;
    MediaParseInputOptions(text, &o);
    EXPECT_EQ(o.flags, c.flags) << c.text;
  }
  int32_t n = 30, d = 0;
  MediaNormalizeRatio(&n, &d);
  EXPECT_EQ(n, 30);  // a zero denominator changes nothing
  // 24000 and 1001 share no divisor, so the ratio is already in lowest terms and has to come back
  // unchanged.
  n = 24000, d = 1001;
  MediaNormalizeRatio(&n, &d);
  EXPECT_EQ(n, 24000);
  EXPECT_EQ(d, 1001);
}

// ---- open: range, geometry, rates ----

TEST(MediaInputOpen, FrameRanges)
{
  std::string raw = WriteRaw(velktest::ScratchDir() + "\\hundred.raw", 100, 4, 2, 4000,
                             FrameNumber);
  // Switches count frames from 1 and the fields from 0, so /S50 begins at index 49. Negative
  // values count back from the end: /S-10 is 100 - 10 = 90. Starts outside the file are moved to
  // its nearest end, and an end before the start still leaves one frame.
  struct Case {
    const char *switches;
    uint32_t first, count;
  } cases[] = {{"/S-1", 99, 1},      {"/S0 /E0", 0, 100}, {"/S50 /E10", 49, 1},
               {"/S-10 /E-1", 90, 10}, {"/S200", 99, 1},  {"/S-101", 0, 100},
               {"/E-200", 0, 100}};  // an end still negative counts as very large
  for (const Case &c : cases) {
    MediaInput *in = OpenWith(raw, c.switches);
    ASSERT_NE(in, nullptr) << c.switches;
    Closer close{in};
    EXPECT_EQ(in->firstFrame, c.first) << c.switches;
    EXPECT_EQ(in->frameCount, c.count) << c.switches;
    // The total stays the length of the whole file, whatever range is chosen.
    EXPECT_EQ(in->totalFrames, 100u);
    std::vector<int> shown = Delivered(in);
    // This must stop the test on a mismatch, because front() and back() below are undefined on an
    // empty list.
    ASSERT_EQ(shown.size(), c.count) << c.switches;
    EXPECT_EQ(shown.front(), int(c.first)) << c.switches;
    EXPECT_EQ(shown.back(), int(c.first + c.count - 1)) << c.switches;
  }
}

TEST(MediaInputOpen, RatesDropOrRepeatFrames)
{
  std::string raw = WriteRaw(velktest::ScratchDir() + "\\ten.raw", 10, 4, 2, 4000, FrameNumber);
  // The output length is the source length times output rate over source rate: 10 x 15 / 30 = 5
  // frames, each second one dropped, or 10 x 60 / 30 = 20, each shown twice. When that comes to 0,
  // as 10 x 1 / 15 does, the output rate falls back to the source rate and all ten frames stay.
  struct Case {
    const char *switches;
    std::vector<int> frames;
    uint32_t outNum, outDen;
  } cases[] = {
      {"/F30 /A15", {0, 2, 4, 6, 8}, 15, 1},
      {"/F30 /A60", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}, 60, 1},
      {"/F15 /A30", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}, 30, 1},
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 25, 1},  // rate word 4000: 25 frames a second
      {"/F15 /A1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 15, 1},  // /A1 would leave 0 frames
  };
  for (const Case &c : cases) {
    MediaInput *in = OpenWith(raw, c.switches);
    ASSERT_NE(in, nullptr) << c.switches;
    Closer close{in};
    EXPECT_EQ(in->outRateNum, c.outNum) << c.switches;
    EXPECT_EQ(in->outRateDen, c.outDen) << c.switches;
    EXPECT_EQ(in->outFrameCount, c.frames.size()) << c.switches;
    // The frame time is negative and counts in 1/100000 second, cut to a whole number before the
    // sign is set: 15 frames a second give 100000 / 15 = 6666, stored as -6666.
    EXPECT_EQ(in->frameTime, -int32_t(c.outDen * 100000 / c.outNum)) << c.switches;
    EXPECT_EQ(Delivered(in), c.frames) << c.switches;
  }
  // A negative rate word is a duration in milliseconds.
  std::string slow = WriteRaw(velktest::ScratchDir() + "\\slow.raw", 2, 4, 2, -40, FrameNumber);
  MediaInput *in = OpenWith(slow, "");
  ASSERT_NE(in, nullptr);
  // 1000 / 40 ms is 25 frames a second, the same rate that the positive word 4000 stands for in
  // the other clip.
  EXPECT_EQ(in->srcRateNum, 25u);
  EXPECT_EQ(in->srcRateDen, 1u);
  MediaInputClose(in);
}

TEST(MediaInputOpen, CropPadAndPlace)
{
  // One 16x4 frame whose pixel (x, y) is index 16 y + x.
  std::string raw = WriteRaw(velktest::ScratchDir() + "\\grid.raw", 1, 16, 4, 4000, Position);
  // The offsets map an output pixel back to its source. With /X12 /W8 output columns 0 to 3 show
  // source columns 12 to 15, and columns 4 to 7 fall outside and are black. With /Y-1 row 0 is
  // black and the last source row is pushed out of the frame.
  struct Case {
    const char *switches;
    uint32_t outW, outH;
    int dx, dy;     // output (c, r) shows source (c + dx, r + dy), black outside the picture
    bool nothing;   // nothing of the picture is copied
  } cases[] = {
      {"", 16, 4, 0, 0, false},
      {"/X-2", 16, 4, -2, 0, false},      // moved right by 2: columns 0 and 1 black
      {"/X3 /W8", 8, 4, 3, 0, false},
      {"/X12 /W8", 8, 4, 12, 0, false},   // 4 columns copied, 4 padded
      {"/X-20 /W8", 8, 4, 0, 0, true},
      {"/X20 /W8", 8, 4, 0, 0, true},     // origin beyond the picture
      {"/Y1 /H2", 16, 2, 0, 1, false},
      {"/Y-1", 16, 4, 0, -1, false},
  };
  for (const Case &c : cases) {
    MediaInput *in = OpenWith(raw, c.switches);
    ASSERT_NE(in, nullptr) << c.switches;
    Closer close{in};
    ASSERT_EQ(in->outWidth, c.outW) << c.switches;
    ASSERT_EQ(in->outHeight, c.outH) << c.switches;
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    for (uint32_t row = 0; row < c.outH; ++row)
      for (uint32_t col = 0; col < c.outW; ++col) {
        // Signed numbers are needed here: with a negative offset the first columns or rows lie
        // before the picture, and unsigned arithmetic would wrap them to huge positions.
        int x = int(col) + c.dx, y = int(row) + c.dy;
        bool black = c.nothing || x < 0 || x >= 16 || y < 0 || y >= 4;
        uint32_t expected = black ? 0 : RawColour(uint32_t(y * 16 + x));
        EXPECT_EQ(Pixel(in, col, row), expected) << c.switches << " at " << col << "," << row;
      }
  }
}

TEST(MediaInputOpen, ScaleToAndRounding)
{
  std::string raw = WriteRaw(velktest::ScratchDir() + "\\vga.raw", 1, 640, 480, 4000, FrameNumber);
  // A size of -1 follows the other one and keeps the proportions: 640 x 240 / 480 = 320, and 480 x
  // 100 / 640 = 75. If both are -1 the picture is not scaled. Factors act on each axis alone, so
  // -1.5 and -2 give 960 by 960.
  struct Case {
    const char *switches;
    uint32_t w, h;
  } cases[] = {{"/(-1 /)240", 320, 240}, {"/(-2", 1280, 480},     {"/(-0.5", 320, 480},
               {"/(-1 /)-1", 640, 480},   {"/(100 /)-1", 100, 75}, {"/(-1.5 /)-2", 960, 960}};
  for (const Case &c : cases) {
    MediaInput *in = OpenWith(raw, c.switches);
    ASSERT_NE(in, nullptr) << c.switches;
    // The sizes are settled by the open itself; no frame has to be read before they can be used.
    EXPECT_EQ(in->scaledWidth, c.w) << c.switches;
    EXPECT_EQ(in->scaledHeight, c.h) << c.switches;
    EXPECT_EQ(in->outWidth, c.w) << c.switches;
    MediaInputClose(in);
  }
  MediaInput *in = OpenWith(raw, "/W100 /H20 /Z1");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->outWidth, 100u);  // 0x40 is not a switch value; the open takes it as a flag
  MediaInputClose(in);
  in = MediaInputOpen(raw.c_str(), MIF_ROUND32, 0, 0, 0, 0, 0, 0, 0, 0, 100, 20, 0, 0, 65536, 0,
                      256, 0, 0, 0, nullptr, nullptr, Record);
  ASSERT_NE(in, nullptr);
  // With this flag sizes go down to a multiple of 32 but never below 32: 100 becomes 96, while 20
  // would become 0 and is raised to 32.
  EXPECT_EQ(in->outWidth, 96u);
  EXPECT_EQ(in->outHeight, 32u);
  MediaInputClose(in);
  in = MediaInputOpen(raw.c_str(), MIF_ROUND32, 0, 0, 0, 0, 0, 0, 0, 0, 20, 700, 0, 0, 65536, 0,
                      256, 0, 0, 0, nullptr, nullptr, Record);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->outWidth, 32u);
  // 700 lies closer to 704, yet the result is 21 x 32 = 672, so the size is cut down and not
  // rounded to the nearest multiple.
  EXPECT_EQ(in->outHeight, 672u);
  MediaInputClose(in);
}

TEST(MediaInputOpen, BoxScalingDoublesPixels)
{
  std::string raw = WriteRaw(velktest::ScratchDir() + "\\grid.raw", 1, 16, 4, 4000, Position);
  // A factor of two on both axes turns 16 by 4 into 32 by 8, and /Z200 picks the box filter. A
  // filter that blends neighbours would mix indices' colours, and the exact comparisons below
  // would not hold.
  MediaInput *in = OpenWith(raw, "/(-2 /)-2 /Z200");
  ASSERT_NE(in, nullptr);
  Closer close{in};
  ASSERT_EQ(in->outWidth, 32u);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  // Box enlargement by two repeats each pixel: p0, p0, p1, p1, ... (the first and last output
  // pixels sit on the first and last source pixels).
  EXPECT_EQ(Pixel(in, 0, 0), RawColour(0));
  EXPECT_EQ(Pixel(in, 31, 0), RawColour(15));
  // The last output pixel comes from source pixel (15, 3), whose index is 3 x 16 + 15 = 63.
  EXPECT_EQ(Pixel(in, 31, 7), RawColour(63));
}

// ---- names, errors and refusals ----

TEST(MediaInputOpen, ErrorsReachTheCallback)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\clip.raw", 3, 4, 2, 4000, FrameNumber);
  // The message list is shared by all tests and only grows, so it is cleared before each check;
  // otherwise a text left by an earlier open could satisfy it.
  g_messages.clear();
  MediaInput *in = OpenWith(raw + "|123", "");
  ASSERT_NE(in, nullptr) << "a trailing bar and digits name the file without them";
  EXPECT_EQ(std::string(in->path), raw);
  MediaInputClose(in);

  // Both lines are comments, the second after leading blanks, so the list exists and can be read
  // but names no clip.
  WriteBytes(dir + "\\comments.lst", {'#', ' ', 'x', '\r', '\n', ' ', ' ', '#', 'y', '\n'});
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {dir + "\\comments.lst", "No files in the list file."},
      {dir + "\\missing.raw", "File not found: " + dir + "\\missing.raw"},
      {dir + "\\junk.xyz", "Error opening: " + dir + "\\junk.xyz"},
      {dir + "\\junk.mov",
       "You specified a QuickTime video file and we couldn't open it.\n\n You can try installing "
       "Quicktime from Apple's website to convert these files."},
      {dir + "\\empty.raw", "Error opening: " + dir + "\\empty.raw"},
      {dir + "\\norate.raw", "Error opening: " + dir + "\\norate.raw"},
      {dir + "\\huge.raw", "Error opening: " + dir + "\\huge.raw"},
      {dir + "\\short.raw", "Error opening: " + dir + "\\short.raw"},
  };
  // The damaged files must exist before the loop, or their cases would end in the message for a
  // missing file. missing.raw is the one name that is deliberately not written.
  WriteBytes(dir + "\\junk.xyz", std::vector<uint8_t>(100, 0x5A));
  WriteBytes(dir + "\\junk.mov", std::vector<uint8_t>(100, 0x5A));
  WriteBytes(dir + "\\empty.raw", RawHeader(0, 4, 2, 4000));    // no frames
  WriteBytes(dir + "\\norate.raw", RawHeader(5, 4, 2, 0));      // rate word 0
  WriteBytes(dir + "\\huge.raw", RawHeader(5, 20000, 100, 4000));  // beyond 16384
  // Six bytes: the file stops inside its header, right after the format's mark and the start of
  // the next field.
  WriteBytes(dir + "\\short.raw", {'R', 'A', 'W', 'B', 1, 0});
  for (const Case &c : cases) {
    g_messages.clear();
    // Every refusal has to do two things, return null and report its text with code 2; the next
    // check covers the second.
    EXPECT_EQ(OpenWith(c.name, ""), nullptr) << c.name;
    EXPECT_TRUE(Said(c.message, 2)) << c.name << ": got "
                                    << (g_messages.empty() ? "nothing" : g_messages.back().text);
  }
  // Without a callback a failed open says nothing and still fails.
  EXPECT_EQ(OpenWith(dir + "\\junk.xyz", "", nullptr), nullptr);
}

TEST(MediaInputOpen, RawPaletteRecordsApplyFromTheNextFrame)
{
  // Frame 1 with the first palette; a second palette record, then frame 2 with the same index.
  std::vector<uint8_t> b = RawHeader(2, 4, 1, 4000);
  // Builds the record stream by hand. Numbers are 32 bits, low byte first; a record starting with
  // 0 carries 256 red, green, blue triples, and one starting with 1 carries the pixels of a frame.
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  // Red is the same in the whole palette and green equals the index, so a pixel's colour shows
  // both which palette was used and which index was looked up.
  auto palette = [&](uint8_t r) {
    put(0);
    for (int i = 0; i < 256; ++i)
      b.insert(b.end(), {r, uint8_t(i), 0});
  };
  palette(10);
  put(1);
  b.insert(b.end(), {5, 5, 5, 5});
  palette(200);
  put(1);
  b.insert(b.end(), {6, 6, 6, 6});
  std::string path = velktest::ScratchDir() + "\\pal.raw";
  WriteBytes(path, b);
  MediaInput *in = OpenWith(path, "");
  ASSERT_NE(in, nullptr);
  Closer close{in};
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  // Index 5 in the first palette: red 10 (0x0A), green 5, blue 0. The second palette is already in
  // the file but must not be applied yet.
  EXPECT_EQ(Pixel(in, 3, 0), 0x000A0500u);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  // Index 6 in the second palette: red 200 (0xC8), green 6.
  EXPECT_EQ(Pixel(in, 3, 0), 0x00C80600u);
  // Only the pixels count, 4 x 1 at one byte each; the record word and the palette before the
  // frame are left out.
  EXPECT_EQ(in->frameBytes, 4u);
}

TEST(MediaInputOpen, WavIsBlankFramesAsLongAsTheSound)
{
  std::string dir = velktest::ScratchDir();
  WriteWav(dir + "\\tone.wav", 8000, 1, 8000);  // one second
  MediaInput *in = OpenWith(dir + "\\tone.wav", "");
  ASSERT_NE(in, nullptr);
  Closer close{in};
  EXPECT_EQ(in->kind, uint32_t(MIK_SOUND_ONLY));
  EXPECT_STREQ(in->description, "Sound-only");
  EXPECT_EQ(in->outWidth, 4u);
  EXPECT_EQ(in->outHeight, 4u);
  EXPECT_EQ(in->frameCount, 16u);  // 16000 bytes x 15 / (8000 x 2) + 1
  EXPECT_EQ(in->hasSound, 1);
  // A sound file has no picture, so each of its 16 frames is read as index 0.
  std::vector<int> shown = Delivered(in);
  EXPECT_EQ(shown, std::vector<int>(16, 0));
  // Without an extension the fallback list finds it by appending ".wav".
  MediaInput *bare = OpenWith(dir + "\\tone", "");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->kind, uint32_t(MIK_SOUND_ONLY));
  MediaInputClose(bare);
  // A header that does not add up is refused.
  std::vector<uint8_t> bad = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                              ' ', 16, 0, 0, 0, 1, 0, 0, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0,
                              16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  // The format block gives 0 channels and 0 bytes per second. The length of the blank video is
  // found by dividing by the bytes per second, so such a header must be refused before that.
  WriteBytes(dir + "\\nochannels.wav", bad);
  EXPECT_EQ(OpenWith(dir + "\\nochannels.wav", ""), nullptr);
}

TEST(MediaInputOpen, ListsAndSequences)
{
  std::string dir = velktest::ScratchDir();
  // Clip a has frames 0..4, clip b frames 0..2 drawn as 100 + f.
  WriteRaw(dir + "\\a.raw", 5, 4, 2, 4000, FrameNumber);
  WriteRaw(dir + "\\b.raw", 3, 4, 2, 4000,
           [](uint32_t f, uint32_t, uint32_t) { return uint8_t(100 + f); });
  // Entries carry their own switches: /S2 /E3 selects indices 1 and 2, and /L2 plays them twice.
  // Comment lines, indented comments and empty lines are passed over, and lines may end with or
  // without a carriage return.
  std::string list = "# a comment\r\n" + dir + "\\a.raw /S2 /E3 /L2\r\n   # another\r\n\r\n" +
                     dir + "\\b.raw\n";
  WriteBytes(dir + "\\two.lst", std::vector<uint8_t>(list.begin(), list.end()));
  MediaInput *in = OpenWith(dir + "\\two.lst", "");
  ASSERT_NE(in, nullptr);
  {
    // The inner block ends the life of this holder before the variable is used for the next input;
    // otherwise the holder would close the list only at the end of the test.
    Closer close{in};
    EXPECT_EQ(in->kind, uint32_t(MIK_LIST));
    EXPECT_STREQ(in->description, "List");
    // 2 frames x 2 rounds from the first clip and 3 from the second.
    EXPECT_EQ(in->frameCount, 7u);
    EXPECT_EQ(Delivered(in), (std::vector<int>{1, 2, 1, 2, 100, 101, 102}));
    // Rewinding has to restore the round counter of a repeated entry as well as the position in
    // the list, or the second pass would come out shorter.
    MediaInputReset(in);
    EXPECT_EQ(Delivered(in), (std::vector<int>{1, 2, 1, 2, 100, 101, 102}));
  }
  // The list's own range skips whole entries and starts inside the next.
  in = OpenWith(dir + "\\two.lst", "/S4 /E6");
  ASSERT_NE(in, nullptr);
  // Positions 4 to 6 of 1, 2, 1, 2, 100, 101, 102. The range counts repeated rounds as frames, so
  // it begins at the last frame of the second round.
  EXPECT_EQ(Delivered(in), (std::vector<int>{2, 100, 101}));
  MediaInputClose(in);

  // A numbered sequence, forwards and backwards, and its member names.
  for (int i = 1; i <= 4; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "\\s%02d.raw", i);
    std::string path = dir + name;
    // Each member shows its own index, 10 i.
    std::vector<uint8_t> bytes = RawHeader(1, 4, 2, 4000);
    for (int k = 0; k < 4; ++k)
      bytes.push_back(0);
    for (int k = 0; k < 256; ++k)
      bytes.insert(bytes.end(), {uint8_t(k), uint8_t(255 - k), 7});
    bytes.insert(bytes.end(), {1, 0, 0, 0});
    bytes.insert(bytes.end(), 8, uint8_t(10 * i));
    WriteBytes(path, bytes);
  }
  in = OpenWith(dir + "\\s??.raw*1-4", "");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(Delivered(in), (std::vector<int>{10, 20, 30, 40}));
  MediaInputClose(in);
  in = OpenWith(dir + "\\s??.raw*4-2", "");
  // A range written high to low plays backwards, and both its ends belong to it.
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(Delivered(in), (std::vector<int>{40, 30, 20}));
  MediaInputClose(in);
  in = OpenWith(dir + "\\s??.raw", "");  // no '*': from 1 until a member is missing
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(Delivered(in), (std::vector<int>{10, 20, 30, 40}));
  MediaInputClose(in);

  // The question marks set the least number of digits, filled with zeros: 7 becomes 07. A number
  // with more digits than marks is written in full, so 123 makes the name longer instead of losing
  // a digit.
  char out[64];
  MediaExpandSequenceName(out, sizeof out, "A??.BMP", 7);
  EXPECT_STREQ(out, "A07.BMP");
  MediaExpandSequenceName(out, sizeof out, "A??.BMP", 123);
  EXPECT_STREQ(out, "A123.BMP");
}

TEST(MediaInputOpen, ParallelHookGivesTheSameFrames)
{
  std::string raw = WriteRaw(velktest::ScratchDir() + "\\wide.raw", 3, 700, 40, 4000,
                             [](uint32_t f, uint32_t x, uint32_t y) {
                               return uint8_t((x * 7 + y * 13 + f * 31) & 255);
                             });
  // Runs the whole clip with scaling, smoothing and colour changes and returns the bytes of all
  // frames joined together. Both runs use the same switches, so the hook is the only difference
  // between them.
  auto frames = [&](MediaParallelForFn hook) {
    MediaSetParallelFor(hook);
    MediaInput *in = OpenWith(raw, "/(900 /)50 /:20 /[90");
    EXPECT_NE(in, nullptr);
    std::vector<uint8_t> all;
    // The null check is needed because the expectation above records a failure but does not end
    // the lambda.
    while (in && !in->atEnd && MediaInputGetFrame(in, 0, 0x140014, 8, 90, 1.2f, 4))
      all.insert(all.end(), in->outFrame, in->outFrame + size_t(in->outPitch) * in->outHeight);
    MediaInputClose(in);
    // The hook is a global setting. It is taken back here so that inputs opened later do not run
    // their work through this test's threads.
    MediaSetParallelFor(nullptr);
    return all;
  };
  std::vector<uint8_t> plain = frames(nullptr);
  // The hook has to run the same worker on the same job with a separate index for each thread, and
  // must not return before all have finished, since the caller goes on to use the result. The
  // joins give that guarantee.
  std::vector<uint8_t> pooled = frames([](MediaWorkerFn worker, void *job) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back(worker, job, i);
    for (std::thread &t : threads)
      t.join();
  });
  // Two runs that both failed would give two empty lists, which compare equal; this check rules
  // that out.
  ASSERT_FALSE(plain.empty());
  EXPECT_TRUE(plain == pooled);
}

// ---- Zarvo files ----

namespace {

// Compares the four bytes of a pixel one by one, alpha included. Subtracting the whole words would
// let a borrow from one channel spill into the next.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance)
      return false;
  return true;
}

}  // namespace

TEST(MediaInputZarvo, FramesComeBackWithTheirColours)
{
  std::string dir = velktest::ScratchDir();
  std::string path = zarvokit::WriteZarvo(dir + "\\flat.zv2", 8, 0, 0, 0);
  g_messages.clear();
  // /S5 of 8 frames leaves frames 5 to 8, which are indices 4 to 7 in the colour formula below.
  MediaInput *in = OpenWith(path, "/S5");
  ASSERT_NE(in, nullptr) << ZarvoGetError();
  Closer close{in};
  EXPECT_EQ(in->kind, uint32_t(MIK_ZARVO));
  EXPECT_EQ(in->outWidth, 64u);
  EXPECT_EQ(in->srcRateNum, 25u);
  EXPECT_EQ(in->frameCount, 4u);
  std::vector<uint32_t> shown;
  while (!in->atEnd && MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0))
    shown.push_back(Pixel(in, 20, 20));
  ASSERT_EQ(shown.size(), 4u);
  // The fixture fades from red to blue: index 4 has red 200 - 40 = 160, green 40 and blue 20 x 4 +
  // 10 = 90. The encoding loses a little, hence the tolerance of 4 in each channel.
  for (uint32_t k = 4; k < 8; ++k)
    EXPECT_PRED3(Near, shown[k - 4], ((200 - 10 * k) << 16) | (40 << 8) | (20 * k + 10), 4)
        << "frame " << k;
  // /S5 skips frames 1 to 4, the first message beginning a series.
  EXPECT_TRUE(Said("Skipping frame 1...", 1));
  for (const char *t : {"Skipping frame 2...", "Skipping frame 3...", "Skipping frame 4..."})
    EXPECT_TRUE(Said(t, 0)) << t;
  EXPECT_FALSE(Said("Skipping frame 5...", 0));
  EXPECT_TRUE(Said("Processing frame 5 of 8...", 0));
  // Rewinding starts again at the first frame of the range.
  MediaInputReset(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  // No tolerance here: decoding the same frame again after a rewind must give the same pixel
  // exactly, whatever the decoder held from the frames in between.
  EXPECT_PRED3(Near, Pixel(in, 20, 20), shown[0], 0);
}

TEST(MediaInputZarvo, AlphaIsKeptOnlyWhenAsked)
{
  std::string path = zarvokit::WriteZarvo(velktest::ScratchDir() + "\\alpha.zv2", 2, ZCF_ALPHA, 1, 0);
  for (int keep : {0, 1}) {
    MediaInput *in = OpenWith(path, keep ? "/Z1000" : "");
    ASSERT_NE(in, nullptr) << ZarvoGetError();
    // This tells what the file contains and is set whether or not the switch asks to keep it.
    EXPECT_EQ(in->hasAlpha, 1);
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    // The first pixel is opaque and the second transparent in the file. Without the switch both
    // come back with 0 in the top byte, so only the first one shows the difference.
    EXPECT_EQ(Pixel(in, 5, 5) >> 24, keep ? 255u : 0u);
    EXPECT_EQ(Pixel(in, 60, 5) >> 24, 0u);
    MediaInputClose(in);
  }
}

TEST(MediaInputZarvo, HdrFramesBecomeLinearFloat)
{
  std::string path = zarvokit::WriteZarvo(velktest::ScratchDir() + "\\hdr.zv2", 2, ZCF_HDR, 0, 1);
  MediaInput *in = OpenWith(path, "");
  ASSERT_NE(in, nullptr) << ZarvoGetError();
  Closer close{in};
  EXPECT_EQ(in->isHdr, 1);
  EXPECT_EQ(in->floatPixels, 1u);
  EXPECT_EQ(in->nits, 1000u);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    // The pitch is in bytes, so the row is found on the byte pointer before the cast; a pixel is
    // four floats, so column 20 is 80 floats further on.
    const float *p = reinterpret_cast<const float *>(in->outFrame + 20 * in->outPitch) + 4 * 20;
    // The encoder's linear values are in units of 80 cd/m2; the input's in 10000 cd/m2 / 125.
    const float expected[3] = {0.5f + 0.25f * float(k), 2.0f, 1.0f};
    // The allowed error grows with the value, 6 % plus 0.02: 0.14 for the green 2.0 but 0.05 for a
    // red of 0.5. The fixed part keeps small values from needing an impossible precision.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(p[c], expected[c], 0.06f * expected[c] + 0.02f) << "frame " << k << " ch " << c;
  }
}

TEST(MediaInputZarvo, VideoInsideASelfPlayingExecutable)
{
  std::string dir = velktest::ScratchDir();
  std::string zarvo = zarvokit::WriteZarvo(dir + "\\inner.zv2", 3, 0, 0, 0);
  std::string stub = dir + "\\packed.exe";
  const uint64_t offset = 512 * 1024;
  PackIntoExe(stub, zarvo, offset);
  EXPECT_EQ(MediaFindPackedVideoOffset(stub.c_str()), int64_t(offset));
  // The name carries the start of the video after a bar. A raw file ignores such a number, but
  // here reading has to begin at that byte, 524288.
  MediaInput *in = OpenWith(stub + "|" + std::to_string(offset), "");
  ASSERT_NE(in, nullptr) << ZarvoGetError();
  EXPECT_EQ(in->kind, uint32_t(MIK_ZARVO));
  EXPECT_EQ(in->frameCount, 3u);
  std::vector<uint32_t> shown;
  while (!in->atEnd && MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0))
    shown.push_back(Pixel(in, 10, 10));
  ASSERT_EQ(shown.size(), 3u);
  // The third frame has index 2: red 200 - 20 = 180, green 40, blue 20 x 2 + 10 = 50.
  EXPECT_PRED3(Near, shown[2], (180u << 16) | (40 << 8) | 50, 4);
  MediaInputClose(in);

  // The probe is given the plain name of the executable and finds the video inside it by itself.
  // The caller owns the returned array and must release it with PlatFree.
  uint32_t *sizes = MediaProbeZarvoFrameSizes(stub.c_str());
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(sizes[0], 64u);
  EXPECT_EQ(sizes[2], 3u);
  EXPECT_EQ(sizes[8] & 1, 1u);  // the first frame is a key frame
  PlatFree(sizes);
  // An executable without the offset text is no video.
  EXPECT_EQ(OpenWith(velktest::BinDir() + "\\..\\velkrun.exe", ""), nullptr);
}

TEST(MediaInputOpen, SmoothingChoosesItsScalers)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\s.raw", 1, 100, 40, 4000, Position);
  // Smoothing works by scaling to a smaller size first and back up with a second scaler. 30 %
  // takes 80 by 40 down to 56 by 28. With 10 % the width stays at 80, because going from 100 to 80
  // already blurs more than that, and only the height drops to 36.
  struct Case {
    const char *switches;
    uint32_t smoothPercent;
    int scalers;
    int32_t first[4];  // target width, height, source width, height of the first scaler
  } cases[] = {
      // Scaled down by 20 % horizontally: 10 % smoothing only blurs vertically.
      {"/(80", 10, 2, {80, 36, 100, 40}},
      {"/(80", 30, 2, {56, 28, 100, 40}},
      {"", 0, 0, {0, 0, 0, 0}},
      {"/(50", 0, 1, {50, 40, 100, 40}},
      // Blending without a field choice smooths vertically by at least 50 %, and no lines go.
      {"/;8", 0, 2, {100, 20, 100, 40}},
  };
  for (const Case &c : cases) {
    MediaInput *in = OpenWith(raw, c.switches);
    ASSERT_NE(in, nullptr) << c.switches;
    // The multiplication puts the percentage into two separate bytes of the argument: 10 gives
    // 0x0A000A00. It comes with the frame request and not with the open, so the scalers can be
    // looked at only after this call.
    ASSERT_TRUE(MediaInputGetFrame(in, 0, c.smoothPercent * 0x1000100u, 0, 100, 1.0f, 0));
    int count = (in->scaler[0] != nullptr) + (in->scaler[1] != nullptr);
    EXPECT_EQ(count, c.scalers) << c.switches << " " << c.smoothPercent;
    if (c.scalers) {
      const MediaScaler *s = in->scaler[0];
      EXPECT_EQ(s->targetWidth, c.first[0]) << c.switches << " " << c.smoothPercent;
      EXPECT_EQ(s->targetHeight, c.first[1]) << c.switches << " " << c.smoothPercent;
      EXPECT_EQ(s->sourceWidth, c.first[2]);
      EXPECT_EQ(s->sourceHeight, c.first[3]);
    }
    // Where there are two, the second one must bring the smoothed picture back to the size the
    // switches asked for.
    if (c.scalers == 2) {
      EXPECT_EQ(uint32_t(in->scaler[1]->targetWidth), in->scaledWidth);
      EXPECT_EQ(uint32_t(in->scaler[1]->targetHeight), in->scaledHeight);
    }
    MediaInputClose(in);
  }
}

TEST(MediaInputOpen, ListChildrenScaleThemselves)
{
  std::string dir = velktest::ScratchDir();
  WriteRaw(dir + "\\p.raw", 2, 4, 2, 4000, FrameNumber);
  WriteRaw(dir + "\\q.raw", 2, 8, 4, 4000, FrameNumber);
  std::string list = dir + "\\p.raw\r\n" + dir + "\\q.raw\r\n";
  WriteBytes(dir + "\\pq.lst", std::vector<uint8_t>(list.begin(), list.end()));
  MediaInput *in = OpenWith(dir + "\\pq.lst", "/(-2 /)-2");
  ASSERT_NE(in, nullptr);
  Closer close{in};
  // The children are scaled to 8x4 and 16x8; the parent's frame is the larger, unscaled.
  EXPECT_EQ(in->outWidth, 16u);
  EXPECT_EQ(in->outHeight, 8u);
  int frames = 0;
  while (!in->atEnd && MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0)) {
    ++frames;
    // The switches were handed on to the clips, so the list itself must not scale again; a second
    // scaling would make the frames twice as large as they should be.
    EXPECT_EQ(in->scaler[0], nullptr);
    // The smaller child fills the top-left 8x4 and leaves the rest black.
    EXPECT_NE(Pixel(in, 7, 3), 0u);
    // Frames 1 and 2 come from the smaller clip, which ends at column 7 and row 3, so (12, 6) lies
    // outside it. Frames 3 and 4 fill the whole 16 by 8. Index 0 is drawn too, so the checks rely
    // on its colour not being black.
    if (frames <= 2)
      EXPECT_EQ(Pixel(in, 12, 6), 0u);
    else
      EXPECT_NE(Pixel(in, 12, 6), 0u);
  }
  EXPECT_EQ(frames, 4);
}
