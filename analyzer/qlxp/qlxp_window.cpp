// The qlxp window: system functions loaded by name, the window class and window, the message fiber,
// the frame step with its pacing clock, and the message boxes of warnings and fatal errors.
#include "analyzer/qlxp/qlxp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Opens one OpenGL window and runs its frames on two fibers that share qlxp_g. qlxp_open fills the
// function table qlxp_sys, creates the window and context, starts input and then runs the first
// frame. Each qlxp_begin_frame switches to the message fiber, which empties the queue and switches
// back, then waits for the frame interval and refreshes the times, sizes and cursor in the app
// record. The table must be loaded before the window is made, and the fibers must exist before a
// frame begins. Warnings, fatal errors and a small allocator serve these steps and work before a
// window exists.
qlxp_state qlxp_g;
qlxp_system_functions qlxp_sys;

namespace {

// Milliseconds from whichever source is ready: the table's slot is null until winmm.dll is loaded,
// and the linked GetTickCount fills in until then.
DWORD DefaultClock(void) { return qlxp_sys.timeGetTime ? qlxp_sys.timeGetTime() : GetTickCount(); }

// The linked MessageBoxA is the fallback because LoadTable can fail before the user32 slots are
// filled, and that failure still has to be shown.
int DefaultMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  return qlxp_sys.MessageBoxA ? qlxp_sys.MessageBoxA(owner, text, caption, type) : MessageBoxA(owner, text, caption, type);
}

// Pairs an exported name with the address of its pointer in qlxp_sys, typed as void** so that
// functions of different signatures fit one table.
struct FunctionEntry {
  const char* name;
  void** slot;
};

// Loads every name of a library into its slot; a missing library or function of a required
// library is fatal with its name, so no call is ever made through a null pointer.
void LoadTable(const char* library, const FunctionEntry* entries, size_t count) {
  // The module handle is not released, which keeps the addresses stored in the slots valid.
  HMODULE module = LoadLibraryA(library);
  if (!module) qlxp_fatal("Couldn't load the system library %s.", library);
  for (size_t i = 0; i < count; i++) {
    FARPROC proc = GetProcAddress(module, entries[i].name);
    if (!proc) qlxp_fatal("Couldn't find the system function %s in %s.", entries[i].name, library);
    // Copies the pointer's bytes because the slot really holds a differently typed function
    // pointer. proc is not null here, since qlxp_fatal does not return.
    memcpy(entries[i].slot, &proc, sizeof proc);
  }
}

// One token gives both the export's string and the member, so a member of qlxp_sys must be spelled
// exactly like the system function.
#define QLXP_ENTRY(name) {#name, reinterpret_cast<void**>(&qlxp_sys.name)}

double g_last_time = -1.0;  // seconds of the previous frame, shared by the two clock functions
// The last delta accepted, or 0.1 after a stall; qlxp_frame_delta hands it out in place of the
// next overlong frame.
double g_kept_delta = 0.0;

double ClockSeconds(void) { return (double)qlxp_clock() / 1000.0; }

// Calls the linked functions and not the table, because qlxp_open takes its first reading before
// the table is loaded.
double PerformanceSeconds(void) {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return (double)counter.QuadPart / (double)frequency.QuadPart;
}

// Runs for the first time when qlxp_begin_frame first switches to it. It must not return, because
// returning from a fiber function ends the thread.
void WINAPI MessageFiber(void*) {
  qlxp_state* state = &qlxp_g;
  // The timer's message hands control back to the main fiber while the system runs its own
  // loop (moving or sizing), so the application keeps drawing.
  qlxp_sys.SetTimer(state->window, 1, 1, nullptr);
  for (;;) {
    MSG message;
    while (qlxp_sys.PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      qlxp_sys.TranslateMessage(&message);
      qlxp_sys.DispatchMessageA(&message);
    }
    state->message_fiber_switches++;
    // The next switch to this fiber resumes just after this call, so the loop goes round and
    // drains the queue again.
    qlxp_sys.SwitchToFiber(state->main_fiber);
  }
}

void ShowBox(const char* text) {
  qlxp_state* state = &qlxp_g;
  // Before a window exists the owner and caption are both null, which MessageBoxA accepts.
  const char* caption = (state->window && state->app) ? state->app->title : nullptr;
  qlxp_message_box(state->window, text, caption, MB_OK);
}

}  // namespace

