// The batch editor: marks for exit codes and failed starts, the wait rules on a given clock,
// repeated folder lines, Stop and Continue around a running program, and the launcher's window
// protocol (the find message and WM_COPYDATA jobs).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/velkbatch.h"
#include "testsupport.h"
#include "tools/tools.h"

namespace {

std::vector<std::string> g_boxes;
int g_answer = IDNO;

int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t type)
{
  g_boxes.push_back(std::string(caption ? caption : "") + "|" + text);
  return (type & 0xF) == MB_OK ? IDOK : g_answer;
}

std::string Standin() { return velktest::BinDir() + "\\exitcode_standin.exe"; }

std::string Q(const std::string &s) { return "\"" + s + "\""; }

void WriteText(const std::string &path, const std::string &text)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The editor on its own thread, as VelkVideo64 runs it; the test reads and drives its window.
struct Editor {
  std::thread thread;
  std::atomic<int32_t> result{-1};
  explicit Editor(const std::string &line)
  {
    g_boxes.clear();
    ToolMessageBox = RecordBox;
    thread = std::thread([this, line] {
      std::vector<char> buffer(line.begin(), line.end());
      buffer.push_back(0);
      result = VelkBatchMain(GetModuleHandleA(nullptr), buffer.data(), SW_SHOWNORMAL);
    });
    for (int i = 0; i < 400 && !Window(); ++i)
      Sleep(10);
  }
  HWND Window() const { return ToolWindowGetDialog(); }
  std::string Text() const
  {
    std::vector<char> text(1 << 16);
    GetDlgItemTextA(Window(), VELKBATCH_EDIT, text.data(), int(text.size()));
    return text.data();
  }
  std::string Button(int id) const
  {
    char text[64] = "";
    GetDlgItemTextA(Window(), id, text, sizeof text);
    return text;
  }
  void Press(int id) const { PostMessageA(Window(), WM_COMMAND, WPARAM(id), 0); }
  // Waits until the text holds `part` (or its absence when `present` is false).
  bool WaitFor(const std::string &part, bool present = true, int ms = 20000) const
  {
    for (int i = 0; i < ms / 20; ++i) {
      if ((Text().find(part) != std::string::npos) == present)
        return true;
      Sleep(20);
    }
    return false;
  }
  int32_t Close()
  {
    g_answer = IDNO;  // do not save the marked list
    Press(IDCANCEL);
    thread.join();
    return result;
  }
};

}  // namespace

TEST(VelkBatch, MarksWaitsAndLineRules)
{
  struct Mark {
    uint32_t code;
    const char *mark;
  } marks[] = {{0, "# Done: "},          {1, "# Error returned: "},   {8001, "# User cancelled: "},
               {8002, "# Input file error: "}, {8003, "# No overwrite: "}, {8004, "# No alpha: "},
               {8005, "# Bad switches: "},  {8006, "# Output file error: "},
               {8007, "# Disk write error: "}, {8008, "# Error returned: "}, {7999, "# Error returned: "}};
  for (const Mark &m : marks)
    EXPECT_STREQ(VelkBatchMarkFor(m.code), m.mark) << m.code;

  struct Wait {
    const char *rest;
    int hour, minute;
    uint32_t ms;
  } waits[] = {{"5m", 12, 0, 5000},          {"5 m", 12, 0, 300000},   {"5", 12, 0, 5000},
               {"2 Hours", 12, 0, 7200000},  {"5 s", 12, 0, 5000},     {"5 x", 12, 0, 0},
               {"soon", 12, 0, 0},           {"", 12, 0, 0},           {"until 9:30 pm", 21, 0, 1800000},
               {"until 9:30 pm", 22, 0, 1410u * 60000u}, {"UNTIL 9:30 PM", 21, 30, 0},
               {"until 12:15", 11, 0, 75u * 60000u},     {"until 7", 6, 59, 60000}};
  for (const Wait &w : waits)
    EXPECT_EQ(VelkBatchParseWait(w.rest, w.hour, w.minute), w.ms) << w.rest << " at " << w.hour << ":" << w.minute;

  EXPECT_EQ(VelkBatchDropRepeatedCd("cd C:\\Clips\r\nZarvoc a b\r\nCd c:\\clips \r\nZarvoc c d\r\ncd D:\\x\r\ncd C:\\Clips\r\n"),
            "cd C:\\Clips\r\nZarvoc a b\r\nZarvoc c d\r\ncd D:\\x\r\ncd C:\\Clips\r\n");
  EXPECT_EQ(VelkBatchRemoveMarks("# Done: a\r\n# Error running: b\r\nc # No alpha: d\r\n# note"),
            "a\r\nb\r\nc d\r\n# note");

  std::snprintf(g_launcherProgramFolder, sizeof g_launcherProgramFolder, "C:\\Velk Video\\");
  EXPECT_EQ(VelkBatchExpandToolCommand("Zarvoc", "\"a b.avi\" out.zrv /D800", reinterpret_cast<HWND>(intptr_t(4242))),
            "\"C:\\Velk Video\\VelkVideo64.exe\" Zarvoc \"a b.avi\" out.zrv /D800/# /#4242");
  EXPECT_TRUE(VelkBatchIsToolWord("zarvo2C64"));
  EXPECT_FALSE(VelkBatchIsToolWord("notepad"));
  g_launcherProgramFolder[0] = 0;
}

