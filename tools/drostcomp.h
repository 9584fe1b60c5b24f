// Inside the Drosset compressor and mixer: the Huffman trees and the sound packer they share, the
// two passes of the compressor over a frame source, and the mixer's frame checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "companion32/drosset/drost.h"
#include "foundation/foundation.h"
#include "tools/drostmix_plan.h"

struct SoundInput;
struct ZarvoCompAudioEncoder;

// ---- Trees -------------------------------------------------------------------------------------

enum : uint32_t {
  DROST_TREE_NODE = 0x10000,     // inner nodes are written as this plus their number
  DROST_NO_ESCAPE_LENGTH = 255,  // length of an escape that must not be written
  DROST_SUBTREE_LIMIT = 524280,  // bytes of one left subtree a reader reserves at most
};

// `DrostTree`: counts symbols, builds a code of at most 30 bits, stores it, writes codes.
struct DrostTree {
  uint32_t symbolsWritten;
  uint32_t bits;  // sum of code lengths written; the decoder-size count while storing
  FileStream *stream;
  DrostTree *low, *high;  // byte trees of a 16-bit tree
  uint32_t recent[3];
  uint32_t escape[3];     // match counts while counting, escape values after building
  uint32_t symbolCount;   // 256 or 65536
  uint32_t *codes;        // counts until built, then bit-reversed codes
  uint8_t *lengths;
  int32_t used;
  int32_t depthError;
};

DrostTree *DrostCompCreateTree(int eightBit);
void DrostCompFreeTree(DrostTree *tree);
void DrostCompBindTreeStream(DrostTree *tree, FileStream *stream);
void DrostCompCountSymbol(DrostTree *tree, uint32_t value);
void DrostCompEmitSymbol(DrostTree *tree, uint32_t value);
void DrostCompWriteLeaf(DrostTree *low, DrostTree *high, FileStream *stream, uint32_t value);
// Builds and stores; the decoder size (12, 20 or 16 + 8 x inner nodes) or -1.
int32_t DrostCompBuildTree(DrostTree *tree);
void DrostCompClearTreeCounts(DrostTree *tree);
void DrostCompResetTreeStats(DrostTree *tree);

// ---- Sound -------------------------------------------------------------------------------------

// `DrostSoundPacker`: pulls PCM from a sound frame by frame and writes sound chunks.
struct DrostSoundPacker {
  SoundInput *sound;
  ZarvoCompAudioEncoder *encoder;
  uint32_t level;  // modulo 100
  uint32_t fullLevel;
  int32_t raw;
  uint8_t silence;
  uint64_t startSilenceLeft, startSilence;
  uint64_t totalLeft, total;
  uint32_t mask, threshold;
  int32_t loop, ring;
  FileStream *stream;
  DrostTree *tree[4];
  uint32_t rate, bits, channels, blockSize;
  uint32_t chunkDecoded, chunkStored;
  uint64_t totalDecoded, totalStored;
  uint8_t *buffer;
  uint32_t bufferBytes;
};

// The lossy step of a level (0..99) for 8- or 16-bit samples.
void DrostCompLossyStep(uint32_t level, uint32_t bits, uint32_t *mask, uint32_t *threshold);

// Opens the sound (MediaSoundOpen) and makes the packer; null when it does not open.
DrostSoundPacker *DrostCompCreateSoundPacker(const char *name, uint32_t level, int loop, int ring,
                                             uint32_t startMs, uint32_t lengthMs, uint32_t rate,
                                             uint32_t bits, uint32_t channels, int32_t start,
                                             int32_t end, uint32_t track, uint32_t typeWord,
                                             uint32_t skip, uint8_t (*status)(const char *, int));
// The same over a sound already open (the packer takes it over).
DrostSoundPacker *DrostCompMakeSoundPacker(SoundInput *sound, uint32_t level, int loop, int ring,
                                           uint32_t startMs, uint32_t lengthMs, int raw);
void DrostCompBindSoundStream(DrostSoundPacker *p, FileStream *stream);
// Writes one chunk (or nothing) of at most budget decoded bytes; returns its stored size.
uint32_t DrostCompPackSound(DrostSoundPacker *p, uint32_t budget);
uint32_t DrostCompPullSound(DrostSoundPacker *p, uint8_t *buffer, uint32_t bytes);
void DrostCompPackSound8Mono(DrostSoundPacker *p, const uint8_t *samples, uint32_t bytes);
void DrostCompPackSound8Stereo(DrostSoundPacker *p, const uint8_t *samples, uint32_t bytes);
void DrostCompPackSound16Mono(DrostSoundPacker *p, const uint8_t *samples, uint32_t bytes);
void DrostCompPackSound16Stereo(DrostSoundPacker *p, const uint8_t *samples, uint32_t bytes);
void DrostCompFreeSoundPacker(DrostSoundPacker *p);
// The track word a writer stores for the packer (mixer: bit 30 kept with the transform codec).
uint32_t DrostCompTrackWord(const DrostSoundPacker *p, int mixer);

