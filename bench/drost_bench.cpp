// Drosset frame decoding speed: random block runs (all four kinds, full blocks in all three
// sub-modes, escapes in use) at 320 x 240, 640 x 480 and 1920 x 1080; Huffman-delta sound
// decoding in every layout on a smooth signal.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "benchutil.h"
#include "drost_kit.h"
#include "companion32/drosset/drost_play.h"

using namespace drostkit;

// Times the Drosset frame and sound decoders on generated data. main makes eight random block
// frames per size, builds one set of trees from them, encodes each frame with those trees and
// decodes the set repeatedly for at least a second per pixel size and reader. Frame supplies the
// runs, which together cover exactly the requested number of blocks. SoundBench does the same for
// sound and also compares the output with the input. The generators have fixed seeds, so repeated
// runs decode the same data.
static std::vector<Run> Frame(std::mt19937 &rng, uint32_t total)
{
  std::vector<Run> runs;
  uint32_t colours[24];
  for (uint32_t &c : colours)
    c = rng() & 0xFF;
  for (uint32_t done = 0; done < total;) {
    Run r;
    r.kind = rng() % 4;
    // Kinds 2 and 3 carry no values per block, and draw from a wider range of run indices.
    r.index = r.kind >= 2 ? rng() % 40 : rng() % 8;
    // The last run is cut to the blocks that remain, so a frame never gets values for more than
    // total blocks.
    uint32_t blocks = std::min(RunLength(r.index), total - done);
    r.colour = colours[rng() % 24];
    r.fullMode = rng() % 3;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (r.kind == 0) {
        r.values.push_back(colours[rng() % 24] | colours[rng() % 24] << 8);
        r.values.push_back(1 + rng() % 32767);
      }
      // Each value packs two colours, so the 8, 4 or 2 values give a block 16, 8 or 4 colours.
      if (r.kind == 1)
        for (int k = 0; k < (r.fullMode == 0 ? 8 : r.fullMode == 1 ? 4 : 2); ++k)
          r.values.push_back(colours[rng() % 24] | colours[rng() % 24] << 8);
    }
    done += blocks;
    runs.push_back(r);
  }
  return runs;
}

// Decoded MB/s of one-second chunks of a slow sweep with a little noise, per sample layout.
static void SoundBench()
{
  std::printf("\n%-14s %10s %10s\n", "sound", "MB/s PCM", "ratio");
  std::mt19937 rng(44100);
  for (uint32_t layout = 0; layout < 4; ++layout) {
    // Bit 0 of layout selects stereo and bit 1 sixteen bits, so layout 2 is 16-bit mono.
    const bool stereo = layout & 1, sixteen = layout & 2;
    const uint32_t channels = stereo ? 2 : 1, frames = 44100;
    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < frames; ++i)
      for (uint32_t c = 0; c < channels; ++c) {
        // Stays within -12032 to 12031, which fits 16 bits; the 8-bit form below then lies between
        // 81 and 174.
        int v = int(12000 * std::sin(i * 0.002 * (c + 1))) + int(rng() % 64) - 32;
        if (sixteen) {
          pcm.push_back(uint8_t(v));
          pcm.push_back(uint8_t(v >> 8));
        } else {
          pcm.push_back(uint8_t(128 + v / 256));
        }
      }
    std::vector<uint8_t> data = EncodeDeltaSound(pcm, stereo, sixteen);
    std::vector<uint8_t> work(DROST_SOUND_WORK_BYTES), out(pcm.size());
    uint64_t bytes = 0;
    double start = Seconds(), now = start;
    while (now - start < 1.0) {
      DrostDecodeSound(data.data(), data.size(), uint32_t(pcm.size()), work.data(), out.data(),
                       out.data() + out.size(), out.data());
      bytes += pcm.size();
      now = Seconds();
    }
    // Checked after the timing, on the output of the last decode.
    if (out != pcm)
      std::printf("sound layout %u decodes wrongly\n", layout);
    std::printf("%-2s-bit %-7s %10.1f %10.2f\n", sixteen ? "16" : "8", stereo ? "stereo" : "mono",
                double(bytes) / (now - start) / 1e6, double(pcm.size()) / double(data.size()));
  }
}

int main()
{
  const uint32_t sizes[][2] = {{320, 240}, {640, 480}, {1920, 1080}};
  std::printf("%-11s %-6s %-6s %10s %10s\n", "size", "target", "reader", "frames/s", "MB/s coded");
  for (auto &wh : sizes) {
    const uint32_t width = wh[0], rows = wh[1];
    std::mt19937 rng(width);
    std::vector<std::vector<Run>> frames;
    // One block covers 4 x 4 pixels: 320 x 240 gives 80 * 60 = 4800 blocks.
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
        // The clock is read after a whole set, so each of the eight frames weighs equally in the
        // rate.
        while (now - start < 1.0) {
          for (const auto &v : videos)
            DrostDecodeFrame(v.data(), v.size(), table.get(), &target);
          n += int(videos.size());
          now = Seconds();
        }
        double fps = n / (now - start);
        // Coded MB/s is frames per second times the mean coded frame size: 1000 frames/s with
        // 80000 bytes in eight frames gives 10.
        std::printf("%4ux%-6u %-6s %-6s %10.1f %10.1f\n", width, rows, bytes == 1 ? "8-bit" : "16-bit",
                    wide ? "64" : "32", fps, fps * double(coded) / videos.size() / 1e6);
      }
  }
  SoundBench();
  return 0;
}
