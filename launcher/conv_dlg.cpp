// The converter option dialog "ZARVOVDLG": switches read into a record of control states and
// built back from it, the output name kept in step with the output type and the two "Convert"
// boxes, the converter run at once or its jobs handed to the batch editor.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/mixdrost_dlg.h"
#include "launcher/playconv_dlg.h"
#include "launcher/zarvocomp_dlg.h"
#include "tools/tools.h"

namespace {

// Numbers of the dialog's controls. CV_EVEN and CV_ODD must stay adjacent, because the code that
// empties a group walks from the first to the last. The runs 564 to 567 and 571 to 574 are used as
// bare numbers under the same condition.
enum {
  CV_OUTPUT = 500, CV_BROWSE = 501, CV_TYPE = 502, CV_OVERWRITE = 503, CV_VIDEO = 504,
  CV_AUDIO = 551, CV_TRACK = 554, CV_SCALING = 575, CV_ALPHA = 581, CV_DENOISE = 599,
  CV_EVEN = 589, CV_ODD = 590, CV_BLENDED = 591, CV_GROUP = 1500, CV_BATCH = 620,
  CV_HELP = 601, CV_FAQ = 602, CV_DEFAULTS = 600,
};

// Ties a switch letter to the edit box that holds its value. Reading and building both walk the
// same tables, so an entry added there works in both directions.
struct TextSwitch {
  char letter;
  int id;
};
// Text switches in the order they are built, up to the de-noise box.
const TextSwitch kVideoTexts[] = {{'f', 507}, {'a', 509}, {'s', 512}, {'e', 514}, {'x', 517},
                                  {'y', 519}, {'w', 521}, {'h', 523}, {'(', 577}, {')', 579},
                                  {'{', 583}, {'}', 587}, {'[', 593}, {']', 595}, {':', 585}};
const TextSwitch kAudioTexts[] = {{'j', 556}, {'k', 558}, {'m', 560}, {'r', 563}};
// Indexed by the position of the checked box in 564 to 567, so the order must match the format
// number worked out from /b and /c when switches are read.
const char *const kFormats[] = {" /b8 /c1", " /b8 /c2", " /b16 /c1", " /b16 /c2"};

// The take-out parsers compare with the upper-case letter.
std::string TakeText(char *t, char letter)
{
  // A value cut out of the text cannot be longer than the text, so this size is enough.
  std::vector<char> value(std::strlen(t) + 1, 0);
  UtilTakeTextSwitch(t, letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter, value.data(), value.size(), "");
  return value.data();
}

// An empty box writes no switch at all. Letter f with "30" appends " /f30".
void PutText(std::string *out, char letter, const std::string &v)
{
  if (!v.empty())
    *out += std::string(" /") + letter + v;
}

// The search gives the name's length when there is no extension, which yields an empty string
// here; "clip.avi" yields "avi".
std::string ExtensionOf(const std::string &name)
{
  size_t dot = LauncherFindExtension(name.c_str());
  return dot < name.size() ? name.substr(dot + 1) : std::string();
}

// Indexed directly by the alpha choice, which therefore has to stay within 0 to 3.
const char *const kAlphaCaptions[] = {
    "Click for alpha plane options (currently not processing alpha)...",
    "Use alpha plane unchanged from input file.",
    "Use alpha plane and convert to pre-multiplied alpha.",
    "Use alpha plane, filter as pre-multiplied, but compress as standard alpha."};

}  // namespace

