// Recognising an input: the extension table, the fallback list and the detectors of the raw
// paletted, WAV, Zarvo and self-playing EXE kinds; the frame-size list of a Zarvo file.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/exr.h"
#include "media/media.h"
#include "media/media_internal.h"
#include "media/rla.h"
#include "media/xproc.h"
#include "zarvo/handle.h"
#include "zarvo/zarvo.h"

namespace {

// The second value is the first plus 0xA00000, two extra bits. MediaOpenPackedZarvo adds
// ZOF_FILE_OFFSET itself, so neither constant carries it.
enum : uint32_t {
  ZARVO_OPEN_FLAGS = 0x8104000,      // no background IO, alpha, track list
  ZARVO_EXE_OPEN_FLAGS = 0x8B04000,  // the same on an open file handle, no preload
};

// A detector returns 1 once it has filled the input, or 0 to let the next one try. It may already
// have written input->path when it fails, so MediaDetect hands the original name to each.
typedef int (*DetectorFn)(MediaInput *input, const char *path);

int FileReadable(const char *path)
{
  // Really opening the file tests access as well as existence, and a directory fails too. Sharing
  // for writing lets a file count that another program still holds open for writing.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  CloseHandle(h);
  return 1;
}

// Little-endian read: the bytes of "ZRVk" give 0x6B56525A. The top byte is widened to unsigned
// first, because shifting it as an int could reach the sign bit.
uint32_t ReadU32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// On success the stream stays open in input->rawStream for later reading; a header that does not
// parse closes it again.
int DetectRaw(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".raw"))
    return 0;
  FileStream *s = StreamOpenRead(4096, input->path, 0);
  if (!s)
    return 0;
  uint8_t head[MEDIA_RAW_HEADER_BYTES];
  uint32_t got = StreamRead(s, head, sizeof head);
  MediaRawHeader header;
  if (!MediaParseRawHeader(head, got, &header)) {
    StreamClose(s);
    return 0;
  }
  const uint32_t frames = header.frames, width = header.width, height = header.height;
  const int32_t rate = header.rate;
  input->rawStream = s;
  input->kind = MIK_RAW;
  std::strcpy(input->description, "Raw paletted video");
  input->srcWidth = width;
  input->srcHeight = height;
  input->frameCount = frames;
  // The sign of the rate picks its unit: 4000 means 100000/4000 and -40 means 1000/40, both 25
  // frames a second. Widening to 64 bits before negating keeps the most negative value from
  // overflowing.
  if (rate > 0) {
    input->srcRateNum = 100000;
    input->srcRateDen = uint32_t(rate);
  } else {
    input->srcRateNum = 1000;
    input->srcRateDen = uint32_t(-int64_t(rate));
  }
  input->srcBits = 8;
  // Rows are padded to a multiple of four bytes, so a width of 5 has a pitch of 8.
  input->framePitch = int32_t((width + 3) & ~3u);
  return 1;
}

// Presents a sound as a nominal 4x4 video at 15 frames a second, so that it has a size, a rate and
// a length like other inputs. The sound is opened only to learn its name and length, and is closed
// again before returning.
int DetectSoundOnly(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".wav"))
    return 0;
  SoundInput *sound = MediaSoundOpen(input->path, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!sound)
    return 0;
  std::snprintf(input->path, sizeof input->path, "%s", sound->name);
  input->kind = MIK_SOUND_ONLY;
  std::strcpy(input->description, "Sound-only");
  input->srcWidth = input->srcHeight = 4;
  input->srcRateNum = 15;
  input->srcRateDen = 1;
  input->framePitch = 4;
  input->srcBits = 8;
  input->hasSound = 1;
  uint64_t perSecond = uint64_t(sound->srcRate) * sound->srcFrameBytes;
  // The length in fifteenths of a second, rounded down, plus one. At 176400 bytes a second,
  // 1764000 bytes give 150 + 1 = 151 frames. A zero byte rate gives one frame instead of a
  // division by zero, and the count is capped at 0xFFFFFF.
  uint64_t frames = perSecond ? sound->totalBytes * 15 / perSecond + 1 : 1;
  input->frameCount = frames > 0xFFFFFF ? 0xFFFFFF : uint32_t(frames);
  MediaSoundClose(sound);
  return 1;
}

