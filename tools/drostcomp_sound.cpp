// The Drosset sound packer: PCM pulled frame by frame from a sound (start silence, looping, the
// ring restart) and written as sound chunks, raw, as Huffman-coded deltas with an optional lossy
// step, or as packets of the transform audio encoder.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/media.h"
#include "tools/drostcomp.h"
#include "zarvocomp/audio/audioenc.h"

namespace {

// Turns a sound into stored chunks: a call to the pack function pulls a budget of PCM bytes,
// encodes it and leaves a length-prefixed chunk on the bound stream. The form is fixed when the
// packer is made: raw bytes, Huffman-coded deltas, or transform packets if an encoder was opened.
// Pulling only counts silence and never writes it, so the buffer must be filled with silence
// beforehand; its remaining-byte counters live in the packer and carry over from chunk to chunk. A
// stream must be bound before the first chunk, and a result of zero means no chunk was kept.
struct LossyRow {
  uint32_t mask8, mask16, limit8, limit16;
};
// Rows by the level's tens digit; row 10 only gives the limits for units above 90.
constexpr LossyRow kLossy[11] = {
    {0xFF, 0xFFFF, 0, 0},      {0xFE, 0xFFFC, 1, 4},     {0xFE, 0xFFF8, 2, 8},
    {0xFC, 0xFFF0, 2, 16},     {0xFC, 0xFFC0, 3, 64},    {0xF8, 0xFF80, 6, 128},
    {0xF8, 0xFF00, 8, 256},    {0xF0, 0xFE00, 12, 512},  {0xF0, 0xFC00, 16, 1024},
    {0xE0, 0xF800, 24, 2048},  {0xE0, 0xF800, 32, 3072},
};

}  // namespace

// The tens digit picks the row and its mask, the units digit moves the limit towards the next
// row's. Level 57 at 16 bits gives mask 0xFF80 and limit 128 + 7 * (256 - 128) / 10 = 217. Levels
// 0 to 9 have a full mask, so their deltas stay exact.
void DrostCompLossyStep(uint32_t level, uint32_t bits, uint32_t *mask, uint32_t *threshold)
{
  level %= 100;
  uint32_t t = level / 10, u = level % 10;
  const LossyRow &a = kLossy[t], &b = kLossy[t + 1];
  if (bits == 16) {
    *mask = a.mask16;
    *threshold = a.limit16 + u * (b.limit16 - a.limit16) / 10;
  } else {
    *mask = a.mask8;
    *threshold = a.limit8 + u * (b.limit8 - a.limit8) / 10;
  }
}

// ---- Creation ----------------------------------------------------------------------------------

static uint64_t WholeFrames(uint64_t bytes, uint32_t blockSize)
{
  // Rounds up to a whole sample frame: 22050 bytes at 4 per frame become 22052.
  return (bytes + blockSize - 1) / blockSize * blockSize;
}

// The sound's whole length in output bytes.
static uint64_t SoundOutputBytes(const SoundInput *s)
{
  // Lists and sources without a frame size or rate are not scaled; their byte count is taken as it
  // stands.
  if (s->soundKind == SIK_LIST || !s->srcFrameBytes || !s->srcRate)
    return s->totalBytes;
  uint64_t frames = s->totalBytes / s->srcFrameBytes;
  // Rounded up as well: 1001 frames going from 44100 to 22050 Hz make 501, not 500.
  uint64_t out = (frames * s->outRate + s->srcRate - 1) / s->srcRate;
  return out * s->outFrameBytes;
}

