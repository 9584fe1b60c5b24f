// Drosset transform-coded tracks: packets of the audio encoder split over frames come back, through
// DrostGetTrackSound and through host playback's rings, as the decoder of the codec gives them.
#include <cstring>

#include <gtest/gtest.h>

#include "audio_kit.h"
#include "drost_kit.h"
#include "companion32/drosset/drost_play.h"
#include "zarvocomp/audio/audioenc.h"

using namespace drostkit;

namespace {

// coded[k] and decoded[k] belong together: the second is the number of PCM bytes that the first
// adds when it is decoded.
struct Packets {
  std::vector<std::vector<uint8_t>> coded;
  std::vector<uint32_t> decoded;
};

Packets Encode(const std::vector<int16_t> &pcm, uint32_t rate, uint32_t channels, uint32_t mode)
{
  Packets p;
  ZarvoCompAudioEncoder *e = ZarvoCompAudioOpen(rate, channels, mode);
  EXPECT_TRUE(e);
  if (!e)
    return p;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(pcm.data());
  const uint64_t total = pcm.size() * 2;
  // Both counters are in bytes. Once the samples run out n is 0 and the loop goes on encoding
  // empty input, which drains what the encoder still holds; only decodedTotal reaching total ends
  // it.
  uint64_t given = 0, decodedTotal = 0;
  do {
    uint8_t *in = nullptr;
    uint32_t space = 0;
    ZarvoCompAudioGetInput(e, &in, &space);
    const uint32_t n = uint32_t(std::min<uint64_t>(total - given, space));
    std::memcpy(in, src + given, n);
    given += n;
    const uint8_t *coded = nullptr;
    uint32_t size = 0, decoded = 0;
    ZarvoCompAudioEncode(e, 100, n, &coded, &size, &decoded);
    p.coded.emplace_back(coded, coded + size);
    p.decoded.push_back(decoded);
    decodedTotal += decoded;
  } while (decodedTotal < total);
  ZarvoCompAudioClose(e);
  return p;
}

// Open accepts the track, and the test then plays the device's part itself by moving readPos.
struct Ring {
  static bool Open(DrostTrackState *, uint32_t) { return true; }
};

TEST(DrostTransform, TrackSoundEqualsTheCodecsDecoding)
{
  for (uint32_t channels : {1u, 2u})
    for (uint32_t modeBit : {uint32_t(DTF_TRANSFORM_MODE_ON), uint32_t(DTF_TRANSFORM_MODE_OFF)}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, mode bit " << std::hex << modeBit);
      const uint32_t rate = 22050, mode = modeBit == DTF_TRANSFORM_MODE_ON ? 1 : 0;
      std::vector<int16_t> pcm = audiokit::Make(audiokit::kSweep, rate, channels, 9000);
      uint64_t codedBytes = 0;
      // The reference takes the same rate, channels, mode and the same 100 that Encode passes on;
      // with any of them different the byte comparison below would fail.
      std::vector<int16_t> want = audiokit::RoundTrip(pcm, rate, channels, mode, 100, &codedBytes);
      Packets packets = Encode(pcm, rate, channels, mode);
      FilePlan plan;
      plan.trackWord[0] = rate | DTF_COMPRESSED | DTF_16BIT | modeBit | (channels == 2 ? uint32_t(DTF_STEREO) : 0u);
      // Three packets share a frame's chunk and the last frame takes what remains: 7 packets would
      // give frames of 3, 3 and 1. The chunk is given the sum of its packets' decoded sizes.
      for (size_t i = 0; i < packets.coded.size(); i += 3) {
        FileFrame f;
        f.runs = {drostkit::Run{3, 5, 1, 0, {}}};
        std::vector<uint8_t> data;
        uint32_t decoded = 0;
        for (size_t k = i; k < std::min(i + 3, packets.coded.size()); ++k) {
          data.insert(data.end(), packets.coded[k].begin(), packets.coded[k].end());
          decoded += packets.decoded[k];
        }
        f.sound[0] = SoundChunk(data, true, decoded);
        plan.frames.push_back(f);
      }
      std::vector<uint8_t> bytes = WriteFile(plan);
      DrostImage image{bytes.data(), bytes.size()};
      DrostHostSound = {Ring::Open, nullptr, nullptr, nullptr, nullptr};
      DrostMovie *m = DrostOpen(&image, DOF_MEMORY | DOF_TRACK(0), 0);
      // Cleared before the ASSERT, which leaves the test when it fails, so no later test opens a
      // movie with this host still set.
      DrostHostSound = {};
      ASSERT_TRUE(m);
      DrostTrackState *track = m->playback[0];
      ASSERT_TRUE(track);
      std::vector<uint8_t> got, fed;
      for (size_t k = 0; k < plan.frames.size(); ++k) {
        std::vector<uint8_t> out(65536);
        out.resize(DrostGetTrackSound(m, out.data(), uint32_t(out.size()), DOF_TRACK(0)));
        got.insert(got.end(), out.begin(), out.end());
        // What lies between the old and the new writePos is what this frame fed. The walk wraps
        // before it compares, so it counts on writePos resting at ringStart, not at ringEnd.
        const uint8_t *from = track->writePos;
        DrostDoFrame(m);
        for (const uint8_t *p = from; p != track->writePos;) {
          fed.push_back(*p++);
          if (p == track->ringEnd)
            p = track->ringStart;
        }
        // Marks all of it as played, which gives the next frame an empty ring.
        track->readPos = track->writePos;
        DrostNextFrame(m);
      }
      DrostClose(m);
      std::vector<uint8_t> wantBytes(want.size() * 2);
      std::memcpy(wantBytes.data(), want.data(), wantBytes.size());
      EXPECT_EQ(got.size(), wantBytes.size());
      EXPECT_TRUE(got == wantBytes);
      EXPECT_TRUE(fed == wantBytes) << "host playback's ring gets the same";
    }
}

}  // namespace
