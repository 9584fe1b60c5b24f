// The worker pool of one decoder: workers take whole slice jobs from the published range with an
// atomic counter, run them unlocked, and the last one to fall idle wakes the thread that published
// the jobs. The mutex guards the range, the counts and the flags but not every take: a lock of the
// Win32 mutex is a system call, measured at hundreds of microseconds under Wine, once per job.
#include <cstring>
#include <new>

#include "prores/decoder.h"
#include "prores/threads/threads.h"

static void ReleasePool(ProResPool *pool, int madeMutex, int madeWork, int madeIdle)
{
  if (madeIdle) ProResCondDestroy(&pool->allIdle);
  if (madeWork) ProResCondDestroy(&pool->work);
  if (madeMutex) ProResMutexDestroy(&pool->mutex);
  std::free(pool->threads);
  ProResAlignedFree(pool);
}

ProResPool *ProResPoolCreate(int32_t count, ProResThreadStartHook *startHook, ProResDecoder *decoder)
{
  if (count <= 0) return nullptr;
  ProResPool *pool = static_cast<ProResPool *>(ProResAlignedAlloc(sizeof(ProResPool), 64));
  if (!pool) return nullptr;
  std::memset(static_cast<void *>(pool), 0, sizeof(ProResPool));
  const int madeMutex = ProResMutexInit(&pool->mutex) == PRT_OK;
  const int madeWork = madeMutex && ProResCondInit(&pool->work) == PRT_OK;
  const int madeIdle = madeWork && ProResCondInit(&pool->allIdle) == PRT_OK;
  if (!madeIdle) {
    ReleasePool(pool, madeMutex, madeWork, madeIdle);
    return nullptr;
  }
  pool->threadCount = pool->workerCount = count;
  pool->startHook = startHook;
  pool->decoder = decoder;
  pool->threads = static_cast<ProResThread *>(std::calloc(size_t(count), sizeof(ProResThread)));
  if (!pool->threads) {
    ReleasePool(pool, 1, 1, 1);
    return nullptr;
  }
  ProResMutexLock(&pool->mutex);
  for (int32_t i = 0; i < count; i++) {
    if (ProResThreadStart(&pool->threads[i], ProResPoolWorker, pool) != PRT_OK) {
      pool->threadCount = i;
      ProResMutexUnlock(&pool->mutex);
      ProResPoolDestroy(pool);
      return nullptr;
    }
  }
  pool->failure = 0;
  pool->waiting = 1;
  while (pool->waiting) ProResCondWait(&pool->allIdle, &pool->mutex);
  ProResMutexUnlock(&pool->mutex);
  if (pool->failure) {
    ProResPoolDestroy(pool);
    return nullptr;
  }
  return pool;
}

void ProResPoolDestroy(ProResPool *pool)
{
  if (!pool) return;
  ProResMutexLock(&pool->mutex);
  pool->stop = 1;
  ProResCondBroadcast(&pool->work);
  ProResMutexUnlock(&pool->mutex);
  for (int32_t i = 0; i < pool->threadCount; i++) ProResThreadJoin(&pool->threads[i], nullptr);
  ReleasePool(pool, 1, 1, 1);
}

void ProResPoolRun(ProResPool *pool, ProResSliceJob *first, ProResSliceJob *end)
{
  ProResMutexLock(&pool->mutex);
  pool->jobCursor = first;
  pool->jobEnd = end;
  pool->jobsTaken = 0;
  pool->waiting = 1;
  ProResCondBroadcast(&pool->work);
  while (pool->waiting) ProResCondWait(&pool->allIdle, &pool->mutex);
  ProResMutexUnlock(&pool->mutex);
}

int64_t ProResPoolWorker(void *arg)
{
  ProResPool *pool = static_cast<ProResPool *>(arg);
  ProResSliceState *state = ProResSliceStateCreate();
  ProResMutexLock(&pool->mutex);
  if (pool->startHook && *pool->startHook) (*pool->startHook)();
  if (!state) pool->failure = 1;
  while (!pool->stop) {
    if (pool->jobCursor != pool->jobEnd) {
      ProResSliceJob *const first = pool->jobCursor;
      const LONG count = LONG(pool->jobEnd - first);
      ProResMutexUnlock(&pool->mutex);
      for (LONG i; (i = InterlockedIncrement(&pool->jobsTaken) - 1) < count;)
        ProResRunSliceJob(pool->decoder, state, first + i);
      ProResMutexLock(&pool->mutex);
      pool->jobCursor = pool->jobEnd;  // every job of the range is taken
    }
    pool->idleCount++;
    if (pool->idleCount == pool->workerCount && pool->waiting) {
      pool->waiting = 0;
      ProResCondSignal(&pool->allIdle);
    }
    ProResCondWait(&pool->work, &pool->mutex);
    pool->idleCount--;
  }
  ProResMutexUnlock(&pool->mutex);
  ProResSliceStateFree(state);
  return 0;
}
