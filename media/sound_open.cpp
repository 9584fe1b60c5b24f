// Opening a SoundInput: the sound switches, normalisation, the WAV and headerless file source,
// the order in which the other sources are tried, the output format and channel choice; rewind
// and close.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/sound_internal.h"

namespace {

// Turns a name and a set of switches into an open sound source. Lists and numbered sequences are
// recognised first; otherwise the sources are tried in a fixed order, or only those the type word
// hints at. Whichever opens fills in the source format, length and kind, and SoundFinishOpen then
// settles the output format from them. Rewind and close later go by that kind and by the handles
// in the record, which starts zeroed so that a half-opened one can be closed too.
enum : uint32_t {
  FILE_STREAM_BUFFER = 65536,
  FILE_CHUNK_BYTES = 32768,
  MEASURE_BLOCK = 1024,  // normalisation reads in blocks of this size...
  MEASURE_RUN = 16,      // ...and measures runs of this many samples inside each block
  DEFAULT_FORCED_RATE = 11025,
};


// Negates in unsigned arithmetic, so that the smallest int32_t gives 2147483648 without overflow.
uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

// 32.32 gain that brings the loudest run of 16 samples to the percentage of full scale.
int64_t MeasureGain(const char *name, uint32_t rate, uint32_t channels, int32_t start, int32_t end,
                    uint32_t track, uint32_t typeWord, uint32_t skip, uint32_t percent)
{
  // Opens the same range a second time at 16 bits; a value below 100 keeps that open from
  // measuring again.
  SoundInput *m = MediaSoundOpen(name, rate, 16, channels, start, end, track, typeWord, skip,
                                 nullptr);
  // Without a measurement the gain stays 0, as in a record for which no normalising was asked.
  if (!m)
    return 0;
  uint32_t largest = 0;
  int16_t block[MEASURE_BLOCK / 2];
  for (;;) {
    uint32_t got = MediaSoundRead(m, block, sizeof block);
    if (!got)
      break;
    uint32_t samples = got / 2;
    for (uint32_t i = 0; i < samples; i += MEASURE_RUN) {
      uint32_t n = samples - i < MEASURE_RUN ? samples - i : MEASURE_RUN;
      uint64_t sum = 0;
      for (uint32_t j = 0; j < n; ++j)
        sum += uint64_t(int64_t(block[i + j]) * block[i + j]);
      uint32_t rms = uint32_t(std::sqrt(double(sum) / n));
      if (rms > largest)
        largest = rms;
    }
  }
  MediaSoundClose(m);
  if (!largest)
    return 0;
  // 2^47 is full scale, 32768, in 32.32. A loudest run of 16384 gives 2^33, a factor of 2, and 50
  // percent of that is 2^32, a factor of 1.
  uint64_t base = (uint64_t(1) << 47) / largest;
  // A large percentage would overflow the product: the result is clamped anyway.
  if (percent && base > uint64_t(SOUND_MAX_GAIN) * 100 / percent)
    return SOUND_MAX_GAIN;
  uint64_t gain = base * percent / 100;
  return gain > uint64_t(SOUND_MAX_GAIN) ? SOUND_MAX_GAIN : int64_t(gain);
}

int HasListExtension(const char *name)
{
  const char *ext = UtilFindExtension(name);
  return ext && _stricmp(ext, ".lst") == 0;
}

// A WAV file or a headerless file of the forced type: -1 when the name does not open, 0 when it
// is no usable WAV (the next sources are tried), 1 when open.
int OpenFile(SoundInput *in, uint32_t typeWord, uint32_t skip, uint32_t start, uint32_t end)
{
  FileStream *s = StreamOpenRead(FILE_STREAM_BUFFER, in->name, STREAM_ACCESS_READ);
  if (!s)
    return -1;
  uint64_t total;
  // A rate in the type word marks a headerless file, whose whole format then comes from that word.
  if (typeWord & SOUND_TYPE_RATE_MASK) {
    uint64_t size = StreamSize(s);
    // Leaves at least one byte of a file that has any: a skip of 500 in 100 bytes becomes 99. An
    // empty file gives 0, so size - 1 cannot wrap.
    uint64_t k = size ? (skip < size - 1 ? skip : size - 1) : 0;
    in->dataStart = k;
    total = size - k;
    in->srcRate = (typeWord & SOUND_TYPE_RATE_MASK) >> SOUND_TYPE_RATE_SHIFT;
    in->srcChannels = (typeWord & SOUND_TYPE_STEREO) ? 2 : 1;
    in->srcBits = (typeWord & SOUND_TYPE_16BIT) ? 16 : 8;
  } else {
    MediaWavInfo wav;
    if (!MediaReadWavInfo(in->name, &wav)) {
      StreamClose(s);
      return 0;
    }
    in->dataStart = wav.dataOffset;
    total = wav.dataBytes;
    in->srcRate = wav.sampleRate;
    in->srcChannels = wav.channels;
    in->srcBits = wav.bits;
    in->floatSamples = wav.format == 3;
  }
  in->srcFrameBytes = in->srcChannels * in->srcBits / 8;
  total -= total % in->srcFrameBytes;  // a trailing part of a frame is never delivered
  in->stream = s;
  std::strcpy(in->description, "Wave");
  in->soundKind = SIK_FILE;
  // A chunk holds whole frames: with 6-byte frames it is 32766 bytes.
  in->chunkBytes = FILE_CHUNK_BYTES - FILE_CHUNK_BYTES % in->srcFrameBytes;
  // Moves the data start itself, so that a rewind returns to the start of the range and not of the
  // file.
  in->dataStart += SoundApplyRange(&total, start, end, in->srcRate, in->srcFrameBytes);
  in->totalBytes = total;
  StreamSeek(s, in->dataStart);
  return 1;
}

// Frees the record alone; streams, buffers and readers have to be closed before it.
void FreeRecord(SoundInput *in)
{
  std::memset(in, 0, sizeof *in);
  PlatFree(in);
}

}  // namespace

