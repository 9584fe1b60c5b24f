// The compressor options dialog: every option of the Zarvo compressor as a control, filled from
// the remembered switch string and turned back into one when the dialog closes.

#include "launcher/zarvocomp_dlg.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "tools/tools.h"

// Parses a switch string into a ZarvoCompState, lets a modal dialog edit it, builds the string
// again and starts one compressor run or queues batch jobs. LauncherZarvoCompRun drives it: it
// loads g_zarvoComp, fills a Session on its own stack, points g_session at it and opens the
// dialog. The dialog procedure works through g_session, and closing by OK, batch or cancel writes
// the controls back into g_zarvoComp. Run then saves that memory and composes the command lines.
// The fill and build functions touch no window, so they work without a dialog, and they must stay
// exact inverses in their number packing.
ZarvoCompMemory g_zarvoComp;
// Called at the end of WM_INITDIALOG, when the controls are filled and the dialog is placed; null
// means no call.
void (*LauncherZarvoCompShowHook)(HWND__ *dialog) = nullptr;

namespace {

// Ties an edit control to its switch letter. The letter is written as it stands here and
// upper-cased when the switch is looked up.
struct TextSwitch {
  int id;
  char letter;
};
// Text switches in the order the string is built, in three runs around the switches that are
// not plain edits.
const TextSwitch kFilters[] = {{ZCD_PREVIEW, 'p'}, {ZCD_NITS, '$'}, {ZCD_CONTRAST, '{'},
                               {ZCD_BLACK, '}'},   {ZCD_BRIGHTNESS, '['}, {ZCD_GAMMA, ']'},
                               {ZCD_SMOOTH, ':'}};
// Split from kFilters because the denoise and line switches are written between the two runs.
const TextSwitch kFrames[] = {{ZCD_FORCE, 'f'}, {ZCD_ADJUST, 'a'}, {ZCD_CHANGED, 'j'}, {ZCD_KEY, 'k'}};
const TextSwitch kGeometry[] = {{ZCD_CROP_X, 'x'}, {ZCD_CROP_Y, 'y'}, {ZCD_CROP_W, 'w'},
                                {ZCD_CROP_H, 'h'}, {ZCD_SCALE_W, '('}, {ZCD_SCALE_H, ')'},
                                {ZCD_START, 's'},  {ZCD_END, 'e'},     {ZCD_SOUND_RATE, 'r'}};
// The edits copied between state and dialog by loops; a new edit must be added here or its text is
// neither shown nor read back. ZCD_HINT stays out because its text is kept untrimmed in its own
// field.
const int kEdits[] = {ZCD_OUTPUT, ZCD_RATE_BYTES_EDIT, ZCD_RATE_PERCENT_EDIT, ZCD_PEAK_MULTIPLE_EDIT,
                      ZCD_PEAK_BYTES_EDIT, ZCD_LEVEL, ZCD_PREVIEW, ZCD_NITS, ZCD_CONTRAST,
                      ZCD_BLACK, ZCD_BRIGHTNESS, ZCD_GAMMA, ZCD_SMOOTH, ZCD_FORCE, ZCD_ADJUST,
                      ZCD_CHANGED, ZCD_KEY, ZCD_CROP_X, ZCD_CROP_Y, ZCD_CROP_W, ZCD_CROP_H,
                      ZCD_SCALE_W, ZCD_SCALE_H, ZCD_START, ZCD_END, ZCD_SOUND_RATE, ZCD_EXTRA};
// The buttons whose check mark is itself the stored value. The menu buttons such as ZCD_ALPHA are
// missing on purpose: their marks are derived from integer choices by ShowChoices.
const int kChecks[] = {ZCD_HDR, ZCD_ZARVO2, ZCD_ZARVO1, ZCD_GRAY, ZCD_AUTO_RATE, ZCD_RATE_BYTES,
                       ZCD_RATE_PERCENT, ZCD_PEAK_MULTIPLE, ZCD_PEAK_BYTES, ZCD_OVERWRITE,
                       ZCD_AUDIO, ZCD_DENOISE, ZCD_EVEN, ZCD_ODD, ZCD_BLENDED, ZCD_SOUND_8M,
                       ZCD_SOUND_8S, ZCD_SOUND_16M, ZCD_SOUND_16S};
// Enabled and disabled together with the ZCD_AUDIO check, labels included.
const int kAudioControls[] = {ZCD_LEVEL, ZCD_SOUND_RATE, ZCD_SOUND_8M, ZCD_SOUND_8S, ZCD_SOUND_16M,
                              ZCD_SOUND_16S, ZCD_LEVEL_LABEL, ZCD_SOUND_RATE_LABEL, ZCD_SOUND_GROUP};

// The caption tables are indexed by the stored choice, so their order must match the menu items
// further down and the numbers packed into the switches.
const char *const kAlphaCaptions[] = {
    "Click for alpha plane options (currently not processing alpha)...",
    "Use alpha plane unchanged from input file.",
    "Use alpha plane and convert to pre-multiplied alpha.",
    "Use alpha plane, filter as pre-multiplied, but compress as standard alpha."};
const char *const kDeblockCaptions[] = {"Set deblocking options", "No up and down deblock",
                                        "No left to right deblock", "No deblocking at all"};
const char *const kVaqCaptions[] = {"Set VAQ options", "No VAQ at all", "Light VAQ", "Heavy VAQ"};
const char *const kSlicesCaptions[] = {"Set video slices options", "2 slices", "3 slices (Xbox 360)",
                                       "4 slices (PC, PS4, XB1)", "8 slices (4K stereo video)"};

// The upper bound is inclusive, so callers pass the last valid index and not the table size.
int Clamp(int v, int top) { return v < 0 ? 0 : v > top ? top : v; }

// Uses find rather than the index operator, so asking for an absent id gives an empty string and
// leaves the state unchanged.
std::string Text(const ZarvoCompState &s, int id)
{
  auto it = s.text.find(id);
  return it == s.text.end() ? std::string() : LauncherTrimmed(it->second);
}

int Checked(const ZarvoCompState &s, int id)
{
  auto it = s.checked.find(id);
  return it != s.checked.end() && it->second;
}

// An empty field writes no switch at all, which leaves the choice to the compressor. A crop x of
// 16 becomes " /x16"; the text goes in as typed, without quoting.
void AddText(std::string *out, const ZarvoCompState &s, const TextSwitch *table, size_t count)
{
  for (size_t i = 0; i < count; ++i) {
    std::string v = Text(s, table[i].id);
    if (!v.empty())
      *out += std::string(" /") + table[i].letter + v;
  }
}

// Counterpart of AddText over the same tables. The preview field alone passes "8" as the last
// argument where the others pass an empty string.
void TakeText(char *copy, ZarvoCompState *s, const TextSwitch *table, size_t count)
{
  for (size_t i = 0; i < count; ++i) {
    char value[256];
    UtilTakeTextSwitch(copy, std::toupper(static_cast<unsigned char>(table[i].letter)), value,
                       sizeof value, table[i].id == ZCD_PREVIEW ? "8" : "");
    s->text[table[i].id] = value;
  }
}

// A missing control gives an empty string. The buffer has one byte more than the reported length
// for the terminator.
std::string DialogText(HWND dialog, int id)
{
  HWND item = GetDlgItem(dialog, id);
  std::string text(item ? size_t(GetWindowTextLengthA(item)) + 1 : 1, '\0');
  if (item)
    GetWindowTextA(item, &text[0], int(text.size()));
  // The length Windows reports may be larger than the text really copied, so the string is cut at
  // the first terminator.
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

const char *LauncherAlphaCaption(int c) { return kAlphaCaptions[Clamp(c, 3)]; }
const char *LauncherDeblockCaption(int c) { return kDeblockCaptions[Clamp(c, 3)]; }
const char *LauncherVaqCaption(int c) { return kVaqCaptions[Clamp(c, 3)]; }
const char *LauncherSlicesCaption(int c) { return kSlicesCaptions[Clamp(c, 4)]; }

// True for HDR as well, since both formats share the Zarvo2c word and the zv2 output kind.
int LauncherZarvoCompGen2(const ZarvoCompState &s)
{
  return Checked(s, ZCD_HDR) || Checked(s, ZCD_ZARVO2);
}

// Rebuilds the whole state from a switch string. Everything but the hint is reset, including the
// extra text, so a caller that wants ZCD_EXTRA set must do it after this call.
void LauncherZarvoCompFillState(ZarvoCompState *s, const char *switches, const char *output,
                                int batch)
{
  // The hint is not part of the switch string, so it has to be carried across the reset by hand.
  std::string hint = s->hint;
  *s = ZarvoCompState{};
  s->hint = hint;
  s->batch = batch;
  // The take functions get a writable pointer, so they work on a private copy and the caller's
  // string stays as it is.
  std::vector<char> copy(switches, switches + std::strlen(switches) + 1);
  char *t = copy.data();
  int32_t v = UtilTakeIntSwitch(t, 'V', 200);
  const int32_t gray = UtilTakeIntSwitch(t, 'I', 0);
  // Versions 1 to 199 mean the first generation, which has no packed fields; the build side writes
  // 100 for it.
  if (v >= 1 && v <= 199) {
    s->checked[ZCD_ZARVO1] = 1;
    s->checked[ZCD_GRAY] = gray != 0;
  } else {
    if (v <= 0)
      v = 200;  // as the compressor reads a missing or zero version
    // The version number packs four values: the low 11 bits are the format, then 3 bits of slices,
    // 2 of deblock and 2 of VAQ. For 153870 the low bits give 270 (HDR), 153870 / 2048 = 75 and 75
    // & 7 = 3 slices, 153870 / 16384 = 9 and 9 & 3 = 1 deblock, 153870 / 65536 = 2 VAQ.
    s->checked[(v & 0x7FF) >= 270 ? ZCD_HDR : ZCD_ZARVO2] = 1;
    // Choices past the menus' last item would show no caption: kept to the menus' range.
    s->slices = Clamp((v / 2048) & 7, 4);
    s->deblock = (v / 16384) & 3;
    s->vaq = (v / 65536) & 3;
  }
  s->text[ZCD_OUTPUT] = output;
  s->checked[ZCD_OVERWRITE] = UtilTakeFlagSwitch(t, 'O');
  const int32_t d = UtilTakeIntSwitch(t, 'D', 0);
  // One switch carries three meanings by size: zero or less is automatic, 1 to 200 a percentage,
  // above 200 a byte rate. So 75 fills the percent edit and 300000 the bytes edit.
  if (d <= 0) {
    s->checked[ZCD_AUTO_RATE] = 1;
  } else if (d > 200) {
    s->checked[ZCD_RATE_BYTES] = 1;
    s->text[ZCD_RATE_BYTES_EDIT] = std::to_string(d);
  } else {
    s->checked[ZCD_RATE_PERCENT] = 1;
    s->text[ZCD_RATE_PERCENT_EDIT] = std::to_string(d);
  }
  int32_t mn, md;
  UtilTakeRatioSwitch(t, 'M', &mn, &md, 3, 1);
  // The ratio is held in tenths, truncated; the 64-bit product keeps a large numerator from
  // overflowing, and a zero denominator counts as 0.
  const int64_t tenths = md ? int64_t(mn) * 10 / md : 0;
  // Up to 10.0 the peak is a multiple of the rate, beyond that a byte count. A ratio of 35/10
  // gives 35 tenths and shows as "3.5"; 400000/1 gives 4000000 tenths and shows as 400000 bytes.
  if (tenths > 100) {
    s->checked[ZCD_PEAK_BYTES] = 1;
    s->text[ZCD_PEAK_BYTES_EDIT] = std::to_string(tenths / 10);
  } else {
    char m[48];
    std::snprintf(m, sizeof m, "%i.%i", int(tenths / 10), int(tenths % 10));
    s->checked[ZCD_PEAK_MULTIPLE] = 1;
    s->text[ZCD_PEAK_MULTIPLE_EDIT] = md ? m : "0.0";
  }
  // Level -1 stands for no audio, matching the "/l-1" the build side writes; the level edit is
  // then left empty.
  const int32_t level = UtilTakeIntSwitch(t, 'L', 4);
  s->checked[ZCD_AUDIO] = level != -1;
  if (level != -1)
    s->text[ZCD_LEVEL] = std::to_string(level);
  TakeText(t, s, kFilters, sizeof kFilters / sizeof *kFilters);
  TakeText(t, s, kFrames, sizeof kFrames / sizeof *kFrames);
  TakeText(t, s, kGeometry, sizeof kGeometry / sizeof *kGeometry);
  char flag[256];
  // Just the presence of the switch counts here; its value is dropped, and the build side writes
  // "/~1".
  s->checked[ZCD_DENOISE] = UtilTakeTextSwitch(t, '~', flag, sizeof flag, "");
  // The low three bits choose the lines (1 even, 2 odd, other values neither) and bit 8 adds
  // blending. So 9 checks even and blended, and building gives 1 + 8 = 9 again.
  const int32_t lines = UtilTakeIntSwitch(t, ';', 0);
  s->checked[ZCD_EVEN] = (lines & 7) == 1;
  s->checked[ZCD_ODD] = (lines & 7) == 2;
  s->checked[ZCD_BLENDED] = (lines & 8) != 0;
  // This number packs its fields in decimal: hundreds for scaling, thousands for alpha, 10000 and
  // 20000 for the two flags. With 33200, 33200 / 20000 sets the no-weight flag, the remaining
  // 13200 / 10000 the no-warning flag, 3200 / 1000 is alpha 3, and the last 200 is scaling 2.
  int32_t z = UtilTakeIntSwitch(t, 'Z', 0);
  if (z < 0)
    z = 0;
  s->noZeroAlphaWeight = z / 20000 != 0;
  s->noAlphaWarning = (z % 20000) / 10000;
  // The thousands digit can reach 9 while the menu ends at 3, so larger values are taken as 3.
  s->alpha = Clamp((z % 10000) / 1000, 3);
  const int32_t scale = z % 1000;
  s->scaling = scale < 100 ? 0 : scale < 200 ? 1 : 2;
  const int32_t bits = UtilTakeIntSwitch(t, 'B', 0), channels = UtilTakeIntSwitch(t, 'C', 0);
  // Relies on the four sound ids being consecutive in the order 8M, 8S, 16M, 16S. For 16 bits and
  // 2 channels the offset is 2 + 1 = 3, which is 16S; a channel count without a usable bit size
  // picks an 8-bit button.
  if (bits == 8 || bits == 16)
    s->checked[ZCD_SOUND_8M + (bits == 16 ? 2 : 0) + (channels == 2)] = 1;
  else if (channels)
    s->checked[ZCD_SOUND_8M + (channels == 2)] = 1;
}

// Inverse of LauncherZarvoCompFillState. Each switch starts with a blank, so the result does too;
// hint and extra switches are left out and joined in later.
std::string LauncherZarvoCompBuildState(const ZarvoCompState &s)
{
  std::string out;
  // The multipliers are the bit positions the fill side divides by. Adding the format number is
  // enough because 270 and 200 both fit below 2048.
  const int32_t packed = s.slices * 2048 + s.deblock * 16384 + s.vaq * 65536;
  if (Checked(s, ZCD_HDR)) {
    out += " /v" + std::to_string(270 + packed);
  } else if (Checked(s, ZCD_ZARVO2)) {
    out += " /v" + std::to_string(200 + packed);
  } else if (Checked(s, ZCD_ZARVO1)) {
    // Gray is written for the first generation alone, the one format for which its button is
    // visible.
    if (Checked(s, ZCD_GRAY))
      out += " /I1";
    out += " /v100";
  }
  if (Checked(s, ZCD_AUTO_RATE))
    out += " /d0";
  else if (Checked(s, ZCD_RATE_BYTES))
    out += " /d" + Text(s, ZCD_RATE_BYTES_EDIT);
  else if (Checked(s, ZCD_RATE_PERCENT))
    out += " /d" + Text(s, ZCD_RATE_PERCENT_EDIT);
  // A peak switch is written in every case, from the multiple edit unless the byte option is
  // checked.
  out += " /m" + Text(s, Checked(s, ZCD_PEAK_BYTES) ? ZCD_PEAK_BYTES_EDIT : ZCD_PEAK_MULTIPLE_EDIT);
  if (Checked(s, ZCD_OVERWRITE))
    out += " /o";
  if (!Checked(s, ZCD_AUDIO))
    out += " /l-1";
  else if (!Text(s, ZCD_LEVEL).empty())
    out += " /l" + Text(s, ZCD_LEVEL);
  AddText(&out, s, kFilters, sizeof kFilters / sizeof *kFilters);
  if (Checked(s, ZCD_DENOISE))
    out += " /~1";
  // Odd takes precedence should both line options be set in the state.
  const int lines = (Checked(s, ZCD_ODD) ? 2 : Checked(s, ZCD_EVEN) ? 1 : 0) +
                    (Checked(s, ZCD_BLENDED) ? 8 : 0);
  if (lines)
    out += " /;" + std::to_string(lines);
  AddText(&out, s, kFrames, sizeof kFrames / sizeof *kFrames);
  // Adds up the decimal fields again; a sum of zero means all defaults and writes nothing.
  const int z = (s.scaling == 1 ? 100 : s.scaling == 2 ? 200 : 0) + s.alpha * 1000 +
                (s.noAlphaWarning ? 10000 : 0) + (s.noZeroAlphaWeight ? 20000 : 0);
  if (z)
    out += " /z" + std::to_string(z);
  AddText(&out, s, kGeometry, sizeof kGeometry / sizeof *kGeometry);
  // Listed in the order of the sound ids, as the loop indexes both together; the first checked
  // button wins.
  static const char *const kSound[] = {" /b8 /c1", " /b8 /c2", " /b16 /c1", " /b16 /c2"};
  for (int i = 0; i < 4; ++i)
    if (Checked(s, ZCD_SOUND_8M + i)) {
      out += kSound[i];
      break;
    }
  return out;
}

namespace {

// Cuts every "/X..." word (X compared upper-cased) out of the text with the blank before it.
void RemoveSwitch(std::string *text, int letter)
{
  // A slash counts as the start of a switch just at the beginning or after a blank. Removing D
  // from " /v200 /d75 /o" finds the slash at 7, ends at 11 and erases 6 to 10, leaving " /v200
  // /o". The word ends at the next blank, quoted or not.
  for (size_t i = 0; (i = text->find('/', i)) != std::string::npos;) {
    if (i + 1 < text->size() &&
        std::toupper(static_cast<unsigned char>((*text)[i + 1])) == letter &&
        (i == 0 || (*text)[i - 1] == ' ')) {
      size_t end = text->find(' ', i);
      if (end == std::string::npos)
        end = text->size();
      const size_t begin = i > 0 ? i - 1 : i;
      text->erase(begin, end - begin);
      // Scanning resumes at the cut, because the following text has moved down to that place.
      i = begin;
    } else {
      ++i;
    }
  }
}

}  // namespace

// Lets the extra switches override those from the dialog: each letter found in extra is removed
// from switches. With " /v200 /d75" and "/D90", switches becomes " /v200" and extra keeps "/D90".
// Both strings are changed in place, so callers pass copies of the remembered ones.
void LauncherZarvoCompApplyExtra(std::string *switches, std::string *extra)
{
  // Cuts "/3" and the digits after it from the extra text, so "/3128 /k5" is left as "/k5" once
  // trimmed. The search restarts at the cut, so a directly following one is found too.
  for (size_t i = 0; (i = extra->find("/3", i)) != std::string::npos;) {
    size_t end = i + 2;
    while (end < extra->size() && std::isdigit(static_cast<unsigned char>((*extra)[end])))
      ++end;
    extra->erase(i, end - i);
  }
  *extra = LauncherTrimmed(*extra);
  for (size_t i = 0; (i = extra->find('/', i)) != std::string::npos; ++i)
    if (i + 1 < extra->size())
      RemoveSwitch(switches, std::toupper(static_cast<unsigned char>((*extra)[i + 1])));
}

// The quotes keep a file name with blanks in one word. An empty name gives an empty string, which
// Join later skips.
std::string LauncherZarvoCompHintSwitch(const std::string &file)
{
  return file.empty() ? std::string() : "/@\"*" + file + "\"";
}

// Returns the name of a new temporary file holding the text, or an empty string on failure. On
// success the file stays on disk for the job that receives its name.
std::string LauncherZarvoCompWriteHintFile(const std::string &text)
{
  char folder[MAX_PATH], name[MAX_PATH];
  // Passing 0 makes Windows choose a unique name and create the file at once, which is why a later
  // failure has to delete it.
  if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "zch", 0, name))
    return std::string();
  HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  DWORD written = 0;
  // A short write counts as failure, so a job is never handed a partly written hint file.
  const bool ok = f != INVALID_HANDLE_VALUE &&
                  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr) &&
                  written == text.size();
  if (f != INVALID_HANDLE_VALUE)
    CloseHandle(f);
  if (!ok) {
    DeleteFileA(name);
    return std::string();
  }
  return name;
}

