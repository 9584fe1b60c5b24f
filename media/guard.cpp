// Crash guard for readers of outside bytes: a hardware fault raised while a guarded call runs on
// this thread resumes at the guard with the fault's code, as a structured-exception guard does.
//
// The fault reaches the process's unhandled-exception filter only after every frame-based
// handler below had its chance, so libraries that handle their own faults keep doing so. The
// filter points the faulting thread's context at a landing routine, which jumps back to the
// innermost guard of the thread; nothing else is unwound.
#include <windows.h>

#include <float.h>

#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"

namespace {

struct GuardFrame {
  void *jump[5];  // __builtin_setjmp buffer
  GuardFrame *outer;
  volatile uint32_t code;
};

DWORD g_slot = TLS_OUT_OF_INDEXES;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

bool IsHardwareFault(DWORD code)
{
  switch (code) {
  case EXCEPTION_ACCESS_VIOLATION:
  case EXCEPTION_IN_PAGE_ERROR:
  case EXCEPTION_ILLEGAL_INSTRUCTION:
  case EXCEPTION_PRIV_INSTRUCTION:
  case EXCEPTION_INT_DIVIDE_BY_ZERO:
  case EXCEPTION_INT_OVERFLOW:
  case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
  case EXCEPTION_DATATYPE_MISALIGNMENT:
  case EXCEPTION_FLT_DENORMAL_OPERAND:
  case EXCEPTION_FLT_DIVIDE_BY_ZERO:
  case EXCEPTION_FLT_INEXACT_RESULT:
  case EXCEPTION_FLT_INVALID_OPERATION:
  case EXCEPTION_FLT_OVERFLOW:
  case EXCEPTION_FLT_STACK_CHECK:
  case EXCEPTION_FLT_UNDERFLOW:
  case 0xC00002B4:  // multiple floating-point faults
  case 0xC00002B5:  // multiple floating-point traps
    return true;
  default:
    return false;
  }
}

__attribute__((noreturn, noinline)) void GuardLanding()
{
  GuardFrame *g = static_cast<GuardFrame *>(TlsGetValue(g_slot));
  __builtin_longjmp(g->jump, 1);
}

LONG WINAPI GuardFilter(EXCEPTION_POINTERS *info)
{
  GuardFrame *g = g_slot == TLS_OUT_OF_INDEXES ? nullptr
                                                : static_cast<GuardFrame *>(TlsGetValue(g_slot));
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!g || !IsHardwareFault(code))
    return g_previousFilter ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
  g->code = code;
  CONTEXT *c = info->ContextRecord;
  // Resume in the landing routine on the faulting stack, a little below where the fault was,
  // aligned as right after a call.
#if defined(_M_X64) || defined(__x86_64__)
  uintptr_t sp = ((uintptr_t(c->Rsp) - 512) & ~uintptr_t(15)) - 8;
  c->Rsp = sp;
  c->Rip = uintptr_t(&GuardLanding);
#else
  uintptr_t sp = ((uintptr_t(c->Esp) - 512) & ~uintptr_t(15)) - 4;
  c->Esp = DWORD(sp);
  c->Eip = DWORD(uintptr_t(&GuardLanding));
#endif
  // Clear pending x87 and SSE exception state so the landing code runs with a sane unit.
  return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK InstallGuard(PINIT_ONCE, PVOID, PVOID *)
{
  g_slot = TlsAlloc();
  g_previousFilter = SetUnhandledExceptionFilter(GuardFilter);
  return TRUE;
}

__attribute__((noinline)) uint32_t RunGuarded(GuardFrame *g, void (*fn)(void *), void *arg)
{
  if (__builtin_setjmp(g->jump) == 0) {
    TlsSetValue(g_slot, g);
    fn(arg);
    TlsSetValue(g_slot, g->outer);
    return 0;
  }
  TlsSetValue(g_slot, g->outer);
  _clearfp();
  _fpreset();
  return g->code;
}

}  // namespace

uint32_t MediaGuardedCall(void (*fn)(void *arg), void *arg)
{
  InitOnceExecuteOnce(&g_once, InstallGuard, nullptr, nullptr);
  if (g_slot == TLS_OUT_OF_INDEXES) {
    fn(arg);
    return 0;
  }
  GuardFrame g;
  g.outer = static_cast<GuardFrame *>(TlsGetValue(g_slot));
  g.code = 0;
  struct Restore {  // a C++ exception leaving fn still pops this guard
    GuardFrame *g;
    bool armed = true;
    ~Restore()
    {
      if (armed)
        TlsSetValue(g_slot, g->outer);
    }
  } restore{&g};
  uint32_t code = RunGuarded(&g, fn, arg);
  restore.armed = false;
  return code;
}

// ---------------------------------------------------------------------------------------------
// Once-per-process warnings of the guarded readers.

static volatile int32_t g_warnPending[MGR_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1};

void MediaResetCrashWarnings()
{
  for (volatile int32_t &w : g_warnPending)
    w = 1;
}

static void Say(MediaInput *input, const char *text, int code)
{
  if (input && input->progress)
    input->progress(text, code);
}

void MediaReportCrash(MediaInput *input, int reader, const char *serverKind)
{
  static const char *const kKind[MGR_COUNT] = {"Zarvo", "Zarvo", "ProRes", "EXR", "RLA",
                                               nullptr, nullptr, nullptr};
  if (reader >= 0 && reader < MGR_COUNT && PlatAtomicCas32(&g_warnPending[reader], 0, 1) == 1) {
    char text[512];
    if (kKind[reader])
      wsprintfA(text,
                "Crashed while reading this %s file (possibly corrupted)!!\n\nThe Velkstudio will "
                "attempt to work around the crash.",
                kKind[reader]);
    else if (reader == MGR_MEDIA_FOUNDATION)
      lstrcpyA(text, "Windows Media crashed while reading this file (possibly corrupted)!!\n\nThe "
                     "Velkstudio will attempt to work around the crash.");
    else if (reader == MGR_SERVER)
      wsprintfA(text,
                "The 32-bit server crashed while reading this %s file!!\n\nThe Velkstudio will "
                "attempt to work around the crash.",
                serverKind ? serverKind : "");
    else
      lstrcpyA(text, "Crashed while reading this file (possibly corrupted)!!\n\nThe Velkstudio "
                     "will attempt to work around the crash.");
    Say(input, text, 4);
  }
  Say(input, "Crash while reading input file...", 0);
}
