// EXR stills: the half conversion and its kernels, the real files through the media input,
// save then load, and the channel orders.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyexr.h>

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

// The same as a float, NaNs and infinities built from their fields.
float HalfValueAsFloat(uint16_t h)
{
  if (((h >> 10) & 31) == 31) {
    uint32_t u = uint32_t(h & 0x8000) << 16 | 0x7F800000u | uint32_t(h & 1023) << 13;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  return std::copysign(float(HalfValue(h)), (h & 0x8000) ? -1.0f : 1.0f);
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

// A file written through tinyexr: each channel with its name, its stored type and its samples
// (floats, or integers for 32-bit unsigned channels).
struct Channel {
  const char *name;
  int type;
  std::vector<float> values;
  std::vector<uint32_t> counts;
};

bool WriteExr(const std::string &path, uint32_t w, uint32_t h, std::vector<Channel> channels)
{
  std::vector<EXRChannelInfo> info(channels.size());
  std::vector<int> in(channels.size()), out(channels.size());
  std::vector<unsigned char *> images(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    std::memset(&info[c], 0, sizeof info[c]);
    std::snprintf(info[c].name, sizeof info[c].name, "%s", channels[c].name);
    bool uint = channels[c].type == TINYEXR_PIXELTYPE_UINT;
    in[c] = uint ? TINYEXR_PIXELTYPE_UINT : TINYEXR_PIXELTYPE_FLOAT;
    out[c] = channels[c].type;
    images[c] = uint ? reinterpret_cast<unsigned char *>(channels[c].counts.data())
                     : reinterpret_cast<unsigned char *>(channels[c].values.data());
  }
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = int(channels.size());
  header.channels = info.data();
  header.pixel_types = in.data();
  header.requested_pixel_types = out.data();
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  EXRImage image;
  InitEXRImage(&image);
  image.num_channels = int(channels.size());
  image.images = images.data();
  image.width = int(w);
  image.height = int(h);
  unsigned char *memory = nullptr;
  const char *err = nullptr;
  size_t n = SaveEXRImageToMemory(&image, &header, &memory, &err);
  if (err)
    FreeEXRErrorMessage(err);
  if (!n)
    return false;
  WriteBytes(path, std::vector<uint8_t>(memory, memory + n));
  std::free(memory);
  return true;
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
    uint32_t w, h;
    int alpha = 0;
    MediaExrProbe((dir + "\\" + name).c_str(), &w, &h, &alpha);
    EXPECT_EQ(alpha, std::strncmp(name, "stripes", 7) == 0 || std::strncmp(name, "line", 4) == 0)
        << name;
  }
  Frame t08 = LoadFile(dir + "\\t08.exr");  // data window (30, 40) to (429, 339)
  EXPECT_EQ(t08.width, 400u);
  EXPECT_EQ(t08.height, 300u);
  // Every half value is somewhere in the file: every conversion is among the loaded samples.
  Frame all = LoadFile(dir + "\\AllHalfValues.exr");
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < all.px.size(); ++i)
    if (i % 4 != 3)
      seen.push_back(Bits(all.px[i]));
  std::sort(seen.begin(), seen.end());
  for (uint32_t hv = 0; hv < 65536; ++hv)
    ASSERT_TRUE(std::binary_search(seen.begin(), seen.end(), Bits(HalfValueAsFloat(uint16_t(hv)))))
        << hv;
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
  // PXR24 data, which the EXR library does not read: the header is refused already, so the
  // detector passes the file over and a load answers with the library's code.
  uint32_t pw, ph;
  int pa;
  EXPECT_FALSE(MediaExrProbe((dir + "\\WideFloatRange.exr").c_str(), &pw, &ph, &pa));
  std::vector<float> small(16, -7.0f);
  char text[MEDIA_EXR_ERROR_CHARS] = "";
  EXPECT_EQ(MediaExrLoad(small.data(), 2, 2, (dir + "\\WideFloatRange.exr").c_str(), text),
            TINYEXR_ERROR_UNSUPPORTED_FORMAT);
  EXPECT_STREQ(text, "Unknown compression type.");
  // Many tiles: the tile message.
  Frame tiles = LoadFile(dir + "\\GoldenGate.exr");
  EXPECT_EQ(tiles.width, 1262u);
  EXPECT_EQ(tiles.height, 860u);
  EXPECT_EQ(tiles.rc, -4);
  EXPECT_EQ(tiles.error, "Image is an unsupported tile format\n");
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
  // A file the loader refuses warns with its reason, once a frame, the picture staying black.
  VELK_REQUIRE_MEDIA(tiled, "exr\\GoldenGate.exr");
  g_messages.clear();
  MediaInput *in = OpenWith(tiled, "");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->srcWidth, 1262u);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_TRUE(Said("Couldn't read this EXR file: Image is an unsupported tile format\n", 4));
  EXPECT_EQ(reinterpret_cast<const float *>(in->outFrame + 9 * in->outPitch)[4 * 9], 0.0f);
  MediaInputClose(in);
  // PXR24 data: the detector passes it over.
  VELK_REQUIRE_MEDIA(pxr24, "exr\\WideFloatRange.exr");
  EXPECT_EQ(OpenWith(pxr24, "", nullptr), nullptr);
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

