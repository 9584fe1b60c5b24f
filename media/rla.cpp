// RLA reader: header checks, the scan-line offset table, run-length byte planes, and the
// auxiliary render channels as panels beside the picture.
#include "media/rla.h"

#include <cstring>

#include "foundation/foundation.h"

namespace {

// Opens a run-length coded picture and decodes it into B, G, R, A rows, with extra channels drawn
// as panels to the right. MediaRlaOpen checks the header, turns the file's row offsets into
// offsets from the start of the data, and derives the channel flags and output width.
// MediaRlaReadFrame then loads all the data into one block and decodes each row on its own from
// its offset. Within a row the planes follow one another without an index, so each must be
// consumed in order, even those that are not shown. The reader owns the stream from a successful
// open until MediaRlaClose.
constexpr uint32_t kHeaderBytes = 740;
constexpr uint32_t kMaxSide = 4096;
// Marks a row without data. No stored offset can equal it: a 32-bit file offset has at least 744
// subtracted from it, for the header and one table entry.
constexpr uint32_t kNoRow = 0xFFFFFFFFu;
// A letter's position here is its bit in channelFlags, its index in kLetterBytes, and its place in
// the decoding order.
const char kLetters[] = "ZEOUNRCBIGTVWM";
const uint8_t kLetterBytes[14] = {4, 1, 2, 8, 4, 4, 1, 3, 2, 3, 3, 8, 3, 2};
enum { LETTER_Z = 0, LETTER_U = 3, LETTER_N = 4 };

uint32_t Be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The scan line being decoded: its bytes never read past the end of the data.
struct RowCursor {
  const uint8_t *p, *end;
};

// One run-length byte plane of width samples into out[x * stride]. False when the plane's count
// or a run leaves the data or the row: the row ends there.
bool DecodePlane(RowCursor *c, uint32_t width, uint8_t *out, size_t stride)
{
  if (c->end - c->p < 2)
    return false;
  uint32_t count = Be16(c->p);
  const uint8_t *p = c->p + 2;
  if (uint32_t(c->end - p) < count)
    return false;
  const uint8_t *end = p + count;
  // The cursor moves past the whole plane before decoding, so unused bytes at its end do not shift
  // the next plane.
  c->p = end;
  uint32_t x = 0;
  while (p < end && x < width) {
    int8_t control = int8_t(*p++);
    // A negative control copies that many literal bytes; any other repeats the next byte control +
    // 1 times. So 0xFD (-3) copies three bytes, and 4 writes five copies of one.
    if (control < 0) {
      uint32_t n = uint32_t(-int32_t(control));
      // Checked before anything is written: a run that does not fit is dropped whole.
      if (uint32_t(end - p) < n || width - x < n)
        return false;
      for (uint32_t i = 0; i < n; ++i)
        out[size_t(x++) * stride] = *p++;
    } else {
      uint32_t n = uint32_t(control) + 1;
      if (p >= end || width - x < n)
        return false;
      uint8_t v = *p++;
      for (uint32_t i = 0; i < n; ++i)
        out[size_t(x++) * stride] = v;
    }
  }
  // A plane that ends before the row is full also succeeds; the remaining samples keep what the
  // caller put there.
  return true;
}

// n byte planes, most significant first, assembled into big-endian words.
bool DecodeWords(RowCursor *c, uint32_t width, uint32_t *words, uint8_t *plane, int n)
{
  std::memset(words, 0, size_t(width) * 4);
  for (int i = 0; i < n; ++i) {
    // Cleared for each plane, so a short one adds zeros and not the samples of the plane before
    // it. Planes holding 3F, 80, 00, 00 at some x give 0x3F800000, which WordFloat reads as 1.0.
    std::memset(plane, 0, width);
    if (!DecodePlane(c, width, plane, 1))
      return false;
    for (uint32_t x = 0; x < width; ++x)
      words[x] = words[x] << 8 | plane[x];
  }
  return true;
}

float WordFloat(uint32_t u)
{
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// One row of the image and its panels; a corrupt channel ends the row.
void DecodeRow(const MediaRlaReader *r, RowCursor *c, uint8_t *row, uint32_t *words,
               uint8_t *plane)
{
  const uint32_t w = r->imageWidth;
  static const int kColourByte[3] = {2, 1, 0};  // red, green, blue into B, G, R, A order
  for (int k = 0; k < 3; ++k)
    if (!DecodePlane(c, w, row + kColourByte[k], 4))
      return;
  if (r->hasMatte && !DecodePlane(c, w, row + 3, 4))
    return;
  // Z takes panel 1 and pushes the U and V panels one place to the right.
  const bool hasZ = (r->channelFlags >> LETTER_Z) & 1;
  for (int letter = 0; letter < 14; ++letter) {
    if (!((r->channelFlags >> letter) & 1))
      continue;
    if (letter == LETTER_Z) {
      if (!DecodeWords(c, w, words, plane, 4))
        return;
      // Z, U and V write only the alpha byte of their panels and N only the colour bytes, so they
      // can share panels.
      uint8_t *alpha = row + size_t(w) * 4 + 3;
      // Depth runs from 0 down to -1000: -500 gives 0.5 x 255 + 0.5 = 128.
      for (uint32_t x = 0; x < w; ++x)
        alpha[x * 4] = MediaRlaFloatToByte(WordFloat(words[x]), 0.0f, -1000.0f);
    } else if (letter == LETTER_U) {
      // U's four planes, then V's.
      for (int part = 0; part < 2; ++part) {
        if (!DecodeWords(c, w, words, plane, 4))
          return;
        // V lies left of U: panels 1 and 2 without Z, 2 and 3 with it.
        uint32_t panel = (part == 0 ? 2 : 1) + (hasZ ? 1 : 0);
        uint8_t *alpha = row + size_t(w) * panel * 4 + 3;
        for (uint32_t x = 0; x < w; ++x)
          alpha[x * 4] = MediaRlaFloatToByte(WordFloat(words[x]), 0.0f, 1.0f);
      }
    } else if (letter == LETTER_N) {
      if (!DecodeWords(c, w, words, plane, 4))
        return;
      // Each shift keeps the top 8 bits of a 10-bit field; the fields start at bits 20, 10 and 0,
      // and the top two bits of the word are ignored.
      static const int kShift[3] = {22, 12, 2};
      for (int panel = 1; panel <= 3; ++panel) {
        uint8_t *px = row + size_t(w) * uint32_t(panel) * 4;
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t grey = uint8_t(words[x] >> kShift[panel - 1]);
          px[x * 4] = px[x * 4 + 1] = px[x * 4 + 2] = grey;
        }
      }
    } else {
      // Decoded only to move the cursor to the next channel; the samples are dropped.
      for (int i = 0; i < kLetterBytes[letter]; ++i)
        if (!DecodePlane(c, w, plane, 1))
          return;
    }
  }
}

}  // namespace

