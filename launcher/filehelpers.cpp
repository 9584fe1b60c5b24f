// The launcher's file helpers: names of a selection, file kinds, output names, the pickers, and
// the detection of numbered sequences.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "zarvo/features.h"

// Works out what the selected files are and how they and their outputs are named. A selection is a
// line of quoted names that LauncherNextToken takes apart; names without a folder belong to the
// folder in the launcher's settings, which the pickers make current again when they close.
// LauncherGetFileKind judges a file by its first four bytes or, for a program, by those at the
// offset found in its resources, and leaves that offset in this record until the next call. The
// sequence functions look for neighbouring numbers by opening files on disk, and give back a
// pattern with question marks and its range.
LauncherStubRecord g_launcherLastStub;

namespace {

const char kSection[] = "Velkstudio";
const char *LauncherPath() { return g_launcher.settings ? g_launcher.settings->path : ""; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == '\\' || c == ':'; }
// Sequence numbers are found in 64 bits (folder digits stand in front of the frame number) and
// reported in 32: a number of the result past kMaxNumber is no sequence number.
constexpr uint64_t kMaxNumber = 0x7fffffff;
// Eighteen nines. One more digit still fits in 64 bits, so a number can be tested after a digit is
// added instead of before.
constexpr uint64_t kMaxProbe = 999999999999999999ull;

struct OutputKind {
  const char *extension;
  const char *filter;  // label, patterns, then "All files"; double-NUL ended
};
#define VELK_ALL_FILES "All files (*.*)\0*.*\0"
// A kind is the index into this table, so the order must follow the LAUNCHER_OUT constants. The
// null that ends each literal is the second one that closes the filter.
const OutputKind kOutputKinds[LAUNCHER_OUT_COUNT] = {
    {"zrv", "Zarvo Video files (*.zv2;*.zrv)\0*.zv2;*.zrv\0" VELK_ALL_FILES},
    {"drs", "Drosset Video files (*.drs)\0*.drs\0" VELK_ALL_FILES},
    {"lst", "List files (*.lst)\0*.lst;*.list\0" VELK_ALL_FILES},
    {"avi", "AVI files (*.avi)\0*.avi\0" VELK_ALL_FILES},
    {"wav", "WAV files (*.wav)\0*.wav\0" VELK_ALL_FILES},
    {"mp4", "MP4 files (*.mp4)\0*.mp4\0" VELK_ALL_FILES},
    {"bmp", "BMP files (*.bmp)\0*.bmp\0" VELK_ALL_FILES},
    {"gif", "GIF files (*.gif)\0*.gif\0" VELK_ALL_FILES},
    {"jpg", "JPG files (*.jpg)\0*.jpg\0" VELK_ALL_FILES},
    {"tga", "TGA files (*.tga)\0*.tga\0" VELK_ALL_FILES},
    {"tif", "TIFF files (*.tif*)\0*.tif;*.tiff\0" VELK_ALL_FILES},
    {"exr", "EXR files (*.exr)\0*.exr\0" VELK_ALL_FILES},
    {"png", "PNG files (*.png)\0*.png\0" VELK_ALL_FILES},
    {"exe", "EXE files (*.exe)\0*.exe\0" VELK_ALL_FILES},
    {"scr", "Screen savers (*.scr)\0*.scr\0" VELK_ALL_FILES},
    {"", nullptr},
    {"zv2", "Zarvo Video files (*.zv2;*.zrv)\0*.zv2;*.zrv\0" VELK_ALL_FILES},
};
#undef VELK_ALL_FILES

// A name of the selection as a path: relative names are taken in the launcher folder.
std::string InFolder(const std::string &name)
{
  const char *path = LauncherPath();
  // Names with a drive or a network path are complete already, and one that starts with a single
  // backslash is left alone too. With the folder "C:\v", "x.avi" becomes "C:\v\x.avi".
  bool rooted = name.size() >= 2 && (name[1] == ':' || (name[0] == '\\' && name[1] == '\\'));
  if (!path[0] || rooted || (!name.empty() && name[0] == '\\'))
    return name;
  std::string full = path;
  if (full.back() != '\\' && full.back() != ':')
    full += '\\';
  return full + name;
}

bool EndsWithNoCase(const std::string &text, const char *tail)
{
  size_t n = std::strlen(tail);
  return text.size() >= n && _stricmp(text.c_str() + text.size() - n, tail) == 0;
}

// Reads the text a program carries in its resources into g_launcherLastStub. If a step fails, the
// record keeps the empty values its caller set.
void ReadStub(const std::string &path)
{
  // Mapping the file as data gives access to its resources without running any of its code.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module)
    return;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(6));
  if (!resource)
    resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(6));
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void *bytes = loaded ? LockResource(loaded) : nullptr;
  if (bytes) {
    // The text is counted in 16-bit units, so an odd last byte is dropped. The copy gives the
    // parser properly aligned units.
    size_t units = SizeofResource(module, resource) / 2;
    std::vector<uint16_t> copy(units);
    std::memcpy(copy.data(), bytes, units * 2);
    LauncherParseStubText(copy.data(), units, &g_launcherLastStub.videoOffset,
                          g_launcherLastStub.switches, sizeof g_launcherLastStub.switches);
  }
  FreeLibrary(module);
}

