// The video-to-EXE packer: the layout arithmetic, the three markers, two generation-2 videos
// packed behind the real player stub and read back through the launcher's and the input's
// readers, a video taken out of another self-playing file, and refusals that leave files alone.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/velk2exe.h"
#include "media/media.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "zarvo_file_kit.h"

namespace {

// Texts of the message boxes the tool raised, oldest first. Pack empties it at the start of each
// run, so a check sees only the latest run's boxes.
std::vector<std::string> g_boxes;

// Stands in for the real message box so no run waits for a user. The low four bits of the type
// hold the button set: a plain OK box gets IDOK, and other sets get IDYES, so a question is taken
// as agreed.
int RecordBox(HWND__ *, const char *text, const char *, uint32_t type)
{
  g_boxes.push_back(text);
  return (type & 0xF) == MB_OK ? IDOK : IDYES;
}

// A file that can't be opened reads as empty, the same as a file of no bytes. Callers that depend
// on the content must check for that themselves.
std::vector<uint8_t> ReadAll(const std::string &path)
{
  std::vector<uint8_t> bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return bytes;
  uint8_t block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return bytes;
}

// Returns void because ASSERT_NE needs it. A failed open leaves this helper only; the calling test
// carries on.
void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string Q(const std::string &s) { return "\"" + s + "\""; }

// Runs the packer in this process and returns its exit code. The line is copied into a
// zero-terminated buffer because the entry point takes a writable string. RecordBox stays
// installed afterwards.
int32_t Pack(const std::string &line)
{
  g_boxes.clear();
  ToolMessageBox = RecordBox;
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  return Velk2ExeMain(GetModuleHandleA(nullptr), buffer.data(), SW_SHOWNORMAL);
}

bool Showed(const std::string &part)
{
  for (const std::string &b : g_boxes)
    if (b.find(part) != std::string::npos)
      return true;
  return false;
}

// Found relative to the test binaries' folder, so the player has to be built before these tests
// run.
std::string PlayerStub() { return velktest::BinDir() + "\\..\\..\\bin\\ZarvoPlay.exe"; }

// A stub of junk holding a marker: wide '~' runs of `chars` characters, or the narrow pair.
std::vector<uint8_t> FakeStub(int chars, bool narrow)
{
  std::vector<uint8_t> stub(3000);
  // Neighbouring junk bytes differ by 7, so 0x7E is followed by 0x85 and never by 0. The junk
  // therefore can't form a wide '~' that would start or lengthen a run.
  for (size_t i = 0; i < stub.size(); ++i)
    stub[i] = uint8_t(i * 7 + 3);
  if (narrow) {
    std::memcpy(&stub[1000], "SELFPLAY", 8);
    // The closing tag starts 208 bytes after the opening one ends. The expected capacity of 216 is
    // those 208 bytes plus the closing tag's own 8, counted from position 1008.
    std::memcpy(&stub[1000 + 8 + 208], "DROSSET!", 8);
  } else {
    for (int i = 0; i < chars; ++i) {
      stub[700 + 2 * i] = 0x7E;
      stub[700 + 2 * i + 1] = 0;
    }
  }
  return stub;
}

}  // namespace

TEST(Velk2Exe, LayoutAndMarkers)
{
  uint64_t total = 0;
  // Starts and total are rounded up to 512. 100000 becomes 100352; adding 1000000 gives 1100352,
  // which becomes 1100800; adding 5000 gives 1105800, which becomes 1105920.
  const std::vector<uint64_t> offsets = Velk2ExeOffsets(100000, {1000000, 5000}, &total);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{100352, 1100800}));
  EXPECT_EQ(total, 1105920u);
  EXPECT_EQ(Velk2ExeText(offsets, ""), ":100352 :1100800");
  // The trailing blank of the switches is dropped, while the one between them stays.
  EXPECT_EQ(Velk2ExeText(offsets, "/L1 /F "), ":100352 :1100800 /L1 /F");

  struct Case {
    int chars;
    bool narrow;
    int kind;
    // Position is the byte where the text goes: the first '~' of a wide run, or just past the
    // 8-byte opening tag of the narrow pair. Capacity counts characters, not bytes. A run of 200
    // is shorter than both wide forms, so it is no marker.
    size_t position, capacity;
  } cases[] = {{512, false, V2E_WIDE_LONG, 700, 512},  {256, false, V2E_WIDE_SHORT, 700, 256},
               {0, true, V2E_NARROW, 1008, 216},       {200, false, V2E_NO_MARKER, 0, 0}};
  for (const Case &c : cases) {
    const std::vector<uint8_t> stub = FakeStub(c.chars, c.narrow);
    const Velk2ExeMarker m = Velk2ExeFindMarker(stub.data(), stub.size());
    EXPECT_EQ(m.kind, c.kind) << c.chars;
    if (c.kind != V2E_NO_MARKER) {
      EXPECT_EQ(m.position, c.position) << c.chars;
      EXPECT_EQ(m.capacity, c.capacity) << c.chars;
    }
  }
  // The real player stub offers the long placeholder.
  const std::vector<uint8_t> player = ReadAll(PlayerStub());
  ASSERT_FALSE(player.empty());
  EXPECT_EQ(Velk2ExeFindMarker(player.data(), player.size()).kind, V2E_WIDE_LONG);
}

