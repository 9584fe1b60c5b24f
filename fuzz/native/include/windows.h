// Native stand-in for the few Win32 names the ProRes worker pool's header and driver use; only
// the sanitizer build puts this folder on its include path.
#pragma once

#include <cstdint>
#include <cstdlib>

typedef void *HANDLE;
typedef long LONG;  // 64 bits natively; nothing here depends on the width
struct CRITICAL_SECTION {
  void *native;
};
struct SRWLOCK {
  void *Ptr;
};
struct CONDITION_VARIABLE {
  void *Ptr;
};

inline LONG InterlockedIncrement(volatile LONG *word)
{
  return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG *word, LONG value)
{
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
inline void *_aligned_malloc(size_t size, size_t alignment)
{
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
inline void _aligned_free(void *block) { std::free(block); }
