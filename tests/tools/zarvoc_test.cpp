// The compressor driver run in this process behind its real progress dialog: finished files,
// exit codes, the questions it asks, and the fetch pipeline sharing the encoder's pool.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/exr.h"
#include "media/media.h"
#include "media_kit.h"
#include "mix_kit.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "zarvo/zarvo.h"
#include "zarvocomp/zarvocomp.h"

using namespace mediatest;

namespace {

// Every box the tool shows, and the answer it gets.
struct Box {
  std::string text;
  uint32_t type;
};
std::vector<Box> g_boxes;
int g_answer = IDNO;

int RecordBox(HWND__ *, const char *text, const char *, uint32_t type)
{
  g_boxes.push_back({text, type});
  return (type & 0xF) == MB_OK ? IDOK : g_answer;
}

uint8_t Frame(uint32_t f, uint32_t x, uint32_t y) { return uint8_t((x + 2 * y + 9 * f) & 255); }

int32_t RunTool(std::string line)
{
  g_boxes.clear();
  ToolMessageBox = RecordBox;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
  return ZarvocMain(GetModuleHandleA(nullptr), buffer, SW_HIDE);
}

bool Showed(const std::string &part)
{
  for (const Box &b : g_boxes)
    if (b.text.find(part) != std::string::npos)
      return true;
  return false;
}

uint32_t FramesIn(const std::string &path)
{
  HZARVO z = ZarvoOpen(path.c_str(), 0);
  if (!z)
    return 0;
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(z, &info);
  ZarvoClose(z);
  return info.framesWritten;
}

}  // namespace

TEST(Zarvoc, CompressesARawInputIntoAFile)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\in.raw", 12, 64, 48, 4000, Frame);
  // No extension: generation 2 writes .zv2.
  EXPECT_EQ(RunTool("\"" + raw + "\" \"" + dir + "\\out\" /v200 /O /#"), TOOL_OK);
  EXPECT_EQ(FramesIn(dir + "\\out.zv2"), 12u);
  EXPECT_TRUE(g_boxes.empty()) << g_boxes[0].text;
  // A range, a data rate and scaling.
  EXPECT_EQ(RunTool("\"" + raw + "\" \"" + dir + "\\part.zv2\" /v200 /S3 /E8 /D150 /(-2 /O /#"),
            TOOL_OK);
  EXPECT_EQ(FramesIn(dir + "\\part.zv2"), 6u);
  HZARVO z = ZarvoOpen((dir + "\\part.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr);
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(z, &info);
  EXPECT_EQ(info.width, 128u);
  ZarvoClose(z);
}

TEST(Zarvoc, ExrStillBecomesAnHdrFile)
{
  std::string dir = velktest::ScratchDir();
  const uint32_t w = 64, h = 48;
  std::vector<float> frame(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float *p = &frame[(size_t(y) * w + x) * 4];
      float level = x < w / 2 ? 0.25f : 2.0f;  // a dim half and a bright half above 1
      p[0] = p[1] = p[2] = level;
      p[3] = 1.0f;
    }
  std::string exr = dir + "\\still.exr", out = dir + "\\still.zv2";
  ASSERT_EQ(MediaExrSave(frame.data(), w, h, 0, exr.c_str()), 0);
  ASSERT_EQ(RunTool("\"" + exr + "\" \"" + out + "\" /v270 /O /#"), TOOL_OK)
      << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_EQ(FramesIn(out), 1u);
  MediaInput *in = OpenWith(out, "");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->isHdr, 1);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  const float *dim = reinterpret_cast<const float *>(in->outFrame + 24 * in->outPitch) + 4 * 8;
  const float *bright = dim + 4 * 48;
  // The file keeps the two levels apart, eight times as bright, within the codec's tolerance.
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(dim[c], 0.0f) << c;
    EXPECT_NEAR(bright[c] / dim[c], 8.0f, 1.0f) << c;
  }
  MediaInputClose(in);
}

