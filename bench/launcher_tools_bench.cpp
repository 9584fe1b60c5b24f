// The packer's MB/s beside a plain copy of the same bytes, and the batch editor's cost per
// trivial job beside a plain loop doing the same work.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "launcher/velk2exe.h"
#include "launcher/velkbatch.h"
#include "media/media.h"
#include "tools/tools.h"
#include "zarvocomp/zarvocomp.h"

namespace {

// Stands in for the message box so that the run does not wait for a click. The low four bits of
// type select the buttons: a box with only OK gets IDOK, one that offers a choice gets IDNO.
int Answer(HWND__ *, const char *, const char *, uint32_t type) { return (type & 0xF) == MB_OK ? IDOK : IDNO; }

// A generation-2 file of noisy frames, so that it has some size.
void WriteVideo(const std::string &path, uint32_t frames)
{
  const uint32_t w = 640, h = 360;
  ZarvoCompOptions o{};
  o.outputPath = path.c_str();
  o.version = 200;
  o.width = w;
  o.height = h;
  o.frameCount = frames;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  o.maxNits = 1000;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  if (!c)
    return;
  std::vector<uint32_t> px(size_t(w) * h);
  // The fixed seed makes the noise, and so the input to the packer, the same on every run.
  uint32_t seed = 1;
  for (uint32_t k = 0; k < frames; ++k) {
    for (uint32_t &p : px) {
      seed = seed * 1664525u + 1013904223u;
      // Drops the low eight bits of the generator, which repeat after short periods, and sets the
      // top byte to 0xFF. Noise like this leaves an encoder little to save.
      p = 0xFF000000u | (seed >> 8);
    }
    ZarvoCompSubmitFrame(c, 200000, 400000, k == 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  ZarvoCompClose(c, 0);
}

// Joins the two 32-bit halves of the size; a file whose attributes cannot be read counts as 0
// bytes.
uint64_t SizeOf(const std::string &path)
{
  WIN32_FILE_ATTRIBUTE_DATA d;
  return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)
             ? uint64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow
             : 0;
}

}  // namespace

int main(int argc, char **argv)
{
  // Installed before any tool code runs, since a real box would hold up the timing.
  ToolMessageBox = Answer;
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, sizeof module);
  // Fills the launcher's global folder from the path of this program. The file names below are
  // appended directly, so they rely on it ending in a separator.
  LauncherProgramFolder(module, g_launcherProgramFolder, sizeof g_launcherProgramFolder);
  const std::string dir = std::string(g_launcherProgramFolder);
  const std::string stub = argc > 1 ? argv[1] : dir + "..\\bin\\ZarvoPlay.exe";
  const std::string video = dir + "bench_pack.zv2", out = dir + "bench_pack.exe";
  WriteVideo(video, 12);
  // Every path is quoted because it may contain spaces. The same video follows sixteen times, so
  // one small file makes a larger pack.
  std::string line = "\"" + stub + "\" \"" + out + "\" \"\" /O /#";
  for (int i = 0; i < 16; ++i)
    line += " \"" + video + "\"";
  const int rounds = 3;
  double packed = 1e30, copied = 1e30;
  for (int r = 0; r < rounds; ++r) {
    // Velk2ExeMain takes a writable command line, so each round gets a fresh copy. The string's
    // terminator is not part of the range copied and is added by hand.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    double t = Seconds();
    // Called in this process, so starting a program is not part of the time.
    int32_t code = Velk2ExeMain(GetModuleHandleA(nullptr), buffer.data(), SW_HIDE);
    t = Seconds() - t;
    if (code) {
      std::printf("packing failed with %d\n", code);
      return 1;
    }
    packed = t < packed ? t : packed;
    t = Seconds();
    // FALSE lets the copy overwrite the one from the round before.
    CopyFileA(out.c_str(), (out + ".copy").c_str(), FALSE);
    t = Seconds() - t;
    copied = t < copied ? t : copied;
  }
  // What the packer spends on recognising its inputs: one open of each through the media input.
  double opens = Seconds();
  for (int i = 0; i < 16; ++i) {
    MediaInputOptions options;
    // An empty option string in a writable array.
    char none[1] = "";
    MediaParseInputOptions(none, &options);
    MediaInputClose(MediaInputOpenWithOptions(video.c_str(), &options, nullptr, nullptr));
  }
  opens = Seconds() - opens;
  // A megabyte is 10^6 bytes here. Both speeds divide the size of the finished pack by their best
  // time.
  const double mb = double(SizeOf(out)) / 1e6;
  std::printf("16 input opens: %.0f ms\n", 1000 * opens);
  std::printf("pack %.1f MB: velk2exe %.1f MB/s, plain copy %.1f MB/s (best of %d)\n", mb, mb / packed,
              mb / copied, rounds);
  DeleteFileA((out + ".copy").c_str());

  // Trivial jobs: folder lines, each one pass of the scheduler.
  const int jobs = 200;
  std::string list;
  for (int i = 0; i < jobs; ++i)
    list += "Cd .\r\n";
  const std::string listName = dir + "bench_jobs.olst";
  LauncherWriteFileWhole(listName.c_str(), list);
  std::atomic<bool> done{false};
  double t = Seconds();
  // VelkBatchMain keeps its thread busy until the editor closes, so it gets one of its own while
  // this thread watches the window. listName and done are captured by reference and must live
  // until the join.
  std::thread editor([&] {
    std::string cmd = "\"" + listName + "\" /R";
    std::vector<char> buffer(cmd.begin(), cmd.end());
    buffer.push_back(0);
    VelkBatchMain(GetModuleHandleA(nullptr), buffer.data(), SW_HIDE);
    done = true;
  });
  double finished = 0;
  for (;;) {
    HWND window = ToolWindowGetDialog();
    // Zero-filled, so while there is no window yet the text is empty and no job counts as done.
    std::vector<char> text(1 << 16);
    if (window)
      GetDlgItemTextA(window, 300, text.data(), int(text.size()));
    std::string s = text.data();
    size_t marked = 0;
    // Counts the lines the editor has marked as done; the run is over when all 200 are.
    for (size_t at = s.find("# Done: "); at != std::string::npos; at = s.find("# Done: ", at + 1))
      ++marked;
    if (marked == size_t(jobs)) {
      // The poll sees the end late, by one sleep or so. Spread over 200 jobs, 5 ms adds 0.025 ms
      // to each.
      finished = Seconds() - t;
      // Posted rather than sent, so this thread goes straight on to the join while the editor
      // handles the cancel.
      PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
      break;
    }
    Sleep(5);
  }
  // The plain loop and the deletes below start only after the editor has finished.
  editor.join();
  t = Seconds();
  for (int i = 0; i < jobs; ++i)
    SetCurrentDirectoryA(".");
  const double plain = Seconds() - t;
  std::printf("batch: %d trivial jobs, %.2f ms per job in the editor, %.4f ms per job in a plain loop\n",
              jobs, 1000 * finished / jobs, 1000 * plain / jobs);
  DeleteFileA(listName.c_str());
  DeleteFileA(out.c_str());
  DeleteFileA(video.c_str());
  return 0;
}
