// Compressor hint files: per-frame tables of data rate, peak rate, key frames and image filters,
// filled from the switches and changed for ranges of frames by the lines of the file.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/foundation.h"
#include "tools/zarvoc.h"

// Turns the compressor's rate switches and an optional hint file into a byte budget for each
// frame. ZarvocLoadHintFile allocates one table per setting, fills them from the switches and lets
// each line of the file overwrite a range, so later lines win. The rate and peak tables hold -1
// where the file gave nothing, and ZarvocFrameBudget settles those against the stored switch and
// automatic rates when a frame is asked for. The tables belong to the ZarvocHints until
// ZarvocFreeHints releases them.
int64_t ZarvocDRate(int32_t d, uint64_t fileSize, uint32_t totalFrames, uint32_t rateNum,
                    uint32_t rateDen)
{
  if (d < 1)
    return 0;
  if (d >= 1000)
    return d;
  if (!totalFrames || !rateDen)
    return 0;
  // The products come before the division, so no fraction is lost early: 3,000,000 bytes in 300
  // frames at 30/1 with d 50 give 150,000 bytes per second.
  return int64_t(fileSize * rateNum * uint64_t(d) / (uint64_t(totalFrames) * rateDen * 100));
}

int64_t ZarvocDefaultRate(uint32_t width, uint32_t height, uint32_t rateNum, uint32_t rateDen,
                          uint32_t frames, int32_t version, uint64_t fileSize)
{
  const uint64_t a = uint64_t(width) * height;
  const uint32_t f = rateDen ? rateNum / rateDen : 0;
  const bool gen2 = version >= 200;
  uint64_t r;
  if (a <= 1310720) {  // 1280 x 1024
    r = gen2 ? a : a * 3 / 2;
    if (f >= 32)
      r = r * 3 / 2;
  } else {
    r = gen2 ? a * 3 / 4 : a * 9 / 8;
    if (f >= 32)
      r = r * 5 / 4;
  }
  if (frames < f)
    r *= 3;  // shorter than one second
  // From version 200 up the automatic rate never exceeds the input's own, which is itself held to
  // the signed 32-bit range.
  if (gen2 && frames && rateDen) {
    uint64_t own = fileSize * rateNum / (uint64_t(frames) * rateDen);
    if (own > 2147483647u)
      own = 2147483647u;
    if (r > own)
      r = own;
  }
  return int64_t(r);
}

void ZarvocFreeHints(ZarvocHints *h)
{
  void *tables[] = {h->key,        h->rate,       h->peak,  h->contrast, h->smoothness,
                    h->blackClamp, h->brightness, h->gamma, h->denoise};
  for (void *t : tables)
    PlatFree(t);
  std::memset(h, 0, sizeof *h);
}

namespace {

// Columns 3..11: "*", a missing token or -1 keep the table's value.
bool TakeColumn(char *line, char *token, size_t size)
{
  if (!line[0])
    return false;
  UtilTakeToken(token, size, line);
  return !(token[0] == '*' && token[1] == 0);
}

int64_t Number(const char *t) { return std::strtoll(t, nullptr, 10); }

template <class T>
void Fill(T *table, uint32_t from, uint32_t to, T value)
{
  for (uint32_t i = from; i <= to; ++i)
    table[i] = value;
}

}  // namespace

