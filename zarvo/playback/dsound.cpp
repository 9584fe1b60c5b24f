// DirectSound output: one looping secondary buffer per track, kept ahead of the play cursor by
// polling the device's cursors; silence goes in when the service fell behind.
#include "zarvo/playback/soundout.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>

namespace {

// Streams a track's sound into a looping buffer whose positions are byte offsets modulo
// bufferBytes. SoundOutOpenDirectSound checks that a device can be had and returns OpenTrack,
// which creates the buffer and installs the callbacks. Ready works out how many bytes may be
// written (budget), GetSpace locks them and Commit unlocks them and advances offset; the Commit
// that uses up the initial budget starts playback. Tracks share one reference-counted device, and
// buffer calls go through the g_ops table.
struct DsTrack {
  void *buffer;
  uint32_t bufferBytes, fragment, rate, channels;
  uint32_t volume, pan;
  uint32_t playing, paused;
  uint32_t offset, budget, initialFill;
  uint32_t lastPlay, lastWrite, maxFree;
  uint32_t lastCheck, stallLimit, playStart;
  uint32_t measureOn;
  SoundOutMeasure measure;
  void *region1, *region2;
  uint32_t bytes1, bytes2;
};

// kGap is the number of bytes kept free between the write offset and the play cursor; it is also
// the largest movement ReadCursors accepts as steady.
enum : uint32_t { kGap = 1024, kCheckMs = 12 };

// ---------------------------------------------------------------------------------------------
// The system's DirectSound

typedef HRESULT(WINAPI *DirectSoundCreateFn)(LPCGUID, LPDIRECTSOUND *, LPUNKNOWN);
HMODULE g_module;
DirectSoundCreateFn g_create;
HWND g_window;

struct WindowSearch {
  DWORD process;
  HINSTANCE module;
  HWND own, first;
};

// Returning TRUE keeps the enumeration going, so "first" is the first window of the process and
// "own" is the last match that belongs to the main module.
BOOL CALLBACK VisitWindow(HWND w, LPARAM arg)
{
  WindowSearch *s = reinterpret_cast<WindowSearch *>(arg);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != s->process)
    return TRUE;
  if (!s->first)
    s->first = w;
  if (!(GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) &&
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(w, GWLP_HINSTANCE)) == s->module)
    s->own = w;
  return TRUE;
}

HWND CooperativeWindow()
{
  if (g_window && IsWindow(g_window))
    return g_window;
  WindowSearch s = {GetCurrentProcessId(), GetModuleHandleW(nullptr), nullptr, nullptr};
  EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&s));
  HWND w = s.own ? s.own : s.first;
  if (w) {
    g_window = w;
    return w;
  }
  // These fallbacks are not stored in g_window, so the next call searches again for a window of
  // the process.
  w = GetActiveWindow();
  return w ? w : GetDesktopWindow();
}

int RealCreateDevice(void **device)
{
  if (!g_module) {
    // The error mode is process-wide, so the old value is put back right after the load.
    UINT old = SetErrorMode(0x8000);
    g_module = LoadLibraryA("DSOUND.DLL");
    SetErrorMode(old);
    if (g_module)
      g_create = reinterpret_cast<DirectSoundCreateFn>(
          reinterpret_cast<void *>(GetProcAddress(g_module, "DirectSoundCreate")));
  }
  if (!g_create)
    return 0;
  LPDIRECTSOUND ds = nullptr;
  if (FAILED(g_create(nullptr, &ds, nullptr)) || !ds)
    return 0;
  *device = ds;
  // 2 means the priority level was granted, which setting the primary buffer's format requires; 1
  // is a usable device without it.
  return SUCCEEDED(ds->SetCooperativeLevel(CooperativeWindow(), DSSCL_PRIORITY)) ? 2 : 1;
}

void RealReleaseDevice(void *device)
{
  static_cast<LPDIRECTSOUND>(device)->Release();
}

