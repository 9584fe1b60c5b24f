// The Zarvo audio mixer run in this process behind its real progress dialog: tracks added,
// replaced and removed and read back by the decoder, the output names, looping, the exit codes,
// cancelling, and a damaged input refused.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_kit.h"
#include "media/media.h"
#include "mix_kit.h"
#include "testsupport.h"
#include "tools/velkinfo.h"
#include "zarvo/audio/audio.h"
#include "zarvo/zarvo.h"

using namespace mixkit;

namespace {

uint8_t Frame(uint32_t f, uint32_t x, uint32_t y) { return uint8_t(x + 5 * y + 11 * f); }

// A Zarvo 2 file without sound from a raw clip (rate word 4000: 25 frames per second).
std::string MakeVideo(const std::string &dir, const std::string &name, uint32_t frames,
                      int32_t rateWord = 4000, uint32_t width = 32, uint32_t height = 16)
{
  const std::string raw = mediatest::WriteRaw(dir + "\\" + name + ".raw", frames, width, height,
                                              rateWord, Frame);
  const std::string out = dir + "\\" + name + ".zv2";
  EXPECT_EQ(RunTool(ZarvocMain, Q(raw) + " " + Q(out) + " /v200 /O /#"), TOOL_OK);
  return out;
}

int32_t Mix(const std::string &line) { return RunTool(ZarvoMixMain, line); }

// A file's track IDs and, per frame, the bytes after its sound packets.
struct Parsed {
  std::vector<uint32_t> ids;
  std::vector<std::vector<uint8_t>> video;
};

Parsed Parse(const std::string &path)
{
  Parsed p;
  const std::vector<uint8_t> f = ReadAll(path);
  if (f.size() < 44)
    return p;
  const uint32_t frames = U32(f, 8), count = U32(f, 16), tracks = U32(f, 40);
  size_t at = 44 + ZarvoExtensionBytes(U32(f, 0), U32(f, 36)) + 8 * tracks;
  for (uint32_t i = 0; i < tracks; ++i, at += 4)
    p.ids.push_back(U32(f, at));
  std::vector<uint32_t> index;
  for (uint32_t i = 0; i <= count; ++i, at += 4)
    index.push_back(U32(f, at));
  for (uint32_t k = 0; k < frames; ++k) {
    size_t a = index[k] & ~1u;
    const size_t b = index[k + 1] & ~1u;
    for (uint32_t t = 0; t < tracks; ++t)
      a += 4 + U32(f, a);
    p.video.emplace_back(f.begin() + a, f.begin() + b);
  }
  return p;
}

// Every frame's sound of track `index`, decoded on its own.
std::vector<int16_t> DecodeTrack(const std::string &path, uint32_t index)
{
  std::vector<int16_t> pcm;
  HZARVO h = ZarvoOpen(path.c_str(), 0);
  if (!h)
    return pcm;
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(h, &info);
  if (ZarvoAudioTrack *t = ZarvoOpenTrack(h, index)) {
    std::vector<int16_t> buffer(t->suggestedBytes / 2 + 1);
    for (uint32_t f = 0; f < info.framesWritten; ++f) {
      const uint32_t n = ZarvoGetTrackData(t, buffer.data(), t->suggestedBytes);
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n / 2);
      ZarvoNextFrame(h);
    }
    ZarvoCloseTrack(t);
  }
  ZarvoClose(h);
  return pcm;
}

