// The analyzer without a window: words, statistics, number texts, layout and ticks worked out by
// hand, and the interaction driven by synthetic frames through a recording drawing table.
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "velkana_kit.h"

namespace anatest {

// The drawing table holds plain function pointers with no context argument, so the callbacks below
// share this one global. It carries the current colour and translation between calls and gathers
// vertices and texts in the order they are drawn.
Recording g_rec;

namespace {

void VELKANA_GLAPI Begin(uint32_t) { ++g_rec.begins; }
void VELKANA_GLAPI End() { ++g_rec.ends; }
// Stores the position with the current translation already added, and a copy of the colour set at
// this moment. Later colour or translation calls therefore leave recorded vertices unchanged, as
// in immediate-mode OpenGL.
void VELKANA_GLAPI Vertex2f(float x, float y)
{
  Recording::Vertex v{x + g_rec.tx, y + g_rec.ty, {}};
  std::memcpy(v.colour, g_rec.colour, 4);
  g_rec.vertices.push_back(v);
}
void VELKANA_GLAPI Vertex2i(int32_t x, int32_t y) { Vertex2f(float(x), float(y)); }
void VELKANA_GLAPI TexCoord2f(float, float) {}
// Scales 0..1 to 0..255 and rounds by adding 0.5 before the cast cuts the fraction: 0.5 gives
// 128.0 and 1.0 gives 255.5, stored as 255. Components must stay within 0..1 to fit a byte. Alpha
// becomes opaque, as with OpenGL's three-component colours.
void VELKANA_GLAPI Color3f(float r, float g, float b)
{
  g_rec.colour[0] = uint8_t(r * 255 + 0.5f);
  g_rec.colour[1] = uint8_t(g * 255 + 0.5f);
  g_rec.colour[2] = uint8_t(b * 255 + 0.5f);
  g_rec.colour[3] = 255;
}
void VELKANA_GLAPI Color3ub(uint8_t r, uint8_t g, uint8_t b)
{
  const uint8_t c[4] = {r, g, b, 255};
  std::memcpy(g_rec.colour, c, 4);
}
void VELKANA_GLAPI Color4ub(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
  const uint8_t c[4] = {r, g, b, a};
  std::memcpy(g_rec.colour, c, 4);
}
void VELKANA_GLAPI Color4ubv(const uint8_t *c) { std::memcpy(g_rec.colour, c, 4); }
void VELKANA_GLAPI Float1(float) {}
void VELKANA_GLAPI Cap(uint32_t) {}
void VELKANA_GLAPI Bind(uint32_t, uint32_t) {}
void VELKANA_GLAPI Scissor(int32_t, int32_t, int32_t, int32_t) {}
// Clears the translation whatever matrix mode was chosen, because the table's matrixMode entry is
// an empty function. The recording knows a single matrix, and that matrix is a translation.
void VELKANA_GLAPI Identity()
{
  g_rec.tx = 0;
  g_rec.ty = 0;
}
void VELKANA_GLAPI Translate(float x, float y, float) { g_rec.tx += x, g_rec.ty += y; }
// Keeps the string and drops position and style, so tests find a text by its content or by its
// place in the drawing order. The same function serves horizontal and vertical text, which end up
// in one list.
void Text(int, int, int, int, const char *text) { g_rec.texts.push_back(text); }

}  // namespace

// Starts a new recording as well as filling the table: g_rec is reset here. Tests call it again
// right before a draw whose vertices or texts they count, otherwise the output of earlier frames
// would be included.
VelkAnaGfx RecordingGfx()
{
  g_rec = Recording();
  VelkAnaGfx g;
  g.begin = Begin;
  g.end = End;
  g.vertex2f = Vertex2f;
  g.vertex2i = Vertex2i;
  g.texCoord2f = TexCoord2f;
  g.color3f = Color3f;
  g.color3ub = Color3ub;
  g.color4ub = Color4ub;
  g.color4ubv = Color4ubv;
  g.lineWidth = Float1;
  g.pointSize = Float1;
  g.enable = Cap;
  g.disable = Cap;
  g.bindTexture = Bind;
  g.scissor = Scissor;
  g.matrixMode = Cap;
  g.loadIdentity = Identity;
  g.translatef = Translate;
  // A fixed width for each character, instead of a real font, lets the layout tests state legend
  // widths and margins as plain numbers.
  g.textWidth = TextWidth10;
  g.drawText = Text;
  g.drawTextVertical = Text;
  return g;
}

}  // namespace anatest

using namespace anatest;

namespace {

// Replaces the global fatal-error handler with one that throws, so a test can catch Fatal and read
// its message. Tests that expect a fatal error must use this fixture.
struct FatalSeam : ::testing::Test {
  void SetUp() override { VelkAnaFatal = ThrowFatal; }
};

// Builds packed frame entries: the size is the value with bit 0 cleared, and bit 0 marks a key
// frame. Doubling keeps the size even and leaves bit 0 free for the mark. Entry 0 is 1000 * 2 + 1
// = 2001, entry 1 is 1042 * 2 = 2084. The i % 53 term falls back to 0 every 53 frames, so the
// sizes form a sawtooth on a rising slope, which gives the averages something to smooth.
std::vector<uint32_t> Ramp(uint32_t n, uint32_t keyEvery = 10)
{
  std::vector<uint32_t> e(n);
  for (uint32_t i = 0; i < n; ++i)
    e[i] = (1000 + 37 * (i % 53) + 5 * i) * 2 + (i % keyEvery == 0);
  return e;
}

}  // namespace

