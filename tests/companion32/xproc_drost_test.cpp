// Drosset files through the reading server (the VelkVideo32.exe beside this test): pictures equal
// the playback library's own decodes expanded through each frame's palette, sound equals the
// file's chunks from the range's start, and a video packed into an executable plays the same.
#include <windows.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "companion32/drosset/drost_play.h"
#include "drost_kit.h"
#include "media/media.h"
#include "media/xproc.h"
#include "media_kit.h"
#include "testsupport.h"

using namespace drostkit;
using mediatest::PackIntoExe;
using mediatest::WriteBytes;

namespace {

enum : uint32_t { kFrames = 12, kWidth = 64, kHeight = 48 };

struct Movie {
  std::string path;
  std::vector<uint8_t> sound[2];                // every frame's chunk of tracks 0 and 1, in order
  std::vector<std::vector<uint8_t>> pictures;   // B, G, R per pixel, from the library directly
  std::vector<uint32_t> sizes;                  // stored size of each frame
};

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n)
{
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v)
    b = uint8_t(rng());
  return v;
}

// 12 frames of 64 x 48 at 15 frames a second (-6667); track 0 raw 16-bit mono at 11025 Hz with
// chunks of 1472 + 4k bytes (raw chunks are whole words), track 1 raw 16-bit stereo at 44100 Hz, 11760 bytes a frame.
Movie MakeMovie(const std::string &dir)
{
  std::mt19937 rng(38);
  Movie m;
  FilePlan p;
  p.width = kWidth;
  p.height = kHeight;
  p.frameRate = -6667;
  p.trackWord[0] = 11025 | DTF_16BIT | DTF_PRESENT;
  p.trackWord[1] = 44100 | DTF_16BIT | DTF_STEREO | DTF_PRESENT;
  std::array<uint8_t, 768> prev{};
  for (uint32_t k = 0; k < kFrames; ++k) {
    FileFrame f;
    f.runs = RandomRuns(rng, (kWidth / 4) * (kHeight / 4), true, false);
    std::array<uint8_t, 768> pal = prev;
    if (k == 0 || k % 3 == 1)
      for (int i = 0; i < 40; ++i)
        pal[rng() % 768] = uint8_t(rng() & 0xFC);
    f.paletteChunk = PaletteChunk(prev, pal);
    prev = pal;
    std::vector<uint8_t> a = RandomBytes(rng, 1472 + 4 * k), b = RandomBytes(rng, 11760);
    f.sound[0] = SoundChunk(a, false, 0);
    f.sound[1] = SoundChunk(b, false, 0);
    m.sound[0].insert(m.sound[0].end(), a.begin(), a.end());
    m.sound[1].insert(m.sound[1].end(), b.begin(), b.end());
    f.sizeFlags = k == 0 ? uint32_t(DFS_KEY_FRAME) : 0u;
    p.frames.push_back(f);
  }
  m.path = dir + "\\movie.drs";
  WriteBytes(m.path, WriteFile(p));
  // The reference: the library in this process, each picture through the palette it showed.
  DrostMovie *d = DrostOpen(m.path.c_str(), 0, 0);
  EXPECT_NE(d, nullptr);
  if (!d)
    return m;
  std::vector<uint8_t> buf(kWidth * kHeight);
  DrostSetOutputBuffer(d, 0, 0, kWidth, kHeight, buf.data(), 0);
  for (uint32_t k = 0; k < kFrames; ++k) {
    m.sizes.push_back(d->currentFrameSize);
    DrostDoFrame(d);
    std::vector<uint8_t> bgr;
    for (uint8_t i : buf)
      bgr.insert(bgr.end(), {d->palette[3 * i + 2], d->palette[3 * i + 1], d->palette[3 * i]});
    m.pictures.push_back(bgr);
    DrostNextFrame(d);
  }
  DrostClose(d);
  return m;
}

void ExpectPicture(MediaInput *in, const std::vector<uint8_t> &bgr, const char *what, uint32_t frame)
{
  int differ = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        differ += in->outFrame[y * in->outPitch + 4 * x + c] != bgr[3 * (y * kWidth + x) + c];
  EXPECT_EQ(differ, 0) << what << " frame " << frame;
}

class XprocDrost : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = velktest::ScratchDir();
    movie = MakeMovie(dir);
  }
  std::string dir;
  Movie movie;
};

