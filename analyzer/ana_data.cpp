// The analyzer's data: command words, per-file frame sizes, statistics and the number texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analyzer/velkana.h"
#include "media/media.h"

// Pixel heights indexed by the VELKANA_*_FONT constants. Axis rows, legend rows, label boxes and
// the help panel are all spaced from them, so a change here moves the layout too.
const int g_velkAnaFontHeight[4] = {9, 14, 18, 24};
// The row index is the file's slot. VelkAnaDrawSeries derives a darker and a paler shade from it
// for the raw and average lines. If VELKANA_MAX_FILES grows, rows not added here are zero, which
// is black with no opacity.
const uint8_t g_velkAnaFileColour[VELKANA_MAX_FILES][4] = {
    {150, 250, 250, 255}, {250, 150, 250, 255}, {250, 250, 150, 255}, {230, 215, 200, 255},
    {100, 100, 250, 255}, {100, 250, 100, 255}, {250, 100, 100, 255}, {120, 130, 140, 255},
};

// Overwrites every field without freeing, so an analyzer that holds files must go through
// VelkAnaFree first or its names and series leak.
void VelkAnaInit(VelkAna *a)
{
  std::memset(a, 0, sizeof *a);
  // VelkAnaAddFrameSizes only lowers this. Files slower than one frame per second leave it at 1,
  // which caps the zoom at 100 / 1 = 100 pixels per second in VelkAnaClampScale.
  a->shortestFrame = 1.0f;
  a->pointSize = 6;
  a->rawLineWidth = 2;
  a->averageLineWidth = 2;
  a->smooth = 1;
  a->bytesPerFrame = 1;
  a->grid = 1;
  a->average = 1;
  a->refs[0] = {1321000.0f, "DVD", "D", "Toggle display of DVD bitrate", {230, 250, 210, 255}, 0};
  a->refs[1] = {5000000.0f, "5MB/s hard drive", "C",
                "Toggle display of 5 MB/s hard drive (consoles) bitrate", {210, 250, 230, 255}, 0};
  a->scale = 25.0f;
  a->vscale = 0.001f;
  a->stepCap = 5;
  // Zero is a valid frame index, so "no frame chosen" needs -1 and the memset above is not enough.
  for (int &c : a->cursor)
    c = -1;
}

// Clearing the count and the series pointers makes a second call free nothing. The maxima and
// duration are kept; VelkAnaInit resets those.
void VelkAnaFree(VelkAna *a)
{
  for (int i = 0; i < a->fileCount; ++i)
    std::free(a->files[i].name);
  for (VelkAnaFramePoint *s : a->series)
    std::free(s);
  a->fileCount = 0;
  std::memset(a->series, 0, sizeof a->series);
}

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits in place: the words point into line, which is cut up with terminators and must outlive
// them. The text "a b.x" /s, quotes included, gives the two words a b.x and /s.
int VelkAnaSplitWords(char *line, char **words, int max)
{
  int count = 0;
  char *p = line;
  while (count < max) {
    while (*p && IsBlank(*p))
      ++p;
    if (!*p)
      break;
    char *start = p;
    bool quoted = false;
    // A quote toggles the state, so blanks inside quotes do not end the word. An unclosed quote
    // runs to the end of the line.
    while (*p && (quoted || !IsBlank(*p))) {
      if (*p == '"')
        quoted = !quoted;
      ++p;
    }
    // Steps on only past a blank. At the end of the line p must stay on the terminator, or the
    // next turn would read beyond it.
    if (*p)
      *p++ = 0;
    size_t n = std::strlen(start);
    // Only a pair enclosing the whole word is removed. The length test stops a lone quote from
    // counting as both ends.
    if (n > 1 && start[0] == '"' && start[n - 1] == '"') {
      start[n - 1] = 0;
      ++start;
    }
    words[count++] = start;
  }
  return count;
}

const char g_velkAnaUsage[] =
    "VelkAna File1 File2  etc.\n   Switches:\n     /s = use software renderer";

// The loop relies on load raising fileCount. A load that adds nothing leaves its slot for the next
// word, and once all slots are filled the remaining words, switches included, are not read.
void VelkAnaTakeWords(VelkAna *a, int count, char **words, int *software,
                      void (*load)(VelkAna *a, const char *path))
{
  for (int i = 0; i < count && a->fileCount < VELKANA_MAX_FILES; ++i) {
    if (std::strcmp(words[i], "/s") == 0)
      *software = 1;
    else if (std::strcmp(words[i], "/?") == 0)
      VelkAnaFatal(g_velkAnaUsage);
    else
      load(a, words[i]);
  }
}

// Returns a pointer into path, not a copy. Both separators count, and a path ending in one gives
// an empty name.
const char *VelkAnaBaseName(const char *path)
{
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}

