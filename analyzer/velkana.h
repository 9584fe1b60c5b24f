// The data-rate analyzer: per-file frame sizes and their statistics, the view arithmetic of the
// graph (layout, ticks, zoom, scroll, overview bar, labels, help) and the drawing of one frame.
// Everything here is free of the platform: drawing goes through a table of OpenGL-shaped calls
// and the frame's input arrives as a plain record, so tests drive whole frames without a window.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define VELKANA_GLAPI __stdcall
#else
#define VELKANA_GLAPI
#endif

enum : int {
  VELKANA_MAX_FILES = 8,
  VELKANA_MAX_WORDS = 256,
  VELKANA_MAX_TICKS = 76,
  VELKANA_AVERAGE_BEFORE = 12,  // the moving average takes 12 frames before and 11 after
  VELKANA_AVERAGE_AFTER = 11,
};

// Layer key codes the analyzer reacts to.
enum : int {
  VELKANA_KEY_ESCAPE = 27,
  VELKANA_KEY_END = 35,
  VELKANA_KEY_HOME = 36,
  VELKANA_KEY_LEFT = 40,
  VELKANA_KEY_RIGHT = 41,
  VELKANA_KEY_SLASH = 47,
  VELKANA_KEY_PAD1 = 98,
  VELKANA_KEY_PAD4 = 101,
  VELKANA_KEY_PAD6 = 103,
  VELKANA_KEY_PAD7 = 104,
  VELKANA_KEY_F1 = 112,
};

// `VelkAnaFramePoint`: one frame of a series.
struct VelkAnaFramePoint {
  float time;   // seconds
  float size;   // bytes (the moving average in the average series)
  int32_t key;  // 1 for a key frame
};
static_assert(sizeof(VelkAnaFramePoint) == 12, "frame point layout");

// `VelkAnaFile`: one loaded file.
struct VelkAnaFile {
  char *name;  // base name, heap copy
  float secondsPerFrame;
  float framesPerSecond;
  int32_t frameCount;
  float peak;  // largest frame in bytes
};

// `VelkAnaLabel`: one single-frame label; -1 marks a field that is not shown.
struct VelkAnaLabel {
  int32_t x, y, height;
  float time;
  int32_t frame;
  int32_t bytes;
  int32_t bytesPerSecond;
  uint8_t colour[4];
};
static_assert(sizeof(VelkAnaLabel) == 32, "label layout");

// `VelkAnaRefLine`: one reference data rate.
struct VelkAnaRefLine {
  float rate;  // bytes per second
  const char *name;
  const char *key;
  const char *help;
  uint8_t colour[4];
  int32_t shown;
};

// One mouse button's state for the frame.
struct VelkAnaButton {
  int down, pressed, released, doubleClick;
};

// The input of one frame, as the window layer gathered it.
struct VelkAnaInput {
  float frameTime;         // seconds
  int32_t width, height;   // client size
  int32_t mouseX, mouseY;  // client pixels
  int32_t mouseDx, mouseDy;
  float wheel;  // notches, forward positive
  VelkAnaButton left, right;
  uint8_t keyPressed[128];  // by layer key code
};