void *RealCreateBuffer(void *device, uint32_t bytes, uint32_t rate, uint32_t channels, int primary)
{
  WAVEFORMATEX f;
  SoundOutPcm16(&f, rate, channels);
  DSBUFFERDESC d = {};
  d.dwSize = 24;
  d.dwFlags = primary ? DSBCAPS_PRIMARYBUFFER : 0x180E0;
  // DirectSound wants a primary buffer described with zero size and no format; the format is set
  // afterwards through SetFormat.
  d.dwBufferBytes = primary ? 0 : bytes;
  d.lpwfxFormat = primary ? nullptr : &f;
  LPDIRECTSOUNDBUFFER b = nullptr;
  if (FAILED(static_cast<LPDIRECTSOUND>(device)->CreateSoundBuffer(&d, &b, nullptr)) || !b)
    return nullptr;
  if (primary) {
    b->SetFormat(&f);
    b->Play(0, 0, DSBPLAY_LOOPING);
  }
  return b;
}

LPDIRECTSOUNDBUFFER Buf(void *b)
{
  return static_cast<LPDIRECTSOUNDBUFFER>(b);
}

void RealRelease(void *b)
{
  Buf(b)->Release();
}

int RealGetPosition(void *b, uint32_t *play, uint32_t *write)
{
  DWORD p = 0, w = 0;
  if (FAILED(Buf(b)->GetCurrentPosition(&p, &w)))
    return 0;
  *play = p;
  *write = w;
  return 1;
}

int RealLock(void *b, uint32_t offset, uint32_t bytes, void **p1, uint32_t *n1, void **p2,
             uint32_t *n2)
{
  DWORD a = 0, c = 0;
  HRESULT hr = Buf(b)->Lock(offset, bytes, p1, &a, p2, &c, 0);
  // A lost buffer gets its own result, -1, because callers can restore it and try again, while 0
  // is final.
  if (hr == DSERR_BUFFERLOST)
    return -1;
  if (FAILED(hr))
    return 0;
  *n1 = a;
  *n2 = c;
  return 1;
}

void RealUnlock(void *b, void *p1, uint32_t n1, void *p2, uint32_t n2)
{
  Buf(b)->Unlock(p1, n1, p2, n2);
}

int RealPlay(void *b)
{
  HRESULT hr = Buf(b)->Play(0, 0, DSBPLAY_LOOPING);
  return hr == DSERR_BUFFERLOST ? -1 : SUCCEEDED(hr) ? 1 : 0;
}

void RealStop(void *b) { Buf(b)->Stop(); }
void RealSetPosition(void *b, uint32_t p) { Buf(b)->SetCurrentPosition(p); }
void RealRestore(void *b) { Buf(b)->Restore(); }
void RealSetFrequency(void *b, uint32_t r) { Buf(b)->SetFrequency(r); }
void RealSetPan(void *b, int32_t p) { Buf(b)->SetPan(p); }
void RealSetVolume(void *b, int32_t v) { Buf(b)->SetVolume(v); }

const SoundOutDsOps kSystemOps = {RealCreateDevice, RealReleaseDevice, RealCreateBuffer,
                                  RealRelease,      RealGetPosition,   RealLock,
                                  RealUnlock,       RealPlay,          RealStop,
                                  RealSetPosition,  RealRestore,       RealSetFrequency,
                                  RealSetPan,       RealSetVolume};

// ---------------------------------------------------------------------------------------------
// Process-wide state, used under the library's sound-system lock

const SoundOutDsOps *g_ops = &kSystemOps;
void *g_device;
uint32_t g_refs;
uint32_t g_tracks;
// Set when a new device allows a primary buffer; the next OpenTrack creates it in that track's
// format.
uint32_t g_primaryPending;
void *g_primary;

int TakeDevice()
{
  // Only the first reference creates the device; later ones just count, and each needs a matching
  // ReleaseDevice.
  if (g_refs) {
    ++g_refs;
    return 1;
  }
  int r = g_ops->createDevice(&g_device);
  if (!r)
    return 0;
  g_primaryPending = r == 2 && !g_primary;
  g_refs = 1;
  return 1;
}

