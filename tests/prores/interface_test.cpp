// The decoder interface: refusals with their codes and check order (the caller's buffer never
// touched), row pitches, worker counts and start hooks, and the picture and slice layouts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "prores/decoder.h"
#include "prores/threads/threads.h"
#include "prores_helpers.h"
#include "streamgen.h"

using namespace prtest;

namespace {

// The stream comes from the generator, so its size field agrees with its length. Tests that need a
// bad stream patch a copy of the result.
std::vector<uint8_t> SmallFrame(int w, int h, int interlace = 0, bool compact = false)
{
  prgen::Options o;
  o.interlace = interlace;
  o.compact = compact;
  return prgen::EncodeFrame(prgen::Synthetic(w, h, 1, false), o);
}

// Compares the whole output, padding included, with the guard value. A write that happened to
// store the guard value itself would go unnoticed.
bool Untouched(const Output &o)
{
  for (uint8_t b : o.bytes)
    if (b != kGuard) return false;
  return true;
}

// The hook takes no argument, so its counter has to be global. It is atomic because several
// workers may call the hook at the same time.
std::atomic<int> g_hookCalls{0};
void CountingHook() { g_hookCalls++; }

}  // namespace

TEST(ProResInterface, RefusalsReturnTheirCodesAndLeaveTheBufferAlone)
{
  ProResHandle h = ProResDecoderCreate(2, nullptr);
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> frame = SmallFrame(64, 32);
  const int32_t size = int32_t(frame.size());
  uint8_t pixels[64 * 8 * 32];
  ProResPixelBuffer good{pixels, 64 * 8, PRF_B64A, 64, 32};

  // Each call spoils exactly one argument and keeps the others valid, so the code returned can
  // only come from that argument.
  EXPECT_EQ(ProResDecodeFrame(nullptr, frame.data(), size, &good, 0, 0), PRR_BAD_ARGUMENT);
  EXPECT_EQ(ProResDecodeFrame(h, nullptr, size, &good, 0, 0), PRR_BAD_ARGUMENT);
  EXPECT_EQ(ProResDecodeFrame(h, frame.data(), size, nullptr, 0, 0), PRR_BAD_ARGUMENT);
  ProResPixelBuffer noBase = good;
  noBase.base = nullptr;
  EXPECT_EQ(ProResDecodeFrame(h, frame.data(), size, &noBase, 0, 0), PRR_BAD_ARGUMENT);
  // A zero or negative size is reported as a bad frame, not as a bad argument, even though the
  // pointers are valid.
  EXPECT_EQ(ProResDecodeFrame(h, frame.data(), 0, &good, 0, 0), PRR_BAD_FRAME);
  EXPECT_EQ(ProResDecodeFrame(h, frame.data(), -5, &good, 0, 0), PRR_BAD_FRAME);

  struct Case {
    const char *what;
    std::vector<uint8_t> frame;
    uint32_t format;
    int width, height, scale;
    int32_t rowBytes;
    int32_t expected;
  };
  // Works on a copy, so one case's patch can't leak into the next.
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> f = frame;
    f[at] = value;
    return f;
  };
  std::vector<uint8_t> size20 = frame, bigger = frame, version2 = frame, header19 = frame, truncated = frame;
  // The size field is the first four bytes, big-endian. 20 is just below the 21 that passes on to
  // the header.
  size20[0] = size20[1] = size20[2] = 0;
  size20[3] = 20;
  bigger[3] = uint8_t(bigger[3] + 1);
  // Carries into the next byte: 0x01FF becomes 0x0200. Without the carry the field would wrap to
  // 0x0100, which is less than the data length, and the case would no longer test a size beyond
  // the data.
  if (bigger[3] == 0) bigger[2]++;
  // The frame header starts at byte 8, after the size and the 'icpf' tag. Its first two bytes are
  // the header size and its fourth is the low version byte.
  version2[8 + 3] = 2;
  header19[8] = 0;
  header19[9] = 19;
  truncated.resize(frame.size() - 1);
  std::vector<uint8_t> noSlices = frame;
  // Byte 28 is the first byte of the picture header only while the frame header is 20 bytes long
  // (8 + 20). The size sits in the upper five bits: 0x38 >> 3 = 7.
  noSlices[28] = 0x38;  // picture header size 7
  // Some cases fix the order of the checks. In flag byte 0x8C bits 2 and 3 give interlace mode 3,
  // and with a buffer one row short the buffer error must win over PRR_BAD_MODE. The narrow case
  // keeps a full 512-byte pitch, so only the width can fail. The v210 pitch is 170 + 2 = 172
  // bytes: enough for 64 pixels at 8/3 bytes each, but less than the 11 groups of 6 pixels in 16
  // bytes they occupy, 176.
  const Case cases[] = {
      {"size field 20", size20, PRF_B64A, 64, 32, 0, 0, PRR_BAD_FRAME},
      {"size field beyond the data", bigger, PRF_B64A, 64, 32, 0, 0, PRR_BAD_FRAME},
      {"data shorter than its size", truncated, PRF_B64A, 64, 32, 0, 0, PRR_BAD_FRAME},
      {"version 2", version2, PRF_B64A, 64, 32, 0, 0, PRR_BAD_FRAME},
      {"header size 19", header19, PRF_B64A, 64, 32, 0, 0, PRR_BAD_FRAME},
      {"buffer one row short", frame, PRF_B64A, 64, 31, 0, 0, PRR_BUFFER_TOO_SMALL},
      {"buffer one pixel narrow", frame, PRF_B64A, 63, 32, 0, 64 * 8, PRR_BUFFER_TOO_SMALL},
      {"row pitch short", frame, PRF_B64A, 64, 32, 0, 64 * 8 - 1, PRR_BUFFER_TOO_SMALL},
      {"unknown format", frame, ProResFourcc("abcd"), 64, 32, 0, 64 * 8, PRR_NO_KERNEL},
      {"yuvs", frame, PRF_YUVS, 64, 32, 0, 0, PRR_NO_KERNEL},
      {"b64v", frame, PRF_B64V, 64, 32, 0, 0, PRR_NO_KERNEL},
      {"l302 from 4:2:2", frame, PRF_L302, 64, 32, 0, 0, PRR_NO_KERNEL},
      {"b64a at half size", frame, PRF_B64A, 64, 32, 2, 0, PRR_NO_KERNEL},
      {"v408 at half size", frame, PRF_V408, 64, 32, 2, 0, PRR_NO_KERNEL},
      {"y416 at half height", frame, PRF_Y416, 64, 32, 1, 0, PRR_NO_KERNEL},
      {"chroma format 1", patched(8 + 12, 0x40), PRF_B64A, 64, 32, 0, 0, PRR_NO_KERNEL},
      {"interlace mode 3 after buffer checks", patched(8 + 12, 0x8C), PRF_B64A, 64, 32, 0, 0, PRR_BAD_MODE},
      {"interlace mode 3 with a short buffer", patched(8 + 12, 0x8C), PRF_B64A, 64, 31, 0, 0, PRR_BUFFER_TOO_SMALL},
      {"picture header size 7", noSlices, PRF_B64A, 64, 32, 0, 0, PRR_BAD_FRAME},
      {"v210 pitch below the packer's groups", frame, PRF_V210, 64, 32, 0, 64 * 8 / 3 + 2, PRR_BUFFER_TOO_SMALL},
  };
  // All cases share one handle, so a refusal must also leave the decoder fit for the next call;
  // the full-size decode after the loop relies on that.
  for (const Case &c : cases) {
    Output o = Decode(h, c.frame, c.format, c.width, c.height, c.scale, c.rowBytes);
    EXPECT_EQ(o.result, c.expected) << c.what;
    EXPECT_TRUE(Untouched(o)) << c.what;
  }
  // A scale of 7 decodes at full size; the size field 21 passes on to the header.
  EXPECT_EQ(Decode(h, frame, PRF_B64A, 64, 32, 7).result, size);
  ProResDecoderDestroy(h);
  ProResDecoderDestroy(nullptr);
}

