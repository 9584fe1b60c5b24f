// A small tool run under Wine by the tests: its worker and command handler follow the mode
// named on the command line, and its exit code is the progress window's result.
//   toolwindow_probe ok|fail|cancel|show|place [/#] [/#owner]
#include "foundation/foundation.h"
#include "resources/resource_ids.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

enum Mode { MODE_OK, MODE_FAIL, MODE_CANCEL, MODE_SHOW, MODE_PLACE };

Mode g_mode;
HWND g_owner;
volatile LONG g_cancel;
volatile LONG g_workerDone;
int g_ticks;
int g_closesSent;
int g_afterDone;

// Exit codes of the probe's own checks, far from anything a worker returns.
const UINT kCheckFailed = 97;
const UINT kPlacementWrong = 96;

// The dialog stands where the placement rule puts it beside the owner.
bool PlacedBesideOwner(HWND dialog)
{
  RECT d, o;
  if (!GetWindowRect(dialog, &d) || !GetWindowRect(g_owner, &o))
    return false;
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  GetMonitorInfoA(MonitorFromWindow(g_owner, MONITOR_DEFAULTTONEAREST), &mi);
  ToolRect dr = {0, 0, d.right - d.left, d.bottom - d.top};
  ToolRect orc = {o.left, o.top, o.right, o.bottom};
  ToolRect sr = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
  int32_t x, y;
  ToolWindowPlace(dr, orc, sr, &x, &y);
  return d.left == x && d.top == y;
}

int32_t Worker(void *, HWND__ *dialog)
{
  switch (g_mode) {
  case MODE_OK:
  case MODE_PLACE:
    Sleep(200);
    break;
  case MODE_FAIL:
    Sleep(100);
    InterlockedExchange(&g_workerDone, 1);
    return 8001;
  case MODE_CANCEL:
    for (int i = 0; i < 1000 && !g_cancel; i++)
      Sleep(10);
    if (!g_cancel)
      ExitProcess(kCheckFailed);  // the close box never reached the handler
    break;
  case MODE_SHOW: {
    static const char status[] = "Compressing clip_0042.avi to clip_0042.zv";
    static const char detail[] = "Frame 1,234 of 5,000 - 312 KB/s";
    static const char elapsed[] = "Elapsed: 1 minute 2 seconds, remaining: 3 minutes 5 seconds";
    PostMessageA(dialog, TOOLMSG_SET_TEXT, IDC_TOOL_STATUS, reinterpret_cast<LPARAM>(status));
    PostMessageA(dialog, TOOLMSG_SET_TEXT, IDC_TOOL_DETAIL, reinterpret_cast<LPARAM>(detail));
    PostMessageA(dialog, TOOLMSG_SET_TEXT, IDC_TOOL_ELAPSED, reinterpret_cast<LPARAM>(elapsed));
    SendDlgItemMessageA(dialog, IDC_TOOL_PROGRESS, PBM_SETRANGE32, 0, 1000);
    SendDlgItemMessageA(dialog, IDC_TOOL_PROGRESS, PBM_SETPOS, 247, 0);
    Sleep(5000);
    break;
  }
  }
  InterlockedExchange(&g_workerDone, 1);
  return 0;
}

int Handler(uint16_t id, HWND__ *dialog)
{
  if (id != IDCANCEL)
    return 1;
  if (g_workerDone)
    return 0;
  if (!IsWindow(dialog))
    ExitProcess(kCheckFailed);
  InterlockedExchange(&g_cancel, 1);
  return 1;  // keep the window while the worker winds down
}

void Tick(HWND__ *dialog)
{
  g_ticks++;
  if (g_mode == MODE_PLACE && g_ticks == 1 && !PlacedBesideOwner(dialog))
    ExitProcess(kPlacementWrong);
  if (g_mode == MODE_CANCEL && g_closesSent == 0 && g_ticks >= 2) {
    g_closesSent = 1;
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  }
  if (g_mode == MODE_SHOW && g_workerDone && ++g_afterDone > 60)
    PostMessageA(dialog, WM_CLOSE, 0, 0);  // leave the finished window up for a picture first
  if (g_mode == MODE_OK || g_mode == MODE_CANCEL || g_mode == MODE_PLACE) {
    if (!g_workerDone)
      return;
    // After success the button and the title say so; then closing ends the run.
    char button[32], title[256];
    GetDlgItemTextA(dialog, IDCANCEL, button, sizeof button);
    GetWindowTextA(dialog, title, sizeof title);
    size_t n = strlen(title);
    if (strcmp(button, "&Done") != 0 || n < 8 || strcmp(title + n - 8, " - Done!") != 0) {
      // The worker's result may not have reached the window yet; give it a few ticks.
      if (g_ticks > 40)
        ExitProcess(kCheckFailed);
      return;
    }
    // Repeated on every tick: a close that arrives before the window learnt that the worker
    // has finished only reaches the handler.
    g_closesSent = 2;
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
  char line[1024];
  snprintf(line, sizeof line, "%s", GetCommandLineA());
  char program[MAX_PATH], word[32];
  UtilTakeQuotedToken(program, sizeof program, line);
  HWND owner = reinterpret_cast<HWND>(static_cast<intptr_t>(UtilTakeIntSwitch(line, '#', 0)));
  int closeWhenDone = UtilTakeFlagSwitch(line, '#');
  UtilTakeToken(word, sizeof word, line);
  g_mode = strcmp(word, "fail") == 0     ? MODE_FAIL
           : strcmp(word, "cancel") == 0 ? MODE_CANCEL
           : strcmp(word, "show") == 0   ? MODE_SHOW
           : strcmp(word, "place") == 0  ? MODE_PLACE
                                         : MODE_OK;
  g_owner = owner;
  ToolWindowSetTimer(Tick, 50);
  return ToolWindowRun(instance, owner, line, show, closeWhenDone, Worker, Handler,
                       "VELKPROGRESS");
}
