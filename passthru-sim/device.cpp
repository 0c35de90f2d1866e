/*
 * Implements the simulated device behind the exported calls. Every public method takes mu_, first
 * asks injected whether a scenario fault should make the call fail, and then validates its
 * arguments, recording any failure through fail. open loads a fresh Session, so its vehicle and
 * fault counters start over at each open. write passes each message to the session's vehicle and
 * schedules the emissions on the channel. read drains the channel, sleeping on arrived_ until the
 * next due message or the deadline. close, disconnect and write notify arrived_ so a sleeping read
 * rechecks.
 */
#include "device.h"

#include <algorithm>
#include <cstring>

#include "status.h"

namespace sim {

namespace {

// DataSize a read reports when the scenario's "oversize" fault strikes.
constexpr uint32_t kOversizeDataSize = 5000;
constexpr size_t kLastErrorSize = 80;
constexpr uint32_t kFastInitEcu = 0x10;  // answers fast init when no ISO 14230 ECU is scripted

// Relies on the protocol ids forming one contiguous range from J1850VPW to ISO15765.
bool validProtocol(uint32_t proto) { return proto >= J1850VPW && proto <= ISO15765; }

// A DataSize above the buffer capacity is clamped, so the copy never reads past Data.
Bytes dataOf(const passthruMsg& m) { return Bytes(m.Data, m.Data + std::min<size_t>(m.DataSize, kMsgDataCapacity)); }

}  // namespace

Device& device() {
  static Device* d = new Device();  // never destroyed: a read may still sleep at process exit
  return *d;
}

Device::Device() { std::strcpy(lastError_, "no error"); }

int32_t Device::fail(int32_t status, const std::string& text) {
  std::memset(lastError_, 0, sizeof lastError_);
  // The text is cut to 79 bytes; the memset leaves the 80th byte as the terminating zero.
  std::memcpy(lastError_, text.data(), std::min(text.size(), kLastErrorSize - 1));
  return status;
}

int32_t Device::injected(const char* fn, const CallKeys& keys) {
  // Before the first open there is no scenario, so no call can be made to fail.
  if (!session_) return STATUS_NOERROR;
  const Scenario& s = session_->scenario;
  int32_t status = STATUS_NOERROR;
  for (size_t i = 0; i < s.faults.size(); ++i) {
    const Fault& f = s.faults[i];
    // A key left unset in the fault matches any argument, so a fault restricted only by fn matches
    // every call to that function.
    if (f.fn != fn || (f.proto && f.proto != keys.proto) || (f.flags && f.flags != keys.flags) ||
        (f.baud && f.baud != keys.baud) || (f.ioctl && f.ioctl != keys.ioctl))
      continue;
    // The counter rises on every matching call, even when an earlier fault already chose the
    // status. With skip 2 and times 1, calls 0 and 1 pass, call 2 fails and call 3 passes again;
    // times below zero fails every call from the skip onward.
    int seen = session_->faultCalls[i]++;
    // When several faults strike at once, the first in scenario order sets the status.
    if (status == STATUS_NOERROR && seen >= f.skip && (f.times < 0 || seen - f.skip < f.times)) status = f.status;
  }
  if (status == STATUS_NOERROR) return status;
  if (!s.lastErrorRaw80) return fail(status, s.lastError);
  // Exactly 80 bytes and no terminating zero, as a careless driver writes.
  std::string raw = s.lastError;
  // A shorter text is padded with dots up to 80 bytes and a longer one is cut.
  raw.resize(kLastErrorSize, '.');
  std::memcpy(lastError_, raw.data(), kLastErrorSize);
  return status;
}

Channel* Device::channel(uint32_t channelId) {
  auto it = channels_.find(channelId);
  if (it != channels_.end()) return &it->second;
  fail(ERR_INVALID_CHANNEL_ID, "invalid channel id " + std::to_string(channelId));
  return nullptr;
}

int32_t Device::open(uint32_t* deviceId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (deviceId == nullptr) return fail(ERR_NULL_PARAMETER, "null device id pointer");
  if (open_) return fail(ERR_DEVICE_IN_USE, "device already open");
  Outcome<Scenario> loaded = loadScenario();
  if (!loaded.ok()) {
    session_.reset();
    return fail(ERR_FAILED, loaded.error);
  }
  session_ = std::make_unique<Session>(std::move(loaded.value));
  // A fault here leaves the device closed but keeps the freshly loaded session.
  if (int32_t st = injected("PassThruOpen")) return st;
  open_ = true;
  deviceId_ = nextDeviceId_++;
  openedAt_ = Clock::now();
  *deviceId = deviceId_;
  return STATUS_NOERROR;
}

int32_t Device::close(uint32_t deviceId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruClose")) return st;
  // The injected check runs before id validation, so a fault fires even for a wrong device id.
  if (!open_ || deviceId != deviceId_) return fail(ERR_INVALID_DEVICE_ID, "invalid device id");
  // Dropping the channels wakes any sleeping read, which then finds its channel gone.
  channels_.clear();
  open_ = false;
  arrived_.notify_all();
  return STATUS_NOERROR;
}

int32_t Device::connect(uint32_t deviceId, uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* channelId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruConnect", CallKeys{proto, flags, baud, std::nullopt})) return st;
  if (channelId == nullptr) return fail(ERR_NULL_PARAMETER, "null channel id pointer");
  if (!open_ || deviceId != deviceId_) return fail(ERR_INVALID_DEVICE_ID, "invalid device id");
  if (!validProtocol(proto)) return fail(ERR_INVALID_PROTOCOL_ID, "unknown protocol " + std::to_string(proto));
  if ((flags & CAN_29BIT_ID) && proto != CAN && proto != ISO15765)
    return fail(ERR_INVALID_FLAGS, "CAN_29BIT_ID needs a CAN protocol");
  if (baud == 0) return fail(ERR_INVALID_BAUDRATE, "baud rate 0");
  // Only one channel may exist at a time, so a second connect fails until disconnect.
  if (!channels_.empty()) return fail(ERR_CHANNEL_IN_USE, "a channel is already connected");
  uint32_t id = nextChannelId_++;
  channels_.emplace(id, Channel(proto, flags, baud));
  session_->vehicle.onConnect();
  *channelId = id;
  return STATUS_NOERROR;
}

int32_t Device::disconnect(uint32_t channelId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruDisconnect")) return st;
  if (!channel(channelId)) return ERR_INVALID_CHANNEL_ID;
  channels_.erase(channelId);
  arrived_.notify_all();
  return STATUS_NOERROR;
}

int32_t Device::read(uint32_t channelId, passthruMsg* msgs, uint32_t* count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruReadMsgs")) {
    if (count) *count = 0;
    return st;
  }
  if (msgs == nullptr || count == nullptr) return fail(ERR_NULL_PARAMETER, "null message or count pointer");
  // *count is in and out: on entry it is the caller's array capacity, and it ends as the number
  // filled.
  uint32_t wanted = *count;
  *count = 0;
  if (!channel(channelId)) return ERR_INVALID_CHANNEL_ID;
  if (wanted == 0) return STATUS_NOERROR;
  // The deadline is fixed once; with timeout 0 the loop makes one pass and returns
  // ERR_BUFFER_EMPTY when nothing has arrived.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

