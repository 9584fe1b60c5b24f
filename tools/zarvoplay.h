// The Zarvo player: its process-wide settings, the switch parser and the pure pieces of its
// drawing, seeking and summary arithmetic (kept apart from the window so tests can reach them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarvo/zarvo.h"

struct HWND__;
struct HINSTANCE__;

// `PlayerSettings`: one player per process.
struct PlayerSettings {
  char *text;            // switch text, grown as parts are appended; leftover = file names
  size_t capacity;
  char *savedList;       // the file list, restored when the whole list plays again
  char currentName[1024];
  int32_t loops;         // plays of the current file, 0 endless
  int32_t listLoops;
  int64_t owner;
  int32_t rateNumerator, rateDivisor;  // -1/-1 none, 0/0 as fast as possible
  int32_t tracks[8];
  uint32_t trackCount;
  int tracksGiven;
  int32_t readSpeed;
  int64_t readAhead;
  int32_t disabled;      // 1 pause and seek, 2 skip, 4 quit, 8 progress bar
  int32_t windowStyle;   // 0 normal, 1 no caption, 2 nothing
  int onTop;
  int32_t soundOutput;   // 0 DirectSound, 1 waveOut, 2 XAudio
  int summary, stats, pauseOnFocus, blackScreen, hideCursor;
  uint32_t openFlags;
  int checkerboard;
  int32_t maxNits;
  int32_t x, y;
  int32_t wNumerator, wDivisor, hNumerator, hDivisor;
  int32_t displayWidth, displayHeight;
  int displayChanged;
  int32_t drawType;      // 0 default, 1 2D, 2 Direct3D 11
  char subtitles[1024];
  intptr_t saverMode;    // 0 normal, 1 or 2 full screen, larger: preview parent window
  uint32_t presentInterval;
  uint32_t threads[8];
  int32_t threadCount;
};

extern PlayerSettings g_playerSettings;

// Growable switch text.
void ZarvoPlayInitText(PlayerSettings *s, const char *builtIn);
void ZarvoPlayAppendText(PlayerSettings *s, const char *part);
void ZarvoPlayFreeSettings(PlayerSettings *s);

// Defaults, then every switch taken out of s->text. 0 when a switch's value is unusable.
int ZarvoPlayParseSwitches(PlayerSettings *s);
// Removes from the appended text every switch whose letter already occurs as a switch in the
// text before it (the explicit switches win over the quick-play ones).
void ZarvoPlayMergeQuickSwitches(char *appended, const char *before);

int ZarvoPlayIsScreenSaverName(const char *programPath);
intptr_t ZarvoPlayParseSaverArgs(const char *commandLine);

// The drawn size for a file of w x h on a screen of sw x sh; 0 when it is below one pixel.
int ZarvoPlayDrawnSize(const PlayerSettings *s, int32_t w, int32_t h, int32_t sw, int32_t sh,
                       int32_t *outW, int32_t *outH);

// Dates "YYYY-MM-DD": two months and one week before today.
void ZarvoPlayVersionDates(int year, int month, int day, char monthsBack[16], char weekBack[16]);
// 1 when the prompt is due for today's date.
int ZarvoPlayVersionCheckDueOn(int year, int month, int day, const char *noCheck,
                               const char *lastCheck);

// Progress bar and seek arithmetic in 64 bits.
int32_t ZarvoPlayMarkerX(int32_t width, uint32_t frame, uint32_t frames);
int32_t ZarvoPlaySeekTargetX(int32_t width, uint32_t target, uint32_t frames);
uint32_t ZarvoPlaySeekFromColumn(uint32_t frames, int32_t column, int32_t width);

void ZarvoPlayDrawCheckerboard(uint8_t *pixels, int32_t pitch, int32_t width, int32_t height,
                               int dark);
void ZarvoPlayDrawProgressBar(uint8_t *bits, int32_t width, int32_t height, int32_t pitch,
                              uint32_t frame, uint32_t frames, int seeking);

// The statistics line; exposure is written for HDR files.
void ZarvoPlayFormatStats(char *text, size_t size, const ZarvoRealtimeStats *st, int hdr,
                          int32_t exposure);
// 0 (text empty) when no frame was played.
int ZarvoPlayWriteSummary(char *text, size_t size, const ZarvoSummary *sum, int dib,
                          int32_t screenW, int32_t screenH);

// Sound routing of the opened tracks, in their order: XAudio takes speaker positions one after
// another (at most the first eight), the other outputs pan 6 or 8 tracks left and right.
struct ZarvoPlayRoute {
  uint32_t speakers[2];
  uint32_t speakerCount;  // 0: not routed (no free position left)
  int panned;             // the other outputs: 1 when pan is set
  uint32_t pan;           // 0 fully left, 65536 fully right
};
void ZarvoPlayPlanRouting(const uint32_t *channels, uint32_t count, int xaudio,
                          ZarvoPlayRoute *routes);

// The sound outputs /Z chooses from (tests put recording outputs here).
struct ZarvoPlaySoundOutputs {
  ZarvoSoundOpener directSound;
  ZarvoSoundOpener waveOut;
  ZarvoSoundOpenerEx xaudio;
};
extern ZarvoPlaySoundOutputs g_zarvoPlaySoundOutputs;

// Seams: the shell's "open" verb and the web host (empty: no version prompt, no page).
extern int (*ZarvoPlayShellOpen)(const char *url);
extern const char *g_zarvoPlayWebHost;
// Counters for tests: frames drawn and files opened in this process.
extern uint32_t g_zarvoPlayFramesDrawn;
extern uint32_t g_zarvoPlayFilesOpened;
extern char g_zarvoPlayBlitStyle[32];
// End-picture frames drawn (not counted above) and how long it shows (2250 ms).
extern uint32_t g_zarvoPlayEndPictureFrames;
extern uint32_t g_zarvoPlayEndPictureMs;
// Decoding threads at most (8; the bench compares 1 with 8).
extern int32_t g_zarvoPlayMaxThreads;
// The last frame drawn and the pause state of the running player.
uint32_t ZarvoPlayShownFrame();
int ZarvoPlayIsPaused();

// The embedded end picture (a one-frame file), or null when the program has none.
const void *ZarvoPlayGetEndPicture(size_t *size);

int32_t ZarvoPlayMain(HINSTANCE__ *instance, HINSTANCE__ *previous, char *commandLine,
                      int showCommand);
