// `velkinfo`: one message box describing a file the way the tools read it: the reader's numbers,
// the Zarvo header facts, the sound it carries and the file system's facts.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "media/media.h"
#include "tools/tools.h"
#include "tools/velkinfo.h"
#include "zarvo/handle.h"

namespace {

// Builds a text about one file and shows it in a message box. The name is first opened as a media
// input, whose numbers and Zarvo facts are added, then as a sound where that still has something
// to tell, and last looked up in the file system. Each step appends to the same buffer, and a
// reader may replace the name with the one it opened, so later steps describe that file. Failures
// reported by the readers collect in one status buffer, which supplies the error box when nothing
// could be described.
constexpr const char *kTitle = "Velk File Info...";

// Holds the last report that came with a nonzero code; later ones overwrite it.
char g_status[1024];

template <class... A>
void Append(char *text, size_t size, const char *format, A... args)
{
  // The end is found anew on each call, so text must be terminated before the first one. A full
  // buffer drops further additions, and one that fits in part is cut.
  size_t n = std::strlen(text);
  if (n + 1 >= size)
    return;
  // Without arguments the text is passed as data, so a percent sign in it is printed and not read
  // as a format.
  if constexpr (sizeof...(A) == 0)
    std::snprintf(text + n, size - n, "%s", format);
  else
    std::snprintf(text + n, size - n, format, args...);
}

// The result lies in the caller's buffer, so each number within one Append call needs a buffer of
// its own.
const char *Grouped(char (&buffer)[40], uint64_t value)
{
  return UtilFormatThousands(buffer, sizeof buffer, value);
}

// Reads the lowest byte first, one byte at a time, so p needs no alignment.
uint32_t U32At(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void DescribeZarvo(char *text, size_t size, const MediaInput *in)
{
  HZARVO z = in->zarvo;
  if (!z)
    return;
  ZarvoSummary summary;
  ZarvoGetSummary(z, &summary);
  VelkInfoZarvoFacts f;
  f.handleFlags = z->flags;
  f.videoFlags = z->videoFlags;
  f.magic = z->magic;
  f.maxNits = in->nits;
  // The extension and track pointers are borrowed from the open input, so the facts must be used
  // before it is closed.
  f.extension = z->extension;
  f.extensionBytes = z->extension ? z->extensionLeft : 0;
  f.slices = uint32_t(z->sliceJobs.count);
  f.largestFrame = z->largestFrame;
  f.largestWindow = summary.largestWindow;
  f.windowStartFrame = summary.windowStartFrame;
  f.trackCount = in->trackCount;
  f.trackIds = in->trackIds;
  f.trackFlags = in->trackFlags;
  VelkInfoAppendZarvo(text, size, &f);
}

// Step 6: the sound lines; 1 when the name holds sound.
int DescribeSound(char *text, size_t size, char *name, size_t nameSize, uint32_t typeWord,
                  bool takeName)
{
  SoundInput *s = MediaSoundOpen(name, 0, 0, 0, 0, 0, 0, typeWord, 0, VelkInfoOnStatus);
  if (!s)
    return 0;
  Append(text, size, "\r\n    Sound info (%s file):", s->description);
  // The name is copied before the close, while s is still valid, so that the file facts are looked
  // up for the file actually opened.
  if (takeName)
    std::snprintf(name, nameSize, "%s", s->name);
  Append(text, size, "\r\n      %li Hz, %li bit%s, %d channel sound data.", long(s->srcRate),
         long(s->srcBits), s->floatSamples ? " (float)" : "", int(s->srcChannels));
  MediaSoundClose(s);
  return 1;
}

// Step 7: size, date and attributes; 0 when the name finds nothing.
int DescribeFileFacts(char *text, size_t size, const char *name, bool withSize)
{
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(name, &found);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  // The search handle is needed only for the lookup; found keeps its data after the close.
  FindClose(h);
  if (withSize) {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Append(text, size, "\r\n    This is a directory.");
    else
      Append(text, size, "\r\n    Size: %llu",
             static_cast<unsigned long long>(uint64_t(found.nFileSizeHigh) << 32 |
                                             found.nFileSizeLow));
  }
  FILETIME local;
  SYSTEMTIME t;
  std::memset(&t, 0, sizeof t);
  FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &t);
  // Hours 0 and 12 both leave 0 and are shown as 12: 0 becomes 12 am, 12 becomes 12 pm and 13
  // becomes 1 pm.
  int hour = t.wHour % 12;
  Append(text, size, "\r\n    Last modified on %i/%i/%02i at %i:%02i %s", int(t.wMonth),
         int(t.wDay), int(t.wYear % 100), hour ? hour : 12, int(t.wMinute),
         t.wHour >= 12 ? "pm" : "am");
  DWORD a = found.dwFileAttributes;
  auto yes = [a](DWORD bit) { return (a & bit) ? "yes" : "no"; };
  Append(text, size, "\r\n    Attributes: archive-%s  read only-%s  hidden-%s  system-%s",
         yes(FILE_ATTRIBUTE_ARCHIVE), yes(FILE_ATTRIBUTE_READONLY), yes(FILE_ATTRIBUTE_HIDDEN),
         yes(FILE_ATTRIBUTE_SYSTEM));
  return 1;
}

}  // namespace

