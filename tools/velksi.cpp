// `velksi`: one message box describing the machine (system, processor, mainboard, memory, disk,
// displays and sound devices). Each line is made from values by a function of its own.
#include <windows.h>
#include <mmsystem.h>
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tools/tools.h"
#include "tools/velksi.h"

namespace {

// Appends to a text of a fixed capacity, cutting what does not fit.
struct Text {
  // Borrowed from the caller, not owned. It must already hold a terminated text, because Add finds
  // the place to write with strlen.
  char *text;
  size_t size;
  void Add(const char *piece)
  {
    size_t n = std::strlen(text);
    // At least one free character besides the terminator is needed. With a size of 8 and 7
    // characters present, the text is full and the piece is dropped.
    if (n + 1 < size)
      std::snprintf(text + n, size - n, "%s", piece);
  }
  template <class... A>
  void Format(const char *format, A... args)
  {
    // A single formatted piece is cut at 511 characters, before Add cuts it again to the room left
    // in the text.
    char piece[512];
    std::snprintf(piece, sizeof piece, format, args...);
    Add(piece);
  }
};

constexpr uint32_t kWorkstation = 1;  // VER_NT_WORKSTATION
constexpr uint32_t kArchX64 = 9, kArchItanium = 6;

// Both numbers must match a row. An unlisted version gives an empty name, so the description then
// runs straight on from "Microsoft ". The names end in a blank because the edition follows
// directly.
const char *VersionName(uint32_t major, uint32_t minor, bool workstation)
{
  static const struct {
    uint32_t major, minor;
    const char *workstation, *server;
  } kNames[] = {{10, 0, "Windows 10.0 ", "Windows Server 2016 "},
                {6, 3, "Windows 8.1 ", "Windows Server 2012 R2 "},
                {6, 2, "Windows 8 ", "Windows Server 2012 "},
                {6, 1, "Windows 7 ", "Windows Server 2008 R2 "},
                {6, 0, "Windows Vista ", "Windows Server 2008 "}};
  for (const auto &n : kNames)
    if (n.major == major && n.minor == minor)
      return workstation ? n.workstation : n.server;
  return "";
}

// An unlisted type gives an empty text, which includes the 0 left when GetProductInfo reports
// nothing.
const char *EditionName(uint32_t type)
{
  static const struct {
    uint32_t type;
    const char *name;
  } kEditions[] = {{1, "Ultimate Edition"},
                   {2, "Home Basic Edition"},
                   {3, "Home Premium Edition"},
                   {4, "Enterprise Edition"},
                   {10, "Enterprise Edition"},
                   {6, "Professional"},
                   {16, "Professional"},
                   {7, "Standard Edition"},
                   {8, "Datacenter Edition"},
                   {9, "Small Business Server"},
                   {11, "Starter Edition"},
                   {12, "Datacenter Edition (core installation)"},
                   {13, "Standard Edition (core installation)"},
                   {14, "Enterprise Edition (core installation)"},
                   {15, "Enterprise Edition for Itanium-based Systems"},
                   {17, "Web Server Edition"},
                   {18, "Cluster Server Edition"},
                   {25, "Small Business Server Premium Edition"},
                   {103, "Pro with Media Center"}};
  for (const auto &e : kEditions)
    if (e.type == type)
      return e.name;
  return "";
}

// Names the 5.x systems: minor 0 is Windows 2000, 1 is Windows XP, and 2 is shared by the 2003
// servers and the x64 XP. The last case needs the product type, the architecture and the suite
// bits to tell its members apart.
void DescribeVersion5(const VelkSIOsFacts *f, Text *t)
{
  bool workstation = f->productType == kWorkstation;
  uint32_t suite = f->suiteMask;
  if (f->minor == 2) {
    if (f->r2)
      t->Add("Windows Server 2003 R2, ");
    else if (suite & 0x2000)
      t->Add("Windows Storage Server 2003");
    else if (suite & 0x8000)
      t->Add("Windows Home Server");
    else if (workstation && f->architecture == kArchX64)
      t->Add("Windows XP Professional x64 Edition");
    else
      t->Add("Windows Server 2003, ");
    // The editions below are server editions, so a workstation's name is complete here.
    if (workstation)
      return;
    // On Itanium a mask with neither bit adds no edition at all, unlike the two branches below,
    // which fall back to a standard edition.
    if (f->architecture == kArchItanium) {
      if (suite & 0x80)
        t->Add("Datacenter Edition for Itanium-based Systems");
      else if (suite & 2)
        t->Add("Enterprise Edition for Itanium-based Systems");
    } else if (f->architecture == kArchX64) {
      // The order of the tests decides when several bits are set: a mask of 0x82 has both 0x80 and
      // 2 and is named Datacenter because 0x80 is tested first.
      t->Add(suite & 0x80 ? "Datacenter x64 Edition"
                          : suite & 2 ? "Enterprise x64 Edition" : "Standard x64 Edition");
    } else {
      t->Add(suite & 0x4000 ? "Compute Cluster Edition"
             : suite & 0x80 ? "Datacenter Edition"
             : suite & 2    ? "Enterprise Edition"
             : suite & 0x400 ? "Web Edition"
                             : "Standard Edition");
    }
  } else if (f->minor == 1) {
    t->Add("Windows XP ");
    t->Add(suite & 0x200 ? "Home Edition" : "Professional");
  } else if (f->minor == 0) {
    t->Add("Windows 2000 ");
    if (workstation)
      t->Add("Professional");
    else
      t->Add(suite & 0x80 ? "Datacenter Server" : suite & 2 ? "Advanced Server" : "Server");
  }
}

// A registry text value of HKEY_LOCAL_MACHINE; empty when it is missing.
bool ReadMachineText(const char *key, const char *name, char *dest, DWORD size)
{
  // Set first, so that a key that cannot be opened still leaves a valid empty text for callers
  // that ignore the result.
  dest[0] = 0;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  // One byte is held back for the terminator, since registry text may be stored without one.
  DWORD type = 0, bytes = size - 1;
  // A value that is missing, of another type or too long for the buffer ends as an empty text; it
  // is not shortened to fit.
  if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(dest), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    bytes = 0;
  dest[bytes < size ? bytes : size - 1] = 0;
  RegCloseKey(k);
  // True means that the key was opened, even if the value was missing and dest is empty.
  return true;
}

// Positions of the line producers, from 0 once per process.
uint32_t g_displayDevice, g_displayMode, g_soundDevice;
// The line produced last by each list; an equal line ends that list. Neither these nor the
// positions are reset, so a second report in the same process goes on from where the first stopped
// and does not repeat the devices.
char g_lastDisplay[256], g_lastSound[256];

}  // namespace

