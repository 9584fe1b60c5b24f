// EXR and RLA stills: milliseconds per 1080p EXR load (uncompressed, ZIP, PIZ) and save (PIZ),
// the four-pixel interleave kernels against the plain conversion in GB/s of float output, and
// milliseconds per decode of the 512 x 512 RLA test files.
#include "benchutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <tinyexr.h>

#include "media/exr.h"
#include "media/rla.h"

namespace {

// Best of three rounds of at least 0.3 s each, in milliseconds per call.
double Milliseconds(const std::function<void()> &step)
{
  step();  // warm-up
  // Far above any real time, so the first round replaces it.
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    int n = 0;
    const double start = Seconds();
    double now = start;
    // The clock alone would end a slow step too early, so n < 3 asks for three calls as well: a
    // 200 ms step runs three times and the round lasts 600 ms.
    while (now - start < 0.3 || n < 3) {
      step();
      ++n;
      now = Seconds();
    }
    // now was read straight after the last call, so the mean covers n whole calls: 60 calls in 0.3
    // s give 5 ms.
    best = std::min(best, (now - start) * 1000 / n);
  }
  return best;
}

// A 1080p half-float A, B, G, R file of smooth gradients with values above 1.
bool WriteTestExr(const std::string &path, int compression, const std::vector<float> &frame,
                  int w, int h)
{
  const size_t n = size_t(w) * h;
  std::vector<float> planes(n * 4);
  // Splits the interleaved pixels into four planes in the order A, B, G, R. Component 3 of a pixel
  // goes to plane 0 and components 0, 1 and 2 to planes 1, 2 and 3, so a frame pixel is stored as
  // B, G, R, A.
  for (size_t i = 0; i < n; ++i) {
    planes[i] = frame[i * 4 + 3];
    planes[n + i] = frame[i * 4];
    planes[2 * n + i] = frame[i * 4 + 1];
    planes[3 * n + i] = frame[i * 4 + 2];
  }
  // The zero fill also ends each name after its single letter.
  EXRChannelInfo info[4] = {};
  int in[4], out[4];
  unsigned char *images[4];
  for (int c = 0; c < 4; ++c) {
    // The letter order must match the plane order built above, or the channels would be saved
    // under each other's names.
    info[c].name[0] = "ABGR"[c];
    // Floats in memory, halves in the file: tinyexr converts while saving, so the loads timed
    // later read half data.
    in[c] = TINYEXR_PIXELTYPE_FLOAT;
    out[c] = TINYEXR_PIXELTYPE_HALF;
    images[c] = reinterpret_cast<unsigned char *>(planes.data() + size_t(c) * n);
  }
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = 4;
  // The header and image only borrow these local arrays. They must outlive the save, and must not
  // go to FreeEXRHeader or FreeEXRImage, which would try to free them.
  header.channels = info;
  header.pixel_types = in;
  header.requested_pixel_types = out;
  header.compression_type = compression;
  EXRImage image;
  InitEXRImage(&image);
  image.num_channels = 4;
  image.images = images;
  image.width = w;
  image.height = h;
  unsigned char *memory = nullptr;
  const char *err = nullptr;
  // Returns the size of the encoded file, or 0 on failure. On success memory is a malloc block
  // that this function owns and frees below.
  size_t bytes = SaveEXRImageToMemory(&image, &header, &memory, &err);
  if (err)
    FreeEXRErrorMessage(err);
  if (!bytes)
    return false;
  FILE *f = std::fopen(path.c_str(), "wb");
  // A failed open skips the write, and a short write counts as failure; the buffer is freed in
  // either case.
  bool ok = f && std::fwrite(memory, 1, bytes, f) == bytes;
  if (f)
    std::fclose(f);
  std::free(memory);
  return ok;
}

}  // namespace

