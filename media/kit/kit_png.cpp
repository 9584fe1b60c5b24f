// PNG reader: every colour type and bit depth, Adam7 interlacing, palettes and transparency
// chunks; the image data is inflated by zlib and every chunk's CRC is checked.
#include <zlib.h>

#include <cstring>

#include "media/kit/kit_internal.h"

namespace {

// Decodes a PNG held in memory. KitDecodePng first validates the header and fills the KitInfo,
// which is all that an info-only call gets. A full call then walks the chunks to gather palette,
// transparency and compressed bytes, inflates the latter in one go and works through the result
// pass by pass: Unfilter restores the bytes in place, Sample picks values out of the packed rows,
// and each pixel lands in the KitPicture at its interlace position. Unfilter has to finish a pass
// before Sample reads it.
enum { PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6 };

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Picks the neighbour nearest to a + b - c, with ties going to a, then b, then c, an order the
// encoder must share. For a = 50, b = 80, c = 60 the estimate is 70, the distances are 20, 10 and
// 10, and b wins.
int Paeth(int a, int b, int c)
{
  int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p,
      pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters of one pass in place; false for an unknown filter type.
bool Unfilter(uint8_t *rows, size_t rowBytes, uint32_t height, size_t bpp)
{
  uint8_t *prev = nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t *row = rows + y * (rowBytes + 1);
    uint8_t type = row[0];
    uint8_t *p = row + 1;
    for (size_t i = 0; i < rowBytes; ++i) {
      // a is the byte one pixel to the left, b the one above and c the one above left; whatever
      // falls outside the pass counts as 0. They must be restored bytes already, so rows go top
      // down and bytes left to right.
      int a = i >= bpp ? p[i - bpp] : 0, b = prev ? prev[i] : 0,
          c = prev && i >= bpp ? prev[i - bpp] : 0;
      switch (type) {
      case 0: break;
      case 1: p[i] = uint8_t(p[i] + a); break;
      case 2: p[i] = uint8_t(p[i] + b); break;
      case 3: p[i] = uint8_t(p[i] + ((a + b) >> 1)); break;
      case 4: p[i] = uint8_t(p[i] + Paeth(a, b, c)); break;
      default: return false;
      }
    }
    prev = p;
  }
  return true;
}

struct PngHeader {
  uint32_t width, height;
  int depth, colorType, interlace;
  int channels;
};

// Returns the raw sample, so 16-bit values keep both bytes for comparison with the transparency
// key. Below 8 bits the leftmost sample sits in the high bits: depth 2 and index 5 give bit 10, so
// byte 1 is shifted right by 4 and masked with 3.
uint32_t Sample(const uint8_t *row, uint32_t index, int depth)
{
  switch (depth) {
  case 16: return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
  case 8: return row[index];
  default: {
    uint32_t bit = index * uint32_t(depth);
    return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
  }
  }
}

}  // namespace

