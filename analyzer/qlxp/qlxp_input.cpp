// qlxp input: the window procedure queues events, the frame step applies them into per-frame key,
// button, mouse, look, movement and controller state.
#include "analyzer/qlxp/qlxp.h"

#include <math.h>
#include <string.h>
#include <xinput.h>

// Both tables map a Windows virtual key to the layer's key code, with 0 for unmapped. Two are
// needed because some virtual keys come from two physical keys that differ only in the E0 scan
// code prefix.
uint8_t qlxp_key_table[256];
uint8_t qlxp_key_table_e0[256];

namespace {

// Armed by WM_DEVICECHANGE and run down in qlxp_poll_gamepads. A negative value is idle; the
// initial zeros make the first poll look at all four slots.
float g_rescan[2];     // controller rescan countdowns, seconds
// Remembers whether this code holds the mouse capture, so it is taken once for overlapping button
// presses and released once after the last.
bool g_captured;

// Scan codes of a US keyboard's main block and the character each stands for.
struct KeyPosition {
  uint8_t scan;
  char character;
};
const KeyPosition kKeyPositions[] = {
    {2, '1'}, {3, '2'}, {4, '3'}, {5, '4'}, {6, '5'}, {7, '6'}, {8, '7'}, {9, '8'}, {10, '9'}, {11, '0'},
    {16, 'Q'}, {17, 'W'}, {18, 'E'}, {19, 'R'}, {20, 'T'}, {21, 'Y'}, {22, 'U'}, {23, 'I'}, {24, 'O'}, {25, 'P'},
    {30, 'A'}, {31, 'S'}, {32, 'D'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {36, 'J'}, {37, 'K'}, {38, 'L'},
    {44, 'Z'}, {45, 'X'}, {46, 'C'}, {47, 'V'}, {48, 'B'}, {49, 'N'}, {50, 'M'},
    {39, ';'}, {53, '/'}, {41, '`'}, {26, '['}, {43, '\\'}, {27, ']'}, {40, '\''}, {14, 8}, {15, 9}, {28, 10},
    {13, '='}, {51, ','}, {58, 20}, {12, '-'}, {52, '.'},
};

// Finds which key code the active keyboard layout produces at each US key position. On a French
// layout the key at the US 'W' position produces 'Z', so entry 'W' holds the code of 'Z' and
// movement keys keep their physical place. It reads qlxp_key_table, which must be filled first.
void FillKeyPositions(qlxp_app* app) {
  memset(app->key_positions, 0, sizeof app->key_positions);
  for (const KeyPosition& k : kKeyPositions) {
    UINT vk = qlxp_sys.MapVirtualKeyA(k.scan, MAPVK_VSC_TO_VK);
    app->key_positions[(uint8_t)k.character] = vk < 256 ? qlxp_key_table[vk] : 0;
  }
}

// Mouse motion, wheel and raw button state are applied at once, while keys go through the event
// queue so that the frame step can apply them in order with clicks and characters.
void ReadRawInput(qlxp_state* state, qlxp_app* app, HRAWINPUT handle) {
  alignas(8) uint8_t buffer[4096];
  UINT size = sizeof buffer;
  // The call returns (UINT)-1 on failure, including a buffer that is too small. The size checks
  // further down ensure the mouse or keyboard part was really delivered before it is read.
  UINT got = qlxp_sys.GetRawInputData(handle, RID_INPUT, buffer, &size, sizeof(RAWINPUTHEADER));
  if (got == (UINT)-1 || got < sizeof(RAWINPUTHEADER)) return;
  const RAWINPUT* raw = reinterpret_cast<const RAWINPUT*>(buffer);
  if (raw->header.dwType == RIM_TYPEMOUSE && got >= sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE)) {
    const RAWMOUSE& m = raw->data.mouse;
    // Absolute devices report positions rather than movement, and adding those up would give
    // meaningless motion.
    if (!(m.usFlags & MOUSE_MOVE_ABSOLUTE)) {
      app->raw_motion_x += m.lLastX;
      app->raw_motion_y += m.lLastY;
    }
    // The flags are separate down and up bits, and one report can carry several. The slots are
    // left, middle, right, the same order as the button numbers in queued events.
    USHORT f = m.usButtonFlags;
    if (f & 0x01) state->raw_buttons[0] = 1;
    if (f & 0x02) state->raw_buttons[0] = 0;
    if (f & 0x10) state->raw_buttons[1] = 1;
    if (f & 0x20) state->raw_buttons[1] = 0;
    if (f & 0x04) state->raw_buttons[2] = 1;
    if (f & 0x08) state->raw_buttons[2] = 0;
    // The wheel amount is a signed number in an unsigned field: 65416 is read as -120 and gives
    // -1.0, one notch towards the user.
    if (f & 0x400) app->wheel += (float)(SHORT)m.usButtonData / 120.0f;
  } else if (raw->header.dwType == RIM_TYPEKEYBOARD && got >= sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD)) {
    const RAWKEYBOARD& k = raw->data.keyboard;
    int vk = k.VKey;
    if (vk == 255) return;
    // Raw input reports both Shift keys as VK_SHIFT, so the scan code decides which side it was.
    // Anything that does not resolve to a left or right Shift is dropped.
    if (vk == VK_SHIFT) {
      vk = (int)qlxp_sys.MapVirtualKeyA(k.MakeCode, MAPVK_VSC_TO_VK_EX);
      if (vk != VK_LSHIFT && vk != VK_RSHIFT) return;
    }
    int code = qlxp_key_code(vk, (k.Flags & RI_KEY_E0) != 0);
    qlxp_queue_event((k.Flags & RI_KEY_BREAK) ? 5 : 4, code, 0, 0, 0, 12);
  }
}

