// Numbered-sequence detection on a folder of 10,000 stills (one open per probed number) beside
// listing the same folder once. Best of three runs each.
#include <windows.h>

#include <cstdio>
#include <string>

#include "benchutil.h"
#include "launcher/launcher.h"

int main()
{
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string dir = std::string(temp) + "velk_sequence_bench";
  CreateDirectoryA(dir.c_str(), nullptr);
  const int count = 10000;
  for (int i = 1; i <= count; ++i) {
    char name[64];
    // Five digits hold every number up to 10000, so the names run from frame00001 to frame10000 at
    // one width.
    std::snprintf(name, sizeof name, "\\frame%05d.png", i);
    // The stills stay empty, as only their names matter to the listing. CREATE_ALWAYS replaces any
    // left by an earlier run.
    HANDLE f = CreateFileA((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
  }
  // The detection calls below get a bare file name, which resolves against the current folder.
  SetCurrentDirectoryA(dir.c_str());

  double detect = 1e9, byPattern = 1e9, listing = 1e9;
  std::string result;
  int32_t first = 0, last = 0, listed = 0;
  for (int run = 0; run < 3; ++run) {
    double t0 = Seconds();
    // Frame 5000 lies in the middle, so there are numbers to find on both sides of it.
    LauncherDetectSequence(&result, &first, &last, "frame05000.png");
    double t1 = Seconds();
    std::string byResult;
    LauncherDetectSequenceByPattern(&byResult, &first, &last, "frame05000.png", "", nullptr);
    double t2 = Seconds();
    WIN32_FIND_DATAA fd;
    // Reset for each run. The count includes the . and .. entries, so 10000 stills list as 10002.
    listed = 0;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
      do
        ++listed;
      while (FindNextFileA(find, &fd));
      FindClose(find);
    }
    double t3 = Seconds();
    // Each measure keeps its own minimum, so the three best times may come from different runs.
    detect = t1 - t0 < detect ? t1 - t0 : detect;
    byPattern = t2 - t1 < byPattern ? t2 - t1 : byPattern;
    listing = t3 - t2 < listing ? t3 - t2 : listing;
  }
  std::printf("sequence %s (%d files)\n", result.c_str(), count);
  std::printf("detect (every digit width): %8.1f ms\n", detect * 1e3);
  std::printf("detect by pattern:          %8.1f ms\n", byPattern * 1e3);
  std::printf("list the folder (%d):    %8.1f ms\n", listed, listing * 1e3);

  for (int i = 1; i <= count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "\\frame%05d.png", i);
    DeleteFileA((dir + name).c_str());
  }
  // Windows will not remove a folder that is the current one, so step out of it first.
  SetCurrentDirectoryA(temp);
  RemoveDirectoryA(dir.c_str());
  return 0;
}
