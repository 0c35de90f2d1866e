/*
 * Writes trace entries to the trace file and builds the JSON form of passthru messages.
 */
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "wire.h"

namespace sim {

void trace(const TraceEntry& entry) {
  static std::mutex mu;  // keeps lines from two threads apart
  // The variable is read on every call, so tracing follows its current value.
  const char* path = std::getenv("PASSTHRU_SIM_TRACE");
  if (path == nullptr || *path == '\0') return;
  // One compact line; the replace handler substitutes invalid UTF-8 instead of throwing.
  std::string line = entry.dump(-1, ' ', false, TraceEntry::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mu);
  // Opened per line: nothing is lost when the process is killed.
  if (std::FILE* f = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
    std::fclose(f);
  }
}

TraceEntry traceMessage(const passthruMsg& m) {
  TraceEntry out;
  out["proto"] = m.ProtocolID;
  out["rx"] = m.RxStatus;
  out["tx"] = m.TxFlags;
  out["size"] = m.DataSize;
  // Clamping to the buffer capacity keeps an oversized DataSize from reading past Data.
  out["data"] = toHex(m.Data, std::min<size_t>(m.DataSize, kMsgDataCapacity));
  return out;
}

TraceEntry traceMessages(const passthruMsg* msgs, uint32_t count) {
  TraceEntry out = TraceEntry::array();
  for (uint32_t i = 0; msgs != nullptr && i < count; ++i) out.push_back(traceMessage(msgs[i]));
  return out;
}

}  // namespace sim
