// The QuickTime reader: pictures drawn by QuickTime into an offscreen buffer frame after frame,
// and one sound track exported as PCM in blocks of at most one second.
#include <cstring>

#include "companion32/qt_api.h"
#include "foundation/foundation.h"

// Reads movies through a table of QuickTime operations obtained once per process and kept in
// g_api. Opening a stream starts QuickTime if needed, builds a movie from the path and gathers its
// properties into a reader; a step that fails releases the reader and gives null. Video is drawn
// frame by frame into a buffer the reader owns. Sound is exported in blocks into a handle and
// copied out from there, with the unread part remembered between calls. Reading and closing use
// g_api, so readers must be closed before QtReaderResetState.
const QtApi *(*QtApiLoader)() = QtLoadInstalled;

namespace {

// A failed start is remembered as well, so later opens fail at once instead of trying again, until
// QtReaderResetState.
enum QtState { QT_UNTRIED, QT_READY, QT_FAILED };
QtState g_state = QT_UNTRIED;
const QtApi *g_api = nullptr;

enum : uint32_t {
  NEXT_TIME_EDGE_OK = 16,
  RATE_ONE = 0x10000,
  PLAY_HINT = 0x100,
  READ_PERMISSION = 1,
  MAX_SIDE = 16384,
};

const QtApi *StartQuickTime()
{
  if (g_state == QT_UNTRIED) {
    g_api = QtApiLoader ? QtApiLoader() : nullptr;
    g_state = g_api && g_api->start() == 0 ? QT_READY : QT_FAILED;
  }
  // Tests the state and not the pointer: after a failed start g_api can still hold a table that
  // must not be used.
  return g_state == QT_READY ? g_api : nullptr;
}

// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Full path, file location, movie; the file is closed once the movie exists.
QtHandle OpenMovie(const QtApi *qt, const char *path)
{
  char full[UTIL_MAX_PATH];
  size_t n = std::strlen(path);
  if (n >= sizeof full)
    return nullptr;
  std::memcpy(full, path, n + 1);
  UtilMakeFullPath(full, sizeof full);
  n = std::strlen(full);
  // With 255 bytes the length byte and the text fill the 256-byte array exactly. The length is
  // taken again after the path was made full, since that can lengthen it.
  if (n > 255)
    return nullptr;  // the location carries a one-byte length
  uint8_t pascal[256];
  pascal[0] = uint8_t(n);
  std::memcpy(pascal + 1, full, n);
  QtHandle location = nullptr, ref = nullptr, movie = nullptr;
  if (qt->fileLocationFromPath(pascal, &location) != 0 || qt->openMovieFile(location, &ref, READ_PERMISSION) != 0)
    return nullptr;
  if (qt->newMovieFromFile(&movie, ref) != 0)
    movie = nullptr;
  qt->closeMovieFile(ref);
  return movie;
}

uint64_t Gcd(uint64_t a, uint64_t b)
{
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

void FreeVideo(const QtApi *qt, QtVideoReader *r)
{
  // The saved port comes back before the offscreen world goes, so the current port never points at
  // a disposed world. The frame buffer is the world's pixel memory and is therefore freed after
  // it.
  if (r->offscreen) {
    qt->setPortDevice(r->savedPort, r->savedDevice);
    qt->disposeOffscreen(r->offscreen);
  }
  if (r->movie)
    qt->disposeMovie(r->movie);
  PlatFree(r->frameBuffer);
  std::memset(r, 0, sizeof *r);
  PlatFree(r);
}

// The end of the visual track's last sample, searched between duration / 2 and duration x 2
// with signed bounds, so that a miss at 0 ends the search instead of wrapping.
uint32_t SearchEnd(const QtApi *qt, QtHandle track, uint32_t duration)
{
  // Binary search for the last time at which a sample can still be found. With samples every 10
  // units, the last at 590, and a duration of 600, the bounds are 300 and 1200: 750 misses, so
  // high becomes 749; 524 finds the sample at 530, so end is 540 and low 525. The search closes in
  // on 590 and gives 590 + 10 = 600. If nothing is found the result is 0, which QtReaderOpenVideo
  // refuses.
  int64_t low = duration / 2;
  int64_t high = uint64_t(duration) * 2 > 0xFFFFFFFFu ? 0xFFFFFFFFll : int64_t(duration) * 2;
  high = high > 0x7FFFFFFF ? 0x7FFFFFFF : high;  // movie times are signed 32-bit
  int64_t end = 0;
  while (low <= high) {
    int64_t middle = low + (high - low) / 2;
    int32_t t = -1, d = 0;
    qt->nextSampleTime(track, NEXT_TIME_EDGE_OK, int32_t(middle), RATE_ONE, &t, &d);
    if (t < 0) {
      high = middle - 1;
    } else {
      end = int64_t(t) + (d > 0 ? d : 0);
      low = middle + 1;
    }
  }
  return uint32_t(end > 0xFFFFFFFFll ? 0xFFFFFFFFll : end);
}

}  // namespace

void QtReaderResetState()
{
  g_state = QT_UNTRIED;
  g_api = nullptr;
}

QtVideoReader *QtReaderOpenVideo(const char *path)
{
  const QtApi *qt = StartQuickTime();
  if (!qt || !path)
    return nullptr;
  QtHandle movie = OpenMovie(qt, path);
  if (!movie)
    return nullptr;
  QtVideoReader *r = static_cast<QtVideoReader *>(PlatAlloc(sizeof(QtVideoReader)));
  if (!r) {
    qt->disposeMovie(movie);
    return nullptr;
  }
  // FreeVideo decides from null fields what there is to release, so the reader must be zeroed
  // before the first step that can fail.
  std::memset(r, 0, sizeof *r);
  r->movie = movie;
  r->visualTrack = qt->trackByCharacteristic(movie, 1, QtFourCC("eyes"));
  if (!r->visualTrack) {
    FreeVideo(qt, r);
    return nullptr;
  }
  QtHandle media = qt->trackMedia(r->visualTrack);
  // Failing to get this handle does not fail the open; hasAlpha just stays 0. A depth of 32 means
  // colour plus an alpha channel.
  QtHandle description = qt->newHandle(0);
  if (description) {
    qt->mediaSampleDescription(media, 1, description);
    r->hasAlpha = qt->imageDepth(description) == 32;
    qt->disposeHandle(description);
  }
  r->duration = qt->movieDuration(movie);
  r->frameCount = qt->mediaSampleCount(media);
  const uint32_t scale = qt->movieTimeScale(movie);
  // A video track keeps its sample count as the frame count and has its real end measured. For
  // other visual tracks the first sample time decides: none gives 15 frames a second, a time of 1
  // gives 30000/1001, and anything else keeps the sample count. With scale 600 and duration 6000
  // that makes 150 or 299 frames.
  if (qt->trackByMediaType(movie, 1, QtFourCC("vide"))) {
    r->duration = SearchEnd(qt, r->visualTrack, r->duration);
  } else {
    int32_t t = -1, d = 0;
    qt->nextSampleTime(r->visualTrack, NEXT_TIME_EDGE_OK, 0, RATE_ONE, &t, &d);
    if (t < 0 && scale)
      r->frameCount = uint32_t(uint64_t(r->duration) * 15 / scale);
    else if (t == 1 && scale)
      r->frameCount = uint32_t(uint64_t(r->duration) * 30000 / (uint64_t(scale) * 1001));
  }
  // A movie without frames or time has no frame time to step by: refused here.
  if (r->frameCount == 0 || r->duration == 0 || scale == 0) {
    FreeVideo(qt, r);
    return nullptr;
  }
  // Frames per second as a reduced fraction: scale 600, 300 frames and duration 6000 give
  // 180000/6000, which becomes 30/1. The product of two 32-bit values fits 64 bits, and the check
  // above keeps both terms above 0.
  uint64_t num = uint64_t(scale) * r->frameCount, den = r->duration;
  for (uint64_t g = Gcd(num, den); g > 1; g = Gcd(num, den)) {
    num /= g;
    den /= g;
  }
  r->rateNum = num;
  r->rateDen = den;
  // Both rectangles start at zero, so if displayBounds fills nothing in, the width is 0 and the
  // movie is refused below.
  QtRect bounds = {0, 0, 0, 0}, box = {0, 0, 0, 0};
  qt->displayBounds(movie, 0, r->duration, &bounds);
  int64_t width = int64_t(bounds.right) - bounds.left, height = int64_t(bounds.bottom) - bounds.top;
  if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) {
    FreeVideo(qt, r);
    return nullptr;
  }
  r->width = int32_t(width);
  r->height = int32_t(height);
  r->depth = 32;
  qt->movieBox(movie, &box);
  QtRect rect = {box.left, box.top, box.left + r->width, box.top + r->height};
  // Bytes per row, rounded up to a multiple of 4. At 32 bits a pixel this is width x 4, so a width
  // of 101 gives 404.
  r->pitch = (32 * r->width / 8 + 3) / 4 * 4;
  r->frameBuffer = static_cast<uint8_t *>(PlatAlloc(uint64_t(r->height) * uint32_t(r->pitch)));
  if (!r->frameBuffer ||
      qt->newOffscreen(&r->offscreen, &rect, QtFourCC("BGRA"), r->frameBuffer, r->pitch) != 0) {
    // Cleared so that FreeVideo neither disposes this world nor restores a port that has not been
    // saved yet.
    r->offscreen = nullptr;
    FreeVideo(qt, r);
    return nullptr;
  }
  // Saved as soon as the offscreen world exists, because from here on FreeVideo restores the port
  // whenever offscreen is set.
  qt->getPortDevice(&r->savedPort, &r->savedDevice);
  qt->prepareMovie(movie, r->offscreen, PLAY_HINT);
  QtHandle pixMap = qt->offscreenPixMap(r->offscreen);
  if (!pixMap || !qt->lockPixels(pixMap)) {
    FreeVideo(qt, r);
    return nullptr;
  }
  r->pixelBase = qt->pixBaseAddress(pixMap);
  // The upper two bits of this field are flags, which leaves at most 16383 bytes. A picture 5000
  // pixels wide needs 20000, so the extended value is asked for when the short one cannot hold a
  // row.
  uint32_t rowBytes = qt->pixRowBytes(pixMap) & 0x3FFF;
  if (rowBytes < uint32_t(r->width) * 4) {
    uint32_t extended = qt->pixRowBytesExtended(pixMap);
    if (extended > rowBytes)
      rowBytes = extended;
  }
  // The copy to the client reads height x pitch bytes from the pixel base: only our own
  // frame buffer, with a pitch that fits it, is trusted for that.
  if (r->pixelBase != r->frameBuffer || rowBytes != uint32_t(r->pitch)) {
    FreeVideo(qt, r);
    return nullptr;
  }
  r->hasSound = qt->trackByCharacteristic(movie, 1, QtFourCC("ears")) != nullptr;
  return r;
}

