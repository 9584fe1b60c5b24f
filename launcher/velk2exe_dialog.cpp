// The launcher's side of the packer: the dialog "VELK2EXED" that builds the packer's command,
// run at once or handed to the batch editor.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/velk2exe.h"
#include "tools/tools.h"

namespace {

// Gathers what to pack, where to and with which switches, and passes it on as command text.
// LauncherVelk2ExeRun fills a PackDialog from the selection and lends it to the modal DialogProc;
// SetUp copies it into the controls and ReadControls copies them back before the dialog ends, so
// afterwards the struct alone carries the answer. Batch mode, chosen before the dialog opens,
// turns the output field from a file name into a folder and leaves only the batch button to finish
// with. LauncherVelk2ExeCommand and LauncherVelk2ExeBatchLines then build the text from plain
// strings, without touching the dialog.
enum {
  V2ED_INPUTS = 500,
  V2ED_INPUT_BROWSE = 501,
  V2ED_OUTPUT_GROUP = 1502,
  V2ED_OUTPUT = 502,
  V2ED_OUTPUT_BROWSE = 503,
  V2ED_OVERWRITE = 504,
  V2ED_SAVER = 510,
  V2ED_SWITCHES = 505,
  V2ED_LIST = 506,
  V2ED_ZARVO_ICON = 100,
  V2ED_DROST_ICON = 101,
  V2ED_BATCH = 620,
  V2ED_HELP = 601,
  V2ED_FAQ = 602,
};

// Lives on the stack of LauncherVelk2ExeRun while the dialog keeps a raw pointer to it, which
// holds only because DialogBoxParamA does not return before the dialog is gone.
struct PackDialog {
  int zarvo, batchMode;
  std::string inputs, output, switches;
  int overwrite, saver;
  // Starts at 0, which matches none of the three, so a dialog that could not be created leads to
  // no action in LauncherVelk2ExeRun.
  int chosen;  // IDOK, V2ED_BATCH or IDCANCEL
};

// The overwrite box is remembered for the launcher's session.
int g_overwrite;

const char *Stub(const PackDialog &d) { return d.zarvo ? "ZarvoPlay" : "DrostPlw"; }

// Returns at most size characters; longer text is cut. The buffer has one more byte for the
// terminator and starts zeroed, so a control that yields nothing gives an empty string.
std::string Control(HWND dialog, int id, size_t size)
{
  std::vector<char> text(size + 1, 0);
  GetDlgItemTextA(dialog, id, text.data(), int(text.size()));
  return text.data();
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

std::string QuotedIfBlank(const std::string &s)
{
  std::string out;
  LauncherQuoteIfSpaces(&out, s.c_str());
  return out;
}

int32_t OutputKind(const PackDialog &d) { return d.saver ? LAUNCHER_OUT_SCR : LAUNCHER_OUT_EXE; }

// Reads the controls; 1 when both the inputs and the output are given.
int ReadControls(HWND dialog, PackDialog *d)
{
  d->inputs = LauncherTrimmed(Control(dialog, V2ED_INPUTS, 4095));
  d->output = LauncherTrimmed(Control(dialog, V2ED_OUTPUT, 255));
  d->switches = LauncherTrimmed(Control(dialog, V2ED_SWITCHES, 254));
  d->overwrite = IsDlgButtonChecked(dialog, V2ED_OVERWRITE) == BST_CHECKED;
  d->saver = IsDlgButtonChecked(dialog, V2ED_SAVER) == BST_CHECKED;
  // Stored here rather than on success, so the box is remembered even when the dialog is cancelled
  // or a name is missing.
  g_overwrite = d->overwrite;
  // Only a file name gets an extension; in batch mode the field holds a folder. An extension
  // offset equal to the length counts as none, so "clip" becomes "clip.exe" while "clip.scr"
  // stays. An empty output is left empty so that the check below still refuses it.
  if (!d->batchMode && !d->output.empty() &&
      LauncherFindExtension(d->output.c_str()) == d->output.size())
    d->output += ".exe";
  return !d->inputs.empty() && !d->output.empty();
}

void SetUp(HWND dialog, PackDialog *d)
{
  SetDlgItemTextA(dialog, V2ED_INPUTS, d->inputs.c_str());
  if (d->batchMode) {
    SetDlgItemTextA(dialog, V2ED_OUTPUT_GROUP, " &Output directory info: ");
    SetDlgItemTextA(dialog, V2ED_OUTPUT, g_launcher.settings ? g_launcher.settings->path : "");
    // One command per video can only go through the batch editor, so running at once is ruled out
    // here.
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  } else {
    std::string first;
    LauncherNextToken(&first, d->inputs.c_str());
    SetDlgItemTextA(dialog, V2ED_OUTPUT, LauncherMakeOutputName(first, LAUNCHER_OUT_EXE).c_str());
  }
  SetDlgItemTextA(dialog, V2ED_SWITCHES, d->switches.c_str());
  CheckDlgButton(dialog, V2ED_OVERWRITE, g_overwrite ? BST_CHECKED : BST_UNCHECKED);
  if (!d->zarvo)
    EnableWindow(GetDlgItem(dialog, V2ED_SAVER), FALSE);
  // Both player icons are in the dialog; the one of the stub not in use is hidden.
  ShowWindow(GetDlgItem(dialog, d->zarvo ? V2ED_DROST_ICON : V2ED_ZARVO_ICON), SW_HIDE);
  // Centred over the owner.
  RECT o, r;
  HWND owner = GetParent(dialog);
  // Half of the spare width and height goes on either side: an owner from 100 to 900 and a dialog
  // 300 wide give a left edge of 100 + (800 - 300) / 2 = 350. Without an owner the dialog stays
  // where it is.
  if (owner && GetWindowRect(owner, &o) && GetWindowRect(dialog, &r))
    SetWindowPos(dialog, nullptr, o.left + ((o.right - o.left) - (r.right - r.left)) / 2,
                 o.top + ((o.bottom - o.top) - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
  // Null for messages that arrive before WM_INITDIALOG has stored the pointer; those must not use
  // d.
  PackDialog *d = reinterpret_cast<PackDialog *>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
  case WM_INITDIALOG:
    // Stored before SetUp, because filling the edit controls can already send WM_COMMAND
    // notifications back into this procedure.
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetUp(dialog, reinterpret_cast<PackDialog *>(lParam));
    return TRUE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
    case V2ED_BATCH:
      if (!ReadControls(dialog, d)) {
        LauncherNotice(dialog, "No input video filename and/or output EXE filename chosen.");
        return TRUE;
      }
      d->chosen = LOWORD(wParam);
      EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case IDCANCEL:
      // Called for the remembered overwrite box; its result is ignored, as nothing else in d is
      // used after a cancel.
      ReadControls(dialog, d);
      d->chosen = IDCANCEL;
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case V2ED_LIST: {
      // The stub lists its own switches.
      std::string line = Quoted(std::string(g_launcherProgramFolder) + Stub(*d) + ".exe") +
                         " /? /#" + std::to_string(intptr_t(dialog));
      if (!LauncherStartProcess(line.c_str()))
        LauncherPostNotice("Error loading the player.");
      return TRUE;
    }
    case V2ED_SAVER:
      // Switching between program and screen saver renames the output to match. A batch folder has
      // no extension to change.
      if (!d->batchMode) {
        d->saver = IsDlgButtonChecked(dialog, V2ED_SAVER) == BST_CHECKED;
        SetDlgItemTextA(dialog, V2ED_OUTPUT,
                        LauncherMakeOutputName(Control(dialog, V2ED_OUTPUT, 255), OutputKind(*d)).c_str());
      }
      return TRUE;
    case V2ED_OUTPUT_BROWSE: {
      char name[260];
      // The chooser gets the present output as its starting value and writes its result into the
      // same buffer; the control changes only when the chooser reports success.
      std::snprintf(name, sizeof name, "%s", Control(dialog, V2ED_OUTPUT, 255).c_str());
      d->saver = IsDlgButtonChecked(dialog, V2ED_SAVER) == BST_CHECKED;
      if (d->batchMode ? LauncherBrowseFolder(name, "Choose the output directory...", dialog)
                       : LauncherChooseOutputFile(name, OutputKind(*d), "Choose the output EXE filename...", dialog))
        SetDlgItemTextA(dialog, V2ED_OUTPUT, name);
      return TRUE;
    }
    case V2ED_INPUT_BROWSE: {
      std::string chosen;
      // Zarvo videos on the fourth filter entry; Drosset ones on "All Velk files".
      const uint32_t entry = d->zarvo ? 4 : 5;
      if (LauncherChooseInputFiles(&chosen, entry | LAUNCHER_PICK_MULTI, "Choose the input video files...", dialog))
        SetDlgItemTextA(dialog, V2ED_INPUTS, chosen.c_str());
      return TRUE;
    }
    case V2ED_HELP:
      LauncherOpenHelpTopic("2ex");
      return TRUE;
    case V2ED_FAQ:
      LauncherOpenZarvoFaq();
      return TRUE;
    default:
      return FALSE;
    }
  default:
    return FALSE;
  }
}

}  // namespace

std::vector<std::string> LauncherVelk2ExeBatchLines(const char *folder, const char *outputFolder,
                                                    const char *inputs, const char *switches,
                                                    int overwrite, int zarvoPlayer, int batchMode,
                                                    const char *output)
{
  std::vector<std::string> lines;
  // The folder goes in unquoted: the batch editor takes all text after the word as the folder,
  // blanks included. Coming first, the line makes the relative output names below resolve against
  // that folder.
  lines.push_back(std::string("cd ") + folder);
  const std::string stub = QuotedIfBlank(std::string(g_launcherProgramFolder) +
                                         (zarvoPlayer ? "ZarvoPlay" : "DrostPlw") + ".exe");
  const std::string quotedSwitches = Quoted(switches);
  std::string name;
  if (batchMode) {
    for (const char *p = inputs; p;) {
      p = LauncherNextToken(&name, p);
      if (name.empty())
        continue;
      // The video's own folder is cut off and the output folder put in front: with "D:\out", the
      // video "C:\in\a.x" gives "D:\out\a.x", which then becomes the output name and is made
      // relative to folder where possible.
      std::string out = LauncherMakeOutputName(std::string(outputFolder) + "\\" +
                                                   name.substr(LauncherFileNameOffset(name.c_str())),
                                               LAUNCHER_OUT_EXE);
      out = LauncherRelativeToFolder(out.c_str(), folder);
      lines.push_back(LauncherTrimmed("Velk2Exe " + stub + " " + QuotedIfBlank(out) + " " +
                                      quotedSwitches + " " + (overwrite ? "/o " : "") +
                                      QuotedIfBlank(name)));
    }
  } else {
    // The inputs go in as they came, since they may be several names that already carry their
    // quotes.
    lines.push_back("Velk2Exe " + stub + " " + QuotedIfBlank(output) + " " + quotedSwitches + " " +
                    (overwrite ? "/o " : "") + inputs);
  }
  return lines;
}

// Stub, output and switches are quoted even when empty, so each keeps its place on the command
// line. The inputs come last and unquoted because they can be a list. The owner window is passed
// as a decimal number after "/#".
std::string LauncherVelk2ExeCommand(const char *stub, const char *output, const char *switches,
                                    int overwrite, HWND__ *owner, const char *inputs)
{
  const std::string folder = g_launcherProgramFolder;
  return Quoted(folder + "VelkVideo64.exe") + " VELK2EXE " + Quoted(folder + stub + ".exe") + " " +
         Quoted(output) + " " + Quoted(switches) + " " + (overwrite ? "/o" : "") + " /#" +
         std::to_string(intptr_t(owner)) + " " + inputs;
}

void LauncherVelk2ExeRun(HINSTANCE__ *instance, HWND__ *owner, const char *selection,
                         const char *switches, int zarvoPlayer, LauncherVelk2ExeCommandFn command)
{
  PackDialog d{};
  d.zarvo = zarvoPlayer;
  d.switches = switches ? switches : "";
  std::vector<std::string> names;
  std::string name;
  // The names are collected only to count them; the dialog later gets the selection text itself.
  for (const char *p = selection; p;) {
    p = LauncherNextToken(&name, p);
    if (!name.empty())
      names.push_back(name);
  }
  if (names.size() > 1) {
    int answer = ToolMessageBox(owner,
                                "You have selected multiple files, do you want to convert in them "
                                "into separate EXE files (if no, then we will convert them into one "
                                "big EXE file)?",
                                "Batch process?", MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL)
      return;
    // Stays 0 for a single video, where the question is not asked.
    d.batchMode = answer == IDYES;
  }
  // A video inside a self-playing program is found by the packer itself.
  d.inputs = LauncherTrimmed(LauncherRemoveCharDigits('|', selection));
  if (d.inputs.empty()) {
    LauncherNotice(owner, "You haven't highlighted a file.");
    return;
  }
  DialogBoxParamA(instance, "VELK2EXED", owner, DialogProc, reinterpret_cast<LPARAM>(&d));
  const char *path = g_launcher.settings ? g_launcher.settings->path : "";
  if (d.chosen == IDOK) {
    // Makes relative names in the command resolve against the launcher's folder, as the "cd" line
    // does for the batch editor.
    SetCurrentDirectoryA(path);
    std::string text = command(Stub(d), d.output.c_str(), d.switches.c_str(), d.overwrite, owner,
                               d.inputs.c_str());
    // LauncherRunCommand is given a writable, zero-terminated copy rather than the string's own
    // text.
    std::vector<char> line(text.begin(), text.end());
    line.push_back(0);
    LauncherRunCommand("Velk Video Compiler", line.data());
  } else if (d.chosen == V2ED_BATCH) {
    // The output is passed twice because its meaning depends on the mode: as the folder for one
    // line per video, or as the file name for one line with all of them.
    for (const std::string &l : LauncherVelk2ExeBatchLines(path, d.output.c_str(), d.inputs.c_str(),
                                                           d.switches.c_str(), d.overwrite, d.zarvo,
                                                           d.batchMode, d.output.c_str()))
      LauncherSendToBatch(l.c_str());
  }
}
