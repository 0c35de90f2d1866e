/*
 * Chooses one of three paths from the parsed command line. A parser status ends the program after
 * its text goes to `err`. A single job ends it with a message from finish. Otherwise both link and
 * sign-in registrations run, and their failures are only noted.
 */
#include "app/modes.h"

#include "app/command_line.h"

namespace {

const char kCloseWindow[] = "You can close this window.\n";

// Prints the failure label with the error text, or the done text followed by the close-window
// line. Returns 1 or 0 to match.
int finish(std::ostream& out, const Error& err, const char* failure, const char* done) {
  if (!err.ok()) {
    out << failure << " " << err.text() << "\n";
  } else {
    out << done << "\n" << kCloseWindow;
  }
  out.flush();
  return err.ok() ? 0 : 1;
}

}  // namespace

std::optional<int> runCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err, Registrations& reg) {
  CommandLineParse parse = parseCommandLine(args);
  if (parse.exitStatus) {
    err << parse.errorOutput;
    err.flush();
    return parse.exitStatus;
  }

  // Checked before -install, so -no-startup wins when both flags are given.
  if (parse.flags.noStartup) {
    return finish(out, reg.removeStartup(), "Could not remove automatic start:",
                  "Done. This helper will no longer start automatically at sign-in.");
  }
  if (parse.flags.install) {
    return finish(out, reg.installProtocol(), "Could not register the tarnwick:// link:",
                  "Done. The app can now start this helper when you click Connect Godiag.");
  }

  // Failures on a normal start are only noted on `out`; the sign-in job still runs, and serving
  // follows.
  Error e = reg.installProtocol();
  if (!e.ok()) out << "Note: could not register one-click start: " << e.text() << "\n";
  e = reg.installStartup();
  if (!e.ok()) out << "Note: could not set up automatic start: " << e.text() << "\n";
  out.flush();
  return std::nullopt;
}
