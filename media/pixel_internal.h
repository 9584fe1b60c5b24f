// Small helpers shared by the pixel, filter, scaler and alpha-fill sources of the media library.
#pragma once

#include <cstring>

#include "media/pixels.h"

// Unaligned little-endian 32-bit pixels.
inline uint32_t MediaLoad32(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void MediaStore32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Float results below this are stored as 0 (a not-a-number counts as below).
constexpr float kMediaTinyFloat = 0.00001f;

inline float MediaFlushTiny(float v) { return v >= kMediaTinyFloat ? v : 0.0f; }

// Runs worker(job, index) on every thread of the hook, or once on the calling thread.
inline void MediaRunParallel(MediaParallelForFn hook, MediaWorkerFn worker, void *job)
{
  if (hook)
    hook(worker, job);
  else
    worker(job, 0);
}
