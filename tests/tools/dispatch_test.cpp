// The program entry: program folder, command words, the list of tools, and VelkVideo64.exe run
// as a process with its exit code.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "media_kit.h"
#include "testsupport.h"
#include "tools/tools.h"
#include "zarvo/zarvo.h"

using namespace mediatest;

namespace {

std::vector<std::string> g_shown;
int Shown(const char *text, const char *caption, uint32_t type)
{
  EXPECT_STREQ(caption, "Velkstudio");
  EXPECT_EQ(type & MB_ICONMASK, uint32_t(MB_ICONERROR));
  g_shown.push_back(text);
  return IDOK;
}

std::string ProgramPath() { return velktest::BinDir() + "\\..\\..\\bin\\VelkVideo64.exe"; }

uint8_t Frame(uint32_t f, uint32_t x, uint32_t y) { return uint8_t((x ^ y) + 30 * f); }

}  // namespace

TEST(Dispatch, ProgramFolder)
{
  char folder[256];
  LauncherProgramFolder("C:\\Velk\\VelkVideo64.exe", folder, sizeof folder);
  EXPECT_STREQ(folder, "C:\\Velk\\");
  LauncherProgramFolder("D:VelkVideo64.exe", folder, sizeof folder);
  EXPECT_STREQ(folder, "D:");
  LauncherProgramFolder("VelkVideo64.exe", folder, sizeof folder);
  EXPECT_STREQ(folder, "");
}

TEST(Dispatch, OwnerSwitches)
{
  struct Case {
    const char *line;
    int32_t owner;
    int close;
    const char *rest;
  } cases[] = {{"a b /# /#1234", 1234, 1, "a b"}, {"a /#1234 /# b", 1234, 1, "a b"},
               {"a b", 0, 0, "a b"},               {"/#77 a", 77, 0, "a"},
               {"a /#", 0, 1, "a"},                {"a /#/S2", 0, 1, "a /S2"}};
  for (const Case &c : cases) {
    char line[128];
    std::snprintf(line, sizeof line, "%s", c.line);
    int32_t owner;
    int close;
    ToolTakeOwner(line, &owner, &close);
    EXPECT_EQ(owner, c.owner) << c.line;
    EXPECT_EQ(close, c.close) << c.line;
    // Only the switches go; the blanks around them may stay.
    std::string rest;
    for (const char *p = line; *p; ++p)
      if (*p != ' ' || (!rest.empty() && rest.back() != ' '))
        rest += *p;
    while (!rest.empty() && rest.back() == ' ')
      rest.pop_back();
    EXPECT_EQ(rest, c.rest) << c.line;
  }
}

TEST(Dispatch, ToolListAndUnknownWords)
{
  LauncherMessageBox = Shown;
  struct Case {
    const char *line;
    const char *first;
  } cases[] = {{"/?", "Commmandline tools:\n\n  VelkVideo64.exe Zarvoc  - run Zarvo 1 compressor.\n"},
               {"  nosuchtool a b", "Unknown command line command."},
               {"zarvocc in out", "Unknown command line command."}};
  for (const Case &c : cases) {
    g_shown.clear();
    char line[512];
    std::snprintf(line, sizeof line, "%s", c.line);
    EXPECT_EQ(LauncherDispatch(GetModuleHandleA(nullptr), line, SW_HIDE), 1) << c.line;
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].compare(0, std::strlen(c.first), c.first), 0) << g_shown[0];
  }
  // A sibling player that is not there ends with 1 at once, without a message.
  g_shown.clear();
  char line[512] = "DROSTPLAY a.drs";
  EXPECT_EQ(LauncherDispatch(GetModuleHandleA(nullptr), line, SW_HIDE), 1);
  EXPECT_TRUE(g_shown.empty());
}

TEST(Dispatch, VelkVideo64CompressesFromItsCommandLine)
{
  std::string dir = velktest::ScratchDir();
  std::string raw = WriteRaw(dir + "\\clip.raw", 5, 48, 32, 4000, Frame);
  // Words are compared without case; zarvo2c appends /v200, zarvoc /v100 (no generation-1
  // encoder yet, so only the word's switch is checked through the file name it picks).
  uint32_t code = velktest::RunProcess("\"" + ProgramPath() + "\" ZARVO2C \"" + raw +
                                       "\" \"" + dir + "\\out\" /O /#");
  EXPECT_EQ(code, 0u);
  HZARVO z = ZarvoOpen((dir + "\\out.zv2").c_str(), 0);
  ASSERT_NE(z, nullptr) << ZarvoGetError();
  ZarvoHandleInfo info;
  ZarvoGetHandleInfo(z, &info);
  EXPECT_EQ(info.framesWritten, 5u);
  ZarvoClose(z);
}

