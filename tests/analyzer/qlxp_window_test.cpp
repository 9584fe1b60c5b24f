// The qlxp layer in a real window under Wine and Xvfb: a demo that uses what the analyzer leaves
// alone too (sound, off-screen target, overlay), checked by reading back the framebuffer, with
// synthetic input, a warning box answered mid-run, and children for sound off and software rendering.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/fontpack.h"
#include "analyzer/qlxp/qlxp.h"
#include "analyzer/velkana_text.h"
#include "testsupport.h"

namespace {

// OpenDemo hands this title to the layer, and AnswerBox searches for boxes by the same text, so a
// box with another caption would go unanswered.
const char kTitle[] = "qlxp demo";
// RunChild sets this variable just while it starts a child, which inherits it. In an ordinary run
// it is unset and the QlxpChild tests skip themselves.
const char kChildVariable[] = "VELK_QLXP_CHILD";

// The layer and the helpers below share this one state: ReadWindow and At take the pixel
// dimensions from it, and FramesUntil stops on its quit flag.
qlxp_app g_app;
// Atomic because CountingFill adds to it on the output thread while the test thread polls it.
std::atomic<long long> g_pulled{0};
// Phase of the test tone in radians, kept between frames so that the sine goes on without a jump
// where one refill ends and the next begins.
double g_phase;

// The demo's sound: counts what the output thread pulls, and plays the mixing ring.
void CountingFill(float* samples, int count) {
  qlxp_default_audio_fill(samples, count);
  g_pulled += count;
}

// Answers the first message box captioned `caption` within the time, keeping its text.
struct BoxAnswer {
  std::string text;
  bool found = false;
};

// Keeps the longest text among the box's static controls, since a box may hold other statics
// besides the message, such as its icon. The string behind param should start empty, because only
// a strictly longer text replaces it. Returning TRUE keeps the enumeration going through the
// remaining children.
BOOL CALLBACK LongestStatic(HWND child, LPARAM param) {
  char cls[32], text[1024];
  GetClassNameA(child, cls, sizeof cls);
  if (_stricmp(cls, "Static") == 0 && GetWindowTextA(child, text, sizeof text) > 0) {
    std::string* best = reinterpret_cast<std::string*>(param);
    if (strlen(text) > best->size()) *best = text;
  }
  return TRUE;
}

// Counts switches from a fiber to itself: the modal loop of a box runs on the main fiber.
decltype(qlxp_sys.SwitchToFiber) g_realSwitch;
std::atomic<int> g_selfSwitches{0};
void WINAPI CountingSwitch(LPVOID fiber) {
  // Compared before the switch, because g_realSwitch returns only once something switches back to
  // this fiber. Windows documents a switch to the fiber already running as unpredictable, so the
  // test expects a count of zero.
  if (qlxp_current_fiber() == fiber) g_selfSwitches++;
  g_realSwitch(fiber);
}

// Needs a thread of its own because showing a message box blocks the caller until it is answered.
// It polls every 20 ms: 300 tries, about 6 s, for a given caption, and 100 tries, about 2 s, for a
// null one, which matches a dialog of any title. The caller owns the returned thread and deletes
// it.
velktest::Thread* AnswerBox(BoxAnswer* answer, const char* caption) {
  return new velktest::Thread([answer, caption] {
    for (int i = 0; i < (caption ? 300 : 100) && !answer->found; i++) {
      HWND box = FindWindowA("#32770", caption);
      if (!box) {
        Sleep(20);
        continue;
      }
      EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&answer->text));
      Sleep(100);  // the box's own loop runs a while: the layer's 1 ms timer fires in it
      answer->found = true;
      // IDOK in WM_COMMAND acts like a press of the OK button. It is posted, not sent, so this
      // thread does not wait for the box's thread to handle it.
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  });
}

