// qlxp sound output: a WASAPI shared-mode stream fed by its own thread from a mixing ring that the
// frame step fills from the application's immediate and stream rings.
#include "analyzer/qlxp/qlxp.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <string.h>

namespace {

// The COM identities of the device enumerator, the audio client and the render client.
const GUID kClsidDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const GUID kIidDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const GUID kIidAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const GUID kIidRenderClient = {0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};

// With automatic conversion, the fixed 16-bit stereo format requested in qlxp_open_audio need not
// match the device's own mix format.
const DWORD kStreamFlags = 0x00040000 /* event callback */ | 0x00100000 /* rate adjust */ |
                           0x80000000 /* automatic PCM conversion */;
const REFERENCE_TIME kBufferDuration = 210000;  // 21 ms in 100 ns units

// Set by qlxp_open_audio before the audio thread exists and read by that thread without a lock, so
// changing app->audio_callback later has no effect on a running stream.
qlxp_audio_callback g_callback;

int16_t ToSample(float x) {
  float v = x * 32767.0f + 0.5f;
  // Beyond full scale the sample is limited instead of wrapping around in 16 bits.
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return (int16_t)(int)v;
}

// Takes the pointer by reference and clears it, so a failure path can release interfaces that were
// never obtained, or release twice, without harm.
template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

void qlxp_convert_samples(const float* samples, int frames, int channels, int16_t* out) {
  if (channels == 2) {
    for (int i = 0; i < frames * 2; i++) out[i] = ToSample(samples[i]);
  } else if (channels == 1) {
    for (int i = 0; i < frames; i++) out[i] = ToSample((samples[2 * i] + samples[2 * i + 1]) * 0.5f);
  } else if (channels > 2) {
    memset(out, 0, sizeof(int16_t) * (size_t)frames * (size_t)channels);
    for (int i = 0; i < frames; i++) {
      out[i * channels] = ToSample(samples[2 * i]);
      out[i * channels + 1] = ToSample(samples[2 * i + 1]);
    }
  }
}

// The immediate and stream sizes are in stereo frames, while lead, mix_size and the ring positions
// count single floats, two per frame. Mixing up the units halves or doubles a distance.
void qlxp_audio_alloc(qlxp_state* state, qlxp_app* app) {
  int r = app->sample_rate > 0 ? app->sample_rate : 44100;
  // A latency given in frames wins over one given in milliseconds; with neither, the ring holds
  // one second.
  int immediate = app->latency_frames ? app->latency_frames
                  : app->latency_ms   ? (int)((int64_t)app->latency_ms * r / 1000)
                                      : r;
  if (app->stream_ms == 0) app->stream_ms = 300;
  int stream = (int)((int64_t)r * app->stream_ms / 1000);
  state->immediate_size = immediate;
  state->stream_size = stream;
  app->immediate_ring = static_cast<float*>(qlxp_alloc(sizeof(float) * 2 * (size_t)immediate));
  memset(app->immediate_ring, 0, sizeof(float) * 2 * (size_t)immediate);
  app->stream_ring = static_cast<float*>(qlxp_alloc(sizeof(float) * 2 * (size_t)stream));
  memset(app->stream_ring, 0, sizeof(float) * 2 * (size_t)stream);
  if (state->lead == 0) state->lead = (r * 20 / 1000) * 2;
  int larger = stream > immediate ? stream : immediate;
  // The ring holds the longer block, the lead and 50 ms of slack, so an immediate block placed at
  // the lead ends before it reaches the read position again. At 44100 Hz with default settings:
  // (44100 + 2205) * 2 + 1764 = 94374 floats.
  state->mix_size = (larger + r * 50 / 1000) * 2 + state->lead;
  state->mix_ring = static_cast<float*>(qlxp_alloc(sizeof(float) * (size_t)state->mix_size));
  memset(state->mix_ring, 0, sizeof(float) * (size_t)state->mix_size);
  state->read_position.store(0, std::memory_order_release);
  state->last_read_position = 0;
  state->write_position = 0;
  state->next_write_position = (2 * stream) % state->mix_size;
  state->first_update = 1;
}

// Runs on the audio thread when the application sets no callback of its own. It reaches the ring
// through the global state because the callback signature carries only the buffer and a count of
// floats, not frames.
void qlxp_default_audio_fill(float* samples, int count) {
  qlxp_state* state = &qlxp_g;
  int n = state->mix_size;
  int read = state->read_position.load(std::memory_order_relaxed);
  for (int i = 0; i + 1 < count; i += 2) {
    samples[i] = state->mix_ring[read];
    samples[i + 1] = state->mix_ring[read + 1];
    // The frame step adds into the ring rather than overwriting it, so played samples must go back
    // to zero or they would sound again one turn later.
    state->mix_ring[read] = state->mix_ring[read + 1] = 0.0f;
    read += 2;
    if (read >= n) read = 0;
  }
  // The frame step reads this position once per frame: the cleared samples are published first.
  state->read_position.store(read, std::memory_order_release);
}

// sound_off is raised first and lowered only after the thread has started, so each early return
// leaves sound disabled. A sample rate of 0 selects 44100; a negative one skips opening.
void qlxp_open_audio(qlxp_state* state, qlxp_app* app) {
  if (app->sample_rate < 0 || app->sound_off) return;
  app->sound_off = 1;
  HRESULT hr = qlxp_sys.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means COM is already running on this thread under another threading model,
  // which is good enough to go on.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return;
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  WAVEFORMATEX format;
  memset(&format, 0, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = app->sample_rate ? (DWORD)app->sample_rate : 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
  // The chain stops at the first failure, leaving the later pointers null for Release.
  bool ok = SUCCEEDED(qlxp_sys.CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator,
                                                reinterpret_cast<void**>(&enumerator))) &&
            SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)) &&
            SUCCEEDED(device->Activate(kIidAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
            SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration, 0, &format,
                                         nullptr)) &&
            SUCCEEDED(client->GetService(kIidRenderClient, reinterpret_cast<void**>(&render)));
  Release(device);
  Release(enumerator);
  if (!ok) {
    Release(render);
    Release(client);
    return;
  }
  state->audio_client = client;
  state->render_client = render;
  app->sample_rate = (int32_t)format.nSamplesPerSec;
  state->channels = format.nChannels;
  if (!app->audio_callback) app->audio_callback = qlxp_default_audio_fill;
  g_callback = app->audio_callback;
  // The rings and g_callback must be ready before the thread is created, since it may ask for
  // samples at once.
  qlxp_audio_alloc(state, app);
  state->audio_thread = qlxp_sys.CreateThread(nullptr, 0, qlxp_audio_thread, state, 0, nullptr);
  if (!state->audio_thread) {
    Release(state->render_client);
    Release(state->audio_client);
    return;
  }
  app->sound_off = 0;
  state->audio_running = 1;
}