// Resets the controls from a switch string, with null read as empty. Only the output name survives
// the clearing; the output type, batch mode and input name are not touched. The parsers work on a
// private copy, so the caller's string stays as it was.
void LauncherZarvoConvInitControls(LauncherConvState *s, const char *switches)
{
  LauncherControlStates &c = s->c;
  std::string output = c.texts[CV_OUTPUT];
  c.texts.clear();
  c.values.clear();
  c.texts[CV_OUTPUT] = output;
  const char *from = switches ? switches : "";
  std::vector<char> copy(from, from + std::strlen(from) + 1);
  char *t = copy.data();
  c.values[CV_OVERWRITE] = UtilTakeFlagSwitch(t, 'O');
  for (const TextSwitch &x : kVideoTexts)
    c.texts[x.id] = TakeText(t, x.letter);
  for (const TextSwitch &x : kAudioTexts)
    c.texts[x.id] = TakeText(t, x.letter);
  c.texts[570] = TakeText(t, 'G');
  // The plain flag form is tried only when the numeric form gives zero.
  c.values[CV_DENOISE] = UtilTakeIntSwitch(t, '~', 0) != 0 || UtilTakeFlagSwitch(t, '~');
  // The low three bits choose the field and bit 8 adds blending: 9 checks even and blended, 10
  // checks odd and blended.
  int32_t lines = UtilTakeIntSwitch(t, ';', 0);
  c.values[CV_EVEN] = (lines & 7) == 1;
  c.values[CV_ODD] = (lines & 7) == 2;
  c.values[CV_BLENDED] = (lines & 8) != 0;
  c.values[CV_VIDEO] = !UtilTakeFlagSwitch(t, 'V');
  int32_t bits = UtilTakeIntSwitch(t, 'B', 0);
  // Gives 1 to 4 for the four format boxes. With /b16 /c2 the sum is 3 + 2 / 2 = 4, which checks
  // box 567; 0 checks none.
  int32_t format = (bits == 8 ? 1 : bits == 16 ? 3 : 0) + UtilTakeIntSwitch(t, 'C', 0) / 2;
  for (int i = 1; i <= 4; i++)
    c.values[564 + i - 1] = format == i;
  int32_t as = UtilTakeIntSwitch(t, 'L', 0);
  for (int i = 1; i <= 4; i++)
    c.values[571 + i - 1] = as == i;
  // -1 means no audio. Zero or a missing switch leaves audio on with an empty track box.
  int32_t track = UtilTakeIntSwitch(t, 'N', 0);
  c.values[CV_AUDIO] = track != -1;
  c.texts[CV_TRACK] = track > 0 ? std::to_string(track) : std::string();
  // One decimal number packs three settings. 12100 means the warning is off (1), alpha choice 2
  // and scaling 1 (the remaining 100).
  int32_t z = UtilTakeIntSwitch(t, 'Z', 0);
  s->noAlphaWarning = z / 10000 != 0;
  s->alpha = (z % 10000) / 1000;
  // A thousands digit of 4 to 9, or a negative number, falls back to no alpha.
  if (s->alpha < 0 || s->alpha > 3)
    s->alpha = 0;
  s->scaling = z % 1000 >= 200 ? 2 : z % 1000 >= 100 ? 1 : 0;
  // Has to come last, since the output name depends on the video and audio boxes set above.
  LauncherZarvoConvUpdateOutputKind(s);
}

