// Media Foundation bound at run time, and its video and sound readers.
#include "media/mf.h"

#include "media/mf_internal.h"

#include <propvarutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/foundation.h"
#include "media/sound_internal.h"

namespace {

MediaMfApi g_api;
volatile LONG g_started;
SRWLOCK g_startLock = SRWLOCK_INIT;

// A source reader that keeps delivering no sample without an end flag gives up after this many.
constexpr int MAX_EMPTY_READS = 64;
constexpr uint64_t HNS_PER_SECOND = 10000000;

template <class F>
int Bind(HMODULE module, const char *name, F *fn)
{
  *fn = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *fn != nullptr;
}

int BindAll()
{
  HMODULE plat = LoadLibraryA("mfplat.dll");
  if (!plat)
    return 0;
  if (!Bind(plat, "MFStartup", &g_api.startup) ||
      !Bind(plat, "MFCreateAttributes", &g_api.createAttributes) ||
      !Bind(plat, "MFCreateMediaType", &g_api.createMediaType) ||
      !Bind(plat, "MFCreateSample", &g_api.createSample) ||
      !Bind(plat, "MFCopyImage", &g_api.copyImage) ||
      !Bind(plat, "MFCreateMemoryBuffer", &g_api.createMemoryBuffer))
    return 0;
  HMODULE rw = LoadLibraryA("mfreadwrite.dll");
  if (!rw)
    return 0;
  return Bind(rw, "MFCreateSourceReaderFromURL", &g_api.createSourceReaderFromURL) &&
         Bind(rw, "MFCreateSinkWriterFromURL", &g_api.createSinkWriterFromURL);
}

uint32_t High(UINT64 v) { return uint32_t(v >> 32); }
uint32_t Low(UINT64 v) { return uint32_t(v); }

// Duration of the media source in 100-nanosecond units, 0 when it does not say.
uint64_t Duration(IMFSourceReader *reader)
{
  PROPVARIANT v;
  PropVariantInit(&v);
  uint64_t d = 0;
  HRESULT hr = reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &v);
  if (FAILED(hr))
    MediaMfDebugError("Failed to get the presentation descriptor\n", hr);
  else if (v.vt == VT_UI8)
    d = v.uhVal.QuadPart;
  PropVariantClear(&v);
  return d;
}

// Back to the start of the file.
int SetPositionZero(IMFSourceReader *reader)
{
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_I8;
  v.hVal.QuadPart = 0;
  return SUCCEEDED(reader->SetCurrentPosition(GUID_NULL, v));
}

// Wine's source reader can hang in its creation (after an earlier creation failed, or on odd
// sound formats): the creation runs on a thread of its own and is abandoned after a bounded wait.
constexpr DWORD CREATE_WAIT_MS = 10000;

struct CreateJob {
  wchar_t path[MAX_PATH];
  IMFAttributes *attributes;
  IMFSourceReader *reader;
  HRESULT hr;
  volatile LONG owners;  // the caller and the thread; the last one frees the job
};

void FreeJob(CreateJob *job)
{
  MediaMfRelease(job->reader);
  MediaMfRelease(job->attributes);
  PlatFree(job);
}

DWORD WINAPI CreateReaderThread(void *arg)
{
  CreateJob *job = static_cast<CreateJob *>(arg);
  job->hr = g_api.createSourceReaderFromURL(job->path, job->attributes, &job->reader);
  if (InterlockedDecrement(&job->owners) == 0)
    FreeJob(job);  // the caller gave up waiting
  return 0;
}

