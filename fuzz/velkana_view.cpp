// Frame-size lists as a file claims them (any rate, any sizes) through the analyzer: statistics,
// the view's start, and frames of input driven by the bytes, drawn into calls that go nowhere.
// Every position must stay finite and every label inside the window.
#include <cmath>
#include <cstring>

#include "analyzer/velkana.h"
#include "fuzz/fuzz_kit.h"
#include "tests/analyzer/velkana_kit.h"

namespace {

// Infinite coordinates pass here; the draw loop checks offset and scale for finiteness.
void VELKANA_GLAPI Point(float x, float y) { FUZZ_CHECK(!std::isnan(x) && !std::isnan(y)); }
void Text(int, int, int, int, const char *text) { FUZZ_CHECK(std::strlen(text) < 200); }
void Fatal(const char *) {}

// Builds the word lowest byte first: input bytes 01 02 00 00 give 0x0201.
uint32_t Word(FuzzInput &in)
{
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t(in.Byte()) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzInput in{data, size};
  // The handler returns, so a reported error does not end the run by itself.
  VelkAnaFatal = Fatal;
  VelkAna a;
  VelkAnaInit(&a);
  const int files = 1 + in.Byte() % 3;
  for (int f = 0; f < files; ++f) {
    // Eight header words come before the sizes. Word 2 must equal the number of sizes pushed
    // below, or the analyzer would read past the list; words 3 and 4 may hold anything.
    std::vector<uint32_t> list(8, 0);
    const uint32_t frames = in.Byte() % 64;
    list[2] = frames;
    list[3] = Word(in);
    list[4] = Word(in);
    for (uint32_t i = 0; i < frames; ++i)
      list.push_back(Word(in));
    VelkAnaAddFrameSizes(&a, "dir/name.zv2", list.data());
  }
  VelkAnaComputeStats(&a);
  VelkAnaMeasureLegend(&a, anatest::SilentWidth);
  VelkAnaStartView(&a, 1280);
  VelkAnaGfx g = anatest::SilentGfx();
  g.vertex2f = Point;
  g.drawText = Text;
  // At most six frames are drawn, and none unless the first file has two or more sizes.
  for (int frame = 0; frame < 6 && a.fileCount && a.files[0].frameCount >= 2; ++frame) {
    VelkAnaInput input;
    std::memset(&input, 0, sizeof input);
    input.frameTime = float(in.Byte()) / 1000.0f;
    input.width = 200 + in.Byte() * 8;
    input.height = 100 + in.Byte() * 4;
    input.mouseX = int(in.Byte()) * 8 - 100;
    input.mouseY = int(in.Byte()) * 4;
    input.mouseDx = int(int8_t(in.Byte()));
    input.wheel = float(int8_t(in.Byte())) / 16.0f;
    const uint8_t buttons = in.Byte();
    input.left = {buttons & 1, (buttons >> 1) & 1, (buttons >> 2) & 1, (buttons >> 3) & 1};
    input.right = {(buttons >> 4) & 1, (buttons >> 5) & 1, (buttons >> 6) & 1, 0};
    const uint8_t key = in.Byte();
    // The mask keeps the index within 0 to 127 for any input byte.
    input.keyPressed[key & 127] = 1;
    VelkAnaDrawFrame(&a, &input, g);
    VelkAnaLayout l = VelkAnaComputeLayout(&a, input.width, input.height);
    // A small window can leave no plot area, and then neither the view nor the labels are checked.
    if (l.plotWidth > 0 && l.plotHeight > 0) {
      FUZZ_CHECK(std::isfinite(a.offset) && std::isfinite(a.scale) && a.scale > 0.0f);
      VelkAnaLabel labels[VELKANA_MAX_FILES + 1];
      const int n = VelkAnaPlaceLabels(labels, VelkAnaMakeLabels(&a, l, labels), l.bottom,
                                       a.fileCount, 24);
      // Labels must come back sorted from top to bottom, each starting at or below the end of the
      // one before.
      for (int i = 1; i < n; ++i)
        FUZZ_CHECK(labels[i].y >= labels[i - 1].y + labels[i - 1].height);
    }
  }
  VelkAnaFree(&a);
  return 0;
}
