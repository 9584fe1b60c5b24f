// The analyzer's entry: command words, loading the files' frame sizes, the window settings in the
// registry, the window and its main loop on the qlxp layer.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "analyzer/qlxp/qlxp.h"
#include "analyzer/velkana.h"
#include "analyzer/velkana_main.h"
#include "analyzer/velkana_text.h"
#include "foundation/foundation.h"
#include "media/media.h"

// Runs the analyzer from command line to saved settings. VelkAnaMain splits the line; VelkAnaRun
// reads the stored window rectangle, loads the frame sizes, opens the window, builds fonts and
// textures, then repeats OneFrame until Escape or quit and writes the rectangle back. g_ana holds
// the analysis and view state, g_app the layer's window and input state; both are file-wide, so
// only one run can be active. Drawing goes through a VelkAnaGfx table of function pointers, so
// VelkAnaDrawFrame gets input and drawing calls as arguments.
HINSTANCE__ *g_velkAnaInstance;

namespace {

const char kTitle[] = "Velk Video Analyzer";
const char kKey[] = "Velkstudio";

VelkAna g_ana;
qlxp_app g_app;
// Must outlive VelkAnaRun's loading step, because g_app.title points at this buffer.
char g_title[400];

[[noreturn]] void LayerFatal(const char *text) { qlxp_fatal("%s", text); }

}  // namespace

// Copies the pointers as they stand at the call, so a table taken before the layer has loaded them
// would keep the old values; VelkAnaRun takes it after qlxp_open.
VelkAnaGfx VelkAnaLayerGfx()
{
  VelkAnaGfx g;
  g.begin = qlxgl_glBegin;
  g.end = qlxgl_glEnd;
  g.vertex2f = qlxgl_glVertex2f;
  g.vertex2i = qlxgl_glVertex2i;
  g.texCoord2f = qlxgl_glTexCoord2f;
  g.color3f = qlxgl_glColor3f;
  g.color3ub = qlxgl_glColor3ub;
  g.color4ub = qlxgl_glColor4ub;
  g.color4ubv = qlxgl_glColor4ubv;
  g.lineWidth = qlxgl_glLineWidth;
  g.pointSize = qlxgl_glPointSize;
  g.enable = qlxgl_glEnable;
  g.disable = qlxgl_glDisable;
  g.bindTexture = qlxgl_glBindTexture;
  g.scissor = qlxgl_glScissor;
  g.matrixMode = qlxgl_glMatrixMode;
  g.loadIdentity = qlxgl_glLoadIdentity;
  g.translatef = qlxgl_glTranslatef;
  g.textWidth = VelkAnaTextWidth;
  g.drawText = VelkAnaDrawText;
  g.drawTextVertical = VelkAnaDrawTextVertical;
  return g;
}

namespace {

VelkAnaInput InputOf(const qlxp_app &app)
{
  VelkAnaInput in;
  std::memset(&in, 0, sizeof in);
  in.frameTime = app.frame_time;
  in.width = app.width;
  in.height = app.height;
  in.mouseX = app.mouse_x;
  in.mouseY = app.mouse_y;
  in.mouseDx = app.mouse_dx;
  in.mouseDy = app.mouse_dy;
  in.wheel = app.wheel;
  // Layer button 0 becomes left and button 2 right; button 1 is not passed on.
  const qlxp_button *b[2] = {&app.mouse_buttons[0], &app.mouse_buttons[2]};
  VelkAnaButton *to[2] = {&in.left, &in.right};
  for (int i = 0; i < 2; ++i) {
    to[i]->down = b[i]->down != 0;
    to[i]->pressed = b[i]->pressed != 0;
    to[i]->released = b[i]->released != 0;
    to[i]->doubleClick = b[i]->double_click != 0;
  }
  for (int k = 0; k < 128; ++k)
    in.keyPressed[k] = app.keys[k].pressed != 0;
  return in;
}

// The stored placement is the outer rectangle the window had at its last close; it is applied as
// such, and moved onto the nearest monitor when no monitor shows it any more.
void ApplyPlacement(HWND window, int x, int y, int w, int h)
{
  RECT r = {x, y, x + w, y + h};
  // The sizes come from unsigned registry values cast to int32_t, so a huge stored value arrives
  // negative; the window then stays where qlxp_open put it.
  if (w <= 0 || h <= 0)
    return;
  if (!MonitorFromRect(&r, MONITOR_DEFAULTTONULL)) {
    MONITORINFO mi;
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoA(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi))
      return;
    // Only the position is replaced, the size is kept. A 1296 x 759 window stored at x 3000 goes
    // to 0, 0, 1296, 759 when the nearest work area starts at 0, 0.
    r = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.left + w, mi.rcWork.top + h};
  }
  // The normal placement is what the layer stores at close, so the two round-trip exactly.
  WINDOWPLACEMENT p;
  p.length = sizeof p;
  // Reading the placement first fills the fields that are not changed below; the call fails unless
  // length is set.
  if (!GetWindowPlacement(window, &p))
    return;
  p.showCmd = SW_SHOWNORMAL;
  p.rcNormalPosition = r;
  SetWindowPlacement(window, &p);
  RECT client;
  // The first OneFrame and VelkAnaStartView use g_app's size before any new qlxp_begin_frame, so
  // it has to match the moved window's client area now.
  if (GetClientRect(window, &client)) {
    g_app.width = client.right - client.left;
    g_app.height = client.bottom - client.top;
  }
}

