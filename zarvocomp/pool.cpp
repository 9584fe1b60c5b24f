// The encoder worker pool: up to 64 process-wide threads started on first use, each sleeping on
// its go event and announcing itself free through an auto-reset event that a waiter claims.
#include "zarvocomp/intake.h"

#include <windows.h>

namespace {

struct PoolSlot {
  ZarvoCompJobFn fn;
  void *argument;
  HANDLE semaphore;
  HANDLE go;
  HANDLE free;
  volatile int32_t ready;  // events created; only then may a waiter name the slot
  PlatThread thread;
};

volatile int32_t g_poolState;  // 0 not initialised, 1 being initialised, 2 ready
int32_t g_processorCount = 1;
volatile int32_t g_threadCount = 1;
volatile int32_t g_startedWorkers;
PoolSlot g_slots[ZCOMP_MAX_THREADS];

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
  HANDLE self = GetCurrentThread();
  int created = GetThreadPriority(self);
  for (;;) {
    SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
    WaitForSingleObject(slot->go, INFINITE);
    SetThreadPriority(self, created);
    // The go event orders the caller's stores of the job before these loads.
    ZarvoCompJobFn fn = slot->fn;
    void *jobArgument = slot->argument;
    HANDLE semaphore = slot->semaphore;
    if (fn) fn(jobArgument, s);
    ReleaseSemaphore(semaphore, 1, nullptr);
    SetEvent(slot->free);
  }
  return 0;
}

// Claims a free worker outside `taken`: waits on the free events of the slots in use, 1 ms at a
// time, at time-critical priority so that the hand-off takes no scheduler quantum. Skipping the
// workers a call already holds keeps its thread indices distinct even when one of them is free
// again before the call has claimed all it needs. limit 0 reads the thread count on every round;
// an all-thread call keeps the count it started with, so lowering it meanwhile cannot strand it.
uint32_t ClaimFreeWorker(uint64_t taken, int32_t limit)
{
  HANDLE self = GetCurrentThread();
  int before = GetThreadPriority(self);
  SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
  uint32_t claimed = ZCOMP_MAX_THREADS;
  while (claimed == ZCOMP_MAX_THREADS) {
    HANDLE events[ZCOMP_MAX_THREADS];
    uint32_t slotOf[ZCOMP_MAX_THREADS];
    uint32_t count = 0;
    int32_t threads = limit > 0 ? limit : PlatAtomicLoad32(&g_threadCount);
    for (int32_t i = 0; i < threads; ++i) {
      if (PlatAtomicLoad32(&g_slots[i].ready) && !(taken & (1ull << i))) {
        events[count] = g_slots[i].free;
        slotOf[count] = uint32_t(i);
        ++count;
      }
    }
    if (count == 0) {
      ZarvoCompStartWorkers();
      PlatSleep(1);
      continue;
    }
    DWORD r = WaitForMultipleObjects(count, events, FALSE, 1);
    if (r < WAIT_OBJECT_0 + count) claimed = slotOf[r - WAIT_OBJECT_0];
  }
  SetThreadPriority(self, before);
  return claimed;
}

void StartOn(uint32_t w, ZarvoCompJobFn fn, void *argument, HANDLE semaphore)
{
  g_slots[w].fn = fn;
  g_slots[w].argument = argument;
  g_slots[w].semaphore = semaphore;
  SetEvent(g_slots[w].go);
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
    slot->free = CreateEventA(nullptr, FALSE, TRUE, nullptr);  // a new worker counts as free
    slot->go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!slot->free || !slot->go ||
        !PlatThreadCreate(&slot->thread, ZarvoCompWorkerThreadProc,
                          reinterpret_cast<void *>(uintptr_t(s)), 0, 0, s + 1, nullptr)) {
      // Without its thread the slot must never be named free; give the number back when it
      // is still the last one, so that a later call may try again.
      if (slot->free) CloseHandle(slot->free);
      if (slot->go) CloseHandle(slot->go);
      slot->free = slot->go = nullptr;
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
  StartOn(ClaimFreeWorker(0, 0), fn, argument, semaphore);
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
  HANDLE semaphore =
      threads > 1 ? CreateSemaphoreA(nullptr, 0, ZCOMP_MAX_THREADS, nullptr) : nullptr;
  if (!semaphore) {
    fn(argument, 0);
    return 1;
  }
  uint64_t mask = 0;
  int32_t started = 0;
  for (int32_t i = 1; i < threads; ++i) {
    uint32_t w = ClaimFreeWorker(mask, threads);
    StartOn(w, fn, argument, semaphore);
    mask |= 1ull << w;
    ++started;
  }
  // The caller takes the lowest index no worker of this call holds.
  uint32_t own = uint32_t(__builtin_ctzll(~mask));
  fn(argument, own);
  for (int32_t i = 0; i < started; ++i) WaitForSingleObject(semaphore, INFINITE);
  CloseHandle(semaphore);
  return uint32_t(started + 1);
}

uint32_t ZarvoCompRunOnAllThreads(ZarvoCompJobFn fn, void *argument)
{
  return ZarvoCompPoolRunAll(fn, argument);
}
