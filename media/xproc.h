// Cross-process reading: VelkVideo64 reads QuickTime and Drosset inputs through a VelkVideo32
// reading server, one server process per stream. This header is the protocol both programs are
// built from (object and section names, the control block, the command codes, the checks of
// every message), the client's interface, and the range arithmetic both sides agree on.
// The protocol part is platform-free; the client's records hold Win32 handles as void pointers.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Protocol ---------------------------------------------------------------------------------

enum XprocCommand : uint32_t {
  XPC_OPEN_VIDEO = 1,
  XPC_NEXT_FRAME = 2,
  XPC_REWIND_VIDEO = 3,
  XPC_CLOSE_VIDEO = 4,
  XPC_OPEN_SOUND = 5,
  XPC_READ_SOUND = 6,
  XPC_REWIND_SOUND = 7,
  XPC_CLOSE_SOUND = 8,
  XPC_QUIT = 9,
};

enum : uint32_t {
  XPROC_COMMAND_MASK = 0xFF,
  XPROC_KIND_QUICKTIME = 0x10000000,
  XPROC_KIND_DROSSET = 0x20000000,
  XPROC_KIND_MASK = 0xF0000000,
  XPROC_KEEP_ALPHA = 0x100,
  XPROC_CONTROL_BYTES = 4096,
  XPROC_PATH_OFFSET = 16,
  XPROC_PATH_END = 4080,
  XPROC_PATH_BYTES = XPROC_PATH_END - XPROC_PATH_OFFSET,  // terminating NUL included
  XPROC_AUDIO_BYTES = 16384,
  XPROC_VIDEO_REPLY_WORDS = 10,
  XPROC_SOUND_REPLY_WORDS = 6,
  XPROC_MAX_SIDE = 16384,   // picture sides a reply may announce
  XPROC_MAX_RATE = 1000000, // sample rates a reply may announce
  XPROC_DROSSET_TRACKS = 7,
};

// "VelkCP" + letter + number: S request event, R reply event, C server mutex, M client mutex.
enum : char {
  XPROC_REQUEST_EVENT = 'S',
  XPROC_REPLY_EVENT = 'R',
  XPROC_SERVER_MUTEX = 'C',
  XPROC_CLIENT_MUTEX = 'M',
};
// The names are written into dest (at least 64 bytes); the number in decimal.
void XprocObjectName(char *dest, size_t size, char letter, uint64_t number);
// "Velktransfer" + word ("control", "data", "audio") + number.
void XprocSectionName(char *dest, size_t size, const char *word, uint64_t number);
// A section's size: the request raised to the next multiple of 4096 (0 stays 0).
uint64_t XprocSectionBytes(uint64_t requested);

// One request as the server takes it from the control block.
struct XprocRequest {
  uint32_t command;    // low byte of word 0
  uint32_t kind;       // XPROC_KIND_* bits of word 0
  uint32_t track;
  int32_t start, end;
  char path[XPROC_PATH_BYTES];  // always terminated
};
// Writes a request (path may be null for the bare commands); 0 when the path does not fit.
int XprocWriteRequest(uint8_t *block, uint32_t commandWord, uint32_t track, int32_t start,
                      int32_t end, const char *path);
// Reads what the client wrote: the path is cut at the end of its area.
void XprocReadRequest(const uint8_t *block, XprocRequest *request);

struct XprocVideoReply {
  uint32_t width, height;
  uint32_t frameCount;   // 0: the open failed
  uint32_t timeBase;     // frame rate = timeBase / timePerFrame
  uint32_t timePerFrame;
  uint32_t reserved[3];
  uint32_t hasSound, hasAlpha;
};
static_assert(sizeof(XprocVideoReply) == 40, "the open-video reply is ten words");

struct XprocSoundReply {
  uint64_t byteCount;  // bytes the range holds (0: unknown length)
  uint32_t channels;   // 0: the open failed
  uint32_t rate;
  uint32_t bits;
  uint32_t reserved;
};
static_assert(sizeof(XprocSoundReply) == 24, "the open-sound reply is six words");

void XprocWriteVideoReply(uint8_t *block, const XprocVideoReply &reply);
void XprocWriteSoundReply(uint8_t *block, const XprocSoundReply &reply);
void XprocWriteWords(uint8_t *block, uint32_t first, const uint32_t *words, uint32_t count);
uint32_t XprocWord(const uint8_t *block, uint32_t index);

// The client's checks of the server's replies: the server is outside input.
// Open video: 1 for an accepted open (sides 1..16384, flags 0 or 1); 0 for a refusal or a reply
// that cannot be true.
int XprocCheckVideoReply(const uint8_t *block, XprocVideoReply *reply);
// Open sound: 1, 2 channels; 8 or 16 bits; a rate of 1..1000000.
int XprocCheckSoundReply(const uint8_t *block, XprocSoundReply *reply);
// Next frame against the announced size and the mapped `data` bytes: |pitch| >= width x 4 and
// |pitch| x height within the section. mappedBytes 0: the section is not mapped yet, only the
// pitch is checked.
int XprocCheckFrameReply(const uint8_t *block, uint32_t width, uint32_t height,
                         uint64_t mappedBytes, uint32_t *frameSize, int32_t *pitch);
