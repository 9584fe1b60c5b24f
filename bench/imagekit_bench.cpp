// Imaging kit speed: each test-media picture loaded repeatedly, and a 1920x1080 picture written
// as LZW TIFF, GIF frame and JPEG. Pass the test media folder (default ../shared/testmedia).
#include <cstdio>
#include <string>

#include "benchutil.h"
#include "media/imagekit.h"

namespace {

void Load(const std::string &root, KitFormat format, const char *file)
{
  std::string path = root + "/" + file;
  KitInfo info;
  // Reading the header first gives the size for the image; any failure here is reported as not
  // found and the file is left out.
  if (KitInfoRead(format, path.c_str(), &info) != KIT_OK) {
    std::printf("%-34s not found\n", file);
    return;
  }
  KitImage image;
  // Pictures of up to 8 bits go into an 8-bit image, all deeper ones into a 24-bit image.
  KitImageAlloc(&image, info.width, info.height, info.bits <= 8 ? 8 : 24);
  int runs = 0;
  double start = Seconds(), now = start;
  // start equals now at first, so at least one load runs and the division below has a nonzero
  // count and time.
  while (now - start < 1.0) {
    KitLoad(format, path.c_str(), &image);
    ++runs;
    now = Seconds();
  }
  // A 1000 x 1000 picture loaded 50 times in one second gives 50 Mpixel/s.
  double mpix = double(info.width) * info.height * runs / (now - start) / 1e6;
  std::printf("%-34s %5dx%-5d %8.1f Mpixel/s\n", file, info.width, info.height, mpix);
  KitImageFree(&image);
}

}  // namespace

int main(int argc, char **argv)
{
  std::string root = argc > 1 ? argv[1] : "../shared/testmedia";
  Load(root, KIT_PNG, "png/oiio-logo-with-alpha.png");
  Load(root, KIT_PNG, "png/ibasn6a16.png");
  Load(root, KIT_JPEG, "jpeg/iptc.jpg");
  Load(root, KIT_BMP, "bmp/rgb24.bmp");
  Load(root, KIT_BMP, "bmp/pal8rle.bmp");
  Load(root, KIT_TGA, "tga/round_grill.tga");
  Load(root, KIT_TIFF, "tiff/quad-tile.tif");
  Load(root, KIT_TIFF, "tiff/pc260001.tif");
  Load(root, KIT_GIF, "gif/hopper.gif");

  KitImage image;
  KitImageAlloc(&image, 1920, 1080, 24);
  // Works on bytes, three per pixel. The sums pass 255 and wrap in the cast, and the product term
  // adds an uneven 0 to 10 on top of the ramp.
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920 * 3; ++x)
      KitRow(&image, y)[x] = uint8_t((x * 7 + y * 3) / 5 + (x * y) % 11);
  // The GIF writer takes this 8-bit picture, the other two the 24-bit one.
  KitImage pal;
  KitImageAlloc(&pal, 1920, 1080, 8);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      KitRow(&pal, y)[x] = uint8_t((x / 4 + y / 8) + (x * y) % 5);
  // Each writer is handed both pictures and uses the one its format needs, which gives all three a
  // common signature. The lambdas capture nothing, so they convert to plain function pointers.
  struct Writer {
    const char *name;
    int (*write)(KitImage *, KitImage *);
  } writers[] = {
      {"LZW TIFF 1920x1080 24-bit", [](KitImage *t, KitImage *) { return KitSaveTiffLzw("bench.tif", t); }},
      {"JPEG q90 1920x1080", [](KitImage *t, KitImage *) { return KitSaveJpeg("bench.jpg", t, 90); }},
      {"GIF frame 1920x1080", [](KitImage *, KitImage *p) {
         // Built anew for each call, so nothing the call might change in it carries over to the
         // next frame.
         KitGifAppend a = {1920, 1080, 0, 60000, 0, 0, 4};
         return KitGifAppendFrame("bench.gif", p, &a);
       }},
  };
  for (const Writer &w : writers) {
    int runs = 0;
    double start = Seconds(), now = start;
    while (now - start < 1.0) {
      w.write(&image, &pal);
      ++runs;
      now = Seconds();
    }
    std::printf("%-34s %8.1f frames/s\n", w.name, runs / (now - start));
  }
  // The names are relative, so the files were written to the current folder and are deleted from
  // there.
  DeleteFileA("bench.tif");
  DeleteFileA("bench.jpg");
  DeleteFileA("bench.gif");
  KitImageFree(&image);
  KitImageFree(&pal);
  return 0;
}
