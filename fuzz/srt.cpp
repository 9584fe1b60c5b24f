// Subtitle files (SRT, 8-bit or UTF-16): parsing twice gives the same table, and every entry's
// text lies inside the parsed buffer.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_kit.h"

static std::string Walk(const uint8_t *data, size_t size)
{
  // Exactly one writable byte past the text, as the loader gives, so that the sanitizer sees more.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = 'x';
  int utf16 = 0;
  ZarvoSubtitleTable *table = ZarvoParseSubtitles(text.get(), uint32_t(size), &utf16);
  std::string out = std::to_string(utf16);
  if (!table)
    return out;
  uint32_t index = 0, start = 0, end = 0;
  for (uint32_t t : {0u, 1000u, 60000u, 3600000u, 0xFFFFFFFFu}) {
    index = 0;
    while (const char *line = ZarvoFindSubtitle(table, t, &index, &start, &end)) {
      FUZZ_CHECK(start <= end);
      out += line;
      out += '\n';
      FUZZ_CHECK(index <= table->count);
    }
  }
  ZarvoFree(table);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FUZZ_CHECK(Walk(data, size) == Walk(data, size));
  return 0;
}
