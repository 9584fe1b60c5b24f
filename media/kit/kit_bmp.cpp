// BMP reader: core and info headers up to version 5, 1/4/8-bit palettes, RLE4 and RLE8,
// 16/24/32-bit pixels with bit-field masks, bottom-up or top-down rows.
#include <cstring>

#include "media/kit/kit_internal.h"

namespace {

// Decodes a BMP held in memory into a KitPicture, or only reports its size and depth when infoOnly
// is set. KitDecodeBmp checks the headers, fills in the info, makes the picture, loads the palette
// and then reads the pixels. Run-length data goes through DecodeRle, while other rows are unpacked
// in place, with Field extracting each colour of 16-bit and 32-bit pixels. The info is filled in
// before the picture is made, so it is set even when a later step fails.
enum { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// Value of the masked field scaled to 8 bits.
uint8_t Field(uint32_t v, uint32_t mask)
{
  // An absent mask yields 0; without this test the search for the lowest set bit would never find
  // one.
  if (!mask)
    return 0;
  int shift = 0;
  while (!((mask >> shift) & 1))
    ++shift;
  uint32_t m = mask >> shift;
  int width = 0;
  while ((m >> width) & 1)
    ++width;
  uint32_t x = (v & mask) >> shift;
  if (width >= 8)
    return uint8_t(x >> (width - 8));
  // Replicate the top bits down so full scale maps to 255.
  uint32_t out = 0;
  // Copies are appended until at least 8 bits are filled, and the return drops the surplus. A
  // 5-bit 16 becomes 528 in 10 bits, and shifting by 2 gives 132; 31 becomes 1023 and gives 255.
  for (int filled = 0; filled < 8; filled += width)
    out = (out << width) | x;
  return uint8_t(out >> ((8 + width - 1) / width * width - 8));
}

// Run-length rows: every write is clipped to the picture; a stream that runs past the file or
// the picture ends the decode where it stands.
bool DecodeRle(KitReader &r, KitPicture *pic, int four, bool topDown)
{
  int32_t w = pic->width, h = pic->height;
  int32_t x = 0, y = 0;  // y counts rows in file order
  auto put = [&](uint8_t v) {
    if (x < w && y < h)
      pic->Row(topDown ? y : h - 1 - y)[x] = v;
    // The column advances even when the pixel was clipped, so an overlong run is dropped at the
    // right edge and does not wrap into the next row.
    ++x;
  };
  while (y < h) {
    if (!r.Has(2))
      return false;
    uint8_t n = r.U8(), c = r.U8();
    if (n) {
      // In RLE4 the two nibbles alternate, high one first: a count of 5 with byte 0x12 paints 1,
      // 2, 1, 2, 1.
      for (int i = 0; i < n; ++i)
        put(four ? uint8_t(i & 1 ? c & 15 : c >> 4) : c);
      continue;
    }
    if (c == 0) {  // end of line
      x = 0;
      ++y;
    } else if (c == 1) {  // end of bitmap
      return true;
    } else if (c == 2) {  // delta
      if (!r.Has(2))
        return false;
      // A delta only moves the position and paints nothing. If it moves past the last row, the
      // loop ends and the decode counts as complete.
      x += r.U8();
      y += r.U8();
    } else {  // absolute run of c pixels, padded to 16 bits
      // Five RLE4 pixels take 3 bytes, and the skip below moves 4 to stay on a 16-bit boundary.
      // Only the 3 real bytes have to be present for the pixels to be painted.
      size_t bytes = four ? (size_t(c) + 1) / 2 : c;
      if (!r.Has(bytes))
        return false;
      for (int i = 0; i < c; ++i) {
        uint8_t b = r.data[r.pos + (four ? i / 2 : i)];
        put(four ? uint8_t(i & 1 ? b & 15 : b >> 4) : b);
      }
      r.Skip((bytes + 1) & ~size_t(1));
    }
  }
  return true;
}

}  // namespace

int KitDecodeBmp(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly)
{
  KitReader r(data, size);
  // 26 bytes is the 14-byte file header plus the smallest info header of 12.
  if (size < 26 || data[0] != 'B' || data[1] != 'M')
    return KIT_ERR_FORMAT;
  r.Seek(10);
  uint32_t pixelOffset = r.U32();
  uint32_t headerSize = r.U32();
  int64_t w, h;
  uint32_t planes, bits, compression = BI_RGB, colorsUsed = 0;
  int paletteEntryBytes = 4;
  if (headerSize == 12) {
    w = r.U16();
    h = int16_t(r.U16());
    planes = r.U16();
    bits = r.U16();
    paletteEntryBytes = 3;
  } else if (headerSize >= 40 && headerSize <= 124) {
    w = int32_t(r.U32());
    h = int32_t(r.U32());
    planes = r.U16();
    bits = r.U16();
    compression = r.U32();
    r.Skip(12);
    colorsUsed = r.U32();
    r.Skip(4);
  } else {
    return KIT_ERR_FORMAT;
  }
  if (r.failed || planes != 1)
    return KIT_ERR_FORMAT;
  bool topDown = h < 0;
  // The height is held in 64 bits, so negating even the lowest 32-bit value does not overflow.
  if (topDown)
    h = -h;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
    // Masks follow a 40-byte header, or sit inside the larger ones.
    r.Seek(14 + 40);
    // The masks come in the order red, green, blue, alpha. A header of 56 bytes or more has room
    // for the fourth.
    int n = compression == BI_ALPHABITFIELDS || headerSize >= 56 ? 4 : 3;
    for (int i = 0; i < n; ++i)
      masks[i] = r.U32();
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  bool valid = (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
               ((compression == BI_RGB) || (compression == BI_RLE8 && bits == 8) ||
                (compression == BI_RLE4 && bits == 4) ||
                ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) &&
                 (bits == 16 || bits == 32)));
  if (!valid || w < 1 || h < 1)
    return KIT_ERR_FORMAT;
  // An oversized side is reported as one more than the limit, which keeps it recognisable as too
  // large and within 32 bits.
  info->width = int32_t(w > KIT_MAX_SIDE ? KIT_MAX_SIDE + 1 : w);
  info->height = int32_t(h > KIT_MAX_SIDE ? KIT_MAX_SIDE + 1 : h);
  info->bits = int32_t(bits);
  info->alphaBits = masks[3] ? 8 : 0;
  if (infoOnly)
    return KIT_OK;
  if (!pic->Make(w, h, bits <= 8, 0))
    return KIT_ERR_FORMAT;
  if (bits <= 8) {
    // A colour count of zero, or one too large for the depth, means a full table.
    uint32_t count = colorsUsed && colorsUsed <= (1u << bits) ? colorsUsed : 1u << bits;
    r.Seek(14 + headerSize + (compression == BI_BITFIELDS && headerSize == 40 ? 12 : 0));
    for (uint32_t i = 0; i < count && r.Has(size_t(paletteEntryBytes)); ++i) {
      std::memcpy(pic->palette[i], data + r.pos, 3);
      r.Skip(size_t(paletteEntryBytes));
    }
    // The full table size is recorded even if fewer entries were stored, since pixel values can
    // reach that far.
    pic->colors = int32_t(1u << bits);
  }
  // This test also keeps the subtraction of pixelOffset from size below from wrapping around.
  if (pixelOffset >= size)
    return KIT_ERR_DAMAGED;
  r.failed = false;
  r.Seek(pixelOffset);
  if (compression == BI_RLE8 || compression == BI_RLE4)
    return DecodeRle(r, pic, compression == BI_RLE4, topDown) ? KIT_OK : KIT_ERR_DAMAGED;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits use 15 bytes but take 16. The last row may
  // lack its padding, so two such rows need only 31 bytes.
  size_t stride = (size_t(w) * bits + 31) / 32 * 4;
  if (size - pixelOffset < stride * size_t(h - 1) + (size_t(w) * bits + 7) / 8)
    return KIT_ERR_DAMAGED;
  for (int64_t fy = 0; fy < h; ++fy) {
    const uint8_t *s = data + pixelOffset + size_t(fy) * stride;
    uint8_t *d = pic->Row(int32_t(topDown ? fy : h - 1 - fy));
    for (int64_t x = 0; x < w; ++x) {
      switch (bits) {
      case 1: d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1; break;
      case 4: d[x] = x & 1 ? s[x >> 1] & 15 : s[x >> 1] >> 4; break;
      case 8: d[x] = s[x]; break;
      case 24: std::memcpy(d + 3 * x, s + 3 * x, 3); break;
      default: {
        uint32_t v = bits == 16 ? uint32_t(s[2 * x] | s[2 * x + 1] << 8)
                                : uint32_t(s[4 * x] | s[4 * x + 1] << 8 | s[4 * x + 2] << 16 |
                                           uint32_t(s[4 * x + 3]) << 24);
        // Pixels are stored blue, green, red, the reverse of the mask order. The alpha mask
        // affects only alphaBits in the info.
        d[3 * x] = Field(v, masks[2]);
        d[3 * x + 1] = Field(v, masks[1]);
        d[3 * x + 2] = Field(v, masks[0]);
      }
      }
    }
  }
  return KIT_OK;
}
