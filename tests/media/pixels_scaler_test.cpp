// Image scaler: the weight lists of hand-worked examples, the store rules, the band split, a
// double-precision reference on random pictures, and identical results with and without threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "media/pixels.h"
#include "pixels_testhook.h"

namespace {

// Checks the scaler against an independent model built here in double precision. ReferenceAxis
// derives the weights of one direction, ReferenceSums applies them across and then down, and Pack
// turns the raw sums into bytes; Scale8 and ScaleFloat run the library on the same tightly packed
// picture, and the results are compared exactly, not within a tolerance. Other tests reach into
// the scaler itself, reading its weight lists and column buffers or overwriting a weight before a
// run. Pictures come from generators with fixed seeds, so a failure repeats with the same data.
typedef double (*Kernel)(double);
// Indexed by the MEDIA_SCALE_ value, in step with kSupports below, so the order of both arrays has
// to follow those constants.
const Kernel kKernels[3] = {MediaScaleKernelCubic, MediaScaleKernelTent, MediaScaleKernelBox};
// How far each kernel reaches on either side of its centre, in source pixels, when the picture is
// not being reduced.
const double kSupports[3] = {2.0, 1.0, 0.5};

// Lets a failed ASSERT leave a test early without leaking the scaler.
struct ScalerDeleter {
  void operator()(MediaScaler *s) const { MediaScalerFree(s); }
};
typedef std::unique_ptr<MediaScaler, ScalerDeleter> ScalerPtr;

// ---------------------------------------------------------------------------------------------
// The reference: weights from the rules, written out again, and the two passes in double.

struct RefTap {
  int index;
  double weight;
};
typedef std::vector<std::vector<RefTap>> RefAxis;

// Builds the normalised taps for each target position. Target i sits at source coordinate i /
// scale, and the end pixels of both pictures line up: 2 -> 4 gives scale 3 and centres 0, 1/3, 2/3
// and 1.
RefAxis ReferenceAxis(int target, int source, int kernel)
{
  const Kernel k = kKernels[kernel];
  const double support = kSupports[kernel];
  // With a single pixel on either side the end-to-end ratio would be 0 or a division by zero, so
  // the plain size ratio is used: 3 -> 1 gives 1/3.
  const double scale =
      (target == 1 || source == 1) ? double(target) / source : double(target - 1) / (source - 1);
  // Reducing widens the kernel so that source pixels between two centres still count. A tent going
  // 4 -> 2 has scale 1/3 and reaches 3 pixels either way.
  const double w = scale < 1.0 ? support / scale : support;
  RefAxis axis(target);
  for (int i = 0; i < target; ++i) {
    const double c = i / scale;
    double sum = 0.0;
    // Both ends are inclusive, so a tap exactly on the rim is kept even where its weight is 0. The
    // library's tap counts are compared with lists that include such taps.
    for (long j = long(std::ceil(c - w)); j <= long(std::floor(c + w)); ++j) {
      const double weight = scale < 1.0 ? k((c - j) * scale) * scale : k(c - j);
      long m = j;
      // Folds outside positions back without repeating the edge pixel: with 4 pixels, -1 becomes 1
      // and 4 becomes 2. The remainder is taken by the size itself, so with 3 pixels -3 lands on
      // 0, not on 1 as repeated reflection would give.
      if (m < 0) m = (-m) % source;
      if (m >= source) m = source - 1 - (m - source + 1) % source;
      axis[i].push_back({int(m), weight});
      sum += weight;
    }
    // Makes the weights of a position add up to 1, so a flat picture keeps its level. The factor
    // scale shared by the taps cancels here.
    for (RefTap &t : axis[i]) t.weight /= sum;
  }
  return axis;
}

// Rounds to nearest, but the added constant is just under one half, so an exact half goes down:
// 17.5 becomes 17.999999 and truncates to 17. The limits are tested first because converting a
// negative or too large double to uint32_t is undefined.
uint32_t RefStore8(double s)
{
  if (s <= 0.0) return 0;
  if (s >= 254.5) return 255;
  return uint32_t(s + 0.4999989867210388);
}

// Raw sums, four channels a pixel, of the separable filter over channel values.
std::vector<double> ReferenceSums(const std::vector<double> &src, int sw, int sh, int tw, int th,
                                  int kernel)
{
  const RefAxis h = ReferenceAxis(tw, sw, kernel), v = ReferenceAxis(th, sh, kernel);
  // Holds one output column at a time: the horizontally filtered value of each source row, four
  // channels each, left unrounded for the vertical pass.
  std::vector<double> column(size_t(sh) * 4), out(size_t(tw) * th * 4);
  for (int x = 0; x < tw; ++x) {
    for (int r = 0; r < sh; ++r)
      for (int c = 0; c < 4; ++c) {
        double s = 0.0;
        for (const RefTap &t : h[x]) s += t.weight * src[(size_t(r) * sw + t.index) * 4 + c];
        column[r * 4 + c] = s;
      }
    for (int y = 0; y < th; ++y)
      for (int c = 0; c < 4; ++c) {
        double s = 0.0;
        for (const RefTap &t : v[y]) s += t.weight * column[t.index * 4 + c];
        out[(size_t(y) * tw + x) * 4 + c] = s;
      }
  }
  return out;
}

// Channel 0 is the lowest byte of the pixel, the same order in which Pack puts the sums back.
std::vector<double> Channels8(const std::vector<uint32_t> &px)
{
  std::vector<double> out;
  for (uint32_t p : px)
    for (int c = 0; c < 4; ++c) out.push_back(double((p >> (8 * c)) & 0xFF));
  return out;
}

// Scales a packed picture of Px elements (perPixel of them a pixel) with run and fetch.
template <class Px, class Fetch, class Run>
std::vector<Px> ScaleWith(Run run, Fetch fetch, const std::vector<Px> &src, int perPixel, int sw,
                          int sh, int tw, int th, int kernel, MediaParallelForFn hook)
{
  ScalerPtr s(MediaScalerCreate(kernel, tw, th, sw, sh));
  // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. A failed
  // create therefore returns the filler picture.
  EXPECT_TRUE(s != nullptr);
  // The filler of 7 makes pixels the run failed to write show up as a mismatch instead of passing
  // for black.
  std::vector<Px> out(size_t(tw) * th * perPixel, Px(7));
  if (!s) return out;
  const int bytes = int(sizeof(Px)) * perPixel;
  run(s.get(), reinterpret_cast<uint8_t *>(out.data()), tw * bytes,
      reinterpret_cast<const uint8_t *>(src.data()), sw * bytes, fetch, nullptr, hook);
  return out;
}

std::vector<uint32_t> Scale8(const std::vector<uint32_t> &src, int sw, int sh, int tw, int th,
                             int kernel, MediaFetch8Fn fetch = MediaFetchBgra,
                             MediaParallelForFn hook = nullptr)
{
  return ScaleWith(MediaScalerRun8, fetch, src, 1, sw, sh, tw, th, kernel, hook);
}

std::vector<float> ScaleFloat(const std::vector<float> &src, int sw, int sh, int tw, int th,
                              int kernel, MediaFetchFloatFn fetch = MediaFetchFloat,
                              MediaParallelForFn hook = nullptr)
{
  return ScaleWith(MediaScalerRunFloat, fetch, src, 4, sw, sh, tw, th, kernel, hook);
}

uint32_t Pack(const double *sums)
{
  return RefStore8(sums[0]) | RefStore8(sums[1]) << 8 | RefStore8(sums[2]) << 16 |
         RefStore8(sums[3]) << 24;
}

std::vector<uint32_t> RandomPicture(std::mt19937 &rng, int w, int h)
{
  std::vector<uint32_t> p(size_t(w) * h);
  for (uint32_t &v : p) v = rng();
  return p;
}

// Readers that are not the library's own, so the run takes its general path.
uint32_t WrappedBgra(const void *, const uint8_t *row, int x)
{
  return MediaFetchBgra(nullptr, row, x);
}
// Returns the scratch buffer rather than a pointer into the row, so the run has to use the pointer
// it gets back. The 16 bytes are one pixel of four floats.
const float *WrappedFloat(const void *, float *scratch, const uint8_t *row, int x)
{
  std::memcpy(scratch, row + x * 16, 16);
  return scratch;
}

// ---------------------------------------------------------------------------------------------

TEST(MediaScaler, KernelValues)
{
  EXPECT_DOUBLE_EQ(MediaScaleKernelCubic(0.0), 8.0 / 9.0);
  EXPECT_NEAR(MediaScaleKernelCubic(1.0), 1.0 / 18.0, 1e-15);  // rounded coefficients
  // Checks the inner cubic piece on the negative side, so it also covers symmetry. The next check,
  // at 1.5, falls in the outer piece, where the value is about -0.035: the negative lobe.
  EXPECT_DOUBLE_EQ(MediaScaleKernelCubic(-0.5), 7.0 / 6 * 0.125 - 2 * 0.25 + 8.0 / 9);
  EXPECT_DOUBLE_EQ(MediaScaleKernelCubic(1.5), -7.0 / 18 * 3.375 + 2 * 2.25 - 5.0 + 16.0 / 9);
  EXPECT_EQ(MediaScaleKernelCubic(2.0), 0.0);
  EXPECT_EQ(MediaScaleKernelTent(0.25), 0.75);
  EXPECT_EQ(MediaScaleKernelTent(-1.0), 0.0);
  // The box includes +0.5 and excludes -0.5. For a centre midway between pixels 0 and 1, c - j is
  // 0.5 and -0.5, so just pixel 0 counts and the tie goes to the lower index.
  EXPECT_EQ(MediaScaleKernelBox(0.5), 1.0);
  EXPECT_EQ(MediaScaleKernelBox(-0.5), 0.0);
}

TEST(MediaScaler, WeightListsOfTheWorkedExamples)
{
  struct Case {
    int kernel, target, source;
    int stride;
    std::vector<std::vector<RefTap>> taps;  // per position: source index and weight
  } cases[] = {
      // Tent 2 -> 4: p0, 2/3 p0 + 1/3 p1, 1/3 p0 + 2/3 p1, p1 (zero weights kept).
      {MEDIA_SCALE_TENT,
       4,
       2,
       3,
       {{{1, 0.0}, {0, 1.0}, {1, 0.0}},
        {{0, 2.0 / 3}, {1, 1.0 / 3}},
        {{0, 1.0 / 3}, {1, 2.0 / 3}},
        {{0, 0.0}, {1, 1.0}, {0, 0.0}}}},
      // Box 2 -> 4: p0, p0, p1, p1.
      {MEDIA_SCALE_BOX, 4, 2, 2, {{{0, 1.0}}, {{0, 1.0}}, {{1, 1.0}}, {{1, 1.0}}}},
      // Tent 4 -> 2: taps left of the edge mirror onto p1, p2, p3.
      {MEDIA_SCALE_TENT,
       2,
       4,
       7,
       {{{3, 0.0}, {2, 1.0 / 9}, {1, 2.0 / 9}, {0, 1.0 / 3}, {1, 2.0 / 9}, {2, 1.0 / 9}, {3, 0.0}},
        {{0, 0.0},
         {1, 1.0 / 9},
         {2, 2.0 / 9},
         {3, 1.0 / 3},
         {2, 2.0 / 9},
         {1, 1.0 / 9},
         {0, 0.0}}}},
      // A target of 1: scale 1/3, centre 0, the tent widened to 3 either side.
      {MEDIA_SCALE_TENT,
       1,
       3,
       7,
       {{{0, 0.0},
         {2, 1.0 / 9},
         {1, 2.0 / 9},
         {0, 1.0 / 3},
         {1, 2.0 / 9},
         {2, 1.0 / 9},
         {1, 0.0}}}},
  };
  for (const Case &c : cases) {
    MediaScalerAxis a =
        MediaScalerBuildAxis(c.target, c.source, kKernels[c.kernel], kSupports[c.kernel]);
    ASSERT_TRUE(a.tapCounts != nullptr);
    EXPECT_EQ(a.stride, c.stride);
    for (int i = 0; i < c.target; ++i) {
      ASSERT_EQ(a.tapCounts[i], int(c.taps[i].size())) << "kernel " << c.kernel << " pos " << i;
      for (size_t k = 0; k < c.taps[i].size(); ++k) {
        // Each position owns stride slots, and its count may be smaller. The box example has
        // stride 2 but one tap per position, so the list can't be walked as if it were packed.
        const MediaScalerTap &t = a.taps[i * a.stride + k];
        EXPECT_EQ(t.index, c.taps[i][k].index) << "kernel " << c.kernel << " pos " << i;
        EXPECT_NEAR(t.weight, c.taps[i][k].weight, 1e-15) << "kernel " << c.kernel << " pos " << i;
      }
    }
    PlatFree(a.tapCounts);  // the list is one block from the tap counts on
  }
}

TEST(MediaScaler, WorkedExamplesThroughTheRun)
{
  // The channel values make both mixes whole numbers, so rounding plays no part: the lowest byte
  // gives (2 x 48 + 144) / 3 = 80 and then (48 + 2 x 144) / 3 = 112.
  const uint32_t p0 = 0xFF00C030u, p1 = 0x00FF0690u;
  const std::vector<uint32_t> two = {p0, p1};
  const double c0[4] = {0x30, 0xC0, 0x00, 0xFF}, c1[4] = {0x90, 0x06, 0xFF, 0x00};
  auto mix = [&](double a, double b) {
    double s[4];
    for (int c = 0; c < 4; ++c) s[c] = a * c0[c] + b * c1[c];
    return Pack(s);
  };
  EXPECT_EQ(Scale8(two, 2, 1, 4, 1, MEDIA_SCALE_TENT),
            (std::vector<uint32_t>{p0, mix(2.0 / 3, 1.0 / 3), mix(1.0 / 3, 2.0 / 3), p1}));
  EXPECT_EQ(Scale8(two, 2, 1, 4, 1, MEDIA_SCALE_BOX), (std::vector<uint32_t>{p0, p0, p1, p1}));
  // Vertically the same rules hold.
  EXPECT_EQ(Scale8(two, 1, 2, 1, 4, MEDIA_SCALE_BOX), (std::vector<uint32_t>{p0, p0, p1, p1}));

  // Only the lowest channel is set. Mirrored taps add up per source pixel: the first sum is 10/3 +
  // 400/9 + 400/9 = 92.2, stored as 92, and the second is 194.4, stored as 194.
  const std::vector<uint32_t> four = {10, 100, 200, 250};
  EXPECT_EQ(Scale8(four, 4, 1, 2, 1, MEDIA_SCALE_TENT),
            (std::vector<uint32_t>{RefStore8(10.0 / 3 + 400.0 / 9 + 400.0 / 9),
                                   RefStore8(250.0 / 3 + 800.0 / 9 + 200.0 / 9)}));
}

// The store rules, exercised through a 1x1 run whose vertical weight is set by hand: the sum
// is then exactly weight x source value.
TEST(MediaScaler, StoreRules)
{
  ScalerPtr s(MediaScalerCreate(MEDIA_SCALE_BOX, 1, 1, 1, 1));
  ASSERT_TRUE(s != nullptr);
  // The test overwrites just this one tap, so a second one would add its own share to the sum. The
  // horizontal pass keeps its weight of 1.
  ASSERT_EQ(s->vertical.tapCounts[0], 1);
  const uint32_t one = 0x01010101u;
  struct Case {
    double sum;
    uint32_t byte;
  } cases[] = {{254.49, 254}, {254.5, 255}, {254.49999, 254}, {300.0, 255}, {-3.0, 0},
               {0.0, 0},      {0.5, 0},     {17.4999, 17},    {1e-9, 0}};
  for (const Case &c : cases) {
    s->vertical.taps[0].weight = c.sum;
    uint32_t out = 0;
    MediaScalerRun8(s.get(), reinterpret_cast<uint8_t *>(&out), 4,
                    reinterpret_cast<const uint8_t *>(&one), 4, MediaFetchBgra, nullptr, nullptr);
    // The multiplication repeats the expected byte in the four channels, so alpha is held to the
    // same rule as colour.
    EXPECT_EQ(out, c.byte * 0x01010101u) << c.sum;
  }
  const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  struct FloatCase {
    double sum;
    float colour, alpha;
  } fcases[] = {{3.0, 3.0f, 1.0f},           {0.5, 0.5f, 0.5f}, {-1.0, 0.0f, 0.0f},
                {0.000009, 0.0f, 0.000009f}, {NAN, 0.0f, 0.0f}, {1.0, 1.0f, 1.0f}};
  // Colour and alpha differ in two cases: 3.0 stays 3 as colour but becomes 1 as alpha, and
  // 0.000009 lies under the colour cutoff of 0.00001 yet survives as alpha. NaN has to come out as
  // 0 in both.
  for (const FloatCase &c : fcases) {
    s->vertical.taps[0].weight = c.sum;
    float out[4];
    MediaScalerRunFloat(s.get(), reinterpret_cast<uint8_t *>(out), 16,
                        reinterpret_cast<const uint8_t *>(ones), 16, MediaFetchFloat, nullptr,
                        nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.colour) << c.sum;
    EXPECT_EQ(out[3], c.alpha) << c.sum;
  }
}

// Band b covers columns b x n .. (b + 1) x n - 1 with n = max(16, ceil(width / 16)); a band that
// starts past the width leaves its column buffer untouched.
TEST(MediaScaler, BandsOfOutputColumns)
{
  // Widths around the points where the split changes: 100 gives bands of 16 and uses 7 of them,
  // 256 fills 16 bands exactly, and 257 raises the band to 17 columns, leaving 2 for the last one.
  const int widths[] = {1, 10, 16, 100, 256, 257, 300};
  std::mt19937 rng(5);
  for (int tw : widths) {
    const int sw = 40, sh = 3;
    const std::vector<uint32_t> src = RandomPicture(rng, sw, sh);
    ScalerPtr s(MediaScalerCreate(MEDIA_SCALE_CUBIC, tw, 2, sw, sh));
    ASSERT_TRUE(s != nullptr);
    // The marker lies far outside what the cubic can make of byte values, so a changed first entry
    // proves that the band ran. A buffer has four doubles for each source row.
    for (int b = 0; b < 16; ++b)
      for (int i = 0; i < sh * 4; ++i) s->bands[b][i] = -12345.0;
    std::vector<uint32_t> out(size_t(tw) * 2);
    MediaScalerRun8(s.get(), reinterpret_cast<uint8_t *>(out.data()), tw * 4,
                    reinterpret_cast<const uint8_t *>(src.data()), sw * 4, MediaFetchBgra, nullptr,
                    nullptr);
    const int n = std::max(16, (tw + 15) / 16);
    for (int b = 0; b < 16; ++b) {
      const bool used = b * n < tw;
      EXPECT_EQ(s->bands[b][0] != -12345.0, used) << "width " << tw << " band " << b;
    }
  }
}

TEST(MediaScaler, MatchesTheDoubleReferenceOnRandomPictures)
{
  // Mixes enlarging and reducing in the two directions, and includes unchanged sizes and sides of
  // one pixel, where the scale follows its special rule.
  struct Size {
    int sw, sh, tw, th;
  } sizes[] = {{37, 23, 50, 13}, {5, 1, 1, 7},   {1, 6, 9, 1},   {64, 48, 17, 96},
               {3, 3, 3, 3},     {90, 4, 31, 4}, {16, 16, 1, 1}, {7, 11, 160, 9}};
  std::mt19937 rng(1234);
  for (const Size &z : sizes)
    for (int kernel = 0; kernel < 3; ++kernel) {
      const std::vector<uint32_t> src = RandomPicture(rng, z.sw, z.sh);
      const std::vector<double> sums =
          ReferenceSums(Channels8(src), z.sw, z.sh, z.tw, z.th, kernel);
      std::vector<uint32_t> want(size_t(z.tw) * z.th);
      for (size_t i = 0; i < want.size(); ++i) want[i] = Pack(&sums[i * 4]);
      EXPECT_EQ(Scale8(src, z.sw, z.sh, z.tw, z.th, kernel), want)
          << z.sw << "x" << z.sh << " -> " << z.tw << "x" << z.th << " kernel " << kernel;
      EXPECT_EQ(Scale8(src, z.sw, z.sh, z.tw, z.th, kernel, WrappedBgra), want);

      // Float pixels over an HDR range, alpha within 0..1.
      std::vector<float> fsrc(size_t(z.sw) * z.sh * 4);
      // Dividing by a power of two keeps the values exact in float. Colour reaches just under 4
      // and alpha just under 1.
      for (size_t i = 0; i < fsrc.size(); ++i)
        fsrc[i] = float(rng() % 4096) / (i % 4 == 3 ? 4096.0f : 1024.0f);
      std::vector<double> fchannels(fsrc.begin(), fsrc.end());
      const std::vector<double> fsums = ReferenceSums(fchannels, z.sw, z.sh, z.tw, z.th, kernel);
      std::vector<float> fwant(fsums.size());
      for (size_t i = 0; i < fsums.size(); ++i) {
        const double s = fsums[i];
        // Alpha is clamped to 0..1. Colour has no upper limit, and anything below the cutoff
        // becomes 0, negative sums included.
        fwant[i] = i % 4 == 3 ? (s > 1.0   ? 1.0f
                                 : s > 0.0 ? float(s)
                                           : 0.0f)
                              : (s >= double(0.00001f) ? float(s) : 0.0f);
      }
      EXPECT_EQ(ScaleFloat(fsrc, z.sw, z.sh, z.tw, z.th, kernel), fwant);
      EXPECT_EQ(ScaleFloat(fsrc, z.sw, z.sh, z.tw, z.th, kernel, WrappedFloat), fwant);
    }
}

// The cubic's negative lobes overshoot a step: 8-bit sums clamp to 0..255, float colour keeps
// values above 1 and turns negative ones into 0, float alpha clamps to 0..1.
TEST(MediaScaler, CubicOvershootIsClamped)
{
  const std::vector<uint32_t> step = {0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // The scale is 15 / 5 = 3. Output 5 has its centre at 5/3 and meets the bright side only in
  // pixel 3, at distance 4/3 with weight -0.033, so its sum is about -8.4; output 10 mirrors it at
  // about 263.4.
  const std::vector<double> sums = ReferenceSums(Channels8(step), 6, 1, 16, 1, MEDIA_SCALE_CUBIC);
  const std::vector<uint32_t> out = Scale8(step, 6, 1, 16, 1, MEDIA_SCALE_CUBIC);
  bool under = false, over = false;
  for (int x = 0; x < 16; ++x) {
    under |= sums[x * 4] < 0.0;
    over |= sums[x * 4] > 255.0;
    EXPECT_EQ(out[x], Pack(&sums[x * 4])) << x;
  }
  // Without an overshoot in both directions the comparisons above would pass without testing the
  // clamps.
  EXPECT_TRUE(under);
  EXPECT_TRUE(over);

  std::vector<float> fstep;
  for (int x = 0; x < 6; ++x)
    for (int c = 0; c < 4; ++c) fstep.push_back(x < 3 ? 0.0f : (c == 3 ? 1.0f : 2.0f));
  const std::vector<float> fout = ScaleFloat(fstep, 6, 1, 16, 1, MEDIA_SCALE_CUBIC);
  bool above2 = false;
  for (int x = 0; x < 16; ++x) {
    // The filter is linear and both pictures have the same step, so the float colour sum is the
    // 8-bit one rescaled from 255 to 2.
    const double s = sums[x * 4] / 255.0 * 2.0;
    EXPECT_GE(fout[x * 4], 0.0f);
    if (s < 0.0) {
      EXPECT_EQ(fout[x * 4], 0.0f);
    }
    above2 |= fout[x * 4] > 2.0f;
    EXPECT_LE(fout[x * 4 + 3], 1.0f);
    EXPECT_GE(fout[x * 4 + 3], 0.0f);
  }
  EXPECT_TRUE(above2);
}

TEST(MediaScaler, ThreadsGiveTheSameBytesAsTheCallingThread)
{
  std::mt19937 rng(99);
  const int sw = 333, sh = 121;
  const std::vector<uint32_t> src = RandomPicture(rng, sw, sh);
  std::vector<float> fsrc(size_t(sw) * sh * 4);
  for (float &f : fsrc) f = float(rng() % 10000) / 3000.0f;
  // The width of 12 fits in a single band, so most of the 8 threads find no columns of their own;
  // 1280 spreads over 16 bands.
  struct Size {
    int tw, th;
  } sizes[] = {{500, 77}, {12, 200}, {1280, 3}};
  for (const Size &z : sizes)
    for (int kernel = 0; kernel < 3; ++kernel) {
      const std::vector<uint32_t> plain = Scale8(src, sw, sh, z.tw, z.th, kernel);
      const std::vector<float> fplain = ScaleFloat(fsrc, sw, sh, z.tw, z.th, kernel);
      for (int threads : {1, 2, 8}) {
        pixeltest::SetHookThreads(threads);
        // Drops names left by earlier runs, so the list checked below belongs to this round alone.
        pixeltest::TakeHookJobNames();
        EXPECT_EQ(Scale8(src, sw, sh, z.tw, z.th, kernel, MediaFetchBgra, pixeltest::ThreadHook),
                  plain)
            << threads << " threads, kernel " << kernel;
        EXPECT_EQ(ScaleFloat(fsrc, sw, sh, z.tw, z.th, kernel, MediaFetchFloatPremul,
                             pixeltest::ThreadHook),
                  ScaleFloat(fsrc, sw, sh, z.tw, z.th, kernel, MediaFetchFloatPremul))
            << threads << " threads, kernel " << kernel;
        EXPECT_EQ(
            ScaleFloat(fsrc, sw, sh, z.tw, z.th, kernel, MediaFetchFloat, pixeltest::ThreadHook),
            fplain);
        // Three runs in this round were given the hook, and each must call it exactly once. The
        // runs without a hook add nothing.
        EXPECT_EQ(pixeltest::TakeHookJobNames(),
                  (std::vector<std::string>{"Scaling", "Scaling", "Scaling"}));
      }
    }
}

// The scaler builds its passes around each reader of the library; they must give the bytes of
// the same reader called through a pointer.
TEST(MediaScaler, BuiltInReadersMatchTheCalledReader)
{
  std::mt19937 rng(77);
  const int sw = 29, sh = 17, tw = 41, th = 9;
  const std::vector<uint8_t> palette = pixeltest::RandomBytes(rng, 768);
  for (const pixeltest::ReaderCase &r : pixeltest::AllReaders()) {
    const std::vector<uint8_t> src = pixeltest::RandomSource(rng, r, sw * sh);
    // Passed as the context of the called runs, so it has to outlive them. It carries the palette
    // on to the real reader.
    const pixeltest::CallThrough through{r.fetch8, r.fetchFloat, palette.data()};
    const int outBytes = r.fetch8 ? 4 : 16;
    std::vector<uint8_t> direct(size_t(tw) * th * outBytes), called(direct.size());
    for (int kernel = 0; kernel < 3; ++kernel) {
      ScalerPtr s(MediaScalerCreate(kernel, tw, th, sw, sh));
      ASSERT_TRUE(s != nullptr);
      if (r.fetch8) {
        MediaScalerRun8(s.get(), direct.data(), tw * 4, src.data(), sw * r.bytes, r.fetch8,
                        palette.data(), nullptr);
        MediaScalerRun8(s.get(), called.data(), tw * 4, src.data(), sw * r.bytes,
                        pixeltest::Through8, &through, nullptr);
      } else {
        MediaScalerRunFloat(s.get(), direct.data(), tw * 16, src.data(), sw * r.bytes, r.fetchFloat,
                            nullptr, nullptr);
        MediaScalerRunFloat(s.get(), called.data(), tw * 16, src.data(), sw * r.bytes,
                            pixeltest::ThroughFloat, &through, nullptr);
      }
      EXPECT_EQ(direct, called) << "reader of " << r.bytes << " bytes, kernel " << kernel;
    }
  }
}

// Bottom-up pictures (still images) come with a negative pitch from their last row in memory.
TEST(MediaScaler, BottomUpSourcesReadThroughANegativePitch)
{
  std::mt19937 rng(12);
  const int sw = 23, sh = 11, tw = 17, th = 19;
  const std::vector<uint32_t> src = RandomPicture(rng, sw, sh);
  std::vector<uint32_t> flipped(src.size());
  for (int y = 0; y < sh; ++y)
    std::copy(src.begin() + y * sw, src.begin() + (y + 1) * sw,
              flipped.begin() + (sh - 1 - y) * sw);
  for (int kernel = 0; kernel < 3; ++kernel) {
    ScalerPtr s(MediaScalerCreate(kernel, tw, th, sw, sh));
    ASSERT_TRUE(s != nullptr);
    std::vector<uint32_t> out(size_t(tw) * th);
    // The source pointer is the start of the last row in memory, which is the top of the picture;
    // the pitch of -92 bytes then steps back towards the start of the buffer.
    MediaScalerRun8(s.get(), reinterpret_cast<uint8_t *>(out.data()), tw * 4,
                    reinterpret_cast<const uint8_t *>(flipped.data() + (sh - 1) * sw), -sw * 4,
                    MediaFetchBgraPremul, nullptr, nullptr);
    EXPECT_EQ(out, Scale8(src, sw, sh, tw, th, kernel, MediaFetchBgraPremul)) << kernel;
  }
}

TEST(MediaScaler, CreateRefusesEmptySizes)
{
  EXPECT_EQ(MediaScalerCreate(MEDIA_SCALE_CUBIC, 0, 5, 5, 5), nullptr);
  EXPECT_EQ(MediaScalerCreate(MEDIA_SCALE_CUBIC, 5, 5, 5, -1), nullptr);
  // 7 is not one of the three kernels, which the other tests number 0 to 2.
  EXPECT_EQ(MediaScalerCreate(7, 5, 5, 5, 5), nullptr);
  MediaScalerFree(nullptr);
}

}  // namespace
