// The generation-2 encoder behind a compression context: files made from a real photograph play
// back through ZarvoOpen, every decoded frame equal to the reference planes the encoder kept, and
// frames land near their budgets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include "stb_image.h"
#include "testsupport.h"
#include "zarvo/gen2/gen2_decode.h"
#include "zarvo/handle.h"
#include "zarvocomp/context.h"
#include "zarvocomp/gen2/gen2enc.h"

namespace {

// One run's record. CaptureEncode appends to every list once per successfully encoded frame, so
// index k means the same frame in all of them. The test empties the lists before each run.
struct Capture {
  const ZarvoCompFrameEncoder *real = nullptr;
  std::vector<std::vector<uint8_t>> planes[3];  // per frame: Y, Cr, Cb as the encoder kept them
  std::vector<uint32_t> budget, size;
};
Capture g_capture;

// Stands in for the real encoder: it forwards the call unchanged, then records the outcome. A
// return of 0 is passed on before anything is stored, so the lists count successful frames only.
uint32_t CaptureEncode(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                       uint32_t stats[5])
{
  const uint32_t r = g_capture.real->encode(c, slot, budget, sizes, stats);
  if (!r) return r;
  const uint32_t set = c->gen2->referenceSet;  // the set the frame was reconstructed into
  for (int p = 0; p < 3; p++) {
    const size_t bytes = p ? size_t(c->chromaWidth) * c->chromaHeight : size_t(c->lumaWidth) * c->lumaHeight;
    // The samples are copied because the comparison runs after ZarvoCompClose, when the context
    // and its reference planes are no longer available.
    g_capture.planes[p].emplace_back(c->reference[set][p], c->reference[set][p] + bytes);
  }
  g_capture.budget.push_back(budget);
  g_capture.size.push_back(sizes[0]);
  return r;
}

// The state was made by the real encoder's encode call, so freeing has to go to that encoder too.
void FreeState(ZarvoCompContext *c)
{
  g_capture.real->freeState(c);
}

// Builds frame k as a w x h window onto the photo, moved 7 pixels right and 3 down per frame and
// wrapped at the edges, so the content moves between frames. For k = 2 the top left pixel comes
// from photo position (14, 6). The RGB input is written as B, G, R with a fourth byte of 255.
std::vector<uint8_t> Frame(const uint8_t *photo, int pw, int ph, uint32_t w, uint32_t h, int k)
{
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const int sx = int(x + 7 * k) % pw, sy = int(y + 3 * k) % ph;
      const uint8_t *s = photo + (size_t(sy) * pw + sx) * 3;
      uint8_t *d = &px[(size_t(y) * w + x) * 4];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 255;
    }
  return px;
}