TEST_F(XprocDrost, FramesEqualDirectDecodesFromEveryStart)
{
  ASSERT_EQ(movie.pictures.size(), size_t(kFrames));
  struct {
    int32_t start;
    uint32_t count, first;
  } runs[] = {{0, 12, 0}, {10, 3, 9}, {-1, 1, 11}};
  for (const auto &r : runs) {
    MediaInput *in = MediaInputOpen(movie.path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, r.start,
                                    0, 0, 0, 256, 0, 0, 2, "", "Test", nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->kind, uint32_t(MIK_SERVER_DROSSET));
    EXPECT_STREQ(in->description, "Drosset (from 32-bit)");
    EXPECT_EQ(in->frameCount, r.count);
    EXPECT_EQ(in->hasSound, 1);
    EXPECT_EQ(in->hasAlpha, 0);
    EXPECT_EQ(uint64_t(in->srcRateNum) * 6667, uint64_t(in->srcRateDen) * 100000);
    for (uint32_t i = 0; i < r.count; ++i) {
      ASSERT_EQ(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0), 1);
      ExpectPicture(in, movie.pictures[r.first + i], "start", r.start);
      EXPECT_EQ(in->frameBytes, movie.sizes[r.first + i]);
    }
    MediaInputReset(in);
    ASSERT_EQ(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0), 1);
    ExpectPicture(in, movie.pictures[r.first], "after the rewind", r.first);
    MediaInputClose(in);
  }
}

// 16-bit mono at 11025 Hz from frame 2 of a 15 fps file: the range starts at 66 ms, 1454 bytes
// in (an even count: a whole sample), and ends with the last frame at 800 ms.
TEST_F(XprocDrost, SoundFromTheRangesStart)
{
  SoundInput *s = MediaSoundOpen(movie.path.c_str(), 0, 0, 0, -2, 0, 0, SOUND_SOURCE_DROSSET, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->description, "Drosset (from 32-bit)");
  EXPECT_EQ(s->srcRate, 11025u);
  EXPECT_EQ(s->srcBits, 16u);
  EXPECT_EQ(s->srcChannels, 1u);
  EXPECT_EQ(s->totalBytes, 16184u);
  std::vector<uint8_t> got(20000);
  ASSERT_EQ(MediaSoundRead(s, got.data(), 20000), 16184u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16184, movie.sound[0].begin() + 1454));
  MediaSoundRewind(s);
  ASSERT_EQ(MediaSoundRead(s, got.data(), 64), 64u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 64, movie.sound[0].begin() + 1454));
  MediaSoundClose(s);
}

// 100000 bytes of one read cross in several exchanges; past the last frame each read is 128 zero
// bytes; a track the file does not have is refused.
TEST_F(XprocDrost, SoundOfATrackToItsEnd)
{
  XprocAudioClient *a = XprocClientOpenAudio(movie.path.c_str(), 0, 0, 1, XPROC_KIND_DROSSET);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->openReply.rate, 44100u);
  EXPECT_EQ(a->openReply.channels, 2u);
  std::vector<uint8_t> got(movie.sound[1].size());
  uint32_t delivered = 0;
  ASSERT_EQ(XprocClientReadAudio(a, got.data(), 100000, &delivered), 1);
  ASSERT_EQ(delivered, 100000u);
  ASSERT_EQ(XprocClientReadAudio(a, got.data() + 100000, uint32_t(got.size() - 100000), &delivered), 1);
  EXPECT_EQ(got, movie.sound[1]);
  uint8_t tail[128];
  std::memset(tail, 0x77, sizeof tail);
  ASSERT_EQ(XprocClientReadAudio(a, tail, 128, &delivered), 1);
  EXPECT_EQ(delivered, 128u);
  for (uint8_t v : tail)
    EXPECT_EQ(v, 0);
  XprocClientRewindAudio(a);
  ASSERT_EQ(XprocClientReadAudio(a, tail, 8, &delivered), 1);
  EXPECT_EQ(std::memcmp(tail, movie.sound[1].data(), 8), 0);
  XprocClientCloseAudio(a);
  for (uint32_t track : {3u, 7u, 0x80000000u})
    EXPECT_EQ(XprocClientOpenAudio(movie.path.c_str(), 0, 0, track, XPROC_KIND_DROSSET), nullptr) << track;
}

TEST_F(XprocDrost, VideoPackedIntoAnExecutable)
{
  std::string exe = dir + "\\player.exe";
  const uint64_t offset = 4u << 20;
  PackIntoExe(exe, movie.path, offset);
  MediaInput *in = MediaInputOpen(exe.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0,
                                  0, 2, "", "Test", nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->kind, uint32_t(MIK_SERVER_DROSSET));
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0), 1);
    ExpectPicture(in, movie.pictures[i], "packed", i);
  }
  MediaInputClose(in);
  SoundInput *s = MediaSoundOpen(exe.c_str(), 0, 0, 0, 0, 0, 0, SOUND_SOURCE_DROSSET, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->description, "Drosset (from 32-bit)");
  std::vector<uint8_t> got(1000);
  ASSERT_EQ(MediaSoundRead(s, got.data(), 1000), 1000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), movie.sound[0].begin()));
  MediaSoundClose(s);
}

}  // namespace
