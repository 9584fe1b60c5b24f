// The qlxp layer: one full-window OpenGL application window with a message fiber, frame pacing,
// per-frame input, an overlay font and WASAPI sound output. The analyzer is its user.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <stdarg.h>
#include <stdint.h>
#include <atomic>

#include "analyzer/qlxp/qlxgl.h"

struct IAudioClient;
struct IAudioRenderClient;

enum {
  QLXP_EVENT_QUEUE = 15,      // events kept between two frame steps; more are dropped
  QLXP_KEYS = 128,            // layer key codes that are tracked
  QLXP_TYPED = 50,            // typed characters of one frame, with the terminating 0
  QLXP_CONSOLE_LINES = 16,
  QLXP_CONSOLE_COLUMNS = 80,
  QLXP_FONT_GLYPHS = 95,      // codes 32 to 126
};

// Layer key codes that are not plain characters.
enum {
  QLXP_KEY_SHIFT = 16, QLXP_KEY_CONTROL = 17, QLXP_KEY_ALT = 18,
  QLXP_KEY_LSHIFT = 21, QLXP_KEY_RSHIFT = 22, QLXP_KEY_LCONTROL = 23, QLXP_KEY_RCONTROL = 24,
  QLXP_KEY_LALT = 25, QLXP_KEY_RALT = 26, QLXP_KEY_ESCAPE = 27, QLXP_KEY_KP_ENTER = 30,
  QLXP_KEY_PAGEUP = 33, QLXP_KEY_PAGEDOWN = 34, QLXP_KEY_END = 35, QLXP_KEY_HOME = 36,
  QLXP_KEY_INSERT = 37, QLXP_KEY_DELETE = 38,
  QLXP_KEY_LEFT = 40, QLXP_KEY_RIGHT = 41, QLXP_KEY_UP = 42, QLXP_KEY_DOWN = 43,
  QLXP_KEY_KP0 = 97, QLXP_KEY_KP1 = 98, QLXP_KEY_KP2 = 99, QLXP_KEY_KP3 = 100, QLXP_KEY_KP4 = 101,
  QLXP_KEY_KP5 = 102, QLXP_KEY_KP6 = 103, QLXP_KEY_KP7 = 104, QLXP_KEY_KP8 = 105, QLXP_KEY_KP9 = 106,
  QLXP_KEY_F1 = 112,  // F1 to F16 are 112 to 127
};

// Event modes (the two words of qlxp_app::event_mode): both 0 applies every queued event per frame.
enum { QLXP_EVENT_MODE_ONE = 0, QLXP_EVENT_MODE_RUN = 1 };

struct qlxp_button {
  uint64_t down, pressed, released, double_click;
};

struct qlxp_key {
  uint64_t down, pressed, released;
};

struct qlxp_pad {
  int32_t connected;
  float left_x, left_y, right_x, right_y;  // -1 .. 1
  uint8_t a, b, x, y, start, back;
  uint8_t pad_right, pad_up, pad_left, pad_down;
  float left_shoulder, right_shoulder;  // 0 or 1
  float left_trigger, right_trigger;    // (value - 30) / 205, not limited
};

// Fills count floats (stereo pairs) of sound.
typedef void (*qlxp_audio_callback)(float* samples, int count);

// The application record: options set before qlxp_open, state written by the layer.
struct qlxp_app {
  uint64_t quit;
  int32_t width, height;
  int32_t full_screen;
  const char* title;
  int32_t x, y;
  int32_t fixed_size;
  uint64_t active;
  uint64_t magnifier_down;
  int32_t magnifier_key;
  int32_t magnifier_size;
  float magnifier_zoom;
  int32_t target_width, target_height;
  uint64_t nearest_scaling;
  uint64_t keep_target_size;
  float frame_time;
  double total_time;
  uint64_t total_ns, frame_ns, total_ms, frame_ms;
  int32_t mouse_x, mouse_y;
  int32_t mouse_dx, mouse_dy;
  int32_t raw_motion_x, raw_motion_y;
  qlxp_button mouse_buttons[3];  // left, middle, right
  float wheel;
  int32_t cursor_x, cursor_y;
  int32_t overlay_mouse_x, overlay_mouse_y;
  qlxp_key keys[QLXP_KEYS];
  int32_t typed_text[QLXP_TYPED];
  int32_t event_mode[2];  // [0] one event per frame, [1] a run of events per frame
  uint8_t key_positions[128];
  qlxp_pad pads[4];
  // sound output
  int32_t sound_off;
  int32_t sample_rate;
  float* immediate_ring;
  int32_t immediate_frames;
  float* stream_ring;
  int32_t stream_frames;
  int32_t latency_frames, latency_ms, stream_ms;
  qlxp_audio_callback audio_callback;
  // OpenGL
  int32_t gl_version[2];  // major, minor: requested, then obtained
  int32_t profile, debug;
  int32_t software;
  int32_t swap_interval;
  uint32_t target_framebuffer;
  int32_t frame_time_overlay;
  int32_t overlay_width, overlay_height;
  float overlay_scale;
  int32_t console_shown, console_key;
  float look_yaw, look_pitch, look_sensitivity;
  float move_forward, move_left;
  float startup_timings[10];
};

