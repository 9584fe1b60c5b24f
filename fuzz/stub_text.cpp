// The player-stub string of a self-playing executable (UTF-16 units from its string table): the
// offset is a non-negative 32-bit number that stands in the text, and the switches keep no ':'
// followed by a digit, at most 255 characters, the same on a second run.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "launcher/launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<uint16_t> units(size / 2);
  if (!units.empty())
    std::memcpy(units.data(), data, units.size() * 2);
  int32_t offset = -1, again = -1;
  char switches[256], second[256];
  LauncherParseStubText(units.data(), units.size(), &offset, switches, sizeof switches);
  LauncherParseStubText(units.data(), units.size(), &again, second, sizeof second);
  FUZZ_CHECK(offset >= 0 && offset == again);
  FUZZ_CHECK(std::strcmp(switches, second) == 0);
  size_t n = std::strlen(switches);
  FUZZ_CHECK(n <= 255);
  for (size_t i = 0; i + 1 < n; ++i)
    FUZZ_CHECK(!(switches[i] == ':' && switches[i + 1] >= '0' && switches[i + 1] <= '9'));
  if (offset > 0) {
    std::string text;
    for (size_t i = 0; i < units.size() && i < 1023; ++i)
      if (units[i] & 0xff)
        text += char(units[i] & 0xff);
    // The first ':' followed by a digit, then leading zeros, then the offset's digits.
    size_t at = 0;
    while (at + 1 < text.size() && !(text[at] == ':' && text[at + 1] >= '0' && text[at + 1] <= '9'))
      ++at;
    FUZZ_CHECK(at + 1 < text.size());
    size_t digits = at + 1;
    while (digits < text.size() && text[digits] == '0')
      ++digits;
    FUZZ_CHECK(text.substr(digits, std::to_string(offset).size()) == std::to_string(offset));
  }
  return 0;
}
