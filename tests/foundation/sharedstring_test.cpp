// SharedString against std::string over random edit sequences (with aliased arguments), the
// library's own cases, and comparison, search and replace tables.
#include "foundation/foundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Copies by pointer and length, so a slice without a terminator reads correctly. When the length
// is zero the pointer is not used, because constructing a std::string from a null pointer is not
// allowed.
std::string Text(SharedString *s)
{
  int32_t n = 0;
  const char *p = StrData(s, &n);
  return n ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// Two null pointers, length zero and the terminated flag. The strings in these tests are set to
// this value before their first Str call.
SharedString Empty() { return SharedString{nullptr, 0, nullptr, STR_TERMINATED}; }

// Reference model for StrTrim. Besides the usual blanks it strips 0x1A, backspace and zero bytes,
// so "\tTab\r\n" becomes "Tab".
std::string ModelTrim(const std::string &s)
{
  auto ws = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == 0x1A || c == '\b' || c == 0; };
  size_t lo = 0, hi = s.size();
  while (lo < hi && ws(s[lo]))
    lo++;
  // Stopping at lo rather than at 0 keeps hi - lo from wrapping when the text is all blanks; the
  // result is then empty.
  while (hi > lo && ws(s[hi - 1]))
    hi--;
  return s.substr(lo, hi - lo);
}