TEST(Dispatch, DrostPlayerWordsStartTheSiblingProgram)
{
  // The program folder holds VelkVideo64.exe and a stand-in DrostPlw.exe that logs its line.
  std::string dir = velktest::ScratchDir();
  ASSERT_TRUE(CopyFileA(ProgramPath().c_str(), (dir + "\\VelkVideo64.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA((velktest::BinDir() + "\\drostplw_standin.exe").c_str(),
                        (dir + "\\DrostPlw.exe").c_str(), FALSE));
  const std::string log = dir + "\\line.txt";
  SetEnvironmentVariableA("VELK_STANDIN_LOG", log.c_str());
  for (const char *word : {"drostplw", "DrostPly", "DROSTPLAY"})
    EXPECT_EQ(velktest::RunProcess("\"" + dir + "\\VelkVideo64.exe\" " + word + " a.drs /L2"), 0u)
        << word;
  // A line longer than any fixed buffer reaches the player whole.
  const std::string longName = "\"C:\\" + std::string(1500, 'm') + ".drs\"";
  EXPECT_EQ(velktest::RunProcess("\"" + dir + "\\VelkVideo64.exe\" drostplw " + longName + " /L2"), 0u);
  std::string text;
  for (int i = 0; i < 500 && std::count(text.begin(), text.end(), '\n') < 4; ++i) {
    Sleep(20);
    FILE *f = std::fopen(log.c_str(), "rb");
    text.clear();
    if (f) {
      char buffer[8192];
      text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
      std::fclose(f);
    }
  }
  SetEnvironmentVariableA("VELK_STANDIN_LOG", nullptr);
  const std::string one = "\"" + dir + "\\DrostPlw.exe\" a.drs /L2\n";
  EXPECT_EQ(text, one + one + one + "\"" + dir + "\\DrostPlw.exe\" " + longName + " /L2\n");
}

TEST(Dispatch, ToolsReadLongLinesWholeAndRefuseLongerOnes)
{
  // A 900-character input name puts the names and switches after it past the 512 and 1024 bytes
  // the tools once kept, where a cut line read as another name or another switch value.
  const std::string in = "\"C:\\clips\\" + std::string(900, 'n') + ".avi\"";
  char output[512];
  int32_t level = 0;
  EXPECT_EQ(ZarvocReadSwitches((in + " out.zv2 /d5000 /L3").c_str(), output, sizeof output), 1);
  EXPECT_STREQ(output, "out.zv2");
  EXPECT_EQ(DrostReadSwitches((in + " out.drs /N300000 /L35").c_str(), output, sizeof output, &level), 1);
  EXPECT_STREQ(output, "out.drs");
  EXPECT_EQ(level, 35);
  EXPECT_EQ(ZarvoMixReadSwitches((in + " \"tune.wav\" \"out\" /L104 /N-500").c_str()), 1);
  EXPECT_EQ(DrostMixReadSwitches((in + " \"tune.wav\" \"out\" /l104").c_str()), 1);
  EXPECT_EQ(ZarvoConvReadSwitches((in + " \"out.wav\"").c_str()), 1);

  // A line that does not fit the tools' buffer is refused whole, never read cut short.
  const std::string huge = in + " out.zv2 " + std::string(TOOL_LINE_CHARS, ' ') + "/L3";
  output[0] = 'x';
  EXPECT_EQ(ZarvocReadSwitches(huge.c_str(), output, sizeof output), 0);
  EXPECT_STREQ(output, "");
  EXPECT_EQ(DrostReadSwitches(huge.c_str(), output, sizeof output, &level), 0);
  EXPECT_EQ(ZarvoMixReadSwitches(huge.c_str()), 0);
  EXPECT_EQ(DrostMixReadSwitches(huge.c_str()), 0);
  EXPECT_EQ(ZarvoConvReadSwitches(huge.c_str()), 0);
}
