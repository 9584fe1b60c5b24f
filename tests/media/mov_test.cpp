// MOV reader: box walk, sample tables and rates over files assembled box by box; ProRes video
// through MediaInput against direct decodes; PCM sound through SoundInput against the samples
// written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/media_kit.h"
#include "media/mov.h"
#include "tests/media/mov_writer.h"
#include "prores/prores.h"
#include "streamgen.h"
#include "testsupport.h"

using namespace mediatest;
using namespace movtest;

namespace {

// Returns the path so the call can sit inside an open call. Tests reuse a name from case to case,
// so a path stands for the bytes of the last write only.
std::string WriteMov(const std::string &name, const Bytes &bytes)
{
  std::string path = velktest::ScratchDir() + "\\" + name;
  WriteBytes(path, bytes);
  return path;
}

// Frees the file on scope exit, also when an ASSERT returns early from the test. It holds null
// when the open failed, and MediaMovFree is called with that null too. A copy would free the same
// file twice.
struct MovCloser {
  MediaMovFile *m;
  ~MovCloser() { MediaMovFree(m); }
};

}  // namespace

// ---- box walk and tables ----

TEST(MovReader, BoxWalkTablesAndRates)
{
  // One file variant: edit changes the default track before the file is built, wrap builds the
  // top-level boxes from the moov payload, and check looks at the opened result. A null edit is
  // skipped, and a null wrap is the same as MovBytes' own default.
  struct Case {
    const char *name;
    std::function<void(Track &)> edit;
    std::function<Bytes(const Bytes &)> wrap;
    std::function<void(const MediaMovFile *)> check;
  };
  // Indexes with videoTrack, so it must not be negative; the loop below asserts that before it
  // calls check. The spelled-out return type keeps this a reference into the file, not a copy of
  // the track.
  auto video = [](const MediaMovFile *m) -> const MediaMovTrack & {
    return m->tracks[m->videoTrack];
  };
  std::vector<Case> cases = {
      {"250 frames at 30000/1001", [](Track &t) { t.stts = {250, 1001}; }, nullptr,
       [&](const MediaMovFile *m) {
         uint64_t f, n, d;
         int32_t differ;
         MediaMovTrackRate(m, &video(m), &f, &n, &d, &differ);
         EXPECT_EQ(f, 250u);
         EXPECT_EQ(n, 30000u);
         EXPECT_EQ(d, 1001u);
         EXPECT_EQ(differ, 0);
       }},
      {"counts differ", [](Track &t) { t.stts = {100, 1000, 1, 500}, t.timeScale = 600; },
       nullptr,
       [&](const MediaMovFile *m) {
         // The frame count adds both pairs, 100 + 1, but the rate takes the first pair's delta of
         // 1000 for all of them: 600/1000 gives 3/5. The exact duration of 100500 units would give
         // 202/335 instead, and differ = 1 tells the caller of the mismatch.
         uint64_t f, n, d;
         int32_t differ;
         MediaMovTrackRate(m, &video(m), &f, &n, &d, &differ);
         EXPECT_EQ(f, 101u);
         EXPECT_EQ(n, 3u);  // 101 x 600 / 101 x 1000 reduced
         EXPECT_EQ(d, 5u);
         EXPECT_EQ(differ, 1);
       }},
      {"64-bit moov after a size-0 box", nullptr,
       [](const Bytes &moov) {
         // In the file format a size of 0 means "up to the end of the file", which would swallow
         // the moov behind it. The walk has to step over just this 8-byte header and go on to find
         // the moov.
         Bytes b;
         P32(b, 0);
         Tag(b, "free");
         Add(b, Box64("moov", moov));
         return b;
       },
       [&](const MediaMovFile *m) {
         ASSERT_GE(m->videoTrack, 0);
         EXPECT_EQ(video(m).width, 64u);
         EXPECT_EQ(m->videoCodec, ProResFourcc("apcn"));
       }},
      {"stsc repaired", [](Track &t) {
         // Both entries claim first chunk 1. The reader has to move the second to chunk 2, so that
         // 10 samples lie in the chunk at 0 and 20 in the chunk at 100.
         t.stsc = {1, 10, 1, 1, 20, 1};
         t.chunks = {0, 100};
         // With a fixed size set, sizes holds a single number, the sample count, instead of one
         // size per sample.
         t.fixedSize = 2;
         t.sizes = {30};
       },
       nullptr,
       [&](const MediaMovFile *m) {
         const MediaMovTrack &t = video(m);
         ASSERT_EQ(t.tableCount, 30u);  // (1, 10, 1) and (2, 20, 1)
         // Table offsets are positions in the file, so only differences are compared. Sample 9 is
         // the last of the first chunk, 9 x 2 = 18 bytes in; sample 10 opens the second chunk at
         // 100.
         EXPECT_EQ(t.table[9].offset - t.table[0].offset, 18u);
         EXPECT_EQ(t.table[10].offset - t.table[0].offset, 100u);
       }},
      {"empty last stsc entry dropped", [](Track &t) {
         // The second entry gives chunks 2 and later no samples. Once it is dropped, the first
         // entry covers all three chunks, 3 x 2 = 6 samples; if it were kept, only 2 would remain.
         t.stsc = {1, 2, 1, 2, 0, 1};
         t.chunks = {0, 10, 20};
         t.fixedSize = 1;
         t.sizes = {6};
       },
       nullptr, [&](const MediaMovFile *m) { EXPECT_EQ(video(m).tableCount, 6u); }},
      {"4-bit stz2", [](Track &t) {
         t.stsc = {1, 3, 1};
         t.chunks = {0};
         // Payload of the compact size table: version and flags, three reserved bytes, the field
         // width 4, the count 3, then the sizes with the high half of each byte first. 0x3A 0x70
         // reads as 3, 10, 7 and a padding half, so the third sample starts 3 + 10 = 13 bytes
         // after the first.
         Bytes z;
         P32(z, 0);
         z.insert(z.end(), {0, 0, 0, 4});
         P32(z, 3);
         z.insert(z.end(), {0x3A, 0x70});
         t.extraStbl = Box("stz2", z);
       },
       nullptr,
       [&](const MediaMovFile *m) {
         const MediaMovTrack &t = video(m);
         ASSERT_EQ(t.tableCount, 3u);
         EXPECT_EQ(t.table[0].size, 3u);
         EXPECT_EQ(t.table[1].size, 10u);
         EXPECT_EQ(t.table[2].size, 7u);
         EXPECT_EQ(t.table[2].offset - t.table[0].offset, 13u);
       }},
      {"huge table counts stay inside their boxes", [](Track &t) {
         t.stts = {};
         t.stsc = {};
         // Each of the three tables claims billions of entries but has bytes for just one. The
         // reader must take its count from the box length, which gives 1 for each table, and not
         // from the stored number.
         Bytes s;
         P32(s, 0);
         P32(s, 0);
         P32(s, 0xFFFFFFFF);
         P32(s, 5);
         t.extraStbl = Cat({Box("stsz", s), Box("stts", Full({0xFFFFFFFF, 1, 1})),
                            Box("stsc", Full({0xFFFFFFF0, 1, 1, 1}))});
       },
       nullptr,
       [&](const MediaMovFile *m) {
         const MediaMovTrack &t = video(m);
         EXPECT_EQ(t.sampleSizeCount, 1u);
         EXPECT_EQ(t.timeToSampleCount, 1u);
         EXPECT_EQ(t.sampleToChunkCount, 1u);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Track t;
    t.description = VideoDescription("apcn", 64, 32);
    if (c.edit)
      c.edit(t);
    // Long enough for the farthest sample in the cases, which ends at 100 + 20 x 2 = 140 bytes.
    // The content can be zeros because only the tables are checked.
    Bytes data(200, 0);
    MediaMovFile *m = MediaMovOpen(WriteMov("walk.mov", MovBytes({t}, data, c.wrap)).c_str());
    MovCloser close{m};
    ASSERT_TRUE(m);
    ASSERT_GE(m->videoTrack, 0);
    // An ASSERT that fails inside check leaves only that lambda, so the remaining cases still run.
    // The ASSERTs in this loop end the whole test.
    c.check(m);
  }
}

// Sends each broken file through all three openers: the plain box reader, the ProRes reader and
// the sound reader. Most files only have to come back without a crash, whatever the result; the
// last two must also be refused by the plain reader.
TEST(MovReader, DamagedFilesNeverFault)
{
  Track t;
  t.description = VideoDescription("apcn", 64, 32);
  Bytes good = MovBytes({t}, Bytes(16, 0));
  std::vector<std::pair<const char *, Bytes>> files;
  // 3 bytes is less than one 8-byte box header. The cut 5 bytes before the end falls inside the
  // moov, which MovBytes writes last.
  for (size_t cut : {size_t(3), size_t(30), good.size() / 2, good.size() - 5})
    files.push_back({"truncated", Bytes(good.begin(), good.begin() + ptrdiff_t(cut))});
  // 200 alternating boxes are put around an empty moov, with a trak outermost (i = 199). The depth
  // is the point here: a walk that calls itself for each level needs a limit.
  Bytes deep = Box("moov", {});
  for (int i = 0; i < 200; ++i)
    deep = Box(i % 2 ? "trak" : "mdia", deep);
  files.push_back({"deep nesting", deep});
  Bytes small = Ftyp();
  P32(small, 4);  // a size below its own header ends the walk
  Tag(small, "moov");
  Add(small, Box("moov", {}));
  files.push_back({"size below header", small});
  Bytes small64 = Ftyp();
  // A 32-bit size of 1 announces a 64-bit size after the type. The 8 given there is less than the
  // 16 bytes this longer header takes itself.
  P32(small64, 1);
  Tag(small64, "moov");
  P64(small64, 8);
  files.push_back({"64-bit size below header", small64});
  Bytes past = Ftyp();
  // The box claims nearly 2 GB in a file that ends a few bytes later. Its tkhd is also too short,
  // 10 bytes, to reach the width and height fields of a track header.
  P32(past, 0x7FFFFFFF);
  Tag(past, "moov");
  Add(past, Box("trak", Box("tkhd", Bytes(10, 0))));
  files.push_back({"box past the end", past});
  Track bad = t;
  // One chunk is said to hold 50 samples while the size table lists 3, so filling the sample table
  // from the chunks would read past the sizes.
  bad.stsc = {1, 50, 1};
  bad.chunks = {0};
  bad.sizes = {1, 2, 3};
  files.push_back({"chunks hold more samples than counted", MovBytes({bad}, Bytes(16, 0))});
  Track big = t;
  big.stsc = {1, 1, 1};
  big.chunks = {0};
  // 0x40000000 is 2^30 bytes, while the media data holds 16.
  big.sizes = {0x40000000};
  files.push_back({"sample above 1 GB", MovBytes({big}, Bytes(16, 0))});
  for (auto &f : files) {
    SCOPED_TRACE(f.first);
    MediaMovFile *m = MediaMovOpen(WriteMov("bad.mov", f.second).c_str());
    // The files that must be refused are picked by words in their labels, so rewording a label
    // also changes what is checked for it.
    if (std::string(f.first).find("chunks") != std::string::npos ||
        std::string(f.first).find("1 GB") != std::string::npos) {
      EXPECT_FALSE(m);
    }
    MediaMovFree(m);
    int32_t hasVideo = 1, differ = 1;
    // The result may be null for these files, and the close functions are handed it as it is.
    MediaMovCloseProRes(MediaMovOpenProRes(WriteMov("bad.mov", f.second).c_str(), &hasVideo,
                                           &differ, 1));
    MediaMovCloseSound(MediaMovOpenSound(WriteMov("bad.mov", f.second).c_str()));
  }
}

TEST(MovReader, TrackTableKeepsThirtyTwoAndSoundOnlyGivesNothing)
{
  // One track more than the table holds, each with its own width so that the slot shows which
  // track filled it. The reader settles on the last video track it kept, index 31 with width 100 +
  // 31; the 33rd would have shown 132.
  std::vector<Track> tracks(33);
  for (size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].description = VideoDescription("apcn", 64, 32);
    tracks[i].width = uint32_t(100 + i);
  }
  MediaMovFile *m = MediaMovOpen(WriteMov("many.mov", MovBytes(tracks, Bytes(4, 0))).c_str());
  MovCloser close{m};
  ASSERT_TRUE(m);
  EXPECT_EQ(m->videoTrack, 31);
  EXPECT_EQ(m->tracks[31].width, 131u);  // the 33rd wrote nothing

  Track s;
  s.handler = "soun";
  s.description = SoundDescription({"sowt", 0, 2, 16, 8000, 0, {}});
  s.chunks = {0};
  std::string path = WriteMov("soundonly.mov", MovBytes({s}, Bytes(64, 0)));
  // Starts at 1 so that the 0 expected below can only come from the call itself.
  int32_t hasVideo = 1, differ = 1;
  EXPECT_FALSE(MediaMovOpenProRes(path.c_str(), &hasVideo, &differ, 1));
  EXPECT_EQ(hasVideo, 0);
  EXPECT_FALSE(MediaMovOpenSound(path.c_str()));
}

// ---- ProRes through MediaInput ----

namespace {

// Keeps the encoded frames beside the finished file: tests decode them directly for the expected
// picture, and search for their bytes in the file to damage one.
struct ProResMovie {
  std::string path;
  std::vector<Bytes> frames;
  Bytes file;
};

// Encodes count pictures, each made with a different generator argument so that a frame shown out
// of turn doesn't match, and stores one per chunk. With the track's default time scale of 30000, a
// delta of 1001 gives 30000/1001 frames a second.
ProResMovie MakeProResMovie(const char *name, const char *codec, int w, int h, int count,
                            bool is444, bool alpha)
{
  ProResMovie mv;
  Bytes data;
  Track t;
  t.width = uint32_t(w);
  t.height = uint32_t(h);
  t.stts = {uint32_t(count), 1001};
  t.stsc = {1, 1, 1};
  for (int i = 0; i < count; ++i) {
    prgen::Image img = prgen::Synthetic(w, h, uint32_t(i + 1), is444);
    if (alpha) {
      img.alphaBits = 16;
      img.alpha.resize(size_t(w) * h);
      // Wraps at 16 bits, giving a steep ramp: pixel 67 of the first picture has 65459 and pixel
      // 68 has 900. The i term shifts the ramp, so the pictures differ in alpha too.
      for (size_t p = 0; p < img.alpha.size(); ++p)
        img.alpha[p] = uint16_t(p * 977 + i * 4099);
    }
    prgen::Options o;
    o.quantIndex = 4;
    mv.frames.push_back(prgen::EncodeFrame(img, o));
    // Must come before the frame is added, while the data size is still the frame's start.
    t.chunks.push_back(data.size());
    t.sizes.push_back(uint32_t(mv.frames.back().size()));
    Add(data, mv.frames.back());
  }
  t.description = VideoDescription(codec, uint32_t(w), uint32_t(h), alpha ? Box("ALFA", {}) : Bytes{});
  mv.file = MovBytes({t}, data);
  mv.path = WriteMov(name, mv.file);
  return mv;
}

// The direct decode of a frame into 'b64a', as the output's 32-bit pixels.
std::vector<uint32_t> DirectDecode(const Bytes &frame, int w, int h, bool keepAlpha)
{
  // The row length comes from the library and may be more than w x 8, so pixels are addressed
  // through pitch.
  int32_t pitch = ProResBufferRowBytes(w, PRF_B64A, 0);
  std::vector<uint8_t> px(size_t(pitch) * h);
  ProResHandle d = ProResDecoderCreate(1, nullptr);
  ProResPixelBuffer out = {px.data(), pitch, PRF_B64A, w, h};
  // EXPECT, since ASSERT can't be used in a function that returns a value. After a failure the
  // code still goes on to destroy the decoder.
  EXPECT_GE(ProResDecodeFrame(d, frame.data(), int32_t(frame.size()), &out, 0, 0), 0);
  ProResDecoderDestroy(d);
  std::vector<uint32_t> r;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = px.data() + size_t(y) * pitch + size_t(x) * 8;
      // Each pixel is four big-endian 16-bit values in the order alpha, red, green, blue. Bytes 0,
      // 2, 4 and 6 are their high halves, which are packed as 0xAARRGGBB without rounding. Without
      // keepAlpha the top byte is cleared, as the input then shows 0 there.
      uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[4]) << 8 | p[6];
      r.push_back(keepAlpha ? v : v & 0xFFFFFF);
    }
  return r;
}

