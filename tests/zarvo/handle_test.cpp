// The decoding handle: open refusals and options, track selection, memory images, allocation
// failures, frame stepping through key frames, slice jobs, the frame clock and the statistics.
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "zarvo/handle.h"
#include "zarvo_testkit.h"
#include "zarvo_writer.h"

namespace {

struct Fixture : ::testing::Test {
  std::string dir;
  void SetUp() override
  {
    dir = velktest::ScratchDir();
    ztest::Decoder().Install();
    ztest::Sound().Install();
  }
  void TearDown() override
  {
    ztest::Decoder().Uninstall();
    ztest::Sound().Uninstall();
    ZarvoResetPendingTracks();
  }
  std::string Write(const std::string &name, const ztest::Description &d)
  {
    return ztest::WriteFile(dir, name, ztest::Build(d));
  }
};

ztest::Description Simple(uint32_t frames, uint32_t num = 30, uint32_t tracks = 0,
                          uint32_t keyEvery = 10)
{
  ztest::Description d;
  d.rateNumerator = num;
  std::vector<uint32_t> sizes(frames, 200);
  d.frames = ztest::MakeFrames(sizes, keyEvery, frames, tracks, 40);
  for (uint32_t t = 0; t < tracks; ++t)
    d.tracks.push_back({400, 44100u | (1u << 31), t});
  return d;
}

using ZarvoHandleOpen = Fixture;

TEST_F(ZarvoHandleOpen, RefusalsThroughTheFile)
{
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  std::vector<uint8_t> good = ztest::Build(Simple(4));
  std::vector<Case> cases;
  cases.push_back({"short file", std::vector<uint8_t>(good.begin(), good.begin() + 20),
                   "Not a Zarvo file."});
  std::vector<uint8_t> b = good;
  b[3] = 'l';
  cases.push_back({"magic", b, "Not a Zarvo file."});
  b = good;
  ztest::PutU32(b, 8, 0);
  cases.push_back({"no frames", b, "The file doesn't contain any compressed frames yet."});
  b = good;
  ztest::PutU32(b, 24, 0x80000100u);
  cases.push_back({"height", b, "The file has a corrupt header."});
  cases.push_back({"tables cut", std::vector<uint8_t>(good.begin(), good.begin() + 56),
                   "Error reading Zarvo header."});
  b = good;
  ztest::PutU32(b, 12, 100);  // largest frame below the frames' sizes
  cases.push_back({"frame above the largest", b, "This file has bad frame size data."});
  b = good;
  ztest::PutU32(b, 52, (ztest::GetU32(b, 48) & ~3u) - 8);  // frame 2 starts before frame 1
  cases.push_back({"decreasing index", b, "This file has bad frame size data."});
  b = good;
  ztest::PutU32(b, 4, ztest::GetU32(b, 4) - 64);  // the index ends beyond the file
  cases.push_back({"index beyond the file", b, "This file has bad frame size data."});

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::string path = ztest::WriteFile(dir, "bad" + std::to_string(i) + ".zv2", cases[i].bytes);
    ZarvoSetError("stale");
    EXPECT_EQ(ZarvoOpen(path.c_str(), 0), nullptr);
    EXPECT_STREQ(ZarvoGetError(), cases[i].message);
    if (cases[i].bytes.size() >= 100) {
      EXPECT_EQ(ZarvoOpen(cases[i].bytes.data(), ZOF_MEMORY_IMAGE), nullptr);
      EXPECT_STREQ(ZarvoGetError(), cases[i].message);
    }
  }
  EXPECT_EQ(ZarvoOpen((dir + "\\missing.zv2").c_str(), 0), nullptr);
  EXPECT_STREQ(ZarvoGetError(), "Error opening file.");
  EXPECT_EQ(ZarvoIOThreadRunning(), 0);
}

