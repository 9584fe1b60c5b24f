// Drawing one frame of the analyzer: axes, ticks, reference and peak lines, the series, cursor
// lines, labels, the overview bar and the help panel, all through the drawing table.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analyzer/velkana.h"

namespace {

// Painted behind the reference line names, to cover axis labels already drawn there.
const uint8_t kBackground[3] = {39, 40, 34};
const uint8_t kRegion[3] = {93, 94, 89};

void Grey(const VelkAnaGfx &g, uint8_t v) { g.color3ub(v, v, v); }

// A 1-pixel line as a thin quad.
void HLine(const VelkAnaGfx &g, float x0, float x1, float y)
{
  VelkAnaFillRect(g, x0, y, x1, y + 1.0f);
}

void VLine(const VelkAnaGfx &g, float x, float y0, float y1)
{
  // Covers the pixel column left of x, while HLine covers the row below y.
  VelkAnaFillRect(g, x - 1.0f, y0, x, y1);
}

// Converts a frame size to the unit of the vertical axis: 4000 bytes at 25 frames per second show
// as 4000 or as 100000.
float ShownSize(const VelkAna *a, int f, float size)
{
  return a->bytesPerFrame ? size : size * a->files[f].framesPerSecond;
}

// Fills rows from left to right and centres the block. VelkAnaComputeLayout repeats the column
// arithmetic to reserve the height, so both must change together.
void Legend(const VelkAna *a, const VelkAnaGfx &g, int width)
{
  const int lh = g_velkAnaFontHeight[VELKANA_LEGEND_FONT];
  const int columnWidth = 80 + a->legendWidth;
  int columns = (width - 40) / columnWidth;
  if (columns < 1)
    columns = 1;
  if (columns > a->fileCount)
    columns = a->fileCount;
  for (int k = 0; k < a->fileCount; ++k) {
    // Two columns of 180 in a width of 1000 start at 500 - 180 = 320 and at 500.
    const int x = k % columns * columnWidth + width / 2 - columns * columnWidth / 2;
    const int y = k / columns * (lh + 4) + 10;
    g.color4ubv(g_velkAnaFileColour[k]);
    HLine(g, float(x), float(x + 50), float(y + lh / 2));
    g.drawText(VELKANA_LEGEND_FONT, x + 60, y, 0, a->files[k].name);
  }
}

// The ticks depend on vscale, so VelkAnaDrawFrame has to set it for this frame first.
void VerticalAxis(const VelkAna *a, const VelkAnaGfx &g, const VelkAnaLayout &l)
{
  VelkAnaTick ticks[VELKANA_MAX_TICKS];
  const int n = VelkAnaVerticalTicks(a, l, ticks);
  const int ah = g_velkAnaFontHeight[VELKANA_AXIS_FONT];
  char text[40];
  for (int i = 0; i < n; ++i) {
    const VelkAnaTick &t = ticks[i];
    // No grid line at zero, because the time axis is drawn there.
    if (a->grid && t.value != 0.0 && (t.labelled || t.medium)) {
      Grey(g, t.labelled ? 90 : 60);
      HLine(g, float(l.left), float(l.right), float(t.pos));
    }
    Grey(g, 255);
    VelkAnaFillRect(g, float(l.left - (t.medium ? 9 : 5)), float(t.pos - 2), float(l.left),
                    float(t.pos + 1));
    if (t.labelled) {
      VelkAnaFormatThousands(text, sizeof text, VelkAnaWholeCount(t.value));
      g.drawText(VELKANA_AXIS_FONT, l.left - 15, t.pos - int(0.66 * ah), 2, text);
    }
  }
}

// Row 0 is time. With one common rate a single frame row follows, taken from file 0; otherwise
// each file gets a row in its own colour. The row spacing must equal AxisRow in the view code,
// which reserves the room.
void HorizontalAxes(const VelkAna *a, const VelkAnaGfx &g, const VelkAnaLayout &l)
{
  const int ah = g_velkAnaFontHeight[VELKANA_AXIS_FONT];
  const int rows = a->sameRate ? 2 : a->fileCount + 1;
  VelkAnaTick ticks[VELKANA_MAX_TICKS];
  char text[48];
  for (int r = 0; r < rows; ++r) {
    const int y = l.bottom + (ah + 20) * r;
    // This is -1 for the time row when rates differ. It is not used as an index there, since
    // ownAxis is false and the rate is taken as 0.
    const int file = a->sameRate ? 0 : r - 1;
    const bool ownAxis = r > 0 && !a->sameRate;
    if (ownAxis)
      g.color4ubv(g_velkAnaFileColour[file]);
    else
      Grey(g, 255);
    VelkAnaFillRect(g, float(l.left - 1), float(y - 1), float(l.right), float(y + 1));
    Grey(g, 255);
    if (ownAxis)
      g.drawText(VELKANA_TITLE_FONT, l.left - 10, y + 5, 2, a->files[file].name);
    else
      g.drawText(VELKANA_LEGEND_FONT, l.left - 23, y + 12, 2, r == 0 ? "Time:" : "Frame:");
    // A rate of 0 asks VelkAnaHorizontalTicks for time steps instead of frame steps.
    const float fps = r == 0 ? 0.0f : a->files[file].framesPerSecond;
    double step;
    int decimals;
    const int n = VelkAnaHorizontalTicks(a, l, fps, ticks, &step, &decimals);
    for (int i = 0; i < n; ++i) {
      const VelkAnaTick &t = ticks[i];
      // Only the time row draws grid lines; the frame rows would add a second set at other
      // positions.
      if (r == 0 && a->grid && t.value != 0.0 && (t.labelled || t.medium)) {
        Grey(g, t.labelled ? 90 : 60);
        VLine(g, float(t.pos), float(l.top), float(l.bottom));
      }
      Grey(g, 255);
      VelkAnaFillRect(g, float(t.pos - 1), float(y), float(t.pos + 2), float(y + (t.medium ? 9 : 5)));
      if (!t.labelled)
        continue;
      // Frame ticks count from zero but are shown from one, so the tick at 100 reads 101. Rounding
      // first keeps a product such as 99.9999 from being cut to 99.
      if (r == 0)
        VelkAnaFormatTime(a, text, sizeof text, float(t.value), decimals);
      else
        VelkAnaFormatThousands(text, sizeof text, VelkAnaWholeCount(std::round(t.value)) + 1);
      g.drawText(VELKANA_AXIS_FONT, t.pos, y + 12, 1, text);
    }
  }
}

void ReferenceLines(const VelkAna *a, const VelkAnaGfx &g, const VelkAnaLayout &l)
{
  if (!VelkAnaRefsApply(a))
    return;
  const int lh = g_velkAnaFontHeight[VELKANA_LEGEND_FONT];
  const int th = g_velkAnaFontHeight[VELKANA_TITLE_FONT];
  for (const VelkAnaRefLine &r : a->refs) {
    if (!r.shown)
      continue;
    // The lines are stored in bytes per second. At 25 frames per second 1321000 becomes 1321000 *
    // 0.04 = 52840 bytes per frame. File 0 can stand for all files because VelkAnaRefsApply allows
    // this mode only when the rates match.
    const float rate = a->bytesPerFrame ? r.rate * a->files[0].secondsPerFrame : r.rate;
    const float y = float(l.bottom) - rate * a->vscale;
    const int y0 = int(y - 0.66f * float(lh));
    g.color3ub(kBackground[0], kBackground[1], kBackground[2]);
    VelkAnaFillRect(g, float(l.left - 168 + th), float(y0), float(l.left - 12),
                    float(int(float(y0) + 1.333f * float(lh))));
    g.color4ubv(r.colour);
    g.drawText(VELKANA_LEGEND_FONT, l.left - 20, y0, 2, r.name);
    g.color4ubv(r.colour);
    HLine(g, float(l.left - 9), float(l.left + l.plotWidth), y);
  }
}

// Works in the shifted coordinates set up by VelkAnaDrawFrame: y is 0 on the time axis and
// negative above it. Blending is needed for the partly transparent colour.
void PeakLines(const VelkAna *a, const VelkAnaGfx &g, const VelkAnaLayout &l)
{
  g.enable(VELKANA_GL_BLEND);
  for (int f = 0; f < a->fileCount; ++f) {
    const uint8_t *c = g_velkAnaFileColour[f];
    g.color4ub(c[0], c[1], c[2], 192);
    HLine(g, 0.0f, float(l.plotWidth), -(ShownSize(a, f, a->files[f].peak) * a->vscale));
  }
  if (!a->smooth)
    g.disable(VELKANA_GL_BLEND);
}

// An entry below zero means the file has no line. File colours are used only when rates differ, as
// the lines then stand at different times.
void CursorLineDraw(const VelkAna *a, const VelkAnaGfx &g, const VelkAnaLayout &l, const int *lineX)
{
  for (int f = 0; f < a->fileCount; ++f) {
    if (lineX[f] < 0)
      continue;
    if (a->sameRate)
      Grey(g, 255);
    else
      g.color4ubv(g_velkAnaFileColour[f]);
    VLine(g, float(lineX[f]), float(l.top), float(l.bottom));
  }
}

}  // namespace

