// Asynchronous decoding threads with the generation-2 decoder on coded files: the frames equal
// the synchronous decode, several handles share the workers with every slice decoded once, jobs
// split as the slice counter says, waits end with no wake-up left over, a wait without limit and
// the other decoding threads decode a handle's jobs that their thread has not taken (the one that
// took longest last time first), threads take commands whether they were still looking at their
// queues or asleep, and a close waits for parts still out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/testsupport.h"
#include "tests/zarvo/gen2_file.h"
#include "tests/zarvo/zarvo_testkit.h"
#include "zarvo/handle.h"

namespace {

// Wraps the generation-2 decoder: counts each slice per frame-buffer record, notes the thread
// that decoded each job and can hold the workers at a gate (the passer thread goes through it;
// with a held job, only that job is held).
struct SliceCounter {
  std::mutex lock;
  std::condition_variable opened;
  bool gateClosed = false;
  std::thread::id passer;
  uint32_t heldJob = 0;
  uint32_t slowJob = 0;  // this job byte takes 200 ms more
  std::atomic<int> held{0};
  std::vector<std::pair<const ZarvoFrameBuffers *, std::vector<int>>> counts;
  std::vector<uint32_t> jobBytes;
  std::vector<std::thread::id> decodedBy;  // beside jobBytes

