// The converter run in this process behind its real progress dialog: the name, sound-kind and
// rate rules, a paletted clip to every still kind and to a GIF read back, WAV to WAV and RAW,
// the exit codes, the video path under Wine, and a full disk that keeps the previous output.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/exr.h"
#include "media/imagekit.h"
#include "media/media.h"
#include "media_kit.h"
#include "mix_kit.h"
#include "testsupport.h"

using namespace mixkit;

namespace {

uint8_t Index(uint32_t f, uint32_t x, uint32_t y) { return uint8_t(x + 3 * y + 40 * f); }

int32_t Conv(const std::string &line) { return RunTool(ZarvoConvMain, line); }

std::vector<int16_t> Samples(size_t n)
{
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i)
    pcm[i] = int16_t(i * 37 - 9000);
  return pcm;
}

TEST(ZarvoConv, KindAndRateRules)
{
  EXPECT_EQ(ZarvoConvGetAudioKind("a.WAV"), 1u);
  EXPECT_EQ(ZarvoConvGetAudioKind("a.raw"), 2u);
  EXPECT_EQ(ZarvoConvGetAudioKind("a.mp4"), 0u);
  EXPECT_EQ(ZarvoConvGetAudioKind("a"), 0u);
  struct Case {
    uint32_t rate, preferred, expected;
  } cases[] = {{48000, 44100, 44100}, {16000, 22050, 22050}, {32000, 22050, 44100},
               {8000, 44100, 44100},  {11025, 0, 11025},     {22050, 22050, 22050}};
  for (const Case &c : cases)
    EXPECT_EQ(ZarvoConvSoundRate(c.rate, c.preferred), c.expected) << c.rate;
}

KitFormat Format(const std::string &ext)
{
  return ext == ".png" ? KIT_PNG : ext == ".tga" ? KIT_TGA : ext == ".bmp" ? KIT_BMP
       : ext == ".tif" ? KIT_TIFF : KIT_JPEG;
}

// A raw paletted clip to every still kind, read back pixel for pixel (JPEG by its error).
TEST(ZarvoConv, ClipToEveryStillKind)
{
  const std::string dir = velktest::ScratchDir();
  const uint32_t w = 32, h = 16;
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 3, w, h, 4000, Index);
  for (const char *ext : {".png", ".tga", ".bmp", ".tif", ".jpg"}) {
    const std::string out = dir + "\\still" + ext;
    ASSERT_EQ(Conv(Q(raw) + " " + Q(out) + " /O /#"), TOOL_OK) << ext;
    for (uint32_t f = 0; f < 3; ++f) {
      const std::string name = dir + "\\still" + std::to_string(f) + ext;
      ASSERT_TRUE(Exists(name)) << name;
      KitImage img{};
      ASSERT_EQ(KitImageAlloc(&img, int32_t(w), int32_t(h), 24), KIT_OK);
      ASSERT_EQ(KitLoad(Format(ext), name.c_str(), &img), KIT_OK) << name;
      double err = 0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t *got = KitRow(&img, int32_t(y)) + 3 * x;
          uint32_t want = mediatest::RawColour(Index(f, x, y));
          for (int c = 0; c < 3; ++c) {
            int d = int(got[c]) - int((want >> (8 * c)) & 255);
            err += d * d;
          }
        }
      KitImageFree(&img);
      if (std::string(ext) == ".jpg")
        EXPECT_LT(err / (w * h * 3), 20.0) << name;
      else
        EXPECT_EQ(err, 0.0) << name;
    }
  }
}

// EXR stills hold the colours made linear, within half precision.
TEST(ZarvoConv, ClipToExr)
{
  const std::string dir = velktest::ScratchDir();
  const uint32_t w = 32, h = 16;
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 2, w, h, 4000, Index);
  ASSERT_EQ(Conv(Q(raw) + " " + Q(dir + "\\e.exr") + " /O /#"), TOOL_OK);
  std::vector<float> back(size_t(w) * h * 4);
  ASSERT_EQ(MediaExrLoad(back.data(), w, h, (dir + "\\e1.exr").c_str(), nullptr), 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t want = mediatest::RawColour(Index(1, x, y));
      for (int c = 0; c < 3; ++c) {
        double v = std::pow(double((want >> (8 * c)) & 255) / 255.0, 2.2);
        ASSERT_NEAR(back[(size_t(y) * w + x) * 4 + c], v, v / 1024.0 + 1e-6) << x << "," << y;
      }
    }
}

