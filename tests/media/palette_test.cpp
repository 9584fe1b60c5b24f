// Palette output: the split search against a literal search, palette matching and remaps, the
// palette decisions of the frame pipeline over raw paletted and PNG inputs written here, palette
// files, photos reduced to 256 colours, and the dither prefilter's cases.
#include <windows.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/media.h"
#include "media/palette.h"
#include "media_kit.h"
#include "testsupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

using namespace mediatest;

namespace {

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

// A raw paletted file whose frames each come with the palette given for them (a palette record
// is written only where it differs from the one before).
struct RawFrame {
  std::vector<uint8_t> palette;  // 768 bytes R, G, B
  std::vector<uint8_t> pixels;
};
std::string WriteRawFrames(const std::string &path, uint32_t w, uint32_t h,
                           const std::vector<RawFrame> &frames)
{
  std::vector<uint8_t> b = RawHeader(uint32_t(frames.size()), w, h, 4000);
  const std::vector<uint8_t> *last = nullptr;
  for (const RawFrame &f : frames) {
    if (!last || *last != f.palette) {
      Put32(b, 0);
      b.insert(b.end(), f.palette.begin(), f.palette.end());
      last = &f.palette;
    }
    Put32(b, 1);
    b.insert(b.end(), f.pixels.begin(), f.pixels.end());
  }
  WriteBytes(path, b);
  return path;
}

// A PNG (R, G, B) of w x h from colour(x, y) as 0xRRGGBB.
template <class F>
void WritePng(const std::string &path, int w, int h, F colour)
{
  std::vector<uint8_t> p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      p.insert(p.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  ASSERT_NE(stbi_write_png(path.c_str(), w, h, 3, p.data(), w * 3), 0);
}

uint8_t Index(const MediaInput *in, uint32_t x, uint32_t y)
{
  return in->outFrame[size_t(y) * in->outPitch + x];
}
uint32_t PaletteColour(const MediaInput *in, uint32_t i)
{
  const uint8_t *p = in->palette + 3 * i;
  return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
}
uint32_t DeliveredColour(const MediaInput *in, uint32_t x, uint32_t y)
{
  return PaletteColour(in, Index(in, x, y));
}

int CountSaid(const std::string &prefix, int code)
{
  int n = 0;
  for (const Message &m : g_messages)
    if (m.code == code && m.text.compare(0, prefix.size(), prefix) == 0)
      ++n;
  return n;
}

struct Closer {
  MediaInput *in;
  ~Closer() { MediaInputClose(in); }
};

const uint32_t kSystem[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                              0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                              0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
bool HasSystemColours(const MediaInput *in)
{
  for (int k = 0; k < 20; ++k)
    if (PaletteColour(in, uint32_t(k < 10 ? k : 236 + k)) != kSystem[k])
      return false;
  return true;
}

// Colours that survive 6-bit histogram cells exactly: channels are multiples of 4.
uint32_t Quad(uint32_t seed)
{
  // distinct for seeds below 320: red fixes the seed modulo 64, green then the rest
  uint32_t r = (seed * 37 + 11) & 63, g = ((seed >> 6) * 13 + seed * 5) & 63,
           b = (seed * 29 + 7) & 63;
  return (r * 4) << 16 | (g * 4) << 8 | (b * 4);
}

// ---- the literal split search of the reduction, as the rules state it ----

void LiteralSplit(const std::vector<MediaBoxColor> &c, MediaBoxSplit *best)
{
  const uint64_t w[3] = {30, 58, 12};
  best->candidate = -2;
  uint64_t bestError = ~uint64_t(0);
  for (int32_t i = 0; i < 512; ++i) {
    uint64_t n[2] = {}, s[2][3] = {};
    for (const MediaBoxColor &k : c) {
      int h = MediaSplitInside(k.cell, i) ? 0 : 1;
      n[h] += k.count;
      for (int ch = 0; ch < 3; ++ch)
        s[h][ch] += k.count * ((k.cell >> (12 - 6 * ch)) & 63);
    }
    if (!n[0] || !n[1])
      continue;
    uint64_t e[2] = {};
    uint8_t mean[2][3];
    for (int h = 0; h < 2; ++h) {
      for (int ch = 0; ch < 3; ++ch)
        mean[h][ch] = uint8_t(4 * s[h][ch] / n[h]);
      for (const MediaBoxColor &k : c) {
        if ((MediaSplitInside(k.cell, i) ? 0 : 1) != h)
          continue;
        for (int ch = 0; ch < 3; ++ch) {
          int64_t d = int64_t((k.cell >> (12 - 6 * ch)) & 63) - mean[h][ch] / 4;
          e[h] += k.count * w[ch] * uint64_t(d * d);
        }
      }
    }
    if (e[0] + e[1] < bestError) {
      bestError = e[0] + e[1];
      best->candidate = i;
      best->error[0] = e[0], best->error[1] = e[1];
      std::memcpy(best->mean, mean, sizeof mean);
    }
  }
}

}  // namespace

TEST(MediaPalette, SplitSearchEqualsTheLiteralSearch)
{
  std::mt19937 rng(34);
  // Sizes from three colours up; narrow channel ranges make many candidates tie.
  struct Case {
    int colours, range;
    uint64_t maxCount;
  } cases[] = {{3, 64, 10}, {5, 4, 3}, {17, 8, 1000}, {100, 64, 1u << 20}, {400, 16, 5},
               {1500, 64, uint64_t(1) << 40}};
  for (const Case &k : cases) {
    for (int rep = 0; rep < 6; ++rep) {
      SCOPED_TRACE(std::to_string(k.colours) + " colours, rep " + std::to_string(rep));
      std::vector<MediaBoxColor> c;
      std::vector<bool> used(MEDIA_HISTOGRAM_CELLS);
      while (int(c.size()) < k.colours) {
        uint32_t base = rng() % 64 / k.range * k.range;
        uint32_t cell = ((base + rng() % k.range) % 64) << 12 | (rng() % k.range) << 6 |
                        (rng() % 64);
        if (used[cell])
          continue;
        used[cell] = true;
        c.push_back({cell, 1 + std::uniform_int_distribution<uint64_t>(0, k.maxCount)(rng)});
      }
      MediaBoxSplit fast, literal;
      MediaBestBoxSplit(c.data(), uint32_t(c.size()), &fast);
      LiteralSplit(c, &literal);
      ASSERT_EQ(fast.candidate, literal.candidate);
      EXPECT_EQ(fast.error[0], literal.error[0]);
      EXPECT_EQ(fast.error[1], literal.error[1]);
      EXPECT_EQ(std::memcmp(fast.mean, literal.mean, sizeof fast.mean), 0);
    }
  }
}

TEST(MediaPalette, BusyEntriesKeepTheirColours)
{
  // A previous palette of distinct colours and a busy frame.
  uint8_t previous[768];
  uint64_t usage[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = Quad(i);
    previous[3 * i] = uint8_t(c >> 16), previous[3 * i + 1] = uint8_t(c >> 8);
    previous[3 * i + 2] = uint8_t(c);
    usage[i] = i == 40 ? 1 : 100 + (i * 2654435761u) % 1000;
  }
  // The same colours in another order are matched back to their slots.
  std::vector<uint32_t> order(256);
  for (uint32_t i = 0; i < 256; ++i)
    order[i] = (i * 97 + 13) % 256;
  uint8_t shuffled[768];
  for (uint32_t i = 0; i < 256; ++i)
    std::memcpy(shuffled + 3 * i, previous + 3 * order[i], 3);
  uint8_t palette[768];
  std::memcpy(palette, previous, sizeof palette);
  MediaMinimizePaletteChanges(palette, 0, shuffled, 256, 256, usage);
  EXPECT_EQ(std::memcmp(palette, previous, sizeof palette), 0);

  // Fewer colours than slots: an exact colour returns to its slot, a new one goes where it
  // costs least (slot 40, used once: 1 x 200 against at least 100 x 200 elsewhere), the rest
  // keep their colours.
  std::memcpy(palette, previous, sizeof palette);
  uint8_t two[6] = {previous[3 * 40], previous[3 * 40 + 1], uint8_t(previous[3 * 40 + 2] + 2),
                    previous[3 * 200], previous[3 * 200 + 1], previous[3 * 200 + 2]};
  MediaMinimizePaletteChanges(palette, 0, two, 256, 2, usage);
  for (uint32_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    if (i == 40) {
      EXPECT_EQ(std::memcmp(palette + 3 * i, two, 3), 0);
    } else if (i != 200) {
      EXPECT_EQ(std::memcmp(palette + 3 * i, previous + 3 * i, 3), 0);
    }
  }
  EXPECT_EQ(std::memcmp(palette + 600, two + 3, 3), 0);

  // An unchanged picture: reducing its histogram against the palette it was shown with keeps
  // every slot (60 colours, all used).
  std::vector<uint64_t> hist(MEDIA_HISTOGRAM_CELLS);
  uint8_t shown[768] = {};
  uint64_t shownUse[256] = {};
  for (uint32_t i = 0; i < 60; ++i) {
    uint32_t c = Quad(i * 3 + 100);
    shown[3 * (50 + i)] = uint8_t(c >> 16), shown[3 * (50 + i) + 1] = uint8_t(c >> 8);
    shown[3 * (50 + i) + 2] = uint8_t(c);
    hist[MediaColorCell(c >> 16, (c >> 8) & 255, c & 255)] = 100 + i;
    shownUse[50 + i] = 100 + i;
  }
  std::memcpy(palette, shown, sizeof palette);
  EXPECT_EQ(MediaReduceColors(palette, hist.data(), 50, 60, 0, 0, shownUse, nullptr), 60u);
  EXPECT_EQ(std::memcmp(palette, shown, sizeof palette), 0);
}

TEST(MediaPalette, RemapsAndNearestColours)
{
  // Entries repeat in fours: every entry still finds itself first.
  uint8_t grey[768];
  for (uint32_t i = 0; i < 256; ++i)
    grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = uint8_t(i / 4 * 4);
  uint8_t remap[256];
  MediaBuildPaletteRemap(remap, grey, grey, 0, 256);
  for (uint32_t i = 0; i < 256; ++i)
    ASSERT_EQ(remap[i], i);

  // Worked cases over the range 16..19 of an output palette: cost = 256 x d^2 + |i - j|.
  uint8_t out[768] = {}, src[768] = {};
  const uint8_t range[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}, {20, 0, 0}};
  std::memcpy(out + 48, range, sizeof range);
  // Sources 0, 18 and 19 are black, 200 and 5 are (15, 0, 0).
  src[3 * 200] = src[3 * 5] = 15;
  // 0: outside the range, the search starts at 16 and is exact there. 18: starts at itself.
  // 19: starts at 19 (d^2 400), wraps to 16: exact, cost 3. 200: 17 costs 25 x 256 + 183, 19
  // costs 25 x 256 + 181. 5: 17 costs 25 x 256 + 12, 19 costs 25 x 256 + 14.
  MediaBuildPaletteRemap(remap, out, src, 16, 4);
  EXPECT_EQ(remap[0], 16);
  EXPECT_EQ(remap[18], 18);
  EXPECT_EQ(remap[19], 16);
  EXPECT_EQ(remap[200], 19);
  EXPECT_EQ(remap[5], 17);

  // Nearest colour in 6-bit units, the first on a tie, through the cache.
  MediaInput *in = static_cast<MediaInput *>(PlatAlloc(sizeof(MediaInput)));
  std::memset(in, 0, sizeof *in);
  in->colorCache = static_cast<uint8_t *>(PlatAlloc(MEDIA_HISTOGRAM_CELLS * 2));
  std::memset(in->colorCache, 0, MEDIA_HISTOGRAM_CELLS * 2);
  in->palStart = 16;
  in->palCount = 4;
  std::memcpy(in->palette, out, sizeof out);
  // (5, 0, 0) in 6 bits: entry 19 exactly. (1, 0, 0): entries 16 and 17 both at 1, the first.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(MediaNearestColorCached(in, 5u << 12), 19);
    EXPECT_EQ(MediaNearestColorCached(in, 1u << 12), 16);
  }
  PlatFree(in->colorCache);
  PlatFree(in);
}

