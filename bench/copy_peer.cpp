// Peer for the copy benchmark, built natively against libyuv: I420ToARGB (memory order B, G, R,
// A, as our format 5) of the 1920x1080 frame the copy benchmark wrote, Mpixel/s on one thread.
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
  const int W = 1920, H = 1080;
  std::vector<uint8_t> frame(size_t(W) * H * 3 / 2), out(size_t(W) * H * 4);
  FILE *f = argc > 1 ? std::fopen(argv[1], "rb") : nullptr;
  if (!f || std::fread(frame.data(), 1, frame.size(), f) != frame.size()) {
    std::fprintf(stderr, "no frame\n");
    return 1;
  }
  std::fclose(f);
  const uint8_t *y = frame.data(), *u = y + W * H, *v = u + W * H / 4;
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < 20; ++n)
      libyuv::I420ToARGB(y, W, u, W / 2, v, W / 2, out.data(), W * 4, W, H);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count() / 20);
  }
  std::printf("%-14s %10.1f   (libyuv I420ToARGB, native)\n", "B,G,R,A peer", W * H / best / 1e6);
  return 0;
}
