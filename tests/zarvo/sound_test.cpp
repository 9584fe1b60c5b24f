// The sound-track service through a recording output: what reaches the output equals the track
// decoded on its own, ring and lead sizes, rate overrides, the sound thread, the speaker matrix.
#include "sound_kit.h"
#include "testsupport.h"
#include "zarvo_writer.h"

#include "zarvo/handle.h"

#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// One handover to the output: the handle's current frame and the track's endFrame at that moment,
// which together tell whether the size had to be aligned.
struct CommitRecord {
  uint32_t frame, endFrame, bytes;
};

struct RecordedTrack {
  uint32_t rate = 0, channels = 0;
  std::vector<uint8_t> pcm;
  std::vector<CommitRecord> commits;
  // Scratch space of 1 MiB that is offered again from its start on each request, so Commit has to
  // copy the bytes out before the next one.
  std::vector<uint8_t> area = std::vector<uint8_t>(1 << 20);
  HZARVO handle = nullptr;
  float matrix[16] = {};
  uint32_t rows = 0;
};

// Everything the recording output saw; its tracks know their index through the private area.
struct Recorder {
  // Guards pcm and commits, which the sound thread extends while a test polls them.
  std::mutex lock;
  std::vector<RecordedTrack> tracks;
  int32_t serviceMode = 1;
  uint32_t alignment = 0;
  uint32_t latency = 0;
  uint32_t closes = 0;
};
Recorder g_rec;

// The private area holds an index and not a pointer, because opening another track may grow the
// vector and move its elements.
RecordedTrack &Of(ZarvoSoundTrack *t)
{
  uint32_t i;
  std::memcpy(&i, t->privateArea, 4);
  return g_rec.tracks[i];
}

int Ready(ZarvoSoundTrack *) { return 1; }

int GetSpace(ZarvoSoundTrack *t, uint8_t **area, uint32_t *bytes)
{
  *area = Of(t).area.data();
  *bytes = uint32_t(Of(t).area.size());
  return 1;
}

// Appends the first n bytes of the scratch area, so pcm becomes the whole stream in the order it
// was handed over.
int Commit(ZarvoSoundTrack *t, uint32_t n)
{
  std::lock_guard<std::mutex> g(g_rec.lock);
  RecordedTrack &r = Of(t);
  r.pcm.insert(r.pcm.end(), r.area.begin(), r.area.begin() + n);
  r.commits.push_back({r.handle->currentFrame, t->endFrame, n});
  return 1;
}

int OnOff(ZarvoSoundTrack *t, int on)
{
  t->soundOn = on ? 1 : 0;
  return on;
}

void Close(ZarvoSoundTrack *) { g_rec.closes += 1; }

// Copies all 16 floats whatever rows says: eight speakers with a left and a right value each, so
// speaker s has indices 2s and 2s + 1.
void Speakers(ZarvoSoundTrack *t, const float *m, uint32_t rows)
{
  std::memcpy(Of(t).matrix, m, sizeof(Of(t).matrix));
  Of(t).rows = rows;
}

// Clears the track before filling it, then takes the next free index. The service settings are
// copied from g_rec here, so a test must set them before it opens a file. The three null callbacks
// are pause, volume and pan, which this output does without.
int OpenTrack(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels, uint32_t, HZARVO h)
{
  std::memset(t, 0, sizeof(*t));
  const uint32_t i = uint32_t(g_rec.tracks.size());
  g_rec.tracks.emplace_back();
  g_rec.tracks.back().rate = rate;
  g_rec.tracks.back().channels = channels;
  g_rec.tracks.back().handle = h;
  std::memcpy(t->privateArea, &i, 4);
  t->outputRate = rate;
  t->channels = channels;
  t->serviceMode = g_rec.serviceMode;
  t->alignmentMask = g_rec.alignment;
  t->latency = g_rec.latency;
  t->soundOn = 1;
  t->callbacks = {Ready, GetSpace, Commit, nullptr, nullptr, nullptr, OnOff, Close, Speakers};
  return 1;
}

ZarvoTrackOpenFn RecorderOpener(void *) { return OpenTrack; }
// Hands out the same tracks through a second function, so registering it counts as a change of
// output.
ZarvoTrackOpenFn OtherOpener(void *) { return OpenTrack; }

