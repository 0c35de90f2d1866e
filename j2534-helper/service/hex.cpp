/*
 * Parses and prints hexadecimal text: a number of at most 32 bits, a byte string of two digits per
 * byte, and lowercase encoding of bytes.
 */
#include "service/hex.h"

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any character outside the three digit ranges, including signs, x and spaces, gives -1.
  return -1;
}

}  // namespace

Result<uint32_t> parseHex(std::string_view s) {
  if (s.empty()) return {0, Error::failure("invalid hexadecimal number \"\"")};
  uint64_t v = 0;
  for (char c : s) {
    int d = digit(c);
    if (d < 0) return {0, Error::failure("invalid hexadecimal number \"" + std::string(s) + "\"")};
    v = v * 16 + static_cast<uint64_t>(d);
    // v is 64-bit and checked after every digit, so it cannot wrap. "100000000" passes 0xFFFFFFFF
    // at its ninth digit, while leading zeros keep v at 0, so "000000007e0" parses.
    if (v > 0xFFFFFFFFull) return {0, Error::failure("hexadecimal number out of range \"" + std::string(s) + "\"")};
  }
  return {static_cast<uint32_t>(v), Error()};
}

Result<Bytes> decodeHex(std::string_view s) {
  // Odd lengths are rejected before any character is examined, so "zzz" reports odd length.
  if (s.size() % 2 != 0) return {{}, Error::failure("odd length hex string")};
  Bytes out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return {{}, Error::failure("invalid byte in hex string")};
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return {out, Error()};
}

std::string encodeHex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The high nibble comes first: 0xF1 gives "f1".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

std::string encodeHex(const Bytes& b) { return encodeHex(b.data(), b.size()); }
