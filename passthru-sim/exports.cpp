// The exported J2534 04.04 entry points: C linkage, plain names, each
// handing the call to the device and appending it to the trace.
// PASSTHRU_SIM_NO_STOP_FILTER and PASSTHRU_SIM_NO_READ_MSGS leave out one
// export, to play a driver that lacks it.

#include <algorithm>
#include <cstring>
#include <string>

#include "device.h"
#include "status.h"
#include "trace.h"
#include "wire.h"

#if defined(_WIN32)
// Marks the entry point for export with C linkage so callers find it by its plain name.
#define SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using sim::device;
using sim::trace;
using sim::TraceEntry;
using sim::traceMessage;
using sim::traceMessages;

namespace {

// The value behind an out pointer after a successful call, else null.
TraceEntry outValue(int32_t status, const uint32_t* p) {
  // The out value is read only after success and when the pointer is non-null; otherwise the trace
  // shows null.
  return status == STATUS_NOERROR && p ? TraceEntry(*p) : TraceEntry(nullptr);
}

}  // namespace

SIM_EXPORT int32_t J2534_API PassThruOpen(void* /*name*/, uint32_t* deviceId) {
  int32_t st = device().open(deviceId);
  // The call is traced after the device returns, so the entry holds the final status and any id it
  // produced.
  trace({{"fn", "PassThruOpen"}, {"status", st}, {"dev", outValue(st, deviceId)}});
  return st;
}

SIM_EXPORT int32_t J2534_API PassThruClose(uint32_t deviceId) {
  int32_t st = device().close(deviceId);
  trace({{"fn", "PassThruClose"}, {"status", st}, {"dev", deviceId}});
  return st;
}

SIM_EXPORT int32_t J2534_API PassThruConnect(uint32_t deviceId, uint32_t protocolId, uint32_t flags, uint32_t baud,
                                             uint32_t* channelId) {
  int32_t st = device().connect(deviceId, protocolId, flags, baud, channelId);
  trace({{"fn", "PassThruConnect"}, {"status", st}, {"dev", deviceId}, {"proto", protocolId}, {"flags", flags},
         {"baud", baud}, {"chan", outValue(st, channelId)}});
  return st;
}

SIM_EXPORT int32_t J2534_API PassThruDisconnect(uint32_t channelId) {
  int32_t st = device().disconnect(channelId);
  trace({{"fn", "PassThruDisconnect"}, {"status", st}, {"chan", channelId}});
  return st;
}

#ifndef PASSTHRU_SIM_NO_READ_MSGS
SIM_EXPORT int32_t J2534_API PassThruReadMsgs(uint32_t channelId, passthruMsg* msgs, uint32_t* numMsgs,
                                              uint32_t timeout) {
  int32_t st = device().read(channelId, msgs, numMsgs, timeout);
  trace({{"fn", "PassThruReadMsgs"}, {"status", st}, {"chan", channelId}, {"timeout", timeout},
         {"msgs", traceMessages(msgs, numMsgs ? *numMsgs : 0)}});
  return st;
}
#endif

SIM_EXPORT int32_t J2534_API PassThruWriteMsgs(uint32_t channelId, passthruMsg* msgs, uint32_t* numMsgs,
                                               uint32_t timeout) {
  // The request is captured before the call, because write overwrites *numMsgs with the number
  // actually sent.
  TraceEntry written = traceMessages(msgs, numMsgs ? *numMsgs : 0);
  int32_t st = device().write(channelId, msgs, numMsgs, timeout);
  trace({{"fn", "PassThruWriteMsgs"}, {"status", st}, {"chan", channelId}, {"timeout", timeout}, {"msgs", written}});
  return st;
}

SIM_EXPORT int32_t J2534_API PassThruStartMsgFilter(uint32_t channelId, uint32_t filterType, passthruMsg* mask,
                                                    passthruMsg* pattern, passthruMsg* flowControl,
                                                    uint32_t* filterId) {
  int32_t st = device().startFilter(channelId, filterType, mask, pattern, flowControl, filterId);
  // Null filter messages are traced as null rather than dereferenced.
  auto msg = [](const passthruMsg* m) { return m ? traceMessage(*m) : TraceEntry(nullptr); };
  trace({{"fn", "PassThruStartMsgFilter"}, {"status", st}, {"chan", channelId}, {"type", filterType},
         {"mask", msg(mask)}, {"pattern", msg(pattern)}, {"flow", msg(flowControl)},
         {"filter", outValue(st, filterId)}});
  return st;
}

