// gen2_topng: decodes the frames of a Zarvo file into PNG files, each the luma plane above the two
// chroma planes, or with --rgb the picture as it is shown, to look at what a stream decodes to.
//   gen2_topng [--rgb] file.zv2 outdir [first] [count]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"

#include "tests/support/stb_write_impl.h"

// Opens the file, moves to a key frame at or before the first wanted frame, then decodes one frame
// at a time and saves those in range. The decoder has to be installed before the open. Each pass
// runs ZarvoDoFrame, reads the picture, then calls ZarvoNextFrame. Exit codes are 1 for usage, 2
// for a failed open and 3 when no image was written.
int main(int argc, char **argv)
{
  const bool rgb = argc > 1 && std::string(argv[1]) == "--rgb";
  if (rgb) {
    // Dropping the option keeps the file at argv[1] and the directory at argv[2] in both modes.
    argv++;
    argc--;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: gen2_topng file.zv2 outdir [first] [count]\n");
    return 1;
  }
  ZarvoGen2InstallDecoder();
  HZARVO h = ZarvoOpen(argv[1], 0);
  if (!h) {
    fprintf(stderr, "cannot open %s: %s\n", argv[1], ZarvoGetError());
    return 2;
  }
  const uint32_t first = argc > 3 ? uint32_t(atoi(argv[3])) : 1;
  const uint32_t count = argc > 4 ? uint32_t(atoi(argv[4])) : h->frameCount;
  // Frames decode in order from the key frame before `first`.
  uint32_t frame = ZarvoGetKeyFrame(h, first, ZKEY_PREVIOUS);
  // 0 means no key frame was found, and frames count from 1.
  if (frame == 0) frame = 1;
  ZarvoGoto(h, frame, ZGOTO_EXACT);
  int written = 0;
  // With first 10, count 3 and a key frame at 8, frames 8 and 9 are decoded but not saved, and 10
  // to 12 are written.
  for (; frame < first + count && frame <= h->frameCount; frame++) {
    ZarvoDoFrame(h);
    if (frame >= first && rgb) {
      const int w = int(h->width), ht = int(h->height);
      std::vector<uint8_t> bgra(size_t(w) * ht * 4), image(size_t(w) * ht * 3);
      ZarvoCopyToBuffer(h, bgra.data(), w * 4, ht, 0, 0, 5);
      for (size_t i = 0; i < size_t(w) * ht; i++) {
        image[3 * i] = bgra[4 * i + 2];
        image[3 * i + 1] = bgra[4 * i + 1];
        image[3 * i + 2] = bgra[4 * i];
      }
      char name[1024];
      snprintf(name, sizeof(name), "%s/frame%05u.png", argv[2], frame);
      if (!stbi_write_png(name, w, ht, 3, image.data(), w * 3)) {
        fprintf(stderr, "cannot write %s\n", name);
        break;
      }
      written++;
    } else if (frame >= first) {
      if (!h->frameBuffers) break;
      const ZarvoFrameBuffers &fb = *h->frameBuffers;
      // Looked up after every decode, since the current set can change from frame to frame.
      const ZarvoPlane *planes = fb.sets[fb.currentSet];
      const int w = int(fb.lumaWidth), lh = int(fb.lumaHeight), ch = int(fb.chromaHeight);
      std::vector<uint8_t> image(size_t(w) * size_t(lh + ch), 128);
      for (int y = 0; y < lh; y++)
        for (int x = 0; x < w; x++)
          image[size_t(y * w + x)] = planes[ZPLANE_Y].data[y * planes[ZPLANE_Y].pitch + x];
      // The two planes share each row: at width 64 the second starts at column 32. An odd width
      // leaves the last column at 128.
      for (int c = 0; c < 2; c++) {
        const ZarvoPlane &p = planes[ZPLANE_CR + c];
        for (int y = 0; y < ch; y++)
          for (int x = 0; x < w / 2; x++)
            image[size_t((lh + y) * w + c * (w / 2) + x)] = p.data[y * p.pitch + x];
      }
      char name[1024];
      snprintf(name, sizeof(name), "%s/frame%05u.png", argv[2], frame);
      if (!stbi_write_png(name, w, lh + ch, 1, image.data(), w)) {
        fprintf(stderr, "cannot write %s\n", name);
        break;
      }
      written++;
    }
    ZarvoNextFrame(h);
  }
  ZarvoClose(h);
  printf("%d frames written\n", written);
  return written > 0 ? 0 : 3;
}
