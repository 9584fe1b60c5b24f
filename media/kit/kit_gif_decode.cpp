// GIF reader: logical screen, colour tables, frames with their positions, delays, disposal and
// transparent index, the looping extension, and drawing one frame onto a picture. Platform-free.
#include <cstring>

#include "media/kit/kit_internal.h"

bool KitPicture::Make(int64_t w, int64_t h, int isIndexed, int withAlpha)
{
  if (w < 1 || h < 1 || w > KIT_MAX_SIDE || h > KIT_MAX_SIDE)
    return false;
  width = int32_t(w);
  height = int32_t(h);
  indexed = isIndexed;
  pixels.assign(size_t(w) * size_t(h) * (isIndexed ? 1 : 3), 0);
  if (withAlpha)
    alpha.assign(size_t(w) * size_t(h), 255);
  else
    alpha.clear();
  return true;
}

void KitPicture::GreyPalette(int32_t levels)
{
  for (int32_t i = 0; i < levels; ++i) {
    uint8_t v = uint8_t(levels > 1 ? i * 255 / (levels - 1) : 0);
    palette[i][0] = palette[i][1] = palette[i][2] = v;
    palette[i][3] = 0;
  }
  colors = levels;
  grey = 1;
}

namespace {

// Concatenates the data sub-blocks starting at the reader; false when they run past the file.
bool SubBlocks(KitReader &r, std::vector<uint8_t> *out)
{
  for (;;) {
    if (!r.Has(1))
      return false;
    uint8_t n = r.U8();
    if (!n)
      return true;
    if (!r.Has(n))
      return false;
    if (out)
      out->insert(out->end(), r.data + r.pos, r.data + r.pos + n);
    r.Skip(n);
  }
}

// Reads a colour table of 2 << (flags & 7) R, G, B entries into B, G, R, 0 entries; the entry
// count, or 0 when the table runs past the file.
int ColorTable(KitReader &r, uint8_t flags, uint8_t (*table)[4])
{
  int colors = 2 << (flags & 7);
  if (!r.Has(size_t(colors) * 3))
    return 0;
  for (int i = 0; i < colors; ++i) {
    table[i][0] = r.data[r.pos + 3 * i + 2];
    table[i][1] = r.data[r.pos + 3 * i + 1];
    table[i][2] = r.data[r.pos + 3 * i];
  }
  r.Skip(size_t(colors) * 3);
  return colors;
}

}  // namespace

