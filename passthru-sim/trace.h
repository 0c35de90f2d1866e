#pragma once
// The call trace: when PASSTHRU_SIM_TRACE names a file, every entry point
// appends one JSON object per call to it, one line each, flushed at once so
// a reader sees it while the calling process still runs.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "passthru/j2534.h"

namespace sim {

using TraceEntry = nlohmann::ordered_json;

// Appends `entry` as one line; does nothing when tracing is off or the file
// cannot be opened.
void trace(const TraceEntry& entry);

// A message as {"proto","rx","tx","size","data"}; data is the lowercase hex
// of Data[0 .. min(DataSize, 4128)).
TraceEntry traceMessage(const passthruMsg& m);

// The first `count` messages of `msgs` as a list (empty when msgs is null).
TraceEntry traceMessages(const passthruMsg* msgs, uint32_t count);

}  // namespace sim
