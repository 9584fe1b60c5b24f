// Generation-2 decoding speed: frames per second for 1920x1080 and 3840x2160
// streams at three data rates, with the slices of each frame decoded by 1, 2, 4
// and 8 threads. The streams come from the element writers: a key frame, then
// inter frames of copy, motion and residual blocks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <mutex>
#include <thread>
#include <time.h>

#include "tests/zarvo/gen2_frame_gen.h"
#include "foundation/platform/platform.h"
#include "zarvo/gen2/gen2_decode.h"

namespace {

using namespace gen2frames;

struct Rate {
  const char *name;
  int copy, motion, residual;  // percentages of inter blocks (the rest intra)
  int patternPercent, levels;  // coded 8x8 blocks and levels per coded block
};

void FillElement(std::mt19937 &rng, const Rate &r, int plane, ZarvoGen2Element *e)
{
  const bool chroma = plane == ZG2_PLANE_CR || plane == ZG2_PLANE_CB;
  const int count = chroma ? 4 : 16;
  memset(e, 0, sizeof(*e));
  for (int i = 0; i < count; i++) {
    e->dcCode[i] = Rand(rng, -6, 6);
    if (Rand(rng, 0, 99) >= r.patternPercent) continue;
    e->pattern |= 1u << i;
    for (int k = 0; k < r.levels; k++)
      e->level[i][Rand(rng, 1, 20)] = Rand(rng, 0, 1) ? Rand(rng, 1, 4) : -Rand(rng, 1, 4);
    bool any = false;
    for (int p = 1; p < 64; p++) any |= e->level[i][p] != 0;
    if (!any) e->level[i][1] = 1;
  }
}

std::unique_ptr<Frame> RateFrame(std::mt19937 &rng, const Picture &pic, const Rate &r)
{
  return MakeFrame(rng, pic,
                   [&](std::mt19937 &g, const ZarvoGen2SyntaxState &s, int, int col,
                       ZarvoGen2BlockSyntax *b, int) {
                     const int roll = Rand(g, 0, 99);
                     int mode = ZG2_MODE_INTRA;
                     if (!s.key) {
                       mode = roll < r.copy                           ? ZG2_MODE_COPY
                              : roll < r.copy + r.motion              ? ZG2_MODE_MOTION
                              : roll < r.copy + r.motion + r.residual ? ZG2_MODE_RESIDUAL
                                                                      : ZG2_MODE_INTRA;
                     }
                     const int slot = mode == ZG2_MODE_INTRA ? 0 : 1;
                     b->header.mode = mode;
                     b->header.q =
                         std::max(0, std::min(36, s.quant.cur[col][slot] + Rand(g, -2, 2)));
                     for (int j = 0; j < 4; j++) {
                       b->header.vx[j] = Rand(g, -9, 9);
                       b->header.vy[j] = Rand(g, -9, 9);
                     }
                     b->chromaCoded = Rand(g, 0, 1);
                     for (int p = 0; p < 5; p++) FillElement(g, r, p, &b->element[p]);
                   });
}

struct Planes {
  ZarvoFrameBuffers fb{};
  std::vector<uint8_t> memory;
  explicit Planes(const Picture &p)
  {
    fb.setCount = 2;
    fb.lumaWidth = (p.width + 31) & ~31u;
    fb.lumaHeight = (p.height + 15) & ~15u;
    fb.chromaWidth = fb.lumaWidth / 2;
    fb.chromaHeight = fb.lumaHeight / 2;
    const size_t luma = size_t(fb.lumaWidth) * fb.lumaHeight, chroma = luma / 4;
    memory.assign(2 * (luma + 2 * chroma) + 64, 128);
    uint8_t *at = memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16) % 16;
    for (int s = 0; s < 2; s++)
      for (int q = 0; q < 3; q++) {
        fb.sets[s][q] = ZarvoPlane{at, 1, q ? fb.chromaWidth : fb.lumaWidth};
        at += q ? chroma : luma;
      }
  }
};

