// Palette output speed and quality: milliseconds per palette of a 1080p photo and of a 60-frame
// analysis, the PSNR at 256 colours, and the dither prefilter's speed per source form.
//   palette_bench.exe <photo> <work folder>
// Writes frame.png (the 1080p frame) into the work folder for the peers of palette_peers.sh.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "media/media.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Opens name with the given switches, which are copied into a local buffer first and cut at 255
// characters. The caller owns the returned input and closes it.
MediaInput *Open(const std::string &name, const char *switches)
{
  char text[256];
  std::snprintf(text, sizeof text, "%s", switches);
  MediaInputOptions o;
  MediaParseInputOptions(text, &o);
  return MediaInputOpenWithOptions(name.c_str(), &o, nullptr, nullptr);
}

// Compares a true-colour frame with a palette frame of the same size; both inputs must already
// have fetched their frame. The squared error is averaged over all three channels, so a mean of
// 65.025 gives 10 * log10(1000) = 30 dB. Identical pictures divide by zero and give infinity.
double Psnr(MediaInput *truth, MediaInput *pal)
{
  double sum = 0;
  for (uint32_t y = 0; y < pal->outHeight; ++y)
    for (uint32_t x = 0; x < pal->outWidth; ++x) {
      const uint8_t *t = truth->outFrame + size_t(y) * truth->outPitch + 4 * x;
      // Each output byte is an index into 3-byte palette entries stored red first, while the
      // true-colour pixel has blue first; hence t[2 - c] against p[c].
      const uint8_t *p = pal->palette + 3 * pal->outFrame[size_t(y) * pal->outPitch + x];
      for (int c = 0; c < 3; ++c) {
        double d = double(t[2 - c]) - double(p[c]);
        sum += d * d;
      }
    }
  double mse = sum / (3.0 * pal->outWidth * pal->outHeight);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// Callback for MediaReduceColors that ignores its arguments and returns 0, so no printing gets
// into the timing.
uint8_t Quiet(const char *, int) { return 0; }

}  // namespace