void VelkInfoAppendVideo(char *text, size_t size, const MediaInput *in)
{
  char frames[40], total[40], rate[40], frameSize[40];
  // Rates and counts of 0 write 0 rather than divide.
  uint64_t r = in->outRateDen ? uint64_t(in->outRateNum) * 100 / in->outRateDen : 0;
  // r holds frames per second in hundredths: 30000/1001 gives 2997, printed as 29.97. The
  // milliseconds are derived from it: 100000 / 2997 = 33 and (10000000 / 2997) % 100 = 36, printed
  // as 33.36. Seconds use the exact fraction instead: 900 frames give 1001 * 900 / 30000 = 30.
  uint64_t seconds = in->outRateNum
                         ? uint64_t(in->outRateDen) * in->outFrameCount / in->outRateNum
                         : 0;
  uint64_t rateDivisor = uint64_t(in->srcRateDen) * in->outFrameCount;
  uint64_t dataRate = rateDivisor ? in->fileSize * in->srcRateNum / rateDivisor : 0;
  uint64_t averageFrame = in->outFrameCount ? in->fileSize / in->outFrameCount : 0;
  const char *depth = in->isHdr ? "HDR" : in->srcBits >= 24 ? "32" : "8";
  Append(text, size,
         "\r\n    Width: %li\r\n    Height: %li\r\n    Frames: %s\r\n    Color depth: %s\r\n    "
         "Alpha plane: %s\r\n    Frames per second: %li.%02li\r\n    Milliseconds per frame: "
         "%li.%02li\r\n    Total time: %d minutes %d seconds\r\n    Total size: %s\r\n    "
         "Average data rate: %s\r\n    Average frame size: %s",
         long(in->srcWidth), long(in->srcHeight), Grouped(frames, in->outFrameCount), depth,
         in->hasAlpha ? "Yes." : "No.", long(r / 100), long(r % 100),
         long(r ? 100000 / r : 0), long(r ? (10000000 / r) % 100 : 0), int(seconds / 60),
         int(seconds % 60), Grouped(total, in->fileSize), Grouped(rate, dataRate),
         Grouped(frameSize, averageFrame));
}