  std::vector<int> &For(const ZarvoFrameBuffers *fb)
  {
    for (auto &c : counts)
      if (c.first == fb)
        return c.second;
    counts.push_back({fb, std::vector<int>(8, 0)});
    return counts.back().second;
  }
};
SliceCounter g_counter;

uint32_t CountingDecode(const ZarvoVideoJob *job)
{
  {
    std::unique_lock<std::mutex> g(g_counter.lock);
    g_counter.held++;
    g_counter.opened.wait(g, [job] {
      return !g_counter.gateClosed || std::this_thread::get_id() == g_counter.passer ||
             (g_counter.heldJob != 0 && job->jobByte != g_counter.heldJob);
    });
    g_counter.held--;
    std::vector<int> &c = g_counter.For(job->frameBuffers);
    for (uint32_t s = job->jobByte & 15; s < (job->jobByte & 15) + (job->jobByte >> 4); ++s)
      c[s]++;
    g_counter.jobBytes.push_back(job->jobByte);
    g_counter.decodedBy.push_back(std::this_thread::get_id());
    if (job->jobByte == g_counter.slowJob) {
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return g_zarvoGen2Decoder.decode(job);
}

const ZarvoVideoDecoder kCounting = {g_zarvoGen2Decoder.prepare, g_zarvoGen2Decoder.workAreaBytes,
                                     CountingDecode, g_zarvoGen2Decoder.finish};

void Gate(bool closed)
{
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.gateClosed = closed;
  }
  g_counter.opened.notify_all();
}

// Waits (at most about 5 s) until n jobs are held at the gate; whether they are.
bool HeldAtTheGate(int n)
{
  for (int i = 0; i < 5000 && g_counter.held.load() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_counter.held.load() == n;
}

// A hash of the visible part of the current set's Y, Cr and Cb planes.
uint64_t FrameHash(HZARVO h)
{
  const ZarvoFrameBuffers &fb = *h->frameBuffers;
  uint64_t hash = 1469598103934665603ull;
  for (int p = 0; p < 3; ++p) {
    const ZarvoPlane &plane = fb.sets[fb.currentSet][p];
    const uint32_t w = p ? (h->width + 1) / 2 : h->width, rows = p ? (h->height + 1) / 2 : h->height;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < w; ++x)
        hash = (hash ^ plane.data[size_t(y) * plane.pitch + x]) * 1099511628211ull;
  }
  return hash;
}

struct Files {
  std::string path;
  std::vector<uint64_t> syncHashes;  // per frame, from 1
  Files()
  {
    path = velktest::ScratchDir() + "\\async8.zv2";
    if (!ztest::WriteGen2File(path, 128, 512, 12, 3, 6000, 6))
      return;
    HZARVO h = ZarvoOpen(path.c_str(), 0);
    if (!h)
      return;
    for (uint32_t f = 1; f <= h->framesWritten; ++f) {
      ZarvoDoFrame(h);
      syncHashes.push_back(FrameHash(h));
      ZarvoNextFrame(h);
    }
    ZarvoClose(h);
  }
};

struct AsyncFixture : ::testing::Test {
  ztest::Watchdog watchdog{300, "asynchronous decoding"};
  static Files *files;
  static void SetUpTestSuite()
  {
    for (uint32_t t : {0, 1, 2, 3, 10})
      ZarvoAsyncStartThread(t);
    files = new Files();
  }
  static void TearDownTestSuite()
  {
    delete files;
    files = nullptr;
  }
  void SetUp() override
  {
    ASSERT_EQ(files->syncHashes.size(), 12u) << ZarvoGetError();
    ZarvoSetVideoDecoder(2, &kCounting);
    Gate(false);
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.counts.clear();
    g_counter.jobBytes.clear();
    g_counter.decodedBy.clear();
    g_counter.passer = std::thread::id();
    g_counter.heldJob = 0;
    g_counter.slowJob = 0;
  }
  void TearDown() override
  {
    Gate(false);
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.passer = std::thread::id();
    g_counter.heldJob = 0;
    g_zarvoAsyncTrace = nullptr;
    ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
  }
};
Files *AsyncFixture::files;

// Opens the file and sends the first frame's jobs to four threads with the gate closed; returns
// the handle once `held` jobs are held at the gate, else null.
HZARVO SendHeld(const uint32_t *threads, int held)
{
  HZARVO h = ZarvoOpen(AsyncFixture::files->path.c_str(), 0);
  if (!h)
    return nullptr;
  Gate(true);
  if (ZarvoAsyncDecode(h, threads, 4) != 1 || !HeldAtTheGate(held)) {
    Gate(false);
    ZarvoClose(h);
    return nullptr;
  }
  return h;
}

TEST_F(AsyncFixture, StartRefusalsAndQueueCapacity)
{
  EXPECT_EQ(ZarvoAsyncStartThread(64), 0);
  EXPECT_STREQ(ZarvoAsyncError(), "Out of range thread number.");
  EXPECT_EQ(ZarvoAsyncStartThread(3), 0);  // started by the suite
  EXPECT_STREQ(ZarvoAsyncError(), "Already loaded on this thread number.");
  EXPECT_EQ(ZarvoAsyncWake(40), 0);
  EXPECT_STREQ(ZarvoAsyncError(), "Thread number not started.");
  EXPECT_STREQ(ZarvoAsyncThreadName(10), "ZarvoAsy:");
  EXPECT_STREQ(ZarvoAsyncThreadName(0), "ZarvoAsy0");

  // 256 bytes hold 32 commands; the 33rd is refused until one is taken.
  ZarvoAsyncQueue q;
  ASSERT_EQ(ZarvoAsyncQueueInit(&q), 1);
  for (uint64_t i = 0; i < 32; ++i)
    ASSERT_EQ(ZarvoAsyncPush(&q, &i, 8), 1);
  uint64_t extra = 99, got = 0;
  EXPECT_EQ(ZarvoAsyncPush(&q, &extra, 8), 0);
  EXPECT_STREQ(ZarvoAsyncError(), "Async queue full.");
  EXPECT_EQ(ZarvoAsyncPop(&q, 0, &got, 8), 8u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ZarvoAsyncPush(&q, &extra, 8), 1);
  for (uint64_t i = 1; i <= 32; ++i) {
    ASSERT_EQ(ZarvoAsyncPop(&q, -1, &got, 8), 8u);
    EXPECT_EQ(got, i == 32 ? 99u : i);  // in order across the ring's wrap
  }
  EXPECT_EQ(ZarvoAsyncPop(&q, 2000, &got, 8), 0u);  // empty: times out
  ZarvoAsyncQueueDestroy(&q);
}

TEST_F(AsyncFixture, JobsMarksWaitAndDoubleDecode)
{
  HZARVO h = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  Gate(true);
  const uint32_t threads[] = {0, 1, 2};
  ASSERT_EQ(h->sliceJobs.count, 8);
  ASSERT_EQ(ZarvoAsyncDecode(h, threads, 3), 1);
  // 8 slices over 3 threads: jobs of 3, 3 and 2 slices, marked at slices 0, 3 and 6.
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t mark = h->asyncMarks[k];
    if (k == 0 || k == 3 || k == 6)
      EXPECT_EQ(mark, ZASYNC_MARK_OUT | (k / 3)) << k;
    else
      EXPECT_EQ(mark, 0u) << k;
  }
  EXPECT_EQ(ZarvoAsyncDecode(h, threads, 3), 0);
  EXPECT_STREQ(ZarvoGetError(), "There is already an async decompression in progress on this HZARVO.");
  EXPECT_EQ(ZarvoAsyncWait(h, 0), 0);
  EXPECT_EQ(ZarvoAsyncWait(h, 3000), 0);  // still held
  const uint32_t decoded = h->framesDecoded;
  Gate(false);
  EXPECT_EQ(ZarvoAsyncWait(h, -1), 1);
  EXPECT_EQ(h->framesDecoded, decoded + 1);
  EXPECT_EQ(h->lastFinished, 1u);
  for (uint32_t k = 0; k < 8; ++k)
    EXPECT_EQ(h->asyncMarks[k], 0u);
  std::vector<uint32_t> jobs = g_counter.jobBytes;
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<uint32_t>{0x26, 0x30, 0x33}));
  EXPECT_EQ(FrameHash(h), files->syncHashes[0]);
  EXPECT_EQ(ZarvoAsyncWait(h, -1), 1);  // nothing out
  ZarvoClose(h);
}

