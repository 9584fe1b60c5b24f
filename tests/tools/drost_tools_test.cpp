// `drost` and `drostmix` run in-process with their boxes recorded: exit codes of bad switches and
// damaged inputs with the old output untouched, hint files, a full disk, and the mixer's copies
// compared byte for byte with their inputs.
#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "drostfile_kit.h"
#include "mix_kit.h"
#include "testsupport.h"
#include "tools/drostcomp.h"

using mixkit::Q;

namespace {

// Runs a tool whose window closes when it is done.
int32_t RunTool(int32_t (*entry)(HINSTANCE__ *, char *, int), const std::string &line)
{
  return mixkit::RunTool(entry, line + " /#");
}

// Draws a 16 by 16 square of colour 200 + f that moves one 4-pixel block to the right per frame,
// over a background that is constant within each 4 by 4 block. In a 64 by 48 clip the background
// goes up to 15 + 11 = 26, so the two never share a colour. The tests call this again to get the
// expected pixels, so the result must depend on the arguments alone.
uint8_t Frame(uint32_t f, uint32_t x, uint32_t y)
{
  if (x >= 4 * f && x < 4 * f + 16 && y >= 8 && y < 24)
    return uint8_t(200 + f);
  return uint8_t((x / 4 + y / 4) % 50);
}

// Paths of one compressed clip: the scratch directory, the raw input in it and the file made from
// that input.
struct Clip {
  std::string dir, raw, drs;
};

// Compresses ten 64 by 48 frames with the given extra switches. The exit code is checked with
// EXPECT because gtest's ASSERT macros need a function that returns void, so a failed run still
// returns its paths to the caller.
Clip MakeClip(const char *switches = "")
{
  Clip c;
  c.dir = velktest::ScratchDir();
  c.raw = mediatest::WriteRaw(c.dir + "\\in.raw", 10, 64, 48, 4000, Frame);
  c.drs = c.dir + "\\out.drs";
  EXPECT_EQ(RunTool(DrostMain, Q(c.raw) + " " + Q(c.drs) + " /O " + switches), TOOL_OK);
  return c;
}

// Counts plain files, so the "." and ".." entries drop out with the other directories. A directory
// that can't be searched gives 0.
size_t FilesIn(const std::string &dir)
{
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  size_t n = 0;
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  // FindFirstFileA has already filled in the first entry, so the body runs before the next one is
  // fetched.
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      ++n;
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return n;
}

TEST(DrostTool, CompressesDecodablyAndLeavesNoTemporaryFile)
{
  for (const char *switches : {"", "/G /P1", "/P2 /J95 /K3", "/L-1 /V1"}) {
    SCOPED_TRACE(switches);
    Clip c = MakeClip(switches);
    drostfile::File f = drostfile::Decode(drostfile::ReadAll(c.drs));
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_EQ(f.header.frameCount, 10u);
    EXPECT_EQ(f.header.width, 64u);
    EXPECT_LT(f.header.frameRate, 0);
    EXPECT_EQ(f.frames[0].sizeEntry & 1, 1u);
    EXPECT_EQ(FilesIn(c.dir), 2u);  // the input and the output
    // The last frame's picture is the input's, stored rows taken as the switches say.
    uint32_t step = std::strstr(switches, "/P") ? 2 : 1;
    const auto &pic = f.frames[9].picture;
    // With /P1 or /P2 stored row y is input row 2y. A stored 4 by 4 block then covers input rows
    // such as 0, 2, 4 and 6, where y / 4 is 0, 0, 1, 1, so background blocks hold two colours
    // instead of one. The match must be exact for each switch set.
    for (uint32_t y = 0; y < f.header.height; ++y)
      for (uint32_t x = 0; x < 64; ++x)
        ASSERT_EQ(pic[y * 64 + x], Frame(9, x, y * step)) << x << "," << y;
  }
}

TEST(DrostTool, BadSwitchesAndInputsLeaveTheOutputAlone)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = mediatest::WriteRaw(dir + "\\in.raw", 4, 32, 16, 4000, Frame);
  std::string out = dir + "\\keep.drs";
  // Three marker bytes stand for an older output. The cases share this one file, so a run that
  // wrote to it would also fail the cases after it.
  mediatest::WriteBytes(out, {1, 2, 3});
  struct Case {
    std::string line;
    int32_t code;
  } cases[] = {
      {Q(raw) + " " + Q(out) + " /O /N500", TOOL_BAD_SWITCHES},
      {Q(raw) + " " + Q(out) + " /O /M500000 /N600000", TOOL_BAD_SWITCHES},
      {Q(raw) + " " + Q(out) + " /O /M0.5", TOOL_BAD_SWITCHES},
      {Q(raw) + " /O", TOOL_BAD_SWITCHES},
      {Q(raw) + " " + Q(out) + " /O /Q", TOOL_BAD_SWITCHES},
      {Q(dir + "\\absent.raw") + " " + Q(out) + " /O", TOOL_INPUT_FILE_ERROR},
      {Q(raw) + " " + Q(out) + " /O /@" + Q(dir + "\\absent.hint"), TOOL_INPUT_FILE_ERROR},
      {Q(raw) + " " + Q(raw), TOOL_OUTPUT_FILE_ERROR},
      {Q(raw) + " " + Q(out), TOOL_NO_OVERWRITE},  // the question answered No
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunTool(DrostMain, c.line), c.code);
    EXPECT_EQ(mixkit::ReadAll(out), (std::vector<uint8_t>{1, 2, 3}));
    // A missing hint file and a missing raw file end with the same exit code, so the text of the
    // box is what tells them apart.
    if (c.line.find("absent.hint") != std::string::npos) {
      EXPECT_TRUE(mixkit::Showed("Error opening the hint file: "));
    }
  }
}

