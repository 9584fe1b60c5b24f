// Still images as inputs: every kit kind through the media input, alpha, paletted sources kept
// paletted, animated GIFs, lists and numbered sequences of stills, refused and missing files.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/imagekit.h"
#include "foundation/foundation.h"
#include "media/media.h"
#include "media_kit.h"
#include "testsupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

using namespace mediatest;

namespace {

// Colour of pixel (x, y) of picture k: red from x, green from y, blue from k.
uint32_t Colour(int x, int y, int k) { return uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | uint32_t(k * 50); }

// Pixels are appended row by row from y = 0 as R, G, B bytes with no row padding, so the stride is
// w * channels. With four channels the alpha byte is x * 50 + y, which gives pixel (3, 1) alpha
// 151. The casts keep the low byte, so large coordinates wrap instead of failing.
std::vector<uint8_t> Rgb(int w, int h, int k, int channels = 3)
{
  std::vector<uint8_t> p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = Colour(x, y, k);
      p.insert(p.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
      if (channels == 4)
        p.push_back(uint8_t(x * 50 + y));
    }
  return p;
}

// A kit image of the picture: 24-bit, or 8-bit with the colours as its palette.
void KitPicture(KitImage *image, int w, int h, int k, int bits)
{
  // A failed ASSERT returns from this helper alone, and the calling test carries on. On success
  // the caller owns the pixels and has to call KitImageFree.
  ASSERT_EQ(KitImageAlloc(image, w, h, bits), KIT_OK);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = Colour(x, y, k);
      uint8_t *row = KitRow(image, y);
      if (bits == 24) {
        // Kit rows store blue first, the reverse of Rgb, so both helpers describe the same picture
        // for the same k.
        row[3 * x] = uint8_t(c), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c >> 16);
      } else {
        // Each pixel gets its own palette entry, numbered by position, so w * h must not exceed
        // 256. In a 5x3 picture pixel (4, 2) has index 2 * 5 + 4 = 14, and
        // PalettedSourcesStayPaletted relies on this numbering.
        int i = y * w + x;
        row[x] = uint8_t(i);
        image->palette[i][0] = uint8_t(c), image->palette[i][1] = uint8_t(c >> 8);
        image->palette[i][2] = uint8_t(c >> 16);
      }
    }
}

// Frame colours come from k, so a test can tell which frame it was given. Above k = 5 the blue
// value passes 255 and spills into green: k = 6 gives 300, which in row 2 becomes blue 44 and
// green 121. Comparisons still hold because both sides start from the same Colour value.
void WriteGif(const std::string &path, int frames, int delay, int first = 0)
{
  const int w = 5, h = 3;
  // Frames are appended, so an older file has to go first: AnimatedGifRunsAtItsDelay writes the
  // same name twice and expects 10 frames both times, not 20. The result is ignored because the
  // file may not exist yet.
  DeleteFileA(path.c_str());
  for (int k = first; k < first + frames; ++k) {
    KitImage image;
    KitPicture(&image, w, h, k, 8);
    KitGifAppend a = {w, h, 0, 60000, 0, 0, delay};
    ASSERT_EQ(KitGifAppendFrame(path.c_str(), &image, &a), KIT_OK);
    KitImageFree(&image);
  }
}

// Closes the input at the end of the scope, also when a fatal assertion returns early. Inside a
// loop this means the input is closed before the next pass opens another. Create it after the null
// check on the input.
struct Closer {
  MediaInput *in;
  ~Closer() { MediaInputClose(in); }
};

// Returns the largest difference over the three low bytes and ignores the top one, so alpha never
// counts. For 0x0A0000 and 0x000500 the differences are 10, 5 and 0, and the result is 10.
int ChannelDiff(uint32_t a, uint32_t b)
{
  int worst = 0;
  for (int s = 0; s < 24; s += 8) {
    int d = std::abs(int((a >> s) & 255) - int((b >> s) & 255));
    worst = d > worst ? d : worst;
  }
  return worst;
}

}  // namespace

