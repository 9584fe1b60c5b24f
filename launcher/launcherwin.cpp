// The launcher: the Explorer-style file-open dialog with the "VELKVID" panel of tool buttons, its
// hook and frame subclass, the play actions, the direct tool starts and the hand-over of jobs to
// the batch editor.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "resources/resource_ids.h"

// Runs a customised system file-open dialog as the launcher window and turns clicks on its extra
// buttons into routes, program starts or batch jobs. LauncherRunDialog resets the shared
// g_launcher block and opens the dialog; the hook's first show or init notification then records
// the windows and subclasses the frame, on which the placement, the minimum width and every
// selection fetch depend. A command fetches the highlighted names afresh, sorts them by file kind
// where that matters, and passes them to a function in g_launcherRoutes or to a new process.
// Failures mostly come back as posted notices, so the message box opens after the current handler
// has returned.
LauncherBlock g_launcher;
LauncherRoutes g_launcherRoutes;
const char kLauncherBatchTitle[] = "Velk Batch Editor";

namespace {

constexpr uint32_t kBatchBudgetMs = 1000;
constexpr uint32_t kBatchSendSliceMs = 250;  // one window's share, so a hung one leaves time
// One less than the 32768000-byte result buffer in LauncherRunDialog, which leaves room for the
// terminating zero.
constexpr size_t kSelectionLimit = 32767999;
constexpr size_t kCommandLimit = 32767;  // CreateProcess takes no longer line
constexpr int kMinTrackExtra = 200;

intptr_t SystemShellOpen(HWND__ *owner, const char *verb, const char *file, const char *folder)
{
  // ShellExecute reports success as a value above 32, the test LauncherPlayByKind makes. An empty
  // folder is passed as null, which leaves the current directory in force.
  return reinterpret_cast<intptr_t>(ShellExecuteA(owner, verb, file, nullptr,
                                                  folder && folder[0] ? folder : nullptr,
                                                  SW_SHOWNORMAL));
}

int SystemSizableRule(int items)
{
  // The low byte of the low word is the major version and the high byte the minor, so this matches
  // 6.2. Windows 8 reports that, and so do later systems to a program whose manifest does not name
  // them.
  DWORD version = GetVersion();
  return items > 2 || (LOBYTE(LOWORD(version)) == 6 && HIBYTE(LOWORD(version)) == 2);
}

HINSTANCE Instance() { return reinterpret_cast<HINSTANCE>(g_launcherInstance); }
const char *Path() { return g_launcher.settings ? g_launcher.settings->path : ""; }
// Window handles carry only 32 significant bits even in a 64-bit process, so the cut to int loses
// nothing. The started programs get the number in decimal after /#.
int FrameNumber() { return int(reinterpret_cast<intptr_t>(g_launcher.frame)); }
std::string Program() { return std::string(g_launcherProgramFolder) + "VelkVideo64.exe"; }
std::string Quoted(const std::string &text) { return '"' + text + '"'; }

// Starts a program of the program folder; its path is quoted so that a blank in the folder
// cannot make another program of it. The results of WinExec.
int32_t StartProgram(const std::string &program, const std::string &line)
{
  // The limit counts the terminating zero, so 32766 characters is the longest line let through.
  // The -1 tells callers that the notice has already been posted.
  if (line.size() >= kCommandLimit) {
    LauncherPostNotice("The command line is too long for the system: highlight fewer files.");
    return -1;
  }
  // LauncherStart takes a writable line, so it gets a zero-terminated copy of its own.
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back(0);
  return LauncherStart(program.c_str(), copy.data());
}

void StartOrReport(const std::string &program, const std::string &line, const char *failure)
{
  int32_t result = StartProgram(program, line);
  // Values from 0 to 32 are start errors in the manner of WinExec. The -1 of StartProgram is left
  // out here, otherwise the user would see two notices for one failure.
  if (result >= 0 && result <= 32)
    LauncherPostNotice(failure);
}

// The selection text of the dialog's file-name box.
std::string FetchSelection()
{
  if (!g_launcher.frame)
    return std::string();
  // A first call with a buffer too small for any real name makes the dialog return the size it
  // needs; the second call fetches the text. Zero or a negative result means there is nothing to
  // fetch.
  char probe[2];
  LRESULT need = SendMessageA(g_launcher.frame, CDM_GETSPEC, sizeof probe,
                              reinterpret_cast<LPARAM>(probe));
  if (need <= 0)
    return std::string();
  size_t size = size_t(need) + 1 < kSelectionLimit ? size_t(need) + 1 : kSelectionLimit;
  std::vector<char> text(size, 0);
  SendMessageA(g_launcher.frame, CDM_GETSPEC, WPARAM(size), reinterpret_cast<LPARAM>(text.data()));
  // The buffer starts zero-filled and its last byte is forced to zero, so the text is terminated
  // even when the size was capped at kSelectionLimit.
  text.back() = 0;
  return text.data();
}

std::string SelectionOrFetched(const char *text)
{
  // Null means "ask the dialog", while an empty string counts as a given, empty selection. The
  // result is also kept in g_launcher.selection.
  g_launcher.selection = text ? std::string(text) : FetchSelection();
  if (g_launcher.selection.size() > kSelectionLimit)
    g_launcher.selection.resize(kSelectionLimit);
  return g_launcher.selection;
}

// Play step 1: every name of the text in double quotes, a single bare name included.
std::string QuotedSelection(const char *text)
{
  std::string s = SelectionOrFetched(text);
  size_t at = 0;
  while (at < s.size() && s[at] >= 1 && s[at] <= 32)
    ++at;
  // Text that already starts with a quote is taken as a quoted list and returned unchanged.
  // Anything else is one bare name, so my clip.zrv becomes "my clip.zrv" and its blank no longer
  // splits it.
  if (at < s.size() && s[at] == '"')
    return s;
  return '"' + s + '"';
}

// The extension at the end of the whole text, a trailing quote left off.
std::string TrailingExtension(const std::string &text)
{
  std::string s = text;
  while (!s.empty() && s.back() >= 1 && s.back() <= 32)
    s.pop_back();
  if (!s.empty() && s.back() == '"')
    s.pop_back();
  // A dot followed by a backslash or colon belongs to a folder: C:\v1.2\clip has no extension.
  // With several names the last one decides, so "a.zrv" "b.lst" gives .lst.
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || s.find_first_of("\\:", dot) != std::string::npos)
    return std::string();
  return s.substr(dot);
}

