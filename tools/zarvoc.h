// Inside the compressor driver: the per-frame tables of the hint file and the rates they use.
#pragma once

#include <cstdint>

// Per-frame settings of the compressed range, entry 0 being its first frame.
struct ZarvocHints {
  uint32_t count;
  uint8_t *key;
  int32_t *rate;
  int32_t *peak;
  int32_t *contrast;
  int32_t *smoothness;
  int32_t *blackClamp;
  int32_t *brightness;
  float *gamma;
  uint8_t *denoise;
  int64_t dRate;        // the /D rate in bytes per second (0 none)
  int64_t defaultRate;  // the automatic rate
  int32_t peakSetting;  // from /M: 100 x the factor, or bytes per second above 1000
  uint32_t rateNum, rateDen;
};

// The rate of /D: a percentage of the input's own rate (1..200), or bytes per second (1000 up).
int64_t ZarvocDRate(int32_t d, uint64_t fileSize, uint32_t totalFrames, uint32_t rateNum,
                    uint32_t rateDen);
// The automatic rate for the output size, frame rate, frame count and generation (/V).
int64_t ZarvocDefaultRate(uint32_t width, uint32_t height, uint32_t rateNum, uint32_t rateDen,
                          uint32_t frames, int32_t version, uint64_t fileSize);

// Makes the tables (filled from the switches) and applies the hint file (empty name: none).
// 0 when the file cannot be opened; -1 when memory runs out.
int ZarvocLoadHintFile(ZarvocHints *h, const char *name, uint32_t firstFrame, uint32_t count,
                       uint32_t totalFrames, uint64_t fileSize, int32_t d, int32_t peakSetting,
                       int32_t keyInterval, int32_t denoise, int32_t smoothness, int32_t contrast,
                       int32_t brightness, float gamma, int32_t blackClamp, uint32_t rateNum,
                       uint32_t rateDen, uint32_t width, uint32_t height, int32_t version);
void ZarvocFreeHints(ZarvocHints *h);

// The budget of compressed frame pos: target and peak bytes and the key-frame request.
void ZarvocFrameBudget(const ZarvocHints *h, uint32_t pos, uint32_t *target, uint32_t *peak,
                       int32_t *key);
