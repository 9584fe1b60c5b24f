// The analyzer's view arithmetic: layout, axis ticks, zoom and scroll limits, keys, easing, the
// overview bar's handling, cursor frames and the placement of single-frame labels.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analyzer/velkana.h"

namespace {

// VelkAnaStartView repeats the left and right margins as plain numbers for the first scale, so
// change them together.
const int kLeftMargin = 180, kRightMargin = 50, kTopMargin = 50;
// The row gap that Legend writes as lh + 4.
const int kLegendGap = 4;

int AxisRow() { return g_velkAnaFontHeight[VELKANA_AXIS_FONT] + 20; }

// Brings a positive value into [1, 10): the power of ten and the mantissa 1, 2 or 5. Returns 0
// for values that have none (zero, negative, not finite), so no loop can run away.
int Mantissa(double r, double *power, int *mantissa)
{
  // The mantissa is rounded down, so a step built from it does not exceed the value: 3700 gives
  // power 1000 and mantissa 2, a step of 2000, and 0.03 gives 0.01 and 2.
  if (!(r > 0.0) || !std::isfinite(r))
    return 0;
  double p = 1.0;
  for (int i = 0; i < 400 && r >= 10.0; ++i) {
    r /= 10.0;
    p *= 10.0;
  }
  for (int i = 0; i < 400 && r < 1.0; ++i) {
    r *= 10.0;
    p /= 10.0;
  }
  *power = p;
  *mantissa = r >= 5.0 ? 5 : r >= 2.0 ? 2 : 1;
  return 1;
}

// The label interval from the steps in view.
int IntervalFromSteps(double n)
{
  // Labels thin out as more steps come into view: with 12 steps every fifth is labelled.
  return n < 5 ? 1 : n < 10 ? 2 : n < 20 ? 5 : 10;
}

// The longer marks fall on ten times the power of ten: every second step of 5, every fifth of 2,
// every tenth of 1. Time steps of 10 s and more pass mantissas of 10 and up and use the last rule.
bool Medium(int mantissa, long long k)
{
  if (mantissa == 5)
    return k % 2 == 0;
  if (mantissa == 2)
    return k % 5 == 0;
  return k % 10 == 0;
}

float SeriesSize(const VelkAna *a, int f, float size)
{
  return a->bytesPerFrame ? size : size * a->files[f].framesPerSecond;
}

// Offset limits shared by the clamps: each correction clears the pending scroll.
void KeepOffset(VelkAna *a, int plotWidth)
{
  // The offset lies between plotWidth minus the scaled duration and 0. With scale 20, 100 s and a
  // plot of 1000 pixels that is -1000 to 0. The scale must be clamped beforehand, or content
  // narrower than the plot would get a positive offset.
  if (a->offset > 0.0f) {
    a->offset = 0.0f;
    a->pending = 0.0f;
  }
  if (a->scale * a->duration + a->offset < float(plotWidth)) {
    a->offset = float(plotWidth) - a->scale * a->duration;
    a->pending = 0.0f;
  }
}

}  // namespace

// Casting an out-of-range double to int is undefined, so the value is held to 2^30 either way,
// which also leaves room to add a margin without overflow. NaN gives the lower limit.
int VelkAnaPixel(double v)
{
  const double limit = 1073741824.0;
  if (!(v > -limit))
    return -int(limit);
  return v < limit ? int(v) : int(limit);
}