TEST_F(AsyncFixture, FramesEqualTheSynchronousDecode)
{
  HZARVO h = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  const uint32_t threads[] = {3, 1, 0, 2};
  for (uint32_t round = 0; round < 2; ++round) {
    for (uint32_t f = 1; f <= 12; ++f) {
      const int32_t count = int32_t(1 + (f + round) % 4);
      ASSERT_EQ(ZarvoAsyncDecode(h, threads, count), 1) << f;
      ASSERT_EQ(ZarvoAsyncWait(h, -1), 1);
      ASSERT_EQ(FrameHash(h), files->syncHashes[f - 1]) << "frame " << f << " threads " << count;
      ZarvoNextFrame(h);
    }
  }
  ZarvoClose(h);
}

TEST_F(AsyncFixture, ThreeHandlesShareFourThreads)
{
  // Each handle on its own caller thread: a waiter may take another handle's results.
  const uint32_t kFrames = 1000;
  HZARVO handles[3];
  for (HZARVO &h : handles) {
    h = ZarvoOpen(files->path.c_str(), 0);
    ASSERT_NE(h, nullptr);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      HZARVO h = handles[i];
      uint32_t threads[4] = {uint32_t(i), uint32_t(i + 1) % 4, uint32_t(i + 2) % 4, uint32_t(i + 3) % 4};
      for (uint32_t n = 0; n < kFrames; ++n) {
        const uint32_t frame = h->currentFrame;
        if (!ZarvoAsyncDecode(h, threads, int32_t(1 + (n + i) % 4)) || !ZarvoAsyncWait(h, -1)) {
          failures++;
          return;
        }
        {
          std::lock_guard<std::mutex> g(g_counter.lock);
          std::vector<int> &c = g_counter.For(h->frameBuffers);
          for (int s = 0; s < 8; ++s)
            if (c[s] != (s < h->sliceJobs.count ? 1 : 0))
              failures++;
          std::fill(c.begin(), c.end(), 0);
        }
        if (FrameHash(h) != files->syncHashes[frame - 1])
          failures++;
        ZarvoNextFrame(h);
      }
    });
  }
  for (auto &t : callers)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  for (HZARVO h : handles) {
    EXPECT_EQ(h->framesDecoded, kFrames);
    ZarvoClose(h);
  }
}

