// Dispatches each written message to the parts of the vehicle that hear it.

#include "vehicle.h"

namespace sim {

// Routes each message the tester writes to the simulated vehicle. OBD answers come first, then
// every UDS module listening on the ISO 15765 request id, then every TP 2.0 endpoint when the link
// is CAN at the TP 2.0 baud rate. The free helpers look up a script's steps by the request's hex
// or build the default answer.
const std::vector<Step>* scripted(const Script& script, const Bytes& request) {
  auto it = script.find(toHex(request));
  return it == script.end() ? nullptr : &it->second;
}

std::vector<Step> unscripted(Unknown unknown, int delayMs, const Bytes& request) {
  if (unknown == Unknown::Silent || request.empty()) return {};
  return {Step{delayMs, {diag::kNegativeResponse, request[0], diag::kServiceNotSupported}, std::nullopt}};
}

Vehicle::Vehicle(const Scenario& scenario) : scenario_(scenario) {
  // coding_ holds one mutable coding per module, in the same order as scenario.modules, so coding
  // writes leave the scenario untouched.
  for (const UdsModule& m : scenario.modules) coding_.push_back(m.coding);
  onConnect();
}

void Vehicle::onConnect() {
  // Rebuilding the endpoints resets every TP 2.0 channel.
  tp20_.clear();
  for (const Tp20Module& m : scenario_.tp20) tp20_.emplace_back(m, scenario_.frameGapMs);
}

Emissions Vehicle::onWrite(const Link& link, const Bytes& data) {
  bool handled = false;
  Emissions out = obdAnswers(scenario_.obd, link, data, handled);
  // A message the OBD part claims reaches no other module.
  if (handled) return out;

  if (link.proto == ISO15765 && data.size() > kIdBytes) {
    uint32_t id = idOf(data.data());
    Bytes request(data.begin() + kIdBytes, data.end());
    for (size_t i = 0; i < scenario_.modules.size(); ++i) {
      if (!udsListens(scenario_.modules[i], link, id)) continue;
      Emissions answer = udsAnswer(scenario_.modules[i], coding_[i], request);
      out.insert(out.end(), answer.begin(), answer.end());
    }
  }

  if (link.proto == CAN && link.baud == tp20::kBaud && data.size() >= kIdBytes) {
    uint32_t id = idOf(data.data());
    Bytes frame(data.begin() + kIdBytes, data.end());
    // Every endpoint sees each frame and filters by id itself.
    for (Tp20Endpoint& module : tp20_) {
      Emissions answer = module.onFrame(id, frame);
      out.insert(out.end(), answer.begin(), answer.end());
    }
  }
  return out;
}

}  // namespace sim