// Threads that stay for a whole run and take slices of each frame from a shared
// counter, as the asynchronous decoding threads do; they sleep while they wait,
// so that a loaded machine does not turn their waiting into the figure.
struct Pool {
  std::mutex lock;
  std::condition_variable wake, finished;
  int generation = 0, done = 0;
  bool quit = false;
  std::atomic<int> next{0};
  std::function<void(int)> job;
  int slices = 0;
  std::vector<std::thread> threads;
  explicit Pool(int count)
  {
    for (int t = 1; t < count; t++)
      threads.emplace_back([this] {
        int seen = 0;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
          wake.wait(hold, [&] { return quit || generation != seen; });
          if (quit) return;
          seen = generation;
          hold.unlock();
          Work();
          hold.lock();
        }
      });
  }
  ~Pool()
  {
    {
      std::lock_guard<std::mutex> hold(lock);
      quit = true;
    }
    wake.notify_all();
    for (auto &t : threads) t.join();
  }
  void Work()
  {
    int mine = 0;
    for (int k; (k = next.fetch_add(1)) < slices; mine++) job(k);
    if (!mine) return;
    std::lock_guard<std::mutex> hold(lock);
    done += mine;
    if (done == slices) finished.notify_one();
  }
  void Run(int count, std::function<void(int)> fn)
  {
    {
      std::lock_guard<std::mutex> hold(lock);
      job = std::move(fn);
      slices = count;
      done = 0;
      next = 0;
      generation++;
    }
    wake.notify_all();
    Work();
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, [&] { return done == slices; });
  }
};

// FNV-1a over the decoded planes of every frame of a run, to prove that a
// change keeps the bytes.
void HashPlanes(const Planes &planes, uint64_t *hash)
{
  const ZarvoFrameBuffers &fb = planes.fb;
  const uint32_t set = (fb.currentSet + 1) % 2;
  for (int q = 0; q < 3; q++) {
    const size_t bytes = size_t(fb.sets[set][q].pitch) * (q ? fb.chromaHeight : fb.lumaHeight);
    for (size_t i = 0; i < bytes; i++) *hash = (*hash ^ fb.sets[set][q].data[i]) * 0x100000001B3ull;
  }
}