  if (session_->scenario.emptyReads) {
    while (Clock::now() < deadline) arrived_.wait_until(lock, deadline);
    return ERR_BUFFER_EMPTY;
  }
  for (;;) {
    Channel* c = channel(channelId);  // it may have been disconnected while we slept
    if (!c) return ERR_INVALID_CHANNEL_ID;
    Clock::time_point now = Clock::now();
    uint32_t got = 0;
    while (got < wanted) {
      std::optional<Queued> q = c->takeArrived(now);
      if (!q) break;
      passthruMsg& m = msgs[got++];
      std::memset(&m, 0, sizeof m);
      m.ProtocolID = c->proto();
      m.RxStatus = q->rxStatus;
      // Microseconds since open, kept to 32 bits, so timestamps wrap after about 71.6 minutes.
      m.Timestamp = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(q->at - openedAt_).count());
      m.DataSize = uint32_t(std::min(q->data.size(), size_t(kMsgDataCapacity)));
      // No extra data follows the message bytes, so the index sits at their end.
      m.ExtraDataIndex = m.DataSize;
      std::memcpy(m.Data, q->data.data(), m.DataSize);
    }
    if (got > 0) {
      const auto& oversize = session_->scenario.oversizeSkip;
      // readsWithMessage counts only reads that returned something. With oversizeSkip 2, the third
      // such read reports DataSize 5000 on its first message.
      if (oversize && session_->readsWithMessage == *oversize) msgs[0].DataSize = kOversizeDataSize;
      ++session_->readsWithMessage;
      *count = got;
      return STATUS_NOERROR;
    }
    if (now >= deadline) return ERR_BUFFER_EMPTY;
    Clock::time_point wake = deadline;
    // Queued answers due later do not notify arrived_, so the sleep ends at whichever comes first,
    // that answer's arrival or the deadline.
    if (auto next = c->nextArrival()) wake = std::min(wake, *next);
    arrived_.wait_until(lock, wake);
  }
}

