// Output writers: the naming and delay rules, the pixel conversions, and each still kind written
// and read back through the kit's and the EXR readers.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/exr.h"
#include "media/imagekit.h"
#include "media/media.h"
#include "media_kit.h"
#include "media/output.h"
#include "testsupport.h"

namespace {

// Drives the output writers through their public calls: open with a path, frame count, rate, size,
// pitch and flags, write frames, then close for the total byte count. Results are checked on disk,
// by reading files back with the kit, the EXR loader or the media input and comparing them with
// the source pixels. Files go to a scratch directory. Messages passed to the Record callback
// gather in this list, which outlives a single test, so a test that counts them has to clear it
// first.
std::vector<std::string> g_said;
// Joins code and text into one string, such as "2:Unsupported...", so that a single comparison
// covers both. A null text is kept as an empty one.
uint8_t Record(const char *text, int code)
{
  g_said.push_back(std::to_string(code) + ":" + (text ? text : ""));
  return 0;
}

// Turns a refusal into "-", which lets the table list refused and accepted names in the same
// column.
std::string Name(const char *path, uint32_t frames, uint32_t number, int palette = 0)
{
  char out[MEDIA_PATH_CHARS];
  return MediaOutputStillName(out, sizeof out, path, frames, number, palette) ? out : "-";
}

TEST(MediaOutput, NamingTable)
{
  // The number is padded to the digits of the frame count, not of the last index: 10 frames give
  // two digits, so frame 9 is "09", and 12000 frames give five. Counts of 0 and 1 add no number.
  // The extension is matched without regard to case but keeps its spelling in the result.
  struct Case {
    const char *path;
    uint32_t frames, number;
    int palette;
    const char *expected;
  } cases[] = {
      {"c:\\v\\clip.png", 250, 0, 0, "c:\\v\\clip000.png"},
      {"c:\\v\\clip.png", 250, 249, 0, "c:\\v\\clip249.png"},
      {"clip.png", 1, 0, 0, "clip.png"},
      {"clip.png", 0, 0, 0, "clip.png"},
      {"clip.png", 10, 9, 0, "clip09.png"},
      {"clip.png", 2, 1, 0, "clip1.png"},
      {"clip.png", 12000, 7, 0, "clip00007.png"},
      {"clip.png", 5, 123, 0, "clip123.png"},  // wider than its field: in full
      {"Shot.Png", 250, 3, 0, "Shot003.Png"},
      {"a.b.jpg", 100, 4, 0, "a.b004.jpg"},
      {"100%d%s.tga", 10, 1, 0, "100%d%s01.tga"},  // '%' is literal
      {"x.EXR", 1000, 2, 0, "x0002.EXR"},
      {"anim.gif", 50, 0, 1, "anim.gif"},
      {"anim.gif", 50, 0, 0, "-"},  // GIF needs palette frames
      {"a.jpeg", 10, 0, 0, "-"},
      {"a.tiff", 10, 0, 0, "-"},
      {"noextension", 10, 0, 0, "-"},
      {"movie.mp4", 10, 0, 0, "-"},  // no still
  };
  for (const Case &c : cases)
    EXPECT_EQ(Name(c.path, c.frames, c.number, c.palette), c.expected) << c.path;
  EXPECT_EQ(MediaOutputKindOf(".avi", 0), uint32_t(MOK_VIDEO));
  EXPECT_EQ(MediaOutputKindOf(".Tif", 1), uint32_t(MOK_TIFF));
  EXPECT_EQ(MediaOutputKindOf(".gif", 0), uint32_t(MOK_NONE));
}

TEST(MediaOutput, GifDelaysAndConversions)
{
  // Delays are in hundredths of a second with the fraction dropped: 100 / 15 = 6.67 gives 6, 100 x
  // 1001 / 30000 = 3.34 gives 3, and half a frame per second gives 200.
  EXPECT_EQ(MediaOutputGifDelay(15, 1), 6);
  EXPECT_EQ(MediaOutputGifDelay(30000, 1001), 3);
  EXPECT_EQ(MediaOutputGifDelay(1, 2), 200);
  EXPECT_EQ(MediaFloatToByte(1.5f), 255);
  EXPECT_EQ(MediaFloatToByte(-0.2f), 0);
  // 0.999 x 255 = 254.7, so this case tells dropping the fraction from rounding, which would give
  // 255.
  EXPECT_EQ(MediaFloatToByte(0.999f), 254);
  EXPECT_EQ(MediaFloatToByte(1.0f), 255);
  // NaN fails every ordered comparison, so a clamp can let it through; both signs have to end at
  // 0.
  EXPECT_EQ(MediaFloatToByte(std::nanf("")), 0);
  EXPECT_EQ(MediaFloatToByte(-std::nanf("")), 0);
  uint8_t px[4] = {128, 0, 255, 128};
  float f[4];
  MediaRgba8ToLinearFloat(f, px, 1, 1, 4);
  // (128 / 255) ^ 2.2 = 0.2195. The piecewise sRGB curve would give 0.2159, outside the tolerance.
  // Alpha is only scaled: 128 / 255 = 0.502.
  EXPECT_NEAR(f[0], 0.2195, 0.0005);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_NEAR(f[3], 0.502, 0.0005);
}

// A test picture: every channel a different function of x and y.
std::vector<uint8_t> Picture(int w, int h, int pitch)
{
  // The columns between w and pitch keep 0xEE, so a writer that steps rows by the width picks up
  // padding and shifts the picture.
  std::vector<uint8_t> p(size_t(pitch) * h * 4, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &p[(size_t(y) * pitch + x) * 4];
      q[0] = uint8_t(x * 7 + y);
      q[1] = uint8_t(y * 5 + 3);
      q[2] = uint8_t(x ^ y);
      q[3] = uint8_t(x + y * 11);
    }
  return p;
}

bool Exists(const std::string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

uint64_t SizeOf(const std::string &p)
{
  // Opening at the end makes the read position the file size. A file that can't be opened counts
  // as 0, so a missing still shows up as a size mismatch.
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  return f ? uint64_t(f.tellg()) : 0;
}

// Every still kind: two frames written, read back through the readers.
TEST(MediaOutput, StillsWriteThenRead)
{
  const int w = 37, h = 23, pitch = 40;
  std::vector<uint8_t> pic = Picture(w, h, pitch);
  std::string dir = velktest::ScratchDir();
  // alpha says whether the writer should report and keep the fourth channel; exact is 0 for JPEG,
  // whose loss rules out comparing bytes.
  struct Kind {
    const char *ext;
    KitFormat format;
    int alpha;
    int exact;
  } kinds[] = {{".png", KIT_PNG, 1, 1}, {".tga", KIT_TGA, 1, 1}, {".bmp", KIT_BMP, 0, 1},
               {".tif", KIT_TIFF, 0, 1}, {".jpg", KIT_JPEG, 0, 0}};
  for (const Kind &k : kinds) {
    std::string path = dir + "\\clip" + k.ext;
    MediaOutput *o = MediaOutputOpen(nullptr, path.c_str(), 2, 25, 1, w, h, pitch, Record,
                                     MOF_NO_OVERWRITE_QUESTION | MOF_KEEP_ALPHA);
    ASSERT_NE(o, nullptr) << k.ext;
    EXPECT_EQ(o->supportsAlpha, k.alpha) << k.ext;
    MediaOutputWriteFrame(o, pic.data(), nullptr);
    MediaOutputWriteFrame(o, pic.data(), nullptr);
    EXPECT_EQ(o->error, 0);
    // Two frames need one digit, hence clip0 and clip1.
    std::string first = dir + "\\clip0" + k.ext, second = dir + "\\clip1" + k.ext;
    // Measured before the close, so both stills must already be complete under their final names
    // by then.
    uint64_t expected = SizeOf(first) + SizeOf(second);
    // Starts at 1 so that the check below proves the close stored a 0.
    int failed = 1;
    EXPECT_EQ(MediaOutputClose(o, 0, &failed), expected);
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(Exists(first + ".tmp"));
    KitImage img{}, alpha{};
    ASSERT_EQ(KitImageAlloc(&img, w, h, 24), KIT_OK);
    ASSERT_EQ(KitImageAlloc(&alpha, w, h, 8), KIT_OK);
    // Reads the second still, which also shows that the writer moved on to a new file. The format
    // is named by the table rather than detected.
    ASSERT_EQ(KitLoadWithAlpha(k.format, second.c_str(), &img, &alpha), KIT_OK) << k.ext;
    double err = 0;
    int alphaWrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *s = &pic[(size_t(y) * pitch + x) * 4];
        const uint8_t *d = KitRow(&img, y) + 3 * x;
        for (int c = 0; c < 3; ++c) {
          if (k.exact) {
            ASSERT_EQ(d[c], s[c]) << k.ext << " " << x << "," << y;
          }
          err += double(d[c] - s[c]) * double(d[c] - s[c]);
        }
        uint8_t a = KitRow(&alpha, y)[x];
        // Formats without alpha must load as fully opaque, 255 in each pixel.
        alphaWrong += a != (k.alpha ? s[3] : 255);
      }
    EXPECT_EQ(alphaWrong, 0) << k.ext;
    // The mean squared error is taken over all w x h x 3 samples. The 1e-9 keeps the division
    // defined when a lossless format leaves no error; the result is then about 138 dB.
    double psnr = 10 * std::log10(255.0 * 255.0 / (err / (w * h * 3) + 1e-9));
    EXPECT_GT(psnr, 30.0) << k.ext;
    KitImageFree(&img);
    KitImageFree(&alpha);
    if (!k.exact)
      continue;
    // The same still through the media input: the pixels the output was given, alpha aside.
    MediaInput *in = mediatest::OpenWith(first, "");
    ASSERT_NE(in, nullptr) << k.ext;
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0)) << k.ext;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t given;
        std::memcpy(&given, &pic[(size_t(y) * pitch + x) * 4], 4);
        // Copied as a little-endian word, the fourth byte of a pixel lands in the top bits, so the
        // mask drops alpha and compares the three colour bytes.
        wrong += (mediatest::Pixel(in, uint32_t(x), uint32_t(y)) & 0xFFFFFF) != (given & 0xFFFFFF);
      }
    EXPECT_EQ(wrong, 0) << k.ext;
    MediaInputClose(in);
  }
}