// Collects pixels row by row from y = 0, the same order as DirectDecode, so the two vectors can be
// compared whole.
std::vector<uint32_t> Shown(const MediaInput *in)
{
  std::vector<uint32_t> r;
  for (uint32_t y = 0; y < in->srcHeight; ++y)
    for (uint32_t x = 0; x < in->srcWidth; ++x)
      r.push_back(Pixel(in, x, y));
  return r;
}

MediaInput *OpenMov(const std::string &path, const char *switches, bool keepAlpha)
{
  char text[256];
  std::snprintf(text, sizeof text, "%s", switches);
  MediaInputOptions o;
  MediaParseInputOptions(text, &o);
  // Set after the parse because that call fills the options.
  if (keepAlpha)
    o.flags |= MIF_ALPHA;
  return MediaInputOpenWithOptions(path.c_str(), &o, nullptr, Record);
}

}  // namespace

TEST(MovProRes, FramesEqualTheDirectDecode)
{
  // Widths 64 and 48 are whole 16-pixel macroblocks; 1918 is not, so the last macroblock of each
  // row is only partly shown.
  struct Case {
    const char *codec;
    int w, h;
    bool is444, alpha;
  } cases[] = {{"apcn", 64, 32, false, false}, {"ap4h", 48, 16, true, true},
               {"apch", 1918, 16, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codec);
    ProResMovie mv = MakeProResMovie("pr.mov", c.codec, c.w, c.h, 3, c.is444, c.alpha);
    MediaInput *in = OpenMov(mv.path, "", c.alpha);
    ASSERT_TRUE(in);
    EXPECT_STREQ(in->description, "ProRes");
    EXPECT_EQ(in->srcWidth, uint32_t(c.w));
    EXPECT_EQ(in->frameCount, 3u);
    EXPECT_EQ(in->srcRateNum, 30000u);
    EXPECT_EQ(in->srcRateDen, 1001u);
    EXPECT_EQ(in->hasAlpha, c.alpha ? 1 : 0);
    // The movie has no sound track, yet the input still names the MOV file as its sound source.
    EXPECT_EQ(in->soundSource, uint32_t(SOUND_SOURCE_MOV));
    for (int f = 0; f < 3; ++f) {
      // No frame number is passed: each call moves on by one, so the three calls must give samples
      // 0, 1 and 2 in turn.
      ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
      EXPECT_EQ(Shown(in), DirectDecode(mv.frames[size_t(f)], c.w, c.h, c.alpha)) << f;
    }
    MediaInputClose(in);
  }
}