int KitDecodeGif(const uint8_t *data, size_t size, KitInfo *info, int32_t index,
                 KitGifFrame *frame, KitPicture *pic)
{
  if (size < 13 || (std::memcmp(data, "GIF87a", 6) && std::memcmp(data, "GIF89a", 6)))
    return KIT_ERR_FORMAT;
  KitReader r(data, size);
  r.Seek(6);
  uint32_t sw = r.U16(), sh = r.U16();
  uint8_t flags = r.U8(), background = r.U8();
  r.Skip(1);
  if (sw == 0 || sh == 0)
    return KIT_ERR_FORMAT;
  info->width = int32_t(sw);
  info->height = int32_t(sh);
  info->bits = 8;
  info->background = background;
  info->loopCount = -1;
  uint8_t global[256][4];
  std::memset(global, 0, sizeof global);
  int globalColors = 0;
  if (flags & 0x80) {
    globalColors = ColorTable(r, flags, global);
    if (!globalColors)
      return KIT_ERR_DAMAGED;
    if (background < globalColors)
      info->backgroundColor = uint32_t(global[background][2]) << 16 | global[background][1] << 8 |
                              global[background][0];
  }
  uint8_t reference[256][4];
  int referenceColors = globalColors;
  std::memcpy(reference, global, sizeof global);
  int32_t frames = 0;
  KitGifFrame pending = {0, 0, 0, 0, 0, 0, -1};
  while (r.Has(1)) {
    uint8_t block = r.U8();
    if (block == 0x3B)
      break;
    if (block == 0x21) {
      uint8_t label = r.U8();
      std::vector<uint8_t> body;
      if (!SubBlocks(r, &body))
        break;
      if (label == 0xF9 && body.size() >= 4) {
        pending.disposal = (body[0] >> 2) & 7;
        if (pending.disposal > 3)
          pending.disposal = 0;
        pending.delay = body[1] | body[2] << 8;
        pending.transparent = body[0] & 1 ? body[3] : -1;
      } else if (label == 0xFF && body.size() >= 14 && !std::memcmp(body.data(), "NETSCAPE2.0", 11)) {
        info->loopCount = body[12] | body[13] << 8;
      }
      continue;
    }
    if (block != 0x2C)
      break;  // anything else ends the readable part
    if (!r.Has(9))
      break;
    KitGifFrame f = pending;
    f.x = int32_t(r.U16());
    f.y = int32_t(r.U16());
    f.width = int32_t(r.U16());
    f.height = int32_t(r.U16());
    uint8_t fflags = r.U8();
    uint8_t local[256][4];
    std::memset(local, 0, sizeof local);
    int localColors = 0;
    if (fflags & 0x80) {
      localColors = ColorTable(r, fflags, local);
      if (!localColors)
        break;
      // Frames with tables of their own compose only in true colour, unless every table is the
      // same.
      if (!referenceColors) {
        std::memcpy(reference, local, sizeof local);
        referenceColors = localColors;
      } else if (localColors != referenceColors || std::memcmp(local, reference, sizeof local)) {
        info->bits = 24;
      }
    }
    int minCode = r.U8();
    bool wanted = frames == index;
    std::vector<uint8_t> codes;
    bool whole = SubBlocks(r, wanted ? &codes : nullptr);
    if (!whole && !wanted)
      break;
    ++frames;
    pending = {0, 0, 0, 0, 0, 0, -1};
    if (!wanted)
      continue;
    if (frame)
      *frame = f;
    if (!pic)
      return KIT_OK;
    if (f.width < 1 || f.height < 1 || f.width > KIT_MAX_SIDE || f.height > KIT_MAX_SIDE)
      return KIT_ERR_DAMAGED;
    // Nothing of a frame beyond the logical screen's width or height is ever drawn, so the
    // picture holds at most that much of it: a frame that claims far more than the screen (and
    // than its few codes can fill) costs no more than the screen.
    const int32_t vw = f.width < int32_t(sw) ? f.width : int32_t(sw);
    const int32_t vh = f.height < int32_t(sh) ? f.height : int32_t(sh);
    if (!pic->Make(vw, vh, 1, 0))
      return KIT_ERR_DAMAGED;
    if (localColors) {
      std::memcpy(pic->palette, local, sizeof local);
      pic->colors = localColors;
    } else if (globalColors) {
      std::memcpy(pic->palette, global, sizeof global);
      pic->colors = globalColors;
    } else {
      pic->GreyPalette(256);  // no colour table at all
      pic->grey = 0;
    }
    // The stream's line of each kept row: interlaced rows arrive as the rows 0, 8, ..., then
    // 4, 12, ..., then 2, 6, ..., then the odd rows.
    std::vector<int32_t> lineOf(size_t(vh), 0);
    int32_t lastLine = vh - 1;
    if (fflags & 0x40) {
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      int32_t line = 0;
      for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < f.height; y += kStep[pass], ++line)
          if (y < vh) {
            lineOf[size_t(y)] = line;
            lastLine = line > lastLine ? line : lastLine;
          }
    } else {
      for (int32_t y = 0; y < vh; ++y)
        lineOf[size_t(y)] = y;
    }
    // The lines up to the last kept one, and never more than the codes can give (each code is
    // at least minCode + 1 bits and gives at most 4097 bytes); what the stream does not give
    // stays 0.
    const uint64_t producible = uint64_t(codes.size()) * 8 / uint64_t(minCode + 1) * 4097;
    size_t n = (size_t(lastLine) + 1) * size_t(f.width);  // at most 16384 x 16384
    if (uint64_t(n) > producible)
      n = size_t(producible);
    if (!(fflags & 0x40) && vw == f.width) {
      KitGifLzwDecode(codes.data(), codes.size(), minCode, pic->pixels.data(), n);
    } else {
      std::vector<uint8_t> lines(n, 0);
      KitGifLzwDecode(codes.data(), codes.size(), minCode, lines.data(), n);
      for (int32_t y = 0; y < vh; ++y) {
        const size_t at = size_t(lineOf[size_t(y)]) * size_t(f.width);
        if (at < n)
          std::memcpy(pic->Row(y), lines.data() + at, n - at < size_t(vw) ? n - at : size_t(vw));
      }
    }
    return KIT_OK;
  }
  if (index >= 0)
    return frames ? KIT_ERR_ARGUMENT : KIT_ERR_DAMAGED;
  if (frames == 0)
    return KIT_ERR_DAMAGED;
  info->frameCount = frames;
  return KIT_OK;
}

void KitComposeGifFrame(const KitPicture &pic, const KitGifFrame &f, const KitInfo &info,
                        KitImage *image)
{
  if (image->bits == 8) {
    std::memcpy(image->palette, pic.palette, sizeof image->palette);
    image->colorsUsed = pic.colors;
    image->flags = 0;
  }
  // Only the frame's rectangle, clipped to the logical screen and the image, changes;
  // transparent pixels keep the image.
  const int32_t right = image->width < info.width ? image->width : info.width;
  const int32_t bottom = image->height < info.height ? image->height : info.height;
  for (int32_t y = 0; y < pic.height; ++y) {
    int32_t iy = f.y + y;
    if (iy < 0 || iy >= bottom)
      continue;
    const uint8_t *s = pic.Row(y);
    uint8_t *d = KitRow(image, iy);
    for (int32_t x = 0; x < pic.width; ++x) {
      int32_t ix = f.x + x;
      if (ix < 0 || ix >= right || s[x] == f.transparent)
        continue;
      if (image->bits == 8)
        d[ix] = s[x];
      else
        std::memcpy(d + 3 * ix, pic.palette[s[x]], 3);
    }
  }
}
