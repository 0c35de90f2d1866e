/*
 * Runs KWP2000 requests over a TP 2.0 channel by hand, one raw CAN frame at a time, with rawWrite
 * and rawRead as the only paths to the driver: frames go out with their identifier prefixed and
 * come back filtered and stripped of it. tp20Session switches the link, sets up and parameterises
 * the channel, then gives a tp20 holding the two identifiers and the running sequence number to
 * send and receive, alternating once per request. Once the parameters are accepted, every way out
 * sends the disconnect.
 */
#include "transport/tp20.h"

#include <algorithm>

#include "transport/iso15765.h"
#include "transport/message.h"
#include "transport/tp20_format.h"

using std::chrono::milliseconds;
using namespace tp20format;

const char kSetupNotAnswered[] = "TP 2.0: module did not answer the channel set-up";
const char kSetupRefused[] = "TP 2.0: module refused the channel set-up";

namespace {

constexpr uint32_t kWriteTimeoutMs = 500;
constexpr uint32_t kReadTimeoutMs = 50;
constexpr milliseconds kSetupWait(400);
constexpr milliseconds kParametersWait(500);
constexpr milliseconds kAckWait(1000);
constexpr milliseconds kAnswerWait(3000);
constexpr milliseconds kFrameWait(500);
constexpr milliseconds kPendingExtension(5000);

}  // namespace

Error rawWrite(j2534& j, uint32_t id, const Bytes& data) {
  Bytes all = canId(id);
  all.insert(all.end(), data.begin(), data.end());
  passthruMsg m = makeMessage(CAN, 0, all);
  return writeOne(j, m, kWriteTimeoutMs);
}

Result<Bytes> rawRead(j2534& j, uint32_t id, milliseconds timeout) {
  auto deadline = j.clock->now() + timeout;
  passthruMsg in;
  while (j.clock->now() < deadline) {
    Result<bool> got = readOne(j, in, kReadTimeoutMs);
    if (!got.err.ok()) return {{}, got.err};
    // Echoes are skipped before receivedData looks at the size, so an oversized echo is dropped
    // silently. The identifier is compared only after that check, so an oversized message on any
    // identifier ends the read with its error.
    if (!got.value || (in.RxStatus & TX_MSG_TYPE) || in.DataSize < 5) continue;
    Result<Bytes> data = receivedData(in);
    if (!data.err.ok()) return data;
    if (idOf(in) != id) continue;
    return {Bytes(data.value.begin() + 4, data.value.end()), Error()};
  }
  // Timing out is not an error here: callers see an empty frame and report their own message.
  return {{}, Error()};
}

Error tp20::send(const Bytes& req) {
  // A 6-byte request becomes 00 06 plus its bytes, 8 in all, sent as a frame of 7 and a frame of
  // 1.
  Bytes msg = {uint8_t(req.size() >> 8), uint8_t(req.size())};
  msg.insert(msg.end(), req.begin(), req.end());

  for (size_t pos = 0; pos < msg.size();) {
    size_t n = std::min(kFrameBytes, msg.size() - pos);
    bool last = pos + n == msg.size();
    // Only the last frame asks for an acknowledgement, so the module acknowledges once per
    // message. With seq 15 the frames are 0x2F then 0x10, as the counter wraps.
    Bytes frame = {dataOpcode(last ? kLastAckWanted : kMoreNoAck, seq)};
    frame.insert(frame.end(), msg.begin() + pos, msg.begin() + pos + n);
    Error err = rawWrite(j, tx, frame);
    if (!err.ok()) return err;
    seq = (seq + 1) & kSeqMask;
    pos += n;
  }

  // Each rawRead gets a fresh second, so any other frame, a channel test included, is dropped
  // unanswered and restarts the wait.
  for (;;) {
    Result<Bytes> f = rawRead(j, rx, kAckWait);
    if (!f.err.ok() || f.value.empty()) return Error::failure("TP 2.0: module did not acknowledge");
    if (isAck(f.value[0])) return Error();
  }
}

