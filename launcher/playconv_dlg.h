// The player and converter option dialogs. Filling and building work on a record of control
// states, so that a switch string can be read into controls and built back without a window;
// the live dialogs copy that record to and from their controls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct HINSTANCE__;
struct HWND__;

// Control states by id: edit texts, and check states (1 checked) or combo indexes.
struct LauncherControlStates {
  std::map<int, std::string> texts;
  std::map<int, int> values;
  std::string Text(int id) const;  // trimmed
  int Value(int id) const;
};

enum LauncherControlType { LAUNCHER_CTL_EDIT, LAUNCHER_CTL_CHECK, LAUNCHER_CTL_COMBO };
struct LauncherControlDesc {
  int id;
  int type;
};
// Copies states between the record and a live dialog's controls of the table.
void LauncherControlsToDialog(HWND__ *dialog, const std::vector<LauncherControlDesc> &table,
                              const LauncherControlStates &c);
void LauncherControlsFromDialog(HWND__ *dialog, const std::vector<LauncherControlDesc> &table,
                                LauncherControlStates *c);

// ---------------------------------------------------------------------------------------------
// Player options: "ZARVOPLAY" and "DRSPLAY".

void LauncherZarvoPlayInitControls(LauncherControlStates *c, const char *switches);
std::string LauncherZarvoPlayBuildSwitches(const LauncherControlStates &c);
void LauncherDrostPlayInitControls(LauncherControlStates *c, const char *switches);
std::string LauncherDrostPlayBuildSwitches(const LauncherControlStates &c);
// How the player dialogs play Zarvo files and pack a self-playing program. VelkVideo64 plays
// with its own "VelkVideo64.exe ZarvoPlay" and packs with `LauncherVelk2ExeRun`; VelkVideo32
// sets its own player choice and packer front end.
struct LauncherPlayerFrontEnd {
  // The Zarvo player after the program folder: the program file, then any command word.
  void (*zarvoPlayer)(std::string *program, std::string *word);
  void (*makeExe)(HINSTANCE__ *instance, HWND__ *owner, const char *selection,
                  const char *switches, int zarvoPlayer);
};
extern LauncherPlayerFrontEnd g_launcherPlayerFrontEnd;

// The player's run line: the program path quoted, the selection in quotes unless it already
// begins with one, the switches and the owner.
std::string LauncherPlayCommand(int zarvo, const char *selection, const std::string &switches,
                                HWND__ *owner);
// The dialog title: the selection without its '|' offsets, cut to 255 characters.
std::string LauncherPlayTitle(int zarvo, const char *selection);
void LauncherZarvoPlayShow(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
void LauncherDrostPlayShow(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
intptr_t LauncherZarvoPlayDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);
intptr_t LauncherDrostPlayDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);
int LauncherBrowseSubtitle(HWND__ *dialog, std::string *name);

// ---------------------------------------------------------------------------------------------
// Converter options: "ZARVOVDLG".

enum LauncherConvType : int32_t {
  CONV_TYPE_DEFAULT = 0, CONV_TYPE_AVI, CONV_TYPE_WAV, CONV_TYPE_MP4, CONV_TYPE_BMP,
  CONV_TYPE_GIF, CONV_TYPE_JPEG, CONV_TYPE_TGA, CONV_TYPE_TIFF, CONV_TYPE_EXR, CONV_TYPE_PNG,
  CONV_TYPE_COUNT
};

struct LauncherConvState {
  LauncherControlStates c;  // 500 holds the output name (the output folder in batch mode)
  int32_t outputType;
  int32_t scaling;          // 0 bi-cubic, 1 bi-linear, 2 drop or duplicate
  int32_t alpha;            // 0 to 3
  int noAlphaWarning;       // the no-alpha warning is off
  int batchMode;
  std::string input;        // the (first) input name
};

void LauncherZarvoConvInitControls(LauncherConvState *s, const char *switches);
// 1 when an output name was given; the switches are built in any case.
int LauncherZarvoConvBuildSwitches(const LauncherConvState &s, std::string *switches,
                                   std::string *output);
// The output kind of the type and the check boxes; the picker's differs for Default.
int32_t LauncherZarvoConvOutputKind(const LauncherConvState &s, int forPicker);
void LauncherZarvoConvUpdateOutputKind(LauncherConvState *s);
// A type chosen from the "Output type..." menu, and a hand change of 504 or 551.
void LauncherZarvoConvChooseType(LauncherConvState *s, int32_t type);
void LauncherZarvoConvToggled(LauncherConvState *s, int id);
std::string LauncherZarvoConvCommand(const std::string &input, const std::string &output,
                                     const std::string &switches, HWND__ *owner);
// The batch editor's lines: the folder, then one job for the one input name, or in batch mode one
// per name of the selection into the output folder.
std::vector<std::string> LauncherZarvoConvBatchLines(const char *folder, const char *selection,
                                                     const std::string &output,
                                                     const std::string &switches, int batchMode,
                                                     int32_t kind);
void LauncherZarvoConvRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
intptr_t LauncherZarvoConvDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);
int LauncherZarvoConvBrowseOutput(HWND__ *dialog, LauncherConvState *s);
int32_t LauncherConvAlphaMenu(HWND__ *dialog, int buttonId, int32_t alpha, int *noAlphaWarning);
int32_t LauncherOutputTypeMenu(HWND__ *dialog, int buttonId, int32_t type);