namespace {

// Trims every part and skips empty ones, so optional pieces leave no double blanks and the leading
// blank of the built switches disappears.
std::string Join(std::initializer_list<std::string> parts)
{
  std::string out;
  for (const std::string &p : parts) {
    std::string t = LauncherTrimmed(p);
    if (!t.empty())
      out += (out.empty() ? "" : " ") + t;
  }
  return out;
}

const char *Word(int gen2) { return gen2 ? "Zarvo2c" : "Zarvoc"; }

}  // namespace

// The line for an immediate run: quoted program, tool word, names, switches, extra, hint, and the
// frame window's handle in decimal after "/#". The folder must end with its separator, since the
// program name is appended directly.
std::string LauncherZarvoCompRunLine(const char *programFolder, int gen2, const std::string &names,
                                     const std::string &switches, const std::string &extra,
                                     const std::string &hint, intptr_t frame)
{
  return Join({LauncherQuoteName(std::string(programFolder) + "VelkVideo64.exe"), Word(gen2), names,
               switches, extra, hint, "/#" + std::to_string(frame)});
}

// Same order as the run line but without program path and window; a batch line starts with the
// tool word, and the batch editor supplies the rest when it expands it.
std::string LauncherZarvoCompJobLine(int gen2, const std::string &names,
                                     const std::string &switches, const std::string &extra,
                                     const std::string &hint)
{
  return Join({Word(gen2), names, switches, extra, hint});
}

