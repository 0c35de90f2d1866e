// One UDS request to one module, its answer relayed as hex.

#include "passthru/session.h"
#include "service/body_reader.h"
#include "service/endpoints.h"
#include "service/frame.h"
#include "service/hex.h"
#include "transport/iso15765.h"

namespace {

// Largest 11-bit CAN identifier; /dtcs, /freeze and /probe reject ids above it.
constexpr uint32_t kMax11BitId = 0x7FF;
// Upper bound /clear-dtcs puts on both ids, together with requiring them to be nonzero and
// distinct.
constexpr uint32_t kMaxPhysicalId = 0x7EF;

// Both texts parse as CAN ids.
bool parseIds(const std::string& txText, const std::string& rxText, uint32_t* tx, uint32_t* rx) {
  // Both texts are parsed before either result is checked. No range is applied here; each handler
  // adds its own.
  auto t = parseHex(txText);
  auto r = parseHex(rxText);
  if (!t.err.ok() || !r.err.ok()) return false;
  *tx = t.value;
  *rx = r.value;
  return true;
}

// Replies with the exchange's answer as {"response": hex}, or 500 on a driver error.
void relay(Reply& w, const Result<Bytes>& answer) {
  if (!answer.err.ok()) {
    writeError(w, 500, answer.err.text());
    return;
  }
  writeJSON(w, 200, json::Value::object({{"response", encodeHex(answer.value)}}));
}

}  // namespace

// Answers 409 when no session is open, before the ids are looked at. did starts at 0, so it stays
// 0 unless readBody sets it.
void handleRead(Reply& w, const Request& r) {
  std::string txText, rxText;
  int32_t did = 0;
  readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}, {"Did", nullptr, &did}}, /*capped=*/false);  // failures ignored
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  uint32_t tx, rx;
  // did arrives as an int32, so it is range-checked here: -1 or 0x10000 gives 400.
  if (!parseIds(txText, rxText, &tx, &rx) || did < 0 || did > 0xFFFF) {
    writeError(w, 400, "bad request");
    return;
  }
  // ReadDataByIdentifier, with the identifier split big-endian, so Did 0xF190 sends 22 F1 90.
  relay(w, udsRequest(*current, tx, rx, {0x22, static_cast<uint8_t>(did >> 8), static_cast<uint8_t>(did)}));
}

void handleDtcs(Reply& w, const Request& r) {
  if (r.method != "POST") {
    writeError(w, 405, "POST required");
    return;
  }
  std::string txText, rxText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  uint32_t tx, rx;
  if (!parseIds(txText, rxText, &tx, &rx) || tx > kMax11BitId || rx > kMax11BitId) {
    writeError(w, 400, "bad CAN address");
    return;
  }
  // ReadDTCInformation, report by status mask, with every status bit set in the mask.
  relay(w, udsRequest(*current, tx, rx, {0x19, 0x02, 0xFF}));
}

void handleFreeze(Reply& w, const Request& r) {
  if (r.method != "POST") {
    writeError(w, 405, "POST required");
    return;
  }
  std::string txText, rxText, dtcText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}, {"Dtc", &dtcText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  uint32_t tx, rx;
  bool idsOk = parseIds(txText, rxText, &tx, &rx);
  auto dtc = decodeHex(dtcText);
  // The DTC must decode to exactly three bytes, which go into the request unchanged.
  if (!idsOk || !dtc.err.ok() || tx > kMax11BitId || rx > kMax11BitId || dtc.value.size() != 3) {
    writeError(w, 400, "bad request");
    return;
  }
  // ReadDTCInformation snapshot report for that DTC, with FF selecting every record number.
  relay(w, udsRequest(*current, tx, rx, {0x19, 0x04, dtc.value[0], dtc.value[1], dtc.value[2], 0xFF}));
}

void handleProbe(Reply& w, const Request& r) {
  if (r.method != "POST") {
    writeError(w, 400, "bad request");
    return;
  }
  std::string txText, rxText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  uint32_t tx, rx;
  if (!parseIds(txText, rxText, &tx, &rx) || tx > kMax11BitId || rx > kMax11BitId || tx == rx) {
    writeError(w, 400, "bad CAN address");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  // TesterPresent with a 150 ms wait instead of 1500 ms. A module that stays silent gives an empty
  // answer and no error.
  auto answer = udsRequestT(*current, tx, rx, {0x3E, 0x00}, std::chrono::milliseconds(150));
  if (!answer.err.ok()) {
    writeError(w, 500, answer.err.text());
    return;
  }
  // Any answer, positive or negative, counts as present; only silence reports false.
  writeJSON(w, 200, json::Value::object({{"present", !answer.value.empty()}}));
}

void handleClearDtcs(Reply& w, const Request& r) {
  if (!passGuard(w, r, clearModuleGuard)) return;
  std::string txText, rxText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  uint32_t tx, rx;
  // Zero, ids above 0x7EF and equal ids are all refused here, unlike /read, which takes any parsed
  // id.
  if (!parseIds(txText, rxText, &tx, &rx) || tx == 0 || rx == 0 || tx > kMaxPhysicalId || rx > kMaxPhysicalId ||
      tx == rx) {
    writeError(w, 400, "Physical 11-bit module addresses required");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  // ClearDiagnosticInformation for group FFFFFF, covering every DTC group.
  relay(w, udsRequest(*current, tx, rx, {0x14, 0xFF, 0xFF, 0xFF}));
}
