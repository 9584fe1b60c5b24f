// The memory arena: buffers are listed with their sizes, then placed in one allocation, spaced
// so that consecutive buffers start on different 32-byte units modulo 1 KB.
#include "zarvo/zarvo.h"

#include <cstring>

void *(*g_zarvoAlloc)(uint64_t size) = PlatAlloc;
void (*g_zarvoFree)(void *block) = PlatFree;

namespace {

void AddEntry(ZarvoArena *arena, uint64_t slot, uint64_t size, uint64_t kindBit)
{
  if (arena->count >= arena->capacity)
    __builtin_trap();  // a caller reserved fewer entries than it requests: a programming error
  uint64_t t = arena->total;
  uint64_t r = (size + 31) & ~31ull;
  uint64_t spacing = ((t / 32 - r / 32 + 1) & 31) * 32;
  arena->sizes[arena->count] = (r + spacing) | kindBit;
  arena->slots[arena->count] = slot;
  arena->total = t + r + spacing;
  arena->count += 1;
}

}  // namespace

void ZarvoArenaInit(ZarvoArena *arena, uint32_t capacity)
{
  arena->slots = reinterpret_cast<uint64_t *>(arena + 1);
  arena->sizes = arena->slots + capacity;
  arena->total = 0;
  arena->count = 0;
  arena->capacity = capacity;
}

void ZarvoArenaRequest(ZarvoArena *arena, void *pointerVariable, uint64_t size)
{
  AddEntry(arena, uint64_t(reinterpret_cast<uintptr_t>(pointerVariable)), size, 0);
}

void ZarvoArenaRequestOffset(ZarvoArena *arena, uint64_t offset, uint64_t size)
{
  AddEntry(arena, offset, size, 1);
}

uint64_t ZarvoArenaPendingSize(const ZarvoArena *arena)
{
  return arena ? arena->total : 0;
}

void *ZarvoArenaCommit(ZarvoArena *arena, uint64_t headSize)
{
  uint64_t h = (headSize + 31) & ~31ull;
  if (!arena)
    return g_zarvoAlloc(h);
  uint64_t total = arena->total;
  arena->total = 0;
  uint32_t count = arena->count;
  arena->count = 0;
  // A size that wraps cannot be allocated; refuse it like a failed allocation.
  uint8_t *block = (h + total < h) ? nullptr : static_cast<uint8_t *>(g_zarvoAlloc(h + total));
  if (!block)
    return nullptr;
  uint8_t *cursor = block + h;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t size = arena->sizes[i];
    void *where = (size & 1) ? static_cast<void *>(block + arena->slots[i])
                             : reinterpret_cast<void *>(uintptr_t(arena->slots[i]));
    std::memcpy(where, &cursor, sizeof(cursor));
    cursor += size & ~1ull;
  }
  return block;
}

void *ZarvoAlloc(uint64_t size)
{
  return ZarvoArenaCommit(nullptr, size);
}

void ZarvoFree(void *block)
{
  if (block)
    g_zarvoFree(block);
}
