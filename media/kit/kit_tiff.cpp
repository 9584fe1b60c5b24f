// TIFF reader and LZW writer: baseline tags in either byte order, strips or tiles, chunky or
// planar samples, no compression, PackBits, LZW with horizontal prediction, and Deflate.
#include <zlib.h>

#include <cstring>

#include "media/kit/kit_internal.h"

namespace {

// Reads a TIFF from memory into a KitPicture and writes one as a single LZW strip. For reading,
// ReadDir collects the tags into a TiffDir, then each strip or tile goes through Inflate into a
// reused buffer, has its predictor undone and is reduced to at most 8 bits per sample in a chunky
// array of the whole picture. Only when that array is full are pixels made from it, because planar
// files deliver one component at a time. The writer lays out pixels first and the directory last,
// then patches the header.
enum : uint32_t {
  COMP_NONE = 1,
  COMP_LZW = 5,
  COMP_DEFLATE = 8,
  COMP_DEFLATE_OLD = 32946,
  COMP_PACKBITS = 32773,
};

// The initial values stand for absent tags. ReadDir replaces a photometric of 0xFFFF by a guess
// from the sample count, and the huge rowsPerStrip makes the whole picture one strip.
struct TiffDir {
  uint32_t width = 0, height = 0;
  uint32_t bitsPerSample = 1, samples = 1, photometric = 0xFFFF, compression = COMP_NONE;
  uint32_t rowsPerStrip = 0xFFFFFFFF, planar = 1, predictor = 1, sampleFormat = 1;
  uint32_t tileWidth = 0, tileLength = 0;
  uint32_t extraSamples = 0;
  std::vector<uint32_t> offsets, counts, colormap;
};

// Values of one directory entry (BYTE, SHORT or LONG), read in place or at their offset.
bool Values(KitReader &r, uint32_t type, uint32_t count, std::vector<uint32_t> *out)
{
  uint32_t unit = type == 3 ? 2 : type == 4 ? 4 : type == 1 ? 1 : 0;
  if (!unit || count > (1u << 24))
    return false;
  size_t bytes = size_t(unit) * count;
  size_t at = r.pos;
  // Up to 4 bytes of values sit in the entry itself: two SHORTs are read in place, while three
  // take 6 bytes and are fetched from the offset stored there instead.
  if (bytes > 4) {
    uint32_t offset = r.U32();
    if (offset > r.size || r.size - offset < bytes)
      return false;
    at = offset;
  }
  KitReader v(r.data, r.size);
  v.bigEndian = r.bigEndian;
  v.Seek(at);
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i)
    (*out)[i] = unit == 1 ? v.U8() : unit == 2 ? v.U16() : v.U32();
  return !v.failed;
}

int ReadDir(const uint8_t *data, size_t size, TiffDir *d)
{
  if (size < 8)
    return KIT_ERR_FORMAT;
  KitReader r(data, size);
  if (data[0] == 'M' && data[1] == 'M')
    r.bigEndian = true;
  else if (data[0] != 'I' || data[1] != 'I')
    return KIT_ERR_FORMAT;
  r.Seek(2);
  if (r.U16() != 42)
    return KIT_ERR_FORMAT;  // BigTIFF and others
  uint32_t ifd = r.U32();
  if (ifd < 8 || ifd > size - 2)
    return KIT_ERR_DAMAGED;
  r.Seek(ifd);
  uint32_t n = r.U16();
  if (!r.Has(size_t(n) * 12))
    return KIT_ERR_DAMAGED;
  for (uint32_t i = 0; i < n; ++i) {
    size_t entry = ifd + 2 + size_t(i) * 12;
    // Values advances r by a differing amount, so every entry is located from its index.
    r.Seek(entry);
    uint32_t tag = r.U16(), type = r.U16(), count = r.U32();
    std::vector<uint32_t> v;
    if (!Values(r, type, count, &v) || v.empty())
      continue;  // tags of other types are not ours
    switch (tag) {
    case 256: d->width = v[0]; break;
    case 257: d->height = v[0]; break;
    case 258: d->bitsPerSample = v[0]; break;
    case 259: d->compression = v[0]; break;
    case 262: d->photometric = v[0]; break;
    case 273: d->offsets = v; break;
    case 277: d->samples = v[0]; break;
    case 278: d->rowsPerStrip = v[0]; break;
    case 279: d->counts = v; break;
    case 284: d->planar = v[0]; break;
    case 317: d->predictor = v[0]; break;
    case 320: d->colormap = v; break;
    case 322: d->tileWidth = v[0]; break;
    case 323: d->tileLength = v[0]; break;
    // Strip and tile tags fill the same two lists; if a directory holds both, the later entry
    // wins.
    case 324: d->offsets = v; break;
    case 325: d->counts = v; break;
    case 338: d->extraSamples = count; break;
    case 339: d->sampleFormat = v[0]; break;
    default: break;
    }
  }
  if (d->width == 0 || d->height == 0 || d->samples == 0 || d->samples > 8)
    return KIT_ERR_FORMAT;
  if (d->photometric == 0xFFFF)
    d->photometric = d->samples >= 3 ? 2 : 1;
  return KIT_OK;
}

