// The millisecond clock: the performance counter, checked on every call against the tick count
// so that a jumping counter cannot carry the clock away, and never running backwards.
#include "foundation/platform/plat_internal.h"

#include <mmsystem.h>

namespace {

constexpr int32_t kMaxDrift = 200;            // ms the counter may disagree with the ticks
constexpr uint32_t kBehind = 0xC0000000u;     // a step this large means "earlier than last"

int SystemFrequency(uint64_t *f)
{
  LARGE_INTEGER v;
  if (!QueryPerformanceFrequency(&v) || v.QuadPart <= 0)
    return 0;
  *f = uint64_t(v.QuadPart);
  return 1;
}

uint64_t SystemCounter()
{
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return uint64_t(v.QuadPart);
}

uint32_t SystemTicks()
{
  return GetTickCount();
}

uint32_t SystemMmTime()
{
  return timeGetTime();
}

struct TimerState {
  bool started;
  uint64_t frequency;  // 0: multimedia-timer mode
  uint64_t base;
  uint32_t offset;
  uint32_t last;
  uint32_t lastTick;
};

SRWLOCK g_lock = SRWLOCK_INIT;
TimerState g_state;

uint32_t ReadMultimedia(TimerState &s)
{
  uint32_t value = g_timerSources.mmTime() - s.offset;
  if (value - s.last > kBehind)
    return s.last;
  s.last = value;
  return value;
}

uint32_t ReadCounter(TimerState &s)
{
  uint64_t c = g_timerSources.counter();
  uint32_t t = g_timerSources.ticks();
  uint64_t elapsed = (c - s.base) * 1000 / s.frequency;
  uint32_t candidate = s.offset + uint32_t(elapsed);
  uint32_t expected = s.last + (t - s.lastTick);
  int32_t d = int32_t(expected - candidate);
  if (d > kMaxDrift || d < -kMaxDrift) {
    // Re-base the counter so that it agrees with the tick count from now on.
    s.offset += uint32_t(d);
    candidate = expected;
  }
  if (candidate - s.last > kBehind)
    return s.last;
  s.lastTick = t;
  s.last = candidate;
  return candidate;
}

uint32_t FirstRead(TimerState &s)
{
  s.started = true;
  char value[16];
  DWORD n = GetEnvironmentVariableA("VELK_USE_TGT", value, sizeof value);
  bool multimedia = n > 0 && n < sizeof value && value[0] == '1';
  uint64_t frequency = 0;
  if (multimedia || !g_timerSources.frequency(&frequency)) {
    s.frequency = 0;
    s.last = 0;
    s.offset = g_timerSources.mmTime();
    return ReadMultimedia(s);
  }
  s.frequency = frequency;
  s.base = g_timerSources.counter();
  s.offset = 0;
  s.last = 0;
  s.lastTick = g_timerSources.ticks();
  return 0;
}

}  // namespace

const TimerSources g_timerSystemDefaults = {SystemFrequency, SystemCounter, SystemTicks,
                                            SystemMmTime};
TimerSources g_timerSources = g_timerSystemDefaults;

uint32_t TimerMsRead()
{
  AcquireSRWLockExclusive(&g_lock);
  TimerState &s = g_state;
  uint32_t value = !s.started ? FirstRead(s) : s.frequency ? ReadCounter(s) : ReadMultimedia(s);
  ReleaseSRWLockExclusive(&g_lock);
  return value;
}

void TimerResetForTest()
{
  AcquireSRWLockExclusive(&g_lock);
  g_state = TimerState();
  ReleaseSRWLockExclusive(&g_lock);
}