// The list is a header followed by frameCount 32-bit entries. No length is passed, so the caller
// must make sure all of them are there. Returns 0 with the analyzer unchanged on failure.
// VelkAnaComputeStats must run afterwards to build the average series.
int VelkAnaAddFrameSizes(VelkAna *a, const char *path, const uint32_t *list)
{
  MediaZarvoFrameSizes head;
  std::memcpy(&head, list, sizeof head);
  const uint32_t count = head.frameCount, numerator = head.rateNumerator, divisor = head.rateDivisor;
  const uint32_t *entries = list + sizeof head / 4;
  // A rate with a zero part gives no finite frame duration, and with it no usable scale.
  if (numerator == 0 || divisor == 0 || a->fileCount >= VELKANA_MAX_FILES || count > 0x7FFFFFFFu)
    return 0;
  const float spf = float(divisor) / float(numerator);
  const float fps = float(numerator) / float(divisor);
  if (!std::isfinite(spf) || !std::isfinite(fps) || spf <= 0.0f || fps <= 0.0f)
    return 0;
  // Asks for at least one element, since malloc(0) may return null and would look like a failure.
  VelkAnaFramePoint *raw =
      static_cast<VelkAnaFramePoint *>(std::malloc(sizeof(VelkAnaFramePoint) * (count ? count : 1)));
  const char *base = VelkAnaBaseName(path);
  char *name = static_cast<char *>(std::malloc(std::strlen(base) + 1));
  if (!raw || !name) {
    std::free(raw);
    std::free(name);
    return 0;
  }
  std::strcpy(name, base);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = entries[i];
    raw[i].time = float(i) * spf;
    // The low bit of an entry is the key flag and the rest is the size: 8001 gives size 8000 and
    // key 1.
    raw[i].size = float(e & ~1u);
    raw[i].key = int32_t(e & 1u);
  }
  if (spf <= a->shortestFrame)
    a->shortestFrame = spf;
  VelkAnaFile &f = a->files[a->fileCount];
  f.name = name;
  f.secondsPerFrame = spf;
  f.framesPerSecond = fps;
  f.frameCount = int32_t(count);
  f.peak = 0.0f;
  // Even entries of series hold raw points, odd ones the averages. The count goes up last, when
  // the slot is complete.
  a->series[2 * a->fileCount] = raw;
  ++a->fileCount;
  return 1;
}

// Can be run again after adding files: the averages are replaced and the overall maxima only grow.
// It must come before VelkAnaStartView, which reads duration and both maxima.
void VelkAnaComputeStats(VelkAna *a)
{
  for (int k = 0; k < a->fileCount; ++k) {
    VelkAnaFile &f = a->files[k];
    const VelkAnaFramePoint *raw = a->series[2 * k];
    const int n = f.frameCount;
    VelkAnaFramePoint *avg =
        static_cast<VelkAnaFramePoint *>(std::malloc(sizeof(VelkAnaFramePoint) * (n ? n : 1)));
    if (!avg) {
      VelkAnaFatal("Couldn't allocate memory for the moving average.");
      return;
    }
    // The old average is released only once its replacement exists, so a failed allocation leaves
    // it usable.
    std::free(a->series[2 * k + 1]);
    a->series[2 * k + 1] = avg;
    f.peak = 0.0f;
    // The window sum of whole byte counts stays exact in a double, so sliding it equals summing.
    double sum = 0.0;
    int lo = 0, hi = -1;  // frames lo..hi are in the sum
    for (int i = 0; i < n; ++i) {
      const VelkAnaFramePoint &p = raw[i];
      // Frame times are start times, so the duration ends where the last frame begins: three
      // frames of 0.5 s give 1.0, and a single frame gives 0.
      if (p.time > a->duration)
        a->duration = p.time;
      if (p.size > a->largestFrame)
        a->largestFrame = p.size;
      if (p.size * f.framesPerSecond > a->largestRate)
        a->largestRate = p.size * f.framesPerSecond;
      if (p.size > f.peak)
        f.peak = p.size;
      // The window is cut off at both ends of the file. With 2 frames before and 2 after, frame 5
      // of 10 would average frames 3 to 7, and frame 0 only 0 to 2.
      const int wantHi = i + VELKANA_AVERAGE_AFTER < n - 1 ? i + VELKANA_AVERAGE_AFTER : n - 1;
      const int wantLo = i - VELKANA_AVERAGE_BEFORE > 0 ? i - VELKANA_AVERAGE_BEFORE : 0;
      while (hi < wantHi)
        sum += raw[++hi].size;
      while (lo < wantLo)
        sum -= raw[lo++].size;
      avg[i].time = p.time;
      // Divides by the frames really in the window, so the shortened windows at the ends do not
      // sag.
      avg[i].size = float(sum / double(hi - lo + 1));
      avg[i].key = 0;
    }
  }
}

void VelkAnaStartView(VelkAna *a, int clientWidth)
{
  a->sameRate = 1;
  for (int k = 1; k < a->fileCount; ++k)
    if (a->files[k].secondsPerFrame != a->files[0].secondsPerFrame)
      a->sameRate = 0;
  a->niceFrame = VelkAnaNiceCeil(a->largestFrame);
  a->niceRate = VelkAnaNiceCeil(a->largestRate);
  int left = 180;
  // The same left margin as in VelkAnaComputeLayout; the two must agree for the whole duration to
  // fill the plot. A width of 1230 leaves 1230 - 50 - 180 = 1000 pixels, so 50 s gives 20 pixels
  // per second.
  if (a->fileCount > 1 && !a->sameRate && a->legendWidth + 20 > left)
    left = a->legendWidth + 20;
  a->scale = a->duration > 0.0f ? float(clientWidth - 50 - left) / a->duration : 25.0f;
  a->offset = 0.0f;
}

