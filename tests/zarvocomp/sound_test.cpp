// Sound in whole files: contexts writing tracks of every version through the real encoder,
// each track decoded on its own, and tracks added, replaced and removed in finished files.
#include "audio_kit.h"
#include "context_kit.h"
#include "testsupport.h"

#include "zarvo/audio/audio.h"
#include "zarvo/handle.h"
#include "zarvocomp/zarvocomp.h"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace zctest;

// Desc hands out the address of source, so a Track must stay where it is, in an unchanged vector,
// until the encoder has finished reading from it.
struct Track {
  uint32_t id, rate, channels, level;
  std::vector<int16_t> pcm;
  Source source;
};

class ZarvoSound : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The encoder and codec registrations are global, so they are made again before each test;
    // ContextReportsATrackWithoutEncoder sets the codec to null and relies on this to restore it.
    ZarvoCompSetFrameEncoder(2, &g_zarvoCompGen2Encoder);
    ZarvoCompSetAudioCodec(&g_zarvoCompAudioCodec);
    dir = velktest::ScratchDir();
    // The callbacks reach the message list through this global. TearDown clears it because the
    // list dies with the fixture, and MixMessage checks for null before storing.
    g_messages = &messages;
  }
  void TearDown() override { g_messages = nullptr; }

  // frames / 25 s of a sweep per track, so the sound fills the video exactly.
  void Prepare(Track *t, uint32_t frames)
  {
    // With 22050 Hz and 12 frames this asks for 22050 * 12 / 25 = 10584 samples per channel. The
    // rates used here divide without remainder, which lets the tests compare decoded lengths
    // exactly.
    t->pcm = audiokit::Make(audiokit::kSweep, t->rate, t->channels, t->rate * frames / 25);
    t->source.pcm.assign(reinterpret_cast<const uint8_t *>(t->pcm.data()),
                         reinterpret_cast<const uint8_t *>(t->pcm.data() + t->pcm.size()));
    // Rewinding here lets one Track feed several encodes in turn, as
    // EmbeddedInputReadsFromItsOffset does.
    t->source.position = 0;
  }
  ZarvoCompTrackDesc Desc(Track *t)
  {
    return {t->id, t->rate, 16, t->channels, t->level, &t->source, SourceCallback};
  }
  // Takes the tracks by pointer because Prepare fills their pcm, which callers later compare with
  // the decoded sound. The checks inside are EXPECT, as gtest allows ASSERT only in functions
  // returning void.
  std::string Write(const std::string &name, std::vector<Track> *tracks, uint32_t flags,
                    uint32_t frames)
  {
    const std::string path = dir + "\\" + name;
    std::vector<ZarvoCompTrackDesc> descs;
    for (Track &t : *tracks) {
      Prepare(&t, frames);
      descs.push_back(Desc(&t));
    }
    ZarvoCompOptions o = Options(path, frames);
    o.flags |= flags;
    o.trackCount = uint32_t(descs.size());
    o.tracks = descs.data();
    ZarvoCompContext *c = ZarvoCompOpen(&o);
    EXPECT_NE(c, nullptr);
    for (uint32_t f = 0; f < frames; ++f) SubmitPicture(c, 3000, 6000, f == 0, f);
    EXPECT_GT(ZarvoCompClose(c, 0), 0u);
    return path;
  }
  std::string dir;
  Messages messages;
};

// Every frame's packets of track `index` through a separately opened track.
std::vector<int16_t> DecodeTrack(const std::string &path, uint32_t index, uint32_t bufferBytes = 0)
{
  std::vector<int16_t> pcm;
  HZARVO h = ZarvoOpen(path.c_str(), 0);
  // A file that won't open gives an empty result, so the length checks of the callers fail instead
  // of the test crashing.
  if (!h) return pcm;
  ZarvoAudioTrack *t = ZarvoOpenTrack(h, index);
  if (t) {
    // Zero asks for the size the track itself suggests; another value forces a buffer of that many
    // bytes. The extra element below covers an odd byte count.
    const uint32_t size = bufferBytes ? bufferBytes : t->suggestedBytes;
    std::vector<int16_t> buffer(size / 2 + 1);
    for (uint32_t f = 0; f < h->framesWritten; ++f) {
      // One call per video frame, followed by ZarvoNextFrame to move the file on. The result
      // counts bytes, hence n / 2 samples.
      const uint32_t n = ZarvoGetTrackData(t, buffer.data(), size);
      EXPECT_LE(n, size);
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n / 2);
      ZarvoNextFrame(h);
    }
    ZarvoCloseTrack(t);
  }
  ZarvoClose(h);
  return pcm;
}

