/*
 * Keeps one channel's receive filters and its time-ordered queue of incoming messages, and decides
 * which of them the tester gets. Device code adds filters through addFilter, queues vehicle
 * answers and echoes with schedule, and drains the queue with takeArrived. takeArrived pops each
 * message whose time has come and filters it through admits at that point, so a filter started
 * after a message was queued still decides what happens to it.
 */
#include "channel.h"

#include "status.h"

namespace sim {

namespace {

// Whether the first mask-size bytes of `data` match the pattern under the mask.
bool matches(const Filter& f, const Bytes& data) {
  // A message shorter than the mask never matches; bytes past the mask's length are not compared.
  if (data.size() < f.mask.size()) return false;
  for (size_t i = 0; i < f.mask.size(); ++i)
    if ((data[i] & f.mask[i]) != (f.pattern[i] & f.mask[i])) return false;
  return true;
}

constexpr size_t kMaxFilterBytes = 12;

}  // namespace

int32_t Channel::addFilter(Filter f, uint32_t& id, std::string& why) {
  if (f.type != PASS_FILTER && f.type != BLOCK_FILTER && f.type != FLOW_CONTROL_FILTER) {
    why = "unknown filter type";
    return ERR_NOT_SUPPORTED;
  }
  if (f.mask.empty() || f.mask.size() > kMaxFilterBytes || f.mask.size() != f.pattern.size()) {
    why = "filter mask and pattern need the same size, 1 to 12 bytes";
    return ERR_INVALID_MSG;
  }
  if (f.type == FLOW_CONTROL_FILTER) {
    if (proto_ != ISO15765) {
      why = "flow-control filters need an ISO 15765 channel";
      return ERR_INVALID_MSG;
    }
    if (f.mask.size() != kIdBytes || f.flow.size() != kIdBytes) {
      why = "flow-control filter messages must hold 4 id bytes";
      return ERR_INVALID_MSG;
    }
    // Uniqueness compares whole byte strings, so two patterns that differ only in masked-out bits
    // still count as different.
    for (const auto& [other, g] : filters_)
      if (g.type == FLOW_CONTROL_FILTER && (g.pattern == f.pattern || g.flow == f.flow)) {
        why = "flow-control filter " + std::to_string(other) + " already uses these ids";
        return ERR_NOT_UNIQUE;
      }
  }
  if (filters_.size() >= kMaxFilters) {
    why = "too many filters";
    return ERR_EXCEEDED_LIMIT;
  }
  // Ids start at 1 and only rise, so a removed filter's id is not handed out again.
  id = nextFilterId_++;
  filters_[id] = std::move(f);
  return STATUS_NOERROR;
}

bool Channel::removeFilter(uint32_t id) { return filters_.erase(id) > 0; }

bool Channel::hasFlowControlFor(uint32_t requestId) const {
  Bytes id = withId(requestId, {});
  for (const auto& [_, f] : filters_)
    if (f.type == FLOW_CONTROL_FILTER && f.flow == id) return true;
  return false;
}

bool Channel::admits(const Queued& msg) const {
  if (msg.echo) return true;
  // On ISO 15765 only flow-control filters admit. The sender's flow id must equal the filter's
  // flow bytes and the data must match its pattern; pass and block filters are not consulted.
  if (proto_ == ISO15765) {
    Bytes flow = withId(msg.flowId, {});
    for (const auto& [_, f] : filters_)
      if (f.type == FLOW_CONTROL_FILTER && f.flow == flow && matches(f, msg.data)) return true;
    return false;
  }
  // Block filters win over pass filters. With no matching pass filter, or no filters at all, the
  // message is dropped.
  for (const auto& [_, f] : filters_)
    if (f.type == BLOCK_FILTER && matches(f, msg.data)) return false;
  for (const auto& [_, f] : filters_)
    if (f.type == PASS_FILTER && matches(f, msg.data)) return true;
  return false;
}

void Channel::schedule(Queued msg) {
  Clock::time_point at = msg.at;
  queue_.emplace(at, std::move(msg));
}

// upper_bound also removes messages due exactly at now, the same boundary takeArrived uses.
void Channel::clearArrived(Clock::time_point now) { queue_.erase(queue_.begin(), queue_.upper_bound(now)); }

std::optional<Queued> Channel::takeArrived(Clock::time_point now) {
  while (!queue_.empty() && queue_.begin()->first <= now) {
    Queued msg = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    if (admits(msg)) return msg;
  }
  return std::nullopt;
}

std::optional<Clock::time_point> Channel::nextArrival() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first;
}

}  // namespace sim
