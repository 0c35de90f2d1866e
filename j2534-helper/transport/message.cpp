/*
 * Converts between byte vectors and passthruMsg and wraps single-message driver writes and reads,
 * with failed statuses turned into errText errors. receivedData checks DataSize before anything is
 * copied, and canId and idOf split and join a 4-byte identifier.
 */
#include "transport/message.h"

#include <cstring>

const char kOversizeMessage[] = "J2534 driver returned a message larger than its 4128-byte data area";

Result<Bytes> receivedData(const passthruMsg& m, uint32_t from) {
  // The driver's DataSize is checked before it bounds the copy. A value of 5000 would otherwise
  // read past the 4128-byte array.
  if (m.DataSize > kMsgDataCapacity) return {{}, Error::failure(kOversizeMessage)};
  // An offset at or beyond the end yields an empty value and no error, for example an
  // identifier-only message read from 4.
  if (from >= m.DataSize) return {{}, Error()};
  return {Bytes(m.Data + from, m.Data + m.DataSize), Error()};
}

passthruMsg makeMessage(uint32_t proto, uint32_t txFlags, const Bytes& data) {
  passthruMsg m{};
  m.ProtocolID = proto;
  m.TxFlags = txFlags;
  m.DataSize = static_cast<uint32_t>(data.size());
  if (!data.empty()) std::memcpy(m.Data, data.data(), data.size());
  return m;
}

Error writeOne(j2534& j, passthruMsg& m, uint32_t timeoutMs) {
  uint32_t n = 1;
  uint32_t status = j.writeMsgs(&m, &n, timeoutMs);
  return status == STATUS_NOERROR ? Error() : j.errText(status);
}

Result<bool> readOne(j2534& j, passthruMsg& in, uint32_t timeoutMs) {
  in = passthruMsg{};
  uint32_t n = 1;
  uint32_t status = j.readMsgs(&in, &n, timeoutMs);
  // A timeout or an empty buffer means nothing arrived yet, and `n` (0 in that case) tells the
  // caller whether a message came in.
  if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY) {
    return {false, j.errText(status)};
  }
  return {n != 0, Error()};
}

// For example, 0x18DA10F1 becomes 18 DA 10 F1 and 0x7E0 becomes 00 00 07 E0.
Bytes canId(uint32_t id) {
  return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id)};
}

uint32_t idOf(const passthruMsg& m) {
  return (uint32_t(m.Data[0]) << 24) | (uint32_t(m.Data[1]) << 16) | (uint32_t(m.Data[2]) << 8) | m.Data[3];
}