void SoundReport(SoundInput *input, int code, const char *text)
{
  if (input->soundProgress)
    input->soundProgress(text, code);
}

uint64_t SoundMulDiv(uint64_t a, uint64_t b, uint64_t c)
{
  // Splitting a keeps the products small: 90500 x 44100 / 1000 is 90 x 44100 + 500 x 44100 / 1000
  // = 3991050. c must not be 0.
  return a / c * b + a % c * b / c;
}

uint64_t SoundApplyRange(uint64_t *totalBytes, uint32_t start, uint32_t end, uint32_t rate,
                         uint32_t frameBytes)
{
  // Both at 0 means the whole sound. The sum is taken in 64 bits because two large values could
  // wrap to 0 in 32.
  if (uint64_t(start) + end == 0)
    return 0;
  uint64_t skip = SoundMulDiv(start, rate, 1000) * frameBytes;
  if (skip >= *totalBytes) {
    *totalBytes = 0;
    return 0;
  }
  *totalBytes -= skip;
  // An end before the start sets no limit. At 44100 Hz with 4-byte frames, 1000 to 3000 ms skips
  // 176400 bytes and keeps at most 352800.
  if (end >= start) {
    uint64_t limit = SoundMulDiv(end - start, rate, 1000) * frameBytes;
    if (limit < *totalBytes)
      *totalBytes = limit;
  }
  return skip;
}

uint64_t SoundOutputBytes(const SoundInput *child, uint32_t rate, uint32_t bits,
                          uint32_t channels)
{
  if (!child->srcFrameBytes || !child->srcRate)
    return 0;
  // Goes by whole frames: 48000 frames at 48000 Hz become 44100 at 44100 Hz, or 176400 bytes in
  // 16-bit stereo.
  uint64_t frames = child->totalBytes / child->srcFrameBytes;
  return SoundMulDiv(frames, rate, child->srcRate) * (channels * bits / 8);
}

// Runs after the source has set its format, length and chunk size, all of which are used here.
int SoundFinishOpen(SoundInput *in, uint32_t rate, uint32_t bits, uint32_t channels,
                    uint32_t track, uint32_t typeWord)
{
  in->remainingBytes = in->totalBytes;
  in->soundAtEnd = in->totalBytes == 0;
  in->outRate = rate ? rate : in->srcRate;
  // Output is 8 or 16 bits: a request other than 0 or 8 gives 16, and with no request a 24-bit
  // source comes down to 16.
  in->outBits = bits == 8 ? 8 : bits ? 16 : in->srcBits < 16 ? in->srcBits : 16;
  in->outChannels = channels == 1 ? 1 : channels ? 2 : in->srcChannels > 1 ? 2 : 1;
  if (in->srcChannels == 6 || in->srcChannels == 8) {
    // 5.1 and 7.1: one channel, or one pair, chosen by the track. A choice outside the frame
    // is refused rather than read from the neighbouring frame.
    uint32_t sampleBytes = in->srcBits / 8;
    // Track 0 takes channels 0 and 1, tracks 1 and 2 take channel 2 or 3 alone, and track 3 takes
    // the pair 4 and 5. Track 4 asks for 6 and 7, which only eight channels have. With
    // SOUND_ONE_CHANNEL the track is the channel number itself.
    uint32_t first = 0, count = 2;
    if (typeWord & SOUND_ONE_CHANNEL)
      first = track, count = 1;
    else if (track == 1 || track == 2)
      first = track + 1, count = 1;
    else if (track >= 3)
      first = 2 * track - 2;
    if (uint64_t(first) + count > in->srcChannels)
      return 0;
    in->channelOffset = first * sampleBytes;
    if (count == 1) {
      in->singleChannel = 1;
      in->outChannels = 1;
    }
  }
  in->outFrameBytes = in->outChannels * in->outBits / 8;
  // A list reads straight into the caller's memory through its entries, which have buffers of
  // their own.
  if (in->soundKind != SIK_LIST) {
    in->buffer = static_cast<uint8_t *>(PlatAlloc(uint64_t(in->chunkBytes) + 8));
    if (!in->buffer)
      return 0;
  }
  return 1;
}

