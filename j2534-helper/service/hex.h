#pragma once
// Hexadecimal texts as the web app writes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

#include "passthru/bytes.h"

// Reads `s` as a hexadecimal number of at most 32 bits: one or more of the
// digits 0-9 a-f A-F and nothing else (leading zeros allowed). An empty text,
// a 0x prefix, a sign, white space or a value over 32 bits is an error.
Result<uint32_t> parseHex(std::string_view s);

// Decodes two hex digits per byte, either case; the empty text gives no
// bytes. An odd number of digits or a non-hex character is an error.
Result<Bytes> decodeHex(std::string_view s);

// Lowercase hex, two digits per byte, no separators.
std::string encodeHex(const Bytes& b);
std::string encodeHex(const uint8_t* data, size_t n);
