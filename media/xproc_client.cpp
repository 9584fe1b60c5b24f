// The VelkVideo64 side of cross-process reading: starting a VelkVideo32 reading server per
// stream, the handshake, one exchange at a time, and the video and sound operations on top.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/foundation.h"
#include "media/xproc.h"

// Starts one VelkVideo32.exe process per opened stream and talks to it through named events,
// mutexes and shared memory. XprocClientStartServer claims a free number, makes the objects named
// after it, starts the process, completes the handshake and sends the open request. Later
// operations write a request into the control block, and XprocClientTransact signals it and waits.
// A connection therefore carries one exchange at a time, and a reply must be read before the next
// request is written. Once serverGone is set, no further request is signalled.
const char *const XPROC_SERVER_PROGRAM = "VelkVideo32.exe";

namespace {

enum : uint32_t {
  NUMBER_TRIES = 8,          // file-time numbers collide within one clock step: take the next
  QUIT_WAIT_MS = 5000,       // a server that does not end after its quit is ended
};

// 0 means that the clock supplies the number; any other value is used up by the next open.
volatile LONG64 g_nextNumber;

uint64_t TakeNumber()
{
  // Reading and clearing in one atomic step keeps two threads from both taking the same forced
  // number.
  LONG64 forced = InterlockedExchange64(&g_nextNumber, 0);
  if (forced)
    return uint64_t(forced);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

void CloseIf(void **handle)
{
  if (*handle)
    CloseHandle(*handle);
  *handle = nullptr;
}

// The state of an event without waiting on it, so that the acknowledgment can be seen consumed.
typedef LONG(NTAPI *NtQueryEventFn)(HANDLE, int, void *, ULONG, ULONG *);
// The system fills this for information class 0, so the order and sizes of the two fields must
// stay as they are.
struct EventBasicInformation {
  int type;
  LONG state;
};

NtQueryEventFn QueryEventEntry()
{
  // A function-local static, so ntdll is searched once and later calls reuse the pointer, null
  // included.
  static NtQueryEventFn fn = reinterpret_cast<NtQueryEventFn>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryEvent")));
  return fn;
}

// 1 while the server still has to take the acknowledgment; 0 once taken, -1 when it is gone.
int AckPending(XprocConnection *conn)
{
  // The server holds this mutex while it lives. A wait of 0 ms therefore times out for a running
  // server, and any other result means the mutex was released, abandoned or could not be waited
  // on.
  DWORD w = WaitForSingleObject(conn->link.serverWatch, 0);
  if (w != WAIT_TIMEOUT)
    return -1;
  NtQueryEventFn query = QueryEventEntry();
  if (!query)
    return 0;
  EventBasicInformation info = {0, 0};
  // Querying leaves the event as it is. A wait would reset this auto-reset event and take the
  // wake-up meant for the server.
  if (query(conn->link.requestEvent, 0, &info, sizeof info, nullptr) != 0)
    return 0;
  return info.state != 0;
}

void ProgramFolder(char *folder, size_t size)
{
  char module[512];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  // A path that fills the buffer returns n equal to its size, so the terminator then goes into the
  // last byte instead of one past it.
  module[n < sizeof module ? n : sizeof module - 1] = 0;
  char *slash = std::strrchr(module, '\\');
  // The backslash is kept, so the program name can be appended directly.
  if (slash)
    slash[1] = 0;
  else
    module[0] = 0;
  std::snprintf(folder, size, "%s", module);
}

int StartProcess(XprocConnection *conn)
{
  char folder[512], program[600], command[700];
  ProgramFolder(folder, sizeof folder);
  // The full path goes to CreateProcessA as the program, which avoids a search along the system's
  // path.
  std::snprintf(program, sizeof program, "%s%s", folder, XPROC_SERVER_PROGRAM);
  // The program is named and quoted: a folder with blanks must not start another program.
  std::snprintf(command, sizeof command, "\"%s\" velk32bitserver /#%llu", program,
                static_cast<unsigned long long>(conn->number));
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // No handles are inherited. The server gets only the number on its command line and has to open
  // the objects by name.
  if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return 0;
  CloseHandle(pi.hThread);
  conn->serverProcess = pi.hProcess;
  return 1;
}

}  // namespace

void XprocClientSetNextNumber(uint64_t number) { InterlockedExchange64(&g_nextNumber, LONG64(number)); }

// Returns 1 when all three objects are new, -1 when a name was already taken, so that the caller
// tries another number, and 0 when creation failed otherwise. In both failing cases nothing stays
// open.
int XprocClientCreateEvents(XprocLink *link)
{
  char name[64];
  int inUse = 0;
  // Default security: the objects are open to this user's processes only, never to everyone.
  XprocObjectName(name, sizeof name, XPROC_REQUEST_EVENT, link->number);
  // Auto-reset and initially unsignalled: each signal wakes one wait, and signals do not add up.
  link->requestEvent = CreateEventA(nullptr, FALSE, FALSE, name);
  // Creating an existing named object succeeds and returns a handle to it, so only the last error
  // tells. It must be read before the next call overwrites it.
  inUse |= link->requestEvent && GetLastError() == ERROR_ALREADY_EXISTS;
  XprocObjectName(name, sizeof name, XPROC_REPLY_EVENT, link->number);
  link->replyEvent = CreateEventA(nullptr, FALSE, FALSE, name);
  inUse |= link->replyEvent && GetLastError() == ERROR_ALREADY_EXISTS;
  XprocObjectName(name, sizeof name, XPROC_CLIENT_MUTEX, link->number);
  // Owned from the start, so the mutex becomes available to a waiting server when this client
  // releases it or its thread ends.
  link->clientMutex = CreateMutexA(nullptr, TRUE, name);
  inUse |= link->clientMutex && GetLastError() == ERROR_ALREADY_EXISTS;
  if (inUse || !link->requestEvent || !link->replyEvent || !link->clientMutex) {
    XprocClientCloseEvents(link);
    return inUse ? -1 : 0;
  }
  link->ownsClientMutex = 1;
  return 1;
}

// May be called repeatedly and on a half-made link, as null handles are skipped and closed ones
// are set to null.
void XprocClientCloseEvents(XprocLink *link)
{
  CloseIf(&link->requestEvent);
  CloseIf(&link->replyEvent);
  // Only the owning thread can release a mutex, so a connection has to be ended on the thread that
  // opened it.
  if (link->clientMutex && link->ownsClientMutex)
    ReleaseMutex(link->clientMutex);
  link->ownsClientMutex = 0;
  CloseIf(&link->clientMutex);
  CloseIf(&link->serverWatch);
}

int XprocClientCreateSection(XprocSection *section, const char *word, uint64_t number,
                             uint64_t bytes)
{
  char name[64];
  XprocSectionName(name, sizeof name, word, number);
  uint64_t size = XprocSectionBytes(bytes);
  // 0 stands for an empty request as well as for one too large to round up.
  if (!size)
    return 0;
  // The size is passed as two 32-bit halves, high half first.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(size >> 32),
                                DWORD(size), name);
  // A section someone else made first is not ours to use.
  if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return 0;
  }
  if (!m)
    return 0;
  void *view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) {
    CloseHandle(m);
    return 0;
  }
  // The section is filled in only after both steps succeeded, so a failed call leaves it untouched
  // and unmapping it does nothing.
  section->mapping = m;
  section->view = static_cast<uint8_t *>(view);
  section->bytes = size;
  return 1;
}

