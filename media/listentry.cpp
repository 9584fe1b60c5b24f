// Entries of list files and numbered sequences, one name at a time, for video inputs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"

enum : uint32_t {
  LIST_DEFAULT_END = 0x3FFFFFFF,
  SEQ_OPEN_END = 0x40000000,  // a '?' pattern without '*': members run until one is missing
};

void MediaExpandSequenceName(char *out, size_t outSize, const char *pattern, uint32_t number)
{
  const char *first = std::strchr(pattern, '?');
  if (!first) {
    std::snprintf(out, outSize, "%s", pattern);
    return;
  }
  const char *last = first;
  while (last[1] == '?')
    ++last;
  size_t marks = size_t(last - first) + 1;
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%u", number);
  // Digits fill the marks from the right; extra leading digits go before the leftmost mark.
  char filled[32];
  size_t len = size_t(n);
  if (len >= marks) {
    std::memcpy(filled, digits, len);
  } else {
    std::memset(filled, '0', marks - len);
    std::memcpy(filled + marks - len, digits, len);
    len = marks;
  }
  filled[len] = 0;
  std::snprintf(out, outSize, "%.*s%s%s", int(first - pattern), pattern, filled, last + 1);
}

static uint32_t ReadNumber(const char *p) { return uint32_t(std::strtoul(p, nullptr, 10)); }

// The next member of the current sequence (video and sound entry readers alike); base is the
// reversal base of a backwards sequence, 0 otherwise.
template <class State>
static int Member(char *name, State *st, uint32_t base, uint32_t *start, uint32_t *end)
{
  uint32_t number = base ? base - st->seqNext : st->seqNext;
  MediaExpandSequenceName(name, MEDIA_PATH_CHARS, st->seqPattern, number);
  st->seqNext++;
  *start = 0;
  *end = 0;
  if (st->seqEnd == SEQ_OPEN_END && GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES) {
    // The open-ended pattern stops at its first missing member.
    st->seqEnd = st->seqNext - 1;
    name[0] = 0;
    return 0;
  }
  return 1;
}

static int Member(char *name, MediaInput *input, uint32_t *start, uint32_t *end)
{
  return Member(name, input, input->seqBase, start, end);
}

int MediaNextListEntry(char *name, MediaInput *input, uint32_t *start, uint32_t *end)
{
  if (input->repeatCount > 0) {
    input->repeatCount--;
    std::strcpy(name, input->repeatText);
    *start = input->repeatStart;
    *end = input->repeatEnd;
    return 1;
  }
  if (input->seqEnd && input->seqNext < input->seqEnd)
    return Member(name, input, start, end);

  for (;;) {
    char line[MEDIA_PATH_CHARS];
    int fromStream = input->listStream != nullptr;
    if (fromStream) {
      if (StreamAtEnd(input->listStream)) {
        StreamSeek(input->listStream, 0);
        name[0] = 0;
        *start = *end = 0;
        return 0;
      }
      StreamReadLine(input->listStream, line, sizeof line);
    } else {
      std::snprintf(line, sizeof line, "%s", input->path);
    }
    // The input's own name had its switches taken by the caller; a path written with '/'
    // must not lose parts of itself here.
    int32_t s = fromStream ? UtilTakeIntSwitch(line, 'S', 1) : 1;
    int32_t e = fromStream ? UtilTakeIntSwitch(line, 'E', int32_t(LIST_DEFAULT_END)) : int32_t(LIST_DEFAULT_END);
    int32_t repeat = fromStream ? UtilTakeIntSwitch(line, 'L', 0) : 0;
    UtilTrim(line);
    if (line[0] == '#') {
      line[0] = 0;
      repeat = 0;
    }
    input->repeatCount = repeat > 0 ? repeat - 1 : 0;
    uint32_t us = uint32_t(s), ue = uint32_t(e);

    char *mark = std::strchr(line, '?');
    if (mark) {
      char *star = std::strchr(mark, '*');
      uint32_t seqEnd;
      if (star) {
        *star = 0;
        char *dash = std::strchr(star + 1, '-');
        uint32_t n = ReadNumber(star + 1);
        us = us + n - 1;
        ue = ue + n - 1;
        if (dash) {
          uint32_t m = ReadNumber(dash + 1);
          if (m < ue)
            ue = m;
        }
        input->seqBase = 0;
        if (us > ue) {
          input->seqBase = us + ue;
          uint32_t t = us;
          us = ue;
          ue = t;
        }
        // "*n" without a last number and without /E has no end either: it runs while members
        // exist, like a pattern without '*'.
        seqEnd = !dash && e == int32_t(LIST_DEFAULT_END) ? uint32_t(SEQ_OPEN_END) : ue + 1;
      } else {
        input->seqBase = 0;
        seqEnd = SEQ_OPEN_END;
      }
      // /L on a sequence line would repeat a stale entry: it repeats nothing.
      input->repeatCount = 0;
      if (!fromStream && input->seqPattern[0]) {
        name[0] = 0;  // the second pass over the input's own pattern
        *start = *end = 0;
        return 0;
      }
      std::snprintf(input->seqPattern, sizeof input->seqPattern, "%s", line);
      input->seqNext = us;
      input->seqEnd = seqEnd;
      if (Member(name, input, start, end))
        return 1;
      if (!fromStream)
        return 0;
      continue;  // an open-ended pattern without members: next line
    }
    if (s == 1 && e == int32_t(LIST_DEFAULT_END))
      us = ue = 0;
    if (!line[0] && fromStream)
      continue;  // empty lines and comments; the end of the stream is handled above
    std::strcpy(name, line);
    *start = us;
    *end = ue;
    if (input->repeatCount > 0) {
      std::strcpy(input->repeatText, line);
      input->repeatStart = us;
      input->repeatEnd = ue;
    }
    return 0;
  }
}

