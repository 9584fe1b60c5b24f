// Native stand-in for the test helpers: media paths, scratch folders and threads over POSIX.
#include "testsupport.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velktest {

// Gives an empty string when the variable is unset or empty, or when the file does not exist, so
// one check covers all three.
std::string MediaPath(const std::string &relative)
{
  const char *root = std::getenv("VELK_TESTMEDIA");
  if (!root || !*root)
    return "";
  std::string path = std::string(root) + "/" + relative;
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? path : "";
}

std::string BinDir()
{
  char module[4096];
  ssize_t n = readlink("/proc/self/exe", module, sizeof(module) - 1);
  // readlink adds no terminator, so its length bounds the string; a failure leaves it empty and
  // the folder becomes ".".
  std::string path(module, n > 0 ? size_t(n) : 0);
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ScratchDir()
{
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Parameterized tests have slashes in their names, which would otherwise add folder levels.
  for (char &c : name)
    if (c == '/' || c == '\\')
      c = '_';
  std::string dir = BinDir() + "/scratch";
  // mkdir makes one level at a time, so the parent comes first.
  mkdir(dir.c_str(), 0777);
  dir += "/" + name;
  std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not empty %s\n", dir.c_str());
  mkdir(dir.c_str(), 0777);
  return dir;
}

// Child processes are the Windows programs' business; nothing runs them natively.
uint32_t RunProcess(const std::string &, uint32_t) { return 0xFFFFFFFFu; }

static void *ThreadTrampoline(void *p)
{
  (*static_cast<std::function<void()> *>(p))();
  return nullptr;
}

// Natively a thread cannot start suspended: it starts at Resume() (or at once).
Thread::Thread(std::function<void()> fn, bool suspended) : fn_(std::move(fn)), handle_(nullptr)
{
  if (!suspended)
    Resume();
}
Thread::~Thread() { Join(); }
void Thread::Resume()
{
  // A running thread is not started twice.
  if (handle_)
    return;
  pthread_t *t = new pthread_t;
  // The thread works on this object's own fn_, so the object must stay in place until joined; the
  // destructor sees to that.
  pthread_create(t, nullptr, ThreadTrampoline, &fn_);
  handle_ = t;
}
void Thread::Join()
{
  if (!handle_)
    return;
  pthread_t *t = static_cast<pthread_t *>(handle_);
  pthread_join(*t, nullptr);
  delete t;
  handle_ = nullptr;
}
// Polls about once a millisecond, so zero checks just once. A thread that was never started counts
// as done.
bool Thread::Done(uint32_t ms)
{
  if (!handle_)
    return true;
  pthread_t *t = static_cast<pthread_t *>(handle_);
  for (uint32_t waited = 0; pthread_tryjoin_np(*t, nullptr) != 0; waited++) {
    if (waited >= ms)
      return false;
    usleep(1000);
  }
  // The successful try has already joined the thread, so the handle is cleared to keep Join from
  // doing it again.
  delete t;
  handle_ = nullptr;
  return true;
}

}  // namespace velktest
