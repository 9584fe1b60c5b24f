// Shared foundations of every VelkVideo program: the platform layer and the utilities built on it
// (switches, paths and numbers, the priority tree, the buffered file stream, the string library).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/platform/platform.h"

// ---------------------------------------------------------------------------------------------
// Command-line switches and text tokens. Every function edits one writable NUL-terminated command
// line in place: a switch that is found is cut out of it. A switch is '/', a letter (compared
// upper-cased) and a value glued to it. Bytes 0x80..0xFF read as signed and so count as blanks.
// Functions that copy a value out take the destination's capacity; a value that does not fit is
// refused rather than cut short, so that a truncated file name never reaches a caller.

int UtilTakeFlagSwitch(char *text, int letter);  // 1 when /X stood alone
int32_t UtilTakeIntSwitch(char *text, int letter, int32_t defaultValue);  // /V200+8192 sums
int32_t UtilPeekIntSwitch(const char *text, int letter, int32_t defaultValue);
int64_t UtilTakeInt64Switch(char *text, int letter, int64_t defaultValue);
// Stores the defaults and returns 0 when the switch is absent.
int UtilTakeRatioSwitch(char *text, int letter, int32_t *numerator, int32_t *denominator,
                        int32_t defaultNumerator, int32_t defaultDenominator);
// 1 when found (and removed); otherwise 0 with the default (cut to fit) in the destination. A
// value longer than destSize - 1 is no switch: it stays in the text for the leftover-slash test.
int UtilTakeTextSwitch(char *text, int letter, char *dest, size_t destSize,
                       const char *defaultText);
void UtilCancelSwitches(char *text);  // applies and removes every /-X

// "29.97" -> 2997/100, "30000;1001" -> 30000/1001; returns the position after what was read.
const char *UtilParseRatio(const char *text, int32_t *numerator, int32_t *denominator);
// Cut the next word off the front of the text. They return 0 (destination empty, word still
// removed) when the word does not fit into destSize - 1 characters.
int UtilTakeToken(char *dest, size_t destSize, char *text);
int UtilTakeQuotedToken(char *dest, size_t destSize, char *text);
void UtilTrim(char *text);
void UtilStripQuotes(char *text);
char *UtilFindChar(const char *text, int c);

// ---------------------------------------------------------------------------------------------
// Priority tree: (double key, 32-bit value) entries taken largest key first; among equal keys the
// one inserted last comes first. An AVL tree over nodes pooled in blocks of 512.

constexpr uint32_t PRIO_LEANS_LEFT = 0, PRIO_EVEN = 1, PRIO_LEANS_RIGHT = 2;
constexpr uint32_t PRIO_BLOCK_NODES = 512;

struct PrioTreeNode {
  double key;
  int32_t value;
  uint32_t balance;    // PRIO_LEANS_LEFT, PRIO_EVEN, PRIO_LEANS_RIGHT
  PrioTreeNode *left;  // on the free list: the length of the free run starting here
  PrioTreeNode *right; // keys greater or equal; on the free list: the next free run
};

struct PrioTree {
  PrioTreeNode *freeCursor;
  PrioTreeNode *smallest;
  PrioTreeNode *largest;
  PrioTreeNode *root;
  void *blocks;  // newest node block; each points to the one before
};

int UtilPrioTreeInit(PrioTree *tree, uint32_t nodeCount);  // 0 means 512; 0 when out of memory
PrioTreeNode *UtilPrioTreeInsert(PrioTree *tree, int32_t value, double key);
// The node returned stays readable until the next insertion, which may reuse it.
PrioTreeNode *UtilPrioTreePopMax(PrioTree *tree);
void UtilPrioTreeReset(PrioTree *tree);
PrioTreeNode *UtilPrioTreeAllocNode(PrioTree *tree);
void UtilPrioTreeLinkNode(PrioTree *tree, PrioTreeNode *node);
PrioTreeNode *UtilPrioTreeRemoveMax(PrioTree *tree);
// Rebalance after the left (right) subtree of *link grew; 1 when the subtree's height grew.
int UtilPrioTreeFixLeft(PrioTreeNode **link);
int UtilPrioTreeFixRight(PrioTreeNode **link);

// ---------------------------------------------------------------------------------------------
// Buffered file stream: one Win32 file and one 4096-aligned buffer that serves reading or
// writing, switching direction at the logical position. Writing also works bit by bit, least
// significant bit first, and whole bytes written after odd bits continue the same bit stream.

constexpr size_t STREAM_NAME_BYTES = 260;
constexpr uint32_t STREAM_MIN_BUFFER = 4096;
constexpr int32_t STREAM_MODE_READ = 0, STREAM_MODE_WRITE = 1;
constexpr uint32_t STREAM_ACCESS_READ = 250;  // the access word every reader passes to StreamOpenRead

