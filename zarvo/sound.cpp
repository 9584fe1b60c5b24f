// The sound-track service: installing the sound output, opening a handle's tracks over its sound
// block, decoding each frame's packets into the track rings, and the process-wide "Zarvo Snd"
// thread that moves the decoded bytes into the output.
#include "zarvo/audio/audio.h"
#include "zarvo/handle.h"

#include <windows.h>

#include <cstring>

namespace {

// Moves sound from encoded packets to the output. OpenTracks cuts the sound block into a ring and
// a decoder for each playable track, FeedTrack decodes packets at writePosition, and ServiceTracks
// copies from readPosition into areas lent by the output's callbacks. One thread shared by the
// handles calls ServiceTracks for service modes 0 and 2 and only polls the output for negative
// modes. The system lock covers the opener, the track count and the thread's start and stop; a
// handle's soundLock covers its servicing; the list lock covers the walk over handles.
ZarvoSoundOpener g_opener;
ZarvoSoundOpenerEx g_openerEx;
ZarvoTrackOpenFn g_trackOpen;
uint32_t g_openTracks;

PlatThread g_thread;
PlatSemaphore g_semaphore;
volatile int32_t g_running;
// Counts only handles with a serviceMode of 0 or less; mode 2 uses the thread without being
// counted.
int32_t g_users;
volatile int32_t g_stop;
volatile uint32_t g_waitMs = 13;
HANDLE g_threadQuery;  // the thread's own handle, for its processor time

enum : uint32_t { kMinRing = 256, kMaxRate = 256000 };

uint32_t U32At(const uint8_t *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Equal positions mean empty, so a completely full ring would also read as 0 and FeedTrack must
// leave bytes free. With ringSize 1024, write at offset 100 and read at 900, the result is (100 -
// 900 + 1024) % 1024 = 224.
uint32_t RingUsed(const ZarvoSoundTrack &t)
{
  return uint32_t((t.writePosition - t.readPosition + int64_t(t.ringSize)) % int64_t(t.ringSize));
}

uint8_t *RingStep(const ZarvoSoundTrack &t, uint8_t *p, int64_t bytes)
{
  // The % operator keeps the sign, so a step back can go negative: 100 - 200 in a ring of 1024
  // gives -100, which becomes 924.
  int64_t off = (p - t.ringStart + bytes) % int64_t(t.ringSize);
  if (off < 0)
    off += t.ringSize;
  return t.ringStart + off;
}

void LowerWait(uint32_t ms)
{
  if (g_waitMs > ms)
    g_waitMs = ms;
}

bool HandleSoundLocked(const ZarvoHandle *h)
{
  return h->soundLockMade && (h->tracks[0].serviceMode == 0 || h->tracks[0].serviceMode == 2);
}

// Picks a handle under the list lock, tries its soundLock, then drops the list lock while
// servicing, so slow callbacks do not block the list.
int32_t SoundThreadProc(void *);

int StartSoundThread()
{
  PlatMutexGuard guard(ZarvoSoundSystemLock());
  if (g_running) {
    ++g_users;
    return 1;
  }
  // StopSoundThread leaves the flag at 1, and a new thread would leave at once. The semaphore must
  // also exist before the thread, which waits on it first.
  PlatAtomicStore32(&g_stop, 0);
  if (!PlatSemaphoreInit(&g_semaphore, 0, 0x4000))
    return 0;
  if (!PlatThreadCreate(&g_thread, SoundThreadProc, nullptr, 0x8000, PlatAdjustPriority(3, 2), 0,
                        "Zarvo Snd")) {
    PlatSemaphoreDestroy(&g_semaphore);
    return 0;
  }
  ++g_users;
  PlatAtomicStore32(&g_running, 1);
  return 1;
}

// Called with the system lock held. The flag is set before the release so that the woken thread
// sees it, and the join comes before the query handle and the semaphore go, since the thread uses
// both.
void StopSoundThread()
{
  PlatAtomicStore32(&g_stop, 1);
  PlatSemaphoreRelease(&g_semaphore, 4);
  PlatThreadJoin(&g_thread);
  if (g_threadQuery)
    CloseHandle(g_threadQuery);
  g_threadQuery = nullptr;
  PlatSemaphoreDestroy(&g_semaphore);
  g_users = 0;
  PlatAtomicStore32(&g_running, 0);
}

// Modes of 0 or less get a soundLock, a place in the list and a share of the thread; mode 2 gets
// the lock and the place but neither starts the thread nor counts as a user. Any failure falls
// back to mode 1, which has none of these, and which ReleaseSoundThread does not count down.
void UseSoundThread(ZarvoHandle *h)
{
  ZarvoSoundTrack &t0 = h->tracks[0];
  if (t0.serviceMode <= 0) {
    if (!PlatMutexInit(&h->soundLock, 1)) {
      t0.serviceMode = 1;
      return;
    }
    h->soundLockMade = 1;
    ZarvoInitGlobalLocks();
    // With no handle linked, the wait may still be the ~0u left by ReleaseSoundThread, so the
    // normal period is restored.
    PlatMutexLock(ZarvoHandleListLock());
    if (!ZarvoListFirst())
      g_waitMs = 13;
    PlatMutexUnlock(ZarvoHandleListLock());
    if (StartSoundThread()) {
      ZarvoLinkHandle(h);
    } else {
      PlatMutexDestroy(&h->soundLock);
      h->soundLockMade = 0;
      t0.serviceMode = 1;
    }
    if (t0.serviceMode < 0)
      LowerWait(uint32_t(-t0.serviceMode));
  } else if (t0.serviceMode == 2) {
    if (PlatMutexInit(&h->soundLock, 1)) {
      h->soundLockMade = 1;
      ZarvoLinkHandle(h);
    } else {
      t0.serviceMode = 1;
    }
  }
}

void ReleaseSoundThread(ZarvoHandle *h)
{
  const int32_t mode = h->tracks[0].serviceMode;
  if (h->soundLockMade) {
    PlatMutexDestroy(&h->soundLock);
    h->soundLockMade = 0;
  }
  if (mode > 0)
    return;
  PlatMutexGuard guard(ZarvoSoundSystemLock());
  if (!g_running || --g_users > 0)
    return;
  // A kept thread stays running with no users, and the next StartSoundThread only counts itself
  // in.
  if (!(h->flags & ZOF_KEEP_THREADS))
    StopSoundThread();
  else
    g_waitMs = ~0u;
}

// ---------------------------------------------------------------------------------------------
// Service seam

uint64_t DecoderBytes(uint32_t rate, uint32_t channels, uint32_t)
{
  return ZarvoAudioDecoderSize(rate, channels);
}

// The loop index follows the selection while opened packs the playable tracks to the front of
// tracks and selectedTracks. As opened never passes the index, no selection is overwritten before
// it is read. The block must have room for every selected track, skipped ones included.
void OpenTracks(ZarvoHandle *h)
{
  uint8_t *cursor = static_cast<uint8_t *>(h->soundBlock);
  uint32_t opened = 0;
  ZarvoTrackOpenFn open = nullptr;
  {
    PlatMutexGuard guard(ZarvoSoundSystemLock());
    open = g_trackOpen;
  }
  for (uint32_t i = 0; i < h->selectedCount && cursor; ++i) {
    const int32_t index = h->selectedTracks[i];
    ZarvoSoundTrack &t = h->tracks[opened];
    t.ringStart = nullptr;
    const uint32_t w = h->trackRateFlags[index];
    const uint32_t rate = w & 0xFFFF, channels = (w & 0x20000000u) ? 2 : 1;
    // A quarter more than the track's maximum, rounded up to 256: 10000 gives 12500, then 12544.
    const uint32_t ringSize = uint32_t((uint64_t(h->trackMaxBytes[index]) * 5 / 4 + 255) & ~255ull);
    const uint64_t decoderBytes = DecoderBytes(rate, channels, w);
    uint8_t *trackMemory = cursor;
    // Advanced before the checks below, so a skipped track still leaves the next one at its own
    // memory.
    cursor += ringSize + decoderBytes;
    if (!(w & 0x90000000u) || !open)
      continue;
    // A track that never decodes a byte would get an empty ring; it cannot be played.
    if (ringSize < kMinRing || uint64_t(ringSize) > uint64_t(rate) * channels * 4)
      continue;

    // The sound is played faster or slower along with the picture: a 48000 Hz track in a file of
    // 30/1 played at 60/1 opens at 96000. The limit is tested before the cast, because a double
    // too large for uint32_t has no defined conversion.
    uint32_t outRate = rate;
    if (h->rateNumerator && h->rateDivisor && h->fileRateNumerator && h->fileRateDivisor) {
      double r = double(rate) * h->rateNumerator * h->fileRateDivisor /
                 (double(h->fileRateNumerator) * h->rateDivisor);
      outRate = r >= kMaxRate ? kMaxRate : uint32_t(r);
    }
    if (outRate > kMaxRate)
      outRate = kMaxRate;

    int ok;
    {
      PlatMutexGuard guard(ZarvoSoundSystemLock());
      ok = open(&t, outRate, channels, h->flags, h);
    }
    if (!ok) {
      t.ringStart = nullptr;
      continue;
    }
    t.sourceRate = rate;
    // A mask of 0 would make ServiceTracks copy nothing until the file's ending.
    if (!t.alignmentMask)
      t.alignmentMask = ~0u;
    t.ringSize = ringSize;
    t.ringStart = trackMemory;
    t.ringEnd = trackMemory + ringSize;
    t.readPosition = t.writePosition = trackMemory;
    // The lead is 750 ms less the output's own latency, in 16-bit samples. A latency of 150 at
    // 48000 Hz stereo leaves 600 ms, or 115200 bytes. It stays 16 bytes short of the ring, as a
    // full ring would look empty.
    const uint32_t ms = t.latency < 750 ? 750 - t.latency : 0;
    uint64_t lead = (uint64_t(ms) * outRate * channels * 2 / 1000) & ~63ull;
    if (lead + 16 > ringSize)
      lead = ringSize - 16;
    t.leadBytes = uint32_t(lead);
    t.decoder = ZarvoAudioDecoderCreate(trackMemory + ringSize, rate, channels,
                                        ZarvoAudioTrackMode(h->videoFlags, w));
    if (!t.decoder) {
      if (t.callbacks.close) {
        PlatMutexGuard guard(ZarvoSoundSystemLock());
        t.callbacks.close(&t);
      }
      t.ringStart = nullptr;
      continue;
    }
    // A file shorter than the sound's lead has all of its sound in the ring from the start.
    const uint32_t leadFrames =
        h->fileRateDivisor ? uint32_t(uint64_t(h->fileRateNumerator) * 3 / (uint64_t(h->fileRateDivisor) * 4)) : 0;
    // The lead is three quarters of a second of frames: 22 at 30/1, so a 1000-frame file counts as
    // ending after frame 978.
    t.endFrame = h->framesWritten > leadFrames ? h->framesWritten - leadFrames : 0;
    if (!t.speed)
      t.speed = 0x10000;
    h->selectedTracks[opened] = index;
    ++opened;
  }
  h->openedTracks = opened;
  if (!opened)
    return;
  h->soundOn = 1;
  {
    PlatMutexGuard guard(ZarvoSoundSystemLock());
    g_openTracks += opened;
  }
  // Comes last because linking the handle exposes its tracks to the thread.
  UseSoundThread(h);
}

void PauseTracks(ZarvoHandle *h, uint32_t pause)
{
  for (uint32_t j = 0; j < h->openedTracks; ++j)
    if (h->tracks[j].callbacks.pause)
      h->tracks[j].callbacks.pause(&h->tracks[j], int(pause));
}

// Brings the fill to leadBytes, give or take the bytes lost in rounding to 64. With a lead of 4096
// and 1000 bytes used, 960 counts, so the read position goes back 3136 bytes over fresh silence;
// with 6000 used, 5952 counts and the oldest 1856 bytes are dropped.
void TrackSetLead(ZarvoSoundTrack &t)
{
  const uint32_t used = RingUsed(t) & ~63u;
  if (used < t.leadBytes) {
    const uint32_t gap = t.leadBytes - used;
    t.readPosition = RingStep(t, t.readPosition, -int64_t(gap));
    uint8_t *p = t.readPosition;
    for (uint32_t left = gap; left;) {
      uint32_t run = uint32_t(t.ringEnd - p);
      if (run > left)
        run = left;
      std::memset(p, 0, run);
      left -= run;
      p = RingStep(t, p, run);
    }
  } else if (used > t.leadBytes) {
    t.readPosition = RingStep(t, t.readPosition, int64_t(used - t.leadBytes));
  }
}

int SetSoundOn(ZarvoHandle *h, int on)
{
  const int32_t mode = h->tracks[0].serviceMode;
  bool locked = false;
  int result = 0;
  // Read before the loop, which writes soundOn; otherwise the first track switched on would keep
  // the later ones from getting their lead.
  const uint32_t was = h->soundOn;
  for (uint32_t j = 0; j < h->openedTracks; ++j) {
    ZarvoSoundTrack &t = h->tracks[j];
    if (!t.callbacks.onOff)
      continue;
    if (!locked) {
      locked = true;
      // The thread polls negative modes under the system lock, so that lock keeps onOff apart from
      // the poll.
      if (mode < 0)
        PlatMutexLock(ZarvoSoundSystemLock());
      else
        ZarvoLockSound(h);
    }
    if (t.callbacks.onOff(&t, on != 0)) {
      result = 1;
      if (!was && !(h->currentFrame == 1 && h->framesDecoded == 0))
        TrackSetLead(t);
      h->soundOn = 1;
      h->clockBase = 0;
      h->pauseOffset = 0;
    } else if (was) {
      t.readPosition = t.writePosition = t.ringStart;
      h->soundOn = 0;
    }
  }
  if (locked) {
    if (mode < 0)
      PlatMutexUnlock(ZarvoSoundSystemLock());
    else
      ZarvoUnlockSound(h);
  }
  return result;
}

// A packet starts with four bytes giving its decoded size, used in multiples of 16. Decoding stops
// when that size is reached, the input ends or a call produces nothing, which would otherwise loop
// forever. A packet outside its frame is dropped whole.
void FeedTrack(ZarvoHandle *h, uint32_t j, uint32_t packetBytes, const uint8_t *packet,
               const uint8_t *frameStart, const uint8_t *frameEnd)
{
  ZarvoSoundTrack &t = h->tracks[j];
  if (j >= h->openedTracks || !t.decoder || packetBytes < 4)
    return;
  uint32_t d = U32At(packet) & ~15u;
  const uint8_t *packetEnd = packet + packetBytes;
  if (!d || packet < frameStart || packetEnd > frameEnd)
    return;
  ZarvoAudioInCursor in = {packet + 4, packetEnd};
  ZarvoAudioDecoder *decoder = static_cast<ZarvoAudioDecoder *>(t.decoder);
  while (in.position < in.end) {
    // Keeps at least 16 bytes free whenever there is room: a ring of 4096 with 1000 used has 3096
    // free, which becomes 3072 and then 3056.
    uint32_t room = (t.ringSize - RingUsed(t)) & ~63u;
    if (room > 16)
      room -= 16;
    uint8_t *old = t.writePosition;
    ZarvoAudioOutRange out = {old, t.ringStart, t.ringEnd, room, 0};
    ZarvoAudioDecode(decoder, &out, &in);
    if (out.produced > d) {
      // Only what was stored may become readable.
      t.writePosition = RingStep(t, old, out.capacity < d ? out.capacity : d);
      return;
    }
    t.writePosition = out.write == t.ringEnd ? t.ringStart : out.write;
    if (!out.produced)
      return;
    d -= out.produced;
    if (!d)
      return;
  }
}

void ServiceTracks(ZarvoHandle *h)
{
  const uint32_t n = h->openedTracks;
  if (!n || !h->tracks[n - 1].callbacks.ready || !h->framesDecoded)
    return;
  const bool lock = HandleSoundLocked(h);
  // Only tried, so a busy handle waits for a later call. SoundThreadProc already holds this mutex
  // when it calls here, so the mutex must let its owner in again or the thread would copy nothing.
  if (lock && !PlatMutexLockTimeout(&h->soundLock, 0))
    return;
  for (uint32_t j = 0; j < n; ++j) {
    ZarvoSoundTrack &t = h->tracks[j];
    if (!t.callbacks.ready || !t.callbacks.getSpace || !t.callbacks.commit)
      continue;
    const bool ending = h->currentFrame > t.endFrame;
    while (t.callbacks.ready(&t)) {
      const uint32_t avail = RingUsed(t);
      // Normally a fill at or below the threshold is held back, but once the file is ending the
      // ring is drained to 0.
      if (avail <= t.serviceThreshold && (avail == 0 || !ending))
        break;
      uint8_t *area = nullptr;
      uint32_t space = 0;
      if (!t.callbacks.getSpace(&t, &area, &space) || !area)
        break;
      uint32_t count = space < avail ? space : avail;
      if (!ending)
        count &= t.alignmentMask;
      for (uint32_t left = count; left;) {
        uint32_t run = uint32_t(t.ringEnd - t.readPosition);
        if (run > left)
          run = left;
        std::memcpy(area, t.readPosition, run);
        area += run;
        left -= run;
        t.readPosition = RingStep(t, t.readPosition, run);
      }
      // The lent area is handed back even when count is 0; the loop then ends, as it could make no
      // progress.
      t.callbacks.commit(&t, count);
      if (!count)
        break;
    }
  }
  if (lock)
    PlatMutexUnlock(&h->soundLock);
}

void Wake(ZarvoHandle *)
{
  if (PlatAtomicLoad32(&g_running))
    PlatSemaphoreRelease(&g_semaphore, 1);
}

// The guard ends before ReleaseSoundThread, which takes the same lock. openedTracks is cleared
// last because the callbacks and the global count still need it.
void CloseTracks(ZarvoHandle *h)
{
  {
    PlatMutexGuard guard(ZarvoSoundSystemLock());
    for (uint32_t j = 0; j < h->openedTracks; ++j)
      if (h->tracks[j].callbacks.close)
        h->tracks[j].callbacks.close(&h->tracks[j]);
    g_openTracks -= h->openedTracks;
  }
  ReleaseSoundThread(h);
  h->openedTracks = 0;
}

// ---------------------------------------------------------------------------------------------
// The thread

int32_t SoundThreadProc(void *)
{
  // A real handle is opened because GetCurrentThread returns a pseudo handle that would mean the
  // caller in ZarvoSoundThreadCpuMs.
  if (!g_threadQuery)
    g_threadQuery = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId());
  while (!PlatAtomicLoad32(&g_stop)) {
    PlatSemaphoreWait(&g_semaphore, g_waitMs);
    if (PlatAtomicLoad32(&g_stop) || !ZarvoGlobalLocksMade())
      continue;
    ZarvoSoundTrackCallbacks poll = {};
    PlatMutex *list = ZarvoHandleListLock();
    PlatMutexLock(list);
    bool listHeld = true;
    for (ZarvoHandle *h = ZarvoListFirst(); h;) {
      if (h->closing || !h->openedTracks || !h->soundLockMade) {
        h = h->next;
        continue;
      }
      if (!PlatMutexLockTimeout(&h->soundLock, 0)) {
        LowerWait(2);
        h = h->next;
        continue;
      }
      PlatMutexUnlock(list);
      if (g_waitMs != ~0u)
        g_waitMs = 13;
      const int32_t mode = h->tracks[0].serviceMode;
      if (!h->closing) {
        if (mode == 0 || mode == 2) {
          ServiceTracks(h);
        } else if (mode < 0) {
          poll.commit = h->tracks[0].callbacks.commit;
          LowerWait(uint32_t(-mode));
        }
      }
      // The next handle is read under the list lock, before a closing thread may free h.
      const bool relocked = PlatMutexLockTimeout(list, 2) != 0;
      // The locks are taken in reverse here, soundLock before list, so the wait is limited to 2 ms
      // to avoid a deadlock with a thread holding the list. On a timeout h may no longer be used,
      // and the walk restarts from the first handle.
      ZarvoHandle *next = relocked ? h->next : nullptr;
      PlatMutexUnlock(&h->soundLock);
      if (relocked) {
        h = next;
        continue;
      }
      if (PlatAtomicLoad32(&g_stop)) {
        listHeld = false;
        break;
      }
      PlatMutexLock(list);
      h = ZarvoListFirst();
    }
    if (listHeld)
      PlatMutexUnlock(list);
    if (poll.commit) {
      // Only tried, because ReleaseSoundThread may hold this lock while joining this thread. The
      // poll passes no track and runs at most once a pass.
      if (PlatMutexLockTimeout(ZarvoSoundSystemLock(), 0)) {
        poll.commit(nullptr, 0);
        PlatMutexUnlock(ZarvoSoundSystemLock());
      } else {
        LowerWait(2);
      }
    }
  }
  return 1;
}

}  // namespace