// The bytes are put together with the first one lowest, as a little-endian file stores them. The
// test for "ZRV" has to follow the two generation tests: it takes what they did not recognise,
// tells the user, and returns a kind of its own.
int32_t KindOfMagic(const uint8_t *b, uint32_t flags, HWND__ *owner)
{
  uint32_t magic = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  if (ZarvoIsGen1Magic(magic))
    return LAUNCHER_KIND_ZARVO;
  if (ZarvoIsGen2Magic(magic))
    return flags & LAUNCHER_KIND_TELL_GEN2 ? LAUNCHER_KIND_ZARVO2 : LAUNCHER_KIND_ZARVO;
  if (std::memcmp(b, "ZRV", 3) == 0) {
    LauncherNotice(owner, "This Zarvo file uses an old or beta Zarvo file format - please "
                          "re-Zarvo the original video file.");
    return LAUNCHER_KIND_OLD_FORMAT;
  }
  if (std::memcmp(b, "DRS2", 4) == 0 || std::memcmp(b, "DRS4", 4) == 0)
    return LAUNCHER_KIND_DROSSET;
  return LAUNCHER_KIND_OTHER;
}

}  // namespace

// Pairs of label and patterns; the pickers' filter index counts these pairs from 1, so a pair put
// in between shifts the callers' numbers. The literal's own null closes the list.
const char kLauncherMediaFilter[] =
    "All media files (*.zv2;*.zrv;*.drs;*.exe;*.scr;*.lst;*.olst;*.raw;*.avi;*.mov;*.qt*;*.bmp;"
    "*.gif;*.tga;*.tif*;*.png;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;*.mjpeg;"
    "*.rla;*.exr;*.mkv;*.m4v;*.ts;*.m2ts;*.wav;*.mp3;*.wma;*.aac;*.m4a;*.flac)\0"
    "*.zv2;*.zrv;*.drs;*.exe;*.scr;*.lst;*.olst;*.raw;*.avi;*.mov;*.qt*;*.bmp;*.gif;*.tga;*.tif*;"
    "*.png;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;*.mjpeg;*.rla;*.exr;*.mkv;"
    "*.m4v;*.ts;*.m2ts;*.wav;*.mp3;*.wma;*.aac;*.m4a;*.flac\0"
    "All graphics files (*.zv2;*.zrv;*.drs;*.exe;*.scr;*.lst;*.olst;*.raw;*.avi;*.mov;*.qt*;"
    "*.bmp;*.gif;*.tga;*.tif*;*.png;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;"
    "*.mjpeg;*.rla;*.exr;*.mkv;*.m4v;*.ts;*.m2ts)\0"
    "*.zv2;*.zrv;*.drs;*.exe;*.scr;*.lst;*.olst;*.raw;*.avi;*.mov;*.qt*;*.bmp;*.gif;*.tga;*.tif*;"
    "*.png;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;*.mjpeg;*.rla;*.exr;*.mkv;"
    "*.m4v;*.ts;*.m2ts\0"
    "All sound files (*.wav;*.mp3;*.wma;*.aac;*.m4a;*.flac)\0*.wav;*.mp3;*.wma;*.aac;*.m4a;*.flac\0"
    "All Velk files (*.zv2;*.zrv;*.drs;*.exe;*.scr;*.lst;*.olst;*.raw)\0"
    "*.zv2;*.zrv;*.drs;*.exe;*.scr;*.lst;*.olst;*.raw\0"
    "SRT subtitle files (*.srt)\0*.srt\0"
    "All files (*.*)\0*.*\0";

