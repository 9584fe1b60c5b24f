// The batch editor: one edit box of commands run one after the other, each line marked with its
// outcome, and the receiving end of the launcher's jobs (WM_COPYDATA, found by message 18500).
#include "launcher/velkbatch.h"

#include <windows.h>

#include <commdlg.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "tools/tools.h"

// Runs a list of commands in which the text itself is the queue: the first line that is neither
// blank nor begins with '#' comes next, and putting a mark in front takes it out. VelkBatchWorker
// polls on its own thread, moves received jobs from the pending buffer into the edit box, and
// calls Advance once no program is running; Advance marks the finished line and has RunLine start
// the next. The buttons, served by VelkBatchDialogCallback, steer the worker only through flags in
// the shared g and through the text. Taking the marks out again makes the lines runnable once
// more.
const char *const g_velkBatchMarks[11] = {
    "# Done: ",         "# Running: ",      "# Error returned: ",    "# Error running: ",
    "# User cancelled: ", "# Input file error: ", "# No overwrite: ", "# No alpha: ",
    "# Bad switches: ", "# Output file error: ", "# Disk write error: "};

namespace {

// Must stay equal to the second entry of g_velkBatchMarks, as HasMark and VelkBatchRemoveMarks
// know the mark only from that table.
const char kRunning[] = "# Running: ";
constexpr size_t kRunningLength = sizeof kRunning - 1;

// One instance is shared by the worker and the window's callbacks. Single values pass between them
// by interlocked writes, the buffer and the list text under the two locks.
struct Batch {
  char line[2048];
  char listName[512];
  std::string savedText;
  // running lets the worker start lines; marked makes the clear button remove marks instead of the
  // text; closing asks the worker to leave its loop; finished says that it has; answer lets the
  // editor reply to a query.
  volatile LONG running, marked, closing, finished, answer;
  volatile LONG remainingWait;  // ms left of a running Wait, 0 when none
  // The program started for the current line, or null. Built-in commands such as Cd leave it null.
  // Advance closes it after reading the exit code, VelkBatchMain when the editor closes first.
  HANDLE process;
  std::vector<char> pending;
  // The bytes from pendingStart up to pendingEnd are still to be fetched; equal values mean none.
  uint32_t pendingStart, pendingEnd;
  // The pending buffer is handed over between the hook and the worker under its own lock; every
  // fetch-change-store of the list text happens under the text lock.
  CRITICAL_SECTION pendingLock, textLock;
};

Batch g;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first word (quotes removed) and the trimmed rest of a command line.
void SplitCommand(const std::string &line, std::string *word, std::string *rest)
{
  // The line "C:\a b\x.exe" /o y, with the path in quotes, gives the word C:\a b\x.exe and the
  // rest /o y. Without a closing quote, everything after the opening one is the word.
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i]))
    ++i;
  word->clear();
  if (i < line.size() && line[i] == '"') {
    size_t q = line.find('"', i + 1);
    size_t end = q == std::string::npos ? line.size() : q;
    *word = line.substr(i + 1, end - i - 1);
    i = q == std::string::npos ? line.size() : q + 1;
  } else {
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i]))
      ++i;
    *word = line.substr(start, i - start);
  }
  *rest = LauncherTrimmed(line.substr(i));
}

std::string ReplaceAll(std::string text, const char *from, const char *to)
{
  const size_t n = std::strlen(from), m = std::strlen(to);
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + m))
    text.replace(at, n, to);
  return text;
}

// Edit box access. From the worker these are sent messages, served by the window thread.
std::string GetText(HWND dialog)
{
  HWND edit = GetDlgItem(dialog, VELKBATCH_EDIT);
  LRESULT n = SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0);
  // WM_GETTEXT counts the terminating zero in the size it is given but not in the length it
  // returns, hence the extra byte and the resize afterwards.
  std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
  LRESULT got = SendMessageA(edit, WM_GETTEXT, WPARAM(text.size()), LPARAM(&text[0]));
  text.resize(size_t(got > 0 ? got : 0));
  return text;
}

void SetText(HWND dialog, const std::string &text) { SetDlgItemTextA(dialog, VELKBATCH_EDIT, text.c_str()); }

