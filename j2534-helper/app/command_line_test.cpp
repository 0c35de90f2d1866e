/*
 * Pins the parser's observable output: the usage text, the accepted argument lists with the two
 * booleans they yield, the lists that end the program with their exit status and exact
 * standard-error text, and quoteText's escapes. The table-driven tests put kProgram in front of
 * each case's arguments, run parseCommandLine and label any failure with the arguments in
 * brackets, so a failing row can be found in its table.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// The backslashes check that the program name enters the usage text unchanged.
const char kProgram[] = "C:\\Tools\\j2534-helper.exe";

// Every error case expects its own first line, a line break and then exactly this text; a help
// case expects this text alone.
const char kUsage[] =
    "Usage of C:\\Tools\\j2534-helper.exe:\n"
    "  -install\n"
    "    \tregister the tarnwick:// link so the app can start this helper\n"
    "  -no-startup\n"
    "    \tstop starting this helper automatically when you sign in to Windows\n";

TEST(UsageText, NamesTheProgramAndListsTheFlagsAlphabetically) {
  EXPECT_EQ(usageText(kProgram), kUsage);
  // A program name equal to the help flag's name is still printed as plain text in the heading.
  EXPECT_EQ(usageText("h"),
            "Usage of h:\n  -install\n    \tregister the tarnwick:// link so the app can start this helper\n"
            "  -no-startup\n    \tstop starting this helper automatically when you sign in to Windows\n");
}

// One accepted command line; args leaves out the program name because the loop puts kProgram in
// front.
struct FlagCase {
  std::vector<std::string> args;  // after the program name
  bool install;
  bool noStartup;
};

TEST(ParseCommandLine, AcceptedCommandLines) {
  // Each row must leave exitStatus unset and errorOutput empty. The rows cover both dash forms,
  // every boolean spelling, the last-wins rule and the stopping rules: in "-install false
  // -no-startup" the bare "false" ends the flags, so install is true and -no-startup is never
  // read.
  const FlagCase cases[] = {
      {{}, false, false},
      {{"-install"}, true, false},
      {{"--install"}, true, false},
      {{"-no-startup"}, false, true},
      {{"--no-startup"}, false, true},
      {{"-install", "-no-startup"}, true, true},
      {{"-no-startup", "--install"}, true, true},
      // The boolean forms after "=".
      {{"-install=1"}, true, false},
      {{"-install=t"}, true, false},
      {{"-install=T"}, true, false},
      {{"-install=true"}, true, false},
      {{"-install=TRUE"}, true, false},
      {{"-install=True"}, true, false},
      {{"-install=0"}, false, false},
      {{"-install=f"}, false, false},
      {{"-install=F"}, false, false},
      {{"-install=false"}, false, false},
      {{"-install=FALSE"}, false, false},
      {{"-install=False"}, false, false},
      {{"--no-startup=T"}, false, true},
      // The last one counts.
      {{"-install", "-install=false"}, false, false},
      {{"-install=0", "--install"}, true, false},
      // A separate argument is not a value: it ends the flags.
      {{"-install", "false"}, true, false},
      {{"-install", "false", "-no-startup"}, true, false},
      // Parsing stops at the first non-flag argument; the rest is ignored.
      {{"tarnwick://connect"}, false, false},
      {{"tarnwick://connect", "-install"}, false, false},
      {{"tarnwick://connect", "-x"}, false, false},
      {{"-", "-install"}, false, false},
      {{""}, false, false},
      {{"", "-install"}, false, false},
      {{"-no-startup", "-", "-x"}, false, true},
      // "--" ends the flags and is dropped.
      {{"--"}, false, false},
      {{"--", "-install"}, false, false},
      {{"-install", "--", "-x", "--help"}, true, false},
  };
  for (const FlagCase& c : cases) {
    std::vector<std::string> args = {kProgram};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Brackets make empty arguments and a lone "-" visible in a failure message, as in
    // [][-install].
    for (const auto& a : c.args) shown += "[" + a + "]";
    CommandLineParse p = parseCommandLine(args);
    EXPECT_FALSE(p.exitStatus.has_value()) << shown;
    EXPECT_EQ(p.errorOutput, "") << shown;
    EXPECT_EQ(p.flags.install, c.install) << shown;
    EXPECT_EQ(p.flags.noStartup, c.noStartup) << shown;
  }
}

// One command line that ends the program; firstLine is compared together with the usage text.
struct StopCase {
  std::vector<std::string> args;
  int status;
  std::string firstLine;  // before the usage text; "" for help
};

TEST(ParseCommandLine, HelpAndErrorsPrintTheUsageText) {
  // Order matters in these rows: "-x -h" gives 2 because -x fails first, while "-h -x" gives 0.
  // "-a=b=c" reports only the name a, and the quoted-and-tabbed value checks that quoteText
  // escapes the rejected value.
  const StopCase cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h=false"}, 0, ""},
      {{"-install", "-no-startup", "-h"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"--x=1"}, 2, "flag provided but not defined: -x"},
      {{"-Install"}, 2, "flag provided but not defined: -Install"},
      {{"-install", "-nostartup"}, 2, "flag provided but not defined: -nostartup"},
      {{"-x", "-h"}, 2, "flag provided but not defined: -x"},
      {{"-h", "-x"}, 0, ""},
      {{"-a=b=c"}, 2, "flag provided but not defined: -a"},
      {{"-install="}, 2, "invalid boolean value \"\" for -install: parse error"},
      {{"-install=yes"}, 2, "invalid boolean value \"yes\" for -install: parse error"},
      {{"--no-startup=tRUE"}, 2, "invalid boolean value \"tRUE\" for -no-startup: parse error"},
      {{"-install=1=1"}, 2, "invalid boolean value \"1=1\" for -install: parse error"},
      {{"-install=\"a\\b\"\t"}, 2, "invalid boolean value \"\\\"a\\\\b\\\"\\t\" for -install: parse error"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"---"}, 2, "bad flag syntax: ---"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"--=x"}, 2, "bad flag syntax: --=x"},
      {{"-="}, 2, "bad flag syntax: -="},
      {{"-install", "---install"}, 2, "bad flag syntax: ---install"},
  };
  for (const StopCase& c : cases) {
    std::vector<std::string> args = {kProgram};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    CommandLineParse p = parseCommandLine(args);
    // ASSERT ends this test before *p.exitStatus is read when it is unset.
    ASSERT_TRUE(p.exitStatus.has_value()) << shown;
    EXPECT_EQ(*p.exitStatus, c.status) << shown;
    // Builds the expected text the same way bad does: first line, line break, usage; help rows
    // have no first line.
    std::string expected = (c.firstLine.empty() ? "" : c.firstLine + "\n") + kUsage;
    EXPECT_EQ(p.errorOutput, expected) << shown;
  }
}

TEST(ParseCommandLine, UsesTheProgramNameAsStarted) {
  // The program name is used as given, here a relative path, in both the error's usage text and
  // the heading.
  CommandLineParse p = parseCommandLine({"./j2534-helper", "-nope"});
  EXPECT_EQ(p.errorOutput, "flag provided but not defined: -nope\n" + usageText("./j2534-helper"));
  // Without even a program name there is nothing to parse.
  EXPECT_FALSE(parseCommandLine({}).exitStatus.has_value());
}

TEST(QuoteText, FollowsGoQuoting) {
  // Example "\xe2\x82x": 0xE2 announces three bytes, but 'x' fails the continuation check, so 0xE2
  // and then the bare 0x82 are each escaped and 'x' is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"'", "\"'\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},           // été stays
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                       // euro sign stays
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},               // emoji stays
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                       // U+FFFD itself stays
      {"\xc2\x85", "\"\\u0085\""},                                // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},                                // no-break space
      {"\xc2\xad", "\"\\u00ad\""},                                // soft hyphen
      {"\xe2\x80\xa8", "\"\\u2028\""},                            // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},                            // byte order mark
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},                    // private use
      {"\xff", "\"\\xff\""},                                      // invalid byte
      {"\xc3", "\"\\xc3\""},                                      // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                             // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                    // surrogate
      {"\xe2\x82x", "\"\\xe2\\x82x\""},                           // broken sequence
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},           // above U+10FFFF
  };
  // The expected quoted form is printed with a failure so the row can be found.
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.first), c.second) << c.second;
}

}  // namespace