TEST_F(AsyncFixture, FullCommandQueueDrainsResultsFirst)
{
  // Five handles send all their jobs to thread 0 while it is held: the worker holds one command
  // and the queue 32 more, so a later push has to take results (of the other handles) first.
  // Then the handles are waited for in order, or the last one first: its jobs come after 32 of
  // the others, and the worker stops at a full result queue (16 results) until a wait takes
  // them, so that wait has to take them while its own jobs are still out.
  for (const bool lastFirst : {false, true}) {
    SCOPED_TRACE(lastFirst ? "last handle waited for first" : "handles waited for in order");
    HZARVO handles[5];
    for (HZARVO &h : handles) {
      h = ZarvoOpen(files->path.c_str(), 0);
      ASSERT_NE(h, nullptr);
    }
    Gate(true);
    std::thread opener([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Gate(false);
    });
    const uint32_t zeros[8] = {};
    const auto t0 = std::chrono::steady_clock::now();
    for (HZARVO h : handles)
      ASSERT_EQ(ZarvoAsyncDecode(h, zeros, 8), 1);
    // The last decode could only send its jobs once the worker went on and results came back.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    opener.join();
    for (int i = 0; i < 5; ++i) {
      HZARVO h = handles[lastFirst ? 4 - i : i];
      ASSERT_EQ(ZarvoAsyncWait(h, -1), 1);
      EXPECT_EQ(FrameHash(h), files->syncHashes[0]);
      EXPECT_EQ(h->asyncOut, 0);
      std::lock_guard<std::mutex> g(g_counter.lock);
      EXPECT_EQ(g_counter.For(h->frameBuffers), std::vector<int>(8, 1));
      g_counter.For(h->frameBuffers).assign(8, 0);
    }
    for (HZARVO h : handles)
      ZarvoClose(h);
  }
}

TEST_F(AsyncFixture, WaitsThatRunOutLeaveNoWakeUpBehind)
{
  // The wait sleeps until the last job is done; one that runs out of time, or finds the jobs
  // done as it goes to sleep, must not leave a wake-up for a later frame.
  HZARVO h = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  const uint32_t threads[] = {2, 0, 1};
  for (uint32_t f = 1; f <= 6; ++f) {
    const bool held = f % 2 == 1;
    Gate(held);
    ASSERT_EQ(ZarvoAsyncDecode(h, threads, int32_t(f % 3 + 1)), 1) << f;
    if (held) {
      EXPECT_EQ(ZarvoAsyncWait(h, 20000), 0) << f;
      EXPECT_EQ(ZarvoAsyncWait(h, 0), 0) << f;
      Gate(false);
    }
    ASSERT_EQ(ZarvoAsyncWait(h, -1), 1) << f;
    EXPECT_EQ(h->asyncOut, 0) << f;
    EXPECT_EQ(h->asyncSleeper, 0) << f;
    EXPECT_EQ(PlatSemaphoreWait(&h->asyncDone, 0), 0) << f;
    EXPECT_EQ(FrameHash(h), files->syncHashes[f - 1]) << f;
    ZarvoNextFrame(h);
  }
  ZarvoClose(h);
}

