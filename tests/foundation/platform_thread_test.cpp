// Platform threads: names, the naming switch, priorities, the 1 ms timer-resolution rule, joins.
#include "foundation/platform/plat_internal.h"
#include "testsupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the fake system functions saw.
struct Seen {
  // LONG and volatile because the fakes bump these with InterlockedIncrement from whichever thread
  // makes the call.
  volatile LONG begins, ends, debuggerNotices;
  // Holds only the last text passed in and is written without a lock, so its content is meaningful
  // only when a test names a single thread.
  WCHAR description[64];
  volatile LONG descriptions;
};
Seen g_seen;
bool g_debuggerPresent;

UINT WINAPI FakeBegin(UINT ms)
{
  // Requests for any other period leave the counters alone, so a wrong resolution shows up as a
  // missing begin or end.
  if (ms == 1)
    InterlockedIncrement(&g_seen.begins);
  return 0;
}
UINT WINAPI FakeEnd(UINT ms)
{
  if (ms == 1)
    InterlockedIncrement(&g_seen.ends);
  return 0;
}
HRESULT WINAPI FakeSetDescription(HANDLE, PCWSTR text)
{
  // The limit of 64 includes the terminator. A name longer than 31 characters would therefore
  // arrive visibly too long instead of being cut here.
  lstrcpynW(g_seen.description, text, 64);
  InterlockedIncrement(&g_seen.descriptions);
  return S_OK;
}
BOOL WINAPI FakeIsDebuggerPresent()
{
  return g_debuggerPresent;
}

// Matches on the function name alone and ignores the module. All other names go to the real
// lookup, so threads are still created and joined by the system.
void *FakeLookup(const char *module, const char *name)
{
  if (!std::strcmp(name, "timeBeginPeriod"))
    return reinterpret_cast<void *>(FakeBegin);
  if (!std::strcmp(name, "timeEndPeriod"))
    return reinterpret_cast<void *>(FakeEnd);
  if (!std::strcmp(name, "SetThreadDescription"))
    return reinterpret_cast<void *>(FakeSetDescription);
  if (!std::strcmp(name, "IsDebuggerPresent"))
    return reinterpret_cast<void *>(FakeIsDebuggerPresent);
  return g_platSystemDefaults.lookup(module, name);
}

class PlatThreads : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::memset(&g_seen, 0, sizeof g_seen);
    g_debuggerPresent = false;
    PlatResetForTest();
    g_platSeams.lookup = FakeLookup;
    // Passing null deletes the variable, so a value inherited from the surrounding shell cannot
    // switch naming off for these tests.
    SetEnvironmentVariableA("VELK_NO_SET_THREAD_NAMES", nullptr);
  }
  void TearDown() override
  {
    SetEnvironmentVariableA("VELK_NO_SET_THREAD_NAMES", nullptr);
    // The seams are process-wide: without putting the defaults back, later tests would still run
    // on the fakes.
    g_platSeams = g_platSystemDefaults;
    PlatResetForTest();
  }
};

// The integer travels inside the pointer itself, so nothing has to outlive the call; a null
// argument comes back as 0.
int32_t ReturnArg(void *arg)
{
  return int32_t(reinterpret_cast<intptr_t>(arg));
}

// Waits for an event, then returns 7.
int32_t WaitForEvent(void *event)
{
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 7;
}

