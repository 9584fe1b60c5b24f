// Cross-process reading: two real processes (this test and the VelkVideo32.exe beside it) talk
// the protocol over the named events and sections. QuickTime is the fake movie model of
// xproc_fake_qt.cpp, chosen through the environment the server inherits.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "companion32/companion32.h"
#include "media/media.h"
#include "media/xproc.h"
#include "testsupport.h"

namespace {

// Cuts the path just after its last backslash and keeps the backslash, so callers append a bare
// file name. Programs started by these tests are thus found beside the test itself, whatever the
// current directory is.
std::string Here()
{
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string path(module, n);
  return path.substr(0, path.find_last_of('\\') + 1);
}

std::string g_dir;  // the running test's scratch folder

// Overloads the Win32 WriteFile with different parameters. Binary mode keeps "\n" a single byte,
// and the temporary stream is closed at the end of its statement, so the file is complete on disk
// before a server is told its path.
std::string WriteFile(const std::string &name, const std::string &text)
{
  std::string path = g_dir + "\\" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Our own VelkVideo32 children still running.
int ServerChildren()
{
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 e;
  // Process32First fails unless the structure's size is filled in beforehand.
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
    if (e.th32ParentProcessID == GetCurrentProcessId() && _stricmp(e.szExeFile, "VelkVideo32.exe") == 0) {
      // A server that was just told to end may still be in the snapshot, so each match gets up to
      // 2 seconds to exit and counts only if the wait times out. One that can no longer be opened
      // counts as gone.
      HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID);
      if (p && WaitForSingleObject(p, 2000) == WAIT_TIMEOUT)
        ++n;
      if (p)
        CloseHandle(p);
    }
  CloseHandle(snap);
  return n;
}

// Fixture for the tests that start real servers. The match in ServerChildren is on the parent id,
// so TearDown sees servers started by this process but not those started by the helper program.
class Xproc : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Servers inherit the environment at their start, so this must come before an open. It is set
    // anew for each test because MovWithoutQuickTimeGivesTheAdvice removes it.
    SetEnvironmentVariableA("VELK_FAKE_QUICKTIME", "1");
    g_dir = velktest::ScratchDir();
  }
  void TearDown() override { EXPECT_EQ(ServerChildren(), 0) << "a server outlived the test"; }
};

// Irregular samples: (0,100) (100,300) (400,50) (450,150) at 600 units a second.
const char kIrregular[] =
    "FAKEQT\nscale 600\nduration 600\nbox 5 7 69 55\ndisplay 0 0 64 48\ndepth 24\nvisual vide\n"
    "samples 0 100 100 300 400 50 450 150\nsound 22050 2 16 0 0 22050\n";

// ---- Protocol arithmetic, worked out by hand -----------------------------------------------------

