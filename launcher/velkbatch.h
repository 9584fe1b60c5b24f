// The batch editor (word `velkbatch`): a list of commands run one after the other as child
// processes, each line marked with its outcome, and the receiving end of the launcher's jobs.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher.h"  // the window protocol: LAUNCHER_BATCH_QUERY and its answer

struct HINSTANCE__;
struct HWND__;

constexpr uint32_t VELKBATCH_PENDING_BYTES = 131072;

enum VelkBatchControl {
  VELKBATCH_EDIT = 300,
  VELKBATCH_START = 600,
  VELKBATCH_SAVE_AS = 601,
  VELKBATCH_HELP = 603,
  VELKBATCH_CLEAR = 604,
};

// The eleven marks in their table order: Done, Running, Error returned, Error running, then the
// exit codes 8001 to 8007 (code c at position c - 7997).
extern const char *const g_velkBatchMarks[11];
// The mark a finished program leaves for its exit code.
const char *VelkBatchMarkFor(uint32_t exitCode);

int32_t VelkBatchMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
int32_t VelkBatchWorker(void *arg, HWND__ *dialog);
int VelkBatchDialogCallback(uint16_t id, HWND__ *dialog);
intptr_t VelkBatchCopyDataHook(HWND__ *window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);

// A list file whole (empty when it cannot be opened).
std::string VelkBatchLoadFile(const char *name);
// Milliseconds a `Wait` line's rest asks for at the given local time; 0 when it gives no time.
uint32_t VelkBatchParseWait(const char *rest, int hour, int minute);
// A tool line: the quoted program path, the word, the rest, then "/# /#" and the window.
std::string VelkBatchExpandToolCommand(const char *word, const char *rest, HWND__ *window);
// Non-zero when the first word names one of the tools run through VelkVideo64.
int VelkBatchIsToolWord(const char *word);
// Removes a `Cd` line whose folder equals that of the previous `Cd` line.
std::string VelkBatchDropRepeatedCd(const std::string &text);
// Removes every occurrence of every mark.
std::string VelkBatchRemoveMarks(const std::string &text);
// Writes the text to the file through a temporary file beside it; non-zero on success.
int VelkBatchWriteFile(const char *name, const std::string &text);
