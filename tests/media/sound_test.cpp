// Sound input: WAV formats, headerless files, channel choice, ranges, rate conversion,
// normalisation, lists and sequences, rewind, damaged headers, the real speech recordings and
// the sound tracks of Zarvo files.
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media_kit.h"
#include "testsupport.h"
#include "zarvo/audio/audio.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"
#include "zarvocomp/context.h"
#include "zarvocomp/context_kit.h"

namespace {

using mediatest::g_messages;
using mediatest::Record;
using mediatest::Said;

// Appends the low bytes of v, lowest byte first, which is the order RIFF integers need. A negative
// sample must be narrowed by the caller before it is widened to v, as Pcm16 does. Put(b, 300, 2)
// appends 0x2C, 0x01.
void Put(std::vector<uint8_t> &b, uint64_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

// Copies exactly four characters without the terminator, so the text must be at least four long
// and a tag such as "fmt " needs its trailing space.
void PutText(std::vector<uint8_t> &b, const char *text) { b.insert(b.end(), text, text + 4); }

// The header fields are written as given, with no check against each other or the data, so that
// the tests can also build headers that contradict themselves.
struct WavFormat {
  uint16_t tag;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint16_t blockAlign;  // 0: channels x bits / 8
  uint16_t subFormat;   // extensible only
};

// A RIFF/WAVE file: fmt, an odd-sized chunk to be skipped with its pad byte, then data.
std::vector<uint8_t> WavBytes(const WavFormat &f, const std::vector<uint8_t> &data)
{
  // With 2 channels of 24 bits this gives 6. A nonzero blockAlign goes into the header unchanged,
  // which is how a wrong or otherwise underivable alignment is stated.
  const uint16_t align = f.blockAlign ? f.blockAlign : uint16_t(f.channels * f.bits / 8);
  std::vector<uint8_t> fmt;
  Put(fmt, f.tag, 2);
  Put(fmt, f.channels, 2);
  Put(fmt, f.rate, 4);
  // The product is formed in 64 bits and then cut to the four bytes of the bytes-per-second field.
  Put(fmt, uint64_t(f.rate) * align, 4);
  Put(fmt, align, 2);
  Put(fmt, f.bits, 2);
  // The extension counts 22 bytes after its own size field: 2 for the valid bits, 4 for the
  // channel mask, and 16 for the sub-format GUID, whose first two bytes hold the real format tag.
  // The fmt chunk grows from 16 to 40 bytes.
  if (f.tag == 0xFFFE) {
    Put(fmt, 22, 2);
    Put(fmt, f.bits, 2);
    Put(fmt, 0, 4);
    Put(fmt, f.subFormat, 2);
    const uint8_t rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), rest, rest + 14);
  }
  std::vector<uint8_t> b;
  PutText(b, "RIFF");
  // The RIFF size leaves out its own eight header bytes but counts each later chunk header and the
  // pad byte. With a 16-byte fmt and 8 data bytes it is 4 + 8 + 16 + 8 + 4 + 8 + 8 = 56, in a file
  // of 64 bytes.
  Put(b, 4 + 8 + fmt.size() + 8 + 4 + 8 + data.size(), 4);
  PutText(b, "WAVE");
  PutText(b, "fmt ");
  Put(b, fmt.size(), 4);
  b.insert(b.end(), fmt.begin(), fmt.end());
  PutText(b, "junk");
  // The stated size is 3 while four bytes follow. A reader that steps on by the stated size alone
  // lands on the pad byte and does not find "data".
  Put(b, 3, 4);
  b.insert(b.end(), {1, 2, 3, 0});
  PutText(b, "data");
  Put(b, data.size(), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Returns the path so that the call can stand inside Open. A failed open is recorded as a test
// failure but the path is still returned, because the fatal ASSERT macros cannot be used in a
// function that returns a value.
std::string WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  EXPECT_TRUE(f != nullptr);
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Takes 32-bit values so that callers can do arithmetic and share tables with the checks. Each is
// cut to 16 bits, so a value outside the range wraps; -5 becomes 0xFB, 0xFF.
std::vector<uint8_t> Pcm16(const std::vector<int32_t> &samples)
{
  std::vector<uint8_t> b;
  for (int32_t s : samples)
    Put(b, uint16_t(int16_t(s)), 2);
  return b;
}

// A 16-bit WAV whose sample (frame i, channel c) is value(i, c).
std::string WriteWav16(const std::string &path, uint32_t rate, uint16_t channels, uint32_t frames,
                       int32_t (*value)(uint32_t i, uint32_t c))
{
  // Samples are interleaved, all channels of frame 0 before those of frame 1, as WAV data
  // requires.
  std::vector<int32_t> s;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      s.push_back(value(i, c));
  return WriteFile(path, WavBytes({1, channels, rate, 16, 0, 0}, Pcm16(s)));
}

// Reads until MediaSoundRead returns 0, so short blocks before the end are accepted. The block
// size is a parameter because the joined result must not depend on where the reads are cut. It
// suits 16-bit output only.
std::vector<int16_t> ReadAll16(SoundInput *in, uint32_t block = 4096)
{
  std::vector<int16_t> out;
  std::vector<uint8_t> buf(block);
  for (;;) {
    uint32_t got = MediaSoundRead(in, buf.data(), block);
    // A read must return whole output frames, otherwise the channels of the next block would be
    // shifted against each other.
    EXPECT_EQ(got % in->outFrameBytes, 0u);
    if (!got)
      break;
    for (uint32_t i = 0; i + 1 < got; i += 2)
      out.push_back(int16_t(buf[i] | buf[i + 1] << 8));
  }
  return out;
}

// Opens a sound the way a command line would: the switches are parsed and the results handed to
// MediaSoundOpen. The caller closes a non-null result with MediaSoundClose; null means the file
// was refused.
SoundInput *Open(const std::string &name, const char *switches, uint32_t track = 0,
                 MediaProgressFn cb = Record)
{
  // The parser edits the text it is given, so it gets a writable copy of the literal.
  char text[256];
  std::snprintf(text, sizeof text, "%s", switches);
  uint32_t rate, bits, channels, type, skip;
  int32_t start, end;
  // The variables are not initialised, which relies on the parser setting each of them even when
  // its switch is absent. SwitchTable checks this.
  MediaSoundParseOptions(text, &rate, &bits, &channels, &start, &end, &type, &skip);
  return MediaSoundOpen(name.c_str(), rate, bits, channels, start, end, track, type, skip, cb);
}

// Channel 0 climbs by 7 a frame and channel 1 falls by 5, so swapped channels or a slip of one
// frame change the values. Channel 0 stays within 16 bits up to frame 5109; longer files wrap,
// which matters only where sample values are compared.
int32_t Ramp(uint32_t i, uint32_t c) { return c == 0 ? int32_t(i * 7) - 3000 : 2000 - int32_t(i * 5); }

}  // namespace

// These tests are about the sound input's own readers: Media Foundation, to which a file that
// none of them takes is offered last, stays off (Wine's may hang on damaged WAV headers).
const bool kMediaFoundationOff = SetEnvironmentVariableA("VELKNOWMF", "1") != 0;

// Checks how each switch lands in its output, including defaults for switches that are absent.
TEST(SoundOptions, SwitchTable)
{
  struct Case {
    const char *text;
    uint32_t rate, bits, channels;
    int32_t start, end;
    // The type value packs two things: the /Y number less one in the low three bits and the rate
    // times 8 above them. /Y4 /D8000 gives 3 + 64000 = 64003; without /D the rate is 11025.
    uint32_t type, skip;
  } cases[] = {
      {"/R22050 /B9016 /c1 /S1000 /E3000", 22050, 9016, 1, 1000, 3000, 0, 0},
      {"/Y4 /D8000 /K44", 0, 0, 0, 0, 0, 3 + 8000 * 8, 44},
      {"/Y1 /C2", 0, 0, 2, 0, 0, 11025 * 8, 0},
      {"/K44 /Y9", 0, 0, 0, 0, 0, 0, 0},  // no type in 1..5: no skip either
      {"/S500+250", 0, 0, 0, 750, 0, 0, 0},
  };
  for (const Case &c : cases) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.text);
    // Starting from 9 rather than 0 exposes an output that the parser leaves untouched.
    uint32_t rate = 9, bits = 9, channels = 9, type = 9, skip = 9;
    int32_t start = 9, end = 9;
    MediaSoundParseOptions(text, &rate, &bits, &channels, &start, &end, &type, &skip);
    EXPECT_EQ(rate, c.rate) << c.text;
    EXPECT_EQ(bits, c.bits) << c.text;
    EXPECT_EQ(channels, c.channels) << c.text;
    EXPECT_EQ(start, c.start) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(skip, c.skip) << c.text;
    // The parser must take the switches out of the text, even those whose value it rejects.
    EXPECT_EQ(std::strchr(text, '/'), nullptr) << c.text;
  }
}