void VelkInfoAppendZarvo(char *text, size_t size, const VelkInfoZarvoFacts *f)
{
  Append(text, size, "\r\n    File type: %s%s", (f->videoFlags & ZVF_GRAYSCALE) ? "Grayscale" : "Color",
         (f->videoFlags & ZVF_ALPHA) ? " with alpha plane" : "");
  if (f->handleFlags & ZVF_HDR)
    Append(text, size, "\r\n    Uses HDR I-Ct-Cp colorspace.");
  else if (f->handleFlags & ZOF_FULL_RANGE)
    Append(text, size, "\r\n    Uses full y-cr-cb colorspace.");
  else
    Append(text, size, "\r\n    Uses old y-cr-cb colorspace.");
  if (f->handleFlags & ZVF_HDR)
    Append(text, size, "\r\n    Max HDR nits: %d", int(f->maxNits));
  if (ZarvoHasHeaderExtension(f->magic) || ZarvoIsGen1RevK(f->magic)) {
    // The extension: a matrix, the marker word, then the caller's text.
    uint32_t at = (f->videoFlags & ZVF_HDR)            ? uint32_t(ZARVO_HDR_MATRIX_BYTES)
                  : (f->videoFlags & ZVF_COLOR_MATRIX) ? uint32_t(ZARVO_COLOR_MATRIX_BYTES)
                                                       : 0u;
    // The marker word sits right behind the matrix, so the extension must reach at + 4 before it
    // is read. This also keeps the subtraction for rest from wrapping.
    if (f->extension && f->extensionBytes >= at + 4) {
      uint32_t m = U32At(f->extension + at);
      // The top bit selects the layout. 0x80020A03 reads as 2.10.3, and a last byte of 1 is left
      // out, so 0x80020A01 is 2.10. With the bit clear, the third byte becomes a letter:
      // 0x01090400 reads as 1.9e.
      if (m & 0x80000000u) {
        char last[16] = "";
        if ((m & 0xFF) != 1)
          std::snprintf(last, sizeof last, ".%d", int(m & 0xFF));
        Append(text, size, "\r\n    Compressed with Zarvo %d.%d%s", int((m >> 16) & 0x7FFF),
               int((m >> 8) & 0xFF), last);
      } else {
        Append(text, size, "\r\n    Compressed with Zarvo %d.%d%c", int(m >> 24),
               int((m >> 16) & 0xFF), char('a' + ((m >> 8) & 0xFF)));
      }
      uint32_t rest = f->extensionBytes - at - 4;
      if (rest) {
        // The text ends at its terminator or at the end of the extension, whichever is first.
        const char *extra = reinterpret_cast<const char *>(f->extension + at + 4);
        int length = 0;
        while (uint32_t(length) < rest && extra[length])
          ++length;
        // The precision limits the read to the counted length, as the text may have no terminator
        // inside the extension.
        Append(text, size, "\r\n    Extra text: %.*s", length, extra);
      }
    }
  }
  char largest[40], window[40], start[40];
  Append(text, size,
         "\r\n    Video slices (max simultaneous CPUs): %lu\r\n    Largest frame size: %s\r\n    "
         "Highest one second data rate: %s\r\n    Highest one second data rate start frame: %s",
         static_cast<unsigned long>(f->slices), Grouped(largest, f->largestFrame),
         Grouped(window, f->largestWindow), Grouped(start, f->windowStartFrame));
  for (uint32_t i = 0; i < f->trackCount; ++i) {
    // The flag word packs the whole format, and 0 marks an entry to skip. 0x7000BB80 is 48000 Hz
    // in the low 16 bits, 16 bit, stereo and ZA1.1, unless the handle's second audio flag makes
    // every track ZA2.0.
    uint32_t flags = f->trackFlags[i];
    if (!flags)
      continue;
    const char *kind = (f->handleFlags & ZVF_AUDIO2)                       ? "ZA2.0"
                       : ((flags & 0x10000000u) && !(flags & 0x80000000u)) ? "ZA1.1"
                                                                           : "ZA1.0";
    Append(text, size, "\r\n    Track ID %i: %li Hz, %li bit, %s sound (%s)", int(f->trackIds[i]),
           long(flags & 0xFFFF), long((flags & 0x40000000u) ? 16 : 8),
           (flags & 0x20000000u) ? "Stereo" : "Mono", kind);
  }
}