bool AnyRawButton(const qlxp_state* state) {
  return state->raw_buttons[0] || state->raw_buttons[1] || state->raw_buttons[2];
}

// Kind 1 is a press, 2 a release, and other kinds count as a double click. The pressed and
// released flags add up over a frame while down follows the latest event, so a quick click inside
// one frame still shows both edges.
void SetButton(qlxp_app* app, int button, int kind) {
  if (button < 0 || button > 2) return;
  qlxp_button& b = app->mouse_buttons[button];
  if (kind == 1) {
    b.pressed = b.down = 1;
  } else if (kind == 2) {
    b.released = 1;
    b.down = 0;
  } else {
    b.pressed = b.down = b.double_click = 1;
  }
}

// The last slot is kept for the terminating zero; characters beyond that are dropped.
void AppendTyped(qlxp_app* app, int* typed, int character) {
  if (*typed < QLXP_TYPED - 1) app->typed_text[(*typed)++] = character;
  app->typed_text[*typed] = 0;
}

}  // namespace

// Entries common to both tables are written first, then those that depend on the E0 prefix. Keys
// not listed stay 0, which qlxp_key_code turns into an offset code.
void qlxp_fill_key_tables(void) {
  memset(qlxp_key_table, 0, sizeof qlxp_key_table);
  memset(qlxp_key_table_e0, 0, sizeof qlxp_key_table_e0);
  uint8_t* tables[2] = {qlxp_key_table, qlxp_key_table_e0};
  for (uint8_t* t : tables) {
    for (int c = '0'; c <= '9'; c++) t[c] = (uint8_t)c;
    for (int c = 'A'; c <= 'Z'; c++) t[c] = (uint8_t)c;
    for (int v = 32; v <= 36; v++) t[v] = (uint8_t)v;
    for (int v = 91; v <= 93; v++) t[v] = (uint8_t)v;
    // This range covers the keypad digits and operators and the function keys F1 to F16, whose
    // codes equal their virtual keys.
    for (int v = 96; v <= 127; v++) t[v] = (uint8_t)v;
    t[7] = 7;
    t[VK_BACK] = 8;
    t[VK_TAB] = 9;
    t[VK_CAPITAL] = 20;
    t[VK_ESCAPE] = 27;
    t[VK_NUMLOCK] = 12;
    t[VK_SCROLL] = 14;
    t[VK_LSHIFT] = 21;
    t[VK_RSHIFT] = 22;
    const uint8_t punctuation[] = {59, 61, 44, 45, 46, 47};  // ; = , - . /
    for (int i = 0; i < 6; i++) t[186 + i] = punctuation[i];
    t[192] = 96;
    t[219] = 91;
    t[220] = 92;
    t[221] = 93;
    t[222] = 39;
    t[223] = 29;
  }
  // Without E0: the numeric keypad's navigation keys (NumLock off) in keypad order.
  uint8_t* n = qlxp_key_table;
  n[VK_CLEAR] = 102;
  n[VK_RETURN] = 13;
  n[VK_CONTROL] = 23;
  n[VK_MENU] = 25;
  n[VK_PRIOR] = 106;
  n[VK_NEXT] = 100;
  n[VK_END] = 98;
  n[VK_HOME] = 104;
  n[VK_LEFT] = 101;
  n[VK_UP] = 105;
  n[VK_RIGHT] = 103;
  n[VK_DOWN] = 99;
  n[VK_INSERT] = 97;
  n[VK_DELETE] = 111;
  // With E0: the separate arrow and navigation block, right Control and Alt, keypad Enter.
  uint8_t* e = qlxp_key_table_e0;
  e[VK_RETURN] = 30;
  e[VK_CONTROL] = 24;
  e[VK_MENU] = 26;
  e[VK_PRIOR] = 33;
  e[VK_NEXT] = 34;
  e[VK_END] = 35;
  e[VK_HOME] = 36;
  e[VK_LEFT] = 40;
  e[VK_UP] = 42;
  e[VK_RIGHT] = 41;
  e[VK_DOWN] = 43;
  e[VK_INSERT] = 37;
  e[VK_DELETE] = 38;
}