std::vector<std::string> Names(const std::string &selection)
{
  std::vector<std::string> names;
  std::string name;
  // LauncherNextToken fills name and returns where to go on, or null after the last token, which
  // ends the loop. Empty tokens are dropped.
  for (const char *p = selection.c_str(); p;) {
    p = LauncherNextToken(&name, p);
    if (!name.empty())
      names.push_back(name);
  }
  return names;
}

int HasRoute(int id)
{
  // Tells SetUp which buttons to enable. Advanced play and the mixer need both of their routes,
  // because which one is used is known only once the files have been looked at. Buttons that start
  // a program directly have no route and fall to the default.
  const LauncherRoutes &r = g_launcherRoutes;
  switch (id) {
  case LAUNCHER_ZARVO: return r.compressorOptions != nullptr;
  case LAUNCHER_DROST: return r.drostOptions != nullptr;
  case LAUNCHER_ADVANCED_PLAY: return r.zarvoPlayerOptions && r.drostPlayerOptions;
  case LAUNCHER_MIX: return r.zarvoMixerOptions && r.drostMixerOptions;
  case LAUNCHER_CONVERT: return r.converterOptions != nullptr;
  case LAUNCHER_LIST: return r.listEditor != nullptr;
  case LAUNCHER_NEW_VERSION: return r.versionCheck != nullptr;
  case LAUNCHER_HELP: return r.help != nullptr;
  case LAUNCHER_FAQ: return r.faq != nullptr;
  case LAUNCHER_ABOUT: return r.about != nullptr;
  default: return 1;
  }
}

void Route(LauncherRouteFn route, const std::string &text)
{
  // A missing route is passed over without a message. Some callers hand in a temporary, so the
  // text pointer must not be kept after the route returns.
  if (route)
    route(g_launcherInstance, g_launcher.frame, text.c_str());
}

void Measure()
{
  // Runs once, as soon as the child window is known, whether Place or WM_GETMINMAXINFO gets here
  // first. Clearing the flag also keeps a later call from undoing the halved margin that Place
  // sets.
  if (!g_launcher.measurePending || !g_launcher.child)
    return;
  g_launcher.measurePending = 0;
  RECT group = {}, button = {};
  GetWindowRect(GetDlgItem(g_launcher.child, LAUNCHER_GROUP), &group);
  GetWindowRect(GetDlgItem(g_launcher.child, g_launcher.flavour->marginControl), &button);
  g_launcher.templateWidth = group.right - group.left;
  // Four times the gap between the group box and the flavour's margin button: a gap of 6 pixels
  // gives 24. The frame subclass adds this to the template width for the minimum width.
  g_launcher.buttonMargin = 4 * (button.left - group.left);
}