// Maps first to 0 and second to 255, clamping outside. The ends may be in descending order but
// must differ, as their difference is the divisor.
uint8_t MediaRlaFloatToByte(float value, float first, float second)
{
  if (!(value == value))
    return 0;
  float t = (value - first) / (second - first);
  if (t <= 0.0f)
    return 0;
  if (t >= 1.0f)
    return 255;
  return uint8_t(int32_t(t * 255.0f + 0.5f));
}

MediaRlaReader *MediaRlaOpen(const char *path)
{
  FileStream *s = StreamOpenRead(4096, path, 0);
  if (!s)
    return nullptr;
  uint8_t h[kHeaderBytes];
  bool ok = StreamRead(s, h, kHeaderBytes) == kHeaderBytes;
  int32_t left = int16_t(Be16(h + 8)), right = int16_t(Be16(h + 10));
  int32_t bottom = int16_t(Be16(h + 12)), top = int16_t(Be16(h + 14));
  // Both edges belong to the picture, hence the 1: 0 to 639 is 640 wide. Edges in either order are
  // accepted.
  uint32_t width = uint32_t(right > left ? right - left : left - right) + 1;
  uint32_t height = uint32_t(top > bottom ? top - bottom : bottom - top) + 1;
  uint32_t revision = Be16(h + 26);
  ok = ok && width <= kMaxSide && height <= kMaxSide && Be16(h + 20) == 3 &&
       Be16(h + 658) == 8 && Be16(h + 662) == 8 && (revision == 0xFFFE || revision == 0xFFFD);
  uint64_t fileSize = ok ? StreamSize(s) : 0;
  uint64_t dataStart = kHeaderBytes + uint64_t(height) * 4;
  // A file shorter than its header and offset table is refused here.
  ok = ok && fileSize >= dataStart;
  MediaRlaReader *r = nullptr;
  uint8_t *table = nullptr;
  if (ok) {
    // The offsets share the reader's allocation, directly behind the struct, so one PlatFree
    // releases both.
    r = static_cast<MediaRlaReader *>(PlatAlloc(sizeof(MediaRlaReader) + size_t(height) * 4));
    table = static_cast<uint8_t *>(PlatAlloc(size_t(height) * 4));
    ok = r && table && StreamRead(s, table, height * 4) == height * 4;
  }
  if (!ok) {
    PlatFree(r);
    PlatFree(table);
    StreamClose(s);
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->offsets = reinterpret_cast<uint32_t *>(r + 1);
  r->height = height;
  r->imageWidth = width;
  r->hasMatte = Be16(h + 22) != 0;
  r->stream = s;
  r->fileSize = fileSize;
  r->dataStart = dataStart;
  r->dataSize = fileSize - dataStart;
  for (uint32_t y = 0; y < height; ++y) {
    uint64_t at = Be32(table + size_t(y) * 4);
    // An offset outside the data leaves its row black.
    r->offsets[y] = at >= dataStart && at - dataStart < r->dataSize ? uint32_t(at - dataStart)
                                                                     : kNoRow;
  }
  PlatFree(table);
  // With bottom below top the table is reversed, so that output row 0 takes the last table entry.
  if (bottom < top)
    for (uint32_t i = 0, j = height - 1; i < j; ++i, --j) {
      uint32_t t = r->offsets[i];
      r->offsets[i] = r->offsets[j];
      r->offsets[j] = t;
    }
  const uint8_t *name = h + 400;
  const uint8_t *open = static_cast<const uint8_t *>(std::memchr(name, '(', 64));
  if (open)
    for (const uint8_t *p = open + 1; p < name + 64 && *p; ++p) {
      // Characters not in kLetters, such as a closing bracket, are passed over, and a repeated
      // letter sets the same bit again.
      const char *at = std::strchr(kLetters, *p);
      if (at && *at)
        r->channelFlags |= 1u << (at - kLetters);
    }
  const bool z = r->channelFlags & (1u << LETTER_Z), u = r->channelFlags & (1u << LETTER_U);
  // Must agree with the panels DecodeRow writes: N reaches panel 3, as does U beside Z, while U
  // alone reaches panel 2 and Z panel 1.
  uint32_t panels = (r->channelFlags & (1u << LETTER_N)) ? 4 : z && u ? 4 : u ? 3 : z ? 2 : 1;
  r->outputWidth = width * panels;
  return r;
}

void MediaRlaReadFrame(MediaRlaReader *r, uint8_t *dst, ptrdiff_t dstRowBytes)
{
  if (!r || !dst || r->imageWidth == 0)
    return;
  const uint32_t w = r->imageWidth;
  // One block holds the words (4 bytes a pixel), the plane (1 byte a pixel) and the data; the
  // words come first for their alignment.
  uint64_t bytes = size_t(w) * 5 + r->dataSize + 16;
  uint8_t *block = static_cast<uint8_t *>(PlatAlloc(bytes));
  if (!block)
    return;
  uint32_t *words = reinterpret_cast<uint32_t *>(block);
  uint8_t *plane = block + size_t(w) * 4;
  uint8_t *data = plane + w;
  // Seeking each time lets a frame be read again, but the stream position is shared, so calls on
  // one reader must not overlap.
  StreamSeek(r->stream, r->dataStart);
  uint64_t got = 0;
  while (got < r->dataSize) {
    uint32_t chunk = uint32_t(r->dataSize - got < 0x40000000u ? r->dataSize - got : 0x40000000u);
    uint32_t n = StreamRead(r->stream, data + got, chunk);
    if (n == 0)
      break;
    got += n;
  }
  for (uint32_t y = 0; y < r->height; ++y) {
    uint8_t *row = dst + ptrdiff_t(y) * dstRowBytes;
    // Clearing all panels first is what leaves missing rows, and the rest of a row cut short, at
    // zero.
    std::memset(row, 0, size_t(r->outputWidth) * 4);
    // After a short read, got bounds the rows: one starting beyond it is skipped, and one crossing
    // it stops there.
    if (r->offsets[y] != kNoRow && r->offsets[y] < got) {
      RowCursor c = {data + r->offsets[y], data + got};
      DecodeRow(r, &c, row, words, plane);
    }
  }
  PlatFree(block);
}

void MediaRlaClose(MediaRlaReader *r)
{
  if (!r || r->imageWidth == 0)
    return;
  r->imageWidth = 0;
  StreamClose(r->stream);
  PlatFree(r);
}
