// Drosset files from memory: any bytes are refused or play, step, jump, loop and hand out every
// track's sound without leaving the picture or the sound buffer, the same way twice. The first
// input byte picks the row mode and the output form; the rest is the file.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "companion32/drosset/drost_play.h"

static std::vector<uint8_t> Play(const uint8_t *file, size_t size, uint8_t options)
{
  std::vector<uint8_t> out;
  const uint32_t rowFlags[4] = {0, DOF_INTERLACE, DOF_DOUBLE, DOF_INTERLACE | DOF_DOUBLE};
  DrostImage image{file, size};
  DrostMovie *m = DrostOpen(&image, DOF_MEMORY | rowFlags[options & 3], 0);
  if (!m)
    return out;
  const uint32_t mode = (options & 4) ? ((options & 8) ? DOM_565 : DOM_555) : 0;
  const uint32_t bytes = mode ? 2 : 1, guard = 8;
  const uint64_t w = m->header.width, h = m->header.height;
  std::vector<uint8_t> picture;
  const size_t pitch = size_t(w) * bytes + guard;
  if (w * h <= (1u << 20)) {
    picture.assign(pitch * h, 0xA5);
    FUZZ_CHECK(DrostSetOutputBuffer(m, 0, 0, int32_t(pitch), uint32_t(h), picture.data(), mode | (options >> 7)) == 1);
  }
  std::vector<uint8_t> sound(65536 + guard);
  for (int step = 0; step < 12; ++step) {
    if (step == 7)
      DrostGoto(m, options % 5);
    DrostDoFrame(m);
    for (uint32_t t = 0; t < DROST_TRACKS; ++t) {
      std::memset(sound.data() + 65536, 0x5A, guard);
      uint32_t n = DrostGetTrackSound(m, sound.data(), 65536, DOF_TRACK(t));
      FUZZ_CHECK(n <= 65536 || n == 0xFFFFFFFFu);
      for (uint32_t g = 0; g < guard; ++g)
        FUZZ_CHECK(sound[65536 + g] == 0x5A);
      if (n <= 65536)
        out.insert(out.end(), sound.begin(), sound.begin() + n);
    }
    out.insert(out.end(), m->palette, m->palette + 768);
    DrostNextFrame(m);
  }
  for (size_t y = 0; y < h && !picture.empty(); ++y)  // the guard right of each row stays untouched
    for (size_t x = size_t(w) * bytes; x < pitch; ++x)
      FUZZ_CHECK(picture[y * pitch + x] == 0xA5);
  out.insert(out.end(), picture.begin(), picture.end());
  DrostClose(m);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  // The file alone in its own buffer, so that a read past it is caught.
  std::vector<uint8_t> file(data + 1, data + size);
  FUZZ_CHECK(Play(file.data(), file.size(), data[0]) == Play(file.data(), file.size(), data[0]));
  return 0;
}
