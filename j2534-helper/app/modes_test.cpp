/*
 * Drives runCommandLine with a recording fake and checks, for each case, the exit status, the text
 * on both streams and the ordered list of jobs called. A second test runs the same modes in
 * sequence through RegistryRegistrations on an in-memory registry, so the Windows keys and value
 * lookups are checked end to end.
 */
#include "app/modes.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/memory_registry.h"

namespace {

// Records the jobs asked for and fails those given an error text.
class FakeRegistrations : public Registrations {
 public:
  // An empty text makes that job succeed; any other text makes it fail with exactly that text.
  std::string protocolError, startupError, removeError;
  std::vector<std::string> calls;

  Error installProtocol() override { return run("installProtocol", protocolError); }
  Error installStartup() override { return run("installStartup", startupError); }
  Error removeStartup() override { return run("removeStartup", removeError); }

 private:
  Error run(const char* name, const std::string& error) {
    calls.push_back(name);
    return error.empty() ? Error() : Error::failure(error, 5);
  }
};

// Usage text expected on `err` after a help request or a parse error. The program name comes from
// args[0], which each case sets to "helper.exe".
const char kUsage[] =
    "Usage of helper.exe:\n"
    "  -install\n"
    "    \tregister the tarnwick:// link so the app can start this helper\n"
    "  -no-startup\n"
    "    \tstop starting this helper automatically when you sign in to Windows\n";

const std::string kRemoved =
    "Done. This helper will no longer start automatically at sign-in.\nYou can close this window.\n";
const std::string kInstalled =
    "Done. The app can now start this helper when you click Connect Godiag.\nYou can close this window.\n";

// A `status` of std::nullopt means a normal start. `calls` lists the jobs in the order they must
// run.
struct Case {
  std::vector<std::string> args;  // after the program name
  std::string protocolError, startupError, removeError;
  std::optional<int> status;
  std::string out, err;
  std::vector<std::string> calls;
};

TEST(RunCommandLine, ModesMessagesAndExitStatuses) {
  const std::string usage = kUsage;
  // Arguments after a positional argument or after "--" are not flags, so those cases start
  // normally. "=false" and "=0" turn a flag off, so "-no-startup=0 -install" runs only the link
  // job. "yes" is not an accepted boolean, and three dashes are bad syntax. Help wins even after
  // -install.
  const Case cases[] = {
      // Normal starts go on (no status) after both registrations.
      {{}, "", "", "", std::nullopt, "", "", {"installProtocol", "installStartup"}},
      {{"tarnwick://connect?x=1"}, "", "", "", std::nullopt, "", "", {"installProtocol", "installStartup"}},
      {{"tarnwick://x", "-install"}, "", "", "", std::nullopt, "", "", {"installProtocol", "installStartup"}},
      {{"-install=false"}, "", "", "", std::nullopt, "", "", {"installProtocol", "installStartup"}},
      {{"--", "-no-startup"}, "", "", "", std::nullopt, "", "", {"installProtocol", "installStartup"}},
      {{}, "Access is denied.", "", "", std::nullopt,
       "Note: could not register one-click start: Access is denied.\n", "",
       {"installProtocol", "installStartup"}},
      {{}, "", "Access is denied.", "", std::nullopt,
       "Note: could not set up automatic start: Access is denied.\n", "",
       {"installProtocol", "installStartup"}},
      {{}, "A.", "B.", "", std::nullopt,
       "Note: could not register one-click start: A.\nNote: could not set up automatic start: B.\n", "",
       {"installProtocol", "installStartup"}},
      // -no-startup alone, and winning over -install in either order.
      {{"-no-startup"}, "", "", "", 0, kRemoved, "", {"removeStartup"}},
      {{"-install", "-no-startup"}, "", "", "", 0, kRemoved, "", {"removeStartup"}},
      {{"--no-startup", "--install"}, "", "", "", 0, kRemoved, "", {"removeStartup"}},
      {{"-no-startup"}, "", "", "The system cannot find the file specified.", 1,
       "Could not remove automatic start: The system cannot find the file specified.\n", "",
       {"removeStartup"}},
      {{"-no-startup=0", "-install"}, "", "", "", 0, kInstalled, "", {"installProtocol"}},
      // -install registers only the link.
      {{"-install"}, "", "", "", 0, kInstalled, "", {"installProtocol"}},
      {{"-install=1", "extra"}, "", "", "", 0, kInstalled, "", {"installProtocol"}},
      {{"-install"}, "Access is denied.", "", "", 1, "Could not register the tarnwick:// link: Access is denied.\n",
       "", {"installProtocol"}},
      // Help and bad command lines touch nothing.
      {{"-h"}, "", "", "", 0, "", usage, {}},
      {{"-install", "--help"}, "", "", "", 0, "", usage, {}},
      {{"-x"}, "", "", "", 2, "", "flag provided but not defined: -x\n" + usage, {}},
      {{"-install=yes"}, "", "", "", 2, "",
       "invalid boolean value \"yes\" for -install: parse error\n" + usage, {}},
      {{"---install"}, "", "", "", 2, "", "bad flag syntax: ---install\n" + usage, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Shows the arguments as "[a][b]" in the trace, so a failing case can be told apart, including
    // empty arguments.
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    FakeRegistrations reg;
    reg.protocolError = c.protocolError;
    reg.startupError = c.startupError;
    reg.removeError = c.removeError;
    // The parser takes the first element as the program name, so it is put before the case's
    // arguments.
    std::vector<std::string> args = {"helper.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;

    std::optional<int> status = runCommandLine(args, out, err, reg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(reg.calls, c.calls);
  }
}

// The whole path on the registry, as Windows runs it: a missing Run key makes
// -no-startup fail with the system's text, and -install leaves Run alone.
TEST(RunCommandLine, OnTheRegistry) {
  const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  MemoryRegistry mem;
  RegistryRegistrations reg(mem, [] { return Result<std::string>{"C:\\h.exe", Error()}; });
  std::ostringstream out, err;

  // The Run key does not exist yet. It is opened, not created, so -no-startup fails with the
  // system's text and exit status 1.
  EXPECT_EQ(runCommandLine({"h", "-no-startup"}, out, err, reg), 1);
  EXPECT_EQ(out.str(), "Could not remove automatic start: The system cannot find the file specified.\n");

  EXPECT_EQ(runCommandLine({"h", "-install"}, out, err, reg), 0);
  EXPECT_FALSE(mem.hasKey(Hive::CurrentUser, kRun));
  ASSERT_NE(mem.value(Hive::CurrentUser, "Software\\Classes\\tarnwick\\shell\\open\\command", ""), nullptr);

  // A normal start writes the Run value, creating the Run key that -install left absent.
  EXPECT_EQ(runCommandLine({"h"}, out, err, reg), std::nullopt);
  ASSERT_NE(mem.value(Hive::CurrentUser, kRun, "Tarnwick J2534 Helper"), nullptr);

  // Output is cleared so the next comparison sees only this run's text; the earlier -install
  // output was never compared.
  out.str("");
  EXPECT_EQ(runCommandLine({"h", "-no-startup"}, out, err, reg), 0);
  EXPECT_EQ(out.str(), kRemoved);
  EXPECT_EQ(mem.value(Hive::CurrentUser, kRun, "Tarnwick J2534 Helper"), nullptr);

  // Now the key exists but the value is missing, which counts as success.
  out.str("");  // already removed: still done
  EXPECT_EQ(runCommandLine({"h", "-no-startup"}, out, err, reg), 0);
  EXPECT_EQ(out.str(), kRemoved);
  EXPECT_EQ(err.str(), "");
  // Every key opened during the runs has been closed again.
  EXPECT_EQ(mem.openKeys(), 0);
}

}  // namespace
