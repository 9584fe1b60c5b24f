// The player-stub string of a self-playing executable: its video offset and stored switches.
// Platform-free, so that the sanitizer build can fuzz it.
#include <cstring>
#include <string>

#include "launcher/launcher.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr uint64_t kMaxOffset = 0x7fffffff;

}  // namespace

std::string LauncherRemoveCharDigits(char c, const char *text)
{
  std::string out;
  for (const char *p = text; *p;) {
    if (*p == c) {
      for (++p; IsDigit(*p); ++p) {
      }
    } else {
      out += *p++;
    }
  }
  return out;
}

void LauncherParseStubText(const uint16_t *units, size_t count, int32_t *offset, char *switches,
                           size_t switchesSize)
{
  if (count > 1023)
    count = 1023;
  std::string text;
  for (size_t i = 0; i < count; ++i)
    if (units[i] & 0xff)
      text += char(units[i] & 0xff);
  while (!text.empty() && text.back() == '~')
    text.pop_back();
  *offset = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == ':' && IsDigit(text[i + 1])) {
      uint64_t v = 0;
      for (size_t j = i + 1; j < text.size() && IsDigit(text[j]) && v <= kMaxOffset; ++j)
        v = v * 10 + uint64_t(text[j] - '0');
      // An offset past what the record holds is no offset.
      *offset = v <= kMaxOffset ? int32_t(v) : 0;
      break;
    }
  std::string rest = LauncherRemoveCharDigits(':', text.c_str());
  if (switchesSize) {
    size_t n = rest.size() < switchesSize - 1 ? rest.size() : switchesSize - 1;
    if (n > 255)
      n = 255;
    std::memcpy(switches, rest.data(), n);
    switches[n] = 0;
  }
}
