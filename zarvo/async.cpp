// Asynchronous decoding threads: numbered workers with a command queue and a result queue each;
// a frame's slice jobs go out to a list of workers and the wait takes the results back and
// finishes the frame. The workers sleep on their command queues' semaphores (after looking at
// the queue for a while when the commands come close together); a waiter sleeps on its handle's
// semaphore until the frame's jobs are decoded, and then takes the results. A job that its
// thread has not taken yet may be decoded by the waiter or by a thread that has finished its own
// job of the same handle.
#include "zarvo/handle.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

namespace {

const char kOutOfRange[] = "Out of range thread number.";
const char kAlreadyLoaded[] = "Already loaded on this thread number.";
const char kNotStarted[] = "Thread number not started.";
const char kSemaphoreFailed[] = "CreateSemaphore failed.";
const char kMutexFailed[] = "CreateMutex failed.";
const char kThreadFailed[] = "CreateThread failed.";
const char kQueueFull[] = "Async queue full.";
const char kBrokenQueue[] = "Broken async queue.";
const char kInProgress[] = "There is already an async decompression in progress on this HZARVO.";

enum : uint32_t {
  kStackBytes = 0x18000,
  kMaxWakeUps = 16,
  // A wait without limit still looks at its marks this often: with several callers draining the
  // same worker, a wake-up meant for one of them can be taken by another.
  kLookAgainMs = 20,
};

// With several jobs of a frame out, the waiter is woken when one is left and looks for its end
// this long (time-stamp ticks, about 200 microseconds at 3 GHz) before it sleeps again: its
// wake-up then overlaps the last job instead of following it, on a processor that a finished
// job has left.
constexpr uint64_t kLastJobSpinTicks = 600000;

// A decoding thread whose last command came within this long (time-stamp ticks, about 750
// microseconds at 2.1 GHz, 530 at 3 GHz) of its previous job's end looks at its command queue
// this long before it sleeps on it: with frames sent one after another the next command then
// finds it running. A sleeping thread takes 50 to 300 microseconds to run again once woken, more
// on a virtual machine's idle processor, and the push that wakes it costs the caller a system
// call. A thread whose commands come less often (a player's frames) sleeps at once.
constexpr uint64_t kNextCommandSpinTicks = 1600000;
// A decoding thread that takes the wake-up of a command taken over from it looks at its queue
// when its previous command or wake-up came within this long (about 3 ms at 2.1 GHz).
constexpr uint64_t kRecentUnitTicks = 4 * kNextCommandSpinTicks;

struct AsyncThread {
  PlatThread thread;
  char name[12];
  ZarvoAsyncQueue commands;
  ZarvoAsyncQueue results;
  uint32_t number;
};

AsyncThread *g_threads[ZARVO_ASYNC_THREADS];
volatile uint8_t g_started[ZARVO_ASYNC_THREADS];
const char *volatile g_asyncError;

inline void Trace(uint32_t event, uint32_t thread = ~0u)
{
  if (void (*trace)(uint32_t, uint32_t) = g_zarvoAsyncTrace)
    trace(event, thread);
}

void SetAsyncError(const char *text)
{
  g_asyncError = text;
}

void CopyAsyncError()
{
  if (const char *text = g_asyncError)
    ZarvoSetError(text);
}

AsyncThread *Started(uint32_t n)
{
  if (n >= ZARVO_ASYNC_THREADS) {
    SetAsyncError(kOutOfRange);
    return nullptr;
  }
  if (!g_started[n]) {
    SetAsyncError(kNotStarted);
    return nullptr;
  }
  return g_threads[n];
}

uint32_t LoadMark(HZARVO h, uint32_t k)
{
  return __atomic_load_n(&h->asyncMarks[k], __ATOMIC_ACQUIRE);
}

bool AnyMark(HZARVO h, uint32_t bits)
{
  for (uint32_t k = 0; k < 8; ++k)
    if (LoadMark(h, k) & bits)
      return true;
  return false;
}

// Push without touching the error text: a worker waits out a full result queue. The items
// semaphore is released after the lock is left: the woken reader takes the lock at once instead
// of finding it held and sleeping a second time.
int PushBytes(ZarvoAsyncQueue *q, const void *bytes, uint32_t count)
{
  {
    PlatMutexGuard guard(&q->lock);
    if (ZARVO_ASYNC_RING - (q->writeCount - q->readCount) < count)
      return 0;
    const uint8_t *src = static_cast<const uint8_t *>(bytes);
    for (uint32_t i = 0; i < count; ++i)
      q->ring[(q->writeCount + i) % ZARVO_ASYNC_RING] = src[i];
    q->writeCount += count;
    PlatAtomicAdd32(&q->outstanding, 1);
  }
  PlatSemaphoreRelease(&q->items, 1);
  return 1;
}

// The popping half of a pop, under the queue's lock, once a unit of its items semaphore is held.
uint32_t TakeBytes(ZarvoAsyncQueue *q, void *buffer, uint32_t count)
{
  PlatAtomicAdd32(&q->outstanding, -1);
  const uint32_t n = std::min(count, q->writeCount - q->readCount);
  uint8_t *dst = static_cast<uint8_t *>(buffer);
  for (uint32_t i = 0; i < n; ++i)
    dst[i] = q->ring[(q->readCount + i) % ZARVO_ASYNC_RING];
  q->readCount += n;
  if (q->spaceWaiter == 0) {
    q->spaceWaiter = 1;
    PlatSemaphoreRelease(&q->space, 1);
  }
  return n;
}

uint64_t Command(HZARVO h, uint32_t job)
{
  return uint64_t(reinterpret_cast<uintptr_t>(h)) | (job & 0xFF);
}

HZARVO CommandHandle(uint64_t command)
{
  return reinterpret_cast<HZARVO>(uintptr_t(command & ~uint64_t(0xFF)));
}

// The job of a command is done: the waiter of its handle, when it sleeps until only `n` jobs
// are out (its sleeper word is n + 1), is woken by the job that brings the count down to n.
// Called before the result is pushed, while the handle cannot be closed yet.
void JobDone(HZARVO h)
{
  const int32_t left = __atomic_sub_fetch(&h->asyncOut, 1, __ATOMIC_SEQ_CST);
  int32_t sleeper = __atomic_load_n(&h->asyncSleeper, __ATOMIC_SEQ_CST);
  if (sleeper != 0 && left < sleeper &&
      __atomic_compare_exchange_n(&h->asyncSleeper, &sleeper, 0, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST))
    PlatSemaphoreRelease(&h->asyncDone, 1);
}

// Decodes the job of a command that was sent to `thread`, and notes how long it took.
uint32_t DecodeJob(uint64_t command, uint32_t thread)
{
  Trace(ZASYNC_TRACE_JOB_START, thread);
  HZARVO h = CommandHandle(command);
  const uint64_t start = __rdtsc();
  const uint32_t result = ZarvoDecodeFrameParts(h, uint32_t(command & 0xFF));
  const uint64_t ticks = __rdtsc() - start;
  __atomic_store_n(&h->asyncJobTicks[command & 7], uint32_t(std::min<uint64_t>(ticks, ~0u)),
                   __ATOMIC_RELAXED);
  Trace(ZASYNC_TRACE_JOB_END, thread);
  return result;
}

// Takes the command at the front of thread n's command queue when it is a job of h that the
// thread has not taken yet (its items semaphore still holds the unit). The unit stays in the
// queue as a wake-up: the thread was sent a command, so it is being woken or is about to look,
// and a pop that finds the command gone returns as woken, looks at its queue for the next
// command instead of going back to sleep, and the next frame's push finds it awake.
bool TakeCommandOf(uint32_t n, HZARVO h, uint64_t *command)
{
  ZarvoAsyncQueue *q = &g_threads[n]->commands;
  {
    PlatMutexGuard guard(&q->lock);
    if (q->writeCount - q->readCount < ZARVO_ASYNC_COMMAND_BYTES)
      return false;
    uint64_t front = 0;
    for (uint32_t i = 0; i < ZARVO_ASYNC_COMMAND_BYTES; ++i)
      front |= uint64_t(q->ring[(q->readCount + i) % ZARVO_ASYNC_RING]) << (8 * i);
    if (CommandHandle(front) != h || !PlatSemaphoreWait(&q->items, 0))
      return false;
    TakeBytes(q, command, ZARVO_ASYNC_COMMAND_BYTES);
    PlatAtomicAdd32(&q->outstanding, 1);
  }
  PlatSemaphoreRelease(&q->items, 1);
  return true;
}

// Decodes the jobs of h that their threads (other than `self`) have not taken yet, the longest
// first (by how long the job of the same first slice took last time; the lowest first among
// equals), and takes them as results at once: a woken thread may take a few hundred
// microseconds to run, or wait for a processor. The marks and every return value stay as if
// the thread had decoded the job. Called by a waiter without limit, and by a decoding thread
// after its own job of h and before it counts that one done, so that h cannot be finished or
// closed meanwhile.
void RunJobsNotTaken(HZARVO h, uint32_t self)
{
  for (;;) {
    // The candidates, longest first: insertion by last time's ticks, stable for equal ones.
    uint32_t order[8], ticks[8], count = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t mark = LoadMark(h, k), thread = mark & 0xFF;
      if (!(mark & ZASYNC_MARK_PENDING) || thread == self || !g_started[thread])
        continue;
      const uint32_t t = __atomic_load_n(&h->asyncJobTicks[k], __ATOMIC_RELAXED);
      uint32_t j = count++;
      for (; j > 0 && ticks[j - 1] < t; --j) {
        order[j] = order[j - 1];
        ticks[j] = ticks[j - 1];
      }
      order[j] = k;
      ticks[j] = t;
    }
    uint64_t command = 0;
    uint32_t i = 0, thread = 0;
    for (; i < count; ++i) {
      thread = LoadMark(h, order[i]) & 0xFF;
      if (TakeCommandOf(thread, h, &command))
        break;
    }
    if (i == count)
      return;
    Trace(ZASYNC_TRACE_TAKEN_OVER, thread);
    DecodeJob(command, thread);
    JobDone(h);
    __atomic_and_fetch(&h->asyncMarks[command & 7], ~uint32_t(ZASYNC_MARK_PENDING),
                       __ATOMIC_ACQ_REL);
    // From the longest again: threads that have not started by now may be held up.
  }
}