namespace {

// Frames of the pipeline fixtures: colour of pixel (x, y) of frame k.
uint32_t SeqColour(int x, int y, int k) { return Quad(uint32_t(k * 16 + (x + 4 * y) % 16)); }

std::vector<uint8_t> QuadPalette(uint32_t first)
{
  std::vector<uint8_t> p(768);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = Quad(first + i % 60);
    p[3 * i] = uint8_t(c >> 16), p[3 * i + 1] = uint8_t(c >> 8), p[3 * i + 2] = uint8_t(c);
  }
  return p;
}

// Frames of a raw fixture: indices 0..7 in a pattern, each frame with the palette given.
std::vector<RawFrame> RawFrames(const std::vector<uint32_t> &paletteSeeds)
{
  std::vector<RawFrame> frames;
  for (size_t f = 0; f < paletteSeeds.size(); ++f) {
    RawFrame r;
    r.palette = QuadPalette(paletteSeeds[f]);
    for (uint32_t i = 0; i < 32; ++i)
      r.pixels.push_back(uint8_t((i + f) % 8));
    frames.push_back(r);
  }
  return frames;
}

struct Fixtures {
  std::string dir, seq3, seq4, raw, many, two;
  Fixtures()
  {
    dir = velktest::ScratchDir();
    for (int k = 0; k < 4; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "\\f%03d.png", k + 1);
      WritePng(dir + name, 8, 4, [&](int x, int y) { return SeqColour(x, y, k); });
    }
    seq3 = dir + "\\f???.png*1-3";
    seq4 = dir + "\\f???.png*1-4";
    raw = WriteRawFrames(dir + "\\pal.raw", 8, 4, RawFrames({0, 0, 100, 100, 200}));
    many = dir + "\\many.png";
    WritePng(many, 20, 10, [](int x, int y) { return Quad(uint32_t(x + 20 * y)); });
    two = dir + "\\two.png";
    WritePng(two, 6, 6, [](int x, int y) { return (x + y) % 3 ? 0xC8280Cu : 0x0C64FCu; });
  }
};

