// The list-file editor driven by messages: a list loaded, an entry given a start, saved and read
// back by the media input's list reader; reordering at the edges; long entries; a run of numbered
// pictures offered as one sequence; a save that cannot be written.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/listfile.h"
#include "media/media.h"
#include "testsupport.h"
#include "tools/tools.h"

namespace {

std::vector<std::string> g_boxes;
int g_answer = IDYES;

int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t type)
{
  g_boxes.push_back(std::string(caption ? caption : "") + "|" + text);
  return (type & 0xF) == MB_OK ? IDOK : g_answer;
}

void WriteText(const std::string &path, const std::string &text)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string ReadText(const std::string &path)
{
  std::string text;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return text;
  for (int c; (c = std::fgetc(f)) != EOF;)
    text += char(c);
  std::fclose(f);
  return text;
}

// The editor as a window of this thread; its messages are sent straight to it.
struct Editor {
  HWND dialog;
  explicit Editor(const std::string &selection)
  {
    g_boxes.clear();
    ToolMessageBox = RecordBox;
    dialog = CreateDialogParamA(GetModuleHandleA(nullptr), "LISTFILE", nullptr,
                                reinterpret_cast<DLGPROC>(LauncherListFileDlgProc),
                                reinterpret_cast<LPARAM>(selection.c_str()));
  }
  ~Editor() { DestroyWindow(dialog); }
  int Count() const { return int(SendDlgItemMessageA(dialog, LISTFILE_LIST, LB_GETCOUNT, 0, 0)); }
  std::string Entry(int i) const
  {
    std::vector<char> text(4096);
    SendDlgItemMessageA(dialog, LISTFILE_LIST, LB_GETTEXT, WPARAM(i), LPARAM(text.data()));
    return text.data();
  }
  std::string Edit(int id) const
  {
    char text[64];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
  }
  void Press(int id) const { SendMessageA(dialog, WM_COMMAND, WPARAM(id), 0); }
  void Type(int id, const char *text) const { SetDlgItemTextA(dialog, id, text); }
  void Pick(int i) const
  {
    SendDlgItemMessageA(dialog, LISTFILE_LIST, LB_SETCURSEL, WPARAM(i), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(LISTFILE_LIST, LBN_SELCHANGE),
                 LPARAM(GetDlgItem(dialog, LISTFILE_LIST)));
  }
};

}  // namespace

TEST(ListFile, SortsThreeOrMoreNames)
{
  std::string out;
  LauncherSortFileNames(&out, "\"b.avi\" \"A.avi\" ", 3);
  EXPECT_EQ(out, "\"b.avi\" \"A.avi\" ");
  LauncherSortFileNames(&out, "\"c.avi\" \"b.AVI\" \"A.avi\"", 3);
  EXPECT_EQ(out, "\"A.avi\" \"b.AVI\" \"c.avi\" ");
}

