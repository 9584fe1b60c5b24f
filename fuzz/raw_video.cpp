// Raw paletted video: the header, then the records frame after frame from a skip the input picks.
// Nothing may fault, the frame and palette stay inside their buffers, and reading twice agrees.
#include <cstring>

#include "foundation/foundation.h"
#include "fuzz/fuzz_kit.h"
#include "media/media.h"

static std::vector<uint8_t> Read(const std::string &path, uint32_t skip)
{
  std::vector<uint8_t> out;
  FileStream *s = StreamOpenRead(4096, path.c_str(), 0);
  FUZZ_CHECK(s);
  uint8_t head[MEDIA_RAW_HEADER_BYTES];
  MediaRawHeader header;
  if (MediaParseRawHeader(head, StreamRead(s, head, sizeof head), &header) &&
      uint64_t(header.width) * header.height <= (1u << 22)) {
    FUZZ_CHECK(header.width >= 1 && header.width <= 16384 && header.height >= 1 &&
               header.height <= 16384 && header.rate != 0);
    const uint32_t pitch = (header.width + 3) & ~3u;
    // A guard of odd bytes after the frame and the palette shows a write past either.
    std::vector<uint8_t> frame(size_t(pitch) * header.height + 64, 0x5A), palette(768 + 64, 0x5A);
    for (int k = 0; k < 3; k++) {
      const int changed = MediaReadRawRecords(s, header.width, header.height, pitch,
                                              k ? 0 : skip, frame.data(), palette.data());
      out.push_back(uint8_t(changed));
      out.insert(out.end(), frame.begin(), frame.end());
      out.insert(out.end(), palette.begin(), palette.end());
    }
    for (size_t i = size_t(pitch) * header.height; i < frame.size(); i++)
      FUZZ_CHECK(frame[i] == 0x5A);
    for (size_t i = 768; i < palette.size(); i++)
      FUZZ_CHECK(palette[i] == 0x5A);
  }
  StreamClose(s);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzInput in{data, size};
  const uint32_t skip = in.Byte() % 4;
  const std::string path = FuzzScratchFile(in.data, in.size);
  FUZZ_CHECK(Read(path, skip) == Read(path, skip));
  return 0;
}
