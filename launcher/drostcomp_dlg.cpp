// The Drosset compressor options dialog around the `drost` tool.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/mixdrost_dlg.h"
#include "launcher/zarvocomp_dlg.h"

// Translates between the switch text of the `drost` tool and the controls of its dialog, with a
// LauncherDlgRecord in the middle. Opening parses the switches into a record and applies it;
// closing reads the controls back into a record and builds the switches from that.
// LauncherDrostCompRun drives this: it checks the selection, runs the modal dialog on a local
// state that g_comp points to, then starts the tool or sends lines to the batch editor. These
// zero-ended lists name the controls to read, so a new control has to be entered here as well as
// in both translations.
const int32_t kLauncherDrostCompTextIds[] = {500, 506, 507, 525, 526, 511, 508, 509, 522, 570,
                                             510, 517, 518, 519, 520, 578, 580, 589, 595, 596,
                                             594, 593, 515, 516, 521, 559, 528, 530, 532, 534,
                                             585, 0};
const int32_t kLauncherDrostCompCheckIds[] = {503, 504, 505, 523, 524, 502, 587, 576, 513, 514,
                                              699, 597, 598, 599, 561, 562, 563, 564, 583, 584,
                                              536, 537, 538, 540, 541, 542, 544, 545, 546, 588,
                                              0};

namespace {

// Gives an empty string without settings, so callers can test the first character and need no null
// check.
const char *Folder() { return g_launcher.settings ? g_launcher.settings->path : ""; }

// The switch helpers work on a writable, null-ended line, so the text is copied; the readers below
// share that one copy.
struct SwitchText {
  std::vector<char> buffer;
  explicit SwitchText(const std::string &s) : buffer(s.begin(), s.end()) { buffer.push_back(0); }
  // The value buffer is larger than the whole line, so a value cannot outgrow it. A missing switch
  // gives the default text as it stands.
  std::string Take(int letter, const char *defaultText = "")
  {
    std::vector<char> value(buffer.size() + 1);
    if (UtilTakeTextSwitch(buffer.data(), letter, value.data(), value.size(), defaultText))
      return LauncherTrimmed(value.data());
    return defaultText;
  }
  int32_t Int(int letter, int32_t defaultValue)
  {
    return UtilTakeIntSwitch(buffer.data(), letter, defaultValue);
  }
  int Flag(int letter) { return UtilTakeFlagSwitch(buffer.data(), letter); }
};

// An empty value leaves the switch out altogether, so an emptied edit falls back to the tool's
// default. With "v" and "8" it adds " /v8".
void Append(std::string *s, const char *sw, const std::string &value)
{
  if (!value.empty())
    *s += std::string(" /") + sw + value;
}

// Sets a run of neighbouring ids like a radio group. A value outside the run, such as the 0 the
// callers pass, clears the whole group.
void CheckOne(LauncherDlgRecord *r, int32_t first, int32_t last, int32_t which)
{
  for (int32_t id = first; id <= last; ++id)
    r->check[id] = id == which;
}

}  // namespace

// Works on the record alone, so the same rules serve the first filling and the live dialog. Button
// 587 rules the audio controls, and the four rate edits each follow the button in front of them.
void LauncherDrostCompEnableRecord(LauncherDlgRecord *r)
{
  int audio = r->Checked(587);
  for (int32_t id : {511, 559, 561, 562, 563, 564, 590, 591, 592})
    r->enabled[id] = audio;
  r->enabled[506] = r->Checked(503);
  r->enabled[507] = r->Checked(504);
  r->enabled[525] = r->Checked(523);
  r->enabled[526] = r->Checked(524);
}

