// The player's switches, screen-saver arguments, drawn size, version dates and the pure
// arithmetic of its bar, seek, checkerboard, statistics and summary.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/foundation.h"
#include "tools/zarvoplay.h"

// Turns the switch text into the settings the player runs on, and does the number work behind its
// picture size, date check, seek bar, statistics and summary. The text must be set up with
// ZarvoPlayInitText before it is appended to or parsed, and an append may move it. Parsing takes
// switches out of the text in a fixed order, because some letters are read in two forms and later
// switches override earlier fields. The remaining functions keep no state between calls: they work
// from their arguments and write into buffers the caller owns.
PlayerSettings g_playerSettings;

// An earlier buffer is not released here, so call this once or after ZarvoPlayFreeSettings. The 64
// spare bytes let short parts be appended without a reallocation.
void ZarvoPlayInitText(PlayerSettings *s, const char *builtIn)
{
  s->capacity = std::strlen(builtIn) + 64;
  s->text = static_cast<char *>(std::malloc(s->capacity));
  std::memcpy(s->text, builtIn, std::strlen(builtIn) + 1);
}

// The switch text grows to whatever is appended, so no part of a long line is lost.
void ZarvoPlayAppendText(PlayerSettings *s, const char *part)
{
  size_t have = std::strlen(s->text), add = std::strlen(part);
  // The 2 covers the separating space and the terminator.
  if (have + add + 2 > s->capacity) {
    s->capacity = have + add + 64;
    s->text = static_cast<char *>(std::realloc(s->text, s->capacity));
  }
  // The space overwrites the old terminator, and the copy of add + 1 bytes brings the new one. An
  // empty text gets no leading space.
  if (have)
    s->text[have++] = ' ';
  std::memcpy(s->text + have, part, add + 1);
}

void ZarvoPlayFreeSettings(PlayerSettings *s)
{
  std::free(s->text);
  std::free(s->savedList);
  // Clearing both pointers makes a second call harmless, since freeing null does nothing.
  s->text = s->savedList = nullptr;
}

static int Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The letter must be passed in upper case, because only the text side is folded. The test of p[1]
// skips a slash that ends the text.
static int HasSwitchLetter(const char *text, int letter)
{
  for (const char *p = std::strchr(text, '/'); p; p = std::strchr(p + 1, '/'))
    if (p[1] && Upper(p[1]) == letter)
      return 1;
  return 0;
}

// Edits the text in place. With "/L2" before and "/L5/S" appended, "/L5" is cut and "/S" remains.
void ZarvoPlayMergeQuickSwitches(char *appended, const char *before)
{
  char *p = appended;
  while ((p = std::strchr(p, '/')) != nullptr) {
    if (p[1] && HasSwitchLetter(before, Upper(p[1]))) {
      // The cut runs up to the next space or slash. p stays where it is afterwards, so a switch
      // that moves into its place is examined too.
      char *end = p + 2;
      while (*end && *end != ' ' && *end != '/')
        end++;
      std::memmove(p, end, std::strlen(end) + 1);
    } else {
      p++;
    }
  }
}

