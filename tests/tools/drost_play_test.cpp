// Drosset playback library: files opened by name, by handle inside a larger file, from memory and
// into a caller's record give the same frames, palettes and sounds; looping with and without a
// ring frame; every output form; sound chunks and palettes worked out by hand; the read-ahead
// ring's figures through a logging seam; damaged files; host playback through a recording fake.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "drost_kit.h"
#include "testsupport.h"
#include "companion32/drosset/drost_play.h"

using namespace drostkit;

namespace {

using Palette = std::array<uint8_t, 768>;

// A palette whose components are exact 6-bit values (as the file stores them).
Palette RandomPalette(std::mt19937 &rng)
{
  Palette p;
  for (uint8_t &c : p)
    c = DrostExpandComponent(rng() & 63);
  return p;
}

// Smooth PCM of frames sample frames: a walk with small steps so deltas repeat.
std::vector<uint8_t> RandomPcm(std::mt19937 &rng, uint32_t frames, uint32_t frameBytes)
{
  std::vector<uint8_t> pcm(size_t(frames) * frameBytes);
  uint8_t last[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  for (size_t i = 0; i < pcm.size(); ++i) {
    uint8_t &l = last[i % frameBytes];
    l = uint8_t(l + int(rng() % 7) - 3);
    pcm[i] = l;
  }
  return pcm;
}

enum : uint32_t { kRawTrack = 0, kStereo8 = 1, kMono16 = 2, kStereo16 = 3, kSampleTracks = 4 };

// A sample file with its expected palettes and sounds per stored frame.
struct Sample {
  FilePlan plan;
  std::vector<Palette> palettes;                            // per table entry
  std::vector<std::vector<uint8_t>> sound[kSampleTracks];   // per table entry; empty: no chunk
  std::vector<uint8_t> bytes;
};

// frames table entries (the ring frame included when ring); rawBytes per frame on track 0 makes
// the frames large enough for a ring.
Sample MakeSample(uint32_t seed, uint32_t entries, bool ring, uint32_t rawBytes, bool drs4 = true)
{
  std::mt19937 rng(seed);
  Sample s;
  FilePlan &p = s.plan;
  p.drs4 = drs4;
  p.width = 24;
  p.height = 12;
  p.flags = ring ? uint32_t(DFH_RING_FRAME) : 0u;
  p.escapes = seed % 2 == 0;
  p.trackWord[kRawTrack] = 11025;
  p.trackWord[kStereo8] = 22050 | DTF_COMPRESSED | DTF_PRESENT | DTF_STEREO;
  p.trackWord[kMono16] = 22050 | DTF_COMPRESSED | DTF_PRESENT | DTF_16BIT;
  p.trackWord[kStereo16] = 44100 | DTF_COMPRESSED | DTF_PRESENT | DTF_16BIT | DTF_STEREO;
  Palette prev{};
  for (uint32_t k = 0; k < entries; ++k) {
    FileFrame f;
    f.runs = RandomRuns(rng, (p.width / 4) * (p.height / 4), drs4, p.escapes);
    Palette pal = prev;
    if (ring && k + 1 == entries) {
      pal = s.palettes[0];
    } else if (k == 0) {
      pal = RandomPalette(rng);
    } else if (k % 3 == 1) {  // a few entries change and a block moves: keeps, copies, literals
      Palette fresh = RandomPalette(rng);
      for (int i = 0; i < 5; ++i) {
        uint32_t e = rng() % 256;
        std::copy(&fresh[3 * e], &fresh[3 * e + 3], &pal[3 * e]);
      }
      std::copy(&prev[0], &prev[30], &pal[300]);
    }
    f.paletteChunk = PaletteChunk(prev, pal);
    s.palettes.push_back(pal);
    prev = pal;
    const uint32_t frameBytes[kSampleTracks] = {1, 2, 2, 4};
    for (uint32_t t = 0; t < kSampleTracks; ++t) {
      std::vector<uint8_t> pcm;
      if (t == kRawTrack && rawBytes)
        pcm = RandomPcm(rng, rawBytes + k * 4, 1);
      else if (t != kRawTrack && (k + t) % 4 != 0)
        pcm = RandomPcm(rng, 1 + rng() % 300, frameBytes[t]);
      if (!pcm.empty()) {
        if (t == kRawTrack)
          f.sound[t] = SoundChunk(pcm, false, 0);
        else
          f.sound[t] = SoundChunk(EncodeDeltaSound(pcm, t != kMono16, t >= kMono16), true, uint32_t(pcm.size()));
      }
      s.sound[t].push_back(pcm);
    }
    f.sizeFlags = k == 0 ? uint32_t(DFS_KEY_FRAME) : 0u;
    p.frames.push_back(f);
  }
  s.bytes = WriteFile(p);
  return s;
}

std::string WriteScratch(const std::string &name, const std::vector<uint8_t> &bytes, size_t junk = 0)
{
  // One scratch folder per test: asking again would empty it.
  static std::string test, dir;
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string current = std::string(info->test_suite_name()) + "." + info->name();
  if (current != test)
    test = current, dir = velktest::ScratchDir();
  std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> lead(junk, 0x5A);
  out.write(reinterpret_cast<const char *>(lead.data()), std::streamsize(lead.size()));
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// What one step of playback shows.
struct Shown {
  uint32_t frame;
  uint32_t paletteChanged;
  std::vector<uint8_t> picture;
  Palette palette;
  std::vector<uint8_t> sound[kSampleTracks];
  bool operator==(const Shown &o) const
  {
    bool same = frame == o.frame && paletteChanged == o.paletteChanged && picture == o.picture && palette == o.palette;
    for (uint32_t t = 0; t < kSampleTracks; ++t)
      same = same && sound[t] == o.sound[t];
    return same;
  }
};

// Plays steps frames into an 8-bit top-down picture with a margin right of each row.
std::vector<Shown> Play(DrostMovie *m, uint32_t steps)
{
  std::vector<Shown> out;
  const uint32_t w = m->header.width, h = m->header.height, pitch = w + 8;
  std::vector<uint8_t> buf(size_t(pitch) * h, 0);
  EXPECT_EQ(DrostSetOutputBuffer(m, 0, 0, int32_t(pitch), h, buf.data(), 0), 1);
  for (uint32_t i = 0; i < steps; ++i) {
    Shown s;
    s.frame = m->currentFrame;
    s.paletteChanged = m->paletteChanged;
    EXPECT_EQ(DrostDoFrame(m), 0);
    for (uint32_t y = 0; y < h; ++y) {
      s.picture.insert(s.picture.end(), buf.begin() + y * pitch, buf.begin() + y * pitch + w);
      for (uint32_t x = w; x < pitch; ++x)
        EXPECT_EQ(buf[y * pitch + x], 0) << "margin written";
    }
    std::copy(m->palette, m->palette + 768, s.palette.begin());
    for (uint32_t t = 0; t < kSampleTracks; ++t) {
      std::vector<uint8_t> pcm(65536);
      pcm.resize(DrostGetTrackSound(m, pcm.data(), uint32_t(pcm.size()), DOF_TRACK(t)));
      s.sound[t] = pcm;
    }
    out.push_back(s);
    DrostNextFrame(m);
  }
  return out;
}

// What the rules show: the frame order of looping playback, each picture drawn by the plain
// renderer over the previous one, the frame's palette and sounds.
std::vector<Shown> Expected(const Sample &s, uint32_t steps)
{
  const FilePlan &p = s.plan;
  const bool ring = p.flags & DFH_RING_FRAME;
  const uint32_t count = uint32_t(p.frames.size()) - (ring ? 1 : 0);
  std::vector<Shown> out;
  std::vector<uint8_t> pic(size_t(p.width) * p.height, 0);
  uint32_t f = 0;
  for (uint32_t i = 0; i < steps; ++i) {
    Shown e;
    e.frame = f;
    pic = Render(p.frames[f].runs, p.width, p.height, p.drs4, pic);
    e.picture = pic;
    e.palette = s.palettes[f];
    e.paletteChanged = i < count && !p.frames[f].paletteChunk.empty();
    for (uint32_t t = 0; t < kSampleTracks; ++t)
      e.sound[t] = s.sound[t][f];
    out.push_back(e);
    f = f + 1 < count ? f + 1 : (ring && f + 1 == count ? count : (ring ? 1 : 0));
  }
  return out;
}

void ExpectSameShown(const std::vector<Shown> &got, const std::vector<Shown> &want, const std::string &how)
{
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(how + ", step " + std::to_string(i));
    EXPECT_EQ(got[i].frame, want[i].frame);
    EXPECT_EQ(got[i].picture, want[i].picture);
    EXPECT_EQ(got[i].palette, want[i].palette);
    for (uint32_t t = 0; t < kSampleTracks; ++t)
      EXPECT_EQ(got[i].sound[t], want[i].sound[t]) << "track " << t;
  }
}

struct Closer {
  void operator()(DrostMovie *m) const { DrostClose(m); }
};
using MoviePtr = std::unique_ptr<DrostMovie, Closer>;

TEST(DrostPlay, OpenByNameHandleMemoryAndRecordGiveTheSameFrames)
{
  for (bool ring : {false, true})
    for (uint32_t rawBytes : {0u, 3000u}) {  // all frames in memory, and a read-ahead ring
      SCOPED_TRACE(testing::Message() << "ring frame " << ring << ", raw bytes " << rawBytes);
      Sample s = MakeSample(36 + rawBytes + ring, 7, ring, rawBytes);
      const uint32_t steps = 17;
      std::vector<Shown> want = Expected(s, steps);
      std::string path = WriteScratch("by_name.drs", s.bytes);
      std::string inside = WriteScratch("inside.bin", s.bytes, 1000);

      MoviePtr byName(DrostOpen(path.c_str(), 0, 0));
      ASSERT_TRUE(byName) << DrostOpenError();
      EXPECT_EQ((byName->storedFlags & DOF_WHOLE_FILE) != 0, rawBytes == 0);
      ExpectSameShown(Play(byName.get(), steps), want, "by name");

      DrostHandle h = DrostFiles.open(inside.c_str());
      ASSERT_NE(h, DROST_NO_HANDLE);
      ASSERT_TRUE(DrostFiles.seek(h, 1000));
      MoviePtr byHandle(DrostOpen(reinterpret_cast<const void *>(h), DOF_HANDLE, 0));
      ASSERT_TRUE(byHandle) << DrostOpenError();
      EXPECT_EQ(byHandle->framesOffset % 512, 1000u % 512) << "frames relative to the handle's position";
      ExpectSameShown(Play(byHandle.get(), steps), want, "by handle");
      byHandle.reset();
      DrostFiles.close(h);  // the library never closes a caller's handle

      DrostImage image{s.bytes.data(), s.bytes.size()};
      std::vector<uint8_t> copy = s.bytes;
      MoviePtr fromMemory(DrostOpen(&image, DOF_MEMORY, 0));
      ASSERT_TRUE(fromMemory) << DrostOpenError();
      EXPECT_TRUE(fromMemory->storedFlags & DOF_WHOLE_FILE);
      ExpectSameShown(Play(fromMemory.get(), steps), want, "from memory");
      fromMemory.reset();
      EXPECT_EQ(copy, s.bytes) << "the image is left alone";

      alignas(16) uint8_t record[DROST_MOVIE_BYTES];
      const char *name = path.c_str();
      std::memcpy(record, &name, sizeof name);
      DrostMovie *inRecord = DrostOpen(record, DOF_CALLER_RECORD, 0xFFFFFFFFu);
      ASSERT_EQ(inRecord, reinterpret_cast<DrostMovie *>(record)) << DrostOpenError();
      ExpectSameShown(Play(inRecord, steps), want, "caller record");
      DrostClose(inRecord);
    }
}

TEST(DrostPlay, GotoSteppingAndPaletteChanges)
{
  Sample s = MakeSample(5, 6, false, 2500);
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "ring");
    DrostImage image{s.bytes.data(), s.bytes.size()};
    std::string path = WriteScratch("goto.drs", s.bytes);
    MoviePtr m(memory ? DrostOpen(&image, DOF_MEMORY, 0) : DrostOpen(path.c_str(), 0, 0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->paletteChanged, 1u) << "frame 0 has a palette chunk";
    EXPECT_EQ(DrostGoto(m.get(), 1), 0) << "frame 1 (1-based) is already current";
    EXPECT_EQ(DrostGoto(m.get(), 0), 0);
    for (uint32_t to : {5u, 2u, 6u, 1u, 4u}) {
      EXPECT_EQ(DrostGoto(m.get(), to), 1);
      EXPECT_EQ(m->currentFrame, to - 1);
    }
    EXPECT_EQ(DrostGoto(m.get(), 7), 0) << "past the tables: nothing";
    EXPECT_EQ(m->currentFrame, 3u);
    // Frame 0's picture and sound after a jump back equal those of the first pass.
    DrostGoto(m.get(), 1);
    std::vector<Shown> again = Play(m.get(), 1);
    EXPECT_EQ(again[0].sound[kRawTrack], s.sound[kRawTrack][0]);
    EXPECT_EQ(again[0].palette, s.palettes[0]);
    // Showing frame 0 and coming back to it by looping: its palette is then the one last shown
    // only when no other frame changed it.
    EXPECT_EQ(m->paletteShownAt, 0u);
  }
}

// ---- Output forms -------------------------------------------------------------------------------

TEST(DrostPlay, EveryRowModeInto8And16BitTargets)
{
  Sample s = MakeSample(11, 3, false, 0);
  struct Mode {
    uint32_t headerFlags, openFlags;
    int shownPerRow;  // 1 plain, 2 doubled, -2 interlaced
  };
  const Mode modes[] = {
      {0, 0, 1},
      {DFH_INTERLACED, 0, -2},
      {DFH_DOUBLED, 0, 2},
      {0, DOF_INTERLACE, -2},
      {DFH_INTERLACED, DOF_DOUBLE, 2},
      {DFH_DOUBLED, DOF_INTERLACE | DOF_DOUBLE, 1},
  };
  for (const Mode &mode : modes)
    for (uint32_t out : {0u, uint32_t(DOM_555), uint32_t(DOM_565)})
      for (uint32_t bottomUp : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "header " << mode.headerFlags << " open " << mode.openFlags << " out "
                                        << std::hex << out << " bottom-up " << bottomUp);
        std::vector<uint8_t> bytes = s.bytes;
        bytes[20] = uint8_t(mode.headerFlags);
        DrostImage image{bytes.data(), bytes.size()};
        MoviePtr m(DrostOpen(&image, DOF_MEMORY | mode.openFlags, 0));
        ASSERT_TRUE(m);
        const uint32_t stored = s.plan.height, w = s.plan.width;
        EXPECT_EQ(m->header.height, mode.shownPerRow == 1 ? stored : 2 * stored);
        const uint32_t b = out ? 2 : 1, pitch = w * b + 6, y0 = 3, x0 = 1;
        const uint32_t rows = m->header.height + y0 + 2;
        std::vector<uint8_t> buf(size_t(pitch) * rows, 0xEE), before;
        ASSERT_EQ(DrostSetOutputBuffer(m.get(), int32_t(x0), int32_t(y0), int32_t(pitch), rows, buf.data(),
                                       out | bottomUp),
                  1);
        EXPECT_EQ(m->target->mode, uint8_t((out >> 24) + 2)) << "mode byte of a DRS4 file";
        std::vector<uint8_t> pic(size_t(w) * stored, 0);
        for (uint32_t k = 0; k < 3; ++k) {
          std::vector<uint8_t> want = buf;  // rows the picture does not cover keep their bytes
          pic = Render(s.plan.frames[k].runs, w, stored, true, pic);
          uint16_t words[256];
          (out == DOM_565 ? DrostPaletteTo565 : DrostPaletteTo555)(words, s.palettes[k].data());
          for (uint32_t y = 0; y < stored; ++y) {
            std::vector<uint32_t> dst;
            if (mode.shownPerRow == 1)
              dst = {y};
            else if (mode.shownPerRow == 2)
              dst = {2 * y, 2 * y + 1};
            else
              dst = {2 * y};
            for (uint32_t d : dst) {
              uint32_t row = bottomUp ? rows - 1 - (y0 + d) : y0 + d;
              for (uint32_t x = 0; x < w; ++x) {
                uint8_t i = pic[y * w + x];
                if (b == 1)
                  want[row * pitch + x0 + x] = i;
                else
                  std::memcpy(&want[row * pitch + 2 * (x0 + x)], &words[i], 2);
              }
            }
          }
          DrostDoFrame(m.get());
          ASSERT_EQ(buf, want) << "frame " << k;
          DrostNextFrame(m.get());
        }
      }
}