TEST(MediaStill, EveryKindOpensAndDelivers)
{
  std::string dir = velktest::ScratchDir();
  const int w = 5, h = 3;
  std::vector<uint8_t> rgb = Rgb(w, h, 1);
  stbi_write_png((dir + "\\a.png").c_str(), w, h, 3, rgb.data(), w * 3);
  stbi_write_bmp((dir + "\\a.bmp").c_str(), w, h, 3, rgb.data());
  stbi_write_tga((dir + "\\a.tga").c_str(), w, h, 3, rgb.data());
  KitImage image;
  KitPicture(&image, w, h, 1, 24);
  ASSERT_EQ(KitSaveJpeg((dir + "\\a.jpg").c_str(), &image, 100), KIT_OK);
  ASSERT_EQ(KitSaveTiffLzw((dir + "\\a.tif").c_str(), &image), KIT_OK);
  KitImageFree(&image);
  // The last argument makes the single frame picture 1, as in the other files, so one loop can
  // compare all six with Colour(x, y, 1).
  WriteGif(dir + "\\a.gif", 1, 10, 1);
  struct Case {
    const char *file;
    uint32_t kind;
    const char *description;
    // Largest channel error accepted. JPEG loses a little even at quality 100; the other formats
    // must return the exact colours.
    int tolerance;
  };
  const Case kCases[] = {
      {"a.png", MIK_PNG, "PNG still image", 0},  {"a.bmp", MIK_BMP, "BMP still image", 0},
      {"a.tga", MIK_TGA, "TGA still image", 0},  {"a.jpg", MIK_JPEG, "JPEG still image", 12},
      {"a.tif", MIK_TIFF, "TIF still image", 0}, {"a.gif", MIK_GIF, "GIF still image", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    MediaInput *in = OpenWith(dir + "\\" + c.file, "");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    EXPECT_EQ(in->kind, c.kind);
    EXPECT_STREQ(in->description, c.description);
    EXPECT_EQ(in->outWidth, uint32_t(w));
    EXPECT_EQ(in->outHeight, uint32_t(h));
    EXPECT_EQ(in->frameCount, 1u);
    // A lone still runs at 15 frames per second. This holds for the GIF too, although its delay of
    // 10 hundredths would mean 10 per second if it were animated.
    EXPECT_EQ(in->outRateNum, 15u);
    EXPECT_EQ(in->outRateDen, 1u);
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    // The worst error of the whole picture is collected first, so a bad decode reports one number
    // instead of a failure for each pixel.
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int d = ChannelDiff(Pixel(in, uint32_t(x), uint32_t(y)), Colour(x, y, 1));
        worst = d > worst ? d : worst;
      }
    EXPECT_LE(worst, c.tolerance);
  }
  // Without an extension the fallback list finds the BMP.
  MediaInput *in = OpenWith(dir + "\\a", "");
  // Six files share the stem "a" here, so this also pins down that the BMP is chosen ahead of the
  // other five.
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->kind, uint32_t(MIK_BMP));
  MediaInputClose(in);
}

TEST(MediaStill, AlphaIsMergedWhenAsked)
{
  std::string dir = velktest::ScratchDir();
  std::vector<uint8_t> rgba = Rgb(4, 2, 2, 4);
  stbi_write_png((dir + "\\alpha.png").c_str(), 4, 2, 4, rgba.data(), 16);
  stbi_write_tga((dir + "\\alpha.tga").c_str(), 4, 2, 4, rgba.data());
  for (const char *file : {"alpha.png", "alpha.tga"}) {
    SCOPED_TRACE(file);
    MediaInput *in = OpenWith(dir + "\\" + file, "/Z1000");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    EXPECT_EQ(in->hasAlpha, 1);
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    // Alpha lands in the top byte and the colours are not multiplied by it: pixel (1, 1) has alpha
    // 51 and must read 0x33283C64. Pixel (0, 0) has alpha 0 and still keeps its blue of 100.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Pixel(in, uint32_t(x), uint32_t(y)),
                  Colour(x, y, 2) | uint32_t(x * 50 + y) << 24);
  }
  MediaInput *in = OpenWith(dir + "\\alpha.png", "");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_EQ(Pixel(in, 3, 1), Colour(3, 1, 2));  // alpha not asked for: cleared
  MediaInputClose(in);
}