class SoundService : public ::testing::Test {
protected:
  // Runs before each test with no track open, so clearing the list cannot leave a live track with
  // a stale index. Numbering starts at 0 again.
  void SetUp() override
  {
    g_rec.tracks.clear();
    g_rec.serviceMode = 1;
    g_rec.alignment = 0;
    g_rec.latency = 0;
    g_rec.closes = 0;
    ASSERT_EQ(ZarvoSetSoundSystem(RecorderOpener, nullptr), 1);
    dir = velktest::ScratchDir();
  }
  std::string dir;
};

// The ids must be set before the open, which takes its selection from them. Tracks open in the
// order of ids, not in file order.
HZARVO OpenTracks(const std::string &path, std::vector<int32_t> ids, uint32_t flags = 0)
{
  ZarvoSetSoundTracks(uint32_t(ids.size()), ids.data());
  return ZarvoOpen(path.c_str(), ZOF_TRACK_LIST | flags);
}

void PlayAll(HZARVO h, uint32_t sleepMs = 0)
{
  for (uint32_t f = 0; f < h->framesWritten; ++f) {
    ZarvoDoFrame(h);
    ZarvoNextFrame(h);
    if (sleepMs)
      PlatSleep(sleepMs);
  }
}

TEST_F(SoundService, OutputReceivesTheDecodedSoundAndTheLastPartUnaligned)
{
  const std::string path =
      soundkit::WriteFile(dir, "two.zrv", {{7, 44100, 2}, {9, 22050, 1}}, 50);
  // Each packet's sound counts in whole 16-byte units.
  const std::vector<uint8_t> ref0 = soundkit::DecodeTrack(path, 0, 16);
  const std::vector<uint8_t> ref1 = soundkit::DecodeTrack(path, 1, 16);
  // More than 1.5 of the 2 seconds, 264600 bytes, must have decoded; otherwise the comparisons
  // below could pass on empty data.
  ASSERT_GT(ref0.size(), 44100u * 4 * 3 / 2);

  // The mask clears the low six bits, so a handover of 1000 bytes would become 960.
  g_rec.alignment = ~63u;
  // Asking for 9 before 7 puts the file's second track first, which is why the recordings are
  // compared crosswise with ref0 and ref1.
  HZARVO h = OpenTracks(path, {9, 7});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 2u);
  EXPECT_EQ(ZarvoOpenSoundTrackCount(), 2u);
  EXPECT_EQ(g_rec.tracks[0].rate, 22050u);
  EXPECT_EQ(g_rec.tracks[1].channels, 2u);
  // 50 frames at 25 per second: the last 0.75 s are the frames after 50 - 18.
  EXPECT_EQ(h->tracks[0].endFrame, 32u);
  PlayAll(h);
  EXPECT_EQ(g_rec.tracks[1].pcm, ref0);
  EXPECT_EQ(g_rec.tracks[0].pcm, ref1);
  for (const RecordedTrack &r : g_rec.tracks) {
    bool unaligned = false;
    for (const CommitRecord &c : r.commits) {
      // Up to endFrame only whole 64-byte blocks may go out. After it the remainder may follow,
      // since no later sound would complete the block.
      if (c.frame <= c.endFrame) {
        EXPECT_EQ(c.bytes % 64, 0u) << "frame " << c.frame;
      }
      unaligned = unaligned || c.bytes % 64 != 0;
    }
    // A total that is no multiple of 64 proves that a remainder existed, so some commit must have
    // been unaligned.
    EXPECT_TRUE(unaligned || r.pcm.size() % 64 == 0);
  }
  // The output cannot change under open tracks.
  EXPECT_EQ(ZarvoSetSoundSystem(OtherOpener, nullptr), 0);
  ZarvoClose(h);
  EXPECT_EQ(g_rec.closes, 2u);
  EXPECT_EQ(ZarvoOpenSoundTrackCount(), 0u);
  EXPECT_EQ(ZarvoSetSoundSystem(OtherOpener, nullptr), 1);
}

