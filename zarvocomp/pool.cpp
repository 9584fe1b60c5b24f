// The encoder worker pool: up to 64 process-wide threads started on first use. A worker sleeps on
// its go semaphore and a caller claims a free one by its busy word; every hand-off of an
// all-thread call stays inside the process (kernel objects cost a server round trip under Wine,
// several per worker and call).
#include "zarvocomp/intake.h"

#include <windows.h>

namespace {

// One all-thread call: its workers' completions, and how many of them may still touch it.
struct PoolCall {
  PlatSemaphore done;
  volatile int32_t releasing;
};

struct PoolSlot {
  ZarvoCompJobFn fn;
  void *argument;
  HANDLE semaphore;  // single jobs: the waiter's handle
  PoolCall *call;    // all-thread calls
  PlatSemaphore go;
  volatile int32_t busy;   // claimed by a caller until the job's end
  volatile int32_t ready;  // go semaphore made; only then may a caller claim the slot
  PlatThread thread;
};

volatile int32_t g_poolState;  // 0 not initialised, 1 being initialised, 2 ready
int32_t g_processorCount = 1;
volatile int32_t g_threadCount = 1;
volatile int32_t g_startedWorkers;
PoolSlot g_slots[ZCOMP_MAX_THREADS];
// Callers waiting for a free worker, and the semaphore a finishing worker wakes them with.
volatile int32_t g_claimWaiters;
PlatSemaphore g_freed;

// 1 when this call initialised the pool.
int PoolInit()
{
  if (PlatAtomicLoad32(&g_poolState) == 2) return 0;
  if (PlatAtomicCas32(&g_poolState, 1, 0) == 0) {
    int32_t n = int32_t(PlatGetProcessorCount());
    if (n < 1) n = 1;
    if (n > int32_t(ZCOMP_MAX_THREADS)) n = ZCOMP_MAX_THREADS;
    g_processorCount = n;
    PlatAtomicStore32(&g_threadCount, n);
    PlatSemaphoreInit(&g_freed, 0, 1 << 30);
    PlatAtomicStore32(&g_poolState, 2);
    return 1;
  }
  while (PlatAtomicLoad32(&g_poolState) != 2) PlatSleep(0);
  return 0;
}

int32_t ZarvoCompWorkerThreadProc(void *argument)
{
  uint32_t s = uint32_t(uintptr_t(argument));
  PoolSlot *slot = &g_slots[s];
  for (;;) {
    PlatSemaphoreWait(&slot->go, PLAT_WAIT_FOREVER);
    // The go semaphore orders the caller's stores of the job before these loads.
    ZarvoCompJobFn fn = slot->fn;
    void *jobArgument = slot->argument;
    HANDLE semaphore = slot->semaphore;
    PoolCall *call = slot->call;
    if (fn) fn(jobArgument, s);
    // Free before the completion: the caller's next call finds this worker ready at once.
    PlatAtomicStore32(&slot->busy, 0);
    if (PlatAtomicLoad32(&g_claimWaiters) > 0) PlatSemaphoreRelease(&g_freed, 1);
    if (call) {
      PlatSemaphoreRelease(&call->done, 1);
      PlatAtomicAdd32(&call->releasing, -1);  // the last access to the caller's record
    } else {
      ReleaseSemaphore(semaphore, 1, nullptr);
    }
  }
  return 0;
}

// Claims a free worker outside `taken`. Skipping the workers a call already holds keeps its
// thread indices distinct even when one of them is free again before the call has claimed all
// it needs. limit 0 reads the thread count on every round; an all-thread call keeps the count it
// started with, so lowering it meanwhile cannot strand it. With every worker busy the caller
// sleeps until one finishes, 1 ms at most at a time.
uint32_t ClaimFreeWorker(uint64_t taken, int32_t limit)
{
  for (;;) {
    int32_t threads = limit > 0 ? limit : PlatAtomicLoad32(&g_threadCount);
    bool any = false;
    for (int32_t i = 0; i < threads; ++i) {
      if (!PlatAtomicLoad32(&g_slots[i].ready) || (taken & (1ull << i))) continue;
      any = true;
      if (PlatAtomicCas32(&g_slots[i].busy, 1, 0) == 0) return uint32_t(i);
    }
    if (!any) {
      ZarvoCompStartWorkers();
      PlatSleep(1);
      continue;
    }
    PlatAtomicAdd32(&g_claimWaiters, 1);
    PlatSemaphoreWait(&g_freed, 1);
    PlatAtomicAdd32(&g_claimWaiters, -1);
  }
}

void StartOn(uint32_t w, ZarvoCompJobFn fn, void *argument, HANDLE semaphore, PoolCall *call)
{
  g_slots[w].fn = fn;
  g_slots[w].argument = argument;
  g_slots[w].semaphore = semaphore;
  g_slots[w].call = call;
  PlatSemaphoreRelease(&g_slots[w].go, 1);
}

}  // namespace

int32_t ZarvoCompPoolSetThreads(int32_t n)
{
  int first = PoolInit();
  int32_t before = first ? g_processorCount : PlatAtomicLoad32(&g_threadCount);
  if (n >= 1 && n <= int32_t(ZCOMP_MAX_THREADS)) PlatAtomicStore32(&g_threadCount, n);
  return before;
}