VelkAnaLayout VelkAnaComputeLayout(const VelkAna *a, int width, int height)
{
  VelkAnaLayout l;
  l.right = width - kRightMargin;
  l.left = kLeftMargin;
  l.top = kTopMargin;
  if (a->fileCount > 1 && a->sameRate) {
    // The count is not capped at the number of files, unlike in Legend, so a row with places left
    // over makes the division below 0 and the plot starts at 40.
    int columns = (width - 40) / (80 + a->legendWidth);
    if (columns < 1)
      columns = 1;
    l.top = (g_velkAnaFontHeight[VELKANA_LEGEND_FONT] + kLegendGap) * (a->fileCount / columns) + 40;
    // Besides the two axis rows, 35 pixels stay free for the overview bar, which ends 5 pixels
    // above the window's edge.
    l.bottom = height - 35 - 2 * AxisRow();
  } else if (a->fileCount > 1) {
    if (a->legendWidth + 20 > l.left)
      l.left = a->legendWidth + 20;
    // One row for time and one per file, as HorizontalAxes draws them when rates differ.
    l.bottom = height - 35 - AxisRow() * (a->fileCount + 1);
  } else {
    l.bottom = height - 35 - 2 * AxisRow();
  }
  // Both sizes can be zero or negative in a small window; callers must test them before dividing
  // or clamping.
  l.plotWidth = l.right - l.left;
  l.plotHeight = l.bottom - l.top;
  return l;
}

// A rate has one height on a bytes-per-second axis. In bytes per frame its height depends on the
// frame rate, so it is defined only if all files share one.
int VelkAnaRefsApply(const VelkAna *a) { return !a->bytesPerFrame || a->sameRate; }

// Starts from the largest values in the data and raises them for reference lines in view, so a
// shown line always fits. Both units are kept up to date, whichever is displayed.
void VelkAnaComputeMaxima(VelkAna *a)
{
  float frame = a->largestFrame, rate = a->largestRate;
  if (VelkAnaRefsApply(a) && a->fileCount > 0)
    for (const VelkAnaRefLine &r : a->refs)
      if (r.shown) {
        if (r.rate * a->files[0].secondsPerFrame > frame)
          frame = r.rate * a->files[0].secondsPerFrame;
        if (r.rate > rate)
          rate = r.rate;
      }
  a->frameMax = VelkAnaNiceCeil(frame);
  a->rateMax = VelkAnaNiceCeil(rate);
}

int VelkAnaVerticalTicks(const VelkAna *a, const VelkAnaLayout &l, VelkAnaTick *ticks)
{
  const int h = l.plotHeight;
  const int n = h > 1000 ? 30 : h > 500 ? 20 : h > 300 ? 15 : h > 200 ? 10 : 5;
  double power;
  int mantissa;
  // Aims at about n steps over the plot: a height of 400 at 0.05 pixels per byte spans 8000 bytes,
  // 8000 / 15 = 533, so the step becomes 500.
  if (!Mantissa(double(h) / double(a->vscale) / n, &power, &mantissa))
    return 0;
  const double step = power * mantissa;
  int count = 0;
  for (int k = 0; k < VELKANA_MAX_TICKS; ++k) {
    const int y = l.bottom + VelkAnaPixel(0.5 - double(k) * step * double(a->vscale));
    // Stops at the top edge. The loop limit also bounds the count to what the caller's array
    // holds.
    if (y <= l.top)
      break;
    // Steps of 5 are too dense here, so only every second is kept and every fourth labelled: with
    // a step of 500, marks stand 1000 apart and labels 2000.
    if (mantissa == 5 && k % 2)
      continue;
    VelkAnaTick &t = ticks[count++];
    t.value = double(k) * step;
    t.pos = y;
    if (mantissa == 5) {
      t.labelled = k % 4 == 0;
      t.medium = 1;
    } else {
      t.labelled = k % 5 == 0;
      t.medium = mantissa == 2 ? k % 5 == 0 : k % 10 == 0;
    }
  }
  return count;
}