// Looks at q for a command for at most kNextCommandSpinTicks; without the lock, as a hint: the
// pop that follows takes the command, or waits when the waiter or another thread took it.
void LookForCommand(ZarvoAsyncQueue *q)
{
  const uint64_t start = __rdtsc();
  for (uint32_t round = 1; PlatAtomicLoad32(&q->outstanding) <= 0; round++) {
    if (__rdtsc() - start >= kNextCommandSpinTicks)
      return;
    for (int i = 0; i < 16; i++)
      PlatPause();
    // Now and then the processor goes to any other thread ready to run on it (the caller, a
    // decoding thread): on a busy machine the look must not hold up the decode.
    if (round % 64 == 0)
      PlatSleep(0);
  }
}

int32_t Worker(void *arg)
{
  AsyncThread *t = static_cast<AsyncThread *>(arg);
  uint64_t lastUnit = 0;  // when the thread last took a command or a wake-up
  for (bool look = false;;) {
    const uint64_t idle = __rdtsc();
    if (look)
      LookForCommand(&t->commands);
    uint64_t command = 0;
    const uint32_t got = ZarvoAsyncPop(&t->commands, -1, &command, ZARVO_ASYNC_COMMAND_BYTES);
    const uint64_t now = __rdtsc(), previous = lastUnit;
    lastUnit = now;
    // A wake-up in the command queue is the unit of a command that the waiter or another
    // thread took over. When the thread's previous command or wake-up came shortly before,
    // frames are coming one after another and the thread looks for the next command; a
    // player's widely spaced frames leave it asleep.
    look = got < ZARVO_ASYNC_COMMAND_BYTES ? now - previous < kRecentUnitTicks
                                           : now - idle < kNextCommandSpinTicks;
    if (got < ZARVO_ASYNC_COMMAND_BYTES) {
      Trace(ZASYNC_TRACE_WOKEN, t->number);
      continue;
    }
    const uint32_t result = DecodeJob(command, t->number);
    HZARVO h = CommandHandle(command);
    RunJobsNotTaken(h, t->number);
    JobDone(h);
    uint8_t message[ZARVO_ASYNC_RESULT_BYTES] = {};
    std::memcpy(message, &command, 8);
    std::memcpy(message + 8, &result, 4);
    while (!PushBytes(&t->results, message, sizeof(message))) {
      PlatSemaphoreWait(&t->results.space, PLAT_WAIT_FOREVER);
      PlatAtomicAdd32(&t->results.spaceWaiter, -1);
    }
  }
  return 0;
}