TEST(Gen2EncContext, PhotographFilesPlayBackAsTheEncoderReconstructed)
{
  VELK_REQUIRE_MEDIA(path, "jpeg/flower2.jpg");
  int pw = 0, ph = 0, comp = 0;
  uint8_t *photo = stbi_load(path.c_str(), &pw, &ph, &comp, 3);
  ASSERT_NE(photo, nullptr);
  ZarvoCompGen2Install();
  // Fetched after the install and before the loop puts the capturing encoder in the same place.
  // Fetched later, CaptureEncode would call itself.
  g_capture.real = ZarvoCompGetFrameEncoder(2);
  const ZarvoCompFrameEncoder capture = {CaptureEncode, FreeState};
  ZarvoGen2InstallDecoder();
  struct Run {
    uint32_t w, h, flags, budget;
    float quality;
  };
  // The first two runs give a budget and quality 0, and count towards the budget check. The third
  // sets a quality with budget 0, so only its pictures are compared. 641 x 361 is no multiple of
  // 32 either way, which exercises padded planes.
  const Run runs[] = {{641, 361, 0x0001, 30000, 0.0f}, {320, 240, 0xC000, 6000, 0.0f},
                      {641, 361, 0x4003, 0, 2.0f}};
  int within = 0, frames = 0;
  for (const Run &run : runs) {
    SCOPED_TRACE(testing::Message() << run.w << "x" << run.h << " flags " << run.flags);
    ZarvoCompSetFrameEncoder(2, &capture);
    for (auto &p : g_capture.planes) p.clear();
    g_capture.budget.clear();
    g_capture.size.clear();
    const std::string out = velktest::ScratchDir() + "\\gen2_context.zv2";
    ZarvoCompOptions o{};
    o.outputPath = out.c_str();
    o.version = 200;
    o.flags = run.flags;
    o.width = run.w;
    o.height = run.h;
    o.frameCount = 6;
    o.rateNumerator = 25;
    o.rateDivisor = 1;
    o.previewFrames = 2;
    o.maxNits = 1000;
    o.quality = run.quality;
    ZarvoCompContext *c = ZarvoCompOpen(&o);
    ASSERT_NE(c, nullptr);
    for (int k = 0; k < 6; k++) {
      std::vector<uint8_t> px = Frame(photo, pw, ph, run.w, run.h, k);
      ZarvoCompSubmitFrame(c, run.budget, run.budget * 2, 1, px.data(), ptrdiff_t(run.w * 4), 0, 0, 0);
      ZarvoCompEndFrame(c);
    }
    ZarvoCompClose(c, 0);
    // A failed encode leaves no entry, so this proves that all six frames were coded and keeps the
    // [k] lookups below in range.
    ASSERT_EQ(g_capture.planes[0].size(), 6u);

    HZARVO h = ZarvoOpen(out.c_str(), 0);
    ASSERT_NE(h, nullptr) << ZarvoGetError();
    for (int k = 0; k < 6; k++) {
      ZarvoDoFrame(h);
      ASSERT_NE(h->frameBuffers, nullptr);
      const ZarvoFrameBuffers &fb = *h->frameBuffers;
      for (int p = 0; p < 3; p++) {
        const ZarvoPlane &got = fb.sets[fb.currentSet][p];
        // Row length of the captured copy: the width rounded up to whole 32-pixel blocks, halved
        // for chroma. A width of 641 gives 21 blocks, so 672 for luma and 336 for chroma.
        const uint32_t pitch = p ? (run.w + 31) / 32 * 16 : (run.w + 31) / 32 * 32;
        const uint32_t rows = p ? fb.chromaHeight : fb.lumaHeight, width = p ? fb.chromaWidth : fb.lumaWidth;
        // Rows are compared one at a time because the decoder's pitch may differ from the copy's,
        // and only over the picture width, which leaves the padding out.
        for (uint32_t y = 0; y < rows; y++)
          ASSERT_EQ(memcmp(got.data + y * got.pitch, g_capture.planes[p][size_t(k)].data() + y * pitch, width), 0)
              << "frame " << k + 1 << " plane " << p << " row " << y;
      }
      ZarvoNextFrame(h);
    }
    ZarvoClose(h);
    if (run.quality == 0.0f)
      for (size_t k = 0; k < g_capture.size.size(); k++) {
        // Signed values let a frame come out smaller than its budget without the difference
        // wrapping around.
        const int32_t t = int32_t(g_capture.budget[k]), s = int32_t(g_capture.size[k]);
        frames++;
        // The tolerance is a tenth of the budget but never under 10: a budget of 6000 accepts
        // sizes from 5400 to 6600.
        if (std::abs(s - t) <= std::max(10, t / 10)) within++;
      }
  }
  stbi_image_free(photo);
  // Puts the regular encoder and decoder back, so later tests in this process don't run through
  // CaptureEncode.
  ZarvoCompGen2Install();
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
  // Nine in ten must fit. With two budgeted runs of six frames, that means at least 11 of 12.
  EXPECT_GE(within * 10, frames * 9) << within << " of " << frames << " frames within tolerance";
}

}  // namespace

