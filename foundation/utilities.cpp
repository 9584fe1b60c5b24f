// Path handling on ANSI path buffers, the temporary-name maker, number formatting for status
// lines, greatest common divisors and frame-rate ratio reduction, and the file-size query.
#include "foundation/foundation.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Paths

static bool Fits(size_t length, size_t size) { return length + 1 <= size; }

// Returns 1 also when nothing needs adding. An empty path and "D:" stay as they are, since a
// backslash would turn the current folder into the root.
int UtilAppendBackslash(char *path, size_t size)
{
  size_t n = strlen(path);
  if (n == 0 || path[n - 1] == ':' || path[n - 1] == '\\')
    return 1;
  if (!Fits(n + 1, size))
    return 0;
  path[n] = '\\';
  path[n + 1] = 0;
  return 1;
}

// Returns the last dot of the final path part, or null: "a.tar.gz" gives ".gz", and the dot in
// "a.b\c" is forgotten at the backslash. The result points into path.
char *UtilFindExtension(const char *path)
{
  const char *dot = nullptr;
  for (const char *p = path; *p; p++) {
    if (*p == '.')
      dot = p;
    else if (*p == '\\' || *p == ':')
      dot = nullptr;
  }
  return const_cast<char *>(dot);
}

int UtilMakeFullPath(char *path, size_t size)
{
  char full[UTIL_MAX_PATH + 1];
  DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
  // The call returns 0 on failure and the size it needs when the buffer is too small, so both must
  // be ruled out before full is used. On failure path is untouched.
  if (n == 0 || n > UTIL_MAX_PATH || !Fits(n, size))
    return 0;
  memcpy(path, full, n + 1);
  return 1;
}

// True for "D:\" and "\": roots keep their backslash.
static bool IsRoot(const char *path, size_t n)
{
  return (n == 3 && path[1] == ':' && path[2] == '\\') || (n == 1 && path[0] == '\\');
}

