// Command-line switches (/X, /V200+8192, /R29.97, /T"text", /-X) and the word, trim and quote
// helpers that take file names and hint-file tokens apart.
#include "foundation/foundation.h"

#include <cstring>

// Characters are judged as signed bytes: 0x80..0xFF fall below every printable character.
static inline int Signed(char c) { return static_cast<signed char>(c); }
// The terminator counts as blank too, so loops that skip blanks forward must test for it
// separately.
static inline bool IsBlank(char c) { return Signed(c) <= ' '; }
static inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Folds only the text's side of a comparison, so the letter passed to the switch functions has to
// be upper case already.
static inline int Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : Signed(c); }

// Removes [from, to) by moving the rest down together with its terminator. The regions overlap,
// hence memmove; to must not lie before from.
static void CutText(char *from, const char *to) { memmove(from, to, strlen(to) + 1); }

enum SwitchKind { SWITCH_FLAG, SWITCH_NUMBER, SWITCH_TEXT };

// Looks at what follows the letter, so the same letter can serve several kinds. A flag accepts
// anything below '0', which includes the terminator, a blank and the next slash: /X is a flag, /X5
// is not. A number needs a digit, or a minus directly before one.
static bool FitsKind(const char *value, SwitchKind kind)
{
  switch (kind) {
  case SWITCH_FLAG:
    return Signed(value[0]) < '0';
  case SWITCH_NUMBER:
    return IsDigit(value[0]) || (value[0] == '-' && IsDigit(value[1]));
  case SWITCH_TEXT:
    return Signed(value[0]) > ' ';
  }
  return false;
}

// The slash of the first switch of that letter and kind, or null.
static char *FindSwitch(const char *text, int letter, SwitchKind kind)
{
  for (const char *p = strchr(text, '/'); p; p = strchr(p + 1, '/')) {
    // The test of p[1] comes first because a slash at the very end has no p[2] to look at.
    if (p[1] != 0 && Upper(p[1]) == letter && FitsKind(p + 2, kind))
      return const_cast<char *>(p);
  }
  return nullptr;
}

// Standard decimal reading (blanks, sign, digits) with wrapping arithmetic.
static uint64_t ReadDecimal(const char *p)
{
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    p++;
  bool negative = false;
  if (*p == '-' || *p == '+')
    negative = *p++ == '-';
  uint64_t v = 0;
  while (IsDigit(*p))
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  // Negation wraps in unsigned arithmetic, so "-5" still reads as -5 once the callers narrow it
  // and make it signed.
  return negative ? 0 - v : v;
}

static const char *SkipDigits(const char *p)
{
  while (IsDigit(*p))
    p++;
  return p;
}

// Removes the slash and the letter and returns 1; without such a flag the text stays as it is and
// the result is 0.
int UtilTakeFlagSwitch(char *text, int letter)
{
  char *slash = FindSwitch(text, letter, SWITCH_FLAG);
  if (!slash)
    return 0;
  CutText(slash, slash + 2);
  return 1;
}

// Sums the '+'-joined numbers of the integer switch at slash; *end receives where it stops.
static int32_t SumIntValue(const char *slash, const char **end)
{
  const char *s = slash + 2;
  // FindSwitch has already established that the first character is a digit or a minus, so it can
  // be stepped over unseen.
  const char *p = SkipDigits(s + 1);
  uint32_t sum = 0;
  // For /V200+8192 the first pass adds 200 and moves s behind the plus; the read after the loop
  // adds 8192, giving 8392. Sums wrap at 32 bits.
  while (*p == '+') {
    sum += static_cast<uint32_t>(ReadDecimal(s));
    s = p = p + 1;
    p = SkipDigits(p);
  }
  sum += static_cast<uint32_t>(ReadDecimal(s));
  *end = p;
  return static_cast<int32_t>(sum);
}

int32_t UtilTakeIntSwitch(char *text, int letter, int32_t defaultValue)
{
  char *slash = FindSwitch(text, letter, SWITCH_NUMBER);
  if (!slash)
    return defaultValue;
  const char *end;
  int32_t v = SumIntValue(slash, &end);
  // The value has to be read before this cut, since end and slash point into the text being moved.
  CutText(slash, end);
  return v;
}

// Same reading as UtilTakeIntSwitch, but the switch stays in the text for a later call to find.
int32_t UtilPeekIntSwitch(const char *text, int letter, int32_t defaultValue)
{
  const char *slash = FindSwitch(text, letter, SWITCH_NUMBER);
  if (!slash)
    return defaultValue;
  const char *end;
  return SumIntValue(slash, &end);
}