// The E0 flag picks the table: VK_UP gives 105 without it and 42 with it. Unmapped keys are moved
// up by 4096, above any table value, so they cannot be confused with a mapped code: virtual key
// 173 becomes 4269.
int qlxp_key_code(int virtualKey, int e0) {
  if (virtualKey < 0 || virtualKey > 255) return virtualKey + 4096;
  int code = (e0 ? qlxp_key_table_e0 : qlxp_key_table)[virtualKey];
  return code ? code : virtualKey + 4096;
}

// When the queue is full, the new event is lost and the older ones are kept. The source number is
// also a rank: qlxp_update_input compares it to decide which events may share a frame.
void qlxp_queue_event(int kind, int code, int x, int y, int modifiers, int source) {
  qlxp_state* state = &qlxp_g;
  if (state->event_count >= QLXP_EVENT_QUEUE) return;  // dropped until the queue is applied
  qlxp_event& e = state->events[state->event_count++];
  e.kind = kind;
  e.code = code;
  e.x = x;
  e.y = y;
  e.modifiers = modifiers;
  e.source = source;
}

// The bits start at 3 in the order of the array, so left Shift is 8 and right Control is 64.
// GetKeyState follows the messages already retrieved, so the bits match the moment of the message
// being handled.
int qlxp_modifier_bits(void) {
  static const int keys[6] = {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU};
  int bits = 0;
  for (int i = 0; i < 6; i++)
    if (qlxp_sys.GetKeyState(keys[i]) & 0x8000) bits |= 1 << (3 + i);
  return bits;
}

// While the mouse is captured the position can be left of or above the window, so each half is
// read as signed: 0xFFFB is -5. Capture follows the raw button state, which keeps a drag reporting
// to this window until no button is held.
void qlxp_queue_mouse_button(int kind, int button, LPARAM position, int source) {
  qlxp_state* state = &qlxp_g;
  int x = (int)(short)LOWORD(position), y = (int)(short)HIWORD(position);
  qlxp_queue_event(kind, button, x, y, qlxp_modifier_bits(), source);
  if (kind == 1 && AnyRawButton(state) && !g_captured) {
    qlxp_sys.SetCapture(state->window);
    g_captured = true;
  } else if (kind == 2 && !AnyRawButton(state) && g_captured) {
    qlxp_sys.ReleaseCapture();
    g_captured = false;
  }
}