// An unknown kind gives an empty string and not null, so the result can be appended or tested
// without a check.
const char *LauncherOutputExtension(int32_t kind)
{
  return kind >= 0 && kind < LAUNCHER_OUT_COUNT ? kOutputKinds[kind].extension : "";
}

const char *LauncherOutputFilter(int32_t kind)
{
  return kind >= 0 && kind < LAUNCHER_OUT_COUNT ? kOutputKinds[kind].filter : nullptr;
}

// Splits the text into a file offset and switches. "/v8:1234~~" loses its tildes, gives offset
// 1234 and leaves "/v8". Units whose low byte is zero are skipped, and of the others just the low
// byte is kept.
void LauncherParseStubText(const uint16_t *units, size_t count, int32_t *offset, char *switches,
                           size_t switchesSize)
{
  if (count > 1023)
    count = 1023;
  std::string text;
  for (size_t i = 0; i < count; ++i)
    if (units[i] & 0xff)
      text += char(units[i] & 0xff);
  while (!text.empty() && text.back() == '~')
    text.pop_back();
  *offset = 0;
  // The first colon with a digit behind it gives the offset. Later ones are ignored here, but are
  // still taken out of the switches below.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == ':' && IsDigit(text[i + 1])) {
      uint64_t v = 0;
      // Adding digits stops once the value is past kMaxNumber, so a long run of digits cannot
      // overflow it.
      for (size_t j = i + 1; j < text.size() && IsDigit(text[j]) && v <= kMaxNumber; ++j)
        v = v * 10 + uint64_t(text[j] - '0');
      // An offset past what the record holds is no offset.
      *offset = v <= kMaxNumber ? int32_t(v) : 0;
      break;
    }
  std::string rest = LauncherRemoveCharDigits(':', text.c_str());
  // Longer switches are cut to the buffer or to 255 characters, whichever is less, and the
  // terminator still fits. A size of 0 writes nothing, as the subtraction would wrap around.
  if (switchesSize) {
    size_t n = rest.size() < switchesSize - 1 ? rest.size() : switchesSize - 1;
    if (n > 255)
      n = 255;
    std::memcpy(switches, rest.data(), n);
    switches[n] = 0;
  }
}

// Looks at the first name of the line alone. The stub record is cleared first, so that an ordinary
// file is read from its start and no values of the previous file remain. A file that cannot be
// opened, or is too short, counts as the other kind.
int32_t LauncherGetFileKind(const char *name, uint32_t flags)
{
  g_launcherLastStub.videoOffset = 0;
  g_launcherLastStub.switches[0] = 0;
  std::string first;
  LauncherNextToken(&first, name);
  if (first.empty())
    return LAUNCHER_KIND_OTHER;
  std::string path = InFolder(first);
  if ((flags & LAUNCHER_KIND_LOOK_INSIDE) &&
      (EndsWithNoCase(path, ".exe") || EndsWithNoCase(path, ".scr")))
    ReadStub(path);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return LAUNCHER_KIND_OTHER;
  uint8_t bytes[4];
  DWORD got = 0;
  LARGE_INTEGER at;
  at.QuadPart = g_launcherLastStub.videoOffset;
  // For a program the four bytes are read where its video starts; with no offset found they are
  // its own first bytes.
  bool read = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
              ReadFile(file, bytes, 4, &got, nullptr) && got == 4;
  CloseHandle(file);
  return read ? KindOfMagic(bytes, flags, g_launcher.frame) : LAUNCHER_KIND_OTHER;
}

