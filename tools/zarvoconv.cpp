// The converter behind `zarvoconv`: any input to numbered stills, one animated GIF, an AVI or MP4
// video, or (without video) a WAV or headerless PCM file, behind the progress window with the
// cancel question and the exit codes. Every output is built under a temporary name.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "media/media.h"
#include "media/output.h"
#include "tools/tools.h"

namespace {

// Runs one conversion at a time on the shared state g, which the progress timer and the window's
// commands also use. Convert parses the line, opens video and sound, asks its questions, sets up
// the window and hands over to WriteVideo or WriteSoundFile. Errors go through Fail, which sets
// the cancel flag and the exit code together, so later steps discard the output. ZarvoConvConvert
// wraps all this: it clears g first, then stops the timer and closes whatever is still open, which
// lets the inner steps return early.
constexpr const char *kTitle = "Zarvo Converter";
constexpr const char kDiskFull[] = "Error writing to disk - probably out of disk space.";
constexpr uint32_t kSoundChunk = 16384;
// The largest data size a WAV header can state.
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 36;

// State of one run. It is cleared with memset, so members must stay plain data. The volatile ones
// are shared between the conversion and the timer or the window's commands.
struct Converter {
  char line[TOOL_LINE_CHARS];
  HWND dialog;
  MediaInput *input;
  SoundInput *sound;
  MediaOutput *output;
  FileStream *stream;
  char inputName[MEDIA_PATH_CHARS], outputName[MEDIA_PATH_CHARS];
  // The sound-only file carries this name until it is complete; it is also what gets deleted after
  // a cancel or an error.
  char streamTemp[MEDIA_PATH_CHARS];
  // Copies of the descriptions, because the about box can be opened after the input and the sound
  // are closed.
  char videoKind[MEDIA_PATH_CHARS], audioKind[MEDIA_PATH_CHARS];
  // Nonzero stops the run at the next test in the read loops and makes the output be discarded.
  volatile int32_t cancel;
  volatile int32_t finished;
  // Set once the total and the start time are valid; UpdateProgress does nothing before that.
  volatile int32_t setUp;
  // The number of UpdateProgress calls now running, which FinishTimer waits on.
  volatile int32_t timerBusy;
  int32_t countBytes;
  // done and total are frames when there is video and sound bytes otherwise; countBytes says
  // which.
  volatile uint64_t done, total, bytesWritten;
  // What the window showed last, so that unchanged figures are not drawn again.
  uint64_t lastDone, lastBytes;
  uint32_t startTime, lastElapsed;
  char status[512];
  int32_t code;  // the run's exit code once the cancel flag is set by an error
};

Converter g;

void ShowHelp()
{
  ToolWindowShowNotice(
      "Syntax:  ZarvoConv <Input File> <Output File> [/Switches]\n\n"
      "  Input files can be Zarvos, AVIs, MP4s, QuickTime movies, still image sequences\n"
      "    (BMP, GIF, JPG, PNG, TGA, TIF, EXR, RLA), list files, WAVs or headerless sound.\n"
      "  The output's extension chooses its kind: .PNG, .JPG, .TIF, .TGA, .BMP or .EXR\n"
      "    (numbered stills), .GIF (one animated GIF), .AVI or .MP4 (video), .WAV or .RAW\n"
      "    (sound only).",
      0);
  ToolWindowShowNotice(
      "Video switches (they apply to the input):\n"
      "  /S#  /E#  - First and last frame.       /F#.#  - Force the input frame rate.\n"
      "  /A#.#  - Output frame rate.             /W#  /H#  - Scale to width and height.\n"
      "  /X#  /Y#  /U#  /V#  - Crop.              /I#  - Smoothness when scaling.\n"
      "  /G#  - Gamma.   /K#  - Black clamp.   /T#  - Contrast.   /B#  - Brightness.\n"
      "  /D  - Denoise.  /Z#  - Palette mode and alpha processing.\n"
      "  /Q#  /P#  /(#  - Palette colours, start and interval.",
      0);
  ToolWindowShowNotice(
      "Audio switches:\n"
      "  /V  - Audio only (the video is not read).\n"
      "  /N#  - Sound track to read (-1 for no sound).\n"
      "  /J#  /K#  - Start and end of the sound in milliseconds.\n"
      "  /L#  - Headerless input type (1 8-bit mono, 2 8-bit stereo, 3 16-bit mono,\n"
      "         4 16-bit stereo), with /G# its rate and /M# the bytes to skip.\n"
      "  /R#  /B#  /C#  - Output rate, bits and channels.\n"
      "  /O  - Overwrite the output without asking.",
      0);
}

// The callback for the media code. Type 2 shows the text and cancels, 3 cancels silently, 4 only
// shows the text, and other types just change the status line. It returns 1 once the run is
// cancelled. g.code is left alone, so a run stopped here ends as TOOL_USER_CANCELLED unless a
// later step fails with its own code.
uint8_t OnStatus(const char *text, int type)
{
  if (type == 2) {
    ToolWindowShowNotice(text, 0);
    g.cancel = TOOL_CANCEL_DISCARD;
  } else if (type == 3) {
    g.cancel = TOOL_CANCEL_DISCARD;
  } else if (type == 4) {
    ToolWindowShowNotice(text, 0);
  }
  // Only stored here; UpdateProgress puts it in the window on a later tick.
  if (text)
    std::snprintf(g.status, sizeof g.status, "%s", text);
  return uint8_t(g.cancel != 0);
}

// Runs on the timer and once more from FinishTimer. It must not return early, because the count
// raised at the top has to be lowered at the end or FinishTimer would wait forever.
void UpdateProgress(HWND__ *dialog)
{
  PlatAtomicAdd32(&g.timerBusy, 1);
  if (!g.finished && !g.cancel && g.setUp) {
    char text[512];
    uint32_t elapsed = TimerMsRead() - g.startTime;
    if (elapsed > g.lastElapsed + 1500) {
      UtilFormatDuration(text, sizeof text, elapsed);
      ToolSetText(dialog, TOOLCTL_ELAPSED, text);
      ToolSetText(dialog, TOOLCTL_STATUS, g.status);
      g.lastElapsed = elapsed;
    }
    // Read once into locals, so that the texts and the percentage below describe the same moment
    // while the conversion goes on.
    uint64_t done = g.done, total = g.total;
    if (done != g.lastDone && total) {
      uint32_t percent = uint32_t((done + 1) * 100 / total);
      if (g.countBytes)
        std::snprintf(text, sizeof text, "Converting %i kb of %i kb (%i%%)...", int(done / 1024),
                      int(total / 1024), int(percent));
      else
        std::snprintf(text, sizeof text, "Processing %i of %i (%i%%)...", int(done),
                      int(total), int(percent));
      ToolSetText(dialog, TOOLCTL_FRAME, text);
      std::snprintf(text, sizeof text, "%i%% - %s", int(percent), kTitle);
      SetWindowTextA(dialog, text);
      // The bar stops at 99; ZarvoConvConvert moves it to 100 once the output has been closed
      // without an error.
      ToolSetProgress(dialog, percent > 99 ? 99 : percent, 0);
      ToolFormatRemaining(text, sizeof text, total, done, g.lastElapsed);
      ToolSetText(dialog, TOOLCTL_REMAINING, text);
      ToolSetText(dialog, TOOLCTL_STATUS, g.status);
      g.lastDone = done;
    }
    uint64_t bytes = g.bytesWritten;
    // Scales the bytes so far to the whole run: 2,000,000 bytes after 50 of 200 frames project
    // 8,000,000. done is the divisor, so nothing is projected before the first frame or block.
    if (bytes != g.lastBytes && done) {
      char number[64];
      UtilFormatThousands(number, sizeof number, bytes * total / done);
      std::snprintf(text, sizeof text, "Projecting: %s bytes", number);
      ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
      g.lastBytes = bytes;
    }
  }
  PlatAtomicAdd32(&g.timerBusy, -1);
}

// Returns its argument so that a caller can record the error and leave in one statement.
int32_t Fail(int32_t code)
{
  g.cancel = TOOL_CANCEL_DISCARD;
  g.code = code;
  return code;
}

// Also serves write failures other than a full disk; the text differs, but the exit code is the
// same for all of them.
int32_t DiskFull(const char *text)
{
  ToolWindowShowNotice(text, 0);
  std::snprintf(g.status, sizeof g.status, "%s", text);
  return Fail(TOOL_DISK_WRITE_ERROR);
}

struct Options {
  MediaInputOptions media;
  uint32_t rate, bits, channels;
  int32_t audioOnly, track, overwrite;
  int32_t startMs, endMs, forcedType, forcedRate, skip;
  // These tell a given 0 from a missing switch, since Convert replaces missing times with those of
  // the video's frame range.
  int32_t startGiven, endGiven;
};

// Puts the names in g and everything else in o. Each switch taken disappears from the line, so
// after the two names nothing may be left: an unknown switch or a third name makes the result 0.
int Parse(Options *o)
{
  char *line = g.line;
  o->audioOnly = UtilTakeFlagSwitch(line, 'V');
  o->track = UtilTakeIntSwitch(line, 'N', 0);
  // The peek has to come before the take, which removes the switch. /J0 gives startGiven 1 and
  // startMs 0, while no /J gives 0 for both.
  o->startGiven = UtilPeekIntSwitch(line, 'J', INT32_MIN) != INT32_MIN;
  o->startMs = UtilTakeIntSwitch(line, 'J', 0);
  o->endGiven = UtilPeekIntSwitch(line, 'K', INT32_MIN) != INT32_MIN;
  o->endMs = UtilTakeIntSwitch(line, 'K', 0);
  o->forcedType = UtilTakeIntSwitch(line, 'L', 0);
  o->forcedRate = UtilTakeIntSwitch(line, 'G', 0);
  o->skip = UtilTakeIntSwitch(line, 'M', 0);
  o->overwrite = UtilTakeFlagSwitch(line, 'O');
  MediaSoundParseOptions(line, &o->rate, &o->bits, &o->channels, nullptr, nullptr, nullptr,
                         nullptr);
  MediaParseInputOptions(line, &o->media);
  UtilTrim(line);
  if (!UtilTakeQuotedToken(g.inputName, sizeof g.inputName, line))
    g.inputName[0] = 0;
  UtilTrim(line);
  if (!UtilTakeQuotedToken(g.outputName, sizeof g.outputName, line))
    g.outputName[0] = 0;
  UtilTrim(line);
  return g.inputName[0] && g.outputName[0] && !std::strchr(line, '/') && !line[0];
}

uint32_t AudioKind(const char *name) { return ZarvoConvGetAudioKind(name); }

// Step 9: the sound alone, as a WAV with its 44-byte header or as headerless PCM.
int32_t WriteSoundFile(uint32_t kind)
{
  SoundInput *s = g.sound;
  uint8_t *buffer = static_cast<uint8_t *>(PlatAlloc(kSoundChunk));
  // Writing under another name keeps an existing output file intact until the new one is complete.
  std::snprintf(g.streamTemp, sizeof g.streamTemp, "%s.tmp", g.outputName);
  g.stream = buffer ? StreamCreate(int32_t(kSoundChunk), g.streamTemp, 0) : nullptr;
  if (!g.stream) {
    PlatFree(buffer);
    ToolWindowShowNotice("Error opening output file.", 0);
    return Fail(TOOL_OUTPUT_FILE_ERROR);
  }
  const bool wav = kind != 2;
  uint32_t block = s->outBits * s->outChannels / 8;
  // The WAV limit is rounded down to whole sample frames: 16-bit stereo has blocks of 4 bytes, so
  // 4,294,967,259 becomes 4,294,967,256. Headerless output has no practical limit.
  uint64_t limit = wav ? kWavDataLimit / block * block : UINT64_MAX;
  uint8_t header[44];
  // The data size is not known yet, so a header stating 0 holds the place and is written again
  // after the loop.
  ZarvoConvWavHeader(header, s->outRate, s->outBits, s->outChannels, 0);
  if (wav && StreamWrite(g.stream, header, 44) != 44) {
    // The stream stays open on this path; ZarvoConvConvert closes it and deletes the temporary
    // file.
    PlatFree(buffer);
    return DiskFull(kDiskFull);
  }
  uint64_t data = 0;
  int32_t result = TOOL_OK;
  bool cut = false;
  // Read until the sound gives nothing more: its end flag can rise while bytes are still due.
  for (;;) {
    uint32_t want = limit - data < kSoundChunk ? uint32_t(limit - data) : kSoundChunk;
    // At the limit one more block is read only to learn whether sound is left, so a sound that
    // fits exactly is not reported as cut.
    if (want == 0) {
      // A WAV cannot state more: it ends at the last whole sample frame that fits.
      cut = MediaSoundRead(s, buffer, block) != 0;
      break;
    }
    uint32_t got = MediaSoundRead(s, buffer, want);
    if (g.cancel || got == 0)
      break;
    if (StreamWrite(g.stream, buffer, got) != got) {
      result = DiskFull(kDiskFull);
      break;
    }
    data += got;
    g.bytesWritten = data + (wav ? 44 : 0);
    // Progress follows the bytes used up of s->totalBytes, the same measure Convert puts in
    // g.total, while bytesWritten above includes the header.
    g.done = s->totalBytes - s->remainingBytes;
  }
  PlatFree(buffer);
  // DiskFull sets the cancel flag, so a failed write skips this as well; the file is about to be
  // deleted anyway.
  if (!g.cancel && wav) {
    ZarvoConvWavHeader(header, s->outRate, s->outBits, s->outChannels, uint32_t(data));
    StreamSeek(g.stream, 0);
    if (StreamWrite(g.stream, header, 44) != 44)
      result = DiskFull(kDiskFull);
  }
  // Closing can report a write error of its own, so its result counts. Clearing g.stream keeps
  // ZarvoConvConvert from closing it a second time.
  int closeFailed = StreamClose(g.stream);
  g.stream = nullptr;
  if (!g.cancel && closeFailed)
    result = DiskFull(kDiskFull);
  // After a user's cancel the result is still TOOL_OK here; ZarvoConvConvert turns the flag into
  // the exit code.
  if (g.cancel) {
    StreamDeleteFile(g.streamTemp);
    return result;
  }
  // Replacing is allowed because Convert has already settled the overwrite question.
  if (!MoveFileExA(g.streamTemp, g.outputName, MOVEFILE_REPLACE_EXISTING)) {
    StreamDeleteFile(g.streamTemp);
    return DiskFull("Couldn't put the output file in place.");
  }
  // The cut WAV stays: it is whole up to its last sample frame, but the run did not finish.
  if (cut)
    return DiskFull("The sound is too long for a WAV file; it was cut at 4 GB.");
  return TOOL_OK;
}

// Called by Convert with the requested rate and perhaps again by WriteVideo with the output's
// rate; the same o makes both cover the same time range. The result can be null.
SoundInput *OpenSound(const Options &o, uint32_t rate)
{
  uint32_t type = 0;
  if (o.forcedType >= 1 && o.forcedType <= 4)
    type = uint32_t(o.forcedType - 1) + 8u * uint32_t(o.forcedRate);
  uint32_t hint = g.input ? g.input->soundSource : 0;
  return MediaSoundOpen(g.inputName, rate, o.bits, o.channels, o.startMs, o.endMs,
                        uint32_t(o.track), type | hint, uint32_t(o.skip), OnStatus);
}

// Step 8: the video through a media output.
int32_t WriteVideo(const Options &o, uint32_t flags)
{
  MediaInput *in = g.input;
  std::snprintf(g.status, sizeof g.status, "Creating output file...");
  // The question was asked in Convert, or /O was given, so the output must not ask again.
  uint32_t outFlags = MOF_NO_OVERWRITE_QUESTION;
  if (flags & MIF_ALPHA)
    outFlags |= MOF_KEEP_ALPHA;
  if (in->floatPixels)
    outFlags |= MOF_FLOAT_FRAMES;
  if (flags & MIF_PALETTE_MASK)
    outFlags |= MOF_PALETTE_FRAMES;
  g.output = MediaOutputOpen(g.dialog, g.outputName, in->outFrameCount, in->outRateNum,
                             in->outRateDen, int32_t(in->outWidth), int32_t(in->outHeight),
                             int32_t(in->outPitch), OnStatus, outFlags);
  // An opened output is held in g, so the returns below need not close it: ZarvoConvConvert does,
  // and discards the file if the run was cancelled.
  if (!g.output)
    return Fail(TOOL_OUTPUT_FILE_ERROR);
  MediaOutput *out = g.output;
  if (g.sound) {
    // The sound is opened again at the rate the output takes.
    uint32_t rate = ZarvoConvSoundRate(g.sound->outRate, uint32_t(out->preferredSoundRate));
    // If the second open fails, g.sound is null and the tests below carry on without sound.
    if (rate != g.sound->outRate) {
      MediaSoundClose(g.sound);
      g.sound = OpenSound(o, rate);
    }
  }
  if ((flags & MIF_ALPHA) && !out->supportsAlpha) {
    flags &= ~uint32_t(MIF_ALPHA);
    if (!(flags & MIF_NO_ALPHA_WARNING) &&
        ToolWindowAskYesNoCancel("You asked to use the alpha channel, but the output file "
                                 "exporter doesn't support alpha.  Cancel the conversion (if you "
                                 "don't cancel, we will turn off alpha)?",
                                 0) == 1)
      return Fail(TOOL_NO_OUTPUT_ALPHA);
  }
  // Closing the sound here keeps the loop from reading data that the output would not use.
  if (!out->takesSound && g.sound) {
    ToolSetText(g.dialog, TOOLCTL_SOUND, "No audio.");
    MediaSoundClose(g.sound);
    g.sound = nullptr;
  }
  uint8_t *soundBuffer = nullptr;
  uint32_t soundSize = 0;
  while (!in->atEnd) {
    int fetched = MediaInputGetFrame(in, o.media.denoise, uint32_t(o.media.smoothness) * 0x1000100u,
                                     o.media.contrast, o.media.brightness, o.media.gamma,
                                     o.media.blackClamp);
    // Tested before the fetch result, so a cancel during the fetch is not reported as a read
    // error.
    if (g.cancel)
      break;
    if (!fetched) {
      if (in->atEnd)
        break;
      // A frame that cannot be read is an input error, not the end of the video.
      ToolWindowShowNotice("Error reading a frame of the input file.", 0);
      PlatFree(soundBuffer);
      return Fail(TOOL_INPUT_FILE_ERROR);
    }
    if (g.sound) {
      // Called for every frame: the return value is the number of sound bytes to supply now, and 0
      // means none. The sound goes in ahead of its frame.
      uint32_t want = MediaOutputAddSoundTrack(out, g.sound->outRate, g.sound->outBits,
                                               g.sound->outChannels);
      if (want) {
        // The buffer only grows and is reused between frames. If the allocation fails, the size
        // becomes 0, this frame goes without sound and the next one tries again.
        if (want > soundSize) {
          PlatFree(soundBuffer);
          soundBuffer = static_cast<uint8_t *>(PlatAlloc(want));
          soundSize = soundBuffer ? want : 0;
        }
        uint32_t got = soundBuffer ? MediaSoundRead(g.sound, soundBuffer, want) : 0;
        // A sound shorter than the video runs dry here, and the remaining frames are written
        // without it.
        if (got)
          MediaOutputWriteSound(out, soundBuffer, got);
      }
    }
    MediaOutputWriteFrame(out, in->outFrame, in->palette);
    if (out->error) {
      PlatFree(soundBuffer);
      return DiskFull("Error writing to output file.");
    }
    g.done = g.done + 1;
    g.bytesWritten = out->bytesWritten;
  }
  PlatFree(soundBuffer);
  return TOOL_OK;
}

// The order matters: show the last figures, block further ticks, then wait for a tick already
// running. Otherwise a late tick could write over the final texts that ZarvoConvConvert sets.
void FinishTimer()
{
  UpdateProgress(g.dialog);
  g.finished = 1;
  if (g.dialog)
    EnableWindow(GetDlgItem(g.dialog, TOOLCTL_PREVIEW), TRUE);
  while (PlatAtomicLoad32(&g.timerBusy))
    PlatSleep(1);
}

// Returns the exit code and leaves whatever it opened in g for ZarvoConvConvert to close.
int32_t Convert(const char *arg)
{
  Options o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, arg ? arg : "") || !Parse(&o)) {
    ShowHelp();
    return TOOL_BAD_SWITCHES;
  }
  // Step 2: the output name and kind.
  const char *inExt = UtilFindExtension(g.inputName);
  const bool soundInput = inExt && (_stricmp(inExt, ".wav") == 0 || _stricmp(inExt, ".raw") == 0);
  // Without an extension the name gets .wav for sound alone and .mp4 otherwise: "clip" from an AVI
  // becomes "clip.mp4", or "clip.wav" with /V. This comes before the kind is looked up, so that
  // the added extension counts.
  if (!UtilFindExtension(g.outputName)) {
    size_t n = std::strlen(g.outputName);
    std::snprintf(g.outputName + n, sizeof g.outputName - n, "%s",
                  (o.audioOnly || soundInput) ? ".wav" : ".mp4");
  }
  uint32_t audioKind = AudioKind(g.outputName);
  if (audioKind)
    o.audioOnly = 1;
  uint32_t flags = o.media.flags;
  const char *outExt = UtilFindExtension(g.outputName);
  // Added only when no palette mode was asked for, and before the input is opened, because the
  // input is opened with these flags.
  if (outExt && _stricmp(outExt, ".gif") == 0 && !(flags & MIF_PALETTE_MASK))
    flags |= 2;
  o.media.flags = flags;

  // Step 3: the video.
  if (!o.audioOnly) {
    // A null input is not an error yet: a plain sound file has no video, and step 4 may still open
    // it.
    g.input = MediaInputOpenWithOptions(g.inputName, &o.media, "Converting", OnStatus);
    if (g.input) {
      MediaInput *in = g.input;
      std::snprintf(g.videoKind, sizeof g.videoKind, "%s", in->description);
      // The sound is cut to the same span as the video: first frame 150 at 30/1 starts at 5000 ms,
      // and 300 frames from there end at 15,000 ms.
      uint64_t first = uint64_t(in->serverStart) + in->firstFrame;
      if (!o.startGiven)
        o.startMs = int32_t(first * in->outRateDen * 1000 / in->outRateNum);
      if (!o.endGiven)
        o.endMs = int32_t((first + in->outFrameCount) * in->outRateDen * 1000 / in->outRateNum);
    }
  }
  // Step 4: the sound.
  if (o.track != -1 && (!g.input || g.input->hasSound)) {
    g.sound = OpenSound(o, o.rate);
    if (g.sound)
      std::snprintf(g.audioKind, sizeof g.audioKind, "%s", g.sound->description);
    // With a video open, a sound that fails is no reason to stop, so a cancel raised while opening
    // it is withdrawn.
    if (g.input)
      g.cancel = 0;
  }
  if (!g.input && !g.sound)
    return Fail(TOOL_INPUT_FILE_ERROR);
  if (g.cancel)
    return g.code ? g.code : TOOL_USER_CANCELLED;

  // Step 5: the input's alpha.
  if (g.input && (flags & MIF_ALPHA) && !g.input->hasAlpha) {
    // WriteVideo receives the changed flags, so the output is opened without MOF_KEEP_ALPHA. The
    // question is worded so that yes, answer 1, stops the run.
    flags &= ~uint32_t(MIF_ALPHA);
    if (!(flags & MIF_NO_ALPHA_WARNING) &&
        ToolWindowAskYesNoCancel("You asked to use the alpha channel, but the input file doesn't "
                                 "seem to have one.  Cancel the conversion (if you don't cancel, "
                                 "we will turn off alpha)?",
                                 0) == 1)
      return Fail(TOOL_NO_ALPHA);
  }
  // Step 6: names and the overwrite question. Numbered stills are asked about by the first
  // name actually written.
  if ((g.sound && !UtilCheckOutputDiffers(g.sound->name, g.outputName)) ||
      (g.input && !UtilCheckOutputDiffers(g.input->path, g.outputName)) ||
      !UtilCheckOutputDiffers(g.inputName, g.outputName))
    return Fail(TOOL_OUTPUT_FILE_ERROR);
  if (!o.overwrite) {
    char asked[MEDIA_PATH_CHARS];
    // Without video, or when no still name is made, the question names the output file itself.
    if (!g.input || !MediaOutputStillName(asked, sizeof asked, g.outputName,
                                          g.input->outFrameCount, 0, flags & MIF_PALETTE_MASK))
      std::snprintf(asked, sizeof asked, "%s", g.outputName);
    if (!UtilConfirmOverwrite(asked, 1))
      return Fail(TOOL_NO_OVERWRITE);
  }

  // Step 7: the window.
  char text[512];
  ToolSetText(g.dialog, TOOLCTL_INPUT, g.input ? g.input->path : g.sound->name);
  ToolSetText(g.dialog, TOOLCTL_OUTPUT, g.outputName);
  if (g.input) {
    MediaInput *in = g.input;
    // Kept as hundredths in whole numbers: 30000/1001 gives 2997, shown as 29.97.
    uint32_t hundredths = in->outRateNum ? uint32_t(uint64_t(in->outRateNum) * 100 /
                                                    in->outRateDen)
                                         : 0;
    std::snprintf(text, sizeof text, "%i x %i, %i.%02i frames per second", int(in->outWidth),
                  int(in->outHeight), int(hundredths / 100), int(hundredths % 100));
    ToolSetText(g.dialog, TOOLCTL_PROPERTIES, text);
  } else {
    ToolSetText(g.dialog, TOOLCTL_PROPERTIES, "No video.");
    g.countBytes = 1;
  }
  if (g.sound) {
    std::snprintf(text, sizeof text, "%i hz, %i-bit, %s.", int(g.sound->outRate),
                  int(g.sound->outBits), g.sound->outChannels == 2 ? "stereo" : "mono");
    ToolSetText(g.dialog, TOOLCTL_SOUND, text);
  } else {
    ToolSetText(g.dialog, TOOLCTL_SOUND, "No audio.");
  }
  int32_t shift;
  ToolSetProgressRange(g.dialog, 99, &shift);
  g.total = g.input ? g.input->outFrameCount : g.sound->totalBytes;
  g.startTime = TimerMsRead();
  // Set after the total and the start time, because from here on a tick uses both.
  g.setUp = 1;
  ToolWindowSetTimer(UpdateProgress, 500);

  if (g.input)
    return WriteVideo(o, flags);
  return WriteSoundFile(audioKind);
}