// One strip or tile decompressed into exactly want bytes (short data leaves zeros).
bool Inflate(const TiffDir &d, const uint8_t *src, size_t n, uint8_t *out, size_t want)
{
  switch (d.compression) {
  case COMP_NONE:
    std::memcpy(out, src, n < want ? n : want);
    return true;
  case COMP_LZW:
    KitTiffLzwDecode(src, n, out, want);
    return true;
  case COMP_PACKBITS: {
    size_t i = 0, o = 0;
    while (i < n && o < want) {
      // A control byte from 0 to 127 copies the next c + 1 bytes, a negative one repeats the next
      // byte 1 - c times, so -3 gives 4 copies, and -128 does nothing. Both runs are cut to the
      // room left in out, the copy also to the bytes left in src.
      int8_t c = int8_t(src[i++]);
      if (c >= 0) {
        size_t run = size_t(c) + 1;
        if (run > n - i)
          run = n - i;
        if (run > want - o)
          run = want - o;
        std::memcpy(out + o, src + i, run);
        // Advances by the full run even when it was cut; i may then pass n, which ends the loop.
        i += size_t(c) + 1;
        o += run;
      } else if (c != -128 && i < n) {
        size_t run = size_t(1 - c);
        if (run > want - o)
          run = want - o;
        std::memset(out + o, src[i++], run);
        o += run;
      }
    }
    return true;
  }
  case COMP_DEFLATE:
  case COMP_DEFLATE_OLD: {
    uLongf got = uLongf(want);
    int r = uncompress(out, &got, src, uLong(n));
    // Broken or overlong data still counts as success: what was decoded is kept, and the rest
    // stays as the caller cleared it.
    return r == Z_OK || r == Z_BUF_ERROR || r == Z_DATA_ERROR;
  }
  default:
    return false;
  }
}

}  // namespace