// Takes one name off the line and returns where the next one starts, or null when none follows.
// From "a b.avi" "c.avi" in quotes it takes a b.avi and returns the second quoted name. Text
// without a leading quote is one name up to the end, blanks included, and so is a quoted one that
// is not closed.
const char *LauncherNextToken(std::string *dest, const char *text)
{
  dest->clear();
  if (!text)
    return nullptr;
  // The lower bound stops at the terminator and keeps characters above 127, which are negative in
  // a signed char, from counting as blanks.
  while (*text >= 1 && *text <= 32)
    ++text;
  if (!*text)
    return nullptr;
  const char *end;
  if (*text == '"') {
    ++text;
    end = std::strchr(text, '"');
    if (!end)
      end = text + std::strlen(text);
    dest->assign(text, end);
    if (*end)
      ++end;
  } else {
    end = text + std::strlen(text);
    dest->assign(text, end);
  }
  // Blanks after the name are skipped as well, so that a non-null result really means another
  // name; LauncherCheckSelection relies on that.
  while (*end >= 1 && *end <= 32)
    ++end;
  return *end ? end : nullptr;
}

// Returns 1 when the caller can go on. The batch answer is written only after Yes, so the caller
// has to set it to 0 beforehand.
int LauncherCheckSelection(std::string *first, const char *selection, int *batchAnswer)
{
  const char *next = LauncherNextToken(first, selection);
  HWND owner = g_launcher.frame;
  if (first->empty()) {
    LauncherNotice(owner, "You haven't highlighted a file.");
    return 0;
  }
  if (!next)
    return 1;
  if (batchAnswer) {
    int answer = ToolMessageBox(owner,
                                "You have selected multiple files, do you want to batch process "
                                "them one by one into separate output files?",
                                "Batch process?", MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES) {
      *batchAnswer = 1;
      return 1;
    }
    // No falls through to the notice, since several files cannot be handled as one; Cancel ends
    // without a message.
    if (answer == IDCANCEL)
      return 0;
  }
  LauncherNotice(owner, "You must only highlight a single file. If you want to process all of "
                        "the selected files into one output file, then create a list file first.");
  return 0;
}

// Takes the dialog's result for several files, which is the folder, a null, then the names with a
// null after each and one more at the end. Files in "C:\v" become "C:\v\a.avi" and so on, each
// quoted; if that is the launcher folder, the names go without it.
std::string LauncherJoinSelection(const char *result)
{
  std::string folder = result;
  bool bare = _stricmp(folder.c_str(), LauncherPath()) == 0;
  if (!bare && !folder.empty() && folder.back() != ':' && folder.back() != '\\')
    folder += '\\';
  std::string line;
  for (const char *name = result + std::strlen(result) + 1; *name; name += std::strlen(name) + 1)
    line += '"' + (bare ? std::string() : folder) + name + "\" ";
  return line;
}

// The filter index also carries the flag for picking several files, so the two are taken apart
// here. The destination changes only when something was chosen.
int LauncherChooseInputFiles(std::string *dest, uint32_t filterIndex, const char *title,
                             HWND__ *owner)
{
  // The buffer starts zeroed because the dialog takes its content as the first proposal.
  std::vector<char> result(8192, 0);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kLauncherMediaFilter;
  ofn.nFilterIndex = filterIndex & ~LAUNCHER_PICK_MULTI;
  ofn.lpstrFile = result.data();
  ofn.nMaxFile = DWORD(result.size());
  ofn.lpstrInitialDir = LauncherPath()[0] ? LauncherPath() : nullptr;
  ofn.lpstrTitle = title;
  ofn.lpstrDefExt = "zrv";
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER |
              OFN_LONGNAMES | OFN_ENABLESIZING;
  if (filterIndex & LAUNCHER_PICK_MULTI)
    ofn.Flags |= OFN_ALLOWMULTISELECT;
  int chosen = GetOpenFileNameA(&ofn) ? 1 : 0;
  if (chosen) {
    // With several files a null separates the folder from the first name, whereas a single file
    // has its path separator there.
    bool several = ofn.nFileOffset > 0 && result[ofn.nFileOffset - 1] == 0;
    *dest = several ? LauncherJoinSelection(result.data())
                    : LauncherRelativeToFolder(result.data(), LauncherPath());
  }
  // The dialog may change the current directory, even when cancelled, and the relative names
  // depend on it.
  if (LauncherPath()[0])
    SetCurrentDirectoryA(LauncherPath());
  return chosen;
}