IMFSourceReader *CreateReaderBounded(const wchar_t *path, IMFAttributes *attributes)
{
  CreateJob *job = static_cast<CreateJob *>(PlatAlloc(sizeof(CreateJob)));
  if (!job)
    return nullptr;
  std::memset(job, 0, sizeof *job);
  std::memcpy(job->path, path, sizeof job->path);
  job->attributes = attributes;
  attributes->AddRef();
  job->hr = E_FAIL;
  job->owners = 2;
  HANDLE thread = CreateThread(nullptr, 0, CreateReaderThread, job, 0, nullptr);
  if (!thread) {
    FreeJob(job);
    return nullptr;
  }
  WaitForSingleObject(thread, CREATE_WAIT_MS);
  CloseHandle(thread);
  if (InterlockedDecrement(&job->owners) != 0) {
    MediaMfDebugError("creating the source reader took too long.", HRESULT(0x800705B4));
    return nullptr;  // the thread frees the job if it ever returns
  }
  IMFSourceReader *reader = SUCCEEDED(job->hr) ? job->reader : nullptr;
  job->reader = nullptr;
  FreeJob(job);
  return reader;
}

IMFSourceReader *OpenSourceReader(const char *path)
{
  if (MediaMfDisabled() || !MediaMfStartup())
    return nullptr;
  wchar_t wide[MAX_PATH];
  if (!MediaMfWidePath(path, wide))
    return nullptr;
  IMFAttributes *attributes = MediaMfCreateAttributes(-1);
  if (!attributes)
    return nullptr;
  IMFSourceReader *reader = CreateReaderBounded(wide, attributes);
  attributes->Release();
  return reader;
}

int SelectOnly(IMFSourceReader *reader, DWORD stream, const char *failText)
{
  HRESULT hr = reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
  if (FAILED(hr)) {
    MediaMfDebugError("Failed to turn off all pReader streams\n", hr);
    return 0;
  }
  hr = reader->SetStreamSelection(stream, TRUE);
  if (FAILED(hr)) {
    MediaMfDebugError(failText, hr);
    return 0;
  }
  return 1;
}

// The major type of a stream's current type, GUID_NULL when it has none.
GUID MajorType(IMFSourceReader *reader, DWORD stream)
{
  GUID major = GUID_NULL;
  IMFMediaType *type = nullptr;
  if (SUCCEEDED(reader->GetCurrentMediaType(stream, &type))) {
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)))
      major = GUID_NULL;
    type->Release();
  }
  return major;
}

// Asks the stream for an uncompressed subtype; 1 when the reader accepted it.
int TrySubtype(IMFSourceReader *reader, DWORD stream, const GUID &major, const GUID &subtype,
               int last)
{
  IMFMediaType *type = nullptr;
  HRESULT hr = g_api.createMediaType(&type);
  if (FAILED(hr)) {
    MediaMfDebugError("Failed pType->MFVideoFormat_A16B16G16R16F\n", hr);
    return 0;
  }
  hr = type->SetGUID(MF_MT_MAJOR_TYPE, major);
  if (FAILED(hr)) {
    MediaMfDebugError("Failed pType->SetGUID\n", hr);
  } else if (FAILED(hr = type->SetGUID(MF_MT_SUBTYPE, subtype))) {
    MediaMfDebugError("Failed pType->MF_MT_SUBTYPE\n", hr);
  } else if (FAILED(hr = reader->SetCurrentMediaType(stream, nullptr, type))) {
    MediaMfDebugError(last ? "Failed SetCurrentMediaType!\n" : "Failed SetCurrentMediaType\n", hr);
  }
  type->Release();
  return SUCCEEDED(hr);
}

// Uncompressed subtypes whose pixels carry alpha; everything else is opaque.
int SourceHasAlpha(const GUID &subtype)
{
  return subtype == MFVideoFormat_ARGB32 || subtype == MFVideoFormat_A2R10G10B10 ||
         subtype == MFVideoFormat_A16B16G16R16F || subtype == MFVideoFormat_AYUV;
}

void UnlockVideo(MediaMfVideoReader *r)
{
  if (r->buffer2d) {
    r->buffer2d->Unlock2D();
    MediaMfRelease(r->buffer2d);
  } else if (r->buffer) {
    r->buffer->Unlock();
  }
  MediaMfRelease(r->buffer);
  if (!r->halfFloat)
    r->frame = nullptr;
}

