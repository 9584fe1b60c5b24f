// Pieces the option-dialog tests share: a stand-in batch editor that keeps the lines sent to it,
// the hint file a job line names, and whole-file reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HWND__;

namespace dlgkit {

// A top-level window with the batch editor's title that answers its query and keeps every line
// the launcher sends (one at a time: the lines go to the newest).
class FakeBatchEditor {
public:
  FakeBatchEditor();
  ~FakeBatchEditor();
  FakeBatchEditor(const FakeBatchEditor &) = delete;
  FakeBatchEditor &operator=(const FakeBatchEditor &) = delete;
  std::vector<std::string> lines;
  HWND__ *window;
};

// The file a line's hint switch names ("/@\"*name\""), or "" when it has none.
std::string HintFileOf(const std::string &line);
// A file's whole content ("" when it cannot be read).
std::string ReadWhole(const std::string &name);
// A self-playing file: a copy of a small program (the Drosset player stand-in) with a string
// table of our own (raw UTF-16 units), and a magic written at an offset behind it (none: null).
std::string MakeSelfPlaying(const std::string &name, const std::u16string &table, uint32_t offset,
                            const char *magic);

}  // namespace dlgkit
