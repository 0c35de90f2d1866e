/*
 * Implements the fake pass-thru driver: plain C entry points forward to the single live
 * FakeDriver, and FakeLibrary hands their addresses out by PassThru name, minus any omitted names.
 * Every entry point except PassThruGetLastError first takes any injected status, then records a
 * Call, and that status decides what else happens. Reads take the earliest due message from the
 * time-ordered bus queue and move the fake clock, while writes let onWrite script answers through
 * deliver. A FakeDriver must be alive before any entry point is called, and only one may exist at
 * a time. openFakeSession opens a j2534 session through this library, gives it the driver as its
 * clock and forgets the opening calls.
 */
#include "fake_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Set by the constructor and cleared by the destructor; the trampolines use it without a check.
FakeDriver* live = nullptr;

extern "C" {
// Each trampoline only forwards to the live driver; its address is what symbol hands out.
int32_t J2534_API fakeOpen(void* name, uint32_t* dev) { return live->open(name, dev); }
int32_t J2534_API fakeClose(uint32_t dev) { return live->close(dev); }
int32_t J2534_API fakeConnect(uint32_t dev, uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* chan) {
  return live->connect(dev, proto, flags, baud, chan);
}
int32_t J2534_API fakeDisconnect(uint32_t chan) { return live->disconnect(chan); }
int32_t J2534_API fakeRead(uint32_t chan, passthruMsg* m, uint32_t* n, uint32_t t) { return live->readMsgs(chan, m, n, t); }
int32_t J2534_API fakeWrite(uint32_t chan, passthruMsg* m, uint32_t* n, uint32_t t) { return live->writeMsgs(chan, m, n, t); }
int32_t J2534_API fakeStartFilter(uint32_t chan, uint32_t type, passthruMsg* mask, passthruMsg* pattern,
                                  passthruMsg* flow, uint32_t* id) {
  return live->startFilter(chan, type, mask, pattern, flow, id);
}
int32_t J2534_API fakeStopFilter(uint32_t chan, uint32_t id) { return live->stopFilter(chan, id); }
int32_t J2534_API fakeIoctl(uint32_t chan, uint32_t id, void* in, void* out) { return live->ioctl(chan, id, in, out); }
int32_t J2534_API fakeGetLastError(char* buf) { return live->getLastError(buf); }
}

class FakeLibrary : public SymbolSource {
 public:
  explicit FakeLibrary(std::vector<std::string> omitted) : omitted_(std::move(omitted)) {}
  void* symbol(const char* name) override {
    // An omitted name yields nullptr even when the table knows it.
    if (std::find(omitted_.begin(), omitted_.end(), name) != omitted_.end()) return nullptr;
    // Built once on first use; any name outside it also yields nullptr.
    static const std::map<std::string, void*> table = {
        {"PassThruOpen", reinterpret_cast<void*>(&fakeOpen)},
        {"PassThruClose", reinterpret_cast<void*>(&fakeClose)},
        {"PassThruConnect", reinterpret_cast<void*>(&fakeConnect)},
        {"PassThruDisconnect", reinterpret_cast<void*>(&fakeDisconnect)},
        {"PassThruReadMsgs", reinterpret_cast<void*>(&fakeRead)},
        {"PassThruWriteMsgs", reinterpret_cast<void*>(&fakeWrite)},
        {"PassThruStartMsgFilter", reinterpret_cast<void*>(&fakeStartFilter)},
        {"PassThruStopMsgFilter", reinterpret_cast<void*>(&fakeStopFilter)},
        {"PassThruIoctl", reinterpret_cast<void*>(&fakeIoctl)},
        {"PassThruGetLastError", reinterpret_cast<void*>(&fakeGetLastError)},
    };
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
  }

 private:
  std::vector<std::string> omitted_;
};

}  // namespace

FakeDriver::FakeDriver() {
  // The file-level pointer allows one driver; the destructor clears it.
  if (live) throw std::logic_error("only one FakeDriver at a time");
  live = this;
}

FakeDriver::~FakeDriver() { live = nullptr; }

// The omitted list is copied here, so omit calls made later do not change a library already handed
// out.
std::unique_ptr<SymbolSource> FakeDriver::library() { return std::make_unique<FakeLibrary>(omitted_); }

