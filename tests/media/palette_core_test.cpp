// Palette cores without the media input: the split search against the literal search of the
// rules, palette matching, remaps and nearest colours, and the dither prefilter's worked cases
// and its plain per-channel rules in every source form.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/palette.h"
#include "palette_kit.h"

using namespace palettetest;

namespace {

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
  std::vector<uint8_t> record(sizeof(MediaInput)), cache(MEDIA_HISTOGRAM_CELLS * 2);
  MediaInput *in = reinterpret_cast<MediaInput *>(record.data());
  in->colorCache = cache.data();
  in->palStart = 16;
  in->palCount = 4;
  std::memcpy(in->palette, out, sizeof out);
  // (5, 0, 0) in 6 bits: entry 19 exactly. (1, 0, 0): entries 16 and 17 both at 1, the first.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(MediaNearestColorCached(in, 5u << 12), 19);
    EXPECT_EQ(MediaNearestColorCached(in, 1u << 12), 16);
  }
}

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

