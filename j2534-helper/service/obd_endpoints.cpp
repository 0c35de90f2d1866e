// The OBD-II endpoints: one read-only J1979 request, clearing the emission
// trouble codes, and detection of the OBD link.

#include <algorithm>
#include <array>

#include "passthru/session.h"
#include "service/body_reader.h"
#include "service/endpoints.h"
#include "service/frame.h"
#include "service/hex.h"
#include "transport/obd.h"

namespace {

constexpr size_t kMaxObdRequest = 7;

// The J1979 services /obd passes on: current data, freeze frame, stored
// trouble codes, pending trouble codes, vehicle information, permanent
// trouble codes. Clearing (0x04) has its own guarded endpoint.
constexpr std::array<uint8_t, 6> kReadOnlyServices = {0x01, 0x02, 0x03, 0x07, 0x09, 0x0A};

// Parses both identifiers (both are attempted) and checks that `tx` names an
// OBD ECU and `rx` is its answer identifier. False on any failure.
bool parseEcu(const std::string& txText, const std::string& rxText, uint32_t* tx) {
  auto t = parseHex(txText);
  auto r = parseHex(rxText);
  if (!t.err.ok() || !r.err.ok()) return false;
  if (t.value < obdformat::kFirstEcu || t.value > obdformat::kLastEcu) return false;
  if (r.value != t.value + obdformat::kAnswerOffset) return false;
  *tx = t.value;
  return true;
}

// Runs the exchange on the open session and replies: 500 with the error, or
// 200 with the answers and the link mode the channel is in afterwards.
void exchangeAndReply(Reply& w, uint32_t tx, const Bytes& req) {
  Result<ObdAnswers> answers = obdExchange(*current, tx, req);
  if (!answers.err.ok()) {
    writeError(w, 500, answers.err.text());
    return;
  }
  writeJSON(w, 200, obdReply(answers.value, current->mode.Name));
}

}  // namespace

void handleObd(Reply& w, const Request& r) {
  if (r.method != "POST") {
    writeError(w, 400, "bad request");
    return;
  }
  std::string txText, rxText, reqText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}, {"Req", &reqText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  uint32_t tx = 0;
  bool idsOk = parseEcu(txText, rxText, &tx);
  Result<Bytes> req = decodeHex(reqText);
  if (!idsOk || !req.err.ok() || req.value.empty() || req.value.size() > kMaxObdRequest) {
    writeError(w, 400, "bad OBD request");
    return;
  }
  if (std::find(kReadOnlyServices.begin(), kReadOnlyServices.end(), req.value[0]) == kReadOnlyServices.end()) {
    writeError(w, 400, "Only read-only OBD services are allowed here");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  exchangeAndReply(w, tx, req.value);
}

void handleObdClear(Reply& w, const Request& r) {
  if (!passGuard(w, r, clearObdGuard)) return;
  std::string txText, rxText;
  if (!readBody(r.body, {{"Tx", &txText}, {"Rx", &rxText}})) {
    writeError(w, 400, "bad request");
    return;
  }
  uint32_t tx = 0;
  if (!parseEcu(txText, rxText, &tx)) {
    writeError(w, 400, "OBD ECU address required");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  exchangeAndReply(w, tx, {obdformat::kClearTroubleCodes});
}

void handleObdDetect(Reply& w, const Request&) {
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  Result<std::string> name = detectObd(*current);
  if (!name.err.ok()) {
    writeError(w, 404, name.err.text());
    return;
  }
  writeJSON(w, 200, json::Value::object({{"protocol", name.value}}));
}