// The reverse of LauncherZarvoConvInitControls. The switches are filled in even when the result is
// 0, which only says that the output name is empty.
int LauncherZarvoConvBuildSwitches(const LauncherConvState &s, std::string *switches,
                                   std::string *output)
{
  const LauncherControlStates &c = s.c;
  std::string out = c.Text(CV_OUTPUT);
  // A lone "clip" of default type becomes "clip.avi". An empty name stays empty so that the caller
  // can refuse it, and in batch mode the text is a directory and gets no extension.
  if (!s.batchMode && s.outputType == CONV_TYPE_DEFAULT && !out.empty() &&
      LauncherFindExtension(out.c_str()) == out.size())
    out += ".avi";
  *output = out;
  std::string &w = *switches;
  w.clear();
  if (c.Value(CV_OVERWRITE))
    w += " /o";
  for (const TextSwitch &x : kVideoTexts)
    PutText(&w, x.letter, c.Text(x.id));
  if (c.Value(CV_DENOISE))
    w += " /~1";
  // Odd wins if both field boxes are set. Odd with blended gives 2 + 8 = 10.
  int32_t lines = (c.Value(CV_ODD) ? 2 : c.Value(CV_EVEN) ? 1 : 0) + (c.Value(CV_BLENDED) ? 8 : 0);
  if (lines)
    w += " /;" + std::to_string(lines);
  // The switch turns video off, so it is written when the box is clear.
  if (!c.Value(CV_VIDEO))
    w += " /v";
  for (const TextSwitch &x : kAudioTexts)
    PutText(&w, x.letter, c.Text(x.id));
  // Only the first checked box counts, so two formats are never written.
  for (int i = 0; i < 4; i++)
    if (c.Value(564 + i)) {
      w += kFormats[i];
      break;
    }
  PutText(&w, 'g', c.Text(570));
  for (int i = 0; i < 4; i++)
    if (c.Value(571 + i)) {
      w += " /l" + std::to_string(i + 1);
      break;
    }
  if (c.Value(CV_AUDIO))
    PutText(&w, 'n', c.Text(CV_TRACK));
  else
    w += " /n-1";
  // Packs the digits that the reader splits again: scaling 2, alpha 3 and the warning off give 200
  // + 3000 + 10000 = 13200. A sum of zero needs no switch.
  int32_t z = (s.scaling == 1 ? 100 : s.scaling == 2 ? 200 : 0) + s.alpha * 1000 +
              (s.noAlphaWarning ? 10000 : 0);
  if (z)
    w += " /z" + std::to_string(z);
  return !out.empty();
}

// An explicit type decides alone; the kinds follow the types at a distance of two, so both lists
// must keep the same order. For the default type the boxes decide, and having neither set counts
// as video. Then the file picker gets AVI, while a derived name gets MP4.
int32_t LauncherZarvoConvOutputKind(const LauncherConvState &s, int forPicker)
{
  if (s.outputType > CONV_TYPE_DEFAULT && s.outputType < CONV_TYPE_COUNT)
    return s.outputType + 2;
  bool video = s.c.Value(CV_VIDEO) || !s.c.Value(CV_AUDIO);
  if (!video)
    return LAUNCHER_OUT_WAV;
  return forPicker ? LAUNCHER_OUT_AVI : LAUNCHER_OUT_MP4;
}

// Derives the output name again after a change of type or boxes. In batch mode the field holds a
// directory and is left alone, and an empty name stays empty.
void LauncherZarvoConvUpdateOutputKind(LauncherConvState *s)
{
  if (s->batchMode)
    return;
  std::string name = s->c.texts[CV_OUTPUT];
  // The name is first taken back towards the input's: a leading "New_" goes, in upper or lower
  // case, and the input's extension returns. For the input clip.avi, "New_clip.mp4" is passed on
  // as "clip.avi".
  size_t at = LauncherFileNameOffset(name.c_str());
  if (_strnicmp(name.c_str() + at, "New_", 4) == 0)
    name.erase(at, 4);
  if (name.empty())
    return;
  name = LauncherReplaceExtension(name, ExtensionOf(s->input).c_str());
  s->c.texts[CV_OUTPUT] = LauncherMakeOutputName(name, LauncherZarvoConvOutputKind(*s, 0));
}

// Makes the boxes agree with the type before the name is derived from them. Picture types need
// video and drop audio, WAV does the opposite, AVI and MP4 only force video on, and the default
// type changes neither box.
void LauncherZarvoConvChooseType(LauncherConvState *s, int32_t type)
{
  s->outputType = type;
  if (type == CONV_TYPE_AVI || type == CONV_TYPE_MP4 || type >= CONV_TYPE_BMP)
    s->c.values[CV_VIDEO] = 1;
  if (type >= CONV_TYPE_BMP)
    s->c.values[CV_AUDIO] = 0;
  if (type == CONV_TYPE_WAV) {
    s->c.values[CV_VIDEO] = 0;
    s->c.values[CV_AUDIO] = 1;
  }
  LauncherZarvoConvUpdateOutputKind(s);
}

