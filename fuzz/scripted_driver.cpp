#include "scripted_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "check.h"
#include "transport/message.h"

const char kScriptedLastError[80] = {
    's', 'c', 'r', 'i', 'p', 't', 'e', 'd', ' ', 'f', 'a', 'i', 'l', 'u', 'r', 'e', '.', '.', '.', '.',
    '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.',
    '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.',
    '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '!'};

namespace {

ScriptedDriver* live = nullptr;

extern "C" {
int32_t J2534_API sOpen(void*, uint32_t* dev) {
  *dev = 1;
  return STATUS_NOERROR;
}
int32_t J2534_API sClose(uint32_t) { return STATUS_NOERROR; }
int32_t J2534_API sConnect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* chan) {
  *chan = 1;
  return STATUS_NOERROR;
}
int32_t J2534_API sDisconnect(uint32_t) { return STATUS_NOERROR; }
int32_t J2534_API sRead(uint32_t, passthruMsg* m, uint32_t* n, uint32_t t) { return live->read(m, n, t); }
int32_t J2534_API sWrite(uint32_t, passthruMsg* m, uint32_t* n, uint32_t) { return live->write(m, n); }
int32_t J2534_API sStartFilter(uint32_t, uint32_t, passthruMsg*, passthruMsg*, passthruMsg*, uint32_t* id) {
  *id = 1;
  return STATUS_NOERROR;
}
int32_t J2534_API sStopFilter(uint32_t, uint32_t) { return STATUS_NOERROR; }
int32_t J2534_API sIoctl(uint32_t, uint32_t, void*, void*) { return STATUS_NOERROR; }
int32_t J2534_API sGetLastError(char* buf) {
  std::memcpy(buf, kScriptedLastError, sizeof kScriptedLastError);
  return STATUS_NOERROR;
}
}

class Library : public SymbolSource {
 public:
  void* symbol(const char* name) override {
    struct Entry {
      const char* name;
      void* fn;
    };
    static const Entry table[] = {
        {"PassThruOpen", reinterpret_cast<void*>(&sOpen)},
        {"PassThruClose", reinterpret_cast<void*>(&sClose)},
        {"PassThruConnect", reinterpret_cast<void*>(&sConnect)},
        {"PassThruDisconnect", reinterpret_cast<void*>(&sDisconnect)},
        {"PassThruReadMsgs", reinterpret_cast<void*>(&sRead)},
        {"PassThruWriteMsgs", reinterpret_cast<void*>(&sWrite)},
        {"PassThruStartMsgFilter", reinterpret_cast<void*>(&sStartFilter)},
        {"PassThruStopMsgFilter", reinterpret_cast<void*>(&sStopFilter)},
        {"PassThruIoctl", reinterpret_cast<void*>(&sIoctl)},
        {"PassThruGetLastError", reinterpret_cast<void*>(&sGetLastError)},
    };
    for (const Entry& e : table) {
      if (std::strcmp(e.name, name) == 0) return e.fn;
    }
    return nullptr;
  }
};

}  // namespace

ScriptedDriver::ScriptedDriver(ByteReader& script, std::vector<uint32_t> ids) : script_(script), ids_(std::move(ids)) {
  if (live) throw std::logic_error("one ScriptedDriver at a time");
  live = this;
}

ScriptedDriver::~ScriptedDriver() { live = nullptr; }

std::unique_ptr<j2534> ScriptedDriver::openSession() {
  auto s = j2534::openJ2534(std::make_unique<Library>());
  FUZZ_CHECK(s.err.ok());
  s.value->clock = this;
  return std::move(s.value);
}

// One script entry per read. Its first byte k:
//   k % 8 == 0  nothing: ERR_BUFFER_EMPTY after the whole timeout
//   k % 8 == 1  ERR_TIMEOUT, no message
//   k % 8 == 2  the status in the next byte, no message
//   otherwise   a message: a delay byte (ms, at most the timeout), an RxStatus
//               byte, a length byte L, then L bytes. With ids, k % 8 picks
//               the identifier put before the bytes (the last choice: none,
//               the bytes are the whole data area). With bit 0x80 of k the
//               DataSize is the next 4 bytes instead (the data area holds
//               the bytes, zero after them); with bit 0x40 the status is
//               ERR_BUFFER_EMPTY although a message is handed out.
int32_t ScriptedDriver::read(passthruMsg* msg, uint32_t* n, uint32_t timeout) {
  if (firstOversize >= 0) ++readsAfterOversize;
  FUZZ_CHECK(*n == 1);  // the collectors ask for one message at a time
  *n = 0;
  const std::chrono::milliseconds wait(timeout);
  if (script_.empty()) {
    now_ += wait;
    return ERR_BUFFER_EMPTY;
  }
  uint8_t k = script_.byte();
  switch (k % 8) {
    case 0:
      now_ += wait;
      return ERR_BUFFER_EMPTY;
    case 1:
      now_ += wait;
      return ERR_TIMEOUT;
    case 2:
      now_ += wait;
      return script_.byte();
    default:
      break;
  }
  now_ += std::chrono::milliseconds(std::min<uint32_t>(script_.byte(), timeout));
  uint32_t rxStatus = script_.byte();
  Bytes data;
  size_t choice = k % 8 - 3;
  if (choice < ids_.size()) data = canId(ids_[choice]);
  Bytes body = script_.bytes(script_.byte());
  data.insert(data.end(), body.begin(), body.end());
  uint32_t dataSize = static_cast<uint32_t>(data.size());
  if (k & 0x80) dataSize = script_.u32();

  std::memset(msg, 0, sizeof *msg);
  msg->ProtocolID = 0;
  msg->RxStatus = rxStatus;
  msg->DataSize = dataSize;
  msg->ExtraDataIndex = dataSize;
  if (!data.empty()) std::memcpy(msg->Data, data.data(), std::min<size_t>(data.size(), kMsgDataCapacity));
  *n = 1;

  Bytes seen(msg->Data, msg->Data + std::min(dataSize, kMsgDataCapacity));
  delivered.push_back({rxStatus, dataSize, seen});
  if (dataSize > kMsgDataCapacity && !(rxStatus & TX_MSG_TYPE) && firstOversize < 0) {
    firstOversize = static_cast<long>(delivered.size() - 1);
  }
  return (k & 0x40) ? ERR_BUFFER_EMPTY : STATUS_NOERROR;
}

// Every message the helper writes is one message that fits its data area;
// a raw CAN frame is an identifier and 1 to 8 bytes.
int32_t ScriptedDriver::write(const passthruMsg* msg, const uint32_t* n) {
  FUZZ_CHECK(*n == 1);
  FUZZ_CHECK(msg->DataSize <= kMsgDataCapacity);
  if (msg->ProtocolID == CAN) FUZZ_CHECK(msg->DataSize >= 5 && msg->DataSize <= 12);
  return STATUS_NOERROR;
}

bool isDriverError(const std::string& text) {
  if (text == kOversizeMessage) return true;
  const std::string tail = ": " + std::string(kScriptedLastError, sizeof kScriptedLastError);
  return text.rfind("J2534 error ", 0) == 0 && text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const Bytes& whole, const Bytes& part) {
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}
