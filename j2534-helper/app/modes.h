#pragma once
// The program's three modes, chosen by the command line: -no-startup removes
// the start at sign-in, -install registers the tarnwick:// link, and without
// either flag the program registers both and goes on to serve.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/registration.h"

// Runs the command line. Returns the exit status when the program must end
// now (-install, -no-startup, help, a bad command line), or std::nullopt for a
// normal start, after writing both registrations and printing a note line for
// each failure.
//
// `args[0]` is the program name as started. Console lines go to `out`; the
// parser's messages and the usage text go to `err`. Exit statuses: 0 after a
// successful -install or -no-startup and after a help request, 1 when either
// job fails, 2 for a bad command line. -no-startup wins over -install.
// Runs on the main thread before the HTTP server exists.
std::optional<int> runCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err, Registrations& reg);
