// XAudio2 outputs: every track plays through its own source voice into one shared mastering
// voice. Three back ends serve XAudio2 2.9, 2.8 and 2.7; the chooser keeps the first that works.
#include "zarvo/playback/soundout.h"

#include <windows.h>
#include <objbase.h>
#include <xaudio2.h>

#include <cstring>

namespace {

// Plays each track through an XAudio2 source voice fed from sixteen fragments of the track's own
// memory. An opener fills one back end slot with engine and mastering voice, stores the matching
// call table in g_ops and returns OpenTrack, which copies that table into the track. After that
// Ready, GetSpace and Commit run in turn: Ready checks the queue for room, GetSpace hands out the
// fragment, and Commit submits it or keeps collecting until the threshold is reached. Tracks of
// one file are started together by the last opened track.
enum : uint32_t { kBuffers = 16 };

struct XaTrack {
  HZARVO handle;
  // Kept per track, so a later opener that changes g_ops does not redirect voices already made.
  const SoundOutXaOps *ops;
  uint32_t volume, pan;
  uint32_t playing, paused;
  int32_t current, last;
  uint32_t queued, threshold, total, fragment, speakers;
  void *voice;
  uint8_t *buffers;
  uint32_t matrixGiven;
  // Room for eight rows of two floats, the most SpeakerVolumes copies.
  float matrix[16];
};

XaTrack *Xa(ZarvoSoundTrack *t)
{
  return SoundOutPrivate<XaTrack>(t);
}

// ---------------------------------------------------------------------------------------------
// Back ends

struct Backend {
  HMODULE module;
  void *engine;  // IXAudio2 (2.8, 2.9) or IXAudio27
  void *master;
  // Set only when the engine and mastering voice were created here; objects passed in by the
  // caller are left alone by DropBackend.
  uint32_t own;
  uint32_t speakers;
};

Backend g_backends[3];  // 2.9, 2.8, 2.7
const SoundOutXaOps *g_ops;
uint32_t g_chosen;

// The type parameter matters because the 2.7 voice has its own interface; calling it through the
// newer one would reach the wrong methods.
template <typename Voice> struct VoiceCalls {
  static void Destroy(void *v) { static_cast<Voice *>(v)->DestroyVoice(); }
  static void Start(void *v) { static_cast<Voice *>(v)->Start(0, XAUDIO2_COMMIT_NOW); }
  static void Stop(void *v) { static_cast<Voice *>(v)->Stop(0, XAUDIO2_COMMIT_NOW); }
  static int Submit(void *v, const uint8_t *data, uint32_t bytes)
  {
    XAUDIO2_BUFFER b = {};
    b.AudioBytes = bytes;
    // XAudio2 reads the data in place, so the fragment must stay allocated and unchanged until its
    // buffer leaves the queue.
    b.pAudioData = data;
    return SUCCEEDED(static_cast<Voice *>(v)->SubmitSourceBuffer(&b, nullptr));
  }
  static void ChannelVolumes(void *v, uint32_t n, const float *volumes)
  {
    static_cast<Voice *>(v)->SetChannelVolumes(n, volumes, XAUDIO2_COMMIT_NOW);
  }
};

int32_t Queued29(void *v)
{
  XAUDIO2_VOICE_STATE s = {};
  // GetState returns no error code. The preset value survives if the call fills in nothing, and is
  // then reported as -1.
  s.BuffersQueued = ~0u;
  static_cast<IXAudio2SourceVoice *>(v)->GetState(&s, XAUDIO2_VOICE_NOSAMPLESPLAYED);
  return s.BuffersQueued == ~0u ? -1 : int32_t(s.BuffersQueued);
}

int32_t Queued27(void *v)
{
  XAUDIO2_VOICE_STATE s = {};
  s.BuffersQueued = ~0u;
  // The 2.7 call takes no flags, which is why it needs a function of its own.
  static_cast<IXAudio27SourceVoice *>(v)->GetState(&s);
  return s.BuffersQueued == ~0u ? -1 : int32_t(s.BuffersQueued);
}

template <int B> int CreateVoice(void **voice, uint32_t rate, uint32_t channels)
{
  const Backend &b = g_backends[B];
  if (!b.engine)
    return 0;
  WAVEFORMATEX f;
  SoundOutPcm16(&f, rate, channels);
  IXAudio2SourceVoice *v = nullptr;
  HRESULT hr;
  // B is the slot, and 2 means XAudio2 2.7. There v is only a carrier for the pointer: it leaves
  // as void and VoiceCalls casts it back to the 2.7 type.
  if (B == 2)
    hr = static_cast<IXAudio27 *>(b.engine)->CreateSourceVoice(&v, &f, XAUDIO2_VOICE_NOPITCH, 1.0f,
                                                               nullptr, nullptr, nullptr);
  else
    hr = static_cast<IXAudio2 *>(b.engine)->CreateSourceVoice(&v, &f, XAUDIO2_VOICE_NOPITCH, 1.0f,
                                                              nullptr, nullptr, nullptr);
  if (FAILED(hr) || !v)
    return 0;
  *voice = v;
  return 1;
}

template <int B> uint32_t Speakers()
{
  return g_backends[B].speakers;
}

template <int B, typename Voice>
void OutputMatrix(void *v, uint32_t sourceChannels, uint32_t speakers, const float *m)
{
  static_cast<Voice *>(v)->SetOutputMatrix(static_cast<IXAudio2Voice *>(g_backends[B].master),
                                           sourceChannels, speakers, m, XAUDIO2_COMMIT_NOW);
}

template <int B, typename Voice> const SoundOutXaOps *Ops()
{
  // Static, because tracks hold on to the pointer for as long as they live.
  static const SoundOutXaOps ops = {Speakers<B>,
                                    CreateVoice<B>,
                                    VoiceCalls<Voice>::Destroy,
                                    VoiceCalls<Voice>::Start,
                                    VoiceCalls<Voice>::Stop,
                                    VoiceCalls<Voice>::Submit,
                                    B == 2 ? Queued27 : Queued29,
                                    VoiceCalls<Voice>::ChannelVolumes,
                                    OutputMatrix<B, Voice>};
  return &ops;
}

void DropBackend(Backend &b, bool v27)
{
  if (!b.own)
    return;
  // The mastering voice belongs to the engine and has to go before the engine is released. The
  // module stays loaded for the next open.
  if (b.master)
    static_cast<IXAudio2Voice *>(b.master)->DestroyVoice();
  if (b.engine) {
    if (v27)
      static_cast<IXAudio27 *>(b.engine)->Release();
    else
      static_cast<IXAudio2 *>(b.engine)->Release();
  }
  b.master = b.engine = nullptr;
  b.own = 0;
}

HMODULE LoadQuietly(const char *name)
{
  // The error mode is shared by the whole process, so the old one is put back right after the
  // load.
  UINT old = SetErrorMode(0x8000);
  HMODULE m = LoadLibraryA(name);
  SetErrorMode(old);
  return m;
}

typedef HRESULT(WINAPI *XAudio2CreateFn)(IXAudio2 **, UINT32, XAUDIO2_PROCESSOR);

// 2.9 (slot 0) and 2.8 (slot 1): XAudio2Create from the module.
bool OpenModern(int slot, void *engine, void *master)
{
  Backend &b = g_backends[slot];
  // Releases an engine made by an earlier open of this slot before its pointers are overwritten.
  DropBackend(b, false);
  if (engine) {
    b.engine = engine;
    b.master = master;
  } else {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!b.module) {
      // For 2.9 the redistributable DLL is preferred and the system's own is the fallback; 2.8 has
      // just the one name.
      b.module = slot == 0 ? LoadQuietly("xaudio2_9redist.dll") : nullptr;
      if (!b.module)
        b.module = LoadQuietly(slot == 0 ? "xaudio2_9.dll" : "xaudio2_8.dll");
    }
    if (!b.module)
      return false;
    XAudio2CreateFn create = reinterpret_cast<XAudio2CreateFn>(
        reinterpret_cast<void *>(GetProcAddress(b.module, "XAudio2Create")));
    IXAudio2 *x = nullptr;
    if (!create || FAILED(create(&x, 0, XAUDIO2_PROCESSOR(1))) || !x)
      return false;
    IXAudio2MasteringVoice *m = nullptr;
    if (FAILED(x->CreateMasteringVoice(&m, 0, 0, 0, nullptr, nullptr, AUDIO_STREAM_CATEGORY(6))) || !m) {
      // Without a mastering voice the engine is of no use, so it is released and the slot stays
      // empty.
      x->Release();
      return false;
    }
    b.engine = x;
    b.master = m;
    b.own = 1;
  }
  XAUDIO2_VOICE_DETAILS d = {};
  if (b.master)
    static_cast<IXAudio2MasteringVoice *>(b.master)->GetVoiceDetails(&d);
  // Stays 0 when the caller passed an engine without a mastering voice, and the open then fails.
  b.speakers = d.InputChannels;
  return b.engine && b.master;
}