// The reverse of LauncherDrostCompBuildRecord: what is split over several controls here is put
// together there, so the two must change together. It also resets the state's scaling from the
// switches.
void LauncherDrostCompFillRecord(LauncherDlgRecord *r, LauncherDrostCompState *s)
{
  SwitchText t(s->switches);
  r->title = "Drosset Compressor - " + s->input + " ...";
  r->text[521] = s->hint;
  r->text[LAUNCHER_DROSTCOMP_OUTPUT_GROUP] =
      s->batch ? " &Output directory info: " : " &Output file info: ";
  // A batch cannot be run directly; with IDOK disabled, the dialog ends through 620 or Cancel.
  r->enabled[IDOK] = !s->batch;
  r->text[500] = s->batch ? Folder() : LauncherMakeOutputName(s->input, LAUNCHER_OUT_DRS);
  r->check[502] = t.Flag('O');
  // One number serves three buttons, and its size alone tells which: above 200 it is 503 with edit
  // 506, from 1 to 200 it is 504 with edit 507, and 0 is 505. A negative number checks none.
  // Without the switch, 250000 leads to 503.
  int32_t n = t.Int('N', 250000);
  CheckOne(r, 503, 505, n > 200 ? 503 : n >= 1 ? 504 : n == 0 ? 505 : 0);
  if (n > 200)
    r->text[506] = std::to_string(n);
  else if (n >= 1)
    r->text[507] = std::to_string(n);
  // The ratio is worked out in whole tenths, in 64 bits so that the multiplication cannot
  // overflow. The default 3:1 gives 30 and shows as "3.0"; a zero denominator gives 0 and shows as
  // "0.0".
  int32_t num = 3, den = 1;
  UtilTakeRatioSwitch(t.buffer.data(), 'M', &num, &den, 3, 1);
  int64_t tenths = den ? int64_t(num) * 10 / den : 0;
  r->check[523] = tenths <= 100;
  r->check[524] = tenths > 100;
  // Above 10.0 the ratio moves to the other edit as a whole number: 25:2 gives 125 tenths and
  // shows as "12".
  if (tenths > 100) {
    r->text[526] = std::to_string(tenths / 10);
  } else {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%i.%i", int(tenths / 10), int(tenths % 10));
    r->text[525] = den ? ratio : "0.0";
  }
  // The value -1 means no audio. Otherwise the last two digits are the level and a hundreds part
  // checks 576: 104 gives level 4 with 576 checked. 204 gives the same, and so is written back as
  // 104.
  int32_t l = t.Int('L', 0);
  r->check[587] = l != -1;
  if (l != -1) {
    r->check[576] = l / 100 != 0;
    r->text[511] = std::to_string((l >= 200 ? l - 100 : l) % 100);
  }
  r->text[508] = t.Take('V', "8");
  r->text[509] = t.Take('F');
  r->text[522] = t.Take('A');
  r->text[570] = t.Take('J');
  r->text[510] = t.Take('K');
  int32_t p = t.Int('P', 0);
  r->check[513] = p == 1;
  r->check[514] = p == 2;
  static const struct {
    int letter;
    int32_t id;
  } kTexts[] = {{'X', 517}, {'Y', 518}, {'W', 519}, {'H', 520}, {'(', 578}, {')', 580},
                {'{', 589}, {'}', 595}, {'[', 596}, {']', 594}, {':', 593}};
  for (const auto &k : kTexts)
    r->text[k.id] = t.Take(k.letter);
  r->check[699] = t.Int('~', 0) != 0;
  // The low three bits choose between 597 and 598, and the bit of value 8 stands on its own. So 10
  // checks 598 and 599.
  int32_t lines = t.Int(';', 0);
  r->check[597] = (lines & 7) == 1;
  r->check[598] = (lines & 7) == 2;
  r->check[599] = (lines & 8) != 0;
  r->text[515] = t.Take('S');
  r->text[516] = t.Take('E');
  r->text[559] = t.Take('R');
  int32_t b = t.Int('B', 0), c = t.Int('C', 0);
  // The four buttons stand in the order of kFormats in LauncherDrostCompBuildRecord. "/b16 /c2"
  // gives 561 + 2 + 1 = 564. With /c alone the first pair is used; with neither switch the result
  // is 0 and no button is checked.
  int32_t format = b == 8 || b == 16 ? 561 + (b == 16 ? 2 : 0) + (c == 2 ? 1 : 0)
                   : c ? 561 + (c == 2 ? 1 : 0)
                       : 0;
  CheckOne(r, 561, 564, format);
  r->text[528] = t.Take('Q');
  r->text[530] = t.Take('I');
  r->text[532] = t.Take('$');
  r->text[534] = t.Take('U');
  // There is no switch for the choice itself: a palette name being there is what selects 584 over
  // 583.
  std::string palette = t.Take('&');
  r->text[585] = palette;
  r->check[583] = palette.empty();
  r->check[584] = !palette.empty();
  int32_t d = t.Int('D', 0), h = t.Int('T', 0);
  CheckOne(r, 536, 538, d >= 0 && d <= 2 ? 536 + d : 0);
  CheckOne(r, 540, 542, h >= 0 && h <= 2 ? 540 + h : 0);
  // One number holds two settings: the hundreds give the scaling, and the rest gives the button,
  // counted from 1. 103 means scaling 1 and a rest of 3, which becomes 2 and checks 546.
  int32_t z = t.Int('Z', 0);
  int32_t kept = z;
  s->scaling = 0;
  if (z >= 200) {
    s->scaling = 2;
    kept = z % 200;
  } else if (z >= 100) {
    s->scaling = 1;
    kept = z - 100;
  }
  // A rest of 0 and a rest of 1 both end at button 544.
  if (kept > 0)
    --kept;
  CheckOne(r, 544, 546, kept >= 0 && kept <= 2 ? 544 + kept : 0);
  r->check[588] = t.Flag('G');
  // This has to come last, because it reads the checks set above.
  LauncherDrostCompEnableRecord(r);
}

