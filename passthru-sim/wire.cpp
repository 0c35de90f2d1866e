/*
 * Converts between bytes and lowercase hex text, packs and reads the 4-byte big-endian CAN id at
 * the front of CAN and ISO 15765 messages, and sums bytes for the line checksum.
 */
#include "wire.h"

namespace sim {

std::string toHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so 0x3A becomes "3a".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

std::string toHex(const Bytes& data) { return toHex(data.data(), data.size()); }

static int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> fromHex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int v = digitValue(c);
    if (v < 0) return std::nullopt;
    // `high` holds the first digit of a pair, or -1 when no digit is pending; a space may fall
    // inside a pair, so "a b" parses as 0xAB.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A digit left without a partner makes the whole text invalid; it is not dropped.
  if (high >= 0) return std::nullopt;
  return out;
}

uint32_t idOf(const uint8_t* data) {
  return uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
}

Bytes withId(uint32_t id, const Bytes& payload) {
  Bytes out;
  out.reserve(kIdBytes + payload.size());
  // Shifts 24, 16, 8 and 0, so id 0x7E0 becomes 00 00 07 E0.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(id >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

uint8_t checksum(const Bytes& data) {
  uint8_t sum = 0;
  // The cast wraps each sum: 0xFF plus 0x02 gives 0x01.
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

}  // namespace sim
