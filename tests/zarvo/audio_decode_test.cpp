// The audio decoder on blocks assembled bit by bit in the test, checked against samples worked
// out in the test from the format's reconstruction formulas.
#include "zarvo/audio/audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A Block describes one coded block as plain numbers, and two separate paths start from it:
// Assemble packs it into words for the decoder, and Expected turns it into PCM by direct cosine
// and sine sums. Both take their sizes from LayoutOf, so they agree on transform length and coded
// channels. Decoder wraps one instance whose state lasts between calls, so a second Decode
// crossfades from the tail the first one left. The tests compare decoder and reference within a
// rounding difference of 1, then cover band layout, limited and wrapping output, and cut input.
const double kPi = 3.14159265358979323846;

// Bits least significant first in little-endian 32-bit words.
struct Bits {
  std::vector<uint32_t> words;
  uint32_t count = 0;
  void Put(uint32_t v, uint32_t n)
  {
    for (uint32_t i = 0; i < n; ++i, ++count) {
      // A word is added as soon as its first bit is due, so back() is the word that holds bit
      // count.
      if (count % 32 == 0) words.push_back(0);
      words.back() |= ((v >> i) & 1u) << (count % 32);
    }
  }
  void Align() { count = (count + 31) / 32 * 32; }
};

enum Version { V10, V11, V20 };

// k must lie from 2 to t - 1, because coefficients 0 and 1 come from head, and |q| must stay below
// 32768 to fit a width of at most 15 bits. V10 blocks use channel 0 even for stereo.
struct Coded {
  uint32_t channel, k;
  int32_t q;
};

struct Block {
  Version version;
  uint32_t rate, channels;
  float head[2][2];  // coefficients 0 and 1 per coded channel; exact in the 29-bit code
  // Shared by all bands of the block. V20 stores it in 7 bits, the others in 8, so 200 fits only
  // outside V20.
  uint32_t scaleIndex;
  std::vector<Coded> coded;
};

// Packs the exponent in bits 0 to 4, a 23-bit mantissa in bits 5 to 27 and the sign in bit 28. For
// -3.5, e is 2 and m is 3.5 * 2^21 = 7340032.
uint32_t FloatCode(float v)
{
  const float a = std::fabs(v);
  uint32_t e = 0;
  while (e < 24 && (1u << e) <= uint32_t(a)) ++e;
  // The loop left a below 2^e, so m stays below 2^23 and cannot spill into the sign bit. This
  // holds for magnitudes under 2^24.
  const uint32_t m = uint32_t(double(a) * std::ldexp(1.0, 23 - int(e)));
  return e | m << 5 | (v < 0 ? 1u << 28 : 0);
}

struct Layout {
  uint32_t n, t, r, coded, bands;
  std::vector<uint32_t> edges;
};

Layout LayoutOf(const Block &b)
{
  static const uint32_t hz[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                  1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                  4400, 5300, 6400, 7700, 9500, 12000, 15500};
  Layout l;
  l.n = b.rate >= 44100 ? 2048 : b.rate >= 22050 ? 1024 : 512;
  // V10 runs one transform over the interleaved samples of all channels, so length and rate both
  // grow with the channel count: 44100 Hz stereo gives t = 4096 and r = 88200.
  l.t = b.version == V10 ? l.n * b.channels : l.n;
  l.r = b.version == V10 ? b.rate * b.channels : b.rate;
  l.coded = b.version == V10 ? 1 : b.channels;
  const uint32_t nyq = (l.r + 1) / 2;
  // Counts the bands that start below half the rate. At 8000 Hz the limit is 4000, the last start
  // below it is 3700, and bands becomes 18.
  l.bands = 0;
  while (l.bands < 25 && hz[l.bands] < nyq) ++l.bands;
  for (uint32_t i = 0; i < l.bands; ++i)
    l.edges.push_back(std::max(1u, (l.t / 2) * hz[i] / nyq));
  l.edges.push_back(l.t / 2);
  return l;
}

