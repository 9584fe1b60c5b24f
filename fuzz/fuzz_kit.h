// Shared pieces of the fuzz targets: taking parameters from the input's first bytes, a scratch
// file per process, and decoding a Zarvo handle's frames into one comparable byte string.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zarvo/audio/audio.h"
#include "zarvo/zarvo.h"

// Stops the run at once: libFuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

struct FuzzInput {
  const uint8_t *data;
  size_t size;
  uint8_t Byte()  // 0 once the input is used up
  {
    if (!size)
      return 0;
    size--;
    return *data++;
  }
};

inline std::string FuzzScratchFile(const uint8_t *data, size_t size)
{
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/velk_fuzz_" +
                     std::to_string(long(getpid())) + ".bin";
  FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  return path;
}

// Decodes up to maxFrames frames as 32-bit pixels, and every sound track's data, into one string.
inline std::vector<uint8_t> FuzzDecodeHandle(HZARVO h, uint32_t maxFrames)
{
  std::vector<uint8_t> out;
  ZarvoHandleInfo info;
  FUZZ_CHECK(ZarvoGetHandleInfo(h, &info));
  const uint32_t w = info.width, rows = info.height;
  // The open refuses sides above the format's limit; larger pictures than 4 megapixels are
  // opened but not decoded, so a run stays quick.
  FUZZ_CHECK(w <= ZARVO_MAX_DIMENSION && rows <= ZARVO_MAX_DIMENSION);
  const bool decode = size_t(w) * rows <= (size_t(1) << 22);
  std::vector<uint8_t> picture(decode ? size_t(w) * rows * 4 + 4 : 4);
  const uint32_t frames = info.framesWritten < maxFrames ? info.framesWritten : maxFrames;
  for (uint32_t i = 0; decode && i < frames; i++) {
    // Fetch the frame in the foreground: a decode must not depend on how far reading has got.
    ZarvoReadFrameData(h);
    ZarvoDoFrame(h);
    ZarvoCopyToBuffer(h, picture.data(), int32_t(w * 4), int32_t(rows), 0, 0, 5 | ZOF_NO_SKIP);
    out.insert(out.end(), picture.begin(), picture.end() - 4);
    ZarvoNextFrame(h);
  }
  for (uint32_t t = 0; t < 4; t++) {
    ZarvoAudioTrack *track = ZarvoOpenTrack(h, t);
    if (!track)
      continue;
    std::vector<uint8_t> sound(1 << 16);
    for (int k = 0; k < 4; k++) {
      const uint32_t got = ZarvoGetTrackData(track, sound.data(), uint32_t(sound.size()));
      FUZZ_CHECK(got <= sound.size());
      out.insert(out.end(), sound.begin(), sound.begin() + got);
      if (!got)
        break;
    }
    ZarvoCloseTrack(track);
  }
  return out;
}

// Opens a well-formed memory image (the container's own sizes are right) and decodes it.
inline std::vector<uint8_t> FuzzDecodeImage(const std::vector<uint8_t> &image, uint32_t flags)
{
  HZARVO h = ZarvoOpen(image.data(), ZOF_MEMORY_IMAGE | ZOF_NO_BACKGROUND_IO | ZOF_NO_SKIP | flags);
  if (!h)
    return {};
  std::vector<uint8_t> out = FuzzDecodeHandle(h, 2);
  ZarvoClose(h);
  return out;
}