// Expects the new box states to be in the record already. A toggle that conflicts with the
// explicit type returns it to default, so that the boxes decide the kind again.
void LauncherZarvoConvToggled(LauncherConvState *s, int id)
{
  if (id == CV_VIDEO && s->outputType == CONV_TYPE_AVI)
    s->outputType = CONV_TYPE_DEFAULT;
  if (id == CV_AUDIO && (s->outputType == CONV_TYPE_MP4 || s->outputType >= CONV_TYPE_BMP))
    s->outputType = CONV_TYPE_DEFAULT;
  LauncherZarvoConvUpdateOutputKind(s);
}

// The program folder must end in a separator, since the executable's name is appended directly.
// Both paths are quoted in every case, and the owner window travels as a decimal number after /#.
std::string LauncherZarvoConvCommand(const std::string &input, const std::string &output,
                                     const std::string &switches, HWND__ *owner)
{
  return "\"" + std::string(g_launcherProgramFolder) + "VelkVideo64.exe\" ZarvoConv \"" + input +
         "\" \"" + output + "\" " + switches + " /#" + std::to_string(intptr_t(owner));
}

// The first line changes to the folder, and one conversion line follows for each input. Outside
// batch mode the selection is a single name and is not split, so spaces in it do no harm.
std::vector<std::string> LauncherZarvoConvBatchLines(const char *folder, const char *selection,
                                                     const std::string &output,
                                                     const std::string &switches, int batchMode,
                                                     int32_t kind)
{
  std::vector<std::string> lines;
  lines.push_back(LauncherTrimmed(std::string("cd ") + folder));
  std::string quotedIn, quotedOut;
  auto add = [&](const std::string &name, const std::string &out) {
    LauncherQuoteIfSpaces(&quotedIn, name.c_str());
    LauncherQuoteIfSpaces(&quotedOut, out.c_str());
    lines.push_back(LauncherTrimmed("ZarvoConv " + quotedIn + " " + quotedOut + " " + switches));
  };
  if (!batchMode) {
    add(selection, output);  // the one input name as it stands
    return lines;
  }
  std::string name;
  // The last name can arrive together with the null that ends the loop, so it is tested after the
  // call and not by the loop condition.
  for (const char *p = selection; p;) {
    p = LauncherNextToken(&name, p);
    // The input's own folder part is dropped: sub\a.avi with output D:\out goes on as
    // D:\out\a.avi, then gets its name for the kind and is made relative to the folder.
    if (!name.empty())
      add(name, LauncherRelativeToFolder(
                    LauncherMakeOutputName(
                        output + "\\" + name.substr(LauncherFileNameOffset(name.c_str())), kind)
                        .c_str(),
                    folder));
  }
  return lines;
}

