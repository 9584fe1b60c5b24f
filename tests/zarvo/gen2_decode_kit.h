// Generation-2 decoding for tests and benchmarks: frame buffers over a random (or flat)
// reference, a frame decoded with a split into jobs, and the damaged-payload campaign.
#pragma once

#include <algorithm>
#include <thread>

#include "tests/zarvo/gen2_frame_gen.h"
#include "zarvo/gen2/gen2_decode.h"

namespace gen2frames {

struct Buffers {
  ZarvoFrameBuffers fb{};
  std::vector<uint8_t> memory;
  Buffers(const Picture &p, std::mt19937 &rng)
  {
    fb.setCount = 2;
    fb.lumaWidth = (p.width + 31) & ~31u;
    fb.lumaHeight = (p.height + 15) & ~15u;
    fb.chromaWidth = fb.lumaWidth / 2;
    fb.chromaHeight = fb.lumaHeight / 2;
    fb.currentSet = 0;
    size_t total = 0;
    for (int s = 0; s < 2; s++)
      for (int q = 0; q < ZPLANE_COUNT; q++) total += PlaneBytes(q) + 16;
    memory.assign(total, 0);
    uint8_t *at = memory.data();
    for (int s = 0; s < 2; s++)
      for (int q = 0; q < ZPLANE_COUNT; q++) {
        at += (16 - reinterpret_cast<uintptr_t>(at) % 16) % 16;
        ZarvoPlane &plane = fb.sets[s][q];
        plane.present = q < 3 || (q == ZPLANE_ALPHA && p.alpha) || (q == ZPLANE_HDR && p.hdr);
        plane.pitch = q == ZPLANE_CR || q == ZPLANE_CB ? fb.chromaWidth : fb.lumaWidth;
        plane.data = at;
        if (s == 0)
          for (size_t i = 0; i < PlaneBytes(q); i++) at[i] = uint8_t(rng());
        at += PlaneBytes(q);
      }
  }
  size_t PlaneBytes(int q) const
  {
    return q == ZPLANE_CR || q == ZPLANE_CB ? size_t(fb.chromaWidth) * fb.chromaHeight
                                            : size_t(fb.lumaWidth) * fb.lumaHeight;
  }
  std::vector<uint8_t> Output(int set = 1) const
  {
    std::vector<uint8_t> all;
    for (int q = 0; q < ZPLANE_COUNT; q++)
      if (fb.sets[set][q].present)
        all.insert(all.end(), fb.sets[set][q].data, fb.sets[set][q].data + PlaneBytes(q));
    return all;
  }
};

enum Split { kOneJob, kPerSliceReverse, kPerSliceThreads };

// Decodes a frame into set 1 of fresh buffers (set 0 the random reference, or every sample
// `flat` when it is not negative) with a job split.
inline std::vector<uint8_t> Decode(const Picture &pic, const std::vector<uint8_t> &packet, Split split,
                            uint32_t seed = 5, int flat = -1)
{
  std::mt19937 rng(seed);
  Buffers b(pic, rng);
  if (flat >= 0)
    for (int q = 0; q < ZPLANE_COUNT; q++)
      if (b.fb.sets[0][q].present) memset(b.fb.sets[0][q].data, flat, b.PlaneBytes(q));
  const int n = pic.slices[1];
  std::vector<uint8_t> records(size_t(std::max(1, n - 1)) * size_t(pic.slices[2]) + 4, 0);
  auto job = [&](uint32_t jobByte) {
    ZarvoGen2DecodeFrame(&b.fb, packet.data(), pic.alpha, pic.hdr, pic.key,
                         packet.data() + packet.size(), pic.slices, jobByte, records.data(),
                         nullptr);
  };
  if (split == kOneJob) {
    job(uint32_t(n) << 4);
  } else if (split == kPerSliceReverse) {
    for (int k = n - 1; k >= 0; k--) job(uint32_t(k) | 1u << 4);
  } else {
    std::vector<std::thread> threads;
    for (int k = 0; k < n; k++) threads.emplace_back(job, uint32_t(k) | 1u << 4);
    for (auto &t : threads) t.join();
  }
  ZarvoGen2DeblockRow(&b.fb, pic.slices, pic.alpha, pic.hdr, pic.key, records.data());
  return b.Output();
}

inline Picture FixedPicture(const char *magic, uint32_t flags, uint32_t w, uint32_t h, uint32_t frameWord,
                     bool key)
{
  Picture p{};
  p.magic = ZarvoMagic(*reinterpret_cast<const char(*)[5]>(magic));
  p.videoFlags = flags;
  p.width = w;
  p.height = h;
  p.frameWord = frameWord;
  p.key = key;
  p.cols = int(w + 31) / 32;
  p.rows = int(h + 31) / 32;
  ZarvoGen2GetSliceLayout(p.magic, p.videoFlags, p.width, p.height, p.slices);
  return p;
}

// Damaged frames of every frame-word variant; `perVariant` payloads each, half of them on the
// smallest picture (64x16). Returns how many of them decoded differently twice.
inline int DecodeDamaged(int perVariant, uint32_t seed)
{
  std::mt19937 rng(seed);
  int differing = 0;
  for (int variant = 0; variant < 16; variant++) {
    for (int i = 0; i < perVariant; i++) {
      Picture pic = RandomPicture(rng, RandomFrameWord(rng, variant));
      if (i % 2 == 0 || pic.height > 272)
        pic = FixedPicture("QZ2k", 0, 64, 16, pic.frameWord, pic.key);
      if (!UsableLayout(pic)) continue;
      std::vector<uint8_t> packet(size_t(Rand(rng, 0, 2000)));
      for (uint8_t &v : packet) v = Rand(rng, 0, 2) ? uint8_t(rng()) : 0;
      if (packet.size() >= 4) memcpy(packet.data(), &pic.frameWord, 4);
      // A job that runs on into the next slice reads it where the previous one ended, a job of
      // that slice from its offset: damaged offsets may make the two differ, but each is stable.
      differing += Decode(pic, packet, kOneJob, 9) != Decode(pic, packet, kOneJob, 9);
      differing +=
          Decode(pic, packet, kPerSliceThreads, 9) != Decode(pic, packet, kPerSliceReverse, 9);
    }
  }
  return differing;
}

}  // namespace gen2frames