int MediaSoundNextListEntry(char *name, MediaSoundListState *st, uint32_t *start, uint32_t *end)
{
  if (st->repeatCount > 0) {
    st->repeatCount--;
    std::strcpy(name, st->repeatText);
    *start = st->repeatStart;
    *end = st->repeatEnd;
    return 1;
  }
  if (st->seqEnd && st->seqNext < st->seqEnd)
    return Member(name, st, 0, start, end);
  for (;;) {
    char line[MEDIA_PATH_CHARS];
    int fromStream = st->listStream != nullptr;
    if (fromStream) {
      if (StreamAtEnd(st->listStream)) {
        StreamSeek(st->listStream, 0);
        name[0] = 0;
        *start = *end = 0;
        return 0;
      }
      StreamReadLine(st->listStream, line, sizeof line);
    } else {
      std::snprintf(line, sizeof line, "%s", st->path);
    }
    // Sound ranges default to 0 (the whole entry) and are kept as given.
    int32_t s = fromStream ? UtilTakeIntSwitch(line, 'S', 0) : 0;
    int32_t e = fromStream ? UtilTakeIntSwitch(line, 'E', 0) : 0;
    int32_t repeat = fromStream ? UtilTakeIntSwitch(line, 'L', 0) : 0;
    UtilTrim(line);
    if (line[0] == '#') {
      line[0] = 0;
      repeat = 0;
    }
    st->repeatCount = repeat > 0 ? repeat - 1 : 0;
    char *mark = std::strchr(line, '?');
    if (mark) {
      char *star = std::strchr(mark, '*');
      uint32_t first = 1, last = SEQ_OPEN_END - 1;
      if (star) {
        // One member n, or n to m; a sound sequence never runs backwards.
        *star = 0;
        char *dash = std::strchr(star + 1, '-');
        first = last = ReadNumber(star + 1);
        if (dash)
          last = ReadNumber(dash + 1);
      }
      st->repeatCount = 0;
      if (!fromStream && st->seqPattern[0]) {
        name[0] = 0;
        *start = *end = 0;
        return 0;
      }
      std::snprintf(st->seqPattern, sizeof st->seqPattern, "%s", line);
      st->seqNext = first;
      // Without '*' the members run from 1 until one is missing.
      st->seqEnd = star ? last + 1 : uint32_t(SEQ_OPEN_END);
      if (Member(name, st, 0, start, end))
        return 1;
      if (!fromStream)
        return 0;
      continue;
    }
    if (!line[0] && fromStream)
      continue;
    std::strcpy(name, line);
    *start = uint32_t(s);
    *end = uint32_t(e);
    if (st->repeatCount > 0) {
      std::strcpy(st->repeatText, line);
      st->repeatStart = uint32_t(s);
      st->repeatEnd = uint32_t(e);
    }
    return 0;
  }
}