qlxp_clock_fn qlxp_clock = DefaultClock;
qlxp_message_box_fn qlxp_message_box = DefaultMessageBox;

// Safe to repeat: the loaded flag is set once every required table is complete, and later calls
// return at once.
void qlxp_load_system_functions(void) {
  if (qlxp_sys.loaded) return;
  static const FunctionEntry gdi[] = {QLXP_ENTRY(ChoosePixelFormat), QLXP_ENTRY(DescribePixelFormat),
                                      QLXP_ENTRY(GetStockObject), QLXP_ENTRY(SetPixelFormat),
                                      QLXP_ENTRY(SwapBuffers)};
  static const FunctionEntry kernel[] = {
      QLXP_ENTRY(ConvertThreadToFiber), QLXP_ENTRY(CreateEventA), QLXP_ENTRY(CreateFiber),
      QLXP_ENTRY(CreateThread), QLXP_ENTRY(GetLastError), QLXP_ENTRY(OutputDebugStringA),
      QLXP_ENTRY(QueryPerformanceCounter), QLXP_ENTRY(QueryPerformanceFrequency), QLXP_ENTRY(Sleep),
      QLXP_ENTRY(SwitchToFiber), QLXP_ENTRY(WaitForSingleObject)};
  static const FunctionEntry ole[] = {QLXP_ENTRY(CoInitializeEx), QLXP_ENTRY(CoCreateInstance)};
  static const FunctionEntry user[] = {
      QLXP_ENTRY(AdjustWindowRect), QLXP_ENTRY(ClientToScreen), QLXP_ENTRY(CreateWindowExA),
      QLXP_ENTRY(DefWindowProcA), QLXP_ENTRY(DestroyWindow), QLXP_ENTRY(DispatchMessageA),
      QLXP_ENTRY(GetClientRect), QLXP_ENTRY(GetWindowPlacement), QLXP_ENTRY(GetCursorPos),
      QLXP_ENTRY(GetDC), QLXP_ENTRY(GetKeyState), QLXP_ENTRY(GetRawInputData),
      QLXP_ENTRY(GetSystemMetrics), QLXP_ENTRY(LoadCursorA), QLXP_ENTRY(LoadIconA),
      QLXP_ENTRY(MapVirtualKeyA), QLXP_ENTRY(MessageBoxA), QLXP_ENTRY(PeekMessageA),
      QLXP_ENTRY(RegisterClassExA), QLXP_ENTRY(RegisterRawInputDevices), QLXP_ENTRY(ReleaseCapture),
      QLXP_ENTRY(SetCapture), QLXP_ENTRY(SetCursor), QLXP_ENTRY(SetTimer), QLXP_ENTRY(ShowWindow),
      QLXP_ENTRY(TranslateMessage)};
  static const FunctionEntry winmm[] = {QLXP_ENTRY(timeGetTime), QLXP_ENTRY(timeBeginPeriod)};
  LoadTable("gdi32.dll", gdi, sizeof gdi / sizeof gdi[0]);
  LoadTable("kernel32.dll", kernel, sizeof kernel / sizeof kernel[0]);
  LoadTable("ole32.dll", ole, sizeof ole / sizeof ole[0]);
  LoadTable("user32.dll", user, sizeof user / sizeof user[0]);
  LoadTable("winmm.dll", winmm, sizeof winmm / sizeof winmm[0]);
  // Controllers are optional: without either library there are none.
  HMODULE pads = LoadLibraryA("xinput9_1_0.dll");
  if (!pads) pads = LoadLibraryA("xinput1_3.dll");
  qlxp_sys.XInputGetState = nullptr;
  if (pads) {
    FARPROC proc = GetProcAddress(pads, "XInputGetState");
    // If the library lacks the function, proc is null and the slot stays null, the same state as
    // having no library.
    memcpy(&qlxp_sys.XInputGetState, &proc, sizeof proc);
  }
  qlxp_sys.loaded = 1;
  // Asks for a 1 ms timer period. With the usual coarser period, Sleep(1) in qlxp_wait_frame could
  // overshoot the 8.33 ms frame interval.
  qlxp_sys.timeBeginPeriod(1);
}

