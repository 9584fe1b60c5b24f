// Sustained read rate of the Zarvo IO provider (frames fetched through the read-ahead ring, with
// and without the IO thread, streaming and whole-file) against a plain sequential read of the same
// file from the page cache.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zarvo/zarvo.h"
#include "zarvo_writer.h"

namespace {

// Two readers of the same file, PlainRead and HandleRead, return elapsed milliseconds and hand the
// byte total back through a pointer, so best can time either one. main writes a generated file,
// reads it once untimed, then runs a few rounds of each case and prints the fastest through MBps.
// A reader that cannot open the file returns 0 ms, and MBps turns 0 ms into 0.0 instead of
// dividing by it.
double MBps(uint64_t bytes, uint32_t ms)
{
  return ms ? double(bytes) / (1 << 20) * 1000.0 / ms : 0.0;
}

uint32_t PlainRead(const std::string &path, uint64_t *bytes)
{
  ZarvoFile f;
  std::vector<uint8_t> buffer(ZARVO_IO_SLOT);
  uint32_t t0 = TimerMsRead();
  if (!ZarvoFileOpen(&f, path.c_str(), nullptr))
    return 0;
  uint64_t total = 0, got;
  while ((got = ZarvoFileRead(&f, buffer.data(), buffer.size())) > 0)
    total += got;
  ZarvoFileClose(&f);
  *bytes = total;
  return TimerMsRead() - t0;
}

uint32_t HandleRead(const std::string &path, uint32_t flags, uint64_t ioBuffer, uint32_t frames,
                    uint64_t *bytes)
{
  // The size is set before ZarvoOpen and the flag is raised only with it; an ioBuffer of 0 leaves
  // flags as they came.
  if (ioBuffer) {
    ZarvoSetIOBufferSize(ioBuffer);
    flags |= ZOF_IO_BUFFER_SIZE;
  }
  uint32_t t0 = TimerMsRead();
  HZARVO h = ZarvoOpen(path.c_str(), flags | ZOF_NO_FRAME_BUFFERS);
  if (!h) {
    std::printf("open failed: %s\n", ZarvoGetError());
    return 0;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    ZarvoReadFrameData(h);
    ZarvoHandleInfo info;
    ZarvoGetHandleInfo(h, &info);
    // Leaves before the failed frame is added, so total holds only frames read without an error.
    if (info.readError)
      break;
    total += info.frameSize;
    ZarvoNextFrame(h);
  }
  ZarvoClose(h);
  *bytes = total;
  return TimerMsRead() - t0;
}

}  // namespace

int main()
{
  const uint32_t frames = 640;
  ztest::Description d;
  std::vector<uint32_t> sizes;
  // Sizes stay within 60000 to 139999: i = 1 gives 67919, and i = 11 wraps (87109 % 80000 = 7109)
  // to 67109.
  for (uint32_t i = 0; i < frames; ++i)
    sizes.push_back(60000 + (i * 7919) % 80000);  // about 64 MB, sizes not slot-aligned
  d.frames = ztest::MakeFrames(sizes, 30, 1);
  std::vector<uint8_t> bytes = ztest::Build(d);
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  std::string path = ztest::WriteFile(dir, "zarvo_io_bench.zv2", bytes);
  std::printf("file: %.1f MB, %u frames\n", bytes.size() / double(1 << 20), frames);

  uint64_t n = 0;
  PlainRead(path, &n);  // into the page cache
  const int rounds = 3;
  auto best = [&](auto run) {
    // Starting at the largest value lets the first round replace it. got keeps the last round's
    // bytes while ms keeps the fastest time, which fits because the rounds repeat the same read.
    uint32_t ms = ~0u;
    uint64_t got = 0;
    for (int r = 0; r < rounds; ++r) {
      uint32_t t = run(&got);
      if (t < ms)
        ms = t;
    }
    return std::make_pair(got, ms);
  };
  auto plain = best([&](uint64_t *b) { return PlainRead(path, b); });
  std::printf("%-42s %8.1f MB/s\n", "plain sequential read, 128 KB pieces", MBps(plain.first, plain.second));
  struct Case {
    const char *name;
    uint32_t flags;
    uint64_t buffer;
  } cases[] = {
      {"provider, streaming 1 MB ring, IO thread", 0, 1 << 20},
      {"provider, streaming 1 MB ring, caller only", ZOF_NO_BACKGROUND_IO, 1 << 20},
      {"provider, default ring, IO thread", 0, 0},
      {"provider, whole file, IO thread", 0, 256u << 20},
      {"provider, preload", ZOF_PRELOAD, 0},
  };
  for (const Case &c : cases) {
    auto r = best([&](uint64_t *b) { return HandleRead(path, c.flags, c.buffer, frames, b); });
    std::printf("%-42s %8.1f MB/s\n", c.name, MBps(r.first, r.second));
  }
  DeleteFileA(path.c_str());
  return 0;
}
