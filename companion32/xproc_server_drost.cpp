// The reading server's Drosset reader: pictures decoded to 8-bit indices and expanded through
// the frame's palette, and one track's sound chunks as PCM, with the range applied in bytes.
#include <windows.h>

#include <cstring>

#include "companion32/companion32.h"
#include "companion32/drosset/drost_play.h"

namespace {

enum : uint64_t {
  SOUND_WORK_CAP = 16u << 20,  // a chunk decoding to more than this gives no bytes
};

// "path|offset" names a video packed into a self-playing executable: the file is opened here
// and handed over positioned at the video.
DrostMovie *OpenPath(XprocServerState *s, const char *path)
{
  const char *bar = std::strrchr(path, '|');
  if (!bar)
    return DrostOpen(path, 0, 0);
  uint64_t offset = 0;
  const char *p = bar + 1;
  for (; *p >= '0' && *p <= '9' && offset < (uint64_t(1) << 48); ++p)
    offset = offset * 10 + uint64_t(*p - '0');
  if (*p || p == bar + 1 || size_t(bar - path) >= MAX_PATH)
    return nullptr;
  char name[MAX_PATH];
  std::memcpy(name, path, size_t(bar - path));
  name[bar - path] = 0;
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  DrostMovie *m = nullptr;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
    m = DrostOpen(reinterpret_cast<const void *>(reinterpret_cast<intptr_t>(file)), DOF_HANDLE, 0);
  if (!m)
    CloseHandle(file);
  else
    s->drostFile = file;
  return m;
}

void RateOf(const DrostMovie *m, uint32_t *timeBase, uint32_t *timePerFrame)
{
  int32_t rate = m->header.frameRate;
  if (rate < 0) {
    *timeBase = 100000;
    *timePerFrame = uint32_t(-int64_t(rate));
  } else {
    *timeBase = 1000;
    *timePerFrame = uint32_t(rate);
  }
}

// The current frame's chunk of the track; the work buffer grows (up to a cap) for a chunk that
// does not fit, since a chunk's decoded size comes from the file.
uint32_t FetchChunk(XprocServerState *s)
{
  DrostMovie *m = s->drost;
  for (;;) {
    uint32_t n = DrostGetTrackSound(m, s->work, uint32_t(s->workBytes), s->trackBit);
    uint32_t t = 0;
    while (t < XPROC_DROSSET_TRACKS && !(s->trackBit >> (13 + t) & 1))
      ++t;
    if (n || t >= XPROC_DROSSET_TRACKS || !m->chunk[t] || s->workBytes * 2 > SOUND_WORK_CAP)
      return n;
    void *bigger = DrostMemAlloc(s->workBytes * 2);
    if (!bigger)
      return 0;
    DrostMemFree(s->work);
    s->work = static_cast<uint8_t *>(bigger);
    s->workBytes *= 2;
  }
}

int Refuse(XprocServerState *s)
{
  XprocServerDrostClose(s);
  XprocServerFreeWork(s);
  return -1;
}

}  // namespace

void XprocServerFreeWork(XprocServerState *s)
{
  DrostMemFree(s->work);
  s->work = nullptr;
  s->workBytes = 0;
}

void XprocServerDrostClose(XprocServerState *s)
{
  if (s->drost)
    DrostClose(s->drost);
  s->drost = nullptr;
  if (s->drostFile)
    CloseHandle(s->drostFile);
  s->drostFile = nullptr;
}

int XprocServerDrostOpenVideo(XprocServerState *s, const XprocRequest &r, XprocVideoReply *reply)
{
  DrostMovie *m = OpenPath(s, r.path);
  if (!m)
    return 0;
  s->drost = m;
  const DrostFileHeader &h = m->header;
  reply->frameCount = XprocServerCountFrames(r.end, h.frameCount, r.start);
  RateOf(m, &reply->timeBase, &reply->timePerFrame);
  reply->width = h.width;
  reply->height = h.height;
  for (uint32_t t = 0; t < DROST_TRACKS; ++t)
    reply->hasSound |= h.trackWord[t] != 0;
  reply->hasAlpha = 0;
  s->width = h.width;
  s->height = h.height;
  s->pitch = h.width * 4;
  s->workBytes = uint64_t(h.width) * h.height;
  s->work = static_cast<uint8_t *>(DrostMemAlloc(s->workBytes));
  if (!s->work || reply->frameCount == 0 ||
      !DrostSetOutputBuffer(m, 0, 0, int32_t(h.width), h.height, s->work, 0)) {
    std::memset(reply, 0, sizeof *reply);
    return Refuse(s);
  }
  return 1;
}