int ZarvoPlayParseSwitches(PlayerSettings *s)
{
  char *t = s->text;
  // Taken before all others so that the stored switches are in the text when the rest are read.
  // The same letter is read once more near the end, with a number, as drawType.
  if (UtilTakeFlagSwitch(t, '!')) {
    // Read with room for the longest string the launcher's dialog stores, so nothing is cut.
    std::vector<char> quick(LAUNCHER_SWITCHES_SIZE, 0);
    LauncherRegReadString("Velkstudio", "ZarvoQuickPlay", "", quick.data(),
                          LAUNCHER_SWITCHES_SIZE);
    // Must come before the append: t may hold only the explicit switches here, or the quick ones
    // would find themselves and be removed.
    ZarvoPlayMergeQuickSwitches(quick.data(), t);
    ZarvoPlayAppendText(s, quick.data());
    // The append may have reallocated the text, which leaves the old t dangling.
    t = s->text;
  }
  // The extreme default stands for "no number given", so that /L0 differs from no /L at all. A
  // bare /L then means endless, and no /L means one play.
  s->loops = UtilTakeIntSwitch(t, 'L', -0x7fffffff);
  if (s->loops == -0x7fffffff)
    s->loops = UtilTakeFlagSwitch(t, 'L') ? 0 : 1;
  s->listLoops = 1;
  s->owner = UtilTakeInt64Switch(t, '#', 0);
  s->openFlags = 0;
  s->presentInterval = 1;
  if (UtilTakeRatioSwitch(t, 'F', &s->rateNumerator, &s->rateDivisor, -1, -1)) {
    s->openFlags |= ZOF_RATE_OVERRIDE;
    // Cross-multiplying tests for more than 61 frames/sec without a division: 60000/1001 compares
    // 60000 with 61061 and keeps the interval at 1, while 62/1 sets it to 0.
    if (int64_t(s->rateNumerator) > 61 * int64_t(s->rateDivisor))
      s->presentInterval = 0;
  } else if (UtilTakeFlagSwitch(t, 'F')) {
    s->rateNumerator = s->rateDivisor = 0;
    s->openFlags |= ZOF_RATE_OVERRIDE;
    s->presentInterval = 0;
  }
  char tracks[256];
  s->trackCount = 0;
  s->tracksGiven = UtilTakeTextSwitch(t, 'T', tracks, sizeof tracks, "");
  if (s->tracksGiven) {
    // Set by the presence of /T alone, so a list without digits still counts as a track list, with
    // trackCount 0.
    s->openFlags |= ZOF_TRACK_LIST;
    // Anything but a digit separates numbers, so "1,3;5" gives 1, 3 and 5. Numbers after the
    // eighth are ignored.
    for (const char *p = tracks; *p && s->trackCount < 8;) {
      if (*p >= '0' && *p <= '9') {
        int32_t v = 0;
        // Unsigned arithmetic makes an overlong number wrap, where a signed overflow would be
        // undefined.
        while (*p >= '0' && *p <= '9')
          v = int32_t(uint32_t(v) * 10 + uint32_t(*p++ - '0'));
        s->tracks[s->trackCount++] = v;
      } else {
        p++;
      }
    }
  }
  s->readSpeed = UtilTakeIntSwitch(t, 'M', 0);
  if (s->readSpeed)
    s->openFlags |= ZOF_READ_RATE_LIMIT;
  s->readAhead = UtilTakeInt64Switch(t, 'E', -1);
  // Here -1 means not given, so an explicit 0 is still passed on with its flag, unlike /M, where 0
  // means no limit.
  if (s->readAhead != -1)
    s->openFlags |= ZOF_IO_BUFFER_SIZE;
  s->disabled = UtilTakeIntSwitch(t, 'U', 0);
  int32_t style = UtilTakeIntSwitch(t, 'I', 0);
  // The last two digits are the style and the hundreds put the window on top: 102 gives style 2
  // and onTop 1.
  s->windowStyle = style % 100;
  s->onTop = style / 100 != 0;
  s->soundOutput = UtilTakeIntSwitch(t, 'Z', 0);
  s->summary = UtilTakeFlagSwitch(t, 'S');
  s->stats = UtilTakeFlagSwitch(t, 'Q');
  s->pauseOnFocus = UtilTakeFlagSwitch(t, 'J');
  s->blackScreen = UtilTakeFlagSwitch(t, 'R');
  // Has to follow the reading of /I, whose style it overrides.
  if (s->blackScreen)
    s->windowStyle = 2;
  s->hideCursor = UtilTakeFlagSwitch(t, 'C');
  static const struct {
    char letter;
    uint32_t flag;
  } kFlags[] = {{'N', ZOF_NO_SKIP}, {'G', ZOF_NO_PRELOAD}, {'P', ZOF_PRELOAD},
                {'K', ZOF_NO_BACKGROUND_IO}};
  for (const auto &f : kFlags)
    if (UtilTakeFlagSwitch(t, f.letter))
      s->openFlags |= f.flag;
  // Each decimal digit is a separate choice. 0 gives alpha over the checkerboard, 10000 turns both
  // off, 1000 adds copied alpha and drops the checkerboard, and 100 adds grayscale.
  int32_t a = UtilTakeIntSwitch(t, 'A', 0);
  s->checkerboard = 1;
  if ((a / 10000) % 10 == 0)
    s->openFlags |= ZOF_ALPHA;
  else
    s->checkerboard = 0;
  if ((a / 1000) % 10) {
    s->openFlags |= ZOF_COPY_ALPHA;
    s->checkerboard = 0;
  }
  if ((a / 100) % 10)
    s->openFlags |= ZOF_GRAYSCALE;
  s->maxNits = UtilTakeIntSwitch(t, '$', 80);
  s->x = UtilTakeIntSwitch(t, 'X', -3000);
  s->y = UtilTakeIntSwitch(t, 'Y', -3000);
  // A bad ratio only clears ok. Parsing goes on, so the remaining switches are still taken out of
  // the text.
  int ok = 1;
  if (UtilTakeRatioSwitch(t, 'W', &s->wNumerator, &s->wDivisor, 0, 0) && s->wDivisor <= 0)
    ok = 0;
  if (UtilTakeRatioSwitch(t, 'H', &s->hNumerator, &s->hDivisor, 0, 0) && s->hDivisor <= 0)
    ok = 0;
  s->displayWidth = UtilTakeIntSwitch(t, 'D', 0);
  s->displayHeight = UtilTakeIntSwitch(t, 'B', 0);
  s->drawType = UtilTakeIntSwitch(t, '!', 0);
  s->subtitles[0] = 0;
  UtilTakeTextSwitch(t, 'O', s->subtitles, sizeof s->subtitles, "");
  char ignored[256];
  // The value is dropped; reading it keeps the switch from staying among the file names.
  UtilTakeTextSwitch(t, '+', ignored, sizeof ignored, "");
  return ok;
}

