// The mixer options dialogs: the Zarvo and Drosset twins around the `zarvomix` and `drostmix`
// tools, and the control-record helpers shared with the Drosset compressor dialog.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/mixdrost_dlg.h"

// Runs the two mixer option dialogs from a selection to a finished tool command. MixRun finds
// which selected file is the video, puts names and remembered switches in a local state reached
// through g_mix, and opens the modal dialog. Control states pass through a LauncherDlgRecord both
// ways: the fill takes a switch string apart, the build puts switches and names together again.
// The dialog's result decides between starting the program at once and sending a line to the
// batch. Switches outlive the dialog in a map and, when there are settings, cut to fit in their
// fields.
std::string LauncherDlgRecord::Text(int32_t id) const
{
  auto it = text.find(id);
  if (it == text.end())
    return std::string();
  return LauncherTrimmed(it->second.substr(0, 255));
}

// An id the record does not hold counts as unchecked, so a fill may leave out a control that only
// the twin dialog has, as it does with 576 for Zarvo.
int LauncherDlgRecord::Checked(int32_t id) const
{
  auto it = check.find(id);
  return it != check.end() && it->second;
}

// An empty title keeps the one the window has, and a control with no entry in the record is left
// as it is.
void LauncherDlgApplyRecord(HWND__ *dialog, const LauncherDlgRecord &r)
{
  if (!r.title.empty())
    SetWindowTextA(dialog, r.title.c_str());
  for (const auto &t : r.text)
    SetDlgItemTextA(dialog, t.first, t.second.c_str());
  for (const auto &c : r.check)
    CheckDlgButton(dialog, c.first, c.second ? BST_CHECKED : BST_UNCHECKED);
  for (const auto &e : r.enabled)
    if (HWND item = GetDlgItem(dialog, e.first))
      EnableWindow(item, e.second ? TRUE : FALSE);
}

// Both id lists must end in 0, which is why 0 can't serve as a control id here. Entries of the
// record under other ids are kept.
void LauncherDlgReadRecord(HWND__ *dialog, LauncherDlgRecord *r, const int32_t *textIds,
                           const int32_t *checkIds)
{
  for (; *textIds; ++textIds) {
    char buffer[256];
    GetDlgItemTextA(dialog, *textIds, buffer, sizeof buffer);
    r->text[*textIds] = buffer;
  }
  for (; *checkIds; ++checkIds)
    r->check[*checkIds] = IsDlgButtonChecked(dialog, *checkIds) == BST_CHECKED;
}

// The size counts the terminator, so at most size - 1 characters are kept. With size 12, "/l4 /n20
// /d300" (14 characters) is cut at the blank at index 8 and "/l4 /n20" is stored.
void LauncherStoreSwitches(char *field, size_t size, const std::string &switches)
{
  std::string kept = switches;
  if (kept.size() >= size) {
    // Cut before the switch that would not fit whole, so no switch changes its value.
    size_t cut = kept.rfind(" /", size - 1);
    // No blank-and-slash within reach means that the first switch alone is too long; the field is
    // then emptied rather than given part of it.
    kept = cut == std::string::npos ? std::string() : LauncherTrimmed(kept.substr(0, cut));
  }
  std::snprintf(field, size, "%s", kept.c_str());
}

// The first call for a key settles the starting text; later calls return the same entry and ignore
// the field and the default. Callers change the remembered string by assigning through the
// reference.
std::string &LauncherRemembered(const char *key, char *field, size_t size,
                                 const char *defaultText)
{
  // A map: its entries stay where they are while others are added.
  static std::map<std::string, std::string> remembered;
  auto found = remembered.find(key);
  if (found != remembered.end())
    return found->second;
  // The settings reader has put the defaults in already; without settings the default stands.
  std::string start = field ? std::string(field, strnlen(field, size)) : defaultText;
  return remembered[key] = start;
}