// Read sound: a count of 0..16384 within the mapped `audio` bytes (0 bytes: not mapped yet).
int XprocCheckSoundCount(const uint8_t *block, uint64_t mappedBytes, uint32_t *count);

// ---- Range arithmetic of the server -----------------------------------------------------------

// Frames of a range of a file of frameCount frames (start 0: first; end 0: last; negative from
// the end; clipped; an end before the start leaves one frame).
uint32_t XprocServerCountFrames(int32_t end, uint32_t frameCount, int32_t start);
// The first frame (1-based) of a range.
uint32_t XprocServerResolveStart(int32_t start, uint32_t frameCount);
// Negative values are frame numbers: start -n at (n - 1) frame times, end -n at n frame times,
// in milliseconds.
void XprocServerRangeToMs(uint32_t timePerFrame, int64_t *start, int64_t *end, uint32_t timeBase);
// Frames of timePerFrame / timeBase seconds in milliseconds, held below 2^40.
int64_t XprocFramesToMs(uint64_t frames, uint32_t timePerFrame, uint32_t timeBase);
// Palette indices to 0x00RRGGBB words, rows back to back.
void XprocServerPaletteToXrgb(uint32_t rows, uint32_t columns, const uint8_t *src, uint32_t *dst,
                              const uint8_t *palette);
// Bytes of a sound range in whole sample frames; an end before the start holds nothing.
uint64_t XprocSoundRangeBytes(int64_t startMs, int64_t endMs, uint32_t rate, uint32_t block);

// ---- Client (VelkVideo64) ---------------------------------------------------------------------

struct XprocSection {
  uint8_t *view;
  void *mapping;
  uint64_t bytes;  // the mapped size
};

struct XprocLink {
  uint64_t number;
  void *requestEvent;
  void *replyEvent;
  void *clientMutex;
  void *serverWatch;  // the server process during the first wait, then the server mutex
  int32_t serverGone;
  int32_t ownsClientMutex;  // made new by this thread (an existing one is someone else's)
};

// The part both client records begin with.
struct XprocConnection {
  uint64_t number;
  XprocLink link;
  XprocSection control;
  void *serverProcess;
};

struct XprocVideoClient {
  XprocConnection conn;
  XprocVideoReply openReply;
  XprocSection data;
  uint32_t frameSize;  // stored size of the last frame in its file
  int32_t pitch;       // row pitch of the last picture in `data`
};

struct XprocAudioClient {
  XprocConnection conn;
  XprocSoundReply openReply;
  XprocSection audio;
  uint32_t bytesInSection;
  uint32_t readPosition;
};

// flags: XPROC_KIND_QUICKTIME or XPROC_KIND_DROSSET, plus XPROC_KEEP_ALPHA.
XprocVideoClient *XprocClientOpenVideo(const char *path, int32_t start, int32_t end, uint32_t flags);
int XprocClientNextFrame(XprocVideoClient *client);
int XprocClientRewindVideo(XprocVideoClient *client);
void XprocClientCloseVideo(XprocVideoClient *client);
XprocAudioClient *XprocClientOpenAudio(const char *path, int32_t start, int32_t end,
                                       uint32_t track, uint32_t kind);
int XprocClientReadAudio(XprocAudioClient *client, void *dst, uint32_t wanted, uint32_t *delivered);
void XprocClientRewindAudio(XprocAudioClient *client);
void XprocClientCloseAudio(XprocAudioClient *client);

// Inner operations of a connection.
int XprocClientStartServer(XprocConnection *conn, uint32_t commandWord, uint32_t track,
                           int32_t start, int32_t end, const char *path);
int XprocClientCreateEvents(XprocLink *link);
void XprocClientCloseEvents(XprocLink *link);
int XprocClientCreateSection(XprocSection *section, const char *word, uint64_t number,
                             uint64_t bytes);
int XprocClientOpenSection(XprocSection *section, const char *word, uint64_t number);
void XprocClientUnmapSection(XprocSection *section);
int XprocClientAttachServer(XprocConnection *conn);
int XprocClientWaitFirstReply(XprocConnection *conn);
int XprocClientTransact(XprocConnection *conn);  // the request is in the control block
int XprocClientWaitReply(XprocLink *link);
// Ends a connection: quit (when a server runs), control, objects, process handle.
void XprocClientEndConnection(XprocConnection *conn);

// The program the client starts: "VelkVideo32.exe" in the client's own folder.
extern const char *const XPROC_SERVER_PROGRAM;
// Tests: the connection number the next open takes first (0: the clock's).
void XprocClientSetNextNumber(uint64_t number);
