// Compression context: option checks and adjustments, header and extension bytes, the budget
// split of the look-ahead queue, sound packets, the writer lock, checkpoints and every close.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context_kit.h"
#include "testsupport.h"

using namespace zctest;

namespace {

// Returns the raw bytes as a string, so a test can compare a whole file with a literal such as
// "old output".
std::string Text(const std::string &path)
{
  std::vector<uint8_t> f = ReadFile(path);
  return std::string(f.begin(), f.end());
}

// The frame index of a file as a reader widens and checks it: entries 0 .. frames written.
// Empty when the header or the index is refused.
std::vector<uint64_t> ReaderIndex(const std::vector<uint8_t> &f, size_t indexAt)
{
  // The length is checked first because the header takes 44 bytes and the parser gets only a
  // pointer, with no size to check against.
  ZarvoFileHeader h;
  if (f.size() < 44 || !ZarvoParseFileHeader(f.data(), &h))
    return {};
  // One entry more than the frames written: entry i is where frame i starts and the last entry is
  // where the last frame ends, so a frame's size is the difference of two neighbours.
  std::vector<uint64_t> index(h.framesWritten + 1);
  // The header's size field is copied into a 64-bit variable because ZarvoBuildFrameIndex takes
  // its address.
  uint64_t sizeLess8 = h.sizeLess8;
  ZarvoIndexInfo info;
  // The file reserves index room for the announced frames plus one, however few are written so
  // far. Frame data therefore starts after 4 * (frameCount + 1) bytes: with 30 announced and 7
  // written, 124 bytes after indexAt, while just 8 entries are read.
  if (!ZarvoBuildFrameIndex(reinterpret_cast<const uint32_t *>(&f[indexAt]), index.data(),
                            h.framesWritten, 25, indexAt + 4 * (h.frameCount + 1),
                            h.largestFrame, &sizeLess8, &info))
    return {};
  return index;
}

// Shared setup for the tests below: each one starts with a reset encoder script, a scratch folder
// with the output path in it, and an empty message collector. The context writes to out plus
// ".tmp" until ZarvoCompClose renames or deletes that file, so tests look at one name or the other
// depending on whether the context is still open.
class ZarvoCompContextTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Installing also resets g_script. Tests that open several contexts in a loop and count
    // encoder calls run Install again per pass, or calls from the previous pass would be counted
    // too.
    Install();
    dir = velktest::ScratchDir();
    out = dir + "\\out.zv";
    // The global points into this fixture object, so TearDown clears it before the fixture goes
    // away.
    g_messages = &messages;
  }
  void TearDown() override { g_messages = nullptr; }

  ZarvoCompContext *Open(const ZarvoCompOptions &o) { return ZarvoCompOpen(&o); }

  // Submits frames of one picture per frame number, each with the given request and peak.
  void Feed(ZarvoCompContext *c, uint32_t frames, uint32_t requested, uint32_t peak,
            uint32_t firstPhase = 0)
  {
    // No key frame is requested, and the phase grows by one per frame so that neighbouring
    // pictures differ. Feeding the same phase twice would give a zero estimate, as
    // ShortQueueCompressesThePreviousFrame shows.
    for (uint32_t i = 0; i < frames; ++i)
      SubmitPicture(c, requested, peak, 0, firstPhase + i);
  }

  std::string dir, out;
  Messages messages;
};

// ----------------------------------------------------------------------------------------------
// Open: adjustments

TEST_F(ZarvoCompContextTest, OpenAdjustsOptions)
{
  // The first fields are what goes into the options; those from eNum on are what the open context
  // must hold. A request that can be adjusted is changed silently rather than refused, which the
  // empty message list after the loop confirms.
  struct Case {
    const char *what;
    int32_t version;
    uint32_t width, height, flags, num, div;
    int32_t preview, nits;
    bool matrix;
    // expected
    uint32_t eNum, eDiv, eSlice, eLumaW, eLumaH, eChromaW, eChromaH, eQueue, eFlags;
    int32_t eNits;
  };
  // Preview lengths are held to 2..64 (0 gives 2, 100 gives 64) and nits to 80..10000. Slice code
  // 3 survives at height 500 but drops to 2, 1 and 0 at 480, 200 and 150, while generation 2 keeps
  // the requested 3 in the flags. Generation 2 rounds luma up to multiples of 32 (641 to 672) and
  // halves that for chroma; generation 1 rounds luma to 8 (641 to 648), yet its chroma width is
  // 328, not 648 / 2 = 324.
  const Case cases[] = {
      {"60000/1001 stays", 200, 64, 48, 0, 60000, 1001, 2, 1000, false,
       60000, 1001, 0, 64, 64, 32, 32, 2, ZCF_EXT, 1000},
      {"50/2 reduces", 200, 64, 48, 0, 50, 2, 2, 1000, false, 25, 1, 0, 64, 64, 32, 32, 2,
       ZCF_EXT, 1000},
      {"slices 3 at 500", 200, 64, 500, 3, 25, 1, 0, 50, false, 25, 1, 3, 64, 512, 32, 256, 2,
       ZCF_EXT | 3, 80},
      {"slices 3 at 480", 200, 64, 480, 3, 25, 1, 100, 20000, false, 25, 1, 2, 64, 480, 32, 240,
       64, ZCF_EXT | 3, 10000},
      {"slices 3 at 200", 200, 64, 200, 3, 25, 1, 7, 1000, false, 25, 1, 1, 64, 224, 32, 112, 7,
       ZCF_EXT | 3, 1000},
      {"slices 3 at 150", 200, 64, 150, 3, 25, 1, 2, 1000, false, 25, 1, 0, 64, 160, 32, 80, 2,
       ZCF_EXT | 3, 1000},
      {"generation 1 plane sizes", 150, 641, 361, 0, 25, 1, 2, 1000, false, 25, 1, 0, 648, 368,
       328, 184, 2, ZCF_EXT, 1000},
      {"generation 2 plane sizes", 200, 641, 361, 0, 25, 1, 2, 1000, false, 25, 1, 0, 672, 384,
       336, 192, 2, ZCF_EXT, 1000},
      {"version 100 has no extension", 100, 64, 48, ZCF_ALPHA, 25, 1, 2, 1000, false, 25, 1, 0,
       64, 48, 32, 24, 2, ZCF_ALPHA, 1000},
      {"a matrix replaces EXT", 101, 64, 48, 0, 25, 1, 2, 1000, true, 25, 1, 0, 64, 48, 32, 24,
       2, ZCF_COLOR_MATRIX, 1000},
      {"generation 1 drops HDR and AUDIO2", 150, 64, 48,
       ZCF_HDR | ZCF_AUDIO2 | ZCF_GRAYSCALE | ZCF_ALPHA_OPTION | ZCF_VAQ | 3, 25, 1, 2, 1000,
       false, 25, 1, 0, 64, 48, 32, 24, 2, ZCF_EXT | ZCF_GRAYSCALE | ZCF_ALPHA_OPTION, 1000},
      {"generation 2 drops GRAYSCALE", 200, 64, 48,
       ZCF_GRAYSCALE | ZCF_AUDIO2 | 0x80000000u | ZCF_DEBLOCK, 25, 1, 2, 1000, false, 25, 1, 0,
       64, 64, 32, 32, 2, ZCF_EXT | ZCF_AUDIO2 | ZCF_DEBLOCK, 1000},
  };
  ZarvoColorMatrix matrix = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Options are built afresh for each case, so no change leaks from one row into the next.
    ZarvoCompOptions o = Options(out);
    o.version = k.version;
    o.width = k.width;
    o.height = k.height;
    o.flags = k.flags;
    o.rateNumerator = k.num;
    o.rateDivisor = k.div;
    o.previewFrames = k.preview;
    o.maxNits = k.nits;
    o.colorMatrix = k.matrix ? &matrix : nullptr;
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->rateNumerator, k.eNum);
    EXPECT_EQ(c->rateDivisor, k.eDiv);
    EXPECT_EQ(c->sliceCode, k.eSlice);
    EXPECT_EQ(c->lumaWidth, k.eLumaW);
    EXPECT_EQ(c->lumaHeight, k.eLumaH);
    EXPECT_EQ(c->chromaWidth, k.eChromaW);
    EXPECT_EQ(c->chromaHeight, k.eChromaH);
    EXPECT_EQ(c->queueLength, k.eQueue);
    EXPECT_EQ(c->flags, k.eFlags);
    EXPECT_EQ(c->maxNits, k.eNits);
    // Element 5 of the matrix holds the adjusted nits value itself, not a scaled coefficient.
    EXPECT_EQ(c->hdrMatrix.v[5], k.eNits);
    // The row is nits / 10 + 1: 80 nits reads row 9, 1000 reads row 101 and 10000 reads row 1001,
    // the highest row this can reach after the adjustment to 80..10000.
    EXPECT_EQ(c->hdrConstants[1], g_zarvoCompNitsTable[k.eNits / 10 + 1][0]);
    EXPECT_TRUE(FileExists(out + ".tmp"));
    // Closing with cancel set deletes the temporary file, so the next case can check that its own
    // Open created one.
    ZarvoCompClose(c, 1);
    EXPECT_FALSE(FileExists(out + ".tmp"));
  }
  EXPECT_TRUE(messages.all.empty());
}

