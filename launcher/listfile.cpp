// The list-file editor: the entries of a list file (one input per line with optional /S, /E and
// /L), edited, reordered and written back; opened on other files it starts a new list from them.
#include "launcher/listfile.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "tools/tools.h"

namespace {

// Edits a list file in a modal dialog whose list box holds the entries themselves, while this
// struct keeps what the box cannot: the name, the base folder and the change state.
// LauncherListFileLoad fills the box from a list file or builds a new list from media files.
// Selecting an entry copies its switches into three edits, and typing there rebuilds the entry at
// once. Saving reads the box back and puts the folder before bare names, so the folder must stay
// the one the entries were loaded against. Closing goes through AskToClose, which saves or
// discards changes.
struct ListEditor {
  std::string name;    // full path of the list file, empty for a new list
  std::string folder;  // what bare entry names refer to, ending in '\'
  // Raised by every edit and by a new list, lowered after loading a list file or a successful
  // save; AskToClose prompts only while it is set.
  int modified;
  int busy;  // raised while the editor itself writes the three edits
};

// One shared state, reset at WM_INITDIALOG, so only one editor can be open at a time.
ListEditor g_list;

// Paired by index with kSwitchLetters; the order is also the one in which StoreEntry writes the
// switches.
const int kSwitchEdits[3] = {LISTFILE_START, LISTFILE_END, LISTFILE_LOOP};
const char kSwitchLetters[3] = {'S', 'E', 'L'};

std::string Lower(std::string s)
{
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> Names(const char *selection)
{
  std::vector<std::string> names;
  std::string name;
  // A null selection gives an empty list.
  for (const char *p = selection; p;) {
    p = LauncherNextToken(&name, p);
    if (!name.empty())
      names.push_back(name);
  }
  return names;
}

// Where the switch /<letter> of an entry stands: a '/' after a blank, then the letter (either
// case); npos when absent. The value runs to the next blank.
size_t FindSwitch(const std::string &entry, char letter)
{
  // Searches from the end, so the last of several equal switches counts. It stops at index 1,
  // since a blank must stand before the slash. The letter has to be passed in upper case.
  for (size_t at = entry.size(); at-- > 1;)
    if (entry[at] == '/' && IsBlank(entry[at - 1]) && at + 1 < entry.size() &&
        std::toupper(static_cast<unsigned char>(entry[at + 1])) == letter)
      return at;
  return std::string::npos;
}

std::string SwitchText(const std::string &entry, char letter)
{
  // For a.avi /S10 /E20 and 'S' this gives 10. A switch without a value and a missing switch both
  // give an empty string.
  size_t at = FindSwitch(entry, letter);
  if (at == std::string::npos)
    return std::string();
  size_t end = at + 2;
  while (end < entry.size() && !IsBlank(entry[end]))
    ++end;
  return entry.substr(at + 2, end - at - 2);
}

std::string WithoutSwitch(std::string entry, char letter)
{
  size_t at = FindSwitch(entry, letter);
  if (at == std::string::npos)
    return entry;
  size_t end = at + 2;
  while (end < entry.size() && !IsBlank(entry[end]))
    ++end;
  // The blank before the slash goes too: taking S out of a.avi /S10 /E20 erases 5 characters from
  // index 5 and leaves a.avi /E20.
  entry.erase(at - 1, end - at + 1);
  return entry;
}

HWND List(HWND dialog) { return GetDlgItem(dialog, LISTFILE_LIST); }

int Count(HWND dialog) { return int(SendMessageA(List(dialog), LB_GETCOUNT, 0, 0)); }

int Selected(HWND dialog) { return int(SendMessageA(List(dialog), LB_GETCURSEL, 0, 0)); }

std::string Entry(HWND dialog, int index)
{
  LRESULT n = SendMessageA(List(dialog), LB_GETTEXTLEN, WPARAM(index), 0);
  if (n == LB_ERR)
    return std::string();
  // One byte more than the length, because LB_GETTEXT also writes the terminating zero; the resize
  // then drops it. An invalid index gives an empty string.
  std::string text(size_t(n) + 1, '\0');
  SendMessageA(List(dialog), LB_GETTEXT, WPARAM(index), LPARAM(&text[0]));
  text.resize(size_t(n));
  return text;
}

void Insert(HWND dialog, int index, const std::string &entry)
{
  // Index -1 appends, which is what Add relies on. LB_INSERTSTRING never sorts, so the list keeps
  // the user's order.
  SendMessageA(List(dialog), LB_INSERTSTRING, WPARAM(index), LPARAM(entry.c_str()));
}

void Add(HWND dialog, const std::string &entry) { Insert(dialog, -1, entry); }

void Select(HWND dialog, int index)
{
  // Setting the selection by message sends no LBN_SELCHANGE, so the edits are refreshed by hand.
  // Index -1 clears the selection and with it the edits.
  SendMessageA(List(dialog), LB_SETCURSEL, WPARAM(index), 0);
  LauncherListFileShowEntry(dialog);
}

void SetTitle(HWND dialog)
{
  std::string title = "List file editor - " + (g_list.name.empty() ? std::string("Untitled.lst") : g_list.name);
  SetWindowTextA(dialog, title.c_str());
}

std::string CurrentFolder()
{
  char folder[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
  std::string f = n && n < sizeof folder ? std::string(folder, n) : std::string();
  if (!f.empty() && f.back() != '\\')
    f += '\\';
  return f;
}

bool EndsWithList(std::string name)
{
  // Accepts a name that still carries its closing quote.
  if (!name.empty() && name.back() == '"')
    name.pop_back();
  name = Lower(name);
  auto ends = [&](const char *ext) {
    size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  return ends(".lst") || ends(".list");
}

// A new list from the highlighted names, each offered as a numbered sequence with the names
// after it; names found in a declined sequence are not asked about again.
void StartNewList(HWND dialog, const std::string &sorted)
{
  g_list.name.clear();
  g_list.folder = CurrentFolder();
  std::set<std::string> declined;
  std::string name, rest;
  const char *p = LauncherNextToken(&name, sorted.c_str());
  rest = p ? p : "";
  while (!name.empty()) {
    // Names from a sequence the user has declined are added singly without another question. The
    // comparison ignores case, as Windows file names do.
    if (declined.count(Lower(name))) {
      Add(dialog, name);
    } else {
      // The question works on copies, so a refusal leaves name and rest as they were. On
      // acceptance the shortened remainder replaces rest, and the sequence becomes a single entry.
      std::string offered = name, remaining = rest;
      if (LauncherAskSequenceInList(&offered, &remaining)) {
        rest = remaining;
        Add(dialog, offered);
      } else {
        std::string sequence;
        int32_t first, last;
        std::vector<LauncherSelectionMark> marks;
        // After a refusal the sequence is detected again just to learn its members: each mark is a
        // range within rest, and the name in it is remembered in lower case.
        if (LauncherDetectSequenceByPattern(&sequence, &first, &last, name.c_str(), rest.c_str(), &marks))
          for (const LauncherSelectionMark &m : marks) {
            std::string member;
            LauncherNextToken(&member, rest.substr(m.begin, m.end - m.begin).c_str());
            declined.insert(Lower(member));
          }
        Add(dialog, name);
      }
    }
    p = LauncherNextToken(&name, rest.c_str());
    rest = p ? p : "";
  }
  // A new list exists only on screen, so closing must offer to save it.
  g_list.modified = 1;
}

}  // namespace

void LauncherSortFileNames(std::string *dest, const char *selection, int minimum)
{
  std::vector<std::string> names = Names(selection);
  // Below the minimum the text is passed on exactly as it came. With the 3 used here, two
  // highlighted files keep the order in which the dialog gave them.
  if (int(names.size()) < minimum) {
    *dest = selection;
    return;
  }
  // Case is ignored, and the stable sort leaves names that differ only in case in their original
  // order.
  std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return _stricmp(a.c_str(), b.c_str()) < 0;
  });
  dest->clear();
  for (const std::string &n : names)
    *dest += "\"" + n + "\" ";
}

std::vector<std::string> LauncherReadListLines(const char *name, int *opened)
{
  std::vector<std::string> lines;
  FILE *f = std::fopen(name, "rb");
  *opened = f != nullptr;
  if (!f)
    return lines;
  // Whole lines, however long: an entry is never split in two.
  std::string line;
  // The int is needed to tell EOF from a byte 0xFF. Empty lines are kept as entries, and a last
  // line without a line feed counts as well; *opened is what separates an empty file from one that
  // could not be read.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += char(c);
    }
  }
  if (!line.empty())
    lines.push_back(line);
  std::fclose(f);
  return lines;
}

