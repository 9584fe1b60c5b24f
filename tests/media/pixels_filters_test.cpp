// Per-pixel filters, the row mappers, median, deinterlace, division by alpha and the HDR
// conversion, against values worked out from the filter rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/pixels.h"
#include "pixels_testhook.h"

namespace {

// The hdr flag comes before the table here, the reverse of the struct, so a float case can ask for
// the HDR range without naming a table.
MediaFilterParams Params(int kind, int value, float gamma = 1.0f, int hdr = 0,
                         const MediaGammaTable *table = nullptr)
{
  return MediaFilterParams{kind, value, gamma, table, hdr};
}

uint32_t Byte(uint32_t px, int i) { return (px >> (8 * i)) & 0xFF; }

// f must return at most 255: results are shifted into place without a mask, so a larger one would
// spill into the channel above.
uint32_t PerByte(uint32_t a, uint32_t b, uint32_t (*f)(uint32_t, uint32_t))
{
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= f(Byte(a, i), Byte(b, i)) << (8 * i);
  return out;
}

TEST(MediaFilters, EightBitCases)
{
  MediaGammaTable table{};
  MediaGammaTableUpdate(&table, 2.0f);
  // Brightness is a percentage, cut down and clamped, with alpha left alone: at 50, 0xFF gives
  // 127.5 and so 0x7F. 128 x 2000000000 does not fit 32 bits and must still give 0xFF. Black clamp
  // 16 zeroes the colour only when blue, green and red are all at most 16, so 0x11 in blue keeps
  // it whole; alpha is judged by itself, hence 0x10 turning into 0 beside a full red.
  struct Case {
    MediaFilterParams params;
    uint32_t in, out;
  } cases[] = {
      {Params(MEDIA_FILTER_BRIGHTNESS, 200), 0x80C0FF10u, 0x80FFFF20u},
      {Params(MEDIA_FILTER_BRIGHTNESS, 50), 0xFF80FF11u, 0xFF407F08u},
      {Params(MEDIA_FILTER_BRIGHTNESS, 2000000000), 0x00800001u, 0x00FF00FFu},
      {Params(MEDIA_FILTER_BRIGHTNESS, -50), 0x00800001u, 0x00000000u},
      // Contrast 8: 8 -> 0, 247 -> 255, 128 -> 128 (blue, green, red); alpha stays.
      {Params(MEDIA_FILTER_CONTRAST, 8), 0x5580F708u, 0x5580FF00u},
      // Contrast 128 is a threshold: 127 and up become 255.
      {Params(MEDIA_FILTER_CONTRAST, 128), 0x107F7E00u, 0x10FF0000u},
      {Params(MEDIA_FILTER_BLACK_CLAMP, 16), 0x20101010u, 0x20000000u},
      {Params(MEDIA_FILTER_BLACK_CLAMP, 16), 0x11101011u, 0x11101011u},
      {Params(MEDIA_FILTER_BLACK_CLAMP, 16), 0x10FF0000u, 0x00FF0000u},
      // pow(128 / 255, 2) x 255 = 64.25 and pow(200 / 255, 2) x 255 = 156.86, truncated.
      {Params(MEDIA_FILTER_GAMMA, 0, 2.0f, 0, &table), 0x7780C8FFu, 0x77409CFFu},
      // round(c x a / 255): 255 x 128 -> 128, 64 x 128 -> 32, 1 x 128 -> 1.
      {Params(MEDIA_FILTER_PREMULTIPLY, 0), 0x80FF4001u, 0x80802001u},
      {Params(MEDIA_FILTER_NONE, 0), 0x12345678u, 0x12345678u},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MediaFilterPixel8(c.in, &c.params), c.out) << "kind " << c.params.kind;
}

// The mapper turns channel filters into a table per picture; every pixel must still be what
// the single-pixel filter gives.
TEST(MediaFilters, MapperAgreesWithThePixelFilter)
{
  MediaGammaTable table{};
  MediaGammaTableUpdate(&table, 0.45f);
  // Premultiply and black clamp depend on more than one channel, so a table per channel cannot
  // express them and the mapper has to treat the pixel as a whole.
  const MediaFilterParams params[] = {
      Params(MEDIA_FILTER_GAMMA, 0, 0.45f, 0, &table),
      Params(MEDIA_FILTER_CONTRAST, 0),
      Params(MEDIA_FILTER_CONTRAST, 37),
      Params(MEDIA_FILTER_CONTRAST, 128),
      Params(MEDIA_FILTER_BRIGHTNESS, 0),
      Params(MEDIA_FILTER_BRIGHTNESS, 73),
      Params(MEDIA_FILTER_BRIGHTNESS, 250),
      Params(MEDIA_FILTER_BLACK_CLAMP, 40),
      Params(MEDIA_FILTER_PREMULTIPLY, 0),
      Params(MEDIA_FILTER_NONE, 0),
  };
  std::mt19937 rng(3);
  std::vector<uint32_t> src(256 * 8), out(src.size());
  // In the first row the four bytes of pixel i all equal i, which takes each channel through its
  // full range. The seven random rows mix unequal channels.
  for (size_t i = 0; i < src.size(); ++i) src[i] = i < 256 ? uint32_t(i) * 0x01010101u : rng();
  for (const MediaFilterParams &p : params) {
    MediaMapRows8(reinterpret_cast<uint8_t *>(out.data()), 1024,
                  reinterpret_cast<const uint8_t *>(src.data()), 1024, 256, 8, MediaFetchBgra,
                  nullptr, &p);
    for (size_t i = 0; i < src.size(); ++i)
      ASSERT_EQ(out[i], MediaFilterPixel8(src[i], &p)) << "kind " << p.kind << " pixel " << i;
  }
}

TEST(MediaFilters, FloatCases)
{
  // Results stop at 1, or at 125 with the HDR flag: 12 squared is 144 and gives 125. Contrast
  // divides by 255 - 2 x value, hence 127 for 64; at 128 that would be -1 and swap dark and light,
  // yet 0.9 has to go to 1 and 0.1 to 0. Black clamp 16 compares with 16 / 255 = 0.0627, so 0.06
  // counts as black and an alpha of 0.07 is kept.
  struct Case {
    MediaFilterParams params;
    float in[4], out[4];
  } cases[] = {
      {Params(MEDIA_FILTER_BRIGHTNESS, 200), {0.5f, 0.75f, 0.25f, 0.3f}, {1.0f, 1.0f, 0.5f, 0.3f}},
      {Params(MEDIA_FILTER_BRIGHTNESS, 200, 1.0f, 1),
       {0.5f, 0.75f, 0.25f, 0.3f},
       {1.0f, 1.5f, 0.5f, 0.3f}},
      {Params(MEDIA_FILTER_GAMMA, 0, 0.5f), {0.25f, 4.0f, 0.0f, 0.5f}, {0.5f, 1.0f, 0.0f, 0.5f}},
      {Params(MEDIA_FILTER_GAMMA, 0, 2.0f, 1),
       {0.5f, 4.0f, 12.0f, 0.5f},
       {0.25f, 16.0f, 125.0f, 0.5f}},
      // (c - 0.5) x 255 / 127 + 0.5: 0.5 stays, 0.75 clamps to 1, 0.25 goes below 0.
      {Params(MEDIA_FILTER_CONTRAST, 64), {0.5f, 0.75f, 0.25f, 0.2f}, {0.5f, 1.0f, 0.0f, 0.2f}},
      // Contrast 128 must not invert the picture.
      {Params(MEDIA_FILTER_CONTRAST, 128), {0.9f, 0.1f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.5f, 1.0f}},
      {Params(MEDIA_FILTER_BLACK_CLAMP, 16), {0.05f, 0.06f, 0.01f, 0.05f}, {0, 0, 0, 0}},
      {Params(MEDIA_FILTER_BLACK_CLAMP, 16),
       {0.05f, 0.1f, 0.01f, 0.07f},
       {0.05f, 0.1f, 0.01f, 0.07f}},
      {Params(MEDIA_FILTER_PREMULTIPLY, 0),
       {0.5f, 1.0f, 0.00001f, 0.5f},
       {0.25f, 0.5f, 0.0f, 0.5f}},
  };
  for (const Case &c : cases) {
    // The filter works in place, so it gets a copy of the const input.
    float px[4];
    std::memcpy(px, c.in, sizeof(px));
    MediaFilterPixelFloat(px, &c.params);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(px[i], c.out[i]) << "kind " << c.params.kind << " channel " << i;
  }
}

TEST(MediaFilters, GammaTableRebuildsOnlyForANewExponent)
{
  MediaGammaTable table{};
  MediaGammaTableUpdate(&table, 2.0f);
  EXPECT_EQ(table.table[128], 64);
  EXPECT_EQ(table.table[255], 255);
  // 2.009 is within 0.01 of the stored 2.0, so the table stays as it is; 0.5 is far enough away to
  // rebuild it.
  MediaGammaTableUpdate(&table, 2.009f);
  EXPECT_EQ(table.exponent, 2.0f);
  MediaGammaTableUpdate(&table, 0.5f);
  EXPECT_EQ(table.exponent, 0.5f);
  // sqrt(64 / 255) x 255 = 127.75, so the entry is 127; rounding would give 128.
  EXPECT_EQ(table.table[64], int(std::pow(64 / 255.0, 0.5) * 255.0));
}

// Two inputs with different exponents filter at once, each with its own table.
TEST(MediaFilters, TwoInputsFilterGammaConcurrently)
{
  // Table and pixels belong to the one thread. Only ok is shared with the caller; it goes from
  // true to false at most once, and that ends the rounds.
  auto run = [](float g, bool *ok) {
    MediaGammaTable table{};
    std::vector<uint32_t> ramp(256), out(256);
    // A grey ramp with alpha 0, so one expected value serves three colours and a changed alpha
    // shows as well.
    for (int i = 0; i < 256; ++i) ramp[i] = uint32_t(i) * 0x00010101u;
    for (int round = 0; round < 200 && *ok; ++round) {
      // Round 0 builds the table for g + 0.005, and the later offers of g and g + 0.005 are too
      // close to rebuild it. The params carry g, so expected pixels made from table.exponent show
      // that the mapper reads the table and not the exponent beside it.
      MediaGammaTableUpdate(&table, round & 1 ? g : g + 0.005f);
      MediaFilterParams p = Params(MEDIA_FILTER_GAMMA, 0, g, 0, &table);
      MediaMapRows8(reinterpret_cast<uint8_t *>(out.data()), 1024,
                    reinterpret_cast<const uint8_t *>(ramp.data()), 1024, 256, 1, MediaFetchBgra,
                    nullptr, &p);
      // The table keeps its exponent while a new one is within 0.01 of it.
      for (int i = 0; i < 256; ++i) {
        double v = std::pow(i / 255.0, double(table.exponent)) * 255.0;
        uint32_t t = uint32_t(std::min(255.0, v));
        if (out[i] != t * 0x00010101u) *ok = false;
      }
    }
  };
  bool ok1 = true, ok2 = true;
  std::thread a(run, 0.5f, &ok1), b(run, 2.2f, &ok2);
  // Both joins must come before the flags are read: they are plain bools, and the join is what
  // makes a thread's write visible here.
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(MediaFilters, MapRowsReadsBottomUpSourcesThroughTheReader)
{
  // Three rows of two BGR pixels stored bottom-up: row y of the picture is memory row 2 - y.
  uint8_t bgr[3][8] = {};
  // Rows, columns and channels add different steps, so a swap of any two shows. The largest value,
  // 120 + 20 + 10 + 10 = 160, fits a byte. The last two bytes of each 8-byte row are padding.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) bgr[2 - y][x * 3 + c] = uint8_t(y * 60 + x * 20 + c * 5 + 10);
  uint32_t out[3][2];
  MediaFilterParams p = Params(MEDIA_FILTER_BRIGHTNESS, 150);
  // Starting at the last memory row with a pitch of -8 walks backwards, so picture row 0 comes
  // from bgr[2] and row 2 from bgr[0].
  MediaMapRows8(reinterpret_cast<uint8_t *>(out), 8, bgr[2], -8, 2, 3, MediaFetchBgr, nullptr, &p);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      uint32_t want = 0;
      for (int c = 0; c < 3; ++c)
        want |= std::min(255u, uint32_t(y * 60 + x * 20 + c * 5 + 10) * 150 / 100) << (8 * c);
      EXPECT_EQ(out[y][x], want) << x << "," << y;
    }

  // In place over packed float pixels, with the HDR clamp.
  float f[2][4] = {{0.5f, 2.0f, 100.0f, 0.5f}, {0.1f, 0.2f, 0.3f, 1.0f}};
  MediaFilterParams b = Params(MEDIA_FILTER_BRIGHTNESS, 200, 1.0f, 1);
  // Source and destination share buffer and pitch, so each result lands on the pixel it was made
  // from. 100.0 doubles to 200.0 and stops at 125.0.
  MediaMapRowsFloat(reinterpret_cast<uint8_t *>(f), 32, reinterpret_cast<const uint8_t *>(f), 32, 2,
                    1, MediaFetchFloat, nullptr, &b);
  EXPECT_EQ(f[0][0], 1.0f);
  EXPECT_EQ(f[0][1], 4.0f);
  EXPECT_EQ(f[0][2], 125.0f);
  EXPECT_EQ(f[0][3], 0.5f);
}

// ---------------------------------------------------------------------------------------------

std::vector<uint32_t> RowPicture(int width, int height)
{
  // The lines differ in all four channels, so a wrong source line or weight shows. Height must not
  // exceed 6: at y = 6 green would be 255 - 300, which wraps and spills into the channels above.
  std::vector<uint32_t> p(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p[y * width + x] = uint32_t(y * 40 + x) | uint32_t(255 - y * 50) << 8 |
                         uint32_t(y * 17 + 3) << 16 | uint32_t(201 - y * 30) << 24;
  return p;
}

uint32_t Avg(uint32_t a, uint32_t b) { return (a + b) / 2; }
uint32_t Quarter(uint32_t a, uint32_t b) { return (3 * a + b) / 4; }

TEST(MediaFilters, DeinterlaceKeepsOneFieldAndAveragesBetweenIt)
{
  // An odd height makes the fields unequal, three even lines against two odd ones.
  const int w = 2, h = 5;
  const std::vector<uint32_t> src = RowPicture(w, h);
  auto line = [&](int y, int x) { return src[y * w + x]; };
  struct Case {
    // 1 keeps the even lines, 2 the odd ones, and adding 8 blends each kept line with the other
    // field.
    int mode;
    std::vector<int> rows;  // source lines of the kept rows, in output order
  } cases[] = {{1, {0, 2, 4}}, {2, {1, 3}}, {1 + 8, {0, 2, 4}}};
  for (const Case &c : cases) {
    // The fill value makes a row left unwritten show up as a mismatch.
    std::vector<uint32_t> out(w * h, 0xDEADBEEF);
    MediaDeinterlace8(reinterpret_cast<uint8_t *>(out.data()), w * 4,
                      reinterpret_cast<const uint8_t *>(src.data()), w * 4, w, h, c.mode,
                      MediaFetchBgra, nullptr);
    for (int x = 0; x < w; ++x) {
      // Blending is done while collecting, because the averages further down are taken between
      // blended lines, not raw ones.
      std::vector<uint32_t> kept;
      for (int k : c.rows) {
        uint32_t px = line(k, x);
        // Blending mixes in the next line of the other field, the one above for the last line.
        if (c.mode & 8) px = PerByte(px, line(k + 1 < h ? k + 1 : k - 1, x), Quarter);
        kept.push_back(px);
      }
      std::vector<uint32_t> want{kept[0]};
      for (size_t i = 1; i < kept.size(); ++i) {
        want.push_back(PerByte(kept[i - 1], kept[i], Avg));
        want.push_back(kept[i]);
      }
      while (want.size() < size_t(h)) want.push_back(kept.back());
      for (int y = 0; y < h; ++y)
        EXPECT_EQ(out[y * w + x], want[y]) << "mode " << c.mode << " row " << y << " x " << x;
    }
  }
  // The plain even-field case spelled out: rows 0, avg(0, 2), 2, avg(2, 4), 4.
  std::vector<uint32_t> out(w * h);
  MediaDeinterlace8(reinterpret_cast<uint8_t *>(out.data()), w * 4,
                    reinterpret_cast<const uint8_t *>(src.data()), w * 4, w, h, 1, MediaFetchBgra,
                    nullptr);
  EXPECT_EQ(out[1 * w], PerByte(line(0, 0), line(2, 0), Avg));
  EXPECT_EQ(out[3 * w + 1], PerByte(line(2, 1), line(4, 1), Avg));
  EXPECT_EQ(out[4 * w], line(4, 0));
}

TEST(MediaFilters, MedianKeepsTheBorderAndTakesNineValueMedians)
{
  std::mt19937 rng(17);
  // 3 x 3 has exactly one inner pixel. Sizes with a side of 1 or 2 have none, so the whole picture
  // must come out as a copy.
  const int sizes[][2] = {{9, 7}, {37, 5}, {3, 3}, {2, 5}, {6, 2}, {1, 1}};
  for (const auto &size : sizes) {
    const int w = size[0], h = size[1];
    std::vector<uint32_t> src(w * h);
    std::vector<float> fsrc(w * h * 4);
    for (uint32_t &p : src) p = rng();
    for (float &f : fsrc) f = float(rng() % 1000) / 250.0f;
    std::vector<uint32_t> out(w * h);
    std::vector<float> fout(w * h * 4);
    MediaMedian8(reinterpret_cast<uint8_t *>(out.data()), w * 4,
                 reinterpret_cast<const uint8_t *>(src.data()), w * 4, w, h, MediaFetchBgra,
                 nullptr);
    MediaMedianFloat(reinterpret_cast<uint8_t *>(fout.data()), w * 16,
                     reinterpret_cast<const uint8_t *>(fsrc.data()), w * 16, w, h, MediaFetchFloat,
                     nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        // Each channel has its own median, so an output pixel may combine bytes of different
        // neighbours.
        for (int c = 0; c < 4; ++c) {
          std::vector<uint32_t> v;
          std::vector<float> fv;
          // For a border pixel the condition ends the loop at once: nothing outside the picture is
          // read, and v and fv stay empty.
          for (int dy = -1; dy <= 1 && !border; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              v.push_back(Byte(src[(y + dy) * w + x + dx], c));
              fv.push_back(fsrc[((y + dy) * w + x + dx) * 4 + c]);
            }
          std::sort(v.begin(), v.end());
          std::sort(fv.begin(), fv.end());
          // v[4] is the middle of nine sorted values. The border test has to come first, as v is
          // empty there.
          const uint32_t want = border ? Byte(src[y * w + x], c) : v[4];
          const float fwant = border ? fsrc[(y * w + x) * 4 + c] : fv[4];
          EXPECT_EQ(Byte(out[y * w + x], c), want) << x << "," << y << " channel " << c;
          EXPECT_EQ(fout[(y * w + x) * 4 + c], fwant) << x << "," << y << " channel " << c;
        }
      }
  }
}

TEST(MediaFilters, UnpremultiplyDividesByAlpha)
{
  // (a / 2 + c x 255) / a: a = 128, c = 64 -> 128, c = 63 -> 126, c = 1 -> 2; colour above
  // alpha saturates.
  uint32_t px[3] = {0x80403F01u, 0x00123456u, 0x10FF2010u};
  MediaUnpremultiply8(reinterpret_cast<uint8_t *>(px), 12, 3, 1);
  EXPECT_EQ(px[0], 0x80807E02u);
  EXPECT_EQ(px[1], 0x00123456u);
  // With a = 16, c = 16 gives (8 + 4080) / 16 = 255 after truncation, and c = 32 gives 510, cut to
  // 255.
  EXPECT_EQ(px[2], 0x10FFFFFFu);
  float f[8] = {0.25f, 0.5f, 0.000001f, 0.5f, 0.3f, 0.2f, 0.1f, 0.0f};
  MediaUnpremultiplyFloat(reinterpret_cast<uint8_t *>(f), 32, 2, 1);
  // The third value, 0.000001 / 0.5, is not 0 in float, so the 0 expected for it shows tiny
  // results being flushed. The second pixel has alpha 0 and keeps its colour.
  EXPECT_EQ(f[0], 0.5f);
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[4], 0.3f);
}

// The mapper, the median and the deinterlacer are built around each reader of the library;
// they must give the bytes of the same reader called through a pointer.
TEST(MediaFilters, BuiltInReadersMatchTheCalledReader)
{
  std::mt19937 rng(8);
  const int w = 23, h = 9;
  const std::vector<uint8_t> palette = pixeltest::RandomBytes(rng, 768);
  MediaGammaTable table{};
  MediaGammaTableUpdate(&table, 1.7f);
  const MediaFilterParams params[] = {Params(MEDIA_FILTER_GAMMA, 0, 1.7f, 0, &table),
                                      Params(MEDIA_FILTER_BLACK_CLAMP, 30),
                                      Params(MEDIA_FILTER_BRIGHTNESS, 140, 1.0f, 1)};
  for (const pixeltest::ReaderCase &r : pixeltest::AllReaders()) {
    const std::vector<uint8_t> src = pixeltest::RandomSource(rng, r, w * h);
    // Holds the reader and its palette behind one user pointer. The wrappers Through8 and
    // ThroughFloat receive its address, so it must live as long as the calls that use it.
    const pixeltest::CallThrough through{r.fetch8, r.fetchFloat, palette.data()};
    // A case without fetch8 is a float reader and yields four floats, 16 bytes a pixel instead of
    // 4. The pitch counts source bytes.
    const int out = r.fetch8 ? 4 : 16, pitch = w * r.bytes;
    std::vector<uint8_t> direct(size_t(w) * h * out), called(direct.size());
    auto expectSame = [&](const char *what) {
      EXPECT_EQ(direct, called) << what << ", reader of " << r.bytes << " bytes";
    };
    for (const MediaFilterParams &p : params) {
      if (r.fetch8) {
        MediaMapRows8(direct.data(), w * 4, src.data(), pitch, w, h, r.fetch8, palette.data(), &p);
        MediaMapRows8(called.data(), w * 4, src.data(), pitch, w, h, pixeltest::Through8, &through,
                      &p);
      } else {
        MediaMapRowsFloat(direct.data(), w * 16, src.data(), pitch, w, h, r.fetchFloat, nullptr,
                          &p);
        MediaMapRowsFloat(called.data(), w * 16, src.data(), pitch, w, h, pixeltest::ThroughFloat,
                          &through, &p);
      }
      expectSame("mapper");
    }
    if (r.fetch8) {
      MediaMedian8(direct.data(), w * 4, src.data(), pitch, w, h, r.fetch8, palette.data());
      MediaMedian8(called.data(), w * 4, src.data(), pitch, w, h, pixeltest::Through8, &through);
      expectSame("median");
      // Mode 10 is 2 + 8, the odd field with blending, so lines of both fields go through the
      // reader.
      MediaDeinterlace8(direct.data(), w * 4, src.data(), pitch, w, h, 10, r.fetch8,
                        palette.data());
      MediaDeinterlace8(called.data(), w * 4, src.data(), pitch, w, h, 10, pixeltest::Through8,
                        &through);
      expectSame("deinterlace");
    } else {
      MediaMedianFloat(direct.data(), w * 16, src.data(), pitch, w, h, r.fetchFloat, nullptr);
      MediaMedianFloat(called.data(), w * 16, src.data(), pitch, w, h, pixeltest::ThroughFloat,
                       &through);
      expectSame("median");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// HDR: a reference from the integer BT.2100 matrices, solved in double by Cramer's rule.

void Solve3(const double m[3][3], const double *rhs, double *out)
{
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  for (int col = 0; col < 3; ++col) {
    double t[3][3];
    // m is a pointer here, so the size has to come from t. Each unknown starts from a fresh copy,
    // because the previous round replaced a column.
    std::memcpy(t, m, sizeof(t));
    for (int r = 0; r < 3; ++r) t[r][col] = rhs[r];
    out[col] = det(t) / d;
  }
}

// The PQ curve at the nearest of 4096 steps: 0.75 uses entry 3072, 1.5 stops at 4095 and -0.2 at
// 0. A smooth curve would differ from a table between its entries.
double PqTableEntry(double v)
{
  int i = v * 4096.0 + 0.5 > 0 ? std::min(4095, int(v * 4096.0 + 0.5)) : 0;
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 3424.0 / 4096, c2 = 2413.0 / 128,
               c3 = 2392.0 / 128;
  // Below c1 the difference is negative, and a negative base with a fractional power gives NaN, so
  // it is held at 0. The divisor stays positive, as e is below 1 and c2 is larger than c3.
  double e = std::pow(i / 4096.0, 1.0 / m2);
  return std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1.0 / m1) * 125.0;
}

// The matrices run in the encoding direction, RGB to LMS and curved LMS to ICtCp. Decoding
// therefore solves the second one first, and the PQ curve goes between the two because it applies
// to LMS, not to RGB.
void ReferenceHdr(double i, double ct, double cp, double *bgr)
{
  // The first row sums to 1 and the others to 0, while each LMS row below sums to 1. With ct = cp
  // = 0 the three curved LMS values thus equal i, and red, green and blue come out the same.
  const double ictcp[3][3] = {{2048 / 4096.0, 2048 / 4096.0, 0},
                              {6610 / 4096.0, -13613 / 4096.0, 7003 / 4096.0},
                              {17933 / 4096.0, -17390 / 4096.0, -543 / 4096.0}};
  const double lms[3][3] = {{1688 / 4096.0, 2146 / 4096.0, 262 / 4096.0},
                            {683 / 4096.0, 2951 / 4096.0, 462 / 4096.0},
                            {99 / 4096.0, 309 / 4096.0, 3688 / 4096.0}};
  const double in[3] = {i, ct, cp};
  double lmsPrime[3], linear[3], rgb[3];
  Solve3(ictcp, in, lmsPrime);
  for (int k = 0; k < 3; ++k) linear[k] = PqTableEntry(lmsPrime[k]);
  Solve3(lms, linear, rgb);
  // The order turns to blue, green, red, and a colour outside the gamut, whose solution goes
  // negative, ends at 0.
  for (int k = 0; k < 3; ++k) bgr[k] = std::max(rgb[2 - k], 0.0);
}

TEST(MediaHdr, PixelsMatchTheStandardMatricesAndPqCurve)
{
  // The last two cases, 1.5 and -0.2, go past the two ends of the table.
  const float cases[][3] = {{0.0f, 0.0f, 0.0f},    {0.5f, 0.0f, 0.0f},  {0.75f, 0.0f, 0.0f},
                            {0.6f, 0.05f, -0.03f}, {0.4f, -0.1f, 0.1f}, {1.5f, 0.0f, 0.0f},
                            {-0.2f, 0.0f, 0.0f}};
  for (const auto &c : cases) {
    float bgr[3];
    double want[3];
    MediaHdrPixelToRgb(c[0], c[1], c[2], bgr);
    ReferenceHdr(c[0], c[1], c[2], want);
    // The tolerance is absolute up to 1 and relative above it: at 100 it is 0.01.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(bgr[k], want[k], 1e-4 * std::max(1.0, want[k])) << c[0] << " " << c[1];
  }
  // Grey at the top of the curve comes close to 10000 cd/m2, 125.0.
  float bgr[3];
  // 2.0 here and 1.0 in the reference both stop at entry 4095, one step short of the top, hence a
  // little under 125.
  MediaHdrPixelToRgb(2.0f, 0.0f, 0.0f, bgr);
  EXPECT_NEAR(bgr[1], PqTableEntry(1.0), 1e-3);
  EXPECT_GT(bgr[1], 124.0f);
  EXPECT_LT(bgr[1], 125.0f);
}

TEST(MediaHdr, PlanesShareChromaOverTwoByTwoBlocks)
{
  // Three columns need two chroma samples, so the odd width rounds up and column 2 has the second
  // sample to itself.
  const uint8_t y[2][3] = {{10, 20, 30}, {40, 50, 60}};
  const uint8_t hdr[2][3] = {{1, 2, 3}, {4, 5, 6}};
  const uint8_t cr[1][2] = {{100, 200}};
  const uint8_t cb[1][2] = {{50, 150}};
  const uint8_t alpha[2][3] = {{255, 128, 0}, {1, 2, 3}};
  // After the pointers come the pitches of y, hdr, chroma and alpha, then the luma scale 2.0 and a
  // scale and offset each for cr and cb.
  MediaHdrPlanes planes{&y[0][0], &hdr[0][0], &cr[0][0], &cb[0][0], &alpha[0][0], 3,    3,
                        2,        3,          2.0f,      0.5f,      -0.25f,       0.4f, -0.2f};
  float out[2][3][4];
  for (int withAlpha = 0; withAlpha < 2; ++withAlpha) {
    planes.alpha = withAlpha ? &alpha[0][0] : nullptr;
    MediaHdrPlanesToLinear(&planes, reinterpret_cast<uint8_t *>(out), 48, 3, 2);
    for (int py = 0; py < 2; ++py)
      for (int px = 0; px < 3; ++px) {
        // For pixel 0 the luma is (10 + 1) / 255 x 2 = 0.086 and cr gives 100 / 255 x 0.5 - 0.25 =
        // -0.054. cr is the second argument and cb the third; exchanging them would change the
        // colour.
        float want[3];
        MediaHdrPixelToRgb(float(y[py][px] + hdr[py][px]) / 255.0f * 2.0f,
                           cr[0][px / 2] / 255.0f * 0.5f - 0.25f,
                           cb[0][px / 2] / 255.0f * 0.4f - 0.2f, want);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out[py][px][k], want[k]);
        EXPECT_EQ(out[py][px][3], withAlpha ? alpha[py][px] / 255.0f : 1.0f);
      }
  }
}

}  // namespace
