// `drost` and `drostmix` run as VelkVideo64.exe processes with their boxes answered: exit codes of
// bad switches and damaged inputs, peaks, hint files and sound switches seen in the written files,
// and no temporary file left behind. (A full disk goes through the write seam in-process: under
// Wine a link to a full device is replaced, not followed, when the output is created.)
#include <windows.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "drostfile_kit.h"
#include "mix_kit.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "tools_driver.h"

using mixkit::Q;

namespace {

constexpr const char *kCompressor = "Drosset Compressor";
constexpr const char *kMixer = "Drosset Audio Mixer";

std::vector<std::string> FilesIn(const std::string &dir)
{
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE)
    return names;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.push_back(d.cFileName);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

bool SaidSomewhere(const velktest::BoxesReading &r, const std::string &part)
{
  for (const std::string &t : r.texts)
    if (t.find(part) != std::string::npos)
      return true;
  return false;
}

// A still background with one frame of noise (frame 6): the frame that the window's budget
// favours, so the peak decides its size.
uint8_t StillWithNoise(uint32_t f, uint32_t x, uint32_t y)
{
  if (f == 5) {
    uint32_t h = (x * 2654435761u) ^ (y * 40503u + 977u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return uint8_t(h >> 24);
  }
  return uint8_t((x / 8 + y / 8) % 40);
}

uint8_t Moving(uint32_t f, uint32_t x, uint32_t y)
{
  if (x >= 4 * f && x < 4 * f + 16 && y >= 8 && y < 24)
    return uint8_t(200 + f);
  return uint8_t((x / 4 + y / 4) % 50);
}

uint32_t LargestFrame(const drostfile::File &f)
{
  uint32_t largest = 0;
  for (const auto &fr : f.frames)
    largest = std::max(largest, fr.sizeEntry & ~3u);
  return largest;
}

TEST(DrostProcess, SwitchesPeaksAndHintsThroughTheProgram)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = mediatest::WriteRaw(dir + "\\still.raw", 10, 320, 240, 4000, StillWithNoise);
  std::string out = dir + "\\keep.drs";
  mediatest::WriteBytes(out, {7, 7, 7});

  // Bad switches: the three help boxes, 8005, the old output untouched.
  for (const char *bad : {"/N500", "/M500000 /N600000"}) {
    SCOPED_TRACE(bad);
    velktest::BoxesReading r =
        velktest::RunAnsweringBoxes("drost " + Q(raw) + " " + Q(out) + " /O /# " + bad, kCompressor);
    EXPECT_EQ(r.exitCode, uint32_t(TOOL_BAD_SWITCHES));
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_NE(r.texts[0].find("Syntax:"), std::string::npos);
    EXPECT_NE(r.texts[2].find("(2 of 2)"), std::string::npos);
    EXPECT_EQ(mixkit::ReadAll(out), (std::vector<uint8_t>{7, 7, 7}));
  }

  // /M2.5 /N300000: peaks of 750000 bytes per second hold the noise frame down; /M10 lets it
  // take the window's budget. Nothing but input and output stays in the folder.
  uint32_t largest[2];
  int32_t duration = 0;
  const char *peaks[2] = {"/M2.5", "/M10"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(peaks[k]);
    velktest::BoxesReading r = velktest::RunAnsweringBoxes(
        "drost " + Q(raw) + " " + Q(out) + " /O /# /N300000 " + peaks[k], kCompressor);
    EXPECT_EQ(r.exitCode, uint32_t(TOOL_OK));
    EXPECT_TRUE(r.texts.empty()) << r.texts[0];
    drostfile::File f = drostfile::Decode(mixkit::ReadAll(out));
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"keep.drs", "still.raw"}));
    largest[k] = LargestFrame(f);
    duration = -f.header.frameRate;  // 10-microsecond units
  }
  ASSERT_GT(duration, 0);
  const uint32_t peakPerFrame = uint32_t(750000ull * uint32_t(duration) / 100000);
  std::printf("largest frame: %u bytes at /M2.5, %u at /M10; peak %u bytes a frame\n", largest[0], largest[1],
              peakPerFrame);
  EXPECT_LE(largest[0], peakPerFrame + peakPerFrame / 20);
  EXPECT_GT(largest[1], peakPerFrame + peakPerFrame / 10);

  // A hint line 10, 5, 80, *, 1 makes frames 5 to 10 key frames (and a /@* file goes away).
  std::string moving = mediatest::WriteRaw(dir + "\\moving.raw", 12, 64, 48, 4000, Moving);
  std::string hint = dir + "\\hint.txt";
  mediatest::WriteBytes(hint, {'1', '0', ',', ' ', '5', ',', ' ', '8', '0', ',', ' ', '*', ',', ' ', '1', '\r', '\n'});
  velktest::BoxesReading r = velktest::RunAnsweringBoxes(
      "drost " + Q(moving) + " " + Q(out) + " /O /# /@*" + Q(hint), kCompressor);
  EXPECT_EQ(r.exitCode, uint32_t(TOOL_OK));
  drostfile::File f = drostfile::Decode(mixkit::ReadAll(out));
  ASSERT_TRUE(f.ok) << f.problem;
  ASSERT_EQ(f.frames.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(f.frames[i].sizeEntry & 1, i == 0 || (i >= 4 && i <= 9) ? 1u : 0u) << "frame " << i + 1;
    if (f.frames[i].sizeEntry & 1) {
      EXPECT_EQ(f.frames[i].skipBlocks, 0u);
    }
  }
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"keep.drs", "moving.raw", "still.raw"}));
}