// The match is exact: 18363 gives 1909, while a build between or after the listed ones gives 0 and
// VelkSIOsText leaves out its version line.
uint32_t VelkSIReleaseOfBuild(uint32_t build)
{
  static const uint32_t kReleases[][2] = {{10240, 1507}, {10586, 1511}, {14393, 1607},
                                          {15063, 1703}, {16299, 1709}, {17134, 1803},
                                          {17763, 1809}, {18362, 1903}, {18363, 1909}};
  for (const auto &r : kReleases)
    if (r[0] == build)
      return r[1];
  return 0;
}

// Joins the name, edition, service pack, release and build in that order. For a 10.0 workstation
// with edition 4, build 18363, no revision and no display version, the second line reads "Version:
// 1909  (build  18363)".
int VelkSIOsText(const VelkSIOsFacts *f, char *text, size_t size)
{
  // Tested before the first write, as a buffer of size 0 has no room even for the terminator.
  if (size == 0)
    return -1;
  text[0] = 0;
  if (!f->nt || f->major <= 4)
    return -1;
  // Text cuts at this limit, so a larger buffer still receives at most 255 characters.
  Text t = {text, size < 256 ? size : 256};
  t.Add("Microsoft ");
  if (f->major >= 6) {
    t.Add(VersionName(f->major, f->minor, f->productType == kWorkstation));
    if (f->hasProductInfo) {
      t.Add(EditionName(f->edition));
      t.Add(", 64-bit ");
    }
  } else if (f->major == 5) {
    DescribeVersion5(f, &t);
  }
  if (f->servicePack[0])
    t.Format(" %s ", f->servicePack);
  if (f->major >= 10) {
    if (uint32_t release = VelkSIReleaseOfBuild(f->build))
      t.Format("\nVersion: %d  ", int(release));
  }
  // A revision of 0 stands for unknown, so the build is then printed without the dotted part.
  if (f->revision)
    t.Format("(build %s %d.%d)", f->displayVersion, int(f->build), int(f->revision));
  else
    t.Format("(build %s %d)", f->displayVersion, int(f->build));
  return 0;
}