// The drawing calls: OpenGL 1.1 entry points plus the text and texture services of the fonts.
struct VelkAnaGfx {
  void(VELKANA_GLAPI *begin)(uint32_t mode);
  void(VELKANA_GLAPI *end)();
  void(VELKANA_GLAPI *vertex2f)(float x, float y);
  void(VELKANA_GLAPI *vertex2i)(int32_t x, int32_t y);
  void(VELKANA_GLAPI *texCoord2f)(float s, float t);
  void(VELKANA_GLAPI *color3f)(float r, float g, float b);
  void(VELKANA_GLAPI *color3ub)(uint8_t r, uint8_t g, uint8_t b);
  void(VELKANA_GLAPI *color4ub)(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  void(VELKANA_GLAPI *color4ubv)(const uint8_t *rgba);
  void(VELKANA_GLAPI *lineWidth)(float width);
  void(VELKANA_GLAPI *pointSize)(float size);
  void(VELKANA_GLAPI *enable)(uint32_t cap);
  void(VELKANA_GLAPI *disable)(uint32_t cap);
  void(VELKANA_GLAPI *bindTexture)(uint32_t target, uint32_t texture);
  void(VELKANA_GLAPI *scissor)(int32_t x, int32_t y, int32_t w, int32_t h);
  void(VELKANA_GLAPI *matrixMode)(uint32_t mode);
  void(VELKANA_GLAPI *loadIdentity)();
  void(VELKANA_GLAPI *translatef)(float x, float y, float z);
  // Text in the four fonts (alignment 0 left, 1 centred, 2 right).
  int (*textWidth)(int font, const char *text);
  void (*drawText)(int font, int x, int y, int alignment, const char *text);
  void (*drawTextVertical)(int font, int x, int y, int alignment, const char *text);
};

// OpenGL values used by the drawing.
enum : uint32_t {
  VELKANA_GL_POINTS = 0x0000,
  VELKANA_GL_LINES = 0x0001,
  VELKANA_GL_QUADS = 0x0007,
  VELKANA_GL_BLEND = 0x0BE2,
  VELKANA_GL_SCISSOR_TEST = 0x0C11,
  VELKANA_GL_TEXTURE_2D = 0x0DE1,
  VELKANA_GL_MODELVIEW = 0x1700,
};

// Font roles and the line heights of the four fonts.
enum : int {
  VELKANA_AXIS_FONT = 2,
  VELKANA_LEGEND_FONT = 2,
  VELKANA_TITLE_FONT = 2,
  VELKANA_LABEL_FONT = 3,
  VELKANA_HELP_FONT = 2,
};
extern const int g_velkAnaFontHeight[4];
extern const uint8_t g_velkAnaFileColour[VELKANA_MAX_FILES][4];

// The plot rectangle of one frame.
struct VelkAnaLayout {
  int left, top, right, bottom;
  int plotWidth, plotHeight;
};

// One tick of an axis: its value in axis units (bytes, seconds or frames), its position and kind.
struct VelkAnaTick {
  double value;
  int pos;  // y of a vertical tick, x of a horizontal one
  int labelled, medium;
};

// `VelkAna`: the whole analyzer: files, series, analysis-wide values, drawing settings and view.
struct VelkAna {
  VelkAnaFile files[VELKANA_MAX_FILES];
  int fileCount;
  VelkAnaFramePoint *series[2 * VELKANA_MAX_FILES];  // file k raw at 2k, its average at 2k + 1

  float shortestFrame;  // seconds, never above 1
  float duration;       // seconds of the longest file's last frame
  float largestFrame;
  float largestRate;
  int sameRate;
  int legendWidth;
  float niceFrame, niceRate;

  // Drawing settings.
  int pointSize, rawLineWidth, averageLineWidth;
  int smooth, bytesPerFrame, grid, average, peak, colonTime;
  VelkAnaRefLine refs[2];
  uint32_t dotTexture, markerTexture;

