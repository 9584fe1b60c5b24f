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
// The title of this thread's active window ("" when there is none), and the window itself.
std::string ActiveWindowTitle(void **window = nullptr);
// The same into the kept screenshot folder: $VELK_SHOTS, else "shots" beside the test programs.
void SaveDialogShot(void *window, const std::string &name);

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
