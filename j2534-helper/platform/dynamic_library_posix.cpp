/*
 * Loads driver libraries with dlopen and looks up exports with dlsym. A failed load carries the
 * text from dlerror, or a fixed text when dlerror gives none.
 */
#include <dlfcn.h>

#include "platform/dynamic_library.h"

Result<std::unique_ptr<DynamicLibrary>> DynamicLibrary::load(const std::string& path) {
  // RTLD_NOW resolves every symbol at load time, so unresolved dependencies fail here rather than
  // at the first call.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    return {nullptr, Error::failure(why ? why : "dlopen failed")};
  }
  return {std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h)), Error()};
}

void* DynamicLibrary::symbol(const char* name) { return dlsym(handle_, name); }