void ReleaseDevice()
{
  if (!g_refs || --g_refs)
    return;
  // The primary buffer belongs to the device, so it goes first, once the last reference is
  // dropped.
  if (g_primary) {
    g_ops->release(g_primary);
    g_primary = nullptr;
  }
  g_ops->releaseDevice(g_device);
  g_device = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Per track

DsTrack *Ds(ZarvoSoundTrack *t)
{
  return SoundOutPrivate<DsTrack>(t);
}

// Bytes from one position forward to another across the wrap. With 106496 bytes, from 100000 to
// 2000 is 8496. Equal positions give 0, so a completely full and a completely empty buffer look
// alike.
uint32_t Distance(const DsTrack *d, uint32_t from, uint32_t to)
{
  return (to + d->bufferBytes - from) % d->bufferBytes;
}

void Apply(DsTrack *d)
{
  g_ops->setFrequency(d->buffer, d->rate);
  g_ops->setPan(d->buffer, SoundOutDsPan(d->pan));
  g_ops->setVolume(d->buffer, SoundOutDsAttenuation(d->volume));
}

// Writes bytes of silence at offset (wrapping); 0 when the buffer could not be locked.
int Silence(DsTrack *d, uint32_t offset, uint32_t bytes)
{
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  int r = g_ops->lock(d->buffer, offset, bytes, &p1, &n1, &p2, &n2);
  // A lost buffer has to be restored before it can be locked, and gets one retry.
  if (r == -1) {
    g_ops->restore(d->buffer);
    r = g_ops->lock(d->buffer, offset, bytes, &p1, &n1, &p2, &n2);
  }
  if (r != 1)
    return 0;
  if (p1)
    std::memset(p1, 0, n1);
  if (p2)
    std::memset(p2, 0, n2);
  g_ops->unlock(d->buffer, p1, n1, p2, n2);
  return 1;
}

// Reads until two successive readings lie less than kGap apart on both cursors, or more than 2 ms
// have passed. A failed read leaves the previous values in place, so it counts as no movement.
void ReadCursors(DsTrack *d, uint32_t *play, uint32_t *write)
{
  uint32_t p0 = d->lastPlay, w0 = d->lastWrite;
  g_ops->getPosition(d->buffer, &p0, &w0);
  const uint32_t begin = ZarvoNow();
  for (;;) {
    uint32_t p1 = p0, w1 = w0;
    g_ops->getPosition(d->buffer, &p1, &w1);
    const bool steady = Distance(d, p0, p1) < kGap && Distance(d, w0, w1) < kGap;
    p0 = p1;
    w0 = w1;
    if (steady || ZarvoNow() - begin > 2)
      break;
  }
  *play = p0;
  *write = w0;
}

void StartPlayback(DsTrack *d)
{
  d->playing = 1;
  uint32_t begin = ZarvoNow();
  // The sleep is longer than the 3 ms allowed, so a lost buffer normally gets one retry.
  while (g_ops->play(d->buffer) == -1 && ZarvoNow() - begin <= 3) {
    PlatSleep(10);
    g_ops->restore(d->buffer);
  }
  d->playStart = ZarvoNow();
  uint32_t moved = d->playStart, plays = 0, last = ~0u;
  for (uint32_t round = 0; round < 1000; ++round) {
    uint32_t play = 0, write = 0;
    g_ops->getPosition(d->buffer, &play, &write);
    // Waits until the play cursor is seen in the first fragment. A cursor that stands still
    // elsewhere for more than 50 ms gets another play call, twice at most, and the round limit
    // ends the wait in any case.
    if (play < d->fragment)
      break;
    const uint32_t now = ZarvoNow();
    if (play != last) {
      last = play;
      moved = now;
    } else if (now - moved > 50) {
      if (plays++ >= 2)
        break;
      g_ops->play(d->buffer);
      moved = now;
    }
    PlatSleep(1);
  }
  d->lastCheck = ZarvoNow();
}

// Returns 1 when the caller may write. Before playback starts that is the initial fill; afterwards
// the cursors decide. Each underrun adds silence and takes another round, and after four rounds
// the call gives up with 0.
int Ready(ZarvoSoundTrack *t)
{
  DsTrack *d = Ds(t);
  if (d->paused || !t->soundOn)
    return 0;
  if (!d->playing)
    return 1;
  bool fresh = false;
  for (uint32_t round = 0; round < 4; ++round) {
    const uint32_t now = ZarvoNow();
    uint32_t play = d->lastPlay, write = d->lastWrite;
    if (fresh || now - d->lastCheck > kCheckMs)
      ReadCursors(d, &play, &write);
    fresh = false;
    const uint32_t playAdvance = Distance(d, d->lastPlay, play);
    const uint32_t writeAdvance = Distance(d, d->lastWrite, write);
    const uint32_t spread = playAdvance > writeAdvance ? playAdvance - writeAdvance : writeAdvance - playAdvance;
    // Both cursors should advance together. If they differ by more than half the buffer, the
    // reading is dropped before it is stored, so the next call still compares with the last
    // accepted one.
    if (spread > d->bufferBytes / 2)
      return 0;
    d->lastPlay = play;
    d->lastWrite = write;
    bool underrun = false;
    // The limit of 570 ms lies just below the 600 ms the buffer holds. After a longer gap the
    // cursors may have gone round once, which Distance cannot show, so the old sound is wiped and
    // writing resumes at the write cursor.
    if (now - d->lastCheck >= d->stallLimit) {
      Silence(d, 0, d->bufferBytes);
      d->offset = write;
      underrun = true;
    } else if (d->measureOn && writeAdvance) {
      SoundOutMeasureFeed(t, &d->measure, writeAdvance, now, d->playing != 0, d->playStart, 4800,
                          1200);
    }
    d->lastCheck = now;
    if (!underrun) {
      const uint32_t into = Distance(d, play, d->offset);
      // Bytes between the play and write cursors are already committed to the device. With play
      // 1000, write 5000 and offset 3000, the sound ended inside that zone, so offset jumps to
      // 5000.
      if (into > 0 && into < Distance(d, play, write)) {
        d->offset = write;
        underrun = true;
      }
    }
    if (!underrun) {
      uint32_t free = Distance(d, d->offset, play);
      // Stopping kGap short keeps offset from catching up with the play cursor, and the mask keeps
      // whole 4-byte units. Offset 20000 and play 50000 give 30000 - 1024 = 28976 bytes.
      free = free < kGap ? 0 : (free - kGap) & ~3u;
      // New writing waits for a whole fragment, but an unfinished budget may go on in smaller
      // pieces.
      if (free < d->fragment && (d->budget == 0 || free == 0))
        return 0;
      // At maxFree or above, almost nothing is left to play, which is handled as an underrun.
      if (free < d->maxFree) {
        d->budget = free;
        return 1;
      }
    }
    // The device played past the sound: two fragments of silence restart it from here.
    t->underrun = 1;
    // At 44100 Hz stereo this is 2 * 8960 = 17920 bytes, about 100 ms of lead.
    Silence(d, d->offset, 2 * d->fragment);
    d->offset = (d->offset + 2 * d->fragment) % d->bufferBytes;
    d->budget = 0;
    // The cursors kept moving during the locking, so the next round must read them anew.
    fresh = true;
  }
  return 0;
}

int GetSpace(ZarvoSoundTrack *t, uint8_t **area, uint32_t *bytes)
{
  DsTrack *d = Ds(t);
  if (!d->budget)
    return 0;
  int r = 0;
  for (uint32_t round = 0; round < 3; ++round) {
    // Only the first region is handed out. With offset 100000 and budget 28976 in 106496 bytes it
    // holds 6496; the other 22480 come with the next call, after Commit has wrapped offset to 0.
    // The lock stays held until Commit.
    r = g_ops->lock(d->buffer, d->offset, d->budget, &d->region1, &d->bytes1, &d->region2,
                    &d->bytes2);
    if (r != -1)
      break;
    PlatSleep(10);
    g_ops->restore(d->buffer);
  }
  if (r != 1 || !d->region1) {
    d->region1 = d->region2 = nullptr;
    return 0;
  }
  *area = static_cast<uint8_t *>(d->region1);
  *bytes = d->bytes1;
  return 1;
}

int Commit(ZarvoSoundTrack *t, uint32_t n)
{
  if (!t)
    return 1;
  DsTrack *d = Ds(t);
  if (!d->buffer)
    return 1;
  if (n > d->bytes1)
    n = d->bytes1;
  d->offset = (d->offset + n) % d->bufferBytes;
  d->budget = d->budget > n ? d->budget - n : 0;
  // Passing n and 0 tells DirectSound how much of each region was really written.
  if (d->region1)
    g_ops->unlock(d->buffer, d->region1, n, d->region2, 0);
  d->region1 = d->region2 = nullptr;
  // Playback begins only when the initial fill is complete; if the track is paused by then, Pause
  // starts it on resume.
  if (!d->playing && !d->budget && !d->paused)
    StartPlayback(d);
  return 1;
}

void Volume(ZarvoSoundTrack *t, uint32_t v)
{
  DsTrack *d = Ds(t);
  d->volume = v < 0x7fff ? v : 0x7fff;
  Apply(d);
}

void Pan(ZarvoSoundTrack *t, uint32_t p)
{
  DsTrack *d = Ds(t);
  d->pan = p < 0x10000 ? p : 0x10000;
  Apply(d);
}

void ResetMeasure(ZarvoSoundTrack *t, DsTrack *d)
{
  d->measure = SoundOutMeasure{};
  t->speed = 0x10000;
}

int Pause(ZarvoSoundTrack *t, int pause)
{
  DsTrack *d = Ds(t);
  if (pause) {
    if (d->playing)
      g_ops->stop(d->buffer);
    d->paused = 1;
  } else {
    ResetMeasure(t, d);
    if (d->playing) {
      g_ops->play(d->buffer);
      // Without this, the time spent paused would look like a stall to Ready and wipe the buffer.
      d->lastCheck = ZarvoNow();
    } else if (!d->budget) {
      StartPlayback(d);
    }
    d->paused = 0;
  }
  return int(d->paused);
}

int OnOff(ZarvoSoundTrack *t, int on)
{
  DsTrack *d = Ds(t);
  if (on && !t->soundOn) {
    // Switching on begins again like a fresh track: nothing plays until initialFill bytes are
    // committed from offset 0.
    d->playing = 0;
    d->budget = d->initialFill;
    d->offset = 0;
    ResetMeasure(t, d);
    t->soundOn = 1;
  } else if (!on && t->soundOn) {
    g_ops->stop(d->buffer);
    g_ops->setPosition(d->buffer, 0);
    Silence(d, 0, d->bufferBytes);
    t->soundOn = 0;
  }
  return int(t->soundOn);
}

void Close(ZarvoSoundTrack *t)
{
  DsTrack *d = Ds(t);
  // The cleared pointer marks a closed track, so a second call cannot drop the device reference
  // twice.
  if (!d->buffer)
    return;
  g_ops->stop(d->buffer);
  d->paused = 1;
  g_ops->release(d->buffer);
  d->buffer = nullptr;
  --g_tracks;
  ReleaseDevice();
}

int OpenTrack(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels, uint32_t, HZARVO h)
{
  std::memset(t, 0, sizeof(*t));
  if (!TakeDevice())
    return 0;
  DsTrack *d = Ds(t);
  d->rate = rate ? rate : 44100;
  d->channels = channels == 2 ? 2 : 1;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // For example, 22050 Hz is measured on a machine with several processors, while 48000 Hz is not.
  d->measureOn = d->rate != 44100 && d->rate != 12000 && d->rate != 24000 && d->rate != 32000 &&
                 d->rate != 48000 && info.dwNumberOfProcessors > 1;
  const uint32_t perSecond = d->rate * d->channels * 2;
  // 600 ms rounded up to 1024 bytes: 44100 Hz stereo is 176400 bytes a second, so 105840 becomes
  // 106496. The fragment, 50 ms rounded up to 256, goes from 8820 to 8960.
  d->bufferBytes = uint32_t((uint64_t(perSecond) * 600 / 1000 + 1023) & ~1023ull);
  d->fragment = uint32_t((uint64_t(perSecond) * 50 / 1000 + 255) & ~255ull);
  d->maxFree = uint32_t(uint64_t(d->bufferBytes) * 95 / 100);
  const uint32_t total = SoundOutTotalBytes(h, perSecond);
  // A sound shorter than the buffer could never use up a full budget, and playback would not
  // start, so its own length is taken.
  d->initialFill = h && h->rateNumerator && h->rateDivisor && total < d->bufferBytes ? total : d->bufferBytes;
  d->stallLimit = 570;
  d->volume = 0x7fff;
  d->pan = 0x7fff;
  if (g_primaryPending) {
    g_primaryPending = 0;
    g_primary = g_ops->createBuffer(g_device, 0, d->rate, d->channels, 1);
  }
  d->buffer = g_ops->createBuffer(g_device, d->bufferBytes, d->rate, d->channels, 0);
  if (!d->buffer) {
    // The reference from TakeDevice must be returned, since Close will not run for a track that
    // failed to open.
    ReleaseDevice();
    return 0;
  }
  Apply(d);
  // With a short initialFill the rest of the buffer is played too, so it must hold silence.
  Silence(d, 0, d->bufferBytes);
  ++g_tracks;
  d->budget = d->initialFill;
  t->outputRate = d->rate;
  t->channels = d->channels;
  t->serviceThreshold = d->fragment;
  t->latency = 0;
  t->soundOn = 1;
  t->speed = 0x10000;
  t->callbacks = {Ready, GetSpace, Commit, Volume, Pan, Pause, OnOff, Close, nullptr};
  return 1;
}

// Attenuation in hundredths of a decibel, for steps of 32, 256 and 2048. The 17th entry is the
// upper end for interpolation, and it equals entry 2 of the next row, so the curve has no jump at
// 512 or 4096.
const int16_t kAttenuation[3][17] = {
    {-10000, -10000, -9030, -8443, -8027, -7704, -7440, -7217, -7023, -6853, -6700, -6562, -6437,
     -6321, -6213, -6113, -6020},
    {-10000, -7023, -6020, -5433, -5017, -4694, -4430, -4206, -4013, -3843, -3690, -3552, -3426,
     -3310, -3203, -3103, -3010},
    {-10000, -4013, -3010, -2423, -2006, -1683, -1419, -1196, -1003, -832, -680, -542, -416, -300,
     -193, -93, 0}};

}  // namespace