  // View state.
  float scale;   // pixels per second
  float offset;  // x of time 0 relative to the plot's left edge
  float pending; // pixels still to scroll
  float vscale;  // pixels per byte
  int stepCap;
  int pressX, pressY;
  int cursor[32];
  int barDrag, barState;
  float grab[5];  // thumb left, thumb right, grab offset, start time, end time
  int barHover;   // 0 none, 1 thumb, 2 left handle, 3 right handle
  int help;
  float frameMax, rateMax;
  int wantsExit;  // Escape with the help panel closed in the last frame
};

// Starting values of every field (files none, settings and view as at start).
void VelkAnaInit(VelkAna *a);
void VelkAnaFree(VelkAna *a);

// Splits a command line into at most `max` words in place: white space separates, a double quote
// runs to the next one and may hold blanks; a word quoted at both ends loses the quotes.
int VelkAnaSplitWords(char *line, char **words, int max);
// Takes the command words in order: "/s" asks for software rendering, "/?" is a fatal usage, any
// other word is loaded as a file; once eight files are loaded the rest is not looked at.
void VelkAnaTakeWords(VelkAna *a, int count, char **words, int *software,
                      void (*load)(VelkAna *a, const char *path));
extern const char g_velkAnaUsage[];
// The characters after the last '/' or '\' (the whole path when there is none).
const char *VelkAnaBaseName(const char *path);

// Appends a file from its frame-size list (the 8-word header of `MediaZarvoFrameSizes`, then the
// entries). Returns 0, loading nothing, when the rate gives no finite frame duration.
int VelkAnaAddFrameSizes(VelkAna *a, const char *path, const uint32_t *list);
// `VelkAnaComputeStats`: the average series and the analysis-wide values.
void VelkAnaComputeStats(VelkAna *a);
// After the window opened: same-rate flag, nice maxima and the scale that fits the duration.
void VelkAnaStartView(VelkAna *a, int clientWidth);

float VelkAnaNiceCeil(float x);
int VelkAnaTimeGridStep(float start, float end, float count, float minimum);  // milliseconds
void VelkAnaFormatTime(const VelkAna *a, char *buffer, size_t size, float seconds, int decimals);
void VelkAnaFormatThousands(char *buffer, size_t size, uint64_t value);
// An axis value as a whole count for its label: truncated, negative and NaN as 0, values past
// 64 bits held at the largest (a nearly flat plot can put ticks beyond any real count).
uint64_t VelkAnaWholeCount(double value);

// The plot rectangle for the client size.
VelkAnaLayout VelkAnaComputeLayout(const VelkAna *a, int width, int height);
// Reference toggles' effect on the axis maxima (frame drawing step 2).
int VelkAnaRefsApply(const VelkAna *a);
void VelkAnaComputeMaxima(VelkAna *a);
// Vertical ticks: returns the count, at most VELKANA_MAX_TICKS.
int VelkAnaVerticalTicks(const VelkAna *a, const VelkAnaLayout &l, VelkAnaTick *ticks);
// Ticks of a horizontal axis: fps 0 for the time axis, else a frame axis of that rate. Sets the
// step in axis units and whether time labels carry one decimal.
int VelkAnaHorizontalTicks(const VelkAna *a, const VelkAnaLayout &l, float fps, VelkAnaTick *ticks,
                           double *step, int *decimals);

// Zoom and scroll limits.
float VelkAnaClampScale(VelkAna *a, int plotWidth);
float VelkAnaClampScroll(VelkAna *a, int plotWidth);
void VelkAnaZoomAt(VelkAna *a, float x, float factor, int plotWidth);

// The interaction of one frame, in the order the frame runs it.
void VelkAnaHandleKeys(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l);
void VelkAnaScrollStep(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l);
// The overview bar's thumb for the visible times.
void VelkAnaThumb(const VelkAna *a, float x0, float x1, int plotWidth, float *u, float *r);
// The overview bar's mouse handling; may consume the left press (clears it in `in`).
void VelkAnaScrollbarInput(VelkAna *a, VelkAnaInput *in, float x0, float y0, float x1, float y1,
                           int plotWidth);
// The frame of file f whose x is nearest to x (earlier on a tie), or -1 when none is in the plot.
int VelkAnaNearestFrame(const VelkAna *a, int f, const VelkAnaLayout &l, int x);
// Cursor lines and labels: sets the cursor frames from the input, fills the lines' x (one per
// file, -1 for none) and returns whether they are drawn.
int VelkAnaCursorLines(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l, int *lineX);
// Labels of the cursor frames (before completion); returns their count.
int VelkAnaMakeLabels(const VelkAna *a, const VelkAnaLayout &l, VelkAnaLabel *labels);
// Completes and places the labels (common label, heights, order, no overlap); returns the count.
int VelkAnaPlaceLabels(VelkAnaLabel *labels, int count, int bottom, int fileCount, int fontHeight);
void VelkAnaSortLabels(VelkAnaLabel *labels, int count);
// After the labels: the first cursor frame goes when the mouse left the press point.
void VelkAnaAfterLabels(VelkAna *a, const VelkAnaInput &in);
// Wheel zoom and dragging the graph.
void VelkAnaWheelAndDrag(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l);

// Help panel lines: key (null for a centred line) and text; returns the count.
struct VelkAnaHelpEntry {
  const char *key;
  const char *text;
};
int VelkAnaHelpLines(const VelkAna *a, VelkAnaHelpEntry *lines, int max);

// Drawing (through the table).
void VelkAnaDrawFrame(VelkAna *a, VelkAnaInput *in, const VelkAnaGfx &g);
void VelkAnaDrawSeries(const VelkAna *a, const VelkAnaGfx &g);
void VelkAnaDrawThickLine(const VelkAnaGfx &g, float x0, float y0, float x1, float y1, float w,
                          const uint8_t *colour);
void VelkAnaDrawDot(const VelkAnaGfx &g, float x, float y, float reach);
void VelkAnaDrawKeyMarker(const VelkAnaGfx &g, float x, float y, float reach);
void VelkAnaFillRect(const VelkAnaGfx &g, float x0, float y0, float x1, float y1);
void VelkAnaDrawScrollbar(VelkAna *a, VelkAnaInput *in, const VelkAnaGfx &g, float x0, float y0,
                          float x1, float y1, int plotWidth, int draw);
void VelkAnaDrawFrameLabels(const VelkAnaGfx &g, VelkAnaLabel *labels, int count, int bottom,
                            const VelkAna *a);
void VelkAnaDrawHelp(const VelkAna *a, const VelkAnaGfx &g, int top, int width);
int VelkAnaMeasureLegend(VelkAna *a, int (*textWidth)(int font, const char *text));
// The 16 x 16 alpha images of the dot and the key marker.
void VelkAnaMakeDotTexture(uint8_t *texels);
void VelkAnaMakeMarkerTexture(uint8_t *texels);

// A pixel position as an int; positions far outside any window are held at +-2^30 so that no
// conversion overflows.
int VelkAnaPixel(double v);

// Fatal errors: shows the text and ends the process (tests replace it).
extern void (*VelkAnaFatal)(const char *text);
