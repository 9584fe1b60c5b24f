// Helpers shared by the test executables.
#include "testsupport.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace velktest {

// Finds test files and folders, saves pictures of windows, drives modal dialogs and runs threads
// and child processes for the tests. SaveDialogShot picks a folder and hands over to
// SaveWindowShot, which copies the screen into a bitmap and writes it as BMP or, through
// EncodePng, as PNG. A DialogDriver enters itself in a map under its timer id; DriverTick looks it
// up there and calls Tick, which waits for the window, runs the step once, or gives up at the time
// limit. The map has no lock.
static std::string EnvOr(const char *name, const std::string &fallback)
{
  const char *v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : fallback;
}

std::string MediaPath(const std::string &relative)
{
  std::string root = EnvOr("VELK_TESTMEDIA", "");
  if (root.empty())
    return "";
  std::string path = root + "/" + relative;
  // Attributes exist for folders too, so relative may name either a file or a folder.
  DWORD attr = GetFileAttributesA(path.c_str());
  return attr == INVALID_FILE_ATTRIBUTES ? "" : path;
}

// Cuts the running program's own path at its last slash of either kind. The result has no trailing
// slash, so callers add their own.
std::string BinDir()
{
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string path(module, n);
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Works depth first, because RemoveDirectoryA removes only an empty folder. For a folder that does
// not exist the search fails and nothing is removed.
static void RemoveTree(const std::string &dir)
{
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      // Following these two entries would recurse into the same folder again or climb out into its
      // parent.
      if (name == "." || name == "..")
        continue;
      std::string full = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full);
      else {
        // DeleteFileA refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    // The open search holds the folder, so it is closed before the folder is removed.
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

namespace {

// CRC-32 bit by bit, without a table. The inversions at both ends cancel between calls, so one
// call's result can be passed as crc to go on with more data.
uint32_t Crc32(const uint8_t *p, size_t n, uint32_t crc = 0)
{
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // The mask is all ones when the lowest bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(std::string *out, uint32_t v)
{
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(char(uint8_t(v >> shift)));
}

// The length counts the data alone, while the checksum covers the type and the data, hence the
// joined body.
void PutChunk(std::string *png, const char *type, const std::string &data)
{
  PutBig32(png, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  PutBig32(png, Crc32(reinterpret_cast<const uint8_t *>(body.data()), body.size()));
}

// RGB rows (top first) as a PNG whose zlib stream holds stored blocks: no compressor needed.
std::string EncodePng(const std::string &rgbRows, uint32_t width, uint32_t height)
{
  std::string png("\x89PNG\r\n\x1a\n", 8), header;
  PutBig32(&header, width);
  PutBig32(&header, height);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  PutChunk(&png, "IHDR", header);
  std::string z("\x78\x01", 2);
  // The two halves of the Adler-32 sum that closes a zlib stream, taken over the uncompressed
  // bytes.
  uint32_t a = 1, b = 0;
  for (unsigned char c : rgbRows) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465. The test
  // for at == 0 lets empty input still produce one final block.
  for (size_t at = 0; at < rgbRows.size() || at == 0;) {
    const size_t n = rgbRows.size() - at < 65535 ? rgbRows.size() - at : 65535;
    // Bit 0 marks the last block and the type bits above it are zero for "stored". The fields
    // after it start on a byte boundary, so whole bytes can be written.
    z.push_back(char(at + n == rgbRows.size() ? 1 : 0));
    z.push_back(char(n & 0xFF));
    z.push_back(char(n >> 8));
    // The length is repeated inverted, low byte first like the length itself.
    z.push_back(char(~n & 0xFF));
    z.push_back(char((~n >> 8) & 0xFF));
    z.append(rgbRows, at, n);
    at += n;
    // An empty block does not advance at, so without this the loop would never end.
    if (n == 0)
      break;
  }
  PutBig32(&z, (b << 16) | a);
  PutChunk(&png, "IDAT", z);
  PutChunk(&png, "IEND", std::string());
  return png;
}

bool EndsWithPng(const std::string &path)
{
  return path.size() >= 4 && _stricmp(path.c_str() + path.size() - 4, ".png") == 0;
}

}  // namespace

// The pixels come from the screen and not from the window, so whatever covers the window is in the
// picture too. If the file cannot be opened, nothing is reported.
void SaveWindowShot(void *window, const std::string &path)
{
  HWND w = static_cast<HWND>(window);
  RedrawWindow(w, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(300);
  RECT r;
  GetWindowRect(w, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A positive height asks for bottom-up rows, the order a BMP file stores, so the BMP branch can
  // write the bits unchanged.
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GDI may still hold the copy in its batch; it must be finished before the bits are read
  // directly.
  GdiFlush();
  // Rows are padded to four bytes: a width of 5 gives 15 bytes of pixels and a stride of 16.
  const DWORD stride = DWORD((width * 3 + 3) & ~3), size = stride * DWORD(height);
  std::string file;
  if (EndsWithPng(path) && bits && width > 0 && height > 0) {
    // Bottom-up BGR rows become top-down RGB rows, each behind filter byte 0.
    std::string rows;
    rows.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = height - 1; y >= 0; --y) {
      const uint8_t *row = static_cast<const uint8_t *>(bits) + size_t(y) * stride;
      rows.push_back(0);
      for (int x = 0; x < width; ++x) {
        rows.push_back(char(row[3 * x + 2]));
        rows.push_back(char(row[3 * x + 1]));
        rows.push_back(char(row[3 * x]));
      }
    }
    file = EncodePng(rows, uint32_t(width), uint32_t(height));
  } else {
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4d42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + size;
    file.append(reinterpret_cast<const char *>(&fh), sizeof fh);
    file.append(reinterpret_cast<const char *>(&bi.bmiHeader), sizeof bi.bmiHeader);
    if (bits)
      file.append(static_cast<const char *>(bits), size);
  }
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

std::string WindowTitle(void *window)
{
  char title[512] = {};
  GetWindowTextA(static_cast<HWND>(window), title, sizeof title);
  return title;
}

namespace {

// The drivers by their timer ids.
std::map<UINT_PTR, DialogDriver *> &Drivers()
{
  static std::map<UINT_PTR, DialogDriver *> drivers;
  return drivers;
}

// A thread timer has no window, so the id is the only link to its driver. A tick already queued
// when KillTimer ran can still arrive; its id is then gone from the map and it is ignored.
VOID CALLBACK DriverTick(HWND, UINT, UINT_PTR id, DWORD)
{
  auto found = Drivers().find(id);
  if (found != Drivers().end())
    found->second->Tick();
}

BOOL CALLBACK KeepWindow(HWND w, LPARAM list)
{
  reinterpret_cast<std::vector<HWND> *>(list)->push_back(w);
  return TRUE;
}

// This thread's top-level windows, visible or not, top first.
std::vector<HWND> ThreadWindows()
{
  std::vector<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), KeepWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string ClassOf(HWND w)
{
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

// "class \"title\"" of a window, with the program that owns it when that is not this one.
std::string Describe(HWND w)
{
  if (!w)
    return "none";
  DWORD process = 0;
  GetWindowThreadProcessId(w, &process);
  std::string text = ClassOf(w) + " \"" + WindowTitle(w) + "\"";
  if (process != GetCurrentProcessId())
    text += " of process " + std::to_string(process);
  return text;
}

}  // namespace

// The ticks arrive only while this same thread dispatches messages, as a modal loop does, so the
// driver must be made on the thread that makes the call.
DialogDriver::DialogDriver(std::string prefix, std::function<void(void *)> step, int settleTicks,
                           uint32_t limitMs)
    : prefix_(std::move(prefix)), step_(std::move(step)), settleTicks_(settleTicks),
      limitMs_(limitMs), start_(GetTickCount64())
{
  // Without a window SetTimer ignores the id passed in and returns a new one.
  timer_ = SetTimer(nullptr, 0, 50, DriverTick);
  Drivers()[timer_] = this;
}

DialogDriver::~DialogDriver()
{
  KillTimer(nullptr, timer_);
  Drivers().erase(timer_);
  // After GiveUp the test has already failed, so no second failure is added.
  if (!stepped_ && !gaveUp_)
    ADD_FAILURE() << "the call returned before a window titled \"" << prefix_ << "...\" came";
}

void DialogDriver::Tick()
{
  // Checked before busy_ and stepped_, so the limit also ends a step that hangs in a loop of its
  // own or a call that stays open after its step.
  if (GetTickCount64() - start_ > limitMs_) {
    GiveUp();
    return;
  }
  if (busy_ || stepped_)
    return;
  HWND found = nullptr;
  for (HWND w : ThreadWindows())
    if (IsWindowVisible(w) && WindowTitle(w).compare(0, prefix_.size(), prefix_) == 0) {
      found = w;
      break;
    }
  // With settleTicks 3, one window seen on three ticks counts 1, 2, 3 and is driven; seen,
  // missing, seen counts 1, 0, 1. A different matching window starts again at 1.
  seenTicks_ = found && found == seen_ ? seenTicks_ + 1 : found ? 1 : 0;
  seen_ = found;
  if (seenTicks_ < settleTicks_)
    return;
  busy_ = true;  // the step may run loops of its own (menus, boxes) in which the timer ticks
  step_(found);
  busy_ = false;
  stepped_ = true;
}

// Reports once, before anything is closed, so that the message shows the windows as they were. The
// closing is repeated on later ticks, since ending one box may bring up another.
void DialogDriver::GiveUp()
{
  const std::vector<HWND> windows = ThreadWindows();
  if (!gaveUp_) {
    gaveUp_ = true;
    std::string shown;
    for (HWND w : windows)
      if (IsWindowVisible(w))
        shown += "\n  " + Describe(w);
      else if (ClassOf(w) == "#32770")
        shown += "\n  " + Describe(w) + " (not shown yet)";
    ADD_FAILURE() << (stepped_ ? "the call driven in the window titled \""
                               : "no window titled \"")
                  << prefix_ << (stepped_ ? "...\" was still running after " : "...\" came within ")
                  << limitMs_ << " ms; this thread shows:" << (shown.empty() ? " nothing" : shown)
                  << "\n  its active window: " << Describe(GetActiveWindow())
                  << "\n  the foreground window: " << Describe(GetForegroundWindow())
                  << "\nevery dialog of the thread is ended.";
  }
  // Each tick until the call returns: menus closed, dialogs and message boxes ended.
  EndMenu();
  // "#32770" is the window class of standard dialogs and message boxes.
  for (HWND w : windows)
    if (ClassOf(w) == "#32770")
      EndDialog(w, IDCANCEL);
}

// Only the default folder is created here; one named by VELK_SHOTS has to exist already.
void SaveDialogShot(void *window, const std::string &name)
{
  std::string dir = EnvOr("VELK_SHOTS", "");
  if (dir.empty()) {
    dir = BinDir() + "\\shots";
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  SaveWindowShot(window, dir + "\\" + name);
}

// The folder is emptied on entry, so a test's files stay for inspection after it ends, and a
// second call in the same test wipes what the first one left.
std::string ScratchDir()
{
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Parameterized tests have slashes in their names, which would otherwise name subfolders.
  for (char &c : name)
    if (c == '/' || c == '\\')
      c = '_';
  std::string dir = BinDir() + "\\scratch";
  CreateDirectoryA(dir.c_str(), nullptr);
  dir += "\\" + name;
  RemoveTree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

static DWORD WINAPI ThreadTrampoline(LPVOID p)
{
  (*static_cast<std::function<void()> *>(p))();
  return 0;
}

// The new thread gets the address of fn_, so this object must stay alive until the thread has
// ended; the destructor's Join sees to that.
Thread::Thread(std::function<void()> fn, bool suspended) : fn_(std::move(fn))
{
  handle_ = CreateThread(nullptr, 0, ThreadTrampoline, &fn_, suspended ? CREATE_SUSPENDED : 0,
                         nullptr);
}

Thread::~Thread()
{
  Join();
}

void Thread::Resume()
{
  ResumeThread(handle_);
}

// Clearing the handle makes a second call, such as the destructor's, do nothing. A thread still
// suspended never ends, so it needs Resume before this.
void Thread::Join()
{
  if (handle_) {
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

// With 0 ms this only polls. A thread already joined counts as done.
bool Thread::Done(uint32_t ms)
{
  return !handle_ || WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
}

uint32_t RunProcess(const std::string &commandLine, uint32_t timeoutMs)
{
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA takes a writable command line, so it gets a copy.
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0xFFFFFFFFu;
  DWORD code = 0xFFFFFFFFu;
  // On a timeout the child is killed and code keeps its initial 0xFFFFFFFF.
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 0xFFFFFFFFu);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace velktest
