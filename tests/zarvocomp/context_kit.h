// Test-side stand-ins for the codecs a compression context drives: a frame encoder that writes
// frames of the budgeted size and records what it was asked, a sound packet writer, and helpers
// that open contexts and read back what they wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvocomp/context.h"

namespace zctest {

struct EncodeCall {
  uint32_t frame;   // frames written when it was asked (0-based frame number)
  uint32_t slot;
  uint32_t budget;
  uint32_t key;     // the slot's key flag
  uint32_t estimate;
};

// What the test frame encoder does; reset by Install().
struct EncoderScript {
  std::vector<EncodeCall> calls;
  std::vector<uint32_t> resultForFrame;  // per 0-based frame: the result (default 1)
  std::vector<uint32_t> sizeForFrame;    // per frame: bytes to write instead of the budget
  uint32_t frameWord = 0;                // generation 2: the first u32 of every frame
  uint32_t freed = 0;                    // freeState calls
};

extern EncoderScript g_script;

// Installs the test frame encoders of both generations and the test sound codec.
void Install();

// Sound codec stand-in: one block takes up to `blockBytes` of PCM; a coded block is 8 bytes
// (the PCM bytes it holds and their byte sum).
extern uint32_t g_audioBlockBytes;
extern uint32_t g_audioOpened, g_audioClosed;

struct Source {
  std::vector<uint8_t> pcm;  // what the source delivers in all
  size_t position = 0;
  uint32_t overReport = 0;   // added to every result (a source that claims too much)
  std::vector<uint32_t> asked;
};
uint32_t SourceCallback(void *context, void *user, uint32_t trackId, void *buffer, uint32_t bytes);

struct Messages {
  std::vector<std::pair<int32_t, std::string>> all;
  int32_t cancelAtProgress = -1;  // level-1 call count at which to ask for a cancel
  int32_t progressCalls = 0;
  std::vector<int32_t> progressFrames;
  bool Has(const std::string &prefix) const;
};
extern Messages *g_messages;
int32_t MessageCallback(int32_t level, void *context, const char *text);

// Options for a small generation-2 file writing to path.
ZarvoCompOptions Options(const std::string &path, uint32_t frames = 4);

// A 32-bit B,G,R,A picture: a gradient moved by `phase`.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t phase);
void SubmitPicture(ZarvoCompContext *c, uint32_t requested, uint32_t peak, int32_t key,
                   uint32_t phase);

std::vector<uint8_t> ReadFile(const std::string &path);
bool FileExists(const std::string &path);
uint32_t U32(const std::vector<uint8_t> &bytes, size_t offset);

}  // namespace zctest