// Writes the output name, hint and switches into the state, and returns whether an output name is
// there. The switches are complete even when it returns 0, which lets Cancel keep them.
int LauncherDrostCompBuildRecord(const LauncherDlgRecord &r, LauncherDrostCompState *s)
{
  std::string w;
  s->output = r.Text(500);
  // LauncherFindExtension gives the length of a name without a dot, so the character found there
  // is the terminator: "film" becomes "film.drs" and "film.x" stays. In a batch the output is a
  // folder and gets no extension.
  if (!s->batch && !s->output.empty() && !s->output.c_str()[LauncherFindExtension(s->output.c_str())])
    s->output += ".drs";
  // The checked rate button's switch goes out even with its edit emptied.
  if (r.Checked(503))
    w += " /n" + r.Text(506);
  else if (r.Checked(505))
    w += " /n0";
  else if (r.Checked(504))
    w += " /n" + r.Text(507);
  w += " /m" + r.Text(r.Checked(524) ? 526 : 525);
  if (r.Checked(502))
    w += " /o";
  if (r.Checked(587)) {
    std::string level = r.Text(511);
    // An emptied level counts as 4, which together with 576 gives the usual /l104.
    int32_t l = level.empty() ? 4 : std::atoi(level.c_str());
    w += " /l" + std::to_string(l + (r.Checked(576) ? 100 : 0));
  } else {
    // No audio has to be written out: without the switch LauncherDrostCompFillRecord would read 0
    // and turn audio back on.
    w += " /l-1";
  }
  Append(&w, "v", r.Text(508));
  Append(&w, "f", r.Text(509));
  Append(&w, "a", r.Text(522));
  Append(&w, "j", r.Text(570));
  Append(&w, "k", r.Text(510));
  if (r.Checked(513))
    w += " /p1";
  else if (r.Checked(514))
    w += " /p2";
  Append(&w, "x", r.Text(517));
  Append(&w, "y", r.Text(518));
  Append(&w, "w", r.Text(519));
  Append(&w, "h", r.Text(520));
  Append(&w, "(", r.Text(578));
  Append(&w, ")", r.Text(580));
  Append(&w, "{", r.Text(589));
  Append(&w, "}", r.Text(595));
  Append(&w, "[", r.Text(596));
  Append(&w, "]", r.Text(594));
  Append(&w, ":", r.Text(593));
  if (r.Checked(699))
    w += " /~1";
  int32_t lines = (r.Checked(598) ? 2 : r.Checked(597) ? 1 : 0) + (r.Checked(599) ? 8 : 0);
  if (lines)
    w += " /;" + std::to_string(lines);
  Append(&w, "s", r.Text(515));
  Append(&w, "e", r.Text(516));
  // The hint does not become a switch here; it stays in the state and reaches the tool through a
  // file written by LauncherWriteHintFile.
  auto hint = r.text.find(521);
  s->hint = hint == r.text.end() ? std::string() : hint->second;
  Append(&w, "r", r.Text(559));
  static const char *const kFormats[] = {" /b8 /c1", " /b8 /c2", " /b16 /c1", " /b16 /c2"};
  for (int32_t k = 0; k < 4; ++k)
    if (r.Checked(561 + k)) {
      w += kFormats[k];
      break;
    }
  Append(&w, "q", r.Text(528));
  Append(&w, "i", r.Text(530));
  Append(&w, "$", r.Text(532));
  Append(&w, "u", r.Text(534));
  if (r.Checked(584)) {
    // A palette name with a blank goes in double quotes, or its rest would become the output name.
    const std::string palette = r.Text(585);
    // A slash brings the quotes too, as it could otherwise be taken for the start of the next
    // switch.
    Append(&w, "&", palette.find_first_of(" \t/") == std::string::npos ? palette
                                                                       : '"' + palette + '"');
  }
  if (r.Checked(537))
    w += " /d1";
  else if (r.Checked(538))
    w += " /d2";
  if (r.Checked(541))
    w += " /t1";
  else if (r.Checked(542))
    w += " /t2";
  // Button 545 stands for 2 and 546 for 3, the count from 1 that the parsing takes back. With
  // scaling 2, button 545 gives /z202. Button 544 without scaling gives 0, and the switch is left
  // out.
  int32_t z = (r.Checked(545) ? 2 : r.Checked(546) ? 3 : 0) +
              (s->scaling == 1 ? 100 : s->scaling == 2 ? 200 : 0);
  if (z)
    w += " /z" + std::to_string(z);
  if (r.Checked(588))
    w += " /g";
  s->switches = LauncherTrimmed(w);
  return !s->output.empty();
}

