/*
 * Asks GetModuleFileNameW for the program's path, doubling the buffer from MAX_PATH whenever the
 * result fills it. A full buffer means the path was cut off.
 */
#include <windows.h>

#include "platform/program_path.h"
#include "platform/windows_text.h"

Result<std::string> programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return {"", windowsError(static_cast<long>(GetLastError()))};
    if (n < buf.size()) {
      buf.resize(n);
      return {toUtf8(buf), Error()};
    }
    buf.resize(buf.size() * 2);  // truncated: try a bigger buffer
  }
}
