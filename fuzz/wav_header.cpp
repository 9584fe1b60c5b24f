// WAV headers: the chunk walk to the format and data chunks. Nothing may fault, an accepted header
// adds up and its data lies inside the file, and parsing twice agrees.
#include <cstring>

#include "fuzz/fuzz_kit.h"
#include "media/media.h"

namespace {

struct Bytes {
  const uint8_t *data;
  size_t size;
};

int ReadAt(void *context, uint64_t at, void *dst, uint32_t count)
{
  const Bytes *b = static_cast<const Bytes *>(context);
  if (at > b->size || count > b->size - at)
    return 0;
  std::memcpy(dst, b->data + at, count);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  Bytes bytes{data, size};
  MediaWavInfo a, b;
  const int ok = MediaParseWavInfo(ReadAt, &bytes, size, &a);
  FUZZ_CHECK(MediaParseWavInfo(ReadAt, &bytes, size, &b) == ok);
  FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0);
  if (ok) {
    FUZZ_CHECK(a.channels >= 1 && a.channels <= 8 && a.sampleRate && a.bits);
    FUZZ_CHECK(a.blockAlign == a.channels * a.bits / 8);
    FUZZ_CHECK(a.dataOffset <= size && a.dataBytes <= size - a.dataOffset);
  }
  return 0;
}