void LauncherListFileLoad(HWND__ *dialog, const char *selection)
{
  std::string sorted;
  LauncherSortFileNames(&sorted, selection, 3);
  std::string first;
  LauncherNextToken(&first, sorted.c_str());
  // Only the first name decides, and if it is a list file, the other names are not used.
  if (EndsWithList(first)) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(first.c_str(), sizeof full, full, nullptr);
    // Falls back to the name as given when the full path cannot be formed or does not fit.
    std::string path = n && n < sizeof full ? std::string(full, n) : first;
    g_list.name = path;
    g_list.folder = path.substr(0, LauncherFileNameOffset(path.c_str()));
    int opened = 0;
    std::vector<std::string> lines = LauncherReadListLines(path.c_str(), &opened);
    if (!opened) {
      // A list that cannot be opened leaves an untitled, empty editor, though the folder is kept.
      g_list.name.clear();
    } else {
      // Entries are shown relative to the list's folder; LauncherListFileSave puts the folder back
      // before bare names.
      for (const std::string &line : lines)
        Add(dialog, LauncherRelativeToFolder(line.c_str(), g_list.folder.c_str()));
    }
    g_list.modified = 0;
  } else {
    StartNewList(dialog, sorted);
  }
  SetTitle(dialog);
  Select(dialog, 0);
}