int DetectWav(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".wav"))
    return 0;
  HANDLE h = CreateFileA(input->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  uint8_t head[12];
  DWORD got = 0;
  BOOL ok = ReadFile(h, head, sizeof head, &got, nullptr);
  CloseHandle(h);
  // Bytes 4 to 7, the RIFF size, are not checked. This cheap test comes before the sound is opened
  // in full.
  if (!ok || got != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return 0;
  return DetectSoundOnly(input, path);
}

int DetectZarvo(MediaInput *input, const char *path)
{
  // A name with an extension passes the first probe whatever that extension is; .zv2 is tried only
  // for a bare name with no readable .zrv beside it.
  if (!MediaProbePath(input, path, ".zrv") && !MediaProbePath(input, path, ".zv2"))
    return 0;
  ZarvoSetSoundTracks(0, nullptr);
  HZARVO z = ZarvoOpen(input->path, ZARVO_OPEN_FLAGS);
  if (!z)
    return 0;
  input->zarvo = z;
  input->kind = MIK_ZARVO;
  MediaInputFromZarvo(input);
  return 1;
}

// Needs a video offset in the program's strings, then tries the two packed kinds in turn. On
// success the file handle stays open in input->exeFile; if neither kind opens, it is closed and
// the field cleared.
int DetectExe(MediaInput *input, const char *path)
{
  if (!MediaProbePath(input, path, ".exe") && !MediaProbePath(input, path, ".scr"))
    return 0;
  int64_t offset = MediaFindPackedVideoOffset(input->path);
  if (offset < 0)
    return 0;
  HANDLE file = CreateFileA(input->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  input->exeFile = file;
  input->exeOffset = uint64_t(offset);
  // A Drosset video is read by the server from the file at the offset; a Zarvo video here.
  char packed[MEDIA_PATH_CHARS + 24];
  // The path and offset travel as one name, such as "a.exe|4096". The 24 spare characters hold the
  // bar, up to 19 digits and the terminator.
  std::snprintf(packed, sizeof packed, "%s|%lld", input->path, static_cast<long long>(offset));
  if (MediaOpenViaXprocPath(input, packed, XPROC_KIND_DROSSET))
    return 1;
  HZARVO z = MediaOpenPackedZarvo(file, uint64_t(offset), ZARVO_EXE_OPEN_FLAGS);
  if (!z) {
    CloseHandle(file);
    input->exeFile = nullptr;
    return 0;
  }
  input->zarvo = z;
  input->kind = MIK_ZARVO;
  MediaInputFromZarvo(input);
  return 1;
}

// The extensions are separated by semicolons and carry their dots. One extension may stand in
// several entries: .mov tries Windows Media, then ProRes, then QuickTime, until one accepts the
// file.
struct ExtensionEntry {
  const char *extensions;
  DetectorFn detect;
};

// Walked in order; a name whose extension is listed tries only the listed detectors.
const ExtensionEntry kExtensionTable[15] = {
    {".png", MediaDetectPng},
    {".jpg;.jpeg", MediaDetectJpeg},
    {".tif;.tiff", MediaDetectTiff},
    {".tga", MediaDetectTga},
    {".gif", MediaDetectGif},
    {".mp4;.mkv;.avi;.wmv;.asf;.mpg;.m4v;.ts;.m2ts;.mov", MediaDetectWindowsMedia},
    {".mov", MediaDetectProResMov},
    {".qt;.mov;.mp4", MediaDetectQuickTime},
    {".drs", MediaDetectDrosset},
    {".zrv;.zv2", DetectZarvo},
    {".exr", MediaDetectExr},
    {".exe;.scr", DetectExe},
    {".wav", DetectWav},
    {".rla", MediaDetectRla},
    {".raw", DetectRaw},
};

// Names whose extension no entry lists: WAV, Drosset, BMP, TGA, GIF, ProRes MOV, Windows Media,
// TIFF, QuickTime, JPEG, sound-only.
const DetectorFn kFallbacks[11] = {DetectWav,       MediaDetectDrosset,   MediaDetectBmp,
                                   MediaDetectTga,  MediaDetectGif,       MediaDetectProResMov,
                                   MediaDetectWindowsMedia, MediaDetectTiff, MediaDetectQuickTime,
                                   MediaDetectJpeg, DetectSoundOnly};

}  // namespace

// Compares whole list items without regard to case. The lengths must agree, so ".ts" does not
// match ".m2ts" and ".tif" does not match ".tiff".
int MediaMatchExtensionList(const char *extension, const char *list)
{
  size_t n = std::strlen(extension);
  for (const char *p = list; *p;) {
    const char *end = std::strchr(p, ';');
    size_t len = end ? size_t(end - p) : std::strlen(p);
    if (len == n && _strnicmp(p, extension, n) == 0)
      return 1;
    if (!end)
      break;
    p = end + 1;
  }
  return 0;
}

// A result of 1 for a name that has an extension does not mean the file exists: the name is copied
// untested. Only a completed name is checked for being readable, and one too long for the buffer
// is refused rather than cut.
int MediaProbePath(MediaInput *input, const char *path, const char *defaultExtension)
{
  char probe[MEDIA_PATH_CHARS];
  if (UtilFindExtension(path)) {
    std::snprintf(input->path, sizeof input->path, "%s", path);
    return 1;
  }
  if (std::snprintf(probe, sizeof probe, "%s%s", path, defaultExtension) >= int(sizeof probe))
    return 0;
  if (!FileReadable(probe))
    return 0;
  std::strcpy(input->path, probe);
  return 1;
}

void MediaSetStillImageDefaults(MediaInput *input)
{
  input->srcRateNum = 15;
  input->srcRateDen = 1;
  input->frameCount = 1;
  // Depths below 8 become 8 and those above become 24, so 1 gives 8 and both 16 and 32 give 24.
  if (input->srcBits < 8)
    input->srcBits = 8;
  else if (input->srcBits > 8)
    input->srcBits = 24;
}

// Needs input->zarvo to be open already; both the plain and the packed detector call it after
// setting the handle.
void MediaInputFromZarvo(MediaInput *input)
{
  HZARVO z = input->zarvo;
  static const struct {
    const char magic[5];
    const char *name;
  } kNames[] = {{"QZ2f", "Zarvo 2 (deprecated)"}, {"QZ2g", "Zarvo 2.2"}, {"QZ2h", "Zarvo 2.3"},
                {"QZ2i", "Zarvo 2.3d"},           {"QZ2j", "Zarvo 2.5"}, {"QZ2m", "Zarvo 2.7"},
                {"QZ2n", "Zarvo 2.8"},            {"ZRVk", "Zarvo 1.1"}};
  // Kept when no magic in the table matches.
  const char *name = "Zarvo 1";
  for (const auto &k : kNames)
    if (z->magic == ReadU32(reinterpret_cast<const uint8_t *>(k.magic)))
      name = k.name;
  std::strcpy(input->description, name);
  input->srcWidth = z->width;
  input->srcHeight = z->height;
  input->frameCount = z->framesWritten;
  input->srcRateNum = z->rateNumerator;
  input->srcRateDen = z->rateDivisor;
  // HDR frames take four floats, 16 bytes a pixel, and other frames 4 bytes, which sets both the
  // depth and the pitch.
  if (z->videoFlags & ZVF_HDR) {
    input->isHdr = 1;
    input->floatPixels = 1;
    input->srcBits = 128;
    input->nits = uint32_t(z->matrix[5]);
    input->framePitch = int32_t(z->width * 16);
  } else {
    input->srcBits = 32;
    input->framePitch = int32_t(z->width * 4);
  }
  if (z->videoFlags & ZVF_ALPHA)
    input->hasAlpha = 1;
  input->trackCount = 0;
  // At most 32 tracks are taken over, and trackCount counts those stored, not those in the file.
  for (int32_t i = 0; i < z->trackCount && i < 32; ++i) {
    input->trackIds[i] = z->trackIds[i];
    input->trackFlags[i] = z->trackRateFlags[i];
    input->trackCount++;
  }
  if (input->trackCount)
    input->hasSound = 1;
}

int MediaDetect(MediaInput *input, const char *name)
{
  const char *ext = UtilFindExtension(name);
  int listed = 0;
  if (ext) {
    for (const ExtensionEntry &e : kExtensionTable) {
      if (!MediaMatchExtensionList(ext, e.extensions))
        continue;
      listed = 1;
      if (e.detect && e.detect(input, name))
        return 1;
    }
  }
  // A listed extension is final: a .png that no listed detector accepts fails here without trying
  // the fallbacks. A .bmp is in no entry and goes on to them, as does a name with no extension.
  if (listed)
    return 0;
  for (DetectorFn detect : kFallbacks)
    if (detect && detect(input, name))
      return 1;
  return 0;
}

// The file remains the caller's: when this returns null, the callers here close it themselves. The
// offset must be set before ZarvoOpen, which uses it.
HZARVO MediaOpenPackedZarvo(void *file, uint64_t offset, uint32_t openFlags)
{
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  ZarvoSetSoundTracks(0, nullptr);
  // The library reads a caller's handle from the pending offset, not from where it stands.
  ZarvoSetFileOffset(offset);
  return ZarvoOpen(file, openFlags | ZOF_FILE_OFFSET);
}

int64_t MediaFindPackedVideoOffset(const char *path)
{
  // Mapped as data, so none of the program's code runs.
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module)
    return -1;
  // Type 6 is the string table, whose blocks hold 16 strings each. String 16 is the first in block
  // 16 / 16 + 1 = 2; block 1, with strings 0 to 15, is the second choice.
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(6));
  if (!res)
    res = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(6));
  int64_t offset = -1;
  if (res) {
    HGLOBAL g = LoadResource(module, res);
    const uint16_t *text = g ? static_cast<const uint16_t *>(LockResource(g)) : nullptr;
    DWORD chars = SizeofResource(module, res) / 2;
    // Looks for the first colon followed by a digit and reads the decimal number after it, so
    // "x:4096" gives 4096. Writing i + 1 < chars also copes with an empty resource, where chars -
    // 1 would wrap.
    for (DWORD i = 0; text && i + 1 < chars; ++i) {
      if (text[i] != ':' || text[i + 1] < '0' || text[i + 1] > '9')
        continue;
      uint64_t v = 0;
      for (DWORD j = i + 1; j < chars && text[j] >= '0' && text[j] <= '9'; ++j) {
        v = v * 10 + (text[j] - '0');
        // Testing after each digit keeps the next multiplication far from overflow. A number above
        // 2^48 leaves the result at -1, and no later colon is tried.
        if (v > (1ull << 48))
          break;
      }
      if (v <= (1ull << 48))
        offset = int64_t(v);
      break;
    }
  }
  FreeLibrary(module);
  return offset;
}