// Each step applies one random edit to a SharedString and the same edit to its std::string model,
// then compares all five pairs. The fixed seed repeats the same sequence on every run, so a
// failing step number can be reproduced.
TEST(SharedString, RandomEditsMatchStdString)
{
  const int32_t baseline = StrLiveBuffers();
  const int kCount = 5;
  SharedString s[kCount];
  std::string m[kCount];
  for (auto &x : s)
    x = Empty();
  std::mt19937 rng(99);
  const char *pieces[] = {"", "a", " x ", "hello", "\tTab\r\n", "0123456789abcdefghijklmnopqrstuvwxyz", "q\"w"};
  auto piece = [&]() { return pieces[rng() % 7]; };
  // Yields -1 to size + 1, so for a text of 3 characters -1 to 4: one step outside the text on
  // either side as well as every valid position.
  auto pos = [&](const std::string &t) { return static_cast<int32_t>(rng() % (t.size() + 3)) - 1; };
  // The rule the model assumes for positions: anything outside the text moves to the nearer end.
  auto clampPos = [](int32_t p, size_t n) { return p < 0 ? 0 : p > int32_t(n) ? int32_t(n) : p; };

  for (int step = 0; step < 20000; step++) {
    int d = rng() % kCount, a = rng() % kCount, b = rng() % kCount;
    // The source is copied first because d may equal a, and writing m[d] would then destroy the
    // text the model still needs.
    std::string before = m[a];
    SharedString *dest = &s[d];
    // Sometimes name the destination through the "next argument" value.
    if (rng() % 8 == 0) {
      dest = STR_NEXT_ARG;
      // The calls that receive dest pass &s[a] as the following argument, so STR_NEXT_ARG makes
      // s[a] the destination and the model must follow.
      d = a;
    }
    SCOPED_TRACE(step);
    switch (rng() % 14) {
    case 0:
      StrAssign(dest, &s[a]);
      m[d] = before;
      break;
    case 1:
      StrConcat(dest, &s[a], &s[b]);
      m[d] = before + m[b];
      break;
    case 2: {
      const char *t = piece();
      StrConcatCStr(dest, &s[a], t);
      m[d] = before + t;
      break;
    }
    case 3: {
      const char *t = piece();
      int32_t p = pos(before);
      StrInsertCStr(dest, &s[a], p, t);
      m[d] = before;
      m[d].insert(clampPos(p, before.size()), t);
      break;
    }
    case 4: {
      int32_t p = pos(before), c = static_cast<int32_t>(rng() % 8) - 1;
      StrRemove(dest, &s[a], p, c);
      m[d] = before;
      // A count of zero or less removes nothing. Without this test -1 would convert to a huge
      // size_t and erase everything after the position.
      if (c > 0)
        m[d].erase(clampPos(p, before.size()), c);
      break;
    }
    case 5: {
      int32_t p = pos(before), c = static_cast<int32_t>(rng() % 6), n = static_cast<int32_t>(rng() % 12) - 2;
      const char *t = piece();
      StrSpliceCStrN(dest, &s[a], p, c, t, n);
      m[d] = before;
      size_t at = clampPos(p, before.size());
      // A negative n inserts nothing, and an n longer than t takes all of t. The removed count is
      // cut off at the end of the text by replace itself.
      m[d].replace(at, c, std::string(t).substr(0, n > 0 ? n : 0));
      break;
    }
    case 6: {
      int32_t p = pos(before), c = rng() % 5 == 0 ? STR_END : static_cast<int32_t>(rng() % 8) - 1;
      StrSub(dest, &s[a], p, c);
      size_t at = clampPos(p, before.size());
      // Zero and negative counts give an empty string, while STR_END takes everything from the
      // position to the end.
      m[d] = c <= 0 ? std::string() : before.substr(at, c == STR_END ? std::string::npos : size_t(c));
      break;
    }
    case 7:
      StrTrim(dest, &s[a]);
      m[d] = ModelTrim(before);
      break;
    case 8:
      StrToUpper(dest, &s[a]);
      m[d] = before;
      for (char &c : m[d])
        if (c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 32);
      break;
    case 9: {
      uint32_t v = rng() % 3 == 0 ? rng() : rng() % 1000;
      // Uses &s[d] directly, since this call has no following string argument that STR_NEXT_ARG
      // could refer to.
      StrFromUint(&s[d], v);
      char buf[16];
      // The number is right-aligned in ten columns: 42 gets eight leading spaces, and the largest
      // 32-bit value fills the field exactly.
      snprintf(buf, sizeof buf, "%10u", v);
      m[d] = buf;
      break;
    }
    case 10: {
      // A C text taken from one string written into another (or into itself).
      int32_t n = static_cast<int32_t>(rng() % 12);
      std::string src = m[b];
      // When b equals d, or both share a buffer, the C text points into the very string being
      // overwritten. The model therefore takes its copy in src beforehand.
      StrAssignCStrN(&s[d], StrCStr(&s[b]), n);
      m[d] = src.substr(0, static_cast<size_t>(n));
      break;
    }
    case 11: {
      // Inserting a string's own text into itself.
      std::string self = m[a];
      // The inserted text lives in the string that grows, so the insertion has to cope with its
      // source moving. "abc" becomes "a" + "abc" + "bc". On an empty string position 1 falls back
      // to 0, as in the model.
      StrInsertCStr(&s[a], &s[a], 1, StrCStr(&s[a]));
      m[a] = self;
      m[a].insert(std::min<size_t>(1, self.size()), self.c_str());
      break;
    }
    case 12:
      // Asking for C text may change how the string is stored, but the loop below checks that no
      // string's contents change.
      ASSERT_EQ(std::string(StrCStr(&s[a])), m[a]);
      break;
    case 13:
      StrClear(&s[a]);
      m[a].clear();
      break;
    }
    // All strings are compared, not only the destination, so an edit that wrongly writes into a
    // buffer shared with another string is noticed.
    for (int i = 0; i < kCount; i++) {
      ASSERT_EQ(Text(&s[i]), m[i]) << "string " << i;
      ASSERT_EQ(StrLength(&s[i]), static_cast<int32_t>(m[i].size()));
      // The flag promises a zero byte just past the text. Empty strings are skipped because they
      // may carry the flag with a null text pointer.
      if (s[i].flags & STR_TERMINATED && s[i].length) {
        ASSERT_EQ(s[i].text[s[i].length], 0);
      }
    }
  }
  for (auto &x : s)
    StrClear(&x);
  // With every string cleared, the count must return to its starting value; a reference released
  // too rarely would leave it higher.
  EXPECT_EQ(StrLiveBuffers(), baseline);
}

