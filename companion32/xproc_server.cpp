// The reading server: VelkVideo32 started with `velk32bitserver` serves one connection of the
// cross-process protocol, one stream read with the Drosset library or the QuickTime reader.
#include <windows.h>

#include <cstring>

#include "companion32/companion32.h"
#include "companion32/qt_api.h"
#include "foundation/foundation.h"

namespace {

// Answers a client process through shared memory, two events and two mutexes, whose names carry a
// number from the command line. XprocServerMain maps the existing control block, completes the
// handshake and then serves requests one at a time: wait, read the block, run the command, write
// the reply into the same block, signal. Pictures and sound go through two further sections
// created on first use. The state holds one stream, so an open request changes nothing while
// another is open. Waits also watch the client's mutex, which ends the server when the client
// ends.
void CloseIf(void **handle)
{
  if (*handle)
    CloseHandle(*handle);
  *handle = nullptr;
}

// 1 when the client mutex can be taken at once: the client is gone.
int ClientGone(XprocServerState *s)
{
  // A timeout of 0 only looks, without waiting. A client that ended while holding its mutex leaves
  // it abandoned, which is not a timeout and so counts as gone.
  DWORD w = WaitForSingleObject(s->link.clientMutex, 0);
  if (w == WAIT_TIMEOUT)
    return 0;
  s->link.clientGone = 1;
  return 1;
}

int EnsureSection(XprocServerSection *section, const char *word, uint64_t number, uint64_t bytes)
{
  return section->view || XprocServerCreateSection(section, word, number, bytes);
}

void OpenVideo(XprocServerState *s, const XprocRequest &r, uint8_t *block)
{
  XprocVideoReply reply;
  std::memset(&reply, 0, sizeof reply);
  if (!s->drost && !s->qtVideo && !s->qtSound) {
    // The start is only noted here; the first NextFrame moves to it.
    s->startPending = 1;
    s->start = r.start;
    s->end = r.end;
    // Each reader can be ruled out by the request's kind. QuickTime is tried only when the first
    // reader was skipped or returned 0, and the kind does not insist on that first reader.
    int drost = r.kind & XPROC_KIND_QUICKTIME ? 0 : XprocServerDrostOpenVideo(s, r, &reply);
    if (drost == 0 && !(r.kind & XPROC_KIND_DROSSET) && (s->qtVideo = QtReaderOpenVideo(r.path))) {
      QtVideoReader *q = s->qtVideo;
      reply.width = uint32_t(q->width);
      reply.height = uint32_t(q->height);
      reply.frameCount = XprocServerCountFrames(r.end, q->frameCount, r.start);
      UtilReduceRatio64(&reply.timeBase, &reply.timePerFrame, q->rateNum, q->rateDen);
      reply.hasSound = q->hasSound;
      reply.hasAlpha = q->hasAlpha;
      s->width = reply.width;
      s->height = reply.height;
      s->pitch = uint32_t(q->pitch);
    }
  }
  // A frame count of 0 is the sign of failure, so the other fields are cleared too.
  if (reply.frameCount == 0)
    std::memset(&reply, 0, sizeof reply);
  XprocWriteVideoReply(block, reply);
}

void NextFrame(XprocServerState *s, uint8_t *block)
{
  uint32_t size = 0;
  if (s->drost) {
    size = XprocServerDrostNextFrame(s);
  } else if (s->qtVideo) {
    // Serves the first frame after an open and the first after a rewind alike, since both set
    // startPending. The resolved start counts from 1 and the reader's index from 0, so a start of
    // 1 becomes index 0.
    if (s->startPending) {
      s->startPending = 0;
      QtReaderSetStartFrame(s->qtVideo,
                            XprocServerResolveStart(s->start, s->qtVideo->frameCount) - 1);
    }
    QtReaderNextFrame(s->qtVideo);
    size = s->qtVideo->frameDataSize;
  }
  uint32_t words[4] = {size, 0, s->pitch, 0};
  if (!(s->drost || s->qtVideo) ||
      !EnsureSection(&s->data, "data", s->number, uint64_t(s->height) * s->pitch)) {
    // Without a stream or a section the reply has size 0 and pitch 0, and no picture is copied.
    words[0] = words[2] = 0;
    XprocWriteWords(block, 0, words, 4);
    return;
  }
  // The words may go out before the picture, because the client is signalled only after the whole
  // command has returned.
  XprocWriteWords(block, 0, words, 4);
  if (s->drost)
    XprocServerDrostPicture(s, s->data.view);
  else
    std::memcpy(s->data.view, s->qtVideo->pixelBase, size_t(s->height) * s->pitch);
}

void OpenSound(XprocServerState *s, const XprocRequest &r, uint8_t *block)
{
  XprocSoundReply reply;
  std::memset(&reply, 0, sizeof reply);
  if (!s->drost && !s->qtSound && !s->qtVideo) {
    int drost = r.kind & XPROC_KIND_QUICKTIME ? 0 : XprocServerDrostOpenSound(s, r, &reply);
    if (drost == 0 && !(r.kind & XPROC_KIND_DROSSET) && (s->qtSound = QtReaderOpenSound(r.path, r.track))) {
      QtSoundReader *q = s->qtSound;
      reply.channels = q->channels;
      reply.bits = q->bits;
      reply.rate = q->rate;
      uint32_t timeBase = 0, timePerFrame = 0;
      UtilReduceRatio64(&timeBase, &timePerFrame, q->rateNum, q->rateDen);
      int64_t start = r.start, end = r.end;
      // Rewrites start and end in place as milliseconds. When end is 0, the length of the sound
      // replaces it: 441000 frames at 44100 a second make 10000 ms.
      XprocServerRangeToMs(timePerFrame, &start, &end, timeBase);
      // An end of 0 is the end of the sound, whatever the start.
      if (end == 0)
        end = int64_t(uint64_t(q->totalBytes / q->frameBytes) * 1000 / q->rate);
      // Kept in milliseconds for XPC_REWIND_SOUND, which seeks back to it.
      s->soundStart = uint64_t(start);
      QtReaderSeekSound(q, uint32_t(start > 0xFFFFFFFFll ? 0xFFFFFFFFll : start));
      reply.byteCount = XprocSoundRangeBytes(start, end, q->rate, q->frameBytes);
    }
  }
  if (reply.channels == 0)
    std::memset(&reply, 0, sizeof reply);
  XprocWriteSoundReply(block, reply);
}

void ReadSound(XprocServerState *s, uint8_t *block)
{
  uint32_t count = 0;
  if ((s->drost || s->qtSound) &&
      EnsureSection(&s->audio, "audio", s->number, XPROC_AUDIO_BYTES)) {
    // One empty read is forgiven; after two, 128 zero bytes are sent instead. A count of 0 in the
    // reply therefore means that no stream is open or the section could not be made.
    for (int empty = 0; empty < 2 && count == 0;) {
      if (s->drost)
        count = XprocServerDrostReadSound(s, s->audio.view, XPROC_AUDIO_BYTES);
      else
        count = QtReaderReadSound(s->qtSound, s->audio.view, XPROC_AUDIO_BYTES);
      if (count == 0)
        ++empty;
    }
    if (count == 0) {
      std::memset(s->audio.view, 0, 128);
      count = 128;
    }
  }
  XprocWriteWords(block, 0, &count, 1);
}

// After XPC_QUIT this runs a second time from XprocServerMain, so the pointers must be null after
// closing, or the readers would be released twice.
void CloseAll(XprocServerState *s)
{
  XprocServerFreeWork(s);
  XprocServerDrostClose(s);
  QtReaderCloseVideo(s->qtVideo);
  s->qtVideo = nullptr;
  QtReaderCloseSound(s->qtSound);
  s->qtSound = nullptr;
}

}  // namespace

