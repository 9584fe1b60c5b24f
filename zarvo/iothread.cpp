// The library's process-wide locks, its list of open handles, and the "Zarvo IO" thread that keeps
// every handle's read-ahead ring full and serves frames whose data is still missing.
#include "zarvo/handle.h"

namespace {

volatile int32_t g_spin;
volatile int32_t g_locksMade;
PlatMutex g_listLock;
PlatMutex g_soundSystemLock;
PlatMutex g_providerLock;

ZarvoHandle *g_list;
ZarvoHandle *volatile g_preferred;

PlatThread g_thread;
PlatSemaphore g_semaphore;
volatile int32_t g_running;
int32_t g_users;
volatile int32_t g_stop;
// 1 while a wake-up is on its way that the thread has not taken yet: every decoding job wakes
// the thread, and one pass after the last of them serves them all.
volatile int32_t g_wakePending;

bool BackgroundReading(const ZarvoHandle *h)
{
  return !(h->flags & ZOF_NO_BACKGROUND_IO) && h->usesIOThread;
}

bool Stopping()
{
  return PlatAtomicLoad32(&g_stop) != 0 || !PlatAtomicLoad32(&g_locksMade);
}

void Trace(ZarvoHandle *h, int background)
{
  if (g_zarvoIOTrace)
    g_zarvoIOTrace(h, background);
}

// Tries a handle's IO lock (1 ms) and then its IO-service lock (at once); 1 when both are held.
bool TryHandleLocks(ZarvoHandle *h)
{
  if (!PlatMutexLockTimeout(&h->ioLock, 1))
    return false;
  if (!PlatMutexLockTimeout(&h->ioServiceLock, 0)) {
    PlatMutexUnlock(&h->ioLock);
    return false;
  }
  return true;
}

void ReleaseHandleLocks(ZarvoHandle *h)
{
  PlatMutexUnlock(&h->ioServiceLock);
  PlatMutexUnlock(&h->ioLock);
}

bool WantsRead(const ZarvoHandle *h)
{
  return h->readPending && !h->readError && BackgroundReading(h);
}

int64_t BackgroundStep(ZarvoHandle *h)
{
  if (h->readError || h->closing || h->io.suspended || h->fileImage)
    return 0;
  return h->io.idle(&h->io);
}

// One background step for h under its IO-service lock, taken while the list lock is held.
// Returns 1 when it read anything, 2 when the handle was busy (worth another pass), -1 when a
// read became pending meanwhile.
int ServeBackground(ZarvoHandle *h)
{
  PlatMutexLock(&g_listLock);
  bool candidate = h == g_preferred && BackgroundReading(h);
  bool held = candidate && PlatMutexLockTimeout(&h->ioServiceLock, 0);
  PlatMutexUnlock(&g_listLock);
  if (!held)
    return candidate ? 2 : 0;
  int result = 0;
  if (!h->readPending) {
    Trace(h, 1);
    int64_t got = BackgroundStep(h);
    if (got > 0)
      result = 1;
    else if (got < 0)
      result = 2;
  }
  if (h->readPending)
    result = -1;
  PlatMutexUnlock(&h->ioServiceLock);
  return result;
}

// One pass over the handles; sets work when anything was read (or a busy handle deserves
// another try), returns the reads still pending.
int Pass(bool *work, bool *retry)
{
again:
  if (Stopping())
    return 0;
  int pending = 0;
  bool served = false;

  // a. The preferred handle first.
  PlatMutexLock(&g_listLock);
  ZarvoHandle *p = g_preferred;
  bool held = false;
  if (p && WantsRead(p)) {
    ++pending;
    held = TryHandleLocks(p);
  }
  PlatMutexUnlock(&g_listLock);
  if (held) {
    if (p->readPending) {
      Trace(p, 0);
      ZarvoReadAheadStep(p);
      if (!p->readPending) {
        served = true;
        *work = true;
        --pending;
      }
    }
    ReleaseHandleLocks(p);
  }

  // b. Every handle with a pending read; the walk starts over after each served handle, since
  // the list may have changed while its lock was given back.
  if (Stopping())
    return pending;
  PlatMutexLock(&g_listLock);
  for (ZarvoHandle *h = g_list; h;) {
    if (!WantsRead(h) || h == p) {
      h = h->next;
      continue;
    }
    ++pending;
    if (!TryHandleLocks(h)) {
      h = h->next;
      continue;
    }
    PlatMutexUnlock(&g_listLock);
    bool done = false;
    if (h->readPending) {
      Trace(h, 0);
      ZarvoReadAheadStep(h);
      done = !h->readPending;
    }
    bool relocked = PlatMutexLockTimeout(&g_listLock, 0) != 0;
    if (done) {
      served = true;
      *work = true;
      --pending;
      if (relocked && h->inList)
        g_preferred = h;
    }
    ReleaseHandleLocks(h);
    if (!relocked)
      goto again;
    if (Stopping()) {
      PlatMutexUnlock(&g_listLock);
      return pending;
    }
    if (!done)
      break;  // could not serve it now; the next pass tries again
    h = g_list;
    pending = 0;
  }
  PlatMutexUnlock(&g_listLock);

  // c. Nothing to serve: read ahead for the preferred handle.
  if (!served && p) {
    int r = ServeBackground(p);
    if (r == 1)
      *work = true;
    if (r == 2)
      *retry = true;
    if (r < 0)
      goto again;
  }

  // d. When no read is pending, switch to a handle whose ring runs much emptier.
  if (pending == 0 && !Stopping()) {
    PlatMutexLock(&g_listLock);
    ZarvoHandle *preferred = g_preferred;
    uint32_t a = preferred ? ZarvoFillLevel(preferred) : 129;
    uint32_t b = 129;
    ZarvoHandle *candidate = preferred;
    for (ZarvoHandle *h = g_list; h; h = h->next) {
      if (!BackgroundReading(h) || h->readPending)
        continue;
      uint32_t level = ZarvoFillLevel(h);
      if (level < b) {
        candidate = h;
        b = level;
      }
    }
    bool step = candidate && ((a > 102 && b < 25) || (a > 121 && b < 64) || b < 12);
    if (step)
      g_preferred = candidate;
    PlatMutexUnlock(&g_listLock);
    if (step) {
      int r = ServeBackground(candidate);
      if (r == 1)
        *work = true;
      if (r == 2)
        *retry = true;
    }
  }
  return pending;
}

int32_t IOThreadProc(void *)
{
  while (!PlatAtomicLoad32(&g_stop)) {
    PlatSemaphoreWait(&g_semaphore, PLAT_WAIT_FOREVER);
    // Cleared before the pass: a wake-up from now on releases again and gets a pass of its own.
    PlatAtomicCas32(&g_wakePending, 0, 1);
    for (;;) {
      if (Stopping())
        break;
      bool work = false, retry = false;
      int pending = Pass(&work, &retry);
      if (!work && !pending && !retry)
        break;
      if (!work)
        PlatSleep(1);
    }
  }
  return 1;
}

}  // namespace

