// The Drosset audio mixer behind `drostmix`: a copy of a Drosset file with one of its seven sound
// tracks replaced by a newly packed sound or removed, everything else copied byte for byte; each
// frame's chunks are checked against the frame before anything of it is copied.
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

constexpr const char *kTitle = "Drosset Audio Mixer";
constexpr const char kWriteError[] = "Error writing to disk - probably out of disk space.";

// One set of data shared by the mixing code, the timer callback and the dialog commands. The
// volatile members are those that one side writes while another may be reading.
struct Mixer {
  char line[TOOL_LINE_CHARS];
  HWND dialog;
  char inputName[MEDIA_PATH_CHARS], soundName[MEDIA_PATH_CHARS], outputName[MEDIA_PATH_CHARS];
  char workName[MEDIA_PATH_CHARS + 8];
  FileStream *input, *output;
  DrostSoundPacker *sound;
  DrostFileHeader header;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> types;
  uint32_t track;  // 1..7, 8 none
  uint32_t duration;
  uint32_t frames;
  uint64_t inputSize, outputSize;
  volatile uint32_t frame;
  volatile uint64_t outputBytes;
  volatile int32_t cancel, finished, setUp, timerBusy, previewCount;
  int32_t code;
  uint32_t startTime, lastElapsed, lastFrame;
  uint64_t lastBytes;
  char audioKind[128];
  ToolTextCache cache[4];
};

Mixer g;

void ShowUsage()
{
  ToolWindowShowNotice(
      "Syntax:  DrostMix <Drosset File> <Sound File or -> <Output Drosset File>[.DRS] "
      "[/Switches]\n\n"
      "  Sound files can be WAVs, Zarvos, AVIs, QuickTime movies or list files. Give - as the\n"
      "    sound to remove the track instead.\n\n"
      "  Switches:\n"
      "    /L#  - Sound level: 0 lossless to 99 very lossy, plus 100 for the transform codec\n"
      "           (16-bit sound of 16000 Hz and up); below 300 (default 104).\n"
      "    /T#  - Track to write, 1 to 7 (default 1); with - the track to remove.\n"
      "    /N#  - Frame at which the sound starts (negative: milliseconds).\n"
      "    /P  - Loop the sound while it is shorter than the video.\n"
      "    /F#.#  - New frame rate.\n"
      "    /R#  - Sound rate.   /B#  - Sound bits.   /C#  - Sound channels.\n"
      "    /I#  - Input sound track.   /S#  /E#  - Start and end in the sound (ms).\n"
      "    /Y#  /D#  /K#  - Headerless sound: type (5 stores it raw), rate, bytes to skip.\n"
      "    /O  - Overwrite the output without asking.",
      0);
}

// ---- the timer ----