// 24 bytes; one input event queued by the window procedure.
struct qlxp_event {
  int32_t kind;  // 1 button down, 2 button up, 3 double click, 4 key down, 5 key up, 6 character
  int32_t code;
  int32_t x, y;
  int32_t modifiers;
  int32_t source;
};
static_assert(sizeof(qlxp_event) == 24, "qlxp_event is 24 bytes");

// One glyph of the layer font: texture rectangle and quad widened by half a texel, advance in pixels.
struct qlxp_font_glyph {
  float s0, t0, s1, t1;
  float x0, y0, x1, y1;
  float advance;
};

// The layer's own state.
struct qlxp_state {
  qlxp_app* app;
  int32_t minimised;
  GLuint target_texture, target_depth;
  double last_frame_time;
  int32_t raw_buttons[3];
  qlxp_event events[QLXP_EVENT_QUEUE];
  int32_t event_count;
  int32_t cursor_x, cursor_y;
  int32_t previous_mouse_x, previous_mouse_y;
  int32_t previous_mouse_valid;
  // sound: the mixing ring is shared with the output thread (read position only)
  float* mix_ring;
  int32_t mix_size;  // samples
  std::atomic<int32_t> read_position;
  int32_t last_read_position, write_position, next_write_position;
  int32_t lead;  // samples
  int32_t immediate_size, stream_size;  // frames
  int32_t first_update;
  int32_t audio_running;
  IAudioClient* audio_client;
  IAudioRenderClient* render_client;
  int32_t channels;
  HANDLE audio_thread;
  // fibers, window and OpenGL
  void* main_fiber;
  void* message_fiber;
  HWND window;
  HDC dc;
  HGLRC context;
  uint8_t* fixed_buffer;
  size_t fixed_remaining;
  // programs and the layer font
  GLuint quad_program, text_program;
  GLint quad_xform;
  GLuint font_texture;
  qlxp_font_glyph font_glyphs[128];  // indexed by code; 32 to 126 filled
  char console[QLXP_CONSOLE_LINES][QLXP_CONSOLE_COLUMNS + 1];
  int32_t console_lines;
  int32_t message_fiber_switches;  // times the message fiber handed back (tests, benchmarks)
};

extern qlxp_state qlxp_g;  // the one state of the process

// The system functions the layer loads by name.
struct qlxp_system_functions {
  int loaded;
  // gdi32
  decltype(&::ChoosePixelFormat) ChoosePixelFormat;
  decltype(&::DescribePixelFormat) DescribePixelFormat;
  decltype(&::GetStockObject) GetStockObject;
  decltype(&::SetPixelFormat) SetPixelFormat;
  decltype(&::SwapBuffers) SwapBuffers;
  // kernel32
  decltype(&::ConvertThreadToFiber) ConvertThreadToFiber;
  decltype(&::CreateEventA) CreateEventA;
  decltype(&::CreateFiber) CreateFiber;
  decltype(&::CreateThread) CreateThread;
  decltype(&::GetLastError) GetLastError;
  decltype(&::OutputDebugStringA) OutputDebugStringA;
  decltype(&::QueryPerformanceCounter) QueryPerformanceCounter;
  decltype(&::QueryPerformanceFrequency) QueryPerformanceFrequency;
  decltype(&::Sleep) Sleep;
  decltype(&::SwitchToFiber) SwitchToFiber;
  decltype(&::WaitForSingleObject) WaitForSingleObject;
  // ole32
  decltype(&::CoInitializeEx) CoInitializeEx;
  decltype(&::CoCreateInstance) CoCreateInstance;
  // user32
  decltype(&::AdjustWindowRect) AdjustWindowRect;
  decltype(&::ClientToScreen) ClientToScreen;
  decltype(&::CreateWindowExA) CreateWindowExA;
  decltype(&::DefWindowProcA) DefWindowProcA;
  decltype(&::DestroyWindow) DestroyWindow;
  decltype(&::DispatchMessageA) DispatchMessageA;
  decltype(&::GetClientRect) GetClientRect;
  decltype(&::GetWindowPlacement) GetWindowPlacement;
  decltype(&::GetCursorPos) GetCursorPos;
  decltype(&::GetDC) GetDC;
  decltype(&::GetKeyState) GetKeyState;
  decltype(&::GetRawInputData) GetRawInputData;
  decltype(&::GetSystemMetrics) GetSystemMetrics;
  decltype(&::LoadCursorA) LoadCursorA;
  decltype(&::LoadIconA) LoadIconA;
  decltype(&::MapVirtualKeyA) MapVirtualKeyA;
  decltype(&::MessageBoxA) MessageBoxA;
  decltype(&::PeekMessageA) PeekMessageA;
  decltype(&::RegisterClassExA) RegisterClassExA;
  decltype(&::RegisterRawInputDevices) RegisterRawInputDevices;
  decltype(&::ReleaseCapture) ReleaseCapture;
  decltype(&::SetCapture) SetCapture;
  decltype(&::SetCursor) SetCursor;
  decltype(&::SetTimer) SetTimer;
  decltype(&::ShowWindow) ShowWindow;
  decltype(&::TranslateMessage) TranslateMessage;
  // winmm
  DWORD(WINAPI* timeGetTime)(void);
  UINT(WINAPI* timeBeginPeriod)(UINT);
  // controller library: optional, null means no controllers
  DWORD(WINAPI* XInputGetState)(DWORD, void*);
};
extern qlxp_system_functions qlxp_sys;

