// Decoding through the asynchronous decoding threads: a 1920x1080 generation-2 file of 8 slices,
// each frame decoded by 1, 2, 4 and 8 worker threads and copied to B,G,R,A; frames per second.
// The file is coded once by the generation-2 encoder (argument: its path; default in the
// temporary folder, reused when present).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchutil.h"
#include "tests/zarvo/gen2_file.h"
#include "zarvo/zarvo.h"

int main(int argc, char **argv)
{
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    path = std::string(temp) + "velk_async_bench_1080p.zv2";
  }
  const uint32_t W = 1920, H = 1080, frames = 24;
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::printf("coding %u frames of %ux%u into %s\n", frames, W, H, path.c_str());
    if (!ztest::WriteGen2File(path, W, H, frames, 3, 120000, 12)) {
      std::printf("coding failed\n");
      return 1;
    }
  }
  for (uint32_t t = 0; t < 8; ++t)
    ZarvoAsyncStartThread(t);
  std::vector<uint8_t> out(size_t(W) * H * 4);
  const uint32_t threads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::printf("1920x1080, 8 slices: decode on the worker threads plus copy to B,G,R,A\n");
  std::printf("%8s %12s %12s\n", "threads", "frames/s", "ms/frame");
  // 0: the same frames decoded on the calling thread (ZarvoDoFrame), for comparison.
  for (int32_t n : {0, 1, 2, 4, 8}) {
    HZARVO h = ZarvoOpen(path.c_str(), 0);
    if (!h) {
      std::printf("open failed: %s\n", ZarvoGetError());
      return 1;
    }
    const uint32_t passes = 4;
    double best = 1e30;
    for (uint32_t pass = 0; pass < passes; ++pass) {
      const double t0 = Seconds();
      for (uint32_t f = 0; f < frames; ++f) {
        if (n) {
          ZarvoAsyncDecode(h, threads, n);
          ZarvoAsyncWait(h, -1);
        } else {
          ZarvoDoFrame(h);
        }
        ZarvoCopyToBuffer(h, out.data(), int32_t(W * 4), int32_t(H), 0, 0, ZCOPY_BGRA32_B);
        ZarvoNextFrame(h);
      }
      best = std::min(best, (Seconds() - t0) / frames);
    }
    if (n)
      std::printf("%8d %12.1f %12.2f\n", n, 1.0 / best, best * 1000);
    else
      std::printf("%8s %12.1f %12.2f\n", "caller", 1.0 / best, best * 1000);
    ZarvoClose(h);
  }
  return 0;
}