// The job bytes that thread `id` decoded, sorted.
std::vector<uint32_t> JobsDecodedBy(std::thread::id id)
{
  std::lock_guard<std::mutex> g(g_counter.lock);
  std::vector<uint32_t> jobs;
  for (size_t i = 0; i < g_counter.jobBytes.size(); ++i)
    if (g_counter.decodedBy[i] == id)
      jobs.push_back(g_counter.jobBytes[i]);
  std::sort(jobs.begin(), jobs.end());
  return jobs;
}

// The job bytes decoded by the thread that decoded `job`, sorted.
std::vector<uint32_t> JobsDecodedWith(uint32_t job)
{
  std::thread::id id;
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    for (size_t i = 0; i < g_counter.jobBytes.size(); ++i)
      if (g_counter.jobBytes[i] == job)
        id = g_counter.decodedBy[i];
  }
  return id == std::thread::id() ? std::vector<uint32_t>{} : JobsDecodedBy(id);
}

// Forgets the jobs decoded so far and lets `passer` through the gate.
void ForgetJobsAndPass(std::thread::id passer)
{
  std::lock_guard<std::mutex> g(g_counter.lock);
  g_counter.jobBytes.clear();
  g_counter.decodedBy.clear();
  g_counter.passer = passer;
}

// Waits for h's frame with limited waits (which leave every job to the threads), at most about
// 10 s; whether the frame is done.
bool WaitLimited(HZARVO h)
{
  for (int i = 0; i < 200; ++i)
    if (ZarvoAsyncWait(h, 50000) == 1)
      return true;
  return false;
}

// Decodes frames first..last (the current one first) on four threads, each equal to the
// synchronous decode, and closes the handle.
void DecodeFramesAndClose(HZARVO h, const uint32_t *threads, uint32_t first, uint32_t last)
{
  for (uint32_t frame = first; frame <= last; ++frame) {
    ASSERT_EQ(ZarvoAsyncDecode(h, threads, 4), 1);
    ASSERT_EQ(ZarvoAsyncWait(h, -1), 1);
    EXPECT_EQ(FrameHash(h), AsyncFixture::files->syncHashes[frame - 1]) << frame;
    ZarvoNextFrame(h);
  }
  ZarvoClose(h);
}

// Waits (at most about 10 s, so that a failure does not hang) until `n` jobs have gone through
// the gate, then opens it.
std::thread OpenAfterJobs(size_t n)
{
  return std::thread([n] {
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard<std::mutex> g(g_counter.lock);
        if (g_counter.jobBytes.size() >= n)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Gate(false);
  });
}

TEST_F(AsyncFixture, WaitWithoutLimitDecodesJobsNoThreadTook)
{
  // Four jobs to thread 0, which holds the first at the gate: the other three stay in its
  // command queue. A wait without limit decodes them on the waiting thread (which the gate lets
  // through) and takes them as results; waits with a limit only look. Marks, return values and
  // the frame stay as if thread 0 had decoded every job.
  HZARVO h = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  const std::thread::id self = std::this_thread::get_id();
  const uint32_t zeros[4] = {};
  uint32_t frame = 1;
  for (const int64_t limit : {int64_t(0), int64_t(20000), int64_t(-1)}) {
    SCOPED_TRACE(limit);
    ForgetJobsAndPass(self);
    Gate(true);
    ASSERT_EQ(ZarvoAsyncDecode(h, zeros, 4), 1);
    ASSERT_TRUE(HeldAtTheGate(1));
    for (uint32_t k = 0; k < 8; ++k)
      EXPECT_EQ(h->asyncMarks[k], k % 2 == 0 ? uint32_t(ZASYNC_MARK_OUT) : 0u) << k;
    if (limit >= 0) {
      EXPECT_EQ(ZarvoAsyncWait(h, limit), 0);
      EXPECT_EQ(JobsDecodedBy(self), std::vector<uint32_t>{});
      EXPECT_EQ(ZarvoAsyncCommandSpace(0), uint32_t(ZARVO_ASYNC_RING) - 3 * 8);
      Gate(false);
      ASSERT_EQ(ZarvoAsyncWait(h, -1), 1);
    } else {
      std::thread opener = OpenAfterJobs(3);
      EXPECT_EQ(ZarvoAsyncWait(h, -1), 1);
      opener.join();
      EXPECT_EQ(JobsDecodedBy(self), (std::vector<uint32_t>{0x22, 0x24, 0x26}));
    }
    for (uint32_t k = 0; k < 8; ++k)
      EXPECT_EQ(h->asyncMarks[k], 0u) << k;
    EXPECT_EQ(h->asyncOut, 0);
    EXPECT_EQ(h->asyncSleeper, 0);
    EXPECT_EQ(PlatSemaphoreWait(&h->asyncDone, 0), 0);
    EXPECT_EQ(ZarvoAsyncCommandSpace(0), uint32_t(ZARVO_ASYNC_RING));
    {
      std::lock_guard<std::mutex> g(g_counter.lock);
      EXPECT_EQ(g_counter.For(h->frameBuffers), std::vector<int>(8, 1));
      g_counter.For(h->frameBuffers).assign(8, 0);
    }
    EXPECT_EQ(FrameHash(h), files->syncHashes[frame - 1]);
    ZarvoNextFrame(h);
    ++frame;
  }
  // Thread 0 lost three commands to the waiter and still serves the next frames.
  const uint32_t threads[] = {0, 1, 2, 3};
  DecodeFramesAndClose(h, threads, frame, 5);
}

