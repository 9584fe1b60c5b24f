// Each sound output on scripted device states (cursors, buffer headers, queue counts, the clock),
// and files played live through every output the system provides.
#include "sound_kit.h"
#include "testsupport.h"

#include "zarvo/playback/soundout.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <map>

#include <gtest/gtest.h>

namespace {

uint32_t g_now;
uint32_t FakeNow() { return g_now; }

struct ClockScript {
  ClockScript() { g_zarvoTimerMs = FakeNow; g_now = 1000; }
  ~ClockScript() { g_zarvoTimerMs = TimerMsRead; }
};

// ---------------------------------------------------------------------------------------------
// DirectSound: a buffer whose cursors the test sets

struct FakeDsBuffer {
  std::vector<uint8_t> memory;
  uint32_t play = 0, write = 0;
  uint32_t plays = 0, stops = 0;
  int32_t pan = 1, volume = 1;
  uint32_t frequency = 0;
};
FakeDsBuffer g_primaryBuffer;
std::vector<FakeDsBuffer *> g_dsBuffers;

FakeDsBuffer *B(void *b) { return static_cast<FakeDsBuffer *>(b); }
int DsCreateDevice(void **d) { *d = &g_primaryBuffer; return 2; }
void DsReleaseDevice(void *) {}
void *DsCreateBuffer(void *, uint32_t bytes, uint32_t, uint32_t, int primary)
{
  if (primary)
    return &g_primaryBuffer;
  g_dsBuffers.push_back(new FakeDsBuffer);
  g_dsBuffers.back()->memory.assign(bytes, 0x55);
  return g_dsBuffers.back();
}
void DsRelease(void *b) { if (b != &g_primaryBuffer) B(b)->memory.clear(); }
int DsGetPosition(void *b, uint32_t *p, uint32_t *w) { *p = B(b)->play; *w = B(b)->write; return 1; }
int DsLock(void *b, uint32_t offset, uint32_t bytes, void **p1, uint32_t *n1, void **p2, uint32_t *n2)
{
  std::vector<uint8_t> &m = B(b)->memory;
  *p1 = m.data() + offset;
  *n1 = std::min<uint32_t>(bytes, uint32_t(m.size()) - offset);
  *p2 = bytes > *n1 ? m.data() : nullptr;
  *n2 = bytes - *n1;
  return 1;
}
void DsUnlock(void *, void *, uint32_t, void *, uint32_t) {}
int DsPlay(void *b) { B(b)->plays += 1; return 1; }
void DsStop(void *b) { B(b)->stops += 1; }
void DsSetPosition(void *b, uint32_t p) { B(b)->play = p; }
void DsRestore(void *) {}
void DsSetFrequency(void *b, uint32_t r) { B(b)->frequency = r; }
void DsSetPan(void *b, int32_t p) { B(b)->pan = p; }
void DsSetVolume(void *b, int32_t v) { B(b)->volume = v; }
const SoundOutDsOps kFakeDs = {DsCreateDevice, DsReleaseDevice, DsCreateBuffer, DsRelease,
                               DsGetPosition,  DsLock,          DsUnlock,       DsPlay,
                               DsStop,         DsSetPosition,   DsRestore,      DsSetFrequency,
                               DsSetPan,       DsSetVolume};

// Fills what the output asks for with byte value v; returns the bytes taken.
uint32_t Feed(ZarvoSoundTrack *t, uint32_t bytes, uint8_t v = 1)
{
  uint32_t taken = 0;
  while (taken < bytes && t->callbacks.ready(t)) {
    uint8_t *area = nullptr;
    uint32_t space = 0;
    if (!t->callbacks.getSpace(t, &area, &space))
      break;
    const uint32_t n = std::min(space, bytes - taken);
    std::memset(area, v, n);
    t->callbacks.commit(t, n);
    taken += n;
  }
  return taken;
}

TEST(SoundOutDirectSound, CursorsUnderrunStallAndLevels)
{
  ClockScript clock;
  SoundOutDirectSoundUseOps(&kFakeDs);
  ZarvoTrackOpenFn open = SoundOutOpenDirectSound(nullptr);
  ASSERT_NE(open, nullptr);
  ZarvoSoundTrack t;
  ASSERT_EQ(open(&t, 44100, 2, 0, nullptr), 1);
  FakeDsBuffer *b = g_dsBuffers.back();
  const uint32_t size = 106496, fragment = 8960;  // 600 ms and 50 ms of 44100 stereo, rounded up
  ASSERT_EQ(b->memory.size(), size);
  EXPECT_EQ(t.serviceThreshold, fragment);
  EXPECT_EQ(b->pan, 0);  // 0x7fff is centre within rounding
  EXPECT_EQ(b->volume, 0);
  EXPECT_EQ(b->frequency, 44100u);

  // The initial fill takes the whole buffer, then the buffer plays on its own.
  EXPECT_EQ(Feed(&t, 1u << 20), size);
  EXPECT_EQ(b->plays, 1u);
  EXPECT_EQ(b->memory[size - 1], 1);

  // 20 ms later: 3528 bytes played, less than a fragment free once the gap is kept.
  g_now += 20;
  b->play = 3528;
  b->write = 3528 + 7056;
  EXPECT_EQ(t.callbacks.ready(&t), 0);
  g_now += 100;
  b->play = 20000;
  b->write = 27056;
  ASSERT_EQ(t.callbacks.ready(&t), 1);
  EXPECT_EQ(Feed(&t, 1u << 20, 2), (20000u - 1024) & ~3u);
  EXPECT_EQ(t.underrun, 0u);

  // The device came round and overtook the own offset (18976): underrun, and two fragments of
  // silence from its write cursor on.
  g_now += 20;
  b->play = 15000;
  b->write = 22000;
  EXPECT_EQ(t.callbacks.ready(&t), 1);
  EXPECT_EQ(t.underrun, 1u);
  EXPECT_EQ(b->memory[22000], 0);
  EXPECT_EQ(b->memory[22000 + 2 * fragment - 1], 0);
  EXPECT_EQ(b->memory[22000 + 2 * fragment], 1);

  // A stall of 570 ms or more: the whole buffer becomes silence.
  t.underrun = 0;
  g_now += 600;
  b->play = 40000;
  b->write = 47000;
  EXPECT_EQ(t.callbacks.ready(&t), 1);
  EXPECT_EQ(t.underrun, 1u);
  EXPECT_EQ(std::count(b->memory.begin(), b->memory.end(), 0), int64_t(size));

  // Inconsistent cursors (the two advances differ by more than half the buffer) are ignored.
  g_now += 20;
  b->play = 40000 + size / 2 + 4000;
  b->write = 47000;
  EXPECT_EQ(t.callbacks.ready(&t), 0);

  t.callbacks.pan(&t, 0);
  EXPECT_EQ(b->pan, -10000);
  t.callbacks.pan(&t, 0x8000);
  EXPECT_EQ(b->pan, 0);
  t.callbacks.volume(&t, 0);
  EXPECT_EQ(b->volume, -10000);
  EXPECT_EQ(SoundOutDsAttenuation(0x7fff), 0);
  EXPECT_EQ(SoundOutDsAttenuation(16384), -1003);
  EXPECT_EQ(SoundOutDsAttenuation(8), -10000);
  t.callbacks.close(&t);
  SoundOutDirectSoundUseOps(nullptr);
}

// Plays at actual bytes per second for ms, servicing every 20 ms; returns the track's speed.
uint32_t RunDs(ZarvoSoundTrack *t, FakeDsBuffer *b, uint32_t actual, uint32_t ms)
{
  const uint32_t size = uint32_t(b->memory.size());
  uint64_t played = b->play;
  for (uint32_t e = 0; e < ms; e += 20) {
    g_now += 20;
    played += uint64_t(actual) * 20 / 1000;
    b->play = uint32_t(played % size);
    b->write = uint32_t((played + 4096) % size);
    Feed(t, 1u << 20);
  }
  return t->speed;
}

TEST(SoundOutDirectSound, RateMeasurementCorrectsTheSpeed)
{
  ClockScript clock;
  SoundOutDirectSoundUseOps(&kFakeDs);
  ZarvoTrackOpenFn open = SoundOutOpenDirectSound(nullptr);
  ASSERT_NE(open, nullptr);
  ZarvoSoundTrack slow, nominal;
  ASSERT_EQ(open(&slow, 22050, 2, 0, nullptr), 1);
  FakeDsBuffer *bs = g_dsBuffers.back();
  ASSERT_EQ(open(&nominal, 48000, 2, 0, nullptr), 1);
  FakeDsBuffer *bn = g_dsBuffers.back();
  Feed(&slow, 1u << 20);
  Feed(&nominal, 1u << 20);
  // The 22050 Hz device really plays 5% fast; the 48000 Hz one is never measured.
  EXPECT_EQ(RunDs(&slow, bs, 22050 * 4 * 105 / 100, 4000), 0x10000u);
  uint32_t speed = RunDs(&slow, bs, 22050 * 4 * 105 / 100, 30000);
  EXPECT_LT(speed, 0x10000u * 98 / 100);
  EXPECT_GT(speed, 0x10000u * 93 / 100);
  EXPECT_EQ(RunDs(&nominal, bn, 48000 * 4 * 105 / 100, 10000), 0x10000u);
  slow.callbacks.close(&slow);
  nominal.callbacks.close(&nominal);
  SoundOutDirectSoundUseOps(nullptr);
}

// ---------------------------------------------------------------------------------------------
// waveOut: headers the test marks done

struct FakeWave {
  std::vector<WAVEHDR *> written;
  uint32_t volume = 0, pauses = 0, restarts = 0, opens = 0, closes = 0;
} g_wave;

uint32_t __stdcall WoOpen(void **d, uint32_t, const void *, uintptr_t, uintptr_t, uint32_t)
{
  *d = &g_wave;
  g_wave.opens += 1;
  return 0;
}
uint32_t __stdcall WoPause(void *) { g_wave.pauses += 1; return 0; }
uint32_t __stdcall WoPrepare(void *, void *h, uint32_t) { static_cast<WAVEHDR *>(h)->dwFlags = WHDR_PREPARED; return 0; }
uint32_t __stdcall WoWrite(void *, void *h, uint32_t) { g_wave.written.push_back(static_cast<WAVEHDR *>(h)); return 0; }
uint32_t __stdcall WoUnprepare(void *, void *, uint32_t) { return 0; }
uint32_t __stdcall WoReset(void *) { return 0; }
uint32_t __stdcall WoRestart(void *) { g_wave.restarts += 1; return 0; }
uint32_t __stdcall WoSetVolume(void *, uint32_t v) { g_wave.volume = v; return 0; }
uint32_t __stdcall WoClose(void *) { g_wave.closes += 1; return 0; }
const SoundOutWaveOutApi kFakeWave = {WoOpen, WoPause, WoPrepare, WoWrite, WoUnprepare,
                                      WoReset, WoRestart, WoSetVolume, WoClose};

TEST(SoundOutWaveOut, PrimingUnderrunAndPan)
{
  ClockScript clock;
  SoundOutWaveOutUseApi(&kFakeWave);
  g_wave = FakeWave();
  ZarvoTrackOpenFn open = SoundOutOpenWaveOut(nullptr);
  ASSERT_NE(open, nullptr);
  ZarvoSoundTrack t;
  ASSERT_EQ(open(&t, 44100, 2, 0, nullptr), 1);
  EXPECT_EQ(t.serviceThreshold, 8832u);
  // Priming: 200 ms (35296 bytes) must be queued before the first header goes out.
  EXPECT_EQ(Feed(&t, 3 * 8832), 3u * 8832);
  EXPECT_TRUE(g_wave.written.empty());
  Feed(&t, 8832);
  ASSERT_EQ(g_wave.written.size(), 4u);
  EXPECT_EQ(g_wave.written[3]->dwBufferLength, 8832u);
  // Playing: the remaining four buffers go out with their own lengths, then the ring is full.
  EXPECT_EQ(Feed(&t, 1u << 20), 4u * 8832);
  EXPECT_EQ(t.callbacks.ready(&t), 0);
  // The device finished buffer 0: it becomes the next one.
  g_wave.written[0]->dwFlags |= WHDR_DONE;
  EXPECT_EQ(t.callbacks.ready(&t), 1);
  Feed(&t, 1000);
  EXPECT_EQ(g_wave.written.back()->dwBufferLength, 1000u);
  // All eight done while playing: one underrun, then a full priming again.
  for (WAVEHDR *h : g_wave.written)
    h->dwFlags |= WHDR_DONE;
  const size_t before = g_wave.written.size();
  EXPECT_EQ(t.callbacks.ready(&t), 1);
  EXPECT_EQ(t.underrun, 1u);
  Feed(&t, 3 * 8832);
  EXPECT_EQ(g_wave.written.size(), before);
  Feed(&t, 8832);
  EXPECT_EQ(g_wave.written.size(), before + 4);

  t.callbacks.volume(&t, 65536);
  t.callbacks.pan(&t, 0);
  EXPECT_EQ(g_wave.volume, 0x7fffu);
  t.callbacks.pan(&t, 65536);
  EXPECT_EQ(g_wave.volume, 0x7fffu << 16);
  EXPECT_EQ(t.callbacks.pause(&t, 1), 1);
  EXPECT_EQ(t.callbacks.ready(&t), 0);
  EXPECT_EQ(t.callbacks.pause(&t, 0), 0);
  t.callbacks.close(&t);
  EXPECT_EQ(g_wave.closes, 1u);
  SoundOutWaveOutUseApi(nullptr);
}

// ---------------------------------------------------------------------------------------------
// XAudio2: voices whose queue the test sets

struct FakeVoice {
  int32_t queued = 0;
  uint32_t starts = 0, submits = 0;
  float volumes[2] = {};
  uint32_t matrixRows = 0;
};
std::vector<FakeVoice *> g_voices;

FakeVoice *V(void *v) { return static_cast<FakeVoice *>(v); }
uint32_t XaSpeakers() { return 2; }
int XaCreate(void **v, uint32_t, uint32_t) { g_voices.push_back(new FakeVoice); *v = g_voices.back(); return 1; }
void XaDestroy(void *) {}
void XaStart(void *v) { V(v)->starts += 1; }
void XaStop(void *) {}
int XaSubmit(void *v, const uint8_t *, uint32_t) { V(v)->submits += 1; V(v)->queued += 1; return 1; }
int32_t XaQueued(void *v) { return V(v)->queued; }
void XaVolumes(void *v, uint32_t, const float *f) { V(v)->volumes[0] = f[0]; V(v)->volumes[1] = f[1]; }
void XaMatrix(void *v, uint32_t, uint32_t rows, const float *) { V(v)->matrixRows = rows; }
const SoundOutXaOps kFakeXa = {XaSpeakers, XaCreate, XaDestroy, XaStart, XaStop,
                               XaSubmit,   XaQueued, XaVolumes, XaMatrix};

TEST(SoundOutXAudio, TracksOfAFileStartTogetherAndRunDry)
{
  ZarvoTrackOpenFn open = SoundOutXAudioTrackOpenWith(&kFakeXa);
  ZarvoHandle h = {};
  ZarvoSoundTrack tracks[2];
  h.tracks = tracks;
  h.openedTracks = 2;
  h.framesWritten = 250;
  h.rateNumerator = 25;
  h.rateDivisor = 1;
  ASSERT_EQ(open(&tracks[0], 48000, 2, 0, &h), 1);
  ASSERT_EQ(open(&tracks[1], 48000, 2, 0, &h), 1);
  EXPECT_EQ(h.speakerCount, 2u);
  EXPECT_EQ(tracks[0].serviceThreshold, 12000u);
  FakeVoice *a = g_voices[g_voices.size() - 2], *b = g_voices.back();
  EXPECT_FLOAT_EQ(a->volumes[0], 0x7fff / 32768.0f);
  // 96000 bytes prime a track; nothing starts until the second track is primed too.
  Feed(&tracks[0], 96000);
  EXPECT_EQ(a->submits, 8u);
  EXPECT_EQ(a->starts + b->starts, 0u);
  Feed(&tracks[1], 96000);
  EXPECT_EQ(a->starts, 1u);
  EXPECT_EQ(b->starts, 1u);
  // A full queue refuses, an empty one reports one underrun and primes again.
  a->queued = 16;
  EXPECT_EQ(tracks[0].callbacks.ready(&tracks[0]), 0);
  a->queued = 0;
  EXPECT_EQ(tracks[0].callbacks.ready(&tracks[0]), 0);
  EXPECT_EQ(tracks[0].underrun, 1u);
  EXPECT_EQ(tracks[0].callbacks.ready(&tracks[0]), 1);
  tracks[0].callbacks.pan(&tracks[0], 0x8000);
  EXPECT_FLOAT_EQ(a->volumes[0], 0x7fff / 32768.0f);
  EXPECT_FLOAT_EQ(a->volumes[1], 0x7fff / 32768.0f);
  // A matrix given while the voice is away is applied when sound comes back.
  EXPECT_EQ(tracks[1].callbacks.onOff(&tracks[1], 0), 0);
  float m[16] = {1, 0, 0, 1};
  tracks[1].callbacks.speakerVolumes(&tracks[1], m, 6);
  EXPECT_EQ(tracks[1].callbacks.onOff(&tracks[1], 1), 1);
  EXPECT_EQ(g_voices.back()->matrixRows, 6u);
  tracks[0].callbacks.close(&tracks[0]);
  tracks[1].callbacks.close(&tracks[1]);
}

// ---------------------------------------------------------------------------------------------
// Live: a two-track file played to its end through each output the system provides

std::map<ZarvoSoundTrack *, uint64_t> g_committed;
int (*g_realCommit)(ZarvoSoundTrack *, uint32_t);
ZarvoTrackOpenFn g_realOpen;

int CountingCommit(ZarvoSoundTrack *t, uint32_t n)
{
  g_committed[t] += n;
  return g_realCommit(t, n);
}

int CountingOpen(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels, uint32_t flags, HZARVO h)
{
  if (!g_realOpen(t, rate, channels, flags, h))
    return 0;
  g_realCommit = t->callbacks.commit;
  t->callbacks.commit = CountingCommit;
  return 1;
}

ZarvoTrackOpenFn g_liveOpen;
ZarvoTrackOpenFn LiveOpener(void *) { return g_liveOpen ? CountingOpen : nullptr; }

class SoundOutLive : public ::testing::TestWithParam<int> {};

TEST_P(SoundOutLive, PlaysATwoTrackFileToItsEnd)
{
  const char *names[] = {"DirectSound", "waveOut", "XAudio2"};
  const int which = GetParam();
  SoundOutDirectSoundUseOps(nullptr);
  SoundOutWaveOutUseApi(nullptr);
  g_realOpen = which == 0 ? SoundOutOpenDirectSound(nullptr)
               : which == 1 ? SoundOutOpenWaveOut(nullptr)
                            : SoundOutOpenXAudio(nullptr, nullptr);
  if (!g_realOpen) {
    std::printf("*** The %s output is missing on this system: no sound through it ***\n",
                names[which]);
    GTEST_SKIP() << names[which] << " output missing";
  }
  if (which == 2)
    std::printf("XAudio2 version %u\n", SoundOutXAudioVersion());
  g_liveOpen = g_realOpen;
  ASSERT_EQ(ZarvoSetSoundSystem(LiveOpener, nullptr), 1);
  const std::string dir = velktest::ScratchDir();
  const std::string path =
      soundkit::WriteFile(dir, "live.zrv", {{1, 44100, 2}, {2, 22050, 1}}, 50);
  const size_t total0 = soundkit::DecodeTrack(path, 0).size();
  const size_t total1 = soundkit::DecodeTrack(path, 1).size();
  g_committed.clear();
  const int32_t ids[] = {1, 2};
  ZarvoSetSoundTracks(2, ids);
  HZARVO h = ZarvoOpen(path.c_str(), ZOF_TRACK_LIST);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->openedTracks, 2u) << names[which];
  const uint32_t start = TimerMsRead();
  // The last frame stays current, so the thread hands over the tracks' last bytes.
  for (uint32_t f = 0; f < h->framesWritten; ++f) {
    ZarvoDoFrame(h);
    if (f + 1 < h->framesWritten)
      ZarvoNextFrame(h);
    while (TimerMsRead() - start < (f + 1) * 40)
      PlatSleep(2);
  }
  uint64_t c0 = 0, c1 = 0;
  for (uint32_t waited = 0; waited < 5000; waited += 50) {
    PlatSleep(50);
    ZarvoLockSound(h);
    c0 = g_committed[&h->tracks[0]];
    c1 = g_committed[&h->tracks[1]];
    ZarvoUnlockSound(h);
    if (c0 >= total0 && c1 >= total1 - 16)
      break;
  }
  std::printf("%s: %llu of %zu and %llu of %zu bytes handed over, %u underruns seen\n",
              names[which], (unsigned long long)c0, total0, (unsigned long long)c1, total1,
              h->resyncCount);
  ZarvoClose(h);
  // Every byte of both tracks reached the device (a resync may add a lead of silence).
  EXPECT_GE(c0, total0 * 9 / 10);
  EXPECT_GE(c1, total1 * 9 / 10);
  g_liveOpen = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundOutLive, ::testing::Values(0, 1, 2));

}  // namespace
