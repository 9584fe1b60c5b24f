// Comparison, search and replace-all of the string library, with case folding, trimming,
// quote handling, backward scans, quoted-stretch skipping and negated character searches.
#include "foundation/str_internal.h"

#include <cstring>

// Orders, searches and rewrites SharedString texts under one set of flag bits. Public calls first
// resolve their special arguments, last to first where one may stand for the next, then view the
// text as a pointer and a length, so an embedded NUL is an ordinary character. Comparisons go
// through CompareSpans; searches work out a range and hand Scan a predicate; StrReplaceAll
// alternates FindSpan with a splice. Comparisons and searches translate bytes through one of two
// tables, built together on first use and constant afterwards.
struct CharTables {
  uint8_t identity[256];
  uint8_t upper[256];
  CharTables()
  {
    for (int i = 0; i < 256; i++) {
      identity[i] = static_cast<uint8_t>(i);
      // Only 'a' to 'z' are folded; bytes from 0x80 up map to themselves, so they must match
      // exactly even with STR_IGNORE_CASE.
      upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    }
  }
};

static const CharTables &Tables()
{
  // Built on the first call, so static initialisers elsewhere can use the tables whatever order
  // they run in.
  static const CharTables tables;
  return tables;
}

const uint8_t *StrIdentityTable() { return Tables().identity; }
const uint8_t *StrUpperTable() { return Tables().upper; }

static const uint8_t *TableFor(uint32_t flags)
{
  return (flags & STR_IGNORE_CASE) ? StrUpperTable() : StrIdentityTable();
}

// ---------------------------------------------------------------------------------------------
// Comparison

struct Span {
  const char *p;
  int32_t n;
};

// Narrows the view only; the characters behind it stay as they are. A span of nothing but trimmed
// characters ends with n == 0.
static void TrimSpan(Span *s)
{
  while (s->n > 0 && StrIsTrimChar(s->p[0])) {
    s->p++;
    s->n--;
  }
  while (s->n > 0 && StrIsTrimChar(s->p[s->n - 1]))
    s->n--;
}

// Takes at most one quote off each end, and the two ends are independent: "ab with only its
// opening quote still becomes ab. The second length test matters for a lone quote, which the first
// step has already used up.
static void DropQuotes(Span *s)
{
  if (s->n > 0 && s->p[0] == '"') {
    s->p++;
    s->n--;
  }
  if (s->n > 0 && s->p[s->n - 1] == '"')
    s->n--;
}

// The spans arrive by value, so trimming here does not reach the caller. The sign of the result
// gives the order; its size is either a byte difference or 1.
static int32_t CompareSpans(Span a, Span b, uint32_t flags)
{
  const uint8_t *t = TableFor(flags);
  if (flags & STR_TRIM) {
    TrimSpan(&a);
    TrimSpan(&b);
  }
  if (flags & STR_IGNORE_QUOTES) {
    DropQuotes(&a);
    DropQuotes(&b);
    // Blanks that stood inside the quotes become outer ones once the quotes are gone, so a second
    // trim is needed.
    if (flags & STR_TRIM) {
      TrimSpan(&a);
      TrimSpan(&b);
    }
  }
  // An empty span sorts before a non-empty one and equals another empty one. Settling this first
  // also keeps a null pointer with length 0 from being read.
  if (a.n == 0)
    return b.n == 0 ? 0 : -1;
  if (b.n == 0)
    return 1;
  int32_t common = a.n < b.n ? a.n : b.n;
  for (int32_t i = 0; i < common; i++) {
    // Bytes are ordered as signed values after folding: 0xE9 counts as -23 and sorts before 'A' at
    // 65.
    int ca = static_cast<signed char>(t[static_cast<uint8_t>(a.p[i])]);
    int cb = static_cast<signed char>(t[static_cast<uint8_t>(b.p[i])]);
    if (ca != cb)
      return ca - cb;
  }
  if (a.n == b.n)
    return 0;
  // With equal common parts the shorter text comes first, so "ab" sorts before "abc".
  return a.n < b.n ? -1 : 1;
}

static Span SpanOf(SharedString *s) { return Span{s->text, s->length}; }

int32_t StrCompare(SharedString *a, SharedString *b, uint32_t flags)
{
  // b is resolved first because a may be STR_NEXT_ARG, which then takes the resolved b.
  b = StrResolveArg(b, nullptr);
  a = StrResolveArg(a, b);
  return CompareSpans(SpanOf(a), SpanOf(b), flags);
}

int32_t StrCompareCStr(SharedString *s, const char *text, uint32_t flags)
{
  s = StrResolveArg(s, nullptr);
  // A null text compares as an empty one.
  size_t n = text ? strlen(text) : 0;
  return CompareSpans(SpanOf(s), Span{text, static_cast<int32_t>(n)}, flags);
}