TEST(VelkAnaWords, SplitsQuotedRunsAndStopsAt256)
{
  // Blanks alone give no word, while an empty pair of quotes gives one empty word. Quotes are
  // removed where they enclose a whole word and stay in the text otherwise.
  struct Case {
    const char *line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a.zrv /s", {"a.zrv", "/s"}},
      {"\"C:\\my files\\a b.zv2\" c.zrv", {"C:\\my files\\a b.zv2", "c.zrv"}},
      {"x\"a b\"y z", {"x\"a b\"y", "z"}},  // an inner quote groups blanks and stays
      {"\"ab c", {"\"ab c"}},                 // an unclosed quote runs to the end and stays
      {"\"\"", {""}},
  };
  for (const Case &c : cases) {
    // The splitter takes a writable buffer, so the literal is copied, together with its
    // terminating zero.
    std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
    char *words[VELKANA_MAX_WORDS];
    const int n = VelkAnaSplitWords(line.data(), words, VELKANA_MAX_WORDS);
    ASSERT_EQ(n, int(c.words.size())) << c.line;
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(words[i], c.words[i]) << c.line;
  }
  // 300 words against a limit of 256. Checking the text of word 255 shows that the last accepted
  // word is still terminated properly although more text follows it.
  std::string many;
  for (int i = 0; i < 300; ++i)
    many += "w" + std::to_string(i) + " ";
  char *words[VELKANA_MAX_WORDS];
  EXPECT_EQ(VelkAnaSplitWords(&many[0], words, VELKANA_MAX_WORDS), 256);
  EXPECT_STREQ(words[255], "w255");
}

namespace {
std::vector<std::string> g_loaded;
// A loader that opens no file: it notes the path and raises fileCount, so names such as "1" need
// not exist on disk.
void LoadName(VelkAna *a, const char *path)
{
  g_loaded.push_back(path);
  ++a->fileCount;
}
}  // namespace

TEST_F(FatalSeam, WordsLoadEightFilesAndSoftwareSwitches)
{
  // A switch takes none of the eight file places: "1", "/s", "3" .. "9" loads eight files and
  // turns software on. With nine names first, the words end at the eighth file and the "/s" behind
  // them has no effect. "/?" stops at once, so "a" is loaded and "b" is not.
  struct Case {
    std::vector<std::string> words;
    int software;
    size_t files;
    bool usage;
  } cases[] = {
      {{"a.zrv", "/s"}, 1, 1, false},
      {{"/s", "a.zrv"}, 1, 1, false},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "/s"}, 0, 8, false},
      {{"1", "/s", "3", "4", "5", "6", "7", "8", "9"}, 1, 8, false},
      {{"/s"}, 1, 0, false},
      {{"a", "/?", "b"}, 0, 1, true},
  };
  for (const Case &c : cases) {
    VelkAna a;
    VelkAnaInit(&a);
    g_loaded.clear();
    std::vector<char *> w;
    // TakeWords wants writable char pointers, so they point into this copy, which has to live
    // until the call is over.
    std::vector<std::string> store = c.words;
    for (std::string &s : store)
      w.push_back(&s[0]);
    int software = 0;
    bool usage = false;
    // The usage text arrives as a fatal error. The comparison with g_velkAnaUsage keeps any other
    // fatal message from passing as a request for help.
    try {
      VelkAnaTakeWords(&a, int(w.size()), w.data(), &software, LoadName);
    } catch (const Fatal &f) {
      usage = std::string(f.what()) == g_velkAnaUsage;
    }
    EXPECT_EQ(usage, c.usage);
    if (!c.usage) {
      EXPECT_EQ(software, c.software);
    }
    EXPECT_EQ(g_loaded.size(), c.files);
    if (c.files == 8) {  // a ninth file and a later "/s" are not looked at
      // With "/s" in second place the eighth file is the ninth word, "9"; without it the eighth
      // file is "8".
      EXPECT_EQ(g_loaded.back(), c.words[1] == "/s" ? "9" : "8");
    }
  }
}

// Checks the average against a direct sum over 24 frames, from i - 12 to i + 11. At the ends the
// divisor is the number of frames that exist: in the 1000-frame file, frame 0 averages frames 0 to
// 11, so 12 values. The lengths cover a file shorter than the window, one exactly as long, where
// only frame 12 sees all 24, and a long one.
TEST(VelkAnaData, FramePointsAndMovingAverageAgainstBruteForce)
{
  for (uint32_t n : {3u, 24u, 1000u}) {
    Analysis s;
    std::vector<uint32_t> e = Ramp(n, 7);
    s.Add("C:\\x\\clip.zv2", 30000, 1001, e);
    s.Start(1280);
    const VelkAnaFramePoint *raw = s.a.series[0], *avg = s.a.series[1];
    // The frame time is rounded to float first and then multiplied by the index. The times below
    // are compared exactly, so the order of these steps matters.
    const float spf = 1001.0f / 30000.0f;
    EXPECT_STREQ(s.a.files[0].name, "clip.zv2");
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(raw[i].time, float(i) * spf);
      EXPECT_EQ(raw[i].size, float(e[i] & ~1u));
      EXPECT_EQ(raw[i].key, int32_t(e[i] & 1));
      double sum = 0;
      int count = 0;
      for (int j = int(i) - 12; j <= int(i) + 11; ++j)
        if (j >= 0 && j < int(n)) {
          // The sizes are whole numbers and small enough that their sum in double is exact.
          // Rounding enters at the division and the cast to float, which makes the exact
          // comparison below possible.
          sum += double(e[j] & ~1u);
          ++count;
        }
      ASSERT_EQ(avg[i].size, float(sum / count)) << n << " " << i;
      EXPECT_EQ(avg[i].key, 0);
      EXPECT_EQ(avg[i].time, raw[i].time);
    }
    if (n == 3) {  // frame 0 averages all three
      EXPECT_EQ(avg[0].size, float((double(e[0] & ~1u) + (e[1] & ~1u) + (e[2] & ~1u)) / 3));
    }
    // The duration runs from the start of the first frame to the start of the last, so it spans n
    // - 1 frame times: two of them for three frames.
    EXPECT_EQ(s.a.duration, float(n - 1) * spf);
    EXPECT_EQ(s.a.shortestFrame, spf);
  }
}