// Replaces any earlier fault for fn; a count of 0 turns it off.
void FakeDriver::fail(const std::string& fn, int32_t status, int times) { faults_[fn] = {status, times}; }

// Only positive counts go down, so a negative count fails every call. With
// fail("PassThruReadMsgs", 7, 1) the first read gets 7 and the count drops to 0, after which this
// returns 0.
int32_t FakeDriver::injected(const std::string& fn) {
  auto it = faults_.find(fn);
  if (it == faults_.end() || it->second.second == 0) return 0;
  if (it->second.second > 0) --it->second.second;
  return it->second.first;
}

void FakeDriver::deliver(const passthruMsg& m, std::chrono::milliseconds after) {
  Pending p{now_ + after, m};
  // upper_bound on due keeps bus_ sorted and places a message after others due at the same time,
  // so equal times are read in delivery order.
  auto pos = std::upper_bound(bus_.begin(), bus_.end(), p.due, [](time_point t, const Pending& q) { return t < q.due; });
  bus_.insert(pos, p);
}

std::vector<std::string> FakeDriver::callNames() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.fn);
  return out;
}

std::vector<FakeDriver::Call> FakeDriver::callsOf(const std::string& fn) const {
  std::vector<Call> out;
  for (const auto& c : calls) {
    if (c.fn == fn) out.push_back(c);
  }
  return out;
}

passthruMsg FakeDriver::canMessage(uint32_t proto, uint32_t id, const Bytes& payload, uint32_t rxStatus) {
  // Id 0x7E0 gives 00 00 07 E0, then the payload.
  Bytes data = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(id)};
  data.insert(data.end(), payload.begin(), payload.end());
  return rawMessage(proto, data, rxStatus);
}

passthruMsg FakeDriver::rawMessage(uint32_t proto, const Bytes& data, uint32_t rxStatus) {
  passthruMsg m{};
  m.ProtocolID = proto;
  m.RxStatus = rxStatus;
  // DataSize keeps the full length even when the copy into Data is cut short; dataOf clamps it
  // back.
  m.DataSize = static_cast<uint32_t>(data.size());
  if (!data.empty()) std::memcpy(m.Data, data.data(), std::min<size_t>(data.size(), sizeof m.Data));
  return m;
}

Bytes FakeDriver::dataOf(const passthruMsg& m) {
  return Bytes(m.Data, m.Data + std::min<uint32_t>(m.DataSize, sizeof m.Data));
}

int32_t FakeDriver::open(void*, uint32_t* dev) {
  int32_t s = injected("PassThruOpen");
  calls.push_back({"PassThruOpen", {}, {}, {}, s});
  // Device 7 on success; dev is left untouched when a status is injected.
  if (s == 0) *dev = 7;
  return s;
}

int32_t FakeDriver::close(uint32_t dev) {
  int32_t s = injected("PassThruClose");
  calls.push_back({"PassThruClose", {dev}, {}, {}, s});
  return s;
}

int32_t FakeDriver::connect(uint32_t dev, uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* chan) {
  int32_t s = injected("PassThruConnect");
  calls.push_back({"PassThruConnect", {dev, proto, flags, baud}, {}, {}, s});
  // Channels count up from 1, a number being used only on success.
  if (s == 0) *chan = nextChannel_++;
  return s;
}

int32_t FakeDriver::disconnect(uint32_t chan) {
  int32_t s = injected("PassThruDisconnect");
  calls.push_back({"PassThruDisconnect", {chan}, {}, {}, s});
  return s;
}

