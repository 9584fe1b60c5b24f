// The compressor driver behind `zarvoc` and `zarvo2c`: switches, the input and its sound, the
// alpha and HDR questions, the compression context, the two-stage fetch/submit pipeline on the
// encoder's pool, the progress texts, cancelling with or without the frames, and the preview.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "media/media.h"
#include "tools/tools.h"
#include "tools/zarvoc.h"
#include "zarvocomp/zarvocomp.h"

namespace {

constexpr const char *kTitle = "Zarvo Video Compressor";
// Sizes both Driver::sound and the track descriptions in Compress, which are filled from the same
// count.
constexpr int kMaxSound = 8;
constexpr int kTextChars = 1019;

// Indexes Driver::cache, with one entry for each dialog field that is set through ToolPostText.
enum CacheSlot { CACHE_INPUT, CACHE_OUTPUT, CACHE_PROPERTIES, CACHE_STATUS, CACHE_COUNT };

// The state shared by the worker, the pool job that fetches frames, the timer, the dialog commands
// and the preview thread. ZarvocCompress clears it with memset at the start of a run, so its
// members must stay plain data.
struct Driver {
  char line[TOOL_LINE_CHARS];
  // Zero while the run goes on, otherwise TOOL_CANCEL_KEEP or TOOL_CANCEL_DISCARD. Callbacks and
  // dialog commands set it; FrameLoop looks at it once per frame, after the frame is finished.
  volatile int32_t cancel;
  // Set when the frames are through or the run has failed. From then on UpdateProgress leaves the
  // context alone and the Cancel command is refused.
  volatile int32_t done;
  HWND dialog;
  MediaInput *input;
  SoundInput *sound[kMaxSound];
  int32_t soundCount;
  // Null before ZarvoCompOpen and again after ZarvoCompClose, so the other threads test it before
  // use.
  ZarvoCompContext *volatile context;
  uint32_t startTime;
  uint64_t inputSize;
  char videoKind[128], audioKind[128];
  char previewTracks[128];
  char status[512];
  char inputName[MEDIA_PATH_CHARS], outputName[MEDIA_PATH_CHARS];
  char hintName[MEDIA_PATH_CHARS];
  int deleteHint;
  ZarvocHints hints;
  // This position and the frame values below are written by the fetch job. The worker may read
  // them only between FinishTask and the next StartFetch.
  uint32_t fetchPos;
  uint32_t frameTarget, framePeak;
  int32_t frameKey;
  volatile int32_t fetchResult;
  ZarvoCompJobWait pending;
  // The number of UpdateProgress calls now running. The worker waits for 0 before it closes what
  // those calls read.
  volatile int32_t timerBusy;
  // The number of preview threads now running. While it is not 0, Compress does not close the
  // output.
  volatile int32_t previewCount;
  int32_t shift;
  // The values shown last, kept so that the timer rewrites a dialog text only when its number has
  // changed.
  uint32_t lastFrames, lastElapsed;
  uint64_t lastPosition;
  ToolTextCache cache[CACHE_COUNT];
  uint32_t inputFlags;
};

Driver g;

// ---- callbacks ----

uint8_t OnStatus(const char *text, int code)
{
  if (code == 2) {
    ToolWindowShowNotice(text, 0);
    g.cancel = TOOL_CANCEL_DISCARD;
    return 1;
  }
  if (code == 3) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return 1;
  }
  if (code == 4)
    ToolWindowShowNotice(text, 0);
  else
    std::snprintf(g.status, sizeof g.status, "%s", text);
  return uint8_t(g.cancel != 0);
}

// Unlike OnStatus this does not set the cancel state, so trouble with a sound track does not by
// itself stop the video.
uint8_t OnReadStatus(const char *text, int code)
{
  if (code == 2 || code == 4)
    ToolWindowShowNotice(text, 0);
  return uint8_t(g.cancel != 0);
}

uint32_t ReadSound(void *, void *user, uint32_t, void *buffer, uint32_t bytes)
{
  return MediaSoundRead(static_cast<SoundInput *>(user), buffer, bytes);
}

// Level 1 updates the status line and level 2 shows a notice. The return value passes the cancel
// state on to the encoder.
int32_t OnEncodeProgress(int32_t level, void *context, const char *text)
{
  ZarvoCompContext *c = static_cast<ZarvoCompContext *>(context);
  if (level == 1) {
    // progressFrame counts from 0 and is shown from 1; -1 means that the step belongs to no frame.
    if (c && c->progressFrame != -1)
      std::snprintf(g.status, sizeof g.status, "%s frame %i...", text, c->progressFrame + 1);
    else
      std::snprintf(g.status, sizeof g.status, "%s...", text);
  } else if (level == 2 && text) {
    // A leading '@' marks a notice that the switch against alpha warnings may suppress. The mark
    // itself is not shown.
    if (text[0] == '@') {
      if (!(g.inputFlags & MIF_NO_ALPHA_WARNING))
        ToolWindowShowNotice(text + 1, 0);
    } else {
      ToolWindowShowNotice(text, 0);
    }
  }
  return g.cancel;
}

// The input pipeline's row work runs on the encoder's pool.
struct TaskPair {
  MediaWorkerFn fn;
  void *job;
};

void CallTask(void *argument, uint32_t index)
{
  TaskPair *p = static_cast<TaskPair *>(argument);
  p->fn(p->job, int(index));
}