// A negative limit is a frame number counted from 1. A start means the beginning of its frame and
// an end the close of its frame, so -11 at 30000/1001 is 10 x 1001 / 30 = 333 ms and -20 is 20 x
// 1001 / 30 = 667 ms, both cut down to whole milliseconds.
TEST(SoundOptions, ResolveRange)
{
  struct Case {
    int32_t start, end;
    // The frame rate as a fraction; 0 and 0 stand for a source without one.
    uint32_t num, den;
    int32_t wantStart, wantEnd;
  } cases[] = {
      {-1, -25, 25, 1, 0, 1000},        // frame 1 is 0 ms; frame 25 ends at 1 s
      {-11, -20, 30000, 1001, 333, 667},
      {-5, -3, 25, 1, 120, 120},        // the start is lowered to the end
      {1000, 0, 25, 1, 0, 0},           // a start without an end is dropped
      {-300, -900, 0, 0, 300, 900},     // without a rate negatives become milliseconds
  };
  for (const Case &c : cases) {
    // The range is resolved in place, so the table's values are copied to keep them for the
    // failure text.
    int32_t s = c.start, e = c.end;
    MediaSoundResolveRange(&s, &e, c.num, c.den);
    EXPECT_EQ(s, c.wantStart) << c.start << " " << c.end;
    EXPECT_EQ(e, c.wantEnd) << c.start << " " << c.end;
  }
}

// Every source sample format, decoded at channel 0 of a stereo frame and written as 16 bits.
TEST(SoundWav, SampleFormats)
{
  const std::string dir = velktest::ScratchDir();
  struct Case {
    const char *name;
    WavFormat format;
    std::vector<uint8_t> data;  // two stereo frames
    int32_t want[4];
  };
  // Copies the bit pattern of the value, since the file must hold the float itself and not a
  // converted integer.
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> b;
    for (const auto &p : parts)
      b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  // Narrowing drops low bits without rounding: 0x1234FF gives 0x1234 and 0xFFFF01 gives -1.
  // Unsigned 8-bit samples are centred on 128, so 129 gives 256. Floats are cut towards zero, so
  // 0.5 x 32767 = 16383.5 gives 16383, and full scale is symmetric: -1.0 gives -32767, not -32768.
  const Case cases[] = {
      {"u8", {1, 2, 8000, 8, 0, 0}, {0, 255, 128, 129}, {-32768, 127 * 256, 0, 256}},
      // 24 bits: the top two bytes; 32 bits: the high half.
      {"s24",
       {1, 2, 8000, 24, 0, 0},
       {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80, 0x01, 0xFF, 0xFF, 0xAA, 0x00, 0x00},
       {0x1234, -32768, -1, 0}},
      {"s32",
       {1, 2, 8000, 32, 0, 0},
       {0xFF, 0xFF, 0x34, 0x12, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0},
       {0x1234, -32768, -1, 1}},
      // Floats scale by 32767; beyond full scale they clip instead of wrapping.
      {"f32",
       {3, 2, 8000, 32, 0, 0},
       cat({f32(0.5f), f32(-1.0f), f32(3.0f), f32(-7.5f)}),
       {16383, -32767, 32767, -32767}},
      {"f64",
       {3, 2, 8000, 64, 0, 0},
       cat({f64(0.25), f64(1.0), f64(-2.0), f64(1e30)}),
       {8191, 32767, -32767, 32767}},
      {"ext16", {0xFFFE, 2, 8000, 16, 0, 1}, Pcm16({-5, 6, 300, -300}), {-5, 6, 300, -300}},
      {"extf", {0xFFFE, 2, 8000, 32, 0, 3}, cat({f32(-0.5f), f32(0.0f), f32(1.5f), f32(0.1f)}),
       {-16383, 0, 32767, 3276}},
  };
  for (const Case &c : cases) {
    std::string path = WriteFile(dir + "\\" + c.name + ".wav", WavBytes(c.format, c.data));
    // Asking for 16 bits lets 8-bit and wider sources be compared against one kind of table.
    SoundInput *in = Open(path, "/B16");
    ASSERT_TRUE(in) << c.name;
    EXPECT_STREQ(in->description, "Wave");
    EXPECT_EQ(in->srcBits, c.format.bits) << c.name;
    // An extensible header carries its real format in the sub-format, so either field can mark the
    // samples as floats.
    EXPECT_EQ(in->floatSamples, c.format.tag == 3 || c.format.subFormat == 3) << c.name;
    EXPECT_EQ(in->outChannels, 2u);
    std::vector<int16_t> got = ReadAll16(in);
    // The count is asserted first because the loop below indexes four samples.
    ASSERT_EQ(got.size(), 4u) << c.name;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(got[i], c.want[i]) << c.name << " sample " << i;
    MediaSoundClose(in);
  }
}