TEST(MediaExr, ChannelsOfMixedTypesAndMissingChannels)
{
  // 21 x 5: every row ends in a remainder of the four-pixel kernels.
  const uint32_t w = 21, h = 5, n = w * h;
  std::string dir = velktest::ScratchDir();
  std::vector<float> alpha(n), blue(n), green(n);
  std::vector<uint32_t> red(n);
  for (uint32_t i = 0; i < n; ++i) {
    alpha[i] = float(i) * 0.001f;     // float, kept exactly
    blue[i] = float(i % 64) / 8.0f;   // exact in half
    green[i] = -float(i % 32) / 4.0f; // exact in half
    red[i] = i * 1000u + 7u;          // unsigned, taken as its value
  }
  const int H = TINYEXR_PIXELTYPE_HALF, F = TINYEXR_PIXELTYPE_FLOAT, U = TINYEXR_PIXELTYPE_UINT;
  std::string mixed = dir + "\\mixed.exr";
  ASSERT_TRUE(WriteExr(mixed, w, h,
                       {{"A", F, alpha, {}}, {"B", H, blue, {}}, {"G", H, green, {}},
                        {"R", U, {}, red}}));
  Frame f = LoadFile(mixed);
  ASSERT_EQ(f.rc, 0) << f.error;
  ASSERT_EQ(f.width, w);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(f.px[i * 4 + 0], blue[i]) << i;
    ASSERT_EQ(f.px[i * 4 + 1], green[i]) << i;
    ASSERT_EQ(f.px[i * 4 + 2], float(red[i])) << i;
    ASSERT_EQ(f.px[i * 4 + 3], alpha[i]) << i;
  }
  // Colour missing: G alone, or the Y, RY, BY of a luminance file, loads nothing.
  std::vector<float> grey(n, 0.5f);
  struct Case {
    const char *file;
    std::vector<Channel> channels;
  } cases[] = {{"g.exr", {{"G", H, grey, {}}}},
               {"yc.exr", {{"BY", H, grey, {}}, {"RY", H, grey, {}}, {"Y", H, grey, {}}}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(WriteExr(dir + "\\" + c.file, w, h, c.channels));
    Frame m = LoadFile(dir + "\\" + c.file);
    EXPECT_EQ(m.rc, -4);
    EXPECT_EQ(m.error, "Three initial channels not found\n");
    for (float v : m.px)
      ASSERT_EQ(v, -7.0f);
  }
}

TEST(MediaExr, ResultCodesOfDamagedBytes)
{
  // The magic number 20000630, little-endian, then version 2 and no flags.
  const std::vector<uint8_t> head = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  std::vector<float> dst(16 * 16 * 4, -7.0f);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int rc;
  } cases[] = {
      {"seven bytes", std::vector<uint8_t>(head.begin(), head.begin() + 7), -4},
      {"other magic", {0x76, 0x2F, 0x31, 0x02, 2, 0, 0, 0, 0}, -1},
      {"version 1", {0x76, 0x2F, 0x31, 0x01, 1, 0, 0, 0, 0}, -2},
  };
  for (const Case &c : cases) {
    char error[MEDIA_EXR_ERROR_CHARS] = "";
    EXPECT_EQ(MediaExrDecode(dst.data(), 16, 16, c.bytes.data(), c.bytes.size(), "B;G;R;A", error),
              c.rc)
        << c.name;
  }
  char error[MEDIA_EXR_ERROR_CHARS] = "";
  EXPECT_EQ(MediaExrDecode(dst.data(), 16, 16, nullptr, 100, "B;G;R;A", error), -3);
  EXPECT_STREQ(error, "Invalid argument.\n");
  // A header cut after the magic: the header parser's own code, and nothing written.
  EXPECT_LT(MediaExrDecode(dst.data(), 16, 16, head.data(), head.size(), "B;G;R;A", error), 0);
  for (float v : dst)
    ASSERT_EQ(v, -7.0f);
  std::string dir = velktest::ScratchDir();
  EXPECT_EQ(MediaExrLoad(dst.data(), 16, 16, (dir + "\\none.exr").c_str(), error), -6);
  EXPECT_STREQ(error, "Cannot open file.");
  WriteBytes(dir + "\\empty.exr", {});
  EXPECT_EQ(MediaExrLoad(dst.data(), 16, 16, (dir + "\\empty.exr").c_str(), error), -5);
  EXPECT_STREQ(error, "File size is zero.");
}

