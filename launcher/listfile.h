// The list-file editor of the launcher ("&List files..." and highlighted .lst files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HINSTANCE__;
struct HWND__;

enum ListFileControl {
  LISTFILE_LIST = 300,
  LISTFILE_START = 500,
  LISTFILE_END = 501,
  LISTFILE_LOOP = 502,
  LISTFILE_SAVE_AS = 600,
  LISTFILE_HELP = 601,
  LISTFILE_ADD = 602,
  LISTFILE_REMOVE = 603,
  LISTFILE_DUPLICATE = 604,
  LISTFILE_UP = 605,
  LISTFILE_DOWN = 606,
};

// Runs the modal editor; the selection may be empty.
void LauncherListFileShow(HINSTANCE__ *instance, HWND__ *frame, const char *selection);
// At least `minimum` names: sorted without case, each quoted and followed by a blank; fewer are
// copied unchanged.
void LauncherSortFileNames(std::string *dest, const char *selection, int minimum);
intptr_t __stdcall LauncherListFileDlgProc(HWND__ *dialog, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam);
void LauncherListFileLoad(HWND__ *dialog, const char *selection);
void LauncherListFileShowEntry(HWND__ *dialog);
void LauncherListFileStoreEntry(HWND__ *dialog);
int LauncherListFileChooseName(HWND__ *dialog);
// Writes the list; 0 (with a notice, the list still counted as changed) when it cannot.
int LauncherListFileSave(HWND__ *dialog);
void LauncherListFileAddFiles(HWND__ *dialog);
int LauncherListFileModified();
// The lines of a list file, each whole however long; *opened is 0 when it cannot be read.
std::vector<std::string> LauncherReadListLines(const char *name, int *opened);