// Jobs of h sent and not yet decoded.
int32_t JobsOut(HZARVO h)
{
  return __atomic_load_n(&h->asyncOut, __ATOMIC_SEQ_CST);
}

// Sleeps until at most n jobs of h are out, or for at most ms; returns whether they are.
bool SleepUntilOut(HZARVO h, int32_t n, uint32_t ms)
{
  __atomic_store_n(&h->asyncSleeper, n + 1, __ATOMIC_SEQ_CST);
  // No spin first: the jobs take far longer, and a decoding thread may need this processor.
  if (JobsOut(h) > n && PlatSemaphoreWaitNoSpin(&h->asyncDone, ms))
    return true;
  // Down to n meanwhile, or the time is up: when a job has taken the word, its release is under
  // way and is taken here, so that no unit is left over for a later frame.
  if (!__atomic_exchange_n(&h->asyncSleeper, 0, __ATOMIC_SEQ_CST))
    PlatSemaphoreWait(&h->asyncDone, PLAT_WAIT_FOREVER);
  return JobsOut(h) <= n;
}

// Sleeps until every job of h that is out has been decoded (its result is pushed right after),
// or for at most ms, so that the waiter wakes once per frame rather than once per thread it
// drains. With several jobs out it wakes when one is left and looks for its end for a while.
// Returns whether every job is done; also true without the semaphore, where the drains' own
// waits do the waiting.
bool SleepUntilJobsDone(HZARVO h, uint32_t ms)
{
  if (!h->asyncDoneMade || JobsOut(h) == 0)
    return true;
  if (JobsOut(h) > 1) {
    if (!SleepUntilOut(h, 1, ms))
      return false;
    const uint64_t start = __rdtsc();
    while (JobsOut(h) != 0 && __rdtsc() - start < kLastJobSpinTicks)
      for (int i = 0; i < 16; i++)
        PlatPause();
    if (JobsOut(h) == 0)
      return true;
  }
  return SleepUntilOut(h, 0, ms);
}

