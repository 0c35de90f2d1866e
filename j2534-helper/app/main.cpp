// Tarnwick J2534 helper: serves the web app on 127.0.0.1:27534 and carries its
// requests to the vehicle through the installed J2534 pass-thru driver.

#include <cstdio>
#include <iostream>

#include "app/logger.h"
#include "app/modes.h"
#include "passthru/discovery.h"
#include "platform/command_line_args.h"
#include "platform/console.h"
#include "service/constants.h"
#include "service/endpoints.h"
#include "service/http_server.h"

int main(int argc, char** argv) {
  setUpConsole();
  // A value here means the mode ends the program (-install, -no-startup, help or a bad command
  // line). std::nullopt means both registrations were tried and serving follows.
  if (auto status = runCommandLine(commandLineArgs(argc, argv), std::cout, std::cerr, systemRegistrations())) {
    return *status;
  }

  Router router;
  registerRoutes(router);

  std::printf("Tarnwick J2534 helper %s\nListening on http://%s - keep this window open while scanning.\n",
              appVersion, listenAddr);
  std::printf("It will start by itself when you sign in to Windows (run with -no-startup to turn that off).\n");
  // The driver list is printed only when listDevices returns a value; otherwise startup goes on
  // without it.
  if (auto devices = listDevices()) {
    for (const device& d : *devices) std::printf("  found driver: %s (%s)\n", d.Name.c_str(), d.Dll.c_str());
  }
  std::fflush(stdout);

  // Whatever serveHttp returns is logged, and the program exits with status 1, since reaching this
  // point means serving has stopped.
  Error err = serveHttp(listenHost, listenPort, router);
  logLine(err.text());
  return 1;
}