// The name is both proposal and result. Its buffer must hold at least 256 bytes, because the local
// buffer is copied back whole.
int LauncherChooseOutputFile(char *name, int32_t kind, const char *title, HWND__ *owner)
{
  std::string proposed = LauncherReplaceExtension(name, LauncherOutputExtension(kind));
  // A proposal equal to the given name would invite writing over that file, so "New_" goes in
  // front of its file name.
  if (proposed == name)
    proposed.insert(LauncherFileNameOffset(proposed.c_str()), "New_");
  char buffer[256];
  // A proposal that is too long is dropped, since a cut one would name a different file.
  std::snprintf(buffer, sizeof buffer, "%s", proposed.size() < sizeof buffer ? proposed.c_str() : "");
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = LauncherOutputFilter(kind);
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = sizeof buffer;
  ofn.lpstrInitialDir = LauncherPath()[0] ? LauncherPath() : nullptr;
  ofn.lpstrTitle = title;
  ofn.lpstrDefExt = LauncherOutputExtension(kind)[0] ? LauncherOutputExtension(kind) : nullptr;
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
              OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
  int chosen = GetSaveFileNameA(&ofn) ? 1 : 0;
  if (chosen)
    std::memcpy(name, buffer, sizeof buffer);
  if (LauncherPath()[0])
    SetCurrentDirectoryA(LauncherPath());
  return chosen;
}

// The path must have room for MAX_PATH bytes and stays as it was unless a folder was chosen.
int LauncherBrowseFolder(char *path, const char *title, HWND__ *owner)
{
  BROWSEINFOA info = {};
  info.hwndOwner = owner;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&info);
  int chosen = 0;
  if (list) {
    char chosenPath[MAX_PATH];
    if (SHGetPathFromIDListA(list, chosenPath)) {
      std::memcpy(path, chosenPath, MAX_PATH);
      chosen = 1;
    }
    // The shell allocates the list and the caller has to free it, also when it could not be turned
    // into a path.
    CoTaskMemFree(list);
  }
  if (LauncherPath()[0])
    SetCurrentDirectoryA(LauncherPath());
  return chosen;
}

// Gives the position after the last separator: 5 for "C:\v\a.avi", 0 without a separator, and the
// full length for a name that ends in one.
size_t LauncherFileNameOffset(const char *name)
{
  size_t at = 0;
  for (size_t i = 0; name[i]; ++i)
    if (IsSeparator(name[i]))
      at = i + 1;
  return at;
}

// Gives the position of the last dot in the file name, or the length without one, so the result
// can serve as a cutting point in either case. Dots in folder names do not count: "C:\v.1\film"
// gives 11.
size_t LauncherFindExtension(const char *name)
{
  size_t start = LauncherFileNameOffset(name);
  const char *dot = std::strrchr(name + start, '.');
  return dot ? size_t(dot - name) : std::strlen(name);
}

std::string LauncherReplaceExtension(const std::string &name, const char *extension)
{
  size_t dot = LauncherFindExtension(name.c_str());
  return name.substr(0, dot) + '.' + extension;
}

std::string LauncherMakeOutputName(const std::string &name, int32_t kind)
{
  std::string out;
  for (char c : LauncherReplaceExtension(name, LauncherOutputExtension(kind)))
    if (c != '?')
      out += c;
  if (_stricmp(out.c_str(), name.c_str()) == 0) {
    out = name;
    out.insert(LauncherFileNameOffset(out.c_str()), "New_");
  }
  return out;
}

// Quotes for spaces alone and does not look at other characters; LauncherQuoteName is the strict
// one.
size_t LauncherQuoteIfSpaces(std::string *dest, const char *name)
{
  *dest = std::strchr(name, ' ') ? '"' + std::string(name) + '"' : std::string(name);
  return dest->size();
}