// XAudio2 2.7 is created as a COM object, so it needs a class and an interface id instead of an
// exported create function.
const GUID kClsid27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const GUID kIid27 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};

bool Open27(void *engine, void *master)
{
  Backend &b = g_backends[2];
  DropBackend(b, true);
  IXAudio27 *x = static_cast<IXAudio27 *>(engine);
  if (engine) {
    b.engine = engine;
    b.master = master;
  } else {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!b.module)
      b.module = LoadQuietly("XAudio2_7.DLL");
    if (!b.module)
      return false;
    if (FAILED(CoCreateInstance(kClsid27, nullptr, CLSCTX_INPROC_SERVER, kIid27,
                                reinterpret_cast<void **>(&x))) || !x)
      return false;
    // Unlike an engine from XAudio2Create, this one must be initialized before it can make voices.
    if (FAILED(x->Initialize(0, XAUDIO2_ANY_PROCESSOR))) {
      x->Release();
      return false;
    }
    IXAudio2MasteringVoice *m = nullptr;
    if (FAILED(x->CreateMasteringVoice(&m, 0, 0, 0, 0, nullptr)) || !m) {
      x->Release();
      return false;
    }
    b.engine = x;
    b.master = m;
    b.own = 1;
  }
  XAUDIO2_DEVICE_DETAILS d = {};
  // The 2.7 engine is asked for device 0's format; the speaker count is 0 if that fails.
  b.speakers = x && SUCCEEDED(x->GetDeviceDetails(0, &d)) ? d.OutputFormat.Format.nChannels : 0;
  return b.engine && b.master;
}

