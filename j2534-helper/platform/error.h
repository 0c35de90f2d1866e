#pragma once
// Errors as values: every operation that can fail returns an Error (or a
// Result carrying one). A default-constructed Error is success.

#include <cstdint>
#include <string>
#include <utility>

class Error {
 public:
  Error() = default;

  // A failure with the given text; `code` is the foreign error number it
  // came from (a Windows or POSIX error code), 0 when there is none.
  static Error failure(std::string text, long code = 0) {
    Error e;
    e.failed_ = true;
    e.text_ = std::move(text);
    e.code_ = code;
    return e;
  }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  long code() const { return code_; }

 private:
  bool failed_ = false;
  std::string text_;
  long code_ = 0;
};

// A value together with the error that produced it; `value` is meaningful
// only when `err.ok()`.
template <typename T>
struct Result {
  T value{};
  Error err;
};