// Starts out null and must be set before anything here can fail. VelkAnaComputeStats and
// VelkAnaDrawFrame return straight after calling it, so they cope with a handler that comes back.
void (*VelkAnaFatal)(const char *text);

// Opens and closes its own primitive, so it must not be called between another begin and end.
void VelkAnaFillRect(const VelkAnaGfx &g, float x0, float y0, float x1, float y1)
{
  g.begin(VELKANA_GL_QUADS);
  g.vertex2f(x0, y0);
  g.vertex2f(x1, y0);
  g.vertex2f(x1, y1);
  g.vertex2f(x0, y1);
  g.end();
}

// Emits twelve vertices into a quad batch the caller has opened: a solid core and a strip on each
// side that fades to nothing. The fade needs blending enabled.
void VelkAnaDrawThickLine(const VelkAnaGfx &g, float x0, float y0, float x1, float y1, float w,
                          const uint8_t *colour)
{
  const float dx = x1 - x0, dy = y1 - y0;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Two equal points have no direction, and the normal below would divide by zero.
  if (len == 0.0f)
    return;
  const float nx = -dy / len, ny = dx / len;
  // The core is one pixel narrower than w, as the strips add the rest. A width of 2 gives h = 0.5
  // and a core 1 pixel wide; a width of 1 leaves only the strips.
  const float h = w / 2.0f - 0.5f;
  const float hx = h * nx, hy = h * ny, fx = 1.22f * nx, fy = 1.22f * ny;
  const uint8_t r = colour[0], gr = colour[1], b = colour[2], a = colour[3];
  g.color4ub(r, gr, b, a);
  g.vertex2f(x0 - hx, y0 - hy);
  g.vertex2f(x1 - hx, y1 - hy);
  g.vertex2f(x1 + hx, y1 + hy);
  g.vertex2f(x0 + hx, y0 + hy);
  // The inner edge of the strip keeps the colour's alpha and the outer edge, 1.22 pixels further
  // out, has alpha 0; interpolation between them smooths the line.
  for (int side = -1; side <= 1; side += 2) {
    const float ex = side * hx, ey = side * hy;
    g.color4ub(r, gr, b, a);
    g.vertex2f(x0 + ex, y0 + ey);
    g.vertex2f(x1 + ex, y1 + ey);
    g.color4ub(r, gr, b, 0);
    g.vertex2f(x1 + ex + side * fx, y1 + ey + side * fy);
    g.vertex2f(x0 + ex + side * fx, y0 + ey + side * fy);
  }
}

