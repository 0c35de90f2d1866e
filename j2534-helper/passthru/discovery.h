#pragma once
// Finding the installed J2534 04.04 drivers from their registrations.

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

struct device {
  std::string Name;    // the registration's "Name", or its key name when empty
  std::string Vendor;  // may be empty
  std::string Dll;     // the driver library's path as stored; never empty
};

// The drivers registered under HKLM\SOFTWARE\WOW6432Node\PassThruSupport.04.04
// and then HKLM\SOFTWARE\PassThruSupport.04.04, in enumeration order, each
// library path listed once. Registry failures only leave entries out; no
// driver at all gives nullopt (an absent list, not an empty one).
std::optional<std::vector<device>> listDevices(Registry& reg);
std::optional<std::vector<device>> listDevices();