// Ignores a closing quote and the case of the extension. The length test keeps the pointer inside
// short names.
int ZarvoPlayIsScreenSaverName(const char *path)
{
  size_t n = std::strlen(path);
  if (n && path[n - 1] == '"')
    n--;
  return n >= 4 && _strnicmp(path + n - 4, ".SCR", 4) == 0;
}

// Only the first argument counts. No argument or an unknown letter gives 1, S gives 2, C gives 3,
// and P gives the number after it: "/p 1234" returns 1234, or 0 without digits.
intptr_t ZarvoPlayParseSaverArgs(const char *line)
{
  const char *p = line;
  while (*p && *p != '-' && *p != '/')
    p++;
  if (!*p)
    return 1;
  switch (Upper(p[1])) {
  case 'C':
    return 3;
  case 'S':
    return 2;
  case 'P': {
    p += 2;
    while (*p && !(*p >= '0' && *p <= '9'))
      p++;
    intptr_t v = 0;
    while (*p >= '0' && *p <= '9')
      v = v * 10 + (*p++ - '0');
    return v;
  }
  default:
    return 1;
  }
}

// One side of the drawn size: negative numerators scale the file, -1 takes the screen.
static int64_t DrawnSide(int32_t numerator, int32_t divisor, int32_t file, int32_t screen)
{
  // Needs a divisor above 0, which ZarvoPlayParseSwitches demands of any ratio given. For a side
  // of 640, -3/2 gives 960 and -1/2 gives 320; a positive 300/1 gives 300, and 0/0 keeps 640.
  if (numerator < 0)
    return numerator == -1 && divisor == 1 ? screen
                                            : int64_t(file) * -int64_t(numerator) / divisor;
  if (numerator > 0 && divisor > 0)
    return numerator / divisor;
  return file;
}

