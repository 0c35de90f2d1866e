// Request bodies: readBody, as every endpoint that takes a body uses it.
//
// Invariant: no crash and no read past the body (AddressSanitizer), whatever
// the bytes; text fields are only ever filled with valid UTF-8 (a JSON
// string's value); whatever readBody accepts reads back the same when the
// filled fields are written out as a JSON object and read again, and reads
// the same with bytes added after it (only the first JSON value counts).
//
// The first input byte chooses capped (bit 0); the rest is the body.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "service/body_reader.h"

namespace {

// The fields of one endpoint-like record, starting from marker values.
struct Record {
  std::string tx = "\x01tx", rx = "\x01rx", name = "\x01name";
  int32_t did = -123456789, addr = 987654321;

  std::vector<BodyField> fields() {
    return {{"Tx", &tx}, {"Rx", &rx}, {"Did", nullptr, &did}, {"Name", &name}, {"Addr", nullptr, &addr}};
  }
  bool operator==(const Record& o) const {
    return tx == o.tx && rx == o.rx && name == o.name && did == o.did && addr == o.addr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool capped = data[0] & 1;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  Record got;
  bool ok = readBody(body, got.fields(), capped);
  for (const std::string* text : {&got.tx, &got.rx, &got.name}) FUZZ_CHECK(validUtf8(*text));

  // Only the first JSON value counts: bytes after an accepted one change
  // nothing (as long as they stay within the cap).
  static const std::string kTrailing = " \x01junk{[\"";
  if (ok && (!capped || body.size() + kTrailing.size() <= kBodyCap)) {
    Record more;
    FUZZ_CHECK(readBody(std::string(body) + kTrailing, more.fields(), capped));
    FUZZ_CHECK(more == got);
  }

  if (ok) {
    nlohmann::json out = {{"Tx", got.tx}, {"Rx", got.rx}, {"Did", got.did}, {"Name", got.name}, {"Addr", got.addr}};
    std::string text = out.dump();  // throws (and so fails) on a text that is not UTF-8
    Record back;
    back.tx = back.rx = back.name = "";
    back.did = back.addr = 0;
    FUZZ_CHECK(readBody(text, back.fields(), false));
    FUZZ_CHECK(back == got);
  }
  return 0;
}
