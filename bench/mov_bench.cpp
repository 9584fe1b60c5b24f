// ProRes MOV input: frames per second of 1080p 422 HQ and 4444-with-alpha movies through the
// media input (all workers) and through the MOV reader on 1 and all workers, beside direct
// decodes of the same samples; and the open time of an hour's sample table.
#include "benchutil.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "media/media.h"
#include "media/mov.h"
#include "mov_kit.h"
#include "prores/prores.h"
#include "streamgen.h"

using namespace movkit;

namespace {

// Best of three rounds of at least 0.5 s each: the machine may be busy with other work.
double PerSecond(const std::function<void()> &step)
{
  step();  // warm-up
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    int n = 0;
    const double start = Seconds();
    double now = start;
    // A round ends only when both limits are met. A 0.3 s step passes half a second after two
    // steps but still runs a third, giving 3 / 0.9 = 3.3 per second. The clock is read after the
    // last step, so no partial step is counted.
    while (now - start < 0.5 || n < 3) {
      step();
      ++n;
      now = Seconds();
    }
    best = std::max(best, n / (now - start));
  }
  return best;
}

// Holds the same encoded frames twice: in the file at path, for Reader and Input, and in memory,
// so that Direct can decode them with no file access.
struct Movie {
  std::string path;
  std::vector<Bytes> frames;
};

// Encodes count different frames, keeps them in the result and writes them to path as a one-track
// movie. The caller deletes the file.
Movie MakeMovie(const std::string &path, const char *codec, bool is444, bool alpha, int count)
{
  const int w = 1920, h = 1080;
  Movie m;
  m.path = path;
  for (int i = 0; i < count; ++i) {
    prgen::Image img = prgen::Synthetic(w, h, uint32_t(i + 1), is444);
    if (alpha) {
      img.alphaBits = 16;
      img.alpha.resize(size_t(w) * h);
      // A horizontal ramp that shifts by 997 per frame. Frame 0 peaks at 1919 * 34 = 65246, which
      // fits 16 bits; later frames wrap near the right edge, as in frame 1, where 66243 becomes
      // 707.
      for (size_t p = 0; p < img.alpha.size(); ++p)
        img.alpha[p] = uint16_t((p % w) * 34 + i * 997);
    }
    prgen::Options o;
    o.quantIndex = 4;
    m.frames.push_back(prgen::EncodeFrame(img, o));
  }
  Bytes data;
  // The track is built first because MovBytes needs both the track and the data buffer that was
  // handed to ProResTrack.
  Track t = ProResTrack(codec, w, h, m.frames, 1001, alpha, data);
  SaveBytes(path, MovBytes({t}, data));
  return m;
}

// Creates the decoder and the output buffer once, outside the timing, so the figure is decoding
// alone. main passes 0 workers for its "all" columns.
double Direct(const Movie &m, int workers)
{
  const int w = 1920, h = 1080;
  const int32_t pitch = ProResBufferRowBytes(w, PRF_B64A, 0);
  std::vector<uint8_t> out(size_t(pitch) * h);
  ProResHandle d = ProResDecoderCreate(workers, nullptr);
  ProResPixelBuffer b = {out.data(), pitch, PRF_B64A, w, h};
  size_t i = 0;
  double fps = PerSecond([&] {
    const Bytes &f = m.frames[i++ % m.frames.size()];
    ProResDecodeFrame(d, f.data(), int32_t(f.size()), &b, 0, 0);
  });
  ProResDecoderDestroy(d);
  return fps;
}

// Goes through the same frames as Direct but takes them from the file. A movie that does not open
// yields 0, which shows as 0.0 in the table.
double Reader(const Movie &m, int workers)
{
  int32_t hasVideo, differ;
  MediaMovProResReader *r = MediaMovOpenProRes(m.path.c_str(), &hasVideo, &differ, workers);
  if (!r)
    return 0;
  uint32_t i = 0;
  double fps = PerSecond([&] {
    MediaMovSetProResFrame(r, i++ % r->frameCount);
    MediaMovReadProResFrame(r);
  });
  MediaMovCloseProRes(r);
  return fps;
}