double Rms(const std::vector<int16_t> &pcm, size_t from, size_t to)
{
  double sum = 0;
  for (size_t i = from; i < to && i < pcm.size(); ++i)
    sum += double(pcm[i]) * pcm[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

}  // namespace

TEST(ZarvoMix, AddReplaceAndRemoveReadBackByTheDecoder)
{
  std::string dir = velktest::ScratchDir();
  const std::string video = MakeVideo(dir, "clip", 25);
  const Parsed in = Parse(video);
  ASSERT_EQ(in.video.size(), 25u);
  EXPECT_TRUE(in.ids.empty());

  // One second of a stereo sweep at level 0 as track 2.
  const std::vector<int16_t> pcm = audiokit::Make(audiokit::kSweep, 22050, 2, 22050);
  const std::string wav = dir + "\\sweep.wav";
  WritePcmWav(wav, 22050, 2, pcm);
  const std::string out = dir + "\\mixed.zv2";
  ASSERT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(out) + " /L0 /T2 /O /#"), TOOL_OK)
      << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_FALSE(Exists(out + ".tmp"));
  Parsed p = Parse(out);
  EXPECT_EQ(p.ids, std::vector<uint32_t>{2});
  EXPECT_EQ(p.video, in.video);
  // The track decodes as the codec's own round trip of the WAV's samples (the file has the
  // second audio kind); the last blocks differ where the pull ran dry.
  uint64_t coded = 0;
  const std::vector<int16_t> direct = audiokit::RoundTrip(pcm, 22050, 2, 4, 0, &coded);
  const std::vector<int16_t> decoded = DecodeTrack(out, 0);
  ASSERT_EQ(decoded.size(), pcm.size());
  const size_t block = 1024 * 2;
  EXPECT_TRUE(std::equal(direct.begin(), direct.end() - 2 * block, decoded.begin()));
  EXPECT_GT(audiokit::Snr(pcm, decoded), 15.0);

  // The information tool lists the new track.
  char text[16384];
  ASSERT_EQ(VelkInfoDescribeFile(out.c_str(), text, sizeof text), 1);
  EXPECT_NE(std::string(text).find("\r\n    Track ID 2: 22050 Hz, 16 bit, Stereo sound (ZA2.0)"),
            std::string::npos)
      << text;

  // Replacing track 2 by a mono sound keeps one track; "-" removes it again.
  const std::string mono = dir + "\\mono.wav";
  WritePcmWav(mono, 8000, 1, audiokit::Make(audiokit::kSweep, 8000, 1, 8000));
  const std::string replaced = dir + "\\replaced.zv2";
  ASSERT_EQ(Mix(Q(out) + " " + Q(mono) + " " + Q(replaced) + " /T2 /O /#"), TOOL_OK);
  p = Parse(replaced);
  EXPECT_EQ(p.ids, std::vector<uint32_t>{2});
  EXPECT_EQ(p.video, in.video);
  HZARVO z = ZarvoOpen(replaced.c_str(), 0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(ZarvoGetTrackFlags(z, 0) & 0x2000FFFF, 8000u);  // mono at 8000 Hz
  ZarvoClose(z);
  const std::string removed = dir + "\\removed.zv2";
  ASSERT_EQ(Mix(Q(replaced) + " - " + Q(removed) + " /T2 /O /#"), TOOL_OK);
  p = Parse(removed);
  EXPECT_TRUE(p.ids.empty());
  EXPECT_EQ(p.video, in.video);
}

TEST(ZarvoMix, SurroundBecomesOneTrackPerChannel)
{
  std::string dir = velktest::ScratchDir();
  const std::string video = MakeVideo(dir, "clip", 10);
  mediatest::WriteWav(dir + "\\six.wav", 22050, 6, 22050);
  ASSERT_EQ(Mix(Q(video) + " " + Q(dir + "\\six.wav") + " " + Q(dir + "\\six.zv2") +
                " /T3 /O /#"),
            TOOL_OK);
  EXPECT_EQ(Parse(dir + "\\six.zv2").ids, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8}));
  char preview[128];
  ZarvoMixPreviewSwitches(preview, sizeof preview);
  EXPECT_STREQ(preview, "/t3;4;5;6;7;8");
  // A stereo sound adds no preview switch.
  mediatest::WriteWav(dir + "\\two.wav", 22050, 2, 2205);
  ASSERT_EQ(Mix(Q(video) + " " + Q(dir + "\\two.wav") + " " + Q(dir + "\\two.zv2") + " /O /#"),
            TOOL_OK);
  ZarvoMixPreviewSwitches(preview, sizeof preview);
  EXPECT_STREQ(preview, "");
}

