/*
 * Tests the registry registrations against an in-memory registry. installProtocol writes a
 * URL-scheme key and its open command under the current user, installStartup adds one value to the
 * Run key, and removeStartup deletes that value again. A recording wrapper logs every create,
 * open, set, delete and close, so tests can check the order of writes and that each key handle is
 * released, the command key before the scheme key. Fault tables refuse one step at a time, through
 * MemoryRegistry or through the wrapper, and check the returned error and which values stayed
 * written.
 */
#include "app/registration.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/memory_registry.h"

namespace {

// The program path most tests install; it contains a space, so the expected command and Run texts
// show it quoted.
const char kExe[] = "C:\\Program Files\\Tarnwick\\j2534-helper.exe";
const char kScheme[] = "Software\\Classes\\tarnwick";
// Nested below kScheme; the expected log creates and closes it while the scheme key is still open.
const char kCommand[] = "Software\\Classes\\tarnwick\\shell\\open\\command";
const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const Hive HKCU = Hive::CurrentUser;

// A provider that always succeeds with `p`; the fault tables write their failing provider inline.
ProgramPathProvider pathIs(const std::string& p) {
  return [p] { return Result<std::string>{p, Error()}; };
}

// Passes every call to a MemoryRegistry and records, in order, which keys
// are created, opened, written and closed. Writing a value named in
// `refusedNames` fails with "Access is denied." (code 5), which lets a test
// refuse one value of a key while the other goes through.
class RecordingRegistry : public Registry {
 public:
  explicit RecordingRegistry(MemoryRegistry& inner) : inner_(inner) {}

  // The line is logged before forwarding, so a refused open still appears in `log`.
  KeyResult openKey(Hive hive, const std::string& path, uint32_t access) override {
    log.push_back("open " + path);
    return wrap(inner_.openKey(hive, path, access), path);
  }
  KeyResult createKey(Hive hive, const std::string& path, uint32_t access) override {
    log.push_back("create " + path);
    return wrap(inner_.createKey(hive, path, access), path);
  }

  std::vector<std::string> log;
  std::set<std::string> refusedNames;

 private:
  // Its destructor logs the close, so the order of "close" lines is the order in which the code
  // under test drops its key handles.
  class Key : public RegistryKey {
   public:
    Key(RecordingRegistry* owner, std::unique_ptr<RegistryKey> inner, std::string path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}
    ~Key() override { owner_->log.push_back("close " + path_); }
    Error subkeyNames(std::vector<std::string>* names) override { return inner_->subkeyNames(names); }
    Error readValue(const std::string& n, ValueKind* k, std::string* t) override {
      return inner_->readValue(n, k, t);
    }
    Error setString(const std::string& name, const std::string& text) override {
      owner_->log.push_back("set " + path_ + " [" + name + "]");
      // The refusal comes after logging, so the refused write still shows in `log`; it matches by
      // value name alone, on any key.
      if (owner_->refusedNames.count(name)) return Error::failure("Access is denied.", kErrorAccessDenied);
      return inner_->setString(name, text);
    }
    Error deleteValue(const std::string& name) override {
      owner_->log.push_back("delete " + path_ + " [" + name + "]");
      return inner_->deleteValue(name);
    }

   private:
    RecordingRegistry* owner_;
    std::unique_ptr<RegistryKey> inner_;
    std::string path_;
  };

  // A failed open or create is passed back unwrapped, so a key that never opened logs no "close"
  // line.
  KeyResult wrap(KeyResult r, const std::string& path) {
    if (!r.err.ok()) return r;
    return {std::make_unique<Key>(this, std::move(r.value), path), Error()};
  }

