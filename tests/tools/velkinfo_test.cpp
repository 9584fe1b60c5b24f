// The media-information tool: its numbers and Zarvo facts from values worked out by hand, files
// of each kind described against golden texts, and the real box of VelkVideo64.exe.
#include <windows.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_kit.h"
#include "media/media.h"
#include "mix_kit.h"
#include "testsupport.h"
#include "tools/velkinfo.h"
#include "tools_driver.h"
#include "zarvo/zarvo.h"

using namespace mixkit;

namespace {

// Checks the information tool at three depths: the text builders fed with structures filled by
// hand, whole descriptions of real files, and the message boxes, first recorded in-process and
// then shown by the running program. The files are written into a scratch folder, some by the
// encoder itself, and given fixed times before Describe reads them. Descriptions are split at
// their line breaks and compared line by line where the full text is known, or searched for
// fragments where it is not.
std::vector<std::string> Lines(const std::string &text)
{
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    // The text after the last break is a line too: "a\r\nb" gives two lines, "a\r\n" gives "a" and
    // an empty one, and an empty text gives one empty line.
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos)
      return lines;
    at = end + 2;
  }
}

// Compares line by line; an expected line ending in '*' is a prefix.
void ExpectLines(const std::string &text, const std::vector<std::string> &want)
{
  std::vector<std::string> got = Lines(text);
  // Equal counts are required before the loop, which indexes got by the size of want. A failed
  // ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string &w = want[i];
    // The star itself is left out of the comparison, so "    Attributes: *" accepts whatever
    // values follow the space.
    if (!w.empty() && w.back() == '*')
      EXPECT_EQ(got[i].compare(0, w.size() - 1, w, 0, w.size() - 1), 0) << got[i] << " / " << w;
    else
      EXPECT_EQ(got[i], w);
  }
}

std::string Describe(const std::string &name)
{
  // The buffer is shared by all calls, but the caller gets a std::string copy, so an earlier
  // description survives the next call.
  static char text[16384];
  EXPECT_EQ(VelkInfoDescribeFile(name.c_str(), text, sizeof text), 1) << VelkInfoStatusText();
  return text;
}

std::string Grouped(uint64_t v)
{
  char b[40];
  return UtilFormatThousands(b, sizeof b, v);
}

// Sets a file's modification time to a local time.
void SetLocalTime(const std::string &path, WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
  SYSTEMTIME st = {};
  st.wYear = year, st.wMonth = month, st.wDay = day, st.wHour = hour, st.wMinute = minute;
  FILETIME local, utc;
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, &utc);
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a directory, and the directory case
  // below needs it. OPEN_EXISTING means the path must have been created first.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The two null times leave the creation and last access times as they are.
  SetFileTime(h, nullptr, nullptr, &utc);
  CloseHandle(h);
}

// A slanted gradient that grows by 7 with each frame, so neighbouring frames differ. The sum wraps
// at 256: frame 2 at x 10, y 5 gives 30 + 5 + 14 = 49.
uint8_t Frame(uint32_t f, uint32_t x, uint32_t y) { return uint8_t(x * 3 + y + 7 * f); }

}  // namespace

TEST(VelkInfo, NumbersOfAVideoInput)
{
  std::unique_ptr<MediaInput> in(new MediaInput);
  // Results are cut, not rounded. In the first row 900 frames at 30 last 30 seconds, and 12345678
  // / 30 = 411522.6 is written as 411,522. In the second, 1800 * 1001 / 30000 = 60.06 seconds is 1
  // minute 0 seconds, 33.367 ms becomes 33.36, and 1000 bytes over 1800 frames average 0. A source
  // of 24 bits is expected as 32, and HDR replaces the number altogether.
  struct Case {
    uint32_t rateNum, rateDen, frames;
    uint64_t size;
    uint32_t srcBits;
    int32_t hdr, alpha;
    const char *text;
  } cases[] = {
      {30, 1, 900, 12345678, 24, 0, 0,
       "\r\n    Width: 640\r\n    Height: 480\r\n    Frames: 900\r\n    Color depth: 32\r\n    "
       "Alpha plane: No.\r\n    Frames per second: 30.00\r\n    Milliseconds per frame: 33.33\r\n"
       "    Total time: 0 minutes 30 seconds\r\n    Total size: 12,345,678\r\n    Average data "
       "rate: 411,522\r\n    Average frame size: 13,717"},
      {30000, 1001, 1800, 1000, 8, 1, 1,
       "\r\n    Width: 640\r\n    Height: 480\r\n    Frames: 1,800\r\n    Color depth: HDR\r\n    "
       "Alpha plane: Yes.\r\n    Frames per second: 29.97\r\n    Milliseconds per frame: 33.36\r\n"
       "    Total time: 1 minutes 0 seconds\r\n    Total size: 1,000\r\n    Average data "
       "rate: 16\r\n    Average frame size: 0"},
      // Rates and counts of 0 write 0.
      {0, 0, 0, 5000, 8, 0, 0,
       "\r\n    Width: 640\r\n    Height: 480\r\n    Frames: 0\r\n    Color depth: 8\r\n    "
       "Alpha plane: No.\r\n    Frames per second: 0.00\r\n    Milliseconds per frame: 0.00\r\n"
       "    Total time: 0 minutes 0 seconds\r\n    Total size: 5,000\r\n    Average data "
       "rate: 0\r\n    Average frame size: 0"},
  };
  for (const Case &c : cases) {
    // One object serves all the rows, so it is zeroed each time to keep values of the previous row
    // out of the next.
    std::memset(static_cast<void *>(in.get()), 0, sizeof *in);
    in->srcWidth = 640;
    in->srcHeight = 480;
    // Source and output rates are set alike, so the expected text does not depend on which of the
    // two is read.
    in->outRateNum = in->srcRateNum = c.rateNum;
    in->outRateDen = in->srcRateDen = c.rateDen;
    in->outFrameCount = c.frames;
    in->fileSize = c.size;
    in->srcBits = c.srcBits;
    in->isHdr = c.hdr;
    in->hasAlpha = c.alpha;
    char text[2048] = "";
    VelkInfoAppendVideo(text, sizeof text, in.get());
    EXPECT_STREQ(text, c.text);
  }
}

