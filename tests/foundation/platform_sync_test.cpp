// Locks, semaphores and atomics, for every kind a record can take. The older kinds are reached by
// hiding the condition-variable functions (and TryEnterCriticalSection) from the lookup seam.
#include "foundation/platform/plat_internal.h"
#include "testsupport.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Kind {
  const char *name;
  bool hideCondVars;
  bool hideTryEnter;
  uint32_t flags;
  uint32_t mutexKind;
  uint32_t semaphoreKind;
};

const Kind kKinds[] = {
    {"OwnerWordAndCondVar", false, false, 0, PLAT_KIND_MUTEX_CV, PLAT_KIND_SEM_CV},
    {"Win32Mutex", true, false, 2, PLAT_KIND_MUTEX_WIN32, PLAT_KIND_SEM_WIN32},
    {"Win32MutexNoTryEnter", true, true, 1, PLAT_KIND_MUTEX_WIN32, PLAT_KIND_SEM_WIN32},
    {"CriticalSection", true, false, 1, PLAT_KIND_MUTEX_CS, PLAT_KIND_SEM_WIN32},
};

const Kind *g_kind;

void *FilteredLookup(const char *module, const char *name)
{
  if (g_kind->hideCondVars && std::strstr(name, "ConditionVariable"))
    return nullptr;
  if (g_kind->hideTryEnter && !std::strcmp(name, "TryEnterCriticalSection"))
    return nullptr;
  return g_platSystemDefaults.lookup(module, name);
}

using velktest::Thread;

class PlatLockKinds : public ::testing::TestWithParam<Kind> {
protected:
  void SetUp() override
  {
    g_kind = &GetParam();
    PlatResetForTest();
    g_platSeams.lookup = FilteredLookup;
    PlatMutexInit(&m_, GetParam().flags);
    ASSERT_EQ(m_.area->kind >> 16, GetParam().mutexKind);
    ASSERT_EQ(m_.area->kind & 0xFFFF, GetParam().flags);
  }
  void TearDown() override
  {
    PlatMutexDestroy(&m_);
    EXPECT_EQ(m_.area->kind, 0u);
    g_platSeams = g_platSystemDefaults;
    PlatResetForTest();
  }
  bool IsCriticalSection() const { return GetParam().mutexKind == PLAT_KIND_MUTEX_CS; }
  PlatMutex m_;
};

TEST_P(PlatLockKinds, RecursionAcrossTwoThreads)
{
  PlatMutexLock(&m_);
  PlatMutexLock(&m_);
  EXPECT_EQ(PlatMutexLockTimeout(&m_, 0), 1);  // the owner may always lock again
  volatile LONG got = 0;
  Thread other([&] {
    PlatMutexLock(&m_);
    got = 1;
    PlatMutexUnlock(&m_);
  });
  for (int level = 3; level > 1; level--) {
    Sleep(30);
    EXPECT_EQ(got, 0) << "other thread got the lock with " << level << " levels held";
    PlatMutexUnlock(&m_);
  }
  Sleep(30);
  EXPECT_EQ(got, 0);
  PlatMutexUnlock(&m_);
  ASSERT_TRUE(other.Done(5000));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(PlatMutexLockTimeout(&m_, 0), 1);
  PlatMutexUnlock(&m_);
}

TEST_P(PlatLockKinds, TimedLockOnAHeldLock)
{
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Thread owner([&] {
    PlatMutexLock(&m_);
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    PlatMutexUnlock(&m_);
  });
  WaitForSingleObject(held, INFINITE);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(PlatMutexLockTimeout(&m_, 0), 0);
  EXPECT_LT(GetTickCount() - t0, 500u);
  t0 = GetTickCount();
  // A critical section can only be tried once: it answers long before a generous limit.
  EXPECT_EQ(PlatMutexLockTimeout(&m_, IsCriticalSection() ? 2000 : 100), 0);
  DWORD waited = GetTickCount() - t0;
  if (IsCriticalSection()) {
    EXPECT_LT(waited, 1000u);
  } else {
    EXPECT_GE(waited, 80u);
    EXPECT_LT(waited, 3000u);
  }
  SetEvent(release);
  owner.Join();
  EXPECT_EQ(PlatMutexLockTimeout(&m_, 100), 1);
  PlatMutexUnlock(&m_);
  CloseHandle(held);
  CloseHandle(release);
}