// Fills ticks for the visible range only, in seconds if fps is 0 and otherwise in frames, numbered
// from 0. stepOut and decimals describe the axis; returning 0 means that no tick could be placed.
int VelkAnaHorizontalTicks(const VelkAna *a, const VelkAnaLayout &l, float fps, VelkAnaTick *ticks,
                           double *stepOut, int *decimals)
{
  // Inverts x = time * scale + offset for the left and right edges of the plot.
  const double t0 = -double(a->offset) / a->scale;
  const double t1 = (double(l.plotWidth) - a->offset) / a->scale;
  double step, start;
  int mantissa, interval;
  *decimals = 0;
  if (fps == 0.0f) {
    const int ms = VelkAnaTimeGridStep(float(t0), float(t1), 30.0f, 0.0f);
    step = ms / 1000.0;
    if (ms < 1000) {
      mantissa = ms / 100;
      interval = IntervalFromSteps((t1 - t0) / step);
    } else {
      mantissa = ms / 1000;
      // Chosen so labels fall on round times: six steps of 5 s make 30 s, six of 10 s a minute,
      // fifteen of 20 s five minutes, and ten of 30 s also five minutes.
      interval = (ms == 5000 || ms == 10000 || ms == 300000 || ms == 600000) ? 6
                 : ms == 20000                                                 ? 15
                                                                               : 10;
    }
    *decimals = interval * step < 1.0 ? 1 : 0;
    start = t0;
  } else {
    const double v = double(fps) * t1 - double(fps) * t0;
    double r = v / 30.0, power;
    // Steps finer than one frame make no sense; the negation also catches NaN.
    if (!(r >= 1.0))
      r = 1.0;
    if (!Mantissa(r, &power, &mantissa))
      return 0;
    step = power * mantissa;
    interval = IntervalFromSteps(v / step);
    start = double(fps) * t0;
  }
  *stepOut = step;
  if (!std::isfinite(start) || !(step > 0.0))
    return 0;
  const double secondsPerUnit = fps == 0.0f ? 1.0 : 1.0 / double(fps);
  // Ticks are multiples of the step counted from zero, not from the left edge, so marks and labels
  // move with the content while scrolling.
  const double first = std::ceil(start / step);
  // Below 9e15 a double still holds whole numbers exactly and fits a long long; the negated test
  // also turns away NaN and infinity.
  if (!(std::fabs(first) < 9e15))
    return 0;
  long long k = (long long)first;
  int count = 0;
  for (int i = 0; i < VELKANA_MAX_TICKS; ++i, ++k) {
    const double value = double(k) * step;
    const int x = l.left + VelkAnaPixel(value * secondsPerUnit * a->scale + a->offset + 0.5);
    if (x >= l.right)
      break;
    VelkAnaTick &t = ticks[count++];
    t.value = value;
    t.pos = x;
    // Tests the absolute index k, not i, so a given tick keeps its label whatever part is in view.
    t.labelled = k % interval == 0;
    t.medium = Medium(mantissa, k);
  }
  return count;
}

// Allows at most 100 pixels for the shortest frame and at least enough to fill the plot. The lower
// limit is applied last and wins if they conflict. The duration must be above zero. Returns the
// full content width in pixels.
float VelkAnaClampScale(VelkAna *a, int plotWidth)
{
  const float upper = 100.0f / a->shortestFrame;
  if (a->scale > upper)
    a->scale = upper;
  const float lower = float(plotWidth) / a->duration;
  if (a->scale < lower)
    a->scale = lower;
  return a->scale * a->duration;
}

// Returns where the content ends, in pixels from the left of the plot.
float VelkAnaClampScroll(VelkAna *a, int plotWidth)
{
  KeepOffset(a, plotWidth);
  return a->scale * a->duration + a->offset;
}

// Keeps the time under x in place. With scale 20, offset -100 and x 300 that time is 400 / 20 = 20
// s; doubling the scale gives offset 300 - 20 * 40 = -500, and 20 s is again at 300.
void VelkAnaZoomAt(VelkAna *a, float x, float factor, int plotWidth)
{
  const float old = a->scale;
  a->scale = old * factor;
  // The scale is limited before the offset is worked out, so the fixed point holds for the scale
  // really used.
  VelkAnaClampScale(a, plotWidth);
  a->pending = 0.0f;
  a->offset = x - (x - a->offset) / old * a->scale;
  VelkAnaClampScroll(a, plotWidth);
}

