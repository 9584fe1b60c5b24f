// Writes the fuzz targets' starting inputs into <folder>/<target>/: well-formed files and frames
// made by the tests' own writers, laid out as each target reads its input.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/media/mov_kit.h"
#include "tests/prores/streamgen.h"
#include "tests/zarvo/gen1_plane_writer.h"
#include "tests/zarvo/gen2_frame_gen.h"
#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/zarvo.h"

namespace {

std::string g_root;
// Counts across all targets, so file names are unique over the whole run and depend on the order
// of the calls in main.
int g_count = 0;

void Put(const std::string &target, const std::vector<uint8_t> &bytes)
{
  const std::string dir = g_root + "/" + target;
  // An existing folder makes this fail harmlessly; a folder that is really missing shows up when
  // the file is opened.
  mkdir(dir.c_str(), 0777);
  const std::string path = dir + "/seed" + std::to_string(++g_count);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

// The frame targets' prefix: kind, width / 8 - 1, height / 8 - 1, split (big-endian).
std::vector<uint8_t> FramePrefix(uint8_t first, uint32_t width, uint32_t height, size_t split)
{
  // Width 240 is stored as 29. The split takes two bytes, high byte first, so 300 becomes 1 and
  // 44, and 65535 is the largest it can hold.
  return {first, uint8_t(width / 8 - 1), uint8_t(height / 8 - 1), uint8_t(split >> 8),
          uint8_t(split)};
}

void Gen2Seeds()
{
  using namespace gen2frames;
  static const char *const kMagics[] = {"QZ2f", "QZ2g", "QZ2h", "QZ2i",
                                        "QZ2j", "QZ2k", "QZ2m", "QZ2n"};
  // A constant generator seed repeats the same choices on every run.
  std::mt19937 rng(26);
  for (int m = 0; m < 8; m++)
    for (int variant = 0; variant < 2; variant++) {
      Picture p{};
      // The table holds plain pointers, so the cast restores the array type of four letters and a
      // terminator.
      p.magic = ZarvoMagic(*reinterpret_cast<const char(*)[5]>(kMagics[m]));
      p.width = uint32_t(8 * Rand(rng, 4, 30));
      p.height = variant ? 200 : uint32_t(8 * Rand(rng, 2, 20));
      // Only second variants from the third magic on set the flag, so both values occur for those
      // magics.
      p.videoFlags = variant && m >= 2 ? 1 : 0;
      p.alpha = m % 3 == 1;
      p.hdr = m % 4 == 3;
      p.frameWord = RandomFrameWord(rng, m + variant);
      // Sizes are rounded up to blocks of 32: width 40 gives 2 columns and height 200 gives 7
      // rows.
      p.cols = int(p.width + 31) / 32;
      p.rows = int(p.height + 31) / 32;
      ZarvoGen2GetSliceLayout(p.magic, p.videoFlags, p.width, p.height, p.slices);
      // Sizes whose slice layout cannot be used give no seed, so fewer than two per magic may be
      // written.
      if (!UsableLayout(p))
        continue;
      p.key = true;
      std::unique_ptr<Frame> key = MakeFrame(rng, p);
      // The same picture description serves both frames and only the key flag changes, so the
      // second packet matches the first in size and layout.
      p.key = false;
      std::unique_ptr<Frame> next = MakeFrame(rng, p);
      if (!key->ok || !next->ok)
        continue;
      // Packs the choices into one byte: the magic's index sits in bits 3 to 5 and alpha in bit 7.
      // Index 7 gives 0x38 for the magic, plus the alpha and HDR bits.
      const uint8_t kind = uint8_t(p.videoFlags | (p.hdr ? ZVF_HDR : 0u) | m << 3 |
                                   (p.alpha ? 0x80 : 0));
      std::vector<uint8_t> seed = FramePrefix(kind, p.width, p.height, key->packet.size());
      // The packets follow each other without a gap; only the split in the prefix tells where the
      // second begins.
      seed.insert(seed.end(), key->packet.begin(), key->packet.end());
      seed.insert(seed.end(), next->packet.begin(), next->packet.end());
      Put("gen2_frame", seed);

      // The same two packets go into a complete file as well, so the container path also starts
      // from frames that belong together.
      ztest::Description d;
      d.magic = kMagics[m];
      d.width = int32_t(p.width);
      d.height = int32_t(p.height);
      d.videoFlags = p.videoFlags | (p.alpha ? ZVF_ALPHA : 0u) | (p.hdr ? ZVF_HDR : 0u);
      if (p.hdr)
        d.matrix = {100, 200, 300, 400, 500, 600};
      d.frames.resize(2);
      d.frames[0].video = key->packet;
      d.frames[0].key = true;
      d.frames[1].video = next->packet;
      Put("zarvo_file", ztest::Build(d));
    }
}

void Gen1Seeds()
{
  static const char *const kMagics[] = {"ZRVf", "ZRVg", "ZRVh", "ZRVi", "ZRVk"};
  std::mt19937 g(1);
  for (uint8_t m = 0; m < 5; m++) {
    // Sizes grow with the index, from 32 x 24 to 128 x 88, and stay multiples of 8 as the prefix
    // requires.
    const uint32_t width = 8 * (4 + 3 * m), height = 8 * (3 + 2 * m);
    const bool revK = m == 4;
    std::vector<uint8_t> key = g1test::RandomFrame(g, width, height, true, true, revK);
    std::vector<uint8_t> next = g1test::RandomFrame(g, width, height, false, true, revK);
    // magic, width / 8 - 1, height / 8 - 1, kind (colour, no alpha), split (big-endian)
    std::vector<uint8_t> seed = {m, uint8_t(width / 8 - 1), uint8_t(height / 8 - 1), 0,
                                 uint8_t(key.size() >> 8), uint8_t(key.size())};
    seed.insert(seed.end(), key.begin(), key.end());
    seed.insert(seed.end(), next.begin(), next.end());
    Put("gen1_frame", seed);

    ztest::Description d = ztest::OneFrameGen1();
    d.magic = kMagics[m];
    d.width = int32_t(width);
    d.height = int32_t(height);
    // The helper's description is stretched to two frames, and both key flags are set explicitly
    // because the second frame depends on the first.
    d.frames.resize(2);
    d.frames[0].video = key;
    d.frames[0].key = true;
    d.frames[1].video = next;
    d.frames[1].key = false;
    Put("zarvo_file", ztest::Build(d));
  }
}

void ContainerSeeds()
{
  Put("zarvo_file", ztest::Build(ztest::Picture(64, 48, 0, 3)));
  Put("zarvo_file", ztest::Build(ztest::Picture(64, 48, ZVF_HDR, 2)));
  ztest::Description sound = ztest::Picture(32, 32, 0, 0);
  sound.tracks = {{4096, 0x80000000u | 44100, 1}, {2048, 0xA0000000u | 22050, 2}};
  sound.frames = ztest::MakeFrames({40, 40, 40}, 2, 9, 2, 64);
  Put("zarvo_file", ztest::Build(sound));
  // The packets of the sound file are used again one by one, each behind a two-byte prefix, so
  // audio_packet starts from the same data without the container.
  for (const ztest::Frame &f : sound.frames)
    for (const std::vector<uint8_t> &packet : f.packets) {
      std::vector<uint8_t> seed = {0x05, 0x00};
      seed.insert(seed.end(), packet.begin(), packet.end());
      Put("audio_packet", seed);
    }
}

void ProResSeeds()
{
  // Numbers the 12 combinations and also drives the slice width, interlacing, size and format, so
  // these vary without more loops.
  int n = 0;
  for (bool is444 : {false, true})
    for (int quant : {1, 8, 64})
      for (bool compact : {false, true}) {
        prgen::Options o;
        o.quantIndex = quant;
        o.compact = compact;
        o.log2SliceWidth = n % 4;
        o.interlace = n % 3;
        // For n = 5 this gives 40 x 48. Widths 40 and 88 are not multiples of 16, so their last
        // macroblock is only partly filled.
        const int width = 16 + 24 * (n % 4), height = 16 + 16 * (n % 3);
        std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::Synthetic(width, height, uint32_t(n), is444), o);
        // Matches the prefix prores_frame reads, which adds 1 to each size byte. A kind of 4 gives
        // scale 4 % 3 = 1 and sets noAlpha; 0 leaves both at zero.
        std::vector<uint8_t> seed = {uint8_t(width - 1), uint8_t(height - 1), uint8_t(n % 2 ? 4 : 0),
                                     uint8_t(n % 18)};
        seed.insert(seed.end(), frame.begin(), frame.end());
        Put("prores_frame", seed);
        n++;
      }
  // Frames with slices of 8 macroblocks, where a slice's components are decoded side by side.
  static const uint8_t kFormatIndex[4] = {13, 16, 10, 11};  // b64a, v210, y408, 2vuy
  for (int k = 0; k < 4; k++) {
    prgen::Options o;
    o.quantIndex = 4;
    o.log2SliceWidth = 3;
    o.interlace = k >> 1;
    const bool is444 = (k & 1) != 0;
    // 136 pixels are 8.5 macroblocks and 176 are 11, so each row has a full slice of 8 and a
    // shorter remainder.
    const int width = is444 ? 176 : 136, height = 32;
    std::vector<uint8_t> frame = prgen::EncodeFrame(prgen::Synthetic(width, height, uint32_t(40 + k), is444), o);
    // The last byte indexes kFormats in prores_frame.cpp, so reordering that table changes which
    // formats these seeds reach.
    std::vector<uint8_t> seed = {uint8_t(width - 1), uint8_t(height - 1), 0, kFormatIndex[k]};
    seed.insert(seed.end(), frame.begin(), frame.end());
    Put("prores_frame", seed);
  }
}

void SubtitleSeeds()
{
  // Covers both line endings, a byte order mark and a cue that ends before it starts. The mark is
  // a separate literal because a hex escape would otherwise swallow the digit 1 after it.
  const char *const texts[] = {
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
      "Two\r\nlines\r\n\r\n",
      "\xEF\xBB\xBF" "1\n00:00:00,000 --> 01:00:00,000\n\xC3\xA9t\xC3\xA9\n\n",
      "7\n00:59:59,999 --> 00:00:01,000\n<i>backwards</i>\n",
  };
  for (const char *t : texts)
    Put("srt", std::vector<uint8_t>(t, t + std::strlen(t)));
  // UTF-16 text contains zero bytes, which strlen would stop at, so it is given as bytes.
  Put("srt", {0xFF, 0xFE, '1', 0, '\n', 0});
}

void StubTextSeeds()
{
  // The player strings of self-playing executables, as UTF-16 units.
  for (const char *t : {" :1048576 /L2 /X~~~~", " :512:1024 /S~", "no offset /L2", ":99999999999"}) {
    std::vector<uint8_t> units;
    for (const char *p = t; *p; ++p) {
      // The texts are ASCII, so each character becomes its own byte and a zero: ':' gives 3A 00.
      // No terminator is written.
      units.push_back(uint8_t(*p));
      units.push_back(0);
    }
    Put("stub_text", units);
  }
}

void HintSeeds()
{
  // first frame, count, /D, /M, then the file
  const char *const texts[] = {"1 10 * * 1\n", "-10 -1 200000\n", "50 20 50\n20 50 50\n",
                               "1 5 1000 2000 * 10 20 -5 1.5 3\n6 9 k\n"};
  for (const char *t : texts) {
    std::vector<uint8_t> seed = {0, 30, 0, 0};
    seed.insert(seed.end(), t, t + std::strlen(t));
    Put("hints", seed);
  }
}

// Movies: ProRes video with a sound track of each sample-description version, one with 64-bit
// chunk offsets and a size-per-sample table, and a sound-only one.
void MovSeeds()
{
  using namespace movkit;
  for (int n = 0; n < 3; n++) {
    const int w = 32 + 16 * n, h = 16;
    Bytes data;
    Track v;
    v.width = uint32_t(w);
    v.height = uint32_t(h);
    v.stts = {2, 1001};
    v.co64 = n == 1;
    for (int i = 0; i < 2; i++) {
      prgen::Options o;
      o.quantIndex = 4;
      const Bytes frame = prgen::EncodeFrame(prgen::Synthetic(w, h, uint32_t(i + n), n == 2), o);
      // The offset is taken before the frame is added, so it points at the frame's first byte
      // within data.
      v.chunks.push_back(data.size());
      v.sizes.push_back(uint32_t(frame.size()));
      Add(data, frame);
    }
    v.description = VideoDescription(n == 2 ? "ap4h" : "apcn", uint32_t(w), uint32_t(h),
                                     n == 2 ? Box("ALFA", {}) : Bytes{});
    Track a;
    a.handler = "soun";
    a.timeScale = 8000;
    const SoundFormat formats[3] = {{"twos", 0, 2, 16, 8000, 0, {}},
                                    {"in24", 1, 1, 24, 8000, 0, {}},
                                    {"lpcm", 2, 2, 32, 8000, 9, {}}};
    a.description = SoundDescription(formats[n]);
    // Bytes for one moment of all channels: 4 for twos, 3 for in24 and 8 for lpcm.
    const uint32_t frameBytes = formats[n].bits / 8 * formats[n].channels;
    // The sound is a single chunk after both video frames, so its offset is the size of data at
    // this point.
    a.chunks = {data.size()};
    for (uint32_t i = 0; i < 400 * frameBytes; i++)
      data.push_back(uint8_t(i * 37));
    // The one chunk holds all 400 sound frames, which last 50 ms at 8000 per second.
    a.stsc = {1, 400, 1};
    a.fixedSize = 1;
    a.sizes = {400};
    a.co64 = v.co64;
    // The last movie lists only the sound track, though its data still begins with the video
    // frames, so the chunk offset is not zero there.
    Put("mov_file", MovBytes(n == 2 ? std::vector<Track>{a} : std::vector<Track>{v, a}, data));
  }
}

// Raw paletted video: the skip byte, then a header and records (palette, frames, a stray tag).
void RawSeeds()
{
  for (uint32_t n = 0; n < 2; n++) {
    const uint32_t w = 5 + 8 * n, h = 3 + n;
    // raw_video takes this byte modulo 4 as its skip, so the two seeds skip 0 and 1.
    std::vector<uint8_t> b = {uint8_t(n)};
    auto u32 = [&](uint32_t v) {
      for (int k = 0; k < 4; k++)
        b.push_back(uint8_t(v >> (8 * k)));
    };
    b.insert(b.end(), {'R', 'A', 'W', 'B'});
    u32(3);
    u32(w);
    u32(h);
    // One positive and one negative rate; -40 is stored as the bytes D8 FF FF FF.
    u32(n ? uint32_t(-40) : 4000u);
    u32(0);
    for (int i = 0; i < 768; i++)
      b.push_back(uint8_t(i * 7));
    for (uint32_t f = 0; f < 3; f++) {
      // The middle record is a bare tag without pixels. The others carry w * h bytes, 15 in the
      // first file and 52 in the second, with no row padding.
      u32(f == 1 ? 7 : 1);
      if (f != 1)
        for (uint32_t i = 0; i < w * h; i++)
          b.push_back(uint8_t(i + f));
    }
    Put("raw_video", b);
  }
}

// List files: plain names with switches, comments, repeats, and numbered sequences of each kind.
void ListSeeds()
{
  // The ranges include one that grows from one digit to two (5-12) and one that runs backwards
  // (9-3).
  const char *lists[] = {
      "a.png\r\nb.png /S2 /E9\r\n# comment\r\n\r\nc.png /L3\r\n",
      "shot????.png\nshot??.png*5-12\nshot???.png*9-3 /S2 /E4\n",
      "take?.wav*1-3 /L2\nvoice.wav /S1500 /E3000\n  spaced name.wav  \n",
  };
  for (const char *text : lists)
    Put("list_file", std::vector<uint8_t>(text, text + std::strlen(text)));
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  // Must come before the seed functions, since Put creates only the target folder below the root.
  mkdir(g_root.c_str(), 0777);
  ContainerSeeds();
  Gen2Seeds();
  Gen1Seeds();
  ProResSeeds();
  SubtitleSeeds();
  HintSeeds();
  StubTextSeeds();
  MovSeeds();
  RawSeeds();
  ListSeeds();
  std::printf("%d seeds in %s\n", g_count, g_root.c_str());
  return 0;
}