uint32_t WaitMs(int64_t limitUs)
{
  if (limitUs < 0)
    return PLAT_WAIT_FOREVER;
  return uint32_t(std::min<int64_t>((limitUs + 999) / 1000, PLAT_WAIT_FOREVER - 1));
}

// Takes the results of every job of h that is still out, each worker's queue waited on with
// limitUs; returns with no job out, or after one round.
void DrainRound(HZARVO h, int64_t limitUs)
{
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t mark = LoadMark(h, k);
    if (mark & ZASYNC_MARK_PENDING) {
      ZarvoAsyncDrainResults(mark & 0xFF, limitUs, h);
      CopyAsyncError();
    }
  }
}

void ClearMarksAndFinish(HZARVO h)
{
  for (uint32_t k = 0; k < 8; ++k)
    __atomic_store_n(&h->asyncMarks[k], 0u, __ATOMIC_RELEASE);
  ZarvoFinishFrame(h, ZarvoNow());
}

}  // namespace

void (*g_zarvoAsyncTrace)(uint32_t event, uint32_t thread);

const char *ZarvoAsyncError()
{
  return g_asyncError;
}

const char *ZarvoAsyncThreadName(uint32_t n)
{
  return n < ZARVO_ASYNC_THREADS && g_started[n] ? g_threads[n]->name : nullptr;
}

int ZarvoAsyncQueueInit(ZarvoAsyncQueue *q)
{
  std::memset(static_cast<void *>(q), 0, sizeof(*q));
  if (!PlatSemaphoreInit(&q->items, 0, 0x7FFFFFFF)) {
    SetAsyncError(kSemaphoreFailed);
    return 0;
  }
  if (!PlatSemaphoreInit(&q->space, 1, 0x7FFFFFFF)) {
    PlatSemaphoreDestroy(&q->items);
    SetAsyncError(kSemaphoreFailed);
    return 0;
  }
  if (!PlatMutexInit(&q->lock, 0)) {
    PlatSemaphoreDestroy(&q->items);
    PlatSemaphoreDestroy(&q->space);
    SetAsyncError(kMutexFailed);
    return 0;
  }
  q->spaceWaiter = 1;
  q->valid = 1;
  return 1;
}