// Only notes the zero-based frame. Restarting the walk from time 0 lets the next QtReaderNextFrame
// reach an earlier frame as well as a later one.
void QtReaderSetStartFrame(QtVideoReader *r, uint32_t index)
{
  if (!r)
    return;
  r->frameCounter = index;
  r->currentTime = 0;
}

// The return value is 0 in every case and tells nothing; the results are the picture in the frame
// buffer and frameDataSize.
int QtReaderNextFrame(QtVideoReader *r)
{
  const QtApi *qt = g_api;
  if (!r || !qt)
    return 0;
  // The time at which the wanted frame is due: frame 45 of 300 in a duration of 6000 is due at
  // 900. The product is formed in 64 bits because it can exceed 32.
  uint32_t target = uint32_t(uint64_t(r->frameCounter) * r->duration / r->frameCount);
  int32_t t = -1, d = 0;
  // The edge flag lets a sample that starts exactly at the asked time count, so the walk finds the
  // current sample again first.
  qt->nextSampleTime(r->visualTrack, NEXT_TIME_EDGE_OK, int32_t(r->currentTime), RATE_ONE, &t, &d);
  // Each step moves strictly forward (the next question starts just after the sample drawn),
  // so the walk ends even when QuickTime answers a time with itself.
  while (t >= 0 && target >= uint32_t(t) && uint32_t(t) >= r->currentTime) {
    r->currentTime = uint32_t(t);
    qt->setMovieTime(r->movie, r->currentTime);
    qt->drawMovie(r->movie);
    // The largest signed time has no successor; t + 1 below would overflow.
    if (t == 0x7FFFFFFF)
      break;
    qt->nextSampleTime(r->visualTrack, NEXT_TIME_EDGE_OK, t + 1, RATE_ONE, &t, &d);
  }
  // With no sample left, the time moves to the target itself. Otherwise it stays at the last
  // sample drawn: for samples at 0, 20 and 40 and a target of 30, the walk stops at 20, whose
  // picture still shows at 30.
  if (t < 0)
    r->currentTime = target;
  qt->setMovieTime(r->movie, r->currentTime);
  qt->drawMovie(r->movie);
  r->frameDataSize = qt->movieDataSize(r->movie, r->currentTime, r->duration / r->frameCount);
  r->frameCounter++;
  return 0;
}