// ---- the live dialog ----

namespace {

// State of one dialog run. chosen stays 0 until a button closes the dialog, and gen2 is valid
// after LauncherZarvoCompBuildSwitches.
struct Session {
  ZarvoCompState state;
  std::string input;
  int chosen;
  int gen2;
};
// Points at a local of LauncherZarvoCompRun while the modal dialog is up and is null otherwise;
// nothing may keep it beyond that.
Session *g_session = nullptr;

void Show(HWND dialog, int id, bool show)
{
  if (HWND item = GetDlgItem(dialog, id))
    ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

void Enable(HWND dialog, int id, bool on)
{
  if (HWND item = GetDlgItem(dialog, id))
    EnableWindow(item, on);
}

int IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void SetCheck(HWND dialog, int id, int on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Sets the menu buttons from the choices. The mark means "not the default", so it is set afresh
// after every menu, whatever the click did to it. Scaling has a mark but no caption of its own.
void ShowChoices(HWND dialog, const ZarvoCompState &s)
{
  SetDlgItemTextA(dialog, ZCD_ALPHA, LauncherAlphaCaption(s.alpha));
  SetDlgItemTextA(dialog, ZCD_DEBLOCK, LauncherDeblockCaption(s.deblock));
  SetDlgItemTextA(dialog, ZCD_VAQ, LauncherVaqCaption(s.vaq));
  SetDlgItemTextA(dialog, ZCD_SLICES, LauncherSlicesCaption(s.slices));
  SetCheck(dialog, ZCD_ALPHA, s.alpha != 0);
  SetCheck(dialog, ZCD_DEBLOCK, s.deblock != 0);
  SetCheck(dialog, ZCD_VAQ, s.vaq != 0);
  SetCheck(dialog, ZCD_SLICES, s.slices != 0);
  SetCheck(dialog, ZCD_SCALING, s.scaling != 0);
}

// Checks one button of a set of option buttons and clears the rest.
void Pick(HWND dialog, std::initializer_list<int> ids, int id)
{
  for (int i : ids)
    SetCheck(dialog, i, i == id);
}

// A set that can be emptied: pressing the checked button clears it.
void Toggle(HWND dialog, std::initializer_list<int> ids, int id)
{
  const int was = IsChecked(dialog, id);
  // Id 0 matches none of the buttons in the set, so Pick then clears them all.
  Pick(dialog, ids, was ? 0 : id);
}

// An empty name stays empty instead of turning into a bare extension.
std::string OutputWithExtension(const std::string &name, const char *extension)
{
  return name.empty() ? name : LauncherReplaceExtension(name, extension);
}

// In screen coordinates, as TrackPopupMenu expects them.
POINT MenuPoint(HWND button)
{
  RECT r{};
  GetWindowRect(button, &r);
  return POINT{r.left + 16, r.top - 16};
}

// Item ids are the index plus one because TrackPopupMenu returns 0 when the menu is dismissed; in
// that case the old choice is returned unchanged.
int RunMenu(HWND button, const char *const *items, int count, int choice)
{
  HMENU menu = CreatePopupMenu();
  for (int i = 0; i < count; ++i)
    AppendMenuA(menu, MF_STRING | (i == choice ? MF_CHECKED : 0), UINT_PTR(i + 1), items[i]);
  const POINT p = MenuPoint(button);
  const int picked = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, p.x, p.y, 0,
                                    GetParent(button), nullptr);
  DestroyMenu(menu);
  return picked > 0 ? picked - 1 : choice;
}

}  // namespace

// Has its own menu code because items 5 and 6 flip flags through the pointers instead of choosing
// a mode; the choice is then returned as it came. Both pointers must be valid.
int LauncherAlphaMenu(HWND__ *button, int choice, int *noWarning, int *noZeroWeight)
{
  static const char *const kItems[] = {
      "Do not include the alpha plane",
      "Include the alpha plane (and leave it unchanged, directly from the input file)",
      "Include the alpha plane and convert to pre-multiplied alpha",
      "Include the alpha plane, filter it as pre-multiplied, and then convert back to standard "
      "alpha (Recommended setting)"};
  HMENU menu = CreatePopupMenu();
  for (int i = 0; i < 4; ++i)
    AppendMenuA(menu, MF_STRING | (i == choice ? MF_CHECKED : 0), UINT_PTR(i + 1), kItems[i]);
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (*noWarning ? MF_CHECKED : 0), 5,
              "Disable warning that appears when requesting alpha and there is no alpha present "
              "in the input file.");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (*noZeroWeight ? MF_CHECKED : 0), 6,
              "Disable zero alpha block weighting (blocks of all alpha zero are weighted to be "
              "ignored).");
  const POINT p = MenuPoint(button);
  const int picked = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, p.x, p.y, 0,
                                    GetParent(button), nullptr);
  DestroyMenu(menu);
  if (picked == 5)
    *noWarning = !*noWarning;
  else if (picked == 6)
    *noZeroWeight = !*noZeroWeight;
  else if (picked >= 1 && picked <= 4)
    return picked - 1;
  return choice;
}