int main(int argc, char **argv)
{
  std::string photo = argc > 1 ? argv[1] : "../shared/testmedia/jpeg/flower2.jpg";
  std::string work = argc > 2 ? argv[2] : ".";
  // The photo scaled to 1080p, kept as BGRA and written as PNG for the peers.
  MediaInput *src = MediaInputOpen(photo.c_str(), 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 0, 0,
                                   65536, 0, 256, 0, 0, 0, nullptr, nullptr, nullptr);
  if (!src || !MediaInputGetFrame(src, 0, 0, 0, 100, 1.0f, 0)) {
    std::printf("cannot read %s\n", photo.c_str());
    return 1;
  }
  // The size is taken from the input rather than assumed, and all buffers below follow it.
  const int w = int(src->outWidth), h = int(src->outHeight);
  // Three copies without row padding: rgb for the PNG writer and the histogram, bgr for the pan
  // frames and the 24-bit prefilter, bgra for the 32-bit one. Source rows are stepped by outPitch,
  // which need not equal 4 * w.
  std::vector<uint8_t> rgb(size_t(w) * h * 3), bgr(size_t(w) * h * 3), bgra(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = src->outFrame + size_t(y) * src->outPitch + 4 * x;
      uint8_t *q = &rgb[(size_t(y) * w + x) * 3];
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
      std::memcpy(&bgr[(size_t(y) * w + x) * 3], p, 3);
      std::memcpy(&bgra[(size_t(y) * w + x) * 4], p, 4);
    }
  std::string frame = work + "\\frame.png";
  stbi_write_png(frame.c_str(), w, h, 3, rgb.data(), w * 3);
  std::printf("frame %dx%d from %s\n", w, h, photo.c_str());

  // The same frame read as true colour: what the palette figures below spend on reading.
  {
    double best = 1e9;
    // Every run opens the file anew, so opening and reading are both timed; closing is not. The
    // fastest run counts.
    for (int run = 0; run < 3; ++run) {
      double t0 = Seconds();
      MediaInput *in = Open(frame, "");
      MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0);
      double t = Seconds() - t0;
      best = t < best ? t : best;
      MediaInputClose(in);
    }
    std::printf("1080p photo read as true colour: %.1f ms (a palette reads it twice)\n",
                best * 1000);
  }
  // One palette of the frame: open, analyse, reduce, map (the file read included).
  for (const char *sw : {"/Z2 /D2", "/Z2"}) {
    // Read without switches, this is the reference the palette pictures are measured against. It
    // is fetched before the clock starts.
    MediaInput *truth = Open(frame, "");
    MediaInputGetFrame(truth, 0, 0, 0, 100, 1.0f, 0);
    double best = 1e9, psnr = 0;
    for (int run = 0; run < 3; ++run) {
      double t0 = Seconds();
      MediaInput *in = Open(frame, sw);
      MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0);
      double t = Seconds() - t0;
      best = t < best ? t : best;
      // Must come before the close, because it reads the input's frame and palette, and after t is
      // taken, so that it is not timed. The last run's value is the one printed.
      psnr = Psnr(truth, in);
      MediaInputClose(in);
    }
    std::printf("1080p photo %-8s %8.1f ms per palette (file read incl.), PSNR %.2f dB\n", sw,
                best * 1000, psnr);
    MediaInputClose(truth);
  }
  // The reduction alone.
  {
    // One counter per colour cell. The count of colours below is the number of cells in use, so
    // colours that share a cell count once.
    std::vector<uint64_t> hist(MEDIA_HISTOGRAM_CELLS);
    size_t colours = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
      hist[MediaColorCell(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])]++;
    for (uint64_t v : hist)
      colours += v != 0;
    uint8_t palette[768] = {};
    uint64_t usage[256] = {};
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      // The reduction gets a writable pointer to the counts, so each run starts from a fresh copy,
      // made before the clock starts.
      std::vector<uint64_t> h2 = hist;
      double t0 = Seconds();
      MediaReduceColors(palette, h2.data(), 0, 256, 0, 0, usage, Quiet);
      double t = Seconds() - t0;
      best = t < best ? t : best;
    }
    std::printf("reduction alone: %zu histogram colours -> 256 in %.1f ms\n", colours, best * 1000);
  }
  // 60 frames of a slow pan, analysed into one palette.
  {
    for (int k = 0; k < 60; ++k) {
      KitImage image;
      KitImageAlloc(&image, w, h, 24);
      for (int y = 0; y < h; ++y) {
        uint8_t *row = KitRow(&image, y);
        // Frame k takes its pixels k rows further down and 3 * k columns further right, wrapping
        // at the edges. At width 1920 the last frame is shifted by 177 columns, so x = 1800 reads
        // column 57.
        int sy = (y + k) % h;
        for (int x = 0; x < w; ++x)
          std::memcpy(row + 3 * x, &bgr[(size_t(sy) * w + (x + 3 * k) % w) * 3], 3);
      }
      char name[64];
      // Numbering from 001 to 060 matches the three wildcards and the range 1-60 in the sequence
      // name below.
      std::snprintf(name, sizeof name, "\\pan%03d.jpg", k + 1);
      KitSaveJpeg((work + name).c_str(), &image, 95);
      KitImageFree(&image);
    }
    std::string seq = work + "\\pan???.jpg*1-60";
    // The clock spans both the open and the first fetch, so the analysis is counted whichever of
    // them does it.
    double t0 = Seconds();
    MediaInput *in = Open(seq, "/Z2 /U60");
    MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0);
    double t = Seconds() - t0;
    MediaInput *truth = Open(seq, "");
    MediaInputGetFrame(truth, 0, 0, 0, 100, 1.0f, 0);
    std::printf("60-frame analysis: %.1f ms per palette (60 JPEG reads incl.), PSNR of frame 1 "
                "%.2f dB\n", t * 1000, Psnr(truth, in));
    MediaInputClose(truth);
    MediaInputClose(in);
  }
  // The prefilter per source form.
  {
    std::vector<uint8_t> b16(size_t(w) * h * 2), pal8(size_t(w) * h), palette(768);
    // A grey ramp in which entry i is the grey i, so the 8-bit source below can store brightness
    // directly as its index.
    for (int i = 0; i < 256; ++i)
      palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const uint8_t *p = &bgr[3 * i];
      // Packs red, green and blue into 5 bits each, red highest, and stores the low byte first.
      // Blue 255, green 128, red 64 gives 31 | 16 << 5 | 8 << 10 = 0x221F, stored as 1F 22.
      uint32_t v = uint32_t(p[2] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | (p[0] >> 3);
      b16[2 * i] = uint8_t(v), b16[2 * i + 1] = uint8_t(v >> 8);
      pal8[i] = uint8_t((p[0] + 2 * p[1] + p[2]) / 4);
    }
    std::vector<uint8_t> out(size_t(w) * h * 3);
    const char *names[4] = {"24-bit", "32-bit", "5-5-5", "palette"};
    for (int form = 0; form < 4; ++form) {
      int runs = 0;
      double t0 = Seconds(), now = t0;
      // As now starts equal to t0, at least one run takes place and the division by runs below is
      // defined.
      while (now - t0 < 1.0) {
        switch (form) {
        case 0: MediaDitherPrefilter24(out.data(), bgr.data(), w, h, w * 3); break;
        case 1: MediaDitherPrefilter32(out.data(), bgra.data(), w, h, w * 4); break;
        case 2: MediaDitherPrefilter16(out.data(), b16.data(), w, h, w * 2); break;
        default: MediaDitherPrefilterPal8(out.data(), pal8.data(), w, h, w, palette.data()); break;
        }
        ++runs;
        now = Seconds();
      }
      // This is the mean over about a second, not a best run. The MB/s figure uses the 24-bit
      // output size for every form, so the four compare directly although their sources differ in
      // size.
      double secs = (now - t0) / runs;
      std::printf("prefilter %-8s %7.1f MB/s of 24-bit output, %6.1f ms per 1080p frame\n",
                  names[form], double(w) * h * 3 / secs / 1e6, secs * 1000);
    }
  }
  MediaInputClose(src);
  return 0;
}