void QtReaderCloseVideo(QtVideoReader *r)
{
  if (r && g_api)
    FreeVideo(g_api, r);
}

// ---- Sound ------------------------------------------------------------------------------------

namespace {

void FreeSound(const QtApi *qt, QtSoundReader *r)
{
  if (r->exporter)
    qt->closeComponent(r->exporter);
  if (r->soundHandle)
    qt->disposeHandle(r->soundHandle);
  if (r->movie)
    qt->disposeMovie(r->movie);
  std::memset(r, 0, sizeof *r);
  PlatFree(r);
}

int ExportBlock(const QtApi *qt, QtSoundReader *r)
{
  // The time scale is the number of units in a second. With scale 44100 and 10000 units left,
  // 10000 are exported; with more than a second left, 44100. The block goes into soundHandle, so
  // bytes still pending from it must be used up first.
  uint32_t units = r->remainingUnits < r->timeScale ? r->remainingUnits : r->timeScale;
  return qt->exportTrack(r->movie, r->soundTrack, QtFourCC("snd "), r->soundHandle, r->position,
                         units, 0, r->exporter);
}

// The PCM of the exported block: the header found in the handle, its data and length inside
// the handle, or 0.
uint32_t LocateSound(const QtApi *qt, QtSoundReader *r, const uint8_t **data)
{
  uint32_t offset = 0;
  if (qt->soundHeaderOffset(r->soundHandle, &offset) != 0)
    return 0;
  const uint8_t *base = qt->handleData(r->soundHandle);
  uint64_t size = qt->handleSize(r->soundHandle);
  // The offset is compared with the size before subtracting, so the unsigned difference cannot
  // wrap. The 22 bytes must be there before the encoding at byte 20 is read.
  if (!base || offset >= size || size - offset < QT_STANDARD_HEADER_BYTES)
    return 0;
  const uint8_t *h = base + offset;
  const uint32_t encoding = h[20];
  // Anything but the standard kind needs the full 64 bytes, since the fields read below reach up
  // to h[63].
  uint64_t headerBytes = encoding == QT_SOUND_STANDARD ? QT_STANDARD_HEADER_BYTES : QT_EXTENDED_HEADER_BYTES;
  if (size - offset < headerBytes)
    return 0;
  uint64_t length;
  if (encoding == QT_SOUND_STANDARD) {
    length = Le32(h + 4);
  } else {
    uint64_t frames = Le32(h + 22);
    // The extended kind holds plain PCM in the reader's own frame size; for the compressed kinds
    // QuickTime is asked for the bytes per frame.
    uint32_t perFrame = r->frameBytes;
    if (encoding != QT_SOUND_EXTENDED) {
      int32_t id = int16_t(h[56] | h[57] << 8);
      if (qt->compressionInfo(id, Le32(h + 40), Le32(h + 4), uint32_t(h[62] | h[63] << 8),
                              &perFrame) != 0)
        return 0;
    }
    length = frames * perFrame;
  }
  // The data must lie inside the handle: a sample pointer elsewhere is not followed.
  const uint32_t pointer = Le32(h);
  uint64_t at = offset + headerBytes;
  if (pointer)
    return 0;
  // The header may claim more than the handle holds, so the length is cut to what remains. The
  // header check above ensures that at does not exceed size.
  if (length > size - at)
    length = size - at;
  *data = base + at;
  return uint32_t(length);
}

}  // namespace