int LauncherDeblockMenu(HWND__ *button, int choice)
{
  static const char *const kItems[] = {"Use default of full deblocking (best quality)",
                                       "No up and down deblocking (faster)",
                                       "No left to right deblocking (slightly faster)",
                                       "No deblocking at all (fastest)"};
  return RunMenu(button, kItems, 4, choice);
}

// Five items, matching the five slice captions and the limit of 4 used when filling the state.
int LauncherSlicesMenu(HWND__ *button, int choice)
{
  static const char *const kItems[] = {
      "Use default slices (currently 2)", "Use 2 slices", "Use 3 slices (best on Xbox 360)",
      "Use 4 slices (best on current hardware)",
      "Use 8 slices (best on 4K stereo video for high-end PCs)"};
  return RunMenu(button, kItems, 5, choice);
}

int LauncherVaqMenu(HWND__ *button, int choice)
{
  static const char *const kItems[] = {"Use default of median VAQ",
                                       "No VAQ (best videos with mix of static and moving data)",
                                       "Light VAQ (best on easy to compress videos)",
                                       "Heavy VAQ (best on fast moving videos)"};
  return RunMenu(button, kItems, 4, choice);
}

// The indexes 0, 1 and 2 end up as 0, 100 and 200 in the packed "/z" number.
int LauncherScalingMenu(HWND__ *button, int choice)
{
  static const char *const kItems[] = {"Highest quality (bi-cubic)", "Medium quality (bi-linear)",
                                       "Low quality (dupes or drops pixels)"};
  return RunMenu(button, kItems, 3, choice);
}

