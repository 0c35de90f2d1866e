/*
 * Carries J1979 requests over the session's current link. On ISO 15765 links, obdExchange maps the
 * ECU's request identifier to the 11-bit or 29-bit pair and runs one requestT exchange. On the
 * older lines, lineRequest writes a functional header, polls reads until a moving deadline passes,
 * strips headers and matching checksums, and skips response-pending answers. detectObd walks
 * obdModes with service 01 PID 00 and leaves the channel in the first mode whose first answer is
 * positive. obdReply turns the collected answers into the endpoint's JSON.
 */
#include "transport/obd.h"

#include <chrono>

#include "service/hex.h"
#include "transport/iso15765.h"
#include "transport/message.h"

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kCanTimeout(1000);
constexpr uint32_t kWriteTimeoutMs = 1000;
// Line reads wait at most 100 ms each, so the deadline is checked at least that often.
constexpr uint32_t kReadTimeoutMs = 100;
constexpr milliseconds kFirstAnswerWait(1500);
constexpr milliseconds kNextAnswerWait(250);
constexpr milliseconds kPendingExtension(5000);

// The longest request a line message carries: the ISO 14230-4 length field.
constexpr size_t kMaxLineRequest = obdformat::kKwpLengthMask;

const char kNothingAnswered[] = "no OBD protocol answered; check ignition is on";

// The lines whose answers may end in a checksum byte.
bool hasChecksum(uint32_t proto) { return proto == ISO9141 || proto == ISO14230; }

