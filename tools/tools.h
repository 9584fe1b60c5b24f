// Command-line tools: the process conventions every batch-capable tool shares (exit codes, the
// cancel state, the progress dialog's controls) and the tool entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include <functional>

#include "foundation/foundation.h"
#include "resources/resource_ids.h"

// `ToolExitCode`: what a tool worker returns and the process ends with.
enum ToolExitCode : int32_t {
  TOOL_OK = 0,
  TOOL_USER_CANCELLED = 8001,
  TOOL_INPUT_FILE_ERROR = 8002,
  TOOL_NO_OVERWRITE = 8003,
  TOOL_NO_ALPHA = 8004,
  TOOL_BAD_SWITCHES = 8005,
  TOOL_OUTPUT_FILE_ERROR = 8006,
  TOOL_DISK_WRITE_ERROR = 8007,
  TOOL_NO_OUTPUT_ALPHA = 8008,
  TOOL_NOT_HDR_INPUT = 8010,
};

// `ToolCancelState`: shared by the window thread and the worker.
enum ToolCancelState : int32_t {
  TOOL_RUNNING = 0,
  TOOL_CANCEL_DISCARD = 1,
  TOOL_CANCEL_KEEP = 2,
};

// ---------------------------------------------------------------------------------------------
// Shared pieces of the tools

// The entry pattern: takes /#<window> (owner) and a bare /# (close when done) from the buffer,
// then runs the worker behind the progress dialog of the template.
int32_t ToolEntry(HINSTANCE__ *instance, char *commandLine, int showCommand, ToolWorkerFn worker,
                  ToolCommandFn handler, const char *templateName);
// The /# part of the entry: the owner window's number (0 when absent) and whether a bare /#
// asked to close when done; both switches are removed.
void ToolTakeOwner(char *commandLine, int32_t *owner, int *closeWhenDone);

// Room for a tool's command line: more than the longest line the launcher's dialogs build.
enum { TOOL_LINE_CHARS = 8192 };
// Copies a command line into a tool's buffer and applies its cancel switches. 0 (and an empty
// buffer) when the line does not fit: a line cut short could end inside a switch and change it.
int ToolTakeLine(char *dest, size_t size, const char *line);

// Last text posted to one control; TOOLMSG_SET_TEXT is posted only for a changed text, whose
// last 511 characters are kept (so the end of a long name stays visible).
struct ToolTextCache {
  char text[512];
};
void ToolPostText(HWND__ *dialog, int control, ToolTextCache *cache, const char *text);
void ToolSetText(HWND__ *dialog, int control, const char *text);

// Progress bar: the range 0..count >> shift with the smallest shift that keeps it within 65535.
int32_t ToolProgressShift(uint64_t count);
void ToolSetProgressRange(HWND__ *dialog, uint64_t count, int32_t *shift);
void ToolSetProgress(HWND__ *dialog, uint64_t done, int32_t shift);

// "1,234 bytes (5.6 to 1)": the byte count and other / bytes with one decimal.
char *UtilFormatBytesRatio(char *dest, size_t size, uint64_t bytes, uint64_t other);
// Remaining time (total - done) x elapsed / done in words; empty while done is 0.
char *ToolFormatRemaining(char *dest, size_t size, uint64_t total, uint64_t done,
                          uint32_t elapsedMs);

// The Cancel button of a tool that discards its output: asks the question and, unless the worker
// finished meanwhile (then the notice says so), sets the cancel word and disables the button.
// 0 when the worker had finished already (the window may close), else 1.
int ToolCancelCommand(HWND__ *dialog, volatile int32_t *cancel, volatile int32_t *finished,
                      const char *question, const char *finishedNotice);

// A 6- or 8-channel sound becomes one mono track per channel: opens the channels after the first
// (input track + i) into sound[1..], and lists the track IDs from trackId on for the preview
// player ("/t<id>;<id + 1>;..."). Returns the number of sounds held, the first included.
struct SoundInput;
int32_t ToolOpenSurroundChannels(SoundInput *first, uint32_t inputTrack, int32_t trackId,
                                 const std::function<SoundInput *(uint32_t)> &open,
                                 SoundInput **sound, char *preview, size_t previewSize);

// The closing texts of a finished run: "<frames> total frames <verb>.", the total time, "Done!",
// the final size beside the input's, the bar full and the preview button enabled.
void ToolShowFinished(HWND__ *dialog, uint64_t frames, const char *verb, uint32_t startTime,
                      uint64_t finalSize, uint64_t inputSize);
// Plays the result on a thread of its own unless a playback runs already or there is no output.
void ToolStartPreview(volatile int32_t *previewCount, const char *outputName,
                      unsigned long(__stdcall *play)(void *));

// The About notice: the input kinds (when known), a blank line and the tool's own notice.
void ToolShowAbout(const char *videoKind, const char *audioKind, const char *notice);

// Runs a program of the program folder: the quoted program path is both the application name
// and the line's first word. Waits for it when wait is set; returns 0 when it did not start.
int ToolStartProgram(const char *program, const char *arguments, uint32_t priorityClass,
                     int wait);

// The folder of this program with its trailing '\' (set by the program entry).
extern char g_toolProgramFolder[256];

// ---------------------------------------------------------------------------------------------
// Tool entries

int32_t ZarvocMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
// The compressor's reading of its command line alone: 1 when it is accepted, with the output name
// it leaves (any switch it did not take stays in that name).
int ZarvocReadSwitches(const char *commandLine, char *outputName, size_t outputSize);
int32_t ZarvoMixMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
// The mixers' readings of their command lines alone: 1 when a line is accepted with nothing left
// beside the three names.
int ZarvoMixReadSwitches(const char *commandLine);
int DrostMixReadSwitches(const char *commandLine);
int32_t DrostMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
// The Drosset compressor's reading of its command line alone: 1 when it is accepted, with the
// output name it leaves (any switch it did not take stays in that name) and the sound level.
int DrostReadSwitches(const char *commandLine, char *outputName, size_t outputSize,
                      int32_t *soundLevel);
int32_t DrostMixMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
// The player switches the mixer's preview adds ("/t3;4;5;6;7;8" for six new tracks from 3).
void ZarvoMixPreviewSwitches(char *dest, size_t size);
int32_t VelkInfoMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
int32_t VelkSIMain(HINSTANCE__ *instance, HINSTANCE__ *previous, char *commandLine,
                   int showCommand);
int32_t ZarvoPlayMain(HINSTANCE__ *instance, HINSTANCE__ *previous, char *commandLine,
                      int showCommand);
int32_t ZarvoConvMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
// The converter's reading of its command line alone: 1 when it is accepted with nothing left
// beside the two names.
int ZarvoConvReadSwitches(const char *commandLine);
// 1 for a ".WAV" output, 2 for ".RAW", else 0.
uint32_t ZarvoConvGetAudioKind(const char *name);
// The sound rate a video output gets: its preferred rate when the sound's is below it, else the
// next of 11025, 22050 and 44100.
uint32_t ZarvoConvSoundRate(uint32_t rate, uint32_t preferred);
// The 44-byte header of a PCM WAV with dataBytes of samples.
void ZarvoConvWavHeader(uint8_t *header, uint32_t rate, uint32_t bits, uint32_t channels,
                        uint32_t dataBytes);