  MemoryRegistry& inner_;
};

// "<absent>" marks a missing value, and a non-string kind gets a "<not REG_SZ>" prefix, so
// comparing with plain text also checks the kind. For example, the ExpandString "old" would read
// "<not REG_SZ>old".
std::string valueText(const MemoryRegistry& reg, const std::string& path, const std::string& name) {
  const MemoryRegistry::Value* v = reg.value(HKCU, path, name);
  if (!v) return "<absent>";
  return (v->kind == ValueKind::String ? "" : "<not REG_SZ>") + v->text;
}

TEST(InstallProtocol, WritesTheLinkEntriesAndClosesTheCommandKeyFirst) {
  MemoryRegistry mem;
  RecordingRegistry reg(mem);
  Error err = installProtocol(reg, pathIs(kExe));
  ASSERT_TRUE(err.ok()) << err.text();

  EXPECT_EQ(valueText(mem, kScheme, ""), "URL:Tarnwick helper");
  // The "URL Protocol" value must exist with empty text; "" is not the same result as "<absent>".
  EXPECT_EQ(valueText(mem, kScheme, "URL Protocol"), "");
  EXPECT_EQ(valueText(mem, kCommand, ""), "\"C:\\Program Files\\Tarnwick\\j2534-helper.exe\" \"%1\"");
  // Installing the link writes no Run value and nothing under HKLM.
  EXPECT_EQ(mem.value(HKCU, kRun, kRunValueName), nullptr);
  EXPECT_EQ(mem.value(Hive::LocalMachine, kScheme, ""), nullptr);

  // Zero open keys in the memory registry means every handle the call opened was released.
  EXPECT_EQ(mem.openKeys(), 0);
  // One entry per key opened, scheme then command, both with the same requested access.
  EXPECT_EQ(mem.accessLog(), (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(reg.log, (std::vector<std::string>{
                         std::string("create ") + kScheme,
                         std::string("set ") + kScheme + " []",
                         std::string("set ") + kScheme + " [URL Protocol]",
                         std::string("create ") + kCommand,
                         std::string("set ") + kCommand + " []",
                         std::string("close ") + kCommand,
                         std::string("close ") + kScheme,
                     }));
}

TEST(InstallProtocol, OverwritesAnOlderRegistration) {
  MemoryRegistry mem;
  // The default value is stored with a non-string kind, so the expected plain text also shows that
  // the kind was replaced.
  mem.putValue(HKCU, kScheme, "", {ValueKind::ExpandString, "old"});
  mem.putValue(HKCU, kCommand, "", {ValueKind::String, "\"D:\\old.exe\" \"%1\""});
  mem.putValue(HKCU, kScheme, "Other", {ValueKind::String, "kept"});
  // The memory registry is passed directly, since no log is checked here.
  ASSERT_TRUE(installProtocol(mem, pathIs("E:\\x.exe")).ok());
  EXPECT_EQ(valueText(mem, kScheme, ""), "URL:Tarnwick helper");
  EXPECT_EQ(valueText(mem, kCommand, ""), "\"E:\\x.exe\" \"%1\"");
  EXPECT_EQ(valueText(mem, kScheme, "Other"), "kept");
}

// One fault: `op` and `key` make MemoryRegistry refuse with `code`; `refusedName` makes the
// wrapper refuse that value; `pathFails` swaps in a failing provider. The remaining fields are the
// expected error text and code, which scheme values survive, and the keys that opened.
struct ProtocolFault {
  const char* what;
  MemoryRegistry::Op op;     // refused through MemoryRegistry ...
  const char* key;           // ... on this key (nullptr: no refusal)
  const char* refusedName;   // or this value name refused (nullptr: none)
  bool pathFails;
  const char* error;
  long code;
  bool defaultWritten, urlProtocolWritten;
  std::vector<std::string> opened;  // keys created, in order
};

TEST(InstallProtocol, StopsAtTheFirstFailureKeepingWhatWasWritten) {
  using Op = MemoryRegistry::Op;
  // The path case expects code 0 and no key opened, so the path is obtained before any registry
  // call. "URL Protocol refused" fails after the default value was written, and "command key
  // refused" after both scheme values were written.
  const ProtocolFault cases[] = {
      {"no program path", Op::Create, nullptr, nullptr, true, "The path is unknown.", 0, false, false, {}},
      {"scheme key refused", Op::Create, kScheme, nullptr, false, "Access is denied.", 5, false, false, {}},
      {"scheme values refused", Op::Set, kScheme, nullptr, false, "Access is denied.", 5, false, false,
       {kScheme}},
      {"URL Protocol refused", Op::Set, nullptr, "URL Protocol", false, "Access is denied.", 5, true, false,
       {kScheme}},
      {"command key refused", Op::Create, kCommand, nullptr, false, "Error 1013.", 1013, true, true, {kScheme}},
      {"command value refused", Op::Set, kCommand, nullptr, false, "Access is denied.", 5, true, true,
       {kScheme, kCommand}},
  };
  for (const ProtocolFault& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry mem;
    RecordingRegistry reg(mem);
    // `op` only matters when `key` is set.
    if (c.key) mem.refuse(c.op, HKCU, c.key, c.code);
    if (c.refusedName) reg.refusedNames.insert(c.refusedName);
    ProgramPathProvider path = pathIs(kExe);
    if (c.pathFails) path = [] { return Result<std::string>{"", Error::failure("The path is unknown.")}; };

    Error err = installProtocol(reg, path);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(valueText(mem, kScheme, ""), c.defaultWritten ? "URL:Tarnwick helper" : "<absent>");
    EXPECT_EQ(valueText(mem, kScheme, "URL Protocol"), c.urlProtocolWritten ? "" : "<absent>");
    // The command value is absent in every case, because each fault comes before that write or is
    // that write.
    EXPECT_EQ(valueText(mem, kCommand, ""), "<absent>");
    EXPECT_EQ(mem.openKeys(), 0);

    // Every key that opened is closed, the command key before the scheme key.
    std::vector<std::string> closes;
    for (const std::string& line : reg.log) {
      // rfind at position 0 is a prefix test, and substr(6) strips "close ".
      if (line.rfind("close ", 0) == 0) closes.push_back(line.substr(6));
    }
    // The keys are expected to close in reverse order of opening: {kScheme, kCommand} expects the
    // command key closed, then the scheme key.
    std::vector<std::string> expected(c.opened.rbegin(), c.opened.rend());
    EXPECT_EQ(closes, expected);
  }
}

// The Run value is the quoted path with no arguments; the unrelated value beside it stays as it
// was, and the scheme key is not created.
TEST(InstallStartup, WritesTheRunValueBesideOthers) {
  MemoryRegistry mem;
  mem.putValue(HKCU, kRun, "OneDrive", {ValueKind::String, "\"C:\\od.exe\" /background"});
  Error err = installStartup(mem, pathIs(kExe));
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(valueText(mem, kRun, "Tarnwick J2534 Helper"), "\"C:\\Program Files\\Tarnwick\\j2534-helper.exe\"");
  EXPECT_EQ(valueText(mem, kRun, "OneDrive"), "\"C:\\od.exe\" /background");
  EXPECT_FALSE(mem.hasKey(HKCU, kScheme));
  EXPECT_EQ(mem.openKeys(), 0);
  // A single key is opened for the whole install.
  EXPECT_EQ(mem.accessLog(), std::vector<uint32_t>{2});
}

// With no Run key present the install still succeeds, so the key is created rather than only
// opened.
TEST(InstallStartup, CreatesAMissingRunKey) {
  MemoryRegistry mem;
  ASSERT_TRUE(installStartup(mem, pathIs("C:\\h.exe")).ok());
  EXPECT_EQ(valueText(mem, kRun, "Tarnwick J2534 Helper"), "\"C:\\h.exe\"");
}

TEST(InstallStartup, ReturnsTheFirstFailure) {
  struct Case {
    const char* what;
    bool pathFails;
    MemoryRegistry::Op op;
    const char* error;
  };
  // In the path case the provider's error is returned rather than the refusal set on the Run key.
  const Case cases[] = {
      {"no program path", true, MemoryRegistry::Op::Open, "The path is unknown."},
      {"Run key refused", false, MemoryRegistry::Op::Create, "Access is denied."},
      {"Run value refused", false, MemoryRegistry::Op::Set, "Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry mem;
    // Each case refuses its step on the Run key with the same access-denied code.
    mem.refuse(c.op, HKCU, kRun, kErrorAccessDenied);
    ProgramPathProvider path = pathIs(kExe);
    if (c.pathFails) path = [] { return Result<std::string>{"", Error::failure("The path is unknown.")}; };
    Error err = installStartup(mem, path);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(mem.value(HKCU, kRun, kRunValueName), nullptr);
    EXPECT_EQ(mem.openKeys(), 0);
  }
}

// A value that is already absent, or a delete refused as not found, counts as success. A missing
// Run key is an error with code 2.
TEST(RemoveStartup, DeletesTheValueOrFindsItGone) {
  struct Case {
    const char* what;
    bool runKey;
    bool value;
    MemoryRegistry::Op refusedOp;
    long refusedCode;  // 0: nothing refused
    const char* error; // "" for success
    long code;
  };
  const Case cases[] = {
      {"value present", true, true, MemoryRegistry::Op::Delete, 0, "", 0},
      {"value already absent", true, false, MemoryRegistry::Op::Delete, 0, "", 0},
      {"delete finds nothing", true, true, MemoryRegistry::Op::Delete, kErrorFileNotFound, "", 0},
      {"Run key missing", false, false, MemoryRegistry::Op::Delete, 0,
       "The system cannot find the file specified.", 2},
      {"Run key refused", true, true, MemoryRegistry::Op::Open, kErrorAccessDenied, "Access is denied.", 5},
      {"delete refused", true, true, MemoryRegistry::Op::Delete, kErrorAccessDenied, "Access is denied.", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry mem;
    if (c.runKey) mem.putValue(HKCU, kRun, "Other", {ValueKind::String, "x"});
    if (c.value) mem.putValue(HKCU, kRun, "Tarnwick J2534 Helper", {ValueKind::String, "\"C:\\h.exe\""});
    // A refusedCode of 0 sets no refusal, and `refusedOp` is then ignored.
    if (c.refusedCode) mem.refuse(c.refusedOp, HKCU, kRun, c.refusedCode);

    Error err = removeStartup(mem);
    EXPECT_EQ(err.ok(), std::string(c.error).empty());
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(err.code(), c.code);
    // The value should remain only where the call failed or the delete was refused as not found.
    bool failedToDelete = !err.ok() || c.refusedCode == kErrorFileNotFound;
    EXPECT_EQ(mem.value(HKCU, kRun, kRunValueName) != nullptr, c.value && failedToDelete);
    // removeStartup opens the Run key and never creates it, so a missing key stays missing.
    EXPECT_EQ(mem.hasKey(HKCU, kRun), c.runKey);  // opened, never created
    if (c.runKey) {
      EXPECT_EQ(valueText(mem, kRun, "Other"), "x");
    }
    EXPECT_EQ(mem.openKeys(), 0);
    // One access entry is recorded even when the open fails because the key is missing or refused.
    EXPECT_EQ(mem.accessLog(), std::vector<uint32_t>{2});
  }
}

TEST(RegistryRegistrations, RunsTheAlgorithmsWithTheGivenPath) {
  MemoryRegistry mem;
  // The Run key exists beforehand, so installProtocol can be checked to leave it without the
  // helper's value.
  mem.putKey(HKCU, kRun);
  // The same provider serves all three operations that follow, run in order against the same
  // registry.
  RegistryRegistrations regs(mem, pathIs("C:\\a b\\h.exe"));
  ASSERT_TRUE(regs.installProtocol().ok());
  EXPECT_EQ(valueText(mem, kCommand, ""), "\"C:\\a b\\h.exe\" \"%1\"");
  EXPECT_EQ(mem.value(HKCU, kRun, kRunValueName), nullptr);
  ASSERT_TRUE(regs.installStartup().ok());
  EXPECT_EQ(valueText(mem, kRun, kRunValueName), "\"C:\\a b\\h.exe\"");
  ASSERT_TRUE(regs.removeStartup().ok());
  EXPECT_EQ(mem.value(HKCU, kRun, kRunValueName), nullptr);
}

}  // namespace