namespace {

// State of one dialog run, held on the stack of LauncherZarvoConvRun. The remembered pointer is
// borrowed and must refer to a buffer of LAUNCHER_SWITCHES_SIZE bytes, because Build stores the
// switches there.
struct ConvDialog {
  LauncherConvState s;
  HWND frame;
  std::string selection;
  char *remembered;
  int chosen;
  std::string switches, output;
};

// Stands in for the stored switches when there are no settings, so they last only as long as the
// process.
char g_zarvoConvAlone[LAUNCHER_SWITCHES_SIZE] = "/z";

// Lists the controls copied both ways between dialog and record. Alpha and scaling are left out
// because each has more than two states, which a check box cannot give back; their numbers live in
// the record alone.
std::vector<LauncherControlDesc> ConvTable()
{
  std::vector<LauncherControlDesc> t;
  for (int id : {500, 507, 509, 512, 514, 517, 519, 521, 523, 577, 579, 583, 587, 593, 595, 585,
                 556, 558, 560, 563, 570, 554})
    t.push_back({id, LAUNCHER_CTL_EDIT});
  for (int id : {503, 599, 589, 590, 591, 504, 564, 565, 566, 567, 571, 572, 573, 574, 551})
    t.push_back({id, LAUNCHER_CTL_CHECK});
  return t;
}

void ShowState(HWND dialog, const LauncherConvState &s)
{
  LauncherControlsToDialog(dialog, ConvTable(), s.c);
  const bool video = s.c.Value(CV_VIDEO), audio = s.c.Value(CV_AUDIO);
  // Grays the options of a part that is switched off. Box 551 falls between the ranges on purpose:
  // it is the audio box itself and must stay usable to turn audio on again.
  for (int id = 505; id <= 599; id++) {
    if ((id >= 505 && id <= 550) || id >= 575)
      EnableWindow(GetDlgItem(dialog, id), video);
    else if (id >= 552 && id <= 574)
      EnableWindow(GetDlgItem(dialog, id), audio);
  }
  SetDlgItemTextA(dialog, CV_ALPHA, kAlphaCaptions[s.alpha]);
  // The box shows only whether a choice other than 0 is active.
  CheckDlgButton(dialog, CV_ALPHA, s.alpha ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, CV_SCALING, s.scaling ? BST_CHECKED : BST_UNCHECKED);
}

void ReadState(HWND dialog, LauncherConvState *s)
{
  LauncherControlsFromDialog(dialog, ConvTable(), &s->c);
}

// Shows a popup menu at the button and returns the picked command, or 0.
int PopupAt(HWND dialog, int buttonId, HMENU menu)
{
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, buttonId), &r);
  // TPM_RETURNCMD hands the command back as the result instead of posting it to the dialog; a
  // dismissed menu gives 0.
  int picked = TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RETURNCMD | TPM_NONOTIFY, r.left + 16,
                              r.top - 16, 0, dialog, nullptr);
  // The menu is used up here, so callers must not touch it afterwards.
  DestroyMenu(menu);
  return picked;
}

