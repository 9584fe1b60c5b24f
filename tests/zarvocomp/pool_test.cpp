// Encoder worker pool: thread counts of a fresh process, thread indices of all-thread calls,
// a long single job beside an all-thread call, and several callers at once.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "zarvocomp/intake.h"

namespace {

// Tests the worker pool through callbacks that record which index and thread they ran on.
// RecordIndex fills an IndexRecord during an all-thread call, and the test compares its mask and
// counts with the returned thread count. RunLong instead holds a worker until its event is set,
// which lets a test look at the pool while one slot is busy. The tests named DISABLED_ run only in
// the child process that FreshProcess starts, and there ThreadCounts has to come first, because
// the other one starts a worker.
struct IndexRecord {
  std::atomic<uint64_t> mask{0};
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> duplicates{0};
  std::atomic<uint32_t> callerIndex{99};
  DWORD callerThread = 0;
};

// fetch_or returns the mask as it was before, so a bit already set means the index was handed out
// twice. Index must stay below 64 for the shift to be valid.
void RecordIndex(void *argument, uint32_t index)
{
  IndexRecord *r = static_cast<IndexRecord *>(argument);
  uint64_t bit = 1ull << index;
  if (r->mask.fetch_or(bit) & bit)
    r->duplicates++;
  r->calls++;
  if (GetCurrentThreadId() == r->callerThread)
    r->callerIndex = index;
}

struct LongJob {
  HANDLE release;
  std::atomic<uint32_t> index{99};
  std::atomic<DWORD> thread{0};
  std::atomic<int> started{0};
};

void RunLong(void *argument, uint32_t index)
{
  LongJob *j = static_cast<LongJob *>(argument);
  j->index = index;
  j->thread = GetCurrentThreadId();
  // Set last, so a thread that sees started also sees the index and thread stored above.
  j->started = 1;
  WaitForSingleObject(j->release, INFINITE);
}

// Runs in a child process of its own (see FreshProcess below): nothing has touched the pool.
TEST(DISABLED_ZarvoCompPoolFresh, ThreadCounts)
{
  int32_t processors = int32_t(PlatGetProcessorCount());
  if (processors > 64)
    processors = 64;
  EXPECT_EQ(ZarvoCompPoolWorkersStarted(), 0u);
  EXPECT_EQ(ZarvoCompSetThreadCount(0), processors);
  EXPECT_EQ(ZarvoCompGetThreadCount(), processors);
  EXPECT_EQ(ZarvoCompSetThreadCount(4), processors);
  // The setter returns the previous count, and 100 is out of range, so the 4 stays in force.
  EXPECT_EQ(ZarvoCompSetThreadCount(100), 4);
  EXPECT_EQ(ZarvoCompGetThreadCount(), 4);
  EXPECT_EQ(ZarvoCompSetThreadCount(-1), 4);
  EXPECT_EQ(ZarvoCompPoolWorkersStarted(), 0u) << "setting counts starts no thread";
}

TEST(ZarvoCompPool, FreshProcess)
{
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  // The filter matches only the disabled suite, so the child does not run FreshProcess again and
  // start further children.
  std::string line = std::string("\"") + exe +
                     "\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_ZarvoCompPoolFresh.*";
  EXPECT_EQ(velktest::RunProcess(line), 0u);
}

TEST(DISABLED_ZarvoCompPoolFresh, OneThreadRunsOnTheCallerOnly)
{
  ZarvoCompSetThreadCount(1);
  IndexRecord r;
  r.callerThread = GetCurrentThreadId();
  EXPECT_EQ(ZarvoCompRunOnAllThreads(RecordIndex, &r), 1u);
  EXPECT_EQ(r.calls.load(), 1u);
  EXPECT_EQ(r.callerIndex.load(), 0u);
  EXPECT_EQ(ZarvoCompPoolWorkersStarted(), 1u) << "only worker 0 exists";
}

TEST(ZarvoCompPool, AllThreadCallsUseEveryIndexOnce)
{
  for (int32_t threads : {2, 4, 8, 3}) {
    ZarvoCompSetThreadCount(threads);
    for (int round = 0; round < 50; ++round) {
      IndexRecord r;
      r.callerThread = GetCurrentThreadId();
      ASSERT_EQ(ZarvoCompRunOnAllThreads(RecordIndex, &r), uint32_t(threads));
      EXPECT_EQ(r.calls.load(), uint32_t(threads));
      EXPECT_EQ(r.duplicates.load(), 0u);
      // With 3 threads the mask must be 8 - 1 = 7: bits 0 to 2 and nothing above.
      EXPECT_EQ(r.mask.load(), (1ull << threads) - 1);
      EXPECT_LT(r.callerIndex.load(), uint32_t(threads));
    }
  }
}

TEST(ZarvoCompPool, LongSingleJobLeavesItsIndexToTheCaller)
{
  ZarvoCompSetThreadCount(4);
  LongJob job;
  job.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ZarvoCompJobWait wait{};
  ZarvoCompRunJob(RunLong, &job, &wait);
  ASSERT_NE(wait.handle, nullptr);
  // Until the job runs, its index is still 99 and the comparison below would mean nothing.
  while (!job.started)
    Sleep(1);
  IndexRecord r;
  r.callerThread = GetCurrentThreadId();
  EXPECT_EQ(ZarvoCompRunOnAllThreads(RecordIndex, &r), 4u);
  EXPECT_EQ(r.mask.load(), 0xFull);
  EXPECT_EQ(r.callerIndex.load(), job.index.load())
      << "the busy worker's slot is the one index no worker of the call holds";
  // The event must be set before the wait, since RunLong does not return without it, and closed
  // only after the wait, when the job no longer uses it.
  SetEvent(job.release);
  ZarvoCompWaitJob(&wait);
  EXPECT_EQ(wait.handle, nullptr);
  CloseHandle(job.release);
}

TEST(ZarvoCompPool, WaitWithoutAJobReturnsAtOnce)
{
  ZarvoCompJobWait wait{};
  ZarvoCompWaitJob(&wait);
  ZarvoCompWaitJob(nullptr);
  EXPECT_EQ(wait.handle, nullptr);
}

void CountUp(void *argument, uint32_t)
{
  static_cast<std::atomic<uint32_t> *>(argument)->fetch_add(1);
}

TEST(ZarvoCompPool, TwoCallersAtOnceNeverShareAWorker)
{
  ZarvoCompSetThreadCount(4);
  std::atomic<uint32_t> bad{0}, singles{0};
  auto allThreads = [&] {
    for (int i = 0; i < 300; ++i) {
      IndexRecord r;
      r.callerThread = GetCurrentThreadId();
      uint32_t n = ZarvoCompRunOnAllThreads(RecordIndex, &r);
      // The record belongs to this call alone, so an index missing, repeated or delivered to the
      // other caller's record makes the counts or the mask disagree with n.
      if (r.duplicates || r.calls != n || r.mask != (1ull << n) - 1)
        bad++;
    }
  };
  auto singleJobs = [&] {
    for (int i = 0; i < 300; ++i) {
      ZarvoCompJobWait wait{};
      ZarvoCompRunJob(CountUp, &singles, &wait);
      ZarvoCompWaitJob(&wait);
    }
  };
  {
    // The inner scope ends the thread objects before the counters are read.
    velktest::Thread a(allThreads), b(allThreads), c(singleJobs);
  }
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(singles.load(), 300u) << "every single job ran before its wait returned";
}

}  // namespace