struct Delivered {
  std::vector<std::vector<uint8_t>> palettes;
  std::vector<uint32_t> starts, counts;
  bool exact = true;     // every pixel shows its source colour
  bool inRange = true;   // every index lies in the frame's palette range
};

// Reads every frame; source(k, x, y) is the colour pixel (x, y) of frame k should show.
template <class F>
Delivered ReadAll(MediaInput *in, F source)
{
  Delivered d;
  for (uint32_t k = 0; k < in->outFrameCount; ++k) {
    EXPECT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    d.palettes.emplace_back(in->palette, in->palette + 768);
    d.starts.push_back(in->palStart);
    d.counts.push_back(in->palCount);
    for (uint32_t y = 0; y < in->outHeight; ++y)
      for (uint32_t x = 0; x < in->outWidth; ++x) {
        uint8_t i = Index(in, x, y);
        if (i < in->palStart || i >= in->palStart + in->palCount)
          d.inRange = false;
        if (DeliveredColour(in, x, y) != source(k, x, y))
          d.exact = false;
      }
  }
  return d;
}

}  // namespace

TEST(MediaPalette, WhenPalettesAreMadeAndWhere)
{
  Fixtures fx;
  auto seq = [](uint32_t k, uint32_t x, uint32_t y) { return SeqColour(int(x), int(y), int(k)); };
  auto raw = [](uint32_t k, uint32_t x, uint32_t y) {
    const uint32_t seeds[5] = {0, 0, 100, 100, 200};
    return Quad(seeds[k] + (x + 8 * y + k) % 8);
  };
  auto many = [](uint32_t, uint32_t x, uint32_t y) { return Quad(x + 20 * y); };
  auto two = [](uint32_t, uint32_t x, uint32_t y) { return (x + y) % 3 ? 0xC8280Cu : 0x0C64FCu; };
  struct Case {
    const char *what;
    std::string name;
    const char *switches;
    std::function<uint32_t(uint32_t, uint32_t, uint32_t)> source;
    int analyses;             // "Reducing ..." series begun
    std::vector<int> change;  // frames whose palette differs from the frame before
  };
  const Case cases[] = {
      {"one palette for the whole run", fx.seq3, "/Z2 /U65536", seq, 1, {}},
      {"a palette at each source change", fx.raw, "/Z3", raw, 3, {2, 4}},
      {"a palette every frame", fx.seq3, "/Z2 /U1", seq, 3, {1, 2}},
      {"a two-colour frame", fx.two, "/Z2 /D2", two, 1, {}},
      {"system colours kept out of the range", fx.many, "/Z2 /I10 /Q236 /D0", many, 1, {}},
      {"system colours reserved in the range", fx.many, "/Z2 /I0 /Q256", many, 1, {}},
  };
  std::vector<uint8_t> systemRun[2];
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    g_messages.clear();
    MediaInput *in = OpenWith(k.name, k.switches);
    ASSERT_NE(in, nullptr);
    Closer close{in};
    Delivered d = ReadAll(in, k.source);
    EXPECT_TRUE(d.exact);
    EXPECT_TRUE(d.inRange);
    EXPECT_EQ(CountSaid("Reducing the number of colors", 1), k.analyses);
    std::vector<int> change;
    for (size_t f = 1; f < d.palettes.size(); ++f)
      if (d.palettes[f] != d.palettes[f - 1])
        change.push_back(int(f));
    EXPECT_EQ(change, k.change);
    // A rewound input starts its palettes again.
    MediaInputReset(in);
    EXPECT_EQ(in->paletteChild, nullptr);
    EXPECT_TRUE(ReadAll(in, k.source).exact);
    if (k.switches == std::string("/Z2 /D2")) {
      // Two entries hold the two colours; every other entry stays black.
      int a = 0, b = 0, black = 0;
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = PaletteColour(in, i);
        a += c == 0xC8280C, b += c == 0x0C64FC, black += c == 0;
      }
      EXPECT_EQ(a, 1);
      EXPECT_EQ(b, 1);
      EXPECT_EQ(black, 254);
    }
    if (k.name == fx.many) {
      EXPECT_TRUE(HasSystemColours(in));
      for (uint32_t y = 0; y < in->outHeight; ++y)
        for (uint32_t x = 0; x < in->outWidth; ++x) {
          EXPECT_GE(Index(in, x, y), 10);
          EXPECT_LE(Index(in, x, y), 245);
        }
      systemRun[k.switches == std::string("/Z2 /I0 /Q256")] = d.palettes.back();
    }
  }
  // The same 236 entries either way.
  EXPECT_EQ(systemRun[0], systemRun[1]);
}

