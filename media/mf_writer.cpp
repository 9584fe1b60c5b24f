// The AVI and MP4 writer over Media Foundation's sink writer: one video stream of 32-bit frames
// and one optional PCM stream, written into "<out>.tmp" and renamed when everything succeeded.
#include "media/mf.h"

#include "media/mf_internal.h"

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/sound_internal.h"

namespace {

// Encodes frames and PCM sound through a sink writer into a temporary file, which the close moves
// to its final name. Opening adds the video stream; the first sound request or the first frame
// begins writing, so sound must be requested before any frame is written. Sound goes in pairs of
// calls: one grants a chunk, the next delivers it. Sample times come from running totals in units
// of 100 nanoseconds. The failed flag is never cleared: once set, further writes do nothing and
// the close deletes the temporary file.
constexpr uint64_t HNS_PER_SECOND = 10000000;

MediaMfSinkWriterMaker g_maker;

// The top byte is made unsigned before the shift, because a value of 128 or more would otherwise
// run into the sign bit of an int.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void PutLe32(uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

// Saturates, since a wrapped value would turn a huge byte rate into a small one.
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

HRESULT MakeSinkWriter(const wchar_t *url, IMFAttributes *attributes, IMFSinkWriter **out)
{
  if (g_maker)
    return g_maker(url, nullptr, attributes, out);
  return MediaMfGetApi()->createSinkWriterFromURL(url, nullptr, attributes, out);
}

// One step of building a media type; the first failure is written out and ends the chain.
struct TypeSteps {
  IMFMediaType *type;
  HRESULT hr;
  // The call passed as result has already run when hr is tested, so setters after a failure still
  // execute and their outcome is ignored. The if around each block is what keeps a null media type
  // from being used.
  int Run(HRESULT result, const char *text)
  {
    if (FAILED(hr))
      return 0;
    hr = result;
    if (FAILED(hr))
      MediaMfDebugError(text, hr);
    return SUCCEEDED(hr);
  }
};

// Media Foundation stores sizes and ratios as two 32-bit halves: 1920 x 1080 becomes
// 0x0000078000000438.
UINT64 Pack(uint32_t high, uint32_t low) { return (UINT64(high) << 32) | low; }

int AddVideoStream(MediaMfWriter *w)
{
  const MediaMfApi *api = MediaMfGetApi();
  IMFMediaType *out = nullptr, *in = nullptr;
  TypeSteps s = {nullptr, S_OK};
  // A negative stride declares rows stored bottom first; a width of 640 gives -1920 without alpha
  // and -2560 with it.
  const int32_t stride = w->alpha ? -4 * int32_t(w->width) : -3 * int32_t(w->width);
  const GUID &outSubtype = w->container == 1 ? MFVideoFormat_H264
                           : w->alpha        ? MFVideoFormat_ARGB32
                                             : MFVideoFormat_RGB24;
  DWORD index = 0;
  if (s.Run(api->createMediaType(&out), "creating output media type.")) {
    s.Run(out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), "setting output major type.");
    s.Run(out->SetGUID(MF_MT_SUBTYPE, outSubtype), "setting output sub type.");
    s.Run(out->SetUINT32(MF_MT_AVG_BITRATE, Clamp32(uint64_t(w->videoBytesPerSecond) * 8)),
          "setting output bitrate.");
    s.Run(out->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive),
          "setting output interlace.");
    s.Run(out->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(stride)), "setting output stride.");
    s.Run(out->SetUINT64(MF_MT_FRAME_SIZE, Pack(w->width, w->height)),
          "setting output dimensions.");
    s.Run(out->SetUINT64(MF_MT_FRAME_RATE, Pack(w->rateNum, w->rateDen)), "setting output fps.");
    s.Run(out->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(1, 1)), "setting output aspect ratio.");
    s.Run(w->sink->AddStream(out, &index), "adding output video stream.");
  }
  w->videoStream = index;
  // If the output side failed, this block is skipped although the input type may have been
  // created, so both types are released at the end.
  if (s.Run(api->createMediaType(&in), "creating input media type.")) {
    s.Run(in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), "setting input major type.");
    // The input has 32 bits per pixel with or without alpha; the sink writer converts it to the
    // output subtype.
    s.Run(in->SetGUID(MF_MT_SUBTYPE, w->alpha ? MFVideoFormat_ARGB32 : MFVideoFormat_RGB32),
          "setting input sub type.");
    s.Run(in->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive),
          "setting input interlace.");
    s.Run(in->SetUINT64(MF_MT_FRAME_SIZE, Pack(w->width, w->height)), "setting input dimensions.");
    s.Run(in->SetUINT64(MF_MT_FRAME_RATE, Pack(w->rateNum, w->rateDen)), "setting input fps.");
    s.Run(in->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(1, 1)), "setting input aspect ratio.");
    s.Run(w->sink->SetInputMediaType(w->videoStream, in, nullptr), "setting input video type.");
  }
  MediaMfRelease(out);
  MediaMfRelease(in);
  return SUCCEEDED(s.hr);
}