// Locks the contiguous buffer of the current sample and points frame at its top row. The pitch
// comes from a 2-D buffer when the buffer is one, else from the output type's default stride.
// Wine hands a raw AVI's rows as they are stored, bottom row first, and says nothing about the
// stride: where nothing tells, the rows are taken as bottom-up (the test with a known picture
// holds this).
int LockVideo(MediaMfVideoReader *r, uint8_t **top, ptrdiff_t *pitch)
{
  HRESULT hr = r->sample->ConvertToContiguousBuffer(&r->buffer);
  if (FAILED(hr) || !r->buffer)
    return 0;
  const uint64_t rowBytes = uint64_t(r->width) * (r->halfFloat ? 8 : 4);
  const uint64_t need = rowBytes * r->height;
  IMF2DBuffer *b2 = nullptr;
  if (SUCCEEDED(r->buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void **>(&b2)))) {
    BYTE *scan0 = nullptr;
    LONG p = 0;
    DWORD length = 0;
    if (SUCCEEDED(b2->GetContiguousLength(&length)) && length >= need &&
        SUCCEEDED(b2->Lock2D(&scan0, &p))) {
      r->buffer2d = b2;
      uint64_t magnitude = uint64_t(p < 0 ? -int64_t(p) : int64_t(p));
      if (magnitude < rowBytes)
        return 0;
      *top = scan0;
      *pitch = p;
      return 1;
    }
    b2->Release();
  }
  BYTE *data = nullptr;
  DWORD maxLength = 0, length = 0;
  if (FAILED(r->buffer->Lock(&data, &maxLength, &length))) {
    MediaMfRelease(r->buffer);
    return 0;
  }
  uint64_t stride = rowBytes;
  int32_t s = r->typeStride;
  uint64_t magnitude = uint64_t(s < 0 ? -int64_t(s) : int64_t(s));
  if (magnitude > stride)
    stride = magnitude;
  // The last row needs only its own pixels.
  if (r->height == 0 || uint64_t(length) < stride * (r->height - 1) + rowBytes)
    return 0;  // a short buffer is a failed frame
  if (s > 0) {
    *top = data;
    *pitch = ptrdiff_t(stride);
  } else {
    *top = data + ptrdiff_t(stride * (r->height - 1));
    *pitch = -ptrdiff_t(stride);
  }
  return 1;
}

void ReleaseSound(MediaMfSoundReader *r)
{
  if (r->buffer && r->data)
    r->buffer->Unlock();
  r->data = nullptr;
  r->bytesInBuffer = r->position = 0;
  MediaMfRelease(r->buffer);
  MediaMfRelease(r->sample);
}

// Bytes of the stream, copied when a destination is given; stops early at the end of the stream
// (ended set) or after a failed read.
uint32_t ReadSoundBytes(MediaMfSoundReader *r, uint8_t *dst, uint32_t bytes, int *ended)
{
  uint32_t delivered = 0;
  int empty = 0;
  *ended = 0;
  while (delivered < bytes) {
    if (r->position < r->bytesInBuffer) {
      uint32_t take = r->bytesInBuffer - r->position;
      if (take > bytes - delivered)
        take = bytes - delivered;
      if (dst)
        std::memcpy(dst + delivered, r->data + r->position, take);
      r->position += take;
      delivered += take;
      continue;
    }
    ReleaseSound(r);
    DWORD index = 0, flags = 0;
    LONGLONG time = 0;
    HRESULT hr = r->reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &index, &flags,
                                       &time, &r->sample);
    r->streamFlags = flags;
    if (FAILED(hr) || (flags & (MF_SOURCE_READERF_ENDOFSTREAM |
                                MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED))) {
      *ended = 1;
      break;
    }
    if (!r->sample) {
      if (++empty > MAX_EMPTY_READS) {
        *ended = 1;
        break;
      }
      continue;
    }
    BYTE *data = nullptr;
    DWORD maxLength = 0, length = 0;
    if (FAILED(r->sample->ConvertToContiguousBuffer(&r->buffer)) || !r->buffer ||
        FAILED(r->buffer->Lock(&data, &maxLength, &length))) {
      MediaMfRelease(r->buffer);
      continue;
    }
    r->data = data;
    r->bytesInBuffer = length;
    r->position = 0;
  }
  return delivered;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const MediaMfApi *MediaMfGetApi() { return &g_api; }

