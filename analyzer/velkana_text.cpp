// The analyzer's packed fonts: unpacking into alpha textures, glyph records, measuring and drawing.
#include "analyzer/velkana_text.h"

#include <string.h>

#include "analyzer/fontpack.h"

// Turns packed bitmap fonts into alpha textures and glyph records, then measures and draws text as
// one textured quad per glyph. VelkAnaLoadFonts fills g_velkAnaFonts, which measuring and drawing
// read, so it must run first and with a current OpenGL context; until then the advances are zero
// and text has no width. Both drawing functions find the aligned start from the measured width and
// then emit quads between BeginText and EndText. VelkAnaLineHeight reads the packed tables
// directly and works before loading.
VelkAnaFont g_velkAnaFonts[VELKANA_FONTS];

namespace {

// Image and glyph records are independent, and either may be null. The result reports only the
// unpacking, so a call without an image returns 1.
int UnpackFont(int font, VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight) {
  const VelkAnaFontTables& t = g_velkAnaFontTables[font];
  int ok = 1;
  if (image)
    ok = VelkAnaUnpackBits(t.packed, t.packedWords, t.regionWidth, t.regionHeight, image, t.textureWidth,
                           t.textureHeight);
  if (glyphs) {
    // textureHeight affects only the scale of the t coordinates; the image is unpacked at the
    // table's own height. Zero or less selects the table's height here too.
    float w = (float)t.textureWidth, h = (float)(textureHeight > 0 ? textureHeight : t.textureHeight);
    for (int i = 0; i < VELKANA_GLYPHS; i++) {
      VelkAnaGlyph& g = glyphs[i];
      g.s0 = t.texX[i] / w;
      g.t0 = t.texY[i] / h;
      g.s1 = (t.texX[i] + t.width[i]) / w;
      g.t1 = (t.texY[i] + t.height[i]) / h;
      g.x0 = t.xOffset[i];
      g.y0 = t.yOffset[i];
      g.x1 = (int16_t)(t.xOffset[i] + t.width[i]);
      g.y1 = (int16_t)(t.yOffset[i] + t.height[i]);
      // Rounds sixteenths of a pixel to whole pixels: 100 (6.25) gives 108 / 16 = 6, and 104 (6.5)
      // gives 112 / 16 = 7.
      g.advance = (t.advance[i] + 8) / 16;
    }
  }
  return ok;
}

// The glyph of a text byte: bytes are unsigned, and only 32 to 126 have one.
const VelkAnaGlyph* GlyphOf(int font, unsigned char c) {
  if (c < VELKANA_FIRST_CHAR || c >= VELKANA_FIRST_CHAR + VELKANA_GLYPHS) return nullptr;
  return &g_velkAnaFonts[font].glyphs[c - VELKANA_FIRST_CHAR];
}

bool ValidFont(int font) { return font >= 0 && font < VELKANA_FONTS; }

// Binding and enabling come before glBegin, since OpenGL refuses them between glBegin and glEnd.
void BeginText(int font) {
  glBindTexture(GL_TEXTURE_2D, g_velkAnaFonts[font].texture);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBegin(GL_QUADS);
}

// Leaves texturing and blending off, whatever their state was before BeginText.
void EndText(void) {
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

}  // namespace

int VelkAnaUnpackFont0(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight) { return UnpackFont(0, glyphs, image, textureHeight); }
int VelkAnaUnpackFont1(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight) { return UnpackFont(1, glyphs, image, textureHeight); }
int VelkAnaUnpackFont2(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight) { return UnpackFont(2, glyphs, image, textureHeight); }
int VelkAnaUnpackFont3(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight) { return UnpackFont(3, glyphs, image, textureHeight); }

int VelkAnaLineHeight(int font) { return ValidFont(font) ? g_velkAnaFontTables[font].lineHeight : 0; }

GLuint VelkAnaUploadAlphaTexture(const uint8_t* pixels, int width, int byteSize, int nearest) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Rows are packed without padding; the default alignment of 4 would skew pictures whose width is
  // not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, width > 0 ? byteSize / width : 0, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
               pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  return name;
}

