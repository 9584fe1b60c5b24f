// RLA stills: files assembled byte by byte with their expected pixels, damaged runs and
// offsets, and the real test files through the media input.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/rla.h"
#include "media_kit.h"
#include "testsupport.h"

using namespace mediatest;

namespace {

typedef std::vector<uint8_t> Bytes;

void Put16(Bytes &b, size_t at, uint32_t v)
{
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// One channel: its run bytes after a big-endian count.
Bytes Channel(const Bytes &runs)
{
  Bytes c = {uint8_t(runs.size() >> 8), uint8_t(runs.size())};
  c.insert(c.end(), runs.begin(), runs.end());
  return c;
}

// A plane of literal bytes, one literal run.
Bytes Literal(const Bytes &values)
{
  Bytes r = {uint8_t(-int(values.size()))};
  r.insert(r.end(), values.begin(), values.end());
  return Channel(r);
}

// The four byte planes of big-endian words, most significant first.
Bytes Words(const std::vector<uint32_t> &words)
{
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    Bytes plane;
    for (uint32_t w : words)
      plane.push_back(uint8_t(w >> shift));
    Bytes c = Literal(plane);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

uint32_t FloatWord(float f)
{
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

struct RlaContent {
  int width = 6, bottom = 0, top = 0;
  const char *program = "render";
  int matte = 0, revision = 0xFFFE, colourChannels = 3, bits = 8;
  std::vector<Bytes> rows;  // stored scan lines, each its channels back to back
  int64_t badOffsetRow = -1;  // this row's table entry points past the data
};

std::string WriteRla(const std::string &path, const RlaContent &s)
{
  Bytes f(740, 0);
  Put16(f, 10, uint32_t(s.width - 1));
  Put16(f, 12, uint32_t(s.bottom));
  Put16(f, 14, uint32_t(s.top));
  Put16(f, 20, uint32_t(s.colourChannels));
  Put16(f, 22, uint32_t(s.matte));
  Put16(f, 26, uint32_t(s.revision));
  std::memcpy(&f[400], s.program, std::strlen(s.program));
  Put16(f, 658, uint32_t(s.bits));
  Put16(f, 662, 8);
  size_t table = f.size();
  f.resize(table + 4 * s.rows.size());
  for (size_t i = 0; i < s.rows.size(); ++i) {
    uint32_t at = uint32_t(f.size());
    if (int64_t(i) == s.badOffsetRow)
      at = 0x7FFFFFF0;
    for (int k = 0; k < 4; ++k)
      f[table + i * 4 + size_t(k)] = uint8_t(at >> (24 - 8 * k));
    f.insert(f.end(), s.rows[i].begin(), s.rows[i].end());
  }
  WriteBytes(path, f);
  return path;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t at(uint32_t x, uint32_t y) const { return px[size_t(y) * width + x]; }
};

Decoded Decode(const std::string &path)
{
  Decoded d;
  MediaRlaReader *r = MediaRlaOpen(path.c_str());
  if (!r)
    return d;
  d.width = r->outputWidth;
  d.height = r->height;
  d.px.assign(size_t(d.width) * d.height, 0xDEADBEEF);
  MediaRlaReadFrame(r, reinterpret_cast<uint8_t *>(d.px.data()), ptrdiff_t(d.width) * 4);
  MediaRlaClose(r);
  return d;
}

const Bytes kGrey6 = Literal({9, 9, 9, 9, 9, 9});

}  // namespace

TEST(MediaRla, RunsMatteAndRowOrder)
{
  std::string dir = velktest::ScratchDir();
  // Red: a literal run of 3 (control 0xFD) and a repeat run (control 2, value 7).
  Bytes red = Channel({0xFD, 1, 2, 3, 0x02, 7});
  RlaContent s;
  s.matte = 1;
  s.top = 2;  // bottom 0, top 2: stored bottom up
  for (uint8_t row = 0; row < 3; ++row)
    s.rows.push_back(Concat({red, Literal({row, row, row, row, row, row}), kGrey6,
                             Literal({200, 201, 202, 203, 204, 205})}));
  Decoded d = Decode(WriteRla(dir + "\\runs.rla", s));
  ASSERT_EQ(d.width, 6u);
  ASSERT_EQ(d.height, 3u);
  const uint8_t reds[6] = {1, 2, 3, 7, 7, 7};
  for (uint32_t x = 0; x < 6; ++x)
    EXPECT_EQ(d.at(x, 0), uint32_t(200 + x) << 24 | uint32_t(reds[x]) << 16 | 2u << 8 | 9u);
  EXPECT_EQ(d.at(0, 2) >> 8 & 255, 0u);  // the first stored line is the bottom row
  // bottom 2, top 0: stored top down.
  s.bottom = 2;
  s.top = 0;
  Decoded down = Decode(WriteRla(dir + "\\down.rla", s));
  EXPECT_EQ(down.at(0, 0) >> 8 & 255, 0u);
  EXPECT_EQ(down.at(0, 2) >> 8 & 255, 2u);
}

TEST(MediaRla, DepthTextureAndNormalPanels)
{
  std::string dir = velktest::ScratchDir();
  RlaContent s;
  s.width = 3;
  s.program = "render (ZUN)";
  Bytes colour = Literal({10, 20, 30});
  uint32_t normal = 0xABu << 22 | 0xCDu << 12 | 0xEFu << 2;
  s.rows.push_back(Concat({colour, colour, colour,
                           Words({FloatWord(-500), FloatWord(3), FloatWord(-1e30f)}),
                           Words({FloatWord(0.5f), FloatWord(-1), FloatWord(2)}),
                           Words({FloatWord(1), FloatWord(0.25f), FloatWord(0)}),
                           Words({normal, normal, normal})}));
  Decoded d = Decode(WriteRla(dir + "\\panels.rla", s));
  ASSERT_EQ(d.width, 12u);
  // Depth in panel 1's alpha: -500 x 255 / 1000 + 0.5 = 128; 3 gives 0; -1e30 gives 255.
  EXPECT_EQ(d.at(3, 0) >> 24, 128u);
  EXPECT_EQ(d.at(4, 0) >> 24, 0u);
  EXPECT_EQ(d.at(5, 0) >> 24, 255u);
  // U in panel 3, V in panel 2: 0.5 x 255 + 0.5 = 128; 0.25 x 255 + 0.5 = 64.25.
  EXPECT_EQ(d.at(9, 0) >> 24, 128u);
  EXPECT_EQ(d.at(10, 0) >> 24, 0u);
  EXPECT_EQ(d.at(11, 0) >> 24, 255u);
  EXPECT_EQ(d.at(6, 0) >> 24, 255u);
  EXPECT_EQ(d.at(7, 0) >> 24, 64u);
  // The normal's three fields as grey levels of panels 1, 2 and 3.
  EXPECT_EQ(d.at(3, 0) & 0xFFFFFF, 0xABABABu);
  EXPECT_EQ(d.at(6, 0) & 0xFFFFFF, 0xCDCDCDu);
  EXPECT_EQ(d.at(9, 0) & 0xFFFFFF, 0xEFEFEFu);
  EXPECT_EQ(d.at(0, 0), 0x000A0A0Au);
  // The panel count by letters, on a 640-wide header.
  const struct {
    const char *program;
    uint32_t width;
  } kPanels[] = {{"plain", 640}, {"r (Z)", 1280}, {"r (U)", 1920}, {"r (ZUN)", 2560},
                 {"r (ZU)", 2560}, {"Z outside (E)", 640}};
  for (const auto &c : kPanels) {
    RlaContent p;
    p.width = 640;
    p.program = c.program;
    p.rows.push_back(Bytes(8, 0));
    MediaRlaReader *r = MediaRlaOpen(WriteRla(dir + "\\p.rla", p).c_str());
    ASSERT_NE(r, nullptr) << c.program;
    EXPECT_EQ(r->outputWidth, c.width) << c.program;
    MediaRlaClose(r);
  }
}

TEST(MediaRla, DamagedFilesAreRefusedOrCutCleanly)
{
  std::string dir = velktest::ScratchDir();
  RlaContent good;
  good.top = 3;  // stored bottom up: stored line 3 is the top row
  for (int i = 0; i < 4; ++i)
    good.rows.push_back(Concat({kGrey6, kGrey6, kGrey6}));
  // A run past the row, a run past its count, a count past the data, an offset past the data:
  // that row ends there (its later channels cleared), the others decode.
  const Bytes kBad[] = {Channel({0x09, 5}), Channel({0xFA, 1, 2}), {0x40, 0x00, 0xFF, 1}};
  for (int k = 0; k < 4; ++k) {
    RlaContent s = good;
    if (k < 3)
      s.rows[3] = Concat({kGrey6, kBad[k]});
    else
      s.badOffsetRow = 0;  // stored first: the bottom row
    Decoded d = Decode(WriteRla(dir + "\\bad.rla", s));
    ASSERT_EQ(d.height, 4u) << k;
    for (uint32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(d.at(x, 0), k == 3 ? 0x00090909u : 0x00090000u) << k;
      EXPECT_EQ(d.at(x, 3), k == 3 ? 0u : 0x00090909u) << k;
      EXPECT_EQ(d.at(x, 1), 0x00090909u) << k;
    }
  }
  // Refused at open: a short table, bad revision, 16-bit or 4 colour channels, too wide.
  RlaContent s = good;
  std::string path = WriteRla(dir + "\\short.rla", s);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFilePointer(h, 740 + 8, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  EXPECT_EQ(MediaRlaOpen(path.c_str()), nullptr);
  for (int k = 0; k < 4; ++k) {
    RlaContent b = good;
    (k == 0 ? b.revision : k == 1 ? b.bits : k == 2 ? b.colourChannels : b.width) =
        k == 0 ? 0xFFFF : k == 1 ? 16 : k == 2 ? 4 : 4097;
    EXPECT_EQ(MediaRlaOpen(WriteRla(dir + "\\refused.rla", b).c_str()), nullptr) << k;
  }
}

TEST(MediaRla, RealFilesThroughTheMediaInput)
{
  VELK_REQUIRE_MEDIA(dir, "rla");
  for (const char *name : {"ginsu_rgb_nc8.rla", "ginsu_rgba_nc8.rla", "ginsu_a_nc8.rla",
                           "imgmake_rgba_nc8.rla"}) {
    MediaInput *in = OpenWith(dir + "\\" + name, "");
    ASSERT_NE(in, nullptr) << name;
    EXPECT_EQ(in->kind, MIK_RLA);
    EXPECT_STREQ(in->description, "RLA still image");
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0)) << name;
    uint32_t lit = 0;
    for (uint32_t y = 0; y < in->outHeight; ++y)
      for (uint32_t x = 0; x < in->outWidth; ++x)
        lit += (Pixel(in, x, y) & 0xFFFFFF) != 0;
    if (std::strcmp(name, "ginsu_a_nc8.rla") != 0) {
      EXPECT_GT(lit, in->outWidth * in->outHeight / 8) << name;  // a picture on black
    }
    MediaInputClose(in);
  }
  for (const char *name : {"ginsu_rgb_nc10.rla", "ginsu_rgba_nc10.rla", "ginsu_rgba_nc16.rla",
                           "ginsu_rgb_ncf.rla"})
    EXPECT_EQ(OpenWith(dir + "\\" + name, "", nullptr), nullptr) << name;
  // The crash files: refused, or read without a fault.
  for (const char *name : {"crash1.rla", "crash2.rla"}) {
    MediaResetCrashWarnings();
    g_messages.clear();
    MediaInput *in = OpenWith(dir + "\\" + name, "");
    if (in) {
      MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0);
      MediaInputClose(in);
    }
    EXPECT_FALSE(Said("Crash while reading input file...", 0)) << name;
  }
}

TEST(MediaRla, EightBitFilesOfOnePictureAgreeAcrossWriters)
{
  // The same 512 x 512 picture without and with a matte, and written by another program: one
  // colour panel, one matte; the alpha-oriented variant is black wherever its matte is 0.
  VELK_REQUIRE_MEDIA(dir, "rla");
  std::vector<std::vector<uint32_t>> px;
  for (const char *name : {"ginsu_rgb_nc8.rla", "ginsu_rgba_nc8.rla", "imgmake_rgba_nc8.rla",
                           "ginsu_a_nc8.rla"}) {
    MediaRlaReader *r = MediaRlaOpen((dir + "\\" + name).c_str());
    ASSERT_TRUE(r) << name;
    ASSERT_EQ(r->outputWidth, 512u);
    ASSERT_EQ(r->height, 512u);
    std::vector<uint32_t> p(size_t(512) * 512);
    MediaRlaReadFrame(r, reinterpret_cast<uint8_t *>(p.data()), 512 * 4);
    MediaRlaClose(r);
    px.push_back(p);
  }
  size_t matteZero = 0, opaque = 0;
  for (size_t i = 0; i < px[0].size(); ++i) {
    ASSERT_EQ(px[1][i] & 0xFFFFFF, px[0][i] & 0xFFFFFF) << i;
    ASSERT_EQ(px[2][i], px[1][i]) << i;
    ASSERT_EQ(px[3][i] >> 24, px[1][i] >> 24) << i;
    if (px[1][i] >> 24 == 0) {
      ++matteZero;
      ASSERT_EQ(px[3][i], 0u) << i;
    }
    opaque += px[1][i] >> 24 == 255;
  }
  EXPECT_GT(matteZero, 0u);
  EXPECT_GT(opaque, 0u);
}