int MediaMfDisabled()
{
  char value[256];
  DWORD n = GetEnvironmentVariableA("VELKNOWMF", value, sizeof value);
  return n > 0;
}

int MediaMfStartup()
{
  if (g_started)
    return 1;
  // Two threads may open their first files at once: one binds, the other waits and sees it.
  AcquireSRWLockExclusive(&g_startLock);
  if (!g_started) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MediaMfApi api = g_api;
    if (BindAll() && SUCCEEDED(g_api.startup(0x20070, 1)))
      InterlockedExchange(&g_started, 1);
    else
      g_api = api;
  }
  ReleaseSRWLockExclusive(&g_startLock);
  return g_started != 0;
}

IMFAttributes *MediaMfCreateAttributes(int container)
{
  IMFAttributes *a = nullptr;
  if (FAILED(g_api.createAttributes(&a, 10)))
    return nullptr;
  HRESULT hr = a->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 0);
  if (SUCCEEDED(hr))
    hr = a->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, 1);
  if (SUCCEEDED(hr) && (container == 0 || container == 1))
    hr = a->SetGUID(MF_TRANSCODE_CONTAINERTYPE, container == 0 ? MFTranscodeContainerType_AVI
                                                               : MFTranscodeContainerType_MPEG4);
  if (FAILED(hr)) {
    a->Release();
    return nullptr;
  }
  return a;
}

int MediaMfWidePath(const char *path, wchar_t (&wide)[MAX_PATH])
{
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  return n > 0;  // 0 also when the path needs more than MAX_PATH characters
}

void MediaMfDebugError(const char *step, HRESULT hr)
{
  char text[256];
  std::snprintf(text, sizeof text, "Error %s: %08X,", step, unsigned(hr));
  OutputDebugStringA(text);
}

// ---- video ----