TEST(DrostPlay, TargetsAreDescribedSafely)
{
  Sample s = MakeSample(12, 2, false, 0);
  DrostImage image{s.bytes.data(), s.bytes.size()};
  MoviePtr m(DrostOpen(&image, DOF_MEMORY, 0));
  ASSERT_TRUE(m);
  std::vector<uint8_t> buf(64 * 64, 0);
  // A picture that does not fit the described buffer gets no target and decodes nothing.
  EXPECT_EQ(DrostSetOutputBuffer(m.get(), 0, 0, 20, 64, buf.data(), 0), 0);
  EXPECT_EQ(DrostSetOutputBuffer(m.get(), 0, 60, 64, 64, buf.data(), 0), 0);
  EXPECT_EQ(DrostSetOutputBuffer(m.get(), 20, 0, 48, 64, buf.data(), DOM_565), 0);
  EXPECT_EQ(m->target, nullptr);
  DrostDoFrame(m.get());
  EXPECT_EQ(buf, std::vector<uint8_t>(64 * 64, 0));
  // A 16-bit target described again at the same size keeps its palette words.
  ASSERT_EQ(DrostSetOutputBuffer(m.get(), 0, 0, 64, 64, buf.data(), DOM_565), 1);
  DrostDoFrame(m.get());
  std::vector<uint16_t> words(m->palette16, m->palette16 + 256);
  DrostOutputTarget *target = m->target;
  ASSERT_EQ(DrostSetOutputBuffer(m.get(), 4, 4, 64, 64, buf.data(), DOM_565), 1);
  EXPECT_EQ(m->target, target);
  EXPECT_EQ(std::vector<uint16_t>(m->palette16, m->palette16 + 256), words);
  EXPECT_EQ(DrostSetOutputBuffer(m.get(), 0, 0, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(m->target, nullptr);
  // Null movies are accepted everywhere.
  EXPECT_EQ(DrostDoFrame(nullptr), 0);
  EXPECT_EQ(DrostNextFrame(nullptr), 0);
  EXPECT_EQ(DrostGoto(nullptr, 3), 0);
  EXPECT_EQ(DrostGetTrackSound(nullptr, buf.data(), 100, DOF_TRACK(0)), 0u);
  EXPECT_EQ(DrostSetOutputBuffer(nullptr, 0, 0, 64, 64, buf.data(), 0), 0);
  DrostClose(nullptr);
}

TEST(DrostPlay, BothReaderWidthsGiveTheSamePictures)
{
  Sample s = MakeSample(13, 5, true, 0);
  DrostImage image{s.bytes.data(), s.bytes.size()};
  std::vector<std::vector<Shown>> runs;
  for (int enable : {0, 1, 0}) {
    DrostUseMmx(enable);
    MoviePtr m(DrostOpen(&image, DOF_MEMORY, 0));
    ASSERT_TRUE(m);
    runs.push_back(Play(m.get(), 8));
  }
  DrostUseMmx(1);
  EXPECT_TRUE(runs[0] == runs[1]);
  EXPECT_TRUE(runs[0] == runs[2]);
  ExpectSameShown(runs[0], Expected(s, 8), "32-bit reader");
}

// ---- Palettes and sound by hand ---------------------------------------------------------------------

TEST(DrostPlay, PaletteChunksAndConversionsByHand)
{
  EXPECT_EQ(DrostExpandComponent(63), 255);
  EXPECT_EQ(DrostExpandComponent(1), 4);
  EXPECT_EQ(DrostExpandComponent(62), 251);
  EXPECT_EQ(DrostExpandComponent(16), 65);
  EXPECT_EQ(DrostExpandComponent(32), 130);
  Palette pal{};
  pal[0] = pal[1] = pal[2] = 255;
  pal[3] = 8, pal[4] = 4, pal[5] = 8;
  uint16_t w555[256], w565[256];
  DrostPaletteTo555(w555, pal.data());
  DrostPaletteTo565(w565, pal.data());
  EXPECT_EQ(w555[0], 0x7FFF);
  EXPECT_EQ(w565[0], 0xFFFF);
  EXPECT_EQ(w555[1], 0x0401);
  EXPECT_EQ(w565[1], 0x0821);

  // Only entry 255 differs, with a colour the previous palette does not hold.
  std::mt19937 rng(255);
  Palette prev = RandomPalette(rng), next = prev;
  next[765] = DrostExpandComponent(1), next[766] = DrostExpandComponent(2), next[767] = DrostExpandComponent(3);
  for (int i = 0; i < 255; ++i)
    if (prev[3 * i] == next[765] && prev[3 * i + 1] == next[766])
      prev[3 * i] = DrostExpandComponent(9), next[3 * i] = prev[3 * i];
  EXPECT_EQ(PaletteChunk(prev, next), (std::vector<uint8_t>{2, 0xFF, 0xFE, 1, 2, 3, 0, 0}));

  // Commands applied over a base palette B(i) = (E(i & 63), E(63 - (i & 63)), E(7)), E the expansion.
  Palette base;
  auto baseEntry = [](uint32_t i) {
    return std::array<uint8_t, 3>{DrostExpandComponent(i & 63), DrostExpandComponent(63 - (i & 63)),
                                  DrostExpandComponent(7)};
  };
  for (uint32_t i = 0; i < 256; ++i)
    std::copy_n(baseEntry(i).begin(), 3, &base[3 * i]);
  struct Case {
    const char *name;
    std::vector<uint8_t> chunk;
    std::vector<std::pair<uint32_t, std::array<uint8_t, 3>>> changed;  // entries that differ from B(i)
  };
  const Case cases[] = {
      {"keep 2, copy 3 from 250, literal, keep the rest",
       {3, 0x81, 0x42, 250, 0x3F, 0x10, 0x01, 0xFF, 0xF9, 0, 0, 0},
       {{2, baseEntry(250)}, {3, baseEntry(251)}, {4, baseEntry(252)}, {5, {255, 65, 4}}}},
      {"copy source past 255 is cut", {2, 0xFF, 0xFE, 0x43, 254, 0, 0, 0}, {{255, baseEntry(254)}}},
      {"components above 63 masked", {2, 0x3F, 0xC1, 0x7E, 0xFF, 0xFE, 0, 0}, {{0, {255, 4, 251}}}},
      {"commands end early: zero padding reads as black literals", {1, 0xFF, 0, 0}, {{128, {0, 0, 0}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FilePlan plan;
    plan.frames.resize(2);
    for (FileFrame &f : plan.frames)
      f.runs = {drostkit::Run{3, 5, 1, 0, {}}};
    plan.frames[0].paletteChunk = PaletteChunk(Palette{}, base);
    plan.frames[1].paletteChunk = c.chunk;
    std::vector<uint8_t> bytes = WriteFile(plan);
    DrostImage image{bytes.data(), bytes.size()};
    MoviePtr m(DrostOpen(&image, DOF_MEMORY, 0));
    ASSERT_TRUE(m);
    EXPECT_EQ(0, std::memcmp(m->palette, base.data(), 768));
    DrostNextFrame(m.get());
    Palette want = base;
    for (auto &[i, rgb] : c.changed)
      std::copy_n(rgb.begin(), 3, &want[3 * i]);
    for (uint32_t i = 0; i < 256; ++i)
      EXPECT_EQ(0, std::memcmp(m->palette + 3 * i, &want[3 * i], 3)) << "entry " << i;
  }
}

// Bits of a Huffman-delta chunk assembled by hand.
std::vector<uint8_t> DecodeByHand(const BitSink &bits, uint32_t count, size_t ring = 64, size_t at = 0)
{
  std::vector<uint8_t> work(DROST_SOUND_WORK_BYTES), out(ring, 0xEE);
  std::vector<uint8_t> data = bits.Padded(1);
  DrostDecodeSound(data.data(), data.size(), count, work.data(), out.data(), out.data() + ring, out.data() + at);
  return out;
}

void Leaf(BitSink &b, uint32_t v)  // a present single-leaf tree: presence, leaf, terminator
{
  b.Put(1, 1), b.Put(0, 1), b.Put(v, 8), b.Put(0, 1);
}

TEST(DrostPlay, SoundChunksByHand)
{
  {  // First bit 0: nothing is written.
    BitSink b;
    b.Put(0, 1);
    EXPECT_EQ(DecodeByHand(b, 8), std::vector<uint8_t>(64, 0xEE));
  }
  {  // 16-bit stereo, one sample frame: four empty trees, raw right high, right low, left high, left low.
    BitSink b;
    b.Put(7, 3), b.Put(0, 4);
    for (uint32_t v : {0x12u, 0x34u, 0x56u, 0x78u})
      b.Put(v, 8);
    auto out = DecodeByHand(b, 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xEE}));
  }
  {  // 16-bit mono with a carry: 0x00FF plus low delta 1 and high delta 0 gives 0x0100.
    BitSink b;
    b.Put(5, 3);
    Leaf(b, 0x01);
    Leaf(b, 0x00);
    b.Put(0x00, 8), b.Put(0xFF, 8);
    auto out = DecodeByHand(b, 6);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
              (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x01, 0x01, 0x01, 0xEE}));
  }
  {  // 8-bit stereo: the left delta never changes the right sample.
    BitSink b;
    b.Put(3, 3);
    Leaf(b, 5);
    b.Put(0, 1);  // right tree empty
    b.Put(10, 8), b.Put(20, 8);
    auto out = DecodeByHand(b, 6);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{20, 10, 25, 10, 30, 10, 0xEE}));
  }
  {  // 8-bit mono with a two-leaf tree (0 -> +1, 1 -> -1 as 255) into a ring that ends mid-chunk.
    BitSink b;
    b.Put(1, 3);
    b.Put(1, 1), b.Put(1, 1), b.Put(0, 1), b.Put(1, 8), b.Put(0, 1), b.Put(255, 8), b.Put(0, 1);
    b.Put(100, 8);
    for (int bit : {0, 0, 1, 0})
      b.Put(uint32_t(bit), 1);
    auto out = DecodeByHand(b, 5, 4, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{102, 101, 102, 101})) << "positions 2, 3, 0, 1, 2";
  }
  {  // A count that is not a whole number of sample frames stops after count bytes.
    BitSink b;
    b.Put(7, 3), b.Put(0, 4);
    for (uint32_t v : {1u, 2u, 3u, 4u})
      b.Put(v, 8);
    auto out = DecodeByHand(b, 6);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{4, 3, 2, 1, 4, 3, 0xEE}));
  }
}

