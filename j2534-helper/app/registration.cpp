/*
 * Writes and removes the helper's Windows registrations through the Registry interface, all below
 * the current-user hive. Both install functions ask for the program path before touching the
 * registry. Every function returns the error of the first step that fails.
 */
#include "app/registration.h"

const char kSchemeKey[] = "Software\\Classes\\tarnwick";
const char kCommandKey[] = "Software\\Classes\\tarnwick\\shell\\open\\command";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValueName[] = "Tarnwick J2534 Helper";
const char kSchemeDescription[] = "URL:Tarnwick helper";

Error installProtocol(Registry& registry, const ProgramPathProvider& path) {
  Result<std::string> exe = path();
  if (!exe.err.ok()) return exe.err;

  // Declared in this order so that the command key is destroyed (closed)
  // before the scheme key on every path.
  KeyResult scheme = registry.createKey(Hive::CurrentUser, kSchemeKey, kKeySetValue);
  if (!scheme.err.ok()) return scheme.err;
  Error err = scheme.value->setString("", kSchemeDescription);
  if (!err.ok()) return err;
  err = scheme.value->setString("URL Protocol", "");
  if (!err.ok()) return err;

  KeyResult command = registry.createKey(Hive::CurrentUser, kCommandKey, kKeySetValue);
  if (!command.err.ok()) return command.err;
  // The path is quoted so spaces survive, and "%1" passes the opened link to the helper as one
  // argument.
  return command.value->setString("", "\"" + exe.value + "\" \"%1\"");
}

Error installStartup(Registry& registry, const ProgramPathProvider& path) {
  Result<std::string> exe = path();
  if (!exe.err.ok()) return exe.err;
  KeyResult run = registry.createKey(Hive::CurrentUser, kRunKey, kKeySetValue);
  if (!run.err.ok()) return run.err;
  // There is no "%1" here, so the start at sign-in gets only the quoted program path.
  return run.value->setString(kRunValueName, "\"" + exe.value + "\"");
}

Error removeStartup(Registry& registry) {
  // The key is opened rather than created, so a missing Run key is reported as an error, not
  // created just to delete from.
  KeyResult run = registry.openKey(Hive::CurrentUser, kRunKey, kKeySetValue);
  if (!run.err.ok()) return run.err;
  Error err = run.value->deleteValue(kRunValueName);
  // A value that is already gone counts as done, so running -no-startup again succeeds.
  if (!err.ok() && err.code() == kErrorFileNotFound) return Error();
  return err;
}