// A file's parts: track tables and per frame its packets and its video bytes.
struct Parsed {
  uint32_t tracks = 0;
  std::vector<uint32_t> largest, rateFlags, ids;
  // Indexed by frame, then track. Each packet keeps its 4-byte length in front, so comparing two
  // packets compares their lengths too.
  std::vector<std::vector<std::vector<uint8_t>>> packets;
  std::vector<std::vector<uint8_t>> video;
};

// Walks the layout in file order: 44 header bytes, the extension, three track tables, the frame
// index, then the frames. Expects a complete file, since past the header length the stored offsets
// are used as they stand.
Parsed Parse(const std::vector<uint8_t> &f)
{
  Parsed p;
  if (f.size() < 44) return p;
  const uint32_t frames = U32(f, 8), count = U32(f, 16);
  p.tracks = U32(f, 40);
  size_t at = 44 + ZarvoExtensionBytes(U32(f, 0), U32(f, 36));
  // The tables lie one after another, not interleaved per track, so their order in this list must
  // match the file and `at` runs on through all three.
  for (auto *table : {&p.largest, &p.rateFlags, &p.ids})
    for (uint32_t i = 0; i < p.tracks; ++i, at += 4) table->push_back(U32(f, at));
  std::vector<uint32_t> index;
  // The index holds count + 1 entries; the additional one ends the last frame, so index[k + 1]
  // also exists for it.
  for (uint32_t i = 0; i <= count; ++i, at += 4) index.push_back(U32(f, at));
  for (uint32_t k = 0; k < frames; ++k) {
    // The lowest bit of an index entry isn't part of the offset and is masked off at both ends of
    // the frame.
    size_t a = index[k] & ~1u;
    const size_t b = index[k + 1] & ~1u;
    p.packets.emplace_back();
    for (uint32_t t = 0; t < p.tracks; ++t) {
      const uint32_t n = U32(f, a);
      p.packets.back().emplace_back(f.begin() + a, f.begin() + a + 4 + n);
      a += 4 + n;
    }
    // What remains of the frame after its packets is video, from `a` up to the start of the next
    // frame.
    p.video.emplace_back(f.begin() + a, f.begin() + b);
  }
  return p;
}