TEST(DrostPlay, SoundRoundTripEveryLayout)
{
  std::mt19937 rng(1234);
  for (uint32_t layout = 0; layout < 4; ++layout) {
    const bool stereo = layout & 1, sixteen = layout & 2;
    const uint32_t frameBytes = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
    for (uint32_t frames : {1u, 2u, 777u}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " frames " << frames);
      std::vector<uint8_t> pcm = RandomPcm(rng, frames, frameBytes);
      if (frames == 777)
        for (size_t i = 0; i < pcm.size(); i += 97)
          pcm[i] ^= 0x80;  // rare large deltas: long codes
      std::vector<uint8_t> data = EncodeDeltaSound(pcm, stereo, sixteen);
      std::vector<uint8_t> work(DROST_SOUND_WORK_BYTES), out(pcm.size() + 3, 0xEE);
      DrostDecodeSound(data.data(), data.size(), uint32_t(pcm.size()), work.data(), out.data(), out.data() + out.size(),
                       out.data());
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + pcm.size()), pcm);
      EXPECT_EQ(out[pcm.size()], 0xEE);
    }
  }
}

TEST(DrostPlay, TrackSoundEdges)
{
  FilePlan plan;
  plan.trackWord[0] = 8000;
  plan.trackWord[1] = 8000 | DTF_COMPRESSED | DTF_PRESENT;
  plan.trackWord[2] = 8000 | DTF_COMPRESSED | DTF_PRESENT;
  plan.frames.resize(1);
  plan.frames[0].runs = {drostkit::Run{3, 5, 1, 0, {}}};
  plan.frames[0].sound[0] = SoundChunk({}, false, 0);           // raw chunk of length 4
  plan.frames[0].sound[1] = SoundChunk({0x01}, true, 0);        // decoded count 0
  std::vector<uint8_t> pcm(100, 0x80);
  plan.frames[0].sound[2] = SoundChunk(EncodeDeltaSound(pcm, false, false), true, 100);
  std::vector<uint8_t> bytes = WriteFile(plan);
  DrostImage image{bytes.data(), bytes.size()};
  MoviePtr m(DrostOpen(&image, DOF_MEMORY, 0));
  ASSERT_TRUE(m);
  std::vector<uint8_t> buf(200, 0xEE);
  EXPECT_EQ(DrostGetTrackSound(m.get(), buf.data(), 200, DOF_TRACK(0)), 0u);
  EXPECT_EQ(DrostGetTrackSound(m.get(), buf.data(), 200, DOF_TRACK(1)), 0u);
  EXPECT_EQ(DrostGetTrackSound(m.get(), buf.data(), 99, DOF_TRACK(2)), 0u) << "does not fit";
  EXPECT_EQ(buf, std::vector<uint8_t>(200, 0xEE));
  EXPECT_EQ(DrostGetTrackSound(m.get(), buf.data(), 200, DOF_TRACK(2) | DOF_TRACK(5)), 100u) << "lowest bit counts";
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), pcm);
  EXPECT_EQ(DrostGetTrackSound(m.get(), buf.data(), 200, DOF_TRACK(3)), 0u) << "no chunk";
  EXPECT_EQ(DrostGetTrackSound(m.get(), buf.data(), 200, 1), 0u) << "no track bit";
}

