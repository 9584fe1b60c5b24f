// The system-information tool: its naming tables and number texts from values handed in, and the
// real box of VelkVideo64.exe read and answered under Xvfb.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "tools/tools.h"
#include "tools/velksi.h"
#include "tools_driver.h"

// Checks the system-information tool mostly through functions that take their facts as arguments,
// so the expected texts do not depend on the machine running the test. Tables cover number
// grouping, space clean-up, processor counts and Windows names. Two further tests run the whole
// tool: one reads the real box through the driver, the other swaps the message-box function to see
// which owner window is passed.
TEST(VelkSI, MegabyteNumbers)
{
  // The rows sit on both sides of each new comma. The minus sign does not count as a digit, so
  // -999 gets no comma. INT64_MIN has no positive counterpart in 64 bits, so a plain negation
  // would fail on it.
  struct Case {
    int64_t value;
    const char *text;
  } cases[] = {{0, "0"},          {7, "7"},           {999, "999"},
               {1000, "1,000"},   {65536, "65,536"},  {1000000, "1,000,000"},
               {-1, "-1"},        {-999, "-999"},     {-1000, "-1,000"},
               {-1234567, "-1,234,567"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const Case &c : cases)
    EXPECT_STREQ(VelkSIFormatMegabytes(c.value), c.text) << c.value;
  // Sixteen numbers can stand in one line; the seventeenth reuses the first buffer.
  const char *first = VelkSIFormatMegabytes(1);
  // EXPECT_NE compares the addresses here, not the texts. The call above and these fifteen use
  // sixteen different buffers.
  for (int i = 0; i < 15; ++i)
    EXPECT_NE(VelkSIFormatMegabytes(i), first);
  EXPECT_EQ(VelkSIFormatMegabytes(2), first);
  // The old pointer now shows the new number: a text has to be used before sixteen further calls
  // are made.
  EXPECT_STREQ(first, "2");
}

TEST(VelkSI, CollapseSpaces)
{
  // A run of spaces shrinks to one, also at the start, while spaces at the end vanish entirely, so
  // a single space becomes an empty text. Tabs are not treated as spaces.
  struct Case {
    const char *in, *out;
  } cases[] = {{"", ""},
               {" ", ""},
               {"a", "a"},
               {"  a", " a"},
               {"a  b", "a b"},
               {"a b   ", "a b"},
               {"Intel(R) Core(TM)   i7-9700   CPU @ 3.00GHz   ", "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz"},
               {"tab\t\tkept", "tab\t\tkept"}};
  for (const Case &c : cases) {
    // The function changes the text in place, so it gets a writable copy of the literal.
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.in);
    VelkSICollapseSpaces(text);
    EXPECT_STREQ(text, c.out) << '"' << c.in << '"';
  }
}

