// Subtitles: an SRT file read whole into a buffer of the handle, parsed in place into a sorted
// table of timed entries, and looked up by the current frame's time. Every scan of the text is
// bounded by its end.
#include "zarvo/handle.h"

#include <algorithm>
#include <cstring>

namespace {

const char kOpenFailed[] = "Error opening file.";
const char kOutOfMemory[] = "Out of memory.";
const char kReadFailed[] = "Error reading file.";
const char kUtf16[] = "Error: UTF16 subtitles not supported.";
const char kParseFailed[] = "Error: couldn't parse subtitles file.";

enum : uint32_t {
  kMinBytes = 24,
  kLoadLimit = 0x100000,
  kMaxStart = 0xFFFFFFF,
  kMaxDuration = 0xFFFF,
  kNumberWindow = 8,  // characters searched for an entry's sequence number
  kMaxAttempts = 9,
  kScanBack = 4,      // entries before the search's position that may still be active
  kScanCount = 37,
  kSearchWidth = 32,
};

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Cursor {
  const char *p;
  const char *end;

  // The next run of digits starting within `window` characters; a '-' right before it makes
  // it 0. Nine digits at most count (the rest are skipped).
  bool Number(uint32_t window, uint64_t *value)
  {
    const char *q = p;
    while (q < end && q - p < int64_t(window) && !IsDigit(*q))
      ++q;
    if (q >= end || !IsDigit(*q))
      return false;
    const bool negative = q > p && q[-1] == '-';
    uint64_t v = 0;
    int digits = 0;
    for (; q < end && IsDigit(*q); ++q)
      if (digits++ < 9)
        v = v * 10 + uint64_t(*q - '0');
    p = q;
    *value = negative ? 0 : v;
    return true;
  }

  bool Time(uint64_t *ms)
  {
    uint64_t h, m, s, f;
    if (!Number(6, &h) || !Number(3, &m) || !Number(3, &s) || !Number(3, &f))
      return false;
    *ms = h * 3600000 + m * 60000 + s * 1000 + f;
    return true;
  }

  // One line end (CRLF, LF or CR); false when there is none here.
  bool LineEnd()
  {
    if (p < end && *p == '\r') {
      ++p;
      if (p < end && *p == '\n')
        ++p;
      return true;
    }
    if (p < end && *p == '\n') {
      ++p;
      return true;
    }
    return false;
  }

  void SkipLineEnds()
  {
    while (p < end && IsLineEnd(*p))
      ++p;
  }

  void ToLineEnd()
  {
    while (p < end && !IsLineEnd(*p))
      ++p;
  }

  // Moves to the first line end of the next blank line (or the end); returns where it stopped.
  const char *ToBlankLine()
  {
    for (;;) {
      ToLineEnd();
      if (p >= end)
        return p;
      const char *lineEnd = p;
      LineEnd();
      if (p >= end || IsLineEnd(*p)) {
        p = lineEnd;
        return lineEnd;
      }
    }
  }
};

uint64_t Start(uint64_t entry) { return entry >> 36; }
uint64_t Duration(uint64_t entry) { return (entry >> 20) & 0xFFFF; }

}  // namespace

ZarvoSubtitleTable *ZarvoParseSubtitles(char *text, uint32_t size, int *utf16)
{
  *utf16 = 0;
  if (size >= 2 && ((uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) ||
                    (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF))) {
    *utf16 = 1;
    return nullptr;
  }
  if (size < kMinBytes || size >= ZARVO_SUBTITLE_MAX_BYTES)
    return nullptr;
  char *const end = text + size;
  char *begin = text;
  uint32_t encoding = ZSUB_ENCODING_ASCII;
  bool fixedUtf8 = false;
  if (uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF) {
    begin += 3;
    encoding = ZSUB_ENCODING_UTF8;
    fixedUtf8 = true;
  }

  // Entries: blank-line-separated blocks, plus one; and the text's encoding.
  uint32_t blocks = 1;
  for (const char *q = begin; q < end; ++q) {
    const uint8_t c = uint8_t(*q);
    if (c == '\n' && q + 1 < end && (q[1] == '\n' || (q[1] == '\r' && q + 2 < end && q[2] == '\n')))
      ++blocks;
    if (!fixedUtf8 && c >= 0x80) {
      if (c >= 0xC0 && q + 1 < end && (uint8_t(q[1]) & 0xC0) == 0x80)
        encoding = ZSUB_ENCODING_UTF8;
      else if (encoding == ZSUB_ENCODING_ASCII)
        encoding = ZSUB_ENCODING_CODE_PAGE;
    }
  }
  const uint64_t tableBytes = (sizeof(ZarvoSubtitleTable) + 7) / 8 * 8;
  auto *table = static_cast<ZarvoSubtitleTable *>(ZarvoAlloc(tableBytes + 8ull * blocks));
  if (!table)
    return nullptr;
  table->entries = reinterpret_cast<uint64_t *>(reinterpret_cast<uint8_t *>(table) + tableBytes);
  table->encoding = encoding;
  table->text = text;
  table->latestEnd = 0;
  uint32_t count = 0;
  bool sorted = true;

  Cursor c{begin, end};
  c.SkipLineEnds();
  while (c.p < end && count < blocks) {
    uint64_t start = 0, stop = 0;
    bool found = false;
    for (uint32_t attempt = 0; attempt < kMaxAttempts && c.p < end; ++attempt) {
      Cursor look = c;
      uint64_t number;
      if (look.Number(kNumberWindow, &number)) {
        const Cursor afterNumber = look;
        if (look.Time(&start) && look.Time(&stop)) {
          found = true;
        } else {
          // No sequence number: the first run of digits was the start's hours.
          look = c;
          found = look.Time(&start) && look.Time(&stop);
          if (!found)
            look = afterNumber;
        }
      }
      if (found) {
        c = look;
        break;
      }
      if (c.p < end && IsLineEnd(*c.p))
        c.SkipLineEnds();
      else
        c.ToBlankLine();
    }
    if (!found) {
      if (c.p >= end)
        break;  // trailing bytes without an entry
      ZarvoFree(table);
      return nullptr;
    }
    // The text: from the line after the times to the next blank line, NUL-terminated in place.
    c.ToLineEnd();
    c.LineEnd();
    char *textStart = const_cast<char *>(c.p);
    char *textEnd = textStart;
    if (c.p < end && !IsLineEnd(*c.p))
      textEnd = const_cast<char *>(c.ToBlankLine());
    while (textEnd > textStart && IsLineEnd(textEnd[-1]))
      --textEnd;
    c.SkipLineEnds();
    *textEnd = '\0';  // inside the buffer: it has a byte past the file's end

    const uint64_t s = std::min<uint64_t>(start, kMaxStart);
    const uint64_t d = stop > s ? std::min<uint64_t>(stop - s, kMaxDuration) : 0;
    const uint64_t entry = s << 36 | d << 20 | uint64_t(textStart - text);
    if (count && entry < table->entries[count - 1])
      sorted = false;
    table->entries[count++] = entry;
    table->latestEnd = std::max<uint32_t>(table->latestEnd, uint32_t(s + d));
  }
  if (!count) {
    ZarvoFree(table);
    return nullptr;
  }
  if (!sorted)
    std::sort(table->entries, table->entries + count);
  table->count = count;
  return table;
}