// Float frames of width 1001 at pitch 1004 reach PNG and EXR without skew.
TEST(MediaOutput, FloatFramesWithPitch)
{
  const int w = 1001, h = 17, pitch = 1004;
  // The padding of 9.0 lies far above the picture's range of 0 to 255/256, so a padding sample
  // taken for a pixel stands out in both formats.
  std::vector<float> frame(size_t(pitch) * h * 4, 9.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        frame[(size_t(y) * pitch + x) * 4 + c] = float((x * 3 + y * 7 + c * 50) % 256) / 256.0f;
  std::string dir = velktest::ScratchDir();
  for (const char *ext : {".png", ".exr"}) {
    // One frame adds no number, so the files are f.png and f.exr.
    std::string path = dir + "\\f" + ext;
    MediaOutput *o = MediaOutputOpen(nullptr, path.c_str(), 1, 25, 1, w, h, pitch, Record,
                                     MOF_NO_OVERWRITE_QUESTION | MOF_FLOAT_FRAMES |
                                         MOF_KEEP_ALPHA);
    ASSERT_NE(o, nullptr);
    MediaOutputWriteFrame(o, frame.data(), nullptr);
    EXPECT_EQ(o->error, 0);
    EXPECT_GT(MediaOutputClose(o), 0u);
  }
  KitImage img{}, alpha{};
  ASSERT_EQ(KitImageAlloc(&img, w, h, 24), KIT_OK);
  ASSERT_EQ(KitImageAlloc(&alpha, w, h, 8), KIT_OK);
  ASSERT_EQ(KitLoadWithAlpha(KIT_PNG, (dir + "\\f.png").c_str(), &img, &alpha), KIT_OK);
  // The loaded picture is packed, so its rows are w pixels apart while the source rows are pitch
  // apart.
  std::vector<float> back(size_t(w) * h * 4);
  char error[MEDIA_EXR_ERROR_CHARS];
  ASSERT_EQ(MediaExrLoad(back.data(), w, h, (dir + "\\f.exr").c_str(), error), 0) << error;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float *s = &frame[(size_t(y) * pitch + x) * 4];
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(KitRow(&img, y)[3 * x + c], MediaFloatToByte(s[c])) << x << "," << y;
      ASSERT_EQ(KitRow(&alpha, y)[x], MediaFloatToByte(s[3]));
      // The relative part, 1/1024, is the step of a half float with its 10 fraction bits; the
      // constant covers values near zero.
      for (int c = 0; c < 4; ++c)
        ASSERT_NEAR(back[(size_t(y) * w + x) * 4 + c], s[c], s[c] / 1024.0 + 1e-4)
            << x << "," << y;
    }
  KitImageFree(&img);
  KitImageFree(&alpha);
}