int XprocServerCreateSection(XprocServerSection *section, const char *word, uint64_t number,
                             uint64_t bytes)
{
  char name[64];
  XprocSectionName(name, sizeof name, word, number);
  uint64_t size = XprocSectionBytes(bytes);
  // In a 32-bit process SIZE_MAX is below 4 GB, and a larger section could not be mapped whole.
  if (!size || size > SIZE_MAX)
    return 0;
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(size >> 32),
                                DWORD(size), name);
  // Creating a name that exists succeeds and returns the existing section; only the last error
  // tells, so it must be read before another system call.
  if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);  // someone else's section: never write our pictures into it
    return 0;
  }
  void *view = m ? MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (!view) {
    CloseIf(&m);
    return 0;
  }
  // Filled in only when both steps worked. After a failure the view stays null, and EnsureSection
  // tries again at the next request.
  section->mapping = m;
  section->view = static_cast<uint8_t *>(view);
  section->bytes = size;
  return 1;
}

int XprocServerOpenSection(XprocServerSection *section, const char *word, uint64_t number)
{
  char name[64];
  XprocSectionName(name, sizeof name, word, number);
  HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!m)
    return 0;
  void *view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  MEMORY_BASIC_INFORMATION info;
  // Opening a section does not tell its size, so the size of the mapped region is asked for. One
  // too small for the control block is refused before anything reads it.
  if (!view || !VirtualQuery(view, &info, sizeof info) || info.RegionSize < XPROC_CONTROL_BYTES) {
    if (view)
      UnmapViewOfFile(view);
    CloseHandle(m);
    return 0;
  }
  section->mapping = m;
  section->view = static_cast<uint8_t *>(view);
  section->bytes = info.RegionSize;
  return 1;
}

void XprocServerUnmapSection(XprocServerSection *section)
{
  if (section->view)
    UnmapViewOfFile(section->view);
  if (section->mapping)
    CloseHandle(section->mapping);
  // Zeroing allows a second call to do nothing and lets EnsureSection create the section anew.
  std::memset(section, 0, sizeof *section);
}

int XprocServerWaitObjects(XprocServerState *s, void *object)
{
  HANDLE waits[2] = {object, s->link.clientMutex};
  // When both objects are signalled the lower index is reported, so a request already made is
  // still served before the client's end is noticed.
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
    return 1;
  s->link.clientGone = 1;  // abandoned or taken: either way nobody holds it any more
  return 0;
}