struct FileStream {
  void *handle;        // INVALID_HANDLE_VALUE when closed
  int32_t writeError;  // 1 once any write (also a flush or close) came up short; never cleared
  char name[STREAM_NAME_BYTES];
  void *bufferAlloc;
  uint8_t *buffer;
  uint32_t capacity;
  uint32_t fill;    // reading: bytes of the last refill; writing: room of the buffer
  uint32_t cursor;  // reading: bytes of the fill consumed; writing: bytes waiting
  uint64_t filePos; // reading: offset after the last refill; writing: offset of the buffer
  int64_t cachedSize;  // -1 when unknown
  uint32_t bitCount;
  uint32_t bitBuffer;
  int32_t mode;
};

// Seam for tests: every write of the stream goes through this (a full disk is simulated by
// accepting fewer bytes). Returns non-zero on success with the accepted count in *written.
typedef int (*StreamSysWriteFn)(void *handle, const void *data, uint32_t count,
                                uint32_t *written);
extern StreamSysWriteFn StreamSysWrite;

FileStream *StreamOpenRead(int32_t bufferSize, const char *name, uint32_t access);
FileStream *StreamCreate(int32_t bufferSize, const char *name, int shareRead);
FileStream *StreamCreateExclusive(int32_t bufferSize, const char *name);
FileStream *StreamCreateShared(int32_t bufferSize, const char *name);
// Returns 0, or 1 when any write of the stream's life (including this final flush) came up
// short, so that writers can fail instead of keeping a truncated file.
int StreamClose(FileStream *s);
void StreamFlush(FileStream *s, int hard);

uint32_t StreamReadBuffered(FileStream *s, void *dest, uint32_t count);
uint32_t StreamRead(FileStream *s, void *dest, uint32_t count);
uint8_t StreamReadU8(FileStream *s);    // missing bytes past the end read as 0
uint32_t StreamReadU32(FileStream *s);  // little-endian
char *StreamReadLine(FileStream *s, char *dest, uint32_t size);
int StreamAtEnd(FileStream *s);

uint32_t StreamWriteBuffered(FileStream *s, const void *src, uint32_t count);
uint32_t StreamWrite(FileStream *s, const void *src, uint32_t count);
uint32_t StreamWriteU8(FileStream *s, uint32_t value);
uint32_t StreamWriteU16(FileStream *s, uint32_t value);
uint32_t StreamWriteU32(FileStream *s, uint32_t value);
void StreamWriteBits(FileStream *s, uint32_t value, uint32_t n);  // n = 1..32
void StreamAlignByte(FileStream *s);

uint64_t StreamTell(FileStream *s);
uint64_t StreamSeek(FileStream *s, uint64_t position);  // returns the position it had before
uint64_t StreamSize(FileStream *s);
const char *StreamGetName(FileStream *s, char *dest, size_t destSize);
int StreamDeleteFile(const char *name);  // 0 deleted, 1 absent, 2 other failure
int StreamRenameFile(const char *newName, const char *existingName);  // 0, 1 absent, 2 other

// ---------------------------------------------------------------------------------------------
// Reference-counted strings. A string points into a shared buffer (or refers to foreign text);
// copies and substrings share the buffer and an edit copies only when it must. Every operation
// writes into a destination named by the caller and returns it; the destination may be a source.

constexpr uint32_t STR_TERMINATED = 1;
constexpr int32_t STR_END = 0x3effffff;  // as a count: to the end; backwards: the last character

struct StrBuffer {
  char *text;  // the first character, right after this header
  int32_t refs;
  int32_t capacity;  // characters, terminator included
};

struct SharedString {
  char *text;  // null for the empty string
  int32_t length;
  StrBuffer *buffer;  // null for the empty string or foreign text
  uint32_t flags;
};

// Special string arguments: the string passed as the next string argument of the same call (as a
// destination: work in place on the source), and a fresh temporary from the process-wide pool.
#define STR_NEXT_ARG (reinterpret_cast<SharedString *>(INTPTR_MIN + 2))
#define STR_NEW_TEMP (reinterpret_cast<SharedString *>(INTPTR_MIN))

void *StrAlloc(uint32_t size);
void StrFree(void *block);

SharedString *StrAssign(SharedString *dest, SharedString *src);
SharedString *StrClear(SharedString *s);
SharedString *StrWrapCStr(SharedString *dest, const char *text);
SharedString *StrAssignCStrN(SharedString *dest, const char *text, int32_t n);
const char *StrCStr(SharedString *s);
const char *StrData(SharedString *s, int32_t *length);
int32_t StrLength(SharedString *s);
int StrCharAt(SharedString *s, int32_t position);
SharedString *StrReserve(SharedString *s, int32_t n, char **text);
SharedString *StrSyncLength(SharedString *s);
SharedString *StrSetLength(SharedString *s, int32_t n);
SharedString *StrConcat(SharedString *dest, SharedString *a, SharedString *b);
SharedString *StrConcatCStr(SharedString *dest, SharedString *a, const char *text);
SharedString *StrInsertCStr(SharedString *dest, SharedString *src, int32_t position,
                            const char *text);