// Assembles one block: all groups as single runs except a trailing zero stretch, which takes
// runs of the longest code (the last one cut at the last coefficient).
std::vector<uint32_t> Assemble(const Block &b)
{
  const Layout l = LayoutOf(b);
  Bits bits;
  if (b.version != V10) bits.Put(0, 2);
  for (uint32_t c = 0; c < l.coded; ++c) {
    std::vector<int32_t> q(l.t, 0);
    for (const Coded &x : b.coded)
      if (x.channel == c) q[x.k] = x.q;
    bits.Put(FloatCode(b.head[c][0]), 29);
    bits.Put(FloatCode(b.head[c][1]), 29);
    for (uint32_t j = 0; j < l.bands; ++j) bits.Put(b.scaleIndex, b.version == V20 ? 7 : 8);
    // Groups hold 8 coefficients from index 2 on. As t is a multiple of 8, a last group that is
    // written out holds just 6.
    for (uint32_t k = 2; k < l.t;) {
      bool restZero = true;
      for (uint32_t i = k; i < l.t; ++i) restZero &= q[i] == 0;
      if (restZero) {
        // Run code 15 spans 512 coefficients and width 0 makes them zero. With t = 2048 and zeros
        // from index 26, four runs are written and the last passes the end at 2074.
        bits.Put(1, 1);
        bits.Put(15, 4);
        bits.Put(0, 4);
        k += 512;
        continue;
      }
      const uint32_t end = std::min(k + 8, l.t);
      // The width is the bit length of the largest magnitude in the group: 5 and -1 together need
      // 3 bits. An all-zero group keeps width 0 and writes no values.
      uint32_t width = 0;
      for (uint32_t i = k; i < end; ++i)
        while ((uint32_t(std::abs(q[i])) >> width) != 0) ++width;
      bits.Put(0, 1);
      bits.Put(width, 4);
      // V20 puts all magnitudes of the group before the signs, the other versions put each sign
      // right after its magnitude. A zero has no sign bit in either order, so a stray one would
      // shift everything after it.
      if (width && b.version == V20) {
        for (uint32_t i = k; i < end; ++i) bits.Put(uint32_t(std::abs(q[i])), width);
        for (uint32_t i = k; i < end; ++i)
          if (q[i]) bits.Put(q[i] < 0, 1);
      } else if (width) {
        for (uint32_t i = k; i < end; ++i) {
          bits.Put(uint32_t(std::abs(q[i])), width);
          if (q[i]) bits.Put(q[i] < 0, 1);
        }
      }
      k = end;
    }
  }
  bits.Align();
  return bits.words;
}

// The block's interleaved samples from the reconstruction formulas.
std::vector<int32_t> Expected(const Block &b)
{
  const Layout l = LayoutOf(b);
  const float step = float(std::pow(10.0, 0.0664 * std::min(b.scaleIndex, 95u)));
  const double scale = float(2.0 / std::sqrt(double(l.t)));
  std::vector<int32_t> out(l.n * b.channels);
  for (uint32_t c = 0; c < l.coded; ++c) {
    std::vector<double> x(l.t, 0.0);
    x[0] = b.head[c][0];
    x[1] = b.head[c][1];
    for (const Coded &k : b.coded)
      if (k.channel == c) x[k.k] = double(float(k.q) * step);
    for (uint32_t n = 0; n < l.t; ++n) {
      double y;
      if (b.version == V10) {
        // V10 is a packed real Fourier transform: x[1] holds the highest frequency, which
        // alternates in sign from sample to sample, and it and x[0] count half. Later pairs hold a
        // cosine and a sine part.
        y = x[0] / 2 + ((n & 1) ? -x[1] : x[1]) / 2;
        for (uint32_t k = 1; k < l.t / 2; ++k)
          y += x[2 * k] * std::cos(2 * kPi * k * n / l.t) +
               x[2 * k + 1] * std::sin(2 * kPi * k * n / l.t);
      } else {
        // V11 and V20 use a cosine transform in which x[0] counts in full.
        y = x[0];
        for (uint32_t k = 1; k < l.t; ++k)
          if (x[k] != 0) y += x[k] * std::cos(kPi * (2 * n + 1) * k / (2.0 * l.t));
      }
      // Clamping matters for the loud blocks: at index 95 a q of 1 is about 2032357, which times
      // the scale for t = 2048 peaks near 89800.
      const long v = std::lrint(y * scale);
      // With two coded channels each fills every second slot. A V10 transform yields samples that
      // are already interleaved.
      out[l.coded == 2 ? 2 * n + c : n] = int32_t(std::max(-32768L, std::min(32767L, v)));
    }
  }
  return out;
}

