#pragma once
// SAE J1979 (OBD-II) requests over whichever OBD link the session's channel
// is in: ISO 15765-4 CAN with 11-bit or 29-bit identifiers, or one of the
// older lines (SAE J1850 VPW and PWM, ISO 9141-2, ISO 14230-4). Also finds
// the link the vehicle answers on, and builds the OBD endpoints' reply.
//
// Every function runs with the service mutex held by the caller; none keeps
// state of its own: what lasts is the session's link mode.

#include <cstdint>
#include <string>
#include <vector>

#include "passthru/bytes.h"
#include "passthru/session.h"
#include "service/json_writer.h"

// The OBD byte layouts, named in this one place.
namespace obdformat {

// CAN: the physical request identifiers of the OBD ECUs are 0x7E0..0x7E7
// (11-bit); each ECU answers on its request identifier + kAnswerOffset.
constexpr uint32_t kFirstEcu = 0x7E0;
constexpr uint32_t kLastEcu = 0x7E7;
constexpr uint32_t kAnswerOffset = 8;

// CAN 29-bit: ECU number n = tx - kEcuNumberBase (0x10 for 0x7E0); the
// request goes to kRequest29 | n << 8 (0x18DA10F1) and the answer comes
// from kAnswer29 | n (0x18DAF110).
constexpr uint32_t kEcuNumberBase = 0x7D0;
constexpr uint32_t kRequest29 = 0x18DA00F1;
constexpr uint32_t kAnswer29 = 0x18DAF100;

// The older lines: three header bytes before the J1979 bytes, in both
// directions. A request is addressed to all OBD ECUs of the line:
//   J1850 VPW, ISO 9141-2:  68 6A F1
//   J1850 PWM:              61 6A F1
//   ISO 14230-4:            (C0 | n) 33 F1, n = number of request bytes in
//                           the low six bits
// On ISO 9141-2 and ISO 14230-4 an answer may end in a checksum byte: the
// sum, modulo 256, of every byte before it, header included.
constexpr size_t kHeaderSize = 3;
constexpr uint8_t kFunctionalPriority = 0x68;  // J1850 VPW and ISO 9141-2
constexpr uint8_t kPwmPriority = 0x61;         // J1850 PWM
constexpr uint8_t kFunctionalTarget = 0x6A;    // all OBD ECUs (J1850, ISO 9141-2)
constexpr uint8_t kKwpFunctional = 0xC0;       // ISO 14230-4 format byte, OR the length
constexpr uint8_t kKwpLengthMask = 0x3F;
constexpr uint8_t kKwpTarget = 0x33;           // all OBD ECUs (ISO 14230-4)
constexpr uint8_t kTester = 0xF1;              // the helper's own address

// The header of a request of `n` bytes on protocol `proto` (one of the older
// lines); n must not exceed kKwpLengthMask.
Bytes lineHeader(uint32_t proto, size_t n);

// J1979 service ids and the answer that marks an OBD ECU as present: the
// positive answer to service 0x01 PID 0x00 (supported PIDs) begins 0x41.
constexpr uint8_t kCurrentData = 0x01;
constexpr uint8_t kSupportedPids = 0x00;
constexpr uint8_t kClearTroubleCodes = 0x04;
constexpr uint8_t kCurrentDataAnswer = 0x41;

}  // namespace obdformat

// The answers of one request, one entry per answer message in the order of
// arrival; each entry is the J1979 bytes only (no CAN identifier, line
// header or recognised checksum). Empty: nothing answered.
using ObdAnswers = std::vector<Bytes>;

// Sends J1979 request `req` to the OBD ECU with request identifier `tx`
// (0x7E0..0x7E7) in the session's link mode, first switching to modeCAN11
// when the channel is in raw CAN (modeTP20) or not connected. On CAN it is
// one ISO 15765 exchange with a 1 s timeout giving at most one answer; on the
// older lines only 0x7E0 is sent (to all ECUs of the line, see lineRequest)
// and any other tx gives an empty list at once without any driver call.
// Errors: the failed switch of mode, or the exchange's driver error.
Result<ObdAnswers> obdExchange(j2534& j, uint32_t tx, const Bytes& req);

// One request on an older line (the current mode's protocol), collecting
// every answer: clears the receive queue, writes the header and `req`, then
// reads until 1.5 s after the write, 250 ms after the last kept answer or
// 5 s after the last response-pending answer (7F xx 78, not kept).
// Transmit echoes and messages shorter than 4 bytes are skipped. Errors: a
// refused write or read (errText), a message larger than its data area, or
// a request of more than 63 bytes (refused before any driver call).
Result<ObdAnswers> lineRequest(j2534& j, const Bytes& req);

// Tries the eight obdModes in order with service 0x01 PID 0x00 to ECU 0x7E0
// and returns the Name of the first mode whose first answer begins 0x41; the
// channel stays in that mode. When none does, switches back to modeCAN11
// (its result ignored) and fails with "no OBD protocol answered; check
// ignition is on", or, when some mode failed with an error, "no OBD protocol
// answered (last error: <text of the latest such error>)".
Result<std::string> detectObd(j2534& j);

// The OBD endpoints' reply: {"protocol": proto, "response": first answer as
// lowercase hex or "", "responses": every answer as hex, [] when none}.
json::Value obdReply(const ObdAnswers& resps, const std::string& proto);