#ifndef PASSTHRU_SIM_NO_STOP_FILTER
SIM_EXPORT int32_t J2534_API PassThruStopMsgFilter(uint32_t channelId, uint32_t filterId) {
  int32_t st = device().stopFilter(channelId, filterId);
  trace({{"fn", "PassThruStopMsgFilter"}, {"status", st}, {"chan", channelId}, {"filter", filterId}});
  return st;
}
#endif

SIM_EXPORT int32_t J2534_API PassThruIoctl(uint32_t channelId, uint32_t ioctlId, void* input, void* output) {
  // The status is a placeholder until the device call returns, because the inputs are traced
  // before the call.
  TraceEntry entry = {{"fn", "PassThruIoctl"}, {"status", 0}, {"chan", channelId}, {"ioctl", ioctlId}};
  if (ioctlId == FIVE_BAUD_INIT) {
    auto* in = static_cast<const sbyteArray*>(input);
    // Input bytes are traced only when the pointers are set and NumOfBytes is no more than the
    // message capacity, which bounds the hex conversion.
    bool readable = in && in->BytePtr && in->NumOfBytes <= kMsgDataCapacity;
    entry["input"] = readable ? TraceEntry(sim::toHex(in->BytePtr, in->NumOfBytes)) : TraceEntry(nullptr);
  } else if (ioctlId == FAST_INIT) {
    // The fast-init request is traced before the call.
    entry["input"] = input ? traceMessage(*static_cast<const passthruMsg*>(input)) : TraceEntry(nullptr);
  }
  int32_t st = device().ioctl(channelId, ioctlId, input, output);
  entry["status"] = st;
  // The battery reading is traced only for READ_VBATT and only after success.
  if (ioctlId == READ_VBATT) entry["mv"] = outValue(st, static_cast<const uint32_t*>(output));
  trace(entry);
  return st;
}

SIM_EXPORT int32_t J2534_API PassThruGetLastError(char* description) {
  int32_t st = device().lastError(description);
  std::string text;
  // The text runs to the first zero within 80 bytes, so a description with no terminator is still
  // bounded.
  if (st == STATUS_NOERROR) text.assign(description, std::find(description, description + 80, '\0'));
  trace({{"fn", "PassThruGetLastError"}, {"status", st}, {"text", text}});
  return st;
}

// The remaining entry points of the standard, which the simulator does not
// model: periodic messages and programming voltage are refused.

SIM_EXPORT int32_t J2534_API PassThruStartPeriodicMsg(uint32_t channelId, passthruMsg* /*msg*/, uint32_t* /*msgId*/,
                                                      uint32_t /*interval*/) {
  // Traced with the refusal status so the trace shows the tester tried periodic messages.
  trace({{"fn", "PassThruStartPeriodicMsg"}, {"status", sim::ERR_NOT_SUPPORTED}, {"chan", channelId}});
  return sim::ERR_NOT_SUPPORTED;
}

SIM_EXPORT int32_t J2534_API PassThruStopPeriodicMsg(uint32_t channelId, uint32_t /*msgId*/) {
  trace({{"fn", "PassThruStopPeriodicMsg"}, {"status", sim::ERR_INVALID_MSG_ID}, {"chan", channelId}});
  // No periodic message can exist, so every id is reported invalid.
  return sim::ERR_INVALID_MSG_ID;
}

SIM_EXPORT int32_t J2534_API PassThruSetProgrammingVoltage(uint32_t deviceId, uint32_t /*pin*/, uint32_t /*mv*/) {
  trace({{"fn", "PassThruSetProgrammingVoltage"}, {"status", sim::ERR_NOT_SUPPORTED}, {"dev", deviceId}});
  return sim::ERR_NOT_SUPPORTED;
}

SIM_EXPORT int32_t J2534_API PassThruReadVersion(uint32_t deviceId, char* firmware, char* dll, char* api) {
  int32_t st = STATUS_NOERROR;
  if (!firmware || !dll || !api) {
    st = sim::ERR_NULL_PARAMETER;
  } else {
    // Fixed version strings; each output buffer must hold at least six bytes.
    std::strcpy(firmware, "1.0.0");
    std::strcpy(dll, "1.0.0");
    std::strcpy(api, "04.04");
  }
  trace({{"fn", "PassThruReadVersion"}, {"status", st}, {"dev", deviceId}});
  return st;
}