TEST_F(ZarvoHandleOpen, TwoHandlesSerialsAndClearedError)
{
  std::string path = Write("two.zv2", Simple(12));
  ZarvoSetError("left over");
  HZARVO a = ZarvoOpen(path.c_str(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(ZarvoGetError(), "");
  HZARVO b = ZarvoOpen(path.c_str(), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->serial, a->serial + 1);
  EXPECT_EQ(a->currentFrame, 1u);
  EXPECT_EQ(a->lastFinished, 0u);  // positioned, not decoded
  EXPECT_EQ(uintptr_t(a) % 256, 0u);
  ZarvoNextFrame(a);
  EXPECT_EQ(a->currentFrame, 2u);
  EXPECT_EQ(b->currentFrame, 1u);
  ZarvoClose(a);
  ZarvoClose(b);
  ZarvoClose(nullptr);
  EXPECT_EQ(ZarvoDoFrame(nullptr), 0u);
  EXPECT_EQ(ZarvoWait(nullptr), 0);
  ZarvoNextFrame(nullptr);
  ZarvoGoto(nullptr, 3, 0);
}

TEST_F(ZarvoHandleOpen, TrackSelectionByIdWithoutDuplicates)
{
  ztest::Description d = Simple(5);
  d.tracks = {{400, 22050u | (1u << 31), 5}, {400, 22050u | (1u << 28), 3}};
  d.frames = ztest::MakeFrames(std::vector<uint32_t>(5, 100), 1, 9, 2, 40);
  std::string path = Write("tracks.zv2", d);
  const int32_t ids[3] = {3, 3, 5};
  ZarvoSetSoundTracks(3, ids);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_TRACK_LIST);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 2u);
  EXPECT_EQ(h->selectedTracks[0], 1);  // ID 3 first, as asked
  EXPECT_EQ(h->selectedTracks[1], 0);
  ZarvoDoFrame(h);
  // Both packets of frame 1 reach their opened tracks.
  ASSERT_EQ(ztest::Sound().feeds.size(), 2u);
  EXPECT_EQ(ztest::Sound().feeds[0].track, 1u);
  EXPECT_EQ(ztest::Sound().feeds[1].track, 0u);
  ZarvoClose(h);
  EXPECT_EQ(ztest::Sound().closes, 1);
  // The track list went back to ID 0 at that open: the file has no such track.
  h = ZarvoOpen(path.c_str(), ZOF_TRACK_LIST);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->openedTracks, 0u);
  ZarvoClose(h);
}

TEST_F(ZarvoHandleOpen, PendingOptionsAcrossOpens)
{
  ztest::Description d = Simple(6, 25);
  d.tracks = {{400, 22050u | (1u << 31), 1}, {400, 22050u | (1u << 31), 2}};
  d.frames = ztest::MakeFrames(std::vector<uint32_t>(6, 100), 1, 4, 2, 40);
  std::string path = Write("opts.zv2", d);

  ZarvoSetFrameRate(30, 1);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_RATE_OVERRIDE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 30u);
  EXPECT_EQ(h->twoFrameTime, 66u);
  ZarvoClose(h);
  h = ZarvoOpen(path.c_str(), ZOF_RATE_OVERRIDE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 25u);
  ZarvoClose(h);
  // An override that would divide by zero is ignored.
  ZarvoSetFrameRate(0, 1);
  h = ZarvoOpen(path.c_str(), ZOF_RATE_OVERRIDE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 25u);
  ZarvoClose(h);
  ZarvoSetFrameRate(50, 0);
  h = ZarvoOpen(path.c_str(), ZOF_RATE_OVERRIDE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateDivisor, 1u);
  ZarvoClose(h);
  // 0/0 is "as fast as possible": the handle keeps a rate of 0, which its clock treats as due.
  ZarvoSetFrameRate(0, 0);
  h = ZarvoOpen(path.c_str(), ZOF_RATE_OVERRIDE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rateNumerator, 0u);
  EXPECT_EQ(h->rateDivisor, 0u);
  ZarvoClose(h);

  // A failed open leaves the track list in force.
  const int32_t ids[2] = {1, 2};
  ZarvoSetSoundTracks(2, ids);
  EXPECT_EQ(ZarvoOpen((dir + "\\missing.zv2").c_str(), ZOF_TRACK_LIST), nullptr);
  h = ZarvoOpen(path.c_str(), ZOF_TRACK_LIST);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->openedTracks, 2u);
  ZarvoClose(h);

  // The start offset is taken by the next open even without its flag.
  ZarvoSetFileOffset(100);
  h = ZarvoOpen(path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  ZarvoClose(h);
  h = ZarvoOpen(path.c_str(), ZOF_FILE_OFFSET);
  ASSERT_NE(h, nullptr) << ZarvoGetError();
  ZarvoClose(h);
}