int32_t FakeDriver::readMsgs(uint32_t chan, passthruMsg* msg, uint32_t* n, uint32_t timeout) {
  int32_t s = injected("PassThruReadMsgs");
  // Records the requested count *n, yet at most one message is returned per call, and the channel
  // does not pick the queue.
  Call call{"PassThruReadMsgs", {chan, *n, timeout}, {}, {}, s};
  // An injected status returns no message and leaves the queue as it is.
  if (s != 0) {
    // A driver that reports nothing yet has waited out the read's timeout.
    if (s == ERR_BUFFER_EMPTY || s == ERR_TIMEOUT) now_ += std::chrono::milliseconds(timeout);
    *n = 0;
    calls.push_back(call);
    return s;
  }
  // Example: at time 0 with timeout 1000 and a message due at 2500, two reads return
  // ERR_BUFFER_EMPTY leaving the clock at 1000 and 2000, and the third returns the message with
  // the clock at 2500.
  auto limit = now_ + std::chrono::milliseconds(timeout);
  if (!bus_.empty() && bus_.front().due <= limit) {
    // A message already due does not move the clock back.
    if (bus_.front().due > now_) now_ = bus_.front().due;
    *msg = bus_.front().msg;
    bus_.pop_front();
    *n = 1;
    call.msgs.push_back(*msg);
    calls.push_back(call);
    return STATUS_NOERROR;
  }
  now_ = limit;
  *n = 0;
  calls.push_back(call);
  return ERR_BUFFER_EMPTY;
}

int32_t FakeDriver::writeMsgs(uint32_t chan, passthruMsg* msg, uint32_t* n, uint32_t timeout) {
  int32_t s = injected("PassThruWriteMsgs");
  // Only the first message is recorded and handed to onWrite, and the record is made before
  // onWrite so answers scripted there can see it.
  calls.push_back({"PassThruWriteMsgs", {chan, *n, timeout}, {*msg}, {}, s});
  // onWrite runs only when no status was injected.
  if (s == 0 && onWrite) onWrite(*this, *msg);
  return s;
}

int32_t FakeDriver::startFilter(uint32_t chan, uint32_t type, passthruMsg* mask, passthruMsg* pattern,
                                passthruMsg* flow, uint32_t* id) {
  int32_t s = injected("PassThruStartMsgFilter");
  // args hold chan, type and whether a flow message was given, then the new id on success; msgs
  // hold mask, pattern and, if given, flow.
  Call call{"PassThruStartMsgFilter", {chan, type, flow ? 1u : 0u}, {*mask, *pattern}, {}, s};
  if (flow) call.msgs.push_back(*flow);
  if (s == 0) {
    *id = nextFilter_++;
    call.args.push_back(*id);
  }
  calls.push_back(call);
  return s;
}

int32_t FakeDriver::stopFilter(uint32_t chan, uint32_t id) {
  int32_t s = injected("PassThruStopMsgFilter");
  calls.push_back({"PassThruStopMsgFilter", {chan, id}, {}, {}, s});
  return s;
}

int32_t FakeDriver::ioctl(uint32_t chan, uint32_t id, void* in, void* out) {
  int32_t s = injected("PassThruIoctl");
  Call call{"PassThruIoctl", {chan, id}, {}, {}, s};
  // Inputs are recorded even when the call fails.
  if (id == FIVE_BAUD_INIT && in) {
    auto* a = static_cast<sbyteArray*>(in);
    call.input.assign(a->BytePtr, a->BytePtr + a->NumOfBytes);
  }
  if (id == FAST_INIT && in) call.msgs.push_back(*static_cast<passthruMsg*>(in));
  calls.push_back(call);
  // The effects below happen only on success.
  if (s != 0) return s;
  if (id == READ_VBATT && out) *static_cast<uint32_t*>(out) = millivolts;
  if (id == CLEAR_RX_BUFFER) {
    while (!bus_.empty() && bus_.front().due <= now_) bus_.pop_front();
  }
  return s;
}

int32_t FakeDriver::getLastError(char* buf) {
  calls.push_back({"PassThruGetLastError", {}, {}, {}, 0});
  // At most 80 bytes are copied and the NUL is added only for shorter text; this entry point never
  // takes an injected status.
  std::memcpy(buf, lastError.data(), std::min<size_t>(lastError.size(), 80));
  if (lastError.size() < 80) buf[lastError.size()] = '\0';
  return 0;
}

std::unique_ptr<j2534> openFakeSession(FakeDriver& drv) {
  // Throws with the session's error text if it does not open.
  auto s = j2534::openJ2534(drv.library());
  if (!s.err.ok()) throw std::runtime_error("fake session did not open: " + s.err.text());
  // The session then reads time from the driver's fake clock.
  s.value->clock = &drv;
  // The opening calls are cleared so tests see only their own.
  drv.clearCalls();
  return std::move(s.value);
}