MediaMfVideoReader *MediaMfReaderOpen(const char *path, int floatWanted, MediaProgressFn progress)
{
  IMFSourceReader *sr = OpenSourceReader(path);
  if (!sr)
    return nullptr;
  MediaMfVideoReader *r = static_cast<MediaMfVideoReader *>(PlatAlloc(sizeof *r));
  if (!r) {
    sr->Release();
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->reader = sr;
  r->progress = progress;
  const DWORD video = DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  IMFMediaType *native = nullptr;
  GUID major = GUID_NULL;
  UINT64 size = 0, rate = 0;
  HRESULT hr;
  static const GUID *const kFloatFirst[3] = {&MFVideoFormat_A16B16G16R16F, &MFVideoFormat_ARGB32,
                                             &MFVideoFormat_RGB32};
  static const GUID *const kBytesFirst[3] = {&MFVideoFormat_ARGB32, &MFVideoFormat_RGB32,
                                             &MFVideoFormat_A16B16G16R16F};
  // A source without alpha asked for ARGB32 may hand its padding bytes on as alpha (Wine does
  // with raw RGB32): such sources are asked for RGB32 before ARGB32.
  static const GUID *const kFloatFirstOpaque[3] = {
      &MFVideoFormat_A16B16G16R16F, &MFVideoFormat_RGB32, &MFVideoFormat_ARGB32};
  static const GUID *const kBytesFirstOpaque[3] = {&MFVideoFormat_RGB32, &MFVideoFormat_ARGB32,
                                                   &MFVideoFormat_A16B16G16R16F};
  const GUID *const *order = nullptr;
  GUID nativeSubtype = GUID_NULL;
  const GUID *chosen = nullptr;
  if (!SelectOnly(sr, video, "Failed to turn on video stream\n"))
    goto fail;
  hr = sr->GetCurrentMediaType(video, &native);
  if (FAILED(hr)) {
    MediaMfDebugError("Failed pReader->GetCurrentMediaType()\n", hr);
    goto fail;
  }
  hr = native->GetGUID(MF_MT_MAJOR_TYPE, &major);
  if (FAILED(hr) || major != MFMediaType_Video) {
    MediaMfDebugError("Failed pNativeType->MF_MT_MAJOR_TYPE()\n", hr);
    goto fail;
  }
  hr = native->GetUINT64(MF_MT_FRAME_SIZE, &size);
  if (FAILED(hr) || High(size) == 0 || Low(size) == 0) {
    MediaMfDebugError("Failed pNativeType->GetGUID()\n", hr);
    goto fail;
  }
  r->width = High(size);
  r->height = Low(size);
  // A stream without a usable rate plays at 15 frames per second, like a still image.
  r->rateNum = 15;
  r->rateDen = 1;
  if (SUCCEEDED(native->GetUINT64(MF_MT_FRAME_RATE, &rate)) && High(rate) && Low(rate)) {
    r->rateNum = High(rate);
    r->rateDen = Low(rate);
  }
  native->GetGUID(MF_MT_SUBTYPE, &nativeSubtype);
  MediaMfRelease(native);
  if (SourceHasAlpha(nativeSubtype))
    order = floatWanted ? kFloatFirst : kBytesFirst;
  else
    order = floatWanted ? kFloatFirstOpaque : kBytesFirstOpaque;
  for (int i = 0; i < 3 && !chosen; ++i)
    if (TrySubtype(sr, video, MFMediaType_Video, *order[i], i == 2))
      chosen = order[i];
  if (!chosen)
    goto fail;
  r->halfFloat = chosen == &MFVideoFormat_A16B16G16R16F;
  r->hasAlpha = chosen != &MFVideoFormat_RGB32;
  if (SUCCEEDED(sr->GetCurrentMediaType(video, &native))) {
    UINT32 stride = 0;
    if (SUCCEEDED(native->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)))
      r->typeStride = int32_t(stride);
    MediaMfRelease(native);
  }
  {
    uint64_t frames = SoundMulDiv(Duration(sr), r->rateNum, r->rateDen) / HNS_PER_SECOND;
    r->frameCount = frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(frames);
  }
  r->hasSound = MajorType(sr, DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM)) == MFMediaType_Audio;
  if (r->halfFloat) {
    r->pitch = int32_t(r->width * 16);
    r->bitsPerPixel = 128;
    uint64_t bytes = uint64_t(r->width) * 16 * r->height;
    if (bytes >> 31)
      goto fail;
    r->floatFrame = static_cast<uint8_t *>(PlatAlloc(bytes));
    if (!r->floatFrame)
      goto fail;
    std::memset(r->floatFrame, 0, bytes);
  } else {
    if ((uint64_t(r->width) * 4) >> 31)
      goto fail;
    r->pitch = int32_t(r->width * 4);
    r->bitsPerPixel = 32;
  }
  return r;
fail:
  MediaMfRelease(native);
  MediaMfReaderClose(r);
  return nullptr;
}

void MediaMfReaderSeek(MediaMfVideoReader *r, uint32_t frames)
{
  if (!r)
    return;
  for (uint32_t i = 0; i < frames; ++i) {
    if (r->progress && (i + 1) % 32 == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Skipping frame %d of %d...", int(i + 1), int(frames));
      r->progress(text, 0);
    }
    DWORD index = 0, flags = 0;
    LONGLONG time = 0;
    IMFSample *sample = nullptr;
    HRESULT hr = r->reader->ReadSample(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, &index,
                                       &flags, &time, &sample);
    MediaMfRelease(sample);
    r->streamFlags = flags;
    if (SUCCEEDED(hr) &&
        (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED)))
      break;
  }
}

int MediaMfReaderRewind(MediaMfVideoReader *r)
{
  if (!r)
    return 0;
  UnlockVideo(r);
  MediaMfRelease(r->sample);
  return SetPositionZero(r->reader);
}

