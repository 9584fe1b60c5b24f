// A fake QuickTime for the test build of the reading server: a movie model read from a small
// text file, drawing pictures and exporting PCM that the tests can compute. Chosen when the
// environment holds VELK_FAKE_QUICKTIME; otherwise the installed QuickTime is looked for.
//
// Movie file ("FAKEQT" first, then lines of a key and numbers):
//   scale S / duration D          movie time scale and duration
//   box l t r b / display l t r b the movie box and the display bounds (picture size)
//   depth N / visual vide|other   image depth and the visual track's media type
//   samples t d t d ...           the visual samples (start, duration) in movie time
//   count N                       the visual media's sample count when it differs
//   sound rate channels bits version kind units   one sound track (kind 0 standard, 255
//                                  extended, 254 compressed header; units in 1/rate s)
// Pictures: B = x, G = y, R = index of the sample shown, A = 0x80 at depth 32 else 0xFF.
// PCM of sample frame f, channel c: 16-bit int16(3f + 1000c), 8-bit uint8(f + 100c).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companion32/qt_api.h"

namespace {

// One type serves both the description handles and the export buffers. Depth and sound lie beside
// the bytes, so they are reached through ImageDepth and SoundDesc and not through HandleData.
struct FakeHandle {
  std::vector<uint8_t> bytes;
  int32_t depth = 0;
  QtSoundDescription sound{};
  uint32_t headerOffset = 0;
};

// Stands for a track and for its media alike. For sound, units counts sample frames, each 1/rate
// of a second long.
struct FakeTrack {
  bool visual = false;
  uint32_t mediaType = 0;
  std::vector<std::pair<int32_t, int32_t>> samples;
  uint32_t count = 0;
  // Tells a given count of 0 from a missing count line.
  bool countGiven = false;
  uint32_t rate = 0, channels = 0, bits = 0, version = 0, kind = 0, units = 0;
};

// The pixels belong to whoever passed base; disposing of the world frees only this record.
struct FakeWorld {
  uint8_t *base;
  int32_t pitch, width, height;
};

// Track handles are pointers into the tracks vector, so it must not grow once NewMovie has
// returned. The world is only borrowed.
struct FakeMovie {
  uint32_t scale = 600, duration = 0;
  QtRect box{0, 0, 0, 0}, display{0, 0, 0, 0};
  int32_t depth = 24;
  std::vector<FakeTrack> tracks;
  uint32_t time = 0;
  FakeWorld *world = nullptr;
};

struct FakeExporter {
  uint32_t channels = 0, bits = 0, rate = 0;
};

int Start() { return 0; }

// The path comes as a length byte followed by its characters: 3, 'a', 'b', 'c' gives "abc".
// OpenFile takes over the string and deletes it.
int FileLocation(const uint8_t *p, QtHandle *location)
{
  *location = new std::string(reinterpret_cast<const char *>(p + 1), p[0]);
  return 0;
}

int OpenFile(QtHandle location, QtHandle *ref, int)
{
  std::string *path = static_cast<std::string *>(location);
  std::ifstream in(*path);
  std::string magic;
  in >> magic;
  // Freed on success and on refusal alike, so a location serves for one open only.
  delete path;
  // A file that cannot be opened leaves the word empty and is refused here too.
  if (magic != "FAKEQT")
    return -43;
  // Holds the rest of the file, with the first word already consumed. NewMovie reads it to its
  // end, so one reference gives one movie.
  std::stringstream *text = new std::stringstream;
  *text << in.rdbuf();
  *ref = text;
  return 0;
}

void CloseFile(QtHandle ref) { delete static_cast<std::stringstream *>(ref); }

// Reads keys in any order and passes over unknown words; a value that is no number ends the
// reading, and what follows is ignored. Sound can lengthen the movie: 22050 units at 11025 Hz and
// scale 600 make it at least 1200 long.
int NewMovie(QtHandle *movie, QtHandle ref)
{
  std::stringstream &in = *static_cast<std::stringstream *>(ref);
  FakeMovie *m = new FakeMovie;
  // Collected apart from the other tracks, because its lines may come in any order. Without a
  // visual line it is dropped, samples and all.
  FakeTrack visual;
  visual.visual = true;
  visual.mediaType = QtFourCC("vide");
  bool hasVisual = false;
  std::string key;
  while (in >> key) {
    if (key == "scale") {
      in >> m->scale;
    } else if (key == "duration") {
      in >> m->duration;
    } else if (key == "box") {
      in >> m->box.left >> m->box.top >> m->box.right >> m->box.bottom;
    } else if (key == "display") {
      in >> m->display.left >> m->display.top >> m->display.right >> m->display.bottom;
    } else if (key == "depth") {
      in >> m->depth;
    } else if (key == "visual") {
      std::string type;
      in >> type;
      hasVisual = true;
      // Any other word gives a track that ByCharacteristic finds as visual but a search for "vide"
      // does not.
      visual.mediaType = type == "vide" ? QtFourCC("vide") : QtFourCC("othr");
    } else if (key == "samples") {
      // The pairs have no count, so the line is cut out first; reading on in the main stream would
      // run into the next key and stop the parsing. A start without a duration is dropped.
      std::string line;
      std::getline(in, line);
      std::istringstream l(line);
      int32_t t, d;
      while (l >> t >> d)
        visual.samples.push_back({t, d});
    } else if (key == "count") {
      in >> visual.count;
      visual.countGiven = true;
    } else if (key == "sound") {
      FakeTrack s;
      in >> s.rate >> s.channels >> s.bits >> s.version >> s.kind >> s.units;
      m->tracks.push_back(s);
    }
  }
  // A movie lasts as long as its longest track.
  for (const FakeTrack &t : m->tracks)
    if (t.rate && uint64_t(t.units) * m->scale / t.rate > m->duration)
      m->duration = uint32_t(uint64_t(t.units) * m->scale / t.rate);
  // Puts the visual track before the sound tracks, while no track pointer has been handed out yet.
  if (hasVisual)
    m->tracks.insert(m->tracks.begin(), visual);
  *movie = m;
  return 0;
}

// These casts check nothing; the caller must pass a handle of the right kind.
FakeMovie *M(QtHandle h) { return static_cast<FakeMovie *>(h); }
FakeTrack *T(QtHandle h) { return static_cast<FakeTrack *>(h); }

// The index counts from 1 among the matching tracks, so 0 finds nothing. Every characteristic
// other than "eyes" selects the sound tracks.
QtHandle ByCharacteristic(QtHandle movie, uint32_t index, uint32_t characteristic)
{
  bool eyes = characteristic == QtFourCC("eyes");
  uint32_t seen = 0;
  for (FakeTrack &t : M(movie)->tracks)
    if (t.visual == eyes && ++seen == index)
      return &t;
  return nullptr;
}

QtHandle ByMediaType(QtHandle movie, uint32_t index, uint32_t type)
{
  uint32_t seen = 0;
  for (FakeTrack &t : M(movie)->tracks)
    if (t.visual && t.mediaType == type && ++seen == index)
      return &t;
  return nullptr;
}

QtHandle Media(QtHandle track) { return track; }
// A given count wins; otherwise visual media count their listed samples and sound media their
// units.
uint32_t SampleCount(QtHandle media)
{
  FakeTrack *t = T(media);
  return t->countGiven ? t->count : t->visual ? uint32_t(t->samples.size()) : t->units;
}

// Only the movie knows its duration and scale: visual media report through a back pointer.
FakeMovie *g_lastMovie;
// Sound is measured in its own rate: 22050 units at scale 11025 are two seconds. Visual media
// follow the movie, also after SetMovieScale.
uint32_t MediaDuration(QtHandle media) { return T(media)->visual ? g_lastMovie->duration : T(media)->units; }
uint32_t MediaScale(QtHandle media) { return T(media)->visual ? g_lastMovie->scale : T(media)->rate; }

QtHandle NewHandle(uint32_t n)
{
  FakeHandle *h = new FakeHandle;
  h->bytes.resize(n);
  return h;
}
void DisposeHandle(QtHandle h) { delete static_cast<FakeHandle *>(h); }
uint32_t HandleSize(QtHandle h) { return uint32_t(static_cast<FakeHandle *>(h)->bytes.size()); }
uint8_t *HandleData(QtHandle h) { return static_cast<FakeHandle *>(h)->bytes.data(); }

// Fills in depth and sound for either kind of track, so the same handle works for both questions.
void SampleDescription(QtHandle media, uint32_t, QtHandle description)
{
  FakeHandle *h = static_cast<FakeHandle *>(description);
  FakeTrack *t = T(media);
  h->depth = g_lastMovie->depth;
  QtSoundDescription &s = h->sound;
  s.version = t->version;
  if (t->version == 2) {
    s.channels32 = t->channels;
    s.bits32 = t->bits;
    // The rate carries a fraction, 11025.75 for 11025, so a test can see how the reader turns it
    // into a whole number.
    s.rate64 = t->rate + 0.75;
  } else {
    s.channels16 = t->channels;
    s.sampleSize16 = t->bits;
    // Fixed point with 16 bits of fraction: 11025 becomes 11025.5. Rates from 65536 up do not fit
    // this field.
    s.rate1616 = t->rate << 16 | 0x8000;
  }
}
int32_t ImageDepth(QtHandle description) { return static_cast<FakeHandle *>(description)->depth; }
int SoundDesc(QtHandle description, QtSoundDescription *out)
{
  *out = static_cast<FakeHandle *>(description)->sound;
  return 0;
}

uint32_t MovieScale(QtHandle movie) { return M(movie)->scale; }
uint32_t MovieDuration(QtHandle movie) { return M(movie)->duration; }
// The duration keeps its length in seconds: 1200 at scale 600 becomes 60000 at 30000. The product
// is formed in 64 bits and the quotient rounded down; the old scale must not be 0. Sample starts
// keep the file's numbers.
void SetMovieScale(QtHandle movie, uint32_t scale)
{
  FakeMovie *m = M(movie);
  m->duration = uint32_t(uint64_t(m->duration) * scale / m->scale);
  m->scale = scale;
}

// Gives the first listed sample that starts at or after the time, so the list must be ascending.
// With samples at 0 and 10, time 5 gives 10. When none is left, the start is -1 and the duration
// 0.
void NextSample(QtHandle track, uint32_t, int32_t time, int32_t, int32_t *outTime, int32_t *outDuration)
{
  *outTime = -1;
  *outDuration = 0;
  for (auto &s : T(track)->samples)
    if (s.first >= time) {
      *outTime = s.first;
      *outDuration = s.second;
      return;
    }
}

void MovieBox(QtHandle movie, QtRect *box) { *box = M(movie)->box; }
int DisplayBounds(QtHandle movie, uint32_t, uint32_t, QtRect *bounds)
{
  *bounds = M(movie)->display;
  return 0;
}

int NewOffscreen(QtHandle *world, const QtRect *rect, uint32_t format, void *base, int32_t pitch)
{
  // Draw writes only this byte order, so other formats are refused.
  if (format != QtFourCC("BGRA"))
    return -1;
  *world = new FakeWorld{static_cast<uint8_t *>(base), pitch, rect->right - rect->left,
                         rect->bottom - rect->top};
  return 0;
}
void GetPort(QtHandle *port, QtHandle *device)
{
  *port = nullptr;
  *device = nullptr;
}
void SetPort(QtHandle, QtHandle) {}
// Draw does nothing until a world has been attached here; the time goes back to 0 as well.
void Prepare(QtHandle movie, QtHandle world, uint32_t)
{
  M(movie)->world = static_cast<FakeWorld *>(world);
  M(movie)->time = 0;
}
// The world is its own pixel map, so PixBase and both row functions can cast the handle back.
QtHandle PixMap(QtHandle world) { return world; }
int Lock(QtHandle) { return 1; }
uint8_t *PixBase(QtHandle pixMap) { return static_cast<FakeWorld *>(pixMap)->base; }
// Flag bits above the low 14 bits, as the reader must mask them.
uint32_t RowBytes(QtHandle pixMap) { return (uint32_t(static_cast<FakeWorld *>(pixMap)->pitch) & 0x3FFF) | 0x8000; }
// Gives the pitch whole. RowBytes keeps 14 bits of it, so a pitch of 20000 would come out there as
// 3616 after masking.
uint32_t RowBytesExtended(QtHandle pixMap) { return uint32_t(static_cast<FakeWorld *>(pixMap)->pitch); }

void SetTime(QtHandle movie, uint32_t time) { M(movie)->time = time; }
void Draw(QtHandle movie)
{
  FakeMovie *m = M(movie);
  if (!m->world)
    return;
  // Used as it stands only when there are no visual samples: the picture then shows the low 8 bits
  // of the time.
  uint32_t index = m->time & 255;
  for (FakeTrack &t : m->tracks)
    if (t.visual && !t.samples.empty()) {
      index = 0;
      // Goes through the whole list and keeps the last sample that has started: with starts 0, 20
      // and 40, time 45 gives index 2. A time before the first start leaves 0.
      for (size_t i = 0; i < t.samples.size(); ++i)
        if (uint32_t(t.samples[i].first) <= m->time)
          index = uint32_t(i);
    }
  const uint8_t alpha = m->depth == 32 ? 0x80 : 0xFF;
  for (int32_t y = 0; y < m->world->height; ++y) {
    // The offset is signed, so a negative pitch would draw upwards from base.
    uint8_t *row = m->world->base + ptrdiff_t(y) * m->world->pitch;
    for (int32_t x = 0; x < m->world->width; ++x) {
      // Coordinates and index wrap at 256; column 300 is drawn as 44.
      row[4 * x] = uint8_t(x);
      row[4 * x + 1] = uint8_t(y);
      row[4 * x + 2] = uint8_t(index);
      row[4 * x + 3] = alpha;
    }
  }
}
// The result depends on both arguments, so a wrong start shows: start 10 and length 5 give 53.
uint32_t DataSize(QtHandle, uint32_t start, uint32_t length) { return length * 10 + start % 7; }

QtHandle OpenExporter(uint32_t type, uint32_t subtype)
{
  if (type != QtFourCC("spit") || subtype != QtFourCC("snd "))
    return nullptr;
  return new FakeExporter;
}
// Needs at least 36 readable bytes. The format is read in text order but the rate in native order,
// with the whole Hz in its upper half. After a refusal the exporter keeps its zeros.
int SetDescription(QtHandle component, const uint8_t *d, uint32_t mediaType)
{
  FakeExporter *e = static_cast<FakeExporter *>(component);
  uint32_t format = uint32_t(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7];
  if (d[0] != 36 || format != QtFourCC("sowt") || mediaType != QtFourCC("soun"))
    return -1;
  e->channels = d[24];
  e->bits = d[26];
  uint32_t rate;
  std::memcpy(&rate, d + 32, 4);
  e->rate = rate >> 16;
  return 0;
}

// Copies bytewise, because header offsets such as 22 are not aligned for a 32-bit store.
void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Fills the handle with 8 leading bytes, the sound header and then the PCM, in the layout that
// SetDescription stored in the exporter.
int Export(QtHandle, QtHandle track, uint32_t handleType, QtHandle handle, uint32_t start,
           uint32_t length, uint32_t, QtHandle component)
{
  FakeTrack *t = T(track);
  FakeExporter *e = static_cast<FakeExporter *>(component);
  FakeHandle *h = static_cast<FakeHandle *>(handle);
  // Refusing a start at or past the end also keeps the subtraction below from wrapping.
  if (handleType != QtFourCC("snd ") || start >= t->units || length == 0)
    return -1;
  // Cuts the request at the track's end: 300 frames from 900 in a track of 1000 give 100.
  uint32_t n = length < t->units - start ? length : t->units - start;
  uint32_t block = e->channels * e->bits / 8;
  // Not 0, so a reader that skips HeaderOffset would take filler bytes for the header.
  const uint32_t offset = 8;
  const uint32_t header = t->kind == QT_SOUND_STANDARD ? QT_STANDARD_HEADER_BYTES : QT_EXTENDED_HEADER_BYTES;
  h->headerOffset = offset;
  h->bytes.assign(offset + header + size_t(n) * block, 0xEE);
  // Taken only after assign, which may move the storage.
  uint8_t *p = h->bytes.data() + offset;
  std::memset(p, 0, header);
  p[20] = uint8_t(t->kind);
  // A standard header holds the length in bytes; the others hold channels and frames separately.
  if (t->kind == QT_SOUND_STANDARD) {
    Put32(p + 4, n * block);
  } else {
    Put32(p + 4, e->channels);
    Put32(p + 22, n);
    Put32(p + 40, QtFourCC("sowt"));
    int16_t id = -2;
    std::memcpy(p + 56, &id, 2);
    uint16_t size = uint16_t(e->bits);
    std::memcpy(p + 62, &size, 2);
  }
  uint8_t *pcm = p + header;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < e->channels; ++c) {
      // Counts from the track's start, not from this call's, so pieces exported one after another
      // join without a break.
      uint32_t f = start + i;
      if (e->bits == 16) {
        // Wraps in 16 bits: frame 11000 of channel 0 gives 33000, stored as -32536.
        int16_t v = int16_t(3 * f + 1000 * c);
        std::memcpy(pcm, &v, 2);
        pcm += 2;
      } else {
        *pcm++ = uint8_t(f + 100 * c);
      }
    }
  return 0;
}

