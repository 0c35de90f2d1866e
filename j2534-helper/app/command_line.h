#pragma once
// The helper's command line: two boolean flags, -install and -no-startup.
// The parser behaves like Go's flag package, which the users' instructions and
// the web app's help pages were written against, so every message and the
// usage text match it byte for byte:
//
//  - arguments are read left to right as flags until the first one that does
//    not begin with "-" or is "-" alone; "--" ends the flags and is dropped;
//    whatever follows is ignored (a tarnwick:// link, for example);
//  - a flag has one or two leading dashes; a boolean flag is true by its bare
//    name or takes a value after "=" (1 0 t f T F true false TRUE FALSE True
//    False); a later flag overrides an earlier one;
//  - -h, -help, --h and --help (also with "=value") ask for the usage text.

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  bool install = false;    // -install: register the tarnwick:// link only
  bool noStartup = false;  // -no-startup: remove the sign-in start only
};

struct CommandLineParse {
  CommandLine flags;
  // Set when the program must end at once: 0 after a help request, 2 after a
  // bad command line. Unset for a command line that selects a mode.
  std::optional<int> exitStatus;
  // What goes to standard error: the error line and the usage text, or the
  // usage text alone for a help request; empty otherwise.
  std::string errorOutput;
};

// Parses `args` (args[0] is the program name as started; an empty vector is
// read as an unnamed program without arguments). Never fails: problems come
// back as `exitStatus` 2 with the message in `errorOutput`.
CommandLineParse parseCommandLine(const std::vector<std::string>& args);

// "Usage of <programName>:" followed by two lines per flag, alphabetically.
std::string usageText(const std::string& programName);

// `text` in double quotes with Go's %q escapes: \" and \\, \a \b \f \n \r \t
// \v, \xNN for other ASCII controls and for bytes that are not valid UTF-8,
// \uNNNN or \UNNNNNNNN for code points that are not printable. Printable
// non-ASCII characters stay as they are. (Code points that Unicode has not
// assigned yet count as printable here.)
std::string quoteText(const std::string& text);