int32_t Device::write(uint32_t channelId, const passthruMsg* msgs, uint32_t* count, uint32_t /*timeoutMs*/) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruWriteMsgs")) {
    if (count) *count = 0;
    return st;
  }
  if (msgs == nullptr || count == nullptr) return fail(ERR_NULL_PARAMETER, "null message or count pointer");
  uint32_t wanted = *count;
  *count = 0;
  Channel* c = channel(channelId);
  if (!c) return ERR_INVALID_CHANNEL_ID;
  // Messages are checked one at a time. A bad message stops the loop, leaves the earlier ones sent
  // and their answers scheduled, and *count holds how many went.
  for (uint32_t i = 0; i < wanted; ++i) {
    const passthruMsg& m = msgs[i];
    if (m.ProtocolID != c->proto()) return fail(ERR_MSG_PROTOCOL_ID, "message protocol differs from the channel's");
    if (m.DataSize == 0 || m.DataSize > kMsgDataCapacity) return fail(ERR_INVALID_MSG, "bad message DataSize");
    // A CAN frame here is 4 to 12 bytes: 4 id bytes followed by up to 8 data bytes.
    if (c->proto() == CAN && (m.DataSize < kIdBytes || m.DataSize > kIdBytes + 8))
      return fail(ERR_INVALID_MSG, "a CAN frame is 4 id bytes and 0 to 8 data bytes");
    if (c->proto() == ISO15765) {
      if (m.DataSize <= kIdBytes) return fail(ERR_INVALID_MSG, "an ISO 15765 message needs id and data bytes");
      if (!c->hasFlowControlFor(idOf(m.Data)))
        return fail(ERR_NO_FLOW_CONTROL, "no flow-control filter for this id");
    }
    Bytes data = dataOf(m);
    Clock::time_point now = Clock::now();
    // The echo is queued at now, before the vehicle's answers; equal times keep insertion order,
    // so an echo due at the same moment as an answer is read first.
    if (session_->scenario.echo) c->schedule(Queued{now, TX_MSG_TYPE, data, 0, true});
    for (Emission& e : session_->vehicle.onWrite(c->link(), data))
      c->schedule(Queued{now + std::chrono::milliseconds(e.atMs), e.rxStatus, std::move(e.data), e.flowId, false});
    *count = i + 1;
  }
  // One notification after the whole batch wakes a sleeping read to recheck the queue.
  arrived_.notify_all();
  return STATUS_NOERROR;
}

int32_t Device::startFilter(uint32_t channelId, uint32_t type, const passthruMsg* mask, const passthruMsg* pattern,
                            const passthruMsg* flow, uint32_t* filterId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruStartMsgFilter")) return st;
  // A flow message is required only for flow-control filters; other types may pass null.
  if (mask == nullptr || pattern == nullptr || filterId == nullptr || (type == FLOW_CONTROL_FILTER && !flow))
    return fail(ERR_NULL_PARAMETER, "null filter message or id pointer");
  Channel* c = channel(channelId);
  if (!c) return ERR_INVALID_CHANNEL_ID;
  bool useFlow = type == FLOW_CONTROL_FILTER;
  if (mask->ProtocolID != c->proto() || pattern->ProtocolID != c->proto() ||
      (useFlow && flow->ProtocolID != c->proto()))
    return fail(ERR_MSG_PROTOCOL_ID, "filter message protocol differs from the channel's");
  // Flow bytes are kept only for flow-control filters, so other filters carry an empty flow.
  Filter f{type, dataOf(*mask), dataOf(*pattern), useFlow ? dataOf(*flow) : Bytes{}};
  std::string why;
  int32_t st = c->addFilter(std::move(f), *filterId, why);
  return st == STATUS_NOERROR ? st : fail(st, why);
}

int32_t Device::stopFilter(uint32_t channelId, uint32_t filterId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruStopMsgFilter")) return st;
  Channel* c = channel(channelId);
  if (!c) return ERR_INVALID_CHANNEL_ID;
  if (!c->removeFilter(filterId)) return fail(ERR_INVALID_FILTER_ID, "invalid filter id " + std::to_string(filterId));
  return STATUS_NOERROR;
}

