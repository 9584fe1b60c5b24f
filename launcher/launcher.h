// Program entry of VelkVideo64: the command dispatch and the launcher's start and settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/foundation.h"

struct HINSTANCE__;


// The launcher's remembered values (section "Velkstudio").
struct LauncherSettings {
  char zarvoPlay[LAUNCHER_SWITCHES_SIZE], drostPlay[LAUNCHER_SWITCHES_SIZE];
  char zarvoComp[LAUNCHER_SWITCHES_SIZE], zarvoCompExtra[LAUNCHER_SWITCHES_SIZE];
  char zarvoMix[LAUNCHER_SWITCHES_SIZE], drostComp[LAUNCHER_SWITCHES_SIZE];
  char drostMix[LAUNCHER_SWITCHES_SIZE], zarvoConv[LAUNCHER_SWITCHES_SIZE], path[256];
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

// ---------------------------------------------------------------------------------------------
// Launcher file helpers: selection texts, file kinds, output names, pickers and numbered
// sequences. A selection is one bare name, or several names each in double quotes; a name may end
// in '|' and a decimal offset for a video inside a self-playing executable. Names are relative to
// the launcher folder (`Path`) unless they carry one.

struct HWND__;

enum LauncherFileKind : int32_t {
  LAUNCHER_KIND_OTHER = 0,
  LAUNCHER_KIND_ZARVO = 1,
  LAUNCHER_KIND_DROSSET = 2,
  LAUNCHER_KIND_ZARVO2 = 3,
  LAUNCHER_KIND_OLD_FORMAT = 16,  // the user has been told
};
constexpr uint32_t LAUNCHER_KIND_LOOK_INSIDE = 1;  // read the video offset of .exe and .scr files
constexpr uint32_t LAUNCHER_KIND_TELL_GEN2 = 2;    // generation 2 gives LAUNCHER_KIND_ZARVO2

// The last self-playing executable LauncherGetFileKind examined (cleared by every call).
struct LauncherStubRecord {
  int32_t videoOffset;  // 0 when none
  char switches[256];   // the player switches stored with the video
};
extern LauncherStubRecord g_launcherLastStub;

// Output kinds: the extension of an output name and the filter of the save dialog.
enum LauncherOutputKind : int32_t {
  LAUNCHER_OUT_ZRV = 0, LAUNCHER_OUT_DRS, LAUNCHER_OUT_LST, LAUNCHER_OUT_AVI, LAUNCHER_OUT_WAV,
  LAUNCHER_OUT_MP4, LAUNCHER_OUT_BMP, LAUNCHER_OUT_GIF, LAUNCHER_OUT_JPG, LAUNCHER_OUT_TGA,
  LAUNCHER_OUT_TIF, LAUNCHER_OUT_EXR, LAUNCHER_OUT_PNG, LAUNCHER_OUT_EXE, LAUNCHER_OUT_SCR,
  LAUNCHER_OUT_NONE, LAUNCHER_OUT_ZV2, LAUNCHER_OUT_COUNT
};
const char *LauncherOutputExtension(int32_t kind);
// The save dialog's filter of a kind (double-NUL ended), "All files" included; null for none.
const char *LauncherOutputFilter(int32_t kind);
// The media filter of the launcher and the input pickers (double-NUL ended); entries count from 1.
extern const char kLauncherMediaFilter[];
constexpr uint32_t LAUNCHER_PICK_MULTI = 0x80000000u;

int32_t LauncherGetFileKind(const char *name, uint32_t flags);
// The player-stub string of a self-playing executable (UTF-16 units): its video offset (the
// digits after the first ':' followed by one) and the switches left without every ':' and the
// digits after it. Reads at most 1023 units.
void LauncherParseStubText(const uint16_t *units, size_t count, int32_t *offset,
                           char *switches, size_t switchesSize);
int LauncherCheckSelection(std::string *first, const char *selection, int *batchAnswer);
// The next name of a selection: returns the position of the name after it, or null at the end.
const char *LauncherNextToken(std::string *dest, const char *text);
std::string LauncherJoinSelection(const char *multiSelectResult);
int LauncherChooseInputFiles(std::string *dest, uint32_t filterIndex, const char *title,
                             HWND__ *owner);
int LauncherChooseOutputFile(char *name, int32_t kind, const char *title, HWND__ *owner);
int LauncherBrowseFolder(char *path, const char *title, HWND__ *owner);  // path: 260 bytes
std::string LauncherMakeOutputName(const std::string &name, int32_t kind);
std::string LauncherReplaceExtension(const std::string &name, const char *extension);
size_t LauncherFindExtension(const char *name);
size_t LauncherFileNameOffset(const char *name);
size_t LauncherQuoteIfSpaces(std::string *dest, const char *name);
std::string LauncherRelativeToFolder(const char *path, const char *folder);
std::string LauncherRemoveCharDigits(char c, const char *text);
void LauncherStripTrailingQuote(char *text);
std::string LauncherFillDigits(const char *pattern, uint64_t number);
// 1 with "<pattern>*<first>-<last>" in dest when the name belongs to a numbered sequence.
int LauncherDetectSequence(std::string *dest, int32_t *first, int32_t *last, const char *name);
// The same by the first run of digits alone; members found in the rest of the selection are
// marked (their name positions, each start and end in the rest).
struct LauncherSelectionMark {
  size_t begin, end;
};
int LauncherDetectSequenceByPattern(std::string *dest, int32_t *first, int32_t *last,
                                    const char *name, const char *rest,
                                    std::vector<LauncherSelectionMark> *marked);
int LauncherAskSequence(std::string *name);
int LauncherAskSequenceInList(std::string *firstName, std::string *rest);
int LauncherStartProcess(const char *commandLine);
void LauncherNotice(HWND__ *owner, const char *text);
// A file of that name can be opened for reading (the sequence probes).
int LauncherFileExists(const char *name);
// A name as it goes into a command line: in double quotes. Empty when the name cannot be a file
// name (a double quote or a control character would end or bend the command).
std::string LauncherQuoteName(const std::string &name);

// ---------------------------------------------------------------------------------------------
// The launcher window: the file-open dialog with the "VELKVID" child template and its hook.

// Messages to the child window. 1160's lParam is a text; with wParam LAUNCHER_NOTICE_OWNED it is
// a PlatAlloc copy that the launcher frees after showing it.
constexpr uint32_t LAUNCHER_MSG_PLAY = 1161;
constexpr uintptr_t LAUNCHER_NOTICE_OWNED = 1;
// The batch editor's window protocol.
constexpr uint32_t LAUNCHER_BATCH_QUERY = 18500;
constexpr intptr_t LAUNCHER_BATCH_ANSWER = 17476;
extern const char kLauncherBatchTitle[];

// What the launchers of the two programs do differently: the panel below the dialog, the hook
// that acts on it, the button the minimum width is measured from and the batch editor's start.
typedef intptr_t (*LauncherHookFn)(HWND__ *child, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);
struct LauncherFlavour {
  const char *templateName;
  LauncherHookFn hook;
  int32_t marginControl;
  const char *batchProgram, *batchWord;  // of the program folder; the word may be empty
};
extern const LauncherFlavour kLauncherFlavour64;

struct LauncherBlock {
  const LauncherFlavour *flavour;
  HWND__ *frame, *child;
  int sizable;
  LauncherSettings *settings;  // `Path`, `X`, `Y`, `W`, `H` and the remembered switches
  std::string selection;
  int32_t templateWidth, buttonMargin;
  intptr_t previousFrameProc;
  int firstShow, placementPending, measurePending;
};
extern LauncherBlock g_launcher;

// Seam: the shell's open of a file (the results of ShellExecute: above 32 is success). verb is
// null for the default verb.
typedef intptr_t (*LauncherShellOpenFn)(HWND__ *owner, const char *verb, const char *file,
                                        const char *folder);
extern LauncherShellOpenFn LauncherShellOpen;

// Runs the launcher dialog over the settings (their `Path`, `X`, `Y`, `W`, `H` are kept current).
void LauncherRunDialog(HINSTANCE__ *instance, LauncherSettings *settings,
                       const LauncherFlavour *flavour = &kLauncherFlavour64);
intptr_t LauncherHookProc(HWND__ *child, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t LauncherFrameSubclassProc(HWND__ *frame, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);
// Posts 1160 with a copy of the text to the launcher.
void LauncherPostNotice(const char *text);
void LauncherPlaySelection(const char *text);
// The selection (the text given, else the dialog's file-name box), a bare name put in quotes.
std::string LauncherQuotedSelection(const char *text);
// Plays the names of a quoted selection by kind: Zarvo files with "<zarvoProgram><zarvoWord>",
// Drosset files with DrostPlw.exe, anything else through the shell. zarvoProgram is a path.
void LauncherPlayByKind(const std::string &selection, const std::string &zarvoProgram,
                        const char *zarvoWord);
// 1 when the player options were opened (or would be, while their route is absent).
int LauncherPlayWithOptions(const char *text);
void LauncherRunAnalyzer(const char *selection);
void LauncherRunFileInfo(const char *selection);
void LauncherRunSystemInfo();
void LauncherOpenBatch(const char *selection);
HWND__ *LauncherFindBatchEditor();
// The same for a given start of the default editor; *reported tells whether a failure was shown.
HWND__ *LauncherFindOrStartBatchEditor(const LauncherFlavour *flavour, int *reported);
void LauncherSendToBatch(const char *text);
int LauncherChooseMixer(const char *selection);

// Routes from the launcher's buttons into the option dialogs, the list-file editor and the help
// pages, filled in by those dialogs; a button whose route is not there stays disabled. The text
// is the selection, or the play list for the player options.
typedef void (*LauncherRouteFn)(HINSTANCE__ *instance, HWND__ *frame, const char *text);
struct LauncherRoutes {
  LauncherRouteFn compressorOptions, drostOptions, zarvoPlayerOptions, drostPlayerOptions;
  LauncherRouteFn zarvoMixerOptions, drostMixerOptions, converterOptions, listEditor;
  LauncherRouteFn versionCheck, help, faq, about;
};
extern LauncherRoutes g_launcherRoutes;
// Seam: whether the frame may be resized, from its system menu's item count before the launcher
// adds its items.
extern int (*LauncherSizableRule)(int systemMenuItems);

// The maker's web pages: the build's web host (empty: none, and a notice says so) followed by
// the page's path, opened through `LauncherShellOpen`. Non-zero when a page was opened.
extern const char *g_launcherWebHost;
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
// Blanks and line ends off both sides.
std::string LauncherTrimmed(const std::string &s);
// Writes the text through a temporary file beside the target, put in place when whole; 0 (and no
// temporary file left) when it cannot.
int LauncherWriteFileWhole(const char *name, const std::string &text);
// Connects the launcher's buttons to their dialogs and actions: option dialogs, list editor,
// version check, help, questions and About.
void LauncherInstallRoutes();