TEST(MediaStill, PalettedSourcesStayPaletted)
{
  std::string dir = velktest::ScratchDir();
  WriteGif(dir + "\\pal.gif", 1, 10);
  KitImage image;
  KitPicture(&image, 5, 3, 3, 8);
  ASSERT_EQ(KitSaveTiffLzw((dir + "\\pal.tif").c_str(), &image), KIT_OK);
  KitImageFree(&image);
  for (const char *file : {"pal.gif", "pal.tif"}) {
    SCOPED_TRACE(file);
    MediaInput *in = OpenWith(dir + "\\" + file, "/Z1");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    EXPECT_EQ(in->trueColor, 0);
    EXPECT_EQ(in->srcBits, 8u);
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    // Character 4 is the first letter of the extension. The GIF was written from picture 0 and the
    // TIFF from picture 3, so a mix-up of the two files would show in blue.
    int k = file[4] == 'g' ? 0 : 3;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Paletted output has one byte per pixel. Rows are outPitch bytes apart, which need not
        // equal the width, so the offset must not be computed from 5.
        uint8_t index = in->outFrame[size_t(y) * in->outPitch + size_t(x)];
        EXPECT_EQ(index, y * 5 + x);
        uint32_t c = Colour(x, y, k);
        // The input's palette is a flat array of R, G, B triples, whereas KitPicture filled its
        // entries blue first. Index 14 starts at byte 42.
        EXPECT_EQ(in->palette[3 * index], uint8_t(c >> 16));
        EXPECT_EQ(in->palette[3 * index + 1], uint8_t(c >> 8));
        EXPECT_EQ(in->palette[3 * index + 2], uint8_t(c));
      }
  }
}

TEST(MediaStill, AnimatedGifRunsAtItsDelay)
{
  std::string dir = velktest::ScratchDir();
  // Both delays must lead to the same rate: 10 hundredths of a second per frame is 100 / 10 = 10
  // frames per second, and 0 is treated alike.
  for (int delay : {10, 0}) {
    SCOPED_TRACE(delay);
    WriteGif(dir + "\\anim.gif", 10, delay);
    MediaInput *in = OpenWith(dir + "\\anim.gif", "/S3");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    EXPECT_STREQ(in->description, "GIF animated image");
    EXPECT_EQ(in->totalFrames, 10u);
    // Frame numbers in the switch count from 1, so /S3 skips two frames and leaves 10 - 2 = 8,
    // while totalFrames still tells the length of the file.
    EXPECT_EQ(in->frameCount, 8u);
    // A first frame without a delay runs as if it had 10 hundredths.
    EXPECT_EQ(in->outRateNum, 10u);
    EXPECT_EQ(in->outRateDen, 1u);
    // k counts from 0, so the third frame is picture 2 and the last is picture 9.
    for (int k = 2; k < 10; ++k) {
      ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
      EXPECT_EQ(Pixel(in, 4, 2), Colour(4, 2, k));
    }
    // The end is flagged as soon as the last frame has been delivered, without another read that
    // fails. The blues helper further down depends on this.
    EXPECT_TRUE(in->atEnd);
    // A rewound input starts at the range's first frame again.
    MediaInputReset(in);
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_EQ(Pixel(in, 4, 2), Colour(4, 2, 2));
  }
}

TEST(MediaStill, AnimatedGifFramesMatchReferenceRenderings)
{
  // References: ImageMagick's coalesced frames; pixels it leaves transparent are not compared.
  // The transparency files draw frames at offsets, with transparent indices, and (the first of
  // them) a single frame smaller than the logical screen.
  struct Case {
    const char *name;
    uint32_t frames;
  } cases[] = {{"dispose_bgnd", 5}, {"dispose_prev", 5}, {"dispose_none", 5},
               {"different_transparency", 2}, {"first_frame_transparency", 1},
               {"missing_background", 4}};
  for (const Case &c : cases) {
    const char *name = c.name;
    SCOPED_TRACE(name);
    std::string file = std::string("gif/") + name + ".gif";
    VELK_REQUIRE_MEDIA(path, file.c_str());
    MediaInput *in = OpenWith(path, "");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    ASSERT_EQ(in->frameCount, c.frames);
    for (int k = 0; k < int(c.frames); ++k) {
      ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
      std::string ref = std::string(VELK_KIT_REFS) + "/" + name + "-" + std::to_string(k) + ".png";
      // This c is the channel count and hides the loop's Case until the end of the block, so
      // c.frames can't be used below it.
      int w, h, c;
      // The final 4 forces RGBA whatever the PNG stores, so q[3] exists for the transparency test.
      stbi_uc *p = stbi_load(ref.c_str(), &w, &h, &c, 4);
      ASSERT_TRUE(p != nullptr);
      ASSERT_EQ(uint32_t(w), in->outWidth);
      // Mismatches are counted rather than asserted one by one, so a bad frame gives a single
      // failure that tells how far off it is.
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const stbi_uc *q = p + (size_t(y) * w + x) * 4;
          uint32_t want = uint32_t(q[0]) << 16 | q[1] << 8 | q[2];
          // Both sides are cut to 24 bits because want carries no alpha.
          if (q[3] == 255 && (Pixel(in, uint32_t(x), uint32_t(y)) & 0xFFFFFF) != want)
            ++wrong;
        }
      stbi_image_free(p);
      EXPECT_EQ(wrong, 0) << "frame " << k;
    }
  }
}

