// Recursive mutexes and counting semaphores. Each record picks its kind once, at initialisation,
// from what the system offers: an owner word with a condition variable where condition variables
// exist, else a Win32 mutex or a spinning critical section, and a Win32 semaphore.
//
// The condition-variable semaphore keeps its count in an atomic word: a unit is taken by a
// compare-exchange, and a release adds to the count and enters the section to wake a sleeper only
// when a wait has announced that it may sleep (its sleepers word). A waiter announces itself
// before it looks at the count for the last time and a release adds before it looks at the
// announcements, both as sequentially consistent operations: either the waiter sees the unit or
// the release sees the waiter and wakes it under the section, which the waiter holds until it
// sleeps. A release to a thread that is still looking at the count (or busy) is thus one atomic
// addition, with no system call.
#include "foundation/platform/plat_internal.h"

#include <x86intrin.h>

namespace {

volatile int64_t g_sleeps;      // sleeps of lock and semaphore waits, for measurements
volatile int64_t g_lockSleeps;  // of which lock waits

constexpr int64_t kSleeperBit = int64_t(1) << 63;
constexpr int kSpinRounds = 102;  // pause rounds before sleeping on a contended lock
// A semaphore wait looks at the count for about 20 microseconds (time-stamp ticks at 3 GHz)
// before it sleeps: between the threads of a decode or encode a unit often comes that soon, and
// a sleep and wake-up costs more than that.
constexpr uint64_t kSemaphoreSpinTicks = 60000;

inline uint32_t KindOf(uint32_t word)
{
  return word >> 16;
}

typedef BOOL(WINAPI *TryEnterFn)(LPCRITICAL_SECTION);
typedef BOOL(WINAPI *InitSpinFn)(LPCRITICAL_SECTION, DWORD);

TryEnterFn TryEnter()
{
  return reinterpret_cast<TryEnterFn>(PlatOptional(PLAT_OPT_TRY_ENTER_CRITICAL_SECTION));
}

// A critical section that spins before it sleeps where the system offers that.
void InitSpinningSection(CRITICAL_SECTION *cs)
{
  auto initSpin = reinterpret_cast<InitSpinFn>(
      PlatOptional(PLAT_OPT_INITIALIZE_CRITICAL_SECTION_AND_SPIN_COUNT));
  if (initSpin)
    initSpin(cs, DWORD(PlatGetSpinCount()));
  else
    InitializeCriticalSection(cs);
}

// Takes one unit when the count is above 0.
inline bool TakeUnit(PlatSemaphoreArea *a)
{
  int32_t c = __atomic_load_n(&a->count, __ATOMIC_SEQ_CST);
  while (c > 0)
    if (__atomic_compare_exchange_n(&a->count, &c, c - 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      return true;
  return false;
}

// Spins until the semaphore's count is above 0 or the spin time is over.
void SpinForUnit(const PlatSemaphoreArea *a)
{
  if (__atomic_load_n(&a->count, __ATOMIC_RELAXED) > 0)
    return;
  const uint64_t start = __rdtsc();
  do {
    for (int i = 0; i < 16; i++)
      PlatPause();
    if (__atomic_load_n(&a->count, __ATOMIC_RELAXED) > 0)
      return;
  } while (__rdtsc() - start < kSemaphoreSpinTicks);
}

inline bool TakeFree(PlatMutexArea *a, int64_t *seen, int64_t self)
{
  *seen = 0;
  return __atomic_compare_exchange_n(&a->owner, seen, self, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

// Contended path of the owner-word lock. Returns 1 when the lock is held, 0 on time-out.
int LockSlow(PlatMutexArea *a, const PlatCondFns *cond, int64_t self, uint32_t ms)
{
  int64_t seen = __atomic_load_n(&a->owner, __ATOMIC_RELAXED);
  for (int round = 0; round < kSpinRounds; round++) {
    PlatPause();
    if (round >= kSpinRounds - 2)
      PlatPause();
    if (seen != 0) {
      seen = __atomic_load_n(&a->owner, __ATOMIC_RELAXED);
    } else if (TakeFree(a, &seen, self)) {
      a->depth = 1;
      return 1;
    }
  }

  EnterCriticalSection(&a->cs);
  for (;;) {
    if (seen == 0) {
      if (TakeFree(a, &seen, self)) {
        a->depth = 1;
        LeaveCriticalSection(&a->cs);
        return 1;
      }
      continue;  // seen holds the new owner
    }
    // Mark that a sleeper exists; the unlocker then wakes us under this same section.
    if (!__atomic_compare_exchange_n(&a->owner, &seen, seen | kSleeperBit, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      continue;
    PlatAtomicAdd64(&g_sleeps, 1);
    PlatAtomicAdd64(&g_lockSleeps, 1);
    if (!cond->sleepCS(&a->cv, &a->cs, ms) && ms != PLAT_WAIT_FOREVER &&
        GetLastError() == ERROR_TIMEOUT) {
      LeaveCriticalSection(&a->cs);
      return 0;
    }
    seen = __atomic_load_n(&a->owner, __ATOMIC_RELAXED);
  }
}

int LockCV(PlatMutexArea *a, uint32_t ms, bool timed)
{
  int64_t self = int64_t(GetCurrentThreadId());
  int64_t seen;
  if (TakeFree(a, &seen, self)) {
    a->depth = 1;
    return 1;
  }
  if ((seen & ~kSleeperBit) == self) {
    a->depth++;
    return 1;
  }
  if (timed && ms == 0)
    return 0;
  return LockSlow(a, PlatGetCondFns(), self, timed ? ms : PLAT_WAIT_FOREVER);
}

}  // namespace

int PlatMutexInit(PlatMutex *m, uint32_t flags)
{
  PlatMutexArea *a = PlatAlignArea<PlatMutexArea>(m->storage);
  m->area = a;
  a->owner = 0;
  a->depth = 0;
  a->mutex = nullptr;
  const PlatCondFns *cond = PlatGetCondFns();
  uint32_t kind;
  if (cond) {
    InitializeCriticalSection(&a->cs);
    cond->init(&a->cv);
    kind = PLAT_KIND_MUTEX_CV;
  } else if (flags == 2 || (!TryEnter() && flags != 0)) {
    a->mutex = CreateMutexA(nullptr, FALSE, nullptr);
    kind = PLAT_KIND_MUTEX_WIN32;
  } else {
    InitSpinningSection(&a->cs);
    kind = PLAT_KIND_MUTEX_CS;
  }
  a->kind = kind << 16 | (flags & 0xFFFF);
  return 1;
}

void PlatMutexDestroy(PlatMutex *m)
{
  PlatMutexArea *a = m->area;
  if (!a)
    return;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_MUTEX_CV:
  case PLAT_KIND_MUTEX_CS:
    DeleteCriticalSection(&a->cs);
    break;
  case PLAT_KIND_MUTEX_WIN32:
    CloseHandle(a->mutex);
    a->mutex = INVALID_HANDLE_VALUE;
    break;
  }
  a->kind = 0;
}

void PlatMutexLock(PlatMutex *m)
{
  PlatMutexArea *a = m->area;
  if (!a)
    return;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_MUTEX_CV:
    LockCV(a, PLAT_WAIT_FOREVER, false);
    break;
  case PLAT_KIND_MUTEX_CS:
    EnterCriticalSection(&a->cs);
    break;
  case PLAT_KIND_MUTEX_WIN32:
    WaitForSingleObject(a->mutex, INFINITE);
    break;
  }
}

int PlatMutexLockTimeout(PlatMutex *m, uint32_t ms)
{
  PlatMutexArea *a = m->area;
  if (!a)
    return 0;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_MUTEX_CV:
    return LockCV(a, ms, true);
  case PLAT_KIND_MUTEX_CS: {
    if (ms == PLAT_WAIT_FOREVER) {
      EnterCriticalSection(&a->cs);
      return 1;
    }
    TryEnterFn tryEnter = TryEnter();
    return tryEnter && tryEnter(&a->cs) ? 1 : 0;
  }
  case PLAT_KIND_MUTEX_WIN32: {
    DWORD r = WaitForSingleObject(a->mutex, ms);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 1 : 0;
  }
  }
  return 0;
}

void PlatMutexUnlock(PlatMutex *m)
{
  PlatMutexArea *a = m->area;
  if (!a)
    return;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_MUTEX_CV:
    if (--a->depth > 0)
      break;
    if (__atomic_exchange_n(&a->owner, 0, __ATOMIC_RELEASE) & kSleeperBit) {
      EnterCriticalSection(&a->cs);
      PlatGetCondFns()->wakeAll(&a->cv);
      LeaveCriticalSection(&a->cs);
    }
    break;
  case PLAT_KIND_MUTEX_CS:
    LeaveCriticalSection(&a->cs);
    break;
  case PLAT_KIND_MUTEX_WIN32:
    ReleaseMutex(a->mutex);
    break;
  }
}

int PlatSemaphoreInit(PlatSemaphore *s, int32_t initial, int32_t maximum)
{
  PlatSemaphoreArea *a = PlatAlignArea<PlatSemaphoreArea>(s->storage);
  s->area = a;
  a->count = 0;
  a->sleepers = 0;
  a->semaphore = nullptr;
  a->kind = 0;
  const PlatCondFns *cond = PlatGetCondFns();
  if (cond) {
    // Spinning: a waiter woken by a release finds the section still held by the releaser.
    InitSpinningSection(&a->cs);
    cond->init(&a->cv);
    a->count = initial;
    a->kind = PLAT_KIND_SEM_CV << 16;
    return 1;
  }
  a->semaphore = CreateSemaphoreA(nullptr, initial, maximum, nullptr);
  if (!a->semaphore)
    return 0;
  a->kind = PLAT_KIND_SEM_WIN32 << 16;
  return 1;
}

namespace {

int WaitForUnit(PlatSemaphore *s, uint32_t ms, bool spin)
{
  PlatSemaphoreArea *a = s->area;
  if (!a)
    return 0;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_SEM_CV: {
    const PlatCondFns *cond = PlatGetCondFns();
    if (ms != 0 && spin)
      SpinForUnit(a);
    if (TakeUnit(a))
      return 1;
    if (ms == 0)
      return 0;
    EnterCriticalSection(&a->cs);
    __atomic_add_fetch(&a->sleepers, 1, __ATOMIC_SEQ_CST);
    int got = 1;
    while (!TakeUnit(a)) {
      PlatAtomicAdd64(&g_sleeps, 1);
      if (cond->sleepCS(&a->cv, &a->cs, ms) || ms == PLAT_WAIT_FOREVER ||
          GetLastError() != ERROR_TIMEOUT)
        continue;
      // Timed out: a unit that arrived meanwhile is still ours.
      got = TakeUnit(a);
      break;
    }
    __atomic_sub_fetch(&a->sleepers, 1, __ATOMIC_SEQ_CST);
    LeaveCriticalSection(&a->cs);
    return got;
  }
  case PLAT_KIND_SEM_WIN32:
    return WaitForSingleObject(a->semaphore, ms) == WAIT_OBJECT_0 ? 1 : 0;
  }
  return 0;
}

}  // namespace

int PlatSemaphoreWait(PlatSemaphore *s, uint32_t ms)
{
  return WaitForUnit(s, ms, true);
}

int PlatSemaphoreWaitNoSpin(PlatSemaphore *s, uint32_t ms)
{
  return WaitForUnit(s, ms, false);
}

void PlatSemaphoreRelease(PlatSemaphore *s, int32_t n)
{
  PlatSemaphoreArea *a = s->area;
  if (!a)
    return;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_SEM_CV: {
    if (n <= 0)
      return;
    __atomic_add_fetch(&a->count, n, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&a->sleepers, __ATOMIC_SEQ_CST) == 0)
      return;
    const PlatCondFns *cond = PlatGetCondFns();
    EnterCriticalSection(&a->cs);
    if (n == 1)
      cond->wake(&a->cv);
    else
      cond->wakeAll(&a->cv);
    LeaveCriticalSection(&a->cs);
    break;
  }
  case PLAT_KIND_SEM_WIN32:
    ReleaseSemaphore(a->semaphore, n, nullptr);
    break;
  }
}

int64_t PlatSyncSleeps(int64_t *lockSleeps)
{
  if (lockSleeps)
    *lockSleeps = PlatAtomicLoad64(&g_lockSleeps);
  return PlatAtomicLoad64(&g_sleeps);
}

int PlatSemaphoreDestroy(PlatSemaphore *s)
{
  PlatSemaphoreArea *a = s->area;
  if (!a)
    return 0;
  switch (KindOf(a->kind)) {
  case PLAT_KIND_SEM_CV:
    DeleteCriticalSection(&a->cs);
    break;
  case PLAT_KIND_SEM_WIN32:
    CloseHandle(a->semaphore);
    a->semaphore = INVALID_HANDLE_VALUE;
    break;
  }
  a->kind = 0;
  return 0;
}