// The PCM description shared by the AVI output type and the input type.
void SetPcm(TypeSteps *s, IMFMediaType *t, uint32_t channels, uint32_t bits, uint32_t rate,
            uint32_t block)
{
  s->Run(t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels), "setting sub type?");
  s->Run(t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits), "setting sub type?");
  s->Run(t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate), "setting sub type?");
  // For 16-bit stereo at 44100 Hz, block is 4 and this is 176400. The product is formed in 64 bits
  // before clamping.
  s->Run(t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, Clamp32(uint64_t(rate) * block)),
         "setting sub type?");
  s->Run(t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block), "setting sub type?");
  s->Run(t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1), "setting sub type?");
}

int AddSoundStream(MediaMfWriter *w, uint32_t rate, uint32_t bits, uint32_t channels,
                   uint32_t block)
{
  const MediaMfApi *api = MediaMfGetApi();
  IMFMediaType *out = nullptr, *in = nullptr;
  TypeSteps s = {nullptr, S_OK};
  DWORD index = 0;
  if (s.Run(api->createMediaType(&out), "cannot MFCreateMediaType.")) {
    s.Run(out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "setting major type?");
    if (w->container == 1) {
      s.Run(out->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC), "setting sub type?");
      s.Run(out->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels), "setting sub type?");
      s.Run(out->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits), "setting sub type?");
      s.Run(out->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate), "setting sub type?");
      // 24000 bytes per second are 192 kbit/s, whatever the input rate.
      s.Run(out->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 24000), "setting sub type?");
    } else {
      s.Run(out->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM), "setting sub type?");
      SetPcm(&s, out, channels, bits, rate, block);
    }
    s.Run(w->sink->AddStream(out, &index), "Cannot Add output audio stream");
  }
  w->soundStream = index;
  if (s.Run(api->createMediaType(&in), "cannot MFCreateMediaType.")) {
    s.Run(in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "setting major type?");
    s.Run(in->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM), "setting sub type?");
    SetPcm(&s, in, channels, bits, rate, block);
    s.Run(w->sink->SetInputMediaType(w->soundStream, in, nullptr),
          "Cannot SetInputMediaType for audio");
  }
  MediaMfRelease(out);
  MediaMfRelease(in);
  return SUCCEEDED(s.hr);
}

// A sample of one memory buffer; the buffer is handed back locked for filling, or null.
IMFSample *MakeSample(uint32_t bytes, IMFMediaBuffer **buffer, BYTE **data)
{
  const MediaMfApi *api = MediaMfGetApi();
  IMFSample *sample = nullptr;
  *buffer = nullptr;
  *data = nullptr;
  // On success the caller owns one reference to the sample and one to the buffer, and the buffer
  // is still locked. Submit gives up all three.
  if (FAILED(api->createMemoryBuffer(bytes, buffer)) || !*buffer)
    return nullptr;
  DWORD maxLength = 0;
  if (FAILED((*buffer)->Lock(data, &maxLength, nullptr)) || maxLength < bytes ||
      FAILED(api->createSample(&sample)) || FAILED(sample->AddBuffer(*buffer))) {
    // data is set only by a successful Lock, so it tells whether an Unlock is owed.
    if (*data)
      (*buffer)->Unlock();
    MediaMfRelease(sample);
    MediaMfRelease(*buffer);
    *data = nullptr;
    return nullptr;
  }
  return sample;
}