// ---------------------------------------------------------------------------------------------
// Per track

void ApplyVolumes(XaTrack *x, uint32_t channels)
{
  if (!x->voice)
    return;
  // Volume 32768 would be a gain of 1. Pan lowers only the opposite side of a stereo track: 49152
  // gives the left (65536 - 49152) / 32768 = 0.5 of the gain, and the right keeps all of it. Mono
  // ignores pan.
  const float gain = float(x->volume) / 32768.0f;
  float v[2] = {gain, gain};
  if (channels == 2) {
    if (x->pan > 0x7fff)
      v[0] = float(65536 - x->pan) / 32768.0f * gain;
    else
      v[1] = float(x->pan) / 32768.0f * gain;
  }
  x->ops->channelVolumes(x->voice, channels, v);
}

void ApplyMatrix(XaTrack *x, uint32_t channels)
{
  // Until a matrix has been given, the voice keeps XAudio2's default speaker mapping.
  if (x->voice && x->matrixGiven)
    x->ops->outputMatrix(x->voice, channels, x->speakers, x->matrix);
}

int MakeVoice(ZarvoSoundTrack *t, XaTrack *x)
{
  const uint32_t s = t->outputRate * t->channels;
  // A fragment is a sixteenth of a second: 48000 Hz stereo gives s = 96000 and 12000 bytes. The
  // threshold is half a second, here 96000 bytes or eight full fragments, unless the whole sound
  // is shorter.
  x->fragment = uint32_t((uint64_t(s & 0xFFFFFFF) * 2000 / 16000 + 31) & ~31ull);
  const uint32_t half = (s + 31) & ~31u;
  x->threshold = x->total < half ? x->total : half;
  x->playing = 0;
  x->queued = 0;
  x->current = x->last = -1;
  // DropVoice leaves this memory in place, so switching the sound on again reuses it.
  if (!x->buffers) {
    x->buffers = static_cast<uint8_t *>(PlatAlloc(x->fragment * kBuffers));
    if (!x->buffers)
      return 0;
  }
  // Priming submits whole fragments, so old sound left behind a short commit would otherwise be
  // heard.
  std::memset(x->buffers, 0, size_t(x->fragment) * kBuffers);
  if (!x->ops->createVoice(&x->voice, t->outputRate, t->channels)) {
    x->voice = nullptr;
    PlatFree(x->buffers);
    x->buffers = nullptr;
    return 0;
  }
  return 1;
}