int main()
{
  const int w = 1920, h = 1080;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::vector<float> frame(size_t(w) * h * 4);
  // Alpha climbs from 0 to just under 1 across the width, while the colours swing within 0 and 4,
  // since the sine and cosine product stays within -1 and 1.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        frame[(size_t(y) * w + x) * 4 + c] =
            c == 3 ? float(x) / w : 2.0f * (1 + std::sin(x * 0.01 + c) * std::cos(y * 0.013 - c));

  // Receives the loaded pictures and later the output of the interleave kernels, both four floats
  // per pixel.
  std::vector<float> dst(frame.size());
  struct Kind {
    const char *name;
    int type;
  } kinds[] = {{"uncompressed", TINYEXR_COMPRESSIONTYPE_NONE},
               {"ZIP", TINYEXR_COMPRESSIONTYPE_ZIP},
               {"PIZ", TINYEXR_COMPRESSIONTYPE_PIZ}};
  for (const Kind &k : kinds) {
    std::string path = std::string(temp) + "velk_bench_" + k.name + ".exr";
    // A kind that cannot be written is skipped and the others still run.
    if (!WriteTestExr(path, k.type, frame, w, h)) {
      std::printf("%s: cannot write\n", k.name);
      continue;
    }
    int rc = 0;
    // rc keeps the result of the last load and is printed beside the time, so that a failing load
    // is not taken for a fast one.
    double ms = Milliseconds([&] { rc = MediaExrLoad(dst.data(), w, h, path.c_str(), nullptr); });
    std::printf("1080p half A,B,G,R EXR load, %-12s %7.1f ms (result %d)\n", k.name, ms, rc);
    DeleteFileA(path.c_str());
  }
  std::string saved = std::string(temp) + "velk_bench_save.exr";
  // Both passes write the same file again and again, so one delete after the loop is enough.
  for (int keep = 0; keep < 2; ++keep) {
    double ms = Milliseconds([&] { MediaExrSave(frame.data(), w, h, keep, saved.c_str()); });
    std::printf("1080p EXR save, PIZ, %s %7.1f ms\n", keep ? "A,B,G,R" : "B,G,R  ", ms);
  }
  DeleteFileA(saved.c_str());

  // Kernels over one 1080p frame of planes (rows 1920 wide), GB/s of float output.
  const size_t n = size_t(w) * h;
  std::vector<uint16_t> halves(n * 4);
  std::vector<float> floats(n * 4);
  for (size_t i = 0; i < halves.size(); ++i) {
    // Bit patterns 0x3000 to 0x3FFF are the halves from 0.125 to just under 2, all finite and
    // normal. The float planes get the same values, so both source types describe one picture.
    halves[i] = uint16_t(0x3000 + i % 0x1000);
    floats[i] = MediaHalfToFloat(halves[i]);
  }
  // Sixteen bytes of output per pixel, with three source planes as with four. A frame is 33.2
  // million bytes, so 10 ms per frame prints as 3.32 GB/s.
  const double outBytes = double(n) * 16;
  for (int half = 0; half < 2; ++half)
    for (int alpha = 0; alpha < 2; ++alpha) {
      MediaExrRowFn fn = half ? (alpha ? MediaExrInterleaveHalf4 : MediaExrInterleaveHalf3)
                              : (alpha ? MediaExrInterleaveFloat4 : MediaExrInterleaveFloat3);
      // Converts one frame row by row. Plane c begins at c * n, so row 1 of plane 2 starts at
      // element 2 * n + 1920. Without alpha the fourth row pointer is null on both paths.
      auto run = [&](bool plain) {
        for (int y = 0; y < h; ++y) {
          const void *rows[4];
          for (int c = 0; c < 4; ++c)
            rows[c] = half ? static_cast<const void *>(halves.data() + c * n + size_t(y) * w)
                           : static_cast<const void *>(floats.data() + c * n + size_t(y) * w);
          if (!alpha)
            rows[3] = nullptr;
          float *row = dst.data() + size_t(y) * w * 4;
          if (plain)
            MediaExrInterleavePlain(row, w, rows, half);
          else
            fn(row, w, rows);
        }
      };
      double kernel = Milliseconds([&] { run(false); });
      double plain = Milliseconds([&] { run(true); });
      std::printf("interleave %s %s: kernel %6.2f GB/s, plain %6.2f GB/s\n",
                  half ? "half " : "float", alpha ? "4" : "3", outBytes / kernel / 1e6,
                  outBytes / plain / 1e6);
    }

  // RLA: open and decode of the 8-bit 512 x 512 test files.
  const std::string dir = VELK_TESTMEDIA "\\rla\\";
  for (const char *name : {"ginsu_rgb_nc8.rla", "ginsu_rgba_nc8.rla", "ginsu_a_nc8.rla",
                           "imgmake_rgba_nc8.rla"}) {
    std::string path = dir + name;
    MediaRlaReader *r = MediaRlaOpen(path.c_str());
    if (!r) {
      std::printf("%s: not opened (test media missing?)\n", name);
      continue;
    }
    // The buffer and the stride passed below both come from outputWidth, at four bytes per pixel,
    // and have to change together.
    std::vector<uint8_t> px(size_t(r->outputWidth) * r->height * 4);
    double decode = Milliseconds([&] { MediaRlaReadFrame(r, px.data(), r->outputWidth * 4); });
    MediaRlaClose(r);
    // Opening is timed together with closing so that each pass releases the reader it made.
    double open = Milliseconds([&] { MediaRlaClose(MediaRlaOpen(path.c_str())); });
    std::printf("RLA %-22s decode %6.2f ms, open and close %6.2f ms\n", name, decode, open);
  }
  return 0;
}
