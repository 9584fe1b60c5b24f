// Generation-2 frame decoding: frames written with the element writers decode to the pixels the
// format gives; every split into jobs and threads gives the same bytes; the band-by-band in-loop
// filter equals the whole-plane filter; damaged frames decode without a fault, always the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/platform/platform.h"
#include "tests/zarvo/gen2_decode_kit.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/gen2/gen2_loopfilter.h"

namespace {

using namespace gen2frames;

// Intra blocks whose every DC value is 800 (pixel value 100) and that carry no AC levels.
void Dc800Block(std::mt19937 &, const ZarvoGen2SyntaxState &s, int, int, ZarvoGen2BlockSyntax *b,
                int position)
{
  b->header = ZarvoGen2BlockHeader{ZG2_MODE_INTRA, 8, {}, {}};
  b->chromaCoded = true;
  const bool topLeft = position == (ZG2_POS_NO_ABOVE | ZG2_POS_FIRST_COLUMN);
  for (ZarvoGen2Element &e : b->element) {
    memset(&e, 0, sizeof(e));
    e.q = 0;
    if (topLeft) {
      e.dcCode[0] = -56;                         // (56 * 4096 + 512) >> 10 = 224 below 1024
      e.legacyDc.level[0] = s.legacy ? -56 : 0;  // 56 * LegacyDcScale[0] = 224
    }
  }
}

TEST(Gen2Decode, KeyFrameOfFlatDc800IsFlat100)
{
  struct Case {
    const char *magic;
    uint32_t flags, w, h, frameWord;
  } cases[] = {
      {"QZ2k", 0, 128, 96, ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 40},
      {"QZ2k", 2, 200, 272, ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 255},
      {"QZ2k", 1, 96, 200, 0x30},  // legacy syntax, float smoothing
      {"QZ2g", 0, 64, 16, ZG2F_ADAPTIVE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " word " << std::hex << c.frameWord);
    const Picture pic = FixedPicture(c.magic, c.flags, c.w, c.h, c.frameWord, true);
    std::mt19937 rng(1);
    auto frame = MakeFrame(rng, pic, Dc800Block);
    ASSERT_TRUE(frame->ok);
    for (Split split : {kOneJob, kPerSliceReverse}) {
      const std::vector<uint8_t> out = Decode(pic, frame->packet, split);
      for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 100) << "byte " << i;
    }
  }
}

// An inter frame of copy blocks, zero-vector motion blocks and one residual block whose only
// residual is a luma DC of 80 (10 per pixel); nothing differs across the block edges, so the
// filter leaves everything as predicted.
TEST(Gen2Decode, InterFrameOfCopyMotionAndResidualBlocks)
{
  const Picture pic =
      FixedPicture("QZ2k", 0, 96, 64, ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 200, false);
  const int modes[2][3] = {{ZG2_MODE_COPY, ZG2_MODE_COPY, ZG2_MODE_MOTION},
                           {ZG2_MODE_MOTION, ZG2_MODE_RESIDUAL, ZG2_MODE_COPY}};
  auto maker = [&](std::mt19937 &, const ZarvoGen2SyntaxState &, int row, int col,
                   ZarvoGen2BlockSyntax *b, int) {
    b->header = ZarvoGen2BlockHeader{modes[row][col], 8, {}, {}};
    b->chromaCoded = false;
    for (ZarvoGen2Element &e : b->element) memset(&e, 0, sizeof(e));
    b->element[ZG2_PLANE_Y].dcCode[0] = 20;  // (20 * 4096 + 512) >> 10 = 80
  };
  std::mt19937 rng(2);
  auto frame = MakeFrame(rng, pic, maker);
  const std::vector<uint8_t> out = Decode(pic, frame->packet, kOneJob);
  std::mt19937 fill(5);
  const std::vector<uint8_t> ref = Buffers(pic, fill).Output(0);
  ASSERT_EQ(out.size(), ref.size());
  for (size_t i = 0; i < out.size(); i++) {
    const bool luma = i < 96 * 64;
    const int x = int(i % 96), y = int(i / 96);
    const bool residual = luma && x >= 32 && x < 64 && y >= 32;
    ASSERT_EQ(out[i], residual ? std::min(255, ref[i] + 10) : ref[i]) << "byte " << i;
  }
}