TEST(MediaPalette, RotationAndDegenerateRanges)
{
  Fixtures fx;
  auto seq = [](uint32_t k, uint32_t x, uint32_t y) { return SeqColour(int(x), int(y), int(k)); };
  {
    // Sixteen rotation entries: new palettes alternate between 16-255 and 0-239, and the half
    // not being made keeps what the palette before put there.
    MediaInput *in = OpenWith(fx.seq4, "/Z2 /$16 /Q256 /U1");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    Delivered d = ReadAll(in, seq);
    EXPECT_TRUE(d.exact);
    EXPECT_TRUE(d.inRange);
    EXPECT_EQ(d.starts, (std::vector<uint32_t>{16, 0, 16, 0}));
    EXPECT_EQ(d.counts, (std::vector<uint32_t>{240, 240, 240, 240}));
    for (size_t f = 1; f < 4; ++f) {
      // Entries 240-255 (made at 16) survive a palette made at 0 and the other way round,
      // apart from the reserved system entries.
      size_t keepFrom = d.starts[f] == 0 ? 240 : 10, keepTo = d.starts[f] == 0 ? 246 : 16;
      for (size_t j = keepFrom; j < keepTo; ++j)
        EXPECT_EQ(std::memcmp(&d.palettes[f][3 * j], &d.palettes[f - 1][3 * j], 3), 0) << f << " " << j;
    }
  }
  struct Case {
    const char *switches;
    uint32_t start, count;
  } cases[] = {
      {"/Z2 /I0 /Q8", 0, 8},       // ten reserved entries in a range of eight: nothing is made
      {"/Z2 /Q1 /$1", 127, 1},     // rotation leaves one entry
      {"/Z2 /I250 /Q6 /D0", 250, 6},  // inside the high system entries only
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.switches);
    g_messages.clear();
    MediaInput *in = OpenWith(fx.seq3, k.switches);
    ASSERT_NE(in, nullptr);
    Closer close{in};
    Delivered d = ReadAll(in, seq);
    EXPECT_TRUE(d.inRange);
    EXPECT_EQ(d.starts.back(), k.start);
    EXPECT_EQ(d.counts.back(), k.count);
    EXPECT_EQ(CountSaid("Reducing the number of colors", 1), 0);
    EXPECT_TRUE(HasSystemColours(in));
  }
}