uint32_t ModeOf(Version v)
{
  return v == V20 ? 4 : v == V11 ? 1 : 0;
}

struct Decoder {
  explicit Decoder(const Block &b)
      : memory(ZarvoAudioDecoderSize(b.rate, b.channels) + 64),
        d(ZarvoAudioDecoderCreate(memory.data(), b.rate, b.channels, ModeOf(b.version)))
  {
  }
  // Decodes one block from words into a fresh linear range of `capacity` bytes.
  std::vector<int16_t> Decode(const std::vector<uint32_t> &words, uint32_t capacity,
                              uint32_t *produced, uint32_t *consumed)
  {
    // The 8 extra samples put the end of the range beyond capacity, so capacity is the limit that
    // applies, not the wrap point.
    std::vector<int16_t> pcm(capacity / 2 + 8, 0x5555);
    ZarvoAudioOutRange out = {reinterpret_cast<uint8_t *>(pcm.data()),
                              reinterpret_cast<uint8_t *>(pcm.data()),
                              reinterpret_cast<uint8_t *>(pcm.data() + pcm.size()), capacity, 0};
    const uint8_t *data = reinterpret_cast<const uint8_t *>(words.data());
    ZarvoAudioInCursor in = {data, data + 4 * words.size()};
    ZarvoAudioDecode(d, &out, &in);
    *produced = out.produced;
    *consumed = uint32_t(in.position - data);
    // The call replaces capacity with the bytes it wrote, so this drops the unwritten filler.
    pcm.resize(out.capacity / 2);
    return pcm;
  }
  // Must stay declared before d: members are initialised in declaration order, and creating d
  // needs this buffer.
  std::vector<uint8_t> memory;
  ZarvoAudioDecoder *d;
};

// Keeps version, rate and channels, so the result suits a decoder created for b.
Block Silent(const Block &b)
{
  Block s = b;
  s.head[0][0] = s.head[0][1] = s.head[1][0] = s.head[1][1] = 0;
  s.coded.clear();
  return s;
}

const Block kBlocks[] = {
    {V11, 8000, 1, {{100.0f, -3.5f}, {0, 0}}, 20, {{0, 2, 5}, {0, 9, -1}, {0, 100, 3}, {0, 511, 7}}},
    {V20, 22050, 2, {{-250.25f, 8.0f}, {12.0f, 0.5f}}, 31,
     {{0, 3, 2}, {0, 4, -3}, {0, 5, 1}, {0, 6, -1}, {0, 700, 40}, {1, 2, -9}, {1, 1023, 2}}},
    {V10, 44100, 2, {{3000.0f, -40.0f}, {0, 0}}, 10,
     {{0, 8, 100}, {0, 9, -100}, {0, 300, 17}, {0, 4095, -5}}},
    {V11, 48000, 2, {{0.0f, 1.0f}, {7.0f, 0.0f}}, 95, {{0, 20, 1}, {1, 21, -1}}},
    {V10, 32000, 1, {{-1.0f, 2.0f}, {0, 0}}, 200, {{0, 40, 1}}},  // index past 95 reads as 95
};