TEST(Zarvoc, ExrSequenceBecomesAnHdrFile)
{
  // Four numbered EXR frames: a dim left half brightening frame by frame beside a right half at
  // 2.0, above the 1.0 of a standard picture.
  std::string dir = velktest::ScratchDir();
  const uint32_t w = 64, h = 48, frames = 4;
  auto level = [](uint32_t f, uint32_t x) { return x < w / 2 ? 0.25f * float(f + 1) : 2.0f; };
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<float> frame(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        float *p = &frame[(size_t(y) * w + x) * 4];
        p[0] = p[1] = p[2] = level(f, x);
        p[3] = 1.0f;
      }
    char name[32];
    std::snprintf(name, sizeof name, "\\hdr%02u.exr", f + 1);
    ASSERT_EQ(MediaExrSave(frame.data(), w, h, 0, (dir + name).c_str()), 0);
  }
  std::string out = dir + "\\hdrseq.zv2";
  ASSERT_EQ(RunTool("\"" + dir + "\\hdr??.exr*1-4\" \"" + out + "\" /v270 /O /#"), TOOL_OK)
      << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_EQ(FramesIn(out), frames);
  MediaInput *in = OpenWith(out, "");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->isHdr, 1);
  for (uint32_t f = 0; f < frames; ++f) {
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    const float *row = reinterpret_cast<const float *>(in->outFrame + 24 * in->outPitch);
    const float *dim = row + 4 * 8, *bright = row + 4 * 56;
    // Linear light comes back at its own level, within the codec's few per cent.
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(dim[c], level(f, 8), 0.05f * level(f, 8)) << "frame " << f << " channel " << c;
      EXPECT_NEAR(bright[c], level(f, 56), 0.05f * level(f, 56)) << "frame " << f << " channel " << c;
    }
  }
  MediaInputClose(in);
}

TEST(Zarvoc, ExitCodesAndQuestions)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\in.raw", 3, 32, 16, 4000, Frame);
  std::string out = dir + "\\out.zv2";
  struct Case {
    std::string line;
    int32_t code;
    const char *shown;  // part of a box the tool showed, or null
  } cases[] = {
      {"/D500 \"" + raw + "\" \"" + out + "\" /v200", TOOL_BAD_SWITCHES, "Syntax:  Zarvo"},
      {"/M0.5 \"" + raw + "\" \"" + out + "\" /v200", TOOL_BAD_SWITCHES, "Syntax:"},
      {"/M20 /D1000000 \"" + raw + "\" \"" + out + "\" /v200", TOOL_BAD_SWITCHES, "Syntax:"},
      {"/L200 \"" + raw + "\" \"" + out + "\" /v200", TOOL_BAD_SWITCHES, "Syntax:"},
      {"\"" + raw + "\" /v200", TOOL_BAD_SWITCHES, "Syntax:"},
      {"\"" + dir + "\\missing.raw\" \"" + out + "\" /v200", TOOL_INPUT_FILE_ERROR,
       "File not found"},
      {"\"" + raw + "\" \"" + out + "\" /v270 /O", TOOL_NOT_HDR_INPUT,
       "isn't an HDR file itself"},
      {"\"" + raw + "\" \"" + out + "\" /v200 /@\"" + dir + "\\nohints.txt\" /O",
       TOOL_INPUT_FILE_ERROR, "Error opening the hint file: "},
      {"\"" + raw + "\" \"" + raw + "\" /v200 /O", TOOL_OUTPUT_FILE_ERROR,
       "Output filename must be different"},
      {"\"" + raw + "\" \"" + dir + "\\no\\such\\folder\\out.zv2\" /v200 /O",
       TOOL_OUTPUT_FILE_ERROR, "Couldn't create temporary file."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RunTool(c.line), c.code) << c.line;
    if (c.shown) {
      EXPECT_TRUE(Showed(c.shown)) << c.line << ": " << (g_boxes.empty() ? "" : g_boxes[0].text);
    }
  }
  // The usage text comes as three notices.
  RunTool("/D500 a b");
  EXPECT_EQ(g_boxes.size(), 3u);

  // Alpha asked for an input without it: Yes cancels, No goes on without alpha.
  g_answer = IDYES;
  EXPECT_EQ(RunTool("\"" + raw + "\" \"" + out + "\" /v200 /Z1000 /O"), TOOL_NO_ALPHA);
  EXPECT_TRUE(Showed("doesn't seem to have one"));
  g_answer = IDNO;
  EXPECT_EQ(RunTool("\"" + raw + "\" \"" + out + "\" /v200 /Z1000 /O /#"), TOOL_OK);
  EXPECT_EQ(FramesIn(out), 3u);
  // /Z with 10000 added does not ask.
  EXPECT_EQ(RunTool("\"" + raw + "\" \"" + out + "\" /v200 /Z11000 /O /#"), TOOL_OK);
  EXPECT_TRUE(g_boxes.empty());

  // An existing output is kept when the overwrite question is answered No.
  HANDLE h = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  LARGE_INTEGER before;
  GetFileSizeEx(h, &before);
  CloseHandle(h);
  g_answer = IDNO;
  EXPECT_EQ(RunTool("\"" + raw + "\" \"" + out + "\" /v200 /D2000000"), TOOL_NO_OVERWRITE);
  EXPECT_TRUE(Showed("exists, overwrite?"));
  EXPECT_EQ(FramesIn(out), 3u);
  h = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER after;
  GetFileSizeEx(h, &after);
  CloseHandle(h);
  EXPECT_EQ(after.QuadPart, before.QuadPart);
}