// One continuous script: later parts reuse the strings and buffers left by earlier ones, so the
// order of the statements matters.
TEST(SharedString, SlicesShareAndCopyOnWrite)
{
  const int32_t baseline = StrLiveBuffers();
  SharedString a = Empty(), b = Empty();
  StrAssignCStrN(&a, "0123456789", 100);
  StrSub(&b, &a, 2, 3);
  EXPECT_EQ(b.buffer, a.buffer);
  EXPECT_FALSE(b.flags & STR_TERMINATED);
  // The slice "234" is followed by '5' in the shared buffer. Writing a terminator there would cut
  // a short, so b has to move to a buffer of its own, as the next checks show.
  EXPECT_STREQ(StrCStr(&b), "234");
  EXPECT_STREQ(StrCStr(&a), "0123456789");
  EXPECT_NE(b.buffer, a.buffer);

  StrAssign(&b, &a);
  // b shares a's buffer at this point and is both source and destination, so appending must detach
  // it and leave a unchanged.
  StrConcatCStr(&b, &b, "x");
  EXPECT_STREQ(StrCStr(&a), "0123456789");
  EXPECT_STREQ(StrCStr(&b), "0123456789x");

  // Editing a string that is the only holder of its buffer happens in place.
  StrBuffer *own = b.buffer;
  StrRemove(&b, &b, 0, 4);
  StrConcatCStr(&b, &b, "yz");
  EXPECT_EQ(b.buffer, own);
  EXPECT_STREQ(StrCStr(&b), "456789xyz");

  SharedString c = Empty();
  StrWrapCStr(&c, "abc");
  // STR_END names the last character. Positions outside the text, here 3 and -1, read as 0.
  EXPECT_EQ(StrCharAt(&c, STR_END), 'c');
  EXPECT_EQ(StrCharAt(&c, 3), 0);
  EXPECT_EQ(StrCharAt(&c, -1), 0);
  EXPECT_EQ(c.buffer, nullptr);

  StrAssignCStrN(&a, "  padded \t ", 100);
  StrTrim(&a, &a);
  EXPECT_STREQ(StrCStr(&a), "padded");
  StrWrapCStr(&c, " \r\n ");
  // The wrapped text is a string literal that must not be written to, and trimming has to reduce
  // it to nothing all the same.
  StrTrim(&c, &c);
  EXPECT_EQ(StrLength(&c), 0);

  StrFromUint(&a, 42);
  EXPECT_STREQ(StrCStr(&a), "        42");
  StrFromUint(&a, 4294967295u);
  EXPECT_STREQ(StrCStr(&a), "4294967295");
  StrWrapCStr(&c, "job 0012, part 7");
  // Skips to the first run of digits and stops at the comma. Leading zeros do not mean octal, so
  // 0012 is 12; a text without digits gives 0.
  EXPECT_EQ(StrParseUint(&c), 12u);
  StrWrapCStr(&c, "none");
  EXPECT_EQ(StrParseUint(&c), 0u);

  StrAssignCStrN(&a, "abcdef", 100);
  // An insert count of 0 makes this a plain removal of "bc". The next splice replaces 'd' with the
  // first two characters of "XYZ".
  StrSpliceCStrN(&a, &a, 1, 2, "XYZ", 0);
  EXPECT_STREQ(StrCStr(&a), "adef");
  StrSpliceCStrN(&a, &a, 1, 1, "XYZ", 2);
  EXPECT_STREQ(StrCStr(&a), "aXYef");

  char *w = nullptr;
  StrReserve(&a, 40, &w);
  ASSERT_NE(w, nullptr);
  strcpy(w, "written by the caller");
  // The strcpy goes through the raw pointer and leaves the stored length behind, so it has to be
  // recounted up to the terminator before the string is used again.
  StrSyncLength(&a);
  EXPECT_EQ(StrLength(&a), 21);
  StrSetLength(&a, 7);
  EXPECT_STREQ(StrCStr(&a), "written");

  // Temporaries come from the pool and are returned as the destination.
  SharedString *t = StrConcatCStr(STR_NEW_TEMP, &a, "!");
  EXPECT_STREQ(StrCStr(t), "written!");
  // The temporary is cleared as well, so that it holds no buffer when the count is checked at the
  // end.
  StrClear(t);

  StrClear(&a);
  StrClear(&b);
  StrClear(&c);
  EXPECT_EQ(StrLiveBuffers(), baseline);
}