// A GIF grows by a frame per write with each frame's palette and the delay; the previous file
// stays until the new one is complete, and a discarded one leaves it untouched.
TEST(MediaOutput, GifWithPalettesAndDelays)
{
  const int w = 20, h = 10;
  std::string dir = velktest::ScratchDir();
  std::string path = dir + "\\anim.gif";
  {
    // The inner scope closes the stream, so the 8 bytes are on disk before the writer opens the
    // same path.
    std::ofstream old(path, std::ios::binary);
    old << "previous";
  }
  std::vector<uint8_t> frame(size_t(w) * h);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = uint8_t(i % 5);
  uint8_t palettes[3][768];
  // The five entries in use have first components 0 to 36 in frame 0, 40 to 76 in frame 1 and 80
  // to 116 in frame 2, so a frame shown with another frame's palette can't match.
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 768; ++i)
      palettes[f][i] = uint8_t(i * 3 + f * 40);

  MediaOutput *o = MediaOutputOpen(nullptr, path.c_str(), 3, 15, 1, w, h, w, Record,
                                   MOF_NO_OVERWRITE_QUESTION | MOF_PALETTE_FRAMES);
  ASSERT_NE(o, nullptr);
  MediaOutputWriteFrame(o, frame.data(), palettes[0]);
  EXPECT_EQ(SizeOf(path), 8u);  // untouched while the GIF grows
  // The 1 discards the output: one of the three announced frames was written, and the old file
  // must survive.
  MediaOutputClose(o, 1);
  EXPECT_EQ(SizeOf(path), 8u);

  o = MediaOutputOpen(nullptr, path.c_str(), 3, 15, 1, w, h, w, Record,
                      MOF_NO_OVERWRITE_QUESTION | MOF_PALETTE_FRAMES);
  ASSERT_NE(o, nullptr);
  for (auto &p : palettes)
    MediaOutputWriteFrame(o, frame.data(), p);
  EXPECT_EQ(o->error, 0);
  uint64_t total = MediaOutputClose(o);
  EXPECT_EQ(total, SizeOf(path));
  KitInfo info{};
  ASSERT_EQ(KitInfoRead(KIT_GIF, path.c_str(), &info), KIT_OK);
  EXPECT_EQ(info.frameCount, 3);
  EXPECT_EQ(info.loopCount, 60000);
  KitImage img{};
  ASSERT_EQ(KitImageAlloc(&img, w, h, 8), KIT_OK);
  for (int f = 0; f < 3; ++f) {
    KitGifFrame fi{};
    ASSERT_EQ(KitGifFrameInfo(path.c_str(), f, &fi), KIT_OK);
    EXPECT_EQ(fi.delay, 6);
    EXPECT_EQ(fi.transparent, -1);
    ASSERT_EQ(KitLoadGifFrame(path.c_str(), f, &img), KIT_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t i = KitRow(&img, y)[x];
        uint8_t want = frame[size_t(y) * w + x];
        // Compares colours rather than indices, so the writer may reorder palette entries. The
        // given palettes start with red, while the kit's entries hold red at index 2.
        ASSERT_EQ(img.palette[i][2], palettes[f][3 * want]);
        ASSERT_EQ(img.palette[i][1], palettes[f][3 * want + 1]);
        ASSERT_EQ(img.palette[i][0], palettes[f][3 * want + 2]);
      }
  }
  KitImageFree(&img);
}

