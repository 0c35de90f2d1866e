/*
 * Implements the test registry as a map of nodes keyed by "hklm\\" or "hkcu\\" followed by the
 * lower-cased path. Each node holds its values and the names of its subkeys in their first
 * spelling and order. openKey and createKey log the access mask, check the refusals and hand out
 * MemoryKey objects. While alive, each MemoryKey counts itself in openKeys_ and works directly on
 * the shared node map. Refusals are looked up on every operation, so one added with refuse also
 * affects keys that are already open.
 */
#include "platform/memory_registry.h"

#include <algorithm>
#include <cctype>

namespace {

// Folds case byte by byte. The cast keeps bytes above 0x7F from reaching tolower as negative
// values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Error windowsError(long code) { return Error::failure(windowsMessageText(code), code); }

}  // namespace

// Codes other than the two named ones get a numbered text, so 32 gives "Error 32.".
std::string windowsMessageText(long code) {
  switch (code) {
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    default:
      return "Error " + std::to_string(code) + ".";
  }
}

class MemoryKey : public RegistryKey {
 public:
  // The constructor raises the registry's open-key count and the destructor lowers it, so a key
  // that is never destroyed shows in openKeys().
  MemoryKey(MemoryRegistry* reg, std::string key) : reg_(reg), key_(std::move(key)) { ++reg_->openKeys_; }
  ~MemoryKey() override { --reg_->openKeys_; }

  Error subkeyNames(std::vector<std::string>* names) override {
    // With a refusal, only the first afterCount names are appended before the error. For example,
    // afterCount 2 with three subkeys yields two names and then the error. When afterCount is at
    // least the subkey count, every name is appended and the error still follows.
    const MemoryRegistry::Refusal* r = reg_->refusal(MemoryRegistry::Op::Enumerate, key_);
    const auto& order = reg_->nodes_[key_].subkeyOrder;
    for (size_t i = 0; i < order.size(); ++i) {
      if (r && i >= r->afterCount) return windowsError(r->code);
      names->push_back(order[i]);
    }
    if (r) return windowsError(r->code);
    return Error();
  }

  // A refusal is checked before the value is looked up, and a missing value fails with code 2.
  Error readValue(const std::string& name, ValueKind* kind, std::string* text) override {
    if (auto* r = reg_->refusal(MemoryRegistry::Op::Read, key_)) return windowsError(r->code);
    auto& values = reg_->nodes_[key_].values;
    auto it = values.find(name);
    if (it == values.end()) return windowsError(kErrorFileNotFound);
    *kind = it->second.kind;
    text->clear();
    // Values of kind Other leave text empty. String kinds are cut at their first NUL, as the
    // interface promises.
    if (it->second.kind != ValueKind::Other) {
      *text = it->second.text.substr(0, it->second.text.find('\0'));
    }
    return Error();
  }

  Error setString(const std::string& name, const std::string& text) override {
    if (auto* r = reg_->refusal(MemoryRegistry::Op::Set, key_)) return windowsError(r->code);
    // Overwrites any existing value of the name, whatever its kind, with a String.
    reg_->nodes_[key_].values[name] = MemoryRegistry::Value{ValueKind::String, text};
    return Error();
  }

  Error deleteValue(const std::string& name) override {
    if (auto* r = reg_->refusal(MemoryRegistry::Op::Delete, key_)) return windowsError(r->code);
    auto& values = reg_->nodes_[key_].values;
    // erase returns 0 when no value has the name, which is reported as code 2.
    if (values.erase(name) == 0) return windowsError(kErrorFileNotFound);
    return Error();
  }

 private:
  MemoryRegistry* reg_;
  std::string key_;
};

// For example, CurrentUser and "Software\\X" give "hkcu\\software\\x".
std::string MemoryRegistry::canon(Hive hive, const std::string& path) {
  return (hive == Hive::LocalMachine ? "hklm\\" : "hkcu\\") + lower(path);
}

// Walks the path one backslash-separated part at a time and creates each missing node, appending
// the part as spelled to its parent's subkeyOrder. For example, "A\\b" in an empty LocalMachine
// creates "hklm\\a", listed as "A" under "hklm", and then "hklm\\a\\b". A key that already exists
// keeps its first spelling.
MemoryRegistry::Node& MemoryRegistry::ensure(Hive hive, const std::string& path) {
  std::string parent = hive == Hive::LocalMachine ? "hklm" : "hkcu";
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string child = parent + "\\" + lower(part);
    if (nodes_.find(child) == nodes_.end()) {
      nodes_[child];
      nodes_[parent].subkeyOrder.push_back(part);
    }
    parent = child;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return nodes_[parent];
}

// The first refusal registered for the operation and key wins.
const MemoryRegistry::Refusal* MemoryRegistry::refusal(Op op, const std::string& key) const {
  for (const auto& r : refusals_) {
    if (r.op == op && r.key == key) return &r;
  }
  return nullptr;
}

// The access mask is logged even when the open fails. A refusal is checked before the key's
// existence.
KeyResult MemoryRegistry::openKey(Hive hive, const std::string& path, uint32_t access) {
  accessLog_.push_back(access);
  std::string key = canon(hive, path);
  if (auto* r = refusal(Op::Open, key)) return {nullptr, windowsError(r->code)};
  if (nodes_.find(key) == nodes_.end()) return {nullptr, windowsError(kErrorFileNotFound)};
  return {std::make_unique<MemoryKey>(this, key), Error()};
}

// A refusal stops the creation. Otherwise the key and every missing key above it are created.
KeyResult MemoryRegistry::createKey(Hive hive, const std::string& path, uint32_t access) {
  accessLog_.push_back(access);
  std::string key = canon(hive, path);
  if (auto* r = refusal(Op::Create, key)) return {nullptr, windowsError(r->code)};
  ensure(hive, path);
  return {std::make_unique<MemoryKey>(this, key), Error()};
}

void MemoryRegistry::putValue(Hive hive, const std::string& path, const std::string& name, Value v) {
  ensure(hive, path).values[name] = std::move(v);
}

void MemoryRegistry::putKey(Hive hive, const std::string& path) { ensure(hive, path); }

bool MemoryRegistry::hasKey(Hive hive, const std::string& path) const {
  return nodes_.find(canon(hive, path)) != nodes_.end();
}

const MemoryRegistry::Value* MemoryRegistry::value(Hive hive, const std::string& path,
                                                   const std::string& name) const {
  auto node = nodes_.find(canon(hive, path));
  if (node == nodes_.end()) return nullptr;
  auto it = node->second.values.find(name);
  return it == node->second.values.end() ? nullptr : &it->second;
}

// The key is stored in canonical form, so the refusal matches any spelling of the path.
void MemoryRegistry::refuse(Op op, Hive hive, const std::string& path, long code, size_t afterCount) {
  refusals_.push_back(Refusal{op, canon(hive, path), code, afterCount});
}