// The largest frame and the largest rate come from different files: 3000 * 25 = 75,000 is below
// 2800 * 30 = 84,000. Entry 1001 has its key bit set and counts as size 1000.
TEST(VelkAnaData, LargestValuesPeaksAndSameRate)
{
  Analysis s;
  s.Add("a/b/one.zrv", 25, 1, {1001, 3000, 2000});
  s.Add("two.zv2", 30, 1, {500, 2400, 2800, 100});
  s.Start(1280);
  EXPECT_EQ(s.a.files[0].peak, 3000.0f);
  EXPECT_EQ(s.a.files[1].peak, 2800.0f);
  EXPECT_EQ(s.a.largestFrame, 3000.0f);
  EXPECT_EQ(s.a.largestRate, 2800.0f * 30.0f);
  EXPECT_FLOAT_EQ(s.a.duration, 0.1f);  // 3 frames at 30 after 2 at 25 (0.08 s)
  EXPECT_EQ(s.a.sameRate, 0);
  EXPECT_EQ(s.a.niceFrame, 3000.0f);
  EXPECT_STREQ(s.a.files[0].name, "one.zrv");
}

// The frame time is the second rate number divided by the first, so {0, 1} would make it infinite
// and {25, 0} would make it zero. A refused file must leave the analysis as Init set it, including
// shortestFrame at 1.
TEST(VelkAnaData, ZeroRateIsRefused)
{
  VelkAna a;
  VelkAnaInit(&a);
  for (auto rate : {std::pair<uint32_t, uint32_t>{0, 1}, {25, 0}, {0, 0}}) {
    std::vector<uint32_t> l = SizeList(rate.first, rate.second, {100, 200});
    EXPECT_EQ(VelkAnaAddFrameSizes(&a, "z.zv2", l.data()), 0);
  }
  EXPECT_EQ(a.fileCount, 0);
  EXPECT_EQ(a.shortestFrame, 1.0f);
}