// A picture of one 16-row block row: a copy block, whose lower half lies below the picture, left
// of an intra block without residuals. The intra block's left DC values are the estimates of the
// copy block's right columns; below the picture those repeat its upper-right quarter, so over a
// reference of 100 everywhere every estimate is 8 x 100, every predicted DC 800 and the picture
// stays 100 (zeros there would pull the intra block's lower DC values, and through the flat-block
// smoothing its visible rows, down).
TEST(Gen2Decode, CopyBlockBelowThePictureBesideAnIntraBlock)
{
  for (uint32_t word : {uint32_t(ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 40),
                        uint32_t(ZG2F_ADAPTIVE | 40)}) {
    SCOPED_TRACE(testing::Message() << "word " << std::hex << word);
    const Picture pic = FixedPicture("QZ2k", 0, 64, 16, word, false);
    auto maker = [&](std::mt19937 &, const ZarvoGen2SyntaxState &, int, int col,
                     ZarvoGen2BlockSyntax *b, int) {
      b->header = ZarvoGen2BlockHeader{col == 0 ? ZG2_MODE_COPY : ZG2_MODE_INTRA, 8, {}, {}};
      b->chromaCoded = true;
      for (ZarvoGen2Element &e : b->element) memset(&e, 0, sizeof(e));
    };
    std::mt19937 rng(3);
    auto frame = MakeFrame(rng, pic, maker);
    ASSERT_TRUE(frame->ok);
    for (Split split : {kOneJob, kPerSliceReverse}) {
      const std::vector<uint8_t> out = Decode(pic, frame->packet, split, 5, 100);
      for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 100) << "byte " << i;
    }
  }
}

// Working storage that cannot be had makes the call return 0 and leaves the output alone.
void *NoMemory(uint64_t)
{
  return nullptr;
}

TEST(Gen2Decode, WithoutWorkingStorageTheCallFailsAndWritesNothing)
{
  const Picture pic = FixedPicture("QZ2k", 0, 128, 96, ZG2F_ADAPTIVE | ZG2F_PHASE_CLAMP | 40, true);
  std::mt19937 rng(4);
  auto frame = MakeFrame(rng, pic, Dc800Block);
  ASSERT_TRUE(frame->ok);
  std::mt19937 fill(5);
  Buffers b(pic, fill);
  const std::vector<uint8_t> before = b.Output();
  int result = -1;
  // A fresh thread has no storage yet.
  std::thread([&] {
    g_zarvoAlloc = NoMemory;
    result = ZarvoGen2DecodeFrame(&b.fb, frame->packet.data(), 0, 0, 1,
                                  frame->packet.data() + frame->packet.size(), pic.slices,
                                  uint32_t(pic.slices[1]) << 4, nullptr, nullptr);
    g_zarvoAlloc = PlatAlloc;
  }).join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(b.Output(), before);
}

// Captures what the decoder saw, to run the whole-plane filter on its unfiltered output.
struct Capture {
  int cols;
  std::vector<uint16_t> words[5];
  std::vector<int32_t> vectors;
};

void CaptureRow(void *context, int blockRow, const uint16_t *const *words,
                const int32_t (*vectors)[8], int cols)
{
  Capture &c = *static_cast<Capture *>(context);
  for (int p = 0; p < 5; p++) {
    const int per = p == 1 || p == 2 ? 2 : 4, cols8 = cols * per;
    for (int r = 0; r < per; r++)
      if (words[4 * p + r])
        std::copy(words[4 * p + r], words[4 * p + r] + cols8,
                  c.words[p].begin() + (size_t(blockRow * per + r) * size_t(cols8)));
  }
  std::copy(&vectors[0][0], &vectors[0][0] + 8 * cols,
            c.vectors.begin() + size_t(8 * blockRow * cols));
}

