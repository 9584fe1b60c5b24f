// The compressor options dialog of the launcher ("&Zarvo"): its controls as a record, the switch
// string they make, the popup menus and the run and batch lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct HINSTANCE__;
struct HWND__;

enum ZarvoCompControl {
  ZCD_ZARVO2 = 300, ZCD_ZARVO1 = 301, ZCD_AUTO_RATE = 302, ZCD_DEBLOCK = 303, ZCD_VAQ = 304,
  ZCD_SLICES = 305, ZCD_EXTRA = 306, ZCD_HDR = 307, ZCD_NITS = 309, ZCD_NITS_LABEL = 310,
  ZCD_OUTPUT = 500, ZCD_BROWSE = 501, ZCD_OVERWRITE = 502, ZCD_RATE_BYTES = 503,
  ZCD_RATE_PERCENT = 504, ZCD_RATE_BYTES_EDIT = 506, ZCD_RATE_PERCENT_EDIT = 507,
  ZCD_PREVIEW = 508, ZCD_FORCE = 509, ZCD_KEY = 510, ZCD_LEVEL = 511, ZCD_START = 515,
  ZCD_END = 516, ZCD_CROP_X = 517, ZCD_CROP_Y = 518, ZCD_CROP_W = 519, ZCD_CROP_H = 520,
  ZCD_HINT = 521, ZCD_ADJUST = 522, ZCD_PEAK_MULTIPLE = 523, ZCD_PEAK_BYTES = 524,
  ZCD_PEAK_MULTIPLE_EDIT = 525, ZCD_PEAK_BYTES_EDIT = 526, ZCD_OUTPUT_GROUP = 527,
  ZCD_LEVEL_LABEL = 528, ZCD_AUDIO = 529, ZCD_SOUND_GROUP = 540, ZCD_SOUND_RATE = 559,
  ZCD_SOUND_8M = 561, ZCD_SOUND_8S = 562, ZCD_SOUND_16M = 563, ZCD_SOUND_16S = 564,
  ZCD_CHANGED = 570, ZCD_GRAY = 571, ZCD_ALPHA = 572, ZCD_SCALING = 575, ZCD_SCALE_W = 578,
  ZCD_SCALE_H = 580, ZCD_SOUND_RATE_LABEL = 581, ZCD_CONTRAST = 583, ZCD_SMOOTH = 585,
  ZCD_BLACK = 587, ZCD_EVEN = 589, ZCD_ODD = 590, ZCD_BLENDED = 591, ZCD_BRIGHTNESS = 593,
  ZCD_GAMMA = 595, ZCD_DENOISE = 599, ZCD_DEFAULTS = 600, ZCD_HELP = 601, ZCD_FAQ = 602,
  ZCD_BATCH = 620,
};

// Everything the dialog shows: edit texts and check marks by control id, and the choices of the
// option buttons, which no single control holds.
struct ZarvoCompState {
  std::map<int, std::string> text;
  std::map<int, int> checked;
  int slices, deblock, vaq;     // 0..4, 0..3, 0..3
  int alpha;                    // 0 none .. 3 filter as pre-multiplied
  int noAlphaWarning, noZeroAlphaWeight;
  int scaling;                  // 0 bi-cubic, 1 bi-linear, 2 drop or duplicate
  std::string hint;
  int batch;
};

// Fills the record from a switch string; output is the output edit's text (the output folder in
// batch mode).
void LauncherZarvoCompFillState(ZarvoCompState *s, const char *switches, const char *output,
                                int batch);
// The switch string of the record, each switch a blank, a slash, its letter and the value.
std::string LauncherZarvoCompBuildState(const ZarvoCompState &s);
// Whether a generation-2 format is chosen.
int LauncherZarvoCompGen2(const ZarvoCompState &s);

// The remembered switches with every switch that the extra switches name removed (and /3 taken
// out of the extra switches).
void LauncherZarvoCompApplyExtra(std::string *switches, std::string *extra);
// The hint switch for a file name: "/@" and the quoted name with '*' (deleted by the compressor).
std::string LauncherZarvoCompHintSwitch(const std::string &file);
// Writes the hint text into a new temporary file; empty when it cannot.
std::string LauncherZarvoCompWriteHintFile(const std::string &text);

const char *LauncherAlphaCaption(int choice);
const char *LauncherDeblockCaption(int choice);
const char *LauncherVaqCaption(int choice);
const char *LauncherSlicesCaption(int choice);

// Live dialog transfer.
void LauncherZarvoCompInitControls(HWND__ *dialog, const ZarvoCompState &s);
void LauncherZarvoCompReadControls(HWND__ *dialog, ZarvoCompState *s);
void LauncherZarvoCompEnableControls(HWND__ *dialog);
// Builds the switches and stores them; 1 when an output name was given.
int LauncherZarvoCompBuildSwitches(HWND__ *dialog);
void LauncherZarvoCompBrowseOutput(HWND__ *dialog);
intptr_t __stdcall LauncherZarvoCompDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                            intptr_t lParam);

// Popup menus at the button: the new choice, the old one when nothing was picked.
int LauncherAlphaMenu(HWND__ *button, int choice, int *noWarning, int *noZeroWeight);
int LauncherDeblockMenu(HWND__ *button, int choice);
int LauncherSlicesMenu(HWND__ *button, int choice);
int LauncherVaqMenu(HWND__ *button, int choice);
int LauncherScalingMenu(HWND__ *button, int choice);

// The remembered switches, extra switches and hint text of this launcher process.
struct ZarvoCompMemory {
  std::string switches, extra, hint;
  int loaded;
};
extern ZarvoCompMemory g_zarvoComp;

// The lines of one run: the start line for "&Zarvo", or the batch lines ("cd" first). hints are
// the hint switches, one per job (empty texts when there is no hint).
std::string LauncherZarvoCompRunLine(const char *programFolder, int gen2, const std::string &names,
                                     const std::string &switches, const std::string &extra,
                                     const std::string &hint, intptr_t frame);
std::string LauncherZarvoCompJobLine(int gen2, const std::string &names,
                                     const std::string &switches, const std::string &extra,
                                     const std::string &hint);

// The "&Zarvo" button: selection check, the dialog, then the run or the batch jobs.
void LauncherZarvoCompRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection);

// Seam: called with the dialog once it is filled (tests drive it from here).
extern void (*LauncherZarvoCompShowHook)(HWND__ *dialog);