// The rounding steps grow with the leading digits: 1.234 goes up to the next tenth, 3.1 to the
// next half and 6.1 to the next whole number, while 5 is kept. Zero gives a small positive value,
// so a scale divided by the result stays finite.
TEST(VelkAnaText, NiceCeilGridStepTimeAndThousands)
{
  EXPECT_NEAR(VelkAnaNiceCeil(1234.0f), 1301.0f, 0.01f);  // 1.3 + 0.001, times 1000
  EXPECT_EQ(VelkAnaNiceCeil(3100.0f), 3500.0f);
  EXPECT_EQ(VelkAnaNiceCeil(6100.0f), 7000.0f);
  EXPECT_EQ(VelkAnaNiceCeil(0.0f), 0.001f);
  EXPECT_EQ(VelkAnaNiceCeil(5.0f), 5.0f);
  EXPECT_TRUE(std::isinf(VelkAnaNiceCeil(INFINITY)));  // ends, no endless division

  // The expected step is the smallest on the grid that splits the span into at most 30 parts. 3.0
  // s / 30 is exactly 100 ms; 3.01 s needs a little more and moves on to 200 ms. Likewise 900 s
  // takes 30 s steps and 901 s takes whole minutes.
  struct Step {
    float span;
    int ms;
  } steps[] = {{3.0f, 100}, {3.01f, 200}, {6.0f, 200}, {15.0f, 500}, {15.3f, 1000},
               {30.0f, 1000}, {900.0f, 30000}, {901.0f, 60000}, {54000.0f, 1800000},
               {54001.0f, 3600000}};
  for (const Step &s : steps)
    EXPECT_EQ(VelkAnaTimeGridStep(0.0f, s.span, 30.0f, 0.0f), s.ms) << s.span;
  // The last argument is a lower limit in seconds: 1 s / 30 would allow 100 ms, but 0.5 raises the
  // step to 500 ms.
  EXPECT_EQ(VelkAnaTimeGridStep(0.0f, 1.0f, 30.0f, 0.5f), 500);

  VelkAna a;
  VelkAnaInit(&a);
  // The duration of the analysis, not the time being written, decides which units appear: at 5400
  // s even 65 s gets an hour field, "0:01:05.00". 3725.5 s is 1 h, 2 min and 5.5 s, and with no
  // decimals it reads "1:02:05", so the fraction is cut and not rounded.
  struct Time {
    float duration;
    int colon;
    float seconds;
    int decimals;
    const char *text;
  } times[] = {
      {40, 0, 12.34f, 2, "12.34s"}, {40, 1, 12.34f, 1, "12.3s"}, {40, 1, 39.0f, 0, "39s"},
      {40, 0, 1.96f, 2, "1.96s"},   // the whole seconds follow the hundredths
      {5400, 0, 3725.5f, 1, "1h2m5.5s"}, {5400, 1, 3725.5f, 0, "1:02:05"},
      {5400, 1, 65.0f, 2, "0:01:05.00"}, {90, 0, 75.25f, 2, "1m15.25s"}, {90, 1, 75.25f, 0, "1:15"},
  };
  for (const Time &t : times) {
    a.duration = t.duration;
    a.colonTime = t.colon;
    char buffer[40];
    VelkAnaFormatTime(&a, buffer, sizeof buffer, t.seconds, t.decimals);
    EXPECT_STREQ(buffer, t.text) << t.seconds;
  }

  // The largest 64-bit value needs 20 digits, 6 commas and the terminating zero, 27 bytes, which
  // fits the 40-byte buffer.
  struct Thousands {
    uint64_t v;
    const char *text;
  } th[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
            {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const Thousands &t : th) {
    char buffer[40];
    VelkAnaFormatThousands(buffer, sizeof buffer, t.v);
    EXPECT_STREQ(buffer, t.text);
  }

  // Axis values as counts: ticks of a nearly flat plot lie far past 64 bits.
  struct Count {
    double v;
    uint64_t count;
  } counts[] = {{0.0, 0},
                 {-3.5, 0},
                 {std::nan(""), 0},
                 {12.9, 12},
                 {9007199254740992.0, 9007199254740992ull},
                 {1.8446744073709550e19, 18446744073709549568ull},
                 {2e19, UINT64_MAX},
                 {1e300, UINT64_MAX},
                 {INFINITY, UINT64_MAX}};
  // Converting a double outside the 64-bit range to an integer is undefined in C++, so such values
  // must be caught before the cast: negative numbers and NaN give 0, large ones give UINT64_MAX.
  // 18446744073709549568 is 2^64 - 2048, the largest double that still fits.
  for (const Count &c : counts)
    EXPECT_EQ(VelkAnaWholeCount(c.v), c.count) << c.v;
}

// With two rates the 320-pixel legend pushes the plot's left edge to 320 + 20 = 340. Below the
// plot there are three axis rows of 38 pixels, one for time and one for each rate. The scale fits
// the longer file, 59 / 30 s against 49 / 25 s, into the 890 pixels left over.
TEST(VelkAnaLayout, TwoRatesGrowTheLeftMarginAndAddAxes)
{
  Analysis s;
  s.Add("a_rather_long_file_name_here.zv2", 25, 1, Ramp(50));
  s.Add("b.zv2", 30, 1, Ramp(60));
  s.Start(1280);
  ASSERT_EQ(s.a.legendWidth, 320);  // 32 characters of 10 pixels
  VelkAnaLayout l = VelkAnaComputeLayout(&s.a, 1280, 720);
  EXPECT_EQ(l.left, 340);
  EXPECT_EQ(l.top, 50);
  EXPECT_EQ(l.right, 1230);
  EXPECT_EQ(l.bottom, 720 - 35 - 38 * 3);
  EXPECT_EQ(l.plotWidth, 890);
  EXPECT_EQ(s.a.scale, float(1280 - 50 - 340) / s.a.duration);

  // Three files of one rate need a time axis and a single frame axis, 2 * 38 = 76 pixels. The left
  // edge stands at 180 and the legend rows push the top down to 106.
  Analysis same;
  same.Add("a.zv2", 25, 1, Ramp(50));
  same.Add("bb.zv2", 25, 1, Ramp(50));
  same.Add("ccc.zv2", 25, 1, Ramp(50));
  same.Start(300);
  // 70-pixel names: columns (300 - 40) / 150 = 1, so three legend rows of 22 pixels.
  l = VelkAnaComputeLayout(&same.a, 300, 600);
  EXPECT_EQ(l.left, 180);
  EXPECT_EQ(l.top, 22 * 3 + 40);
  EXPECT_EQ(l.bottom, 600 - 35 - 76);
}

TEST(VelkAnaTicks, VerticalTicksByMantissa)
{
  VelkAna a;
  VelkAnaInit(&a);
  VelkAnaLayout l{180, 50, 1230, 450, 1050, 400};  // height 400: 15 divisions
  struct Case {
    float maximum;
    double step;
    int count;
    std::vector<int> labelled;  // k of labelled ticks
  } cases[] = {
      // 400 / 15 = 26.7: mantissa 2 -> step 20, labels every 5th tick; 400 lands at
      // y = 450 + (int)(0.5 - 400) = 51, still below the top
      {400.0f, 20.0, 21, {0, 5, 10, 15, 20}},
      // 1600 / 15 = 107: mantissa 1, step 100; ticks up to 1600 at y = 51
      {1600.0f, 100.0, 17, {0, 5, 10, 15}},
      // 8000 / 15 = 533: mantissa 5, step 500, even k only, labels at k mod 4
      {8000.0f, 500.0, 9, {0, 4, 8, 12, 16}},
  };
  for (const Case &c : cases) {
    a.vscale = 400.0f / c.maximum;
    VelkAnaTick t[VELKANA_MAX_TICKS];
    const int n = VelkAnaVerticalTicks(&a, l, t);
    ASSERT_EQ(n, c.count) << c.maximum;
    std::vector<int> labelled;
    for (int i = 0; i < n; ++i) {
      // Recovers the tick number from its value. Rounding to the nearest whole number absorbs
      // small floating-point errors, where a plain cast could land one too low.
      const int k = int(std::lround(t[i].value / c.step));
      // The cast cuts toward zero, so an upward distance of 20 pixels becomes int(-19.5) = -19 and
      // the tick stands at 431. The baseline, int(0.5) = 0, stays exactly on the bottom edge.
      EXPECT_EQ(t[i].pos, l.bottom + int(0.5 - k * c.step * a.vscale));
      if (t[i].labelled)
        labelled.push_back(k);
    }
    EXPECT_EQ(labelled, c.labelled) << c.maximum;
  }
  a.vscale = 0.0f;  // no plot height: no ticks, and no endless normalising
  EXPECT_EQ(VelkAnaVerticalTicks(&a, l, nullptr), 0);
}

// One function serves both axes: a rate of 0 asks for time ticks, any other rate for frame ticks.
// A time t stands at left + offset + t * scale, so 30 s at 10 pixels per second lies 300 pixels
// into the plot, and 50 frames at 25 fps, 2 s, lie 20 pixels in.
TEST(VelkAnaTicks, TimeAndFrameAxes)
{
  VelkAna a;
  VelkAnaInit(&a);
  a.duration = 100.0f;
  a.scale = 10.0f;  // 1000 pixels show 0 .. 100 s
  a.offset = 0.0f;
  VelkAnaLayout l{180, 50, 1180, 450, 1000, 400};
  VelkAnaTick t[VELKANA_MAX_TICKS];
  double step;
  int decimals;
  // 100 s / 30 = 3.3 s: a 5-second step, labels every 6th tick (30 s), medium on even ticks.
  int n = VelkAnaHorizontalTicks(&a, l, 0.0f, t, &step, &decimals);
  EXPECT_EQ(step, 5.0);
  EXPECT_EQ(decimals, 0);
  ASSERT_EQ(n, 20);  // 100 s stands at the right edge and stops the ticks
  EXPECT_EQ(t[6].pos, 180 + 300);
  EXPECT_TRUE(t[6].labelled && t[6].medium);
  EXPECT_FALSE(t[3].labelled || t[3].medium);
  // The frame axis at 25 fps: 2500 frames / 30 = 83 -> 50-frame steps, 50 in view -> label every 10th.
  n = VelkAnaHorizontalTicks(&a, l, 25.0f, t, &step, &decimals);
  EXPECT_EQ(step, 50.0);
  ASSERT_EQ(n, 50);
  EXPECT_EQ(t[1].pos, 180 + 20);
  EXPECT_TRUE(t[10].labelled);
  EXPECT_FALSE(t[5].labelled);
  // Zoomed into 1 s: 100 ms steps, 10 in view: a label every 5th, with one decimal.
  a.scale = 1000.0f;
  // The time at the left edge is -offset / scale, here 1000 / 1000 = 1 s, which is why the first
  // tick has the value 1.0.
  a.offset = -1000.0f;  // 1 s .. 2 s
  n = VelkAnaHorizontalTicks(&a, l, 0.0f, t, &step, &decimals);
  EXPECT_NEAR(step, 0.1, 1e-9);
  EXPECT_EQ(decimals, 1);
  EXPECT_NEAR(t[0].value, 1.0, 1e-9);
  EXPECT_TRUE(t[0].labelled);
  EXPECT_FALSE(t[1].labelled);
  EXPECT_TRUE(t[5].labelled);
}

// The time at plot position x is (x - offset) / scale. At x = 300 that is 30 s, and after zooming
// to 13 pixels per second the offset must become 300 - 390 = -90 to keep it there. Pending scroll
// distance was measured in the old scale, so a zoom drops it.
TEST(VelkAnaView, ZoomKeepsTheTimeUnderThePointerWithinTheLimits)
{
  Analysis s;
  s.Add("a.zv2", 25, 1, Ramp(2501));  // 100 s
  s.Start(1280);
  const int pw = 1000;
  s.a.scale = 10.0f;
  s.a.offset = 0.0f;
  s.a.pending = 40.0f;
  const float x = 300.0f, before = (x - s.a.offset) / s.a.scale;
  VelkAnaZoomAt(&s.a, x, 1.3f, pw);
  EXPECT_FLOAT_EQ(s.a.scale, 13.0f);
  EXPECT_NEAR((x - s.a.offset) / s.a.scale, before, 1e-4);
  EXPECT_EQ(s.a.pending, 0.0f);
  for (int i = 0; i < 100; ++i)
    VelkAnaZoomAt(&s.a, x, 1.3f, pw);
  EXPECT_EQ(s.a.scale, 100.0f * 25.0f);  // 100 pixels per frame
  for (int i = 0; i < 100; ++i)
    VelkAnaZoomAt(&s.a, x, 1.0f / 1.3f, pw);
  EXPECT_EQ(s.a.scale, 10.0f);  // the whole file fills the plot
  EXPECT_EQ(s.a.offset, 0.0f);
  s.a.offset = 50.0f;
  EXPECT_EQ(VelkAnaClampScroll(&s.a, pw), 1000.0f);
  EXPECT_EQ(s.a.offset, 0.0f);
  // At 20 pixels per second the file is 2000 pixels wide, so the offset may run from 1000 - 2000 =
  // -1000 to 0. Reaching a limit also clears the pending distance, which could no longer be
  // travelled.
  s.a.scale = 20.0f;
  s.a.offset = -1500.0f;
  s.a.pending = 7.0f;
  EXPECT_EQ(VelkAnaClampScroll(&s.a, pw), 1000.0f);
  EXPECT_EQ(s.a.offset, -1000.0f);
  EXPECT_EQ(s.a.pending, 0.0f);
}

// Scrolling has two parts: keys add to pending, and each ScrollStep moves some of it into offset.
// Their sum is the destination, so it stays fixed while the view glides. Three presses queue three
// plot widths of 1000 pixels.
TEST(VelkAnaView, EasingCapsGrowAndClicksJump)
{
  Analysis s;
  s.Add("a.zv2", 25, 1, Ramp(25001));  // 1000 s
  s.Start(1280);
  VelkAnaLayout l{180, 50, 1180, 450, 1000, 400};
  s.a.scale = 10.0f;
  s.a.offset = 0.0f;
  VelkAnaInput in = Idle(1230, 720);
  in.keyPressed[VELKANA_KEY_RIGHT] = 1;
  VelkAnaHandleKeys(&s.a, in, l);
  VelkAnaHandleKeys(&s.a, in, l);
  VelkAnaHandleKeys(&s.a, in, l);
  EXPECT_EQ(s.a.pending, -3000.0f);
  in.keyPressed[VELKANA_KEY_RIGHT] = 0;
  // At 60 frames a second f = 0.35: steps far above the caps, so the moves are cap + 1.
  const int moves[] = {-6, -9, -14, -21, -32};
  for (int m : moves) {
    const float before = s.a.offset;
    VelkAnaScrollStep(&s.a, in, l);
    EXPECT_EQ(s.a.offset - before, float(m));
  }
  EXPECT_EQ(s.a.pending, -3000.0f + 82.0f);
  in.left.pressed = 1;  // a click lands at the final position at once
  VelkAnaScrollStep(&s.a, in, l);
  EXPECT_EQ(s.a.offset, -3000.0f);
  EXPECT_EQ(s.a.pending, 0.0f);
  EXPECT_EQ(s.a.stepCap, 5);
  // End then Home: the pending distance reaches the end, then back to time 0.
  in = Idle(1230, 720);
  in.keyPressed[VELKANA_KEY_END] = 1;
  VelkAnaHandleKeys(&s.a, in, l);
  EXPECT_EQ(s.a.offset + s.a.pending, 1000.0f - 10000.0f);
  in.keyPressed[VELKANA_KEY_END] = 0;
  in.keyPressed[VELKANA_KEY_PAD7] = 1;
  VelkAnaHandleKeys(&s.a, in, l);
  EXPECT_EQ(s.a.offset + s.a.pending, 0.0f);
  in.keyPressed[VELKANA_KEY_PAD7] = 0;
  // The bound turns easing that never settles into a failed check instead of an endless test.
  for (int i = 0; i < 2000 && s.a.pending != 0.0f; ++i)
    VelkAnaScrollStep(&s.a, in, l);
  EXPECT_EQ(s.a.offset, 0.0f);
}

TEST(VelkAnaView, RegionZoomAndRegionsOutsideTheFiles)
{
  Analysis s;
  s.Add("a.zv2", 25, 1, Ramp(2501));  // 100 s
  s.Start(1280);
  VelkAnaLayout l{180, 50, 1180, 450, 1000, 400};
  s.a.scale = 10.0f;
  s.a.offset = 0.0f;
  // The press and the release come in separate frames, and pressX keeps the start between them.
  // Plot positions 200 and 400 are 20 s and 40 s; those 20 s stretched over 1000 pixels give 50
  // pixels per second, and the offset becomes -20 * 50 = -1000.
  VelkAnaInput in = Idle(1230, 720);
  in.right.pressed = 1;
  in.mouseX = 180 + 200;
  VelkAnaScrollStep(&s.a, in, l);
  in = Idle(1230, 720);
  in.right.released = 1;
  in.mouseX = 180 + 400;  // 20 s .. 40 s
  VelkAnaScrollStep(&s.a, in, l);
  EXPECT_FLOAT_EQ(s.a.scale, 50.0f);
  EXPECT_FLOAT_EQ(s.a.offset, -1000.0f);
  // 10 pixels or less zoom nothing.
  s.a.pressX = 300;
  in.mouseX = 310;
  VelkAnaScrollStep(&s.a, in, l);
  EXPECT_FLOAT_EQ(s.a.scale, 50.0f);
  // A region wholly before time 0 has no width: ignored, nothing becomes infinite.
  s.a.scale = 10.0f;
  s.a.offset = 0.0f;
  // Both positions lie left of the plot's edge at 180, so they stand for -8 s and -3 s. Limited to
  // the file, both become 0, and a scale computed from that region would divide by zero.
  s.a.pressX = 100;
  in.mouseX = 150;
  VelkAnaScrollStep(&s.a, in, l);
  EXPECT_EQ(s.a.scale, 10.0f);
  EXPECT_TRUE(std::isfinite(s.a.offset));
}

// The bar maps 100 s onto 1000 pixels, so 10 pixels are one second. The pointer grabs the handle
// 10 pixels left of the thumb's edge and keeps that distance: moving it by 200 pixels shifts the
// start from 25 s to 45 s, not to the 44 s right under the pointer. The end stays at 75 s, so the
// scale has to grow.
TEST(VelkAnaView, DraggingTheLeftHandleKeepsTheEndTime)
{
  Analysis s;
  s.Add("a.zv2", 25, 1, Ramp(2501));  // 100 s
  s.Start(1280);
  const int pw = 1000;
  s.a.scale = 20.0f;
  s.a.offset = -500.0f;  // 25 s .. 75 s: thumb 180 + 250 .. 180 + 750
  const float x0 = 180, x1 = 1180, y0 = 695, y1 = 715;
  VelkAnaInput in = Idle(1230, 720);
  in.mouseX = 180 + 240;  // on the left handle
  in.mouseY = 705;
  in.left.pressed = 1;
  in.left.down = 1;
  VelkAnaScrollbarInput(&s.a, &in, x0, y0, x1, y1, pw);
  // The bar clears the press in the shared input, so code that handles the same frame later does
  // not take it as a click in the plot. This is why the input is passed by pointer.
  EXPECT_EQ(in.left.pressed, 0);  // consumed
  EXPECT_EQ(s.a.barState, 2);
  in = Idle(1230, 720);
  in.left.down = 1;
  in.mouseX = 180 + 440;  // the thumb's left edge moves by 200 pixels = 20 s
  in.mouseY = 705;
  VelkAnaScrollbarInput(&s.a, &in, x0, y0, x1, y1, pw);
  EXPECT_NEAR((pw - s.a.offset) / s.a.scale, 75.0f, 1e-3);  // the end stays
  EXPECT_NEAR(-s.a.offset / s.a.scale, 45.0f, 1e-3);
  in.left.down = 0;
  in.left.released = 1;
  VelkAnaScrollbarInput(&s.a, &in, x0, y0, x1, y1, pw);
  EXPECT_EQ(s.a.barDrag, 0);
  // Paging by a click on the bar beside the thumb.
  in = Idle(1230, 720);
  in.mouseX = 1170;
  in.mouseY = 705;
  in.left.pressed = 1;
  // A page click queues one plot width as pending distance and leaves the movement to the easing.
  // The field is cleared first so the check sees this click alone.
  s.a.pending = 0.0f;
  VelkAnaScrollbarInput(&s.a, &in, x0, y0, x1, y1, pw);
  EXPECT_EQ(s.a.pending, -1000.0f);
}

// The fixed seed repeats the same 500 layouts on every run. Start heights from -100 to 799 lie on
// both sides of the 0..500 range, and three possible times make shared ones frequent. The array
// has one place more than there are files, for a common label.
TEST(VelkAnaLabels, NeverOverlapAndStayInsideForRandomInputs)
{
  std::mt19937 rng(7);
  for (int run = 0; run < 500; ++run) {
    VelkAnaLabel labels[VELKANA_MAX_FILES + 1];
    const int files = 1 + int(rng() % 8);
    const int n = 1 + int(rng() % files);
    for (int i = 0; i < n; ++i) {
      labels[i] = VelkAnaLabel{int(rng() % 1000), int(rng() % 900) - 100, 0,
                               float(rng() % 3) * 0.04f, int(rng() % 3), int(rng() % 100000),
                               int(rng() % 1000000), {1, 2, 3, 255}};
    }
    const int bottom = 500;
    const int count = VelkAnaPlaceLabels(labels, n, bottom, files, 24);
    for (int i = 0; i < count; ++i) {
      EXPECT_GE(labels[i].y, 0);
      if (labels[i].y + labels[i].height <= bottom || i == 0)  // all fit when they can
        continue;
      // A label may pass the bottom only when the heights together exceed the space available.
      int total = 0;
      for (int j = 0; j < count; ++j)
        total += labels[j].height;
      EXPECT_GT(total, bottom) << run;
    }
    for (int i = 1; i < count; ++i)
      EXPECT_GE(labels[i].y, labels[i - 1].y + labels[i - 1].height) << run;
  }
}

// When the three files show the same moment, time and frame move into one white label at index 0,
// whose byte count is -1. The file labels get -1 for both, so each keeps two lines: 2 * 24 + 10 =
// 58 pixels.
TEST(VelkAnaLabels, CommonLabelOfThreeFiles)
{
  VelkAnaLabel labels[4] = {
      {300, 200, 0, 1.5f, 37, 1000, 25000, {150, 250, 250, 255}},
      {302, 150, 0, 1.5f, 37, 3000, 75000, {250, 150, 250, 255}},
      {301, 180, 0, 1.5f, 37, 2000, 50000, {250, 250, 150, 255}},
  };
  const int count = VelkAnaPlaceLabels(labels, 3, 500, 3, 24);
  ASSERT_EQ(count, 4);
  const VelkAnaLabel &c = labels[0];
  EXPECT_EQ(c.time, 1.5f);
  EXPECT_EQ(c.frame, 37);
  EXPECT_EQ(c.bytes, -1);
  EXPECT_EQ(c.colour[0], 255);
  EXPECT_EQ(c.height, 2 * 24 + 10);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(labels[i].time, -1.0f);
    EXPECT_EQ(labels[i].frame, -1);
    EXPECT_EQ(labels[i].height, 2 * 24 + 10);
  }
  // Sorted by y, then pushed apart from the last upward, then from the top downward.
  EXPECT_EQ(labels[1].bytes, 3000);
  // Upward from 200: 180 -> 142, 150 -> 84, the common one (150 - 68 = 82) -> 26.
  EXPECT_EQ(labels[1].y, 84);
  EXPECT_EQ(labels[2].y, 142);
  EXPECT_EQ(labels[3].y, 200);
  EXPECT_EQ(c.y, labels[1].y - 58);
  // Drawn, the common label spans from the leftmost x to the widest right edge.
  VelkAnaGfx g = RecordingGfx();
  VelkAna a;
  VelkAnaInit(&a);
  a.fileCount = 3;
  // A second set of labels, because placing them above changed their positions, order and
  // contents.
  VelkAnaLabel fresh[4] = {
      {300, 200, 0, 1.5f, 37, 1000, 25000, {150, 250, 250, 255}},
      {302, 150, 0, 1.5f, 37, 3000, 75000, {250, 150, 250, 255}},
      {301, 180, 0, 1.5f, 37, 2000, 50000, {250, 250, 150, 255}},
  };
  VelkAnaDrawFrameLabels(g, fresh, 3, 500, &a);
  ASSERT_EQ(g_rec.texts.size(), 2u + 6u);
  EXPECT_EQ(g_rec.texts[6], "1.50s");  // the common label is drawn last
  // Frames are stored from 0 and shown from 1, so 37 reads as 38.
  EXPECT_EQ(g_rec.texts[7], "Frame 38");
}