// ---- Read-ahead ring --------------------------------------------------------------------------------

// Logs every file read with its file position.
struct ReadLog {
  static std::vector<std::pair<uint64_t, uint32_t>> reads;
  static DrostFileCalls real;
  static uint32_t Read(DrostHandle f, void *dst, uint32_t n)
  {
    uint64_t at = 0;
    real.tell(f, &at);
    uint32_t got = real.read(f, dst, n);
    if (got)  // reads at the end of the file (nothing got) are not logged
      reads.push_back({at, n});
    return got;
  }
  ReadLog()
  {
    real = DrostPlatformFiles();
    DrostFiles.read = Read;
    reads.clear();
  }
  ~ReadLog() { DrostFiles = DrostPlatformFiles(); }
};
std::vector<std::pair<uint64_t, uint32_t>> ReadLog::reads;
DrostFileCalls ReadLog::real;

// A file of frames with the given size entries (flag bits included), made of raw sound chunks.
std::vector<uint8_t> SizedFile(const std::vector<uint32_t> &entries, int32_t frameRate = -4000)
{
  FilePlan plan;
  plan.frameRate = frameRate;
  plan.width = 4, plan.height = 4;
  plan.trackWord[0] = 8000;
  for (uint32_t e : entries) {
    FileFrame f;
    f.runs = {drostkit::Run{3, 0, 1, 0, {}}};  // one solid block: 4 bytes of video
    std::vector<uint8_t> pcm((e & ~3u) - 4, uint8_t(e));
    f.sound[0] = SoundChunk(pcm, false, 0);
    f.sizeFlags = e & 3;
    plan.frames.push_back(f);
  }
  std::vector<uint8_t> bytes = WriteFile(plan);
  for (size_t i = 0; i < entries.size(); ++i) {  // video of one solid block in a one-symbol tree: no bytes
    uint32_t stored;
    std::memcpy(&stored, &bytes[104 + 4 * i], 4);
    EXPECT_EQ(stored, entries[i]);
  }
  return bytes;
}