TEST(Velk2Exe, PacksVideosBehindThePlayer)
{
  const std::string dir = velktest::ScratchDir();
  const std::string a = zarvokit::WriteZarvo(dir + "\\a.zv2", 3, 0, 0, 0);
  const std::string b = zarvokit::WriteZarvo(dir + "\\b.zv2", 2, 0, 0, 0);
  const std::string out = dir + "\\both.exe";
  ASSERT_EQ(Pack(Q(PlayerStub()) + " " + Q(out) + " \"/L1\" " + Q(a) + " " + Q(b) + " /#"), 0)
      << (g_boxes.empty() ? "" : g_boxes[0]);
  const std::vector<uint8_t> stub = ReadAll(PlayerStub()), va = ReadAll(a), vb = ReadAll(b),
                             packed = ReadAll(out);
  uint64_t total = 0;
  const std::vector<uint64_t> offsets = Velk2ExeOffsets(stub.size(), {va.size(), vb.size()}, &total);
  ASSERT_EQ(packed.size(), total);
  // The stub's own bytes are not compared, since the packer writes the offsets into its marker.
  // The gaps up to each 512 boundary must be zeros.
  for (size_t i = stub.size(); i < offsets[0]; ++i)
    ASSERT_EQ(packed[i], 0) << i;
  EXPECT_TRUE(std::equal(va.begin(), va.end(), packed.begin() + ptrdiff_t(offsets[0])));
  EXPECT_TRUE(std::equal(vb.begin(), vb.end(), packed.begin() + ptrdiff_t(offsets[1])));
  for (size_t i = offsets[1] + vb.size(); i < packed.size(); ++i)
    ASSERT_EQ(packed[i], 0) << i;

  // The launcher, the frame-size probe and the media input all find the first video.
  EXPECT_EQ(LauncherGetFileKind(out.c_str(), LAUNCHER_KIND_LOOK_INSIDE | LAUNCHER_KIND_TELL_GEN2),
            LAUNCHER_KIND_ZARVO2);
  EXPECT_EQ(MediaFindPackedVideoOffset(out.c_str()), int64_t(offsets[0]));
  uint32_t *sizes = MediaProbeZarvoFrameSizes(out.c_str());
  ASSERT_NE(sizes, nullptr);
  // The third value is the frame count: 3 belongs to the first video, while the second has 2.
  EXPECT_EQ(sizes[2], 3u);
  PlatFree(sizes);
  MediaInputOptions options;
  char none[1] = "";
  MediaParseInputOptions(none, &options);
  MediaInput *in = MediaInputOpenWithOptions(out.c_str(), &options, nullptr, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->kind, uint32_t(MIK_ZARVO));
  EXPECT_EQ(in->frameCount, 3u);
  MediaInputClose(in);

  // A video taken out of a self-playing file is copied from its start only.
  const std::string again = dir + "\\again.exe";
  ASSERT_EQ(Pack(Q(PlayerStub()) + " " + Q(again) + " \"\" " + Q(out) + " /#"), 0);
  const std::vector<uint8_t> repacked = ReadAll(again);
  // All that follows the first video's start is carried over, the second video included. That tail
  // is already a multiple of 512, so it needs no further padding.
  ASSERT_EQ(repacked.size(), Velk2ExeRoundUp(stub.size()) + (packed.size() - offsets[0]));
  // The same stub rounds up to the same start, so the offset from the first pack still applies.
  EXPECT_TRUE(std::equal(va.begin(), va.end(), repacked.begin() + ptrdiff_t(offsets[0])));
}

