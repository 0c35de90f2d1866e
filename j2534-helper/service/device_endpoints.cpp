/*
 * Provides the HTTP handlers for the device: listing installed J2534 drivers, opening one as the
 * shared session in current, reading battery voltage from it, and closing it. handleOpen always
 * ends any previous session first, then chooses a driver only from the installed list.
 */
#include "app/logger.h"
#include "passthru/discovery.h"
#include "passthru/session.h"
#include "service/body_reader.h"
#include "service/endpoints.h"
#include "service/frame.h"

namespace {

json::Value deviceList(const std::optional<std::vector<device>>& devices) {
  // A missing list becomes JSON null, while a found but empty list becomes [], so the two outcomes
  // stay distinguishable.
  if (!devices) return json::Value();  // null, not []
  std::vector<json::Value> items;
  for (const device& d : *devices) {
    items.push_back(json::Value::record({{"Name", d.Name}, {"Vendor", d.Vendor}, {"Dll", d.Dll}}));
  }
  return json::Value::array(std::move(items));
}

// The session is shut down before the pointer is released.
void closeCurrent() {
  if (current) {
    current->shutdown();
    current.reset();
  }
}

}  // namespace

void handleDevices(Reply& w, const Request&) {
  writeJSON(w, 200, json::Value::object({{"devices", deviceList(listDevices())}}));
}

void handleOpen(Reply& w, const Request& r) {
  std::string dll, name;
  // Uncapped, and the result is ignored. A body that cannot be read leaves Dll empty, which
  // selects the first installed driver.
  readBody(r.body, {{"Dll", &dll}, {"Name", &name}}, /*capped=*/false);  // a bad body acts like {}

  closeCurrent();  // first, so a failing open also ends the previous session

  auto devices = listDevices();
  if (dll.empty()) {
    if (!devices || devices->empty()) {
      writeError(w, 400,
                 "No J2534 driver installed. Install your device's J2534 driver first (e.g. the Godiag GD101 "
                 "driver).");
      return;
    }
    // With no Dll given, the first device's name also replaces any Name sent in the body.
    dll = devices->front().Dll;
    name = devices->front().Name;
  } else {
    bool installed = false;
    if (devices) {
      // Only a DLL path that exactly equals an installed driver's path is loaded.
      for (const device& d : *devices) installed = installed || d.Dll == dll;
    }
    if (!installed) {
      writeError(w, 400, "That driver is not one of the installed J2534 drivers");
      return;
    }
  }

  auto opened = j2534::openJ2534(dll);
  if (!opened.err.ok()) {
    writeError(w, 500, opened.err.text());
    return;
  }
  current = std::move(opened.value);
  // curName changes only after a successful open.
  curName = name;
  logLine("connected: " + name + " (" + dll + ")");
  writeJSON(w, 200, json::Value::object({{"device", name}}));
}

void handleVoltage(Reply& w, const Request&) {
  if (!current) {
    writeError(w, 409, "Not connected");
    return;
  }
  uint32_t millivolts = 0;
  uint32_t status = current->ioctl(current->devID, READ_VBATT, nullptr, &millivolts);
  if (status != 0) {
    writeError(w, 500, current->errText(status).text());
    return;
  }
  // The ioctl reports millivolts, so for example 12480 becomes 12.48.
  writeJSON(w, 200, json::Value::object({{"volts", millivolts / 1000.0}}));
}

void handleClose(Reply& w, const Request&) {
  closeCurrent();
  writeJSON(w, 200, json::Value::object({{"ok", true}}));
}