TEST_F(ZarvoSound, ContextTracksOfEveryVersionDecodeOnTheirOwn)
{
  // The same three tracks run without and with ZCF_AUDIO2. The expected track flags are equal in
  // both rounds; just the codec mode used for the comparison differs.
  for (uint32_t flags : {0u, uint32_t(ZCF_AUDIO2)}) {
    std::vector<Track> tracks = {{7, 22050, 1, 0, {}, {}}, {9, 44100, 2, 104, {}, {}},
                                 {11, 8000, 2, 50, {}, {}}};
    const std::string path = Write(flags ? "v2.zv2" : "v1.zv2", &tracks, flags, 12);
    HZARVO h = ZarvoOpen(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    // The tracks are numbered 0 to 2, so 3 is the first index that must be refused.
    EXPECT_EQ(ZarvoOpenTrack(h, 3), nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      const Track &t = tracks[i];
      EXPECT_EQ(ZarvoGetTrackID(h, i), t.id);
      const uint32_t rf = ZarvoGetTrackFlags(h, i);
      // Track 9, 44100 Hz stereo at level 104, must give 0xE000AC44; track 7, 22050 Hz mono at
      // level 0, gives 0x50005622.
      EXPECT_EQ(rf, t.rate | 0x40000000u | (t.channels == 2 ? 0x20000000u : 0) |
                        (t.level < 100 ? 0x10000000u : 0x80000000u));
      ZarvoAudioTrack *at = ZarvoOpenTrack(h, i);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(at->rate, t.rate);
      EXPECT_EQ(at->channels, t.channels);
      // The largest packet is rounded up to a multiple of 4, so 1001 bytes count as 1004, before
      // the fixed and the decoder's own margins are added.
      EXPECT_EQ(at->suggestedBytes, ((h->trackMaxBytes[i] + 3) & ~3u) + 8192 +
                                        ZarvoAudioDecoderBlockBytes(at->decoder) / 16);
      ZarvoCloseTrack(at);
    }
    ZarvoClose(h);

    for (uint32_t i = 0; i < 3; ++i) {
      const Track &t = tracks[i];
      SCOPED_TRACE(testing::Message() << "flags " << flags << " track " << t.id);
      // Without the flag, levels below 100 use mode 1 and the others mode 0. The hundreds only
      // choose the mode, so level 104 is passed to the codec as 4.
      const uint32_t mode = flags ? 4 : t.level < 100 ? 1 : 0;
      uint64_t coded = 0;
      const std::vector<int16_t> direct =
          audiokit::RoundTrip(t.pcm, t.rate, t.channels, mode, t.level % 100, &coded);
      const std::vector<int16_t> decoded = DecodeTrack(path, i);
      EXPECT_EQ(decoded.size(), t.pcm.size());
      // The packets decode as the codec's own round trip; only the last blocks differ, where
      // the context pads the dry source with zero bytes instead of the last sample.
      const size_t block = (t.rate >= 44100 ? 2048 : t.rate >= 22050 ? 1024 : 512) * t.channels;
      // Guards the subtraction of two blocks in the next check, which would otherwise run before
      // the start of a short result.
      ASSERT_GT(direct.size(), 3 * block);
      EXPECT_TRUE(std::equal(direct.begin(), direct.end() - 2 * block, decoded.begin()));
      // The floor of 15 applies to level 0 alone; for levels 104 and 50 the sound just has to stay
      // stronger than its error.
      EXPECT_GT(audiokit::Snr(t.pcm, decoded), t.level % 100 == 0 ? 15.0 : 0.0);
      // A buffer far too small: every call stores only what fits and returns.
      const std::vector<int16_t> small = DecodeTrack(path, i, 96);
      // 96 bytes hold 48 samples, and with one call per frame 12 frames can yield 576 at most.
      EXPECT_LE(small.size(), 48u * 12);
    }
  }
}

TEST_F(ZarvoSound, ContextReportsATrackWithoutEncoder)
{
  ZarvoCompSetAudioCodec(nullptr);
  Track t = {3, 22050, 1, 0, {}, {}};
  Prepare(&t, 4);
  ZarvoCompTrackDesc d = Desc(&t);
  ZarvoCompOptions o = Options(dir + "\\none.zv2", 4);
  o.trackCount = 1;
  o.tracks = &d;
  EXPECT_EQ(ZarvoCompOpen(&o), nullptr);
  // The message must name the track's id, 3, and the next check makes sure the failure isn't
  // reported as a lack of memory.
  EXPECT_TRUE(messages.Has("Zarvo couldn't start the sound encoder of track 3"));
  EXPECT_FALSE(messages.Has("Out of memory!"));
  EXPECT_FALSE(FileExists(dir + "\\none.zv2.tmp"));
}

// ----------------------------------------------------------------------------------------------
// Mixing

// Mix messages: the context is the mix status; level-2 texts go to the test's message list.
int32_t MixMessage(int32_t level, void *context, const char *text)
{
  if (level == 2 && g_messages) g_messages->all.push_back({level, text});
  EXPECT_NE(context, nullptr);
  // Zero lets the mix go on; CancelAtThird returns 1 to stop it.
  return 0;
}

class ZarvoMix : public ZarvoSound {
protected:
  void SetUp() override
  {
    // Has to come first, because Write needs the scratch folder and the registered encoders.
    ZarvoSound::SetUp();
    base = {{1, 22050, 1, 0, {}, {}}};
    basePath = Write("base.zv2", &base, 0, kFrames);
  }
  static constexpr uint32_t kFrames = 12;
  std::vector<Track> base;
  std::string basePath;
};

TEST_F(ZarvoMix, AddReplaceAndRemoveKeepTheVideoBytes)
{
  struct Case {
    const char *name;
    // Positive values count frames from 1 and negative ones milliseconds. Offset 3 thus means two
    // frames of silence, 22050 * 2 * 2 / 25 = 3528 bytes, and -100 means a tenth of a second, 1600
    // bytes at 8000 Hz.
    int32_t startOffset;
    std::vector<Track> tracks;
    // False turns the descriptor's source into null, which asks for the track with that id to be
    // removed.
    std::vector<bool> withSource;
    std::vector<uint32_t> wantIds;
    uint32_t delayBytes;  // of the first new track
  } cases[] = {
      {"add", 0, {{2, 48000, 2, 4, {}, {}}}, {true}, {1, 2}, 0},
      {"replace", 3, {{1, 22050, 1, 50, {}, {}}}, {true}, {1}, 22050 * 2 * 2 / 25},
      {"remove-add", -100, {{1, 0, 1, 0, {}, {}}, {5, 8000, 1, 0, {}, {}}}, {false, true}, {5},
       8000 * 2 / 10},
      {"rate0", 0, {{1, 0, 1, 0, {}, {}}}, {true}, {}, 0},  // rate 0 removes, never divides
  };
  const Parsed in = Parse(ReadFile(basePath));
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZarvoCompTrackDesc> descs;
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      // A track of rate 0 has no sound to make. In the rate0 case its source stays set, so the
      // rate alone has to cause the removal.
      if (c.tracks[i].rate) Prepare(&c.tracks[i], kFrames);
      descs.push_back(Desc(&c.tracks[i]));
      if (!c.withSource[i]) descs.back().source = nullptr;
    }
    const std::string out = dir + "\\" + c.name + ".zv2";
    messages.all.clear();
    const uint64_t size = ZarvoCompMixAudio(basePath.c_str(), out.c_str(), 0, 0, 0,
                                            c.startOffset, uint32_t(descs.size()), descs.data(),
                                            MixMessage);
    const std::vector<uint8_t> bytes = ReadFile(out);
    EXPECT_EQ(size, bytes.size());
    EXPECT_FALSE(FileExists(out + ".tmp"));
    const Parsed p = Parse(bytes);
    EXPECT_EQ(p.ids, c.wantIds);
    ASSERT_EQ(p.video.size(), size_t(kFrames));
    // Frames move within the file when packets change, so the video is compared frame by frame
    // through Parse and not at fixed offsets.
    for (uint32_t k = 0; k < kFrames; ++k) {
      EXPECT_EQ(p.video[k], in.video[k]) << "frame " << k;
      for (uint32_t t = 0; t < p.tracks; ++t)
        if (p.ids[t] == 1 && c.wantIds.size() == 2) {
          // Only the add case ends with two tracks. Track 1 must then carry its old packets
          // unchanged; they are at index 0 in the input, whose only track it is.
          EXPECT_EQ(p.packets[k][t], in.packets[k][0]);
        }
    }
    // New tracks: the whole video's length of sound; silence before the start offset.
    uint32_t newIndex = 0;
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      const Track &t = c.tracks[i];
      if (!c.withSource[i] || !t.rate) continue;
      while (p.ids[newIndex] != t.id) ++newIndex;
      const std::vector<int16_t> pcm = DecodeTrack(out, newIndex);
      EXPECT_EQ(pcm.size(), t.pcm.size());
      const uint32_t block = (t.rate >= 44100 ? 2048 : t.rate >= 22050 ? 1024 : 512) * t.channels;
      // The check stops one block before the sound starts, since a coded block can spread sound
      // ahead of it. For 1600 bytes at 8000 Hz that is 800 - 512 = 288 samples.
      for (uint32_t s = 0; s + block < c.delayBytes / 2; ++s) ASSERT_EQ(pcm[s], 0) << s;
      if (c.delayBytes) {
        EXPECT_NE(pcm[c.delayBytes / 2 + block], 0);
      }
      break;
    }
    HZARVO h = ZarvoOpen(out.c_str(), 0);
    EXPECT_NE(h, nullptr);
    ZarvoClose(h);
  }
}