TEST(DrostProcess, SoundOfTheInputAndLevelMinusOne)
{
  // A WAV file is an input of its own: a small picture with the sound.
  std::string dir = velktest::ScratchDir();
  std::string wav = dir + "\\tone.wav";
  mediatest::WriteWav(wav, 22050, 2, 22050);
  std::string with = dir + "\\with.drs", without = dir + "\\without";
  EXPECT_EQ(velktest::RunAnsweringBoxes("drost " + Q(wav) + " " + Q(with) + " /O /#", kCompressor).exitCode,
            uint32_t(TOOL_OK));
  EXPECT_EQ(velktest::RunAnsweringBoxes("drost " + Q(wav) + " " + Q(without) + " /O /# /L-1", kCompressor)
                .exitCode,
            uint32_t(TOOL_OK));
  drostfile::File a = drostfile::Decode(mixkit::ReadAll(with));
  drostfile::File b = drostfile::Decode(mixkit::ReadAll(without + ".drs"));  // ".drs" appended
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.header.trackWord[0], 22050u | DTF_COMPRESSED | DTF_16BIT | DTF_STEREO | DTF_TRANSFORM_MODE_ON);
  EXPECT_GT(a.header.soundChunkMax[0], 0u);
  EXPECT_TRUE(a.frames[0].type & 2);
  for (uint32_t t = 0; t < 7; ++t)
    EXPECT_EQ(b.header.trackWord[t], 0u);
  for (const auto &fr : b.frames)
    EXPECT_EQ(fr.type & ~1u, 0u);
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"tone.wav", "with.drs", "without.drs"}));
}