void DrostMixUpdateProgress(HWND__ *dialog)
{
  // Counting in before testing `finished` matters. DrostMixMix sets `finished`, then waits for
  // this count to reach 0 before it frees `sound`; if the test came first, a tick could pass it
  // unseen and use the packer after it was freed.
  PlatAtomicAdd32(&g.timerBusy, 1);
  if (!g.finished && !g.cancel && g.setUp) {
    char text[512];
    uint32_t elapsed = TimerMsRead() - g.startTime;
    if (elapsed >= g.lastElapsed + 1500) {
      UtilFormatDuration(text, sizeof text, elapsed);
      ToolSetText(dialog, TOOLCTL_ELAPSED, text);
      g.lastElapsed = elapsed;
    }
    uint32_t frame = g.frame, frames = g.frames;
    if (frame != g.lastFrame && frames) {
      if (g.sound) {
        DrostSoundPacker *p = g.sound;
        int n = std::snprintf(text, sizeof text, "%i hz, %i-bit, %s", int(p->rate), int(p->bits),
                              p->channels == 2 ? "stereo" : "mono");
        if (p->totalStored) {
          // Working in tenths avoids floating point: 44100 decoded bytes from 10000 stored give
          // 44, shown as 4.4.
          uint64_t tenths = p->totalDecoded * 10 / p->totalStored;
          std::snprintf(text + n, sizeof text - size_t(n), " (%i.%01i to 1)", int(tenths / 10),
                        int(tenths % 10));
        }
      } else {
        std::snprintf(text, sizeof text, "%s",
                      g.track == 8 ? "Copying all tracks." : "Removing sound track.");
      }
      ToolSetText(dialog, TOOLCTL_SOUND, text);
      uint32_t percent = uint32_t(uint64_t(frame) * 100 / frames);
      std::snprintf(text, sizeof text, "Processing %u of %u (%u%%)...", frame + 1, frames, percent);
      ToolSetText(dialog, TOOLCTL_FRAME, text);
      std::snprintf(text, sizeof text, "%u%% - %s", percent, kTitle);
      SetWindowTextA(dialog, text);
      ToolSetProgress(dialog, percent, 0);
      ToolFormatRemaining(text, sizeof text, frames, frame, elapsed);
      ToolSetText(dialog, TOOLCTL_REMAINING, text);
      g.lastFrame = frame;
    }
    uint64_t bytes = g.outputBytes;
    if (bytes != g.lastBytes && frame) {
      char ratio[128];
      // Scales the bytes so far to the whole length: 3,000,000 at frame 30 of 300 projects
      // 30,000,000. Frame 0 is excluded above because it would be the divisor.
      UtilFormatBytesRatio(ratio, sizeof ratio, bytes * frames / frame, g.inputSize);
      std::snprintf(text, sizeof text, "Projecting: %s", ratio);
      ToolSetText(dialog, TOOLCTL_FILE_SIZE, text);
      g.lastBytes = bytes;
    }
  }
  PlatAtomicAdd32(&g.timerBusy, -1);
}

DWORD WINAPI DrostMixPlayResult(void *)
{
  // Only a call that finds the count at 0 starts the player; one that overlaps it just counts
  // itself in and out.
  if (PlatAtomicAdd32(&g.previewCount, 1) == 0) {
    char arguments[MEDIA_PATH_CHARS + 16];
    std::snprintf(arguments, sizeof arguments, "\"%s\" /!", g.outputName);
    ToolStartProgram("DrostPlw.exe", arguments, HIGH_PRIORITY_CLASS, 1);
  }
  PlatAtomicAdd32(&g.previewCount, -1);
  return 0;
}

// ---- copying ----

struct MixOptions {
  DrostSoundSwitches sound;
  int32_t track, startFrame, overwrite, inputTrack;
  int32_t rateNum, rateDen, rateGiven;
};

}  // namespace

uint64_t DrostMixCopyBytes(FileStream *in, FileStream *out, uint64_t n)
{
  // The static buffer means two copies must not run at once. A short read ends the loop, so the
  // caller detects trouble by comparing the result with `n`. 70000 bytes go as 32768, 32768 and
  // 4464.
  static uint8_t piece[32768];
  uint64_t written = 0;
  while (n) {
    uint32_t take = n < sizeof piece ? uint32_t(n) : uint32_t(sizeof piece);
    uint32_t got = StreamRead(in, piece, take);
    written += StreamWrite(out, piece, got);
    if (got < take)
      break;
    n -= take;
  }
  return written;
}