int64_t UtilTakeInt64Switch(char *text, int letter, int64_t defaultValue)
{
  char *slash = FindSwitch(text, letter, SWITCH_NUMBER);
  if (!slash)
    return defaultValue;
  // The value is a single number here: a '+' ends it and is left in the text. The offset of 3
  // passes the slash, the letter and the leading digit or minus.
  const char *end = SkipDigits(slash + 3);
  int64_t v = static_cast<int64_t>(ReadDecimal(slash + 2));
  CutText(slash, end);
  return v;
}

// Digits with an optional '.' fraction as n/d, reduced.
static const char *ParseDecimalFraction(const char *p, uint32_t *n, uint32_t *d)
{
  // Each fraction digit scales the denominator: 29.97 becomes 2997/100, and 25.0 becomes 250/10,
  // reduced to 25/1.
  uint32_t num = 0, den = 1;
  while (IsDigit(*p))
    num = num * 10 + static_cast<uint32_t>(*p++ - '0');
  if (*p == '.') {
    p++;
    while (IsDigit(*p)) {
      num = num * 10 + static_cast<uint32_t>(*p++ - '0');
      den *= 10;
    }
  }
  UtilReduceFraction(&num, &den);
  *n = num;
  *d = den;
  return p;
}

// Reads "n" or "n;d", where both parts may have fractions, and returns the place where reading
// stopped. A minus is accepted only at the front and ends up in the numerator.
const char *UtilParseRatio(const char *text, int32_t *numerator, int32_t *denominator)
{
  const char *p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p++;
  }
  uint32_t n, d;
  p = ParseDecimalFraction(p, &n, &d);
  if (*p == ';') {
    p++;
    if (IsDigit(*p)) {
      uint32_t n2, d2;
      p = ParseDecimalFraction(p, &n2, &d2);
      // Dividing by n2/d2 means multiplying crosswise: 1.5;2 is 3/2 by 2/1, giving 3/4.
      n *= d2;
      d *= n2;
      UtilReduceFraction(&n, &d);
    }
  }
  *numerator = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
  *denominator = d ? static_cast<int32_t>(d) : 1;
  return p;
}

// Both outputs are written in either case; the return value tells whether they came from the text
// or from the defaults.
int UtilTakeRatioSwitch(char *text, int letter, int32_t *numerator, int32_t *denominator,
                        int32_t defaultNumerator, int32_t defaultDenominator)
{
  char *slash = FindSwitch(text, letter, SWITCH_NUMBER);
  if (!slash) {
    *numerator = defaultNumerator;
    *denominator = defaultDenominator;
    return 0;
  }
  const char *end = UtilParseRatio(slash + 2, numerator, denominator);
  CutText(slash, end);
  return 1;
}

// Cuts an overlong text to destSize - 1 characters and ends it: "abcdef" into 4 bytes gives "abc".
// A size of 0 writes nothing.
static void CopyCut(char *dest, size_t destSize, const char *src, size_t n)
{
  if (destSize == 0)
    return;
  if (n >= destSize)
    n = destSize - 1;
  memcpy(dest, src, n);
  dest[n] = 0;
}

int UtilTakeTextSwitch(char *text, int letter, char *dest, size_t destSize,
                       const char *defaultText)
{
  char *slash = FindSwitch(text, letter, SWITCH_TEXT);
  if (slash) {
    const char *value = slash + 2;
    const char *begin, *stop, *cutEnd;
    if (*value == '"') {
      begin = value + 1;
      // A quoted value may contain blanks and slashes; without a closing quote it runs to the end
      // of the text.
      const char *q = strchr(begin, '"');
      stop = q ? q : begin + strlen(begin);
      cutEnd = q ? q + 1 : stop;
    } else {
      begin = value;
      stop = begin;
      while (Signed(*stop) > ' ' && *stop != '/')
        stop++;
      cutEnd = stop;
    }
    size_t n = static_cast<size_t>(stop - begin);
    // Strictly less, to leave a byte for the terminator. A value that does not fit is not
    // shortened: the switch stays in the text and the default is used with result 0.
    if (n < destSize) {
      // Copied before the cut, which would overwrite the characters begin points to.
      memmove(dest, begin, n);
      dest[n] = 0;
      CutText(slash, cutEnd);
      return 1;
    }
  }
  const char *d = defaultText ? defaultText : "";
  CopyCut(dest, destSize, d, strlen(d));
  return 0;
}

// End of a switch's text for cancelling: through a quoted value's closing quote, else up to the
// next blank, control character or slash.
static char *SwitchTextEnd(char *slash)
{
  char *p = slash + 2;
  if (*p == '"') {
    char *q = strchr(p + 1, '"');
    return q ? q + 1 : p + strlen(p);
  }
  while (*p && !IsBlank(*p) && *p != '/')
    p++;
  return p;
}

