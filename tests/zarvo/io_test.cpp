// The IO provider and the "Zarvo IO" thread against a model: whatever the order of frames and the
// read mode, every frame's bytes equal the file's; truncated files end in a read error; the read
// rate limit holds; several handles share the thread.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "zarvo/handle.h"
#include "zarvo_testkit.h"
#include "zarvo_writer.h"

namespace {

struct TestFile {
  std::vector<uint8_t> bytes;
  ztest::Layout layout;
};

TestFile MakeFile(uint32_t frames, uint32_t maxFrame, uint32_t seed, uint32_t tracks = 0)
{
  std::mt19937 rng(seed);
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < frames; ++i)
    sizes.push_back(1 + rng() % maxFrame);
  ztest::Description d;
  d.magic = "QZ2j";
  d.width = 64;
  d.height = 32;
  d.frames = ztest::MakeFrames(sizes, 10, seed, tracks, 40);
  for (uint32_t t = 0; t < tracks; ++t)
    d.tracks.push_back({200, 44100u | (1u << 31), t});
  TestFile f;
  f.bytes = ztest::Build(d, &f.layout);
  return f;
}

// Checks the current frame's bytes against the file, and the zero slack after a frame that was
// copied out of the ring (a frame inside a file image is followed by the next frame's bytes).
void ExpectCurrentFrame(HZARVO h, const TestFile &f, const char *mode, bool image = false)
{
  ZarvoReadFrameData(h);
  ZarvoHandleInfo info;
  ASSERT_EQ(ZarvoGetHandleInfo(h, &info), 1);
  ASSERT_EQ(info.readError, 0u) << mode << " frame " << info.currentFrame;
  uint32_t i = info.currentFrame - 1;
  uint32_t start = f.layout.frameStart[i], end = f.layout.frameEnd[i];
  ASSERT_EQ(info.frameSize, end - start) << mode;
  ASSERT_NE(info.frameData, nullptr) << mode;
  ASSERT_EQ(std::memcmp(info.frameData, f.bytes.data() + start, end - start), 0)
      << mode << " frame " << info.currentFrame;
  if (image && i + 1 < f.layout.frameStart.size())
    return;
  for (int k = 0; k < 128; ++k)
    ASSERT_EQ(info.frameData[end - start + k], 0) << mode << " slack after frame " << i + 1;
}

// A random walk over the frames: mostly forward, with loops, backward seeks and jumps.
void RandomWalk(HZARVO h, const TestFile &f, uint32_t seed, int steps, const char *mode, bool image)
{
  std::mt19937 rng(seed);
  uint32_t n = uint32_t(f.layout.frameStart.size());
  ExpectCurrentFrame(h, f, mode, image);
  for (int s = 0; s < steps && !::testing::Test::HasFatalFailure(); ++s) {
    uint32_t r = rng() % 100;
    ZarvoHandleInfo info;
    ZarvoGetHandleInfo(h, &info);
    if (r < 70) {
      ZarvoNextFrame(h);
    } else if (r < 80) {
      uint32_t back = 1 + rng() % 5;
      ZarvoSetFramePosition(h, info.currentFrame > back ? info.currentFrame - back : 1);
    } else if (r < 90) {
      ZarvoSetFramePosition(h, 1 + rng() % n);
    } else {
      ZarvoSetFramePosition(h, n - rng() % 3);  // near the end, then loop around
    }
    ExpectCurrentFrame(h, f, mode, image);
  }
}

struct Mode {
  const char *name;
  uint32_t flags;
  uint64_t ioBuffer;   // 0 = the file's default
  uint64_t offset;     // bytes before the Zarvo data in the disk file
  bool memoryImage;
  bool osHandle;
};