// Takes over the sound: the failure paths close it, directly or through DrostCompFreeSoundPacker,
// so a caller that gets null must not close it again.
DrostSoundPacker *DrostCompMakeSoundPacker(SoundInput *sound, uint32_t level, int loop, int ring,
                                           uint32_t startMs, uint32_t lengthMs, int raw)
{
  // Zeroed memory lets DrostCompFreeSoundPacker run on a half-built packer, where the encoder or
  // some trees are still null.
  DrostSoundPacker *p = static_cast<DrostSoundPacker *>(std::calloc(1, sizeof(DrostSoundPacker)));
  if (!p) {
    MediaSoundClose(sound);
    return nullptr;
  }
  p->sound = sound;
  p->fullLevel = level;
  p->level = level % 100;
  p->raw = raw;
  p->loop = loop;
  p->ring = ring;
  p->rate = sound->outRate;
  p->bits = sound->outBits == 16 ? 16 : 8;
  p->channels = sound->outChannels == 2 ? 2 : 1;
  p->blockSize = p->bits / 8 * p->channels;
  p->silence = p->bits == 16 ? 0 : 0x80;
  // Levels from 100 up ask for the transform encoder. Sound that is 8-bit or below 16000 Hz falls
  // back to Huffman deltas, using the level's last two digits.
  if (!raw && level >= 100 && p->bits == 16 && p->rate >= 16000) {
    p->encoder = ZarvoCompAudioOpen(p->rate, p->channels, level < 200 ? 1 : 0);
    if (!p->encoder) {
      DrostCompFreeSoundPacker(p);
      return nullptr;
    }
  }
  p->startSilence = WholeFrames(uint64_t(startMs) * p->rate * p->blockSize / 1000, p->blockSize);
  p->startSilenceLeft = p->startSilence;
  // A given length includes the start silence, because pulling takes both off totalLeft. Raw sound
  // ignores the length.
  if (lengthMs && !raw)
    p->total = WholeFrames(uint64_t(lengthMs) * p->rate * p->blockSize / 1000, p->blockSize);
  else
    p->total = SoundOutputBytes(sound);
  p->totalLeft = p->total;
  DrostCompLossyStep(p->level, p->bits, &p->mask, &p->threshold);
  // Byte trees are enough even for 16-bit sound, whose deltas are split into a low and a high
  // byte.
  if (!p->encoder) {
    for (DrostTree *&t : p->tree) {
      t = DrostCompCreateTree(1);
      if (!t) {
        DrostCompFreeSoundPacker(p);
        return nullptr;
      }
    }
  }
  return p;
}

DrostSoundPacker *DrostCompCreateSoundPacker(const char *name, uint32_t level, int loop, int ring,
                                             uint32_t startMs, uint32_t lengthMs, uint32_t rate,
                                             uint32_t bits, uint32_t channels, int32_t start,
                                             int32_t end, uint32_t track, uint32_t typeWord,
                                             uint32_t skip, uint8_t (*status)(const char *, int))
{
  int raw = 0;
  // Any bit beyond the source and one-channel ones makes the type word override the caller's
  // format: the rate comes from the word, and bits and channels are passed on as 0.
  if (typeWord & ~uint32_t(SOUND_SOURCE_MASK | SOUND_ONE_CHANNEL)) {
    rate = (typeWord & SOUND_TYPE_RATE_MASK) >> SOUND_TYPE_RATE_SHIFT;
    bits = 0;
    channels = 0;
    raw = (typeWord & 4) != 0;
  }
  SoundInput *s = MediaSoundOpen(name, rate, bits, channels, start, end, track, typeWord, skip,
                                 status);
  if (!s)
    return nullptr;
  return DrostCompMakeSoundPacker(s, level, loop, ring, startMs, lengthMs, raw);
}

void DrostCompBindSoundStream(DrostSoundPacker *p, FileStream *stream)
{
  p->stream = stream;
  // The trees write their codes themselves, so they need the same stream as the packer or codes
  // and headers would part. With an encoder the trees are null.
  for (DrostTree *t : p->tree)
    if (t)
      DrostCompBindTreeStream(t, stream);
}

// Accepts null. The bound stream is left open.
void DrostCompFreeSoundPacker(DrostSoundPacker *p)
{
  if (!p)
    return;
  MediaSoundClose(p->sound);
  if (p->encoder)
    ZarvoCompAudioClose(p->encoder);
  for (DrostTree *t : p->tree)
    DrostCompFreeTree(t);
  std::free(p->buffer);
  std::memset(p, 0, sizeof *p);
  std::free(p);
}

uint32_t DrostCompTrackWord(const DrostSoundPacker *p, int mixer)
{
  // Raw tracks carry the bare rate with no flag bits.
  if (p->raw)
    return p->rate;
  uint32_t word = p->rate | DTF_COMPRESSED | DTF_PRESENT;
  if (p->bits == 16)
    word |= DTF_16BIT;
  if (p->channels == 2)
    word |= DTF_STEREO;
  if (p->encoder) {
    // Needs the full level, since p->level has lost its hundreds. The split at 200 matches the
    // flag given to ZarvoCompAudioOpen.
    word |= p->fullLevel < 200 ? DTF_TRANSFORM_MODE_ON : DTF_TRANSFORM_MODE_OFF;
    if (!mixer)
      word &= ~uint32_t(DTF_PRESENT);
  }
  return word;
}

