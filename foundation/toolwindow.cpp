// The tools' progress window ("VelkClass"): dialog creation beside the owner, the worker thread,
// the message loop and window procedure, and the message boxes every tool shows.
#include "foundation/foundation.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

// Runs one dialog window on the calling thread while a worker thread does the job. ToolWindowRun
// stores its arguments in g_tool, creates the dialog, starts the worker and dispatches messages
// until the window's destruction posts the quit message. The worker leaves its result in g_tool
// and posts TOOLMSG_WORKER_DONE; ToolWindowProc then closes the window or gives it the focus. A
// hook or timer that should act from the start has to be set before ToolWindowRun. The message
// boxes go through a replaceable function pointer.
const char kClassName[] = "VelkClass";
const int kCaptionChars = 1023;
// One id for all SetTimer calls here, so setting the timer again replaces the running one instead
// of adding another.
const UINT_PTR kTimerId = 1;
const int kBesideOverlap = 20;  // the dialog's left edge this far left of the owner's right edge
// Private: starts the window timer on the window thread (timers belong to their window's thread).
const UINT kMsgStartTimer = WM_APP + 0x3F1;

// One progress window per process. The flags and the result are single words that the worker
// thread writes and the window thread reads.
struct ToolWindowState {
  // Set from WM_CREATE on and null again after WM_DESTROY, so a non-null value means that the
  // window exists.
  HWND dialog;
  HWND owner;
  // The dialog's title as read once after creation; the "Done!" title and the box captions are
  // built from it.
  char caption[kCaptionChars + 1];
  void *workerArg;
  ToolWorkerFn worker;
  ToolCommandFn handler;
  // Set by the caller's option, or by the worker when its result is not 0.
  volatile int32_t closeWhenDone;
  volatile int32_t workerDone;
  // Holds 1 until the worker stores its own value, so leaving early does not look like success.
  volatile int32_t result;
  ToolHookFn hook;
  ToolTimerFn timer;
  uint32_t timerPeriod;
  // Owner for the boxes that do not refer to the progress window.
  HWND fallbackOwner;
  PlatThread thread;
};

ToolWindowState g_tool = {};

int SystemMessageBox(HWND__ *owner, const char *text, const char *caption, uint32_t type)
{
  return MessageBoxA(owner, text, caption, type);
}

HWND BoxOwner() { return g_tool.dialog ? g_tool.dialog : g_tool.owner; }

int32_t WorkerThread(void *)
{
  int32_t result = g_tool.worker ? g_tool.worker(g_tool.workerArg, g_tool.dialog) : 0;
  // Stored before the message is posted: handling that message can end the loop, after which
  // ToolWindowRun reads the result.
  PlatAtomicStore32(&g_tool.result, result);
  HWND dialog = g_tool.dialog;
  if (dialog) {
    // On 0 the window is marked finished and, unless the caller asked for closing, stays open for
    // the user. Any other result makes it close by itself.
    if (result == 0) {
      SetDlgItemTextA(dialog, IDCANCEL, "&Done");
      // The extra 16 bytes cover the suffix: 1023 characters, 8 for " - Done!" and the terminator
      // make 1032 of 1039.
      char title[kCaptionChars + 16];
      snprintf(title, sizeof title, "%s - Done!", g_tool.caption);
      SetWindowTextA(dialog, title);
    } else {
      // Must precede the post, because the window thread tests this flag when the message arrives.
      PlatAtomicStore32(&g_tool.closeWhenDone, 1);
    }
    PostMessageA(dialog, TOOLMSG_WORKER_DONE, reinterpret_cast<WPARAM>(dialog), 0);
  }
  PlatAtomicStore32(&g_tool.workerDone, 1);
  return 0;
}

// The class's entry in the system's calling convention and types.
LRESULT CALLBACK ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  return static_cast<LRESULT>(ToolWindowProc(window, message, wParam, lParam));
}