// A list run at once (/R): every outcome gets its mark, comments and marked lines are skipped.
TEST(VelkBatch, RunsEveryLineAndMarksItsOutcome)
{
  const std::string dir = velktest::ScratchDir();
  const std::string list = dir + "\\jobs.olst";
  const std::string s = Q(Standin());
  WriteText(list, s + " 0\r\n" + s + " 8003\r\n" + s + " 8008\r\n" + Q(dir + "\\missing.exe") +
                      " 1\r\nCd " + dir + "\\no such folder\r\nWait 1\r\n# a note\r\n# Done: " + s +
                      " 8002\r\nPause\r\nWait soon\r\n");
  Editor editor(Q(list) + " /R");
  ASSERT_TRUE(editor.Window());
  ASSERT_TRUE(editor.WaitFor("# Running: ", false) && editor.WaitFor("# Error running: Wait soon"));
  EXPECT_EQ(editor.Text(), "# Done: " + s + " 0\r\n# No overwrite: " + s + " 8003\r\n# Error returned: " + s +
                               " 8008\r\n# Error running: " + Q(dir + "\\missing.exe") + " 1\r\n# Done: Cd " +
                               dir + "\\no such folder\r\n# Done: Wait 1\r\n# a note\r\n# Done: " + s +
                               " 8002\r\n# Done: Pause\r\n# Error running: Wait soon\r\n");
  for (int i = 0; i < 100 && editor.Button(VELKBATCH_START) != "&Start"; ++i)
    Sleep(20);  // the pass after the last line ends the batch
  EXPECT_EQ(editor.Button(VELKBATCH_START), "&Start");
  EXPECT_EQ(editor.Button(VELKBATCH_CLEAR), "&Reset");
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes[0], "Velk Batch Paused|Click OK to continue...");
  // Reset removes every mark; the list file on disk is untouched by the run.
  editor.Press(VELKBATCH_CLEAR);
  ASSERT_TRUE(editor.WaitFor("# Done: ", false, 5000));
  EXPECT_NE(editor.Text().find("# a note"), std::string::npos);
  EXPECT_EQ(editor.Button(VELKBATCH_CLEAR), "Clea&r");
  EXPECT_EQ(editor.Close(), 1);
  EXPECT_NE(VelkBatchLoadFile(list.c_str()).find("# Done: " + s + " 8002"), std::string::npos);
}