// Buttons and characters are only queued here; they take effect when qlxp_update_input runs. Cases
// that break still go on to DefWindowProcA, while those that return 0 are finished.
LRESULT CALLBACK qlxp_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  qlxp_state* state = &qlxp_g;
  qlxp_app* app = state->app;
  if (!app) return qlxp_sys.DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_DESTROY:
      app->quit = 1;
      return 0;
    case WM_SIZE:
      state->minimised = wparam == SIZE_MINIMIZED;
      break;
    case WM_ACTIVATE:
      app->active = LOWORD(wparam) != 0;
      break;
    // The restored rectangle is saved, so closing a maximised or minimised window still records
    // its normal place and size. DestroyWindow then sends WM_DESTROY, which sets quit.
    case WM_CLOSE: {
      WINDOWPLACEMENT placement;
      memset(&placement, 0, sizeof placement);
      placement.length = sizeof placement;
      if (qlxp_sys.GetWindowPlacement(window, &placement)) {
        const RECT& r = placement.rcNormalPosition;
        app->x = r.left;
        app->y = r.top;
        app->width = r.right - r.left;
        app->height = r.bottom - r.top;
      }
      qlxp_sys.DestroyWindow(window);
      return 0;
    }
    // Raw input goes on to DefWindowProcA, which does the system's cleanup for the message.
    case WM_INPUT:
      ReadRawInput(state, app, reinterpret_cast<HRAWINPUT>(lparam));
      break;
    case WM_CHAR:
      qlxp_queue_event(6, (int)wparam, 0, 0, 0, 13);
      return 0;
    // While the message fiber sits in a modal loop, such as the one for moving a window, that loop
    // still dispatches timer messages; switching here lets the main fiber carry on with frames.
    case WM_TIMER:
      // Only the message fiber hands back: a modal loop of a message box runs on the main fiber.
      if (state->message_fiber && qlxp_current_fiber() == state->message_fiber) {
        state->message_fiber_switches++;
        qlxp_sys.SwitchToFiber(state->main_fiber);
      }
      return 0;
    case WM_LBUTTONDOWN: qlxp_queue_mouse_button(1, 0, lparam, 0); return 0;
    case WM_LBUTTONUP: qlxp_queue_mouse_button(2, 0, lparam, 1); return 0;
    case WM_MBUTTONDOWN: qlxp_queue_mouse_button(1, 1, lparam, 2); return 0;
    case WM_MBUTTONUP: qlxp_queue_mouse_button(2, 1, lparam, 3); return 0;
    case WM_RBUTTONDOWN: qlxp_queue_mouse_button(1, 2, lparam, 4); return 0;
    case WM_RBUTTONUP: qlxp_queue_mouse_button(2, 2, lparam, 5); return 0;
    // Windows sends this message in place of the second button-down, which is why a double click
    // event also sets pressed and down.
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: {
      int button = message == WM_LBUTTONDBLCLK ? 0 : message == WM_MBUTTONDBLCLK ? 1 : 2;
      qlxp_queue_event(3, button, (short)LOWORD(lparam), (short)HIWORD(lparam), qlxp_modifier_bits(), 6 + button);
      return 0;
    }
    case WM_DEVICECHANGE:
      // Two countdowns give a controller that is not ready after 0.3 seconds another chance at 2
      // seconds.
      if (wparam == 0x8000 || wparam == 0x8004) {  // arrival, removal complete
        g_rescan[0] = 0.3f;
        g_rescan[1] = 2.0f;
      }
      break;
    default:
      break;
  }
  return qlxp_sys.DefWindowProcA(window, message, wparam, lparam);
}

// Treats two keys as one. Pressing the right Shift while the left is held is no new press of the
// pair, and letting one go is no release until the other is up too.
void qlxp_combine_buttons(qlxp_app* app, int target, int a, int b) {
  qlxp_key& t = app->keys[target];
  const qlxp_key& ka = app->keys[a];
  const qlxp_key& kb = app->keys[b];
  t.down = ka.down || kb.down;
  t.pressed = (ka.pressed && !kb.down) || (kb.pressed && !ka.down) || (ka.pressed && kb.pressed);
  t.released = (ka.released && !kb.down) || (kb.released && !ka.down) || (ka.released && kb.released);
}

