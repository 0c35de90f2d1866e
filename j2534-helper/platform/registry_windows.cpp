/*
 * Backs the Registry interface with the Windows registry. Paths and names go in as UTF-16 through
 * toWide, texts come back through toUtf8, and each failing status becomes windowsError with that
 * code. WindowsRegistry opens or creates keys below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER and
 * wraps each handle in a WindowsKey, which closes the handle when destroyed.
 */
#include <windows.h>

#include "platform/registry.h"
#include "platform/windows_text.h"

namespace {

HKEY root(Hive hive) { return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

class WindowsKey : public RegistryKey {
 public:
  explicit WindowsKey(HKEY key) : key_(key) {}
  ~WindowsKey() override { RegCloseKey(key_); }

  // Enumerates by index until ERROR_NO_MORE_ITEMS. Names read before any other failure stay
  // appended to names.
  Error subkeyNames(std::vector<std::string>* names) override {
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];  // registry key names are at most 255 characters
      // len is in and out: the buffer size in characters goes in, and the name length without its
      // NUL comes back.
      DWORD len = 256;
      LONG rc = RegEnumKeyExW(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) return Error();
      if (rc != ERROR_SUCCESS) return windowsError(rc);
      names->push_back(toUtf8(std::wstring(name, len)));
    }
  }

  Error readValue(const std::string& name, ValueKind* kind, std::string* text) override {
    std::wstring wname = toWide(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and only learns the type and the size in bytes. A missing
    // value fails here, and the loop is skipped.
    LONG rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    std::wstring data;
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      data.assign(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = size;
      rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                            &got);
      if (rc == ERROR_SUCCESS) {
        // got counts bytes. For example, "ab" stored with its NUL is 6 bytes, which gives 3
        // characters before the cut at the NUL.
        data.resize(got / sizeof(wchar_t));
        break;
      }
      if (rc != ERROR_MORE_DATA) break;
      // ERROR_MORE_DATA puts the new size in got, and the read repeats with a buffer of that size.
      size = got;  // the value grew between the two calls
    }
    if (rc != ERROR_SUCCESS) return windowsError(rc);
    text->clear();
    // The kind is set only on success. For types other than the two string types, text stays
    // empty.
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      *kind = type == REG_SZ ? ValueKind::String : ValueKind::ExpandString;
      *text = toUtf8(data.substr(0, data.find(L'\0')));
    } else {
      *kind = ValueKind::Other;
    }
    return Error();
  }

  Error setString(const std::string& name, const std::string& text) override {
    std::wstring wname = toWide(name);
    std::wstring data = toWide(text);
    // For example, "ab" is written as 6 bytes.
    DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the NUL
    // An empty name is passed as nullptr, which addresses the key's default value.
    LONG rc = RegSetValueExW(key_, name.empty() ? nullptr : wname.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    return rc == ERROR_SUCCESS ? Error() : windowsError(rc);
  }

  Error deleteValue(const std::string& name) override {
    std::wstring wname = toWide(name);
    LONG rc = RegDeleteValueW(key_, name.empty() ? nullptr : wname.c_str());
    return rc == ERROR_SUCCESS ? Error() : windowsError(rc);
  }

 private:
  HKEY key_;
};

class WindowsRegistry : public Registry {
 public:
  // The access mask goes through unchanged, since the kKey constants carry the Windows values.
  KeyResult openKey(Hive hive, const std::string& path, uint32_t access) override {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root(hive), toWide(path).c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return {nullptr, windowsError(rc)};
    return {std::make_unique<WindowsKey>(key), Error()};
  }

  KeyResult createKey(Hive hive, const std::string& path, uint32_t access) override {
    HKEY key = nullptr;
    // RegCreateKeyExW also opens the key when it already exists and creates any missing keys above
    // it.
    LONG rc = RegCreateKeyExW(root(hive), toWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              access, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return {nullptr, windowsError(rc)};
    return {std::make_unique<WindowsKey>(key), Error()};
  }
};

}  // namespace

Registry& systemRegistry() {
  static WindowsRegistry registry;
  return registry;
}
