// Fixtures of the analyzer tests: analyses built from frame-size lists, a recording drawing table
// and synthetic frame input.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyzer/velkana.h"

namespace anatest {

// A frame-size list as the probe returns it: 8 header words, then the entries.
inline std::vector<uint32_t> SizeList(uint32_t numerator, uint32_t divisor,
                                      const std::vector<uint32_t> &entries)
{
  std::vector<uint32_t> l(8, 0);
  l[0] = 64;
  l[1] = 48;
  l[2] = uint32_t(entries.size());
  l[3] = numerator;
  l[4] = divisor;
  l.insert(l.end(), entries.begin(), entries.end());
  return l;
}

// Fatal errors become exceptions carrying the text.
struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline void ThrowFatal(const char *text) { throw Fatal(text); }

// Every text is 10 pixels a character wide.
inline int TextWidth10(int, const char *text) { return 10 * int(std::strlen(text)); }

// What the drawing table saw: vertices by colour, texts and calls.
struct Recording {
  uint8_t colour[4];
  struct Vertex {
    float x, y;
    uint8_t colour[4];
  };
  std::vector<Vertex> vertices;
  std::vector<std::string> texts;
  int begins = 0, ends = 0;
  float tx = 0, ty = 0;
};
extern Recording g_rec;
VelkAnaGfx RecordingGfx();

// A drawing table whose calls go nowhere (the view arithmetic and vertex work alone).
inline void VELKANA_GLAPI SilentMode(uint32_t) {}
inline void VELKANA_GLAPI SilentNone() {}
inline void VELKANA_GLAPI SilentPoint(float, float) {}
inline void VELKANA_GLAPI SilentPointI(int32_t, int32_t) {}
inline void VELKANA_GLAPI SilentColour3f(float, float, float) {}
inline void VELKANA_GLAPI SilentColour3ub(uint8_t, uint8_t, uint8_t) {}
inline void VELKANA_GLAPI SilentColour4ub(uint8_t, uint8_t, uint8_t, uint8_t) {}
inline void VELKANA_GLAPI SilentColour4ubv(const uint8_t *) {}
inline void VELKANA_GLAPI SilentSize(float) {}
inline void VELKANA_GLAPI SilentBind(uint32_t, uint32_t) {}
inline void VELKANA_GLAPI SilentBox(int32_t, int32_t, int32_t, int32_t) {}
inline void VELKANA_GLAPI SilentMove(float, float, float) {}
inline int SilentWidth(int, const char *text) { return 9 * int(std::strlen(text)); }
inline void SilentText(int, int, int, int, const char *) {}
inline VelkAnaGfx SilentGfx()
{
  return {SilentMode,       SilentNone,       SilentPoint,     SilentPointI,     SilentPoint,
          SilentColour3f,   SilentColour3ub,  SilentColour4ub, SilentColour4ubv, SilentSize,
          SilentSize,       SilentMode,       SilentMode,      SilentBind,       SilentBox,
          SilentMode,       SilentNone,       SilentMove,      SilentWidth,      SilentText,
          SilentText};
}

inline VelkAnaInput Idle(int width, int height)
{
  VelkAnaInput in;
  std::memset(&in, 0, sizeof in);
  in.frameTime = 1.0f / 60.0f;
  in.width = width;
  in.height = height;
  return in;
}

// An analysis of files at the given rates, each with `frames` frames of sizes size(f, i).
struct Analysis {
  VelkAna a;
  Analysis() { VelkAnaInit(&a); }
  ~Analysis() { VelkAnaFree(&a); }
  void Add(const char *name, uint32_t num, uint32_t div, const std::vector<uint32_t> &entries)
  {
    std::vector<uint32_t> l = SizeList(num, div, entries);
    if (!VelkAnaAddFrameSizes(&a, name, l.data()))
      throw Fatal("refused");
  }
  void Start(int width)
  {
    VelkAnaComputeStats(&a);
    VelkAnaMeasureLegend(&a, TextWidth10);
    VelkAnaStartView(&a, width);
  }
};

}  // namespace anatest