TEST(DrostRing, SizesFromTheReadAhead)
{
  struct Case {
    const char *name;
    std::vector<uint32_t> entries;
    int32_t frameRate;
    uint32_t readAhead;
    uint32_t ring;  // 0: all frames in memory
  };
  const Case cases[] = {
      {"10241 bytes are held whole", {4096 + 1, 4096, 2048}, -4000, 0, 0},
      {"10242 bytes go through an 8192-byte ring", {4096 + 1, 4096 + 1, 2048}, -4000, 0, 8192},
      {"automatic without a rate, 15361 held", {8192 + 1, 7168}, 0, 0xFFFFFFFFu, 0},
      {"automatic without a rate, 15362 ring", {8192 + 1, 7168 + 1}, 0, 0xFFFFFFFFu, 12288},
      {"read-ahead 20000", {12000, 12000, 4000}, -4000, 20000, 20480},
      {"read-ahead 20000, four fifths held", {12000, 12000, 1600}, -4000, 20000, 0},
      // 25 frames a second: the busiest window of 25 entries from entry 1 to N - 26.
      {"automatic busiest second", std::vector<uint32_t>(60, 4000), -4000, 0xFFFFFFFFu, 61440},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteScratch("sizes.drs", SizedFile(c.entries, c.frameRate));
    MoviePtr m(DrostOpen(path.c_str(), 0, c.readAhead));
    ASSERT_TRUE(m) << DrostOpenError();
    EXPECT_EQ(m->ringSize, c.ring);
    EXPECT_EQ((m->storedFlags & DOF_WHOLE_FILE) != 0, c.ring == 0);
  }
}

