// The cross-process protocol's names, control-block layout, message checks and range
// arithmetic. Platform-free: both programs and the fuzz build compile it.
#include <cstdio>
#include <cstring>

#include "media/xproc.h"

namespace {

// Turns requests and replies into little-endian 32-bit words in the shared control block and back,
// and converts frame and time ranges. Requests and replies both start at byte 0, so a reply
// overwrites the request it answers. The check functions read each word they judge once and hand
// out values only after the tests pass, because the other process can write to the block at any
// time. Nothing here keeps state between calls, and the callers supply blocks large enough for the
// words they name.
void PutU32(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t *p)
{
  // Each byte is widened before its shift; shifted as a plain int, a high byte of 0x80 or more
  // would run into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Digits come out last first and are then copied backwards: 407 is stored as 7, 0, 4. A text too
// long for dest is cut but still terminated.
void Decimal(char *dest, size_t size, const char *prefix, uint64_t number)
{
  char digits[24];
  int n = 0;
  // The test at the end lets 0 produce one digit. The largest 64-bit number has 20 digits, which
  // fits the buffer.
  do {
    digits[n++] = char('0' + number % 10);
    number /= 10;
  } while (number);
  size_t at = 0;
  for (const char *p = prefix; *p && at + 1 < size; ++p)
    dest[at++] = *p;
  while (n && at + 1 < size)
    dest[at++] = digits[--n];
  if (size)
    dest[at < size ? at : size - 1] = 0;
}

}  // namespace

// timeBase must not be 0. For 100 frames of 1001/30000 s, q is 100100, whole is 3 and rest is
// 10100, which gives 3000 + 336 = 3336 ms.
int64_t XprocFramesToMs(uint64_t frames, uint32_t timePerFrame, uint32_t timeBase)
{
  // frames x timePerFrame fits 64 bits for 32-bit frame numbers; the result is held below 2^40
  // ms, far past any sound, so that byte counts made from it cannot wrap.
  uint64_t q = frames * timePerFrame;
  uint64_t whole = q / timeBase, rest = q % timeBase;
  const uint64_t kMax = uint64_t(1) << 40;
  if (whole >= kMax / 1000)
    return int64_t(kMax);
  return int64_t(whole * 1000 + rest * 1000 / timeBase);
}

void XprocObjectName(char *dest, size_t size, char letter, uint64_t number)
{
  // Letter S with number 407 gives VelkCPS407. Both programs must build the same text, or they do
  // not find each other's objects.
  char prefix[8] = {'V', 'e', 'l', 'k', 'C', 'P', letter, 0};
  Decimal(dest, size, prefix, number);
}

void XprocSectionName(char *dest, size_t size, const char *word, uint64_t number)
{
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "Velktransfer%s", word);
  Decimal(dest, size, prefix, number);
}

uint64_t XprocSectionBytes(uint64_t requested)
{
  // Rounding up would wrap around here, so the result is 0, which XprocClientCreateSection
  // refuses.
  if (requested > ~uint64_t(0) - 4095)
    return 0;
  // 5000 becomes 9095 with its low 12 bits cleared, which is 8192.
  return (requested + 4095) & ~uint64_t(4095);
}

uint32_t XprocWord(const uint8_t *block, uint32_t index) { return GetU32(block + 4 * index); }

void XprocWriteWords(uint8_t *block, uint32_t first, const uint32_t *words, uint32_t count)
{
  for (uint32_t i = 0; i < count; ++i)
    PutU32(block + 4 * (first + i), words[i]);
}

int XprocWriteRequest(uint8_t *block, uint32_t commandWord, uint32_t track, int32_t start,
                      int32_t end, const char *path)
{
  size_t n = path ? std::strlen(path) : 0;
  // Tested before the first write, so a refused request leaves the block unchanged. The longest
  // path is 4063 characters plus its terminator.
  if (n >= XPROC_PATH_BYTES)
    return 0;
  uint32_t words[4] = {commandWord, track, uint32_t(start), uint32_t(end)};
  XprocWriteWords(block, 0, words, 4);
  if (path) {
    std::memcpy(block + XPROC_PATH_OFFSET, path, n);
    block[XPROC_PATH_OFFSET + n] = 0;
  }
  return 1;
}

