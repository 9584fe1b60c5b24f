// Test doubles for the decoding handle.
#include "zarvo_testkit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ztest {

// Replaces the library's video decoder, sound service and timer with recording doubles, and kills
// a test that hangs. Installing a double hands the library a table of the functions below. They
// log into the single objects behind Decoder() and Sound(), where the test reads the results.
// Installing also clears old records, so anything a test presets must be set afterwards.
std::atomic<uint32_t> FakeClock::now{1000};

namespace {

void Prepare()
{
  std::lock_guard<std::mutex> g(Decoder().lock);
  Decoder().prepares += 1;
}

uint64_t WorkArea(uint32_t width16)
{
  return uint64_t(width16) * 16;
}

// Reads and paints first and takes the lock only to append, so records are in the order the calls
// finished.
uint32_t Decode(const ZarvoVideoJob *job)
{
  DecodeRecord r;
  r.frame = job->frame;
  r.size = uint32_t(job->end - job->data);
  r.key = job->keyFrame;
  r.jobByte = job->jobByte;
  r.firstWord = 0;
  if (job->end - job->data >= 4)
    std::memcpy(&r.firstWord, job->data, 4);
  // The 128 bytes after the frame are readable (zero slack, or the next frame in an image).
  volatile uint8_t touch = 0;
  // The volatile sum keeps the compiler from dropping these reads, so a buffer that ends too early
  // can fault here.
  for (int i = 0; i < 128; ++i)
    touch = touch + job->end[i];
  ZarvoFrameBuffers *fb = job->frameBuffers;
  // The set after the current one, wrapping round: with 3 sets and current set 2, set 0 is
  // painted.
  uint32_t set = (fb->currentSet + 1) % fb->setCount;
  ZarvoPlane &y = fb->sets[set][ZPLANE_Y];
  // Only the first pitch bytes take the low byte of the frame number, so frames 1 and 257 look
  // alike.
  if (y.data)
    std::memset(y.data, int(job->frame & 0xFF), y.pitch);
  std::lock_guard<std::mutex> g(Decoder().lock);
  Decoder().records.push_back(r);
  return 7;
}

void Finish(const ZarvoVideoJob *job)
{
  std::lock_guard<std::mutex> g(Decoder().lock);
  Decoder().finished.push_back(job->frame);
}

const ZarvoVideoDecoder kDecoder = {Prepare, WorkArea, Decode, Finish};

uint64_t SoundDecoderBytes(uint32_t, uint32_t, uint32_t)
{
  return 256;
}

void SoundOpen(HZARVO h)
{
  FakeSound &s = Sound();
  s.opens += 1;
  for (uint32_t j = 0; j < h->selectedCount; ++j) {
    ZarvoSoundTrack &t = h->tracks[j];
    // Copied at open time, so a test must set serviceMode after Install, which zeroes it, and
    // before the tracks are opened.
    t.serviceMode = s.serviceMode;
    t.speed = 0x10000;
    t.endFrame = h->framesWritten;
  }
  h->openedTracks = h->selectedCount;
  h->soundOn = 1;
}

void SoundPause(HZARVO, uint32_t)
{
  Sound().pauses += 1;
}

int SoundOnOff(HZARVO h, int on)
{
  Sound().switches += 1;
  h->soundOn = on ? 1 : 0;
  h->clockBase = 0;
  h->pauseOffset = 0;
  return on ? 1 : 0;
}

void SoundFeed(HZARVO h, uint32_t track, uint32_t bytes, const uint8_t *, const uint8_t *,
               const uint8_t *)
{
  std::lock_guard<std::mutex> g(Sound().lock);
  Sound().feeds.push_back({h->currentFrame, track, bytes});
}

void SoundClose(HZARVO h)
{
  Sound().closes += 1;
  h->openedTracks = 0;
}

const ZarvoSoundService kSound = {SoundDecoderBytes, SoundOpen, SoundPause, SoundOnOff,
                                  SoundFeed, nullptr, nullptr, SoundClose};

}  // namespace

RecordingDecoder &Decoder()
{
  static RecordingDecoder d;
  return d;
}

void RecordingDecoder::Clear()
{
  std::lock_guard<std::mutex> g(lock);
  records.clear();
  finished.clear();
}

// Returns a copy made under the lock, so the caller can go through it without holding the lock.
std::vector<uint32_t> RecordingDecoder::Frames()
{
  std::lock_guard<std::mutex> g(lock);
  std::vector<uint32_t> frames;
  for (const DecodeRecord &r : records)
    frames.push_back(r.frame);
  return frames;
}

void RecordingDecoder::Install()
{
  Clear();
  ZarvoSetVideoDecoder(1, &kDecoder);
  ZarvoSetVideoDecoder(2, &kDecoder);
}

void RecordingDecoder::Uninstall()
{
  ZarvoSetVideoDecoder(1, &g_zarvoGen1Decoder);
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
}

FakeSound &Sound()
{
  static FakeSound s;
  return s;
}

void FakeSound::Clear()
{
  std::lock_guard<std::mutex> g(lock);
  feeds.clear();
  opens = closes = pauses = switches = 0;
  serviceMode = 0;
}

void FakeSound::Install()
{
  Clear();
  ZarvoSetSoundService(&kSound);
}

void FakeSound::Uninstall()
{
  ZarvoSetSoundService(nullptr);
}

Watchdog::Watchdog(uint32_t seconds, const char *what)
{
  std::string name = what;
  thread_ = std::thread([this, seconds, name]() {
    // Ten polls per second: a limit of 3 s gives 30 sleeps of 100 ms.
    for (uint32_t i = 0; i < seconds * 10; ++i) {
      if (done_)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "*** WATCHDOG: '%s' hung for %u s\n", name.c_str(), seconds);
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers, which might wait for the hung thread.
    std::_Exit(3);
  });
}

Watchdog::~Watchdog()
{
  done_ = true;
  // A thread still joinable at destruction would terminate the process; the wait is about one 100
  // ms sleep at most.
  thread_.join();
}

}  // namespace ztest
