// Program entry of VelkVideo64: the command dispatch and the launcher's start and settings.
#pragma once

#include <cstdint>

struct HINSTANCE__;

// The launcher's remembered values (section "Velkstudio").
struct LauncherSettings {
  char zarvoPlay[256], drostPlay[256], zarvoComp[256], zarvoCompExtra[256], zarvoMix[256];
  char drostComp[256], drostMix[256], zarvoConv[256], path[256];
  int32_t x, y, w, h;
};

extern HINSTANCE__ *g_launcherInstance;
extern char g_launcherProgramFolder[256];

// The folder of a module path: cut after its last '\' or ':' (empty when it has neither).
void LauncherProgramFolder(const char *modulePath, char *folder, uint32_t size);
// Runs the tool the first word of the line names (the buffer holds 512 bytes and is edited in
// place) and returns the exit code; an empty line starts the launcher.
int32_t LauncherDispatch(HINSTANCE__ *instance, char *commandLine, int showCommand);
void LauncherReadSettings(LauncherSettings *s);
void LauncherWriteSettings(const LauncherSettings *s);
// Seam: the message boxes of the dispatcher.
extern int (*LauncherMessageBox)(const char *text, const char *caption, uint32_t type);

// The maker's web pages: the build's web host (empty: none, and a notice says so) followed by
// the page's path, opened through the shell seam. Non-zero when a page was opened.
extern const char *g_launcherWebHost;
extern int (*LauncherShellOpen)(const char *url);
int LauncherOpenWebPage(const char *path);
void LauncherOpenZarvoFaq();
void LauncherOpenDrostFaq();
// Topics: "lp2", "cwb", "cws", "mab", "mas", "bap", "sap", "con", "mal", "2ex".
void LauncherOpenHelpTopic(const char *topic);
// After the user agreed: the version page, today's date stored, the launcher ended.
void LauncherVersionCheck();
void LauncherShowAbout();
// The `versioncheck` word: any word after it switches the player's reminder off; returns 1.
int32_t LauncherVersionCheckMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