void SetButton(HWND dialog, int id, const char *text) { SetDlgItemTextA(dialog, id, text); }

void LockTextOnWorker() { EnterCriticalSection(&g.textLock); }

// The window thread must keep serving the worker's sent messages while it waits for the lock,
// or the two would wait for each other.
void LockTextOnWindow()
{
  while (!TryEnterCriticalSection(&g.textLock)) {
    MSG msg;
    // Peeking is enough to have waiting sent messages delivered. Posted input such as clicks is
    // neither removed nor handled, so no second button action starts inside this wait.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    // Sleeps until another sent message arrives or 1 ms has passed, then the lock is tried again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
  }
}

void UnlockText() { LeaveCriticalSection(&g.textLock); }

bool HasMark(const std::string &text)
{
  for (const char *mark : g_velkBatchMarks)
    if (text.find(mark) != std::string::npos)
      return true;
  return false;
}

// The first command line: not empty after trimming and not beginning with '#'. Returns its start
// (after leading blanks) and length, or npos.
size_t FindCommandLine(const std::string &text, size_t *length)
{
  // For "# Done: a\r\n  b c \r\n" the first line is skipped, the second starts at 11, its two
  // blanks move the start to 13, and the length is 3.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    size_t a = at;
    while (a < end && IsBlank(text[a]))
      ++a;
    size_t b = end;
    // The edit box ends lines with "\r\n", so the '\r' is trimmed too; otherwise an empty line
    // would count as a command of one character.
    while (b > a && (IsBlank(text[b - 1]) || text[b - 1] == '\r'))
      --b;
    if (b > a && text[a] != '#') {
      *length = b - a;
      return a;
    }
    at = end + 1;
  }
  return std::string::npos;
}

