// The compressor end to end on real input kinds: a numbered PNG sequence comes back above a
// stated PSNR, the sound of a WAV comes back at level 0 above a stated SNR, and a ProRes movie
// with PCM sound comes back with its picture above a stated PSNR and its sound equal to the
// same samples taken from a WAV.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_kit.h"
#include "mov_kit.h"
#include "streamgen.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "zarvo/audio/audio.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"

#include "tests/support/stb_write_impl.h"

namespace {

int NoBox(HWND__ *, const char *text, const char *, uint32_t)
{
  ADD_FAILURE() << "unexpected box: " << text;
  return IDNO;
}

int32_t Compress(const std::string &line)
{
  ToolMessageBox = NoBox;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
  return ZarvocMain(GetModuleHandleA(nullptr), buffer, SW_HIDE);
}

// Frame f of a smooth moving picture, R, G, B.
uint8_t Sample(int f, int x, int y, int c)
{
  double v = 128 + 60 * std::sin((x + 3 * f) * 0.09 + c) + 50 * std::cos((y - 2 * f) * 0.07 - c);
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Worst PSNR of the decoded frames of a Zarvo file against Sample().
double WorstPsnr(HZARVO z, int w, int h, int frames)
{
  double worst = 1e9;
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  for (int f = 0; f < frames; ++f) {
    ZarvoDoFrame(z);
    ZarvoCopyToBuffer(z, bgra.data(), w * 4, h, 0, 0, 5);
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          double d = double(bgra[(size_t(y) * w + x) * 4 + 2 - c]) - Sample(f, x, y, c);
          sum += d * d;
        }
    double psnr = 10 * std::log10(255.0 * 255.0 / (sum / (w * h * 3) + 1e-9));
    worst = psnr < worst ? psnr : worst;
    ZarvoNextFrame(z);
  }
  return worst;
}

// Every sample of the first sound track, frame by frame.
std::vector<int16_t> DecodedSound(HZARVO z)
{
  std::vector<int16_t> back;
  ZarvoAudioTrack *t = ZarvoOpenTrack(z, 0);
  EXPECT_NE(t, nullptr);
  if (!t)
    return back;
  std::vector<int16_t> buffer(t->suggestedBytes / 2 + 1);
  for (uint32_t i = 0; i < z->framesWritten; ++i) {
    uint32_t got = ZarvoGetTrackData(t, buffer.data(), t->suggestedBytes);
    back.insert(back.end(), buffer.begin(), buffer.begin() + got / 2);
    ZarvoNextFrame(z);
  }
  ZarvoCloseTrack(t);
  return back;
}

std::vector<uint8_t> Picture(int f, int w, int h)
{
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(size_t(y) * w + x) * 3 + c] = Sample(f, x, y, c);
  return rgb;
}

}  // namespace