int32_t Device::ioctl(uint32_t channelId, uint32_t ioctlId, void* input, void* output) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruIoctl", CallKeys{std::nullopt, std::nullopt, std::nullopt, ioctlId})) return st;
  if (ioctlId == READ_VBATT) {
    // READ_VBATT accepts either the open device's id or a connected channel's id.
    if (!open_ || (channelId != deviceId_ && !channels_.count(channelId)))
      return fail(ERR_INVALID_DEVICE_ID, "invalid device id");
    if (output == nullptr) return fail(ERR_NULL_PARAMETER, "null output pointer");
    *static_cast<uint32_t*>(output) = session_->scenario.vbattMv;
    return STATUS_NOERROR;
  }
  Channel* c = channel(channelId);
  if (!c) return ERR_INVALID_CHANNEL_ID;
  switch (ioctlId) {
    // Only messages due by now are dropped; answers the vehicle scheduled for later still arrive.
    case CLEAR_RX_BUFFER: c->clearArrived(Clock::now()); return STATUS_NOERROR;
    case CLEAR_MSG_FILTERS: c->clearFilters(); return STATUS_NOERROR;
    case CLEAR_TX_BUFFER:
    // Accepted without effect: nothing queues transmissions or periodic messages here.
    case CLEAR_PERIODIC_MSGS: return STATUS_NOERROR;
    case SET_CONFIG:
      // The configuration list is not read; any non-null pointer succeeds.
      return input ? STATUS_NOERROR : fail(ERR_NULL_PARAMETER, "null configuration list");
    case FIVE_BAUD_INIT: return fiveBaudInit(*c, input, output);
    case FAST_INIT: return fastInit(*c, input, output);
    default: return fail(ERR_INVALID_IOCTL_ID, "unsupported ioctl " + std::to_string(ioctlId));
  }
}

int32_t Device::fiveBaudInit(Channel& c, void* input, void* output) {
  if (c.proto() != ISO9141 && c.proto() != ISO14230)
    return fail(ERR_INVALID_IOCTL_ID, "five-baud init needs an ISO 9141 or ISO 14230 channel");
  auto* in = static_cast<sbyteArray*>(input);
  auto* out = static_cast<sbyteArray*>(output);
  if (!in || !out || !in->BytePtr) return fail(ERR_NULL_PARAMETER, "null five-baud init argument");
  if (in->NumOfBytes != 1) return fail(ERR_INVALID_IOCTL_VALUE, "five-baud init takes one address byte");
  if (in->BytePtr[0] != obdline::kInitAddress) return fail(ERR_FAILED, "no ECU answered the five-baud address");
  const Bytes& keys = session_->scenario.obd.keyBytes;
  // Copies no more than the caller's buffer holds or the scenario provides; with room for 2 and 3
  // key bytes, 2 are copied and NumOfBytes becomes 2.
  size_t n = std::min<size_t>(out->NumOfBytes, keys.size());
  if (n > 0 && !out->BytePtr) return fail(ERR_NULL_PARAMETER, "null key byte buffer");
  if (n > 0) std::memcpy(out->BytePtr, keys.data(), n);
  out->NumOfBytes = uint32_t(n);
  c.setLineReady();
  return STATUS_NOERROR;
}

int32_t Device::fastInit(Channel& c, void* input, void* output) {
  if (c.proto() != ISO14230) return fail(ERR_INVALID_IOCTL_ID, "fast init needs an ISO 14230 channel");
  auto* in = static_cast<const passthruMsg*>(input);
  auto* out = static_cast<passthruMsg*>(output);
  if (!in || !out) return fail(ERR_NULL_PARAMETER, "null fast init message");
  // The byte right after the header must be present, since it is the service byte compared below.
  if (in->DataSize < obdline::kHeaderBytes + 1 || in->DataSize > kMsgDataCapacity)
    return fail(ERR_INVALID_MSG, "fast init message too short");
  if (in->Data[obdline::kHeaderBytes] != obdline::kStartCommunication)
    return fail(ERR_FAILED, "no answer to fast init");
  const ObdProfile& obd = session_->scenario.obd;
  uint8_t ecu = kFastInitEcu;
  // Answers as the first scripted ISO 14230 ECU when there is one, otherwise as kFastInitEcu.
  if (obd.present && obd.link == ObdLink::Iso14230 && !obd.ecus.empty()) ecu = obd.ecus.front().address;
  // The 3 or-ed into the format byte counts the three bytes after the tester and ECU addresses:
  // the positive answer and two key bytes.
  Bytes answer = {uint8_t(obdline::kKwpAnswerFormat | 3), obdline::kTester, ecu, obdline::kStartCommunicationOk,
                  obdline::kKeyBytes[0], obdline::kKeyBytes[1]};
  // The checksum makes the answer 7 bytes long.
  answer.push_back(checksum(answer));
  std::memset(out, 0, sizeof *out);
  out->ProtocolID = ISO14230;
  out->DataSize = uint32_t(answer.size());
  out->ExtraDataIndex = out->DataSize;
  std::memcpy(out->Data, answer.data(), answer.size());
  c.setLineReady();
  return STATUS_NOERROR;
}

int32_t Device::lastError(char* text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int32_t st = injected("PassThruGetLastError")) return st;
  if (text == nullptr) return ERR_NULL_PARAMETER;
  // All 80 stored bytes are copied as they are, so the caller's buffer needs room for 80.
  std::memcpy(text, lastError_, sizeof lastError_);
  return STATUS_NOERROR;
}

}  // namespace sim