// With a null application, Windows takes the program from the first word of the command line.
// Returns 0 when the program could not be started, and g.process is then unchanged.
int StartProcess(const char *application, std::string commandLine)
{
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  if (!CreateProcessA(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    return 0;
  CloseHandle(pi.hThread);
  // Kept open so that the worker can poll for the end and Advance can read the exit code; the
  // thread handle has no further use.
  g.process = pi.hProcess;
  return 1;
}

// Returns 1 when the line was carried out or its program started, and 0 when Advance must mark it
// as an error. Built-in commands leave no process behind, so the next pass marks them as done. The
// words are compared without regard to case.
int RunLine(HWND dialog, const std::string &line)
{
  std::string word, rest;
  SplitCommand(line, &word, &rest);
  if (_stricmp(word.c_str(), "Pause") == 0) {
    // Holds up the worker until it is answered. No lock is held here, so the editor's buttons keep
    // working and jobs collect in the pending buffer.
    ToolMessageBox(dialog, rest.empty() ? "Click OK to continue..." : rest.c_str(),
                   "Velk Batch Paused", MB_OK | MB_ICONINFORMATION);
    return 1;
  }
  if (_stricmp(word.c_str(), "Cd") == 0) {
    SetCurrentDirectoryA(rest.c_str());  // a missing folder still counts as done
    return 1;
  }
  if (_stricmp(word.c_str(), "Wait") == 0) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    uint32_t ms = VelkBatchParseWait(rest.c_str(), now.wHour, now.wMinute);
    if (!ms)
      return 0;
    SetButton(dialog, VELKBATCH_START, "End &Wait");
    // The wait is not slept here: the worker's loop counts it down, which lets the button end it
    // early and closing interrupt it.
    InterlockedExchange(&g.remainingWait, LONG(ms));
    return 1;
  }
  if (VelkBatchIsToolWord(word.c_str())) {
    std::string program = std::string(g_launcherProgramFolder) + "VelkVideo64.exe";
    return StartProcess(program.c_str(), VelkBatchExpandToolCommand(word.c_str(), rest.c_str(), dialog));
  }
  // The program's path is quoted, so that a path with blanks cannot name another program.
  return StartProcess(nullptr, "\"" + word + "\"" + (rest.empty() ? "" : " " + rest));
}

void AppendPending(HWND dialog)
{
  std::string received;
  EnterCriticalSection(&g.pendingLock);
  if (g.pendingStart < g.pendingEnd) {
    // Copied out so that pendingLock is free again before any message goes to the window; the hook
    // takes the same lock, and holding it across a sent message could leave both sides waiting.
    received.assign(g.pending.data() + g.pendingStart, g.pendingEnd - g.pendingStart);
    g.pendingStart = g.pendingEnd;
  }
  LeaveCriticalSection(&g.pendingLock);
  if (received.empty())
    return;
  LockTextOnWorker();
  std::string text = GetText(dialog);
  // Without this a job would be joined to an unfinished last line and become part of that command.
  if (!text.empty() && text.back() != '\n')
    text += "\r\n";
  text += received;
  SetText(dialog, VelkBatchDropRepeatedCd(text));
  UnlockText();
}

// One pass of the scheduler once nothing is running: mark the finished line, start the next.
void Advance(HWND dialog)
{
  // Stays 0 when there was no process, so a finished Pause, Cd or Wait gets the "# Done: " mark.
  DWORD code = 0;
  if (g.process) {
    if (!GetExitCodeProcess(g.process, &code))
      code = 0;
    CloseHandle(g.process);
    g.process = nullptr;
  }
  LockTextOnWorker();
  // On the first pass no line carries the running mark and the text stays as it is.
  std::string text = ReplaceAll(GetText(dialog), kRunning, VelkBatchMarkFor(code));
  size_t length = 0;
  const size_t at = FindCommandLine(text, &length);
  // Nothing is left to run: the batch stops by itself and the buttons return to their idle
  // captions.
  if (at == std::string::npos) {
    InterlockedExchange(&g.running, 0);
    SetText(dialog, text);
    InterlockedExchange(&g.marked, 1);
    SetButton(dialog, VELKBATCH_CLEAR, "&Reset");
    SetButton(dialog, VELKBATCH_START, "&Start");
    UnlockText();
    return;
  }
  const std::string line = text.substr(at, length);
  // The command was copied before this, so the mark does not become part of what is run. It goes
  // in after leading blanks, directly in front of the command.
  text.insert(at, kRunning);
  SetText(dialog, text);
  HWND edit = GetDlgItem(dialog, VELKBATCH_EDIT);
  // Selecting the mark lets the next message scroll the running line into view.
  SendMessageA(edit, EM_SETSEL, WPARAM(at), LPARAM(at + kRunningLength));
  SendMessageA(edit, EM_SCROLLCARET, 0, 0);
  InterlockedExchange(&g.marked, 1);
  // Released before the line is run, since RunLine can wait in a message box while the window
  // thread needs the lock.
  UnlockText();
  if (RunLine(dialog, line))
    return;
  LockTextOnWorker();
  // Fetched again rather than reused, because the text may have been edited while the lock was
  // free.
  text = GetText(dialog);
  size_t mark = text.find(kRunning);
  if (mark != std::string::npos) {
    // The line now begins with a '#' that is no running mark, so the next pass goes on to the
    // following command.
    text.replace(mark, kRunningLength, "# Error running: ");
    SetText(dialog, text);
  }
  UnlockText();
}

// Returns 1 only when the list has been written. A cancelled dialog and a failed write both give
// 0, which makes the closing code keep the editor open.
int SaveAs(HWND dialog)
{
  // The text is fetched before the dialog opens, and this copy is what gets written. The lock is
  // not kept during the dialog, so the worker can go on marking and appending.
  LockTextOnWindow();
  std::string text = GetText(dialog);
  UnlockText();
  char name[512];
  std::snprintf(name, sizeof name, "%s", g.listName);
  char folder[MAX_PATH];
  DWORD kept = GetCurrentDirectoryA(sizeof folder, folder);
  // No new line starts while the dialog is open.
  LONG wasRunning = InterlockedExchange(&g.running, 0);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = "Velk batch lists (*.olst)\0*.olst\0All files (*.*)\0*.*\0";
  ofn.lpstrFile = name;
  ofn.nMaxFile = sizeof name;
  ofn.lpstrTitle = "Save Velk batch list as...";
  ofn.lpstrDefExt = "olst";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
              OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
  BOOL chosen = GetSaveFileNameA(&ofn);
  InterlockedExchange(&g.running, wasRunning);
  // The lines of the batch rely on the folder set by the last Cd, so it is put back after the
  // dialog. A length not below the buffer size means the folder did not fit and there is nothing
  // to restore.
  if (kept && kept < sizeof folder)
    SetCurrentDirectoryA(folder);
  if (!chosen)
    return 0;
  if (!VelkBatchWriteFile(name, text)) {
    char caption[128];
    GetWindowTextA(dialog, caption, sizeof caption);
    ToolMessageBox(dialog, "The batch list couldn't be saved; it is still open here.", caption,
                   MB_OK | MB_ICONERROR);
    return 0;
  }
  // The written text becomes the new reference for the question about unsaved changes.
  g.savedText = text;
  std::snprintf(g.listName, sizeof g.listName, "%s", name);
  return 1;
}

int Ask(HWND dialog, const char *text, uint32_t type)
{
  char caption[128];
  GetWindowTextA(dialog, caption, sizeof caption);
  return ToolMessageBox(dialog, text, caption, type);
}

}  // namespace