void DropVoice(XaTrack *x)
{
  if (x->voice)
    x->ops->destroy(x->voice);
  x->voice = nullptr;
}

int Ready(ZarvoSoundTrack *t)
{
  XaTrack *x = Xa(t);
  if (x->paused || !t->soundOn || !x->voice)
    return 0;
  if (x->playing) {
    int32_t q = x->ops->queued(x->voice);
    // A voice that does not answer is treated as full, which makes the caller wait instead of
    // reporting an underrun.
    if (q < 0)
      q = kBuffers;
    // An empty queue while playing means the sound ran out. Priming begins again at fragment 0,
    // but this call still returns 0 and the next one offers it.
    if (q == 0) {
      t->underrun = 1;
      x->playing = 0;
      x->queued = 0;
      x->current = x->last = -1;
      return 0;
    }
    if (q >= int32_t(kBuffers))
      return 0;
  }
  // Buffers play in the order they were submitted, so with fewer than sixteen queued the fragment
  // after last has already been played.
  x->current = (x->last + 1) % int32_t(kBuffers);
  return 1;
}

int GetSpace(ZarvoSoundTrack *t, uint8_t **area, uint32_t *bytes)
{
  XaTrack *x = Xa(t);
  if (x->current < 0 || !x->buffers)
    return 0;
  *area = x->buffers + size_t(x->current) * x->fragment;
  *bytes = x->fragment;
  return 1;
}

int Commit(ZarvoSoundTrack *t, uint32_t n)
{
  if (!t)
    return 1;
  XaTrack *x = Xa(t);
  if (x->current < 0 || !x->voice)
    return 1;
  x->last = x->current;
  // Each commit uses up the offer; another without a new Ready does nothing.
  x->current = -1;
  x->queued += n;
  if (x->playing) {
    x->ops->submit(x->voice, x->buffers + size_t(x->last) * x->fragment, n);
  } else if (x->queued >= x->threshold) {
    x->playing = 1;
    // Submitting does not start a voice. With three tracks, the first two queue their sound and
    // stay silent until the third is primed.
    for (int32_t i = 0; i <= x->last; ++i)
      x->ops->submit(x->voice, x->buffers + size_t(i) * x->fragment, x->fragment);
    // All tracks of a file begin together once its last track is primed.
    HZARVO h = x->handle;
    if (h && h->openedTracks && t == &h->tracks[h->openedTracks - 1]) {
      for (uint32_t j = 0; j < h->openedTracks; ++j) {
        XaTrack *o = Xa(&h->tracks[j]);
        // A paused track is left out here and started by Pause when it resumes.
        if (o->voice && !o->paused)
          o->ops->start(o->voice);
      }
    } else if (!h || !h->openedTracks) {
      x->ops->start(x->voice);
    }
  }
  return 1;
}

void Volume(ZarvoSoundTrack *t, uint32_t v)
{
  XaTrack *x = Xa(t);
  // Maps 0..65535 to 0..65534: 32767 gives 32767, a gain just under 1, and the top of the range
  // nearly doubles the sound.
  x->volume = uint32_t((uint64_t(v + 1 < 65536 ? v + 1 : 65536) * 0x7fff) >> 15);
  ApplyVolumes(x, t->channels);
}

void Pan(ZarvoSoundTrack *t, uint32_t p)
{
  XaTrack *x = Xa(t);
  x->pan = p < 65536 ? p : 65536;
  ApplyVolumes(x, t->channels);
}

int Pause(ZarvoSoundTrack *t, int pause)
{
  XaTrack *x = Xa(t);
  if (pause) {
    // Stopping keeps the queued buffers, so a later start goes on from the same place.
    if (x->voice)
      x->ops->stop(x->voice);
    x->paused = 1;
  } else {
    if (x->voice)
      x->ops->start(x->voice);
    x->paused = 0;
  }
  return int(x->paused);
}

int OnOff(ZarvoSoundTrack *t, int on)
{
  XaTrack *x = Xa(t);
  if (on && !t->soundOn) {
    if (MakeVoice(t, x)) {
      // A new voice knows nothing of earlier settings, so volume, pan and matrix are applied again
      // before the track counts as on.
      ApplyVolumes(x, t->channels);
      ApplyMatrix(x, t->channels);
      t->soundOn = 1;
    }
  } else if (!on && t->soundOn) {
    DropVoice(x);
    t->soundOn = 0;
  }
  return int(t->soundOn);
}

