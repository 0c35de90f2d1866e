// /tp20: the three KWP2000 jobs on a VW module over one TP 2.0 channel.

#include <map>
#include <string>
#include <vector>

#include "passthru/session.h"
#include "service/body_reader.h"
#include "service/constants.h"
#include "service/endpoints.h"
#include "service/frame.h"
#include "service/hex.h"
#include "transport/tp20.h"

namespace {

// KWP2000 services and the values the jobs use.
constexpr uint8_t StartDiagnosticSession = 0x10;
constexpr uint8_t ClearDiagnosticInformation = 0x14;
constexpr uint8_t ReadDiagnosticTroubleCodesByStatus = 0x18;
constexpr uint8_t ReadEcuIdentification = 0x1A;

const Bytes kStartSession = {StartDiagnosticSession, 0x89};
const Bytes kReadDtcs = {ReadDiagnosticTroubleCodesByStatus, 0x02, 0xFF, 0x00};  // status 02, group FF00
const Bytes kClearDtcs = {ClearDiagnosticInformation, 0xFF, 0x00};                // group FF00
const Bytes kReadIdent = {ReadEcuIdentification, 0x9B};

// The request list of each operation word, sent in order over one channel.
const std::map<std::string, std::vector<Bytes>>& jobs() {
  static const std::map<std::string, std::vector<Bytes>> table = {
      {"dtcs", {kStartSession, kReadDtcs}},
      {"clear", {kStartSession, kClearDtcs}},
      {"ident", {kStartSession, kReadIdent, kReadDtcs}},
  };
  return table;
}

}  // namespace

// Input is checked before any bus traffic, in this order: method, body,
// address, the clear guard (403), the operation word, the session (409).
// Once the channel has run the reply is 200 with every answer collected and
// the error text ("" on success), also when the channel failed.
void handleTp20(Reply& w, const Request& r) {
  if (r.method != "POST") {
    writeError(w, 400, "bad request");
    return;
  }
  std::string addrText, op;
  if (!readBody(r.body, {{"Addr", &addrText}, {"Op", &op}})) {
    writeError(w, 400, "bad request");
    return;
  }
  Result<uint32_t> addr = parseHex(addrText);
  if (!addr.err.ok() || addr.value == 0 || addr.value > 0xFF) {
    writeError(w, 400, "bad module address");
    return;
  }
  if (op == "clear" && (!allowedOrigin(r) || !confirmed(r, confirmClearModule))) {
    writeError(w, 403, "Explicit clear confirmation required");
    return;
  }
  auto job = jobs().find(op);
  if (job == jobs().end()) {
    writeError(w, 400, "unknown operation");
    return;
  }
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }

  Result<std::vector<Bytes>> run = tp20Session(*current, uint8_t(addr.value), job->second);
  std::vector<json::Value> responses;
  for (const Bytes& answer : run.value) responses.push_back(encodeHex(answer));
  writeJSON(w, 200,
            json::Value::object({{"error", run.err.ok() ? std::string() : run.err.text()},
                                 {"responses", json::Value::array(std::move(responses))}}));
}