TEST(DrostRing, ReadsStayAlignedAndMatchMemory)
{
  std::mt19937 rng(77);
  std::vector<uint32_t> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(16 + 4 * (rng() % 3000));
  entries[5] = 10000 + 16;
  std::vector<uint8_t> bytes = SizedFile(entries);
  // Frames at file offset 1024 + k * 4096: the junk before the file puts them there.
  const size_t first = bytes.size() - std::accumulate(entries.begin(), entries.end(), size_t(0));
  const size_t junk = (1024 + 4096 - first % 4096) % 4096 + 4096;
  std::string path = WriteScratch("aligned.bin", bytes, junk);
  DrostImage image{bytes.data(), bytes.size()};
  MoviePtr memory(DrostOpen(&image, DOF_MEMORY, 0));
  ASSERT_TRUE(memory);

  for (uint32_t preload : {0u, uint32_t(DOF_PRELOAD)}) {
  SCOPED_TRACE(preload ? "preloaded" : "read as needed");
  DrostGoto(memory.get(), 1);
  ReadLog log;
  DrostHandle h = DrostFiles.open(path.c_str());
  ASSERT_TRUE(DrostFiles.seek(h, junk));
  MoviePtr m(DrostOpen(reinterpret_cast<const void *>(h), DOF_HANDLE | preload, 20000));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ringSize, 20480u);
  if (preload) {
    EXPECT_GT(m->ringHeld, m->ringSize - 4096) << "read ahead until the ring is full";
  }
  ASSERT_EQ(m->framesOffset % 4096, 1024u);
  size_t openReads = 0;
  while (openReads < log.reads.size() && log.reads[openReads].first < m->framesOffset)
    ++openReads;
  ASSERT_LT(openReads, log.reads.size());
  EXPECT_EQ(log.reads[openReads], std::make_pair(m->framesOffset, 3072u)) << "the open aligns the ring";
  for (int i = 0; i < 200; ++i) {
    uint32_t to = 1 + rng() % 40;
    if (preload && i % 2)
      DrostReadAheadBlock(m.get());
    if (i % 3)
      DrostNextFrame(m.get()), DrostNextFrame(memory.get());
    else
      DrostGoto(m.get(), to), DrostGoto(memory.get(), to);
    ASSERT_EQ(m->currentFrame, memory->currentFrame);
    ASSERT_EQ(m->currentFrameSize, memory->currentFrameSize);
    ASSERT_EQ(0, std::memcmp(m->frameStart, memory->frameStart, m->currentFrameSize)) << "frame " << m->currentFrame;
  }
  // Every later read starts on a 4096-byte boundary, or (after a jump) ends on one.
  for (size_t k = openReads + 1; k < log.reads.size(); ++k) {
    auto [at, n] = log.reads[k];
    ASSERT_TRUE(at % 4096 == 0 || (at + n) % 4096 == 0) << "read " << k << " at " << at << " of " << n;
  }
  m.reset();
  DrostFiles.close(h);
  }
}

TEST(DrostRing, ALongRequestReadsStraightThenOneBlock)
{
  // Frame 0 of 10000 bytes at a 4096-aligned offset; the open reads it through an empty ring.
  std::vector<uint8_t> bytes = SizedFile({10000 | 1, 8000, 8000});
  const size_t junk = 4096 - (bytes.size() - 26000) % 4096;
  std::string path = WriteScratch("long.bin", bytes, junk);
  ReadLog log;
  DrostHandle h = DrostFiles.open(path.c_str());
  ASSERT_TRUE(DrostFiles.seek(h, junk));
  MoviePtr m(DrostOpen(reinterpret_cast<const void *>(h), DOF_HANDLE, 0));
  ASSERT_TRUE(m);
  const uint64_t frames = m->framesOffset;
  std::vector<std::pair<uint64_t, uint32_t>> tail;
  for (auto &r : log.reads)
    if (r.first >= frames)
      tail.push_back(r);
  EXPECT_EQ(tail, (std::vector<std::pair<uint64_t, uint32_t>>{{frames, 8192}, {frames + 8192, 4096}}));
  EXPECT_EQ(m->ringHeld, 2288u);
  // A jump back to frame 0 empties the ring and reads from the file again.
  DrostNextFrame(m.get());
  log.reads.clear();
  DrostGoto(m.get(), 1);
  ASSERT_FALSE(log.reads.empty());
  EXPECT_EQ(log.reads[0].first, frames);
  m.reset();
  DrostFiles.close(h);
}

}  // namespace