void (*g_zarvoIOTrace)(ZarvoHandle *h, int background);

void ZarvoInitGlobalLocks()
{
  uint32_t rounds = 0;
  while (PlatAtomicAdd32(&g_spin, 1) != 0) {
    PlatAtomicAdd32(&g_spin, -1);
    PlatPause();
    if (++rounds % 512 == 0)
      PlatSleep(1);
  }
  if (!PlatAtomicLoad32(&g_locksMade)) {
    PlatMutexInit(&g_listLock, 2);
    PlatMutexInit(&g_soundSystemLock, 1);
    PlatMutexInit(&g_providerLock, 1);
    PlatAtomicStore32(&g_locksMade, 1);
  }
  PlatAtomicAdd32(&g_spin, -1);
}

int ZarvoGlobalLocksMade()
{
  return PlatAtomicLoad32(&g_locksMade);
}

PlatMutex *ZarvoHandleListLock()
{
  return &g_listLock;
}

ZarvoHandle *ZarvoListFirst()
{
  return g_list;
}

PlatMutex *ZarvoSoundSystemLock()
{
  return &g_soundSystemLock;
}

PlatMutex *ZarvoIOProviderLock()
{
  return &g_providerLock;
}

void ZarvoLinkHandle(ZarvoHandle *h)
{
  ZarvoInitGlobalLocks();
  PlatMutexGuard guard(&g_listLock);
  for (ZarvoHandle *x = g_list; x; x = x->next)
    if (x == h)
      return;
  h->next = g_list;
  g_list = h;
  h->inList = 1;
}

