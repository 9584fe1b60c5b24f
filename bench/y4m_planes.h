// What the encoder benchmarks that read a y4m share: an 8-bit 4:2:0 y4m read frame by frame, and
// its frames placed (a crop of the top left corner) into the encoder's padded planes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zarvocomp/gen2/gen2enc.h"

struct Y4mReader {
  FILE *f = nullptr;
  uint32_t w = 0, h = 0;
  ~Y4mReader()
  {
    if (f) fclose(f);
  }
  bool Open(const char *path)
  {
    f = fopen(path, "rb");
    if (!f) return false;
    char line[512];
    if (!fgets(line, sizeof line, f) || strncmp(line, "YUV4MPEG2 ", 10) != 0) return false;
    for (char *t = strtok(line + 10, " \n"); t; t = strtok(nullptr, " \n")) {
      if (t[0] == 'W') w = uint32_t(atoi(t + 1));
      if (t[0] == 'H') h = uint32_t(atoi(t + 1));
      if (t[0] == 'C' && strncmp(t, "C420", 4) != 0) return false;
    }
    return w > 0 && h > 0;
  }
  // Y, U, V of the next frame.
  bool Read(std::vector<uint8_t> &frame)
  {
    char line[64];
    if (!fgets(line, sizeof line, f) || strncmp(line, "FRAME", 5) != 0) return false;
    frame.resize(size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2));
    return fread(frame.data(), 1, frame.size(), f) == frame.size();
  }
};

// A w x h crop of a plane into a padded plane, its last column and row repeated outwards.
inline void PlaceCrop(uint8_t *dst, uint32_t pitch, uint32_t rows, const uint8_t *src, uint32_t srcPitch,
                      uint32_t w, uint32_t h)
{
  for (uint32_t y = 0; y < rows; y++) {
    const uint8_t *s = src + size_t(y < h ? y : h - 1) * srcPitch;
    uint8_t *d = dst + size_t(y) * pitch;
    memcpy(d, s, w);
    memset(d + w, s[w - 1], pitch - w);
  }
}

// Source planes and two reconstruction sets at a state's geometry: frame k predicts from set k & 1
// and reconstructs into the other.
struct FramePlanes {
  std::vector<uint8_t> source[3], recon[2][3];
  ZarvoCompGen2Planes src{}, pred{};
  ZarvoCompGen2Target target{};
  explicit FramePlanes(const ZarvoCompGen2State *s)
  {
    for (int p = 0; p < 3; p++) {
      const size_t n = p == 0 ? size_t(s->pitch) * s->lumaHeight : size_t(s->chromaPitch) * s->chromaHeight;
      source[p].assign(n, 0);
      recon[0][p].assign(n, 0);
      recon[1][p].assign(n, 0);
    }
  }
  // Frame k of the reader's size, its w x h corner.
  void Place(const ZarvoCompGen2State *s, const Y4mReader &in, const std::vector<uint8_t> &frame, uint32_t w,
             uint32_t h, int k)
  {
    const uint32_t cw = (in.w + 1) / 2, ch = (in.h + 1) / 2;
    const uint8_t *u = frame.data() + size_t(in.w) * in.h, *v = u + size_t(cw) * ch;
    PlaceCrop(source[0].data(), s->pitch, s->lumaHeight, frame.data(), in.w, w, h);
    PlaceCrop(source[1].data(), s->chromaPitch, s->chromaHeight, v, cw, (w + 1) / 2, (h + 1) / 2);
    PlaceCrop(source[2].data(), s->chromaPitch, s->chromaHeight, u, cw, (w + 1) / 2, (h + 1) / 2);
    for (int p = 0; p < 3; p++) {
      src.plane[p] = source[p].data();
      pred.plane[p] = recon[k & 1][p].data();
      target.plane[p] = recon[(k & 1) ^ 1][p].data();
    }
  }
};
