// EXR stills: the half conversion and its kernels, the real files through the media input,
// save then load, and the channel orders.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/exr.h"
#include "media/media.h"
#include "media_kit.h"
#include "testsupport.h"

using namespace mediatest;

namespace {

uint32_t Bits(float f)
{
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The value of a half worked out from its fields.
double HalfValue(uint16_t h)
{
  int e = (h >> 10) & 31, m = h & 1023;
  double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(1024.0 + m, e - 25);
  return (h & 0x8000) ? -v : v;
}

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<float> px;
  int rc = -99;
  std::string error;
};

Frame LoadFile(const std::string &path)
{
  Frame f;
  int alpha;
  if (!MediaExrProbe(path.c_str(), &f.width, &f.height, &alpha))
    return f;
  f.px.assign(size_t(f.width) * f.height * 4, -7.0f);
  char error[MEDIA_EXR_ERROR_CHARS] = "";
  f.rc = MediaExrLoad(f.px.data(), f.width, f.height, path.c_str(), error);
  f.error = error;
  return f;
}

}  // namespace

TEST(MediaExr, HalfConversionAndKernelsAreExactOnEveryValue)
{
  EXPECT_EQ(MediaHalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(MediaHalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(MediaHalfToFloat(0x7C00), INFINITY);
  EXPECT_EQ(MediaHalfToFloat(0xC000), -2.0f);
  std::vector<uint16_t> halves(65536);
  for (uint32_t i = 0; i < 65536; ++i) {
    halves[i] = uint16_t(i);
    float f = MediaHalfToFloat(uint16_t(i));
    if (((i >> 10) & 31) == 31) {  // infinities and NaNs keep sign and payload
      EXPECT_EQ(Bits(f), (i & 0x8000) << 16 | 0x7F800000u | (i & 1023) << 13) << i;
    } else {
      ASSERT_EQ(double(f), HalfValue(uint16_t(i))) << i;
    }
    if (i == 0x8000) {
      EXPECT_TRUE(std::signbit(f));
    }
  }
  // Every kernel against the plain conversion, at widths that leave every remainder.
  std::vector<float> floats(65536);
  for (uint32_t i = 0; i < 65536; ++i)
    floats[i] = MediaHalfToFloat(uint16_t(i * 40503u));
  for (uint32_t width : {65533u, 7u, 1u}) {
    for (int half = 0; half < 2; ++half)
      for (int alpha = 0; alpha < 2; ++alpha) {
        const uint16_t *h = halves.data();
        const float *f = floats.data();
        const void *planes[4] = {half ? (const void *)(h + 1) : (const void *)(f + 1),
                                 half ? (const void *)(h + 2) : (const void *)(f + 2),
                                 half ? (const void *)h : (const void *)f,
                                 alpha ? (half ? (const void *)(h + 3) : (const void *)(f + 3))
                                       : nullptr};
        std::vector<float> a(size_t(width) * 4), b(size_t(width) * 4);
        MediaExrRowFn fn = half ? (alpha ? MediaExrInterleaveHalf4 : MediaExrInterleaveHalf3)
                                : (alpha ? MediaExrInterleaveFloat4 : MediaExrInterleaveFloat3);
        fn(a.data(), width, planes);
        MediaExrInterleavePlain(b.data(), width, planes, half);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0)
            << "width " << width << " half " << half << " alpha " << alpha;
      }
  }
}

TEST(MediaExr, RealFiles)
{
  VELK_REQUIRE_MEDIA(dir, "exr");
  // The four compressions of one picture give the same samples.
  Frame none = LoadFile(dir + "\\comp_none.exr");
  ASSERT_EQ(none.rc, 0) << none.error;
  for (const char *name : {"comp_piz.exr", "comp_zip.exr", "comp_zips.exr"}) {
    Frame f = LoadFile(dir + "\\" + name);
    ASSERT_EQ(f.rc, 0) << name << f.error;
    EXPECT_EQ(f.px, none.px) << name;
  }
  // Alpha present in these, and the data window size of t08.
  for (const char *name : {"stripes.exr", "lineOrder_decreasing.exr", "t08.exr",
                           "float_rgb_zip_10x20.exr", "AllHalfValues.exr"}) {
    Frame f = LoadFile(dir + "\\" + name);
    EXPECT_EQ(f.rc, 0) << name << f.error;
  }
  Frame bright = LoadFile(dir + "\\BrightRings.exr");
  ASSERT_EQ(bright.rc, 0);
  float top = 0;
  for (float v : bright.px)
    top = std::max(top, v);
  EXPECT_GT(top, 1.5f);
  Frame nanInf = LoadFile(dir + "\\BrightRingsNanInf.exr");
  ASSERT_EQ(nanInf.rc, 0);
  int nans = 0, infs = 0;
  for (float v : nanInf.px) {
    nans += std::isnan(v);
    infs += std::isinf(v);
  }
  EXPECT_GT(nans, 0);
  EXPECT_GT(infs, 0);
  // G alone: refused, by the header probe or for its missing channels.
  Frame g = LoadFile(dir + "\\WideFloatRange.exr");
  EXPECT_NE(g.rc, 0);
  if (g.rc == -4) {
    EXPECT_EQ(g.error, "Three initial channels not found\n");
  }
  // Many tiles: refused (by the size probe already, or by the tile check).
  Frame tiles = LoadFile(dir + "\\GoldenGate.exr");
  EXPECT_NE(tiles.rc, 0);
  if (tiles.rc == -4) {
    EXPECT_EQ(tiles.error, "Image is an unsupported tile format\n");
  }
  // A damaged file is refused, the destination untouched.
  Frame damaged = LoadFile(dir + "\\comp_short_decode_piz.exr");
  EXPECT_LT(damaged.rc, 0);
  for (float v : damaged.px)
    ASSERT_EQ(v, -7.0f);
}

TEST(MediaExr, RealFileThroughTheMediaInput)
{
  VELK_REQUIRE_MEDIA(path, "exr\\comp_piz.exr");
  Frame direct = LoadFile(path);
  ASSERT_EQ(direct.rc, 0);
  for (int round = 0; round < 2; ++round) {  // the second open takes the cached buffer
    MediaInput *in = OpenWith(path, "");
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(in->description, "OpenEXR still image");
    EXPECT_EQ(in->kind, MIK_EXR);
    EXPECT_EQ(in->isHdr, 1);
    EXPECT_EQ(in->nits, 10000u);
    EXPECT_EQ(in->srcWidth, direct.width);
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    const float *p = reinterpret_cast<const float *>(in->outFrame + 7 * in->outPitch) + 4 * 9;
    const float *q = direct.px.data() + (size_t(7) * direct.width + 9) * 4;
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(p[c], q[c]) << c;
    MediaInputClose(in);
  }
}

TEST(MediaExr, SaveThenLoad)
{
  std::string dir = velktest::ScratchDir();
  const uint32_t w = 37, h = 21;
  std::vector<float> frame(size_t(w) * h * 4);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = float((i * 7919) % 1000) / 250.0f;  // 0 to 4, above 1 kept
  for (int keep = 0; keep < 2; ++keep) {
    std::string path = dir + (keep ? "\\alpha.exr" : "\\plain.exr");
    ASSERT_EQ(MediaExrSave(frame.data(), w, h, keep, path.c_str()), 0);
    Frame f = LoadFile(path);
    ASSERT_EQ(f.rc, 0) << f.error;
    ASSERT_EQ(f.width, w);
    for (size_t i = 0; i < frame.size(); ++i) {
      float want = (i % 4 == 3 && !keep) ? 1.0f : frame[i];
      ASSERT_NEAR(f.px[i], want, want / 1024.0f + 1e-6f) << i;
    }
    // The index order: channels 1, 2, 3 and 0 of the sorted list (A, B, G, R).
    if (keep) {
      SetEnvironmentVariableA("VELK_USE_FIXED_EXR_ORDER", "1");
      Frame fixed = LoadFile(path);
      SetEnvironmentVariableA("VELK_USE_FIXED_EXR_ORDER", nullptr);
      EXPECT_EQ(fixed.px, f.px);
    } else {
      // Only three channels: the fourth position's digit is past the list; alpha becomes 1.
      SetEnvironmentVariableA("VELK_USE_FIXED_EXR_ORDER", "1");
      Frame fixed = LoadFile(path);
      SetEnvironmentVariableA("VELK_USE_FIXED_EXR_ORDER", nullptr);
      EXPECT_EQ(fixed.rc, -4);
      EXPECT_EQ(fixed.error, "Three initial channels not found\n");
    }
  }
  // A destination of another size is refused, not overrun.
  std::vector<float> small(16 * 16 * 4, -7.0f);
  EXPECT_EQ(MediaExrLoad(small.data(), 16, 16, (dir + "\\plain.exr").c_str(), nullptr), -4);
  EXPECT_EQ(small[0], -7.0f);
  // Sizes, and a file that cannot be created.
  std::vector<float> sixteen(size_t(16) * 100 * 4, 0.5f);
  EXPECT_EQ(MediaExrSave(sixteen.data(), 15, 100, 1, (dir + "\\narrow.exr").c_str()), -3);
  EXPECT_EQ(GetFileAttributesA((dir + "\\narrow.exr").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(MediaExrSave(sixteen.data(), 16, 16, 1, (dir + "\\ok.exr").c_str()), 0);
  EXPECT_EQ(MediaExrSave(sixteen.data(), 16, 16, 1, (dir + "\\no\\such\\dir.exr").c_str()), -6);
}