TEST_F(ZarvoCompContextTest, HdrConstantsFollowTheNitsTable)
{
  struct Row {
    int32_t nits;
    float t0, t1, t2, t3;
  } rows[] = {{80, 1.488177f, 1.724351f, 0.570104f, 0.366857f},
              {100, 1.457181f, 1.681688f, 0.570648f, 0.368362f},
              {1000, 1.253794f, 1.390863f, 0.576103f, 0.383459f},
              {10000, 1.220332f, 1.317389f, 0.579106f, 0.395149f}};
  for (const Row &r : rows) {
    float k[5];
    ZarvoHdrMatrix m;
    ZarvoCompHdrConstants(r.nits, k, &m);
    // The constants are not in table order: after k[0] come t0, t2, t1 and t3. Code that indexes k
    // as if it were a table row would swap the middle two.
    EXPECT_FLOAT_EQ(k[1], r.t0);
    EXPECT_FLOAT_EQ(k[2], r.t2);
    EXPECT_FLOAT_EQ(k[3], r.t1);
    EXPECT_FLOAT_EQ(k[4], r.t3);
    // The argument is the brightness as a fraction of 10000 nits, so 1000 nits passes 0.1. Both
    // k[0] and m.v[0] derive from this one result.
    double p = ZarvoCompPq(r.nits * 0.0001);
    EXPECT_FLOAT_EQ(k[0], float(1.0 / p));
    EXPECT_EQ(m.v[0], int16_t(int32_t(p * 0.5 * 32767 + 0.5)));
    // Fixed point with 32767 standing for 1.0. The t0 values checked here exceed 1, so the
    // quotient fits 16 bits: at 80 nits 32767 / 1.488177 is about 22018.2 and is stored as 22018.
    EXPECT_EQ(m.v[1], int16_t(int32_t(32767.0 / r.t0 + 0.5)));
    // The half is added before a cast that cuts toward zero. At 80 nits the value is about
    // -12552.67, plus 0.5 is -12552.17, stored as -12552. The expectation has to repeat this exact
    // order, since rounding to nearest would give -12553.
    EXPECT_EQ(m.v[3], int16_t(int32_t(-(double(r.t2) / r.t0 * 32767.0) + 0.5)));
    EXPECT_EQ(m.v[5], r.nits);
  }
  // Rows 1000 and 1001 are equal; t0 and t1 fall, t2 and t3 rise with the nits.
  EXPECT_EQ(0, std::memcmp(g_zarvoCompNitsTable[1000], g_zarvoCompNitsTable[1001], 16));
  // Starting at 10 makes row 9, the one for 80 nits, the first row compared. The small tolerance
  // lets equal neighbours pass despite the last digits of the floats.
  for (uint32_t r = 10; r < ZCOMP_NITS_ROWS; ++r) {
    ASSERT_LE(g_zarvoCompNitsTable[r][0], g_zarvoCompNitsTable[r - 1][0] + 1e-6f) << r;
    ASSERT_GE(g_zarvoCompNitsTable[r][3], g_zarvoCompNitsTable[r - 1][3] - 1e-6f) << r;
  }
}

// ----------------------------------------------------------------------------------------------
// Open: refusals

