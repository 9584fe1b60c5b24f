// The Zarvo audio mixer behind `zarvomix`: a copy of a Zarvo file with a sound track added,
// replaced or removed (one mono track per channel of a 5.1 or 7.1 sound), behind the progress
// window, with looping, the preview player and the exit codes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "media/media.h"
#include "tools/tools.h"
#include "zarvo/features.h"
#include "zarvocomp/zarvocomp.h"

namespace {

// Runs one mixing job on a worker and reports it to a progress dialog. ZarvoMixMix clears the
// shared state g, and Mix then parses the line, opens the sounds and calls ZarvoCompMixAudio,
// which pulls PCM through ReadSound and reports through OnProgress. That callback stores counters
// in g, which UpdateProgress, run by the timer, turns into text; a cancel set in g goes back to
// the library as the callback's return value. The timer has to be quiet before the job is left, so
// FinishTimer runs on each path before the sounds are closed.
constexpr const char *kTitle = "Zarvo Audio Mixer";
constexpr int kMaxSound = 8;
// Compared as a whole string in OnProgress to tell a full disk from other failures. If the wording
// here stops matching the library's message, the exit code falls back from TOOL_DISK_WRITE_ERROR
// to TOOL_OUTPUT_FILE_ERROR.
constexpr const char kWriteError[] = "Error writing to disk - probably out of disk space.";

// Cleared with memset at the start of each job, so members have to be plain data for which zero is
// a valid starting value.
struct Mixer {
  char line[TOOL_LINE_CHARS];
  HWND dialog;
  SoundInput *sound[kMaxSound];
  int32_t soundCount;
  int32_t loop;
  char previewTracks[128];
  char audioKind[128];
  char inputName[MEDIA_PATH_CHARS], soundName[MEDIA_PATH_CHARS], outputName[MEDIA_PATH_CHARS];
  // Filled by the library's callback, read by the timer.
  volatile uint64_t outputBytes;
  volatile uint32_t frame, frames;
  uint64_t inputSize;
  char status[256];
  int shownProperties;
  volatile int32_t cancel;
  volatile int32_t finished;
  volatile int32_t setUp;
  int32_t diskError;
  uint32_t startTime;
  uint32_t lastElapsed, lastFrame;
  uint64_t lastBytes;
  // Number of UpdateProgress calls now running. FinishTimer waits for it to fall to zero.
  volatile int32_t timerBusy;
  volatile int32_t previewCount;
  ToolTextCache cache[4];
};

Mixer g;

void ShowUsage()
{
  ToolWindowShowNotice(
      "Syntax:  ZarvoMix <Zarvo File> <Sound File or -> <Output Zarvo File>[.ZRV/.ZV2] "
      "[/Switches]\n\n"
      "  Sound files can be WAVs, Zarvos, AVIs, QuickTime movies or list files; a sound of 6\n"
      "    or 8 channels becomes one mono track per channel. Give - as the sound to remove\n"
      "    the track instead.\n\n"
      "  Switches:\n"
      "    /L#  - Sound compression level (0 lossless, 4 perceptibly lossless, 99 very lossy;\n"
      "           -1 to 199, default 4).\n"
      "    /T#  - Track ID of the first new track (default 0).\n"
      "    /N#  - Frame at which the sound starts (negative: milliseconds).\n"
      "    /P  - Loop the sound while it is shorter than the video.\n"
      "    /F#.#  - New frame rate.\n"
      "    /R#  - Sound rate.   /B#  - Sound bits.   /C#  - Sound channels.\n"
      "    /G#  - Input sound track.   /S#  /E#  - Start and end in the sound (ms).\n"
      "    /Y#  /D#  /K#  - Headerless sound: type, rate and bytes to skip.\n"
      "    /O  - Overwrite the output without asking.",
      0);
}

// ---- callbacks ----

uint8_t OnStatus(const char *text, int code)
{
  // Code 2 shows the text and cancels, code 3 cancels without a message. Other codes replace the
  // status line, and the result then tells the caller whether a cancel is pending.
  if (code == 2) {
    ToolWindowShowNotice(text, 0);
    g.cancel = TOOL_CANCEL_DISCARD;
    return 1;
  }
  if (code == 3) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return 1;
  }
  std::snprintf(g.status, sizeof g.status, "%s", text ? text : "");
  return uint8_t(g.cancel != 0);
}