const ZarvoSoundService g_zarvoSoundService = {DecoderBytes, OpenTracks, PauseTracks, SetSoundOn,
                                                FeedTrack,    ServiceTracks, Wake,    CloseTracks};

// The current opener may be set again while tracks are open; a different one is refused until
// g_openTracks is 0. If the opener returns null, OpenTracks opens no tracks.
int ZarvoSetSoundSystem(ZarvoSoundOpener opener, void *parameter)
{
  if (!opener)
    return 0;
  ZarvoInitGlobalLocks();
  PlatMutexGuard guard(ZarvoSoundSystemLock());
  if (!g_opener && !g_openerEx) {
    g_opener = opener;
  } else if (opener != g_opener) {
    if (g_openTracks)
      return 0;
    g_opener = opener;
  }
  g_trackOpen = opener(parameter);
  return g_trackOpen != nullptr;
}

int ZarvoSetSoundSystemEx(ZarvoSoundOpenerEx opener, void *parameter, void *second)
{
  if (!opener)
    return 0;
  ZarvoInitGlobalLocks();
  PlatMutexGuard guard(ZarvoSoundSystemLock());
  if (!g_opener && !g_openerEx) {
    g_openerEx = opener;
  } else if (opener != g_openerEx) {
    if (g_openTracks)
      return 0;
    g_openerEx = opener;
  }
  g_trackOpen = opener(parameter, second);
  return g_trackOpen != nullptr;
}