void ZarvoAsyncQueueDestroy(ZarvoAsyncQueue *q)
{
  if (!q->valid)
    return;
  q->valid = 0;
  PlatSemaphoreDestroy(&q->items);
  PlatSemaphoreDestroy(&q->space);
  PlatMutexDestroy(&q->lock);
}

int ZarvoAsyncPush(ZarvoAsyncQueue *q, const void *bytes, uint32_t count)
{
  if (PushBytes(q, bytes, count))
    return 1;
  SetAsyncError(kQueueFull);
  return 0;
}

uint32_t ZarvoAsyncPop(ZarvoAsyncQueue *q, int64_t limitUs, void *buffer, uint32_t count)
{
  if (!q->valid) {
    SetAsyncError(kBrokenQueue);
    return 0;
  }
  if (!PlatSemaphoreWait(&q->items, WaitMs(limitUs)))
    return 0;
  PlatMutexGuard guard(&q->lock);
  return TakeBytes(q, buffer, count);
}

int ZarvoAsyncWake(uint32_t n)
{
  AsyncThread *t = Started(n);
  if (!t)
    return 0;
  if (!t->results.valid) {
    SetAsyncError(kBrokenQueue);
    return 0;
  }
  if (PlatAtomicLoad32(&t->results.outstanding) < int32_t(kMaxWakeUps)) {
    PlatAtomicAdd32(&t->results.outstanding, 1);
    PlatSemaphoreRelease(&t->results.items, 1);
  }
  return 1;
}

uint32_t ZarvoAsyncCommandSpace(uint32_t n)
{
  if (n >= ZARVO_ASYNC_THREADS || !g_started[n])
    return 0;
  ZarvoAsyncQueue *q = &g_threads[n]->commands;
  PlatMutexGuard guard(&q->lock);
  return ZARVO_ASYNC_RING - (q->writeCount - q->readCount);
}

int ZarvoAsyncStartThread(uint32_t n)
{
  g_asyncError = nullptr;
  if (n >= ZARVO_ASYNC_THREADS) {
    SetAsyncError(kOutOfRange);
    return 0;
  }
  if (g_started[n]) {
    SetAsyncError(kAlreadyLoaded);
    return 0;
  }
  AsyncThread *t = static_cast<AsyncThread *>(ZarvoAlloc(sizeof(AsyncThread)));
  if (!t)
    return 0;
  std::memset(static_cast<void *>(t), 0, sizeof(*t));
  std::memcpy(t->name, "ZarvoAsy", 8);
  t->name[8] = char('0' + n);
  t->number = n;
  if (!ZarvoAsyncQueueInit(&t->commands)) {
    ZarvoFree(t);
    return 0;
  }
  if (!ZarvoAsyncQueueInit(&t->results)) {
    ZarvoAsyncQueueDestroy(&t->commands);
    ZarvoFree(t);
    return 0;
  }
  g_threads[n] = t;
  if (!PlatThreadCreate(&t->thread, Worker, t, kStackBytes, PLAT_PRIO_NORMAL, 0, t->name)) {
    g_threads[n] = nullptr;
    SetAsyncError(kThreadFailed);
    ZarvoAsyncQueueDestroy(&t->commands);
    ZarvoAsyncQueueDestroy(&t->results);
    ZarvoFree(t);
    return 0;
  }
  g_started[n] = 1;
  return 1;
}