TEST_F(PlatThreads, LongNameIsCutAfter31Characters)
{
  const char *name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40 characters
  PlatThread t;
  ASSERT_EQ(PlatThreadCreate(&t, ReturnArg, reinterpret_cast<void *>(42), 0, 3, 0, name), 1);
  EXPECT_EQ(PlatThreadJoin(&t), 42);
  // The name is still readable after the join. 26 letters plus the digits 01234 make the 31
  // characters kept.
  EXPECT_STREQ(PlatThreadGetName(&t), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(g_seen.descriptions, 1);
  EXPECT_EQ(std::wstring(g_seen.description), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(t.area->handle, INVALID_HANDLE_VALUE);
}

TEST_F(PlatThreads, NameReadBackFromTheSystem)
{
  typedef HRESULT(WINAPI * GetDescriptionFn)(HANDLE, PWSTR *);
  // Looked up at run time because older systems lack the function, and linking against it would
  // stop the executable from loading there.
  auto getDescription = reinterpret_cast<GetDescriptionFn>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
  if (!getDescription)
    GTEST_SKIP() << "this system keeps no thread descriptions";
  // SetUp installed the fake lookup, which would swallow the name; the real one is needed for it
  // to reach the system.
  g_platSeams.lookup = g_platSystemDefaults.lookup;
  PlatThread t;
  struct Arg {
    decltype(getDescription) get;
    WCHAR seen[64];
  } arg = {getDescription, {0}};
  // The thread reads its own description, so the test passes only if the name is in place by the
  // time the body looks. The join below must precede any use of arg and keeps it alive long
  // enough.
  ASSERT_EQ(PlatThreadCreate(
                &t,
                [](void *p) -> int32_t {
                  Arg *a = static_cast<Arg *>(p);
                  PWSTR text = nullptr;
                  if (SUCCEEDED(a->get(GetCurrentThread(), &text)) && text) {
                    lstrcpynW(a->seen, text, 64);
                    // GetThreadDescription allocates the text and leaves the caller to release it
                    // with LocalFree.
                    LocalFree(text);
                  }
                  return 0;
                },
                &arg, 0, 3, 0, "ZarvoAsy:NameThatIsFarTooLongToKeepWhole"),
            1);
  PlatThreadJoin(&t);
  EXPECT_EQ(std::wstring(arg.seen), L"ZarvoAsy:NameThatIsFarTooLongTo");
}

TEST_F(PlatThreads, NamingSwitch)
{
  struct Case {
    const char *value;
    LONG named;
  } cases[] = {{nullptr, 1}, {"0", 1}, {"1", 0}, {"1yes", 0}, {"", 1}};
  for (const Case &c : cases) {
    PlatResetForTest();  // the switch is decided by the first creation after this
    // SetUp zeroes the counter once per test, not once per case, so each case has to start from 0
    // itself.
    g_seen.descriptions = 0;
    SetEnvironmentVariableA("VELK_NO_SET_THREAD_NAMES", c.value);
    PlatThread t;
    ASSERT_EQ(PlatThreadCreate(&t, ReturnArg, nullptr, 0, 3, 0, "Zarvo IO"), 1);
    PlatThreadJoin(&t);
    EXPECT_EQ(g_seen.descriptions, c.named) << (c.value ? c.value : "(absent)");
  }
  // An unnamed thread is never named.
  PlatResetForTest();
  SetEnvironmentVariableA("VELK_NO_SET_THREAD_NAMES", nullptr);
  g_seen.descriptions = 0;
  PlatThread t;
  ASSERT_EQ(PlatThreadCreate(&t, ReturnArg, nullptr, 0, 3, 0, nullptr), 1);
  PlatThreadJoin(&t);
  EXPECT_EQ(g_seen.descriptions, 0);
}

TEST_F(PlatThreads, DebuggerNamingNoticeIsSwallowed)
{
  g_debuggerPresent = true;
  PlatThread threads[4];
  for (PlatThread &t : threads)
    ASSERT_EQ(PlatThreadCreate(&t, ReturnArg, reinterpret_cast<void *>(5), 0, 3, 0, "Zarvo Snd"),
              1);
  // Getting 5 back from each join shows that the body ran normally even though a debugger was
  // reported.
  for (PlatThread &t : threads)
    EXPECT_EQ(PlatThreadJoin(&t), 5);
  EXPECT_EQ(g_seen.descriptions, 4);
}

TEST_F(PlatThreads, TimerResolutionHeldWhileAnyThreadLives)
{
  // Manual reset, so one SetEvent frees both threads; an auto-reset event would let one through
  // and leave the other join hanging.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PlatThread a, b;
  ASSERT_EQ(PlatThreadCreate(&a, WaitForEvent, release, 32 * 1024, 4, 0, "a"), 1);
  EXPECT_EQ(g_seen.begins, 1);
  ASSERT_EQ(PlatThreadCreate(&b, WaitForEvent, release, 96 * 1024, 5, 0, "b"), 1);
  EXPECT_EQ(g_seen.begins, 1);
  EXPECT_EQ(PlatLiveThreadCount(), 2);
  SetEvent(release);
  EXPECT_EQ(PlatThreadJoin(&a), 7);
  // Both threads were released together, so b may already have returned by now. The expected 0
  // therefore relies on the live count falling at the join, not when the body ends.
  EXPECT_EQ(g_seen.ends, 0);
  EXPECT_EQ(PlatThreadJoin(&b), 7);
  EXPECT_EQ(g_seen.ends, 1);
  EXPECT_EQ(g_seen.begins, 1);
  EXPECT_EQ(PlatLiveThreadCount(), 0);
  CloseHandle(release);
}

TEST_F(PlatThreads, OverlappingThreadsOnManyCreators)
{
  // Creations and joins on several threads keep the count exact: one begin per rise from zero,
  // one end per fall to zero.
  constexpr int kCreators = 8;
  {
    // Declared in an inner scope so that the creators are gone before the totals are read.
    std::vector<std::unique_ptr<velktest::Thread>> creators;
    for (int c = 0; c < kCreators; c++)
      creators.emplace_back(new velktest::Thread([] {
        for (int i = 0; i < 20; i++) {
          PlatThread t;
          if (PlatThreadCreate(&t, ReturnArg, nullptr, 0, 3, 0, nullptr))
            PlatThreadJoin(&t);
        }
      }));
  }
  EXPECT_EQ(PlatLiveThreadCount(), 0);
  // The exact number depends on how the threads overlap: anything from 1 to 160 (8 creators with
  // 20 threads each) is possible, so only the balance with the ends is checked exactly.
  EXPECT_GE(g_seen.begins, 1);
  EXPECT_EQ(g_seen.begins, g_seen.ends);
}

TEST_F(PlatThreads, PriorityCodesAndStack)
{
  // Codes 1 to 5 map to the system value code - 3, for example 4 gives 1; the codes outside that
  // range, 0 and 9, give normal priority, 0.
  struct Case {
    int code;
    int system;
  } cases[] = {{1, -2}, {2, -1}, {3, 0}, {4, 1}, {5, 2}, {0, 0}, {9, 0}};
  for (const Case &c : cases) {
    PlatThread t;
    ASSERT_EQ(PlatThreadCreate(
                  &t, [](void *) -> int32_t { return GetThreadPriority(GetCurrentThread()); },
                  nullptr, 0, c.code, 0, nullptr),
              1);
    EXPECT_EQ(PlatThreadJoin(&t), c.system) << "code " << c.code;
  }
  // A requested stack is committed in full: a decoder may use most of it at once.
  PlatThread t;
  ASSERT_EQ(PlatThreadCreate(
                &t,
                [](void *) -> int32_t {
                  volatile unsigned char big[600 * 1024];
                  // Touches one byte in each 4096-byte page of the 600 KB. Each index is a
                  // multiple of 4096, so its low byte is 0, which is why the join below expects 0.
                  for (size_t i = 0; i < sizeof big; i += 4096)
                    big[i] = uint8_t(i);
                  return big[4096];
                },
                nullptr, 1024 * 1024, 3, 1, nullptr),
            1);
  EXPECT_EQ(PlatThreadJoin(&t), 0);
}

TEST(PlatAdjustPriority, Table)
{
  // Results are held within 1 to 5, as in 4 + 9 giving 5, while a code already outside that range
  // comes back unchanged. The last two rows use the extreme steps, where a plain 32-bit 3 +
  // 0x7FFFFFFF would overflow before it could be limited.
  struct Case {
    int code, step, result;
  } cases[] = {
      {5, 1, 5},  {1, -3, 1}, {3, -1, 2},         {3, 1, 4},          {3, 2, 5}, {2, 1, 3},
      {4, 9, 5},  {0, 1, 0},  {6, -1, 6},         {-1, 2, -1},        {3, 0, 3},
      {3, 0x7FFFFFFF, 5},     {3, int(0x80000000), 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(PlatAdjustPriority(c.code, c.step), c.result) << c.code << " by " << c.step;
}

TEST(PlatSleep, ShortSleepsRunAtHighestPriority)
{
  // The priority is watched for the whole sleep, so a loaded machine that starts the sleeper
  // late cannot make the check miss it.
  struct Case {
    uint32_t ms;
    bool raised;
  } cases[] = {{30, true}, {31, false}, {1, true}};
  for (const Case &c : cases) {
    bool seenHighest = false;
    // A 1 ms window can pass unseen on a loaded machine: try it many times.
    for (int attempt = 0; attempt < 50 && seenHighest != c.raised; attempt++) {
      // Not a value the checks accept, so a missing write fails the comparison at the end.
      int after = 99;
      volatile LONG done = 0;
      velktest::Thread sleeper(
          [&] {
            PlatSleep(c.ms);
            after = GetThreadPriority(GetCurrentThread());
            // Set last, so the watching loop cannot end before the priority has been recorded.
            done = 1;
          },
          true);
      // Done before Resume, so the sleeper never runs at another starting priority. Below normal
      // also tells a true restore apart from a plain reset to normal.
      SetThreadPriority(sleeper.Handle(), THREAD_PRIORITY_BELOW_NORMAL);
      sleeper.Resume();
      while (!done) {
        int now = GetThreadPriority(sleeper.Handle());
        if (now == THREAD_PRIORITY_HIGHEST)
          seenHighest = true;
        else
          EXPECT_EQ(now, THREAD_PRIORITY_BELOW_NORMAL) << c.ms << " ms";
        // Gives up the processor between looks, so the polling does not starve the lower-priority
        // sleeper.
        SwitchToThread();
      }
      sleeper.Join();
      EXPECT_EQ(after, THREAD_PRIORITY_BELOW_NORMAL) << c.ms << " ms: priority not restored";
    }
    EXPECT_EQ(seenHighest, c.raised) << c.ms << " ms";
  }
  // These two calls only have to return; nothing about them is measured.
  PlatSleep(0);
  PlatPause();
}

}  // namespace