// Without switches a 16-bit mono source keeps its rate, width and channel count. With /B8 each
// sample is reduced to its high byte and made unsigned.
TEST(SoundWav, EightBitOutputAndDefaults)
{
  const std::string dir = velktest::ScratchDir();
  std::string path = WriteFile(dir + "\\a.wav", WavBytes({1, 1, 8000, 16, 0, 0},
                                                         Pcm16({-32768, -1, 0, 255, 256, 32767})));
  SoundInput *in = Open(path, "");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->outBits, 16u);
  EXPECT_EQ(in->outChannels, 1u);
  EXPECT_EQ(in->outRate, 8000u);
  MediaSoundClose(in);
  in = Open(dir + "\\a", "/B8");  // ".wav" is appended to a name without extension
  ASSERT_TRUE(in);
  EXPECT_EQ(std::string(in->name), dir + "\\a.wav");
  uint8_t out[16];
  // The buffer is larger than the six samples left, so this one read comes back short and must
  // also set soundAtEnd, without a further read that returns 0.
  ASSERT_EQ(MediaSoundRead(in, out, sizeof out), 6u);
  // Taking the high byte rounds down rather than towards zero: -1 has the high byte -1 and becomes
  // 127, while 0 and 255 both become 128.
  const uint8_t want[6] = {0, 127, 128, 128, 129, 255};  // the high byte plus 128
  EXPECT_EQ(std::memcmp(out, want, 6), 0);
  EXPECT_EQ(in->soundAtEnd, 1);
  MediaSoundClose(in);
}

// Halving the rate averages two frames per channel, and the mono mix then averages the two
// results.
TEST(SoundWav, DownsampleAveragesFramesAndChannels)
{
  const std::string dir = velktest::ScratchDir();
  const uint32_t frames = 1000;
  std::string path = WriteWav16(dir + "\\s.wav", 44100, 2, frames, Ramp);
  SoundInput *in = Open(path, "/R22050 /C1");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->outRate, 22050u);
  EXPECT_EQ(in->outChannels, 1u);
  std::vector<int16_t> got = ReadAll16(in, 1002);
  ASSERT_EQ(got.size(), frames / 2);
  for (uint32_t k = 0; k < frames / 2; ++k) {
    // Each division cuts towards zero. For k = 0 the left is (-3000 - 2993) / 2 = -2996, the right
    // (2000 + 1995) / 2 = 1997, and their mix -999 / 2 = -499.
    int32_t l = (Ramp(2 * k, 0) + Ramp(2 * k + 1, 0)) / 2;
    int32_t r = (Ramp(2 * k, 1) + Ramp(2 * k + 1, 1)) / 2;
    ASSERT_EQ(got[k], (l + r) / 2) << k;
  }
  // The whole source must have been consumed; frames left behind would mean that the end of the
  // sound is lost.
  EXPECT_EQ(in->srcFramesTaken, frames);
  MediaSoundClose(in);
}

// Covers an exact doubling and a fractional ratio, where the number of steps between two source
// frames alternates.
TEST(SoundWav, UpsampleInterpolatesBetweenFrames)
{
  const std::string dir = velktest::ScratchDir();
  const uint32_t frames = 300;
  std::string path = WriteWav16(dir + "\\s.wav", 22050, 2, frames, Ramp);
  SoundInput *in = Open(path, "/R44100");
  ASSERT_TRUE(in);
  // 36 bytes are nine stereo frames. Being odd, this ends reads between a source frame and its
  // midpoint, so the position within the interpolation must survive from one call to the next.
  std::vector<int16_t> got = ReadAll16(in, 36);
  ASSERT_EQ(got.size(), 2 * 2 * frames);
  for (uint32_t k = 0; k < frames; ++k)
    for (uint32_t c = 0; c < 2; ++c) {
      // The last frame has no successor and is repeated, which keeps the output at exactly twice
      // the source length.
      int32_t a = Ramp(k, c), b = k + 1 < frames ? Ramp(k + 1, c) : a;
      ASSERT_EQ(got[4 * k + c], a) << k;
      // The midpoint is computed in units of 1/1024 and then cut towards zero. Between -3000 and
      // -2993 it is -2996.5, which gives -2996.
      ASSERT_EQ(got[4 * k + 2 + c], (a * 1024 + (b - a) * 512) / 1024) << k;
    }
  MediaSoundClose(in);

  // 8000 to 20000 Hz: source frame k lands on output frame 5k / 2 (0, 2, 5), steps of a half
  // and a third; the last frame is held to the full length of 3 x 5 / 2 frames.
  path = WriteFile(dir + "\\t.wav", WavBytes({1, 1, 8000, 16, 0, 0}, Pcm16({0, 3000, -3000})));
  in = Open(path, "/R20000");
  ASSERT_TRUE(in);
  got = ReadAll16(in);
  // The fall from 3000 to -3000 spread over three output frames, in units of 1/1024 and thus
  // -2048000 a step.
  const int32_t step = -6000 * 1024 / 3;
  // In plain numbers 0, 1500, 3000, 1000, -1000, -3000, -3000. The total of 7.5 frames is cut to
  // 7.
  const std::vector<int16_t> want = {0,
                                     int16_t(3000 * 1024 / 2 / 1024),
                                     3000,
                                     int16_t((3000 * 1024 + step) / 1024),
                                     int16_t((3000 * 1024 + 2 * step) / 1024),
                                     -3000,
                                     -3000};
  EXPECT_EQ(got, want);
  MediaSoundClose(in);
}