int ZarvoSetSoundOn(HZARVO h, int on)
{
  return h ? ZarvoSoundSwitch(h, on) : 0;
}

void ZarvoSetPan(HZARVO h, int32_t id, uint32_t pan)
{
  if (!h)
    return;
  for (uint32_t j = 0; j < h->openedTracks; ++j) {
    ZarvoSoundTrack &t = h->tracks[j];
    if (int32_t(h->trackIds[h->selectedTracks[j]]) != id)
      continue;
    if (t.callbacks.pan) {
      ZarvoLockSound(h);
      t.callbacks.pan(&t, pan);
      ZarvoUnlockSound(h);
    }
    return;
  }
}

// Fills a matrix of speaker rows, each with one entry for mono or two for stereo. With speakers 0
// and 1 on a stereo track, the first volume goes to m[0] and the second to m[3], so each channel
// feeds its own speaker.
void ZarvoSetSpeakerVolumes(HZARVO h, int32_t id, const uint32_t *speakers,
                            const uint32_t *volumes, uint32_t count)
{
  if (!h)
    return;
  ZarvoSoundTrack *t = nullptr;
  for (uint32_t j = 0; j < h->openedTracks && !t; ++j)
    if (int32_t(h->trackIds[h->selectedTracks[j]]) == id)
      t = &h->tracks[j];
  if (!t || !t->callbacks.speakerVolumes)
    return;
  const uint32_t n = count < 8 ? count : 8;
  // Volumes the caller did not give count as unity.
  float v[8];
  // 32768 is 1.0, so 16384 gives 0.5, and 65536 or more is held at 2.0.
  for (uint32_t j = 0; j < 8; ++j)
    v[j] = volumes && j < n ? (volumes[j] < 0x10000 ? float(volumes[j]) / 32768.0f : 2.0f) : 1.0f;
  float m[16] = {};
  const uint32_t channels = t->channels == 2 ? 2 : 1;
  const uint32_t s = channels == 2 ? 1 : 0;
  if (speakers) {
    for (uint32_t j = 0; j < n; ++j)
      if (speakers[j] < 8)
        m[(speakers[j] << s) + (j & (channels - 1))] = v[j];
  } else {
    // Row n, the number of volumes given, picks which volume each speaker in kSpeaker takes. The
    // limit of 8 on n keeps it inside the nine rows.
    static const uint8_t kPick[9][5] = {
        {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 1, 0, 1},
        {1, 4, 4, 4, 4}, {1, 4, 5, 4, 5}, {1, 4, 5, 6, 6}, {1, 4, 5, 6, 7}};
    static const uint8_t kSpeaker[5] = {1, 4, 5, 6, 7};
    static const uint8_t kChannel[5] = {1, 0, 1, 0, 1};
    m[0] = v[0];
    for (uint32_t sp = 2; sp <= 3; ++sp) {
      if (s) {
        m[(sp << 1)] = v[sp] * 0.5f;
        m[(sp << 1) + 1] = v[sp] * 0.5f;
      } else {
        m[sp] = v[sp];
      }
    }
    for (uint32_t k = 0; k < 5; ++k)
      m[(kSpeaker[k] << s) + (s ? kChannel[k] : 0)] = v[kPick[n][k]];
  }
  uint32_t rows = 8;
  if (h->speakerCount && h->speakerCount < rows)
    rows = h->speakerCount;
  ZarvoLockSound(h);
  t->callbacks.speakerVolumes(t, m, rows);
  ZarvoUnlockSound(h);
}

uint32_t ZarvoOpenSoundTrackCount()
{
  ZarvoInitGlobalLocks();
  PlatMutexGuard guard(ZarvoSoundSystemLock());
  return g_openTracks;
}

int ZarvoSoundThreadRunning(uint32_t *waitMs)
{
  if (waitMs)
    *waitMs = g_waitMs;
  return PlatAtomicLoad32(&g_running);
}

uint64_t ZarvoSoundThreadCpuMs()
{
  FILETIME created, exited, kernel, user;
  if (!g_threadQuery || !GetThreadTimes(g_threadQuery, &created, &exited, &kernel, &user))
    return 0;
  const uint64_t k = (uint64_t(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
  const uint64_t u = (uint64_t(user.dwHighDateTime) << 32) | user.dwLowDateTime;
  // Thread times count units of 100 ns, so 10000 of them make a millisecond.
  return (k + u) / 10000;
}