void ZarvoUnlinkHandle(ZarvoHandle *h)
{
  if (!h->inList || !ZarvoGlobalLocksMade())
    return;
  PlatMutexGuard guard(&g_listLock);
  for (ZarvoHandle **link = &g_list; *link; link = &(*link)->next) {
    if (*link == h) {
      *link = h->next;
      break;
    }
  }
  if (g_preferred == h)
    g_preferred = nullptr;
  h->next = nullptr;
  h->inList = 0;
}

void ZarvoClearPreferredHandle(ZarvoHandle *h)
{
  if (!ZarvoGlobalLocksMade())
    return;
  PlatMutexGuard guard(&g_listLock);
  if (g_preferred == h)
    g_preferred = nullptr;
}

void ZarvoSetPreferredHandle(ZarvoHandle *h)
{
  if (!ZarvoGlobalLocksMade())
    return;
  PlatMutexGuard guard(&g_listLock);
  g_preferred = h;
}

int ZarvoStartIOThread()
{
  PlatMutexGuard guard(&g_providerLock);
  if (g_running) {
    ++g_users;
    return 1;
  }
  PlatAtomicStore32(&g_stop, 0);
  PlatAtomicStore32(&g_wakePending, 0);  // a stopped thread may have left one untaken
  if (!PlatSemaphoreInit(&g_semaphore, 0, 0x4000))
    return 0;
  if (!PlatThreadCreate(&g_thread, IOThreadProc, nullptr, 0x8000, PlatAdjustPriority(3, 1), 0,
                        "Zarvo IO")) {
    PlatSemaphoreDestroy(&g_semaphore);
    return 0;
  }
  ++g_users;
  PlatAtomicStore32(&g_running, 1);
  return 1;
}

// Called with the IO-provider lock held.
void ZarvoStopIOThread()
{
  if (!g_running)
    return;
  PlatAtomicStore32(&g_stop, 1);
  PlatSemaphoreRelease(&g_semaphore, 4);
  PlatThreadJoin(&g_thread);
  PlatSemaphoreDestroy(&g_semaphore);
  g_users = 0;
  PlatAtomicStore32(&g_running, 0);
}

void ZarvoWakeIOThread()
{
  // The swap is a full barrier: what the caller changed before is seen by the pass it starts.
  if (PlatAtomicLoad32(&g_running) && PlatAtomicCas32(&g_wakePending, 1, 0) == 0)
    PlatSemaphoreRelease(&g_semaphore, 1);
}

int ZarvoIOThreadRunning()
{
  return PlatAtomicLoad32(&g_running);
}

int ZarvoUseIOThread(ZarvoHandle *h)
{
  ZarvoSetBackgroundHooks(&h->io);
  if (!(h->flags & ZOF_NO_BACKGROUND_IO) && !h->fileImage) {
    ZarvoInitGlobalLocks();
    PlatMutexInit(&h->ioServiceLock, 2);
    if (!ZarvoStartIOThread()) {
      PlatMutexDestroy(&h->ioServiceLock);
      __atomic_or_fetch(&h->flags, ZOF_NO_BACKGROUND_IO, __ATOMIC_SEQ_CST);
    } else {
      h->ioServiceLockMade = 1;
      h->usesIOThread = 1;
      ZarvoLinkHandle(h);
    }
  } else {
    __atomic_or_fetch(&h->flags, ZOF_NO_BACKGROUND_IO, __ATOMIC_SEQ_CST);
  }
  PlatMutexInit(&h->ioLock, 2);
  h->ioLockMade = 1;
  if (h->usesIOThread)
    ZarvoSetPreferredHandle(h);
  return 1;
}

void ZarvoReleaseIOThread(ZarvoHandle *h)
{
  if (h->ioServiceLockMade)
    PlatMutexDestroy(&h->ioServiceLock);
  h->ioServiceLockMade = 0;
  if (h->ioLockMade)
    PlatMutexDestroy(&h->ioLock);
  h->ioLockMade = 0;
  if (!h->usesIOThread)
    return;
  h->usesIOThread = 0;
  PlatMutexGuard guard(&g_providerLock);
  if (--g_users <= 0) {
    g_users = 0;
    if (!(h->flags & ZOF_KEEP_THREADS))
      ZarvoStopIOThread();
  }
}