TEST(MediaOutput, RefusalsAndPaletteExpansion)
{
  // Earlier tests pass the same callback, so old messages would upset the count below.
  g_said.clear();
  std::string dir = velktest::ScratchDir();
  EXPECT_EQ(MediaOutputOpen(nullptr, (dir + "\\a.gif").c_str(), 2, 25, 1, 8, 8, 8, Record,
                            MOF_NO_OVERWRITE_QUESTION),
            nullptr);
  EXPECT_EQ(MediaOutputOpen(nullptr, (dir + "\\a.jpeg").c_str(), 2, 25, 1, 8, 8, 8, Record,
                            MOF_NO_OVERWRITE_QUESTION | MOF_QUIET),
            nullptr);
  // Both opens are refused, but MOF_QUIET silences the second, which leaves one message.
  ASSERT_EQ(g_said.size(), 1u);
  EXPECT_EQ(g_said[0], "2:Unsupported output file type or color depth.");
  // Palette frames to a 24-bit writer are expanded through their palette.
  uint8_t frame[4] = {0, 1, 2, 1}, palette[768] = {};
  // Entry 1 becomes (39, 52, 65) and entry 2 (78, 91, 104): three different components show a
  // swapped channel order.
  for (int i = 0; i < 768; ++i)
    palette[i] = uint8_t(i * 13);
  std::string path = dir + "\\p.bmp";
  MediaOutput *o = MediaOutputOpen(nullptr, path.c_str(), 1, 25, 1, 2, 2, 2, Record,
                                   MOF_NO_OVERWRITE_QUESTION | MOF_PALETTE_FRAMES);
  ASSERT_NE(o, nullptr);
  MediaOutputWriteFrame(o, frame, palette);
  MediaOutputClose(o);
  KitImage img{};
  ASSERT_EQ(KitImageAlloc(&img, 2, 2, 24), KIT_OK);
  ASSERT_EQ(KitLoad(KIT_BMP, path.c_str(), &img), KIT_OK);
  for (int i = 0; i < 4; ++i) {
    // Pixel 3 is row 1, column 1 and has index 1, so its bytes must read 65, 52, 39, blue first.
    const uint8_t *d = KitRow(&img, i / 2) + 3 * (i % 2);
    EXPECT_EQ(d[2], palette[3 * frame[i]]);
    EXPECT_EQ(d[1], palette[3 * frame[i] + 1]);
    EXPECT_EQ(d[0], palette[3 * frame[i] + 2]);
  }
  KitImageFree(&img);
}

}  // namespace
