// The command line and the registrations, with the real program: the Linux
// program writes freedesktop files below its HOME, the Windows program writes
// the real (Wine) registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The scheme key and its open command make up the link registration; a value under the Run key
// makes up the sign-in start.
const char kSchemeKey[] = "HKCU\\Software\\Classes\\tarnwick";
const char kCommandKey[] = "HKCU\\Software\\Classes\\tarnwick\\shell\\open\\command";
const char kRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Only the tail of the usage text is the same for the help flags and the flag errors; the first
// line differs, so each case compares this tail against the end of stderr.
std::string usageAfterFirstLine() {
  return "  -install\n"
         "    \tregister the tarnwick:// link so the app can start this helper\n"
         "  -no-startup\n"
         "    \tstop starting this helper automatically when you sign in to Windows\n";
}

// A file that cannot be opened reads as an empty string, so registered() treats a missing file as
// nothing registered.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The registrations as they stand: link registered, sign-in start registered.
struct Registered {
  bool link = false;
  bool startup = false;
};

// An empty `value` queries the key's default value (/ve). Output only counts when reg exits with
// 0, so a missing key or value gives "" and every later find fails.
std::string regQuery(const std::string& key, const std::string& value) {
  std::vector<std::string> argv = {"/usr/lib/wine/wine64", "reg", "query", key};
  if (value.empty()) {
    argv.push_back("/ve");
  } else {
    argv.push_back("/v");
    argv.push_back(value);
  }
  // E2E_WINE, when set, replaces the default loader path.
  const char* wine = std::getenv("E2E_WINE");
  if (wine) argv[0] = wine;
  ProcessResult r = runCommand(argv, {{"WINEDEBUG", "-all"}});
  return r.status == 0 ? r.out : "";
}

// The exit status of each delete is ignored, because nothing may be registered yet.
void forgetRegistrations() {
  if (underWine()) {
    std::string wine = wineLoader();
    runCommand({wine, "reg", "delete", kSchemeKey, "/f"}, {{"WINEDEBUG", "-all"}});
    runCommand({wine, "reg", "delete", kRunKey, "/v", "Tarnwick J2534 Helper", "/f"}, {{"WINEDEBUG", "-all"}});
  } else {
    // These two folders hold the desktop entries, the autostart entry and mimeapps.list, so
    // removing them undoes both registrations.
    fs::remove_all(helperHome() + "/.config");
    fs::remove_all(helperHome() + "/.local");
  }
}

// The link counts only when every part is present, so a half-written registration reads as false.
Registered registered() {
  Registered r;
  if (underWine()) {
    std::string helper = helperPath(helperProgram());
    std::string command = regQuery(kCommandKey, "");
    // The command must quote both the helper path and %1, the scheme key must carry its
    // description, and "URL Protocol" must exist as REG_SZ.
    r.link = command.find("\"" + helper + "\" \"%1\"") != std::string::npos &&
             regQuery(kSchemeKey, "").find("URL:Tarnwick helper") != std::string::npos &&
             regQuery(kSchemeKey, "URL Protocol").find("REG_SZ") != std::string::npos;
    std::string run = regQuery(kRunKey, "Tarnwick J2534 Helper");
    // The Run value must be a REG_SZ holding the quoted helper path; the run of spaces matches the
    // column layout of reg query output.
    r.startup = run.find("REG_SZ    \"" + helper + "\"") != std::string::npos;
  } else {
    std::string entry = readText(helperHome() + "/.local/share/applications/tarnwick-j2534-helper.desktop");
    std::string mimeapps = readText(helperHome() + "/.config/mimeapps.list");
    r.link = entry.find("MimeType=x-scheme-handler/tarnwick;") != std::string::npos &&
             entry.find("Exec=\"" + helperProgram() + "\" %u") != std::string::npos &&
             mimeapps.find("x-scheme-handler/tarnwick=tarnwick-j2534-helper.desktop") != std::string::npos;
    // On Linux, the sign-in start is only checked by the existence of the autostart entry.
    r.startup = fs::exists(helperHome() + "/.config/autostart/tarnwick-j2534-helper.desktop");
  }
  return r;
}