// Unlocks the filled buffer, stamps the sample and hands it to the stream; failures fail the
// writer, so that a full disk is never reported as success.
void Submit(MediaMfWriter *w, IMFSample *sample, IMFMediaBuffer *buffer, uint32_t bytes,
            DWORD stream, uint64_t time, uint64_t duration)
{
  // The buffer must be unlocked before the sink reads it. A new memory buffer has a current length
  // of 0, so without SetCurrentLength the sample would count as empty.
  buffer->Unlock();
  HRESULT hr = buffer->SetCurrentLength(bytes);
  if (SUCCEEDED(hr))
    hr = sample->SetSampleTime(LONGLONG(time));
  if (SUCCEEDED(hr))
    hr = sample->SetSampleDuration(LONGLONG(duration));
  if (SUCCEEDED(hr))
    hr = w->sink->WriteSample(stream, sample);
  if (FAILED(hr))
    w->failed = 1;
  // Both references are dropped on success and failure alike; a sink that still needs the sample
  // holds its own.
  sample->Release();
  buffer->Release();
}

void Say(MediaMfWriter *w, const char *text)
{
  if (w->progress)
    w->progress(text, 0);
}

}  // namespace

void MediaMfSetSinkWriterMaker(MediaMfSinkWriterMaker maker) { g_maker = maker; }

MediaMfWriter *MediaMfWriterOpen(const char *path, int container, uint32_t frameTotal,
                                 uint32_t rateNum, uint32_t rateDen, uint32_t width,
                                 uint32_t height, int32_t sourcePitch, int alpha,
                                 MediaProgressFn progress)
{
  // Start-up is tested last, so a disabled layer or an unknown container does not start Media
  // Foundation.
  if (MediaMfDisabled() || (container != 0 && container != 1) || !MediaMfStartup())
    return nullptr;
  // Both halves of the frame rate serve as divisors later, and four bytes per pixel of a row must
  // fit into a signed 32-bit stride.
  if (!width || !height || !rateNum || !rateDen || (uint64_t(width) * 4) >> 31)
    return nullptr;
  MediaMfWriter *w = static_cast<MediaMfWriter *>(PlatAlloc(sizeof *w));
  if (!w)
    return nullptr;
  std::memset(w, 0, sizeof *w);
  wchar_t wide[MAX_PATH];
  // The temporary name is four characters longer than the final one, so it is the one tested
  // against MAX_PATH.
  if (std::snprintf(w->path, sizeof w->path, "%s", path) >= int(sizeof w->path) ||
      std::snprintf(w->tempPath, sizeof w->tempPath, "%s.tmp", path) >= int(sizeof w->tempPath) ||
      !MediaMfWidePath(w->tempPath, wide)) {
    PlatFree(w);
    return nullptr;
  }
  w->width = width;
  w->height = height;
  w->sourcePitch = sourcePitch;
  w->frameTotal = frameTotal;
  w->rateNum = rateNum;
  w->rateDen = rateDen;
  w->alpha = alpha != 0;
  w->container = container;
  w->progress = progress;
  // Rows are counted with the width rounded up to a multiple of four pixels. For 1918 x 1080
  // without alpha at 30 frames per second this is 1920 * 3 * 1080 * 30 = 186624000.
  w->videoBytesPerSecond =
      Clamp32(uint64_t((width + 3) & ~3u) * (w->alpha ? 4 : 3) * height * rateNum / rateDen);
  IMFAttributes *attributes = MediaMfCreateAttributes(container);
  HRESULT hr = attributes ? MakeSinkWriter(wide, attributes, &w->sink) : E_OUTOFMEMORY;
  MediaMfRelease(attributes);
  // A success code without a sink also counts as a failure.
  if (FAILED(hr) || !w->sink) {
    MediaMfDebugError("creating sink writer.", hr);
    w->sink = nullptr;
  }
  if (!w->sink || !AddVideoStream(w)) {
    // The sink is released before the delete because it may still hold the temporary file open.
    MediaMfRelease(w->sink);
    DeleteFileA(w->tempPath);
    PlatFree(w);
    return nullptr;
  }
  w->notStarted = 1;
  return w;
}

