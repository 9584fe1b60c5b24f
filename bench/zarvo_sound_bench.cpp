// Plays an 8-track file (4 s, 44100 Hz stereo and 22050 Hz mono tracks) through each sound output
// at the frame rate and reports the sound thread's processor time against the wall time.
#include "sound_kit.h"

#include "foundation/platform/platform.h"
#include "zarvo/playback/soundout.h"

#include <windows.h>

#include <cstdio>
#include <string>

// Writes one file, then for each output system selects it, asks for the eight tracks, opens the
// file and steps through its frames on a 40 ms clock. Processor time and wall time are both
// sampled around the frame loop, so opening the file is not counted. A system that cannot be
// selected is reported as missing and skipped, while a file that fails to open ends the run with
// 1.
int main()
{
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::vector<soundkit::TrackPlan> tracks;
  for (uint32_t i = 0; i < 8; ++i)
    tracks.push_back({i, i % 2 ? 22050u : 44100u, i % 2 ? 1u : 2u});
  const std::string path = soundkit::WriteFile(temp, "velk_sound_bench.zrv", tracks, 100);
  const char *names[] = {"DirectSound", "waveOut", "XAudio2"};
  for (int which = 0; which < 3; ++which) {
    ZarvoSoundOpener plain = which == 0 ? SoundOutOpenDirectSound : SoundOutOpenWaveOut;
    const int ok = which < 2 ? ZarvoSetSoundSystem(plain, nullptr)
                             : ZarvoSetSoundSystemEx(SoundOutOpenXAudio, nullptr, nullptr);
    if (!ok) {
      std::printf("%-12s missing\n", names[which]);
      continue;
    }
    const int32_t ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ZarvoSetSoundTracks(8, ids);
    HZARVO h = ZarvoOpen(path.c_str(), ZOF_TRACK_LIST);
    if (!h)
      return 1;
    const uint64_t cpu0 = ZarvoSoundThreadCpuMs();
    const uint32_t start = TimerMsRead();
    for (uint32_t f = 0; f < h->framesWritten; ++f) {
      ZarvoDoFrame(h);
      ZarvoNextFrame(h);
      // Frame f is held until (f + 1) * 40 ms after start: frame 0 until 40 ms, frame 24 until
      // 1000 ms. Counting from start, not from the previous frame, keeps one late frame from
      // delaying those after it.
      while (TimerMsRead() - start < (f + 1) * 40)
        PlatSleep(2);
    }
    const uint64_t cpu = ZarvoSoundThreadCpuMs() - cpu0;
    const uint32_t wall = TimerMsRead() - start;
    std::printf("%-12s %u tracks: sound thread %llu ms of processor time in %u ms (%.2f%% of one "
                "processor)\n",
                names[which], h->openedTracks, (unsigned long long)cpu, wall,
                100.0 * double(cpu) / double(wall));
    ZarvoClose(h);
  }
  DeleteFileA(path.c_str());
  return 0;
}