void Place(HWND frame)
{
  g_launcher.placementPending = 0;
  const LauncherSettings *s = g_launcher.settings;
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  GetWindowPlacement(frame, &wp);
  RECT &r = wp.rcNormalPosition;
  // Stored bounds are used whole only if the frame is sizable and both sizes are nonzero.
  // Otherwise the dialog keeps its own size and is just moved to the stored corner.
  if (g_launcher.sizable && s->w && s->h) {
    r = RECT{s->x, s->y, s->x + s->w, s->y + s->h};
  } else {
    OffsetRect(&r, s->x - r.left, s->y - r.top);
  }
  // Must come before the margin is halved below, and before SetWindowPlacement, which can make the
  // frame ask for its minimum size.
  Measure();
  if (g_launcher.sizable) {
    SetWindowPlacement(frame, &wp);
    return;
  }
  // A frame without the thick border takes a placement only while it has one.
  HMENU menu = GetSystemMenu(frame, FALSE);
  LONG_PTR style = GetWindowLongPtrA(frame, GWL_STYLE);
  SetWindowLongPtrA(frame, GWL_STYLE, style | WS_THICKFRAME);
  InsertMenuA(menu, 2, MF_BYPOSITION | MF_STRING, SC_SIZE, "&Size");
  // The frame without a thick border gets half the margin, so 24 becomes 12.
  g_launcher.buttonMargin /= 2;
  SetWindowPlacement(frame, &wp);
  // Puts the border style back and takes out the Size item again, which still stands at position 2
  // where it was inserted.
  SetWindowLongPtrA(frame, GWL_STYLE, style & ~LONG_PTR(WS_THICKFRAME));
  RemoveMenu(menu, 2, MF_BYPOSITION);
}

void SetUp(HWND child)
{
  // CDN_INITDONE and WM_SHOWWINDOW both lead here, so the flag is cleared before anything else. A
  // second run would store LauncherFrameSubclassProc as its own predecessor, and CallWindowProcA
  // would then recurse without end.
  g_launcher.firstShow = 0;
  g_launcher.child = child;
  // With an Explorer-style dialog the hook gets a child window that holds the template. The dialog
  // itself is its parent, and that is where the CDM_ messages must go.
  HWND frame = GetParent(child);
  g_launcher.frame = frame;
  LauncherSetMainWindow(child);

  HICON zarvo = LoadIconA(Instance(), "VELKVID"), drost = LoadIconA(Instance(), "DRSVID");
  SendDlgItemMessageA(child, LAUNCHER_ZARVO, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(zarvo));
  SendDlgItemMessageA(child, LAUNCHER_DROST, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(drost));
  if (zarvo)
    SetClassLongPtrA(frame, GCLP_HICON, reinterpret_cast<LONG_PTR>(zarvo));

  HMENU menu = GetSystemMenu(frame, FALSE);
  // Counted before the insertions below, because LauncherSizableRule judges the menu as the system
  // built it.
  int items = GetMenuItemCount(menu);
  // GetMenuState returns -1 for an item that does not exist, so items already present are not
  // added twice. The insert positions follow the usual order Restore, Move, Size, Minimize,
  // Maximize.
  bool restore = GetMenuState(menu, SC_RESTORE, MF_BYCOMMAND) != UINT(-1);
  bool minimize = GetMenuState(menu, SC_MINIMIZE, MF_BYCOMMAND) != UINT(-1);
  bool maximize = GetMenuState(menu, SC_MAXIMIZE, MF_BYCOMMAND) != UINT(-1);
  if (!restore)
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING, SC_RESTORE, "&Restore");
  if (!minimize)
    InsertMenuA(menu, 3, MF_BYPOSITION | MF_STRING, SC_MINIMIZE, "Mi&nimize");
  if (!maximize)
    InsertMenuA(menu, 4, MF_BYPOSITION | MF_STRING, SC_MAXIMIZE, "Ma&ximize");

  g_launcher.sizable = LauncherSizableRule(items) ? 1 : 0;
  LONG_PTR style = GetWindowLongPtrA(frame, GWL_STYLE) | WS_MINIMIZEBOX;
  style = g_launcher.sizable ? style | WS_MAXIMIZEBOX : style & ~LONG_PTR(WS_MAXIMIZEBOX);
  SetWindowLongPtrA(frame, GWL_STYLE, style);
  // Windows caches frame styles; SWP_FRAMECHANGED makes the new minimize and maximize boxes take
  // effect without moving or resizing the window.
  SetWindowPos(frame, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  SendMessageA(frame, CDM_SETCONTROLTEXT, IDOK, reinterpret_cast<LPARAM>("&Play"));
  SendMessageA(frame, CDM_SETCONTROLTEXT, IDCANCEL, reinterpret_cast<LPARAM>("Close"));
  for (int id : {LAUNCHER_ZARVO, LAUNCHER_DROST, LAUNCHER_ADVANCED_PLAY, LAUNCHER_MIX,
                 LAUNCHER_CONVERT, LAUNCHER_LIST, LAUNCHER_NEW_VERSION, LAUNCHER_HELP,
                 LAUNCHER_FAQ, LAUNCHER_ABOUT})
    EnableWindow(GetDlgItem(child, id), HasRoute(id));

  // The old procedure is kept because the subclass passes almost every message on to it.
  g_launcher.previousFrameProc = SetWindowLongPtrA(
      frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LauncherFrameSubclassProc));
}