// Called before every chunk of sound; the first call also creates the stream. Returns how many
// bytes to pass to MediaMfWriterWriteAudio, counted in the caller's format, or 0 when no sound is
// due or a step failed.
uint32_t MediaMfWriterCreateAudioStream(MediaMfWriter *w, uint32_t rate, uint32_t bits,
                                        uint32_t channels)
{
  if (!w || w->failed)
    return 0;
  // 8-bit input is stored as 16-bit, so its block is computed from the wider samples: 4 bytes for
  // stereo, not 2.
  const uint32_t outBits = bits == 8 ? 16 : bits;
  const uint32_t block = channels * outBits / 8;
  if (!block || !rate)
    return 0;
  // Sound stays at most four frame times ahead of the video.
  uint64_t allowed = SoundMulDiv((uint64_t(w->videoFramesWritten) + 4) * w->rateDen,
                                 uint64_t(block) * rate, w->rateNum);
  // The test looks at sound already written, and one grant may hold a full second. At 25 frames
  // per second and 192000 bytes per second, 30720 bytes are allowed before the first frame; after
  // a one-second chunk the next is granted once 21 frames are written.
  if (allowed < w->soundBytesWritten)
    return 0;
  if (w->notStarted) {
    w->soundBlock = block;
    w->soundInputBits = bits;
    // Streams can only be added before BeginWriting, so the sound stream is added first and
    // writing begins right after.
    if (!AddSoundStream(w, rate, outBits, channels, block) || FAILED(w->sink->BeginWriting())) {
      Say(w, "Couldn't create audio stream (invalid input format?).");
      w->failed = 1;
      return 0;
    }
    w->notStarted = 0;
    w->soundBytesPerSecond = Clamp32(uint64_t(rate) * block);
    // Counting sample frames first and then multiplying by block keeps the total a whole number of
    // blocks. 250 frames at 25 per second and 48000 Hz give 480000 blocks, or 1920000 bytes at 4
    // bytes each.
    w->soundTotal = block * SoundMulDiv(uint64_t(w->rateDen) * w->frameTotal, rate, w->rateNum);
  }
  // The byte rate is still 0 when a video frame began the writing first: no sound stream exists
  // then.
  if (!w->soundBytesPerSecond || w->soundBytesWritten >= w->soundTotal)
    return 0;
  uint64_t left = w->soundTotal - w->soundBytesWritten;
  // A chunk is one second of sound, or the remainder at the end.
  w->soundChunk = left < w->soundBytesPerSecond ? uint32_t(left) : w->soundBytesPerSecond;
  // Each 8-bit input byte fills two output bytes, so the caller is asked for half the chunk.
  return w->soundInputBits == 8 ? w->soundChunk / 2 : w->soundChunk;
}

void MediaMfWriterWriteAudio(MediaMfWriter *w, const void *bytes, uint32_t count)
{
  // Without a granted chunk there is no size to fill, and the call is ignored.
  if (!w || w->failed || !w->soundChunk || !w->soundBytesPerSecond)
    return;
  const uint32_t chunk = w->soundChunk;
  IMFMediaBuffer *buffer;
  BYTE *data;
  IMFSample *sample = MakeSample(chunk, &buffer, &data);
  if (!sample) {
    w->failed = 1;
    return;
  }
  const uint8_t *src = static_cast<const uint8_t *>(bytes);
  uint32_t filled;
  if (w->soundInputBits == 8) {
    uint32_t samples = count < chunk / 2 ? count : chunk / 2;
    for (uint32_t i = 0; i < samples; ++i) {
      // 8-bit PCM is unsigned around 128, 16-bit is signed: 0 becomes -32768, 128 becomes 0 and
      // 255 becomes 32512.
      int16_t v = int16_t((int32_t(src[i]) - 128) * 256);
      std::memcpy(data + 2 * i, &v, 2);
    }
    filled = samples * 2;
  } else {
    filled = count < chunk ? count : chunk;
    std::memcpy(data, src, filled);
  }
  // Short input is padded with silence to the granted size, so the sound keeps its place on the
  // time line.
  std::memset(data + filled, 0, chunk - filled);
  // The time comes from the total bytes written, so rounding in single durations does not add up.
  // At 192000 bytes per second, 96000 bytes give 5000000, half a second.
  uint64_t time = SoundMulDiv(w->soundBytesWritten, HNS_PER_SECOND, w->soundBytesPerSecond);
  uint64_t duration = SoundMulDiv(chunk, HNS_PER_SECOND, w->soundBytesPerSecond);
  Submit(w, sample, buffer, chunk, w->soundStream, time, duration);
  w->soundBytesWritten += chunk;
  w->soundTime = time + duration;
  w->soundChunk = 0;  // the next chunk is sized by the next stream call
}

