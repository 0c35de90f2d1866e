#pragma once
// The SAE J2534-1 (04.04) records and constants that cross the boundary to
// the vendor's pass-thru driver library. Every field is a fixed 32-bit
// integer: the standard's `unsigned long` is 32 bits on Windows, and using
// uint32_t keeps the layout the same in the Linux build.

#include <cstdint>

struct passthruMsg {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[4128];
};

struct sbyteArray {
  uint32_t NumOfBytes;
  uint8_t* BytePtr;
};

constexpr uint32_t kMsgDataCapacity = sizeof(passthruMsg::Data);

// Protocol ids.
constexpr uint32_t J1850VPW = 1;
constexpr uint32_t J1850PWM = 2;
constexpr uint32_t ISO9141 = 3;
constexpr uint32_t ISO14230 = 4;
constexpr uint32_t CAN = 5;
constexpr uint32_t ISO15765 = 6;

// Connect flags and transmit flags.
constexpr uint32_t CAN_29BIT_ID = 0x100;
constexpr uint32_t ISO15765_FRAME_PAD = 0x40;

// Filter types.
constexpr uint32_t PASS_FILTER = 1;
constexpr uint32_t FLOW_CONTROL_FILTER = 3;

// Ioctl ids.
constexpr uint32_t READ_VBATT = 3;
constexpr uint32_t FIVE_BAUD_INIT = 4;
constexpr uint32_t FAST_INIT = 5;
constexpr uint32_t CLEAR_RX_BUFFER = 8;

// Statuses.
constexpr int32_t STATUS_NOERROR = 0;
constexpr int32_t ERR_TIMEOUT = 9;
constexpr int32_t ERR_BUFFER_EMPTY = 0x10;

// RxStatus bits.
constexpr uint32_t TX_MSG_TYPE = 0x1;
constexpr uint32_t START_OF_MESSAGE = 0x2;

// Every entry point is __stdcall (WINAPI) in the 32-bit Windows ABI; the
// other targets have one calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define J2534_API __stdcall
#else
#define J2534_API
#endif

extern "C" {
typedef int32_t(J2534_API* PassThruOpenFn)(void* name, uint32_t* deviceID);
typedef int32_t(J2534_API* PassThruCloseFn)(uint32_t deviceID);
typedef int32_t(J2534_API* PassThruConnectFn)(uint32_t deviceID, uint32_t protocolID, uint32_t flags,
                                              uint32_t baud, uint32_t* channelID);
typedef int32_t(J2534_API* PassThruDisconnectFn)(uint32_t channelID);
typedef int32_t(J2534_API* PassThruReadMsgsFn)(uint32_t channelID, passthruMsg* msgs, uint32_t* numMsgs,
                                               uint32_t timeout);
typedef int32_t(J2534_API* PassThruWriteMsgsFn)(uint32_t channelID, passthruMsg* msgs, uint32_t* numMsgs,
                                                uint32_t timeout);
typedef int32_t(J2534_API* PassThruStartMsgFilterFn)(uint32_t channelID, uint32_t filterType,
                                                     passthruMsg* mask, passthruMsg* pattern,
                                                     passthruMsg* flowControl, uint32_t* filterID);
typedef int32_t(J2534_API* PassThruStopMsgFilterFn)(uint32_t channelID, uint32_t filterID);
typedef int32_t(J2534_API* PassThruIoctlFn)(uint32_t channelID, uint32_t ioctlID, void* input, void* output);
typedef int32_t(J2534_API* PassThruGetLastErrorFn)(char* description);
}