// Takes the folder off a path that lies directly in it: "C:\v\a.avi" with "C:\v" gives "a.avi".
// The folder may be written with or without its last backslash, hence the two comparisons. A file
// in a subfolder keeps its whole path.
std::string LauncherRelativeToFolder(const char *path, const char *folder)
{
  size_t cut = LauncherFileNameOffset(path);
  std::string part(path, cut);
  if (!part.empty() && part.back() == '\\')
    part.pop_back();
  std::string slashed = part;
  if (!slashed.empty() && slashed.back() != ':' && slashed.back() != '\\')
    slashed += '\\';
  if (_stricmp(part.c_str(), folder) == 0 || _stricmp(slashed.c_str(), folder) == 0)
    return path + cut;
  return path;
}

// Takes out the character wherever it stands, together with the digits right behind it: for a
// colon, "/v8:1234" becomes "/v8".
std::string LauncherRemoveCharDigits(char c, const char *text)
{
  std::string out;
  for (const char *p = text; *p;) {
    if (*p == c) {
      for (++p; IsDigit(*p); ++p) {
      }
    } else {
      out += *p++;
    }
  }
  return out;
}

void LauncherStripTrailingQuote(char *text)
{
  size_t n = std::strlen(text);
  if (n && text[n - 1] == '"')
    text[n - 1] = 0;
}

std::string LauncherFillDigits(const char *pattern, uint64_t number)
{
  std::string out = pattern;
  size_t leftmost = std::string::npos;
  for (size_t i = out.size(); i-- > 0;)
    if (out[i] == '?') {
      out[i] = char('0' + number % 10);
      number /= 10;
      leftmost = i;
    }
  if (leftmost != std::string::npos && number) {
    std::string more;
    for (; number; number /= 10)
      more.insert(more.begin(), char('0' + number % 10));
    out.insert(leftmost, more);
  }
  return out;
}

// Tests by opening for reading, so a file that cannot be opened counts as missing, and so does a
// folder.
int LauncherFileExists(const char *name)
{
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  CloseHandle(file);
  return 1;
}

namespace {

bool Exists(const std::string &pattern, uint64_t number)
{
  return LauncherFileExists(LauncherFillDigits(pattern.c_str(), number).c_str()) != 0;
}

// The smallest number below v whose file exists without a gap, and the largest above it.
uint64_t ProbeDown(const std::string &pattern, uint64_t v)
{
  // The start value itself is not tested, and the test for 0 keeps v - 1 from wrapping around.
  while (v > 0 && Exists(pattern, v - 1))
    --v;
  return v;
}

uint64_t ProbeUp(const std::string &pattern, uint64_t v)
{
  while (v < kMaxProbe && Exists(pattern, v + 1))
    ++v;
  return v;
}

uint64_t Power10(size_t i)
{
  uint64_t p = 1;
  while (i--)
    p *= 10;
  return p;
}

std::string SequenceName(const std::string &pattern, uint64_t first, uint64_t last)
{
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "*%i-%i", int(first), int(last));
  return pattern + numbers;
}

}  // namespace

