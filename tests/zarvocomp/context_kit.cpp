// Test-side frame encoder, sound codec and helpers for the compression context tests.
#include "context_kit.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace zctest {

// Drives a compression context with scripted encoders, so tests know beforehand the size, result
// and bytes of each frame. Install registers the function tables; the context's calls then take
// their answers from g_script and log there what they were given. SourceCallback and
// MessageCallback play the application's side, serving sound and collecting messages. The state is
// shared through globals, and Install resets the script and the audio block size, so a test
// changes those after it.
EncoderScript g_script;
uint32_t g_audioBlockBytes = 4096;
// An equal rise in both counts means that every audio encoder opened was also closed.
uint32_t g_audioOpened, g_audioClosed;
// The test owns the object; while this is null, MessageCallback drops what it gets.
Messages *g_messages;

namespace {

// An entry of 0xFFFFFFFF, or none, means the full budget. With sizes {100, 0xFFFFFFFF} and a
// budget of 500, frames 0, 1 and 2 ask for 100, 500 and 500 bytes.
uint32_t SizeFor(uint32_t frame, uint32_t budget)
{
  if (frame < g_script.sizeForFrame.size() && g_script.sizeForFrame[frame] != 0xFFFFFFFF)
    return g_script.sizeForFrame[frame];
  return budget;
}

uint32_t Result(uint32_t frame)
{
  return frame < g_script.resultForFrame.size() ? g_script.resultForFrame[frame] : 1;
}

// The script is indexed by frames written, not by calls, so a repeated call before that count
// moves gets the same entry.
uint32_t Record(ZarvoCompContext *c, uint32_t slot, uint32_t budget)
{
  g_script.calls.push_back(
      {c->framesWritten, slot, budget, c->slotKey[slot], c->slotEstimate[slot]});
  return c->framesWritten;
}

// Each byte depends on the frame and its position: frame 2 starts 14, 15, 16, which exposes
// misplaced data.
void Fill(uint8_t *out, uint32_t bytes, uint32_t frame)
{
  for (uint32_t i = 0; i < bytes; ++i)
    out[i] = uint8_t(frame * 7 + i);
}

uint32_t EncodeGen2(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                    uint32_t stats[5])
{
  uint32_t frame = Record(c, slot, budget);
  uint32_t bytes = SizeFor(frame, budget);
  // At least 4 bytes, because the frame word below overwrites the start of the pattern; it has to
  // come after Fill for that reason.
  if (bytes < 4)
    bytes = 4;
  if (bytes > c->outputBytes[0])
    bytes = c->outputBytes[0];
  Fill(c->output[0], bytes, frame);
  std::memcpy(c->output[0], &g_script.frameWord, 4);
  sizes[0] = bytes;
  for (int i = 0; i < 5; ++i)
    stats[i] = i + 1;
  return Result(frame);
}

uint32_t EncodeGen1(ZarvoCompContext *c, uint32_t slot, uint32_t budget, uint32_t sizes[4],
                    uint32_t stats[5])
{
  uint32_t frame = Record(c, slot, budget);
  uint32_t bytes = SizeFor(frame, budget);
  // Y half, Cr and Cb a quarter each (multiples of 4), alpha what its plane would take.
  uint32_t parts[4] = {bytes / 2 + 1, bytes / 4 & ~3u, bytes / 4 & ~3u, bytes / 3 + 2};
  for (int i = 0; i < 4; ++i) {
    // A size of 100 gives parts of 51, 24, 24 and 35, each cut to its buffer.
    sizes[i] = parts[i] < c->outputBytes[i] ? parts[i] : c->outputBytes[i];
    // Adding the plane number shifts the pattern by 7 per plane, so swapped planes show up.
    Fill(c->output[i], sizes[i], frame + i);
  }
  stats[0] = 10;
  return Result(frame);
}

void FreeState(ZarvoCompContext *)
{
  g_script.freed++;
}

const ZarvoCompFrameEncoder kGen2 = {EncodeGen2, FreeState};
const ZarvoCompFrameEncoder kGen1 = {EncodeGen1, FreeState};

// The input size is the upper limit for g_audioBlockBytes; the output holds exactly two words.
struct AudioEncoder {
  uint8_t input[65536];
  uint8_t output[8];
  uint32_t rate, channels, mode;
};

void *AudioOpen(uint32_t rate, uint32_t channels, uint32_t mode)
{
  AudioEncoder *e = new AudioEncoder();
  e->rate = rate;
  e->channels = channels;
  e->mode = mode;
  g_audioOpened++;
  return e;
}

void AudioGetInput(void *encoder, uint8_t **buffer, uint32_t *capacity)
{
  *buffer = static_cast<AudioEncoder *>(encoder)->input;
  *capacity = g_audioBlockBytes;
}

// The packet is the byte count and the byte sum of the input, so a test can tell which sound went
// in: bytes 1, 2, 3 give 3 and 6. The data pointer refers to the encoder's own buffer, which the
// next call overwrites.
void AudioEncode(void *encoder, uint32_t, uint32_t supplied, const uint8_t **data, uint32_t *size,
                 uint32_t *decoded)
{
  AudioEncoder *e = static_cast<AudioEncoder *>(encoder);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < supplied; ++i)
    sum += e->input[i];
  std::memcpy(e->output, &supplied, 4);
  std::memcpy(e->output + 4, &sum, 4);
  *data = e->output;
  *size = 8;
  *decoded = supplied;
}