// The sum modulo 256 of data[0 .. size-2]; data holds at least one byte.
uint8_t checksumOf(const Bytes& data) {
  uint8_t sum = 0;
  // The last byte is excluded because it is the checksum candidate. For 48 6B 10 41 00 BE 1F A8
  // 13, the sum is 0x29C, giving 0x9C.
  for (size_t i = 0; i + 1 < data.size(); ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

}  // namespace

namespace obdformat {

Bytes lineHeader(uint32_t proto, size_t n) {
  switch (proto) {
    case J1850PWM:
      return {kPwmPriority, kFunctionalTarget, kTester};
    case ISO14230:
      // The request length sits in the low six bits: 3 bytes give C3, 63 bytes give FF.
      return {static_cast<uint8_t>(kKwpFunctional | (n & kKwpLengthMask)), kKwpTarget, kTester};
    default:  // J1850VPW, ISO9141
      return {kFunctionalPriority, kFunctionalTarget, kTester};
  }
}

}  // namespace obdformat

Result<ObdAnswers> obdExchange(j2534& j, uint32_t tx, const Bytes& req) {
  using namespace obdformat;
  // Raw CAN cannot carry an ISO 15765 exchange, and without a channel nothing can be sent, so both
  // cases move to modeCAN11 first.
  if (j.mode.Proto == CAN || !j.connected) {
    Error err = j.use(modeCAN11);
    if (!err.ok()) return {{}, err};
  }
  if (j.mode.Proto == ISO15765) {
    uint32_t reqId = tx;
    uint32_t ansId = tx + kAnswerOffset;
    if (j.mode.Flags & CAN_29BIT_ID) {
      // The ECU number comes from the 11-bit identifier: 0x7E3 - 0x7D0 = 0x13 gives request
      // 0x18DA13F1 and answer 0x18DAF113.
      uint32_t n = (tx - kEcuNumberBase) & 0xFF;
      reqId = kRequest29 | (n << 8);
      ansId = kAnswer29 | n;
    }
    Result<Bytes> answer = requestT(j, reqId, ansId, req, kCanTimeout);
    if (!answer.err.ok()) return {{}, answer.err};
    // An empty answer means no ECU answered, so the result is an empty list rather than a list
    // holding one empty entry.
    if (answer.value.empty()) return {{}, Error()};
    return {{answer.value}, Error()};
  }
  // Line requests go to all ECUs at once, so only the first ECU's identifier triggers one. Any
  // other identifier returns immediately without bus traffic.
  if (tx != kFirstEcu) return {{}, Error()};
  return lineRequest(j, req);
}

Result<ObdAnswers> lineRequest(j2534& j, const Bytes& req) {
  // The limit of 63 comes from the six-bit length field in the ISO 14230-4 format byte.
  if (req.size() > kMaxLineRequest) {
    return {{}, Error::failure("OBD request of " + std::to_string(req.size()) + " bytes is longer than the " +
                               std::to_string(kMaxLineRequest) + " bytes a line message carries")};
  }
  const uint32_t proto = j.mode.Proto;
  Bytes data = obdformat::lineHeader(proto, req.size());
  data.insert(data.end(), req.begin(), req.end());

  // Emptying the queue first keeps earlier bus traffic from being taken as an answer; the ioctl's
  // status is not checked.
  j.ioctl(j.chanID, CLEAR_RX_BUFFER, nullptr, nullptr);

  passthruMsg m = makeMessage(proto, 0, data);
  Error err = writeOne(j, m, kWriteTimeoutMs);
  if (!err.ok()) return {{}, err};

  ObdAnswers answers;
  auto deadline = j.clock->now() + kFirstAnswerWait;
  passthruMsg in;
  while (j.clock->now() < deadline) {
    Result<bool> got = readOne(j, in, kReadTimeoutMs);
    if (!got.err.ok()) return {{}, got.err};
    if (!got.value) continue;
    if (in.RxStatus & TX_MSG_TYPE) continue;  // the echo of our own request
    // An answer needs the 3 header bytes plus at least one J1979 byte, so a header-only or empty
    // message is skipped.
    if (in.DataSize < obdformat::kHeaderSize + 1) continue;
    Result<Bytes> whole = receivedData(in);
    if (!whole.err.ok()) return {{}, whole.err};
    Bytes payload(whole.value.begin() + obdformat::kHeaderSize, whole.value.end());
    // The last byte is dropped only on ISO 9141 and ISO 14230, and only when it equals the sum of
    // the bytes before it. Otherwise it stays as part of the payload.
    if (hasChecksum(proto) && checksumOf(whole.value) == whole.value.back()) payload.pop_back();
    if (responsePending(payload)) {
      deadline = j.clock->now() + kPendingExtension;
      continue;
    }
    answers.push_back(std::move(payload));
    // Each kept answer moves the deadline to 250 ms after it. Answers at 50 and 200 ms close the
    // window at 450 ms, so an answer at 600 ms is left out.
    deadline = j.clock->now() + kNextAnswerWait;
  }
  return {answers, Error()};
}

Result<std::string> detectObd(j2534& j) {
  using namespace obdformat;
  Error last;
  // The latest error is remembered through later silent modes; it is replaced only when another
  // mode fails.
  for (const linkMode& row : obdModes) {
    Error err = j.use(row);
    if (!err.ok()) {
      last = err;
      continue;
    }
    Result<ObdAnswers> r = obdExchange(j, kFirstEcu, {kCurrentData, kSupportedPids});
    if (!r.err.ok()) {
      last = r.err;
      continue;
    }
    // A negative answer such as 7F 01 11 does not count, and the walk moves on to the next mode.
    if (!r.value.empty() && !r.value.front().empty() && r.value.front()[0] == kCurrentDataAnswer) {
      return {row.Name, Error()};
    }
  }
  j.use(modeCAN11);  // back to the default; a failure here changes nothing for the caller
  if (last.ok()) return {{}, Error::failure(kNothingAnswered)};
  return {{}, Error::failure("no OBD protocol answered (last error: " + last.text() + ")")};
}

json::Value obdReply(const ObdAnswers& resps, const std::string& proto) {
  std::vector<json::Value> texts;
  for (const Bytes& r : resps) texts.push_back(encodeHex(r));
  // When nothing answered, "response" is the empty string.
  std::string first = resps.empty() ? std::string() : encodeHex(resps.front());
  return json::Value::object(
      {{"protocol", proto}, {"response", std::move(first)}, {"responses", json::Value::array(std::move(texts))}});
}