// Scroll keys only add to pending; VelkAnaScrollStep then moves the view bit by bit. The toggles
// act at once and also work when there is no room for a plot.
void VelkAnaHandleKeys(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l)
{
  const uint8_t *k = in.keyPressed;
  auto key = [k](char c) { return k[uint8_t(c)] != 0; };
  if (key('B'))
    a->bytesPerFrame = !a->bytesPerFrame;
  if (key('G'))
    a->grid = !a->grid;
  if (key('T'))
    a->colonTime = !a->colonTime;
  if (key('A'))
    a->average = !a->average;
  if (key('P'))
    a->peak = !a->peak;
  // Evaluated after the B key, so it sees the unit just chosen. Keys of lines that cannot be drawn
  // do nothing.
  if (VelkAnaRefsApply(a))
    for (VelkAnaRefLine &r : a->refs)
      if (k[uint8_t(r.key[0])])
        r.shown = !r.shown;
  if (k[VELKANA_KEY_ESCAPE])
    a->help = 0;
  if (k[VELKANA_KEY_F1] || key('H') || k[VELKANA_KEY_SLASH])
    a->help = !a->help;
  if (l.plotWidth <= 0 || l.plotHeight <= 0)
    return;
  const float w = float(l.plotWidth);
  // Moving right lowers the offset, hence the minus sign. Repeated presses add up to several
  // pages.
  if (k[VELKANA_KEY_RIGHT] || k[VELKANA_KEY_PAD6])
    a->pending -= w;
  if (k[VELKANA_KEY_LEFT] || k[VELKANA_KEY_PAD4])
    a->pending += w;
  // The rest of a running scroll is applied first, then the distance to offset 0 becomes the new
  // target: offset -300 with -100 pending becomes -400 with 400 pending.
  if (k[VELKANA_KEY_HOME] || k[VELKANA_KEY_PAD7]) {
    a->offset += a->pending;
    a->pending = 0.0f - a->offset;
  }
  if (k[VELKANA_KEY_END] || k[VELKANA_KEY_PAD1]) {
    // The target here is the offset at which the last frame meets the right edge of the plot.
    a->offset += a->pending;
    a->pending = (w - a->scale * a->duration) - a->offset;
  }
}

void VelkAnaScrollStep(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l)
{
  // Remembered for the region zoom, its highlight and the test that hides labels.
  if (in.left.pressed || in.right.pressed) {
    a->pressX = in.mouseX;
    a->pressY = in.mouseY;
  }
  // Any button change finishes a running scroll at once, so the pointer works on a view that
  // stands still.
  if (in.left.pressed || in.right.pressed || in.left.released || in.right.released) {
    a->offset += a->pending;
    a->pending = 0.0f;
    a->stepCap = 5;
  } else if (a->pending != 0.0f) {
    // Covers 35 percent of the remaining way per sixtieth of a second whatever the frame time: at
    // 30 frames per second it is 1 - 0.65^2, about 58 percent.
    const float f = 1.0f - std::pow(0.65f, in.frameTime * 60.0f);
    int step = int(f * a->pending);
    // The cap grows 5, 8, 13, 20 and so on while it is being hit, so a long scroll starts gently.
    // It falls back to 5 when the scroll ends.
    if (std::abs(step) > a->stepCap) {
      step = step < 0 ? -a->stepCap : a->stepCap;
      a->stepCap = 1 + int(1.5f * float(a->stepCap));
    }
    // One pixel more than the truncated step, so the view still moves when the step is 0.
    const int move = a->pending > 0.0f ? step + 1 : step - 1;
    a->pending -= float(move);
    a->offset += float(move);
    // Ends the scroll instead of letting the one-pixel minimum swing about the target: 0.8 left
    // becomes -0.2 and then 0.
    if (std::fabs(a->pending) < 0.75f)
      a->pending = 0.0f;
    KeepOffset(a, l.plotWidth);
  } else {
    a->stepCap = 5;
  }
  // Zooms to the dragged region in either direction. At scale 20 and offset 0, pixels 200 to 400
  // are 10 s to 20 s; a plot of 1000 pixels then gets scale 100 and offset -1000.
  if (in.right.released && std::abs(a->pressX - in.mouseX) > 10) {
    const float x0 = float((a->pressX < in.mouseX ? a->pressX : in.mouseX) - l.left);
    const float x1 = float((a->pressX < in.mouseX ? in.mouseX : a->pressX) - l.left);
    float t0 = (x0 - a->offset) / a->scale, t1 = (x1 - a->offset) / a->scale;
    if (t0 < 0.0f)
      t0 = 0.0f;
    if (t1 > a->duration)
      t1 = a->duration;
    // A region wholly outside the files has no width to zoom to.
    if (t1 > t0) {
      a->scale = float(l.plotWidth) / (t1 - t0);
      VelkAnaClampScale(a, l.plotWidth);
      a->pending = 0.0f;
      // Uses the clamped scale, so the region's start stays at the left edge even when the zoom
      // limit was reached.
      a->offset = -a->scale * t0;
      KeepOffset(a, l.plotWidth);
    }
  }
}

