// The video-to-EXE packer: the stub padded to 512 bytes, the videos each from their start and
// padded likewise, and the placeholder in the stub overwritten with their offsets and switches.
#include "launcher/velk2exe.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "media/media.h"
#include "resources/resource_ids.h"
#include "tools/tools.h"

namespace {

// Builds a self-playing program out of a player stub and a list of videos. Velk2ExeMain resets the
// shared state g, takes the owner from the command line and runs the tool window with a worker and
// a callback. The worker calls Pack, which checks the inputs, works out where each video will lie,
// writes those offsets and the switches into the stub's placeholder, and copies the videos behind
// it into a temporary file that is renamed last. The callback works on the same g to cancel the
// job or, after a success, to start the finished program.
constexpr uint32_t kCopyBlock = 32768;
// A wide marker run is 64 UTF-16 '~' units, each stored as the bytes 7E 00.
constexpr size_t kPatternBytes = 128;
// Offsets are written as signed 32-bit numbers.
constexpr uint64_t kLargestTotal = 0x7FFFFFFFull;

// The state of the one job, shared by the worker, which fills it, and the dialog callback, which
// cancels through it and reads the outcome.
struct Packer {
  char line[8192];
  int32_t closeWhenDone;
  volatile int32_t cancel, finished, viewing;
  char output[MAX_PATH];
  char status[512];
  uint64_t written, total;
  uint32_t startTime, lastUpdate;
  int succeeded;
};

Packer g;

bool MatchesPattern(const uint8_t *p)
{
  for (size_t i = 0; i < kPatternBytes; i += 2)
    if (p[i] != 0x7E || p[i + 1] != 0)
      return false;
  return true;
}

// Looks at every byte position for two '~' runs with exactly gap bytes between them; the gap's
// content is not checked. Returns the start of the first run, or SIZE_MAX, also when the stub is
// too small to hold both.
size_t FindWide(const uint8_t *stub, size_t size, size_t gap)
{
  for (size_t p = 0; p + kPatternBytes + gap + kPatternBytes <= size; ++p)
    if (MatchesPattern(stub + p) && MatchesPattern(stub + p + kPatternBytes + gap))
      return p;
  return SIZE_MAX;
}

const char *BareName(const char *path)
{
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':')
      name = p + 1;
  return name;
}

// Looks for a dot in the bare name only, so that one in a folder does not count: "c:\v1.2\film"
// becomes "c:\v1.2\film.exe". A name with any dot of its own stays as it is.
void AddExeExtension(char *name, size_t size)
{
  const char *bare = BareName(name);
  if (!std::strchr(bare, '.'))
    std::snprintf(name + std::strlen(name), size - std::strlen(name), ".exe");
}

// Unless forced, does nothing within 500 ms of the last update, so the copy loop can call it for
// every block. The remaining time assumes a steady rate: 10 s elapsed at 25% gives 10 * 75 / 25 =
// 30 s. At 0% it is left out, which also avoids dividing by zero.
void ShowProgress(HWND dialog, bool force)
{
  const uint32_t now = TimerMsRead();
  if (!force && now - g.lastUpdate < 500)
    return;
  g.lastUpdate = now;
  ToolSetText(dialog, TOOLCTL_PROPERTIES, g.status);
  const uint32_t p = g.total ? uint32_t(g.written * 100 / g.total) : 0;
  const uint32_t elapsed = now - g.startTime;
  char text[128];
  if (p > 0) {
    UtilFormatDuration(text, sizeof text, uint32_t(uint64_t(elapsed) * (100 - p) / p));
    ToolSetText(dialog, TOOLCTL_REMAINING, text);
  }
  UtilFormatDuration(text, sizeof text, elapsed);
  ToolSetText(dialog, TOOLCTL_ELAPSED, text);
  std::snprintf(text, sizeof text, "%u%% - Velk Video to Exe", p);
  if (dialog)
    SetWindowTextA(dialog, text);
  if (dialog)
    SendDlgItemMessageA(dialog, TOOLCTL_PROGRESS, PBM_SETPOS, p > 99 ? 99 : p, 0);
}

// Hands the code back so that a caller can show the notice and leave in one statement.
int32_t Fail(const char *text, int32_t code)
{
  if (text)
    ToolWindowShowNotice(text, 0);
  return code;
}