TEST_F(ZarvoMix, EmbeddedInputReadsFromItsOffset)
{
  std::vector<uint8_t> exe(1000, 0xCC);
  const std::vector<uint8_t> zarvo = ReadFile(basePath);
  exe.insert(exe.end(), zarvo.begin(), zarvo.end());
  const std::string wrapped = dir + "\\player.exe";
  std::ofstream(wrapped, std::ios::binary).write(reinterpret_cast<const char *>(exe.data()), exe.size());
  Track t = {2, 8000, 1, 0, {}, {}};
  std::vector<std::vector<uint8_t>> outputs;
  for (int embedded = 0; embedded < 2; ++embedded) {
    // The first mix has used up the source, so it is rewound for the second; otherwise the outputs
    // would differ.
    Prepare(&t, kFrames);
    ZarvoCompTrackDesc d = Desc(&t);
    const std::string out = dir + (embedded ? "\\from_exe.zv2" : "\\from_plain.zv2");
    EXPECT_GT(ZarvoCompMixAudio((embedded ? wrapped : basePath).c_str(), out.c_str(),
                                embedded ? 1000 : 0, 0, 0, 0, 1, &d, MixMessage),
              0u);
    outputs.push_back(ReadFile(out));
  }
  // Equal bytes show that the 1000 filler bytes leave no trace in the output, neither in its
  // offsets nor in its data.
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_F(ZarvoMix, DamagedInputIsRefusedAndLeavesNothing)
{
  const std::vector<uint8_t> good = ReadFile(basePath);
  const Parsed p = Parse(good);
  // The index follows the header and three 4-byte tables of one track. The ASSERT on p.tracks
  // below confirms the single track this position depends on.
  const size_t indexAt = 44 + 12;
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
                   "The input Zarvo file is damaged"});
  std::vector<uint8_t> b = good;
  // Entry 3 is where frame 2 ends, so raising it by 1 MiB stretches that frame. The addend is even
  // and leaves the entry's lowest bit alone.
  const uint32_t huge = U32(b, indexAt + 4 * 3) + 0x100000;
  std::memcpy(&b[indexAt + 4 * 3], &huge, 4);  // a frame past the largest
  cases.push_back({"index", b, "The input Zarvo file is damaged"});
  b = good;
  // Entry 5 points at frame 5, which begins with the length of its first packet; that length is
  // what gets overwritten.
  const uint32_t packetAt = U32(b, indexAt + 4 * 5) & ~1u, bad = 0x7FFFFFF0;
  std::memcpy(&b[packetAt], &bad, 4);  // a packet past its frame
  cases.push_back({"packet", b, "The input Zarvo file is damaged"});
  b = good;
  const uint32_t frames = 500;
  std::memcpy(&b[8], &frames, 4);  // more frames written than the index holds
  cases.push_back({"frames", b, "The input Zarvo file is damaged"});
  cases.push_back({"magic", std::vector<uint8_t>(100, 'x'), "Input file isn't a Zarvo file."});
  ASSERT_EQ(p.tracks, 1u);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "\\" + c.name + ".in", out = dir + "\\" + c.name + ".zv2";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(c.bytes.data()), c.bytes.size());
    // An older output stands in place before each mix, to prove that a refused input doesn't touch
    // it.
    std::ofstream(out, std::ios::binary) << "keep me";
    Track t = {2, 8000, 1, 0, {}, {}};
    Prepare(&t, kFrames);
    ZarvoCompTrackDesc d = Desc(&t);
    messages.all.clear();
    EXPECT_EQ(ZarvoCompMixAudio(in.c_str(), out.c_str(), 0, 0, 0, 0, 1, &d, MixMessage), 0u);
    EXPECT_TRUE(messages.Has(c.message));
    EXPECT_FALSE(FileExists(out + ".tmp"));
    const std::vector<uint8_t> kept = ReadFile(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  }

  // Missing input, and a track whose encoder cannot be made.
  Track t = {2, 8000, 3, 0, {}, {}};
  // Neither mix below is meant to get as far as reading sound, so the track goes in without
  // Prepare. Its 3 channels are what the encoder refuses.
  ZarvoCompTrackDesc d = Desc(&t);
  messages.all.clear();
  EXPECT_EQ(ZarvoCompMixAudio((dir + "\\missing.zv2").c_str(), (dir + "\\m.zv2").c_str(), 0, 0, 0,
                              0, 1, &d, MixMessage),
            0u);
  EXPECT_TRUE(messages.Has("Couldn't open input Zarvo file."));
  EXPECT_EQ(ZarvoCompMixAudio(basePath.c_str(), (dir + "\\m.zv2").c_str(), 0, 0, 0, 0, 1, &d,
                              MixMessage),
            0u);
  EXPECT_TRUE(messages.Has("Zarvo couldn't start the sound encoder of track 2"));
  EXPECT_FALSE(FileExists(dir + "\\m.zv2.tmp"));
  EXPECT_FALSE(FileExists(dir + "\\m.zv2"));
}