namespace {

// ---- Damaged files -------------------------------------------------------------------------------------

// Opens from memory and by name, plays, and plays again: both give the same; the open's error.
std::string PlayDamaged(const std::vector<uint8_t> &bytes, std::vector<Shown> *shown)
{
  DrostImage image{bytes.data(), bytes.size()};
  std::string path = WriteScratch("damaged.drs", bytes);
  std::vector<Shown> runs[3];
  std::string errors[3];
  for (int k = 0; k < 3; ++k) {
    MoviePtr m(k == 2 ? DrostOpen(path.c_str(), 0, 0) : DrostOpen(&image, DOF_MEMORY, 0));
    errors[k] = DrostOpenError();
    if (m)
      runs[k] = Play(m.get(), 10);
  }
  EXPECT_TRUE(runs[0] == runs[1]) << "the same twice";
  EXPECT_EQ(errors[0], errors[2]) << "memory and file refuse alike";
  if (!runs[2].empty() && !runs[0].empty()) {
    EXPECT_TRUE(runs[0] == runs[2]) << "memory and file decode alike";
  }
  *shown = runs[0];
  return errors[0];
}

TEST(DrostDamaged, PatchedFilesAreRefusedOrPlaySafely)
{
  Sample s = MakeSample(21, 5, true, 0);
  const std::vector<uint8_t> &good = s.bytes;
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &good[at], 4);
    return v;
  };
  const size_t n = 5, types = 104 + 4 * n, trees = types + n, frames = trees + u32(52);
  struct Case {
    const char *name;
    size_t at;
    std::vector<uint8_t> bytes;
    const char *error;  // "" when the file opens
  };
  auto le = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  const Case cases[] = {
      {"wrong magic", 0, {'D', 'R', 'S', '3'}, "Wasn't a Drosset file"},
      {"width not a multiple of 4", 4, le(18), "Damaged Drosset file: its header does not fit the file"},
      {"height 0", 8, le(0), "Damaged Drosset file: its header does not fit the file"},
      {"tables past the end", 12, le(0x10000000), "Damaged Drosset file: its header does not fit the file"},
      {"tree block past the end", 52, le(0x7FFFFFF0), "Damaged Drosset file: its header does not fit the file"},
      {"tree size too small", 56, le(8), "Damaged Drosset file: its header does not fit the file"},
      {"tree size past a writer's largest", 64, le(16 + 8 * 65536), "Damaged Drosset file: its header does not fit the file"},
      {"tree block of ones", trees, std::vector<uint8_t>(frames - trees, 0xFF), "Damaged Drosset file: its trees cannot be built"},
      {"frame entry larger than the file", 104 + 4, le(0xFFFFFFF0), ""},
      {"every chunk flagged on frame 1", types + 1, {0xFF}, ""},
      {"palette chunk longer than its frame", types + 2, {0x01}, ""},
      {"sound chunk length below 4", frames, le(2), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    ASSERT_LE(c.at + c.bytes.size(), bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.at);
    std::vector<Shown> shown;
    EXPECT_EQ(PlayDamaged(bytes, &shown), c.error);
  }
  {  // A frame whose chunks do not fit shows nothing new and has no sound.
    std::vector<uint8_t> bytes = good;
    bytes[types + 1] = 0xFF;
    std::vector<Shown> shown;
    PlayDamaged(bytes, &shown);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[1].picture, shown[0].picture);
    for (uint32_t t = 0; t < kSampleTracks; ++t)
      EXPECT_TRUE(shown[1].sound[t].empty());
  }
}

TEST(DrostDamaged, TruncatedAndFlippedFilesNeverFault)
{
  std::mt19937 rng(404);
  for (uint32_t rawBytes : {0u, 3000u}) {
    Sample s = MakeSample(22 + rawBytes, 5, rawBytes == 0, rawBytes);
    std::vector<Shown> shown;
    size_t opened = 0;
    for (size_t cut = 0; cut < s.bytes.size(); cut += 1 + s.bytes.size() / 40) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      std::vector<uint8_t> bytes(s.bytes.begin(), s.bytes.begin() + cut);
      std::string error = PlayDamaged(bytes, &shown);
      opened += error.empty();
      if (cut < 104) {
        EXPECT_FALSE(error.empty());
      }
    }
    EXPECT_GT(opened, 0u) << "cuts in the frames still open";
    for (int k = 0; k < 60; ++k) {
      std::vector<uint8_t> bytes = s.bytes;
      for (int f = 0; f < 4; ++f)
        bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
      PlayDamaged(bytes, &shown);
    }
  }
}

// ---- Host playback ---------------------------------------------------------------------------------------

struct FakeService {
  static std::vector<std::string> calls;
  static std::vector<DrostTrackState *> states;
  static uint32_t played, pumps;
  static uint32_t refuse;  // track refused by the service
  static bool Open(DrostTrackState *s, uint32_t flags)
  {
    calls.push_back("open " + std::to_string(s->track) + " flags " + std::to_string(flags & DOF_TRACK_MASK));
    states.push_back(s);
    return s->track != refuse;
  }
  static void Pump() { ++pumps; }
  static void Reset(DrostTrackState *s) { calls.push_back("reset " + std::to_string(s->track)); }
  static void Close(DrostTrackState *s) { calls.push_back("close " + std::to_string(s->track)); }
  static uint32_t Position(DrostTrackState *) { return played; }
  FakeService()
  {
    calls.clear(), states.clear(), played = pumps = 0, refuse = 99;
    DrostHostSound = {Open, Pump, Reset, Close, Position};
  }
  ~FakeService() { DrostHostSound = {}; }
};
std::vector<std::string> FakeService::calls;
std::vector<DrostTrackState *> FakeService::states;
uint32_t FakeService::played, FakeService::pumps, FakeService::refuse;

// Bytes written into a track's ring since from, in order.
std::vector<uint8_t> RingSince(const DrostTrackState *s, const uint8_t *from)
{
  std::vector<uint8_t> out;
  for (const uint8_t *p = from; p != s->writePos;) {
    out.push_back(*p++);
    if (p == s->ringEnd)
      p = s->ringStart;
  }
  return out;
}