TEST(ZarvoMix, OutputExtensionFollowsTheInputsGeneration)
{
  std::string dir = velktest::ScratchDir();
  const std::string video = MakeVideo(dir, "clip", 5);
  const std::string wav = dir + "\\s.wav";
  mediatest::WriteWav(wav, 8000, 1, 800);
  // Beside a generation-2 file.
  ASSERT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(dir + "\\plain") + " /O /#"), TOOL_OK);
  EXPECT_TRUE(Exists(dir + "\\plain.zv2"));
  // From a self-playing executable: the magic is read at the offset, not at the file's start.
  const std::string exe = dir + "\\player.exe";
  mediatest::PackIntoExe(exe, video, 1 << 20);
  ASSERT_EQ(Mix(Q(exe + "|1048576") + " " + Q(wav) + " " + Q(dir + "\\packed") + " /O /#"),
            TOOL_OK)
      << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_TRUE(Exists(dir + "\\packed.zv2"));
  EXPECT_FALSE(Exists(dir + "\\packed.zrv"));
  EXPECT_EQ(Parse(dir + "\\packed.zv2").video, Parse(video).video);
  // The input gets ".zrv" when it has none.
  EXPECT_EQ(Mix(Q(dir + "\\clip") + " " + Q(wav) + " " + Q(dir + "\\x") + " /O /#"),
            TOOL_OUTPUT_FILE_ERROR);
  EXPECT_TRUE(Showed("Couldn't open input Zarvo file.")) << g_boxes.size();
}

TEST(ZarvoMix, LoopingFillsTheVideo)
{
  std::string dir = velktest::ScratchDir();
  // Ten seconds of video (one frame per second) and two seconds of sound.
  const std::string video = MakeVideo(dir, "slow", 10, 100000, 16, 16);
  const std::string wav = dir + "\\two.wav";
  WritePcmWav(wav, 8000, 1, audiokit::Make(audiokit::kSweep, 8000, 1, 16000));
  ASSERT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(dir + "\\loop.zv2") + " /P /O /#"), TOOL_OK);
  ASSERT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(dir + "\\once.zv2") + " /O /#"), TOOL_OK);
  const std::vector<int16_t> looped = DecodeTrack(dir + "\\loop.zv2", 0);
  const std::vector<int16_t> once = DecodeTrack(dir + "\\once.zv2", 0);
  // Ten seconds of sound come back (the codec's last block aside).
  ASSERT_GT(looped.size(), 76000u);
  ASSERT_GT(once.size(), 76000u);
  const double first = Rms(looped, 0, 16000);
  EXPECT_GT(first, 1000.0);
  for (size_t s = 1; s < 5; ++s)
    EXPECT_NEAR(Rms(looped, s * 16000 + 1000, (s + 1) * 16000 - 1000), first, first * 0.2) << s;
  EXPECT_LT(Rms(once, 24000, 80000), 1.0);
  // A sound that delivers nothing still ends the pull.
  const std::string empty = dir + "\\empty.wav";
  WritePcmWav(empty, 8000, 1, {});
  EXPECT_EQ(Mix(Q(video) + " " + Q(empty) + " " + Q(dir + "\\none.zv2") + " /P /O /#"), TOOL_OK);
  EXPECT_LT(Rms(DecodeTrack(dir + "\\none.zv2", 0), 0, 80000), 1.0);
  EXPECT_EQ(Parse(dir + "\\none.zv2").ids, std::vector<uint32_t>{0});
  const std::string late = dir + "\\late.zv2";
  EXPECT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(late) + " /S60000 /P /O /#"), TOOL_OK);
  EXPECT_LT(Rms(DecodeTrack(late, 0), 0, 80000), 1.0);
}

TEST(ZarvoMix, ExitCodes)
{
  std::string dir = velktest::ScratchDir();
  const std::string video = MakeVideo(dir, "clip", 3);
  const std::string wav = dir + "\\s.wav";
  mediatest::WriteWav(wav, 8000, 1, 800);
  const std::string out = dir + "\\out.zv2";
  struct Case {
    std::string line;
    int32_t code;
    const char *shown;
  } cases[] = {
      {Q(video) + " " + Q(dir + "\\missing.wav") + " " + Q(out) + " /O", TOOL_INPUT_FILE_ERROR,
       nullptr},
      {Q(video) + " " + Q(wav) + " " + Q(out) + " /L200 /O", TOOL_BAD_SWITCHES, "Syntax:  ZarvoMix"},
      {Q(video) + " " + Q(wav) + " " + Q(out) + " /L-2 /O", TOOL_BAD_SWITCHES, "Syntax:"},
      {Q(video) + " " + Q(wav), TOOL_BAD_SWITCHES, "Syntax:"},
      {Q(video) + " " + Q(wav) + " " + Q(out) + " /Q /O", TOOL_BAD_SWITCHES, "Syntax:"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Mix(c.line), c.code) << c.line;
    if (c.shown) {
      EXPECT_TRUE(Showed(c.shown)) << c.line;
    }
  }
  // /L-1 and /L199 are levels.
  EXPECT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(out) + " /L199 /O /#"), TOOL_OK);
  // An existing output is kept when the question is answered No.
  const std::vector<uint8_t> before = ReadAll(out);
  g_answer = IDNO;
  EXPECT_EQ(Mix(Q(video) + " " + Q(wav) + " " + Q(out) + " /L0"), TOOL_NO_OVERWRITE);
  EXPECT_TRUE(Showed("exists, overwrite?"));
  EXPECT_EQ(ReadAll(out), before);
}

