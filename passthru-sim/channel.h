#pragma once
// One connected channel: its receive filters and the queue of messages on
// their way to the tester, each due at the time it arrives on the bus.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "vehicle.h"
#include "wire.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// A message the tester will receive. `flowId`: the id its sender listens on
// (ISO 15765 only, see Emission). Echoes of the tester's own messages pass
// every filter.
struct Queued {
  Clock::time_point at;
  uint32_t rxStatus = 0;
  Bytes data;
  uint32_t flowId = 0;
  bool echo = false;
};

// A receive filter as the tester gave it; `flow` only for flow-control ones.
struct Filter {
  uint32_t type = 0;
  Bytes mask, pattern, flow;
};

class Channel {
 public:
  Channel(uint32_t proto, uint32_t flags, uint32_t baud) : proto_(proto), flags_(flags), baud_(baud) {}

  uint32_t proto() const { return proto_; }

  // The channel as the vehicle sees it.
  Link link() const { return Link{proto_, flags_, baud_, lineReady_}; }

  // An ISO 9141 / ISO 14230 initialisation succeeded: the ECUs now listen.
  void setLineReady() { lineReady_ = true; }

  // Adds a filter and gives its id; on failure returns the J2534 status and
  // puts the reason in `why`.
  int32_t addFilter(Filter filter, uint32_t& id, std::string& why);

  // Removes filter `id`; false when there is none.
  bool removeFilter(uint32_t id);

  void clearFilters() { filters_.clear(); }

  // Whether a flow-control filter sends flow control on `requestId`, which
  // an ISO 15765 transmission to that id needs.
  bool hasFlowControlFor(uint32_t requestId) const;

  // Queues `msg` for its arrival time.
  void schedule(Queued msg);

  // Drops every message that has arrived by `now`; later ones still come.
  void clearArrived(Clock::time_point now);

  // The oldest message arrived by `now` that the filters admit; messages
  // that arrived but no filter admits are dropped on the way. Nothing when
  // no admitted message has arrived yet.
  std::optional<Queued> takeArrived(Clock::time_point now);

  // When the next queued message arrives, if any is queued.
  std::optional<Clock::time_point> nextArrival() const;

 private:
  bool admits(const Queued& msg) const;

  uint32_t proto_, flags_, baud_;
  bool lineReady_ = false;
  std::map<uint32_t, Filter> filters_;
  uint32_t nextFilterId_ = 1;
  std::multimap<Clock::time_point, Queued> queue_;  // equal times keep their order
};

}  // namespace sim
