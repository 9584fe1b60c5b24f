// The two readers over a MOV file: ProRes video decoded frame by frame, and PCM sound delivered
// little-endian in runs of adjacent chunks.
#include <cstring>

#include "media/mov.h"

namespace {

enum : uint32_t {
  COMPRESSED_GRANULE = 262144,  // the compressed-sample buffer grows in these steps
  MAX_PICTURE_SIDE = 16384,
};

int IsProResCodec(uint32_t c)
{
  return c == ProResFourcc("apch") || c == ProResFourcc("apcn") || c == ProResFourcc("apcs") ||
         c == ProResFourcc("apco") || c == ProResFourcc("ap4h") || c == ProResFourcc("ap4x");
}

void CopyPlain(uint8_t *dst, const uint8_t *src, uint32_t bytes) { std::memcpy(dst, src, bytes); }

template <uint32_t N>
void CopyReversed(uint8_t *dst, const uint8_t *src, uint32_t bytes)
{
  for (uint32_t i = 0; i + N <= bytes; i += N)
    for (uint32_t j = 0; j < N; ++j)
      dst[i + j] = src[i + N - 1 - j];
}

// floor(a x b / c) without overflow for b, c below 2^32.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) { return a / c * b + a % c * b / c; }

// The movie's video track, with its frame count and rate; null when there is none.
const MediaMovTrack *VideoTrack(const MediaMovFile *m)
{
  if (m->videoTrack < 0 || m->tracks[m->videoTrack].kind != 1)
    return nullptr;
  return &m->tracks[m->videoTrack];
}

// Starts the next run of adjacent chunks, taking a pending skip out of it; 0 past the last.
int StartRun(MediaMovSoundReader *r, const MediaMovTrack *t)
{
  while (r->nextChunk < t->tableCount) {
    uint64_t offset = t->table[r->nextChunk].offset, length = t->table[r->nextChunk].size;
    r->nextChunk++;
    while (r->nextChunk < t->tableCount && t->table[r->nextChunk].offset == offset + length) {
      length += t->table[r->nextChunk].size;
      r->nextChunk++;
    }
    if (r->skip >= length) {
      r->skip -= length;
      continue;
    }
    r->runOffset = offset + r->skip;
    r->runLeft = length - r->skip;
    r->skip = 0;
    return 1;
  }
  return 0;
}

}  // namespace