const char *ZarvoFindSubtitle(const ZarvoSubtitleTable *table, uint32_t t, uint32_t *index,
                              uint32_t *start, uint32_t *end)
{
  if (!table || !table->count || t < Start(table->entries[0]) || t > table->latestEnd)
    return nullptr;
  uint32_t lo = 0, hi = table->count;
  while (hi - lo > kSearchWidth) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (Start(table->entries[mid]) <= t)
      lo = mid;
    else
      hi = mid;
  }
  uint32_t skip = index ? *index : 0;
  const uint32_t first = lo > kScanBack ? lo - kScanBack : 0;
  const uint32_t last = std::min(table->count, first + kScanCount);
  for (uint32_t i = first; i < last; ++i) {
    const uint64_t e = table->entries[i];
    if (Start(e) > t || t > Start(e) + Duration(e))
      continue;
    if (skip) {
      --skip;
      continue;
    }
    if (index)
      *index += 1;
    if (start)
      *start = uint32_t(Start(e));
    if (end)
      *end = uint32_t(Start(e) + Duration(e));
    return table->text + (e & 0xFFFFF);
  }
  return nullptr;
}

int ZarvoLoadSubtitles(HZARVO h, const char *path)
{
  if (!h)
    return 0;
  ZarvoFree(h->subtitleTable);
  h->subtitleTable = nullptr;
  if (!path) {
    ZarvoFree(h->subtitles);
    h->subtitles = nullptr;
    h->subtitleCapacity = 0;
    return 0;
  }
  ZarvoFile file;
  uint64_t size = 0;
  if (!ZarvoFileOpen(&file, path, &size)) {
    ZarvoSetError(kOpenFailed);
    return 0;
  }
  if (size >= kLoadLimit) {
    ZarvoFileClose(&file);
    ZarvoSetError(kOutOfMemory);
    return 0;
  }
  // One byte more than the file: the last text's NUL.
  if (h->subtitles && h->subtitleCapacity < size + 1) {
    ZarvoFree(h->subtitles);
    h->subtitles = nullptr;
    h->subtitleCapacity = 0;
  }
  if (!h->subtitles) {
    h->subtitles = ZarvoAlloc(size + 1);
    if (!h->subtitles) {
      ZarvoFileClose(&file);
      ZarvoSetError(kOutOfMemory);
      return 0;
    }
    h->subtitleCapacity = size + 1;
    h->bytesAllocated += size + 1;
  }
  char *text = static_cast<char *>(h->subtitles);
  const uint64_t got = ZarvoFileRead(&file, text, size);
  ZarvoFileClose(&file);
  if (got != size) {
    ZarvoSetError(kReadFailed);
    return 0;
  }
  text[size] = '\0';
  int utf16 = 0;
  h->subtitleTable = ZarvoParseSubtitles(text, uint32_t(size), &utf16);
  if (!h->subtitleTable) {
    ZarvoSetError(utf16 ? kUtf16 : kParseFailed);
    return 0;
  }
  return 1;
}

const char *ZarvoGetSubtitle(HZARVO h, uint32_t *index, uint32_t *start, uint32_t *end)
{
  // A rate of 0 frames has no clock (the open ignores such overrides; a file may still hold one).
  if (!h || !h->subtitleTable || !h->rateNumerator || h->currentFrame == ~0u)
    return nullptr;
  const uint32_t ms =
      uint32_t(uint64_t(h->currentFrame) * h->rateDivisor * 1000 / h->rateNumerator);
  const uint32_t speed =
      h->openedTracks && h->tracks && h->tracks[0].speed ? h->tracks[0].speed : 0x10000;
  const uint32_t t = uint32_t(uint64_t(ms) * speed / 65536);
  return ZarvoFindSubtitle(h->subtitleTable, t, index, start, end);
}
