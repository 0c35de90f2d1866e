#pragma once
// The frame every endpoint stands in: the CORS wrapper and the one lock,
// the open-session slot, the reply writer and the guard of destructive
// operations.

#include <memory>
#include <mutex>
#include <string>

#include "service/http.h"
#include "service/json_writer.h"

class j2534;

// Serialises every handler: only cors() takes it, handlers never do.
extern std::mutex mu;

// The open device session, or null; and the display name of the device most
// recently opened. Read and written only by handlers, under mu.
extern std::unique_ptr<j2534> current;
extern std::string curName;

// Wraps `h`: sets the four CORS headers on every reply, answers a preflight
// (method exactly "OPTIONS") with 204 at once without the lock, and otherwise
// runs `h` holding mu, releasing it on every way out.
Handler cors(Handler h);

// Replies `code` with `v` as one JSON document and a newline, content type
// application/json.
void writeJSON(Reply& w, int code, const json::Value& v);

// Replies `code` with {"error": text}.
void writeError(Reply& w, int code, const std::string& text);

// True exactly when the first Origin header equals one of trustedOrigins.
bool allowedOrigin(const Request& r);

// The guard of a destructive endpoint: which refusal and which confirmation.
struct Guard {
  const char* originRefusal;  // 403 text for an untrusted origin
  const char* confirmRefusal; // 400 text for a wrong method or confirmation
  const char* confirmValue;   // what X-ECU-Confirm must hold
};

extern const Guard clearModuleGuard;
extern const Guard clearObdGuard;
extern const Guard restoreEngineGuard;
extern const Guard restoreUnitGuard;

// Origin first (403), then method POST and the confirmation header (400).
// Writes the refusal and returns false when either test fails.
bool passGuard(Reply& w, const Request& r, const Guard& g);

// True when X-ECU-Confirm (first value) equals `value` byte for byte.
bool confirmed(const Request& r, const char* value);