const char *VelkBatchMarkFor(uint32_t exitCode)
{
  if (exitCode == 0)
    return g_velkBatchMarks[0];
  // Codes 8001 to 8007 map to entries 4 to 10 of the table: 8001 gives "# User cancelled: ", 8003
  // gives entry 6, "# No overwrite: ". Any other code except 0 gets the general "# Error returned:
  // ". Reordering the table breaks this.
  if (exitCode >= 8001 && exitCode <= 8007)
    return g_velkBatchMarks[exitCode - 7997];
  return g_velkBatchMarks[2];
}

int VelkBatchIsToolWord(const char *word)
{
  static const char *const kTools[] = {"Zarvoc", "Zarvo2c", "Zarvo2c64", "ZarvoMix",
                                       "Drost",  "DrostMix", "ZarvoConv", "Velk2Exe"};
  for (const char *t : kTools)
    if (_stricmp(word, t) == 0)
      return 1;
  return 0;
}

std::string VelkBatchExpandToolCommand(const char *word, const char *rest, HWND__ *window)
{
  char owner[32];
  std::snprintf(owner, sizeof owner, "/# /#%lld", static_cast<long long>(intptr_t(window)));
  return "\"" + std::string(g_launcherProgramFolder) + "VelkVideo64.exe\" " + word + " " + rest +
         owner;
}

// Understands a count with an optional unit as a separate word, or "until" with a time of day, and
// returns milliseconds. 0 means the text could not be used, and RunLine reports that as an error.
// The present time is passed in and matters only for "until".
uint32_t VelkBatchParseWait(const char *rest, int hour, int minute)
{
  const char *p = rest;
  while (IsBlank(*p))
    ++p;
  const char *wordEnd = p;
  while (*wordEnd && !IsBlank(*wordEnd))
    ++wordEnd;
  const char *after = wordEnd;
  while (IsBlank(*after))
    ++after;
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    uint64_t count = 0;
    for (const char *d = p; std::isdigit(static_cast<unsigned char>(*d)); ++d) {
      count = count * 10 + uint64_t(*d - '0');
      // Holding the count at 32 bits keeps the product with the largest unit, 3600000, well inside
      // 64 bits however many digits are given.
      if (count > 0xFFFFFFFFull)
        count = 0xFFFFFFFFull;
    }
    uint64_t unit;
    // Only the first letter of the unit counts, so "2 minutes" is 2 * 60000 = 120000. No unit
    // means seconds: "90" gives 90000.
    switch (*after) {
    case 0: case 's': case 'S': unit = 1000; break;
    case 'm': case 'M': unit = 60000; break;
    case 'h': case 'H': unit = 3600000; break;
    default: return 0;
    }
    const uint64_t ms = count * unit;
    // Longer than a 32-bit count of milliseconds (49 days) is held at that length.
    return ms > 0xFFFFFFFEull ? 0xFFFFFFFEu : uint32_t(ms);
  }
  if (size_t(wordEnd - p) == 5 && _strnicmp(p, "until", 5) == 0) {
    const char *d = after;
    while (*d && !std::isdigit(static_cast<unsigned char>(*d)))
      ++d;
    if (!*d)
      return 0;
    int targetHour = 0;
    // The limit ends the loop after at most four significant digits, so a long number cannot
    // overflow the int.
    for (; std::isdigit(static_cast<unsigned char>(*d)) && targetHour < 1000; ++d)
      targetHour = targetHour * 10 + (*d - '0');
    // With "until 7:30 pm" the hour 7 becomes 19. At 18:00 that leaves 1170 - 1080 = 90 minutes,
    // or 5400000 ms.
    if (targetHour < 12 && (std::strchr(after, 'p') || std::strchr(after, 'P')))
      targetHour += 12;
    int targetMinute = 0;
    if (const char *colon = std::strchr(after, ':'))
      for (const char *m = colon + 1; std::isdigit(static_cast<unsigned char>(*m)) && targetMinute < 10000; ++m)
        targetMinute = targetMinute * 10 + (*m - '0');
    int minutes = (targetHour * 60 + targetMinute) - (hour * 60 + minute);
    // A time already past today means tomorrow: at 23:00, "until 1:00" gives 60 - 1380 = -1320,
    // and adding 1440 leaves 120 minutes.
    if (minutes < 0)
      minutes += 1440;
    return minutes > 0 ? uint32_t(minutes) * 60000u : 0;
  }
  return 0;
}

