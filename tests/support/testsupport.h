// Helpers shared by the test executables: test media, scratch files and child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velktest {

// Full path of a file under the shared test media folder, or "" when the folder is absent.
std::string MediaPath(const std::string &relative);

// Skips the current test, loudly, when a test-media file is missing.
#define VELK_REQUIRE_MEDIA(var, relative)                                                    \
  std::string var = ::velktest::MediaPath(relative);                                         \
  if (var.empty()) {                                                                         \
    std::fprintf(stderr, "*** SKIPPED: test media '%s' is absent\n", (relative));            \
    GTEST_SKIP() << "test media absent: " << (relative);                                     \
  }

// A fresh, empty scratch folder for the running test (removed by the next run's set-up).
std::string ScratchDir();

// A window's part of the screen, after a full redraw, as a 24-bit BMP at path, or an RGB PNG
// when the path ends in ".png" (a screenshot for a person to look at; nothing is checked).
void SaveWindowShot(void *window, const std::string &path);
// The same into the kept screenshot folder: $VELK_SHOTS, else "shots" beside the test programs.
void SaveDialogShot(void *window, const std::string &name);

// A window's title ("" for none).
std::string WindowTitle(void *window);

// Drives a modal window of this thread (the dialog a call under test shows, or a message box)
// from a thread timer while that call runs. Each tick looks among this thread's visible windows
// for one whose title begins with `prefix`; once the same window has been seen on `settleTicks`
// ticks in a row, `step` runs on it, once. Focus and activation play no part: any other program
// on the display may hold the foreground while the window is up.
// A window that has not come within `limitMs`, or a call that is still running then (something the
// steps opened stays open), fails the running test with what the thread shows, and every dialog of
// the thread is ended so that the call returns instead of waiting forever. A call that returns
// before the step ran fails the test as well.
class DialogDriver {
public:
  DialogDriver(std::string prefix, std::function<void(void *window)> step, int settleTicks = 1,
               uint32_t limitMs = 60000);
  ~DialogDriver();  // stops the timer
  DialogDriver(const DialogDriver &) = delete;
  DialogDriver &operator=(const DialogDriver &) = delete;
  void Tick();  // one timer tick (the timer calls it)

private:
  void GiveUp();
  std::string prefix_;
  std::function<void(void *)> step_;
  int settleTicks_, seenTicks_ = 0;
  uint32_t limitMs_;
  uint64_t start_;
  uintptr_t timer_;
  void *seen_ = nullptr;
  bool busy_ = false, stepped_ = false, gaveUp_ = false;
};

// Runs a command line, waits up to timeoutMs, and returns its full exit code
// (0xFFFFFFFF when it could not be started or did not end in time).
uint32_t RunProcess(const std::string &commandLine, uint32_t timeoutMs = 60000);

// A Win32 thread running a function; the destructor joins it. Started suspended on request, so
// that a test can set its priority before it runs.
class Thread {
public:
  explicit Thread(std::function<void()> fn, bool suspended = false);
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;
  void Resume();
  void Join();
  bool Done(uint32_t ms = 0);  // true once the thread has ended
  void *Handle() const { return handle_; }

private:
  std::function<void()> fn_;
  void *handle_;
};

// A small repeatable generator for tables of generated cases: gen(n) is below n.
struct CaseGenerator {
  uint32_t seed;
  uint32_t operator()(uint32_t n)
  {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  }
};

// Folder of the test executables (where velkrun.exe and the programs under test live).
std::string BinDir();

}  // namespace velktest