TEST(ProResInterface, PitchRulesForWidthsNotAMultipleOf16)
{
  ProResHandle h = ProResDecoderCreate(1, nullptr);
  const std::vector<uint8_t> frame = SmallFrame(1918 / 8, 16);  // width 239
  // The pitch must hold the width rounded up to 16 pixels. 239 pixels fit in 1912 bytes, yet the
  // decoder asks for 240 x 8 = 1920.
  EXPECT_EQ(Decode(h, frame, PRF_B64A, 239, 16, 0, 239 * 8).result, PRR_BUFFER_TOO_SMALL);
  EXPECT_EQ(Decode(h, frame, PRF_B64A, 239, 16, 0, 240 * 8).result, int32_t(frame.size()));
  const std::vector<uint8_t> frame16 = SmallFrame(64, 16);
  EXPECT_EQ(Decode(h, frame16, PRF_B64A, 64, 16, 0, 64 * 8).result, int32_t(frame16.size()));
  ProResDecoderDestroy(h);
  // Worked values: 1918 rounds to 1920, x 8 = 15360. At half size 959 rounds to 960, x 2 = 1920.
  // For v210, 100 pixels take three groups of 48 at 128 bytes, 384, and the half scale doesn't
  // reduce that. One r4fl pixel still takes 16 x 16 = 256 bytes.
  EXPECT_EQ(ProResBufferRowBytes(1918, PRF_B64A, 0), 15360);
  EXPECT_EQ(ProResBufferRowBytes(1918, PRF_2VUY, 2), 1920);
  EXPECT_EQ(ProResBufferRowBytes(100, PRF_V210, 0), 384);
  EXPECT_EQ(ProResBufferRowBytes(100, PRF_V210, 2), 384);
  EXPECT_EQ(ProResBufferRowBytes(100, ProResFourcc("abcd"), 0), 0);
  EXPECT_EQ(ProResBufferRowBytes(1, PRF_R4FL, 0), 256);
}