TEST_F(ZarvoHandleOpen, MemoryImageOfOneGen1Frame)
{
  ztest::Description d = ztest::OneFrameGen1();
  std::vector<uint8_t> image = ztest::Build(d);
  std::vector<uint8_t> copy = image;
  HZARVO h = ZarvoOpen(image.data(), ZOF_MEMORY_IMAGE);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->flags & ZOF_NO_BACKGROUND_IO);
  EXPECT_EQ(h->usesIOThread, 0u);
  EXPECT_EQ(ZarvoIOThreadRunning(), 0);
  ASSERT_NE(h->frameBuffers, nullptr);
  EXPECT_EQ(h->frameBuffers->setCount, 1u);
  EXPECT_EQ(h->frameBuffers->lumaWidth, 224u);
  EXPECT_NE(h->workArea, nullptr);
  EXPECT_EQ(ZarvoDoFrame(h), 0u);
  std::vector<ztest::DecodeRecord> rec = ztest::Decoder().records;
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].frame, 1u);
  EXPECT_EQ(rec[0].size, 400u);
  EXPECT_EQ(rec[0].firstWord, 0u);
  EXPECT_EQ(rec[0].jobByte, 0x20u);
  EXPECT_EQ(h->lastFinished, 1u);
  EXPECT_EQ(h->lastResult, 7u);
  ZarvoNextFrame(h);
  EXPECT_EQ(h->currentFrame, 1u);
  ZarvoClose(h);
  EXPECT_EQ(image, copy);  // the caller's image is neither freed nor written
}

TEST_F(ZarvoHandleOpen, FlagsWordFromTheFile)
{
  ztest::Description d = Simple(3);
  d.videoFlags = ZVF_EXT | ZVF_AUDIO2 | 2;
  std::string path = Write("flags.zv2", d);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_ALPHA | ZOF_CALLER_FRAME_BUFFERS | ZVF_HDR);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->flags & ZOF_ALPHA, 0u);
  EXPECT_EQ(h->flags & ZVF_HDR, 0u);
  EXPECT_EQ(h->flags & (ZOF_CALLER_FRAME_BUFFERS | ZOF_NO_FRAME_BUFFERS), uint32_t(ZOF_NO_FRAME_BUFFERS));
  EXPECT_EQ(h->flags & (ZVF_EXT | ZVF_AUDIO2 | ZVF_SLICES), uint32_t(ZVF_EXT | ZVF_AUDIO2 | 2));
  EXPECT_EQ(h->frameBuffers, nullptr);
  EXPECT_FLOAT_EQ(h->matrix[0], 1.402f);
  ZarvoClose(h);
  d.magic = "ZRVg";
  d.videoFlags = ZVF_ALPHA;
  path = Write("early.zv2", d);
  h = ZarvoOpen(path.c_str(), ZOF_ALPHA);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->flags & ZOF_EARLY_GEN1);
  EXPECT_TRUE(h->flags & ZOF_ALPHA);
  EXPECT_EQ(h->frameBuffers->sets[0][ZPLANE_ALPHA].present, 1u);
  EXPECT_FLOAT_EQ(h->matrix[4], 1.595794677734375f);  // rows exchanged
  ZarvoClose(h);
}

// Failing every allocation of the open in turn: null with "Out of memory.", nothing left behind.
std::set<void *> g_live;
int g_failAt = -1, g_count = 0;
void *CountingAlloc(uint64_t size)
{
  if (g_count++ == g_failAt)
    return nullptr;
  void *p = PlatAlloc(size);
  if (p)
    g_live.insert(p);
  return p;
}
void CountingFree(void *p)
{
  g_live.erase(p);
  PlatFree(p);
}

