// The qlxp layer's drawing: off-screen target, per-frame viewport, end-of-frame copy with magnifier,
// console and frame-time overlay, and overlay text in the layer's own font.
#include "analyzer/qlxp/qlxp.h"

#include <stdio.h>
#include <string.h>

#include "analyzer/fontpack.h"

namespace {

const int kLayerFont = 4;          // index of the layer font in the generated tables
const int kFontSize = 128;         // the layer font texture is 128 x 128
const float kSolidTexel = 127.5f;  // centre of the solid texel (127, 127)

// Overlay coordinates start at the top left and grow downwards, while clip space grows upwards,
// hence the flipped y. With an overlay 640 wide, x = 160 becomes -0.5.
float ClipX(float x) { return x / (float)qlxp_g.app->overlay_width * 2.0f - 1.0f; }
float ClipY(float y) { return 1.0f - y / (float)qlxp_g.app->overlay_height * 2.0f; }

// Gate for all overlay drawing. The size test also protects the divisions in ClipX and ClipY, so
// those helpers must not run without it.
bool OverlayUsable(void) {
  qlxp_app* app = qlxp_g.app;
  return app && qlxgl_glBegin && qlxp_g.text_program && app->overlay_width > 0 && app->overlay_height > 0;
}

// Must be paired with EndOverlay, which turns blending off again and unbinds the program. Depth
// test and face culling stay off afterwards.
void BeginOverlay(void) {
  qlxgl_glUseProgram(qlxp_g.text_program);
  if (qlxgl_glActiveTexture) qlxgl_glActiveTexture(GL_TEXTURE0);
  qlxgl_glBindTexture(GL_TEXTURE_2D, qlxp_g.font_texture);
  qlxgl_glEnable(GL_BLEND);
  qlxgl_glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  qlxgl_glDisable(GL_DEPTH_TEST);
  qlxgl_glDisable(GL_CULL_FACE);
}

void EndOverlay(void) {
  qlxgl_glUseProgram(0);
  qlxgl_glDisable(GL_BLEND);
}

// One overlay vertex: colour and texture coordinate first, the position attribute ends the vertex.
void Vertex(float x, float y, float s, float t, const float colour[4]) {
  qlxgl_glVertexAttrib4f(2, colour[0], colour[1], colour[2], colour[3]);
  qlxgl_glVertexAttrib4f(1, s, t, 0.0f, 1.0f);
  qlxgl_glVertexAttrib4f(0, ClipX(x), ClipY(y), 0.0f, 1.0f);
}

// A digit-padding blank: only blanks follow until a digit.
bool FigureBlank(const char* at) {
  while (*at == ' ') at++;
  return *at >= '0' && *at <= '9';
}

// Expects BeginOverlay to have run. A newline returns to the starting x and moves down 18 units.
void DrawTextRunRaw(qlxp_app* app, float x, float y, const char* text, const float colour[4]) {
  (void)app;
  const qlxp_font_glyph* glyphs = qlxp_g.font_glyphs;
  float pen = x;
  qlxgl_glBegin(GL_QUADS);
  for (const char* at = text; *at; at++) {
    unsigned char c = (unsigned char)*at;
    if (c == '\n') {
      pen = x;
      y += 18.0f;
      continue;
    }
    // Bytes above 127 lose their top bit and draw as the matching ASCII character: 0xC1 shows as
    // 'A'.
    c &= 127;
    if (c < 32 || c > 126) continue;  // no glyph record outside 32..126
    const qlxp_font_glyph& g = glyphs[c];
    // Blanks in front of a digit are as wide as a digit, so a padded number like " 6.94" keeps its
    // place when it grows to "16.94".
    if (c == ' ' && FigureBlank(at)) {
      pen += glyphs['0'].advance;
      continue;
    }
    // qlxp_unpack_font widens each glyph by one unit in all, so a width of 1 or less means there
    // is nothing to draw and only the pen moves.
    if (g.x1 > g.x0 + 1.0f) {
      Vertex(pen + g.x0, y + g.y0, g.s0, g.t0, colour);
      Vertex(pen + g.x1, y + g.y0, g.s1, g.t0, colour);
      Vertex(pen + g.x1, y + g.y1, g.s1, g.t1, colour);
      Vertex(pen + g.x0, y + g.y1, g.s0, g.t1, colour);
    }
    pen += g.advance;
  }
  qlxgl_glEnd();
}

// Sends two vectors, the clip-space corners and then the texture corners. It acts on the program
// in use, so quad_program must be current.
void SetQuadXform(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
  const float xform[8] = {x0, y0, x1, y1, s0, t0, s1, t1};
  qlxgl_glUniform4fv(qlxp_g.quad_xform, 2, xform);
}

// A square of the window's pixels, kept inside the window, as clip-space corners.
void SquareXform(qlxp_app* app, float cx, float cy, float side, float out[4]) {
  float w = (float)app->width, h = (float)app->height;
  float x0 = cx - side / 2.0f, y0 = cy - side / 2.0f;
  // The right and bottom limits come first, so a square larger than the window ends up pinned to
  // the top left corner.
  if (x0 + side > w) x0 = w - side;
  if (y0 + side > h) y0 = h - side;
  if (x0 < 0.0f) x0 = 0.0f;
  if (y0 < 0.0f) y0 = 0.0f;
  out[0] = x0 / w * 2.0f - 1.0f;
  // Window y runs down and clip y runs up, so the square's lower edge gives the smaller value. In
  // a window 600 high, a side of 200 starting at y = 200 spans -1/3 to 1/3.
  out[1] = 1.0f - (y0 + side) / h * 2.0f;
  out[2] = (x0 + side) / w * 2.0f - 1.0f;
  out[3] = 1.0f - y0 / h * 2.0f;
}

// Runs inside qlxp_end_frame with the quad program in use and the target texture bound. Unset size
// and zoom fall back to 128 pixels and a factor of 2.
void DrawMagnifier(qlxp_state* state, qlxp_app* app) {
  float s = (float)(app->magnifier_size > 0 ? app->magnifier_size : 128);
  float z = app->magnifier_zoom > 0.0f ? app->magnifier_zoom : 2.0f;
  float cx = (float)state->cursor_x, cy = (float)state->cursor_y;
  float q[4];
  // The border: texture coordinates outside the texture show its border colour.
  SquareXform(app, cx, cy, s * 1.03f, q);
  SetQuadXform(q[0], q[1], q[2], q[3], -2.0f, -2.0f, -1.5f, -1.5f);
  qlxgl_glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  float tw = (float)app->target_width, th = (float)app->target_height;
  // Half the width of the source area in texels: 128 / 2 / 2 = 32, so 64 texels fill 128 window
  // pixels.
  float half = s / z / 2.0f;
  float u = (float)app->mouse_x, v = th - (float)app->mouse_y;  // texture rows run bottom-up
  qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  SquareXform(app, cx, cy, s, q);
  SetQuadXform(q[0], q[1], q[2], q[3], (u - half) / tw, (v - half) / th, (u + half) / tw, (v + half) / th);
  qlxgl_glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  // Only the minifying filter is put back, because qlxp_end_frame sets the magnifying one anew on
  // each copy.
  qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

}  // namespace

// Replaces any earlier target. A target_framebuffer of 0 means there is none, and the frame is
// then drawn straight to the window; the size is recorded either way.
void qlxp_create_offscreen(qlxp_state* state, qlxp_app* app, int width, int height, int linear) {
  if (app->target_framebuffer && qlxgl_glDeleteFramebuffers) {
    GLuint fb = app->target_framebuffer;
    qlxgl_glDeleteFramebuffers(1, &fb);
    qlxgl_glDeleteTextures(1, &state->target_texture);
    qlxgl_glDeleteRenderbuffers(1, &state->target_depth);
    app->target_framebuffer = 0;
  }
  GLuint fb = 0;
  qlxgl_create_framebuffer(width, height, &fb, &state->target_texture, &state->target_depth);
  app->target_framebuffer = fb;
  if (fb) {
    qlxgl_glBindTexture(GL_TEXTURE_2D, state->target_texture);
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Border wrapping gives the magnifier its frame and fills the part of its view that lies
    // beyond the image edge.
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    qlxgl_glBindTexture(GL_TEXTURE_2D, 0);
  }
  app->target_width = width;
  app->target_height = height;
}

void qlxp_set_viewport(qlxp_state* state, qlxp_app* app) {
  if (app->quit) return;
  // The magnifier needs the frame as a texture, so a target is created the first time it is used
  // without one.
  if (app->magnifier_down && !app->target_framebuffer && state->quad_program)
    qlxp_create_offscreen(state, app, app->width, app->height, !app->nearest_scaling);
  if (qlxgl_glUseProgram) qlxgl_glUseProgram(0);
  if (app->target_framebuffer) qlxgl_glBindFramebuffer(GL_FRAMEBUFFER, app->target_framebuffer);
  if (!app->keep_target_size && (app->target_width != app->width || app->target_height != app->height)) {
    // A target that follows the client size is made anew at that size, so nothing is cut off.
    if (app->target_framebuffer && app->width > 0 && app->height > 0) {
      qlxp_create_offscreen(state, app, app->width, app->height, !app->nearest_scaling);
      qlxgl_glBindFramebuffer(GL_FRAMEBUFFER, app->target_framebuffer);
    }
    app->target_width = app->width;
    app->target_height = app->height;
  }
  if (!app->target_framebuffer) {
    // Without a target, the picture cannot exceed the window and is centred in it: a width of 640
    // in a 1280 window starts at x = 320.
    if (app->target_width > app->width) app->target_width = app->width;
    if (app->target_height > app->height) app->target_height = app->height;
    qlxgl_glViewport((app->width - app->target_width) / 2, (app->height - app->target_height) / 2,
                     app->target_width, app->target_height);
  } else {
    qlxgl_glViewport(0, 0, app->target_width, app->target_height);
  }
  qlxgl_glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// The order sets what lies on top: the copied frame, the magnifier, the console, then the frame
// time.
void qlxp_end_frame(qlxp_state* state, qlxp_app* app) {
  if (state->minimised || app->quit) return;
  qlxgl_glDisable(GL_DEPTH_TEST);
  qlxgl_glDisable(GL_CULL_FACE);
  bool toWindow = false;
  if (app->target_framebuffer && state->quad_program) {
    qlxgl_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    qlxgl_glViewport(0, 0, app->width, app->height);
    qlxgl_glUseProgram(state->quad_program);
    if (qlxgl_glActiveTexture) qlxgl_glActiveTexture(GL_TEXTURE0);
    qlxgl_glBindTexture(GL_TEXTURE_2D, state->target_texture);
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, app->nearest_scaling ? GL_NEAREST : GL_LINEAR);
    SetQuadXform(-1, -1, 1, 1, 0, 0, 1, 1);
    qlxgl_glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    toWindow = true;
    if (app->magnifier_down) DrawMagnifier(state, app);
    qlxgl_glUseProgram(0);
  }
  // The pressed flag lasts one frame, so one press toggles the console once.
  if (app->console_key > 0 && app->console_key < QLXP_KEYS && app->keys[app->console_key].pressed)
    app->console_shown = !app->console_shown;
  if (app->console_shown && OverlayUsable()) {
    float ow = (float)app->overlay_width, oh = (float)app->overlay_height;
    int lines = state->console_lines;
    // Lines take 16 units each with the newest at the bottom. With an overlay 480 high and 3
    // lines, the backdrop spans 430 to 478 and the text starts at 462, 446 and 430.
    qlxp_draw_rect(4.0f, oh - 2.0f - 16.0f * (float)lines, ow, oh - 2.0f, 0, 0, 0, 96);
    float y = oh - 18.0f;
    for (int i = lines - 1; i >= 0; i--, y -= 16.0f) qlxp_draw_text(8.0f, y, state->console[i], 255, 255, 255);
  }
  if (app->frame_time_overlay && OverlayUsable()) {
    // If no copy was made, the off-screen target is still bound and the text would land there
    // instead of in the window.
    if (!toWindow && app->target_framebuffer) qlxgl_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    qlxgl_glViewport(0, 0, app->width, app->height);
    char text[64];
    snprintf(text, sizeof text, "Frame time: %5.2fms", app->frame_time * 1000.0f);
    qlxp_draw_text(10.0f, 10.0f, text, 255, 255, 255);
  }
}

// All corners sample the one solid texel of the font texture, so rectangles can share the text
// program and need no texture of their own.
void qlxp_draw_rect(float x0, float y0, float x1, float y1, int red, int green, int blue, int alpha) {
  if (!OverlayUsable()) return;
  BeginOverlay();
  const float colour[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
  const float s = kSolidTexel / kFontSize;
  qlxgl_glBegin(GL_QUADS);
  Vertex(x0, y0, s, s, colour);
  Vertex(x1, y0, s, s, colour);
  Vertex(x1, y1, s, s, colour);
  Vertex(x0, y1, s, s, colour);
  qlxgl_glEnd();
  EndOverlay();
}

void qlxp_draw_text(float x, float y, const char* text, int red, int green, int blue) {
  if (!OverlayUsable() || !text) return;
  BeginOverlay();
  const float shadow[4] = {0.0f, 0.0f, 0.0f, 63.0f / 255.0f};
  // The faint shadow is drawn first so that the text covers it.
  DrawTextRunRaw(qlxp_g.app, x + 0.75f, y + 0.75f, text, shadow);
  const float colour[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f};
  DrawTextRunRaw(qlxp_g.app, x, y, text, colour);
  EndOverlay();
}

void qlxp_draw_text_run(qlxp_app* app, float x, float y, const char* text, const uint8_t colour[4]) {
  if (!OverlayUsable() || !text) return;
  BeginOverlay();
  const float c[4] = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f};
  DrawTextRunRaw(app, x, y, text, c);
  EndOverlay();
}

// Either output may be null to skip that part. The result tells only whether the bitmap was
// unpacked; the glyph records are filled in regardless.
int qlxp_unpack_font(uint8_t* image, qlxp_font_glyph* glyphs) {
  const VelkAnaFontTables& t = g_velkAnaFontTables[kLayerFont];
  int ok = 1;
  if (image) ok = VelkAnaUnpackBits(t.packed, t.packedWords, t.regionWidth, t.regionHeight, image, kFontSize, kFontSize);
  if (glyphs) {
    memset(glyphs, 0, sizeof(qlxp_font_glyph) * 128);
    // Table entry i belongs to character 32 + i; records without an entry stay zero.
    for (int i = 0; i < QLXP_FONT_GLYPHS; i++) {
      qlxp_font_glyph& g = glyphs[32 + i];
      float tx = t.texX[i], ty = t.texY[i], w = t.width[i], h = t.height[i];
      float x = t.xOffset[i], y = t.yOffset[i];
      // Widened by half a texel and half a pixel so that filtering keeps the glyph's edge.
      g.s0 = (tx - 0.5f) / kFontSize;
      g.t0 = (ty - 0.5f) / kFontSize;
      g.s1 = (tx + w + 0.5f) / kFontSize;
      g.t1 = (ty + h + 0.5f) / kFontSize;
      g.x0 = x - 0.5f;
      g.y0 = y - 0.5f;
      g.x1 = x + w + 0.5f;
      g.y1 = y + h + 0.5f;
      // Advances are stored in sixteenths of a unit: 120 gives 7.5.
      g.advance = t.advance[i] / 16.0f;
    }
  }
  return ok;
}

void qlxp_load_builtin_font(void) {
  static uint8_t image[kFontSize * kFontSize];
  qlxp_unpack_font(image, qlxp_g.font_glyphs);
  // Must follow the unpacking, which writes the image. The last byte is texel (127, 127), the one
  // kSolidTexel points at.
  image[kFontSize * kFontSize - 1] = 255;  // the solid texel of rectangles
  if (!qlxgl_glGenTextures) return;
  qlxgl_glGenTextures(1, &qlxp_g.font_texture);
  qlxgl_glBindTexture(GL_TEXTURE_2D, qlxp_g.font_texture);
  qlxgl_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  bool red = qlxgl_glGenFramebuffers != nullptr;  // one-channel red textures came with 3.0
  // A luminance texture repeats its value in the red channel, so a shader reading red works with
  // either format.
  qlxgl_glTexImage2D(GL_TEXTURE_2D, 0, red ? GL_R8 : GL_LUMINANCE8, kFontSize, kFontSize, 0,
                     red ? GL_RED : GL_LUMINANCE, GL_UNSIGNED_BYTE, image);
  qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (qlxgl_glGenerateMipmap) {
    // A mipmapping filter needs a full set of levels; without glGenerateMipmap the texture would
    // be incomplete, so the other branch uses plain linear filtering.
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    qlxgl_glGenerateMipmap(GL_TEXTURE_2D);
  } else {
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  }
  qlxgl_glBindTexture(GL_TEXTURE_2D, 0);
}

// When the console is full, the oldest line is dropped and the rest move up. Lines longer than
// QLXP_CONSOLE_COLUMNS are cut, and null adds an empty line.
void qlxp_console_add(const char* line) {
  qlxp_state* state = &qlxp_g;
  if (state->console_lines == QLXP_CONSOLE_LINES) {
    memmove(state->console[0], state->console[1], sizeof state->console[0] * (QLXP_CONSOLE_LINES - 1));
    state->console_lines--;
  }
  snprintf(state->console[state->console_lines++], QLXP_CONSOLE_COLUMNS + 1, "%s", line ? line : "");
}
