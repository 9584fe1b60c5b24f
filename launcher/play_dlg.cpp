// The player option dialogs "ZARVOPLAY" and "DRSPLAY": switches read into a record of control
// states and built back from it, the player run with them, packed into a self-playing program
// or stored as the quick-play switches.
#include <windows.h>

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/mixdrost_dlg.h"
#include "launcher/playconv_dlg.h"
#include "launcher/velk2exe.h"
#include "tools/tools.h"

// Shows the player options for a selection, turning a switch string into control states and back.
// Show picks the remembered buffer and opens a modal dialog whose state travels in the window's
// user data; PlayProc then drives it. Filling takes the switches out of a copy one by one into
// LauncherControlStates and copies those to the controls through a table of ids, and Build goes
// the opposite way and stores the result. Play, the self-playing program and the quick-play
// setting each start from a fresh Build. The buffer is thus the only thing that outlives the
// dialog, apart from the quick-play value.
std::string LauncherControlStates::Text(int id) const
{
  auto it = texts.find(id);
  return it == texts.end() ? std::string() : LauncherTrimmed(it->second);
}

// An id without a value reads as 0, which means unchecked for a button and the first entry for a
// combo box.
int LauncherControlStates::Value(int id) const
{
  auto it = values.find(id);
  return it == values.end() ? 0 : it->second;
}

// The table decides which controls are touched; states under other ids are ignored. An edit
// without a text is emptied, so nothing from an earlier fill stays visible.
void LauncherControlsToDialog(HWND__ *dialog, const std::vector<LauncherControlDesc> &table,
                              const LauncherControlStates &c)
{
  for (const LauncherControlDesc &d : table) {
    switch (d.type) {
    case LAUNCHER_CTL_EDIT: {
      auto it = c.texts.find(d.id);
      SetDlgItemTextA(dialog, d.id, it == c.texts.end() ? "" : it->second.c_str());
      break;
    }
    case LAUNCHER_CTL_CHECK:
      CheckDlgButton(dialog, d.id, c.Value(d.id) ? BST_CHECKED : BST_UNCHECKED);
      break;
    case LAUNCHER_CTL_COMBO:
      // The list must be filled by now: on an empty combo box the message selects nothing. SetUp
      // therefore fills the lists before the first Fill.
      SendDlgItemMessageA(dialog, d.id, CB_SETCURSEL, WPARAM(c.Value(d.id)), 0);
      break;
    }
  }
}

// Replaces the states of the ids in the table and keeps the others. The table must give the true
// type of each control, as it decides which message reads it.
void LauncherControlsFromDialog(HWND__ *dialog, const std::vector<LauncherControlDesc> &table,
                                LauncherControlStates *c)
{
  for (const LauncherControlDesc &d : table) {
    switch (d.type) {
    case LAUNCHER_CTL_EDIT: {
      char text[256] = {};  // the edits give up to 255 characters
      GetDlgItemTextA(dialog, d.id, text, sizeof text);
      c->texts[d.id] = text;
      break;
    }
    case LAUNCHER_CTL_CHECK:
      c->values[d.id] = IsDlgButtonChecked(dialog, d.id) == BST_CHECKED;
      break;
    case LAUNCHER_CTL_COMBO: {
      LRESULT i = SendDlgItemMessageA(dialog, d.id, CB_GETCURSEL, 0, 0);
      // A combo box without a selection counts as its first entry, so no negative number gets into
      // a switch.
      c->values[d.id] = i == CB_ERR ? 0 : int(i);
      break;
    }
    }
  }
}