// Works purely from the current check marks, so it has to run after every change to them, not
// before.
void LauncherZarvoCompEnableControls(HWND__ *dialog)
{
  const bool gen1 = IsChecked(dialog, ZCD_ZARVO1);
  const bool hdr = IsChecked(dialog, ZCD_HDR);
  for (int id : {ZCD_DEBLOCK, ZCD_VAQ, ZCD_SLICES})
    Show(dialog, id, !gen1);
  // The nits edit and its label belong to HDR and disappear for the other formats.
  Show(dialog, ZCD_NITS, !gen1 && hdr);
  Show(dialog, ZCD_NITS_LABEL, !gen1 && hdr);
  Show(dialog, ZCD_GRAY, gen1);
  Enable(dialog, ZCD_RATE_BYTES_EDIT, IsChecked(dialog, ZCD_RATE_BYTES));
  Enable(dialog, ZCD_RATE_PERCENT_EDIT, IsChecked(dialog, ZCD_RATE_PERCENT));
  Enable(dialog, ZCD_PEAK_MULTIPLE_EDIT, IsChecked(dialog, ZCD_PEAK_MULTIPLE));
  Enable(dialog, ZCD_PEAK_BYTES_EDIT, IsChecked(dialog, ZCD_PEAK_BYTES));
  for (int id : kAudioControls)
    Enable(dialog, id, IsChecked(dialog, ZCD_AUDIO));
}