void Close(ZarvoSoundTrack *t)
{
  XaTrack *x = Xa(t);
  // The voice must be destroyed before the memory is freed because it plays straight from it.
  DropVoice(x);
  PlatFree(x->buffers);
  x->buffers = nullptr;
}

void SpeakerVolumes(ZarvoSoundTrack *t, const float *matrix, uint32_t rows)
{
  XaTrack *x = Xa(t);
  x->matrixGiven = 1;
  std::memset(x->matrix, 0, sizeof(x->matrix));
  // At most eight rows of two floats fit. Six rows copy 12 floats, and the other four stay 0 from
  // the memset.
  const uint32_t n = rows < 8 ? rows : 8;
  std::memcpy(x->matrix, matrix, n * 2 * sizeof(float));
  // The matrix is passed with this count, so it is raised to cover the rows given.
  if (x->speakers < rows)
    x->speakers = rows;
  ApplyMatrix(x, t->channels);
}

int OpenTrack(ZarvoSoundTrack *t, uint32_t rate, uint32_t channels, uint32_t, HZARVO h)
{
  std::memset(t, 0, sizeof(*t));
  XaTrack *x = Xa(t);
  // The opener that returned this function has already set g_ops.
  x->ops = g_ops;
  x->handle = h;
  t->outputRate = rate;
  t->channels = channels == 2 ? 2 : 1;
  x->speakers = g_ops->speakers();
  if (h)
    h->speakerCount = x->speakers;
  const uint32_t perSecond = rate * t->channels * 2;
  const uint32_t total = SoundOutTotalBytes(h, perSecond);
  // When the length cannot be worked out, one second is assumed, so the half-second threshold
  // applies.
  x->total = h && h->rateNumerator && h->rateDivisor ? total : perSecond;
  x->volume = x->pan = 0x7fff;
  t->callbacks = {Ready, GetSpace, Commit, Volume, Pan, Pause, OnOff, Close, SpeakerVolumes};
  t->soundOn = 1;
  if (!MakeVoice(t, x))
    return 0;
  ApplyVolumes(x, t->channels);
  t->serviceThreshold = x->fragment;
  t->latency = 0;
  t->speed = 0x10000;
  return 1;
}

}  // namespace

ZarvoTrackOpenFn SoundOutXAudioTrackOpenWith(const SoundOutXaOps *ops)
{
  g_ops = ops;
  return ops ? OpenTrack : nullptr;
}

ZarvoTrackOpenFn SoundOutOpenXAudio29(void *engine, void *master)
{
  if (!OpenModern(0, engine, master))
    return nullptr;
  return SoundOutXAudioTrackOpenWith(Ops<0, IXAudio2SourceVoice>());
}

ZarvoTrackOpenFn SoundOutOpenXAudio28(void *engine, void *master)
{
  if (!OpenModern(1, engine, master))
    return nullptr;
  return SoundOutXAudioTrackOpenWith(Ops<1, IXAudio2SourceVoice>());
}

ZarvoTrackOpenFn SoundOutOpenXAudio27(void *engine, void *master)
{
  if (!Open27(engine, master))
    return nullptr;
  return SoundOutXAudioTrackOpenWith(Ops<2, IXAudio27SourceVoice>());
}

ZarvoTrackOpenFn SoundOutOpenXAudio(void *engine, void *master)
{
  // Once a version has worked, later calls use that one alone; if it fails then, the result is
  // null and no other is tried.
  if (g_chosen == 29)
    return SoundOutOpenXAudio29(engine, master);
  if (g_chosen == 28)
    return SoundOutOpenXAudio28(engine, master);
  if (g_chosen == 27)
    return SoundOutOpenXAudio27(engine, master);
  static const struct {
    ZarvoSoundOpenerEx open;
    uint32_t version;
  } kOrder[3] = {{SoundOutOpenXAudio29, 29}, {SoundOutOpenXAudio28, 28}, {SoundOutOpenXAudio27, 27}};
  // Newest first; an opener that returns null passes the turn to the next.
  for (const auto &o : kOrder) {
    if (ZarvoTrackOpenFn f = o.open(engine, master)) {
      g_chosen = o.version;
      return f;
    }
  }
  return nullptr;
}

uint32_t SoundOutXAudioVersion()
{
  return g_chosen;
}