TEST(DrostProcess, MixerPutsRemovesAndRefuses)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = mediatest::WriteRaw(dir + "\\in.raw", 10, 64, 48, 4000, Moving);
  std::string video = dir + "\\video.drs";
  ASSERT_EQ(velktest::RunAnsweringBoxes("drost " + Q(raw) + " " + Q(video) + " /O /#", kCompressor).exitCode,
            uint32_t(TOOL_OK));
  const std::vector<uint8_t> original = mixkit::ReadAll(video);
  std::string wav = dir + "\\s.wav";
  mediatest::WriteWav(wav, 11025, 1, 3000);
  std::string mixed = dir + "\\mixed.drs", back = dir + "\\back.drs";

  // Into track 3 (/N-500: half a second of silence first, /P: looped), then out again.
  velktest::BoxesReading r = velktest::RunAnsweringBoxes(
      "drostmix " + Q(video) + " " + Q(wav) + " " + Q(mixed) + " /O /# /T3 /L4 /N-500 /P", kMixer);
  ASSERT_EQ(r.exitCode, uint32_t(TOOL_OK));
  drostfile::File m = drostfile::Decode(mixkit::ReadAll(mixed));
  ASSERT_TRUE(m.ok) << m.problem;
  EXPECT_EQ(m.header.trackWord[2], 11025u | DTF_COMPRESSED | DTF_PRESENT | DTF_16BIT);
  EXPECT_TRUE(m.frames[0].type & 8);
  r = velktest::RunAnsweringBoxes("drostmix " + Q(mixed) + " - " + Q(back) + " /O /# /T3", kMixer);
  EXPECT_EQ(r.exitCode, uint32_t(TOOL_OK));
  EXPECT_EQ(mixkit::ReadAll(back), original);

  // Refused: a damaged file (8002), a file without a rate (8002), /F0 (8005); the old output stays.
  std::vector<uint8_t> bad = original;
  bad.resize(bad.size() - 40);
  mediatest::WriteBytes(dir + "\\cut.drs", bad);
  bad = original;
  std::fill(bad.begin() + 16, bad.begin() + 20, 0);
  mediatest::WriteBytes(dir + "\\rateless.drs", bad);
  struct Case {
    std::string line;
    uint32_t code;
    const char *says;
  } cases[] = {
      {Q(dir + "\\cut.drs") + " " + Q(wav), TOOL_INPUT_FILE_ERROR, ""},
      {Q(dir + "\\rateless.drs") + " " + Q(wav), TOOL_INPUT_FILE_ERROR, "gives no frame rate"},
      {Q(video) + " " + Q(wav) + " /F0", TOOL_BAD_SWITCHES, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    r = velktest::RunAnsweringBoxes("drostmix " + c.line + " " + Q(back) + " /O /#", kMixer);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_FALSE(r.texts.empty());
    EXPECT_TRUE(SaidSomewhere(r, c.says));
    EXPECT_EQ(mixkit::ReadAll(back), original);
  }
  EXPECT_EQ(FilesIn(dir).size(), 7u);  // in.raw, video, s.wav, mixed, back, cut, rateless
}

// After a run that keeps its window, the Preview button starts DrostPlw.exe from the program's
// folder with the output in quotes and /! (a stand-in that logs its line), and closing the window
// ends the program with 0. Both tools, one preview each.
TEST(DrostProcess, PreviewStartsThePlayerBesideTheProgram)
{
  std::string dir = velktest::ScratchDir();
  const std::string bin = velktest::BinDir();
  ASSERT_TRUE(CopyFileA((bin + "\\..\\..\\bin\\VelkVideo64.exe").c_str(), (dir + "\\VelkVideo64.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA((bin + "\\drostplw_standin.exe").c_str(), (dir + "\\DrostPlw.exe").c_str(), FALSE));
  std::string raw = mediatest::WriteRaw(dir + "\\in.raw", 6, 64, 48, 4000, Moving);
  std::string wav = dir + "\\s.wav";
  mediatest::WriteWav(wav, 11025, 1, 3000);
  const std::string log = dir + "\\line.txt";
  SetEnvironmentVariableA("VELK_STANDIN_LOG", log.c_str());
  struct Case {
    std::string line, output;
  } cases[] = {{"drost " + Q(raw) + " " + Q(dir + "\\video") + " /O", dir + "\\video.drs"},
               {"drostmix " + Q(dir + "\\video.drs") + " " + Q(wav) + " " + Q(dir + "\\mixed.drs") + " /O",
                dir + "\\mixed.drs"}};
  std::string want;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string command = Q(dir + "\\VelkVideo64.exe") + " " + c.line;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND window = nullptr;
    for (int i = 0; i < 1200 && !window; ++i) {
      Sleep(50);
      HWND w = FindWindowA("VelkClass", nullptr);
      char done[16] = "";
      if (w)
        GetDlgItemTextA(w, TOOLCTL_REMAINING, done, sizeof done);
      if (std::strcmp(done, "Done!") == 0 && IsWindowEnabled(GetDlgItem(w, TOOLCTL_PREVIEW)))
        window = w;  // finished, and the button enabled
    }
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_COMMAND, TOOLCTL_PREVIEW, 0);
    want += Q(dir + "\\DrostPlw.exe") + " " + Q(c.output) + " /!\n";
    std::string text;
    for (int i = 0; i < 500 && text != want; ++i) {
      Sleep(20);
      std::vector<uint8_t> bytes = mixkit::ReadAll(log);
      text.assign(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(text, want);
    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);  // the worker has finished: the window closes
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, uint32_t(TOOL_OK));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  SetEnvironmentVariableA("VELK_STANDIN_LOG", nullptr);
}

}  // namespace