TEST(VelkSI, Topology)
{
  // Hyperthreads are what remains after the cores: 32 logical processors less 16 cores give 16.
  // Sockets are named only when there is more than one. With 4 processors and 9 records of each
  // kind, both counts drop to 4, which leaves 0 hyperthreads and no negative number.
  struct Case {
    uint32_t logical, packages, cores;
    const char *text;
  } cases[] = {
      {16, 1, 8, "16 CPUs with 8 cores and 8 hyperthreads"},
      // Eight cores without hyper-threading are eight cores.
      {8, 1, 8, "8 CPUs with 8 cores and 0 hyperthreads"},
      {1, 1, 1, "1 CPUs with 1 cores and 0 hyperthreads"},
      {32, 2, 16, "32 CPUs over 2 sockets with 16 cores and 16 hyperthreads"},
      // Records beyond the processor count are counted up to it.
      {4, 9, 9, "4 CPUs over 4 sockets with 4 cores and 0 hyperthreads"},
  };
  for (const Case &c : cases) {
    VelkSITopology t = VelkSITopologyFromRecords(c.logical, c.packages, c.cores);
    char text[128];
    VelkSITopologyText(&t, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.logical << "/" << c.packages << "/" << c.cores;
  }
  // Without records, hyper-threading halves the count: 8 become 4 cores and 4 hyperthreads. A
  // single processor stays one core even with the flag set, since half of it would be 0.
  struct Fallback {
    uint32_t logical;
    int ht;
    uint32_t cores, hyperthreads;
  } fallbacks[] = {{8, 1, 4, 4}, {8, 0, 8, 0}, {1, 1, 1, 0}, {2, 1, 1, 1}};
  for (const Fallback &f : fallbacks) {
    VelkSITopology t = VelkSITopologyFromCpuid(f.logical, f.ht);
    EXPECT_EQ(t.cores, f.cores) << f.logical << " " << f.ht;
    EXPECT_EQ(t.hyperthreads, f.hyperthreads) << f.logical << " " << f.ht;
    EXPECT_EQ(t.sockets, 1u);
  }
}

TEST(VelkSI, OperatingSystemNames)
{
  // Product type 1 is a workstation, 2 a domain controller and 3 a server, and both 2 and 3 must
  // give server names. An empty display version leaves two spaces after "build", and for Windows
  // 10 the version is then derived from the build: 18363 gives 1909. With "22H2" given, it is
  // printed together with the revision as 19045.3803. Where productInfo is 0 the edition number is
  // not used, and the 5.x rows take their names from suite, r2 and architecture.
  struct Case {
    uint32_t major, minor, build, revision, productType, suite;
    int productInfo;
    uint32_t edition;
    int r2;
    uint32_t architecture;
    const char *servicePack, *displayVersion, *text;
  } cases[] = {
      {10, 0, 18363, 0, 1, 0, 1, 48, 0, 9, "", "",
       "Microsoft Windows 10.0 , 64-bit \nVersion: 1909  (build  18363)"},
      {10, 0, 19045, 3803, 1, 0x100, 1, 6, 0, 9, "", "22H2",
       "Microsoft Windows 10.0 Professional, 64-bit (build 22H2 19045.3803)"},
      {10, 0, 14393, 0, 3, 0x110, 1, 8, 0, 9, "", "",
       "Microsoft Windows Server 2016 Datacenter Edition, 64-bit \nVersion: 1607  (build  14393)"},
      {6, 3, 9600, 0, 2, 0, 1, 12, 0, 9, "", "",
       "Microsoft Windows Server 2012 R2 Datacenter Edition (core installation), 64-bit (build  9600)"},
      {6, 1, 7601, 0, 1, 0, 1, 1, 0, 9, "Service Pack 1", "",
       "Microsoft Windows 7 Ultimate Edition, 64-bit  Service Pack 1 (build  7601)"},
      {6, 0, 6002, 0, 1, 0, 1, 103, 0, 0, "", "",
       "Microsoft Windows Vista Pro with Media Center, 64-bit (build  6002)"},
      {6, 2, 9200, 0, 1, 0, 0, 0, 0, 9, "", "", "Microsoft Windows 8 (build  9200)"},
      {5, 2, 3790, 0, 3, 0x80, 0, 0, 1, 9, "", "",
       "Microsoft Windows Server 2003 R2, Datacenter x64 Edition(build  3790)"},
      {5, 2, 3790, 0, 1, 0, 0, 0, 0, 9, "", "",
       "Microsoft Windows XP Professional x64 Edition(build  3790)"},
      {5, 2, 3790, 0, 3, 0x2, 0, 0, 0, 6, "", "",
       "Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems(build  3790)"},
      {5, 2, 3790, 0, 3, 0x400, 0, 0, 0, 0, "", "",
       "Microsoft Windows Server 2003, Web Edition(build  3790)"},
      {5, 2, 3790, 0, 3, 0x2000, 0, 0, 0, 0, "", "",
       "Microsoft Windows Storage Server 2003Standard Edition(build  3790)"},
      {5, 1, 2600, 0, 1, 0x200, 0, 0, 0, 0, "Service Pack 3", "",
       "Microsoft Windows XP Home Edition Service Pack 3 (build  2600)"},
      {5, 0, 2195, 0, 3, 0x2, 0, 0, 0, 0, "", "",
       "Microsoft Windows 2000 Advanced Server(build  2195)"},
      {5, 0, 2195, 0, 1, 0, 0, 0, 0, 0, "", "", "Microsoft Windows 2000 Professional(build  2195)"},
  };
  for (const Case &c : cases) {
    VelkSIOsFacts f;
    // Fields that the table does not name stay 0, and both strings start out empty.
    std::memset(&f, 0, sizeof f);
    f.nt = 1;
    f.major = c.major;
    f.minor = c.minor;
    f.build = c.build;
    f.revision = c.revision;
    f.productType = c.productType;
    f.suiteMask = c.suite;
    f.hasProductInfo = c.productInfo;
    f.edition = c.edition;
    f.r2 = c.r2;
    f.architecture = c.architecture;
    std::snprintf(f.servicePack, sizeof f.servicePack, "%s", c.servicePack);
    std::snprintf(f.displayVersion, sizeof f.displayVersion, "%s", c.displayVersion);
    char text[256];
    EXPECT_EQ(VelkSIOsText(&f, text, sizeof text), 0);
    EXPECT_STREQ(text, c.text) << c.major << "." << c.minor << " " << c.build;
  }
  // Not NT, or NT 4: no text.
  VelkSIOsFacts old;
  std::memset(&old, 0, sizeof old);
  old.nt = 1;
  old.major = 4;
  char text[256] = "x";
  // text began as "x", so the empty text checked next shows that a refusal clears the buffer.
  EXPECT_EQ(VelkSIOsText(&old, text, sizeof text), -1);
  EXPECT_STREQ(text, "");
  old.nt = 0;
  // A major of 10 would be named if nt were set, so this refusal comes from nt alone.
  old.major = 10;
  EXPECT_EQ(VelkSIOsText(&old, text, sizeof text), -1);
  // The text is cut to the room there is (at most 255 characters).
  VelkSIOsFacts longPack;
  std::memset(&longPack, 0, sizeof longPack);
  longPack.nt = 1;
  longPack.major = 10;
  longPack.productType = 1;
  // One byte less than the array, so the zero left by memset still ends the string.
  std::memset(longPack.servicePack, 'S', sizeof longPack.servicePack - 1);
  std::memset(longPack.displayVersion, 'D', sizeof longPack.displayVersion - 1);
  // Room for 39 characters and the terminator: "Microsoft Windows 10.0" and two spaces take 24,
  // which leaves 15 for the S of the service pack.
  char small[40];
  VelkSIOsText(&longPack, small, sizeof small);
  EXPECT_STREQ(small, "Microsoft Windows 10.0  SSSSSSSSSSSSSSS");
}

TEST(VelkSI, TheRealBoxOfTheProgram)
{
  velktest::BoxReading box = velktest::RunAndAnswerBox("velksi", "Velk System Info...");
  EXPECT_EQ(box.exitCode, 1u);
  ASSERT_TRUE(box.found);
  // The Windows name, processor count and memory depend on the machine, so only the fixed words
  // around them are checked.
  EXPECT_EQ(box.text.rfind("Microsoft ", 0), 0u) << box.text;
  EXPECT_NE(box.text.find(" CPUs "), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("Physical memory: "), std::string::npos) << box.text;
}

namespace {

// Filled by RecordOwner and read after each run; a later box overwrites what an earlier one left.
HWND__ *g_owner;
std::string g_caption;
int RecordOwner(HWND__ *owner, const char *, const char *caption, uint32_t)
{
  g_owner = owner;
  g_caption = caption;
  return IDOK;
}

}  // namespace

TEST(VelkSI, TheBoxIsOwnedByTheNumberAfterTheSwitch)
{
  // The number must follow the switch directly, so a space after it gives no owner. Of two
  // switches the first counts: "x /#77 /#5" gives 77.
  struct Case {
    const char *line;
    intptr_t owner;
  } cases[] = {{"/#1234", 1234}, {"", 0}, {"/# 1234", 0}, {"x /#77 /#5", 77}};
  // The previous function is put back at the end so that the recorder does not stay in use for
  // other tests.
  ToolMessageBoxFn saved = ToolMessageBox;
  ToolMessageBox = RecordOwner;
  for (const Case &c : cases) {
    char line[64];
    std::snprintf(line, sizeof line, "%s", c.line);
    // -1 is not expected by any row, so the rows wanting 0 pass only if the box function was
    // really called.
    g_owner = reinterpret_cast<HWND__ *>(intptr_t(-1));
    EXPECT_EQ(VelkSIMain(GetModuleHandleA(nullptr), nullptr, line, SW_HIDE), 1);
    EXPECT_EQ(g_owner, reinterpret_cast<HWND__ *>(c.owner)) << c.line;
    EXPECT_EQ(g_caption, "Velk System Info...");
  }
  ToolMessageBox = saved;
}