TEST_P(PlatLockKinds, LastUnlockWakesASleeper)
{
  PlatMutexLock(&m_);
  volatile LONG got = 0;
  volatile int32_t depthInside = -1;
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Thread sleeper([&] {
    PlatMutexLock(&m_);
    depthInside = m_.area->depth;
    got = 1;
    WaitForSingleObject(release, INFINITE);
    PlatMutexUnlock(&m_);
  });
  if (GetParam().mutexKind == PLAT_KIND_MUTEX_CV) {
    // The sleeper marks the owner word once it has spun and is about to sleep.
    for (int i = 0; i < 5000 && !(m_.area->owner & (int64_t(1) << 63)); i++)
      Sleep(1);
    EXPECT_NE(m_.area->owner & (int64_t(1) << 63), 0) << "sleeper did not mark the owner word";
    Sleep(20);
  } else {
    Sleep(50);  // long enough to block in the system lock
  }
  PlatMutexUnlock(&m_);
  for (int i = 0; i < 500 && !got; i++)
    Sleep(1);
  EXPECT_EQ(got, 1);
  if (GetParam().mutexKind == PLAT_KIND_MUTEX_CV) {
    EXPECT_EQ(depthInside, 1);
  }
  EXPECT_EQ(PlatMutexLockTimeout(&m_, 0), 0);
  SetEvent(release);
  sleeper.Join();
  EXPECT_EQ(PlatMutexLockTimeout(&m_, 0), 1);
  PlatMutexUnlock(&m_);
  CloseHandle(release);
}

TEST_P(PlatLockKinds, CountingStress)
{
  constexpr int kThreads = 8;
  // A Win32 mutex is a server round trip under Wine: fewer rounds keep the test quick.
  const int kRounds = GetParam().mutexKind == PLAT_KIND_MUTEX_WIN32 ? 1000 : 20000;
  int64_t counter = 0;
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back(new Thread([&, t] {
      for (int i = 0; i < kRounds; i++) {
        if ((i + t) % 7 == 0) {
          PlatMutexGuard outer(&m_);
          PlatMutexGuard inner(&m_);
          counter++;
        } else if (!IsCriticalSection() && i % 5 == 0) {
          while (!PlatMutexLockTimeout(&m_, 1)) {
          }
          counter++;
          PlatMutexUnlock(&m_);
        } else {
          PlatMutexLock(&m_);
          counter++;
          PlatMutexUnlock(&m_);
        }
      }
    }));
  }
  threads.clear();
  EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
}