void FolderChanged()
{
  char folder[MAX_PATH * 2] = {};
  // The remembered folder serves twice: as the initial folder of the next LauncherRunDialog and,
  // through Path(), as the working folder for files opened by the shell.
  LRESULT n = SendMessageA(g_launcher.frame, CDM_GETFOLDERPATH, sizeof folder,
                           reinterpret_cast<LPARAM>(folder));
  // A folder that does not fit the setting keeps the last one rather than a cut path.
  if (n > 0 && std::strlen(folder) < sizeof g_launcher.settings->path)
    std::snprintf(g_launcher.settings->path, sizeof g_launcher.settings->path, "%s", folder);
}

void AskVersionCheck()
{
  if (ToolMessageBox(g_launcher.frame,
                     "Would you like to check for a newer version of Zarvo on the Internet?\n\n"
                     "If you choose to check for a new version, Zarvo will close to allow the "
                     "update to install.",
                     "New version check...", MB_YESNO | MB_ICONQUESTION) == IDYES)
    Route(g_launcherRoutes.versionCheck, std::string());
}

void Command(int id)
{
  const LauncherRoutes &r = g_launcherRoutes;
  switch (id) {
  case LAUNCHER_ZARVO: Route(r.compressorOptions, SelectionOrFetched(nullptr)); break;
  case LAUNCHER_DROST: Route(r.drostOptions, SelectionOrFetched(nullptr)); break;
  case LAUNCHER_ADVANCED_PLAY: LauncherPlayWithOptions(nullptr); break;
  case LAUNCHER_MIX: {
    // Fetched once, so that the mixer is chosen from the same names the route then receives.
    std::string s = SelectionOrFetched(nullptr);
    Route(LauncherChooseMixer(s.c_str()) ? r.zarvoMixerOptions : r.drostMixerOptions, s);
    break;
  }
  case LAUNCHER_CONVERT: Route(r.converterOptions, SelectionOrFetched(nullptr)); break;
  case LAUNCHER_ANALYZE: LauncherRunAnalyzer(SelectionOrFetched(nullptr).c_str()); break;
  case LAUNCHER_LIST: Route(r.listEditor, SelectionOrFetched(nullptr)); break;
  case LAUNCHER_NEW_VERSION: AskVersionCheck(); break;
  case LAUNCHER_BATCH: LauncherOpenBatch(SelectionOrFetched(nullptr).c_str()); break;
  case LAUNCHER_FILE_INFO: LauncherRunFileInfo(SelectionOrFetched(nullptr).c_str()); break;
  case LAUNCHER_SYSTEM_INFO: LauncherRunSystemInfo(); break;
  case LAUNCHER_HELP: Route(r.help, "lp2"); break;
  case LAUNCHER_FAQ: Route(r.faq, std::string()); break;
  case LAUNCHER_ABOUT: Route(r.about, std::string()); break;
  default: break;
  }
}

void Notify(HWND child, const OFNOTIFYA *n)
{
  switch (n->hdr.code) {
  case CDN_INITDONE:
    // Whichever of this notification and WM_SHOWWINDOW comes first does the set-up; the flag turns
    // the other into nothing.
    if (g_launcher.firstShow)
      SetUp(child);
    break;
  case CDN_FOLDERCHANGE:
    FolderChanged();
    break;
  default:
    break;
  }
}

}  // namespace

// Calls go through this variable, so a replacement must keep the ShellExecute convention that
// results up to 32 mean failure.
LauncherShellOpenFn LauncherShellOpen = SystemShellOpen;
// The batch word starts with a blank because it is appended directly after the closing quote of
// the program path.
const LauncherFlavour kLauncherFlavour64 = {"VELKVID", LauncherHookProc, LAUNCHER_ZARVO,
                                            "VelkVideo64.exe", " VelkBatch"};
int (*LauncherSizableRule)(int systemMenuItems) = SystemSizableRule;

void LauncherPostNotice(const char *text)
{
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(PlatAlloc(n));
  if (copy) {
    std::memcpy(copy, text, n);
    // A successful post hands the copy to LauncherHookProc, which frees it on seeing
    // LAUNCHER_NOTICE_OWNED. If the post fails the copy is freed here, and the notice is shown
    // directly, as it also is when there is no child window or no memory.
    if (g_launcher.child && PostMessageA(g_launcher.child, LAUNCHER_MSG_NOTICE,
                                         LAUNCHER_NOTICE_OWNED, reinterpret_cast<LPARAM>(copy)))
      return;
    PlatFree(copy);
  }
  LauncherNotice(g_launcher.frame, text);
}

