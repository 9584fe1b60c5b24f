// The qlxp layer's costs in a real window: one frame step's fiber round trip (message pump with
// nothing pending), and glyphs drawn per second with the analyzer's fonts and the overlay font.
#include <stdio.h>
#include <string.h>

#include "analyzer/qlxp/qlxp.h"
#include "analyzer/velkana_text.h"
#include "benchutil.h"

int main() {
  static qlxp_app app;
  app.title = "qlxp bench";
  app.width = 640;
  app.height = 480;
  app.sound_off = 1;
  qlxp_open(&app);
  printf("OpenGL %d.%d, %s\n", app.gl_version[0], app.gl_version[1],
         reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // Fiber round trip: to the message fiber, which pumps and hands back.
  const int trips = 200000;
  double t0 = Seconds();
  for (int i = 0; i < trips; i++) qlxp_sys.SwitchToFiber(qlxp_g.message_fiber);
  double t1 = Seconds();
  printf("fiber round trip with message pump: %.3f us\n", (t1 - t0) / trips * 1e6);

  VelkAnaLoadFonts();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, app.width, app.height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const char line[] = "Frame 123456: 98765 bytes, 1.234 Mbit/s peak ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const int glyphsPerLine = (int)strlen(line);
  for (int font = 0; font < 4; font++) {
    glFinish();
    int lines = 0;
    double start = Seconds(), now;
    do {
      for (int y = 0; y < 400; y += 20, lines++) VelkAnaDrawText(font, 5, y, 0, line);
      glFinish();
      now = Seconds();
    } while (now - start < 1.0);
    printf("analyzer font %d: %.0f glyphs/s\n", font, lines * (double)glyphsPerLine / (now - start));
  }
  {
    glFinish();
    int lines = 0;
    double start = Seconds(), now;
    do {
      for (int y = 0; y < 400; y += 20, lines++) qlxp_draw_text(5, (float)y, line, 255, 255, 255);
      glFinish();
      now = Seconds();
    } while (now - start < 1.0);
    // Each overlay text is drawn twice (shadow, then the text).
    printf("overlay font: %.0f glyphs/s (shadow included)\n", lines * 2.0 * glyphsPerLine / (now - start));
  }
  {
    int frames = 0;
    double start = Seconds();
    while (Seconds() - start < 1.0) {
      glClear(GL_COLOR_BUFFER_BIT);
      qlxp_end_frame(&qlxp_g, &app);
      qlxp_swap_buffers();
      qlxp_begin_frame(&qlxp_g, &app);
      frames++;
    }
    printf("paced frames in 1 s: %d\n", frames);
  }
  return 0;
}