TEST(ZarvocMedia, PngSequenceComesBackAboveThirtyFiveDecibels)
{
  const int w = 96, h = 64, frames = 12;
  std::string dir = velktest::ScratchDir();
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> rgb = Picture(f, w, h);
    char name[64];
    std::snprintf(name, sizeof name, "\\shot%02d.png", f + 1);
    ASSERT_TRUE(stbi_write_png((dir + name).c_str(), w, h, 3, rgb.data(), w * 3));
  }
  ASSERT_EQ(Compress("\"" + dir + "\\shot??.png*1-12\" \"" + dir + "\\seq\" /v200 /D400000 /O /#"),
            TOOL_OK);
  HZARVO z = ZarvoOpen((dir + "\\seq.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr) << ZarvoGetError();
  ASSERT_EQ(z->framesWritten, uint32_t(frames));
  EXPECT_EQ(z->rateNumerator, 15u);  // still images run at 15 frames a second
  double worst = WorstPsnr(z, w, h, frames);
  ZarvoClose(z);
  EXPECT_GT(worst, 35.0);
}

TEST(ZarvocMedia, WavSoundComesBackAtLevelZero)
{
  // Two seconds of a 440 Hz tone with a slow sweep on top, 22050 Hz mono.
  std::string dir = velktest::ScratchDir();
  const uint32_t rate = 22050, n = 2 * rate;
  std::vector<int16_t> pcm(n);
  for (uint32_t i = 0; i < n; ++i)
    pcm[i] = int16_t(9000 * std::sin(2 * 3.14159265358979 * 440 * i / rate) +
                     4000 * std::sin(2 * 3.14159265358979 * (200 + 0.2 * i) * i / rate));
  mediatest::WriteWav(dir + "\\tone.wav", rate, 1, n);
  FILE *f = std::fopen((dir + "\\tone.wav").c_str(), "r+b");
  ASSERT_TRUE(f != nullptr);
  std::fseek(f, 44, SEEK_SET);
  std::fwrite(pcm.data(), 2, n, f);
  std::fclose(f);
  ASSERT_EQ(Compress("\"" + dir + "\\tone.wav\" \"" + dir + "\\tone\" /v200 /L0 /O /#"), TOOL_OK);
  HZARVO z = ZarvoOpen((dir + "\\tone.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr) << ZarvoGetError();
  ZarvoAudioTrack *t = ZarvoOpenTrack(z, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rate, rate);
  std::vector<int16_t> back, buffer(t->suggestedBytes / 2 + 1);
  for (uint32_t i = 0; i < z->framesWritten; ++i) {
    uint32_t got = ZarvoGetTrackData(t, buffer.data(), t->suggestedBytes);
    back.insert(back.end(), buffer.begin(), buffer.begin() + got / 2);
    ZarvoNextFrame(z);
  }
  ZarvoCloseTrack(t);
  ZarvoClose(z);
  ASSERT_GE(back.size(), size_t(n));
  double signal = 0, noise = 0;
  for (uint32_t i = 0; i < n; ++i) {
    signal += double(pcm[i]) * pcm[i];
    noise += (double(back[i]) - pcm[i]) * (double(back[i]) - pcm[i]);
  }
  EXPECT_GT(10 * std::log10(signal / (noise + 1)), 20.0);  // 23.5 dB measured
}

TEST(ZarvocMedia, ProResMovieWithSoundComesBack)
{
  using namespace movkit;
  // One second at 30 fps of the moving picture as 4:2:2 ProRes, and 48 kHz 16-bit stereo sound
  // stored little-endian ('sowt') in three chunks.
  const int w = 128, h = 64, frames = 30;
  const uint32_t rate = 48000, sampleFrames = rate;
  std::string dir = velktest::ScratchDir();
  std::vector<Bytes> pictures;
  for (int f = 0; f < frames; ++f) {
    prgen::Options o;
    o.quantIndex = 2;
    pictures.push_back(prgen::EncodeFrame(prgen::FromRgb8(Picture(f, w, h).data(), w, h, 3, 1, false), o));
  }
  Bytes data;
  Track video = ProResTrack("apcn", w, h, pictures, 1000, false, data);
  std::vector<int16_t> pcm(sampleFrames * 2);
  for (uint32_t i = 0; i < sampleFrames; ++i) {
    pcm[2 * i] = int16_t(9000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
    pcm[2 * i + 1] = int16_t(7000 * std::sin(2 * 3.14159265358979 * (300 + 0.1 * i) * i / rate));
  }
  Track sound;
  sound.handler = "soun";
  sound.timeScale = rate;
  sound.description = SoundDescription({"sowt", 0, 2, 16, rate, 0, {}});
  const uint32_t third = sampleFrames / 3;
  for (int k = 0; k < 3; ++k) {
    sound.chunks.push_back(data.size());
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pcm.data() + size_t(k) * third * 2);
    data.insert(data.end(), p, p + size_t(third) * 4);
  }
  sound.stsc = {1, third, 1};
  sound.fixedSize = 1;
  sound.sizes = {sampleFrames};
  std::string mov = dir + "\\clip.mov";
  SaveBytes(mov, MovBytes({video, sound}, data));

  ASSERT_EQ(Compress("\"" + mov + "\" \"" + dir + "\\clip\" /v200 /D400000 /L0 /O /#"),
            TOOL_OK);
  HZARVO z = ZarvoOpen((dir + "\\clip.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr) << ZarvoGetError();
  ASSERT_EQ(z->framesWritten, uint32_t(frames));
  EXPECT_EQ(z->rateNumerator, 30u);
  EXPECT_EQ(z->rateDivisor, 1u);
  // ProRes at a fine quantiser (44 dB), then the Zarvo codec at 400 KB/s (43 dB measured).
  EXPECT_GT(WorstPsnr(z, w, h, frames), 38.0);
  ZarvoClose(z);

  // The same samples from a WAV, compressed at level 0 as well, decode to the same sound.
  mediatest::WriteWav(dir + "\\same.wav", rate, 2, sampleFrames);
  FILE *f = std::fopen((dir + "\\same.wav").c_str(), "r+b");
  ASSERT_TRUE(f != nullptr);
  std::fseek(f, 44, SEEK_SET);
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  ASSERT_EQ(Compress("\"" + dir + "\\same.wav\" \"" + dir + "\\same\" /v200 /L0 /O /#"),
            TOOL_OK);
  z = ZarvoOpen((dir + "\\clip.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr);
  std::vector<int16_t> fromMov = DecodedSound(z);
  ZarvoClose(z);
  z = ZarvoOpen((dir + "\\same.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr);
  std::vector<int16_t> fromWav = DecodedSound(z);
  ZarvoClose(z);
  ASSERT_GE(fromMov.size(), pcm.size());
  ASSERT_GE(fromWav.size(), pcm.size());
  EXPECT_TRUE(std::equal(fromWav.begin(), fromWav.begin() + ptrdiff_t(pcm.size()), fromMov.begin()));
  double signal = 0, noise = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    signal += double(pcm[i]) * pcm[i];
    noise += (double(fromMov[i]) - pcm[i]) * (double(fromMov[i]) - pcm[i]);
  }
  EXPECT_GT(10 * std::log10(signal / (noise + 1)), 20.0);  // 23.5 dB measured
}
