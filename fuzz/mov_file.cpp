// QuickTime movies: the box walk and sample tables of every track, then a few ProRes frames and
// the sound through their readers. Nothing may fault (samples outside the file are read as
// failures), and reading twice gives the same bytes.
#include <cstring>

#include "fuzz/fuzz_kit.h"
#include "media/mov.h"

// Walks a movie through the public reader calls and gathers what they return into one byte vector:
// per-track rates and table counts, then frames, then sound. The movie handle is freed before the
// ProRes and sound readers open the same path on their own. An open that fails adds nothing, so a
// broken input still yields a comparable result. The fuzz entry point runs this twice on one
// scratch file and requires equal vectors.
static std::vector<uint8_t> Read(const std::string &path)
{
  std::vector<uint8_t> out;
  MediaMovFile *mov = MediaMovOpen(path.c_str());
  if (!mov)
    return out;
  FUZZ_CHECK(mov->trackCount <= MOV_MAX_TRACKS);
  for (uint32_t i = 0; i < mov->trackCount; i++) {
    const MediaMovTrack *t = &mov->tracks[i];
    uint64_t frames = 0, num = 0, den = 0;
    int32_t differ = 0;
    MediaMovTrackRate(mov, t, &frames, &num, &den, &differ);
    for (uint64_t v : {frames, num, den, uint64_t(t->tableCount)})
      out.insert(out.end(), reinterpret_cast<const uint8_t *>(&v), reinterpret_cast<const uint8_t *>(&v) + 8);
  }
  MediaMovFree(mov);

  int32_t hasVideo = 0, differ = 0;
  if (MediaMovProResReader *video = MediaMovOpenProRes(path.c_str(), &hasVideo, &differ, 1)) {
    FUZZ_CHECK(video->width >= 1 && video->height >= 1);
    const size_t bytes = size_t(video->rowBytes) * video->height;
    // A frame of more than 32 MiB is never read; the bound depends only on the reader, so it skips
    // all three frames.
    for (int f = 0; f < 3 && bytes <= (size_t(1) << 25); f++) {
      const int ok = MediaMovReadProResFrame(video);
      // The result code is recorded even on failure, so both passes must also fail at the same
      // frame.
      out.push_back(uint8_t(ok));
      if (ok)
        out.insert(out.end(), video->frame, video->frame + bytes);
    }
    MediaMovCloseProRes(video);
  }
  if (MediaMovSoundReader *sound = MediaMovOpenSound(path.c_str())) {
    std::vector<uint8_t> buffer(65536);
    for (int k = 0; k < 4; k++) {
      const uint32_t got = MediaMovReadSound(sound, buffer.data(), uint32_t(buffer.size()));
      FUZZ_CHECK(got <= buffer.size());
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
      if (!got)
        break;
    }
    // Reading again after a seek covers repositioning, even when the loop above ran to the end.
    MediaMovSeekSound(sound, 500);
    const uint32_t got = MediaMovReadSound(sound, buffer.data(), 4096);
    FUZZ_CHECK(got <= 4096);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    MediaMovCloseSound(sound);
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string path = FuzzScratchFile(data, size);
  FUZZ_CHECK(Read(path) == Read(path));
  return 0;
}