// ---- Pulling -----------------------------------------------------------------------------------

uint32_t DrostCompPullSound(DrostSoundPacker *p, uint8_t *buffer, uint32_t bytes)
{
  uint32_t got = 0;
  for (;;) {
    // Start silence is only counted here, and it is limited by the request and by the total. A
    // start silence longer than the total therefore yields nothing but silence.
    uint64_t quiet = std::min<uint64_t>({p->startSilenceLeft, bytes - got, p->totalLeft});
    got += uint32_t(quiet);
    p->startSilenceLeft -= quiet;
    p->totalLeft -= quiet;
    bool rewound = false;
    while (got < bytes && p->totalLeft > 0) {
      uint32_t want = uint32_t(std::min<uint64_t>(bytes - got, p->totalLeft));
      uint32_t r = MediaSoundRead(p->sound, buffer + got, want);
      got += r;
      p->totalLeft -= r;
      if (r) {
        rewound = false;
        continue;
      }
      // Without looping, or when a fresh rewind gave no data, the rest is padded. The rewound flag
      // keeps an empty looping sound from spinning here forever.
      if (!p->loop || rewound) {
        // Ended: silence up to the request or the total, whichever is less.
        uint32_t pad = uint32_t(std::min<uint64_t>(bytes - got, p->totalLeft));
        got += pad;
        p->totalLeft -= pad;
        break;
      }
      MediaSoundRewind(p->sound);
      rewound = true;  // a sound that gives nothing after a rewind ends the pull
    }
    // The ring restarts the whole sequence, start silence included, once the total is used up and
    // room is left.
    if (p->totalLeft == 0 && got < bytes && p->ring && p->total) {
      MediaSoundRewind(p->sound);
      p->startSilenceLeft = p->startSilence;
      p->totalLeft = p->total;
      uint32_t rest = (bytes - got) / p->blockSize * p->blockSize;
      // Capping the request at one total means a single restart can fill it. With 600 bytes got of
      // 1000, 4-byte frames and a total of 300, the pull ends at 900.
      bytes = got + uint32_t(std::min<uint64_t>(rest, p->total));
      if (got < bytes)
        continue;
    }
    return got;
  }
}

// ---- Huffman-delta coding ----------------------------------------------------------------------