void DispatchTask(MediaWorkerFn fn, void *job)
{
  // The pair lives on this stack, so the call below must not return before the last CallTask has
  // finished.
  TaskPair pair = {fn, job};
  ZarvoCompRunOnAllThreads(CallTask, &pair);
}

// ---- the pipeline ----

void FetchFrame(void *, uint32_t)
{
  // Runs as a pool job. It looks up the frame's data budget, has the input produce the frame with
  // that position's picture settings, and then moves the position on for the next job.
  uint32_t pos = g.fetchPos;
  ZarvocFrameBudget(&g.hints, pos, &g.frameTarget, &g.framePeak, &g.frameKey);
  // Past the end of the hints the last entry stays in force: with 100 hints, position 120 uses
  // entry 99.
  uint32_t p = pos < g.hints.count ? pos : (g.hints.count ? g.hints.count - 1 : 0);
  // The product puts the smoothness value into two bytes of one word: 0x32 becomes 0x32003200.
  g.fetchResult = MediaInputGetFrame(
      g.input, g.hints.denoise[p], uint32_t(g.hints.smoothness[p]) * 0x1000100u,
      g.hints.contrast[p], g.hints.brightness[p], g.hints.gamma[p], g.hints.blackClamp[p]);
  g.fetchPos = pos + 1;
}

void StartFetch()
{
  // One fetch may run at a time, since each writes the same fields of g. FinishTask has to come
  // between two starts.
  ZarvoCompRunJob(FetchFrame, nullptr, &g.pending);
}

int32_t FinishTask()
{
  // Without a job handle there is nothing to wait for, and the last result is returned as it
  // stands.
  if (g.pending.handle)
    ZarvoCompWaitJob(&g.pending);
  return g.fetchResult;
}

// ---- the timer ----

const char *Layout(const ZarvoCompContext *c)
{
  // Surround sound is held as separate inputs, so six or eight of them name the layout. Otherwise
  // the first track's channel count decides.
  if (g.soundCount == 6)
    return "5.1";
  if (g.soundCount == 8)
    return "7.1";
  return c->tracks[0].channels == 2 ? "stereo" : "mono";
}

void UpdateProgress(HWND__ *dialog)
{
  // Raised before the context is read. The worker sets done first and then waits for this count,
  // so a call either sees done or is waited for.
  PlatAtomicAdd32(&g.timerBusy, 1);
  ZarvoCompContext *c = g.context;
  // Before the encoder is open there is no context, and calls in that time post just the status
  // line.
  if (!g.done && !g.cancel && c) {
    uint32_t elapsed = TimerMsRead() - g.startTime;
    char text[512];
    // The timer runs every 500 ms, but the elapsed time is rewritten only after more than 1.5
    // seconds.
    if (elapsed > g.lastElapsed + 1500) {
      UtilFormatDuration(text, sizeof text, elapsed);
      ToolSetText(dialog, TOOLCTL_ELAPSED, text);
      g.lastElapsed = elapsed;
    }
    uint32_t written = c->framesWritten, total = c->frameCount;
    if (written != g.lastFrames && total) {
      uint32_t percent = uint32_t((uint64_t(g.lastFrames) + 1) * 100 / total);
      // Frames are numbered as in the input, from 1. With serverStart 0, firstFrame 100, 50 frames
      // in all and 5 written, the text reads "Processing 106 of 150".
      uint32_t first = g.input->serverStart + g.input->firstFrame + 1;
      std::snprintf(text, sizeof text, "Processing %u of %u (%u%%)...", first + written,
                    first + total - 1, percent);
      ToolSetText(dialog, TOOLCTL_FRAME, text);
      std::snprintf(text, sizeof text, "%u%% - %s", percent, kTitle);
      SetWindowTextA(dialog, text);
      ToolSetProgress(dialog, written, g.shift);
      ToolFormatRemaining(text, sizeof text, total, written, g.lastElapsed);
      ToolSetText(dialog, TOOLCTL_REMAINING, text);
      if (c->trackCount) {
        uint64_t in = 0, out = 0;
        for (uint32_t i = 0; i < c->trackCount; ++i) {
          in += c->tracks[i].pcmBytes;
          out += c->tracks[i].codedBytes;
        }
        // The ratio is kept in tenths to avoid floating point: 1,000,000 bytes in and 80,000 out
        // give 125, shown as 12.5. Before any coded sound exists it is 0, which avoids a division
        // by zero.
        uint64_t tenths = out ? in * 10 / out : 0;
        std::snprintf(text, sizeof text, "%u hz, %u-bit, %s (%u.%01u to 1)", c->tracks[0].rate,
                      c->tracks[0].bits, Layout(c), uint32_t(tenths / 10),
                      uint32_t(tenths % 10));
        ToolSetText(dialog, TOOLCTL_SOUND, text);
      }
      g.lastFrames = written;
    }
    if (c->fileSize != g.lastPosition && written) {
      char ratio[128], number[40];
      // Scales the size so far to all frames: 10 MB after 50 of 200 frames projects to 40 MB. The
      // test above keeps written from being 0 here.
      UtilFormatBytesRatio(ratio, sizeof ratio, c->fileSize * total / written, g.inputSize);
      std::snprintf(text, sizeof text, "Projecting: %s", ratio);
      ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
      // Size divided by playing time: 3,000,000 bytes in 60 frames at 30 frames per second are 2
      // seconds, so 1,500,000 bytes per second.
      UtilFormatThousands(number, sizeof number,
                          uint64_t(c->rateNumerator) * c->fileSize /
                              (uint64_t(c->rateDivisor) * written));
      std::snprintf(text, sizeof text, "%s bytes per second", number);
      ToolSetText(dialog, TOOLCTL_DATA_RATE, text);
      g.lastPosition = c->fileSize;
    }
  }
  // Posted even without a context or after a cancel, so that the texts of opening and closing are
  // seen too.
  ToolPostText(dialog, TOOLCTL_STATUS, &g.cache[CACHE_STATUS], g.status);
  PlatAtomicAdd32(&g.timerBusy, -1);
}