int HeaderOffset(QtHandle handle, uint32_t *offset)
{
  *offset = static_cast<FakeHandle *>(handle)->headerOffset;
  return 0;
}
// Accepts just the id that Export writes; two 16-bit channels give 4 bytes a frame.
int Compression(int32_t id, uint32_t, uint32_t channels, uint32_t sampleSize, uint32_t *perFrame)
{
  if (id != -2)
    return -1;
  *perFrame = channels * sampleSize / 8;
  return 0;
}
// Track and media handles point into the movie and end with it.
void DisposeMovie(QtHandle movie) { delete M(movie); }
void DisposeOffscreen(QtHandle world) { delete static_cast<FakeWorld *>(world); }
void CloseComponent(QtHandle component) { delete static_cast<FakeExporter *>(component); }

// Notes the movie for MediaDuration and MediaScale, which get only a media handle. Each open
// replaces the note, so visual media answer for the newest movie.
int NewMovieTracked(QtHandle *movie, QtHandle ref)
{
  int r = NewMovie(movie, ref);
  g_lastMovie = M(*movie);
  return r;
}

// Filled by position, so the order must follow the members of QtApi. Neighbours of the same
// signature, such as MovieScale and MovieDuration, could be swapped without a compile error.
const QtApi kFake = {Start, FileLocation, OpenFile, CloseFile, NewMovieTracked, ByCharacteristic,
                     ByMediaType, Media, SampleCount, MediaDuration, MediaScale, NewHandle,
                     DisposeHandle, HandleSize, HandleData, SampleDescription, ImageDepth,
                     SoundDesc, MovieScale, MovieDuration, SetMovieScale, NextSample, MovieBox,
                     DisplayBounds, NewOffscreen, GetPort, SetPort, Prepare, PixMap, Lock, PixBase,
                     RowBytes, RowBytesExtended, SetTime, Draw, DataSize, OpenExporter,
                     SetDescription, Export, HeaderOffset, Compression, DisposeMovie,
                     DisposeOffscreen, CloseComponent};

const QtApi *FakeOrInstalled()
{
  // A value too long for the buffer still counts, since the call then returns the size it needs,
  // which is not 0.
  char value[8];
  if (GetEnvironmentVariableA("VELK_FAKE_QUICKTIME", value, sizeof value))
    return &kFake;
  return QtLoadInstalled();
}

// The variable exists for its initializer, which sets the loader during static initialization,
// before main runs.
const bool g_installed = (QtApiLoader = FakeOrInstalled, true);

}  // namespace