// Returns 0 for a character, which changes no state here and which the caller must append to the
// typed text, and 1 for everything else. Key codes outside the array are ignored, including offset
// codes beyond QLXP_KEYS.
int qlxp_apply_event(qlxp_app* app, const qlxp_event* event) {
  switch (event->kind) {
    case 1:
    case 2:
      SetButton(app, event->code, event->kind);
      app->cursor_x = event->x;
      app->cursor_y = event->y;
      break;
    case 3:
      SetButton(app, event->code, 3);
      break;
    case 4:
      if (event->code >= 0 && event->code < QLXP_KEYS) app->keys[event->code].pressed = app->keys[event->code].down = 1;
      break;
    case 5:
      if (event->code >= 0 && event->code < QLXP_KEYS) {
        app->keys[event->code].released = 1;
        app->keys[event->code].down = 0;
      }
      break;
    case 6:
      return 0;
    default:
      break;
  }
  qlxp_combine_buttons(app, QLXP_KEY_SHIFT, QLXP_KEY_LSHIFT, QLXP_KEY_RSHIFT);
  qlxp_combine_buttons(app, QLXP_KEY_CONTROL, QLXP_KEY_LCONTROL, QLXP_KEY_RCONTROL);
  qlxp_combine_buttons(app, QLXP_KEY_ALT, QLXP_KEY_LALT, QLXP_KEY_RALT);
  return 1;
}