// Returns 1 with all three values set, or 0 with none of them touched. RtlGetVersion is asked
// first because it reports the real version whatever the program's manifest declares.
int VelkSIGetOsVersion(uint32_t *major, uint32_t *minor, uint32_t *build)
{
  typedef LONG(WINAPI * RtlGetVersionFn)(OSVERSIONINFOW *);
  // This takes no reference on the module, so there is nothing to release; ntdll is loaded in
  // every Windows process.
  HMODULE ntdll = GetModuleHandleA("ntdll");
  auto rtl = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                         reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  if (rtl) {
    OSVERSIONINFOW v;
    std::memset(&v, 0, sizeof v);
    // The system call reads this field to learn which structure it was given, so it must be set
    // before the call.
    v.dwOSVersionInfoSize = sizeof v;
    // Zero is the success status. The build goes into the high half and leaves the low half 0,
    // which VelkSIDescribeOs reads as an unknown revision.
    if (rtl(&v) == 0) {
      *major = v.dwMajorVersion;
      *minor = v.dwMinorVersion;
      *build = v.dwBuildNumber << 16;
      return 1;
    }
  }
  // The file version of user32.dll follows the system's.
  DWORD ignored = 0, bytes = GetFileVersionInfoSizeA("user32.dll", &ignored);
  if (!bytes)
    return 0;
  // The block must stay allocated until the fields are copied, because VerQueryValueA returns a
  // pointer into it.
  char *block = static_cast<char *>(PlatAlloc(bytes));
  int ok = 0;
  VS_FIXEDFILEINFO *info = nullptr;
  UINT length = 0;
  if (block && GetFileVersionInfoA("user32.dll", 0, bytes, block) &&
      VerQueryValueA(block, "\\", reinterpret_cast<void **>(&info), &length) && info) {
    *major = HIWORD(info->dwFileVersionMS);
    *minor = LOWORD(info->dwFileVersionMS);
    *build = (HIWORD(info->dwFileVersionLS) << 16) | LOWORD(info->dwFileVersionLS);
    ok = 1;
  }
  PlatFree(block);
  return ok;
}

// Fills a VelkSIOsFacts from the system calls and leaves all wording to VelkSIOsText. Returns -1
// with an empty text if the version cannot be read or is too old to describe.
int VelkSIDescribeOs(char *text, size_t size)
{
  VelkSIOsFacts f;
  std::memset(&f, 0, sizeof f);
  OSVERSIONINFOEXA v;
  std::memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (size)
    text[0] = 0;
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA *>(&v)))
    return -1;
  f.nt = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
  f.major = v.dwMajorVersion;
  f.minor = v.dwMinorVersion;
  // Windows 9x keeps version numbers in the high word, so just the low word is the build.
  f.build = v.dwBuildNumber & 0xFFFF;
  // Windows reports 6.2 to programs that do not declare the later versions.
  if (f.major == 6 && f.minor == 2) {
    uint32_t major, minor, build;
    // A real Windows 8 also comes through here and gets 6.2 back. If the query fails, the values
    // from GetVersionExA stay in use.
    if (VelkSIGetOsVersion(&major, &minor, &build)) {
      f.major = major;
      f.minor = minor;
      f.build = build >> 16;
      f.revision = build & 0xFFFF;
    }
  }
  f.productType = v.wProductType;
  f.suiteMask = v.wSuiteMask;
  f.r2 = GetSystemMetrics(SM_SERVERR2) != 0;
  SYSTEM_INFO si;
  // The native call gives the machine's own architecture even to a 32-bit process on a 64-bit
  // system.
  GetNativeSystemInfo(&si);
  f.architecture = si.wProcessorArchitecture;
  std::snprintf(f.servicePack, sizeof f.servicePack, "%s", v.szCSDVersion);
  typedef BOOL(WINAPI * ProductInfoFn)(DWORD, DWORD, DWORD, DWORD, DWORD *);
  // Looked up at run time, since systems before Windows Vista lack this function and a direct
  // import would keep the program from starting there.
  auto productInfo = reinterpret_cast<ProductInfoFn>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32"), "GetProductInfo")));
  if (productInfo && f.major >= 6) {
    DWORD type = 0;
    productInfo(6, 0, 0, 0, &type);
    f.hasProductInfo = 1;
    f.edition = type;
  }
  // The result can be ignored: a system without this value leaves displayVersion empty.
  ReadMachineText("Software\\Microsoft\\Windows NT\\CurrentVersion", "DisplayVersion",
                  f.displayVersion, sizeof f.displayVersion);
  return VelkSIOsText(&f, text, size);
}