// Drops a Cd that names the same folder as the Cd before it, even with other commands in between,
// as nothing but a Cd line is taken to change the folder. Case is ignored, and kept lines retain
// their line ends. A marked line has "#" as its first word, so a Cd already carried out is neither
// dropped nor remembered.
std::string VelkBatchDropRepeatedCd(const std::string &text)
{
  std::string out, previous;
  bool havePrevious = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, next - at);
    std::string word, rest;
    SplitCommand(LauncherTrimmed(line), &word, &rest);
    if (_stricmp(word.c_str(), "Cd") == 0) {
      // havePrevious tells "no Cd yet" apart from a Cd without a folder, whose rest is empty too.
      const bool same = havePrevious && _stricmp(rest.c_str(), previous.c_str()) == 0;
      previous = rest;
      havePrevious = true;
      if (same) {
        at = next;
        continue;
      }
    }
    out += line;
    at = next;
  }
  return out;
}

// Only the marks themselves go, wherever they stand. A comment line such as "# note" keeps its '#'
// and is still skipped.
std::string VelkBatchRemoveMarks(const std::string &text)
{
  std::string out = text;
  for (const char *mark : g_velkBatchMarks)
    out = ReplaceAll(out, mark, "");
  return out;
}

// A file that cannot be opened gives an empty text, so a new list name simply starts an empty
// list.
std::string VelkBatchLoadFile(const char *name)
{
  std::string text;
  FILE *f = std::fopen(name, "rb");
  if (!f)
    return text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    text.append(buffer, n);
  std::fclose(f);
  return text;
}

int VelkBatchWriteFile(const char *name, const std::string &text)
{
  return LauncherWriteFileWhole(name, text);
}

// Returns nonzero only for an answered query or a job that was stored. 0 covers other messages,
// other kinds of data and a full buffer.
intptr_t VelkBatchCopyDataHook(HWND__ *, uint32_t message, uintptr_t, intptr_t lParam)
{
  if (message == LAUNCHER_BATCH_QUERY)
    return g.answer ? LAUNCHER_BATCH_ANSWER : 0;
  if (message != WM_COPYDATA)
    return 0;
  const COPYDATASTRUCT *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
  // Only a text job (kind 1), read within its size up to its first zero.
  if (!data || data->dwData != 1 || !data->lpData)
    return 0;
  const char *text = static_cast<const char *>(data->lpData);
  const size_t n = strnlen(text, data->cbData);
  intptr_t taken = 0;
  EnterCriticalSection(&g.pendingLock);
  // Space is regained only once the worker has fetched everything; until then new jobs go behind
  // pendingEnd.
  if (g.pendingStart >= g.pendingEnd)
    g.pendingStart = g.pendingEnd = 0;
  // The two extra bytes are the line end added to each job. pendingEnd never passes the buffer
  // size, so the subtraction cannot wrap.
  if (n + 2 <= g.pending.size() - g.pendingEnd) {
    std::memcpy(g.pending.data() + g.pendingEnd, text, n);
    std::memcpy(g.pending.data() + g.pendingEnd + n, "\r\n", 2);
    g.pendingEnd += uint32_t(n + 2);
    taken = 1;
  }
  LeaveCriticalSection(&g.pendingLock);
  // A job that does not fit is not taken: the sender tries again and then reports it.
  return taken;
}