// The order matters: edges of the last frame are cleared, queued events applied, and only then are
// mouse deltas, look and movement derived. The down flags are not cleared, so held keys and
// buttons persist between frames.
void qlxp_update_input(qlxp_state* state, qlxp_app* app) {
  app->frame_time = (float)state->last_frame_time;
  app->total_time += state->last_frame_time;
  app->total_ns = (uint64_t)(app->total_time * 1e9 + 0.5);
  app->frame_ns = (uint64_t)((double)app->frame_time * 1e9 + 0.5);
  app->total_ms = (uint64_t)(app->total_time * 1e3 + 0.5);
  app->frame_ms = (uint64_t)((double)app->frame_time * 1e3 + 0.5);

  memset(app->typed_text, 0, sizeof app->typed_text);
  for (qlxp_button& b : app->mouse_buttons) b.pressed = b.released = b.double_click = 0;
  for (qlxp_key& k : app->keys) k.pressed = k.released = 0;

  // This is the starting position; a button event applied below replaces it with the place where
  // the click happened.
  app->cursor_x = state->cursor_x;
  app->cursor_y = state->cursor_y;

  int taken = 0, typed = 0;
  int count = state->event_count;
  // These modes spread events over frames so that no click is merged away. ONE applies a single
  // event and wins if both are set. RUN continues while the source rises and the position stays:
  // left down (0) and left up (1) share a frame, but the next left down (0) waits for the
  // following one.
  if (app->event_mode[QLXP_EVENT_MODE_ONE] || app->event_mode[QLXP_EVENT_MODE_RUN]) {
    bool run = !app->event_mode[QLXP_EVENT_MODE_ONE];
    int applied = 0;
    while (taken < count) {
      const qlxp_event& e = state->events[taken];
      if (applied > 0) {
        if (!run) break;
        const qlxp_event& previous = state->events[taken - 1];
        if (e.source <= previous.source || e.x != app->cursor_x || e.y != app->cursor_y) break;
      }
      if (!qlxp_apply_event(app, &e)) AppendTyped(app, &typed, e.code);
      applied++;
      taken++;
    }
    // Characters that follow the applied events are typed text of this frame as well.
    while (taken < count && state->events[taken].kind == 6) AppendTyped(app, &typed, state->events[taken++].code);
  } else {
    for (; taken < count; taken++)
      if (!qlxp_apply_event(app, &state->events[taken])) AppendTyped(app, &typed, state->events[taken].code);
  }
  // Events not yet taken move to the front and are applied first in the next frame.
  memmove(state->events, state->events + taken, sizeof(qlxp_event) * (size_t)(count - taken));
  state->event_count = count - taken;

  if (app->width > 0 && app->height > 0) {
    // Scales from window to target pixels: cursor 500 in a window 1000 wide with a target of 320
    // gives 160. The 64-bit product avoids overflow.
    int mx = (int)((int64_t)app->target_width * app->cursor_x / app->width);
    int my = (int)((int64_t)app->target_height * app->cursor_y / app->height);
    if (state->previous_mouse_valid) {
      app->mouse_dx = mx - state->previous_mouse_x;
      app->mouse_dy = my - state->previous_mouse_y;
    } else {
      app->mouse_dx = app->mouse_dy = 0;
    }
    app->mouse_x = mx;
    app->mouse_y = my;
    state->previous_mouse_x = mx;
    state->previous_mouse_y = my;
    state->previous_mouse_valid = 1;
    app->overlay_mouse_x = (int)((int64_t)app->overlay_width * app->cursor_x / app->width);
    app->overlay_mouse_y = (int)((int64_t)app->overlay_height * app->cursor_y / app->height);
  } else {
    // The next frame with a usable size then starts from a zero delta instead of a jump.
    state->previous_mouse_valid = 0;
  }

  app->look_yaw -= (float)app->mouse_dx * app->look_sensitivity;
  app->look_pitch -= (float)app->mouse_dy * app->look_sensitivity;
  // One correction is enough for turns under 360 degrees: 190 becomes -170. Pitch is limited
  // instead, so the view cannot tip over.
  if (app->look_yaw > 180.0f) app->look_yaw -= 360.0f;
  if (app->look_yaw < -180.0f) app->look_yaw += 360.0f;
  if (app->look_pitch > 90.0f) app->look_pitch = 90.0f;
  if (app->look_pitch < -90.0f) app->look_pitch = -90.0f;

  // Code 0 marks a position without a key, so it never counts as held.
  auto down = [&](int code) { return code > 0 && code < QLXP_KEYS && app->keys[code].down; };
  const uint8_t* at = app->key_positions;
  // Each side is a yes or no, so the result is -1, 0 or 1, and opposite keys cancel out.
  app->move_forward = (float)((down(at['W']) || down(QLXP_KEY_UP) || down(QLXP_KEY_KP8)) -
                              (down(at['S']) || down(QLXP_KEY_DOWN) || down(QLXP_KEY_KP2)));
  app->move_left = (float)((down(at['A']) || down(QLXP_KEY_LEFT) || down(QLXP_KEY_KP4)) -
                           (down(at['D']) || down(QLXP_KEY_RIGHT) || down(QLXP_KEY_KP6)));

  if (app->magnifier_key) {
    int key = app->magnifier_key;
    // Letter keys use upper-case codes, so a lower-case setting is converted: 'z' (122) becomes
    // 90.
    if (key >= 'a' && key <= 'z') key -= 32;
    app->magnifier_down = key > 0 && key < QLXP_KEYS && app->keys[key].down;
  }
}

