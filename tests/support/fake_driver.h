#pragma once
// A pass-thru driver for unit tests. Its entry points are plain C functions
// that forward to the one live FakeDriver. The driver records every call,
// can fail any entry point with a chosen status, can hide an entry point, and
// plays a bus: messages are delivered to reads at chosen times on a fake
// clock, which reads move on, so exchanges with real deadlines run instantly.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "passthru/j2534.h"
#include "passthru/session.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"

using Bytes = std::vector<uint8_t>;

class FakeDriver : public Clock {
 public:
  FakeDriver();  // becomes the live driver
  ~FakeDriver() override;
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  // The entry points, as a library would hand them out.
  std::unique_ptr<SymbolSource> library();
  // Makes the library lack entry point `name`.
  void omit(const std::string& name) { omitted_.push_back(name); }

  // Clock.
  time_point now() override { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }

  // The next `times` calls of `fn` ("PassThruReadMsgs", ...) return `status`;
  // times < 0 fails every call from now on.
  void fail(const std::string& fn, int32_t status, int times = 1);
  // What PassThruGetLastError writes; 80 bytes or more are written without a NUL.
  std::string lastError = "fake failure";
  uint32_t millivolts = 12400;

  // Queues `m` to be read `after` from now.
  void deliver(const passthruMsg& m, std::chrono::milliseconds after = std::chrono::milliseconds(0));
  // Runs for each message written, after it is recorded: script answers here.
  std::function<void(FakeDriver&, const passthruMsg&)> onWrite;

  struct Call {
    std::string fn;
    std::vector<uint32_t> args;     // the scalar arguments, in order
    std::vector<passthruMsg> msgs;  // written messages, or mask/pattern/flow, or the FAST_INIT input
    Bytes input;                    // FIVE_BAUD_INIT input bytes
    int32_t status = 0;
  };
  std::vector<Call> calls;
  std::vector<std::string> callNames() const;
  std::vector<Call> callsOf(const std::string& fn) const;
  void clearCalls() { calls.clear(); }

  // Builds a message: the 4-byte id (MSB first) then `payload`.
  static passthruMsg canMessage(uint32_t proto, uint32_t id, const Bytes& payload, uint32_t rxStatus = 0);
  // Builds a message from its whole data area.
  static passthruMsg rawMessage(uint32_t proto, const Bytes& data, uint32_t rxStatus = 0);
  static Bytes dataOf(const passthruMsg& m);

  // Entry point bodies (called through the C trampolines).
  int32_t open(void* name, uint32_t* dev);
  int32_t close(uint32_t dev);
  int32_t connect(uint32_t dev, uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* chan);
  int32_t disconnect(uint32_t chan);
  int32_t readMsgs(uint32_t chan, passthruMsg* msg, uint32_t* n, uint32_t timeout);
  int32_t writeMsgs(uint32_t chan, passthruMsg* msg, uint32_t* n, uint32_t timeout);
  int32_t startFilter(uint32_t chan, uint32_t type, passthruMsg* mask, passthruMsg* pattern, passthruMsg* flow,
                      uint32_t* id);
  int32_t stopFilter(uint32_t chan, uint32_t id);
  int32_t ioctl(uint32_t chan, uint32_t id, void* in, void* out);
  int32_t getLastError(char* buf);

 private:
  struct Pending {
    time_point due;
    passthruMsg msg;
  };
  // The injected status for `fn`, or 0.
  int32_t injected(const std::string& fn);

  time_point now_{};
  std::deque<Pending> bus_;
  std::map<std::string, std::pair<int32_t, int>> faults_;
  std::vector<std::string> omitted_;
  uint32_t nextChannel_ = 1;
  uint32_t nextFilter_ = 100;
};

// A session opened on `drv` (PassThruOpen and the default connect done) with
// the driver's clock, and the calls of opening forgotten.
std::unique_ptr<j2534> openFakeSession(FakeDriver& drv);