TEST_F(ZarvoHandleOpen, AllocationFailureSweep)
{
  ztest::Description d = Simple(20, 30, 1);
  std::vector<uint8_t> image = ztest::Build(d);
  std::string path = ztest::WriteFile(dir, "sweep.zv2", image);
  struct Way {
    const void *source;
    uint32_t flags;
  } ways[] = {{path.c_str(), 0}, {path.c_str(), ZOF_PRELOAD}, {path.c_str(), ZOF_NO_BACKGROUND_IO},
              {image.data(), ZOF_MEMORY_IMAGE}};
  g_zarvoAlloc = CountingAlloc;
  g_zarvoFree = CountingFree;
  for (const Way &w : ways) {
    int points = 0;
    for (g_failAt = 0;; ++g_failAt) {
      SCOPED_TRACE(g_failAt);
      g_count = 0;
      g_live.clear();
      HZARVO h = ZarvoOpen(w.source, w.flags);
      bool failed = g_failAt < g_count;
      if (!h) {
        EXPECT_TRUE(failed);
        EXPECT_STREQ(ZarvoGetError(), "Out of memory.");
      } else {
        ZarvoDoFrame(h);
        ZarvoNextFrame(h);
        ZarvoClose(h);
      }
      EXPECT_TRUE(g_live.empty()) << g_live.size() << " blocks left";
      if (!failed)
        break;
      ++points;
    }
    // Handle, frame buffers, ring or image, sound: at least four places to fail.
    EXPECT_GE(points, 4);
  }
  g_zarvoAlloc = PlatAlloc;
  g_zarvoFree = PlatFree;
  g_failAt = -1;
}

using ZarvoFrames = Fixture;

TEST_F(ZarvoFrames, KeyFrames)
{
  ztest::Description d = Simple(9, 30, 0, 0);
  for (auto &f : d.frames)
    f.key = false;
  for (uint32_t k : {1u, 3u, 5u})
    d.frames[k - 1].key = true;
  HZARVO h = ZarvoOpen(Write("keys.zv2", d).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 5, 0), 5u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 5, 0x80), 3u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 5, 0x81), 0u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 4, 1), 5u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 1, 0x80), 0u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 0, 0), 1u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 9, 0), 5u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 4, 7), 0u);
  ZarvoClose(h);

  for (auto &f : d.frames)
    f.key = false;
  d.frames[0].key = d.frames[6].key = true;
  h = ZarvoOpen(Write("keys2.zv2", d).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 4, 2), 1u);  // 3 back equals 3 forward: backward wins
  EXPECT_EQ(ZarvoGetKeyFrame(h, 5, 2), 7u);
  EXPECT_EQ(ZarvoGetKeyFrame(h, 9, 0), 7u);
  ZarvoClose(h);
}