TEST(ZarvoIO, ModelRandomWalksInEveryMode)
{
  ztest::Watchdog dog(120, "model walks");
  const Mode modes[] = {
      {"streaming", 0, 300000, 0, false, false},
      {"streaming, no IO thread", ZOF_NO_BACKGROUND_IO, 300000, 0, false, false},
      {"streaming, not preloaded", ZOF_NO_BACKGROUND_IO | ZOF_NO_PRELOAD, 200000, 0, false, false},
      {"streaming, IO thread, not preloaded", ZOF_NO_PRELOAD, 200000, 0, false, false},
      {"whole file", 0, 64u << 20, 0, false, false},
      {"whole file, no IO thread", ZOF_NO_BACKGROUND_IO, 64u << 20, 0, false, false},
      {"preload", ZOF_PRELOAD, 0, 0, false, false},
      {"memory image", ZOF_MEMORY_IMAGE, 0, 0, true, false},
      {"file offset", ZOF_FILE_OFFSET, 300000, 123457, false, false},
      {"file offset, whole", ZOF_FILE_OFFSET | ZOF_NO_BACKGROUND_IO, 64u << 20, 4096, false, false},
      {"os handle", ZOF_OS_HANDLE, 300000, 0, false, true},
      {"loop read-ahead", ZOF_LOOP_READ_AHEAD, 300000, 0, false, false},
  };
  std::string dir = velktest::ScratchDir();
  const uint32_t sizes[][2] = {{3, 500}, {40, 20000}, {120, 90000}};
  uint32_t seed = 1;
  for (const auto &sz : sizes) {
    ++seed;
    TestFile f = MakeFile(sz[0], sz[1], seed, seed % 2);
    for (const Mode &m : modes) {
      SCOPED_TRACE(m.name);
      SCOPED_TRACE(sz[0]);
      std::vector<uint8_t> disk(m.offset, 0xA5);
      disk.insert(disk.end(), f.bytes.begin(), f.bytes.end());
      std::string path = ztest::WriteFile(dir, "walk" + std::to_string(seed) + ".zv2", disk);
      if (m.ioBuffer)
        ZarvoSetIOBufferSize(m.ioBuffer);
      ZarvoSetFileOffset(m.offset);
      HANDLE os = INVALID_HANDLE_VALUE;
      const void *source = path.c_str();
      uint32_t flags = m.flags | (m.ioBuffer ? uint32_t(ZOF_IO_BUFFER_SIZE) : 0u);
      if (m.memoryImage)
        source = f.bytes.data();
      if (m.osHandle) {
        os = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
        ASSERT_NE(os, INVALID_HANDLE_VALUE);
        SetFilePointer(os, 1000, nullptr, FILE_BEGIN);  // the caller has read from it already
        source = os;
      }
      HZARVO h = ZarvoOpen(source, flags);
      ASSERT_NE(h, nullptr) << ZarvoGetError();
      EXPECT_STREQ(ZarvoGetError(), "");
      RandomWalk(h, f, seed * 31 + uint32_t(m.flags), 150, m.name,
                 m.memoryImage || (m.flags & ZOF_PRELOAD));
      ZarvoClose(h);
      if (m.osHandle) {
        // The caller's handle stays open.
        char b[4];
        DWORD got = 0;
        SetFilePointer(os, 0, nullptr, FILE_BEGIN);
        EXPECT_TRUE(ReadFile(os, b, 4, &got, nullptr));
        EXPECT_EQ(got, 4u);
        EXPECT_TRUE(CloseHandle(os));
      }
      if (HasFatalFailure())
        return;
    }
  }
  ZarvoSetIOBufferSize(~0ull);
}

TEST(ZarvoIO, WholeFileModeHoldsItsPromise)
{
  // A read-ahead size within 256 KB of the file size maps the whole file, however large.
  TestFile f = MakeFile(60, 40000, 77);
  std::string path = ztest::WriteFile(velktest::ScratchDir(), "whole.zv2", f.bytes);
  ZarvoSetIOBufferSize(f.bytes.size() - 200000);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_IO_BUFFER_SIZE | ZOF_NO_BACKGROUND_IO);
  ASSERT_NE(h, nullptr);
  EXPECT_GE(h->io.ringSize, h->io.fileLength);
  // Everything was read at open: stepping needs no further disk read.
  uint64_t readAtOpen = h->io.totalRead;
  for (uint32_t i = 0; i < 60; ++i) {
    ExpectCurrentFrame(h, f, "whole");
    ZarvoNextFrame(h);
  }
  EXPECT_EQ(h->io.totalRead, readAtOpen);
  ZarvoClose(h);
}

