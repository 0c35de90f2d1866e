/*
 * Writes and removes the per-user freedesktop files that make the helper the handler of its link
 * scheme and start it at sign-in. Each public operation resolves the program path and the XDG base
 * folders afresh, creates missing folders with makeFolders, builds the text with entryText,
 * desktopExec or withDefaultApplication, and stores it through writeFileAtomically; the first
 * failure is returned and the remaining steps are skipped. installProtocol writes the desktop
 * entry before it edits mimeapps.list, so the list is changed only after its entry has been
 * written. systemRegistrations hands out one shared instance.
 */
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "app/desktop_registration.h"
#include "platform/program_path.h"

const char kDesktopFileName[] = "tarnwick-j2534-helper.desktop";

namespace {

const char kSchemeMimeType[] = "x-scheme-handler/tarnwick";
const char kDefaultGroup[] = "Default Applications";

// The message is the context, a colon and the system's text for code; the code itself travels in
// the Error too.
Error posixError(const std::string& context, int code) {
  return Error::failure(context + ": " + std::strerror(code), code);
}

// HOME first, then the password database entry of the current user; an empty string counts as
// unset in both.
Result<std::string> homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return {home, Error()};
  if (const passwd* pw = getpwuid(getuid())) {
    if (pw->pw_dir && *pw->pw_dir) return {pw->pw_dir, Error()};
  }
  return {"", Error::failure("cannot find the home folder: HOME is not set")};
}

// $name when it is set to an absolute path, else ~/<fallback>.
Result<std::string> baseFolder(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // Only an absolute value is used: XDG_CONFIG_HOME set to "cfg" or "" falls back to HOME plus
  // "/.config".
  if (v && v[0] == '/') return {v, Error()};
  Result<std::string> home = homeFolder();
  if (!home.err.ok()) return home;
  return {home.value + "/" + fallback, Error()};
}

Result<std::string> dataHome() { return baseFolder("XDG_DATA_HOME", ".local/share"); }
Result<std::string> configHome() { return baseFolder("XDG_CONFIG_HOME", ".config"); }

// Creates `folder` and every missing folder above it.
Error makeFolders(const std::string& folder) {
  // pos stops at each "/" after the first character and at the end, so "/home/u/.config/autostart"
  // creates /home, /home/u, /home/u/.config and then autostart in that order; existing ones give
  // EEXIST, which is ignored.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return posixError("could not create " + part, errno);
    }
  }
  // mkdir also reports EEXIST when a plain file has the name, so the final stat and S_ISDIR turn
  // that case into ENOTDIR.
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return posixError("could not create " + folder, errno);
  if (!S_ISDIR(st.st_mode)) return posixError("could not create " + folder, ENOTDIR);
  return Error();
}

Error writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may store only part of the text, so the loop continues from done; EINTR is retried,
    // and the empty message is replaced by the caller, which keeps only the code.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::failure("", errno);
    }
    done += static_cast<size_t>(n);
  }
  return Error();
}

// Replaces the file at `path` with `text` through a temporary file in the
// same folder and a rename. When `path` is a symbolic link, the file it leads
// to is replaced and the link stays. An existing file keeps its permissions;
// a new one gets 0644.
Error writeFileAtomically(const std::string& path, const std::string& text) {
  std::string target = path;
  struct stat st;
  // realpath follows the whole link chain so the rename replaces the target file and the link
  // stays; when realpath fails, target stays the link's own path.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  mode_t mode = 0644;
  // Only the permission bits are kept, and only when the target already exists.
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // The temporary file sits beside the target so the rename stays within one file system; mkstemp
  // rewrites the XXXXXX in place, hence a writable, NUL-terminated buffer.
  std::vector<char> temp(target.begin(), target.end());
  const char suffix[] = ".tmp-XXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the NUL
  int fd = mkstemp(temp.data());
  if (fd < 0) return posixError("could not write " + path, errno);
  Error err = writeAll(fd, text);
  // Each step runs only while no error has occurred, but close always runs; the first error code
  // is the one reported, and fsync comes before rename so the renamed file's contents are already
  // on disk.
  if (err.ok() && fchmod(fd, mode) != 0) err = Error::failure("", errno);
  if (err.ok() && fsync(fd) != 0) err = Error::failure("", errno);
  if (close(fd) != 0 && err.ok()) err = Error::failure("", errno);
  if (err.ok() && rename(temp.data(), target.c_str()) != 0) err = Error::failure("", errno);
  // Any failure removes the temporary file; the message names path, as given, not the resolved
  // target.
  if (!err.ok()) {
    unlink(temp.data());
    return posixError("could not write " + path, static_cast<int>(err.code()));
  }
  return Error();
}

// The whole file, or "" when it does not exist.
Result<std::string> readFileIfAny(const std::string& path) {
  // A missing file reads as "", which lets withDefaultApplication start a new list; any other open
  // error stops installProtocol before it writes.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {"", Error()};
    return {"", posixError("could not read " + path, errno)};
  }
  std::string text;
  char buf[4096];
  while (true) {
    // Reads until read returns 0 at end of file; EINTR is retried and other errors close the
    // descriptor first.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      close(fd);
      return {"", posixError("could not read " + path, code)};
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return {text, Error()};
}

// extra is appended after the Terminal line and must end with its own line break.
std::string entryText(const std::string& exec, const std::string& extra) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick J2534 Helper\n"
         "Comment=Lets the Tarnwick web app reach your J2534 pass-thru interface\n"
         "Exec=" + exec + "\n"
         "Terminal=true\n" + extra;
}