// The gain is derived from the run of 16 samples with the highest root mean square, not from a
// single peak, and is then applied to the whole sound.
TEST(SoundWav, NormalisingBringsTheLoudestRunToThePercentage)
{
  const std::string dir = velktest::ScratchDir();
  // The loudest run of 16 samples holds +-1000 (root mean square 1000); the rest is quieter.
  std::vector<int32_t> s;
  // 512 is a multiple of 16, so the loud samples that follow fill one aligned run. Shifted by a
  // few samples they would share runs with quiet ones and the measured level would drop.
  for (int i = 0; i < 512; ++i)
    s.push_back(i % 2 ? 100 : -100);
  for (int i = 0; i < 16; ++i)
    s.push_back(i % 2 ? 1000 : -1000);
  for (int i = 0; i < 100; ++i)
    s.push_back(i - 50);
  std::string path = WriteFile(dir + "\\n.wav", WavBytes({1, 1, 8000, 16, 0, 0}, Pcm16(s)));
  g_messages.clear();
  SoundInput *in = Open(path, "/B9016");
  ASSERT_TRUE(in);
  // The message is due from the opening itself, because the level has to be measured before the
  // first sample can be delivered.
  EXPECT_TRUE(Said("Normalizing audio...", 0));
  // The gain is fixed-point with 32 fraction bits. Full scale is 2^15, hence 2^47 / 1000, and 90
  // percent of it is a factor of about 29.49. /B9016 carries both numbers: 90 x 100 + 16.
  const int64_t gain = int64_t((uint64_t(1) << 47) / 1000) * 90 / 100;
  EXPECT_EQ(in->gain, gain);
  EXPECT_EQ(in->outBits, 16u);
  std::vector<int16_t> got = ReadAll16(in);
  ASSERT_EQ(got.size(), s.size());
  // The product needs 64 bits, and the shift rounds down, so -1000 gives -29492 where 1000 gives
  // 29491.
  for (size_t i = 0; i < s.size(); ++i)
    ASSERT_EQ(got[i], (int64_t(s[i]) * gain) >> 32) << i;
  EXPECT_EQ(got[513], 29491);  // 90 % of full scale
  MediaSoundClose(in);

  // A percentage far above 100 clips instead of wrapping, in 16 and in 8 bits.
  in = Open(path, "/B100016");
  ASSERT_TRUE(in);
  got = ReadAll16(in);
  // 100016 splits into 1000 percent and 16 bits, a factor of about 327.68. That takes -100 to the
  // bottom of the range, and the samples of 1000 would reach about 327680 without a limit.
  EXPECT_EQ(got[0], -32768);
  EXPECT_EQ(got[1], 32767);
  // Index 578 is 512 + 16 + 50, where the closing ramp passes through 0.
  EXPECT_EQ(got[578], 0);  // silence stays silent
  MediaSoundClose(in);
  in = Open(path, "/B100008");
  ASSERT_TRUE(in);
  // Large enough to reach past the loud run at samples 512 to 527.
  uint8_t b8[530];
  ASSERT_EQ(MediaSoundRead(in, b8, sizeof b8), sizeof b8);
  EXPECT_EQ(b8[512], 0);  // -1000 in 8 bits is 124, amplified to the bottom
  EXPECT_EQ(b8[513], 255);
  MediaSoundClose(in);
}

// In a surround source the track number picks the speakers: 0 is the first pair, 1 and 2 are the
// single channels 2 and 3, and 3 and 4 are the pairs from channels 4 and 6. With SOUND_ONE_CHANNEL
// the track number is the channel index itself.
TEST(SoundWav, ChannelChoiceOfSurroundSources)
{
  const std::string dir = velktest::ScratchDir();
  // Sample of channel c in frame i: 1000 x c + i.
  auto value = [](uint32_t i, uint32_t c) { return int32_t(1000 * c + i); };
  std::string six = WriteWav16(dir + "\\six.wav", 48000, 6, 10, value);
  std::string eight = WriteWav16(dir + "\\eight.wav", 48000, 8, 10, value);
  struct Case {
    const std::string *path;
    uint32_t track;
    const char *switches;
    uint32_t type;
    uint32_t channels;  // delivered; 0: refused
    uint32_t first;     // first channel delivered
  } cases[] = {
      {&six, 0, "", 0, 2, 0},
      {&six, 1, "", 0, 1, 2},  // track 1: the third channel alone
      {&six, 2, "", 0, 1, 3},
      {&six, 3, "", 0, 2, 4},
      {&six, 4, "", 0, 0, 0},  // the pair 6 and 7 does not exist in 5.1
      {&eight, 4, "", 0, 2, 6},
      {&six, 5, "", SOUND_ONE_CHANNEL, 1, 5},
      {&six, 6, "", SOUND_ONE_CHANNEL, 0, 0},
      {&eight, 0, "/C1", 0, 1, 0},  // mono from a surround pair takes its first channel
  };
  for (const Case &c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.switches);
    uint32_t channels = 0;
    // Outputs that are not wanted may be passed as null.
    MediaSoundParseOptions(text, nullptr, nullptr, &channels, nullptr, nullptr, nullptr, nullptr);
    g_messages.clear();
    // Calls MediaSoundOpen directly, because Open takes the type from the switches and could not
    // pass the one-channel flag.
    SoundInput *in =
        MediaSoundOpen(c.path->c_str(), 0, 0, channels, 0, 0, c.track, c.type, 0, Record);
    // A choice of channels that the source does not have is refused without a message, unlike a
    // damaged header.
    if (!c.channels) {
      EXPECT_EQ(in, nullptr) << c.track;
      EXPECT_TRUE(g_messages.empty()) << c.track;
      continue;
    }
    ASSERT_TRUE(in) << c.track;
    EXPECT_EQ(in->outChannels, c.channels) << c.track;
    std::vector<int16_t> got = ReadAll16(in);
    ASSERT_EQ(got.size(), 10u * c.channels) << c.track;
    for (uint32_t i = 0; i < 10; ++i)
      for (uint32_t k = 0; k < c.channels; ++k)
        EXPECT_EQ(got[i * c.channels + k], value(i, c.first + k)) << c.track << " " << i;
    MediaSoundClose(in);
  }
}

// At 1000 Hz one frame lasts one millisecond, so the switch values, frame numbers and sample
// values can be compared directly.
TEST(SoundWav, RangeAndRewind)
{
  const std::string dir = velktest::ScratchDir();
  auto index = [](uint32_t i, uint32_t) { return int32_t(i % 30000); };
  std::string path = WriteWav16(dir + "\\r.wav", 1000, 1, 4000, index);
  SoundInput *in = Open(path, "/S1000 /E3000");
  ASSERT_TRUE(in);
  // The total covers the chosen range, 2000 frames of 2 bytes, and not the 8000 bytes of the file.
  EXPECT_EQ(in->totalBytes, 4000u);
  // 998 bytes are 499 samples, which do not divide 2000, so the last read must stop at the end of
  // the range although the file goes on.
  std::vector<int16_t> got = ReadAll16(in, 998);
  ASSERT_EQ(got.size(), 2000u);  // two seconds starting one second in
  EXPECT_EQ(got.front(), 1000);
  EXPECT_EQ(got.back(), 2999);
  // Rewinding returns to the start of the range, not of the file; otherwise the second pass would
  // begin with 0 instead of 1000.
  MediaSoundRewind(in);
  EXPECT_EQ(in->soundAtEnd, 0);
  EXPECT_EQ(in->remainingBytes, 4000u);
  EXPECT_EQ(ReadAll16(in), got);
  MediaSoundClose(in);

  struct Case {
    const char *switches;
    size_t frames;
    int32_t first;
  } cases[] = {{"/S3500", 500, 3500}, {"/E250", 250, 0}, {"/S5000 /E6000", 0, 0}};
  // A start alone runs to the end of the file and an end alone begins at 0. A range wholly beyond
  // the file still opens and delivers nothing.
  for (const Case &c : cases) {
    in = Open(path, c.switches);
    ASSERT_TRUE(in) << c.switches;
    got = ReadAll16(in);
    ASSERT_EQ(got.size(), c.frames) << c.switches;
    if (c.frames) {
      EXPECT_EQ(got[0], c.first) << c.switches;
    }
    MediaSoundClose(in);
  }
}