namespace {

// One channel's delta with the lossy step; p advances by it.
struct DeltaCoder {
  // The predictor p follows the decoded value, not the source, so rounding errors don't add up.
  // With mask 0xFFF0, limit 16, p 1000 and s 1100, the delta 100 is cut to 96, the error of 4
  // passes, and the next delta starts from 1096.
  uint32_t mask, threshold;
  uint32_t Delta8(uint32_t &p, uint32_t s, bool wrapSum) const
  {
    uint32_t d = (s - p) & 0xFF, m = d & mask;
    int32_t sum = int32_t(p + m);
    // Unwrapped, a falling sample overshoots by about 256, which is beyond the limits in the
    // table, so the exact delta is used. Wrapped, falling samples can be rounded too.
    if (wrapSum)
      sum &= 0xFF;
    int32_t e = sum - int32_t(s);
    uint32_t delta = uint32_t(e < 0 ? -e : e) > threshold ? d : m;
    p = (p + delta) & 0xFF;
    return delta;
  }
  uint32_t Delta16(uint32_t &p, uint32_t s) const
  {
    uint32_t d = (s - p) & 0xFFFF, m = d & mask;
    // Compared as signed samples, so a rounded value that wraps past the 16-bit range shows a huge
    // error and the exact delta is kept.
    int32_t e = int32_t(int16_t(uint16_t(p + m))) - int32_t(int16_t(uint16_t(s)));
    uint32_t delta = uint32_t(e < 0 ? -e : e) > threshold ? d : m;
    p = (p + delta) & 0xFFFF;
    return delta;
  }
};

// The order matters: the values index kLayoutBits.
enum Layout { MONO8, STEREO8, MONO16, STEREO16 };

// Needs at least one whole sample frame, as the first is read unconditionally; a trailing part
// frame is dropped.
void PackDeltas(DrostSoundPacker *p, const uint8_t *x, uint32_t bytes, Layout layout)
{
  const uint32_t trees = layout == MONO8 ? 1 : layout == STEREO16 ? 4 : 2;
  const uint32_t frameBytes = layout == MONO8 ? 1 : layout == STEREO16 ? 4 : 2;
  const uint32_t frames = bytes / frameBytes;
  DeltaCoder coder{p->mask, p->threshold};
  for (uint32_t t = 0; t < trees; ++t)
    DrostCompClearTreeCounts(p->tree[t]);
  // The first pass counts, the second builds the trees and writes. Both restart from the first
  // sample and must produce the same deltas in the same order, or a symbol could turn up without a
  // code.
  for (int emit = 0; emit < 2; ++emit) {
    auto use = [&](uint32_t t, uint32_t v) {
      if (emit)
        DrostCompEmitSymbol(p->tree[t], v);
      else
        DrostCompCountSymbol(p->tree[t], v);
    };
    uint32_t prev[2];
    if (layout == MONO8 || layout == STEREO8) {
      prev[0] = x[0];
      prev[1] = layout == STEREO8 ? x[1] : 0;
    } else {
      prev[0] = uint32_t(x[0] | x[1] << 8);
      prev[1] = layout == STEREO16 ? uint32_t(x[2] | x[3] << 8) : 0;
    }
    if (emit) {
      static const uint32_t kLayoutBits[] = {1, 3, 5, 7};
      StreamWriteBits(p->stream, kLayoutBits[layout], 3);
      // Building also writes the trees to the stream, so they land between the layout bits and the
      // first sample frame.
      for (uint32_t t = 0; t < trees; ++t)
        DrostCompBuildTree(p->tree[t]);
      // The first sample frame, its bytes last to first.
      for (uint32_t i = frameBytes; i-- > 0;)
        StreamWriteBits(p->stream, x[i], 8);
    }
    for (uint32_t f = 1; f < frames; ++f) {
      const uint8_t *s = x + size_t(f) * frameBytes;
      switch (layout) {
      case MONO8:
        use(0, coder.Delta8(prev[0], s[0], true));
        break;
      case STEREO8:
        use(0, coder.Delta8(prev[0], s[0], false));
        use(1, coder.Delta8(prev[1], s[1], false));
        break;
      case MONO16: {
        uint32_t d = coder.Delta16(prev[0], uint32_t(s[0] | s[1] << 8));
        use(0, d & 0xFF);
        use(1, d >> 8);
        break;
      }
      case STEREO16: {
        uint32_t l = coder.Delta16(prev[0], uint32_t(s[0] | s[1] << 8));
        uint32_t r = coder.Delta16(prev[1], uint32_t(s[2] | s[3] << 8));
        use(0, l & 0xFF);
        use(1, l >> 8);
        use(2, r & 0xFF);
        use(3, r >> 8);
        break;
      }
      }
    }
  }
  StreamAlignByte(p->stream);
}

}  // namespace

void DrostCompPackSound8Mono(DrostSoundPacker *p, const uint8_t *x, uint32_t bytes)
{
  PackDeltas(p, x, bytes, MONO8);
}
void DrostCompPackSound8Stereo(DrostSoundPacker *p, const uint8_t *x, uint32_t bytes)
{
  PackDeltas(p, x, bytes, STEREO8);
}
void DrostCompPackSound16Mono(DrostSoundPacker *p, const uint8_t *x, uint32_t bytes)
{
  PackDeltas(p, x, bytes, MONO16);
}
void DrostCompPackSound16Stereo(DrostSoundPacker *p, const uint8_t *x, uint32_t bytes)
{
  PackDeltas(p, x, bytes, STEREO16);
}

// ---- Chunks ------------------------------------------------------------------------------------

static void PadAndClose(DrostSoundPacker *p, uint64_t start, uint32_t decoded, bool decodedWord)
{
  FileStream *s = p->stream;
  // The padding counts the header too: 4 header bytes and 10 of data are padded from 14 to 16.
  while ((StreamTell(s) - start) % 4)
    StreamWriteU8(s, 0);
  uint64_t end = StreamTell(s);
  // The length is known only now, so the placeholder is overwritten, and the stream then returns
  // to the end for the next chunk. The stored length includes its own word and the padding.
  StreamSeek(s, start);
  StreamWriteU32(s, uint32_t(end - start));
  if (decodedWord)
    StreamWriteU32(s, decoded);
  StreamSeek(s, end);
  p->chunkDecoded = decoded;
  p->chunkStored = uint32_t(end - start);
  p->totalDecoded += decoded;
  p->totalStored += p->chunkStored;
}