// Adds one textured quad to an open batch. The caller binds the dot texture and sets the colour,
// and reach is half the side.
void VelkAnaDrawDot(const VelkAnaGfx &g, float x, float y, float reach)
{
  g.texCoord2f(0.0f, 0.0f);
  g.vertex2f(x - reach, y - reach);
  g.texCoord2f(1.0f, 0.0f);
  g.vertex2f(x + reach, y - reach);
  g.texCoord2f(1.0f, 1.0f);
  g.vertex2f(x + reach, y + reach);
  g.texCoord2f(0.0f, 1.0f);
  g.vertex2f(x - reach, y + reach);
}

void VelkAnaDrawKeyMarker(const VelkAnaGfx &g, float x, float y, float reach)
{
  VelkAnaDrawDot(g, x, y, reach);
}

// Lines of all files go first, then two passes of points, so that dots lie over every line and the
// red key frames over every dot. The caller must have moved the origin to the lower left of the
// plot and set the scissor.
void VelkAnaDrawSeries(const VelkAna *a, const VelkAnaGfx &g)
{
  for (int f = 0; f < a->fileCount; ++f) {
    const uint8_t *c = g_velkAnaFileColour[f];
    for (int s = 0; s < 2; ++s) {
      if (s == 1 && !a->average)
        break;
      const VelkAnaFramePoint *p = a->series[2 * f + s];
      const int n = a->files[f].frameCount;
      uint8_t colour[4];
      // The raw line is the file colour at 90 percent, the average is moved 80 percent towards
      // white: a channel of 150 becomes 135 and 234.
      for (int i = 0; i < 3; ++i)
        colour[i] = s == 0 ? uint8_t(c[i] * 90 / 100) : uint8_t(int((255 - c[i]) * 0.8 + c[i]));
      colour[3] = c[3];
      const float width = float(s == 0 ? a->rawLineWidth : a->averageLineWidth);
      const float fps = a->bytesPerFrame ? 1.0f : a->files[f].framesPerSecond;
      // Negative because screen y grows downwards from the shifted origin.
      const float ys = -a->vscale * fps;
      if (a->smooth) {
        g.enable(VELKANA_GL_BLEND);
        g.begin(VELKANA_GL_QUADS);
        // Each segment joins a frame to the one before it, so a file with one frame draws no line.
        for (int i = 1; i < n; ++i)
          VelkAnaDrawThickLine(g, p[i - 1].time * a->scale + a->offset, p[i - 1].size * ys,
                               p[i].time * a->scale + a->offset, p[i].size * ys, width, colour);
        g.end();
      } else {
        g.disable(VELKANA_GL_BLEND);
        // OpenGL does not accept a line width change between begin and end, so this comes before
        // the batch is opened.
        g.lineWidth(width);
        g.color4ubv(colour);
        g.begin(VELKANA_GL_LINES);
        for (int i = 1; i < n; ++i) {
          g.vertex2f(p[i - 1].time * a->scale + a->offset, p[i - 1].size * ys);
          g.vertex2f(p[i].time * a->scale + a->offset, p[i].size * ys);
        }
        g.end();
      }
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    // In smooth mode key markers reach twice as far as dots, 6 against 3 at the default size, and
    // so show around them. Without smoothing both have the same size and differ by colour.
    const float reach = pass == 0 ? float(a->pointSize) / 2.0f : float(a->pointSize);
    if (a->smooth) {
      g.bindTexture(VELKANA_GL_TEXTURE_2D, a->dotTexture);
      g.enable(VELKANA_GL_TEXTURE_2D);
      g.enable(VELKANA_GL_BLEND);
    } else {
      g.pointSize(float(a->pointSize));
    }
    for (int f = 0; f < a->fileCount; ++f) {
      const VelkAnaFramePoint *p = a->series[2 * f];
      const int n = a->files[f].frameCount;
      const float ys = -a->vscale * (a->bytesPerFrame ? 1.0f : a->files[f].framesPerSecond);
      if (pass == 0)
        g.color4ubv(g_velkAnaFileColour[f]);
      else
        g.color4ub(255, 0, 0, 255);
      g.begin(a->smooth ? VELKANA_GL_QUADS : VELKANA_GL_POINTS);
      for (int i = 0; i < n; ++i) {
        if (pass == 1 && !p[i].key)
          continue;
        const float x = p[i].time * a->scale + a->offset, y = p[i].size * ys;
        if (!a->smooth)
          g.vertex2f(x, y);
        else if (pass == 0)
          VelkAnaDrawDot(g, x, y, reach);
        else
          VelkAnaDrawKeyMarker(g, x, y, reach);
      }
      g.end();
    }
    if (a->smooth)
      g.disable(VELKANA_GL_TEXTURE_2D);
  }
}

// Called twice per frame: with draw 0 it handles input before the plot is drawn, with draw 1 it
// paints the bar after the last change to the view.
void VelkAnaDrawScrollbar(VelkAna *a, VelkAnaInput *in, const VelkAnaGfx &g, float x0, float y0,
                          float x1, float y1, int plotWidth, int draw)
{
  if (!draw) {
    VelkAnaScrollbarInput(a, in, x0, y0, x1, y1, plotWidth);
    return;
  }
  float u, r;
  // Uses the same function as the input handling, so what is drawn and what reacts to the mouse
  // coincide.
  VelkAnaThumb(a, x0, x1, plotWidth, &u, &r);
  const float h = y1 - y0, mid = (y0 + y1) / 2.0f;
  Grey(g, 0);
  VelkAnaFillRect(g, x0, y0, x1, y1);
  g.color3f(0.6f, 0.6f, 0.6f);
  VelkAnaFillRect(g, u, y0, r, y1);
  g.color3f(0.5f, 0.5f, 0.5f);
  // The handles are squares with the bar's height, placed outside the thumb, where
  // VelkAnaScrollbarInput looks for them.
  VelkAnaFillRect(g, u - h, y0, u, y1);
  VelkAnaFillRect(g, r, y0, r + h, y1);
  g.bindTexture(VELKANA_GL_TEXTURE_2D, a->markerTexture);
  g.enable(VELKANA_GL_TEXTURE_2D);
  g.enable(VELKANA_GL_BLEND);
  for (int side = 0; side < 2; ++side) {
    const int handle = side == 0 ? 2 : 3;
    // The numbers are those of barState. A handle being dragged stays lit even when the pointer
    // has left it.
    const bool lit = a->barHover == handle || (a->barDrag && a->barState == handle);
    Grey(g, lit ? 255 : 0);
    const float cx = side == 0 ? u - h / 2.0f : r + h / 2.0f;
    const float s0 = side == 0 ? 1.0f : 0.0f, s1 = 1.0f - s0;  // the left one mirrored
    g.begin(VELKANA_GL_QUADS);
    g.texCoord2f(s0, 0.0f);
    g.vertex2f(cx - 8.0f, mid - 8.0f);
    g.texCoord2f(s1, 0.0f);
    g.vertex2f(cx + 8.0f, mid - 8.0f);
    g.texCoord2f(s1, 1.0f);
    g.vertex2f(cx + 8.0f, mid + 8.0f);
    g.texCoord2f(s0, 1.0f);
    g.vertex2f(cx - 8.0f, mid + 8.0f);
    g.end();
  }
  g.disable(VELKANA_GL_TEXTURE_2D);
  if (!a->smooth)
    g.disable(VELKANA_GL_BLEND);
}

// The array must have room for one label more than count, because VelkAnaPlaceLabels may append a
// common one. The labels also come back reordered and moved.
void VelkAnaDrawFrameLabels(const VelkAnaGfx &g, VelkAnaLabel *labels, int count, int bottom,
                            const VelkAna *a)
{
  const int fh = g_velkAnaFontHeight[VELKANA_LABEL_FONT];
  count = VelkAnaPlaceLabels(labels, count, bottom, a->fileCount, fh);
  char lines[VELKANA_MAX_FILES + 1][4][48];
  int lineCount[VELKANA_MAX_FILES + 1], widths[VELKANA_MAX_FILES + 1];
  for (int i = 0; i < count; ++i) {
    const VelkAnaLabel &lab = labels[i];
    int n = 0;
    char number[32];
    // A field holding -1 is left out; VelkAnaPlaceLabels counts the same fields when it sets the
    // box height, so the two tests must stay alike.
    if (lab.time != -1.0f)
      VelkAnaFormatTime(a, lines[i][n++], 48, lab.time, 2);
    if (lab.frame != -1) {
      VelkAnaFormatThousands(number, sizeof number, uint64_t(lab.frame) + 1);
      std::snprintf(lines[i][n++], 48, "Frame %s", number);
    }
    if (lab.bytes != -1) {
      VelkAnaFormatThousands(number, sizeof number, uint64_t(lab.bytes));
      std::snprintf(lines[i][n++], 48, "%s bytes", number);
    }
    if (lab.bytesPerSecond != -1) {
      VelkAnaFormatThousands(number, sizeof number, uint64_t(lab.bytesPerSecond));
      std::snprintf(lines[i][n++], 48, "%s bytes/sec", number);
    }
    lineCount[i] = n;
    widths[i] = 0;
    for (int k = 0; k < n; ++k) {
      const int w = g.textWidth(VELKANA_LABEL_FONT, lines[i][k]);
      if (w > widths[i])
        widths[i] = w;
    }
  }
  // The common label spans the others: from their leftmost x to their rightmost edge.
  if (count > 1 && labels[0].bytes == -1 && labels[0].bytesPerSecond == -1) {
    // After placing, the common label is at index 0, and it is recognised by having neither byte
    // field.
    int x = labels[1].x, right = labels[1].x + widths[1];
    for (int i = 2; i < count; ++i) {
      if (labels[i].x < x)
        x = labels[i].x;
      if (labels[i].x + widths[i] > right)
        right = labels[i].x + widths[i];
    }
    labels[0].x = x;
    if (right - x - 10 > widths[0])
      widths[0] = right - x - 10;
  }
  // Drawn from the lowest to the highest, so where boxes overlap the upper one stays on top.
  for (int i = count - 1; i >= 0; --i) {
    const VelkAnaLabel &lab = labels[i];
    g.color4ubv(lab.colour);
    VelkAnaFillRect(g, float(lab.x), float(lab.y), float(lab.x + widths[i] + 10),
                    float(lab.y + lab.height));
    g.color3ub(0, 0, 0);
    for (int k = 0; k < lineCount[i]; ++k)
      g.drawText(VELKANA_LABEL_FONT, lab.x + 5, lab.y + k * fh + 5, 0, lines[i][k]);
  }
}

// The panel hangs from the right edge, so the widest line must be known before anything can be
// placed; hence one pass to measure and one to draw.
void VelkAnaDrawHelp(const VelkAna *a, const VelkAnaGfx &g, int top, int width)
{
  VelkAnaHelpEntry lines[16];
  const int n = VelkAnaHelpLines(a, lines, 16);
  const int advance = int(1.3 * g_velkAnaFontHeight[VELKANA_HELP_FONT]);
  // Measuring pass.
  int textWidth = 0, centredWidth = 0;
  for (int i = 0; i < n; ++i) {
    const int w = g.textWidth(VELKANA_HELP_FONT, lines[i].text);
    // A null key marks a centred line, which competes for the full width. Lines with a key, even
    // an empty one, need the key column added.
    int &widest = lines[i].key ? textWidth : centredWidth;
    if (w > widest)
      widest = w;
  }
  const int height = advance * (n + 1);
  // Drawing pass.
  const int w = textWidth + g.textWidth(VELKANA_HELP_FONT, "ESC   ");
  const int content = w > centredWidth ? w : centredWidth;
  // The text ends 50 pixels from the window's right edge and the box 10 pixels further out, hence
  // the width - 40 below.
  const int contentLeft = width - 50 - content;
  g.enable(VELKANA_GL_BLEND);
  g.color4ub(uint8_t(0.9f * 255 + 0.5f), uint8_t(0.92f * 255 + 0.5f), uint8_t(0.88f * 255 + 0.5f), 255);
  VelkAnaFillRect(g, float(contentLeft - 10), float(top + 5), float(width - 40),
                  float(top + 10 + height));
  g.color3f(0.07f, 0.08f, 0.02f);
  const int c = contentLeft + content / 2;
  // Keys are centred on a point one letter into the column; the text starts after the rest of the
  // column's width.
  const int k = c - w / 2 + g.textWidth(VELKANA_HELP_FONT, "E");
  const int textX = k + g.textWidth(VELKANA_HELP_FONT, "SC    ");
  int y = top + 10;
  for (int i = 0; i < n; ++i, y += advance) {
    if (lines[i].key) {
      g.drawText(VELKANA_HELP_FONT, k, y, 1, lines[i].key);
      g.drawText(VELKANA_HELP_FONT, textX, y, 0, lines[i].text);
    } else {
      g.drawText(VELKANA_HELP_FONT, c, y, 1, lines[i].text);
    }
  }
  if (!a->smooth)
    g.disable(VELKANA_GL_BLEND);
}

// Must run after files are added and before VelkAnaStartView and the first layout, which both take
// margins or columns from legendWidth.
int VelkAnaMeasureLegend(VelkAna *a, int (*textWidth)(int font, const char *text))
{
  a->legendWidth = 0;
  for (int f = 0; f < a->fileCount; ++f) {
    const int w = textWidth(VELKANA_LEGEND_FONT, a->files[f].name);
    if (w > a->legendWidth)
      a->legendWidth = w;
  }
  return a->legendWidth;
}

// Fills 16 by 16 opacity values. Since d is half the distance in texels, the disc is solid to 6
// texels from the centre and gone at 8; at 7 texels d is 3.5 and the value 127.
void VelkAnaMakeDotTexture(uint8_t *texels)
{
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      // Measures from texel centres, which keeps the disc symmetric in an even-sized square.
      const float dx = float(j) + 0.5f - 8.0f, dy = float(i) + 0.5f - 8.0f;
      const float d = std::sqrt(dx * dx + dy * dy) / 2.0f;
      texels[i * 16 + j] = d < 3.0f ? 255 : d < 4.0f ? uint8_t(255.0f - (d - 3.0f) * 255.0f) : 0;
    }
}