// The whole run as ToolEntry calls it: arg is the command line and the return value the exit code.
// The clean-up below runs however Convert ended.
int32_t ZarvoConvConvert(void *arg, HWND__ *dialog)
{
  std::memset(&g, 0, sizeof g);
  g.dialog = dialog;
  // Preview stays off while there is no finished output to open; FinishTimer turns it on again.
  if (dialog)
    EnableWindow(GetDlgItem(dialog, TOOLCTL_PREVIEW), FALSE);
  int32_t result = Convert(static_cast<const char *>(arg));
  // Step 10.
  FinishTimer();
  MediaSoundClose(g.sound);
  g.sound = nullptr;
  MediaInputClose(g.input);
  g.input = nullptr;
  uint64_t total = g.bytesWritten;
  if (g.output) {
    int failed = 0;
    // The cancel flag tells the output whether to discard its file. The returned total replaces
    // the running count, since closing can still add bytes.
    total = MediaOutputClose(g.output, g.cancel != 0, &failed);
    g.output = nullptr;
    // A failure at closing counts only if nothing went wrong before, so the first error keeps its
    // message and code.
    if (failed && !g.cancel && result == TOOL_OK) {
      ToolWindowShowNotice("Error writing to output file.", 0);
      result = Fail(TOOL_DISK_WRITE_ERROR);
    }
  }
  // Still set only when WriteSoundFile left before its own close, so the unfinished file is
  // removed here.
  if (g.stream) {
    StreamClose(g.stream);
    g.stream = nullptr;
    StreamDeleteFile(g.streamTemp);
  }
  MediaImagingShutdown();
  if (result != TOOL_OK)
    return result;
  // The writers return TOOL_OK when the user cancels, so the flag needs its own test before
  // success is shown.
  if (g.cancel)
    return g.code ? g.code : TOOL_USER_CANCELLED;
  char number[64], text[256];
  UtilFormatThousands(number, sizeof number, g.countBytes ? total : g.done);
  std::snprintf(text, sizeof text, "%s total %s.", number,
                g.countBytes ? "bytes written" : "frames converted");
  ToolSetText(dialog, TOOLCTL_FRAME, text);
  ToolSetText(dialog, TOOLCTL_LABEL_ELAPSED, "Total time:");
  UtilFormatDuration(text, sizeof text, TimerMsRead() - g.startTime);
  ToolSetText(dialog, TOOLCTL_ELAPSED, text);
  ToolSetText(dialog, TOOLCTL_REMAINING, "Done!");
  ToolSetText(dialog, TOOLCTL_STATUS, "Done!");
  UtilFormatThousands(number, sizeof number, total);
  std::snprintf(text, sizeof text, "Final: %s bytes", number);
  ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
  ToolSetProgress(dialog, 100, 0);
  return TOOL_OK;
}

