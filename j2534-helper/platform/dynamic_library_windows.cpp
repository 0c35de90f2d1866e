/*
 * Loads driver libraries with LoadLibraryW on the path converted to UTF-16, and looks up exports
 * with GetProcAddress. A failed load carries the Windows message for GetLastError.
 */
#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/windows_text.h"

Result<std::unique_ptr<DynamicLibrary>> DynamicLibrary::load(const std::string& path) {
  HMODULE h = LoadLibraryW(toWide(path).c_str());
  if (!h) return {nullptr, windowsError(static_cast<long>(GetLastError()))};
  return {std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h)), Error()};
}

void* DynamicLibrary::symbol(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
