// Media Foundation layer: a raw AVI with sound written here and read back through MediaInput and
// SoundInput, a float WAV, the switch that keeps the layer unloaded, the writer driven through a
// recording sink writer, the AVI header repair and the half-float conversion.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avi_kit.h"
#include "media/media.h"
#include "media/mf.h"
#include "media_kit.h"
#include "testsupport.h"

namespace {

using mediatest::g_messages;
using mediatest::Record;
using mediatest::Said;

// Checks the Media Foundation layer by comparing what passes through it with values computed here.
// The read tests write a file to the scratch directory, open it and compare pixels or samples; the
// AVI's content is a formula of frame, position and sample index, so a shifted, flipped or
// repeated frame gives a wrong number. The tests that inspect written samples install MakeFake
// through FakeScope before opening a writer, and the shared g_fake then holds what the sink was
// handed. The switch is tested in a child process, where no earlier test can have loaded the
// libraries.
constexpr uint32_t kW = 37, kH = 6, kFrames = 70;

// Frame number in red, the column in blue, the row in green; the padding byte is left 0.
uint32_t Numbered(uint32_t f, uint32_t x, uint32_t y) { return (f << 16) | (y * 40) << 8 | x * 6; }

avikit::AviContent TestAvi()
{
  avikit::AviContent s = {kW, kH, kFrames, 30000, 1001, Numbered, 22050, 2, {}};
  // 70 frames at 30000/1001 are 2.3357 s: 51502 sample frames, two channels that differ.
  const uint32_t n = 51502;
  for (uint32_t i = 0; i < n; ++i) {
    // The values wrap at 16 bits: i * 37 passes 32767 at i = 886, where 32782 becomes -32754. The
    // other channel falls with a different slope, so swapped channels or an offset of one sample
    // show up.
    s.samples.push_back(int16_t(i * 37));
    s.samples.push_back(int16_t(-int32_t(i) * 11 + 5));
  }
  return s;
}

std::string WriteTestAvi(const std::string &dir)
{
  std::string path = dir + "\\numbered.avi";
  EXPECT_TRUE(avikit::WriteAvi(path, TestAvi()));
  return path;
}

bool FileExists(const std::string &path)
{
  // Only the attributes are asked for, so a directory of that name would count as well.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
  std::vector<uint8_t> b;
  FILE *f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as empty, which the size or content checks of the callers
  // then report.
  if (!f)
    return b;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  return b;
}

void WriteAll(const std::string &path, const std::vector<uint8_t> &b)
{
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// The top byte is widened to unsigned before its shift; as an int, a value of 0x80 or more would
// be shifted into the sign bit.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(MfRead, RawAviFramesArriveUprightOpaqueAndNumbered)
{
  ASSERT_TRUE(MediaMfStartup());
  std::string avi = WriteTestAvi(velktest::ScratchDir());
  MediaInput *in = mediatest::OpenWith(avi, "/Z1000");  // alpha kept, to see it
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->description, "Windows Media");
  EXPECT_EQ(in->kind, uint32_t(MIK_WINDOWS_MEDIA));
  EXPECT_EQ(in->outWidth, kW);
  EXPECT_EQ(in->outHeight, kH);
  EXPECT_EQ(in->soundSource, uint32_t(SOUND_SOURCE_MEDIA_FOUNDATION));
  EXPECT_TRUE(in->hasSound);
  EXPECT_FALSE(in->hasAlpha);  // RGB32: the fourth byte is padding
  // Cross-multiplied, so the fraction need not be in one particular form: 60000/2002 would pass as
  // well as 30000/1001.
  EXPECT_EQ(in->srcRateNum * 1001, in->srcRateDen * 30000);
  // The count follows the duration, truncated: 70 frames of 1001/30000 s, give or take the
  // container's rounding of the duration.
  EXPECT_GE(in->frameCount, kFrames - 1);
  EXPECT_LE(in->frameCount, kFrames);
  for (uint32_t f = 0; f < in->frameCount; ++f) {
    // The arguments never change, so the reader itself must step on by one frame per call to keep
    // up with f. The expected pixels have alpha 255 although the file stores 0 there, which shows
    // that the padding byte is replaced and not passed on.
    ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        ASSERT_EQ(mediatest::Pixel(in, x, y), Numbered(f, x, y) | 0xFF000000u)
            << "frame " << f << " at " << x << "," << y;
  }
  // Back to the start: the first frame again, not the one after the last.
  MediaInputReset(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  // Worked out: row 2 gives green 80, column 3 gives blue 18 and frame 0 gives red 0, so the pixel
  // is 0xFF005012.
  EXPECT_EQ(mediatest::Pixel(in, 3, 2), Numbered(0, 3, 2) | 0xFF000000u);
  MediaInputClose(in);
}

TEST(MfRead, StartFrameSkipsWithATextEveryThirtySecondFrame)
{
  std::string avi = WriteTestAvi(velktest::ScratchDir());
  g_messages.clear();
  MediaInput *in = mediatest::OpenWith(avi, "/S66 /Z1000");
  ASSERT_TRUE(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  // The switch counts frames from 1 and Numbered counts from 0: /S66 passes over 65 frames and
  // delivers the one numbered 65.
  EXPECT_EQ(mediatest::Pixel(in, 5, 1), Numbered(65, 5, 1) | 0xFF000000u);
  EXPECT_TRUE(Said("Skipping frame 32 of 65...", 0));
  EXPECT_TRUE(Said("Skipping frame 64 of 65...", 0));
  int skipping = 0;
  // Searching backwards from position 0 can match only at the start of the text, so this counts
  // the messages with that prefix. Together with the two exact texts above, a count of 2 rules out
  // a message for any other frame.
  for (const auto &m : g_messages)
    skipping += m.text.rfind("Skipping frame", 0) == 0;
  EXPECT_EQ(skipping, 2);
  // A reset skips again from the start of the file.
  MediaInputReset(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  EXPECT_EQ(mediatest::Pixel(in, 5, 1), Numbered(65, 5, 1) | 0xFF000000u);
  MediaInputClose(in);

  // A crop counts its rows from the top of the bottom-up frame.
  in = mediatest::OpenWith(avi, "/S3 /Z1000 /X3 /Y2 /W10 /H3");
  ASSERT_TRUE(in);
  ASSERT_TRUE(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0));
  ASSERT_EQ(in->outWidth, 10u);
  ASSERT_EQ(in->outHeight, 3u);
  // Output pixel (0, 0) is column 3, row 2 of the third frame. The crop covers rows 2 to 4 of the
  // 6; counted from the bottom it would cover rows 1 to 3, so a mistaken direction cannot pass.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 10; ++x)
      ASSERT_EQ(mediatest::Pixel(in, x, y), Numbered(2, x + 3, y + 2) | 0xFF000000u) << x << "," << y;
  MediaInputClose(in);
}

// The limit counts single 16-bit values, not bytes or sample frames, and is tested only between
// reads. The result can therefore run past it by up to 4095 values; a read that returns 0 ends the
// loop early.
std::vector<int16_t> ReadSound(SoundInput *s, size_t limit)
{
  std::vector<int16_t> out;
  int16_t buf[4096];
  uint32_t got;
  while (out.size() < limit && (got = MediaSoundRead(s, buf, sizeof buf)) > 0)
    out.insert(out.end(), buf, buf + got / 2);
  return out;
}

TEST(MfRead, SoundInputGivesTheWrittenSamplesAndSeeks)
{
  // TestAvi is deterministic, so this second copy equals what WriteTestAvi puts in the file and
  // serves as the expected sound.
  avikit::AviContent content = TestAvi();
  std::string avi = WriteTestAvi(velktest::ScratchDir());
  g_messages.clear();
  SoundInput *s = MediaSoundOpen(avi.c_str(), 0, 0, 0, 0, 0, 0, SOUND_SOURCE_MEDIA_FOUNDATION, 0,
                                 Record);
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->description, "Windows Media");
  EXPECT_EQ(s->outRate, 22050u);
  EXPECT_EQ(s->outChannels, 2u);
  EXPECT_EQ(s->outBits, 16u);
  // Whole sample frames of the duration; the stream holds every written sample.
  EXPECT_LE(s->totalBytes, content.samples.size() * 2);
  // The total may fall short by at most 30 sample frames of 4 bytes: 51502 frames are 206008
  // bytes, so at least 205888 are required.
  EXPECT_GE(s->totalBytes + 4 * 30, content.samples.size() * 2);
  // The limit is twice the number of values written, so the loop stops at the end of the sound and
  // not at the limit. The next check then compares the amount really read with the announced
  // total.
  std::vector<int16_t> got = ReadSound(s, content.samples.size() * 2);
  ASSERT_EQ(got.size() * 2, s->totalBytes);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], content.samples[i]) << "sample " << i;
  MediaSoundRewind(s);
  std::vector<int16_t> again = ReadSound(s, 4096);
  ASSERT_GE(again.size(), 4096u);
  for (size_t i = 0; i < 4096; ++i)
    ASSERT_EQ(again[i], content.samples[i]) << "after rewind, sample " << i;
  MediaSoundClose(s);