TEST_F(ZarvoCompContextTest, RefusesWhatAFileCannotHold)
{
  ZarvoCompTrackDesc track = {1, 44100, 16, 2, 10, nullptr, SourceCallback};
  // Each case spoils one thing in options that are otherwise valid, so the message can be tied to
  // that single change. The lambdas capture nothing, which lets them be stored as plain function
  // pointers.
  struct Case {
    const char *what;
    void (*change)(ZarvoCompOptions *o, ZarvoCompTrackDesc *t);
    const char *message;
  } cases[] = {
      {"width 0", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->width = 0; }, "Zarvo can't"},
      {"height 0", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->height = 0; }, "Zarvo can't"},
      {"width 32768", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->width = 32768; },
       "Zarvo can't"},
      {"1000001 frames", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->frameCount = 1000001; },
       "Zarvo files hold at most 1000000"},
      {"numerator 0", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->rateNumerator = 0; },
       "The frame rate"},
      {"divisor 0", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->rateDivisor = 0; },
       "The frame rate"},
      {"257 tracks", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->trackCount = 257; },
       "Zarvo files hold at most 256"},
      {"text of 1021 bytes", [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) { o->textLength = 1021; },
       "The header text"},
      {"sound rate 0", [](ZarvoCompOptions *, ZarvoCompTrackDesc *t) { t->rate = 0; },
       "Sound track 1"},
      {"sound rate 65536", [](ZarvoCompOptions *, ZarvoCompTrackDesc *t) { t->rate = 65536; },
       "Sound track 1"},
      {"3 channels", [](ZarvoCompOptions *, ZarvoCompTrackDesc *t) { t->channels = 3; },
       "Sound track 1"},
      {"12 bits", [](ZarvoCompOptions *, ZarvoCompTrackDesc *t) { t->bits = 12; },
       "Sound track 1"},
      {"generation 1 with quality",
       [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) {
         // Quality is refused because of the generation, not its value, so the version has to be
         // changed along with it.
         o->version = 150;
         o->quality = 0.5f;
       },
       "The quality setting can only be used by Zarvo 2."},
      {"path too long for .tmp",
       [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) {
         // The option keeps a bare pointer, which must stay valid after this lambda returns and
         // until Open has run; a local string would already be gone.
         static std::string longPath;
         // Pads the path to exactly 252 characters, so that ".tmp" brings it to 256. The output
         // path must itself be shorter than that, because the padding length is an unsigned
         // subtraction.
         longPath = std::string(o->outputPath) + std::string(252 - std::strlen(o->outputPath), 'x');
         o->outputPath = longPath.c_str();
       },
       "Couldn't create temporary file."},
      {"folder missing",
       [](ZarvoCompOptions *o, ZarvoCompTrackDesc *) {
         static std::string missing;
         // Uses the not yet existing output file as if it were a folder, so creating the temporary
         // file fails at the path and not at the name.
         missing = std::string(o->outputPath) + "\\no\\such\\folder.zv";
         o->outputPath = missing.c_str();
       },
       "Couldn't create temporary file."},
  };
  // Larger than the refused length of 1021, so the text pointer covers the stated length in that
  // case as well.
  static char text[1100];
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    messages.all.clear();
    // A fresh copy per case, because the sound cases edit the descriptor and the next case needs a
    // valid one again.
    ZarvoCompTrackDesc t = track;
    ZarvoCompOptions o = Options(out);
    o.trackCount = 1;
    // There is one real descriptor behind this pointer even when a case sets trackCount to 257.
    // Open must therefore refuse the count before it walks the tracks.
    o.tracks = &t;
    o.text = text;
    k.change(&o, &t);
    EXPECT_EQ(Open(o), nullptr);
    // One refusal gives one message, at level 2. A second message would mean that Open went on
    // checking or working after it had decided to refuse.
    ASSERT_EQ(messages.all.size(), 1u);
    EXPECT_EQ(messages.all[0].first, 2);
    EXPECT_TRUE(messages.Has(k.message)) << messages.all[0].second;
    EXPECT_FALSE(FileExists(out + ".tmp"));
  }
  // The limits themselves are accepted.
  ZarvoCompTrackDesc t = track;
  t.rate = 65535;
  ZarvoCompOptions o = Options(out);
  o.width = o.height = 32767;
  o.version = 150;  // generation 1 keeps the planes small enough to allocate here
  o.frameCount = 1000000;
  o.textLength = 1020;
  o.text = text;
  o.trackCount = 1;
  o.tracks = &t;
  messages.all.clear();
  // The limits may still need more memory than the machine gives, so a null result is accepted
  // here as long as the message names memory and not one of the limits.
  ZarvoCompContext *c = Open(o);
  if (c) {
    ZarvoCompClose(c, 1);
  } else {
    EXPECT_TRUE(messages.Has("Out of memory!")) << "only memory may refuse the limits";
  }
}

// ----------------------------------------------------------------------------------------------
// Header and extension bytes

TEST_F(ZarvoCompContextTest, HeaderAndExtensionBytes)
{
  const char text[] = "thirteen byte";  // 13 bytes
  ZarvoColorMatrix matrix = {{100, -200, 300, -400, 500, -600, 700, -800, 900, -1000, 1100,
                              -1200}};
  // The text is stored in whole words: 13 bytes take 4 words and 4 bytes take 1. The HDR case thus
  // has 12 matrix bytes, 4 for the version word and 16 of text, 32 in all; the colour matrix case
  // has 24 + 4 + 4, also 32. Version 100 writes no extension, so its 13 bytes of text are dropped.
  struct Case {
    const char *what;
    int32_t version;
    uint32_t flags;
    bool matrix;
    uint32_t textLength;
    const char *magic;
    // The top byte counts the text words, which is why 13 bytes appear as 4 << 24. Some accepted
    // options are absent from this word: the plain case asks for ZCF_DEBLOCK, which the context
    // keeps in its flags, but the header shows ZCF_EXT alone.
    uint32_t videoFlags;
    uint32_t extensionBytes;  // matrix + version word + text words
    uint32_t matrixBytes;
  } cases[] = {
      {"HDR version 200 with 13 bytes of text", 200, ZCF_HDR | 2, false, 13, "QZ2m",
       ZCF_HDR | ZCF_EXT | (4u << 24), 32, 12},  // slice code 2 falls to 0 at height 48
      {"version 100", 100, ZCF_ALPHA | 3, false, 13, "ZRVi", ZCF_ALPHA, 0, 0},
      {"generation 1, later revision", 150, ZCF_GRAYSCALE | ZCF_ALPHA, false, 0, "ZRVk",
       ZCF_EXT | ZCF_GRAYSCALE | ZCF_ALPHA, 4, 0},
      {"colour matrix", 200, 0, true, 4, "QZ2k", ZCF_COLOR_MATRIX | (1u << 24), 32, 24},
      {"second audio kind", 200, ZCF_AUDIO2 | ZCF_ALPHA_OPTION, false, 0, "QZ2n",
       ZCF_AUDIO2 | ZCF_EXT, 4, 0},
      {"plain", 200, ZCF_VAQ | ZCF_DEBLOCK, false, 0, "QZ2j", ZCF_EXT, 4, 0},
  };
  ZarvoCompTrackDesc tracks[2] = {{7, 44100, 16, 2, 50, nullptr, SourceCallback},
                                  {9, 22050, 8, 1, 150, nullptr, SourceCallback}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZarvoCompOptions o = Options(out, 3);
    o.version = k.version;
    o.flags = k.flags;
    o.colorMatrix = k.matrix ? &matrix : nullptr;
    o.text = text;
    o.textLength = k.textLength;
    o.trackCount = 2;
    o.tracks = tracks;
    o.rateNumerator = 30000;
    o.rateDivisor = 1001;
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    // The checkpoint rewrites the header while the context stays open, so the bytes can be checked
    // before the first frame changes them.
    ASSERT_EQ(ZarvoCompCheckpoint(c), 1);
    std::vector<uint8_t> f = ReadFile(out + ".tmp");
    ASSERT_GE(f.size(), 44u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), k.magic);
    // Word 0 is a placeholder for the magic, which was compared as text above; the loop starts at
    // word 1. The size word leaves out the first 8 bytes, and word 2, the frames written, is still
    // 0.
    const uint32_t expectHeader[11] = {0, uint32_t(f.size() - 8), 0, 0, 3, 64, 48, 30000, 1001,
                                       k.videoFlags, 2};
    for (int i = 1; i < 11; ++i)
      EXPECT_EQ(U32(f, 4 * i), expectHeader[i]) << "header word " << i;
    // The reader works out the extension size from the magic and the flags alone. If it disagreed
    // with what was written, a reader would look for the track table in the wrong place.
    EXPECT_EQ(ZarvoExtensionBytes(U32(f, 0), U32(f, 36)), k.extensionBytes);
    size_t p = 44;
    if (k.matrixBytes == 12) {
      EXPECT_EQ(0, std::memcmp(&f[p], &c->hdrMatrix, 12));
    }
    if (k.matrixBytes == 24) {
      EXPECT_EQ(0, std::memcmp(&f[p], &matrix, 24));
    }
    p += k.matrixBytes;
    if (k.extensionBytes) {
      EXPECT_EQ(U32(f, p), 0x87E70800u);
      uint32_t words = (k.textLength + 3) / 4;
      EXPECT_EQ(0, std::memcmp(&f[p + 4], text, k.textLength));
      for (uint32_t i = k.textLength; i < words * 4; ++i)
        EXPECT_EQ(f[p + 4 + i], 0) << "text padding";
      p += 4 + words * 4;
    }
    ASSERT_EQ(p, 44 + k.extensionBytes);
    EXPECT_EQ(c->trackTablePosition, p);
    // The table is three arrays in a row, not one record per track: largest decoded sizes (0
    // before any sound), rates, then ids. The top bits of a rate word describe the track:
    // 0x40000000 for 16 bits, 0x20000000 for stereo, and 0x10000000 or 0x80000000 depending on the
    // fifth descriptor field, here 50 and 150. So 16-bit stereo with 50 adds 0x70000000.
    const uint32_t tables[6] = {0, 0, 44100 + 0x70000000u, 22050 + 0x80000000u, 7, 9};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(U32(f, p + 4 * i), tables[i]) << "track table word " << i;
    // Three announced frames have four index entries, the extra one for the end of the last frame.
    // They exist as zeros from the start, so the first frame can be written right after them.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(U32(f, p + 24 + 4 * i), 0u) << "index entry " << i;
    EXPECT_EQ(f.size(), p + 24 + 16);
    ZarvoFileHeader h;
    // A correct header with zero frames is still refused by the parser, so a player cannot open
    // the file until a frame has been written and a checkpoint has stored the count.
    EXPECT_EQ(ZarvoParseFileHeader(f.data(), &h), 0) << "no frames written yet";
    EXPECT_STREQ(ZarvoGetError(), "The file doesn't contain any compressed frames yet.");
    ZarvoCompClose(c, 1);
  }
}