// Decodes one random frame of the picture with every split into jobs, and again unfiltered and
// filtered afterwards plane by plane: all must give the same bytes.
void CheckSplitsAndWholePlaneFilter(std::mt19937 &rng, const Picture &pic)
{
  SCOPED_TRACE(testing::Message()
               << "frame word " << std::hex << pic.frameWord << std::dec << " " << pic.width << "x" << pic.height << " slices "
               << pic.slices[1] << " key " << pic.key);
  auto frame = MakeFrame(rng, pic);
  ASSERT_TRUE(frame->ok);
  const std::vector<uint8_t> one = Decode(pic, frame->packet, kOneJob);
  ASSERT_EQ(Decode(pic, frame->packet, kPerSliceReverse), one);
  ASSERT_EQ(Decode(pic, frame->packet, kPerSliceThreads), one);

  // The same frame unfiltered, then filtered whole plane by whole plane.
  Capture cap;
  cap.cols = pic.cols;
  const int W = pic.cols * 32, H = int(pic.height + 15) & ~15;
  for (int p = 0; p < 5; p++) cap.words[p].assign(size_t(pic.rows * 4 * pic.cols * 4), 0);
  cap.vectors.assign(size_t(pic.rows * pic.cols * 8), 0);
  ZarvoGen2DecodeHooks hooks{true, &cap, CaptureRow};
  g_zarvoGen2Hooks = &hooks;
  std::vector<uint8_t> raw = Decode(pic, frame->packet, kOneJob);
  g_zarvoGen2Hooks = nullptr;
  std::vector<uint8_t> hf(size_t(H / 8), 0), vf(size_t(W / 8), 0);
  int nh, nv;
  EdgeCounts(pic, &nh, &nv);
  std::copy(frame->hFlags.begin(), frame->hFlags.end(), hf.begin());
  std::copy(frame->vFlags.begin(), frame->vFlags.end(), vf.begin());
  const ZarvoGen2LoopFilterFrame lf{
      pic.frameWord, W,         H,
      hf.data(),     vf.data(), reinterpret_cast<const int32_t(*)[8]>(cap.vectors.data())};
  size_t at = 0;
  const bool constAlpha = pic.frameWord & ZG2F_CONST_ALPHA;
  const bool legacy = !(pic.frameWord & ZG2F_ADAPTIVE);
  for (int p = 0; p < 5; p++) {
    const bool present = p < 3 || (p == 3 && pic.alpha) || (p == 4 && pic.hdr);
    if (!present) continue;
    const bool chroma = p == 1 || p == 2;
    const int pw = chroma ? W / 2 : W, ph = chroma ? H / 2 : H;
    const bool filtered = p < 3 || (p == 3 && !constAlpha) || (p == 4 && !legacy);
    if (filtered) {
      std::vector<uint8_t> plane(raw.begin() + long(at), raw.begin() + long(at) + pw * ph);
      std::vector<uint8_t> aligned(plane.size() + 16);
      uint8_t *px =
          aligned.data() + (16 - reinterpret_cast<uintptr_t>(aligned.data()) % 16) % 16;
      memcpy(px, plane.data(), plane.size());
      const int kind = p == 0   ? ZG2_FILTER_LUMA
                       : chroma ? ZG2_FILTER_CHROMA
                                : ZG2_FILTER_SMOOTH_ONLY;
      ZarvoGen2LoopFilterPlane(lf, kind, px, pw, cap.words[p].data());
      memcpy(raw.data() + at, px, plane.size());
    }
    at += size_t(pw * ph);
  }
  ASSERT_EQ(raw, one) << "band-by-band filter differs from the whole-plane filter";
}

TEST(Gen2Decode, SplitsThreadsAndTheWholePlaneFilterAgree)
{
  std::mt19937 rng(321);
  int frames = 0;
  for (int variant = 0; variant < 16; variant++) {
    for (int i = 0; i < 3; i++) {
      Picture pic = RandomPicture(rng, RandomFrameWord(rng, variant));
      if (!UsableLayout(pic)) continue;
      CheckSplitsAndWholePlaneFilter(rng, pic);
      if (HasFatalFailure()) return;
      frames++;
    }
  }
  EXPECT_GT(frames, 30);
}

