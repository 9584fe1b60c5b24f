// Drosset trees and frames: any tree block builds or is refused, and any video data decodes into
// every output form without leaving the picture, the same way twice.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "companion32/drosset/drost.h"

static std::vector<uint8_t> DecodeTwice(const uint8_t *video, size_t size, DrostTreeTable *table,
                                        uint32_t width, uint32_t rows, uint8_t form)
{
  const uint32_t bytes = (form & 1) ? 2 : 1;
  const bool doubled = (form & 2) != 0, bottomUp = (form & 4) != 0;
  const uint32_t outRows = doubled ? 2 * rows : rows;
  const size_t pitch = size_t(width) * bytes + 8;
  std::vector<uint8_t> first;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> buf(pitch * outRows + 16, 0xA5);
    uint8_t *top = buf.data() + 8;
    ptrdiff_t step = ptrdiff_t(pitch);
    if (bottomUp) {
      top += pitch * (outRows - 1);
      step = -step;
    }
    DrostOutputTarget target;
    uint8_t mode = uint8_t(((form & 1) ? DROST_MODE_565 : 0) | ((form & 8) ? DROST_MODE_DRS4 : 0));
    DrostInitTarget(&target, width, rows, top, step, doubled, mode, (form & 16) != 0);
    for (uint32_t i = 0; i < 256; ++i)
      target.palette16[i] = uint16_t(i * 0x0101u);
    DrostDecodeFrame(video, size, table, &target);
    for (size_t y = 0; y < outRows; ++y)  // the margins right of each row stay untouched
      for (size_t x = size_t(width) * bytes; x < pitch; ++x)
        FUZZ_CHECK(buf[8 + y * pitch + x] == 0xA5);
    DrostRect rect;
    for (int n = 0; DrostNextChangedRect(&target, &rect); ++n)
      FUZZ_CHECK(n < 4096 && rect.x >= 0 && rect.x + rect.width <= int32_t(width) && rect.y + 4 <= int32_t(rows));
    if (pass == 0)
      first = buf;
    else
      FUZZ_CHECK(first == buf);
  }
  return first;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  DrostFileHeader header;
  DrostLayout layout;
  DrostParseHeader(data, size, size, &header, &layout);

  FuzzInput in{data, size};
  const uint32_t width = 4 * (1 + in.Byte() % 24), rows = 4 * (1 + in.Byte() % 24);
  const uint8_t form = in.Byte();
  uint32_t sizes[4];
  for (uint32_t &s : sizes)
    s = 12 + 4 * ((in.Byte() | in.Byte() << 8) % 2048);
  size_t treeBytes = in.Byte() | in.Byte() << 8;
  if (treeBytes > in.size)
    treeBytes = in.size;
  std::vector<uint8_t> trees(in.data, in.data + treeBytes);
  // The video keeps no spare bytes after it: the reader must stop at its end.
  std::vector<uint8_t> video(in.data + treeBytes, in.data + in.size);
  DrostTreeTable table;
  if (!DrostBuildTrees(trees.data(), trees.size(), &table, sizes))
    return 0;
  DecodeTwice(video.data(), video.size(), &table, width, rows, form);
  return 0;
}
