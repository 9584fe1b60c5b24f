/*
 * Builds short movie files with generated sound and reads one track back as plain PCM, the
 * reference that playback is compared with. Writing registers the encoder and codec first, opens a
 * context over the track descriptions, submits one picture per frame and closes to finish the
 * file. Reading steps through the same number of frames and joins what each one yields. A file or
 * track that does not open gives an empty vector.
 */
#include "sound_kit.h"

#include "../zarvocomp/audio_kit.h"
#include "../zarvocomp/context_kit.h"

#include "zarvo/audio/audio.h"
#include "zarvocomp/zarvocomp.h"

#include <gtest/gtest.h>

namespace soundkit {

std::string WriteFile(const std::string &dir, const std::string &name,
                      const std::vector<TrackPlan> &tracks, uint32_t frames)
{
  ZarvoCompSetFrameEncoder(2, &g_zarvoCompGen2Encoder);
  ZarvoCompSetAudioCodec(&g_zarvoCompAudioCodec);
  const std::string path = dir + "\\" + name;
  std::vector<std::vector<int16_t>> pcm(tracks.size());
  // Sized once up front, because the descriptions keep pointers to these elements and growing the
  // vector would move them.
  std::vector<zctest::Source> sources(tracks.size());
  std::vector<ZarvoCompTrackDesc> descs;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackPlan &t = tracks[i];
    // Multiplying first keeps part seconds: 32000 Hz over 30 frames gives 38400, while 30 / 25
    // first would give 32000.
    pcm[i] = audiokit::Make(audiokit::kSweep, t.rate, t.channels, t.rate * frames / 25);
    sources[i].pcm.assign(reinterpret_cast<const uint8_t *>(pcm[i].data()),
                          reinterpret_cast<const uint8_t *>(pcm[i].data() + pcm[i].size()));
    descs.push_back({t.id, t.rate, 16, t.channels, 30, &sources[i], zctest::SourceCallback});
  }
  ZarvoCompOptions o = zctest::Options(path, frames);
  o.trackCount = uint32_t(descs.size());
  o.tracks = descs.data();
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  EXPECT_NE(c, nullptr);
  for (uint32_t f = 0; f < frames; ++f)
    zctest::SubmitPicture(c, 3000, 6000, f == 0, f);
  EXPECT_GT(ZarvoCompClose(c, 0), 0u);
  return path;
}

std::vector<uint8_t> DecodeTrack(const std::string &path, uint32_t index, uint32_t unit)
{
  std::vector<uint8_t> pcm;
  ZarvoSetSoundTracks(0, nullptr);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_TRACK_LIST);
  if (!h)
    return pcm;
  if (ZarvoAudioTrack *t = ZarvoOpenTrack(h, index)) {
    std::vector<uint8_t> buffer(t->suggestedBytes);
    for (uint32_t f = 0; f < h->framesWritten; ++f) {
      const uint32_t n = ZarvoGetTrackData(t, buffer.data(), uint32_t(buffer.size())) / unit * unit;
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
      ZarvoNextFrame(h);
    }
    ZarvoCloseTrack(t);
  }
  ZarvoClose(h);
  return pcm;
}

}  // namespace soundkit
