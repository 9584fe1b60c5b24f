// Platform threads: created suspended, given their priority and counted before they run, named
// by themselves; while any lives the system timer resolution is held at 1 ms.
#include "foundation/platform/plat_internal.h"

#include <cstring>

namespace {

enum { kNamingUndecided = 0, kNamingOn = 1, kNamingOff = 2 };
constexpr DWORD kDebuggerNameException = 0x406D1388;

volatile LONG g_naming = kNamingUndecided;
// Counts threads from creation to join, not to the end of their function, so a finished thread
// that nobody joined still holds the timer resolution.
volatile int32_t g_liveThreads;
volatile int32_t g_namingBusy;

typedef UINT(WINAPI *TimePeriodFn)(UINT);
typedef HRESULT(WINAPI *SetDescriptionFn)(HANDLE, PCWSTR);
typedef BOOL(WINAPI *IsDebuggerPresentFn)();

// Begin and end both pass 1, because the system wants a period ended with the same value that
// began it. Where the function is missing, nothing happens.
void CallTimePeriod(PlatOptionalId id)
{
  auto fn = reinterpret_cast<TimePeriodFn>(PlatOptional(id));
  if (fn)
    fn(1);
}

// Code 1..5 to the system's -2..2; other codes have no system value.
bool CodeToSystem(int code, int *system)
{
  if (code < PLAT_PRIO_LOWEST || code > PLAT_PRIO_HIGHEST)
    return false;
  *system = code - 3;
  return true;
}

// Runs on the new thread. The handle, id and name are ready because PlatThreadCreate fills them in
// before it resumes the thread; the result is stored in the area for PlatThreadJoin to pick up
// after its wait.
DWORD WINAPI ThreadEntry(LPVOID param)
{
  PlatThreadArea *a = static_cast<PlatThreadArea *>(param);
  if (a->name[0] && g_naming != kNamingOff)
    PlatSetThreadName(a->handle, a->id, a->name);
  a->result = a->fn(a->arg);
  return 0;
}

#pragma pack(push, 8)
struct DebuggerThreadName {
  DWORD type;  // 0x1000
  LPCSTR name;
  DWORD threadId;
  DWORD flags;
};
#pragma pack(pop)
static_assert(sizeof(DebuggerThreadName) == (sizeof(void *) == 8 ? 24 : 16),
              "the debugger reads the naming record as whole pointer-sized words");

LONG CALLBACK ContinueNameException(PEXCEPTION_POINTERS info)
{
  return info->ExceptionRecord->ExceptionCode == kDebuggerNameException
             ? EXCEPTION_CONTINUE_EXECUTION
             : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int PlatThreadCreate(PlatThread *t, PlatThreadFn fn, void *arg, uint32_t stackSize,
                     int priority, int coreChoice, const char *name)
{
  if (g_naming == kNamingUndecided) {
    char value[16];
    DWORD n = GetEnvironmentVariableA("VELK_NO_SET_THREAD_NAMES", value, sizeof value);
    // n is the length without the terminator, or the needed size when the value does not fit. An
    // absent or overlong value therefore leaves naming on, while both "1" and "10" turn it off.
    g_naming = n > 0 && n < sizeof value && value[0] == '1' ? kNamingOff : kNamingOn;
  }
  PlatLookupSyncFns();

  PlatThreadArea *a = PlatAlignArea<PlatThreadArea>(t->storage);
  t->area = a;
  a->fn = fn;
  a->arg = arg;
  a->name[0] = 0;
  if (name) {
    // strncpy writes no terminator when the name fills the space, so the last byte is set
    // separately.
    std::strncpy(a->name, name, sizeof a->name - 1);
    a->name[sizeof a->name - 1] = 0;
  }
  a->result = 0;
  DWORD id = 0;
  // The stack size is committed: decoders keep working storage on their stacks.
  HANDLE h = CreateThread(nullptr, stackSize, ThreadEntry, a, CREATE_SUSPENDED, &id);
  if (!h) {
    // Marks an area with nothing to wait for: a later join returns the result 0 at once and leaves
    // the live count alone.
    a->handle = INVALID_HANDLE_VALUE;
    return 0;
  }
  a->handle = h;
  a->id = id;
  int system;
  if (CodeToSystem(priority, &system))
    SetThreadPriority(h, system);
  if (coreChoice > 0)
    SetThreadIdealProcessor(h, DWORD(PlatGetCoreForIndex(uint32_t(coreChoice - 1))));
  // The add returns the old value, so 0 means this is the first live thread. Counting before the
  // resume puts the finer timer in force before the thread runs.
  if (PlatAtomicAdd32(&g_liveThreads, 1) == 0)
    CallTimePeriod(PLAT_OPT_TIME_BEGIN_PERIOD);
  ResumeThread(h);
  return 1;
}

int32_t PlatThreadJoin(PlatThread *t)
{
  PlatThreadArea *a = t->area;
  if (!a || a->handle == INVALID_HANDLE_VALUE)
    return a ? a->result : 0;
  // After a failed wait the handle stays open and the thread stays counted, since it may still be
  // running.
  if (WaitForSingleObject(a->handle, INFINITE) == WAIT_FAILED)
    return a->result;
  CloseHandle(a->handle);
  a->handle = INVALID_HANDLE_VALUE;
  if (PlatAtomicAdd32(&g_liveThreads, -1) == 1)
    CallTimePeriod(PLAT_OPT_TIME_END_PERIOD);
  return a->result;
}

const char *PlatThreadGetName(const PlatThread *t)
{
  return t->area ? t->area->name : "";
}

int32_t PlatLiveThreadCount()
{
  return PlatAtomicLoad32(&g_liveThreads);
}

// Moves a code by step and clamps it to the valid range: code 4 with step 3 gives 1 + 3 = 4, cut
// to 2, which is code 5. An unknown code comes back unchanged.
int PlatAdjustPriority(int code, int step)
{
  int system;
  if (!CodeToSystem(code, &system))
    return code;
  // Summed in 64 bits so that an extreme step cannot overflow before the clamp.
  int64_t sum = int64_t(system) + step;
  if (sum > 2)
    sum = 2;
  if (sum < -2)
    sum = -2;
  return int(sum) + 3;
}

void PlatSleep(uint32_t ms)
{
  if (ms >= 1 && ms <= 30) {
    // Short sleeps wake on time more reliably at the highest priority.
    HANDLE self = GetCurrentThread();
    int old = GetThreadPriority(self);
    SetThreadPriority(self, THREAD_PRIORITY_HIGHEST);
    Sleep(ms);
    SetThreadPriority(self, old);
    return;
  }
  Sleep(ms);
}

void PlatPause()
{
  __builtin_ia32_pause();
}

void PlatSetThreadName(void *threadHandle, uint32_t threadId, const char *name)
{
  auto setDescription =
      reinterpret_cast<SetDescriptionFn>(PlatOptional(PLAT_OPT_SET_THREAD_DESCRIPTION));
  if (setDescription) {
    WCHAR wide[32];
    size_t i = 0;
    // The cast through unsigned char keeps bytes above 0x7F from being sign-extended.
    for (; name[i] && i < 31; i++)
      wide[i] = WCHAR(static_cast<unsigned char>(name[i]));
    wide[i] = 0;
    setDescription(static_cast<HANDLE>(threadHandle), wide);
  }

  auto isDebuggerPresent =
      reinterpret_cast<IsDebuggerPresentFn>(PlatOptional(PLAT_OPT_IS_DEBUGGER_PRESENT));
  if (!isDebuggerPresent || !isDebuggerPresent())
    return;
  // The old debugger convention: a special exception the debugger reads the name from. The
  // handler is process-wide, so naming notices are taken one at a time.
  DebuggerThreadName info = {0x1000, name, threadId, 0};
  while (PlatAtomicCas32(&g_namingBusy, 1, 0) != 0)
    Sleep(1);
  PVOID handler = AddVectoredExceptionHandler(1, ContinueNameException);
  // The record is passed as pointer-sized words: 24 / 8 = 3 on 64-bit, 16 / 4 = 4 on 32-bit.
  RaiseException(kDebuggerNameException, 0, sizeof info / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR *>(&info));
  if (handler)
    RemoveVectoredExceptionHandler(handler);
  PlatAtomicStore32(&g_namingBusy, 0);
}

void PlatResetThreadNamingForTest()
{
  g_naming = kNamingUndecided;
}