void MediaMfWriterWriteVideo(MediaMfWriter *w, const void *frame)
{
  if (!w || w->failed)
    return;
  // No sound stream was created before the first frame, so the file gets video only.
  if (w->notStarted) {
    if (FAILED(w->sink->BeginWriting())) {
      Say(w, "Couldn't create video stream.");
      w->failed = 1;
      return;
    }
    w->notStarted = 0;
  }
  const uint32_t rowBytes = w->width * 4;
  const uint64_t bytes = uint64_t(rowBytes) * w->height;
  IMFMediaBuffer *buffer;
  BYTE *data;
  // A buffer length is a 32-bit value; a larger frame gets no sample and fails the writer.
  IMFSample *sample = bytes >> 32 ? nullptr : MakeSample(uint32_t(bytes), &buffer, &data);
  if (!sample) {
    w->failed = 1;
    return;
  }
  // The caller's frame is top row first, the buffer bottom row first.
  const BYTE *last = static_cast<const BYTE *>(frame) + ptrdiff_t(w->height - 1) * w->sourcePitch;
  // Copying starts at the last source row and steps backwards. With three rows and a pitch of 100,
  // the rows are read from offsets 200, 100 and 0.
  HRESULT hr = MediaMfGetApi()->copyImage(data, LONG(rowBytes), last, LONG(-w->sourcePitch),
                                          rowBytes, w->height);
  // The sample still goes on to Submit after a failed copy, because that is where the buffer is
  // unlocked and both references are released.
  if (FAILED(hr))
    w->failed = 1;
  uint64_t time = w->videoTime;
  w->videoFramesWritten++;
  // The end is computed from the frame count, and the duration is the gap to the previous end, so
  // samples meet without drift. At 30000/1001 frames per second, the third frame ends at 1001000.
  uint64_t end = SoundMulDiv(uint64_t(w->videoFramesWritten) * w->rateDen, HNS_PER_SECOND,
                             w->rateNum);
  Submit(w, sample, buffer, uint32_t(bytes), w->videoStream, time, end - time);
  w->videoTime = end;
}

int MediaMfWriterClose(MediaMfWriter *w)
{
  if (!w)
    return 0;
  if (w->sink && !w->failed && FAILED(w->sink->Finalize()))
    w->failed = 1;
  // The sink has to let go of the file first: the header repair opens it without sharing, and the
  // rename follows.
  MediaMfRelease(w->sink);
  // The result is ignored, so an AVI whose header does not match the pattern is still kept as
  // written.
  if (!w->failed && w->container == 0)
    MediaMfRepairAviHeader(w->tempPath, w->frameTotal,
                           Clamp32(uint64_t(w->soundBytesPerSecond) + w->videoBytesPerSecond));
  // An existing file under the final name is replaced only here, after all other steps succeeded,
  // so a failed run leaves it untouched.
  if (!w->failed && !MoveFileExA(w->tempPath, w->path, MOVEFILE_REPLACE_EXISTING)) {
    Say(w, "Couldn't rename the temporary file.");
    w->failed = 1;
  }
  if (w->failed)
    DeleteFileA(w->tempPath);
  int ok = !w->failed;
  PlatFree(w);
  return ok;
}

int MediaMfRepairAviHeader(const char *path, uint32_t frameTotal, uint32_t maxBytesPerSecond)
{
  HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return 0;
  // 52 bytes reach exactly to the end of the total frames field, which occupies bytes 48 to 51.
  uint8_t head[52];
  DWORD got = 0;
  int patched = 0;
  // The header is changed only if its layout and frame count both match: for 100 frames the field
  // must hold 1000. The product is formed in 64 bits so that a large total cannot wrap into a
  // false match.
  if (ReadFile(f, head, sizeof head, &got, nullptr) && got == sizeof head &&
      std::memcmp(head + 24, "avih", 4) == 0 && Le32(head + 28) == 56 &&
      uint64_t(Le32(head + 48)) == uint64_t(frameTotal) * 10) {
    uint8_t value[4];
    DWORD put = 0;
    PutLe32(value, maxBytesPerSecond);
    // The fields of "avih" begin at byte 32, after its name and size; the maximum bytes per second
    // are the second field, at 36.
    SetFilePointer(f, 36, nullptr, FILE_BEGIN);
    patched = WriteFile(f, value, 4, &put, nullptr) && put == 4;
    PutLe32(value, frameTotal);
    SetFilePointer(f, 48, nullptr, FILE_BEGIN);
    patched = patched && WriteFile(f, value, 4, &put, nullptr) && put == 4;
  }
  CloseHandle(f);
  return patched;
}