TEST(DrostTool, FullDiskEndsWithTheWriteErrorAndKeepsTheOldOutput)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = mediatest::WriteRaw(dir + "\\in.raw", 10, 64, 48, 4000, Frame);
  std::string out = dir + "\\keep.drs";
  mediatest::WriteBytes(out, {9, 9});
  // The write hook is a global pointer. The input and the old output are written before it is
  // swapped, and it is put back before the first check, so later tests in this process write
  // normally.
  const StreamSysWriteFn saved = StreamSysWrite;
  StreamSysWrite = mixkit::FailingWrite;
  mixkit::g_writesLeft = 0;
  int32_t code = RunTool(DrostMain, Q(raw) + " " + Q(out) + " /O");
  StreamSysWrite = saved;
  EXPECT_EQ(code, TOOL_DISK_WRITE_ERROR);
  EXPECT_TRUE(mixkit::Showed("Error writing to disk - probably out of disk space."));
  EXPECT_EQ(mixkit::ReadAll(out), (std::vector<uint8_t>{9, 9}));
  // The input and the old output; a temporary file left behind by the failed run would make three.
  EXPECT_EQ(FilesIn(dir), 2u);
}

TEST(DrostTool, HintLinesAndRateDefaults)
{
  std::string dir = velktest::ScratchDir();
  std::string hint = dir + "\\h.txt";
  mediatest::WriteBytes(hint, std::vector<uint8_t>(std::begin("10, 5, 80, *, 1\r\n"
                                                              "3 3 5000 2.5 0\r\n"
                                                              "1 0 7\r\n"
                                                              "18 40 0\r\n"
                                                              "99 120 1\r\n"
                                                              "7\r\n"),
                                                   std::end("10, 5, 80, *, 1\r\n"
                                                            "3 3 5000 2.5 0\r\n"
                                                            "1 0 7\r\n"
                                                            "18 40 0\r\n"
                                                            "99 120 1\r\n"
                                                            "7\r\n") - 1));
  DrostHints h;
  // Input frames 1..20 (first offset 0), 20 total, 10 frames per second, 1 MB: 500000 bytes per
  // second of its own.
  ASSERT_EQ(DrostCompLoadHintFile(&h, hint.c_str(), 0, 20, 20, 1000000, 300000, 250, 0, 10, 1, 64, 48), 1);
  EXPECT_EQ(h.defaultRate, 300000);
  EXPECT_EQ(h.defaultPeak, 250);  // 2.5 times the rate: 750000 bytes per second
  // The line "10, 5, 80, *, 1" has its ends reversed and still covers frames 5 to 10, which are
  // indices 4 to 9. The star leaves the peak at -1, the value for no hint.
  for (uint32_t i = 4; i <= 9; ++i) {
    EXPECT_EQ(h.rate[i], 400000) << i;  // 80 percent of 500000
    EXPECT_EQ(h.peak[i], -1) << i;
    EXPECT_EQ(h.key[i], 1) << i;
  }
  // Frame 3 is index 2. Its rate of 5000 is above 100 and so counts as bytes per second, not as a
  // percentage; the peak 2.5 is stored in hundredths as 250.
  EXPECT_EQ(h.rate[2], 5000);
  EXPECT_EQ(h.peak[2], 250);
  // No line gives frame 1 a key field, so this mark is the loader's default.
  EXPECT_EQ(h.key[0], 1);  // "1 0 7": start 0 is skipped
  EXPECT_EQ(h.rate[17], 0);  // 18..40 runs past the end: clipped to frame 20
  EXPECT_EQ(h.rate[19], 0);
  // Frame 11 is named by no line. The range 99 to 120, wholly past the end, and the line with a
  // single number don't make the load fail.
  EXPECT_EQ(h.rate[10], -1);
  // Twenty frames at 10 per second last 2 seconds, so 100 percent of 1000000 bytes is 500000 per
  // second. Zero and negative rates give 1000000, and 1000 is kept as bytes per second.
  EXPECT_EQ(DrostCompRateDefault(100, 1000000, 20, 10, 1), 500000);
  EXPECT_EQ(DrostCompRateDefault(0, 1000000, 20, 10, 1), 1000000);
  EXPECT_EQ(DrostCompRateDefault(-3, 1000000, 20, 10, 1), 1000000);
  EXPECT_EQ(DrostCompRateDefault(1000, 1000000, 20, 10, 1), 1000);
  // The key mark of the first frame can be cleared.
  mediatest::WriteBytes(hint, {'1', ' ', '1', ' ', '*', ' ', '*', ' ', '0'});
  ASSERT_EQ(DrostCompLoadHintFile(&h, hint.c_str(), 0, 5, 5, 1000, 1000, 300, 0, 10, 1, 64, 48), 1);
  EXPECT_EQ(h.key[0], 0);
  EXPECT_EQ(DrostCompLoadHintFile(&h, (dir + "\\none.txt").c_str(), 0, 5, 5, 1000, 1000, 300, 0, 10,
                                  1, 64, 48),
            0);
}

