// Hex texts from request bodies: parseHex (CAN ids, module addresses) and
// decodeHex (byte strings).
//
// Invariant: neither crashes nor reads past the text (AddressSanitizer);
// parseHex accepts exactly the texts of one or more hex digits whose value
// fits in 32 bits, and gives that value; decodeHex accepts exactly the texts
// of an even number of hex digits (the empty text included), gives half as
// many bytes as the text has characters, and encodeHex of them is the text
// in lower case.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "service/hex.h"

namespace {

bool allHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Result<uint32_t> n = parseHex(text);
  std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  bool fits = !text.empty() && allHex(text) && digits.size() <= 8;
  FUZZ_CHECK(n.err.ok() == fits);
  if (fits) {
    uint32_t expected = 0;
    for (char c : digits) expected = expected * 16 + static_cast<uint32_t>(std::stoul(std::string(1, c), nullptr, 16));
    FUZZ_CHECK(n.value == expected);
  }

  Result<Bytes> bytes = decodeHex(text);
  FUZZ_CHECK(bytes.err.ok() == (size % 2 == 0 && allHex(text)));
  if (bytes.err.ok()) {
    FUZZ_CHECK(bytes.value.size() == size / 2);
    FUZZ_CHECK(encodeHex(bytes.value) == lower(text));
  }
  return 0;
}