int ZarvoPlayDrawnSize(const PlayerSettings *s, int32_t w, int32_t h, int32_t sw, int32_t sh,
                       int32_t *outW, int32_t *outH)
{
  int64_t dw, dh;
  // When both sides ask for the screen, the picture is fitted with its proportions kept; otherwise
  // each side is worked out alone. 1920 x 800 on 1280 x 1024 first gets width 2457, which is too
  // wide, so it becomes 1280 x 533.
  if (s->wNumerator == -1 && s->wDivisor == 1 && s->hNumerator == -1 && s->hDivisor == 1 &&
      w > 0 && h > 0) {
    dh = sh;
    dw = int64_t(sh) * w / h;
    if (dw > sw) {
      dw = sw;
      dh = int64_t(h) * sw / w;
    }
  } else {
    dw = DrawnSide(s->wNumerator, s->wDivisor, w, sw);
    dh = DrawnSide(s->hNumerator, s->hDivisor, h, sh);
  }
  // The upper limit keeps eight times either side within 32 bits. On failure the outputs are left
  // untouched.
  if (dw < 1 || dh < 1 || dw > 0x7fffffff / 8 || dh > 0x7fffffff / 8)
    return 0;
  *outW = int32_t(dw);
  *outH = int32_t(dh);
  return 1;
}

// Only the year and month are carried, so a result may name a day its month lacks, such as 02-30.
// That is enough for comparing as text, which the zero-padded fields make equal to date order.
void ZarvoPlayVersionDates(int year, int month, int day, char monthsBack[16], char weekBack[16])
{
  int y = year, m = month - 2;
  if (m < 1) {
    m += 12;
    y--;
  }
  std::snprintf(monthsBack, 16, "%04d-%02d-%02d", y % 10000, m, day % 100);
  y = year;
  m = month;
  int d = day - 7;
  if (day <= 7) {
    // The previous month counts as 30 days: day 5 becomes day 28 of the month before.
    d = day + 23;
    if (--m < 1) {
      m = 12;
      y--;
    }
  }
  std::snprintf(weekBack, 16, "%04d-%02d-%02d", y % 10000, m, d % 100);
}

// Must keep the zero-padded form, since it is compared with strcmp.
static const char kBuildDate[] = "2023-08-23";

int ZarvoPlayVersionCheckDueOn(int year, int month, int day, const char *noCheck,
                               const char *lastCheck)
{
  // An empty value or one starting with 0 leaves the check on; anything else turns it off.
  if (noCheck[0] && noCheck[0] != '0')
    return 0;
  char a[16], b[16];
  ZarvoPlayVersionDates(year, month, day, a, b);
  if (std::strcmp(kBuildDate, a) >= 0)
    return 0;
  // Due only if the last check is earlier than a week back. An empty lastCheck sorts before every
  // date, so it counts as due.
  return std::strcmp(lastCheck, b) < 0;
}

// Frames count from 1: the first lands at 7 and the last at width - 9. With width 656 and 101
// frames, frame 51 gives 7 + 640 * 50 / 100 = 327. Fewer than two frames would divide by zero.
int32_t ZarvoPlayMarkerX(int32_t width, uint32_t frame, uint32_t frames)
{
  if (frames < 2)
    return 7;
  return int32_t(7 + int64_t(width - 16) * (int64_t(frame) - 1) / (int64_t(frames) - 1));
}

// Unlike the marker this adds no margin and takes target as counted from 0: 0 gives 0 and frames -
// 1 gives width - 16.
int32_t ZarvoPlaySeekTargetX(int32_t width, uint32_t target, uint32_t frames)
{
  if (frames < 2)
    return 0;
  return int32_t(int64_t(width - 16) * target / (int64_t(frames) - 1));
}