// Copies a file from its start to its end, then zeros up to the next multiple of 512 of the
// bytes copied. 0 done, else the exit code: 8001 cancelled, 8002 a read error, 8007 a write error.
int32_t CopyPadded(HWND dialog, FileStream *out, const char *source, uint64_t start,
                   std::vector<uint8_t> &buffer)
{
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char text[MAX_PATH + 64];
  if (in == INVALID_HANDLE_VALUE) {
    std::snprintf(text, sizeof text, "Error opening file: %s.", BareName(source));
    return Fail(text, TOOL_INPUT_FILE_ERROR);
  }
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(start);
  LARGE_INTEGER size{};
  GetFileSizeEx(in, &size);
  // A start at or past the end of the file leaves nothing to copy, instead of wrapping to a huge
  // unsigned count.
  uint64_t left = uint64_t(size.QuadPart) > start ? uint64_t(size.QuadPart) - start : 0;
  uint64_t copied = 0;
  int32_t result = 0;
  if (!SetFilePointerEx(in, at, nullptr, FILE_BEGIN))
    result = Fail("Error reading an input file.", TOOL_INPUT_FILE_ERROR);
  while (!result && left) {
    if (g.cancel) {
      result = TOOL_USER_CANCELLED;
      break;
    }
    char number[32];
    UtilFormatThousands(number, sizeof number, copied);
    std::snprintf(g.status, sizeof g.status, "Copying %s (%s bytes)...", BareName(source), number);
    ShowProgress(dialog, false);
    // Full blocks, then the remainder: 70000 bytes are read as 32768, 32768 and 4464.
    DWORD want = DWORD(left < kCopyBlock ? left : kCopyBlock), got = 0;
    // A short read is an error, because the offsets already written into the stub count on the
    // full length; a shorter copy would shift every later video.
    if (!ReadFile(in, buffer.data(), want, &got, nullptr) || got != want) {
      result = Fail("Error reading an input file.", TOOL_INPUT_FILE_ERROR);
      break;
    }
    if (StreamWrite(out, buffer.data(), got) != got) {
      result = Fail("Error writing to disk - probably out of disk space.", TOOL_DISK_WRITE_ERROR);
      break;
    }
    copied += got;
    left -= got;
    g.written += got;
  }
  CloseHandle(in);
  if (result)
    return result;
  const uint64_t pad = Velk2ExeRoundUp(copied) - copied;
  std::memset(buffer.data(), 0, size_t(pad));
  if (pad && StreamWrite(out, buffer.data(), uint32_t(pad)) != pad)
    return Fail("Error writing to disk - probably out of disk space.", TOOL_DISK_WRITE_ERROR);
  // The padding counts as written too, as g.total includes it; otherwise the percentage would lag
  // behind.
  g.written += pad;
  return 0;
}

// One input: the file to read, the byte where its video begins, and the length from there to the
// end of the file.
struct Video {
  std::string name;
  uint64_t start, copied;
};

