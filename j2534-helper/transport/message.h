#pragma once
// Reading and building the messages the transports exchange with the driver.

#include <cstdint>

#include "passthru/bytes.h"
#include "passthru/j2534.h"
#include "passthru/session.h"
#include "platform/error.h"

// The text of the error for a received message whose DataSize is larger than
// the 4128-byte data area: a driver fault. The message is never read past
// its data area; the exchange ends with this error instead, so a damaged
// answer is never taken for the module's answer.
extern const char kOversizeMessage[];

// Data[from .. DataSize) of a received message, or the oversize error.
Result<Bytes> receivedData(const passthruMsg& m, uint32_t from = 0);

// A message of `proto` with `TxFlags` whose data area is `data`; every other
// field zero. `data` must fit the data area (callers check).
passthruMsg makeMessage(uint32_t proto, uint32_t txFlags, const Bytes& data);

// Writes the one message `m` on the session's channel; a failed status is
// errText's error.
Error writeOne(j2534& j, passthruMsg& m, uint32_t timeoutMs);

// Reads at most one message into `in` (zeroed first), waiting up to
// `timeoutMs`. The value is true when a message arrived. ERR_TIMEOUT and
// ERR_BUFFER_EMPTY only mean that nothing has arrived yet; any other failed
// status is errText's error.
Result<bool> readOne(j2534& j, passthruMsg& in, uint32_t timeoutMs);

// The 4 bytes of a CAN identifier, most significant first.
Bytes canId(uint32_t id);
// The identifier in the first 4 data bytes of `m` (which must hold them).
uint32_t idOf(const passthruMsg& m);
