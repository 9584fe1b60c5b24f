// Native (Linux) stand-in for the platform layer and the raw file layer, compiled only into the
// sanitizer build: the cores need allocation, locks, semaphores, threads, a clock and files.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/foundation.h"
#include "zarvo/zarvo.h"

// Plain aligned blocks, so that the address sanitizer sees every allocation by itself.
void *PlatAlloc(uint64_t size)
{
  // The upper bound of 1 TiB also keeps the rounding below from wrapping around.
  if (size == 0 || size == 0xFFFFFFFFu || size > (uint64_t(1) << 40))
    return nullptr;
  // aligned_alloc wants a size that is a multiple of the alignment, so 33 bytes become 64.
  return std::aligned_alloc(32, size_t((size + 31) & ~uint64_t(31)));
}
void PlatFree(void *block) { std::free(block); }
// Shares PlatAlloc's heap and its refusals, so a size of zero gives null here too.
void *UtilAlloc(uint32_t size) { return PlatAlloc(size); }
void UtilFree(void *block) { std::free(block); }

uint32_t PlatGetProcessorCount()
{
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure, which becomes 1; callers such as the modulo below rely on a
  // count from 1 to 64.
  return n < 1 ? 1 : n > 64 ? 64 : uint32_t(n);
}
// Indices past the last core wrap around: with 8 processors, index 9 gives core 1.
int32_t PlatGetCoreForIndex(uint32_t index) { return int32_t(index % PlatGetProcessorCount()); }
// Spinning is pointless on one processor, since the holder of a lock cannot run meanwhile.
int32_t PlatGetSpinCount() { return PlatGetProcessorCount() == 1 ? 1 : 500; }
int PlatInitCpuTopology() { return 0; }

struct PlatMutexArea {
  pthread_mutex_t mutex;
};
struct PlatSemaphoreArea {
  sem_t sem;
};
// The running thread reads fn and arg from here and writes result back, so the storage must
// outlive the thread until it is joined.
struct PlatThreadArea {
  pthread_t thread;
  PlatThreadFn fn;
  void *arg;
  int32_t result;
  char name[32];
};
// These structs are placed inside fixed storage, so one that outgrows its limit must stop the
// build.
static_assert(sizeof(PlatMutexArea) <= PLAT_MUTEX_AREA_BYTES, "mutex area");
static_assert(sizeof(PlatSemaphoreArea) <= PLAT_SEMAPHORE_AREA_BYTES, "semaphore area");
static_assert(sizeof(PlatThreadArea) <= PLAT_THREAD_AREA_BYTES, "thread area");

// Rounds the storage address up to 16 bytes, for example 0x1009 to 0x1010, so up to 15 bytes of
// the storage are skipped. The area pointer keeps that address: a copied object would still refer
// to the first one's storage.
template <typename Area>
static Area *AreaIn(unsigned char *storage)
{
  return reinterpret_cast<Area *>((reinterpret_cast<uintptr_t>(storage) + 15) & ~uintptr_t(15));
}