std::string LauncherQuotedSelection(const char *text) { return QuotedSelection(text); }

void LauncherPlaySelection(const char *text)
{
  std::string selection = QuotedSelection(text);
  std::string ext = TrailingExtension(selection);
  // The last name's extension decides for the whole selection, which then goes to the list editor
  // complete. Without a list editor route such a file is handled like any other.
  if ((_stricmp(ext.c_str(), ".lst") == 0 || _stricmp(ext.c_str(), ".list") == 0) &&
      g_launcherRoutes.listEditor) {
    Route(g_launcherRoutes.listEditor, selection);
    return;
  }
  LauncherPlayByKind(selection, Program(), " ZarvoPlay");
}

void LauncherPlayByKind(const std::string &selection, const std::string &zarvoProgram,
                        const char *zarvoWord)
{
  // The names are gathered by kind, so that several Zarvo files start one player with all of them,
  // and likewise for Drosset. Files of other kinds are opened one by one through the shell as the
  // loop meets them.
  std::string zarvo, drost;
  for (const std::string &name : Names(selection)) {
    std::string quoted = LauncherQuoteName(name);
    int32_t kind = quoted.empty() ? LAUNCHER_KIND_OTHER : LauncherGetFileKind(quoted.c_str(), 0);
    if (kind == LAUNCHER_KIND_ZARVO) {
      zarvo += ' ' + quoted;
    } else if (kind == LAUNCHER_KIND_DROSSET) {
      // The shell is asked for the "play" verb first, and for the default verb only if that fails.
      // The notice appears when both fail or when the name could not be quoted.
      drost += ' ' + quoted;
    } else if (quoted.empty() ||
               (LauncherShellOpen(g_launcher.frame, "play", name.c_str(), Path()) <= 32 &&
                LauncherShellOpen(g_launcher.frame, nullptr, name.c_str(), Path()) <= 32)) {
      LauncherPostNotice("Error opening the file.");
    }
  }
  std::string frame = std::to_string(FrameNumber());
  // zarvoWord must bring its own leading blank. For one file and frame 1234 the line reads
  // "...\VelkVideo64.exe" ZarvoPlay  "C:\a.zrv" /! /#1234.
  if (!zarvo.empty())
    StartOrReport(zarvoProgram, Quoted(zarvoProgram) + zarvoWord + ' ' + zarvo + " /! /#" + frame,
                  "Error loading the Zarvo player.");
  if (!drost.empty()) {
    std::string player = std::string(g_launcherProgramFolder) + "DrostPlw.exe";
    StartOrReport(player, Quoted(player) + ' ' + drost + " /! /#" + frame + ' ',
                  "Error loading the Drosset player.");
  }
}

int LauncherPlayWithOptions(const char *text)
{
  std::string selection = QuotedSelection(text);
  std::string list;
  // Stays -1 until the first name has been looked at; after that every name must be of the same
  // kind. Returns 0 when the selection is refused and 1 once it has been passed on.
  int32_t firstKind = -1;
  for (const std::string &name : Names(selection)) {
    std::string quoted = LauncherQuoteName(name);
    int32_t kind = quoted.empty() ? LAUNCHER_KIND_OTHER
                                  : LauncherGetFileKind(quoted.c_str(), LAUNCHER_KIND_LOOK_INSIDE);
    // An old-format file ends the whole command without a notice from here.
    if (kind == LAUNCHER_KIND_OLD_FORMAT)
      return 0;
    if (firstKind < 0)
      firstKind = kind;
    // The first half rejects files that are neither Zarvo nor Drosset, the second a mixture of the
    // two. The same split picks the message.
    if ((kind != LAUNCHER_KIND_ZARVO && kind != LAUNCHER_KIND_DROSSET) || kind != firstKind) {
      LauncherNotice(g_launcher.frame,
                     kind != LAUNCHER_KIND_ZARVO && kind != LAUNCHER_KIND_DROSSET
                         ? "Advanced playback options are only available for Zarvo and Drosset files."
                         : "To play multiple files at once, highlight all the same kind of file.");
      return 0;
    }
    // Built from the plain name, because the offset has to stand inside the quotes: an offset of
    // 4096 gives "C:\a.exe|4096". Windows allows no '|' in file names, so the two parts stay
    // distinguishable.
    list += " \"" + name;
    if (g_launcherLastStub.videoOffset)
      list += '|' + std::to_string(g_launcherLastStub.videoOffset);
    list += '"';
  }
  std::vector<char> trimmed(list.begin(), list.end());
  trimmed.push_back(0);
  UtilTrim(trimmed.data());
  // Empty when no name was found, since each accepted name adds at least its quotes.
  if (!trimmed[0]) {
    LauncherNotice(g_launcher.frame, "You haven't highlighted a file.");
    return 0;
  }
  bool zarvo = firstKind == LAUNCHER_KIND_ZARVO;
  LauncherRouteFn route =
      zarvo ? g_launcherRoutes.zarvoPlayerOptions : g_launcherRoutes.drostPlayerOptions;
  LauncherSettings *s = g_launcher.settings;
  // The switches stored with the video stand in for the remembered ones while the dialog is open.
  char *remembered = s ? (zarvo ? s->zarvoPlay : s->drostPlay) : nullptr;
  // One buffer serves both switch fields, so zarvoPlay and drostPlay must keep the same size. The
  // sizeof does not evaluate s, so a null s does no harm here.
  static char saved[sizeof s->zarvoPlay];
  // After the loop the stub data is that of the last lookup, so with several files the last one
  // decides whether its stored switches are used.
  bool swap = remembered && g_launcherLastStub.videoOffset;
  if (swap) {
    std::memcpy(saved, remembered, sizeof saved);
    std::snprintf(remembered, sizeof saved, "%s", g_launcherLastStub.switches);
  }
  Route(route, trimmed.data());
  // Restoring after the route returns also drops any change made to these switches meanwhile, so
  // one video's settings do not become the remembered ones. This relies on the route returning
  // only when its dialog is done.
  if (swap)
    std::memcpy(remembered, saved, sizeof saved);
  return 1;
}