// Returns the switch that hands the hint to the tool. An empty hint needs no file and also gives
// an empty string, so a caller has to look at failed to tell an error from that.
std::string LauncherWriteHintFile(const std::string &hint, int *failed)
{
  *failed = 0;
  if (hint.empty())
    return std::string();
  char folder[MAX_PATH], name[MAX_PATH];
  // GetTempPathA returns the size it needs when the buffer is too small, so a result that does not
  // fit is a failure just like 0. GetTempFileNameA picks a unique name and creates the empty file,
  // which is then opened again for writing.
  DWORD got = GetTempPathA(sizeof folder, folder);
  if (got == 0 || got >= sizeof folder || !GetTempFileNameA(folder, "drh", 0, name)) {
    *failed = 1;
    return std::string();
  }
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD wrote = 0;
  // WriteFile can succeed with fewer bytes than asked for, hence the comparison of the count.
  bool ok = file != INVALID_HANDLE_VALUE &&
            WriteFile(file, hint.data(), DWORD(hint.size()), &wrote, nullptr) &&
            wrote == hint.size();
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  if (!ok) {
    // The file exists since its name was made, so it must be removed even when opening it for
    // writing failed.
    DeleteFileA(name);
    *failed = 1;
    return std::string();
  }
  return std::string("/@\"*") + name + '"';
}

