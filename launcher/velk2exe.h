// The video-to-EXE packer (word `velk2exe`): a player stub followed by videos, their offsets and
// the player's switches written into a placeholder inside the stub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HINSTANCE__;
struct HWND__;

enum Velk2ExeMarkerKind { V2E_NO_MARKER, V2E_WIDE_LONG, V2E_WIDE_SHORT, V2E_NARROW };

struct Velk2ExeMarker {
  int kind;
  size_t position;  // where the text goes
  size_t capacity;  // the text must be shorter than this
};

// The first marker of the stub, searched in the order long wide, short wide, narrow.
Velk2ExeMarker Velk2ExeFindMarker(const uint8_t *stub, size_t size);
inline uint64_t Velk2ExeRoundUp(uint64_t n) { return (n + 511) & ~uint64_t(511); }
// The placeholder text: " :<offset>" per video, a blank and the switches, trimmed.
std::string Velk2ExeText(const std::vector<uint64_t> &offsets, const char *switches);
// Offsets of the videos after a stub, from the bytes each video copies; *total is where a next
// one would start.
std::vector<uint64_t> Velk2ExeOffsets(uint64_t stubSize, const std::vector<uint64_t> &copied,
                                      uint64_t *total);

int32_t Velk2ExeMain(HINSTANCE__ *instance, char *commandLine, int showCommand);
int32_t Velk2ExeWorker(void *arg, HWND__ *dialog);
int Velk2ExeDialogCallback(uint16_t id, HWND__ *dialog);

// The packer's command line run by "Co&mpile" (program paths quoted).
std::string LauncherVelk2ExeCommand(const char *stub, const char *output, const char *switches,
                                    int overwrite, HWND__ *owner, const char *inputs);
typedef std::string (*LauncherVelk2ExeCommandFn)(const char *stub, const char *output,
                                                 const char *switches, int overwrite,
                                                 HWND__ *owner, const char *inputs);
// The launcher's side: the dialog "VELK2EXED" over the selection, then the tool (its command line
// from `command`) or the batch editor. zarvoPlayer chooses the stub ZarvoPlay (1) or DrostPlw (0).
void LauncherVelk2ExeRun(HINSTANCE__ *instance, HWND__ *owner, const char *selection,
                         const char *switches, int zarvoPlayer,
                         LauncherVelk2ExeCommandFn command = LauncherVelk2ExeCommand);
// The lines "Ba&tch" sends: the folder, then one packer line per video (batch mode) or one for all.
std::vector<std::string> LauncherVelk2ExeBatchLines(const char *folder, const char *outputFolder,
                                                    const char *inputs, const char *switches,
                                                    int overwrite, int zarvoPlayer, int batchMode,
                                                    const char *output);