// The user pointer is the SoundInput that Mix put in the track descriptor, so each mono track
// reads from its own input. With looping on, a request for 4096 bytes with 1000 left in a
// 3000-byte sound is filled as 1000 + 3000 + 96. A short count is returned without looping, or
// when a rewound sound gives nothing.
uint32_t ReadSound(void *, void *user, uint32_t, void *buffer, uint32_t bytes)
{
  SoundInput *s = static_cast<SoundInput *>(user);
  uint8_t *out = static_cast<uint8_t *>(buffer);
  uint32_t got = MediaSoundRead(s, out, bytes);
  // Looping: from the start again until the request is filled; a sound that gives nothing
  // after a rewind ends the pull.
  while (g.loop && got < bytes) {
    MediaSoundRewind(s);
    uint32_t more = MediaSoundRead(s, out + got, bytes - got);
    if (more == 0)
      break;
    got += more;
  }
  return got;
}

// The number of tracks decides first, because a surround sound arrives as separate mono tracks:
// with six of them channels is 1, yet the text has to say 5.1.
const char *Layout(uint32_t channels)
{
  if (g.soundCount == 6)
    return "5.1";
  if (g.soundCount == 8)
    return "7.1";
  return channels == 2 ? "stereo" : "mono";
}

int32_t OnProgress(int32_t level, void *context, const char *text)
{
  const ZarvoCompMixStatus *s = static_cast<const ZarvoCompMixStatus *>(context);
  if (level == 1 && s) {
    g.outputBytes = s->outputPosition;
    g.frames = s->frames;
    g.frame = s->currentFrame;
    if (s->sampleRate) {
      // Integer tenths avoid floating point: 1000000 PCM bytes against 150000 coded bytes give 66,
      // shown as 6.6 to 1. Until something has been coded the ratio stays 0.0.
      uint64_t tenths = s->codedBytes ? s->pcmBytes * 10 / s->codedBytes : 0;
      std::snprintf(g.status, sizeof g.status, "%i hz, %i-bit, %s (%i.%01i to 1)",
                    int(s->sampleRate), int(s->bits), Layout(s->channels), int(tenths / 10),
                    int(tenths % 10));
    } else {
      std::snprintf(g.status, sizeof g.status, "Removing sound track.");
    }
    // Done on the first report alone. The input size is picked up here as well, and UpdateProgress
    // projects no file size until it is known.
    if (!g.shownProperties) {
      g.shownProperties = 1;
      char text2[256];
      // Widened to 64 bits before multiplying. A rate of 30000/1001 gives 299 and is shown as
      // 29.9, since the tenths are cut and not rounded.
      uint32_t tenths = s->rateDivisor
                            ? uint32_t(uint64_t(s->rateNumerator) * 10 / s->rateDivisor)
                            : 0;
      std::snprintf(text2, sizeof text2, "%i x %i, %i.%01i frames per second", int(s->width),
                    int(s->height), int(tenths / 10), int(tenths % 10));
      ToolPostText(g.dialog, TOOLCTL_PROPERTIES, &g.cache[0], text2);
      ToolPostText(g.dialog, TOOLCTL_INPUT, &g.cache[1], s->inputPath);
      ToolPostText(g.dialog, TOOLCTL_OUTPUT, &g.cache[2], s->outputPath);
      g.inputSize = s->inputSize;
    }
  } else if (level == 2 && text) {
    if (std::strcmp(text, kWriteError) == 0)
      g.diskError = 1;
    ToolWindowShowNotice(text, 0);
  }
  return g.cancel;
}

// ---- the timer ----