// Also rewrites path as a full path without trailing backslashes, so callers that need the
// original must pass a copy.
int UtilIsDirectory(char *path, size_t size)
{
  UtilMakeFullPath(path, size);
  size_t n = strlen(path);
  while (n > 0 && path[n - 1] == '\\' && !IsRoot(path, n))
    path[--n] = 0;
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Keeps the parts whose flags are non-zero: "D:\media\clip.avi" with drive and folder gives
// "D:\media\". path is written only once the result is known to fit.
int UtilComposePath(char *path, size_t size, int drive, int folder, int name, int extension)
{
  char work[UTIL_MAX_PATH + 8];
  char probe[UTIL_MAX_PATH + 8];
  if (strlen(path) > UTIL_MAX_PATH)
    return 0;
  strcpy(work, path);
  UtilMakeFullPath(work, UTIL_MAX_PATH + 1);
  // The directory test edits its argument, so it gets a copy of its own.
  strcpy(probe, work);
  if (UtilIsDirectory(probe, UTIL_MAX_PATH + 1)) {
    strcpy(work, probe);
    UtilAppendBackslash(work, sizeof work);
    // With the added pattern the split below sees the directory's own name as part of the folder.
    // The pattern is then left out by clearing name and extension. The buffer's 8 spare bytes hold
    // the backslash, the pattern and the terminator.
    strcat(work, "*.*");
    name = extension = 0;
  }
  // Split into drive ("D:"), folder (through the last separator), name and extension.
  const char *p = work;
  const char *driveEnd = (p[0] && p[1] == ':') ? p + 2 : p;
  const char *folderEnd = driveEnd;
  for (const char *q = driveEnd; *q; q++)
    if (*q == '\\' || *q == '/')
      folderEnd = q + 1;
  // The search begins behind the folder, so dots in folder names play no part.
  const char *extension0 = UtilFindExtension(folderEnd);
  const char *nameEnd = extension0 ? extension0 : folderEnd + strlen(folderEnd);
  const char *end = nameEnd + strlen(nameEnd);

  char out[UTIL_MAX_PATH + 8];
  size_t o = 0;
  // The pieces are taken in order and do not overlap, so out never needs more room than work.
  auto keep = [&](const char *from, const char *to) {
    memcpy(out + o, from, static_cast<size_t>(to - from));
    o += static_cast<size_t>(to - from);
  };
  if (drive)
    keep(p, driveEnd);
  if (folder)
    keep(driveEnd, folderEnd);
  if (name)
    keep(folderEnd, nameEnd);
  if (extension)
    keep(nameEnd, end);
  out[o] = 0;
  if (!Fits(o, size))
    return 0;
  memcpy(path, out, o + 1);
  return 1;
}

// Visible letters of a temporary name come from bits above those the word covers.
char *UtilMakeTempName(char *dest, size_t size, const char *folder, const char *word,
                       uint32_t number)
{
  size_t wordLength = strlen(word);
  if (wordLength > 8)
    wordLength = 8;
  // Adds one to the first letter the word leaves visible. With "tmp" the step is 1 << 12, so
  // number 0 gives tmpAAAAA.AAA and then tmpBAAAA.AAA. A word of 8 or more characters leaves no
  // such letter and gets a single try.
  uint32_t step = wordLength < 8 ? 1u << (4 * wordLength) : 0;
  size_t folderLength = strlen(folder);
  // Room for the folder, 12 name characters and the terminator. The folder is joined as it stands,
  // so it must bring its own trailing backslash.
  if (!Fits(folderLength + 12, size)) {
    if (size)
      dest[0] = 0;
    return nullptr;
  }
  // One try per distinct name the visible letters can spell, capped to keep a full folder quick.
  for (uint32_t attempt = 0; attempt < 4096; attempt++) {
    char name[13];
    uint64_t bits = number;
    // Four bits make one letter from 'A' to 'P'; the word and the dot then overwrite their places.
    for (int i = 0; i < 12; i++)
      name[i] = static_cast<char>('A' + ((bits >> (4 * i)) & 15));
    memcpy(name, word, wordLength);
    name[8] = '.';
    name[12] = 0;
    memcpy(dest, folder, folderLength);
    memcpy(dest + folderLength, name, 13);
    // CREATE_NEW tests and creates in one step, so two processes cannot get the same name. The
    // empty file stays behind to reserve it.
    HANDLE h = CreateFileA(dest, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return dest;
    }
    DWORD e = GetLastError();
    // Only a name already taken is worth another try; other errors, such as a missing folder,
    // would simply repeat.
    if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || step == 0)
      break;
    number += step;
  }
  dest[0] = 0;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Numbers

char *UtilFormatThousands(char *dest, size_t size, uint64_t value)
{
  char digits[32];
  int n = 0;
  do {
    // Digits are produced from the right, and each fourth place takes a comma: 1234567 is stored
    // as 765,432,1 and copied out backwards. The longest 64-bit value needs 26 places.
    if (n % 4 == 3)
      digits[n++] = ',';
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  size_t o = 0;
  // When dest is too small, the leading characters are kept and the rest is dropped.
  while (n > 0 && o + 1 < size)
    dest[o++] = digits[--n];
  if (size)
    dest[o] = 0;
  return dest;
}

static const char *Plural(uint32_t n) { return n == 1 ? "" : "s"; }

// Shows at most two units and drops the remainder without rounding: 1999 gives "1 second", and
// 3725000 gives "1 hour 2 minutes".
char *UtilFormatDuration(char *dest, size_t size, uint32_t ms)
{
  if (ms < 1000) {
    snprintf(dest, size, "%u millisecond%s", ms, Plural(ms));
  } else if (ms < 60000) {
    snprintf(dest, size, "%u second%s", ms / 1000, Plural(ms / 1000));
  } else if (ms < 3600000) {
    uint32_t m = ms / 60000, s = (ms - 60000 * m) / 1000;
    snprintf(dest, size, "%u minute%s %u second%s", m, Plural(m), s, Plural(s));
  } else {
    uint32_t h = ms / 3600000, m = (ms - 3600000 * h) / 60000;
    snprintf(dest, size, "%u hour%s %u minute%s", h, Plural(h), m, Plural(m));
  }
  return dest;
}

// Euclid's method: 48 and 18 go through 18, 12 and 12, 6 to 6. If one argument is 0 the other is
// returned, and two zeros give 0, so callers that divide by the result must exclude that case.
uint64_t MediaGcd(uint64_t a, uint64_t b)
{
  while (b) {
    uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint32_t UtilGcd(uint32_t a, uint32_t b) { return static_cast<uint32_t>(MediaGcd(a, b)); }

void UtilReduceFraction(uint32_t *numerator, uint32_t *denominator)
{
  // A fraction with a zero in it is left as it is, which also keeps the divisor below from being
  // 0.
  if (*numerator == 0 || *denominator == 0)
    return;
  uint32_t g = UtilGcd(*numerator, *denominator);
  *numerator /= g;
  *denominator /= g;
}

void UtilReduceRatio64(uint32_t *numerator, uint32_t *denominator, uint64_t a, uint64_t b)
{
  const uint64_t kMax = 0xFFFFFFFFu;
  // A zero on either side gives 1/1, the same as equal values.
  if (a == b || a == 0 || b == 0) {
    *numerator = *denominator = 1;
    return;
  }
  uint64_t g = MediaGcd(a, b);
  a /= g;
  b /= g;
  if (a <= kMax && b <= kMax) {
    *numerator = static_cast<uint32_t>(a);
    *denominator = static_cast<uint32_t>(b);
    return;
  }
  // Reached only if a reduced term exceeds 32 bits. Extreme ratios are capped at 65535 to 1, and
  // below at 1 to 65535.
  if (a / b >= 65535) {
    *numerator = 65535;
    *denominator = 1;
    return;
  }
  if (b / a >= 65535) {
    *numerator = 1;
    *denominator = 65535;
    return;
  }
  // Continued fraction: convergents while they fit, then the best semiconvergent that fits.
  // Terms can approach 2^64, so whether m * p + prev fits is decided by division.
  auto fits = [kMax](uint64_t m, uint64_t p, uint64_t prev) {
    // q is 0 in the first round, so the division has to be avoided there. prev has passed this
    // test itself or is a starting value, so kMax - prev does not wrap.
    return p == 0 ? prev <= kMax : m <= (kMax - prev) / p;
  };
  uint64_t p = 1, prevP = 0, q = 0, prevQ = 1;
  for (;;) {
    uint64_t t = a / b;
    if (!fits(t, p, prevP) || !fits(t, q, prevQ)) {
      // The full term t is too large, so the largest smaller one that fits is sought by halving;
      // this works because once m fails, larger values fail too. Terms up to t / 2 are left out,
      // as they need not improve on the last convergent. If none fits, that convergent stands.
      uint64_t lo = t / 2 + 1, hi = t - 1, best = 0;
      while (lo <= hi && hi >= 1) {
        uint64_t m = lo + (hi - lo) / 2;
        if (fits(m, p, prevP) && fits(m, q, prevQ)) {
          best = m;
          lo = m + 1;
        } else {
          hi = m - 1;
        }
      }
      if (best) {
        p = best * p + prevP;
        q = best * q + prevQ;
      }
      break;
    }
    uint64_t nextP = t * p + prevP, nextQ = t * q + prevQ;
    prevP = p;
    prevQ = q;
    p = nextP;
    q = nextQ;
    // The same step as in MediaGcd; each quotient is the next term of the fraction.
    uint64_t r = a % b;
    a = b;
    b = r;
    if (b == 0)
      break;
  }
  *numerator = static_cast<uint32_t>(p);
  *denominator = static_cast<uint32_t>(q);
}

// ---------------------------------------------------------------------------------------------
// Files

int UtilPathExists(const char *name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

// Returns 0 both for an empty file and for one that cannot be opened. Sharing is allowed for
// reading and writing, so a file still being written can be measured.
uint64_t UtilGetFileSize(const char *name)
{
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  // The error value is also a possible low half of a real size, so only GetLastError tells them
  // apart, and it must be asked before CloseHandle can change it. A high half of 1 with a low half
  // of 0 gives 4294967296.
  uint64_t size = (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
                      ? 0
                      : (static_cast<uint64_t>(high) << 32) | low;
  CloseHandle(h);
  return size;
}