// ----------------------------------------------------------------------------------------------
// Frame submission and the budget

TEST_F(ZarvoCompContextTest, LongQueueWaitsForTheLastFrame)
{
  ZarvoCompOptions o = Options(out, 5);
  // A queue of 8 cannot fill with 5 frames, so the arrival of the last announced frame is what
  // starts the compression. Each frame still sits in the slot it was submitted to, hence slot i
  // for frame i.
  o.previewFrames = 8;
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g_script.calls.size(), 0u) << "nothing is compressed before frame " << i + 1;
    SubmitPicture(c, 3000, 100000, 0, i);
  }
  ASSERT_EQ(g_script.calls.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g_script.calls[i].frame, i);
    EXPECT_EQ(g_script.calls[i].slot, i);
  }
  EXPECT_EQ(c->framesWritten, 5u);
  EXPECT_EQ(messages.progressFrames, (std::vector<int32_t>{0, 1, 2, 3, 4}))
      << "the final flush reports each frame in turn";
  SubmitPicture(c, 3000, 100000, 0, 9);  // one more than announced is ignored
  EXPECT_EQ(g_script.calls.size(), 5u);
  EXPECT_GT(ZarvoCompClose(c, 0), 0u);
}

TEST_F(ZarvoCompContextTest, ShortQueueCompressesThePreviousFrame)
{
  ZarvoCompOptions o = Options(out, 4);
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  SubmitPicture(c, 3000, 100000, 0, 0);
  EXPECT_EQ(g_script.calls.size(), 0u);
  SubmitPicture(c, 3000, 100000, 0, 0);  // the same picture again
  ASSERT_EQ(g_script.calls.size(), 1u);
  // Once the first frame is written, the waiting one moves down, so slot 0 now holds the second
  // submission and its estimate.
  EXPECT_EQ(c->slotEstimate[0], 0u) << "an unchanged frame is estimated against its predecessor";
  SubmitPicture(c, 3000, 100000, 0, 1);
  ASSERT_EQ(g_script.calls.size(), 2u);
  EXPECT_GT(c->slotEstimate[0], 0u);
  SubmitPicture(c, 3000, 100000, 0, 2);
  ASSERT_EQ(g_script.calls.size(), 4u) << "the last frame flushes the queue";
  EXPECT_GT(g_script.calls[0].estimate, 1000u) << "the first frame is measured whole";
  EXPECT_EQ(g_script.calls[1].estimate, 0u);
  // Frames 0 to 2 are each compressed from slot 0, because the queue moves down after a write. The
  // final flush then goes on to slot 1 for frame 3, giving slots 0, 0, 0, 1.
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(g_script.calls[i].slot, i < 2 ? 0u : i - 2);
  ZarvoCompClose(c, 0);
}

TEST_F(ZarvoCompContextTest, BudgetFloorsAndCaps)
{
  // The floor is a share of the request of 10000: 1/20 or 500 in generation 2, 1/10 or 1000 in
  // generation 1. Generation 1 applies the peak after its floor, so a peak of 800 wins over 1000.
  struct Case {
    const char *what;
    int32_t version;
    uint32_t peak;
    uint32_t expect;
  } cases[] = {
      {"generation 2, empty budget", 200, 100000, 500},
      {"generation 1, empty budget", 100, 100000, 1000},
      {"generation 1, capped by its peak", 100, 800, 800},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Clears the recorded calls before the script is set; doing it after the next line would wipe
    // the size given there.
    Install();
    // The first frame overspends so much that the balance is clamped to minus the requests.
    g_script.sizeForFrame = {400000};
    ZarvoCompOptions o = Options(out, 3);
    o.version = k.version;
    o.width = 256;  // large enough output buffers for the overspending first frame
    o.height = 192;
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    Feed(c, 2, 10000, k.peak);
    // Spending 400000 bytes on the first frame would leave a far deeper debt. The clamp stops at
    // the two requests made so far, 2 * 10000, so one huge frame cannot starve the rest of the
    // file without limit.
    EXPECT_EQ(c->rateBalance, -20000);
    SubmitPicture(c, 10000, k.peak, 0, 5);
    ASSERT_EQ(g_script.calls.size(), 3u);
    // The debt cancels the requests of both waiting frames, so their share is zero and the floor
    // decides.
    EXPECT_EQ(g_script.calls[1].budget, k.expect);
    EXPECT_EQ(g_script.calls[2].budget, k.expect);
    ZarvoCompClose(c, 1);
  }
}

TEST_F(ZarvoCompContextTest, KeyFrameBonusFollowsRequestsAndIgnoresPeaks)
{
  for (bool bonus : {true, false}) {
    SCOPED_TRACE(bonus ? "bonus on" : "bonus off");
    Install();
    ZarvoCompOptions o = Options(out, 4);
    // The queue covers the whole file, so the first frame is budgeted with all four requests known
    // and the shares can be worked out exactly.
    o.previewFrames = 4;
    o.keyDataRate = bonus ? 25000 : 0;  // 25 frames per second: 1001 bytes per key frame
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->keyBonus, bonus ? 1001u : 0u);
    // The first frame is the requested key frame. Its peak of 10 bytes is far below any share,
    // which makes it plain whether peaks are applied.
    SubmitPicture(c, 1000, 10, 1, 0);
    Feed(c, 3, 1000, 10, 1);
    ASSERT_EQ(g_script.calls.size(), 4u);
    if (bonus) {
      // Weights 2001, 1000, 1000, 1000 share a budget of 5001; the first frame spends 2004.
      EXPECT_EQ(g_script.calls[0].budget, 2001u);
      // What the first frame overspends is taken from the others: 5001 - 2004 leaves 2997, and
      // three equal weights get 999 each.
      EXPECT_EQ(g_script.calls[1].budget, 999u);
      for (const EncodeCall &call : g_script.calls)
        EXPECT_GT(call.budget, 10u) << "peaks do not cap";
    } else {
      // The peak cuts the share to 10, then the floor lifts it to 1000 / 20 = 50. In generation 2
      // the floor therefore comes last and may exceed the peak, the opposite of the generation 1
      // case in BudgetFloorsAndCaps.
      for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(g_script.calls[i].budget, 50u) << "capped at the peak, raised to 1/20";
    }
    ZarvoCompClose(c, 1);
  }
}

