// Whole Zarvo files: header, extension, track tables and frame index, then a few frames of either
// generation and the sound tracks. Opening twice must give the same result and the same output.
#include "fuzz/fuzz_kit.h"
#include "zarvo/gen1/gen1_decode.h"
#include "zarvo/gen2/gen2_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (ZarvoGen1InstallDecoder(), ZarvoGen2InstallDecoder(), true);
  (void)installed;
  ZarvoFileHeader header;
  if (size >= 44)
    ZarvoParseFileHeader(data, &header);
  const std::string path = FuzzScratchFile(data, size);
  std::vector<uint8_t> first;
  for (int pass = 0; pass < 2; pass++) {
    HZARVO h = ZarvoOpen(path.c_str(), ZOF_NO_BACKGROUND_IO | ZOF_NO_SKIP);
    if (!h) {
      FUZZ_CHECK(pass == 0);
      FUZZ_CHECK(ZarvoGetError() && *ZarvoGetError());
      return 0;
    }
    std::vector<uint8_t> out = FuzzDecodeHandle(h, 4);
    ZarvoClose(h);
    if (pass == 0)
      first.swap(out);
    else
      FUZZ_CHECK(out == first);
  }
  return 0;
}