TEST_F(ZarvoFrames, GotoRunsUpFromTheKeyFrame)
{
  ztest::Description d = Simple(20, 30, 1, 0);
  for (auto &f : d.frames)
    f.key = false;
  d.frames[0].key = d.frames[7].key = true;
  std::string path = Write("goto.zv2", d);
  HZARVO h = ZarvoOpen(path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 1u);
  ztest::Sound().feeds.clear();
  ZarvoGoto(h, 10, 0);
  EXPECT_EQ(h->currentFrame, 10u);
  EXPECT_EQ(h->lastFinished, 9u);  // the target is current, not decoded
  EXPECT_EQ(ztest::Decoder().Frames(), (std::vector<uint32_t>{8, 9}));
  std::vector<uint32_t> fed;
  for (auto &f : ztest::Sound().feeds)
    fed.push_back(f.frame);
  EXPECT_EQ(fed, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(h->videoOn, 1u);
  EXPECT_EQ(h->soundOn, 1u);
  ZarvoDoFrame(h);
  EXPECT_EQ(ztest::Decoder().Frames().back(), 10u);

  // Only make the frame current.
  ztest::Decoder().Clear();
  ZarvoGoto(h, 15, 3);
  EXPECT_EQ(h->currentFrame, 15u);
  EXPECT_TRUE(ztest::Decoder().Frames().empty());
  // Beyond the end means the last frame; backwards without sound lead starts at the key frame.
  ZarvoGoto(h, 99, ZGOTO_NO_SOUND_LEAD);
  EXPECT_EQ(h->currentFrame, 20u);
  ztest::Decoder().Clear();
  ZarvoGoto(h, 10, ZGOTO_NO_SOUND_LEAD);
  EXPECT_EQ(h->currentFrame, 10u);
  EXPECT_EQ(ztest::Decoder().Frames(), (std::vector<uint32_t>{8, 9}));
  ZarvoClose(h);

  // The last frame steps on to frame 1.
  h = ZarvoOpen(path.c_str(), 0);
  ZarvoSetFramePosition(h, 20);
  ZarvoNextFrame(h);
  EXPECT_EQ(h->currentFrame, 1u);
  ZarvoClose(h);
}

TEST_F(ZarvoFrames, SliceJobsAndParts)
{
  ZarvoSliceJobs jobs = {};
  jobs.count = 8;
  EXPECT_EQ(ZarvoClaimSliceJobs(&jobs, 1, 3), 0x30u);
  EXPECT_EQ(ZarvoClaimSliceJobs(&jobs, 1, 3), 0x33u);
  EXPECT_EQ(ZarvoClaimSliceJobs(&jobs, 1, 3), 0x26u);
  EXPECT_EQ(ZarvoClaimSliceJobs(&jobs, 1, 3), 0u);

  // Generation 2 with 8 slices: one job for the whole frame, then the boundary pass.
  ztest::Description d = Simple(3);
  d.height = 512;
  d.videoFlags = 3;
  HZARVO h = ZarvoOpen(Write("slices.zv2", d).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->sliceJobs.count, 8);
  ASSERT_NE(h->sliceTable, nullptr);
  h->sliceTable[0] = 9;
  ZarvoDoFrame(h);
  ASSERT_EQ(ztest::Decoder().records.size(), 1u);
  EXPECT_EQ(ztest::Decoder().records[0].jobByte, 0x80u);
  EXPECT_EQ(h->sliceTable[0], 0);  // records emptied at the start of the frame
  EXPECT_EQ(ztest::Decoder().finished, (std::vector<uint32_t>{1}));
  EXPECT_EQ(h->frameBuffers->currentSet, 1u);
  EXPECT_EQ(ZarvoDoFrame(h), 0u);  // already decoded
  ZarvoNextFrame(h);
  ztest::Decoder().Clear();
  // Parts on their own: begin with the first, finish with the last.
  EXPECT_EQ(ZarvoDecodeFrameParts(h, 0x30 | ZJOB_BEGIN), 1u);
  EXPECT_EQ(ZarvoDecodeFrameParts(h, 0x53 | ZJOB_FINISH), 0u);
  ASSERT_EQ(ztest::Decoder().records.size(), 2u);
  EXPECT_EQ(h->frameBuffers->currentSet, 0u);
  EXPECT_EQ(ZarvoDecodeFrameParts(h, 0x10), 0u);  // finished: nothing more
  // Without SSE2 the frame advances and the pictures stay as they were.
  ZarvoNextFrame(h);
  ztest::Decoder().Clear();
  ZarvoDetectCpuFeatures(0, ZCPU_SSE2);
  ZarvoDoFrame(h);
  ZarvoDetectCpuFeatures(ZCPU_SSE2, 0);
  EXPECT_TRUE(ztest::Decoder().records.empty());
  EXPECT_EQ(h->lastFinished, 3u);
  ZarvoClose(h);

  // Generation 1 in two parts: luma first, then chroma and alpha.
  d.magic = "ZRVi";
  d.videoFlags = ZVF_ALPHA;
  h = ZarvoOpen(Write("gen1.zv2", d).c_str(), ZOF_ALPHA);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->sliceJobs.count, 2);
  ZarvoDecodeFrameParts(h, 0x10 | ZJOB_BEGIN);
  ZarvoDecodeFrameParts(h, 0x11 | ZJOB_FINISH);
  ASSERT_EQ(ztest::Decoder().records.size(), 2u);
  ZarvoClose(h);
}