// A GIF: palette mode 2 chosen for it, one file of three frames at 25 frames per second.
TEST(ZarvoConv, ClipToGif)
{
  const std::string dir = velktest::ScratchDir();
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 3, 32, 16, 4000, Index);
  const std::string gif = dir + "\\anim.gif";
  ASSERT_EQ(Conv(Q(raw) + " " + Q(gif) + " /O /#"), TOOL_OK);
  KitInfo info{};
  ASSERT_EQ(KitInfoRead(KIT_GIF, gif.c_str(), &info), KIT_OK);
  EXPECT_EQ(info.frameCount, 3);
  KitGifFrame frame{};
  ASSERT_EQ(KitGifFrameInfo(gif.c_str(), 2, &frame), KIT_OK);
  EXPECT_EQ(frame.delay, 4);
  EXPECT_FALSE(Exists(gif + ".tmp"));
}

TEST(ZarvoConv, WavToWavAndRawKeepTheData)
{
  const std::string dir = velktest::ScratchDir();
  const std::vector<int16_t> pcm = Samples(30000);
  WritePcmWav(dir + "\\in.wav", 22050, 2, pcm);
  const std::vector<uint8_t> source = ReadAll(dir + "\\in.wav");
  const std::vector<uint8_t> data(source.begin() + 44, source.end());

  ASSERT_EQ(Conv(Q(dir + "\\in.wav") + " " + Q(dir + "\\out") + " /O /#"), TOOL_OK);
  std::vector<uint8_t> wav = ReadAll(dir + "\\out.wav");  // the extension comes from the input
  ASSERT_EQ(wav.size(), data.size() + 44);
  EXPECT_EQ(std::vector<uint8_t>(wav.begin(), wav.begin() + 44),
            std::vector<uint8_t>(source.begin(), source.begin() + 44));
  EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.end()), data);

  ASSERT_EQ(Conv(Q(dir + "\\in.wav") + " " + Q(dir + "\\out.raw") + " /O /#"), TOOL_OK);
  EXPECT_EQ(ReadAll(dir + "\\out.raw"), data);
}

TEST(ZarvoConv, ExitCodes)
{
  const std::string dir = velktest::ScratchDir();
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 3, 32, 16, 4000, Index);
  EXPECT_EQ(Conv(Q(raw) + " /#"), TOOL_BAD_SWITCHES);
  EXPECT_EQ(Conv(Q(raw) + " " + Q(dir + "\\o.png") + " /O /Q /#"), TOOL_BAD_SWITCHES);
  EXPECT_EQ(Conv(Q(dir + "\\missing.raw") + " " + Q(dir + "\\o.png") + " /O /#"),
            TOOL_INPUT_FILE_ERROR);
  WritePcmWav(dir + "\\s.wav", 11025, 1, Samples(100));
  EXPECT_EQ(Conv(Q(dir + "\\s.wav") + " " + Q(dir + "\\s.wav") + " /O /#"),
            TOOL_OUTPUT_FILE_ERROR);
  EXPECT_EQ(Conv(Q(raw) + " " + Q(raw + ".png") + " /O /#"), TOOL_OK);
  EXPECT_EQ(Conv(Q(raw) + " " + Q(dir + "\\o.jpeg") + " /O /#"), TOOL_OUTPUT_FILE_ERROR);
  EXPECT_TRUE(Showed("Unsupported output file type or color depth."));

  // Numbered stills are asked about by the first name written.
  mediatest::WriteBytes(dir + "\\n0.png", {1, 2, 3});
  g_answer = IDNO;
  EXPECT_EQ(Conv(Q(raw) + " " + Q(dir + "\\n.png") + " /#"), TOOL_NO_OVERWRITE);
  EXPECT_TRUE(Showed("n0.png"));
  EXPECT_EQ(ReadAll(dir + "\\n0.png").size(), 3u);

  // Alpha asked for on an input without it: yes cancels.
  g_answer = IDYES;
  EXPECT_EQ(Conv(Q(raw) + " " + Q(dir + "\\a.png") + " /Z1000 /O /#"), TOOL_NO_ALPHA);
  g_answer = IDNO;
  EXPECT_EQ(Conv(Q(raw) + " " + Q(dir + "\\a.png") + " /Z1000 /O /#"), TOOL_OK);
}

