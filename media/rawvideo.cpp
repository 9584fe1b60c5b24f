// Raw paletted video: the "RAWB" header and the records after it, read from a file stream.
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"

namespace {

constexpr uint32_t kMaxSide = 16384;

uint32_t ReadU32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

int MediaParseRawHeader(const uint8_t *head, uint32_t got, MediaRawHeader *header)
{
  if (got != MEDIA_RAW_HEADER_BYTES)
    return 0;
  header->frames = ReadU32(head + 4);
  header->width = ReadU32(head + 8);
  header->height = ReadU32(head + 12);
  header->rate = int32_t(ReadU32(head + 16));
  // The sizes become an allocation and the rate a divisor: both are checked before use.
  return std::memcmp(head, "RAWB", 4) == 0 && header->width != 0 && header->height != 0 &&
         header->width <= kMaxSide && header->height <= kMaxSide && header->rate != 0;
}

int MediaReadRawRecords(FileStream *s, uint32_t w, uint32_t h, uint32_t pitch, uint32_t skip,
                        uint8_t *frame, uint8_t *palette)
{
  int changed = 0;
  for (;;) {
    uint32_t tag = StreamReadU32(s);
    if (StreamAtEnd(s) && tag == 0)
      break;
    if (tag == 0) {
      // A palette cut short by the end of the file is not taken (its missing bytes are none).
      uint8_t pal[768];
      if (StreamRead(s, pal, sizeof pal) != sizeof pal)
        break;
      if (std::memcmp(pal, palette, sizeof pal) != 0) {
        std::memcpy(palette, pal, sizeof pal);
        changed = 1;
      }
      continue;
    }
    if (skip == 0) {
      // The frame's rows are w bytes in the file; the picture keeps them at a 4-byte stride.
      if (tag == 1)
        for (uint32_t y = 0; y < h; ++y)
          StreamRead(s, frame + uint64_t(y) * pitch, w);
      break;
    }
    if (tag == 1)
      StreamSeek(s, StreamTell(s) + uint64_t(w) * h);
    --skip;
  }
  return changed;
}