// ---------------------------------------------------------------------------------------------
// The live dialog.

namespace {

LauncherDrostCompState *g_comp;  // the open dialog's state (modal: one at a time)

// Returns a reference because Store assigns through it.
std::string &Remembered()
{
  return LauncherRemembered("DrostComp",
                            g_launcher.settings ? g_launcher.settings->drostComp : nullptr,
                            LAUNCHER_SWITCHES_SIZE,
                            "/l104");
}

// The hint text lives for the launcher process, apart from the Zarvo compressor's.
std::string &RememberedHint()
{
  static std::string hint;
  return hint;
}

// Keeps the switches for the next opening and in the settings, which reach the registry when
// LauncherWriteSettings runs. The hint is not part of the settings.
void Store(const LauncherDrostCompState &s)
{
  Remembered() = s.switches;
  RememberedHint() = s.hint;
  if (LauncherSettings *st = g_launcher.settings)
    LauncherStoreSwitches(st->drostComp, sizeof st->drostComp, s.switches);
}

// The general read comes first; the full hint then replaces what it may have put in for 521.
void ReadLive(HWND dialog, LauncherDlgRecord *r)
{
  LauncherDlgReadRecord(dialog, r, kLauncherDrostCompTextIds, kLauncherDrostCompCheckIds);
  // The hint box is read whole: it has no 255-character bound.
  HWND hint = GetDlgItem(dialog, 521);
  std::vector<char> text(size_t(GetWindowTextLengthA(hint)) + 1);
  GetWindowTextA(hint, text.data(), int(text.size()));
  r->text[521] = text.data();
}

// Lets a second press switch a button off again, so that none of its group is checked. The new
// state is worked out before the group is cleared, since the pressed button belongs to the group.
void ToggleLive(HWND dialog, std::initializer_list<int32_t> group, int32_t pressed)
{
  int now = IsDlgButtonChecked(dialog, pressed) != BST_CHECKED;
  for (int32_t id : group)
    CheckDlgButton(dialog, id, BST_UNCHECKED);
  CheckDlgButton(dialog, pressed, now ? BST_CHECKED : BST_UNCHECKED);
}

// Messages can arrive only usefully while g_comp points to a state; without one they are left to
// the default handling.
intptr_t DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
  if (!g_comp)
    return FALSE;
  switch (message) {
  case WM_INITDIALOG:
    LauncherDlgCentre(dialog);
    LauncherDrostCompInitControls(dialog);
    return TRUE;
  case WM_COMMAND: {
    int id = LOWORD(wParam);
    switch (id) {
    // Both buttons need an output name, and without one the dialog stays open. The id passed to
    // EndDialog tells LauncherDrostCompRun whether to start the tool or to write batch lines.
    case IDOK:
    case 620:
      if (!LauncherDrostCompBuildSwitches(dialog)) {
        LauncherNotice(dialog, "No output name chosen.");
        return TRUE;
      }
      EndDialog(dialog, id);
      return TRUE;
    // Cancel builds the switches too, so that the edits are there at the next opening. A missing
    // output name does not matter here.
    case IDCANCEL:
      LauncherDrostCompBuildSwitches(dialog);
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    // Goes back to the default switches and an empty hint. Filling the controls again also sets
    // the scaling to 0, as "/l104" holds no /z, and puts the proposed output name back.
    case 600:
      g_comp->switches = "/l104";
      g_comp->hint.clear();
      Store(*g_comp);
      for (int32_t clear : {504, 514, 513, 561, 562, 563, 564})
        CheckDlgButton(dialog, clear, BST_UNCHECKED);
      LauncherDrostCompInitControls(dialog);
      return TRUE;
    case 601: LauncherOpenHelpTopic("cws"); return TRUE;
    case 602: LauncherOpenDrostFaq(); return TRUE;
    case 501: LauncherDrostCompBrowseOutput(dialog); return TRUE;
    case 586: LauncherDrostCompBrowsePalette(dialog); return TRUE;
    // The chosen scaling shows in none of the controls that are read back; it waits in the state
    // until the switches are built.
    case 575:
      g_comp->scaling = LauncherScalingMenu(GetDlgItem(dialog, 575), g_comp->scaling);
      return TRUE;
    case 513:
    case 514: ToggleLive(dialog, {513, 514}, id); return TRUE;
    case 597:
    case 598: ToggleLive(dialog, {597, 598}, id); return TRUE;
    case 561:
    case 562:
    case 563:
    case 564: ToggleLive(dialog, {561, 562, 563, 564}, id); return TRUE;
    case 503:
    case 504:
    case 505:
    case 523:
    case 524:
    case 587: LauncherDrostCompEnableControls(dialog); return TRUE;
    default: return TRUE;
    }
  }
  default:
    return FALSE;
  }
}

}  // namespace