TEST(AudioDecoder, LayoutFactsOfTheFormat)
{
  // Room for 25 band starts and the closing edge.
  uint32_t e[26];
  EXPECT_EQ(ZarvoAudioBandLayout(1024, 22050, 1, e), 23u);
  EXPECT_EQ(ZarvoAudioBandLayout(512, 32000, 1, e), 25u);
  EXPECT_EQ(ZarvoAudioBandLayout(4096, 88200, 1, e), 25u);
  EXPECT_EQ(e[1], 4u);
  EXPECT_EQ(ZarvoAudioBandLayout(512, 8000, 1, e), 18u);
  EXPECT_EQ(e[1], 6u);
  EXPECT_EQ(ZarvoAudioStep[0], 1.0f);
  EXPECT_EQ(ZarvoAudioStep[1], 1.1651987f);
  EXPECT_EQ(ZarvoAudioStep[95], 2032357.0f);

  std::vector<uint8_t> memory(ZarvoAudioDecoderSize(48000, 2));
  EXPECT_EQ(memory.size(), 672u);
  ZarvoAudioDecoder *d = ZarvoAudioDecoderCreate(memory.data(), 48000, 2, 1);
  ASSERT_NE(d, nullptr);
  // 2048 samples for 2 channels at 2 bytes each; the overlap is a sixteenth of that, 256 samples,
  // hence the shift of 8.
  EXPECT_EQ(d->blockBytes, 8192u);
  EXPECT_EQ(d->overlapBytes, 512u);
  EXPECT_EQ(d->crossfadeShift, 8u);
  EXPECT_EQ(d->recordSize, 672u);
  EXPECT_EQ(ZarvoAudioDecoderCreate(memory.data(), 0, 2, 1), nullptr);
  EXPECT_EQ(ZarvoAudioTrackMode(ZVF_AUDIO2, 0x80000000u | 44100), 4u);
  EXPECT_EQ(ZarvoAudioTrackMode(0, 0x10000000u | 44100), 1u);
  // Differs from the case above only in bit 31, which turns mode 1 into mode 0.
  EXPECT_EQ(ZarvoAudioTrackMode(0, 0x90000000u | 44100), 0u);
}

TEST(AudioDecoder, HandAssembledBlocksThenCrossfadeIntoSilence)
{
  for (const Block &b : kBlocks) {
    SCOPED_TRACE(testing::Message() << "version " << b.version << " rate " << b.rate << " ch "
                                    << b.channels);
    const Layout l = LayoutOf(b);
    const uint32_t samples = l.n * b.channels, overlap = samples / 16;
    const std::vector<uint32_t> words = Assemble(b);
    const std::vector<int32_t> want = Expected(b);
    Decoder dec(b);
    ASSERT_NE(dec.d, nullptr);
    uint32_t produced = 0, consumed = 0;
    std::vector<int16_t> got = dec.Decode(words, 2 * samples, &produced, &consumed);
    // The last sixteenth is held back for the next crossfade: at 8000 Hz mono, 480 of 512 samples
    // come out.
    EXPECT_EQ(produced, 2 * (samples - overlap));
    EXPECT_EQ(consumed, 4 * words.size());
    ASSERT_EQ(got.size(), samples - overlap);
    // The comparison starts at sample 0, so a new decoder must not fade in its first block.
    for (uint32_t i = 0; i < samples - overlap; ++i)
      ASSERT_LE(std::abs(got[i] - want[i]), 1) << "sample " << i;

    // A silent block: the previous tail fades out, shifted by log2 of the overlap.
    const std::vector<uint32_t> silent = Assemble(Silent(b));
    got = dec.Decode(silent, 2 * samples, &produced, &consumed);
    uint32_t shift = 0;
    while ((1u << shift) < overlap) ++shift;
    for (uint32_t k = 0; k < overlap; ++k) {
      // The weight falls from full at k = 0. With an overlap of 32, a tail sample of 1000 at k = 8
      // gives 1000 * 24 >> 5 = 750.
      const int32_t fade = (want[samples - overlap + k] * int32_t(overlap - k)) >> shift;
      ASSERT_LE(std::abs(got[k] - fade), 1) << "crossfade " << k;
    }
    for (uint32_t k = overlap; k < samples - overlap; ++k) ASSERT_EQ(got[k], 0) << k;
  }
}