int ZarvocLoadHintFile(ZarvocHints *h, const char *name, uint32_t firstFrame, uint32_t count,
                       uint32_t totalFrames, uint64_t fileSize, int32_t d, int32_t peakSetting,
                       int32_t keyInterval, int32_t denoise, int32_t smoothness, int32_t contrast,
                       int32_t brightness, float gamma, int32_t blackClamp, uint32_t rateNum,
                       uint32_t rateDen, uint32_t width, uint32_t height, int32_t version)
{
  (void)keyInterval;
  std::memset(h, 0, sizeof *h);
  h->count = count;
  h->dRate = ZarvocDRate(d, fileSize, totalFrames, rateNum, rateDen);
  h->defaultRate = ZarvocDefaultRate(width, height, rateNum, rateDen, count, version, fileSize);
  h->peakSetting = peakSetting;
  h->rateNum = rateNum;
  h->rateDen = rateDen;
  // With no frames each table still gets one entry, because ZarvocFrameBudget then reads entry 0.
  uint64_t n = count ? count : 1;
  h->key = static_cast<uint8_t *>(PlatAlloc(n));
  h->rate = static_cast<int32_t *>(PlatAlloc(n * 4));
  h->peak = static_cast<int32_t *>(PlatAlloc(n * 4));
  h->contrast = static_cast<int32_t *>(PlatAlloc(n * 4));
  h->smoothness = static_cast<int32_t *>(PlatAlloc(n * 4));
  h->blackClamp = static_cast<int32_t *>(PlatAlloc(n * 4));
  h->brightness = static_cast<int32_t *>(PlatAlloc(n * 4));
  h->gamma = static_cast<float *>(PlatAlloc(n * 4));
  h->denoise = static_cast<uint8_t *>(PlatAlloc(n));
  if (!h->key || !h->rate || !h->peak || !h->contrast || !h->smoothness || !h->blackClamp ||
      !h->brightness || !h->gamma || !h->denoise) {
    ZarvocFreeHints(h);
    return -1;
  }
  const uint32_t last = count ? count - 1 : 0;
  Fill<uint8_t>(h->key, 0, last, 0);
  Fill<int32_t>(h->rate, 0, last, -1);
  Fill<int32_t>(h->peak, 0, last, -1);
  Fill<int32_t>(h->contrast, 0, last, contrast);
  Fill<int32_t>(h->smoothness, 0, last, smoothness);
  Fill<int32_t>(h->blackClamp, 0, last, blackClamp);
  Fill<int32_t>(h->brightness, 0, last, brightness);
  Fill<float>(h->gamma, 0, last, gamma);
  Fill<uint8_t>(h->denoise, 0, last, uint8_t(denoise));

  if (name && name[0]) {
    FileStream *s = StreamOpenRead(0, name, 0);
    // A file that cannot be opened leaves the tables allocated and filled from the switches, so
    // the caller still has to free them.
    if (!s)
      return 0;
    // The file numbers frames from 1 and the tables from 0: with firstFrame 0 and count 100, a
    // range may start at 1 to 100.
    const int64_t first = int64_t(firstFrame) + 1, lastFrame = first + count - 1;
    char line[128], token[128];
    while (!StreamAtEnd(s)) {
      StreamReadLine(s, line, sizeof line);
      UtilTakeToken(token, sizeof token, line);
      if (!token[0] || !line[0])
        continue;  // empty, one word, or nothing after the first word
      int64_t start = Number(token);
      UtilTakeToken(token, sizeof token, line);
      int64_t end = Number(token);
      // Negative numbers count back from the end: with count 100, -1 becomes 100 and -100 becomes
      // 1.
      if (start < 0)
        start += int64_t(count) + 1;
      if (end < 0)
        end += int64_t(count) + 1;
      if (start > end) {
        int64_t t = start;
        start = end;
        end = t;
      }
      if (start == 0 || start < first || start > lastFrame)
        continue;
      if (end > lastFrame)
        end = lastFrame;
      // The checks above keep both indexes below count, which Fill relies on because it tests
      // nothing itself.
      const uint32_t from = uint32_t(start - first), to = uint32_t(end - first);
      // The columns are taken one after another from the same shrinking line, so each TakeColumn
      // must run even where the value is then kept.
      if (TakeColumn(line, token, sizeof token) && Number(token) != -1) {
        int64_t v = Number(token);
        if (v >= 1 && v <= 200) {
          // A percentage of the input's own data rate.
          int64_t r = totalFrames && rateDen
                          ? int64_t(fileSize * rateNum / (uint64_t(rateDen) * totalFrames))
                          : 0;
          v = r * v / 100;
        }
        Fill<int32_t>(h->rate, from, to, int32_t(v > 0x7FFFFFFF ? 0x7FFFFFFF : v));
      }
      if (TakeColumn(line, token, sizeof token)) {
        int32_t num, den;
        UtilParseRatio(token, &num, &den);
        // Stored in hundredths: a ratio of 3 to 2 becomes 150, and -1 becomes -100, the value that
        // keeps the table's entry. A zero denominator stores 0.
        int64_t v = den ? int64_t(num) * 100 / den : 0;
        if (v != -100)
          Fill<int32_t>(h->peak, from, to, int32_t(v));
      }
      if (TakeColumn(line, token, sizeof token) && Number(token) != -1)
        Fill<uint8_t>(h->key, from, to, Number(token) != 0);
      // This order is the file's column order, 6 to 9.
      int32_t *filters[] = {h->contrast, h->smoothness, h->blackClamp, h->brightness};
      for (int32_t *table : filters)
        if (TakeColumn(line, token, sizeof token) && Number(token) != -1)
          Fill<int32_t>(table, from, to, int32_t(Number(token)));
      if (TakeColumn(line, token, sizeof token)) {
        float g = float(std::atof(token));
        if (std::fabs(g + 1.0f) > 0.0001f)
          Fill<float>(h->gamma, from, to, g);
      }
      if (TakeColumn(line, token, sizeof token) && Number(token) != -1)
        Fill<uint8_t>(h->denoise, from, to, uint8_t(Number(token)));
    }
    StreamClose(s);
  }
  // The first frame is a key frame whatever the file said, as there is no earlier frame to build
  // on.
  if (count)
    h->key[0] = 1;
  return 1;
}

// Works out both rates in bytes per second, then divides them by the frame rate, so rateNum must
// not be 0. At 300,000 bytes per second, 30/1 and a peak setting of 150, the target is 10,000 and
// the peak 15,000.
void ZarvocFrameBudget(const ZarvocHints *h, uint32_t pos, uint32_t *target, uint32_t *peak,
                       int32_t *key)
{
  if (pos >= h->count)
    pos = h->count ? h->count - 1 : 0;
  *key = h->key[pos] != 0;
  int64_t rate = h->rate[pos];
  // -1 falls back to /D and 0 to the automatic rate, so a 0 in the hint file selects the automatic
  // rate even when /D is set.
  if (rate == -1)
    rate = h->dRate;
  if (rate == 0)
    rate = h->defaultRate;
  int64_t setting = h->peak[pos] == -1 ? h->peakSetting : h->peak[pos];
  int64_t peakRate;
  if (setting == 0)
    peakRate = rate * 300 / 100;
  else if (setting <= 100)
    peakRate = rate;  // negative settings count as up to 100
  else if (setting <= 1000)
    peakRate = setting * rate / 100;
  else
    peakRate = setting;
  uint64_t t = uint64_t(rate) * h->rateDen / h->rateNum;
  uint64_t p = uint64_t(peakRate) * h->rateDen / h->rateNum;
  *target = t > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(t);
  *peak = p > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(p);
}