int XprocServerWaitForRequest(XprocServerState *s)
{
  return XprocServerWaitObjects(s, s->link.requestEvent);
}

void XprocServerSignalDone(XprocServerState *s) { SetEvent(s->link.replyEvent); }

int XprocServerOpenHandshake(XprocServerState *s)
{
  XprocServerLink *l = &s->link;
  l->number = s->number;
  char name[64];
  XprocObjectName(name, sizeof name, XPROC_REPLY_EVENT, s->number);
  l->replyEvent = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
  XprocObjectName(name, sizeof name, XPROC_REQUEST_EVENT, s->number);
  l->requestEvent = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
  XprocObjectName(name, sizeof name, XPROC_SERVER_MUTEX, s->number);
  // Created as owned, so the server holds it while it runs. If the name already exists, another
  // server has this number and the handshake fails.
  l->serverMutex = CreateMutexA(nullptr, TRUE, name);
  // The last error must be read here, before OpenMutexA below can replace it.
  int serverMutexNew = l->serverMutex && GetLastError() != ERROR_ALREADY_EXISTS;
  XprocObjectName(name, sizeof name, XPROC_CLIENT_MUTEX, s->number);
  l->clientMutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (!l->replyEvent || !l->requestEvent || !serverMutexNew || !l->clientMutex) {
    if (l->serverMutex)
      OutputDebugStringA("Error, cross process server isn't running properly...\n");
    return 0;
  }
  // The client hears from the server first and acknowledges through the request event. Checking
  // the client's mutex in between avoids a wait for one that has already gone.
  XprocServerSignalDone(s);  // the first reply
  if (ClientGone(s))
    return 0;
  return XprocServerWaitForRequest(s);  // the acknowledgment
}

void XprocServerCloseHandshake(XprocServerState *s)
{
  CloseIf(&s->link.replyEvent);
  CloseIf(&s->link.requestEvent);
  CloseIf(&s->link.serverMutex);
  CloseIf(&s->link.clientMutex);
}

int XprocServerCommand(XprocServerState *s, const XprocRequest &r, uint8_t *block)
{
  switch (r.command) {
  case XPC_OPEN_VIDEO:
    OpenVideo(s, r, block);
    break;
  case XPC_NEXT_FRAME:
    NextFrame(s, block);
    break;
  case XPC_REWIND_VIDEO:
    // The QuickTime reader rewinds at the next NextFrame, through startPending; the other reader
    // is told directly.
    s->startPending = 1;
    XprocServerDrostRewind(s);
    break;
  case XPC_CLOSE_VIDEO:
    XprocServerFreeWork(s);
    XprocServerDrostClose(s);
    QtReaderCloseVideo(s->qtVideo);
    s->qtVideo = nullptr;
    break;
  case XPC_OPEN_SOUND:
    OpenSound(s, r, block);
    break;
  case XPC_READ_SOUND:
    ReadSound(s, block);
    break;
  case XPC_REWIND_SOUND:
    if (s->drost)
      XprocServerDrostRewindSound(s);
    else if (s->qtSound)
      QtReaderSeekSound(s->qtSound, uint32_t(s->soundStart > 0xFFFFFFFFu ? 0xFFFFFFFFu : s->soundStart));
    break;
  case XPC_CLOSE_SOUND:
    XprocServerDrostClose(s);
    QtReaderCloseSound(s->qtSound);
    s->qtSound = nullptr;
    break;
  case XPC_QUIT:
    CloseAll(s);
    XprocServerUnmapSection(&s->data);
    XprocServerUnmapSection(&s->audio);
    // Only this command returns 1. The control section stays mapped, because the caller still has
    // to signal the reply.
    return 1;
  default:
    break;  // the block stays as the client wrote it
  }
  return 0;
}

void XprocServerRunCommands(XprocServerState *s)
{
  for (;;) {
    if (!XprocServerWaitForRequest(s))
      break;
    XprocRequest request;
    // The request is copied out first, because the command writes its reply over the same block.
    XprocReadRequest(s->control.view, &request);
    int quit = XprocServerCommand(s, request, s->control.view);
    // Signalled before quit is tested, so that the client's quit request gets its answer too.
    XprocServerSignalDone(s);
    if (quit || ClientGone(s))
      break;
  }
}

int XprocServerMain(char *commandLine)
{
  static XprocServerState state;  // one connection per process
  XprocServerState *s = &state;
  std::memset(s, 0, sizeof *s);
  s->number = uint64_t(UtilTakeInt64Switch(commandLine, '#', 0));
  if (!XprocServerOpenSection(&s->control, "control", s->number))
    return 0;
  if (XprocServerOpenHandshake(s))
    XprocServerRunCommands(s);
  // Also reached when the handshake failed: the state was zeroed at the start, so only what was
  // really opened is closed.
  CloseAll(s);
  XprocServerUnmapSection(&s->data);
  XprocServerUnmapSection(&s->audio);
  XprocServerCloseHandshake(s);
  XprocServerUnmapSection(&s->control);
  return 0;
}