TEST(MediaPalette, SourcePalettesAndPaletteFiles)
{
  Fixtures fx;
  {
    // Copied palettes: an 8-bit source comes out as it is, palette by palette.
    MediaInput *in = OpenWith(fx.raw, "/Z1");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    std::vector<RawFrame> frames = RawFrames({0, 0, 100, 100, 200});
    for (size_t f = 0; f < frames.size(); ++f) {
      ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
      EXPECT_EQ(std::memcmp(in->palette, frames[f].palette.data(), 768), 0);
      for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(Index(in, i % 8, i / 8), frames[f].pixels[i]);
    }
  }
  {
    // A palette file: a true-colour picture takes the palettes of the raw file frame by frame.
    std::string file = "/Z1 /&" + fx.raw;
    MediaInput *in = OpenWith(fx.seq3, file.c_str());
    ASSERT_NE(in, nullptr);
    Closer close{in};
    std::vector<RawFrame> frames = RawFrames({0, 0, 100, 100, 200});
    for (size_t f = 0; f < 3; ++f) {
      ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
      EXPECT_EQ(std::memcmp(in->palette, frames[f].palette.data(), 768), 0) << f;
      // Frame 0's colours all lie in the first palette.
      for (uint32_t y = 0; f == 0 && y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
          EXPECT_EQ(DeliveredColour(in, x, y), SeqColour(int(x), int(y), 0));
    }
  }
  {
    std::string missing = "/Z2 /&" + fx.dir + "\\none.raw";
    g_messages.clear();
    MediaInput *in = OpenWith(fx.seq3, missing.c_str());
    ASSERT_NE(in, nullptr);
    Closer close{in};
    EXPECT_FALSE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_TRUE(Said("Error opening palette graphics file.", 2));
  }
}

TEST(MediaPalette, PhotosStayAboveTheFloor)
{
  // 236 computed colours (the system colours take the rest) against the true-colour frame.
  const double kFloorDb = 32.0;
  for (const char *name : {"jpeg/flower2.jpg", "jpeg/testorig.jpg", "jpeg/hopper_orientation_6.jpg"}) {
    SCOPED_TRACE(name);
    VELK_REQUIRE_MEDIA(path, name);
    MediaInput *truth = OpenWith(path, "");
    MediaInput *in = OpenWith(path, "/Z2");
    ASSERT_NE(truth, nullptr);
    ASSERT_NE(in, nullptr);
    Closer c1{truth}, c2{in};
    ASSERT_TRUE(MediaInputGetFrame(truth, 0, 0, 0, 100, 1.0f, 0));
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    double sum = 0;
    for (uint32_t y = 0; y < in->outHeight; ++y)
      for (uint32_t x = 0; x < in->outWidth; ++x) {
        uint32_t a = Pixel(truth, x, y), b = DeliveredColour(in, x, y);
        for (int s = 0; s < 24; s += 8) {
          double d = double((a >> s) & 255) - double((b >> s) & 255);
          sum += d * d;
        }
      }
    double mse = sum / (3.0 * in->outWidth * in->outHeight);
    double psnr = 10 * std::log10(255.0 * 255.0 / mse);
    std::printf("%s: %.2f dB\n", name, psnr);
    EXPECT_GT(psnr, kFloorDb);
  }
}

namespace {

// The prefilter by its per-channel rules, one pixel at a time: the truth the routines meet.
// pixel(x, y, ch) gives channel ch (0 blue, 1 green, 2 red) of the source.
template <class F>
std::vector<uint8_t> PlainPrefilter(int w, int h, F pixel)
{
  std::vector<uint8_t> out(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch)
        out[(size_t(y) * w + x) * 3 + ch] = uint8_t(pixel(x, y, ch));
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      int hi[3] = {0, 0, 0}, lo[3] = {255, 255, 255};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int ch = 0; ch < 3; ++ch) {
            int v = pixel(x + dx, y + dy, ch);
            hi[ch] = v > hi[ch] ? v : hi[ch];
            lo[ch] = v < lo[ch] ? v : lo[ch];
          }
      if (hi[0] < 32 && hi[1] < 32 && hi[2] < 32)
        continue;
      int s = hi[0] - lo[0] + hi[1] - lo[1] + hi[2] - lo[2];
      if (s < 5 || s > 15)
        continue;
      int c = ((7 - ((y - 1) * (w - 2) + x)) % 8 + 8) % 8, r = ((8 - y) % 8 + 8) % 8;
      int t = kMediaDitherThresholds[8 * c + r];
      for (int ch = 0; ch < 3; ++ch) {
        int v = pixel(x, y, ch);
        int q = 16 * (v >> 4) + (t < (v & 15) ? 16 : 0);
        out[(size_t(y) * w + x) * 3 + ch] = uint8_t(q > 255 ? 255 : q);
      }
    }
  return out;
}