// Draws with the input already in g_app, presents, and only then fetches the next input.
// VelkAnaRun's Escape test therefore sees input that has not been drawn yet.
void OneFrame(const VelkAnaGfx &g)
{
  const int w = g_app.width, h = g_app.height;
  glClearColor(39.0f / 255.0f, 40.0f / 255.0f, 34.0f / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit is one pixel with y growing downward. The quarter pixel keeps whole coordinates off
  // the pixel centres: a quad from 0 to 10 covers 0.25 to 10.25 and fills pixels 0 to 9.
  glOrtho(-0.25, w - 0.25, h - 0.25, -0.25, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_CULL_FACE);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (g_ana.smooth)
    glEnable(GL_BLEND);
  else
    glDisable(GL_BLEND);
  VelkAnaInput in = InputOf(g_app);
  VelkAnaDrawFrame(&g_ana, &in, g);
  glDisable(GL_BLEND);
  if (!qlxp_g.minimised && !g_app.quit) {
    qlxp_end_frame(&qlxp_g, &g_app);
    qlxp_swap_buffers();
  }
  qlxp_begin_frame(&qlxp_g, &g_app);
  // Stays here while minimised, so nothing is drawn until the window is restored or the program
  // quits.
  while (qlxp_g.minimised && !g_app.quit)
    qlxp_begin_frame(&qlxp_g, &g_app);
}

}  // namespace

uint32_t VelkAnaRegGetDword(const char *key, const char *name, uint32_t fallback)
{
  char path[300];
  std::snprintf(path, sizeof path, "Software\\Velkware\\%s", key);
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
    return fallback;
  DWORD value = 0, size = sizeof value;
  const LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(k);
  // A shorter value succeeds but reports its own size and is refused here; a longer one fails with
  // ERROR_MORE_DATA. Both give the fallback, as a missing key or name does.
  return r == ERROR_SUCCESS && size == 4 ? value : fallback;
}

