// The launcher's web pages, About box and the `versioncheck` word: the addresses handed to the
// shell, the reminder switch in the registry, and the version check ending the launcher.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "tools/tools.h"

namespace {

// Filled by the two recorders below and emptied by Seams, so each test sees only its own calls.
std::vector<std::string> g_opened, g_boxes, g_captions;

// Returns 33 because ShellExecute reports success with values above 32.
intptr_t RecordOpen(HWND__ *, const char *verb, const char *file, const char *)
{
  EXPECT_STREQ(verb, "open");
  g_opened.push_back(file);
  return 33;
}

int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t)
{
  g_boxes.push_back(text);
  g_captions.push_back(caption ? caption : "");
  return IDOK;
}

// The member initializers save the current hooks and host before the constructor body swaps in the
// recorders, and the destructor restores them even when an ASSERT leaves the test early. Create it
// before changing g_launcherWebHost, or the test's host would be the one restored.
struct Seams {
  const char *host = g_launcherWebHost;
  LauncherShellOpenFn open = LauncherShellOpen;
  ToolMessageBoxFn box = ToolMessageBox;
  Seams()
  {
    g_opened.clear();
    g_boxes.clear();
    g_captions.clear();
    LauncherShellOpen = RecordOpen;
    ToolMessageBox = RecordBox;
  }
  ~Seams()
  {
    g_launcherWebHost = host;
    LauncherShellOpen = open;
    ToolMessageBox = box;
  }
};

// The fallback text matches no expected value, so it can't be mistaken for a setting stored as an
// empty string.
std::string ReadSetting(const char *name)
{
  char text[64];
  LauncherRegReadString("Velkstudio", name, "<none>", text, sizeof text);
  return text;
}

}  // namespace

TEST(LauncherWeb, PagesAreTheHostFollowedByTheirPaths)
{
  Seams seams;
  g_launcherWebHost = "https://velk.example";
  LauncherOpenZarvoFaq();
  LauncherOpenDrostFaq();
  // The topic is set into the middle of the page name: "lp2" gives zarvohlp2.htm, opened at its
  // START anchor.
  for (const char *topic : {"lp2", "2ex"})
    LauncherOpenHelpTopic(topic);
  EXPECT_EQ(g_opened, (std::vector<std::string>{"https://velk.example/zarvofaq.htm",
                                                 "https://velk.example/drsfaq.htm",
                                                 "https://velk.example/zarvohlp2.htm#START",
                                                 "https://velk.example/zarvoh2ex.htm#START"}));
  EXPECT_TRUE(g_boxes.empty());

  // Without a web site nothing opens and a notice says why.
  g_opened.clear();
  g_launcherWebHost = "";
  EXPECT_EQ(LauncherOpenWebPage("/zarvofaq.htm"), 0);
  EXPECT_TRUE(g_opened.empty());
  ASSERT_EQ(g_boxes.size(), 1u);
}

TEST(LauncherWeb, VersionCheckOpensThePageStoresTheDateAndEndsTheLauncher)
{
  Seams seams;
  g_launcherWebHost = "https://velk.example";
  // An old date is planted first so that the later comparison can tell a fresh write from a value
  // left by an earlier run.
  LauncherRegWriteString("Velkstudio", "LastVersionCheckDate", "2001-01-01", 1);
  // A real window is needed because its destruction is how the test sees the launcher end.
  HWND frame = CreateWindowA("STATIC", "frame", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  LauncherSetMainWindow(frame);
  LauncherVersionCheck();
  // Drops the handle from the launcher so that later tests don't reach this window through it.
  LauncherSetMainWindow(nullptr);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_EQ(g_opened,
            std::vector<std::string>{"https://velk.example/scripts/zarvover.asp?win64&ver=2023.08"});
  SYSTEMTIME t;
  GetLocalTime(&t);
  char today[16];
  // Zero padding matters because the stored text is compared exactly: 5 March 2024 is 2024-03-05.
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
  EXPECT_EQ(ReadSetting("LastVersionCheckDate"), today);

  // No web site: the launcher stays and no date is stored.
  LauncherRegWriteString("Velkstudio", "LastVersionCheckDate", "2001-01-01", 1);
  g_launcherWebHost = "";
  frame = CreateWindowA("STATIC", "frame", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  LauncherSetMainWindow(frame);
  LauncherVersionCheck();
  LauncherSetMainWindow(nullptr);
  // The window survives this time, so the test has to destroy it itself.
  EXPECT_TRUE(IsWindow(frame));
  DestroyWindow(frame);
  EXPECT_EQ(ReadSetting("LastVersionCheckDate"), "2001-01-01");
}

TEST(LauncherWeb, VersionCheckWordSwitchesTheReminder)
{
  Seams seams;
  // Text after the word turns the reminder off, and none turns it on. Empty quotes count as none,
  // and a "/#" word is ignored: "/#1234 off" leaves "off" and stores 1, while "/#" alone leaves
  // nothing and stores an empty string.
  struct Case {
    const char *rest, *stored, *text;
  } cases[] = {{"x", "1", "Zarvo version will be not checked."},
               {"", "", "Zarvo version will be checked."},
               {"\"\"", "", "Zarvo version will be checked."},
               {"/#1234 off", "1", "Zarvo version will be not checked."},
               {"  /#  ", "", "Zarvo version will be checked."}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rest);
    // Neither outcome equals "unset", so a case passes only if the command really wrote the
    // setting.
    LauncherRegWriteString("Velkstudio", "NoLastVersionCheck", "unset", 0);
    char line[512];
    std::snprintf(line, sizeof line, "versioncheck %s", c.rest);
    // Seams empties the records once per test, so each case clears them again to count its own
    // single box.
    g_boxes.clear();
    g_captions.clear();
    EXPECT_EQ(LauncherDispatch(nullptr, line, SW_SHOWNORMAL), 1);
    EXPECT_EQ(ReadSetting("NoLastVersionCheck"), c.stored);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], c.text);
    EXPECT_EQ(g_captions[0], "Velk File Info...");
  }
}

TEST(LauncherWeb, AboutNamesTheVersions)
{
  Seams seams;
  LauncherShowAbout();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_captions[0], "About Velkstudio...");
  // Searches for the version line because the box may hold further text around it.
  EXPECT_NE(g_boxes[0].find("Zarvo Video Technology - Version 2023.08"), std::string::npos);
}