// One picture in all four source forms (colours limited to what every form can hold: channels
// multiples of 8, at most 256 colours).
struct Forms {
  int w, h;
  std::vector<uint8_t> b24, b32, b16, pal8, palette;
  std::vector<uint32_t> bgr;  // 0xRRGGBB
};
template <class F>
Forms MakeForms(int w, int h, F colour)
{
  Forms f{w, h, {}, {}, {}, {}, std::vector<uint8_t>(768), {}};
  std::vector<uint32_t> seen;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      f.bgr.push_back(c);
      uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
      f.b24.insert(f.b24.end(), {b, g, r});
      f.b32.insert(f.b32.end(), {b, g, r, 0x5A});
      uint32_t v = uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | (b >> 3);
      f.b16.insert(f.b16.end(), {uint8_t(v), uint8_t(v >> 8)});
      size_t i = 0;
      while (i < seen.size() && seen[i] != c)
        ++i;
      if (i == seen.size())
        seen.push_back(c);
      f.pal8.push_back(uint8_t(i));
      f.palette[3 * i] = r, f.palette[3 * i + 1] = g, f.palette[3 * i + 2] = b;
    }
  return f;
}

std::vector<uint8_t> Prefiltered(const Forms &f, int form)
{
  std::vector<uint8_t> out(size_t(f.w) * f.h * 3 + 3, 0xEE);
  switch (form) {
  case 0: MediaDitherPrefilter24(out.data(), f.b24.data(), f.w, f.h, f.w * 3); break;
  case 1: MediaDitherPrefilter32(out.data(), f.b32.data(), f.w, f.h, f.w * 4); break;
  case 2: MediaDitherPrefilter16(out.data(), f.b16.data(), f.w, f.h, f.w * 2); break;
  default:
    MediaDitherPrefilterPal8(out.data(), f.pal8.data(), f.w, f.h, f.w, f.palette.data());
    break;
  }
  EXPECT_EQ(out.back(), 0xEE);  // nothing written past the picture
  out.resize(out.size() - 3);
  return out;
}