void LauncherRunAnalyzer(const char *selection)
{
  std::vector<std::string> names = Names(selection ? selection : "");
  if (names.empty()) {
    LauncherNotice(g_launcher.frame, "You haven't highlighted a file.");
    return;
  }
  // Each name quoted on its own: the analyzer splits its line into one word per file.
  std::string line = Quoted(Program()) + " VelkAna";
  for (const std::string &name : names) {
    std::string quoted = LauncherQuoteName(name);
    if (!quoted.empty())
      line += ' ' + quoted;
  }
  StartOrReport(Program(), line, "Error loading VelkAna.");
}

void LauncherRunFileInfo(const char *selection)
{
  std::vector<std::string> names = Names(selection ? selection : "");
  if (names.empty()) {
    LauncherNotice(g_launcher.frame, "You haven't highlighted a file.");
    return;
  }
  // Starts one process per file, unlike the analyzer, which gets all names on one line.
  for (const std::string &name : names) {
    std::string quoted = LauncherQuoteName(name);
    if (quoted.empty())
      continue;
    int32_t result = StartProgram(
        Program(), Quoted(Program()) + " VelkInfo /#" + std::to_string(FrameNumber()) + ' ' + quoted);
    // The first failed start ends the loop, so a missing program gives one notice and not one per
    // file. A line that was too long returns -1 and the loop goes on to the next file.
    if (result >= 0 && result <= 32) {
      LauncherPostNotice("Error loading VelkInfo.");
      return;
    }
  }
}

void LauncherRunSystemInfo()
{
  StartOrReport(Program(), Quoted(Program()) + " VelkSI /#" + std::to_string(FrameNumber()),
                "Error loading Velk system info.");
}

void LauncherOpenBatch(const char *selection)
{
  std::string text = selection ? selection : "";
  // Without a batch list as the last name, the command just brings the editor forward, starting it
  // if needed; the selection is not used.
  if (_stricmp(TrailingExtension(text).c_str(), ".olst") != 0) {
    LauncherFindBatchEditor();
    return;
  }
  // The batch list is the last name, the one whose extension was tested.
  std::vector<std::string> names = Names(text);
  std::string quoted = names.empty() ? std::string() : LauncherQuoteName(names.back());
  if (quoted.empty())
    return;
  std::string line = Quoted(Program()) + " VelkBatch " + quoted + " /#" +
                     std::to_string(FrameNumber());
  if (line.size() >= kCommandLimit || !LauncherStartProcess(line.c_str()))
    LauncherPostNotice("Error loading the Velk scheduler.");
}