TEST_P(PlatLockKinds, SemaphoreCounts)
{
  PlatSemaphore s;
  ASSERT_EQ(PlatSemaphoreInit(&s, 0, 100), 1);
  ASSERT_EQ(s.area->kind >> 16, GetParam().semaphoreKind);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(PlatSemaphoreWait(&s, 0), 0);
  EXPECT_LT(GetTickCount() - t0, 500u);
  t0 = GetTickCount();
  EXPECT_EQ(PlatSemaphoreWait(&s, 60), 0);
  EXPECT_GE(GetTickCount() - t0, 40u);

  // Two sleepers and a release of 3: both wake, one unit remains.
  volatile LONG woke = 0;
  Thread a([&] { if (PlatSemaphoreWait(&s, PLAT_WAIT_FOREVER)) InterlockedIncrement(&woke); });
  Thread b([&] { if (PlatSemaphoreWait(&s, 5000)) InterlockedIncrement(&woke); });
  Sleep(50);
  EXPECT_EQ(woke, 0);
  PlatSemaphoreRelease(&s, 3);
  a.Join();
  b.Join();
  EXPECT_EQ(woke, 2);
  EXPECT_EQ(PlatSemaphoreWait(&s, 0), 1);
  EXPECT_EQ(PlatSemaphoreWait(&s, 0), 0);

  // Releases of 0 or less add nothing; a unit released during a timed wait is taken.
  PlatSemaphoreRelease(&s, 0);
  PlatSemaphoreRelease(&s, -2);
  EXPECT_EQ(PlatSemaphoreWait(&s, 0), 0);
  Thread late([&] { Sleep(30); PlatSemaphoreRelease(&s, 1); });
  EXPECT_EQ(PlatSemaphoreWait(&s, 3000), 1);
  // The same without the look at the count before sleeping.
  EXPECT_EQ(PlatSemaphoreWaitNoSpin(&s, 0), 0);
  EXPECT_EQ(PlatSemaphoreWaitNoSpin(&s, 30), 0);
  Thread later([&] { Sleep(30); PlatSemaphoreRelease(&s, 2); });
  EXPECT_EQ(PlatSemaphoreWaitNoSpin(&s, 3000), 1);
  EXPECT_EQ(PlatSemaphoreWaitNoSpin(&s, 0), 1);
  EXPECT_EQ(PlatSemaphoreDestroy(&s), 0);
}

// Two threads hand a token back and forth through two semaphores, some hand-offs at once (the
// waiter still looking at the count) and some after a pause (the waiter asleep), some waits
// sleeping at once: every unit is taken exactly once, and with limits no wait runs out.
TEST_P(PlatLockKinds, SemaphoreHandOffsLoseNothing)
{
  PlatSemaphore ping, pong;
  ASSERT_EQ(PlatSemaphoreInit(&ping, 0, 0x7FFFFFFF), 1);
  ASSERT_EQ(PlatSemaphoreInit(&pong, 0, 0x7FFFFFFF), 1);
  const int kRounds = 3000;
  volatile LONG failed = 0;
  Thread other([&] {
    for (int i = 0; i < kRounds; i++) {
      if (!PlatSemaphoreWait(&ping, i % 2 ? uint32_t(PLAT_WAIT_FOREVER) : 5000u))
        InterlockedIncrement(&failed);
      if (i % 500 == 0)
        Sleep(2);
      PlatSemaphoreRelease(&pong, 1);
    }
  });
  for (int i = 0; i < kRounds; i++) {
    if (i % 700 == 0)
      Sleep(2);
    PlatSemaphoreRelease(&ping, 1);
    auto wait = i % 4 == 1 ? PlatSemaphoreWaitNoSpin : PlatSemaphoreWait;
    if (!wait(&pong, i % 3 ? uint32_t(PLAT_WAIT_FOREVER) : 5000u))
      InterlockedIncrement(&failed);
  }
  other.Join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(PlatSemaphoreWait(&ping, 0), 0);
  EXPECT_EQ(PlatSemaphoreWait(&pong, 0), 0);
  PlatSemaphoreDestroy(&ping);
  PlatSemaphoreDestroy(&pong);
}

