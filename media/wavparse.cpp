// The header facts of a RIFF/WAVE file: format, channels, rate, bits and where the samples are.
#include <cstring>

#include "media/media.h"

static uint32_t U32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
static uint32_t U16(const uint8_t *p) { return p[0] | p[1] << 8; }

int MediaParseWavInfo(MediaReadAtFn readAt, void *context, uint64_t fileSize, MediaWavInfo *info)
{
  std::memset(info, 0, sizeof *info);
  uint8_t head[12];
  int haveFormat = 0, ok = 0;
  if (readAt(context, 0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    // Walk the chunks; a chunk's size is bounded by what is left of the file.
    for (uint64_t at = 12; at + 8 <= fileSize;) {
      uint8_t chunk[8];
      if (!readAt(context, at, chunk, 8))
        break;
      uint64_t bytes = U32(chunk + 4);
      uint64_t body = at + 8;
      if (std::memcmp(chunk, "fmt ", 4) == 0 && bytes >= 16) {
        uint8_t fmt[40] = {};
        if (!readAt(context, body, fmt, uint32_t(bytes < 40 ? bytes : 40)))
          break;
        info->format = U16(fmt);
        info->channels = U16(fmt + 2);
        info->sampleRate = U32(fmt + 4);
        info->blockAlign = U16(fmt + 12);
        info->bits = U16(fmt + 14);
        if (info->format == 0xFFFE && bytes >= 40)
          info->format = U16(fmt + 24);  // the extensible header's sub-format
        haveFormat = 1;
      } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
        info->dataOffset = body;
        info->dataBytes = bytes <= fileSize - body ? bytes : fileSize - body;
        ok = 1;
        break;
      }
      at = body + bytes + (bytes & 1);
    }
  }
  const uint32_t b = info->bits;
  // Every field later divides or sizes something: a header that does not add up is refused.
  const int pcm = info->format == 1 && (b == 8 || b == 16 || b == 24 || b == 32);
  const int fl = info->format == 3 && (b == 32 || b == 64);
  if (!ok || !(pcm || fl) || info->channels < 1 || info->channels > 8 ||
      info->sampleRate == 0 || info->blockAlign != info->channels * b / 8)
    return 0;
  return 1;
}
