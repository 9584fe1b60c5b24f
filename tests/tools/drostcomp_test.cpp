// The Drosset compressor's passes and coders: trees read back by the playback library, stored
// forms worked out by hand, the lossy step, sound chunks decoded again, and the closed loop in
// which every frame the compressor reconstructs equals what the frame decoder draws.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "audio_kit.h"
#include "companion32/drosset/drost_play.h"
#include "drostfile_kit.h"
#include "media_kit.h"
#include "testsupport.h"
#include "tests/support/stb_write_impl.h"
#include "tools/drostcomp.h"

namespace {

// ---- bits written through a file stream ----

std::vector<uint8_t> WithStream(const std::function<void(FileStream *)> &write)
{
  std::string path = velktest::ScratchDir() + "\\bits.bin";
  FileStream *s = StreamCreate(0, path.c_str(), 0);
  EXPECT_NE(s, nullptr);
  write(s);
  // Pads the last byte before the file is closed and read back, so 11 bits written come back as
  // two bytes.
  StreamAlignByte(s);
  StreamClose(s);
  return drostfile::ReadAll(path);
}

// Bits of a byte vector, first bit first, as '0'/'1'.
std::string Bits(const std::vector<uint8_t> &b, size_t n)
{
  // The lowest bit of each byte comes first, the order in which Raw spells out its values, so the
  // two strings can be compared directly.
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += char('0' + ((b[i / 8] >> (i % 8)) & 1));
  return out;
}
// The low n bits of v, lowest first: Raw(0x5C, 8) is "00111010".
std::string Raw(uint32_t v, int n)
{
  std::string out;
  for (int i = 0; i < n; ++i)
    out += char('0' + ((v >> i) & 1));
  return out;
}

TEST(DrostTree, StoredFormsWorkedOutByHand)
{
  // Empty 16-bit tree: one 0 bit, size 12.
  int32_t size = 0;
  auto bytes = WithStream([&](FileStream *s) {
    DrostTree *t = DrostCompCreateTree(0);
    DrostCompBindTreeStream(t, s);
    size = DrostCompBuildTree(t);
    DrostCompFreeTree(t);
  });
  EXPECT_EQ(size, 12);
  EXPECT_EQ(Bits(bytes, 1), "0");

  // One 8-bit symbol 0x5C: bits 1, 0, the value, 0.
  bytes = WithStream([&](FileStream *s) {
    DrostTree *t = DrostCompCreateTree(1);
    DrostCompBindTreeStream(t, s);
    // The count does not matter while there is just one symbol: the stored form holds the value
    // and no counts.
    for (int i = 0; i < 5; ++i)
      DrostCompCountSymbol(t, 0x5C);
    size = DrostCompBuildTree(t);
    DrostCompEmitSymbol(t, 0x5C);  // an empty code
    DrostCompFreeTree(t);
  });
  // The returned size is not the length of the stored form: 11 bits fill two bytes here while 20
  // is returned. RoundTripThroughTheReader hands this figure to DrostBuildTrees.
  EXPECT_EQ(size, 20);
  EXPECT_EQ(Bits(bytes, 11), "10" + Raw(0x5C, 8) + "0");
  EXPECT_EQ(bytes.size(), 2u);

  // One 16-bit symbol 0x1234 counted once: 1, two single-leaf byte trees, escapes 0, 1, 2
  // (the lowest values without a count), then the bits 0 and 0.
  bytes = WithStream([&](FileStream *s) {
    DrostTree *t = DrostCompCreateTree(0);
    DrostCompBindTreeStream(t, s);
    DrostCompCountSymbol(t, 0x1234);
    size = DrostCompBuildTree(t);
    DrostCompFreeTree(t);
  });
  // The low byte's tree comes before the high byte's, so 0x34 stands before 0x12. The whole form
  // is 1 + 11 + 11 + 48 + 2 = 73 bits.
  std::string want = "1" + ("10" + Raw(0x34, 8) + "0") + ("10" + Raw(0x12, 8) + "0") + Raw(0, 16) +
                     Raw(1, 16) + Raw(2, 16) + "00";
  EXPECT_EQ(size, 20);
  EXPECT_EQ(Bits(bytes, want.size()), want);

  // Three 8-bit symbols, counts a 5, b 3, c 3 (ascending values a < b < c): the list is a, b, c;
  // the node of b + c (count 6) goes first, then the root over (b c) and a.
  bytes = WithStream([&](FileStream *s) {
    DrostTree *t = DrostCompCreateTree(1);
    DrostCompBindTreeStream(t, s);
    for (int i = 0; i < 5; ++i)
      DrostCompCountSymbol(t, 10);
    // b and c end level at 3 counts each, so this also pins the order among equal counts: the
    // lower value becomes the left leaf.
    for (int i = 0; i < 3; ++i) {
      DrostCompCountSymbol(t, 20);
      DrostCompCountSymbol(t, 30);
    }
    size = DrostCompBuildTree(t);
    // The codes follow the stored tree in the same stream without any alignment, so the expected
    // string simply goes on with 1, 00 and 01.
    DrostCompEmitSymbol(t, 10);
    DrostCompEmitSymbol(t, 20);
    DrostCompEmitSymbol(t, 30);
    DrostCompFreeTree(t);
  });
  // Root: left (b c) node, right leaf a. Codes: b 00, c 01, a 1.
  want = "1" + std::string("1") + "1" + ("0" + Raw(20, 8)) + ("0" + Raw(30, 8)) + ("0" + Raw(10, 8)) +
         "0" + "1" + "00" + "01";
  EXPECT_EQ(size, 16 + 8 * 2);
  EXPECT_EQ(Bits(bytes, want.size()), want);
}

TEST(DrostTree, RecentValuesAreCountedAsEscapes)
{
  DrostTree *t = DrostCompCreateTree(0);
  for (int i = 0; i < 3; ++i)
    DrostCompCountSymbol(t, 777);
  // The first 777 is counted under its own value and becomes the most recent one; the other two
  // find it there and count for escape 0 instead, which makes 1 + 2 of the three calls.
  EXPECT_EQ(t->codes[777], 1u);
  EXPECT_EQ(t->escape[0], 2u);
  EXPECT_EQ(t->recent[0], 777u);
  DrostCompFreeTree(t);
}

// Symbols written with escapes and read back by the playback library's lookups.
TEST(DrostTree, RoundTripThroughTheReader)
{
  std::mt19937 rng(5);
  std::vector<std::vector<uint32_t>> streams(4);
  for (uint32_t t = 0; t < 4; ++t)
    for (int i = 0; i < 3000; ++i) {
      // About one value in seven is spread over 0 to 59999 and the rest are multiples of t + 1 out
      // of a set of 40, so the trees get both long and short codes and differ from each other.
      uint32_t v = rng() % 7 == 0 ? (rng() % 60000) : (rng() % 40) * (t + 1);
      // About a third of the values repeat one of the last three, which is what the escapes stand
      // for. The min keeps the index inside the stream at its start: with one value stored only
      // index 0 can come out.
      if (rng() % 3 == 0 && !streams[t].empty())
        v = streams[t][streams[t].size() - 1 - rng() % std::min<size_t>(3, streams[t].size())];
      streams[t].push_back(v);
    }
  std::vector<uint8_t> file;
  uint32_t sizes[4];
  file = WithStream([&](FileStream *s) {
    DrostTree *tree[4];
    // All symbols are counted before a tree is built, since the codes depend on the counts. The
    // four trees are then written one after another into the same stream.
    for (uint32_t t = 0; t < 4; ++t) {
      tree[t] = DrostCompCreateTree(0);
      DrostCompBindTreeStream(tree[t], s);
      for (uint32_t v : streams[t])
        DrostCompCountSymbol(tree[t], v);
    }
    for (uint32_t t = 0; t < 4; ++t)
      sizes[t] = uint32_t(DrostCompBuildTree(tree[t]));
    // The symbols start on a fresh byte, because the reader below is started at a byte offset.
    StreamAlignByte(s);
    // Counting has moved each tree's recent values on. They are reset before the first symbol is
    // written, just as the reader calls DrostResetEscapes before its first lookup; otherwise the
    // two sides could take different values for the same escape.
    for (uint32_t t = 0; t < 4; ++t)
      DrostCompResetTreeStats(tree[t]);
    // Interleaved as a frame would: tree 0, 1, 2, 3 in turn.
    for (size_t i = 0; i < streams[0].size(); ++i)
      for (uint32_t t = 0; t < 4; ++t)
        DrostCompEmitSymbol(tree[t], streams[t][i]);
    for (DrostTree *x : tree)
      DrostCompFreeTree(x);
  });
  // Find where the tree block ends: rebuild the same trees to learn the length.
  auto table = std::make_unique<DrostTreeTable>();
  ASSERT_TRUE(DrostBuildTrees(file.data(), file.size(), table.get(), sizes));
  // The stream starts after the tree block; measure it by building into a scratch stream.
  size_t treeBytes = WithStream([&](FileStream *s) {
                       // Repeats the counting and building but writes no symbols. WithStream pads
                       // to a byte at its end as the first stream did after its trees, so the
                       // length of this file is the offset of the first symbol.
                       DrostTree *tree[4];
                       for (uint32_t t = 0; t < 4; ++t) {
                         tree[t] = DrostCompCreateTree(0);
                         DrostCompBindTreeStream(tree[t], s);
                         for (uint32_t v : streams[t])
                           DrostCompCountSymbol(tree[t], v);
                       }
                       for (uint32_t t = 0; t < 4; ++t)
                         DrostCompBuildTree(tree[t]);
                       for (DrostTree *x : tree)
                         DrostCompFreeTree(x);
                     }).size();
  // The lookups must go through the trees in the same turn as the writer did, 0 to 3 for each i,
  // because every code is read from one shared bit stream.
  DrostResetEscapes(table.get());
  DrostBitReader32 r;
  r.Start(file.data() + treeBytes, file.size() - treeBytes);
  for (size_t i = 0; i < streams[0].size(); ++i)
    for (uint32_t t = 0; t < 4; ++t)
      ASSERT_EQ(DrostLookupValue(r, table.get(), t), streams[t][i]) << "symbol " << i << " tree " << t;
}

TEST(DrostSound, LossyStepTable)
{
  // From 100 up the last two digits select the step: 104 gives what 4 gives. The thresholds use
  // whole-number division, so level 99 comes to 24 + 72 / 10 = 31 at 8 bits and 2048 + 9216 / 10 =
  // 2969 at 16.
  struct Case {
    uint32_t level, bits, mask, threshold;
  } cases[] = {
      {35, 16, 0xFFF0, 40}, {4, 16, 0xFFFF, 1}, {9, 8, 0xFF, 0}, {99, 8, 0xE0, 24 + 9 * 8 / 10},
      {99, 16, 0xF800, 2048 + 9 * 1024 / 10}, {104, 16, 0xFFFF, 1}, {135, 8, 0xFC, 2}, {0, 8, 0xFF, 0},
  };
  for (const Case &c : cases) {
    uint32_t m, t;
    DrostCompLossyStep(c.level, c.bits, &m, &t);
    EXPECT_EQ(m, c.mask) << c.level;
    EXPECT_EQ(t, c.threshold) << c.level;
  }
}

TEST(DrostPalette, ChunksWorkedOutByHand)
{
  uint8_t prev[768], pal[768], chunk[1024];
  // The first byte of entry e is 21 * e modulo 256, and as 21 is odd it differs for all 256
  // entries. No colour occurs twice, so a copy command has just one place to copy from.
  for (int i = 0; i < 768; ++i)
    prev[i] = uint8_t(i * 7);
  std::memcpy(pal, prev, 768);
  // Only entry 255 changes, to a colour the previous palette does not hold.
  pal[765] = 1;
  pal[766] = 2;
  pal[767] = 250;
  // Kept aside because DrostCompMakePalette overwrites prev, and the last case needs the starting
  // palette again.
  uint8_t before[768];
  std::memcpy(before, prev, 768);
  size_t n = DrostCompMakePalette(chunk, pal, prev, 0);
  // The first byte is the length in units of four bytes, 8 / 4 = 2. Then 0xFF and 0xFE pass over
  // 128 + 127 = 255 unchanged entries, and 1, 2 and 250 are stored as 6-bit values: 0, 0 and 62.
  // Two zeros pad the chunk.
  std::vector<uint8_t> want = {2, 0xFF, 0xFE, 0, 0, 62, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(chunk, chunk + n), want);
  // prev now holds the bytes of pal as given, not the values cut to 6 bits. That is why the next
  // call finds no change and returns 0.
  EXPECT_EQ(std::memcmp(prev, pal, 768), 0);
  // Unchanged: no chunk.
  EXPECT_EQ(DrostCompMakePalette(chunk, pal, prev, 0), 0u);
  // A key frame after the first: every entry literal (1 + 768 bytes, padded to 772).
  n = DrostCompMakePalette(chunk, pal, prev, 1);
  EXPECT_EQ(n, 772u);
  // 772 / 4 = 193, so even a palette with every entry literal keeps its length within one byte.
  EXPECT_EQ(chunk[0], 193);
  // Entries 0..9 taking the previous entries 100..109: one copy command.
  std::memcpy(prev, before, 768);
  // Offset 300 is entry 100 at three bytes each, and 30 bytes are ten entries.
  std::memcpy(pal, before, 768);
  std::memcpy(pal, before + 300, 30);
  n = DrostCompMakePalette(chunk, pal, prev, 0);
  // 0x49 copies ten entries starting from the previous entry 100. Then 0xFF and 0xF5 pass over 128
  // + 118 = 246 entries, which with the ten makes 256, and three zeros pad the five bytes to 8.
  EXPECT_EQ(std::vector<uint8_t>(chunk, chunk + n),
            (std::vector<uint8_t>{2, 0x49, 100, 0xFF, 0xF5, 0, 0, 0}));
}

// ---- the closed loop ----

struct MemoryVideo {
  uint32_t width, height;
  std::vector<std::vector<uint8_t>> frames, palettes;
  // First palette entry and number of entries in use, one pair per frame.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  // Read position of Fetch. Frames, palettes and ranges must have the same length, since one index
  // serves all three.
  uint32_t next = 0;
};

int Fetch(void *user, const uint8_t **pixels, uint32_t *pitch, uint32_t *rows,
          const uint8_t **palette, uint32_t *palStart, uint32_t *palCount)
{
  // The pointers handed out lead into the vectors of the MemoryVideo, so these must not change
  // while a compression is running. Rows are packed, so the pitch is the width.
  MemoryVideo *v = static_cast<MemoryVideo *>(user);
  if (v->next >= v->frames.size())
    return 0;
  uint32_t i = v->next++;
  *pixels = v->frames[i].data();
  *pitch = v->width;
  *rows = v->height;
  *palette = v->palettes[i].data();
  *palStart = v->ranges[i].first;
  *palCount = v->ranges[i].second;
  return 1;
}
// Goes back to the first frame so that the source can be read through again.
void Reset(void *user) { static_cast<MemoryVideo *>(user)->next = 0; }

// Moving shapes over a gradient, a noisy patch, palette changes and a palette range that moves.
MemoryVideo Shapes(uint32_t w, uint32_t h, uint32_t frames, uint32_t seed)
{
  MemoryVideo v;
  v.width = w;
  v.height = h;
  std::mt19937 rng(seed);
  std::vector<uint8_t> pal(768);
  for (auto &c : pal)
    c = uint8_t(rng());
  for (uint32_t f = 0; f < frames; ++f) {
    // Frames 3, 7 and 11 of a 13-frame video change up to 20 colour components and keep the rest,
    // which gives palette chunks that mix unchanged and new entries.
    if (f % 4 == 3)
      for (int i = 0; i < 20; ++i)
        pal[(rng() % 256) * 3 + rng() % 3] = uint8_t(rng());
    // Frames 4 and 9 use entries 16 to 255, the others 0 to 239. The highest index drawn is first
    // + 201, so each picture stays inside its own range.
    uint32_t first = f % 5 == 4 ? 16 : 0;
    std::vector<uint8_t> pic(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Later shapes overwrite earlier ones. The square of 20 by 20 moves three pixels to the
        // right per frame and changes its colour; the patch in the middle is new noise in each
        // frame, so it cannot be taken over from the frame before.
        uint32_t c = first + (x / 3 + y / 5) % 64;
        if (x >= 8 + f * 3 && x < 28 + f * 3 && y >= 10 && y < 30)
          c = first + 100 + (f % 3);
        if (x >= w / 2 && y >= h / 2 && x < w / 2 + 12 && y < h / 2 + 12)
          c = first + 150 + rng() % 30;
        if ((x + f) % 17 == 0 && y < 8)
          c = first + 200 + (x / 4 + y / 2) % 2;
        pic[size_t(y) * w + x] = uint8_t(c);
      }
    v.frames.push_back(pic);
    v.palettes.push_back(pal);
    v.ranges.push_back({first, 240});
  }
  return v;
}

// keys goes into the compressor with at most the first frame marked and comes back with the frames
// it promoted as well, so the checks compare the file against the final key frames.
struct Result {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> recon;
  std::vector<uint8_t> keys;
  int ok = 0;
  uint32_t autoKeys = 0;
};

void KeepRecon(void *user, uint32_t frame, const uint8_t *pixels, uint32_t width, uint32_t rows)
{
  auto *r = static_cast<Result *>(user);
  // Grows to whatever frame number arrives, so the order of the calls does not matter. If a frame
  // is reported twice the later picture replaces the earlier one.
  if (r->recon.size() <= frame)
    r->recon.resize(frame + 1);
  r->recon[frame].assign(pixels, pixels + size_t(width) * rows);
}

// halving is 1 for interlaced and 2 for doubled rows. At autoKey 100 no frame is promoted to a key
// frame, so tests that want refresh frames to stay ordinary frames set that value.
struct Options {
  int ring = 0, halving = 0, lookAhead = 8, autoKey = 95, refresh = 0;
  int64_t rate = 250000;
  int32_t peak = 300;
  bool clearFirstKey = false;
};

// The video is taken by value because Fetch moves its read position; the caller's copy stays at
// frame 0 and can be compressed again. The sound packer stays with the caller, who frees it after
// this returns.
Result Compress(MemoryVideo v, const Options &o, DrostSoundPacker *sound = nullptr, std::string dir = "")
{
  Result r;
  if (dir.empty())
    dir = velktest::ScratchDir();
  std::string out = dir + "\\out.drs", tmp = dir + "\\work.tmp";
  DrostCompJob job;
  std::memset(&job, 0, sizeof job);
  DrostCompSettings &c = job.settings;
  // A ring frame adds one to everything kept per frame, while c.frames counts just the frames of
  // the source.
  uint32_t total = uint32_t(v.frames.size()) + (o.ring ? 1 : 0);
  r.keys.assign(total, 0);
  r.keys[0] = o.clearFirstKey ? 0 : 1;
  // The per-frame rates and peaks stay at -1 throughout; the values under test go in through
  // defaultRate and defaultPeak.
  std::vector<int32_t> rates(total, -1), peaks(total, -1);
  c.width = v.width;
  c.height = v.height;
  c.frames = uint32_t(v.frames.size());
  c.rateWord = -10000;
  // Ten frames per second. The rate and sound tests count on it: 20 frames are 2 seconds and 13
  // frames are 1.3 seconds.
  c.rateNum = 10;
  c.rateDen = 1;
  c.ring = o.ring;
  c.halving = o.halving;
  c.lookAhead = o.lookAhead;
  c.autoKey = o.autoKey;
  c.refresh = o.refresh;
  c.defaultRate = o.rate;
  c.defaultPeak = o.peak;
  c.key = r.keys.data();
  c.rate = rates.data();
  c.peak = peaks.data();
  job.source = {&v, Fetch, Reset};
  job.sound = sound;
  // Stays 0, so the job is never cancelled; like r, v and the arrays it has to outlive the job
  // that points to it.
  volatile int32_t cancel = 0;
  job.cancel = &cancel;
  job.recon = KeepRecon;
  job.reconUser = &r;
  job.output = StreamCreate(512000, out.c_str(), 0);
  job.temp = StreamCreate(512000, tmp.c_str(), 0);
  // The packer writes into the temp stream, so it is bound once that stream exists and before the
  // analysis starts.
  if (sound)
    DrostCompBindSoundStream(sound, job.temp);
  // The file is written only if the analysis succeeded. What follows runs in either case, so a
  // failed job is still freed and its streams closed.
  r.ok = DrostCompAnalyzeFrames(&job) && DrostCompWriteFile(&job);
  r.autoKeys = job.autoKeys;
  // autoKeys is read before the state is freed, and the streams are closed before the output is
  // read back, or bytes still buffered could be missing from it.
  DrostCompFreeState(&job);
  StreamClose(job.output);
  StreamClose(job.temp);
  r.path = out;
  r.bytes = drostfile::ReadAll(out);
  return r;
}

// What the playback library shows of each frame, in playing order.
struct Played {
  std::vector<std::vector<uint8_t>> pictures;  // stored rows, taken back from the shown rows
  std::vector<std::vector<uint8_t>> palettes;  // 768 bytes
  std::vector<std::vector<uint8_t>> sound;     // track 0's PCM
};

// Opens the file by name as a player does and steps through frames frames (a ring frame
// included) into an 8-bit picture in the file's row mode: interlaced files fill every second
// row, doubled ones show each stored row twice, and nothing right of the picture is written.
Played PlayThroughLibrary(const std::string &path, uint32_t frames)
{
  Played p;
  DrostMovie *m = DrostOpen(path.c_str(), 0, 0);
  EXPECT_NE(m, nullptr) << DrostOpenError();
  if (!m)
    return p;
  // Four bytes more than the picture on each row act as a guard strip: a write beyond the right
  // edge changes the 0xEE laid down there.
  const uint32_t w = m->header.width, shown = m->header.height, pitch = w + 4;
  const bool interlaced = m->header.flags & DFH_INTERLACED, doubled = m->header.flags & DFH_DOUBLED;
  const uint8_t untouched = 0xEE;
  std::vector<uint8_t> buf(size_t(pitch) * shown, untouched);
  EXPECT_EQ(DrostSetOutputBuffer(m, 0, 0, int32_t(pitch), shown, buf.data(), 0), 1);
  for (uint32_t i = 0; i < frames; ++i) {
    // Each round draws the current frame, takes its picture, palette and sound, and only then
    // steps on; currentFrame shows that DrostNextFrame moved by exactly one.
    EXPECT_EQ(m->currentFrame, i);
    EXPECT_EQ(DrostDoFrame(m), 0) << "frame " << i;
    std::vector<uint8_t> stored;
    for (uint32_t y = 0; y < shown; ++y) {
      const uint8_t *row = &buf[size_t(y) * pitch];
      EXPECT_TRUE(std::all_of(row + w, row + pitch, [&](uint8_t b) { return b == untouched; }));
      // Only even rows are stored ones in the two halved modes. An odd row must repeat the row
      // above it when doubled, and must still hold the fill value when interlaced; in the plain
      // mode every row is kept.
      if (!(interlaced || doubled) || y % 2 == 0)
        stored.insert(stored.end(), row, row + w);
      else if (doubled)
        EXPECT_TRUE(std::equal(row, row + w, row - pitch)) << "frame " << i << " row " << y;
      else
        EXPECT_TRUE(std::all_of(row, row + w, [&](uint8_t b) { return b == untouched; }));
    }
    p.pictures.push_back(stored);
    p.palettes.emplace_back(m->palette, m->palette + 768);
    // The buffer is cut to the number of bytes returned, so a file without sound leaves an empty
    // entry and the entries still match the frame numbers.
    std::vector<uint8_t> pcm(1 << 20);
    pcm.resize(DrostGetTrackSound(m, pcm.data(), uint32_t(pcm.size()), DOF_TRACK(0)));
    p.sound.push_back(pcm);
    DrostNextFrame(m);
  }
  DrostClose(m);
  return p;
}

// Three sources must agree on each picture: the compressor's own reconstruction, the decoder of
// the test kit and the playback library. The compressor codes later frames from its
// reconstruction, so a single difference would grow from frame to frame. A failed ASSERT leaves
// only this function, not the calling test.
void ExpectClosedLoop(const MemoryVideo &v, const Options &o, const Result &r)
{
  ASSERT_TRUE(r.ok);
  drostfile::File f = drostfile::Decode(r.bytes);
  ASSERT_TRUE(f.ok) << f.problem;
  uint32_t total = uint32_t(v.frames.size()) + (o.ring ? 1 : 0);
  ASSERT_EQ(f.frames.size(), total);
  ASSERT_EQ(r.recon.size(), total);
  // The header counts the source's frames; the ring frame is in the frame list but not in this
  // number.
  EXPECT_EQ(f.header.frameCount, v.frames.size());
  // Bit 0 is the ring; halving 1 sets 2 and halving 2 sets 4, so a doubled file with a ring frame
  // has flags 5.
  EXPECT_EQ(f.header.flags, (o.ring ? 1u : 0u) | (o.halving ? 1u << o.halving : 0u));
  Played shown = PlayThroughLibrary(r.path, total);
  ASSERT_EQ(shown.pictures.size(), total);
  for (uint32_t i = 0; i < total; ++i) {
    const auto &fr = f.frames[i];
    ASSERT_EQ(shown.pictures[i], r.recon[i]) << "frame " << i << " as the playback library draws it";
    ASSERT_EQ(shown.palettes[i], fr.palette) << "frame " << i;
    ASSERT_EQ(fr.picture, r.recon[i]) << "frame " << i;
    // Bit 0 of a frame's size entry marks a key frame. A key frame may not skip blocks, since a
    // skipped block shows what the frame before left there.
    EXPECT_EQ(fr.sizeEntry & 1, r.keys[i]) << "frame " << i;
    if (r.keys[i]) {
      EXPECT_EQ(fr.skipBlocks, 0u) << "key frame " << i << " skips blocks";
    }
    // The palette arrives as its 6-bit values.
    const auto &pal = v.palettes[i % v.frames.size()];
    // A ring frame wraps round to the palette of frame 0. The top bits of each value are repeated
    // below it: 250 is stored as 62 and comes back as 62 * 4 + 3 = 251.
    for (int k = 0; k < 768; ++k) {
      uint8_t six = pal[k] >> 2;
      ASSERT_EQ(fr.palette[k], uint8_t(six << 2 | six >> 4)) << "frame " << i << " entry " << k / 3;
    }
  }
}

TEST(DrostCompressor, ReconstructionEqualsTheDecoderOnEveryFrame)
{
  struct Case {
    const char *name;
    Options o;
    uint32_t w, h;
  };
  Options ring;
  ring.ring = 1;
  Options half1;
  half1.halving = 1;
  Options half2;
  half2.halving = 2;
  half2.ring = 1;
  // A tenth of a second at this rate is 100 bytes, so the coder has to give up most of its
  // choices; the reconstruction must match all the same.
  Options starved;
  starved.rate = 1000;
  Options refresh;
  refresh.refresh = 3;
  refresh.autoKey = 100;
  Options window1;
  window1.lookAhead = 1;
  window1.rate = 20000;
  // Frame 0 is then not marked by the caller, which tests a file that need not open with a
  // requested key frame.
  Options noKey;
  noKey.clearFirstKey = true;
  Options rich;
  rich.rate = 4000000;
  rich.peak = 1000;
  Case cases[] = {{"plain", Options(), 64, 48},   {"ring", ring, 64, 48},
                  {"interlaced", half1, 64, 50},  {"doubled+ring", half2, 64, 48},
                  {"starved", starved, 64, 48},    {"refresh", refresh, 64, 48},
                  {"window 1", window1, 64, 48},   {"first not key", noKey, 64, 48},
                  {"rich", rich, 96, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Thirteen frames take in three palette changes and two moves of the palette range. The
    // interlaced case has 50 rows, which do not divide into blocks of four.
    MemoryVideo v = Shapes(c.w, c.h, 13, 3);
    Result r = Compress(v, c.o);
    ExpectClosedLoop(v, c.o, r);
  }
}

TEST(DrostCompressor, AutoKeyAndRefreshFrames)
{
  // A cut to a fresh picture in frame 5 needs nearly every block: promoted at /J95.
  MemoryVideo v = Shapes(64, 48, 8, 9);
  MemoryVideo other = Shapes(64, 48, 8, 10);
  // Inverting the indexes of frames 5 to 7 makes one cut at 5; the frames after it move on from
  // the new picture as before.
  for (uint32_t f = 5; f < 8; ++f)
    for (auto &p : v.frames[f])
      p = uint8_t(255 - p);
  Options o;
  // The rate is set high so that the changed blocks are really coded and not skipped for want of
  // bits.
  o.rate = 4000000;
  o.peak = 1000;
  Result r = Compress(v, o);
  ExpectClosedLoop(v, o, r);
  EXPECT_EQ(r.keys[5], 1);
  // The same cut with promotion switched off must leave autoKeys at 0.
  Options never = o;
  never.autoKey = 100;
  r = Compress(v, never);
  EXPECT_EQ(r.autoKeys, 0u);
  // Refresh frames start solid: with /J below 100 they become key frames.
  Options refresh = o;
  refresh.refresh = 2;
  r = Compress(other, refresh);
  ExpectClosedLoop(other, refresh, r);
  EXPECT_EQ(r.keys[2], 1);
  EXPECT_EQ(r.keys[4], 1);
}

TEST(DrostCompressor, BytesFollowTheRateAndQualityRisesWithIt)
{
  MemoryVideo v = Shapes(96, 64, 20, 4);
  double lastPsnr = 0;
  // The rates must rise, because each result is compared with the one before.
  for (int64_t rate : {6000, 20000, 80000}) {
    Options o;
    o.rate = rate;
    o.peak = 1000;
    Result r = Compress(v, o);
    ASSERT_TRUE(r.ok);
    drostfile::File f = drostfile::Decode(r.bytes);
    ASSERT_TRUE(f.ok);
    // Counts from the first frame on, so header, tables and trees do not weigh on the rate.
    uint64_t video = r.bytes.size() - f.firstFrameOffset;
    double perSecond = double(video) / 2.0;  // 20 frames at 10 per second
    EXPECT_LT(perSecond, double(rate) * 1.6) << rate;
    // Each one-second window (10 frames) stays near the rate too.
    for (size_t first = 0; first + 10 <= f.frames.size(); ++first) {
      uint64_t window = 0;
      for (size_t i = first; i < first + 10; ++i)
        window += f.frames[i].sizeEntry & ~3u;
      EXPECT_LT(double(window), double(rate) * 1.8) << rate << ", window from frame " << first;
    }
    // The error is taken between colours, not indexes, since distant indexes can look alike. Both
    // pictures go through the source palette, so the loss from 6-bit palette values stays out of
    // the figure.
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < v.frames.size(); ++i)
      for (size_t k = 0; k < v.frames[i].size(); ++k) {
        const uint8_t *a = &v.palettes[i][v.frames[i][k] * 3], *b = &v.palettes[i][f.frames[i].picture[k] * 3];
        for (int ch = 0; ch < 3; ++ch)
          se += double(a[ch] - b[ch]) * (a[ch] - b[ch]);
        n += 3;
      }
    // Equal pictures would divide by zero and count as 99 instead. As the next line asks for a
    // strict rise, two rates cannot both reach that.
    double psnr = se ? 10 * std::log10(255.0 * 255.0 * double(n) / se) : 99;
    EXPECT_GT(psnr, lastPsnr) << rate;
    lastPsnr = psnr;
  }
}

// A pan over a photograph, palettised by the media input as `drost /Z2 /U4` does it (a new
// palette every fourth frame), coded in every row mode, with a ring frame, refresh frames and
// auto keys, then played through the playback library.
TEST(DrostCompressor, PhotoPanPalettisedByTheInputPlaysAsReconstructed)
{
  VELK_REQUIRE_MEDIA(photo, "jpeg/flower2.jpg");
  MediaInput *still = mediatest::OpenWith(photo, "");
  ASSERT_NE(still, nullptr);
  ASSERT_TRUE(MediaInputGetFrame(still, 0, 0, 0, 100, 1.0f, 0));
  const uint32_t pw = still->outWidth, ph = still->outHeight, w = 96, h = 64, frames = 12;
  ASSERT_GE(pw, w + 6 * frames);
  ASSERT_GE(ph, h + 4 * frames);
  std::string dir = velktest::ScratchDir();
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The cut-out moves 6 pixels right and 4 down per frame. Each pixel holds red in bits 16
        // to 23 and blue in the lowest byte, so the shifts 16, 8 and 0 give the order the PNG
        // writer takes.
        uint32_t c = mediatest::Pixel(still, pw / 3 + x + 6 * f, ph / 3 + y + 4 * f);
        for (int k = 0; k < 3; ++k)
          rgb[(size_t(y) * w + x) * 3 + k] = uint8_t(c >> (16 - 8 * k));
      }
    char name[32];
    std::snprintf(name, sizeof name, "\\pan%02u.png", f + 1);
    ASSERT_TRUE(stbi_write_png((dir + name).c_str(), int(w), int(h), 3, rgb.data(), int(w) * 3));
  }
  MediaInputClose(still);
  MediaInput *in = mediatest::OpenWith(dir + "\\pan??.png*1-12", "/Z2 /U4");
  ASSERT_NE(in, nullptr);
  MemoryVideo v;
  v.width = in->outPitch;
  v.height = in->outHeight;
  // The pitch must equal the width, since Fetch hands the rows on as packed.
  ASSERT_EQ(v.width, w);
  for (uint32_t f = 0; f < in->outFrameCount; ++f) {
    // Each call moves on to the next frame, so picture and palette are copied out before the next
    // one is fetched.
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    v.frames.emplace_back(in->outFrame, in->outFrame + size_t(in->outPitch) * in->outHeight);
    v.palettes.emplace_back(in->palette, in->palette + 768);
    v.ranges.push_back({in->palStart, in->palCount});
  }
  MediaInputClose(in);
  ASSERT_EQ(v.frames.size(), size_t(frames));
  ASSERT_NE(v.palettes[0], v.palettes[4]) << "the palette changes along the pan";

  Options ring;
  ring.ring = 1;
  Options interlaced;
  interlaced.halving = 1;
  interlaced.refresh = 5;
  interlaced.autoKey = 100;
  Options doubled;
  doubled.halving = 2;
  doubled.ring = 1;
  doubled.rate = 30000;
  Options keys;  // /J95 /K4 on a rich budget: refresh frames become key frames
  keys.refresh = 4;
  keys.rate = 2000000;
  keys.peak = 1000;
  struct Case {
    const char *name;
    Options o;
  } cases[] = {{"/G", ring}, {"/P1 /K5 /J100", interlaced}, {"/P2 /G /N30000", doubled}, {"/J95 /K4", keys}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Compress(v, c.o);
    ExpectClosedLoop(v, c.o, r);
    // Only the last case gets here: the interlaced one also refreshes but has promotion off. With
    // a refresh every 4 frames, frames 4 and 8 must be key frames.
    if (c.o.refresh && c.o.autoKey < 100) {
      EXPECT_EQ(r.keys[4], 1);
      EXPECT_EQ(r.keys[8], 1);
    }
  }
}