SharedString *StrRemove(SharedString *dest, SharedString *src, int32_t position, int32_t count);
SharedString *StrSpliceCStrN(SharedString *dest, SharedString *src, int32_t position,
                             int32_t count, const char *text, int32_t n);
SharedString *StrSub(SharedString *dest, SharedString *src, int32_t start, int32_t count);
SharedString *StrTrim(SharedString *dest, SharedString *src);
SharedString *StrTrimCopy(SharedString *dest, SharedString *src);  // trimmed, own terminated copy
SharedString *StrFromUint(SharedString *dest, uint32_t value);      // 10 characters, right-aligned
uint32_t StrParseUint(SharedString *s);
SharedString *StrMapChars(SharedString *dest, SharedString *src, const uint8_t *table);
SharedString *StrToUpper(SharedString *dest, SharedString *src);
SharedString *StrPathJoinCStr(SharedString *dest, SharedString *folder, const char *name);
SharedString *StrDirPart(SharedString *dest, SharedString *path);
SharedString *StrSplitToken(SharedString *dest, SharedString *src);
SharedString *StrSplitWord(SharedString *dest, SharedString *src);
// Live string buffers of the process (for leak checks in tests).
int32_t StrLiveBuffers();

void StrFillInt32(int32_t *values, int32_t value, int32_t count);
// Copies text to dest, never writing at or past end; returns the position of the NUL written
// (dest itself when dest >= end), so that copies chain.
char *StrCopyEnd(char *dest, const char *end, const char *text);

// Comparison and search flags.
constexpr uint32_t STR_IGNORE_CASE = 0x01;
constexpr uint32_t STR_TRIM = 0x02;
constexpr uint32_t STR_IGNORE_QUOTES = 0x04;
constexpr uint32_t STR_BACKWARD = 0x20;
constexpr uint32_t STR_SKIP_QUOTED = 0x40;
constexpr uint32_t STR_NEGATE = 0x80;

int32_t StrCompare(SharedString *a, SharedString *b, uint32_t flags);
int32_t StrCompareCStr(SharedString *s, const char *text, uint32_t flags);
int32_t StrCompareRange(SharedString *a, int32_t startA, SharedString *b, int32_t startB,
                        int32_t count, uint32_t flags);
int32_t StrFind(SharedString *s, int32_t start, SharedString *pattern, uint32_t flags);
int32_t StrFindCStr(SharedString *s, int32_t start, const char *pattern, uint32_t flags);
int32_t StrFindChar(SharedString *s, int32_t start, int c, uint32_t flags);
int32_t StrFindAnyOf(SharedString *s, int32_t start, const char *set, uint32_t flags);
SharedString *StrReplaceAll(SharedString *dest, SharedString *src, int32_t start,
                            SharedString *pattern, SharedString *replacement, uint32_t flags);
SharedString *StrReplaceAllCStr(SharedString *dest, SharedString *src, int32_t start,
                                const char *pattern, const char *replacement, uint32_t flags);

// ---------------------------------------------------------------------------------------------
// Paths, numbers and files. Paths are ANSI buffers of destSize bytes; a result that does not fit
// leaves the path unchanged and returns 0.

constexpr size_t UTIL_MAX_PATH = 764;

int UtilAppendBackslash(char *path, size_t size);
char *UtilFindExtension(const char *path);
int UtilMakeFullPath(char *path, size_t size);
int UtilIsDirectory(char *path, size_t size);
int UtilComposePath(char *path, size_t size, int drive, int folder, int name, int extension);
// Makes an 8.3 name in the folder (which ends in '\') and creates the file exclusively, moving on
// to the next name while one exists; returns dest, or null when no name could be created.
char *UtilMakeTempName(char *dest, size_t size, const char *folder, const char *word,
                       uint32_t number);

char *UtilFormatThousands(char *dest, size_t size, uint64_t value);  // 1234567 -> 1,234,567
char *UtilFormatDuration(char *dest, size_t size, uint32_t ms);      // "2 hours 1 minute"
uint32_t UtilGcd(uint32_t a, uint32_t b);
uint64_t MediaGcd(uint64_t a, uint64_t b);
void UtilReduceFraction(uint32_t *numerator, uint32_t *denominator);
void UtilReduceRatio64(uint32_t *numerator, uint32_t *denominator, uint64_t a, uint64_t b);
uint64_t UtilGetFileSize(const char *name);
int UtilPathExists(const char *name);  // a file or folder of that name is there