namespace {

int32_t Damaged()
{
  ToolWindowShowNotice("The input Drosset file is damaged.", 0);
  // This also stops the timer callback from updating the dialog.
  g.cancel = 1;
  return TOOL_INPUT_FILE_ERROR;
}

// `DrostMixCopyFrames`: every frame, with the target track's chunks replaced.
int32_t DrostMixCopyFrames(uint64_t firstFrame, uint64_t fileEnd)
{
  // Frames are read in sequence from where the input stands, just behind the tree bytes; `at`
  // follows along only for the bounds check. Each frame is rebuilt in its old order: palette,
  // sound tracks, video.
  DrostSoundPacker *p = g.sound;
  const uint32_t t = g.track - 1;  // 7 for none
  const uint32_t typeBit = g.track <= 7 ? DrostFrameTypeSound(t) : 0;
  // Decoded bytes per second of sound, held in 64 bits because it is multiplied by the duration
  // and the frame number below.
  const uint64_t b = p ? uint64_t(p->blockSize) * p->rate : 0;
  uint64_t sum = 0;
  uint32_t largest = 0;
  uint64_t at = firstFrame;
  std::vector<uint8_t> frame;
  for (uint32_t i = 0; i < g.frames; ++i) {
    g.frame = i;
    if (g.cancel)
      return TOOL_USER_CANCELLED;
    const uint32_t stored = g.sizes[i] & ~DFS_FLAG_MASK;
    // Comparing with the remainder avoids a sum that could wrap. It needs `at` to be no greater
    // than `fileEnd`, which the loop preserves.
    if (stored > fileEnd - at)
      return Damaged();
    frame.resize(stored);
    if (StreamRead(g.input, frame.data(), stored) != stored)
      return Damaged();
    at += stored;
    DrostFramePlan plan;
    if (!DrostMixPlanFrame(frame.data(), stored, g.types[i], &plan))
      return Damaged();
    const uint64_t start = StreamTell(g.output);
    uint8_t type = g.types[i];
    StreamWrite(g.output, frame.data(), plan.paletteBytes);
    for (uint32_t k = 0; k < DROST_TRACKS; ++k) {
      if (k == t) {
        // The track's bit is cleared first and set again only if the packer produced something, so
        // a removed track and a sound that has run out both end up without it.
        type = uint8_t(type & ~typeBit);
        if (p) {
          uint32_t budget;
          if (p->raw) {
            budget = p->rate;
          } else {
            // Aims to keep the sound one second ahead of the picture. With `b` at 88200 and a
            // duration of 4000, frame 0 has a target of 91728 bytes and frame 1 has 95256, so once
            // the lead is reached a frame gets about 3528. The shortfall is rounded up to a
            // multiple of 4; a sum already at the target gives 0.
            uint64_t target = b + b * g.duration * (i + 1) / 100000;
            budget = sum < target ? uint32_t((target - sum + 3) & ~uint64_t(3)) : 0;
          }
          // The packer writes to the output it was bound to, so this call must stand at the
          // track's own place among the chunks.
          DrostCompPackSound(p, budget);
          if (p->chunkDecoded) {
            type = uint8_t(type | typeBit);
            sum += p->chunkDecoded;
            if (p->chunkDecoded > largest)
              largest = p->chunkDecoded;
          }
        }
        continue;
      }
      if (plan.soundBytes[k])
        StreamWrite(g.output, frame.data() + plan.soundOffset[k], plan.soundBytes[k]);
    }
    StreamWrite(g.output, frame.data() + plan.videoOffset, stored - plan.videoOffset);
    // The size is measured anew, while the flag bits, such as the key mark, are kept from the
    // input.
    g.sizes[i] = uint32_t(StreamTell(g.output) - start) | (g.sizes[i] & DFS_FLAG_MASK);
    g.types[i] = type;
    g.outputBytes = StreamTell(g.output);
    if (g.output->writeError) {
      ToolWindowShowNotice(kWriteError, 0);
      g.cancel = 1;
      return TOOL_DISK_WRITE_ERROR;
    }
  }
  // After a removal `largest` is still 0, which clears the track's maximum; a plain copy leaves
  // the header value alone.
  if (g.track <= 7)
    g.header.soundChunkMax[t] = largest;
  return TOOL_OK;
}

// Lets a Drosset file be read from inside a larger file: `pack.bin|4096` becomes `pack.bin` with
// offset 4096. It must run before AddExtension, which would otherwise see the bar and number as
// part of the name.
uint64_t TakeOffset(char *name)
{
  char *bar = std::strchr(name, '|');
  if (!bar)
    return 0;
  *bar = 0;
  return uint64_t(_strtoui64(bar + 1, nullptr, 10));
}

// `name` must be a buffer of MEDIA_PATH_CHARS; an extension that does not fit is cut short.
void AddExtension(char *name)
{
  if (UtilFindExtension(name))
    return;
  size_t n = std::strlen(name);
  std::snprintf(name + n, MEDIA_PATH_CHARS - n, ".drs");
}

// The switches are taken out of `line` first, then the three names, so a slash still left at the
// end marks an unknown switch and fails the parse. The names go straight into `g`. Returns 1 if
// the line is accepted.
int ParseSwitches(char *line, MixOptions *o)
{
  DrostCompParseSoundSwitches(line, &o->sound, 1, 1);
  o->track = UtilTakeIntSwitch(line, 'T', 1);
  o->startFrame = UtilTakeIntSwitch(line, 'N', 1);
  o->rateGiven = UtilTakeRatioSwitch(line, 'F', &o->rateNum, &o->rateDen, 0, 0);
  o->inputTrack = UtilTakeIntSwitch(line, 'I', 0);
  o->overwrite = UtilTakeFlagSwitch(line, 'O');
  if (o->sound.level >= 300)
    return 0;
  // A rate of 0 frames per second has no frame duration.
  if (o->rateGiven && (o->rateNum <= 0 || o->rateDen <= 0))
    return 0;
  char *names[3] = {g.inputName, g.soundName, g.outputName};
  for (char *name : names)
    if (!UtilTakeQuotedToken(name, MEDIA_PATH_CHARS, line) || !name[0])
      return 0;
  return std::strchr(line, '/') ? 0 : 1;
}

int32_t Mix(char *arg)
{
  MixOptions o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, arg) || !ParseSwitches(g.line, &o)) {
    ShowUsage();
    return TOOL_BAD_SWITCHES;
  }
  uint64_t offset = TakeOffset(g.inputName);
  AddExtension(g.inputName);
  AddExtension(g.outputName);
  g.input = StreamOpenRead(256000, g.inputName, STREAM_ACCESS_READ);
  if (!g.input) {
    ToolWindowShowNotice("Error opening the input Drosset file.", 0);
    return TOOL_INPUT_FILE_ERROR;
  }
  const uint64_t fileSize = StreamSize(g.input);
  uint8_t raw[DROST_HEADER_BYTES];
  // Clearing the buffer makes a short file fail the signature test instead of comparing leftover
  // stack bytes.
  std::memset(raw, 0, sizeof raw);
  StreamSeek(g.input, offset);
  uint32_t got = StreamRead(g.input, raw, sizeof raw);
  if (std::memcmp(raw, "DRS2", 4) != 0 && std::memcmp(raw, "DRS4", 4) != 0) {
    ToolWindowShowNotice("Input file isn't a Drosset file.", 0);
    return TOOL_INPUT_FILE_ERROR;
  }
  DrostLayout layout;
  // An offset past the end counts as nothing available; the plain subtraction would wrap to a huge
  // size.
  uint64_t available = fileSize > offset ? fileSize - offset : 0;
  if (DrostParseHeader(raw, got, available, &g.header, &layout) != DROST_HEADER_OK)
    return Damaged();
  g.frames = layout.tableFrames;
  if (o.rateGiven) {
    // Durations are in units of 10 microseconds: 25 frames per second give 4000, stored as -4000.
    // A positive header value is in milliseconds, so 40 gives 4000 too. A rate above 100000 comes
    // out as 0 and is refused below.
    g.duration = uint32_t(uint64_t(o.rateDen) * 100000 / uint32_t(o.rateNum));
    g.header.frameRate = -int32_t(g.duration);
  } else if (g.header.frameRate < 0) {
    g.duration = uint32_t(-int64_t(g.header.frameRate));
  } else {
    g.duration = uint32_t(g.header.frameRate) * 100;
  }
  if (g.duration == 0) {
    ToolWindowShowNotice("The Drosset file gives no frame rate; give one with /F.", 0);
    return TOOL_INPUT_FILE_ERROR;
  }
  uint32_t startMs;
  if (o.startFrame < 0) {
    startMs = uint32_t(-int64_t(o.startFrame));
  } else {
    // Frames count from 1: at 4000 per frame, frame 26 starts at 4000 * 25 / 100 = 1000 ms, and
    // frame 1 at 0. A number past the end is treated as the last frame.
    uint32_t n = uint32_t(o.startFrame) < g.header.frameCount ? uint32_t(o.startFrame)
                                                              : g.header.frameCount;
    startMs = n ? uint32_t(uint64_t(g.duration) * (n - 1) / 100) : 0;
  }
  const bool remove = std::strcmp(g.soundName, "-") == 0;
  g.track = uint32_t(o.track);
  if (!remove) {
    uint32_t lengthMs = uint32_t(uint64_t(g.header.frameCount) * g.duration / 100);
    g.sound = DrostCompCreateSoundPacker(
        g.soundName, uint32_t(o.sound.level), o.sound.loop, (g.header.flags & DFH_RING_FRAME) != 0,
        startMs, lengthMs, o.sound.rate, o.sound.bits, o.sound.channels, o.sound.start,
        o.sound.end, uint32_t(o.inputTrack), o.sound.typeWord, o.sound.skip, nullptr);
    if (!g.sound) {
      ToolWindowShowNotice("Error opening the sound file.", 0);
      return TOOL_INPUT_FILE_ERROR;
    }
    std::snprintf(g.audioKind, sizeof g.audioKind, "%s", g.sound->sound->description);
    // Since 8 stands for no track, a new sound cannot use it and falls back to track 1. Removal
    // does accept 8, which turns the run into a plain copy.
    if (o.track < 1 || o.track > 7)
      g.track = 1;
  } else {
    if (o.track > 8)
      g.track = 8;
    if (o.track < 1)
      g.track = 1;
  }
  char text[512];
  // 1000000 divided by the duration is tenths of a frame per second: 4000 gives 250, shown as
  // 25.0. This is one reason a zero duration is refused earlier.
  uint32_t tenths = uint32_t(1000000ull / g.duration);
  std::snprintf(text, sizeof text, "%i x %i, %i.%01i frames per second", int(g.header.width),
                int(g.header.height), int(tenths / 10), int(tenths % 10));
  ToolPostText(g.dialog, TOOLCTL_PROPERTIES, &g.cache[0], text);
  ToolPostText(g.dialog, TOOLCTL_INPUT, &g.cache[1], g.inputName);
  ToolPostText(g.dialog, TOOLCTL_OUTPUT, &g.cache[2], g.outputName);
  // The names are compared after their extensions are added and before anything is created, so
  // that a source is not replaced by the result made from it.
  if (!UtilCheckOutputDiffers(g.inputName, g.outputName) ||
      (!remove && !UtilCheckOutputDiffers(g.soundName, g.outputName)))
    return TOOL_OUTPUT_FILE_ERROR;
  if (!o.overwrite && !UtilConfirmOverwrite(g.outputName, 1))
    return TOOL_NO_OVERWRITE;
  // The old output stays until the new one is complete.
  std::snprintf(g.workName, sizeof g.workName, "%s.tmp", g.outputName);
  g.output = StreamCreate(256000, g.workName, 0);
  if (!g.output) {
    g.workName[0] = 0;
    ToolWindowShowNotice("Error creating output Drosset file.", 0);
    return TOOL_OUTPUT_FILE_ERROR;
  }
  if (g.sound) {
    // The packer needs its stream before the first frame is packed, and the track word has to be
    // in the header before that is written.
    DrostCompBindSoundStream(g.sound, g.output);
    g.header.trackWord[g.track - 1] = DrostCompTrackWord(g.sound, 1);
  } else if (g.track < 8) {
    if (g.header.trackWord[g.track - 1])
      g.header.trackWord[g.track - 1] = 0;
    else
      g.track = 8;  // nothing to remove: a plain copy
  }
  g.sizes.assign(g.frames, 0);
  g.types.assign(g.frames, 0);
  // The input's own tables are written first to hold the space. DrostMixCopyFrames then updates
  // the entries in memory, and they are written again once it succeeds.
  StreamSeek(g.input, offset + layout.sizeTableOffset);
  if (StreamRead(g.input, g.sizes.data(), g.frames * 4) != g.frames * 4 ||
      StreamRead(g.input, g.types.data(), g.frames) != g.frames)
    return Damaged();
  StreamWrite(g.output, &g.header, sizeof g.header);
  StreamWrite(g.output, g.sizes.data(), g.frames * 4);
  StreamWrite(g.output, g.types.data(), g.frames);
  if (DrostMixCopyBytes(g.input, g.output, g.header.treeBytes) != g.header.treeBytes)
    return Damaged();
  g.startTime = TimerMsRead();
  // Set only now because it lets the timer callback start reading `frames`, `sound` and
  // `startTime`.
  g.setUp = 1;
  ToolWindowSetTimer(DrostMixUpdateProgress, 500);
  int32_t result = DrostMixCopyFrames(offset + layout.firstFrameOffset, fileSize);
  if (result != TOOL_OK) {
    g.cancel = 1;
    return result;
  }
  // Reached only after the last frame has been copied; the header and tables keep their lengths,
  // so rewriting them does not touch the data behind.
  StreamSeek(g.output, 0);
  StreamWrite(g.output, &g.header, sizeof g.header);
  StreamWrite(g.output, g.sizes.data(), g.frames * 4);
  StreamWrite(g.output, g.types.data(), g.frames);
  g.inputSize = available;
  g.outputSize = StreamSize(g.output);
  return TOOL_OK;
}