TEST(DrostHost, TracksOpenFeedAndTellLateness)
{
  Sample s = MakeSample(31, 7, false, 0);
  DrostImage image{s.bytes.data(), s.bytes.size()};
  FakeService fake;
  fake.refuse = kMono16;
  const uint32_t flags = DOF_MEMORY | DOF_TRACK(kRawTrack) | DOF_TRACK(kStereo8) | DOF_TRACK(kMono16) |
                         DOF_TRACK(kStereo16);
  MoviePtr m(DrostOpen(&image, flags, 0));
  ASSERT_TRUE(m);
  // The raw passthrough track (rate alone) does not open; the service refuses track 2.
  // Each later track sees the bits of the tracks opened before it.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 1 flags 0", "open 2 flags 16384", "open 3 flags 16384"}));
  EXPECT_EQ(m->storedFlags & DOF_TRACK_MASK, DOF_TRACK(kStereo8) | DOF_TRACK(kStereo16));
  EXPECT_EQ(m->masterTrack, int32_t(kStereo8));
  DrostTrackState *a = m->playback[kStereo8], *b = m->playback[kStereo16];
  ASSERT_TRUE(a && b);
  // 22050 Hz 8-bit stereo: B = 44100 bytes a second, 1764 a frame of 40 ms.
  EXPECT_EQ(a->ringSize, 49152u);       // 2 x 1764 + 44100 rounded up to 4096
  EXPECT_EQ(a->preroll, 7u * 1764);     // at most the sound of all frames
  EXPECT_EQ(b->ringSize, 192512u);      // 44100 Hz 16-bit stereo: 2 x 7056 + 176400
  EXPECT_EQ(b->preroll, 7u * 7056);
  EXPECT_EQ(a->serviceRate, 22050u);

  std::vector<uint8_t> buf(64 * 64);
  ASSERT_EQ(DrostSetOutputBuffer(m.get(), 0, 0, 64, 64, buf.data(), 0), 1);
  uint64_t fedA = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    const uint8_t *fromA = a->writePos, *fromB = b->writePos;
    fake.played = 0;
    int late = DrostDoFrame(m.get());
    EXPECT_EQ(late, 0) << "nothing played yet is never late";
    EXPECT_EQ(RingSince(a, fromA), s.sound[kStereo8][k]);
    // A frame without a chunk of the master track feeds nothing.
    const bool masterChunk = !s.sound[kStereo8][k].empty();
    EXPECT_EQ(RingSince(b, fromB), masterChunk ? s.sound[kStereo16][k] : std::vector<uint8_t>());
    fedA += s.sound[kStereo8][k].size();
    EXPECT_EQ(a->fed, fedA);
    a->readPos = a->writePos, b->readPos = b->writePos;  // the service plays everything
    DrostNextFrame(m.get());
  }
  EXPECT_GT(fake.pumps, 14u);
  // Back at frame 0 every track restarts.
  EXPECT_EQ(fake.calls.back(), "reset 3");
  EXPECT_EQ(a->fed, 0u);

  // Sound far ahead: the picture is late and is skipped unless no frame may be skipped.
  DrostNextFrame(m.get());  // frame 1 has a chunk of the master track
  fake.played = 0xFFFFFFFFu;
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(DrostDoFrame(m.get()), 1);
  EXPECT_EQ(buf, std::vector<uint8_t>(64 * 64, 0xEE)) << "a late frame is not decoded";
  EXPECT_EQ(DrostDoFrame(m.get()), 1) << "the waiting flag is already clear";
  m->storedFlags |= DOF_NO_SKIP;
  DrostDoFrame(m.get());
  EXPECT_NE(buf, std::vector<uint8_t>(64 * 64, 0xEE));
  // A frame without a chunk of the master track is never late.
  DrostGoto(m.get(), 4);
  ASSERT_EQ(m->chunk[kStereo8], nullptr);
  EXPECT_EQ(DrostDoFrame(m.get()), 0);

  m.reset();
  EXPECT_EQ(std::vector<std::string>(fake.calls.end() - 2, fake.calls.end()),
            (std::vector<std::string>{"close 1", "close 3"}));
}

TEST(DrostHost, RateOverrideResamplesTheSound)
{
  Sample s = MakeSample(32, 3, false, 0);
  DrostImage image{s.bytes.data(), s.bytes.size()};
  FakeService fake;
  DrostHostFrameRate = -2000;  // twice the file's 25 frames a second
  MoviePtr m(DrostOpen(&image, DOF_MEMORY | DOF_RATE_OVERRIDE | DOF_TRACK(kStereo8), 0));
  DrostHostFrameRate = 0;
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.frameRate, -2000);
  EXPECT_EQ(m->framePeriod, 2000u);
  ASSERT_TRUE(m->playback[kStereo8]);
  EXPECT_EQ(m->playback[kStereo8]->serviceRate, 44100u);
}

// ---- Memory blocks ---------------------------------------------------------------------------------------

// A host allocator that records its blocks.
struct Host {
  static std::vector<std::pair<void *, uint64_t>> given;
  static std::vector<void *> freed;
  static bool fail;
  static void *Allocate(uint64_t size)
  {
    if (fail)
      return reinterpret_cast<void *>(~uintptr_t(0));
    void *p = std::malloc(size_t(size));
    given.push_back({p, size});
    return p;
  }
  static void Free(void *raw)
  {
    freed.push_back(raw);
    std::free(raw);
  }
};
std::vector<std::pair<void *, uint64_t>> Host::given;
std::vector<void *> Host::freed;
bool Host::fail = false;

TEST(DrostMemory, BlocksAreAlignedAndGoBackToTheirAllocator)
{
  EXPECT_EQ(DrostMemAlloc(0), nullptr);
  EXPECT_EQ(DrostMemAlloc(0xFFFFFFFFu), nullptr);
  uint8_t *own = static_cast<uint8_t *>(DrostMemAlloc(100));
  ASSERT_TRUE(own);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(own) % 32, 0u);
  EXPECT_GE(own[-1], 33);
  EXPECT_LE(own[-1], 64);
  EXPECT_EQ(own[-2], 0) << "private heap";
  DrostMemFree(own);
  DrostMemFree(nullptr);
  DrostHostAllocate = Host::Allocate;
  DrostHostFree = Host::Free;
  uint8_t *block = static_cast<uint8_t *>(DrostMemAlloc(1000));
  ASSERT_TRUE(block);
  ASSERT_EQ(Host::given.size(), 1u);
  EXPECT_EQ(Host::given[0].second, 1064u);
  EXPECT_EQ(block - block[-1], Host::given[0].first);
  EXPECT_EQ(block[-2], 3) << "host allocator";
  DrostMemFree(block);
  EXPECT_EQ(Host::freed, std::vector<void *>{Host::given[0].first});
  Host::fail = true;
  EXPECT_EQ(DrostMemAlloc(10), nullptr);
  DrostHostAllocate = nullptr;
  DrostHostFree = nullptr;
}

// Paced reads never end before their bytes took their time at the host's rate.
TEST(DrostRing, PacedReadsTakeTheirTime)
{
  std::vector<uint8_t> bytes = SizedFile({12000, 12000, 12000, 12000});
  std::string path = WriteScratch("paced.drs", bytes);
  DrostHostReadRate = 200000;
  const uint64_t start = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch()).count();
  MoviePtr m(DrostOpen(path.c_str(), DOF_PACED, 0));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->readRate, 200000u);
  for (int k = 0; k < 3; ++k)
    DrostNextFrame(m.get());
  const uint64_t end = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
  DrostHostReadRate = 0;
  // The frames' 48000 bytes at 200000 bytes a second: at least 240 ms, less the open's first
  // partial block and rounding of each call.
  EXPECT_GE(end - start, 200u);
}

}  // namespace