// An alpha picture to a BMP asks about the dropped alpha; yes ends with 8008.
TEST(ZarvoConv, OutputWithoutAlphaAsks)
{
  const std::string dir = velktest::ScratchDir();
  std::vector<uint8_t> rgba(16 * 8 * 4);
  for (size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = uint8_t(i * 7);
  ASSERT_EQ(KitSaveRgb(KIT_TGA, (dir + "\\alpha.tga").c_str(), 16, 8, 4, rgba.data(), 64),
            KIT_OK);
  g_answer = IDYES;
  EXPECT_EQ(Conv(Q(dir + "\\alpha.tga") + " " + Q(dir + "\\b.bmp") + " /Z1000 /O /#"),
            TOOL_NO_OUTPUT_ALPHA);
  EXPECT_TRUE(Showed("output file exporter doesn't support alpha"));
  g_answer = IDNO;
}

// Wine cannot make a sink writer: the real video path ends with its message and no file.
TEST(ZarvoConv, VideoUnderWine)
{
  const std::string dir = velktest::ScratchDir();
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 3, 32, 16, 4000, Index);
  for (const char *ext : {".avi", ".mp4"}) {
    const std::string out = dir + "\\v" + ext;
    EXPECT_EQ(Conv(Q(raw) + " " + Q(out) + " /O /#"), TOOL_OUTPUT_FILE_ERROR) << ext;
    EXPECT_TRUE(Showed("Windows couldn't create the output video file.")) << ext;
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(Exists(out + ".tmp"));
  }
}

TEST(ZarvoConv, FullDiskKeepsThePreviousOutput)
{
  const std::string dir = velktest::ScratchDir();
  WritePcmWav(dir + "\\in.wav", 22050, 2, Samples(200000));
  mediatest::WriteBytes(dir + "\\out.wav", {7, 7, 7});
  const StreamSysWriteFn saved = StreamSysWrite;
  StreamSysWrite = FailingWrite;
  for (int writes : {0, 3, 1000}) {
    g_writesLeft = writes;
    int32_t code = Conv(Q(dir + "\\in.wav") + " " + Q(dir + "\\out.wav") + " /O /#");
    if (writes == 1000) {
      EXPECT_EQ(code, TOOL_OK);
      continue;
    }
    EXPECT_EQ(code, TOOL_DISK_WRITE_ERROR) << writes;
    EXPECT_TRUE(Showed("Error writing to disk - probably out of disk space."));
    EXPECT_EQ(ReadAll(dir + "\\out.wav"), std::vector<uint8_t>({7, 7, 7}));
    EXPECT_FALSE(Exists(dir + "\\out.wav.tmp"));
  }
  StreamSysWrite = saved;
}

}  // namespace

namespace {

// Cancelled while the GIF grows: 8001, the earlier GIF intact and no temporary file left.
TEST(ZarvoConv, CancelKeepsTheEarlierGif)
{
  const std::string dir = velktest::ScratchDir();
  const std::string raw = mediatest::WriteRaw(dir + "\\long.raw", 3000, 64, 64, 4000, Index);
  const std::string gif = dir + "\\earlier.gif";
  mediatest::WriteBytes(gif, std::vector<uint8_t>(300, 0x44));
  g_answer = IDYES;
  std::atomic<int32_t> code{-1};
  std::thread worker([&] { code = Conv(Q(raw) + " " + Q(gif) + " /O"); });
  bool posted = false;
  for (int i = 0; i < 1200 && code == -1; ++i) {
    HWND dialog = ToolWindowGetDialog();
    if (!posted && dialog && Exists(gif + ".tmp")) {
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      posted = true;
    }
    Sleep(25);
  }
  worker.join();
  g_answer = IDNO;
  EXPECT_TRUE(posted);
  EXPECT_EQ(code.load(), TOOL_USER_CANCELLED);
  EXPECT_TRUE(Showed("Cancel the conversion?"));
  EXPECT_EQ(ReadAll(gif), std::vector<uint8_t>(300, 0x44));
  EXPECT_FALSE(Exists(gif + ".tmp"));
}

}  // namespace