using ZarvoClock = Fixture;

TEST_F(ZarvoClock, DueLateSkipsAndResync)
{
  ztest::FakeClock clock(5000);
  HZARVO h = ZarvoOpen(Write("clock.zv2", Simple(40, 25, 1)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 1u);
  EXPECT_EQ(ZarvoWait(h), 0);  // nothing decoded yet
  ZarvoDoFrame(h);
  EXPECT_EQ(h->clockBase, 5000u);
  EXPECT_EQ(ZarvoWait(h), 1);  // frame 2 is due 40 ms after the base
  clock.Advance(39);
  EXPECT_EQ(ZarvoWait(h), 1);
  clock.Advance(1);
  EXPECT_EQ(ZarvoWait(h), 0);
  // Two frame durations late (80 ms) is still shown; one more millisecond skips.
  clock.Advance(80);
  EXPECT_EQ(ZarvoCheckFrameTiming(h, 0), 0);
  clock.Advance(1);
  EXPECT_EQ(ZarvoCheckFrameTiming(h, 0), 1);
  EXPECT_EQ(h->timingState, 2u);
  // At most four consecutive skips, then one frame is shown.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ZarvoCheckFrameTiming(h, 0), 1);
  EXPECT_EQ(ZarvoCheckFrameTiming(h, 0), 0);
  EXPECT_EQ(h->skipCount, 4u);
  EXPECT_EQ(h->resyncRequest, 0u);
  // A second behind asks for a resynchronisation, which the next step performs.
  clock.Advance(1000);
  ZarvoCheckFrameTiming(h, 1);
  EXPECT_EQ(h->resyncRequest, 1u);
  EXPECT_EQ(h->skipCount, 4u);  // no-skip only reports
  int before = ztest::Sound().switches;
  ZarvoNextFrame(h);
  EXPECT_EQ(h->resyncCount, 1u);
  EXPECT_EQ(ztest::Sound().switches, before + 2);
  EXPECT_EQ(h->clockBase, 0u);
  ZarvoClose(h);
}

TEST_F(ZarvoClock, PauseIsInvisibleWithSound)
{
  ztest::FakeClock clock(5000);
  HZARVO h = ZarvoOpen(Write("pause.zv2", Simple(40, 25, 1)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  ZarvoDoFrame(h);
  ZarvoNextFrame(h);
  clock.Advance(20);
  EXPECT_EQ(ZarvoWait(h), 1);
  EXPECT_EQ(ZarvoPause(h, 1), 1u);
  clock.Advance(10000);
  EXPECT_EQ(ZarvoWait(h), 1);
  EXPECT_EQ(ZarvoPause(h, 0), 0u);
  EXPECT_EQ(ZarvoWait(h), 1);  // still 20 ms early, as before the pause
  clock.Advance(20);
  EXPECT_EQ(ZarvoWait(h), 0);
  EXPECT_EQ(ztest::Sound().pauses, 2);
  ZarvoClose(h);
}

TEST_F(ZarvoClock, WithoutSoundTheClockRestarts)
{
  ztest::FakeClock clock(5000);
  HZARVO h = ZarvoOpen(Write("nosound.zv2", Simple(40, 25, 0)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  ZarvoDoFrame(h);
  clock.Advance(500);  // far behind: the clock restarts at the next frame
  EXPECT_EQ(ZarvoWait(h), 0);
  EXPECT_EQ(h->clockBase, 0u);
  ZarvoNextFrame(h);
  ZarvoDoFrame(h);
  EXPECT_EQ(h->clockBase, 5500u);
  clock.Advance(200);
  EXPECT_EQ(ZarvoCheckFrameTiming(h, 0), 0);  // restarted instead of skipping
  EXPECT_EQ(h->clockBase, 5700u);
  EXPECT_EQ(h->skipCount, 0u);
  // A pause without sound stops the clock; it restarts at the next frame.
  ZarvoPause(h, 1);
  EXPECT_EQ(h->clockBase, 0u);
  ZarvoPause(h, 0);
  EXPECT_EQ(h->clockBase, 0u);
  ZarvoClose(h);
}

using ZarvoStats = Fixture;

TEST_F(ZarvoStats, RingsIntervalsAndSummary)
{
  ztest::FakeClock clock(5000);
  ztest::Description d;
  d.rateNumerator = 25;
  d.frames = ztest::MakeFrames(std::vector<uint32_t>(100, 25000), 25, 1);
  HZARVO h = ZarvoOpen(Write("stats.zv2", d).c_str(), ZOF_NO_BACKGROUND_IO);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ringSize, 25u);
  const uint32_t gaps[] = {50, 80, 60, 70};
  ZarvoDoFrame(h);
  for (uint32_t g : gaps) {
    ZarvoNextFrame(h);
    clock.Advance(g);
    ZarvoDoFrame(h);
  }
  ZarvoRealtimeStats rt;
  ZarvoGetRealtimeStats(h, &rt, 0);
  EXPECT_EQ(rt.frames, 4u);  // right after frame 5
  EXPECT_EQ(rt.elapsed, 260u);
  EXPECT_EQ(rt.dataRate, 25000u * 25);
  ZarvoSummary s;
  ZarvoGetSummary(h, &s);
  EXPECT_EQ(s.longestInterval, 80u);
  EXPECT_EQ(s.longestFrame, 2u);
  EXPECT_EQ(s.secondInterval, 70u);
  EXPECT_EQ(s.secondFrame, 4u);
  EXPECT_EQ(s.framesDecoded, 5u);
  EXPECT_EQ(s.averageDataRate, 625000u);
  EXPECT_EQ(s.averageFrameSize, 25000u);
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.framesWritten, 100u);
  EXPECT_EQ(s.sinceFirstFrame, 260u);
  // A pause between two frames is not an interval.
  ZarvoNextFrame(h);
  ZarvoPause(h, 1);
  clock.Advance(10000);
  ZarvoPause(h, 0);
  ZarvoDoFrame(h);
  ZarvoGetSummary(h, &s);
  EXPECT_EQ(s.longestInterval, 80u);
  // Over the whole ring: k = 0 means N - 1 frames.
  for (int i = 0; i < 30; ++i) {
    ZarvoNextFrame(h);
    clock.Advance(40);
    ZarvoDoFrame(h);
  }
  ZarvoGetRealtimeStats(h, &rt, 0);
  EXPECT_EQ(rt.frames, 24u);
  EXPECT_EQ(rt.elapsed, 24u * 40);
  // Reading speed in integer steps.
  h->io.totalRead = 500000;
  h->io.readTime = 250;
  ZarvoGetSummary(h, &s);
  EXPECT_EQ(s.readSpeed, 1500000u);
  h->io.totalRead = 5000000;
  h->io.readTime = 2000;
  ZarvoGetSummary(h, &s);
  EXPECT_EQ(s.readSpeed, 2500000u);
  ZarvoClose(h);
}

TEST_F(ZarvoStats, FirstFrameDurationOfALargeRateDivisor)
{
  ztest::FakeClock clock(5000);
  HZARVO h = ZarvoOpen(Write("bigrate.zv2", Simple(40, 25, 0)).c_str(), ZOF_NO_BACKGROUND_IO);
  ASSERT_NE(h, nullptr);
  // One frame per second with a divisor whose product with 1000 needs more than 32 bits.
  h->fileRateNumerator = 5000000;
  h->fileRateDivisor = 5000000;
  const uint32_t old = h->ringIndex;
  ZarvoStatsFinishFrame(h, 9000);
  EXPECT_EQ(h->rings[ZSTAT_FINISH][old], 8000u);
  ZarvoClose(h);
}

}  // namespace
