/*
 * Converts text between UTF-8 and Windows wide strings, and turns a Windows error code into an
 * Error that carries the system's message text.
 */
#include <windows.h>

#include "platform/windows_text.h"

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call passes a null buffer and size 0, so it only returns the length in wide
  // characters. The second call fills a string of exactly that length. If the first call fails it
  // returns 0, and the result is empty.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // Follows the same two-call pattern as toWide, this time counting UTF-8 bytes.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

Error windowsError(long code, const std::string& context) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0,
                           nullptr);
  std::string text;
  if (n > 0 && buf) {
    std::wstring w(buf, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    text = toUtf8(w);
  } else {
    // Used when the system has no message for the code, e.g. "Windows error 12345".
    text = "Windows error " + std::to_string(code);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buf, which must be released with
  // LocalFree. The text has already been copied out by this point.
  if (buf) LocalFree(buf);
  // An empty context gives the bare message; otherwise the result is "context: message".
  return Error::failure(context.empty() ? text : context + ": " + text, code);
}