// An editor that answers the private message; the default one is started once when none does.
HWND__ *LauncherFindOrStartBatchEditor(const LauncherFlavour *flavour, int *reported)
{
  *reported = 0;
  // Walks all top-level windows with the batch title and asks each one by message, since a title
  // alone does not prove which program owns it. A null return with *reported still 0 means the
  // time ran out and the user has not been told.
  uint32_t start = TimerMsRead();
  HWND after = nullptr;
  bool started = false;
  for (;;) {
    HWND window = FindWindowExA(nullptr, after, nullptr, kLauncherBatchTitle);
    if (window) {
      // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
      // 0x10 gives 32.
      uint32_t spent = TimerMsRead() - start;
      // The share is what remains of the budget, capped at 250 ms: after 100 ms a window gets 250,
      // after 900 ms it gets 100. The floor of 1 avoids an underflow once the budget is spent.
      uint32_t slice = spent < kBatchBudgetMs ? kBatchBudgetMs - spent : 1;
      if (slice > kBatchSendSliceMs)
        slice = kBatchSendSliceMs;
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutA(window, LAUNCHER_BATCH_QUERY, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                              slice, &answer) &&
          intptr_t(answer) == LAUNCHER_BATCH_ANSWER) {
        SetForegroundWindow(window);
        return window;
      }
      // This window did not give the right answer, so the search continues behind it.
      after = window;
    } else {
      // The end of the window list was reached, so the next pass starts from the top, where a
      // newly started editor can be found.
      after = nullptr;
      if (!started) {
        started = true;
        std::string line = Quoted(std::string(g_launcherProgramFolder) + flavour->batchProgram) +
                           flavour->batchWord + ' ' +
                           Quoted(std::string(g_launcherProgramFolder) + "Default.olst") +
                           " /#" + std::to_string(FrameNumber()) + " /D";
        if (!LauncherStartProcess(line.c_str())) {
          LauncherPostNotice("Error loading the Velk scheduler.");
          *reported = 1;
          return nullptr;
        }
        Sleep(50);
        // The clock restarts after the launch, so a new editor has the full second to open its
        // window and answer.
        start = TimerMsRead();
      } else {
        Sleep(10);
      }
    }
    if (TimerMsRead() - start >= kBatchBudgetMs)
      return nullptr;
  }
}

HWND__ *LauncherFindBatchEditor()
{
  int reported;
  // Works outside the dialog too: with no flavour set, the 64-bit one supplies the program and its
  // word.
  return LauncherFindOrStartBatchEditor(g_launcher.flavour ? g_launcher.flavour : &kLauncherFlavour64,
                                        &reported);
}

void LauncherSendToBatch(const char *text)
{
  int reported;
  HWND editor = LauncherFindOrStartBatchEditor(
      g_launcher.flavour ? g_launcher.flavour : &kLauncherFlavour64, &reported);
  if (editor) {
    COPYDATASTRUCT data;
    data.dwData = 1;
    // The terminating zero is sent along, so the receiver gets a complete C string. The text must
    // not be null.
    data.cbData = DWORD(std::strlen(text) + 1);
    data.lpData = const_cast<char *>(text);
    uint32_t start = TimerMsRead();
    for (;;) {
      uint32_t spent = TimerMsRead() - start;
      if (spent >= kBatchBudgetMs)
        break;
      DWORD_PTR taken = 0;
      // The job counts as handed over only when the editor returns nonzero. A refusal is tried
      // again every 10 ms until the second is used up, each send being limited to the time left.
      if (SendMessageTimeoutA(editor, WM_COPYDATA, reinterpret_cast<WPARAM>(g_launcher.frame),
                              reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                              kBatchBudgetMs - spent, &taken) &&
          taken)
        return;
      Sleep(10);
    }
  }
  // Skipped when the search has already told the user that the editor could not be started, so one
  // failure gives one notice.
  if (!reported) {
    std::string notice = "The Velk batch editor did not take this job:\n";
    notice += text;
    LauncherPostNotice(notice.c_str());
  }
}