uint32_t DrostCompPackSound(DrostSoundPacker *p, uint32_t budget)
{
  p->chunkDecoded = p->chunkStored = 0;
  budget = budget / p->blockSize * p->blockSize;
  // A ring may pull past the end of the total, so only other sounds are cut to what is left.
  if (budget > p->totalLeft && !p->ring)
    budget = uint32_t(p->totalLeft);
  FileStream *s = p->stream;
  if (!p->encoder) {
    if (budget == 0)
      return 0;
    // The buffer is kept between chunks and only grows. After a failed allocation bufferBytes is
    // 0, so the next call tries again.
    if (p->bufferBytes < budget) {
      std::free(p->buffer);
      p->buffer = static_cast<uint8_t *>(std::malloc(budget));
      p->bufferBytes = p->buffer ? budget : 0;
      if (!p->buffer)
        return 0;
    }
    std::memset(p->buffer, p->silence, budget);
    // Pulled before anything is written, so an ended sound leaves no empty chunk.
    uint32_t got = DrostCompPullSound(p, p->buffer, budget);
    if (got == 0)
      return 0;
    uint64_t start = StreamTell(s);
    StreamWriteU32(s, 0);
    if (p->raw) {
      StreamWrite(s, p->buffer, got);
    } else {
      // The decoded size is already known here, unlike on the encoder path, which fills it in
      // afterwards.
      StreamWriteU32(s, got);
      if (p->bits == 8 && p->channels == 1)
        DrostCompPackSound8Mono(p, p->buffer, got);
      else if (p->bits == 8)
        DrostCompPackSound8Stereo(p, p->buffer, got);
      else if (p->channels == 1)
        DrostCompPackSound16Mono(p, p->buffer, got);
      else
        DrostCompPackSound16Stereo(p, p->buffer, got);
    }
    PadAndClose(p, start, got, false);
    return p->chunkStored;
  }
  if (budget == 0)
    return 0;
  uint64_t start = StreamTell(s);
  StreamWriteU32(s, 0);
  StreamWriteU32(s, 0);
  uint32_t decoded = 0;
  for (;;) {
    uint8_t *area;
    uint32_t capacity;
    ZarvoCompAudioGetInput(p->encoder, &area, &capacity);
    // The encoder owns this input area; silence is set on each round because pulling skips over
    // silent bytes.
    std::memset(area, p->silence, capacity);
    uint32_t pulled = DrostCompPullSound(p, area, capacity);
    const uint8_t *packet;
    uint32_t size, packetDecoded;
    ZarvoCompAudioEncode(p->encoder, p->level, pulled, &packet, &size, &packetDecoded);
    // An encoder may take input before giving output, so only a round with neither ends the loop;
    // rounds with no input drain what it still holds.
    if (packetDecoded == 0 && pulled == 0)
      break;  // nothing more to come
    StreamWrite(s, packet, size);
    // Taken before adding, so the test can't underflow. Packets are kept whole, and the chunk may
    // exceed the budget by part of the last one.
    uint32_t left = budget - decoded;
    decoded += packetDecoded;
    if (packetDecoded >= left)
      break;
  }
  if (decoded == 0) {
    // No sound came: the chunk is taken back.
    StreamSeek(s, start);
    return 0;
  }
  PadAndClose(p, start, decoded, true);
  // The decoded-size word sits after the length word.
  return p->chunkStored;
}

// ---- Switches ----------------------------------------------------------------------------------

void DrostCompParseSoundSwitches(char *line, DrostSoundSwitches *s, int takeLoop, int takeRange)
{
  // Level 104 means the transform encoder for 16-bit sound from 16000 Hz up, and otherwise level
  // 4, whose deltas are exact.
  s->level = UtilTakeIntSwitch(line, 'L', 104);
  // When takeLoop is 0 the switch stays in the line. When takeRange is 0 the start, end, typeWord
  // and skip fields are not set here, so the caller must fill them.
  s->loop = takeLoop ? UtilTakeFlagSwitch(line, 'P') : 0;
  if (takeRange)
    MediaSoundParseOptions(line, &s->rate, &s->bits, &s->channels, &s->start, &s->end,
                           &s->typeWord, &s->skip);
  else
    MediaSoundParseOptions(line, &s->rate, &s->bits, &s->channels, nullptr, nullptr, nullptr,
                           nullptr);
}
