// Generation-1 frames: the input's first bytes choose the revision, the picture size, alpha and
// where the rest splits into two frames, inside a well-formed container. Decoding twice must give
// the same pixels.
#include "fuzz/fuzz_kit.h"
#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/gen1/gen1_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (ZarvoGen1InstallDecoder(), true);
  (void)installed;
  static const char *const kMagics[] = {"ZRVf", "ZRVg", "ZRVh", "ZRVi", "ZRVk"};
  FuzzInput in{data, size};
  ztest::Description d = ztest::OneFrameGen1();
  d.magic = kMagics[in.Byte() % 5];
  d.width = 8 * (1 + in.Byte() % 40);
  d.height = 8 * (1 + in.Byte() % 40);
  const uint8_t kind = in.Byte();
  d.videoFlags = (kind & 1 ? ZVF_ALPHA : 0u) | (kind & 4 ? ZVF_GRAYSCALE : 0u);
  const size_t split = in.size ? (size_t(in.Byte()) << 8 | in.Byte()) % (in.size + 1) : 0;
  d.frames.resize(2);
  d.frames[0].video.assign(in.data, in.data + split);
  d.frames[0].key = true;
  d.frames[1].video.assign(in.data + split, in.data + in.size);
  d.frames[1].key = false;
  const std::vector<uint8_t> image = ztest::Build(d);
  const uint32_t flags = (kind & 2 ? ZOF_ALPHA : 0) | (kind & 4 ? ZOF_GRAYSCALE : 0);
  const std::vector<uint8_t> first = FuzzDecodeImage(image, flags);
  FUZZ_CHECK(FuzzDecodeImage(image, flags) == first);
  return 0;
}