// Returns a block from PlatAlloc that the caller owns, or null when the video cannot be opened, is
// cut short or memory runs out. The name may be a plain video, a self-playing program, or either
// with "|" and an offset behind it.
uint32_t *MediaProbeZarvoFrameSizes(const char *name)
{
  char path[MEDIA_PATH_CHARS];
  std::snprintf(path, sizeof path, "%s", name);
  char *bar = std::strrchr(path, '|');
  if (bar) {
    const char *p = bar + 1;
    while (*p >= '0' && *p <= '9')
      ++p;
    // The tail is cut only when it is one or more digits to the end; the offset itself is dropped
    // and found again from the resource.
    if (*p == 0 && p != bar + 1)
      *bar = 0;
  }
  if (!UtilFindExtension(path)) {
    char probe[MEDIA_PATH_CHARS + 8];
    std::snprintf(probe, sizeof probe, "%s.zrv", path);
    if (!FileReadable(probe))
      std::snprintf(probe, sizeof probe, "%s.zv2", path);
    if (FileReadable(probe))
      std::snprintf(path, sizeof path, "%s", probe);
  }
  ZarvoSetSoundTracks(0, nullptr);
  HZARVO z = ZarvoOpen(path, ZARVO_OPEN_FLAGS);
  HANDLE exe = INVALID_HANDLE_VALUE;
  if (!z) {
    int64_t offset = MediaFindPackedVideoOffset(path);
    if (offset < 0)
      return nullptr;
    exe = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (exe == INVALID_HANDLE_VALUE)
      return nullptr;
    z = MediaOpenPackedZarvo(exe, uint64_t(offset), ZARVO_EXE_OPEN_FLAGS);
    if (!z) {
      CloseHandle(exe);
      return nullptr;
    }
  }
  uint32_t n = z->framesWritten;
  // A file cut short keeps an index naming frames it no longer holds: its sizes are not its own.
  uint64_t available = 0;
  // Index positions in a packed video count from its start, so the bytes before it are subtracted.
  // A 5000000-byte program with its video at 1000000 has 4000000 available. If the size cannot be
  // read, available stays 0.
  int64_t videoStart = 0;
  HANDLE sized = exe;
  if (sized == INVALID_HANDLE_VALUE)
    sized = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  else
    videoStart = MediaFindPackedVideoOffset(path);
  LARGE_INTEGER bytes;
  if (sized != INVALID_HANDLE_VALUE && GetFileSizeEx(sized, &bytes) && bytes.QuadPart >= videoStart)
    available = uint64_t(bytes.QuadPart - videoStart);
  if (sized != INVALID_HANDLE_VALUE && sized != exe)
    CloseHandle(sized);
  // The index has one entry more than there are frames, and index[n] is the end of the last one.
  // The low two bits are not part of a position and are masked off.
  if ((z->index[n] & ~3ull) > available) {
    ZarvoClose(z);
    if (exe != INVALID_HANDLE_VALUE)
      CloseHandle(exe);
    return nullptr;
  }
  uint32_t *list = static_cast<uint32_t *>(PlatAlloc(40 + 4ull * n));
  if (list) {
    MediaZarvoFrameSizes head;
    std::memset(&head, 0, sizeof head);
    head.width = z->width;  // the header reader already took the absolute value and
    head.height = z->height;  // moved a negative height up by 0x7F000000
    head.frameCount = n;
    head.rateNumerator = z->rateNumerator;
    head.rateDivisor = z->rateDivisor;
    std::memcpy(list, &head, sizeof head);
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t a = z->index[i] & ~3ull, b = z->index[i + 1] & ~3ull;
      // Masked positions differ by multiples of four, so bit 0 is free to carry the entry's own
      // low bit. Entries 1001 and 1500 give 1500 - 1000 + 1 = 501. Sizes start at word 8, so the
      // last ends at byte 32 + 4n, inside the block.
      list[8 + i] = uint32_t(b - a) + uint32_t(z->index[i] & 1);
    }
  }
  // The video is closed before the program's handle, since it reads through that handle.
  ZarvoClose(z);
  if (exe != INVALID_HANDLE_VALUE)
    CloseHandle(exe);
  return list;
}
