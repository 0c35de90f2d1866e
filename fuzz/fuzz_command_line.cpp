// The command line: parseCommandLine and the quoting of its messages.
//
// Invariant: for any argument list (the input split at NUL bytes, the first
// piece being the program name) parsing ends in exactly one of three ways: a
// mode (no exit status, nothing printed), status 0 with exactly the usage
// text, or status 2 with one message of the three kinds followed by the usage
// text; a flag is only set when an argument names it; without an argument
// that begins with "-" nothing is set. quoteText of any argument is valid
// UTF-8 in double quotes without raw control characters.

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "check.h"

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool named(const std::vector<std::string>& args, const std::string& flag) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (startsWith(args[i], "-" + flag) || startsWith(args[i], "--" + flag)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }

  CommandLineParse p = parseCommandLine(args);
  const std::string usage = usageText(args[0]);
  if (!p.exitStatus) {
    FUZZ_CHECK(p.errorOutput.empty());
    FUZZ_CHECK(!p.flags.install || named(args, "install"));
    FUZZ_CHECK(!p.flags.noStartup || named(args, "no-startup"));
  } else if (*p.exitStatus == 0) {
    FUZZ_CHECK(p.errorOutput == usage);
  } else {
    FUZZ_CHECK(*p.exitStatus == 2);
    FUZZ_CHECK(endsWith(p.errorOutput, "\n" + usage));
    FUZZ_CHECK(startsWith(p.errorOutput, "flag provided but not defined: -") ||
               startsWith(p.errorOutput, "invalid boolean value \"") ||
               startsWith(p.errorOutput, "bad flag syntax: "));
  }
  bool anyDash = false;
  for (size_t i = 1; i < args.size(); ++i) anyDash = anyDash || startsWith(args[i], "-");
  if (!anyDash) {
    FUZZ_CHECK(!p.exitStatus && !p.flags.install && !p.flags.noStartup);
  }

  for (const std::string& a : args) {
    std::string q = quoteText(a);
    FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
    FUZZ_CHECK(validUtf8(q));
    for (char c : q) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  return 0;
}
