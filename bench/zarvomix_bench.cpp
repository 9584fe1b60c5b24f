// The audio mixer end to end: two minutes of 1080p at 30 frames per second (about 8 Mbit/s, a
// key frame each second) get two minutes of 48 kHz stereo sound at levels 0 and 4 through the
// real tool behind its progress window. The mixer copies the video bytes without decoding them,
// so the file's frames are filler of the right sizes. Reports output MB/s and the multiple of
// real time for the new sound; a last row copies the file with "-" (no sound to encode) to show
// what the copying alone costs.
//   bench_zarvomix [seconds]
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchutil.h"
#include "tools/tools.h"
#include "zarvo/zarvo.h"

namespace {

int AnswerNo(HWND__ *, const char *text, const char *, uint32_t)
{
  std::fprintf(stderr, "box: %s\n", text);
  return IDNO;
}

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

bool WriteVideo(const std::string &path, uint32_t frames)
{
  const uint32_t keyBytes = 120000, interBytes = 30000;
  const uint32_t extension = ZarvoExtensionBytes(ZarvoMagic("QZ2n"), ZVF_EXT | ZVF_AUDIO2);
  uint64_t at = 44 + extension + 4ull * (frames + 1);
  std::vector<uint32_t> index;
  for (uint32_t f = 0; f < frames; ++f) {
    index.push_back(uint32_t(at) | (f % 30 == 0 ? 1u : 0u));
    at += f % 30 == 0 ? keyBytes : interBytes;
  }
  index.push_back(uint32_t(at));
  std::vector<uint8_t> head;
  for (uint32_t v : {ZarvoMagic("QZ2n"), uint32_t(at - 8), frames, keyBytes, frames, 1920u, 1080u,
                     30u, 1u, uint32_t(ZVF_EXT | ZVF_AUDIO2), 0u})
    Put32(head, v);
  Put32(head, 0x87E70800);
  for (uint32_t v : index)
    Put32(head, v);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<uint8_t> filler(keyBytes);
  uint32_t seed = 99;
  for (uint8_t &b : filler) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  for (uint32_t k = 0; k < frames; ++k)
    std::fwrite(filler.data(), 1, k % 30 == 0 ? keyBytes : interBytes, f);
  return std::fclose(f) == 0;
}

bool WriteWav(const std::string &path, uint32_t seconds)
{
  const uint32_t rate = 48000, frames = rate * seconds;
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  Put32(b, 36 + frames * 4);
  for (char c : std::string("WAVEfmt "))
    b.push_back(uint8_t(c));
  Put32(b, 16);
  Put32(b, 1 | 2 << 16);
  Put32(b, rate);
  Put32(b, rate * 4);
  Put32(b, 4 | 16 << 16);
  for (char c : std::string("data"))
    b.push_back(uint8_t(c));
  Put32(b, frames * 4);
  double phase = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // A slow sweep with a little noise: music-like content for the encoder.
    phase += 2 * 3.14159265358979 * (200 + 4000 * double(i % (rate * 8)) / (rate * 8)) / rate;
    int16_t l = int16_t(9000 * std::sin(phase) + int(i * 2654435761u >> 29) * 40);
    int16_t r = int16_t(7000 * std::sin(phase * 1.5));
    Put32(b, uint16_t(l) | uint32_t(uint16_t(r)) << 16);
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  std::fwrite(b.data(), 1, b.size(), f);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
  const uint32_t seconds = argc > 1 ? uint32_t(std::atoi(argv[1])) : 120;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir = std::string(temp) + "velk_bench_zarvomix";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string video = dir + "\\video.zv2", sound = dir + "\\sound.wav";
  if (!WriteVideo(video, seconds * 30) || !WriteWav(sound, seconds)) {
    std::fprintf(stderr, "cannot write the inputs in %s\n", dir.c_str());
    return 1;
  }
  ToolMessageBox = AnswerNo;
  std::printf("mixer, %u s of 1920x1080 at 30 frames/s (%.1f MB) + %u s of 48 kHz stereo\n",
              seconds, double(UtilGetFileSize(video.c_str())) / 1e6, seconds);
  std::printf("%-6s %10s %12s %10s %12s\n", "level", "seconds", "output MB", "MB/s", "x realtime");
  for (int level : {0, 4, -1}) {
    char line[1024];
    std::snprintf(line, sizeof line, "\"%s\" \"%s\" \"%s\\out%d.zv2\" /L%d /O /#", video.c_str(),
                  level < 0 ? "-" : sound.c_str(), dir.c_str(), level, level < 0 ? 4 : level);
    double t0 = Seconds();
    int32_t code = ZarvoMixMain(GetModuleHandleA(nullptr), line, SW_HIDE);
    double t = Seconds() - t0;
    char out[MAX_PATH + 32];
    std::snprintf(out, sizeof out, "%s\\out%d.zv2", dir.c_str(), level);
    double mb = double(UtilGetFileSize(out)) / 1e6;
    if (code != 0)
      std::printf("level %d ended with %d\n", level, code);
    if (level < 0)
      std::printf("%-6s %10.2f %12.1f %10.1f\n", "copy", t, mb, mb / t);
    else
      std::printf("%-6d %10.2f %12.1f %10.1f %12.1f\n", level, t, mb, mb / t, seconds / t);
    DeleteFileA(out);
  }
  DeleteFileA(video.c_str());
  DeleteFileA(sound.c_str());
  return 0;
}