// Stop while a program runs marks its line and leaves it running; Continue waits for it and goes
// on with the next line.
TEST(VelkBatch, StopAndContinueAroundARunningProgram)
{
  const std::string dir = velktest::ScratchDir();
  const std::string list = dir + "\\slow.olst";
  const std::string s = Q(Standin());
  WriteText(list, s + " 0 1500\r\n" + s + " 8001\r\n");
  Editor editor(Q(list) + " /R");
  ASSERT_TRUE(editor.WaitFor("# Running: " + s + " 0 1500"));
  EXPECT_EQ(editor.Button(VELKBATCH_START), "&Stop");
  editor.Press(VELKBATCH_START);
  ASSERT_TRUE(editor.WaitFor("# Error returned: " + s + " 0 1500"));
  EXPECT_EQ(editor.Button(VELKBATCH_START), "C&ontinue");
  Sleep(300);
  EXPECT_EQ(editor.Text().find("# Running: "), std::string::npos);
  editor.Press(VELKBATCH_START);
  ASSERT_TRUE(editor.WaitFor("# User cancelled: " + s + " 8001"));
  EXPECT_EQ(editor.Text(), "# Error returned: " + s + " 0 1500\r\n# User cancelled: " + s + " 8001\r\n");
  EXPECT_EQ(editor.Close(), 1);
}

namespace {

LRESULT SendJob(HWND window, ULONG_PTR kind, const void *data, DWORD size)
{
  COPYDATASTRUCT cds = {kind, size, const_cast<void *>(data)};
  return SendMessageA(window, WM_COPYDATA, 0, LPARAM(&cds));
}

LRESULT SendText(HWND window, const std::string &text)
{
  return SendJob(window, 1, text.c_str(), DWORD(text.size() + 1));
}

}  // namespace

// The launcher's side of the hand-off: found by 18500 only under /D, jobs of kind 1 appended as
// lines, a repeated folder line dropped, other kinds, unterminated data and oversized jobs handled.
TEST(VelkBatch, TakesTheLaunchersJobs)
{
  const std::string dir = velktest::ScratchDir();
  {
    Editor plain(Q(dir + "\\none.olst"));
    ASSERT_TRUE(plain.Window());
    Sleep(500);  // the worker installs the hook
    EXPECT_EQ(SendMessageA(plain.Window(), LAUNCHER_BATCH_QUERY, 0, 0), 0);
    EXPECT_EQ(plain.Close(), 1);
  }
  Editor editor(Q(dir + "\\Default.olst") + " /D");
  ASSERT_TRUE(editor.Window());
  LRESULT answer = 0;
  for (int i = 0; i < 300 && answer != LAUNCHER_BATCH_ANSWER; ++i, Sleep(10))
    answer = SendMessageA(editor.Window(), LAUNCHER_BATCH_QUERY, 0, 0);  // once the hook is in
  EXPECT_EQ(answer, LAUNCHER_BATCH_ANSWER);
  // The launcher's own sender finds the editor and hands over a folder line before each job.
  for (const char *line : {"cd C:\\Clips", "Zarvoc a.avi a.zrv", "cd c:\\clips", "Zarvoc b.avi b.zrv"})
    LauncherSendToBatch(line);
  EXPECT_EQ(SendJob(editor.Window(), 2, "Zarvoc kind2", 13), 0);
  EXPECT_EQ(SendJob(editor.Window(), 1, "Pause ABCDEF", 8), 1);  // no zero within its size
  const std::string huge(VELKBATCH_PENDING_BYTES, 'x');
  EXPECT_EQ(SendText(editor.Window(), huge), 0);
  ASSERT_TRUE(editor.WaitFor("Pause AB"));
  EXPECT_EQ(editor.Text(), "cd C:\\Clips\r\nZarvoc a.avi a.zrv\r\nZarvoc b.avi b.zrv\r\nPause AB\r\n");
  // Never started: closing asks to save the changed list (answered no).
  EXPECT_EQ(editor.Close(), 1);
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes.back(), "Velk Batch Editor|Save this Velk batch list?");
}

TEST(VelkBatch, SavesThroughATemporaryFile)
{
  const std::string dir = velktest::ScratchDir();
  const std::string list = dir + "\\saved.olst";
  WriteText(list, "old");
  EXPECT_EQ(VelkBatchWriteFile(list.c_str(), "# Done: a\r\nb\r\n"), 1);
  EXPECT_EQ(VelkBatchLoadFile(list.c_str()), "# Done: a\r\nb\r\n");
  const std::string lost = dir + "\\no such folder\\x.olst";
  EXPECT_EQ(VelkBatchWriteFile(lost.c_str(), "text"), 0);
  EXPECT_EQ(GetFileAttributesA((lost + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(VelkBatchLoadFile((dir + "\\absent.olst").c_str()), "");
}