namespace {

// The letter is kept as the build writes it, in lower case, and raised by Up for reading; signs
// such as '$' pass through unchanged.
struct TextSwitch {
  char letter;
  int id;
};
struct FlagSwitch {
  char letter;
  int id;
};

// The switches each dialog reads as plain text into an edit, in the order they are built.
const TextSwitch kZarvoTextsA[] = {{'x', 519}, {'$', 599}, {'y', 520}, {'w', 521}};
// The Zarvo edits are split in three lists because the build writes other switches between them:
// /a and /! after the first, /o and /u after the second.
const TextSwitch kZarvoTextsB[] = {{'h', 522}, {'e', 516}, {'m', 518}, {'t', 512}};
const TextSwitch kZarvoTextsC[] = {{'d', 509}, {'b', 510}};
const FlagSwitch kZarvoFlags[] = {{'s', 504}, {'q', 505}, {'n', 506}, {'j', 507}, {'p', 514},
                                  {'k', 515}, {'g', 517}, {'r', 508}, {'c', 523}};
// The same id or letter can differ between the twins: 513 is a check box for /z here but the sound
// combo box of the Zarvo dialog, and /d fills edit 509 there but sets a combo box here.
const TextSwitch kDrostTexts[] = {{'x', 519}, {'y', 520}, {'w', 521}, {'h', 522},
                                  {'e', 516}, {'m', 518}, {'t', 512}};
const FlagSwitch kDrostFlags[] = {{'s', 504}, {'q', 505}, {'n', 506}, {'j', 507},
                                  {'z', 513}, {'o', 535}, {'p', 514}, {'g', 517}};

// The position in these lists is the number stored in the switch, so /z2 means the third sound
// entry. Moving or inserting an entry would change what remembered strings mean. kPlanes and kZoom
// are also selected by position but go through a further encoding.
const char *const kSoundOut[] = {"DirectSound", "WaveOut", "XAudio Multichannel"};
const char *const kPlanes[] = {"use full color if possible", "force grayscale (faster)",
                               "swap alpha for Y plane", "show alpha plane only",
                               "show color plane only"};
const char *const kDraw[] = {"Automatic (D3D11 on Win7+, 2D elsewhere)",
                             "2D blitting (most compatible)",
                             "3D blitting with D3D11 (best speed and quality)"};
const char *const kResolution[] = {"Current", "640x400", "640x480", "800x600", "1024x768"};
const char *const kPalette[] = {"Remap if necessary", "Remap to system", "Never remap"};
const char *const kHeightScale[] = {"As compressed", "Height interlaced", "Height doubled",
                                    "Force no scaling"};
const char *const kBlitting[] = {"Choose automatically", "320x240 DispDIB", "320x200 DispDIB",
                                 "Standard DIBs", "DIBSection or WinG"};
const char *const kZoom[] = {"Doubled pixels", "Interlaced pixels", "Smoothed pixels"};

// A number outside the list becomes 0, not the nearest end: with the three kDraw entries, 2 stays
// 2 and 3 gives 0. The length comes from the array type, so a longer list needs no change here.
template <size_t N> int Clamp(int32_t i, const char *const (&)[N])
{
  return i >= 0 && i < int32_t(N) ? i : 0;
}

// A writable copy of a switch string for the take-out parsers.
std::vector<char> Copy(const char *switches)
{
  // A null string is treated as an empty one. The copied length includes the terminator.
  const char *s = switches ? switches : "";
  return std::vector<char>(s, s + std::strlen(s) + 1);
}

// The take-out parsers compare with the upper-case letter.
int Up(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The buffer is as long as the whole remaining text, so the value fits. An absent switch gives an
// empty string.
std::string TakeText(char *t, char letter)
{
  std::vector<char> value(std::strlen(t) + 1, 0);
  UtilTakeTextSwitch(t, Up(letter), value.data(), value.size(), "");
  return value.data();
}

// /L and /F: present bare or with a value, they check their box and fill the edit.
void TakeOptional(char *t, char letter, int box, int edit, LauncherControlStates *c)
{
  // The form with a value is tried first and the bare one second: /l20 checks the box and puts 20
  // in the edit, /l checks the box and leaves the edit empty. The letter must be given in upper
  // case, as it isn't raised here.
  std::vector<char> value(std::strlen(t) + 1, 0);
  int present = UtilTakeTextSwitch(t, letter, value.data(), value.size(), "");
  if (!present)
    present = UtilTakeFlagSwitch(t, letter);
  c->values[box] = present;
  c->texts[edit] = value.data();
}

void TakeTexts(char *t, const TextSwitch *list, size_t n, LauncherControlStates *c)
{
  for (size_t i = 0; i < n; i++)
    c->texts[list[i].id] = TakeText(t, list[i].letter);
}

void TakeFlags(char *t, const FlagSwitch *list, size_t n, LauncherControlStates *c)
{
  for (size_t i = 0; i < n; i++)
    c->values[list[i].id] = UtilTakeFlagSwitch(t, Up(list[i].letter));
}

// One number holds three check boxes as bits: /u5 is 1 + 4 and checks 529 and 531 but not 530.
// PutKeys makes the same sum.
void TakeKeys(char *t, LauncherControlStates *c)
{
  int32_t u = UtilTakeIntSwitch(t, 'U', 0);
  c->values[529] = (u & 1) != 0;
  c->values[530] = (u & 2) != 0;
  c->values[531] = (u & 4) != 0;
}

// The box decides alone. Text beside an unchecked box is not written and so is gone when the
// dialog is filled again; a checked box with an empty edit writes the bare switch.
void PutOptional(std::string *out, char letter, int box, int edit, const LauncherControlStates &c)
{
  if (!c.Value(box))
    return;
  *out += " /";
  *out += letter;
  *out += c.Text(edit);
}

void PutTexts(std::string *out, const TextSwitch *list, size_t n, const LauncherControlStates &c)
{
  for (size_t i = 0; i < n; i++) {
    std::string v = c.Text(list[i].id);
    if (!v.empty())
      *out += std::string(" /") + list[i].letter + v;
  }
}

void PutFlags(std::string *out, const FlagSwitch *list, size_t n, const LauncherControlStates &c)
{
  for (size_t i = 0; i < n; i++)
    if (c.Value(list[i].id))
      *out += std::string(" /") + list[i].letter;
}

// Zero is left out because each reader takes 0 for an absent switch, which keeps the string short
// and makes all defaults an empty one.
void PutInt(std::string *out, char letter, int32_t v)
{
  if (v != 0)
    *out += std::string(" /") + letter + std::to_string(v);
}

void PutKeys(std::string *out, const LauncherControlStates &c)
{
  PutInt(out, 'u', (c.Value(529) ? 1 : 0) + (c.Value(530) ? 2 : 0) + (c.Value(531) ? 4 : 0));
}

// Works only on a real array, whose length is part of its type; a pointer to a list would not
// compile.
template <size_t N> size_t Count(const TextSwitch (&)[N]) { return N; }
template <size_t N> size_t Count(const FlagSwitch (&)[N]) { return N; }

}  // namespace

// Both maps are cleared first, so states of an earlier string can't linger. The switches are taken
// from a copy and the caller's string is not changed.
void LauncherZarvoPlayInitControls(LauncherControlStates *c, const char *switches)
{
  c->texts.clear();
  c->values.clear();
  std::vector<char> copy = Copy(switches);
  char *t = copy.data();
  // The quoted subtitle name first, so that nothing inside it reads as a switch.
  c->texts[598] = TakeText(t, 'O');
  TakeOptional(t, 'L', 500, 501, c);
  TakeOptional(t, 'F', 502, 503, c);
  TakeFlags(t, kZarvoFlags, Count(kZarvoFlags), c);
  c->values[513] = Clamp(UtilTakeIntSwitch(t, 'Z', 0), kSoundOut);
  // The last two digits choose one of three buttons and a value of 100 or more checks 576: /i101
  // checks 527 and 576. Anything but 0, 1 or 2 in the last two digits falls back to 526.
  int32_t i = UtilTakeIntSwitch(t, 'I', 0);
  int32_t style = i % 100 >= 0 && i % 100 <= 2 ? i % 100 : 0;
  c->values[526] = style == 0;
  c->values[527] = style == 1;
  c->values[528] = style == 2;
  c->values[576] = i >= 100;
  int32_t a = UtilTakeIntSwitch(t, 'A', 0);
  // The decimal digits map to the entries of kPlanes: 100 gives 1, 1000 gives 2, 1100 gives 2 + 1
  // = 3 and 10000 gives 4. The test for the largest value must come first, as 10000 is also above
  // 1000.
  c->values[524] = a >= 10000 ? 4 : a >= 1000 ? 2 + (a % 1000 >= 100) : a >= 100 ? 1 : 0;
  c->values[525] = Clamp(UtilTakeIntSwitch(t, '!', 0), kDraw);
  TakeKeys(t, c);
  TakeTexts(t, kZarvoTextsA, Count(kZarvoTextsA), c);
  TakeTexts(t, kZarvoTextsB, Count(kZarvoTextsB), c);
  TakeTexts(t, kZarvoTextsC, Count(kZarvoTextsC), c);
}

std::string LauncherZarvoPlayBuildSwitches(const LauncherControlStates &c)
{
  std::string s;
  PutOptional(&s, 'l', 500, 501, c);
  PutOptional(&s, 'f', 502, 503, c);
  PutFlags(&s, kZarvoFlags, Count(kZarvoFlags), c);
  PutInt(&s, 'z', c.Value(513));
  // Button 526 needs no case of its own, being the 0 that is left out. 528 with 576 gives 2 + 100
  // and writes /i102.
  PutInt(&s, 'i', (c.Value(527) ? 1 : c.Value(528) ? 2 : 0) + (c.Value(576) ? 100 : 0));
  PutTexts(&s, kZarvoTextsA, Count(kZarvoTextsA), c);
  int planes = c.Value(524);
  // The bits of the combo index become decimal digits: index 3 has bits 1 and 2 and gives 100 +
  // 1000 = 1100, which the fill reads back as 3.
  PutInt(&s, 'a', 100 * (planes & 1) + ((planes & 2) ? 1000 : 0) + ((planes & 4) ? 10000 : 0));
  PutInt(&s, '!', c.Value(525));
  PutTexts(&s, kZarvoTextsB, Count(kZarvoTextsB), c);
  std::string subtitle = c.Text(598);
  // Quoted because a file name may hold blanks or a slash, which would otherwise end the value or
  // look like another switch.
  if (!subtitle.empty())
    s += " /o\"" + subtitle + "\"";
  PutKeys(&s, c);
  PutTexts(&s, kZarvoTextsC, Count(kZarvoTextsC), c);
  return s;
}

// Reads the Drosset letters, some of which mean something else in the Zarvo dialog, so a string
// must go to the fill of its own player.
void LauncherDrostPlayInitControls(LauncherControlStates *c, const char *switches)
{
  c->texts.clear();
  c->values.clear();
  std::vector<char> copy = Copy(switches);
  char *t = copy.data();
  TakeOptional(t, 'L', 500, 501, c);
  TakeOptional(t, 'F', 502, 503, c);
  TakeFlags(t, kDrostFlags, Count(kDrostFlags), c);
  // Three settings share one number: /i1103 has 1 in the thousands for 523, 1 in the hundreds for
  // 576 and a last part of 3 for 527. A last part other than 2, 3 or 4 checks 526, so one of the
  // four style buttons is always set.
  int32_t i = UtilTakeIntSwitch(t, 'I', 0);
  c->values[523] = i / 1000 != 0;
  c->values[576] = i / 100 % 10 != 0;
  int32_t style = i % 100;
  c->values[528] = style == 4;
  c->values[534] = style == 2;
  c->values[527] = style == 3;
  c->values[526] = style != 4 && style != 2 && style != 3;
  TakeKeys(t, c);
  c->values[509] = Clamp(UtilTakeIntSwitch(t, 'D', 0), kResolution);
  c->values[532] = Clamp(UtilTakeIntSwitch(t, 'R', 0), kPalette);
  c->values[537] = Clamp(UtilTakeIntSwitch(t, 'A', 0), kHeightScale);
  // The low seven bits choose the blitting entry and the next two the zoom. 130 is 128 + 2, so
  // blitting entry 2 and zoom entry 1; 386 is 384 + 2, where both upper bits together mean check
  // box 510 and the zoom shows its first entry.
  int32_t v = UtilTakeIntSwitch(t, 'V', 0);
  c->values[511] = Clamp(v & 127, kBlitting);
  c->values[510] = (v & 384) == 384;
  c->values[533] = c->values[510] ? 0 : Clamp((v / 128) & 3, kZoom);
  TakeTexts(t, kDrostTexts, Count(kDrostTexts), c);
}

std::string LauncherDrostPlayBuildSwitches(const LauncherControlStates &c)
{
  std::string s;
  PutOptional(&s, 'l', 500, 501, c);
  PutOptional(&s, 'f', 502, 503, c);
  PutFlags(&s, kDrostFlags, Count(kDrostFlags), c);
  // Should several style buttons be checked, 527 goes before 534 and 534 before 528. None of them
  // gives 0, which stands for 526.
  int32_t style = c.Value(527) ? 3 : c.Value(534) ? 2 : c.Value(528) ? 4 : 0;
  PutInt(&s, 'i', style + (c.Value(576) ? 100 : 0) + (c.Value(523) ? 1000 : 0));
  PutTexts(&s, kDrostTexts, Count(kDrostTexts), c);
  PutKeys(&s, c);
  PutInt(&s, 'd', c.Value(509));
  PutInt(&s, 'r', c.Value(532));
  PutInt(&s, 'a', c.Value(537));
  PutInt(&s, 'v', c.Value(511) + 128 * c.Value(533) + (c.Value(510) ? 384 : 0));
  return s;
}

// The Zarvo program name and the packing step are reached through this variable, so replacing an
// entry redirects the dialog without touching its code. The Drosset player's name is fixed in
// LauncherPlayCommand.
LauncherPlayerFrontEnd g_launcherPlayerFrontEnd = {
    [](std::string *program, std::string *word) {
      *program = "VelkVideo64.exe";
      *word = "ZarvoPlay";
    },
    [](HINSTANCE__ *instance, HWND__ *owner, const char *selection, const char *switches,
       int zarvoPlayer) {
      LauncherVelk2ExeRun(instance, owner, selection, switches, zarvoPlayer);
    }};

// The selection must not be null, since its first character is read. The parts come in the order
// program, optional word, files, switches and the owner's window handle as a decimal number after
// /#.
std::string LauncherPlayCommand(int zarvo, const char *selection, const std::string &switches,
                                HWND__ *owner)
{
  std::string program = "DrostPlw.exe", word;
  if (zarvo)
    g_launcherPlayerFrontEnd.zarvoPlayer(&program, &word);
  // A selection that starts with a quote is taken as already quoted and gets blanks around it; any
  // other is wrapped as one name, so a single name with blanks stays together.
  const char q = selection[0] == '"' ? ' ' : '"';
  return "\"" + std::string(g_launcherProgramFolder) + program + "\" " +
         (word.empty() ? "" : word + " ") + q + selection + q + " " + switches + " /#" +
         std::to_string(intptr_t(owner)) + " ";
}

std::string LauncherPlayTitle(int zarvo, const char *selection)
{
  // The selection is cut to 255 characters before the names are tidied, which bounds the title for
  // a long list of files.
  std::string names = LauncherRemoveCharDigits('|', std::string(selection).substr(0, 255).c_str());
  return std::string(zarvo ? "Zarvo Player - " : "Drosset Player - ") + names + " ...";
}

int LauncherBrowseSubtitle(HWND__ *dialog, std::string *name)
{
  return LauncherChooseInputFiles(name, 5, "Select a subtitle SRT filename...", dialog);
}

namespace {

// The state of one open dialog. It lives in Show, and the window holds only a pointer to it. The
// remembered text is not owned: it points at a settings field or at a buffer below, and Build
// writes straight into it.
struct PlayDialog {
  int zarvo;
  HINSTANCE instance;
  HWND frame;
  std::string selection;
  char *remembered;  // the launcher's `ZarvoPlay` or `DrostPlay`
  size_t rememberedSize;
  LauncherControlStates c;
};

// Remembered switches when the launcher runs without settings (tests driving the dialog alone).
char g_zarvoPlayAlone[LAUNCHER_SWITCHES_SIZE], g_drostPlayAlone[LAUNCHER_SWITCHES_SIZE];

// Used for both filling and reading, so the two can't disagree on a control's type. Ids shared
// with the same type come first; 509, 510 and 513 differ in type between the dialogs and therefore
// stand in the branches.
std::vector<LauncherControlDesc> Table(int zarvo)
{
  std::vector<LauncherControlDesc> t;
  auto add = [&t](std::initializer_list<int> ids, int type) {
    for (int id : ids)
      t.push_back({id, type});
  };
  add({501, 503, 519, 520, 521, 522, 516, 518, 512}, LAUNCHER_CTL_EDIT);
  add({500, 502, 504, 505, 506, 507, 514, 517, 526, 527, 528, 576, 523, 529, 530, 531},
      LAUNCHER_CTL_CHECK);
  if (zarvo) {
    add({599, 598, 509, 510}, LAUNCHER_CTL_EDIT);
    add({515, 508}, LAUNCHER_CTL_CHECK);
    add({513, 524, 525}, LAUNCHER_CTL_COMBO);
  } else {
    add({513, 535, 534, 510}, LAUNCHER_CTL_CHECK);
    add({509, 532, 537, 511, 533}, LAUNCHER_CTL_COMBO);
  }
  return t;
}

// Clears the list before adding, so a second call makes no duplicates. Entries go in by array
// order because their index is used as the value; a combo box style that sorts would break that.
void FillCombo(HWND dialog, int id, const char *const *items, size_t n, int droppedNum,
               int droppedDen)
{
  HWND box = GetDlgItem(dialog, id);
  SendMessageA(box, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < n; i++)
    SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
  if (droppedNum) {
    RECT r;
    GetWindowRect(box, &r);
    // Multiplied before dividing, as 5 / 3 alone would be 1 in whole numbers: a box 120 wide drops
    // a list 200 wide. A numerator of 0 leaves the width as it is.
    SendMessageA(box, CB_SETDROPPEDWIDTH, WPARAM((r.right - r.left) * droppedNum / droppedDen), 0);
  }
}

// A macro so that sizeof sees the array itself; inside a plain function it would get the size of a
// pointer.
#define FILL(dialog, id, items, num, den) \
  FillCombo(dialog, id, items, sizeof items / sizeof items[0], num, den)

// A disabled edit keeps its text on screen, but the build skips it because its box is unchecked.
void EnableEdits(HWND dialog)
{
  EnableWindow(GetDlgItem(dialog, 501), IsDlgButtonChecked(dialog, 500) == BST_CHECKED);
  EnableWindow(GetDlgItem(dialog, 503), IsDlgButtonChecked(dialog, 502) == BST_CHECKED);
}

// The enabling comes last because it looks at the live check boxes, which are right only once the
// states have been copied to them.
void Fill(HWND dialog, PlayDialog *d)
{
  if (d->zarvo)
    LauncherZarvoPlayInitControls(&d->c, d->remembered);
  else
    LauncherDrostPlayInitControls(&d->c, d->remembered);
  LauncherControlsToDialog(dialog, Table(d->zarvo), d->c);
  EnableEdits(dialog);
}

// Reads the controls and remembers the switches they make.
std::string Build(HWND dialog, PlayDialog *d)
{
  LauncherControlsFromDialog(dialog, Table(d->zarvo), &d->c);
  std::string s = d->zarvo ? LauncherZarvoPlayBuildSwitches(d->c)
                           : LauncherDrostPlayBuildSwitches(d->c);
  // Only the stored string is cut to the field. The full one is returned, so the player gets all
  // switches even when the next fill will show fewer.
  LauncherStoreSwitches(d->remembered, d->rememberedSize, s);
  return s;
}

// Without a frame the dialog stays where Windows put it. The position isn't limited, so it may be
// negative for a frame near the edge of the screen.
void Centre(HWND dialog, HWND over)
{
  RECT o, r;
  if (over && GetWindowRect(over, &o) && GetWindowRect(dialog, &r))
    SetWindowPos(dialog, nullptr, o.left + ((o.right - o.left) - (r.right - r.left)) / 2,
                 o.top + ((o.bottom - o.top) - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

void SetUp(HWND dialog, PlayDialog *d)
{
  SetWindowTextA(dialog, LauncherPlayTitle(d->zarvo, d->selection.c_str()).c_str());
  Centre(dialog, d->frame);
  if (d->zarvo) {
    FILL(dialog, 525, kDraw, 5, 3);
    FILL(dialog, 513, kSoundOut, 3, 2);
    FILL(dialog, 524, kPlanes, 0, 1);
  } else {
    FILL(dialog, 509, kResolution, 0, 1);
    FILL(dialog, 532, kPalette, 0, 1);
    FILL(dialog, 537, kHeightScale, 0, 1);
    FILL(dialog, 511, kBlitting, 0, 1);
    FILL(dialog, 533, kZoom, 0, 1);
  }
  Fill(dialog, d);
}

INT_PTR CALLBACK PlayProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
  PlayDialog *d = reinterpret_cast<PlayDialog *>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    // Stored before anything else, so that messages sent while SetUp changes the controls already
    // find the state.
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetUp(dialog, reinterpret_cast<PlayDialog *>(lParam));
    return TRUE;
  }
  // Windows sends some messages before WM_INITDIALOG, when the user data is still null, so the
  // pointer is tested before it is used.
  if (message != WM_COMMAND || !d)
    return FALSE;
  switch (LOWORD(wParam)) {
  case IDOK: {  // "&Play": the dialog stays open
    // Build runs while the command is put together, so it holds the controls as they are now. The
    // frame is passed as the window, not this dialog.
    std::string command = LauncherPlayCommand(d->zarvo, d->selection.c_str(), Build(dialog, d), d->frame);
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    LauncherRunCommand(d->zarvo ? "Zarvo Player" : "Drosset Player", line.data());
    return TRUE;
  }
  case IDCANCEL:
    // Cancelling still remembers the choices; only the running of the player is skipped.
    Build(dialog, d);
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  case 600:  // "&Defaults"
    // An empty string is the default: each switch is then absent, so the edits are emptied, the
    // combo boxes show their first entry and 526 is checked.
    d->remembered[0] = 0;
    CheckDlgButton(dialog, 527, BST_UNCHECKED);
    CheckDlgButton(dialog, 528, BST_UNCHECKED);
    Fill(dialog, d);
    return TRUE;
  case 601: {  // "Make &EXE"
    // The settings are remembered before the packing starts, and this dialog, not the frame, is
    // the owner handed on.
    std::string s = Build(dialog, d);
    g_launcherPlayerFrontEnd.makeExe(d->instance, dialog, d->selection.c_str(), s.c_str(),
                                     d->zarvo);
    return TRUE;
  }
  case 604:  // "Set as Q&uick"
    if (ToolMessageBox(dialog,
                       "Do you want to use the current settings as the quick play (Explorer "
                       "double-click) settings?",
                       "Set the quick options...", MB_YESNO | MB_ICONQUESTION) == IDYES) {
      // The controls are read only after a yes, so a no leaves the remembered switches and the
      // quick-play value unchanged. The registry gets the full string, not the one cut to the
      // field.
      std::string s = Build(dialog, d);
      LauncherRegWriteString("Velkstudio", d->zarvo ? "ZarvoQuickPlay" : "DrostQuickPlay",
                             s.c_str(), 1);
    }
    return TRUE;
  case 602:
    LauncherOpenHelpTopic(d->zarvo ? "bap" : "sap");
    return TRUE;
  case 603:
    if (d->zarvo)
      LauncherOpenZarvoFaq();
    else
      LauncherOpenDrostFaq();
    return TRUE;
  case 597: {
    std::string name;
    // Edit 598 is in the Zarvo table only, so the button does nothing for Drosset.
    if (d->zarvo && LauncherBrowseSubtitle(dialog, &name))
      SetDlgItemTextA(dialog, 598, name.c_str());
    return TRUE;
  }
  case 500:
  case 502:
    EnableEdits(dialog);
    return TRUE;
  default:
    return FALSE;
  }
}

// The state may be a local because DialogBoxParamA returns only when the dialog is closed. Its
// result is not needed, as the dialog does its work and its storing while open.
void Show(int zarvo, HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  PlayDialog d{};
  d.zarvo = zarvo;
  d.instance = instance;
  d.frame = frame;
  d.selection = selection ? selection : "";
  LauncherSettings *s = g_launcher.settings;
  // With settings the dialog edits the launcher's own field directly; without them a static buffer
  // of the same size keeps the switches between two openings.
  d.remembered = s ? (zarvo ? s->zarvoPlay : s->drostPlay) : (zarvo ? g_zarvoPlayAlone : g_drostPlayAlone);
  d.rememberedSize = LAUNCHER_SWITCHES_SIZE;
  DialogBoxParamA(instance, zarvo ? "ZARVOPLAY" : "DRSPLAY", frame,
                  PlayProc,
                  reinterpret_cast<LPARAM>(&d));
}

}  // namespace

// Which player is served comes from the PlayDialog passed with WM_INITDIALOG, not from the name
// called. That message must carry a valid pointer, as SetUp uses it untested.
intptr_t LauncherZarvoPlayDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam)
{
  return PlayProc(dialog, message, wParam, lParam);
}

intptr_t LauncherDrostPlayDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam)
{
  return PlayProc(dialog, message, wParam, lParam);
}

void LauncherZarvoPlayShow(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  Show(1, instance, frame, selection);
}

void LauncherDrostPlayShow(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  Show(0, instance, frame, selection);
}