TEST(VelkInfo, ZarvoFactsFromValues)
{
  // The marker both ways, and a caller's text that fills the extension without a terminator:
  // the bytes after the extension are not part of it.
  const uint8_t sdr[] = {0x00, 0x08, 0xE7, 0x87, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                         'Z',  'Z',  'Z',  0};
  // Twelve zero bytes, the marker, then four bytes of text: in the HDR row the marker stands at
  // offset 12, while in the other rows that have an extension it comes first.
  uint8_t hdr[12 + 4 + 4] = {};
  const uint32_t oldMarker = 0x02030400;  // bit 31 clear: major, minor and a letter
  // Copied in the machine's little-endian order. 0x02030400 reads as major 2, minor 3 and letter
  // number 4 counted from 'a', hence "2.3e". The bytes of sdr form 0x87E70800 with bit 31 set:
  // 0x7E7 is 2023, followed by 8 and 0, hence "2023.8.0".
  std::memcpy(hdr + 12, &oldMarker, 4);
  std::memcpy(hdr + 16, "hi\0\0", 4);
  const uint8_t one[] = {0x01, 0x08, 0xE7, 0x87};
  // The low bits hold the sample rate and the top bits the format. The second track has flags of 0
  // and must get no line, which is why the expected text goes from track 1 straight to track 3.
  const uint32_t ids[] = {1, 2, 3}, flags[] = {0x70000000u | 44100, 0, 0x80000000u | 8000};
  // The same 1000 nits are passed with every row, yet only the HDR row may print them. The last
  // row has no extension at all, so it has neither a version nor an extra text. In the first row
  // 12 bytes less the 4 of the marker leave exactly ABCDEFGH.
  struct Case {
    uint32_t handleFlags, videoFlags, magic;
    const uint8_t *extension;
    uint32_t extensionBytes;
    const char *text;
  } cases[] = {
      {0x10, 0x10 | (2u << 24), ZarvoMagic("QZ2j"), sdr, 12,
       "\r\n    File type: Color\r\n    Uses full y-cr-cb colorspace.\r\n    Compressed with "
       "Zarvo 2023.8.0\r\n    Extra text: ABCDEFGH"},
      {0x14, 0x14 | 0x100000 | (1u << 24), ZarvoMagic("QZ2m"), hdr, 20,
       "\r\n    File type: Color with alpha plane\r\n    Uses HDR I-Ct-Cp colorspace.\r\n    Max "
       "HDR nits: 1000\r\n    Compressed with Zarvo 2.3e\r\n    Extra text: hi"},
      {0x20000, 0x20000, ZarvoMagic("ZRVk"), one, 4,
       "\r\n    File type: Grayscale\r\n    Uses old y-cr-cb colorspace.\r\n    Compressed with "
       "Zarvo 2023.8"},
      {0, 0, ZarvoMagic("ZRVi"), nullptr, 0,
       "\r\n    File type: Color\r\n    Uses old y-cr-cb colorspace."},
  };
  // These lines come from values that are the same in every row, so the table holds only what
  // differs.
  const char *tail =
      "\r\n    Video slices (max simultaneous CPUs): 4\r\n    Largest frame size: 123,456\r\n    "
      "Highest one second data rate: 5,000,000\r\n    Highest one second data rate start frame: "
      "31\r\n    Track ID 1: 44100 Hz, 16 bit, Stereo sound (ZA1.1)\r\n    Track ID 3: 8000 Hz, 8 "
      "bit, Mono sound (ZA1.0)";
  for (const Case &c : cases) {
    VelkInfoZarvoFacts f = {c.handleFlags, c.videoFlags, c.magic, 1000, c.extension,
                            c.extensionBytes, 4, 123456, 5000000, 31, 3, ids, flags};
    char text[2048] = "";
    VelkInfoAppendZarvo(text, sizeof text, &f);
    EXPECT_EQ(std::string(text), std::string(c.text) + tail);
  }
  // The second audio kind names every track ZA2.0.
  VelkInfoZarvoFacts f = {0x40010, 0x40010, ZarvoMagic("QZ2n"), 0, one, 4, 1, 0, 0, 1, 1, ids,
                          flags};
  char text[2048] = "";
  VelkInfoAppendZarvo(text, sizeof text, &f);
  // The same track flags gave ZA1.1 in the table above. Here the handle and video flags are
  // 0x40010 and the magic is QZ2n, and the track is named ZA2.0.
  EXPECT_NE(std::string(text).find("Track ID 1: 44100 Hz, 16 bit, Stereo sound (ZA2.0)"),
            std::string::npos);
}