int KitDecodeTiff(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly)
{
  TiffDir d;
  int rr = ReadDir(data, size, &d);
  if (rr != KIT_OK)
    return rr;
  uint32_t ph = d.photometric, spp = d.samples, bps = d.bitsPerSample;
  info->width = int32_t(d.width > uint32_t(KIT_MAX_SIDE) ? KIT_MAX_SIDE + 1 : d.width);
  info->height = int32_t(d.height > uint32_t(KIT_MAX_SIDE) ? KIT_MAX_SIDE + 1 : d.height);
  info->bitsPerSample = int32_t(bps);
  info->samplesPerPixel = int32_t(spp);
  info->photometric = int32_t(ph);
  bool grey = ph <= 1, rgb = ph == 2, palette = ph == 3, cmyk = ph == 5 && spp >= 4;
  // Grey and palette pictures load as indices; colour and grey with alpha as 24 bits.
  info->bits = (grey && spp == 1) || palette ? int32_t(bps < 8 ? bps : 8) : 24;
  info->alphaBits = (rgb && spp >= 4) || (grey && spp >= 2) ? 8 : 0;
  if (!(grey || rgb || palette || cmyk) || (rgb && spp < 3) || bps < 1 || bps > 16 ||
      d.sampleFormat == 3 || (palette && bps > 8))
    return KIT_ERR_FORMAT;
  if (infoOnly)
    return KIT_OK;
  if (d.compression != COMP_NONE && d.compression != COMP_LZW && d.compression != COMP_PACKBITS &&
      d.compression != COMP_DEFLATE && d.compression != COMP_DEFLATE_OLD)
    return KIT_ERR_FORMAT;
  bool indexed = info->bits <= 8;
  if (!pic->Make(d.width, d.height, indexed, !indexed))
    return KIT_ERR_FORMAT;
  if (palette) {
    size_t n = size_t(1) << bps;
    if (d.colormap.size() < 3 * n)
      return KIT_ERR_DAMAGED;
    for (size_t i = 0; i < n; ++i) {
      // The colour map holds all reds, then all greens, then all blues, n 16-bit values each, of
      // which the high byte is kept.
      pic->palette[i][2] = uint8_t(d.colormap[i] >> 8);
      pic->palette[i][1] = uint8_t(d.colormap[n + i] >> 8);
      pic->palette[i][0] = uint8_t(d.colormap[2 * n + i] >> 8);
    }
    pic->colors = int32_t(n);
  } else if (indexed) {
    pic->GreyPalette(bps < 8 ? 1 << bps : 256);
  }

  bool tiled = d.tileWidth && d.tileLength;
  uint32_t cw = tiled ? d.tileWidth : d.width;
  uint32_t ch = tiled ? d.tileLength : (d.rowsPerStrip < d.height ? d.rowsPerStrip : d.height);
  if (cw == 0 || ch == 0 || cw > 65536 || ch > 65536)
    return KIT_ERR_DAMAGED;
  // Partial strips and tiles at the right and bottom edges count as whole ones: a width of 100
  // with tiles of 64 gives 163 / 64 = 2.
  uint32_t across = (d.width + cw - 1) / cw, down = (d.height + ch - 1) / ch;
  uint32_t planes = d.planar == 2 ? spp : 1, chunkSamples = d.planar == 2 ? 1 : spp;
  size_t rowBytes = (size_t(cw) * chunkSamples * bps + 7) / 8;
  size_t chunkBytes = rowBytes * ch;
  size_t chunks = size_t(across) * down * planes;
  if (d.offsets.size() < chunks)
    return KIT_ERR_DAMAGED;
  std::vector<uint8_t> buf(chunkBytes);
  // Samples of the whole picture, 8 bits each, chunky, gathered from every strip or tile.
  std::vector<uint8_t> all(size_t(d.width) * d.height * spp);
  uint32_t maxValue = (1u << bps) - 1;
  for (size_t c = 0; c < chunks; ++c) {
    uint32_t offset = d.offsets[c];
    // Without a count the chunk is taken to reach to the end of the file; the inner test keeps the
    // subtraction from wrapping, as the offset itself is checked only afterwards.
    uint32_t count = c < d.counts.size() ? d.counts[c] : uint32_t(size - (offset < size ? offset : size));
    // Offsets past the file make the file damaged; counts past its end are cut.
    if (offset >= size)
      return KIT_ERR_DAMAGED;
    if (count > size - offset)
      count = uint32_t(size - offset);
    // The buffer is reused, and short data would otherwise show the previous chunk's pixels.
    std::fill(buf.begin(), buf.end(), uint8_t(0));
    if (!Inflate(d, data + offset, count, buf.data(), chunkBytes))
      return KIT_ERR_FORMAT;
    // Planar files store all chunks of one component before the next: with 4 chunks per plane, c =
    // 6 is chunk 2 of plane 1.
    uint32_t plane = uint32_t(c / (size_t(across) * down));
    uint32_t inPlane = uint32_t(c % (size_t(across) * down));
    uint32_t x0 = (inPlane % across) * cw, y0 = (inPlane / across) * ch;
    for (uint32_t y = 0; y < ch && y0 + y < d.height; ++y) {
      uint8_t *row = buf.data() + y * rowBytes;
      if (d.predictor == 2) {
        // Horizontal differencing per sample, 8 or 16 bits in the file's byte order.
        if (bps == 8) {
          // Every row starts afresh with its first pixel stored whole. With one sample per pixel,
          // the bytes 10, 5, 250 become 10, 15 and 9, the last one wrapping at 256.
          for (size_t i = chunkSamples; i < size_t(cw) * chunkSamples; ++i)
            row[i] = uint8_t(row[i] + row[i - chunkSamples]);
        } else if (bps == 16) {
          bool be = data[0] == 'M';
          for (size_t i = chunkSamples; i < size_t(cw) * chunkSamples; ++i) {
            uint8_t *p = row + 2 * i, *q = row + 2 * (i - chunkSamples);
            uint32_t a = be ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
            uint32_t b = be ? uint32_t(q[0] << 8 | q[1]) : uint32_t(q[1] << 8 | q[0]);
            uint32_t v = (a + b) & 0xFFFF;
            p[be ? 0 : 1] = uint8_t(v >> 8);
            p[be ? 1 : 0] = uint8_t(v);
          }
        }
      }
      for (uint32_t x = 0; x < cw && x0 + x < d.width; ++x) {
        for (uint32_t s = 0; s < chunkSamples; ++s) {
          size_t index = size_t(x) * chunkSamples + s;
          uint32_t v;
          if (bps == 8) {
            v = row[index];
          } else if (bps == 16) {
            // Only the high byte is kept, and its place depends on the file's byte order.
            v = data[0] == 'M' ? row[2 * index] : row[2 * index + 1];
          } else {
            // Samples are packed from the high bit down with no regard to byte boundaries; only
            // the row start is aligned. At 12 bits the second sample starts at bit 12, in the
            // middle of byte 1.
            size_t bit = index * bps;
            v = 0;
            for (uint32_t k = 0; k < bps; ++k, ++bit)
              v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
            // Palette and small grey depths keep their indices; others scale to 8 bits.
            if (!indexed || bps > 8)
              v = v * 255 / maxValue;
          }
          uint32_t sample = d.planar == 2 ? plane : s;
          all[(size_t(y0 + y) * d.width + x0 + x) * spp + sample] = uint8_t(v);
        }
      }
    }
  }
  for (uint32_t y = 0; y < d.height; ++y) {
    uint8_t *dst = pic->Row(int32_t(y));
    for (uint32_t x = 0; x < d.width; ++x) {
      const uint8_t *s = all.data() + (size_t(y) * d.width + x) * spp;
      uint8_t a = 255;
      if (indexed) {
        // Photometric 0 means that zero is white, so the index is mirrored within its depth: at 4
        // bits, 3 becomes 12.
        dst[x] = ph == 0 && !palette ? uint8_t((bps < 8 ? (1u << bps) - 1 : 255) - s[0]) : s[0];
        continue;
      }
      if (grey) {
        uint8_t g = ph == 0 ? uint8_t(255 - s[0]) : s[0];
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
        a = s[1];
      } else if (cmyk) {
        // Each ink is turned into light and scaled by what black lets through: yellow 155 with
        // black 55 gives 100 * 200 / 255 = 78 for blue.
        uint32_t k = 255u - s[3];
        dst[3 * x] = uint8_t((255u - s[2]) * k / 255);
        dst[3 * x + 1] = uint8_t((255u - s[1]) * k / 255);
        dst[3 * x + 2] = uint8_t((255u - s[0]) * k / 255);
      } else {
        dst[3 * x] = s[2];
        dst[3 * x + 1] = s[1];
        dst[3 * x + 2] = s[0];
        if (spp >= 4)
          a = s[3];
      }
      pic->alpha[size_t(y) * d.width + x] = a;
    }
  }
  return KIT_OK;
}

