// The analyzer's four packed bitmap fonts: unpacking, texture upload, measuring and drawing text.
#pragma once

#include <stdint.h>

#include "analyzer/qlxp/qlxgl.h"

enum { VELKANA_FONTS = 4, VELKANA_GLYPHS = 95, VELKANA_FIRST_CHAR = 32 };

struct VelkAnaGlyph {
  float s0, t0, s1, t1;
  int16_t x0, y0, x1, y1;
  int32_t advance;  // whole pixels
};

struct VelkAnaFont {
  GLuint texture;
  int32_t textureWidth, textureHeight;
  int32_t lineHeight;
  int32_t firstChar;
  VelkAnaGlyph glyphs[VELKANA_GLYPHS];
};

extern VelkAnaFont g_velkAnaFonts[VELKANA_FONTS];

// Line height of a font in pixels (9, 14, 18, 24).
int VelkAnaLineHeight(int font);
void VelkAnaLoadFonts(void);
// Each unpacks one font: the image (texture width x textureHeight bytes) when given, the glyph
// records when given. Returns 1, or 0 when the packed data ends before the region is filled.
int VelkAnaUnpackFont0(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight);
int VelkAnaUnpackFont1(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight);
int VelkAnaUnpackFont2(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight);
int VelkAnaUnpackFont3(VelkAnaGlyph* glyphs, uint8_t* image, int textureHeight);
GLuint VelkAnaUploadAlphaTexture(const uint8_t* pixels, int width, int byteSize, int nearest);
int VelkAnaTextWidth(int font, const char* text);
// alignment 0 left at x, 1 centred on x, 2 ending at x; y is the text's top line.
void VelkAnaDrawText(int font, int x, int y, int alignment, const char* text);
void VelkAnaDrawTextVertical(int font, int x, int y, int alignment, const char* text);