TEST_F(ZarvoCompContextTest, KeyIntervalAndPromotion)
{
  g_script.resultForFrame = {1, 5, 1, 1, 1, 1, 1};  // frame 1 became a key frame by itself
  ZarvoCompOptions o = Options(out, 7);
  o.keyInterval = 3;
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  Feed(c, 7, 2000, 100000);
  ASSERT_EQ(g_script.calls.size(), 7u);
  // An interval of 3 asks for keys at frames 2 and 5. The key frame the encoder made by itself at
  // frame 1 does not restart the count.
  const uint32_t keys[7] = {0, 0, 1, 0, 0, 1, 0};
  for (uint32_t i = 0; i < 7; ++i)
    EXPECT_EQ(g_script.calls[i].key, keys[i]) << "frame " << i;
  // Frames start at multiples of four, which leaves the low bits of an entry free, and bit 0 marks
  // a key frame. It is set both for requested keys and for result 5, so frame 1 is marked although
  // no key was asked for.
  const uint32_t indexKeys[7] = {0, 1, 1, 0, 0, 1, 0};
  for (uint32_t i = 0; i < 7; ++i)
    EXPECT_EQ(c->frameIndex[i] & 1, indexKeys[i]) << "index entry " << i;
  ZarvoCompClose(c, 0);
  // Without tracks the index follows the 44-byte header and the 4-byte version word directly. The
  // eighth entry is the end of frame 6.
  std::vector<uint64_t> index = ReaderIndex(ReadFile(out), 44 + 4);
  ASSERT_EQ(index.size(), 8u);
  for (uint32_t i = 0; i < 7; ++i)
    EXPECT_EQ(index[i] & 1, indexKeys[i]);
}

TEST_F(ZarvoCompContextTest, EncoderFailureStopsTheQueue)
{
  // A result of 0 is a failure. Frame 0 succeeds on the second submission, and frame 1 fails on
  // the third.
  g_script.resultForFrame = {1, 0};
  ZarvoCompOptions o = Options(out, 6);
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  Feed(c, 3, 2000, 100000);
  EXPECT_EQ(c->failed, 1);
  EXPECT_EQ(c->framesWritten, 1u);
  size_t calls = g_script.calls.size();
  Feed(c, 3, 2000, 100000);
  EXPECT_EQ(g_script.calls.size(), calls) << "a failed context takes no more frames";
  // The size is reported although both the temporary file and the output are gone, so a nonzero
  // result alone does not tell the caller that a file exists.
  EXPECT_GT(ZarvoCompClose(c, 0), 0u);
  EXPECT_FALSE(FileExists(out + ".tmp"));
  EXPECT_FALSE(FileExists(out));
  EXPECT_EQ(g_script.freed, 1u);
}

TEST_F(ZarvoCompContextTest, CancelFromTheProgressCallback)
{
  // Progress is reported while a frame is being handled, so the second report belongs to frame 1.
  // That frame is completed and the later submissions compress nothing.
  messages.cancelAtProgress = 2;
  ZarvoCompOptions o = Options(out, 6);
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  Feed(c, 6, 2000, 100000);
  EXPECT_EQ(c->cancelled, 1);
  EXPECT_EQ(c->framesWritten, 2u) << "the frame in hand is still written";
  EXPECT_EQ(g_script.calls.size(), 2u);
  // The caller closes with cancel = 1 to drop the file; without it the frames so far are kept.
  ZarvoCompClose(c, 0);
  // Offset 8 holds the frames written. The file stays usable with 2 of the 6 announced frames.
  EXPECT_EQ(U32(ReadFile(out), 8), 2u);
}

TEST_F(ZarvoCompContextTest, SubmissionPicksTheConversion)
{
  // Top row white, the rest black: which row lands on top shows whether rows were flipped.
  std::vector<uint8_t> px(64 * 48 * 4, 0);
  std::memset(px.data(), 255, 64 * 4);
  std::vector<float> fp(64 * 48 * 4, 0.0f);
  for (uint32_t i = 0; i < 64 * 4; ++i)
    fp[i] = 1.0f;
  // Version 100 passes bottomUp as 1 yet the white row stays on top, while versions 150 and 200
  // follow the switch. The white level also tells the ranges apart: 235 and 16 against 255 and 0.
  struct Case {
    int32_t version;
    uint32_t flags;
    bool floats;
    int bottomUp;
    uint8_t top, bottom;  // Y of picture rows 0 and 47
  } cases[] = {
      {100, 0, false, 1, 235, 16},   // studio range, switches ignored
      {150, 0, false, 0, 255, 0},    // full range
      {200, 0, false, 1, 0, 255},    // full range, bottom-up
      {200, 0, true, 1, 0, 255},     // float pixels
      {200, ZCF_HDR, true, 0, 255, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.version << " " << k.floats << " " << k.bottomUp);
    ZarvoCompOptions o = Options(out, 3);
    o.version = k.version;
    o.flags = k.flags;
    o.maxNits = 80;  // 1.0 is the HDR peak, so white fills the Y plane
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    const void *pixels = k.floats ? static_cast<const void *>(fp.data()) : px.data();
    // The pitch is in bytes: four floats make 16 bytes per pixel, four bytes make 4. With no
    // ZarvoCompEndFrame after it, nothing has been compressed and slot 0 still holds the converted
    // picture.
    ZarvoCompSubmitFrame(c, 1000, 1000, 0, pixels, k.floats ? 64 * 16 : 64 * 4, k.bottomUp,
                         k.floats, 0);
    const uint8_t *y = c->planes[ZPLANE_Y][0];
    EXPECT_EQ(y[0], k.top);
    // Rows are lumaWidth apart, and the plane can be taller than the picture (64 rows for height
    // 48), so row 47 is the last picture row and not the last plane row.
    EXPECT_EQ(y[47 * c->lumaWidth + 5], k.bottom);
    ZarvoCompClose(c, 1);
  }
}