int32_t VelkBatchWorker(void *, HWND__ *dialog)
{
  ToolWindowSetHook(VelkBatchCopyDataHook);
  char *line = g.line;
  InterlockedExchange(&g.answer, UtilTakeFlagSwitch(line, 'D'));
  const int start = UtilTakeFlagSwitch(line, 'R');
  UtilTrim(line);
  // Without a list name there is nothing to edit: the syntax is shown, and both flags are set so
  // that a later cancel finds the worker finished.
  if (!UtilTakeQuotedToken(g.listName, sizeof g.listName, line) || !g.listName[0]) {
    g.listName[0] = 0;
    Ask(dialog, "SYNTAX:  VelkBatch batch[.OLST]  [/Switches]\r\n  /R = start the batch automatically.",
        MB_OK | MB_ICONINFORMATION);
    InterlockedExchange(&g.closing, 1);
    InterlockedExchange(&g.finished, 1);
    return 1;
  }
  // A limit of 0 lifts the edit box's default limit, which a long list could exceed.
  SendDlgItemMessageA(dialog, VELKBATCH_EDIT, EM_SETLIMITTEXT, 0, 0);
  g.savedText = VelkBatchLoadFile(g.listName);
  LockTextOnWorker();
  // A list saved after a run still carries its marks, so the clear button first offers to remove
  // them.
  if (HasMark(g.savedText)) {
    InterlockedExchange(&g.marked, 1);
    SetButton(dialog, VELKBATCH_CLEAR, "&Reset");
  }
  SetText(dialog, g.savedText);
  UnlockText();
  if (start) {
    InterlockedExchange(&g.running, 1);
    SetButton(dialog, VELKBATCH_START, "&Stop");
  }
  uint32_t last = TimerMsRead();
  while (!g.closing) {
    Sleep(10);
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32.
    const uint32_t now = TimerMsRead(), passed = now - last;
    last = now;
    const LONG wait = g.remainingWait;
    if (wait > 0) {
      if (uint32_t(wait) > passed) {
        // Skips the rest of the loop, so jobs received during a Wait stay in the buffer until it
        // is over.
        InterlockedExchangeAdd(&g.remainingWait, -LONG(passed));
        continue;
      }
      InterlockedExchange(&g.remainingWait, 0);
      SetButton(dialog, VELKBATCH_START, "&Stop");
    }
    // Done before the check of running, so jobs show up in the list of a stopped batch as well.
    AppendPending(dialog);
    if (!g.running)
      continue;
    // A timeout of 0 only asks whether the program has ended; waiting here would hold up new jobs
    // and closing.
    if (g.process && WaitForSingleObject(g.process, 0) == WAIT_TIMEOUT)
      continue;
    Advance(dialog);
  }
  // Set last, as IDCANCEL returns 0 only once this flag is up.
  InterlockedExchange(&g.finished, 1);
  return 1;
}