void LauncherDrostCompInitControls(HWND__ *dialog)
{
  LauncherDlgRecord r;
  LauncherDrostCompFillRecord(&r, g_comp);
  LauncherDlgApplyRecord(dialog, r);
}

// Stores the result even when no output name was given; the return value tells the caller about
// the name.
int LauncherDrostCompBuildSwitches(HWND__ *dialog)
{
  LauncherDlgRecord r;
  ReadLive(dialog, &r);
  int named = LauncherDrostCompBuildRecord(r, g_comp);
  Store(*g_comp);
  return named;
}

// The checks are read into one record and the enabled states applied from another, so that nothing
// else, such as text being typed, is written back to the dialog.
void LauncherDrostCompEnableControls(HWND__ *dialog)
{
  LauncherDlgRecord r;
  static const int32_t kNoText[] = {0};
  LauncherDlgReadRecord(dialog, &r, kNoText, kLauncherDrostCompCheckIds);
  LauncherDrostCompEnableRecord(&r);
  LauncherDlgRecord only;
  only.enabled = r.enabled;
  LauncherDlgApplyRecord(dialog, only);
}

// The buffer needs its full MAX_PATH size, because LauncherBrowseFolder copies that many bytes
// into it.
void LauncherDrostCompBrowseOutput(HWND__ *dialog)
{
  char name[MAX_PATH];
  GetDlgItemTextA(dialog, 500, name, 256);
  if (g_comp && g_comp->batch) {
    if (LauncherBrowseFolder(name, "Choose the output directory...", dialog))
      SetDlgItemTextA(dialog, 500, name);
    return;
  }
  // Without this cut, "film.drs" would equal the name LauncherChooseOutputFile proposes and come
  // up as "New_film.drs". For a name without an extension it just writes the terminator again.
  name[LauncherFindExtension(name)] = 0;
  if (LauncherChooseOutputFile(name, LAUNCHER_OUT_DRS, "Choose the output Drosset filename...",
                               dialog))
    SetDlgItemTextA(dialog, 500, name);
}

// Filter 2 is the graphics entry of kLauncherMediaFilter. A chosen file also switches from 583 to
// 584, since the name is written out only with 584 checked.
void LauncherDrostCompBrowsePalette(HWND__ *dialog)
{
  std::string name;
  if (LauncherChooseInputFiles(&name, 2, "Choose the input palette filename...", dialog)) {
    SetDlgItemTextA(dialog, 585, name.c_str());
    CheckDlgButton(dialog, 583, BST_UNCHECKED);
    CheckDlgButton(dialog, 584, BST_CHECKED);
  }
}