TEST_F(ZarvoCompContextTest, GenerationOneFrameLayout)
{
  for (uint32_t flags : {uint32_t(ZCF_ALPHA), uint32_t(ZCF_GRAYSCALE)}) {
    SCOPED_TRACE(flags);
    Install();
    ZarvoCompOptions o = Options(out, 2);
    o.version = 150;
    o.flags = flags;
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    uint32_t caps[4];
    // Copied now because the context is gone after the close, and the test encoder's output is
    // limited by these buffer sizes.
    std::memcpy(caps, c->outputBytes, sizeof caps);
    Feed(c, 2, 1001, 100000);
    ASSERT_EQ(ZarvoCompClose(c, 0) > 0, true);
    std::vector<uint8_t> f = ReadFile(out);
    const size_t indexAt = 44 + 4;
    for (uint32_t k = 0; k < 2; ++k) {
      // The test encoder's plane sizes for the frame's budget.
      uint32_t b = g_script.calls[k].budget;
      // In order luma, Cr, Cb, alpha. A budget of 1001 gives 501, 248, 248 and 335: the two chroma
      // sizes are multiples of four, the others need padding before the next block.
      uint32_t parts[4] = {b / 2 + 1, b / 4 & ~3u, b / 4 & ~3u, b / 3 + 2};
      for (int i = 0; i < 4; ++i)
        parts[i] = std::min(parts[i], caps[i]);
      size_t p = U32(f, indexAt + 4 * k) & ~3u;
      if (flags & ZCF_ALPHA) {
        // The length word includes itself and the padding: 335 alpha bytes become 336 + 4 = 340,
        // so adding the word to p lands on the next block.
        EXPECT_EQ(U32(f, p), ((parts[3] + 3) & ~3u) + 4) << "alpha length word";
        EXPECT_EQ(f[p + 4], uint8_t((k + 3) * 7)) << "alpha data follows its word";
        p += U32(f, p);
      }
      EXPECT_EQ(U32(f, p), ((parts[0] + 3) & ~3u) + 4) << "luma length word";
      // The test encoder fills byte j of plane i in frame k with (k + i) * 7 + j. The luma data
      // starts after its length word, so p + 5 is luma byte 1.
      EXPECT_EQ(f[p + 5], uint8_t(k * 7 + 1));
      p += U32(f, p);
      if (!(flags & ZCF_GRAYSCALE)) {
        EXPECT_EQ(f[p + 1], uint8_t((k + 1) * 7 + 1)) << "Cr directly after the luma";
        p += parts[1];
        EXPECT_EQ(f[p + 1], uint8_t((k + 2) * 7 + 1)) << "Cb directly after Cr";
        p += parts[2];
      }
      // The next entry must equal the aligned end of this frame, which shows that nothing lies
      // between the frames. For the second frame this checks the closing entry.
      EXPECT_EQ(U32(f, indexAt + 4 * (k + 1)) & ~3u, (p + 3) & ~size_t(3)) << "frame " << k;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Sound packets

struct Packet {
  // n counts the bytes after its own word: the decoded size and the blocks. A frame without sound
  // has n = 0 and no decoded size word.
  uint32_t n, decoded;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // (PCM bytes, byte sum)
};

// Walks frame k's packets by the index of a finished file.
std::vector<Packet> Packets(const std::vector<uint8_t> &f, size_t indexAt, uint32_t frame,
                            uint32_t tracks)
{
  size_t p = U32(f, indexAt + 4 * frame) & ~3u;
  std::vector<Packet> out;
  for (uint32_t t = 0; t < tracks; ++t) {
    Packet k{U32(f, p), 0, {}};
    if (k.n) {
      k.decoded = U32(f, p + 4);
      // Blocks start after two words and take 8 bytes each. Two blocks give n = 4 + 16 = 20: they
      // sit at p + 8 and p + 16, and the next packet starts at p + 24.
      for (size_t b = p + 8; b < p + 4 + k.n; b += 8)
        k.blocks.push_back({U32(f, b), U32(f, b + 4)});
    }
    p += 4 + k.n;
    out.push_back(k);
  }
  return out;
}

TEST_F(ZarvoCompContextTest, SoundPacketsTopUpToTheLeadAndEndWithTheVideo)
{
  // 8000 Hz mono: 16000 bytes per second, 640 per frame at 25 fps, a lead of 12000 bytes.
  Source longSource, shortSource, liar;
  longSource.pcm.assign(200000, 3);
  shortSource.pcm.assign(3000, 5);  // runs dry early: silence continues it
  // It has no PCM at all and just claims 7000 bytes per call, more than the 1024-byte block
  // offered. The claim has to be cut to what was asked, or its totals would not match the other
  // tracks.
  liar.overReport = 7000;           // claims more than it was offered
  ZarvoCompTrackDesc tracks[3] = {{1, 8000, 16, 1, 20, &longSource, SourceCallback},
                                  {2, 8000, 16, 1, 120, &shortSource, SourceCallback},
                                  {3, 8000, 16, 1, 20, &liar, SourceCallback}};
  g_audioBlockBytes = 1024;
  ZarvoCompOptions o = Options(out, 40);
  o.trackCount = 3;
  o.tracks = tracks;
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  // 40 frames of 640 bytes: sound is planned to the length of the video, not to what the source
  // holds.
  EXPECT_EQ(c->tracks[0].bytesLeft, 25600u);
  EXPECT_EQ(c->tracks[0].leadBytes, 12000u);
  Feed(c, 40, 2000, 100000);
  ASSERT_EQ(ZarvoCompClose(c, 0) > 0, true);
  EXPECT_EQ(g_audioClosed, g_audioOpened);

  std::vector<uint8_t> f = ReadFile(out);
  // Three tracks take 3 * 12 = 36 bytes of tables before the index.
  const size_t tables = 44 + 4, indexAt = tables + 36;
  uint32_t total[3] = {0, 0, 0}, largest[3] = {0, 0, 0};
  for (uint32_t k = 0; k < 40; ++k) {
    std::vector<Packet> packets = Packets(f, indexAt, k, 3);
    for (uint32_t t = 0; t < 3; ++t) {
      uint32_t pcm = 0;
      for (auto &b : packets[t].blocks)
        pcm += b.first;
      if (packets[t].n) {
        // A block may carry more PCM than the packet counts as decoded, so the two sums need not
        // be equal; counting more than was coded would be wrong.
        EXPECT_LE(packets[t].decoded, pcm);
      }
      total[t] += packets[t].decoded;
      largest[t] = std::max(largest[t], packets[t].decoded);
      // Delivered sound stays within one block of 0.75 s ahead of the frame.
      EXPECT_LE(total[t], std::min(25600u, k * 640 + 12000 + 1024)) << "frame " << k;
      for (auto &b : packets[t].blocks)
        EXPECT_LE(b.first, 1024u);
    }
    // Sound is coded in whole blocks, so reaching the lead of 12000 bytes takes 12 blocks of 1024,
    // which is 12288.
    if (k == 0) {
      EXPECT_EQ(packets[0].decoded, 12288u) << "the first frame carries the lead";
    }
  }
  EXPECT_EQ(total[0], 25600u) << "sound runs exactly to the video's end";
  EXPECT_EQ(total[1], 25600u) << "a dry source is continued with silence";
  EXPECT_EQ(total[2], 25600u);
  // The table tells a player the largest decoded amount in one frame of each track. It is known
  // only after the last frame, so it was zero at the start.
  for (uint32_t t = 0; t < 3; ++t)
    EXPECT_EQ(U32(f, tables + 4 * t), largest[t]);
  EXPECT_EQ(U32(f, tables + 12), 8000u + 0x50000000u);
  EXPECT_EQ(U32(f, tables + 16), 8000u + 0xC0000000u);
  EXPECT_EQ(U32(f, tables + 32), 3u);
  for (uint32_t asked : liar.asked)
    EXPECT_LE(asked, 1024u);
}

// ----------------------------------------------------------------------------------------------
// Writer lock, checkpoints and close

TEST_F(ZarvoCompContextTest, RewriteGivesUpAfter250msWhileAFrameIsWritten)
{
  ZarvoCompOptions o = Options(out, 10);
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  uint32_t t0 = TimerMsRead();
  // Rewriting is allowed before the first frame, and the time check shows that the 250 ms wait
  // applies only when the lock is held.
  EXPECT_EQ(ZarvoCompRewriteHeader(c), 1);
  EXPECT_LT(TimerMsRead() - t0, 200u) << "nothing holds the lock";
  Feed(c, 3, 2000, 100000);
  EXPECT_EQ(c->framesWritten, 2u);
  // Taken before the failed attempt: two frames are written, but the header on disk has not been
  // rewritten since. Giving up must leave these bytes unchanged.
  std::vector<uint8_t> before = ReadFile(out + ".tmp");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  {
    // This thread stands in for a frame being written: it takes the writer lock and keeps it until
    // told to let go. The 5-second timeouts keep a failing test from hanging.
    velktest::Thread writer([&] {
      ZarvoCompWriterEnter(c);
      SetEvent(holding);
      WaitForSingleObject(release, 5000);
      ZarvoCompWriterLeave(c);
    });
    // Without this wait the checkpoint could run before the lock is taken and succeed at once.
    WaitForSingleObject(holding, 5000);
    t0 = TimerMsRead();
    EXPECT_EQ(ZarvoCompCheckpoint(c), 0);
    uint32_t waited = TimerMsRead() - t0;
    // The lower limit is the rule being tested. The upper one is loose so that a busy machine does
    // not fail the test.
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 2000u);
    // Back at 0 after giving up, as it is after the successful rewrite at the start, so this is
    // not a tally of rewrites. The checkpoint after the release succeeds.
    EXPECT_EQ(c->rewriteCount, 0);
    SetEvent(release);
  }
  EXPECT_EQ(ReadFile(out + ".tmp"), before) << "the header keeps its previous values";
  EXPECT_EQ(ZarvoCompCheckpoint(c), 1);
  EXPECT_EQ(U32(ReadFile(out + ".tmp"), 8), 2u);
  CloseHandle(release);
  CloseHandle(holding);
  ZarvoCompClose(c, 1);
}

TEST_F(ZarvoCompContextTest, CheckpointMakesTheGrowingFileReadable)
{
  ZarvoCompTrackDesc track = {4, 11025, 16, 2, 30, nullptr, SourceCallback};
  Source source;
  source.pcm.assign(1 << 20, 1);
  track.user = &source;
  ZarvoCompOptions o = Options(out, 30);
  o.trackCount = 1;
  o.tracks = &track;
  o.previewFrames = 3;
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  Feed(c, 9, 1500, 100000);
  // Nine frames went in and the queue of 3 still holds the last two.
  ASSERT_EQ(c->framesWritten, 7u);
  ASSERT_EQ(ZarvoCompCheckpoint(c), 1);  // as the compressor does before starting a preview
  std::vector<uint8_t> f = ReadFile(out + ".tmp");
  ZarvoFileHeader h;
  ASSERT_EQ(ZarvoParseFileHeader(f.data(), &h), 1) << ZarvoGetError();
  EXPECT_EQ(h.framesWritten, 7u);
  EXPECT_EQ(h.frameCount, 30u);
  EXPECT_EQ(h.sizeLess8 + 8, f.size());
  EXPECT_EQ(h.largestFrame, c->largestFrame);
  const size_t tables = 44 + 4, indexAt = tables + 12;
  std::vector<uint64_t> index = ReaderIndex(f, indexAt);
  ASSERT_EQ(index.size(), 8u);
  EXPECT_EQ(index[0] & ~3ull, indexAt + 31 * 4) << "frames follow the index directly";
  EXPECT_EQ(index[7] & ~3ull, f.size());
  // Each frame: the sound packet, then the encoder's bytes.
  for (uint32_t k = 0; k < 7; ++k) {
    // One track means one packet before the video, and 4 + n bytes skip it. The video's byte 5
    // follows the test encoder's pattern for frame k.
    size_t p = index[k] & ~3ull;
    size_t video = p + 4 + U32(f, p);
    EXPECT_EQ(f[video + 5], uint8_t(k * 7 + 5)) << "frame " << k;
  }
  EXPECT_EQ(U32(f, tables), c->tracks[0].largestDecoded);
  // Entry 7 is the end of the seventh frame and so is already filled; entry 8 is the first
  // untouched one.
  EXPECT_EQ(U32(f, indexAt + 8 * 4), 0u) << "frames not yet written have no entry";

  // A player opens the growing file as players do when the path alone is refused (the writer
  // holds it open): with shared read and write access, through its handle.
  HANDLE file = CreateFileA((out + ".tmp").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HZARVO player = ZarvoOpen(file, ZOF_OS_HANDLE | ZOF_NO_BACKGROUND_IO);
  ASSERT_NE(player, nullptr) << ZarvoGetError();
  for (uint32_t k = 0; k < 7; ++k) {
    ZarvoReadFrameData(player);
    ZarvoHandleInfo info;
    ASSERT_EQ(ZarvoGetHandleInfo(player, &info), 1);
    EXPECT_EQ(info.framesWritten, 7u);
    // The player counts frames from 1 while the index counts from 0.
    ASSERT_EQ(info.currentFrame, k + 1);
    ASSERT_EQ(info.readError, 0u);
    size_t start = index[k] & ~3ull, end = index[k + 1] & ~3ull;
    ASSERT_EQ(info.frameSize, end - start);
    ASSERT_NE(info.frameData, nullptr);
    EXPECT_EQ(0, std::memcmp(info.frameData, &f[start], end - start)) << "frame " << k + 1;
    // Stops stepping at the last written frame, because the file announces 30 but holds data for
    // 7.
    if (k + 1 < 7)
      ZarvoNextFrame(player);
  }
  ZarvoClose(player);
  // The handle was passed in with ZOF_OS_HANDLE and is closed here by its owner, after the player
  // that read through it.
  CloseHandle(file);
  Feed(c, 21, 1500, 100000, 9);
  EXPECT_GT(ZarvoCompClose(c, 0), 0u);
  std::vector<uint8_t> done = ReadFile(out);
  ASSERT_EQ(ZarvoParseFileHeader(done.data(), &h), 1);
  EXPECT_EQ(h.framesWritten, 30u);
}

TEST_F(ZarvoCompContextTest, PreviewCheckpointsWhileFramesAreWritten)
{
  ZarvoCompTrackDesc track = {4, 22050, 16, 2, 30, nullptr, SourceCallback};
  Source source;
  source.pcm.assign(1 << 22, 9);
  track.user = &source;
  ZarvoCompOptions o = Options(out, 60);
  o.trackCount = 1;
  o.tracks = &track;
  o.previewFrames = 4;
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  // The loop in the other thread must see this change while it runs, so the flag is volatile to
  // keep it from being read once and cached.
  volatile bool done = false;
  int rewrites = 0;
  {
    velktest::Thread preview([&] {
      while (!done) {
        // A checkpoint returns 1 when it rewrote the header and 0 when it gave up, so the sum
        // counts the successes. Some may fail while frames are being written.
        rewrites += ZarvoCompCheckpoint(c);
        Sleep(2);
      }
    });
    // One frame is held back so that the flush of the queue and the final header come after the
    // preview loop has been told to stop.
    Feed(c, 59, 3000, 100000);
    done = true;
  }
  EXPECT_GT(rewrites, 0);
  SubmitPicture(c, 3000, 100000, 0, 59);
  ASSERT_GT(ZarvoCompClose(c, 0), 0u);
  std::vector<uint8_t> f = ReadFile(out);
  ZarvoFileHeader h;
  ASSERT_EQ(ZarvoParseFileHeader(f.data(), &h), 1) << ZarvoGetError();
  EXPECT_EQ(h.framesWritten, 60u);
  EXPECT_EQ(h.sizeLess8 + 8, f.size());
  std::vector<uint64_t> index = ReaderIndex(f, 44 + 4 + 12);
  ASSERT_EQ(index.size(), 61u);
  // The end of the last frame is the end of the file, so the checkpoints neither moved nor
  // overwrote frame data.
  EXPECT_EQ(index[60], f.size());
}

TEST_F(ZarvoCompContextTest, CloseRenamesOverAnExistingOutput)
{
  { std::ofstream(out, std::ios::binary) << "old output"; }
  ZarvoCompContext *c = Open(Options(out, 3));
  ASSERT_NE(c, nullptr);
  Feed(c, 3, 2000, 100000);
  uint64_t size = ZarvoCompClose(c, 0);
  std::vector<uint8_t> f = ReadFile(out);
  EXPECT_EQ(size, f.size());
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "QZ2j");
  EXPECT_EQ(U32(f, 8), 3u);
  EXPECT_FALSE(FileExists(out + ".tmp"));
  EXPECT_TRUE(messages.all.empty());
}

TEST_F(ZarvoCompContextTest, CancelDeletesAndStillReportsTheSize)
{
  { std::ofstream(out, std::ios::binary) << "old output"; }
  ZarvoCompContext *c = Open(Options(out, 6));
  ASSERT_NE(c, nullptr);
  Feed(c, 4, 2000, 100000);
  // A cancelled close still returns the bytes written, though the temporary file is deleted and an
  // existing output is left alone.
  EXPECT_GT(ZarvoCompClose(c, 1), 100u);
  EXPECT_FALSE(FileExists(out + ".tmp"));
  std::vector<uint8_t> f = ReadFile(out);
  EXPECT_EQ(std::string(f.begin(), f.end()), "old output");
  EXPECT_EQ(ZarvoCompClose(nullptr, 0), 0u);
}

TEST_F(ZarvoCompContextTest, LockedOutputKeepsTheTemporaryFile)
{
  { std::ofstream(out, std::ios::binary) << "old output"; }
  // Sharing for reading alone blocks deletion and replacement while this handle is open, so the
  // rename at close must fail.
  HANDLE locked = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  ZarvoCompContext *c = Open(Options(out, 3));
  ASSERT_NE(c, nullptr);
  Feed(c, 3, 2000, 100000);
  EXPECT_GT(ZarvoCompClose(c, 0), 0u);
  CloseHandle(locked);
  EXPECT_EQ(Text(out), "old output");
  ASSERT_TRUE(FileExists(out + ".tmp"));
  // The header was finished before the rename was tried, so the file that stays behind is complete
  // and the user loses nothing but the name.
  EXPECT_EQ(U32(ReadFile(out + ".tmp"), 8), 3u) << "the finished file is the temporary one";
  ASSERT_EQ(messages.all.size(), 1u);
  EXPECT_EQ(messages.all[0].second, "Zarvo couldn't overwrite, '" + out +
                                        "', so the new Zarvo file is called: '" + out + ".tmp'.");
}

volatile int g_failWrites;
// Stands in for StreamSysWrite. On failure it returns success but reports half the bytes, as a
// full disk may, so the writer has to compare the count as well as the result.
int FailingWrite(void *handle, const void *data, uint32_t count, uint32_t *written)
{
  if (g_failWrites) {
    *written = count / 2;
    return 1;
  }
  // WriteFile needs a DWORD pointer, a different type from uint32_t, so the count goes through a
  // local.
  DWORD n = 0;
  BOOL ok = WriteFile(handle, data, count, &n, nullptr);
  *written = n;
  return ok ? 1 : 0;
}

TEST_F(ZarvoCompContextTest, WriteFailureAtCloseKeepsTheOldOutput)
{
  { std::ofstream(out, std::ios::binary) << "old output"; }
  // The write function is global, so the original is kept and put back before the checks at the
  // end.
  StreamSysWriteFn saved = StreamSysWrite;
  StreamSysWrite = FailingWrite;
  // Creating the file and writing the first frames must work, so failures are switched on later.
  g_failWrites = 0;
  ZarvoCompContext *c = Open(Options(out, 5));
  ASSERT_NE(c, nullptr);
  Feed(c, 4, 2000, 100000);
  g_failWrites = 1;  // the disk fills up during the last flush and the final header
  SubmitPicture(c, 2000, 100000, 0, 4);
  // Unlike a cancel, a failed write returns 0. The old output survives because the new file
  // replaces it only after a complete close.
  EXPECT_EQ(ZarvoCompClose(c, 0), 0u);
  g_failWrites = 0;
  StreamSysWrite = saved;
  EXPECT_EQ(Text(out), "old output");
  EXPECT_FALSE(FileExists(out + ".tmp"));
  EXPECT_TRUE(messages.Has("Error writing to disk"));
}

TEST_F(ZarvoCompContextTest, ConstantAlphaIsDroppedAtClose)
{
  g_script.frameWord = 0x7F080000u;  // every frame: constant alpha 127
  ZarvoCompOptions o = Options(out, 3);
  o.flags = ZCF_ALPHA;
  ZarvoCompContext *c = Open(o);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->alphaTracker, 1u);
  Feed(c, 3, 2000, 100000);
  ZarvoCompClose(c, 0);
  // Offset 36 is the header's flags word. Alpha was requested at open, but if it is the same
  // throughout, readers gain nothing from it and the flag is removed when the header is finished.
  EXPECT_EQ(U32(ReadFile(out), 36) & ZCF_ALPHA, 0u);
  EXPECT_TRUE(messages.Has("@The input file had a constant alpha value (value 127)"));
}

TEST_F(ZarvoCompContextTest, HdrInputFindings)
{
  // A null message means that the close must stay silent: the 10000-nit input goes beyond the 1000
  // that was passed in. Black input and input peaking below the setting are both reported.
  struct Case {
    float level;  // grey in input units (1.0 = 80 nits)
    const char *message;
  } cases[] = {{0.0f, "@Zarvo never found any HDR data"},
               {10000.0f / 80.0f, nullptr},
               {600.0f / 80.0f, "@The input file had a max nits of 490 and you passed in 1000."}};
  for (const Case &k : cases) {
    messages.all.clear();
    ZarvoCompOptions o = Options(out, 2);
    o.flags = ZCF_HDR;
    o.maxNits = 1000;
    ZarvoCompContext *c = Open(o);
    ASSERT_NE(c, nullptr);
    std::vector<float> px(size_t(64) * 48 * 4, k.level);
    for (int i = 0; i < 2; ++i) {
      // The frame is submitted directly because SubmitPicture makes its own gradient. Each
      // submission needs its ZarvoCompEndFrame, and with two frames the second one completes the
      // file.
      ZarvoCompSubmitFrame(c, 2000, 100000, 0, px.data(), 64 * 16, 0, 1, 0);
      ZarvoCompEndFrame(c);
    }
    // Read before the close, which ends the context; it serves to label a failure.
    uint32_t highest = c->highestHdr;
    ZarvoCompClose(c, 0);
    SCOPED_TRACE(highest);
    if (k.message)
      EXPECT_TRUE(messages.Has(k.message));
    else
      EXPECT_TRUE(messages.all.empty());
  }
}

}  // namespace