TEST(Gen2Decode, TallFramesWithEverySliceCount)
{
  // The heights around 1080 and 2160 where slice boundaries and the last band meet the padding.
  std::mt19937 rng(1088);
  const uint32_t heights[] = {1072, 1080, 1088, 2160};
  int variant = 0;
  for (uint32_t h : heights) {
    for (uint32_t code = 0; code < 4; code++, variant++) {
      Picture pic = FixedPicture("QZ2k", code, 96, h, RandomFrameWord(rng, variant % 16),
                                 (variant & 1) != 0);
      ASSERT_TRUE(UsableLayout(pic)) << h << " rows, slice code " << code;
      CheckSplitsAndWholePlaneFilter(rng, pic);
      if (HasFatalFailure()) return;
    }
  }
}

// A job's working storage holds what earlier frames left (or what the allocator handed out); none
// of it may reach a frame. Storage that comes filled with noise, and storage reused by frames of
// other pictures, must give the bytes of storage that came zeroed, for every kind of frame word,
// picture size (one-row pictures with their padded reference included) and split into jobs.
std::atomic<uint32_t> g_noiseSeed{1};
void *ZeroedAlloc(uint64_t size)
{
  void *p = PlatAlloc(size);
  if (p) memset(p, 0, size_t(size));
  return p;
}
void *NoisyAlloc(uint64_t size)
{
  uint8_t *p = static_cast<uint8_t *>(PlatAlloc(size));
  uint32_t x = g_noiseSeed.fetch_add(0x9E3779B9u);
  for (uint64_t i = 0; p && i < size; i++) {
    x = x * 1103515245u + 12345u;
    p[i] = uint8_t(x >> 24);
  }
  return p;
}

TEST(Gen2Decode, LeftoversInTheWorkingStorageNeverReachTheFrame)
{
  std::mt19937 rng(2024);
  struct Case {
    Picture pic;
    std::vector<uint8_t> packet, want;
  };
  std::vector<Case> cases;
  for (int variant = 0; variant < 16; variant++) {
    for (int i = 0; i < 3; i++) {
      Picture pic = RandomPicture(rng, RandomFrameWord(rng, variant));
      if (i == 0) pic = FixedPicture("QZ2k", 0, 96 + 32 * uint32_t(variant & 3), 16,
                                     RandomFrameWord(rng, variant), (variant & 1) != 0);
      if (i == 1) pic = FixedPicture("QZ2k", 3, 64, 1080, RandomFrameWord(rng, variant),
                                     (variant & 2) != 0);
      pic.alpha = pic.hdr = (variant & 4) != 0 || i == 2;
      if (!UsableLayout(pic)) continue;
      auto frame = MakeFrame(rng, pic);
      ASSERT_TRUE(frame->ok);
      cases.push_back({pic, frame->packet, {}});
    }
  }
  ASSERT_GT(cases.size(), size_t(40));
  // The wanted bytes: one job on a fresh thread whose storage comes zeroed.
  g_zarvoAlloc = ZeroedAlloc;
  for (Case &c : cases)
    std::thread([&c] { c.want = Decode(c.pic, c.packet, kOneJob); }).join();
  g_zarvoAlloc = NoisyAlloc;
  for (size_t k = 0; k < cases.size(); k++) {
    const Case &c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k << " frame word " << std::hex
                                    << c.pic.frameWord << std::dec << " " << c.pic.width << "x"
                                    << c.pic.height << " slices " << c.pic.slices[1]);
    // Fresh threads: noise in every job's storage.
    EXPECT_EQ(Decode(c.pic, c.packet, kPerSliceThreads), c.want);
  }
  // One thread for all: each frame finds the storage as the frames of other pictures left it.
  std::thread([&cases] {
    for (int pass = 0; pass < 2; pass++)
      for (size_t k = 0; k < cases.size(); k++) {
        const Case &c = cases[(k * 7 + size_t(pass)) % cases.size()];
        EXPECT_EQ(Decode(c.pic, c.packet, pass ? kOneJob : kPerSliceReverse), c.want)
            << "pass " << pass << " case " << (k * 7 + size_t(pass)) % cases.size();
      }
  }).join();
  g_zarvoAlloc = PlatAlloc;
}

