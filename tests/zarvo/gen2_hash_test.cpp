// Generation-2 decoding keeps its output bytes: fixed random streams of every
// frame-word variant, frames of the decode benchmark's kinds and damaged
// payloads decode to the recorded hashes, as one job and as one thread per
// slice. A speed change must leave every hash as it is.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "tests/zarvo/gen2_decode_kit.h"

namespace {

using namespace gen2frames;

uint64_t Fnv(const std::vector<uint8_t> &bytes, uint64_t h = 0xCBF29CE484222325ull)
{
  for (uint8_t v : bytes) h = (h ^ v) * 0x100000001B3ull;
  return h;
}

// Blocks as the decode benchmark makes them: small vectors, few levels, modes
// by percentages.
BlockMaker BenchLikeBlocks(int copy, int motion, int residual)
{
  return [=](std::mt19937 &g, const ZarvoGen2SyntaxState &s, int, int col, ZarvoGen2BlockSyntax *b,
             int position) {
    RandomBlock(g, s, col, b, position);
    const int roll = Rand(g, 0, 99);
    b->header.mode = s.key                             ? ZG2_MODE_INTRA
                     : roll < copy                     ? ZG2_MODE_COPY
                     : roll < copy + motion            ? ZG2_MODE_MOTION
                     : roll < copy + motion + residual ? ZG2_MODE_RESIDUAL
                                                       : ZG2_MODE_INTRA;
    for (int j = 0; j < 4; j++) {
      b->header.vx[j] = Rand(g, -9, 9);
      b->header.vy[j] = Rand(g, -9, 9);
    }
  };
}

struct Stream {
  std::string name;
  uint64_t hash;
};

// Hash of every stream: the decoded planes of each frame, one job then a thread
// per slice.
std::vector<Stream> DecodeAll()
{
  std::vector<Stream> out;
  auto add = [&](const std::string &name, const Picture &pic, const std::vector<uint8_t> &packet,
                 uint32_t seed) {
    const uint64_t h = Fnv(Decode(pic, packet, kOneJob, seed));
    out.push_back({name, Fnv(Decode(pic, packet, kPerSliceThreads, seed), h)});
  };
  // Every frame-word variant, key and inter frames of random blocks.
  for (int variant = 0; variant < 16; variant++) {
    std::mt19937 rng(uint32_t(1000 + variant));
    for (int i = 0; i < 3; i++) {
      Picture pic;
      do pic = RandomPicture(rng, RandomFrameWord(rng, variant));
      while (!UsableLayout(pic));
      auto frame = MakeFrame(rng, pic);
      add("variant " + std::to_string(variant) + "." + std::to_string(i), pic, frame->packet,
          uint32_t(variant * 3 + i));
    }
  }
  // Benchmark kinds: 8 slices over 720 rows (an odd multiple of 16), the lowest and highest mix.
  const uint32_t sizes[1][2] = {{1280, 720}};
  const int mixes[3][3] = {{70, 20, 10}, {30, 30, 35}, {5, 15, 60}};
  for (const auto &size : sizes)
    for (int m = 0; m < 3; m += 2)
      for (int key = 1; key >= 0; key--) {
        const Picture pic = FixedPicture("QZ2k", 3, size[0], size[1],
                                         ZG2F_ADAPTIVE | ZG2F_WIDE_DC | ZG2F_PHASE_CLAMP | 40, key);
        std::mt19937 rng(uint32_t(7 + m));
        auto frame = MakeFrame(rng, pic, BenchLikeBlocks(mixes[m][0], mixes[m][1], mixes[m][2]));
        add(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " mix " + std::to_string(m) +
                (key ? " key" : " inter"),
            pic, frame->packet, 11);
      }
  // Damaged payloads: random bytes behind a frame word.
  std::mt19937 rng(77);
  for (int i = 0; i < 16; i++) {
    Picture pic;
    do pic = RandomPicture(rng, RandomFrameWord(rng, i));
    while (!UsableLayout(pic));
    std::vector<uint8_t> packet(size_t(Rand(rng, 4, 3000)));
    for (uint8_t &v : packet) v = Rand(rng, 0, 2) ? uint8_t(rng()) : 0;
    memcpy(packet.data(), &pic.frameWord, 4);
    add("damaged " + std::to_string(i), pic, packet, 13);
  }
  return out;
}

// Recorded before the decoder's speed work; a change here changes what a player
// shows.
const uint64_t kRecorded[] = {
    0x1cd492fbf5acd8fdull,  // variant 0.0
    0x5a8e739b767e81d9ull,  // variant 0.1
    0xe990086181d6c9e9ull,  // variant 0.2
    0x6030002ae2df6d3dull,  // variant 1.0
    0xe8875055fb4c36ddull,  // variant 1.1
    0x4a939157616e0e4dull,  // variant 1.2
    0x621b75392e03ee1dull,  // variant 2.0
    0x77274990e9475279ull,  // variant 2.1
    0x50bb52db12355dc9ull,  // variant 2.2
    0xa26b0e2026c95c6dull,  // variant 3.0
    0x50913db1ba2db3bdull,  // variant 3.1
    0x5a6f8cac044ad099ull,  // variant 3.2
    0xade6f140dec61381ull,  // variant 4.0
    0xd5baec629dcceaf1ull,  // variant 4.1
    0xe2982fe2dd931049ull,  // variant 4.2
    0xf43f371f9825113dull,  // variant 5.0
    0x4d1ab895f5a8619dull,  // variant 5.1
    0x124036d3d66476d5ull,  // variant 5.2
    0xc2cae26cf9c45741ull,  // variant 6.0
    0x724c253c85900dddull,  // variant 6.1
    0x0850e145d5da5cbdull,  // variant 6.2
    0x5d3294a36540c7f5ull,  // variant 7.0
    0x2dcf691f4b6e1741ull,  // variant 7.1
    0xc925a3e668be2709ull,  // variant 7.2
    0x8235c9a1e723bf39ull,  // variant 8.0
    0x84a40408b8c47015ull,  // variant 8.1
    0x94175f00cea3458dull,  // variant 8.2
    0x10761753d863814dull,  // variant 9.0
    0x6c601840c6043151ull,  // variant 9.1
    0xd95e452fc4165765ull,  // variant 9.2
    0xb74986fbf0b24075ull,  // variant 10.0
    0x1e81765a4564ddc9ull,  // variant 10.1
    0x33fd014bde213bfdull,  // variant 10.2
    0x982fdc9e38c310cdull,  // variant 11.0
    0x3a3eabcfa6de0f65ull,  // variant 11.1
    0x1b53f23f79245a85ull,  // variant 11.2
    0x174793e2c3b56b19ull,  // variant 12.0
    0x25ad721be5924469ull,  // variant 12.1
    0xf3c042d477ddea65ull,  // variant 12.2
    0x6bc9d3e18a9ff659ull,  // variant 13.0
    0xaf0fa7612a63dbf9ull,  // variant 13.1
    0xcb04703446bdafbdull,  // variant 13.2
    0xaac24dd824acf09dull,  // variant 14.0
    0xc4b6637392cc0e19ull,  // variant 14.1
    0x71864c7acf7c3c21ull,  // variant 14.2
    0x53a4dbe54f28bc91ull,  // variant 15.0
    0x7fdddfbe90815171ull,  // variant 15.1
    0xe7c5ecb91391a7b5ull,  // variant 15.2
    0x541ec002df719385ull,  // 1280x720 mix 0 key
    0xb2253961ebaf60bdull,  // 1280x720 mix 0 inter
    0xa4877e4004206701ull,  // 1280x720 mix 2 key
    0xc9940236182629edull,  // 1280x720 mix 2 inter
    0xb37d5ade773f1ea1ull,  // damaged 0
    0xc0e93000f714bdb1ull,  // damaged 1
    0xaec1a83360bda759ull,  // damaged 2
    0xccd5b5dabaff770dull,  // damaged 3
    0x4699b4d08c46fa01ull,  // damaged 4
    0xfcb2906a21fd28a9ull,  // damaged 5
    0xe5c346058c42767dull,  // damaged 6
    0x8ad33f6ee4978252ull,  // damaged 7
    0x342a1475ff57b125ull,  // damaged 8
    0x7c0dcb07bbb5ad51ull,  // damaged 9
    0xc1a728cdaf8495e9ull,  // damaged 10
    0xd5346b41c512bd19ull,  // damaged 11
    0xcca2d781b935b8c0ull,  // damaged 12
    0x7f76a5c9c8a6aaadull,  // damaged 13
    0xa4804fa94e090145ull,  // damaged 14
    0x4ea3f306778fdf46ull,  // damaged 15
};

TEST(Gen2Hashes, DecodedBytesStayAsRecorded)
{
  const std::vector<Stream> streams = DecodeAll();
  bool same = streams.size() == sizeof(kRecorded) / sizeof(kRecorded[0]);
  for (size_t i = 0; same && i < streams.size(); i++) same = streams[i].hash == kRecorded[i];
  if (!same)
    for (const Stream &s : streams)
      printf("    0x%016" PRIx64 "ull,  // %s\n", s.hash, s.name.c_str());
  EXPECT_TRUE(same) << "the decoded bytes differ from the recorded ones (listed above)";
}

}  // namespace