int LauncherDetectSequence(std::string *dest, int32_t *first, int32_t *last, const char *name)
{
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  const std::string text = name;
  if (text.size() >= 512)
    return 0;
  size_t digits = 0;
  for (char c : text)
    digits += IsDigit(c);
  for (size_t k = digits; k >= 1; --k) {
    // The first k digits of the name, wherever they stand, become the number.
    std::string p = text;
    uint64_t v = 0;
    size_t taken = 0;
    for (size_t i = 0; i < p.size() && taken < k; ++i)
      if (IsDigit(p[i])) {
        if (v <= kMaxProbe)
          v = v * 10 + uint64_t(p[i] - '0');
        p[i] = '?';
        ++taken;
      }
    if (v > kMaxProbe)
      continue;
    uint64_t f = ProbeDown(p, v), l = ProbeUp(p, v);
    // No neighbour on either side means no sequence with these digits, so the next round tries one
    // digit fewer.
    if (f == l)
      continue;
    // Leading digits that all members share go back into the pattern.
    std::vector<size_t> marks;
    for (size_t i = p.size(); i-- > 0;)
      if (p[i] == '?')
        marks.push_back(i);
    // Looks for the fewest last digits that change within the run. For 2001 to 2020, 200 and 202
    // differ after one digit, but 20 and 20 agree after two: two marks stay, the others get their
    // old digits back, and the range becomes 1 to 20.
    for (size_t i = 1; i <= marks.size(); ++i) {
      // Past 18 places both numbers round down to 0 (and 10^i would not fit).
      uint64_t scale = i <= 18 ? Power10(i) : 0;
      if (scale == 0 || f / scale == l / scale) {
        for (size_t j = i; j < marks.size(); ++j)
          p[marks[j]] = text[marks[j]];
        if (scale) {
          f %= scale;
          l %= scale;
        }
        break;
      }
    }
    // Unpadded numbering: a shorter pattern that reaches further down.
    while (f % 10 == 0) {
      size_t q = p.rfind('?');
      if (q == std::string::npos || q == 0)
        break;
      std::string a = p;
      uint64_t f2 = f, l2 = l;
      if (p[q - 1] == '0') {
        size_t z = 0;
        while (q - 1 - z > 0 && p[q - 2 - z] == '0')
          ++z;
        ++z;  // the run of literal zeros before q
        if (q - z > 0) {
          size_t at = q - z - 1;
          char d = p[at];
          // Zeros this many would put the number past what a sequence counts.
          if (d >= '1' && d <= '9' && z + 1 < 10) {
            for (size_t i = at; i < q; ++i)
              a[i] = '?';
            uint64_t add = uint64_t(d - '0') * Power10(z + 1);
            f2 = f + add;
            l2 = l + add;
          }
        }
      }
      if (a[q - 1] != '?' || f2 > kMaxProbe)
        break;
      a.erase(q - 1, 1);
      uint64_t g = ProbeDown(a, f2);
      // Nothing was found under the shorter pattern, so the longer one is kept.
      if (g == f2)
        break;
      p = a;
      f = g;
      l = l2;
    }
    // Numbers that outgrow their digits run on past the nines.
    for (uint64_t nines = 9; nines <= 999999; nines = nines * 10 + 9)
      if (l == nines) {
        l = ProbeUp(p, l);
        break;
      }
    // The range is handed out in 32 bits; a larger one is given up in favour of fewer digits.
    if (l > kMaxNumber)
      continue;
    *dest = SequenceName(p, f, l);
    *first = int32_t(f);
    *last = int32_t(l);
    return 1;
  }
  return 0;
}

// Uses the first run of digits in the name as the number and keeps its width. Names in rest that
// turn up while probing have their places added to marked. That can happen even when 0 is
// returned, so the marks count only together with a result of 1.
int LauncherDetectSequenceByPattern(std::string *dest, int32_t *first, int32_t *last,
                                    const char *name, const char *rest,
                                    std::vector<LauncherSelectionMark> *marked)
{
  const std::string text = name;
  size_t start = 0;
  while (start < text.size() && !IsDigit(text[start]))
    ++start;
  if (start >= text.size() || start >= 512)
    return 0;
  size_t end = start;
  uint64_t v = 0;
  for (; end < text.size() && IsDigit(text[end]); ++end)
    if (v <= kMaxNumber)
      v = v * 10 + uint64_t(text[end] - '0');
  if (v > kMaxNumber)
    return 0;
  const size_t width = end - start;
  const std::string prefix = text.substr(0, start), suffix = text.substr(end);

  // The names of the rest, so that each probe finds its member at once.
  std::unordered_map<std::string, LauncherSelectionMark> members;
  std::string member;
  // Notes where each name starts and where the next begins, as offsets into rest. Keys are in
  // lower case because Windows file names ignore case, and of a name listed twice the first place
  // is kept.
  for (const char *p = rest; p && *p;) {
    while (*p >= 1 && *p <= 32)
      ++p;
    size_t begin = size_t(p - rest);
    const char *next = LauncherNextToken(&member, p);
    size_t stop = next ? size_t(next - rest) : std::strlen(rest);
    if (!member.empty()) {
      CharLowerA(&member[0]);
      members.emplace(member, LauncherSelectionMark{begin, stop});
    }
    p = next;
  }
  auto probe = [&](uint64_t n) {
    char number[32];
    // Pads with zeros to the original width: 7 in three places is "007", while 1000 simply grows
    // longer.
    std::snprintf(number, sizeof number, "%0*llu", int(width), (unsigned long long)n);
    std::string candidate = prefix + number + suffix;
    std::string key = candidate;
    if (!key.empty())
      CharLowerA(&key[0]);
    auto found = members.find(key);
    // A found name is removed from the map, so it cannot be marked twice.
    if (found != members.end() && marked) {
      marked->push_back(found->second);
      members.erase(found);
    }
    return LauncherFileExists(candidate.c_str()) != 0;
  };
  // The file of the starting number is taken for granted; the limits keep the range within 32
  // bits.
  uint64_t f = v, l = v;
  while (f > 0 && probe(f - 1))
    --f;
  while (l < kMaxNumber && probe(l + 1))
    ++l;
  if (f == l)
    return 0;
  *dest = SequenceName(prefix + std::string(width, '?') + suffix, f, l);
  *first = int32_t(f);
  *last = int32_t(l);
  return 1;
}