// Rounds up to an axis maximum, more coarsely as the leading digits grow: 7300 gives 8000, 3100
// gives 3500 and 1234 gives 1301. Zero gives 0.001, which keeps the division for vscale away from
// zero.
float VelkAnaNiceCeil(float value)
{
  double x = value, scale = 1.0;
  // Bounded: no float reaches 10^40, and a non-finite value leaves at once.
  for (int i = 0; i < 40 && x >= 10.0; ++i) {
    x /= 10.0;
    scale *= 10.0;
  }
  double m;
  if (x >= 5.0)
    m = std::ceil(x);
  else if (x >= 2.5)
    m = std::ceil(2.0 * x) / 2.0;
  else
    m = std::ceil(10.0 * x) / 10.0 + 0.001;
  return float(m * scale);
}

// Returns the smallest listed step, in milliseconds, that splits the range into at most count
// parts: 0 to 60 s in 30 parts needs 2 s, so 2000. Beyond half an hour per step it returns one
// hour.
int VelkAnaTimeGridStep(float start, float end, float count, float minimum)
{
  static const int kSteps[] = {100,   200,   500,    1000,   2000,   5000,   10000,
                               20000, 30000, 60000, 120000, 300000, 600000, 1800000};
  float d = (end - start) / count;
  // Written as a negation so that a NaN also falls back to the minimum.
  if (!(d >= minimum))
    d = minimum;
  for (int ms : kSteps)
    if (float(ms) / 1000.0f >= d)
      return ms;
  return 3600000;
}

// The form follows the total duration, not the time being printed, so all labels on an axis look
// alike. With a 400 s duration, 200 s reads 3m20s, or 3:20 in colon form.
void VelkAnaFormatTime(const VelkAna *a, char *buffer, size_t size, float seconds, int decimals)
{
  // With two decimals the whole seconds come from the hundredths, so 1.96 reads 1.96, not 2.96.
  // Held to a range whose hundredths fit, whatever rate a file claims.
  const double t = seconds > 0.0f ? (seconds < 1e13f ? double(seconds) : 1e13) : 0.0;
  const long long hundredths = (long long)(t * 100.0 + 0.5);
  const long long c = (long long)(t * 10.0 + 0.5);
  const long long s = decimals == 2 ? hundredths / 100 : c / 10;
  const int tenths = int(c % 10);
  const long long hours = s / 3600;
  const int minutes = int(s / 60 % 60), secs = int(s % 60);
  const bool colon = a->colonTime && a->duration >= 60.0f;
  int n;
  if (colon && a->duration >= 3600.0f)
    n = std::snprintf(buffer, size, "%lld:%02d:%02d", hours, minutes, secs);
  else if (colon)
    n = std::snprintf(buffer, size, "%d:%02d", minutes, secs);
  else if (a->duration >= 3600.0f)
    n = std::snprintf(buffer, size, "%lldh%dm%d", hours, minutes, secs);
  else if (a->duration >= 60.0f)
    n = std::snprintf(buffer, size, "%dm%d", minutes, secs);
  else
    n = std::snprintf(buffer, size, "%lld", s);
  // snprintf returns the length it wanted, so n can exceed the buffer, and appending at buffer + n
  // would then write outside it.
  if (n < 0 || size_t(n) >= size)
    return;
  if (decimals == 2)
    n += std::snprintf(buffer + n, size - n, ".%02d", int(hundredths % 100));
  else if (decimals == 1)
    n += std::snprintf(buffer + n, size - n, ".%d", tenths);
  if (!colon && n >= 0 && size_t(n) + 1 < size) {
    buffer[n] = 's';
    buffer[n + 1] = 0;
  }
}

// Drops the fraction and limits the result to what 64 bits hold, because casting an out-of-range
// double is undefined. NaN and values below 1 give 0.
uint64_t VelkAnaWholeCount(double value)
{
  if (!(value >= 1.0))
    return 0;
  return value < 18446744073709551616.0 ? uint64_t(value) : UINT64_MAX;
}

// Digits are collected lowest first and written back in reverse, with a comma after each digit
// whose index is a multiple of three: 1234567 gives 1,234,567. A short buffer loses the low digits
// but stays terminated.
void VelkAnaFormatThousands(char *buffer, size_t size, uint64_t value)
{
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value && n < 20);
  size_t o = 0;
  for (int i = n - 1; i >= 0 && o + 1 < size; --i) {
    buffer[o++] = digits[i];
    if (i && i % 3 == 0 && o + 1 < size)
      buffer[o++] = ',';
  }
  if (size)
    buffer[o < size ? o : size - 1] = 0;
}