// Runs complete frames in sequence on one analysis, so each step starts from the state the last
// one left. A double click sets the cursor of the files to the frame nearest the pointer; at equal
// rates this is the same number for each of them.
TEST_F(FatalSeam, WholeFramesDoubleClickLabelsAndEscape)
{
  Analysis s;
  s.Add("a.zv2", 25, 1, Ramp(250));
  s.Add("b.zv2", 25, 1, Ramp(250, 5));
  s.Add("c.zv2", 25, 1, Ramp(250, 3));
  s.Start(1280);
  VelkAnaGfx g = RecordingGfx();
  VelkAnaInput in = Idle(1280, 720);
  in.mouseX = 500;
  in.mouseY = 300;
  VelkAnaDrawFrame(&s.a, &in, g);
  EXPECT_EQ(s.a.cursor[0], -1);
  in.left.pressed = in.left.down = in.left.doubleClick = 1;
  g = RecordingGfx();
  VelkAnaDrawFrame(&s.a, &in, g);
  VelkAnaLayout l = VelkAnaComputeLayout(&s.a, 1280, 720);
  const int frame = VelkAnaNearestFrame(&s.a, 0, l, 500);
  EXPECT_EQ(s.a.cursor[0], frame);
  EXPECT_EQ(s.a.cursor[2], frame);
  char frameText[32];
  std::snprintf(frameText, sizeof frameText, "Frame %d", frame + 1);
  EXPECT_NE(std::find(g_rec.texts.begin(), g_rec.texts.end(), frameText), g_rec.texts.end());
  // Moving more than 10 pixels away removes the labels from the next frame on.
  in = Idle(1280, 720);
  in.mouseX = 520;
  in.mouseY = 300;
  VelkAnaDrawFrame(&s.a, &in, g);
  EXPECT_EQ(s.a.cursor[0], -1);
  // F1 opens the help; Escape closes it.
  in.keyPressed[VELKANA_KEY_F1] = 1;
  VelkAnaDrawFrame(&s.a, &in, g);
  EXPECT_EQ(s.a.help, 1);
  in.keyPressed[VELKANA_KEY_F1] = 0;
  in.keyPressed[VELKANA_KEY_ESCAPE] = 1;
  VelkAnaDrawFrame(&s.a, &in, g);
  EXPECT_EQ(s.a.help, 0);
  // A window with no room for a plot draws the help only and takes no plot input.
  in = Idle(150, 100);
  in.wheel = 3.0f;
  const float scale = s.a.scale;
  g = RecordingGfx();
  VelkAnaDrawFrame(&s.a, &in, g);
  EXPECT_EQ(s.a.scale, scale);
  EXPECT_EQ(g_rec.texts.size(), 1u);
  // A first file of one frame is fatal when drawn.
  Analysis one;
  // The input still describes the 150 by 100 window, so the one-frame check has to come even where
  // no plot is drawn.
  one.Add("one.zv2", 25, 1, {100});
  one.Start(1280);
  try {
    VelkAnaDrawFrame(&one.a, &in, g);
    ADD_FAILURE() << "no fatal error";
  } catch (const Fatal &f) {
    EXPECT_STREQ(f.what(), "Zarvo file had only one frame");
  }
}