void MediaSoundParseOptions(char *text, uint32_t *rate, uint32_t *bits, uint32_t *channels,
                            int32_t *start, int32_t *end, uint32_t *typeWord, uint32_t *skip)
{
  if (rate)
    *rate = uint32_t(UtilTakeIntSwitch(text, 'R', 0));
  if (bits)
    *bits = uint32_t(UtilTakeIntSwitch(text, 'B', 0));
  if (channels)
    *channels = uint32_t(UtilTakeIntSwitch(text, 'C', 0));
  if (start)
    *start = UtilTakeIntSwitch(text, 'S', 0);
  if (end)
    *end = UtilTakeIntSwitch(text, 'E', 0);
  int32_t type = 0;
  if (typeWord) {
    type = UtilTakeIntSwitch(text, 'Y', 0);
    int32_t typeRate = UtilTakeIntSwitch(text, 'D', DEFAULT_FORCED_RATE);
    *typeWord = 0;
    // Another type leaves the word at 0, so the sources are tried in turn and the rate from D is
    // dropped.
    if (type >= 1 && type <= 5)
      *typeWord = uint32_t(type - 1) + ((uint32_t(typeRate) << SOUND_TYPE_RATE_SHIFT) &
                                        SOUND_TYPE_RATE_MASK);
  } else {
    // The type is still needed below, to decide whether the skip applies.
    type = UtilPeekIntSwitch(text, 'Y', 0);
  }
  if (skip) {
    int32_t k = UtilTakeIntSwitch(text, 'K', 0);
    *skip = type >= 1 && type <= 5 && k > 0 ? uint32_t(k) : 0;
  }
}