// The order matters at the end: LauncherZarvoCompEnableControls reads the check marks, so they
// must all be set by then.
void LauncherZarvoCompInitControls(HWND__ *dialog, const ZarvoCompState &s)
{
  for (int id : kEdits)
    SetDlgItemTextA(dialog, id, Text(s, id).c_str());
  SetDlgItemTextA(dialog, ZCD_HINT, s.hint.c_str());
  for (int id : kChecks)
    SetCheck(dialog, id, Checked(s, id));
  ShowChoices(dialog, s);
  // With several inputs the output field names a folder, and OK is disabled so that the jobs can
  // be sent to the batch alone.
  if (s.batch) {
    SetDlgItemTextA(dialog, ZCD_OUTPUT_GROUP, " &Output directory info: ");
    Enable(dialog, IDOK, false);
  }
  LauncherZarvoCompEnableControls(dialog);
}

// Reads texts, hint and check marks. The menu choices are not read, as the menu handlers already
// keep them in the state.
void LauncherZarvoCompReadControls(HWND__ *dialog, ZarvoCompState *s)
{
  for (int id : kEdits)
    s->text[id] = LauncherTrimmed(DialogText(dialog, id));
  s->hint = DialogText(dialog, ZCD_HINT);
  for (int id : kChecks)
    s->checked[id] = IsChecked(dialog, id);
}

// Reads the dialog into the session and the remembered strings, and returns 0 when no output is
// given. The memory is updated even then. Needs g_session to be set.
int LauncherZarvoCompBuildSwitches(HWND__ *dialog)
{
  Session &x = *g_session;
  LauncherZarvoCompReadControls(dialog, &x.state);
  g_zarvoComp.switches = LauncherZarvoCompBuildState(x.state);
  g_zarvoComp.hint = x.state.hint;
  g_zarvoComp.extra = Text(x.state, ZCD_EXTRA);
  x.gen2 = LauncherZarvoCompGen2(x.state);
  return !Text(x.state, ZCD_OUTPUT).empty();
}

void LauncherZarvoCompBrowseOutput(HWND__ *dialog)
{
  Session &x = *g_session;
  if (x.state.batch) {
    char folder[MAX_PATH] = "";
    if (LauncherBrowseFolder(folder, "Choose the output directory...", dialog))
      SetDlgItemTextA(dialog, ZCD_OUTPUT, folder);
    return;
  }
  std::string name = LauncherTrimmed(DialogText(dialog, ZCD_OUTPUT));
  // The name is offered without its extension; the output kind passed below stands for the format.
  name = name.substr(0, LauncherFindExtension(name.c_str()));
  char buffer[MAX_PATH] = "";
  // A name that does not fit the buffer ends the browse without a dialog, rather than offering a
  // cut path.
  if (name.size() >= sizeof buffer)
    return;
  std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
  // Asks the buttons directly, since the state's check marks are not refreshed until the switches
  // are built.
  const bool gen2 = IsChecked(dialog, ZCD_ZARVO2) || IsChecked(dialog, ZCD_HDR);
  if (LauncherChooseOutputFile(buffer, gen2 ? LAUNCHER_OUT_ZV2 : LAUNCHER_OUT_ZRV,
                               "Choose the output Zarvo filename...", dialog))
    SetDlgItemTextA(dialog, ZCD_OUTPUT, buffer);
}

