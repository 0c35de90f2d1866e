#pragma once
// Reading and building the messages the transports exchange with the driver.

#include <cstdint>

#include "passthru/bytes.h"
#include "passthru/j2534.h"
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

// The 4 bytes of a CAN identifier, most significant first.
Bytes canId(uint32_t id);
// The identifier in the first 4 data bytes of `m` (which must hold them).
uint32_t idOf(const passthruMsg& m);
