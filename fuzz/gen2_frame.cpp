// Generation-2 frames: the input's first bytes choose the revision and picture (size, slices,
// alpha, HDR) and where the rest splits into a key frame and a predicted frame, inside a
// well-formed container. Decoding twice must give the same pixels.
#include "fuzz/fuzz_kit.h"
#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/gen2/gen2_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (ZarvoGen2InstallDecoder(), true);
  (void)installed;
  FuzzInput in{data, size};
  static const char *const kMagics[] = {"QZ2f", "QZ2g", "QZ2h", "QZ2i",
                                        "QZ2j", "QZ2k", "QZ2m", "QZ2n"};
  const uint8_t kind = in.Byte();
  const int32_t width = 8 * (1 + in.Byte() % 40), height = 8 * (1 + in.Byte() % 40);
  const uint32_t videoFlags = (kind & (ZVF_SLICES | ZVF_HDR)) | (kind & 0x80 ? ZVF_ALPHA : 0u);
  const size_t split = in.size ? (size_t(in.Byte()) << 8 | in.Byte()) % (in.size + 1) : 0;
  ztest::Description d = ztest::Picture(width, height, videoFlags, 2);
  d.magic = kMagics[kind >> 3 & 7];
  d.frames[0].video.assign(in.data, in.data + split);
  d.frames[0].key = true;
  d.frames[1].video.assign(in.data + split, in.data + in.size);
  d.frames[1].key = false;
  const std::vector<uint8_t> image = ztest::Build(d);
  const std::vector<uint8_t> first = FuzzDecodeImage(image, kind & 0x80 ? ZOF_ALPHA : 0);
  FUZZ_CHECK(FuzzDecodeImage(image, kind & 0x80 ? ZOF_ALPHA : 0) == first);
  return 0;
}