// A frame whose bytes are in the ring is copied at the read point without the IO-service lock,
// which the IO thread holds for its disk reads: held here by another thread, the frames still come.
TEST(ZarvoIO, BufferedFramesCopyBesideTheIOServiceLock)
{
  TestFile f = MakeFile(60, 40000, 91);
  std::string path = ztest::WriteFile(velktest::ScratchDir(), "beside.zv2", f.bytes);
  const struct {
    const char *name;
    uint64_t ioBuffer;
  } cases[] = {{"whole file", f.bytes.size() - 200000}, {"streaming", 300000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ztest::Watchdog dog(60, "copy beside the IO-service lock");
    ZarvoSetIOBufferSize(c.ioBuffer);
    HZARVO h = ZarvoOpen(path.c_str(), ZOF_IO_BUFFER_SIZE);
    ASSERT_NE(h, nullptr) << ZarvoGetError();
    ASSERT_EQ(h->usesIOThread, 1u);
    EXPECT_EQ(h->io.ringSize >= h->io.fileLength, c.ioBuffer != 300000);
    ExpectCurrentFrame(h, f, c.name);
    // The IO thread fills the ring in the background.
    for (uint32_t t0 = TimerMsRead(); TimerMsRead() - t0 < 10000;) {
      int64_t freeBytes = PlatAtomicLoad64(&h->io.freeBytes);
      if (h->io.filePosition >= h->io.fileLength || freeBytes < int64_t(ZARVO_IO_SLOT))
        break;
      PlatSleep(1);
    }
    const uint64_t filled = h->io.filePosition;
    std::atomic<int> state{0};
    std::thread holder([&] {
      PlatMutexLock(&h->ioServiceLock);
      state = 1;
      while (state != 2)
        PlatSleep(1);
      PlatMutexUnlock(&h->ioServiceLock);
    });
    while (state != 1)
      PlatSleep(1);
    uint32_t copied = 0;
    for (uint32_t i = 1; i < 60 && f.layout.frameEnd[i] <= filled; ++i, ++copied) {
      ZarvoNextFrame(h);
      ExpectCurrentFrame(h, f, c.name);
    }
    state = 2;
    holder.join();
    EXPECT_GT(copied, 5u);
    ZarvoClose(h);
  }
  ZarvoSetIOBufferSize(~0ull);
}

TEST(ZarvoIO, ProviderSizesFromTheFormat)
{
  ZarvoIOProvider p = {};
  ZarvoSetLibraryHooks(&p);
  std::string path = ztest::WriteFile(velktest::ScratchDir(), "any.bin", std::vector<uint8_t>(64));
  ASSERT_EQ(ZarvoDefaultIOOpen(&p, path.c_str(), 0), 1);
  EXPECT_EQ(p.bufferSize(&p, 100000), 0x41000u);
  EXPECT_EQ(p.bufferSize(&p, 300000), 3u * 0x20000 + 4096);
  std::vector<uint8_t> block(1 << 21);
  uintptr_t at = (reinterpret_cast<uintptr_t>(block.data()) + 4095) & ~uintptr_t(4095);
  uint8_t *start = reinterpret_cast<uint8_t *>(at + 16);
  p.setInfo(&p, start, 1 << 20, 10 << 20, 0);
  EXPECT_EQ(p.ringBase, reinterpret_cast<uint8_t *>(at + 4096));
  EXPECT_EQ(p.ringSize, 7u * 0x20000);
  p.close(&p);
}

TEST(ZarvoIO, SeekBackRereadsFromTheSlotBoundary)
{
  TestFile f = MakeFile(60, 40000, 21);
  std::string path = ztest::WriteFile(velktest::ScratchDir(), "back.zv2", f.bytes);
  ZarvoSetIOBufferSize(300000);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_IO_BUFFER_SIZE | ZOF_NO_BACKGROUND_IO);
  ASSERT_NE(h, nullptr);
  ASSERT_LT(h->io.ringSize, h->io.fileLength);  // streaming
  ZarvoSetFramePosition(h, 50);
  ExpectCurrentFrame(h, f, "forward");
  uint64_t before = h->io.totalRead;
  ZarvoSetFramePosition(h, 3);
  ExpectCurrentFrame(h, f, "back");
  EXPECT_GT(h->io.totalRead, before);
  EXPECT_EQ(h->io.ringPosition, f.layout.frameEnd[2]);
  uint64_t aligned = f.layout.frameStart[2] & ~uint64_t(ZARVO_IO_SLOT - 1);
  EXPECT_EQ((h->io.filePosition - aligned) % ZARVO_IO_SLOT, 0u);
  EXPECT_EQ(h->io.totalRead - before, h->io.filePosition - aligned);
  ZarvoClose(h);
}

