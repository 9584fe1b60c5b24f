// Win32 thread layer of the worker pool: suspended-start threads with a trampoline, mutexes
// that remember who asked for them, and condition variables made of a critical section, a
// semaphore and an auto-reset event.
#include <cstdio>
#include <cstdlib>

#include "prores/threads/threads.h"

// Writes the system's text for the calling thread's last error to the debugger output.
static void WriteSystemText(void)
{
  wchar_t *text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, GetLastError(), 0, (LPWSTR)&text, 0, nullptr);
  if (n && text) OutputDebugStringW(text);
  if (text) LocalFree(text);
}

namespace {
struct StartRecord {
  ProResThread *thread;
  int64_t (*fn)(void *);
  void *arg;
};
}  // namespace

static DWORD WINAPI ProResThreadTrampoline(LPVOID param)
{
  StartRecord rec = *static_cast<StartRecord *>(param);
  std::free(param);
  int64_t result = rec.fn(rec.arg);
  rec.thread->result = result;
  ExitThread(DWORD(result));
}

int ProResThreadStart(ProResThread *t, int64_t (*fn)(void *), void *arg)
{
  StartRecord *rec = static_cast<StartRecord *>(std::malloc(sizeof(StartRecord)));
  if (!rec) return PRT_FAILED;
  *rec = StartRecord{t, fn, arg};
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, ProResThreadTrampoline, rec, CREATE_SUSPENDED, &id);
  if (!h) {
    WriteSystemText();
    std::free(rec);
    return PRT_FAILED;
  }
  t->id = id;
  t->handle = h;
  SetThreadPriority(h, THREAD_PRIORITY_NORMAL);
  ResumeThread(h);
  return PRT_OK;
}

int ProResThreadJoin(ProResThread *t, int64_t *result)
{
  DWORD r = WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  t->handle = nullptr;
  if (r == WAIT_FAILED) {
    WriteSystemText();
    return PRT_FAILED;
  }
  if (result) *result = t->result;
  return PRT_OK;
}

void ProResThreadExit(int64_t code) { ExitThread(DWORD(code)); }

int ProResMutexInit(ProResMutex *m)
{
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PRT_NULL_OBJECT;
  }
  m->owner = 0;
  m->handle = CreateMutexW(nullptr, FALSE, nullptr);
  if (!m->handle) {
    WriteSystemText();
    return PRT_FAILED;
  }
  return PRT_OK;
}

int ProResMutexLock(ProResMutex *m)
{
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PRT_NULL_OBJECT;
  }
  m->owner = int32_t(GetCurrentThreadId());
  if (WaitForSingleObject(m->handle, INFINITE) == WAIT_FAILED) {
    WriteSystemText();
    return PRT_FAILED;
  }
  return PRT_OK;
}

int ProResMutexUnlock(ProResMutex *m)
{
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PRT_NULL_OBJECT;
  }
  if (!ReleaseMutex(m->handle)) {
    WriteSystemText();
    return PRT_FAILED;
  }
  return PRT_OK;
}

int ProResMutexDestroy(ProResMutex *m)
{
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PRT_NULL_OBJECT;
  }
  if (m->handle && !CloseHandle(m->handle)) {
    WriteSystemText();
    return PRT_FAILED;
  }
  m->handle = nullptr;
  return PRT_OK;
}

int ProResCondInit(ProResCond *c)
{
  c->waiters = 0;
  c->broadcasting = 0;
  InitializeCriticalSection(&c->lock);
  c->semaphore = CreateSemaphoreW(nullptr, 0, 64, nullptr);
  c->lastWaiterDone = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  if (!c->semaphore || !c->lastWaiterDone) {
    WriteSystemText();
    if (c->semaphore) CloseHandle(c->semaphore);
    if (c->lastWaiterDone) CloseHandle(c->lastWaiterDone);
    DeleteCriticalSection(&c->lock);
    c->semaphore = c->lastWaiterDone = nullptr;
    return PRT_FAILED;
  }
  return PRT_OK;
}

int ProResCondDestroy(ProResCond *c)
{
  if (c->semaphore) CloseHandle(c->semaphore);
  if (c->lastWaiterDone) CloseHandle(c->lastWaiterDone);
  DeleteCriticalSection(&c->lock);
  return PRT_OK;
}

int ProResCondWait(ProResCond *c, ProResMutex *m)
{
  EnterCriticalSection(&c->lock);
  c->waiters++;
  LeaveCriticalSection(&c->lock);
  if (SignalObjectAndWait(m->handle, c->semaphore, INFINITE, FALSE) == WAIT_FAILED) {
    char line[96];
    std::snprintf(line, sizeof(line), "Thread cond_wait: current tid=%d  mutex owner's tid=%d\n",
                  int(GetCurrentThreadId()), int(m->owner));
    OutputDebugStringA(line);
    WriteSystemText();
    return PRT_FAILED;
  }
  EnterCriticalSection(&c->lock);
  const bool last = c->broadcasting && c->waiters == 1;
  c->waiters--;
  LeaveCriticalSection(&c->lock);
  DWORD r;
  m->owner = int32_t(GetCurrentThreadId());
  if (last)
    r = SignalObjectAndWait(c->lastWaiterDone, m->handle, INFINITE, FALSE);
  else
    r = WaitForSingleObject(m->handle, INFINITE);
  if (r == WAIT_FAILED) {
    WriteSystemText();
    return PRT_FAILED;
  }
  return PRT_OK;
}

int ProResCondBroadcast(ProResCond *c)
{
  EnterCriticalSection(&c->lock);
  const int32_t n = c->waiters;
  if (n > 0) {
    c->broadcasting = 1;
    ReleaseSemaphore(c->semaphore, n, nullptr);
    LeaveCriticalSection(&c->lock);
    WaitForSingleObject(c->lastWaiterDone, INFINITE);
    c->broadcasting = 0;
  } else {
    LeaveCriticalSection(&c->lock);
  }
  return PRT_OK;
}

int ProResCondSignal(ProResCond *c)
{
  EnterCriticalSection(&c->lock);
  const int32_t n = c->waiters;
  LeaveCriticalSection(&c->lock);
  if (n > 0 && !ReleaseSemaphore(c->semaphore, 1, nullptr)) {
    WriteSystemText();
    return PRT_FAILED;
  }
  return PRT_OK;
}

int32_t ProResActiveProcessorCount(void)
{
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  int32_t n = si.dwNumberOfProcessors ? int32_t(si.dwNumberOfProcessors) : 1;
  DWORD_PTR processMask = 0, systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
    int32_t bits = 0;
    for (DWORD_PTR m = processMask; m; m &= m - 1) bits++;
    if (bits > 0 && bits < n) n = bits;
  }
  return n;
}

bool ProResHasSse2(void)
{
  return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) &&
         IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) &&
         IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE);
}