TEST(ProResInterface, WorkersAreCappedAndEachCallsTheHookOnce)
{
  for (int threads : {1, 3, 100}) {
    g_hookCalls = 0;
    ProResHandle h = ProResDecoderCreate(threads, CountingHook);
    ASSERT_NE(h, nullptr);
    // Read straight after creation with no wait, so the create call must not return before every
    // worker has run its hook. The second check, after a decode, shows that decoding adds no hook
    // calls.
    EXPECT_EQ(g_hookCalls.load(), threads > 64 ? 64 : threads);
    const std::vector<uint8_t> frame = SmallFrame(48, 48);
    EXPECT_EQ(Decode(h, frame, PRF_V216, 48, 48).result, int32_t(frame.size()));
    EXPECT_EQ(g_hookCalls.load(), threads > 64 ? 64 : threads);
    ProResDecoderDestroy(h);
  }
}

TEST(ProResInterface, PictureAndSliceLayouts)
{
  // Widths are in macroblocks. 720 pixels are 45: five slices of 8 leave 5, which splits into
  // powers of two, 4 and 1. 1918 rounds up to 120 macroblocks, the same as 1920.
  struct Case {
    int width, log2, rows;
    std::vector<int> widths;
  } cases[] = {
      {720, 3, 16, {8, 8, 8, 8, 8, 4, 1}},
      {1920, 3, 16, std::vector<int>(15, 8)},
      {1918, 3, 16, std::vector<int>(15, 8)},
      {16, 3, 16, {1}},
      {112, 1, 16, {2, 2, 2, 1}},
  };
  for (const Case &c : cases) {
    uint8_t header[8] = {0x40, 0, 0, 0, 0, 0, 0, uint8_t(c.log2 << 4)};
    std::vector<uint8_t> bytes(header, header + 8);
    // Zero padding gives the reader data behind the header for the slice-size table.
    bytes.resize(4096, 0);
    ProResBufferChain chain{bytes.data(), bytes.size(), nullptr};
    ProResPictureContext pic{};
    ProResCursorInit(&pic.start, &chain);
    pic.frameWidth = c.width;
    pic.pictureRows = c.rows;
    pic.bufferRows = c.rows;
    ProResPictureLayout l;
    ProResReadPictureHeader(&pic, &l);
    // Must stop the test on a mismatch, because the loop below indexes the entries by the expected
    // count.
    ASSERT_EQ(l.slicesPerRow, int(c.widths.size())) << c.width;
    // The caller supplies the storage, sized from the layout just read: one job per macroblock row
    // and one entry per slice.
    std::vector<ProResSliceJob> jobs(size_t(l.macroblockRows));
    std::vector<ProResSliceEntry> entries(size_t(l.totalSlices));
    ProResBuildSliceJobs(&l, jobs.data(), entries.data());
    for (size_t i = 0; i < c.widths.size(); i++) EXPECT_EQ(entries[i].width, c.widths[i]) << c.width;
  }
  // Header size 7 is refused, 8 accepted; 1080 rows at an eighth give jobs of 2 rows and a last of 1.
  uint8_t h7[16] = {0x38}, h8[16] = {0x40};
  ProResBufferChain c7{h7, 16, nullptr}, c8{h8, 16, nullptr};
  ProResPictureContext pic{};
  pic.frameWidth = 16;
  pic.pictureRows = 1080;
  pic.bufferRows = 1080;
  pic.vshift = 3;
  ProResPictureLayout l;
  ProResCursorInit(&pic.start, &c7);
  ProResReadPictureHeader(&pic, &l);
  // The refusal shows up as a layout with no slices.
  EXPECT_EQ(l.totalSlices, 0);
  ProResCursorInit(&pic.start, &c8);
  ProResReadPictureHeader(&pic, &l);
  // 1080 / 16 = 67.5, rounded up to 68. At an eighth each macroblock row gives 16 >> 3 = 2 output
  // rows; 67 of them cover 134 of the 135 rows, which leaves 1 for the last.
  EXPECT_EQ(l.macroblockRows, 68);
  std::vector<ProResSliceJob> jobs(68);
  std::vector<ProResSliceEntry> entries(68);
  ProResBuildSliceJobs(&l, jobs.data(), entries.data());
  EXPECT_EQ(entries[0].rows, 2);
  EXPECT_EQ(entries[67].rows, 1);
  // A chain of several nodes reads across them, and zeros past the end.
  uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  // The second node is declared first because the first one points to it. Offset 3 is then the
  // first byte of the second node.
  ProResBufferChain n2{b, 2, nullptr}, n1{a, 3, &n2};
  ProResCursor cur;
  ProResCursorInit(&cur, &n1);
  EXPECT_EQ(ProResCursorByte(&cur, 3), 4);
  EXPECT_EQ(ProResCursorByte(&cur, 5), 0);
  EXPECT_EQ(ProResCursorSize(&cur), 5u);
  ProResCursorAdvance(&cur, 4);
  EXPECT_EQ(ProResCursorByte(&cur, 0), 5);
  // Only one byte is left, so advancing by 9 must stop at the end and not make the size wrap below
  // zero.
  ProResCursorAdvance(&cur, 9);
  EXPECT_EQ(ProResCursorSize(&cur), 0u);
}

