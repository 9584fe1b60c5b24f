// Parallel-for hooks and called readers for the pixel tests.
#include "pixels_testhook.h"

#include <cstring>
#include <thread>

namespace pixeltest {
namespace {
// Supplies the threading hook and the forwarding readers that the tests hand to the library.
// SetHookThreads sets the thread count for later runs, ThreadHook records the job's name and runs
// the worker on that many threads, and TakeHookJobNames empties the record. Both settings are
// plain globals without a lock, so they are to be used from one thread at a time.
int g_threads = 1;
std::vector<std::string> g_names;
}  // namespace

void SetHookThreads(int threads) { g_threads = threads; }

void ThreadHook(MediaWorkerFn worker, void *job)
{
  // Reads the start of the job as a string pointer, so a job has to keep its name as its first
  // field.
  g_names.push_back(*static_cast<const char *const *>(job));
  std::vector<std::thread> pool;
  for (int i = 0; i < g_threads; ++i) pool.emplace_back([worker, job, i] { worker(job, i); });
  // The job belongs to the caller, so no worker may still be using it on return.
  for (std::thread &t : pool) t.join();
}

std::vector<std::string> TakeHookJobNames()
{
  std::vector<std::string> names;
  names.swap(g_names);
  return names;
}

// Each entry sets exactly one of the two readers, and the tests choose the 8-bit or float run by
// which is null.
std::vector<ReaderCase> AllReaders()
{
  return {
      {MediaFetchPalette, nullptr, 1},
      {MediaFetch555, nullptr, 2},
      {MediaFetchBgr, nullptr, 3},
      {MediaFetchBgra, nullptr, 4},
      {MediaFetchBgraPremul, nullptr, 4},
      {MediaFetchRgba64High, nullptr, 8},
      {MediaFetchRgba64HighPremul, nullptr, 8},
      {nullptr, MediaFetchRgba64Float, 8},
      {nullptr, MediaFetchRgba64FloatPremul, 8},
      {nullptr, MediaFetchFloat, 16},
      {nullptr, MediaFetchFloatPremul, 16},
  };
}

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t count)
{
  std::vector<uint8_t> bytes(count);
  for (uint8_t &b : bytes) b = uint8_t(rng());
  return bytes;
}

std::vector<uint8_t> RandomSource(std::mt19937 &rng, const ReaderCase &reader, int pixels)
{
  // Random bytes could form NaN, which never compares equal, so float pixels get values from 0 to
  // 2.999 instead.
  if (reader.bytes != 16) return RandomBytes(rng, size_t(pixels) * reader.bytes);
  std::vector<uint8_t> src(size_t(pixels) * 16);
  for (size_t i = 0; i < src.size(); i += 4) {
    const float f = float(rng() % 3000) / 1000.0f;
    std::memcpy(&src[i], &f, 4);
  }
  return src;
}

uint32_t Through8(const void *callThrough, const uint8_t *row, int x)
{
  const CallThrough *t = static_cast<const CallThrough *>(callThrough);
  return t->fetch8(t->context, row, x);
}

const float *ThroughFloat(const void *callThrough, float *scratch, const uint8_t *row, int x)
{
  const CallThrough *t = static_cast<const CallThrough *>(callThrough);
  return t->fetchFloat(t->context, scratch, row, x);
}

}  // namespace pixeltest
