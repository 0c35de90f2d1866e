/*
 * Finds the installed J2534 04.04 drivers by enumerating the subkeys of two HKLM roots, the
 * WOW6432Node one first, and reading each driver key's library, name and vendor. Each key is
 * opened read-only in its own block, so it is closed before the next one opens.
 */
#include "passthru/discovery.h"

namespace {

const char* const kRoots[] = {
    "SOFTWARE\\WOW6432Node\\PassThruSupport.04.04",
    "SOFTWARE\\PassThruSupport.04.04",
};

// A string value's text; empty when it is missing, unreadable or not a string.
std::string readText(RegistryKey& key, const char* name) {
  // A failed read or a non-string kind gives ""; ExpandString text is returned unexpanded.
  ValueKind kind = ValueKind::Other;
  std::string text;
  if (!key.readValue(name, &kind, &text).ok() || kind == ValueKind::Other) return "";
  return text;
}

}  // namespace

std::optional<std::vector<device>> listDevices(Registry& reg) {
  std::optional<std::vector<device>> found;
  for (const char* root : kRoots) {
    std::vector<std::string> names;
    {
      auto rootKey = reg.openKey(Hive::LocalMachine, root, kKeyEnumerateSubKeys);
      if (!rootKey.err.ok()) continue;
      // The status is ignored on purpose.
      rootKey.value->subkeyNames(&names);  // a failure part-way keeps the names read so far
    }
    for (const std::string& name : names) {
      std::string lib, display, vendor;
      {
        auto key = reg.openKey(Hive::LocalMachine, std::string(root) + "\\" + name, kKeyQueryValue);
        if (!key.err.ok()) continue;
        lib = readText(*key.value, "FunctionLibrary");
        display = readText(*key.value, "Name");
        vendor = readText(*key.value, "Vendor");
      }
      // A key with no usable library is skipped entirely.
      if (lib.empty()) continue;
      bool known = false;
      if (found) {
        // An exact, case-sensitive compare, so the first root wins a duplicate.
        for (const device& d : *found) known = known || d.Dll == lib;
      }
      if (known) continue;
      // The list is created only for the first accepted driver, so finding none returns nullopt.
      if (!found) found.emplace();
      found->push_back(device{display.empty() ? name : display, vendor, lib});
    }
  }
  return found;
}

std::optional<std::vector<device>> listDevices() { return listDevices(systemRegistry()); }