// A cancel switch works backwards only: in "/X5 /Y /-X /X7" it removes /X5 and itself, and /X7
// stays.
void UtilCancelSwitches(char *text)
{
  char *p = text;
  while ((p = strchr(p, '/')) != nullptr) {
    if (p[1] != '-') {
      p++;
      continue;
    }
    // A bare "/-" at the end names no letter, so it is simply cut off.
    if (p[2] == 0) {
      *p = 0;
      return;
    }
    int c = Upper(p[2]);
    // Remove earlier switches of that letter; the cancel switch moves left with each removal.
    char *q = text;
    while (q < p) {
      if (*q == '/' && q[1] != 0 && Upper(q[1]) == c) {
        char *end = SwitchTextEnd(q);
        // A quoted value may close only behind the cancel switch. Limiting the removal to p keeps
        // the cancel switch whole and p inside the text.
        if (end > p)
          end = p;
        size_t removed = static_cast<size_t>(end - q);
        CutText(q, end);
        p -= removed;
        // q does not advance, because another switch may have moved into its place.
        continue;
      }
      q++;
    }
    // The cancel switch itself goes last. The search then resumes at p, where the following text
    // now begins.
    CutText(p, p + 3);
  }
}

// Works in place; a text of blanks only ends up empty, as p has reached the terminator and n is 0.
void UtilTrim(char *text)
{
  char *p = text;
  while (*p && IsBlank(*p))
    p++;
  size_t n = strlen(p);
  while (n > 0 && IsBlank(p[n - 1]))
    n--;
  memmove(text, p, n);
  text[n] = 0;
}

void UtilStripQuotes(char *text)
{
  size_t n = strlen(text);
  // At least two characters are required so that a lone quote is not taken for both ends. One pair
  // is removed per call.
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    memmove(text, text + 1, n - 2);
    text[n - 2] = 0;
  }
}

// Null when the character is absent; for c == 0 the result is the terminator's position, as with
// strchr.
char *UtilFindChar(const char *text, int c) { return const_cast<char *>(strchr(text, c)); }

static void SkipLeadingBlanks(char *text)
{
  char *p = text;
  while (*p && IsBlank(*p))
    p++;
  if (p != text)
    CutText(text, p);
}

// Copies [begin, stop) into dest and trims it; 0 (dest empty) when it does not fit.
static int StoreToken(char *dest, size_t destSize, const char *begin, const char *stop)
{
  while (begin < stop && IsBlank(*begin))
    begin++;
  while (stop > begin && IsBlank(stop[-1]))
    stop--;
  size_t n = static_cast<size_t>(stop - begin);
  if (n >= destSize) {
    if (destSize)
      dest[0] = 0;
    return 0;
  }
  memmove(dest, begin, n);
  dest[n] = 0;
  return 1;
}

// Plain token at the front of a text that starts with a non-blank: [text, *stop) to the token,
// including the blanks after it and one comma directly after those.
static char *PlainTokenEnd(char *text)
{
  char *p = text;
  while (*p && !IsBlank(*p))
    p++;
  while (*p && IsBlank(*p))
    p++;
  if (*p == ',')
    p++;
  return p;
}

int UtilTakeToken(char *dest, size_t destSize, char *text)
{
  SkipLeadingBlanks(text);
  char *end = PlainTokenEnd(text);
  // Copied before the cut, since the token lies in the text being moved. A token too long for dest
  // is removed all the same, and the result 0 reports it.
  int ok = StoreToken(dest, destSize, text, end);
  CutText(text, end);
  SkipLeadingBlanks(text);
  return ok;
}

int UtilTakeQuotedToken(char *dest, size_t destSize, char *text)
{
  SkipLeadingBlanks(text);
  int ok;
  if (text[0] == '"') {
    char *q = strchr(text + 1, '"');
    // Between two quotes blanks are part of the token, except at its ends, where StoreToken trims
    // them. An opening quote without a partner makes the whole rest the token, quote included, and
    // empties the text.
    if (q) {
      ok = StoreToken(dest, destSize, text + 1, q);
      CutText(text, q + 1);
    } else {
      char *end = text + strlen(text);
      ok = StoreToken(dest, destSize, text, end);
      text[0] = 0;
    }
  } else {
    char *end = PlainTokenEnd(text);
    ok = StoreToken(dest, destSize, text, end);
    CutText(text, end);
  }
  // Trims both ends of the remaining text, where UtilTakeToken trims only the front.
  UtilTrim(text);
  return ok;
}