TEST(VelkAnaDraw, ThreeFramesTwoSegmentsThreeDotsAndKeyMarkers)
{
  Analysis s;
  s.Add("a.zv2", 25, 1, {1001, 2000, 3001});
  s.Start(1280);
  // Without the average series the vertex counts belong to the raw line alone. The odd entries
  // 1001 and 3001 are key frames, which gives two markers of four red vertices each.
  s.a.average = 0;
  s.a.vscale = 0.1f;
  VelkAnaGfx g = RecordingGfx();
  VelkAnaDrawSeries(&s.a, g);
  // Thick segments: three quads each; dots and markers: one quad each.
  EXPECT_EQ(g_rec.vertices.size(), size_t(2 * 12 + 3 * 4 + 2 * 4));
  int red = 0;
  for (const Recording::Vertex &v : g_rec.vertices)
    red += v.colour[0] == 255 && v.colour[1] == 0 && v.colour[2] == 0;
  EXPECT_EQ(red, 8);
  // The raw line's core colour is the file colour at 90 %.
  EXPECT_EQ(g_rec.vertices[0].colour[0], 135);
  EXPECT_EQ(g_rec.vertices[0].colour[1], 225);
  // With smoothing off, each segment is a plain line of two vertices and each dot or marker a
  // single point: 4 + 3 + 2 = 9.
  s.a.smooth = 0;
  g = RecordingGfx();
  VelkAnaDrawSeries(&s.a, g);
  EXPECT_EQ(g_rec.vertices.size(), size_t(2 * 2 + 3 + 2));
}