int VelkBatchDialogCallback(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case VELKBATCH_START:
    if (g.remainingWait > 0) {
      // With 1 ms left the worker ends the wait itself on a following pass and restores the
      // button, so the count has a single place where it finishes.
      InterlockedExchange(&g.remainingWait, 1);
    } else if (g.running) {
      // Stops the list, not the program: g.process stays open, and after "C&ontinue" the worker
      // still waits for it before starting the next line. The stopped line has lost its running
      // mark by then, so its exit code is not shown.
      InterlockedExchange(&g.running, 0);
      LockTextOnWindow();
      SetText(dialog, ReplaceAll(GetText(dialog), kRunning, "# Error returned: "));
      UnlockText();
      SetButton(dialog, VELKBATCH_START, "C&ontinue");
      InterlockedExchange(&g.marked, 1);
      SetButton(dialog, VELKBATCH_CLEAR, "&Reset");
    } else {
      InterlockedExchange(&g.running, 1);
      SetButton(dialog, VELKBATCH_START, "&Stop");
    }
    return 1;
  case VELKBATCH_CLEAR:
    if (g.marked) {
      LockTextOnWindow();
      SetText(dialog, VelkBatchRemoveMarks(GetText(dialog)));
      UnlockText();
      SetButton(dialog, VELKBATCH_START, "&Start");
      SetButton(dialog, VELKBATCH_CLEAR, "Clea&r");
      InterlockedExchange(&g.marked, 0);
    } else if (Ask(dialog, "Clear this batch list?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
               IDYES) {
      LockTextOnWindow();
      SetText(dialog, "");
      UnlockText();
      SetButton(dialog, VELKBATCH_START, "&Start");
    }
    return 1;
  case VELKBATCH_SAVE_AS:
    SaveAs(dialog);
    return 1;
  case VELKBATCH_HELP:
    LauncherOpenWebPage("/zarvohbch.htm#START");
    return 1;
  case IDCANCEL: {
    if (g.finished)
      return 0;
    LockTextOnWindow();
    const std::string text = GetText(dialog);
    UnlockText();
    // Compared without leading and trailing blanks. Marks count as changes, so a list that has run
    // since it was loaded brings up the question.
    if (LauncherTrimmed(text) != LauncherTrimmed(g.savedText)) {
      int answer = Ask(dialog, "Save this Velk batch list?", MB_YESNOCANCEL | MB_ICONQUESTION);
      if (answer == IDCANCEL)
        return 1;
      if (answer == IDYES && !SaveAs(dialog))
        return 1;  // not saved: the list stays open rather than being lost
    }
    // Closing is only requested here. The worker sees the flag on its next pass, leaves its loop
    // and sets finished; until then this returns 1.
    if (!g.running ||
        Ask(dialog, "Close before this batch is finished?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
            IDYES)
      InterlockedExchange(&g.closing, 1);
    return 1;
  }
  default:
    return 1;
  }
}

int32_t VelkBatchMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  static bool initialised = false;
  // The locks are created once per process and kept, since the editor can be opened again and g is
  // reused.
  if (!initialised) {
    InitializeCriticalSection(&g.pendingLock);
    InitializeCriticalSection(&g.textLock);
    initialised = true;
  }
  if (!g_launcherProgramFolder[0]) {
    char module[256];
    DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
    // A path that fills the whole buffer is cut, so the last byte is made the terminator.
    module[n < sizeof module ? n : sizeof module - 1] = 0;
    LauncherProgramFolder(module, g_launcherProgramFolder, sizeof g_launcherProgramFolder);
  }
  std::snprintf(g.line, sizeof g.line, "%s", commandLine);
  g.listName[0] = 0;
  g.savedText.clear();
  // Plain writes are enough, as the worker is started only by ToolWindowRun below. Without the
  // reset, a second editor would begin with the closing flag of the first.
  g.running = g.marked = g.closing = g.finished = g.answer = 0;
  g.remainingWait = 0;
  g.process = nullptr;
  g.pending.assign(VELKBATCH_PENDING_BYTES, 0);
  g.pendingStart = g.pendingEnd = 0;
  int32_t owner = 0;
  int closeWhenDone = 0;
  // Taken off g.line before the worker looks there for its own switches and the list name.
  ToolTakeOwner(g.line, &owner, &closeWhenDone);
  // The worker only ends when the editor closes, so the window always goes with it.
  int32_t result = ToolWindowRun(instance, reinterpret_cast<HWND>(intptr_t(owner)), nullptr,
                                 showCommand, 1, VelkBatchWorker, VelkBatchDialogCallback,
                                 "VELKBATCH");
  ToolWindowSetHook(nullptr);
  if (g.process) {
    CloseHandle(g.process);  // a program still running is left to finish on its own
    g.process = nullptr;
  }
  return result;
}
