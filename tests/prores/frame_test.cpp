// Whole frames from the stream generator: quality, every output format against the plain
// pipeline, worker counts, field and header forms, and damaged frames.
#include <gtest/gtest.h>

#include <cstring>

#include "prores_helpers.h"
#include "streamgen.h"
#include "testsupport.h"

using namespace prtest;

namespace {

struct HandleGuard {
  ProResHandle h;
  explicit HandleGuard(ProResHandle handle) : h(handle) {}
  ~HandleGuard() { ProResDecoderDestroy(h); }
};

}  // namespace

TEST(ProResFrame, PhotoDecodesAbove50dBAtFinestQuantiser)
{
  VELK_REQUIRE_MEDIA(path, "jpeg/testorig.jpg");
  prgen::Image im = prgen::LoadPhoto(path, 1, false);
  ASSERT_GT(im.width, 0);
  for (int cpu : {0, -1}) {
    HandleGuard d(CreateDecoder(4, uint32_t(cpu)));
    ASSERT_NE(d.h, nullptr);
    for (int interlace : {0, 1, 2}) {
      prgen::Options o;
      o.interlace = interlace;
      std::vector<uint8_t> frame = prgen::EncodeFrame(im, o);
      Output out = Decode(d.h, frame, PRF_V216, im.width, im.height);
      ASSERT_EQ(out.result, int32_t(frame.size())) << "interlace " << interlace;
      EXPECT_GT(PsnrY10(out, im.y, im.width, im.height), 50.0) << "interlace " << interlace << " cpu " << cpu;
      EXPECT_TRUE(MarginIntact(out));
    }
  }
}