// Frames per second over `rounds` runs of the frames; with `hash`, one run that
// hashes instead. One thread decodes each frame as one whole-frame job; more
// threads share its slices.
double FramesPerSecond(const Picture &pic, const std::vector<std::unique_ptr<Frame>> &frames,
                       int threads, int rounds, uint64_t *hash = nullptr)
{
  Planes planes(pic);
  std::vector<uint8_t> records(size_t(pic.slices[1] * pic.slices[2]), 0);
  const int n = pic.slices[1];
  Pool pool(threads);
  const auto start = std::chrono::steady_clock::now();
  int decoded = 0;
  for (int round = 0; round < rounds; round++) {
    for (size_t i = 0; i < frames.size(); i++) {
      const std::vector<uint8_t> &packet = frames[i]->packet;
      auto job = [&](uint32_t jobByte) {
        ZarvoGen2DecodeFrame(&planes.fb, packet.data(), 0, 0, i == 0, packet.data() + packet.size(),
                             pic.slices, jobByte, records.data(), nullptr);
      };
      if (threads == 1)
        job(uint32_t(n) << 4);
      else
        pool.Run(n, [&](int k) { job(uint32_t(k) | 1u << 4); });
      ZarvoGen2DeblockRow(&planes.fb, pic.slices, 0, 0, i == 0, records.data());
      if (hash) HashPlanes(planes, hash);
      planes.fb.currentSet ^= 1;
      decoded++;
    }
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return decoded / spent.count();
}

// Decodes a whole file through a decoding handle: one thread with the whole-frame call, or the
// slices of every frame on a pool of `threads`. Frames per second of the fastest of `rounds`
// passes; `hash` receives the hash of every frame's planes.
double FileFramesPerSecond(const char *path, int threads, int rounds, uint64_t *hash,
                           uint32_t *frameCount = nullptr)
{
  double best = 0;
  for (int round = 0; round < rounds; round++) {
    HZARVO h = ZarvoOpen(path, 0);
    if (!h) {
      fprintf(stderr, "cannot open %s: %s\n", path, ZarvoGetError());
      return 0;
    }
    ZarvoHandleInfo info{};
    ZarvoGetHandleInfo(h, &info);
    int32_t table[3 + 8] = {};
    ZarvoGen2GetSliceLayout(info.magic, info.videoFlags, info.width, info.height, table);
    Pool pool(threads);
    uint64_t sum = 0xCBF29CE484222325ull;
    const auto start = std::chrono::steady_clock::now();
    uint32_t frames = 0;
    for (; frames < info.framesWritten; frames++) {
      if (threads == 1) {
        ZarvoDoFrame(h);  // its result is the timing verdict, not success
      } else {
        if (!ZarvoBeginFrame(h, TimerMsRead())) break;
        ZarvoReadFrameData(h);
        pool.Run(table[1], [&](int k) { ZarvoDecodeFrameParts(h, 0x10u | uint32_t(k)); });
        ZarvoFinishFrame(h, TimerMsRead());
      }
      if (round == 0) {
        ZarvoGetHandleInfo(h, &info);
        const ZarvoFrameBuffers &fb = *info.frameBuffers;
        for (int q = 0; q < 3; q++) {
          const ZarvoPlane &pl = fb.sets[fb.currentSet][q];
          const size_t bytes = size_t(pl.pitch) * (q ? fb.chromaHeight : fb.lumaHeight);
          for (size_t i = 0; i < bytes; i++) sum = (sum ^ pl.data[i]) * 0x100000001B3ull;
        }
      }
      ZarvoNextFrame(h);
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    ZarvoClose(h);
    if (round == 0) *hash = sum;
    if (frameCount) *frameCount = frames;
    if (round > 0 || rounds == 1) best = std::max(best, frames / spent.count());
  }
  return best;
}

// Processor time of the calling thread, in seconds: time spent descheduled does not count.
double ThreadCpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Whether slice jobs run slower beside each other than alone, in processor time (which a loaded
// machine does not inflate): each frame's one-slice jobs once one after another on this thread
// and once on a pool of 8; per frame the sum of the jobs' processor time and the wall time.
void SideBySide(const char *path, int rounds)
{
  double alone = 1e30, beside = 1e30, wallAlone = 1e30, wallBeside = 1e30;
  for (int round = 0; round < rounds; round++) {
    for (int threads : {1, 8}) {
      HZARVO h = ZarvoOpen(path, 0);
      if (!h) {
        fprintf(stderr, "cannot open %s: %s\n", path, ZarvoGetError());
        return;
      }
      ZarvoHandleInfo info{};
      ZarvoGetHandleInfo(h, &info);
      int32_t table[3 + 8] = {};
      ZarvoGen2GetSliceLayout(info.magic, info.videoFlags, info.width, info.height, table);
      Pool pool(threads);
      std::atomic<int64_t> cpuNs{0};
      auto job = [&](int k) {
        const double t0 = ThreadCpuSeconds();
        ZarvoDecodeFrameParts(h, 0x10u | uint32_t(k));
        cpuNs += int64_t((ThreadCpuSeconds() - t0) * 1e9);
      };
      const auto start = std::chrono::steady_clock::now();
      uint32_t frames = 0;
      for (; frames < info.framesWritten; frames++) {
        if (!ZarvoBeginFrame(h, TimerMsRead())) break;
        ZarvoReadFrameData(h);
        if (threads == 1)
          for (int k = 0; k < table[1]; k++) job(k);
        else
          pool.Run(table[1], job);
        ZarvoFinishFrame(h, TimerMsRead());
        ZarvoNextFrame(h);
      }
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      ZarvoClose(h);
      const double cpu = double(cpuNs.load()) * 1e-9 / std::max(1u, frames);
      const double wall = spent.count() / std::max(1u, frames);
      if (threads == 1) {
        alone = std::min(alone, cpu);
        wallAlone = std::min(wallAlone, wall);
      } else {
        beside = std::min(beside, cpu);
        wallBeside = std::min(wallBeside, wall);
      }
    }
  }
  printf("%-40s jobs' cpu us/frame: alone %.0f, 8 side by side %.0f (x%.2f); wall us/frame %.0f "
         "and %.0f\n",
         path, alone * 1e6, beside * 1e6, beside / alone, wallAlone * 1e6, wallBeside * 1e6);
  fflush(stdout);
}

}  // namespace

// With the argument "hash": the hash of every stream's decoded planes on 1 and 8 threads.
// With "only WIDTH RATE THREADS ROUNDS": one line, for a profiler.
// With "sidebyside ROUNDS FILE...": the slice jobs' processor time alone and on 8 threads.
// With "files ROUNDS FILE...": each generation-2 file decoded on 1 and 8 threads (the first pass
// hashes the planes; the hashes of 1 and 8 threads must agree).
int main(int argc, char **argv)
{
  if (argc > 3 && strcmp(argv[1], "sidebyside") == 0) {
    ZarvoGen2InstallDecoder();
    ZarvoGen2SelectMcKernels();
    for (int i = 3; i < argc; i++) SideBySide(argv[i], std::max(1, atoi(argv[2])));
    return 0;
  }
  if (argc > 3 && strcmp(argv[1], "files") == 0) {
    ZarvoGen2InstallDecoder();
    const int rounds = std::max(2, atoi(argv[2]));
    printf("%-40s %10s %10s  %s\n", "file", "1 thread", "8 threads", "hash (1 and 8 threads)");
    for (int i = 3; i < argc; i++) {
      uint64_t h1 = 0, h8 = 0;
      uint32_t frames = 0;
      const double one = FileFramesPerSecond(argv[i], 1, rounds, &h1, &frames);
      const double eight = FileFramesPerSecond(argv[i], 8, rounds, &h8);
      printf("%-40s %10.1f %10.1f  %016llx %016llx%s\n", argv[i], one, eight,
             static_cast<unsigned long long>(h1), static_cast<unsigned long long>(h8),
             h1 == h8 ? "" : "  DIFFER");
      printf("frames %u\n", frames);
      fflush(stdout);
    }
    return 0;
  }
  const bool hashing = argc > 1 && strcmp(argv[1], "hash") == 0;
  const bool only = argc > 5 && strcmp(argv[1], "only") == 0;
  ZarvoGen2SelectMcKernels();
  const Rate rates[3] = {
      {"low", 70, 20, 10, 10, 1}, {"medium", 30, 30, 35, 35, 3}, {"high", 5, 15, 60, 70, 8}};
  const uint32_t sizes[3][2] = {{1920, 1080}, {3840, 2160}, {1280, 720}};
  printf("%-10s %-7s %10s %8s %8s %8s %8s   (frames per second by threads)\n", "picture", "rate",
         "KB/frame", "1", "2", "4", "8");
  for (const auto &size : sizes) {
    if (only && size[0] != uint32_t(atoi(argv[2]))) continue;
    Picture pic{};
    pic.magic = ZarvoMagic("QZ2k");
    pic.videoFlags = 3;  // eight slices
    pic.width = size[0];
    pic.height = size[1];
    pic.frameWord = ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 40;
    pic.cols = int(pic.width + 31) / 32;
    pic.rows = int(pic.height + 31) / 32;
    ZarvoGen2GetSliceLayout(pic.magic, pic.videoFlags, pic.width, pic.height, pic.slices);
    for (const Rate &r : rates) {
      if (only && strcmp(r.name, argv[3]) != 0) continue;
      std::mt19937 rng(7);
      std::vector<std::unique_ptr<Frame>> frames;
      size_t bytes = 0;
      for (int i = 0; i < 6; i++) {
        pic.key = i == 0;
        frames.push_back(RateFrame(rng, pic, r));
        if (i > 0) bytes += frames.back()->packet.size();
      }
      printf("%4ux%-5u %-7s %10.1f", size[0], size[1], r.name, bytes / 5.0 / 1024.0);
      if (hashing) {
        for (int threads : {1, 8}) {
          uint64_t hash = 0xCBF29CE484222325ull;
          FramesPerSecond(pic, frames, threads, 1, &hash);
          printf(" %016llx", static_cast<unsigned long long>(hash));
        }
        printf("\n");
        continue;
      }
      if (only) {
        printf(" %8.1f\n", FramesPerSecond(pic, frames, atoi(argv[4]), atoi(argv[5])));
        continue;
      }
      for (int threads : {1, 2, 4, 8})
        printf(" %8.1f", FramesPerSecond(pic, frames, threads, size[0] > 2000 ? 2 : 6));
      printf("\n");
      fflush(stdout);
    }
  }
  return 0;
}