namespace {

int AskTreatAsSequence(const std::string &name, int32_t first, int32_t last)
{
  std::string text = "File, \"" + name + "\", appears to be part of a sequence of files (" +
                     std::to_string(first) + " to " + std::to_string(last) +
                     ").\nDo you want to treat the sequence as a single animation?";
  return ToolMessageBox(g_launcher.frame, text.c_str(), "Treat as sequence?",
                        MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

// The question is asked only when a sequence was found, and the name is replaced only after a Yes.
int LauncherAskSequence(std::string *name)
{
  std::string sequence;
  int32_t first, last;
  if (!LauncherDetectSequence(&sequence, &first, &last, name->c_str()) ||
      !AskTreatAsSequence(*name, first, last))
    return 0;
  *name = sequence;
  return 1;
}

// After a Yes, takes the members of the sequence out of the rest of the selection, so that they
// are not handled a second time as single files.
int LauncherAskSequenceInList(std::string *firstName, std::string *rest)
{
  std::string sequence;
  int32_t first, last;
  std::vector<LauncherSelectionMark> marked;
  if (!LauncherDetectSequenceByPattern(&sequence, &first, &last, firstName->c_str(),
                                       rest->c_str(), &marked) ||
      !AskTreatAsSequence(*firstName, first, last))
    return 0;
  *firstName = sequence;
  size_t cut = rest->size();
  for (const LauncherSelectionMark &m : marked) {
    // Members in the middle are overwritten with blanks, which keeps the later offsets valid and
    // which LauncherNextToken skips. A member that reaches the end moves the cut to its start. The
    // text is shortened after the loop for the same reason.
    if (m.end >= rest->size())
      cut = m.begin < cut ? m.begin : cut;
    else
      std::fill(rest->begin() + ptrdiff_t(m.begin), rest->begin() + ptrdiff_t(m.end), ' ');
  }
  rest->resize(cut);
  return 1;
}

// The command goes on as a writable copy. A result above 32 counts as started and gives 1.
int LauncherStartProcess(const char *commandLine)
{
  std::vector<char> line(commandLine, commandLine + std::strlen(commandLine) + 1);
  return LauncherStart(nullptr, line.data()) > 32 ? 1 : 0;
}

void LauncherNotice(HWND__ *owner, const char *text)
{
  ToolMessageBox(owner, text, "Notice...", MB_OK | MB_ICONERROR);
}

// An empty result means refused: a quote inside the name would end the quoting early, and control
// characters are not accepted either. Callers must test for it before building a command line.
std::string LauncherQuoteName(const std::string &name)
{
  if (name.empty())
    return std::string();
  for (char c : name)
    if (c == '"' || (c >= 1 && c < 32))
      return std::string();
  return '"' + name + '"';
}
