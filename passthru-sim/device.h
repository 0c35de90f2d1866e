#pragma once
// The simulated pass-thru device behind the exported entry points: one
// device, at most one channel, the scenario's vehicle and injected faults.
// Every method takes the device lock for its whole run except while
// PassThruReadMsgs sleeps; each returns a J2534 status and, on failure,
// leaves a description for PassThruGetLastError.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"
#include "passthru/j2534.h"
#include "scenario.h"
#include "vehicle.h"

namespace sim {

class Device {
 public:
  Device();

  // Loads the scenario afresh and opens the device. ERR_FAILED when the
  // scenario cannot be read or parsed; ERR_DEVICE_IN_USE when already open.
  int32_t open(uint32_t* deviceId);

  // Closes the device and drops its channel.
  int32_t close(uint32_t deviceId);

  // Connects the one channel; ERR_CHANNEL_IN_USE while another is connected.
  int32_t connect(uint32_t deviceId, uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* channelId);

  int32_t disconnect(uint32_t channelId);

  // Returns up to *count messages that have arrived, waiting up to `timeoutMs`
  // for the first; ERR_BUFFER_EMPTY with *count 0 when none came.
  int32_t read(uint32_t channelId, passthruMsg* msgs, uint32_t* count, uint32_t timeoutMs);

  // Sends *count messages; the vehicle schedules its answers.
  int32_t write(uint32_t channelId, const passthruMsg* msgs, uint32_t* count, uint32_t timeoutMs);

  int32_t startFilter(uint32_t channelId, uint32_t type, const passthruMsg* mask, const passthruMsg* pattern,
                      const passthruMsg* flow, uint32_t* filterId);

  int32_t stopFilter(uint32_t channelId, uint32_t filterId);

  int32_t ioctl(uint32_t channelId, uint32_t ioctlId, void* input, void* output);

  // Copies the last error description (80 bytes at most) into `text`.
  int32_t lastError(char* text);

 private:
  // The loaded scenario with its vehicle and fault counters; replaced at
  // every open, kept after close.
  struct Session {
    explicit Session(Scenario s) : scenario(std::move(s)), vehicle(scenario), faultCalls(scenario.faults.size()) {}
    Scenario scenario;
    Vehicle vehicle;
    std::vector<int> faultCalls;  // matching calls seen, per fault
    int readsWithMessage = 0;
  };

  // The arguments a fault may be restricted to.
  struct CallKeys {
    std::optional<uint32_t> proto, flags, baud, ioctl;
  };

  // The status an injected fault makes this call fail with, or 0. Sets the
  // last error text.
  int32_t injected(const char* fn, const CallKeys& keys = {});

  // Records `text` as the last error and returns `status`.
  int32_t fail(int32_t status, const std::string& text);

  // The channel with that id, or null after recording ERR_INVALID_CHANNEL_ID.
  Channel* channel(uint32_t channelId);

  int32_t fiveBaudInit(Channel& c, void* input, void* output);
  int32_t fastInit(Channel& c, void* input, void* output);

  std::mutex mu_;
  std::condition_variable arrived_;  // a message was queued or the channel went away
  std::unique_ptr<Session> session_;
  bool open_ = false;
  uint32_t deviceId_ = 0;
  uint32_t nextDeviceId_ = 1;
  uint32_t nextChannelId_ = 1;
  Clock::time_point openedAt_;
  std::map<uint32_t, Channel> channels_;
  char lastError_[80] = {};
};

// The process's one device.
Device& device();

}  // namespace sim
