/*
 * Holds the pieces every endpoint shares: the global lock, the session slot, the CORS wrapper each
 * route goes through, the JSON reply writers, and the guard for destructive operations. cors()
 * sets headers and answers preflights itself; otherwise it runs the handler under mu. A
 * destructive handler calls passGuard, which writes its own refusal through writeError.
 */
#include "service/frame.h"

#include <cstring>

#include "passthru/session.h"
#include "service/constants.h"

std::mutex mu;
std::unique_ptr<j2534> current;
std::string curName;

Handler cors(Handler h) {
  return [h = std::move(h)](Reply& w, const Request& r) {
    // setHeader replaces earlier values, so each CORS header appears exactly once.
    w.setHeader("Access-Control-Allow-Origin", "*");
    w.setHeader("Access-Control-Allow-Headers", "Content-Type, X-ECU-Confirm");
    w.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    w.setHeader("Access-Control-Allow-Private-Network", "true");
    // The comparison is case-sensitive, so "options" goes on to the handler under the lock.
    if (r.method == "OPTIONS") {
      w.status = 204;
      w.body.clear();
      return;
    }
    // lock_guard releases mu even if the handler throws.
    std::lock_guard<std::mutex> lock(mu);
    h(w, r);
  };
}

void writeJSON(Reply& w, int code, const json::Value& v) {
  w.setHeader("Content-Type", "application/json");
  w.status = code;
  // The body is replaced, not appended to, so anything written earlier is discarded.
  w.body = json::toText(v);
  w.body += '\n';
}

void writeError(Reply& w, int code, const std::string& text) {
  writeJSON(w, code, json::Value::object({{"error", text}}));
}

bool allowedOrigin(const Request& r) {
  std::string origin = r.header("Origin");
  for (const char* trusted : trustedOrigins) {
    // The comparison is exact: a trailing slash, an explicit port or a change of case fails. Only
    // the first Origin header is considered.
    if (origin == trusted) return true;
  }
  return false;
}

bool confirmed(const Request& r, const char* value) { return r.header("X-ECU-Confirm") == value; }

const Guard clearModuleGuard = {"Clearing is only permitted from Tarnwick", "Explicit clear confirmation required",
                                confirmClearModule};
const Guard clearObdGuard = {"Clearing is only permitted from Tarnwick", "Explicit clear confirmation required",
                             confirmClearObd};
const Guard restoreEngineGuard = {"Coding restore is only permitted from Tarnwick",
                                  "Explicit restore confirmation required", confirmRestoreEngine};
const Guard restoreUnitGuard = {"Coding restore is only permitted from Tarnwick",
                                "Explicit restore confirmation required", confirmRestoreUnit};

bool passGuard(Reply& w, const Request& r, const Guard& g) {
  if (!allowedOrigin(r)) {
    writeError(w, 403, g.originRefusal);
    return false;
  }
  // Origin is tested first, so an untrusted request gets 403 even when its method and confirmation
  // are wrong.
  if (r.method != "POST" || !confirmed(r, g.confirmValue)) {
    writeError(w, 400, g.confirmRefusal);
    return false;
  }
  return true;
}