uint32_t ZarvoPlaySeekFromColumn(uint32_t frames, int32_t column, int32_t width)
{
  if (width <= 8)
    return 1;
  // Column 8, where the white line starts, maps to frame 1. With 100 frames and width 208, column
  // 108 gives 10099 / 200 + 1 = 51. Columns outside the bar are clamped to the first or last
  // frame.
  int64_t v = (int64_t(frames) * (column - 8) + (width - 8) / 2 - 1) / (width - 8) + 1;
  return v < 1 ? 1 : v > int64_t(frames) ? frames : uint32_t(v);
}

void ZarvoPlayDrawCheckerboard(uint8_t *pixels, int32_t pitch, int32_t width, int32_t height,
                               int dark)
{
  const uint32_t shades[2][2] = {{224, 255}, {32, 48}};
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *p = pixels + int64_t(pitch) * y;
    for (int32_t x = 0; x < width; ++x, p += 4) {
      // Bit 3 of x ^ y flips every 8 pixels along either axis, which makes 8 x 8 squares.
      uint32_t shade = shades[dark ? 1 : 0][((y ^ x) & 8) ? 1 : 0];
      // Alpha weighs the stored colour against the square: colour 100 with alpha 128 over shade
      // 224 gives 161. The alpha byte itself is not changed.
      uint32_t alpha = p[3];
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t((p[c] * alpha + shade * (255 - alpha)) / 255);
    }
  }
}

// Fills from x0 up to but not including x1, without clipping. Pitch is in bytes, while x counts
// 4-byte pixels.
static void FillRow(uint8_t *bits, int32_t pitch, int32_t row, int32_t x0, int32_t x1,
                    uint32_t colour)
{
  uint32_t *p = reinterpret_cast<uint32_t *>(bits + int64_t(pitch) * row);
  for (int32_t x = x0; x < x1; ++x)
    p[x] = colour;
}

// Rows are not clipped, so height must be at least 13, and frame must count from 1 for the marker
// to stay on the bar.
void ZarvoPlayDrawProgressBar(uint8_t *bits, int32_t width, int32_t height, int32_t pitch,
                              uint32_t frame, uint32_t frames, int seeking)
{
  const uint32_t black = 0xff000000u, white = 0xffffffffu;
  // The line lies on rows height-8 and height-7, framed in black; the marker spans
  // rows height-13 to height-2.
  auto row = [](int32_t r) { return r; };
  for (int32_t r = height - 9; r <= height - 6; ++r) {
    int32_t y = row(r);
    bool edge = r == height - 9 || r == height - 6;
    // Black goes first and white is inset by one pixel, which leaves the black ends of the frame
    // standing.
    FillRow(bits, pitch, y, 7, width - 7, black);
    if (!edge)
      FillRow(bits, pitch, y, 8, width - 8, white);
  }
  int32_t mx = ZarvoPlayMarkerX(width, frame, frames);
  for (int32_t r = height - 13; r <= height - 2; ++r) {
    int32_t y = row(r);
    bool edge = r == height - 13 || r == height - 2;
    uint32_t *p = reinterpret_cast<uint32_t *>(bits + int64_t(pitch) * y);
    for (int32_t x = mx; x < mx + 4 && x < width; ++x) {
      // While seeking, the side columns are left as they were, so the marker shows only its two
      // white columns between the black caps.
      bool side = x == mx || x == mx + 3;
      if (edge)
        p[x] = black;
      else if (!side)
        p[x] = white;
      else if (!seeking)
        p[x] = black;
    }
  }
}