// ---- preview ----

DWORD WINAPI PlayResult(void *)
{
  // The count is raised before anything else, and just the thread that finds it at 0 goes on. A
  // second one falls through to the decrement and ends.
  if (PlatAtomicAdd32(&g.previewCount, 1) == 0 && g.outputName[0]) {
    ZarvoCompContext *c = g.context;
    bool go = true;
    // A file still being written needs a checkpoint before it can be played. If that fails, no
    // player is started.
    if (!g.done && c && !ZarvoCompCheckpoint(c))
      go = false;  // the header could not be rewritten now
    if (go) {
      char arguments[MEDIA_PATH_CHARS + 256];
      // During compression the frames are in the encoder's temporary file; the output name is used
      // once done is set.
      const char *file = g.done || !c ? g.outputName : c->tempPath;
      std::snprintf(arguments, sizeof arguments, "zarvoplay \"%s\" /! %s", file, g.previewTracks);
      ToolStartProgram("VelkVideo64.exe", arguments,
                       g.done ? NORMAL_PRIORITY_CLASS : HIGH_PRIORITY_CLASS, 1);
    }
  }
  PlatAtomicAdd32(&g.previewCount, -1);
  return 0;
}

// ---- usage ----

void ShowUsage()
{
  // The syntax and the switches are shown in three notices, one after another. The defaults and
  // ranges in these texts repeat those in ParseSwitches and must be changed together with them.
  ToolWindowShowNotice(
      "Syntax:  Zarvo <Input Graphics File> <Zarvo File>[.ZRV/.ZV2] [/Switches]\n\n"
      "  Input graphics files can be flics, Zarvos, AVIs, QuickTime movies,\n"
      "    PNGs, JPEGs, BMPs, TGAs, TIFs, GIFs, PCXs, Drosts or list files. \n\n"
      "  Numbered sequences: name the files with '?' for the digits, then '*', the first\n"
      "    and the last number: \"Exam???.BMP*1-149\" stands for Exam001.BMP through\n"
      "    Exam149.BMP.\n\n"
      "  List files (extension .LST): one graphics file or series per line; /S and /E\n"
      "    may follow a name to choose its first and last frame.",
      0);
  ToolWindowShowNotice(
      "\n  Switches:\n"
      "    /Q#.#  - Quality (Zarvo 2 only; replaces the data rate).\n"
      "    /D#  - Data rate: 1 to 200 percent of the input's, 1000 and up bytes per second\n"
      "           (0 automatic).\n"
      "    /M#.#  - Peak data rate: up to 10 a multiple of the data rate, above it bytes\n"
      "           per second (default 3).\n"
      "    /J#  - Accepted for compatibility.\n"
      "    /K#  - Key frame at least every # frames.\n"
      "    /P#  - Frames to look ahead for bandwidth allocation (2 to 64, default 8).\n"
      "    /S#  - Start frame.   /E#  - End frame.\n"
      "    /F#.#  - Force the input frame rate.   /A#.#  - Output frame rate.\n"
      "    /N#  - Key frame data rate in bytes per second.\n"
      "    /V#  - Version: 100, 200, 201, 270 (HDR), 271; add 2048, 4096, 6144 or 8192 for\n"
      "           slices, 16384, 32768 or 49152 for deblocking, 65536, 131072 or 196608\n"
      "           for adaptive quantisation.\n"
      "    /$#  - Largest nits allowed for HDR (80 to 10000).\n"
      "    /Z#  - Scaling: 100 bi-linear, 200 box; alpha: 1000, 2000 pre-multiplied, 3000\n"
      "           filtered as pre-multiplied, 10000 suppress the missing-alpha warning,\n"
      "           20000 no zero-alpha block weighting.\n"
      "    /I  - Use grayscale (Zarvo 1 only).",
      0);
  ToolWindowShowNotice(
      "\n  Switches:\n"
      "    /T#  - Track ID of the first sound track.   /G#  - Input sound track.\n"
      "    /L#  - Sound compression level (-1 no sound, 0 to 199, default 4).\n"
      "    /R#  - Sound rate.   /B#  - Sound bits.   /C#  - Sound channels.\n"
      "    /~#  - Denoise.   /:#  - Smoothness percent.   /;#  - Deinterlace.\n"
      "    /{#  - Contrast.   /}#  - Black clamp.   /[#  - Brightness percent.\n"
      "    /]#.#  - Gamma.   /(#  /)#  - Scale to width and height.\n"
      "    /X#  /Y#  /W#  /H#  - Crop rectangle.\n"
      "    /U#  - Worker threads (1 to 64).\n"
      "    /O  - Overwrite the output without asking.\n"
      "    /*text - Add text after Zarvo file header (use - to add commandline).\n"
      "    /@filename - Hint file, one range of frames per line:\n"
      "        StartFrame  EndFrame  DataRate  PeakRate  KeyFrame(0/1)?  Contrast  Smooth  "
      "Black-clamp  Bright  Gamma  Denoise",
      0);
}

