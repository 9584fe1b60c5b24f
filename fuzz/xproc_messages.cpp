// Messages of the cross-process protocol, as either side takes them from the control block the
// other process wrote: requests (server) and every kind of reply (client). Nothing may fault, a
// request's path stays terminated inside its area, and an accepted reply keeps every bound that
// the reader of the pictures and the sound relies on.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "media/xproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzInput in{data, size};
  // The picture the client announced, the bytes it mapped, then the block itself.
  const uint32_t width = 1 + (in.Byte() | in.Byte() << 8) % XPROC_MAX_SIDE;
  const uint32_t height = 1 + (in.Byte() | in.Byte() << 8) % XPROC_MAX_SIDE;
  const uint64_t mapped = uint64_t(in.Byte()) << 16 | uint64_t(in.Byte()) << 8 | in.Byte();
  std::vector<uint8_t> block(XPROC_CONTROL_BYTES, 0);
  std::memcpy(block.data(), in.data, in.size < block.size() ? in.size : block.size());

  XprocRequest request;
  XprocReadRequest(block.data(), &request);
  FUZZ_CHECK(std::memchr(request.path, 0, sizeof request.path) != nullptr);
  FUZZ_CHECK(request.command <= 0xFF);

  XprocVideoReply video;
  if (XprocCheckVideoReply(block.data(), &video)) {
    FUZZ_CHECK(video.frameCount > 0);
    FUZZ_CHECK(video.width >= 1 && video.width <= XPROC_MAX_SIDE);
    FUZZ_CHECK(video.height >= 1 && video.height <= XPROC_MAX_SIDE);
    FUZZ_CHECK(video.hasSound <= 1 && video.hasAlpha <= 1);
  }
  XprocSoundReply sound;
  if (XprocCheckSoundReply(block.data(), &sound)) {
    FUZZ_CHECK(sound.channels == 1 || sound.channels == 2);
    FUZZ_CHECK(sound.bits == 8 || sound.bits == 16);
    FUZZ_CHECK(sound.rate >= 1 && sound.rate <= XPROC_MAX_RATE);
  }
  uint32_t frameSize = 0;
  int32_t pitch = 0;
  if (XprocCheckFrameReply(block.data(), width, height, mapped, &frameSize, &pitch)) {
    const uint64_t magnitude = pitch < 0 ? uint64_t(-int64_t(pitch)) : uint64_t(pitch);
    FUZZ_CHECK(magnitude >= uint64_t(width) * 4);
    FUZZ_CHECK(!mapped || magnitude * height <= mapped);
  }
  uint32_t count = 0;
  if (XprocCheckSoundCount(block.data(), mapped, &count)) {
    FUZZ_CHECK(count <= XPROC_AUDIO_BYTES);
    FUZZ_CHECK(!mapped || count <= mapped);
  }
  // The server's arithmetic on the request's words.
  uint32_t frames = XprocWord(block.data(), 1);
  uint32_t n = XprocServerCountFrames(request.end, frames, request.start);
  FUZZ_CHECK(frames == 0 ? n == 0 : n >= 1 && n <= frames);
  int64_t start = request.start, end = request.end;
  XprocServerRangeToMs(XprocWord(block.data(), 4), &start, &end, XprocWord(block.data(), 5));
  FUZZ_CHECK(start >= 0 && end >= 0);
  uint64_t bytes = XprocSoundRangeBytes(start, end, XprocWord(block.data(), 6), 1 + block[28] % 4);
  FUZZ_CHECK(bytes % (1 + block[28] % 4) == 0);
  return 0;
}