// Maps the visible times onto the bar: 25 s to 50 s of 100 s on a bar from 0 to 1000 gives 250 to
// 500. Scale and duration must be non-zero.
void VelkAnaThumb(const VelkAna *a, float x0, float x1, int plotWidth, float *u, float *r)
{
  const float t0 = -a->offset / a->scale, t1 = (float(plotWidth) - a->offset) / a->scale;
  *u = x0 + t0 / a->duration * (x1 - x0);
  *r = x0 + t1 / a->duration * (x1 - x0);
}

// barState is 1 for the thumb, 2 and 3 for its left and right handle, and 0 for the track. It is
// fixed at the press and kept until release, so a drag goes on when the pointer leaves the bar.
void VelkAnaScrollbarInput(VelkAna *a, VelkAnaInput *in, float x0, float y0, float x1, float y1,
                           int plotWidth)
{
  float u, r;
  VelkAnaThumb(a, x0, x1, plotWidth, &u, &r);
  const float h = y1 - y0;
  const float mx = float(in->mouseX), my = float(in->mouseY);
  int over = 0;
  if (mx >= u - h && mx < r + h && my >= y0 - 2 && my <= y1 + 5)
    over = mx < u ? 2 : mx > r ? 3 : 1;
  a->barHover = over;
  const bool inside = mx >= x0 && mx < x1 && my >= y0 - 2 && my <= y1 + 5;
  // A drag in progress always continues; a new one needs the pointer on the bar or a handle and
  // the right button up.
  if (!a->barDrag && !(!in->right.down && (inside || over)))
    return;
  if (in->left.pressed) {
    // Clears the press in the caller's input, so later readers in this frame do not act on it as
    // well.
    in->left.pressed = 0;
    const float t0 = -a->offset / a->scale, t1 = (float(plotWidth) - a->offset) / a->scale;
    // Keeps the thumb's edges, the pointer's distance from its left edge and the visible times at
    // the press. The drag is worked out from these, so rounding does not build up.
    a->grab[0] = u;
    a->grab[1] = r;
    a->grab[2] = u - mx;
    a->grab[3] = t0;
    a->grab[4] = t1;
    a->barState = over;
    // A press on the track scrolls one page towards the pointer.
    if (!over)
      a->pending += r > mx ? float(plotWidth) : -float(plotWidth);
    // Set for the track too, which keeps VelkAnaWheelAndDrag from moving the plot while the button
    // is held.
    a->barDrag = 1;
  }
  if (!a->barDrag)
    return;
  const float m = mx + a->grab[2];
  const float span = x1 - x0;
  if (a->barState == 1) {
    const float t = (m - x0) / span * a->duration;
    a->offset = -t * a->scale;
  } else if (a->barState == 2) {
    // The left handle changes the start time and holds the end time. Past the thumb's right edge
    // it has no effect.
    if (a->grab[1] > m) {
      const float t = (m - x0) / span * a->duration;
      if (a->grab[4] > t) {
        // The bar is drawn as wide as the plot, so its span serves as the plot width here.
        a->scale = span / (a->grab[4] - t);
        VelkAnaClampScale(a, plotWidth);
      }
      a->offset = float(plotWidth) - a->grab[4] * a->scale;
    }
  } else if (a->barState == 3) {
    // Adding the thumb's width at the press turns the left edge position into that of the right
    // edge.
    const float right = m + (a->grab[1] - a->grab[0]);
    if (right > a->grab[0]) {
      const float t = (right - x0) / span * a->duration;
      if (t > a->grab[3]) {
        a->scale = span / (t - a->grab[3]);
        VelkAnaClampScale(a, plotWidth);
      }
      a->offset = -a->grab[3] * a->scale;
    }
  }
  // A press on the track skips this, as clearing pending would cancel its page scroll.
  if (a->barState) {
    a->pending = 0.0f;
    VelkAnaClampScroll(a, plotWidth);
  }
  if (in->left.released) {
    a->barDrag = 0;
    a->barState = 0;
  }
}

