// Path, number and file utilities: tables of the Part's cases, the temporary-name maker, and
// ratio reduction against a reference that tries every convergent and semiconvergent.
#include "foundation/foundation.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <string>

namespace {

TEST(Utilities, PathTable)
{
  struct {
    const char *in, *out;
  } backslash[] = {{"D:", "D:"}, {"D:\\dir\\", "D:\\dir\\"}, {"D:\\dir", "D:\\dir\\"},
                   {"a/", "a/\\"}, {"", ""}};
  for (auto &c : backslash) {
    char path[32];
    strcpy(path, c.in);
    EXPECT_EQ(UtilAppendBackslash(path, sizeof path), 1);
    EXPECT_STREQ(path, c.out);
  }
  char tight[4] = "abc";
  EXPECT_EQ(UtilAppendBackslash(tight, sizeof tight), 0);
  EXPECT_STREQ(tight, "abc");

  const char *p = "D:\\a.b\\file";
  EXPECT_EQ(UtilFindExtension(p), nullptr);
  p = "file.tar.gz";
  EXPECT_EQ(UtilFindExtension(p), p + 8);
  p = "x.y/z";
  EXPECT_EQ(UtilFindExtension(p), p + 1);  // '/' is no separator here
  p = "C:a.b";
  EXPECT_EQ(UtilFindExtension(p), p + 3);
}

TEST(Utilities, FullPathsFoldersAndComposition)
{
  std::string dir = velktest::ScratchDir();
  CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
  char path[UTIL_MAX_PATH + 1];
  snprintf(path, sizeof path, "%s\\sub\\..\\.\\sub\\", dir.c_str());
  EXPECT_EQ(UtilIsDirectory(path, sizeof path), 1);
  EXPECT_EQ(std::string(path), dir + "\\sub");
  strcpy(path, "C:\\");
  EXPECT_EQ(UtilIsDirectory(path, sizeof path), 1);
  EXPECT_STREQ(path, "C:\\");
  snprintf(path, sizeof path, "%s\\missing", dir.c_str());
  EXPECT_EQ(UtilIsDirectory(path, sizeof path), 0);

  snprintf(path, sizeof path, "%s\\sub\\..\\clip.final.avi", dir.c_str());
  ASSERT_EQ(UtilComposePath(path, sizeof path, 0, 0, 1, 1), 1);
  EXPECT_STREQ(path, "clip.final.avi");
  snprintf(path, sizeof path, "%s\\sub\\..\\clip.final.avi", dir.c_str());
  UtilComposePath(path, sizeof path, 1, 1, 1, 0);
  EXPECT_EQ(std::string(path), dir + "\\clip.final");
  snprintf(path, sizeof path, "%s\\sub", dir.c_str());
  UtilComposePath(path, sizeof path, 0, 1, 1, 1);  // a folder keeps only its folder part
  EXPECT_EQ(std::string(path), dir.substr(2) + "\\sub\\");

  // A result longer than the buffer leaves the path as it was.
  char small[8] = "x.avi";
  EXPECT_EQ(UtilMakeFullPath(small, sizeof small), 0);
  EXPECT_STREQ(small, "x.avi");
}

TEST(Utilities, TempNamesAreCreatedAndNeverReused)
{
  std::string dir = velktest::ScratchDir() + "\\";
  char name[UTIL_MAX_PATH];
  ASSERT_NE(UtilMakeTempName(name, sizeof name, dir.c_str(), "DRO", 0x12345), nullptr);
  EXPECT_EQ(std::string(name), dir + "DROCBAAA.AAA");  // letters from 0x12345 after the word
  EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
  char second[UTIL_MAX_PATH];
  ASSERT_NE(UtilMakeTempName(second, sizeof second, dir.c_str(), "DRO", 0x12345), nullptr);
  EXPECT_STRNE(second, name);
  EXPECT_EQ(strlen(second), strlen(name));
  char tiny[8];
  EXPECT_EQ(UtilMakeTempName(tiny, sizeof tiny, dir.c_str(), "DRO", 1), nullptr);
}

TEST(Utilities, NumbersTable)
{
  char text[64];
  struct {
    uint64_t v;
    const char *s;
  } thousands[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
                   {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (auto &c : thousands)
    EXPECT_STREQ(UtilFormatThousands(text, sizeof text, c.v), c.s);
  EXPECT_STREQ(UtilFormatThousands(text, 4, 1234567), "1,2");

  struct {
    uint32_t ms;
    const char *s;
  } durations[] = {{0, "0 milliseconds"},   {1, "1 millisecond"},       {999, "999 milliseconds"},
                   {1500, "1 second"},      {2000, "2 seconds"},        {61000, "1 minute 1 second"},
                   {60000, "1 minute 0 seconds"}, {125000, "2 minutes 5 seconds"},
                   {3600000, "1 hour 0 minutes"}, {7260000, "2 hours 1 minute"}};
  for (auto &c : durations)
    EXPECT_STREQ(UtilFormatDuration(text, sizeof text, c.ms), c.s);

  EXPECT_EQ(UtilGcd(12, 18), 6u);
  EXPECT_EQ(UtilGcd(7, 0), 7u);
  EXPECT_EQ(MediaGcd(1ull << 40, 1ull << 35), 1ull << 35);
  uint32_t n = 0, d = 10;
  UtilReduceFraction(&n, &d);
  EXPECT_EQ(d, 10u);
  n = 30000, d = 1500;
  UtilReduceFraction(&n, &d);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(d, 1u);

  struct {
    uint64_t a, b;
    uint32_t n, d;
  } ratios[] = {{60000, 1001, 60000, 1001}, {1ull << 40, 3, 65535, 1}, {3, 1ull << 40, 1, 65535},
                {5, 5, 1, 1},               {0, 7, 1, 1},              {120000, 2002, 60000, 1001}};
  for (auto &c : ratios) {
    UtilReduceRatio64(&n, &d, c.a, c.b);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(d, c.d);
  }
}

#if defined(__SIZEOF_INT128__)  // the exact reference needs 128-bit products (64-bit builds)
// |a/b - p/q| compared exactly: sign of err(p1/q1) - err(p2/q2).
typedef unsigned __int128 u128;
u128 AbsDiff(u128 x, u128 y) { return x > y ? x - y : y - x; }
int CompareError(uint64_t a, uint64_t b, uint64_t p1, uint64_t q1, uint64_t p2, uint64_t q2)
{
  u128 e1 = AbsDiff(u128(a) * q1, u128(b) * p1) * q2;  // scaled by b*q1*q2
  u128 e2 = AbsDiff(u128(a) * q2, u128(b) * p2) * q1;
  return e1 < e2 ? -1 : e1 > e2 ? 1 : 0;
}

TEST(Utilities, ReduceRatio64AgainstEveryCandidate)
{
  std::mt19937_64 rng(5);
  const uint64_t kMax = 0xFFFFFFFFu;
  int checked = 0;
  for (int i = 0; i < 20000; i++) {
    // Both terms beyond 32 bits (below 2^48 so that exact errors fit 128 bits), ratio moderate.
    uint64_t b = (rng() >> 16) | (1ull << 33);
    uint64_t a = b / (1 + rng() % 1000) * (1 + rng() % 1000) + rng() % 1000;
    if (i % 4 == 0)
      a = b + rng() % 100000 + 1;  // ratios close to 1 develop long expansions
    uint64_t g = MediaGcd(a, b);
    if ((a / g <= kMax && b / g <= kMax) || a / b >= 65535 || b / a >= 65535)
      continue;
    uint32_t n, d;
    UtilReduceRatio64(&n, &d, a, b);
    // Reference: every convergent and semiconvergent m * p + prev that fits; keep the best.
    uint64_t x = a / g, y = b / g, p = 1, pp = 0, q = 0, pq = 1;
    uint64_t bestP = 0, bestQ = 1;
    bool bestIsHalf = false;
    bool first = true;
    while (y) {
      uint64_t t = x / y;
      // Semiconvergents improve with m, so the small ones and the largest that fit suffice.
      uint64_t mMax = t;
      if (p && (kMax - pp) / p < mMax)
        mMax = (kMax - pp) / p;
      if (q && (kMax - pq) / q < mMax)
        mMax = (kMax - pq) / q;
      for (uint64_t m = 1; m <= mMax; m = (m == 64 && mMax > 66) ? mMax - 1 : m + 1) {
        uint64_t np = m * p + pp, nq = m * q + pq;
        if (first || CompareError(a, b, np, nq, bestP, bestQ) < 0) {
          bestP = np;
          bestQ = nq;
          bestIsHalf = m < t && 2 * m == t;
          first = false;
        }
      }
      u128 np = u128(t) * p + pp, nq = u128(t) * q + pq;
      if (np > kMax || nq > kMax)
        break;
      pp = p;
      pq = q;
      p = uint64_t(np);
      q = uint64_t(nq);
      uint64_t r = x % y;
      x = y;
      y = r;
    }
    int cmp = CompareError(a, b, n, d, bestP, bestQ);
    // The reduction skips the semiconvergent at exactly half the term; otherwise it is optimal.
    if (cmp != 0) {
      ASSERT_TRUE(bestIsHalf) << a << "/" << b << " gave " << n << "/" << d << ", best " << bestP << "/" << bestQ;
    }
    checked++;
  }
  EXPECT_GT(checked, 5000);
}

#endif

}  // namespace