int32_t DrostMixMix(void *arg, HWND__ *dialog)
{
  // Rebuilding the global in place frees the old vectors and zeroes the other members, so a second
  // run inherits nothing. No timer tick or preview thread may be using `g` at this moment.
  g.~Mixer();
  new (&g) Mixer();
  g.dialog = dialog;
  if (dialog)
    EnableWindow(GetDlgItem(dialog, TOOLCTL_PREVIEW), FALSE);
  int32_t result = Mix(static_cast<char *>(arg));
  DrostMixUpdateProgress(dialog);
  // Later ticks now do nothing, and the wait lets one already running finish, so the packer can be
  // freed below.
  g.finished = 1;
  while (PlatAtomicLoad32(&g.timerBusy))
    PlatSleep(1);
  if (g.output) {
    // Closing may still have to write buffered data, so its result is checked before the rename.
    // The old output is replaced only after a successful close, and any failure deletes the work
    // file.
    if (StreamClose(g.output) && result == TOOL_OK) {
      ToolWindowShowNotice(kWriteError, 0);
      result = TOOL_DISK_WRITE_ERROR;
    }
    g.output = nullptr;
    if (result == TOOL_OK && !MoveFileExA(g.workName, g.outputName, MOVEFILE_REPLACE_EXISTING)) {
      ToolWindowShowNotice("Error creating output Drosset file.", 0);
      result = TOOL_OUTPUT_FILE_ERROR;
    }
    if (result != TOOL_OK)
      StreamDeleteFile(g.workName);
  }
  if (g.input)
    StreamClose(g.input);
  g.input = nullptr;
  DrostCompFreeSoundPacker(g.sound);
  g.sound = nullptr;
  MediaImagingShutdown();
  if (result != TOOL_OK)
    return result;
  ToolShowFinished(dialog, uint64_t(g.frames), "mixed", g.startTime,
                   g.outputSize ? g.outputSize : 1, g.inputSize);
  return TOOL_OK;
}