// The millisecond clock of the frame step; tests replace it.
typedef DWORD (*qlxp_clock_fn)(void);
extern qlxp_clock_fn qlxp_clock;
// The message box of warnings and fatal errors; tests replace it.
typedef int (*qlxp_message_box_fn)(HWND owner, const char* text, const char* caption, UINT type);
extern qlxp_message_box_fn qlxp_message_box;

// window, fibers and pacing
void qlxp_load_system_functions(void);
void qlxp_register_class(void);
void qlxp_create_window(qlxp_state* state, qlxp_app* app, int width, int height, int resizable, int full_screen);
void qlxp_open(qlxp_app* app);
void qlxp_begin_frame(qlxp_state* state, qlxp_app* app);
int qlxp_wait_frame(double interval);
double qlxp_frame_delta(void);
void qlxp_reset_frame_clock(void);
void qlxp_swap_buffers(void);
[[noreturn]] void qlxp_fatal(const char* format, ...);
void qlxp_warning(const char* format, ...);
void* qlxp_alloc(size_t size);
void qlxp_set_fixed_buffer(void* buffer, size_t size);
int qlxp_concat3(char* buffer, int size, const char* text1, const char* text2, const char* text3);

// OpenGL context, off-screen target, overlay
int qlxp_set_pixel_format(HDC dc, int software);
void qlxp_create_offscreen(qlxp_state* state, qlxp_app* app, int width, int height, int linear);
void qlxp_set_viewport(qlxp_state* state, qlxp_app* app);
void qlxp_end_frame(qlxp_state* state, qlxp_app* app);
void qlxp_draw_rect(float x0, float y0, float x1, float y1, int red, int green, int blue, int alpha);
void qlxp_draw_text(float x, float y, const char* text, int red, int green, int blue);
void qlxp_draw_text_run(qlxp_app* app, float x, float y, const char* text, const uint8_t colour[4]);
void qlxp_load_builtin_font(void);
// Unpacks the layer font's region into a 128 x 128 image (cleared first); fills the glyph table when given.
int qlxp_unpack_font(uint8_t* image, qlxp_font_glyph* glyphs);
void qlxp_console_add(const char* line);

// input
void qlxp_init_input(qlxp_state* state, qlxp_app* app);
// Turns the thread into the main fiber and creates the message fiber.
void qlxp_start_fibers(qlxp_state* state);
void* qlxp_current_fiber(void);
LRESULT CALLBACK qlxp_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void qlxp_queue_mouse_button(int kind, int button, LPARAM position, int source);
int qlxp_modifier_bits(void);
int qlxp_apply_event(qlxp_app* app, const qlxp_event* event);
void qlxp_combine_buttons(qlxp_app* app, int target, int a, int b);
void qlxp_update_input(qlxp_state* state, qlxp_app* app);
void qlxp_poll_gamepads(qlxp_state* state, qlxp_app* app);
// The two key tables (without and with the E0 prefix): virtual key to layer code, 0 for none.
extern uint8_t qlxp_key_table[256];
extern uint8_t qlxp_key_table_e0[256];
void qlxp_fill_key_tables(void);
// The layer code of a virtual key (the virtual key + 4096 when the table has none).
int qlxp_key_code(int virtualKey, int e0);
// Queues one event (dropped when the queue is full).
void qlxp_queue_event(int kind, int code, int x, int y, int modifiers, int source);

// sound output
void qlxp_open_audio(qlxp_state* state, qlxp_app* app);
void qlxp_audio_alloc(qlxp_state* state, qlxp_app* app);
DWORD WINAPI qlxp_audio_thread(void* parameter);
void qlxp_default_audio_fill(float* samples, int count);
void qlxp_audio_update(qlxp_state* state, qlxp_app* app);
void qlxp_mix_into(float* destination, float* source, int frames);
void qlxp_mix_wrapped(qlxp_state* state, float* ring, int position, float* source, int frames);
// Float to 16-bit sample conversion of the output thread, limited to the 16-bit range.
void qlxp_convert_samples(const float* samples, int frames, int channels, int16_t* out);
