// Switch parsers and token helpers: one table of command lines, value and what stays behind.
#include "foundation/foundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Selects which parser a table row is run through in the Table test.
enum Kind { FLAG, INT, PEEK, INT64, RATIO, TEXT, CANCEL };

// One row of the table. Fields that a kind has no use for hold 0 or nullptr and are not checked.
struct SwitchCase {
  Kind kind;
  const char *line;
  int letter;
  int64_t value;  // flag/found result, integer value, or numerator
  int32_t den;    // ratios only
  const char *text;  // text switch value
  const char *rest;  // the command line afterwards
};

// Taking a switch removes its characters but not the blanks around it. Letters match in either
// case and the first match wins. The same text can parse differently by kind: "/X-5" is the
// integer -5, but as a flag it is /X with "-5" left behind.
const SwitchCase kCases[] = {
    {INT, "/V200+8192 in.avi", 'V', 8392, 0, nullptr, " in.avi"},
    {INT, "/X-5+3", 'X', -2, 0, nullptr, ""},
    {INT, "/v100 /V200", 'V', 100, 0, nullptr, " /V200"},
    {INT, "/V200+", 'V', 200, 0, nullptr, ""},
    {INT, "/O", 'O', 77, 0, nullptr, "/O"},                       // a flag is no integer
    {INT, "/O5", 'O', 5, 0, nullptr, ""},
    {INT, "/Q2147483647+1", 'Q', INT32_MIN, 0, nullptr, ""},      // wraps
    {PEEK, "/V200+8192 x", 'V', 8392, 0, nullptr, "/V200+8192 x"},
    {PEEK, "x", 'V', 9, 0, nullptr, "x"},
    {FLAG, "a /O", 'O', 1, 0, nullptr, "a "},
    {FLAG, "/O5", 'O', 0, 0, nullptr, "/O5"},
    {FLAG, "/X-5", 'X', 1, 0, nullptr, "-5"},
    {INT, "/X-5", 'X', -5, 0, nullptr, ""},
    {FLAG, "/o\"x\"", 'O', 1, 0, nullptr, "\"x\""},
    {FLAG, "/O\xE9", 'O', 1, 0, nullptr, "\xE9"},                 // 0x80..0xFF read as blanks
    {FLAG, "/#", '#', 1, 0, nullptr, ""},
    {INT, "/#12345", '#', 12345, 0, nullptr, ""},
    {INT64, "/S123456789012345 z", 'S', 123456789012345LL, 0, nullptr, " z"},
    {INT64, "/S-9+1", 'S', -9, 0, nullptr, "+1"},
    {INT64, "none", 'S', -1, 0, nullptr, "none"},
    {RATIO, "/R30", 'R', 30, 1, nullptr, ""},
    {RATIO, "/R29.97 x", 'R', 2997, 100, nullptr, " x"},
    {RATIO, "/R23.976", 'R', 2997, 125, nullptr, ""},
    {RATIO, "/R30000;1001", 'R', 30000, 1001, nullptr, ""},
    {RATIO, "/R-1.5", 'R', -3, 2, nullptr, ""},
    {RATIO, "/R25;0", 'R', 25, 1, nullptr, ""},
    {RATIO, "/R25;", 'R', 25, 1, nullptr, ""},
    {RATIO, "/R2.5;1.25", 'R', 2, 1, nullptr, ""},
    {RATIO, "/Rx", 'R', 7, 3, nullptr, "/Rx"},                    // absent: defaults
    {TEXT, "/Tabc/Sx", 'T', 1, 0, "abc", "/Sx"},
    {TEXT, "a /T\"my file.txt\" b", 'T', 1, 0, "my file.txt", "a  b"},
    {TEXT, "/T\"open", 'T', 1, 0, "open", ""},
    {TEXT, "/T x", 'T', 0, 0, "dflt", "/T x"},
    {TEXT, "/#12345", '#', 1, 0, "12345", ""},
    {TEXT, "/T0123456789abcdef", 'T', 0, 0, "dflt", "/T0123456789abcdef"},  // too long: refused
    {CANCEL, "/L5 /L7 /-L /L9", 0, 0, 0, nullptr, "   /L9"},
    {CANCEL, "a /-", 0, 0, 0, nullptr, "a "},
    {CANCEL, "/l\"a b\" /X /-L", 0, 0, 0, nullptr, " /X "},
    {CANCEL, "/A1 /-a /A2 /B3 /-B", 0, 0, 0, nullptr, "  /A2  "},
};