// A file shorter than its header says: stepping ends in a read error, never hangs.
TEST(ZarvoIO, TruncatedFilesEndInReadError)
{
  ztest::Watchdog dog(60, "truncated files");
  std::string dir = velktest::ScratchDir();
  const uint32_t modes[] = {0, ZOF_NO_BACKGROUND_IO, ZOF_NO_BACKGROUND_IO | ZOF_NO_PRELOAD, 0,
                            ZOF_PRELOAD};
  const uint64_t buffers[] = {300000, 300000, 300000, 64u << 20, 0};
  for (uint32_t frames : {5u, 80u}) {
    TestFile f = MakeFile(frames, 30000, frames);
    std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + f.bytes.size() * 6 / 10);
    std::string path = ztest::WriteFile(dir, "cut" + std::to_string(frames) + ".zv2", cut);
    for (int m = 0; m < 5; ++m) {
      SCOPED_TRACE(m);
      if (buffers[m])
        ZarvoSetIOBufferSize(buffers[m]);
      HZARVO h = ZarvoOpen(path.c_str(), modes[m] | (buffers[m] ? uint32_t(ZOF_IO_BUFFER_SIZE) : 0u));
      ASSERT_NE(h, nullptr) << ZarvoGetError();
      uint32_t whole = 0;
      while (whole < frames && f.layout.frameEnd[whole] <= cut.size())
        ++whole;
      uint32_t delivered = 0;
      bool sawError = false;
      for (uint32_t i = 0; i < frames + 2 && !sawError; ++i) {
        ZarvoDoFrame(h);
        ZarvoHandleInfo info;
        ZarvoGetHandleInfo(h, &info);
        sawError = info.readError != 0;
        if (!sawError) {
          uint32_t k = info.currentFrame - 1;
          ASSERT_LE(f.layout.frameEnd[k], cut.size()) << "frame " << k + 1 << " read past the end";
          ASSERT_EQ(std::memcmp(info.frameData, f.bytes.data() + f.layout.frameStart[k],
                                info.frameSize),
                    0);
          ++delivered;
        }
        ZarvoNextFrame(h);
      }
      EXPECT_TRUE(sawError);
      EXPECT_EQ(delivered, whole);  // every frame that lies within the file plays
      // Stepping goes on without pictures.
      EXPECT_EQ(ZarvoWait(h), 0);
      ZarvoNextFrame(h);
      ZarvoClose(h);
    }
  }
  ZarvoSetIOBufferSize(~0ull);
}

TEST(ZarvoIO, ReadRateLimitHolds)
{
  ztest::Watchdog dog(60, "read rate");
  TestFile f = MakeFile(100, 60000, 5);  // about 3 MB
  std::string path = ztest::WriteFile(velktest::ScratchDir(), "rate.zv2", f.bytes);
  ZarvoSetReadRateLimit(1000000);
  ZarvoSetIOBufferSize(300000);
  uint32_t t0 = TimerMsRead();
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_READ_RATE_LIMIT | ZOF_IO_BUFFER_SIZE);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 100; ++i) {
    ZarvoReadFrameData(h);
    ZarvoNextFrame(h);
  }
  ZarvoReadFrameData(h);
  uint32_t elapsed = TimerMsRead() - t0;
  uint64_t bytes = h->io.totalRead;
  ZarvoClose(h);
  ASSERT_GT(bytes, 2500000u);
  EXPECT_GE(elapsed, bytes / 1000 - 400) << bytes << " bytes";
  EXPECT_LT(elapsed, bytes / 1000 + 5000);
}

struct TraceLog {
  std::mutex lock;
  std::vector<std::pair<ZarvoHandle *, int>> entries;
};
TraceLog g_trace;

void TraceEntry(ZarvoHandle *h, int background)
{
  std::lock_guard<std::mutex> g(g_trace.lock);
  g_trace.entries.emplace_back(h, background);
}

bool WaitUntil(const std::function<bool()> &done, uint32_t ms)
{
  for (uint32_t t = 0; t < ms; t += 5) {
    if (done())
      return true;
    PlatSleep(5);
  }
  return done();
}

