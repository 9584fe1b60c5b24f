// Drosset compressor hint files: per-frame rates, peaks and key marks for ranges of input frames.
#include <cstdlib>
#include <cstring>

#include "tools/drostcomp.h"

// Turns the rate switch and an optional text file of frame ranges into per-frame tables of rate,
// peak and key marks. The default rate is a percentage of the input's own: 50 for 1000000 bytes in
// 100 frames at 10/1 gives 50000 bytes per second. The tables start with defaults and are
// overwritten line by line, so a later line wins where ranges overlap, and a -1 left in rate or
// peak means the default applies.
int64_t DrostCompRateDefault(int32_t n, uint64_t fileSize, uint32_t totalFrames, uint32_t rateNum,
                             uint32_t rateDen)
{
  if (n > 200)
    return n;
  if (n < 1)
    n = 200;
  if (!totalFrames || !rateDen)
    return 0;
  return int64_t(fileSize * rateNum * uint64_t(n) / (uint64_t(totalFrames) * rateDen * 100));
}

namespace {

// The next token with one ',' after it swallowed; false when the line has none.
bool Token(char *line, char *token, size_t size)
{
  UtilTrim(line);
  if (!line[0])
    return false;
  UtilTakeToken(token, size, line);
  size_t n = std::strlen(token);
  if (n && token[n - 1] == ',')
    token[n - 1] = 0;
  else if (line[0] == ',')
    line[0] = ' ';
  return true;
}

bool Kept(const char *token) { return token[0] == '*' && token[1] == 0; }

}  // namespace

int DrostCompLoadHintFile(DrostHints *h, const char *name, uint32_t firstFrame, uint32_t count,
                          uint32_t totalFrames, uint64_t fileSize, int32_t rateSwitch, int32_t peak,
                          int32_t keyInterval, uint32_t rateNum, uint32_t rateDen, uint32_t width,
                          uint32_t storedRows)
{
  (void)width;
  (void)storedRows;
  h->keyInterval = keyInterval;
  h->defaultPeak = peak;
  h->rateNum = rateNum;
  h->rateDen = rateDen;
  h->defaultRate = DrostCompRateDefault(rateSwitch, fileSize, totalFrames, rateNum, rateDen);
  // One entry is kept even for a count of 0, so that the key mark for the first frame has a place
  // to go.
  h->key.assign(count ? count : 1, 0);
  h->key[0] = 1;
  h->rate.assign(count ? count : 1, -1);
  h->peak.assign(count ? count : 1, -1);
  if (!name || !name[0])
    return 1;
  FileStream *s = StreamOpenRead(0, name, STREAM_ACCESS_READ);
  if (!s)
    return 0;
  // The input's own bytes per second, truncated, for percentages.
  const int64_t own = totalFrames && rateDen
                          ? int64_t(fileSize * rateNum / (uint64_t(totalFrames) * rateDen))
                          : 0;
  // Hint lines number input frames from 1: firstFrame 10 and count 5 accept 11 to 15, stored at
  // indices 0 to 4.
  const int64_t first = int64_t(firstFrame) + 1, last = int64_t(firstFrame) + count;
  char line[128], token[128];
  while (!StreamAtEnd(s)) {
    StreamReadLine(s, line, sizeof line);
    if (!Token(line, token, sizeof token))
      continue;
    int64_t start = std::strtoll(token, nullptr, 10);
    if (!Token(line, token, sizeof token))
      continue;  // fewer than two tokens
    int64_t end = std::strtoll(token, nullptr, 10);
    if (end < start) {
      int64_t t = start;
      start = end;
      end = t;
    }
    // A lower end of 0, which strtoll also gives for text without a number, drops the line.
    if (start == 0 || end < first || start > last)
      continue;
    if (start < first)
      start = first;
    if (end > last)
      end = last;
    const size_t from = size_t(start - first), to = size_t(end - first);
    if (Token(line, token, sizeof token) && !Kept(token)) {
      int64_t v = std::strtoll(token, nullptr, 10);
      // With an own rate of 100000, a value of 50 becomes 50000, while 300 stays 300 bytes per
      // second.
      if (v >= 0 && v <= 200)
        v = own * v / 100;
      if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
      for (size_t i = from; i <= to; ++i)
        h->rate[i] = int32_t(v);
    }
    if (Token(line, token, sizeof token) && !Kept(token)) {
      int32_t num, den;
      UtilParseRatio(token, &num, &den);
      if (den <= 0)
        den = 1;
      // Hundredths of the rate up to 10.0, above it bytes per second, as /M.
      int64_t v = int64_t(num) * 100 / den;
      // num 3 with den 2 gives 150, one and a half times the rate; 12000 with den 1 passes 1000
      // and is stored as 12000.
      if (v > 1000)
        v = num / den;
      for (size_t i = from; i <= to; ++i)
        h->peak[i] = int32_t(v);
    }
    if (Token(line, token, sizeof token) && !Kept(token)) {
      // A 0 clears a mark, even the one set above for the first frame.
      uint8_t key = uint8_t(std::strtol(token, nullptr, 10));
      for (size_t i = from; i <= to; ++i)
        h->key[i] = key;
    }
  }
  StreamClose(s);
  return 1;
}