void AudioClose(void *encoder)
{
  g_audioClosed++;
  delete static_cast<AudioEncoder *>(encoder);
}

const ZarvoCompAudioCodec kAudio = {AudioOpen, AudioGetInput, AudioEncode, AudioClose};

}  // namespace

void Install()
{
  g_script = EncoderScript();
  g_audioBlockBytes = 4096;
  ZarvoCompSetFrameEncoder(1, &kGen1);
  ZarvoCompSetFrameEncoder(2, &kGen2);
  ZarvoCompSetAudioCodec(&kAudio);
}

uint32_t SourceCallback(void *, void *user, uint32_t, void *buffer, uint32_t bytes)
{
  Source *s = static_cast<Source *>(user);
  s->asked.push_back(bytes);
  size_t n = s->pcm.size() - s->position;
  if (n > bytes)
    n = bytes;
  std::memcpy(buffer, s->pcm.data() + s->position, n);
  s->position += n;
  // At the end of the sound this is 0 plus overReport, which lets a test claim more bytes than
  // were copied.
  return uint32_t(n) + s->overReport;
}

bool Messages::Has(const std::string &prefix) const
{
  for (const auto &m : all)
    if (m.second.compare(0, prefix.size(), prefix) == 0)
      return true;
  return false;
}

int32_t MessageCallback(int32_t level, void *context, const char *text)
{
  if (!g_messages)
    return 0;
  if (level == 1) {
    g_messages->progressCalls++;
    g_messages->progressFrames.push_back(static_cast<ZarvoCompContext *>(context)->progressFrame);
    // Counted from 1 and matched exactly, so a value of 3 returns 1 on the third progress call
    // alone.
    return g_messages->progressCalls == g_messages->cancelAtProgress ? 1 : 0;
  }
  g_messages->all.push_back({level, text});
  return 0;
}

ZarvoCompOptions Options(const std::string &path, uint32_t frames)
{
  // Keeps the path alive behind outputPath. The next call replaces it, so only the latest options
  // may be used.
  static std::string keep;
  keep = path;
  ZarvoCompOptions o{};
  o.outputPath = keep.c_str();
  o.version = 200;
  o.width = 64;
  o.height = 48;
  o.frameCount = frames;
  o.rateNumerator = 25;
  o.rateDivisor = 1;
  o.previewFrames = 2;
  o.maxNits = 1000;
  o.message = MessageCallback;
  return o;
}

// The phase moves the three colours by different steps, so successive pictures differ. For x 2, y
// 1 and phase 1 the pixel is 11, 3, 14, 200.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t phase)
{
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t *p = &px[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * 3 + phase * 5);
      p[1] = uint8_t(y * 2 + phase);
      p[2] = uint8_t((x ^ y) + phase * 11);
      p[3] = 200;
    }
  return px;
}

// A null context is passed on with a 1 x 1 picture, so tests can try the library's handling of it.
void SubmitPicture(ZarvoCompContext *c, uint32_t requested, uint32_t peak, int32_t key,
                   uint32_t phase)
{
  std::vector<uint8_t> px = Picture(c ? c->width : 1, c ? c->height : 1, phase);
  ZarvoCompSubmitFrame(c, requested, peak, key, px.data(), ptrdiff_t(c ? c->width * 4 : 4), 0, 0,
                       0);
  ZarvoCompEndFrame(c);
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path)
{
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reading past the end gives 0, so a short file fails a comparison instead of crashing the test.
uint32_t U32(const std::vector<uint8_t> &bytes, size_t offset)
{
  uint32_t v = 0;
  if (offset + 4 <= bytes.size())
    std::memcpy(&v, &bytes[offset], 4);
  return v;
}

}  // namespace zctest
