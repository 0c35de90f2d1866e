/*
 * Reads the /proc/self/exe link to get the program's path. A readlink failure returns the strerror
 * text together with errno.
 */
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/program_path.h"

Result<std::string> programPath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size());
  if (n < 0) return {"", Error::failure(std::strerror(errno), errno)};
  // readlink writes no terminating NUL, so the string is cut to the n bytes it returned.
  buf.resize(static_cast<size_t>(n));
  return {buf, Error()};
}