TEST(AudioDecoder, OutputRangeCapacityAndWrap)
{
  const Block &b = kBlocks[0];  // 8000 Hz mono: 480 new samples per block
  const std::vector<uint32_t> words = Assemble(b);
  const std::vector<int32_t> want = Expected(b);

  Decoder small(b);
  uint32_t produced = 0, consumed = 0;
  std::vector<int16_t> got = small.Decode(words, 96, &produced, &consumed);
  EXPECT_EQ(got.size(), 48u);
  // produced reports the whole block even though only 96 bytes fit.
  EXPECT_EQ(produced, 960u);
  for (uint32_t i = 0; i < 48; ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1);
  // The tail must be kept in full when the output is cut, or the next crossfade would start from
  // wrong samples.
  for (uint32_t k = 0; k < 32; ++k) EXPECT_LE(std::abs(small.d->tail[k] - want[480 + k]), 1);

  // A ring of 1000 bytes with the write position at its end: wraps to the start first; the
  // next block then wraps at the end.
  Decoder ring(b);
  std::vector<int16_t> area(500, 0x5555);
  uint8_t *start = reinterpret_cast<uint8_t *>(area.data());
  ZarvoAudioOutRange out = {start + 1000, start, start + 1000, 1000, 0};
  const uint8_t *data = reinterpret_cast<const uint8_t *>(words.data());
  ZarvoAudioInCursor in = {data, data + 4 * words.size()};
  ZarvoAudioDecode(ring.d, &out, &in);
  EXPECT_EQ(out.capacity, 960u);
  EXPECT_EQ(out.write, start + 960);
  for (uint32_t i = 0; i < 480; ++i) ASSERT_LE(std::abs(area[i] - want[i]), 1);
  // The first call left 960 here, so the full size is set again.
  out.capacity = 1000;
  in = {data, data + 4 * words.size()};
  ZarvoAudioDecode(ring.d, &out, &in);
  EXPECT_EQ(out.capacity, 960u);
  // 40 bytes fit before the end of the ring and the other 920 go to its start.
  EXPECT_EQ(out.write, start + 920);
}

TEST(AudioDecoder, TruncatedPacketReadsNothingPastItsEnd)
{
  for (const Block &b : kBlocks) {
    std::vector<uint32_t> words = Assemble(b);
    const size_t keep = words.size() / 2;
    std::vector<int16_t> results[2];
    for (int junk = 0; junk < 2; ++junk) {
      std::vector<uint32_t> buffer(words.begin(), words.begin() + keep);
      // Two runs differ only in these words, so any bit read from them that reached the samples
      // would make the results unequal.
      buffer.resize(keep + 64, junk ? 0xFFFFFFFFu : 0u);  // what follows the packet
      // A new decoder per run keeps the tail of the first run out of the second.
      Decoder dec(b);
      const Layout l = LayoutOf(b);
      std::vector<int16_t> pcm(l.n * b.channels);
      ZarvoAudioOutRange out = {reinterpret_cast<uint8_t *>(pcm.data()),
                                reinterpret_cast<uint8_t *>(pcm.data()),
                                reinterpret_cast<uint8_t *>(pcm.data() + pcm.size()),
                                uint32_t(2 * pcm.size()), 0};
      const uint8_t *data = reinterpret_cast<const uint8_t *>(buffer.data());
      ZarvoAudioInCursor in = {data, data + 4 * keep};
      ZarvoAudioDecode(dec.d, &out, &in);
      EXPECT_EQ(in.position, in.end);
      results[junk] = pcm;
    }
    EXPECT_EQ(results[0], results[1]) << "rate " << b.rate;
  }
}

}  // namespace