uint8_t VelkInfoOnStatus(const char *text, int code)
{
  // Reports with code 0 or without text leave the earlier failure in place. The text is copied, so
  // it can be shown after the reader has returned.
  if (code != 0 && text)
    std::snprintf(g_status, sizeof g_status, "%s", text);
  return 1;
}

const char *VelkInfoStatusText() { return g_status; }

int VelkInfoDescribeFile(const char *typed, char *text, size_t size)
{
  if (!size)
    return 0;
  text[0] = 0;
  Append(text, size, "  Information on %s", typed);
  char name[MEDIA_PATH_CHARS];
  std::snprintf(name, sizeof name, "%s", typed);
  int described = 0;
  char switches[8] = "";
  MediaInputOptions options;
  MediaParseInputOptions(switches, &options);
  // Set after the parse, which fills the same structure, so that this value is the one the open
  // sees.
  options.flags = MIF_ALPHA;
  MediaInput *in = MediaInputOpenWithOptions(name, &options, "Reading", VelkInfoOnStatus);
  bool noVideo = true;  // the reader failed, or the input is sound only
  uint32_t typeWord = 0;
  // Stays true when the open fails, so a file the media reader refuses is still tried as a sound.
  bool soundStep = true;
  if (in) {
    std::snprintf(name, sizeof name, "%s", in->path);
    Append(text, size, "\r\n    Video format: %s", in->description);
    described = 1;
    // Taken now because the input is closed before the sound step, which passes it on to the sound
    // reader.
    typeWord = in->soundSource;
    if (in->kind != MIK_SOUND_ONLY) {
      noVideo = false;
      VelkInfoAppendVideo(text, size, in);
      if (in->kind == MIK_ZARVO) {
        DescribeZarvo(text, size, in);
        // The Zarvo facts already list the sound tracks, so a separate sound step is left out.
        soundStep = false;
      } else {
        soundStep = in->hasSound != 0;
      }
    }
    MediaInputClose(in);
  }
  if (soundStep && DescribeSound(text, size, name, sizeof name, typeWord, noVideo))
    described = 1;
  // noVideo also asks for the size here, since the video lines already include it. A name that is
  // found counts as described even if neither reader could open it; the error box is left for
  // names that yield nothing at all.
  if (!DescribeFileFacts(text, size, name, noVideo))
    return described;
  return 1;
}

void VelkInfoRun(char *commandLine)
{
  // Blanks go first, so that the quotes are the outermost characters when they are stripped.
  UtilTrim(commandLine);
  UtilStripQuotes(commandLine);
  if (std::strcmp(commandLine, "/?") == 0) {
    ToolWindowShowMessageCaption("Command line help:\n  VelkInfo File", kTitle, 0);
  } else {
    // Cleared so that a report from an earlier run cannot appear as this file's error.
    g_status[0] = 0;
    static char text[16384];
    if (VelkInfoDescribeFile(commandLine, text, sizeof text))
      ToolWindowShowMessageCaption(text, kTitle, 0);
    else
      ToolWindowShowMessageCaption(g_status[0] ? g_status : "Error opening file.", "Error", 1);
  }
  MediaImagingShutdown();
}

int32_t VelkInfoMain(HINSTANCE__ *instance, char *commandLine, int)
{
  int32_t owner;
  int closeWhenDone;
  // The owner switches must be gone before VelkInfoRun, which takes the whole remaining line as
  // the file name.
  ToolTakeOwner(commandLine, &owner, &closeWhenDone);
  ToolWindowSetFallbackOwner(instance, reinterpret_cast<HWND>(intptr_t(owner)), closeWhenDone);
  ToolWindowPumpMessages();
  VelkInfoRun(commandLine);
  // The result is 1 even after an error box, so it does not tell whether the file was described.
  return 1;
}