// Sound switches: /L level (default 104), a bare /P (loop) when loop is given, and the sound
// switches of the input (each pointer null to leave it).
struct DrostSoundSwitches {
  int32_t level;
  int32_t loop;
  uint32_t rate, bits, channels;
  int32_t start, end;
  uint32_t typeWord, skip;
};
void DrostCompParseSoundSwitches(char *line, DrostSoundSwitches *s, int takeLoop, int takeRange);

// ---- Compressor passes -------------------------------------------------------------------------

// Where the frames come from: the tool binds a media input, tests bind arrays.
struct DrostFrameSource {
  void *user;
  // The next frame: indices at the given pitch, 768 palette bytes, the usable palette range.
  // 0 when no frame came.
  int (*fetch)(void *user, const uint8_t **pixels, uint32_t *pitch, uint32_t *rows,
               const uint8_t **palette, uint32_t *palStart, uint32_t *palCount);
  void (*reset)(void *user);
};

struct DrostCompSettings {
  uint32_t width;      // row pitch of the input in pixels, a multiple of 4
  uint32_t height;     // input rows
  uint32_t frames;     // input frames (ring frame not counted)
  int32_t rateWord;    // frameRate of the header
  uint32_t rateNum, rateDen;
  int32_t ring;
  int32_t halving;     // 0, 1 interlaced, 2 doubled
  int32_t lookAhead;   // 1..64
  int32_t autoKey;     // percent, 100 none
  int32_t refresh;     // 0 never
  uint32_t firstInputFrame;  // for the auto-key message
  int64_t defaultRate;       // bytes per second
  int32_t defaultPeak;       // /M value
  uint8_t *key;              // per frame (ring frame included); pass 1 marks auto keys
  int32_t *rate, *peak;      // per frame, -1 none
};

// Called with each frame's reconstruction (stored rows of width bytes) after pass 1 decides it.
typedef void (*DrostReconFn)(void *user, uint32_t frame, const uint8_t *pixels, uint32_t width,
                             uint32_t rows);

struct DrostCompState;

struct DrostCompJob {
  DrostCompSettings settings;
  DrostFrameSource source;
  DrostSoundPacker *sound;       // or null
  FileStream *output, *temp;
  volatile int32_t *cancel;
  uint8_t (*status)(const char *text, int code);  // messages (code 2 errors, 0 status)
  DrostReconFn recon;
  void *reconUser;
  // Progress, read by the timer.
  volatile uint32_t frame;
  volatile uint32_t percent;
  volatile uint64_t outputBytes;  // temporary file in pass 1, output in pass 2
  int32_t complexityError;
  int32_t writeError;
  uint32_t autoKeys;
  uint32_t largestChunk;
  DrostCompState *state;
};

// Both passes; 1 when the file is written (header final), 0 on cancel or failure.
int DrostCompAnalyzeFrames(DrostCompJob *job);
int DrostCompWriteFile(DrostCompJob *job);
void DrostCompFreeState(DrostCompJob *job);
// Stored rows for the input rows and halving.
uint32_t DrostCompStoredRows(uint32_t height, int32_t halving);

// The palette chunk of a frame against the previous palette (updated); empty when unchanged.
// keyAfterFirst: every entry literal.
size_t DrostCompMakePalette(uint8_t *chunk, const uint8_t *palette, uint8_t *previous,
                            int keyAfterFirst);

// ---- Hint files --------------------------------------------------------------------------------

// Per-frame tables (ring frame included) and the rate defaults.
struct DrostHints {
  std::vector<uint8_t> key;
  std::vector<int32_t> rate, peak;
  int64_t defaultRate;   // bytes per second
  int32_t defaultPeak;   // as /M
  int32_t keyInterval;
  uint32_t rateNum, rateDen;
};
// The rate of /N: below 1 twice the input's, 1..200 percent of it, else bytes per second.
int64_t DrostCompRateDefault(int32_t n, uint64_t fileSize, uint32_t totalFrames, uint32_t rateNum,
                             uint32_t rateDen);
// Makes the tables and applies the hint file (empty name: none); 0 when it cannot be opened.
int DrostCompLoadHintFile(DrostHints *h, const char *name, uint32_t firstFrame, uint32_t count,
                          uint32_t totalFrames, uint64_t fileSize, int32_t rateSwitch, int32_t peak,
                          int32_t keyInterval, uint32_t rateNum, uint32_t rateDen, uint32_t width,
                          uint32_t storedRows);

// ---- Mixer -------------------------------------------------------------------------------------

// Copies n bytes in pieces of 32768; the bytes written.
uint64_t DrostMixCopyBytes(FileStream *in, FileStream *out, uint64_t n);
