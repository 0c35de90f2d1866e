#pragma once
// The VW TP 2.0 frames, by their bytes on the bus, named in this one place.
//
// A frame travels as a raw CAN message: the 11-bit identifier as 4 bytes,
// most significant first, then the frame bytes. A channel is set up on the
// broadcast identifier 0x200 and then runs on the pair of identifiers that
// the module names in its set-up answer.

#include <cstdint>

#include "passthru/bytes.h"

namespace tp20format {

// Channel set-up request, sent by the helper on kSetupId:
// addr, kSetupOpcode, 0x00, 0x10, 0x00, 0x03, 0x01.
constexpr uint32_t kSetupId = 0x200;
constexpr uint8_t kSetupOpcode = 0xC0;
inline Bytes setupRequest(uint8_t addr) { return {addr, kSetupOpcode, 0x00, 0x10, 0x00, 0x03, 0x01}; }

// Channel set-up answer, sent by the module on kSetupId + addr: at least
// kSetupAnswerSize bytes with kSetupAccepted in byte 1. Bytes 2 (low) and 3
// (low three bits, high) give the identifier the module sends on; bytes 4
// and 5 the same way give the one it listens on. Byte 0 and any bytes after
// byte 5 are not read.
constexpr size_t kSetupAnswerSize = 6;
constexpr uint8_t kSetupAccepted = 0xD0;
inline uint32_t setupAnswerId(uint8_t addr) { return kSetupId + addr; }
inline uint32_t channelId(uint8_t low, uint8_t high) { return low | (uint32_t(high & 0x07) << 8); }
// The module's sending identifier (the helper's rx) and listening one (tx).
inline uint32_t setupRx(const Bytes& answer) { return channelId(answer[2], answer[3]); }
inline uint32_t setupTx(const Bytes& answer) { return channelId(answer[4], answer[5]); }

// Channel parameters request (helper, tx) and the first byte of the module's
// answer (rx); the rest of that answer is not read.
inline Bytes parametersRequest() { return {0xA0, 0x0F, 0x8A, 0xFF, 0x32, 0xFF}; }
constexpr uint8_t kParametersAnswer = 0xA1;

// Channel test (module, rx, first byte) and the helper's answer to it (tx).
constexpr uint8_t kChannelTest = 0xA3;
inline Bytes channelTestAnswer() { return {0xA1, 0x0F, 0x8A, 0xFF, 0x32, 0xFF}; }

// Disconnect: the helper's one-byte frame on tx, or the first byte of the
// module's on rx.
constexpr uint8_t kDisconnect = 0xA8;
inline Bytes disconnectRequest() { return {kDisconnect}; }

// First bytes from kControl up are control frames; below it, data frames: an
// opcode (kind in the high four bits, sequence number in the low four) and 1
// to kFrameBytes message bytes.
constexpr uint8_t kControl = 0x40;
constexpr size_t kFrameBytes = 7;
constexpr uint8_t kSeqMask = 0x0F;
inline uint8_t kindOf(uint8_t opcode) { return opcode >> 4; }

// Kinds of data frame.
constexpr uint8_t kMoreAckWanted = 0x0;  // more follow, acknowledge it
constexpr uint8_t kLastAckWanted = 0x1;  // the last one, acknowledge it (the helper's last frame)
constexpr uint8_t kMoreNoAck = 0x2;      // more follow, no acknowledgement (the helper's other frames)
constexpr uint8_t kLastNoAck = 0x3;      // the last one, no acknowledgement
inline uint8_t dataOpcode(uint8_t kind, uint8_t seq) { return uint8_t(kind << 4) | (seq & kSeqMask); }
inline bool wantsAck(uint8_t opcode) { return kindOf(opcode) == kMoreAckWanted || kindOf(opcode) == kLastAckWanted; }
inline bool endsMessage(uint8_t opcode) { return kindOf(opcode) == kLastAckWanted || kindOf(opcode) == kLastNoAck; }

// Acknowledgement: one opcode with kind kAck. The helper puts the received
// sequence number plus one, modulo 16, in the low four bits; of a received
// one only the kind is examined.
constexpr uint8_t kAck = 0xB;
inline bool isAck(uint8_t opcode) { return kindOf(opcode) == kAck; }
inline Bytes ackFor(uint8_t opcode) { return {dataOpcode(kAck, uint8_t(opcode + 1))}; }

// A message travels as its length in kLengthBytes bytes, most significant
// first, then its bytes, cut into data frames in order.
constexpr size_t kLengthBytes = 2;

}  // namespace tp20format