int MediaMfReaderReadFrame(MediaMfVideoReader *r)
{
  if (!r)
    return 0;
  MediaMfRelease(r->sample);
  DWORD index = 0, flags = 0;
  LONGLONG time = 0;
  HRESULT hr = r->reader->ReadSample(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, &index, &flags,
                                     &time, &r->sample);
  r->streamFlags = flags;
  if (FAILED(hr) ||
      (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED)) ||
      !r->sample)
    return 0;
  UnlockVideo(r);
  uint8_t *top = nullptr;
  ptrdiff_t pitch = 0;
  if (!LockVideo(r, &top, &pitch)) {
    UnlockVideo(r);
    return 0;
  }
  if (r->halfFloat) {
    MediaMfConvertHalfFloatRows(reinterpret_cast<float *>(r->floatFrame), ptrdiff_t(r->width) * 16,
                                top, pitch, r->width, r->height);
    r->frame = r->floatFrame;
    r->pitch = int32_t(r->width * 16);
    return 1;
  }
  if (!r->hasAlpha) {
    // RGB32's fourth byte is padding: the frame is opaque.
    for (uint32_t y = 0; y < r->height; ++y) {
      uint8_t *row = top + ptrdiff_t(y) * pitch;
      for (uint32_t x = 0; x < r->width; ++x)
        row[x * 4 + 3] = 255;
    }
  }
  r->frame = top;
  r->pitch = int32_t(pitch);
  return 1;
}

void MediaMfReaderClose(MediaMfVideoReader *r)
{
  if (!r)
    return;
  UnlockVideo(r);
  MediaMfRelease(r->sample);
  MediaMfRelease(r->reader);
  PlatFree(r->floatFrame);
  PlatFree(r);
}

// ---- half floats ----

float MediaMfHalfToFloat(uint16_t h)
{
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t magnitude = h & 0x7FFF;
  uint32_t bits;
  if (magnitude < 1024) {
    // Zero or subnormal: magnitude x 2^-24, exact in single precision.
    float f = float(magnitude) * (1.0f / 16777216.0f);
    std::memcpy(&bits, &f, 4);
    bits |= sign;
  } else if (magnitude >= 0x7C00) {
    bits = sign | 0x7F800000u | ((magnitude & 0x3FF) << 13);
  } else {
    bits = sign | ((magnitude + (112u << 10)) << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

void MediaMfConvertHalfFloatRows(float *dst, ptrdiff_t dstPitch, const uint8_t *src,
                                 ptrdiff_t srcPitch, uint32_t width, uint32_t height)
{
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t *s = reinterpret_cast<const uint16_t *>(src + ptrdiff_t(y) * srcPitch);
    float *d = reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(dst) + ptrdiff_t(y) * dstPitch);
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
      d[0] = MediaMfHalfToFloat(s[2]);
      d[1] = MediaMfHalfToFloat(s[1]);
      d[2] = MediaMfHalfToFloat(s[0]);
      d[3] = MediaMfHalfToFloat(s[3]);
    }
  }
}

void MediaMfConvertHalfFloat(float *dst, const uint16_t *src, uint32_t width, uint32_t height)
{
  MediaMfConvertHalfFloatRows(dst, ptrdiff_t(width) * 16, reinterpret_cast<const uint8_t *>(src),
                              ptrdiff_t(width) * 8, width, height);
}

// ---- sound ----