// The cases expect that -no-startup, given together with -install, prints only its own message and
// leaves the link unregistered.
TEST(CommandLine, ModesOutputsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string errFirstLine;  // "usage": the usage text alone
    int status;
    bool link, startup;  // what is registered afterwards, starting from nothing
  } cases[] = {
      {{"-install"},
       "Done. The app can now start this helper when you click Connect Godiag.\nYou can close this window.\n", "", 0,
       true, false},
      {{"--install=true", "-install=F", "-install=1"},
       "Done. The app can now start this helper when you click Connect Godiag.\nYou can close this window.\n", "", 0,
       true, false},
      {{"-no-startup"},
       "Done. This helper will no longer start automatically at sign-in.\nYou can close this window.\n", "", 0, false,
       false},
      {{"-install", "-no-startup"},
       "Done. This helper will no longer start automatically at sign-in.\nYou can close this window.\n", "", 0, false,
       false},
      {{"-x"}, "", "flag provided but not defined: -x", 2, false, false},
      {{"-install=maybe"}, "", "invalid boolean value \"maybe\" for -install: parse error", 2, false, false},
      {{"---install"}, "", "bad flag syntax: ---install", 2, false, false},
      {{"-h"}, "", "usage", 0, false, false},
      {{"--help"}, "", "usage", 0, false, false},
  };
  // Each case starts from nothing registered, so `link` and `startup` show what that single run
  // wrote.
  for (const auto& c : cases) {
    forgetRegistrations();
    if (underWine()) {
      // -no-startup needs the Run key itself to exist.
      runCommand({wineLoader(), "reg", "add", kRunKey, "/f"}, {{"WINEDEBUG", "-all"}});
    }
    ProcessResult r = runHelper(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined << r.err;
    EXPECT_EQ(r.out, c.out) << joined;
    // An empty `errFirstLine` means stderr must be empty.
    if (c.errFirstLine.empty()) {
      EXPECT_EQ(r.err, "") << joined;
    } else {
      std::string usageTail = usageAfterFirstLine();
      // Checked first so that the substr below cannot start before the beginning of stderr.
      ASSERT_GE(r.err.size(), usageTail.size()) << joined << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - usageTail.size()), usageTail) << joined;
      if (c.errFirstLine == "usage") {
        // rfind with position 0 is a starts-with test: help output begins directly with the usage
        // header.
        EXPECT_EQ(r.err.rfind("Usage of ", 0), 0u) << joined << r.err;
      } else {
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.errFirstLine) << joined;
        EXPECT_NE(r.err.find("\nUsage of "), std::string::npos) << joined;
      }
    }
    // Both registrations are compared after every case, including the failing ones, which must
    // write nothing.
    Registered now = registered();
    EXPECT_EQ(now.link, c.link) << joined;
    EXPECT_EQ(now.startup, c.startup) << joined;
  }
}

// The expectations show that a normal start registers both the link and the sign-in start, even
// with -install=false. The inner scope ends the HelperProcess object before the registrations are
// read.
TEST(CommandLine, NormalStartRegistersBothAndNoStartupRemovesOne) {
  forgetRegistrations();
  {
    HelperProcess helper;
    ASSERT_TRUE(helper.start({"-install=false"})) << helper.failure();
    // A starts-with test on the banner line.
    EXPECT_EQ(helper.out().rfind("Tarnwick J2534 helper 1.11.0\n", 0), 0u) << helper.out();
  }
  Registered r = registered();
  EXPECT_TRUE(r.link);
  EXPECT_TRUE(r.startup);

  // Only the sign-in start goes away; the link stays registered.
  ProcessResult removed = runHelper({"-no-startup"});
  EXPECT_EQ(removed.status, 0);
  r = registered();
  EXPECT_TRUE(r.link);
  EXPECT_FALSE(r.startup);
  // Removing what is already gone succeeds again.
  removed = runHelper({"-no-startup"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(removed.out,
            "Done. This helper will no longer start automatically at sign-in.\nYou can close this window.\n");
}

// Deletes the whole Run key, so -no-startup finds nothing to delete from and must report a
// failure.
TEST(CommandLine, MissingRunKeyMakesNoStartupFail) {
  if (!underWine()) GTEST_SKIP() << "the Run key exists only in the Windows registry";
  runCommand({wineLoader(), "reg", "delete", kRunKey, "/f"}, {{"WINEDEBUG", "-all"}});
  ProcessResult r = runHelper({"-no-startup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Could not remove automatic start: ", 0), 0u) << r.out;
  // The output must be longer than the prefix plus a newline, so some reason follows the prefix.
  EXPECT_GT(r.out.size(), std::string("Could not remove automatic start: \n").size());
  // Recreates the Run key so that later tests find it again.
  runCommand({wineLoader(), "reg", "add", kRunKey, "/f"}, {{"WINEDEBUG", "-all"}});
}

// The helper must still start, print one note per failed registration before its banner, and serve
// HTTP.
TEST(CommandLine, RefusedRegistrationsOnlyPrintNotes) {
  if (underWine()) GTEST_SKIP() << "refusing registry writes needs access rights Wine does not enforce";
  forgetRegistrations();
  // A file where the folders belong makes every registration write fail.
  std::ofstream(helperHome() + "/.config") << "not a folder";
  std::ofstream(helperHome() + "/.local") << "not a folder";
  HelperProcess helper;
  ASSERT_TRUE(helper.start()) << helper.failure();
  std::string out = helper.out();
  EXPECT_EQ(out.rfind("Note: could not register one-click start: ", 0), 0u) << out;
  EXPECT_NE(out.find("\nNote: could not set up automatic start: "), std::string::npos) << out;
  EXPECT_NE(out.find("\nTarnwick J2534 helper 1.11.0\n"), std::string::npos) << out;
  EXPECT_EQ(http("GET", "/status").status, 200);
  helper.stop();
  // Removing the plain files lets later runs create the folders again.
  fs::remove(helperHome() + "/.config");
  fs::remove(helperHome() + "/.local");
}

}  // namespace
}  // namespace e2e