// ---- the worker ----

struct Options {
  char text[kTextChars + 1];
  // Counts the terminator, so "abc" gives 4; 0 means that there is no text.
  uint32_t textLength;
  int32_t keyInterval;
  int32_t version;
  // The data rate: 0 automatic, 1 to 200 percent of the input's, from 1000 bytes per second.
  int32_t d;
  float quality;
  int32_t keyDataRate;
  // Up to 1000 this is a multiple of the data rate in hundredths, so 250 means 2.5 times; a larger
  // value from the switch is bytes per second.
  int32_t peak;
  int32_t trackId;
  int32_t inputTrack;
  int32_t lookAhead;
  int32_t gray;
  int32_t overwrite;
  // -1 turns sound off, in which case Compress does not open any.
  int32_t level;
  int32_t maxNits;
  MediaInputOptions media;
  uint32_t soundRate, soundBits, soundChannels;
};

// Steps 2 to 5 of the worker: every switch; 0 on a usage error.
int ParseSwitches(char *line, Options *o)
{
  // Each Take call removes its switch from the line, and what remains at the end is the two file
  // names. The free texts are taken first, so that a '/' inside them is not read as another
  // switch.
  char plus[512];
  UtilTakeTextSwitch(line, '+', plus, sizeof plus, "");
  o->text[0] = 0;
  char *star = std::strstr(line, "/*");
  if (star && star[2] == '-' && (star[3] == 0 || star[3] == ' ')) {
    // "/*-": the rest of the command line is the text.
    *star = 0;
    // The text is the line in front of the switch, and whatever followed it is cut off. The copied
    // switches also stay in the line and are parsed below.
    std::snprintf(o->text, sizeof o->text, "%s", line);
    UtilTrim(o->text);
  } else {
    UtilTakeTextSwitch(line, '*', o->text, sizeof o->text, "");
  }
  o->textLength = o->text[0] ? uint32_t(std::strlen(o->text) + 1) : 0;
  ZarvoCompSetThreadCount(UtilTakeIntSwitch(line, 'U', 0));
  o->keyInterval = UtilTakeIntSwitch(line, 'K', 0x10000000);
  // Zero means the same as leaving the switch out: an interval so long that it forces no key
  // frames in practice.
  if (o->keyInterval == 0)
    o->keyInterval = 0x10000000;
  // The value is not used, but the switch must be removed or it would end up in the output name.
  UtilTakeIntSwitch(line, 'J', 100);
  o->version = UtilTakeIntSwitch(line, 'V', 200);
  if (o->version == 0)
    o->version = 200;
  o->d = UtilTakeIntSwitch(line, 'D', 0);
  int32_t qn, qd;
  UtilTakeRatioSwitch(line, 'Q', &qn, &qd, 0, 0);
  o->quality = qn && qd ? float(qn) / float(qd) : 0.0f;
  // Values from 201 to 999 are neither a percentage nor a rate in bytes, so they are a usage
  // error.
  if (o->d > 200 && o->d < 1000)
    return 0;
  o->keyDataRate = UtilTakeIntSwitch(line, 'N', 0);
  int32_t mn, md;
  UtilTakeRatioSwitch(line, 'M', &mn, &md, 3, 1);
  if (md == 0)
    md = 1;
  // The whole part has to be at least 1, which refuses a peak below the data rate such as 0.5.
  int32_t m = mn / md;
  if (m < 1)
    return 0;
  int64_t p = int64_t(mn) * 100 / md;
  // Hundredths above 1000 mean a value above 10, which is read as bytes per second without its
  // fraction. 2.5 stays a multiple as 250, while 400000 is a rate and is refused if the data rate
  // is 500000.
  if (p > 1000) {
    p = m;
    if (m < o->d)
      return 0;
  }
  o->peak = int32_t(p);
  o->trackId = UtilTakeIntSwitch(line, 'T', 0);
  o->inputTrack = UtilTakeIntSwitch(line, 'G', 0);
  o->lookAhead = UtilTakeIntSwitch(line, 'P', 8);
  o->gray = UtilTakeFlagSwitch(line, 'I');
  o->overwrite = UtilTakeFlagSwitch(line, 'O');
  char hint[MEDIA_PATH_CHARS];
  if (UtilTakeTextSwitch(line, '@', hint, sizeof hint, "")) {
    // A '*' in front of the name asks for the hint file to be deleted after the run.
    // ZarvocCompress does so whatever the result was.
    g.deleteHint = hint[0] == '*';
    std::snprintf(g.hintName, sizeof g.hintName, "%s", hint + (hint[0] == '*'));
    UtilStripQuotes(g.hintName);  // "/@*" followed by a quoted name
  }
  o->level = UtilTakeIntSwitch(line, 'L', 4);
  if (o->level < -1 || o->level > 199)
    return 0;
  o->maxNits = UtilTakeIntSwitch(line, '$', 10000);
  o->maxNits = o->maxNits < 80 ? 80 : o->maxNits > 10000 ? 10000 : o->maxNits;
  UtilTrim(line);
  // The picture and sound parsers take their own switches from the same line, so both must run
  // before the names are read.
  MediaParseInputOptions(line, &o->media);
  MediaSoundParseOptions(line, &o->soundRate, &o->soundBits, &o->soundChannels, nullptr, nullptr,
                         nullptr, nullptr);
  o->media.flags &= ~uint32_t(MIF_PALETTE_MASK);
  // The first token is the input. All that is left after it is the output, which may therefore
  // contain blanks without being quoted.
  if (!UtilTakeQuotedToken(g.inputName, sizeof g.inputName, line))
    g.inputName[0] = 0;
  UtilTrim(line);
  std::snprintf(g.outputName, sizeof g.outputName, "%s", line);
  UtilStripQuotes(g.outputName);
  UtilTrim(g.outputName);
  // A '/' left in the output name is taken as a switch that no parser knew, and the usage is
  // shown. Paths with forward slashes are refused for the same reason.
  if (!g.inputName[0] || !g.outputName[0] || std::strchr(g.outputName, '/'))
    return 0;
  return 1;
}