TEST(MediaStill, ListsAndSequencesOfStills)
{
  std::string dir = velktest::ScratchDir();
  // Two 100x100 pictures in a list, doubled by the children.
  for (int k = 0; k < 2; ++k) {
    // At this size x * 40 and y * 60 run past a byte, up to 3960 and 5940, so red and green are no
    // use for comparison. Blue depends on k alone, 50 and 100 here, and the checks below mask
    // everything else.
    std::vector<uint8_t> rgb = Rgb(100, 100, k + 1);
    stbi_write_bmp((dir + "\\big" + std::to_string(k) + ".bmp").c_str(), 100, 100, 3, rgb.data());
  }
  std::string list = dir + "\\big0.bmp\r\n" + dir + "\\big1.bmp\r\n";
  WriteBytes(dir + "\\two.lst", std::vector<uint8_t>(list.begin(), list.end()));
  MediaInput *in = OpenWith(dir + "\\two.lst", "/(-2 /)-2");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->outWidth, 200u);
  EXPECT_EQ(in->outHeight, 200u);
  EXPECT_EQ(in->frameCount, 2u);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    EXPECT_EQ(Pixel(in, 0, 0) & 0xFF, uint32_t((k + 1) * 50));
    // The far corner of the doubled picture must come from the same still as the near one, which
    // shows that the scaled image fills the full 200x200 output.
    EXPECT_EQ(Pixel(in, 199, 199) & 0xFF, uint32_t((k + 1) * 50));
  }
  MediaInputClose(in);
  // An animated GIF after a still counts its own frames.
  WriteGif(dir + "\\anim.gif", 10, 10);
  list = dir + "\\big0.bmp\r\n" + dir + "\\anim.gif\r\n";
  WriteBytes(dir + "\\mixed.lst", std::vector<uint8_t>(list.begin(), list.end()));
  in = OpenWith(dir + "\\mixed.lst", "");
  ASSERT_NE(in, nullptr);
  // One frame for the still plus ten for the GIF.
  EXPECT_EQ(in->frameCount, 11u);
  MediaInputClose(in);

  // A sequence forwards and backwards; a member that vanishes while it runs is reported and
  // the frame before it stands in for it.
  for (int k = 1; k <= 4; ++k) {
    std::vector<uint8_t> rgb = Rgb(5, 3, k);
    char name[32];
    // Gives \img001.bmp to \img004.bmp; the three digits match the three question marks of the
    // patterns below.
    std::snprintf(name, sizeof name, "\\img%03d.bmp", k);
    stbi_write_bmp((dir + name).c_str(), 5, 3, 3, rgb.data());
  }
  // Plays an input to its end and turns each frame's blue back into its picture number: 150 / 50 =
  // 3. It stops at atEnd or at a failed read, so a short result means that frames were missing.
  auto blues = [](MediaInput *m) {
    std::vector<int> b;
    while (!m->atEnd && MediaInputGetFrame(m, 0, 0, 0, 100, 1.0f, 0))
      b.push_back(int(Pixel(m, 0, 0) & 0xFF) / 50);
    return b;
  };
  in = OpenWith(dir + "\\img???.bmp*1-4", "");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(blues(in), (std::vector<int>{1, 2, 3, 4}));
  MediaInputClose(in);
  in = OpenWith(dir + "\\img???.bmp*4-1", "");
  // A range written high to low plays the members in falling order.
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(blues(in), (std::vector<int>{4, 3, 2, 1}));
  MediaInputClose(in);
  g_messages.clear();
  in = OpenWith(dir + "\\img???.bmp*1-4", "");
  ASSERT_NE(in, nullptr);
  // The file is deleted after the open, so all four members were there when the sequence was set
  // up. The run must keep its four frames, with picture 2 shown again in place of 3.
  DeleteFileA((dir + "\\img003.bmp").c_str());
  EXPECT_EQ(blues(in), (std::vector<int>{1, 2, 2, 4}));
  EXPECT_TRUE(Said("Missing file in the list or sequence: " + dir + "\\img003.bmp", 4));
  MediaInputClose(in);
}