TEST(ProResInterface, FrameHeaderForms)
{
  // Compact interlace byte: 0x4E mode 2, 0x41 mode 1, 0x3F progressive.
  for (auto [byte, mode] : {std::pair<int, int>{0x4E, 2}, {0x41, 1}, {0x3F, 0}}) {
    uint8_t f[24] = {0, 0, 0, 24, 0x01, 0x12, 0, 16, 0, 16};
    f[16] = uint8_t(byte);
    ProResBufferChain chain{f, 24, nullptr};
    ProResCursor c;
    ProResCursorInit(&c, &chain);
    ProResFrameHeader h;
    EXPECT_EQ(ProResParseFrameHeader(&c, &h), 24);
    EXPECT_EQ(h.interlaceMode, mode);
  }
  // Matrices sit at fixed offsets whatever the header size says.
  std::vector<uint8_t> f(200, 0);
  // The header claims 40 bytes, but the two matrices fill bytes 20 to 147. With both flags set
  // luma takes 20 to 83 and chroma starts at 84, so its first entry is 64.
  f[1] = 40;
  f[19] = 3;
  for (int i = 0; i < 128; i++) f[20 + i] = uint8_t(i);
  ProResBufferChain chain{f.data(), f.size(), nullptr};
  ProResCursor c;
  ProResCursorInit(&c, &chain);
  ProResFrameHeader h;
  EXPECT_EQ(ProResParseFrameHeader(&c, &h), 40);
  EXPECT_EQ(h.lumaMatrix[0], 0);
  EXPECT_EQ(h.chromaMatrix[0], 64);
  // With only the chroma flag set, no luma matrix precedes it: chroma moves up to byte 20 and its
  // last entry is byte 83, value 63.
  f[19] = 1;
  ProResParseFrameHeader(&c, &h);
  EXPECT_EQ(h.chromaMatrix[63], 63);
}

TEST(ProResInterface, CodecQueriesAndChainDump)
{
  EXPECT_EQ(ProResFourccFamily(ProResFourcc("apcn")), 2049);
  EXPECT_EQ(ProResFourccFamily(ProResFourcc("ap4h")), 2048);
  EXPECT_TRUE(ProResIsKnownFourcc(ProResFourcc("ap4x")));
  EXPECT_FALSE(ProResIsKnownFourcc(ProResFourcc("avc1")));
  EXPECT_TRUE(ProResIs444Fourcc(ProResFourcc("ap4h")));
  EXPECT_FALSE(ProResIs444Fourcc(ProResFourcc("apch")));
  EXPECT_GE(ProResActiveProcessorCount(), 1);
  uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  ProResBufferChain n2{b, 2, nullptr}, n1{a, 3, &n2};
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The return value matches the number of nodes in the chain.
  EXPECT_EQ(ProResDumpBufferChain(f, &n1), 2);
  // The temporary file is open for both writing and reading; rewinding is needed between the two.
  std::rewind(f);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), f), nullptr);
  EXPECT_NE(std::strstr(line, " -> "), nullptr);
  EXPECT_NE(std::strstr(line, ", 3, "), nullptr);
  std::fclose(f);
}

TEST(ProResInterface, RowBytesOfExtremeWidths)
{
  EXPECT_EQ(ProResBufferRowBytes(-5, PRF_B64A, 0), 0);
  // 16 bytes per pixel would overflow 32 bits here, so the result is capped at 0x7FFFFFF0, the
  // largest multiple of 16 that fits.
  EXPECT_EQ(ProResBufferRowBytes(0x7FFFFFFF, PRF_R4FL, 0), 0x7FFFFFF0);
  EXPECT_EQ(ProResBufferRowBytes(0x7FFFFFFF, PRF_V210, 0), 0x7FFFFFF0);
  EXPECT_EQ(ProResBufferRowBytes(65535, PRF_B64A, 0), 65536 * 8);
}
