// Inside of the platform layer: the record areas, the optional system functions looked up by
// name, and the seams through which tests replace what the system would answer.
#pragma once

#include <windows.h>

#include "foundation/platform/platform.h"

// ---------------------------------------------------------------------------------------------
// Optional system functions. Each cache entry is not looked up yet, missing, or an address.

enum PlatOptionalId {
  PLAT_OPT_SLEEP_CONDITION_VARIABLE_CS,
  PLAT_OPT_INITIALIZE_CONDITION_VARIABLE,
  PLAT_OPT_WAKE_CONDITION_VARIABLE,
  PLAT_OPT_WAKE_ALL_CONDITION_VARIABLE,
  PLAT_OPT_TRY_ENTER_CRITICAL_SECTION,
  PLAT_OPT_INITIALIZE_CRITICAL_SECTION_AND_SPIN_COUNT,
  PLAT_OPT_SET_THREAD_DESCRIPTION,
  PLAT_OPT_IS_DEBUGGER_PRESENT,
  PLAT_OPT_TIME_BEGIN_PERIOD,
  PLAT_OPT_TIME_END_PERIOD,
  PLAT_OPT_GET_LOGICAL_PROCESSOR_INFORMATION,
  PLAT_OPT_COUNT
};

void *PlatOptional(PlatOptionalId id);  // looks up on first need; null when missing

// The four condition-variable functions count as one set: present only when all four are.
struct PlatCondFns {
  BOOL(WINAPI *sleepCS)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD);
  VOID(WINAPI *init)(PCONDITION_VARIABLE);
  VOID(WINAPI *wake)(PCONDITION_VARIABLE);
  VOID(WINAPI *wakeAll)(PCONDITION_VARIABLE);
};
const PlatCondFns *PlatGetCondFns();  // null when the set is missing
// Looks up the optional synchronisation functions (done before any platform thread starts).
void PlatLookupSyncFns();

// ---------------------------------------------------------------------------------------------
// Seams. Defaults call the system; tests swap them and reset the caches that depend on them.

struct PlatSystemSeams {
  void *(*lookup)(const char *module, const char *name);  // an optional function, or null
  uint32_t (*processorCount)();                             // the system's logical processors
  int (*hyperThreadingCapable)();                           // CPUID leaf 1, EDX bit 28
};
extern PlatSystemSeams g_platSeams;
extern const PlatSystemSeams g_platSystemDefaults;

struct TimerSources {
  int (*frequency)(uint64_t *countsPerSecond);  // 0 when no performance counter
  uint64_t (*counter)();
  uint32_t (*ticks)();   // GetTickCount
  uint32_t (*mmTime)();  // timeGetTime
};
extern TimerSources g_timerSources;
extern const TimerSources g_timerSystemDefaults;

// Forget every cached optional function, the thread-naming decision and the topology, so that
// the next use looks again through the seams.
void PlatResetForTest();
void TimerResetForTest();

// ---------------------------------------------------------------------------------------------
// Topology as pure functions of what the system reports.

struct PlatTopology {
  uint32_t count;    // 1..64
  int8_t order[64];  // slot i: the processor thread index i prefers
};

// Builds the topology from the processor count and the logical-processor records (a buffer of
// SYSTEM_LOGICAL_PROCESSOR_INFORMATION, or null); falls back to the CPUID-based order.
void PlatTopologyBuild(uint32_t systemCount, const void *records, size_t bytes,
                       int hyperThreadingCapable, PlatTopology *out);
// The order from records alone; 0 when they give neither core nor package masks.
int PlatTopologyOrderFromRecords(const void *records, size_t bytes, uint32_t count,
                                 int8_t order[64]);
void PlatTopologyFallbackOrder(uint32_t count, int hyperThreadingCapable, int8_t order[64]);
int32_t PlatTopologyCoreForIndex(const PlatTopology *topo, uint32_t index);

// ---------------------------------------------------------------------------------------------
// Record areas.

enum { PLAT_KIND_MUTEX_WIN32 = 1, PLAT_KIND_MUTEX_CS = 2, PLAT_KIND_MUTEX_CV = 3 };
enum { PLAT_KIND_SEM_WIN32 = 1, PLAT_KIND_SEM_CV = 2 };

struct PlatMutexArea {
  CRITICAL_SECTION cs;
  CONDITION_VARIABLE cv;
  volatile int64_t owner;  // thread id; bit 63 set while a thread sleeps for the lock
  int32_t depth;
  uint32_t kind;  // kind << 16 | init flags; 0 after destruction
  HANDLE mutex;   // kind 1 only
};

struct PlatSemaphoreArea {
  CRITICAL_SECTION cs;
  CONDITION_VARIABLE cv;
  volatile int32_t count;
  // Kind 2: threads inside a wait that may sleep on cv; a release with none takes no section.
  volatile int32_t sleepers;
  uint32_t kind;
  HANDLE semaphore;  // kind 1 only
};

struct PlatThreadArea {
  PlatThreadFn fn;
  void *arg;
  char name[32];
  HANDLE handle;  // all ones after the join
  int32_t result;
  uint32_t id;
};

static_assert(sizeof(PlatMutexArea) <= PLAT_MUTEX_AREA_BYTES, "mutex area too small");
static_assert(sizeof(PlatSemaphoreArea) <= PLAT_SEMAPHORE_AREA_BYTES, "semaphore area too small");
static_assert(sizeof(PlatThreadArea) <= PLAT_THREAD_AREA_BYTES, "thread area too small");

// The 16-byte aligned area inside a record's storage.
template <typename Area, size_t N>
inline Area *PlatAlignArea(unsigned char (&storage)[N])
{
  return reinterpret_cast<Area *>((reinterpret_cast<uintptr_t>(storage) + 15) & ~uintptr_t(15));
}

// Live platform threads (the timer resolution is 1 ms while it is above 0).
int32_t PlatLiveThreadCount();

// Pieces of PlatResetForTest, one per file that keeps the state.
void PlatResetLookupsForTest();
void PlatResetTopologyForTest();
void PlatResetThreadNamingForTest();

// The private heap, or null before the first allocation.
HANDLE PlatHeapForTest();
