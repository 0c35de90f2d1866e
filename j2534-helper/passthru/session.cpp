/*
 * Implements the pass-thru session: it loads a driver library, resolves exports lazily through
 * EntryPoint, opens the device and connects the default ISO 15765 11-bit mode. Every driver call
 * goes through J2534_CALL, which turns a missing export into kNoEntryPoint and records its name
 * for errText; other nonzero statuses are described with the driver's last-error text. use() moves
 * the single channel between link modes, adding a pass-all filter and, for ISO 9141 and ISO 14230,
 * the line initialisation.
 */
#include "passthru/session.h"

#include <cstring>

// Each EntryPoint keeps the raw dll.get(); this works because `dll` is declared before them and so
// is initialised first.
j2534::j2534(std::unique_ptr<SymbolSource> lib)
    : dll(std::move(lib)),
      open(dll.get(), "PassThruOpen"),
      close(dll.get(), "PassThruClose"),
      connect_(dll.get(), "PassThruConnect"),
      disconnect_(dll.get(), "PassThruDisconnect"),
      read(dll.get(), "PassThruReadMsgs"),
      write(dll.get(), "PassThruWriteMsgs"),
      filter(dll.get(), "PassThruStartMsgFilter"),
      ioctl_(dll.get(), "PassThruIoctl"),
      lastErr(dll.get(), "PassThruGetLastError") {}

Result<std::unique_ptr<j2534>> j2534::openJ2534(const std::string& path) {
  auto lib = DynamicLibrary::load(path);
  if (!lib.err.ok()) return {nullptr, Error::failure("cannot load driver " + path + ": " + lib.err.text())};
  return openJ2534(std::move(lib.value));
}

Result<std::unique_ptr<j2534>> j2534::openJ2534(std::unique_ptr<SymbolSource> lib) {
  // Plain new, because the constructor is private.
  std::unique_ptr<j2534> s(new j2534(std::move(lib)));
  uint32_t status;
  if (auto fn = s->open.get()) {
    status = static_cast<uint32_t>(fn(nullptr, &s->devID));
  } else {
    s->missing = s->open.name();
    status = kNoEntryPoint;
  }
  // Any nonzero status, including kNoEntryPoint, ends the open with no session.
  if (status != 0) return {nullptr, s->errText(status)};
  Error err = s->use(modeCAN11);
  if (!err.ok()) {
    // The device is closed again on a failed first connect, ignoring the status.
    if (auto fn = s->close.get()) fn(s->devID);
    return {nullptr, err};
  }
  return {std::move(s), Error()};
}

Error j2534::errText(uint32_t code) {
  if (code == kNoEntryPoint) {
    return Error::failure("the driver library has no " + missing + " entry point");
  }
  // Zeroing gives empty text when the driver writes nothing, and the scan stops at 80 bytes even
  // without a terminator.
  char buf[80];
  std::memset(buf, 0, sizeof buf);
  if (auto fn = lastErr.get()) fn(buf);
  size_t n = 0;
  while (n < sizeof buf && buf[n] != '\0') ++n;
  return Error::failure("J2534 error " + std::to_string(code) + ": " + std::string(buf, n));
}

// Calls `ep` with `args`, or records the missing export and returns kNoEntryPoint.
#define J2534_CALL(ep, ...)                                   \
  do {                                                        \
    if (auto fn = (ep).get()) return static_cast<uint32_t>(fn(__VA_ARGS__)); \
    missing = (ep).name();                                    \
    return kNoEntryPoint;                                     \
  } while (0)

uint32_t j2534::connect(uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* channel) {
  J2534_CALL(connect_, devID, proto, flags, baud, channel);
}
uint32_t j2534::disconnect(uint32_t channel) { J2534_CALL(disconnect_, channel); }
uint32_t j2534::readMsgs(passthruMsg* msg, uint32_t* count, uint32_t timeoutMs) {
  J2534_CALL(read, chanID, msg, count, timeoutMs);
}
uint32_t j2534::writeMsgs(passthruMsg* msg, uint32_t* count, uint32_t timeoutMs) {
  J2534_CALL(write, chanID, msg, count, timeoutMs);
}
uint32_t j2534::startMsgFilter(uint32_t type, passthruMsg* mask, passthruMsg* pattern, passthruMsg* flow,
                               uint32_t* filterOut) {
  J2534_CALL(filter, chanID, type, mask, pattern, flow, filterOut);
}
uint32_t j2534::stopMsgFilter(uint32_t filterId) {
  // A local EntryPoint, so this export is looked up again at every call.
  EntryPoint<PassThruStopMsgFilterFn> stop(dll.get(), "PassThruStopMsgFilter");
  J2534_CALL(stop, chanID, filterId);
}
uint32_t j2534::ioctl(uint32_t id, uint32_t ioctlID, void* input, void* output) {
  J2534_CALL(ioctl_, id, ioctlID, input, output);
}
#undef J2534_CALL

Error j2534::use(const linkMode& m) {
  // The comparison includes the mode's Name.
  if (connected && mode == m) return Error();
  if (connected) {
    // The status is ignored; hasFilter is cleared because the old channel's filter went with it.
    disconnect(chanID);
    connected = false;
    hasFilter = false;
  }
  // If this fails, `connected` stays false and `mode` keeps its old value.
  uint32_t status = connect(m.Proto, m.Flags, m.Baud, &chanID);
  if (status != 0) return errText(status);
  mode = m;
  connected = true;
  // ISO 15765 channels get no pass-all filter here.
  if (m.Proto == ISO15765) return Error();

  // Pass everything: an all-zero mask over the first bytes matches any message.
  passthruMsg mask{};
  mask.ProtocolID = m.Proto;
  // The mask covers 4 bytes on raw CAN and 1 byte otherwise, all zero; since (data & 0) equals the
  // zero pattern, every message passes.
  mask.DataSize = m.Proto == CAN ? 4 : 1;
  passthruMsg pattern = mask;
  // The new filter's id is discarded, and filterID and hasFilter are left untouched.
  uint32_t scratch = 0;
  status = startMsgFilter(PASS_FILTER, &mask, &pattern, nullptr, &scratch);
  if (status != 0) return errText(status);

  if (m.Proto == ISO9141) {
    uint8_t address = 0x33;
    uint8_t keyBytes[8] = {};
    // One input byte, the address, and an 8-byte output buffer whose returned bytes are discarded.
    sbyteArray in{1, &address};
    sbyteArray out{8, keyBytes};
    status = ioctl(chanID, FIVE_BAUD_INIT, &in, &out);
    if (status != 0) return errText(status);
  }
  if (m.Proto == ISO14230) {
    passthruMsg in{};
    in.ProtocolID = ISO14230;
    in.DataSize = 4;
    const uint8_t startCommunication[] = {0xC1, 0x33, 0xF1, 0x81};
    std::memcpy(in.Data, startCommunication, sizeof startCommunication);
    passthruMsg out{};
    // The request travels in a message with its 4 data bytes; the response in `out` is not
    // examined.
    status = ioctl(chanID, FAST_INIT, &in, &out);
    if (status != 0) return errText(status);
  }
  return Error();
}

void j2534::shutdown() {
  // Statuses are ignored, and `connected` stays as it was.
  if (connected) disconnect(chanID);
  if (auto fn = close.get()) fn(devID);
}