int32_t Pack(HWND dialog)
{
  char *line = g.line;
  // The overwrite flag comes out before the line is split, so it cannot be taken for one of the
  // positional tokens.
  const int overwrite = UtilTakeFlagSwitch(line, 'O');
  char stub[MAX_PATH] = "", switches[512] = "";
  UtilTrim(line);
  UtilTakeQuotedToken(stub, sizeof stub, line);
  UtilTakeQuotedToken(g.output, sizeof g.output, line);
  // The third token is the switches whatever it holds; the tokens after it are the videos.
  UtilTakeQuotedToken(switches, sizeof switches, line);
  if (!stub[0] || !g.output[0])
    return Fail("SYNTAX:  VELK2EXE  InputPlayer[.EXE] Output[.EXE] Player Switches File1 File2 ... \r\n",
                TOOL_BAD_SWITCHES);
  // Both names are completed before they are compared, so "play" and "play.exe" count as the same
  // file.
  AddExeExtension(stub, sizeof stub);
  AddExeExtension(g.output, sizeof g.output);
  if (!UtilCheckOutputDiffers(stub, g.output))
    return TOOL_OUTPUT_FILE_ERROR;
  ToolSetText(dialog, TOOLCTL_OUTPUT, g.output);
  std::snprintf(g.status, sizeof g.status, "Opening input files...");
  ShowProgress(dialog, true);

  std::vector<uint8_t> stubBytes;
  {
    HANDLE f = CreateFileA(stub, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    // The size limit also keeps the length within the DWORD that ReadFile takes, so the stub can
    // be read in one call.
    bool ok = f != INVALID_HANDLE_VALUE && GetFileSizeEx(f, &size) && size.QuadPart < LONGLONG(kLargestTotal);
    if (ok) {
      stubBytes.resize(size_t(size.QuadPart));
      DWORD got = 0;
      ok = ReadFile(f, stubBytes.data(), DWORD(stubBytes.size()), &got, nullptr) && got == stubBytes.size();
    }
    if (f != INVALID_HANDLE_VALUE)
      CloseHandle(f);
    if (!ok)
      return Fail("Error opening the input EXE file.", TOOL_INPUT_FILE_ERROR);
  }

  std::vector<Video> videos;
  for (;;) {
    char name[MAX_PATH];
    UtilTrim(line);
    // An empty name ends the list just as the end of the line does; names after it are not read.
    if (!UtilTakeQuotedToken(name, sizeof name, line) || !name[0])
      break;
    MediaInputOptions options;
    char none[1] = "";
    MediaParseInputOptions(none, &options);
    // The file is opened only to learn its kind and where its video starts; the copying later
    // opens it again by name.
    MediaInput *in = MediaInputOpenWithOptions(name, &options, nullptr, nullptr);
    char text[MAX_PATH + 64];
    std::snprintf(text, sizeof text, "Error opening Velk video file: %s.", BareName(name));
    if (!in)
      return Fail(text, TOOL_INPUT_FILE_ERROR);
    const bool video = in->kind == MIK_ZARVO || in->kind == MIK_SERVER_DROSSET;
    // The path goes into a std::string here because the input it belongs to is closed on the next
    // line. Starting at exeOffset leaves out whatever precedes the video in its file, such as the
    // player of an already packed program.
    Video v{in->path[0] ? in->path : name, in->exeOffset, 0};
    MediaInputClose(in);
    if (!video)
      return Fail(text, TOOL_INPUT_FILE_ERROR);
    // Writing over a video that is still to be read would destroy it.
    if (!UtilCheckOutputDiffers(v.name.c_str(), g.output))
      return TOOL_OUTPUT_FILE_ERROR;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(v.name.c_str(), GetFileExInfoStandard, &data))
      return Fail(text, TOOL_INPUT_FILE_ERROR);
    const uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    v.copied = size > v.start ? size - v.start : 0;
    videos.push_back(v);
  }
  std::vector<uint64_t> copied;
  for (const Video &v : videos)
    copied.push_back(v.copied);
  const std::vector<uint64_t> offsets = Velk2ExeOffsets(stubBytes.size(), copied, &g.total);
  // This must precede Velk2ExeText, which narrows each offset to a signed 32-bit number. Every
  // offset is at most the total, so checking the total covers them all.
  if (g.total > kLargestTotal)
    return Fail("The self-playing file would be 2 GB or larger, more than its offsets can "
                "address.",
                TOOL_OUTPUT_FILE_ERROR);
  const std::string text = Velk2ExeText(offsets, switches);
  std::vector<uint8_t> buffer(kCopyBlock);
  const Velk2ExeMarker marker = Velk2ExeFindMarker(stubBytes.data(), stubBytes.size());
  if (marker.kind == V2E_NO_MARKER)
    return Fail("Unable to find the self-modification markers.", TOOL_INPUT_FILE_ERROR);
  // Equality is refused too, so at least one unit of the placeholder stays after the text: 511
  // characters fit the long wide form, 255 the short one and 215 the narrow one. In the wide forms
  // that last unit is a '~', which LauncherParseStubText strips from the end.
  if (text.size() >= marker.capacity)
    return Fail("Too many input files to bundle.", TOOL_INPUT_FILE_ERROR);
  // The question comes once all inputs have passed their checks, so nobody is asked about a job
  // that would fail them.
  if (!overwrite && !UtilConfirmOverwrite(g.output, 0))
    return TOOL_NO_OVERWRITE;

  char number[32], sizeText[64];
  UtilFormatThousands(number, sizeof number, g.total);
  std::snprintf(sizeText, sizeof sizeText, "Projecting: %s bytes", number);
  ToolSetText(dialog, TOOLCTL_FILE_SIZE, sizeText);
  g.startTime = TimerMsRead();

  // The output grows under a temporary name and replaces the final one only when whole.
  const std::string temp = std::string(g.output) + ".tmp";
  FileStream *out = StreamCreate(128000, temp.c_str(), 0);
  if (!out)
    return Fail("Error creating the output file.", TOOL_OUTPUT_FILE_ERROR);
  // From here on errors go into result instead of returning at once, so that the stream is closed
  // and the temporary file deleted on every failure.
  int32_t result = 0;
  // The stub with the text in its placeholder, then zeros to 512.
  std::vector<uint8_t> patched = stubBytes;
  if (marker.kind == V2E_NARROW) {
    std::memcpy(patched.data() + marker.position, text.data(), text.size());
  } else {
    // Each character becomes a 16-bit little-endian unit with a zero high byte: ':' is stored as
    // 3A 00.
    for (size_t i = 0; i < text.size(); ++i) {
      patched[marker.position + 2 * i] = uint8_t(text[i]);
      patched[marker.position + 2 * i + 1] = 0;
    }
  }
  // Patching changes no length, so the padded size equals the first offset worked out from
  // stubBytes.
  patched.resize(size_t(Velk2ExeRoundUp(patched.size())), 0);
  if (StreamWrite(out, patched.data(), uint32_t(patched.size())) != patched.size())
    result = Fail("Error writing to disk - probably out of disk space.", TOOL_DISK_WRITE_ERROR);
  g.written = patched.size();
  for (size_t i = 0; !result && i < videos.size(); ++i)
    result = CopyPadded(dialog, out, videos[i].name.c_str(), videos[i].start, buffer);
  // StreamClose stands first in the test so that it runs after an earlier error as well; its own
  // failure is reported only if there was none.
  if (StreamClose(out) && !result)
    result = Fail("Error writing to disk - probably out of disk space.", TOOL_DISK_WRITE_ERROR);
  // The copy loop looks at cancel only before each block. This catches a cancel during the last
  // block, or with no videos at all, before an existing output is replaced.
  if (!result && g.cancel)
    result = TOOL_USER_CANCELLED;
  if (!result && !MoveFileExA(temp.c_str(), g.output, MOVEFILE_REPLACE_EXISTING))
    result = Fail("Error creating the output file.", TOOL_OUTPUT_FILE_ERROR);
  if (result) {
    StreamDeleteFile(temp.c_str());
    return result;
  }
  UtilFormatThousands(number, sizeof number, g.written);
  std::snprintf(sizeText, sizeof sizeText, "Final: %s bytes", number);
  ToolSetText(dialog, TOOLCTL_FILE_SIZE, sizeText);
  ToolSetText(dialog, TOOLCTL_LABEL_ELAPSED, "Total time:");
  char elapsed[128];
  UtilFormatDuration(elapsed, sizeof elapsed, TimerMsRead() - g.startTime);
  ToolSetText(dialog, TOOLCTL_ELAPSED, elapsed);
  ToolSetText(dialog, TOOLCTL_REMAINING, "Done!");
  ToolSetText(dialog, TOOLCTL_PROPERTIES, "Done!");
  if (dialog)
    SendDlgItemMessageA(dialog, TOOLCTL_PROGRESS, PBM_SETPOS, 99, 0);
  return 0;
}