int XprocClientOpenSection(XprocSection *section, const char *word, uint64_t number)
{
  char name[64];
  XprocSectionName(name, sizeof name, word, number);
  HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!m)
    return 0;
  void *view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  MEMORY_BASIC_INFORMATION info;
  if (!view || !VirtualQuery(view, &info, sizeof info)) {
    if (view)
      UnmapViewOfFile(view);
    CloseHandle(m);
    return 0;
  }
  section->mapping = m;
  section->view = static_cast<uint8_t *>(view);
  section->bytes = info.RegionSize;  // what the server made: every check bounds by it
  return 1;
}

void XprocClientUnmapSection(XprocSection *section)
{
  if (section->view)
    UnmapViewOfFile(section->view);
  if (section->mapping)
    CloseHandle(section->mapping);
  // Cleared so that a second call finds nothing to free, and so that bytes returns to 0, which the
  // reply checks read as not mapped.
  std::memset(section, 0, sizeof *section);
}

// The server mutex is not open yet at this point, so the process handle shows a server that dies
// before its first reply.
int XprocClientWaitFirstReply(XprocConnection *conn)
{
  HANDLE waits[2] = {conn->link.replyEvent, conn->serverProcess};
  return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// Needs the first reply to have arrived: the server mutex is opened by name here, so the server
// must have made it by then.
int XprocClientAttachServer(XprocConnection *conn)
{
  SetEvent(conn->link.requestEvent);  // acknowledges the first reply
  if (WaitForSingleObject(conn->serverProcess, 0) != WAIT_TIMEOUT)
    return 0;
  char name[64];
  XprocObjectName(name, sizeof name, XPROC_SERVER_MUTEX, conn->number);
  conn->link.serverWatch = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (!conn->link.serverWatch) {
    OutputDebugStringA("Error, client mutex not initialized...\n");
    return 0;
  }
  // The request event holds one wake-up: the first request may only be signalled once the
  // server has taken the acknowledgment, or the two merge and both sides wait for ever.
  for (uint32_t spin = 0;; ++spin) {
    int pending = AckPending(conn);
    if (pending < 0) {
      conn->link.serverGone = 1;
      return 0;
    }
    if (!pending)
      return 1;
    // The first 64 turns only give up the time slice, as the server normally answers quickly.
    // Later turns sleep 1 ms to spare the processor.
    Sleep(spin < 64 ? 0 : 1);
  }
}

int XprocClientWaitReply(XprocLink *link)
{
  // With both objects signalled the lower index wins, so a reply sent just before the server ended
  // is still accepted.
  HANDLE waits[2] = {link->replyEvent, link->serverWatch};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
    return 1;
  // Never cleared again for this link, so later exchanges fail at once instead of waiting.
  link->serverGone = 1;
  return 0;
}

int XprocClientTransact(XprocConnection *conn)
{
  XprocLink *link = &conn->link;
  if (link->serverGone || !link->serverWatch)
    return 0;
  SetEvent(link->requestEvent);
  // Asked after the signal, so a server that has already ended is noticed without entering the
  // long wait.
  if (WaitForSingleObject(link->serverWatch, 0) != WAIT_TIMEOUT) {
    link->serverGone = 1;
    return 0;
  }
  return XprocClientWaitReply(link);
}

// Also takes a connection that was only partly built: each part is tested before it is used, and a
// second call finds nothing left.
void XprocClientEndConnection(XprocConnection *conn)
{
  if (conn->serverProcess) {
    if (conn->control.view && !conn->link.serverGone && conn->link.serverWatch) {
      XprocWriteRequest(conn->control.view, XPC_QUIT, 0, 0, 0, nullptr);
      XprocClientTransact(conn);
    }
    // Must come before the wait below, otherwise a server that missed the quit would use up the
    // full five seconds.
    XprocClientCloseEvents(&conn->link);  // the released client mutex ends a server that stayed
    if (WaitForSingleObject(conn->serverProcess, QUIT_WAIT_MS) == WAIT_TIMEOUT)
      TerminateProcess(conn->serverProcess, 0);
    CloseHandle(conn->serverProcess);
    conn->serverProcess = nullptr;
  }
  XprocClientUnmapSection(&conn->control);
  XprocClientCloseEvents(&conn->link);
}

int XprocClientStartServer(XprocConnection *conn, uint32_t commandWord, uint32_t track,
                           int32_t start, int32_t end, const char *path)
{
  // Tested before any object or process exists, so a path that does not fit costs nothing and
  // needs no cleanup.
  if (!path || std::strlen(path) >= XPROC_PATH_BYTES)
    return 0;
  uint64_t number = TakeNumber();
  int made = 0;
  // Only -1 leads to another turn. With number 500 in use, 501 is tried next, for at most eight
  // numbers.
  for (uint32_t tries = 0; tries < NUMBER_TRIES && made <= 0; ++tries, ++number) {
    std::memset(&conn->link, 0, sizeof conn->link);
    conn->link.number = conn->number = number;
    made = XprocClientCreateEvents(&conn->link);
    if (made < 0)
      OutputDebugStringA("Error, got an in-use cross process number...\n");
    if (made == 0)
      return 0;
  }
  if (made <= 0)
    return 0;
  if (!XprocClientCreateSection(&conn->control, "control", conn->number, XPROC_CONTROL_BYTES) ||
      !StartProcess(conn) || !XprocClientWaitFirstReply(conn) || !XprocClientAttachServer(conn)) {
    if (conn->serverProcess && WaitForSingleObject(conn->serverProcess, 0) == WAIT_TIMEOUT) {
      // A server that is up but was not attached ends with the released client mutex.
      XprocClientCloseEvents(&conn->link);
      if (WaitForSingleObject(conn->serverProcess, QUIT_WAIT_MS) == WAIT_TIMEOUT)
        TerminateProcess(conn->serverProcess, 0);
    }
    // With the process handle gone, the call below skips the quit exchange and only frees the
    // section and the events.
    CloseIf(&conn->serverProcess);
    XprocClientEndConnection(conn);
    return 0;
  }
  XprocWriteRequest(conn->control.view, commandWord, track, start, end, path);
  if (!XprocClientTransact(conn)) {
    XprocClientEndConnection(conn);
    return 0;
  }
  return 1;
}

// ---- Video ------------------------------------------------------------------------------------

XprocVideoClient *XprocClientOpenVideo(const char *path, int32_t start, int32_t end, uint32_t flags)
{
  XprocVideoClient *c = static_cast<XprocVideoClient *>(PlatAlloc(sizeof(XprocVideoClient)));
  if (!c)
    return nullptr;
  // Zeroed handles and views are what the cleanup functions take as absent, so this must come
  // before XprocClientStartServer can fail.
  std::memset(c, 0, sizeof *c);
  // Other flag bits are dropped so they cannot change the command byte: QuickTime with alpha gives
  // 0x10000000 + 0x100 + 1 = 0x10000101.
  uint32_t word = (flags & (XPROC_KIND_MASK | XPROC_KEEP_ALPHA)) | XPC_OPEN_VIDEO;
  if (!XprocClientStartServer(&c->conn, word, 0, start, end, path)) {
    PlatFree(c);
    return nullptr;
  }
  if (!XprocCheckVideoReply(c->conn.control.view, &c->openReply)) {
    XprocClientEndConnection(&c->conn);
    PlatFree(c);
    return nullptr;
  }
  return c;
}

int XprocClientNextFrame(XprocVideoClient *c)
{
  if (!c)
    return 0;
  XprocWriteRequest(c->conn.control.view, XPC_NEXT_FRAME, 0, 0, 0, nullptr);
  if (!XprocClientTransact(&c->conn))
    return 0;
  uint8_t reply[16];
  // Checked from a private copy, because the server could change the shared block between the
  // check and the use.
  std::memcpy(reply, c->conn.control.view, sizeof reply);
  // The section is opened after the first frame reply and kept for later frames. If this fails,
  // bytes stays 0 and only the pitch is checked, so the caller has to test data.view.
  if (!c->data.view)
    XprocClientOpenSection(&c->data, "data", c->conn.number);
  uint32_t size = 0;
  int32_t pitch = 0;
  if (!XprocCheckFrameReply(reply, c->openReply.width, c->openReply.height, c->data.bytes, &size,
                            &pitch)) {
    c->conn.link.serverGone = 1;  // a server that lies about its picture is not asked again
    return 0;
  }
  c->frameSize = size;
  c->pitch = pitch;
  return 1;
}

int XprocClientRewindVideo(XprocVideoClient *c)
{
  if (!c)
    return 0;
  XprocWriteRequest(c->conn.control.view, XPC_REWIND_VIDEO, 0, 0, 0, nullptr);
  XprocClientTransact(&c->conn);
  return 1;
}

void XprocClientCloseVideo(XprocVideoClient *c)
{
  if (!c)
    return;
  XprocClientUnmapSection(&c->data);
  // The close request is skipped when the server is gone. XprocClientEndConnection still sends its
  // own quit afterwards.
  if (c->conn.serverProcess && c->conn.control.view && !c->conn.link.serverGone) {
    XprocWriteRequest(c->conn.control.view, XPC_CLOSE_VIDEO, 0, 0, 0, nullptr);
    XprocClientTransact(&c->conn);
  }
  XprocClientEndConnection(&c->conn);
  PlatFree(c);
}

// ---- Sound ------------------------------------------------------------------------------------

XprocAudioClient *XprocClientOpenAudio(const char *path, int32_t start, int32_t end,
                                       uint32_t track, uint32_t kind)
{
  XprocAudioClient *c = static_cast<XprocAudioClient *>(PlatAlloc(sizeof(XprocAudioClient)));
  if (!c)
    return nullptr;
  std::memset(c, 0, sizeof *c);
  uint32_t word = (kind & XPROC_KIND_MASK) | XPC_OPEN_SOUND;
  if (!XprocClientStartServer(&c->conn, word, track, start, end, path)) {
    PlatFree(c);
    return nullptr;
  }
  if (!XprocCheckSoundReply(c->conn.control.view, &c->openReply)) {
    XprocClientEndConnection(&c->conn);
    PlatFree(c);
    return nullptr;
  }
  return c;
}

// Returns 1 with fewer bytes than wanted at the end of the sound, and also when an exchange fails
// after some bytes were copied. It returns 0 when it fails with nothing copied or has no client.
int XprocClientReadAudio(XprocAudioClient *c, void *dst, uint32_t wanted, uint32_t *delivered)
{
  uint32_t done = 0;
  int result = 0;
  uint8_t *out = static_cast<uint8_t *>(dst);
  while (c) {
    // Leftovers of the last reply come first. If 20000 bytes are wanted and the replies hold
    // 16384, the first gives 16384 and the second 3616, leaving 12768 for the next call.
    uint32_t have = c->bytesInSection - c->readPosition;
    uint32_t take = have < wanted - done ? have : wanted - done;
    if (take) {
      std::memcpy(out + done, c->audio.view + c->readPosition, take);
      c->readPosition += take;
      done += take;
    }
    // Tested before asking the server, so a request for 0 bytes or one met from leftovers needs no
    // exchange.
    if (done == wanted) {
      result = 1;
      break;
    }
    XprocWriteRequest(c->conn.control.view, XPC_READ_SOUND, 0, 0, 0, nullptr);
    uint32_t count = 0;
    if (!XprocClientTransact(&c->conn)) {
      result = done > 0;
      break;
    }
    uint8_t reply[4];
    std::memcpy(reply, c->conn.control.view, sizeof reply);
    // Emptied before the count is checked, so a refused reply leaves no stale bytes to be
    // delivered later.
    c->bytesInSection = c->readPosition = 0;
    // A count of 0 needs no section, so the section is opened only at the first reply that holds
    // sound.
    if (!c->audio.view && reply[0] | reply[1] | reply[2] | reply[3])
      XprocClientOpenSection(&c->audio, "audio", c->conn.number);
    if (!XprocCheckSoundCount(reply, c->audio.bytes, &count) || (count && !c->audio.view)) {
      result = done > 0;
      break;
    }
    if (count == 0) {
      result = 1;
      break;
    }
    c->bytesInSection = count;
  }
  if (delivered)
    *delivered = done;
  return result;
}

void XprocClientRewindAudio(XprocAudioClient *c)
{
  if (!c)
    return;
  // Bytes still waiting from before the rewind would otherwise be played ahead of the start.
  c->bytesInSection = c->readPosition = 0;
  XprocWriteRequest(c->conn.control.view, XPC_REWIND_SOUND, 0, 0, 0, nullptr);
  XprocClientTransact(&c->conn);
}

void XprocClientCloseAudio(XprocAudioClient *c)
{
  if (!c)
    return;
  XprocClientUnmapSection(&c->audio);
  if (c->conn.serverProcess && c->conn.control.view && !c->conn.link.serverGone) {
    XprocWriteRequest(c->conn.control.view, XPC_CLOSE_SOUND, 0, 0, 0, nullptr);
    XprocClientTransact(&c->conn);
  }
  XprocClientEndConnection(&c->conn);
  PlatFree(c);
}