bool RegisterToolClass(HINSTANCE instance)
{
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  // A second run in the same process finds the class in place and must not register it again.
  if (GetClassInfoExA(instance, kClassName, &wc))
    return true;
  wc.cbSize = sizeof wc;
  wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ClassProc;
  // Dialog windows keep their internal state in these extra bytes; DefDlgProcA relies on them for
  // a class of its own like this one.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, "Zarvo");
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour serves as a class brush when its index is passed plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExA(&wc) != 0;
}

void PlaceBesideOwner(HWND dialog)
{
  // Without a live owner the dialog stays where its template put it.
  if (!g_tool.owner || !IsWindow(g_tool.owner))
    return;
  RECT d, o;
  GetWindowRect(dialog, &d);
  GetWindowRect(g_tool.owner, &o);
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  // The work area leaves out the taskbar, and the nearest monitor is taken even when the owner
  // lies off every screen.
  GetMonitorInfoA(MonitorFromWindow(g_tool.owner, MONITOR_DEFAULTTONEAREST), &mi);
  ToolRect dr = {d.left, d.top, d.right, d.bottom};
  ToolRect orc = {o.left, o.top, o.right, o.bottom};
  ToolRect sr = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
  int32_t x, y;
  ToolWindowPlace(dr, orc, sr, &x, &y);
  // With SWP_NOSIZE the two zeros for the size are ignored, so only the position changes.
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FocusDefaultButton(HWND dialog)
{
  HWND first = GetWindow(dialog, GW_CHILD);
  for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
    // Each child is asked for its dialog code, which marks the default push button. If none
    // answers so, the first child gets the focus.
    if (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) {
      SetFocus(c);
      return;
    }
  }
  if (first)
    SetFocus(first);
}

void SetControlText(HWND dialog, WPARAM control, const char *text)
{
  HWND c = reinterpret_cast<HWND>(control);
  // The control may be given as a window handle or as an id. A value that is not a child of this
  // dialog is treated as an id.
  if (!c || !IsChild(dialog, c))
    c = GetDlgItem(dialog, static_cast<int>(control));
  if (!c || !text)
    return;
  SetWindowTextA(c, text);
  LRESULT length = static_cast<LRESULT>(strlen(text));
  // Equal start and end place the caret without selecting anything, here before the last
  // character. An empty text gives -1, which just clears the selection.
  SendMessageA(c, EM_SETSEL, static_cast<WPARAM>(length - 1), length - 1);
}

// Having no handler counts as the answer 0, which makes WM_COMMAND destroy the window and
// WM_QUERYENDSESSION agree.
int CallHandler(uint16_t id, HWND dialog) { return g_tool.handler ? g_tool.handler(id, dialog) : 0; }

}  // namespace

// The boxes in this file are shown through this pointer, so exchanging it redirects them all.
ToolMessageBoxFn ToolMessageBox = SystemMessageBox;

void ToolWindowPlace(const ToolRect &dialog, const ToolRect &owner, const ToolRect &screen,
                     int32_t *x, int32_t *y)
{
  int32_t width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
  int32_t ownerWidth = owner.right - owner.left, ownerHeight = owner.bottom - owner.top;
  // Centred over an owner more than one and a half times as wide, otherwise beside it. With a
  // dialog 400 wide, an owner from 0 to 1000 gives left = 300, while one from 0 to 500 gives 500 -
  // 20 = 480.
  int32_t left = 2 * ownerWidth > 3 * width ? owner.left + (ownerWidth - width) / 2
                                            : owner.right - kBesideOverlap;
  int32_t top = owner.top + (ownerHeight - height) / 2;
  // Right and bottom are corrected before left and top, so a dialog larger than the screen keeps
  // its upper left corner visible.
  if (left + width > screen.right)
    left = screen.right - width;
  if (top + height > screen.bottom)
    top = screen.bottom - height;
  // Never off the left or top edge either: the title bar must stay reachable.
  if (left < screen.left)
    left = screen.left;
  if (top < screen.top)
    top = screen.top;
  *x = left;
  *y = top;
}