void UpdateProgress(HWND__ *dialog)
{
  // Counted in before finished is tested. FinishTimer sets finished and then waits for the count,
  // so an update that got past the test is waited for.
  PlatAtomicAdd32(&g.timerBusy, 1);
  if (!g.finished && !g.cancel && g.setUp) {
    char text[512];
    uint32_t elapsed = TimerMsRead() - g.startTime;
    if (elapsed > g.lastElapsed + 1500) {
      UtilFormatDuration(text, sizeof text, elapsed);
      ToolSetText(dialog, TOOLCTL_ELAPSED, text);
      g.lastElapsed = elapsed;
    }
    // Local copies keep the tests, the percentage and the texts on the same values while the
    // callback may be storing newer ones.
    uint32_t frame = g.frame, frames = g.frames;
    // Each text waits until its divisor is known.
    if (frame != g.lastFrame && frames) {
      // Frames count from 0 here, hence the + 1: frame 49 of 200 gives 50 * 100 / 200 = 25%.
      uint32_t percent = uint32_t((uint64_t(frame) + 1) * 100 / frames);
      std::snprintf(text, sizeof text, "Processing %u of %u (%u%%)...", frame + 1, frames,
                    percent);
      ToolSetText(dialog, TOOLCTL_FRAME, text);
      std::snprintf(text, sizeof text, "%u%% - %s", percent, kTitle);
      SetWindowTextA(dialog, text);
      ToolSetProgress(dialog, percent > 99 ? 99 : percent, 0);
      ToolFormatRemaining(text, sizeof text, frames, frame, elapsed);
      ToolSetText(dialog, TOOLCTL_REMAINING, text);
      ToolSetText(dialog, TOOLCTL_SOUND, g.status);
      g.lastFrame = frame;
    }
    uint64_t bytes = g.outputBytes;
    // The projection scales the bytes written so far by the share of frames done: 10 MB at frame
    // 500 of 2000 projects 40 MB. Frame is the divisor, so frame 0 is left out.
    if (bytes != g.lastBytes && frame && g.inputSize) {
      char ratio[128];
      UtilFormatBytesRatio(ratio, sizeof ratio, bytes * frames / frame, g.inputSize);
      std::snprintf(text, sizeof text, "Projecting: %s", ratio);
      ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
      g.lastBytes = bytes;
    }
  }
  PlatAtomicAdd32(&g.timerBusy, -1);
}

// ---- preview ----

DWORD WINAPI PlayResult(void *)
{
  // A result of 0 means no other preview thread is counted in, and just that one starts the
  // player. Each thread takes its own count off again on leaving.
  if (PlatAtomicAdd32(&g.previewCount, 1) == 0) {
    char arguments[MEDIA_PATH_CHARS + 256];
    std::snprintf(arguments, sizeof arguments, "zarvoplay \"%s\" /! %s", g.outputName,
                  g.previewTracks);
    ToolStartProgram("VelkVideo64.exe", arguments, HIGH_PRIORITY_CLASS, 1);
  }
  PlatAtomicAdd32(&g.previewCount, -1);
  return 0;
}

// ---- the worker ----

struct Options {
  int32_t level, trackId, startFrame, overwrite, inputTrack;
  int32_t rateNum, rateDen;
  uint32_t rate, bits, channels, typeWord, skip;
  int32_t start, end;
  int32_t bitsGiven;
};

// Each helper takes its switch out of the line, so what remains afterwards are the three names and
// anything unknown. The names and the loop flag go straight into g, the rest into o. Returns 0 for
// a level outside -1 to 199, a missing or empty name, or a leftover slash.
int ParseSwitches(char *line, Options *o)
{
  o->level = UtilTakeIntSwitch(line, 'L', 4);
  o->trackId = UtilTakeIntSwitch(line, 'T', 0);
  o->startFrame = UtilTakeIntSwitch(line, 'N', 0);
  g.loop = UtilTakeFlagSwitch(line, 'P');
  UtilTakeRatioSwitch(line, 'F', &o->rateNum, &o->rateDen, 0, 0);
  o->inputTrack = UtilTakeIntSwitch(line, 'G', 0);
  o->overwrite = UtilTakeFlagSwitch(line, 'O');
  // Peeked at before MediaSoundParseOptions takes the switch away; Mix needs to know whether the
  // bits were asked for or should follow the source.
  o->bitsGiven = UtilPeekIntSwitch(line, 'B', -1) != -1;
  MediaSoundParseOptions(line, &o->rate, &o->bits, &o->channels, &o->start, &o->end, &o->typeWord,
                         &o->skip);
  if (o->level < -1 || o->level > 199)
    return 0;
  char *names[3] = {g.inputName, g.soundName, g.outputName};
  for (char *name : names) {
    if (!UtilTakeQuotedToken(name, MEDIA_PATH_CHARS, line) || !name[0])
      return 0;
  }
  return std::strchr(line, '/') ? 0 : 1;
}