void LauncherListFileShowEntry(HWND__ *dialog)
{
  const int index = Selected(dialog);
  const std::string entry = index >= 0 ? Entry(dialog, index) : std::string();
  // Setting an edit's text sends EN_CHANGE at once. Without this guard the first one would make
  // StoreEntry rebuild the entry while the other two edits still held old values.
  g_list.busy++;
  for (int i = 0; i < 3; ++i)
    SetDlgItemTextA(dialog, kSwitchEdits[i], SwitchText(entry, kSwitchLetters[i]).c_str());
  g_list.busy--;
}

void LauncherListFileStoreEntry(HWND__ *dialog)
{
  const int index = Selected(dialog);
  // With nothing selected there is no entry to change, so typing has no effect on the list.
  if (index < 0)
    return;
  std::string entry = Entry(dialog, index);
  // All three switches are taken out and added again from the edits in the order S, E, L. If S is
  // changed to 12, a.avi /L2 /S10 becomes a.avi /S12 /L2.
  for (char letter : kSwitchLetters)
    entry = WithoutSwitch(entry, letter);
  entry = LauncherTrimmed(entry);
  for (int i = 0; i < 3; ++i) {
    char text[32];
    GetDlgItemTextA(dialog, kSwitchEdits[i], text, sizeof text);
    const std::string value = LauncherTrimmed(text);
    if (!value.empty())
      entry += std::string(" /") + kSwitchLetters[i] + value;
  }
  // A list box cannot change an item's text, so the item is deleted and inserted again. The
  // selection is set directly and not through Select, which would rewrite the edits while the user
  // is typing in one.
  SendMessageA(List(dialog), LB_DELETESTRING, WPARAM(index), 0);
  Insert(dialog, index, entry);
  SendMessageA(List(dialog), LB_SETCURSEL, WPARAM(index), 0);
  g_list.modified = 1;
}

int LauncherListFileChooseName(HWND__ *dialog)
{
  char name[256];
  if (!g_list.name.empty()) {
    std::snprintf(name, sizeof name, "%s", g_list.name.c_str());
  } else {
    const char *path = g_launcher.settings ? g_launcher.settings->path : "";
    size_t n = std::strlen(path);
    const char *join = n && path[n - 1] != ':' && path[n - 1] != '\\' ? "\\" : "";
    std::snprintf(name, sizeof name, "%s%suntitled", path, join);
  }
  if (!LauncherChooseOutputFile(name, LAUNCHER_OUT_LST, "Choose the output list filename...", dialog))
    return 0;
  // Only the name changes, not g_list.folder: bare entries still refer to the folder they came
  // from, even if the list is saved elsewhere.
  g_list.name = name;
  return 1;
}

int LauncherListFileSave(HWND__ *dialog)
{
  std::string text;
  for (int i = 0, n = Count(dialog); i < n; ++i) {
    const std::string entry = Entry(dialog, i);
    // Only the part before the first switch is tested, so that a colon in a switch value is not
    // taken for a path.
    const size_t switches = entry.find(" /");
    const std::string namePart = entry.substr(0, switches);
    // With the folder C:\v\, clip.avi /S10 is written as C:\v\clip.avi /S10, and the saved list no
    // longer depends on where it lies. Names with a backslash or colon are written unchanged.
    if (namePart.find_first_of("\\:") == std::string::npos)
      text += g_list.folder;
    text += entry + "\r\n";
  }
  SetTitle(dialog);
  // Written beside the target and put in place when whole, so a failed save loses nothing.
  if (!LauncherWriteFileWhole(g_list.name.c_str(), text)) {
    std::string notice = "The list file couldn't be saved:\n" + g_list.name;
    ToolMessageBox(dialog, notice.c_str(), "List file editor", MB_OK | MB_ICONERROR);
    return 0;
  }
  g_list.modified = 0;
  return 1;
}

void LauncherListFileAddFiles(HWND__ *dialog)
{
  std::string chosen;
  if (!LauncherChooseInputFiles(&chosen, 1 | LAUNCHER_PICK_MULTI, "Choose the files to add...", dialog))
    return;
  std::string sorted;
  LauncherSortFileNames(&sorted, chosen.c_str(), 3);
  // The loop variable is a copy on purpose, because LauncherAskSequence gets its address and may
  // change it.
  for (std::string name : Names(sorted.c_str())) {
    LauncherAskSequence(&name);
    Add(dialog, name);
    g_list.modified = 1;
  }
}

