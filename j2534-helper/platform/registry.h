#pragma once
// The Windows registry as the helper needs it: reading the pass-thru driver
// registrations below HKEY_LOCAL_MACHINE and writing the link and sign-in
// entries below HKEY_CURRENT_USER. Texts cross this interface as UTF-8; the
// Windows twin converts to and from UTF-16. Error texts are the system's own
// message texts, and Error::code() carries the Windows error code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

enum class Hive { LocalMachine, CurrentUser };

// Access rights, with the Windows values.
enum : uint32_t {
  kKeyQueryValue = 0x0001,
  kKeySetValue = 0x0002,
  kKeyEnumerateSubKeys = 0x0008,
};

// Windows error codes the callers look at.
enum : long {
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
};

enum class ValueKind { String, ExpandString, Other };

// An open key. Destroying it closes it; it cannot be copied.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  virtual ~RegistryKey() = default;

  // Appends the names of the key's direct subkeys to `names`, in the order the
  // registry enumerates them. When enumeration fails part-way the names read
  // so far stay in `names` and the error is returned.
  virtual Error subkeyNames(std::vector<std::string>* names) = 0;

  // Reads value `name` ("" is the key's default value). For the two string
  // kinds `text` receives the stored text up to its first NUL; for other
  // kinds it is left empty. A missing value is an error with code 2.
  virtual Error readValue(const std::string& name, ValueKind* kind, std::string* text) = 0;

  // Writes `text` as a REG_SZ value `name` ("" is the default value).
  virtual Error setString(const std::string& name, const std::string& text) = 0;

  // Deletes value `name`; a missing value is an error with code 2.
  virtual Error deleteValue(const std::string& name) = 0;
};

using KeyResult = Result<std::unique_ptr<RegistryKey>>;

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key `path` (backslash-separated) with `access`.
  virtual KeyResult openKey(Hive hive, const std::string& path, uint32_t access) = 0;
  // Opens `path`, creating it and every missing key above it (non-volatile).
  virtual KeyResult createKey(Hive hive, const std::string& path, uint32_t access) = 0;
};

// The registry of this machine. On Windows, the real one. Elsewhere a
// read-only view in which the pass-thru driver root is the folder
// ~/.passthru, one JSON file per driver (see registry_posix.cpp).
Registry& systemRegistry();