int KitDecodePng(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly)
{
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // 33 bytes are the signature plus a complete IHDR chunk, so the fixed header offsets below can
  // be read without further size checks.
  if (size < 33 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
    return KIT_ERR_FORMAT;
  PngHeader hd;
  hd.width = Be32(data + 16);
  hd.height = Be32(data + 20);
  hd.depth = data[24];
  hd.colorType = data[25];
  hd.interlace = data[28];
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  if (hd.colorType > 6 || !kChannels[hd.colorType] || hd.interlace > 1 || data[26] || data[27])
    return KIT_ERR_FORMAT;
  hd.channels = kChannels[hd.colorType];
  int d = hd.depth;
  bool depthOk = d == 8 || (d == 16 && hd.colorType != PNG_PALETTE) ||
                 ((d == 1 || d == 2 || d == 4) && (hd.colorType == PNG_GREY || hd.colorType == PNG_PALETTE));
  if (!depthOk || hd.width == 0 || hd.height == 0)
    return KIT_ERR_FORMAT;
  // An oversized side is reported as one above the limit, so it stays recognisable as too large
  // and cannot turn negative in the cast.
  info->width = int32_t(hd.width > uint32_t(KIT_MAX_SIDE) ? KIT_MAX_SIDE + 1 : hd.width);
  info->height = int32_t(hd.height > uint32_t(KIT_MAX_SIDE) ? KIT_MAX_SIDE + 1 : hd.height);
  info->colorType = hd.colorType;
  // The kit presents colour as 24 bits (alpha apart) and grey or palette at its own depth.
  bool colour = hd.colorType == PNG_RGB || hd.colorType == PNG_RGBA;
  info->bits = colour ? 24 : d > 8 ? 8 : d;
  info->alphaBits = hd.colorType == PNG_GREY_ALPHA || hd.colorType == PNG_RGBA ? 8 : 0;
  if (infoOnly)
    return KIT_OK;
  if (!pic->Make(hd.width, hd.height, !colour, 1))
    return KIT_ERR_FORMAT;

  // Walk the chunks, checking each CRC and gathering the image data.
  std::vector<uint8_t> idat;
  uint8_t trns[256];
  std::memset(trns, 255, sizeof trns);
  int trnsCount = 0;
  // No sample reaches 0x10000, so an unset key matches no pixel.
  uint32_t trnsKey[3] = {0x10000, 0x10000, 0x10000};
  bool ended = false;
  for (size_t pos = 8; !ended;) {
    // pos never passes size, so the subtraction cannot wrap. 12 bytes are the length, type and CRC
    // of an empty chunk; a file that runs out before IEND fails here.
    if (size - pos < 12)
      return KIT_ERR_DAMAGED;
    uint32_t len = Be32(data + pos);
    if (len > size - pos - 12)
      return KIT_ERR_DAMAGED;
    const uint8_t *type = data + pos + 4, *body = data + pos + 8;
    uint32_t crc = uint32_t(crc32(0, type, len + 4));
    if (crc != Be32(body + len))
      return KIT_ERR_DAMAGED;
    if (!std::memcmp(type, "PLTE", 4)) {
      for (uint32_t i = 0; i < len / 3 && i < 256; ++i) {
        pic->palette[i][0] = body[3 * i + 2];
        pic->palette[i][1] = body[3 * i + 1];
        pic->palette[i][2] = body[3 * i];
      }
      if (hd.colorType == PNG_PALETTE)
        pic->colors = int32_t(len / 3 > 256 ? 256 : len / 3);
    } else if (!std::memcmp(type, "tRNS", 4)) {
      if (hd.colorType == PNG_PALETTE) {
        trnsCount = int(len > 256 ? 256 : len);
        std::memcpy(trns, body, size_t(trnsCount));
      } else if (hd.colorType == PNG_GREY && len >= 2) {
        trnsKey[0] = uint32_t(body[0] << 8 | body[1]);
        trnsCount = 1;
      } else if (hd.colorType == PNG_RGB && len >= 6) {
        for (int c = 0; c < 3; ++c)
          trnsKey[c] = uint32_t(body[2 * c] << 8 | body[2 * c + 1]);
        trnsCount = 1;
      }
    } else if (!std::memcmp(type, "IDAT", 4)) {
      // The IDAT bodies form one zlib stream that may be split at any byte, so they are joined
      // before inflating.
      idat.insert(idat.end(), body, body + len);
    } else if (!std::memcmp(type, "IEND", 4)) {
      ended = true;
    } else if (!(type[0] & 0x20) && std::memcmp(type, "IHDR", 4)) {
      return KIT_ERR_FORMAT;  // an unknown critical chunk
    }
    pos += size_t(len) + 12;
  }
  if (hd.colorType == PNG_PALETTE && pic->colors == 0)
    return KIT_ERR_DAMAGED;

  // Passes: the whole picture, or the seven Adam7 sub-images.
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const int passes = hd.interlace ? 7 : 1;
  size_t bitsPerPixel = size_t(hd.depth) * size_t(hd.channels);
  // Filters work on whole bytes: the distance to the left neighbour is 6 for 16-bit RGB and 1 for
  // packed pixels.
  size_t bpp = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
  size_t total = 0;
  uint32_t pw[7], ph[7];
  for (int p = 0; p < passes; ++p) {
    const int *q = hd.interlace ? kPass[p] : kPass[0];
    int sx = hd.interlace ? q[2] : 1, sy = hd.interlace ? q[3] : 1;
    int ox = hd.interlace ? q[0] : 0, oy = hd.interlace ? q[1] : 0;
    // Rounds up the columns left after the offset. In the second pass, with offset 4 and step 8, a
    // width of 5 gives (1 + 7) / 8 = 1 and a width of 4 gives 0. Such an empty pass has no bytes
    // in the stream, not even filter types.
    pw[p] = hd.width > uint32_t(ox) ? (hd.width - uint32_t(ox) + uint32_t(sx) - 1) / uint32_t(sx) : 0;
    ph[p] = hd.height > uint32_t(oy) ? (hd.height - uint32_t(oy) + uint32_t(sy) - 1) / uint32_t(sy) : 0;
    if (pw[p] && ph[p])
      total += ((pw[p] * bitsPerPixel + 7) / 8 + 1) * ph[p];
  }
  std::vector<uint8_t> raw(total);
  uLongf got = uLongf(total);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK)
    return KIT_ERR_MEMORY;
  zs.next_in = idat.data();
  zs.avail_in = uInt(idat.size());
  zs.next_out = raw.data();
  zs.avail_out = uInt(total);
  // Z_BUF_ERROR with no output room left means that the picture is complete though the stream has
  // not ended, and this is accepted.
  int zr = inflate(&zs, Z_FINISH);
  got = zs.total_out;
  inflateEnd(&zs);
  // The data must fill the picture; a stream with a bad checksum or cut short is damaged.
  if ((zr != Z_STREAM_END && !(zr == Z_BUF_ERROR && zs.avail_out == 0)) || got != total)
    return KIT_ERR_DAMAGED;

  uint8_t *src = raw.data();
  for (int p = 0; p < passes; ++p) {
    if (!pw[p] || !ph[p])
      continue;
    const int *q = hd.interlace ? kPass[p] : kPass[0];
    int sx = hd.interlace ? q[2] : 1, sy = hd.interlace ? q[3] : 1;
    int ox = hd.interlace ? q[0] : 0, oy = hd.interlace ? q[1] : 0;
    size_t rowBytes = (pw[p] * bitsPerPixel + 7) / 8;
    if (!Unfilter(src, rowBytes, ph[p], bpp))
      return KIT_ERR_DAMAGED;
    int shift = hd.depth == 16 ? 8 : 0;
    for (uint32_t y = 0; y < ph[p]; ++y) {
      const uint8_t *row = src + y * (rowBytes + 1) + 1;
      uint32_t py = uint32_t(oy) + y * uint32_t(sy);
      uint8_t *dst = pic->Row(int32_t(py));
      uint8_t *alpha = pic->alpha.data() + size_t(py) * hd.width;
      for (uint32_t x = 0; x < pw[p]; ++x) {
        uint32_t px = uint32_t(ox) + x * uint32_t(sx);
        uint32_t s0 = Sample(row, x * uint32_t(hd.channels), hd.depth);
        switch (hd.colorType) {
        case PNG_PALETTE:
          dst[px] = uint8_t(s0);
          alpha[px] = trns[s0 & 255];
          break;
        case PNG_GREY:
        case PNG_GREY_ALPHA:
          dst[px] = uint8_t(s0 >> shift);
          if (hd.colorType == PNG_GREY_ALPHA)
            alpha[px] = uint8_t(Sample(row, x * 2 + 1, hd.depth) >> shift);
          else if (trnsCount && s0 == trnsKey[0])
            alpha[px] = 0;
          break;
        default: {
          uint32_t s1 = Sample(row, x * uint32_t(hd.channels) + 1, hd.depth);
          uint32_t s2 = Sample(row, x * uint32_t(hd.channels) + 2, hd.depth);
          dst[3 * px] = uint8_t(s2 >> shift);
          dst[3 * px + 1] = uint8_t(s1 >> shift);
          dst[3 * px + 2] = uint8_t(s0 >> shift);
          if (hd.colorType == PNG_RGBA)
            alpha[px] = uint8_t(Sample(row, x * 4 + 3, hd.depth) >> shift);
          else if (trnsCount && s0 == trnsKey[0] && s1 == trnsKey[1] && s2 == trnsKey[2])
            alpha[px] = 0;
        }
        }
      }
    }
    src += (rowBytes + 1) * ph[p];
  }
  // Depths below 8 stored their raw values, so the palette gets just as many entries, 16 for depth
  // 4.
  if (hd.colorType == PNG_GREY || hd.colorType == PNG_GREY_ALPHA)
    pic->GreyPalette(hd.depth >= 8 ? 256 : 1 << hd.depth);
  return KIT_OK;
}