TEST(ListFile, LoadEditSaveAndReadBack)
{
  const std::string dir = velktest::ScratchDir();
  const std::string list = dir + "\\clips.lst";
  const std::string longName(600, 'n');
  WriteText(list, dir + "\\a.avi\r\nC:\\other\\b.avi /S5 /L2\r\n" + dir + "\\c.avi /E100\r\n" + dir +
                      "\\" + longName + ".avi\r\n");
  Editor editor("\"" + list + "\"");
  ASSERT_NE(editor.dialog, nullptr);
  char title[1024];
  GetWindowTextA(editor.dialog, title, sizeof title);
  EXPECT_EQ(std::string(title), "List file editor - " + list);
  ASSERT_EQ(editor.Count(), 4);
  // Entries in the list's folder are shown bare; a long line stays one entry.
  EXPECT_EQ(editor.Entry(0), "a.avi");
  EXPECT_EQ(editor.Entry(1), "C:\\other\\b.avi /S5 /L2");
  EXPECT_EQ(editor.Entry(2), "c.avi /E100");
  EXPECT_EQ(editor.Entry(3), longName + ".avi");

  // Move up on the first entry changes nothing.
  editor.Press(LISTFILE_UP);
  EXPECT_EQ(editor.Entry(0), "a.avi");
  EXPECT_EQ(LauncherListFileModified(), 0);

  editor.Pick(1);
  EXPECT_EQ(editor.Edit(LISTFILE_START), "5");
  EXPECT_EQ(editor.Edit(LISTFILE_LOOP), "2");
  EXPECT_EQ(editor.Edit(LISTFILE_END), "");
  editor.Pick(0);
  editor.Type(LISTFILE_START, "10");
  EXPECT_EQ(editor.Entry(0), "a.avi /S10");
  editor.Type(LISTFILE_START, "");
  EXPECT_EQ(editor.Entry(0), "a.avi");
  editor.Type(LISTFILE_START, " 10 ");
  EXPECT_EQ(editor.Entry(0), "a.avi /S10");
  EXPECT_EQ(LauncherListFileModified(), 1);

  // Closing asks; Yes saves under the list's own name.
  g_answer = IDYES;
  editor.Press(IDOK);
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes[0], "Save?|You have changed this list file, would you like to save it?");
  EXPECT_EQ(ReadText(list), dir + "\\a.avi /S10\r\nC:\\other\\b.avi /S5 /L2\r\n" + dir +
                                "\\c.avi /E100\r\n" + dir + "\\" + longName + ".avi\r\n");
  EXPECT_EQ(LauncherListFileModified(), 0);

  // The media input's list reader takes the saved entries with their start and end.
  MediaInput in{};
  in.listStream = StreamOpenRead(4096, list.c_str(), 0);
  ASSERT_NE(in.listStream, nullptr);
  // /L2 plays b.avi twice.
  std::vector<std::string> names;
  std::vector<uint32_t> starts, ends;
  for (int i = 0; i < 8; ++i) {
    char name[MEDIA_PATH_CHARS] = "";
    uint32_t start = 0, end = 0;
    MediaNextListEntry(name, &in, &start, &end);  // 1 only for members of a sequence
    if (!name[0])
      break;
    names.push_back(name);
    starts.push_back(start);
    ends.push_back(end);
  }
  EXPECT_EQ(names, (std::vector<std::string>{dir + "\\a.avi", "C:\\other\\b.avi", "C:\\other\\b.avi",
                                             dir + "\\c.avi", dir + "\\" + longName + ".avi"}));
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_EQ(starts[0], 10u);
  EXPECT_EQ(starts[1], 5u);
  EXPECT_EQ(ends[3], 100u);
  StreamClose(in.listStream);
}

TEST(ListFile, NumberedPicturesBecomeOneSequence)
{
  const std::string dir = velktest::ScratchDir();
  std::string selection;
  for (int i = 1; i <= 149; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Exam%03d.BMP", i);
    WriteText(dir + "\\" + name, "x");
    selection += "\"" + std::string(name) + "\" ";  // the launcher hands over bare names
  }
  char kept[MAX_PATH];
  GetCurrentDirectoryA(sizeof kept, kept);
  SetCurrentDirectoryA(dir.c_str());
  g_answer = IDYES;
  {
    Editor editor(selection);
    ASSERT_EQ(editor.Count(), 1);
    EXPECT_NE(editor.Entry(0).find("Exam"), std::string::npos);
    EXPECT_NE(editor.Entry(0).find('?'), std::string::npos) << editor.Entry(0);
    EXPECT_EQ(LauncherListFileModified(), 1);
    g_answer = IDNO;
    editor.Press(IDOK);
  }
  // Declined, every picture is its own entry and the question is asked once.
  {
    g_answer = IDNO;
    Editor editor(selection);
    EXPECT_EQ(editor.Count(), 149);
    size_t asked = 0;
    for (const std::string &b : g_boxes)
      asked += b.find("sequence") != std::string::npos;
    EXPECT_EQ(asked, 1u);
    editor.Press(IDOK);
  }
  SetCurrentDirectoryA(kept);
}

TEST(ListFile, ASaveThatCannotBeWrittenKeepsTheList)
{
  const std::string dir = velktest::ScratchDir();
  const std::string list = dir + "\\gone.lst";
  WriteText(list, dir + "\\a.avi\r\n" + dir + "\\b.avi\r\n");
  Editor editor("\"" + list + "\"");
  ASSERT_EQ(editor.Count(), 2);
  editor.Press(LISTFILE_DOWN);
  EXPECT_EQ(editor.Entry(1), "a.avi");
  ASSERT_TRUE(DeleteFileA(list.c_str()));
  ASSERT_TRUE(CreateDirectoryA(list.c_str(), nullptr));  // the name is now a folder's
  g_answer = IDYES;
  editor.Press(IDOK);
  EXPECT_EQ(editor.Count(), 2);  // the list is still there to save elsewhere
  EXPECT_EQ(LauncherListFileModified(), 1);
  bool noticed = false;
  for (const std::string &b : g_boxes)
    noticed |= b.find("couldn't be saved") != std::string::npos;
  EXPECT_TRUE(noticed);
  EXPECT_EQ(GetFileAttributesA((list + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}
