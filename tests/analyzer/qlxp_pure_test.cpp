// The qlxp layer without a window: frame clock, extension test and entry-point lookup, key tables,
// event queue and per-frame input, and the sound ring arithmetic.
#include <string.h>
#include <xinput.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/qlxp/qlxp.h"

namespace {

// These tests call the layer directly and swap its function pointers for fakes, so that time,
// driver answers and controllers are scripted. Results are read back from return values, from the
// global qlxp_g and from a local qlxp_app. Since qlxp_g and the pointers outlive a test, each test
// sets the state it depends on, and those that replace a lookup or controller pointer put the old
// one back. The input tests follow one path: queue events, run a frame, then check the key, mouse
// and text state that frame produced.
DWORD g_now;
DWORD FakeClock(void) { return g_now; }
// Moves on by one at each reading, so a loop that polls the clock sees time pass and can end.
DWORD g_tick;
DWORD TickingClock(void) { return g_tick++; }

// The clock counts milliseconds and the deltas are seconds. The steps share one clock state and
// build on each other, so their order matters: the 2 s gap at 3010 yields 0.010 only because the
// step before it did.
TEST(QlxpClock, StallsAreNotPassedOn) {
  qlxp_clock = FakeClock;
  qlxp_reset_frame_clock();
  struct Step {
    DWORD now;
    double expected;
  } steps[] = {
      {1000, 0.0},    // first call
      {1010, 0.010},  // a normal frame
      {3010, 0.010},  // a 2 s stall: the previous frame's time
      {5010, 0.1},    // a second stall in a row: 0.1
      {5020, 0.010},  // back to normal
      {5110, 0.090},  // below 0.1 is passed on
  };
  for (const Step& s : steps) {
    g_now = s.now;
    EXPECT_NEAR(qlxp_frame_delta(), s.expected, 1e-9) << "at " << s.now;
  }
}

TEST(QlxpClock, WaitSleepsUntilTheIntervalHasPassed) {
  qlxp_clock = TickingClock;
  qlxp_reset_frame_clock();
  g_tick = 100;
  // 0.005 s is 5 ticks, so a wait that starts at tick 100 cannot end before 105. The next check is
  // a lower bound because the number of clock readings is left open. The result 1 means that there
  // was something to wait for.
  EXPECT_EQ(qlxp_wait_frame(0.005), 1);  // sets the last time, then waits 5 ticks
  EXPECT_GE(g_tick, 105u);
  qlxp_frame_delta();  // the frame begins: last time = now
  g_tick += 50;
  EXPECT_EQ(qlxp_wait_frame(0.005), 0);  // already past
  qlxp_clock = FakeClock;
}

// A name must match a whole space-separated word. The cases cover a longer word that starts with
// the name, a word that ends with it, and a false prefix hit followed by the real word, where the
// search has to go on. An empty text or an empty name gives 0.
TEST(QlxglExtensions, TextAndIndexed) {
  struct Case {
    const char* text;
    const char* name;
    int expected;
  } cases[] = {
      {"GL_ARB_foo GL_ARB_bar", "GL_ARB_foo", 1},   {"GL_ARB_foo GL_ARB_bar", "GL_ARB_bar", 1},
      {"GL_ARB_foo_bar GL_ARB_x", "GL_ARB_foo", 0}, {"XGL_ARB_foo", "GL_ARB_foo", 0},
      {"GL_ARB_foo_bar GL_ARB_foo", "GL_ARB_foo", 1}, {"", "GL_ARB_foo", 0},
      {"GL_ARB_foo", "", 0},                        {"ARB_debug_output GL_ARB_debug_output", "ARB_debug_output", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(qlxgl_has_extension(c.text, c.name), c.expected) << c.text << " / " << c.name;
}

const char* const kIndexed[] = {"GL_ARB_one", "GL_ARB_debug_output", "GL_ARB_two"};
// Answers only the extension count and leaves the value alone for other queries.
void APIENTRY FakeGetIntegerv(GLenum name, GLint* value) {
  if (name == GL_NUM_EXTENSIONS) *value = 3;
}
const GLubyte* APIENTRY FakeGetStringi(GLenum, GLuint i) {
  return reinterpret_cast<const GLubyte*>(i < 3 ? kIndexed[i] : nullptr);
}

// A null text sends the search to the indexed list. The hits sit in the middle and at the last
// index, so a loop that stops one short fails, and the shortened name shows that entries are
// compared whole.
TEST(QlxglExtensions, IndexedListWithoutText) {
  auto savedI = qlxgl_glGetIntegerv;
  auto savedS = qlxgl_glGetStringi;
  qlxgl_glGetIntegerv = FakeGetIntegerv;
  qlxgl_glGetStringi = FakeGetStringi;
  EXPECT_EQ(qlxgl_has_extension(nullptr, "GL_ARB_debug_output"), 1);
  EXPECT_EQ(qlxgl_has_extension(nullptr, "GL_ARB_debug"), 0);
  EXPECT_EQ(qlxgl_has_extension(nullptr, "GL_ARB_two"), 1);
  qlxgl_glGetIntegerv = savedI;
  qlxgl_glGetStringi = savedS;
}

// Only the address matters: it marks an answer that came from the export lookup and is never
// called.
int g_export_marker;
intptr_t g_wgl_answer;
void* FakeWgl(const char*) { return reinterpret_cast<void*>(g_wgl_answer); }
void* FakeExport(const char*) { return &g_export_marker; }

// wglGetProcAddress may report failure as 1, 2, 3 or -1 as well as null, so none of these may be
// returned as a function pointer. Any other value, here the address of a local, is passed through
// without asking the export.
TEST(QlxglGetProc, FailureAnswersFallBackToTheExport) {
  auto savedW = qlxgl_wgl_lookup;
  auto savedE = qlxgl_export_lookup;
  qlxgl_wgl_lookup = FakeWgl;
  qlxgl_export_lookup = FakeExport;
  for (intptr_t answer : {0, 1, 2, 3, -1}) {
    g_wgl_answer = answer;
    EXPECT_EQ(qlxgl_get_proc("glGetString"), &g_export_marker) << answer;
  }
  int driver;
  g_wgl_answer = reinterpret_cast<intptr_t>(&driver);
  EXPECT_EQ(qlxgl_get_proc("glCreateShader"), &driver);
  qlxgl_wgl_lookup = savedW;
  qlxgl_export_lookup = savedE;
}

// The e0 flag tells apart keys that share a virtual key: VK_RIGHT gives 41 with it and 103
// without. Different keys may also share a code, as VK_NUMPAD0 and VK_OEM_3 do with 96. Keys
// without a code of their own come back as the virtual key plus 4096, so VK_OEM_102 gives 226 +
// 4096.
TEST(QlxpKeys, BothTablesWithTheKeypadCollisions) {
  qlxp_fill_key_tables();
  struct Case {
    int vk, e0, code;
  } cases[] = {
      {VK_RIGHT, 1, 41},     {VK_RIGHT, 0, 103},   {VK_NUMPAD6, 0, 102},  {VK_CLEAR, 0, 102},  // keypad 5 = keypad 6 on
      {VK_DELETE, 0, 111},   {VK_DIVIDE, 1, 111},  {VK_DELETE, 1, 38},    {VK_NUMPAD0, 0, 96},
      {VK_OEM_3, 0, 96},     {VK_RETURN, 0, 13},   {VK_RETURN, 1, 30},    {VK_MENU, 0, 25},
      {VK_MENU, 1, 26},      {VK_CONTROL, 1, 24},  {VK_PRIOR, 0, 106},    {VK_PRIOR, 1, 33},
      {VK_HOME, 0, 104},     {VK_UP, 1, 42},       {VK_INSERT, 0, 97},    {VK_F1, 0, 112},
      {VK_F16, 1, 127},      {'A', 0, 65},         {'7', 1, 55},          {VK_OEM_1, 0, 59},
      {VK_OEM_7, 0, 39},     {223, 0, 29},         {VK_LSHIFT, 0, 21},    {VK_RSHIFT, 1, 22},
      {VK_CLEAR, 1, 12 + 4096}, {VK_OEM_102, 0, 226 + 4096}, {VK_SPACE, 0, 32},
  };
  for (const Case& c : cases) EXPECT_EQ(qlxp_key_code(c.vk, c.e0), c.code) << "vk " << c.vk << " e0 " << c.e0;
}

// Gives each test an empty queue and a zeroed app, with all event modes off.
class QlxpEvents : public ::testing::Test {
protected:
  void SetUp() override {
    memset(&app_, 0, sizeof app_);
    qlxp_g.app = &app_;
    qlxp_g.event_count = 0;
    // Without a previous position the first frame reports no mouse movement, whatever the cursor
    // was in an earlier test.
    qlxp_g.previous_mouse_valid = 0;
    qlxp_g.last_frame_time = 0.01;
    // Equal client, target and overlay sizes make mouse coordinates map one to one unless a test
    // changes a size.
    app_.width = app_.target_width = app_.overlay_width = 200;
    app_.height = app_.target_height = app_.overlay_height = 100;
  }
  void Frame() { qlxp_update_input(&qlxp_g, &app_); }
  qlxp_app app_;
};

// Event kind 4 is a key going down and 5 a key going up. Both edges must survive within one frame
// even though the key ends up not held, or a quick tap would be lost. The edges last for one frame
// only.
TEST_F(QlxpEvents, PressAndReleaseInOneFrame) {
  qlxp_queue_event(4, 'A', 0, 0, 0, 12);
  qlxp_queue_event(5, 'A', 0, 0, 0, 12);
  Frame();
  EXPECT_TRUE(app_.keys['A'].pressed);
  EXPECT_TRUE(app_.keys['A'].released);
  EXPECT_FALSE(app_.keys['A'].down);
  Frame();
  EXPECT_FALSE(app_.keys['A'].pressed);
  EXPECT_FALSE(app_.keys['A'].released);
}

// Codes 25 and 26 are the two Alt keys and 18 stands for either. The combined key is pressed when
// the first goes down and released when the last comes up, so changes in between give it no edge.
TEST_F(QlxpEvents, RightAltAndTheCombinedAlt) {
  qlxp_queue_event(4, QLXP_KEY_RALT, 0, 0, 0, 12);
  Frame();
  EXPECT_TRUE(app_.keys[26].down);
  EXPECT_TRUE(app_.keys[18].pressed);
  EXPECT_TRUE(app_.keys[18].down);
  qlxp_queue_event(4, QLXP_KEY_LALT, 0, 0, 0, 12);  // the other one goes down while this one is held
  Frame();
  EXPECT_FALSE(app_.keys[18].pressed);
  EXPECT_TRUE(app_.keys[18].down);
  qlxp_queue_event(5, QLXP_KEY_RALT, 0, 0, 0, 12);
  Frame();
  EXPECT_FALSE(app_.keys[18].released);  // left Alt still down
  qlxp_queue_event(5, QLXP_KEY_LALT, 0, 0, 0, 12);
  Frame();
  EXPECT_TRUE(app_.keys[18].released);
  EXPECT_FALSE(app_.keys[18].down);
}

// The queue holds 15 events. Each event uses its own letter, so the checks show that the newest
// one is lost and the 15 older ones are kept. With no event mode set, one frame empties the queue.
TEST_F(QlxpEvents, TheSixteenthEventIsDropped) {
  for (int i = 0; i < 16; i++) qlxp_queue_event(4, 'A' + i, 0, 0, 0, 12);
  EXPECT_EQ(qlxp_g.event_count, 15);
  Frame();
  EXPECT_TRUE(app_.keys['A' + 14].down);
  EXPECT_FALSE(app_.keys['A' + 15].down);
  EXPECT_EQ(qlxp_g.event_count, 0);
}

// The last argument is the event's source number. In the first frame it runs 0, 1 and then falls
// to 0, so the third event waits. In the second frame it rises from 0 to 1, but the position
// changes from 5,5 to 9,9, so the release waits for a third frame. What is not taken stays queued
// in order.
TEST_F(QlxpEvents, RunModeStopsAtAFallingSourceOrAMove) {
  app_.event_mode[QLXP_EVENT_MODE_RUN] = 1;
  qlxp_queue_event(1, 0, 5, 5, 0, 0);  // left down
  qlxp_queue_event(2, 0, 5, 5, 0, 1);  // left up, same place
  qlxp_queue_event(1, 0, 5, 5, 0, 0);  // left down again: the next frame's
  Frame();
  EXPECT_TRUE(app_.mouse_buttons[0].pressed);
  EXPECT_TRUE(app_.mouse_buttons[0].released);
  EXPECT_FALSE(app_.mouse_buttons[0].down);
  EXPECT_EQ(qlxp_g.event_count, 1);
  qlxp_queue_event(2, 0, 9, 9, 0, 1);  // up elsewhere
  Frame();
  EXPECT_TRUE(app_.mouse_buttons[0].down);
  EXPECT_FALSE(app_.mouse_buttons[0].released);
  EXPECT_EQ(qlxp_g.event_count, 1);
  Frame();
  EXPECT_TRUE(app_.mouse_buttons[0].released);
  EXPECT_EQ(app_.cursor_x, 9);
}

// A frame takes one event plus the characters directly behind it, so the text a key produced
// arrives together with its press. The next key press ends the run and opens the following frame.
TEST_F(QlxpEvents, OneEventModeTakesFollowingCharacters) {
  app_.event_mode[QLXP_EVENT_MODE_ONE] = 1;
  qlxp_queue_event(4, 'A', 0, 0, 0, 12);
  qlxp_queue_event(6, 'a', 0, 0, 0, 13);
  qlxp_queue_event(6, 'b', 0, 0, 0, 13);
  qlxp_queue_event(4, 'B', 0, 0, 0, 12);
  Frame();
  EXPECT_TRUE(app_.keys['A'].pressed);
  EXPECT_FALSE(app_.keys['B'].pressed);
  EXPECT_EQ(app_.typed_text[0], 'a');
  EXPECT_EQ(app_.typed_text[1], 'b');
  EXPECT_EQ(app_.typed_text[2], 0);
  Frame();
  EXPECT_TRUE(app_.keys['B'].pressed);
}

// Text gathers in queue order even with a key event between the characters. It is zero-terminated
// and starts empty again in each frame.
TEST_F(QlxpEvents, CharactersBecomeTypedText) {
  qlxp_queue_event(6, 'h', 0, 0, 0, 13);
  qlxp_queue_event(4, 'I', 0, 0, 0, 12);
  qlxp_queue_event(6, 'i', 0, 0, 0, 13);
  Frame();
  EXPECT_EQ(app_.typed_text[0], 'h');
  EXPECT_EQ(app_.typed_text[1], 'i');
  EXPECT_EQ(app_.typed_text[2], 0);
  EXPECT_TRUE(app_.keys['I'].pressed);
  Frame();
  EXPECT_EQ(app_.typed_text[0], 0);
}

TEST_F(QlxpEvents, RightDoubleClickAndMouseMapping) {
  // Client x is scaled by 100 / 200, so 50 becomes 25 and 60 becomes 30, which gives the later
  // movement of 5 in target pixels rather than 10.
  app_.target_width = 100;  // an off-screen target of half the client width
  qlxp_g.cursor_x = 50;
  qlxp_g.cursor_y = 40;
  Frame();
  EXPECT_EQ(app_.mouse_x, 25);
  EXPECT_EQ(app_.mouse_dx, 0);  // first frame
  // The second argument is the button index, so the double click must show on button 2 and not on
  // button 0.
  qlxp_queue_event(3, 2, 60, 40, 0, 8);
  qlxp_g.cursor_x = 60;
  Frame();
  EXPECT_TRUE(app_.mouse_buttons[2].double_click);
  EXPECT_FALSE(app_.mouse_buttons[0].double_click);
  EXPECT_EQ(app_.mouse_dx, 5);
  // Yaw runs against horizontal movement: 5 to the right turns it by -5 times the sensitivity.
  EXPECT_FLOAT_EQ(app_.look_yaw, -5.0f * app_.look_sensitivity);
}

// Immediate and stream sizes are in frames, lead and mix sizes in stereo samples. With no latency
// given, the immediate ring holds one second; a latency in frames wins over one in milliseconds.
// The stream takes 300 ms and the lead 20 ms, so 44100 gives 13230 frames and 882 * 2 = 1764
// samples. The mix ring holds the larger of the two rings plus 50 ms, doubled for stereo, plus the
// lead.
TEST(QlxpSound, RingSizes) {
  struct Case {
    int rate, latencyMs, latencyFrames;
    int immediate, stream, lead, mix;
  } cases[] = {
      {44100, 0, 0, 44100, 13230, 1764, (44100 + 2205) * 2 + 1764},
      {48000, 0, 0, 48000, 14400, 1920, (48000 + 2400) * 2 + 1920},
      {48000, 100, 0, 4800, 14400, 1920, (14400 + 2400) * 2 + 1920},
      {44100, 100, 512, 512, 13230, 1764, (13230 + 2205) * 2 + 1764},
  };
  for (const Case& c : cases) {
    qlxp_app app;
    memset(&app, 0, sizeof app);
    app.sample_rate = c.rate;
    app.latency_ms = c.latencyMs;
    app.latency_frames = c.latencyFrames;
    qlxp_state& s = qlxp_g;
    // The state is global, so the lead of the previous case is cleared before the next rate is set
    // up.
    s.lead = 0;
    qlxp_audio_alloc(&s, &app);
    EXPECT_EQ(s.immediate_size, c.immediate) << c.rate;
    EXPECT_EQ(s.stream_size, c.stream) << c.rate;
    EXPECT_EQ(s.lead, c.lead) << c.rate;
    EXPECT_EQ(s.mix_size, c.mix) << c.rate;
    EXPECT_EQ(s.next_write_position, 2 * c.stream);
    EXPECT_EQ(app.stream_ms, 300);
  }
}

// The count 4 is in stereo frames, so 8 samples are mixed. Four land at 6 to 9 and the rest wrap
// to 0 to 3. Mixing adds to what is there, hence 10 + 5 = 15 at index 0, and the source is zeroed
// so that it cannot be heard twice.
TEST(QlxpSound, MixWrappedAcrossTheEnd) {
  float ring[10] = {0};
  float source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  qlxp_g.mix_size = 10;
  ring[0] = 10;
  qlxp_mix_wrapped(&qlxp_g, ring, 6, source, 4);
  const float expected[10] = {15, 6, 7, 8, 0, 0, 1, 2, 3, 4};
  for (int i = 0; i < 10; i++) EXPECT_EQ(ring[i], expected[i]) << i;
  for (float v : source) EXPECT_EQ(v, 0.0f);
}

// The expected values fit a scale of 32767 plus one half, cut toward zero: 0.5 gives 16384.0 and
// so 16384, while -1.0 gives -32766.5 and so -32766. Values beyond the range clamp to the 16-bit
// limits. One channel takes the mean of each pair, so 0.25 and 0.75 give 16384; four channels fill
// the first two and leave the others silent.
TEST(QlxpSound, ConversionClampsAndAverages) {
  const float in[8] = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 0.75f};
  int16_t stereo[8];
  qlxp_convert_samples(in, 4, 2, stereo);
  const int16_t expectedStereo[8] = {32767, -32768, 32767, -32766, 16384, -16383, 8192, 24575};
  for (int i = 0; i < 8; i++) EXPECT_EQ(stereo[i], expectedStereo[i]) << i;
  int16_t mono[4];
  qlxp_convert_samples(in, 4, 1, mono);
  const int16_t expectedMono[4] = {0, 0, 0, 16384};
  for (int i = 0; i < 4; i++) EXPECT_EQ(mono[i], expectedMono[i]) << i;
  int16_t quad[8];
  qlxp_convert_samples(in, 2, 4, quad);
  const int16_t expectedQuad[8] = {32767, -32768, 0, 0, 32767, -32766, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(quad[i], expectedQuad[i]) << i;
}

TEST(QlxpSound, UpdateFollowsTheReadPosition) {
  qlxp_app app;
  memset(&app, 0, sizeof app);
  // A small rate keeps the numbers easy to follow: 300 stream frames, 1000 immediate frames and a
  // lead of 40 samples.
  app.sample_rate = 1000;
  qlxp_state& s = qlxp_g;
  s.lead = 0;
  qlxp_audio_alloc(&s, &app);
  ASSERT_EQ(s.mix_size, (1000 + 50) * 2 + 40);
  app.stream_frames = 2;
  app.stream_ring[0] = 0.5f;
  app.immediate_frames = 1;
  // The stream value is on the left channel and this one on the right, so they land in
  // neighbouring slots and each can be checked alone. Both are exact in binary, which allows
  // comparison for equality.
  app.immediate_ring[1] = 0.25f;
  qlxp_audio_update(&s, &app);
  EXPECT_EQ(s.mix_ring[40], 0.5f);       // stream at the first write position = read + lead
  EXPECT_EQ(s.mix_ring[41], 0.25f);      // immediate at read + lead
  EXPECT_EQ(app.stream_ring[0], 0.0f);   // sources are cleared
  // The lead of 40 plus 300 stream frames of two samples.
  EXPECT_EQ(s.write_position, 640);
  EXPECT_EQ(app.stream_frames, 0);
  EXPECT_EQ(app.immediate_frames, 1000);
  float out[100];
  qlxp_default_audio_fill(out, 100);  // the output thread takes 100 samples
  EXPECT_EQ(s.read_position.load(), 100);
  qlxp_audio_update(&s, &app);
  // 100 samples consumed are 50 stereo frames, which is what the stream may now supply. The next
  // write position moves by the same 100, from 640 to 740.
  EXPECT_EQ(app.stream_frames, 50);
  EXPECT_EQ(s.next_write_position, 740);
}

TEST(QlxpText, Concat3AndAlloc) {
  char buffer[8];
  // Nine letters are cut to the seven that fit before the terminator. The later call also returns
  // 7 for a text of two letters, so the result is not the length written.
  EXPECT_EQ(qlxp_concat3(buffer, sizeof buffer, "abc", "def", "ghi"), 7);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(qlxp_concat3(buffer, sizeof buffer, "a", nullptr, "b"), 7);
  EXPECT_STREQ(buffer, "ab");
  alignas(16) static uint8_t fixed[64];
  qlxp_set_fixed_buffer(fixed, sizeof fixed);
  // Sizes round up to 16 bytes: 5 takes 16, 17 takes 32, and the last 16 fill the 64-byte buffer
  // exactly. The buffer is aligned to 16 so that the expected addresses are plain offsets from its
  // start.
  EXPECT_EQ(qlxp_alloc(5), fixed);
  EXPECT_EQ(qlxp_alloc(17), fixed + 16);
  EXPECT_EQ(qlxp_alloc(16), fixed + 48);
  qlxp_set_fixed_buffer(nullptr, 0);
}

}  // namespace

namespace {

// A driver that answers no version query: every name resolves, the shader calls succeed.
std::vector<std::string> g_requested;
void APIENTRY FakeNop(void) {}
// Leaves the value untouched, so a caller sees whatever it stored there before asking.
void APIENTRY FakeGetIntegervSilent(GLenum, GLint*) {}
// Every string except the extension list is "fake", which holds no version number to parse.
const GLubyte* APIENTRY FakeGetString(GLenum name) {
  static const char extensions[] = "GL_ARB_debug_output GL_ARB_timer_query GL_ARB_clip";
  return reinterpret_cast<const GLubyte*>(name == GL_EXTENSIONS ? extensions : "fake");
}
GLenum APIENTRY FakeGetError(void) { return GL_NO_ERROR; }
// Shaders are 7 and programs 9, so a check can tell which of the two was stored.
GLuint APIENTRY FakeCreate(GLenum) { return 7; }
GLuint APIENTRY FakeCreateProgram(void) { return 9; }
// Answers 1 to every query, which reads as success for both compile and link status.
void APIENTRY FakeGetObjectiv(GLuint, GLenum, GLint* value) { *value = 1; }
GLint APIENTRY FakeUniformLocation(GLuint, const GLchar*) { return 0; }
void APIENTRY FakeGenTextures(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; i < n; i++) names[i] = 3;
}
int g_debug_marker;

// No name ever fails to resolve. A pointer that is null after loading was therefore withheld by
// the loader's version and extension rules, not by a failed lookup.
void* FakeDriver(const char* name) {
  g_requested.push_back(name);
  std::string n = name;
  if (n == "glGetIntegerv") return reinterpret_cast<void*>(FakeGetIntegervSilent);
  if (n == "glGetString") return reinterpret_cast<void*>(FakeGetString);
  if (n == "glGetError") return reinterpret_cast<void*>(FakeGetError);
  if (n == "glCreateShader") return reinterpret_cast<void*>(FakeCreate);
  if (n == "glCreateProgram") return reinterpret_cast<void*>(FakeCreateProgram);
  if (n == "glGetShaderiv" || n == "glGetProgramiv") return reinterpret_cast<void*>(FakeGetObjectiv);
  if (n == "glGetUniformLocation") return reinterpret_cast<void*>(FakeUniformLocation);
  if (n == "glGenTextures") return reinterpret_cast<void*>(FakeGenTextures);
  if (n == "glDebugMessageCallbackARB") return &g_debug_marker;
  return reinterpret_cast<void*>(FakeNop);
}

TEST(QlxglLoad, SilentContextLoadsAsTwoPointZero) {
  // In the 32-bit convention of these calls the callee removes the arguments, so FakeNop, called
  // as a function with parameters, would leave the stack unbalanced. In the 64-bit one the caller
  // cleans up.
  if (sizeof(void*) != 8) GTEST_SKIP() << "the stand-in driver's calls suit the 64-bit convention only";
  auto savedW = qlxgl_wgl_lookup;
  qlxgl_wgl_lookup = FakeDriver;
  qlxp_app app;
  memset(&app, 0, sizeof app);
  qlxp_g.app = &app;
  qlxgl_load_functions(&qlxp_g, &app);
  EXPECT_EQ(app.gl_version[0], 2);
  EXPECT_EQ(app.gl_version[1], 0);
  EXPECT_NE(qlxgl_glCreateShader, nullptr);  // shaders: 2.0
  EXPECT_NE(qlxgl_glBegin, nullptr);
  EXPECT_EQ(qlxgl_glGenFramebuffers, nullptr);  // framebuffers: 3.0
  EXPECT_EQ(qlxgl_glGenerateMipmap, nullptr);
  EXPECT_EQ(qlxgl_glGetStringi, nullptr);
  EXPECT_EQ(qlxp_g.quad_program, 9u);
  EXPECT_EQ(qlxp_g.text_program, 9u);
  // Below their versions, the extensions named in the text provide these.
  EXPECT_EQ(reinterpret_cast<void*>(qlxgl_glDebugMessageCallback), &g_debug_marker);
  EXPECT_NE(qlxgl_glGetQueryObjectui64v, nullptr);
  EXPECT_EQ(qlxgl_glClipControl, nullptr);  // "GL_ARB_clip" is another extension
  // Neither version 2.0 nor a listed extension covers this one, so it stays null although the
  // driver would resolve it.
  EXPECT_EQ(qlxgl_glBufferStorage, nullptr);
  qlxgl_wgl_lookup = savedW;
  qlxp_g.app = nullptr;
}

// Controllers through a stand-in XInputGetState: pad 0 present, the others absent.
int g_pad_reads[4];
// Counts calls per pad, because the test is about which pads are read and when. The stick values
// are the two ends of the 16-bit range.
DWORD WINAPI FakeXInput(DWORD index, void* out) {
  g_pad_reads[index]++;
  if (index != 0) return ERROR_DEVICE_NOT_CONNECTED;
  XINPUT_STATE* s = static_cast<XINPUT_STATE*>(out);
  s->Gamepad.sThumbLX = 32767;
  s->Gamepad.sThumbLY = -32768;
  s->Gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_DPAD_LEFT | XINPUT_GAMEPAD_RIGHT_SHOULDER;
  s->Gamepad.bLeftTrigger = 235;
  s->Gamepad.bRightTrigger = 0;
  return ERROR_SUCCESS;
}

// Absent pads are read only during a rescan, while a connected pad is read on each poll. The read
// counts add up over the whole test, so the checks must stay in this order.
TEST(QlxpPads, RescanCountdownsAndState) {
  // Comes before the fake is installed, so that loading cannot overwrite it.
  qlxp_load_system_functions();
  auto saved = qlxp_sys.XInputGetState;
  qlxp_sys.XInputGetState = FakeXInput;
  qlxp_app app;
  memset(&app, 0, sizeof app);
  qlxp_g.app = &app;
  // Each poll counts as 10 ms against the rescan countdowns.
  qlxp_g.last_frame_time = 0.01;
  qlxp_poll_gamepads(&qlxp_g, &app);  // the first frame rescans all four
  EXPECT_EQ(g_pad_reads[0], 1);
  EXPECT_EQ(g_pad_reads[3], 1);
  EXPECT_TRUE(app.pads[0].connected);
  EXPECT_FALSE(app.pads[1].connected);
  // Both ends of the stick range reach exactly 1 and -1, though 32767 and -32768 differ in size.
  EXPECT_FLOAT_EQ(app.pads[0].left_x, 1.0f);
  EXPECT_FLOAT_EQ(app.pads[0].left_y, -1.0f);
  EXPECT_EQ(app.pads[0].a, 1);
  EXPECT_EQ(app.pads[0].pad_left, 1);
  EXPECT_EQ(app.pads[0].b, 0);
  EXPECT_FLOAT_EQ(app.pads[0].right_shoulder, 1.0f);
  EXPECT_FLOAT_EQ(app.pads[0].left_trigger, 1.0f);
  // Triggers map as (value - 30) / 205, so 235 gives 1 and a released trigger gives a small
  // negative value, not 0.
  EXPECT_FLOAT_EQ(app.pads[0].right_trigger, -30.0f / 205.0f);
  for (int i = 0; i < 10; i++) qlxp_poll_gamepads(&qlxp_g, &app);  // only the connected pad is read
  EXPECT_EQ(g_pad_reads[0], 11);
  EXPECT_EQ(g_pad_reads[1], 1);
  qlxp_window_proc(nullptr, WM_DEVICECHANGE, 0x8000, 0);  // a device arrives: rescans after 0.3 s and 2 s
  // 29 polls make 0.29 s, just short of the first rescan; the two after them pass 0.3 s with one
  // poll to spare for rounding. The final 200 bring the total to 2.31 s, beyond the second rescan,
  // and add just one more read of the absent pad.
  for (int i = 0; i < 29; i++) qlxp_poll_gamepads(&qlxp_g, &app);
  EXPECT_EQ(g_pad_reads[1], 1);
  for (int i = 0; i < 2; i++) qlxp_poll_gamepads(&qlxp_g, &app);
  EXPECT_EQ(g_pad_reads[1], 2);
  for (int i = 0; i < 200; i++) qlxp_poll_gamepads(&qlxp_g, &app);
  EXPECT_EQ(g_pad_reads[1], 3);
  qlxp_sys.XInputGetState = saved;
  qlxp_g.app = nullptr;
}

}  // namespace