// Where two outputs first differ (pixel x, y and channel), or "equal".
std::string FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w)
{
  if (a.size() != b.size())
    return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "pixel " + std::to_string(i / 3 % w) + "," + std::to_string(i / 3 / w) + " channel " +
             std::to_string(i % 3) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
  return "equal";
}

}  // namespace

TEST(MediaDither, WorkedCases)
{
  auto grey = [](uint32_t v) { return v << 16 | v << 8 | v; };
  // 4 x 4, all 100 but 98 at (0,1) and (3,1), 101 at (1,0) and (1,3): each inner pixel sees 98
  // to 101 (S = 9). Phases of the inner pixels: (1,1) c6 r7 -> 13, (2,1) c5 r7 -> 7,
  // (1,2) c4 r6 -> 3, (2,2) c3 r6 -> 9: 100 becomes 112 where t < 4, else 96.
  Forms ramp = MakeForms(4, 4, [&](int x, int y) {
    if ((x == 0 || x == 3) && y == 1)
      return grey(98);
    if (x == 1 && (y == 0 || y == 3))
      return grey(101);
    return grey(100);
  });
  // 4 x 5 of blue 250, green and red 100, with blue 240 at (3,4): (2,3) has c1 r5 -> t = 5,
  // S = 10; blue 250 -> 15 x 16 + 16 = 256 -> 255; green, red 100 -> 96.
  Forms high = MakeForms(4, 5, [](int x, int y) {
    return 0x646400u | (x == 3 && y == 4 ? 240u : 250u);
  });
  struct Case {
    const char *what;
    Forms f;
    std::vector<std::pair<int, uint32_t>> want;  // pixel index, 0xRRGGBB; others unchanged
  } cases[] = {
      {"gentle ramp", ramp, {{5, grey(96)}, {6, grey(96)}, {9, grey(112)}, {10, grey(96)}}},
      {"channel reaching 256", high, {{14, 0x606000u | 255u}}},
      {"flat", MakeForms(6, 5, [](int, int) { return 0x808080u; }), {}},
      {"hard edges", MakeForms(6, 5, [](int x, int y) { return (x + y) % 2 ? 0xF8F8F8u : 0x404040u; }), {}},
      {"dark ramp", MakeForms(6, 5, [](int x, int y) { return uint32_t(x * 3 + y * 2) * 0x010101u; }), {}},
      {"two wide", MakeForms(2, 6, [](int x, int y) { return uint32_t(96 + x * 2 + y) * 0x010101u; }), {}},
      {"two high", MakeForms(6, 2, [](int x, int y) { return uint32_t(96 + x * 2 + y) * 0x010101u; }), {}},
      {"one row", MakeForms(5, 1, [](int x, int) { return uint32_t(96 + x) * 0x010101u; }), {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> want;
    for (size_t i = 0; i < k.f.bgr.size(); ++i) {
      uint32_t c = k.f.bgr[i];
      for (const auto &p : k.want)
        if (size_t(p.first) == i)
          c = p.second;
      want.insert(want.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
    // 24, 32 and palette forms hold these colours exactly.
    for (int form : {0, 1, 3})
      EXPECT_EQ(FirstDifference(Prefiltered(k.f, form), want, k.f.w), "equal") << "form " << form;
  }
  // 5-5-5 channels widen as c x 8: 5-bit 12 becomes 96.
  uint8_t one[2] = {12, 0}, out[3];
  MediaDitherPrefilter16(out, one, 1, 1, 2);
  EXPECT_EQ(out[0], 96);
  EXPECT_EQ(out[1], 0);
}

TEST(MediaDither, EveryFormEqualsThePlainRules)
{
  std::mt19937 rng(126);
  for (int w : {1, 2, 3, 4, 9, 17, 40})
    for (int h : {1, 2, 3, 5, 11}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      // Soft noise around a level (channels multiples of 8 so 5-5-5 holds them), at most 256
      // colours; some pictures dark.
      uint32_t level = (rng() % 30) * 8, spread = 1 + rng() % 3;
      std::vector<uint32_t> colours(size_t(w) * h);
      for (uint32_t &c : colours) {
        uint32_t v[3];
        for (uint32_t &x : v)
          x = (level + 8 * (rng() % spread)) & 0xF8;
        c = v[2] << 16 | v[1] << 8 | v[0];
      }
      Forms f = MakeForms(w, h, [&](int x, int y) { return colours[size_t(y) * w + x]; });
      std::vector<uint8_t> want = PlainPrefilter(w, h, [&](int x, int y, int ch) {
        return int((colours[size_t(y) * w + x] >> (8 * ch)) & 255);
      });
      for (int form = 0; form < 4; ++form)
        EXPECT_EQ(FirstDifference(Prefiltered(f, form), want, w), "equal") << "form " << form;
    }
  // Full 8-bit noise in the forms that hold it.
  for (int rep = 0; rep < 20; ++rep) {
    int w = 3 + int(rng() % 60), h = 3 + int(rng() % 20);
    uint32_t level = rng() % 240;
    std::vector<uint32_t> colours(size_t(w) * h);
    for (uint32_t &c : colours) {
      uint32_t v[3];
      for (uint32_t &x : v)
        x = level + rng() % 6;
      c = v[2] << 16 | v[1] << 8 | v[0];
    }
    Forms f = MakeForms(w, h, [&](int x, int y) { return colours[size_t(y) * w + x]; });
    std::vector<uint8_t> want = PlainPrefilter(w, h, [&](int x, int y, int ch) {
      return int((colours[size_t(y) * w + x] >> (8 * ch)) & 255);
    });
    EXPECT_EQ(FirstDifference(Prefiltered(f, 0), want, w), "equal");
    EXPECT_EQ(FirstDifference(Prefiltered(f, 1), want, w), "equal");
  }
}

TEST(MediaDither, HalftoneRunsBeforeTheReduction)
{
  // A gentle ramp (channels multiples of 4, spans of 4 a channel: S = 12) in 24 colours: with
  // /T1 the delivered colours are the prefilter's output, with /T2 and with /T0 on a single
  // frame the picture's own colours.
  std::string dir = velktest::ScratchDir(), name = dir + "\\ramp.png";
  auto colour = [](int x, int y) { return uint32_t(0x60 + 4 * ((x / 3 + y / 2) % 2)) * 0x010101u + uint32_t(x / 6) * 0x040000u; };
  WritePng(name, 24, 10, colour);
  Forms f = MakeForms(24, 10, colour);
  std::vector<uint8_t> dithered = Prefiltered(f, 0);
  for (const char *sw : {"/Z2 /T1", "/Z2 /T2", "/Z2"}) {
    SCOPED_TRACE(sw);
    MediaInput *in = OpenWith(name, sw);
    ASSERT_NE(in, nullptr);
    Closer close{in};
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    bool halftone = sw == std::string("/Z2 /T1");
    int changed = 0;
    for (uint32_t y = 0; y < 10; ++y)
      for (uint32_t x = 0; x < 24; ++x) {
        const uint8_t *d = &dithered[(y * 24 + x) * 3];
        uint32_t want = halftone ? uint32_t(d[2]) << 16 | d[1] << 8 | d[0] : colour(int(x), int(y));
        EXPECT_EQ(DeliveredColour(in, x, y), want) << x << "," << y;
        changed += (uint32_t(d[2]) << 16 | d[1] << 8 | d[0]) != colour(int(x), int(y));
      }
    EXPECT_GT(changed, 20);  // the ramp is really dithered
  }
}

TEST(MediaPalette, FloatFramesAreClampedBeforeTheReduction)
{
  // Half-float pixels (a few levels, some below 0 and above 1) reduce like their clamped
  // 8-bit values: channels within the 6-bit cell of 0, 255 or n x 4.
  std::string path = velktest::ScratchDir() + "\\levels.exr";
  const uint32_t w = 16, h = 16;  // the smallest picture the EXR writer takes
  std::vector<float> frame(size_t(w) * h * 4);
  auto level = [](uint32_t x, uint32_t y, int c) {
    int k = int(x + 3 * y + 5 * c) % 7;
    return k == 0 ? -0.5f : k == 6 ? 3.0f : float(k * 36) / 255.0f;
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        frame[(size_t(y) * w + x) * 4 + c] = c == 3 ? 1.0f : level(x, y, c);
  ASSERT_EQ(MediaExrSave(frame.data(), w, h, 0, path.c_str()), 0);
  MediaInput *in = OpenWith(path, "/Z2");
  ASSERT_NE(in, nullptr);
  Closer close{in};
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t got = DeliveredColour(in, x, y);
      for (int c = 0; c < 3; ++c) {
        float v = level(x, y, c);
        int want = v <= 0 ? 0 : v >= 1 ? 255 : int(v * 255 + 0.5f);
        int have = int((got >> (8 * c)) & 255);  // blue first: channel c of B, G, R
        EXPECT_LE(std::abs(have - want), 3) << x << "," << y << " channel " << c;
      }
    }
}