MediaMfSoundReader *MediaMfSoundOpen(const char *path)
{
  IMFSourceReader *sr = OpenSourceReader(path);
  if (!sr)
    return nullptr;
  MediaMfSoundReader *r = static_cast<MediaMfSoundReader *>(PlatAlloc(sizeof *r));
  if (!r) {
    sr->Release();
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->reader = sr;
  const DWORD audio = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  const DWORD video = DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  IMFMediaType *type = nullptr;
  GUID major = GUID_NULL, subtype = GUID_NULL;
  UINT32 value = 0;
  HRESULT hr;
  uint32_t block;
  if (!SelectOnly(sr, audio, "Failed to turn on audio stream\n"))
    goto fail;
  r->videoRateNum = 15;
  r->videoRateDen = 1;
  if (SUCCEEDED(sr->GetCurrentMediaType(video, &type))) {
    UINT64 rate = 0;
    if (SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && major == MFMediaType_Video &&
        SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)) && High(rate) && Low(rate)) {
      r->videoRateNum = High(rate);
      r->videoRateDen = Low(rate);
    }
    MediaMfRelease(type);
  }
  hr = sr->GetCurrentMediaType(audio, &type);
  if (FAILED(hr)) {
    MediaMfDebugError("Failed pReader->GetCurrentMediaType()\n", hr);
    goto fail;
  }
  hr = type->GetGUID(MF_MT_MAJOR_TYPE, &major);
  if (FAILED(hr) || major != MFMediaType_Audio) {
    MediaMfDebugError("Failed sound->MF_MT_MAJOR_TYPE()\n", hr);
    goto fail;
  }
  if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
    r->isFloat = subtype == MFAudioFormat_Float;
  MediaMfRelease(type);
  // A refusal leaves the reader's own choice, which the current type below tells.
  TrySubtype(sr, audio, MFMediaType_Audio, r->isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM, 1);
  hr = sr->GetCurrentMediaType(audio, &type);
  if (FAILED(hr)) {
    MediaMfDebugError("Failed pReader->GetCurrentMediaType()\n", hr);
    goto fail;
  }
  // The samples are what the reader delivers: float when it hands out float (Wine decodes
  // Vorbis to float), and nothing compressed.
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      (subtype != MFAudioFormat_PCM && subtype != MFAudioFormat_Float))
    goto fail;
  r->isFloat = subtype == MFAudioFormat_Float;
  r->rate = 48000;
  r->bits = 16;
  r->channels = 1;
  if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &value)) && value)
    r->channels = value;
  if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &value)))
    r->bits = value;
  if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &value)) && value)
    r->rate = value;
  MediaMfRelease(type);
  if (r->bits != 8 && r->bits != 16 && r->bits != 24 && r->bits != 32 && r->bits != 64)
    r->bits = 16;
  if (r->isFloat && r->bits != 32 && r->bits != 64)
    goto fail;
  if (r->channels > 8)
    goto fail;
  block = r->channels * r->bits / 8;
  r->totalBytes = SoundMulDiv(Duration(sr), r->rate, HNS_PER_SECOND) * block;
  return r;
fail:
  MediaMfRelease(type);
  MediaMfSoundClose(r);
  return nullptr;
}

uint32_t MediaMfSoundRead(MediaMfSoundReader *r, void *destination, uint32_t bytes)
{
  if (!r)
    return 0;
  int ended = 0;
  uint8_t *dst = static_cast<uint8_t *>(destination);
  uint32_t got = ReadSoundBytes(r, dst, bytes, &ended);
  if (got == 0 && ended) {
    got = bytes < 128 ? bytes : 128;
    if (dst)
      std::memset(dst, 0, got);
  }
  return got;
}

void MediaMfSoundSeek(MediaMfSoundReader *r, uint32_t ms)
{
  if (!r)
    return;
  // A skip from wherever the reader stands would land elsewhere on a rewind: start at zero.
  ReleaseSound(r);
  SetPositionZero(r->reader);
  const uint32_t block = r->channels * r->bits / 8;
  uint64_t left = SoundMulDiv(ms, r->rate, 1000) * block;
  while (left) {
    uint32_t step = left < 65536 ? uint32_t(left) : 65536;
    int ended = 0;
    uint32_t got = ReadSoundBytes(r, nullptr, step, &ended);
    left -= got;
    if (ended || got == 0)
      break;
  }
}

void MediaMfSoundClose(MediaMfSoundReader *r)
{
  if (!r)
    return;
  ReleaseSound(r);
  MediaMfRelease(r->reader);
  PlatFree(r);
}