TEST(SharedString, PathsAndSplitting)
{
  const int32_t baseline = StrLiveBuffers();
  SharedString f = Empty(), r = Empty();
  struct {
    // The join leaves a single separator at the seam and keeps the style already present, adding a
    // backslash only if neither side has one. With an empty folder the name loses its leading
    // separators, and an empty name adds nothing.
    const char *folder, *name, *joined;
  } joins[] = {
      {"dir\\", "\\file", "dir\\file"}, {"dir", "file", "dir\\file"}, {"", "\\\\file", "file"},
      {"dir/", "file", "dir/file"},     {"dir", "/file", "dir/file"}, {"dir", "", "dir"},
      {"", "\\", ""},
  };
  for (auto &j : joins) {
    StrWrapCStr(&f, j.folder);
    StrPathJoinCStr(&r, &f, j.name);
    EXPECT_EQ(Text(&r), j.joined) << j.folder << " + " << j.name;
  }
  struct {
    // The last separator is dropped unless it forms the root, as in "D:\\" and "\\". A drive colon
    // also splits, so "D:file" gives "D".
    const char *path, *dir;
  } dirs[] = {
      {"D:\\file", "D:\\"}, {"D:\\dir\\file", "D:\\dir"}, {"file", ""}, {"\\file", "\\"},
      {"\\\\x", "\\"},      {"//x/y", "//x"},             {"D:file", "D"},
  };
  for (auto &d : dirs) {
    StrWrapCStr(&f, d.path);
    StrDirPart(&r, &f);
    EXPECT_EQ(Text(&r), d.dir) << d.path;
  }

  StrAssignCStrN(&f, "  \"my file.avi\" out.zv  /x ", 100);
  // Takes the first word off f and drops its quotes. The remainder loses its outer blanks but
  // keeps the two inside. StrSplitToken below gives quotes no meaning and splits "a b" at the
  // space.
  StrSplitWord(&r, &f);
  EXPECT_EQ(Text(&r), "my file.avi");
  EXPECT_EQ(Text(&f), "out.zv  /x");
  StrSplitToken(&r, &f);
  EXPECT_EQ(Text(&r), "out.zv");
  EXPECT_EQ(Text(&f), "/x");
  StrSplitToken(&r, &f);
  EXPECT_EQ(Text(&r), "/x");
  EXPECT_EQ(Text(&f), "");
  StrWrapCStr(&f, "\"a b\" c");
  StrSplitToken(&r, &f);
  EXPECT_EQ(Text(&r), "\"a");

  char buffer[12];
  char *p = StrCopyEnd(buffer, buffer + sizeof buffer, "abc");
  // The returned pointer stands on the terminator, so calls can be chained. Three characters are
  // already there, so eight more and the zero fill the 12 bytes and the rest is cut.
  p = StrCopyEnd(p, buffer + sizeof buffer, "defghijklmnop");
  EXPECT_STREQ(buffer, "abcdefghijk");
  EXPECT_EQ(p, buffer + 11);
  int32_t values[4] = {};
  StrFillInt32(values, -3, 3);
  EXPECT_EQ(values[2], -3);
  EXPECT_EQ(values[3], 0);

  StrClear(&f);
  StrClear(&r);
  EXPECT_EQ(StrLiveBuffers(), baseline);
}

