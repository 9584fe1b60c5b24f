// What every tool process shares: the entry pattern, posting texts to the progress dialog, the
// progress bar's scaling, remaining time, the About notice and starting sibling programs.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "media/media.h"
#include "tools/tools.h"

// Supplies what surrounds a tool's worker: the owner switches are taken off the command line
// before the window runs, progress reaches the dialog as posted messages, and closing texts are
// set at the end. The text and progress helpers do nothing to a null dialog, so they can be called
// without one. Cancelling works through two shared words, one read to see whether the worker has
// finished and one set to stop it. The program folder must be filled before ToolStartProgram,
// which joins it directly to the program's name.
char g_toolProgramFolder[256];

int32_t ToolEntry(HINSTANCE__ *instance, char *commandLine, int showCommand, ToolWorkerFn worker,
                  ToolCommandFn handler, const char *templateName)
{
  int32_t owner;
  int closeWhenDone;
  ToolTakeOwner(commandLine, &owner, &closeWhenDone);
  HWND ownerWindow = reinterpret_cast<HWND>(intptr_t(owner));
  return ToolWindowRun(instance, ownerWindow, commandLine, showCommand, closeWhenDone, worker,
                       handler, templateName);
}

int ToolTakeLine(char *dest, size_t size, const char *line)
{
  const size_t length = std::strlen(line);
  // Equality is refused too, because the terminator needs a place: a buffer of 8192 takes at most
  // 8191 characters.
  if (length >= size) {
    dest[0] = 0;
    return 0;
  }
  std::memcpy(dest, line, length + 1);
  UtilCancelSwitches(dest);
  return 1;
}

void ToolTakeOwner(char *commandLine, int32_t *owner, int *closeWhenDone)
{
  // The numbered form first, so that "/# /#1234" gives owner 1234 and closing when done.
  *owner = UtilTakeIntSwitch(commandLine, '#', 0);
  *closeWhenDone = UtilTakeFlagSwitch(commandLine, '#');
}

void ToolPostText(HWND__ *dialog, int control, ToolTextCache *cache, const char *text)
{
  size_t n = std::strlen(text);
  // 511 characters and the terminator fill the cache exactly. A text of 600 characters is kept
  // from index 89 on.
  const char *tail = n > 511 ? text + n - 511 : text;
  if (std::strcmp(cache->text, tail) == 0)
    return;
  std::snprintf(cache->text, sizeof cache->text, "%s", tail);
  // The message carries a pointer into the cache, not a copy, so the cache must outlive the
  // handling of the message. The control travels as its window handle.
  if (dialog)
    PostMessageA(dialog, TOOLMSG_SET_TEXT, WPARAM(GetDlgItem(dialog, control)),
                 LPARAM(cache->text));
}

void ToolSetText(HWND__ *dialog, int control, const char *text)
{
  if (dialog)
    SetDlgItemTextA(dialog, control, text);
}

// PBM_SETRANGE packs both limits into 16-bit halves, hence 65535. A count of 100000 gives shift 1
// and a range of 50000. Positions must be shifted by the same amount, or they no longer match the
// range.
int32_t ToolProgressShift(uint64_t count)
{
  int32_t shift = 0;
  while ((count >> shift) > 65535)
    ++shift;
  return shift;
}

void ToolSetProgressRange(HWND__ *dialog, uint64_t count, int32_t *shift)
{
  *shift = ToolProgressShift(count);
  if (dialog)
    PostMessageA(GetDlgItem(dialog, TOOLCTL_PROGRESS), PBM_SETRANGE, 0,
                 MAKELPARAM(0, WORD(count >> *shift)));
}

void ToolSetProgress(HWND__ *dialog, uint64_t done, int32_t shift)
{
  if (dialog)
    PostMessageA(GetDlgItem(dialog, TOOLCTL_PROGRESS), PBM_SETPOS, WPARAM(done >> shift), 0);
}

char *UtilFormatBytesRatio(char *dest, size_t size, uint64_t bytes, uint64_t other)
{
  char number[40];
  UtilFormatThousands(number, sizeof number, bytes);
  // Integer tenths, rounded down: 1000 bytes against 5678 give 56, shown as 5.6. A byte count of 0
  // shows 0.0 instead of dividing.
  uint64_t tenths = bytes ? other * 10 / bytes : 0;
  std::snprintf(dest, size, "%s bytes (%i.%01i to 1)", number, int(tenths / 10),
                int(tenths % 10));
  return dest;
}

char *ToolFormatRemaining(char *dest, size_t size, uint64_t total, uint64_t done,
                          uint32_t elapsedMs)
{
  if (size)
    dest[0] = 0;
  if (done == 0 || total < done)
    return dest;
  // Multiplying before dividing keeps the precision: 300 in total, 100 done and 5000 ms elapsed
  // leave 200 * 5000 / 100 = 10000 ms. Results beyond 32 bits are held at the largest value rather
  // than wrapped to a short time.
  uint64_t ms = (total - done) * elapsedMs / done;
  return UtilFormatDuration(dest, size, ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ms));
}