// Over a frame 800 wide at 100, a dialog 400 wide lands at 100 + 400 / 2 = 300. Without a frame
// the dialog stays where it is.
void Centre(HWND dialog, HWND over)
{
  RECT o, r;
  if (over && GetWindowRect(over, &o) && GetWindowRect(dialog, &r))
    SetWindowPos(dialog, nullptr, o.left + ((o.right - o.left) - (r.right - r.left)) / 2,
                 o.top + ((o.bottom - o.top) - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

void Fill(HWND dialog, ConvDialog *d)
{
  LauncherZarvoConvInitControls(&d->s, d->remembered);
  ShowState(dialog, d->s);
}

// Reads and remembers the switches; 1 when an output name was given.
int Build(HWND dialog, ConvDialog *d)
{
  ReadState(dialog, &d->s);
  int named = LauncherZarvoConvBuildSwitches(d->s, &d->switches, &d->output);
  // Stored even when no output name was given, so that a refused OK or a Cancel still keeps the
  // options.
  LauncherStoreSwitches(d->remembered, LAUNCHER_SWITCHES_SIZE, d->switches);
  return named;
}

INT_PTR CALLBACK ConvProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
  // Null until WM_INITDIALOG has stored the pointer; messages that come earlier are turned away
  // below.
  ConvDialog *d = reinterpret_cast<ConvDialog *>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    d = reinterpret_cast<ConvDialog *>(lParam);
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetWindowTextA(dialog, ("Zarvo Converter - " + d->s.input + " ...").c_str());
    Centre(dialog, d->frame);
    if (d->s.batchMode) {
      SetDlgItemTextA(dialog, CV_GROUP, " &Output directory info: ");
      // Several inputs cannot be run at once from here; they can only go to the batch editor.
      EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    }
    Fill(dialog, d);
    return TRUE;
  }
  if (message != WM_COMMAND || !d)
    return FALSE;
  const int id = LOWORD(wParam);
  switch (id) {
  case IDOK:
  case CV_BATCH:
    // Without an output name the dialog stays open for another try.
    if (!Build(dialog, d)) {
      LauncherNotice(dialog, "No output filename chosen.");
      return TRUE;
    }
    d->chosen = id;
    EndDialog(dialog, id);
    return TRUE;
  case IDCANCEL:
    // The result is ignored, as the call only serves to remember the switches.
    Build(dialog, d);
    d->chosen = IDCANCEL;
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  case CV_DEFAULTS:
    // Reading first saves a freshly typed output name, which Fill then carries over while
    // everything else is reset by the emptied switches.
    ReadState(dialog, &d->s);
    d->remembered[0] = 0;
    Fill(dialog, d);
    return TRUE;
  case CV_HELP:
    LauncherOpenHelpTopic("con");
    return TRUE;
  case CV_FAQ:
    LauncherOpenZarvoFaq();
    return TRUE;
  case CV_BROWSE:
    ReadState(dialog, &d->s);
    if (LauncherZarvoConvBrowseOutput(dialog, &d->s))
      ShowState(dialog, d->s);
    return TRUE;
  case CV_TYPE:
    // Here and in the cases below, the dialog is read before the record changes. Otherwise
    // ShowState would put old values over what the user has just entered.
    ReadState(dialog, &d->s);
    // A dismissed menu returns the current type, whose box rules are then applied again.
    LauncherZarvoConvChooseType(&d->s, LauncherOutputTypeMenu(dialog, CV_TYPE, d->s.outputType));
    ShowState(dialog, d->s);
    return TRUE;
  case CV_ALPHA:
    ReadState(dialog, &d->s);
    d->s.alpha = LauncherConvAlphaMenu(dialog, CV_ALPHA, d->s.alpha, &d->s.noAlphaWarning);
    ShowState(dialog, d->s);
    return TRUE;
  case CV_SCALING:
    ReadState(dialog, &d->s);
    d->s.scaling = LauncherScalingMenu(GetDlgItem(dialog, CV_SCALING), d->s.scaling);
    ShowState(dialog, d->s);
    return TRUE;
  case CV_VIDEO:
  case CV_AUDIO:
    ReadState(dialog, &d->s);
    LauncherZarvoConvToggled(&d->s, id);
    ShowState(dialog, d->s);
    return TRUE;
  case 564: case 565: case 566: case 567:
  case 571: case 572: case 573: case 574:
  case CV_EVEN: case CV_ODD: {
    // Groups that can be emptied: a press clears the others and toggles itself.
    const int first = id >= 571 ? 571 : id >= 564 ? 564 : CV_EVEN;
    const int last = id >= 571 ? 574 : id >= 564 ? 567 : CV_ODD;
    // Runs only when the press left the box checked, so a second press empties the group. Checking
    // 566 clears 564, 565 and 567.
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED)
      for (int other = first; other <= last; other++)
        if (other != id)
          CheckDlgButton(dialog, other, BST_UNCHECKED);
    return TRUE;
  }
  default:
    return FALSE;
  }
}

}  // namespace

// Makes the file-local procedure reachable from other units.
intptr_t LauncherZarvoConvDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam)
{
  return ConvProc(dialog, message, wParam, lParam);
}

int LauncherZarvoConvBrowseOutput(HWND__ *dialog, LauncherConvState *s)
{
  char name[260];
  // Names longer than 259 characters are cut to fit.
  std::snprintf(name, sizeof name, "%s", s->c.Text(CV_OUTPUT).c_str());
  int chosen;
  if (s->batchMode) {
    chosen = LauncherBrowseFolder(name, "Choose the output directory...", dialog);
  } else {
    // The picker starts from the name without its extension. If there is none, this only rewrites
    // the terminating zero.
    name[LauncherFindExtension(name)] = 0;
    chosen = LauncherChooseOutputFile(name, LauncherZarvoConvOutputKind(*s, 1),
                                      "Choose the output filename...", dialog);
  }
  // A cancelled picker leaves the output name as it was.
  if (chosen)
    s->c.texts[CV_OUTPUT] = name;
  return chosen;
}

