// The audio encoder through the decoder: exact lengths, quality at level 0, bit rate falling
// with the level, and silence coded as the format's shortest blocks.
#include "audio_kit.h"
#include "testsupport.h"

#include "zarvocomp/zarvocomp.h"

#include <gtest/gtest.h>

namespace {

using namespace audiokit;

const uint32_t kModes[] = {0, 1, 4};  // versions 1.0, 1.1, 2.0
const uint32_t kRates[] = {8000, 22050, 44100, 48000};
const uint32_t kLevels[] = {0, 4, 50, 99};

// Level-0 SNR floors. The first kind codes stereo as one interleaved signal whose upper half
// (the channels' difference) lies above the threshold in quiet from 44100 Hz up, so its stereo
// floor there is lower.
double Floor(uint32_t mode, uint32_t channels, uint32_t rate, double mono)
{
  return (mode == 0 && channels == 2 && rate >= 44100 && mono > 8.0) ? 8.0 : mono;
}

void CheckLevels(const std::vector<int16_t> &pcm, uint32_t rate, uint32_t channels,
                 uint32_t mode, double floor)
{
  uint64_t coded[4];
  for (int i = 0; i < 4; ++i) {
    const std::vector<int16_t> out = RoundTrip(pcm, rate, channels, mode, kLevels[i], &coded[i]);
    ASSERT_EQ(out.size(), pcm.size()) << "level " << kLevels[i];
    if (i == 0) {
      EXPECT_GT(Snr(pcm, out), floor);
    }
  }
  EXPECT_GT(coded[0], coded[1]);
  EXPECT_GT(coded[1], coded[2]);
  EXPECT_GE(coded[2], coded[3]);
}

TEST(AudioEncoder, SweepsAndNoiseAcrossVersionsRatesAndLevels)
{
  for (uint32_t mode : kModes)
    for (uint32_t channels = 1; channels <= 2; ++channels)
      for (uint32_t rate : kRates)
        for (Signal s : {kSweep, kNoise}) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " channels " << channels
                                          << " rate " << rate << " signal " << int(s));
          // Half a second and a few frames: the last supply is short.
          const std::vector<int16_t> pcm = Make(s, rate, channels, rate / 2 + 37);
          const double noiseFloor = rate >= 44100 ? 3.0 : 14.0;  // white noise reaches past hearing
          CheckLevels(pcm, rate, channels, mode,
                      s == kSweep ? Floor(mode, channels, rate, 15.0) : Floor(mode, channels, rate, noiseFloor));
        }
}

TEST(AudioEncoder, SilenceCodesShortestBlocks)
{
  for (uint32_t mode : kModes)
    for (uint32_t channels = 1; channels <= 2; ++channels)
      for (uint32_t rate : kRates)
        for (uint32_t level : kLevels) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " channels " << channels
                                          << " rate " << rate << " level " << level);
          const std::vector<int16_t> pcm = Make(kSilence, rate, channels, rate / 4);
          uint64_t coded = 0;
          std::vector<uint32_t> sizes;
          const std::vector<int16_t> out =
              RoundTrip(pcm, rate, channels, mode, level, &coded, &sizes);
          ASSERT_EQ(out, pcm);
          // Float codes, band scales and runs of 64 empty groups up to the last coefficient.
          const uint32_t n = rate >= 44100 ? 2048 : rate >= 22050 ? 1024 : 512;
          const uint32_t t = mode == 0 ? n * channels : n;
          const uint32_t coding = mode == 0 ? rate * channels : rate;
          uint32_t edges[26];
          const uint32_t bands = ZarvoAudioBandLayout(t, coding, 1, edges);
          const uint32_t groups = (t - 2 + 7) / 8;
          const uint32_t perChannel = 58 + bands * (mode == 4 ? 7 : 8) + 9 * ((groups + 63) / 64);
          const uint32_t bits = (mode ? 2 : 0) + (mode ? channels : 1) * perChannel;
          for (uint32_t size : sizes) ASSERT_EQ(size, (bits + 31) / 32 * 4);
        }
}

TEST(AudioEncoder, RealSpeech)
{
  for (const char *name : {"audio/jfk.wav", "audio/LJ001-0001.wav", "audio/BlueSquare.wav"}) {
    VELK_REQUIRE_MEDIA(path, name);
    for (uint32_t mode : kModes)
      for (uint32_t channels = 1; channels <= 2; ++channels) {
        SCOPED_TRACE(testing::Message() << name << " mode " << mode << " channels " << channels);
        std::vector<int16_t> pcm;
        uint32_t rate = 0;
        ASSERT_TRUE(ReadWav(path, channels, &pcm, &rate));
        if (mode == 0 && channels == 2 && rate >= 44100) {
          uint64_t coded = 0;
          EXPECT_EQ(RoundTrip(pcm, rate, channels, mode, 0, &coded).size(), pcm.size());
          continue;  // the difference signal lies above the threshold in quiet (see Floor)
        }
        CheckLevels(pcm, rate, channels, mode, 25.0);
      }
  }
}

}  // namespace