void OpenSound(const Options &o)
{
  MediaInput *in = g.input;
  g.previewTracks[0] = 0;
  // The start is measured at the source's frame rate and the length at the output's. Starting at
  // frame 90 with 30 frames per second gives 3000 ms; 300 output frames at 25 per second last
  // 12000 ms.
  uint32_t startMs = uint32_t((uint64_t(in->serverStart) + in->firstFrame) * in->srcRateDen *
                              1000 / in->srcRateNum);
  uint32_t lengthMs = uint32_t(uint64_t(in->outFrameCount) * in->outRateDen * 1000 /
                               in->outRateNum);
  // Keeps the hundreds of the switch value and forces the rest to 16: both 8 and 16 give 16, and
  // 108 gives 116.
  uint32_t bits = (o.soundBits / 100) * 100 + 16;
  uint32_t hint = in->soundSource + 0x8000000;
  // ToolOpenSurroundChannels uses this for the further channels, so that they all cover the same
  // stretch of time as the first.
  auto open = [&](uint32_t track) {
    return MediaSoundOpen(g.inputName, o.soundRate, bits, o.soundChannels, int32_t(startMs),
                          int32_t(startMs + lengthMs), track, hint, 0, OnReadStatus);
  };
  SoundInput *first = open(uint32_t(o.inputTrack));
  // Sound that cannot be opened is no error here: the count stays 0 and the video is compressed
  // without it.
  if (!first)
    return;
  // Copied because the About command can still show the text after the sound inputs are closed.
  std::snprintf(g.audioKind, sizeof g.audioKind, "%s", first->description);
  g.soundCount = ToolOpenSurroundChannels(first, uint32_t(o.inputTrack), o.trackId, open, g.sound,
                                          g.previewTracks, sizeof g.previewTracks);
}

// Spreads the parts of the /V number over the encoder's flag word. For 8392, which is 8192 + 200,
// the version is 200 and the slice part is 4.
uint32_t FlagsWord(int32_t v, int gray, uint32_t inputFlags)
{
  uint32_t flags = 0;
  // Bits 11 to 13 hold the slice choice from 1, stored from 0: 2048 gives 0 and 8192 gives 3. Zero
  // means no choice and leaves the bits clear.
  uint32_t slices = (uint32_t(v) >> 11) & 7;
  if (slices)
    flags |= slices - 1;
  if (gray)
    flags |= 1;
  // The deblocking bits keep their place. The two for adaptive quantisation move from bit 16 to
  // bit 24, so 131072 becomes 0x2000000.
  flags |= uint32_t(v) & 0xC000;
  flags |= ((uint32_t(v) >> 16) & 3) << 24;
  if (inputFlags & MIF_ALPHA)
    flags |= ZCF_ALPHA;
  if (inputFlags & MIF_ZERO_ALPHA_WEIGHTING)
    flags |= ZCF_ALPHA_OPTION;
  uint32_t low = uint32_t(v) & 0x3FF;
  // 201 and 271 are the same formats without this audio flag.
  if (low == 200 || low == 270)
    flags |= ZCF_AUDIO2;
  if (low >= 270)
    flags |= ZCF_HDR;
  return flags;
}

void ShowProperties(ZarvoCompContext *c)
{
  char text[256];
  // The rate is worked out in hundredths with 64 bits: 30000 / 1001 gives 2997, shown as 29.97.
  uint32_t hundredths = uint32_t(uint64_t(c->rateNumerator) * 100 / c->rateDivisor);
  std::snprintf(text, sizeof text, "%u x %u, %u.%02u frames per second", c->width, c->height,
                c->rateNumerator / c->rateDivisor, hundredths % 100);
  ToolPostText(g.dialog, TOOLCTL_PROPERTIES, &g.cache[CACHE_PROPERTIES], text);
  // Also sets g.shift, which each later ToolSetProgress call needs, so this has to run before the
  // first frame is counted.
  ToolSetProgressRange(g.dialog, c->frameCount, &g.shift);
  if (c->trackCount)
    std::snprintf(text, sizeof text, "%u hz, %u-bit, %s.", c->tracks[0].rate, c->tracks[0].bits,
                  c->tracks[0].channels == 2 ? "stereo" : "mono");
  else
    std::snprintf(text, sizeof text, "None.");
  ToolSetText(g.dialog, TOOLCTL_SOUND, text);
}