int LauncherChooseMixer(const char *selection)
{
  bool zarvo = false, drost = false;
  for (const std::string &name : Names(selection ? selection : "")) {
    std::string quoted = LauncherQuoteName(name);
    int32_t kind = quoted.empty() ? LAUNCHER_KIND_OTHER
                                  : LauncherGetFileKind(quoted.c_str(), LAUNCHER_KIND_LOOK_INSIDE);
    zarvo |= kind == LAUNCHER_KIND_ZARVO;
    drost |= kind == LAUNCHER_KIND_DROSSET;
  }
  // Files of other kinds do not count, so a selection without any Drosset file, even an empty one,
  // gets the Zarvo mixer (1). The user is asked only when both kinds are present.
  if (!drost)
    return 1;
  if (!zarvo)
    return 0;
  return ToolMessageBox(g_launcher.frame,
                        "Do you want to use the Zarvo mixer (hit No for the Drosset Mixer)?",
                        "Zarvo or Drosset Mixer", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

intptr_t LauncherHookProc(HWND__ *child, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
  switch (message) {
  case WM_SHOWWINDOW:
    if (g_launcher.firstShow)
      SetUp(child);
    return 0;
  case WM_NOTIFY: {
    const OFNOTIFYA *n = reinterpret_cast<const OFNOTIFYA *>(lParam);
    if (n->hdr.code == UINT(CDN_FILEOK)) {
      // "&Play" and double clicks play; the dialog itself never ends through OK.
      SetWindowLongPtrA(child, DWLP_MSGRESULT, 1);
      PostMessageA(child, LAUNCHER_MSG_PLAY, 0, 0);
      return 1;
    }
    Notify(child, n);
    return 0;
  }
  case WM_COMMAND:
    if (HIWORD(wParam) == BN_CLICKED)
      Command(LOWORD(wParam));
    return 0;
  case LAUNCHER_MSG_NOTICE: {
    char *text = reinterpret_cast<char *>(lParam);
    if (text)
      LauncherNotice(g_launcher.frame, text);
    // Only texts marked as owned came from PlatAlloc in LauncherPostNotice; others still belong to
    // their sender.
    if (wParam == LAUNCHER_NOTICE_OWNED)
      PlatFree(text);
    return 0;
  }
  case LAUNCHER_MSG_PLAY:
    LauncherPlaySelection(nullptr);
    return 0;
  default:
    return 0;
  }
}

intptr_t LauncherFrameSubclassProc(HWND__ *frame, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam)
{
  WNDPROC previous = reinterpret_cast<WNDPROC>(g_launcher.previousFrameProc);
  switch (message) {
  case WM_SHOWWINDOW:
    // Done before the message is passed on, so that the frame first appears at its stored place.
    // Place clears the flag, and later shows leave the window where the user put it.
    if (wParam && g_launcher.placementPending)
      Place(frame);
    break;
  case WM_GETMINMAXINFO: {
    Measure();
    // The dialog's own procedure goes first, because it may fill in a minimum of its own that
    // would overwrite this one. With a template of 420 and a margin of 24 the width is 420 + 24 +
    // 200 = 644.
    LRESULT result = CallWindowProcA(previous, frame, message, wParam, lParam);
    reinterpret_cast<MINMAXINFO *>(lParam)->ptMinTrackSize.x =
        g_launcher.templateWidth + g_launcher.buttonMargin + kMinTrackExtra;
    return result;
  }
  case WM_SIZE:
    if (wParam == SIZE_MINIMIZED)
      return 0;
    break;
  case WM_DESTROY: {
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    // rcNormalPosition is the restored rectangle, so closing while maximized or minimized still
    // stores the normal bounds. Place reads the same four values at the next start.
    if (g_launcher.settings && GetWindowPlacement(frame, &wp)) {
      const RECT &r = wp.rcNormalPosition;
      g_launcher.settings->x = r.left;
      g_launcher.settings->y = r.top;
      g_launcher.settings->w = r.right - r.left;
      g_launcher.settings->h = r.bottom - r.top;
    }
    break;
  }
  default:
    break;
  }
  return CallWindowProcA(previous, frame, message, wParam, lParam);
}

void LauncherRunDialog(HINSTANCE__ *instance, LauncherSettings *settings,
                       const LauncherFlavour *flavour)
{
  // The block is cleared and filled before the dialog opens, because the hook and the subclass
  // read it from their first messages on. Neither settings nor flavour may be null.
  g_launcher = LauncherBlock();
  g_launcher.flavour = flavour;
  g_launcher.settings = settings;
  g_launcher.firstShow = g_launcher.placementPending = g_launcher.measurePending = 1;
  const DWORD resultBytes = 32768000;
  char *result = static_cast<char *>(PlatAlloc(resultBytes));
  if (!result)
    return;
  // The dialog takes the initial content of this buffer as the file name to show, so it has to be
  // an empty string.
  result[0] = 0;
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hInstance = reinterpret_cast<HINSTANCE>(instance);
  ofn.lpstrFilter = kLauncherMediaFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = result;
  ofn.nMaxFile = resultBytes;
  ofn.lpstrInitialDir = settings->path[0] ? settings->path : nullptr;
  ofn.lpstrTitle = "Velkstudio";
  ofn.lpstrDefExt = "zrv";
  ofn.lpfnHook = reinterpret_cast<LPOFNHOOKPROC>(flavour->hook);
  ofn.lpTemplateName = flavour->templateName;
  // OFN_ENABLESIZING has to be given explicitly, because a dialog with a hook or template is
  // otherwise not resizable.
  ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_ALLOWMULTISELECT |
              OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES |
              OFN_ENABLESIZING;
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  // The result is not needed: the hook refuses every OK and does the playing itself, so this
  // returns when the user closes the dialog.
  GetOpenFileNameA(&ofn);
  PlatFree(result);
  LauncherSetMainWindow(nullptr);
  // From here on LauncherPostNotice shows its text directly and FetchSelection returns nothing,
  // instead of using windows that no longer exist.
  g_launcher.frame = g_launcher.child = nullptr;
}
