/*
 * Tests listDevices against an in-memory HKLM: root order, fallbacks for a missing name, skipping
 * of unusable libraries, case-sensitive de-duplication, read-only access rights, and registry
 * failures that only drop entries. Most tests also check that every key handle was closed.
 */
#include "passthru/discovery.h"

#include <gtest/gtest.h>

#include "platform/memory_registry.h"

namespace {

const char kWow[] = "SOFTWARE\\WOW6432Node\\PassThruSupport.04.04";
const char kNative[] = "SOFTWARE\\PassThruSupport.04.04";

// The key is created even when all three values are null, and `libKind` lets a test store the
// library with a non-string kind.
void add(MemoryRegistry& reg, const std::string& root, const std::string& key, const char* lib, const char* name,
         const char* vendor, ValueKind libKind = ValueKind::String) {
  std::string path = root + "\\" + key;
  reg.putKey(Hive::LocalMachine, path);
  if (lib) reg.putValue(Hive::LocalMachine, path, "FunctionLibrary", {libKind, lib});
  if (name) reg.putValue(Hive::LocalMachine, path, "Name", {ValueKind::String, name});
  if (vendor) reg.putValue(Hive::LocalMachine, path, "Vendor", {ValueKind::String, vendor});
}

// Flattens each device to "Name|Vendor|Dll"; nullopt gives an empty vector, so tests that need to
// tell absent from empty use has_value instead.
std::vector<std::string> names(const std::optional<std::vector<device>>& list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& d : *list) out.push_back(d.Name + "|" + d.Vendor + "|" + d.Dll);
  }
  return out;
}

}  // namespace

TEST(ListDevices, NoRootGivesAbsentList) {
  MemoryRegistry reg;
  EXPECT_FALSE(listDevices(reg).has_value());
  // A root that exists but has no subkeys still yields nullopt.
  reg.putKey(Hive::LocalMachine, kNative);  // a root without drivers
  EXPECT_FALSE(listDevices(reg).has_value());
  EXPECT_EQ(reg.openKeys(), 0);
}

TEST(ListDevices, RootsInOrderWithFallbacksAndDeduplication) {
  MemoryRegistry reg;
  add(reg, kWow, "Zeta", "C:\\z.dll", "Zeta Tool", "Z Inc");
  add(reg, kWow, "NoName", "C:\\n.dll", nullptr, nullptr);
  add(reg, kWow, "EmptyLib", "", "Empty", "E");
  add(reg, kWow, "NoLib", nullptr, "Missing", "M");
  add(reg, kWow, "NumberLib", "C:\\num.dll", "Number", "N", ValueKind::Other);
  add(reg, kWow, "Expand", "%ProgramFiles%\\x.dll", "Expand", "X", ValueKind::ExpandString);
  add(reg, kNative, "Alpha", "C:\\a.dll", "Alpha", "A");
  add(reg, kNative, "ZetaAgain", "C:\\z.dll", "Zeta copy", "Other");
  add(reg, kNative, "Case", "C:\\Z.DLL", "Zeta upper", "U");
  // A non-string Name reads as "", so the key name "Alpha" is used.
  reg.putValue(Hive::LocalMachine, std::string(kNative) + "\\Alpha", "Name", {ValueKind::Other, ""});

  // EmptyLib, NoLib and NumberLib drop out for an empty, missing and non-string library. ZetaAgain
  // repeats C:\z.dll and is dropped, while Case survives because C:\Z.DLL differs in case.
  EXPECT_EQ(names(listDevices(reg)), (std::vector<std::string>{
                                         "Zeta Tool|Z Inc|C:\\z.dll",
                                         "NoName||C:\\n.dll",
                                         "Expand|X|%ProgramFiles%\\x.dll",
                                         "Alpha|A|C:\\a.dll",
                                         "Zeta upper|U|C:\\Z.DLL",
                                     }));
  EXPECT_EQ(reg.openKeys(), 0);
}

TEST(ListDevices, UsesReadOnlyAccessRights) {
  MemoryRegistry reg;
  add(reg, kNative, "Alpha", "C:\\a.dll", "Alpha", "A");
  listDevices(reg);
  // Two root attempts with KEY_ENUMERATE_SUB_KEYS (the first root is absent),
  // then the driver key with KEY_QUERY_VALUE.
  EXPECT_EQ(reg.accessLog(), (std::vector<uint32_t>{0x0008, 0x0008, 0x0001}));
}

TEST(ListDevices, FailuresOnlyShortenTheList) {
  MemoryRegistry reg;
  add(reg, kWow, "One", "C:\\1.dll", "One", "");
  add(reg, kWow, "Two", "C:\\2.dll", "Two", "");
  add(reg, kWow, "Three", "C:\\3.dll", "Three", "");
  add(reg, kNative, "Locked", "C:\\l.dll", "Locked", "");
  add(reg, kNative, "Four", "C:\\4.dll", "Four", "");
  // The expected list keeps One and Two but not Three, so the enumeration fails part-way and the
  // names read before the failure are still used.
  reg.refuse(MemoryRegistry::Op::Enumerate, Hive::LocalMachine, kWow, kErrorAccessDenied, 2);
  // Only the Locked key fails to open; Four, after it, is still listed.
  reg.refuse(MemoryRegistry::Op::Open, Hive::LocalMachine, std::string(kNative) + "\\Locked", kErrorAccessDenied);
  EXPECT_EQ(names(listDevices(reg)),
            (std::vector<std::string>{"One||C:\\1.dll", "Two||C:\\2.dll", "Four||C:\\4.dll"}));
  EXPECT_EQ(reg.openKeys(), 0);
}

// Both roots hold the same libraries, so the second root adds nothing and the first root's order
// stands.
TEST(ListDevices, BothRootsOnTheSameKeyListEachDriverOnce) {
  MemoryRegistry reg;
  for (const char* root : {kWow, kNative}) {
    add(reg, root, "B", "C:\\b.dll", "B", "");
    add(reg, root, "A", "C:\\a.dll", "A", "");
  }
  EXPECT_EQ(names(listDevices(reg)), (std::vector<std::string>{"B||C:\\b.dll", "A||C:\\a.dll"}));
}