// Searching, cursor lines and labels all use this one conversion, so they agree on a frame's pixel
// column.
static int FrameX(const VelkAna *a, const VelkAnaLayout &l, float time)
{
  return l.left + VelkAnaPixel(double(time * a->scale + a->offset));
}

// Returns -1 if no candidate frame is in view. At equal distance the left one wins, because the
// right one has to be strictly closer.
int VelkAnaNearestFrame(const VelkAna *a, int f, const VelkAnaLayout &l, int x)
{
  const VelkAnaFramePoint *p = a->series[2 * f];
  const int n = a->files[f].frameCount;
  // The x of the frames grows with their index: the first frame at or right of x and the last
  // one left of it are the only candidates; equal columns resolve to their earliest frame.
  auto firstAtOrRight = [&](int target) {
    int lo = 0, hi = n;
    // The answer stays within lo to hi; a result of n means that all frames lie left of the
    // target.
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (FrameX(a, l, p[mid].time) < target)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  // The far-off start value lets a right-hand frame win when there is none on the left, provided
  // it is less than x + 500 pixels away.
  int best = -1, bestX = -500;
  const int right = firstAtOrRight(x);
  if (right > 0) {
    const int cx = FrameX(a, l, p[right - 1].time);
    const int c = firstAtOrRight(cx);
    if (cx >= l.left && cx <= l.right) {
      best = c;
      bestX = cx;
    }
  }
  if (right < n) {
    const int cx = FrameX(a, l, p[right].time);
    if (cx >= l.left && cx <= l.right && std::abs(cx - x) < std::abs(bestX - x)) {
      best = right;
      bestX = cx;
    }
  }
  return best;
}

// Besides filling lineX it updates the chosen frames: holding the right button clears them, a
// double click sets one per file. Returns 0 when no lines are to be drawn.
int VelkAnaCursorLines(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l, int *lineX)
{
  for (int f = 0; f < VELKANA_MAX_FILES; ++f)
    lineX[f] = -1;
  if (in.right.down) {
    for (int &c : a->cursor)
      c = -1;
    return 0;
  }
  if (a->barDrag)
    return 0;
  int mx = in.mouseX < l.left ? l.left : in.mouseX > l.right ? l.right : in.mouseX;
  for (int f = 0; f < a->fileCount; ++f) {
    const int frame = VelkAnaNearestFrame(a, f, l, mx);
    // Stores 0 rather than -1 when nothing is near, because -1 in the first entry hides the labels
    // of all files.
    if (in.left.doubleClick)
      a->cursor[f] = frame < 0 ? 0 : frame;
    if (frame < 0)
      continue;
    int x = FrameX(a, l, a->series[2 * f][frame].time);
    // Shifts a line right until its column is free, so lines do not cover each other: three files
    // at 400 get 400, 401 and 402.
    for (int g = 0; g < f; ++g)
      if (lineX[g] == x) {
        ++x;
        g = -1;  // look again from the first file
      }
    lineX[f] = x;
  }
  return 1;
}

// Writes one label per file with a chosen frame and skips those left of the plot, so a label's
// index need not be its file's slot.
int VelkAnaMakeLabels(const VelkAna *a, const VelkAnaLayout &l, VelkAnaLabel *labels)
{
  if (a->fileCount == 0 || a->cursor[0] == -1)
    return 0;
  int count = 0;
  for (int f = 0; f < a->fileCount; ++f) {
    const int frame = a->cursor[f];
    if (frame < 0 || frame >= a->files[f].frameCount)
      continue;
    const VelkAnaFramePoint &p = a->series[2 * f][frame];
    const int x = FrameX(a, l, p.time);
    if (x < l.left - 1)
      continue;
    VelkAnaLabel &lab = labels[count++];
    lab.x = x;
    lab.y = l.bottom + VelkAnaPixel(-(SeriesSize(a, f, p.size) * a->vscale));
    lab.height = 0;
    lab.time = p.time;
    lab.frame = frame;
    // Byte counts beyond the label's 31 bits (only claimed rates reach them) show as the largest.
    lab.bytes = p.size < 2147483520.0f ? int32_t(p.size) : INT32_MAX;
    const double perSecond = double(p.size) * a->files[f].framesPerSecond;
    lab.bytesPerSecond = perSecond < 2147483647.0 ? int32_t(perSecond) : INT32_MAX;
    std::memcpy(lab.colour, g_velkAnaFileColour[f], 4);
  }
  return count;
}

// A heapsort by y, topmost first, that needs no extra memory. Labels with equal y may end up in
// either order.
void VelkAnaSortLabels(VelkAnaLabel *labels, int count)
{
  auto sift = [labels](int root, int end) {
    for (;;) {
      int child = 2 * root + 1;
      if (child >= end)
        return;
      if (child + 1 < end && labels[child + 1].y > labels[child].y)
        ++child;
      if (labels[root].y >= labels[child].y)
        return;
      VelkAnaLabel t = labels[root];
      labels[root] = labels[child];
      labels[child] = t;
      root = child;
    }
  };
  // Sifting from the last parent up builds a heap with the largest y at the root; the loop below
  // moves that root to the end and repairs the shorter heap.
  for (int i = count / 2 - 1; i >= 0; --i)
    sift(i, count);
  for (int end = count - 1; end > 0; --end) {
    VelkAnaLabel t = labels[0];
    labels[0] = labels[end];
    labels[end] = t;
    sift(0, end);
  }
}

// Takes out what all labels share, then stacks the boxes without overlap. The array needs one
// spare element, and the returned count includes the common label if one was added.
int VelkAnaPlaceLabels(VelkAnaLabel *labels, int count, int bottom, int fileCount, int fontHeight)
{
  if (count <= 0)
    return 0;
  int common = 0;
  if (fileCount > 1) {
    bool sameTime = true, sameFrame = true;
    for (int i = 1; i < count; ++i) {
      sameTime = sameTime && labels[i].time == labels[0].time;
      sameFrame = sameFrame && labels[i].frame == labels[0].frame;
    }
    if (sameTime || sameFrame) {
      const float time = sameTime ? labels[0].time : -1.0f;
      const int32_t frame = sameFrame ? labels[0].frame : -1;
      for (int i = 0; i < count; ++i) {
        // Shared fields are blanked in the single labels, because the common label now shows them.
        if (sameTime)
          labels[i].time = -1.0f;
        if (sameFrame)
          labels[i].frame = -1;
      }
      VelkAnaLabel &c = labels[count];
      c.x = labels[0].x;
      // Far above any plotted point, so sorting puts it at index 0; its real place is set
      // afterwards.
      c.y = -1000;
      c.time = time;
      c.frame = frame;
      c.bytes = -1;
      c.bytesPerSecond = -1;
      std::memset(c.colour, 255, 4);
      ++count;
      common = 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    VelkAnaLabel &lab = labels[i];
    const int fields = (lab.time != -1.0f) + (lab.frame != -1) + (lab.bytes != -1) +
                       (lab.bytesPerSecond != -1);
    // The 10 pixels are the 5 above and 5 below the text in VelkAnaDrawFrameLabels.
    lab.height = fields * fontHeight + 10;
  }
  VelkAnaSortLabels(labels, count);
  if (common && count > 1)
    labels[0].y = labels[1].y - labels[0].height - 10;
  // Works upwards from the axis and lifts each box clear of the one below. With a bottom of 600
  // and heights of 46, boxes at 580 and 590 move to 508 and 554.
  int limit = bottom;
  for (int i = count - 1; i >= 0; --i) {
    if (labels[i].y + labels[i].height > limit)
      labels[i].y = limit - labels[i].height;
    limit = labels[i].y;
  }
  // Then works downwards and pushes boxes back below the window's top. This pass has the last
  // word, so a stack that is too tall runs over the axis instead.
  int floor = 0;
  for (int i = 0; i < count; ++i) {
    if (labels[i].y < floor)
      labels[i].y = floor;
    floor = labels[i].y + labels[i].height;
  }
  return count;
}

// Hides the labels once the pointer is over 10 pixels from the last press. Resetting the first
// entry is enough, as VelkAnaMakeLabels tests it for all files.
void VelkAnaAfterLabels(VelkAna *a, const VelkAnaInput &in)
{
  const double dx = in.mouseX - a->pressX, dy = in.mouseY - a->pressY;
  if (std::sqrt(dx * dx + dy * dy) > 10.0)
    a->cursor[0] = -1;
}

void VelkAnaWheelAndDrag(VelkAna *a, const VelkAnaInput &in, const VelkAnaLayout &l)
{
  if (in.wheel != 0.0f) {
    // The pending scroll is applied first, since the zoom clears it and would otherwise lose that
    // distance.
    a->offset += a->pending;
    a->pending = 0.0f;
    VelkAnaZoomAt(a, float(in.mouseX - l.left), std::pow(1.3f, in.wheel), l.plotWidth);
  }
  if (in.left.down && !a->barDrag) {
    // Moving the press position along keeps the labels visible while the plot is dragged sideways.
    a->pressX += in.mouseDx;
    a->offset += float(in.mouseDx);
    KeepOffset(a, l.plotWidth);
  }
}

// Entries with a null key are centred, those with an empty key are blank rows in the two-column
// part. The local array limits the full list to 16, so more reference lines or entries need a
// larger one.
int VelkAnaHelpLines(const VelkAna *a, VelkAnaHelpEntry *lines, int max)
{
  VelkAnaHelpEntry all[16];
  int n = 0;
  if (!a->help) {
    all[n++] = {nullptr, "Press F1 or H for help"};
  } else {
    all[n++] = {"A", "Toggle 1-second moving average on/off"};
    all[n++] = {"P", "Toggle peak bitrate indicator on/off"};
    all[n++] = {"B", "Show Y-axis as bytes/frame or as bytes/second"};
    all[n++] = {"G", "Toggle grid on/off"};
    all[n++] = {"T", "Toggle between time formats (e.g. 3m20s or 3:20)"};
    all[n++] = {"", ""};
    for (const VelkAnaRefLine &r : a->refs)
      all[n++] = {r.key, r.help};
    all[n++] = {"ESC", "Exit"};
    all[n++] = {nullptr, ""};
    all[n++] = {nullptr, "Right-drag to select a zoom region"};
    all[n++] = {nullptr, "Double-click to view single-frame stats"};
  }
  if (n > max)
    n = max;
  std::memcpy(lines, all, sizeof(VelkAnaHelpEntry) * size_t(n));
  return n;
}
