/*
 * Runs one ISO 15765 request/response exchange on the session j. udsRequestT switches the channel
 * to modeCAN11, and requestT then bounds the payload, points the flow-control filter at (tx, rx)
 * through selectEcu, empties the receive buffer, writes the request and polls for the answer until
 * a deadline. The installed filter is remembered in j (hasFilter, tx, rx, filterID), so repeated
 * calls to the same module make no filter calls.
 */
#include "transport/iso15765.h"

#include "transport/message.h"

using std::chrono::milliseconds;

namespace {

constexpr uint32_t kWriteTimeoutMs = 1000;
// Each read waits at most 200 ms, so the loop checks the deadline at least that often and can run
// past it by up to one read.
constexpr uint32_t kReadTimeoutMs = 200;
constexpr milliseconds kPendingExtension(5000);

// The flow-control filter's mask: all 29 identifier bits.
constexpr uint32_t kIdMask = 0x1FFFFFFF;

}  // namespace

bool responsePending(const Bytes& p) {
  return p.size() >= 3 && p[0] == NegativeResponse && p[2] == RequestCorrectlyReceivedResponsePending;
}

passthruMsg canMsg(const j2534& j, uint32_t id, const Bytes& payload) {
  Bytes data = canId(id);
  data.insert(data.end(), payload.begin(), payload.end());
  return makeMessage(ISO15765, j.mode.Flags | ISO15765_FRAME_PAD, data);
}

Error selectEcu(j2534& j, uint32_t tx, uint32_t rx) {
  if (j.hasFilter && j.tx == tx && j.rx == rx) return Error();
  if (j.hasFilter) {
    uint32_t status = j.stopMsgFilter(j.filterID);
    // Only kNoEntryPoint stops here. Any other status still clears the record, and a new filter is
    // started.
    if (status == kNoEntryPoint) return j.errText(status);
    j.hasFilter = false;
  }
  passthruMsg mask = canMsg(j, kIdMask, {});
  passthruMsg pattern = canMsg(j, rx, {});
  passthruMsg flow = canMsg(j, tx, {});
  uint32_t status = j.startMsgFilter(FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &j.filterID);
  if (status != 0) return j.errText(status);
  j.tx = tx;
  j.rx = rx;
  j.hasFilter = true;
  return Error();
}

Result<Bytes> requestT(j2534& j, uint32_t tx, uint32_t rx, const Bytes& req, milliseconds timeout) {
  if (req.size() > kMaxIsoPayload) {
    return {{}, Error::failure("request of " + std::to_string(req.size()) + " bytes is longer than the " +
                               std::to_string(kMaxIsoPayload) + " bytes a message can carry")};
  }
  Error err = selectEcu(j, tx, rx);
  if (!err.ok()) return {{}, err};

  // Emptying the buffer before the write keeps an earlier, late answer from being taken for this
  // one.
  j.ioctl(j.chanID, CLEAR_RX_BUFFER, nullptr, nullptr);

  passthruMsg m = canMsg(j, tx, req);
  err = writeOne(j, m, kWriteTimeoutMs);
  if (!err.ok()) return {{}, err};

  auto deadline = j.clock->now() + timeout;
  passthruMsg in;
  while (j.clock->now() < deadline) {
    Result<bool> got = readOne(j, in, kReadTimeoutMs);
    if (!got.err.ok()) return {{}, got.err};
    if (!got.value) continue;
    if (in.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) continue;  // echoes, first-frame indications
    if (in.DataSize < 5) continue;                                  // identifier only
    Result<Bytes> p = receivedData(in, 4);
    if (!p.err.ok()) return p;
    if (responsePending(p.value)) {
      // A 7F xx 78 answer restarts the clock: the deadline becomes 5 s after its arrival, however
      // much of the original timeout was left.
      deadline = j.clock->now() + kPendingExtension;
      continue;
    }
    return p;
  }
  return {{}, Error()};
}

Result<Bytes> udsRequestT(j2534& j, uint32_t tx, uint32_t rx, const Bytes& req, milliseconds timeout) {
  Error err = j.use(modeCAN11);
  if (!err.ok()) return {{}, err};
  return requestT(j, tx, rx, req, timeout);
}

Result<Bytes> udsRequest(j2534& j, uint32_t tx, uint32_t rx, const Bytes& req) {
  return udsRequestT(j, tx, rx, req, milliseconds(1500));
}