Result<Bytes> tp20::receive() {
  auto deadline = j.clock->now() + kAnswerWait;
  Bytes buf;
  for (;;) {
    if (j.clock->now() >= deadline) return {{}, Error::failure("TP 2.0: no answer")};
    Result<Bytes> f = rawRead(j, rx, kFrameWait);
    if (!f.err.ok()) return f;
    if (f.value.empty()) continue;

    uint8_t op = f.value[0];
    if (op == kChannelTest) {
      rawWrite(j, tx, channelTestAnswer());
      continue;
    }
    if (op == kDisconnect) return {{}, Error::failure("TP 2.0: module closed the channel")};
    if (op >= kControl) continue;

    buf.insert(buf.end(), f.value.begin() + 1, f.value.end());
    // ackFor puts the sequence number plus one in the low nibble: 0x1F is acknowledged with 0xB0.
    if (wantsAck(op)) rawWrite(j, tx, ackFor(op));
    if (!endsMessage(op)) continue;

    if (buf.size() < kLengthBytes) return {{}, Error::failure("TP 2.0: short message")};
    size_t declared = (size_t(buf[0]) << 8) | buf[1];
    // Bytes past the declared length are dropped, and a shortfall is taken as it came: declared 5
    // with 2 bytes present gives 2.
    size_t n = std::min(declared, buf.size() - kLengthBytes);
    Bytes answer(buf.begin() + kLengthBytes, buf.begin() + kLengthBytes + n);
    // After a 7F xx 78 answer the partial buffer is emptied so the real answer starts clean, and
    // the deadline becomes 5 s from now.
    if (responsePending(answer)) {
      deadline = j.clock->now() + kPendingExtension;
      buf.clear();
      continue;
    }
    return {answer, Error()};
  }
}

Result<std::vector<Bytes>> tp20Session(j2534& j, uint8_t addr, const std::vector<Bytes>& reqs) {
  Error err = j.use(modeTP20);
  if (!err.ok()) return {{}, err};
  // Drops frames queued earlier, such as a stale refusal on 0x200 + addr, which the set-up read
  // would otherwise take as its answer.
  j.ioctl(j.chanID, CLEAR_RX_BUFFER, nullptr, nullptr);

  err = rawWrite(j, kSetupId, setupRequest(addr));
  if (!err.ok()) return {{}, err};
  Result<Bytes> setup = rawRead(j, setupAnswerId(addr), kSetupWait);
  if (!setup.err.ok()) return {{}, setup.err};
  if (setup.value.size() < kSetupAnswerSize) return {{}, Error::failure(kSetupNotAnswered)};
  if (setup.value[1] != kSetupAccepted) return {{}, Error::failure(kSetupRefused)};

  // Bytes 2-3 give rx and bytes 4-5 give tx: 00 03 gives 0x300, and 40 07 gives 0x740.
  tp20 ch{j, setupTx(setup.value), setupRx(setup.value)};
  err = rawWrite(j, ch.tx, parametersRequest());
  if (!err.ok()) return {{}, err};
  Result<Bytes> params = rawRead(j, ch.rx, kParametersWait);
  if (!params.err.ok() || params.value.empty() || params.value[0] != kParametersAnswer) {
    return {{}, Error::failure("TP 2.0: channel parameters refused")};
  }

  // The channel is open: from here every way out closes it.
  Result<std::vector<Bytes>> out;
  for (const Bytes& req : reqs) {
    out.err = ch.send(req);
    if (!out.err.ok()) break;
    Result<Bytes> answer = ch.receive();
    out.err = answer.err;
    if (!out.err.ok()) break;
    out.value.push_back(std::move(answer.value));
  }
  // Reached both on success and after each break; its own write error is dropped, so out keeps the
  // first failure.
  rawWrite(j, ch.tx, disconnectRequest());
  return out;
}
