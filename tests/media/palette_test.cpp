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
#include "palette_kit.h"
#include "testsupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

using namespace mediatest;
using namespace palettetest;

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


}  // namespace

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
