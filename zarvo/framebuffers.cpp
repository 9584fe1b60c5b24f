// Frame buffers: plane sizes and presence for a handle, allocation of the planes in one block,
// and registration of planes a caller allocated itself.
#include "zarvo/handle.h"

#include <cstring>

namespace {

uint32_t RoundUp(uint32_t v, uint32_t a)
{
  return (v + a - 1) / a * a;
}

}  // namespace

int ZarvoGetFrameBuffersInfo(HZARVO h, ZarvoFrameBuffers *fb)
{
  if (!h || !fb)
    return 0;
  fb->currentSet = 0;
  if (ZarvoIsGen2(h)) {
    fb->lumaWidth = RoundUp(h->width, 32);
    fb->chromaWidth = fb->lumaWidth / 2;
    fb->lumaHeight = RoundUp(h->height, 16);
    fb->chromaHeight = fb->lumaHeight / 2;
  } else {
    fb->lumaWidth = RoundUp(h->width, 8);
    fb->lumaHeight = RoundUp(h->height, 8);
    fb->chromaWidth = RoundUp((h->width + 1) / 2, 8);
    fb->chromaHeight = RoundUp((h->height + 1) / 2, 8);
  }
  fb->setCount = h->framesWritten == 1 ? 1 : (h->flags & ZOF_THREE_BUFFER_SETS) ? 3 : 2;
  if (h->frameBuffers) {
    std::memcpy(fb->sets, h->frameBuffers->sets, sizeof(fb->sets));
    return 1;
  }
  std::memset(fb->sets, 0, sizeof(fb->sets));
  for (uint32_t s = 0; s < fb->setCount; ++s) {
    ZarvoPlane *set = fb->sets[s];
    set[ZPLANE_Y].present = set[ZPLANE_CR].present = set[ZPLANE_CB].present = 1;
    set[ZPLANE_ALPHA].present = (h->flags & ZOF_ALPHA) ? 1 : 0;
    set[ZPLANE_HDR].present = (h->flags & ZVF_HDR) ? 1 : 0;
  }
  return 1;
}

int ZarvoAllocateFrameBuffers(HZARVO h, ZarvoFrameBuffers *fb, uint32_t alignment)
{
  if (!h || !fb || h->frameBufferBlock)
    return 0;
  uint32_t lumaPitch, chromaPitch;
  if (ZarvoIsGen2(h)) {
    uint32_t a = alignment > 64 ? alignment : 64;
    lumaPitch = RoundUp(fb->lumaWidth, a);
    chromaPitch = RoundUp(fb->chromaWidth, a);
  } else {
    lumaPitch = fb->lumaWidth;
    chromaPitch = RoundUp(fb->chromaWidth, 16);
  }
  // The library keeps two sets of its own; the record says so, so no decode reaches a third set
  // that has no planes.
  if (fb->setCount > 2)
    fb->setCount = 2;

  ZarvoArenaRoom<32> room;
  ZarvoArena *arena = ZarvoArenaInit(&room);
  ZarvoFrameBuffers planned = *fb;
  for (uint32_t s = 0; s < ZARVO_MAX_SETS; ++s) {
    for (uint32_t p = 0; p < ZPLANE_COUNT; ++p) {
      ZarvoPlane &plane = planned.sets[s][p];
      if (s >= planned.setCount) {
        if (p <= ZPLANE_CB)
          plane.data = nullptr;
        continue;
      }
      if (!plane.present)
        continue;
      bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
      plane.pitch = chroma ? chromaPitch : lumaPitch;
      uint64_t height = chroma ? planned.chromaHeight : planned.lumaHeight;
      ZarvoArenaRequest(arena, &plane.data, uint64_t(plane.pitch) * height);
    }
  }
  if (arena->count == 0) {
    *fb = planned;
    return 1;
  }
  uint64_t pending = ZarvoArenaPendingSize(arena);
  void *block = ZarvoArenaCommit(arena, sizeof(ZarvoFrameBuffers));
  if (!block)
    return 0;
  // Planes start black: a first frame that is not a whole key frame (a damaged one, or copy
  // blocks) would otherwise show whatever the allocator left there, different on every open.
  const uint64_t head = (sizeof(ZarvoFrameBuffers) + 31) & ~31ull;
  std::memset(static_cast<uint8_t *>(block) + head, 0, size_t(pending));
  *fb = planned;
  // The handle decodes into the copy at the head of the block.
  std::memcpy(block, fb, sizeof(ZarvoFrameBuffers));
  h->frameBufferBlock = block;
  h->frameBuffers = static_cast<ZarvoFrameBuffers *>(block);
  h->bytesAllocated += pending + ((sizeof(ZarvoFrameBuffers) + 31) & ~31ull);
  return 1;
}

int ZarvoRegisterFrameBuffers(HZARVO h, ZarvoFrameBuffers *fb)
{
  if (!h)
    return 0;
  h->frameBuffers = fb;
  __atomic_and_fetch(&h->flags, ~ZOF_CALLER_FRAME_BUFFERS, __ATOMIC_SEQ_CST);
  return 1;
}