void XprocReadRequest(const uint8_t *block, XprocRequest *request)
{
  uint32_t word0 = GetU32(block);
  // A word of 0x20000005 splits into command 5 and kind 0x20000000.
  request->command = word0 & XPROC_COMMAND_MASK;
  request->kind = word0 & XPROC_KIND_MASK;
  request->track = GetU32(block + 4);
  request->start = int32_t(GetU32(block + 8));
  request->end = int32_t(GetU32(block + 12));
  // The path is copied out once: the other process could change the block while we read it.
  std::memcpy(request->path, block + XPROC_PATH_OFFSET, XPROC_PATH_BYTES - 1);
  request->path[XPROC_PATH_BYTES - 1] = 0;
}

void XprocWriteVideoReply(uint8_t *block, const XprocVideoReply &r)
{
  uint32_t w[XPROC_VIDEO_REPLY_WORDS] = {r.width,       r.height,      r.frameCount, r.timeBase,
                                         r.timePerFrame, r.reserved[0], r.reserved[1],
                                         r.reserved[2], r.hasSound,    r.hasAlpha};
  XprocWriteWords(block, 0, w, XPROC_VIDEO_REPLY_WORDS);
}

void XprocWriteSoundReply(uint8_t *block, const XprocSoundReply &r)
{
  // The 64-bit count takes two words, low half first, and XprocCheckSoundReply joins them in the
  // same order.
  uint32_t w[XPROC_SOUND_REPLY_WORDS] = {uint32_t(r.byteCount), uint32_t(r.byteCount >> 32),
                                         r.channels, r.rate, r.bits, r.reserved};
  XprocWriteWords(block, 0, w, XPROC_SOUND_REPLY_WORDS);
}

int XprocCheckVideoReply(const uint8_t *block, XprocVideoReply *r)
{
  // The words are copied before they are tested, so the values tested are the values stored.
  uint32_t w[XPROC_VIDEO_REPLY_WORDS];
  for (uint32_t i = 0; i < XPROC_VIDEO_REPLY_WORDS; ++i)
    w[i] = GetU32(block + 4 * i);
  // Cleared first, so a refused reply leaves all fields 0 and the reserved words are not passed
  // on.
  std::memset(r, 0, sizeof *r);
  if (w[2] == 0 || w[0] == 0 || w[1] == 0 || w[0] > XPROC_MAX_SIDE || w[1] > XPROC_MAX_SIDE ||
      w[8] > 1 || w[9] > 1)
    return 0;
  r->width = w[0];
  r->height = w[1];
  r->frameCount = w[2];
  r->timeBase = w[3];
  r->timePerFrame = w[4];
  r->hasSound = w[8];
  r->hasAlpha = w[9];
  return 1;
}

int XprocCheckSoundReply(const uint8_t *block, XprocSoundReply *r)
{
  std::memset(r, 0, sizeof *r);
  uint32_t channels = GetU32(block + 8), rate = GetU32(block + 12), bits = GetU32(block + 16);
  if (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || rate < 1 ||
      rate > XPROC_MAX_RATE)
    return 0;
  r->byteCount = uint64_t(GetU32(block)) | uint64_t(GetU32(block + 4)) << 32;
  r->channels = channels;
  r->rate = rate;
  r->bits = bits;
  return 1;
}

int XprocCheckFrameReply(const uint8_t *block, uint32_t width, uint32_t height,
                         uint64_t mappedBytes, uint32_t *frameSize, int32_t *pitch)
{
  int32_t p = int32_t(GetU32(block + 8));
  // Widened before the sign change, because the lowest 32-bit value has no positive counterpart in
  // 32 bits.
  uint64_t magnitude = p < 0 ? uint64_t(-int64_t(p)) : uint64_t(p);
  if (magnitude < uint64_t(width) * 4)
    return 0;
  // A 640 x 480 picture with a pitch of -2560 needs 2560 x 480 = 1228800 mapped bytes.
  // MediaReadServerFrame relies on this when it computes the top row's address.
  if (mappedBytes && magnitude * height > mappedBytes)
    return 0;
  *frameSize = GetU32(block);
  *pitch = p;
  return 1;
}