void VelkAnaLoadFonts(void) {
  typedef int (*UnpackFn)(VelkAnaGlyph*, uint8_t*, int);
  static const UnpackFn unpack[VELKANA_FONTS] = {VelkAnaUnpackFont0, VelkAnaUnpackFont1, VelkAnaUnpackFont2,
                                                 VelkAnaUnpackFont3};
  // Shared by the fonts in turn, as each upload copies it. A font's texture width times height
  // must not exceed these 32768 bytes.
  static uint8_t image[256 * 128];
  for (int f = 0; f < VELKANA_FONTS; f++) {
    const VelkAnaFontTables& t = g_velkAnaFontTables[f];
    VelkAnaFont& font = g_velkAnaFonts[f];
    font.textureWidth = t.textureWidth;
    font.textureHeight = t.textureHeight;
    font.lineHeight = t.lineHeight;
    font.firstChar = VELKANA_FIRST_CHAR;
    unpack[f](font.glyphs, image, t.textureHeight);
    font.texture = VelkAnaUploadAlphaTexture(image, t.textureWidth, t.textureWidth * t.textureHeight, 1);
  }
}

int VelkAnaTextWidth(int font, const char* text) {
  if (!ValidFont(font) || !text) return 0;
  int width = 0;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at; at++)
    if (const VelkAnaGlyph* g = GlyphOf(font, *at)) width += g->advance;
  return width;
}

void VelkAnaDrawText(int font, int x, int y, int alignment, const char* text) {
  if (!ValidFont(font) || !text) return;
  int width = alignment ? VelkAnaTextWidth(font, text) : 0;
  // For a text 45 pixels wide at x = 100, centring starts at 100 - 22 = 78 and right alignment at
  // 55.
  int pen = alignment == 1 ? x - width / 2 : alignment == 2 ? x - width : x;
  BeginText(font);
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at; at++) {
    const VelkAnaGlyph* g = GlyphOf(font, *at);
    if (!g) continue;  // nothing is drawn outside 32..126
    glTexCoord2f(g->s0, g->t0);
    glVertex2i(pen + g->x0, y + g->y0);
    glTexCoord2f(g->s1, g->t0);
    glVertex2i(pen + g->x1, y + g->y0);
    glTexCoord2f(g->s1, g->t1);
    glVertex2i(pen + g->x1, y + g->y1);
    glTexCoord2f(g->s0, g->t1);
    glVertex2i(pen + g->x0, y + g->y1);
    pen += g->advance;
  }
  EndText();
}

void VelkAnaDrawTextVertical(int font, int x, int y, int alignment, const char* text) {
  if (!ValidFont(font) || !text) return;
  int width = alignment ? VelkAnaTextWidth(font, text) : 0;
  // The signs are opposite to VelkAnaDrawText because the pen moves toward smaller y. At y = 200 a
  // centred text 45 wide starts at 222 and ends at 177.
  int pen = alignment == 1 ? y + width / 2 : alignment == 2 ? y + width : y;
  BeginText(font);
  // Turned a quarter counter-clockwise: glyph (gx, gy) goes to (x + gy, pen - gx), reading upward.
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at; at++) {
    const VelkAnaGlyph* g = GlyphOf(font, *at);
    if (!g) continue;
    glTexCoord2f(g->s0, g->t0);
    // With x = 10, pen = 200, x0 = 1 and y0 = 2 this corner lands at (12, 199).
    glVertex2i(x + g->y0, pen - g->x0);
    glTexCoord2f(g->s1, g->t0);
    glVertex2i(x + g->y0, pen - g->x1);
    glTexCoord2f(g->s1, g->t1);
    glVertex2i(x + g->y1, pen - g->x1);
    glTexCoord2f(g->s0, g->t1);
    glVertex2i(x + g->y1, pen - g->x0);
    pen -= g->advance;
  }
  EndText();
}