TEST(ZarvoMix, ADamagedInputOrAFullDiskKeepTheOutput)
{
  std::string dir = velktest::ScratchDir();
  const std::string video = MakeVideo(dir, "clip", 8);
  std::vector<uint8_t> bytes = ReadAll(video);
  // The index entry of frame 4 points past the end of the file.
  const size_t index = 44 + ZarvoExtensionBytes(U32(bytes, 0), U32(bytes, 36));
  const uint32_t beyond = 0x7FFFFF00;
  std::memcpy(&bytes[index + 4 * 4], &beyond, 4);
  const std::string damaged = dir + "\\damaged.zv2";
  mediatest::WriteBytes(damaged, bytes);
  const std::string out = dir + "\\keep.zv2";
  mediatest::WriteBytes(out, std::vector<uint8_t>(300, 0x5A));
  const std::string wav = dir + "\\s.wav";
  mediatest::WriteWav(wav, 8000, 1, 800);
  EXPECT_EQ(Mix(Q(damaged) + " " + Q(wav) + " " + Q(out) + " /O /#"), TOOL_OUTPUT_FILE_ERROR);
  EXPECT_TRUE(Showed("The input Zarvo file is damaged")) << (g_boxes.empty() ? "" : g_boxes[0].text);
  EXPECT_EQ(ReadAll(out), std::vector<uint8_t>(300, 0x5A));
  EXPECT_FALSE(Exists(out + ".tmp"));
  // A disk that fills while the good file is mixed: the write error's code, the output kept.
  const StreamSysWriteFn saved = StreamSysWrite;
  StreamSysWrite = mixkit::FailingWrite;
  mixkit::g_writesLeft = 1;
  const int32_t code = Mix(Q(video) + " " + Q(wav) + " " + Q(out) + " /O /#");
  StreamSysWrite = saved;
  EXPECT_EQ(code, TOOL_DISK_WRITE_ERROR);
  EXPECT_TRUE(Showed("Error writing to disk - probably out of disk space."));
  EXPECT_EQ(ReadAll(out), std::vector<uint8_t>(300, 0x5A));
  EXPECT_FALSE(Exists(out + ".tmp"));
}

TEST(ZarvoMix, CancelAnsweredYesKeepsTheEarlierOutput)
{
  std::string dir = velktest::ScratchDir();
  // Seven minutes of video at one frame in ten seconds: long enough to be cancelled while it
  // mixes.
  const std::string video = MakeVideo(dir, "long", 40, 1000000, 16, 16);
  const std::string wav = dir + "\\s.wav";
  WritePcmWav(wav, 44100, 2, audiokit::Make(audiokit::kSweep, 44100, 2, 44100));
  const std::string out = dir + "\\earlier.zv2";
  mediatest::WriteBytes(out, std::vector<uint8_t>(500, 0x33));
  g_answer = IDYES;
  std::atomic<int32_t> code{-1};
  std::thread worker([&] { code = Mix(Q(video) + " " + Q(wav) + " " + Q(out) + " /P /L0 /O"); });
  // Cancel once the mix writes its temporary file.
  bool posted = false;
  for (int i = 0; i < 600 && code == -1; ++i) {
    HWND dialog = ToolWindowGetDialog();
    if (!posted && dialog && Exists(out + ".tmp")) {
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      posted = true;
    }
    Sleep(50);
  }
  worker.join();
  g_answer = IDNO;
  EXPECT_TRUE(posted);
  EXPECT_EQ(code.load(), TOOL_USER_CANCELLED);
  EXPECT_TRUE(Showed("Cancel the mixing?"));
  EXPECT_EQ(ReadAll(out), std::vector<uint8_t>(500, 0x33));
  EXPECT_FALSE(Exists(out + ".tmp"));
}