// Connected pads are read each frame, but empty slots only when a countdown runs out, since asking
// XInput about an absent controller is slow.
void qlxp_poll_gamepads(qlxp_state* state, qlxp_app* app) {
  bool due = false;
  for (float& r : g_rescan) {
    if (r >= 0.0f) {
      r -= (float)state->last_frame_time;
      if (r < 0.0f) due = true;
    }
  }
  // The first frame has no frame time yet: a countdown at 0 still falls below it.
  for (float& r : g_rescan)
    if (r == 0.0f) r = -1.0f, due = true;
  for (int i = 0; i < 4; i++) {
    qlxp_pad& pad = app->pads[i];
    if (!pad.connected && !due) continue;
    XINPUT_STATE s;
    memset(&s, 0, sizeof s);
    if (!qlxp_sys.XInputGetState || qlxp_sys.XInputGetState((DWORD)i, &s) != ERROR_SUCCESS) {
      pad.connected = 0;
      continue;
    }
    const XINPUT_GAMEPAD& g = s.Gamepad;
    // Shifts the signed range before scaling so that both ends are exact: -32768 gives -1 and
    // 32767 gives 1. No dead zone is applied, and a centred stick reads very slightly above 0.
    auto axis = [](SHORT v) { return ((float)v + 32768.0f) / 65535.0f * 2.0f - 1.0f; };
    pad.connected = 1;
    pad.left_x = axis(g.sThumbLX);
    pad.left_y = axis(g.sThumbLY);
    pad.right_x = axis(g.sThumbRX);
    pad.right_y = axis(g.sThumbRY);
    pad.a = (g.wButtons & XINPUT_GAMEPAD_A) != 0;
    pad.b = (g.wButtons & XINPUT_GAMEPAD_B) != 0;
    pad.x = (g.wButtons & XINPUT_GAMEPAD_X) != 0;
    pad.y = (g.wButtons & XINPUT_GAMEPAD_Y) != 0;
    pad.start = (g.wButtons & XINPUT_GAMEPAD_START) != 0;
    pad.back = (g.wButtons & XINPUT_GAMEPAD_BACK) != 0;
    pad.pad_right = (g.wButtons & XINPUT_GAMEPAD_DPAD_RIGHT) != 0;
    pad.pad_up = (g.wButtons & XINPUT_GAMEPAD_DPAD_UP) != 0;
    pad.pad_left = (g.wButtons & XINPUT_GAMEPAD_DPAD_LEFT) != 0;
    pad.pad_down = (g.wButtons & XINPUT_GAMEPAD_DPAD_DOWN) != 0;
    pad.left_shoulder = (g.wButtons & XINPUT_GAMEPAD_LEFT_SHOULDER) ? 1.0f : 0.0f;
    pad.right_shoulder = (g.wButtons & XINPUT_GAMEPAD_RIGHT_SHOULDER) ? 1.0f : 0.0f;
    pad.left_trigger = ((float)g.bLeftTrigger - 30.0f) / 205.0f;
    pad.right_trigger = ((float)g.bRightTrigger - 30.0f) / 205.0f;
  }
}

// The window must already exist. OpenGL functions are loaded before any qlxgl pointer is tested,
// and the key tables are filled before FillKeyPositions reads them.
void qlxp_init_input(qlxp_state* state, qlxp_app* app) {
  qlxgl_load_functions(state, app);
  RAWINPUTDEVICE device;
  device.usUsagePage = 1;
  device.usUsage = 2;  // mouse
  // No flags means the ordinary messages keep coming beside raw input; the button and WM_CHAR
  // cases in the window procedure depend on that.
  device.dwFlags = 0;
  device.hwndTarget = state->window;
  if (!qlxp_sys.RegisterRawInputDevices(&device, 1, sizeof device))
    qlxp_fatal("Failed to register mouse as raw input device, error %d.", (int)qlxp_sys.GetLastError());
  device.usUsage = 6;  // keyboard
  if (!qlxp_sys.RegisterRawInputDevices(&device, 1, sizeof device))
    qlxp_fatal("Failed to register keyboard as raw input device, error %d.", (int)qlxp_sys.GetLastError());
  qlxp_fill_key_tables();
  FillKeyPositions(app);
  qlxp_start_fibers(state);
  if (!app->sound_off) qlxp_open_audio(state, app);
  void* swap = qlxgl_get_proc("wglSwapIntervalEXT");
  memcpy(&qlxgl_wglSwapIntervalEXT, &swap, sizeof swap);
  // Any non-zero swap interval is reduced to 1. The entry point is an extension and may be null.
  if (qlxgl_wglSwapIntervalEXT) qlxgl_wglSwapIntervalEXT(app->swap_interval ? 1 : 0);
  if (qlxgl_glUseProgram) qlxgl_glUseProgram(0);
  if (app->debug && qlxgl_glDebugMessageCallback) qlxgl_glDebugMessageCallback(qlxgl_debug_filter, nullptr);
}
