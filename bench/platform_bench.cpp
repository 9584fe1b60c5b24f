// Costs of the platform primitives: lock and unlock, contended handoff, the clock, allocation.
#include "benchutil.h"
#include "foundation/platform/plat_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Times one call of body, which must itself perform n operations; n only scales the result.
// 2000000 operations in 0.04 s print as 20 ns/op and 50000000 op/s.
template <typename F>
void Report(const char *what, int n, F body)
{
  double t0 = Seconds();
  body();
  double dt = Seconds() - t0;
  std::printf("%-44s %10.1f ns/op  %12.0f op/s\n", what, dt * 1e9 / n, n / dt);
}

// One thread's view: the mutex and turn are shared by both threads, while me is the value of turn,
// 0 or 1, at which this one may act.
struct Handoff {
  PlatMutex *m;
  volatile int32_t *turn;
  int me, rounds;
};

// Takes the lock again and again, and counts a round only when it finds its own turn, which it
// then passes on. The threads therefore alternate strictly. Both need equal rounds, so that
// neither waits for a partner that has finished.
int32_t HandoffLoop(void *p)
{
  Handoff *h = static_cast<Handoff *>(p);
  for (int done = 0; done < h->rounds;) {
    PlatMutexLock(h->m);
    if (*h->turn == h->me) {
      *h->turn = 1 - h->me;
      done++;
    }
    PlatMutexUnlock(h->m);
  }
  return 0;
}

void ContendedHandoff(const char *what, uint32_t flags)
{
  PlatMutex m;
  PlatMutexInit(&m, flags);
  volatile int32_t turn = 0;
  const int rounds = 20000;
  Handoff a = {&m, &turn, 0, rounds}, b = {&m, &turn, 1, rounds};
  // Counts both threads' rounds, 40000 handoffs, with thread creation and joining included in the
  // time. The joins also keep the locals alive for as long as the threads use them.
  Report(what, 2 * rounds, [&] {
    PlatThread ta, tb;
    PlatThreadCreate(&ta, HandoffLoop, &a, 0, PLAT_PRIO_NORMAL, 0, nullptr);
    PlatThreadCreate(&tb, HandoffLoop, &b, 0, PLAT_PRIO_NORMAL, 0, nullptr);
    PlatThreadJoin(&ta);
    PlatThreadJoin(&tb);
  });
  PlatMutexDestroy(&m);
}

void Uncontended(const char *what, uint32_t flags)
{
  PlatMutex m;
  PlatMutexInit(&m, flags);
  const int n = 2000000;
  Report(what, n, [&] {
    for (int i = 0; i < n; i++) {
      PlatMutexLock(&m);
      PlatMutexUnlock(&m);
    }
  });
  PlatMutexDestroy(&m);
}

// Answers null for names such as SleepConditionVariableCS and passes others to the system
// defaults. Calling through g_platSeams instead would come back here without end.
void *HideCondVars(const char *module, const char *name)
{
  if (std::strstr(name, "ConditionVariable"))
    return nullptr;
  return g_platSystemDefaults.lookup(module, name);
}

}  // namespace

int main()
{
  std::printf("processors: %u, spin count %d\n", PlatGetProcessorCount(), PlatGetSpinCount());
  Uncontended("lock+unlock, owner word (uncontended)", 0);
  ContendedHandoff("handoff between 2 threads, owner word", 0);

  // The older kinds, as a system without condition variables gets them.
  g_platSeams.lookup = HideCondVars;
  // The mutexes measured above ran with the system lookup, so the reset comes after the swap and
  // before new ones are initialised.
  PlatResetForTest();
  Uncontended("lock+unlock, critical section (uncontended)", 1);
  ContendedHandoff("handoff between 2 threads, critical section", 1);
  // Puts the real lookup back, so the figures below are taken with the default platform functions.
  g_platSeams = g_platSystemDefaults;
  PlatResetForTest();

  const int reads = 2000000;
  // Volatile, so the compiler has to keep the clock reads whose sum is otherwise unused.
  volatile uint32_t sink = 0;
  Report("TimerMsRead", reads, [&] {
    for (int i = 0; i < reads; i++)
      sink = sink + TimerMsRead();
  });

  const int allocs = 1000000;
  Report("PlatAlloc+PlatFree 256 bytes", allocs, [&] {
    for (int i = 0; i < allocs; i++)
      PlatFree(PlatAlloc(256));
  });
  // Storing the pointer in a volatile keeps the compiler from removing the malloc and free pair.
  void *volatile keep = nullptr;
  Report("malloc+free 256 bytes (for comparison)", allocs, [&] {
    for (int i = 0; i < allocs; i++) {
      keep = std::malloc(256);
      std::free(keep);
    }
  });
  // Holds 1024 blocks at once, about 4 MB, so the allocator cannot just hand back the block freed
  // last. One operation is an allocation with its free, 204800 in all.
  void *blocks[1024];
  Report("PlatAlloc x1024 then PlatFree x1024, 4 KB", 1024 * 200, [&] {
    for (int r = 0; r < 200; r++) {
      for (void *&b : blocks)
        b = PlatAlloc(4096);
      for (void *b : blocks)
        PlatFree(b);
    }
  });
  Report("malloc x1024 then free x1024, 4 KB (for comparison)", 1024 * 200, [&] {
    for (int r = 0; r < 200; r++) {
      for (void *&b : blocks)
        b = std::malloc(4096 + 64);
      for (void *b : blocks)
        std::free(b);
    }
  });
  return 0;
}
