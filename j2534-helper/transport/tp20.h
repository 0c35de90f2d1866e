#pragma once
// KWP2000 requests to a VW module over a VW TP 2.0 channel. The driver is
// used as a raw CAN interface (modeTP20); set-up, segmentation,
// acknowledgements, channel tests and the disconnect are all done here, one
// CAN frame at a time. The frame layouts are in transport/tp20_format.h.
//
// Every function runs with the service mutex held by the caller; nothing
// here locks.

#include <chrono>
#include <cstdint>
#include <vector>

#include "passthru/bytes.h"
#include "passthru/session.h"

// Sends `data` as one frame on CAN identifier `id` (protocol CAN, TxFlags 0,
// the identifier's 4 bytes then `data`; write timeout 500 ms). Returns the
// driver's failure as errText gives it, or success.
Error rawWrite(j2534& j, uint32_t id, const Bytes& data);

// Reads until `timeout` has passed (50 ms per driver read) and returns the
// bytes after the identifier of the first frame on `id`; no bytes and no
// error when none came in time. Echoes of the helper's own frames, messages
// without frame bytes and frames on other identifiers are consumed and lost.
// Errors: a driver read failure (errText), or a message other than an echo
// whose DataSize overruns its data area (kOversizeMessage), whatever its
// identifier: such a driver is not trusted with the identifier either.
Result<Bytes> rawRead(j2534& j, uint32_t id, std::chrono::milliseconds timeout);

// One open channel, alive for one tp20Session call.
struct tp20 {
  j2534& j;         // the session whose channel carries the frames
  uint32_t tx;      // the identifier the helper sends on
  uint32_t rx;      // the identifier the module sends on
  uint8_t seq = 0;  // sequence number (0..15) of the helper's next data frame

  // Sends `req` (at most 0xFFFF bytes) as data frames, then waits for the
  // module's acknowledgement, dropping any other frame and waiting afresh 1 s
  // after each. Errors: a failed frame write (errText); "TP 2.0: module did
  // not acknowledge" when 1 s passes without a frame or a read fails.
  Error send(const Bytes& req);

  // Collects one answer message within 3 s, acknowledging the data frames
  // that ask for it and answering channel tests; a response-pending answer
  // (7F xx 78) is not returned but restarts the wait with 5 s. Errors: a
  // read failure (errText); "TP 2.0: no answer"; "TP 2.0: module closed the
  // channel"; "TP 2.0: short message" for a message without its length.
  Result<Bytes> receive();
};

// The error when the module does not answer the channel set-up: nothing on
// 0x200 + addr within 400 ms, or a frame too short to be a set-up answer.
extern const char kSetupNotAnswered[];
// The error when the module answers the set-up with anything but acceptance
// (a full-length answer whose byte 1 is not 0xD0).
extern const char kSetupRefused[];

// Switches the session to modeTP20, opens a channel to the module at
// logical address `addr`, runs `reqs` over it in order and collects one
// answer per request. The answers are valid together with an error: those
// collected before a failure are returned with it. Before the channel
// exists (link mode, set-up, parameters) a failure returns no answers and
// nothing more is sent: the errors of use() and rawWrite/rawRead,
// kSetupNotAnswered, kSetupRefused, "TP 2.0: channel parameters refused".
// Once the parameters are accepted, every way out sends the disconnect
// (whose failure is ignored); failures are those of send() and receive().
Result<std::vector<Bytes>> tp20Session(j2534& j, uint8_t addr, const std::vector<Bytes>& reqs);