double Input(const Movie &m)
{
  char text[4] = "";
  MediaInputOptions o;
  MediaParseInputOptions(text, &o);
  // The parse fills the uninitialised options, so the flag can only be added after it.
  o.flags |= MIF_ALPHA;
  MediaInput *in = MediaInputOpenWithOptions(m.path.c_str(), &o, nullptr, nullptr);
  if (!in)
    return 0;
  uint32_t n = 0;
  double fps = PerSecond([&] {
    // Rewinds once every frame has been read. With 6 frames the seventh step finds n at 6, resets,
    // and sets n to 1 because the fetch below already delivers the first frame again.
    if (n++ == in->frameCount) {
      MediaInputReset(in);
      n = 1;
    }
    MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0);
  });
  MediaInputClose(in);
  return fps;
}

}  // namespace

int main()
{
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::printf("processors %lu\n", GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  struct Kind {
    const char *name, *codec;
    bool is444, alpha;
  } kinds[] = {{"422 HQ", "apch", false, false}, {"4444 + alpha", "ap4h", true, true}};
  std::printf("1080p frames per second   direct 1 | reader 1 | direct all | reader all | "
              "MediaInput all\n");
  for (const Kind &k : kinds) {
    Movie m = MakeMovie(std::string(temp) + "velk_bench_" + k.codec + ".mov", k.codec, k.is444,
                        k.alpha, 6);
    // C++ leaves the evaluation order of these arguments open. That does no harm, as each
    // measurement creates and closes its own decoder or reader. The KB figure is the first frame's
    // size, not an average.
    std::printf("%-14s (%zu KB/frame) %8.1f | %8.1f | %10.1f | %10.1f | %14.1f\n", k.name,
                m.frames[0].size() / 1024, Direct(m, 1), Reader(m, 1), Direct(m, 0),
                Reader(m, 0), Input(m));
    DeleteFileA(m.path.c_str());
  }

  // An hour at 30 fps: 108000 video samples one to a chunk, and 48 kHz stereo sound in 108000
  // chunks of 1600 sample frames.
  const uint32_t samples = 108000;
  Track v;
  v.width = 1920;
  v.height = 1080;
  // One run gives all samples the same duration, while the one-sample chunks below make the chunk
  // offset table as long as the size table.
  v.stts = {samples, 1000};
  v.stsc = {1, 1, 1};
  v.description = VideoDescription("apch", 1920, 1080);
  Track a;
  a.handler = "soun";
  a.timeScale = 48000;
  a.description = SoundDescription({"sowt", 0, 2, 16, 48000, 0, {}});
  a.stsc = {1, 1600, 1};
  a.fixedSize = 1;
  // With a fixed size of 1, a single number stands here in place of one entry per sample: 108000 *
  // 1600 = 172800000 sample frames, which at 48 kHz is 3600 s.
  a.sizes = {samples * 1600};
  // Sizes vary from 1000 to 1096, so the video needs a full size table. Video and sound offsets
  // alternate 4 bytes apart; they only fill the tables, since no sample is read here.
  for (uint32_t i = 0; i < samples; ++i) {
    v.sizes.push_back(1000 + i % 97);
    v.chunks.push_back(uint64_t(i) * 8);
    a.chunks.push_back(uint64_t(i) * 8 + 4);
  }
  std::string hour = std::string(temp) + "velk_bench_hour.mov";
  // Just 16 bytes of media data go in, so the file size printed below is practically that of the
  // moov.
  Bytes file = MovBytes({v, a}, Bytes(16, 0));
  SaveBytes(hour, file);
  double best = 1e9, bestProRes = 1e9;
  for (int round = 0; round < 5; ++round) {
    double t0 = Seconds();
    MediaMovFile *mov = MediaMovOpen(hour.c_str());
    double t1 = Seconds();
    MediaMovFree(mov);
    int32_t hasVideo, differ;
    double t2 = Seconds();
    // The close is nested inside the timed span, so this figure includes it, whereas MediaMovFree
    // above runs after t1 has been taken.
    MediaMovCloseProRes(MediaMovOpenProRes(hour.c_str(), &hasVideo, &differ, 1));
    double t3 = Seconds();
    best = std::min(best, t1 - t0);
    bestProRes = std::min(bestProRes, t3 - t2);
  }
  std::printf("hour's sample table (%zu KB moov): MediaMovOpen %.1f ms, MediaMovOpenProRes "
              "(1 worker) %.1f ms\n",
              file.size() / 1024, best * 1000, bestProRes * 1000);
  DeleteFileA(hour.c_str());
  return 0;
}