// While the encoder finishes one frame, the pool already fetches the next. Returns TOOL_OK at the
// end of the input and on a cancel, and an error when writing fails. A fetch may still be running
// on return, so the caller has to call FinishTask.
int32_t FrameLoop()
{
  MediaInput *in = g.input;
  ZarvoCompContext *c = g.context;
  if (in->atEnd)
    return TOOL_OK;
  // The first fetch has nothing to overlap with, so it is waited for at once.
  StartFetch();
  FinishTask();
  for (;;) {
    // Waits for the frame being fetched; 0 means that there is none, which ends the loop normally.
    if (!FinishTask())
      return TOOL_OK;
    ZarvoCompSubmitFrame(c, g.frameTarget, g.framePeak, g.frameKey, in->outFrame,
                         ptrdiff_t(in->outPitch), 0, int(in->floatPixels), 0);
    // Read before the next fetch starts, because that job works on the same input from another
    // thread.
    int wasAtEnd = in->atEnd;
    g.fetchResult = 0;
    // Starts only after the submit has been given this frame's budget, as the job overwrites
    // frameTarget, framePeak and frameKey.
    if (!wasAtEnd)
      StartFetch();
    ZarvoCompEndFrame(c);
    if (c->failed) {
      // The running fetch has to end before the notice is shown and the loop is left. KEEP then
      // lets the close save the frames already written.
      FinishTask();
      ToolWindowShowNotice("Error writing to disk - probably out of disk space.", 0);
      g.cancel = TOOL_CANCEL_KEEP;
      return TOOL_DISK_WRITE_ERROR;
    }
    if (g.cancel || wasAtEnd)
      return TOOL_OK;
  }
}