int XprocCheckSoundCount(const uint8_t *block, uint64_t mappedBytes, uint32_t *count)
{
  uint32_t n = GetU32(block);
  // The upper limit holds even when nothing is mapped yet.
  if (n > XPROC_AUDIO_BYTES || (mappedBytes && n > mappedBytes))
    return 0;
  *count = n;
  return 1;
}

// With 100 frames, 0 gives 1, -1 gives 100, -200 gives 1 and 250 gives 100. An empty file still
// gives 1.
uint32_t XprocServerResolveStart(int32_t start, uint32_t frameCount)
{
  int64_t s = start == 0 ? 1 : start < 0 ? int64_t(start) + frameCount + 1 : start;
  uint32_t us = s < 1 ? 1 : uint32_t(s > 0xFFFFFFFFll ? 0xFFFFFFFFll : s);
  if (us > frameCount)
    us = frameCount;
  return us ? us : 1;
}

uint32_t XprocServerCountFrames(int32_t end, uint32_t frameCount, int32_t start)
{
  if (frameCount == 0)
    return 0;
  uint32_t s = XprocServerResolveStart(start, frameCount);
  int64_t e = end == 0 ? 0x7FFFFFFF : end < 0 ? int64_t(end) + frameCount + 1 : end;
  uint32_t ue = e < 1 ? 1 : uint32_t(e);
  if (ue > frameCount)
    ue = frameCount;
  // Keeps the subtraction below from wrapping. With 100 frames and start 11, end 20 gives 10
  // frames, end -1 gives 90, and end 5 is raised to 11 and gives 1.
  if (ue < s)
    ue = s;
  return ue - s + 1;
}

void XprocServerRangeToMs(uint32_t timePerFrame, int64_t *start, int64_t *end, uint32_t timeBase)
{
  if (*start >= 0 && *end >= 0)
    return;
  // Without a frame rate nothing can be converted, so the bare magnitude is kept; this also avoids
  // a division by zero.
  if (timePerFrame == 0 || timeBase == 0) {
    *start = *start < 0 ? -*start : *start;
    *end = *end < 0 ? -*end : *end;
    return;
  }
  // At 25 frames per second, start -11 is 10 frames or 400 ms and end -20 is 20 frames or 800 ms,
  // so the last frame is included.
  if (*start < 0)
    *start = XprocFramesToMs(uint64_t(-*start - 1), timePerFrame, timeBase);
  if (*end < 0)
    *end = XprocFramesToMs(uint64_t(-*end), timePerFrame, timeBase);
}

void XprocServerPaletteToXrgb(uint32_t rows, uint32_t columns, const uint8_t *src, uint32_t *dst,
                              const uint8_t *palette)
{
  uint32_t lut[256];
  // The palette needs 768 bytes, red first: 0x12, 0x34, 0x56 become 0x00123456. Building the words
  // once leaves a single lookup per pixel.
  for (uint32_t i = 0; i < 256; ++i)
    lut[i] = uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
  size_t n = size_t(rows) * columns;
  for (size_t i = 0; i < n; ++i)
    dst[i] = lut[src[i]];
}

uint64_t XprocSoundRangeBytes(int64_t startMs, int64_t endMs, uint32_t rate, uint32_t block)
{
  if (endMs <= startMs || block == 0)
    return 0;
  const int64_t kMax = int64_t(1) << 40;
  uint64_t ms = uint64_t(endMs - startMs > kMax ? kMax : endMs - startMs);
  // Whole seconds and the rest apart: 2^30 s x 2^32 Hz would not fit, 2^30 x 2^24 x 4 does.
  uint64_t perSecond = uint64_t(rate > 0xFFFFFF ? 0xFFFFFF : rate) * block;
  uint64_t bytes = ms / 1000 * perSecond + ms % 1000 * perSecond / 1000;
  // 7 ms at 44100 Hz with 4-byte frames gives 1234 bytes, cut to 1232 so that no sample frame is
  // split.
  return bytes - bytes % block;
}
