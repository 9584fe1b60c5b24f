// Text helpers of the launcher's editors: trimming and writing a file whole.
#include <windows.h>

#include <cstdio>
#include <string>

#include "launcher/launcher.h"

// Trims blanks from both ends of a text, and replaces a file through a temporary one so that a
// failed write leaves the old file as it was.
std::string LauncherTrimmed(const std::string &s)
{
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a]))
    ++a;
  while (b > a && blank(s[b - 1]))
    --b;
  return s.substr(a, b - a);
}

int LauncherWriteFileWhole(const char *name, const std::string &text)
{
  const std::string temp = std::string(name) + ".tmp";
  FILE *f = std::fopen(temp.c_str(), "wb");
  if (!f)
    return 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even after a short write, and a failed close counts too, since buffered
  // bytes may reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || !MoveFileExA(temp.c_str(), name, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temp.c_str());
    return 0;
  }
  return 1;
}