TEST_F(SoundService, SoundThreadFeedsTheOutput)
{
  const std::string path = soundkit::WriteFile(dir, "thread.zrv", {{0, 32000, 2}}, 30);
  const std::vector<uint8_t> ref = soundkit::DecodeTrack(path, 0, 16);
  // Mode 0 leaves the feeding to the sound thread, where mode 1 serves the output from the
  // playback calls themselves.
  g_rec.serviceMode = 0;
  HZARVO h = OpenTracks(path, {0});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 1u);
  uint32_t wait = 0;
  EXPECT_EQ(ZarvoSoundThreadRunning(&wait), 1);
  EXPECT_EQ(wait, 13u);
  PlayAll(h, 40);  // at the frame rate, as a player would
  const uint32_t ring = h->tracks[0].ringSize;
  size_t got = 0;
  // Up to one ring of sound may still be waiting when the last frame has passed, so that much is
  // not demanded. The wait is bounded at 100 rounds of 10 ms.
  for (int i = 0; i < 100 && got < ref.size() - ring; ++i) {
    PlatSleep(10);
    std::lock_guard<std::mutex> g(g_rec.lock);
    got = g_rec.tracks[0].pcm.size();
  }
  // Closing ends the thread, and only then can pcm be read below without the lock.
  ZarvoClose(h);
  EXPECT_EQ(ZarvoSoundThreadRunning(nullptr), 0);
  const std::vector<uint8_t> &pcm = g_rec.tracks[0].pcm;
  ASSERT_GE(pcm.size(), ref.size() - ring);
  ASSERT_LE(pcm.size(), ref.size() + 65536);
  const size_t n = std::min(pcm.size(), ref.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + n, ref.begin()));
}

// Container-only files: tables as the rules give them, packets that decode to nothing.
std::string TableFile(const std::string &dir, const std::string &name,
                      std::vector<ztest::Track> tracks)
{
  ztest::Description d = ztest::Picture(64, 48, 0, 30);
  d.rateNumerator = 30;
  d.tracks = tracks;
  d.frames = ztest::MakeFrames(std::vector<uint32_t>(30, 64), 10, 3, uint32_t(tracks.size()), 0);
  return ztest::WriteFile(dir, name, ztest::Build(d));
}

TEST_F(SoundService, RingLeadRateAndUnplayableTracks)
{
  // The top bit marks a playable sound kind, 0x20000000 means stereo, and the low bits carry the
  // rate. Track 3 lacks the top bit and track 2 has a decoded size of 0.
  const uint32_t stereo = 0x80000000u | 0x20000000u;
  const std::string path = TableFile(dir, "tables.zrv",
                                     {{7056, stereo | 44100, 1}, {0, stereo | 44100, 2},
                                      {7056, 0x20000000u | 44100, 3}, {100, stereo | 8000, 4}});
  HZARVO h = OpenTracks(path, {1, 2, 3, 4});
  ASSERT_NE(h, nullptr);
  // A track that never decodes a byte and one without a sound kind are left out.
  ASSERT_EQ(h->openedTracks, 2u);
  EXPECT_EQ(h->tracks[0].ringSize, 8960u);
  // The lead stays 16 bytes short of the ring, 8960 - 16 here and 256 - 16 for the small track.
  // Equal read and write positions mean an empty ring, so it cannot be filled completely.
  EXPECT_EQ(h->tracks[0].leadBytes, 8944u);
  EXPECT_EQ(h->tracks[0].outputRate, 44100u);
  EXPECT_EQ(h->tracks[0].speed, 0x10000u);
  EXPECT_EQ(h->tracks[1].ringSize, 256u);
  EXPECT_EQ(h->tracks[1].leadBytes, 240u);
  ZarvoClose(h);

  // The rate follows the speed of the 30 fps file: 44100 x 60 / 30 = 88200 and 44100 x 15 / 30 =
  // 22050. At 240 fps the result would be 352800, which is limited to 256000.
  const struct {
    int32_t fps;
    uint32_t rate;
  } cases[] = {{60, 88200}, {240, 256000}, {15, 22050}};
  for (const auto &c : cases) {
    ZarvoSetFrameRate(c.fps, 1);
    h = OpenTracks(path, {1}, ZOF_RATE_OVERRIDE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->openedTracks, 1u);
    // Each open adds a recorded track, so the newest entry belongs to this case.
    EXPECT_EQ(g_rec.tracks.back().rate, c.rate) << c.fps;
    ZarvoClose(h);
  }
}