// Without an owner the work area of the screen takes its place. An owner from 100 to 900 and a
// dialog 400 wide give x = 100 + (800 - 400) / 2 = 300; a negative result, as from a dialog wider
// than an owner at the left edge, becomes 0.
void LauncherDlgCentre(HWND__ *dialog)
{
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT d, o;
  GetWindowRect(dialog, &d);
  if (!owner || !GetWindowRect(owner, &o))
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &o, 0);
  int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
  int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
  SetWindowPos(dialog, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// A writable copy of a switch string for the cutting parsers.
struct SwitchText {
  // Holds the text with its terminator, since the parsers work on a plain char pointer. It is a
  // copy, so the state's own switches stay whole while they are read.
  std::vector<char> buffer;
  explicit SwitchText(const std::string &s) : buffer(s.begin(), s.end()) { buffer.push_back(0); }
  char *data() { return buffer.data(); }
  // The text of /X, or the default when absent.
  std::string Take(int letter, const char *defaultText = "")
  {
    // One larger than the whole switch text, so no value taken from it can be too long for the
    // buffer.
    std::vector<char> value(buffer.size() + 1);
    if (UtilTakeTextSwitch(data(), letter, value.data(), value.size(), defaultText))
      return LauncherTrimmed(value.data());
    return defaultText;
  }
  int32_t Int(int letter, int32_t defaultValue) { return UtilTakeIntSwitch(data(), letter, defaultValue); }
  int Flag(int letter) { return UtilTakeFlagSwitch(data(), letter); }
};

// An empty value writes no switch at all, so an edit left blank falls back to what the fill shows
// for an absent switch.
void Append(std::string *s, const char *sw, const std::string &value)
{
  if (!value.empty())
    *s += std::string(" /") + sw + value;
}

}  // namespace

// For Drosset, 104 stands for level 4 with button 576 checked, as the fill and the build below
// read and write it.
std::string LauncherMixDefaultSwitches(int drost) { return drost ? "/l104" : ""; }

void LauncherMixFillRecord(LauncherDlgRecord *r, const LauncherMixState &s)
{
  SwitchText t(s.switches);
  r->title = std::string(s.drost ? "Drosset Audio Mixer - " : "Zarvo Audio Mixer - ") + s.video +
             " ...";
  r->text[500] = s.sound;
  r->text[502] = s.output;
  r->check[504] = t.Flag('O');
  if (s.drost) {
    // The hundreds carry button 576 and the rest is the level: 104 checks it and shows 4, while a
    // plain 4 or no /L at all shows 4 unchecked. The build adds the 100 back.
    int32_t l = t.Int('L', 4);
    r->check[576] = l / 100 != 0;
    r->text[505] = std::to_string((l < 200 ? l : l - 100) % 100);
  } else {
    r->text[505] = t.Take('L', "4");
  }
  r->check[509] = t.Flag('P');
  r->text[508] = t.Take('F');
  r->text[507] = t.Take('N');
  r->text[506] = t.Take('T');
  r->text[514] = t.Take('R');
  // Two switches become one choice of four: /b8 /c1 gives 1 + 0 = 1 and checks 516, /b16 /c2 gives
  // 3 + 1 = 4 and checks 519. With neither switch i is 0 and all four are unchecked. The order
  // must match kFormats in the build.
  int32_t b = t.Int('B', 0), c = t.Int('C', 0);
  int32_t i = (b == 8 ? 1 : b == 16 ? 3 : 0) + c / 2;
  for (int32_t id = 516; id <= 519; ++id)
    r->check[id] = i >= 1 && i <= 4 && id == 516 + i - 1;
  r->text[520] = t.Take('D');
  // /y1 to /y5 check 522 to 526. An absent switch gives 0, hence id 521, which the loop doesn't
  // reach, so none is checked.
  int32_t y = t.Int('Y', 0);
  for (int32_t id = 522; id <= 526; ++id)
    r->check[id] = id == 521 + y;
  // The Zarvo mixer reads its input track as /G; /I is still read from older remembered strings.
  const std::string older = s.drost ? std::string() : t.Take('I');
  // The older value serves as the default, so /G wins when both are there. The build writes only
  // /g for Zarvo, which turns an old string into the new form the first time it is rebuilt.
  r->text[510] = t.Take(s.drost ? 'I' : 'G', older.c_str());
  r->text[511] = t.Take('S');
  r->text[512] = t.Take('E');
  r->text[513] = t.Take('K');
}

