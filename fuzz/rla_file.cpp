// RLA stills: header, row offsets and the run-length channels. Nothing may fault, the frame stays
// inside its buffer, and reading twice gives the same pixels.
#include "fuzz/fuzz_kit.h"
#include "media/rla.h"

static std::vector<uint8_t> Read(const std::string &path)
{
  std::vector<uint8_t> out;
  MediaRlaReader *r = MediaRlaOpen(path.c_str());
  if (!r)
    return out;
  const size_t pitch = size_t(r->outputWidth) * 4;
  if (pitch * r->height <= (size_t(1) << 26)) {
    // Odd row bytes past the picture show a write outside it.
    std::vector<uint8_t> frame(pitch * r->height + 64, 0x5A);
    MediaRlaReadFrame(r, frame.data(), ptrdiff_t(pitch));
    for (size_t i = pitch * r->height; i < frame.size(); i++)
      FUZZ_CHECK(frame[i] == 0x5A);
    out = frame;
  }
  MediaRlaClose(r);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string path = FuzzScratchFile(data, size);
  FUZZ_CHECK(Read(path) == Read(path));
  return 0;
}