TEST(StrSearch, CompareTable)
{
  struct {
    const char *a, *b;
    uint32_t flags;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0, 1},          {"abc", "ABC", STR_IGNORE_CASE, 0},
      {"abc", "abcd", 0, -1},        {"\"abc\"", "abc", STR_IGNORE_QUOTES, 0},
      {" abc ", "abc", STR_TRIM, 0}, {" \" abc \" ", "abc", STR_TRIM | STR_IGNORE_QUOTES, 0},
      {"", "", 0, 0},                {"", "a", 0, -1},
      {"a", "", 0, 1},               {"\xE9", "a", 0, -1},  // high bytes sort first
      {"b", "a", 0, 1},
  };
  SharedString a = Empty(), b = Empty();
  for (auto &c : cases) {
    StrWrapCStr(&a, c.a);
    StrWrapCStr(&b, c.b);
    int r = StrCompare(&a, &b, c.flags);
    // Only the sign of the result is compared, reduced to -1, 0 or 1, since the size of the
    // difference is not fixed.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    r = StrCompareCStr(&a, c.b, c.flags);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  StrWrapCStr(&a, "xxHELLOyy");
  StrWrapCStr(&b, "hello");
  EXPECT_EQ(StrCompareRange(&a, 2, &b, 0, 5, STR_IGNORE_CASE), 0);
  // A start beyond the text compares as an empty range and sorts first. A negative start decides
  // the result by side: -1 on the left, 1 on the right.
  EXPECT_LT(StrCompareRange(&a, 20, &b, 0, 5, 0), 0);
  EXPECT_EQ(StrCompareRange(&a, -1, &b, 0, 5, 0), -1);
  EXPECT_EQ(StrCompareRange(&a, 0, &b, -1, 5, 0), 1);
}

TEST(StrSearch, FindTable)
{
  struct {
    const char *text;
    // Forwards this is the first position where a match may begin; backwards it is the last
    // character a match may cover. Searching "abcdcd" backwards from 3 thus finds "cd" at 2, not
    // at 4.
    int32_t start;
    const char *pattern;
    uint32_t flags;
    int32_t found;
    bool any;  // StrFindAnyOf instead of StrFindCStr
  } cases[] = {
      {"abcdcd", 0, "cd", 0, 2, false},
      {"abcdcd", STR_END, "cd", STR_BACKWARD, 4, false},
      {"abcdcd", 3, "cd", 0, 4, false},
      {"abcdcd", 3, "cd", STR_BACKWARD, 2, false},
      {"abcdcd", 5, "cd", 0, -1, false},
      {"abCDcd", 0, "cd", STR_IGNORE_CASE, 2, false},
      {"ab", 0, "abc", 0, -1, false},
      {"abc", -5, "", 0, 0, false},
      {"abc", 2, "", 0, 2, false},
      {"abc", 3, "", 0, -1, false},
      {"abc", 9, "", STR_BACKWARD, 2, false},
      {"say \"a/b\" now", 0, "/", STR_SKIP_QUOTED, -1, false},
      {"say \"a/b\" now/", 0, "/", STR_SKIP_QUOTED, 13, false},
      {"say \"a/b\" now", 0, "\"", STR_SKIP_QUOTED, 4, false},
      {"x \"open /", 0, "/", STR_SKIP_QUOTED, -1, false},
      {"\"ab\" ab", STR_END, "ab", STR_BACKWARD | STR_SKIP_QUOTED, 5, false},
      {"\"ab\"", STR_END, "ab", STR_BACKWARD | STR_SKIP_QUOTED, -1, false},
      {"   x", 0, " ", STR_NEGATE, 3, false},
      {"D:\\dir\\file", STR_END, "\\/:", STR_BACKWARD, 6, true},
      {"D:\\dir\\file", 0, "\\/:", 0, 1, true},
      {"abc", 0, "", 0, -1, true},
      {"aXbY", 0, "ab", STR_NEGATE, 1, true},
      {"aXbY", STR_END, "xy", STR_IGNORE_CASE | STR_BACKWARD, 3, true},
  };
  SharedString s = Empty();
  for (auto &c : cases) {
    StrWrapCStr(&s, c.text);
    // The pattern is a whole substring for StrFindCStr but a set of characters for StrFindAnyOf,
    // so an empty one finds nothing in the latter.
    int32_t r = c.any ? StrFindAnyOf(&s, c.start, c.pattern, c.flags)
                      : StrFindCStr(&s, c.start, c.pattern, c.flags);
    EXPECT_EQ(r, c.found) << c.text << " / " << c.pattern << " flags " << c.flags;
  }
}