TEST(MediaStill, OversizedAndBrokenPicturesAreRefused)
{
  std::string dir = velktest::ScratchDir();
  // Only the header matters: the detector refuses a 20000-pixel-wide PNG.
  std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0x4E, 0x20, 0, 0, 0, 100, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  // The bytes are the PNG signature and an IHDR chunk with no image data after it. The width is
  // big-endian: 0x4E20 = 78 * 256 + 32 = 20000, and the height is 100.
  WriteBytes(dir + "\\wide.png", png);
  g_messages.clear();
  EXPECT_EQ(OpenWith(dir + "\\wide.png", ""), nullptr);
  EXPECT_TRUE(Said("Error opening: " + dir + "\\wide.png", 2));
  VELK_REQUIRE_MEDIA(zero, "gif/zero_width.gif");
  // Emptied again so that the message about the first file can't stand in for this one.
  g_messages.clear();
  EXPECT_EQ(OpenWith(zero, ""), nullptr);
  EXPECT_TRUE(Said("Error opening: " + zero, 2));
}

TEST(MediaListEntries, VideoAndSoundReadersOfOneList)
{
  std::string dir = velktest::ScratchDir();
  std::string text = "Exam???.BMP*10-20 /S3 /E5\r\n  # a comment /L4\r\nclip.zrv /S10 /E20 /L2\n"
                     "Snd??.wav*3\r\nSnd??.wav*2-3\r\n\r\n";
  WriteBytes(dir + "\\entries.lst", std::vector<uint8_t>(text.begin(), text.end()));
  struct Entry {
    std::string name;
    uint32_t start, end;
    int member;
  };
  std::vector<Entry> video, sound;
  char name[MEDIA_PATH_CHARS];
  uint32_t s, e;
  // The list reader needs no opened input: a zeroed record with its list stream set is enough to
  // start at the first entry. The vector owns the memory, so it must outlive the pointer.
  std::vector<uint8_t> record(sizeof(MediaInput), 0);
  MediaInput *in = reinterpret_cast<MediaInput *>(record.data());
  in->listStream = StreamOpenRead(4096, (dir + "\\entries.lst").c_str(), 0);
  ASSERT_NE(in->listStream, nullptr);
  // An empty name marks the end of the list. The bound of 20 is above the longest expected result,
  // 16 entries, and keeps a reader that never ends from hanging the test.
  for (int i = 0; i < 20; ++i) {
    int m = MediaNextListEntry(name, in, &s, &e);
    if (!name[0])
      break;
    video.push_back({name, s, e, m});
  }
  StreamClose(in->listStream);
  std::vector<uint8_t> soundRecord(sizeof(SoundInput), 0);
  SoundInput *st = reinterpret_cast<SoundInput *>(soundRecord.data());
  st->listStream = StreamOpenRead(4096, (dir + "\\entries.lst").c_str(), 0);
  ASSERT_NE(st->listStream, nullptr);
  for (int i = 0; i < 20; ++i) {
    // The sound reader gets its own stream and record, because the video pass has already read its
    // stream to the end.
    int m = MediaSoundNextListEntry(name, st, &s, &e);
    if (!name[0])
      break;
    sound.push_back({name, s, e, m});
  }
  StreamClose(st->listStream);
  // The size check is fatal, so the loop never indexes past the shorter vector, but it leaves only
  // the lambda and the test goes on.
  auto same = [](const std::vector<Entry> &got, const std::vector<Entry> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << i;
      EXPECT_EQ(got[i].start, want[i].start) << i;
      EXPECT_EQ(got[i].end, want[i].end) << i;
      EXPECT_EQ(got[i].member, want[i].member) << i;
    }
  };
  // Video: the range moves the sequence (12 to 14), and "*3" alone runs while members exist
  // (here none); sound ranges stay as given and a sound pattern is its single member n or n to m.
  same(video, {{"Exam012.BMP", 0, 0, 1}, {"Exam013.BMP", 0, 0, 1}, {"Exam014.BMP", 0, 0, 1},
               {"clip.zrv", 10, 20, 0}, {"clip.zrv", 10, 20, 1}, {"Snd02.wav", 0, 0, 1},
               {"Snd03.wav", 0, 0, 1}});
  // The first line gives all eleven members 10 to 20 despite /S3 /E5, where video started at 10 +
  // 3 - 1 = 12 and stopped at 10 + 5 - 1 = 14. For clip.zrv, /L2 yields two entries in both
  // readers, with last field 0 and then 1.
  same(sound, {{"Exam010.BMP", 0, 0, 1}, {"Exam011.BMP", 0, 0, 1}, {"Exam012.BMP", 0, 0, 1},
               {"Exam013.BMP", 0, 0, 1}, {"Exam014.BMP", 0, 0, 1}, {"Exam015.BMP", 0, 0, 1},
               {"Exam016.BMP", 0, 0, 1}, {"Exam017.BMP", 0, 0, 1}, {"Exam018.BMP", 0, 0, 1},
               {"Exam019.BMP", 0, 0, 1}, {"Exam020.BMP", 0, 0, 1}, {"clip.zrv", 10, 20, 0},
               {"clip.zrv", 10, 20, 1}, {"Snd03.wav", 0, 0, 1}, {"Snd02.wav", 0, 0, 1},
               {"Snd03.wav", 0, 0, 1}});

  // A sound pattern without '*' given as the name runs from 1 to the first missing member.
  WriteWav(dir + "\\Snd01.wav", 8000, 1, 10);
  WriteWav(dir + "\\Snd02.wav", 8000, 1, 10);
  std::vector<uint8_t> oneRecord(sizeof(SoundInput), 0);
  SoundInput *one = reinterpret_cast<SoundInput *>(oneRecord.data());
  // No list stream is set in this record, so the pattern in name is the only source of entries. It
  // must be in place before the first call.
  std::snprintf(one->name, sizeof one->name, "%s\\Snd??.wav", dir.c_str());
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    MediaSoundNextListEntry(name, one, &s, &e);
    if (!name[0])
      break;
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{dir + "\\Snd01.wav", dir + "\\Snd02.wav"}));
}