TEST(ZarvoIO, PreferredHandleSwitchesToTheEmptierRing)
{
  ztest::Watchdog dog(60, "preferred handle");
  std::string dir = velktest::ScratchDir();
  TestFile fa = MakeFile(120, 60000, 11), fb = MakeFile(120, 60000, 12);
  std::string pa = ztest::WriteFile(dir, "a.zv2", fa.bytes), pb = ztest::WriteFile(dir, "b.zv2", fb.bytes);
  g_zarvoIOTrace = TraceEntry;
  ZarvoSetIOBufferSize(1 << 20);
  HZARVO a = ZarvoOpen(pa.c_str(), ZOF_IO_BUFFER_SIZE | ZOF_KEEP_THREADS);
  ZarvoSetIOBufferSize(1 << 20);
  HZARVO b = ZarvoOpen(pb.c_str(), ZOF_IO_BUFFER_SIZE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ExpectCurrentFrame(a, fa, "a");
  ExpectCurrentFrame(b, fb, "b");
  // The thread reads ahead until it goes quiet: the preferred ring is full, and the other ring
  // is not so empty that the thread would switch to it.
  size_t seen = ~size_t(0);
  for (int i = 0; i < 200; ++i) {
    PlatSleep(100);
    std::lock_guard<std::mutex> g(g_trace.lock);
    if (g_trace.entries.size() == seen)
      break;
    seen = g_trace.entries.size();
  }
  uint32_t la = ZarvoFillLevel(a), lb = ZarvoFillLevel(b);
  uint32_t full = std::max(la, lb), other = std::min(la, lb);
  EXPECT_EQ(full, 128u) << la << " " << lb;
  EXPECT_GE(other, 12u);
  EXPECT_FALSE(full > 121 && other < 64) << la << " " << lb;
  {
    std::lock_guard<std::mutex> g(g_trace.lock);
    g_trace.entries.clear();
  }
  // Draining a's ring far below b's makes the thread switch to a and read for it.
  for (int i = 0; i < 40 && ZarvoFillLevel(a) >= 12; ++i) {
    ZarvoNextFrame(a);
    ExpectCurrentFrame(a, fa, "a");
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(g_trace.lock);
        for (auto &e : g_trace.entries)
          if (e.first == a && e.second == 1)
            return true;
        return false;
      },
      10000));
  EXPECT_TRUE(WaitUntil([&] { return ZarvoFillLevel(a) > 102; }, 10000));
  {
    std::lock_guard<std::mutex> g(g_trace.lock);
    for (auto &e : g_trace.entries)
      EXPECT_TRUE(e.first == a || e.first == b);
  }
  g_zarvoIOTrace = nullptr;
  ZarvoClose(b);
  EXPECT_EQ(ZarvoIOThreadRunning(), 1);
  ZarvoClose(a);  // opened with ZOF_KEEP_THREADS: the thread stays
  EXPECT_EQ(ZarvoIOThreadRunning(), 1);
  HZARVO c = ZarvoOpen(pa.c_str(), 0);
  ASSERT_NE(c, nullptr);
  ZarvoClose(c);
  EXPECT_EQ(ZarvoIOThreadRunning(), 0);
  ZarvoSetIOBufferSize(~0ull);
}

// Four handles on two caller threads with the shared IO thread: every frame stays intact.
TEST(ZarvoIO, FourHandlesTwoThreadsStress)
{
  const char *env = std::getenv("VELK_ZARVO_STRESS_SECONDS");
  uint32_t seconds = env ? uint32_t(std::atoi(env)) : 5;
  ztest::Watchdog dog(seconds + 60, "stress");
  std::string dir = velktest::ScratchDir();
  std::vector<TestFile> files;
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < 4; ++i) {
    files.push_back(MakeFile(50 + 20 * i, 50000, 100 + i));
    paths.push_back(ztest::WriteFile(dir, "s" + std::to_string(i) + ".zv2", files.back().bytes));
  }
  std::atomic<int> failures{0};
  std::atomic<int> frames{0};
  uint32_t end = TimerMsRead() + seconds * 1000;
  auto worker = [&](int first) {
    std::mt19937 rng(first);
    while (int32_t(TimerMsRead() - end) < 0) {
      HZARVO h[2];
      for (int k = 0; k < 2; ++k) {
        ZarvoSetIOBufferSize(200000 + 100000 * (first + k));
        h[k] = ZarvoOpen(paths[first + k].c_str(), ZOF_IO_BUFFER_SIZE);
        if (!h[k]) {
          std::fprintf(stderr, "open failed: %s\n", ZarvoGetError());
          ++failures;
        }
      }
      for (int s = 0; s < 200 && h[0] && h[1]; ++s) {
        int k = rng() % 2;
        const TestFile &f = files[first + k];
        if (rng() % 10 == 0)
          ZarvoSetFramePosition(h[k], 1 + rng() % uint32_t(f.layout.frameStart.size()));
        else
          ZarvoNextFrame(h[k]);
        ZarvoReadFrameData(h[k]);
        ZarvoHandleInfo info;
        ZarvoGetHandleInfo(h[k], &info);
        uint32_t i = info.currentFrame - 1;
        if (info.readError || !info.frameData ||
            std::memcmp(info.frameData, f.bytes.data() + f.layout.frameStart[i], info.frameSize)) {
          std::fprintf(stderr, "frame %u of file %d: error %u data %p\n", i + 1, first + k,
                       info.readError, static_cast<const void *>(info.frameData));
          ++failures;
        }
        ++frames;
      }
      ZarvoClose(h[0]);
      ZarvoClose(h[1]);
    }
  };
  // Each caller thread keeps two handles busy by turns; the pending options are per open, so the
  // buffer size set just before an open may be taken by the other thread's open: harmless here.
  std::thread t1(worker, 0), t2(worker, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(frames.load(), 100);
  ZarvoSetIOBufferSize(~0ull);
  EXPECT_EQ(ZarvoIOThreadRunning(), 0);
}

}  // namespace
