// Drosset frame decoding speed: random block runs (all four kinds, full blocks in all three
// sub-modes, escapes in use) at 320 x 240, 640 x 480 and 1920 x 1080.
#include <cstdio>
#include <memory>
#include <random>

#include "benchutil.h"
#include "drost_kit.h"
#include "companion32/drosset/drost.h"

using namespace drostkit;

static std::vector<Run> Frame(std::mt19937 &rng, uint32_t total)
{
  std::vector<Run> runs;
  uint32_t colours[24];
  for (uint32_t &c : colours)
    c = rng() & 0xFF;
  for (uint32_t done = 0; done < total;) {
    Run r;
    r.kind = rng() % 4;
    r.index = r.kind >= 2 ? rng() % 40 : rng() % 8;
    uint32_t blocks = std::min(RunLength(r.index), total - done);
    r.colour = colours[rng() % 24];
    r.fullMode = rng() % 3;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (r.kind == 0) {
        r.values.push_back(colours[rng() % 24] | colours[rng() % 24] << 8);
        r.values.push_back(1 + rng() % 32767);
      }
      if (r.kind == 1)
        for (int k = 0; k < (r.fullMode == 0 ? 8 : r.fullMode == 1 ? 4 : 2); ++k)
          r.values.push_back(colours[rng() % 24] | colours[rng() % 24] << 8);
    }
    done += blocks;
    runs.push_back(r);
  }
  return runs;
}

int main()
{
  const uint32_t sizes[][2] = {{320, 240}, {640, 480}, {1920, 1080}};
  std::printf("%-11s %-6s %-6s %10s %10s\n", "size", "target", "reader", "frames/s", "MB/s coded");
  for (auto &wh : sizes) {
    const uint32_t width = wh[0], rows = wh[1];
    std::mt19937 rng(width);
    std::vector<std::vector<Run>> frames;
    for (int k = 0; k < 8; ++k)
      frames.push_back(Frame(rng, (width / 4) * (rows / 4)));
    FrameTrees trees = MakeFrameTrees(frames, true, true);
    auto table = std::make_unique<DrostTreeTable>();
    if (!DrostBuildTrees(trees.block.data(), trees.block.size(), table.get(), trees.size))
      return 1;
    std::vector<std::vector<uint8_t>> videos;
    size_t coded = 0;
    for (const auto &f : frames) {
      videos.push_back(WriteVideo(trees, f, true));
      coded += videos.back().size();
    }
    for (int bytes : {1, 2})
      for (bool wide : {false, true}) {
        std::vector<uint8_t> buf(size_t(width) * rows * bytes);
        DrostOutputTarget target;
        DrostInitTarget(&target, width, rows, buf.data(), ptrdiff_t(width) * bytes, false,
                        uint8_t((bytes == 2 ? 0xC0 : 0) | 0x02), wide);
        int n = 0;
        double start = Seconds(), now = start;
        while (now - start < 1.0) {
          for (const auto &v : videos)
            DrostDecodeFrame(v.data(), v.size(), table.get(), &target);
          n += int(videos.size());
          now = Seconds();
        }
        double fps = n / (now - start);
        std::printf("%4ux%-6u %-6s %-6s %10.1f %10.1f\n", width, rows, bytes == 1 ? "8-bit" : "16-bit",
                    wide ? "64" : "32", fps, fps * double(coded) / videos.size() / 1e6);
      }
  }
  return 0;
}