// Cancel works through the shared flags: ToolCancelCommand gets their addresses, and the
// conversion sees the change at its next test.
int ZarvoConvOnCommand(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case TOOLCTL_CANCEL:
    return ToolCancelCommand(dialog, &g.cancel, &g.finished, "Cancel the conversion?",
                             "Zarvo finished the conversion successfully before you cancelled!");
  case TOOLCTL_PREVIEW:
    // ShellExecute reports success with a value above 32.
    if (reinterpret_cast<intptr_t>(
            ShellExecuteA(dialog, "open", g.outputName, nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
      ToolWindowShowNotice("Windows didn't know how to open this type of file.", 0);
    return 1;
  case TOOLCTL_ABOUT:
    ToolShowAbout(g.videoKind, g.audioKind,
                  "Zarvo Video Technology - Version 2023.08\nCopyright (C) Velkware. All rights "
                  "reserved.");
    return 1;
  default:
    return 1;
  }
}

}  // namespace

// Checks a command line without converting anything: 1 if it is complete, otherwise 0. It writes
// the line and both names into g, so it must not run during a conversion.
int ZarvoConvReadSwitches(const char *commandLine)
{
  Options o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, commandLine))
    return 0;
  return Parse(&o);
}

uint32_t ZarvoConvGetAudioKind(const char *name)
{
  const char *ext = UtilFindExtension(name);
  if (ext && _stricmp(ext, ".wav") == 0)
    return 1;
  if (ext && _stricmp(ext, ".raw") == 0)
    return 2;
  return 0;
}

