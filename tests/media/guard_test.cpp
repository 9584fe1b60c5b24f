// The crash guard: hardware faults of the guarded call come back as codes; everything else
// passes through; a reader that faults on damaged data is reported with its warning once.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media_kit.h"
#include "testsupport.h"
#include "zarvo/zarvo.h"
#include "zarvocomp/zarvocomp.h"

using namespace mediatest;

namespace {

volatile int g_zero = 0;
int *volatile g_null = nullptr;

__attribute__((noinline)) void WriteNull() { *g_null = 1; }
__attribute__((noinline)) int Divide(int a) { return a / g_zero; }
__attribute__((noinline)) void BadJump()
{
  void (*volatile fn)() = reinterpret_cast<void (*)()>(uintptr_t(0x10));
  fn();
}

LONG CALLBACK ContinueNaming(PEXCEPTION_POINTERS info)
{
  return info->ExceptionRecord->ExceptionCode == 0x406D1388 ? EXCEPTION_CONTINUE_EXECUTION
                                                             : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

TEST(MediaGuard, CatchesHardwareFaults)
{
  volatile int after = 0;
  EXPECT_EQ(MediaGuarded([&] { WriteNull(); after = 1; }), uint32_t(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(after, 0);
  volatile int result = 0;
  EXPECT_EQ(MediaGuarded([&] { result = Divide(7); }), uint32_t(EXCEPTION_INT_DIVIDE_BY_ZERO));
  EXPECT_EQ(MediaGuarded([&] { BadJump(); }), uint32_t(EXCEPTION_ACCESS_VIOLATION));
  // The thread goes on normally, and a clean call reports 0.
  EXPECT_EQ(MediaGuarded([&] { result = 6 * 7; }), 0u);
  EXPECT_EQ(result, 42);
  // Many faults in a row leave no state behind.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(MediaGuarded([&] { WriteNull(); }), uint32_t(EXCEPTION_ACCESS_VIOLATION));
}

TEST(MediaGuard, LetsOtherExceptionsPass)
{
  bool caught = false;
  try {
    MediaGuarded([&] { throw std::runtime_error("reader refused"); });
  } catch (const std::runtime_error &e) {
    caught = std::string(e.what()) == "reader refused";
  }
  EXPECT_TRUE(caught);
  // After the throw the guard is gone: a fault inside a new guard is still caught.
  EXPECT_EQ(MediaGuarded([&] { WriteNull(); }), uint32_t(EXCEPTION_ACCESS_VIOLATION));
  // Debugger output and the thread-naming notice raise exceptions of their own; inside a guard
  // they reach their usual handlers (the platform layer continues the naming notice).
  PVOID naming = AddVectoredExceptionHandler(1, ContinueNaming);
  volatile int done = 0;
  EXPECT_EQ(MediaGuarded([&] {
              OutputDebugStringA("guarded output\n");
              struct {
                DWORD type;
                LPCSTR name;
                DWORD thread;
                DWORD flags;
              } info = {0x1000, "guarded", DWORD(-1), 0};
              RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR),
                             reinterpret_cast<const ULONG_PTR *>(&info));
              PlatSetThreadName(GetCurrentThread(), GetCurrentThreadId(), "guarded thread");
              done = 1;
            }),
            0u);
  RemoveVectoredExceptionHandler(naming);
  EXPECT_EQ(done, 1);
}

TEST(MediaGuard, NestedGuardsUnwindToTheInnermost)
{
  volatile int innerCode = 0, outerReached = 0;
  uint32_t outer = MediaGuarded([&] {
    innerCode = int(MediaGuarded([&] { WriteNull(); }));
    outerReached = 1;
    Divide(1);
  });
  EXPECT_EQ(innerCode, int(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(outerReached, 1);
  EXPECT_EQ(outer, uint32_t(EXCEPTION_INT_DIVIDE_BY_ZERO));
}

TEST(MediaGuard, GuardsAreThreadLocal)
{
  volatile uint32_t codes[4] = {};
  {
    velktest::Thread a([&] { codes[0] = MediaGuarded([&] { WriteNull(); }); });
    velktest::Thread b([&] { codes[1] = MediaGuarded([&] { Divide(3); }); });
    velktest::Thread c([&] { codes[2] = MediaGuarded([&] { codes[3] = 5; }); });
  }
  EXPECT_EQ(codes[0], uint32_t(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(codes[1], uint32_t(EXCEPTION_INT_DIVIDE_BY_ZERO));
  EXPECT_EQ(codes[2], 0u);
  EXPECT_EQ(codes[3], 5u);
}

namespace {

// A generation-2 decoder that faults on every frame, standing for a decoder tripping over a
// damaged file.
uint32_t FaultingDecode(const ZarvoVideoJob *)
{
  WriteNull();
  return 1;
}

}  // namespace

TEST(MediaGuard, AFaultingReaderIsReportedOnceAndReadingGoesOn)
{
  std::string dir = velktest::ScratchDir();
  const uint32_t w = 32, h = 16;
  ZarvoCompOptions o{};
  std::string path = dir + "\\crash.zv2";
  o.outputPath = path.c_str();
  o.version = 200;
  o.width = w;
  o.height = h;
  o.frameCount = 4;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  ZarvoCompContext *c = ZarvoCompOpen(&o);
  ASSERT_NE(c, nullptr);
  std::vector<uint32_t> px(w * h, 0xFF808080u);
  for (int k = 0; k < 4; ++k) {
    ZarvoCompSubmitFrame(c, 4000, 8000, k == 0, px.data(), ptrdiff_t(w * 4), 0, 0, 0);
    ZarvoCompEndFrame(c);
  }
  ZarvoCompClose(c, 0);

  ZarvoVideoDecoder faulting = g_zarvoGen2Decoder;
  faulting.decode = FaultingDecode;
  ZarvoSetVideoDecoder(2, &faulting);
  MediaResetCrashWarnings();
  g_messages.clear();
  const char *warning = "Crashed while reading this Zarvo file (possibly corrupted)!!\n\nThe "
                        "Velkstudio will attempt to work around the crash.";
  for (int round = 0; round < 2; ++round) {
    MediaInput *in = OpenWith(path, "/S2");
    ASSERT_NE(in, nullptr);
    int frames = 0;
    while (!in->atEnd && MediaInputGetFrame(in, 0, 0, 0, 100, 1.0f, 0))
      ++frames;
    EXPECT_EQ(frames, 3);
    MediaInputClose(in);
  }
  ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
  int warnings = 0, crashes = 0;
  for (const Message &m : g_messages) {
    warnings += m.text == warning && m.code == 4;
    crashes += m.text == "Crash while reading input file..." && m.code == 0;
  }
  // The skip loop and the frame reads each warn once per process; every crash is reported.
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(crashes, 2 * (1 + 3));
}