// The file holds 200 bytes and is read in two halves. The first read reports 0% although it
// delivers half, and the one that finishes reports 100% with code 0 instead of 1.
TEST(SoundWav, ProgressMessages)
{
  const std::string dir = velktest::ScratchDir();
  std::string path = WriteWav16(dir + "\\p.wav", 1000, 1, 100, Ramp);
  SoundInput *in = Open(path, "");
  ASSERT_TRUE(in);
  // Cleared after opening, so that just the messages of the two reads are counted.
  g_messages.clear();
  uint8_t buf[100];
  MediaSoundRead(in, buf, 100);
  MediaSoundRead(in, buf, 100);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0].text, "Processing sound data (0%)...");
  EXPECT_EQ(g_messages[0].code, 1);
  EXPECT_EQ(g_messages[1].text, "Processing sound data (100%)...");
  EXPECT_EQ(g_messages[1].code, 0);
  MediaSoundClose(in);
}

// The forced type makes the reader take the bytes as bare samples, with the rate from /D and the
// start from /K.
TEST(SoundHeaderless, ForcedTypes)
{
  const std::string dir = velktest::ScratchDir();
  // After three skipped bytes, nine remain: two 4-byte stereo frames and one byte over. Read as
  // little-endian pairs they are 0x8000, 0x7FFF, 0x0010 and 0xFFF0.
  std::vector<uint8_t> bytes = {9, 9, 9, 0x00, 0x80, 0xFF, 0x7F, 0x10, 0x00, 0xF0, 0xFF, 7};
  std::string path = WriteFile(dir + "\\raw.pcm", bytes);
  std::vector<int32_t> unsigned8;
  for (uint8_t b : bytes)
    unsigned8.push_back((int32_t(b) - 128) * 256);
  struct Case {
    const char *switches;
    uint32_t rate, channels;
    std::vector<int32_t> want;
  } cases[] = {
      // 16-bit stereo after 3 skipped bytes; the odd last byte is no whole frame.
      {"/Y4 /D8000 /K3 /B16", 8000, 2, {-32768, 32767, 16, -16}},
      {"/Y1 /B16", 11025, 1, unsigned8},  // 8-bit mono at the default rate
      {"/Y3 /D16000 /K11 /B16", 16000, 1, {}},  // nothing left after the skip
  };
  for (const Case &c : cases) {
    SoundInput *in = Open(path, c.switches);
    // The source must open even when the skip leaves less than one frame; it then simply has no
    // samples.
    ASSERT_TRUE(in) << c.switches;
    EXPECT_EQ(in->srcRate, c.rate) << c.switches;
    EXPECT_EQ(in->srcChannels, c.channels) << c.switches;
    std::vector<int16_t> got = ReadAll16(in);
    ASSERT_EQ(got.size(), c.want.size()) << c.switches;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.want[i]) << c.switches << " " << i;
    MediaSoundClose(in);
  }
}

// Each header has one thing wrong, and the refusal must come with the error message, code 2.
TEST(SoundWav, DamagedHeadersAreRefused)
{
  const std::string dir = velktest::ScratchDir();
  const std::vector<uint8_t> data = Pcm16({1, 2, 3, 4});
  // "nochannels" and "twelvebits" state an alignment of 2 because the computed one would be 0 and
  // 1; the refusal then does not hinge on those values. In "badalign" the 2 is itself the error,
  // as two 16-bit channels take 4.
  struct Case {
    const char *name;
    WavFormat format;
  } cases[] = {
      {"nochannels", {1, 0, 8000, 16, 2, 0}},  {"ninechannels", {1, 9, 8000, 16, 0, 0}},
      {"twelvebits", {1, 1, 8000, 12, 2, 0}},  {"norate", {1, 1, 0, 16, 0, 0}},
      {"badalign", {1, 2, 8000, 16, 2, 0}},    {"float16", {3, 1, 8000, 16, 0, 0}},
      {"pcm64", {1, 1, 8000, 64, 0, 0}},       {"adpcm", {2, 1, 8000, 16, 0, 0}},
      {"extadpcm", {0xFFFE, 1, 8000, 16, 0, 2}},
  };
  for (const Case &c : cases) {
    std::string path = WriteFile(dir + "\\" + c.name + ".wav", WavBytes(c.format, data));
    g_messages.clear();
    EXPECT_EQ(Open(path, ""), nullptr) << c.name;
    EXPECT_TRUE(Said("Error opening the audio input file.", 2)) << c.name;
  }
  std::vector<uint8_t> cut = WavBytes({1, 1, 8000, 16, 0, 0}, data);
  // 20 bytes end just after the size field of the fmt chunk, so the format that it announces is
  // absent.
  cut.resize(20);
  EXPECT_EQ(Open(WriteFile(dir + "\\cut.wav", cut), ""), nullptr);
  // A name that does not open fails without a message.
  g_messages.clear();
  EXPECT_EQ(Open(dir + "\\missing.wav", ""), nullptr);
  EXPECT_TRUE(g_messages.empty());
}