// ---- the mixer ----

std::vector<int16_t> Tone(uint32_t samples, uint32_t channels)
{
  std::vector<int16_t> pcm;
  // Samples are interleaved and stay within -2000 to 1999. The second channel runs 1000 ahead of
  // the first before the wrap, so swapped channels or a shift by one sample would show.
  for (uint32_t i = 0; i < samples; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      pcm.push_back(int16_t((i * 37 + c * 1000) % 4000 - 2000));
  return pcm;
}

TEST(DrostMix, PutsSoundIntoOneTrackAndCopiesEverythingElse)
{
  Clip c = MakeClip("/L-1");
  std::vector<uint8_t> original = mixkit::ReadAll(c.drs);
  std::string wav = c.dir + "\\s.wav";
  std::vector<int16_t> pcm = Tone(8000, 2);
  mixkit::WritePcmWav(wav, 11025, 2, pcm);
  std::string mixed = c.dir + "\\mixed.drs";
  ASSERT_EQ(RunTool(DrostMixMain, Q(c.drs) + " " + Q(wav) + " " + Q(mixed) + " /O /T3 /L4 /N-100 /P"),
            TOOL_OK);
  drostfile::File a = drostfile::Decode(original), b = drostfile::Decode(mixkit::ReadAll(mixed));
  ASSERT_TRUE(a.ok && b.ok) << b.problem;
  const uint32_t word = 11025u | DTF_COMPRESSED | DTF_PRESENT | DTF_16BIT | DTF_STEREO;
  // The switch counts tracks from 1, so /T3 is index 2 here.
  EXPECT_EQ(b.header.trackWord[2], word);
  // Start from the old header and change the two fields of the new track; the memcmp then catches
  // a change in any other field.
  DrostFileHeader expect = a.header;
  expect.trackWord[2] = word;
  expect.soundChunkMax[2] = b.header.soundChunkMax[2];
  EXPECT_EQ(std::memcmp(&expect, &b.header, sizeof expect), 0);
  std::vector<uint8_t> mixedBytes = mixkit::ReadAll(mixed);
  // The 104-byte header is followed by a 4-byte size entry and a 1-byte type per frame: 154 bytes
  // for ten frames.
  const size_t tables = 104 + 5 * a.frames.size();
  EXPECT_TRUE(std::equal(original.begin() + tables, original.begin() + a.firstFrameOffset,
                         mixedBytes.begin() + tables));  // the tree block
  // Every frame: the same bytes once the new chunk is taken out; the sound decodes to silence
  // for a tenth of a second, then the tone, looped.
  std::vector<uint8_t> sound;
  uint32_t largest = 0;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const auto &fa = a.frames[i], &fb = b.frames[i];
    // Bit 3 of the type marks a chunk of track index 2; the other bits must stay as they were.
    EXPECT_EQ(fb.type & ~8u, fa.type) << i;
    std::vector<uint8_t> rest = fb.raw;
    if (fb.type & 8) {
      // The new chunk is cut out directly after the palette chunk. That offset holds because this
      // clip has no chunks of earlier tracks in between.
      size_t at = fb.paletteChunk.size();
      rest.erase(rest.begin() + ptrdiff_t(at), rest.begin() + ptrdiff_t(at + fb.sound[2].size()));
      // Hides the outer pcm inside this block: these are decoded bytes, while the comparison after
      // the loop uses the 16-bit tone.
      std::vector<uint8_t> pcm;
      ASSERT_TRUE(drostfile::DecodeSoundChunk(fb.sound[2], word, &pcm)) << i;
      largest = std::max<uint32_t>(largest, uint32_t(pcm.size()));
      sound.insert(sound.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(rest, fa.raw) << i;
    EXPECT_EQ(fb.sizeEntry & 3, fa.sizeEntry & 3) << i;
  }
  // The header's maximum counts decoded bytes, not the stored size of the chunk.
  EXPECT_EQ(b.header.soundChunkMax[2], largest);
  // 100 ms of 4-byte stereo samples is 4410 bytes, rounded up to a whole sample pair: 4412.
  const size_t silence = (100 * 11025 * 4 / 1000 + 3) / 4 * 4;  // /N-100
  ASSERT_GT(sound.size(), silence + 1000);
  for (size_t k = 0; k < sound.size(); k += 2) {
    int16_t got = int16_t(sound[k] | sound[k + 1] << 8);
    // Byte 4412 maps to pcm[0] and byte 4414 to pcm[1]; the modulo starts the tone again after its
    // 16000 values.
    int16_t want = k < silence ? 0 : pcm[((k - silence) / 2) % pcm.size()];
    ASSERT_EQ(got, want) << "byte " << k;
  }

  // Taking the track out again gives the original file back, byte for byte.
  std::string removed = c.dir + "\\removed.drs";
  // A dash in place of the sound name adds nothing, so /T3 just empties the track.
  ASSERT_EQ(RunTool(DrostMixMain, Q(mixed) + " - " + Q(removed) + " /O /T3"), TOOL_OK);
  EXPECT_EQ(mixkit::ReadAll(removed), original);
  // Removing a track that holds nothing is a plain copy.
  ASSERT_EQ(RunTool(DrostMixMain, Q(c.drs) + " - " + Q(removed) + " /O /T2"), TOOL_OK);
  EXPECT_EQ(mixkit::ReadAll(removed), original);
  // A new frame rate goes into the header, nothing else changes.
  ASSERT_EQ(RunTool(DrostMixMain, Q(c.drs) + " - " + Q(removed) + " /O /T2 /F15"), TOOL_OK);
  std::vector<uint8_t> faster = mixkit::ReadAll(removed);
  // A negative rate is the frame time in units of 10 microseconds: 100000 / 15 is 6666 with the
  // fraction dropped.
  EXPECT_EQ(int32_t(mixkit::U32(faster, 16)), -6666);
  // Put the old rate back so that the whole file can be compared at once.
  std::copy(original.begin() + 16, original.begin() + 20, faster.begin() + 16);
  EXPECT_EQ(faster, original);
}

TEST(DrostMix, DamagedAndRatelessInputsAndBadSwitches)
{
  Clip c = MakeClip("/L-1");
  std::vector<uint8_t> original = mixkit::ReadAll(c.drs);
  drostfile::File a = drostfile::Decode(original);
  ASSERT_TRUE(a.ok);
  std::string wav = c.dir + "\\s.wav";
  mixkit::WritePcmWav(wav, 11025, 1, Tone(2000, 1));
  std::string out = c.dir + "\\keep.drs", bad = c.dir + "\\bad.drs";
  mediatest::WriteBytes(out, {4, 5, 6});
  auto variant = [&](const std::function<void(std::vector<uint8_t> &)> &edit) {
    std::vector<uint8_t> b = original;
    edit(b);
    mediatest::WriteBytes(bad, b);
    return Q(bad) + " " + Q(wav) + " " + Q(out) + " /O";
  };
  auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // The type bytes follow the size entries: 104 + 4 * 10 = 144.
  const size_t typeTable = 104 + 4 * a.frames.size();
  struct Case {
    const char *name;
    std::string line;
    int32_t code;
  } cases[] = {
      {"chunk overruns its frame",
       variant([&](std::vector<uint8_t> &b) {
         b[typeTable] |= 2;
         put32(b, a.firstFrameOffset, 0x7FFFFFF0u);
       }),
       TOOL_INPUT_FILE_ERROR},
      {"truncated", variant([&](std::vector<uint8_t> &b) { b.resize(b.size() - 40); }),
       TOOL_INPUT_FILE_ERROR},
      {"not a Drosset file", variant([&](std::vector<uint8_t> &b) { b[3] = 'X'; }),
       TOOL_INPUT_FILE_ERROR},
      {"no frame rate", variant([&](std::vector<uint8_t> &b) { put32(b, 16, 0); }),
       TOOL_INPUT_FILE_ERROR},
      {"level 300", Q(c.drs) + " " + Q(wav) + " " + Q(out) + " /O /L300", TOOL_BAD_SWITCHES},
      {"/F0", Q(c.drs) + " " + Q(wav) + " " + Q(out) + " /O /F0", TOOL_BAD_SWITCHES},
      {"two names", Q(c.drs) + " " + Q(wav) + " /O", TOOL_BAD_SWITCHES},
      {"absent sound", Q(c.drs) + " " + Q(c.dir + "\\none.wav") + " " + Q(out) + " /O",
       TOOL_INPUT_FILE_ERROR},
      {"output is the input", Q(c.drs) + " " + Q(wav) + " " + Q(c.drs) + " /O", TOOL_OUTPUT_FILE_ERROR},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(RunTool(DrostMixMain, k.line), k.code);
    EXPECT_EQ(mixkit::ReadAll(out), (std::vector<uint8_t>{4, 5, 6}));
  }
  // A rate-less file mixes once /F gives the rate.
  variant([&](std::vector<uint8_t> &b) { put32(b, 16, 0); });
  // This run replaces keep.drs, so it must come after the loop that expects the marker bytes 4, 5,
  // 6. The line is built here because it needs /F10.
  EXPECT_EQ(RunTool(DrostMixMain, Q(bad) + " " + Q(wav) + " " + Q(out) + " /O /F10"), TOOL_OK);
  drostfile::File m = drostfile::Decode(mixkit::ReadAll(out));
  ASSERT_TRUE(m.ok) << m.problem;
  EXPECT_EQ(m.header.frameRate, -10000);
  // One case above named the input as its own output, so check that the clip still has its first
  // bytes.
  EXPECT_EQ(mixkit::ReadAll(c.drs), original);
}

}  // namespace