TEST(VelkInfo, FilesOfEachKind)
{
  std::string dir = velktest::ScratchDir();
  // A WAV: the sound-only kind, its sound lines and its file facts.
  const std::vector<int16_t> pcm = audiokit::Make(audiokit::kSweep, 22050, 2, 22050);
  // The expected size of 88244 is 22050 sample pairs of 4 bytes, one second of sound, plus a
  // 44-byte header.
  const std::string wav = dir + "\\tone.wav";
  WritePcmWav(wav, 22050, 2, pcm);
  SetLocalTime(wav, 2024, 3, 5, 14, 7);
  // This call replaces the whole attribute set. The line is therefore compared only up to
  // "archive-", and the flags of interest are searched for separately.
  SetFileAttributesA(wav.c_str(), FILE_ATTRIBUTE_READONLY);
  ExpectLines(Describe(wav), {"  Information on " + wav, "    Video format: Sound-only",
                              "    Sound info (Wave file):",
                              "      22050 Hz, 16 bit, 2 channel sound data.",
                              "    Size: 88244", "    Last modified on 3/5/24 at 2:07 pm",
                              "    Attributes: archive-*"});
  EXPECT_NE(Describe(wav).find("read only-yes  hidden-no  system-no"), std::string::npos);
  // A read-only file can be neither deleted nor opened for writing, so the attribute is taken off
  // once it has been checked.
  SetFileAttributesA(wav.c_str(), FILE_ATTRIBUTE_NORMAL);

  // One stereo track compressed with our encoder; a WAV is shown as 4 x 4 blank frames at 15.
  const std::string zv2 = dir + "\\tone.zv2";
  ASSERT_EQ(RunTool(ZarvocMain, Q(wav) + " " + Q(zv2) + " /v200 /O /#"), TOOL_OK);
  // Has to follow the encoding, since writing the file gives it the current time.
  SetLocalTime(zv2, 2023, 12, 31, 0, 5);
  std::vector<uint8_t> f = ReadAll(zv2);
  // The frame count is read from the finished file at offset 8 instead of being fixed here, and
  // the averages below are worked out from it. It must not be 0, because they divide by it.
  const uint32_t frames = U32(f, 8);
  ASSERT_GT(frames, 0u);
  // The rate multiplies by 15 before it divides, so the fraction is dropped only once. "0 minutes"
  // holds because one second of sound stays far below the 900 frames of a full minute. At 15
  // frames per second a frame lasts 66.67 ms, cut to 66.66.
  ExpectLines(Describe(zv2),
              {"  Information on " + zv2, "    Video format: Zarvo 2.8", "    Width: 4",
               "    Height: 4", "    Frames: " + std::to_string(frames), "    Color depth: 32",
               "    Alpha plane: No.", "    Frames per second: 15.00",
               "    Milliseconds per frame: 66.66",
               "    Total time: 0 minutes " + std::to_string(frames / 15) + " seconds",
               "    Total size: " + Grouped(f.size()),
               "    Average data rate: " + Grouped(f.size() * 15 / frames),
               "    Average frame size: " + Grouped(f.size() / frames), "    File type: Color",
               "    Uses full y-cr-cb colorspace.", "    Compressed with Zarvo 2023.8.0",
               "    Video slices (max simultaneous CPUs): *",
               "    Largest frame size: " + Grouped(U32(f, 12)),
               "    Highest one second data rate: *",
               "    Highest one second data rate start frame: 1",
               "    Track ID 0: 22050 Hz, 16 bit, Stereo sound (ZA2.0)",
               "    Last modified on 12/31/23 at 12:05 am", "    Attributes: *"});

  // Generation 1: no extension, the old matrix, two decoding parts.
  const std::string raw = mediatest::WriteRaw(dir + "\\clip.raw", 6, 32, 16, 4000, Frame);
  // These checks search for fragments, so lines that are not named, such as sizes and data rates,
  // may take any value.
  const std::string zrv = dir + "\\clip.zrv";
  ASSERT_EQ(RunTool(ZarvocMain, Q(raw) + " " + Q(zrv) + " /v100 /O /#"), TOOL_OK);
  std::string text = Describe(zrv);
  EXPECT_NE(text.find("\r\n    Video format: Zarvo 1\r\n    Width: 32\r\n    Height: 16\r\n    "
                      "Frames: 6\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n    Frames per second: 25.00\r\n    Milliseconds per frame: 40.00"),
            std::string::npos);
  // One unbroken fragment, so it also proves that nothing stands between the colorspace and the
  // slices. The closing line break keeps a count such as 20 from passing as 2.
  EXPECT_NE(text.find("\r\n    File type: Color\r\n    Uses old y-cr-cb colorspace.\r\n    Video "
                      "slices (max simultaneous CPUs): 2\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Compressed with"), std::string::npos);
  EXPECT_EQ(text.find("Track ID"), std::string::npos);

  // A directory.
  SetLocalTime(dir, 2022, 1, 2, 12, 30);
  // The folder's time is set only now because creating files in it, as the steps above do, changes
  // its modification time.
  ExpectLines(Describe(dir), {"  Information on " + dir, "    This is a directory.",
                              "    Last modified on 1/2/22 at 12:30 pm", "    Attributes: *"});

}

