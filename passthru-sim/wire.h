#pragma once
// Byte layouts of the frames the simulated vehicle reads and writes, each
// named once, and the byte-string helpers they are built with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Lowercase hex, two digits per byte, no separators.
std::string toHex(const uint8_t* data, size_t size);
std::string toHex(const Bytes& data);

// Parses hex text; spaces are ignored. Nothing on an odd digit count or a
// character that is not a hex digit.
std::optional<Bytes> fromHex(std::string_view text);

// On CAN and ISO 15765 channels every message starts with the 4-byte CAN id,
// most significant byte first.
constexpr size_t kIdBytes = 4;
constexpr uint32_t kMaxStandardId = 0x7FF;

// The CAN id in the first four bytes of `data` (which must hold four).
uint32_t idOf(const uint8_t* data);

// The id as four bytes followed by `payload`.
Bytes withId(uint32_t id, const Bytes& payload);

// Sum of the bytes modulo 256: the checksum ending ISO 9141 and ISO 14230
// messages.
uint8_t checksum(const Bytes& data);

// UDS and KWP2000 service bytes used by the modules' built-in behaviour.
namespace diag {
constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kServiceNotSupported = 0x11;
constexpr uint8_t kRequestCorrectlyReceivedResponsePending = 0x78;
constexpr uint8_t kPositiveOffset = 0x40;
constexpr uint8_t kReadDataByIdentifier = 0x22;
constexpr uint8_t kWriteDataByIdentifier = 0x2E;
// SAE J1979 services are 0x01 to 0x0F; they go to the OBD ECUs.
constexpr uint8_t kLastObdService = 0x0F;
}  // namespace diag

// The three header bytes of OBD messages on the older lines.
namespace obdline {
// Requests from the tester: priority/format, target, source.
constexpr uint8_t kVpwRequest[3] = {0x68, 0x6A, 0xF1};  // J1850 VPW and ISO 9141
constexpr uint8_t kPwmRequest[3] = {0x61, 0x6A, 0xF1};  // J1850 PWM
constexpr uint8_t kKwpFormatMask = 0xC0;                // ISO 14230: 0xC0 | length, 0x33, 0xF1
constexpr uint8_t kKwpFunctionalTarget = 0x33;
constexpr uint8_t kTester = 0xF1;
// Answers from an ECU: priority/format, target, then the ECU's address.
constexpr uint8_t kVpwAnswer[2] = {0x48, 0x6B};  // J1850 VPW and ISO 9141
constexpr uint8_t kPwmAnswer[2] = {0x41, 0x6B};  // J1850 PWM
constexpr uint8_t kKwpAnswerFormat = 0x80;       // ISO 14230: 0x80 | payload length, 0xF1
constexpr size_t kHeaderBytes = 3;
// ISO 9141 five-baud initialisation answers only at this address.
constexpr uint8_t kInitAddress = 0x33;
// ISO 14230 fast initialisation: StartCommunication and its positive answer.
constexpr uint8_t kStartCommunication = 0x81;
constexpr uint8_t kStartCommunicationOk = 0xC1;
constexpr uint8_t kKeyBytes[2] = {0xE9, 0x8F};
}  // namespace obdline

// ISO 15765-4 OBD ids: 11-bit 0x7E0 + n / 0x7E8 + n for the ECU numbered
// 0x10 + n; 29-bit 0x18DA<ecu>F1 / 0x18DAF1<ecu>.
namespace obdcan {
constexpr uint32_t kFirstEcu = 0x10;
constexpr uint32_t kLastEcu = 0x17;
constexpr uint32_t kRequestBase11 = 0x7E0;
constexpr uint32_t kResponseBase11 = 0x7E8;
constexpr uint32_t kRequest29 = 0x18DA00F1;  // | ecu << 8
constexpr uint32_t kResponse29 = 0x18DAF100;  // | ecu
}  // namespace obdcan

// VW TP 2.0 frames on raw CAN.
namespace tp20 {
constexpr uint32_t kBaud = 500000;      // TP 2.0 runs on CAN at 500 kbit/s
constexpr uint32_t kSetupId = 0x200;  // set-up requests; answers on 0x200 + address
constexpr uint8_t kSetupRequest = 0xC0;
constexpr uint8_t kSetupAccepted = 0xD0;
constexpr uint8_t kSetupRefused = 0xD6;
constexpr uint8_t kParametersRequest = 0xA0;
constexpr uint8_t kParametersAnswer = 0xA1;
constexpr uint8_t kChannelTest = 0xA3;
constexpr uint8_t kDisconnect = 0xA8;
constexpr uint8_t kAck = 0xB0;  // | next expected sequence number
// Bytes after the opcode of the parameters answer (timing values).
constexpr uint8_t kParameters[5] = {0x0F, 0x8A, 0xFF, 0x32, 0xFF};
// Data frames: opcode < 0x40; high nibble the kind, low nibble the sequence.
constexpr uint8_t kFirstControlOpcode = 0x40;
constexpr uint8_t kMoreAckWanted = 0x0;
constexpr uint8_t kLastAckWanted = 0x1;
constexpr uint8_t kMoreNoAck = 0x2;
constexpr uint8_t kLastNoAck = 0x3;
constexpr size_t kFramePayload = 7;  // message bytes after the opcode
constexpr size_t kLengthBytes = 2;   // message length, most significant first
}  // namespace tp20

}  // namespace sim