namespace {

// Only writes that begin a WAV header reach the disk; the rest is taken and dropped, so a sound
// of 4 GB passes through without filling the disk.
int HeaderOnlyWrite(void *handle, const void *data, uint32_t count, uint32_t *written)
{
  if (count >= 4 && std::memcmp(data, "RIFF", 4) == 0)
    return WriteFile(handle, data, count, reinterpret_cast<DWORD *>(written), nullptr);
  *written = count;
  return 1;
}

uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// A sound longer than a WAV can state: the file ends at the last whole sample frame that fits
// its 32-bit sizes, says so in its header, stays on disk, and the run ends 8007.
TEST(ZarvoConv, WavPast4GBIsCutAtTheLastWholeSampleFrame)
{
  const std::string dir = velktest::ScratchDir();
  const std::string in = dir + "\\long.wav";
  {
    // 2 GB of 8-bit mono silence in a sparse file, asked for as 16-bit stereo: 8 GB of output.
    std::vector<uint8_t> header(44);
    const uint32_t data = 0x80000000u;
    ZarvoConvWavHeader(header.data(), 8000, 8, 1, data);
    HANDLE f = CreateFileA(in.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(f, header.data(), 44, &put, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = 44 + int64_t(data);
    ASSERT_TRUE(SetFilePointerEx(f, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(f));
    CloseHandle(f);
  }
  const StreamSysWriteFn saved = StreamSysWrite;
  StreamSysWrite = HeaderOnlyWrite;
  const int32_t code = Conv(Q(in) + " " + Q(dir + "\\cut.wav") + " /B16 /C2 /O /#");
  StreamSysWrite = saved;
  DeleteFileA(in.c_str());
  EXPECT_EQ(code, TOOL_DISK_WRITE_ERROR);
  EXPECT_TRUE(Showed("The sound is too long for a WAV file; it was cut at 4 GB."));
  const std::vector<uint8_t> out = ReadAll(dir + "\\cut.wav");
  ASSERT_GE(out.size(), 44u);
  const uint32_t kept = (0xFFFFFFFFu - 36u) / 4u * 4u;  // whole sample frames of 4 bytes
  EXPECT_EQ(U32At(out, 40), kept);
  EXPECT_EQ(U32At(out, 4), kept + 36u);
  EXPECT_FALSE(Exists(dir + "\\cut.wav.tmp"));
}

// A member of a numbered sequence that cannot be opened mid-run: the reader's error status shows
// its message and ends the run as cancelled (8001); the members converted before it stay, nothing
// half-written is left.
TEST(ZarvoConv, ReaderErrorMidRunEndsAsCancelled)
{
  const std::string dir = velktest::ScratchDir();
  for (int f = 1; f <= 3; ++f) {
    const std::string name = dir + "\\seq" + std::to_string(f) + ".png";
    if (f == 2) {
      mediatest::WriteBytes(name, std::vector<uint8_t>(200, 0x5A));
      continue;
    }
    std::vector<uint8_t> rgb(16 * 8 * 3, uint8_t(40 * f));
    ASSERT_EQ(KitSaveRgb(KIT_PNG, name.c_str(), 16, 8, 3, rgb.data(), 16 * 3), KIT_OK);
  }
  const std::string out = dir + "\\copy.tga";
  EXPECT_EQ(Conv(Q(dir + "\\seq?.png") + " " + Q(out) + " /O /#"), TOOL_USER_CANCELLED);
  EXPECT_TRUE(Showed("Error opening: "));
  EXPECT_TRUE(Exists(dir + "\\copy0.tga"));
  EXPECT_FALSE(Exists(dir + "\\copy1.tga"));
  EXPECT_FALSE(Exists(dir + "\\copy1.tga.tmp"));
}

// The finished output cannot be put in place (a folder holds its name): the failure of the close
// is reported with 8007 and nothing of the run is left.
TEST(ZarvoConv, FailedCloseIsADiskError)
{
  const std::string dir = velktest::ScratchDir();
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 2, 32, 16, 4000, Index);
  const std::string gif = dir + "\\taken.gif";
  ASSERT_TRUE(CreateDirectoryA(gif.c_str(), nullptr));
  EXPECT_EQ(Conv(Q(raw) + " " + Q(gif) + " /O /#"), TOOL_DISK_WRITE_ERROR);
  EXPECT_TRUE(Showed("Error writing to output file."));
  EXPECT_EQ(GetFileAttributesA(gif.c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(Exists(gif + ".tmp"));
}

}  // namespace
