// GIF reader and appender: logical screen, colour tables, frames with their positions, delays,
// disposal and transparent index, and the looping extension.
#include <windows.h>

#include <cstring>

#include "media/kit/kit_internal.h"

namespace {

// Concatenates the data sub-blocks starting at the reader; false when they run past the file.
bool SubBlocks(KitReader &r, std::vector<uint8_t> *out)
{
  // Each sub-block is a length byte followed by that many bytes, and a length of zero ends the
  // chain. With a null out the data is only stepped over. On a false return, out keeps the
  // sub-blocks that were complete.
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

}  // namespace

// Walks the blocks from the start of the file in one of two ways. A negative index scans all
// readable frames to fill in frameCount, loopCount and the depth; an index from 0 up stops at that
// frame, so the info then covers only what came before it. Both frame and pic may be null, and a
// null pic returns the frame's position and timing without decoding pixels.
int KitDecodeGif(const uint8_t *data, size_t size, KitInfo *info, int32_t index,
                 KitGifFrame *frame, KitPicture *pic)
{
  // 13 bytes is the 6-byte signature plus the 7-byte screen descriptor.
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
  // -1 stays in place when the file has no looping extension.
  info->loopCount = -1;
  uint8_t global[256][4];
  std::memset(global, 0, sizeof global);
  int globalColors = 0;
  if (flags & 0x80) {
    // The three size bits give 2 to 256 entries: 0 means 2 and 7 means 256.
    globalColors = 2 << (flags & 7);
    if (!r.Has(size_t(globalColors) * 3))
      return KIT_ERR_DAMAGED;
    for (int i = 0; i < globalColors; ++i) {
      global[i][0] = data[r.pos + 3 * i + 2];
      global[i][1] = data[r.pos + 3 * i + 1];
      global[i][2] = data[r.pos + 3 * i];
    }
    r.Skip(size_t(globalColors) * 3);
    // A background index outside the table leaves backgroundColor as the caller had it.
    if (background < globalColors)
      info->backgroundColor = uint32_t(global[background][2]) << 16 | global[background][1] << 8 |
                              global[background][0];
  }
  // Holds the first colour table met, the global one if present, as the yardstick for later local
  // tables.
  uint8_t reference[256][4];
  int referenceColors = globalColors;
  std::memcpy(reference, global, sizeof global);
  int32_t frames = 0;
  // Collects the graphic control values for the next image. It is reset after each frame so that
  // delay, disposal and transparency do not carry over to a frame without its own extension.
  KitGifFrame pending = {0, 0, 0, 0, 0, 0, -1};
  while (r.Has(1)) {
    uint8_t block = r.U8();
    if (block == 0x3B)
      break;
    if (block == 0x21) {
      uint8_t label = r.U8();
      std::vector<uint8_t> body;
      // An extension cut off by the end of the file stops the walk, and the frames counted so far
      // remain valid.
      if (!SubBlocks(r, &body))
        break;
      if (label == 0xF9 && body.size() >= 4) {
        // A flag byte of 0x09 gives disposal 2, and its lowest bit turns the transparent index on.
        // Disposal values above 3 are treated as 0.
        pending.disposal = (body[0] >> 2) & 7;
        if (pending.disposal > 3)
          pending.disposal = 0;
        pending.delay = body[1] | body[2] << 8;
        pending.transparent = body[0] & 1 ? body[3] : -1;
      } else if (label == 0xFF && body.size() >= 14 && !std::memcmp(body.data(), "NETSCAPE2.0", 11)) {
        // The sub-blocks were joined, so the 11 name bytes are followed by the one-byte sub-block
        // id and then the count, low byte first.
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
    // Clearing the whole table makes unused entries equal, which the comparison of all 256 entries
    // below depends on.
    std::memset(local, 0, sizeof local);
    int localColors = 0;
    if (fflags & 0x80) {
      localColors = 2 << (fflags & 7);
      if (!r.Has(size_t(localColors) * 3))
        break;
      for (int i = 0; i < localColors; ++i) {
        local[i][0] = data[r.pos + 3 * i + 2];
        local[i][1] = data[r.pos + 3 * i + 1];
        local[i][2] = data[r.pos + 3 * i];
      }
      r.Skip(size_t(localColors) * 3);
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
    // A negative index never matches, so a counting walk steps over the pixel data of each frame.
    bool wanted = frames == index;
    std::vector<uint8_t> codes;
    bool whole = SubBlocks(r, wanted ? &codes : nullptr);
    // A cut-off frame is not counted, but if it is the one asked for, it is decoded from the
    // sub-blocks that did arrive.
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
    if (!pic->Make(f.width, f.height, 1, 0))
      return KIT_ERR_DAMAGED;
    // A frame's own table takes precedence over the global one.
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
    size_t n = size_t(f.width) * size_t(f.height);
    // Without the interlace bit the rows arrive in order and are decoded straight into the
    // picture. The decoder's result is not looked at, so a short code stream still returns KIT_OK.
    if (!(fflags & 0x40)) {
      KitGifLzwDecode(codes.data(), codes.size(), minCode, pic->pixels.data(), n);
    } else {
      // The zero fill gives index 0 to the pixels that the codes do not reach.
      std::vector<uint8_t> rows(n, 0);
      KitGifLzwDecode(codes.data(), codes.size(), minCode, rows.data(), n);
      // Interlaced rows arrive as the rows 0, 8, ..., then 4, 12, ..., then 2, 6, ..., then odd.
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      // Counts rows in arrival order and runs on across the passes. With a height of 10, arrivals
      // 0 and 1 go to rows 0 and 8, arrival 2 to row 4, 3 and 4 to rows 2 and 6, and the rest to
      // the odd rows.
      size_t line = 0;
      for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < f.height; y += kStep[pass], ++line)
          std::memcpy(pic->Row(y), rows.data() + line * size_t(f.width), size_t(f.width));
    }
    return KIT_OK;
  }
  // An index past the last frame is the caller's error if the file had frames, and damage if it
  // had none.
  if (index >= 0)
    return frames ? KIT_ERR_ARGUMENT : KIT_ERR_DAMAGED;
  if (frames == 0)
    return KIT_ERR_DAMAGED;
  info->frameCount = frames;
  return KIT_OK;
}

// Assembles the new bytes in memory and sends them in a single write, starting with the GIF header
// only when the file is empty. The image must be 8-bit.
int KitGifAppendFrame(const char *path, const KitImage *image, const KitGifAppend *frame)
{
  if (!image || !image->data || image->bits != 8 || !frame)
    return KIT_ERR_ARGUMENT;
  std::vector<uint8_t> out;
  // Two-byte values go low byte first: 320 becomes 0x40, 0x01.
  auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto table = [&]() {
    for (int i = 0; i < 256; ++i) {
      out.push_back(image->palette[i][2]);
      out.push_back(image->palette[i][1]);
      out.push_back(image->palette[i][0]);
    }
  };
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return KIT_ERR_WRITE;
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  if (size.QuadPart > 0) {
    // Frames go where the trailer stood.
    LARGE_INTEGER back;
    back.QuadPart = -1;
    uint8_t last = 0;
    DWORD got = 0;
    SetFilePointerEx(h, back, nullptr, FILE_END);
    // An existing file must end in the trailer byte 0x3B, otherwise it is left unchanged. Its
    // signature is not examined.
    if (!ReadFile(h, &last, 1, &got, nullptr) || got != 1 || last != 0x3B) {
      CloseHandle(h);
      return KIT_ERR_WRITE;
    }
    SetFilePointerEx(h, back, nullptr, FILE_END);
  } else {
    out.insert(out.end(), {'G', 'I', 'F', '8', '9', 'a'});
    u16(uint32_t(frame->screenWidth));
    u16(uint32_t(frame->screenHeight));
    out.push_back(0xF7);  // global table of 256 entries, 8 bits of colour resolution
    out.push_back(uint8_t(frame->background));
    out.push_back(0);
    table();
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
    // The 3 and 1 before this are the sub-block length and id, the layout KitDecodeGif reads the
    // count from.
    u16(uint32_t(frame->loopCount));
    out.push_back(0);
  }
  out.insert(out.end(), {0x21, 0xF9, 4, 0});  // no disposal, no transparent colour
  u16(uint32_t(frame->delay));
  // These are the unused transparent index, the end of the extension and the image separator.
  out.insert(out.end(), {0, 0, 0x2C});
  u16(uint32_t(frame->x));
  u16(uint32_t(frame->y));
  u16(uint32_t(image->width));
  u16(uint32_t(image->height));
  out.push_back(0x87);  // local table of 256 entries
  // Every frame carries its own palette, so a later frame does not depend on the colours of the
  // first.
  table();
  // The minimum code size of 8 must match the 8 passed to the encoder below.
  out.push_back(8);
  std::vector<uint8_t> pixels(size_t(image->width) * size_t(image->height));
  for (int32_t y = 0; y < image->height; ++y)
    std::memcpy(pixels.data() + size_t(y) * size_t(image->width), KitRow(image, y), size_t(image->width));
  std::vector<uint8_t> codes;
  KitGifLzwEncode(pixels.data(), pixels.size(), 8, &codes);
  for (size_t i = 0; i < codes.size(); i += 255) {
    size_t n = codes.size() - i < 255 ? codes.size() - i : 255;
    out.push_back(uint8_t(n));
    out.insert(out.end(), codes.begin() + ptrdiff_t(i), codes.begin() + ptrdiff_t(i + n));
  }
  // The zero length ends the sub-blocks, and the trailer after it lets the next call append again.
  out.push_back(0);
  out.push_back(0x3B);
  DWORD put = 0;
  BOOL ok = WriteFile(h, out.data(), DWORD(out.size()), &put, nullptr) && put == out.size();
  ok = CloseHandle(h) && ok;
  return ok ? KIT_OK : KIT_ERR_WRITE;
}