// Simulates a file that dries up while sound is being read. The input must end cleanly instead of
// waiting for the bytes that its header promised.
TEST(SoundWav, SourceDeliveringNothingEnds)
{
  const std::string dir = velktest::ScratchDir();
  std::string path = WriteWav16(dir + "\\big.wav", 8000, 1, 200000, Ramp);
  std::string empty = WriteFile(dir + "\\empty.bin", {});
  SoundInput *in = Open(path, "");
  ASSERT_TRUE(in);
  std::vector<uint8_t> buf(1000);
  // Reading once before the swap shows that the source worked and leaves 399000 of the 400000
  // bytes to come.
  ASSERT_EQ(MediaSoundRead(in, buf.data(), 1000), 1000u);
  // The file now gives nothing although most of its bytes are still to come.
  CloseHandle(in->stream->handle);
  // The replacement goes into the same stream object, so the sound input still believes that most
  // of the data lies ahead.
  in->stream->handle = CreateFileA(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  uint64_t read = 0;
  // The loop is bounded, so a reader that never returns 0 makes the test fail instead of hang.
  // 1000 rounds would cover more than the whole file.
  for (int i = 0; i < 1000; ++i) {
    uint32_t got = MediaSoundRead(in, buf.data(), 1000);
    if (!got)
      break;
    read += got;
  }
  // Bytes that were already buffered may still be delivered, so the check is for less than the
  // remainder and not for 0.
  EXPECT_LT(read, 400000u - 1000u);
  EXPECT_EQ(in->soundAtEnd, 1);
  EXPECT_EQ(in->remainingBytes, 0u);
  EXPECT_EQ(MediaSoundRead(in, buf.data(), 1000), 0u);
  MediaSoundClose(in);
}

// A list plays its entries one after another as a single sound, each with its own range and repeat
// count, and the switches given for the list apply to the joined result.
TEST(SoundList, ListsAndSequences)
{
  const std::string dir = velktest::ScratchDir();
  auto index = [](uint32_t i, uint32_t) { return int32_t(i); };
  auto minus = [](uint32_t i, uint32_t) { return -int32_t(i); };
  WriteWav16(dir + "\\snd01.wav", 1000, 1, 300, index);
  WriteWav16(dir + "\\snd02.wav", 1000, 1, 200, minus);
  WriteWav16(dir + "\\snd03.wav", 2000, 2, 100, index);  // converted to the first's format
  const std::string list = dir + "\\a.lst";
  // Holds a comment line and an empty line, which must be passed over, besides a range, an entry
  // played twice through /L2, and one in another format.
  const std::string lines = "# comment\r\n" + dir + "\\snd01.wav /S100 /E150\r\n\r\n" + dir +
                            "\\snd02.wav /L2 /E20\r\n" + dir + "\\snd03.wav\r\n";
  WriteFile(list, std::vector<uint8_t>(lines.begin(), lines.end()));

  std::vector<int32_t> want;
  for (int i = 100; i < 150; ++i)
    want.push_back(i);
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 20; ++i)
      want.push_back(-i);
  // The average of i and i + 1 is cut to i for even i, so 100 source frames give the values 0, 2,
  // 4 up to 98.
  for (int i = 0; i < 100; i += 2)
    want.push_back(i);  // 2000 to 1000 Hz: two frames averaged, both channels equal

  g_messages.clear();
  SoundInput *in = Open(list, "", 0, Record);
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->description, "List");
  EXPECT_EQ(in->outRate, 1000u);
  EXPECT_EQ(in->outChannels, 1u);
  // The total counts each repeat and the converted length: 50 + 40 + 50 samples, or 280 bytes.
  EXPECT_EQ(in->totalBytes, 2 * want.size());
  // 14 bytes are seven samples. The entries change after samples 50 and 90, neither a multiple of
  // seven, so single reads have to join the end of one entry to the start of the next.
  std::vector<int16_t> got = ReadAll16(in, 14);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(in->soundAtEnd, 1);
  // The rewind has to restore the first entry and the repeat counts too, or the second pass would
  // be shorter.
  MediaSoundRewind(in);
  EXPECT_EQ(ReadAll16(in, 50), got);
  MediaSoundClose(in);

  // A range over the whole list skips across entries: 70 ms in, 40 ms long.
  in = Open(list, "/S70 /E110");
  ASSERT_TRUE(in);
  got = ReadAll16(in);
  ASSERT_EQ(got.size(), 40u);
  // The 40 samples are the second pass of snd02, values 70 to 89 of the list, and the first 20 of
  // snd03.
  for (size_t i = 0; i < 40; ++i)
    EXPECT_EQ(got[i], want[70 + i]) << i;
  MediaSoundClose(in);

  // A numbered sequence of one member, and of two.
  in = Open(dir + "\\snd??.wav*2", "");
  ASSERT_TRUE(in);
  // The number after the asterisk selects member 2 alone, with its 200 frames of 2 bytes.
  EXPECT_EQ(in->totalBytes, 400u);
  MediaSoundClose(in);
  in = Open(dir + "\\snd??.wav*1-2", "/R500");
  ASSERT_TRUE(in);
  got = ReadAll16(in);
  // 300 and 200 frames joined make 500, halved to 250. The second member therefore begins at
  // output sample 150.
  ASSERT_EQ(got.size(), 250u);
  EXPECT_EQ(got[0], 0);      // (0 + 1) / 2
  EXPECT_EQ(got[149], 298);  // (298 + 299) / 2
  EXPECT_EQ(got[150], 0);    // (0 - 1) / 2
  EXPECT_EQ(got[151], -2);   // (-2 - 3) / 2
  MediaSoundClose(in);

  // An entry that does not open fails the list; an empty list has no files.
  const std::string bad = dir + "\\snd01.wav\r\n" + dir + "\\none.wav\r\n";
  WriteFile(dir + "\\bad.lst", std::vector<uint8_t>(bad.begin(), bad.end()));
  g_messages.clear();
  // The first entry is fine, yet the list as a whole is refused at opening rather than stopping
  // halfway through playback.
  EXPECT_EQ(Open(dir + "\\bad.lst", ""), nullptr);
  EXPECT_TRUE(Said("Error opening the audio input file.", 2));
  WriteFile(dir + "\\empty.lst", {'#', '\r', '\n'});
  g_messages.clear();
  EXPECT_EQ(Open(dir + "\\empty.lst", ""), nullptr);
  EXPECT_TRUE(Said("No files in the list file.", 2));
  // A list naming itself fails instead of recursing without end.
  const std::string self = dir + "\\self.lst\r\n";
  WriteFile(dir + "\\self.lst", std::vector<uint8_t>(self.begin(), self.end()));
  EXPECT_EQ(Open(dir + "\\self.lst", "", 0, nullptr), nullptr);
}

