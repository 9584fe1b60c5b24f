// The launcher's mixer dialogs (Zarvo and Drosset twins) and the Drosset compressor dialog.
// Fill and build work on a record of control states, so they run without a window; the dialog
// procedures copy that record to and from the live controls.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct HINSTANCE__;
struct HWND__;

// The states of a dialog's controls: edit texts, button checks, and the enabling the fill decides.
struct LauncherDlgRecord {
  std::string title;
  std::map<int32_t, std::string> text;
  std::map<int32_t, int> check;
  std::map<int32_t, int> enabled;
  // The edit's text, trimmed and cut to 255 characters as the dialogs read it.
  std::string Text(int32_t id) const;
  int Checked(int32_t id) const;
};

// Copies a record into the live controls, and the named controls back into a record.
void LauncherDlgApplyRecord(HWND__ *dialog, const LauncherDlgRecord &r);
void LauncherDlgReadRecord(HWND__ *dialog, LauncherDlgRecord *r, const int32_t *textIds,
                           const int32_t *checkIds);
// Stores a remembered switch string in a settings field; a string too long is cut after its last
// whole switch, never inside one.
void LauncherStoreSwitches(char *field, size_t size, const std::string &switches);

// ----- Mixers -----
struct LauncherMixState {
  int drost;  // 0 Zarvo mixer, 1 Drosset mixer
  int gen2;   // Zarvo video of generation 2
  std::string video, sound, output, switches;
};
constexpr int32_t LAUNCHER_MIX_TEXT_IDS[] = {500, 502, 505, 506, 507, 508, 510, 511, 512, 513,
                                             514, 520, 0};
constexpr int32_t LAUNCHER_MIX_CHECK_IDS[] = {504, 509, 516, 517, 518, 519, 522, 523, 524, 525,
                                              526, 576, 0};
void LauncherMixFillRecord(LauncherDlgRecord *r, const LauncherMixState &s);
// Rebuilds s.switches (and the names) from the record; 1 when sound and output names are given.
int LauncherMixBuildRecord(const LauncherDlgRecord &r, LauncherMixState *s);
std::string LauncherMixDefaultSwitches(int drost);

void LauncherZarvoMixRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
void LauncherDrostMixRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
intptr_t LauncherZarvoMixDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam);
intptr_t LauncherDrostMixDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam);
void LauncherZarvoMixInitControls(HWND__ *dialog);
void LauncherDrostMixInitControls(HWND__ *dialog);
int LauncherZarvoMixBuildSwitches(HWND__ *dialog);
int LauncherDrostMixBuildSwitches(HWND__ *dialog);
void LauncherZarvoMixBrowseOutput(HWND__ *dialog);
void LauncherDrostMixBrowseOutput(HWND__ *dialog);
void LauncherBrowseSoundInput(HWND__ *dialog);

// ----- Drosset compressor -----
struct LauncherDrostCompState {
  std::string input, output, switches, hint;
  int32_t scaling;  // 0 bi-cubic, 1 bi-linear, 2 drop or duplicate
  int batch;
};
constexpr int32_t LAUNCHER_DROSTCOMP_OUTPUT_GROUP = 700;
extern const int32_t kLauncherDrostCompTextIds[];
extern const int32_t kLauncherDrostCompCheckIds[];
void LauncherDrostCompFillRecord(LauncherDlgRecord *r, LauncherDrostCompState *s);
// Rebuilds s.switches, s.hint and s.output; 1 when an output name was given.
int LauncherDrostCompBuildRecord(const LauncherDlgRecord &r, LauncherDrostCompState *s);
// The enabling that follows the checks (audio, data rate and peak edits).
void LauncherDrostCompEnableRecord(LauncherDlgRecord *r);
// The hint switch of one job: a new temporary file holding the text, marked for deletion by the
// tool; empty when there is no hint text (or no file could be written, reported in *failed).
std::string LauncherWriteHintFile(const std::string &hint, int *failed);

void LauncherDrostCompRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
intptr_t LauncherDrostCompDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);
void LauncherDrostCompInitControls(HWND__ *dialog);
int LauncherDrostCompBuildSwitches(HWND__ *dialog);
void LauncherDrostCompBrowseOutput(HWND__ *dialog);
void LauncherDrostCompBrowsePalette(HWND__ *dialog);
void LauncherDrostCompEnableControls(HWND__ *dialog);

// The remembered switch strings in use: read from the settings on first use, grown past the
// settings' fields when a dialog builds more, and stored back whole-switch.
std::string &LauncherRemembered(const char *key, char *field, size_t size,
                                 const char *defaultText);
// Centres a dialog over its owner.
void LauncherDlgCentre(HWND__ *dialog);