// The stub's marker capacity, names that would destroy an input, and a full disk: each refused
// with its code, the files as they were and no temporary file left.
TEST(Velk2Exe, RefusalsLeaveFilesAlone)
{
  const std::string dir = velktest::ScratchDir();
  const std::string a = zarvokit::WriteZarvo(dir + "\\a.zv2", 2, 0, 0, 0);
  const std::string shortStub = dir + "\\short.exe", narrowStub = dir + "\\narrow.exe";
  WriteAll(shortStub, FakeStub(256, false));
  WriteAll(narrowStub, FakeStub(0, true));
  const std::string prefix = ":3072 ";  // the one video right after the 3000-byte stub
  struct Case {
    // Each stub is tried one character below its capacity, which fits, and exactly at it, which is
    // refused. The length covers the whole text: 255 is the 6-character prefix plus 249 switch
    // characters.
    std::string stub;
    size_t textLength;
    int32_t code;
  } cases[] = {{shortStub, 255, 0}, {shortStub, 256, TOOL_INPUT_FILE_ERROR},
               {narrowStub, 215, 0}, {narrowStub, 216, TOOL_INPUT_FILE_ERROR}};
  for (const Case &c : cases) {
    const std::string switches(c.textLength - prefix.size(), 'x');
    const std::string out = dir + "\\capacity.exe";
    // The accepted case leaves this file behind, and the refused case after it must find none, so
    // it is removed first.
    DeleteFileA(out.c_str());
    EXPECT_EQ(Pack(Q(c.stub) + " " + Q(out) + " " + Q(switches) + " " + Q(a) + " /#"), c.code)
        << c.stub << " " << c.textLength;
    if (c.code) {
      EXPECT_TRUE(Showed("Too many input files to bundle."));
      EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
      const std::vector<uint8_t> packed = ReadAll(out);
      // Wide text takes two bytes a character with the letter in the low one, hence the step of 2.
      // Narrow text is read byte by byte after its opening tag.
      const size_t at = c.stub == narrowStub ? 1008 : 700, step = c.stub == narrowStub ? 1 : 2;
      std::string text;
      for (size_t i = 0; i < c.textLength; ++i)
        text += char(packed[at + i * step]);
      EXPECT_EQ(text, prefix + switches);
    }
  }
  const std::vector<uint8_t> stubBefore = ReadAll(shortStub), videoBefore = ReadAll(a);
  // With /O given, naming the stub or a source video as the output is still refused. The byte
  // comparisons below show that neither was touched.
  EXPECT_EQ(Pack(Q(shortStub) + " " + Q(shortStub) + " \"\" " + Q(a) + " /O /#"), TOOL_OUTPUT_FILE_ERROR);
  EXPECT_EQ(Pack(Q(shortStub) + " " + Q(a) + " \"\" " + Q(a) + " /O /#"), TOOL_OUTPUT_FILE_ERROR);
  EXPECT_EQ(ReadAll(shortStub), stubBefore);
  EXPECT_EQ(ReadAll(a), videoBefore);
  EXPECT_EQ(Pack(Q(shortStub) + " " + Q(dir + "\\x.exe") + " \"\" " + Q(dir + "\\nothing.zv2") + " /#"),
            TOOL_INPUT_FILE_ERROR);
  // The message gives the bare file name without its folder.
  EXPECT_TRUE(Showed("Error opening Velk video file: nothing.zv2."));
  EXPECT_EQ(Pack(Q(dir + "\\x.exe") + " /#"), TOOL_BAD_SWITCHES);

  // A full disk keeps the earlier output.
  const std::string kept = dir + "\\kept.exe";
  WriteAll(kept, {1, 2, 3});
  const StreamSysWriteFn saved = StreamSysWrite;
  // Reports success but only half of the bytes written, which is how a full disk shows itself.
  // Nothing reaches the file through this function.
  StreamSysWrite = [](void *, const void *, uint32_t count, uint32_t *written) {
    *written = count / 2;
    return 1;
  };
  EXPECT_EQ(Pack(Q(shortStub) + " " + Q(kept) + " \"\" " + Q(a) + " /O /#"), TOOL_DISK_WRITE_ERROR);
  // Restored before the checks so that later writes work again. The EXPECT above doesn't leave the
  // test on failure, so this line is still reached.
  StreamSysWrite = saved;
  EXPECT_EQ(ReadAll(kept), (std::vector<uint8_t>{1, 2, 3}));
  // The temporary name is the output's name with ".tmp" added.
  EXPECT_EQ(GetFileAttributesA((kept + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}