TEST(MediaExr, InputsOnSeveralThreadsShareTheBufferCacheSoundly)
{
  // Two sizes, so that the one-slot cache is handed back and forth between different buffers.
  std::string dir = velktest::ScratchDir();
  const uint32_t sizes[2][2] = {{16, 16}, {24, 20}};
  std::string paths[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<float> frame(size_t(sizes[k][0]) * sizes[k][1] * 4, 0.25f * float(k + 1));
    paths[k] = dir + (k ? "\\b.exr" : "\\a.exr");
    ASSERT_EQ(MediaExrSave(frame.data(), sizes[k][0], sizes[k][1], 0, paths[k].c_str()), 0);
  }
  std::atomic<int> wrong{0};
  auto run = [&](int k) {
    for (int i = 0; i < 25; ++i) {
      MediaInput *in = OpenWith(paths[(k + i) % 2], "", nullptr);
      if (!in || !MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0)) {
        ++wrong;
      } else {
        float want = 0.25f * float((k + i) % 2 + 1);
        if (reinterpret_cast<const float *>(in->outFrame)[1] != want)
          ++wrong;
      }
      if (in)
        MediaInputClose(in);
    }
  };
  std::thread a(run, 0), b(run, 1), c(run, 0);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MediaExr, DetectorSizesFromTheDataWindowAsStored)
{
  // A saved 16 x 16 file with its data window rewritten: inverted, too wide, and spanning the
  // whole integer range (whose width overflows 32 bits) are refused; a window away from the
  // origin keeps its size.
  std::string dir = velktest::ScratchDir();
  std::vector<float> frame(16 * 16 * 4, 0.5f);
  ASSERT_EQ(MediaExrSave(frame.data(), 16, 16, 0, (dir + "\\w.exr").c_str()), 0);
  FILE *f = std::fopen((dir + "\\w.exr").c_str(), "rb");
  ASSERT_TRUE(f != nullptr);
  std::vector<uint8_t> bytes(4096);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  const char tag[] = "dataWindow\0box2i";
  auto at = std::search(bytes.begin(), bytes.end(), tag, tag + sizeof tag);
  ASSERT_NE(at, bytes.end());
  const size_t box = size_t(at - bytes.begin()) + sizeof tag + 4;  // after the size field
  struct Case {
    int32_t minX, minY, maxX, maxY;
    bool accepted;
    uint32_t width, height;
  } cases[] = {{0, 0, 15, 15, true, 16, 16},
               {100, -50, 115, -35, true, 16, 16},
               {10, 0, 8, 15, false, 0, 0},
               {0, 0, 16384, 15, false, 0, 0},
               {0, 0, 16383, 15, true, 16384, 16},
               {INT32_MIN, 0, INT32_MAX, 15, false, 0, 0}};
  for (const Case &c : cases) {
    const int32_t v[4] = {c.minX, c.minY, c.maxX, c.maxY};
    std::memcpy(bytes.data() + box, v, 16);
    WriteBytes(dir + "\\p.exr", bytes);
    uint32_t w = 0, h = 0;
    int alpha = 1;
    EXPECT_EQ(MediaExrProbe((dir + "\\p.exr").c_str(), &w, &h, &alpha) != 0, c.accepted)
        << c.minX << " " << c.maxX;
    if (c.accepted) {
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
      EXPECT_EQ(alpha, 0);
    }
  }
}
