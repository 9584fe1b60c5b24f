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

// The current folder moved to `dir` while the object lives. The live tests name their files
// relative to their scratch folder: the folders above it (a checkout, a build) carry digits, and
// with a neighbouring checkout holding the same file a full name would be asked about as a member
// of a numbered sequence.
class InFolder {
public:
  explicit InFolder(const std::string &dir);
  ~InFolder();
  InFolder(const InFolder &) = delete;
  InFolder &operator=(const InFolder &) = delete;

private:
  std::string old_;
};

// Message boxes answered with `reply` and kept as "caption|text" while the object lives, so
// that no box the launcher shows can wait for a person.
class AnsweredBoxes {
public:
  explicit AnsweredBoxes(int reply);
  ~AnsweredBoxes();
  AnsweredBoxes(const AnsweredBoxes &) = delete;
  AnsweredBoxes &operator=(const AnsweredBoxes &) = delete;
  std::vector<std::string> asked;
  int answer;

private:
  int (*old_)(HWND__ *, const char *, const char *, uint32_t);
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
