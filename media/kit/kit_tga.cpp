// TGA reader: colour-mapped, true-colour and grey pictures, raw or run-length encoded, 8 to 32
// bits with attribute (alpha) bits, any origin corner.
#include <cstring>

#include "media/kit/kit_internal.h"

namespace {

// One pixel of the file as blue, green, red, alpha.
void Expand(const uint8_t *p, int bytes, bool grey, uint8_t out[4])
{
  if (grey) {
    out[0] = out[1] = out[2] = p[0];
    out[3] = bytes == 2 ? p[1] : 255;
  } else if (bytes == 2) {
    uint32_t v = uint32_t(p[0] | p[1] << 8);
    // Scales 5 bits to 8 with rounding, so both ends are exact: 31 gives 255, and 16 gives (4080 +
    // 15) / 31 = 132. The top bit of the word is ignored and the pixel is opaque.
    out[0] = uint8_t(((v & 31) * 255 + 15) / 31);
    out[1] = uint8_t((((v >> 5) & 31) * 255 + 15) / 31);
    out[2] = uint8_t((((v >> 10) & 31) * 255 + 15) / 31);
    out[3] = 255;
  } else {
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    out[3] = bytes == 4 ? p[3] : 255;
  }
}

}  // namespace

int KitDecodeTga(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly)
{
  if (size < 18)
    return KIT_ERR_FORMAT;
  KitReader r(data, size);
  uint32_t idLength = r.U8(), mapType = r.U8(), type = r.U8();
  uint32_t mapFirst = r.U16(), mapLength = r.U16(), mapBits = r.U8();
  r.Skip(4);
  uint32_t w = r.U16(), h = r.U16(), bits = r.U8(), descriptor = r.U8();
  // Bit 3 of the type marks run-length encoding and the rest is the kind of picture, so type 10 is
  // run-length encoded true colour.
  uint32_t base = type & ~8u;
  bool rle = (type & 8) != 0;
  bool mapped = base == 1, grey = base == 3;
  if (mapType > 1 || (base != 1 && base != 2 && base != 3) || (type & ~11u) || w == 0 || h == 0)
    return KIT_ERR_FORMAT;
  if ((mapped && (mapType != 1 || (bits != 8 && bits != 16) || mapLength == 0 ||
                  (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32))) ||
      (base == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) ||
      (grey && bits != 8 && bits != 16))
    return KIT_ERR_FORMAT;
  uint32_t attributeBits = descriptor & 15;
  // The fourth byte of a 32-bit pixel counts as alpha only when the descriptor declares attribute
  // bits; 16-bit grey has alpha in its second byte regardless of them.
  int alphaBits = (base == 2 && bits == 32 && attributeBits) || (grey && bits == 16) ? 8 : 0;
  info->width = int32_t(w);
  info->height = int32_t(h);
  // Colour-mapped and grey pictures load as 8-bit indices; others as 24 bits plus alpha.
  info->bits = mapped || (grey && bits == 8) ? 8 : 24;
  info->alphaBits = alphaBits;
  if (infoOnly)
    return KIT_OK;
  bool indexed = mapped || grey;
  if (!pic->Make(w, h, indexed, alphaBits != 0))
    return KIT_ERR_FORMAT;
  r.Skip(idLength);
  int mapEntryBytes = int((mapBits + 7) / 8);
  uint8_t map[256][4];
  std::memset(map, 0, sizeof map);
  if (mapType == 1) {
    // Each entry is consumed even when its slot is past 255, since the pixel data starts right
    // after the map. True-colour pictures that carry a map get past it the same way.
    for (uint32_t i = 0; i < mapLength; ++i) {
      if (!r.Has(size_t(mapEntryBytes)))
        return KIT_ERR_DAMAGED;
      uint32_t slot = mapFirst + i;
      if (slot < 256)
        Expand(data + r.pos, mapEntryBytes, false, map[slot]);
      r.Skip(size_t(mapEntryBytes));
    }
  }
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      std::memcpy(pic->palette[i], map[i], 3);
      pic->palette[i][3] = 0;
    }
    pic->colors = int32_t(mapFirst + mapLength > 256 ? 256 : mapFirst + mapLength);
  } else if (grey) {
    pic->GreyPalette(256);
  }
  int bytes = int((bits + 7) / 8);
  bool rightToLeft = (descriptor & 0x10) != 0, topDown = (descriptor & 0x20) != 0;
  uint64_t count = uint64_t(w) * h;
  uint8_t px[4] = {0, 0, 0, 0};
  uint32_t run = 0, literal = 0;
  // At most one of run and literal is nonzero. A head byte of 0x82 sets run to 3 and loads px once
  // for the next three pixels; 0x02 sets literal to 3, and px is read anew for each.
  for (uint64_t i = 0; i < count; ++i) {
    // Runs may cross rows; a stream that ends early leaves the rest black.
    if (rle && !run && !literal) {
      if (!r.Has(1))
        return KIT_ERR_DAMAGED;
      uint8_t head = r.U8();
      if (head & 0x80) {
        run = (head & 0x7Fu) + 1;
        if (!r.Has(size_t(bytes)))
          return KIT_ERR_DAMAGED;
        std::memcpy(px, data + r.pos, size_t(bytes));
        r.Skip(size_t(bytes));
      } else {
        literal = head + 1u;
      }
    }
    if (!rle || literal) {
      if (!r.Has(size_t(bytes)))
        return KIT_ERR_DAMAGED;
      std::memcpy(px, data + r.pos, size_t(bytes));
      r.Skip(size_t(bytes));
      if (literal)
        --literal;
    } else {
      --run;
    }
    uint32_t fx = uint32_t(i % w), fy = uint32_t(i / w);
    // Files start at the bottom left unless the descriptor bits say otherwise: with h = 10 and no
    // bits set, the first row goes to y = 9.
    uint32_t x = rightToLeft ? w - 1 - fx : fx, y = topDown ? fy : h - 1 - fy;
    uint8_t *d = pic->Row(int32_t(y));
    if (mapped) {
      // 16-bit indices are little-endian, and one beyond the 256 palette slots falls back to entry
      // 0.
      uint32_t index = bits == 16 ? uint32_t(px[0] | px[1] << 8) : px[0];
      d[x] = uint8_t(index > 255 ? 0 : index);
    } else if (grey) {
      d[x] = px[0];
      if (alphaBits)
        pic->alpha[size_t(y) * w + x] = px[1];
    } else {
      uint8_t c[4];
      Expand(px, bytes, false, c);
      std::memcpy(d + 3 * x, c, 3);
      if (alphaBits)
        pic->alpha[size_t(y) * w + x] = c[3];
    }
  }
  return KIT_OK;
}
