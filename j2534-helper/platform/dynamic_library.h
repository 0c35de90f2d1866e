#pragma once
// Loading a driver library and looking up its exports. Libraries are never
// unloaded: a driver may keep threads running that would crash on unload.

#include <memory>
#include <string>

#include "platform/error.h"

// Anything that can hand out exported functions by name. The pass-thru
// session binds its entry points through this, so tests can substitute a
// fake table of functions.
class SymbolSource {
 public:
  virtual ~SymbolSource() = default;
  // The address of the export `name`, or nullptr when the library lacks it.
  virtual void* symbol(const char* name) = 0;
};

class DynamicLibrary : public SymbolSource {
 public:
  // Loads the library at `path` (UTF-8). On failure the error text is the
  // platform's own description of why the load failed.
  static Result<std::unique_ptr<DynamicLibrary>> load(const std::string& path);

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() override = default;  // deliberately keeps the library loaded

  void* symbol(const char* name) override;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};