// Clips a range to the text; a range that starts past the end is empty. The count is compared with
// what is left instead of adding it to start, which could overflow. start must not be negative,
// which StrCompareRange checks beforehand.
static Span RangeOf(SharedString *s, int32_t start, int32_t count)
{
  if (start >= s->length || count <= 0)
    return Span{nullptr, 0};
  int32_t rest = s->length - start;
  return Span{s->text + start, count < rest ? count : rest};
}

int32_t StrCompareRange(SharedString *a, int32_t startA, SharedString *b, int32_t startB,
                        int32_t count, uint32_t flags)
{
  b = StrResolveArg(b, nullptr);
  a = StrResolveArg(a, b);
  // A negative start sorts that side first, and a's is tested first, so two negative starts give
  // -1.
  if (startA < 0)
    return -1;
  if (startB < 0)
    return 1;
  return CompareSpans(RangeOf(a, startA, count), RangeOf(b, startB, count), flags);
}

// ---------------------------------------------------------------------------------------------
// Scanning. A scan visits positions from first towards last (inclusive, either direction) and
// asks the predicate at each; with STR_SKIP_QUOTED a step from a double quote jumps over the
// quoted stretch, and a quote without its partner ends the search.

template <typename Pred>
static int32_t Scan(const char *text, int32_t length, int32_t first, int32_t last, bool backward,
                    bool skipQuoted, Pred hit)
{
  int32_t i = first;
  while (backward ? i >= last : i <= last) {
    // The predicate runs before the quote test, so a search can match the opening quote itself. In
    // a"b"c a forward scan asks at 0, 1 and 4.
    if (hit(i))
      return i;
    if (skipQuoted && text[i] == '"') {
      int32_t j = i;
      if (backward) {
        do
          j--;
        while (j >= 0 && text[j] != '"');
        if (j < 0)
          return -1;
        i = j - 1;
      } else {
        // The partner is looked for up to the end of the text, not just up to last, since a long
        // pattern makes last smaller than the final position.
        do
          j++;
        while (j < length && text[j] != '"');
        if (j >= length)
          return -1;
        i = j + 1;
      }
    } else {
      i += backward ? -1 : 1;
    }
  }
  return -1;
}

// The range of a single-position scan (character and set searches); false when it is empty.
static bool CharScanRange(int32_t length, int32_t start, bool backward, int32_t *first,
                          int32_t *last)
{
  // Without this test a backward scan of an empty text would start at -1.
  if (length == 0)
    return false;
  if (backward) {
    if (start < 0)
      return false;
    *first = start < length - 1 ? start : length - 1;
    *last = 0;
  } else {
    if (start >= length)
      return false;
    *first = start < 0 ? 0 : start;
    *last = length - 1;
  }
  return true;
}

int32_t StrFindChar(SharedString *s, int32_t start, int c, uint32_t flags)
{
  s = StrResolveArg(s, nullptr);
  bool backward = (flags & STR_BACKWARD) != 0;
  int32_t first, last;
  if (!CharScanRange(s->length, start, backward, &first, &last))
    return -1;
  const uint8_t *t = TableFor(flags);
  // The wanted character is folded with the same table as the text, otherwise a lower-case one
  // could not match under STR_IGNORE_CASE.
  uint8_t want = t[static_cast<uint8_t>(c)];
  bool negate = (flags & STR_NEGATE) != 0;
  const char *text = s->text;
  return Scan(text, s->length, first, last, backward, (flags & STR_SKIP_QUOTED) != 0,
              [&](int32_t i) { return (t[static_cast<uint8_t>(text[i])] == want) != negate; });
}

int32_t StrFindAnyOf(SharedString *s, int32_t start, const char *set, uint32_t flags)
{
  s = StrResolveArg(s, nullptr);
  size_t n = set ? strlen(set) : 0;
  // An empty or null set finds nothing, even with STR_NEGATE.
  if (n == 0)
    return -1;
  if (n == 1)
    return StrFindChar(s, start, static_cast<uint8_t>(set[0]), flags);
  bool backward = (flags & STR_BACKWARD) != 0;
  int32_t first, last;
  if (!CharScanRange(s->length, start, backward, &first, &last))
    return -1;
  const uint8_t *t = TableFor(flags);
  // Indexed by the folded byte, so each position costs one lookup however long the set is.
  bool member[256] = {};
  for (size_t i = 0; i < n; i++)
    member[t[static_cast<uint8_t>(set[i])]] = true;
  bool negate = (flags & STR_NEGATE) != 0;
  const char *text = s->text;
  return Scan(text, s->length, first, last, backward, (flags & STR_SKIP_QUOTED) != 0,
              [&](int32_t i) { return member[t[static_cast<uint8_t>(text[i])]] != negate; });
}