// Runs the finished program and waits for it on a thread of its own, so the dialog stays
// responsive meanwhile.
DWORD WINAPI ViewThread(void *)
{
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string line = "\"" + std::string(g.output) + "\"";
  // CreateProcess takes a writable, zero-terminated command line, hence the copy. The quotes keep
  // a path with spaces together as the first argument.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  if (CreateProcessA(g.output, buffer.data(), nullptr, nullptr, FALSE, HIGH_PRIORITY_CLASS,
                     nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  PlatAtomicAdd32(&g.viewing, -1);
  return 0;
}

}  // namespace

// The long wide form is tried first, because an unbroken '~' run of its length would also match
// the short one. Capacities count characters, not bytes: 128 + 768 + 128 = 1024 bytes hold 512
// wide units.
Velk2ExeMarker Velk2ExeFindMarker(const uint8_t *stub, size_t size)
{
  size_t p = FindWide(stub, size, 768);
  if (p != SIZE_MAX)
    return {V2E_WIDE_LONG, p, 512};
  p = FindWide(stub, size, 256);
  if (p != SIZE_MAX)
    return {V2E_WIDE_SHORT, p, 256};
  for (size_t q = 0; q + 8 + 208 + 8 <= size; ++q)
    if (std::memcmp(stub + q, "SELFPLAY", 8) == 0 && std::memcmp(stub + q + 8 + 208, "DROSSET!", 8) == 0)
      // Written right after "SELFPLAY" and never past the end of "DROSSET!".
      return {V2E_NARROW, q + 8, 216};
  return {V2E_NO_MARKER, 0, 0};
}