// 100 payloads per variant here (what a CI run affords on a shared machine);
// bench/zarvo_gen2_damaged.cpp runs the long form.
TEST(Gen2Decode, DamagedFramesDecodeWithoutFaultAndAlwaysTheSame)
{
  EXPECT_EQ(DecodeDamaged(100, 4242), 0);
}

// Every thread's working block goes back to the program's allocator when the thread ends, through
// the allocator it came from; many short-lived decoding threads in a row must neither fault nor
// leave blocks behind.
std::mutex g_storageLock;
int64_t g_storageLive;
void *CountedAlloc(uint64_t size)
{
  std::lock_guard<std::mutex> hold(g_storageLock);
  ++g_storageLive;
  return PlatAlloc(size);
}
void CountedFree(void *p)
{
  if (!p) return;
  std::lock_guard<std::mutex> hold(g_storageLock);
  --g_storageLive;
  PlatFree(p);
}

TEST(Gen2Decode, ThreadsReturnTheirWorkingStorageWhenTheyEnd)
{
  const Picture pic =
      FixedPicture("QZ2k", 2, 200, 272, ZG2F_ADAPTIVE | ZG2F_PHASE_CLAMP | 30, false);
  std::mt19937 rng(11);
  auto frame = MakeFrame(rng, pic);
  ASSERT_TRUE(frame->ok);
  const std::vector<uint8_t> want = Decode(pic, frame->packet, kPerSliceReverse);
  g_storageLive = 0;
  g_zarvoAlloc = CountedAlloc;
  g_zarvoFree = CountedFree;
  // Another thread keeps taking small blocks and filling them, so that memory a thread's runtime
  // frees as it ends is soon reused.
  std::atomic<bool> stop{false};
  std::thread churn([&stop] {
    std::vector<void *> held(256, nullptr);
    for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); i++) {
      void *&slot = held[i % held.size()];
      free(slot);
      const size_t size = 8 + (i * 37) % 120;
      slot = malloc(size);
      if (slot) memset(slot, 0xff, size);
    }
    for (void *p : held) free(p);
  });
  for (int round = 0; round < 60; round++) {
    EXPECT_EQ(Decode(pic, frame->packet, kPerSliceThreads), want) << round;
    std::lock_guard<std::mutex> hold(g_storageLock);
    EXPECT_EQ(g_storageLive, 0) << "blocks left after round " << round;
    if (g_storageLive != 0) break;
  }
  stop = true;
  churn.join();
  g_zarvoAlloc = PlatAlloc;
  g_zarvoFree = PlatFree;
}

TEST(Gen2Decode, TheHandleSeamDecodesJobsAndFinishesTheFrame)
{
  const Picture pic =
      FixedPicture("QZ2k", 2, 200, 272, ZG2F_ADAPTIVE | ZG2F_PHASE_CLAMP | 30, false);
  std::mt19937 rng(8);
  auto frame = MakeFrame(rng, pic);
  ASSERT_TRUE(frame->ok);
  const std::vector<uint8_t> want = Decode(pic, frame->packet, kPerSliceReverse);
  std::mt19937 fill(5);
  Buffers b(pic, fill);
  ZarvoSliceJobs jobs{};
  static_assert(sizeof(ZarvoSliceJobs) == 11 * sizeof(int32_t), "the slice table's layout");
  memcpy(&jobs, pic.slices, sizeof(jobs));
  std::vector<uint8_t> records(size_t(pic.slices[1]) * size_t(pic.slices[2]), 0);
  const ZarvoVideoDecoder *d = ZarvoGen2VideoDecoder();
  d->prepare();
  ZarvoVideoJob job{};
  job.frameBuffers = &b.fb;
  job.data = frame->packet.data();
  job.end = frame->packet.data() + frame->packet.size();
  job.keyFrame = pic.key;
  job.sliceJobs = &jobs;
  job.sliceTable = records.data();
  for (int k = 0; k < pic.slices[1]; k++) {
    job.jobByte = uint32_t(k) | 1u << 4;
    EXPECT_EQ(d->decode(&job), 1u);
  }
  d->finish(&job);
  EXPECT_EQ(b.Output(), want);
  ZarvoGen2InstallDecoder();
  EXPECT_EQ(ZarvoGetVideoDecoder(2), d);
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

}  // namespace