// Texts of up to 23 letters and patterns of up to 3, drawn from three letters, make matches,
// overlaps and near misses frequent.
TEST(StrSearch, RandomFindMatchesStdString)
{
  std::mt19937 rng(7);
  SharedString s = Empty(), p = Empty();
  for (int i = 0; i < 20000; i++) {
    std::string text, pat;
    for (int n = rng() % 24; n > 0; n--)
      text += static_cast<char>('a' + rng() % 3);
    for (int n = rng() % 4; n > 0; n--)
      pat += static_cast<char>('a' + rng() % 3);
    int32_t start = static_cast<int32_t>(rng() % 30) - 3;
    StrAssignCStrN(&s, text.c_str(), 100);
    StrAssignCStrN(&p, pat.c_str(), 100);
    int32_t forward = StrFind(&s, start, &p, 0);
    size_t want = start < 0 ? text.find(pat, 0) : text.find(pat, size_t(start));
    // An empty pattern at or past the end is left out: std::string finds it at the end position,
    // where StrFind returns -1.
    if (!pat.empty() || start < int32_t(text.size())) {
      ASSERT_EQ(forward, want == std::string::npos ? -1 : int32_t(want)) << text << " " << pat << " " << start;
    }
    if (start >= 0 && !pat.empty() && !text.empty()) {
      // Backwards the start names the last character the match may cover.
      int32_t backward = StrFind(&s, start, &p, STR_BACKWARD);
      int32_t last = std::min<int32_t>(start, int32_t(text.size()) - 1);
      // rfind takes the last allowed start of a match, so the last covered index is converted:
      // with last 3 and two letters that is 2. If the pattern does not fit, the subtraction would
      // wrap and search the whole text, hence the test.
      size_t rwant = last + 1 >= int32_t(pat.size()) ? text.rfind(pat, last + 1 - pat.size()) : std::string::npos;
      ASSERT_EQ(backward, rwant == std::string::npos ? -1 : int32_t(rwant)) << text << " " << pat << " " << start;
    }
  }
  StrClear(&s);
  StrClear(&p);
}

TEST(StrSearch, ReplaceAll)
{
  const int32_t baseline = StrLiveBuffers();
  struct {
    // A match formed by a replacement and the text after it is replaced too: "abb" becomes "ab"
    // and then "a". A replacement that contains the pattern does not loop, so "aaa" ends with six
    // letters.
    const char *text, *pattern, *replacement;
    int32_t start;
    uint32_t flags;
    const char *result;
  } cases[] = {
      {"# Running: a\r\n# Running: b\r\n", "# Running: ", "# Done: ", 0, 0, "# Done: a\r\n# Done: b\r\n"},
      {"abb", "ab", "a", 0, 0, "a"},
      {"aaa", "a", "aa", 0, 0, "aaaaaa"},
      {"xAbxab", "ab", "-", 0, STR_IGNORE_CASE, "x-x-"},
      {"ab ab", "ab", "", 2, 0, "ab "},
      {"\"ab\" ab", "ab", "c", 0, STR_SKIP_QUOTED, "\"ab\" c"},
      {"abc", "", "x", 0, 0, "abc"},
  };
  SharedString src = Empty(), dst = Empty();
  for (auto &c : cases) {
    StrAssignCStrN(&src, c.text, 1000);
    StrReplaceAllCStr(&dst, &src, c.start, c.pattern, c.replacement, c.flags);
    EXPECT_EQ(Text(&dst), c.result) << c.text;
    EXPECT_EQ(Text(&src), c.text);
    // In place on the source.
    StrReplaceAllCStr(&src, &src, c.start, c.pattern, c.replacement, c.flags);
    EXPECT_EQ(Text(&src), c.result);
  }
  // Pattern and replacement are the same slice of the string being edited, and must stay readable
  // while src changes.
  StrAssignCStrN(&src, "abab", 100);
  StrSub(&dst, &src, 0, 2);
  StrReplaceAll(&src, &src, 0, &dst, &dst, 0);
  EXPECT_EQ(Text(&src), "abab");
  StrClear(&src);
  StrClear(&dst);
  EXPECT_EQ(StrLiveBuffers(), baseline);
}

}  // namespace
