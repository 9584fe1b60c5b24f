// Reading a SoundInput: refilling the source buffer, decoding source frames, converting rate,
// channels and sample size, and the volume.
#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/media.h"
#include "media/sound_internal.h"

namespace {

// Pulls source bytes into one buffer, decodes them to the 16-bit range and delivers frames at the
// output rate, channel count and sample size. MediaSoundRead is the entry: ReadConverted asks
// ProduceFrame for one output frame at a time, which draws source frames through TakeFrame, and
// that calls Fill when less than a frame is buffered. A list input goes through SoundReadList
// instead, but both ways end in MediaSoundApplyVolume. The frame counters and interpolation state
// live in the SoundInput and must carry over from one call to the next.
enum : uint32_t {
  EMPTY_READ_RETRIES = 4,  // a source that keeps bringing nothing ends after this many retries
};


// Up to space bytes of the source, whole frames where the source allows; 0 when nothing came.
uint32_t ReadSource(SoundInput *in, uint8_t *dst, uint32_t space)
{
  uint64_t want = in->remainingBytes < space ? in->remainingBytes : space;
  switch (in->soundKind) {
  case SIK_FILE:
    // Cut to whole frames: with 4-byte frames, 10 wanted bytes become 8. A tail shorter than a
    // frame asks for 0 bytes.
    want -= want % in->srcFrameBytes;
    return StreamRead(in->stream, dst, uint32_t(want));
  case SIK_ZARVO:
    // Gets the full space rather than want; Fill later cuts the count to remainingBytes.
    return SoundReadZarvo(in, dst, space);
  case SIK_MOV:
    return SoundReadMov(in, dst, uint32_t(want));
  case SIK_MEDIA_FOUNDATION:
    return SoundReadMf(in, dst, uint32_t(want));
  case SIK_SERVER:
  case SIK_SERVER + 1:
    return SoundReadXproc(in, dst, uint32_t(want));
  default:
    return 0;
  }
}

// Makes at least one whole source frame available; 0 at the end of the sound.
int Fill(SoundInput *in)
{
  // The unread part of a frame moves to the front so that the next read continues it. The two
  // areas can overlap, hence memmove.
  uint32_t rest = in->bufferEnd - in->bufferRead;
  std::memmove(in->buffer, in->buffer + in->bufferRead, rest);
  in->bufferRead = 0;
  in->bufferEnd = rest;
  for (uint32_t tries = 0; in->bufferEnd < in->srcFrameBytes;) {
    if (in->remainingBytes == 0) {
      in->soundAtEnd = 1;
      return 0;
    }
    uint32_t got = ReadSource(in, in->buffer + in->bufferEnd, in->chunkBytes + 8 - in->bufferEnd);
    if (got > in->remainingBytes)
      got = uint32_t(in->remainingBytes);
    in->remainingBytes -= got;
    in->bufferEnd += got;
    // tries counts the empty reads of the whole call, so the fifth one ends the sound.
    if (!got && ++tries > EMPTY_READ_RETRIES) {
      in->remainingBytes = 0;
      in->soundAtEnd = 1;
      return 0;
    }
  }
  // Set while the buffer may still hold frames: the source is used up, but the last frame need not
  // have been delivered.
  if (in->remainingBytes == 0)
    in->soundAtEnd = 1;
  return 1;
}

// Integers wider than 16 bits keep their top two bytes, and 8-bit samples, unsigned around 128,
// map 0 to -32768 and 255 to 32512.
int32_t DecodeSample(const SoundInput *in, const uint8_t *p)
{
  if (in->floatSamples) {
    double v;
    if (in->srcBits == 64) {
      std::memcpy(&v, p, 8);
    } else {
      float f;
      std::memcpy(&f, p, 4);
      v = f;
    }
    // Beyond full scale clips instead of wrapping; NaN is silence.
    if (!(v == v))
      v = 0;
    v = v > 1.0 ? 1.0 : v < -1.0 ? -1.0 : v;
    return int32_t(v * 32767);
  }
  switch (in->srcBits) {
  case 32:
    return int16_t(p[2] | p[3] << 8);
  case 24:
    return int16_t(p[1] | p[2] << 8);
  case 16:
    return int16_t(p[0] | p[1] << 8);
  default:
    return (int32_t(p[0]) - 128) * 256;
  }
}

int TakeFrame(SoundInput *in, int32_t f[2])
{
  if (in->bufferEnd - in->bufferRead < in->srcFrameBytes && !Fill(in))
    return 0;
  const uint8_t *p = in->buffer + in->bufferRead + in->channelOffset;
  f[0] = DecodeSample(in, p);
  // More than two source channels going to mono use the first alone, while plain stereo keeps both
  // for ReadConverted to average.
  const int repeatFirst =
      in->srcChannels == 1 || in->singleChannel || (in->srcChannels > 2 && in->outChannels == 1);
  f[1] = repeatFirst ? f[0] : DecodeSample(in, p + in->srcBits / 8);
  in->bufferRead += in->srcFrameBytes;
  in->framesIn++;
  in->srcFramesTaken = uint32_t(in->framesIn);
  return 1;
}

// Output rate below the source rate: the source frames up to this output frame, averaged.
int ProduceAveraged(SoundInput *in, int32_t v[2])
{
  int64_t sum[2] = {0, 0};
  int64_t n = 0;
  // framesIn, scaled to the output rate, must reach this count: from 48000 to 16000 about three
  // source frames go into each output frame. The loop body runs before the test, so n is at least
  // 1 when the sums are divided.
  const uint64_t target = in->framesOut + 1;
  do {
    int32_t f[2];
    if (!TakeFrame(in, f))
      return 0;
    sum[0] += f[0];
    sum[1] += f[1];
    ++n;
  } while (SoundMulDiv(in->framesIn, in->outRate, in->srcRate) < target);
  v[0] = int32_t(sum[0] / n);
  v[1] = int32_t(sum[1] / n);
  return 1;
}

// Output rate above the source rate: source frame k lands on output frame outRate x k / srcRate
// and the frames between two of them are interpolated in 22.10 fixed point. After the last
// source frame it is held until the output has the length of the whole source.
int ProduceInterpolated(SoundInput *in, int32_t v[2])
{
  if (!in->primed) {
    if (!TakeFrame(in, in->current))
      return 0;
    in->primed = 1;
    in->boundary = 0;
  }
  if (in->framesOut == in->boundary) {
    if (in->holding)
      return 0;
    v[0] = in->current[0];
    v[1] = in->current[1];
    if (TakeFrame(in, in->next)) {
      in->boundary = SoundMulDiv(in->framesIn - 1, in->outRate, in->srcRate);
    } else {
      in->next[0] = in->current[0];
      in->next[1] = in->current[1];
      in->holding = 1;
      in->boundary = SoundMulDiv(in->framesIn, in->outRate, in->srcRate);
    }
    // From 11025 to 44100 source frames land four apart: between 0 and 400 the step is 400 * 1024
    // / 4 = 102400, giving 0, 100, 200, 300. The output rate is the higher one here, which keeps
    // span at 1 or more for the division.
    const int64_t span = int64_t(in->boundary - in->framesOut);
    for (int c = 0; c < 2; ++c) {
      in->accum[c] = in->current[c] * 1024;
      in->step[c] = int32_t(int64_t(in->next[c] - in->current[c]) * 1024 / span);
    }
  } else {
    for (int c = 0; c < 2; ++c) {
      in->accum[c] += in->step[c];
      v[c] = in->accum[c] / 1024;
    }
  }
  // next must become current now, because the call at the boundary outputs current and then
  // overwrites next.
  if (in->framesOut + 1 == in->boundary) {
    in->current[0] = in->next[0];
    in->current[1] = in->next[1];
  }
  return 1;
}

int ProduceFrame(SoundInput *in, int32_t v[2])
{
  int ok;
  if (in->outRate == in->srcRate)
    ok = TakeFrame(in, v);
  else if (in->outRate < in->srcRate)
    ok = ProduceAveraged(in, v);
  else
    ok = ProduceInterpolated(in, v);
  // Counted only after success: the producers read framesOut as the index of the frame being made.
  if (ok)
    in->framesOut++;
  return ok;
}

// 16-bit output goes low byte first; 8-bit output is unsigned around 128, so -32768 becomes 0 and
// 32767 becomes 255.
void WriteSample(SoundInput *in, uint8_t *&out, int32_t s)
{
  if (in->outBits == 16) {
    *out++ = uint8_t(s);
    *out++ = uint8_t(s >> 8);
  } else {
    *out++ = uint8_t((s >> 8) + 128);
  }
}

uint32_t ReadConverted(SoundInput *in, uint8_t *buffer, uint32_t bytes)
{
  uint8_t *out = buffer;
  for (uint32_t made = 0; made + in->outFrameBytes <= bytes; made += in->outFrameBytes) {
    int32_t v[2];
    if (!ProduceFrame(in, v))
      break;
    if (in->outChannels == 1) {
      WriteSample(in, out, v[0] == v[1] ? v[0] : (v[0] + v[1]) / 2);
    } else {
      WriteSample(in, out, v[0]);
      WriteSample(in, out, v[1]);
    }
  }
  return uint32_t(out - buffer);
}

}  // namespace

