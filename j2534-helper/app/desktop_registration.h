#pragma once
// The registrations on Linux, as freedesktop files of the current user:
//
//  - the link: the desktop entry <data home>/applications/
//    tarnwick-j2534-helper.desktop, whose Exec line starts the program with
//    the opened link (%u) and whose MimeType is x-scheme-handler/tarnwick;,
//    plus the line "x-scheme-handler/tarnwick=tarnwick-j2534-helper.desktop"
//    in the [Default Applications] group of <config home>/mimeapps.list;
//  - the sign-in start: <config home>/autostart/tarnwick-j2534-helper.desktop.
//
// <data home> is $XDG_DATA_HOME, else ~/.local/share; <config home> is
// $XDG_CONFIG_HOME, else ~/.config (a relative XDG path is ignored, as the
// base-directory rules ask). Both are looked up at each operation. Missing
// folders are created (mode 0700). Every file is written whole to a temporary
// file beside it and renamed into place, so a reader never sees half a file.
// Built on Linux only (desktop_registration_posix.cpp).

#include <string>

#include "app/registration.h"

// The file name of both desktop entries (the desktop file id).
extern const char kDesktopFileName[];

class DesktopRegistrations : public Registrations {
 public:
  explicit DesktopRegistrations(ProgramPathProvider path) : path_(std::move(path)) {}
  // Writes the desktop entry, then the default-handler line in mimeapps.list,
  // keeping every other line and group of that file as it was. Returns the
  // first failure (the program path's, a folder's or a file's).
  Error installProtocol() override;
  // Writes the autostart entry.
  Error installStartup() override;
  // Deletes the autostart entry; an absent entry (or folder) is success.
  Error removeStartup() override;

 private:
  ProgramPathProvider path_;
};

// The Exec value that starts `program` with `args` appended as they are
// (for example "%u"): the path in double quotes with ", `, $ and \ escaped by
// a backslash, "%" doubled, and then the desktop-file string escapes applied
// (so a backslash in the path is written as four).
std::string desktopExec(const std::string& program, const std::string& args);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `key`=`value`
// as the only `key` line of the [Default Applications] group: an existing
// line for `key` there is replaced, otherwise the line goes after the group's
// last entry, and a missing group is appended at the end. Every other line is
// kept byte for byte.
std::string withDefaultApplication(const std::string& mimeapps, const std::string& key,
                                   const std::string& value);
