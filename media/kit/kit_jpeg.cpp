// JPEG through stb_image (reading) and stb_image_write (writing), kept private to the kit.
#include <cstdlib>
#include <cstring>

#include "media/kit/kit_internal.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
// A damaged file may leave a component without a scan: its samples must not be whatever the heap
// held before, so every block the decoder takes starts zeroed.
#define STBI_MALLOC(bytes) std::calloc(1, bytes)
#define STBI_REALLOC(block, bytes) std::realloc(block, bytes)
#define STBI_FREE(block) std::free(block)
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// stb_image builds each Huffman table of a DHT segment into room for 256 codes without adding up
// the segment's 16 code counts first: a table claiming more writes past that room. Every place
// where stb could take a DHT segment is checked beforehand: segments are skipped by their
// lengths as stb skips them, and anywhere else (entropy-coded data, padding) every marker found
// counts. Bytes past the end read as 0, as stb reads them.
bool HuffmanCountsFit(const uint8_t *data, size_t size)
{
  auto at = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0u; };
  size_t i = 2;
  while (i < size) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    size_t m = i + 1;
    while (m < size && data[m] == 0xFF)
      ++m;
    const uint32_t marker = at(m);
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i = m + 1;
      continue;
    }
    if (marker == 0xD9)
      return true;
    const size_t length = at(m + 1) << 8 | at(m + 2);
    if (marker == 0xC4) {
      int64_t left = int64_t(length) - 2;
      size_t table = m + 3;
      while (left > 0 && table < size) {
        uint32_t codes = 0;
        for (size_t k = 1; k <= 16; ++k)
          codes += at(table + k);
        if (codes > 256)
          return false;
        table += 17 + codes;
        left -= 17 + int64_t(codes);
      }
    }
    i = m + 1 + (length >= 2 ? length : 0);
  }
  return true;
}

}  // namespace

int KitDecodeJpeg(const uint8_t *data, size_t size, KitInfo *info, KitPicture *pic, int infoOnly)
{
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || size > 0x7FFFFFFF)
    return KIT_ERR_FORMAT;
  if (!HuffmanCountsFit(data, size))
    return KIT_ERR_DAMAGED;
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, int(size), &w, &h, &comp))
    return KIT_ERR_FORMAT;
  info->width = w;
  info->height = h;
  info->bits = comp == 1 ? 8 : 24;
  if (infoOnly)
    return KIT_OK;
  int want = comp == 1 ? 1 : 3;
  stbi_uc *px = stbi_load_from_memory(data, int(size), &w, &h, &comp, want);
  if (!px)
    return KIT_ERR_DAMAGED;
  if (!pic->Make(w, h, want == 1, 0)) {
    stbi_image_free(px);
    return KIT_ERR_FORMAT;
  }
  if (want == 1) {
    std::memcpy(pic->pixels.data(), px, size_t(w) * size_t(h));
    pic->GreyPalette(256);
  } else {
    size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
      pic->pixels[3 * i] = px[3 * i + 2];
      pic->pixels[3 * i + 1] = px[3 * i + 1];
      pic->pixels[3 * i + 2] = px[3 * i];
    }
  }
  stbi_image_free(px);
  return KIT_OK;
}

static void Collect(void *context, void *data, int size)
{
  auto *out = static_cast<std::vector<uint8_t> *>(context);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  out->insert(out->end(), p, p + size);
}

int KitSaveJpeg(const char *path, const KitImage *image, int32_t quality)
{
  if (!image || !image->data || (image->bits != 8 && image->bits != 24))
    return KIT_ERR_ARGUMENT;
  int32_t w = image->width, h = image->height;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = KitRow(image, y);
    uint8_t *d = rgb.data() + size_t(y) * size_t(w) * 3;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *bgr = image->bits == 8 ? image->palette[s[x]] : s + 3 * x;
      d[3 * x] = bgr[2];
      d[3 * x + 1] = bgr[1];
      d[3 * x + 2] = bgr[0];
    }
  }
  std::vector<uint8_t> out;
  if (quality < 1)
    quality = 1;
  if (quality > 100)
    quality = 100;
  if (!stbi_write_jpg_to_func(Collect, &out, w, h, 3, rgb.data(), quality))
    return KIT_ERR_WRITE;
  return KitWriteFile(path, out.data(), out.size(), 0);
}

int KitSaveRgb(KitFormat format, const char *path, int32_t width, int32_t height,
               int32_t channels, const uint8_t *rows, int32_t strideBytes)
{
  if (!rows || width < 1 || height < 1 || (channels != 3 && channels != 4))
    return KIT_ERR_ARGUMENT;
  std::vector<uint8_t> out;
  int ok = 0;
  if (format == KIT_PNG) {
    ok = stbi_write_png_to_func(Collect, &out, width, height, channels, rows, strideBytes);
  } else {
    // The TGA and BMP writers take packed rows.
    std::vector<uint8_t> packed(size_t(width) * size_t(height) * size_t(channels));
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(packed.data() + size_t(y) * size_t(width) * size_t(channels),
                  rows + size_t(y) * size_t(strideBytes), size_t(width) * size_t(channels));
    if (format == KIT_TGA)
      ok = stbi_write_tga_to_func(Collect, &out, width, height, channels, packed.data());
    else if (format == KIT_BMP && channels == 3)
      ok = stbi_write_bmp_to_func(Collect, &out, width, height, channels, packed.data());
  }
  if (!ok)
    return KIT_ERR_WRITE;
  return KitWriteFile(path, out.data(), out.size(), 0);
}