TEST(Switches, Table)
{
  for (const SwitchCase &c : kCases) {
    // The parsers edit the line in place, so each row is copied from its literal into a writable
    // array first.
    char line[128];
    strcpy(line, c.line);
    SCOPED_TRACE(c.line);
    switch (c.kind) {
    case FLAG:
      EXPECT_EQ(UtilTakeFlagSwitch(line, c.letter), c.value);
      break;
    case INT:
      // The default 77 shows when no integer was taken. Terms joined by '+' are summed, so
      // /V200+8192 gives 8392.
      EXPECT_EQ(UtilTakeIntSwitch(line, c.letter, 77), c.value);
      break;
    case PEEK:
      // Reads the same sum as the taking version but must leave the line untouched.
      EXPECT_EQ(UtilPeekIntSwitch(line, c.letter, 9), c.value);
      break;
    case INT64:
      // This parser does no sums: "/S-9+1" yields -9 and leaves "+1" in the line.
      EXPECT_EQ(UtilTakeInt64Switch(line, c.letter, -1), c.value);
      break;
    case RATIO: {
      int32_t n = 0, d = 0;
      // The result is in lowest terms: 23.976 is 23976/1000, or 2997/125 after dividing by 8. A
      // zero or missing second number counts as 1, and an absent switch gives the defaults 7 and
      // 3.
      UtilTakeRatioSwitch(line, c.letter, &n, &d, 7, 3);
      EXPECT_EQ(n, c.value);
      EXPECT_EQ(d, c.den);
      break;
    }
    case TEXT: {
      // Room for 15 characters and the terminator. The 16-character row therefore does not fit,
      // yields the default and stays in the line.
      char value[16];
      EXPECT_EQ(UtilTakeTextSwitch(line, c.letter, value, sizeof value, "dflt"), c.value);
      EXPECT_STREQ(value, c.text);
      break;
    }
    case CANCEL:
      // A /-L removes itself and the L switches before it, while a later /L9 survives.
      UtilCancelSwitches(line);
      break;
    }
    EXPECT_STREQ(line, c.rest);
  }
}

// A program's whole pass: take known switches, then names; a leftover slash is a syntax error.
TEST(Switches, ProgramPassLeavesUnknownSwitch)
{
  char line[] = "\"in file.avi\" out.zv /Q90 /W /L5 /-L /Zbad";
  // Cancelling comes first: /L5 has to be gone before L is read, which is why that read below
  // returns its default of -1.
  UtilCancelSwitches(line);
  EXPECT_EQ(UtilTakeIntSwitch(line, 'Q', 0), 90);
  EXPECT_EQ(UtilTakeFlagSwitch(line, 'W'), 1);
  EXPECT_EQ(UtilTakeIntSwitch(line, 'L', -1), -1);
  char name[64];
  EXPECT_EQ(UtilTakeQuotedToken(name, sizeof name, line), 1);
  EXPECT_STREQ(name, "in file.avi");
  EXPECT_EQ(UtilTakeQuotedToken(name, sizeof name, line), 1);
  EXPECT_STREQ(name, "out.zv");
  // The names and known switches are gone by now, so any slash still present belongs to a switch
  // nobody took.
  EXPECT_NE(UtilFindChar(line, '/'), nullptr);
  EXPECT_STREQ(line, "/Zbad");
}

TEST(Switches, Tokens)
{
  char text[64], tok[32];
  strcpy(text, "  10 , 20");
  // A comma standing after a blank still belongs to the token before it, so the token is "10 ,"
  // and the remainder starts at 20.
  UtilTakeToken(tok, sizeof tok, text);
  EXPECT_STREQ(tok, "10 ,");
  EXPECT_STREQ(text, "20");
  UtilTakeToken(tok, sizeof tok, text);
  EXPECT_STREQ(tok, "20");
  EXPECT_STREQ(text, "");
  UtilTakeToken(tok, sizeof tok, text);
  EXPECT_STREQ(tok, "");

  strcpy(text, "\"no partner here  ");
  // Without a closing quote the opening one is an ordinary character, and the whole text becomes
  // the token, less its trailing blanks.
  UtilTakeQuotedToken(tok, sizeof tok, text);
  EXPECT_STREQ(tok, "\"no partner here");
  EXPECT_STREQ(text, "");

  strcpy(text, "\" a b \"  rest  ");
  UtilTakeQuotedToken(tok, sizeof tok, text);
  EXPECT_STREQ(tok, "a b");
  EXPECT_STREQ(text, "rest");

  // A word longer than the destination is refused, not cut, and still taken off the text.
  char small[4];
  strcpy(text, "abcdef next");
  EXPECT_EQ(UtilTakeToken(small, sizeof small, text), 0);
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(text, "next");
  strcpy(text, "\"abcdef\" next");
  EXPECT_EQ(UtilTakeQuotedToken(small, sizeof small, text), 0);
  EXPECT_STREQ(text, "next");

  strcpy(text, " \t x y \xA0");
  // 0xA0 counts as a blank here, like the space and the tab.
  UtilTrim(text);
  EXPECT_STREQ(text, "x y");
  strcpy(text, "\"q\"");
  UtilStripQuotes(text);
  EXPECT_STREQ(text, "q");
  strcpy(text, "\"");
  // Quotes are removed only as a pair, so a single one stays.
  UtilStripQuotes(text);
  EXPECT_STREQ(text, "\"");
}

TEST(Switches, ParseRatioReturnsEnd)
{
  int32_t n, d;
  const char *text = "29.97;2x";
  // The end pointer stops at the 'x', seven characters in. 29.97 divided by 2 is 2997/200.
  EXPECT_EQ(UtilParseRatio(text, &n, &d), text + 7);
  EXPECT_EQ(n, 2997);
  EXPECT_EQ(d, 200);
}

}  // namespace