void ToolShowAbout(const char *videoKind, const char *audioKind, const char *notice)
{
  char text[2048] = "";
  int known = 0;
  if (videoKind && videoKind[0]) {
    std::snprintf(text, sizeof text, "Video input type: %s", videoKind);
    known = 1;
  }
  if (audioKind && audioKind[0]) {
    // The end is measured again instead of added up from snprintf's result, which counts
    // characters that did not fit and could point past the buffer.
    size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "%sAudio input type: %s", known ? "\n" : "",
                  audioKind);
    known = 1;
  }
  size_t n = std::strlen(text);
  std::snprintf(text + n, sizeof text - n, "%s%s", known ? "\n\n" : "", notice);
  ToolWindowShowNotice(text, 0);
}

void ToolShowFinished(HWND__ *dialog, uint64_t frames, const char *verb, uint32_t startTime,
                      uint64_t finalSize, uint64_t inputSize)
{
  char text[256];
  std::snprintf(text, sizeof text, "%llu total frames %s.", static_cast<unsigned long long>(frames),
                verb);
  ToolSetText(dialog, TOOLCTL_FRAME, text);
  ToolSetText(dialog, TOOLCTL_LABEL_ELAPSED, "Total time:");
  UtilFormatDuration(text, sizeof text, TimerMsRead() - startTime);
  ToolSetText(dialog, TOOLCTL_ELAPSED, text);
  ToolSetText(dialog, TOOLCTL_REMAINING, "Done!");
  char ratio[128];
  // The final size is the divisor, so the ratio tells how many times larger the input was.
  UtilFormatBytesRatio(ratio, sizeof ratio, finalSize, inputSize);
  std::snprintf(text, sizeof text, "Final: %s", ratio);
  ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
  ToolSetProgress(dialog, 100, 0);
  if (dialog)
    EnableWindow(GetDlgItem(dialog, TOOLCTL_PREVIEW), TRUE);
}

void ToolStartPreview(volatile int32_t *previewCount, const char *outputName,
                      unsigned long(__stdcall *play)(void *))
{
  if (PlatAtomicLoad32(previewCount) != 0 || !outputName[0])
    return;
  // Closing the handle does not stop the thread; it only gives up this reference, since nobody
  // waits for the playback. play receives a null argument.
  if (HANDLE t = CreateThread(nullptr, 0, play, nullptr, 0, nullptr))
    CloseHandle(t);
}

int ToolStartProgram(const char *program, const char *arguments, uint32_t priorityClass,
                     int wait)
{
  char path[MAX_PATH + 8];
  std::snprintf(path, sizeof path, "%s%s", g_toolProgramFolder, program);
  // The program is named twice: as the application (so a folder with blanks cannot pick another
  // program) and quoted as the line's first word (which the program reads back).
  size_t lineSize = std::strlen(path) + std::strlen(arguments) + 8;
  char *line = static_cast<char *>(PlatAlloc(lineSize));
  if (!line)
    return 0;
  std::snprintf(line, lineSize, "\"%s\" %s", path, arguments);
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  BOOL ok = CreateProcessA(path, line, nullptr, nullptr, FALSE, priorityClass, nullptr, nullptr,
                           &si, &pi);
  // The new process has its own copy of the command line, so the buffer can go whether or not the
  // start succeeded.
  PlatFree(line);
  if (!ok)
    return 0;
  // This blocks the calling thread until the program ends. Its exit code is not read: a result of
  // 1 means only that it started.
  if (wait)
    WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}

int ToolCancelCommand(HWND__ *dialog, volatile int32_t *cancel, volatile int32_t *finished,
                      const char *question, const char *finishedNotice)
{
  if (*finished)
    return 0;
  // Any answer but 1 leaves the run going, and the result 1 still keeps the window open.
  if (ToolWindowAskYesNoCancel(question, 0) != 1)
    return 1;
  // The worker keeps running while the question is on screen, so the finished word is read a
  // second time.
  if (*finished) {
    ToolWindowShowNotice(finishedNotice, 0);
  } else {
    *cancel = TOOL_CANCEL_DISCARD;
    HWND button = GetDlgItem(dialog, TOOLCTL_CANCEL);
    SetWindowTextA(button, "Cancelling...");
    EnableWindow(button, FALSE);
  }
  return 1;
}

int32_t ToolOpenSurroundChannels(SoundInput *first, uint32_t inputTrack, int32_t trackId,
                                 const std::function<SoundInput *(uint32_t)> &open,
                                 SoundInput **sound, char *preview, size_t previewSize)
{
  sound[0] = first;
  int32_t count = 1;
  if (first->srcChannels != 6 && first->srcChannels != 8)
    return count;
  for (uint32_t i = 1; i < first->srcChannels; ++i) {
    SoundInput *s = open(inputTrack + i);
    // Stopping at the first failure keeps sound[] without gaps. The count is then below
    // srcChannels, which tells the caller that channels are missing.
    if (!s)
      break;
    sound[count++] = s;
    size_t n = std::strlen(preview);
    // Only the second channel writes the switch with the first ID. With trackId 3 and six channels
    // the text grows from "/t3;4" to "/t3;4;5;6;7;8", added after what preview already holds.
    if (i == 1)
      n += size_t(std::snprintf(preview + n, previewSize - n, "/t%d", trackId));
    std::snprintf(preview + n, previewSize - n, ";%d", trackId + int32_t(i));
  }
  return count;
}