void MediaSoundApplyVolume(SoundInput *input, void *buffer, uint32_t bytes)
{
  int64_t gain = input->gain;
  // A gain of 0 means no change, not silence.
  if (gain == 0 || gain == 0x10000)
    return;
  gain = gain > SOUND_MAX_GAIN ? SOUND_MAX_GAIN : gain < -SOUND_MAX_GAIN ? -SOUND_MAX_GAIN : gain;
  uint8_t *p = static_cast<uint8_t *>(buffer);
  if (input->outBits == 16) {
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
      // The product drops 32 fraction bits, so a gain of 1 << 31 turns 1000 into 500. A negative
      // gain inverts the wave.
      int64_t v = (int64_t(int16_t(p[i] | p[i + 1] << 8)) * gain) >> 32;
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      p[i] = uint8_t(v);
      p[i + 1] = uint8_t(uint32_t(v) >> 8);
    }
  } else {
    for (uint32_t i = 0; i < bytes; ++i) {
      int64_t v = ((int64_t(p[i]) - 128) * gain >> 32) + 128;
      p[i] = uint8_t(v > 255 ? 255 : v < 0 ? 0 : v);
    }
  }
}

uint32_t MediaSoundRead(SoundInput *input, void *buffer, uint32_t bytes)
{
  if (!input || !buffer || !input->outFrameBytes)
    return 0;
  if (input->soundProgress) {
    const uint64_t total = input->totalBytes;
    // Capping the rest at total keeps the unsigned difference from wrapping.
    const uint64_t done = total - (input->remainingBytes < total ? input->remainingBytes : total);
    char text[64];
    std::snprintf(text, sizeof text, "Processing sound data (%i%%)...",
                  int(total ? done * 100 / total : 100));
    input->soundProgress(text, input->reported ? 0 : 1);
    input->reported = 1;
  }
  bytes -= bytes % input->outFrameBytes;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  uint32_t got = input->soundKind == SIK_LIST ? SoundReadList(input, out, bytes)
                                              : ReadConverted(input, out, bytes);
  MediaSoundApplyVolume(input, out, got);
  return got;
}
