// The launcher's file helpers: names of a selection, output names, pattern filling, numbered
// sequences found on scratch folders, and file kinds from magic numbers and self-playing files.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/foundation.h"
#include "launcher/launcher.h"
#include "dialog_kit.h"
#include "testsupport.h"

namespace {

// Creates or replaces a file: "wb" empties an existing one first, which lets two cases of the
// magic table share the name b.zv2. A failed ASSERT returns from this function only, so the
// calling test goes on.
void Touch(const std::string &name, const void *bytes = "x", size_t size = 1)
{
  FILE *f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}

// The boxes shown and the button they get back. texts and captions grow in step, one entry a box;
// assigning a fresh Boxes() empties both and puts the answer back to IDYES.
struct Boxes {
  std::vector<std::string> texts, captions;
  int answer = IDYES;
};
// A plain function pointer carries no object, so RecordBox finds its target here. It is valid
// while a LauncherScope lives, the same span in which RecordBox is installed.
Boxes *g_boxes;
int RecordBox(HWND__ *, const char *text, const char *caption, uint32_t)
{
  g_boxes->texts.push_back(text);
  g_boxes->captions.push_back(caption);
  return g_boxes->answer;
}

// Answers the launcher's boxes and gives it a folder for the time of a test.
struct LauncherScope {
  Boxes boxes;
  LauncherSettings settings = {};
  // Member initialisers run before the constructor body, so this holds the earlier function by the
  // time the body installs RecordBox.
  ToolMessageBoxFn saved = ToolMessageBox;
  explicit LauncherScope(const std::string &path = std::string())
  {
    g_boxes = &boxes;
    ToolMessageBox = RecordBox;
    std::snprintf(settings.path, sizeof settings.path, "%s", path.c_str());
    // A fresh block drops what an earlier test left behind. The settings pointer has to be set
    // after it, or the assignment would wipe it.
    g_launcher = LauncherBlock();
    g_launcher.settings = &settings;
  }
  ~LauncherScope()
  {
    ToolMessageBox = saved;
    g_launcher = LauncherBlock();
  }
};

}  // namespace