// Leading spaces and tabs go; trailing ones and \r go too, so a line of a CRLF file matches the
// header; a blank line gives "".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Example: program /opt/a"b becomes "/opt/a\"b" after quoting, then the second pass doubles that
// backslash, giving "/opt/a\\"b" in the file; a "%" in the path becomes "%%" and passes the second
// pass unchanged.
std::string desktopExec(const std::string& program, const std::string& args) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return args.empty() ? value : value + " " + args;
}

std::string withDefaultApplication(const std::string& mimeapps, const std::string& key,
                                   const std::string& value) {
  const std::string line = key + "=" + value;
  const std::string header = std::string("[") + kDefaultGroup + "]";
  std::vector<std::string> lines;  // without their line breaks
  // Splits on \n only; a last line without a break is kept, and a trailing break adds no empty
  // line, so "a\nb" and "a\nb\n" both rebuild as "a\nb\n".
  for (size_t start = 0; start < mimeapps.size();) {
    size_t end = mimeapps.find('\n', start);
    if (end == std::string::npos) end = mimeapps.size();
    lines.push_back(mimeapps.substr(start, end - start));
    start = end + 1;
  }

  // Which lines belong to a [Default Applications] group, which of them set
  // `key`, and the last non-blank line of the first such group.
  std::vector<bool> isKeyLine(lines.size(), false);
  bool found = false;
  size_t insertAfter = std::string::npos;
  bool inDefaults = false;
  bool inFirst = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = trim(lines[i]);
    if (!t.empty() && t[0] == '[') {
      // inFirst is true only for the first [Default Applications] header, because insertAfter is
      // set from then on; later copies of the group still set inDefaults, so their key lines are
      // found too.
      inFirst = t == header && insertAfter == std::string::npos;
      inDefaults = t == header;
      if (inFirst) insertAfter = i;
      continue;
    }
    // insertAfter follows every non-blank line of the first group, comments included, so a new
    // line goes after its last entry and before the blank lines that precede the next group.
    if (inFirst && !t.empty()) insertAfter = i;
    size_t eq = t.find('=');
    // Comments and lines without "=" never match; the key is trimmed first, so "key = old" counts
    // as a line for key.
    if (inDefaults && !t.empty() && t[0] != '#' && eq != std::string::npos && trim(t.substr(0, eq)) == key) {
      isKeyLine[i] = true;
      found = true;
    }
  }

  std::string text;
  bool placed = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (isKeyLine[i]) {
      // Key lines are taken in file order, so the new line takes the place of the earliest one, in
      // whichever matching group it sits.
      if (!placed) text += line + "\n";  // the first one is replaced, later ones dropped
      placed = true;
      continue;
    }
    text += lines[i] + "\n";
    // Only when no key line exists: the line follows the group header or the group's last
    // non-blank line.
    if (!found && i == insertAfter) text += line + "\n";
  }
  // With no group at all it is appended, after a blank line when the text does not already end in
  // one; an empty list becomes "[Default Applications]\nkey=value\n".
  if (!found && insertAfter == std::string::npos) {
    if (!lines.empty() && !trim(lines.back()).empty()) text += "\n";
    text += header + "\n" + line + "\n";
  }
  return text;
}

Error DesktopRegistrations::installProtocol() {
  // The program path and both base folders are resolved before anything is created, so a lookup
  // failure leaves the disk untouched.
  Result<std::string> exe = path_();
  if (!exe.err.ok()) return exe.err;
  Result<std::string> data = dataHome();
  if (!data.err.ok()) return data.err;
  Result<std::string> config = configHome();
  if (!config.err.ok()) return config.err;

  std::string applications = data.value + "/applications";
  Error err = makeFolders(applications);
  if (!err.ok()) return err;
  err = writeFileAtomically(applications + "/" + kDesktopFileName,
                            entryText(desktopExec(exe.value, "%u"),
                                      "NoDisplay=true\n"
                                      "MimeType=x-scheme-handler/tarnwick;\n"));
  if (!err.ok()) return err;

  // mimeapps.list lies directly in the config folder, which may not exist yet on a fresh account.
  err = makeFolders(config.value);
  if (!err.ok()) return err;
  std::string list = config.value + "/mimeapps.list";
  // An unreadable existing list stops here instead of being replaced by a list holding only the
  // new line.
  Result<std::string> old = readFileIfAny(list);
  if (!old.err.ok()) return old.err;
  return writeFileAtomically(list, withDefaultApplication(old.value, kSchemeMimeType, kDesktopFileName));
}

Error DesktopRegistrations::installStartup() {
  Result<std::string> exe = path_();
  if (!exe.err.ok()) return exe.err;
  Result<std::string> config = configHome();
  if (!config.err.ok()) return config.err;
  std::string autostart = config.value + "/autostart";
  Error err = makeFolders(autostart);
  if (!err.ok()) return err;
  // No "%u" here: a sign-in start has no link to pass.
  return writeFileAtomically(autostart + "/" + kDesktopFileName,
                             entryText(desktopExec(exe.value, ""), "X-GNOME-Autostart-enabled=true\n"));
}

Error DesktopRegistrations::removeStartup() {
  Result<std::string> config = configHome();
  if (!config.err.ok()) return config.err;
  std::string entry = config.value + "/autostart/" + kDesktopFileName;
  // ENOENT covers both a missing entry and a missing autostart folder; the folder itself is left
  // in place.
  if (unlink(entry.c_str()) != 0 && errno != ENOENT) return posixError("could not remove " + entry, errno);
  return Error();
}

Registrations& systemRegistrations() {
  // Created on the first call and shared afterwards; the lambda defers programPath to each
  // operation instead of calling it once here.
  static DesktopRegistrations registrations([] { return programPath(); });
  return registrations;
}