// Reads real recordings from start to end with both rate and channel conversion, and checks length
// and loudness, since exact samples are not known here.
TEST(SoundWav, SpeechRecordingsReadThrough)
{
  struct Case {
    const char *name;
    uint32_t rate;
    double seconds;
  } cases[] = {{"audio/jfk.wav", 16000, 11.0},
               {"audio/LJ001-0001.wav", 22050, 9.66},
               {"audio/BlueSquare.wav", 44100, 7.68}};
  for (const Case &c : cases) {
    VELK_REQUIRE_MEDIA(path, c.name);
    MediaWavInfo wav;
    ASSERT_TRUE(MediaReadWavInfo(path.c_str(), &wav)) << c.name;
    SoundInput *in = Open(path, "/R44100 /C2 /B16", 0, nullptr);
    ASSERT_TRUE(in) << c.name;
    EXPECT_EQ(in->srcRate, c.rate);
    EXPECT_EQ(in->srcChannels, 1u);
    // The total is in source bytes, so it stays equal to the data chunk although twice the
    // channels and often more frames are delivered.
    EXPECT_EQ(in->totalBytes, wav.dataBytes);
    EXPECT_NEAR(double(in->totalBytes) / 2 / c.rate, c.seconds, 0.01) << c.name;
    uint64_t frames = 0, loud = 0;
    std::vector<uint8_t> buf(65536);
    // The assignment inside the condition ends the loop at the first read that returns 0.
    for (uint32_t got; (got = MediaSoundRead(in, buf.data(), 65536)) != 0;) {
      frames += got / 4;
      for (uint32_t i = 0; i < got; i += 4) {
        int16_t l = int16_t(buf[i] | buf[i + 1] << 8), r = int16_t(buf[i + 2] | buf[i + 3] << 8);
        // A mono source asked for two channels must repeat the same sample in both.
        ASSERT_EQ(l, r);
        loud += std::abs(l) > 1000;
      }
    }
    // 11 seconds at 16000 Hz are 176000 frames and become 176000 x 44100 / 16000 = 485100.
    EXPECT_EQ(frames, wav.dataBytes / 2 * 44100 / c.rate) << c.name;
    EXPECT_GT(loud, frames / 100) << c.name;  // speech, not silence
    MediaSoundClose(in);
  }
}

namespace {

// Adapts MediaSoundRead to the callback through which the compressor fetches sound. The user
// pointer is the SoundInput given in the track description, which must stay open as long as the
// compressor can call.
uint32_t PullSound(void *, void *user, uint32_t, void *buffer, uint32_t bytes)
{
  return MediaSoundRead(static_cast<SoundInput *>(user), buffer, bytes);
}

// Every frame's sound of one track, decoded by the library alone.
std::vector<int16_t> DecodeTrack(const std::string &path, uint32_t index)
{
  std::vector<int16_t> pcm;
  HZARVO h = ZarvoOpen(path.c_str(), 0);
  ZarvoAudioTrack *t = ZarvoOpenTrack(h, index);
  EXPECT_TRUE(t);
  if (t) {
    // One extra sample makes room for an odd number of suggested bytes, which the division would
    // otherwise cut off.
    std::vector<int16_t> buffer(t->suggestedBytes / 2 + 1);
    for (uint32_t f = 0; f < h->framesWritten; ++f) {
      // Takes the sound that goes with the current frame, so it has to come before ZarvoNextFrame;
      // n is in bytes, hence the halving.
      uint32_t n = ZarvoGetTrackData(t, buffer.data(), t->suggestedBytes);
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n / 2);
      ZarvoNextFrame(h);
    }
    // The track is closed before the file it was opened from.
    ZarvoCloseTrack(t);
  }
  ZarvoClose(h);
  return pcm;
}

}  // namespace

// A WAV compressed into two tracks of a Zarvo file and read back by track ID, with a range in
// frame numbers and a rewind; the samples are those the library decodes for the track.
TEST(SoundZarvo, TracksById)
{
  const std::string dir = velktest::ScratchDir();
  // The two channels have different pitches, so mixed-up channels show. The sum stays within 12000
  // and cannot overflow 16 bits.
  auto wave = [](uint32_t i, uint32_t c) {
    return int32_t(9000 * std::sin(i * (c ? 0.031 : 0.017)) + 3000 * std::sin(i * 0.0021));
  };
  const uint32_t frames = 12, rate = 44100;
  // 12 frames at 25 a second are 0.48 seconds, or 21168 sample frames.
  std::string wav = WriteWav16(dir + "\\w.wav", rate, 2, rate * frames / 25, wave);
  SoundInput *stereo = Open(wav, "", 0, nullptr);
  // Each track gets its own input on the same WAV, since the two read at different rates and each
  // needs its own position.
  SoundInput *mono = Open(wav, "/R22050 /C1", 0, nullptr);
  ASSERT_TRUE(stereo && mono);
  const ZarvoCompTrackDesc tracks[2] = {{7, rate, 16, 2, 50, stereo, PullSound},
                                        {9, 22050, 16, 1, 104, mono, PullSound}};
  // The frame encoder and the audio codec are registered before ZarvoCompOpen, which is given the
  // audio tracks.
  ZarvoCompSetFrameEncoder(2, &g_zarvoCompGen2Encoder);
  ZarvoCompSetAudioCodec(&g_zarvoCompAudioCodec);
  const std::string path = dir + "\\clip.zv2";
  ZarvoCompOptions o = zctest::Options(path, frames);
  o.trackCount = 2;
  o.tracks = tracks;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  ASSERT_TRUE(c);
  for (uint32_t f = 0; f < frames; ++f)
    zctest::SubmitPicture(c, 3000, 6000, f == 0, f);
  // The compressor is closed first and the inputs after it, because its tracks hold pointers to
  // them.
  ASSERT_GT(ZarvoCompClose(c, 0), 0u);
  MediaSoundClose(stereo);
  MediaSoundClose(mono);

  struct Case {
    uint32_t id, index, channels, rate;
    int32_t start, end;
    // For the range, 80 ms at 22050 Hz are 1764 sample frames to pass over and 240 ms are 5292 to
    // deliver.
    uint32_t first, count;  // sample frames of the decoded track
  } cases[] = {
      {7, 0, 2, rate, 0, 0, 0, rate * frames / 25},
      {9, 1, 1, 22050, 0, 0, 0, 22050 * frames / 25},
      // Frames 3 to 8: from 80 ms (frame 1 starts at 0) to 320 ms.
      {9, 1, 1, 22050, -3, -8, 22050 * 80 / 1000, 22050 * 240 / 1000},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "track " << k.id << " from " << k.start);
    const std::vector<int16_t> decoded = DecodeTrack(path, k.index);
    SoundInput *in = MediaSoundOpen(path.c_str(), 0, 0, 0, k.start, k.end, k.id, 0, 0, Record);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->soundKind, uint32_t(SIK_ZARVO));
    EXPECT_EQ(in->srcRate, k.rate);
    EXPECT_EQ(in->outChannels, k.channels);
    EXPECT_EQ(in->totalBytes, 2ull * k.channels * k.count);
    // Guards the iterators below, which would otherwise run past the decoded samples. More samples
    // than needed are allowed.
    ASSERT_GE(decoded.size(), size_t(k.first + k.count) * k.channels);
    const std::vector<int16_t> want(decoded.begin() + k.first * k.channels,
                                    decoded.begin() + (k.first + k.count) * k.channels);
    size_t loud = 0;
    for (int16_t v : want)
      loud += std::abs(v) > 1000;
    EXPECT_GT(loud, want.size() / 2);  // the sound came through, not silence
    EXPECT_EQ(ReadAll16(in, 1000), want);
    MediaSoundRewind(in);
    // The second pass uses another block size, which shows that the samples do not depend on how
    // the reads are cut.
    EXPECT_EQ(ReadAll16(in, 4096), want);
    MediaSoundClose(in);
  }

  g_messages.clear();
  // The file holds tracks 7 and 9, so ID 5 matches nothing and the refusal is reported.
  EXPECT_EQ(MediaSoundOpen(path.c_str(), 0, 0, 0, 0, 0, 5, 0, 0, Record), nullptr);
  EXPECT_TRUE(Said("No sound found in the Zarvo file.", 2));

  // Packed into a self-playing EXE the same track reads the same, also with the Drosset hint,
  // which ends silently for the Zarvo file itself.
  const std::string exe = dir + "\\packed.exe";
  mediatest::PackIntoExe(exe, path, 512 * 1024);
  // Position 1 is the track with ID 9, the one opened from the EXE below.
  const std::vector<int16_t> decoded = DecodeTrack(path, 1);
  for (uint32_t hint : {0u, uint32_t(SOUND_SOURCE_DROSSET)}) {
    SoundInput *in = MediaSoundOpen(exe.c_str(), 0, 0, 0, 0, 0, 9, hint, 0, Record);
    ASSERT_TRUE(in) << hint;
    EXPECT_NE(in->exeFile, nullptr);
    EXPECT_EQ(ReadAll16(in), decoded);
    MediaSoundClose(in);
  }
  g_messages.clear();
  EXPECT_EQ(MediaSoundOpen(path.c_str(), 0, 0, 0, 0, 0, 9, SOUND_SOURCE_DROSSET, 0, Record),
            nullptr);
  EXPECT_TRUE(g_messages.empty());
}