// Negative values are frame numbers counted from 1, with the end frame included. At 25 frames per
// second -26 and -50 become 1000 and 2000 ms, the one second that frames 26 to 50 last.
void MediaSoundResolveRange(int32_t *start, int32_t *end, uint32_t rateNum, uint32_t rateDen)
{
  int64_t s = *start, e = *end;
  if (s < 0 || e < 0) {
    if (rateNum) {
      if (s < 0)
        s = int64_t(rateDen) * (-s - 1) * 1000 / rateNum;
      if (e < 0)
        e = int64_t(rateDen) * -e * 1000 / rateNum;
    } else {
      // With no frame rate to go by, the numbers are taken as milliseconds.
      s = s < 0 ? -s : s;
      e = e < 0 ? -e : e;
    }
  }
  auto clamp = [](int64_t v) { return int32_t(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
  *start = clamp(s);
  *end = clamp(e);
  if (uint32_t(*start) > uint32_t(*end))
    *start = *end;
}

SoundInput *MediaSoundOpen(const char *name, uint32_t rate, uint32_t bits, uint32_t channels,
                           int32_t start, int32_t end, uint32_t track, uint32_t typeWord,
                           uint32_t skipBytes, MediaProgressFn progress)
{
  if (!name)
    return nullptr;
  SoundInput *in = static_cast<SoundInput *>(PlatAlloc(sizeof(SoundInput)));
  if (!in)
    return nullptr;
  std::memset(in, 0, sizeof *in);
  in->soundProgress = progress;
  // The hundreds carry the normalising percentage: 9016 means 90 percent at 16 bits. Measuring
  // comes first and uses the same range and track, so the gain fits what will be heard.
  if (bits > 99) {
    SoundReport(in, 0, "Normalizing audio...");
    in->gain = MeasureGain(name, rate, channels, start, end, track, typeWord, skipBytes,
                           bits / 100);
    bits %= 100;
  }
  const int hadExtension = UtilFindExtension(name) != nullptr;
  // Only the copy in the record gets ".wav"; the other sources receive the name as given and add
  // their own extension.
  if (std::snprintf(in->name, sizeof in->name, "%s%s", name, hadExtension ? "" : ".wav") >=
      int(sizeof in->name)) {
    FreeRecord(in);
    return nullptr;
  }

  char entry[MEDIA_PATH_CHARS];
  uint32_t entryStart = 0, entryEnd = 0;
  // A filled seqPattern tells a numbered sequence from a plain name.
  if (MediaSoundNextListEntry(entry, in, &entryStart, &entryEnd) && in->seqPattern[0])
    return SoundOpenList(in, entry, entryStart, entryEnd, rate, bits, channels, start, end);
  if (HasListExtension(in->name)) {
    in->listStream = StreamOpenRead(4096, in->name, STREAM_ACCESS_READ);
    if (!in->listStream) {
      FreeRecord(in);
      return nullptr;
    }
    // SoundOpenList expects its first entry from the caller. From here on it owns the record and
    // frees it on failure.
    MediaSoundNextListEntry(entry, in, &entryStart, &entryEnd);
    return SoundOpenList(in, entry, entryStart, entryEnd, rate, bits, channels, start, end);
  }

  uint32_t hint = typeWord & SOUND_SOURCE_MASK;
  int opened = 0;
  if (hint == 0) {
    int r = OpenFile(in, typeWord, skipBytes, Magnitude(start), Magnitude(end));
    // A name that does not open ends the search. Nothing hangs on the record yet, so freeing it
    // alone is enough.
    if (r < 0) {
      FreeRecord(in);
      return nullptr;
    }
    opened = r;
  }
  if (!opened && (hint == 0 || hint == SOUND_SOURCE_DROSSET))
    opened = SoundOpenDrosset(in, name, start, end, track);
  // A Zarvo video of a self-playing EXE is read with the Drosset hint too; else that open ends
  // silently.
  if (!opened && (hint == 0 || hint == SOUND_SOURCE_DROSSET)) {
    int r = SoundOpenZarvo(in, name, start, end, track, hint == SOUND_SOURCE_DROSSET);
    if (r < 0 || (r == 0 && hint == SOUND_SOURCE_DROSSET)) {
      MediaSoundClose(in);
      return nullptr;
    }
    opened = r;
  }
  if (!opened && (hint == 0 || hint == SOUND_SOURCE_MOV)) {
    opened = SoundOpenMov(in, name, start, end);
    // A movie this reader cannot take goes on to QuickTime, and through the changed hint a failure
    // there gives no message either.
    if (!opened && hint == SOUND_SOURCE_MOV)
      hint = SOUND_SOURCE_QUICKTIME;
  }
  if (!opened && (hint == 0 || hint == SOUND_SOURCE_MEDIA_FOUNDATION))
    opened = SoundOpenMf(in, name, start, end);
  if (!opened && (hint == 0 || hint == SOUND_SOURCE_QUICKTIME))
    opened = SoundOpenQuickTime(in, name, start, end, track);
  if (!opened) {
    if (hint != SOUND_SOURCE_QUICKTIME)
      SoundReport(in, 2, "Error opening the audio input file.");
    MediaSoundClose(in);
    return nullptr;
  }
  // A channel that the source does not have fails without a message: the compressor opens one
  // channel after another until the first failure.
  if (!SoundFinishOpen(in, rate, bits, channels, track, typeWord)) {
    MediaSoundClose(in);
    return nullptr;
  }
  return in;
}

void MediaSoundRewind(SoundInput *input)
{
  if (!input)
    return;
  // Drops buffered input before the source moves, or the next read would begin with old data.
  input->bufferRead = input->bufferEnd = 0;
  if (input->soundKind == SIK_FILE)
    StreamSeek(input->stream, input->dataStart);
  else if (input->soundKind == SIK_LIST)
    SoundRewindList(input);
  else if (input->soundKind == SIK_ZARVO)
    SoundRewindZarvo(input);
  else if (input->soundKind == SIK_MOV)
    SoundRewindMov(input);
  else if (input->soundKind == SIK_MEDIA_FOUNDATION)
    SoundRewindMf(input);
  else if (input->soundKind >= SIK_SERVER)
    SoundRewindXproc(input);
  // Gives a list its start skip back, which was counted down while its entries were being opened.
  input->skipBytes = input->skipTotal;
  input->remainingBytes = input->totalBytes;
  input->soundAtEnd = input->totalBytes == 0;
  input->primed = input->holding = 0;
  input->framesIn = input->framesOut = input->boundary = 0;
  input->srcFramesTaken = 0;
}

// Also the way out of a failed open, so any of these handles may be missing. The record goes last
// because the source closers still read their kind and handles from it.
void MediaSoundClose(SoundInput *input)
{
  if (!input)
    return;
  if (input->stream)
    StreamClose(input->stream);
  if (input->zarvo)
    SoundCloseZarvo(input);
  SoundCloseMov(input);
  SoundCloseMf(input);
  SoundCloseXproc(input);
  if (input->exeFile)
    CloseHandle(input->exeFile);
  PlatFree(input->buffer);
  SoundCloseList(input);
  FreeRecord(input);
}