// The whole run from the switches to the final texts. Early returns set the cancel state and leave
// all closing to ZarvocCompress, so anything opened here must be stored in g.
int32_t Compress(char *line)
{
  Options o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, line) || !ParseSwitches(g.line, &o)) {
    ShowUsage();
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_BAD_SWITCHES;
  }
  std::snprintf(g.status, sizeof g.status, "Opening input file...");
  // Calls begin while the input is still being opened, so that OnStatus's texts reach the dialog.
  // UpdateProgress copes with the missing context.
  ToolWindowSetTimer(UpdateProgress, 500);
  MediaSetParallelFor(DispatchTask);

  uint32_t flags = o.media.flags;
  // HDR versions need the input's pixels in half floats, so this has to be known before the input
  // is opened.
  if ((uint32_t(o.version) & 0x3FF) >= 270)
    flags |= MIF_HALF_FLOAT;
  g.inputFlags = flags;
  MediaInputOptions mo = o.media;
  mo.flags = flags;
  // This tool makes no palettes.
  mo.paletteInterval = 65536;
  mo.paletteStart = 0;
  mo.colors = 256;
  mo.rotation = 0;
  mo.systemColors = 0;
  mo.halftone = 0;
  mo.paletteFile[0] = 0;
  g.input = MediaInputOpenWithOptions(g.inputName, &mo, "Reading", OnStatus);
  if (!g.input) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_INPUT_FILE_ERROR;
  }
  MediaInput *in = g.input;
  g.inputSize = in->fileSize;
  std::snprintf(g.videoKind, sizeof g.videoKind, "%s", in->description);
  // Fills the table of settings per frame that FetchFrame reads, so it must succeed before the
  // frame loop. A result of 0 means the file could not be read, and a negative one that memory ran
  // out.
  int hints = ZarvocLoadHintFile(
      &g.hints, g.hintName, in->firstFrame, in->frameCount,
      in->totalFrames, in->fileSize, o.d, o.peak, o.keyInterval, o.media.denoise,
      o.media.smoothness, o.media.contrast, o.media.brightness, o.media.gamma,
      o.media.blackClamp, in->outRateNum, in->outRateDen, in->outWidth, in->outHeight,
      o.version);
  if (hints == 0) {
    // An unreadable hint file is an input error, not a cancellation by the user.
    char text[MEDIA_PATH_CHARS + 64];
    std::snprintf(text, sizeof text, "Error opening the hint file: %s", g.hintName);
    ToolWindowShowNotice(text, 0);
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_INPUT_FILE_ERROR;
  }
  if (hints < 0) {
    ToolWindowShowNotice("Out of memory!", 0);
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_INPUT_FILE_ERROR;
  }
  if (o.level >= 0 && in->hasSound)
    OpenSound(o);

  // Completed before the two checks below, so that they test the name that will really be written.
  if (!UtilFindExtension(g.outputName)) {
    size_t n = std::strlen(g.outputName);
    std::snprintf(g.outputName + n, sizeof g.outputName - n, "%s",
                  o.version < 200 ? ".zrv" : ".zv2");
  }
  // Writing over the input would destroy it while it is being read, so equal names end the run
  // even with /O.
  if (!UtilCheckOutputDiffers(g.inputName, g.outputName)) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_OUTPUT_FILE_ERROR;
  }
  if (!o.overwrite && !UtilConfirmOverwrite(g.outputName, 1)) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_NO_OVERWRITE;
  }
  g.startTime = TimerMsRead();
  ZarvoCompTrackDesc tracks[kMaxSound];
  for (int32_t i = 0; i < g.soundCount; ++i) {
    SoundInput *s = g.sound[i];
    // Track IDs are consecutive: with /T5 and six inputs they run from 5 to 10.
    tracks[i].id = uint32_t(o.trackId + i);
    tracks[i].rate = s->outRate;
    tracks[i].bits = s->srcBits;
    tracks[i].channels = s->outChannels;
    tracks[i].level = uint32_t(o.level);
    // The encoder hands this pointer back to ReadSound, so the inputs must stay open until the
    // context is closed.
    tracks[i].user = s;
    tracks[i].source = ReadSound;
  }
  if ((flags & MIF_ALPHA) && !in->hasAlpha) {
    flags &= ~uint32_t(MIF_ALPHA);
    // Only the answer yes cancels. Otherwise the run goes on without alpha, as it does unasked
    // when the warning is switched off.
    if (!(flags & MIF_NO_ALPHA_WARNING) &&
        ToolWindowAskYesNoCancel("You asked to use the alpha channel, but the input file doesn't "
                                 "seem to have one.  Cancel the compression (if you don't "
                                 "cancel, Zarvo will turn off alpha)?",
                                 0) == 1) {
      g.cancel = TOOL_CANCEL_DISCARD;
      return TOOL_NO_ALPHA;
    }
  }
  // Weighting by alpha means nothing without alpha, so this flag falls together with the other.
  if ((flags & MIF_ZERO_ALPHA_WEIGHTING) && !(flags & MIF_ALPHA))
    flags &= ~uint32_t(MIF_ZERO_ALPHA_WEIGHTING);
  g.inputFlags = flags;
  // Built from the full number before the version is reduced below; the encoder learns about HDR
  // from these flags.
  uint32_t compFlags = FlagsWord(o.version, o.gray, flags);
  int32_t version = o.version & 0x3FF;
  if (version >= 270) {
    if (!in->isHdr) {
      ToolWindowShowNotice("You asked for HDR video conversion, but the input file isn't an HDR "
                           "file itself. Just use normal Zarvo 2 compression with non-HDR input "
                           "files.",
                           0);
      g.cancel = TOOL_CANCEL_DISCARD;
      return TOOL_NOT_HDR_INPUT;
    }
    // HDR uses the version 200 format, marked by the ZCF_HDR flag.
    version = 200;
  }
  // The switch can lower the input's brightness limit but not raise it.
  if (uint32_t(o.maxNits) < in->nits)
    in->nits = uint32_t(o.maxNits);

  ZarvoCompOptions co;
  std::memset(&co, 0, sizeof co);
  co.outputPath = g.outputName;
  co.flags = compFlags;
  co.version = version;
  co.width = in->outWidth;
  co.height = in->outHeight;
  co.frameCount = in->outFrameCount;
  co.textLength = o.textLength;
  co.text = o.textLength ? o.text : nullptr;
  co.keyInterval = o.keyInterval;
  co.rateNumerator = in->outRateNum;
  co.rateDivisor = in->outRateDen;
  co.trackCount = uint32_t(g.soundCount);
  co.tracks = g.soundCount ? tracks : nullptr;
  co.previewFrames = o.lookAhead;
  co.maxNits = int32_t(in->nits);
  co.keyDataRate = uint32_t(o.keyDataRate);
  co.quality = o.quality;
  co.message = OnEncodeProgress;
  // co points to o.text and to tracks on this stack, which live until the context has been closed
  // below. Once g.context is set, the timer begins to show frame counts.
  g.context = ZarvoCompOpen(&co);
  if (!g.context) {
    g.cancel = TOOL_CANCEL_DISCARD;
    return TOOL_OUTPUT_FILE_ERROR;
  }
  ToolPostText(g.dialog, TOOLCTL_INPUT, &g.cache[CACHE_INPUT], g.inputName);
  ToolPostText(g.dialog, TOOLCTL_OUTPUT, &g.cache[CACHE_OUTPUT], g.context->targetPath);
  ShowProperties(g.context);

  int32_t result = FrameLoop();
  // A cancel can leave a fetch running, and it must end before its input is closed.
  FinishTask();
  // One last update with the final counts; after done is set they would no longer be shown.
  UpdateProgress(g.dialog);
  g.done = 1;
  EnableWindow(GetDlgItem(g.dialog, TOOLCTL_ANALYZE), TRUE);
  // A call that began before done was set may still be using the context, so it has to leave
  // first.
  while (PlatAtomicLoad32(&g.timerBusy))
    PlatSleep(1);

  ZarvoCompContext *c = g.context;
  // The player may have the temporary file open, so the close waits for it. The text is chosen
  // anew each time round, as the cancel state may still change.
  while (PlatAtomicLoad32(&g.previewCount)) {
    std::snprintf(g.status, sizeof g.status, "%s",
                  g.cancel == TOOL_CANCEL_DISCARD
                      ? "Close the preview window to cancel the compression..."
                      : "Compression is done, close the preview window to save the Zarvo file.");
    ToolPostText(g.dialog, TOOLCTL_STATUS, &g.cache[CACHE_STATUS], g.status);
    PlatSleep(100);
  }
  // Read now, because the context cannot be used after the close.
  uint32_t framesWritten = c->framesWritten;
  uint64_t size = ZarvoCompClose(c, g.cancel == TOOL_CANCEL_DISCARD);
  g.context = nullptr;
  if (g.cancel == TOOL_CANCEL_DISCARD)
    return TOOL_USER_CANCELLED;
  char text[256];
  std::snprintf(text, sizeof text, "%u total frames compressed.", framesWritten);
  ToolSetText(g.dialog, TOOLCTL_FRAME, text);
  ToolSetText(g.dialog, TOOLCTL_LABEL_ELAPSED, "Total time:");
  UtilFormatDuration(text, sizeof text, TimerMsRead() - g.startTime);
  ToolSetText(g.dialog, TOOLCTL_ELAPSED, text);
  ToolSetText(g.dialog, TOOLCTL_STATUS, "Done!");
  ToolSetText(g.dialog, TOOLCTL_REMAINING, "Done!");
  ToolSetText(g.dialog, TOOLCTL_PREVIEW, "&View");
  char ratio[128];
  UtilFormatBytesRatio(ratio, sizeof ratio, size, g.inputSize);
  std::snprintf(text, sizeof text, "Final: %s", ratio);
  ToolSetText(g.dialog, TOOLCTL_FILE_SIZE, text);
  // The value is shifted up by the same amount that ToolSetProgress is given, so the bar ends at
  // 0xFFFF whatever the frame count was.
  ToolSetProgress(g.dialog, uint64_t(0xFFFF) << g.shift, g.shift);
  // A size of 0 is an error only if the loop had none; an earlier error keeps its own code.
  if (size == 0 && result == TOOL_OK)
    return TOOL_DISK_WRITE_ERROR;  // the close failed: nothing usable was written
  return result;
}