int ZarvoAsyncDecode(HZARVO h, const uint32_t *threads, int32_t count)
{
  if (!h)
    return 0;
  // Checked before the frame is begun: beginning again would reset the slice table under the
  // jobs that are still out.
  Trace(ZASYNC_TRACE_SUBMIT);
  if (AnyMark(h, ~0u)) {
    SetAsyncError(kInProgress);
    ZarvoSetError(kInProgress);
    return 0;
  }
  if (!ZarvoBeginFrame(h, ZarvoNow()))
    return 0;
  g_zarvoAsyncCloseHook = ZarvoAsyncCloseHook;
  if (count <= 0 || !threads)
    return 0;
  if (!h->asyncDoneMade)
    h->asyncDoneMade = uint32_t(PlatSemaphoreInit(&h->asyncDone, 0, 0x7FFFFFFF));

  const uint32_t n = uint32_t(std::min<int32_t>(count, ZARVO_ASYNC_THREADS));
  uint32_t list[ZARVO_ASYNC_THREADS], space[ZARVO_ASYNC_THREADS];
  for (uint32_t i = 0; i < n; ++i) {
    if (!Started(threads[i])) {
      CopyAsyncError();
      return 0;
    }
    // Insertion sort by free command space, most first; equal space keeps the caller's order.
    const uint32_t s = ZarvoAsyncCommandSpace(threads[i]);
    uint32_t j = i;
    for (; j > 0 && space[j - 1] < s; --j) {
      list[j] = list[j - 1];
      space[j] = space[j - 1];
    }
    list[j] = threads[i];
    space[j] = s;
  }

  uint32_t sent = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t job = ZarvoClaimSliceJobs(&h->sliceJobs, 1, n);
    if (!job)
      break;
    const uint32_t k = job & 15, t = list[i];
    if (k >= 8 || LoadMark(h, k))
      break;
    // The mark goes up before the command: a result taken by another handle's waiter clears it.
    __atomic_store_n(&h->asyncMarks[k], t | ZASYNC_MARK_OUT, __ATOMIC_RELEASE);
    __atomic_add_fetch(&h->asyncOut, 1, __ATOMIC_SEQ_CST);
    const uint64_t command = Command(h, job);
    while (!PushBytes(&g_threads[t]->commands, &command, sizeof(command)))
      ZarvoAsyncDrainResults(t, -1, h);
    Trace(ZASYNC_TRACE_PUSHED, t);
    ++sent;
    CopyAsyncError();
  }
  Trace(ZASYNC_TRACE_SUBMITTED);
  return sent ? 1 : 0;
}

int ZarvoAsyncDrainResults(uint32_t n, int64_t limitUs, HZARVO h)
{
  AsyncThread *t = Started(n);
  if (!t)
    return 0;
  int took = 0;
  for (int64_t limit = limitUs;; limit = 0) {
    uint8_t message[ZARVO_ASYNC_RESULT_BYTES];
    if (ZarvoAsyncPop(&t->results, limit, message, sizeof(message)) < sizeof(message))
      break;
    uint64_t command;
    std::memcpy(&command, message, 8);
    HZARVO owner = CommandHandle(command);
    const uint32_t k = uint32_t(command & 7);
    // The owner's thread number is read before the mark is cleared: once it is, the owner may
    // finish and close.
    const uint32_t ownerThread = LoadMark(owner, k) & 0xFF;
    __atomic_and_fetch(&owner->asyncMarks[k], ~uint32_t(ZASYNC_MARK_PENDING), __ATOMIC_ACQ_REL);
    if (owner != h)
      ZarvoAsyncWake(ownerThread);
    took = 1;
  }
  return took;
}

int ZarvoAsyncWait(HZARVO h, int64_t limitUs)
{
  if (!h || !AnyMark(h, ~0u))
    return 1;
  Trace(ZASYNC_TRACE_WAIT);
  const uint32_t start = ZarvoNow();
  const int64_t slice = limitUs < 0 ? int64_t(kLookAgainMs) * 1000 : limitUs;
  // Only a wait without limit decodes: a job would hold a limited one past its limit.
  if (limitUs < 0)
    RunJobsNotTaken(h, ~0u);
  for (;;) {
    // Jobs still out after the sleep (a thread held up by a full result queue, or the time is
    // up): the round only takes what is there, which also frees such a thread.
    const bool done = limitUs == 0 || SleepUntilJobsDone(h, WaitMs(slice));
    DrainRound(h, done ? slice : 0);
    if (!AnyMark(h, ZASYNC_MARK_PENDING))
      break;
    if (limitUs == 0)
      return 0;
    if (limitUs > 0 && int64_t(ZarvoNow() - start) >= limitUs / 1000)
      return 0;
  }
  Trace(ZASYNC_TRACE_TAKEN);
  ClearMarksAndFinish(h);
  Trace(ZASYNC_TRACE_FINISHED);
  return 1;
}

void ZarvoAsyncCloseHook(HZARVO h)
{
  if (!h)
    return;
  if (AnyMark(h, ~0u)) {
    while (AnyMark(h, ZASYNC_MARK_PENDING))
      DrainRound(h, int64_t(kLookAgainMs) * 1000);
    ClearMarksAndFinish(h);
  }
  // Every job of h has pushed its result, so none can release the semaphore any more.
  if (h->asyncDoneMade) {
    h->asyncDoneMade = 0;
    PlatSemaphoreDestroy(&h->asyncDone);
  }
}