static int32_t FindSpan(SharedString *s, int32_t start, Span pat, uint32_t flags)
{
  int32_t length = s->length;
  bool backward = (flags & STR_BACKWARD) != 0;
  // One-character patterns take the character search, where STR_NEGATE has its effect; the longer
  // comparison below does not read that flag.
  if (pat.n == 1)
    return StrFindChar(s, start, static_cast<uint8_t>(pat.p[0]), flags);
  // An empty pattern matches at the clamped start. With length 5, a backward search from 9 gives 4
  // and a forward search from 5 gives -1; forward from 0 gives 0 even in an empty text.
  if (pat.n == 0) {
    if (backward)
      return start < 0 ? -1 : (start < length - 1 ? start : length - 1);
    if (start <= 0)
      return 0;
    return start < length ? start : -1;
  }
  if (pat.n > length)
    return -1;
  const uint8_t *t = TableFor(flags);
  const char *text = s->text;
  bool skip = (flags & STR_SKIP_QUOTED) != 0;
  auto same = [&](int32_t at, int32_t count, int32_t from) {
    for (int32_t k = 0; k < count; k++)
      if (t[static_cast<uint8_t>(text[at + k])] != t[static_cast<uint8_t>(pat.p[from + k])])
        return false;
    return true;
  };
  if (!backward) {
    int32_t first = start < 0 ? 0 : start;
    if (first > length - pat.n)
      return -1;
    return Scan(text, length, first, length - pat.n, false, skip,
                [&](int32_t i) { return same(i, pat.n, 0); });
  }
  if (start < 0)
    return -1;
  // Backward, start bounds the last character of the match and Scan walks over last characters.
  // For "bc" in "abcabc" from 4 it tries 4, 3 and 2, matches at 2 and returns 2 - 2 + 1 = 1.
  // Stopping at pat.n - 1 keeps the match's first character inside the text.
  int32_t first = start < length - 1 ? start : length - 1;
  int32_t at = Scan(text, length, first, pat.n - 1, true, skip, [&](int32_t i) {
    return same(i, 1, pat.n - 1) && same(i - pat.n + 1, pat.n - 1, 0);
  });
  return at < 0 ? -1 : at - pat.n + 1;
}

int32_t StrFind(SharedString *s, int32_t start, SharedString *pattern, uint32_t flags)
{
  pattern = StrResolveArg(pattern, nullptr);
  s = StrResolveArg(s, pattern);
  return FindSpan(s, start, SpanOf(pattern), flags);
}

int32_t StrFindCStr(SharedString *s, int32_t start, const char *pattern, uint32_t flags)
{
  s = StrResolveArg(s, nullptr);
  size_t n = pattern ? strlen(pattern) : 0;
  return FindSpan(s, start, Span{pattern, static_cast<int32_t>(n)}, flags);
}

// ---------------------------------------------------------------------------------------------
// Replace-all

SharedString *StrReplaceAll(SharedString *dest, SharedString *src, int32_t start,
                            SharedString *pattern, SharedString *replacement, uint32_t flags)
{
  // Resolved from last to first, so that a STR_NEXT_ARG finds its right-hand neighbour already
  // resolved.
  replacement = StrResolveArg(replacement, nullptr);
  pattern = StrResolveArg(pattern, replacement);
  src = StrResolveArg(src, pattern);
  dest = StrResolveArg(dest, src);
  if (pattern->length == 0)
    return StrAssign(dest, src);
  // Private copies: edits of dest in place must not change the texts being searched for.
  SharedString pat = {nullptr, 0, nullptr, STR_TERMINATED};
  SharedString rep = {nullptr, 0, nullptr, STR_TERMINATED};
  StrAssignChars(&pat, pattern->text, pattern->length);
  StrAssignChars(&rep, replacement->text, replacement->length);
  StrAssign(dest, src);
  uint32_t forward = flags & ~uint32_t(STR_BACKWARD);
  // One past the last occurrence of the pattern inside the replacement, or 0 if there is none.
  // Replacing "a" by "ba" gives 2, so "aa" becomes "baa", then "baba", and inserted text is not
  // matched again. With 0 the search resumes at the splice, so "xx" to "x" shrinks "xxxx" to "x".
  int32_t step = FindSpan(&rep, STR_END, SpanOf(&pat), forward | STR_BACKWARD) + 1;
  int32_t at = FindSpan(dest, start, SpanOf(&pat), forward);
  while (at >= 0) {
    StrSpliceChars(dest, dest, at, pat.length, rep.text, rep.length);
    at = FindSpan(dest, at + step, SpanOf(&pat), forward);
  }
  StrClear(&pat);
  StrClear(&rep);
  return dest;
}

// The wrappers are locals that live until StrReplaceAll returns; it takes its own copies of both
// texts before editing dest.
SharedString *StrReplaceAllCStr(SharedString *dest, SharedString *src, int32_t start,
                                const char *pattern, const char *replacement, uint32_t flags)
{
  SharedString pat = {nullptr, 0, nullptr, STR_TERMINATED};
  SharedString rep = {nullptr, 0, nullptr, STR_TERMINATED};
  StrWrapCStr(&pat, pattern);
  StrWrapCStr(&rep, replacement);
  return StrReplaceAll(dest, src, start, &pat, &rep, flags);
}