// Steps 2 and 3: the sound and, for 6 or 8 channels, its further channels; 0 when it fails.
int OpenSound(const Options &o)
{
  // The hundreds of /B are kept and the last two digits replaced: 116 stays 116, 8 becomes 16 and
  // 208 becomes 216.
  uint32_t bits = (o.bits / 100) * 100 + 16;  // always delivered as 16-bit
  auto open = [&](uint32_t track) {
    return MediaSoundOpen(g.soundName, o.rate, bits, o.channels, o.start, o.end, track,
                          o.typeWord | SOUND_ONE_CHANNEL, o.skip, OnStatus);
  };
  // On failure soundCount is still 0, so the clean-up in ZarvoMixMix has nothing to close.
  SoundInput *first = open(uint32_t(o.inputTrack));
  if (!first)
    return 0;
  std::snprintf(g.audioKind, sizeof g.audioKind, "%s", first->description);
  g.soundCount = ToolOpenSurroundChannels(first, uint32_t(o.inputTrack), o.trackId, open, g.sound,
                                          g.previewTracks, sizeof g.previewTracks);
  return 1;
}

// The byte offset after '|' in the Zarvo input's name (the name is cut there).
uint64_t TakeOffset(char *name)
{
  // A name without a bar means the data starts at byte 0. With clip.zrv|4096 the name becomes
  // clip.zrv and the result is 4096.
  char *bar = std::strchr(name, '|');
  if (!bar)
    return 0;
  *bar = 0;
  return uint64_t(_strtoui64(bar + 1, nullptr, 10));
}

// ".zv2" when the Zarvo data at the offset starts with a generation-2 magic, else ".zrv".
const char *OutputExtension(const char *input, uint64_t offset)
{
  uint8_t magic[4] = {0, 0, 0, 0};
  FileStream *s = StreamOpenRead(int32_t(STREAM_MIN_BUFFER), input, STREAM_ACCESS_READ);
  if (s) {
    StreamSeek(s, offset);
    StreamRead(s, magic, 4);
    StreamClose(s);
  }
  uint32_t word = uint32_t(magic[0]) | uint32_t(magic[1]) << 8 | uint32_t(magic[2]) << 16 |
                  uint32_t(magic[3]) << 24;
  return ZarvoIsGen2Magic(word) ? ".zv2" : ".zrv";
}

// The name must be a buffer of MEDIA_PATH_CHARS, as the space left is worked out from that size.
// An extension already present is kept.
void AddExtension(char *name, const char *extension)
{
  if (UtilFindExtension(name))
    return;
  size_t n = std::strlen(name);
  std::snprintf(name + n, MEDIA_PATH_CHARS - n, "%s", extension);
}

void FinishTimer()
{
  // The last update has to come before finished is set, because UpdateProgress draws nothing
  // afterwards.
  UpdateProgress(g.dialog);
  g.finished = 1;
  while (PlatAtomicLoad32(&g.timerBusy))
    PlatSleep(1);
}