// Ends the frame drawn so far, presents it and begins the next, so the caller stands between begin
// and end both before and after the call. Blocks that must read pixels after qlxp_end_frame but
// before the swap write the three calls out themselves.
void Frame(void) {
  qlxp_end_frame(&qlxp_g, &g_app);
  qlxp_swap_buffers();
  qlxp_begin_frame(&qlxp_g, &g_app);
}

// One unit becomes one pixel, with y growing downwards because the bottom is given as h and the
// top as 0. Coordinates then agree with the top-down rows of ReadWindow.
void PixelProjection(int w, int h) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, w, h, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// The window's pixels, top-down, red/green/blue/alpha, as drawn so far into the back buffer.
std::vector<uint8_t> ReadWindow(void) {
  std::vector<uint8_t> px((size_t)g_app.width * g_app.height * 4);
  // Has to run before the buffers are swapped, as the back buffer's contents are undefined
  // afterwards.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, g_app.width, g_app.height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  std::vector<uint8_t> flipped(px.size());
  size_t row = (size_t)g_app.width * 4;
  // OpenGL's row 0 is the bottom one. At a height of 240, output row 0 is copied from row 239.
  for (int y = 0; y < g_app.height; y++) memcpy(&flipped[(size_t)y * row], &px[(size_t)(g_app.height - 1 - y) * row], row);
  return flipped;
}

// Points at the red byte, with green, blue and alpha after it. Nothing checks the range, so x and
// y must lie in the window, and the pointer is good only while the vector lives.
const uint8_t* At(const std::vector<uint8_t>& px, int x, int y) { return &px[((size_t)y * g_app.width + x) * 4]; }

// Input goes to the foreground window, and the mouse's to the window under the pointer.
void BringToFront(void) {
  // The flags make the zero position and size ignored; only the stacking order changes, so that
  // the pointer meets this window first.
  SetWindowPos(qlxp_g.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(qlxp_g.window);
  SetFocus(qlxp_g.window);
}

// VK_RIGHT maps to the same scan code as the keypad's 6, and the extended flag is what tells the
// arrow key from it. The press and the release go in one SendInput call, so no other input can
// fall between them.
void SendKey(WORD vk, bool extended) {
  INPUT in[2];
  memset(in, 0, sizeof in);
  for (int i = 0; i < 2; i++) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = vk;
    in[i].ki.wScan = (WORD)MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    in[i].ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (i ? KEYEVENTF_KEYUP : 0);
  }
  SendInput(2, in, sizeof(INPUT));
}

// The movement fields stay zero, so the event happens where the pointer already is; callers place
// it first. The data matters for the wheel and is 0 for buttons.
void SendMouse(DWORD flags, DWORD data) {
  INPUT in;
  memset(&in, 0, sizeof in);
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  SendInput(1, &in, sizeof(INPUT));
}

// Runs frames until the condition holds (true) or the frames are used up (false).
template <typename F>
bool FramesUntil(int frames, F condition) {
  for (int i = 0; i < frames && !g_app.quit; i++) {
    glClear(GL_COLOR_BUFFER_BIT);
    Frame();
    // Tested before the loop looks at quit again, so a condition that waits for quit itself still
    // returns true.
    if (condition()) return true;
  }
  return false;
}

