// Fixtures of the media input tests.
#include "media_kit.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "testsupport.h"

namespace mediatest {

// Builds the files that the media tests open and keeps the messages that opening them produces.
// The writers assemble a whole file in a byte vector, using Put32 for the 32-bit fields, and hand
// it to WriteBytes; PackIntoExe instead edits a copied executable on disk. Record appends to the
// shared g_messages and Said searches it. Nothing here empties that list, so a test that must not
// see earlier messages clears it before it opens anything.
std::vector<Message> g_messages;

uint8_t Record(const char *text, int code)
{
  // A null text is stored as an empty string, because building a std::string from a null pointer
  // is undefined.
  g_messages.push_back({text ? text : "", code});
  return 0;
}

bool Said(const std::string &text, int code)
{
  for (const Message &m : g_messages)
    if (m.text == text && m.code == code)
      return true;
  return false;
}

static void Put32(std::vector<uint8_t> &b, uint32_t v)
{
  // Lowest byte first, whatever the host order: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  // A fatal assertion leaves only this helper: the test is marked as failed, but the caller
  // carries on and WriteRaw still returns its path.
  ASSERT_TRUE(f != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> RawHeader(uint32_t frames, uint32_t width, uint32_t height, int32_t rate)
{
  std::vector<uint8_t> b = {'R', 'A', 'W', 'B'};
  Put32(b, frames);
  Put32(b, width);
  Put32(b, height);
  Put32(b, uint32_t(rate));
  return b;
}

std::string WriteRaw(const std::string &path, uint32_t frames, uint32_t width, uint32_t height,
                     int32_t rateWord, uint8_t (*pixel)(uint32_t f, uint32_t x, uint32_t y))
{
  std::vector<uint8_t> b = RawHeader(frames, width, height, rateWord);
  // Tag 0 introduces the palette record; tag 1 below introduces each frame, whose index bytes
  // follow row by row from y = 0.
  Put32(b, 0);
  for (uint32_t i = 0; i < 256; ++i) {
    b.push_back(uint8_t(i));
    b.push_back(uint8_t(255 - i));
    b.push_back(7);
  }
  for (uint32_t f = 0; f < frames; ++f) {
    Put32(b, 1);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        b.push_back(pixel(f, x, y));
  }
  WriteBytes(path, b);
  return path;
}

void WriteWav(const std::string &path, uint32_t rate, uint32_t channels, uint32_t samples)
{
  // The argument counts sample frames: 100 of them in stereo make 400 bytes.
  uint32_t data = samples * channels * 2;
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  Put32(b, 36 + data);
  for (char c : std::string("WAVEfmt "))
    b.push_back(uint8_t(c));
  Put32(b, 16);
  b.push_back(1), b.push_back(0);
  // The channel count and the block size below each get one byte with a zero above it, so channels
  // must not exceed 127.
  b.push_back(uint8_t(channels)), b.push_back(0);
  Put32(b, rate);
  Put32(b, rate * channels * 2);
  b.push_back(uint8_t(channels * 2)), b.push_back(0);
  b.push_back(16), b.push_back(0);
  for (char c : std::string("data"))
    b.push_back(uint8_t(c));
  Put32(b, data);
  b.resize(b.size() + data, 0);
  WriteBytes(path, b);
}

void PackIntoExe(const std::string &exePath, const std::string &videoPath, uint64_t offset)
{
  // A stub: any executable with a string table whose text names the video's offset.
  ASSERT_TRUE(CopyFileA((velktest::BinDir() + "\\..\\velkrun.exe").c_str(), exePath.c_str(),
                        FALSE));
  wchar_t text[64];
  swprintf(text, 64, L"PLAYER :%llu /F", static_cast<unsigned long long>(offset));
  std::vector<uint16_t> block;
  block.push_back(0);  // string 16 of block 2 is empty; string 17 holds the text
  block.push_back(uint16_t(wcslen(text)));
  for (const wchar_t *p = text; *p; ++p)
    block.push_back(uint16_t(*p));
  // A string-table block holds sixteen length-prefixed strings, so the unused slots still need
  // their zero lengths.
  for (int i = 2; i < 16; ++i)
    block.push_back(0);
  HANDLE update = BeginUpdateResourceA(exePath.c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(UpdateResourceA(update, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(2),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), block.data(),
                              DWORD(block.size() * 2)));
  ASSERT_TRUE(EndUpdateResourceA(update, FALSE));
  // The resource update grows the file: the offset must lie past it.
  HANDLE f = CreateFileA(exePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  GetFileSizeEx(f, &size);
  EXPECT_LT(uint64_t(size.QuadPart), offset);
  std::vector<uint8_t> video;
  if (FILE *z = std::fopen(videoPath.c_str(), "rb")) {
    int ch;
    while ((ch = std::fgetc(z)) != EOF)
      video.push_back(uint8_t(ch));
    std::fclose(z);
  }
  EXPECT_FALSE(video.empty());
  // Rounds up to a multiple of 512: 1000 becomes 1511 & ~511 = 1024, and 1024 stays as it is.
  video.resize((video.size() + 511) & ~size_t(511), 0);
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
  DWORD wrote = 0;
  WriteFile(f, video.data(), DWORD(video.size()), &wrote, nullptr);
  CloseHandle(f);
}

MediaInput *OpenWith(const std::string &name, const char *switches, MediaProgressFn cb)
{
  char text[512];
  // The parser gets a writable copy; switch text beyond 511 characters is cut off.
  std::snprintf(text, sizeof text, "%s", switches);
  MediaInputOptions o;
  MediaParseInputOptions(text, &o);
  return MediaInputOpenWithOptions(name.c_str(), &o, nullptr, cb);
}

}  // namespace mediatest