int32_t SoundOutDsAttenuation(uint32_t v)
{
  if (v > 0x7fff)
    v = 0x7fff;
  const uint32_t table = v < 512 ? 0 : v < 4096 ? 1 : 2;
  const uint32_t shift = table == 0 ? 5 : table == 1 ? 8 : 11;
  const uint32_t step = 1u << shift, i = v >> shift;
  const int16_t *e = kAttenuation[table];
  // Linear interpolation with rounding. For v = 5000: row 2, i = 2, remainder 904, so -3010 +
  // ((587 * 904 + 1024) >> 11) = -2751. The top value 0x7fff gives 0, full volume.
  return e[i] + ((int32_t(e[i + 1] - e[i]) * int32_t(v - i * step) + int32_t(step / 2)) >> shift);
}

int32_t SoundOutDsPan(uint32_t pan)
{
  // Maps 0, 0x8000 and 0x10000 to -10000, 0 and 10000. The initial 0x7fff also gives 0, because
  // the division truncates.
  return (int32_t(pan) - 0x8000) * 10000 / 32768;
}

// Null selects the system's functions again. Change the table only while no device is held,
// because objects are released through whichever table is current.
void SoundOutDirectSoundUseOps(const SoundOutDsOps *ops)
{
  g_ops = ops ? ops : &kSystemOps;
}

ZarvoTrackOpenFn SoundOutOpenDirectSound(void *)
{
  if (!TakeDevice())
    return nullptr;
  // The device was only needed as a test; OpenTrack takes its own reference.
  ReleaseDevice();
  return OpenTrack;
}