int32_t Mix(char *arg)
{
  Options o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, arg) || !ParseSwitches(g.line, &o)) {
    ShowUsage();
    return TOOL_BAD_SWITCHES;
  }
  bool remove = std::strcmp(g.soundName, "-") == 0;
  if (!remove && !OpenSound(o))
    return TOOL_INPUT_FILE_ERROR;
  if (remove)
    g.soundCount = 1;

  // The order matters: the offset is cut off first so the extension lands on the bare name, and
  // the input name must be complete before OutputExtension opens it to look at the magic.
  uint64_t offset = TakeOffset(g.inputName);
  AddExtension(g.inputName, ".zrv");
  AddExtension(g.outputName, OutputExtension(g.inputName, offset));
  if (!o.overwrite && !UtilConfirmOverwrite(g.outputName, 1))
    return TOOL_NO_OVERWRITE;

  // Taken after the overwrite question, so the time spent waiting for an answer is not counted as
  // mixing time.
  g.startTime = TimerMsRead();
  ZarvoCompTrackDesc tracks[kMaxSound];
  std::memset(tracks, 0, sizeof tracks);
  for (int32_t i = 0; i < g.soundCount; ++i) {
    // Surround channels get consecutive IDs: /T4 with six channels makes tracks 4 to 9. For a
    // removal the descriptor keeps just its ID and level, with no source and a zero rate.
    tracks[i].id = uint32_t(o.trackId + i);
    tracks[i].level = uint32_t(o.level);
    if (remove)
      continue;
    SoundInput *s = g.sound[i];
    tracks[i].rate = s->outRate;
    tracks[i].bits = o.bitsGiven ? o.bits % 100 : s->srcBits;  // the hundreds normalise
    tracks[i].channels = s->outChannels;
    tracks[i].user = s;
    tracks[i].source = ReadSound;
  }
  for (int id : {TOOLCTL_FILE_SIZE, TOOLCTL_REMAINING, TOOLCTL_ELAPSED, TOOLCTL_FRAME,
                 TOOLCTL_SOUND})
    ToolSetText(g.dialog, id, "");
  int32_t shift;
  ToolSetProgressRange(g.dialog, 99, &shift);
  // Lets UpdateProgress draw. The early returns above leave it 0, so the last update made by
  // FinishTimer on those paths does not touch the dialog.
  g.setUp = 1;
  ToolWindowSetTimer(UpdateProgress, 500);

  uint64_t size = ZarvoCompMixAudio(g.inputName, g.outputName, offset, uint32_t(o.rateNum),
                                    uint32_t(o.rateDen), o.startFrame, uint32_t(g.soundCount),
                                    tracks, OnProgress);
  FinishTimer();
  // Tested before the size, so that a cancelled job is reported as cancelled and not as a file
  // error.
  if (g.cancel)
    return TOOL_USER_CANCELLED;
  if (size == 0) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return g.diskError ? TOOL_DISK_WRITE_ERROR : TOOL_OUTPUT_FILE_ERROR;
  }
  ToolShowFinished(g.dialog, uint64_t(g.frames), "mixed", g.startTime, size, g.inputSize);
  return TOOL_OK;
}

// Whatever way Mix returns, the timer is stopped first, then the sounds are closed and the imaging
// part shut down.
int32_t ZarvoMixMix(void *arg, HWND__ *dialog)
{
  std::memset(&g, 0, sizeof g);
  g.dialog = dialog;
  if (dialog)
    EnableWindow(GetDlgItem(dialog, TOOLCTL_PREVIEW), FALSE);
  int32_t result = Mix(static_cast<char *>(arg));
  if (!g.finished)
    FinishTimer();
  for (int32_t i = 0; i < g.soundCount; ++i)
    MediaSoundClose(g.sound[i]);
  std::memset(g.sound, 0, sizeof g.sound);
  MediaImagingShutdown();
  return result;
}

int ZarvoMixOnCommand(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case TOOLCTL_CANCEL:
    return ToolCancelCommand(dialog, &g.cancel, &g.finished, "Cancel the mixing?",
                             "The mixer finished successfully before you cancelled!");
  case TOOLCTL_PREVIEW:
    ToolStartPreview(&g.previewCount, g.outputName, PlayResult);
    return 1;
  case TOOLCTL_ABOUT:
    ToolShowAbout(nullptr, g.audioKind,
                  "Zarvo Video Technology - Version 2023.08\nCopyright (C) Velkware. All rights "
                  "reserved.");
    return 1;
  default:
    return 1;
  }
}

}  // namespace

int ZarvoMixReadSwitches(const char *commandLine)
{
  Options o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, commandLine))
    return 0;
  const int ok = ParseSwitches(g.line, &o);
  // ParseSwitches writes the loop flag into the shared state; it is cleared because this call just
  // checks a line. The names stay in g until the next job clears them.
  g.loop = 0;
  return ok;
}

void ZarvoMixPreviewSwitches(char *dest, size_t size)
{
  std::snprintf(dest, size, "%s", g.previewTracks);
}

int32_t ZarvoMixMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  return ToolEntry(instance, commandLine, showCommand, ZarvoMixMix, ZarvoMixOnCommand,
                   "zarvomix");
}