// WAVs whose headers sox wrote (extensible for 24 bits and 5.1, fact chunks, a float header with
// its extension size), holding the values of make_sox_wavs.sh.
TEST(SoundWav, SoxMadeFiles)
{
  // Joins the data folder and the name and turns forward slashes into backslashes.
  auto fixture = [](const char *name) {
    std::string path = std::string(VELK_SOUND_DATA) + "/" + name;
    for (char &c : path)
      c = c == '/' ? '\\' : c;
    return path;
  };
  struct Case {
    const char *file;
    const char *switches;
    uint32_t track, type;
    uint32_t channels;
    // A plain function pointer is enough because the lambdas below capture nothing; each builds
    // its samples by formula when its case runs.
    std::vector<int32_t> (*want)();
  };
  const Case cases[] = {
      // 24 bits: the top 16 bits of each sample.
      {"sox_s24_stereo.wav", "/B16", 0, 0, 2,
       [] {
         std::vector<int32_t> v;
         // The sample is an unsigned 24-bit count moved down by 2^23, and the shift keeps its
         // upper 16 bits. The first is 0x80 - 0x800000, which is -32767.5 after the shift and must
         // come out as -32768, so rounding to nearest would be noticed for values between.
         for (int32_t i = 0; i < 64; ++i)
           for (int32_t c = 0; c < 2; ++c)
             v.push_back((((i * 0x01F3A5 + c * 0x3C1F0B + 0x80) & 0xFFFFFF) - (1 << 23)) >> 8);
         return v;
       }},
      // 5.1, track 1: the third channel alone; one channel by the flag; the back pair.
      {"sox_51.wav", "", 1, 0, 1,
       [] {
         std::vector<int32_t> v;
         for (int32_t i = 0; i < 32; ++i)
           v.push_back(2000 + i);
         return v;
       }},
      {"sox_51.wav", "", 5, SOUND_ONE_CHANNEL, 1,
       [] {
         std::vector<int32_t> v;
         for (int32_t i = 0; i < 32; ++i)
           v.push_back(5000 + i);
         return v;
       }},
      {"sox_51.wav", "", 3, 0, 2,
       [] {
         std::vector<int32_t> v;
         for (int32_t i = 0; i < 32; ++i)
           v.insert(v.end(), {4000 + i, 5000 + i});
         return v;
       }},
      // A ramp of 100 a frame doubled in rate: every second frame is the midpoint; the last
      // frame is held. Halved: pairs averaged.
      {"sox_ramp_22050.wav", "/R44100", 0, 0, 1,
       [] {
         std::vector<int32_t> v;
         // The last pair repeats 3100, because frame 63 has no successor to interpolate towards.
         for (int32_t k = 0; k < 64; ++k)
           v.insert(v.end(), {100 * k - 3200, k < 63 ? 100 * k - 3150 : 100 * k - 3200});
         return v;
       }},
      {"sox_ramp_22050.wav", "/R11025", 0, 0, 1,
       [] {
         std::vector<int32_t> v;
         // The first pair averages -3200 and -3100 to -3150, and each further pair lies 200
         // higher.
         for (int32_t k = 0; k < 32; ++k)
           v.push_back(200 * k - 3150);
         return v;
       }},
      // Two seconds from one second in.
      {"sox_long_1000.wav", "/S1000 /E3000", 0, 0, 1,
       [] {
         std::vector<int32_t> v;
         for (int32_t i = 1000; i < 3000; ++i)
           v.push_back(i);
         return v;
       }},
      {"sox_u8.wav", "/B16", 0, 0, 1,
       [] {
         std::vector<int32_t> v;
         for (int32_t i = 0; i < 64; ++i)
           v.push_back((((i * 37) & 255) - 128) * 256);
         return v;
       }},
      {"sox_f32.wav", "", 0, 0, 1,
       [] {
         std::vector<int32_t> v;
         // Dividing by 64 is exact in a float, so the sole rounding is the cut towards zero after
         // scaling. The first value is -1.0 and gives -32767.
         for (int32_t i = 0; i < 64; ++i)
           v.push_back(int32_t(float((i * 13) % 129 - 64) / 64 * 32767.0));
         return v;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.switches << " track " << c.track);
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.switches);
    uint32_t rate, bits, type;
    int32_t start, end;
    MediaSoundParseOptions(text, &rate, &bits, nullptr, &start, &end, &type, nullptr);
    // The string returned by fixture lives until the end of this full expression, so the pointer
    // is valid for the duration of the call.
    SoundInput *in = MediaSoundOpen(fixture(c.file).c_str(), rate, bits, 0, start, end, c.track,
                                    c.type, 0, Record);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->outChannels, c.channels);
    // 100 bytes are 50 mono samples or 25 stereo frames, so the longer cases are put together from
    // several reads.
    std::vector<int16_t> got = ReadAll16(in, 100);
    std::vector<int32_t> want = c.want();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << i;
    MediaSoundClose(in);
  }
}