// Handles one compressor dialog from the selection to the started tool or the batch lines. A
// cancelled dialog leaves nothing behind but the remembered switches and hint.
void LauncherDrostCompRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  std::string first;
  int batch = 0;
  if (!LauncherCheckSelection(&first, selection ? selection : "", &batch))
    return;
  // A sequence is offered for a single file; if accepted, the pattern takes the place of the name
  // and becomes the input.
  if (!batch)
    LauncherAskSequence(&first);
  LauncherDrostCompState state;
  state.input = first;
  state.batch = batch;
  state.scaling = 0;
  state.switches = Remembered();
  state.hint = RememberedHint();
  // Points to a local object, which is sound because DialogBoxParamA returns after the dialog has
  // closed. It is cleared right away so that later messages find no state.
  g_comp = &state;
  INT_PTR result = DialogBoxParamA(instance, "DRSCOMP", frame, reinterpret_cast<DLGPROC>(DlgProc), 0);
  g_comp = nullptr;
  if (result != IDOK && result != 620)
    return;
  const char *path = Folder();
  int failed = 0;
  if (result == IDOK) {
    std::string in = LauncherQuoteName(state.input), out = LauncherQuoteName(state.output);
    // An empty result means the name cannot be quoted. This is tested before the hint file is
    // written, so that giving up here leaves no temporary file.
    if (in.empty() || out.empty()) {
      LauncherNotice(frame, "A file name holds a character that cannot be passed on.");
      return;
    }
    std::string hint = LauncherWriteHintFile(state.hint, &failed);
    if (failed) {
      LauncherNotice(frame, "Couldn't write the temporary hint file.");
      return;
    }
    // Names from the launcher folder come without their path, so the tool has to start with that
    // folder as its current directory.
    if (path[0])
      SetCurrentDirectoryA(path);
    // The frame's handle goes along as a 32-bit number, which is enough as window handles have 32
    // significant bits on 64-bit Windows too.
    std::string line = '"' + std::string(g_launcherProgramFolder) + "VelkVideo64.exe\" Drost " +
                       in + " " + out + " " + state.switches + " " + hint + " /#" +
                       std::to_string(int32_t(intptr_t(frame)));
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    LauncherRunCommand("Drosset Compressor", buffer.data());
    return;
  }
  // Goes first, so that the relative names in the lines after it are taken in the launcher folder.
  LauncherSendToBatch(("cd " + std::string(path)).c_str());
  std::vector<std::string> inputs;
  if (batch) {
    std::string name;
    // LauncherNextToken returns null after the last name, which ends the loop.
    for (const char *p = selection; p;) {
      p = LauncherNextToken(&name, p);
      if (!name.empty())
        inputs.push_back(name);
    }
  } else {
    inputs.push_back(state.input);
  }
  for (const std::string &input : inputs) {
    // Each job names its own hint file: the tool deletes the file it was given when it ends.
    std::string hint = LauncherWriteHintFile(state.hint, &failed);
    if (failed) {
      LauncherNotice(frame, "Couldn't write the temporary hint file.");
      return;
    }
    std::string in, out;
    // In a batch the output field is a folder, and each name is made from the input's file name:
    // "D:\a\x.avi" with output "E:\out" gives "E:\out\x.drs". If the folder is the launcher's own,
    // just "x.drs" remains.
    if (batch) {
      std::string made = LauncherMakeOutputName(
          input.substr(LauncherFileNameOffset(input.c_str())), LAUNCHER_OUT_DRS);
      std::string folder = state.output;
      if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
      LauncherQuoteIfSpaces(&in, input.c_str());
      LauncherQuoteIfSpaces(&out, LauncherRelativeToFolder((folder + made).c_str(), path).c_str());
    } else {
      LauncherQuoteIfSpaces(&in, input.c_str());
      LauncherQuoteIfSpaces(&out, state.output.c_str());
    }
    // Without a hint the line would end in a blank, which the trim takes off.
    LauncherSendToBatch(
        LauncherTrimmed("Drost " + in + " " + out + " " + state.switches + " " + hint).c_str());
  }
}

intptr_t LauncherDrostCompDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam)
{
  return DlgProc(dialog, message, wParam, lParam);
}