void ZarvoPlayFormatStats(char *text, size_t size, const ZarvoRealtimeStats *st, int hdr,
                          int32_t exposure)
{
  // An elapsed time of 0 would divide by zero below, so it counts as 1.
  uint64_t t = st->elapsed ? st->elapsed : 1;
  // Tenths of a frame per second from milliseconds: 125 frames in 5000 ms give 250, printed as
  // 25.0.
  uint64_t fps = uint64_t(st->frames) * 10000 / t;
  // Adding 1 to both sides avoids dividing by an empty target; the 5 rounds to the nearest
  // percent. 49 of 99 gives 50.
  uint64_t buf = ((st->buffered + 1) * 1000 / (st->targetFill + 1) + 5) / 10;
  auto pc = [t](uint64_t v) { return int(v * 100 / t); };
  int n = std::snprintf(
      text, size,
      "Fr: %i, FPS: %i.%0i, Buf: %i%%, Vid: %i%%, Aud: %i%%, Blit: %i%%, Read: %i%%, Back: "
      "%i%%, Rate: %i",
      int(st->previousFrame), int(fps / 10), int(fps % 10), int(buf), pc(st->videoDecode),
      pc(st->audioDecode), pc(st->blit), pc(uint64_t(st->foregroundRead) + st->backgroundRead),
      pc(st->backgroundRead), int(st->dataRate));
  // snprintf returns the length it wanted, so the exposure is appended only if the line was not
  // cut.
  if (hdr && n > 0 && size_t(n) < size) {
    // Exposure is in quarter steps, shown in tenths: 3 becomes 0.7. The sign is printed apart,
    // since -2 would otherwise lose it in the whole part 0.
    int32_t mag = (exposure < 0 ? -exposure : exposure) * 10 / 4;
    std::snprintf(text + n, size - size_t(n), ", Expo: 2**%s%i.%0i", exposure < 0 ? "-" : "",
                  int(mag / 10), int(mag % 10));
  }
}

// A rate or percentage held in tenths, as "%i.%01i".
static const char *Tenths(char *dest, uint64_t v)
{
  // Truncates rather than rounds, and needs 32 bytes at dest. Returning dest lets the call stand
  // as a printf argument.
  std::snprintf(dest, 32, "%i.%01i", int(v / 10), int(v % 10));
  return dest;
}

