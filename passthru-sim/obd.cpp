// OBD ECUs: J1979 answers on the one link of the scenario's OBD profile,
// with the older lines' headers and checksums.

#include "vehicle.h"

namespace sim {

namespace {

// Protocol, id width and bit rate of an OBD link.
struct LinkShape {
  uint32_t proto;
  bool ids29;
  uint32_t baud;
};

// Each link maps to one protocol, id width and bit rate; the id width only matters for ISO15765.
// The return after the switch gives a zero shape for a value outside the enum.
LinkShape shapeOf(ObdLink link) {
  switch (link) {
    case ObdLink::Can11At500k: return {ISO15765, false, 500000};
    case ObdLink::Can29At500k: return {ISO15765, true, 500000};
    case ObdLink::Can11At250k: return {ISO15765, false, 250000};
    case ObdLink::Can29At250k: return {ISO15765, true, 250000};
    case ObdLink::J1850Vpw: return {J1850VPW, false, 10400};
    case ObdLink::J1850Pwm: return {J1850PWM, false, 41600};
    case ObdLink::Iso14230: return {ISO14230, false, 10400};
    case ObdLink::Iso9141: return {ISO9141, false, 10400};
  }
  return {0, false, 0};
}

// Whether `written` starts with the tester's request header for `proto`.
bool hasRequestHeader(uint32_t proto, const Bytes& written) {
  // A write shorter than the header cannot be a request on these lines.
  if (written.size() < obdline::kHeaderBytes) return false;
  auto same = [&](const uint8_t* h) { return written[0] == h[0] && written[1] == h[1] && written[2] == h[2]; };
  switch (proto) {
    case J1850VPW:
    // J1850 VPW and ISO 9141 testers use the same request header bytes.
    case ISO9141: return same(obdline::kVpwRequest);
    case J1850PWM: return same(obdline::kPwmRequest);
    case ISO14230:
      // For ISO 14230 the format byte only needs every mask bit set, since its other bits vary
      // with the message; the target must be the functional address and the source the tester.
      return (written[0] & obdline::kKwpFormatMask) == obdline::kKwpFormatMask &&
             written[1] == obdline::kKwpFunctionalTarget && written[2] == obdline::kTester;
  }
  return false;
}

// An ECU's answer message on an older line: header, payload, checksum.
Bytes lineAnswer(uint32_t proto, const ObdEcu& ecu, const Bytes& payload) {
  Bytes out;
  switch (proto) {
    case J1850PWM: out = {obdline::kPwmAnswer[0], obdline::kPwmAnswer[1]}; break;
    // The ISO 14230 format byte carries the payload length in its low six bits: a six-byte payload
    // gives 86 in the tests, and longer payloads keep only those bits.
    case ISO14230: out = {uint8_t(obdline::kKwpAnswerFormat | (payload.size() & 0x3F)), obdline::kTester}; break;
    default: out = {obdline::kVpwAnswer[0], obdline::kVpwAnswer[1]}; break;
  }
  out.push_back(ecu.address);
  out.insert(out.end(), payload.begin(), payload.end());
  if ((proto == ISO9141 || proto == ISO14230) && ecu.checksum) out.push_back(checksum(out));
  return out;
}

// A scripted answer for the exact request bytes takes precedence; otherwise the ECU's
// unknown-request rule and delay decide.
std::vector<Step> ecuSteps(const ObdEcu& ecu, const Bytes& request) {
  if (const auto* script = scripted(ecu.answers, request)) return *script;
  return unscripted(ecu.unknown, ecu.delayMs, request);
}

}  // namespace

// Only the CAN links compare the 29-bit flag; on the older lines the channel flags are ignored and
// protocol plus baud must match.
bool obdOnLink(const ObdProfile& obd, const Link& link) {
  if (!obd.present) return false;
  LinkShape shape = shapeOf(obd.link);
  bool ids29 = (link.flags & CAN_29BIT_ID) != 0;
  return link.proto == shape.proto && link.baud == shape.baud && (link.proto != ISO15765 || ids29 == shape.ids29);
}

// handled is cleared first and set only once the request is claimed: on CAN when some ECU's
// request id matches, on the older lines as soon as the header fits.
Emissions obdAnswers(const ObdProfile& obd, const Link& link, const Bytes& written, bool& handled) {
  handled = false;
  Emissions out;
  if (!obdOnLink(obd, link)) return out;

  if (link.proto == ISO15765) {
    // A CAN write needs its id plus at least a service byte; service 0 or any service past the
    // last OBD one is not answered.
    if (written.size() <= kIdBytes) return out;
    Bytes request(written.begin() + kIdBytes, written.end());
    if (request[0] == 0 || request[0] > diag::kLastObdService) return out;
    bool ids29 = (link.flags & CAN_29BIT_ID) != 0;
    uint32_t id = idOf(written.data());
    for (const ObdEcu& ecu : obd.ecus) {
      // With 29-bit ids the ECU address goes into both ids, so address 10 listens on 18da10f1 and
      // answers on 18daf110 in the tests; 11-bit ids come from the ECU's own fields.
      uint32_t reqId = ids29 ? obdcan::kRequest29 | uint32_t(ecu.address) << 8 : ecu.canRequest;
      uint32_t respId = ids29 ? obdcan::kResponse29 | ecu.address : ecu.canResponse;
      // A zero request id means the ECU has no id for this width. Every ECU whose id matches
      // answers, so two ECUs sharing an id both reply.
      if (reqId == 0 || id != reqId) continue;
      handled = true;
      for (Emission& e : stepsToEmissions(ecuSteps(ecu, request), 0, [&](const Step& s, int at) {
             return Emission{at, 0, withId(respId, s.data), reqId};
           }))
        out.push_back(std::move(e));
    }
    return out;
  }

  // Older lines: every ECU hears the functional request.
  if (!hasRequestHeader(link.proto, written) || written.size() <= obdline::kHeaderBytes) return out;
  handled = true;
  // The request is claimed before this check, so on an ISO 9141 or ISO 14230 line that is not yet
  // initialised the caller sees a handled request that gets no answer.
  if ((link.proto == ISO9141 || link.proto == ISO14230) && !link.lineReady) return out;
  Bytes request(written.begin() + obdline::kHeaderBytes, written.end());
  for (const ObdEcu& ecu : obd.ecus) {
    std::vector<Step> steps = ecuSteps(ecu, request);
    // A tester may end its request with a checksum; look it up without.
    if (!scripted(ecu.answers, request) && request.size() > 1) {
      Bytes withoutSum(request.begin(), request.end() - 1);
      Bytes summed(written.begin(), written.end() - 1);
      if (checksum(summed) == request.back() && scripted(ecu.answers, withoutSum))
        steps = ecuSteps(ecu, withoutSum);
    }
    for (Emission& e : stepsToEmissions(steps, 0, [&](const Step& s, int at) {
           return Emission{at, 0, lineAnswer(link.proto, ecu, s.data), 0};
         }))
      out.push_back(std::move(e));
  }
  return out;
}

}  // namespace sim
