#pragma once
// An in-memory registry for tests. Key paths compare without regard to case,
// as in Windows; subkeys enumerate in insertion order. Any operation can be
// told to fail on a chosen key with a chosen Windows error code.

#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

class MemoryRegistry : public Registry {
 public:
  enum class Op { Open, Create, Enumerate, Read, Set, Delete };

  struct Value {
    ValueKind kind = ValueKind::String;
    std::string text;
  };

  KeyResult openKey(Hive hive, const std::string& path, uint32_t access) override;
  KeyResult createKey(Hive hive, const std::string& path, uint32_t access) override;

  // Test set-up and inspection; `path` as given to openKey.
  void putValue(Hive hive, const std::string& path, const std::string& name, Value v);
  void putKey(Hive hive, const std::string& path);
  bool hasKey(Hive hive, const std::string& path) const;
  // The value, or nullptr when the key or value is absent.
  const Value* value(Hive hive, const std::string& path, const std::string& name) const;

  // Makes `op` on key `path` fail with `code` from now on. Enumerate fails
  // after `afterCount` names have been returned.
  void refuse(Op op, Hive hive, const std::string& path, long code, size_t afterCount = 0);

  // Keys opened and not yet closed.
  int openKeys() const { return openKeys_; }
  // Every access mask passed to openKey/createKey, in call order.
  const std::vector<uint32_t>& accessLog() const { return accessLog_; }

 private:
  friend class MemoryKey;
  struct Node {
    std::vector<std::string> subkeyOrder;  // as first spelled
    std::map<std::string, Value> values;   // value names compare exactly
  };
  struct Refusal {
    Op op;
    std::string key;
    long code;
    size_t afterCount;
  };

  static std::string canon(Hive hive, const std::string& path);
  Node& ensure(Hive hive, const std::string& path);
  const Refusal* refusal(Op op, const std::string& key) const;

  std::map<std::string, Node> nodes_;  // by canonical path
  std::vector<Refusal> refusals_;
  std::vector<uint32_t> accessLog_;
  int openKeys_ = 0;
};

// The system's message text for the Windows error codes the tests use.
std::string windowsMessageText(long code);
