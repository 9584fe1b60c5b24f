// The millisecond clock, driven through injected counter, tick and multimedia-timer sources.
#include "foundation/platform/plat_internal.h"
#include "testsupport.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Reading {
  // Run multiplies this by the counts per millisecond of the frequency under test.
  uint64_t counter;  // counts of a 1 kHz counter, so one count is one millisecond
  uint32_t tick;
  uint32_t expected;
};

// Scripted readings for the fake sources, each list with its own index. The fakes use at(), so a
// read beyond the script throws instead of returning stray memory.
std::vector<uint64_t> g_counters;
std::vector<uint32_t> g_ticks, g_mmTimes;
size_t g_nextCounter, g_nextTick, g_nextMm;
uint64_t g_frequency;

int FakeFrequency(uint64_t *f)
{
  *f = g_frequency;
  // A frequency of 0 reports that there is no performance counter, which makes the clock use the
  // multimedia timer.
  return g_frequency != 0;
}
uint64_t FakeCounter()
{
  return g_counters.at(g_nextCounter++);
}
uint32_t FakeTicks()
{
  return g_ticks.at(g_nextTick++);
}
uint32_t FakeMmTime()
{
  return g_mmTimes.at(g_nextMm++);
}

class Timer : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Clears a value inherited from the environment, which could otherwise select the other clock
    // mode.
    SetEnvironmentVariableA("VELK_USE_TGT", nullptr);
    g_timerSources = {FakeFrequency, FakeCounter, FakeTicks, FakeMmTime};
    TimerResetForTest();
  }
  void TearDown() override
  {
    SetEnvironmentVariableA("VELK_USE_TGT", nullptr);
    g_timerSources = g_timerSystemDefaults;
    // Resets after the real sources are back, so no state from the fakes carries over into later
    // reads.
    TimerResetForTest();
  }
  // Feeds the readings one call at a time and checks every result.
  void Run(const std::vector<Reading> &readings, uint64_t frequency = 1000)
  {
    TimerResetForTest();
    g_frequency = frequency;
    g_counters.clear();
    g_ticks.clear();
    g_nextCounter = g_nextTick = 0;
    for (const Reading &r : readings) {
      // Scales milliseconds to counts: at 10 MHz one millisecond is 10000 counts. The division is
      // whole, so the frequency must be a multiple of 1000.
      g_counters.push_back(r.counter * (frequency / 1000));
      g_ticks.push_back(r.tick);
    }
    for (size_t i = 0; i < readings.size(); i++)
      EXPECT_EQ(TimerMsRead(), readings[i].expected) << "reading " << i;
  }
};

TEST_F(Timer, CounterModeSequences)
{
  // Counter and tick advances are compared on each call. When they differ by more than 200 ms the
  // tick advance is used: 10 to 1020 on the counter against 10 ticks gives 20. Later readings
  // continue from that corrected base, so 1025 reads as 25.
  struct Case {
    const char *name;
    std::vector<Reading> readings;
  } cases[] = {
      {"first call is 0 and the counter is followed through coarse ticks",
       {{5000, 90000, 0}, {5003, 90000, 3}, {5017, 90016, 17}, {5150, 90016, 150},
        {5151, 90032, 151}}},
      {"a jump of 1000 ms is re-based by the tick count",
       {{0, 1000, 0}, {10, 1010, 10}, {1020, 1020, 20}, {1025, 1025, 25}, {1125, 1125, 125}}},
      {"a disagreement of exactly 200 ms keeps the counter",
       {{0, 0, 0}, {200, 0, 200}, {401, 0, 200}, {402, 0, 201}}},
      {"a counter that falls back 1000 ms is re-based forwards",
       {{2000, 0, 0}, {2100, 100, 100}, {1110, 110, 110}, {1120, 120, 120}}},
      {"never backwards: a candidate 5 ms behind returns the last value",
       {{0, 0, 0}, {100, 100, 100}, {95, 100, 100}, {120, 120, 120}}},
      {"the tick count wraps around 32 bits",
       {{0, 0xFFFFFFF0u, 0}, {20, 4, 20}, {2020, 24, 40}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.readings);
    Run(c.readings, 10000000);  // the same at a 10 MHz counter
  }
}

TEST_F(Timer, MultimediaTimerMode)
{
  // Selected by VELK_USE_TGT=1, relative to the first call, never backwards.
  SetEnvironmentVariableA("VELK_USE_TGT", "1");
  g_frequency = 1000;
  // The first call uses two readings, 5000 as the base and 5002 as the time, and so returns 2. The
  // later 5006 lies behind 5010, so 10 is returned again.
  g_mmTimes = {5000, 5002, 5010, 5006, 5020};
  g_nextMm = 0;
  EXPECT_EQ(TimerMsRead(), 2u);
  EXPECT_EQ(TimerMsRead(), 10u);
  EXPECT_EQ(TimerMsRead(), 10u);
  EXPECT_EQ(TimerMsRead(), 20u);

  // Also chosen when there is no performance counter; "0" keeps the counter.
  SetEnvironmentVariableA("VELK_USE_TGT", nullptr);
  TimerResetForTest();
  g_frequency = 0;
  g_mmTimes = {100, 100, 150};
  g_nextMm = 0;
  EXPECT_EQ(TimerMsRead(), 0u);
  EXPECT_EQ(TimerMsRead(), 50u);

  SetEnvironmentVariableA("VELK_USE_TGT", "0");
  // Run supplies only counter and tick readings, so the result 7 shows that the counter is in use.
  Run({{0, 0, 0}, {7, 7, 7}});
}

TEST_F(Timer, RealClockIsMonotonicAcrossThreads)
{
  g_timerSources = g_timerSystemDefaults;
  TimerResetForTest();
  EXPECT_EQ(TimerMsRead(), 0u);
  constexpr int kThreads = 8;
  volatile LONG backwards = 0;
  {
    std::vector<std::unique_ptr<velktest::Thread>> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back(new velktest::Thread([&] {
        uint32_t last = TimerMsRead();
        for (int i = 0; i < 100000; i++) {
          uint32_t now = TimerMsRead();
          // The difference is unsigned, so a step back by 1 becomes 0xFFFFFFFF and exceeds the
          // limit, while normal forward steps stay far below it.
          if (now - last > 0xC0000000u)
            InterlockedIncrement(&backwards);
          last = now;
        }
      }));
  }
  EXPECT_EQ(backwards, 0);
  uint32_t before = TimerMsRead();
  Sleep(50);
  uint32_t elapsed = TimerMsRead() - before;
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 2000u);
}

}  // namespace
