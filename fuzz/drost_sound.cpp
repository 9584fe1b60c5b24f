// Drosset Huffman-delta sound chunks: any bytes decode into a ring without reading past the data
// or writing outside the ring, and stop after the count. The first four input bytes pick the
// count, the ring size and the write position; the rest is the chunk's data.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "companion32/drosset/drost_play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzInput in{data, size};
  const uint32_t count = in.Byte() | (in.Byte() & 0x3F) << 8;
  const uint32_t ringSize = 1 + (in.Byte() | (in.Byte() & 0x1F) << 8);
  const uint32_t at = count % ringSize;
  std::vector<uint8_t> chunk(in.data, in.data + in.size);
  std::vector<uint8_t> work(DROST_SOUND_WORK_BYTES);
  const uint32_t guard = 16;
  std::vector<uint8_t> first;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> ring(ringSize + 2 * guard, 0xA5);
    uint8_t *start = ring.data() + guard;
    DrostDecodeSound(chunk.data(), chunk.size(), count, work.data(), start, start + ringSize, start + at);
    for (uint32_t g = 0; g < guard; ++g)
      FUZZ_CHECK(ring[g] == 0xA5 && ring[guard + ringSize + g] == 0xA5);
    if (pass == 0)
      first = ring;
    else
      FUZZ_CHECK(first == ring);
  }
  return 0;
}