// Returns the new alpha choice, or the old one when the menu is dismissed. The warning setting is
// changed in place through the pointer.
int32_t LauncherConvAlphaMenu(HWND__ *dialog, int buttonId, int32_t alpha, int *noAlphaWarning)
{
  static const char *const items[] = {
      "Do not include the alpha plane",
      "Include the alpha plane (and leave it unchanged, directly from the input file)",
      "Include the alpha plane and convert to pre-multiplied alpha",
      "Include the alpha plane, filter it as pre-multiplied, and then convert back to standard "
      "alpha (Recommended setting)"};
  HMENU menu = CreatePopupMenu();
  // Commands start at 1000 because 0 already means that nothing was picked.
  for (int i = 0; i < 4; i++)
    AppendMenuA(menu, MF_STRING | (i == alpha ? MF_CHECKED : 0), UINT_PTR(1000 + i), items[i]);
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (*noAlphaWarning ? MF_CHECKED : 0), 1010,
              "Disable warning that appears when requesting alpha and there is no alpha present "
              "in the input file.");
  int picked = PopupAt(dialog, buttonId, menu);
  if (picked == 1010) {
    *noAlphaWarning = !*noAlphaWarning;  // the toggle leaves the choice alone
    return alpha;
  }
  return picked >= 1000 && picked < 1004 ? picked - 1000 : alpha;
}

int32_t LauncherOutputTypeMenu(HWND__ *dialog, int buttonId, int32_t type)
{
  // An item's position is its type number, so the list must keep the order of the types and hold
  // CONV_TYPE_COUNT entries.
  static const char *const items[] = {"Default",    "AVI file",   "WAV file",   "MP4 file",
                                      "BMP files",  "GIF files",  "JPEG files", "TGA files",
                                      "TIFF files", "EXR files",  "PNG files"};
  HMENU menu = CreatePopupMenu();
  for (int i = 0; i < CONV_TYPE_COUNT; i++)
    AppendMenuA(menu, MF_STRING | (i == type ? MF_CHECKED : 0), UINT_PTR(1000 + i), items[i]);
  int picked = PopupAt(dialog, buttonId, menu);
  return picked >= 1000 ? picked - 1000 : type;
}

// Shows the dialog for the selection and acts on how it was closed. Cancel, or a selection that
// fails the check, starts nothing.
void LauncherZarvoConvRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  ConvDialog d{};
  d.frame = frame;
  d.selection = selection ? selection : "";
  std::string first;
  int batch = 0;
  if (!LauncherCheckSelection(&first, d.selection.c_str(), &batch))
    return;
  LauncherSettings *settings = g_launcher.settings;
  const char *path = settings ? settings->path : "";
  d.s.batchMode = batch;
  if (batch) {
    d.s.c.texts[CV_OUTPUT] = path;
  } else {
    LauncherAskSequence(&first);
    d.s.c.texts[CV_OUTPUT] = LauncherMakeOutputName(first, LAUNCHER_OUT_AVI);
  }
  d.s.input = first;
  d.remembered = settings ? settings->zarvoConv : g_zarvoConvAlone;
  // The call returns only after the dialog has closed, so the pointer to the local record stays
  // valid throughout.
  DialogBoxParamA(instance, "ZARVOVDLG", frame, ConvProc, reinterpret_cast<LPARAM>(&d));
  if (d.chosen == IDOK) {
    // Set before the start so that relative names in the command are resolved against the
    // launcher's folder.
    SetCurrentDirectoryA(path);
    std::string command = LauncherZarvoConvCommand(first, d.output, d.switches, frame);
    // The runner gets a writable copy, which needs its own terminating zero.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    LauncherRunCommand("Zarvo Converter", line.data());
  } else if (d.chosen == CV_BATCH) {
    // A single input uses the checked name, including what LauncherAskSequence may have made of
    // it, and not the raw selection.
    const std::string inputs = batch ? d.selection : first;
    for (const std::string &l :
         LauncherZarvoConvBatchLines(path, inputs.c_str(), d.output, d.switches, batch,
                                     LauncherZarvoConvOutputKind(d.s, 0)))
      LauncherSendToBatch(l.c_str());
  }
}