// Both counts are limited to the logical count, which also keeps the subtraction below from
// wrapping under zero. With 8 logical processors, 1 package and 4 core records, the result is 4
// cores and 4 hyperthreads.
VelkSITopology VelkSITopologyFromRecords(uint32_t logical, uint32_t packages, uint32_t cores)
{
  VelkSITopology t;
  t.cpus = logical;
  t.sockets = packages < logical ? packages : logical;
  t.cores = cores < logical ? cores : logical;
  // Each core record is one core; the logical processors beyond them are hyperthreads.
  t.hyperthreads = logical - t.cores;
  return t;
}

// Assumes one socket and two threads per core: 8 logical processors become 4 cores and 4
// hyperthreads. A single processor cannot be halved and stays one core, even with the flag set.
VelkSITopology VelkSITopologyFromCpuid(uint32_t logical, int hyperThreading)
{
  VelkSITopology t = {logical, 1, logical, 0};
  if (hyperThreading && logical / 2) {
    t.cores = logical / 2;
    t.hyperthreads = logical / 2;
  }
  return t;
}

void VelkSITopologyText(const VelkSITopology *t, char *text, size_t size)
{
  // The socket count is named from two upwards, so a count of 0 or 1 gets the short wording.
  if (t->sockets < 2)
    std::snprintf(text, size, "%d CPUs with %d cores and %d hyperthreads", int(t->cpus),
                  int(t->cores), int(t->hyperthreads));
  else
    std::snprintf(text, size, "%d CPUs over %d sockets with %d cores and %d hyperthreads",
                  int(t->cpus), int(t->sockets), int(t->cores), int(t->hyperthreads));
}

int VelkSIDescribeCpuTopology(char *text, size_t size)
{
  static char line[128];  // worked out once per process
  if (!line[0]) {
    SYSTEM_INFO native, own;
    GetNativeSystemInfo(&native);
    GetSystemInfo(&own);
    // The two calls can disagree in a 32-bit process, so the larger count is taken.
    uint32_t logical = native.dwNumberOfProcessors > own.dwNumberOfProcessors
                           ? native.dwNumberOfProcessors
                           : own.dwNumberOfProcessors;
    typedef BOOL(WINAPI * InfoFn)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION *, DWORD *);
    auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("KERNEL32"), "GetLogicalProcessorInformation")));
    VelkSITopology t;
    DWORD bytes = 0;
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION *records = nullptr;
    if (info) {
      // The first call has no buffer and serves to learn the needed size in bytes.
      info(nullptr, &bytes);
      records = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION *>(PlatAlloc(bytes ? bytes : 1));
    }
    // If this second call fails, for instance because the list has outgrown the buffer, the cpuid
    // estimate takes over.
    if (records && info(records, &bytes)) {
      uint32_t packages = 0, cores = 0;
      for (DWORD i = 0; i < bytes / sizeof *records; ++i) {
        packages += records[i].Relationship == RelationProcessorPackage;
        cores += records[i].Relationship == RelationProcessorCore;
      }
      t = VelkSITopologyFromRecords(logical, packages, cores);
    } else {
      // The zeros matter: __get_cpuid leaves its outputs alone when the leaf is unsupported, and
      // bit 28 of d, the hyper-threading flag, then reads as 0.
      unsigned a = 0, b = 0, c = 0, d = 0;
      __get_cpuid(1, &a, &b, &c, &d);
      t = VelkSITopologyFromCpuid(logical, (d >> 28) & 1);
    }
    PlatFree(records);
    VelkSITopologyText(&t, line, sizeof line);
  }
  std::snprintf(text, size, "%s", line);
  return 1;
}