MediaMovProResReader *MediaMovOpenProRes(const char *path, int32_t *hasVideo, int32_t *differ,
                                         int32_t threads)
{
  *hasVideo = 0;
  *differ = 0;
  MediaMovFile *m = MediaMovOpen(path);
  if (!m)
    return nullptr;
  const MediaMovTrack *t = VideoTrack(m);
  if (!t) {
    MediaMovFree(m);
    return nullptr;
  }
  *hasVideo = 1;
  uint64_t frames, num, den;
  MediaMovTrackRate(m, t, &frames, &num, &den, differ);
  // The decoder writes the coded size; the display size of 'tkhd' only stands in for it.
  uint32_t w = t->codedWidth ? t->codedWidth : t->width;
  uint32_t h = t->codedHeight ? t->codedHeight : t->height;
  MediaMovProResReader *r = nullptr;
  if (IsProResCodec(m->videoCodec) && frames && den && w && h && w <= MAX_PICTURE_SIDE &&
      h <= MAX_PICTURE_SIDE)
    r = static_cast<MediaMovProResReader *>(PlatAlloc(sizeof *r));
  if (!r) {
    MediaMovFree(m);
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->mov = m;
  r->width = w;
  r->height = h;
  // Widths that are no multiple of 16 need the decoder's wider pitch.
  uint32_t pitch = ((w + 1) & ~1u) * 8;
  uint32_t need = uint32_t(ProResBufferRowBytes(int32_t(w), PRF_B64A, PRS_FULL));
  r->rowBytes = need > pitch ? need : pitch;
  r->frameCount = frames > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(frames);
  r->rateNum = num;
  r->rateDen = den;
  r->hasAlpha = m->hasAlpha;
  r->videoCodec = m->videoCodec;
  r->hasSound = m->soundTrack >= 0 && m->tracks[m->soundTrack].kind == 2;
  uint64_t bytes = uint64_t(r->rowBytes) * h;
  r->frame = static_cast<uint8_t *>(PlatAlloc(bytes));
  if (r->frame)
    std::memset(r->frame, 0, bytes);
  r->decoder = r->frame ? ProResDecoderCreate(threads, nullptr) : nullptr;
  if (!r->decoder) {
    MediaMovCloseProRes(r);
    return nullptr;
  }
  return r;
}

void MediaMovSetProResFrame(MediaMovProResReader *reader, uint32_t sample)
{
  if (reader)
    reader->nextSample = sample;
}

int MediaMovReadProResFrame(MediaMovProResReader *reader)
{
  if (!reader)
    return 0;
  const MediaMovTrack *t = &reader->mov->tracks[reader->mov->videoTrack];
  if (reader->nextSample >= t->tableCount)
    return 0;
  // A damaged sample is passed over so that the frames after it stay in step.
  const MediaMovSample s = t->table[reader->nextSample++];
  if (s.size > reader->compressedCapacity) {
    uint64_t capacity = (s.size + COMPRESSED_GRANULE - 1) / COMPRESSED_GRANULE * COMPRESSED_GRANULE;
    uint8_t *b = static_cast<uint8_t *>(PlatAlloc(capacity));
    if (!b)
      return 0;
    PlatFree(reader->compressed);
    reader->compressed = b;
    reader->compressedCapacity = capacity;
  }
  reader->sampleSize = uint32_t(s.size);
  if (MediaMovReadAt(reader->mov, s.offset, reader->compressed, uint32_t(s.size)) != s.size)
    return 0;
  ProResPixelBuffer out = {reader->frame, int32_t(reader->rowBytes), PRF_B64A,
                           int32_t(reader->width), int32_t(reader->height)};
  return ProResDecodeFrame(reader->decoder, reader->compressed, int32_t(s.size), &out, PRS_FULL,
                           0) >= 0;
}

void MediaMovCloseProRes(MediaMovProResReader *reader)
{
  if (!reader)
    return;
  ProResDecoderDestroy(reader->decoder);
  MediaMovFree(reader->mov);
  PlatFree(reader->compressed);
  PlatFree(reader->frame);
  PlatFree(reader);
}

MediaMovSoundReader *MediaMovOpenSound(const char *path)
{
  MediaMovFile *m = MediaMovOpen(path);
  if (!m)
    return nullptr;
  const MediaMovTrack *v = VideoTrack(m);
  const MediaMovTrack *t = m->soundTrack >= 0 ? &m->tracks[m->soundTrack] : nullptr;
  uint64_t frames = 0, num = 0, den = 0;
  if (v)
    MediaMovTrackRate(m, v, &frames, &num, &den, nullptr);
  // Without frames or a duration the video gives no length, and a sample frame of no bytes no
  // buffer count: such tracks give no sound.
  MediaMovSoundReader *r = nullptr;
  if (v && t && t->kind == 2 && t->isPcm && frames && den && num &&
      frames <= UINT64_MAX / den && t->channels && t->bits && t->frameBytes && t->sampleRate &&
      t->frameBytes <= 65536)
    r = static_cast<MediaMovSoundReader *>(PlatAlloc(sizeof *r));
  if (!r) {
    MediaMovFree(m);
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->mov = m;
  r->sampleRate = t->sampleRate;
  r->channels = t->channels;
  r->bits = t->bits;
  r->isFloat = t->isFloat;
  r->byteSwap = t->byteSwap;
  r->format = t->soundFormat;
  r->frameCount = frames > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(frames);
  r->rateNum = num;
  r->rateDen = den;
  r->frameBytes = t->frameBytes;
  // The video's duration in sample frames; 64 bits, since hours of PCM pass 4 GB.
  r->totalBytes = MulDiv(frames * den, r->sampleRate, num) * r->frameBytes;
  r->framesPerBuffer = 65536 / r->frameBytes;
  r->copy = CopyPlain;
  if (r->byteSwap) {
    uint32_t sampleBytes = r->bits / 8;
    r->copy = sampleBytes == 2   ? CopyReversed<2>
              : sampleBytes == 3 ? CopyReversed<3>
              : sampleBytes == 4 ? CopyReversed<4>
              : sampleBytes == 8 ? CopyReversed<8>
                                 : CopyPlain;
  }
  MediaMovSeekSound(r, 0);
  return r;
}

uint32_t MediaMovReadSound(MediaMovSoundReader *reader, void *buffer, uint32_t bytes)
{
  if (!reader)
    return 0;
  MediaMovSoundReader *r = reader;
  const MediaMovTrack *t = &r->mov->tracks[r->mov->soundTrack];
  const uint32_t fb = r->frameBytes;
  uint8_t *dst = static_cast<uint8_t *>(buffer);
  uint32_t want = bytes / fb, done = 0;
  while (want && r->remaining >= fb) {
    if (r->bufferRead < r->bufferFrames) {
      uint64_t n = r->bufferFrames - r->bufferRead;
      n = n < want ? n : want;
      n = n < r->remaining / fb ? n : r->remaining / fb;
      r->copy(dst + uint64_t(done) * fb, r->buffer + uint64_t(r->bufferRead) * fb,
              uint32_t(n * fb));
      r->bufferRead += uint32_t(n);
      want -= uint32_t(n);
      done += uint32_t(n);
      r->remaining -= n * fb;
    } else if (r->runLeft) {
      uint64_t n = uint64_t(r->framesPerBuffer) * fb;
      n = n < r->runLeft ? n : r->runLeft;
      uint32_t got = MediaMovReadAt(r->mov, r->runOffset, r->buffer, uint32_t(n));
      got -= got % fb;
      if (!got) {
        r->remaining = 0;  // the file ends inside the run
        break;
      }
      r->runOffset += got;
      r->runLeft -= got < r->runLeft ? got : r->runLeft;
      r->bufferRead = 0;
      r->bufferFrames = got / fb;
    } else if (!StartRun(r, t)) {
      r->remaining = 0;  // the sound is shorter than the video: it ends at its last chunk
      break;
    }
  }
  return done * fb;
}

void MediaMovSeekSound(MediaMovSoundReader *reader, uint32_t ms)
{
  if (!reader)
    return;
  reader->nextChunk = 0;
  reader->runLeft = 0;
  reader->runOffset = 0;
  reader->bufferRead = reader->bufferFrames = 0;
  reader->skip = ms ? MulDiv(reader->sampleRate, ms, 1000) * reader->frameBytes : 0;
  reader->remaining =
      reader->skip < reader->totalBytes ? reader->totalBytes - reader->skip : 0;
}

void MediaMovCloseSound(MediaMovSoundReader *reader)
{
  if (!reader)
    return;
  MediaMovFree(reader->mov);
  PlatFree(reader);
}