// The switches are rebuilt whether or not the names are complete; the result reports only the
// names. Cancel relies on this to keep the settings of a dialog without names.
int LauncherMixBuildRecord(const LauncherDlgRecord &r, LauncherMixState *s)
{
  s->sound = r.Text(500);
  s->output = r.Text(502);
  // The index from LauncherFindExtension lands on the terminator when the name has no extension,
  // so "mix" becomes "mix.zrv" or "mix.drs" and a name with an extension stays as typed.
  if (!s->output.empty() && !s->output.c_str()[LauncherFindExtension(s->output.c_str())])
    s->output += s->drost ? ".drs" : ".zrv";
  std::string w;
  if (r.Checked(504))
    w += " /o";
  if (r.Checked(509))
    w += " /p";
  if (s->drost) {
    // The level is a number here because 576 is added to it: 4 with the button checked gives
    // /l104. An empty edit counts as 4; text that is no number counts as 0.
    std::string level = r.Text(505);
    int32_t l = level.empty() ? 4 : std::atoi(level.c_str());
    w += " /l" + std::to_string(l + (r.Checked(576) ? 100 : 0));
  } else {
    Append(&w, "l", r.Text(505));
  }
  Append(&w, "t", r.Text(506));
  Append(&w, "f", r.Text(508));
  Append(&w, "n", r.Text(507));
  Append(&w, "r", r.Text(514));
  static const char *const kFormats[] = {" /b8 /c1", " /b8 /c2", " /b16 /c1", " /b16 /c2"};
  // At most one format is written: the first checked button wins, and none checked leaves both /b
  // and /c out.
  for (int32_t k = 0; k < 4; ++k)
    if (r.Checked(516 + k)) {
      w += kFormats[k];
      break;
    }
  Append(&w, "d", r.Text(520));
  Append(&w, "s", r.Text(511));
  Append(&w, "e", r.Text(512));
  Append(&w, s->drost ? "i" : "g", r.Text(510));
  Append(&w, "k", r.Text(513));
  for (int32_t k = 1; k <= 5; ++k)
    if (r.Checked(521 + k)) {
      w += " /y" + std::to_string(k);
      break;
    }
  s->switches = LauncherTrimmed(w);
  return !s->sound.empty() && !s->output.empty();
}

// ---------------------------------------------------------------------------------------------
// The live dialogs.

namespace {

// Points at a local of MixRun, set just before the dialog opens and cleared right after it closes.
LauncherMixState *g_mix;  // the open dialog's state (modal: one at a time)

const char *LauncherFolder() { return g_launcher.settings ? g_launcher.settings->path : ""; }

// Each twin has its own key, so neither sees the other's switches. The default may come from a
// temporary because LauncherRemembered copies the text before the call ends.
std::string &RememberedMix(int drost)
{
  LauncherSettings *st = g_launcher.settings;
  char *field = st ? (drost ? st->drostMix : st->zarvoMix) : nullptr;
  return LauncherRemembered(drost ? "DrostMix" : "ZarvoMix", field, LAUNCHER_SWITCHES_SIZE,
                            LauncherMixDefaultSwitches(drost).c_str());
}

// The whole string goes into the map and only the settings field gets the shortened one, so a long
// string stays complete for as long as the launcher runs.
void StoreMix(int drost, const std::string &switches)
{
  RememberedMix(drost) = switches;
  if (LauncherSettings *st = g_launcher.settings)
    LauncherStoreSwitches(drost ? st->drostMix : st->zarvoMix, LAUNCHER_SWITCHES_SIZE, switches);
}

void InitMix(HWND dialog)
{
  LauncherDlgRecord r;
  LauncherMixFillRecord(&r, *g_mix);
  LauncherDlgApplyRecord(dialog, r);
}

// Rewrites the state behind g_mix from the controls and remembers the switches even when it
// returns 0 for a missing name.
int BuildMix(HWND dialog)
{
  LauncherDlgRecord r;
  LauncherDlgReadRecord(dialog, &r, LAUNCHER_MIX_TEXT_IDS, LAUNCHER_MIX_CHECK_IDS);
  int named = LauncherMixBuildRecord(r, g_mix);
  StoreMix(g_mix->drost, g_mix->switches);
  return named;
}

void BrowseMixOutput(HWND dialog, int drost)
{
  char name[256];
  // The chooser starts from the name in the edit and changes the same buffer; the edit is
  // rewritten only when it reports a choice.
  GetDlgItemTextA(dialog, 502, name, sizeof name);
  if (LauncherChooseOutputFile(name, drost ? LAUNCHER_OUT_DRS : LAUNCHER_OUT_ZRV,
                               drost ? "Choose the output Drosset filename..."
                                     : "Choose the output Zarvo filename...",
                               dialog))
    SetDlgItemTextA(dialog, 502, name);
}

void ToggleLive(HWND dialog, int32_t first, int32_t last, int32_t pressed)
{
  // The new state must be worked out before the group is cleared. Read afterwards, the button
  // would look unchecked each time and a second press could not turn it off, which is how a group
  // returns to no choice.
  int now = IsDlgButtonChecked(dialog, pressed) != BST_CHECKED;
  for (int32_t id = first; id <= last; ++id)
    CheckDlgButton(dialog, id, BST_UNCHECKED);
  CheckDlgButton(dialog, pressed, now ? BST_CHECKED : BST_UNCHECKED);
}

intptr_t MixDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
  // The exported dialog procedures can be called with no dialog state set; such messages are left
  // unhandled.
  if (!g_mix)
    return FALSE;
  int drost = g_mix->drost;
  switch (message) {
  case WM_INITDIALOG:
    LauncherDlgCentre(dialog);
    InitMix(dialog);
    return TRUE;
  case WM_COMMAND: {
    int id = LOWORD(wParam);
    switch (id) {
    case IDOK:
    // Both ids accept the dialog, and the id is its result: MixRun starts the program for IDOK and
    // sends a batch line for 620. With a name missing the dialog stays open.
    case 620:
      if (!BuildMix(dialog)) {
        LauncherNotice(dialog, drost ? "No input sound filename and/or output Drosset filename "
                                       "chosen."
                                     : "No input sound filename and/or output Zarvo filename "
                                       "chosen.");
        return TRUE;
      }
      EndDialog(dialog, id);
      return TRUE;
    case IDCANCEL:
      // The result is ignored, since cancelling needs no names, but the switches chosen so far are
      // remembered.
      BuildMix(dialog);
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    // Only the switches go back to their defaults. The controls are refilled from g_mix without
    // being read first, so the name edits return to the names held there.
    case 600:
      g_mix->switches = LauncherMixDefaultSwitches(drost);
      StoreMix(drost, g_mix->switches);
      InitMix(dialog);
      return TRUE;
    case 601: LauncherOpenHelpTopic(drost ? "mas" : "mab"); return TRUE;
    case 602:
      if (drost)
        LauncherOpenDrostFaq();
      else
        LauncherOpenZarvoFaq();
      return TRUE;
    case 501: LauncherBrowseSoundInput(dialog); return TRUE;
    case 503: BrowseMixOutput(dialog, drost); return TRUE;
    default:
      if (id >= 516 && id <= 519)
        ToggleLive(dialog, 516, 519, id);
      else if (id >= 522 && id <= 526)
        ToggleLive(dialog, 522, 526, id);
      return TRUE;
    }
  }
  default:
    return FALSE;
  }
}