namespace {

// Without an owner the dialog stays where it is. An owner from 100 to 900 and a dialog 300 wide
// give (1000 - 300) / 2 = 350, so both share the centre at 500.
void CentreOver(HWND dialog, HWND owner)
{
  RECT o{}, d{};
  if (!owner || !GetWindowRect(owner, &o) || !GetWindowRect(dialog, &d))
    return;
  const int w = d.right - d.left, h = d.bottom - d.top;
  SetWindowPos(dialog, nullptr, (o.left + o.right - w) / 2, (o.top + o.bottom - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Switches the format and gives a single output the matching extension; a batch output is a folder
// and is left alone.
void Format(HWND dialog, int id)
{
  Session &x = *g_session;
  Pick(dialog, {ZCD_HDR, ZCD_ZARVO2, ZCD_ZARVO1}, id);
  if (!x.state.batch) {
    const std::string out = LauncherTrimmed(DialogText(dialog, ZCD_OUTPUT));
    SetDlgItemTextA(dialog, ZCD_OUTPUT,
                    OutputWithExtension(out, id == ZCD_ZARVO1 ? "zrv" : "zv2").c_str());
  }
  // Pressing a second-generation format puts slices, deblock and VAQ back to default. For the
  // first generation they may keep their values, as they are hidden and not written.
  if (id != ZCD_ZARVO1) {
    x.state.slices = x.state.deblock = x.state.vaq = 0;
    ShowChoices(dialog, x.state);
  }
  LauncherZarvoCompEnableControls(dialog);
}

}  // namespace

// Returns TRUE for messages it handled. Edit notifications, including those caused by filling the
// controls, fall to the default case.
intptr_t __stdcall LauncherZarvoCompDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                            intptr_t)
{
  if (message == WM_INITDIALOG) {
    Session &x = *g_session;
    char title[1200];
    std::snprintf(title, sizeof title, "Zarvo Compressor - %s ...", x.input.c_str());
    SetWindowTextA(dialog, title);
    LauncherZarvoCompInitControls(dialog, x.state);
    CentreOver(dialog, GetWindow(dialog, GW_OWNER));
    if (LauncherZarvoCompShowHook)
      LauncherZarvoCompShowHook(dialog);
    return TRUE;
  }
  // Commands are ignored while no session is set, since every branch below works on it.
  if (message != WM_COMMAND || !g_session)
    return FALSE;
  Session &x = *g_session;
  const int id = LOWORD(wParam);
  switch (id) {
  case ZCD_HDR: case ZCD_ZARVO2: case ZCD_ZARVO1: Format(dialog, id); break;
  case ZCD_AUTO_RATE: case ZCD_RATE_BYTES: case ZCD_RATE_PERCENT:
    Pick(dialog, {ZCD_AUTO_RATE, ZCD_RATE_BYTES, ZCD_RATE_PERCENT}, id);
    LauncherZarvoCompEnableControls(dialog);
    break;
  case ZCD_PEAK_MULTIPLE: case ZCD_PEAK_BYTES:
    Pick(dialog, {ZCD_PEAK_MULTIPLE, ZCD_PEAK_BYTES}, id);
    LauncherZarvoCompEnableControls(dialog);
    break;
  case ZCD_AUDIO: LauncherZarvoCompEnableControls(dialog); break;
  case ZCD_SOUND_8M: case ZCD_SOUND_8S: case ZCD_SOUND_16M: case ZCD_SOUND_16S:
    Toggle(dialog, {ZCD_SOUND_8M, ZCD_SOUND_8S, ZCD_SOUND_16M, ZCD_SOUND_16S}, id);
    break;
  case ZCD_EVEN: case ZCD_ODD: Toggle(dialog, {ZCD_EVEN, ZCD_ODD}, id); break;
  case ZCD_ALPHA:
    x.state.alpha = LauncherAlphaMenu(GetDlgItem(dialog, id), x.state.alpha,
                                      &x.state.noAlphaWarning, &x.state.noZeroAlphaWeight);
    ShowChoices(dialog, x.state);
    break;
  case ZCD_SCALING:
    x.state.scaling = LauncherScalingMenu(GetDlgItem(dialog, id), x.state.scaling);
    ShowChoices(dialog, x.state);
    break;
  case ZCD_DEBLOCK:
    x.state.deblock = LauncherDeblockMenu(GetDlgItem(dialog, id), x.state.deblock);
    ShowChoices(dialog, x.state);
    break;
  case ZCD_VAQ:
    x.state.vaq = LauncherVaqMenu(GetDlgItem(dialog, id), x.state.vaq);
    ShowChoices(dialog, x.state);
    break;
  case ZCD_SLICES:
    x.state.slices = LauncherSlicesMenu(GetDlgItem(dialog, id), x.state.slices);
    ShowChoices(dialog, x.state);
    break;
  case ZCD_DEFAULTS: {
    // Clearing the memory also clears its loaded mark, so it is set again; otherwise the next
    // LoadMemory would bring the old strings back from the settings.
    g_zarvoComp = ZarvoCompMemory{};
    g_zarvoComp.loaded = 1;
    // Must come before the fill, which would carry the old hint over.
    x.state.hint.clear();
    // Copied out first because the fill wipes the text map. The single name uses the zv2 kind, as
    // an empty switch string selects version 200.
    const std::string output = x.state.batch ? Text(x.state, ZCD_OUTPUT)
                                             : LauncherMakeOutputName(x.input, LAUNCHER_OUT_ZV2);
    LauncherZarvoCompFillState(&x.state, "", output.c_str(), x.state.batch);
    LauncherZarvoCompInitControls(dialog, x.state);
    break;
  }
  case ZCD_HELP: LauncherOpenHelpTopic("cwb"); break;
  case ZCD_FAQ: LauncherOpenZarvoFaq(); break;
  case ZCD_BROWSE: LauncherZarvoCompBrowseOutput(dialog); break;
  case IDOK: case ZCD_BATCH:
    // Without an output name the dialog stays open, so a job is not started with an empty target.
    if (!LauncherZarvoCompBuildSwitches(dialog)) {
      LauncherNotice(dialog, "No output name chosen.");
      break;
    }
    x.chosen = id;
    EndDialog(dialog, id);
    break;
  case IDCANCEL:
    // Cancel still remembers what the controls hold; the result is ignored because no job follows.
    LauncherZarvoCompBuildSwitches(dialog);
    x.chosen = IDCANCEL;
    EndDialog(dialog, IDCANCEL);
    break;
  default: return FALSE;
  }
  return TRUE;
}

namespace {

// Takes the strings from the settings once per process; later dialogs use the memory. The hint is
// not in the settings, so it lasts as long as the process.
void LoadMemory()
{
  if (g_zarvoComp.loaded)
    return;
  g_zarvoComp.loaded = 1;
  if (const LauncherSettings *s = g_launcher.settings) {
    g_zarvoComp.switches = s->zarvoComp;
    g_zarvoComp.extra = s->zarvoCompExtra;
  }
}

// The settings record keeps what fits whole; a longer string stays for this process only rather
// than reach the next one cut mid-switch.
void StoreMemory()
{
  LauncherSettings *s = g_launcher.settings;
  if (!s)
    return;
  // Strictly smaller, to leave room for the terminator. The two strings are judged separately, and
  // one that is too long leaves its earlier setting in place.
  if (g_zarvoComp.switches.size() < sizeof s->zarvoComp)
    std::snprintf(s->zarvoComp, sizeof s->zarvoComp, "%s", g_zarvoComp.switches.c_str());
  if (g_zarvoComp.extra.size() < sizeof s->zarvoCompExtra)
    std::snprintf(s->zarvoCompExtra, sizeof s->zarvoCompExtra, "%s", g_zarvoComp.extra.c_str());
}

std::string QuotedIfBlank(const std::string &name)
{
  std::string out;
  LauncherQuoteIfSpaces(&out, name.c_str());
  return out;
}

// Every call with text writes a new file. If writing fails, the switch is empty and the job line
// simply has no hint.
std::string HintFor(const std::string &text)
{
  return text.empty() ? std::string()
                      : LauncherZarvoCompHintSwitch(LauncherZarvoCompWriteHintFile(text));
}

}  // namespace

// Runs the dialog for the selection and then acts on the button: OK starts the compressor at once,
// the batch button queues one job per file, anything else just keeps the memory.
void LauncherZarvoCompRun(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  std::string first;
  int batch = 0;
  if (!LauncherCheckSelection(&first, selection, &batch))
    return;
  if (!batch)
    LauncherAskSequence(&first);
  LoadMemory();
  const char *path = g_launcher.settings ? g_launcher.settings->path : "";
  Session x{};
  x.input = first;
  x.state.hint = g_zarvoComp.hint;
  {
    // The output kind follows the remembered format.
    ZarvoCompState probe{};
    // A first fill without output finds out the format, which decides the kind of the output name
    // that the real fill needs.
    LauncherZarvoCompFillState(&probe, g_zarvoComp.switches.c_str(), "", 0);
    const std::string output =
        batch ? std::string(path)
              : LauncherMakeOutputName(first, LauncherZarvoCompGen2(probe) ? LAUNCHER_OUT_ZV2
                                                                           : LAUNCHER_OUT_ZRV);
    LauncherZarvoCompFillState(&x.state, g_zarvoComp.switches.c_str(), output.c_str(), batch);
  }
  // Has to follow the fill, which empties all texts.
  x.state.text[ZCD_EXTRA] = g_zarvoComp.extra;
  g_session = &x;
  // Modal: it returns after EndDialog, so the local session outlives every message that uses it.
  DialogBoxParamA(instance, "ZARVOCOMP", frame, reinterpret_cast<DLGPROC>(LauncherZarvoCompDlgProc),
                  0);
  g_session = nullptr;
  StoreMemory();
  // Covers cancel as well as a dialog that could not be created, where chosen is still 0.
  if (x.chosen != IDOK && x.chosen != ZCD_BATCH)
    return;
  // Copies, so that the next dialog shows the switches as they were and not as merged.
  std::string switches = g_zarvoComp.switches, extra = g_zarvoComp.extra;
  LauncherZarvoCompApplyExtra(&switches, &extra);
  const std::string output = Text(x.state, ZCD_OUTPUT);
  if (x.chosen == IDOK) {
    // The started process inherits the current folder, so relative names in the line resolve
    // against the launcher's path.
    SetCurrentDirectoryA(path);
    const std::string line =
        LauncherZarvoCompRunLine(g_launcherProgramFolder, x.gen2,
                                 QuotedIfBlank(first) + " " + QuotedIfBlank(output), switches,
                                 extra, HintFor(g_zarvoComp.hint), intptr_t(frame));
    // LauncherRunCommand is given a writable, terminated copy instead of the string's own storage.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    LauncherRunCommand("Zarvo Compressor", buffer.data());
    return;
  }
  // Queued ahead of the jobs, since their names may be relative to this folder.
  LauncherSendToBatch((std::string("cd ") + path).c_str());
  if (!batch) {
    LauncherSendToBatch(LauncherZarvoCompJobLine(x.gen2, QuotedIfBlank(first) + " " +
                                                             QuotedIfBlank(output),
                                                 switches, extra, HintFor(g_zarvoComp.hint))
                            .c_str());
    return;
  }
  // Every job gets its own hint file: the compressor deletes the file it was given when it ends.
  std::string name;
  // A null rest ends the loop, but the token delivered with it is still handled because the test
  // comes after the body.
  for (const char *p = selection; p;) {
    p = LauncherNextToken(&name, p);
    if (name.empty())
      continue;
    // Joins the output folder and the bare file name: "D:\out" and "C:\clips\a.avi" give
    // "D:\out\a.avi", from which the output name is made and then expressed relative to path.
    std::string target = output;
    if (!target.empty() && target.back() != '\\')
      target += '\\';
    target += name.c_str() + LauncherFileNameOffset(name.c_str());
    target = LauncherRelativeToFolder(
        LauncherMakeOutputName(target, x.gen2 ? LAUNCHER_OUT_ZV2 : LAUNCHER_OUT_ZRV).c_str(), path);
    LauncherSendToBatch(LauncherZarvoCompJobLine(x.gen2,
                                                 QuotedIfBlank(name) + " " + QuotedIfBlank(target),
                                                 switches, extra, HintFor(g_zarvoComp.hint))
                            .c_str());
  }
}