// Each time the device signals the event, the thread fills whatever part of the buffer is free. A
// failing device call ends the loop and the thread; nothing here restarts it.
DWORD WINAPI qlxp_audio_thread(void* parameter) {
  qlxp_state* state = static_cast<qlxp_state*>(parameter);
  IAudioClient* client = state->audio_client;
  IAudioRenderClient* render = state->render_client;
  HANDLE event = qlxp_sys.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  UINT32 bufferFrames = 0;
  // An event-driven stream needs its event handle set before Start.
  if (!event || FAILED(client->SetEventHandle(event)) || FAILED(client->GetBufferSize(&bufferFrames)) ||
      FAILED(client->Start()))
    return 1;
  float* samples = static_cast<float*>(qlxp_alloc(sizeof(float) * 2 * (size_t)bufferFrames));
  int channels = state->channels;
  while (qlxp_sys.WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) break;
    // Padding is what is queued but not yet played: with 1024 frames of buffer and 300 queued, 724
    // are written and the callback is asked for 1448 floats.
    UINT32 frames = bufferFrames - padding;
    if (frames == 0) continue;
    BYTE* out = nullptr;
    if (FAILED(render->GetBuffer(frames, &out))) break;
    g_callback(samples, (int)(2 * frames));
    qlxp_convert_samples(samples, (int)frames, channels, reinterpret_cast<int16_t*>(out));
    if (FAILED(render->ReleaseBuffer(frames, 0))) break;
  }
  client->Stop();
  return 0;
}

// Clearing the source means a ring the application leaves untouched next frame adds silence
// instead of repeating.
void qlxp_mix_into(float* destination, float* source, int frames) {
  for (int i = 0; i < 2 * frames; i++) {
    destination[i] += source[i];
    source[i] = 0.0f;
  }
}

// Splits a block that runs past the ring's end. With n = 100, position 90 and 8 frames, 5 frames
// go to 90..99 and 3 to the start. The block must not be longer than the ring.
void qlxp_mix_wrapped(qlxp_state* state, float* ring, int position, float* source, int frames) {
  int n = state->mix_size;
  int samples = 2 * frames;
  int first = n - position;
  if (samples <= first) {
    qlxp_mix_into(ring + position, source, frames);
  } else {
    qlxp_mix_into(ring + position, source, first / 2);
    qlxp_mix_into(ring, source + first, (samples - first) / 2);
  }
}

void qlxp_audio_update(qlxp_state* state, qlxp_app* app) {
  if (app->sound_off || app->sample_rate < 0 || !state->mix_ring) return;
  int n = state->mix_size;
  int read = state->read_position.load(std::memory_order_acquire);
  // Adding n keeps the difference positive across a wrap: n = 1000, last 900, read 100 gives 200
  // floats played since the previous step.
  int consumed = (n + read - state->last_read_position) % n;
  state->last_read_position = read;
  int immediate = (read + state->lead) % n;
  if (state->first_update) {
    state->write_position = immediate;
    state->next_write_position = (immediate + 2 * state->stream_size) % n;
    state->first_update = 0;
  }
  // Frame counts come from the application: never more than its rings hold.
  int streamFrames = app->stream_frames < 0 ? 0 : app->stream_frames > state->stream_size ? state->stream_size : app->stream_frames;
  int immediateFrames = app->immediate_frames < 0 ? 0
                        : app->immediate_frames > state->immediate_size ? state->immediate_size
                                                                         : app->immediate_frames;
  qlxp_mix_wrapped(state, state->mix_ring, state->write_position, app->stream_ring, streamFrames);
  qlxp_mix_wrapped(state, state->mix_ring, immediate, app->immediate_ring, immediateFrames);
  // The next stream block starts where this one was planned to end, and its own end moves on by
  // what was just played. So if 1470 floats were consumed, the application is asked for 735 stream
  // frames next time.
  state->write_position = state->next_write_position;
  state->next_write_position = (state->next_write_position + consumed) % n;
  app->immediate_frames = state->immediate_size;
  int ahead = ((state->next_write_position + n - state->write_position) % n) / 2;
  app->stream_frames = ahead < state->stream_size ? ahead : state->stream_size;
}