  // From 1000 ms on, through the same rewind: 22050 sample frames in.
  s = MediaSoundOpen(avi.c_str(), 0, 0, 0, 1000, 2000, 0, SOUND_SOURCE_MEDIA_FOUNDATION, 0,
                     Record);
  ASSERT_TRUE(s);
  // The range from 1000 to 2000 ms is one second: 22050 sample frames of 4 bytes, 88200 in all.
  EXPECT_EQ(s->totalBytes, 22050u * 4);
  // The second pass shows that a rewind returns to the start of the range and not to the start of
  // the file. The expected values begin at index 44100, which is 22050 sample frames of two
  // channels.
  for (int pass = 0; pass < 2; ++pass) {
    got = ReadSound(s, 22050 * 2);
    ASSERT_EQ(got.size(), 22050u * 2);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], content.samples[22050 * 2 + i]) << "pass " << pass << ", sample " << i;
    MediaSoundRewind(s);
  }
  MediaSoundClose(s);
}

TEST(MfRead, FloatWavArrivesAsFloat)
{
  std::string path = velktest::ScratchDir() + "\\float.wav";
  const uint32_t frames = 4800;
  std::vector<float> v;
  for (uint32_t i = 0; i < frames; ++i) {
    // Dividing by 128 keeps each value exact in a float, so the bytes can be compared without a
    // tolerance. The ramp runs from -100/128 to 99/128 and repeats every 200 sample frames.
    v.push_back(float(int(i % 200) - 100) / 128.0f);
    v.push_back(-0.25f);
  }
  std::vector<uint8_t> b;
  // Appends the n low bytes of x, lowest first, for both the 16-bit and the 32-bit header fields.
  auto put = [&](uint32_t x, int n) {
    for (int i = 0; i < n; ++i)
      b.push_back(uint8_t(x >> (8 * i)));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put(36 + frames * 8, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  // The format fields from here on: tag 3 for IEEE float, two channels, 48000 Hz, 384000 bytes a
  // second, 8 bytes per sample frame and 32 bits per value.
  put(3, 2);
  put(2, 2);
  put(48000, 4);
  put(48000 * 8, 4);
  put(8, 2);
  put(32, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(frames * 8, 4);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(v.data());
  b.insert(b.end(), p, p + v.size() * 4);
  WriteAll(path, b);

  MediaMfSoundReader *r = MediaMfSoundOpen(path.c_str());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isFloat);
  EXPECT_EQ(r->bits, 32u);
  EXPECT_EQ(r->channels, 2u);
  EXPECT_EQ(r->rate, 48000u);
  EXPECT_EQ(r->totalBytes, uint64_t(frames) * 8);
  std::vector<float> got(v.size());
  // One call must deliver all 38400 bytes; a short read fails the next check.
  uint32_t n = MediaMfSoundRead(r, got.data(), uint32_t(got.size() * 4));
  ASSERT_EQ(n, got.size() * 4);
  EXPECT_EQ(0, std::memcmp(got.data(), v.data(), n));
  MediaMfSoundClose(r);

  // Through the sound input: float x 32767 as 16-bit samples.
  SoundInput *s = MediaSoundOpen(path.c_str(), 0, 0, 0, 0, 0, 0, SOUND_SOURCE_MEDIA_FOUNDATION,
                                 0, Record);
  ASSERT_TRUE(s);
  std::vector<int16_t> pcm = ReadSound(s, v.size());
  ASSERT_EQ(pcm.size(), v.size());
  // The first 400 values are one full period of the ramp in both channels. The cast drops the
  // fraction: -0.25 x 32767 is -8191.75 and becomes -8191.
  for (size_t i = 0; i < 400; ++i)
    ASSERT_EQ(pcm[i], int16_t(v[i] * 32767)) << i;
  MediaSoundClose(s);
}

// ---- the switch, and the start-up from two threads ----

TEST(MfSwitch, OffInAChildProcessKeepsMediaFoundationUnloaded)
{
  std::string avi = WriteTestAvi(velktest::ScratchDir());
  // The child inherits both variables: this one tells it which file to try, the next one switches
  // the layer off.
  SetEnvironmentVariableA("VELK_MF_TEST_AVI", avi.c_str());
  SetEnvironmentVariableA("VELKNOWMF", "1");
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The path of this executable is quoted because it may contain spaces, and the filter limits the
  // child to the one test meant for it.
  uint32_t code = velktest::RunProcess(std::string("\"") + self +
                                       "\" --gtest_filter=MfSwitchChild.*");
  // Removed as soon as the child is done, so that later tests in this process run with the layer
  // enabled.
  SetEnvironmentVariableA("VELKNOWMF", nullptr);
  EXPECT_EQ(code, 0u);
}

TEST(MfSwitchChild, EveryOpenFailsWithoutLoadingMfplat)
{
  char avi[MAX_PATH];
  // Both calls write into the same buffer. The first only asks whether the switch is set, and the
  // second must come last because its result, the path, is used below. In an ordinary run the
  // switch is absent and the test skips itself.
  if (!GetEnvironmentVariableA("VELKNOWMF", avi, sizeof avi) ||
      !GetEnvironmentVariableA("VELK_MF_TEST_AVI", avi, sizeof avi))
    GTEST_SKIP() << "runs as the child of MfSwitch";
  EXPECT_EQ(mediatest::OpenWith(avi, "", nullptr), nullptr);
  EXPECT_EQ(MediaMfReaderOpen(avi, 0, nullptr), nullptr);
  EXPECT_EQ(MediaMfSoundOpen(avi), nullptr);
  EXPECT_EQ(MediaSoundOpen(avi, 0, 0, 0, 0, 0, 0, SOUND_SOURCE_MEDIA_FOUNDATION, 0, nullptr),
            nullptr);
  std::string out = std::string(avi) + ".out.avi";
  EXPECT_EQ(MediaMfWriterOpen(out.c_str(), 0, 10, 30, 1, 8, 8, 32, 0, nullptr), nullptr);
  EXPECT_FALSE(FileExists(out));
  // GetModuleHandle finds only modules that are already loaded and never loads one, so null here
  // means that none of the calls above brought the library in.
  EXPECT_EQ(GetModuleHandleA("mfplat.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("mfreadwrite.dll"), nullptr);
}

TEST(MfSwitch, TwoThreadsStartTheLayerAtOnce)
{
  // Both threads spin on this flag, so their calls to the start-up fall as close together as
  // possible. The results begin at -1, which neither success nor failure of a finished call should
  // be confused with.
  volatile LONG go = 0;
  int results[2] = {-1, -1};
  {
    velktest::Thread a([&] {
      while (!go) {
      }
      results[0] = MediaMfStartup();
    });
    velktest::Thread b([&] {
      while (!go) {
      }
      results[1] = MediaMfStartup();
    });
    // Raised only when both thread objects exist. The results are read after the enclosing block
    // has destroyed those objects, so the checks rely on that destruction waiting for the threads.
    InterlockedExchange(&go, 1);
  }
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
}

// ---- the writer ----

TEST(MfWrite, WineCannotMakeASinkWriterAndNothingIsLeft)
{
  std::string dir = velktest::ScratchDir();
  // Container 0 goes with the .avi name and 1 with .mp4. No fake is installed here, so a platform
  // that can make a sink writer gets its writer closed again and the test is skipped.
  for (int container = 0; container < 2; ++container) {
    std::string out = dir + (container ? "\\out.mp4" : "\\out.avi");
    MediaMfWriter *w = MediaMfWriterOpen(out.c_str(), container, 10, 30, 1, 16, 8, 64, 0, Record);
    if (w) {
      MediaMfWriterClose(w);
      GTEST_SKIP() << "this Media Foundation makes sink writers";
    }
    EXPECT_FALSE(FileExists(out));
    EXPECT_FALSE(FileExists(out + ".tmp"));
  }
  // Container 2 lies outside the two values used above and must be refused.
  EXPECT_EQ(MediaMfWriterOpen((dir + "\\x.avi").c_str(), 2, 10, 30, 1, 16, 8, 64, 0, Record),
            nullptr);
}

struct RecordedSample {
  DWORD stream;
  // In units of 100 nanoseconds, 10000000 to the second.
  LONGLONG time, duration;
  std::vector<uint8_t> bytes;
};

// A sink writer that records what it is handed; at Finalize it writes an AVI head with the
// total frames ten times too large, as the repair expects of the real writer.
class FakeSinkWriter : public IMFSinkWriter {
public:
  // Both failure settings are static so that they outlive the rebuilding of g_fake in MakeFake:
  // FakeScope sets them before the writer is opened.
  static int failSampleAt;  // the n-th WriteSample fails (0 never)
  static bool failFinalize;
  std::wstring url;
  std::vector<GUID> outSubtypes;
  std::vector<GUID> inSubtypes;
  std::vector<UINT32> inBits;
  int begun = 0;
  std::vector<RecordedSample> samples;
  // Set by a test after the open, since opening rebuilds the object and resets this to 0.
  uint32_t aviTotal = 0;

  STDMETHODIMP QueryInterface(REFIID, void **out) override
  {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // The count may reach 0 without anything being deleted, because g_fake is a static object and is
  // still inspected after the writer has closed.
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // owned by the test
  STDMETHODIMP AddStream(IMFMediaType *type, DWORD *index) override
  {
    GUID g = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &g);
    // The index handed back is the position in this list, so the stream added first is 0. The
    // tests use that number to tell video samples from sound.
    outSubtypes.push_back(g);
    *index = DWORD(outSubtypes.size() - 1);
    return S_OK;
  }
  STDMETHODIMP SetInputMediaType(DWORD, IMFMediaType *type, IMFAttributes *) override
  {
    GUID g = GUID_NULL;
    UINT32 bits = 0;
    type->GetGUID(MF_MT_SUBTYPE, &g);
    // A video type has no such attribute and leaves the 0, which keeps inBits in step with
    // inSubtypes: entry 1 of both belongs to the sound stream.
    type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    inSubtypes.push_back(g);
    inBits.push_back(bits);
    return S_OK;
  }
  STDMETHODIMP BeginWriting() override
  {
    ++begun;
    return S_OK;
  }
  STDMETHODIMP WriteSample(DWORD stream, IMFSample *sample) override
  {
    // A refused sample is not stored, so the count stands still and each later call fails too.
    // With 3, two samples are accepted and everything after them is refused.
    if (failSampleAt && int(samples.size()) + 1 == failSampleAt)
      return HRESULT(0x80070070);  // the disk is full
    RecordedSample r = {stream, 0, 0, {}};
    sample->GetSampleTime(&r.time);
    sample->GetSampleDuration(&r.duration);
    IMFMediaBuffer *b = nullptr;
    sample->GetBufferByIndex(0, &b);
    BYTE *data;
    DWORD max, len;
    b->Lock(&data, &max, &len);
    // The bytes are copied while the buffer is locked, because the pointer is not valid after
    // Unlock.
    r.bytes.assign(data, data + len);
    b->Unlock();
    b->Release();
    samples.push_back(r);
    return S_OK;
  }
  STDMETHODIMP SendStreamTick(DWORD, LONGLONG) override { return S_OK; }
  STDMETHODIMP PlaceMarker(DWORD, void *) override { return S_OK; }
  STDMETHODIMP NotifyEndOfSegment(DWORD) override { return S_OK; }
  STDMETHODIMP Flush(DWORD) override { return S_OK; }
  STDMETHODIMP Finalize() override
  {
    // The smallest head that the repair accepts: the avih tag at byte 24, its length 56 at byte 28
    // and the frame total at byte 48. The RIFF and list sizes stay 0.
    std::vector<uint8_t> head(64, 0);
    std::memcpy(head.data(), "RIFF", 4);
    std::memcpy(head.data() + 8, "AVI LIST", 8);
    std::memcpy(head.data() + 20, "hdrlavih", 8);
    head[28] = 56;
    for (int i = 0; i < 4; ++i)
      head[48 + i] = uint8_t((aviTotal * 10) >> (8 * i));
    FILE *f = _wfopen(url.c_str(), L"wb");
    if (f) {
      std::fwrite(head.data(), 1, head.size(), f);
      std::fclose(f);
    }
    // The file has been written by now even when failure is asked for, so that case has a
    // temporary file that the writer must remove.
    return failFinalize ? E_FAIL : S_OK;
  }
  STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID *) override { return E_NOTIMPL; }
  STDMETHODIMP GetStatistics(DWORD, MF_SINK_WRITER_STATISTICS *) override { return E_NOTIMPL; }

private:
  ULONG refs_ = 1;
};

int FakeSinkWriter::failSampleAt;
bool FakeSinkWriter::failFinalize;
FakeSinkWriter g_fake;

HRESULT __stdcall MakeFake(const wchar_t *url, IMFByteStream *, IMFAttributes *attributes,
                           IMFSinkWriter **out)
{
  // Rebuilding the object in place gives each open an empty record while its address stays the
  // same. The url and everything else recorded by the previous writer is lost, so a test must read
  // g_fake before it opens the next one.
  g_fake.~FakeSinkWriter();
  new (&g_fake) FakeSinkWriter();
  g_fake.url = url;
  GUID container = GUID_NULL;
  attributes->GetGUID(MF_TRANSCODE_CONTAINERTYPE, &container);
  EXPECT_TRUE(container == MFTranscodeContainerType_AVI ||
              container == MFTranscodeContainerType_MPEG4);
  *out = &g_fake;
  return S_OK;
}

struct FakeScope {
  FakeScope(int failAt, bool failFinal)
  {
    FakeSinkWriter::failSampleAt = failAt;
    FakeSinkWriter::failFinalize = failFinal;
    MediaMfSetSinkWriterMaker(MakeFake);
  }
  // Runs also when a fatal assertion leaves the test early, so the fake does not stay installed
  // for the tests that follow.
  ~FakeScope() { MediaMfSetSinkWriterMaker(nullptr); }
};

uint32_t WriterPixel(uint32_t x, uint32_t y) { return 0x80000000u | (y << 8) | x; }

TEST(MfWrite, SoundIsPacedCutToTheTotalAndWidenedWithExactTimes)
{
  ASSERT_TRUE(MediaMfStartup());
  FakeScope scope(0, false);
  std::string out = velktest::ScratchDir() + "\\paced.avi";
  // Width 5 is not a multiple of 4, so the rounding to (5 + 3) & ~3 = 8 has a visible effect on
  // the data rate expected at the end.
  const uint32_t w = 5, h = 3, total = 90;
  std::vector<uint32_t> frame(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      frame[y * w + x] = WriterPixel(x, y);
  MediaMfWriter *wr = MediaMfWriterOpen(out.c_str(), 0, total, 30000, 1001, w, h, int32_t(w * 4), 0,
                                        Record);
  ASSERT_TRUE(wr);
  // Has to follow the open, which rebuilds g_fake. Finalize will write 900 as the total, and the
  // repair must bring it back to 90.
  g_fake.aviTotal = total;
  EXPECT_TRUE(g_fake.url == std::wstring(out.begin(), out.end()) + L".tmp");
  ASSERT_EQ(g_fake.outSubtypes.size(), 1u);
  EXPECT_TRUE(g_fake.outSubtypes[0] == MFVideoFormat_RGB24);
  EXPECT_TRUE(g_fake.inSubtypes[0] == MFVideoFormat_RGB32);

  // 8-bit mono at 8000 Hz: 16-bit blocks of 2 bytes, 16000 bytes a second; the whole video is
  // 90 x 1001 / 30000 s = 3.003 s, 24024 sample frames, 48048 bytes.
  const uint32_t first = MediaMfWriterCreateAudioStream(wr, 8000, 8, 1);
  EXPECT_EQ(first, 8000u);  // one second, halved for 8-bit input
  // The stream has to be added before writing begins, because a sink writer takes no new streams
  // after BeginWriting.
  EXPECT_EQ(g_fake.begun, 1);
  ASSERT_EQ(g_fake.inBits.size(), 2u);
  EXPECT_EQ(g_fake.inBits[1], 16u);
  std::vector<uint8_t> pcm8(first);
  for (uint32_t i = 0; i < first; ++i)
    pcm8[i] = uint8_t(i * 7);
  MediaMfWriterWriteAudio(wr, pcm8.data(), first);
  // Held: four frame times are 0.1335 s, far below the second already written.
  EXPECT_EQ(MediaMfWriterCreateAudioStream(wr, 8000, 8, 1), 0u);
  // (k + 4) x 1001 x 16000 / 30000 reaches 16000 bytes at k = 26 frames.
  uint32_t k = 0;
  uint32_t next = 0;
  // Sound is asked for before each frame, and every answer of 0 lets one more frame through. After
  // 25 frames the allowance is 29 x 1001 x 16000 / 30000 = 15482 bytes, still below the 16000
  // written; after 26 it is 16016.
  while (k < total && (next = MediaMfWriterCreateAudioStream(wr, 8000, 8, 1)) == 0) {
    MediaMfWriterWriteVideo(wr, frame.data());
    ++k;
  }
  EXPECT_EQ(k, 26u);
  EXPECT_EQ(next, 8000u);
  MediaMfWriterWriteAudio(wr, pcm8.data(), 100);  // a short hand-over is filled with silence
  while (k < total) {
    MediaMfWriterWriteVideo(wr, frame.data());
    ++k;
  }
  // With two blocks written, 32000 of the 48048 bytes are used up, so another full block fits. The
  // 48 bytes then left are 24 samples of 8-bit input, and after those each request gets 0.
  EXPECT_EQ(MediaMfWriterCreateAudioStream(wr, 8000, 8, 1), 8000u);
  MediaMfWriterWriteAudio(wr, pcm8.data(), 8000);
  EXPECT_EQ(MediaMfWriterCreateAudioStream(wr, 8000, 8, 1), 24u);  // 48 bytes left
  MediaMfWriterWriteAudio(wr, pcm8.data(), 24);
  EXPECT_EQ(MediaMfWriterCreateAudioStream(wr, 8000, 8, 1), 0u);
  EXPECT_TRUE(MediaMfWriterClose(wr));

  std::vector<const RecordedSample *> video, sound;
  for (const RecordedSample &s : g_fake.samples)
    (s.stream == 0 ? video : sound).push_back(&s);
  ASSERT_EQ(video.size(), total);
  ASSERT_EQ(sound.size(), 4u);
  for (uint32_t i = 0; i < total; ++i) {
    // Start and end are both computed from the frame number, so rounding never adds up. Frame 0
    // runs from 0 to 333666 and frame 1 from there to 667333, which makes their durations 333666
    // and 333667.
    LONGLONG t = LONGLONG(uint64_t(i) * 1001 * 10000000 / 30000);
    LONGLONG e = LONGLONG(uint64_t(i + 1) * 1001 * 10000000 / 30000);
    ASSERT_EQ(video[i]->time, t) << i;
    ASSERT_EQ(video[i]->duration, e - t) << i;
  }
  // The buffer holds the last row first.
  ASSERT_EQ(video[0]->bytes.size(), size_t(w * h * 4));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      ASSERT_EQ(Le32(&video[0]->bytes[(y * w + x) * 4]), WriterPixel(x, h - 1 - y));
  // The second block is full size although only 100 samples were handed over, so each start time
  // is a whole second. The last 48 bytes last 30000 units, or 3 ms.
  const uint32_t sizes[4] = {16000, 16000, 16000, 48};
  for (int c = 0; c < 4; ++c) {
    ASSERT_EQ(sound[c]->bytes.size(), sizes[c]);
    EXPECT_EQ(sound[c]->time, LONGLONG(c) * 10000000);
    EXPECT_EQ(sound[c]->duration, LONGLONG(uint64_t(sizes[c]) * 10000000 / 16000));
  }
  for (uint32_t i = 0; i < 8000; ++i) {
    int16_t v;
    std::memcpy(&v, &sound[0]->bytes[2 * i], 2);
    // Unsigned 8-bit sound has its zero at 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
    // 32512.
    ASSERT_EQ(v, int16_t((int(pcm8[i]) - 128) * 256)) << i;
  }
  for (uint32_t i = 200; i < 16000; ++i)
    ASSERT_EQ(sound[1]->bytes[i], 0) << "silence after the 100 samples handed over, byte " << i;

  // The header repair: frame total, and the sum of both streams' bytes per second
  // (((5 + 3) & ~3) x 3 x 3 x 30000 / 1001 = 2157 for the video).
  std::vector<uint8_t> head = ReadAll(out);
  ASSERT_GE(head.size(), 56u);
  EXPECT_EQ(Le32(&head[48]), total);
  EXPECT_EQ(Le32(&head[36]), 16000u + 2157u);
  EXPECT_FALSE(FileExists(out + ".tmp"));
}

TEST(MfWrite, AFailingWriteOrFinalizeLeavesTheUsersFileAlone)
{
  ASSERT_TRUE(MediaMfStartup());
  struct Case {
    int failSampleAt;
    bool failFinalize;
  };
  // The first sample fails, a later one fails after two were accepted, or all samples pass and
  // only Finalize fails.
  const Case cases[] = {{1, false}, {3, false}, {0, true}};
  std::string dir = velktest::ScratchDir();
  for (const Case &c : cases) {
    FakeScope scope(c.failSampleAt, c.failFinalize);
    std::string out = dir + "\\kept.avi";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteAll(out, old);
    std::vector<uint32_t> frame(4 * 4, 0x11223344);
    MediaMfWriter *w = MediaMfWriterOpen(out.c_str(), 0, 4, 25, 1, 4, 4, 16, 1, Record);
    ASSERT_TRUE(w);
    // The argument before the callback is 1 here, where the pacing test passes 0 and gets RGB24:
    // the output format now keeps the alpha channel.
    EXPECT_TRUE(g_fake.outSubtypes[0] == MFVideoFormat_ARGB32);
    for (int i = 0; i < 4; ++i)
      MediaMfWriterWriteVideo(w, frame.data());
    // A failed write must show in the writer before it is closed; a failing Finalize can only show
    // in the result of the close.
    EXPECT_TRUE(w->failed || c.failFinalize);
    EXPECT_FALSE(MediaMfWriterClose(w)) << c.failSampleAt;
    EXPECT_EQ(ReadAll(out), old);
    EXPECT_FALSE(FileExists(out + ".tmp"));
  }
}

TEST(MfWrite, AviHeaderRepairOnlyTouchesTheExpectedHeader)
{
  std::string path = velktest::ScratchDir() + "\\head.avi";
  struct Case {
    const char *tag;
    uint32_t length, frames;
    bool patched;
  };
  const Case cases[] = {{"avih", 56, 250, true},
                        {"avih", 56, 26, false},   // not ten times the total
                        {"avix", 56, 250, false},
                        {"avih", 64, 250, false}};
  for (const Case &c : cases) {
    // The filler makes a write to any other byte visible in the final comparison.
    std::vector<uint8_t> b(80, 0xAB);
    std::memcpy(&b[24], c.tag, 4);
    for (int i = 0; i < 4; ++i) {
      b[28 + i] = uint8_t(c.length >> (8 * i));
      b[48 + i] = uint8_t(c.frames >> (8 * i));
    }
    WriteAll(path, b);
    EXPECT_EQ(MediaMfRepairAviHeader(path.c_str(), 25, 123456) != 0, c.patched) << c.tag;
    std::vector<uint8_t> after = ReadAll(path);
    ASSERT_EQ(after.size(), b.size());
    if (c.patched) {
      EXPECT_EQ(Le32(&after[36]), 123456u);
      EXPECT_EQ(Le32(&after[48]), 25u);
      // The two patched fields have been checked, so their old bytes are put back. One comparison
      // then covers the rest of the file, and in the cases without a patch it covers all of it.
      std::memcpy(&after[36], &b[36], 4);
      std::memcpy(&after[48], &b[48], 4);
    }
    EXPECT_EQ(after, b);
  }
}

// ---- half floats ----

uint32_t ExpectedBits(uint16_t h)
{
  const uint32_t sign = (h >> 15) & 1, e = (h >> 10) & 31, m = h & 1023;
  // Infinities and NaNs are built from their bits: the 10-bit fraction moves up by 13 to the top
  // of the 23-bit one. Arithmetic on a NaN could alter its payload.
  if (e == 31)
    return sign << 31 | 0x7F800000u | m << 13;
  // Exponent 0 means zero or a subnormal, m x 2^-24, so 0x0001 gives 0x33800000. Otherwise there
  // is an implied leading 1: 0x3C00 has exponent 15 and fraction 0, which is 1.0.
  double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(1.0 + m / 1024.0, int(e) - 15);
  // A float holds each of these values exactly. Negating the double also keeps the sign of zero,
  // so 0x8000 gives 0x80000000.
  float f = float(sign ? -v : v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

TEST(MfHalfFloat, EveryHalfConvertsExactlyInTheRightChannel)
{
  for (uint32_t width : {13u, 1u}) {
    // All 65536 patterns fill 16384 pixels, and three more leave an odd remainder. The height is
    // rounded up so that they fit: width 13 needs 1261 rows. The places left over hold 0x3C00,
    // which is 1.0.
    const uint32_t pixels = 65536 / 4 + 3;
    const uint32_t height = (pixels + width - 1) / width;
    std::vector<uint16_t> src(size_t(width) * height * 4, 0x3C00);
    for (uint32_t i = 0; i < 65536; ++i)
      src[i] = uint16_t(i);
    std::vector<float> dst(size_t(width) * height * 4 + 4, 7.0f);
    MediaMfConvertHalfFloat(dst.data(), src.data(), width, height);
    for (size_t p = 0; p < size_t(width) * height; ++p) {
      static const int kFrom[4] = {2, 1, 0, 3};  // B, G, R, A from R, G, B, A
      for (int c = 0; c < 4; ++c) {
        uint32_t bits;
        // Bits are compared instead of floats, since a NaN never equals itself and -0 equals 0.
        std::memcpy(&bits, &dst[p * 4 + c], 4);
        ASSERT_EQ(bits, ExpectedBits(src[p * 4 + kFrom[c]])) << "pixel " << p << " channel " << c;
      }
    }
    EXPECT_EQ(dst.back(), 7.0f);  // nothing past width x height pixels
  }
}

}  // namespace

namespace {

TEST(MfRead, RefusedFilesComeBackEvenWhereTheReaderWouldHang)
{
  // Wine's reader has hung in its creation on files like these after an earlier failed creation
  // (seen with damaged WAVs and a ProRes MOV): each open is bounded, and these come back.
  std::string dir = velktest::ScratchDir();
  // A header for nine channels of 16 bits at 8000 Hz: 18 bytes per block and 144000 bytes a
  // second. The 72 data bytes appended below are four blocks of silence.
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 36 + 72, 0, 0, 0, 'W', 'A', 'V', 'E',
                            'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 9, 0, 0x40, 0x1F, 0, 0,
                            0x80, 0x32, 0x02, 0, 18, 0, 16, 0, 'd', 'a', 't', 'a', 72, 0, 0, 0};
  b.resize(b.size() + 72, 0);
  for (const char *name : {"\\none.wav", "\\nine.wav"}) {
    std::string path = dir + name;
    // Byte 22 is the low byte of the channel count. The letter at index 2, after the backslash and
    // the n, tells the two names apart.
    b[22] = name[2] == 'o' ? 0 : 9;  // no channels first: a failed creation
    WriteAll(path, b);
    DWORD t0 = GetTickCount();
    MediaMfSoundReader *r = MediaMfSoundOpen(path.c_str());
    MediaMfSoundClose(r);
    // Only the time counts here; whether the file opened is not checked. The unsigned difference
    // stays right even if the tick counter wraps between the two readings.
    EXPECT_LT(GetTickCount() - t0, 25000u) << name;
  }
  std::string junk = dir + "\\junk.avi";
  WriteAll(junk, std::vector<uint8_t>(300, 0x5A));
  EXPECT_EQ(MediaMfReaderOpen(junk.c_str(), 0, nullptr), nullptr);
}

}  // namespace