// Turns a relative wait into the absolute CLOCK_REALTIME time that the timed pthread and semaphore
// calls expect. At 10.7 s, a wait of 2500 ms first gives 12 s and 1200000000 ns, then carries to
// 13.2 s.
static timespec Deadline(uint32_t ms)
{
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += long(ms % 1000) * 1000000;
  // One carry is enough, because both nanosecond parts are below a second.
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

int PlatMutexInit(PlatMutex *m, uint32_t)
{
  m->area = AreaIn<PlatMutexArea>(m->storage);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may lock again, and must then unlock as many times.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->area->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return 1;
}
void PlatMutexDestroy(PlatMutex *m) { pthread_mutex_destroy(&m->area->mutex); }
void PlatMutexLock(PlatMutex *m) { pthread_mutex_lock(&m->area->mutex); }
// Returns 1 when the lock was taken and 0 when it was not. The forever value must be caught before
// Deadline, which would turn it into a finite wait.
int PlatMutexLockTimeout(PlatMutex *m, uint32_t ms)
{
  if (ms == 0)
    return pthread_mutex_trylock(&m->area->mutex) == 0;
  if (ms == PLAT_WAIT_FOREVER)
    return pthread_mutex_lock(&m->area->mutex) == 0;
  timespec t = Deadline(ms);
  return pthread_mutex_timedlock(&m->area->mutex, &t) == 0;
}
void PlatMutexUnlock(PlatMutex *m) { pthread_mutex_unlock(&m->area->mutex); }

// The last argument is ignored, so no maximum count is enforced on release.
int PlatSemaphoreInit(PlatSemaphore *s, int32_t initial, int32_t)
{
  s->area = AreaIn<PlatSemaphoreArea>(s->storage);
  return sem_init(&s->area->sem, 0, unsigned(initial)) == 0;
}
int PlatSemaphoreWait(PlatSemaphore *s, uint32_t ms)
{
  int r;
  if (ms == PLAT_WAIT_FOREVER) {
    // A signal can interrupt the wait without a post, so only EINTR tries again.
    while ((r = sem_wait(&s->area->sem)) != 0 && errno == EINTR) {
    }
  } else if (ms == 0) {
    r = sem_trywait(&s->area->sem);
  } else {
    timespec t = Deadline(ms);
    // The deadline is absolute, so repeating after a signal does not lengthen the wait.
    while ((r = sem_timedwait(&s->area->sem, &t)) != 0 && errno == EINTR) {
    }
  }
  return r == 0;
}
int PlatSemaphoreWaitNoSpin(PlatSemaphore *s, uint32_t ms)
{
  return PlatSemaphoreWait(s, ms);
}
void PlatSemaphoreRelease(PlatSemaphore *s, int32_t n)
{
  // sem_post adds one at a time; a count of zero or less does nothing.
  for (int32_t i = 0; i < n; i++)
    sem_post(&s->area->sem);
}
int PlatSemaphoreDestroy(PlatSemaphore *s)
{
  sem_destroy(&s->area->sem);
  return 0;
}

// Adapts the int32_t thread function to the pthread signature and leaves its result in the area
// for PlatThreadJoin.
static void *ThreadTrampoline(void *p)
{
  PlatThreadArea *a = static_cast<PlatThreadArea *>(p);
  a->result = a->fn(a->arg);
  return nullptr;
}

int PlatThreadCreate(PlatThread *t, PlatThreadFn fn, void *arg, uint32_t, int, int,
                     const char *name)
{
  t->area = AreaIn<PlatThreadArea>(t->storage);
  PlatThreadArea *a = t->area;
  // The fields must be filled before pthread_create, since the new thread may read them at once.
  a->fn = fn;
  a->arg = arg;
  a->result = 0;
  // Names are cut to 31 characters, and a null name becomes an empty one.
  std::snprintf(a->name, sizeof(a->name), "%s", name ? name : "");
  return pthread_create(&a->thread, nullptr, ThreadTrampoline, a) == 0;
}
int32_t PlatThreadJoin(PlatThread *t)
{
  // The result is complete only after the join, and a thread may be joined only once.
  pthread_join(t->area->thread, nullptr);
  return t->area->result;
}
const char *PlatThreadGetName(const PlatThread *t) { return t->area->name; }
int PlatAdjustPriority(int code, int) { return code; }
void PlatSleep(uint32_t ms) { usleep(useconds_t(ms) * 1000); }
void PlatPause() { sched_yield(); }
void PlatSetThreadName(void *, uint32_t, const char *) {}

uint32_t TimerMsRead()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

// The raw file layer over stdio.
int ZarvoFileOpen(ZarvoFile *file, const char *path, uint64_t *size)
{
  FILE *f = std::fopen(path, "rb");
  // All bits set marks a file that is not open; ZarvoFileClose tests for the same value, so
  // closing after a failed open or twice does nothing.
  file->handle = f ? static_cast<void *>(f) : reinterpret_cast<void *>(~uintptr_t(0));
  if (!f)
    return 0;
  if (size) {
    // The size is found by seeking to the end, and the position must return to the start for the
    // first read.
    std::fseek(f, 0, SEEK_END);
    *size = uint64_t(ftello(f));
    std::fseek(f, 0, SEEK_SET);
  }
  return 1;
}
uint64_t ZarvoFileRead(ZarvoFile *file, void *buffer, uint64_t count)
{
  return std::fread(buffer, 1, size_t(count), static_cast<FILE *>(file->handle));
}
int ZarvoFileSeek(ZarvoFile *file, uint64_t position)
{
  return fseeko(static_cast<FILE *>(file->handle), off_t(position), SEEK_SET) == 0;
}
void ZarvoFileClose(ZarvoFile *file)
{
  if (file->handle != reinterpret_cast<void *>(~uintptr_t(0)))
    std::fclose(static_cast<FILE *>(file->handle));
  file->handle = reinterpret_cast<void *>(~uintptr_t(0));
}

int UtilPathExists(const char *name)
{
  struct stat st;
  return stat(name, &st) == 0;
}

// Reading file streams over stdio, as far as the line readers use them.
FileStream *StreamOpenRead(int32_t, const char *name, uint32_t)
{
  FILE *f = std::fopen(name, "rb");
  if (!f)
    return nullptr;
  FileStream *s = new FileStream();
  s->handle = f;
  std::snprintf(s->name, sizeof(s->name), "%s", name);
  return s;
}

int StreamClose(FileStream *s)
{
  if (!s)
    return 0;
  std::fclose(static_cast<FILE *>(s->handle));
  delete s;
  return 0;
}

// Reads up to size - 1 characters and strips the line ending. A longer line continues in the next
// call: with size 4, "abcdef" and a newline give "abc", "def" and an empty string. The end of the
// file also gives an empty string, so callers need StreamAtEnd to tell it from a blank line.
char *StreamReadLine(FileStream *s, char *dest, uint32_t size)
{
  if (size < 2) {
    if (size)
      dest[0] = 0;
    return dest;
  }
  uint32_t n = 0;
  int c;
  while (n < size - 1 && (c = std::fgetc(static_cast<FILE *>(s->handle))) != EOF) {
    dest[n++] = char(c);
    if (c == '\n')
      break;
  }
  while (n > 0 && (dest[n - 1] == '\n' || dest[n - 1] == '\r'))
    n--;
  dest[n] = 0;
  return dest;
}

// Peeks one character and puts it back, so the end is noticed before a read fails.
int StreamAtEnd(FileStream *s)
{
  FILE *f = static_cast<FILE *>(s->handle);
  const int c = std::fgetc(f);
  if (c == EOF)
    return 1;
  std::ungetc(c, f);
  return 0;
}

// Positioned reading, as far as the container readers use it.
uint32_t StreamRead(FileStream *s, void *dest, uint32_t count)
{
  return uint32_t(std::fread(dest, 1, count, static_cast<FILE *>(s->handle)));
}

uint32_t StreamReadU32(FileStream *s)
{
  // Little-endian whatever the host; bytes missing at the end of the file count as zero, so 34 12
  // alone gives 0x1234.
  uint8_t b[4] = {0, 0, 0, 0};
  StreamRead(s, b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint64_t StreamTell(FileStream *s)
{
  const long long at = ftello(static_cast<FILE *>(s->handle));
  return at < 0 ? 0 : uint64_t(at);
}

// Returns the position before the move. A target that does not fit the signed file offset leaves
// the position alone.
uint64_t StreamSeek(FileStream *s, uint64_t position)
{
  const uint64_t before = StreamTell(s);
  if (position <= uint64_t(INT64_MAX))
    fseeko(static_cast<FILE *>(s->handle), off_t(position), SEEK_SET);
  return before;
}

uint64_t StreamSize(FileStream *s)
{
  struct stat st;
  const uint64_t tell = StreamTell(s);
  if (fstat(fileno(static_cast<FILE *>(s->handle)), &st) != 0)
    return tell;
  // Never smaller than the current position, so size minus position cannot wrap below zero.
  return uint64_t(st.st_size) > tell ? uint64_t(st.st_size) : tell;
}

// The utilities' file needs Windows; the switch parser and the movie reader need only these.
uint64_t MediaGcd(uint64_t a, uint64_t b)
{
  // Euclid's algorithm: 48 and 36 become 36 and 12, then 12 and 0, giving 12. If b is zero, a
  // comes back unchanged.
  while (b) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// A fraction with a zero on either side stays as it is; 30000/1000 becomes 30/1.
void UtilReduceFraction(uint32_t *numerator, uint32_t *denominator)
{
  if (*numerator == 0 || *denominator == 0)
    return;
  const uint32_t g = uint32_t(MediaGcd(*numerator, *denominator));
  *numerator /= g;
  *denominator /= g;
}