// Returns 0 with "Unknown" when the registry key cannot be opened. Missing values under an
// existing key just leave their part of the line empty.
int VelkSIReadBiosValue(char *text, size_t size)
{
  const char *key = "HARDWARE\\DESCRIPTION\\System\\BIOS";
  char maker[128], product[128], joined[260];
  if (!ReadMachineText(key, "BaseBoardManufacturer", maker, sizeof maker)) {
    std::snprintf(text, size, "Mainboard: Unknown");
    return 0;
  }
  ReadMachineText(key, "BaseBoardProduct", product, sizeof product);
  std::snprintf(joined, sizeof joined, "%s %s", maker, product);
  VelkSICollapseSpaces(joined);
  std::snprintf(text, size, "Mainboard: %s", joined);
  return 1;
}

// Makes one line per call and returns 1, or 0 when nothing is left. The global positions carry the
// progress between calls, and ~0u marks a finished phase.
int VelkSIDescribeDisplays(char *text, size_t size)
{
  // First the adapters' names, then each device's current mode.
  while (g_displayDevice != ~0u) {
    DISPLAY_DEVICEA d;
    std::memset(&d, 0, sizeof d);
    d.cb = sizeof d;
    char line[256];
    bool ok = EnumDisplayDevicesA(nullptr, g_displayDevice, &d, 0);
    if (ok) {
      std::snprintf(line, sizeof line, "Display device: %s", d.DeviceString);
      VelkSICollapseSpaces(line);
    }
    // One graphics card often appears as several devices with the same name, so a repeated line
    // ends this phase. For the names A, A, B just A is listed.
    if (!ok || std::strcmp(line, g_lastDisplay) == 0) {
      g_displayDevice = ~0u;
      break;
    }
    std::snprintf(g_lastDisplay, sizeof g_lastDisplay, "%s", line);
    ++g_displayDevice;
    std::snprintf(text, size, "%s", line);
    return 1;
  }
  if (g_displayMode == ~0u)
    return 0;
  DISPLAY_DEVICEA d;
  std::memset(&d, 0, sizeof d);
  d.cb = sizeof d;
  DEVMODEA mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  // The phase ends at the first device without a current mode, and devices after it are not asked.
  if (!EnumDisplayDevicesA(nullptr, g_displayMode, &d, 0) ||
      !EnumDisplaySettingsA(d.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) {
    g_displayMode = ~0u;
    return 0;
  }
  // Advanced before printing, so that device 0 is shown as "Display 1".
  ++g_displayMode;
  std::snprintf(text, size, "Display %d resolution: %i x %i with %li-bit color", int(g_displayMode),
                int(mode.dmPelsWidth), int(mode.dmPelsHeight), long(mode.dmBitsPerPel));
  return 1;
}

// Works like VelkSIDescribeDisplays, one line per call. A position of ~0u is not below any device
// count, so a finished list stays finished.
int VelkSIDescribeAudio(char *text, size_t size)
{
  if (g_soundDevice >= waveOutGetNumDevs())
    return 0;
  WAVEOUTCAPSA caps;
  std::memset(&caps, 0, sizeof caps);
  if (waveOutGetDevCapsA(g_soundDevice, &caps, sizeof caps) != MMSYSERR_NOERROR) {
    g_soundDevice = ~0u;
    return 0;
  }
  char line[256];
  // The high byte is the major and the low byte the minor version: 0x0A00 prints as 10.0.
  std::snprintf(line, sizeof line, "Audio device: %s %i.%i", caps.szPname,
                int((caps.vDriverVersion >> 8) & 0xFF), int(caps.vDriverVersion & 0xFF));
  VelkSICollapseSpaces(line);
  if (std::strcmp(line, g_lastSound) == 0) {
    g_soundDevice = ~0u;
    return 0;
  }
  std::snprintf(g_lastSound, sizeof g_lastSound, "%s", line);
  ++g_soundDevice;
  std::snprintf(text, size, "%s", line);
  return 1;
}

// Works in place, which is possible because out cannot overtake p. "a  b " becomes "a b", a text
// of blanks becomes empty, and a leading run shrinks to one blank. Tabs are kept.
void VelkSICollapseSpaces(char *text)
{
  char *out = text;
  for (const char *p = text; *p; ++p)
    if (!(*p == ' ' && (p[1] == ' ' || p[1] == 0)))
      *out++ = *p;
  *out = 0;
}

// The rotating buffers let one printf call use several results. A result is overwritten by the
// sixteenth call after it, and the counter has no lock for use from several threads.
const char *VelkSIFormatMegabytes(int64_t number)
{
  static char buffers[16][32];
  static uint32_t next;
  char *out = buffers[next++ & 15];
  // Negating as unsigned also works for the smallest int64_t, whose positive value does not fit
  // the signed type.
  uint64_t magnitude = number < 0 ? 0 - uint64_t(number) : uint64_t(number);
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
  char *p = out;
  if (number < 0)
    *p++ = '-';
  for (int i = 0; i < n; ++i) {
    // A comma goes in where the digits still to come are a multiple of three: with seven digits
    // that is before the second and the fifth, as in 1,234,567.
    if (i && (n - i) % 3 == 0)
      *p++ = ',';
    *p++ = digits[i];
  }
  *p = 0;
  return out;
}

// Writes the sections in a fixed order through Text, so a small buffer loses the end of the
// report.
void VelkSIBuildReport(char *text, size_t size)
{
  Text t = {text, size};
  if (size)
    text[0] = 0;
  char line[512];
  if (VelkSIDescribeOs(line, 256) >= 0)
    t.Format("%s\n", line);
  const char *cpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  for (const char *name : {"ProcessorNameString", "Identifier"}) {
    ReadMachineText(cpuKey, name, line, sizeof line);
    VelkSICollapseSpaces(line);
    // A value that is missing or blank adds no line.
    if (line[0])
      t.Format("%s\n", line);
  }
  VelkSIDescribeCpuTopology(line, sizeof line);
  t.Format("%s\n", line);
  VelkSIReadBiosValue(line, sizeof line);
  t.Format("%s\n", line);
  MEMORYSTATUSEX memory;
  std::memset(&memory, 0, sizeof memory);
  memory.dwLength = sizeof memory;
  GlobalMemoryStatusEx(&memory);
  // A shift by 20 turns bytes into megabytes: 17179869184 bytes become 16384, shown as "16,384".
  // Both results stay valid in one call thanks to the rotating buffers.
  t.Format("Physical memory: %s MB  Total memory: %s MB\n",
           VelkSIFormatMegabytes(int64_t(memory.ullTotalPhys >> 20)),
           VelkSIFormatMegabytes(int64_t(memory.ullTotalPageFile >> 20)));
  ULARGE_INTEGER available, total, free;
  // A null path means the disk of the current directory. The available figure is what the calling
  // user may use, which quotas can make smaller than the free space.
  if (GetDiskFreeSpaceExA(nullptr, &available, &total, &free))
    t.Format("Space on current disk: %s MB Available: %s MB\n",
             VelkSIFormatMegabytes(int64_t(total.QuadPart >> 20)),
             VelkSIFormatMegabytes(int64_t(available.QuadPart >> 20)));
  while (VelkSIDescribeDisplays(line, sizeof line))
    t.Format("%s\n", line);
  while (VelkSIDescribeAudio(line, sizeof line))
    t.Format("%s\n", line);
}

int32_t VelkSIMain(HINSTANCE__ *, HINSTANCE__ *, char *commandLine, int)
{
  // Comes before the message box, as DPI awareness has to be set before a process creates windows.
  UtilSetDpiAware();
  char line[512];
  std::snprintf(line, sizeof line, "%s", commandLine ? commandLine : "");
  intptr_t owner = 0;
  // "/#" followed by a decimal number names the owner window's handle. Without a digit after it
  // the owner stays 0 and the box has none.
  const char *p = std::strstr(line, "/#");
  if (p && p[2] >= '0' && p[2] <= '9')
    owner = intptr_t(std::strtoll(p + 2, nullptr, 10));
  static char report[8192];
  VelkSIBuildReport(report, sizeof report);
  ToolMessageBox(reinterpret_cast<HWND>(owner), report, "Velk System Info...",
                 MB_OK | MB_ICONINFORMATION);
  return 1;
}