// Mix progress: asks to cancel at the third frame and records the frames it saw.
std::vector<uint32_t> g_mixFrames;
int32_t CancelAtThird(int32_t level, void *context, const char *)
{
  // Only level 1 calls carry progress and count towards the three; the context is read as the mix
  // status.
  if (level != 1) return 0;
  g_mixFrames.push_back(static_cast<ZarvoCompMixStatus *>(context)->currentFrame);
  return g_mixFrames.size() == 3 ? 1 : 0;
}

TEST_F(ZarvoMix, CancelReturnsTheSizeAndLeavesTheOutputUntouched)
{
  Track t = {2, 8000, 1, 0, {}, {}};
  Prepare(&t, kFrames);
  ZarvoCompTrackDesc d = Desc(&t);
  const std::string out = dir + "\\cancel.zv2";
  std::ofstream(out, std::ios::binary) << "keep me";
  g_mixFrames.clear();
  const uint64_t size =
      ZarvoCompMixAudio(basePath.c_str(), out.c_str(), 0, 0, 0, 0, 1, &d, CancelAtThird);
  // A cancelled mix returns a size, unlike the failed ones, which return 0.
  EXPECT_GT(size, 0u);
  // Frame 2 is the third call, and the mix must not report another frame after being told to stop.
  EXPECT_EQ(g_mixFrames, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_FALSE(FileExists(out + ".tmp"));
  const std::vector<uint8_t> kept = ReadFile(out);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// A disk that fills after a set number of bytes.
StreamSysWriteFn g_realWrite;
uint64_t g_diskLeft;
// Writes what still fits and fails unless that was everything. With 3000 bytes left, a write of
// 5000 stores 3000 and returns 0, as do later writes that aren't empty.
int FullDisk(void *handle, const void *data, uint32_t count, uint32_t *written)
{
  const uint32_t n = count < g_diskLeft ? count : uint32_t(g_diskLeft);
  g_diskLeft -= n;
  return g_realWrite(handle, data, n, written) && *written == count;
}

TEST_F(ZarvoMix, FullDiskReportsAndLeavesNothing)
{
  Track t = {2, 8000, 1, 0, {}, {}};
  Prepare(&t, kFrames);
  ZarvoCompTrackDesc d = Desc(&t);
  const std::string out = dir + "\\full.zv2";
  // Saved before the swap, because FullDisk calls through it; calling StreamSysWrite there would
  // lead back into FullDisk.
  g_realWrite = StreamSysWrite;
  g_diskLeft = 8000;  // the mixed file takes about 20 KB
  StreamSysWrite = FullDisk;
  const uint64_t size =
      ZarvoCompMixAudio(basePath.c_str(), out.c_str(), 0, 0, 0, 0, 1, &d, MixMessage);
  // Put back before the checks, so that a failing one can't leave the hook in place for other
  // tests.
  StreamSysWrite = g_realWrite;
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(messages.Has("Error writing to disk - probably out of disk space."));
  EXPECT_FALSE(FileExists(out));
  EXPECT_FALSE(FileExists(out + ".tmp"));
}

}  // namespace