namespace {

// Level-1 reports as (step, progress frame) and level-2 messages of one context.
struct Reports {
  std::vector<std::pair<std::string, int32_t>> steps;
  std::vector<std::string> messages;
};
// Where Report stores what it receives; null drops it. It points at a test's local variable, so it
// must be cleared before that variable goes out of scope.
Reports *g_reports = nullptr;

// The message callback handed to ZarvoCompOpen. For level 1 it reads progressFrame at the moment
// of the call, since the value changes as frames advance.
int32_t Report(int32_t level, void *context, const char *text)
{
  if (!g_reports) return 0;
  if (level == 1)
    g_reports->steps.push_back({text, static_cast<ZarvoCompContext *>(context)->progressFrame});
  else
    g_reports->messages.push_back(text);
  return 0;
}

bool Exists(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

}  // namespace

// The flusher names the frame it compresses; the frame encoder's own steps (a "Compressing" per
// pass, "Expanding" before the reconstruction) name none.
TEST(Gen2EncContext, FrameEncoderStepsReportNoFrame)
{
  ZarvoCompGen2Install();
  Reports reports;
  g_reports = &reports;
  const std::string out = velktest::ScratchDir() + "\\gen2_progress.zv2";
  const uint32_t w = 96, h = 64;
  ZarvoCompOptions o{};
  o.outputPath = out.c_str();
  o.version = 200;
  o.width = w;
  o.height = h;
  o.frameCount = 3;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  o.message = Report;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int k = 0; k < 3; k++) {
    // A row is 96 x 4 = 384 bytes, so i / 384 is the row number. Values wrap at 256: byte 384 of
    // frame 1 is 2688 + 13 + 5 = 2706, stored as 146.
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 7 + k * 13 + (i / 384) * 5);
    ZarvoCompSubmitFrame(c, 800, 3200, 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  EXPECT_GT(ZarvoCompClose(c, 0), 0u);
  // Cleared only after the close, so that steps reported while closing are still collected.
  g_reports = nullptr;
  int32_t frame = -1;
  int passes = 0, expands = 0;
  for (const auto &step : reports.steps) {
    // A step that names a frame has a progressFrame of 0 or more. Starting from -1, these must run
    // 0, 1, 2 with no gap or repeat.
    if (step.second >= 0) {
      EXPECT_EQ(step.first, "Compressing");
      EXPECT_EQ(step.second, frame + 1) << "the flusher counts the frames up";
      frame = step.second;
      continue;
    }
    EXPECT_TRUE(step.first == "Compressing" || step.first == "Expanding") << step.first;
    passes += step.first == "Compressing";
    expands += step.first == "Expanding";
  }
  EXPECT_EQ(frame, 2);
  EXPECT_EQ(expands, 3) << "one reconstruction a frame";
  EXPECT_GE(passes, 3) << "at least one pass a frame";
  EXPECT_TRUE(reports.messages.empty());
}

// Sizes at the encoder's limits: 16384 pixels a side, and a largest frame (every block at its
// bit limit) within the 256 MB output cap, which allows 37,428 blocks of 32 x 32. The largest
// sizes open and, where a frame fits a test's memory, code one; one step beyond is refused at
// open with the message, and no file is left behind.
TEST(Gen2EncContext, SizesBeyondTheEncodersLimitsAreRefusedAtOpen)
{
  ZarvoCompGen2Install();
  ZarvoGen2InstallDecoder();
  struct Size {
    uint32_t w, h;
    bool opens, code;
  };
  // Partial blocks count as whole ones. 7488 x 5088 is 234 x 159 = 37,206 blocks and fits; one
  // more row of pixels makes it 234 x 160 = 37,440, 12 too many. The 32-pixel strips have few
  // blocks, so they test the side limit alone.
  const Size sizes[] = {
      {16384, 32, true, true},     {16385, 32, false, false},  {32, 16384, true, true},
      {32, 16385, false, false},   {8192, 4672, true, false},  {8192, 4673, false, false},
      {16384, 2336, true, false},  {16384, 2337, false, false}, {7488, 5088, true, false},
      {7488, 5089, false, false},
  };
  for (const Size &size : sizes) {
    SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
    Reports reports;
    g_reports = &reports;
    const std::string out = velktest::ScratchDir() + "\\gen2_limits.zv2";
    // A file left by an earlier size or run would make the check that none exists fail.
    std::remove(out.c_str());
    ZarvoCompOptions o{};
    o.outputPath = out.c_str();
    o.version = 200;
    o.width = size.w;
    o.height = size.h;
    o.frameCount = 1;
    o.rateNumerator = 25;
    o.rateDivisor = 1;
    o.quality = 4.0f;
    o.message = Report;
    ZarvoCompContext *c = ZarvoCompOpen(&o);
    // Only messages from the open matter here. The context keeps using Report afterwards, which
    // then ignores them.
    g_reports = nullptr;
    if (!size.opens) {
      EXPECT_EQ(c, nullptr);
      // Must hold before messages[0] is read.
      ASSERT_EQ(reports.messages.size(), 1u);
      char expected[200];
      snprintf(expected, sizeof expected,
               "Zarvo 2 can't compress a picture of %u x %u pixels: at most 16384 pixels each way "
               "and at most 37428 blocks of 32 x 32 pixels (8192 x 4672, for example).",
               size.w, size.h);
      EXPECT_EQ(reports.messages[0], expected);
      EXPECT_FALSE(Exists(out + ".tmp"));
      EXPECT_FALSE(Exists(out));
      continue;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(reports.messages.empty());
    if (!size.code) {
      ZarvoCompClose(c, 1);
      continue;
    }
    std::vector<uint8_t> px(size_t(size.w) * size.h * 4);
    // The pattern repeats every 251 pixels, which doesn't divide the row width, so successive rows
    // start at different values.
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t((i / 4) % 251 + (i & 3) * 40);
    ZarvoCompSubmitFrame(c, 0, 0, 0, px.data(), ptrdiff_t(size.w * 4), 0, 0, 0);
    ZarvoCompEndFrame(c);
    EXPECT_EQ(c->failed, 0);
    EXPECT_EQ(c->framesWritten, 1u);
    EXPECT_GT(ZarvoCompClose(c, 0), 0u);
    HZARVO h = ZarvoOpen(out.c_str(), 0);
    ASSERT_NE(h, nullptr) << ZarvoGetError();
    ZarvoHandleInfo info{};
    ASSERT_TRUE(ZarvoGetHandleInfo(h, &info));
    // The count read back from the finished file must agree with the one the context held before
    // closing.
    EXPECT_EQ(info.framesWritten, 1u);
    ZarvoDoFrame(h);
    EXPECT_NE(h->frameBuffers, nullptr);
    ZarvoClose(h);
  }
}