// A higher preferred rate wins; otherwise the rate goes up to the next of three steps, with 44100
// as the top. Without a preference 8000 becomes 11025 and 32000 becomes 44100.
uint32_t ZarvoConvSoundRate(uint32_t rate, uint32_t preferred)
{
  if (preferred && rate < preferred)
    return preferred;
  return rate <= 11025 ? 11025 : rate <= 22050 ? 22050 : 44100;
}

// Fills exactly 44 bytes at h, writing the numbers low byte first whatever the machine's byte
// order.
void ZarvoConvWavHeader(uint8_t *h, uint32_t rate, uint32_t bits, uint32_t channels,
                        uint32_t dataBytes)
{
  auto put32 = [](uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      p[i] = uint8_t(v >> (8 * i));
  };
  auto put16 = [](uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  };
  std::memcpy(h, "RIFF", 4);
  // The size of everything after this field: the data and the other 36 header bytes. dataBytes may
  // therefore not exceed kWavDataLimit, or the sum wraps.
  put32(h + 4, dataBytes + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, channels);
  put32(h + 24, rate);
  // Bytes per second, then below it bytes per sample frame: 44100 Hz, 16-bit stereo gives 176,400
  // and 4.
  put32(h + 28, rate * bits * channels / 8);
  put16(h + 32, bits * channels / 8);
  put16(h + 34, bits);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

// ToolEntry gets the two callbacks, which share g: one does the conversion, the other answers the
// window's buttons.
int32_t ZarvoConvMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  return ToolEntry(instance, commandLine, showCommand, ZarvoConvConvert, ZarvoConvOnCommand,
                   "zarvoconv");
}
