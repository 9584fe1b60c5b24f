// Parallel-for hooks for the pixel tests: the worker runs on a chosen number of real threads,
// and the job names the hook was called with are recorded.
#pragma once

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

}  // namespace pixeltest