// Takes one or two names in either order. Each early return leaves before the dialog opens, so
// g_mix and the remembered switches are untouched.
void MixRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection, int drost)
{
  std::string video, sound, extra;
  const char *next = LauncherNextToken(&video, selection ? selection : "");
  if (video.empty()) {
    LauncherNotice(frame, "You haven't highlighted a file.");
    return;
  }
  next = LauncherNextToken(&sound, next);
  LauncherNextToken(&extra, next);
  if (!extra.empty()) {
    LauncherNotice(frame, drost ? "You have selected too many files - highlight just a Drosset "
                                  "file and/or a sound file."
                                : "You have selected too many files - highlight just a Zarvo "
                                  "file and/or a sound file.");
    return;
  }
  // The kind test is made on a quoted name; one that can't be quoted counts as LAUNCHER_KIND_OTHER
  // and so never passes as the video.
  uint32_t flags = LAUNCHER_KIND_LOOK_INSIDE | (drost ? 0 : LAUNCHER_KIND_TELL_GEN2);
  auto kindOf = [&](const std::string &name) {
    std::string quoted = LauncherQuoteName(name);
    return quoted.empty() ? int32_t(LAUNCHER_KIND_OTHER) : LauncherGetFileKind(quoted.c_str(), flags);
  };
  auto wanted = [&](int32_t kind) {
    return drost ? kind == LAUNCHER_KIND_DROSSET
                 : kind == LAUNCHER_KIND_ZARVO || kind == LAUNCHER_KIND_ZARVO2;
  };
  int32_t kind = kindOf(video);
  if (!wanted(kind)) {
    // With the sound file highlighted first the two names trade places. A lone file of the wrong
    // kind has no second name to test and ends in the notice; of two videos the first stays the
    // video.
    int32_t second = sound.empty() ? int32_t(LAUNCHER_KIND_OTHER) : kindOf(sound);
    if (!wanted(second)) {
      LauncherNotice(frame, drost ? "You didn't select a Drosset file to mix from."
                                  : "You didn't select a Zarvo or Drosset file to mix.");
      return;
    }
    std::swap(video, sound);
  }
  // The kind test of the video last, so that its executable offset is the one recorded.
  kind = kindOf(video);
  // Copied at once, because the next kind test would put its own result in the global.
  int32_t offset = g_launcherLastStub.videoOffset;
  LauncherMixState state;
  state.drost = drost;
  state.gen2 = kind == LAUNCHER_KIND_ZARVO2;
  LauncherAskSequence(&video);
  if (!sound.empty())
    LauncherAskSequence(&sound);
  state.video = video;
  state.sound = sound;
  // Made from the video name after LauncherAskSequence, which is given a pointer to it and may
  // have changed it.
  state.output = LauncherMakeOutputName(
      video, drost ? LAUNCHER_OUT_DRS : state.gen2 ? LAUNCHER_OUT_ZV2 : LAUNCHER_OUT_ZRV);
  state.switches = RememberedMix(drost);
  g_mix = &state;
  INT_PTR result = DialogBoxParamA(instance, drost ? "DRSMDLG" : "ZARVOMDLG", frame,
                                   reinterpret_cast<DLGPROC>(MixDlgProc), 0);
  g_mix = nullptr;
  // Cancel ends here, and so does a dialog that could not be created, since DialogBoxParamA then
  // returns -1 or 0.
  if (result != IDOK && result != 620)
    return;
  // Added only after the dialog is done, so its title shows the plain name. An offset of 4096
  // makes the name end in "|4096".
  if (offset)
    state.video += "|" + std::to_string(offset);
  const char *word = drost ? "DrostMix" : "ZarvoMix";
  const char *path = LauncherFolder();
  if (result == IDOK) {
    std::string v = LauncherQuoteName(state.video), s = LauncherQuoteName(state.sound),
                o = LauncherQuoteName(state.output);
    // The build has already refused empty sound and output names, so an empty result here means a
    // name that can't be quoted.
    if (v.empty() || s.empty() || o.empty()) {
      LauncherNotice(frame, "A file name holds a character that cannot be passed on.");
      return;
    }
    if (path[0])
      SetCurrentDirectoryA(path);
    // The frame's handle goes along as a decimal number after /#. The cut to 32 bits loses
    // nothing, as Windows keeps only 32 significant bits in window handles.
    std::string line = '"' + std::string(g_launcherProgramFolder) + "VelkVideo64.exe\" " + word +
                       " " + v + " " + s + " " + o + " " + state.switches + " /#" +
                       std::to_string(int32_t(intptr_t(frame)));
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    LauncherRunCommand(drost ? "Drosset Mixer" : "Zarvo Mixer", buffer.data());
    return;
  }
  // The batch gets two lines, first the change of folder and then the command. This form carries
  // no program path and no window handle.
  LauncherSendToBatch(("cd " + std::string(path)).c_str());
  std::string v, s, o;
  LauncherQuoteIfSpaces(&v, state.video.c_str());
  LauncherQuoteIfSpaces(&s, state.sound.c_str());
  LauncherQuoteIfSpaces(&o, state.output.c_str());
  LauncherSendToBatch(
      LauncherTrimmed(std::string(word) + " " + v + " " + s + " " + o + " " + state.switches)
          .c_str());
}

}  // namespace

void LauncherZarvoMixRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  MixRun(instance, frame, selection, 0);
}

void LauncherDrostMixRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  MixRun(instance, frame, selection, 1);
}

// Both exported procedures do the same; g_mix->drost decides which mixer is served, not the name
// called.
intptr_t LauncherZarvoMixDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam)
{
  return MixDlgProc(dialog, message, wParam, lParam);
}

intptr_t LauncherDrostMixDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam)
{
  return MixDlgProc(dialog, message, wParam, lParam);
}

// These four wrappers use g_mix without a test, so they may be called only while a mixer dialog is
// open.
void LauncherZarvoMixInitControls(HWND__ *dialog) { InitMix(dialog); }
void LauncherDrostMixInitControls(HWND__ *dialog) { InitMix(dialog); }
int LauncherZarvoMixBuildSwitches(HWND__ *dialog) { return BuildMix(dialog); }
int LauncherDrostMixBuildSwitches(HWND__ *dialog) { return BuildMix(dialog); }
void LauncherZarvoMixBrowseOutput(HWND__ *dialog) { BrowseMixOutput(dialog, 0); }
void LauncherDrostMixBrowseOutput(HWND__ *dialog) { BrowseMixOutput(dialog, 1); }

// Puts the chosen name in edit 500 and leaves the edit alone when nothing was chosen.
void LauncherBrowseSoundInput(HWND__ *dialog)
{
  std::string name;
  if (LauncherChooseInputFiles(&name, 3, "Choose the input sound filename...", dialog))
    SetDlgItemTextA(dialog, 500, name.c_str());
}