TEST(MovProRes, StartRewindAndDamagedSamples)
{
  ProResMovie mv = MakeProResMovie("pr8.mov", "apcs", 32, 16, 8, false, false);
  MediaInput *in = OpenMov(mv.path, "/S6", false);  // frame 6 is sample 5
  ASSERT_TRUE(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_EQ(Shown(in), DirectDecode(mv.frames[5], 32, 16, false));
  // A reset goes back to the start set by the switch, sample 5, not to the first sample of the
  // file.
  MediaInputReset(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_EQ(Shown(in), DirectDecode(mv.frames[5], 32, 16, false));
  MediaInputClose(in);

  // Sample 2 damaged: its frame keeps frame 1's picture with a warning, and frame 3 follows.
  Bytes file = mv.file;
  size_t at = size_t(std::search(file.begin(), file.end(), mv.frames[2].begin(),
                                 mv.frames[2].end()) - file.begin());
  // The first 16 bytes hold the frame's own size and its 'icpf' mark, so the decoder can't accept
  // it. The sample table is untouched, which is why the next frame is still found.
  std::memset(file.data() + at, 0xFF, 16);
  std::string damaged = WriteMov("damaged.mov", file);
  g_messages.clear();
  in = OpenMov(damaged, "", false);
  ASSERT_TRUE(in);
  std::vector<std::vector<uint32_t>> shown;
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    shown.push_back(Shown(in));
  }
  EXPECT_EQ(shown[2], DirectDecode(mv.frames[1], 32, 16, false));
  EXPECT_EQ(shown[3], DirectDecode(mv.frames[3], 32, 16, false));
  EXPECT_TRUE(Said("Couldn't read a frame of the Prores file (possibly corrupted)!!\n\nThe "
                   "Velkstudio will attempt to work around the problem.",
                   4));
  // A second pass over the same damaged sample must warn again, so the warning may not be limited
  // to once per open file.
  MediaInputReset(in);
  g_messages.clear();
  for (int f = 0; f < 3; ++f)
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_TRUE(Said("Couldn't read a frame of the Prores file (possibly corrupted)!!\n\nThe "
                   "Velkstudio will attempt to work around the problem.",
                   4));  // every time
  MediaInputClose(in);
}

// The first sample of 300000 bytes needs two steps of 262144, hence 524288. The second needs only
// 1000 and must reuse the same buffer. Both calls go past the load even though zeros don't decode,
// and the reader still advances after the failure.
TEST(MovProRes, CompressedBufferGrowsInQuarterMegabytes)
{
  Track t;
  t.description = VideoDescription("apco", 16, 16);
  t.stts = {2, 1};
  t.chunks = {0, 300000};
  t.sizes = {300000, 1000};
  std::string path = WriteMov("big.mov", MovBytes({t}, Bytes(301000, 0)));
  int32_t hasVideo = 0, differ = 0;
  MediaMovProResReader *r = MediaMovOpenProRes(path.c_str(), &hasVideo, &differ, 1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(MediaMovReadProResFrame(r));  // zeros are no frame
  EXPECT_EQ(r->compressedCapacity, 524288u);
  const uint8_t *kept = r->compressed;
  MediaMovReadProResFrame(r);
  EXPECT_EQ(r->compressed, kept);
  EXPECT_EQ(r->sampleSize, 1000u);
  MediaMovCloseProRes(r);
}

// ---- sound ----

namespace {

// A one-second video track at 30 fps and a sound track of `frames` sample frames of the given
// bytes, split into three chunks of which the first two are adjacent.
std::string SoundMovie(const char *name, const SoundFormat &s, const Bytes &sound, double seconds = 1)
{
  Track v;
  v.description = VideoDescription("apcn", 16, 16);
  // At the default time scale of 30000 a delta of 1000 is 1/30 second, so 2 seconds gives 60
  // frames. The video has no samples behind it; the sound reader needs only its duration.
  v.stts = {uint32_t(seconds * 30), 1000};
  v.stsc = {};
  Track a;
  a.handler = "soun";
  a.timeScale = s.rate;
  a.description = SoundDescription(s);
  // Bytes in one sample frame, for example 24 / 8 x 2 = 6. Channels and bits must not be 0, as the
  // next line divides by this.
  uint32_t fb = s.bits / 8 * s.channels;
  uint32_t frames = uint32_t(sound.size() / fb);
  uint32_t c1 = frames / 3, c2 = frames / 3, c3 = frames - c1 - c2;
  // Filler ahead of the sound, so that a reader ignoring the chunk offsets returns wrong samples.
  Bytes data(16, 0xEE);
  a.chunks = {data.size(), data.size() + uint64_t(c1) * fb};
  Add(data, Bytes(sound.begin(), sound.begin() + ptrdiff_t(c1 + c2) * fb));
  Zeros(data, 7);  // a gap: the third chunk starts a new run
  a.chunks.push_back(data.size());
  Add(data, Bytes(sound.begin() + ptrdiff_t(c1 + c2) * fb, sound.end()));
  // The first entry serves chunks 1 and 2, which works only because c1 equals c2. The remainder
  // goes to the third: 8000 frames split into 2666, 2666 and 2668.
  a.stsc = {1, c1, 1, 3, c3, 1};
  // The table counts sample frames with a nominal size of 1, so the reader has to work out the
  // real byte length from the sound description.
  a.fixedSize = 1;
  a.sizes = {frames};
  return WriteMov(name, MovBytes({v, a}, data));
}

std::vector<int16_t> ReadAll(const std::string &path)
{
  SoundInput *in = MediaSoundOpen(path.c_str(), 0, 16, 0, 0, 0, 0, 0, 0, nullptr);
  EXPECT_TRUE(in);
  std::vector<int16_t> out;
  if (!in)
    return out;
  EXPECT_STREQ(in->description, "ProRes");
  int16_t buf[1000];
  // The read returns bytes, and 0 at the end; two bytes make one sample.
  while (uint32_t got = MediaSoundRead(in, buf, sizeof buf))
    out.insert(out.end(), buf, buf + got / 2);
  MediaSoundClose(in);
  return out;
}

}  // namespace

TEST(MovSound, PcmFormatsGiveTheSourceSamples)
{
  const uint32_t rate = 8000, channels = 2, frames = 8000;
  std::vector<int16_t> want(frames * channels);
  // Stays within about 12006 either way, inside 16 bits. The i % 7 term varies the low bits, and
  // as i runs over interleaved samples, the two channels differ.
  for (size_t i = 0; i < want.size(); ++i)
    want[i] = int16_t(std::lround(12000 * std::sin(double(i) * 0.01)) + int(i % 7));
  // An 'enda' value inside 'wave' marks the byte order: with 1, 'in24' is stored little-endian,
  // and without the box big-endian.
  auto enda = [](uint16_t v) {
    Bytes e;
    P16(e, v);
    return Box("wave", Box("enda", e));
  };
  // For 'lpcm' the byte order comes from the flags instead: 0x2 is big-endian, 0x4 signed integer
  // and 0x8 packed. The big column must agree with them, since it decides how the bytes are
  // written.
  struct Case {
    SoundFormat kind;
    int bytes;       // per sample
    bool big, isFloat;
  } cases[] = {
      {{"twos", 0, channels, 16, rate, 0, {}}, 2, true, false},
      {{"sowt", 0, channels, 16, rate, 0, {}}, 2, false, false},
      {{"in24", 0, channels, 24, rate, 0, {}}, 3, true, false},
      {{"in24", 0, channels, 24, rate, 0, enda(1)}, 3, false, false},
      {{"fl32", 0, channels, 32, rate, 0, {}}, 4, true, true},
      {{"lpcm", 2, channels, 24, rate, 0x2 | 0x4 | 0x8, {}}, 3, true, false},
      {{"lpcm", 2, channels, 16, rate, 0x4 | 0x8, {}}, 2, false, false},
      {{"twos", 1, channels, 16, rate, 0, {}}, 2, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind.format) + " v" + std::to_string(c.kind.version) +
                 (c.big ? " big" : " little"));
    Bytes sound;
    std::vector<int16_t> expect;
    for (int16_t s : want) {
      uint8_t b[4];
      int n = c.bytes;
      if (c.isFloat) {
        float f = float(s) / 32768.0f;
        std::memcpy(b, &f, 4);
        // The scale down is 32768 but the scale up is 32767, cut toward zero, so 12000 comes back
        // as 11999.
        expect.push_back(int16_t(int32_t(double(f) * 32767)));
      } else {
        // For 24 bits the sample moves up one byte and 0x5A fills the low one, which the reader
        // has to drop. A sample of -1 becomes -166; its top 16 bits are -1 again, while a division
        // by 256 would give 0.
        int32_t v = int32_t(s) << (8 * (n - 2)) | (n == 3 ? 0x5A : 0);
        for (int k = 0; k < n; ++k)
          b[k] = uint8_t(v >> (8 * k));
        expect.push_back(s);  // 24 bits: the top 16
      }
      // b holds the lowest byte first, so big-endian formats are written from its end.
      for (int k = 0; k < n; ++k)
        sound.push_back(c.big ? b[n - 1 - k] : b[k]);
    }
    std::vector<int16_t> got = ReadAll(SoundMovie("snd.mov", c.kind, sound));
    EXPECT_EQ(got, expect);
  }
}

TEST(MovSound, SeekSkipsWholeFramesAndShortTracksEnd)
{
  // 48 kHz 16-bit stereo: 1500 ms is 72000 sample frames, 288000 bytes.
  Bytes sound(48000 * 4 * 2);
  for (size_t i = 0; i < sound.size(); ++i)
    sound[i] = uint8_t(i * 31 + i / 256);
  std::string path = SoundMovie("seek.mov", {"sowt", 0, 2, 16, 48000, 0, {}}, sound, 2);
  MediaMovSoundReader *r = MediaMovOpenSound(path.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->totalBytes, 384000u);
  // Each chunk holds 32000 frames, 128000 bytes, so the seek passes two chunks and the gap and
  // lands 32000 bytes into the third. That leaves 384000 - 288000 = 96000 bytes, which is all the
  // larger read below may return.
  MediaMovSeekSound(r, 1500);
  EXPECT_EQ(r->skip, 288000u);
  Bytes got(200000);
  uint32_t n = MediaMovReadSound(r, got.data(), 200000);
  ASSERT_EQ(n, 96000u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, sound.begin() + 288000));
  EXPECT_EQ(MediaMovReadSound(r, got.data(), 4), 0u);
  MediaMovCloseSound(r);

  // Sound of half the video's length: everything it has, then the end.
  std::string shortPath = SoundMovie("short.mov", {"sowt", 0, 2, 16, 48000, 0, {}},
                                     Bytes(sound.begin(), sound.begin() + 96000), 1);
  SoundInput *in = MediaSoundOpen(shortPath.c_str(), 0, 16, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(in);
  // The total follows the video's length, 1 second x 48000 x 4 bytes, not the 96000 bytes stored.
  // A reader must stop at a read of 0 and not count on reaching this total.
  EXPECT_EQ(in->totalBytes, 192000u);
  uint64_t total = 0;
  Bytes buf(65536);
  while (uint32_t k = MediaSoundRead(in, buf.data(), uint32_t(buf.size())))
    total += k;
  EXPECT_EQ(total, 96000u);
  MediaSoundClose(in);
}

TEST(MovSound, TracksWithoutAFrameSizeOrDurationGiveNoSound)
{
  Bytes sound(4000, 1);
  Track v;
  v.description = VideoDescription("apcn", 16, 16);
  // A delta of 0 makes the video's duration 0, which leaves no length for the sound.
  v.stts = {30, 0};
  v.stsc = {};
  Track a;
  a.handler = "soun";
  a.description = SoundDescription({"sowt", 0, 2, 16, 8000, 0, {}});
  a.chunks = {0};
  a.stsc = {1, 1000, 1};
  EXPECT_FALSE(MediaMovOpenSound(WriteMov("nodur.mov", MovBytes({v, a}, sound)).c_str()));
  v.stts = {30, 1000};
  // With 0 channels a sample frame has no bytes. The duration was put right just before, so this
  // refusal has a single cause, and the last file, with both values valid, shows that the rest of
  // the setup opens.
  a.description = SoundDescription({"sowt", 0, 0, 16, 8000, 0, {}});
  EXPECT_FALSE(MediaMovOpenSound(WriteMov("nochan.mov", MovBytes({v, a}, sound)).c_str()));
  a.description = SoundDescription({"sowt", 0, 2, 16, 8000, 0, {}});
  MediaMovSoundReader *fine = MediaMovOpenSound(WriteMov("fine.mov", MovBytes({v, a}, sound)).c_str());
  EXPECT_TRUE(fine);
  MediaMovCloseSound(fine);
}
