// Test doubles for the decoding handle: a video decoder that records what it was given and paints
// a pattern, a sound service that pretends to open tracks, an injected clock and a watchdog.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvo/handle.h"

namespace ztest {

struct DecodeRecord {
  uint32_t frame;
  uint32_t size;  // video bytes
  uint32_t key;
  uint32_t jobByte;
  uint32_t firstWord;  // first word of the video data
};

// Records every decode call; paints the frame number into the luma plane of the written set.
struct RecordingDecoder {
  std::mutex lock;
  std::vector<DecodeRecord> records;
  std::vector<uint32_t> finished;
  uint32_t prepares = 0;
  void Clear();
  std::vector<uint32_t> Frames();
  void Install();    // as the decoder of both generations
  void Uninstall();
};
RecordingDecoder &Decoder();

struct FeedRecord {
  uint32_t frame;
  uint32_t track;  // opened index
  uint32_t bytes;
};

// Opens every selected track "on a device" without sound; counts what the handle does.
struct FakeSound {
  std::mutex lock;
  std::vector<FeedRecord> feeds;
  int opens = 0, closes = 0, pauses = 0, switches = 0;
  int32_t serviceMode = 0;
  void Clear();
  void Install();
  void Uninstall();
};
FakeSound &Sound();

// A clock the test moves by hand.
struct FakeClock {
  static std::atomic<uint32_t> now;
  static uint32_t Read() { return now.load(); }
  FakeClock(uint32_t start = 1000) { now = start; g_zarvoTimerMs = Read; }
  ~FakeClock() { g_zarvoTimerMs = TimerMsRead; }
  void Advance(uint32_t ms) { now += ms; }
};

// Ends the process with a message when a test hangs past its limit.
class Watchdog {
public:
  Watchdog(uint32_t seconds, const char *what);
  ~Watchdog();

private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace ztest