int KitSaveTiffLzw(const char *path, const KitImage *image)
{
  if (!image || !image->data || (image->bits != 8 && image->bits != 24))
    return KIT_ERR_ARGUMENT;
  uint32_t w = uint32_t(image->width), h = uint32_t(image->height);
  uint32_t spp = image->bits == 24 ? 3 : 1;
  // Rows are packed without padding, because the whole picture becomes one strip.
  std::vector<uint8_t> pixels(size_t(w) * h * spp);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t *s = KitRow(image, int32_t(y));
    uint8_t *d = pixels.data() + size_t(y) * w * spp;
    if (spp == 1) {
      std::memcpy(d, s, w);
    } else {
      for (uint32_t x = 0; x < w; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
  }
  std::vector<uint8_t> strip;
  KitTiffLzwEncode(pixels.data(), pixels.size(), &strip);
  // A little-endian header whose last four bytes are the directory offset, unknown until
  // everything before the directory is laid out, and patched in below.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto put32At = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  uint32_t stripOffset = uint32_t(out.size());
  out.insert(out.end(), strip.begin(), strip.end());
  // The values that follow have to start at an even offset.
  if (out.size() & 1)
    out.push_back(0);
  // Out-of-line values: three bits-per-sample shorts, or the colour map.
  uint32_t extraOffset = uint32_t(out.size());
  if (spp == 3) {
    u16(8), u16(8), u16(8);
  } else {
    // Writes red, green and blue in turn, though the palette is stored blue first. Multiplying by
    // 257 repeats the byte in both halves, so 255 becomes 65535.
    for (int c = 2; c >= 0; --c)
      for (int i = 0; i < 256; ++i)
        u16(uint32_t(image->palette[i][c]) * 257);
  }
  if (out.size() & 1)
    out.push_back(0);
  uint32_t ifd = uint32_t(out.size());
  put32At(4, ifd);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Tags have to ascend. The colour map comes last so that n can drop it for 24-bit pictures, and
  // its count of 0 in that case never reaches the file.
  const Entry entries[] = {
      {256, 4, 1, w},
      {257, 4, 1, h},
      {258, 3, spp, spp == 3 ? extraOffset : 8},
      {259, 3, 1, COMP_LZW},
      {262, 3, 1, spp == 3 ? 2u : 3u},
      {273, 4, 1, stripOffset},
      {277, 3, 1, spp},
      {278, 4, 1, h},
      {279, 4, 1, uint32_t(strip.size())},
      {284, 3, 1, 1},
      {320, 3, spp == 3 ? 0u : 768u, extraOffset},
  };
  uint32_t n = spp == 3 ? 10 : 11;
  u16(n);
  for (uint32_t i = 0; i < n; ++i) {
    u16(entries[i].tag);
    u16(entries[i].type);
    u32(entries[i].count);
    if (entries[i].type == 3 && entries[i].count == 1)
      u16(entries[i].value), u16(0);
    else
      u32(entries[i].value);
  }
  // A zero offset ends the chain of directories.
  u32(0);
  return KitWriteFile(path, out.data(), out.size(), 0);
}