TEST(XprocProtocol, RangesCountAndConvertByTheRules)
{
  // Frames count from 1, and an end of 0 means the last frame: 10 to 0 of 30 gives 30 - 10 + 1 =
  // 21. Negative numbers count back from the end, so -5 to -1 is 26 to 30, five frames. Values
  // outside the movie are clamped (40 becomes 30, -100 becomes 1), and a reversed range such as 5
  // to 3 still holds one frame.
  struct {
    int32_t start, end;
    uint32_t frames, expect, first;
  } cases[] = {
      {0, 0, 30, 30, 1},   {1, 0, 30, 30, 1},  {10, 0, 30, 21, 10}, {-1, 0, 30, 1, 30},
      {5, 3, 30, 1, 5},    {40, 50, 30, 1, 30}, {0, -2, 30, 29, 1},  {-5, -1, 30, 5, 26},
      {-100, 0, 30, 30, 1}, {0, 0, 0, 0, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(XprocServerCountFrames(c.end, c.frames, c.start), c.expect) << c.start << " " << c.end;
    // For a movie of zero frames only the count of 1 is checked; the table's start value means
    // nothing there.
    if (c.frames) {
      EXPECT_EQ(XprocServerResolveStart(c.start, c.frames), c.first) << c.start;
    }
  }
  // 15 fps as -6667 (1/100000 s): frame 2 starts at 66 ms, frame 3 ends at 200 ms.
  int64_t s = -2, e = -3;
  // Negative inputs are frame numbers and are replaced in place by milliseconds. A frame lasts
  // 6667/100000 s: the start of frame 2 is one frame in, 66.67 cut to 66, and the end of frame 3
  // is three frames in, 200.01 cut to 200.
  XprocServerRangeToMs(6667, &s, &e, 100000);
  EXPECT_EQ(s, 66);
  EXPECT_EQ(e, 200);
  // With a frame time of 0 there is no rate to convert by, and -4 comes back as plain 4.
  s = -4, e = 500;
  XprocServerRangeToMs(0, &s, &e, 1000);
  EXPECT_EQ(s, 4);
  // 11025 Hz 16-bit mono from 66 ms: 727.65 bytes... whole samples: 1454 bytes, even.
  EXPECT_EQ(XprocSoundRangeBytes(0, 66, 11025, 2), 1454u);
  EXPECT_EQ(XprocSoundRangeBytes(500, 100, 44100, 4), 0u);  // an end before the start holds nothing
  // 2^40 ms at this rate goes beyond 64 bits when multiplied out, so the exact length is not
  // asserted, only that the result still consists of whole 4-byte samples.
  EXPECT_EQ(XprocSoundRangeBytes(0, int64_t(1) << 40, 0xFFFFFFFFu, 4) % 4, 0u);
  char name[64];
  XprocObjectName(name, sizeof name, XPROC_CLIENT_MUTEX, 133000000000000000ull);
  EXPECT_STREQ(name, "VelkCPM133000000000000000");
  XprocSectionName(name, sizeof name, "data", 7);
  EXPECT_STREQ(name, "Velktransferdata7");
  // 640 * 480 * 4 is 1228800, exactly 300 pages of 4096 bytes, so one byte more takes a 301st
  // page.
  EXPECT_EQ(XprocSectionBytes(640 * 480 * 4 + 1), 1228800u + 4096u);
  uint8_t palette[768] = {};
  // Entry 7 starts at byte 21, three bytes to an entry. The first byte lands in bits 16 to 23 of
  // the pixel and the third in the lowest eight, which gives 0x112233 with a zero top byte.
  palette[3 * 7] = 0x11, palette[3 * 7 + 1] = 0x22, palette[3 * 7 + 2] = 0x33;
  uint8_t src[2] = {7, 0};
  uint32_t dst[2];
  XprocServerPaletteToXrgb(1, 2, src, dst, palette);
  EXPECT_EQ(dst[0], 0x112233u);
  EXPECT_EQ(dst[1], 0u);
}

TEST(XprocProtocol, RepliesThatCannotBeTrueAreRefused)
{
  uint8_t block[XPROC_CONTROL_BYTES] = {};
  // Clears the whole block before writing from offset 0, so words left by the previous case cannot
  // decide the next one.
  auto words = [&](std::vector<uint32_t> w) {
    std::memset(block, 0, sizeof block);
    XprocWriteWords(block, 0, w.data(), uint32_t(w.size()));
  };
  XprocVideoReply v;
  words({64, 48, 10, 15, 1, 0, 0, 0, 1, 0});
  EXPECT_EQ(XprocCheckVideoReply(block, &v), 1);
  words({64, 48, 0, 15, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(XprocCheckVideoReply(block, &v), 0);  // the refusal
  words({16385, 48, 10, 15, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(XprocCheckVideoReply(block, &v), 0);
  XprocSoundReply a;
  words({100, 0, 3, 44100, 16, 0});
  EXPECT_EQ(XprocCheckSoundReply(block, &a), 0);
  // The byte count is split over the first two words, low word first: 100 and 1 make 0x1_00000064.
  // The case before it is refused with 3 in the channel word.
  words({100, 1, 2, 44100, 16, 0});
  ASSERT_EQ(XprocCheckSoundReply(block, &a), 1);
  EXPECT_EQ(a.byteCount, 0x100000064ull);
  // A 64 pixel row needs 256 bytes, so a pitch of 255 fails however much is mapped, and 47 mapped
  // rows are too few for 48. A negative pitch is judged by its magnitude, which 0x80000000 does
  // not have as an int32_t. A mapped size of 0 is accepted.
  struct {
    int32_t pitch;
    uint64_t mapped;
    int ok;
  } frames[] = {{256, 256 * 48, 1}, {255, 1 << 20, 0}, {256, 256 * 47, 0}, {-256, 256 * 48, 1},
                {int32_t(0x80000000), 1 << 20, 0}, {256, 0, 1}};
  for (const auto &f : frames) {
    words({1234, 0, uint32_t(f.pitch), 0});
    uint32_t size = 0;
    int32_t pitch = 0;
    EXPECT_EQ(XprocCheckFrameReply(block, 64, 48, f.mapped, &size, &pitch), f.ok) << f.pitch;
  }
  uint32_t count;
  // The second argument is the most the client can take in one exchange: a count equal to it
  // passes, one more is refused.
  words({16385});
  EXPECT_EQ(XprocCheckSoundCount(block, 16384, &count), 0);
  words({16384});
  EXPECT_EQ(XprocCheckSoundCount(block, 16384, &count), 1);
  // The server never reads a path past its area, however the client filled it.
  std::memset(block, 'A', sizeof block);
  XprocRequest r;
  XprocReadRequest(block, &r);
  EXPECT_EQ(std::strlen(r.path), size_t(XPROC_PATH_BYTES - 1));
}

// ---- Two processes ---------------------------------------------------------------------------------

TEST_F(Xproc, ServerWithoutControlEndsAtOnceWithZero)
{
  // No client has created the objects for number 123, so the server must give up by itself instead
  // of waiting. The second spelling shows that the command word is matched without regard to case.
  for (const char *line : {" velk32bitserver /#123", " VELK32BITSERVER /#123"}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(velktest::RunProcess("\"" + Here() + "VelkVideo32.exe\"" + line, 20000), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST_F(Xproc, UnknownCodeReturnsTheBlockAsWritten)
{
  std::string movie = WriteFile("m.mov", kIrregular);
  XprocVideoClient *c = XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> written(XPROC_CONTROL_BYTES);
  // Because 7 is odd, the pattern runs through all 256 byte values before it repeats, so a cleared
  // or shifted part of the block shows up in the comparison.
  for (size_t i = 0; i < written.size(); ++i)
    written[i] = uint8_t(i * 7 + 3);
  for (uint8_t code : {uint8_t(0), uint8_t(10), uint8_t(200)}) {
    written[0] = code;
    // Writes the request straight into the shared view, since the client functions would fill in a
    // code of their own. Byte 0 is the code; the exchange itself must still succeed.
    std::memcpy(c->conn.control.view, written.data(), written.size());
    ASSERT_EQ(XprocClientTransact(&c->conn), 1);
    EXPECT_EQ(std::memcmp(c->conn.control.view, written.data(), written.size()), 0) << int(code);
  }
  EXPECT_EQ(XprocClientNextFrame(c), 1);  // the connection goes on
  XprocClientCloseVideo(c);
}

TEST_F(Xproc, KilledServerFailsThisAndEveryLaterExchangeAtOnce)
{
  std::string movie = WriteFile("m.mov", kIrregular);
  XprocVideoClient *c = XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(XprocClientNextFrame(c), 1);
  // Killed while the next exchange waits: a thread kills it a moment after the request.
  std::thread killer([&] {
    Sleep(50);
    TerminateProcess(c->conn.serverProcess, 9);
  });
  int served = 0;
  // The bound ends the loop if the kill goes unnoticed. Rewinding the movie is not needed for the
  // loop to go on: a 0 is expected only once the server is dead.
  while (served < 1000000 && XprocClientNextFrame(c))
    ++served;
  killer.join();
  EXPECT_LT(served, 1000000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(XprocClientNextFrame(c), 0);
  // Rewinding reports 1 even with the server dead, so callers learn of the loss only from the next
  // frame, which fails again. The time limit below covers these calls and the close together.
  EXPECT_EQ(XprocClientRewindVideo(c), 1);
  EXPECT_EQ(XprocClientNextFrame(c), 0);
  XprocClientCloseVideo(c);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The helper program plays the client here, so that it can be killed without ending the test. It
// opens the movie, holds it and leaves its server's process id in the file.
TEST_F(Xproc, KilledClientEndsItsServer)
{
  std::string movie = WriteFile("m.mov", kIrregular);
  std::string pidFile = g_dir + "\\server.pid";
  std::string line = "\"" + Here() + "xproc_client_helper.exe\" hold \"" + movie + "\" \"" + pidFile + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  DWORD pid = 0;
  // Polls for up to 30 seconds (600 times 50 ms). A failed extraction leaves pid at 0, so a
  // missing or still empty file simply means another round.
  for (int i = 0; i < 600 && !pid; ++i) {
    std::ifstream in(pidFile);
    if (!(in >> pid))
      Sleep(50);
  }
  ASSERT_NE(pid, 0u);
  // The handle is taken while the client is alive. It keeps the process object valid after the
  // server exits, so the later wait cannot hit a different process that was given the same id.
  HANDLE server = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(server, nullptr);
  // A client that only stalls keeps its server waiting; one that dies ends it.
  EXPECT_EQ(WaitForSingleObject(server, 300), DWORD(WAIT_TIMEOUT));
  TerminateProcess(pi.hProcess, 9);
  EXPECT_EQ(WaitForSingleObject(server, 20000), DWORD(WAIT_OBJECT_0));
  CloseHandle(server);
  CloseHandle(pi.hProcess);
}

TEST_F(Xproc, MissingServerProgramGivesNullAtOnce)
{
  std::string movie = WriteFile("m.mov", kIrregular);
  // The copy stands in the scratch folder with no VelkVideo32.exe beside it, and the server is
  // looked for beside the client's own program.
  std::string alone = g_dir + "\\alone.exe";
  ASSERT_TRUE(CopyFileA((Here() + "xproc_client_helper.exe").c_str(), alone.c_str(), FALSE));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(velktest::RunProcess("\"" + alone + "\" open \"" + movie + "\"", 20000), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(Xproc, NumberInUseRetriesWithTheNext)
{
  std::string movie = WriteFile("m.mov", kIrregular);
  // Gives each test process a block of 1000 numbers of its own, so test runs side by side do not
  // take each other's.
  const uint64_t n = 133000000000000000ull + GetCurrentProcessId() * 1000ull;
  XprocClientSetNextNumber(n);
  XprocVideoClient *a = XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
  // Winds the counter back to the number that a still holds. Its named objects exist as long as a
  // is open, so b finds n taken and must move on to n + 1; closing a before this would hide the
  // retry.
  XprocClientSetNextNumber(n);
  XprocVideoClient *b = XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->conn.number, n);
  EXPECT_EQ(b->conn.number, n + 1);
  EXPECT_EQ(XprocClientNextFrame(a), 1);
  EXPECT_EQ(XprocClientNextFrame(b), 1);
  XprocClientCloseVideo(a);
  XprocClientCloseVideo(b);
}

// The acknowledgment and the first request must not merge: many opens side by side while the
// machine is busy, each one served.
TEST_F(Xproc, HundredOpensUnderLoad)
{
  std::string movie = WriteFile("m.mov", kIrregular);
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i)
    load.emplace_back([&] {
      // The volatile counter keeps the compiler from dropping the empty loop. Both threads spin
      // until every opener has been joined, so the load lasts through all the opens.
      while (!stop)
        for (volatile int k = 0; k < 10000; ++k) {
        }
    });
  std::atomic<int> served{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < 4; ++t)
    openers.emplace_back([&] {
      // Four threads times 25 opens make the 100 expected at the end. An open counts only if its
      // first frame arrived and the frame section is mapped.
      for (int i = 0; i < 25; ++i) {
        XprocVideoClient *c = XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
        if (c && XprocClientNextFrame(c) && c->data.view)
          ++served;
        XprocClientCloseVideo(c);
      }
    });
  for (auto &t : openers)
    t.join();
  stop = true;
  for (auto &t : load)
    t.join();
  EXPECT_EQ(served.load(), 100);
}

// ---- QuickTime through the fake ------------------------------------------------------------------

struct Shape {
  const char *text;
  uint32_t frames, width, height, alpha, sound;
  // A timeBase of 0 marks a rate that is compared as a ratio, not by its two exact numbers.
  uint32_t timeBase, timePerFrame;
};

TEST_F(Xproc, QuickTimeMovieShapes)
{
  const Shape shapes[] = {
      // Irregular samples: 4 frames over 600 units at 600/s: 4 fps.
      {kIrregular, 4, 64, 48, 0, 1, 4, 1},
      // A visual track that is not "vide" and has no samples: 15 fps over 2 s.
      {"FAKEQT\nscale 1000\nduration 2000\ndisplay 0 0 32 16\nvisual othr\ncount 5\n", 30, 32, 16, 0, 0, 15, 1},
      // First sample at time 1: 29.97 fps over 10 s (299 frames).
      {"FAKEQT\nscale 600\nduration 6000\ndisplay 2 3 34 27\ndepth 32\nvisual othr\ncount 7\n"
       "samples 1 20 21 20\n", 299, 32, 24, 1, 0, 0, 0},
  };
  int i = 0;
  for (const Shape &s : shapes) {
    std::string movie = WriteFile("shape" + std::to_string(i++) + ".mov", s.text);
    XprocVideoClient *c = XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME);
    ASSERT_NE(c, nullptr) << s.text;
    EXPECT_EQ(c->openReply.frameCount, s.frames);
    EXPECT_EQ(c->openReply.width, s.width);
    EXPECT_EQ(c->openReply.height, s.height);
    EXPECT_EQ(c->openReply.hasAlpha, s.alpha);
    EXPECT_EQ(c->openReply.hasSound, s.sound);
    if (s.timeBase) {
      EXPECT_EQ(c->openReply.timeBase, s.timeBase);
      EXPECT_EQ(c->openReply.timePerFrame, s.timePerFrame);
    } else {  // 299 frames x 600 over 6000: 299/10
      // Cross-multiplying compares the fraction with 299/10 whichever way it was reduced, and the
      // 64-bit products cannot overflow.
      EXPECT_EQ(uint64_t(c->openReply.timeBase) * 10, uint64_t(c->openReply.timePerFrame) * 299);
    }
    XprocClientCloseVideo(c);
  }
}

// The sample walk over irregular samples, from the first frame and from frame 3, through the
// media input: B = x, G = y, R = the sample shown.
TEST_F(Xproc, QuickTimeFramesWalkTheSamples)
{
  std::string movie = WriteFile("walk.mov", kIrregular);
  // Four frames over 600 units lie 150 apart, at 0, 150, 300 and 450, which fall into samples 0,
  // 1, 1 and 3. Sample 2 covers only 400 to 450, between two frames, and is not shown. A start at
  // frame 3 leaves the last two, samples 1 and 3.
  struct {
    int32_t start;
    std::vector<uint32_t> samples, sizes;
  } runs[] = {{0, {0, 1, 1, 3}, {1500, 1502, 1502, 1502}}, {3, {1, 3}, {1502, 1502}}};
  for (const auto &run : runs) {
    XprocVideoClient *c = XprocClientOpenVideo(movie.c_str(), run.start, 0, XPROC_KIND_QUICKTIME);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->openReply.frameCount, run.samples.size());
    // The second pass shows that a rewind returns to the start of the range, which for the second
    // run is frame 3 and not the movie's first.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t f = 0; f < run.samples.size(); ++f) {
        ASSERT_EQ(XprocClientNextFrame(c), 1);
        ASSERT_NE(c->data.view, nullptr);
        EXPECT_EQ(c->pitch, 256);
        EXPECT_EQ(c->frameSize, run.sizes[f]) << f;
        // The last pixel of the last row: B = 63 and G = 47 come out right only if pitch, row
        // order and the full size all agree.
        const uint8_t *px = c->data.view + 47 * 256 + 4 * 63;
        EXPECT_EQ(px[0], 63);
        EXPECT_EQ(px[1], 47);
        EXPECT_EQ(px[2], run.samples[f]) << "frame " << f << " pass " << pass;
        EXPECT_EQ(px[3], 0xFF);
      }
      XprocClientRewindVideo(c);
    }
    XprocClientCloseVideo(c);
  }
  // The same movie through the media layer, which must pick the server by itself and deliver the
  // same sequence of samples. The last argument takes a message callback; none is needed here.
  MediaInput *in = MediaInputOpen(movie.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  256, 0, 0, 2, "", "Test", nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->kind, uint32_t(MIK_SERVER_QUICKTIME));
  EXPECT_STREQ(in->description, "QuickTime (from 32-bit)");
  EXPECT_EQ(in->soundSource, uint32_t(XPROC_KIND_QUICKTIME));
  for (uint32_t expect : {0u, 1u, 1u, 3u}) {
    ASSERT_EQ(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0), 1);
    const uint8_t *px = in->outFrame + 10 * in->outPitch + 4 * 20;
    EXPECT_EQ(px[0], 20);
    EXPECT_EQ(px[1], 10);
    EXPECT_EQ(px[2], expect);
  }
  MediaInputReset(in);
  ASSERT_EQ(MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(in->outFrame[10 * in->outPitch + 4 * 20 + 2], 0);
  MediaInputClose(in);
}

// One byte of the fake's sound, as the tests expect it. 16-bit samples are 3 * frame + 1000 *
// channel, low byte first: frame 500 of channel 1 is 2500, or 0x09C4, so byte 0 is 0xC4 and byte 1
// is 0x09. Values too large for the sample size wrap around.
uint8_t Pcm(uint32_t bits, uint32_t frame, uint32_t channel, uint32_t byte)
{
  if (bits == 8)
    return uint8_t(frame + 100 * channel);
  uint16_t v = uint16_t(int16_t(3 * frame + 1000 * channel));
  return uint8_t(byte ? v >> 8 : v);
}

// The three header kinds and the description versions give the same PCM, from the range's start;
// past the end every read is 16 bytes of silence.
TEST_F(Xproc, QuickTimeSoundUnderEveryHeaderKind)
{
  struct {
    const char *sound;
    uint32_t rate, channels, bits;
  } cases[] = {
      {"sound 22050 2 16 0 0 30000", 22050, 2, 16},
      {"sound 11025 1 8 1 255 30000", 11025, 1, 8},
      {"sound 48000 6 24 2 254 100000", 48000, 2, 16},  // cut to 16 bits and two channels
  };
  int i = 0;
  for (const auto &k : cases) {
    std::string text = std::string("FAKEQT\nscale 600\nduration 600\ndisplay 0 0 8 8\nvisual vide\n"
                                   "samples 0 300 300 300\n") + k.sound + "\n";
    std::string movie = WriteFile("snd" + std::to_string(i++) + ".mov", text);
    for (int32_t startMs : {0, 250}) {
      XprocAudioClient *a = XprocClientOpenAudio(movie.c_str(), startMs, 0, 0, XPROC_KIND_QUICKTIME);
      ASSERT_NE(a, nullptr) << k.sound;
      const uint32_t block = k.channels * k.bits / 8;
      EXPECT_EQ(a->openReply.channels, k.channels);
      EXPECT_EQ(a->openReply.bits, k.bits);
      EXPECT_EQ(a->openReply.rate, k.rate);
      // The last number of the sound line is its length in samples per channel.
      const uint32_t units = uint32_t(std::stoul(std::string(k.sound).substr(std::string(k.sound).rfind(' ') + 1)));
      // Whole samples only: 250 ms at 22050 Hz is 5512.5, so the range begins at sample 5512.
      const uint32_t first = uint32_t(uint64_t(startMs) * k.rate / 1000);
      // The end is the sound's length, also for a later start.
      uint64_t expectBytes = XprocSoundRangeBytes(startMs, int64_t(uint64_t(units) * 1000 / k.rate), k.rate, block);
      EXPECT_EQ(a->openReply.byteCount, expectBytes);
      // Room for every remaining sample, which can exceed byteCount because that is computed from
      // whole milliseconds. 30000 samples at 22050 Hz last 1360 ms, or 29988 samples and 119952
      // bytes, yet all 120000 bytes are delivered before the silence begins.
      std::vector<uint8_t> got(size_t(units - first) * block);
      uint32_t delivered = 0;
      ASSERT_EQ(XprocClientReadAudio(a, got.data(), uint32_t(got.size()), &delivered), 1);
      ASSERT_EQ(delivered, got.size());
      // Checks a spread of samples instead of all; the prime step avoids falling on the same place
      // of each transfer.
      for (uint32_t f = 0; f < units - first; f += 997)
        for (uint32_t c = 0; c < k.channels; ++c)
          for (uint32_t b = 0; b < k.bits / 8; ++b)
            ASSERT_EQ(got[size_t(f) * block + c * (k.bits / 8) + b], Pcm(k.bits, first + f, c, b))
                << k.sound << " frame " << f;
      // 40 bytes need more than one of the 16-byte silent replies, and the read still fills the
      // buffer. Silence is 0x80 in 8-bit sound, which is unsigned, and 0 in 16-bit.
      uint8_t tail[40];
      ASSERT_EQ(XprocClientReadAudio(a, tail, 40, &delivered), 1);
      EXPECT_EQ(delivered, 40u);
      for (uint8_t v : tail)
        EXPECT_EQ(v, k.bits == 8 ? 0x80 : 0);
      // A rewind starts the range again, also with bytes left unread in the section.
      uint8_t head[6];
      XprocClientRewindAudio(a);
      ASSERT_EQ(XprocClientReadAudio(a, head, block, &delivered), 1);
      XprocClientRewindAudio(a);
      ASSERT_EQ(XprocClientReadAudio(a, head, block, &delivered), 1);
      for (uint32_t b = 0; b < block; ++b)
        EXPECT_EQ(head[b], got[b]);
      XprocClientCloseAudio(a);
    }
  }
}

TEST_F(Xproc, QuickTimeSoundThroughTheSoundInput)
{
  std::string movie = WriteFile("si.mov", "FAKEQT\nscale 600\nduration 600\ndisplay 0 0 8 8\n"
                                          "visual vide\nsamples 0 300 300 300\nsound 22050 2 16 0 0 60000\n");
  SoundInput *s = MediaSoundOpen(movie.c_str(), 0, 0, 0, 0, 0, 0, SOUND_SOURCE_QUICKTIME, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->soundKind, uint32_t(SIK_SERVER));
  EXPECT_STREQ(s->description, "QuickTime (from 32-bit)");
  // 100000 bytes cross in several exchanges of at most 16384.
  std::vector<uint8_t> got(100000);
  ASSERT_EQ(MediaSoundRead(s, got.data(), 100000), 100000u);
  // Byte 2 of each 4-byte block is the low byte of the second channel, so swapped channels or an
  // offset lost between two exchanges would show.
  for (uint32_t f = 0; f < 25000; f += 1234)
    EXPECT_EQ(got[4 * f + 2], Pcm(16, f, 1, 0));
  MediaSoundRewind(s);
  uint8_t again[4];
  ASSERT_EQ(MediaSoundRead(s, again, 4), 4u);
  EXPECT_EQ(std::memcmp(again, got.data(), 4), 0);
  MediaSoundClose(s);
}

std::vector<std::string> g_messages;
// Keeps only the messages that come with code 2, so the test can count exactly those.
uint8_t Collect(const char *text, int code)
{
  if (code == 2)
    g_messages.push_back(text);
  return 0;
}

// Without QuickTime installed a movie that only QuickTime reads gets the advice.
TEST_F(Xproc, MovWithoutQuickTimeGivesTheAdvice)
{
  // A null value deletes the variable, and servers started from here on inherit an environment
  // without the fake.
  SetEnvironmentVariableA("VELK_FAKE_QUICKTIME", nullptr);
  std::string movie = WriteFile("only.mov", kIrregular);
  EXPECT_EQ(XprocClientOpenVideo(movie.c_str(), 0, 0, XPROC_KIND_QUICKTIME), nullptr);
  g_messages.clear();
  MediaInput *in = MediaInputOpen(movie.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  256, 0, 0, 2, "", "Test", Collect);
  EXPECT_EQ(in, nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0],
            "You specified a QuickTime video file and we couldn't open it.\n\n You can try "
            "installing Quicktime from Apple's website to convert these files.");
}

// ---- Words of VelkVideo32 -------------------------------------------------------------------------

std::string g_box;
// Stands in for the real message box, which would wait for a user, and keeps the last text for the
// checks.
int Box(const char *text, const char *, uint32_t)
{
  g_box = text;
  return IDOK;
}

TEST_F(Xproc, CommandWords)
{
  // The result is a sign, not just equal or unequal. Letters are folded to upper case: "[" (0x5B)
  // sorts after "A" (0x41) but would sort before "a" (0x61). Only ASCII letters are folded, so
  // 0xE4 and 0xC4 stay different.
  struct {
    const char *a, *b;
    int expect;
  } cmp[] = {{"drostply", "DROSTPLY", 0}, {"a", "b", -1}, {"b", "A", 1}, {"ab", "a", 1},
             {"", "", 0}, {"\xe4", "\xc4", 1}, {"[", "a", 1}};
  for (const auto &c : cmp)
    EXPECT_EQ(Launcher32StrEqualNoCase(c.a, c.b), c.expect) << c.a << " " << c.b;
  Launcher32MessageBox = Box;
  EXPECT_EQ(Launcher32WinMain(nullptr, nullptr, "  /?  ", 1), 1);
  // rfind with position 0 tests only whether the text begins this way.
  EXPECT_EQ(g_box.rfind("Commmandline tools:\n\n  VelkVideo32.exe ZarvoPlay", 0), 0u);
  // A bare start is the reduced launcher (test_launcher32).
  EXPECT_EQ(Launcher32WinMain(nullptr, nullptr, "frobnicate x", 1), 1);
  EXPECT_EQ(g_box, "Unknown command line command.");
  // The player word starts DrostPlw.exe of the program folder and ends at once with 0.
  DeleteFileA("drostplw_args.txt");
  EXPECT_EQ(velktest::RunProcess("\"" + Here() + "VelkVideo32.exe\" drostply a.drs", 20000), 0u);
  std::string args;
  // The server program returns without waiting for the player, so the file may appear later. It is
  // reopened up to 200 times, 50 ms apart, until its first line can be read.
  for (int i = 0; i < 200 && args.empty(); ++i) {
    std::ifstream in("drostplw_args.txt");
    std::getline(in, args);
    if (args.empty())
      Sleep(50);
  }
  EXPECT_EQ(args, "\"" + Here() + "DrostPlw.exe\" a.drs");
}

}  // namespace
