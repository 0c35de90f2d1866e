/*
 * Reports the app id, version, device name and whether a session is open, as a JSON object with
 * sorted keys.
 */
#include "passthru/session.h"
#include "service/constants.h"
#include "service/endpoints.h"
#include "service/frame.h"

void handleStatus(Reply& w, const Request&) {
  writeJSON(w, 200,
            json::Value::object({
                {"app", appID},
                {"connected", current != nullptr},
                {"device", curName},
                {"version", appVersion},
            }));
}