// ---- sound ----

std::vector<uint8_t> Pcm(uint32_t bits, uint32_t channels, uint32_t frames, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      // The second channel runs at twice the pitch of the first, so swapped channels would show.
      // The sum stays below 0.7, so neither 120 nor 30000 as a factor can overflow the sample.
      double s = std::sin(i * 0.05 * (c + 1)) * 0.6 + (double(rng() % 100) / 1000.0);
      if (bits == 8) {
        out.push_back(uint8_t(128 + int(s * 120)));
      } else {
        int v = int(s * 30000);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
      }
    }
  return out;
}

void WriteWavBytes(const std::string &path, uint32_t rate, uint32_t bits, uint32_t channels,
                   const std::vector<uint8_t> &pcm)
{
  std::vector<uint8_t> b;
  // Writes the low n bytes of v, lowest first, the byte order of a WAV file.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The length after this field: 36 bytes of header still to come plus the samples.
  put(36 + uint32_t(pcm.size()), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(uint32_t(pcm.size()), 4);
  b.insert(b.end(), pcm.begin(), pcm.end());
  mediatest::WriteBytes(path, b);
}

TEST(DrostSound, ChunksDecodeExactlyOrWithinTheThreshold)
{
  // 28 combinations in all. 11025 Hz lies below the limit for transform coding, so levels 104 and
  // 204 also go through the deltas here.
  for (uint32_t bits : {8u, 16u})
    for (uint32_t channels : {1u, 2u})
      for (uint32_t level : {0u, 4u, 9u, 35u, 99u, 104u, 204u}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit, " << channels << " channels, level " << level);
        std::vector<uint8_t> pcm = Pcm(bits, channels, 3000, bits + channels);
        std::string dir = velktest::ScratchDir();
        WriteWavBytes(dir + "\\s.wav", 11025, bits, channels, pcm);
        DrostSoundPacker *p = DrostCompCreateSoundPacker((dir + "\\s.wav").c_str(), level, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->encoder, nullptr);  // 11025 Hz: Huffman deltas at every level
        uint32_t word = DrostCompTrackWord(p, 0);
        EXPECT_EQ(word, 11025u | DTF_COMPRESSED | DTF_PRESENT | (bits == 16 ? DTF_16BIT : 0u) |
                            (channels == 2 ? DTF_STEREO : 0u));
        std::string chunkPath = dir + "\\c.bin";
        FileStream *s = StreamCreate(0, chunkPath.c_str(), 0);
        DrostCompBindSoundStream(p, s);
        std::vector<uint32_t> stored;
        uint32_t got;
        // Returns the stored length of each chunk and 0 at the end of the sound. The chunks lie
        // end to end in the file, so these lengths are all that is needed to cut them apart again.
        while ((got = DrostCompPackSound(p, 1000)) != 0)
          stored.push_back(got);
        DrostCompFreeSoundPacker(p);
        StreamClose(s);
        std::vector<uint8_t> all = drostfile::ReadAll(chunkPath), back;
        size_t at = 0;
        for (uint32_t len : stored) {
          std::vector<uint8_t> chunk(all.begin() + at, all.begin() + at + len), part;
          ASSERT_TRUE(drostfile::DecodeSoundChunk(chunk, word, &part));
          back.insert(back.end(), part.begin(), part.end());
          at += len;
        }
        ASSERT_EQ(back.size(), pcm.size());
        uint32_t mask, threshold;
        DrostCompLossyStep(level, bits, &mask, &threshold);
        for (size_t i = 0; i < pcm.size(); i += bits / 8) {
          // The cast to int16_t restores the sign of the two joined bytes: FF FF becomes -1, not
          // 65535. The limit holds for each sample against the original, so errors may not add up
          // along the deltas.
          int a = bits == 8 ? pcm[i] : int16_t(pcm[i] | pcm[i + 1] << 8);
          int b = bits == 8 ? back[i] : int16_t(back[i] | back[i + 1] << 8);
          ASSERT_LE(uint32_t(std::abs(a - b)), threshold) << "sample " << i;
        }
      }
}

TEST(DrostSound, TransformCodingAtSixteenBitsFrom16000Hz)
{
  std::string dir = velktest::ScratchDir();
  WriteWavBytes(dir + "\\s.wav", 22050, 16, 2, Pcm(16, 2, 22050, 1));
  for (uint32_t level : {104u, 204u}) {
    DrostSoundPacker *p = DrostCompCreateSoundPacker((dir + "\\s.wav").c_str(), level, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->encoder, nullptr);
    EXPECT_EQ(DrostCompTrackWord(p, 0), 22050u | DTF_COMPRESSED | DTF_16BIT | DTF_STEREO |
                                            (level < 200 ? DTF_TRANSFORM_MODE_ON : DTF_TRANSFORM_MODE_OFF));
    // Here PRESENT is looked for with second argument 1 and not listed with 0, while the word of a
    // delta track lists it with 0 already.
    EXPECT_EQ(DrostCompTrackWord(p, 1) & DTF_PRESENT, DTF_PRESENT);
    FileStream *s = StreamCreate(0, (dir + "\\t.bin").c_str(), 0);
    DrostCompBindSoundStream(p, s);
    uint64_t decoded = 0;
    // The stored chunks can only be added up through chunkDecoded. The sum must be exactly one
    // second of stereo, 22050 * 4 = 88200 bytes, although packets need not end on that border.
    while (DrostCompPackSound(p, 20000))
      decoded += p->chunkDecoded;
    EXPECT_EQ(decoded, 22050u * 4);
    DrostCompFreeSoundPacker(p);
    StreamClose(s);
    std::vector<uint8_t> all = drostfile::ReadAll(dir + "\\t.bin");
    ASSERT_GE(all.size(), 8u);
    // The chunk opens with its stored length in three bytes, lowest first, and has its decoded
    // size at byte 4. A chunk is filled with whole packets until it reaches the 20000 asked for,
    // so it may hold more but not less.
    uint32_t firstLength = uint32_t(all[0] | all[1] << 8 | all[2] << 16);
    EXPECT_EQ(firstLength % 4, 0u);
    EXPECT_GE(uint32_t(all[4] | all[5] << 8 | all[6] << 16), 20000u);
  }
}

TEST(DrostSound, StartSilenceLoopAndRing)
{
  std::string dir = velktest::ScratchDir();
  std::vector<uint8_t> pcm = Pcm(8, 1, 100, 2);
  WriteWavBytes(dir + "\\s.wav", 11025, 8, 1, pcm);
  struct Case {
    int loop, ring;
    uint32_t startMs, lengthMs;
  } cases[] = {{0, 0, 10, 40}, {1, 0, 0, 40}, {0, 1, 5, 20}};
  for (const Case &c : cases) {
    SoundInput *in = MediaSoundOpen((dir + "\\s.wav").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(in, nullptr);
    DrostSoundPacker *p = DrostCompMakeSoundPacker(in, 0, c.loop, c.ring, c.startMs, c.lengthMs, 0);
    // At 8 bits mono one sample is one byte, so times turn straight into byte counts, rounded
    // down: 10 ms are 110 bytes and 40 ms are 441. The first case is thus 110 bytes of silence,
    // 100 of sound and 231 of silence.
    uint64_t silence = uint64_t(c.startMs) * 11025 / 1000;
    EXPECT_EQ(p->startSilence, silence);
    uint64_t total = uint64_t(c.lengthMs) * 11025 / 1000;
    EXPECT_EQ(p->total, total);
    // Asks for twice the total on purpose: without a ring the packer must stop at the total, with
    // one it must fill the buffer.
    std::vector<uint8_t> got(total * 2, 0x80);
    uint32_t n = DrostCompPullSound(p, got.data(), uint32_t(got.size()));
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t t = i % (c.ring ? total : ~0ull);  // a ring starts over once the total is spent
      uint8_t want;
      if (t < silence)
        want = 0x80;
      else if (t - silence < pcm.size())
        want = pcm[t - silence];
      else
        want = c.loop ? pcm[(t - silence) % pcm.size()] : 0x80;
      ASSERT_EQ(got[i], want) << "byte " << i;
    }
    EXPECT_EQ(n, c.ring ? got.size() : total);
    DrostCompFreeSoundPacker(p);
  }
}

// Sound chunks of every coding played through the library frame by frame: Huffman deltas
// exact or within the level's threshold, transform-coded chunks equal to the codec's own
// decoding of the same samples; the pictures stay as reconstructed.
TEST(DrostSound, FramesOfSoundPlayThroughTheLibrary)
{
  struct Case {
    uint32_t level, bits, channels, rate;
  } cases[] = {{0, 16, 2, 22050}, {4, 8, 1, 11025}, {35, 16, 1, 11025}, {99, 8, 2, 11025},
               {104, 16, 2, 22050}, {204, 16, 1, 32000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.bits << "-bit, " << c.channels
                                    << " channels, " << c.rate << " Hz");
    MemoryVideo v = Shapes(64, 48, 13, 6);  // 1.3 s at 10 frames per second
    const uint32_t lengthMs = 1300, frameBytes = c.bits / 8 * c.channels;
    // Two seconds of sound for a video of 1.3, so the packer has to cut it at the video's length.
    std::vector<uint8_t> pcm = Pcm(c.bits, c.channels, c.rate * 2, c.level + c.bits);
    const std::string dir = velktest::ScratchDir(), wav = dir + "\\s.wav";
    WriteWavBytes(wav, c.rate, c.bits, c.channels, pcm);
    DrostSoundPacker *p = DrostCompCreateSoundPacker(wav.c_str(), c.level, 0, 0, 0, lengthMs, 0, 0, 0,
                                                     0, 0, 0, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->encoder != nullptr, c.level >= 100);
    Options o;
    Result r = Compress(v, o, p, dir);
    DrostCompFreeSoundPacker(p);
    ExpectClosedLoop(v, o, r);
    Played shown = PlayThroughLibrary(r.path, 13);
    std::vector<uint8_t> got;
    for (const auto &s : shown.sound)
      got.insert(got.end(), s.begin(), s.end());
    // The video's length in whole sample frames, rounded up.
    const size_t total = size_t((uint64_t(lengthMs) * c.rate * frameBytes / 1000 + frameBytes - 1) / frameBytes) * frameBytes;
    // One 16-bit channel at 11025 Hz gives 1300 * 11025 * 2 / 1000 = 28665 bytes, which is half a
    // sample too much and becomes 28666.
    ASSERT_EQ(got.size(), total);
    pcm.resize(total);
    if (c.level >= 100) {
      std::vector<int16_t> samples(pcm.size() / 2), back(got.size() / 2);
      std::memcpy(samples.data(), pcm.data(), pcm.size());
      std::memcpy(back.data(), got.data(), got.size());
      uint64_t coded = 0;
      std::vector<int16_t> want =
          audiokit::RoundTrip(samples, c.rate, c.channels, c.level < 200 ? 1 : 0, c.level % 100, &coded);
      // Both are cut to the length played, as the codec may decode on past the end of the video.
      want.resize(back.size());
      EXPECT_TRUE(back == want) << "transform-coded frames differ from the codec's decoding";
      // Equality alone would also hold if both decodings were equally bad, so the sound is
      // measured against the original as well.
      EXPECT_GT(audiokit::Snr(samples, back), 15.0);
      continue;
    }
    uint32_t mask, threshold;
    DrostCompLossyStep(c.level, c.bits, &mask, &threshold);
    for (size_t i = 0; i < pcm.size(); i += c.bits / 8) {
      int a = c.bits == 8 ? pcm[i] : int16_t(pcm[i] | pcm[i + 1] << 8);
      int b = c.bits == 8 ? got[i] : int16_t(got[i] | got[i + 1] << 8);
      ASSERT_LE(uint32_t(std::abs(a - b)), threshold) << "byte " << i;
    }
  }
}

// Lossless 44.1 kHz stereo sound takes far more than a 20000-byte budget: no bits are left for
// the pictures, so key frames stay solid and every other frame skips all its blocks.
TEST(DrostSound, ABudgetUnderTheSoundShareKeepsTheStartingKinds)
{
  MemoryVideo v = Shapes(64, 48, 13, 8);
  const std::string dir = velktest::ScratchDir(), wav = dir + "\\loud.wav";
  WriteWavBytes(wav, 44100, 16, 2, Pcm(16, 2, 44100 * 2, 3));
  DrostSoundPacker *p = DrostCompCreateSoundPacker(wav.c_str(), 0, 0, 0, 0, 1300, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(p, nullptr);
  Options o;
  o.rate = 20000;
  Result r = Compress(v, o, p, dir);
  DrostCompFreeSoundPacker(p);
  ExpectClosedLoop(v, o, r);
  for (uint32_t i = 0; i < r.recon.size(); ++i) {
    const std::vector<uint8_t> &pic = r.recon[i];
    if (!r.keys[i]) {
      // Frame 0 is a key frame here, so i - 1 is always a valid index.
      EXPECT_EQ(pic, r.recon[i - 1]) << "frame " << i << " changed a block";
      continue;
    }
    // Each pixel is compared with the top left one of its block of 4 by 4, for example x 6, y 9
    // with x 4, y 8.
    for (uint32_t y = 0; y < 48; ++y)
      for (uint32_t x = 0; x < 64; ++x)
        ASSERT_EQ(pic[y * 64 + x], pic[(y & ~3u) * 64 + (x & ~3u)]) << "key frame " << i << " block not solid";
  }
}

}  // namespace
