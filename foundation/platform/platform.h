// Platform layer: the one allocator, processor topology, locks, semaphores, atomics, threads
// and the millisecond clock. Every subsystem synchronises and allocates through these.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Memory. Blocks are 32-byte aligned; the byte before a block holds the distance back to its raw
// allocation (33..64), the byte before that its origin (0 = the private heap).

void *PlatAlloc(uint64_t size);  // null for 0, 0xFFFFFFFF and failure
void PlatFree(void *block);      // null is ignored
void *UtilAlloc(uint32_t size);  // the same allocator under the utilities' names
void UtilFree(void *block);

// ---------------------------------------------------------------------------------------------
// Processor topology, read once per process.

uint32_t PlatGetProcessorCount();            // logical processors, 1..64
int32_t PlatGetCoreForIndex(uint32_t index);  // preferred processor of thread index (index % count)
int32_t PlatGetSpinCount();                   // 1 on one processor, else 500
int PlatInitCpuTopology();                    // 1 when this call filled the tables, 0 afterwards

// ---------------------------------------------------------------------------------------------
// Locks and semaphores. The records are embedded by their owners at any address: each keeps a
// 16-byte aligned area inside itself and a pointer to that area after it.

enum : uint32_t { PLAT_WAIT_FOREVER = 0xFFFFFFFFu };

enum {
  PLAT_MUTEX_AREA_BYTES = 96,
  PLAT_SEMAPHORE_AREA_BYTES = 96,
  PLAT_THREAD_AREA_BYTES = 80,
};

struct PlatMutexArea;
struct PlatSemaphoreArea;
struct PlatThreadArea;

struct PlatMutex {
  unsigned char storage[PLAT_MUTEX_AREA_BYTES + 15];
  PlatMutexArea *area;
};

struct PlatSemaphore {
  unsigned char storage[PLAT_SEMAPHORE_AREA_BYTES + 15];
  PlatSemaphoreArea *area;
};

// Mutex flags matter only on systems without condition variables: 2 asks for a Win32 mutex, and
// any non-zero value asks for one where TryEnterCriticalSection is missing too.
int PlatMutexInit(PlatMutex *m, uint32_t flags);  // returns 1
void PlatMutexDestroy(PlatMutex *m);
void PlatMutexLock(PlatMutex *m);                    // recursive for every kind
int PlatMutexLockTimeout(PlatMutex *m, uint32_t ms);  // 0 = try once; 1 when held
void PlatMutexUnlock(PlatMutex *m);

int PlatSemaphoreInit(PlatSemaphore *s, int32_t initial, int32_t maximum);  // 0 on failure
int PlatSemaphoreWait(PlatSemaphore *s, uint32_t ms);                       // 1 when a unit was taken
// The same without the brief look at the count before sleeping: for a waiter whose unit is far
// off and whose processor a thread it waits for may need meanwhile.
int PlatSemaphoreWaitNoSpin(PlatSemaphore *s, uint32_t ms);
void PlatSemaphoreRelease(PlatSemaphore *s, int32_t n);
int PlatSemaphoreDestroy(PlatSemaphore *s);  // returns 0
// How many times lock and semaphore waits of the condition-variable kinds have gone to sleep in
// this process (a measure of hand-off cost for benchmarks); lockSleeps (may be null) receives how
// many of them were lock waits.
int64_t PlatSyncSleeps(int64_t *lockSleeps = nullptr);

// Holds a PlatMutex for the span of a scope.
class PlatMutexGuard {
public:
  explicit PlatMutexGuard(PlatMutex *m) : m_(m) { PlatMutexLock(m_); }
  ~PlatMutexGuard() { PlatMutexUnlock(m_); }
  PlatMutexGuard(const PlatMutexGuard &) = delete;
  PlatMutexGuard &operator=(const PlatMutexGuard &) = delete;

private:
  PlatMutex *m_;
};

// ---------------------------------------------------------------------------------------------
// Atomics. Every read-modify-write is a full barrier; loads and stores are plain aligned accesses.

inline int32_t PlatAtomicAdd32(volatile int32_t *word, int32_t addend)
{
  return __atomic_fetch_add(word, addend, __ATOMIC_SEQ_CST);
}

inline int64_t PlatAtomicAdd64(volatile int64_t *word, int64_t addend)
{
  return __atomic_fetch_add(word, addend, __ATOMIC_SEQ_CST);
}

// 1 when the word held *expected and now holds newValue; else 0 with *expected = current value.
inline int PlatAtomicCas64(volatile int64_t *word, int64_t *expected, int64_t newValue)
{
  return __atomic_compare_exchange_n(word, expected, newValue, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)
             ? 1
             : 0;
}

// Note the argument order (new value before expected value) and the result: the old value.
inline int32_t PlatAtomicCas32(volatile int32_t *word, int32_t newValue, int32_t expected)
{
  __atomic_compare_exchange_n(word, &expected, newValue, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;
}

inline int64_t PlatAtomicExchange64(volatile int64_t *word, int64_t newValue)
{
  return __atomic_exchange_n(word, newValue, __ATOMIC_SEQ_CST);
}

inline int32_t PlatAtomicLoad32(const volatile int32_t *word)
{
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

inline int64_t PlatAtomicLoad64(const volatile int64_t *word)
{
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

inline void PlatAtomicStore32(volatile int32_t *word, int32_t value)
{
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------------------------------------
// Threads. While any platform thread lives, the system timer resolution is held at 1 ms.

// Priority codes: 1 lowest, 2 below normal, 3 normal, 4 above normal, 5 highest; others leave
// the system default.
enum { PLAT_PRIO_LOWEST = 1, PLAT_PRIO_BELOW = 2, PLAT_PRIO_NORMAL = 3, PLAT_PRIO_ABOVE = 4,
       PLAT_PRIO_HIGHEST = 5 };

typedef int32_t (*PlatThreadFn)(void *arg);

struct PlatThread {
  unsigned char storage[PLAT_THREAD_AREA_BYTES + 15];
  PlatThreadArea *area;
};

// stackSize 0 takes the system default; the size is committed, never a mere reservation.
// coreChoice 0 means no preference; n > 0 makes thread index n - 1's processor of the topology
// order the ideal processor. name may be null; it is cut after 31 characters.
int PlatThreadCreate(PlatThread *t, PlatThreadFn fn, void *arg, uint32_t stackSize,
                     int priority, int coreChoice, const char *name);
int32_t PlatThreadJoin(PlatThread *t);  // waits without limit; returns the thread's result
const char *PlatThreadGetName(const PlatThread *t);
int PlatAdjustPriority(int code, int step);
void PlatSleep(uint32_t ms);
void PlatPause();
void PlatSetThreadName(void *threadHandle, uint32_t threadId, const char *name);

// ---------------------------------------------------------------------------------------------
// The millisecond clock: milliseconds since its first call, never running backwards; it wraps
// after about 49.7 days, so callers subtract as unsigned 32-bit values. VELK_USE_TGT=1 selects
// the multimedia timer.

uint32_t TimerMsRead();
