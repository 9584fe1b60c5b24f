// The maker's web pages (help, frequent questions, new versions), the About box and the
// `versioncheck` command word.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/listfile.h"
#include "launcher/zarvocomp_dlg.h"
#include "launcher/mixdrost_dlg.h"
#include "launcher/playconv_dlg.h"
#include "tools/tools.h"

#ifdef VELK_WEB_HOST
// Opens the maker's web pages and shows the About box, and fills the table through which the
// launcher's buttons reach these and the option dialogs. Every page goes through
// LauncherOpenWebPage, which puts the build's host before a path and hands the URL to the shell.
// Its result decides whether the version check goes on to end the launcher. The `versioncheck`
// word runs apart from this and opens no page: it only stores a setting.
const char *g_launcherWebHost = VELK_WEB_HOST;
#else
const char *g_launcherWebHost = "";
#endif

// The path must bring its own leading slash, since host and path are joined as they are. Host and
// path together must stay below 1024 bytes, or snprintf cuts the URL short.
int LauncherOpenWebPage(const char *path)
{
  if (!g_launcherWebHost[0]) {
    // A build without a web site opens nothing, and says so.
    ToolWindowShowMessageCaption("This copy of Velkstudio was built without a web site, so no "
                                 "page can be opened.",
                                 "Velkstudio", 0);
    return 0;
  }
  char url[1024];
  std::snprintf(url, sizeof url, "%s%s", g_launcherWebHost, path);
  // ShellExecute reports failure as a value up to 32, so 2 (file not found) gives 0 here and 33
  // gives 1.
  return LauncherShellOpen(LauncherMainWindow(), "open", url, nullptr) > 32;
}

void LauncherOpenZarvoFaq() { LauncherOpenWebPage("/zarvofaq.htm"); }

void LauncherOpenDrostFaq() { LauncherOpenWebPage("/drsfaq.htm"); }

// The topic completes the page name: "lp2" gives "/zarvohlp2.htm#START".
void LauncherOpenHelpTopic(const char *topic)
{
  char path[128];
  std::snprintf(path, sizeof path, "/zarvoh%s.htm#START", topic);
  LauncherOpenWebPage(path);
}

void LauncherVersionCheck()
{
  char path[128];
  // Gives "/scripts/zarvover.asp?win64&ver=2023.08".
  std::snprintf(path, sizeof path, "/scripts/zarvover.asp?%sver=2023.08", "win64&");
  if (!LauncherOpenWebPage(path))
    return;  // nothing opened: the launcher stays and no date is stored
  Sleep(250);
  // Stored before the frame is destroyed, and only once the page was opened, so a failed attempt
  // does not count as a check.
  LauncherStoreVersionCheckDate();
  // Ends the launcher; WinMain saves the settings on the way out.
  if (HWND frame = LauncherMainWindow())
    DestroyWindow(frame);
}

void LauncherShowAbout()
{
  ToolMessageBox(LauncherMainWindow(),
                 "Velkstudio for 64-bit Windows - Version 2023.08\n"
                 "Zarvo Video Technology - Version 2023.08\n"
                 "Drosset Video Technology - Version 2023.08\n\n"
                 "Copyright (C) Velkware. All rights reserved.\n\n"
                 "You may use these programs to make and play videos, and give away the videos "
                 "and self-playing programs you make with them. The programs come as they are, "
                 "without any warranty.\n\n"
                 "Privacy: the programs send nothing about you anywhere. Only the version check "
                 "opens a page of the maker's web site, when you ask for it.",
                 "About Velkstudio...", MB_OK | MB_ICONINFORMATION);
}

int32_t LauncherVersionCheckMain(HINSTANCE__ *instance, char *commandLine, int)
{
  int32_t owner = 0;
  int closeWhenDone = 0;
  ToolTakeOwner(commandLine, &owner, &closeWhenDone);
  ToolWindowSetFallbackOwner(instance, reinterpret_cast<HWND>(intptr_t(owner)), closeWhenDone);
  ToolWindowPumpMessages();
  UtilTrim(commandLine);
  UtilStripQuotes(commandLine);
  // The word itself is not examined: "on" or "0" switches the reminder off just as "off" does.
  // Only an empty line stores the empty string.
  const int off = commandLine[0] != 0;
  LauncherRegWriteString("Velkstudio", "NoLastVersionCheck", off ? "1" : "", 0);
  ToolWindowShowMessageCaption(off ? "Zarvo version will be not checked."
                                   : "Zarvo version will be checked.",
                               "Velk File Info...", 0);
  return 1;
}

void LauncherInstallRoutes()
{
  // A reference, so the assignments fill the global table itself. Lambdas without captures convert
  // to the plain function pointers it holds.
  LauncherRoutes &r = g_launcherRoutes;
  r.versionCheck = [](HINSTANCE__ *, HWND__ *, const char *) { LauncherVersionCheck(); };
  // The one lambda here that uses its text, which must be a help topic and not a selection.
  r.help = [](HINSTANCE__ *, HWND__ *, const char *topic) { LauncherOpenHelpTopic(topic); };
  r.faq = [](HINSTANCE__ *, HWND__ *, const char *) { LauncherOpenZarvoFaq(); };
  r.about = [](HINSTANCE__ *, HWND__ *, const char *) { LauncherShowAbout(); };
  r.listEditor = LauncherListFileShow;
  r.compressorOptions = LauncherZarvoCompRun;
  r.zarvoMixerOptions = LauncherZarvoMixRun;
  r.drostMixerOptions = LauncherDrostMixRun;
  r.drostOptions = LauncherDrostCompRun;
  r.zarvoPlayerOptions = LauncherZarvoPlayShow;
  r.drostPlayerOptions = LauncherDrostPlayShow;
  r.converterOptions = LauncherZarvoConvRun;
}