int ZarvoPlayWriteSummary(char *text, size_t size, const ZarvoSummary *s, int dib,
                          int32_t screenW, int32_t screenH)
{
  // Written before the early return so the caller gets an empty string; size must be at least 1.
  text[0] = 0;
  if (!s->framesDecoded)
    return 0;
  // A playback time of 0 counts as 1 ms; every product is 64-bit.
  uint64_t t = s->sinceFirstFrame ? s->sinceFirstFrame : 1;
  char fileRate[32], played[32], obtained[32], pv[32], pa[32], pb[32], pr[32], pi[32], pg[32];
  char total[64], open[64], slow[32], slow2[32], second[128];
  // Scaled by 10 before dividing: 30000/1001 gives 299, shown as 29.9.
  Tenths(fileRate, s->fileRateDivisor ? uint64_t(s->fileRateNumerator) * 10 / s->fileRateDivisor
                                      : 0);
  if (s->rateNumerator && s->rateDivisor)
    Tenths(played, uint64_t(s->rateNumerator) * 10 / s->rateDivisor);
  else
    std::snprintf(played, sizeof played, "As fast as possible");
  Tenths(obtained, uint64_t(s->framesDecoded) * 10000 / t);
  Tenths(pv, uint64_t(s->videoDecode) * 1000 / t);
  Tenths(pa, uint64_t(s->audioDecode) * 1000 / t);
  Tenths(pb, uint64_t(s->blit) * 1000 / t);
  Tenths(pr, (uint64_t(s->foregroundRead) + s->backgroundRead) * 1000 / t);
  Tenths(pi, uint64_t(s->foregroundRead) * 1000 / t);
  Tenths(pg, uint64_t(s->backgroundRead) * 1000 / t);
  UtilFormatDuration(total, sizeof total, s->sinceFirstFrame);
  UtilFormatDuration(open, sizeof open, s->openDuration);
  // 10000 over milliseconds is a rate in tenths: a 40 ms interval shows as 25.0.
  Tenths(slow, 10000 / uint64_t(s->longestInterval ? s->longestInterval : 1));
  // Stays empty after a single frame, when there is no second slowest one to report.
  second[0] = 0;
  if (s->framesDecoded > 1)
    std::snprintf(second, sizeof second, "Second slowest frame: %i (%s frames/sec)\n",
                  int(s->secondFrame),
                  Tenths(slow2, 10000 / uint64_t(s->secondInterval ? s->secondInterval : 1)));
  // The arguments must follow the order of the format, and the casts match %i and %llu, because
  // variadic arguments are not converted to fit.
  std::snprintf(
      text, size,
      "Video: %i x %i at %s frames/sec\nTotal frames: %i\n\nTotal frames played: %i\nFrame rate "
      "played: %s\nFrame rate obtained: %s frames/sec\nSkipped frames: %i\nSkipped blits: "
      "%i\nSound skips: %i\n\nPercentage spent decompressing video: %s\nPercentage spent "
      "decompressing audio: %s\nPercentage spent blitting: %s\nPercentage spent reading: "
      "%s\nPercentage spent reading while idle: %s\nPercentage spent reading in background: "
      "%s\nSpeed of playback device: %llu bytes/sec\n\nTotal playback time: %s\nTotal open "
      "time: %s\nSlowest frame: %i (%s frames/sec)\n%s\nAverage data rate: %i\nAverage frame "
      "size: %i\nPeak data rate: %llu bytes/sec (frame: %i)\n\nTotal memory used: %llu\nTotal "
      "input memory: %llu\nHighest input memory used: %llu\n\nBlitting style: %s\nVideo mode: "
      "%i x %i\n",
      int(s->width), int(s->height), fileRate, int(s->framesWritten), int(s->framesDecoded),
      played, obtained, int(s->skipped), int(s->reserved1), int(s->resyncs), pv, pa, pb, pr, pi,
      pg, static_cast<unsigned long long>(s->readSpeed), total, open, int(s->longestFrame), slow,
      second, int(s->averageDataRate), int(s->averageFrameSize),
      static_cast<unsigned long long>(s->largestWindow), int(s->windowStartFrame),
      static_cast<unsigned long long>(s->bytesAllocated),
      static_cast<unsigned long long>(s->ringSize),
      static_cast<unsigned long long>(s->largestBuffered), dib ? "Windows 2D Blit" : "Direct3D 11",
      int(screenW), int(screenH));
  return 1;
}

void ZarvoPlayPlanRouting(const uint32_t *channels, uint32_t count, int xaudio,
                          ZarvoPlayRoute *routes)
{
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ZarvoPlayRoute &r = routes[i];
    std::memset(&r, 0, sizeof r);
    if (xaudio) {
      // A mono track that ends the list on an even position of a pair fills both of its sides.
      const int last = i + 1 == count;
      // Six mono tracks take positions 0 to 5, one each. Five take 0 to 3, and the last fills 4
      // and 5.
      const uint32_t want = channels[i] == 2 || (last && (i == 0 || i == 4 || i == 6)) ? 2 : 1;
      // The output has eight positions; a track that would pass them keeps the output's own mix.
      if (next + want <= 8)
        for (uint32_t k = 0; k < want; ++k)
          r.speakers[r.speakerCount++] = next + k;
      // Advances even when the track did not fit, so a later, narrower track cannot take a
      // position out of order.
      next += want;
    } else if (count == 6 || count == 8) {
      // Tracks 2 and 3 keep panned at 0, as do all tracks when the count is neither 6 nor 8.
      if (i == 0 || i == 4 || i == 6) {
        r.panned = 1;
        r.pan = 0;
      } else if (i == 1 || i == 5 || i == 7) {
        r.panned = 1;
        r.pan = 65536;
      }
    }
  }
}