// Text as the analyzer draws it, composited in software from the unpacked texture and the glyph
// records: white text over black, blending by the texel's alpha.
void ExpectTextPixels(int font, int x, int y, const char* text) {
  // The text must already be drawn in white on a black back buffer, and not yet swapped. Nothing
  // is clipped here, so its glyphs and a margin of 3 pixels must lie inside the window.
  const VelkAnaFontTables& t = g_velkAnaFontTables[font];
  std::vector<uint8_t> tex((size_t)t.textureWidth * t.textureHeight);
  ASSERT_EQ(VelkAnaUnpackBits(t.packed, t.packedWords, t.regionWidth, t.regionHeight, tex.data(), t.textureWidth,
                              t.textureHeight),
            1);
  std::vector<float> expected((size_t)g_app.width * g_app.height, 0.0f);
  // The bounds start inside out, so the first glyph with a width sets them. Glyphs of zero width,
  // such as a blank may be, move the pen but not the bounds.
  int pen = x, left = 1 << 30, right = -(1 << 30), top = 1 << 30, bottom = -(1 << 30);
  for (const char* c = text; *c; c++) {
    // The tables begin at the blank, character 32, so 'E' (69) is entry 37. Characters below 32
    // would give a negative index.
    int i = (unsigned char)*c - 32;
    for (int gy = 0; gy < t.height[i]; gy++)
      for (int gx = 0; gx < t.width[i]; gx++) {
        int px = pen + t.xOffset[i] + gx, py = y + t.yOffset[i] + gy;
        float a = tex[(size_t)(t.texY[i] + gy) * t.textureWidth + t.texX[i] + gx] / 255.0f;
        float& d = expected[(size_t)py * g_app.width + px];
        // The same sum as GL_SRC_ALPHA with GL_ONE_MINUS_SRC_ALPHA, so overlapping glyphs build
        // up: an alpha of 0.5 over black gives 127.5, and a second 0.5 on top gives 191.25.
        d = a * 255.0f + d * (1.0f - a);
      }
    if (t.width[i]) {
      left = std::min(left, pen + t.xOffset[i]);
      right = std::max(right, pen + t.xOffset[i] + t.width[i]);
      top = std::min(top, y + t.yOffset[i]);
      bottom = std::max(bottom, y + t.yOffset[i] + t.height[i]);
    }
    // Advances are in sixteenths of a pixel and are rounded for each character: 152 is 9.5 pixels
    // and moves the pen by 10. Rounding only the total would let the later glyphs drift from the
    // drawn ones.
    pen += (t.advance[i] + 8) / 16;
  }
  std::vector<uint8_t> px = ReadWindow();
  int lit = 0, wrong = 0;
  for (int py = top - 3; py < bottom + 3; py++)
    for (int qx = left - 3; qx < right + 3; qx++) {
      int got = At(px, qx, py)[0];
      float want = expected[(size_t)py * g_app.width + qx];
      if (got > 0) lit++;
      // Three levels of tolerance allow for rounding in the blending. Outside the ink bounds there
      // is none: the next check counts any light at all as wrong.
      if (fabsf((float)got - want) > 3.0f) wrong++;
      if (got > 0 && (qx < left || qx >= right || py < top || py >= bottom)) wrong++;
    }
  EXPECT_GT(lit, 20) << text;
  EXPECT_EQ(wrong, 0) << text;
}

bool IsChild(const char* name) {
  const char* v = getenv(kChildVariable);
  return v && strcmp(v, name) == 0;
}

// Runs this same executable again with a filter that picks one QlxpChild test, and returns its
// exit code. The variable must be set before the start, since a child without it would skip its
// test and still exit with 0.
uint32_t RunChild(const char* name) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  SetEnvironmentVariableA(kChildVariable, name);
  std::string line = std::string("\"") + exe + "\" --gtest_filter=QlxpChild." + name;
  uint32_t code = velktest::RunProcess(line, 120000);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  return code;
}

// The state is zeroed first so that options left by an earlier test do not carry over, and it is
// filled before qlxp_open, which takes its settings from it.
void OpenDemo(int soundOff) {
  memset(&g_app, 0, sizeof g_app);
  g_app.title = kTitle;
  g_app.width = 320;
  g_app.height = 240;
  g_app.sound_off = soundOff;
  g_app.audio_callback = CountingFill;
  qlxp_open(&g_app);
}

