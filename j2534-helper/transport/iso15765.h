#pragma once
// One request/response exchange with one module over the session's ISO 15765
// channel. The driver does the ISO 15765-2 segmentation and flow control;
// this works on whole messages.
//
// Every function runs with the service mutex held by the caller.

#include <chrono>
#include <cstdint>

#include "passthru/bytes.h"
#include "passthru/session.h"

// The longest payload a message can carry: the data area less the 4 id bytes.
constexpr size_t kMaxIsoPayload = kMsgDataCapacity - 4;

// UDS negative response to any service: requestCorrectlyReceived-ResponsePending.
constexpr uint8_t NegativeResponse = 0x7F;
constexpr uint8_t RequestCorrectlyReceivedResponsePending = 0x78;

// True for 7F xx 78: the module needs more time; its answer follows.
bool responsePending(const Bytes& p);

// The message for `payload` to CAN id `id`: ISO15765, TxFlags = the current
// mode's flags | ISO15765_FRAME_PAD, data = 4 id bytes then the payload.
// `payload` must not exceed kMaxIsoPayload.
passthruMsg canMsg(const j2534& j, uint32_t id, const Bytes& payload);

// Makes the installed flow-control filter the one for (tx, rx): nothing is
// called when it already is; otherwise the old filter is stopped and a new
// one started. A refused filter leaves none recorded.
Error selectEcu(j2534& j, uint32_t tx, uint32_t rx);

// Sends `req` on `tx` and waits for the final answer from `rx` in the current
// ISO 15765 mode: an answer (positive or negative) and no error; an empty
// answer and no error when the deadline passed first (a response-pending
// answer moves the deadline to 5 s after its arrival); or a driver error.
// A payload over kMaxIsoPayload is refused before any driver call.
Result<Bytes> requestT(j2534& j, uint32_t tx, uint32_t rx, const Bytes& req, std::chrono::milliseconds timeout);

// requestT after switching the channel to modeCAN11.
Result<Bytes> udsRequestT(j2534& j, uint32_t tx, uint32_t rx, const Bytes& req, std::chrono::milliseconds timeout);

// udsRequestT with a timeout of 1500 ms.
Result<Bytes> udsRequest(j2534& j, uint32_t tx, uint32_t rx, const Bytes& req);