int VelkAnaRegSetDword(const char *key, const char *name, uint32_t value)
{
  char path[300];
  std::snprintf(path, sizeof path, "Software\\Velkware\\%s", key);
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  const DWORD v = value;
  const LONG r = RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

void VelkAnaLoadFile(VelkAna *a, const char *path)
{
  uint32_t *list = MediaProbeZarvoFrameSizes(path);
  const int loaded = list && VelkAnaAddFrameSizes(a, path, list);
  // The list belongs to this function and is released whether or not it was added.
  PlatFree(list);
  if (!loaded) {
    char text[1200];
    std::snprintf(text, sizeof text, "Couldn't read frame sizes for file: %s", path);
    VelkAnaFatal(text);
  }
}

int VelkAnaRun(int count, char **words)
{
  // A handler set by the caller is kept. This has to come before the first possible fatal exit,
  // the usage text for an empty command line.
  if (!VelkAnaFatal)
    VelkAnaFatal = LayerFatal;
  VelkAnaInit(&g_ana);
  const uint32_t x = VelkAnaRegGetDword(kKey, "VelkAnaX", 0);
  const uint32_t y = VelkAnaRegGetDword(kKey, "VelkAnaY", 0);
  const uint32_t w = VelkAnaRegGetDword(kKey, "VelkAnaW", 1280);
  const uint32_t h = VelkAnaRegGetDword(kKey, "VelkAnaH", 720);
  // Only a placement stored by an earlier close is an outer rectangle; the defaults are a client size.
  const bool stored = VelkAnaRegGetDword(kKey, "VelkAnaW", 0) != 0;
  std::memset(&g_app, 0, sizeof g_app);
  g_app.x = int32_t(x);
  g_app.y = int32_t(y);
  g_app.width = int32_t(w);
  g_app.height = int32_t(h);
  g_app.gl_version[0] = 1;
  g_app.gl_version[1] = 1;
  g_app.title = kTitle;
  g_app.sound_off = 1;
  qlxp_load_system_functions();
  if (count == 0)
    VelkAnaFatal(g_velkAnaUsage);
  int software = 0;
  VelkAnaTakeWords(&g_ana, count, words, &software, VelkAnaLoadFile);
  VelkAnaComputeStats(&g_ana);
  g_app.software = software;
  if (g_ana.fileCount == 1) {
    std::snprintf(g_title, sizeof g_title, "%s: %s", kTitle, g_ana.files[0].name);
    g_app.title = g_title;
  }
  qlxp_open(&g_app);
  if (g_app.software)
    g_ana.smooth = 0;
  if (stored)
    ApplyPlacement(qlxp_g.window, int32_t(x), int32_t(y), int32_t(w), int32_t(h));
  VelkAnaLoadFonts();
  uint8_t texels[256];
  VelkAnaMakeDotTexture(texels);
  // Textures need the context made by qlxp_open. The 256 bytes are a 16 x 16 picture, and
  // glTexImage2D copies them, so the same buffer can serve the marker next.
  g_ana.dotTexture = VelkAnaUploadAlphaTexture(texels, 16, 256, 0);
  VelkAnaMakeMarkerTexture(texels);
  g_ana.markerTexture = VelkAnaUploadAlphaTexture(texels, 16, 256, 1);
  // Needs the glyph advances, so it follows VelkAnaLoadFonts.
  VelkAnaMeasureLegend(&g_ana, VelkAnaTextWidth);
  if (g_ana.fileCount == 0)
    VelkAnaFatal(g_velkAnaUsage);
  VelkAnaStartView(&g_ana, g_app.width);
  const VelkAnaGfx g = VelkAnaLayerGfx();
  if (!g_app.quit)
    for (;;) {
      OneFrame(g);
      if ((g_app.keys[QLXP_KEY_ESCAPE].pressed && !g_ana.help) || g_app.quit)
        break;
    }
  // Ended by Escape the window still stands: its normal placement is taken as a close would.
  WINDOWPLACEMENT p;
  p.length = sizeof p;
  if (!g_app.quit && GetWindowPlacement(qlxp_g.window, &p)) {
    g_app.x = p.rcNormalPosition.left;
    g_app.y = p.rcNormalPosition.top;
    g_app.width = p.rcNormalPosition.right - p.rcNormalPosition.left;
    g_app.height = p.rcNormalPosition.bottom - p.rcNormalPosition.top;
  }
  int ok = VelkAnaRegSetDword(kKey, "VelkAnaX", uint32_t(g_app.x));
  // The call stands before "&& ok" so that the remaining values are still written after one has
  // failed.
  ok = VelkAnaRegSetDword(kKey, "VelkAnaY", uint32_t(g_app.y)) && ok;
  ok = VelkAnaRegSetDword(kKey, "VelkAnaW", uint32_t(g_app.width)) && ok;
  ok = VelkAnaRegSetDword(kKey, "VelkAnaH", uint32_t(g_app.height)) && ok;
  return ok;
}

int32_t VelkAnaMain(HINSTANCE__ *instance, char *line)
{
  g_velkAnaInstance = instance;
  char *words[VELKANA_MAX_WORDS];
  const int count = VelkAnaSplitWords(line, words, VELKANA_MAX_WORDS);
  VelkAnaRun(count, words);
  return 0;
}