// ---------------------------------------------------------------------------------------------
// Tool progress window: a modeless dialog of window class "VelkClass" from the tool's template;
// the worker runs on a second thread (16 MB stack) while the first thread pumps messages, and the
// worker's result becomes the exit code. Window handles are declared without <windows.h>.

struct HWND__;
struct HINSTANCE__;

constexpr uint32_t TOOLMSG_SET_TEXT = 27238;     // wParam control (id or window), lParam text
constexpr uint32_t TOOLMSG_WORKER_DONE = 35976;  // wParam the dialog
constexpr uint32_t TOOL_WORKER_STACK = 16u << 20;

typedef int32_t (*ToolWorkerFn)(void *arg, HWND__ *dialog);
// Returns non-zero to keep the window, 0 to have it destroyed. Id 2 stands for Cancel, the close
// box and a Windows shutdown while the worker runs.
typedef int (*ToolCommandFn)(uint16_t id, HWND__ *dialog);
typedef void (*ToolTimerFn)(HWND__ *dialog);
typedef intptr_t (*ToolHookFn)(HWND__ *window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);

int32_t ToolWindowRun(HINSTANCE__ *instance, HWND__ *owner, void *workerArg, int showCommand,
                      int closeWhenDone, ToolWorkerFn worker, ToolCommandFn handler,
                      const char *templateName);
intptr_t ToolWindowProc(HWND__ *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
HWND__ *ToolWindowGetDialog();
void ToolWindowSetTimer(ToolTimerFn callback, uint32_t periodMs);  // from either thread
void ToolWindowSetHook(ToolHookFn hook);

struct ToolRect {
  int32_t left, top, right, bottom;
};
// Where the dialog goes beside its owner, kept inside the screen's work area.
void ToolWindowPlace(const ToolRect &dialog, const ToolRect &owner, const ToolRect &screen,
                     int32_t *x, int32_t *y);

// Every message box of the tools goes through this seam, so tests can answer them. It has the
// signature and results of MessageBoxA.
typedef int (*ToolMessageBoxFn)(HWND__ *owner, const char *text, const char *caption,
                                uint32_t type);
extern ToolMessageBoxFn ToolMessageBox;

int ToolWindowAskYesNoCancel(const char *text, int style);  // 1 yes, 0 no, 2 otherwise
int ToolWindowShowNotice(const char *text, int style);       // 0 OK, 2 otherwise
void ToolWindowSetFallbackOwner(HINSTANCE__ *instance, HWND__ *owner, int flag);
void ToolWindowShowMessage(const char *text, int error);
void ToolWindowShowMessageCaption(const char *text, const char *caption, int error);
int ToolWindowAskYesNo(const char *text, int defaultNo);  // 1 for yes
int ToolWindowPumpMessages();  // non-zero when a quit message was met

// ---------------------------------------------------------------------------------------------
// Settings in the user profile and "Software\Velkware\<section>", and the command runner.

constexpr uint32_t LAUNCHER_MSG_NOTICE = 1160;  // lParam: a text the launcher shows

// Room for the longest switch string an option dialog builds (every edit holds up to 255
// characters, a full dialog's string runs to 4-6 KB): the launcher's remembered strings and the
// quick-play switches a player reads back.
constexpr uint32_t LAUNCHER_SWITCHES_SIZE = 8192;

int32_t LauncherRegReadInt(const char *section, const char *name, int32_t defaultValue);
int LauncherRegReadString(const char *section, const char *name, const char *defaultText,
                          char *dest, uint32_t destSize);
int LauncherRegWriteInt(const char *section, const char *name, int32_t value, int profile);
int LauncherRegWriteString(const char *section, const char *name, const char *text,
                           int profile);
void LauncherSetMainWindow(HWND__ *window);
HWND__ *LauncherMainWindow();
// Today's local date as "LastVersionCheckDate", in the profile and the registry.
void LauncherStoreVersionCheckDate();
int32_t LauncherRunCommand(const char *label, char *commandLine);
int LauncherCopyToClipboard(const char *text);

// Seams of the command runner: whether Shift or Ctrl is held, and starting a program (the
// results of WinExec: above 32 is success). appName is the program path, or null when the line
// does not name a program file.
typedef int (*LauncherKeysHeldFn)();
typedef int32_t (*LauncherStartFn)(const char *appName, char *commandLine);
extern LauncherKeysHeldFn LauncherKeysHeld;
extern LauncherStartFn LauncherStart;

// ---------------------------------------------------------------------------------------------
// The questions every writing program asks, and DPI awareness.

int UtilCheckOutputDiffers(const char *inputName, const char *outputName);
int UtilConfirmOverwrite(const char *name, int style);
void UtilSetDpiAware();