// Offsets 1024 and 2048 with the switches "/x" give ":1024 :2048 /x". Trimming removes the leading
// space, and the trailing one when the switches are empty.
std::string Velk2ExeText(const std::vector<uint64_t> &offsets, const char *switches)
{
  std::string text;
  for (uint64_t o : offsets)
    text += " :" + std::to_string(int32_t(o));
  text += " ";
  text += switches;
  return LauncherTrimmed(text);
}

// Each part starts on a 512-byte boundary. A stub of 1000 bytes and videos of 700 and 600 give the
// offsets 1024 and 2048 and a total of 3072. Pack must lay the file out with the same rounding, or
// the player would look in the wrong place.
std::vector<uint64_t> Velk2ExeOffsets(uint64_t stubSize, const std::vector<uint64_t> &copied,
                                      uint64_t *total)
{
  std::vector<uint64_t> offsets;
  uint64_t at = Velk2ExeRoundUp(stubSize);
  for (uint64_t c : copied) {
    offsets.push_back(at);
    at += Velk2ExeRoundUp(c);
  }
  *total = at;
  return offsets;
}

int32_t Velk2ExeWorker(void *, HWND__ *dialog)
{
  int32_t result = Pack(dialog);
  MediaImagingShutdown();
  g.succeeded = result == 0;
  if (result == 0 && dialog)
    EnableWindow(GetDlgItem(dialog, TOOLCTL_PREVIEW), TRUE);
  // Set last, when the outcome is already stored and the preview button enabled.
  g.finished = 1;
  return result;
}

int Velk2ExeDialogCallback(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case TOOLCTL_CANCEL:
    return ToolCancelCommand(dialog, &g.cancel, &g.finished, "Cancel the compiling?",
                             "The compiler finished successfully before you cancelled!");
  case TOOLCTL_PREVIEW:
    // Nothing is started before a success, as g.output is only then the newly built program.
    if (g.succeeded && PlatAtomicAdd32(&g.viewing, 1) == 0) {
      HANDLE thread = CreateThread(nullptr, 0, ViewThread, nullptr, 0, nullptr);
      // Closing the handle does not end the thread; it only gives up a reference that is not
      // needed.
      if (thread)
        CloseHandle(thread);
      else
        PlatAtomicAdd32(&g.viewing, -1);
    }
    return 1;
  case TOOLCTL_ABOUT:
    ToolShowAbout(nullptr, nullptr,
                  "Zarvo Video Technology - Version 2023.08\nVelk Video to EXE packs Zarvo and "
                  "Drosset videos with their player into one program.\nCopyright (C) Velkware. "
                  "All rights reserved.");
    return 1;
  default:
    return 1;
  }
}

int32_t Velk2ExeMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  // Clearing by memset requires Packer to hold plain data only; a std::string member, for one,
  // would be corrupted.
  std::memset(&g, 0, sizeof g);
  std::snprintf(g.line, sizeof g.line, "%s", commandLine);
  int32_t owner = 0;
  int closeWhenDone = 0;
  ToolTakeOwner(g.line, &owner, &closeWhenDone);
  // The owner travels as a 32-bit number, which is enough because Windows keeps window handles
  // within 32 significant bits.
  return ToolWindowRun(instance, reinterpret_cast<HWND>(intptr_t(owner)), nullptr, showCommand,
                       closeWhenDone, Velk2ExeWorker, Velk2ExeDialogCallback, "VELK2EXE");
}