namespace {

void Move(HWND dialog, int delta)
{
  const int index = Selected(dialog), other = index + delta;
  if (index < 0 || other < 0 || other >= Count(dialog))
    return;  // nothing at the top or bottom, and nothing changes
  const std::string entry = Entry(dialog, index);
  // The target index holds both ways after the deletion: moving entry 1 of 3 down deletes it and
  // inserts at 2, which is then the end of the list.
  SendMessageA(List(dialog), LB_DELETESTRING, WPARAM(index), 0);
  Insert(dialog, other, entry);
  Select(dialog, other);
  g_list.modified = 1;
}

// 1 when the dialog may close.
int AskToClose(HWND dialog)
{
  if (!g_list.modified)
    return 1;
  int answer = ToolMessageBox(dialog, "You have changed this list file, would you like to save it?",
                              "Save?", MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDNO)
    return 1;
  if (answer != IDYES)
    return 0;
  // Cancelling the choice of a name counts as cancelling the close, so the list is not lost.
  if (g_list.name.empty() && !LauncherListFileChooseName(dialog))
    return 0;
  return LauncherListFileSave(dialog);  // a failed save keeps the editor open with the list
}

}  // namespace

intptr_t __stdcall LauncherListFileDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam)
{
  switch (message) {
  case WM_INITDIALOG: {
    // Clears what an earlier run left in the shared state before anything is loaded.
    g_list = ListEditor();
    const char *selection = reinterpret_cast<const char *>(lParam);
    if (selection && selection[0]) {
      LauncherListFileLoad(dialog, selection);
    } else {
      g_list.folder = CurrentFolder();
      SetTitle(dialog);
    }
    return TRUE;
  }
  case WM_COMMAND: {
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    switch (id) {
    case LISTFILE_LIST:
      if (code == LBN_SELCHANGE)
        LauncherListFileShowEntry(dialog);
      return TRUE;
    case LISTFILE_START:
    case LISTFILE_END:
    case LISTFILE_LOOP:
      // Changes made by ShowEntry itself are ignored; only the user's typing is stored.
      if (code == EN_CHANGE && !g_list.busy)
        LauncherListFileStoreEntry(dialog);
      return TRUE;
    case LISTFILE_SAVE_AS:
      if (LauncherListFileChooseName(dialog))
        LauncherListFileSave(dialog);
      return TRUE;
    case LISTFILE_HELP:
      LauncherOpenHelpTopic("mal");
      return TRUE;
    case LISTFILE_ADD:
      LauncherListFileAddFiles(dialog);
      return TRUE;
    case LISTFILE_REMOVE: {
      const int index = Selected(dialog);
      if (index < 0)
        return TRUE;
      SendMessageA(List(dialog), LB_DELETESTRING, WPARAM(index), 0);
      const int n = Count(dialog);
      // Selects the entry that moved up into the gap, or the new last one: removing index 2 of 3
      // selects 1. When the list becomes empty this is -1, which also empties the edits.
      Select(dialog, index < n ? index : n - 1);
      g_list.modified = 1;
      return TRUE;
    }
    case LISTFILE_DUPLICATE: {
      const int index = Selected(dialog);
      if (index < 0)
        return TRUE;
      Insert(dialog, index, Entry(dialog, index));
      Select(dialog, index);
      g_list.modified = 1;
      return TRUE;
    }
    case LISTFILE_UP:
      Move(dialog, -1);
      return TRUE;
    case LISTFILE_DOWN:
      Move(dialog, 1);
      return TRUE;
    case IDOK:
    // Enter, Escape and WM_CLOSE all pass the same question, so no way of closing skips unsaved
    // changes.
    case IDCANCEL:
      if (AskToClose(dialog))
        EndDialog(dialog, 1);
      return TRUE;
    default:
      return FALSE;
    }
  }
  case WM_CLOSE:
    if (AskToClose(dialog))
      EndDialog(dialog, 1);
    return TRUE;
  default:
    return FALSE;
  }
}

// Still valid after the dialog has closed, since the state is reset only when the next editor
// opens. It stays 1 if the user declined to save.
int LauncherListFileModified() { return g_list.modified; }

void LauncherListFileShow(HINSTANCE__ *instance, HWND__ *frame, const char *selection)
{
  // The call is modal, so the selection pointer needs to live only until it returns. Null becomes
  // an empty string, which opens an empty untitled list.
  DialogBoxParamA(instance, "LISTFILE", frame, reinterpret_cast<DLGPROC>(LauncherListFileDlgProc),
                  reinterpret_cast<LPARAM>(selection ? selection : ""));
}