TEST(MediaStill, CrashingLoaderGivesABlankFrame)
{
  std::string dir = velktest::ScratchDir();
  std::vector<uint8_t> rgb = Rgb(5, 3, 1);
  stbi_write_png((dir + "\\c.png").c_str(), 5, 3, 3, rgb.data(), 15);
  // The warning is given once per process, so without this reset an earlier crash would leave none
  // to count.
  MediaResetCrashWarnings();
  g_messages.clear();
  // Two runs are needed to tell a message given once from one given each time.
  for (int run = 0; run < 2; ++run) {
    MediaInput *in = OpenWith(dir + "\\c.png", "");
    ASSERT_NE(in, nullptr);
    Closer close{in};
    // The loader is swapped after the open, so opening works on a good file and the crash comes in
    // MediaInputGetFrame. The lambda captures nothing, which lets it convert to a plain function
    // pointer, and volatile keeps the faulting write from being optimised away.
    in->stillLoader = [](MediaInput *, KitImage *, KitImage *, uint32_t) -> int {
      *static_cast<volatile int *>(nullptr) = 1;
      return KIT_OK;
    };
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    // The real picture has 0x503C32 here, so zero shows that none of it was delivered.
    EXPECT_EQ(Pixel(in, 2, 1), 0u);
  }
  // The warning once per process, the status line every time.
  int warnings = 0, lines = 0;
  for (const Message &m : g_messages) {
    // A find result of 0 means the text starts with the phrase; whatever follows it is not
    // compared.
    warnings += m.code == 4 && m.text.find("Crashed while reading this file") == 0;
    lines += m.code == 0 && m.text == "Crash while reading input file...";
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(lines, 2);
}