// Both textures are 16 by 16, one byte per texel, indexed as row * 16 + column. The dot is full
// near its centre, fades over a narrow rim and is 0 in the corners, where the fade formula would
// go negative.
TEST(VelkAnaDraw, Textures)
{
  uint8_t dot[256], marker[256];
  VelkAnaMakeDotTexture(dot);
  VelkAnaMakeMarkerTexture(marker);
  EXPECT_EQ(dot[8 * 16 + 8], 255);
  EXPECT_EQ(dot[0], 0);
  // Column 14 of row 8: d = sqrt(6.5^2 + 0.5^2) / 2 = 3.2596 -> 255 - 0.2596 x 255 = 188.8.
  EXPECT_EQ(dot[8 * 16 + 14], 188);
  int set = 0;
  for (uint8_t v : marker)
    set += v == 255;
  // The marker is a diamond: one texel in row 3, two more in each row down to 11 in row 8, columns
  // 3 to 13, then narrowing again. That makes 2 * 36 - 11 = 61 texels.
  EXPECT_EQ(set, 2 * (1 + 3 + 5 + 7 + 9 + 11) - 11);  // row 8 is shared by both halves
  EXPECT_EQ(marker[8 * 16 + 3], 255);
  EXPECT_EQ(marker[8 * 16 + 2], 0);
  EXPECT_EQ(marker[3 * 16 + 8], 255);
  EXPECT_EQ(marker[3 * 16 + 7], 0);
}
