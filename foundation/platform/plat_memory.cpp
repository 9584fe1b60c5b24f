// The program's one allocator: 32-byte aligned blocks from a private heap created on first use.
#include "foundation/platform/plat_internal.h"

namespace {

enum : uint64_t { kSlack = 64 };

HANDLE volatile g_heap;

// Creates the heap once, even when the first allocations race: the loser destroys its own.
HANDLE Heap()
{
  HANDLE heap = __atomic_load_n(&g_heap, __ATOMIC_ACQUIRE);
  if (heap)
    return heap;
  HANDLE created = HeapCreate(0, 256, 0);
  if (!created)
    return nullptr;  // the next allocation tries again
  HANDLE expected = nullptr;
  if (__atomic_compare_exchange_n(&g_heap, &expected, created, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return created;
  HeapDestroy(created);
  return expected;
}

}  // namespace

void *PlatAlloc(uint64_t size)
{
  if (size == 0 || size == 0xFFFFFFFFull || size > SIZE_MAX - kSlack)
    return nullptr;
  HANDLE heap = Heap();
  if (!heap)
    return nullptr;
  unsigned char *raw = static_cast<unsigned char *>(HeapAlloc(heap, 0, size_t(size + kSlack)));
  if (!raw)
    return nullptr;
  unsigned distance = 64 - unsigned(reinterpret_cast<uintptr_t>(raw) & 31);
  unsigned char *block = raw + distance;
  block[-1] = static_cast<unsigned char>(distance);
  block[-2] = 0;  // origin: the private heap
  return block;
}

void PlatFree(void *block)
{
  if (!block)
    return;
  unsigned char *b = static_cast<unsigned char *>(block);
  HeapFree(g_heap, 0, b - b[-1]);
}

void *UtilAlloc(uint32_t size)
{
  return PlatAlloc(size);
}

void UtilFree(void *block)
{
  PlatFree(block);
}

HANDLE PlatHeapForTest()
{
  return __atomic_load_n(&g_heap, __ATOMIC_ACQUIRE);
}