// Wake-ups that each decoding thread took from its command queue.
std::atomic<int> g_wokenUps[ZARVO_ASYNC_THREADS];

void CountWakeUps(uint32_t event, uint32_t thread)
{
  if (event == ZASYNC_TRACE_WOKEN && thread < ZARVO_ASYNC_THREADS)
    g_wokenUps[thread]++;
}

TEST_F(AsyncFixture, CommandsTakenOverLeaveTheirThreadAWakeUpEach)
{
  // Four jobs to thread 0, held at the gate in the first: the waiter decodes the other three.
  // Each command taken over leaves its unit in thread 0's queue as a wake-up, so that a thread
  // woken for a command that is gone looks for the next one instead of sleeping: once through
  // the gate, thread 0 takes exactly three wake-ups (no other thread any), no job is decoded
  // twice, and the thread serves the next frames.
  for (auto &n : g_wokenUps)
    n = 0;
  g_zarvoAsyncTrace = CountWakeUps;
  HZARVO h = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  const std::thread::id self = std::this_thread::get_id();
  ForgetJobsAndPass(self);
  Gate(true);
  const uint32_t zeros[4] = {};
  ASSERT_EQ(ZarvoAsyncDecode(h, zeros, 4), 1);
  ASSERT_TRUE(HeldAtTheGate(1));
  std::thread opener = OpenAfterJobs(3);
  EXPECT_EQ(ZarvoAsyncWait(h, -1), 1);
  opener.join();
  for (int i = 0; i < 5000 && g_wokenUps[0].load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a fourth, wrongly
  EXPECT_EQ(g_wokenUps[0].load(), 3);
  for (uint32_t t = 1; t < ZARVO_ASYNC_THREADS; ++t)
    EXPECT_EQ(g_wokenUps[t].load(), 0) << t;
  EXPECT_EQ(JobsDecodedBy(self), (std::vector<uint32_t>{0x22, 0x24, 0x26}));
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    EXPECT_EQ(g_counter.jobBytes.size(), 4u);
  }
  EXPECT_EQ(ZarvoAsyncCommandSpace(0), uint32_t(ZARVO_ASYNC_RING));
  EXPECT_EQ(FrameHash(h), files->syncHashes[0]);
  ZarvoNextFrame(h);
  const uint32_t threads[] = {0, 1, 2, 3};
  DecodeFramesAndClose(h, threads, 2, 5);
  g_zarvoAsyncTrace = nullptr;
}