TEST(Zarvoc, AFullDiskEndsWithTheWriteErrorAndKeepsTheOldOutput)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\in.raw", 30, 64, 48, 4000, Frame);
  std::string out = dir + "\\old.zv2";
  WriteBytes(out, std::vector<uint8_t>(1000, 0x42));
  StreamSysWriteFn saved = StreamSysWrite;
  StreamSysWrite = mixkit::FailingWrite;
  mixkit::g_writesLeft = 2;
  int32_t code = RunTool("\"" + raw + "\" \"" + out + "\" /v200 /D3000000 /O /#");
  StreamSysWrite = saved;
  EXPECT_EQ(code, TOOL_DISK_WRITE_ERROR);
  EXPECT_TRUE(Showed("Error writing to disk - probably out of disk space."));
  FILE *f = std::fopen(out.c_str(), "rb");
  ASSERT_TRUE(f != nullptr);
  std::vector<uint8_t> kept(2000);
  size_t n = std::fread(kept.data(), 1, kept.size(), f);
  std::fclose(f);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(kept[999], 0x42);
  EXPECT_EQ(GetFileAttributesA((out + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Zarvoc, SurroundSoundBecomesOneTrackPerChannel)
{
  // A 5.1 WAV (shown as blank frames) with /T3: six mono tracks with IDs 3 to 8.
  std::string dir = velktest::ScratchDir();
  WriteWav(dir + "\\six.wav", 22050, 6, 22050);
  ASSERT_EQ(RunTool("\"" + dir + "\\six.wav\" \"" + dir + "\\six\" /v200 /T3 /O /#"), TOOL_OK);
  HZARVO z = ZarvoOpen((dir + "\\six.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr) << ZarvoGetError();
  std::vector<uint32_t> ids;
  for (int i = 0; i < 8; ++i)
    if (uint32_t id = ZarvoGetTrackID(z, i))
      ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ZarvoGetTrackFlags(z, 0) & 0xFFFF, 22050u);
  ZarvoClose(z);
  // /L-1: no sound at all.
  ASSERT_EQ(RunTool("\"" + dir + "\\six.wav\" \"" + dir + "\\mute\" /v200 /L-1 /O /#"),
            TOOL_OK);
  z = ZarvoOpen((dir + "\\mute.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(ZarvoGetTrackID(z, 0), 0u);
  ZarvoClose(z);
}

TEST(Zarvoc, HintFileSetsKeyFrames)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\in.raw", 10, 32, 16, 4000, Frame);
  std::string hints = dir + "\\hints.txt";
  WriteBytes(hints, std::vector<uint8_t>({'4', ' ', '4', ' ', '*', ' ', '*', ' ', '1', '\n'}));
  ASSERT_EQ(RunTool("\"" + raw + "\" \"" + dir + "\\k.zv2\" /v200 /@*\"" + hints + "\" /O /#"),
            TOOL_OK);
  uint32_t *sizes = MediaProbeZarvoFrameSizes((dir + "\\k.zv2").c_str());
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(sizes[8] & 1, 1u);
  EXPECT_EQ(sizes[8 + 3] & 1, 1u);  // frame 4 was asked to be a key frame
  PlatFree(sizes);
  // The leading '*' asked the tool to delete the hint file at the end.
  EXPECT_EQ(GetFileAttributesA(hints.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Zarvoc, FetchingOnThePoolWhileTheEncoderUsesEveryThread)
{
  // The fetch job runs on a pool thread and its scaler spreads rows over the same pool through
  // the parallel-for hook while the driver's submission and encoding use all threads: every pool
  // size must finish.
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\in.raw", 16, 320, 200, 4000, Frame);
  for (int threads : {1, 2, 3, 8}) {
    std::atomic<int32_t> result{-1};
    std::thread worker([&] {
      result = RunTool("\"" + raw + "\" \"" + dir + "\\p.zv2\" /v200 /(-3 /)-3 /:20 /O /# /U" +
                   std::to_string(threads));
    });
    for (int i = 0; i < 1200 && result == -1; ++i)
      Sleep(100);
    ASSERT_NE(result.load(), -1) << "no end with /U" << threads;
    worker.join();
    EXPECT_EQ(result.load(), TOOL_OK) << threads;
    EXPECT_EQ(FramesIn(dir + "\\p.zv2"), 16u);
  }
}
