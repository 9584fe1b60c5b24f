// Parallel-for hooks for the pixel tests.
#include "pixels_testhook.h"

#include <thread>

namespace pixeltest {
namespace {
int g_threads = 1;
std::vector<std::string> g_names;
}  // namespace

void SetHookThreads(int threads) { g_threads = threads; }

void ThreadHook(MediaWorkerFn worker, void *job)
{
  g_names.push_back(*static_cast<const char *const *>(job));
  std::vector<std::thread> pool;
  for (int i = 0; i < g_threads; ++i) pool.emplace_back([worker, job, i] { worker(job, i); });
  for (std::thread &t : pool) t.join();
}

std::vector<std::string> TakeHookJobNames()
{
  std::vector<std::string> names;
  names.swap(g_names);
  return names;
}

}  // namespace pixeltest
