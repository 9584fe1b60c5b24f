// Fixtures of the information and mixer tests: boxes answered through the tools' seam, WAV files
// of given samples, Zarvo files made by the compressor, and a file's frames taken apart.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "media_kit.h"
#include "tools/tools.h"

namespace mixkit {

struct Box {
  std::string text, caption;
  uint32_t type;
};
inline std::vector<Box> g_boxes;
inline int g_answer = IDNO;

inline int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t type)
{
  g_boxes.push_back({text, caption ? caption : "", type});
  return (type & 0xF) == MB_OK ? IDOK : g_answer;
}

inline bool Showed(const std::string &part)
{
  for (const Box &b : g_boxes)
    if (b.text.find(part) != std::string::npos)
      return true;
  return false;
}

// Runs a tool entry in this process with its boxes recorded.
inline int32_t RunTool(int32_t (*entry)(HINSTANCE__ *, char *, int), const std::string &line)
{
  g_boxes.clear();
  ToolMessageBox = RecordBox;
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
  return entry(GetModuleHandleA(nullptr), buffer, SW_HIDE);
}

inline std::string Q(const std::string &s) { return "\"" + s + "\""; }

inline void WritePcmWav(const std::string &path, uint32_t rate, uint32_t channels,
                        const std::vector<int16_t> &pcm)
{
  std::vector<uint8_t> b;
  auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&b](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  const uint32_t data = uint32_t(pcm.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(36 + data);
  for (char c : std::string("WAVEfmt "))
    b.push_back(uint8_t(c));
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * channels * 2);
  put16(channels * 2);
  put16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(data);
  for (int16_t s : pcm)
    put16(uint16_t(s));
  mediatest::WriteBytes(path, b);
}

inline std::vector<uint8_t> ReadAll(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline uint32_t U32(const std::vector<uint8_t> &f, size_t at)
{
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
         uint32_t(f[at + 3]) << 24;
}

inline bool Exists(const std::string &path)
{
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A disk that fills: StreamSysWrite's writes succeed while g_writesLeft lasts, then come up short.
inline int g_writesLeft;
inline int FailingWrite(void *handle, const void *data, uint32_t count, uint32_t *written)
{
  if (g_writesLeft-- > 0)
    return WriteFile(handle, data, count, reinterpret_cast<DWORD *>(written), nullptr);
  *written = count / 2;
  return 1;
}

}  // namespace mixkit