QtSoundReader *QtReaderOpenSound(const char *path, uint32_t track)
{
  const QtApi *qt = StartQuickTime();
  if (!qt || !path)
    return nullptr;
  QtHandle movie = OpenMovie(qt, path);
  if (!movie)
    return nullptr;
  QtSoundReader *r = static_cast<QtSoundReader *>(PlatAlloc(sizeof(QtSoundReader)));
  if (!r) {
    qt->disposeMovie(movie);
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->movie = movie;
  QtHandle video = qt->trackByMediaType(movie, 1, QtFourCC("vide"));
  uint64_t rateNum = video ? uint64_t(qt->mediaSampleCount(qt->trackMedia(video))) *
                                 qt->movieTimeScale(movie)
                           : 0;
  // Track numbers start at 1, and 0 also selects the first sound track.
  r->soundTrack = qt->trackByCharacteristic(movie, track ? track : 1, QtFourCC("ears"));
  if (!r->soundTrack) {
    FreeSound(qt, r);
    return nullptr;
  }
  QtHandle media = qt->trackMedia(r->soundTrack);
  // From here movie times count in the sound media's units. Position, totalUnits and
  // remainingUnits all rely on this, so it must come before the movie's scale and duration are
  // read for them.
  qt->setMovieTimeScale(movie, qt->mediaTimeScale(media));
  QtSoundDescription sd;
  std::memset(&sd, 0, sizeof sd);
  QtHandle description = qt->newHandle(0);
  // The comma runs the first call only for its effect on the handle; the second call's result
  // decides. The handle is disposed of before the result is tested, so both outcomes release it.
  int described = description && (qt->mediaSampleDescription(media, 1, description),
                                   qt->soundDescription(description, &sd) == 0);
  if (description)
    qt->disposeHandle(description);
  if (!described) {
    FreeSound(qt, r);
    return nullptr;
  }
  if (sd.version == 2) {
    r->channels = sd.channels32;
    r->bits = sd.bits32;
    // The range is tested before the cast because converting a double outside the integer's range
    // is undefined. Such a rate, or one that is not a number, becomes 0 and is refused below.
    r->rate = sd.rate64 > 0 && sd.rate64 < 4294967296.0 ? uint32_t(sd.rate64) : 0;
  } else {
    r->channels = sd.channels16;
    r->bits = sd.sampleSize16;
    r->rate = sd.rate1616 >> 16;
  }
  // The export is asked for in the reduced form: 24 bits become 16 and six channels become 2.
  // Sizes below 16 other than 8 are refused.
  r->bits = r->bits > 16 ? 16 : r->bits;
  r->channels = r->channels > 2 ? 2 : r->channels;
  if ((r->bits != 8 && r->bits != 16) || r->channels == 0 || r->rate == 0 || r->rate > 1000000) {
    FreeSound(qt, r);
    return nullptr;
  }
  r->frameBytes = r->channels * r->bits / 8;
  uint64_t total = uint64_t(qt->mediaDuration(media)) * r->frameBytes;
  r->totalBytes = uint32_t(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : total);
  r->timeScale = qt->movieTimeScale(movie);
  r->totalUnits = r->remainingUnits = r->rateDen = qt->movieDuration(movie);
  r->rateNum = uint32_t(rateNum > 0xFFFFFFFFu ? 0xFFFFFFFFu : rateNum);
  if (r->timeScale == 0) {
    FreeSound(qt, r);
    return nullptr;
  }
  // Room for two seconds of sound, twice the largest block. With at most 2 channels, 16 bits and a
  // rate of 1000000, the product is at most 64000000 and fits 32 bits.
  r->soundHandle = qt->newHandle(r->channels * r->rate * r->bits * 2 / 8);
  r->exporter = qt->openExportComponent(QtFourCC("spit"), QtFourCC("snd "));
  uint8_t desc[36];
  std::memset(desc, 0, sizeof desc);
  desc[0] = 36;
  const uint32_t sowt = QtFourCC("sowt");
  // Stores the code first letter first: i = 0 shifts by 24 and puts the 's' at byte 4.
  for (int i = 0; i < 4; ++i)
    desc[4 + i] = uint8_t(sowt >> (24 - 8 * i));
  desc[24] = uint8_t(r->channels);
  desc[26] = uint8_t(r->bits);
  uint32_t fixedRate = r->rate << 16;
  std::memcpy(desc + 32, &fixedRate, 4);
  // The first export is a trial that makes an unusable track fail at open. It neither advances the
  // position nor sets pending, so the first read exports that block again.
  if (!r->soundHandle || !r->exporter ||
      qt->setExportDescription(r->exporter, desc, QtFourCC("soun")) != 0 ||
      ExportBlock(qt, r) != 0) {
    FreeSound(qt, r);
    return nullptr;
  }
  return r;
}

uint32_t QtReaderReadSound(QtSoundReader *r, uint8_t *dst, uint32_t wanted)
{
  const QtApi *qt = g_api;
  if (!r || !qt || !wanted)
    return 0;
  uint32_t done = 0;
  for (;;) {
    // Serves what is left of the last block, then fetches more: with 10000 wanted and 4000
    // pending, 4000 are copied and the remaining 6000 come from the next block.
    uint32_t take = r->pendingBytes < wanted - done ? r->pendingBytes : wanted - done;
    std::memcpy(dst + done, r->pending, take);
    r->pending += take;
    r->pendingBytes -= take;
    done += take;
    if (done == wanted)
      return done;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (r->remainingUnits == 0 || ExportBlock(qt, r) != 0 || !(length = LocateSound(qt, r, &data))) {
      // At the end or on failure, bytes already copied are returned first. A call that got nothing
      // returns up to 16 bytes of silence, 0x80 for unsigned 8-bit samples and 0 for 16-bit, so a
      // caller cannot recognise the end by a count of 0.
      if (done)
        return done;
      uint32_t n = wanted < 16 ? wanted : 16;
      std::memset(dst, r->bits == 8 ? 0x80 : 0, n);
      return n;
    }
    r->pending = data;
    r->pendingBytes = length;
    uint32_t frames = length / r->frameBytes;
    r->position += frames ? frames : 1;
    r->remainingUnits = frames < r->remainingUnits ? r->remainingUnits - frames : 0;
  }
}

void QtReaderSeekSound(QtSoundReader *r, uint32_t ms)
{
  if (!r)
    return;
  // 1500 ms at 44100 units a second is position 66150. Pending bytes belong to the old place and
  // are dropped; a position at or past the end leaves no units, so the next read gives silence.
  uint64_t position = uint64_t(ms) * r->timeScale / 1000;
  r->position = uint32_t(position > 0xFFFFFFFFu ? 0xFFFFFFFFu : position);
  r->pending = nullptr;
  r->pendingBytes = 0;
  r->remainingUnits = r->position < r->totalUnits ? r->totalUnits - r->position : 0;
}

void QtReaderCloseSound(QtSoundReader *r)
{
  if (r && g_api)
    FreeSound(g_api, r);
}