uint32_t XprocServerDrostNextFrame(XprocServerState *s)
{
  DrostMovie *m = s->drost;
  if (s->startPending) {
    s->startPending = 0;
    uint32_t first = XprocServerResolveStart(s->start, m->header.frameCount);
    for (uint32_t i = 1; i < first; ++i) {
      DrostDoFrame(m);
      DrostNextFrame(m);
    }
  }
  uint32_t size = m->currentFrameSize;
  DrostDoFrame(m);
  // The palette of the frame just decoded, before the next frame's chunk can change it.
  std::memcpy(s->palette, m->palette, sizeof s->palette);
  DrostNextFrame(m);
  return size;
}

void XprocServerDrostPicture(XprocServerState *s, uint8_t *data)
{
  XprocServerPaletteToXrgb(s->height, s->width, s->work, reinterpret_cast<uint32_t *>(data),
                           s->palette);
}

void XprocServerDrostRewind(XprocServerState *s)
{
  if (!s->drost)
    return;
  DrostGoto(s->drost, 1);
  // Blocks a frame skips keep what was drawn before: a replay starts from the same empty
  // picture as the first play.
  if (s->work)
    std::memset(s->work, 0, size_t(s->workBytes));
}

int XprocServerDrostOpenSound(XprocServerState *s, const XprocRequest &r, XprocSoundReply *reply)
{
  DrostMovie *m = OpenPath(s, r.path);
  if (!m)
    return 0;
  s->drost = m;
  const DrostFileHeader &h = m->header;
  uint32_t t = 0;
  while (t < DROST_TRACKS && !(h.trackWord[t] != 0 && (r.track == 0 || r.track == t)))
    ++t;
  if (t >= DROST_TRACKS)
    return Refuse(s);
  const uint32_t word = h.trackWord[t];
  s->trackBit = 1u << (13 + t);
  reply->bits = word & DTF_16BIT ? 16 : 8;
  reply->channels = word & DTF_STEREO ? 2 : 1;
  reply->rate = word & DTF_RATE_MASK;
  if (reply->rate == 0 || reply->rate > XPROC_MAX_RATE)
    return Refuse(s);
  const uint32_t block = reply->channels * reply->bits / 8;
  uint32_t timeBase, timePerFrame;
  RateOf(m, &timeBase, &timePerFrame);
  int64_t start = r.start, end = r.end;
  XprocServerRangeToMs(timePerFrame, &start, &end, timeBase);
  s->skipBytes = s->soundStart = XprocSoundRangeBytes(0, start, reply->rate, block);
  if (end == 0 && timeBase)
    end = XprocFramesToMs(h.frameCount, timePerFrame, timeBase);
  reply->byteCount = XprocSoundRangeBytes(start, end, reply->rate, block);
  s->workBytes = uint64_t(reply->rate) * block * 2;
  s->work = static_cast<uint8_t *>(DrostMemAlloc(s->workBytes));
  s->bytesLeft = 0;
  s->soundFrames = 0;
  if (!s->work) {
    std::memset(reply, 0, sizeof *reply);
    return Refuse(s);
  }
  return 1;
}

uint32_t XprocServerDrostReadSound(XprocServerState *s, uint8_t *dst, uint32_t max)
{
  for (;;) {
    if (s->bytesLeft == 0) {
      // The library loops back to the first frame; the sound of a file ends with its last frame.
      if (s->soundFrames >= s->drost->header.frameCount)
        return 0;
      s->soundFrames++;
      uint32_t n = FetchChunk(s);
      DrostNextFrame(s->drost);
      s->bytesLeft = n;
      s->readPointer = s->work;
      if (n == 0)
        return 0;  // an empty attempt
    }
    uint32_t drop = s->skipBytes < s->bytesLeft ? uint32_t(s->skipBytes) : s->bytesLeft;
    s->skipBytes -= drop;
    s->readPointer += drop;
    s->bytesLeft -= drop;
    if (s->bytesLeft) {
      uint32_t n = s->bytesLeft < max ? s->bytesLeft : max;
      std::memcpy(dst, s->readPointer, n);
      s->readPointer += n;
      s->bytesLeft -= n;
      return n;
    }
  }
}

void XprocServerDrostRewindSound(XprocServerState *s)
{
  s->skipBytes = s->soundStart;
  s->bytesLeft = 0;
  s->soundFrames = 0;
  DrostGoto(s->drost, 1);
}
