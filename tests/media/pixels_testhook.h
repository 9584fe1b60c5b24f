// Parallel-for hooks for the pixel tests (the worker runs on a chosen number of real threads,
// and the job names the hook was called with are recorded), and readers the library does not
// know, for holding its built-in readers to the called ones.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "media/pixels.h"

namespace pixeltest {

// Threads of ThreadHook; set before a run.
void SetHookThreads(int threads);
// Runs worker(job, i) on SetHookThreads' count of threads and joins them.
void ThreadHook(MediaWorkerFn worker, void *job);
// The first field of every job the hook saw since the last call, in order; clears the list.
std::vector<std::string> TakeHookJobNames();

// A reader called through a pointer: the context carries the real reader and its context.
struct CallThrough {
  MediaFetch8Fn fetch8;
  MediaFetchFloatFn fetchFloat;
  const void *context;
};
// Every reader of the library with the bytes of one source pixel.
struct ReaderCase {
  MediaFetch8Fn fetch8;
  MediaFetchFloatFn fetchFloat;
  int bytes;
};
std::vector<ReaderCase> AllReaders();
std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t count);
// pixels source pixels for the reader: random bytes, or finite floats for 128-bit pixels.
std::vector<uint8_t> RandomSource(std::mt19937 &rng, const ReaderCase &reader, int pixels);

uint32_t Through8(const void *callThrough, const uint8_t *row, int x);
const float *ThroughFloat(const void *callThrough, float *scratch, const uint8_t *row, int x);

}  // namespace pixeltest
