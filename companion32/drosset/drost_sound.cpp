// Huffman-delta sound chunks, palette conversion to 16-bit colour words, and the processor test
// that picks the width of the video bit reader.
#include <cstring>

#include "companion32/drosset/drost_internal.h"
#include "companion32/drosset/drost_lookup.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Sample-frame writer into a ring: one bounds test per frame, bytewise only at the ring's end
// or at the last, partial frame of a count that is not a whole number of frames.
struct RingWriter {
  uint8_t *start, *end, *write;
  uint32_t left;
  bool Put(const uint8_t *frame, uint32_t bytes)
  {
    if (left >= bytes && uint32_t(end - write) > bytes) {
      std::memcpy(write, frame, bytes);
      write += bytes;
      left -= bytes;
    } else {
      for (uint32_t i = 0; i < bytes && left; ++i, --left) {
        *write++ = frame[i];
        if (write == end)
          write = start;
      }
    }
    return left != 0;
  }
};

}  // namespace

void DrostDecodeSound(const uint8_t *data, size_t dataSize, uint32_t count, void *work, uint8_t *ringStart,
                      uint8_t *ringEnd, uint8_t *write)
{
  DrostBitReader32 r;
  r.Start(data, dataSize);
  if (!r.Bit())
    return;
  const uint32_t stereo = r.Bit(), sixteen = r.Bit();
  const uint32_t trees = 1u << (stereo + sixteen);
  DrostSoundTree *tree = static_cast<DrostSoundTree *>(work);
  static_assert(4 * sizeof(DrostSoundTree) == DROST_SOUND_WORK_BYTES, "four 2048-byte tree areas");
  for (uint32_t k = 0; k < trees; ++k) {
    // An empty or damaged tree gives deltas of 0 without taking bits.
    if (!r.Bit() || !DrostReadSoundTree(r, &tree[k]))
      tree[k].node[0] = DROST_LEAF_FLAG;
  }
  if (count == 0 || ringEnd <= ringStart || write < ringStart || write >= ringEnd)
    return;
  RingWriter out{ringStart, ringEnd, write, count};
  if (!sixteen && !stereo) {
    uint8_t s = uint8_t(r.Raw8());
    while (out.Put(&s, 1))
      s = uint8_t(s + DrostWalkSoundTree(r, tree[0]));
  } else if (!sixteen) {
    uint8_t f[2];
    f[1] = uint8_t(r.Raw8());  // right first in the stream
    f[0] = uint8_t(r.Raw8());
    while (out.Put(f, 2)) {
      f[0] = uint8_t(f[0] + DrostWalkSoundTree(r, tree[0]));
      f[1] = uint8_t(f[1] + DrostWalkSoundTree(r, tree[1]));
    }
  } else if (!stereo) {
    uint32_t high = r.Raw8();
    uint16_t s = uint16_t(high << 8 | r.Raw8());
    for (;;) {
      uint8_t f[2] = {uint8_t(s), uint8_t(s >> 8)};
      if (!out.Put(f, 2))
        break;
      uint32_t lo = DrostWalkSoundTree(r, tree[0]);
      s = uint16_t(s + (DrostWalkSoundTree(r, tree[1]) << 8 | lo));
    }
  } else {
    uint32_t rh = r.Raw8(), rl = r.Raw8(), lh = r.Raw8(), ll = r.Raw8();
    uint16_t left = uint16_t(lh << 8 | ll), right = uint16_t(rh << 8 | rl);
    for (;;) {
      uint8_t f[4] = {uint8_t(left), uint8_t(left >> 8), uint8_t(right), uint8_t(right >> 8)};
      if (!out.Put(f, 4))
        break;
      uint32_t a = DrostWalkSoundTree(r, tree[0]);
      left = uint16_t(left + (DrostWalkSoundTree(r, tree[1]) << 8 | a));
      uint32_t b = DrostWalkSoundTree(r, tree[2]);
      right = uint16_t(right + (DrostWalkSoundTree(r, tree[3]) << 8 | b));
    }
  }
}

void DrostPaletteTo555(uint16_t *words, const uint8_t *palette)
{
  for (uint32_t i = 0; i < 256; ++i, palette += 3)
    words[i] = uint16_t((palette[0] >> 3) << 10 | (palette[1] >> 3) << 5 | (palette[2] >> 3));
}

void DrostPaletteTo565(uint16_t *words, const uint8_t *palette)
{
  for (uint32_t i = 0; i < 256; ++i, palette += 3)
    words[i] = uint16_t((palette[0] >> 3) << 11 | (palette[1] >> 2) << 5 | (palette[2] >> 3));
}

namespace {

enum : uint32_t { kMmxPresent = 1, kTested = 2, kForbidden = 4 };
uint32_t features = 0;
int readerChoice = 0;

bool ProcessorHasMmx()
{
#if defined(__i386__) || defined(__x86_64__)
  // The compiler's probe tests the identification flag itself on 32-bit processors.
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 23));
#else
  return false;
#endif
}

}  // namespace

int DrostDetectMmx()
{
  if (!(features & kTested)) {
    features |= kTested;
    if (ProcessorHasMmx())
      features |= kMmxPresent;
  }
  readerChoice = features == (kMmxPresent | kTested) ? 2 : 1;
  return readerChoice;
}

int DrostUseMmx(int enable)
{
  if (enable == 0)
    features |= kForbidden;
  else if (enable == 1)
    features &= ~uint32_t(kForbidden);
  return DrostDetectMmx() == 2 ? 1 : 0;
}
