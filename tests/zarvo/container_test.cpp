// The container model: header refusals, the frame index past 4 GB, the one-second window, colour
// matrices, the arena, frame buffers, the error text and the pending options.
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "zarvo/handle.h"
#include "zarvo_writer.h"

namespace {

// Exercises the container layer on small hand-made inputs: headers, frame indexes and extension
// bytes built in memory, and handles filled in without opening a file. Most tests compare a return
// value or an output record with numbers worked out from the layout, and the refusal tests also
// compare the error text. The error text, the allocator hook and the pending options are state
// that outlives a single call, so tests clear or restore them around their checks. Frame buffers
// take two steps: the info call fills a record, which the allocation call then completes and
// attaches to the handle.
std::vector<uint8_t> GoodHeader()
{
  ztest::Description d;
  d.frames = ztest::MakeFrames({100, 100}, 1, 1);
  std::vector<uint8_t> f = ztest::Build(d);
  // Only the fixed 44-byte header is kept; the index that follows it is cut off, so the parser
  // must decide from these bytes alone.
  f.resize(44);
  return f;
}

// One case overwrites a single 32-bit field of a good header, so a refusal can come only from that
// field.
struct HeaderCase {
  const char *what;
  size_t offset;
  uint32_t value;
  const char *message;  // null: accepted
};

TEST(ZarvoContainer, HeaderRefusalsInReaderOrder)
{
  const char *kNot = "Not a Zarvo file.";
  const char *kEmpty = "The file doesn't contain any compressed frames yet.";
  const char *kCorrupt = "The file has a corrupt header.";
  // The limits are tested from both sides, such as 1000000 and 1000001 frames. The good header
  // describes two frames, so a count of 1 at offset 16 is below the number written. Width -640 is
  // accepted by its magnitude, while INT_MIN has no positive 32-bit counterpart.
  const HeaderCase cases[] = {
      {"good", 0, ZarvoMagic("QZ2j"), nullptr},
      {"unused letter gen1", 0, ZarvoMagic("ZRVj"), kNot},
      {"unused letter gen2", 0, ZarvoMagic("QZ2l"), kNot},
      {"bytes reversed", 0, ZarvoMagic("j2ZQ"), kNot},
      {"no frames", 8, 0, kEmpty},
      {"count below written", 16, 1, kCorrupt},
      {"a million frames", 16, 1000000, nullptr},
      {"a million and one", 16, 1000001, kCorrupt},
      {"257 tracks", 40, 257, kCorrupt},
      {"256 tracks", 40, 256, nullptr},
      {"bit 30 of the track count", 40, 0x40000002u, nullptr},
      {"width -640", 20, uint32_t(-640), nullptr},
      {"width INT_MIN", 20, 0x80000000u, kCorrupt},
      {"width 32768", 20, 32768, kCorrupt},
      {"width 0", 20, 0, kCorrupt},
      {"height top byte 0x81", 24, 0x81000100u, nullptr},
      {"height top byte 0x80", 24, 0x80000100u, kCorrupt},
      {"height 32767", 24, 32767, nullptr},
      {"height 32768", 24, 32768, kCorrupt},
      {"height 0", 24, 0, kCorrupt},
      {"numerator 0", 28, 0, kCorrupt},
      {"divisor 0", 32, 0, kCorrupt},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> h = GoodHeader();
    ztest::PutU32(h, c.offset, c.value);
    // Without this, an accepted header would still show the text left by the refusal before it.
    ZarvoClearError();
    ZarvoFileHeader hdr;
    int ok = ZarvoParseFileHeader(h.data(), &hdr);
    if (!c.message) {
      EXPECT_EQ(ok, 1);
      EXPECT_STREQ(ZarvoGetError(), "");
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_STREQ(ZarvoGetError(), c.message);
    }
  }
  // Values as the reader uses them.
  std::vector<uint8_t> h = GoodHeader();
  ztest::PutU32(h, 20, uint32_t(-640));
  ztest::PutU32(h, 24, 0x81000100u);
  ztest::PutU32(h, 40, 0x40000002u);
  ZarvoFileHeader hdr;
  // The stored sign and flag bits must not reach the parsed values: -640 becomes 640, 0x81000100
  // becomes 0x100 = 256, and 0x40000002 becomes 2.
  ASSERT_EQ(ZarvoParseFileHeader(h.data(), &hdr), 1);
  EXPECT_EQ(hdr.width, 640);
  EXPECT_EQ(hdr.height, 256);
  EXPECT_EQ(hdr.trackCount, 2u);
  // The magic is checked before the frame count, the frame count before the rest.
  h = GoodHeader();
  // Two fields are broken at once, so the message reveals which check came first.
  ztest::PutU32(h, 0, ZarvoMagic("ZRVj"));
  ztest::PutU32(h, 8, 0);
  ZarvoParseFileHeader(h.data(), &hdr);
  EXPECT_STREQ(ZarvoGetError(), kNot);
  h = GoodHeader();
  ztest::PutU32(h, 8, 0);
  ztest::PutU32(h, 28, 0);
  ZarvoParseFileHeader(h.data(), &hdr);
  EXPECT_STREQ(ZarvoGetError(), kEmpty);
}

TEST(ZarvoContainer, OneFrameGen1LayoutFromTheFormat)
{
  ztest::Description d = ztest::OneFrameGen1();
  ztest::Layout l;
  std::vector<uint8_t> f = ztest::Build(d, &l);
  // The 44-byte header is followed by two 4-byte index entries, the frame's start and its end, so
  // the frame begins at 52. The entry reads 0x35 because 52 is 0x34 and bit 0 marks a key frame.
  EXPECT_EQ(l.firstFrame, 52u);
  EXPECT_EQ(ztest::GetU32(f, 44), 0x35u);
  EXPECT_EQ(ztest::GetU32(f, 48), uint32_t(f.size()));
  EXPECT_EQ(ZarvoExtensionBytes(ZarvoMagic("ZRVi"), 0), 0u);
}

TEST(ZarvoContainer, ExtensionSizes)
{
  EXPECT_EQ(ZarvoExtensionBytes(ZarvoMagic("QZ2m"), ZVF_HDR | (3u << 24)), 12u + 4 + 12);
  EXPECT_EQ(ZarvoExtensionBytes(ZarvoMagic("QZ2k"), ZVF_COLOR_MATRIX), 24u + 4);
  // With both flags set the HDR block replaces the matrix instead of following it: 12 bytes, not
  // 12 + 24.
  EXPECT_EQ(ZarvoExtensionBytes(ZarvoMagic("QZ2k"), ZVF_COLOR_MATRIX | ZVF_HDR), 12u + 4);
  EXPECT_EQ(ZarvoExtensionBytes(ZarvoMagic("ZRVk"), 0), 4u);
  EXPECT_EQ(ZarvoExtensionBytes(ZarvoMagic("QZ2h"), ZVF_HDR | ZVF_COLOR_MATRIX), 0u);
}

// Index data only: a stored index whose positions wrap past 4 GB.
TEST(ZarvoContainer, IndexAcross4GB)
{
  const uint32_t n = 6;
  // Frames of 200 MB: positions 3.8 GB .. past 4.8 GB.
  const uint64_t frame = 200ull << 20;
  const uint64_t start = 0xE0000000ull;
  std::vector<uint64_t> truth(n + 1);
  std::vector<uint32_t> stored(n + 1);
  for (uint32_t i = 0; i <= n; ++i) {
    // Entry 3 is the first past 4 GB: 0xE0000000 + 3 * 0x0C800000 = 0x105800000, stored as
    // 0x05800000. Being lower than entry 2 is the index's only sign of the carry.
    truth[i] = start + i * frame;
    // Positions are multiples of 4, which leaves bit 0 free for the key flag. Even frames carry
    // it; the last entry is an end position and does not.
    stored[i] = uint32_t(truth[i]) | (i % 2 == 0 && i < n ? 1 : 0);
  }
  // The size goes in as its low 32 bits and the call writes the full value back, so it must be set
  // again before each call.
  uint64_t sizeLess8 = uint32_t(truth[n] - 8);
  std::vector<uint64_t> index(n + 1);
  ZarvoIndexInfo info;
  ASSERT_EQ(ZarvoBuildFrameIndex(stored.data(), index.data(), n, 2, 100, uint32_t(frame),
                                 &sizeLess8, &info),
            1);
  for (uint32_t i = 0; i <= n; ++i)
    EXPECT_EQ(index[i] & ~3ull, truth[i]) << i;
  EXPECT_EQ(sizeLess8, truth[n] - 8);
  EXPECT_EQ(info.allKey, 0u);
  // At 2 frames per second, one second spans two frames of equal size.
  EXPECT_EQ(info.largestWindow, 2 * frame);

  // The same widened in place in one buffer.
  std::vector<uint64_t> shared(n + 1);
  // The 4-byte entries fill the front of the 8-byte array. Writing element 0 covers entries 0 and
  // 1, so a simple ascending pass would destroy entry 1 before reading it.
  std::memcpy(shared.data(), stored.data(), 4 * (n + 1));
  sizeLess8 = uint32_t(truth[n] - 8);
  ASSERT_EQ(ZarvoBuildFrameIndex(reinterpret_cast<uint32_t *>(shared.data()), shared.data(), n, 2,
                                 100, uint32_t(frame), &sizeLess8, &info),
            1);
  EXPECT_EQ(shared, index);
}

TEST(ZarvoContainer, DamagedIndexRefused)
{
  const char *kBad = "This file has bad frame size data.";
  struct Case {
    const char *what;
    std::vector<uint32_t> stored;
    uint32_t largest;
    uint64_t sizeLess8;
    bool ok;
  };
  const uint32_t big = ZARVO_MAX_FRAME_BYTES;
  // The size field is the file size less 8, so an end of 300 pairs with 292. A falling entry would
  // mean a carry past 4 GB, which a 300-byte file cannot have. In the last two cases the stated
  // largest frame is big + 4, so only the fixed limit can separate them.
  const Case cases[] = {
      {"sound", {101, 200, 300}, 100, 292, true},
      {"decreasing entry", {101, 200, 150, 300}, 1000, 292, false},
      {"repeated entry is an empty frame", {101, 200, 200, 300}, 1000, 292, true},
      {"first position inside the index", {9, 200, 300}, 1000, 292, false},
      {"end beyond the file", {101, 200, 300}, 1000, 200, false},
      {"frame above the largest", {101, 200, 320}, 100, 312, false},
      {"exactly 256 MB", {101, 100 + big}, big + 4, big + 92, true},
      {"256 MB + 4", {101, 104 + big}, big + 4, big + 96, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The list holds one entry more than there are frames; the last is the end of the final frame.
    uint32_t n = uint32_t(c.stored.size() - 1);
    std::vector<uint64_t> index(n + 1);
    uint64_t size = c.sizeLess8;
    ZarvoIndexInfo info;
    ZarvoClearError();
    int ok = ZarvoBuildFrameIndex(c.stored.data(), index.data(), n, 30, 100, c.largest, &size,
                                  &info);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    EXPECT_STREQ(ZarvoGetError(), c.ok ? "" : kBad);
  }
}

TEST(ZarvoContainer, OneSecondWindow)
{
  // 100 frames at 30 fps: frame i has 1000 + i bytes, frames 40..49 have 5000 more.
  auto build = [](uint32_t n, std::vector<uint32_t> &stored) {
    stored.assign(n + 1, 0);
    uint32_t pos = 1000;
    for (uint32_t i = 0; i < n; ++i) {
      stored[i] = pos | 1;
      // The factor 4 keeps the low two bits of each position clear for flags. Frame 0 takes 1000
      // bytes and frame 45 takes 4 * (250 + 45 + 1250) = 6180.
      pos += 4 * (250 + i + (i >= 40 && i < 50 ? 1250 : 0));
    }
    stored[n] = pos;
  };
  std::vector<uint32_t> stored;
  build(100, stored);
  std::vector<uint64_t> index(101);
  uint64_t size = stored[100];
  ZarvoIndexInfo info;
  ASSERT_EQ(ZarvoBuildFrameIndex(stored.data(), index.data(), 100, 30, 0, 1u << 20, &size, &info),
            1);
  uint64_t best = 0;
  uint32_t bestJ = 0;
  // A direct search serves as the model. The strict comparison below keeps the earliest start on a
  // tie.
  for (uint32_t j = 0; j + 30 < 100; ++j) {
    uint64_t w = index[j + 30] - index[j];
    if (w > best) {
      best = w;
      bestJ = j;
    }
  }
  EXPECT_EQ(info.largestWindow, best);
  EXPECT_EQ(info.windowStart, bestJ);
  // Moving on to start 41 would drop frame 40 with 6160 bytes and gain frame 70 with only 1280.
  EXPECT_EQ(info.windowStart, 40u);  // the bump and the larger frames after it
  EXPECT_EQ(info.allKey, 1u);

  build(20, stored);
  index.assign(21, 0);
  size = stored[20];
  ASSERT_EQ(ZarvoBuildFrameIndex(stored.data(), index.data(), 20, 30, 0, 1u << 20, &size, &info),
            1);
  // Twenty frames are less than a second at 30 fps, so their total is scaled up: 20760 * 30 / 20 =
  // 31140 bytes.
  EXPECT_EQ(info.largestWindow, 30ull * (stored[20] - 1000) / 20);
  EXPECT_EQ(info.windowStart, 0u);
  EXPECT_EQ(ZarvoFramesPerSecond(30000, 1001), 30u);
  // Half a frame per second still gives 1, so the window is not empty.
  EXPECT_EQ(ZarvoFramesPerSecond(1, 2), 1u);
}

TEST(ZarvoContainer, ColourMatrices)
{
  float m[16];
  ZarvoGetColorMatrix(ZarvoMagic("QZ2k"), 0, 0, nullptr, 0, m);
  EXPECT_FLOAT_EQ(m[0], 1.595794677734375f);
  EXPECT_FLOAT_EQ(m[6], 2.017822265625f);
  EXPECT_FLOAT_EQ(m[11], 1.0f);
  ZarvoGetColorMatrix(ZarvoMagic("QZ2k"), ZVF_EXT, ZVF_EXT, nullptr, 0, m);
  EXPECT_FLOAT_EQ(m[0], 1.402f);
  EXPECT_FLOAT_EQ(m[12], 1.0f);
  // The earliest revisions exchange the chroma rows after the choice.
  ZarvoGetColorMatrix(ZarvoMagic("ZRVg"), 0, 0, nullptr, 0, m);
  EXPECT_FLOAT_EQ(m[0], 0.0f);
  EXPECT_FLOAT_EQ(m[1], -0.391448974609375f);
  // Rows are four floats apart: the 1.5958 that stood at m[0] above is now at m[4], while the
  // third row keeps its place. Revision h below is not exchanged.
  EXPECT_FLOAT_EQ(m[4], 1.595794677734375f);
  EXPECT_FLOAT_EQ(m[8], -0.8740693926811218f);
  ZarvoGetColorMatrix(ZarvoMagic("ZRVh"), 0, ZOF_FULL_RANGE, nullptr, 0, m);
  EXPECT_FLOAT_EQ(m[0], 1.402f);

  // A colour matrix from the extension, in 1/4096 units.
  uint8_t ext[28] = {};
  for (int i = 0; i < 12; ++i) {
    int16_t v = int16_t((i - 5) * 1000);
    // Values are stored low byte first: -5000 is 0xEC78 and becomes 0x78, 0xEC.
    ext[2 * i] = uint8_t(v);
    ext[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
  }
  ZarvoGetColorMatrix(ZarvoMagic("QZ2k"), ZVF_COLOR_MATRIX, 0, ext, 28, m);
  EXPECT_FLOAT_EQ(m[0], -5000.0f / 4096.0f);
  EXPECT_FLOAT_EQ(m[3], 0.0f);
  // Twelve values fill sixteen floats, three to a row with a zero fourth. Value 3, (3 - 5) * 1000
  // = -2000, therefore lands at m[4], and value 11 at m[14].
  EXPECT_FLOAT_EQ(m[4], -2000.0f / 4096.0f);
  EXPECT_FLOAT_EQ(m[14], 6000.0f / 4096.0f);
  // HDR: five scaled by 1/32767, the sixth in nits, the rest 0.
  ZarvoGetColorMatrix(ZarvoMagic("QZ2m"), ZVF_HDR | ZVF_COLOR_MATRIX, 0, ext, 16, m);
  EXPECT_FLOAT_EQ(m[0], -5000.0f / 32767.0f);
  EXPECT_FLOAT_EQ(m[5], 0.0f);
  EXPECT_FLOAT_EQ(m[6], 0.0f);
  // Bytes 10 and 11 are the sixth value: 0x2710 = 10000, which comes through unscaled.
  ext[10] = 0x10;
  ext[11] = 0x27;
  ZarvoGetColorMatrix(ZarvoMagic("QZ2m"), ZVF_HDR, 0, ext, 16, m);
  EXPECT_FLOAT_EQ(m[5], 10000.0f);
  // A revision without an extension never reads a matrix: built-in.
  ZarvoGetColorMatrix(ZarvoMagic("QZ2h"), ZVF_COLOR_MATRIX, 0, nullptr, 0, m);
  EXPECT_FLOAT_EQ(m[0], 1.595794677734375f);
}

// Allocations allowed before failure: -1 lets all through, 0 fails every one, and 2 would allow
// two and then fail until reset.
int g_failAfter = -1;
void *FailingAlloc(uint64_t size)
{
  if (g_failAfter == 0)
    return nullptr;
  if (g_failAfter > 0)
    --g_failAfter;
  return PlatAlloc(size);
}

TEST(ZarvoArena, SpacingOffsetsAndCommit)
{
  ZarvoArenaRoom<8> room;
  ZarvoArena *a = ZarvoArenaInit(&room);
  uint8_t *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
  // The arena is given the address of each pointer and writes it at commit, so these variables
  // must still exist then.
  ZarvoArenaRequest(a, &p1, 100);
  ZarvoArenaRequest(a, &p2, 64);
  ZarvoArenaRequest(a, &p3, 0);
  EXPECT_EQ(room.room[8 + 0], 1056u);
  EXPECT_EQ(room.room[8 + 1], 64u);
  EXPECT_EQ(room.room[8 + 2], 128u);
  // The recorded sizes add up: 1056 + 64 + 128 = 1248. Each pointer starts where the previous size
  // ends, so p3 is at 1056 + 64 = 1120, and the request for zero bytes still gets a place.
  EXPECT_EQ(ZarvoArenaPendingSize(a), 1248u);
  uint8_t *block = static_cast<uint8_t *>(ZarvoArenaCommit(a, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(p1 - block, 0);
  EXPECT_EQ(p2 - block, 1056);
  EXPECT_EQ(p3 - block, 1120);
  EXPECT_EQ(ZarvoArenaPendingSize(a), 0u);
  PlatFree(block);

  // Head 2024 rounds to 2048; an offset slot lands inside the block.
  uint8_t *q = nullptr;
  ZarvoArenaRequest(a, &q, 10);
  // The target pointer lies in the head of the block, 16 bytes in, and has no address until the
  // commit allocates it. That is why an offset is passed instead of a pointer's address.
  ZarvoArenaRequestOffset(a, 16, 40);
  block = static_cast<uint8_t *>(ZarvoArenaCommit(a, 2024));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(q - block, 2048);
  uint8_t *stored;
  std::memcpy(&stored, block + 16, sizeof stored);
  EXPECT_EQ(stored - q, int64_t(room.room[8 + 0]));
  EXPECT_EQ((stored - block) % 32, 0);
  PlatFree(block);

  // A failed commit leaves the pointers alone; a second commit allocates only the head.
  uint8_t *untouched = reinterpret_cast<uint8_t *>(0x1234);
  ZarvoArenaRequest(a, &untouched, 4096);
  g_zarvoAlloc = FailingAlloc;
  g_failAfter = 0;
  EXPECT_EQ(ZarvoArenaCommit(a, 64), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<uint8_t *>(0x1234));
  g_failAfter = -1;
  // The failed commit also dropped its requests, so the next one has no pointer left to fill.
  EXPECT_EQ(ZarvoArenaPendingSize(a), 0u);
  block = static_cast<uint8_t *>(ZarvoArenaCommit(a, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<uint8_t *>(0x1234));
  PlatFree(block);
  g_zarvoAlloc = PlatAlloc;

  EXPECT_EQ(ZarvoArenaPendingSize(nullptr), 0u);
  void *one = ZarvoAlloc(1);
  ASSERT_NE(one, nullptr);
  // Writing 32 bytes after asking for 1 relies on the allocation being rounded up to at least that
  // much.
  std::memset(one, 0xAB, 32);
  PlatFree(one);
}

// Members not set by the constructor start as zero, so a new handle has no frame buffers. The
// magic must be four letters plus the terminator, because the cast treats it as an array of five.
struct FakeHandle {
  ZarvoHandle h{};
  FakeHandle(const char *magic, uint32_t w, uint32_t hgt, uint32_t frames, uint32_t flags)
  {
    h.magic = ZarvoMagic(*reinterpret_cast<const char(*)[5]>(magic));
    h.width = w;
    h.height = hgt;
    h.framesWritten = frames;
    h.flags = flags;
  }
};

TEST(ZarvoFrameBuffers, SizesPitchesAndAllocation)
{
  FakeHandle g2("QZ2j", 1920, 1080, 10, 0);
  ZarvoFrameBuffers fb;
  ASSERT_EQ(ZarvoGetFrameBuffersInfo(&g2.h, &fb), 1);
  EXPECT_EQ(fb.lumaWidth, 1920u);
  // 1080 rounds up to 1088, a multiple of 16, and chroma takes half of each rounded size.
  EXPECT_EQ(fb.lumaHeight, 1088u);
  EXPECT_EQ(fb.chromaWidth, 960u);
  EXPECT_EQ(fb.chromaHeight, 544u);
  EXPECT_EQ(fb.setCount, 2u);
  EXPECT_EQ(fb.sets[0][ZPLANE_ALPHA].present, 0u);
  ASSERT_EQ(ZarvoAllocateFrameBuffers(&g2.h, &fb, 0), 1);
  EXPECT_EQ(fb.sets[0][ZPLANE_Y].pitch, 1920u);
  EXPECT_EQ(fb.sets[1][ZPLANE_CR].pitch, 960u);
  ASSERT_NE(g2.h.frameBuffers, nullptr);
  // The record sits at the start of the block, so freeing the block also ends the life of the
  // record; frameBuffers must not be used afterwards.
  EXPECT_EQ(static_cast<void *>(g2.h.frameBuffers), g2.h.frameBufferBlock);
  for (uint32_t s = 0; s < 2; ++s) {
    for (int p = 0; p < 3; ++p) {
      ZarvoPlane &pl = g2.h.frameBuffers->sets[s][p];
      ASSERT_NE(pl.data, nullptr);
      uint32_t rows = p == 0 ? 1088 : 544;
      std::memset(pl.data, s * 16 + p, size_t(pl.pitch) * rows);  // the whole plane is ours
    }
  }
  EXPECT_EQ(ZarvoAllocateFrameBuffers(&g2.h, &fb, 0), 0);  // already has a block
  PlatFree(g2.h.frameBufferBlock);

  FakeHandle wide("QZ2j", 1920, 1080, 10, ZOF_THREE_BUFFER_SETS | ZOF_ALPHA | ZVF_HDR);
  ZarvoGetFrameBuffersInfo(&wide.h, &fb);
  EXPECT_EQ(fb.setCount, 3u);
  EXPECT_EQ(fb.sets[2][ZPLANE_ALPHA].present, 1u);
  EXPECT_EQ(fb.sets[2][ZPLANE_HDR].present, 1u);
  ASSERT_EQ(ZarvoAllocateFrameBuffers(&wide.h, &fb, 256), 1);
  // The last argument sets the pitch alignment: with 256, a row of 1920 takes 2048 bytes and a
  // chroma row of 960 takes 1024.
  EXPECT_EQ(fb.sets[0][ZPLANE_Y].pitch, 2048u);
  EXPECT_EQ(fb.sets[0][ZPLANE_CB].pitch, 1024u);
  EXPECT_EQ(fb.sets[0][ZPLANE_HDR].pitch, 2048u);
  // The library keeps two sets and says so: nothing decodes into a set without planes.
  EXPECT_EQ(fb.setCount, 2u);
  EXPECT_EQ(wide.h.frameBuffers->setCount, 2u);
  EXPECT_EQ(wide.h.frameBuffers->sets[2][ZPLANE_Y].data, nullptr);
  PlatFree(wide.h.frameBufferBlock);

  FakeHandle g1("ZRVi", 101, 75, 10, 0);
  ZarvoGetFrameBuffersInfo(&g1.h, &fb);
  EXPECT_EQ(fb.lumaWidth, 104u);
  EXPECT_EQ(fb.lumaHeight, 80u);
  // This generation rounds to 8: 101 x 75 becomes 104 x 80, and half of 104 is 52, which rounds to
  // 56. The chroma pitch below is 64, so rows must be stepped by pitch, not width.
  EXPECT_EQ(fb.chromaWidth, 56u);
  EXPECT_EQ(fb.chromaHeight, 40u);
  ASSERT_EQ(ZarvoAllocateFrameBuffers(&g1.h, &fb, 0), 1);
  EXPECT_EQ(fb.sets[0][ZPLANE_Y].pitch, 104u);
  EXPECT_EQ(fb.sets[0][ZPLANE_CR].pitch, 64u);
  PlatFree(g1.h.frameBufferBlock);

  FakeHandle one("QZ2j", 64, 64, 1, ZOF_THREE_BUFFER_SETS);
  ZarvoGetFrameBuffersInfo(&one.h, &fb);
  // A file with a single frame gets one set, even though three were asked for.
  EXPECT_EQ(fb.setCount, 1u);

  // A failed allocation leaves the handle as it was.
  FakeHandle fail("QZ2j", 64, 64, 5, 0);
  ZarvoGetFrameBuffersInfo(&fail.h, &fb);
  g_zarvoAlloc = FailingAlloc;
  g_failAfter = 0;
  EXPECT_EQ(ZarvoAllocateFrameBuffers(&fail.h, &fb, 0), 0);
  g_failAfter = -1;
  g_zarvoAlloc = PlatAlloc;
  EXPECT_EQ(fail.h.frameBuffers, nullptr);
  EXPECT_EQ(fail.h.frameBufferBlock, nullptr);

  // Registration hands the caller's record to the handle.
  FakeHandle reg("QZ2j", 64, 64, 5, ZOF_CALLER_FRAME_BUFFERS);
  ZarvoFrameBuffers mine = {};
  ZarvoRegisterFrameBuffers(&reg.h, &mine);
  // The handle keeps the address and not a copy, so the caller's record must outlive its use by
  // the handle. The request flag is cleared once it is met.
  EXPECT_EQ(reg.h.frameBuffers, &mine);
  EXPECT_EQ(reg.h.flags & ZOF_CALLER_FRAME_BUFFERS, 0u);
}

TEST(ZarvoErrorText, CopyRules)
{
  ZarvoSetError(nullptr);
  EXPECT_STREQ(ZarvoGetError(), "Zarvo Error");
  ZarvoSetError("");
  EXPECT_STREQ(ZarvoGetError(), "");
  std::string longText(300, 'x');
  ZarvoSetError(longText.c_str());
  // Text is cut to 254 characters; the next case shows that exactly 254 still fit whole.
  EXPECT_EQ(std::strlen(ZarvoGetError()), 254u);
  std::string exact(254, 'y');
  ZarvoSetError(exact.c_str());
  EXPECT_EQ(std::string(ZarvoGetError()), exact);
}

TEST(ZarvoPendingOptions, TakenAndReset)
{
  ZarvoSetFileOffset(4096);
  ZarvoSetIOBufferSize(1 << 20);
  ZarvoSetFrameRate(30, 1);
  ZarvoSetReadRateLimit(1000000);
  const int32_t ids[2] = {1, 2};
  ZarvoSetSoundTracks(2, ids);
  ZarvoOpenParams p;
  // Taking the options both copies them out and resets the ones meant for a single open, so a
  // second call does not return the same record.
  ZarvoTakePendingOptions(&p);
  EXPECT_EQ(p.startOffset, 4096u);
  EXPECT_EQ(p.ioBufferSize, 1u << 20);
  EXPECT_EQ(p.rateNumerator, 30);
  EXPECT_EQ(p.rateDivisor, 1);
  EXPECT_EQ(p.readRateLimit, 1000000);
  ASSERT_EQ(p.trackCount, 2);
  EXPECT_EQ(p.trackIds[1], 2);
  // The next open sees the consumed ones reset; the divisor and the track list stay.
  ZarvoTakePendingOptions(&p);
  EXPECT_EQ(p.startOffset, 0u);
  EXPECT_EQ(p.ioBufferSize, ~0ull);
  EXPECT_EQ(p.rateNumerator, -1);
  EXPECT_EQ(p.rateDivisor, 1);
  EXPECT_EQ(p.readRateLimit, -1);
  EXPECT_EQ(p.trackCount, 2);
  ZarvoResetPendingTracks();
  ZarvoTakePendingOptions(&p);
  EXPECT_EQ(p.trackCount, 1);
  EXPECT_EQ(p.trackIds[0], 0);

  std::vector<int32_t> many(40);
  for (int i = 0; i < 40; ++i)
    many[i] = 100 + i;
  ZarvoSetSoundTracks(40, many.data());
  ZarvoTakePendingOptions(&p);
  // The list is capped at 32 entries and the rest are dropped: the last one kept is 100 + 31 =
  // 131.
  EXPECT_EQ(p.trackCount, 32);
  EXPECT_EQ(p.trackIds[31], 131);
  // A count of zero is kept as no tracks, which differs from the reset state of one track with id
  // 0.
  ZarvoSetSoundTracks(0, many.data());
  ZarvoTakePendingOptions(&p);
  EXPECT_EQ(p.trackCount, 0);
  // The track list survives being taken, so without this reset a later open would inherit it.
  ZarvoResetPendingTracks();
}

TEST(ZarvoHandleSwitches, VideoOnAndLoopReadAhead)
{
  // A null handle is tolerated, and the requested value is returned unchanged.
  EXPECT_EQ(ZarvoSetVideoOn(nullptr, 7), 7u);
  ZarvoSetLoopReadAhead(nullptr, 1);
  FakeHandle f("QZ2j", 64, 64, 5, 0);
  EXPECT_EQ(ZarvoSetVideoOn(&f.h, 0), 0u);
  EXPECT_EQ(f.h.videoOn, 0u);
  // Any nonzero value switches the flag on; 5 must not be stored as a bit pattern.
  ZarvoSetLoopReadAhead(&f.h, 5);
  EXPECT_EQ(f.h.flags & ZOF_LOOP_READ_AHEAD, ZOF_LOOP_READ_AHEAD);
  ZarvoSetLoopReadAhead(&f.h, 0);
  EXPECT_EQ(f.h.flags & ZOF_LOOP_READ_AHEAD, 0u);
}

}  // namespace
