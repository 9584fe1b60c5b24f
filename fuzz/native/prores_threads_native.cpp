// Native stand-in for the ProRes pool's Win32 thread layer (sanitizer build only): POSIX threads,
// a recursive mutex and a condition variable behind the records' pointer fields.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "prores/threads/threads.h"

namespace {
// Start arguments on the heap, because the starter may return before the new thread reads them.
// The new thread owns and frees the record.
struct StartRecord {
  ProResThread *thread;
  int64_t (*fn)(void *);
  void *arg;
};

void *Trampoline(void *p)
{
  // Copied and freed before the function runs, since a function that ends through ProResThreadExit
  // never returns here.
  StartRecord rec = *static_cast<StartRecord *>(p);
  std::free(p);
  rec.thread->result = rec.fn(rec.arg);
  return nullptr;
}

pthread_mutex_t *MutexOf(ProResMutex *m) { return static_cast<pthread_mutex_t *>(m->lock.Ptr); }
pthread_cond_t *CondOf(ProResCond *c) { return static_cast<pthread_cond_t *>(c->variable.Ptr); }
}  // namespace

int ProResThreadStart(ProResThread *t, int64_t (*fn)(void *), void *arg)
{
  StartRecord *rec = static_cast<StartRecord *>(std::malloc(sizeof(StartRecord)));
  pthread_t *h = new pthread_t;
  if (!rec)
    return PRT_FAILED;
  *rec = StartRecord{t, fn, arg};
  t->handle = h;
  if (pthread_create(h, nullptr, Trampoline, rec) != 0) {
    // No thread was started to take the record over, so it is freed here.
    std::free(rec);
    delete h;
    t->handle = nullptr;
    return PRT_FAILED;
  }
  return PRT_OK;
}

// Waits for the thread before reading its result, then frees the handle, so each started thread is
// joined exactly once. The result pointer may be null.
int ProResThreadJoin(ProResThread *t, int64_t *result)
{
  pthread_t *h = static_cast<pthread_t *>(t->handle);
  pthread_join(*h, nullptr);
  delete h;
  t->handle = nullptr;
  if (result)
    *result = t->result;
  return PRT_OK;
}

void ProResThreadExit(int64_t) { pthread_exit(nullptr); }

int ProResMutexInit(ProResMutex *m)
{
  if (!m)
    return PRT_NULL_OBJECT;
  pthread_mutex_t *h = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so the holder may lock again if it unlocks equally often.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(h, &attr);
  pthread_mutexattr_destroy(&attr);
  m->lock.Ptr = h;
  m->owner = 0;
  return PRT_OK;
}
int ProResMutexLock(ProResMutex *m)
{
  return m ? (pthread_mutex_lock(MutexOf(m)) == 0 ? PRT_OK : PRT_FAILED) : PRT_NULL_OBJECT;
}
int ProResMutexUnlock(ProResMutex *m)
{
  return m ? (pthread_mutex_unlock(MutexOf(m)) == 0 ? PRT_OK : PRT_FAILED) : PRT_NULL_OBJECT;
}
int ProResMutexDestroy(ProResMutex *m)
{
  if (!m)
    return PRT_NULL_OBJECT;
  // The pointer is null after a destroy, so a second one skips the freeing.
  if (m->lock.Ptr) {
    pthread_mutex_destroy(MutexOf(m));
    delete MutexOf(m);
  }
  m->lock.Ptr = nullptr;
  return PRT_OK;
}

int ProResCondInit(ProResCond *c)
{
  pthread_cond_t *h = new pthread_cond_t;
  pthread_cond_init(h, nullptr);
  c->variable.Ptr = h;
  return PRT_OK;
}
int ProResCondDestroy(ProResCond *c)
{
  if (c->variable.Ptr) {
    pthread_cond_destroy(CondOf(c));
    delete CondOf(c);
  }
  c->variable.Ptr = nullptr;
  return PRT_OK;
}
// The caller must hold the mutex, once only; it is released during the wait and held again on
// return. Wakeups can be spurious, so callers must test their condition in a loop.
int ProResCondWait(ProResCond *c, ProResMutex *m)
{
  return pthread_cond_wait(CondOf(c), MutexOf(m)) == 0 ? PRT_OK : PRT_FAILED;
}
int ProResCondBroadcast(ProResCond *c) { return pthread_cond_broadcast(CondOf(c)) == 0 ? PRT_OK : PRT_FAILED; }
int ProResCondSignal(ProResCond *c) { return pthread_cond_signal(CondOf(c)) == 0 ? PRT_OK : PRT_FAILED; }

int32_t ProResActiveProcessorCount(void)
{
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // A failed query gives -1, which counts as one processor.
  return n < 1 ? 1 : int32_t(n);
}
bool ProResHasSse2(void) { return true; }