// Releases race waiters that are about to sleep: four takers and two releasers, releases of one
// and two units, some right away (a taker still looking at the count or just announcing that it
// sleeps) and some after a pause (takers asleep), waits with and without the look. A release that
// missed a taker going to sleep would leave it waiting with units in the count (its wait runs out):
// every unit is taken exactly once and none is left.
TEST_P(PlatLockKinds, SemaphoreReleasesRaceTakersGoingToSleep)
{
  PlatSemaphore s;
  ASSERT_EQ(PlatSemaphoreInit(&s, 0, 0x7FFFFFFF), 1);
  const int kTakers = 4, kPerTaker = 1500, kReleasers = 2;
  volatile LONG missed = 0;
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < kTakers; t++)
    threads.emplace_back(new Thread([&, t] {
      for (int i = 0; i < kPerTaker; i++) {
        auto wait = (i + t) % 3 == 0 ? PlatSemaphoreWaitNoSpin : PlatSemaphoreWait;
        if (!wait(&s, 10000))
          InterlockedIncrement(&missed);
      }
    }));
  for (int r = 0; r < kReleasers; r++)
    threads.emplace_back(new Thread([&, r] {
      // Units of 1 and 2 that add up to this releaser's share of the takers' units.
      int left = kTakers * kPerTaker / kReleasers;
      for (int i = 0; left > 0; i++) {
        const int n = (i + r) % 5 == 0 && left >= 2 ? 2 : 1;
        PlatSemaphoreRelease(&s, n);
        left -= n;
        if (i % 97 == 0)
          Sleep(1);
        else if (i % 7 == 0)
          for (int k = 0; k < 200; k++)
            PlatPause();
      }
    }));
  threads.clear();
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(PlatSemaphoreWait(&s, 0), 0);
  PlatSemaphoreDestroy(&s);
}

INSTANTIATE_TEST_SUITE_P(All, PlatLockKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                           return std::string(info.param.name);
                         });

TEST(PlatMutex, NeverInitialisedRecordRefusesATimedLock)
{
  PlatMutex m;
  std::memset(&m, 0, sizeof m);
  EXPECT_EQ(PlatMutexLockTimeout(&m, 0), 0);
  PlatSemaphore s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(PlatSemaphoreWait(&s, 0), 0);
}

TEST(PlatMutex, RecordsWorkAtAnyAddress)
{
  // Owners embed the records in packed structures: the area inside is aligned regardless.
  alignas(16) unsigned char raw[sizeof(PlatMutex) + sizeof(PlatSemaphore) + 16];
  for (int shift = 0; shift < 16; shift += 3) {
    PlatMutex *m = reinterpret_cast<PlatMutex *>(raw + shift);
    PlatMutexInit(m, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->area) % 16, 0u);
    EXPECT_GE(reinterpret_cast<unsigned char *>(m->area), m->storage);
    EXPECT_LE(reinterpret_cast<unsigned char *>(m->area) + sizeof(PlatMutexArea),
              m->storage + sizeof m->storage);
    PlatMutexLock(m);
    PlatMutexUnlock(m);
    PlatMutexDestroy(m);
  }
}

TEST(PlatAtomic, ResultsAndArgumentOrder)
{
  volatile int32_t w32 = 3;
  EXPECT_EQ(PlatAtomicAdd32(&w32, 4), 3);
  EXPECT_EQ(PlatAtomicLoad32(&w32), 7);
  EXPECT_EQ(PlatAtomicCas32(&w32, 5, 7), 7);  // new value first, then the expected one
  EXPECT_EQ(w32, 5);
  EXPECT_EQ(PlatAtomicCas32(&w32, 9, 7), 5);  // failed: old value back, word unchanged
  EXPECT_EQ(w32, 5);
  PlatAtomicStore32(&w32, -1);
  EXPECT_EQ(PlatAtomicAdd32(&w32, 1), -1);

  volatile int64_t w64 = int64_t(1) << 40;
  EXPECT_EQ(PlatAtomicAdd64(&w64, 1), int64_t(1) << 40);
  int64_t expected = 12;
  EXPECT_EQ(PlatAtomicCas64(&w64, &expected, 99), 0);
  EXPECT_EQ(expected, (int64_t(1) << 40) + 1);  // reports the current value
  EXPECT_EQ(w64, (int64_t(1) << 40) + 1);
  EXPECT_EQ(PlatAtomicCas64(&w64, &expected, 99), 1);
  EXPECT_EQ(PlatAtomicLoad64(&w64), 99);
  EXPECT_EQ(PlatAtomicExchange64(&w64, INT64_MIN), 99);
  EXPECT_EQ(w64, INT64_MIN);
}

}  // namespace
