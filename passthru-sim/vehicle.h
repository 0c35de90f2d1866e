#pragma once
// The simulated vehicle: takes each message the tester writes and tells which
// messages come back on the bus, and when. It knows nothing of queues,
// filters or J2534 calls; the device (device.h) delivers what it returns.

#include <cstdint>
#include <optional>
#include <vector>

#include "passthru/j2534.h"
#include "scenario.h"
#include "wire.h"

namespace sim {

// The channel a message was written on, as the vehicle sees it.
struct Link {
  uint32_t proto = 0;
  uint32_t flags = 0;
  uint32_t baud = 0;
  bool lineReady = false;  // ISO 9141 / ISO 14230: initialisation done
};

// One message the vehicle sends, `atMs` after the write that caused it.
// `flowId` is the id the sender listens on: an ISO 15765 answer reaches the
// tester only through a flow-control filter whose flow id equals it.
struct Emission {
  int atMs = 0;
  uint32_t rxStatus = 0;
  Bytes data;
  uint32_t flowId = 0;
};

// The messages produced by one write, in sending order.
using Emissions = std::vector<Emission>;

// One VW TP 2.0 module with its channel state: phase, sequence counter, the
// request being assembled and frames held back until a channel test is
// answered (tp20.cpp).
class Tp20Endpoint {
 public:
  Tp20Endpoint(const Tp20Module& module, int frameGapMs) : m_(&module), gapMs_(frameGapMs) {}

  // The module's reaction to one CAN frame (`id`, frame bytes).
  Emissions onFrame(uint32_t id, const Bytes& frame);

 private:
  enum class Phase { Closed, SetUp, Open };

  // Collects a data frame, acknowledges it if asked, answers a complete request.
  Emissions onData(const Bytes& frame);
  // The segmented answer to `request`, its first frame after `startMs`.
  Emissions answer(const Bytes& request, int startMs);
  // Appends `frame` on rx one frame gap after `atMs`, and advances `atMs`.
  void sendFrame(Emissions& out, int& atMs, const Bytes& frame) const;

  const Tp20Module* m_;
  int gapMs_;
  Phase phase_ = Phase::Closed;
  Bytes incoming_;       // request bytes so far, length bytes included
  int requests_ = 0;     // requests completed on this channel
  uint8_t txSeq_ = 0;    // sequence number of the module's next data frame
  Emissions held_;       // answer frames waiting for the channel-test answer,
  int heldBaseMs_ = 0;   // timed from its arrival
  bool awaitingTestAnswer_ = false;
};

// The answer of a UDS module to one request (uds.cpp); updates `coding` on a
// write of the coding identifier. Empty: silence.
Emissions udsAnswer(const UdsModule& module, std::optional<Bytes>& coding, const Bytes& request);

// Whether a UDS module is reachable on `link` through `requestId`.
bool udsListens(const UdsModule& module, const Link& link, uint32_t requestId);

// The OBD ECUs' answers to one written message (obd.cpp); `handled` tells
// whether an OBD ECU owned the request (so UDS modules must not answer).
Emissions obdAnswers(const ObdProfile& obd, const Link& link, const Bytes& written, bool& handled);

// Whether the OBD profile answers on the channel `link`.
bool obdOnLink(const ObdProfile& obd, const Link& link);

// Steps as emissions: each `delayMs` after the previous one, starting at
// `startMs`; `wrap` turns a step's data into the message bytes.
template <typename Wrap>
Emissions stepsToEmissions(const std::vector<Step>& steps, int startMs, Wrap wrap) {
  Emissions out;
  int at = startMs;
  for (const Step& s : steps) {
    at += s.delayMs;
    out.push_back(wrap(s, at));
  }
  return out;
}

// The script's steps for `request`, or null when the script does not name
// it (the caller may then try built-in answers).
const std::vector<Step>* scripted(const Script& script, const Bytes& request);

// The answer to a request nobody scripted: "service not supported" after
// `delayMs`, or silence.
std::vector<Step> unscripted(Unknown unknown, int delayMs, const Bytes& request);

// The whole vehicle of one scenario. Module state (coding values, TP 2.0
// channels) lives here and lasts until the next PassThruOpen.
class Vehicle {
 public:
  explicit Vehicle(const Scenario& scenario);
  Vehicle(const Vehicle&) = delete;
  Vehicle& operator=(const Vehicle&) = delete;

  // A channel was connected: TP 2.0 channels start closed again.
  void onConnect();

  // The vehicle's reaction to one message written on `link`.
  Emissions onWrite(const Link& link, const Bytes& data);

 private:
  const Scenario& scenario_;
  std::vector<std::optional<Bytes>> coding_;  // per UDS module
  std::vector<Tp20Endpoint> tp20_;            // per TP 2.0 module
};

}  // namespace sim