int DrostMixOnCommand(uint16_t id, HWND__ *dialog)
{
  switch (id) {
  case TOOLCTL_CANCEL:
    // A cancel reaches the copying through `g.cancel`, which DrostMixCopyFrames tests before each
    // frame.
    return ToolCancelCommand(dialog, &g.cancel, &g.finished, "Cancel the mixing?",
                             "Drosset finished mixing successfully before you cancelled!");
  case TOOLCTL_PREVIEW:
    ToolStartPreview(&g.previewCount, g.outputName, DrostMixPlayResult);
    return 1;
  case TOOLCTL_ABOUT:
    ToolShowAbout(nullptr, g.audioKind,
                  "Drosset Video Technology - Version 2023.08\nCopyright (C) Velkware. All rights "
                  "reserved.");
    return 1;
  default:
    return 1;
  }
}

}  // namespace

int DrostMixReadSwitches(const char *commandLine)
{
  // Checks a command line without opening or mixing anything, though the names it reads still land
  // in `g`.
  MixOptions o;
  std::memset(&o, 0, sizeof o);
  if (!ToolTakeLine(g.line, sizeof g.line, commandLine))
    return 0;
  return ParseSwitches(g.line, &o);
}

int32_t DrostMixMain(HINSTANCE__ *instance, char *commandLine, int showCommand)
{
  // DrostMixMix is passed as the job and DrostMixOnCommand as the handler for the dialog's
  // buttons.
  return ToolEntry(instance, commandLine, showCommand, DrostMixMix, DrostMixOnCommand, "drostmix");
}