TEST_F(AsyncFixture, ThreadsDecodeJobsTheirThreadHasNotTaken)
{
  // Jobs 0x20 to thread 0 and 0x22, 0x24, 0x26 to thread 1, which holds 0x22 at the gate: once
  // thread 0 has decoded its own job it decodes the two that wait in thread 1's queue (while
  // the caller only looks, with limited waits). The frame and the results stay as if thread 1
  // had decoded them, and both threads serve the next frames.
  const uint32_t threads[] = {0, 1, 1, 1};
  HZARVO h = SendHeld(threads, 2);  // 0x20 held on thread 0, 0x22 on thread 1
  ASSERT_NE(h, nullptr);
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.heldJob = 0x22;
  }
  g_counter.opened.notify_all();
  for (int i = 0; i < 10000 && JobsDecodedWith(0x20).size() < 3; ++i)
    EXPECT_EQ(ZarvoAsyncWait(h, 1000), 0);
  EXPECT_EQ(JobsDecodedWith(0x20), (std::vector<uint32_t>{0x20, 0x24, 0x26}));
  EXPECT_EQ(ZarvoAsyncCommandSpace(1), uint32_t(ZARVO_ASYNC_RING));
  EXPECT_EQ(h->asyncMarks[2], uint32_t(ZASYNC_MARK_OUT | 1));  // 0x22 is still out
  Gate(false);
  ASSERT_EQ(ZarvoAsyncWait(h, -1), 1);
  EXPECT_EQ(JobsDecodedWith(0x22), std::vector<uint32_t>{0x22});
  EXPECT_EQ(h->asyncOut, 0);
  EXPECT_EQ(FrameHash(h), files->syncHashes[0]);
  ZarvoNextFrame(h);
  DecodeFramesAndClose(h, threads, 2, 4);
}

TEST_F(AsyncFixture, ThreadsTakeCommandsWhetherTheyLookedOrSlept)
{
  // Frames sent back to back find the threads still looking at their queues after the last
  // job; frames sent after a pause find them asleep. Either way the threads themselves decode
  // every job (limited waits leave the jobs to them), and each frame equals the synchronous one.
  HZARVO h = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  const uint32_t threads[] = {0, 1, 2, 3};
  const int pausesMs[] = {0, 0, 0, 40, 0, 0, 60, 40, 0, 0, 0, 40};
  for (uint32_t f = 1; f <= 12; ++f) {
    if (pausesMs[f - 1])
      std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[f - 1]));
    ASSERT_EQ(ZarvoAsyncDecode(h, threads, 4), 1) << f;
    ASSERT_TRUE(WaitLimited(h)) << "frame " << f << " not done in 10 s";
    EXPECT_EQ(FrameHash(h), files->syncHashes[f - 1]) << f;
    EXPECT_EQ(h->asyncOut, 0);
    ZarvoNextFrame(h);
  }
  ZarvoClose(h);
  EXPECT_EQ(JobsDecodedBy(std::this_thread::get_id()), std::vector<uint32_t>{});
  EXPECT_EQ(g_counter.jobBytes.size(), 48u);
}