TEST(LauncherText, NextToken)
{
  struct Case {
    const char *text;
    std::vector<std::string> names;
  } cases[] = {
      {"my clip.avi", {"my clip.avi"}},
      {"\"a b.zrv\" \"c.drs\"  ", {"a b.zrv", "c.drs"}},
      {"\t \"x.zrv\"\"y.zrv\"", {"x.zrv", "y.zrv"}},
      {"", {}},
      {"   ", {}},
      {"\"unclosed name", {"unclosed name"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got;
    std::string name;
    // The name is looked at before the loop tests p, so one delivered together with the null
    // return still counts.
    for (const char *p = c.text; p;) {
      p = LauncherNextToken(&name, p);
      if (!name.empty())
        got.push_back(name);
    }
    EXPECT_EQ(got, c.names) << c.text;
  }
  std::string name = "old";
  EXPECT_EQ(LauncherNextToken(&name, nullptr), nullptr);
  EXPECT_EQ(name, "");
}

TEST(LauncherText, NamesAndExtensions)
{
  struct Case {
    const char *name;
    int32_t kind;
    const char *output;
  } outputs[] = {
      {"clip.zrv", LAUNCHER_OUT_ZRV, "New_clip.zrv"},
      {"D:\\v\\clip.avi", LAUNCHER_OUT_ZRV, "D:\\v\\clip.zrv"},
      {"D:\\v\\CLIP.ZRV", LAUNCHER_OUT_ZRV, "D:\\v\\New_CLIP.ZRV"},
      {"Exam???.BMP*1-149", LAUNCHER_OUT_AVI, "Exam.avi"},
      {"D:clip", LAUNCHER_OUT_DRS, "D:clip.drs"},
      {"a.b\\clip", LAUNCHER_OUT_ZV2, "a.b\\clip.zv2"},
      {"clip.avi", LAUNCHER_OUT_NONE, "clip."},
  };
  for (const Case &c : outputs)
    EXPECT_EQ(LauncherMakeOutputName(c.name, c.kind), c.output) << c.name;

  EXPECT_EQ(LauncherReplaceExtension(".hidden", "zrv"), ".zrv");
  EXPECT_EQ(LauncherReplaceExtension("C:\\a.b\\c", "png"), "C:\\a.b\\c.png");
  EXPECT_EQ(LauncherFindExtension("C:\\a.b\\clip.tar.gz"), 15u);
  EXPECT_EQ(LauncherFindExtension("C:\\a.b\\clip"), 11u);
  EXPECT_EQ(LauncherFileNameOffset("C:\\v\\clip.avi"), 5u);
  EXPECT_EQ(LauncherFileNameOffset("D:clip.avi"), 2u);
  EXPECT_EQ(LauncherFileNameOffset("clip.avi"), 0u);

  std::string quoted;
  EXPECT_EQ(LauncherQuoteIfSpaces(&quoted, "my clip.avi"), 13u);
  EXPECT_EQ(quoted, "\"my clip.avi\"");
  EXPECT_EQ(LauncherQuoteIfSpaces(&quoted, "clip.avi"), 8u);
  EXPECT_EQ(quoted, "clip.avi");

  // A file directly in the folder loses its path, whatever the letter case and with or without a
  // closing backslash on the folder; a file one folder deeper keeps its full name.
  struct Relative {
    const char *path, *folder, *result;
  } relatives[] = {
      {"C:\\v\\clip.avi", "C:\\v", "clip.avi"},   {"C:\\v\\clip.avi", "c:\\V\\", "clip.avi"},
      {"C:\\v\\clip.avi", "C:\\w", "C:\\v\\clip.avi"}, {"D:clip.avi", "D:", "clip.avi"},
      {"clip.avi", "", "clip.avi"},               {"C:\\v\\w\\clip.avi", "C:\\v", "C:\\v\\w\\clip.avi"},
  };
  for (const Relative &r : relatives)
    EXPECT_EQ(LauncherRelativeToFolder(r.path, r.folder), r.result) << r.path << " in " << r.folder;

  // Every ':' goes, with the digits right behind it: :4096 and :12 vanish and a:b becomes ab,
  // while the 2 of /L2 stays because no colon stands before it. The blanks around :4096 remain,
  // hence two at the front.
  EXPECT_EQ(LauncherRemoveCharDigits(':', " :4096 /L2 a:b:12"), "  /L2 ab");
  char text[] = "\"clip.avi\"";
  LauncherStripTrailingQuote(text);
  EXPECT_STREQ(text, "\"clip.avi");
  LauncherStripTrailingQuote(text);
  EXPECT_STREQ(text, "\"clip.avi");

  // A name that would end or bend a command line is no name.
  EXPECT_EQ(LauncherQuoteName("my clip.avi"), "\"my clip.avi\"");
  EXPECT_EQ(LauncherQuoteName("a\" /x \"b"), "");
  EXPECT_EQ(LauncherQuoteName("a\rb"), "");
  EXPECT_EQ(LauncherQuoteName(""), "");

  EXPECT_STREQ(LauncherOutputExtension(LAUNCHER_OUT_TIF), "tif");
  const char *filter = LauncherOutputFilter(LAUNCHER_OUT_LST);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(filter, "List files (*.lst)");
  // The filter is a run of zero-terminated strings, label then pattern, so stepping past one
  // terminator reaches the next.
  filter += std::strlen(filter) + 1;
  EXPECT_STREQ(filter, "*.lst;*.list");
  filter += std::strlen(filter) + 1;
  EXPECT_STREQ(filter, "All files (*.*)");
  EXPECT_EQ(LauncherOutputFilter(LAUNCHER_OUT_NONE), nullptr);
}

TEST(LauncherText, FillDigits)
{
  struct Case {
    const char *pattern;
    uint64_t number;
    const char *result;
  } cases[] = {
      {"Exam???.BMP", 7, "Exam007.BMP"}, {"f?.png", 123, "f123.png"}, {"f??.png", 0, "f00.png"},
      {"d?\\f??.png", 1234, "d12\\f34.png"}, {"img?.png", 100, "img100.png"},
      {"none.png", 5, "none.png"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(LauncherFillDigits(c.pattern, c.number), c.result) << c.pattern << " " << c.number;
}

TEST(LauncherText, JoinSelectionAndCheck)
{
  LauncherScope scope("C:\\Media");
  // The folder comes first, then the names, then an empty string as the end; the written \0 and
  // the literal's own terminator together make that end.
  const char same[] = "c:\\media\0a.zrv\0b c.zrv\0";
  EXPECT_EQ(LauncherJoinSelection(same), "\"a.zrv\" \"b c.zrv\" ");
  const char other[] = "D:\\clips\0a.zrv\0b.zrv\0";
  EXPECT_EQ(LauncherJoinSelection(other), "\"D:\\clips\\a.zrv\" \"D:\\clips\\b.zrv\" ");
  const char root[] = "D:\\\0a.zrv\0";
  EXPECT_EQ(LauncherJoinSelection(root), "\"D:\\a.zrv\" ");

  // box is the text of the last box, or null where it is not checked. Answering No to the batch
  // question brings a second box, the notice, so the last one is what tells the outcomes apart.
  struct Case {
    const char *selection;
    bool batchAllowed;
    int answer;
    int result, batch;
    const char *box;
  } cases[] = {
      {"clip.avi", true, IDYES, 1, 0, nullptr},
      {"", false, IDYES, 0, 0, "You haven't highlighted a file."},
      {"\"a.avi\" \"b.avi\"", true, IDYES, 1, 1, "You have selected multiple files, do you want "
                                                 "to batch process them one by one into separate "
                                                 "output files?"},
      {"\"a.avi\" \"b.avi\"", true, IDCANCEL, 0, 0, nullptr},
      {"\"a.avi\" \"b.avi\"", true, IDNO, 0, 0, "You must only highlight a single file. If you "
                                                "want to process all of the selected files into "
                                                "one output file, then create a list file first."},
      {"\"a.avi\" \"b.avi\"", false, IDYES, 0, 0, "You must only highlight a single file. If you "
                                                  "want to process all of the selected files into "
                                                  "one output file, then create a list file first."},
  };
  for (const Case &c : cases) {
    scope.boxes = Boxes();
    scope.boxes.answer = c.answer;
    std::string first;
    int batch = 0;
    // A null batch pointer says that batch work is not allowed; several files are then refused
    // with the notice, even though the answer is set to Yes.
    EXPECT_EQ(LauncherCheckSelection(&first, c.selection, c.batchAllowed ? &batch : nullptr),
              c.result)
        << c.selection;
    EXPECT_EQ(batch, c.batch) << c.selection;
    if (c.box) {
      ASSERT_FALSE(scope.boxes.texts.empty()) << c.selection;
      EXPECT_EQ(scope.boxes.texts.back(), c.box);
    }
  }
  EXPECT_EQ(scope.boxes.captions.back(), "Notice...");
}

namespace {

// One folder layout and the sequence expected from it; where found is 0, result is null and first
// and last are not compared.
struct SequenceCase {
  const char *label;
  std::vector<std::string> files;  // relative to the scratch folder
  const char *highlighted;
  int found;
  const char *result;  // relative to the scratch folder
  int32_t first, last;
};

std::vector<std::string> Numbered(const char *format, int from, int to)
{
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) {
    char name[128];
    std::snprintf(name, sizeof name, format, i);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The names carry the scratch folder, whose own digits (the build folder's) stand in front of the
// frame numbers: the common leading digits have to go back into the pattern.
TEST(LauncherSequence, Detect)
{
  const std::string dated = "2023-08-15_night_take12_cam3_shot2024";  // 21 digits
  // Digits shared by the whole run stay as text, and the range counts what the marks stand for: 10
  // to 19 share the 1, so the result is shot1? with 0 to 9, and IMG_0001 to IMG_0012 share 00,
  // leaving two marks. Numbers without leading zeros whose length changes get a single mark and
  // the full range, as in img?.png*1-20.
  const SequenceCase cases[] = {
      {"padded stills", Numbered("Exam%03d.BMP", 1, 149), "Exam017.BMP", 1, "Exam???.BMP*1-149", 1, 149},
      {"tens digit stays", Numbered("shot%d.png", 10, 19), "shot15.png", 1, "shot1?.png*0-9", 0, 9},
      {"unpadded", Numbered("img%d.png", 1, 20), "img10.png", 1, "img?.png*1-20", 1, 20},
      {"over 99 to 100", Numbered("run%d.png", 1, 120), "run50.png", 1, "run?.png*1-120", 1, 120},
      {"camera names", Numbered("IMG_%04d.JPG", 1, 12), "IMG_0001.JPG", 1, "IMG_00??.JPG*1-12", 1, 12},
      {"version digit", Numbered("shot_v2_%04d.exr", 1, 10), "shot_v2_0005.exr", 1,
       "shot_v2_00??.exr*1-10", 1, 10},
      {"dated name", Numbered("2023-08-15_%04d.png", 1, 5), "2023-08-15_0003.png", 1,
       "2023-08-15_000?.png*1-5", 1, 5},
      {"gap ends it", Join(Numbered("gap%02d.tga", 1, 4), Numbered("gap%02d.tga", 6, 9)),
       "gap02.tga", 1, "gap0?.tga*1-4", 1, 4},
      {"single file", {"solo7.png"}, "solo7.png", 0, nullptr, 0, 0},
      {"no digits", {"clip.avi"}, "clip.avi", 0, nullptr, 0, 0},
      {"digits only in the folder", {"take2\\clip.avi", "take3\\clip.avi"}, "take2\\clip.avi", 1,
       "take?\\clip.avi*2-3", 2, 3},
      {"folder without neighbours", {"take5\\clip.avi"}, "take5\\clip.avi", 0, nullptr, 0, 0},
      {"zeros after a digit", Numbered("f%d.png", 1, 109), "f105.png", 1, "f?.png*1-109", 1, 109},
      // Too many digits for any number: no sequence, and no wrapped number either.
      {"long dated path", Numbered((dated + "\\frame%06d.png").c_str(), 1, 3),
       (dated + "\\frame000002.png").c_str(), 0, nullptr, 0, 0},
  };
  for (const SequenceCase &c : cases) {
    std::string dir = velktest::ScratchDir();
    for (const std::string &f : c.files) {
      size_t slash = f.rfind('\\');
      // fopen creates no folders, so a name with a folder part needs its folder made first; these
      // cases go one level deep.
      if (slash != std::string::npos)
        CreateDirectoryA((dir + "\\" + f.substr(0, slash)).c_str(), nullptr);
      Touch(dir + "\\" + f);
    }
    std::string result;
    int32_t first = -1, last = -1;
    int found = LauncherDetectSequence(&result, &first, &last, (dir + "\\" + c.highlighted).c_str());
    EXPECT_EQ(found, c.found) << c.label << ": " << result;
    // A case that expects nothing has a null result, so the strings are compared only when both
    // sides report a sequence; a wrong find has already failed above.
    if (found && c.found) {
      EXPECT_EQ(result, dir + "\\" + c.result) << c.label;
      EXPECT_EQ(first, c.first) << c.label;
      EXPECT_EQ(last, c.last) << c.label;
    }
  }
}

TEST(LauncherSequence, ByPatternMarksTheRest)
{
  std::string dir = velktest::ScratchDir();
  for (const std::string &f : Numbered("pic%03d.png", 3, 12))
    Touch(dir + "\\" + f);
  Touch(dir + "\\other.png");
  // The names below carry no folder, so the test moves to where the files are. The current folder
  // belongs to the whole process, hence the return at the end.
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  SetCurrentDirectoryA(dir.c_str());
  LauncherScope scope(dir);

  std::string result;
  int32_t first, last;
  std::vector<LauncherSelectionMark> marked;
  const std::string rest = "\"pic004.png\" \"other.png\" \"PIC012.png\"";
  ASSERT_EQ(LauncherDetectSequenceByPattern(&result, &first, &last, "pic005.png", rest.c_str(),
                                            &marked),
            1);
  EXPECT_EQ(result, "pic???.png*3-12");
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 12);
  // pic004.png and PIC012.png, as letter case does not matter; other.png is no member.
  ASSERT_EQ(marked.size(), 2u);

  // Yes removes the members; the marked last name cuts the selection there.
  std::string name = "pic005.png", list = rest;
  ASSERT_EQ(LauncherAskSequenceInList(&name, &list), 1);
  EXPECT_EQ(name, "pic???.png*3-12");
  // "pic004.png" with its quotes turns into 12 blanks, 13 with the one behind it, and the text
  // ends where "PIC012.png" began.
  EXPECT_EQ(list, std::string(13, ' ') + "\"other.png\" ");
  ASSERT_EQ(scope.boxes.texts.size(), 1u);
  EXPECT_EQ(scope.boxes.texts[0], "File, \"pic005.png\", appears to be part of a sequence of "
                                  "files (3 to 12).\nDo you want to treat the sequence as a "
                                  "single animation?");
  EXPECT_EQ(scope.boxes.captions[0], "Treat as sequence?");

  // No keeps both.
  scope.boxes.answer = IDNO;
  name = "pic005.png";
  list = rest;
  EXPECT_EQ(LauncherAskSequenceInList(&name, &list), 0);
  EXPECT_EQ(name, "pic005.png");
  EXPECT_EQ(list, rest);

  // The simple rule keeps the digit width: unpadded neighbours are not members.
  EXPECT_EQ(LauncherDetectSequenceByPattern(&result, &first, &last, "pic5.png", "", nullptr), 0);
  EXPECT_EQ(LauncherDetectSequenceByPattern(&result, &first, &last, "other.png", "", nullptr), 0);

  scope.boxes.answer = IDYES;
  name = "pic007.png";
  EXPECT_EQ(LauncherAskSequence(&name), 1);
  EXPECT_EQ(name, "pic0??.png*3-12");
  SetCurrentDirectoryA(cwd);
}

namespace {

}  // namespace

TEST(LauncherKind, MagicsAndSelfPlayingFiles)
{
  std::string dir = velktest::ScratchDir();
  LauncherScope scope(dir);
  // A magic takes four bytes, so three give LAUNCHER_KIND_OTHER. LAUNCHER_KIND_TELL_GEN2 sets the
  // QZ2 files apart as LAUNCHER_KIND_ZARVO2; without it they count as LAUNCHER_KIND_ZARVO.
  struct Case {
    const char *name;
    const char *bytes;
    size_t size;
    uint32_t flags;
    int32_t kind;
  } cases[] = {
      {"a.zrv", "ZRVk....", 8, 0, LAUNCHER_KIND_ZARVO},
      {"b.zv2", "QZ2n....", 8, 0, LAUNCHER_KIND_ZARVO},
      {"b.zv2", "QZ2n....", 8, LAUNCHER_KIND_TELL_GEN2, LAUNCHER_KIND_ZARVO2},
      {"g.zv2", "QZ2f", 4, LAUNCHER_KIND_TELL_GEN2, LAUNCHER_KIND_ZARVO2},
      {"f.zrv", "ZRVf", 4, LAUNCHER_KIND_TELL_GEN2, LAUNCHER_KIND_ZARVO},
      {"d.drs", "DRS4....", 8, 0, LAUNCHER_KIND_DROSSET},
      {"e.drs", "DRS2", 4, 0, LAUNCHER_KIND_DROSSET},
      {"short.zrv", "ZRV", 3, 0, LAUNCHER_KIND_OTHER},
      {"q.zv2", "QZ2l", 4, 0, LAUNCHER_KIND_OTHER},
      {"riff.avi", "RIFF....", 8, 0, LAUNCHER_KIND_OTHER},
  };
  for (const Case &c : cases) {
    Touch(dir + "\\" + c.name, c.bytes, c.size);
    // The bare name relies on the folder that LauncherScope put into the settings; this test does
    // not change the current one.
    EXPECT_EQ(LauncherGetFileKind(c.name, c.flags), c.kind) << c.name;
    // Quoted, or carrying its own folder, the name gives the same kind.
    EXPECT_EQ(LauncherGetFileKind(("\"" + dir + "\\" + c.name + "\" \"x\"").c_str(), c.flags), c.kind)
        << c.name;
  }
  EXPECT_TRUE(scope.boxes.texts.empty());
  EXPECT_EQ(LauncherGetFileKind("missing.zrv", 0), LAUNCHER_KIND_OTHER);

  // A revision letter that no magic lists: one notice per call.
  Touch(dir + "\\old.zrv", "ZRVa", 4);
  EXPECT_EQ(LauncherGetFileKind("old.zrv", 0), LAUNCHER_KIND_OLD_FORMAT);
  ASSERT_EQ(scope.boxes.texts.size(), 1u);
  EXPECT_EQ(scope.boxes.texts[0], "This Zarvo file uses an old or beta Zarvo file format - "
                                  "please re-Zarvo the original video file.");
  EXPECT_EQ(scope.boxes.captions[0], "Notice...");

  // Self-playing files: the video offset and switches from the string table, read only when
  // asked to look inside.
  const uint32_t offset = 1 << 20;
  dlgkit::MakeSelfPlaying(dir + "\\movie.exe", u" :1048576 /L2 /X~~~~", offset, "QZ2n");
  EXPECT_EQ(LauncherGetFileKind("movie.exe", LAUNCHER_KIND_LOOK_INSIDE | LAUNCHER_KIND_TELL_GEN2),
            LAUNCHER_KIND_ZARVO2);
  EXPECT_EQ(g_launcherLastStub.videoOffset, int32_t(offset));
  // Taking out :1048576 leaves the blanks on both sides of it, hence two, and the tildes at the
  // end are dropped.
  EXPECT_STREQ(g_launcherLastStub.switches, "  /L2 /X");
  // Not asked to look inside, the launcher also clears the offset of the earlier call, so it
  // cannot be taken for this one's.
  EXPECT_EQ(LauncherGetFileKind("movie.exe", 0), LAUNCHER_KIND_OTHER);
  EXPECT_EQ(g_launcherLastStub.videoOffset, 0);
  dlgkit::MakeSelfPlaying(dir + "\\saver.scr", u" :4096 /S~", 4096, "DRS4");
  EXPECT_EQ(LauncherGetFileKind("SAVER.SCR", LAUNCHER_KIND_LOOK_INSIDE), LAUNCHER_KIND_DROSSET);
  // Without ':' and digits the file is examined at offset 0: its own header.
  dlgkit::MakeSelfPlaying(dir + "\\plain.exe", u" /L2 no offset~", 0, nullptr);
  EXPECT_EQ(LauncherGetFileKind("plain.exe", LAUNCHER_KIND_LOOK_INSIDE), LAUNCHER_KIND_OTHER);
  EXPECT_EQ(g_launcherLastStub.videoOffset, 0);
  EXPECT_STREQ(g_launcherLastStub.switches, " /L2 no offset");
}

TEST(LauncherKind, StubText)
{
  // In the third case \x0100 and \x4100 have zero low bytes and vanish, which brings ':' and 12
  // together. The literal is split because the digits would otherwise be read as part of the hex
  // escape.
  struct Case {
    std::u16string units;
    int32_t offset;
    const char *switches;
  } cases[] = {
      {u" :512 /L3~~", 512, "  /L3"},
      {u"a:b :77:88 /Q", 77, "ab  /Q"},            // the first ':' followed by a digit
      {u"\x0100:\x4100" u"12 /L", 12, " /L"},         // a unit's zero low byte is left out
      {u":99999999999 /X", 0, " /X"},                 // past 32 bits: no offset
      {u"~~~", 0, ""},
      {u"", 0, ""},
  };
  for (const Case &c : cases) {
    int32_t offset = -1;
    char switches[256];
    std::vector<uint16_t> units(c.units.begin(), c.units.end());
    LauncherParseStubText(units.data(), units.size(), &offset, switches, sizeof switches);
    EXPECT_EQ(offset, c.offset);
    EXPECT_STREQ(switches, c.switches);
  }
  // At most 1023 units are read, and the switches keep at most 255 characters.
  std::vector<uint16_t> longText(2000, 'a');
  // The ':' and its digit sit at 1500 and 1501, beyond the 1023 units that are read, so no offset
  // is found.
  longText[1500] = ':';
  longText[1501] = '5';
  int32_t offset;
  char switches[256];
  LauncherParseStubText(longText.data(), longText.size(), &offset, switches, sizeof switches);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(std::strlen(switches), 255u);
}

namespace {

std::vector<std::string> g_routed;
// Leaves two entries a call: the names, then the player switches as they stand at that moment,
// because the remembered ones are back once the launcher returns.
void RecordPlayerOptions(HINSTANCE__ *, HWND__ *, const char *text)
{
  g_routed.push_back(text);
  g_routed.push_back(g_launcher.settings->zarvoPlay);
}

}  // namespace

// Advanced play of a video inside a self-playing file: the name carries its offset, and the
// player switches stored with it stand in for the remembered ones while the options are open.
TEST(LauncherKind, AdvancedPlayOfASelfPlayingFile)
{
  std::string dir = velktest::ScratchDir();
  LauncherScope scope(dir);
  std::snprintf(scope.settings.zarvoPlay, sizeof scope.settings.zarvoPlay, "/L3");
  dlgkit::MakeSelfPlaying(dir + "\\movie.exe", u" :1048576 /L2~~", 1 << 20, "QZ2n");
  Touch(dir + "\\b.zv2", "QZ2n", 4);
  // The routes are global and LauncherScope does not save them, so the test does.
  LauncherRoutes saved = g_launcherRoutes;
  g_launcherRoutes.zarvoPlayerOptions = RecordPlayerOptions;
  g_routed.clear();
  // With the self-playing file last, its stored switches are in force during the call. With b.zv2
  // last, further down, the remembered /L3 stays in force, though the other name still carries its
  // offset.
  EXPECT_EQ(LauncherPlayWithOptions("\"b.zv2\" \"movie.exe\""), 1);
  EXPECT_EQ(g_routed, (std::vector<std::string>{"\"b.zv2\" \"movie.exe|1048576\"", "  /L2"}));
  EXPECT_STREQ(scope.settings.zarvoPlay, "/L3");
  g_routed.clear();
  EXPECT_EQ(LauncherPlayWithOptions("\"movie.exe\" \"b.zv2\""), 1);
  EXPECT_EQ(g_routed, (std::vector<std::string>{"\"movie.exe|1048576\" \"b.zv2\"", "/L3"}));
  g_launcherRoutes = saved;
  EXPECT_TRUE(scope.boxes.texts.empty());
}