intptr_t ToolWindowProc(HWND__ *window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
  // The hook sees each message first; a non-zero result is returned at once, so 0 means not
  // handled.
  if (g_tool.hook) {
    intptr_t r = g_tool.hook(window, message, wParam, lParam);
    if (r)
      return r;
  }
  switch (message) {
  case WM_CREATE:
    // WM_CREATE arrives while CreateDialogParamA is still running, so the handle is known and the
    // window placed before it is first shown.
    g_tool.dialog = window;
    PlaceBesideOwner(window);
    break;
  case WM_DESTROY:
    // Ends the message loop in ToolWindowRun.
    PostQuitMessage(0);
    g_tool.dialog = nullptr;
    break;
  case WM_SETFOCUS:
    FocusDefaultButton(window);
    return 0;
  case WM_CLOSE:
    // While the worker runs, closing is only a request: the handler is told IDCANCEL and the
    // window stays.
    if (PlatAtomicLoad32(&g_tool.workerDone)) {
      DestroyWindow(window);
    } else {
      CallHandler(IDCANCEL, window);
    }
    return 0;
  case WM_QUERYENDSESSION:
    if (PlatAtomicLoad32(&g_tool.workerDone))
      return TRUE;
    return CallHandler(IDCANCEL, window) == 0;
  case WM_COMMAND:
    // A handler keeps the window open by returning non-zero.
    if (CallHandler(LOWORD(wParam), window) == 0)
      DestroyWindow(window);
    return 0;
  case kMsgStartTimer:
    SetTimer(window, kTimerId, static_cast<UINT>(wParam), nullptr);
    return 0;
  case WM_TIMER:
    if (g_tool.timer)
      g_tool.timer(window);
    return 0;
  case TOOLMSG_SET_TEXT:
    // The pointer is used as it comes, so the sender must keep the text alive until the message
    // has been handled.
    SetControlText(window, wParam, reinterpret_cast<const char *>(lParam));
    return 0;
  case TOOLMSG_WORKER_DONE:
    // Giving the window the focus leads to WM_SETFOCUS, which passes it on to the default button.
    if (PlatAtomicLoad32(&g_tool.closeWhenDone))
      DestroyWindow(window);
    else
      SetFocus(window);
    return 0;
  }
  return DefDlgProcA(window, message, wParam, lParam);
}

// Blocks until the window is gone, then returns the worker's result, or 1 if the window or the
// thread could not be created.
int32_t ToolWindowRun(HINSTANCE__ *instance, HWND__ *owner, void *workerArg, int showCommand,
                      int closeWhenDone, ToolWorkerFn worker, ToolCommandFn handler,
                      const char *templateName)
{
  g_tool.owner = owner;
  g_tool.workerArg = workerArg;
  g_tool.worker = worker;
  g_tool.handler = handler;
  g_tool.closeWhenDone = closeWhenDone ? 1 : 0;
  g_tool.result = 1;
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  RegisterToolClass(instance);

  // Created without a parent: the owner serves for placement and message boxes only. No dialog
  // procedure is given because the window class brings its own.
  HWND dialog = CreateDialogParamA(instance, templateName, nullptr, nullptr, 0);
  if (!dialog) {
    ToolMessageBox(owner, "Couldn't create window.", "", MB_OK | MB_ICONINFORMATION);
    return 1;
  }
  g_tool.dialog = dialog;
  GetWindowTextA(dialog, g_tool.caption, sizeof g_tool.caption);
  ShowWindow(dialog, showCommand);
  UpdateWindow(dialog);
  SetFocus(dialog);
  if (g_tool.timer && g_tool.timerPeriod)
    SetTimer(dialog, kTimerId, g_tool.timerPeriod, nullptr);

  // Cleared before the thread starts; afterwards it could erase the mark of a worker that has
  // already finished.
  PlatAtomicStore32(&g_tool.workerDone, 0);
  if (!PlatThreadCreate(&g_tool.thread, WorkerThread, nullptr, TOOL_WORKER_STACK, 0, 0,
                        "Tool worker")) {
    DestroyWindow(dialog);
    ToolMessageBox(owner, "Couldn't create window.", "", MB_OK | MB_ICONINFORMATION);
    return 1;
  }

  MSG msg;
  // Stops at 0 for the quit message as well as at -1 for an error.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // Read anew for each message, since the window may have been destroyed by the previous one.
    // IsDialogMessageA handles keys such as Tab and dispatches what it accepts, hence the
    // continue.
    HWND current = g_tool.dialog;
    if (current && IsDialogMessageA(current, &msg))
      continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return PlatAtomicLoad32(&g_tool.result);
}