void qlxp_register_class(void) {
  static bool registered = false;
  qlxp_load_system_functions();
  if (registered) return;
  WNDCLASSEXA wc;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  // CS_OWNDC gives the window a private device context, so the one kept in state->dc can hold its
  // pixel format for the window's life. CS_DBLCLKS is needed to receive double-click messages.
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = qlxp_window_proc;
  wc.hInstance = nullptr;
  wc.hIcon = qlxp_sys.LoadIconA(GetModuleHandleA(nullptr), "appicon");
  wc.hCursor = qlxp_sys.LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // With a null brush the system does not paint the background before OpenGL draws.
  wc.hbrBackground = static_cast<HBRUSH>(qlxp_sys.GetStockObject(NULL_BRUSH));
  wc.lpszMenuName = "qlxpmenu";
  wc.lpszClassName = "qlxpclass";
  if (!qlxp_sys.RegisterClassExA(&wc) && qlxp_sys.GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ExitProcess(1);
  registered = true;
}

// Builds the window, or replaces the current one, in a fixed order: device context, pixel format,
// context, then show. The width and height are client sizes; if either is not positive, a windowed
// call gets the system's default size.
void qlxp_create_window(qlxp_state* state, qlxp_app* app, int width, int height, int resizable, int full_screen) {
  double t0 = PerformanceSeconds();
  DWORD style;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, outerWidth = CW_USEDEFAULT, outerHeight = CW_USEDEFAULT;
  if (full_screen) {
    style = WS_POPUP;
    x = y = 0;
    outerWidth = qlxp_sys.GetSystemMetrics(SM_CXSCREEN);
    outerHeight = qlxp_sys.GetSystemMetrics(SM_CYSCREEN);
  } else {
    style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    if (width > 0 && height > 0) {
      RECT r = {0, 0, width, height};
      // Grows the client rectangle by the frame, so left and top turn negative. If an 800 x 600
      // client became {-8, -31, 808, 608}, the outer size would be 816 x 639.
      qlxp_sys.AdjustWindowRect(&r, style, FALSE);
      outerWidth = r.right - r.left;
      outerHeight = r.bottom - r.top;
    }
  }
  if (state->window) {
    qlxp_sys.DestroyWindow(state->window);
    state->window = nullptr;
    // Clears a quit left from the old window, which would otherwise make qlxp_begin_frame return
    // early for the new one.
    app->quit = 0;
  }
  state->window = qlxp_sys.CreateWindowExA(0, "qlxpclass", app->title ? app->title : "", style, x, y, outerWidth,
                                           outerHeight, nullptr, nullptr, nullptr, nullptr);
  if (!state->window) qlxp_fatal("Couldn't create window");
  state->dc = qlxp_sys.GetDC(state->window);
  qlxp_sys.SetCursor(qlxp_sys.LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
  double t1 = PerformanceSeconds();
  if (!qlxp_set_pixel_format(state->dc, app->software)) qlxp_fatal("Couldn't create OpenGL pixelformat");
  double t2 = PerformanceSeconds();
  state->context = qlxgl_create_context(app, state->dc);
  if (!state->context) qlxp_fatal("Couldn't create OpenGL context");
  double t3 = PerformanceSeconds();
  qlxp_sys.ShowWindow(state->window, SW_SHOWNORMAL);
  RECT client;
  qlxp_sys.GetClientRect(state->window, &client);
  // Read back from the window, since the system may have chosen or limited the size.
  app->width = client.right - client.left;
  app->height = client.bottom - client.top;
  double t4 = PerformanceSeconds();
  app->startup_timings[4] = (float)(t1 - t0);
  // Added, not assigned, so time already in this slot is kept.
  app->startup_timings[5] += (float)(t2 - t1);
  app->startup_timings[6] = (float)(t3 - t2);
  app->startup_timings[7] = (float)(t4 - t3);
}

void qlxp_open(qlxp_app* app) {
  qlxp_state* state = &qlxp_g;
  double t0 = PerformanceSeconds();
  state->app = app;
  state->minimised = 0;
  state->first_update = 1;
  qlxp_register_class();
  if (app->look_sensitivity == 0.0f) app->look_sensitivity = 0.25f;
  if (app->full_screen) {
    // A full-screen window covers the screen, so a requested size becomes the drawing size
    // instead. Asking for 1280 x 720 on a 1920 x 1080 screen sets the target to 1280 x 720, and
    // the mismatch with the client size later creates the offscreen target.
    if ((app->width || app->height) && !app->target_width && !app->target_height) {
      app->target_width = app->width;
      app->target_height = app->height;
    }
    qlxp_create_window(state, app, 0, 0, 0, 1);
  } else {
    int w = app->width, h = app->height;
    if (w == 0 && h == 0) {
      w = app->target_width;
      h = app->target_height;
    }
    qlxp_create_window(state, app, w, h, !app->fixed_size, 0);
  }
  double t1 = PerformanceSeconds();
  // Must come before qlxp_begin_frame, which switches to the message fiber started from here.
  qlxp_init_input(state, app);
  double t2 = PerformanceSeconds();
  // A target dimension left at zero follows the client size, so when both are zero no offscreen
  // target is made.
  if (app->target_width == 0) app->target_width = app->width;
  if (app->target_height == 0) app->target_height = app->height;
  if (app->target_width != app->width || app->target_height != app->height)
    qlxp_create_offscreen(state, app, app->target_width, app->target_height, !app->nearest_scaling);
  if (app->overlay_scale != 0.0f) {
    // The fraction is dropped: a width of 1366 at scale 1.5 gives 910.
    app->overlay_width = (int32_t)(app->width / app->overlay_scale);
    app->overlay_height = (int32_t)(app->height / app->overlay_scale);
  } else if (app->overlay_width == 0 && app->overlay_height == 0) {
    app->overlay_width = app->width;
    app->overlay_height = app->height;
  }
  double t3 = PerformanceSeconds();
  qlxp_begin_frame(state, app);
  double t4 = PerformanceSeconds();
  app->startup_timings[0] = (float)(t1 - t0);
  app->startup_timings[1] = (float)(t2 - t1);
  app->startup_timings[2] = (float)(t3 - t2);
  app->startup_timings[3] = (float)(t4 - t3);
}

// The fiber running now. GCC's inline form of the system's reader trips its array-bounds check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* qlxp_current_fiber(void) { return GetCurrentFiber(); }
#pragma GCC diagnostic pop

// Called from qlxp_init_input once the window exists.
void qlxp_start_fibers(qlxp_state* state) {
  // A thread must itself be a fiber before it can switch to another one.
  state->main_fiber = qlxp_sys.ConvertThreadToFiber(nullptr);
  if (!state->main_fiber) state->main_fiber = qlxp_current_fiber();  // the thread already was a fiber
  state->message_fiber = qlxp_sys.CreateFiber(0, MessageFiber, nullptr);
  if (!state->message_fiber) qlxp_fatal("Couldn't create the message fiber, error %d.", (int)qlxp_sys.GetLastError());
}

void qlxp_begin_frame(qlxp_state* state, qlxp_app* app) {
  // Cleared before messages are pumped, so that movement from the previous frame does not carry
  // over.
  app->wheel = 0.0f;
  app->mouse_dx = app->mouse_dy = 0;
  qlxp_sys.SwitchToFiber(state->message_fiber);
  if (app->quit) return;
  // Caps the rate near 120 frames a second. After a sleep the queue is pumped again, so input that
  // arrived meanwhile counts in this frame.
  if (qlxp_wait_frame(1.0 / 120.0)) qlxp_sys.SwitchToFiber(state->message_fiber);
  if (app->quit) return;
  // Taken after the wait, so the frame time includes the sleep.
  state->last_frame_time = qlxp_frame_delta();
  app->frame_time = (float)state->last_frame_time;
  RECT client;
  qlxp_sys.GetClientRect(state->window, &client);
  app->width = client.right - client.left;
  app->height = client.bottom - client.top;
  POINT origin = {0, 0};
  qlxp_sys.ClientToScreen(state->window, &origin);
  app->x = origin.x;
  app->y = origin.y;
  POINT cursor;
  // If the position cannot be read, the previous one stays. Otherwise it is made relative to the
  // client area: cursor (130, 90) with origin (100, 50) gives (30, 40).
  if (qlxp_sys.GetCursorPos(&cursor)) {
    state->cursor_x = cursor.x - origin.x;
    state->cursor_y = cursor.y - origin.y;
  }
  qlxp_poll_gamepads(state, app);
  qlxp_update_input(state, app);
  qlxp_set_viewport(state, app);
  if (state->audio_running) qlxp_audio_update(state, app);
}

void qlxp_swap_buffers(void) {
  if (qlxp_g.dc) qlxp_sys.SwapBuffers(qlxp_g.dc);
}

// Sleeps until the interval since the last frame has passed and returns 1 if it slept at all. With
// a last frame at 1.000 s and a millisecond clock, it ends at 1.009 s. The first call takes now as
// the last frame and waits a whole interval.
int qlxp_wait_frame(double interval) {
  double now = ClockSeconds();
  if (g_last_time < 0.0) g_last_time = now;
  int slept = 0;
  while (now < g_last_time + interval) {
    if (qlxp_sys.Sleep)
      qlxp_sys.Sleep(1);
    else
      Sleep(1);
    slept = 1;
    now = ClockSeconds();
  }
  return slept;
}

double qlxp_frame_delta(void) {
  double now = ClockSeconds();
  double delta = g_last_time < 0.0 ? 0.0 : now - g_last_time;
  // Moved forward even after a stall, so the next delta does not contain the stall again.
  g_last_time = now;
  // A stall (a breakpoint, a dragged window on some systems) is not passed on as one long frame.
  if (delta > 0.1) {
    // Returns the previous delta and keeps 0.1 for the next stall. Deltas of 0.016, 0.5 and 0.5
    // come out as 0.016, 0.016 and 0.1.
    double previous = g_kept_delta;
    g_kept_delta = 0.1;
    return previous;
  }
  g_kept_delta = delta;
  return delta;
}

// Makes the next delta 0, or lets the next wait start its interval afresh.
void qlxp_reset_frame_clock(void) {
  g_last_time = -1.0;
  g_kept_delta = 0.0;
}

// Text beyond 1023 characters is cut, and the caller continues once the box returns.
void qlxp_warning(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ShowBox(text);
}

// Does not return, and callers depend on that: they use the pointer they have just tested without
// another check.
void qlxp_fatal(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ShowBox(text);  // shown as it is: the text is never used as a format again
  ExitProcess(1);
}

// Switches qlxp_alloc to carving blocks from this memory; a null buffer switches it back to
// malloc. The buffer must outlive the blocks taken from it.
void qlxp_set_fixed_buffer(void* buffer, size_t size) {
  qlxp_g.fixed_buffer = static_cast<uint8_t*>(buffer);
  qlxp_g.fixed_remaining = size;
}

void* qlxp_alloc(size_t size) {
  qlxp_state* state = &qlxp_g;
  if (!state->fixed_buffer) {
    // A zero size asks for one byte, so a null result can mean nothing but failure.
    void* p = malloc(size ? size : 1);
    if (!p) qlxp_fatal("Couldn't allocate %d memory because malloc() failed.", (int)size);
    return p;
  }
  if (state->fixed_remaining < size)
    qlxp_fatal("Couldn't allocate %d memory because the predefined buffer wasn't large enough.", (int)size);
  void* p = state->fixed_buffer;
  // Rounds up to 16 so that later blocks keep the buffer's alignment: 20 bytes advance it by 32.
  size_t step = (size + 15) & ~static_cast<size_t>(15);
  // A block may fit while its rounding does not. With 24 bytes left, a request for 20 takes all
  // 24; without this limit the unsigned remainder would wrap round.
  if (step > state->fixed_remaining) step = state->fixed_remaining;
  state->fixed_buffer += step;
  state->fixed_remaining -= step;
  return p;
}

// Joins the texts, skipping null ones and cutting at size - 1 characters. The result is size - 1
// and not the length written: size 6 with "ab", "cd" and "ef" stores "abcde" and returns 5. A size
// of zero or less writes nothing.
int qlxp_concat3(char* buffer, int size, const char* text1, const char* text2, const char* text3) {
  if (size <= 0) return size - 1;
  int at = 0;
  const char* texts[3] = {text1, text2, text3};
  for (const char* t : texts) {
    if (!t) continue;
    while (*t && at < size - 1) buffer[at++] = *t++;
  }
  buffer[at] = 0;
  return size - 1;
}