TEST_F(AsyncFixture, WaiterTakesOverTheJobThatTookLongestLastTime)
{
  // Frame 1 of handle A with job 0x24 taking 200 ms more. For frame 2 each thread is held at the
  // gate in a job of handle B, so A's four jobs wait at the fronts of their queues: A's waiter
  // decodes them itself, 0x24 first, and both frames equal the synchronous decode.
  HZARVO a = ZarvoOpen(files->path.c_str(), 0), b = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const uint32_t threads[] = {0, 1, 2, 3};
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.slowJob = 0x24;
  }
  ASSERT_EQ(ZarvoAsyncDecode(a, threads, 4), 1);
  ASSERT_TRUE(WaitLimited(a));
  EXPECT_EQ(FrameHash(a), files->syncHashes[0]);
  ZarvoNextFrame(a);
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.slowJob = 0;
  }
  ForgetJobsAndPass(self);
  Gate(true);
  ASSERT_EQ(ZarvoAsyncDecode(b, threads, 4), 1);
  ASSERT_TRUE(HeldAtTheGate(4));
  ASSERT_EQ(ZarvoAsyncDecode(a, threads, 4), 1);
  EXPECT_EQ(ZarvoAsyncWait(a, -1), 1);
  std::vector<uint32_t> bySelf;
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    for (size_t i = 0; i < g_counter.jobBytes.size(); ++i)
      if (g_counter.decodedBy[i] == self)
        bySelf.push_back(g_counter.jobBytes[i]);
  }
  ASSERT_EQ(bySelf.size(), 4u);
  EXPECT_EQ(bySelf[0], 0x24u);
  std::sort(bySelf.begin(), bySelf.end());
  EXPECT_EQ(bySelf, (std::vector<uint32_t>{0x20, 0x22, 0x24, 0x26}));
  EXPECT_EQ(FrameHash(a), files->syncHashes[1]);
  Gate(false);
  EXPECT_EQ(ZarvoAsyncWait(b, -1), 1);
  EXPECT_EQ(FrameHash(b), files->syncHashes[0]);
  EXPECT_EQ(a->asyncOut, 0);
  EXPECT_EQ(b->asyncOut, 0);
  ZarvoClose(b);
  ZarvoNextFrame(a);
  DecodeFramesAndClose(a, threads, 3, 5);
}

TEST_F(AsyncFixture, WaiterLeavesOtherHandlesJobsToTheirThread)
{
  // Handle A's four jobs are ahead of handle B's in thread 0's queue while the thread is held:
  // B's waiter may decode only B's jobs, and those are not at the front, so it decodes none and
  // the thread decodes all eight once the gate opens.
  HZARVO a = ZarvoOpen(files->path.c_str(), 0), b = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    std::lock_guard<std::mutex> g(g_counter.lock);
    g_counter.passer = std::this_thread::get_id();
  }
  Gate(true);
  const uint32_t zeros[4] = {};
  ASSERT_EQ(ZarvoAsyncDecode(a, zeros, 4), 1);
  ASSERT_EQ(ZarvoAsyncDecode(b, zeros, 4), 1);
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Gate(false);
  });
  EXPECT_EQ(ZarvoAsyncWait(b, -1), 1);
  opener.join();
  EXPECT_EQ(ZarvoAsyncWait(a, -1), 1);
  EXPECT_EQ(JobsDecodedBy(std::this_thread::get_id()), std::vector<uint32_t>{});
  EXPECT_EQ(g_counter.jobBytes.size(), 8u);
  for (HZARVO h : {a, b}) {
    EXPECT_EQ(FrameHash(h), files->syncHashes[0]);
    EXPECT_EQ(h->asyncOut, 0);
    ZarvoClose(h);
  }
}

TEST_F(AsyncFixture, CloseWaitsForPartsOut)
{
  const uint32_t threads[] = {0, 1, 2, 3};
  HZARVO h = SendHeld(threads, 4);
  ASSERT_NE(h, nullptr);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    ZarvoClose(h);
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed.load());  // the workers still hold its parts
  Gate(false);
  closer.join();
  EXPECT_TRUE(closed.load());
  // Every slice was handed out once; later frames still decode on the same workers.
  std::vector<uint32_t> jobs = g_counter.jobBytes;
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<uint32_t>{0x20, 0x22, 0x24, 0x26}));
  HZARVO again = ZarvoOpen(files->path.c_str(), 0);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(ZarvoAsyncDecode(again, threads, 4), 1);
  EXPECT_EQ(ZarvoAsyncWait(again, -1), 1);
  EXPECT_EQ(FrameHash(again), files->syncHashes[0]);
  ZarvoClose(again);
}

}  // namespace
