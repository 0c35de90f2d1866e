// TP 2.0: receive() collecting one answer on an open channel, and a whole
// tp20Session (set-up, parameters, send, receive, disconnect), fed by a
// driver whose every read the input chooses (scripted_driver.h): nothing, a
// status, or a frame on the channel's identifier, the set-up identifier,
// another one, or raw bytes, with any RxStatus, DataSize and bytes.
//
// Invariant: no crash and no read past a message's data area
// (AddressSanitizer); every frame the helper writes is one raw CAN frame of
// 1 to 8 bytes (checked in the driver); an answer returned is a contiguous
// run of the bytes that the data frames on one identifier carried after
// their opcodes, so never longer than what was delivered, and never a
// response-pending answer; a session returns at most one answer per request
// and all of them when it succeeds; a message (not an echo) whose DataSize
// overruns the data area ends the collection at once, nothing more is read;
// failures are the channel's own texts or errText's.
//
// Input: one byte choosing receive() (even) or tp20Session (odd); for
// receive the channel's sequence number, for a session 1 to 3 requests (a
// length byte and the bytes each); then the read script.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "check.h"
#include "scripted_driver.h"
#include "transport/iso15765.h"
#include "transport/message.h"
#include "transport/tp20.h"
#include "transport/tp20_format.h"

namespace {

constexpr uint32_t kRx = 0x300;  // the module's identifier the script mostly uses
constexpr uint32_t kTx = 0x740;
constexpr uint8_t kAddr = 0x01;

// The bytes after the opcode of every data frame the reads handed out (not
// echoes, with frame bytes, within the data area), per CAN identifier.
std::map<uint32_t, Bytes> dataStreams(const ScriptedDriver& drv) {
  std::map<uint32_t, Bytes> out;
  for (const auto& m : drv.delivered) {
    if ((m.rxStatus & TX_MSG_TYPE) || m.dataSize < 5 || m.dataSize > kMsgDataCapacity) continue;
    if (m.data[4] >= tp20format::kControl) continue;
    uint32_t id = (uint32_t(m.data[0]) << 24) | (uint32_t(m.data[1]) << 16) | (uint32_t(m.data[2]) << 8) | m.data[3];
    out[id].insert(out[id].end(), m.data.begin() + 5, m.data.end());
  }
  return out;
}

bool fromSomeStream(const std::map<uint32_t, Bytes>& streams, const Bytes& answer) {
  for (const auto& s : streams) {
    if (contains(s.second, answer)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> kChannelErrors = {
      "TP 2.0: no answer",          "TP 2.0: module closed the channel",  "TP 2.0: short message",
      "TP 2.0: module did not acknowledge", "TP 2.0: channel parameters refused", kSetupNotAnswered,
      kSetupRefused};

  ByteReader in(data, size);
  const bool session = in.byte() & 1;
  uint8_t seq = 0;
  std::vector<Bytes> reqs;
  if (session) {
    size_t n = 1 + in.byte() % 3;
    for (size_t i = 0; i < n; ++i) reqs.push_back(in.bytes(in.byte()));
  } else {
    seq = in.byte() & tp20format::kSeqMask;
  }

  // Script entries 3..7: a frame on kRx (three of five), on the set-up
  // answer's identifier, or raw bytes.
  ScriptedDriver drv(in, {kRx, kRx, kRx, tp20format::setupAnswerId(kAddr)});
  std::unique_ptr<j2534> j = drv.openSession();

  std::vector<Bytes> answers;
  Error err;
  if (session) {
    Result<std::vector<Bytes>> r = tp20Session(*j, kAddr, reqs);
    answers = r.value;
    err = r.err;
    FUZZ_CHECK(answers.size() <= reqs.size());
    FUZZ_CHECK(!err.ok() || answers.size() == reqs.size());
  } else {
    FUZZ_CHECK(j->use(modeTP20).ok());
    tp20 ch{*j, kTx, kRx, seq};
    Result<Bytes> r = ch.receive();
    if (r.err.ok()) answers.push_back(r.value);
    err = r.err;
  }

  if (drv.firstOversize >= 0) {
    FUZZ_CHECK(!err.ok());
    FUZZ_CHECK(drv.readsAfterOversize == 0);
  }
  FUZZ_CHECK(err.ok() || kChannelErrors.count(err.text()) || isDriverError(err.text()));
  std::map<uint32_t, Bytes> streams = dataStreams(drv);
  for (const Bytes& answer : answers) {
    FUZZ_CHECK(answer.size() <= 0xFFFF);
    FUZZ_CHECK(!responsePending(answer));
    FUZZ_CHECK(fromSomeStream(streams, answer));
  }
  return 0;
}
