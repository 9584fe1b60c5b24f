// Entries of list files and numbered sequences, one name at a time, for video and sound inputs.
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
  // Digits fill the marks from the right, zeros the marks before them; extra leading digits go
  // before the leftmost mark. The width comes from the pattern, so nothing is copied into a
  // buffer of its own: a run of marks is as long as the name may be.
  const size_t marks = size_t(last - first) + 1;
  const int width = int(marks < outSize && marks < 0x7FFFFFFF ? marks : outSize < 0x7FFFFFFF ? outSize : 0x7FFFFFFF);
  std::snprintf(out, outSize, "%.*s%0*u%s", int(first - pattern), pattern, width, number, last + 1);
}

static uint32_t ReadNumber(const char *p) { return uint32_t(std::strtoul(p, nullptr, 10)); }

// The entry reader works on the same fields of a MediaInput and a SoundInput.
template <class In>
static int Member(char *name, In *input, uint32_t *start, uint32_t *end)
{
  uint32_t number = input->seqBase ? input->seqBase - input->seqNext : input->seqNext;
  MediaExpandSequenceName(name, MEDIA_PATH_CHARS, input->seqPattern, number);
  input->seqNext++;
  *start = 0;
  *end = 0;
  if (input->seqEnd == SEQ_OPEN_END && !UtilPathExists(name)) {
    // The open-ended pattern stops at its first missing member.
    input->seqEnd = input->seqNext - 1;
    name[0] = 0;
    return 0;
  }
  return 1;
}

// Sound entries differ from video ones: /S and /E default to 0 (the whole entry), a pattern's
// range is its own numbers only, sequences never run backwards and an open-ended pattern counts
// from 1.
template <class In>
static int NextEntry(char *name, In *input, const char *ownName, bool sound, uint32_t *start,
                     uint32_t *end)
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
      std::snprintf(line, sizeof line, "%s", ownName);
    }
    // The input's own name had its switches taken by the caller; a path written with '/'
    // must not lose parts of itself here.
    const int32_t defaultStart = sound ? 0 : 1;
    const int32_t defaultEnd = sound ? 0 : int32_t(LIST_DEFAULT_END);
    int32_t s = fromStream ? UtilTakeIntSwitch(line, 'S', defaultStart) : defaultStart;
    int32_t e = fromStream ? UtilTakeIntSwitch(line, 'E', defaultEnd) : defaultEnd;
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
        if (sound) {
          us = ue = n;
          if (dash)
            ue = ReadNumber(dash + 1);
        } else {
          us = us + n - 1;
          ue = ue + n - 1;
          if (dash) {
            uint32_t m = ReadNumber(dash + 1);
            if (m < ue)
              ue = m;
          }
        }
        input->seqBase = 0;
        if (us > ue && !sound) {
          input->seqBase = us + ue;
          uint32_t t = us;
          us = ue;
          ue = t;
        }
        // A video "*n" without a last number and without /E has no end either: it runs while
        // members exist, like a pattern without '*'.
        seqEnd = !sound && !dash && e == defaultEnd ? uint32_t(SEQ_OPEN_END) : ue + 1;
      } else {
        input->seqBase = 0;
        seqEnd = SEQ_OPEN_END;
        if (sound)
          us = 1;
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
    if (!sound && s == 1 && e == int32_t(LIST_DEFAULT_END))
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

int MediaNextListEntry(char *name, MediaInput *input, uint32_t *start, uint32_t *end)
{
  return NextEntry(name, input, input->path, false, start, end);
}

int MediaSoundNextListEntry(char *name, SoundInput *input, uint32_t *start, uint32_t *end)
{
  return NextEntry(name, input, input->name, true, start, end);
}