TEST(VelkInfo, TheWholeSizeOfAFileOf5GB)
{
  std::string dir = velktest::ScratchDir();
  // A file of 5 GB that no reader takes (its first bytes refused by every reader): its whole size.
  const std::string big = dir + "\\big.zv2";
  HANDLE h = CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  // 5 * 2^30, which is beyond 32 bits: a size cut to its low half would read 1073741824.
  size.QuadPart = 5368709120ll;
  // An atom of 4 bytes: no reader looks further.
  const uint8_t head[8] = {0, 0, 0, 4, 'j', 'u', 'n', 'k'};
  DWORD written = 0;
  WriteFile(h, head, sizeof head, &written, nullptr);
  // Moving the end of the file sets its length without writing the bytes between, so the test need
  // not produce 5 GB of data.
  SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  std::string text = Describe(big);
  EXPECT_NE(text.find("\r\n    Size: 5368709120\r\n"), std::string::npos) << text;
  // Removed at once so that a file of this length does not stay in the scratch folder.
  DeleteFileA(big.c_str());
}

TEST(VelkInfo, BoxesOfTheRun)
{
  std::string dir = velktest::ScratchDir();
  // A name that does not exist: the reader's report, titled "Error".
  std::string missing = dir + "\\nothing.zv2";
  char line[1024];
  std::snprintf(line, sizeof line, "\"%s\"", missing.c_str());
  g_boxes.clear();
  // The recorder must be in place before the run, since a real box would wait for someone to press
  // OK.
  ToolMessageBox = RecordBox;
  VelkInfoRun(line);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "Error");
  // The type also carries button and other flags, so only its icon bits are compared.
  EXPECT_EQ(g_boxes[0].type & MB_ICONMASK, uint32_t(MB_ICONERROR));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(g_boxes[0].text.rfind("File not found", 0), 0u) << g_boxes[0].text;
  // The help.
  std::snprintf(line, sizeof line, "/?");
  g_boxes.clear();
  VelkInfoRun(line);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Command line help:\n  VelkInfo File");
  EXPECT_EQ(g_boxes[0].caption, "Velk File Info...");
  EXPECT_EQ(g_boxes[0].type & MB_ICONMASK, uint32_t(MB_ICONINFORMATION));
}

TEST(VelkInfo, TheRealBoxOfTheProgram)
{
  std::string dir = velktest::ScratchDir();
  const std::string wav = dir + "\\short.wav";
  // 800 samples at 8000 Hz are a tenth of a second of mono sound.
  WritePcmWav(wav, 8000, 1, std::vector<int16_t>(800, 1000));
  velktest::BoxReading box = velktest::RunAndAnswerBox("velkinfo " + Q(wav), "Velk File Info...");
  // The exit code is 0xFFFFFFFF when the program could not be started or had to be killed, so this
  // check also reports those cases.
  EXPECT_EQ(box.exitCode, 1u);
  ASSERT_TRUE(box.found);
  EXPECT_EQ(box.text.rfind("  Information on " + wav, 0), 0u) << box.text;
  EXPECT_NE(box.text.find("8000 Hz, 16 bit, 1 channel sound data."), std::string::npos);
}
