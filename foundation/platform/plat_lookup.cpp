// Optional system functions looked up by name on first need, and the seams tests replace.
#include "foundation/platform/plat_internal.h"

#include <cpuid.h>

namespace {

// Finds system functions that may be missing at run time and remembers each answer, including a
// failed lookup. A request goes through a replaceable seam to the module's export table once, and
// later requests read the cached state. The condition-variable functions get a second cache on
// top, which answers for them as a set. Swapping the seam therefore changes nothing already cached
// until the reset functions have run.
struct OptionalEntry {
  const char *module;
  const char *name;
  void *volatile address;
  volatile LONG state;  // 0 not looked up, 1 missing, 2 present
};

// Indexed by PlatOptionalId, so the rows must stay in the order of that enum.
OptionalEntry g_optional[PLAT_OPT_COUNT] = {
    {"kernel32.dll", "SleepConditionVariableCS", nullptr, 0},
    {"kernel32.dll", "InitializeConditionVariable", nullptr, 0},
    {"kernel32.dll", "WakeConditionVariable", nullptr, 0},
    {"kernel32.dll", "WakeAllConditionVariable", nullptr, 0},
    {"kernel32.dll", "TryEnterCriticalSection", nullptr, 0},
    {"kernel32.dll", "InitializeCriticalSectionAndSpinCount", nullptr, 0},
    {"kernel32.dll", "SetThreadDescription", nullptr, 0},
    {"kernel32.dll", "IsDebuggerPresent", nullptr, 0},
    {"winmm.dll", "timeBeginPeriod", nullptr, 0},
    {"winmm.dll", "timeEndPeriod", nullptr, 0},
    {"kernel32.dll", "GetLogicalProcessorInformation", nullptr, 0},
};

PlatCondFns g_cond;
volatile LONG g_condState;  // 0 not looked up, 1 missing, 2 present

void *SystemLookup(const char *module, const char *name)
{
  HMODULE h = GetModuleHandleA(module);
  // winmm.dll may not be loaded yet. The module is never freed, so the cached addresses stay
  // valid.
  if (!h)
    h = LoadLibraryA(module);
  return h ? reinterpret_cast<void *>(GetProcAddress(h, name)) : nullptr;
}

uint32_t SystemProcessorCount()
{
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors;
}

int SystemHyperThreadingCapable()
{
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return 0;
  return (d >> 28) & 1;
}

}  // namespace

const PlatSystemSeams g_platSystemDefaults = {SystemLookup, SystemProcessorCount,
                                              SystemHyperThreadingCapable};
PlatSystemSeams g_platSeams = g_platSystemDefaults;

void *PlatOptional(PlatOptionalId id)
{
  OptionalEntry &e = g_optional[id];
  LONG state = __atomic_load_n(&e.state, __ATOMIC_ACQUIRE);
  if (state == 0) {
    // Two threads may both look up; they store the same answer.
    void *address = g_platSeams.lookup(e.module, e.name);
    // The address goes in before the release store of state, so a thread that reads state 2 also
    // sees the address.
    e.address = address;
    __atomic_store_n(&e.state, address ? 2 : 1, __ATOMIC_RELEASE);
    return address;
  }
  return state == 2 ? e.address : nullptr;
}

const PlatCondFns *PlatGetCondFns()
{
  LONG state = __atomic_load_n(&g_condState, __ATOMIC_ACQUIRE);
  if (state == 0) {
    PlatCondFns f;
    f.sleepCS = reinterpret_cast<decltype(f.sleepCS)>(
        PlatOptional(PLAT_OPT_SLEEP_CONDITION_VARIABLE_CS));
    f.init = reinterpret_cast<decltype(f.init)>(
        PlatOptional(PLAT_OPT_INITIALIZE_CONDITION_VARIABLE));
    f.wake = reinterpret_cast<decltype(f.wake)>(PlatOptional(PLAT_OPT_WAKE_CONDITION_VARIABLE));
    f.wakeAll = reinterpret_cast<decltype(f.wakeAll)>(
        PlatOptional(PLAT_OPT_WAKE_ALL_CONDITION_VARIABLE));
    // With three of the four found, the state becomes 1 and callers get null, so they never mix a
    // partial set.
    bool present = f.sleepCS && f.init && f.wake && f.wakeAll;
    if (present)
      g_cond = f;
    state = present ? 2 : 1;
    __atomic_store_n(&g_condState, state, __ATOMIC_RELEASE);
  }
  return state == 2 ? &g_cond : nullptr;
}

void PlatLookupSyncFns()
{
  PlatGetCondFns();
  PlatOptional(PLAT_OPT_TRY_ENTER_CRITICAL_SECTION);
  PlatOptional(PLAT_OPT_INITIALIZE_CRITICAL_SECTION_AND_SPIN_COUNT);
}

void PlatResetLookupsForTest()
{
  // These are plain stores, so no other thread may be looking up functions during a reset.
  for (OptionalEntry &e : g_optional) {
    e.address = nullptr;
    e.state = 0;
  }
  // Without this, PlatGetCondFns would keep answering from the old set although its entries were
  // cleared.
  g_condState = 0;
}

void PlatResetForTest()
{
  PlatResetLookupsForTest();
  PlatResetTopologyForTest();
  PlatResetThreadNamingForTest();
}