// The blocks share one window and one GL state and run in order. Each leaves a frame begun and the
// clear colour black for the next, the magnifier block draws into the target created just before
// it, and the closing block comes last because it changes the width and height that ReadWindow
// relies on.
TEST(QlxpWindow, Demo) {
  OpenDemo(0);
  ASSERT_NE(qlxp_g.window, nullptr);
  EXPECT_EQ(g_app.width, 320);
  EXPECT_EQ(g_app.height, 240);
  printf("OpenGL %d.%d, renderer %s\n", g_app.gl_version[0], g_app.gl_version[1],
         reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  // Major times ten plus minor, so version 2.0 gives 20, the lowest accepted.
  EXPECT_GE(g_app.gl_version[0] * 10 + g_app.gl_version[1], 20);
  EXPECT_NE(qlxp_g.quad_program, 0u);  // both programs compiled and linked
  EXPECT_NE(qlxp_g.text_program, 0u);
  EXPECT_EQ(g_app.overlay_width, 320);
  SetForegroundWindow(qlxp_g.window);

  {
    SCOPED_TRACE("a rectangle, fixed-function and overlay");
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    PixelProjection(g_app.width, g_app.height);
    glColor4ub(255, 0, 0, 255);
    // The right and bottom edges are exclusive: columns 10 to 49 and rows 20 to 59 are filled.
    // Pixel 49,59 is therefore the last red one, and column 50 and row 19 stay black.
    glRecti(10, 20, 50, 60);
    qlxp_draw_rect(100, 100, 140, 120, 0, 255, 0, 255);
    std::vector<uint8_t> px = ReadWindow();
    EXPECT_EQ(At(px, 30, 40)[0], 255);
    EXPECT_EQ(At(px, 10, 20)[0], 255);
    EXPECT_EQ(At(px, 49, 59)[0], 255);
    EXPECT_EQ(At(px, 50, 40)[0], 0);
    EXPECT_EQ(At(px, 30, 19)[0], 0);
    EXPECT_EQ(At(px, 120, 110)[1], 255);
    EXPECT_EQ(At(px, 120, 110)[0], 0);
    EXPECT_EQ(At(px, 141, 110)[1], 0);
    Frame();
  }
  {
    SCOPED_TRACE("analyzer text, horizontal and turned");
    VelkAnaLoadFonts();
    for (int f = 0; f < 4; f++) EXPECT_NE(g_velkAnaFonts[f].texture, 0u);
    glClear(GL_COLOR_BUFFER_BIT);
    PixelProjection(g_app.width, g_app.height);
    // ExpectTextPixels assumes this blending, and also the white colour set next.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4ub(255, 255, 255, 255);
    VelkAnaDrawText(2, 150, 150, 0, "ESC");
    ExpectTextPixels(2, 150, 150, "ESC");
    glClear(GL_COLOR_BUFFER_BIT);
    int w = VelkAnaTextWidth(3, "Wg7");
    VelkAnaDrawText(3, 200, 100, 2, "Wg7");  // ends at x
    ExpectTextPixels(3, 200 - w, 100, "Wg7");
    glClear(GL_COLOR_BUFFER_BIT);
    // The text runs upwards from y 200. The limit is measured from "Hi" alone, so any ink from the
    // \xff character beyond it would count as outside.
    VelkAnaDrawTextVertical(1, 40, 200, 0, "Hi\xff");
    std::vector<uint8_t> px = ReadWindow();
    int lit = 0, outside = 0;
    int tall = VelkAnaTextWidth(1, "Hi");
    for (int y = 0; y < g_app.height; y++)
      for (int x = 0; x < g_app.width; x++)
        if (At(px, x, y)[0]) {
          lit++;
          if (x < 40 - 3 || x > 40 + 16 || y > 200 + 3 || y < 200 - tall - 3) outside++;
        }
    EXPECT_GT(lit, 10);
    EXPECT_EQ(outside, 0);
    Frame();
  }
  {
    SCOPED_TRACE("frame-time overlay at 10,10");
    glClear(GL_COLOR_BUFFER_BIT);
    g_app.frame_time_overlay = 1;
    qlxp_end_frame(&qlxp_g, &g_app);
    g_app.frame_time_overlay = 0;
    // Read between qlxp_end_frame, which draws the overlay, and the swap, which would give the
    // picture away.
    std::vector<uint8_t> px = ReadWindow();
    int bright = 0, stray = 0;
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 200; x++) {
        const uint8_t* p = At(px, x, y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
          if (x >= 9 && x < 160 && y >= 9 && y < 30)
            bright++;
          else
            stray++;
        }
      }
    EXPECT_GT(bright, 30);
    EXPECT_EQ(stray, 0);
    qlxp_swap_buffers();
    qlxp_begin_frame(&qlxp_g, &g_app);
  }
  {
    SCOPED_TRACE("leading blanks of a number take a digit's width; the console");
    // Finds the last column whose red is above 128, or -1 if nothing was drawn.
    auto rightmost = [](const char* text) {
      glClear(GL_COLOR_BUFFER_BIT);
      qlxp_draw_text(10, 50, text, 255, 255, 255);
      std::vector<uint8_t> px = ReadWindow();
      int right = -1;
      for (int y = 40; y < 80; y++)
        for (int x = 0; x < g_app.width; x++)
          if (At(px, x, y)[0] > 128 && x > right) right = x;
      return right;
    };
    // Both strings have the same number of characters, so they end at the same column only if the
    // extra blank is as wide as the digit it replaces. The check on a comes first because two
    // empty pictures would also compare equal, at -1.
    int a = rightmost("Frame time:  1.23ms"), b = rightmost("Frame time: 12.34ms");
    EXPECT_GT(a, 60);
    EXPECT_EQ(a, b);
    // The console's backing is translucent black, which could not be measured on a black
    // background.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    qlxp_console_add("console line");
    g_app.console_shown = 1;
    qlxp_end_frame(&qlxp_g, &g_app);
    g_app.console_shown = 0;
    std::vector<uint8_t> px = ReadWindow();
    // One line: black at alpha 96 over white from y = height - 18 to height - 2, x from 4.
    EXPECT_NEAR(At(px, 300, g_app.height - 3)[0], 255 - 96, 2);
    // At a height of 240 the band covers rows 222 to 237. Row 237 reads about 255 - 96 = 159,
    // while row 220 above it and column 2 left of it stay white.
    EXPECT_EQ(At(px, 300, g_app.height - 20)[0], 255);
    EXPECT_EQ(At(px, 2, g_app.height - 3)[0], 255);
    glClearColor(0, 0, 0, 1);
    qlxp_swap_buffers();
    qlxp_begin_frame(&qlxp_g, &g_app);
  }
  {
    SCOPED_TRACE("keys through raw input");
    BringToFront();
    SendKey(VK_RIGHT, true);
    bool e0 = FramesUntil(100, [] { return g_app.keys[QLXP_KEY_RIGHT].released != 0; });
    SendKey(VK_RIGHT, false);
    bool plain = FramesUntil(100, [] { return g_app.keys[QLXP_KEY_KP6].released != 0; });
    // Skipped only when neither key arrived. If one did, input does reach the window and both are
    // required.
    if (!e0 && !plain) {
      fprintf(stderr, "*** SKIPPED: no raw keyboard input reached the window (focus under Xvfb)\n");
    } else {
      EXPECT_TRUE(e0);
      EXPECT_TRUE(plain);
    }
  }
  {
    SCOPED_TRACE("wheel and a right double click");
    BringToFront();
    POINT p = {160, 120};
    // SetCursorPos takes screen coordinates, while the cursor position checked at the end is
    // relative to the client area.
    ClientToScreen(qlxp_g.window, &p);
    SetCursorPos(p.x, p.y);
    // WHEEL_DELTA is one notch, which the layer reports as 1.0.
    SendMouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    bool wheel = FramesUntil(100, [] { return g_app.wheel == 1.0f; });
    SendMouse(MOUSEEVENTF_RIGHTDOWN, 0);
    SendMouse(MOUSEEVENTF_RIGHTUP, 0);
    SendMouse(MOUSEEVENTF_RIGHTDOWN, 0);
    SendMouse(MOUSEEVENTF_RIGHTUP, 0);
    bool left = false;
    bool dbl = FramesUntil(100, [&left] {
      // Gathered over all the frames, so a double click wrongly given to the left button is
      // noticed even if it shows in an earlier frame than the right one.
      left = left || g_app.mouse_buttons[0].double_click;
      return g_app.mouse_buttons[2].double_click != 0;
    });
    EXPECT_TRUE(wheel);
    EXPECT_TRUE(dbl);
    EXPECT_FALSE(left);
    EXPECT_EQ(g_app.cursor_x, 160);
    EXPECT_EQ(g_app.cursor_y, 120);
  }
  {
    SCOPED_TRACE("at most 120 frames a second");
    LARGE_INTEGER f, t0, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    int frames = 0;
    do {
      glClear(GL_COLOR_BUFFER_BIT);
      Frame();
      frames++;
      QueryPerformanceCounter(&t);
    } while (t.QuadPart - t0.QuadPart < 2 * f.QuadPart);
    printf("%d frames in 2 s\n", frames);
    // Two seconds at 120 frames a second make 240, and two more allow for the frames at either
    // end.
    EXPECT_LE(frames, 242);
    EXPECT_GE(frames, 10);
  }
  {
    SCOPED_TRACE("frames go on while the system runs its move loop");
    // Posted, so the move begins while the frames below are running. The system's move loop
    // normally holds the thread until the move ends, so frames counted with GUI_INMOVESIZE set
    // show that drawing goes on regardless.
    PostMessageA(qlxp_g.window, WM_SYSCOMMAND, SC_MOVE, 0);
    int moving = 0;
    for (int i = 0; i < 200 && moving < 20; i++) {
      glClear(GL_COLOR_BUFFER_BIT);
      Frame();
      GUITHREADINFO info;
      memset(&info, 0, sizeof info);
      // GetGUIThreadInfo fails unless the size is filled in.
      info.cbSize = sizeof info;
      if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMOVESIZE)) moving++;
    }
    // Escape cancels the move, and the frames after it wait until the flag is gone, so the next
    // blocks do not run inside the move loop.
    PostMessageA(qlxp_g.window, WM_KEYDOWN, VK_ESCAPE, 0);
    FramesUntil(50, [] {
      GUITHREADINFO info;
      memset(&info, 0, sizeof info);
      info.cbSize = sizeof info;
      return GetGUIThreadInfo(GetCurrentThreadId(), &info) && !(info.flags & GUI_INMOVESIZE);
    });
    printf("%d frames drawn inside the move loop\n", moving);
    if (moving == 0)
      fprintf(stderr, "*** SKIPPED: the system never entered its move loop\n");
    else
      EXPECT_EQ(moving, 20);
  }
  {
    SCOPED_TRACE("a warning box mid-run, then drawing goes on");
    BoxAnswer answer;
    velktest::Thread* t = AnswerBox(&answer, kTitle);
    int before = qlxp_g.message_fiber_switches;
    // The real function must be stored before the replacement goes in, since CountingSwitch calls
    // through it. The answering thread is already running by now because qlxp_warning blocks until
    // its box is answered.
    g_realSwitch = qlxp_sys.SwitchToFiber;
    qlxp_sys.SwitchToFiber = CountingSwitch;
    qlxp_warning("Mid-run warning %d", 7);
    delete t;
    qlxp_sys.SwitchToFiber = g_realSwitch;
    EXPECT_EQ(g_selfSwitches.load(), 0);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.text, "Mid-run warning 7");
    for (int i = 0; i < 5; i++) Frame();
    EXPECT_GT(qlxp_g.message_fiber_switches, before);
    glClear(GL_COLOR_BUFFER_BIT);
    PixelProjection(g_app.width, g_app.height);
    glColor4ub(0, 0, 255, 255);
    glRecti(0, 0, 8, 8);
    EXPECT_EQ(At(ReadWindow(), 4, 4)[2], 255);
    Frame();
  }
  {
    SCOPED_TRACE("sound pulls samples from the callback");
    // OpenDemo asked for sound, so a nonzero value here was set by the layer itself.
    if (g_app.sound_off) {
      fprintf(stderr, "*** SKIPPED: no sound device opened (the ALSA null device is missing)\n");
    } else {
      EXPECT_NE(qlxp_g.audio_thread, nullptr);
      bool pulled = FramesUntil(600, [] {
        // A tone into the immediate ring, as an application fills it each frame.
        for (int i = 0; i < g_app.immediate_frames && i < 64; i++) {
          float v = 0.25f * (float)sin(g_phase);
          // At 48000 Hz each sample advances the phase by about 0.0576 radians, a full period
          // every 109 samples.
          g_phase += 2.0 * 3.14159265358979 * 440.0 / g_app.sample_rate;
          g_app.immediate_ring[2 * i] = g_app.immediate_ring[2 * i + 1] = v;
        }
        // The loop writes at most 64 stereo frames, so the count is lowered to what was really
        // written.
        if (g_app.immediate_frames > 64) g_app.immediate_frames = 64;
        return g_pulled.load() > 0;
      });
      EXPECT_TRUE(pulled);
      printf("sound: %d Hz, %d channels, %lld samples pulled\n", g_app.sample_rate, qlxp_g.channels,
             g_pulled.load());
    }
  }
  {
    SCOPED_TRACE("a smaller off-screen target scaled up");
    g_app.keep_target_size = 1;
    g_app.nearest_scaling = 1;
    qlxp_create_offscreen(&qlxp_g, &g_app, 160, 120, 0);
    ASSERT_NE(g_app.target_framebuffer, 0u);
    qlxp_begin_frame(&qlxp_g, &g_app);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    PixelProjection(160, 120);
    glColor4ub(255, 0, 0, 255);
    glRecti(0, 0, 80, 60);  // the target's top-left quarter
    // The 160 by 120 target fills the 320 by 240 window at a scale of 2, so the 80 by 60 rectangle
    // ends at 160,120. Pixel 158,118 is red and 161,121 black.
    qlxp_end_frame(&qlxp_g, &g_app);
    std::vector<uint8_t> px = ReadWindow();
    EXPECT_EQ(At(px, 40, 40)[0], 255);
    EXPECT_EQ(At(px, 158, 118)[0], 255);
    EXPECT_EQ(At(px, 161, 121)[0], 0);
    EXPECT_EQ(At(px, 200, 40)[0], 0);
    EXPECT_EQ(At(px, 40, 200)[0], 0);
    qlxp_swap_buffers();
    qlxp_begin_frame(&qlxp_g, &g_app);
  }
  {
    SCOPED_TRACE("the magnifier over the off-screen target");
    POINT p = {160, 120};
    ClientToScreen(qlxp_g.window, &p);
    SetCursorPos(p.x, p.y);
    g_app.magnifier_size = 64;
    g_app.magnifier_zoom = 4.0f;
    g_app.magnifier_down = 1;
    qlxp_begin_frame(&qlxp_g, &g_app);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    qlxp_end_frame(&qlxp_g, &g_app);
    std::vector<uint8_t> px = ReadWindow();
    // The square spans 128..192 around the pointer, its border 1.03 times as large around it.
    EXPECT_EQ(At(px, 127, 120)[0], 0);
    // Half of 64 * 1.03 is 32.96, so the border reaches from 127.04 to 192.96 and covers pixels
    // 127 and 192. All else was cleared to white, so only the border can be dark.
    EXPECT_EQ(At(px, 192, 120)[0], 0);
    EXPECT_EQ(At(px, 130, 120)[0], 255);
    EXPECT_EQ(At(px, 100, 120)[0], 255);
    g_app.magnifier_down = 0;
    glClearColor(0, 0, 0, 1);
    qlxp_swap_buffers();
    qlxp_begin_frame(&qlxp_g, &g_app);
  }
  {
    SCOPED_TRACE("closing keeps the normal placement");
    PostMessageA(qlxp_g.window, WM_CLOSE, 0, 0);
    FramesUntil(50, [] { return g_app.quit != 0; });
    EXPECT_TRUE(g_app.quit);
    EXPECT_GE(g_app.width, 320);   // the outer size now
    EXPECT_GE(g_app.height, 240);
  }
}

