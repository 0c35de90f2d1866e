// Writing a saved coding (data identifier 0x0600) back into a module: read
// the current coding, check the length, open the extended session, write,
// read back. Nothing is written unless the read and the length test pass.

#include "passthru/session.h"
#include "service/body_reader.h"
#include "service/endpoints.h"
#include "service/frame.h"
#include "service/hex.h"
#include "transport/iso15765.h"

namespace {

constexpr size_t kMaxCodingBytes = 40;

const Bytes kReadCoding = {0x22, 0x06, 0x00};
const Bytes kExtendedSession = {0x10, 0x03};
const Bytes kWriteCodingPrefix = {0x2E, 0x06, 0x00};
constexpr uint8_t kReadPositive = 0x62;

struct RestoreTexts {
  const char* readFailed;
  const char* lengthMismatch;
};

// Steps 1 to 4 for the module at (tx, rx); every check before has passed.
void restore(Reply& w, uint32_t tx, uint32_t rx, const Bytes& value, const RestoreTexts& texts) {
  j2534& j = *current;
  auto cur = udsRequest(j, tx, rx, kReadCoding);
  if (!cur.err.ok() || cur.value.size() < 3 || cur.value[0] != kReadPositive) {
    writeError(w, 409, texts.readFailed);
    return;
  }
  if (cur.value.size() != value.size() + 3) {
    writeError(w, 409, texts.lengthMismatch);
    return;
  }
  auto session = udsRequest(j, tx, rx, kExtendedSession);  // the answer is not judged
  if (!session.err.ok()) {
    writeError(w, 500, session.err.text());
    return;
  }
  Bytes write = kWriteCodingPrefix;
  write.insert(write.end(), value.begin(), value.end());
  auto resp = udsRequest(j, tx, rx, write);
  if (!resp.err.ok()) {
    writeError(w, 500, resp.err.text());
    return;
  }
  auto after = udsRequest(j, tx, rx, kReadCoding);  // a failed read-back leaves "after" empty
  writeJSON(w, 200,
            json::Value::object({{"after", encodeHex(after.err.ok() ? after.value : Bytes())},
                                 {"response", encodeHex(resp.value)}}));
}

// The coding value: 1 to 40 bytes of hex.
bool decodeCoding(const std::string& text, Bytes* value) {
  auto v = decodeHex(text);
  if (!v.err.ok() || v.value.empty() || v.value.size() > kMaxCodingBytes) return false;
  *value = v.value;
  return true;
}

}  // namespace

void handleRestoreCoding(Reply& w, const Request& r) {
  if (!passGuard(w, r, restoreEngineGuard)) return;
  std::string valueText;
  if (!readBody(r.body, {{"Value", &valueText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  Bytes value;
  if (!decodeCoding(valueText, &value)) {
    writeError(w, 400, "bad coding value");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  restore(w, 0x7E0, 0x7E8, value,
          {"Could not read current coding; nothing written", "Backup length does not match this ECU; nothing written"});
}

void handleRestoreCodingUnit(Reply& w, const Request& r) {
  if (!passGuard(w, r, restoreUnitGuard)) return;
  std::string txText, rxText, valueText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}, {"Value", &valueText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  auto tx = parseHex(txText);
  auto rx = parseHex(rxText);
  Bytes value;
  bool valueOk = decodeCoding(valueText, &value);
  if (!tx.err.ok() || !rx.err.ok() || tx.value == 0 || rx.value == 0 || tx.value > 0x7EF || rx.value > 0x7EF ||
      tx.value == rx.value || !valueOk) {
    writeError(w, 400, "Physical module address and a coding value of 1-40 bytes are required");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  restore(w, tx.value, rx.value, value,
          {"That unit would not give its current coding; nothing written",
           "Backup length does not match this unit; nothing written"});
}