HWND__ *ToolWindowGetDialog() { return g_tool.dialog; }

void ToolWindowSetTimer(ToolTimerFn callback, uint32_t periodMs)
{
  // The callback is stored before any timer starts, so the first WM_TIMER already finds it.
  g_tool.timer = callback;
  g_tool.timerPeriod = periodMs;
  HWND dialog = g_tool.dialog;
  if (!dialog)
    return;  // ToolWindowRun starts it once the dialog exists
  if (GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId())
    SetTimer(dialog, kTimerId, periodMs, nullptr);
  else
    PostMessageA(dialog, kMsgStartTimer, periodMs, 0);
}

void ToolWindowSetHook(ToolHookFn hook) { g_tool.hook = hook; }

// ---------------------------------------------------------------------------------------------
// Message boxes

int ToolWindowAskYesNoCancel(const char *text, int style)
{
  // Styles 32 to 63 add a Cancel button, and the low five bits choose the default. Style 34 is 32
  // + 2: three buttons with Cancel preselected; 32 preselects No.
  UINT type = (style >= 32 && style <= 63 ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION;
  int low = style & 31;
  type |= low == 0 ? MB_DEFBUTTON2 : low == 2 ? MB_DEFBUTTON3 : MB_DEFBUTTON1;
  int answer = ToolMessageBox(BoxOwner(), text, g_tool.caption, type);
  // Yes is 1, No is 0, and any other outcome counts as cancelled with 2.
  return answer == IDYES ? 1 : answer == IDNO ? 0 : 2;
}

int ToolWindowShowNotice(const char *text, int style)
{
  UINT type = (style >= 32 && style <= 63 ? MB_OKCANCEL : MB_OK) | MB_ICONINFORMATION;
  if ((style & 31) == 2)
    type |= MB_DEFBUTTON2;
  // 0 means OK here and 2 anything else, unlike the yes/no boxes, where 1 is the affirmative
  // answer.
  return ToolMessageBox(BoxOwner(), text, g_tool.caption, type) == IDOK ? 0 : 2;
}

void ToolWindowSetFallbackOwner(HINSTANCE__ *, HWND__ *owner, int) { g_tool.fallbackOwner = owner; }

void ToolWindowShowMessageCaption(const char *text, const char *caption, int error)
{
  // A null caption becomes an empty one because MessageBoxA would show its own default title for
  // null.
  ToolMessageBox(g_tool.fallbackOwner, text, caption ? caption : "",
                 MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
  ToolWindowPumpMessages();
}

void ToolWindowShowMessage(const char *text, int error)
{
  ToolWindowShowMessageCaption(text, "", error);
}

int ToolWindowAskYesNo(const char *text, int defaultNo)
{
  int answer = ToolMessageBox(g_tool.fallbackOwner, text, "",
                              MB_YESNO | MB_ICONQUESTION | (defaultNo ? MB_DEFBUTTON2 : 0));
  OutputDebugStringA(answer == IDYES ? "Velk: answered yes\n" : "Velk: answered no\n");
  ToolWindowPumpMessages();
  return answer == IDYES ? 1 : 0;
}

// Handles what is waiting and returns without blocking: 0 once the queue is empty, 1 as soon as
// the quit message turns up.
int ToolWindowPumpMessages()
{
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT)
      return 1;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