// Draws a filled diamond. Row 3 and row 13 have one texel at column 8, and each step inwards adds
// one on either side until both halves meet in row 8, columns 3 to 13. The buffer must hold 256
// bytes.
void VelkAnaMakeMarkerTexture(uint8_t *texels)
{
  std::memset(texels, 0, 256);
  for (int i = 0; i <= 5; ++i)
    for (int j = 8 - i; j <= 8 + i; ++j) {
      texels[(3 + i) * 16 + j] = 255;
      texels[(13 - i) * 16 + j] = 255;
    }
}

// The order matters: keys, maxima, limits, scrolling and bar input settle the view first, then
// vscale follows, and only then is anything placed by it. Wheel and drag come after the plot.
void VelkAnaDrawFrame(VelkAna *a, VelkAnaInput *in, const VelkAnaGfx &g)
{
  // One frame gives a duration of 0, and the zoom limit divides by the duration. Two frames in
  // file 0 are enough to make it positive.
  if (a->fileCount == 0 || a->files[0].frameCount < 2) {
    VelkAnaFatal(a->fileCount && a->files[0].frameCount == 1 ? "Zarvo file had only one frame"
                                                            : "Zarvo file had no frames");
    return;
  }
  const int W = in->width, H = in->height;
  // One layout serves the whole frame, because nothing that the keys change enters into it.
  const VelkAnaLayout l = VelkAnaComputeLayout(a, W, H);
  VelkAnaHandleKeys(a, *in, l);
  // Follows the keys, which may just have shown a reference line that the axis must now reach.
  VelkAnaComputeMaxima(a);
  // A window too small for a plot draws only the help and takes no plot input.
  if (l.plotWidth <= 0 || l.plotHeight <= 0) {
    VelkAnaDrawHelp(a, g, l.top, W);
    return;
  }
  // The window may have been resized since the last frame, and the smallest allowed scale depends
  // on the plot width.
  VelkAnaClampScale(a, l.plotWidth);
  VelkAnaScrollStep(a, *in, l);
  // The same 10-pixel threshold as in VelkAnaScrollStep, so a region is highlighted only if
  // releasing the button would try to zoom to it.
  if (in->right.down && std::abs(a->pressX - in->mouseX) > 10) {
    g.color3ub(kRegion[0], kRegion[1], kRegion[2]);
    VelkAnaFillRect(g, float(a->pressX), float(l.top), float(in->mouseX), float(l.bottom));
  }
  VelkAnaDrawScrollbar(a, in, g, float(l.left), float(H - 25), float(l.right), float(H - 5),
                       l.plotWidth, 0);
  // Pixels per byte: a plot 500 high with a maximum of 8000 gives 0.0625.
  a->vscale = float(l.plotHeight) / (a->bytesPerFrame ? a->frameMax : a->rateMax);
  // With differing rates each file's own axis carries its name, so no legend is needed.
  if (a->fileCount > 1 && a->sameRate)
    Legend(a, g, W);
  Grey(g, 255);
  VelkAnaFillRect(g, float(l.left - 1), float(l.top - 2), float(l.left + 1), float(l.bottom));
  VerticalAxis(a, g, l);
  HorizontalAxes(a, g, l);
  Grey(g, 255);
  g.drawTextVertical(VELKANA_TITLE_FONT, l.left - 170, (l.top + l.bottom) / 2, 1,
                     a->bytesPerFrame ? "Bytes per Frame" : "Bytes per Second");
  ReferenceLines(a, g, l);
  // From here to the next loadIdentity, positions are relative to the lower left corner of the
  // plot.
  g.matrixMode(VELKANA_GL_MODELVIEW);
  g.loadIdentity();
  g.translatef(float(l.left), float(l.bottom), 0.0f);
  g.enable(VELKANA_GL_SCISSOR_TEST);
  // The scissor counts from the bottom of the window, unlike the layout: with a height of 800 and
  // l.bottom at 642 it starts at 157.
  g.scissor(l.left, H - l.bottom - 1, l.plotWidth, l.plotHeight);
  if (a->peak)
    PeakLines(a, g, l);
  VelkAnaDrawSeries(a, g);
  g.disable(VELKANA_GL_SCISSOR_TEST);
  // Cursor lines and labels are computed in window coordinates, so the shift has to be undone
  // first.
  g.loadIdentity();
  if (!a->smooth)
    g.disable(VELKANA_GL_BLEND);
  int lineX[VELKANA_MAX_FILES];
  // Must precede VelkAnaMakeLabels, because a double click stores the chosen frames in this call
  // and their labels then appear at once.
  if (VelkAnaCursorLines(a, *in, l, lineX))
    CursorLineDraw(a, g, l, lineX);
  VelkAnaLabel labels[VELKANA_MAX_FILES + 1];
  const int count = VelkAnaMakeLabels(a, l, labels);
  if (count)
    VelkAnaDrawFrameLabels(g, labels, count, l.bottom, a);
  VelkAnaAfterLabels(a, *in);
  // Changes scale and offset after the plot was drawn: the plot shows it in the next frame, the
  // bar painted below already in this one.
  VelkAnaWheelAndDrag(a, *in, l);
  VelkAnaDrawScrollbar(a, in, g, float(l.left), float(H - 25), float(l.right), float(H - 5),
                       l.plotWidth, 1);
  VelkAnaDrawHelp(a, g, l.top, W);
}
