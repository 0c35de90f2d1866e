#pragma once
// Link modes: named sets of connect parameters.

#include <array>
#include <cstdint>
#include <string>

struct linkMode {
  std::string Name;
  uint32_t Proto = 0;
  uint32_t Flags = 0;
  uint32_t Baud = 0;
};

// Two modes are the same only when all four fields are equal, Name included.
inline bool operator==(const linkMode& a, const linkMode& b) {
  return a.Name == b.Name && a.Proto == b.Proto && a.Flags == b.Flags && a.Baud == b.Baud;
}
inline bool operator!=(const linkMode& a, const linkMode& b) { return !(a == b); }

// ISO 15765 on 11-bit CAN at 500k: every session's default and every UDS request's mode.
extern const linkMode modeCAN11;
// Raw CAN at 500k, the carrier of TP 2.0 channels.
extern const linkMode modeTP20;
// The OBD links in the order protocol detection tries them.
extern const std::array<linkMode, 8> obdModes;