int32_t ZarvocCompress(void *arg, HWND__ *dialog)
{
  // Nothing of an earlier run may remain, above all not done, cancel or the counts of open inputs.
  std::memset(&g, 0, sizeof g);
  g.dialog = dialog;
  EnableWindow(GetDlgItem(dialog, TOOLCTL_ANALYZE), FALSE);
  int32_t result = Compress(static_cast<char *>(arg));
  // Reached with done unset when Compress gave up early. The timer reads g.input, so its calls
  // have to end before the inputs are closed.
  if (!g.done) {
    g.done = 1;
    while (PlatAtomicLoad32(&g.timerBusy))
      PlatSleep(1);
  }
  if (g.context) {
    ZarvoCompClose(g.context, 1);
    g.context = nullptr;
  }
  MediaSetParallelFor(nullptr);
  MediaInputClose(g.input);
  g.input = nullptr;
  ZarvocFreeHints(&g.hints);
  // The sounds are closed after the encoder, which reads them through ReadSound.
  for (int32_t i = 0; i < g.soundCount; ++i)
    MediaSoundClose(g.sound[i]);
  g.soundCount = 0;
  MediaImagingShutdown();
  // Last of all, when the hints have been read and freed. This also applies to failed and
  // cancelled runs.
  if (g.deleteHint && g.hintName[0])
    StreamDeleteFile(g.hintName);
  return result;
}

// Returns 0 in one case, Cancel after the run is done, and 1 for everything else.
int ZarvocOnCommand(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case TOOLCTL_CANCEL: {
    if (g.done)
      return 0;
    // Until the encoder is open the command is ignored, as there are no frames to keep or discard.
    if (!g.context)
      return 1;
    if (ToolWindowAskYesNoCancel("Cancel the compression?", 0) != 1)
      return 1;
    int keep = ToolWindowAskYesNoCancel("Keep the frames that you've compressed so far?", 32 + 2);
    // The third answer takes the cancel back, and the compression goes on as if nothing had been
    // asked.
    if (keep == 2)
      return 1;
    g.cancel = keep == 1 ? TOOL_CANCEL_KEEP : TOOL_CANCEL_DISCARD;
    // The frames can run out while the questions are on screen. The finished file then wins and
    // the cancel is withdrawn.
    if (g.done) {
      g.cancel = TOOL_RUNNING;
      ToolWindowShowNotice("Zarvo finished compressing successfully before you cancelled!", 0);
    } else if (g.cancel == TOOL_CANCEL_DISCARD) {
      SetWindowTextA(dialog, "Cancelling...");
      EnableWindow(dialog, FALSE);
    }
    return 1;
  }
  case TOOLCTL_PREVIEW:
    // A quick test to avoid a needless thread. The one that counts is in PlayResult, so two fast
    // clicks still start one player.
    if (PlatAtomicLoad32(&g.previewCount) == 0 && (g.done || g.context)) {
      HANDLE t = CreateThread(nullptr, 0, PlayResult, nullptr, 0, nullptr);
      if (t)
        CloseHandle(t);
    }
    return 1;
  case TOOLCTL_ABOUT:
    ToolShowAbout(g.videoKind, g.audioKind,
                  "Zarvo Video Technology - Version 2023.08\nCopyright (C) Velkware. All rights "
                  "reserved.");
    return 1;
  case TOOLCTL_ANALYZE:
    if (g.done) {
      char command[MEDIA_PATH_CHARS + 300];
      std::snprintf(command, sizeof command, "\"%sVelkVideo64.exe\" VelkAna \"%s\"",
                    g_toolProgramFolder, g.outputName);
      LauncherRunCommand("Analyze...", command);
    }
    return 1;
  default:
    return 1;
  }
}

}  // namespace

// Runs the same parser without compressing, to learn the output name. It writes to the shared g
// and sets the encoder's thread count, so it must not be called during a run.
int ZarvocReadSwitches(const char *commandLine, char *outputName, size_t outputSize)
{
  Options o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, commandLine)) {
    std::snprintf(outputName, outputSize, "%s", "");
    return 0;
  }
  const int ok = ParseSwitches(g.line, &o);
  std::snprintf(outputName, outputSize, "%s", g.outputName);
  // Forgotten again, so that a hint file marked for deletion is left in place by this call.
  g.hintName[0] = 0;
  g.deleteHint = 0;
  return ok;
}

int32_t ZarvocMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  return ToolEntry(instance, commandLine, showCommand, ZarvocCompress, ZarvocOnCommand, "zarvoc");
}
