// The Drosset compressor behind `drost`: switches and hint files, the input in palette mode, the
// output written under a temporary name and put in place at the end, the two passes, the sound
// packer, the progress window and the preview.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "media/media.h"
#include "tools/drostcomp.h"
#include "tools/tools.h"

namespace {

constexpr const char *kTitle = "Drosset Compressor";
constexpr const char kWriteError[] = "Error writing to disk - probably out of disk space.";

struct Options {
  int32_t rateSwitch;  // /N
  int32_t peak;        // /M in hundredths, or bytes per second above 1000
  int32_t autoKey, refresh, lookAhead, halving, ring, overwrite;
  DrostSoundSwitches sound;
  MediaInputOptions media;
};

// All state of one run. The worker, the timer callback and the command handler share it, and
// DrostCompCompress rebuilds it at the start of each run.
struct Compressor {
  char line[TOOL_LINE_CHARS];
  HWND dialog;
  MediaInput *input;
  DrostSoundPacker *sound;
  FileStream *output, *temp;
  char inputName[MEDIA_PATH_CHARS], outputName[MEDIA_PATH_CHARS], workName[MEDIA_PATH_CHARS + 8];
  char tempName[MEDIA_PATH_CHARS];
  char hintName[MEDIA_PATH_CHARS];
  int deleteHint;
  DrostHints hints;
  DrostCompJob job;
  Options o;
  // Nonzero stops the run. The status callback, Fail and the Cancel command set it, and the job
  // holds a pointer to it, so both passes see it as well.
  volatile int32_t cancel;
  volatile int32_t finished;
  // Set once the dialog's labels are filled in; until then the timer callback does nothing.
  volatile int32_t setUp;
  // Counts the timer callbacks now running. FinishTimer waits for 0 before the objects they read
  // are freed.
  volatile int32_t timerBusy;
  volatile int32_t previewCount;
  char status[512];
  char videoKind[128], audioKind[128];
  uint32_t startTime, setUpTime, firstFetchTime;
  int32_t fetched;
  uint32_t lastElapsed, lastFrame;
  uint64_t lastBytes, inputSize, finalSize;
  // Includes the ring frame when there is one, unlike settings.frames.
  uint32_t frameTotal;
  ToolTextCache cache[4];
};

Compressor g;

// The defaults quoted in these texts repeat those in DrostCompParseSwitches and have to be changed
// together with them.
void ShowUsage()
{
  ToolWindowShowNotice(
      "Syntax:  Drost <Input Graphics File> <Drosset File>[.DRS] [/Switches]\n\n"
      "  Input graphics files can be flics, Zarvos, AVIs, QuickTime movies, PNGs, JPEGs,\n"
      "    BMPs, TGAs, TIFs, GIFs, PCXs or list files; they are turned into 256 colours.\n\n"
      "  Numbered sequences: name the files with '?' for the digits, then '*', the first\n"
      "    and the last number: \"Exam???.BMP*1-149\".",
      0);
  ToolWindowShowNotice(
      "\n  Switches (1 of 2):\n"
      "    /N#  - Data rate: 1000 and up bytes per second, 1 to 200 percent of the input's\n"
      "           data rate, 0 twice the input's (default 250000).\n"
      "    /M#.#  - Peak data rate: 1.0 to 10.0 times the data rate, above 10 bytes per\n"
      "           second (default 3.0).\n"
      "    /J#  - Auto key frame when more than # percent of the blocks change (default 95).\n"
      "    /K#  - Refresh frame every # frames (default never).\n"
      "    /V#  - Frames to look ahead for the data rate (1 to 64, default 8).\n"
      "    /P#  - Rows: 1 interlaced, 2 doubled (half the rows are stored).\n"
      "    /G  - Add a ring frame for looping playback.",
      0);
  ToolWindowShowNotice(
      "\n  Switches (2 of 2):\n"
      "    /L#  - Sound level: 0 lossless, 1 to 99 lossy, plus 100 for the transform codec\n"
      "           (16-bit sound of 16000 Hz and up), above 300 no sound (default 104).\n"
      "    /R#  - Sound rate.   /B#  - Sound bits.   /C#  - Sound channels.\n"
      "    /S#  - Start frame.   /E#  - End frame.   /F#.#  - Input frame rate.\n"
      "    /Z#  - Palette: 0 the input's, 1 to 3 made from the frames.\n"
      "    /O  - Overwrite the output without asking.\n"
      "    /@filename - Hint file (/@*filename deletes it afterwards), one range per line:\n"
      "        StartFrame  EndFrame  DataRate  PeakRate  KeyFrame(0/1)",
      0);
}

// ---- callbacks ----

uint8_t DrostCompOnStatus(const char *text, int code)
{
  // Code 3 cancels silently, 2 shows the text and cancels, and 4 shows it and goes on. Other codes
  // leave the text for the timer to post. A nonzero result tells the caller to stop.
  if (code == 3) {
    g.cancel = 1;
  } else if (code == 2) {
    ToolWindowShowNotice(text, 0);
    g.cancel = 1;
  } else if (code == 4) {
    ToolWindowShowNotice(text, 0);
  } else if (text) {
    std::snprintf(g.status, sizeof g.status, "%s", text);
    // The first status text with " frame " in it marks the end of the set-up. Its time is kept
    // apart, so the remaining time is estimated from the frame work alone.
    if (!g.fetched && std::strstr(text, " frame ")) {
      g.fetched = 1;
      g.firstFetchTime = TimerMsRead();
      g.setUpTime = g.firstFetchTime - g.startTime;
    }
  }
  return uint8_t(g.cancel != 0);
}

// Gives the job pointers into the MediaInput's own buffers, not copies. Returns 0 when no frame
// could be read.
int FetchInput(void *user, const uint8_t **pixels, uint32_t *pitch, uint32_t *rows,
               const uint8_t **palette, uint32_t *palStart, uint32_t *palCount)
{
  MediaInput *in = static_cast<MediaInput *>(user);
  const MediaInputOptions &m = g.o.media;
  // The multiplication puts the smoothness at bit 8 and again at bit 24, so 5 becomes 0x05000500.
  if (!MediaInputGetFrame(in, m.denoise, uint32_t(m.smoothness) * 0x1000100u, m.contrast,
                          m.brightness, m.gamma, m.blackClamp))
    return 0;
  *pixels = in->outFrame;
  *pitch = in->outPitch;
  *rows = in->outHeight;
  *palette = in->palette;
  *palStart = in->palStart;
  *palCount = in->palCount;
  return 1;
}

// Rewinds the input, so that its frames can be fetched again from the start.
void ResetInput(void *user) { MediaInputReset(static_cast<MediaInput *>(user)); }

// ---- the timer ----

void DrostCompUpdateProgress(HWND__ *dialog)
{
  // Must come before the test of g.finished. FinishTimer sets that flag and then waits for this
  // count, so a callback that tested first could still be at work after the wait.
  PlatAtomicAdd32(&g.timerBusy, 1);
  if (!g.finished && !g.cancel && g.setUp) {
    char text[512];
    if (g.status[0]) {
      ToolPostText(dialog, TOOLCTL_FRAME, &g.cache[0], g.status);
      // Emptied after posting, so a text is shown once and a later tick doesn't repeat it.
      g.status[0] = 0;
    }
    uint32_t now = TimerMsRead();
    // Stays 0 until the first frame is fetched. After that the two parts add up to the whole time
    // since the start.
    uint32_t elapsed = g.setUpTime + (g.fetched ? now - g.firstFetchTime : 0);
    // The timer ticks every 500 ms, but the clock is redrawn only when at least 1500 ms have been
    // added.
    if (elapsed >= g.lastElapsed + 1500) {
      UtilFormatDuration(text, sizeof text, elapsed);
      ToolSetText(dialog, TOOLCTL_ELAPSED, text);
      g.lastElapsed = elapsed;
    }
    // The worker changes these while the callback runs, so one copy of each is used throughout.
    uint32_t frame = g.job.frame;
    uint32_t percent = g.job.percent;
    if (frame != g.lastFrame) {
      if (g.sound) {
        DrostSoundPacker *p = g.sound;
        int n = std::snprintf(text, sizeof text, "%i hz, %i-bit, %s", int(p->rate), int(p->bits),
                              p->channels == 2 ? "stereo" : "mono");
        if (p->totalStored) {
          // Tenths in whole numbers: 441000 decoded bytes from 100000 stored give 44, shown as 4.4
          // to 1. The test above keeps the division from meeting a zero.
          uint64_t tenths = p->totalDecoded * 10 / p->totalStored;
          std::snprintf(text + n, sizeof text - size_t(n), " (%i.%01i to 1)", int(tenths / 10),
                        int(tenths % 10));
        }
        ToolSetText(dialog, TOOLCTL_SOUND, text);
      }
      std::snprintf(text, sizeof text, "%i%% - %s", int(percent), kTitle);
      SetWindowTextA(dialog, text);
      // 99 is the end of the range set with ToolSetProgressRange.
      ToolSetProgress(dialog, percent > 99 ? 99 : percent, 0);
      // Needs a percentage to divide by and some time past the set-up. After 30 seconds of frame
      // work at 25 percent it shows 30 * 75 / 25 = 90 seconds.
      if (percent && g.lastElapsed > g.setUpTime) {
        UtilFormatDuration(text, sizeof text,
                           (g.lastElapsed - g.setUpTime) * (100 - percent) / percent);
        ToolSetText(dialog, TOOLCTL_REMAINING, text);
      }
      g.lastFrame = frame;
    }
    uint64_t bytes = g.job.outputBytes;
    // Scales the bytes so far to the full frame count: 2000000 bytes after 50 of 300 frames
    // project to 12000000. A frame of 0 would divide by zero.
    if (bytes != g.lastBytes && frame && g.inputSize) {
      char ratio[128];
      UtilFormatBytesRatio(ratio, sizeof ratio, bytes * g.frameTotal / frame, g.inputSize);
      std::snprintf(text, sizeof text, "Projecting: %s", ratio);
      ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
      g.lastBytes = bytes;
    }
  }
  // Every path has to arrive here, so don't return early above; a count left raised would keep
  // FinishTimer waiting forever.
  PlatAtomicAdd32(&g.timerBusy, -1);
}

// ---- preview ----

DWORD WINAPI DrostCompPlayResult(void *)
{
  // Only the call that finds the count at 0 starts the player. Others just add and take back their
  // own 1, so the count stays balanced.
  if (PlatAtomicAdd32(&g.previewCount, 1) == 0) {
    char arguments[MEDIA_PATH_CHARS + 16];
    std::snprintf(arguments, sizeof arguments, "\"%s\" /!", g.outputName);
    ToolStartProgram("DrostPlw.exe", arguments, HIGH_PRIORITY_CLASS, 1);
  }
  PlatAtomicAdd32(&g.previewCount, -1);
  return 0;
}

// ---- switches ----

int DrostCompParseSwitches(char *line, Options *o)
{
  // Switches are taken out of the line first, because what is left at the end is read as the input
  // and output names. Besides o, the function fills the names and hint settings in g; 0 means the
  // line is refused.
  o->rateSwitch = UtilTakeIntSwitch(line, 'N', 250000);
  // Up to 200 is a percentage and from 1000 on bytes per second; the values between have no
  // meaning.
  if (o->rateSwitch > 200 && o->rateSwitch < 1000)
    return 0;
  UtilTakeFlagSwitch(line, 'M');  // a bare /M is accepted and ignored
  int32_t mn, md;
  UtilTakeRatioSwitch(line, 'M', &mn, &md, 3, 1);
  if (md <= 0)
    md = 1;
  // The ratio becomes hundredths, so 5/2 gives 250 and the default 3/1 gives 300. Below 100 the
  // peak would lie under the data rate itself.
  int64_t hundredths = int64_t(mn) * 100 / md;
  if (hundredths < 100)
    return 0;
  if (hundredths > 1000) {
    // Above 10.0 the number is bytes per second, so the scaling by 100 is undone. With the default
    // rate of 250000, a peak of 400000 passes and 200000 is refused. A rate in percent can't be
    // compared yet.
    hundredths = mn / md;
    if (o->rateSwitch >= 1000 && hundredths < o->rateSwitch)
      return 0;
  }
  o->peak = int32_t(hundredths);
  o->autoKey = UtilTakeIntSwitch(line, 'J', 95);
  if (o->autoKey > 100)
    o->autoKey = 100;
  o->refresh = UtilTakeIntSwitch(line, 'K', 0);
  o->lookAhead = UtilTakeIntSwitch(line, 'V', 8);
  if (o->lookAhead > 64)
    o->lookAhead = 64;
  o->halving = UtilTakeIntSwitch(line, 'P', 0);
  if (o->halving != 1 && o->halving != 2)
    o->halving = 0;
  o->ring = UtilTakeFlagSwitch(line, 'G');
  o->overwrite = UtilTakeFlagSwitch(line, 'O');
  char hint[MEDIA_PATH_CHARS];
  if (UtilTakeTextSwitch(line, '@', hint, sizeof hint, "")) {
    // A leading '*' asks for the file to be deleted after the run and isn't part of its name, so
    // the copy below skips it.
    g.deleteHint = hint[0] == '*';
    std::snprintf(g.hintName, sizeof g.hintName, "%s", hint + (hint[0] == '*'));
    UtilStripQuotes(g.hintName);
  }
  DrostCompParseSoundSwitches(line, &o->sound, 0, 0);
  UtilTrim(line);
  MediaParseInputOptions(line, &o->media);
  if ((o->media.flags & MIF_PALETTE_MASK) == 0)
    o->media.flags |= 1;  // copy the input's palettes
  // Takes the first name off the line; the whole remainder becomes the output name, so that one
  // may contain spaces without quotes.
  if (!UtilTakeQuotedToken(g.inputName, sizeof g.inputName, line))
    g.inputName[0] = 0;
  UtilTrim(line);
  std::snprintf(g.outputName, sizeof g.outputName, "%s", line);
  UtilStripQuotes(g.outputName);
  UtilTrim(g.outputName);
  // The known switches are gone by now, so a '/' still in the output name means an unknown switch,
  // and the line is refused.
  if (!g.inputName[0] || !g.outputName[0] || std::strchr(g.outputName, '/'))
    return 0;
  return 1;
}

// ---- the worker ----

void FinishTimer()
{
  // The last update has to run before the flag is set, since the callback does nothing once
  // g.finished is nonzero.
  DrostCompUpdateProgress(g.dialog);
  g.finished = 1;
  while (PlatAtomicLoad32(&g.timerBusy))
    PlatSleep(1);
}

// Raises the cancel flag to quiet the timer and passes the code through for the caller to return.
// A null text shows no notice.
int32_t Fail(int32_t code, const char *text)
{
  if (text)
    ToolWindowShowNotice(text, 0);
  g.cancel = 1;
  return code;
}

// Returns from many places with streams and input still open; DrostCompCompress closes and deletes
// whatever g still holds.
int32_t Compress(char *arg)
{
  Options &o = g.o;
  if (!ToolTakeLine(g.line, sizeof g.line, arg) || !DrostCompParseSwitches(g.line, &o)) {
    ShowUsage();
    return TOOL_BAD_SWITCHES;
  }
  g.startTime = TimerMsRead();
  g.input = MediaInputOpenWithOptions(g.inputName, &o.media, "Analyzing", DrostCompOnStatus);
  if (!g.input)
    return TOOL_INPUT_FILE_ERROR;
  MediaInput *in = g.input;
  std::snprintf(g.videoKind, sizeof g.videoKind, "%s", in->description);
  g.inputSize = in->fileSize;
  const uint32_t width = in->outPitch, frames = in->outFrameCount;
  const uint32_t rateNum = in->outRateNum ? in->outRateNum : 1, rateDen = in->outRateDen;
  // The frame duration in hundredths of a millisecond, stored negative: 25 frames per second give
  // 100000 / 25 = 4000, so -4000.
  const int32_t rateWord = -int32_t(uint64_t(rateDen) * 100000 / rateNum);
  // Rounds the height up to a multiple of 4, so 238 shows as 240. The dialog text alone uses it;
  // the job gets the real height.
  const uint32_t h4 = (in->outHeight + 3) & ~3u;
  g.frameTotal = frames + (o.ring ? 1 : 0);
  if (!DrostCompLoadHintFile(&g.hints, g.hintName, in->firstFrame, g.frameTotal, in->totalFrames,
                             in->fileSize, o.rateSwitch, o.peak, o.refresh, rateNum, rateDen,
                             width, DrostCompStoredRows(in->outHeight, o.halving))) {
    // An unreadable hint file is an input error, not a cancellation.
    char text[MEDIA_PATH_CHARS + 64];
    std::snprintf(text, sizeof text, "Error opening the hint file: %s", g.hintName);
    return Fail(TOOL_INPUT_FILE_ERROR, text);
  }
  if (frames == 0 || width % 4 || DrostCompStoredRows(in->outHeight, o.halving) == 0)
    return Fail(TOOL_INPUT_FILE_ERROR, "The input has no frames of a size Drosset can store.");

  if (!UtilFindExtension(g.outputName)) {
    size_t n = std::strlen(g.outputName);
    std::snprintf(g.outputName + n, sizeof g.outputName - n, ".drs");
  }
  // Compared after the extension was added, so that the name checked is the one that will be
  // written.
  if (!UtilCheckOutputDiffers(g.inputName, g.outputName))
    return Fail(TOOL_OUTPUT_FILE_ERROR, nullptr);
  std::snprintf(g.status, sizeof g.status, "Creating output file...");
  if (!o.overwrite && !UtilConfirmOverwrite(g.outputName, 1))
    return Fail(TOOL_NO_OVERWRITE, nullptr);

  char folder[MEDIA_PATH_CHARS];
  std::snprintf(folder, sizeof folder, "%s", g.outputName);
  char *slash = std::strrchr(folder, '\\');
  char *slash2 = std::strrchr(folder, '/');
  if (slash2 > slash)
    slash = slash2;
  // Keeps the separator and cuts the name behind it, which puts the temporary file in the output's
  // folder, or in the current one when no folder was given.
  if (slash)
    slash[1] = 0;
  else
    std::snprintf(folder, sizeof folder, ".\\");
  if (!UtilMakeTempName(g.tempName, sizeof g.tempName, folder, "drs", TimerMsRead()) ||
      !(g.temp = StreamCreate(512000, g.tempName, 0)))
    return Fail(TOOL_DISK_WRITE_ERROR, "Error creating temporary file.");
  // The old output stays until the new one is complete.
  std::snprintf(g.workName, sizeof g.workName, "%s.tmp", g.outputName);
  g.output = StreamCreate(512000, g.workName, 0);
  if (!g.output)
    return Fail(TOOL_OUTPUT_FILE_ERROR, "Error creating Drosset file.");

  const uint32_t duration = uint32_t(-rateWord);
  // The cast turns a negative level into a huge one, which then counts as no sound, like those
  // above 300.
  if (uint32_t(o.sound.level) <= 300 && in->hasSound) {
    // The selected range in milliseconds: starting at frame 50 with 25 frames per second gives
    // 2000, and 250 frames of 4000 hundredths last 10000.
    uint32_t startMs = uint32_t((uint64_t(in->serverStart) + in->firstFrame) * in->srcRateDen *
                                1000 / (in->srcRateNum ? in->srcRateNum : 1));
    uint32_t lengthMs = uint32_t(uint64_t(duration) * frames / 100);
    g.sound = DrostCompCreateSoundPacker(g.inputName, uint32_t(o.sound.level), 0, o.ring, 0,
                                         lengthMs, o.sound.rate, o.sound.bits, o.sound.channels,
                                         int32_t(startMs), int32_t(startMs + lengthMs), 0, 0, 0,
                                         nullptr);
    if (!g.sound)
      return Fail(TOOL_INPUT_FILE_ERROR, "Error opening the sound of the input file.");
    DrostCompBindSoundStream(g.sound, g.temp);
    std::snprintf(g.audioKind, sizeof g.audioKind, "%s", g.sound->sound->description);
  }

  char text[512];
  // Hundredths of a frame per second: a duration of 4000 gives 2500, shown as 25.00.
  uint32_t fps100 = uint32_t(10000000ull / (duration ? duration : 1));
  std::snprintf(text, sizeof text, "%i x %i, %i.%02i frames per second", int(width), int(h4),
                int(fps100 / 100), int(fps100 % 100));
  ToolPostText(g.dialog, TOOLCTL_PROPERTIES, &g.cache[1], text);
  ToolPostText(g.dialog, TOOLCTL_INPUT, &g.cache[2], g.inputName);
  ToolPostText(g.dialog, TOOLCTL_OUTPUT, &g.cache[3], g.outputName);
  if (!g.sound)
    ToolSetText(g.dialog, TOOLCTL_SOUND, "None.");
  int32_t shift;
  ToolSetProgressRange(g.dialog, 99, &shift);
  g.setUp = 1;
  ToolWindowSetTimer(DrostCompUpdateProgress, 500);

  DrostCompJob &job = g.job;
  DrostCompSettings &c = job.settings;
  c.width = width;
  c.height = in->outHeight;
  c.frames = frames;
  c.rateWord = rateWord;
  c.rateNum = rateNum;
  c.rateDen = rateDen;
  c.ring = o.ring;
  c.halving = o.halving;
  c.lookAhead = o.lookAhead;
  c.autoKey = o.autoKey;
  c.refresh = o.refresh;
  c.firstInputFrame = in->serverStart + in->firstFrame;
  c.defaultRate = g.hints.defaultRate;
  c.defaultPeak = g.hints.defaultPeak;
  // These three point into the vectors of g.hints, which must not be resized before both passes
  // are done.
  c.key = g.hints.key.data();
  c.rate = g.hints.rate.data();
  c.peak = g.hints.peak.data();
  job.source = {in, FetchInput, ResetInput};
  job.sound = g.sound;
  job.output = g.output;
  job.temp = g.temp;
  job.cancel = &g.cancel;
  job.status = DrostCompOnStatus;
  // The analysis comes first, and the file is written only if it succeeded and nobody cancelled.
  int ok = DrostCompAnalyzeFrames(&job);
  if (ok && !g.cancel) {
    std::snprintf(in->operation, sizeof in->operation, "Drosting");
    ok = DrostCompWriteFile(&job);
  }
  if (!ok || g.cancel) {
    g.cancel = 1;
    // Both cases stop the run the same way; writeError alone tells a full disk from a
    // cancellation.
    return job.writeError ? TOOL_DISK_WRITE_ERROR : TOOL_USER_CANCELLED;
  }
  // Asked before closing, because the stream is gone afterwards.
  g.finalSize = StreamTell(g.output);
  int closeFailed = StreamClose(g.output);
  // Cleared even if closing failed, or the clean-up would close the stream a second time.
  g.output = nullptr;
  if (closeFailed)
    return Fail(TOOL_DISK_WRITE_ERROR, kWriteError);
  // Replaces an older output in one step. The working file lies in the same folder, which matters
  // because MoveFileExA without the copy flag can't move a file to another volume.
  if (!MoveFileExA(g.workName, g.outputName, MOVEFILE_REPLACE_EXISTING))
    return Fail(TOOL_OUTPUT_FILE_ERROR, "Error creating Drosset file.");
  g.workName[0] = 0;
  return TOOL_OK;
}

int32_t DrostCompCompress(void *arg, HWND__ *dialog)
{
  DrostCompFreeState(&g.job);
  // Destroying the object and building it anew in place sets all its fields back to zero or empty,
  // so flags, names and hints of an earlier run can't leak into this one. The job's state is freed
  // before that.
  g.~Compressor();
  new (&g) Compressor();
  g.dialog = dialog;
  if (dialog)
    EnableWindow(GetDlgItem(dialog, TOOLCTL_PREVIEW), FALSE);
  int32_t result = Compress(static_cast<char *>(arg));
  // Comes before any freeing, because the timer callback reads the sound packer and the job.
  FinishTimer();
  DrostCompFreeSoundPacker(g.sound);
  g.sound = nullptr;
  if (g.output) {
    StreamClose(g.output);
    g.output = nullptr;
  }
  // The name is still set only if the finished file wasn't moved into place, so this removes a
  // partial output and leaves an older one as it was.
  if (g.workName[0])
    StreamDeleteFile(g.workName);
  if (g.temp)
    StreamClose(g.temp);
  if (g.tempName[0])
    StreamDeleteFile(g.tempName);
  DrostCompFreeState(&g.job);
  MediaInputClose(g.input);
  g.input = nullptr;
  MediaImagingShutdown();
  // Happens whatever the result was, so a hint file marked with '*' is also deleted after a failed
  // or cancelled run.
  if (g.deleteHint && g.hintName[0])
    StreamDeleteFile(g.hintName);
  if (result == TOOL_OK) {
    // Passes 1 in place of a final size of 0.
    ToolShowFinished(dialog, uint64_t(g.frameTotal), "compressed", g.startTime,
                     g.finalSize ? g.finalSize : 1, g.inputSize);
  }
  return result;
}

int DrostCompOnCommand(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case TOOLCTL_CANCEL:
    return ToolCancelCommand(dialog, &g.cancel, &g.finished, "Cancel the compression?",
                             "Drosset finished mixing successfully before you cancelled!");
  case TOOLCTL_PREVIEW:
    ToolStartPreview(&g.previewCount, g.outputName, DrostCompPlayResult);
    return 1;
  case TOOLCTL_ABOUT:
    ToolShowAbout(g.videoKind, g.audioKind,
                  "Drosset Video Technology - Version 2023.08\nCopyright (C) Velkware. All rights "
                  "reserved.");
    return 1;
  default:
    return 1;
  }
}

}  // namespace

int DrostReadSwitches(const char *commandLine, char *outputName, size_t outputSize,
                      int32_t *soundLevel)
{
  Options o;
  // When the parser refuses the line before it reaches the sound switches, the level handed back
  // is the 0 set here.
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, commandLine)) {
    std::snprintf(outputName, outputSize, "%s", "");
    return 0;
  }
  const int ok = DrostCompParseSwitches(g.line, &o);
  std::snprintf(outputName, outputSize, "%s", g.outputName);
  *soundLevel = o.sound.level;
  // The parser stored the hint file in g. Clearing both fields makes sure that merely reading the
  // switches leaves no file marked for deletion.
  g.hintName[0] = 0;
  g.deleteHint = 0;
  return ok;
}

int32_t DrostMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  return ToolEntry(instance, commandLine, showCommand, DrostCompCompress, DrostCompOnCommand,
                   "drost");
}