TEST(QlxpWindow, SoundOffStartsNoComAndNoThread) { EXPECT_EQ(RunChild("SoundOff"), 0u); }

TEST(QlxpWindow, SoftwareRenderingWarningAnswered) { EXPECT_EQ(RunChild("Software"), 0u); }

// The null caption makes any dialog count as a box, whatever its title.
TEST(QlxpWindow, FailedClassRegistrationExitsWithOneAndNoBox) {
  BoxAnswer answer;
  velktest::Thread* t = AnswerBox(&answer, nullptr);
  EXPECT_EQ(RunChild("Unregistered"), 1u);
  delete t;
  EXPECT_FALSE(answer.found) << answer.text;
}

// Fails the way RegisterClassExA does: a zero atom, with the reason in the last error.
ATOM WINAPI FailingRegister(const WNDCLASSEXA*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

TEST(QlxpChild, Unregistered) {
  if (!IsChild("Unregistered")) GTEST_SKIP() << "run by QlxpWindow.FailedClassRegistrationExitsWithOneAndNoBox";
  // The table is filled before one entry is replaced; in the other order loading would overwrite
  // the replacement.
  qlxp_load_system_functions();
  qlxp_sys.RegisterClassExA = FailingRegister;
  memset(&g_app, 0, sizeof g_app);
  g_app.title = kTitle;
  g_app.sound_off = 1;
  qlxp_open(&g_app);
  ADD_FAILURE() << "the process should have ended";
}

// A fresh process has a thread on which nothing else has touched COM. CoInitializeEx returns S_OK
// only for a thread's first initialisation; had the layer done it already, the result would be
// S_FALSE or RPC_E_CHANGED_MODE.
TEST(QlxpChild, SoundOff) {
  if (!IsChild("SoundOff")) GTEST_SKIP() << "run by QlxpWindow.SoundOffStartsNoComAndNoThread";
  OpenDemo(1);
  for (int i = 0; i < 5; i++) Frame();
  EXPECT_EQ(qlxp_g.audio_thread, nullptr);
  EXPECT_EQ(qlxp_g.audio_client, nullptr);
  // COM was never initialised on this thread: this is the first call.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

TEST(QlxpChild, Software) {
  if (!IsChild("Software")) GTEST_SKIP() << "run by QlxpWindow.SoftwareRenderingWarningAnswered";
  BoxAnswer answer;
  // Started before qlxp_open, which would otherwise block on the warning with nobody to answer it.
  velktest::Thread* t = AnswerBox(&answer, kTitle);
  memset(&g_app, 0, sizeof g_app);
  g_app.title = kTitle;
  g_app.width = 160;
  g_app.height = 120;
  g_app.sound_off = 1;
  g_app.software = 1;
  qlxp_open(&g_app);
  delete t;
  printf("software: %d, box: %s\n", g_app.software, answer.found ? answer.text.c_str() : "(none)");
  // The result depends on the machine's OpenGL: a flag cleared by the layer must come with the
  // warning, and a flag still set must come without one.
  if (g_app.software == 0) {
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.text, "Warning: You requested software-rendering, but could only find hardware-rendering.");
  } else {
    EXPECT_FALSE(answer.found);
  }
  for (int i = 0; i < 3; i++) Frame();
  EXPECT_FALSE(g_app.quit);
}

}  // namespace