TEST_F(SoundService, LeadOfSilenceWhenSoundTurnsOn)
{
  const std::string path = soundkit::WriteFile(dir, "lead.zrv", {{0, 24000, 1}}, 20);
  g_rec.latency = 700;  // 50 ms of lead
  HZARVO h = OpenTracks(path, {0});
  ASSERT_NE(h, nullptr);
  ZarvoSoundTrack &t = h->tracks[0];
  EXPECT_EQ(t.leadBytes, 2368u);  // 2400 rounded down to 64
  ZarvoDoFrame(h);
  // Turning sound off also discards what the ring holds, which the equal positions below show.
  EXPECT_EQ(ZarvoSetSoundOn(h, 0), 0);
  EXPECT_EQ(t.readPosition, t.ringStart);
  EXPECT_EQ(t.writePosition, t.ringStart);
  EXPECT_EQ(ZarvoSetSoundOn(h, 1), 1);
  // An empty ring becomes the lead's silence ahead of what comes next.
  EXPECT_EQ((t.writePosition - t.readPosition + t.ringSize) % t.ringSize, t.leadBytes);
  const std::vector<uint8_t> &pcm = g_rec.tracks[0].pcm;
  // Taken after sound is back on but before the next frame, so the silence is looked for exactly
  // where new output begins.
  const size_t before = pcm.size();
  ZarvoNextFrame(h);
  ASSERT_GE(pcm.size(), before + t.leadBytes);
  EXPECT_EQ(std::count(pcm.begin() + before, pcm.begin() + before + t.leadBytes, 0),
            int64_t(t.leadBytes));
  ZarvoClose(h);
}

TEST_F(SoundService, SpeakerMatrix)
{
  const uint32_t mono = 0x80000000u, stereo = 0xA0000000u;
  const std::string path = TableFile(dir, "speakers.zrv",
                                     {{4000, mono | 22050, 1}, {4000, stereo | 22050, 2}});
  HZARVO h = OpenTracks(path, {1, 2});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 2u);
  const uint32_t two[] = {2};
  // The second argument is a track id, so 1 reaches tracks[0]. The list entry 2 puts unity at
  // index 2, the left value of speaker 1, and the other values stay 0.
  ZarvoSetSpeakerVolumes(h, 1, two, nullptr, 1);
  float expect[16] = {};
  expect[2] = 1.0f;
  EXPECT_EQ(std::memcmp(g_rec.tracks[0].matrix, expect, sizeof(expect)), 0);
  EXPECT_EQ(g_rec.tracks[0].rows, 8u);

  // No speaker list, two volumes on a stereo track: speakers 2 and 3 get unity halved on both
  // channels (volumes not given count as 1.0), speaker 1 the second volume on the right.
  const uint32_t volumes[] = {0x4000, 0x10000};
  // The speaker count sets the rows reported to the output, 6 here, yet the matrix still carries
  // all eight rows and all are compared.
  h->speakerCount = 6;
  ZarvoSetSpeakerVolumes(h, 2, nullptr, volumes, 2);
  // A volume of 0x8000 is unity, so 0x4000 gives 0.5 and 0x10000 gives 2.0. These are exact in a
  // float, which lets the loop compare without a tolerance.
  float s[16] = {};
  s[0] = 0.5f;                   // speaker 0, left
  s[3] = 2.0f;                   // speaker 1, right
  s[4] = s[5] = s[6] = s[7] = 0.5f;
  s[8] = 0.5f;                   // speaker 4, left: volume 0
  s[11] = 2.0f;                  // speaker 5, right: volume 1
  s[12] = 0.5f;                  // speaker 6, left
  s[15] = 2.0f;                  // speaker 7, right
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(g_rec.tracks[1].matrix[i], s[i]) << i;
  EXPECT_EQ(g_rec.tracks[1].rows, 6u);
  ZarvoClose(h);
}

}  // namespace
