#pragma once
// The helper's two registrations for the current user: the handler of the
// tarnwick:// link (so the web app can start the helper by opening such a
// link) and the start at sign-in. On Windows they are registry values below
// HKEY_CURRENT_USER, written by the algorithms below against the Registry
// interface; on Linux they are freedesktop files (app/desktop_registration.h).

#include <functional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/registry.h"

// The three registration jobs, as the command-line modes use them.
class Registrations {
 public:
  virtual ~Registrations() = default;
  // Registers the tarnwick:// link with the current program path.
  virtual Error installProtocol() = 0;
  // Makes the helper start when the user signs in.
  virtual Error installStartup() = 0;
  // Undoes installStartup; nothing to undo counts as success.
  virtual Error removeStartup() = 0;
};

// The registrations of this machine and user: the registry on Windows, the
// freedesktop files on Linux.
Registrations& systemRegistrations();

// Where the running program file is (programPath() in the product).
using ProgramPathProvider = std::function<Result<std::string>()>;

// Registry keys and values written below HKEY_CURRENT_USER.
extern const char kSchemeKey[];         // Software\Classes\tarnwick
extern const char kCommandKey[];        // ...\tarnwick\shell\open\command
extern const char kRunKey[];            // Software\Microsoft\Windows\CurrentVersion\Run
extern const char kRunValueName[];      // "Tarnwick J2534 Helper"
extern const char kSchemeDescription[]; // "URL:Tarnwick helper"

// Writes the link entries: the scheme key's default value "URL:Tarnwick
// helper" and its empty value "URL Protocol", then the command key's default
// value "\"<path>\" \"%1\"". Stops at the first failure and returns it (the
// program path's error, or the registry's); values written before it stay.
// Both keys are closed before returning, the command key first.
Error installProtocol(Registry& registry, const ProgramPathProvider& path);

// Writes the Run value "Tarnwick J2534 Helper" = "\"<path>\"", creating the
// Run key when it is missing. Returns the first failure.
Error installStartup(Registry& registry, const ProgramPathProvider& path);

// Deletes the Run value. The Run key must exist (it is opened, not created):
// a missing key is an error with the system's text. A missing value is
// success; any other failure is returned.
Error removeStartup(Registry& registry);

// Registrations made of the three algorithms above.
class RegistryRegistrations : public Registrations {
 public:
  RegistryRegistrations(Registry& registry, ProgramPathProvider path)
      : registry_(registry), path_(std::move(path)) {}
  Error installProtocol() override { return ::installProtocol(registry_, path_); }
  Error installStartup() override { return ::installStartup(registry_, path_); }
  Error removeStartup() override { return ::removeStartup(registry_); }

 private:
  Registry& registry_;
  ProgramPathProvider path_;
};