int32_t ZarvoCompSetThreadCount(int32_t n)
{
  return ZarvoCompPoolSetThreads(n);
}

int32_t ZarvoCompGetThreadCount()
{
  PoolInit();
  return PlatAtomicLoad32(&g_threadCount);
}

uint32_t ZarvoCompPoolWorkersStarted()
{
  int32_t n = PlatAtomicLoad32(&g_startedWorkers);
  int32_t ready = 0;
  for (int32_t i = 0; i < n && i < int32_t(ZCOMP_MAX_THREADS); ++i)
    ready += PlatAtomicLoad32(&g_slots[i].ready) ? 1 : 0;
  return uint32_t(ready);
}

void ZarvoCompStartWorkers()
{
  PoolInit();
  for (;;) {
    int32_t s = PlatAtomicAdd32(&g_startedWorkers, 1);
    if (s >= PlatAtomicLoad32(&g_threadCount)) {
      PlatAtomicAdd32(&g_startedWorkers, -1);
      return;
    }
    PoolSlot *slot = &g_slots[s];
    // The go semaphore first: a slot named ready always has one.
    if (!PlatSemaphoreInit(&slot->go, 0, ZCOMP_MAX_THREADS)) {
      PlatAtomicCas32(&g_startedWorkers, s, s + 1);
      return;
    }
    if (!PlatThreadCreate(&slot->thread, ZarvoCompWorkerThreadProc,
                          reinterpret_cast<void *>(uintptr_t(s)), 0, 0, s + 1, nullptr)) {
      // Without its thread the slot must never be named free; give the number back when it
      // is still the last one, so that a later call may try again.
      PlatSemaphoreDestroy(&slot->go);
      PlatAtomicCas32(&g_startedWorkers, s, s + 1);
      return;
    }
    PlatAtomicStore32(&slot->ready, 1);
  }
}

void ZarvoCompPoolStartJob(ZarvoCompJobFn fn, void *argument, ZarvoCompJobWait *wait)
{
  ZarvoCompStartWorkers();
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, ZCOMP_MAX_THREADS, nullptr);
  wait->handle = semaphore;
  if (!semaphore) {
    // No handle to wait on: run the job here so that its result exists when the caller waits.
    if (fn) fn(argument, 0);
    return;
  }
  StartOn(ClaimFreeWorker(0, 0), fn, argument, semaphore, nullptr);
}

void ZarvoCompRunJob(ZarvoCompJobFn fn, void *argument, ZarvoCompJobWait *wait)
{
  ZarvoCompPoolStartJob(fn, argument, wait);
}

void ZarvoCompPoolWaitJob(ZarvoCompJobWait *wait)
{
  if (!wait || !wait->handle) return;
  HANDLE semaphore = static_cast<HANDLE>(wait->handle);
  wait->handle = nullptr;
  WaitForSingleObject(semaphore, INFINITE);
  CloseHandle(semaphore);
}

void ZarvoCompWaitJob(ZarvoCompJobWait *wait)
{
  ZarvoCompPoolWaitJob(wait);
}

uint32_t ZarvoCompPoolRunAll(ZarvoCompJobFn fn, void *argument)
{
  ZarvoCompStartWorkers();
  // Never more workers than exist: a count raised and lowered again by another thread meanwhile
  // must not leave this call waiting for a worker nobody starts.
  int32_t threads = PlatAtomicLoad32(&g_threadCount);
  int32_t ready = int32_t(ZarvoCompPoolWorkersStarted());
  if (threads > ready)
    threads = ready > 0 ? ready : 1;
  PoolCall call;
  if (threads <= 1 || !PlatSemaphoreInit(&call.done, 0, ZCOMP_MAX_THREADS)) {
    fn(argument, 0);
    return 1;
  }
  call.releasing = 0;
  uint64_t mask = 0;
  int32_t started = 0;
  for (int32_t i = 1; i < threads; ++i) {
    uint32_t w = ClaimFreeWorker(mask, threads);
    PlatAtomicAdd32(&call.releasing, 1);
    StartOn(w, fn, argument, nullptr, &call);
    mask |= 1ull << w;
    ++started;
  }
  // The caller takes the lowest index no worker of this call holds.
  uint32_t own = uint32_t(__builtin_ctzll(~mask));
  fn(argument, own);
  for (int32_t i = 0; i < started; ++i) PlatSemaphoreWait(&call.done, PLAT_WAIT_FOREVER);
  // A worker's release may still be inside the semaphore after its unit arrived; a worker
  // preempted there gets the processor back rather than watch this thread spin.
  for (int spins = 0; PlatAtomicLoad32(&call.releasing) != 0; ++spins) {
    if (spins < 64)
      PlatPause();
    else
      PlatSleep(0);
  }
  PlatSemaphoreDestroy(&call.done);
  return uint32_t(started + 1);
}

uint32_t ZarvoCompRunOnAllThreads(ZarvoCompJobFn fn, void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}
