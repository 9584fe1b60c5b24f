// Helpers shared by the test executables.
#include "testsupport.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace velktest {

static std::string EnvOr(const char *name, const std::string &fallback)
{
  const char *v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string MediaPath(const std::string &relative)
{
  std::string root = EnvOr("VELK_TESTMEDIA", "");
  if (root.empty())
    return "";
  std::string path = root + "/" + relative;
  DWORD attr = GetFileAttributesA(path.c_str());
  return attr == INVALID_FILE_ATTRIBUTES ? "" : path;
}

std::string BinDir()
{
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string path(module, n);
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

static void RemoveTree(const std::string &dir)
{
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..")
        continue;
      std::string full = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full);
      else {
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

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
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD size = DWORD((width * 3 + 3) & ~3) * DWORD(height);
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4d42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    if (bits)
      std::fwrite(bits, 1, size, f);
    std::fclose(f);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

std::string ScratchDir()
{
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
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

void Thread::Join()
{
  if (handle_) {
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

bool Thread::Done(uint32_t ms)
{
  return !handle_ || WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
}

uint32_t RunProcess(const std::string &commandLine, uint32_t timeoutMs)
{
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0xFFFFFFFFu;
  DWORD code = 0xFFFFFFFFu;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 0xFFFFFFFFu);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace velktest
